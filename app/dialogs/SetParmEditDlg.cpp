/*
 * Edits one parameter set of a compression test: the constructor copies the set into members,
 * OnInitDialog shows them, and OnClickedOK checks them and writes them back. UpdateData moves
 * values between controls and members, so each handler first reads the controls, then changes
 * members, then shows them again. The lists work by text, and tables translate between the texts
 * and the set's codes. Hardware family and control function decide which choices and fields are
 * available. The set stays untouched until all checks have passed, so a refusal or Cancel leaves
 * it as it was.
 */
#include "app/dialogs/SetParmEditDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <span>
#include <utility>

#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ShellDocument.h"
#include "devices/MakerSupport.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "model/RateTable.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"

namespace qm {

// --- The live test ---

CollectTessivaneCrimble* CompressionEngineOf(Collection* collection)
{
    // Null covers both a missing collection and one of another type, so callers need a single
    // test. The type code is checked before the cast, and the cast still gives null if the object
    // does not match its code.
    if (collection == nullptr || collection->collectionType != CollectionType::TessivaneCrimble) {
        return nullptr;
    }
    return dynamic_cast<CollectTessivaneCrimble*>(collection);
}

namespace {

// A function-local static is built at its first use, so the lookup can be installed at any point
// of program start. The setter and the reader share this one object through the returned
// reference.
std::function<Collection*()>& LiveCollectionLookup()
{
    static std::function<Collection*()> lookup;
    return lookup;
}

Collection* MainFrameActiveCollection()
{
    CMainFrame* frame = theApp().m_pMainWnd;
    if (frame == nullptr) {
        return nullptr;
    }
    IShellDocument* document = frame->ActiveDocument();
    return document != nullptr ? document->GetCollection() : nullptr;
}

}  // namespace

// An installed lookup takes full precedence: if it returns null, the main frame is not asked as
// well.
Collection* ActiveLiveCollection()
{
    const auto& lookup = LiveCollectionLookup();
    return lookup ? lookup() : MainFrameActiveCollection();
}

// An empty function removes the lookup, and the main frame's active document is used again.
void SetActiveLiveCollectionLookup(std::function<Collection*()> lookup)
{
    LiveCollectionLookup() = std::move(lookup);
}

// --- Code and text tables ---

namespace {

struct CodeText {
    int code;
    const char* text;
};

// The table knows more functions than the list offers. A set with True Strain or Custom therefore
// finds no list entry, and OK keeps its code unless the user picks another function.
constexpr std::array<CodeText, 5> kFunctions = {
    {{0, "Ramp"}, {1, "True Strain"}, {2, "Custom"}, {3, "Step"}, {4, "Sinusoid"}}};
// These texts must match the items of FillUnitsList exactly, since codes are found by comparing
// text. "mN" is known here but is not offered by that list.
constexpr std::array<CodeText, 4> kUnitTexts = {{{0, "%"}, {1, "um"}, {2, "mN"}, {3, "uN"}}};
// The rate codes the editor offers; 0 Hz shows as "None".
constexpr int32_t kOfferedDataRates[] = {3, 4, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int32_t kOfferedImageRates[] = {0, 1, 2, 3, 4, 5, 7, 9, 11};

std::string OfferedRateText(std::span<const int32_t> offered, std::span<const RateEntry> table,
                            int code, const char* other)
{
    // A code has to pass two tests, being offered and being in the rate table; failing either
    // gives the caller's replacement text.
    if (std::find(offered.begin(), offered.end(), code) == offered.end()) {
        return other;
    }
    const RateEntry* entry = FindRate(table, code);
    if (entry == nullptr) {
        return other;
    }
    return entry->hz == 0.0 ? std::string("None") : std::string(entry->text);
}

int OfferedRateCode(std::span<const int32_t> offered, std::span<const RateEntry> table,
                    std::string_view text)
{
    // Searches by the text that OfferedRateText would show, so both directions agree by
    // construction, including "None" for a rate of 0 Hz.
    for (const int32_t code : offered) {
        if (OfferedRateText(offered, table, code, "") == text) {
            return code;
        }
    }
    return -1;
}

template <std::size_t N>
std::string TextOf(const std::array<CodeText, N>& table, int code, const char* other)
{
    for (const CodeText& entry : table) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return other;
}

template <std::size_t N>
int CodeOf(const std::array<CodeText, N>& table, std::string_view text)
{
    for (const CodeText& entry : table) {
        if (text == entry.text) {
            return entry.code;
        }
    }
    return -1;
}

// A set's rate as the template holds it: the table's text ("None" for 0 Hz), or the file's own
// word for a rate outside the table.
std::string SetRateText(std::span<const RateEntry> table, int code, const std::string& word)
{
    // Unlike OfferedRateText, this also names rates that are not offered, because the operator has
    // to see what the set asks for.
    if (const RateEntry* entry = FindRate(table, code)) {
        return entry->hz == 0.0 ? std::string("None") : std::string(entry->text);
    }
    return word;
}

// The order matters: outside the ProductController family the first item is dropped by position,
// here in OfferedRates and again in OnInitDialog. The texts have to equal those of the rate tables
// for a set's rate to be found.
constexpr const char* kRateItems[] = {"15", "5", "1", "0.1", "0.01", "0.001", "None"};
constexpr const char* kStepText = "Step";
constexpr const char* kRampText = "Ramp";
constexpr const char* kSinusoidText = "Sinusoid";
// Stands in the loading field in place of a number, and OnClickedOK recognises it by exact
// comparison. This is why the loading duration is also kept as text.
constexpr const char* kFastText = "Fast";
constexpr int kModeForce = 1;

// A value of the set as the dialog holds it: the nearest float, kept inside the float range.
float ToSingle(double value)
{
    if (std::isnan(value)) {
        return static_cast<float>(value);
    }
    // Converting a double outside the float range is undefined in C++, so the value is clamped
    // first: 1e300 becomes FLT_MAX.
    return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX),
                                          static_cast<double>(FLT_MAX)));
}

