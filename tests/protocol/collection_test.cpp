/*
 * Checks the operations that Collection offers over its devices, cameras and displays. Most tests
 * fill a FakeCollection with fakes that write to a shared Journal, run one operation and compare
 * the notes, which fixes both the order of visits and where an operation stops. Log lines are
 * caught with LogCapture, and waits are measured on a FakeClock, so no test really sleeps. Objects
 * are often added out of order on purpose, because lookups, visits and destruction have to follow
 * ascending ids. Journals are declared before the collections that use them, since destructors
 * still write notes.
 */
#include "protocol/Collection.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "devices/instruments/KeyenceGT.h"
#include "devices/tvVirtual.h"
#include "display/ImageWindow.h"
#include "display/VideoWindow.h"
#include "platform/ProcessClock.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

using test::AddFakeDevice;
using test::FakeCollection;
using test::Journal;
using test::LogCapture;

constexpr int kNone = Collection::kNone;

// Does nothing; the tests only compare its address.
void RecordText(std::string, int, intptr_t) {}

TEST(Collection, InitialFields)
{
    FakeCollection c(17);
    EXPECT_EQ(c.trackingFolderName, "Tracking");
    EXPECT_EQ(c.tracingFolderName, "Tracing");
    EXPECT_EQ(c.imagesFolderName, "Images");
    EXPECT_EQ(c.auxImagesFolderName, "AuxiliaryImages");
    EXPECT_EQ(c.opticsType, -1);
    EXPECT_EQ(c.imageQuality, 90);
    EXPECT_EQ(c.imageSubFolder, 1);
    EXPECT_FALSE(c.modified);
    EXPECT_FALSE(c.startTimeTaken);
    EXPECT_EQ(c.setTable.repeatAll, 1);
    // The thread count depends on the machine, so only its lower bound is fixed.
    EXPECT_GE(c.workerThreads, 1);
    EXPECT_GE(Collection::GetWorkerThreadCount(), 1);
}

TEST(Collection, WithoutDevicesNothingIsFoundAndNothingWaits)
{
    FakeClock clock(1000);
    ScopedClockOverride use(clock);
    FakeCollection c(17);
    for (int type : {36, 37, 39, 40, 63, 65, 66, 67, 68, 69}) {
        EXPECT_EQ(c.FindDeviceByType(type, false), kNone);
    }
    EXPECT_EQ(c.FindController(false), kNone);
    EXPECT_EQ(c.OpenDevices(), 1);
    EXPECT_EQ(c.InitializeDevices(), 1);
    // The clock has not moved: the wait belongs to each device and not to the operation, so an
    // empty collection costs no time.
    EXPECT_EQ(clock.NowMs(), 1000);
}

TEST(Collection, LookupsTakeTheLowestIdAndReport)
{
    FakeCollection c(16);
    AddFakeDevice(c, 5, 40);
    AddFakeDevice(c, 3, 40);
    AddFakeDevice(c, 9, 67);
    AddFakeDevice(c, 7, 68);
    // Ids 5 and 3 have the same type, and the lower one wins although it was added later.
    EXPECT_EQ(c.FindDeviceByType(40, false), 3);
    // tvGen1 comes before tvVirtual, whatever the ids.
    EXPECT_EQ(c.FindController(true), 9);
    AddFakeDevice(c, 11, 66);
    // Type 66 comes before 67 and 68, so id 11 wins over ids 9 and 7. The kind of controller
    // decides first, not the id.
    EXPECT_EQ(c.FindController(true), 11);

    LogCapture log;
    EXPECT_EQ(c.FindDeviceByType(39, true), kNone);
    EXPECT_EQ(c.FindDeviceByType(12, true), kNone);
    // Type 12 has no name of its own and is reported as Unknown.
    EXPECT_EQ(log.Take(), "device type PiezoXYZ not found\ndevice type Unknown not found\n");
}

