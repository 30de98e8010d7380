/*
 * Finds images by walking the item tree from m_currentItem, within the selected node that m_anchor
 * points at in m_selection. GetNextImageItem and GetPrevImageItem first look inside that node
 * through ImageInNode, and move the anchor to a neighbouring selection entry when nothing is left
 * there. They return the image without moving the caret to it, so the caller has to make it
 * current before the next step. The index queries leave caret and selection alone: they expand the
 * ranges of the selected items or search all four levels from m_items.
 */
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
    // Null for a null item and also for a plain TreeCtrlItem, so callers have to test the result
    // even when the tree position exists.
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
    // An image passed in comes straight back, with nothing expanded.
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
    // Playback from one selected image would otherwise have no node to walk in, as ImageInNode
    // refuses an image. ClearSelection leaves m_anchor as it is, so an anchor of 0 then points at
    // the phase. m_currentItem also stays, and stepping goes on from the image that was selected.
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
    return ImageInNode(node, count, true);
}

TreeCtrlItem* MyNewTreeCtrl::PrevImageInNode(TreeCtrlItem* node, int count)
{
    return ImageInNode(node, count, false);
}

TreeCtrlItem* MyNewTreeCtrl::ImageInNode(TreeCtrlItem* node, int count, bool forward)
{
    TreeCtrlItem* c = m_currentItem;
    if (node == nullptr || IsImage(node)) {
        return nullptr;
    }
    // Entering a node, in either direction, starts at its first image.
    if (!IsImage(c)) {
        // Here the current item is a node, as it is just after the anchor moved, and count plays
        // no part: the first image is the answer whatever the step size.
        return DescendToImage(c, false);
    }
    if (node->m_level != kPhaseLevel && node->m_level != kCycleLevel &&
        node->m_level != kSetLevel) {
        return nullptr;
    }
    // The steps stay among the images of the current phase. With 10 images, the current one at
    // index 8 and a count of 5, the siblings run out and the search goes on below; the steps left
    // over are not carried into the next phase.
    if (TreeCtrlItem* found = StepSiblings(c, count, forward)) {
        return found;
    }
    // The selected node bounds the walk: a phase node ends here, a cycle node may go on to its
    // other phases, and a set node also to its other cycles.
    if (node->m_level == kPhaseLevel) {
        return nullptr;
    }
    // Off the end of C's phase: the adjacent phase's nearest image.
    TreeCtrlItem* phase = c->m_parent;
    TreeCtrlItem* adjacentPhase = nullptr;
    if (phase != nullptr) {
        adjacentPhase = forward ? phase->GetNextSibling() : phase->GetPrevSibling();
    }
    if (adjacentPhase != nullptr) {
        Expand(adjacentPhase);
        if (!adjacentPhase->m_children.empty()) {
            return forward ? adjacentPhase->m_children.front() : adjacentPhase->m_children.back();
        }
    }
    if (node->m_level == kCycleLevel) {
        return nullptr;
    }
    // In a set node, an empty or missing adjacent phase leads into the adjacent cycle.
    TreeCtrlItem* cycle = phase != nullptr ? phase->m_parent : nullptr;
    if (cycle == nullptr) {
        return nullptr;
    }
    // Folds the cycle being left, while DescendToImage unfolds the path in the adjacent one. Going
    // backward it takes last children, so the walk lands on that cycle's final image.
    Collapse(cycle);
    TreeCtrlItem* adjacentCycle = forward ? cycle->GetNextSibling() : cycle->GetPrevSibling();
    return adjacentCycle != nullptr ? DescendToImage(adjacentCycle, !forward) : nullptr;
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
    // The node is used up, so the next selection entry takes over. With three entries and the
    // anchor at 2, the new anchor 3 is past the end and becomes 0 when wrapping. Without wrap the
    // function returns before m_anchor is written, so the anchor stays on the last node.
    int anchor = m_anchor + 1;
    if (anchor >= static_cast<int>(m_selection.size())) {
        if (!wrap) {
            return nullptr;
        }
        anchor = 0;
    }
    m_anchor = anchor;
    node = m_selection[static_cast<std::size_t>(anchor)];
    // A selected image is itself the answer; ImageInNode would return null for it.
    if (IsImage(node)) {
        return AsNew(node);
    }
    // Making the node current is what lets ImageInNode treat it as newly entered. If the old image
    // stayed current, the walk would go on from there instead of from this node.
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
        // With a single selected node this is 0 again, so wrapping re-enters the same node.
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
    // The position is taken two levels up, so an item needs a grandparent. For an image that is
    // its cycle, and the move goes to the adjacent cycle; for a phase it is the set. Sets and
    // cycles have none and give -1.
    if (g == nullptr) {
        return -1;
    }
    TreeCtrlItem* target = next ? g->GetNextSibling() : g->GetPrevSibling();
    // Follows the same two child positions under the neighbour: image 4 of phase 1 leads to image
    // 4 of phase 1 there. ChildAt passes null through, so a missing neighbour, phase or image ends
    // in the same -1.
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
    // The set sorts the indices and drops duplicates where selected items overlap: ranges 3 to 5
    // and 5 to 6 give 3, 4, 5, 6.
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
        // An index covered by a selected range but not the first image of an image item has no
        // entry in the result, so out can be shorter than the index list.
        if (NewTreeCtrlItem* item = FindItemByImageIndex(index)) {
            out.push_back(item);
        }
    }
}

}  // namespace qm
