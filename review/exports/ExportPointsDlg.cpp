/*
 * Builds the shapes table of an export dialog and runs the dialog around it. The free functions do
 * the work on plain values: CheckExport judges the input and completes the file name,
 * WriteTracingShapes streams one row per time text through WriteRow, and the recorded data comes
 * in through four callbacks. The dialog keeps the file name and the check box state both in
 * members and in controls, and UpdateData copies between the two. OnOK ties it together: controls
 * to members, checks, document still there, write, close.
 */
#include "review/exports/ExportPointsDlg.h"

#include <QFileDialog>
#include <QLabel>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "app/document/CrimblerQuibDoc.h"
#include "app/dialogs/ToolDialogs.h"
#include "platform/DirUtil.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "review/session/DocumentReview.h"
#include "review/exports/ImageListCommands.h"
#include "review/tracing/LayerData.h"
#include "review/recorded/ReviewData.h"
#include "review/session/ReviewServices.h"

namespace qm {

namespace {

constexpr const char* kExtension = ".csv";

// The exponent of the sphere's diameter as the table has always had it: one third in single
// precision.
constexpr double kOneThird = 0.3333333432674408;

// The cells must stay in the order of kTracingShapesHeader, twelve in all: name, time, five shape
// values, tension, then the four of the last loop. A value added here needs its caption there at
// the same position.
void WriteRow(std::ostream& out, const std::string& name, const ShapeValues& v, double force,
              double tip)
{
    using S = ShapeValue;
    auto at = [&v](S which) { return v[static_cast<int>(which)]; };
    const double h = at(S::PlateSeparationUm);
    out << name << ',' << TimeCell(GetImageTimeText(name));
    for (double value :
         {at(S::R1Um), at(S::R2Um), at(S::R3Um), at(S::ContactAngleDeg), at(S::VolumeUm3)}) {
        out << ',' << FormatDefault(value);
    }
    // A tension that is no number (its formula has no meaning for the outline, or a side had
    // no fit) is an empty cell: spreadsheets read it as no value, not as a result.
    const double tension = at(S::SurfaceTensionMnPerM);
    out << ',' << (std::isfinite(tension) ? FormatDefault(tension) : std::string());
    // The third value is the plate separation with the tip displacement added back: 50 um measured
    // and 3 um displaced give 53. The fourth estimates the same distance from the volume alone, as
    // the diameter of a sphere that holds it.
    for (double value : {h, force, h + tip, SphereDiameter(at(S::VolumeUm3))}) {
        out << ',' << FormatDefault(value);
    }
    out << '\n';
}

}  // namespace

// Solves V = 4/3 pi r^3 for r and doubles it. A volume of 4.18879 gives 4.18879 * 0.75 / pi = 1,
// so the diameter is 2; a volume of 0 gives 0.
double SphereDiameter(double volumeUm3)
{
    return 2.0 * std::pow(volumeUm3 * 0.75 / std::numbers::pi, kOneThird);
}

std::string TimeCell(const std::string& timeText)
{
    // The image's time in ms, the seconds form too; a name of another form by its leading
    // number.
    if (const std::optional<int> ms = ImageTimeOf(timeText)) {
        return std::to_string(*ms);
    }
    // Text without a leading number counts as 0, so the cell is never left empty.
    const ParseResult<double> time = ParseLeadingDouble(timeText);
    const double value = time.ok() ? time.value : 0.0;
    // Whole numbers of ms up to 2^53 are exact in a double and printed in full.
    if (std::isfinite(value) && value == std::trunc(value) &&
        std::fabs(value) < 9007199254740992.0) {
        // A time of 1234567 is printed with all seven digits; 12.5 fails the whole-number test
        // above and takes the default notation below.
        return FormatC("%.0f", value);
    }
    return FormatDefault(value);
}

// All four callbacks must be set, because each is called for every time text, and calling an empty
// std::function throws. Rows follow the order of the list, a repeated time text gets a row each
// time, and an empty list gives the two heading lines alone.
RewriteResult WriteTracingShapes(const std::string& path, const std::vector<std::string>& timeTexts,
                                 const TracingShapeLookups& lookups)
{
    return RewriteFile(path, [&](std::ostream& out) {
        CLayerData layer;
        out << kTracingShapesTitle << kTracingShapesHeader;
        for (const std::string& timeText : timeTexts) {
            const std::string name = lookups.makeImageFileName(timeText);
            const double force = lookups.forceAt(timeText);
            const double tip = lookups.tipAt(timeText);
            // The shape values carry over: an image without a layer file (or without shape
            // values in it) repeats the entry before it, zeros for the first.
            layer.Clear();
            layer.Read(lookups.layerPath(name));
            WriteRow(out, name, layer.Shapes(), force, tip);
        }
        // A stream that failed at any write stays failed, so this one test at the end covers all
        // rows and tells RewriteFile whether the content is complete.
        return static_cast<bool>(out);
    });
}

// Gathers every complaint before returning, so the user sees them all in one message. On failure
// the file name comes back as it was given; the extension is added only when all checks pass.
ExportCheck CheckExport(const std::string& fileName, bool listEmpty, bool exportShapes)
{
    ExportCheck check;
    check.fileName = fileName;
    if (fileName.empty()) {
        check.messages += "Error:  Output Filename is Required \n";
    }
    if (listEmpty) {
        check.messages += "Error:  No Images Selected \n";
    }
    if (!exportShapes) {
        check.messages += "Error:  Please Select something to Export \n";
    }
    if (!check.messages.empty()) {
        return check;
    }
    const std::string_view ext(kExtension);
    // The length test must come first: for a name shorter than the extension the unsigned
    // subtraction would wrap round and compare would throw. "a.csv" stays as it is, while "a.CSV"
    // becomes "a.CSV.csv".
    if (fileName.size() < ext.size() ||
        fileName.compare(fileName.size() - ext.size(), ext.size(), ext) != 0) {
        check.fileName += kExtension;
    }
    check.ok = true;
    return check;
}

CExportPointsDlg::CExportPointsDlg(CCrimblerQuibDoc& document, CMainFrame* frame)
    : CReviewModelessDlg(frame, DialogSlot::Export), m_document(&document)
{
    const Collection* collection = document.GetCollection();
    m_fileName = GetDefaultFileName(collection != nullptr ? collection->testFolder : std::string());

    setWindowTitle("Export Tracing Shapes");
    setFixedSize(420, 318);
    m_list = PlaceControl<QListWidget>(this, kList, 10, 10, 222, 228);
    const char* listTexts[] = {"Set", "Add", "Delete", "Clear"};
    const int listIds[] = {kSet, kAdd, kDelete, kClear};
    QPushButton* listButtons[4] = {};
    for (int i = 0; i < 4; ++i) {
        listButtons[i] = PlaceControl<QPushButton>(this, listIds[i], 242, 10 + 30 * i, 72, 24);
        listButtons[i]->setText(listTexts[i]);
    }
    // The review tree's selection of this dialog's document.
    QPointer<CCrimblerQuibDoc> owner(&document);
    // The list commands keep this callback for as long as the dialog lives, so it holds a
    // QPointer, which turns null if the document is deleted first, where a plain reference would
    // dangle.
    m_listCommands = new CImageListCommands(m_list, this, [owner] {
        std::vector<std::string> names;
        if (const CDocumentReview* review = DocumentReviewOf(owner.data())) {
            review->GetSelectedImageNames(names);
        }
        return names;
    });
    m_listCommands->ConnectButtons(listButtons[0], listButtons[1], listButtons[2], listButtons[3]);
    m_shapesCheck = PlaceControl<QCheckBox>(this, kExportShapes, 242, 140, 170, 22);
    m_shapesCheck->setText("Radii, Contact Angles,");
    PlaceControl<QLabel>(this, 0, 262, 160, 150, 22)->setText("Surface Tensions");

    m_fileNameEdit = PlaceControl<QLineEdit>(this, kFileName, 10, 250, 322, 24);
    auto* browse = PlaceControl<QPushButton>(this, kBrowse, 338, 250, 72, 24);
    browse->setText("Browse");
    auto* ok = PlaceControl<QPushButton>(this, IDOK, 260, 286, 72, 24);
    ok->setText("OK");
    ok->setDefault(true);
    auto* cancel = PlaceControl<QPushButton>(this, IDCANCEL, 338, 286, 72, 24);
    cancel->setText("Cancel");

    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { Destroy(); });
    // Must stay last: it writes to the edit and the check box and uses the list commands, all
    // created above, and it shows the file name set at the top.
    OnInitDialog();
}

