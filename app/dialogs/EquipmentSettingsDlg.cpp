/*
 * Edits the beam, camera, temperature, grid and optics settings of a test in one form. The
 * constructor copies the control values and builds the controls; DoModal then runs OnInitDialog,
 * which reads the cameras, fills the form and hides the optics part that does not apply. On OK the
 * fields are read into members and the beam is checked before the values go to the cameras, the
 * control record, the temperature controller and the displays. A refused entry keeps the dialog
 * open. The caller's unsaved flag is raised only for a changed camera gain or shutter.
 */
#include "app/dialogs/EquipmentSettingsDlg.h"

#include <cmath>
#include <string>
#include <utility>

#include "app/shared/ControlIds.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/views/InputView.h"
#include "app/views/MessageView.h"
#include "app/dialogs/SetParmEditDlg.h"
#include "app/dialogs/ToolDialogs.h"
#include "devices/board/TolvexController.h"
#include "devices/instruments/ThorTempControlTC200.h"
#include "devices/tvController.h"
#include "display/Display.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/Camera.h"
#include "model/AlmostEqual.h"
#include "model/ControlParameters.h"
#include "model/RunSettings.h"
#include "platform/ShortestNumber.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"

namespace qm {

namespace {

constexpr int kGainLimitedCamera = 9;  // its gain starts at 1
constexpr int kBoardOpticsType = 2;
// The first of six consecutive parameter codes, one for each optics edit: edit i shows code 19 +
// i, so the 50X edit, i = 4, shows code 23.
constexpr int kFirstOpticsCode = 19;

QLabel* Text(QWidget* parent, const QString& text, int x, int y, int w, int id = 0)
{
    auto* label = PlaceControl<QLabel>(parent, id, x, y, w, 20);
    label->setText(text);
    return label;
}

QLineEdit* Edit(QWidget* parent, int id, int x, int y, int w = 70)
{
    return PlaceControl<QLineEdit>(parent, id, x, y, w, 22);
}

// Single-precision values as the float they are (0.45, not 0.449999988079071).
QString FloatText(float value)
{
    return QString::fromStdString(FormatShortest(value));
}

QString DoubleText(double value)
{
    return QString::fromStdString(FormatShortest(value));
}

// Finds a device by its type code and gives it as its class. The code is compared again and the
// cast is checked, so an absent device and one of another type or class both give null, and
// callers need only one test.
template <class T>
T* DeviceOf(Collection& collection, int type)
{
    Device* device = collection.GetDevice(collection.FindDeviceByType(type, false));
    return device != nullptr && device->GetDeviceType() == type ? dynamic_cast<T*>(device)
                                                                : nullptr;
}

// Finds the open document that owns this very collection, compared by address. Null when no
// document has it or when the collection itself is null.
CCrimblerQuibDoc* DocumentOf(const Collection* collection)
{
    for (CCrimblerQuibDoc* document : OpenDocuments()) {
        if (collection != nullptr && document->GetCollection() == collection) {
            return document;
        }
    }
    return nullptr;
}

}  // namespace

CEquipmentSettingsDlg::CEquipmentSettingsDlg(bool* unsaved, ControlParameters& controls,
                                             Camera* mainCamera, Camera* auxCamera,
                                             Collection* collection, QWidget* parent)
    : QDialog(parent),
      m_unsaved(unsaved),
      m_controls(controls),
      m_main(mainCamera),
      m_aux(auxCamera),
      m_collection(collection)
{
    m_circular = controls.beamShape == BeamShape::Circular ? 1 : 0;
    m_length = controls.beamLengthMm;
    m_width = controls.beamWidthMm;
    m_thickness = controls.beamThicknessMm;
    m_modulus = controls.beamModulusMpa;
    // Without a main camera there is no scale to show, and the field gets -1.
    m_pixPerUm = mainCamera != nullptr ? mainCamera->pixPerUmPerZoom : -1.0;
    m_setPoint = static_cast<float>(controls.temperatureSetPoint);
    m_warnings = controls.temperatureWarnings;
    m_tolerance = controls.temperatureToleranceC;
    m_zoomCorrections = controls.autoOpticsCentering;
    m_showGrid = controls.gridOverlay;
    m_gridSpacing = controls.gridOverlaySetting;
    BuildForm();
}

// Creates the controls for both kinds of optics, though they share the same row of the form.
// OnInitDialog must therefore run before the dialog is shown, to hide one set.
void CEquipmentSettingsDlg::BuildForm()
{
    setWindowTitle("Equipment Settings");
    // Wide enough for the cameras' hint texts (wrapped on two lines) and mode texts.
    setFixedSize(760, 470);

    auto* beam = PlaceControl<QGroupBox>(this, 0, 10, 8, 300, 190);
    beam->setTitle("Cantilever Beam");
    m_rectangularRadio = PlaceControl<QRadioButton>(this, kRectangular, 20, 30, 110, 22);
    m_rectangularRadio->setText("Rectangular");
    m_circularRadio = PlaceControl<QRadioButton>(this, kCircular, 140, 30, 110, 22);
    m_circularRadio->setText("Circular");
    m_sectionGroup.addButton(m_rectangularRadio, 0);
    m_sectionGroup.addButton(m_circularRadio, 1);
    Text(this, "Length (mm)", 20, 60, 130);
    m_lengthEdit = Edit(this, kLength, 160, 60, 130);
    m_widthLabel = Text(this, "Width (mm)", 20, 92, 130, kWidthLabel);
    m_widthEdit = Edit(this, kWidth, 160, 92, 130);
    m_thicknessLabel = Text(this, "Thickness (mm)", 20, 124, 130, kThicknessLabel);
    m_thicknessEdit = Edit(this, kThickness, 160, 124, 130);
    Text(this, "Modulus (MPa)", 20, 156, 130);
    m_modulusEdit = Edit(this, kModulus, 160, 156, 130);

    // The main camera's column starts at 330 (its edits at 418), the auxiliary one's at 550.
    constexpr int kMainX = 330;
    constexpr int kAuxX = 550;
    constexpr int kMainWidth = 210;
    constexpr int kAuxWidth = 190;
    auto* cameras = PlaceControl<QGroupBox>(this, 0, 320, 8, 430, 250);
    cameras->setTitle("Cameras");
    Text(this, "Main", 420, 28, 80);
    Text(this, "Auxiliary", kAuxX, 28, 90);
    Text(this, "Shutter (mS)", kMainX, 52, 90);
    m_shutterEdit = Edit(this, kShutter, 418, 52, 60);
    m_autoShutterCheck = PlaceControl<QCheckBox>(this, kAutoShutter, 482, 52, 58, 22);
    m_autoShutterCheck->setText("Auto");
    m_autoShutterCheck->setEnabled(false);
    m_auxShutterLabel = Text(this, "Shutter (mS)", 0, 0, 0, kAuxShutterLabel);
    m_auxShutterLabel->hide();  // the main column's caption serves both
    m_auxShutterEdit = Edit(this, kAuxShutter, kAuxX, 52, 70);
    const auto hint = [this](int x, int y, int w, int id) {
        QLabel* label = PlaceControl<QLabel>(this, id, x, y, w, 32);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    };
    m_shutterHint1 = hint(kMainX, 78, kMainWidth, kShutterHint1);
    m_shutterHint2 = hint(kMainX, 110, kMainWidth, kShutterHint2);
    m_auxShutterHint1 = hint(kAuxX, 78, kAuxWidth, kAuxShutterHint1);
    m_auxShutterHint2 = hint(kAuxX, 110, kAuxWidth, kAuxShutterHint2);
    m_gainRange = Text(this, "Gain", kMainX, 146, 90, kGainRange);
    m_gainEdit = Edit(this, kGain, 418, 146, 60);
    m_autoGainCheck = PlaceControl<QCheckBox>(this, kAutoGain, 482, 146, 58, 22);
    m_autoGainCheck->setText("Auto");
    m_autoGainCheck->setEnabled(false);
    m_auxGainEdit = Edit(this, kAuxGain, kAuxX, 146, 70);
    // Uses what the 70 wide gain edit leaves of the column: it starts at 550 + 76 = 626 and is 190
    // - 76 = 114 wide, ending at 740, inside the group's edge at 750.
    m_auxGainRange = Text(this, "", kAuxX + 76, 146, kAuxWidth - 76, kAuxGainRange);
    Text(this, "Resolution", kMainX, 180, 90);
    m_resolutionCombo = PlaceControl<QComboBox>(this, kResolution, kMainX, 202, kMainWidth, 24);
    m_auxResolutionLabel = Text(this, "Resolution", kAuxX, 180, 90, kAuxResolutionLabel);
    m_auxResolutionCombo = PlaceControl<QComboBox>(this, kAuxResolution, kAuxX, 202, kAuxWidth, 24);

    auto* temperature = PlaceControl<QGroupBox>(this, 0, 10, 206, 300, 130);
    temperature->setTitle("Temperature");
    Text(this, QString::fromUtf8("Setpoint (\u00B0C)"), 20, 228, 130);
    m_setPointEdit = Edit(this, kSetPoint, 160, 228, 80);
    m_warningsCheck = PlaceControl<QCheckBox>(this, kWarnings, 20, 256, 280, 40);
    m_warningsCheck->setText("Show Warnings if Temperature\nNot within Setpoint Tolerance");
    Text(this, QString::fromUtf8("Tolerance (\u00B0C)"), 20, 302, 130);
    m_toleranceEdit = Edit(this, kTolerance, 160, 302, 80);

    auto* grid = PlaceControl<QGroupBox>(this, 0, 320, 266, 430, 70);
    grid->setTitle("Grid Overlay");
    m_showGridCheck = PlaceControl<QCheckBox>(this, kShowGrid, kMainX, 292, 70, 22);
    m_showGridCheck->setText("Show  ");
    Text(this, "spacing (um)  ", 410, 292, 100);
    m_gridSpacingEdit = Edit(this, kGridSpacing, 520, 292, 90);

    m_opticsGroup = PlaceControl<QGroupBox>(this, kOpticsGroup, 10, 344, 740, 82);
    m_opticsGroup->setTitle("Optics");
    m_pixPerUmLabel = Text(this, "Pixels Per um Per Zoom", 20, 366, 160, kPixPerUmLabel);
    m_pixPerUmEdit = Edit(this, kPixPerUm, 180, 366, 100);
    m_pixPerUmEdit->setReadOnly(true);
    m_opticsLabel = Text(this, "", 290, 366, 100, kOpticsLabel);
    static const char* const kOpticsNames[] = {"10X", "20X", "30X", "40X", "50X", "60X"};
    // The index ties caption, control id and parameter code together, so the order of the names
    // matters. The captions are not kept in members; OnInitDialog finds them again by their text.
    for (int i = 0; i < 6; ++i) {
        const int x = 20 + i * 100;
        Text(this, kOpticsNames[i], x, 366, 40);
        m_opticsEdits[i] = Edit(this, kOpticsFirst + i, x + 36, 366, 58);
        m_opticsEdits[i]->setReadOnly(true);
    }
    m_opticsUnitsLabel = Text(this, "Pixels Per um", 20, 396, 120, kOpticsUnitsLabel);
    m_zoomCorrectionsCheck = PlaceControl<QCheckBox>(this, kZoomCorrections, 150, 396, 400, 22);
    m_zoomCorrectionsCheck->setText("Apply Center and Focus Corrections when Rotating Zoom");

    m_ok = PlaceControl<QPushButton>(this, IDOK, 560, 436, 90, 26);
    m_ok->setText("OK");
    m_ok->setDefault(true);
    m_cancel = PlaceControl<QPushButton>(this, IDCANCEL, 660, 436, 90, 26);
    m_cancel->setText("Cancel");

    // The clicked signal comes from the operator, not from setChecked, so filling the form does
    // not run these handlers. That is why OnInitDialog sets the dependent states itself.
    connect(m_rectangularRadio, &QRadioButton::clicked, this, [this] { OnBeamSection(); });
    connect(m_circularRadio, &QRadioButton::clicked, this, [this] { OnBeamSection(); });
    connect(m_autoShutterCheck, &QCheckBox::clicked, this, [this] { OnAutoShutter(); });
    connect(m_autoGainCheck, &QCheckBox::clicked, this, [this] { OnAutoGain(); });
    connect(m_warningsCheck, &QCheckBox::clicked, this, [this] { OnWarnings(); });
    // The operator's edits only; the dialog's own filling does not count.
    connect(m_setPointEdit, &QLineEdit::textEdited, this, [this] { m_temperatureTouched = true; });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int CEquipmentSettingsDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Reads the cameras into the members first, then fills the form from the members, then enables or
// hides what depends on the filled controls. A step moved ahead of the one it depends on would
// work on old values.
void CEquipmentSettingsDlg::OnInitDialog()
{
    if (m_main != nullptr) {
        m_gain = static_cast<int>(m_main->ReportGain());
        m_shutter = static_cast<float>(m_main->ReportShutter());
        m_autoShutter = m_main->autoShutter;
        m_autoGain = m_main->autoGain;
        // The list gets just the camera's present mode. It informs the operator; OK does not read
        // it.
        m_resolutionCombo->addItem(QString::fromStdString(m_main->GetModeText()));
        m_resolutionCombo->setCurrentIndex(0);
        m_shutterHint1->setText(QString::fromStdString(m_main->GetHintText(1)));
        m_shutterHint2->setText(QString::fromStdString(m_main->GetHintText(2)));
        m_gainRange->setText(QString::fromStdString(m_main->GetHintText(3)));
    }
    if (m_aux != nullptr) {
        m_auxGain = static_cast<int>(m_aux->gain);
        m_auxShutter = static_cast<float>(m_aux->ReportShutter());
        m_auxResolutionCombo->addItem(QString::fromStdString(m_aux->GetModeText()));
        m_auxResolutionCombo->setCurrentIndex(0);
        m_auxShutterHint1->setText(QString::fromStdString(m_aux->GetHintText(1)));
        m_auxShutterHint2->setText(QString::fromStdString(m_aux->GetHintText(2)));
        m_auxGainRange->setText(QString::fromStdString(m_aux->GetHintText(3)));
    } else {
        // Greys out the auxiliary column. Its number edits are still filled below, because OK
        // reads them like the others and an empty one would be refused.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 m_auxShutterEdit, m_auxGainEdit, m_auxResolutionCombo, m_auxGainRange,
                 m_auxShutterLabel, m_auxResolutionLabel}) {
            w->setEnabled(false);
        }
        m_auxShutterHint1->hide();
        m_auxShutterHint2->hide();
    }
    UpdateData(false);
    m_gainEdit->setEnabled(!m_autoGain);
    m_shutterEdit->setEnabled(!m_autoShutter);
    // Must follow UpdateData(false): it takes the shape from the radio buttons and writes it to
    // m_circular, so before the filling it would turn a circular beam into a rectangular one.
    OnBeamSection();
    m_toleranceEdit->setEnabled(m_warningsCheck->isChecked());

