#include "app/Startup.h"

namespace qm {
// The review layer's registration. The program links every layer; main is the one place above
// them all that may name it without an include.
void RegisterDocumentReview();
}  // namespace qm

int main(int argc, char** argv)
{
    qm::RegisterDocumentReview();
    return qm::RunQuellometer(argc, argv);
}
