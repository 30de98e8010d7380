/*
 * Runs a tree of item objects on top of a tree widget and keeps its own multiple selection, since
 * the widget's is switched off. AddItem pairs each object with a PlatformItem that owns it, so
 * deleting widget items is what destroys the objects. A change of the widget's current item
 * arrives in OnSelChanged, which updates m_selection, m_anchor and the item colours and then calls
 * the selection hooks. MoveCaret and SelectAsUser take that same path and differ only in
 * m_settingSelection, which decides whether the selection list follows the caret.
 */
#include "app/controls/SimpleTreeCtrl.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/controls/ControlColours.h"
#include "display/OverlayDrawing.h"

namespace qm {

using TreeCtrlItem = CSimpleTreeCtrl::TreeCtrlItem;

// The tree-widget item that stands for an item object. Deleting it deletes its children first
// (deepest first, as a native tree reports them) and then its own item object.
class CSimpleTreeCtrl::PlatformItem : public QTreeWidgetItem {
public:
    // ItemOf compares against this type before its static_cast, so an ordinary widget item gives
    // null instead of a wrong cast.
    static constexpr int kType = QTreeWidgetItem::UserType + 16;

    PlatformItem(CSimpleTreeCtrl* tree, TreeCtrlItem* object)
        : QTreeWidgetItem(kType), m_tree(tree), m_object(object)
    {
        setText(0, QString::fromStdString(object->m_text));
    }
    ~PlatformItem() override
    {
        // Taking the children out first keeps the base destructor from deleting them a second
        // time. They also have to go while this item's object is alive, because OnDeleteItem
        // removes each child from its parent's list.
        const QList<QTreeWidgetItem*> children = takeChildren();
        qDeleteAll(children);
        if (m_object != nullptr) {
            m_tree->OnDeleteItem(m_object);
        }
    }
    PlatformItem(const PlatformItem&) = delete;
    PlatformItem& operator=(const PlatformItem&) = delete;

    TreeCtrlItem* Object() const { return m_object; }

private:
    CSimpleTreeCtrl* m_tree;
    TreeCtrlItem* m_object;  // owned: deleted with this item
};

namespace {

// Draws each item in its own colours and the caret white on black.
class TreeItemDelegate : public QStyledItemDelegate {
public:
    explicit TreeItemDelegate(CSimpleTreeCtrl* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const TreeCtrlItem* item = CSimpleTreeCtrl::ItemOf(m_tree->PlatformItemOf(index));
        if (item == nullptr) {
            return;
        }
        // The caret colours replace the item's own only while drawing. The stored colours stay, so
        // the item shows them again once the caret moves on.
        const bool caret = m_tree->currentIndex() == index;
        const COLORREF text = caret ? CSimpleTreeCtrl::kCaretText : item->m_textColor;
        const COLORREF back = caret ? CSimpleTreeCtrl::kCaretBack : item->m_backColor;
        option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        option->backgroundBrush = QBrush(ToQColor(back));
        option->palette.setColor(QPalette::Text, ToQColor(text));
    }

private:
    CSimpleTreeCtrl* m_tree;
};

}  // namespace

// --- items -------------------------------------------------------------------------------------

TreeCtrlItem::~TreeCtrlItem()
{
    m_hItem = nullptr;
    // The list holds plain pointers, so clearing it deletes nothing; the children belong to their
    // own platform items.
    m_children.clear();
    // Without this, the next caret change would call OnDeselect on a deleted object.
    if (m_tree != nullptr && m_tree->m_currentItem == this) {
        m_tree->m_currentItem = nullptr;
    }
    m_tree = nullptr;
}

const std::vector<TreeCtrlItem*>* TreeCtrlItem::Siblings() const
{
    // A top-level item has no parent, so its siblings are the tree's m_items. An item that was
    // never added has neither and gives null.
    if (m_parent != nullptr) {
        return &m_parent->m_children;
    }
    return m_tree != nullptr ? &m_tree->m_items : nullptr;
}

TreeCtrlItem* TreeCtrlItem::GetNextSibling() const
{
    const std::vector<TreeCtrlItem*>* siblings = Siblings();
    if (siblings == nullptr || m_index < 0 || m_index + 1 >= static_cast<int>(siblings->size())) {
        return nullptr;
    }
    return (*siblings)[static_cast<std::size_t>(m_index + 1)];
}

TreeCtrlItem* TreeCtrlItem::GetPrevSibling() const
{
    const std::vector<TreeCtrlItem*>* siblings = Siblings();
    if (siblings == nullptr || m_index <= 0 || m_index > static_cast<int>(siblings->size())) {
        return nullptr;
    }
    return (*siblings)[static_cast<std::size_t>(m_index - 1)];
}

TreeCtrlItem* TreeCtrlItem::GetFirstChild() const
{
    return m_children.empty() ? nullptr : m_children.front();
}

// --- the control -------------------------------------------------------------------------------

CSimpleTreeCtrl::CSimpleTreeCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    // The widget then tracks only the current item, and what counts as selected is m_selection
    // alone.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new TreeItemDelegate(this));
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnSelChanged(current); });
}

