// The driver as a host sees it, loaded with dlopen, against an emulated USB
// scanner: the system's libusb under the driver, umockdev under libusb.
#include "HostDriver.h"
#include "HostServices.h"
#include "HostThreads.h"
#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimScannerProfile.h"
#include "SimUsb.h"
#include "UnusualReplies.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Fields of the packed records are compared as values (+field): the test macros take
// references, and a reference to an unaligned field is undefined.
namespace {

constexpr long kNoDevice = -2019;
constexpr uint32_t kCtrl = 0x4321;

class UsbHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Driver().IsLoaded()) << Driver().Error();
        ASSERT_TRUE(bus.InMockEnvironment()) << "run the USB tests under umockdev-wrapper";
        // No device file: no network scanner unless a test writes one.
        setenv("HOME", home.path().c_str(), 1);
        scanner.SetIds(LXDRV_TEST_VID, LXDRV_TEST_PID, "SIM0001");
        scanner.SetStrings("Acme", "Sim 1");
        lxsim::SimScannerProfile().ApplyTo(scanner);
        pNode = bus.AddDevice(scanner);
        ASSERT_NE(pNode, nullptr);
    }
    void TearDown() override { Driver().TerminateDriver(kCtrl); }

    static std::string UsbName()
    {
        char sz[64];
        std::snprintf(sz, sizeof sz, "usb:0x%04X:0x%04X:SIM0001", LXDRV_TEST_VID, LXDRV_TEST_PID);
        return sz;
    }

    TestDir home;
    lxsim::SimDevice scanner;
    lxsim::SimUsbBus bus;
    lxsim::SimUsbDevice* pNode = nullptr;
};

TEST_F(UsbHostTest, LifeCycleOfAUsbScanner)
{
    LxDriverLibrary& d = Driver();
    // Before the start a temporary manager lists the scanner and lets it go again.
    EXPECT_EQ(ListNames(kCtrl), std::vector<std::string>{UsbName()});
    EXPECT_EQ(pNode->ClaimedInterfaces(), 0);

    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    ExpectOnlyDevice(kCtrl, {UsbName(), "Acme", "Sim 1", "SIM0001", "usb", LXDRV_TEST_VID, LXDRV_TEST_PID});
    // The started driver holds the scanner open.
    EXPECT_EQ(pNode->ClaimedInterfaces(), 1);

    uint32_t dwHandle = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, UsbName().c_str(), &dwHandle), 0);
    EXPECT_EQ(dwHandle, 1u);
    const AbilityTexts ability = TakeAbility(kCtrl, dwHandle);
    EXPECT_EQ(ability.model, "SimScan 100");
    EXPECT_EQ(ability.interface, "USB");
    EXPECT_EQ(ability.speed, "USB");
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwHandle, nullptr), 0);
    // The first open talked to the scanner through its endpoints.
    const std::vector<lxsim::Bytes> commands = scanner.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front()[0], 0xE2);

    ASSERT_EQ(d.TerminateDevice(kCtrl, &dwHandle), 0);
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwHandle, nullptr), 0);
    // The end of the driver closes the scanner and leaves nothing in flight.
    EXPECT_EQ(d.TerminateDriver(kCtrl), 0);
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwHandle, nullptr), kNoDevice);
    EXPECT_EQ(pNode->ClaimedInterfaces(), 0);
    EXPECT_EQ(pNode->PendingUrbs(), 0u);
}

TEST_F(UsbHostTest, DeviceServicesOfAUsbScanner)
{
    const auto nvm = GiveNvmServices(scanner);
    ASSERT_EQ(Driver().InitializeDriver(kCtrl), 0);
    uint32_t dwHandle = 0;
    ASSERT_EQ(Driver().InitializeDevice(kCtrl, UsbName().c_str(), &dwHandle), 0);
    ExpectEveryServiceExport(kCtrl, dwHandle, *nvm);
}

