// Test support for the review's modeless dialogs: a recorded test "Test" in a fresh folder
// (three images, a data table with force and tip displacement, shear data on request), opened
// in a document of a main frame, with the profile in a folder of its own and the boxes recorded.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/shell/MainWindow.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/UiPrompts.h"
#include "protocol/CollectionFactory.h"
#include "review/session/DocumentReview.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/review/recorded/RecordedTestFile.h"

namespace qm::test {

// The first widget of the dialog with that control id, cast to its class.
template <class T>
T* Control(QWidget& dialog, int id)
{
    for (T* widget : dialog.findChildren<T*>()) {
        if (ControlIdOf(widget) == id) {
            return widget;
        }
    }
    return nullptr;
}

// Runs answer on the next modal dialog once it is up (the colour picker, the file chooser),
// while the caller's exec() waits.
inline void AnswerNextModal(std::function<void(QWidget&)> answer)
{
    QTimer::singleShot(0, [answer = std::move(answer)] {
        QWidget* modal = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 5000);
        if (modal != nullptr) {
            answer(*modal);
        }
    });
}

class ReviewDialogFixture : public ProfileFixture {
protected:
    ReviewDialogFixture() : m_crimble(17, [] { return std::make_unique<FakeCrimble>(); }) {}

    void SetUp() override
    {
        ProfileFixture::SetUp();
        m_previousPrompts = InstallPrompts(&prompts);
        RegisterDocumentReview();
        frame = std::make_unique<CMainFrame>();
    }

    void TearDown() override
    {
        CloseDocument(std::exchange(doc, nullptr));
        // Dialogs already closed go first, as the event loop would have deleted them.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RegisterReviewSessionFactory({});
        InstallPrompts(m_previousPrompts);
        theApp().reviewSplit = false;
        ProfileFixture::TearDown();
    }

    // The recorded test with images at 12300, 12400 and 12500 ms; with shear, the data table
    // has an X force column.
    void OpenTest(bool shear = false)
    {
        namespace fs = std::filesystem;
        WriteBytes(folder / "Test.tst", test::RecordedTestFileText());
        fs::create_directories(folder / "Logs");
        // The run writes its phase timing with its first data row.
        WriteBytes(folder / "Logs" / "Test_PhaseTiming.csv",
                   "Set,SetName,Cycle,Phase,StartTime(s)\r\n1,Data1,1,Compress,12300\r\n");
        // And a tracking-point row with each image.
        WriteBytes(folder / "Logs" / "Test_TrackingPoint.csv",
                   "Time (mS),XPixel,YPixel\r\n12300,4,2\r\n12400,4,2\r\n12500,4,2\r\n");
        WriteBytes(folder / "TestData.csv",
                   shear ? "Time(ms),ZForce(uN),ZTip Displacement(um),XForce(uN)\r\n"
                           "12300,10.5,2.25,1\r\n12400,11,3,2\r\n12500,12,4,3\r\n"
                         : "Time(ms),Force(uN),Tip Displacement(um)\r\n"
                           "12300,10.5,2.25\r\n12400,11,3\r\n12500,12,4\r\n");
        fs::create_directories(folder / "Images");
        for (const char* name : {"Test.00012300.jpg", "Test.00012400.jpg", "Test.00012500.jpg"}) {
            std::unique_ptr<Image> image;
            ASSERT_EQ(CImageLoader::CreateFilledImage(image, kKindMono8, kFormatJpeg, 8, 4, 60), 0);
            ASSERT_EQ(CImageLoader().WriteImage(image.get(), (folder / "Images" / name).string(),
                                                90, false, false),
                      0);
        }
        doc = CreateDocument(frame.get(), &area);
        ASSERT_TRUE(doc->OpenRecordedTest((folder / "Test.tst").string()));
        review = dynamic_cast<CDocumentReview*>(doc->Review());
        ASSERT_NE(review, nullptr);
    }

    // The dialog in the frame's slot while it is open, else null.
    template <class T>
    T* Open(DialogSlot slot)
    {
        return frame->DialogOpen(slot) ? qobject_cast<T*>(frame->DialogIn(slot).data()) : nullptr;
    }

    RecordingPrompts prompts;
    TempDir folder;
    QMdiArea area;
    std::unique_ptr<CMainFrame> frame;
    CCrimblerQuibDoc* doc = nullptr;  // in the list of open documents, which owns it
    CDocumentReview* review = nullptr;

private:
    ScopedCollectionMaker m_crimble;
    IUiPrompts* m_previousPrompts = nullptr;
};

}  // namespace qm::test
