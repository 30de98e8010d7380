/*
 * Lets the operator change motion limits, tracking region sizes and temperature settings, working
 * on copies so that Cancel leaves the ControlParameters as they were. The constructor takes the
 * copies and builds the controls for every kind of hardware; DoModal then runs OnInitDialog, which
 * reads the heater or board values, hides what does not apply and fills the fields. UpdateData
 * carries values between fields and members in both directions, and OnSetDefaults, OnProgramSrom
 * and OnOK each call it first. OnOK stores the members and sends edited temperature values to the
 * hardware, whereas OnProgramSrom acts on the hardware at once.
 */
#include "app/dialogs/AdvancedDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "app/shell/CrimblerQuibApp.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ShellDocument.h"
#include "app/dialogs/ToolDialogs.h"
#include "model/ControlParameters.h"
#include "platform/ShortestNumber.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"

namespace qm {

namespace {

// Template half width and height, then the search region's (ControlParameters).
constexpr std::size_t kTemplateXIndex = 0;
constexpr std::size_t kTemplateYIndex = 1;
constexpr std::size_t kSearchXIndex = 2;
constexpr std::size_t kSearchYIndex = 3;

// Labels that are later hidden or reworded get an id or are kept in a member; the rest keep id 0,
// since nothing looks them up again.
QLabel* Text(QWidget* parent, const char* text, int x, int y, int w, int id = 0)
{
    auto* label = PlaceControl<QLabel>(parent, id, x, y, w, 20);
    label->setText(QString::fromUtf8(text));
    return label;
}

QString ShortestFloatText(float value)
{
    return QString::fromStdString(FormatShortest(value));
}

QString ShortestDoubleText(double value)
{
    return QString::fromStdString(FormatShortest(value));
}

// Closes the vertical gaps that hidden controls leave between the shown ones (the dialog's own
// controls, not those inside a group), keeping kRowGap between the rows, and shortens the
// dialog by as much.
void CloseHiddenGaps(QDialog& dialog)
{
    constexpr int kRowGap = 8;
    struct Band {
        int top;
        int bottom;
    };
    const QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    std::vector<Band> bands;
    std::vector<int> hiddenCentres;
    for (const QWidget* w : children) {
        if (w->isWindow()) {
            continue;
        }
        const QRect g = w->geometry();
        // isHidden is true for a control hidden explicitly. Testing isVisible instead would count
        // every control as hidden, because this runs before the dialog is shown.
        if (w->isHidden()) {
            hiddenCentres.push_back(g.center().y());
        } else {
            // QRect::bottom is the last row inside the rectangle, so one is added to make the
            // band's end exclusive and the gap a plain subtraction.
            bands.push_back({g.top(), g.bottom() + 1});
        }
    }
    // The merge below compares each band with the last row alone, which works only when the bands
    // come in order of their tops.
    std::sort(bands.begin(), bands.end(),
              [](const Band& a, const Band& b) { return a.top < b.top; });
    std::vector<Band> rows;  // the shown controls' rows, overlapping ones merged
    for (const Band& b : bands) {
        if (!rows.empty() && b.top <= rows.back().bottom) {
            rows.back().bottom = std::max(rows.back().bottom, b.bottom);
        } else {
            rows.push_back(b);
        }
    }
    // The upward shift of each row: the emptied gaps above it, less kRowGap each.
    std::vector<int> shifts(rows.size(), 0);
    int shift = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const int above = rows[i - 1].bottom;
        const int below = rows[i].top;
        const bool emptied = std::any_of(hiddenCentres.begin(), hiddenCentres.end(),
                                         [&](int c) { return c > above && c < below; });
        // Only a gap that holds the centre of a hidden control is closed, so the spacing between
        // shown controls stays as laid out. With the temperature group hidden, the row above ends
        // at 294 + 22 = 316 and the buttons start at 452: the gap of 136 shrinks to 8, the shift
        // is 128, and the dialog's height goes from 486 to 358.
        if (emptied && below - above > kRowGap) {
            shift += below - above - kRowGap;
        }
        shifts[i] = shift;
    }
    if (shift == 0) {
        return;
    }
    for (QWidget* w : children) {
        if (w->isWindow()) {
            continue;
        }
        // A control takes the shift of the last row that starts at or above it, so controls
        // sharing a row move together and keep their small offsets, such as a label one pixel
        // below its edit.
        int by = 0;
        for (std::size_t i = 0; i < rows.size() && rows[i].top <= w->y(); ++i) {
            by = shifts[i];
        }
        w->move(w->x(), w->y() - by);
    }
    dialog.setFixedSize(dialog.width(), dialog.height() - shift);
}

// Shared by every failed conversion in UpdateData, which then returns false so that its caller
// stops before storing or sending anything.
void ShowNumberRefused()
{
    ShowMessage("Please enter a number.", kToolBoxCaption, PromptIcon::Warning);
}

}  // namespace

