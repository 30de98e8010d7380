// The review tree of a recorded test: four levels (0 set, 1 cycle, 2 phase, 3 image) whose items
// carry the image indices they cover and a callback, stepping from image to image inside the
// multi-selected nodes for playback, the same position in the adjacent set or cycle, and the
// lists of selected images. Every answer that finds nothing is null or -1. GUI thread only.
#pragma once

#include <vector>

#include "app/controls/SimpleTreeCtrl.h"

namespace qm {

class MyNewTreeCtrl : public CSimpleTreeCtrl {
    Q_OBJECT
public:
    static constexpr int kSetLevel = 0;
    static constexpr int kCycleLevel = 1;
    static constexpr int kPhaseLevel = 2;
    static constexpr int kImageLevel = 3;

    // Called when an item is selected: (first image, set, cycle, phase, reserved, context).
    using ItemCallback = void (*)(int firstImage, int set, int cycle, int phase, int reserved,
                                  void* context);

    class NewTreeCtrlItem : public TreeCtrlItem {
    public:
        NewTreeCtrlItem(std::string text, int firstImage, int lastImage, int set, int cycle,
                        int phase, int reserved, void* context, ItemCallback callback)
            : TreeCtrlItem(std::move(text)),
              m_firstImage(firstImage),
              m_lastImage(lastImage),
              m_set(set),
              m_cycle(cycle),
              m_phase(phase),
              m_reserved(reserved),
              m_callback(callback),
              m_context(context)
        {
        }
        ~NewTreeCtrlItem() override = default;
        void OnSelect() override;

        int m_firstImage = -1;  // the image indices covered, both -1 when none
        int m_lastImage = -1;
        int m_set = -1;  // -1 where a level does not apply
        int m_cycle = -1;
        int m_phase = -1;
        int m_reserved = 0;  // passed through to the callback
        ItemCallback m_callback = nullptr;
        void* m_context = nullptr;
    };

    explicit MyNewTreeCtrl(QWidget* parent = nullptr) : CSimpleTreeCtrl(parent) {}
    ~MyNewTreeCtrl() override = default;

    // The image count steps on from the current item inside the node at the anchor, going on
    // with the next (previous) selected node when this one runs out; wrap goes round the list.
    // A node entered this way becomes m_currentItem. The owner moves the caret to the result.
    NewTreeCtrlItem* GetNextImageItem(int count, bool wrap);
    NewTreeCtrlItem* GetPrevImageItem(int count, bool wrap);
    // Moves the caret to the item at the current item's position in the next (previous) set or
    // cycle: 1, or -1 when there is none.
    int SelectInAdjacentSet(bool next);
    // The first image item, in tree order, whose first image is index; null when none.
    NewTreeCtrlItem* FindItemByImageIndex(int index) const;
    // Every image index the selected items cover, ascending, each once.
    void GetSelectedImageIndices(std::vector<int>& out) const;
    // The image items of those indices, in the same order.
    void GetSelectedImageItems(std::vector<NewTreeCtrlItem*>& out) const;

private:
    TreeCtrlItem* NextImageInNode(TreeCtrlItem* node, int count);
    TreeCtrlItem* PrevImageInNode(TreeCtrlItem* node, int count);
    TreeCtrlItem* ImageInNode(TreeCtrlItem* node, int count, bool forward);
    // A single selected image stands for its phase.
    void ReplaceSingleImageByPhase();
    void Expand(TreeCtrlItem* item);
    void Collapse(TreeCtrlItem* item);
    // Down through first (last) children to an image, expanding each node passed; null when a
    // node on the way has no children.
    TreeCtrlItem* DescendToImage(TreeCtrlItem* from, bool last);
};

}  // namespace qm
