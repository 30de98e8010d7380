#include "app/controls/MyNewTreeCtrl.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "display/OverlayDrawing.h"
#include "tests/app/shared/Shots.h"

namespace qm {
namespace {

using Item = CSimpleTreeCtrl::TreeCtrlItem;
using NewItem = MyNewTreeCtrl::NewTreeCtrlItem;

// What the hooks and item operations were called with, in order.
std::vector<std::string> g_calls;
int g_itemsDeleted = 0;

void RecordCallback(int first, int set, int cycle, int phase, int reserved, void* context)
{
    g_calls.push_back("callback " + std::to_string(first) + " " + std::to_string(set) + " " +
                      std::to_string(cycle) + " " + std::to_string(phase) + " " +
                      std::to_string(reserved) + " " +
                      std::to_string(reinterpret_cast<std::uintptr_t>(context)));
}

class RecordingItem : public NewItem {
public:
    using NewItem::NewItem;
    ~RecordingItem() override { ++g_itemsDeleted; }
    void OnSelect() override
    {
        g_calls.push_back("select " + m_text);
        NewItem::OnSelect();
    }
    void OnDeselect() override { g_calls.push_back("deselect " + m_text); }
    void OnRightClick(int x, int y) override
    {
        g_calls.push_back("item right " + m_text + " " + std::to_string(x) + "," +
                          std::to_string(y));
    }
    void OnDoubleClick() override { g_calls.push_back("double " + m_text); }
};

class RecordingTree : public MyNewTreeCtrl {
protected:
    void OnCreated() override { g_calls.push_back("created"); }
    void OnItemSelected(Item* item) override
    {
        g_calls.push_back("selected " + (item != nullptr ? item->m_text : std::string("null")));
    }
    void OnItemRightClicked(Item* item) override
    {
        g_calls.push_back("right " + (item != nullptr ? item->m_text : std::string("null")));
    }
};

// Three sets of three cycles of four phases (A to D) of three images each, the images numbered
// in tree order; phase B of cycle 1 of set 1 (the second set) has no images. Names are
// "s<set>", "s<set>c<cycle>", "s<set>c<cycle><phase letter>" and that plus "i<image>".
class TreeFixture : public ::testing::Test {
protected:
    static constexpr int kSets = 3, kCycles = 3, kPhases = 4, kImages = 3;

    void SetUp() override
    {
        g_calls.clear();
        int next = 0;
        for (int s = 0; s < kSets; ++s) {
            const std::string sn = "s" + std::to_string(s);
            Item* set = Add(sn, -1, -1, s, -1, -1, nullptr);
            const int setFirst = next;
            for (int c = 0; c < kCycles; ++c) {
                const std::string cn = sn + "c" + std::to_string(c);
                Item* cycle = Add(cn, -1, -1, s, c, -1, set);
                const int cycleFirst = next;
                for (int p = 0; p < kPhases; ++p) {
                    const std::string pn = cn + static_cast<char>('A' + p);
                    const bool empty = s == 1 && c == 1 && p == 1;
                    Item* phase = Add(pn, -1, -1, s, c, p, cycle);
                    const int phaseFirst = next;
                    for (int i = 0; !empty && i < kImages; ++i) {
                        Add(pn + "i" + std::to_string(i), next, next, s, c, p, phase);
                        ++next;
                    }
                    SetRange(phase, empty ? -1 : phaseFirst, empty ? -1 : next - 1);
                }
                SetRange(cycle, cycleFirst, next - 1);
            }
            SetRange(set, setFirst, next - 1);
        }
        m_tree.resize(320, 900);
        m_tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_tree));
        m_setUpCalls = g_calls;
    }
    void TearDown() override { g_calls.clear(); }
    // SetUp's calls before any test step: creation once, before any selection.
    std::vector<std::string> m_setUpCalls;

