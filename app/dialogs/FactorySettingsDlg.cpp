/*
 * Builds a fixed-size modal form whose buttons act on the board controller at once, so closing it
 * has nothing left to apply or undo. Each button's handler first asks BoardTools for the live
 * engine and board and gives up after a box when either is missing. The programming handlers fill
 * the controller's records, from the mirror files or from constants, and then hand over to
 * UploadAll, which sends those records with the engine paused.
 */
#include "app/dialogs/FactorySettingsDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

#include "app/shell/ShellDocument.h"
#include "app/dialogs/ToolDialogs.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// The tools when the board controller is there; else the box, and nothing.
bool BoardTools(IShellDocument* document, LiveTools& tools)
{
    // tools is overwritten even on failure, so callers must go by the return value before using
    // either pointer.
    tools = MakeLiveTools(document != nullptr ? document->GetCollection() : nullptr);
    if (tools.engine == nullptr || tools.board == nullptr) {
        ShowCannotConnectBoard();
        return false;
    }
    return true;
}

QPushButton* Button(QWidget* parent, int id, const char* text, int x, int y)
{
    auto* button = PlaceControl<QPushButton>(parent, id, x, y, 90, 26);
    button->setText(QString::fromUtf8(text));
    return button;
}

}  // namespace

CFactorySettingsDlg::CFactorySettingsDlg(IShellDocument* document, QWidget* parent)
    : QDialog(parent), m_document(document)
{
    BuildControls();
}

