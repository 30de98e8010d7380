#include "review/DocumentReview.h"

#include "app/CrimblerQuibApp.h"
#include "app/CrimblerQuibDoc.h"

namespace qm {

CDocumentReview::CDocumentReview(CCrimblerQuibDoc& document)
    : m_graph(&document.m_imageViewSettings),
      m_services(ReviewMembers{m_reviewImage, m_auxReviewImage, m_data, m_mesh, m_layer, m_graph},
                 document),
      m_document(document)
{
}

bool CDocumentReview::OpenRecordedTest(const std::string& path)
{
    CCrimblerQuibApp& app = theApp();
    CImageViewSettings& settings = m_document.m_imageViewSettings;
    ReviewImageSizes sizes;
    sizes.cameraWidth = app.cameraWidth;
    sizes.cameraHeight = app.cameraHeight;
    sizes.camera2Width = app.camera2Width;
    sizes.camera2Height = app.camera2Height;
    sizes.trackedPointRadius = settings.m_trackedPointRadius;

    RecordedTestHooks hooks;
    hooks.hardwareIniPath = DocumentHardwareIniPath();
    hooks.token = &m_document.m_lineBuffer;
    hooks.sizes = &sizes;
    hooks.setMode = [this](int mode) { m_document.m_mode = mode; };
    hooks.appendMessageLog = [this](const std::string& line) {
        m_document.AppendMessageLog(line);
    };
    // The sizes come back before the views are arranged, which reads them.
    hooks.setReviewSplit = [&app](bool split) { app.reviewSplit = split; };
    hooks.arrangeViews = [&app, &sizes, &settings] {
        app.cameraWidth = sizes.cameraWidth;
        app.cameraHeight = sizes.cameraHeight;
        app.camera2Width = sizes.camera2Width;
        app.camera2Height = sizes.camera2Height;
        settings.m_trackedPointRadius = sizes.trackedPointRadius;
        app.ArrangeViews();
    };
    return qm::OpenRecordedTest(path, m_document.m_collection, m_data, hooks);
}

void RegisterDocumentReview()
{
    RegisterReviewSessionFactory(
        [](CCrimblerQuibDoc& document) { return std::make_unique<CDocumentReview>(document); });
}

}  // namespace qm
