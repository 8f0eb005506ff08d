// The start and end of the driver against host threads that call it at once:
// starters race each other, and an end races the other exports.
#include "DriverTest.h"
#include "HostThreads.h"

#include <atomic>
#include <set>

namespace {

constexpr long kNoDevice = -2019;

TEST_F(DriverTest, EightStartersStartTheDriverOnce)
{
    std::atomic<int> failures{0};
    RunTogether(8, [&](int i) {
        if ((i % 2 ? LXInitializeDriverEx(kTestCtrlId, nullptr) : LXInitializeDriver(kTestCtrlId)) != 0)
            ++failures;
    });
    EXPECT_EQ(failures.load(), 0);
    // One enumeration: one probe of the device and one open of it.
    EXPECT_EQ(server.Connections(), 2);
    DEVLIST* pList = nullptr;
    uint64_t qwCount = 0;
    ASSERT_EQ(LXGetDeviceList(kTestCtrlId, &pList, &qwCount), 0);
    EXPECT_EQ(qwCount, 1u);
    uint32_t dwHandle = 0;
    EXPECT_EQ(LXInitializeDevice(kTestCtrlId, nullptr, &dwHandle), 0);
    EXPECT_EQ(dwHandle, 1u);
    // The list's blocks stay in the registry until the end frees them.
}

// Every export that meets a stopped driver answers as before a start; none
// meets it half made or half gone.
TEST_F(DriverTest, EndRacesTheOtherExports)
{
    constexpr int kCycles = 40;
    std::atomic<bool> blDone{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> served{0};
    const auto expect = [&](long lRet, std::initializer_list<long> allowed) {
        for (long l : allowed)
            if (lRet == l) {
                served += lRet == 0;
                return;
            }
        ++unexpected;
    };
    RunTogether(5, [&](int i) {
        if (i == 0) {
            for (int n = 0; n < kCycles; ++n) {
                expect(LXInitializeDriver(kTestCtrlId), {0});
                expect(LXTerminateDriver(kTestCtrlId), {0});
            }
            blDone = true;
            return;
        }
        while (!blDone.load()) {
            uint32_t dwHandle = 1;
            switch (i) {
            case 1:
                expect(LXDeviceStatus(kTestCtrlId, &dwHandle, nullptr), {0, kNoDevice});
                break;
            case 2: {
                SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
                expect(LXGetDeviceAbility(kTestCtrlId, &dwHandle, &pAbility), {0, kNoDevice});
                // A block of a registry that an end has freed is not the host's any more: given back unread.
                LXMemFree(kTestCtrlId, pAbility);
                break;
            }
            case 3: {
                DEVLIST* pList = nullptr;
                uint64_t qwCount = 0;
                expect(LXGetDeviceList(kTestCtrlId, &pList, &qwCount), {0});
                LXMemFree(kTestCtrlId, pList);
                break;
            }
            default:
                expect(LXInitializeDevice(kTestCtrlId, nullptr, &dwHandle), {0, kNoDevice});
                expect(LXTerminateDevice(kTestCtrlId, &dwHandle), {0, kNoDevice});
                break;
            }
        }
    });
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(served.load(), 2 * kCycles);
    EXPECT_EQ(pManager, nullptr);
}

} // namespace
