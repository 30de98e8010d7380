/*
 * Holds the program-wide state behind theApp(). The profile getters read the store on each call,
 * whereas the camera sizes are loaded into members by ReadCameraSizes. ComputeViewLayout passes
 * arguments and members to the free layout function and spreads the result over the rectangle
 * members; CurrentLayout gathers them again. LockUiMutexes takes all five view mutexes or none.
 */
#include "app/shell/CrimblerQuibApp.h"

#include <QGuiApplication>
#include <QScreen>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/ExecutableDir.h"
#include "platform/MessageLog.h"
#include "platform/ProfileStore.h"

namespace qm {
namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kDataPreferences = "DataPreferences";

// An empty stored value counts as missing, because the empty default makes the two look alike.
std::string StringOrDefault(const char* section, const char* key, const std::string& fallback)
{
    std::string value = AppProfile().GetString(section, key, "");
    return value.empty() ? fallback : value;
}

std::string DataFolder()
{
    return CCrimblerQuibApp::GetInstallFolder() + "/Data";
}

}  // namespace

// Built on the first call; C++ runs that initialisation once even when several threads arrive
// together.
CCrimblerQuibApp& theApp()
{
    static CCrimblerQuibApp app;
    return app;
}

std::string CCrimblerQuibApp::GetTestWorkingDir() const
{
    return StringOrDefault(kSettings, "TestWorkingDir", DataFolder());
}

std::string CCrimblerQuibApp::GetLastUsedDir() const
{
    return StringOrDefault(kSettings, "LastUsedDir", DataFolder());
}

std::string CCrimblerQuibApp::GetTemplateDir() const
{
    return StringOrDefault(kSettings, "TemplateDir", GetInstallFolder() + "/Templates");
}

std::string CCrimblerQuibApp::GetTestFilename() const
{
    return StringOrDefault(kSettings, "TestFilename", "Test001");
}

std::string CCrimblerQuibApp::GetTestTemplate() const
{
    return StringOrDefault(kSettings, "TestTemplate", "NotSpecified");
}

// Storing an empty folder brings GetLastUsedDir back to its default.
bool CCrimblerQuibApp::SetLastUsedDir(const std::string& folder)
{
    return AppProfile().WriteString(kSettings, "LastUsedDir", folder);
}

int CCrimblerQuibApp::GetImageSubFolder() const
{
    return AppProfile().GetInt(kDataPreferences, "ImageSubFolder", 1);
}

int CCrimblerQuibApp::GetFactoryAccess() const
{
    return AppProfile().GetInt(kSettings, "FactoryAccess", 0);
}

void CCrimblerQuibApp::ReadCameraSizes()
{
    // These sizes shape the layout until FollowLiveCameras replaces them with those of connected
    // cameras.
    ProfileStore& profile = AppProfile();
    cameraWidth = profile.GetInt(kSettings, "LastCameraWidth", kDefaultCameraWidth);
    cameraHeight = profile.GetInt(kSettings, "LastCameraHeight", kDefaultCameraHeight);
    camera2Width = profile.GetInt(kSettings, "LastCamera2Width", kDefaultCamera2Width);
    camera2Height = profile.GetInt(kSettings, "LastCamera2Height", kDefaultCamera2Height);
    hasAuxCamera = profile.GetInt(kSettings, "LastHasAuxCamera", 0) != 0;
}

std::string CCrimblerQuibApp::GetInstallFolder()
{
    // /opt/qm/bin and /opt/qm/bin/ both give /opt/qm: the second has no file name, so its first
    // parent is merely /opt/qm/bin.
    std::filesystem::path folder = ExecutableDir();
    if (!folder.has_filename()) {  // "/a/b/" names the folder b too
        folder = folder.parent_path();
    }
    return folder.parent_path().string();
}

std::string CCrimblerQuibApp::GetHardwareIniPath()
{
    return (ExecutableDir() / "Hardware.ini").string();
}

void CCrimblerQuibApp::MeasureScreenDpi()
{
    if (dpiMeasured) {
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;  // no display yet: measured on the next call
    }
    // Rounded, not cut, because the layout code compares with 120 exactly: 119.9 must count as
    // 120.
    screenDpi = static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
    dpiMeasured = true;
}

