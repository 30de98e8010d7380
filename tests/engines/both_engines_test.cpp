/*
 * Checks the two collection engines without playing a protocol: the values set by construction,
 * creation through the factory, the product check and the choice of hardware family from the
 * attached device types. The registered makers and HardwareIdentity are shared by the whole
 * process, so a test that changes them resets them at its end.
 */
#include "engines/BothEngines.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "devices/ControllerRecords.h"
#include "protocol/CollectionFactory.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

TEST(Engines, Construction)
{
    CollectTessivaneCrimble crimble;
    EXPECT_EQ(crimble.collectionType, 17);
    EXPECT_EQ(crimble.hardwareFamily, 1);
    EXPECT_EQ(crimble.motionSubtype, 0);
    EXPECT_EQ(crimble.missingSettingsMask, 0);
    CollectTessivaneBiaxial biaxial;
    EXPECT_EQ(biaxial.collectionType, 16);

    // Without a tester controller the biaxial engine neither connects nor runs.
    bool run = true;
    EXPECT_EQ(biaxial.Initialize(), -1);  // no tester controller
    EXPECT_EQ(biaxial.Run(&run), -1);
}

TEST(Engines, RegisterWithTheCollectionFactory)
{
    RegisterEngines();
    for (int type : {16, 17}) {
        auto collection = MakeCollection(type);
        ASSERT_NE(collection, nullptr);
        EXPECT_EQ(collection->collectionType, type);
    }
    // The temporary owner lives until the end of the statement, so the pointer may be compared
    // here but not kept.
    EXPECT_NE(dynamic_cast<CompressionHardware*>(MakeCollection(17).get()), nullptr);
    EXPECT_EQ(dynamic_cast<CompressionHardware*>(MakeCollection(16).get()), nullptr);
    RegisterCollectionMaker(16, nullptr);
    RegisterCollectionMaker(17, nullptr);
}

TEST(Engines, IsStrainvexProduct)
{
    HardwareIdentity::productType = 0;
    EXPECT_TRUE(CollectTessivaneBiaxial::IsStrainvexProduct());
    HardwareIdentity::productType = 1;
    EXPECT_FALSE(CollectTessivaneBiaxial::IsStrainvexProduct());
    HardwareIdentity::Reset();
}

TEST(Engines, DetectHardwareFamily)
{
    struct Case {
        std::initializer_list<int> devices;
        int model;
        int family;
        int subtype;
    };
    // Type 69 wins over 63, and 63 over 39. With 69 the model picks the subtype: 0 gives 1 and 1
    // gives 2.
    const Case cases[] = {
        {{69}, 0, 0, 1},
        {{69}, 1, 0, 2},
        {{69, 63, 39}, 0, 0, 1},
        {{63}, 0, 1, 1},
        {{63, 39}, 0, 1, 2},
        {{39}, 0, 2, 0},
        {{39, 37}, 0, 2, 0},
        {{}, 0, 1, 7},   // subtype unchanged
        {{40, 37}, 0, 1, 7},
    };
    for (const Case& c : cases) {
        CollectTessivaneCrimble crimble;
        // Start values that detection does not produce in these cases, so a 7 left in the subtype
        // shows it was not written.
        crimble.hardwareFamily = 5;
        crimble.motionSubtype = 7;
        int id = 1;
        for (int type : c.devices) {
            test::AddFakeDevice(crimble, id++, type);
        }
        HardwareIdentity::model = static_cast<uint8_t>(c.model);
        crimble.DetectHardwareFamily();
        EXPECT_EQ(crimble.hardwareFamily, c.family) << id;
        EXPECT_EQ(crimble.motionSubtype, c.subtype) << id;
    }
    HardwareIdentity::Reset();
}

}  // namespace
}  // namespace qm
