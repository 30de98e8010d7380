// A document's review side: made through the registered factory, opening a recorded test
// through it, and reviewing a test whose devices name real ports without opening one.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "engines/BothEngines.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "review/session/DocumentReview.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/review/recorded/RecordedTestFile.h"
#include "tests/review/recorded/ReviewImages.h"
#include "tests/sim/PtyHarness.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The tests make real documents in a QMdiArea and open recorded tests through them. The fixture
// registers the engines and the review session factory first, because a document made without the
// factory has no review side. To show that no port is touched, the test file names a pty's slave
// as the port, OpenWatch counts opens of that path through inotify, and a poll of the master end
// looks for bytes sent.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

using test::WriteJpeg;

// A recorded compression test whose controller, sensor and temperature controller all name
// the pty's slave as their port.
std::string TestFileNaming(const std::string& port)
{
    // The four device rows are counted again after the open, so zero opens of the port cannot come
    // from devices that were dropped while reading.
    return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n"
           "\r\nBEGIN_DEVICES\r\n1\tQuellometer\t" + port + "\tAutoDetectCOM\tTemperature\t37\r\n"
           "3\tKeyenceGT\t" + port + "\tAutoDetectCOM\tAxis 2\tLocation Far\r\n"
           "5\tThorTempControlTC200\t" + port + "\tAutoDetectCOM\tTemperature\t38\r\n"
           "6\tLabviewDevice\t" + port + "\t115200\r\n\r\n"
           "BEGIN_HARDWAREOPTS\r\nTemperatureSetPoint\t38\r\n\r\n\r\n"
           "BEGIN_CONTROLS\r\nZoom\t1.75\r\n" +
           test::SetTableBlock();
}

