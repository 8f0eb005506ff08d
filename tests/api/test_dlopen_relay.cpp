// The driver as a host sees it through the relay service: the test variant of
// the library whose transport table lists the relay, loaded with dlopen,
// against the test relay program serving the simulated scanner.
#define LXDRV_LIBRARY LXDRV_RELAY_LIBRARY
#include "HostDriver.h"
#include "SimDevice.h"
#include "SimScannerProfile.h"
#include "support/SimRelayProcess.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kNoDevice = -2019;
constexpr uint32_t kCtrl = 0x4321;

class RelayHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read by the variant when it is loaded, before the first call below.
        setenv("LXTEST_RELAY_PREFIX", prefix.c_str(), 1);
        setenv("LXTEST_RELAY_LOCK_FOLDER", lockFolder.c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);
        device.SetIds(LXDRV_TEST_VID, LXDRV_TEST_PID, "SIM0001");
        // Port 0: the direct link, which reads the same device file, finds nothing there.
        ASSERT_TRUE(lxsim::WriteKTNDeviceFile(home.path(), device, 0));
        char vid[8], pid[8];
        std::snprintf(vid, sizeof vid, "%04X", LXDRV_TEST_VID);
        std::snprintf(pid, sizeof pid, "%04X", LXDRV_TEST_PID);
        ASSERT_TRUE(relay.Start(LXSIM_RELAY, home / "Documents/KTN/KTN.json", prefix, lockFolder,
                                {"--vid", vid, "--pid", pid, "--serial", "SIM0001"}));
        ASSERT_TRUE(Driver().IsLoaded()) << Driver().Error();
    }
    void TearDown() override
    {
        Driver().TerminateDriver(kCtrl);
        EXPECT_EQ(relay.Stop(), 0);
    }

    TestDir home;
    std::string prefix = UniqueRelayPrefix();
    std::string lockFolder = home.path() + "/";
    lxsim::SimDevice device;
    SimRelayProcess relay;
};

TEST_F(RelayHostTest, LifeCycleOverTheRelay)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    char szName[64];
    std::snprintf(szName, sizeof szName, "virtual:0x%04X:0x%04X:SIM0001", LXDRV_TEST_VID, LXDRV_TEST_PID);
    ExpectOnlyDevice(kCtrl, {szName, "Sim", "Simulated scanner", "SIM0001", "virtual", LXDRV_TEST_VID,
                             LXDRV_TEST_PID});

    uint32_t dwHandle = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, szName, &dwHandle), 0);
    EXPECT_EQ(dwHandle, 1u);
    EXPECT_EQ(TakeAbility(kCtrl, dwHandle).model, "SimScan 100");
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwHandle, nullptr), 0);
    ASSERT_EQ(d.TerminateDevice(kCtrl, &dwHandle), 0);
    EXPECT_EQ(TakeAbility(kCtrl, dwHandle).model, "SimScan 100");
    EXPECT_EQ(d.TerminateDriver(kCtrl), 0);
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwHandle, nullptr), kNoDevice);

    // The lock files are the test's own, not the machine's /tmp.
    EXPECT_TRUE(TestDir::Exists(home / ".KTNServicelockfile_ControlOut"));
    EXPECT_TRUE(TestDir::Exists(home / ".KTNServicelockfile_BulkIn"));
}

} // namespace
