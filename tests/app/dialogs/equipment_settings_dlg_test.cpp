// The equipment settings dialog against recording cameras, a scripted collection with display
// windows, and recorded boxes.
#include "app/dialogs/EquipmentSettingsDlg.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/shared/ControlIds.h"
#include "model/ControlParameters.h"
#include "tests/app/document/DocFakes.h"
#include "tests/app/shared/Shots.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

// A camera that reports its stored values and records what is set.
class RecordingCamera : public VirtualCamera {
public:
    double ReportGain() override { return gain; }
    double ReportShutter() override { return shutter; }
    // Besides recording the call it stores the value, so the next dialog opened on this camera
    // starts with the gain just set.
    int SetGain(unsigned value) override
    {
        setGains.push_back(value);
        gain = value;
        return 1;
    }
    int SetShutter(double ms) override
    {
        setShutters.push_back(ms);
        shutter = ms;
        return 1;
    }
    std::string GetHintText(int kind) override
    {
        // Kinds count from 1: with three hints, kind 1 gives the first, while 0 and 4 give "hint
        // 0" and "hint 4".
        return kind <= static_cast<int>(hints.size()) && kind > 0 ? hints[kind - 1]
                                                                  : "hint " + std::to_string(kind);
    }
    std::string GetModeText() override
    {
        // An empty modeText keeps the base camera's text, so a test sets it just when the text
        // matters.
        return modeText.empty() ? VirtualCamera::GetModeText() : modeText;
    }
    std::vector<std::string> hints;
    std::string modeText;
    std::vector<unsigned> setGains;
    std::vector<double> setShutters;
};

class EquipmentSettings : public ::testing::Test {
protected:
    // These are the values the refusal tests compare with afterwards: an unchanged length of 5 or
    // modulus of 200000 means that nothing was stored.
    EquipmentSettings()
    {
        main.gain = 20;
        main.shutter = 10;
        controls.beamLengthMm = 5;
        controls.beamWidthMm = 0.5;
        controls.beamThicknessMm = 0.1;
        controls.beamModulusMpa = 200000;
        controls.temperatureSetPoint = 37.0;
        controls.temperatureToleranceC = 1.0F;
        controls.temperatureWarnings = true;
        controls.gridOverlaySetting = 100;
    }
    // The dialog works on the fixture's own controls, cameras and unsaved mark, so a test sets
    // these up, withAux included, before opening. A null auxiliary camera stands for none.
    std::unique_ptr<CEquipmentSettingsDlg> Open(Collection* collection = nullptr)
    {
        auto dialog = std::make_unique<CEquipmentSettingsDlg>(&unsaved, controls, &main,
                                                              withAux ? &aux : nullptr, collection);
        dialog->OnInitDialog();
        return dialog;
    }
    static QLineEdit* EditOf(QWidget* d, int id) { return FindControl<QLineEdit>(d, id); }
    // The operator types the text into the field.
    static void Type(QWidget* d, int id, const QString& text)
    {
        QLineEdit* edit = EditOf(d, id);
        edit->selectAll();
        // keyClicks with an empty text sends no keys, so the old text has to be deleted explicitly
        // or a test could not empty a field.
        edit->del();
        QTest::keyClicks(edit, text);
    }
    static void Ok(QWidget* d) { FindControl<QPushButton>(d, IDOK)->click(); }

    RecordingPrompts prompts;
    ScopedPrompts scoped{prompts};
    RecordingCamera main;
    RecordingCamera aux;
    bool withAux = false;
    ControlParameters controls;
    bool unsaved = false;
};

// Single-precision values show as the float they are, not through their double widening.
TEST_F(EquipmentSettings, FloatFieldsShowTheShortestText)
{
    // Widened to double, 0.45F is about 0.449999988 and 0.1F about 0.100000001; the fields must
    // still show "0.45" and "0.1".
    const std::pair<float, const char*> cases[] = {{0.45F, "0.45"}, {1.0F, "1"}, {0.1F, "0.1"}};
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        main.pixPerUmPerZoom = static_cast<double>(value);  // read from the controller as a float
        main.shutter = static_cast<double>(value);
        controls.temperatureToleranceC = value;
        controls.temperatureSetPoint = static_cast<double>(value);
        controls.beamWidthMm = static_cast<double>(value);
        auto d = Open();
        for (int id : {CEquipmentSettingsDlg::kPixPerUm, CEquipmentSettingsDlg::kShutter,
                       CEquipmentSettingsDlg::kTolerance, CEquipmentSettingsDlg::kSetPoint,
                       CEquipmentSettingsDlg::kWidth}) {
            EXPECT_EQ(EditOf(d.get(), id)->text().toStdString(), text) << id;
        }
    }
    // A double that is no float keeps its own digits.
    controls.beamLengthMm = 0.45;
    EXPECT_EQ(EditOf(Open().get(), CEquipmentSettingsDlg::kLength)->text(), "0.45");
}

