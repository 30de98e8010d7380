#include "app/controls/MyNewTreeCtrl.h"

#include <set>

namespace qm {
namespace {

using TreeCtrlItem = CSimpleTreeCtrl::TreeCtrlItem;
using NewTreeCtrlItem = MyNewTreeCtrl::NewTreeCtrlItem;

bool IsImage(const TreeCtrlItem* item)
{
    return item != nullptr && item->m_level == MyNewTreeCtrl::kImageLevel;
}

TreeCtrlItem* ChildAt(const TreeCtrlItem* item, int index)
{
    if (item == nullptr || index < 0 || index >= static_cast<int>(item->m_children.size())) {
        return nullptr;
    }
    return item->m_children[static_cast<std::size_t>(index)];
}

// count steps along the siblings; null when they run out first.
TreeCtrlItem* StepSiblings(TreeCtrlItem* from, int count, bool forward)
{
    TreeCtrlItem* at = from;
    for (int i = 0; i < count && at != nullptr; ++i) {
        at = forward ? at->GetNextSibling() : at->GetPrevSibling();
    }
    return at;
}

NewTreeCtrlItem* AsNew(TreeCtrlItem* item)
{
    return dynamic_cast<NewTreeCtrlItem*>(item);
}

}  // namespace

void MyNewTreeCtrl::NewTreeCtrlItem::OnSelect()
{
    if (m_callback != nullptr) {
        m_callback(m_firstImage, m_set, m_cycle, m_phase, m_reserved, m_context);
    }
}

void MyNewTreeCtrl::Expand(TreeCtrlItem* item)
{
    if (item != nullptr && item->m_hItem != nullptr) {
        item->m_hItem->setExpanded(true);
    }
}

void MyNewTreeCtrl::Collapse(TreeCtrlItem* item)
{
    if (item != nullptr && item->m_hItem != nullptr) {
        item->m_hItem->setExpanded(false);
    }
}

TreeCtrlItem* MyNewTreeCtrl::DescendToImage(TreeCtrlItem* from, bool last)
{
    TreeCtrlItem* at = from;
    while (at != nullptr && !IsImage(at)) {
        if (at->m_children.empty()) {
            return nullptr;
        }
        Expand(at);
        at = last ? at->m_children.back() : at->m_children.front();
    }
    return at;
}

void MyNewTreeCtrl::ReplaceSingleImageByPhase()
{
    if (m_selection.size() == 1 && IsImage(m_selection.front())) {
        TreeCtrlItem* phase = m_selection.front()->m_parent;
        ClearSelection();
        if (phase != nullptr) {
            m_selection.push_back(phase);
        }
    }
}

TreeCtrlItem* MyNewTreeCtrl::NextImageInNode(TreeCtrlItem* node, int count)
{
    TreeCtrlItem* c = m_currentItem;
    if (node == nullptr || IsImage(node)) {
        return nullptr;
    }
    if (!IsImage(c)) {
        return DescendToImage(c, false);
    }
    TreeCtrlItem* phase = c->m_parent;
    switch (node->m_level) {
    case kPhaseLevel:
        return StepSiblings(c, count, true);
    case kCycleLevel: {
        if (TreeCtrlItem* found = StepSiblings(c, count, true)) {
            return found;
        }
        TreeCtrlItem* nextPhase = phase != nullptr ? phase->GetNextSibling() : nullptr;
        if (nextPhase == nullptr) {
            return nullptr;
        }
        Expand(nextPhase);
        return nextPhase->GetFirstChild();
    }
    case kSetLevel: {
        if (TreeCtrlItem* found = StepSiblings(c, count, true)) {
            return found;
        }
        if (TreeCtrlItem* nextPhase = phase != nullptr ? phase->GetNextSibling() : nullptr) {
            Expand(nextPhase);
            if (TreeCtrlItem* first = nextPhase->GetFirstChild()) {
                return first;
            }
        }
        TreeCtrlItem* cycle = phase != nullptr ? phase->m_parent : nullptr;
        if (cycle == nullptr) {
            return nullptr;
        }
        Collapse(cycle);
        TreeCtrlItem* nextCycle = cycle->GetNextSibling();
        return nextCycle != nullptr ? DescendToImage(nextCycle, false) : nullptr;
    }
    default:
        return nullptr;
    }
}

TreeCtrlItem* MyNewTreeCtrl::PrevImageInNode(TreeCtrlItem* node, int count)
{
    TreeCtrlItem* c = m_currentItem;
    if (node == nullptr || IsImage(node)) {
        return nullptr;
    }
    if (!IsImage(c)) {
        return DescendToImage(c, false);
    }
    TreeCtrlItem* phase = c->m_parent;
    switch (node->m_level) {
    case kPhaseLevel:
        return StepSiblings(c, count, false);
    case kCycleLevel: {
        if (TreeCtrlItem* found = StepSiblings(c, count, false)) {
            return found;
        }
        TreeCtrlItem* prevPhase = phase != nullptr ? phase->GetPrevSibling() : nullptr;
        if (prevPhase == nullptr) {
            return nullptr;
        }
        Expand(prevPhase);
        return prevPhase->m_children.empty() ? nullptr : prevPhase->m_children.back();
    }
    case kSetLevel: {
        if (TreeCtrlItem* found = StepSiblings(c, count, false)) {
            return found;
        }
        if (TreeCtrlItem* prevPhase = phase != nullptr ? phase->GetPrevSibling() : nullptr) {
            Expand(prevPhase);
            if (!prevPhase->m_children.empty()) {
                return prevPhase->m_children.back();
            }
        }
        TreeCtrlItem* cycle = phase != nullptr ? phase->m_parent : nullptr;
        if (cycle == nullptr) {
            return nullptr;
        }
        Collapse(cycle);
        TreeCtrlItem* prevCycle = cycle->GetPrevSibling();
        return prevCycle != nullptr ? DescendToImage(prevCycle, true) : nullptr;
    }
    default:
        return nullptr;
    }
}

NewTreeCtrlItem* MyNewTreeCtrl::GetNextImageItem(int count, bool wrap)
{
    ReplaceSingleImageByPhase();
    TreeCtrlItem* node = AnchorItem();
    if (node == nullptr) {
        return nullptr;  // no anchor, or one past the list's end
    }
    if (TreeCtrlItem* found = NextImageInNode(node, count)) {
        return AsNew(found);
    }
    int anchor = m_anchor + 1;
    if (anchor >= static_cast<int>(m_selection.size())) {
        if (!wrap) {
            return nullptr;
        }
        anchor = 0;
    }
    m_anchor = anchor;
    node = m_selection[static_cast<std::size_t>(anchor)];
    if (IsImage(node)) {
        return AsNew(node);
    }
    m_currentItem = node;
    return AsNew(NextImageInNode(node, count));
}

NewTreeCtrlItem* MyNewTreeCtrl::GetPrevImageItem(int count, bool wrap)
{
    ReplaceSingleImageByPhase();
    TreeCtrlItem* node = AnchorItem();
    if (node == nullptr) {
        return nullptr;
    }
    if (TreeCtrlItem* found = PrevImageInNode(node, count)) {
        return AsNew(found);
    }
    int anchor = m_anchor - 1;
    if (anchor < 0) {
        if (!wrap) {
            return nullptr;
        }
        anchor = static_cast<int>(m_selection.size()) - 1;
    }
    m_anchor = anchor;
    node = m_selection[static_cast<std::size_t>(anchor)];
    if (IsImage(node)) {
        return AsNew(node);
    }
    m_currentItem = node;
    return AsNew(PrevImageInNode(node, count));
}

int MyNewTreeCtrl::SelectInAdjacentSet(bool next)
{
    TreeCtrlItem* c = m_currentItem;
    TreeCtrlItem* p = c != nullptr ? c->m_parent : nullptr;
    TreeCtrlItem* g = p != nullptr ? p->m_parent : nullptr;
    if (g == nullptr) {
        return -1;
    }
    TreeCtrlItem* target = next ? g->GetNextSibling() : g->GetPrevSibling();
    TreeCtrlItem* found = ChildAt(ChildAt(target, p->m_index), c->m_index);
    if (found == nullptr) {
        return -1;
    }
    if (found != c) {
        m_currentItem = found;
        SelectAsUser(found);
    }
    return 1;
}

NewTreeCtrlItem* MyNewTreeCtrl::FindItemByImageIndex(int index) const
{
    for (TreeCtrlItem* set : m_items) {
        for (TreeCtrlItem* cycle : set->m_children) {
            for (TreeCtrlItem* phase : cycle->m_children) {
                for (TreeCtrlItem* image : phase->m_children) {
                    NewTreeCtrlItem* item = AsNew(image);
                    if (item != nullptr && item->m_firstImage == index) {
                        return item;
                    }
                }
            }
        }
    }
    return nullptr;
}

void MyNewTreeCtrl::GetSelectedImageIndices(std::vector<int>& out) const
{
    std::set<int> indices;
    for (TreeCtrlItem* selected : m_selection) {
        const NewTreeCtrlItem* item = AsNew(selected);
        if (item == nullptr || item->m_firstImage < 0) {
            continue;
        }
        // Wide enough that a range ending at the largest int ends.
        for (long long i = item->m_firstImage; i <= item->m_lastImage; ++i) {
            indices.insert(static_cast<int>(i));
        }
    }
    out.assign(indices.begin(), indices.end());
}

void MyNewTreeCtrl::GetSelectedImageItems(std::vector<NewTreeCtrlItem*>& out) const
{
    std::vector<int> indices;
    GetSelectedImageIndices(indices);
    out.clear();
    for (int index : indices) {
        if (NewTreeCtrlItem* item = FindItemByImageIndex(index)) {
            out.push_back(item);
        }
    }
}

}  // namespace qm
