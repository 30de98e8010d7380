// Test support: what opening a recorded test changes in the application, put back afterwards.
#pragma once

#include "app/CrimblerQuibApp.h"

namespace qm::test {

// Copies five fields of the live application object when constructed and writes them back when
// destroyed, so a test restores them by keeping one instance in scope. The object is held by
// reference and the saved values by copy, so later changes reach the application but not the copy.
class SavedAppFields {
public:
    SavedAppFields() : m_app(theApp()), m_saved(theApp()) {}
    ~SavedAppFields()
    {
        m_app.reviewSplit = m_saved.reviewSplit;
        m_app.cameraWidth = m_saved.cameraWidth;
        m_app.cameraHeight = m_saved.cameraHeight;
        m_app.camera2Width = m_saved.camera2Width;
        m_app.camera2Height = m_saved.camera2Height;
    }
    // A copy would write the saved values back once more, at its own end.
    SavedAppFields(const SavedAppFields&) = delete;
    SavedAppFields& operator=(const SavedAppFields&) = delete;

private:
    struct Fields {
        explicit Fields(const CCrimblerQuibApp& app)
            : reviewSplit(app.reviewSplit), cameraWidth(app.cameraWidth),
              cameraHeight(app.cameraHeight), camera2Width(app.camera2Width),
              camera2Height(app.camera2Height)
        {
        }
        bool reviewSplit;
        int cameraWidth;
        int cameraHeight;
        int camera2Width;
        int camera2Height;
    };
    CCrimblerQuibApp& m_app;
    Fields m_saved;
};

}  // namespace qm::test