TEST_F(EquipmentSettings, ShutterLimit)
{
    auto d = Open();
    Type(d.get(), CEquipmentSettingsDlg::kShutter, "50.1");
    // A valid edit next to the bad one: the length must stay 5 in controls as long as the shutter
    // is refused.
    Type(d.get(), CEquipmentSettingsDlg::kLength, "7");
    Ok(d.get());
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(prompts.Requests()[0].text, "Error:  Maximum Shutter = 50 mS\n");
    EXPECT_EQ(d->result(), 0);  // still open
    EXPECT_TRUE(main.setShutters.empty());
    EXPECT_TRUE(main.setGains.empty());
    EXPECT_EQ(controls.beamLengthMm, 5.0);

    // The limit itself is allowed. The 7 typed before the refusal is still in its field and is
    // stored by this second OK.
    Type(d.get(), CEquipmentSettingsDlg::kShutter, "50");
    Ok(d.get());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    ASSERT_EQ(main.setShutters.size(), 1U);
    EXPECT_DOUBLE_EQ(main.setShutters[0], 50.0);
    EXPECT_EQ(controls.beamLengthMm, 7.0);
    EXPECT_TRUE(unsaved);  // a camera value changed
}

TEST_F(EquipmentSettings, GainIsLimited)
{
    // Too high a gain becomes 100, and a negative one also ends at the upper limit rather than at
    // 0; 0 itself is kept.
    for (const auto& [typed, stored] : std::vector<std::pair<QString, unsigned>>{
             {"150", 100}, {"-5", 100}, {"0", 0}, {"42", 42}}) {
        main.setGains.clear();
        auto d = Open();
        Type(d.get(), CEquipmentSettingsDlg::kGain, typed);
        Ok(d.get());
        // The camera keeps the last round's gain, so the "-5" round starts at 100 and ends at 100,
        // and still has to set it once.
        ASSERT_EQ(main.setGains.size(), 1U) << typed.toStdString();
        EXPECT_EQ(main.setGains[0], stored) << typed.toStdString();
    }
}

TEST_F(EquipmentSettings, AGainEditAloneMarksTheProtocolChanged)
{
    auto d = Open();
    Ok(d.get());
    EXPECT_FALSE(unsaved);  // nothing changed
    // The first dialog was accepted, so the edit needs a new one.
    auto e = Open();
    Type(e.get(), CEquipmentSettingsDlg::kGain, "21");
    Ok(e.get());
    EXPECT_TRUE(unsaved);
}

TEST_F(EquipmentSettings, TemperatureOnlyWhenTouched)
{
    auto d = Open();
    Type(d.get(), CEquipmentSettingsDlg::kTolerance, "3");
    Ok(d.get());
    // A tolerance typed alone does not count as touching the temperature: the 3 is dropped and 1
    // stays.
    EXPECT_FALSE(d->TemperatureTouched());
    EXPECT_FLOAT_EQ(controls.temperatureToleranceC, 1.0F);

    auto e = Open();
    Type(e.get(), CEquipmentSettingsDlg::kTolerance, "3");
    // Editing the set point is what counts, and the tolerance typed beside it is then stored as
    // well.
    Type(e.get(), CEquipmentSettingsDlg::kSetPoint, "40");
    Ok(e.get());
    EXPECT_TRUE(e->TemperatureTouched());
    EXPECT_FLOAT_EQ(controls.temperatureToleranceC, 3.0F);
    EXPECT_DOUBLE_EQ(controls.temperatureSetPoint, 40.0);

    // A click on the warnings box counts; it also disables the tolerance.
    auto f = Open();
    EXPECT_FALSE(f->TemperatureTouched());
    // click() acts as the operator does and emits clicked, which setChecked() would not.
    FindControl<QCheckBox>(f.get(), CEquipmentSettingsDlg::kWarnings)->click();
    EXPECT_TRUE(f->TemperatureTouched());
    EXPECT_FALSE(EditOf(f.get(), CEquipmentSettingsDlg::kTolerance)->isEnabled());
    Ok(f.get());
    EXPECT_FALSE(controls.temperatureWarnings);
}

