/*
 * Lets the operator choose five hardware options and programs them into the board controller.
 * DoModal fills the choices from the board's information before the modal loop starts; OnApply
 * turns them back into codes, writes them and uploads while the engine is paused. The index
 * members stand between controls and codes, and UpdateData moves them either way. Filling and
 * applying each fetch the tools anew, so a missing board is noticed at both steps. The functions
 * at the end run the start-up form and hook it to the documents.
 */
#include "app/dialogs/HardwareOptionsDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "app/document/CrimblerQuibDoc.h"
#include "app/shell/ShellDocument.h"
#include "app/dialogs/ToolDialogs.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

constexpr int kDmkCamera = 5;
constexpr int kSee3CamCamera = 9;
constexpr int kNoCamera = -1;
constexpr int kZoom4XDetent = 3;
constexpr int kPiezoStage = 39;
constexpr int kBoardAlone = 63;

// Gives null without an engine, so a non-null board also tells the caller that tools.engine may be
// dereferenced. The pointer comes from tools, which has to stay in scope while the board is used.
IBoardController* BoardOf(LiveTools& tools)
{
    return tools.engine != nullptr ? tools.board.get() : nullptr;
}

}  // namespace

CHardwareOptionsDlg::CHardwareOptionsDlg(IShellDocument* document, bool startup, QWidget* parent)
    : QDialog(parent), m_document(document), m_startup(startup)
{
    BuildControls();
}

void CHardwareOptionsDlg::BuildControls()
{
    setWindowTitle(QString::fromUtf8(kCaption));
    SetControlId(this, kTemplateId);
    setFixedSize(330, 250);

    m_confirmText = PlaceControl<QLabel>(this, kConfirmText, 16, 10, 300, 20);
    m_confirmText->setText(QStringLiteral("Please confirm your hardware options  "));

    struct Row {
        const char* label;
        int id;
        QStringList items;
    };
    // The item order matters: OnInitDialog and OnApply take index 1 as LT, See3Cam or Yes. The
    // second system text must also equal kLtSystem, because OnSelChangeSystemType compares texts.
    // The rows pair by index with combos below.
    const Row rows[] = {
        {"System Type", kSystemType, {"Quellometer G2", "Quellometer LT"}},
        {"Camera Type", kCameraType, {"DMK Camera", "See3Cam Camera"}},
        {"Secondary Camera", kSecondaryCamera, {"None", "See3Cam Camera"}},
        {"Shear Axis", kShearAxis, {"No", "Yes"}},
        {"Optics", kOptics, {"Zoom4XDetent"}},
    };
    QComboBox** combos[] = {&m_systemType, &m_cameraType, &m_secondaryCamera, &m_shearAxis,
                            &m_optics};
    int y = 40;
    for (int i = 0; i < 5; ++i) {
        auto* label = PlaceControl<QLabel>(this, 0, 16, y + 2, 120, 20);
        label->setText(QString::fromUtf8(rows[i].label));
        QComboBox* combo = PlaceControl<QComboBox>(this, rows[i].id, 140, y, 170, 22);
        combo->addItems(rows[i].items);
        *combos[i] = combo;
        y += 32;
    }
    m_apply = PlaceControl<QPushButton>(this, kIdApply, 140, 210, 80, 26);
    m_apply->setText(QStringLiteral("Apply"));
    m_apply->setDefault(true);
    m_cancel = PlaceControl<QPushButton>(this, kIdCancel, 230, 210, 80, 26);
    m_cancel->setText(QStringLiteral("Cancel"));

    // Qt emits activated only for a choice by the operator, so setCurrentIndex in UpdateData does
    // not run the handler again.
    connect(m_systemType, &QComboBox::activated, this, [this] { OnSelChangeSystemType(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int CHardwareOptionsDlg::DoModal()
{
    if (!OnInitDialog()) {
        return IDCANCEL;
    }
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool CHardwareOptionsDlg::OnInitDialog()
{
    LiveTools tools = MakeLiveTools(m_document != nullptr ? m_document->GetCollection() : nullptr);
    IBoardController* board = BoardOf(tools);
    if (board == nullptr) {
        ShowCannotConnectBoard();
        return false;
    }
    m_cancel->setVisible(!m_startup);
    m_confirmText->setVisible(m_startup);
    const TolvexHardwareInfo& info = board->HardwareInfo();
    // Codes are reduced to two choices: 5 selects the DMK camera and any other code See3Cam;
    // likewise device 39 selects G2 and any other device LT.
    m_cameraIndex = info.camera1 != kDmkCamera ? 1 : 0;
    m_secondaryIndex = info.camera2 != kNoCamera ? 1 : 0;
    m_shearIndex = info.shearAxis ? 1 : 0;
    m_opticsIndex = 0;
    m_systemIndex = info.device != kPiezoStage ? 1 : 0;
    UpdateData(false);
    return true;
}

void CHardwareOptionsDlg::UpdateData(bool save)
{
    QComboBox* combos[] = {m_systemType, m_cameraType, m_secondaryCamera, m_shearAxis, m_optics};
    int* indexes[] = {&m_systemIndex, &m_cameraIndex, &m_secondaryIndex, &m_shearIndex,
                      &m_opticsIndex};
    for (int i = 0; i < 5; ++i) {
        if (save) {
            *indexes[i] = combos[i]->currentIndex();
        } else {
            combos[i]->setCurrentIndex(*indexes[i]);
        }
    }
}

void CHardwareOptionsDlg::OnSelChangeSystemType()
{
    // All five choices are saved first; otherwise UpdateData(false) below would put older indexes
    // back into the other boxes.
    UpdateData(true);
    const bool lt = m_systemType->currentText() == QString::fromUtf8(kLtSystem);
    m_secondaryCamera->setEnabled(!lt);
    m_shearAxis->setEnabled(!lt);
    m_cameraIndex = lt ? 1 : 0;
    UpdateData(false);
}

void CHardwareOptionsDlg::OnApply()
{
    UpdateData(true);
    LiveTools tools = MakeLiveTools(m_document != nullptr ? m_document->GetCollection() : nullptr);
    IBoardController* board = BoardOf(tools);
    if (board == nullptr) {
        ShowCannotConnectBoard();
        return;
    }
    // The board's sets are written only while the worker is paused.
    const bool done = WithEnginePaused(*tools.engine, [this, board] {
        TolvexHardwareInfo& info = board->HardwareInfo();
        // The reverse of OnInitDialog: camera index 1 becomes 9 and index 0 becomes 5, while
        // "None" for the second camera becomes -1.
        info.camera1 = m_cameraIndex == 1 ? kSee3CamCamera : kDmkCamera;
        info.camera2 = m_secondaryIndex == 1 ? kSee3CamCamera : kNoCamera;
        info.optics = kZoom4XDetent;
        info.shearAxis = m_shearIndex != 0;
        info.device = m_systemIndex == 1 ? kBoardAlone : kPiezoStage;
        board->UploadHardwareInfo();
    });
    // If the paused step is not done, the dialog stays open with its choices.
    if (done) {
        accept();
    }
}

int RunStartupHardwareOptions(CCrimblerQuibDoc& document)
{
    CHardwareOptionsDlg dialog(&document, true);
    return dialog.DoModal();
}

void RegisterStartupHardwareOptions()
{
    // The hooks are set as one struct, so the current ones are read first and a single member is
    // replaced.
    DocumentHooks hooks = GetDocumentHooks();
    hooks.startupHardwareOptions = [](CCrimblerQuibDoc& document) {
        return RunStartupHardwareOptions(document);
    };
    SetDocumentHooks(std::move(hooks));
}

}  // namespace qm