std::string CExportPointsDlg::GetDefaultFileName(const std::string& testFolder)
{
    if (testFolder.empty()) {
        return std::string("Coords1") + kExtension;  // no test open: no folder to look in
    }
    return NextNumberedFileName(testFolder, "Coords", "csv", "Coords1", kExtension);
}

void CExportPointsDlg::OnInitDialog()
{
    UpdateData(false);
    m_listCommands->OnSetList();
}

// With save the controls are copied to the members, otherwise the members to the controls. Copying
// to the controls overwrites whatever the user has changed since the last save.
void CExportPointsDlg::UpdateData(bool save)
{
    if (save) {
        m_fileName = m_fileNameEdit->text().toStdString();
        m_exportShapes = m_shapesCheck->isChecked();
        return;
    }
    m_fileNameEdit->setText(QString::fromStdString(m_fileName));
    m_shapesCheck->setChecked(m_exportShapes);
}

void CExportPointsDlg::OnBrowse()
{
    QFileDialog chooser(this, QString(), QString(),
                        QStringLiteral("Comma-separated values Files (*.csv)"));
    chooser.setObjectName(QString::fromLatin1(kBrowseDialogName));
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setDefaultSuffix(QStringLiteral("csv"));
    // The overwrite question is the chooser's own (on unless switched off).
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return;
    }
    // Saves the controls first so that a changed check box survives the copy back two lines below,
    // which would otherwise reset it to the old member value. Only the file name is then replaced.
    UpdateData(true);
    m_fileName = chooser.selectedFiles().front().toStdString();
    UpdateData(false);
}