    Item* Add(const std::string& name, int first, int last, int s, int c, int p, Item* parent)
    {
        auto item = std::make_unique<RecordingItem>(name, first, last, s, c, p, 0,
                                                    reinterpret_cast<void*>(std::uintptr_t{7}),
                                                    &RecordCallback);
        Item* added = m_tree.AddItem(std::move(item), parent);
        m_byName[name] = added;
        return added;
    }
    static void SetRange(Item* item, int first, int last)
    {
        auto* n = static_cast<NewItem*>(item);
        n->m_firstImage = first;
        n->m_lastImage = last;
    }
    Item* At(const std::string& name) { return m_byName.at(name); }
    static int Image(const Item* item)
    {
        return item != nullptr ? static_cast<const NewItem*>(item)->m_firstImage : -1;
    }

    QPoint PointOf(Item* item)
    {
        for (Item* up = item->m_parent; up != nullptr; up = up->m_parent) {
            up->m_hItem->setExpanded(true);
        }
        m_tree.scrollToItem(item->m_hItem);
        return m_tree.visualItemRect(item->m_hItem).center();
    }
    void Click(const std::string& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPoint at = PointOf(At(name));
        QTest::mouseClick(m_tree.viewport(), Qt::LeftButton, modifiers, at);
        if (modifiers != Qt::NoModifier) {
            // The application keeps the last event's keys as held: let them go (an event of
            // the window system without keys), or a later test's selection (a table's
            // selectRow) reads them as Shift or Ctrl held.
            if (QWindow* window = m_tree.window()->windowHandle()) {
                QTest::keyRelease(window, Qt::Key_Shift, Qt::NoModifier);
            }
        }
        ASSERT_EQ(m_tree.m_currentItem, At(name)) << name;
    }
    std::vector<std::string> Selection() const
    {
        std::vector<std::string> names;
        for (const Item* item : m_tree.m_selection) {
            names.push_back(item->m_text);
        }
        return names;
    }
    // Steps and moves the caret to each result, as the review tree does; the images passed.
    std::vector<int> Run(bool forward, int count, bool wrap, int limit = 200)
    {
        std::vector<int> images;
        for (int i = 0; i < limit; ++i) {
            NewItem* found = forward ? m_tree.GetNextImageItem(count, wrap)
                                     : m_tree.GetPrevImageItem(count, wrap);
            if (found == nullptr) {
                break;
            }
            images.push_back(found->m_firstImage);
            m_tree.MoveCaret(found);
        }
        return images;
    }
    static std::vector<int> Range(int first, int last)
    {
        std::vector<int> out;
        for (int i = first; i <= last; ++i) {
            out.push_back(i);
        }
        return out;
    }

    RecordingTree m_tree;
    std::map<std::string, Item*> m_byName;
};

TEST_F(TreeFixture, ItemsKnowTheirPlace)
{
    ASSERT_FALSE(m_setUpCalls.empty());
    EXPECT_EQ(m_setUpCalls.front(), "created");
    EXPECT_EQ(std::count(m_setUpCalls.begin(), m_setUpCalls.end(), "created"), 1);
    Item* phase = At("s1c2B");
    EXPECT_EQ(phase->m_level, 2);
    EXPECT_EQ(phase->m_index, 1);
    EXPECT_EQ(phase->m_parent, At("s1c2"));
    EXPECT_EQ(phase->m_tree, &m_tree);
    EXPECT_EQ(phase->GetNextSibling(), At("s1c2C"));
    EXPECT_EQ(phase->GetPrevSibling(), At("s1c2A"));
    EXPECT_EQ(phase->GetFirstChild(), At("s1c2Bi0"));
    EXPECT_EQ(At("s1c2D")->GetNextSibling(), nullptr);
    EXPECT_EQ(At("s0")->GetPrevSibling(), nullptr);
    EXPECT_EQ(At("s0")->GetNextSibling(), At("s1"));
    EXPECT_EQ(At("s1c1B")->GetFirstChild(), nullptr);
    EXPECT_EQ(CSimpleTreeCtrl::ItemOf(phase->m_hItem), phase);
    EXPECT_EQ(phase->m_hItem->text(0), QStringLiteral("s1c2B"));
    EXPECT_EQ(phase->m_hItem->parent(), At("s1c2")->m_hItem);
    EXPECT_EQ(m_tree.topLevelItemCount(), 3);
    EXPECT_EQ(Image(m_tree.FindItemByImageIndex(104)), 104);
    EXPECT_EQ(m_tree.FindItemByImageIndex(104)->m_text, "s2c2Di2");
    EXPECT_EQ(m_tree.FindItemByImageIndex(105), nullptr);
    EXPECT_EQ(m_tree.FindItemByImageIndex(-1), nullptr);

    // An item whose parent is in no tree is refused.
    RecordingItem stray("stray", -1, -1, -1, -1, -1, 0, nullptr, nullptr);
    const int deleted = g_itemsDeleted;
    EXPECT_EQ(m_tree.AddItem(std::make_unique<RecordingItem>("x", -1, -1, 0, 0, 0, 0, nullptr,
                                                             nullptr),
                             &stray),
              nullptr);
    EXPECT_EQ(g_itemsDeleted, deleted + 1);
}