// The whole text as one decimal number (blanks around it allowed).
bool ReadWholeNumber(const QString& text, double& value)
{
    const std::string s = text.trimmed().toStdString();
    const ParseResult<double> parsed = ParseLeadingDouble(s);
    // The parser stops at the first character it cannot use, so the used length must cover the
    // whole text: "12abc" uses 2 of 5 characters and is refused. The caller's value is left alone
    // on failure.
    if (!parsed.ok() || parsed.used != s.size()) {
        return false;
    }
    value = parsed.value;
    return true;
}

bool ReadWholeInt(const QString& text, int& value)
{
    const std::string s = text.trimmed().toStdString();
    const ParseResult<long> parsed = ParseLeadingInt(s);
    if (!parsed.ok() || parsed.used != s.size()) {
        return false;
    }
    value = static_cast<int>(parsed.value);
    return true;
}

// The framework's refusal of a number field: the box, then the focus back to the field.
bool RefuseField(QLineEdit* edit, const char* text)
{
    ShowMessage(text, kProgramName, PromptIcon::Warning);
    edit->setFocus();
    edit->selectAll();
    // The constant false lets UpdateData show the box and fail in a single return statement.
    return false;
}

QString ParameterText(float value)
{
    return QString::fromStdString(FormatC("%.6g", static_cast<double>(value)));
}

// findText gives -1 when no item matches, which clears the selection. Texts such as "InvalidUnits"
// rely on this to show a code the list does not offer as no choice at all.
void SelectText(QComboBox* list, const std::string& text)
{
    list->setCurrentIndex(list->findText(QString::fromStdString(text), Qt::MatchExactly));
}

// An id of 0 means that nothing looks the control up, so none is set. The parent owns the control
// and deletes it.
template <class T>
T* Place(QWidget* parent, int id, int x, int y, int w, int h)
{
    auto* control = new T(parent);
    if (id != 0) {
        SetControlId(control, id);
    }
    control->setGeometry(x, y, w, h);
    return control;
}

QLabel* Label(QWidget* parent, const char* text, int x, int y, int w, int id = 0)
{
    auto* label = Place<QLabel>(parent, id, x, y, w, 20);
    label->setText(QString::fromUtf8(text));
    return label;
}

}  // namespace

std::string CSetParmEditDlg::FunctionText(int code)
{
    return TextOf(kFunctions, code, "InvalidFunction");
}
int CSetParmEditDlg::FunctionCode(std::string_view text)
{
    return CodeOf(kFunctions, text);
}
std::string CSetParmEditDlg::UnitsText(int code)
{
    return TextOf(kUnitTexts, code, "InvalidUnits");
}
int CSetParmEditDlg::UnitsCode(std::string_view text)
{
    return CodeOf(kUnitTexts, text);
}
std::string CSetParmEditDlg::DataRateText(int code)
{
    return OfferedRateText(kOfferedDataRates, kDataRateTable, code, "InvalidDataFreq");
}
int CSetParmEditDlg::DataRateCode(std::string_view text)
{
    return OfferedRateCode(kOfferedDataRates, kDataRateTable, text);
}
std::string CSetParmEditDlg::ImageRateText(int code)
{
    return OfferedRateText(kOfferedImageRates, kImageRateTable, code, "InvalidImageFreq");
}
int CSetParmEditDlg::ImageRateCode(std::string_view text)
{
    return OfferedRateCode(kOfferedImageRates, kImageRateTable, text);
}

// Gives seven rates for the ProductController family and six, starting at "5", for the others.
// OnInitDialog applies the same rule to the actual lists, so a change has to be made in both
// places.
std::vector<std::string> CSetParmEditDlg::OfferedRates(int hardwareFamily)
{
    // Step 8 of the opening drops the first item outside family 0.
    const std::span<const char* const> items(kRateItems);
    const std::size_t first = hardwareFamily == HardwareFamily::ProductController ? 0 : 1;
    return {items.begin() + static_cast<std::ptrdiff_t>(first), items.end()};
}