    const bool boardOptics =
        m_collection != nullptr && m_collection->opticsType == kBoardOpticsType;
    if (boardOptics) {
        m_opticsLabel->hide();
        m_pixPerUmLabel->hide();
        m_pixPerUmEdit->hide();
        m_opticsGroup->setTitle("Optics - Pixels Per um");
        CollectTessivaneCrimble* engine = CompressionEngineOf(m_collection);
        auto* board = DeviceOf<CTolvexController>(*m_collection, DeviceTypes::TolvexController);
        // Without an engine, its controller device or the board, the six edits stay blank;
        // UpdateData does not touch them.
        if (engine != nullptr && engine->controllerDevice != nullptr && board != nullptr) {
            for (int i = 0; i < 6; ++i) {
                m_opticsEdits[i]->setText(FloatText(board->GetParameter(kFirstOpticsCode + i)));
            }
        }
    } else {
        for (QLineEdit* edit : m_opticsEdits) {
            edit->hide();
        }
        // The optics names beside the six edits go with them.
        for (QLabel* label : findChildren<QLabel*>()) {
            const QString t = label->text();
            // Matches a three-character text that starts with a digit and ends in X, such as 10X
            // or 60X. Another caption of that form in this dialog would be hidden too.
            if (t.size() == 3 && t.endsWith('X') && t[0].isDigit()) {
                label->hide();
            }
        }
        m_opticsUnitsLabel->hide();
        m_zoomCorrectionsCheck->hide();
    }
}

