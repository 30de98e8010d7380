// The image list of the export dialogs (movie and tracing results): one entry per chosen image,
// its time text ("<time>.<extension>"), kept sorted; the commands that fill and thin it (Set,
// Add, Delete, Clear, Reduce) and the Delete key, which anywhere in the dialog also deletes the
// selected entries. Each dialog owns one of these over its own list box. GUI thread only.
#pragma once

#include <QListWidget>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QEvent;

namespace qm {

class CMainFrame;

// --- The list rules, without a window ---

// The list's order: ASCII case-folded text first, then the text itself (bytes), so equal
// texts in other cases keep one fixed order whatever the locale.
bool ImageListLess(const std::string& a, const std::string& b);
// Whether an entry begins with text, ASCII case ignored (the list's prefix search).
bool ImageListHasEntryBeginningWith(const std::vector<std::string>& entries,
                                    const std::string& text);
// The positions Reduce deletes from a list of n entries: the odd ones, highest first
// (n - 1 - n mod 2, then every second one down to 1).
std::vector<int> ImageListReducePositions(int n);

// The output name the export dialogs offer: the files of folder named prefix*suffix (case
// ignored, in the listing's order). None: folder/<firstStem><extension>. Else the last listed
// path up to its last dot, its trailing run of digits counted on by one (no digits, or a run
// too large for 64 bits, count as 0 after the whole stem), then extension; a name that exists
// already is counted on until one is free, so an existing file is never offered.
std::string NextNumberedFileName(const std::string& folder, const std::string& prefix,
                                 const std::string& suffix, const std::string& firstStem,
                                 const std::string& extension);

// The file names of the images selected in the review tree, in image-index order.
using SelectedImageNamesSource = std::function<std::vector<std::string>()>;
// The selection of the active document of the frame's active child window (none without one).
SelectedImageNamesSource ActiveDocumentImageNames(CMainFrame* frame);

class CImageListCommands : public QObject {
    Q_OBJECT
public:
    // list: the dialog's list box, set to multiple selection here; neither it nor the dialog is
    // owned. The Delete key is watched in every window of dialog.
    CImageListCommands(QListWidget* list, QWidget* dialog, SelectedImageNamesSource names);
    ~CImageListCommands() override;

    // The buttons' clicks to the commands (a null button is passed over).
    void ConnectButtons(QAbstractButton* set, QAbstractButton* add, QAbstractButton* remove,
                        QAbstractButton* clear, QAbstractButton* reduce = nullptr);

    // Empties the list, then adds the time text of each selected image.
    void OnSetList();
    // Adds the time text of each selected image unless an entry begins with it.
    void OnAddToList();
    // Deletes the selected entries, from the highest position to the lowest.
    void OnDeleteFromList();
    void OnClearList();
    // Deletes every second entry (the first stays).
    void OnReduce();

    // One entry at its sorted place; returns its position.
    int AddEntry(const std::string& text);
    // The entries in list order (the frames' order).
    std::vector<std::string> Entries() const;
    int Count() const;
    QListWidget* List() const { return m_list; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QListWidget> m_list;
    QPointer<QWidget> m_dialog;
    SelectedImageNamesSource m_names;
};

}  // namespace qm