// The miss is of a tester controller of any kind, named once; a collection opened for review
// reports no miss at all.
TEST(Collection, FindControllerReportsOnceByTheTestersName)
{
    FakeCollection c(16);
    // A type-40 device is present but is no controller, so the search still has to miss.
    AddFakeDevice(c, 1, 40);
    LogCapture log;
    EXPECT_EQ(c.FindController(true), kNone);
    EXPECT_EQ(log.Take(), "device type TessivaneController not found\n");
    EXPECT_EQ(c.FindController(false), kNone);
    EXPECT_EQ(log.Take(), "");
    // Without a controller the count falls back to 2, and the lookup inside it reports the miss.
    EXPECT_EQ(c.GetControllerChannelCount(), 2);
    EXPECT_EQ(log.Take(), "device type TessivaneController not found\n");

    // This switch overrides the report argument: the three calls below pass true and still log
    // nothing.
    c.SetReportMissingDevices(false);
    EXPECT_EQ(c.FindController(true), kNone);
    EXPECT_EQ(c.FindDeviceByType(39, true), kNone);
    EXPECT_EQ(c.FindKeyenceDevice(1, true), kNone);
    EXPECT_EQ(log.Take(), "");
}

TEST(Collection, FindKeyenceDeviceByAxis)
{
    FakeCollection c(17);
    LogCapture log;
    EXPECT_EQ(c.FindKeyenceDevice(1, true), kNone);
    EXPECT_EQ(log.Take(), "keyence device not found\n");
    AddFakeDevice(c, 1, 40);  // a type-40 device that is no sensor has no axis
    // Sensor 4 measures axis 2 and sensor 3 axis 1, so a lookup that went by id order alone would
    // give the wrong one for axis 2.
    for (int id : {4, 3}) {
        auto sensor = std::make_unique<KeyenceGT>();
        sensor->SetId(id);
        sensor->SetAxis(id == 4 ? 2 : 1);
        c.devices.emplace(id, std::move(sensor));
    }
    EXPECT_EQ(c.FindKeyenceDevice(1, true), 3);
    EXPECT_EQ(c.FindKeyenceDevice(2, true), 4);
    EXPECT_EQ(c.FindKeyenceDevice(3, false), kNone);
    // The miss for axis 3 was asked for without a report, so the log is still empty.
    EXPECT_EQ(log.Take(), "");
}

TEST(Collection, ControllerChannelCount)
{
    FakeCollection c(16);
    auto controller = std::make_unique<tvVirtual>();
    // Taken before the pointer is moved into the collection, so the channels can be changed
    // afterwards.
    tvVirtual& simulated = *controller;
    c.devices.emplace(1, std::move(controller));
    LogCapture log;
    EXPECT_EQ(c.GetControllerChannelCount(), 2);  // its default X and Y channels
    // The count follows the controller's channel list at the time of the call and is not
    // remembered.
    simulated.channels.resize(3);
    EXPECT_EQ(c.GetControllerChannelCount(), 3);
    EXPECT_EQ(log.Text(), "");
}

TEST(Collection, DeviceTypeNames)
{
    const std::pair<int, const char*> cases[] = {
        {36, "Strainvex5000"},    {37, "ThorTempControl"},     {39, "PiezoXYZ"},    {40, "Keyence"},
        {63, "TolvexController"}, {66, "TessivaneController"}, {69, "Quellometer"}, {67, "tvGen1"},
        {68, "tvVirtual"},        {65, "LabviewDevice"},       {-1, "Unknown"},     {12, "Unknown"},
    };
    for (const auto& [type, name] : cases) {
        EXPECT_EQ(Collection::DeviceTypeName(type), name) << type;
    }
}

TEST(Collection, OpenDevicesTriesEveryDevice)
{
    Journal journal;
    FakeCollection c(17);
    AddFakeDevice(c, 2, 40, &journal).openResult = -3;
    AddFakeDevice(c, 1, 37, &journal);
    AddFakeDevice(c, 3, 39, &journal);
    // Device 2 fails with -3 and the result is -1, yet device 3 is still opened. One failure does
    // not keep the rest from being tried.
    EXPECT_EQ(c.OpenDevices(), -1);
    EXPECT_EQ(journal, (Journal{"open 1", "open 2", "open 3"}));
}