void CCrimblerQuibApp::ComputeViewLayout(int workWidth, int rowHeight, double camera2Aspect,
                                         bool dpi120, double scale, bool secondCamera,
                                         double camera1Aspect)
{
    ViewLayoutInput in;
    in.workWidth = workWidth;
    in.rowHeight = rowHeight;
    in.camera2Aspect = camera2Aspect;
    in.dpi120 = dpi120;
    in.scale = scale;
    in.secondCamera = secondCamera;
    in.camera1Aspect = camera1Aspect;
    // This and the next two inputs come from members, not arguments, so they must be current
    // before the call.
    in.toolbarHeight = toolbarHeight;
    in.reviewSplit = reviewSplit;
    in.viewAreaOrigin = viewAreaOrigin;
    // The qm:: prefix is needed: inside the class the plain name finds this member function, not
    // the free one.
    const ViewLayout v = qm::ComputeViewLayout(in);
    chart1Gap = v.chart1Gap;
    controlPanelRect = v.controlPanelRect;
    chart1Rect = v.chart1Rect;
    chart2Rect = v.chart2Rect;
    chart3Rect = v.chart3Rect;
    sequenceRect = v.sequenceRect;
    camera1Rect = v.camera1Rect;
    treeRect = v.treeRect;
    imageView0Rect = v.imageView0Rect;
    sequenceInitialRect = v.sequenceInitialRect;
    camera2Rect = v.camera2Rect;
    imageView2Rect = v.imageView2Rect;
}

ViewLayout CCrimblerQuibApp::CurrentLayout() const
{
    // Mirrors the assignments in ComputeViewLayout. A field added to ViewLayout must be added in
    // both places, or it silently keeps its default here.
    ViewLayout v;
    v.controlPanelRect = controlPanelRect;
    v.chart1Rect = chart1Rect;
    v.chart2Rect = chart2Rect;
    v.chart3Rect = chart3Rect;
    v.sequenceRect = sequenceRect;
    v.camera1Rect = camera1Rect;
    v.treeRect = treeRect;
    v.imageView0Rect = imageView0Rect;
    v.sequenceInitialRect = sequenceInitialRect;
    v.camera2Rect = camera2Rect;
    v.imageView2Rect = imageView2Rect;
    v.chart1Gap = chart1Gap;
    return v;
}

bool CCrimblerQuibApp::LockUiMutexes(bool lock)
{
    // Code that holds more than one of these at a time must take them in this order, or two
    // threads could each wait for the other's mutex.
    const std::array<UiMutex*, 5> order = {&logMutex, &statusMutex, &chartPointMutex,
                                           &chartClearMutex, &chartDrawMutex};
    if (!lock) {
        for (UiMutex* m : order) {
            m->unlock();
        }
        return true;
    }
    // A mutex this thread holds already would fail part-way: refuse before taking any, so no
    // lock is taken out of order.
    for (UiMutex* m : order) {
        if (m->HeldByThisThread()) {
            MessageLog::Printf("LockUiMutexes: a view mutex is held by this thread already\n");
            return false;
        }
    }
    // Each lock is held by a guard until all five are taken, so a failure part-way leaves
    // none of them locked; it is logged once they are released again.
    std::string failure;
    {
        std::array<std::unique_lock<UiMutex>, 5> held;
        try {
            for (std::size_t i = 0; i < order.size(); ++i) {
                // If the third lock throws, the first two guards still own their mutexes and
                // unlock them when the array goes out of scope.
                held[i] = std::unique_lock<UiMutex>(*order[i]);
            }
            // release() detaches a guard without unlocking, so the five stay locked after the
            // return, until a call with false.
            for (auto& guard : held) {
                guard.release();
            }
            return true;
        } catch (const std::system_error& e) {
            // The text is copied because the exception ends with this handler, while the message
            // is written after the block.
            failure = e.what();
        }
    }
    MessageLog::Printf("LockUiMutexes: %s\n", failure.c_str());
    return false;
}

}  // namespace qm
