// What the shell (main frame, child frames, view arrangement, menus) needs of a document and
// its views. The document and the views implement it; the shell never includes them.
#pragma once

#include <optional>
#include <vector>

#include "app/shared/ViewLayout.h"

namespace qm {

class Collection;
class CImageViewSettings;

// The kinds of view, in the order of the document templates (1-based template index).
enum class ViewKind { Anchor = 1, ControlPanel, Chart, Sequence, ReviewTree, Image };

class IShellView {
public:
    virtual ~IShellView() = default;
    virtual ViewKind Kind() const = 0;
    // Chart views 1, 2, 3; image views 0 and 2; 0 for the others.
    virtual int Index() const { return 0; }
    // Moves the view's frame to the rectangle (MDI-area coordinates), without activating or
    // raising it.
    virtual void MoveFrameTo(const UiRect& rect) = 0;
    // The control panel fits its log to its new size.
    virtual void FitLogToView() {}
    // Refreshes the view after a change of the document (the framework's OnUpdate).
    virtual void UpdateView() {}
    // The first update once the view's frame exists and is shown (the framework's initial
    // update).
    virtual void InitialUpdate() {}
    // Image views: which camera's image the view shows (0 main, 2 auxiliary).
    virtual void SetViewIndex(int /*index*/) {}
};

class IShellDocument {
public:
    virtual ~IShellDocument() = default;
    // Null for a document without a collection (review) or before one is built.
    virtual Collection* GetCollection() const = 0;
    virtual std::vector<IShellView*> GetViews() const = 0;
    virtual CImageViewSettings* GetImageViewSettings() = 0;
    // The compression engine's facts for the test menu; nullopt when the collection is none.
    virtual std::optional<int> GetMotionSubtype() const { return std::nullopt; }
    virtual std::optional<int> GetHardwareFamily() const { return std::nullopt; }
    // A command of the menus or toolbars; false when the document does not handle it.
    virtual bool OnCommand(int /*id*/) { return false; }
    // Whether a command is enabled; nullopt when the document has no update handler for it.
    virtual std::optional<bool> OnUpdateCommand(int /*id*/) { return std::nullopt; }
    // Whether a run of the test has been accepted and has not ended: what would change the
    // test's settings behind it (a calibration applied) waits for its end.
    virtual bool RunUnderWay() const { return false; }
    // The zoom box: Enter or losing the focus, and a chosen entry.
    virtual void OnKillFocusZoomCombo() {}
    virtual void OnSelChangeZoomCombo() {}
};

}  // namespace qm
