// The factory settings dialog against recording fakes, and Program LT over a pty against the
// board simulator.
#include "app/dialogs/FactorySettingsDlg.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QPushButton>

#include "app/shared/DlgOccManager.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "tests/app/shared/AppFakes.h"
#include "tests/app/dialogs/BoardOverPty.h"
#include "tests/app/shared/Shots.h"
#include "tests/app/dialogs/hardware_options_fakes.h"
#include "tests/devices/board/TolvexFixture.h"

namespace qm {
namespace {

using Entries = std::vector<std::string>;
// The journal that programming leaves after its own first steps: pause the worker, let it settle
// for 500 ms, send four blocks, release the worker with request 0. The comparisons are on whole
// vectors, so a swapped or extra step fails too.
const Entries kUploads = {"request 16",      "wait pause", "sleep 500",     "upload piezo",
                          "upload hardware", "upload pid", "upload optics", "request 0"};

// The dialog is declared last, so the document and font manager it works with exist before it and
// outlive it.
class FactorySettings : public test::ToolDialogFixture {
protected:
    FactorySettings()
    {
        // These values differ from both systems' defaults, so a field that programming forgets to
        // set shows up. The closing 11 to 14 must survive, as the expected values below repeat
        // them.
        board.info = {true, 6, 10, true, 1, 40, {11, 12, 13, 14}};
        // No table starts with 0, which makes the clearing of the first entry visible later.
        board.presets = {{{5, 6, 7, 8, 9, 10}, {15, 16, 17, 18, 19, 20}, {25, 26, 27, 28, 29, 30}}};
        dialog.UpdateData(false);
    }
    void Click(int id) { FindControl<QPushButton>(&dialog, id)->click(); }

    test::StandInDocument document;
    CDlgOccManager fonts;
    CFactorySettingsDlg dialog{&document};
};

TEST_F(FactorySettings, WithoutTheBoardEveryButtonOnlyTellsSo)
{
    // The fixture's maker reads this flag whenever tools are looked up, so clearing it works
    // although the dialog already exists.
    hasBoard = false;
    const test::BoardState before = board;
    for (int id : {2483, 2484, 2486, 2487}) {
        Click(id);
    }
    EXPECT_EQ(Texts(), Entries(4, "Cannot Connect to TolvexController"));
    // The engine is still available here, so an empty journal also shows that no pause was
    // requested before the board was found missing.
    EXPECT_TRUE(journal.entries.empty());
    EXPECT_EQ(board.info, before.info);
    EXPECT_EQ(board.scale, before.scale);
}

TEST_F(FactorySettings, ExportAndProgramFilesInOrder)
{
    dialog.show();
    test::Shot(dialog, "factory_settings");
    Click(2483);
    // Exporting writes the files without pausing the worker: no request 16 appears.
    EXPECT_EQ(journal.entries,
              (Entries{"write piezo", "write hardware", "write pid", "write optics"}));
    journal.entries.clear();
    Click(2484);
    // The four files are read before the pause is requested, so file access does not lengthen the
    // time the worker stands still.
    Entries expected{"read piezo", "read hardware", "read pid", "read optics"};
    expected.insert(expected.end(), kUploads.begin(), kUploads.end());
    EXPECT_EQ(journal.entries, expected);
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(FactorySettings, ProgramSetsTheSystemsDefaults)
{
    Click(2487);  // LT
    // The scale goes through a setter that writes to the journal with six decimals. The other
    // defaults are written through references and leave no entry, so they are checked in the board
    // state below.
    EXPECT_EQ(journal.entries.front(), "set scale 0.496000");
    EXPECT_EQ(Entries(journal.entries.begin() + 1, journal.entries.end()), kUploads);
    const TolvexHardwareInfo lt{false, 9, -1, false, 3, 63, {11, 12, 13, 14}};
    EXPECT_EQ(board.info, lt);
    EXPECT_EQ(board.pid, (TolvexPid{37.0, 0.85, 0.035, 0.035, -0.092, 90.249}));
    EXPECT_EQ(board.piezo.a, (std::array<double, 4>{0.7, 0.44, 0.28, 0.11}));
    EXPECT_EQ(board.piezo.d, (std::array<double, 4>{0.57, 0.37, 0.16, 0.09}));
    // Programming clears the first preset of the three tables and leaves the rest: entry 1 of the
    // second table is still 16.
    for (const auto& table : board.presets) {
        EXPECT_EQ(table[0], 0);
    }
    EXPECT_EQ(board.presets[1][1], 16);

    // This click starts from the LT values just programmed, so device 63 must go back to 39 and
    // camera 9 to 5.
    FindControl<QCheckBox>(&dialog, 2440)->setChecked(true);
    Click(2486);  // Gen2 with the auxiliary camera, no shear axis
    const TolvexHardwareInfo gen2{false, 5, 9, false, 3, 39, {11, 12, 13, 14}};
    EXPECT_EQ(board.info, gen2);
    // 0.33F widened to double is not the double 0.33, so the exact comparison needs the same cast.
    EXPECT_EQ(board.scale, static_cast<double>(0.33F));
    FindControl<QCheckBox>(&dialog, 2440)->setChecked(false);
    FindControl<QCheckBox>(&dialog, 2439)->setChecked(true);
    Click(2486);
    // Unticking the auxiliary camera must take camera2 from 9 back to -1, not leave the earlier
    // choice in place.
    EXPECT_EQ(board.info.camera2, -1);
    EXPECT_TRUE(board.info.shearAxis);
}

TEST(FactorySettingsTexts, CheckBoxCaptionsKeepTheirBlanks)
{
    CFactorySettingsDlg dialog(nullptr);
    // The comparison is exact, so trimming the blank at the end of a caption fails the test.
    EXPECT_EQ(FindControl<QCheckBox>(&dialog, 2439)->text(), "Has Shear Axis ");
    EXPECT_EQ(FindControl<QCheckBox>(&dialog, 2440)->text(), "Has Auxilliary Camera ");
    EXPECT_EQ(dialog.windowTitle(), "Factory Settings");
}

using FactorySettingsOverPty = test::BoardOverPty;

TEST_F(FactorySettingsOverPty, ProgramLtUploadsInOrder)
{
    // Camera 5, optics 0 and device 39 must all be replaced by LT values, while 1 to 4 must come
    // through as the block's last lines.
    board->HardwareInfo() = {true, 5, 9, true, 0, 39, {1, 2, 3, 4}};
    CFactorySettingsDlg dialog(&document);
    FindControl<QPushButton>(&dialog, 2487)->click();
    // Blocks open with 0F and their number: 5 for piezo, 4 for hardware, 3 for pid, 6 for optics,
    // the same order as in kUploads. In the hardware block camera 9 goes out as 3, the absent
    // camera -1 as 0, optics 3 as 4 and device 63 as 4.
    EXPECT_EQ(sim.ReceivedBytes(),
              "0F 5\r"
              "0.570000\r0.370000\r0.160000\r0.090000\r"  // d, c, b, a
              "0.710000\r0.380000\r0.280000\r0.100000\r"
              "0.300000\r0.200000\r0.120000\r0.080000\r"
              "0.700000\r0.440000\r0.280000\r0.110000\r"
              "0F 4\r0\r3\r0\r0\r4\r4\r1\r2\r3\r4\r"  // 9, -1, 0, 3, 63 in the board's codes
              "0F 3\r37.000000\r0.850000\r0.035000\r0.035000\r-0.092000\r90.249000\r"
              "0F 6\r0.496000\r");
    EXPECT_TRUE(prompts.Requests().empty());
}

}  // namespace
}  // namespace qm
