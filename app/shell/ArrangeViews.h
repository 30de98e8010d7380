// Placing a document's views on the application's layout.
#pragma once

#include <QMainWindow>

#include "app/shared/ViewLayout.h"

namespace qm {

class Collection;
class CMainFrame;
class IShellDocument;

// The collection has a live video window for its second camera.
bool HasAuxCameraWindow(Collection& collection);

// Moves the views that exist to their rectangles (the control panel then fits its log), the
// video windows of camera 1 and of the second camera to theirs; with a second camera window,
// chart 1 ends 41 pixels above it (the layout is changed) and is moved again. Then every view
// updates.
void PlaceDocumentViews(IShellDocument& document, ViewLayout& layout);

// The chrome the row height leaves out: the estimate from the window's menu bar and style, and,
// once the window is shown, the chrome measured on it with a run toolbar of that height.
ChromeMetrics ChromeOf(const CMainFrame& window, int toolbarHeight);

}  // namespace qm
