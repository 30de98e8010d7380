/*
 * Keeps a list box of image time texts in a fixed, locale-independent order and offers the next
 * free numbered file name for an export. The Set and Add commands call the stored name source,
 * turn each name into its time text and pass it to AddEntry, which finds the place by binary
 * search. That search relies on the list already being in ImageListLess order, so new entries
 * should go in through AddEntry; the deleting commands only remove rows, which keeps the order.
 * The list box and dialog are held as guarded pointers, and the commands do nothing once the list
 * is gone.
 */
#include "review/exports/ImageListCommands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <charconv>
#include <limits>

#include "app/document/CrimblerQuibDoc.h"
#include "app/shell/MainWindow.h"
#include "app/shared/UiText.h"
#include "platform/DirUtil.h"
#include "review/session/DocumentReview.h"
#include "review/session/ReviewServices.h"

namespace qm {

namespace {

// The entry's own bytes, beside the text shown.
constexpr int kEntryRole = Qt::UserRole + 1;

// Only A to Z change; bytes above 127 pass through as they are, whatever the locale.
char FoldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool FoldedLess(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // Plain char may be signed, which would put bytes above 127 before the letters; the
            // casts give the same order on every platform.
            return static_cast<unsigned char>(FoldCase(x)) < static_cast<unsigned char>(FoldCase(y));
        });
}

bool BeginsWithFolded(const std::string& entry, const std::string& text)
{
    // The size test must come first, because std::equal reads text.size() bytes from entry. An
    // empty text matches any entry.
    return entry.size() >= text.size() &&
           std::equal(text.begin(), text.end(), entry.begin(),
                      [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

std::string EntryOf(const QListWidgetItem* item)
{
    return item->data(kEntryRole).toByteArray().toStdString();
}

}  // namespace

bool ImageListLess(const std::string& a, const std::string& b)
{
    if (FoldedLess(a, b)) {
        return true;
    }
    if (FoldedLess(b, a)) {
        return false;
    }
    // Reached when the two differ at most in case. The byte comparison puts "5.TIF" before "5.tif"
    // and leaves only identical strings equivalent.
    return a < b;
}

bool ImageListHasEntryBeginningWith(const std::vector<std::string>& entries,
                                    const std::string& text)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return BeginsWithFolded(entry, text); });
}

std::vector<int> ImageListReducePositions(int n)
{
    std::vector<int> positions;
    // For n = 5 this starts at 3 and gives 3, 1; for n = 6 it gives 5, 3, 1. For n of 0 or 1 the
    // start is -1 and nothing is deleted.
    for (int i = n - 1 - n % 2; i >= 1; i -= 2) {
        positions.push_back(i);
    }
    return positions;
}

std::string NextNumberedFileName(const std::string& folder, const std::string& prefix,
                                 const std::string& suffix, const std::string& firstStem,
                                 const std::string& extension)
{
    const DirUtilL dir;
    std::vector<std::string> listed;
    dir.FindFiles(listed, folder, prefix, suffix, nullptr);
    if (listed.empty()) {
        return folder + "/" + firstStem + extension;
    }
    std::string stem = listed.back();
    if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos) {
        stem.erase(dot);
    }
    // Walks back over the trailing digits: for a stem ending in "Movie12", digitsAt stops at the
    // 1, number becomes 12 and the first candidate ends in "Movie13".
    std::size_t digitsAt = stem.size();
    while (digitsAt > 0 && stem[digitsAt - 1] >= '0' && stem[digitsAt - 1] <= '9') {
        --digitsAt;
    }
    uint64_t number = 0;
    if (digitsAt < stem.size()) {
        const char* first = stem.data() + digitsAt;
        const char* last = stem.data() + stem.size();
        const auto parsed = std::from_chars(first, last, number);
        // The largest 64-bit value is turned down as well, since the increment below would wrap it
        // to 0.
        if (parsed.ec == std::errc() && number < std::numeric_limits<uint64_t>::max()) {
            stem.erase(digitsAt);
        } else {
            // Too large to count on: the digits stay part of the name.
            number = 0;
        }
    }
    // The listing sorts Movie10 before Movie9, so the last listed + 1 may exist already.
    std::string candidate;
    do {
        ++number;
        candidate = stem + std::to_string(number) + extension;
    } while (dir.Exists(candidate) && number < std::numeric_limits<uint64_t>::max());
    return candidate;
}

SelectedImageNamesSource ActiveDocumentImageNames(CMainFrame* frame)
{
    // The returned function may outlive the frame; the guarded pointer then reads as null and the
    // selection comes back empty.
    QPointer<CMainFrame> guarded(frame);
    return [guarded]() -> std::vector<std::string> {
        if (!guarded) {
            return {};
        }
        // Looked up at each call, so the names follow whichever document is active when a command
        // runs.
        const CDocumentReview* review =
            DocumentReviewOf(dynamic_cast<CCrimblerQuibDoc*>(guarded->ActiveDocument()));
        std::vector<std::string> names;
        if (review != nullptr) {
            review->GetSelectedImageNames(names);
        }
        return names;
    };
}