CSimpleTreeCtrl::~CSimpleTreeCtrl()
{
    // The items are deleted here and not by the base destructor, because each one calls back into
    // this object through OnDeleteItem. The flag and the disconnect keep caret changes during the
    // clearing from reaching the selection hooks.
    m_closing = true;
    m_items.clear();
    m_selection.clear();
    disconnect(this, &QTreeWidget::currentItemChanged, this, nullptr);
    clear();
}

QTreeWidgetItem* CSimpleTreeCtrl::PlatformItemOf(const QModelIndex& index) const
{
    return itemFromIndex(index);
}

TreeCtrlItem* CSimpleTreeCtrl::ItemOf(const QTreeWidgetItem* platformItem)
{
    if (platformItem == nullptr || platformItem->type() != PlatformItem::kType) {
        return nullptr;
    }
    return static_cast<const PlatformItem*>(platformItem)->Object();
}

TreeCtrlItem* CSimpleTreeCtrl::AddItem(std::unique_ptr<TreeCtrlItem> owned, TreeCtrlItem* parent)
{
    // On refusal the item is still held by owned and is destroyed on return, so the caller must
    // not go on using it.
    if (owned == nullptr || (parent != nullptr && parent->m_tree != this)) {
        return nullptr;
    }
    TreeCtrlItem* item = owned.release();
    if (parent != nullptr) {
        item->m_level = parent->m_level + 1;
        // The size before push_back is the new item's position: the third child gets index 2.
        item->m_index = static_cast<int>(parent->m_children.size());
        parent->m_children.push_back(item);
        item->m_parent = parent;
    } else {
        item->m_level = 0;
        item->m_index = static_cast<int>(m_items.size());
        m_items.push_back(item);
    }
    auto* platformItem = new PlatformItem(this, item);
    if (parent != nullptr) {
        parent->m_hItem->addChild(platformItem);
    } else {
        addTopLevelItem(platformItem);
    }
    item->m_hItem = platformItem;
    item->m_tree = this;
    // Called last, so the hook finds parent, level, index, widget item and tree all in place.
    item->OnInserted();
    return item;
}

COLORREF CSimpleTreeCtrl::SelectedBack() const
{
    return ColorRefOf(palette().color(QPalette::Active, QPalette::Highlight));
}

void CSimpleTreeCtrl::MarkSelected(TreeCtrlItem* item)
{
    // Sets only the stored colours; the caller has to ask for the repaint.
    item->m_textColor = kSelectedText;
    item->m_backColor = SelectedBack();
}

void CSimpleTreeCtrl::ClearSelection()
{
    for (TreeCtrlItem* item : m_selection) {
        item->m_textColor = 0;
        item->m_backColor = 0xFFFFFF;
    }
    m_selection.clear();
    viewport()->update();
}

TreeCtrlItem* CSimpleTreeCtrl::AnchorItem() const
{
    // The anchor may lie outside the list, for instance after ClearSelection, so callers get null
    // and have to handle it.
    if (m_anchor < 0 || m_anchor >= static_cast<int>(m_selection.size())) {
        return nullptr;
    }
    return m_selection[static_cast<std::size_t>(m_anchor)];
}

void CSimpleTreeCtrl::MoveCaret(TreeCtrlItem* item)
{
    MoveCaretAs(item, true);
}

void CSimpleTreeCtrl::SelectAsUser(TreeCtrlItem* item)
{
    MoveCaretAs(item, false);
}

void CSimpleTreeCtrl::MoveCaretAs(TreeCtrlItem* item, bool program)
{
    if (item == nullptr || item->m_tree != this) {
        return;
    }
    // setCurrentItem runs OnSelChanged before it returns, so the flag is set just around it.
    // Restoring the earlier value instead of false keeps an outer call correct when a hook moves
    // the caret again. If the item is already current, no change is signalled and no hook runs.
    const bool before = m_settingSelection;
    m_settingSelection = program;
    setCurrentItem(item->m_hItem);
    m_settingSelection = before;
}

