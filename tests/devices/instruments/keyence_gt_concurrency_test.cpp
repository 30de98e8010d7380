// The contact sensor's process-wide amplifier list while the library is being asked.
#include <thread>

#include <gtest/gtest.h>

#include "devices/instruments/KeyenceGT.h"
#include "platform/ManualResetEvent.h"
#include "tests/devices/instruments/FakeGtLibrary.h"

namespace qm {
namespace {

// A library whose amplifier search checks, from another thread, that the shared list stays
// readable meanwhile. The reader is joined by the test, after the search has returned.
class ListReadingLibrary : public test::FakeGtLibrary {
public:
    std::vector<std::wstring> CGetUsbAmpIds(int32_t& error) override
    {
        reader = std::thread([this] {
            KeyenceGT::UsbAmplifierIds();
            listRead.Set();
        });
        listReadable = listRead.WaitMs(2000);
        return FakeGtLibrary::CGetUsbAmpIds(error);
    }
    std::thread reader;
    ManualResetEvent listRead;
    bool listReadable = false;
};

TEST(GtUsbConcurrency, TheListIsNotLockedWhileTheLibrarySearches)
{
    KeyenceGT::ForgetUsbAmplifiers();
    ListReadingLibrary library;
    library.ids = {L"B", L"A"};
    ScopedGtLibrary scope(library);
    KeyenceGT device;
    EXPECT_EQ(device.FindUsbAmplifiers(), 2);
    ASSERT_TRUE(library.reader.joinable());
    library.reader.join();
    EXPECT_TRUE(library.listReadable);
    EXPECT_EQ(KeyenceGT::UsbAmplifierIds(), (std::vector<std::wstring>{L"B", L"A"}));
    KeyenceGT::ForgetUsbAmplifiers();
}

}  // namespace
}  // namespace qm