TEST_F(TreeFixture, CtrlClickedSetsStepForwardWithAndWithoutWrap)
{
    Click("s0");
    Click("s2", Qt::ControlModifier);
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s0", "s2"}));
    EXPECT_EQ(m_tree.m_anchor, 1);

    std::vector<int> images = Run(true, 1, false);
    EXPECT_EQ(images, Range(69, 104));
    EXPECT_EQ(m_tree.m_anchor, 1);  // no wrap: the anchor stays

    // Each cycle passed was expanded on the way in and collapsed on the way out.
    for (const char* cycle : {"s2c0", "s2c1", "s2c2"}) {
        EXPECT_FALSE(At(cycle)->m_hItem->isExpanded()) << cycle;
    }
    EXPECT_TRUE(At("s2c2D")->m_hItem->isExpanded());

    // With wrap: set 1 from its first image, then round to set 3 again.
    images = Run(true, 1, true, 40);
    std::vector<int> expected = Range(0, 35);
    for (int i : Range(69, 72)) {
        expected.push_back(i);
    }
    EXPECT_EQ(images, expected);
}

TEST_F(TreeFixture, BackwardSteppingMirrorsForward)
{
    Click("s0");
    Click("s2", Qt::ControlModifier);
    // Entering a node backwards starts at its first image; off its start the previous node
    // is entered, again at its first image.
    EXPECT_EQ(Run(false, 1, false), (std::vector<int>{69, 0}));
    EXPECT_EQ(m_tree.m_anchor, 0);
    // Before the first node: the last one with wrap.
    EXPECT_EQ(Image(m_tree.GetPrevImageItem(1, true)), 69);
    EXPECT_EQ(m_tree.m_anchor, 1);
    // Back across a phase boundary inside the set node.
    m_tree.MoveCaret(At("s2c0Bi0"));
    EXPECT_EQ(Run(false, 1, false), (std::vector<int>{71, 70, 69, 0}));
}

TEST_F(TreeFixture, ShiftClickSelectsTheRunOfSiblings)
{
    Click("s0c0A");
    Click("s0c0D", Qt::ShiftModifier);
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s0c0A", "s0c0B", "s0c0C", "s0c0D"}));
    EXPECT_EQ(m_tree.m_anchor, 3);
    test::Shot(m_tree, "tree_shift");
    const COLORREF highlight = m_tree.SelectedBack();
    for (const char* name : {"s0c0A", "s0c0B", "s0c0C", "s0c0D"}) {
        EXPECT_EQ(At(name)->m_backColor, highlight) << name;
        EXPECT_EQ(At(name)->m_textColor, 0xFFFFFFu) << name;
    }

    // Another cycle's phase: the list stays.
    Click("s0c1B", Qt::ShiftModifier);
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s0c0A", "s0c0B", "s0c0C", "s0c0D"}));

    // Backwards from D to A within the cycle.
    Click("s1c0D");
    Click("s1c0A", Qt::ShiftModifier);
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s1c0D", "s1c0C", "s1c0B", "s1c0A"}));
    // The plain click put the earlier list back in the unselected colours.
    EXPECT_EQ(At("s0c0B")->m_backColor, 0xFFFFFFu);
    EXPECT_EQ(At("s0c0B")->m_textColor, 0u);
}