// Moves values between the edits and the members, in both directions through the same three
// tables, so a new number field needs one table entry. When reading, the array sizes and loop
// bounds further down must grow with the tables.
bool CEquipmentSettingsDlg::UpdateData(bool save)
{
    struct DoubleField {
        QLineEdit* edit;
        double* value;
    };
    struct FloatField {
        QLineEdit* edit;
        float* value;
    };
    struct IntField {
        QLineEdit* edit;
        int* value;
    };
    const DoubleField doubles[] = {{m_lengthEdit, &m_length},
                                   {m_widthEdit, &m_width},
                                   {m_thicknessEdit, &m_thickness},
                                   {m_modulusEdit, &m_modulus}};
    const FloatField floats[] = {{m_shutterEdit, &m_shutter},
                                 {m_auxShutterEdit, &m_auxShutter},
                                 {m_setPointEdit, &m_setPoint},
                                 {m_toleranceEdit, &m_tolerance}};
    const IntField ints[] = {
        {m_gainEdit, &m_gain}, {m_auxGainEdit, &m_auxGain}, {m_gridSpacingEdit, &m_gridSpacing}};
    if (!save) {
        (m_circular != 0 ? m_circularRadio : m_rectangularRadio)->setChecked(true);
        for (const DoubleField& f : doubles) {
            f.edit->setText(DoubleText(*f.value));
        }
        // Stands outside the tables because it is shown but not read back.
        m_pixPerUmEdit->setText(DoubleText(m_pixPerUm));
        for (const FloatField& f : floats) {
            f.edit->setText(FloatText(*f.value));
        }
        for (const IntField& f : ints) {
            f.edit->setText(QString::number(*f.value));
        }
        m_autoShutterCheck->setChecked(m_autoShutter);
        m_autoGainCheck->setChecked(m_autoGain);
        m_warningsCheck->setChecked(m_warnings);
        m_zoomCorrectionsCheck->setChecked(m_zoomCorrections);
        m_showGridCheck->setChecked(m_showGrid);
        return true;
    }
    // Everything is read first: a field that does not read changes no member.
    double d[4];
    float f[4];
    int n[3];
    bool ok = true;
    QLineEdit* unread = nullptr;
    // The three loops share ok and stop at the first text that does not convert. With a bad width
    // the first loop ends at i = 1, the other two do not start, and unread still points to the
    // width edit. The conversions expect a decimal point, whatever the system's locale.
    for (int i = 0; i < 4 && ok; ++i) {
        d[i] = doubles[i].edit->text().trimmed().toDouble(&ok);
        unread = ok ? nullptr : doubles[i].edit;
    }
    for (int i = 0; i < 4 && ok; ++i) {
        f[i] = floats[i].edit->text().trimmed().toFloat(&ok);
        unread = ok ? nullptr : floats[i].edit;
    }
    for (int i = 0; i < 3 && ok; ++i) {
        n[i] = ints[i].edit->text().trimmed().toInt(&ok);
        unread = ok ? nullptr : ints[i].edit;
    }
    if (!ok) {
        RefuseUnread(unread);
        return false;
    }
    m_circular = m_circularRadio->isChecked() ? 1 : 0;
    // One loop serves both tables because each has four entries.
    for (int i = 0; i < 4; ++i) {
        *doubles[i].value = d[i];
        *floats[i].value = f[i];
    }
    for (int i = 0; i < 3; ++i) {
        *ints[i].value = n[i];
    }
    m_autoShutter = m_autoShutterCheck->isChecked();
    m_autoGain = m_autoGainCheck->isChecked();
    m_warnings = m_warningsCheck->isChecked();
    m_zoomCorrections = m_zoomCorrectionsCheck->isChecked();
    m_showGrid = m_showGridCheck->isChecked();
    return true;
}

