// The review services as the document offers them to the window side: its review session
// selects, reads and draws through them on the document's own members and settings.
#include <gtest/gtest.h>

#include <QImage>
#include <QMdiArea>
#include <QPainter>
#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "protocol/CollectionFactory.h"
#include "review/session/DocumentReview.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/review/recorded/RecordedTestFile.h"
#include "tests/review/session/SavedAppFields.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::WriteBytes;

class DocumentServices : public test::ProfileFixture {
protected:
    DocumentServices() : m_crimble(17, [] { return std::make_unique<test::FakeCrimble>(); }) {}
    void SetUp() override
    {
        ProfileFixture::SetUp();
        RegisterDocumentReview();
    }
    test::TempDir folder;
    test::SavedAppFields saved;
    QMdiArea area;

private:
    ScopedCollectionMaker m_crimble;
};

TEST_F(DocumentServices, SessionSelectsAndDrawsOnTheDocumentsMembers)
{
    WriteBytes(folder / "Test.tst", test::RecordedTestFileText());
    WriteBytes(folder / "TestData.csv", "Time(ms),Force(uN)\r\n100,1\r\n200,3\r\n");
    fs::create_directories(folder / "Logs");
    fs::create_directories(folder / "Images");
    for (const char* name : {"Test.00000100.jpg", "Test.00000200.jpg"}) {
        std::unique_ptr<Image> image;
        ASSERT_EQ(CImageLoader::CreateFilledImage(image, kKindMono8, kFormatJpeg, 8, 4, 60), 0);
        ASSERT_EQ(CImageLoader().WriteImage(image.get(), (folder / "Images" / name).string(), 90,
                                            false, false),
                  0);
    }
    CCrimblerQuibDoc document(nullptr, &area);
    ASSERT_TRUE(document.OpenRecordedTest((folder / "Test.tst").string()));
    IReviewSession* review = document.Review();
    ASSERT_NE(review, nullptr);

    review->SelectImage(1);
    EXPECT_EQ(review->CurrentImage(), 1);
    ASSERT_NE(review->ReviewImage(), nullptr);
    EXPECT_EQ(review->GetForceAt("00000200.jpg"), 3.0);
    EXPECT_EQ(review->MakeImageFileName("00000100.jpg"), "Test.00000100.jpg");
    EXPECT_EQ(review->FindImageIndexByName("00000200"), 1);

    // The graph reads the document's settings: off by default, drawn once switched on.
    CImageViewSettings& settings = document.m_imageViewSettings;
    settings.m_graphLocX = 0;
    settings.m_graphLocY = 0;
    settings.m_graphSizeX = 20;
    settings.m_graphSizeY = 10;
    // Opening fits the views' zoom to the application's layout, which other tests change.
    settings.m_zoomX = 1.0;
    settings.m_zoomY = 1.0;
    review->UpdateGraphRange(-1, -1);
    review->SetGraphCurrentIndex(1);
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        EXPECT_EQ(review->DrawGraph(painter), 0);
        settings.m_showGraphOveralay = 1;
        EXPECT_EQ(review->DrawGraph(painter), 1);
    }
    EXPECT_EQ(image.pixelColor(20, 0), QColor(0, 255, 0));  // the marker on image 1's point
}

}  // namespace
}  // namespace qm