TEST_F(TreeFixture, ClickedImagePlaysToTheEndOfItsPhase)
{
    Click("s0c1Bi0");
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s0c1Bi0"}));
    const int first = Image(At("s0c1Bi0"));
    EXPECT_EQ(Run(true, 1, false), (std::vector<int>{first + 1, first + 2}));
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s0c1B"}));

    Click("s0c1Bi2");
    EXPECT_EQ(Run(false, 1, false), (std::vector<int>{first + 1, first}));
}

TEST_F(TreeFixture, StepsThatRunOffANode)
{
    const int secondLast = Image(At("s0c0Ai1"));
    // In a phase node: off the end, no item.
    Click("s0c0A");
    m_tree.MoveCaret(At("s0c0Ai1"));
    EXPECT_EQ(m_tree.GetNextImageItem(3, false), nullptr);
    // In a cycle node: the next phase's first image.
    Click("s0c0");
    m_tree.MoveCaret(At("s0c0Ai1"));
    EXPECT_EQ(Image(m_tree.GetNextImageItem(3, false)), secondLast + 2);
    // In a set node: the same.
    Click("s0");
    m_tree.MoveCaret(At("s0c0Ai1"));
    EXPECT_EQ(Image(m_tree.GetNextImageItem(3, false)), secondLast + 2);
    EXPECT_TRUE(At("s0c0B")->m_hItem->isExpanded());

    // A set node whose next phase is empty: the first image of the next cycle.
    Click("s1");
    m_tree.MoveCaret(At("s1c1Ai2"));
    EXPECT_EQ(m_tree.GetNextImageItem(1, false), At("s1c2Ai0"));
    EXPECT_FALSE(At("s1c1")->m_hItem->isExpanded());
    EXPECT_TRUE(At("s1c2")->m_hItem->isExpanded());
    // A cycle node there: the empty phase gives no item.
    Click("s1c1");
    m_tree.MoveCaret(At("s1c1Ai2"));
    EXPECT_EQ(m_tree.GetNextImageItem(1, false), nullptr);

    // Backwards: a phase node off its start gives no item; a set node the previous phase's last
    // image; past an empty previous phase the previous cycle's last image.
    Click("s0c0B");
    m_tree.MoveCaret(At("s0c0Bi1"));
    EXPECT_EQ(m_tree.GetPrevImageItem(3, false), nullptr);
    Click("s0");
    m_tree.MoveCaret(At("s0c0Bi1"));
    EXPECT_EQ(m_tree.GetPrevImageItem(3, false), At("s0c0Ai2"));
    Click("s1");
    m_tree.MoveCaret(At("s1c1Ci0"));
    EXPECT_EQ(m_tree.GetPrevImageItem(1, false), At("s1c0Di2"));
    EXPECT_FALSE(At("s1c1")->m_hItem->isExpanded());
    Click("s1c1");
    m_tree.MoveCaret(At("s1c1Ci0"));
    EXPECT_EQ(m_tree.GetPrevImageItem(1, false), nullptr);
    // The first image of a set going back: nothing before it.
    Click("s0");
    m_tree.MoveCaret(At("s0c0Ai0"));
    EXPECT_EQ(m_tree.GetPrevImageItem(1, false), nullptr);
}

