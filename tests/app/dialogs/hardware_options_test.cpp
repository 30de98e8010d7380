// The hardware-options dialog against recording fakes, the controller lookup of a live test,
// and Apply over a pty against the board simulator.
#include "app/dialogs/HardwareOptionsDlg.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/dialogs/AdvancedDlg.h"
#include "app/shared/DlgOccManager.h"
#include "app/dialogs/FactorySettingsDlg.h"
#include "app/shell/MainWindow.h"
#include "app/dialogs/OpticsCalibrateDlg.h"
#include "app/dialogs/OpticsCenterCalibDlg.h"
#include "devices/board/TolvexMirrorFiles.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "model/ControlParameters.h"
#include "tests/app/shared/AppFakes.h"
#include "tests/app/dialogs/BoardOverPty.h"
#include "tests/app/shared/Shots.h"
#include "tests/app/dialogs/hardware_options_fakes.h"
#include "tests/devices/board/TolvexFixture.h"

namespace qm {
namespace {

using Entries = std::vector<std::string>;

// The tests build their dialogs themselves, because the board's values must be in place before
// OnInitDialog turns them into list positions.
class HardwareOptions : public test::ToolDialogFixture {
protected:
    QComboBox* Combo(QWidget& dialog, int id) { return FindControl<QComboBox>(&dialog, id); }

