/*
 * Carries the computed layout over to real windows. ArrangeViews measures chrome and screen, has
 * the application object recompute its rectangles and passes a copy to PlaceDocumentViews, which
 * moves the active document's views and camera windows. FollowLiveCameras stores new camera shapes
 * and starts the same path when something changed. The application object's members are the shared
 * state, so they must be current before the layout is computed.
 */
#include "app/shell/ArrangeViews.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QWindow>

#include "app/shell/ChildFrame.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ShellDocument.h"
#include "display/VideoWindow.h"
#include "protocol/Collection.h"

namespace qm {

// ArrangeViews learns of the second camera from here when the active document has a collection,
// and from hasAuxCamera when there is no document.
bool HasAuxCameraWindow(Collection& collection)
{
    return collection.FindDisplay(2, collection.GetAuxCameraId(), -1) != Collection::kNone;
}

void PlaceDocumentViews(IShellDocument& document, ViewLayout& layout)
{
    const std::vector<IShellView*> views = document.GetViews();
    // Gives the first view of this kind and index, or null, so a document with just some of the
    // views still gets those placed.
    auto find = [&views](ViewKind kind, int index) -> IShellView* {
        for (IShellView* v : views) {
            if (v->Kind() == kind && v->Index() == index) {
                return v;
            }
        }
        return nullptr;
    };
    if (IShellView* panel = find(ViewKind::ControlPanel, 0)) {
        panel->MoveFrameTo(layout.controlPanelRect);
        // Fitted after the move, so the log works with the new frame size.
        panel->FitLogToView();
    }
    const UiRect* charts[] = {&layout.chart1Rect, &layout.chart2Rect, &layout.chart3Rect};
    for (int n = 1; n <= 3; ++n) {
        if (IShellView* chart = find(ViewKind::Chart, n)) {
            chart->MoveFrameTo(*charts[n - 1]);
        }
    }
    if (IShellView* form = find(ViewKind::Sequence, 0)) {
        form->MoveFrameTo(layout.sequenceRect);
    }
    if (IShellView* tree = find(ViewKind::ReviewTree, 0)) {
        tree->MoveFrameTo(layout.treeRect);
    }
    if (IShellView* image = find(ViewKind::Image, 0)) {
        image->MoveFrameTo(layout.imageView0Rect);
    }
    if (IShellView* image = find(ViewKind::Image, 2)) {
        image->MoveFrameTo(layout.imageView2Rect);
    }

    if (Collection* collection = document.GetCollection()) {
        auto videoWindow = [collection](int cameraId) -> VideoWindow* {
            const int id = collection->FindDisplay(2, cameraId, -1);
            // A display that is not a VideoWindow gives null from the cast and is left where it
            // is.
            return id == Collection::kNone ? nullptr
                                           : dynamic_cast<VideoWindow*>(collection->GetDisplay(id));
        };
        if (VideoWindow* first = videoWindow(1)) {
            const UiRect& r = layout.camera1Rect;
            first->SetWindowRect(r.left, r.top, r.right, r.bottom);
        }
        if (VideoWindow* second = videoWindow(collection->GetAuxCameraId())) {
            const UiRect& r = layout.camera2Rect;
            second->SetWindowRect(r.left, r.top, r.right, r.bottom);
            // Chart 1 ends above the second camera's window.
            layout.chart1Rect.bottom = r.top - layout.chart1Gap;
            // Chart 1 was placed above with the plain row height, so it moves a second time. With
            // the camera's top at 341 and a gap of 41 its bottom becomes 300.
            if (IShellView* chart = find(ViewKind::Chart, 1)) {
                chart->MoveFrameTo(layout.chart1Rect);
            }
        }
    }
    // Updates wait until the moves are done, so no view updates while another still sits at its
    // old place.
    for (IShellView* v : views) {
        v->UpdateView();
    }
}

ChromeMetrics ChromeOf(const CMainFrame& window, int toolbarHeight)
{
    ChromeMetrics chrome;
    const QMenuBar* bar = window.menuBar();
    chrome.menuBarHeight = bar != nullptr ? bar->sizeHint().height() : 0;
    const QStyle* style = window.style();
    chrome.dialogFrameHeight = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &window);
    chrome.captionButtonHeight = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    // The frame margins come from the native window, so it must exist. Until then measuredHeight
    // stays 0 and ComputeRowLayout falls back on the estimate.
    if (window.isVisible() && window.windowHandle() != nullptr) {
        // What lies between the work area and the views' area of a live test here: the window
        // manager's frame, the menu bar, the run toolbar and the status bar. The estimate was
        // made for other frames and toolbars: the bottom row would reach under the status bar.
        const QMargins frame = window.windowHandle()->frameMargins();
        // Margins of 30 and 1, a menu bar of 22, a run toolbar of 40 and a status bar of 22 add up
        // to 115.
        chrome.measuredHeight = frame.top() + frame.bottom() + chrome.menuBarHeight +
                                window.RunToolBarHeight(toolbarHeight) +
                                window.statusBar()->sizeHint().height();
    }
    return chrome;
}