TEST_F(EquipmentSettings, CircularBeam)
{
    auto d = Open();
    FindControl<QRadioButton>(d.get(), CEquipmentSettingsDlg::kCircular)->click();
    EXPECT_FALSE(EditOf(d.get(), CEquipmentSettingsDlg::kThickness)->isEnabled());
    EXPECT_EQ(FindControl<QLabel>(d.get(), CEquipmentSettingsDlg::kWidthLabel)->text(),
              "Diameter (mm)");
    // The width field serves as the diameter, so the value ends up in beamWidthMm.
    Type(d.get(), CEquipmentSettingsDlg::kWidth, "0.8");
    test::SaveShot(*d, "equipment_settings_circular");
    Ok(d.get());
    EXPECT_EQ(controls.beamShape, BeamShape::Circular);
    EXPECT_DOUBLE_EQ(controls.beamWidthMm, 0.8);
    // The disabled thickness keeps its stored value and is not cleared.
    EXPECT_DOUBLE_EQ(controls.beamThicknessMm, 0.1);
    EXPECT_DOUBLE_EQ(controls.beamModulusMpa, 200000.0);
}

// Text that is no number (or none a double holds) is refused by the field's name, with the
// focus on it, and nothing is stored.
TEST_F(EquipmentSettings, TextThatIsNoNumberIsRefusedByTheFieldsName)
{
    struct Case {
        int field;
        const char* typed;
        const char* text;
    };
    // Covers plain words, a decimal comma, a number beyond the range of a double and an empty
    // field. A beam value is told to be above 0, while the gain is just asked for a number.
    const Case cases[] = {
        {CEquipmentSettingsDlg::kLength, "abc",
         "The cantilever beam's Length (mm) is \"abc\":\nit must be a number above 0."},
        {CEquipmentSettingsDlg::kWidth, "5,5",
         "The cantilever beam's Width (mm) is \"5,5\":\nit must be a number above 0."},
        {CEquipmentSettingsDlg::kThickness, "1e999",
         "The cantilever beam's Thickness (mm) is \"1e999\":\nit must be a number above 0."},
        {CEquipmentSettingsDlg::kModulus, "",
         "The cantilever beam's Modulus (MPa) is empty:\nit must be a number above 0."},
        {CEquipmentSettingsDlg::kGain, "ten",
         "The main camera's Gain is \"ten\":\nPlease enter a number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        prompts.Clear();
        auto d = Open();
        d->show();
        Type(d.get(), c.field, c.typed);
        // Also puts a valid 9 into another field, the modulus if the length is the bad one and
        // otherwise the length. The checks on both values below then show that the good edit was
        // held back too.
        Type(d.get(), CEquipmentSettingsDlg::kLength == c.field ? CEquipmentSettingsDlg::kModulus
                                                                 : CEquipmentSettingsDlg::kLength,
             "9");
        Ok(d.get());
        ASSERT_EQ(prompts.Requests().size(), 1U);
        EXPECT_EQ(prompts.Requests()[0].text, c.text);
        EXPECT_EQ(d->result(), 0);
        // The field to correct has the focus, not the one typed into last.
        EXPECT_EQ(d->focusWidget(), EditOf(d.get(), c.field));
        EXPECT_DOUBLE_EQ(controls.beamLengthMm, 5.0);
        EXPECT_DOUBLE_EQ(controls.beamModulusMpa, 200000.0);
    }
    // A circular beam's width is its diameter, by that name.
    prompts.Clear();
    auto d = Open();
    FindControl<QRadioButton>(d.get(), CEquipmentSettingsDlg::kCircular)->click();
    Type(d.get(), CEquipmentSettingsDlg::kWidth, "abc");
    Ok(d.get());
    ASSERT_EQ(prompts.Requests().size(), 1U);
    // rfind() from position 0 tests for a prefix, so the rest of the message is left open here.
    EXPECT_EQ(prompts.Requests()[0].text.rfind("The cantilever beam's Diameter (mm) is", 0), 0U);
}

// A beam value that makes every force meaningless is refused by name, with the focus on its
// field, and nothing of the dialog is stored: no beam value, no camera value, no mark.
TEST_F(EquipmentSettings, ABeamThatMakesTheForceMeaninglessIsRefusedByName)
{
    struct Case {
        int field;
        const char* typed;
        const char* named;
    };
    // These texts do read as numbers, "nan" included, so the message names the value instead of
    // quoting the text. The last length is above 0, but a cantilever's stiffness goes with the
    // inverse cube of its length: 1e-200 cubed underflows to 0 and the stiffness becomes infinite.
    const Case cases[] = {
        {CEquipmentSettingsDlg::kLength, "0", "Length (mm) is 0:\nit must be a number above 0."},
        {CEquipmentSettingsDlg::kModulus, "0", "Modulus (MPa) is 0:\nit must be a number above 0."},
        {CEquipmentSettingsDlg::kModulus, "-200000",
         "Modulus (MPa) is -200000:\nit must be a number above 0."},
        {CEquipmentSettingsDlg::kWidth, "-0.5", "Width (mm) is -0.5:\nit must be a number above 0."},
        {CEquipmentSettingsDlg::kThickness, "nan",
         "Thickness (mm) is not a number:\nit must be a number above 0."},
        {CEquipmentSettingsDlg::kLength, "1e-200",
         "Stiffness (mN/um) is infinite:\nit must be a number above 0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        prompts.Clear();
        auto d = Open();
        d->show();
        // A valid camera edit in the same dialog: the empty setGains and the unset mark below show
        // that a bad beam holds back the cameras as well.
        Type(d.get(), CEquipmentSettingsDlg::kGain, "30");
        Type(d.get(), c.field, c.typed);
        Ok(d.get());
        ASSERT_EQ(prompts.Requests().size(), 1U);
        const PromptRequest box = prompts.Requests()[0];
        EXPECT_EQ(box.text.rfind(std::string("The cantilever beam's ") + c.named, 0), 0U)
            << box.text;
        EXPECT_EQ(box.icon, PromptIcon::Warning);
        EXPECT_EQ(d->result(), 0);  // still open
        // A second character 'e' picks out "1e-200" among the length cases; for "0" that character
        // is the terminating null. The stiffness has no field of its own, hence the focus on the
        // modulus.
        const int focused = c.field == CEquipmentSettingsDlg::kLength && c.typed[1] == 'e'
                                ? CEquipmentSettingsDlg::kModulus  // the stiffness: at modulus
                                : c.field;
        EXPECT_EQ(d->focusWidget(), EditOf(d.get(), focused));
        EXPECT_DOUBLE_EQ(controls.beamLengthMm, 5.0);
        EXPECT_DOUBLE_EQ(controls.beamModulusMpa, 200000.0);
        EXPECT_DOUBLE_EQ(controls.beamWidthMm, 0.5);
        EXPECT_TRUE(main.setGains.empty());
        EXPECT_FALSE(unsaved);
        // Both conditions are needed to single out "-200000": the width case also starts with a
        // minus, and the modulus has a zero case too.
        if (c.field == CEquipmentSettingsDlg::kModulus && c.typed[0] == '-') {
            test::SaveShot(*d, "equipment_settings_negative_modulus");
        }
    }
    // A circular beam has no thickness to refuse; its diameter is named as such.
    prompts.Clear();
    // A thickness of 0 would be refused for a rectangular beam; the circular one has to be
    // accepted in spite of it.
    controls.beamThicknessMm = 0.0;
    auto d = Open();
    FindControl<QRadioButton>(d.get(), CEquipmentSettingsDlg::kCircular)->click();
    Ok(d.get());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(prompts.Requests().empty());
    // The accepted dialog stored the circular shape in controls, so this one opens circular
    // without a click, and the width is refused as a diameter.
    d = Open();
    Type(d.get(), CEquipmentSettingsDlg::kWidth, "0");
    Ok(d.get());
    ASSERT_EQ(prompts.Requests().size(), 1U);
    EXPECT_NE(prompts.Requests()[0].text.find("Diameter (mm) is 0"), std::string::npos);
}

TEST_F(EquipmentSettings, WithoutAuxiliaryCameraItsFieldsAreOff)
{
    auto d = Open();
    EXPECT_FALSE(EditOf(d.get(), CEquipmentSettingsDlg::kAuxGain)->isEnabled());
    EXPECT_FALSE(EditOf(d.get(), CEquipmentSettingsDlg::kAuxShutter)->isEnabled());
    // Read by Open, so it has to be set before the next dialog is made.
    withAux = true;
    aux.gain = 7;
    auto e = Open();
    EXPECT_EQ(EditOf(e.get(), CEquipmentSettingsDlg::kAuxGain)->text(), "7");
    Type(e.get(), CEquipmentSettingsDlg::kAuxGain, "250");  // no limits on the auxiliary one
    Ok(e.get());
    ASSERT_EQ(aux.setGains.size(), 1U);
    // The main camera would have had 100 for the same text.
    EXPECT_EQ(aux.setGains[0], 250U);
}

// The cameras' longest hint and mode texts show whole.
TEST_F(EquipmentSettings, CameraTextsFitTheirControls)
{
    // Both cameras get the same long texts, since the dialog has separate controls for each.
    for (RecordingCamera* camera : {&main, &aux}) {
        camera->hints = {"Shutter can be .1,.2,.5,1,2,4,8,15,30 mS ",
                         "Recommended Maximum Shutter = 15 mS ", "Gain (1-100) "};
        camera->modeText = "2448x2048 24 bit color";
    }
    withAux = true;
    auto d = Open();
    // Showing lays the dialog out, so the widths and heights measured below are the final ones.
    d->show();
    test::SaveShot(*d, "equipment_settings_camera_texts");
    using D = CEquipmentSettingsDlg;
    for (int id : {D::kShutterHint1, D::kShutterHint2, D::kGainRange, D::kAuxShutterHint1,
                   D::kAuxShutterHint2, D::kAuxGainRange}) {
        const QLabel* label = FindControl<QLabel>(d.get(), id);
        ASSERT_NE(label, nullptr) << id;
        EXPECT_FALSE(label->text().isEmpty()) << id;
        // Measures the text wrapped at the label's width, with 1000 pixels of height to spare. A
        // word too wide for the label fails the width check, and too many lines fail the height
        // check.
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, label->width(), 1000), Qt::TextWordWrap | Qt::AlignLeft, label->text());
        EXPECT_LE(needed.width(), label->width()) << id;
        EXPECT_LE(needed.height(), label->height()) << id;
    }
    for (int id : {D::kResolution, D::kAuxResolution}) {
        const QComboBox* combo = FindControl<QComboBox>(d.get(), id);
        ASSERT_NE(combo, nullptr) << id;
        // The size hint grows with the entries' text, so a hint wider than the box means a mode
        // text that is cut off.
        EXPECT_LE(combo->sizeHint().width(), combo->width()) << id;
    }
}