// The ControlParameters are held by reference and written again in OnOK, so they must outlive the
// dialog. The temperature members are not read here but in OnInitDialog, as they come from the
// hardware.
CAdvancedDlg::CAdvancedDlg(ControlParameters& controls, IShellDocument* document,
                           bool factoryAccess, QWidget* parent)
    : QDialog(parent), m_controls(controls), m_document(document), m_factoryAccess(factoryAccess)
{
    m_limitMoves = controls.holdPhaseControl;
    m_maxMove = controls.holdPhaseMaxSteps;
    m_slowRatio = controls.holdPhaseSlowRatio;
    m_disableHeaterErrors = controls.disableHeaterErrors;
    m_searchX = static_cast<unsigned>(controls.trackingControl[kSearchXIndex]);
    m_searchY = static_cast<unsigned>(controls.trackingControl[kSearchYIndex]);
    m_templateX = static_cast<unsigned>(controls.trackingControl[kTemplateXIndex]);
    m_templateY = static_cast<unsigned>(controls.trackingControl[kTemplateYIndex]);
    BuildControls();
}

// Builds the controls for all hardware families at fixed positions and leaves it to OnInitDialog
// to hide some. Positions inside a group count from that group's corner, not from the dialog's.
void CAdvancedDlg::BuildControls()
{
    setWindowTitle(QString::fromUtf8(kCaption));
    SetControlId(this, kTemplateId);
    setFixedSize(600, 486);

    m_limitMovesCheck = PlaceControl<QCheckBox>(this, kLimitMoves, 16, 14, 220, 22);
    m_limitMovesCheck->setText(QStringLiteral("Limit Moves To a Maximum of"));
    m_maxMoveEdit = PlaceControl<QLineEdit>(this, kMaxMove, 240, 14, 60, 22);
    m_maxMoveUnit = Text(this, "Steps Per 200 mS Interval", 308, 15, 220, kMaxMoveUnit);
    Text(this, "Limiting moves may cause target values to be reached more slowly", 34, 40, 540);
    Text(this, "But can be set to ensure that each move completes within each 200 mS Interval", 34,
         58, 540, kMoveText2);
    Text(this, "Allowing for full 5Hz data output with no skipped points", 34, 76, 540, kMoveText3);

    Text(this, "Slow Ratio", 16, 104, 80, kSlowRatioLabel);
    m_slowRatioEdit = PlaceControl<QLineEdit>(this, kSlowRatio, 100, 103, 60, 22);
    Text(this, "Corrections for overshoot or undershoot are multiplied by the Slow Ratio", 34, 130,
         540, kSlowText1);
    Text(this, "If this ratio is small target values may be achieved slowly", 34, 148, 540,
         kSlowText2);
    Text(this, "If this ratio is large oscillations about the target value may occur", 34, 166, 540,
         kSlowText3);

    Text(this, "Search Region Minimum (+\\- pixels)", 16, 196, 240);
    Text(this, "X", 262, 196, 12);
    m_searchXEdit = PlaceControl<QLineEdit>(this, kSearchX, 276, 195, 50, 22);
    Text(this, "Y", 338, 196, 12);
    m_searchYEdit = PlaceControl<QLineEdit>(this, kSearchY, 352, 195, 50, 22);
    Text(this, "Template Region Size (+\\- pixels)", 16, 224, 240);
    Text(this, "X", 262, 224, 12);
    m_templateXEdit = PlaceControl<QLineEdit>(this, kTemplateX, 276, 223, 50, 22);
    Text(this, "Y", 338, 224, 12);
    m_templateYEdit = PlaceControl<QLineEdit>(this, kTemplateY, 352, 223, 50, 22);
    Text(this,
         "Increasing these settings will increase real time computations during data "
         "collection",
         34, 250, 540);
    Text(this, "And may result in 5Hz cycle time not being achieved.", 34, 268, 540);

    m_heaterErrorsCheck = PlaceControl<QCheckBox>(this, kDisableHeaterErrors, 16, 294, 260, 22);
    m_heaterErrorsCheck->setText(QStringLiteral("Disable Heater Error Messages"));

    // Everything about temperature sits inside this group, so hiding it takes the nested groups
    // along, and CloseHiddenGaps sees a single hidden control.
    m_temperatureGroup = PlaceControl<QGroupBox>(this, kTemperatureGroup, 10, 322, 580, 118);
    m_temperatureGroup->setTitle(QStringLiteral("Temperature Controller"));
    auto* pidGroup = PlaceControl<QGroupBox>(m_temperatureGroup, kPidGroup, 10, 18, 150, 92);
    pidGroup->setTitle(QStringLiteral("PID Settings"));
    Text(pidGroup, "Kp  ", 10, 18, 30);
    m_kpEdit = PlaceControl<QLineEdit>(pidGroup, kKp, 44, 17, 94, 22);
    Text(pidGroup, "Ki", 10, 42, 30);
    m_kiEdit = PlaceControl<QLineEdit>(pidGroup, kKi, 44, 41, 94, 22);
    Text(pidGroup, "Kd   ", 10, 66, 30);
    m_kdEdit = PlaceControl<QLineEdit>(pidGroup, kKd, 44, 65, 94, 22);

    m_factorsGroup = PlaceControl<QGroupBox>(m_temperatureGroup, kFactorsGroup, 170, 18, 400, 92);
    Text(m_factorsGroup, "C0", 10, 18, 22);
    m_c0Edit = PlaceControl<QLineEdit>(m_factorsGroup, kC0, 36, 17, 140, 22);
    Text(m_factorsGroup, "C1", 10, 42, 22);
    m_c1Edit = PlaceControl<QLineEdit>(m_factorsGroup, kC1, 36, 41, 140, 22);
    m_c2Label = Text(m_factorsGroup, "C2", 196, 18, 22);
    m_c2Edit = PlaceControl<QLineEdit>(m_factorsGroup, kC2, 222, 17, 160, 22);
    m_c3Label = Text(m_factorsGroup, "C3", 196, 42, 22);
    m_c3Edit = PlaceControl<QLineEdit>(m_factorsGroup, kC3, 222, 41, 160, 22);
    m_programSrom = PlaceControl<QPushButton>(m_factorsGroup, kProgramSrom, 36, 66, 110, 22);
    m_programSrom->setText(QStringLiteral("Program SROM"));
    m_setDefaults = PlaceControl<QPushButton>(m_factorsGroup, kSetDefaults, 156, 66, 110, 22);
    m_setDefaults->setText(QStringLiteral("Set Defaults"));

    auto* ok = PlaceControl<QPushButton>(this, kIdOk, 420, 452, 80, 26);
    ok->setText(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = PlaceControl<QPushButton>(this, kIdCancel, 510, 452, 80, 26);
    cancel->setText(QStringLiteral("Cancel"));

    // Only the operator's edits count, not the dialog's own filling.
    for (QLineEdit* edit : {m_kpEdit, m_kiEdit, m_kdEdit, m_c0Edit, m_c1Edit}) {
        // textEdited, unlike textChanged, is not emitted by setText, which is why
        // UpdateData(false) can fill these fields without raising the flag.
        connect(edit, &QLineEdit::textEdited, this, [this] { m_temperatureEdited = true; });
    }
    connect(m_setDefaults, &QPushButton::clicked, this, [this] { OnSetDefaults(); });
    connect(m_programSrom, &QPushButton::clicked, this, [this] { OnProgramSrom(); });
    // OK goes through OnOK rather than straight to accept, so that a field that does not read
    // keeps the dialog open.
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The tools are gathered anew on each call, so opening the dialog, programming the SROM and
// pressing OK each work with the collection of that moment. Without a document a null collection
// is passed on, and callers test each tool they need for null.
LiveTools CAdvancedDlg::Tools() const
{
    return MakeLiveTools(m_document != nullptr ? m_document->GetCollection() : nullptr);
}

// OnInitDialog has to come before exec: it settles which controls are shown, the dialog's height
// and the field contents before the window appears.
int CAdvancedDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CAdvancedDlg::HideTemperaturePart()
{
    m_temperatureGroup->hide();
}

void CAdvancedDlg::OnInitDialog()
{
    LiveTools tools = Tools();
    const int family = tools.engine != nullptr ? tools.engine->HardwareFamily() : -1;
    if (family == HardwareFamily::ProductController && tools.heater != nullptr) {
        double c3 = 0, c2 = 0, c1 = 0, c0 = 0, kp = 0, ki = 0, kd = 0;
        int fromRom = 0;
        // The factors come highest power first, C3 down to C0, then Kp, Ki and Kd. They are
        // narrowed to float because the members and their fields work in single precision.
        tools.heater->GetHeaterSettings(&c3, &c2, &c1, &c0, &kp, &ki, &kd, &fromRom);
        m_c3 = static_cast<float>(c3);
        m_c2 = static_cast<float>(c2);
        m_c1 = static_cast<float>(c1);
        m_c0 = static_cast<float>(c0);
        m_kp = static_cast<float>(kp);
        m_ki = static_cast<float>(ki);
        m_kd = static_cast<float>(kd);
        m_sensorRom = fromRom;
        m_maxMoveUnit->setText(QStringLiteral("um/S"));
        m_factorsGroup->setTitle(
            m_sensorRom != 0
                ? QString::fromUtf8("Conversion Factors (SROM) [C0 +C1x + C2x\u00b2 + C3x\u00b3]")
                : QString::fromUtf8("Conversion Factors [C0 +C1x + C2x\u00b2 + C3x\u00b3]"));
        for (int id : {int(kSlowRatio), int(kSlowRatioLabel), int(kSlowText1), int(kSlowText2),
                       int(kSlowText3), int(kMoveText2), int(kMoveText3)}) {
            // Hidden fields still take part in UpdateData, so the slow ratio goes out to its field
            // and back to the ControlParameters even though the operator cannot see it here.
            FindControl(this, id)->hide();
        }
        // With a sensor ROM the buttons show but need factory access. Without one the buttons go
        // away and C2 and C3 can be read but not typed into.
        if (m_sensorRom != 0) {
            m_programSrom->setEnabled(m_factoryAccess);
            m_setDefaults->setEnabled(m_factoryAccess);
        } else {
            m_c2Edit->setEnabled(false);
            m_c3Edit->setEnabled(false);
            m_programSrom->hide();
            m_setDefaults->hide();
        }
    } else if (family == HardwareFamily::BoardController && tools.board != nullptr) {
        // Entries 1 to 5 of the board's record are Kp, Ki, Kd, C1 and C0, with C1 ahead of C0.
        // OnOK writes them back in the same order.
        const TolvexPid& pid = tools.board->TemperaturePid();
        m_factorsGroup->setTitle(QStringLiteral("Conversion Factors [C0 + C1x]"));
        m_kp = static_cast<float>(pid[1]);
        m_ki = static_cast<float>(pid[2]);
        m_kd = static_cast<float>(pid[3]);
        m_c1 = static_cast<float>(pid[4]);
        m_c0 = static_cast<float>(pid[5]);
        // The list type is spelled out because edits, labels and buttons are different pointer
        // types, from which the compiler could not deduce a common one.
        for (QWidget* w : std::initializer_list<QWidget*>{m_c2Edit, m_c3Edit, m_c2Label, m_c3Label,
                                                          m_programSrom, m_setDefaults}) {
            w->hide();
        }
    } else {
        // Another family, or its controller is not there.
        HideTemperaturePart();
    }
    // This comes after the branches and only disables, so it overrides whatever they left enabled.
    // With the fields disabled nobody can type in them, and m_temperatureEdited stays false.
    if (!m_factoryAccess) {
        for (QLineEdit* edit :
             {m_kpEdit, m_kiEdit, m_kdEdit, m_c0Edit, m_c1Edit, m_c2Edit, m_c3Edit}) {
            edit->setEnabled(false);
        }
    }
    // The gaps can be closed only once all hiding is done, since the hidden controls mark which
    // gaps to close.
    CloseHiddenGaps(*this);
    UpdateData(false);
}

// With save false, copies the members into the controls; with save true, parses every field and
// stores the results only if all of them read. Hidden and disabled fields are parsed too, and they
// pass because an earlier UpdateData(false) gave them text.
bool CAdvancedDlg::UpdateData(bool save)
{
    struct FloatField {
        QLineEdit* edit;
        float* value;
    };
    const FloatField floats[] = {{m_kpEdit, &m_kp}, {m_kiEdit, &m_ki}, {m_kdEdit, &m_kd},
                                 {m_c0Edit, &m_c0}, {m_c1Edit, &m_c1}, {m_c2Edit, &m_c2},
                                 {m_c3Edit, &m_c3}};
    struct CountField {
        QLineEdit* edit;
        unsigned* value;
    };
    const CountField counts[] = {{m_searchXEdit, &m_searchX},
                                 {m_searchYEdit, &m_searchY},
                                 {m_templateXEdit, &m_templateX},
                                 {m_templateYEdit, &m_templateY}};
    if (!save) {
        m_limitMovesCheck->setChecked(m_limitMoves);
        m_maxMoveEdit->setText(ShortestDoubleText(m_maxMove));
        m_slowRatioEdit->setText(ShortestDoubleText(m_slowRatio));
        m_heaterErrorsCheck->setChecked(m_disableHeaterErrors);
        for (const CountField& f : counts) {
            f.edit->setText(QString::number(*f.value));
        }
        for (const FloatField& f : floats) {
            f.edit->setText(ShortestFloatText(*f.value));
        }
        return true;
    }
    // Read everything first: a field that does not read changes no member.
    bool ok = true;
    // QString converts by the C locale whatever the system's language, so "1.5" reads and "1,5" is
    // refused, as is an empty field.
    const double maxMove = m_maxMoveEdit->text().trimmed().toDouble(&ok);
    bool okSlow = true;
    const double slowRatio = m_slowRatioEdit->text().trimmed().toDouble(&okSlow);
    if (!ok || !okSlow) {
        ShowNumberRefused();
        return false;
    }
    unsigned countValues[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        // toUInt refuses signs and fractions: "-3" and "2.5" both bring up the message.
        countValues[i] = counts[i].edit->text().trimmed().toUInt(&ok);
        if (!ok) {
            ShowNumberRefused();
            return false;
        }
    }
    float floatValues[7] = {};
    for (std::size_t i = 0; i < 7; ++i) {
        // A number too large for a float, such as 1e40, is refused as well, although it would fit
        // a double.
        floatValues[i] = floats[i].edit->text().trimmed().toFloat(&ok);
        if (!ok) {
            ShowNumberRefused();
            return false;
        }
    }
    m_limitMoves = m_limitMovesCheck->isChecked();
    m_disableHeaterErrors = m_heaterErrorsCheck->isChecked();
    m_maxMove = maxMove;
    m_slowRatio = slowRatio;
    for (std::size_t i = 0; i < 4; ++i) {
        *counts[i].value = countValues[i];
    }
    for (std::size_t i = 0; i < 7; ++i) {
        *floats[i].value = floatValues[i];
    }
    return true;
}

// Reads the fields first so that numbers typed elsewhere, a new Kp for instance, survive when
// UpdateData(false) rewrites them all. Nothing is sent to the hardware here.
void CAdvancedDlg::OnSetDefaults()
{
    if (!UpdateData(true)) {
        return;
    }
    // Put into the polynomial of the group's title, these give for x = 1000 about 122.161 -
    // 70.4227 + 20.5415 - 2.9729 = 69.307.
    m_c0 = 122.161F;
    m_c1 = -0.0704227F;
    m_c2 = 0.0000205415F;
    m_c3 = -0.00000000297285F;
    UpdateData(false);
}

// Sends the factors as they stand in the fields, right away and without waiting for OK, so a later
// Cancel does not take the programming back.
void CAdvancedDlg::OnProgramSrom()
{
    if (!UpdateData(true)) {
        return;
    }
    LiveTools tools = Tools();
    if (tools.engine == nullptr ||
        tools.engine->HardwareFamily() != HardwareFamily::ProductController ||
        tools.heater == nullptr) {
        return;
    }
    int32_t guard = 0;
    // The guard number must be available before anything is sent; without it the method stops with
    // a message and the SROM is left alone.
    if (!tools.heater->SensorRomGuard(guard)) {
        ShowMessage(
            "The thermistor SROM was not programmed: no write-guard number is set "
            "([Tessivane] SensorRomGuard).",
            kToolBoxCaption, PromptIcon::Error);
        return;
    }
    // The factors go in pairs, C1 before C0 and then C2 before C3, unlike the order in
    // SetHeaterSettings. A negative result means failure.
    if (tools.heater->ProgramSensorRom(6, m_c1, m_c0, guard, 5, m_c2, m_c3, 0, 0.0F) < 0) {
        ShowMessage("The thermistor SROM was not programmed: the controller did not answer.",
                    kToolBoxCaption, PromptIcon::Error);
        return;
    }
    ShowMessage(kSromProgrammed, kToolBoxCaption, PromptIcon::Information);
}

// Returns false, with the dialog still open and nothing stored, when a field does not read.
// Otherwise the ControlParameters are updated whatever the hardware, and the temperature part
// follows only for a matching controller.
bool CAdvancedDlg::OnOK()
{
    if (!UpdateData(true)) {
        return false;
    }
    m_controls.holdPhaseControl = m_limitMoves;
    m_controls.holdPhaseMaxSteps = m_maxMove;
    m_controls.holdPhaseSlowRatio = m_slowRatio;
    m_controls.disableHeaterErrors = m_disableHeaterErrors;
    m_controls.trackingControl[kSearchXIndex] = static_cast<int>(m_searchX);
    m_controls.trackingControl[kSearchYIndex] = static_cast<int>(m_searchY);
    m_controls.trackingControl[kTemplateXIndex] = static_cast<int>(m_templateX);
    m_controls.trackingControl[kTemplateYIndex] = static_cast<int>(m_templateY);

    LiveTools tools = Tools();
    const int family = tools.engine != nullptr ? tools.engine->HardwareFamily() : -1;
    if (family == HardwareFamily::BoardController && tools.board != nullptr) {
        IBoardController& board = *tools.board;
        // Only edited values go back: the fields hold the record in single precision, which
        // would otherwise round the board's values without anyone having changed them.
        if (m_temperatureEdited) {
            // This is a reference, so the assignments change the board's own record, not a copy.
            // Factory access is not tested here, because without it the fields are disabled and
            // the edited flag cannot be set.
            TolvexPid& pid = board.TemperaturePid();
            pid[1] = m_kp;
            pid[2] = m_ki;
            pid[3] = m_kd;
            pid[4] = m_c1;
            pid[5] = m_c0;
            const float constants[] = {m_kp, m_ki, m_kd, m_c1, m_c0};
            for (int i = 0; i < 5; ++i) {
                // Constant numbers start at 1 and match the record's indexes: constants[3], which
                // is C1, goes out as number 4, like pid[4].
                board.SetTemperatureConstant(i + 1, constants[i]);
            }
            // Upload and file writing come last, after the record and the constants hold the new
            // values. The engine pointer is not null here, since the family was read from it.
            WithEnginePaused(*tools.engine, [&board] {
                board.UploadTemperaturePID();
                board.WriteTemperaturePIDFile();
            });
        }
    } else if (family == HardwareFamily::ProductController && tools.heater != nullptr &&
               m_factoryAccess && m_temperatureEdited) {
        // With a sensor ROM only the PID values are sent, and the conversion factors go to the
        // hardware through OnProgramSrom. Without one, all seven values are sent together.
        if (m_sensorRom != 0) {
            tools.heater->SetHeaterPid(m_kp, m_ki, m_kd);
        } else {
            tools.heater->SetHeaterSettings(m_c3, m_c2, m_c1, m_c0, m_kp, m_ki, m_kd);
        }
    }
    accept();
    return true;
}

// Without a collection there are no parameters to edit, so no dialog opens and the caller gets the
// same answer as for Cancel. Factory access is read once, on opening, and holds for as long as the
// dialog is up.
int RunAdvancedSettings(IShellDocument& document)
{
    Collection* collection = document.GetCollection();
    if (collection == nullptr) {
        return IDCANCEL;
    }
    CAdvancedDlg dialog(collection->controls, &document, theApp().GetFactoryAccess() != 0,
                        theApp().m_pMainWnd);
    return dialog.DoModal();
}

}  // namespace qm