// Tells the operator which field did not convert and what was typed, then puts the cursor there.
// Beam fields use the same fault text as CheckBeam, so both refusals read alike. For a grid
// spacing of 5.5, which is no integer, the message says that the grid's spacing (um) is "5.5" and
// asks for a number.
void CEquipmentSettingsDlg::RefuseUnread(QLineEdit* field)
{
    const bool beam = field == m_lengthEdit || field == m_widthEdit ||
                      field == m_thicknessEdit || field == m_modulusEdit;
    const std::string typed = field->text().trimmed().toStdString();
    const std::string value = typed.empty() ? "empty" : "\"" + typed + "\"";
    std::string text;
    if (beam) {
        const RunSetting setting = field == m_lengthEdit  ? RunSetting::BeamLength
                                   : field == m_widthEdit ? RunSetting::BeamWidth
                                   : field == m_thicknessEdit ? RunSetting::BeamThickness
                                                              : RunSetting::BeamModulus;
        text = "The cantilever beam's " +
               SettingFaultText(SettingFault{setting, FieldName(field), value});
    } else {
        text = FieldName(field) + " is " + value + ":\nPlease enter a number.";
    }
    ShowMessage(text, kToolBoxCaption, PromptIcon::Warning);
    // Focus and selection together let the next keystroke replace the refused text.
    field->setFocus();
    field->selectAll();
}