// The callbacks hold plain pointers to the review objects and use the session without a null test.
// The caller must therefore have checked the document and its Review(), and should use the result
// at once and not store it. The test folder is copied into the callback.
TracingShapeLookups CExportPointsDlg::Lookups() const
{
    IReviewSession* review = m_document->Review();
    const CDocumentReview* documentReview = DocumentReviewOf(m_document.data());
    const Collection* collection = m_document->GetCollection();
    const std::string testFolder = collection != nullptr ? collection->testFolder : std::string();
    TracingShapeLookups lookups;
    lookups.makeImageFileName = [review](const std::string& t) {
        return review->MakeImageFileName(t);
    };
    lookups.forceAt = [review](const std::string& t) { return review->GetForceAt(t); };
    lookups.tipAt = [review](const std::string& t) { return review->GetTipDisplacementAt(t); };
    lookups.layerPath = [documentReview, testFolder](const std::string& name) {
        return documentReview != nullptr ? documentReview->m_services.GetLayerPath(testFolder, name)
                                         : std::string();
    };
    return lookups;
}

void CExportPointsDlg::OnOK()
{
    UpdateData(true);
    const ExportCheck check = CheckExport(m_fileName, m_list->count() == 0, m_exportShapes);
    if (!check.ok) {
        ShowMessage(check.messages, kToolBoxCaption, PromptIcon::Warning);
        return;
    }
    // Shows the completed name in the edit before writing, so the field matches the file and keeps
    // that name if the write fails and the dialog stays open.
    if (check.fileName != m_fileName) {
        m_fileName = check.fileName;
        UpdateData(false);
    }
    // The dialog is modeless, so the document may have gone since it opened; m_document is then
    // null. This test also has to precede Lookups(), which dereferences both pointers.
    if (m_document == nullptr || m_document->Review() == nullptr) {
        return;
    }
    // A file that cannot be written leaves the dialog open, without a message.
    if (!WriteTracingShapes(m_fileName, m_listCommands->Entries(), Lookups()).ok) {
        return;
    }
    Destroy();
}

bool OpenExportPoints(CMainFrame& frame, CCrimblerQuibDoc& document)
{
    // Passes a maker instead of a finished dialog, since constructing one already looks up the
    // default file name and fills the image list.
    return OpenInSlot(frame, DialogSlot::Export,
                      [&] { return new CExportPointsDlg(document, &frame); });
}

}  // namespace qm
