// Test support: what opening a recorded test changes in the application (the camera sizes,
// the split, the view layout it arranges the review views by), put back afterwards.
#pragma once

#include <array>

#include "app/shell/CrimblerQuibApp.h"

namespace qm::test {

// The constructor copies the fields and the destructor writes them back, so an instance must be
// made before the open whose changes it is to undo. It keeps a reference to the application
// object, which has to outlive it.
class SavedAppFields {
public:
    // m_app is declared first and so initialised first; the later members read through it. The
    // order inside the arrays must match the indices in the destructor.
    SavedAppFields()
        : m_app(theApp()), m_layout(theApp().CurrentLayout()), m_reviewSplit(m_app.reviewSplit),
          m_sizes{m_app.cameraWidth, m_app.cameraHeight, m_app.camera2Width, m_app.camera2Height},
          m_workArea(m_app.workArea), m_toolbar{m_app.toolbarHeight, m_app.toolbarImageSize}
    {
    }
    ~SavedAppFields()
    {
        m_app.reviewSplit = m_reviewSplit;
        m_app.cameraWidth = m_sizes[0];
        m_app.cameraHeight = m_sizes[1];
        m_app.camera2Width = m_sizes[2];
        m_app.camera2Height = m_sizes[3];
        m_app.workArea = m_workArea;
        m_app.toolbarHeight = m_toolbar[0];
        m_app.toolbarImageSize = m_toolbar[1];
        // The layout was saved as one ViewLayout but goes back field by field, so a field added
        // there needs its own line here.
        const ViewLayout& v = m_layout;
        m_app.controlPanelRect = v.controlPanelRect;
        m_app.chart1Rect = v.chart1Rect;
        m_app.chart2Rect = v.chart2Rect;
        m_app.chart3Rect = v.chart3Rect;
        m_app.sequenceRect = v.sequenceRect;
        m_app.camera1Rect = v.camera1Rect;
        m_app.treeRect = v.treeRect;
        m_app.imageView0Rect = v.imageView0Rect;
        m_app.sequenceInitialRect = v.sequenceInitialRect;
        m_app.camera2Rect = v.camera2Rect;
        m_app.imageView2Rect = v.imageView2Rect;
        m_app.chart1Gap = v.chart1Gap;
    }
    // A copy would restore the same values a second time, over whatever had changed since.
    SavedAppFields(const SavedAppFields&) = delete;
    SavedAppFields& operator=(const SavedAppFields&) = delete;

private:
    CCrimblerQuibApp& m_app;
    ViewLayout m_layout;
    bool m_reviewSplit;
    std::array<int, 4> m_sizes;
    UiRect m_workArea;
    std::array<int, 2> m_toolbar;
};

}  // namespace qm::test