// Gives the name a message uses for a field. Width and thickness are taken from their labels,
// since the width's caption turns into Diameter for a circular beam. Camera fields name their
// camera, because both have a gain and a shutter. An edit not in the list gets a neutral name.
std::string CEquipmentSettingsDlg::FieldName(const QLineEdit* field) const
{
    const std::pair<const QLineEdit*, QString> names[] = {
        {m_lengthEdit, QStringLiteral("Length (mm)")},
        {m_widthEdit, m_widthLabel->text()},
        {m_thicknessEdit, m_thicknessLabel->text()},
        {m_modulusEdit, QStringLiteral("Modulus (MPa)")},
        {m_shutterEdit, QStringLiteral("The main camera's Shutter (mS)")},
        {m_auxShutterEdit, QStringLiteral("The auxiliary camera's Shutter (mS)")},
        {m_setPointEdit, QString::fromUtf8("Setpoint (\u00B0C)")},
        {m_toleranceEdit, QString::fromUtf8("Tolerance (\u00B0C)")},
        {m_gainEdit, QStringLiteral("The main camera's Gain")},
        {m_auxGainEdit, QStringLiteral("The auxiliary camera's Gain")},
        {m_gridSpacingEdit, QStringLiteral("The grid's spacing (um)")},
    };
    for (const auto& [edit, name] : names) {
        if (edit == field) {
            return name.toStdString();
        }
    }
    return "This field";
}