    test::StandInDocument document;
    CDlgOccManager fonts;
};

TEST_F(HardwareOptions, IndexesFromTheHardwareInformation)
{
    struct Case {
        int camera1, camera2, device;
        int system, camera, secondary;
    };
    // Order: two cameras and device, then the expected system, camera and secondary camera
    // positions. For {5, 9, 63}, camera 5 gives 0, a second camera other than -1 gives 1, and a
    // device other than 39 gives system 1.
    const Case cases[] = {
        {5, -1, 39, 0, 0, 0}, {9, 9, 63, 1, 1, 1},  {9, -1, 39, 0, 1, 0},
        {5, 9, 63, 1, 0, 1},  {10, 6, 40, 1, 1, 1},  // anything but 5, -1 and 39 counts as the
                                                     // other choice
    };
    for (const Case& c : cases) {
        board.info.camera1 = c.camera1;
        board.info.camera2 = c.camera2;
        board.info.device = c.device;
        // The shear axis follows the device here, so both of its list positions are covered
        // without another column.
        board.info.shearAxis = c.device == 39;
        CHardwareOptionsDlg dialog(&document, false);
        ASSERT_TRUE(dialog.OnInitDialog());
        EXPECT_EQ(Combo(dialog, 2503)->currentIndex(), c.system) << c.device;
        EXPECT_EQ(Combo(dialog, 2504)->currentIndex(), c.camera) << c.camera1;
        EXPECT_EQ(Combo(dialog, 2505)->currentIndex(), c.secondary) << c.camera2;
        EXPECT_EQ(Combo(dialog, 2506)->currentIndex(), c.device == 39 ? 1 : 0);
        EXPECT_EQ(Combo(dialog, 2507)->currentText(), "Zoom4XDetent");
    }
    // Opening the dialog must neither pause the worker nor upload anything.
    EXPECT_TRUE(journal.entries.empty());
}

TEST_F(HardwareOptions, FormsAndSystemTypeChange)
{
    board.info = {false, 5, 9, true, 3, 39, {}};
    CHardwareOptionsDlg menu(&document, false);
    ASSERT_TRUE(menu.OnInitDialog());
    menu.show();
    // Control 2 is the cancel button. The menu form offers it and hides the confirmation text; the
    // startup form below does the opposite, so the user is asked to confirm.
    EXPECT_TRUE(FindControl<QPushButton>(&menu, 2)->isVisible());
    EXPECT_FALSE(FindControl<QLabel>(&menu, 2508)->isVisible());
    test::Shot(menu, "hardware_options_menu");

    QComboBox* system = Combo(menu, 2503);
    system->setCurrentIndex(1);
    // The tests call the handler themselves after changing the list position, as the dependent
    // lists are adjusted there.
    menu.OnSelChangeSystemType();
    // The LT system fixes the camera and has neither a second camera nor a shear axis to choose,
    // so those lists are locked. Going back to system 0 must unlock them and restore the DMK
    // camera.
    EXPECT_FALSE(Combo(menu, 2505)->isEnabled());
    EXPECT_FALSE(Combo(menu, 2506)->isEnabled());
    EXPECT_EQ(Combo(menu, 2504)->currentText(), "See3Cam Camera");
    test::Shot(menu, "hardware_options_lt");
    system->setCurrentIndex(0);
    menu.OnSelChangeSystemType();
    EXPECT_TRUE(Combo(menu, 2505)->isEnabled());
    EXPECT_TRUE(Combo(menu, 2506)->isEnabled());
    EXPECT_EQ(Combo(menu, 2504)->currentText(), "DMK Camera");

    CHardwareOptionsDlg startup(&document, true);
    ASSERT_TRUE(startup.OnInitDialog());
    startup.show();
    EXPECT_FALSE(FindControl<QPushButton>(&startup, 2)->isVisible());
    EXPECT_EQ(FindControl<QLabel>(&startup, 2508)->text(),
              "Please confirm your hardware options  ");
    EXPECT_TRUE(FindControl<QLabel>(&startup, 2508)->isVisible());
    test::Shot(startup, "hardware_options_startup");
}

TEST_F(HardwareOptions, ApplyProgramsTheBoardWhilePaused)
{
    // Optics 0 is a value Apply has to replace with 3, while the leading true and the closing 1 to
    // 4 are not offered in the dialog and must be kept.
    board.info = {true, 5, -1, false, 0, 39, {1, 2, 3, 4}};
    CHardwareOptionsDlg dialog(&document, false);
    ASSERT_TRUE(dialog.OnInitDialog());
    Combo(dialog, 2503)->setCurrentIndex(1);
    dialog.OnSelChangeSystemType();
    dialog.OnApply();
    // Only the hardware block is sent, between the pause and its release. The 500 ms come after
    // the worker has confirmed the pause and before the first upload.
    EXPECT_EQ(journal.entries,
              (Entries{"request 16", "wait pause", "sleep 500", "upload hardware", "request 0"}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const TolvexHardwareInfo expected{true, 9, -1, false, 3, 63, {1, 2, 3, 4}};
    EXPECT_EQ(board.info, expected);

    journal.entries.clear();
    // Opens on the LT values just applied, so this also covers the way back: device 63 to 39,
    // camera 9 to 5, and the second camera from -1 to 9.
    CHardwareOptionsDlg g2(&document, false);
    ASSERT_TRUE(g2.OnInitDialog());
    Combo(g2, 2503)->setCurrentIndex(0);
    g2.OnSelChangeSystemType();
    Combo(g2, 2505)->setCurrentIndex(1);
    Combo(g2, 2506)->setCurrentIndex(1);
    g2.OnApply();
    const TolvexHardwareInfo g2Info{true, 5, 9, true, 3, 39, {1, 2, 3, 4}};
    EXPECT_EQ(board.info, g2Info);
}

TEST_F(HardwareOptions, WorkerThatDoesNotPauseGetsNothing)
{
    // The request is accepted but the wait fails. The request must still be withdrawn, or the
    // worker would pause later with nobody to release it.
    engine.pauses = false;
    board.info = {false, 5, -1, false, 0, 39, {}};
    const TolvexHardwareInfo before = board.info;
    CHardwareOptionsDlg dialog(&document, false);
    ASSERT_TRUE(dialog.OnInitDialog());
    Combo(dialog, 2503)->setCurrentIndex(1);
    dialog.OnApply();
    EXPECT_EQ(journal.entries, (Entries{"request 16", "wait pause", "request 0"}));
    // The fake hands out the real structure, so this shows that the choices are written only after
    // the pause is confirmed. Writing them earlier would leave the program and the board with
    // different values.
    EXPECT_EQ(board.info, before);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(prompts.Requests().size(), 1u);
}

TEST_F(HardwareOptions, WithoutTheBoardNothingOpens)
{
    hasBoard = false;
    CHardwareOptionsDlg dialog(&document, true);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);  // no modal loop: it would not return here
    EXPECT_EQ(Texts(), (Entries{"Cannot Connect to TolvexController"}));
    EXPECT_TRUE(journal.entries.empty());

    // The board gone between opening and Apply.
    hasBoard = true;
    CHardwareOptionsDlg later(&document, false);
    ASSERT_TRUE(later.OnInitDialog());
    // Apply looks the board up again instead of keeping a pointer from opening time, so its loss
    // is noticed before any pause is requested.
    hasBoard = false;
    later.OnApply();
    EXPECT_TRUE(journal.entries.empty());
    // One message comes from DoModal above and one from Apply.
    EXPECT_EQ(prompts.Requests().size(), 2u);
}

// A collection of another type (16, the biaxial tester).
class OtherCollection : public Collection {
public:
    // The type is what the lookup checks; the overrides below exist only to make the class
    // concrete.
    OtherCollection() { collectionType = 16; }
    int Initialize() override { return 1; }
    int Prepare() override { return 1; }
    int Start() override { return 1; }
    int Run(bool*) override { return 1; }
    int Finish() override { return 1; }
    void Reserved() override {}
    void Abort() override {}
};

// Uses no fixture, so no maker is installed and ToolsOf runs its real lookup.
TEST(LiveToolsLookup, OnlyACompressionTestWithItsControllers)
{
    OtherCollection other;
    // A board sits in the right slot and is still not handed out, so the collection's type decides
    // before its devices are considered.
    other.devices[1] = std::make_unique<CTolvexController>();
    LiveTools none = ToolsOf(&other);
    EXPECT_EQ(none.engine, nullptr);
    EXPECT_EQ(none.board, nullptr);
    EXPECT_EQ(ToolsOf(nullptr).engine, nullptr);

    RecordingPrompts prompts;
    ScopedPrompts scope(prompts);
    test::StandInDocument document;
    document.collection = &other;
    CHardwareOptionsDlg dialog(&document, false);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text, "Cannot Connect to TolvexController");

    // The other dialogs on the same collection reach no controller either.
    CFactorySettingsDlg factory(&document);
    FindControl<QPushButton>(&factory, CFactorySettingsDlg::kProgramLt)->click();
    COpticsCalibrateDlg* zoom = new COpticsCalibrateDlg(&document);
    EXPECT_FALSE(zoom->Create(nullptr));
    // Create failed, so the dialog has not taken charge of its own lifetime and the test frees it.
    delete zoom;
    CMainFrame frame;
    EXPECT_FALSE(OpenOpticsCenterCalibration(frame, document));
    EXPECT_FALSE(frame.DialogOpen(DialogSlot::OpticsCenter));
    ControlParameters controls;
    CAdvancedDlg advanced(controls, &document, true);
    advanced.OnInitDialog();
    // Without a controller the advanced dialog still works: it hides the temperature group and OK
    // succeeds without a message.
    EXPECT_TRUE(FindControl<QWidget>(&advanced, CAdvancedDlg::kTemperatureGroup)->isHidden());
    EXPECT_TRUE(advanced.OnOK());
    // One message came from the hardware options, so of the four dialogs after it just two
    // complain.
    ASSERT_EQ(prompts.Requests().size(), 3u);
    EXPECT_EQ(prompts.Requests()[1].text, "Cannot Connect to TolvexController");
    EXPECT_EQ(prompts.Requests()[2].text, "Cannot Connect to TolvexController");

    CollectTessivaneCrimble engine;
    engine.hardwareFamily = 1;
    // An engine without devices is still usable as an engine; a missing board must not take the
    // whole result down. The lookup is repeated after each change below because a result describes
    // only the moment it was made.
    LiveTools empty = ToolsOf(&engine);
    EXPECT_NE(empty.engine, nullptr);
    EXPECT_EQ(empty.board, nullptr);
    engine.devices[1] = std::make_unique<CTolvexController>();
    EXPECT_NE(ToolsOf(&engine).board, nullptr);
    engine.hardwareFamily = 0;  // the board is not the controller of family 0
    EXPECT_EQ(ToolsOf(&engine).board, nullptr);
    EXPECT_EQ(ToolsOf(&engine).heater, nullptr);
}

// The real board controller, inside a compression engine, on the simulator.
class HardwareOptionsOverPty : public test::BoardOverPty {
protected:
    void SetUp() override
    {
        test::BoardOverPty::SetUp();
        // Connecting in the base set-up may already have used the clock. Clearing makes the first
        // recorded pause the one from Apply.
        clock.ClearPauses();
    }
};

TEST_F(HardwareOptionsOverPty, ApplySendsTheHardwareBlock)
{
    // The leading false, camera 5, optics 0 and device 39 describe the other system; 7 to 10 are
    // unlike any code in the block, so they are easy to follow to its end.
    board->HardwareInfo() = {false, 5, -1, false, 0, 39, {7, 8, 9, 10}};
    CHardwareOptionsDlg dialog(&document, true);
    ASSERT_TRUE(dialog.OnInitDialog());
    FindControl<QComboBox>(&dialog, 2503)->setCurrentIndex(1);
    dialog.OnSelChangeSystemType();
    dialog.OnApply();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(clock.Pauses().front(), 500);
    // The board's own codes for the cameras, optics and device (the block's upload lines).
    std::vector<std::string> lines;
    ASSERT_TRUE(
        tolvex::HardwareInfoUploadLines({false, 9, -1, false, 3, 63, {7, 8, 9, 10}}, lines));
    // One line for the block's number and ten for its values: four from the array and six before
    // it.
    ASSERT_EQ(lines.size(), 11u);
    std::string expected;
    for (const std::string& line : lines) {
        expected += line;
    }
    EXPECT_EQ(sim.ReceivedBytes(), expected);
    // The text above comes from the program's own encoder, so an error there would match itself.
    // The literal pins the actual bytes: camera 9 as 3, no second camera as 0, optics 3 as 4,
    // device 63 as 4.
    EXPECT_EQ(sim.ReceivedBytes(), "0F 4\r0\r3\r0\r0\r4\r4\r7\r8\r9\r10\r");
    // With the real engine the release shows in its request code; anything else here would leave
    // the worker paused after the dialog has closed.
    EXPECT_EQ(engine->requestCode.load(), RequestCodes::None);
    EXPECT_TRUE(prompts.Requests().empty());
}

}  // namespace
}  // namespace qm
