// The application object: program-wide settings kept in the profile, the tiled view layout and
// the five view-update mutexes. One instance for the process, reached through theApp(). It is
// used on the GUI thread, except for the mutexes (try-locked by view callbacks on any thread)
// and the profile getters (the profile store serialises its own access).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/shared/UiMutex.h"
#include "app/shared/ViewLayout.h"

namespace qm {

class CMainFrame;

class CCrimblerQuibApp {
public:
    CCrimblerQuibApp() = default;
    virtual ~CCrimblerQuibApp() = default;
    CCrimblerQuibApp(const CCrimblerQuibApp&) = delete;
    CCrimblerQuibApp& operator=(const CCrimblerQuibApp&) = delete;

    // --- Profile values ("Settings" and "DataPreferences" of Quellometer.ini). A missing or
    // empty value gives the default, which is not written back. ---
    std::string GetTestWorkingDir() const;  // default <install>/Data
    std::string GetLastUsedDir() const;     // default <install>/Data
    std::string GetTemplateDir() const;     // default <install>/Templates
    std::string GetTestFilename() const;    // default "Test001"
    std::string GetTestTemplate() const;    // default "NotSpecified"
    bool SetLastUsedDir(const std::string& folder);
    int GetImageSubFolder() const;  // default 1
    int GetFactoryAccess() const;   // default 0

    // The last camera frame sizes and second-camera flag of the profile into the members.
    void ReadCameraSizes();

    // The parent of the executable's folder, whatever its length.
    static std::string GetInstallFolder();
    // Hardware.ini beside the executable.
    static std::string GetHardwareIniPath();

    // Horizontal logical dots per inch of the primary screen into screenDpi, once.
    void MeasureScreenDpi();

    // Fills the eleven view rectangles from the inputs, toolbarHeight and reviewSplit.
    void ComputeViewLayout(int workWidth, int rowHeight, double camera2Aspect, bool dpi120,
                           double scale, bool secondCamera, double camera1Aspect);
    ViewLayout CurrentLayout() const;

    // Recomputes the layout from the work area, the screen, the cameras and where the main
    // window's views' area is on the screen, and moves the views of the active document to
    // it. GUI thread.
    void ArrangeViews();
    // The frame sizes of the cameras a live test has connected (no second camera: nullopt):
    // the layout's shapes from now on, and the views are arranged again when they changed, so
    // a first start with no sizes in the profile lays out as later starts do. GUI thread.
    void FollowLiveCameras(int width, int height, std::optional<std::pair<int, int>> second);

    // true: locks log, status, chart point, chart clear and chart draw in this order. When one
    // cannot be locked (this thread holds one already) none stays locked: the failure is logged
    // and false comes back. false: releases every one this thread holds. GUI thread only.
    bool LockUiMutexes(bool lock);

    bool dpiMeasured = false;
    int screenDpi = 0;
    bool protocolFileChosen = false;
    UiRect controlPanelRect;
    UiRect chart1Rect;
    UiRect chart2Rect;
    UiRect chart3Rect;
    UiRect sequenceRect;
    UiRect camera1Rect;
    UiRect treeRect;
    UiRect imageView0Rect;
    UiRect sequenceInitialRect;
    UiRect camera2Rect;
    UiRect imageView2Rect;
    int chart1Gap = 41;  // chart 1 ends this far above camera2Rect's top
    UiRect workArea;
    // The screen point of the main window's views' area when it is on the screen (read by
    // ArrangeViews); the camera rectangles are placed from it.
    std::optional<UiPoint> viewAreaOrigin;
    int cameraWidth = kDefaultCameraWidth;
    int cameraHeight = kDefaultCameraHeight;
    int camera2Width = kDefaultCamera2Width;
    int camera2Height = kDefaultCamera2Height;
    bool hasAuxCamera = false;
    bool reviewSplit = false;
    int toolbarHeight = 32;
    int toolbarImageSize = 24;
    UiMutex logMutex;
    UiMutex statusMutex;
    UiMutex chartPointMutex;
    UiMutex chartClearMutex;
    UiMutex chartDrawMutex;

    // The main window while it exists (set by start-up, cleared by the window).
    CMainFrame* m_pMainWnd = nullptr;

    static constexpr int kDefaultCameraWidth = 2448;
    static constexpr int kDefaultCameraHeight = 2024;
    static constexpr int kDefaultCamera2Width = 1024;
    static constexpr int kDefaultCamera2Height = 768;
};

CCrimblerQuibApp& theApp();

}  // namespace qm