// Adapts the form to the beam's shape. A circular beam keeps its diameter in the width field and
// has no use for the thickness, which is greyed out but keeps its value and is still read on OK.
void CEquipmentSettingsDlg::OnBeamSection()
{
    const bool rectangular = !m_circularRadio->isChecked();
    m_circular = rectangular ? 0 : 1;
    m_thicknessEdit->setEnabled(rectangular);
    m_thicknessLabel->setEnabled(rectangular);
    m_widthLabel->setText(rectangular ? "Width (mm)" : "Diameter (mm)");
}

void CEquipmentSettingsDlg::OnAutoShutter()
{
    // With the automatic on, OnOK does not send the typed shutter, so the field is closed.
    m_shutterEdit->setEnabled(!m_autoShutterCheck->isChecked());
}

void CEquipmentSettingsDlg::OnAutoGain()
{
    m_gainEdit->setEnabled(!m_autoGainCheck->isChecked());
}

void CEquipmentSettingsDlg::OnWarnings()
{
    m_toleranceEdit->setEnabled(m_warningsCheck->isChecked());
    // A click here counts as a temperature edit, so that OnOK stores the group even when the set
    // point was left alone.
    m_temperatureTouched = true;
}

void CEquipmentSettingsDlg::OnOK()
{
    // Read first, then compare: a camera edit marks the protocol changed.
    if (!UpdateData(true)) {
        return;
    }
    if (!CheckBeam()) {
        return;
    }
    // The comparison has to come before the setters below, while the cameras' gain and shutter
    // fields still hold the earlier values. The flag is only raised here, not cleared, so changes
    // noted elsewhere stay noted.
    if (m_unsaved != nullptr) {
        bool differs = false;
        if (m_main != nullptr) {
            differs = !AlmostEqual(static_cast<float>(m_main->gain), static_cast<float>(m_gain)) ||
                      !AlmostEqual(static_cast<float>(m_main->shutter), m_shutter);
        }
        if (m_aux != nullptr) {
            differs =
                differs ||
                !AlmostEqual(static_cast<float>(m_aux->gain), static_cast<float>(m_auxGain)) ||
                !AlmostEqual(static_cast<float>(m_aux->shutter), m_auxShutter);
        }
        if (differs) {
            *m_unsaved = true;
        }
    }
    if (m_main != nullptr) {
        // Refused before a camera or the control record has been changed, so the operator can
        // correct the entry or cancel.
        if (m_shutter > kMaxShutterMs) {
            ShowMessage("Error:  Maximum Shutter = 50 mS\n", kToolBoxCaption, PromptIcon::None);
            return;
        }
        // Read as unsigned: a negative entry is above the range.
        auto gain = static_cast<unsigned>(m_gain);
        const unsigned lowest = m_main->GetTypeCode() == kGainLimitedCamera ? 1U : 0U;
        // Brings the gain into the camera's range: 250 becomes 100, and so does -5, which reads as
        // 4294967291. An entry of 0 becomes 1 on a camera of type 9 and stays 0 on others.
        if (gain > 100U) {
            gain = 100U;
        }
        if (gain < lowest) {
            gain = lowest;
        }
        m_gain = static_cast<int>(gain);
        // In automatic mode the typed gain is not sent, only the mode. The shutter below is
        // handled the same way.
        if (m_autoGain) {
            m_main->SetAutoGain(true);
        } else {
            m_main->SetGain(gain);
        }
        if (m_autoShutter) {
            m_main->SetAutoShutter(true);
        } else {
            m_main->SetShutter(m_shutter);
        }
    }
    if (m_aux != nullptr) {
        m_aux->SetGain(static_cast<unsigned>(m_auxGain));
        m_aux->SetShutter(m_auxShutter);
    }
    m_controls.beamLengthMm = m_length;
    m_controls.beamWidthMm = m_width;
    m_controls.beamThicknessMm = m_thickness;
    m_controls.beamModulusMpa = m_modulus;
    m_controls.beamShape = m_circular != 0 ? BeamShape::Circular : BeamShape::Rectangular;
    // Storing also sends the set point to the controller, so an OK meant for the beam or the
    // cameras alone must not do it.
    if (m_temperatureTouched) {
        StoreTemperature();
    }
    m_controls.autoOpticsCentering = m_zoomCorrections;
    m_controls.gridOverlay = m_showGrid;
    m_controls.gridOverlaySetting = m_gridSpacing;
    // Comes after the control values are stored, because it takes the zoom factor from the same
    // record, and before accept closes the dialog.
    StoreGrid();
    accept();
}