// The limits only lead to a question in OnClickedOK; the user can go on with motions outside them.
CSetParmEditDlg::MotionLimits CSetParmEditDlg::LimitsOf(int hardwareFamily)
{
    return hardwareFamily == HardwareFamily::ProductController ? MotionLimits{2.0, 200.0}
                                                               : MotionLimits{10.0, 70.0};
}

// --- The dialog ---

CSetParmEditDlg::CSetParmEditDlg(SetParameters& set, bool xSensorPresent, int hardwareFamily,
                                 QWidget* parent)
    : QDialog(parent),
      m_set(set),
      m_xSensorPresent(xSensorPresent),
      m_hardwareFamily(hardwareFamily)
{
    // Where the set holds an array, the dialog reads and writes element 2 only; the other elements
    // keep their values.
    m_modeIndex = static_cast<int>(set.mode[2]);
    m_magnitude = ToSingle(set.magnitude[2]);
    m_preloadMagnitude = ToSingle(set.preloadMagnitude[2]);
    m_recovery = ToSingle(set.recoveryDuration);
    m_repetitions = set.repetitions;
    m_rest = ToSingle(set.restTime);
    m_hold = ToSingle(set.holdTime);
    m_loadingDuration = ToSingle(set.stretchDuration);
    // The field shows this text and not the number, because it may also have to say "Fast".
    m_loadingText = FormatDefault(static_cast<double>(m_loadingDuration));
    m_name = set.name;
    m_tolerance = set.tolerance;
    m_correctOvershoot = set.tolCorOver ? 1 : 0;
    m_axisIndex = set.axis;
    BuildControls();
}