TEST(Collection, InitializeDevicesStopsAtMinusOneAndWaitsAfterEachOther)
{
    FakeClock clock(0);
    ScopedClockOverride use(clock);
    Journal journal;
    FakeCollection c(17);
    AddFakeDevice(c, 1, 37, &journal);
    // Only the result -1 stops the sequence, so device 3 must not appear in the journal.
    AddFakeDevice(c, 2, 39, &journal).initResult = -1;
    AddFakeDevice(c, 3, 40, &journal);
    EXPECT_EQ(c.InitializeDevices(), -1);
    EXPECT_EQ(journal, (Journal{"init 1 @0", "init 2 @50"}));
    // One wait of 50 ms followed device 1. The failing device 2 ended the run at once, without a
    // wait of its own.
    EXPECT_EQ(clock.NowMs(), 50);

    // Other results (here -2 and 5) go on, and the last device is waited for too.
    journal.clear();
    // Shares the clock with the first collection, which left it at 50. The devices therefore start
    // at 50 and 100, and the last wait ends at 150.
    FakeCollection d(17);
    AddFakeDevice(d, 1, 37, &journal).initResult = -2;
    AddFakeDevice(d, 2, 39, &journal).initResult = 5;
    EXPECT_EQ(d.InitializeDevices(), 1);
    EXPECT_EQ(journal, (Journal{"init 1 @50", "init 2 @100"}));
    EXPECT_EQ(clock.NowMs(), 150);
}

TEST(Collection, WholeInstallationOperationsVisitInAscendingId)
{
    Journal journal;
    FakeCollection c(17);
    AddFakeDevice(c, 4, 40, &journal);
    AddFakeDevice(c, 2, 37, &journal);
    // One port is supplied, which is why each detect note ends in "on 1". The test does not depend
    // on the ports of the machine.
    ScopedSerialPorts ports({SerialPortInfo{"", "a", "b", "/dev/null"}});
    // The result is 1 although both fakes report that nothing was detected.
    EXPECT_EQ(c.DetectDevices(), 1);
    EXPECT_EQ(c.ApplyDeviceSettings(), 1);
    EXPECT_EQ(c.CloseDevices(), 1);
    EXPECT_EQ(journal, (Journal{"detect 2 on 1", "detect 4 on 1", "apply 2", "apply 4",
                                "close 2", "close 4"}));
}

TEST(Collection, SetDisplayCallbackReachesOnlyDevicesPresent)
{
    FakeCollection c(17);
    Device& early = AddFakeDevice(c, 1, 37);
    c.SetDisplayCallback(&RecordText, 42);
    // Added after the call, so it must not get the callback, even though the collection itself
    // remembers it.
    Device& late = AddFakeDevice(c, 2, 40);
    EXPECT_EQ(c.controlTextCallback, &RecordText);
    EXPECT_EQ(c.controlTextContext, 42);
    EXPECT_EQ(early.GetControlTextCallback(), &RecordText);
    EXPECT_EQ(early.GetUserData(), 42);
    EXPECT_EQ(late.GetControlTextCallback(), nullptr);

    FakeCollection none(17);
    // Setting a callback on an empty collection does not store it up for devices added later.
    none.SetDisplayCallback(&RecordText, 1);
    Device& after = AddFakeDevice(none, 1, 37);
    EXPECT_EQ(after.GetControlTextCallback(), nullptr);
}

TEST(Collection, HandlesAreKeptProgramWide)
{
    FakeCollection c(17);
    int storage = 0;
    int instance = 0;
    auto* window = reinterpret_cast<QWidget*>(&storage);  // a handle only, never used
    c.SetMainWindow(window);
    c.SetInstanceHandle(&instance);
    EXPECT_EQ(c.mainWindow, window);
    EXPECT_EQ(Collection::ProgramMainWindow(), window);
    EXPECT_EQ(c.instanceHandle, &instance);
    EXPECT_EQ(Collection::ProgramInstance(), &instance);
    // The handles point to local variables and are kept for the whole program, so they are cleared
    // before those variables go away.
    c.SetMainWindow(nullptr);
    c.SetInstanceHandle(nullptr);
}

TEST(Collection, DestructionGoesDevicesDisplaysCamerasInAscendingId)
{
    Journal journal;
    {
        // Cameras, displays and devices are added in mixed order, so the order of destruction
        // cannot simply mirror the order of insertion.
        auto c = std::make_unique<FakeCollection>(17);
        test::AddFakeCamera(*c, 2, &journal);
        test::AddFakeDisplay(*c, 5, 0, &journal);
        for (int id : {7, 1, 12, 3}) {
            AddFakeDevice(*c, id, 40, &journal);
        }
        test::AddFakeCamera(*c, 1, &journal);
        test::AddFakeDisplay(*c, 2, 0, &journal);
    }
    EXPECT_EQ(journal, (Journal{"~device 1", "~device 3", "~device 7", "~device 12",
                                "~display 2", "~display 5", "~camera 1", "~camera 2"}));
}

