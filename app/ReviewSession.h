// What the document keeps of a recorded test under review, seen from the window side. The
// review layer implements it over its tables and readers and registers a factory at start-up;
// the document owns one and forwards its review operations to it. The window side never
// includes the review layer. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qm {

class CCrimblerQuibDoc;
class Image;

class IReviewSession {
public:
    virtual ~IReviewSession() = default;

    // Loads the recorded test at path into the document: its collection, mode 2, the
    // recorded tables and both cameras' image lists. False, with the message in the log and
    // one warning box, when the file holds no collection; false without a box when the file
    // has gone by the end.
    virtual bool OpenRecordedTest(const std::string& path) = 0;

    // The main and the auxiliary camera's image shown; null while none is.
    virtual Image* ReviewImage() const = 0;
    virtual Image* AuxReviewImage() const = 0;
    // The main camera's image list and the index of the selected one.
    virtual int ImageCount() const = 0;
    virtual int CurrentImage() const = 0;
};

// Made for each document, which outlives what it makes.
using ReviewSessionFactory = std::function<std::unique_ptr<IReviewSession>(CCrimblerQuibDoc&)>;
void RegisterReviewSessionFactory(ReviewSessionFactory factory);
// Null while no factory is registered.
std::unique_ptr<IReviewSession> MakeReviewSession(CCrimblerQuibDoc& document);

}  // namespace qm