// Counts the opens of one file.
class OpenWatch {
public:
    // The descriptor is non-blocking so that Opens can empty the queue without waiting. If either
    // call fails, m_watch is -1; a test must check Watching first, or a count of 0 would prove
    // nothing.
    explicit OpenWatch(const std::string& path)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(m_fd >= 0 ? inotify_add_watch(m_fd, path.c_str(), IN_OPEN) : -1)
    {
    }
    ~OpenWatch()
    {
        // Closing the inotify descriptor removes its watch as well.
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor twice.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Watching() const { return m_watch >= 0; }
    // Drains the queued events and adds them to m_opens, so each call returns the total since
    // construction and not just the new opens.
    int Opens()
    {
        // The bytes are read in place as inotify_event, which needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read return -1, which is the normal way out of
            // the loop.
            if (n <= 0) {
                return m_opens;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((e->mask & IN_OPEN) != 0) {
                    ++m_opens;
                }
                // Events vary in length: len bytes of name may follow the fixed part, and stepping
                // by the fixed part alone would land inside them.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int m_fd;
    int m_watch;
    int m_opens = 0;
};

class DocReview : public test::ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        RegisterEngines();
        RegisterDocumentReview();
        DocumentHooks hooks;
        // The path is worked out when the hook is called. None of these tests writes a file there,
        // so the recorded test has to supply the collection.
        hooks.hardwareIniPath = [this] { return (Dir().Path() / "Hardware.ini").string(); };
        SetDocumentHooks(hooks);
        area.resize(800, 600);
    }
    void TearDown() override
    {
        // The hook captures this, so it must be cleared before the fixture is destroyed. The
        // factory is cleared too and does not carry over to later tests in the process.
        SetDocumentHooks({});
        RegisterReviewSessionFactory({});
        ProfileFixture::TearDown();
    }

    // Documents hold on to this area by pointer; they are locals of the tests and so are gone
    // before it.
    QMdiArea area;
    RecordingPrompts prompts;
};

TEST_F(DocReview, EveryDocumentGetsItsReviewSession)
{
    CCrimblerQuibDoc first(nullptr, &area);
    CCrimblerQuibDoc second(nullptr, &area);
    ASSERT_NE(first.Review(), nullptr);
    ASSERT_NE(second.Review(), nullptr);
    EXPECT_NE(first.Review(), second.Review());
    // The cast to a reference throws if the session is of another type; comparing addresses shows
    // that it belongs to this very document and not to the second.
    EXPECT_EQ(&dynamic_cast<CDocumentReview&>(*first.Review()).Document(), &first);
    EXPECT_EQ(first.Review()->ReviewImage(), nullptr);
    RegisterReviewSessionFactory({});
    CCrimblerQuibDoc without(nullptr, &area);
    EXPECT_EQ(without.Review(), nullptr);
    EXPECT_FALSE(without.OpenRecordedTest((Dir().Path() / "none.tst").string()));
}

TEST_F(DocReview, ReviewingATestOpensNoPort)
{
    ScopedPrompts scoped(prompts);
    sim::PtyPair pty;
    ASSERT_TRUE(pty.Open()) << pty.Error();
    // Made after the pty is open, because inotify reports only what happens once the watch is in
    // place; opens by the harness itself are not counted.
    OpenWatch watch(pty.SlavePath());
    ASSERT_TRUE(watch.Watching());

    const fs::path folder = Dir().Path() / "T1";
    fs::create_directories(folder / "Images");
    fs::create_directories(folder / "Logs");
    WriteText(folder / "T1.tst", TestFileNaming(pty.SlavePath()));
    WriteText(folder / "T1Data.csv", "Time(ms),Force(uN)\r\n100,5\r\n");
    WriteText(folder / "Logs" / "T1_PhaseTiming.csv",
              "Set,SetName,Cycle,Phase,StartTime(s)\r\n1,Data1,1,Compress,100\r\n");
    WriteText(folder / "Logs" / "T1_TrackingPoint.csv", "Time (mS),XPixel,YPixel\r\n100,4,2\r\n");
    WriteJpeg(folder / "Images" / "T1.00000100.jpg", 2448);

    CCrimblerQuibApp& app = theApp();
    // Both values differ from those expected after the open, 2448 and false, so the checks show
    // that the open wrote them.
    app.cameraWidth = 640;
    app.reviewSplit = true;
    {
        // The inner block ends the document before the opens are counted, so a port opened while
        // closing would be caught too.
        CCrimblerQuibDoc doc(nullptr, &area);
        ASSERT_TRUE(doc.OpenRecordedTest((folder / "T1.tst").string()));
        EXPECT_EQ(doc.m_mode.load(), CCrimblerQuibDoc::kModeReview);
        ASSERT_NE(doc.GetCollection(), nullptr);
        EXPECT_EQ(doc.GetCollection()->devices.size(), 4U);
        EXPECT_EQ(doc.Review()->ImageCount(), 1);
        auto& review = dynamic_cast<CDocumentReview&>(*doc.Review());
        EXPECT_EQ(review.m_data.m_dataTable.size(), 1U);
        // The sizes read go back to the application and the view settings.
        EXPECT_EQ(app.cameraWidth, 2448);
        EXPECT_FALSE(app.reviewSplit);
        EXPECT_EQ(doc.m_imageViewSettings.m_trackedPointRadius, 15);
        EXPECT_TRUE(doc.Close());  // the recorded installation goes too
    }
    EXPECT_EQ(watch.Opens(), 0);
    // With a timeout of 0 the poll returns at once; bytes written to the slave would make the
    // master readable and give 1.
    pollfd p{pty.MasterFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // nothing was sent
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(DocReview, AFileWithoutCollectionIsRefusedWithOneBox)
{
    ScopedPrompts scoped(prompts);
    WriteText(Dir().Path() / "x.tst", "not a test\r\n");
    CCrimblerQuibDoc doc(nullptr, &area);
    EXPECT_FALSE(doc.OpenRecordedTest((Dir().Path() / "x.tst").string()));
    ASSERT_EQ(prompts.Requests().size(), 1U);
    // The box says which file and why.
    const std::string text = prompts.Requests()[0].text;
    // Only the start is compared because the reason follows it in the same box, so the user gets
    // one message and not two.
    EXPECT_TRUE(text.starts_with("ERROR\nSelected test contains no data\n")) << text;
    EXPECT_NE(text.find("Cannot load test file " + (Dir().Path() / "x.tst").string() +
                        ": no BEGIN_FILE line\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(doc.GetCollection(), nullptr);
}

}  // namespace
}  // namespace qm