TEST_F(TreeFixture, AdjacentSetOrCycle)
{
    Click("s0c1C");
    EXPECT_EQ(m_tree.SelectInAdjacentSet(true), 1);
    EXPECT_EQ(m_tree.m_currentItem, At("s1c1C"));
    EXPECT_EQ(m_tree.currentItem(), At("s1c1C")->m_hItem);
    EXPECT_EQ(m_tree.SelectInAdjacentSet(false), 1);
    EXPECT_EQ(m_tree.m_currentItem, At("s0c1C"));
    EXPECT_EQ(m_tree.SelectInAdjacentSet(false), -1);  // the first set going back
    EXPECT_EQ(m_tree.m_currentItem, At("s0c1C"));

    Click("s0c0Bi2");
    EXPECT_EQ(m_tree.SelectInAdjacentSet(true), 1);
    EXPECT_EQ(m_tree.m_currentItem, At("s0c1Bi2"));
    EXPECT_EQ(m_tree.SelectInAdjacentSet(false), 1);
    EXPECT_EQ(m_tree.m_currentItem, At("s0c0Bi2"));
    Click("s1c0Bi0");
    EXPECT_EQ(m_tree.SelectInAdjacentSet(true), -1);  // that phase of the next cycle is empty

    Click("s1");
    EXPECT_EQ(m_tree.SelectInAdjacentSet(true), -1);
    Click("s1c1");
    EXPECT_EQ(m_tree.SelectInAdjacentSet(true), -1);
    m_tree.m_currentItem = nullptr;
    EXPECT_EQ(m_tree.SelectInAdjacentSet(true), -1);
}

TEST_F(TreeFixture, SelectedImageLists)
{
    Click("s1c1B");  // the empty phase
    std::vector<int> indices{99};
    m_tree.GetSelectedImageIndices(indices);
    EXPECT_TRUE(indices.empty());

    const int c0 = Image(At("s0c0"));
    Click("s0c0B");
    Click("s0c0", Qt::ControlModifier);
    Click("s0c0Bi1", Qt::ControlModifier);
    Click("s0c0B", Qt::ControlModifier);  // a repeat in the list
    m_tree.GetSelectedImageIndices(indices);
    EXPECT_EQ(indices, Range(c0, c0 + 11));
    std::vector<NewItem*> items;
    m_tree.GetSelectedImageItems(items);
    ASSERT_EQ(items.size(), 12u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i], m_tree.FindItemByImageIndex(indices[i]));
        EXPECT_EQ(items[i]->m_level, 3);
    }
}

TEST_F(TreeFixture, CaretChangeCallsInOrder)
{
    Click("s0c0A");
    g_calls.clear();
    Click("s0c0Bi1");
    const int image = Image(At("s0c0Bi1"));
    EXPECT_EQ(g_calls, (std::vector<std::string>{
                           "selected s0c0Bi1", "deselect s0c0A", "select s0c0Bi1",
                           "callback " + std::to_string(image) + " 0 0 1 0 7"}));

    // The program's own caret move leaves the list alone but calls the same.
    g_calls.clear();
    m_tree.MoveCaret(At("s2"));
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s0c0Bi1"}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"selected s2", "deselect s0c0Bi1", "select s2",
                                                 "callback 69 2 -1 -1 0 7"}));

    // A right click moves the caret as the user and calls both right-click hooks.
    g_calls.clear();
    const QPoint at = PointOf(At("s0c0C"));
    QTest::mouseClick(m_tree.viewport(), Qt::RightButton, Qt::NoModifier, at);
    const QPoint screen = m_tree.viewport()->mapToGlobal(at);
    ASSERT_EQ(g_calls.size(), 6u);
    EXPECT_EQ(g_calls[0], "selected s0c0C");
    EXPECT_EQ(g_calls[4], "right s0c0C");
    EXPECT_EQ(g_calls[5], "item right s0c0C " + std::to_string(screen.x()) + "," +
                              std::to_string(screen.y()));
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s0c0C"}));

    // Below the last item: no hit.
    g_calls.clear();
    QTest::mouseClick(m_tree.viewport(), Qt::RightButton, Qt::NoModifier,
                      QPoint(10, m_tree.viewport()->height() - 3));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"right null"}));

    // A double click: the caret item's hooks.
    g_calls.clear();
    QTest::mouseDClick(m_tree.viewport(), Qt::LeftButton, Qt::NoModifier, PointOf(At("s0c0C")));
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls[g_calls.size() - 2], "selected s0c0C");
    EXPECT_EQ(g_calls.back(), "double s0c0C");
}