TEST_F(EquipmentSettings, GridInPixelsOnEveryDisplay)
{
    // The journal outlives the displays, which write to it when they go.
    test::Journal journal;
    auto script = std::make_shared<test::RunScript>();
    test::ScriptedBiaxial collection(script);
    collection.displays[1] = std::make_unique<test::FakeDisplay>(2, &journal);
    collection.displays[2] = std::make_unique<test::FakeDisplay>(1, &journal);
    auto camera = std::make_unique<RecordingCamera>();
    // Belongs to the collection's camera; the spacing in pixels is worked out from this scale.
    camera->pixPerUmPerZoom = 0.5;
    collection.cameras[1] = std::move(camera);
    controls.zoomCode = -1;
    const double zoom = controls.GetZoomFactor();
    // A code of factor 1.0 from the table, whichever it is.
    for (int code = 0; code < 20 && controls.GetZoomFactor() != 1.0; ++code) {
        controls.zoomCode = code;
    }
    // Stops the test if no code fits; the message shows the factor that code -1 gave.
    ASSERT_EQ(controls.GetZoomFactor(), 1.0) << zoom;
    auto d = Open(&collection);
    FindControl<QCheckBox>(d.get(), CEquipmentSettingsDlg::kShowGrid)->setChecked(true);
    test::SaveShot(*d, "equipment_settings");
    Ok(d.get());
    for (auto& [id, display] : collection.displays) {
        const OverlaySettings o = display->GetOverlays();
        EXPECT_TRUE(o.gridShown) << id;
        EXPECT_FLOAT_EQ(o.gridSpacingUm, 100.0F) << id;
        // 100 um at 0.5 pixels per um and a zoom of 1.0 make 50 pixels, on both displays.
        EXPECT_FLOAT_EQ(o.gridSpacingPx, 50.0F) << id;
    }
    // The choice is also kept in controls, besides being passed to the open displays.
    EXPECT_TRUE(controls.gridOverlay);
}

}  // namespace
}  // namespace qm