// Checks the typed beam as a whole before OK applies it. False means that the operator has been
// told and the faulty field has the focus.
bool CEquipmentSettingsDlg::CheckBeam()
{
    // Works on a copy, so the typed values can be judged in a complete record while the real one
    // stays unchanged if they are refused.
    ControlParameters beam = m_controls;
    beam.beamShape = m_circular != 0 ? BeamShape::Circular : BeamShape::Rectangular;
    beam.beamLengthMm = m_length;
    beam.beamWidthMm = m_width;
    beam.beamThicknessMm = m_thickness;
    beam.beamModulusMpa = m_modulus;
    const std::optional<SettingFault> fault = FindBeamFault(beam);
    if (!fault) {
        return true;
    }
    ShowMessage("The cantilever beam's " + SettingFaultText(*fault) +
                    "\n\nEvery force of a test is computed from the beam:\n"
                    "with this value it would be meaningless.",
                kToolBoxCaption, PromptIcon::Warning);
    // The modulus is the fallback: its own fault, and one that names no other beam field, reach
    // the default branch and leave the choice as it is.
    QLineEdit* field = m_modulusEdit;
    switch (fault->setting) {
        case RunSetting::BeamLength:
            field = m_lengthEdit;
            break;
        case RunSetting::BeamWidth:
            field = m_widthEdit;
            break;
        case RunSetting::BeamThickness:
            field = m_thicknessEdit;
            break;
        default:
            break;
    }
    field->setFocus();
    field->selectAll();
    return false;
}

