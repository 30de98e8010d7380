// A tree whose every item is an object of the program, linked to its parent and children, with a
// multi-selection made with Ctrl and Shift and drawn in the items' own colours, and hooks for
// selection, double click, right click and creation. The control owns its items: each goes with
// its tree-widget item, and all go when the control does. GUI thread only.
//
// The tree widget's current item is the caret. Qt's own selection is off, so the program's
// multi-selection (m_selection) is the only one there is.
#pragma once

#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "display/OverlaySettings.h"

namespace qm {

class CSimpleTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    class TreeCtrlItem {
    public:
        explicit TreeCtrlItem(std::string text) : m_text(std::move(text)) {}
        // Leaves the children alone (the control deletes them) and makes sure the tree no longer
        // calls this item its current one.
        virtual ~TreeCtrlItem();
        virtual void OnSelect() {}
        virtual void OnDeselect() {}
        virtual void OnRightClick(int screenX, int screenY)
        {
            (void)screenX;
            (void)screenY;
        }
        virtual void OnDoubleClick() {}
        virtual void OnInserted() {}

        TreeCtrlItem(const TreeCtrlItem&) = delete;
        TreeCtrlItem& operator=(const TreeCtrlItem&) = delete;

        // The next or previous item with the same parent (top-level items: the next top-level
        // item), null at either end; the first child, null when there is none.
        TreeCtrlItem* GetNextSibling() const;
        TreeCtrlItem* GetPrevSibling() const;
        TreeCtrlItem* GetFirstChild() const;

        std::string m_text;
        QTreeWidgetItem* m_hItem = nullptr;
        TreeCtrlItem* m_parent = nullptr;
        CSimpleTreeCtrl* m_tree = nullptr;       // set on insertion
        std::vector<TreeCtrlItem*> m_children;  // not owned
        COLORREF m_backColor = 0xFFFFFF;
        COLORREF m_textColor = 0;
        int m_level = 0;  // 0 top level, else the parent's level + 1
        int m_index = 0;  // position among the parent's children or the top-level items

    private:
        // The list this item sits in: the parent's children or the tree's top-level items.
        const std::vector<TreeCtrlItem*>* Siblings() const;
    };

    explicit CSimpleTreeCtrl(QWidget* parent = nullptr);
    ~CSimpleTreeCtrl() override;

    // Appends item as the last child of parent (null: a top-level item) and takes ownership.
    // Returns the item, or null (item deleted) when parent belongs to no tree or another one.
    TreeCtrlItem* AddItem(std::unique_ptr<TreeCtrlItem> item, TreeCtrlItem* parent = nullptr);
    // Every listed item back in the unselected colours, the list empty; m_anchor keeps its value.
    void ClearSelection();

    // Moves the caret to item as the program, leaving the multi-selection alone.
    void MoveCaret(TreeCtrlItem* item);
    // Moves the caret to item as a user selection would (the multi-selection rules apply with
    // the modifier keys held now).
    void SelectAsUser(TreeCtrlItem* item);

    // The item at m_anchor, or null when the anchor is not a position in the list.
    TreeCtrlItem* AnchorItem() const;
    // The program's item of a tree-widget item (null for none).
    static TreeCtrlItem* ItemOf(const QTreeWidgetItem* platformItem);
    // The tree-widget item of a model index (the delegate paints by it).
    QTreeWidgetItem* PlatformItemOf(const QModelIndex& index) const;

    static constexpr COLORREF kSelectedText = 0xFFFFFF;
    static constexpr COLORREF kCaretText = 0xFFFFFF;
    static constexpr COLORREF kCaretBack = 0;
    // The background of a multi-selected item: the palette's highlight colour.
    COLORREF SelectedBack() const;

    // The owner reads these and sets m_currentItem and m_settingSelection (around its own caret
    // moves) as the review tree does.
    std::vector<TreeCtrlItem*> m_items;     // top-level items, in order
    TreeCtrlItem* m_currentItem = nullptr;  // the caret item as last recorded
    std::vector<TreeCtrlItem*> m_selection;  // multi-selected items; repeats possible
    int m_anchor = -1;                       // a position in m_selection
    bool m_settingSelection = false;

protected:
    // Hooks, doing nothing here.
    virtual void OnItemSelected(TreeCtrlItem* item) { (void)item; }
    virtual void OnItemUnused1(TreeCtrlItem* item) { (void)item; }  // never called
    virtual void OnItemUnused2(TreeCtrlItem* item) { (void)item; }  // never called
    virtual void OnItemRightClicked(TreeCtrlItem* item) { (void)item; }
    virtual void OnCreated() {}

    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class PlatformItem;
    friend class PlatformItem;

    void MoveCaretAs(TreeCtrlItem* item, bool program);
    void OnSelChanged(QTreeWidgetItem* current);
    void OnRClick(const QPoint& viewportPos, const QPoint& screenPos);
    // A tree-widget item is going: its item object leaves its parent's children and is deleted.
    void OnDeleteItem(TreeCtrlItem* item);
    void MarkSelected(TreeCtrlItem* item);

    bool m_created = false;
    bool m_closing = false;  // the destructor is deleting the items
};

}  // namespace qm
