// The review side of a document: the images shown, the tracing mesh and layer of the current
// image and the recorded tables of the test, with the loader of a recorded test. One per
// document, made through the factory RegisterDocumentReview installs. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "app/ReviewSession.h"
#include "imaging/Image.h"
#include "review/LayerData.h"
#include "review/RecordedTest.h"
#include "review/ReviewData.h"
#include "review/TracingMesh.h"

namespace qm {

class CCrimblerQuibDoc;

class CDocumentReview : public IReviewSession {
public:
    explicit CDocumentReview(CCrimblerQuibDoc& document);

    // The collection from the test file (or the installation with it as template), mode 2,
    // the tables and image lists; the camera sizes, the marker radius and the split of the
    // application and the view settings are taken from and given back to their owners.
    bool OpenRecordedTest(const std::string& path) override;

    Image* ReviewImage() const override { return m_reviewImage.get(); }
    Image* AuxReviewImage() const override { return m_auxReviewImage.get(); }
    int ImageCount() const override { return static_cast<int>(m_data.m_images.size()); }
    int CurrentImage() const override { return m_data.m_currentImage; }

    CCrimblerQuibDoc& Document() const { return m_document; }

    // The review members (the document's, in its order); m_data holds the image loader, the
    // image lists, the current image and the recorded tables.
    std::unique_ptr<Image> m_reviewImage;
    std::unique_ptr<Image> m_auxReviewImage;
    CReviewData m_data;
    objectdata m_mesh;
    CLayerData m_layer;

private:
    CCrimblerQuibDoc& m_document;
};

// The review session's factory for every document; called once at start-up (and by tests).
void RegisterDocumentReview();

}  // namespace qm