CImageListCommands::CImageListCommands(QListWidget* list, QWidget* dialog,
                                       SelectedImageNamesSource names)
    : QObject(dialog), m_list(list), m_dialog(dialog), m_names(std::move(names))
{
    if (m_list) {
        m_list->setSelectionMode(QAbstractItemView::MultiSelection);
        m_list->setSortingEnabled(false);  // our own order, not the locale's
    }
    // Key presses go to the focused child widget, so a filter on the dialog alone would miss those
    // a child consumes. The application-wide filter sees them all, and eventFilter narrows them
    // down to this dialog.
    qApp->installEventFilter(this);
}

CImageListCommands::~CImageListCommands()
{
    qApp->removeEventFilter(this);
}

void CImageListCommands::ConnectButtons(QAbstractButton* set, QAbstractButton* add,
                                        QAbstractButton* remove, QAbstractButton* clear,
                                        QAbstractButton* reduce)
{
    const std::pair<QAbstractButton*, void (CImageListCommands::*)()> wiring[] = {
        {set, &CImageListCommands::OnSetList},
        {add, &CImageListCommands::OnAddToList},
        {remove, &CImageListCommands::OnDeleteFromList},
        {clear, &CImageListCommands::OnClearList},
        {reduce, &CImageListCommands::OnReduce},
    };
    for (const auto& [button, command] : wiring) {
        if (button != nullptr) {
            connect(button, &QAbstractButton::clicked, this, command);
        }
    }
}

int CImageListCommands::AddEntry(const std::string& text)
{
    if (!m_list) {
        return -1;
    }
    // After every entry that does not sort after it (the list is in order).
    int low = 0;
    int high = m_list->count();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        // Equal texts move low past them, so a duplicate lands after its twin: adding "3.tif" to
        // "1.tif", "3.tif", "5.tif" returns 2. The order is textual, so "10.tif" stands before
        // "9.tif".
        if (ImageListLess(text, EntryOf(m_list->item(mid)))) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    const int at = low;
    auto* item = new QListWidgetItem(ToUiText(text));
    item->setData(kEntryRole, QByteArray::fromStdString(text));
    m_list->insertItem(at, item);
    return at;
}

std::vector<std::string> CImageListCommands::Entries() const
{
    std::vector<std::string> entries;
    if (m_list) {
        for (int i = 0; i < m_list->count(); ++i) {
            entries.push_back(EntryOf(m_list->item(i)));
        }
    }
    return entries;
}

int CImageListCommands::Count() const
{
    return m_list ? m_list->count() : 0;
}

void CImageListCommands::OnSetList()
{
    // The list is emptied even when there is no name source. Unlike OnAddToList, the loop below
    // keeps duplicates.
    OnClearList();
    if (!m_names) {
        return;
    }
    for (const std::string& name : m_names()) {
        AddEntry(GetImageTimeText(name));
    }
}

void CImageListCommands::OnAddToList()
{
    if (!m_names) {
        return;
    }
    std::vector<std::string> entries = Entries();
    for (const std::string& name : m_names()) {
        std::string text = GetImageTimeText(name);
        // This is a prefix test, not equality: "5.tif" is skipped when "5.TIFF" is already listed.
        if (!ImageListHasEntryBeginningWith(entries, text)) {
            AddEntry(text);
            // Recording the new text makes a repeat within the same selection get skipped too. The
            // move comes last because AddEntry still needs the text.
            entries.push_back(std::move(text));
        }
    }
}

void CImageListCommands::OnDeleteFromList()
{
    if (!m_list) {
        return;
    }
    // Going from the end, a removal shifts only rows that have already been checked.
    for (int i = m_list->count() - 1; i >= 0; --i) {
        if (m_list->item(i)->isSelected()) {
            // takeItem hands over ownership of the item, so it has to be deleted here.
            delete m_list->takeItem(i);
        }
    }
}

void CImageListCommands::OnClearList()
{
    if (m_list) {
        m_list->clear();
    }
}

void CImageListCommands::OnReduce()
{
    if (!m_list) {
        return;
    }
    // The positions are worked out once from the old count and stay valid because they fall: with
    // five entries, 3 and then 1 go, leaving the old 0, 2 and 4.
    for (int i : ImageListReducePositions(m_list->count())) {
        delete m_list->takeItem(i);
    }
}

bool CImageListCommands::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees events of every object in the application; the widget check is what makes
    // the cast to QWidget below valid.
    if (event->type() != QEvent::KeyPress || !m_dialog || !watched->isWidgetType()) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    // A widget does not count as its own ancestor, so the dialog is compared separately.
    if (key->key() != Qt::Key_Delete || (widget != m_dialog && !m_dialog->isAncestorOf(widget))) {
        return false;
    }
    // A press the focused window leaves alone reaches its parents too; the second run finds
    // nothing selected.
    OnDeleteFromList();
    return false;  // the key goes on to the window it was meant for
}

}  // namespace qm