void CFactorySettingsDlg::BuildControls()
{
    setWindowTitle(QString::fromUtf8(kCaption));
    SetControlId(this, kTemplateId);
    setFixedSize(330, 300);

    auto* files = PlaceControl<QGroupBox>(this, 0, 10, 8, 310, 60);
    // The controls are children of the dialog, not of this box, so their coordinates count from
    // the dialog's corner: Export at y 30 lies inside the frame, which spans 8 to 68.
    files->setTitle(QStringLiteral("Flash Memory Files"));
    auto* exportButton = Button(this, kExport, "Export", 24, 30);
    auto* programFiles = Button(this, kProgramFiles, "Program", 124, 30);

    auto* gen2 = PlaceControl<QGroupBox>(this, 0, 10, 76, 310, 108);
    gen2->setTitle(QStringLiteral("Gen2"));
    m_shearCheck = PlaceControl<QCheckBox>(this, kHasShearAxis, 24, 98, 200, 22);
    m_shearCheck->setText(QStringLiteral("Has Shear Axis "));
    m_auxCameraCheck = PlaceControl<QCheckBox>(this, kHasAuxCamera, 24, 122, 200, 22);
    m_auxCameraCheck->setText(QStringLiteral("Has Auxilliary Camera "));
    auto* programGen2 = Button(this, kProgramGen2, "Program", 24, 150);

    auto* lt = PlaceControl<QGroupBox>(this, 0, 10, 192, 310, 60);
    lt->setTitle(QStringLiteral("LT"));
    auto* programLt = Button(this, kProgramLt, "Program", 24, 214);

    auto* ok = Button(this, kIdOk, "OK", 230, 264);
    ok->setDefault(true);

    connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(programFiles, &QPushButton::clicked, this, [this] { OnProgramFiles(); });
    connect(programGen2, &QPushButton::clicked, this, [this] { OnProgramGen2(); });
    connect(programLt, &QPushButton::clicked, this, [this] { OnProgramLT(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

int CFactorySettingsDlg::DoModal()
{
    // Values a caller put into the two members beforehand decide how the check boxes start.
    UpdateData(false);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CFactorySettingsDlg::UpdateData(bool save)
{
    if (save) {
        m_hasShearAxis = m_shearCheck->isChecked() ? 1 : 0;
        m_hasAuxCamera = m_auxCameraCheck->isChecked() ? 1 : 0;
    } else {
        m_shearCheck->setChecked(m_hasShearAxis != 0);
        m_auxCameraCheck->setChecked(m_hasAuxCamera != 0);
    }
}

void CFactorySettingsDlg::OnExport()
{
    LiveTools tools;
    if (!BoardTools(m_document, tools)) {
        return;
    }
    IBoardController& board = *tools.board;
    board.WritePiezoCalibrationFile();
    board.WriteHardwareInfoFile();
    board.WriteTemperaturePIDFile();
    board.WriteOpticsPixPerUmFile();
}

void CFactorySettingsDlg::UploadAll() const
{
    // Looks the tools up again instead of taking the caller's, so the board can be refused here
    // too; the records are then already changed but nothing is sent.
    LiveTools tools;
    if (!BoardTools(m_document, tools)) {
        return;
    }
    IBoardController& board = *tools.board;
    WithEnginePaused(*tools.engine, [&board] {
        board.UploadPiezoCalibration();
        board.UploadHardwareInfo();
        board.UploadTemperaturePID();
        board.UploadOpticsPixPerUm();
    });
}

void CFactorySettingsDlg::OnProgramFiles()
{
    LiveTools tools;
    if (!BoardTools(m_document, tools)) {
        return;
    }
    // The command holds request 16 for the dialog's whole life.
    IBoardController& board = *tools.board;
    // All four files are read before the first upload, because UploadAll sends all four records,
    // whichever of them were edited.
    board.ReadPiezoCalibrationFile();
    board.ReadHardwareInfoFile();
    board.ReadTemperaturePIDFile();
    board.ReadOpticsPixPerUmFile();
    UploadAll();
}

// Sets only what both systems share. camera1, camera2, shearAxis and device keep their earlier
// values, so a caller has to set them before UploadAll.
void CFactorySettingsDlg::SetFactoryDefaults(IBoardController& board, double opticsScale)
{
    TolvexHardwareInfo& info = board.HardwareInfo();
    info.firstFlag = false;
    info.optics = 3;
    // Replaces the whole record at once, so the order of the six numbers matters.
    board.TemperaturePid() = {37.0, 0.85, 0.035, 0.035, -0.092, 90.249};
    // File order: a and b in lines 1-4, c and d in lines 5-8.
    TolvexPiezoCalibration& piezo = board.PiezoCalibration();
    piezo.a = {0.7, 0.44, 0.28, 0.11};
    piezo.b = {0.3, 0.2, 0.12, 0.08};
    piezo.c = {0.71, 0.38, 0.28, 0.1};
    piezo.d = {0.57, 0.37, 0.16, 0.09};
    for (int table = 0; table < 3; ++table) {
        // Only the first entry of each table is cleared; this leaves the later entries as they
        // were.
        board.PresetTable(table)[0] = 0;
    }
    board.SetOpticsPixPerUm(opticsScale);
}

void CFactorySettingsDlg::OnProgramGen2()
{
    UpdateData(true);
    LiveTools tools;
    if (!BoardTools(m_document, tools)) {
        return;
    }
    IBoardController& board = *tools.board;
    // The float constant widens to double here, so the scale passed is about 0.33000001.
    SetFactoryDefaults(board, kGen2OpticsScale);
    TolvexHardwareInfo& info = board.HardwareInfo();
    info.camera1 = 5;
    // A ticked auxiliary camera gives 9, an unticked one -1; the shear axis tick has no influence
    // on it.
    info.camera2 = m_hasAuxCamera != 0 ? 9 : -1;
    info.shearAxis = m_hasShearAxis != 0;
    info.device = 39;
    UploadAll();
}

void CFactorySettingsDlg::OnProgramLT()
{
    UpdateData(true);
    LiveTools tools;
    if (!BoardTools(m_document, tools)) {
        return;
    }
    IBoardController& board = *tools.board;
    SetFactoryDefaults(board, kLtOpticsScale);
    TolvexHardwareInfo& info = board.HardwareInfo();
    info.camera1 = 9;
    // The check boxes do not matter for this system: camera2 and shearAxis get fixed values, which
    // also replace what an earlier Gen2 run left in the record.
    info.camera2 = -1;
    info.shearAxis = false;
    info.device = 63;
    UploadAll();
}

}  // namespace qm