TEST_F(UsbHostTest, UsbScannersComeBeforeNetworkScanners)
{
    lxsim::SimDevice network;
    network.SetIds(LXDRV_TEST_VID, LXDRV_TEST_PID, "NET0001");
    lxsim::SimScannerProfile().ApplyTo(network);
    lxsim::SimDirectLinkServer server(network);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(lxsim::WriteKTNDeviceFile(home.path(), network, server.Port()));
    char szNetwork[64];
    std::snprintf(szNetwork, sizeof szNetwork, "virtual:0x%04X:0x%04X:NET0001", LXDRV_TEST_VID, LXDRV_TEST_PID);

    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    EXPECT_EQ(ListNames(kCtrl), (std::vector<std::string>{UsbName(), szNetwork}));
    uint32_t dwHandle = 0;
    EXPECT_EQ(d.InitializeDevice(kCtrl, szNetwork, &dwHandle), 0);
    EXPECT_EQ(dwHandle, 2u);
    EXPECT_EQ(d.InitializeDevice(kCtrl, UsbName().c_str(), &dwHandle), 0);
    EXPECT_EQ(dwHandle, 1u);
    EXPECT_EQ(d.InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
    EXPECT_EQ(dwHandle, 1u);
    EXPECT_EQ(d.TerminateDriver(kCtrl), 0);
    server.Stop();
}

TEST_F(UsbHostTest, ScannerOfAnotherModelIsNotTaken)
{
    lxsim::SimDevice other;
    other.SetIds(LXDRV_TEST_VID, static_cast<uint16_t>(LXDRV_TEST_PID ^ 0x8000), "OTHER01");
    lxsim::SimUsbDevice* pOther = bus.AddDevice(other);
    ASSERT_NE(pOther, nullptr);
    ASSERT_EQ(Driver().InitializeDriver(kCtrl), 0);
    EXPECT_EQ(ListNames(kCtrl), std::vector<std::string>{UsbName()});
    EXPECT_TRUE(pOther->Requests().empty());
}

TEST_F(UsbHostTest, UsbScannersWithUnusualRepliesOpen)
{
    unusual::ExpectEachReplyOpens(scanner, kCtrl, UsbName().c_str());
}

// The kernel leaves a scanner without a driver unconfigured: it is listed,
// configured to 1 and claimed at the open, and answers.
TEST_F(UsbHostTest, UnconfiguredScannerIsListedAndOpened)
{
    lxsim::SimDevice second;
    second.SetIds(LXDRV_TEST_VID, LXDRV_TEST_PID, "SIM0002");
    second.SetStrings("Acme", "Sim 1");
    lxsim::SimScannerProfile().ApplyTo(second);
    lxsim::SimUsbDevice* pSecond = bus.AddDevice(second, lxsim::kSimUsbCapsSplit, lxsim::SimUsbStart::Unconfigured);
    ASSERT_NE(pSecond, nullptr);
    ASSERT_EQ(pSecond->ActiveConfiguration(), 0u);
    char szName[64];
    std::snprintf(szName, sizeof szName, "usb:0x%04X:0x%04X:SIM0002", LXDRV_TEST_VID, LXDRV_TEST_PID);

    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    std::vector<std::string> names = ListNames(kCtrl);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{UsbName(), szName}));
    uint32_t dwHandle = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, szName, &dwHandle), 0);
    EXPECT_EQ(pSecond->ActiveConfiguration(), 1u);
    EXPECT_EQ(pSecond->ClaimedInterfaces(), 1);
    // Configuration 1 came before the first claim.
    using K = lxsim::SimUsbRequest;
    std::vector<K> requests;
    for (const K& r : pSecond->Requests())
        if (r.kind == K::SetConfiguration || r.kind == K::Claim)
            requests.push_back(r);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, K::SetConfiguration);
    EXPECT_EQ(requests[0].dwValue, 1u);
    EXPECT_EQ(requests[1].kind, K::Claim);
    EXPECT_EQ(TakeAbility(kCtrl, dwHandle).model, "SimScan 100");
    const std::vector<lxsim::Bytes> commands = second.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front()[0], 0xE2);
    EXPECT_EQ(d.TerminateDriver(kCtrl), 0);
    EXPECT_EQ(pSecond->ClaimedInterfaces(), 0);
}

TEST_F(UsbHostTest, OneHandleServesEightThreadsOneExchangeAtATime)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    uint32_t dwHandle = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, UsbName().c_str(), &dwHandle), 0);
    ExpectOneHandleServesEightThreads(d, scanner, kCtrl, dwHandle);
}

} // namespace
