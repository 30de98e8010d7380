// The data output settings dialog: the profile's two values and the test's "Images" folder.
#include "app/dialogs/DataOutputSettingsDlg.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "app/shared/ControlIds.h"
#include "platform/ProfileStore.h"
#include "tests/app/document/DocFakes.h"
#include "tests/app/shared/Shots.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Fixture with a real test folder on disk and a scripted collection pointing to it, so the tests
// can check the dialog's three effects: the profile's values, the "Images" folder and the
// collection's imageSubFolder. Run does one whole visit to the dialog, and the tests look at what
// remains afterwards.
class DataOutputSettings : public test::ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        testFolder = Dir().Path() / "Test001";
        fs::create_directories(testFolder);
        collection.testFolder = testFolder.string();
    }
    fs::path Images() const { return testFolder / "Images"; }
    // Returns the raw file, so an added key or a rewritten value shows as a difference. A file
    // that does not exist reads as empty text.
    std::string ProfileText() const
    {
        std::ifstream in(AppProfile().FilePath());
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Opens a new dialog with quality 90 and the box ticked, whatever the profile holds, fills in
    // both values and presses the given button.
    void Run(const QString& quality, bool subFolder, int button)
    {
        CDataOutputSettingsDlg dialog(90, 1, &collection);
        FindControl<QLineEdit>(&dialog, CDataOutputSettingsDlg::kImageQuality)->setText(quality);
        FindControl<QCheckBox>(&dialog, CDataOutputSettingsDlg::kImageSubFolder)
            ->setChecked(subFolder);
        FindControl<QPushButton>(&dialog, button)->click();
    }

    RecordingPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::shared_ptr<test::RunScript> script = std::make_shared<test::RunScript>();
    test::ScriptedBiaxial collection{script};
    fs::path testFolder;
};

TEST_F(DataOutputSettings, FormAsShown)
{
    CDataOutputSettingsDlg dialog(90, 1, &collection);
    EXPECT_FALSE(
        FindControl<QPushButton>(&dialog, CDataOutputSettingsDlg::kConfigureColumns)->isEnabled());
    EXPECT_EQ(FindControl<QLineEdit>(&dialog, CDataOutputSettingsDlg::kImageQuality)->text(), "90");
    EXPECT_TRUE(
        FindControl<QCheckBox>(&dialog, CDataOutputSettingsDlg::kImageSubFolder)->isChecked());
    test::SaveShot(dialog, "data_output_settings");
}

TEST_F(DataOutputSettings, OkStoresAndMakesTheFolder)
{
    Run("150", true, IDOK);
    // The fallback of 0 differs from the expected value, so a key that was never written fails the
    // check. The last GetInt below uses 1 for the same reason.
    EXPECT_EQ(AppProfile().GetInt("DataPreferences", "ImageQuality", 0), 150);
    EXPECT_EQ(AppProfile().GetInt("DataPreferences", "ImageSubFolder", 0), 1);
    EXPECT_TRUE(fs::is_directory(Images()));
    EXPECT_EQ(collection.imageSubFolder, 1);

    Run("150", false, IDOK);
    EXPECT_EQ(AppProfile().GetInt("DataPreferences", "ImageSubFolder", 1), 0);
    EXPECT_FALSE(fs::exists(Images()));  // empty, so removed
    EXPECT_EQ(collection.imageSubFolder, 0);
}

TEST_F(DataOutputSettings, AFolderWithImagesStays)
{
    fs::create_directories(Images());
    // The temporary stream closes at the end of the statement, so the image is on disk before the
    // dialog runs.
    std::ofstream(Images() / "Image0001.jpg") << "x";
    Run("90", false, IDOK);
    EXPECT_TRUE(fs::exists(Images() / "Image0001.jpg"));
    // The setting is switched off even though the folder has to stay.
    EXPECT_EQ(collection.imageSubFolder, 0);
}

TEST_F(DataOutputSettings, CancelTouchesNothing)
{
    // Gives the profile some content, so that the comparison below is not between two empty texts.
    AppProfile().WriteInt("DataPreferences", "ImageQuality", 80);
    const std::string before = ProfileText();
    collection.imageSubFolder = 1;
    Run("10", false, IDCANCEL);
    EXPECT_EQ(ProfileText(), before);
    EXPECT_FALSE(fs::exists(Images()));
    EXPECT_EQ(collection.imageSubFolder, 1);
    // The first Cancel had the box off; this one has it on and must not create the folder.
    Run("10", true, IDCANCEL);
    EXPECT_FALSE(fs::exists(Images()));
}

TEST_F(DataOutputSettings, QualityThatIsNoNumberIsRefused)
{
    const std::string before = ProfileText();
    Run("high", true, IDOK);
    EXPECT_EQ(prompts.Requests().size(), 1U);
    EXPECT_EQ(ProfileText(), before);
    // The ticked box was valid, but one bad field holds back the whole OK.
    EXPECT_FALSE(fs::exists(Images()));
}

}  // namespace
}  // namespace qm