TEST(Collection, FindDisplay)
{
    FakeCollection c(17);
    // Builds a video window for a camera; the lookups below find it as display type 2.
    auto video = [&](int id, uint32_t camera) {
        auto window = std::make_unique<VideoWindow>();
        window->id = id;
        window->cameraId = camera;
        c.displays.emplace(id, std::move(window));
    };
    // Builds an image window, found as display type 1, where the kind matters as well as the
    // camera.
    auto image = [&](int id, uint32_t camera, int kind) {
        auto window = std::make_unique<ImageWindow>();
        window->id = id;
        window->cameraId = camera;
        window->kind = kind;
        c.displays.emplace(id, std::move(window));
    };
    video(4, 2);
    video(3, 1);
    video(6, 1);
    image(1, 1, ImageWindow::kLastCapture);
    image(2, 1, ImageWindow::kLastSave);
    test::AddFakeDisplay(c, 9, 0);
    // Windows 3 and 6 both show camera 1, and the lower id is returned.
    EXPECT_EQ(c.FindDisplay(2, 1, -1), 3);
    EXPECT_EQ(c.FindDisplay(2, 2, -1), 4);
    EXPECT_EQ(c.FindDisplay(2, 7, -1), kNone);
    // The third argument separates the two image windows of camera 1: -1 finds the last capture,
    // window 1, and 0 the last save, window 2.
    EXPECT_EQ(c.FindDisplay(1, 1, -1), 1);
    EXPECT_EQ(c.FindDisplay(1, 1, 0), 2);
    EXPECT_EQ(c.FindDisplay(1, 2, -1), kNone);
    EXPECT_EQ(c.FindDisplay(0, 12345, -1), 9);  // the key is not compared
    EXPECT_EQ(c.FindDisplay(3, 0, -1), kNone);
}

TEST(Collection, AuxCameraIsTheSecondInIdOrder)
{
    FakeCollection c(17);
    EXPECT_EQ(c.GetAuxCameraId(), kNone);
    test::AddFakeCamera(c, 7);
    // A single camera is the main one, so there is no auxiliary camera yet.
    EXPECT_EQ(c.GetAuxCameraId(), kNone);
    test::AddFakeCamera(c, 3);
    EXPECT_EQ(c.GetAuxCameraId(), 7);
    test::AddFakeCamera(c, 5);
    // Adding camera 5 between 3 and 7 moves the second place from 7 to 5. The answer can change
    // with every camera added.
    EXPECT_EQ(c.GetAuxCameraId(), 5);
}

TEST(Collection, CameraOperationsAndShutdown)
{
    Journal journal;
    FakeCollection c(17);
    test::AddFakeCamera(c, 2, &journal);
    test::AddFakeCamera(c, 1, &journal);
    AddFakeDevice(c, 1, 37, &journal);
    test::AddFakeDisplay(c, 3, 2, &journal);
    EXPECT_EQ(c.OpenCameras(), 1);
    EXPECT_EQ(c.InitializeCameras(), 1);
    int storage = 0;
    // Serves only as an address to compare; nothing looks inside it.
    auto* parent = reinterpret_cast<QWidget*>(&storage);
    EXPECT_EQ(c.OpenDisplays(parent), 1);
    EXPECT_EQ(c.displays.at(3)->parentWindow, parent);
    // Shutdown closes displays first, then devices and cameras. It destroys nothing, so the
    // cameras can still be used below.
    EXPECT_EQ(c.ShutdownHardware(), 1);
    EXPECT_EQ(journal, (Journal{"camera open 1", "camera open 2", "camera init 1",
                                "camera init 2", "display open 3", "display close 3", "close 1",
                                "camera close 1", "camera close 2"}));
    journal.clear();
    c.SetDisplayCallback(&RecordText, 9);
    // Cameras receive the callback and its context as devices do.
    EXPECT_EQ(c.cameras.at(2)->GetControlTextCallback(), &RecordText);
    EXPECT_EQ(c.cameras.at(2)->GetCallbackUserData(), 9);
    EXPECT_EQ(c.DeleteCameras(), 1);
    EXPECT_TRUE(c.cameras.empty());
    // Deleting destroys the cameras in ascending id without calling Close on them first.
    EXPECT_EQ(journal, (Journal{"~camera 1", "~camera 2"}));
}

