/*
 * Holds the one factory of the process in a function-local static, built on first use, so
 * registration can come at any point before a document asks; a later registration replaces the
 * earlier one.
 */
#include "app/document/ReviewSession.h"

namespace qm {

namespace {
ReviewSessionFactory& Factory()
{
    static ReviewSessionFactory factory;
    return factory;
}
}  // namespace

void RegisterReviewSessionFactory(ReviewSessionFactory factory)
{
    Factory() = std::move(factory);
}

std::unique_ptr<IReviewSession> MakeReviewSession(CCrimblerQuibDoc& document)
{
    const ReviewSessionFactory& factory = Factory();
    return factory ? factory(document) : nullptr;
}

}  // namespace qm