void CSetParmEditDlg::BuildControls()
{
    setWindowTitle(QString::fromUtf8(kCaption));
    SetControlId(this, kTemplateId);
    setFixedSize(620, 404);

    Label(this, "Name ", 12, 12, 40);
    m_nameEdit = Place<QLineEdit>(this, kName, 56, 11, 160, 22);
    Label(this, "(Example: \"Crimble1\", \"TestData1\") ", 224, 12, 320);

    auto* axisGroup = Place<QGroupBox>(this, 0, 10, 40, 260, 250);
    axisGroup->setTitle(QStringLiteral("Axis"));
    auto* cycleGroup = Place<QGroupBox>(this, 0, 280, 40, 330, 250);
    cycleGroup->setTitle(QStringLiteral("Cycle"));
    auto* dataGroup = Place<QGroupBox>(this, 0, 10, 298, 260, 56);
    dataGroup->setTitle(QStringLiteral("Data Output"));
    auto* imageGroup = Place<QGroupBox>(this, 0, 280, 298, 330, 56);
    imageGroup->setTitle(QStringLiteral("Image Output"));

    Label(this, "Control Axis", 22, 64, 120);
    m_axisList = Place<QComboBox>(this, kAxis, 145, 62, 115, 22);
    Label(this, "Control Mode", 22, 94, 120);
    m_modeList = Place<QComboBox>(this, kMode, 145, 92, 115, 22);
    m_modeList->addItems({QStringLiteral("Displacement"), QStringLiteral("Force")});
    Label(this, "Control Function", 22, 124, 120);
    m_functionList = Place<QComboBox>(this, kFunction, 145, 122, 115, 22);
    m_magnitudeLabelCtrl = Label(this, "Magnitude", 22, 154, 122, kMagnitudeLabel);
    m_magnitudeEdit = Place<QLineEdit>(this, kMagnitude, 145, 152, 60, 22);
    m_unitsList = Place<QComboBox>(this, kUnits, 209, 152, 51, 22);
    m_toleranceLabelCtrl = Label(this, "Tolerance (um)", 22, 184, 120, kToleranceLabel);
    m_toleranceEdit = Place<QLineEdit>(this, kTolerance, 145, 182, 60, 22);
    m_correctOvershootCheck = Place<QCheckBox>(this, kCorrectOvershoot, 22, 214, 200, 20);
    m_correctOvershootCheck->setText(QStringLiteral("Correct Overshoot"));

    // The preload group exists but nothing in the program shows or enables it.
    m_preloadGroup = Place<QGroupBox>(this, 0, 10, 298, 260, 100);
    m_preloadGroup->setTitle(QStringLiteral("Preload"));
    const char* preloadTexts[] = {"Not Applied", "Applied on 1st Repetition Only",
                                  "ReApply On Every Repetition"};
    const int preloadIds[] = {kPreloadNone, kPreloadFirst, kPreloadEvery};
    // The radio buttons are children of the group box, so Qt makes them exclude one another and
    // they vanish when the group is hidden.
    for (int i = 0; i < 3; ++i) {
        m_preloadRadios[i] = Place<QRadioButton>(m_preloadGroup, preloadIds[i], 10, 18 + 20 * i,
                                                 240, 20);
        m_preloadRadios[i]->setText(QString::fromUtf8(preloadTexts[i]));
    }
    m_preloadMagnitudeEdit = Place<QLineEdit>(this, kPreloadMagnitude, 150, 376, 60, 22);
    m_preloadGroup->setEnabled(false);
    m_preloadGroup->hide();
    // The edit is a child of the dialog and not of the group, so it has to be disabled and hidden
    // separately.
    m_preloadMagnitudeEdit->setEnabled(false);
    m_preloadMagnitudeEdit->hide();

    Label(this, "Loading Duration (S) ", 292, 64, 125);
    m_loadingEdit = Place<QLineEdit>(this, kLoading, 420, 62, 60, 22);
    m_doNotLoadCheck = Place<QCheckBox>(this, kDoNotLoad, 490, 63, 115, 20);
    m_doNotLoadCheck->setText(QStringLiteral("Do Not Load"));
    m_doNotLoadCheck->setEnabled(false);
    Label(this, "Hold Duration (S)", 292, 99, 125);
    m_holdEdit = Place<QLineEdit>(this, kHold, 420, 97, 60, 22);
    Label(this, "Recovery Duration (S) ", 292, 134, 125);
    m_recoveryEdit = Place<QLineEdit>(this, kRecovery, 420, 132, 60, 22);
    m_doNotRecoverCheck = Place<QCheckBox>(this, kDoNotRecover, 490, 133, 115, 20);
    m_doNotRecoverCheck->setText(QStringLiteral("Do Not Recover"));
    Label(this, "Rest Duration (S) ", 292, 169, 125);
    m_restEdit = Place<QLineEdit>(this, kRest, 420, 167, 60, 22);
    Label(this, "Repetitions", 292, 204, 125);
    m_repetitionsEdit = Place<QLineEdit>(this, kRepetitions, 420, 202, 60, 22);

    Label(this, "Frequency (Hz)", 22, 322, 120);
    m_dataRateList = Place<QComboBox>(this, kDataRate, 145, 320, 80, 22);
    Label(this, "Frequency (Hz)", 292, 322, 125);
    m_imageRateList = Place<QComboBox>(this, kImageRate, 420, 320, 80, 22);
    // Both lists start with all seven items whatever the family; OnInitDialog trims them after it
    // has looked up the set's rates.
    for (const char* item : kRateItems) {
        m_dataRateList->addItem(QString::fromUtf8(item));
        m_imageRateList->addItem(QString::fromUtf8(item));
    }

    auto* ok = Place<QPushButton>(this, kIdOk, 440, 366, 80, 26);
    ok->setText(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = Place<QPushButton>(this, kIdCancel, 528, 366, 80, 26);
    cancel->setText(QStringLiteral("Cancel"));
    // The group frames lie under every control, so the lists inside them take their clicks.
    for (QGroupBox* group : {axisGroup, cycleGroup, dataGroup, imageGroup, m_preloadGroup}) {
        group->lower();
    }

    connect(ok, &QPushButton::clicked, this, [this] { OnClickedOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // activated and clicked fire for user actions only. The code can therefore fill lists, select
    // items and set check boxes without setting off these handlers.
    connect(m_modeList, &QComboBox::activated, this, [this] { OnSelChangeMode(); });
    connect(m_functionList, &QComboBox::activated, this, [this] { OnSelChangeFunction(); });
    connect(m_axisList, &QComboBox::activated, this, [this] { OnSelChangeAxis(); });
    connect(m_doNotLoadCheck, &QCheckBox::clicked, this, [this] { OnDoNotLoad(); });
    connect(m_doNotRecoverCheck, &QCheckBox::clicked, this, [this] { OnDoNotRecover(); });
}

// Meant for one run per object: the constructor fills the rate lists once, and for some families
// the opening removes their first item each time it runs.
int CSetParmEditDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// With no selection the text is empty, FunctionCode and UnitsCode find no match and give -1, and
// OnClickedOK then keeps the set's own code.
std::string CSetParmEditDlg::SelectedText(const QComboBox* list) const
{
    return list->currentIndex() < 0 ? std::string() : list->currentText().toStdString();
}

// Writes the fields, check boxes and labels but leaves the lists alone, so UpdateData(false) never
// disturbs a selection.
void CSetParmEditDlg::ShowNumbers()
{
    m_nameEdit->setText(QString::fromStdString(m_name));
    m_magnitudeEdit->setText(ParameterText(m_magnitude));
    m_toleranceEdit->setText(QString::fromStdString(FormatC("%.15g", m_tolerance)));
    m_correctOvershootCheck->setChecked(m_correctOvershoot != 0);
    m_preloadRadios[0]->setChecked(m_preloadChoice == 0);
    m_preloadRadios[1]->setChecked(m_preloadChoice == 1);
    m_preloadRadios[2]->setChecked(m_preloadChoice == 2);
    m_preloadMagnitudeEdit->setText(ParameterText(m_preloadMagnitude));
    m_loadingEdit->setText(QString::fromStdString(m_loadingText));
    m_doNotLoadCheck->setChecked(m_doNotLoad != 0);
    m_holdEdit->setText(ParameterText(m_hold));
    m_recoveryEdit->setText(ParameterText(m_recovery));
    m_doNotRecoverCheck->setChecked(m_doNotRecover != 0);
    m_restEdit->setText(ParameterText(m_rest));
    m_repetitionsEdit->setText(QString::number(m_repetitions));
    m_magnitudeLabelCtrl->setText(QString::fromStdString(m_magnitudeLabel));
    m_toleranceLabelCtrl->setText(QString::fromStdString(m_toleranceLabel));
}

// When saving, it stops at the first field it cannot read, shows why and returns false. Fields
// before that one are already stored, and the list indexes, read last, still hold their earlier
// values, so callers have to return at once. The loading text is taken unchecked, because "Fast"
// is allowed there.
bool CSetParmEditDlg::UpdateData(bool save)
{
    if (!save) {
        ShowNumbers();
        return true;
    }
    // The hidden preload field takes part as well; it still holds the number ShowNumbers wrote
    // into it.
    const std::pair<QLineEdit*, float*> floats[] = {
        {m_magnitudeEdit, &m_magnitude}, {m_preloadMagnitudeEdit, &m_preloadMagnitude},
        {m_holdEdit, &m_hold},           {m_recoveryEdit, &m_recovery},
        {m_restEdit, &m_rest}};
    for (const auto& [edit, member] : floats) {
        double value = 0.0;
        if (!ReadWholeNumber(edit->text(), value)) {
            return RefuseField(edit, "Please enter a number.");
        }
        *member = ToSingle(value);
    }
    // The tolerance is kept as a double and shown with 15 digits, so it does not pass through
    // ToSingle like the values above.
    if (!ReadWholeNumber(m_toleranceEdit->text(), m_tolerance)) {
        return RefuseField(m_toleranceEdit, "Please enter a number.");
    }
    if (!ReadWholeInt(m_repetitionsEdit->text(), m_repetitions)) {
        return RefuseField(m_repetitionsEdit, "Please enter an integer.");
    }
    m_name = m_nameEdit->text().toStdString();
    m_loadingText = m_loadingEdit->text().toStdString();
    m_correctOvershoot = m_correctOvershootCheck->isChecked() ? 1 : 0;
    m_doNotLoad = m_doNotLoadCheck->isChecked() ? 1 : 0;
    m_doNotRecover = m_doNotRecoverCheck->isChecked() ? 1 : 0;
    m_preloadChoice = m_preloadRadios[1]->isChecked() ? 1 : m_preloadRadios[2]->isChecked() ? 2 : 0;
    m_modeIndex = m_modeList->currentIndex();
    m_axisIndex = m_axisList->currentIndex();
    m_functionIndex = m_functionList->currentIndex();
    m_unitsIndex = m_unitsList->currentIndex();
    m_dataRateIndex = m_dataRateList->currentIndex();
    m_imageRateIndex = m_imageRateList->currentIndex();
    return true;
}

// The mode goes before the axis: with Force the label is "Load Magnitude" on either axis. It works
// from m_modeIndex and m_axisIndex, which must be up to date before the call.
void CSetParmEditDlg::UpdateMagnitudeLabel()
{
    if (m_modeIndex == kModeForce) {
        m_magnitudeLabel = "Load Magnitude";
    } else if (m_axisIndex == 1) {
        m_magnitudeLabel = "Shear Magnitude";
    } else {
        m_magnitudeLabel = "Compress Magnitude";
    }
    m_magnitudeLabelCtrl->setText(QString::fromStdString(m_magnitudeLabel));
}

// Clearing drops the old selection, so the caller has to choose an item afterwards: OnInitDialog
// by the set's code, OnSelChangeMode the first one.
void CSetParmEditDlg::FillFunctionList()
{
    m_functionList->clear();
    m_functionList->addItem(QString::fromUtf8(kRampText));
    m_functionList->addItem(QString::fromUtf8(
        m_hardwareFamily != HardwareFamily::ProductController ? kStepText : kSinusoidText));
}

// Works from m_modeIndex. A set whose unit does not belong to the mode, such as "um" with Force,
// ends up without a selection.
void CSetParmEditDlg::FillUnitsList()
{
    m_unitsList->clear();
    if (m_modeIndex == kModeForce) {
        m_unitsList->addItem(QStringLiteral("uN"));
    } else {
        m_unitsList->addItems({QStringLiteral("%"), QStringLiteral("um")});
    }
}

// A step loads as fast as possible and has no recovery or rest, so those fields are locked and
// their members set to fixed values. Apart from the enabling, only members change here; the caller
// has to run UpdateData(false) to show them.
void CSetParmEditDlg::ApplyStepRule()
{
    m_toleranceEdit->setEnabled(true);
    m_correctOvershootCheck->setEnabled(true);
    m_recoveryEdit->setEnabled(false);
    m_restEdit->setEnabled(false);
    m_loadingEdit->setEnabled(false);
    m_doNotRecoverCheck->setEnabled(false);
    m_doNotLoad = 0;
    m_doNotRecover = 1;
    m_rest = 0.0F;
    m_recovery = 0.0F;
    // The same 5 seconds that OnClickedOK stores when the loading text is "Fast"; the two values
    // have to stay equal.
    m_loadingDuration = 5.0F;
    m_loadingText = kFastText;
}

// Leaves the durations alone, so opening a stored ramp keeps its own times. OnSelChangeFunction
// sets defaults itself after this call.
void CSetParmEditDlg::ApplyRampRule()
{
    m_toleranceEdit->setEnabled(false);
    m_correctOvershootCheck->setEnabled(false);
    m_recoveryEdit->setEnabled(true);
    m_restEdit->setEnabled(true);
    m_loadingEdit->setEnabled(true);
    m_doNotRecoverCheck->setEnabled(true);
    m_doNotLoad = 0;
}

// The ProductController family has no tolerance field and no rules by function. For the others a
// function that is neither Step nor Ramp, or no selection, leaves the controls as they are.
void CSetParmEditDlg::ApplyFunctionRules()
{
    if (m_hardwareFamily == HardwareFamily::ProductController) {
        m_toleranceEdit->hide();
        m_toleranceLabelCtrl->hide();
        m_correctOvershootCheck->setEnabled(true);
        return;
    }
    const std::string function = SelectedText(m_functionList);
    if (function == kStepText) {
        ApplyStepRule();
    } else if (function == kRampText) {
        ApplyRampRule();
    }
}

// The order of the steps matters: the lists are filled before the set's values are selected, the
// function is selected before its rules run, and the rates are looked up before the lists are
// shortened.
void CSetParmEditDlg::OnInitDialog()
{
    // 1. Axis list.
    m_axisList->clear();
    m_axisList->addItem(QStringLiteral("Z-Compress"));
    if (m_xSensorPresent) {
        m_axisList->addItem(QStringLiteral("X-Shear"));
    }
    // An axis the list does not have, such as index 1 without the X sensor, is shown as no
    // selection, and OK then keeps the axis of the set.
    m_axisList->setCurrentIndex(m_axisIndex >= 0 && m_axisIndex < m_axisList->count() ? m_axisIndex
                                                                                       : -1);
    m_modeList->setCurrentIndex(m_modeIndex >= 0 && m_modeIndex < m_modeList->count() ? m_modeIndex
                                                                                       : -1);
    // 2.-4. Labels and lists by mode and family.
    UpdateMagnitudeLabel();
    m_toleranceLabel = m_modeIndex == kModeForce ? "Tolerance (uN)" : "Tolerance (um)";
    FillFunctionList();
    FillUnitsList();
    // 5. The set's values, by text.
    SelectText(m_functionList, FunctionText(static_cast<int>(m_set.function[2])));
    // Texts link the set to the lists because positions and codes differ: "uN" is item 0 of the
    // Force list but has code 3.
    SelectText(m_unitsList, UnitsText(static_cast<int>(m_set.units[2])));
    SelectText(m_dataRateList, DataRateText(static_cast<int>(m_set.dataFrequency)));
    SelectText(m_imageRateList, ImageRateText(static_cast<int>(m_set.imageFrequency)));
    // 6. Function rules.
    ApplyFunctionRules();
    // 7. The two "do not" boxes from the durations.
    m_doNotRecover = m_recovery <= 0.0F ? 1 : 0;
    // For a Step, ApplyStepRule has just set recovery to 0 and loading to 5, so Do Not Recover
    // comes out ticked and Do Not Load clear. A stored ramp is judged by its own durations.
    m_doNotLoad = m_loadingDuration <= 0.0F ? 1 : 0;
    if (m_doNotLoad != 0) {
        m_loadingDuration = 0.0F;
    } else if (m_loadingDuration == 0.0F) {
        m_loadingDuration = 10.0F;
    }
    if (m_doNotRecover != 0) {
        m_recovery = 0.0F;
    } else if (m_recovery == 0.0F) {
        m_recovery = 10.0F;
    }
    m_recoveryEdit->setEnabled(m_doNotRecover == 0);
    // 8. Rates from 5 Hz outside family 0.
    if (m_hardwareFamily != HardwareFamily::ProductController) {
        // A set at "15" was selected as item 0 above. Removing the item would let Qt select a
        // neighbour, and OK would then store a rate nobody chose; with the selection cleared, the
        // next step shows "15" as not offered.
        for (QComboBox* list : {m_dataRateList, m_imageRateList}) {
            // A list loses its selection with the selected item; it does not move on.
            const bool wasSelected = list->currentIndex() == 0;
            list->removeItem(0);
            if (wasSelected) {
                list->setCurrentIndex(-1);
            }
        }
    }
    // 9. A rate the list does not offer is shown in its place.
    ShowUnofferedRate(m_dataRateList,
                      SetRateText(kDataRateTable, static_cast<int>(m_set.dataFrequency),
                                  m_set.dataFrequencyWord));
    ShowUnofferedRate(m_imageRateList,
                      SetRateText(kImageRateTable, static_cast<int>(m_set.imageFrequency),
                                  m_set.imageFrequencyWord));
    // Has to come last, because the rules and durations above changed members that the fields do
    // not show yet.
    UpdateData(false);
}

void CSetParmEditDlg::ShowUnofferedRate(QComboBox* list, const std::string& rate)
{
    // A selected rate needs no hint, and without a text there is nothing to show. The placeholder
    // is visible only while nothing is selected and does not count as a choice, so OK keeps the
    // set's rate code.
    if (list->currentIndex() >= 0 || rate.empty()) {
        return;
    }
    // In red, as no choice of the list: the operator sees what the set asks for and picks a
    // rate the program records at (an Execute of the set names the same rate).
    list->setPlaceholderText(QString::fromStdString(rate));
    QPalette palette = list->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(190, 0, 0));
    list->setPalette(palette);
    list->setToolTip(QString::fromStdString("The set asks for " + rate +
                                            " Hz, which is not offered here: choose a rate "
                                            "from the list."));
    // Once a rate is chosen the hint no longer applies. The list is also the context object, so
    // the connection ends with it.
    connect(list, &QComboBox::currentIndexChanged, list, [list] { list->setToolTip({}); });
}

void CSetParmEditDlg::OnSelChangeFunction()
{
    // What the user has typed is read first, since UpdateData(false) at the end writes all fields
    // again and would otherwise bring back older values.
    if (!UpdateData(true)) {
        return;
    }
    if (m_hardwareFamily == HardwareFamily::ProductController) {
        m_correctOvershootCheck->setEnabled(true);
        return;
    }
    const std::string function = SelectedText(m_functionList);
    if (function == kStepText) {
        ApplyStepRule();
    } else if (function == kRampText) {
        ApplyRampRule();
        // Replaces what a previous Step left behind. If the loading text stayed at "Fast",
        // OnClickedOK would store 5 seconds for the ramp.
        m_doNotRecover = 0;
        m_recovery = 10.0F;
        m_loadingDuration = 10.0F;
        m_loadingText = "10";
    } else {
        return;
    }
    m_doNotLoad = 0;
    UpdateData(false);
}

// Function and units are chosen anew after a change of mode, because Force offers only "uN" and
// displacement only "%" and "um". UpdateData(true) comes first, as the label and both fill methods
// work from members and not from the controls.
void CSetParmEditDlg::OnSelChangeMode()
{
    if (!UpdateData(true)) {
        return;
    }
    UpdateMagnitudeLabel();
    m_toleranceLabel = m_modeIndex == kModeForce ? "Tolerance (uN)" : "Tolerance (um)";
    m_toleranceLabelCtrl->setText(QString::fromStdString(m_toleranceLabel));
    FillFunctionList();
    FillUnitsList();
    m_functionList->setCurrentIndex(0);
    m_unitsList->setCurrentIndex(0);
}

void CSetParmEditDlg::OnSelChangeAxis()
{
    // Brings m_axisIndex up to date for the label.
    if (!UpdateData(true)) {
        return;
    }
    UpdateMagnitudeLabel();
}

void CSetParmEditDlg::OnDoNotRecover()
{
    if (!UpdateData(true)) {
        return;
    }
    // Ticking the box over 25 seconds sets recovery to 0; unticking it then gives the default of
    // 10, not the earlier 25.
    if (m_doNotRecover != 0) {
        m_recovery = 0.0F;
    } else if (m_recovery == 0.0F) {
        m_recovery = 10.0F;
    }
    m_recoveryEdit->setEnabled(m_doNotRecover == 0);
    UpdateData(false);
}

void CSetParmEditDlg::OnDoNotLoad()
{
    if (!UpdateData(true)) {
        return;
    }
    if (m_doNotLoad != 0) {
        m_loadingDuration = 0.0F;
    } else if (m_loadingDuration == 0.0F) {
        m_loadingDuration = 10.0F;
    }
    UpdateData(false);
}

// Runs all checks before the first write to m_set, so each return of false leaves the set
// unchanged and the dialog open. True means that the set is stored and the dialog is closing.
bool CSetParmEditDlg::OnClickedOK()
{
    // 1. The controls; the loading duration as the whole seconds of its text.
    if (!UpdateData(true)) {
        return false;
    }
    const bool fast = m_loadingText == kFastText;
    if (!fast) {
        // Whole seconds serve the checks below only; the text is read again with its decimals
        // before storing. "12.5" is checked as 12 and stored as 12.5, and text without a leading
        // number counts as 0.
        const ParseResult<long> whole = ParseLeadingInt(m_loadingText);
        m_loadingDuration = whole.ok() ? static_cast<float>(whole.value) : 0.0F;
    }
    // 2. Codes by the selected texts. A list without a selection (a value it does not offer)
    // keeps the set's code, so that a stored set never carries -1.
    const auto codeOr = [](int code, int previous) { return code != -1 ? code : previous; };
    const std::string functionText = SelectedText(m_functionList);
    const std::string unitsText = SelectedText(m_unitsList);
    // A set in mN, for example, selects nothing in the units list; UnitsCode gives -1 and the
    // set's code 2 stays.
    const int function = codeOr(FunctionCode(functionText), static_cast<int>(m_set.function[2]));
    const int units = codeOr(UnitsCode(unitsText), static_cast<int>(m_set.units[2]));
    const int dataRate =
        codeOr(DataRateCode(SelectedText(m_dataRateList)), static_cast<int>(m_set.dataFrequency));
    const int imageRate = codeOr(ImageRateCode(SelectedText(m_imageRateList)),
                                 static_cast<int>(m_set.imageFrequency));
    const int mode = m_modeIndex >= 0 ? m_modeIndex : static_cast<int>(m_set.mode[2]);
    const int axis = m_axisIndex >= 0 ? m_axisIndex : m_set.axis;

    // 3. Two cameras allow 5 Hz at most.
    const CollectTessivaneCrimble* engine = CompressionEngineOf(ActiveLiveCollection());
    // The limits are compared with rate codes and not with Hz: image codes above 5 and data codes
    // below 10 are refused. Codes kept from the set are tested like chosen ones. Without a live
    // compression test or a second camera the check does not apply.
    if (engine != nullptr && engine->camera2 != nullptr && (imageRate > 5 || dataRate < 10)) {
        ShowMessage(
            "\nMaximum 5 Hz Images and Data allowed\nwhen using Auxiliary Camera\n\n"
            "For more information on using 2 Camera System\nat higher image and data "
            "frequencies\nPlease Contact " +
                MakerSupportAddress() + "\n",
            kProgramName, PromptIcon::Warning);
        return false;
    }

    // 4.-5. Motions the hardware may not achieve.
    const MotionLimits limits = LimitsOf(m_hardwareFamily);
    // Only ramps and sinusoids follow the entered durations as a motion, so a Step gets none of
    // the warnings.
    const bool shaped =
        function == static_cast<int>(SetFunction::RAMP) || function == static_cast<int>(SetFunction::SINUSOID);
    const bool microns = units == static_cast<int>(SetUnits::um);
    // A duration of 0 or less makes any motion too fast.
    const auto tooFast = [&](float duration) {
        return duration > 0.0F
                   ? static_cast<double>(m_magnitude / duration) > limits.maxVelocityUmPerS
                   : m_magnitude > 0.0F;
    };
    std::string warnings;
    if (m_doNotLoad == 0 && shaped &&
        static_cast<double>(m_loadingDuration) < limits.minDurationS) {
        warnings += FormatC("\nRecommended Minimum %.0f S Compress Duration\n", limits.minDurationS);
    }
    if (m_doNotRecover == 0 && shaped && static_cast<double>(m_recovery) < limits.minDurationS) {
        warnings += FormatC("\nRecommended Minimum %.0f S Recovery Duration\n", limits.minDurationS);
    }
    const std::string velocityText = FormatC(
        "\nExceeding Maximum Velocity \nof Approximately %.0f um/s\n", limits.maxVelocityUmPerS);
    // Speed can be judged only for a magnitude in um, as the limit is in um/s: 1000 um in 10 s is
    // 100 um/s, which exceeds a limit of 70 but not one of 200. The else keeps the text from
    // appearing twice when loading and recovery are both too fast.
    if (m_doNotLoad == 0 && shaped && microns && tooFast(m_loadingDuration)) {
        warnings += velocityText;
    } else if (m_doNotRecover == 0 && shaped && microns && tooFast(m_recovery)) {
        warnings += velocityText;
    }
    // All warnings are gathered into one question, and No goes back to the dialog with the entries
    // intact.
    if (!warnings.empty()) {
        warnings += "\nDesired motions may not be achieved\nDo you wish to proceed?";
        if (ShowMessage(warnings, "Warning", PromptIcon::Warning, PromptButtons::YesNo, IDNO) ==
            IDNO) {
            return false;
        }
    }

    // 6. The set.
    double loading = 5.0;
    if (!fast) {
        const ParseResult<double> decimal = ParseLeadingDouble(m_loadingText);
        loading = decimal.ok() ? decimal.value : 0.0;
    }
    // Replaces the whole seconds used for the checks, so that the set receives the decimals, or 5
    // for "Fast".
    m_loadingDuration = ToSingle(loading);
    m_set.preloadType[2] = static_cast<PreloadType>(m_preloadChoice);
    m_set.mode[2] = static_cast<ControlMode>(mode);
    m_set.dataFrequency = static_cast<DataFrequency>(dataRate);
    m_set.imageFrequency = static_cast<ImageFrequency>(imageRate);
    m_set.function[2] = static_cast<SetFunction>(function);
    m_set.units[2] = static_cast<SetUnits>(units);
    m_set.magnitude[2] = static_cast<double>(m_magnitude);
    m_set.preloadMagnitude[2] = static_cast<double>(m_preloadMagnitude);
    m_set.recoveryDuration = static_cast<double>(m_recovery);
    m_set.repetitions = m_repetitions;
    m_set.restTime = static_cast<double>(m_rest);
    m_set.holdTime = static_cast<double>(m_hold);
    m_set.stretchDuration = static_cast<double>(m_loadingDuration);
    m_set.name = m_name;
    m_set.tolerance = m_tolerance;
    m_set.tolCorOver = m_correctOvershoot != 0;
    m_set.axis = axis;
    // Called only after the last field is stored, because it ends exec and DoModal then reports
    // IDOK to a caller that goes on to use the set.
    accept();
    return true;
}

}  // namespace qm