// The fixture sets the time zone to UTC, without which the expected hours would depend on the
// machine.
class TimeStamps : public test::ProtocolTest {};

TEST_F(TimeStamps, FormatTimeStamp)
{
    FakeCollection c(17);
    int calls = 0;
    c.SetWallClock([&calls] {
        ++calls;
        // The value counts steps of 100 ns since 1970: 17041646450070000 / 10000000 is
        // 1704164645.007 seconds.
        return int64_t{17041646450070000};  // 2024-01-02 03:04:05.007 UTC
    });
    // Offsets are milliseconds added to the start time. 808 on top of .007 gives .815, 1000
    // carries into the seconds, and 86400000 moves the date and the weekday by one day.
    const std::pair<int, const char*> cases[] = {
        {0, "Tue Jan-02-2024 03:04:05.007"},
        {35, "Tue Jan-02-2024 03:04:05.042"},
        {808, "Tue Jan-02-2024 03:04:05.815"},
        {1000, "Tue Jan-02-2024 03:04:06.007"},
        {-7, "Tue Jan-02-2024 03:04:05.000"},
        {86400000, "Wed Jan-03-2024 03:04:05.007"},
    };
    for (const auto& [offset, text] : cases) {
        EXPECT_EQ(c.FormatTimeStamp(offset), text) << offset;
    }
    // Six texts were formatted but the clock was read once, so all offsets count from the same
    // start.
    EXPECT_EQ(calls, 1);  // the start is taken once
    EXPECT_TRUE(c.startTimeTaken);
    EXPECT_EQ(c.startTime, 17041646450070000);

    LogCapture log;
    c.LogTimeStamp();
    // Logging uses offset 0 and ends with a blank line.
    EXPECT_EQ(log.Take(), "Tue Jan-02-2024 03:04:05.007\n\n");
}

TEST(Collection, SaveHardwareFileRefusesNamesThatAreNoPath)
{
    test::TempDir dir;
    const std::filesystem::path cwd = std::filesystem::current_path();
    // Working inside the empty directory means that a file written under one of these relative
    // names would be noticed below.
    std::filesystem::current_path(dir.Path());
    for (const char* name : {"", "Quellometer", "Tolvex"}) {
        FakeCollection c(17);
        c.hardwarePath = name;
        LogCapture log;
        // A refused name still returns 1. The single log line is the only sign that nothing was
        // saved.
        EXPECT_EQ(c.SaveHardwareFile(), 1);
        EXPECT_EQ(std::count(log.Text().begin(), log.Text().end(), '\n'), 1) << log.Text();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    // The working directory belongs to the whole process, so it is put back before the temporary
    // directory goes and other tests run.
    std::filesystem::current_path(cwd);

    FakeCollection c(17);
    c.hardwarePath = (dir / "Hardware.ini").string();
    EXPECT_EQ(c.SaveHardwareFile(), 1);
    // A collection without devices still gets a full header and the opening of a block. Type 17 is
    // written by its name, TessivaneCrimble.
    EXPECT_EQ(test::ReadBytes(dir / "Hardware.ini"),
              "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n");
}

TEST(Collection, WaitAndCloseThreadJoins)
{
    // Atomic because the worker sets it while this thread may still be running. It must be true
    // after the join.
    std::atomic<bool> done{false};
    std::thread worker([&done] { done = true; });
    EXPECT_EQ(Collection::WaitAndCloseThread(worker), 1);
    EXPECT_FALSE(worker.joinable());
    EXPECT_TRUE(done);
    // The thread is no longer joinable, and calling join on it would throw, so the helper has to
    // check first.
    EXPECT_EQ(Collection::WaitAndCloseThread(worker), 1);  // nothing left to join
}

}  // namespace
}  // namespace qm