TEST_F(TreeFixture, CaretWhiteOnBlackSelectionInHighlight)
{
    Click("s0");
    Click("s2", Qt::ControlModifier);
    const QRect caret = m_tree.visualItemRect(At("s2")->m_hItem);
    const QRect listed = m_tree.visualItemRect(At("s0")->m_hItem);
    const QRect plain = m_tree.visualItemRect(At("s1")->m_hItem);
    const QImage shot = test::Shot(m_tree, "tree_selection");
    const QPoint offset = m_tree.viewport()->mapTo(&m_tree, QPoint(0, 0));
    const auto colourAt = [&](const QRect& row) {
        return shot.pixelColor(offset + QPoint(row.right() - 4, row.top() + 1));
    };
    EXPECT_EQ(colourAt(caret), QColor(Qt::black));
    EXPECT_EQ(colourAt(listed), m_tree.palette().color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(colourAt(plain), QColor(Qt::white));
    EXPECT_EQ(At("s2")->m_backColor, m_tree.SelectedBack());  // also listed
}

TEST_F(TreeFixture, AnchorPastTheListIsNoItem)
{
    Click("s0c0A");
    Click("s0c0D", Qt::ShiftModifier);
    ASSERT_EQ(m_tree.m_anchor, 3);
    m_tree.ClearSelection();
    EXPECT_EQ(m_tree.m_anchor, 3);
    EXPECT_TRUE(m_tree.m_selection.empty());
    EXPECT_EQ(At("s0c0B")->m_backColor, 0xFFFFFFu);
    EXPECT_EQ(m_tree.AnchorItem(), nullptr);
    EXPECT_EQ(m_tree.GetNextImageItem(1, true), nullptr);
    EXPECT_EQ(m_tree.GetPrevImageItem(1, true), nullptr);

    // One image left in the list by hand, anchor still 3: the phase replaces it, and the anchor
    // still names no item.
    m_tree.m_selection.push_back(At("s0c0Ai0"));
    EXPECT_EQ(m_tree.GetNextImageItem(1, false), nullptr);
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s0c0A"}));

    // Shift-click with the anchor past the list: the walk is appended, nothing else read.
    m_tree.ClearSelection();
    Click("s0c0B", Qt::ShiftModifier);
    EXPECT_EQ(Selection(), (std::vector<std::string>{"s0c0C", "s0c0B"}));
    EXPECT_EQ(m_tree.m_anchor, 1);
}

TEST(TreeCtrl, DeletingTheControlDeletesEveryItemOnce)
{
    g_itemsDeleted = 0;
    int added = 0;
    {
        MyNewTreeCtrl tree;
        EXPECT_EQ(tree.m_anchor, -1);
        EXPECT_EQ(tree.m_currentItem, nullptr);
        EXPECT_FALSE(tree.m_settingSelection);
        for (int s = 0; s < 2; ++s) {
            Item* set = tree.AddItem(
                std::make_unique<RecordingItem>("s", -1, -1, s, -1, -1, 0, nullptr, nullptr));
            ++added;
            for (int c = 0; c < 3; ++c) {
                Item* cycle = tree.AddItem(
                    std::make_unique<RecordingItem>("c", -1, -1, s, c, -1, 0, nullptr, nullptr),
                    set);
                ++added;
                for (int i = 0; i < 2; ++i) {
                    tree.AddItem(
                        std::make_unique<RecordingItem>("p", -1, -1, s, c, i, 0, nullptr, nullptr),
                        cycle);
                    ++added;
                }
            }
        }
        tree.MoveCaret(tree.m_items[1]->m_children[2]);
        EXPECT_EQ(g_itemsDeleted, 0);
    }
    EXPECT_EQ(g_itemsDeleted, added);
}

}  // namespace
}  // namespace qm