void CSimpleTreeCtrl::OnSelChanged(QTreeWidgetItem* current)
{
    TreeCtrlItem* n = ItemOf(current);
    // The current item becomes null when the tree empties; selection and m_currentItem are then
    // left as they are.
    if (n == nullptr || m_closing) {
        return;
    }
    if (!m_settingSelection) {
        MarkSelected(n);
        const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
        if (modifiers.testFlag(Qt::ControlModifier)) {
            // Ctrl adds to the list without clearing it, and the anchor moves to the new last
            // entry. AnchorItem still reads the old anchor here, as m_anchor changes only
            // afterwards.
            m_selection.push_back(n);
            if (TreeCtrlItem* anchor = AnchorItem()) {
                MarkSelected(anchor);
            }
            m_anchor = static_cast<int>(m_selection.size()) - 1;
        } else if (modifiers.testFlag(Qt::ShiftModifier) && m_currentItem != nullptr) {
            TreeCtrlItem* c = m_currentItem;
            // A Shift range is built only between items of one parent, because the walk below
            // follows siblings.
            if (c->m_level == n->m_level && c->m_parent == n->m_parent) {
                // An anchor that is no position in the list (ClearSelection keeps it) has no
                // item to recolour.
                if (TreeCtrlItem* anchor = AnchorItem()) {
                    MarkSelected(anchor);
                }
                if (n != c) {
                    const bool forward = n->m_index > c->m_index;
                    // Adds the items strictly between the old and the new one; n itself follows
                    // after the loop. From index 2 to index 5 the walk adds 3 and 4, then 5 is
                    // appended and becomes the anchor. Going upward, the entries are listed in
                    // descending order.
                    for (TreeCtrlItem* walk = forward ? c->GetNextSibling() : c->GetPrevSibling();
                         walk != nullptr && walk != n;
                         walk = forward ? walk->GetNextSibling() : walk->GetPrevSibling()) {
                        MarkSelected(walk);
                        m_selection.push_back(walk);
                    }
                }
                m_selection.push_back(n);
                m_anchor = static_cast<int>(m_selection.size()) - 1;
            }
        } else {
            // A plain move leaves just this item selected, with the anchor on it.
            ClearSelection();
            m_selection.push_back(n);
            m_anchor = 0;
        }
        viewport()->update();
    }
    // The order matters to the hooks: OnItemSelected still finds the previous item in
    // m_currentItem, that item is then told it lost the caret, and OnSelect runs with
    // m_currentItem already pointing at the new one. Moves by the program run these hooks too.
    OnItemSelected(n);
    if (m_currentItem != nullptr) {
        m_currentItem->OnDeselect();
    }
    m_currentItem = n;
    n->OnSelect();
}

void CSimpleTreeCtrl::OnDeleteItem(TreeCtrlItem* item)
{
    if (TreeCtrlItem* parent = item->m_parent) {
        // Taken out of the parent's list before the delete, so the parent never holds a pointer to
        // a destroyed child.
        auto& siblings = parent->m_children;
        const auto found = std::find(siblings.begin(), siblings.end(), item);
        if (found != siblings.end()) {
            siblings.erase(found);
        }
        item->m_parent = nullptr;
    }
    delete item;
}

bool CSimpleTreeCtrl::event(QEvent* event)
{
    // Polish comes once the widget is fully constructed, so OnCreated reaches an override in a
    // derived class, which a call from the constructor would not. The flag limits it to one call
    // even if the widget is polished again.
    if (event->type() == QEvent::Polish && !m_created) {
        m_created = true;
        OnCreated();
    }
    return QTreeWidget::event(event);
}

void CSimpleTreeCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // The base class is bypassed for the right button, so OnRClick moves the caret itself.
        event->accept();
        OnRClick(event->position().toPoint(), event->globalPosition().toPoint());
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void CSimpleTreeCtrl::OnRClick(const QPoint& viewportPos, const QPoint& screenPos)
{
    TreeCtrlItem* hit = ItemOf(itemAt(viewportPos));
    if (hit == nullptr) {
        // A click on empty space is reported as null and leaves the caret and selection as they
        // are.
        OnItemRightClicked(nullptr);
        return;
    }
    // The caret moves first, so both right-click hooks run with the clicked item current. Held
    // Ctrl or Shift keys act as they do for a left click.
    SelectAsUser(hit);
    OnItemRightClicked(hit);
    hit->OnRightClick(screenPos.x(), screenPos.y());
}

void CSimpleTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Acts on the current item and not on the pointer position. OnItemSelected runs here even
    // though the caret need not have changed, and it gets null when there is no current item.
    TreeCtrlItem* n = ItemOf(currentItem());
    OnItemSelected(n);
    if (n != nullptr) {
        n->OnDoubleClick();
    }
}

}  // namespace qm
