/*
 * Runs a fixed-size modal form that edits a folder, a name stem and an image number, and gives
 * them back only after OK. The widgets hold the text being edited, while m_path, m_stem and
 * m_number hold the accepted values; accept() alone copies from the first to the second. A caller
 * uses Run() and, when it returned true, TakeResults(), as the function installed at the end does.
 * Browse goes through a replaceable chooser shared by the whole process and guarded by a mutex.
 */
#include "app/dialogs/SnapImagesDialog.h"

#include <QFileDialog>
#include <QFont>
#include <QFontMetricsF>
#include <QPalette>
#include <mutex>
#include <utility>

#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/DlgOccManager.h"
#include "app/shell/MainWindow.h"
#include "engines/manual/SnapImagesChoice.h"

namespace qm {

namespace {

constexpr int kWidthDlu = 294;
constexpr int kHeightDlu = 110;

// The mutex and the chooser are function-local statics: each is built on first use, and the
// language makes that first use thread-safe.
std::mutex& BrowserMutex()
{
    static std::mutex mutex;
    return mutex;
}

FolderBrowser& Browser()
{
    static FolderBrowser browser;  // guarded by BrowserMutex()
    return browser;
}

QString FileDialogBrowser(QWidget* owner, const QString& title, const QString& startFolder)
{
    return QFileDialog::getExistingDirectory(owner, title, startFolder,
                                             QFileDialog::ShowDirsOnly);
}

// Dialog units of the dialog's font, as the dialog templates measure them.
class DialogUnits {
public:
    // The average width of the 52 letters and the font's line height are the base measures: X()
    // takes a quarter of the first per unit, Y() an eighth of the second.
    explicit DialogUnits(const QFont& font)
    {
        const QFontMetricsF metrics(font);
        m_x = metrics.horizontalAdvance(
                  QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
              52.0;
        m_y = metrics.height();
    }
    // Position and size are rounded separately, so a right edge can be a pixel off X(x + w): with
    // m_x at 6, X(1) + X(1) is 4 but X(2) is 3.
    QRect Rect(int x, int y, int w, int h) const
    {
        return {X(x), Y(y), X(w), Y(h)};
    }
    // The cast cuts toward zero, so adding 0.5 rounds to the nearest pixel only for values that
    // are not negative.
    int X(int dlu) const { return static_cast<int>(dlu * m_x / 4.0 + 0.5); }
    // With a line height of 13, 14 units are 22.75 pixels; 23.25 is then cut to 23.
    int Y(int dlu) const { return static_cast<int>(dlu * m_y / 8.0 + 0.5); }

private:
    double m_x = 6.0;
    double m_y = 13.0;
};

}  // namespace

FolderBrowser SetFolderBrowser(FolderBrowser browser)
{
    // Swapping under the lock means a concurrent BrowseForFolder copies either the old chooser or
    // the new one, whole.
    std::lock_guard lock(BrowserMutex());
    return std::exchange(Browser(), std::move(browser));
}

bool BrowseForFolder(QString& out, const QString& title, QWidget* owner,
                     const QString& startFolder)
{
    // The chooser is copied under the lock but called after its release: it may wait on the user
    // for long, and one that called SetFolderBrowser itself would otherwise lock the same mutex
    // twice.
    FolderBrowser browser;
    {
        std::lock_guard lock(BrowserMutex());
        browser = Browser();
    }
    const QString chosen = browser ? browser(owner, title, startFolder)
                                   : FileDialogBrowser(owner, title, startFolder);
    // On a cancel, out keeps its former value.
    if (chosen.isEmpty()) {
        return false;
    }
    out = chosen;
    return true;
}

SnapImagesDialog::SnapImagesDialog(QWidget* owner, const std::string& basePath,
                                   const std::string& stem, uint32_t number)
    : QDialog(owner),
      m_path(QString::fromStdString(basePath).left(kMaxPathChars)),
      m_stem(QString::fromStdString(stem).left(kMaxStemChars)),
      m_number(number)
{
    SetControlId(this, kDialogId);
    setWindowTitle(QStringLiteral("Snap Images"));
    QFont font = this->font();
    font.setFamily(QString::fromLatin1(CDlgOccManager::kFaceName));
    font.setPointSize(CDlgOccManager::kPointSize);
    // The font must be set before LayOut(), which measures its dialog units from it.
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xFA, 0xFA, 0xFA));
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);

    const std::pair<QWidget*, int> ids[] = {
        {&m_ok, kIdOk},           {&m_cancel, kIdCancel},     {&m_basePath, kIdBasePath},
        {&m_browse, kIdBrowse},   {&m_nameStem, kIdNameStem}, {&m_imageNumber, kIdImageNumber},
    };
    for (const auto& [widget, id] : ids) {
        // The widgets are members, not heap objects. They are destroyed before the QDialog base
        // and detach from their parent as they go, so Qt does not delete them a second time.
        widget->setParent(this);
        SetControlId(widget, id);
    }
    m_pathLabel.setParent(this);
    m_stemLabel.setParent(this);
    m_numberLabel.setParent(this);
    m_pathLabel.setText(QStringLiteral("Base Path    "));
    m_stemLabel.setText(QStringLiteral("Name Base    "));
    m_numberLabel.setText(QStringLiteral("Current Image   "));
    m_ok.setText(QStringLiteral("OK"));
    m_cancel.setText(QStringLiteral("Cancel"));
    m_browse.setText(QStringLiteral("Browse"));
    m_ok.setDefault(true);
    m_ok.setAutoDefault(true);
    // An auto-default button takes over Enter while it has the focus; with this off for Cancel and
    // Browse, Enter stays with OK.
    m_cancel.setAutoDefault(false);
    m_browse.setAutoDefault(false);

    m_basePath.setText(m_path);
    m_nameStem.setText(m_stem);
    m_imageNumber.setText(QString::number(m_number));

    connect(&m_ok, &QPushButton::clicked, this, &SnapImagesDialog::accept);
    connect(&m_cancel, &QPushButton::clicked, this, &SnapImagesDialog::reject);
    connect(&m_browse, &QPushButton::clicked, this, &SnapImagesDialog::Browse);
    LayOut();
    // Each call puts the second widget right after the first, so the chain has to be built from
    // front to back, after the widgets have their parent.
    setTabOrder(&m_basePath, &m_browse);
    setTabOrder(&m_browse, &m_nameStem);
    setTabOrder(&m_nameStem, &m_imageNumber);
    setTabOrder(&m_imageNumber, &m_ok);
    setTabOrder(&m_ok, &m_cancel);
}

