// The biaxial engine. Its run operations are not built yet: each returns -1 (Reserved and
// Abort do nothing), so a loaded installation cannot run.
#pragma once

#include "protocol/Collection.h"

namespace qm {

// Collection type 16: the biaxial tester.
class CollectTessivaneBiaxial : public Collection {
public:
    CollectTessivaneBiaxial();
    ~CollectTessivaneBiaxial() override;

    int Initialize() override { return -1; }
    int Prepare() override { return -1; }
    int Start() override { return -1; }
    int Run(const bool* /*runFlag*/) override { return -1; }
    int Finish() override { return -1; }
    void Reserved() override {}
    void Abort() override {}

    // The connected controller's product type is 0.
    static bool IsStrainvexProduct();
};

}  // namespace qm