// Stores the temperature values in three places, in this order: the control record, the controller
// in use, and the input form of the document that shows this collection. The record is updated
// even when no controller or form is there.
void CEquipmentSettingsDlg::StoreTemperature()
{
    m_controls.temperatureToleranceC = m_tolerance;
    m_controls.temperatureWarnings = m_warnings;
    m_controls.temperatureSetPoint = m_setPoint;
    CollectTessivaneCrimble* engine = CompressionEngineOf(m_collection);
    if (engine != nullptr && engine->controllerDevice != nullptr) {
        // Only a device of the class the family uses takes the set point.
        if (engine->hardwareFamily == HardwareFamily::ProductController) {
            // A failed cast gives null and the set point is not sent; the value in the control
            // record stays.
            if (auto* c =
                    dynamic_cast<tvController*>(engine->GetDevice(engine->FindController(false)))) {
                c->SetTemperatureSetPoint(m_setPoint);
            }
        } else if (engine->hardwareFamily == HardwareFamily::BoardController) {
            if (auto* c = DeviceOf<CTolvexController>(*engine, DeviceTypes::TolvexController)) {
                c->SetTemperature(m_setPoint);
            }
        } else if (auto* c =
                       DeviceOf<ThorTempControlTC200>(*engine, DeviceTypes::ThorTempControlTC200)) {
            c->SetTemperature(m_setPoint);
        }
    }
    if (CCrimblerQuibDoc* document = DocumentOf(m_collection)) {
        if (auto* form = dynamic_cast<CInputView*>(document->FindInputView())) {
            // Reads the form before changing it, so that the refill two lines down does not
            // discard other entries. Reading after the assignment would put the old set point
            // back.
            form->UpdateData(true);
            // Rounds to one decimal. A set point of 37.04 gives 370.4 + 0.5 = 370.9, cut to 370
            // and shown as 37. A 37.1 held in single precision is slightly too small and comes out
            // as 37.1 again.
            form->m_tempSetPoint = std::floor(m_controls.temperatureSetPoint * 10.0 + 0.5) / 10.0;
            form->UpdateData(false);
        }
    }
}

// Passes the grid settings on to the displays of the collection. Without a collection there are
// none, and the control record already has the values.
void CEquipmentSettingsDlg::StoreGrid()
{
    if (m_collection == nullptr) {
        return;
    }
    Camera* first =
        m_collection->cameras.empty() ? nullptr : m_collection->cameras.begin()->second.get();
    const bool haveCamera = first != nullptr;
    // Converts micrometres to screen pixels with the scale of the first camera in the map, which
    // is used for all displays. At a spacing of 100 um, a zoom factor of 2 and 1.5 pixels per um
    // per zoom, the lines are 300 pixels apart.
    const double pixels =
        haveCamera ? m_gridSpacing * m_controls.GetZoomFactor() * first->pixPerUmPerZoom : 0.0;
    for (auto& [id, display] : m_collection->displays) {
        if (display == nullptr) {
            continue;
        }
        display->EditOverlays([&](OverlaySettings& o) {
            o.gridShown = m_showGrid;
            o.gridSpacingUm = static_cast<float>(m_gridSpacing);
            // Without a camera there is no scale, so the pixel spacing keeps its value instead of
            // being set to 0.
            if (haveCamera) {
                o.gridSpacingPx = static_cast<float>(pixels);
            }
        });
    }
}

// The collection is not among the parameters and is taken from the active live test. True means
// that OK was accepted and the values are stored.
bool RunEquipmentSettings(QWidget* parent, bool& unsaved, ControlParameters& controls,
                          Camera* mainCamera, Camera* auxCamera)
{
    CEquipmentSettingsDlg dialog(&unsaved, controls, mainCamera, auxCamera, ActiveLiveCollection(),
                                 parent);
    return dialog.DoModal() == IDOK;
}

void RegisterEquipmentSettingsDialog()
{
    // Hands over the function itself, so its parameters and result must keep matching what the
    // registration expects.
    RegisterEquipmentDialog(&RunEquipmentSettings);
}

}  // namespace qm