// Runs once, from the constructor, so a later font change would not move or resize anything. The
// Browse and Cancel buttons both end at unit 286 (236 + 50), 8 short of the width.
void SnapImagesDialog::LayOut()
{
    const DialogUnits dlu(font());
    setFixedSize(dlu.X(kWidthDlu), dlu.Y(kHeightDlu));
    m_pathLabel.setGeometry(dlu.Rect(10, 16, 52, 10));
    m_basePath.setGeometry(dlu.Rect(64, 14, 166, 14));
    m_browse.setGeometry(dlu.Rect(236, 14, 50, 14));
    m_stemLabel.setGeometry(dlu.Rect(10, 38, 52, 10));
    m_nameStem.setGeometry(dlu.Rect(64, 36, 100, 14));
    m_numberLabel.setGeometry(dlu.Rect(10, 60, 52, 10));
    m_imageNumber.setGeometry(dlu.Rect(64, 58, 50, 14));
    m_ok.setGeometry(dlu.Rect(180, 88, 50, 14));
    m_cancel.setGeometry(dlu.Rect(236, 88, 50, 14));
}

uint32_t SnapImagesDialog::ReadImageNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return 0;
    }
    // This check keeps signs, inner blanks and digits of other scripts away from the conversion.
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return 0;
        }
    }
    bool ok = false;
    const qulonglong value = trimmed.toULongLong(&ok);
    // Parsing in 64 bits shows when a value is too large: 4294967295 is returned, 4294967296 gives
    // 0, and a number too long even for 64 bits clears ok. A typed 0 looks the same as invalid
    // text.
    return ok && value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

// The flag decides, not exec()'s return code. Escape and the window's close button reach reject(),
// so they count as Cancel.
bool SnapImagesDialog::Run()
{
    exec();
    return m_result;
}

// Without an accepted OK these are the constructor's values, already cut to the length limits.
void SnapImagesDialog::TakeResults(std::string& folder, std::string& stem, uint32_t& number) const
{
    folder = m_path.toStdString();
    stem = m_stem.toStdString();
    number = m_number;
}

void SnapImagesDialog::accept()
{
    const uint32_t number = ReadImageNumber(m_imageNumber.text());
    const QString path = m_basePath.text().left(kMaxPathChars);
    const QString stem = m_nameStem.text().left(kMaxStemChars);
    // Checked before anything is stored, so a refused OK leaves the members alone: "C:" is too
    // short, "C:\" passes. The number is not checked; unreadable text is stored as 0 and the
    // dialog still closes.
    if (path.size() < 3 || stem.isEmpty()) {
        return;
    }
    m_number = number;
    m_path = path;
    m_stem = stem;
    m_result = true;
    QDialog::accept();
}

void SnapImagesDialog::reject()
{
    m_result = false;
    QDialog::reject();
}

// Changes only the field; m_path follows on OK, where a longer path is cut.
void SnapImagesDialog::Browse()
{
    QString folder;
    if (BrowseForFolder(folder, QString::fromLatin1(kBrowseTitle), this, m_basePath.text())) {
        m_basePath.setText(folder);
    }
}

void InstallSnapImagesDialogOnWindowSide()
{
    InstallSnapImagesDialog([](SnapImagesChoice& choice) {
        // The main window is read at each call, not at installation. The dialog works on its own
        // copies, so a cancel leaves choice untouched.
        SnapImagesDialog dialog(theApp().m_pMainWnd, choice.folder, choice.stem, choice.number);
        if (!dialog.Run()) {
            return false;
        }
        dialog.TakeResults(choice.folder, choice.stem, choice.number);
        return true;
    });
}

}  // namespace qm