void CCrimblerQuibApp::ArrangeViews()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const int screenHeight = primary != nullptr ? primary->geometry().height() : 0;
    const ChromeMetrics chrome =
        m_pMainWnd != nullptr ? ChromeOf(*m_pMainWnd, ToolbarSizesFor(screenHeight).height)
                              : ChromeMetrics{};
    const RowLayout row = ComputeRowLayout(screenHeight, workArea.Height(), chrome);
    // Stored before the layout runs, because the member ComputeViewLayout reads toolbarHeight from
    // this object, as it does viewAreaOrigin.
    toolbarHeight = row.toolbar.height;
    toolbarImageSize = row.toolbar.imageSize;
    // The default 2448 x 2024 gives about 1.21. A height of 0 gives infinity or NaN here, which
    // UsableAspect later turns into 1.
    const double r1 = static_cast<double>(static_cast<unsigned>(cameraWidth)) /
                      static_cast<unsigned>(cameraHeight);
    const double r2 = static_cast<double>(static_cast<unsigned>(camera2Width)) /
                      static_cast<unsigned>(camera2Height);
    // LayoutScale needs screenDpi, which is 0 until it has been measured.
    MeasureScreenDpi();
    const LayoutScaleResult scale = LayoutScale(screenDpi);
    viewAreaOrigin = m_pMainWnd != nullptr ? m_pMainWnd->ViewAreaOrigin() : std::nullopt;

    IShellDocument* document = m_pMainWnd != nullptr ? m_pMainWnd->ActiveDocument() : nullptr;
    // There are no views to move, but the rectangles are still refreshed, using the stored camera
    // flag.
    if (document == nullptr) {
        ComputeViewLayout(workArea.Width(), row.rowHeight, r2, scale.dpi120, scale.scale,
                          hasAuxCamera, r1);
        return;
    }
    Collection* collection = document->GetCollection();
    // The rectangles keep their earlier values here, while the toolbar sizes and the area's origin
    // are already new.
    if (collection == nullptr) {
        return;
    }
    ComputeViewLayout(workArea.Width(), row.rowHeight, r2, scale.dpi120, scale.scale,
                      HasAuxCameraWindow(*collection), r1);
    ViewLayout layout = CurrentLayout();
    PlaceDocumentViews(*document, layout);
    // PlaceDocumentViews worked on a copy; chart 1 is the one rectangle it may alter, so that one
    // is copied back.
    chart1Rect = layout.chart1Rect;
}

void CCrimblerQuibApp::FollowLiveCameras(int width, int height,
                                         std::optional<std::pair<int, int>> second)
{
    const int width2 = second ? second->first : camera2Width;
    const int height2 = second ? second->second : camera2Height;
    // A camera that reports no size keeps the shape the layout has.
    const bool first = width > 0 && height > 0;
    const bool aux = width2 > 0 && height2 > 0;
    // Compared before the members are overwritten below. Without a second camera width2 and
    // height2 equal the stored values, so for it just the flag can differ.
    const bool changed = (first && (width != cameraWidth || height != cameraHeight)) ||
                         (aux && (width2 != camera2Width || height2 != camera2Height)) ||
                         hasAuxCamera != second.has_value();
    if (first) {
        cameraWidth = width;
        cameraHeight = height;
    }
    if (aux) {
        camera2Width = width2;
        camera2Height = height2;
    }
    hasAuxCamera = second.has_value();
    // The layout is the main window's: without one there is nothing to arrange.
    if (changed && m_pMainWnd != nullptr) {
        ArrangeViews();
    }
}

}  // namespace qm
