// The driver as a host sees it: liblxdrv.so loaded with dlopen, its exported
// functions against the simulated network scanner over the direct link.
#include "HostDriver.h"
#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimScannerProfile.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Fields of the packed records are compared as values (+field): the test macros take
// references, and a reference to an unaligned field is undefined.
namespace {

constexpr long kNoDevice = -2019;
constexpr long kBadParameter = -2005;
constexpr uint32_t kCtrl = 0x4321;

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Driver().IsLoaded()) << Driver().Error();
        setenv("HOME", home.path().c_str(), 1);
        device.SetIds(LXDRV_TEST_VID, LXDRV_TEST_PID, "SIM0001");
        lxsim::SimScannerProfile().ApplyTo(device);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(lxsim::WriteKTNDeviceFile(home.path(), device, server.Port()));
    }
    void TearDown() override
    {
        Driver().TerminateDriver(kCtrl);
        server.Stop();
    }

    std::string DeviceName() const
    {
        char sz[64];
        std::snprintf(sz, sizeof sz, "virtual:0x%04X:0x%04X:SIM0001", LXDRV_TEST_VID, LXDRV_TEST_PID);
        return sz;
    }

    // The device list of the driver, freed again.
    std::vector<std::string> ListNames() { return ::ListNames(kCtrl); }

    TestDir home;
    lxsim::SimDevice device;
    lxsim::SimDirectLinkServer server{device};
};

} // namespace

TEST_F(HostTest, LifeCycleOfANetworkScanner)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);

    DEVLIST* pList = nullptr;
    uint64_t qwCount = 0;
    ASSERT_EQ(d.GetDeviceList(kCtrl, &pList, &qwCount), 0);
    ASSERT_EQ(qwCount, 1u);
    ASSERT_NE(+pList->pFirst, nullptr);
    const DEVLIST_ELEMENT& e = *pList->pFirst;
    EXPECT_EQ(+e.DeviceName, DeviceName());
    EXPECT_STREQ(e.VendorName, "Sim");
    EXPECT_STREQ(e.ModelName, "Simulated scanner");
    EXPECT_STREQ(e.SerialNumber, "SIM0001");
    EXPECT_STREQ(e.Interface, "virtual");
    EXPECT_EQ(+e.VID, static_cast<uint32_t>(LXDRV_TEST_VID));
    EXPECT_EQ(+e.PID, static_cast<uint32_t>(LXDRV_TEST_PID));
    EXPECT_EQ(+e.Address, nullptr);
    EXPECT_EQ(+e.pNext, nullptr);

    uint32_t dwHandle = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, e.DeviceName, &dwHandle), 0);
    EXPECT_EQ(dwHandle, 1u);

    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    ASSERT_EQ(d.GetDeviceAbility(kCtrl, &dwHandle, &pAbility), 0);
    ASSERT_NE(pAbility, nullptr);
    EXPECT_EQ(+pAbility->wVersion, 200);
    EXPECT_EQ(+pAbility->wSize, 242);
    EXPECT_STREQ(pAbility->pszInquiryText[1], "SimScan 100");
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwHandle, nullptr), 0);

    // The host gives every block back.
    for (char* p : {pAbility->pszInquiryText[0], pAbility->pszInquiryText[1], pAbility->pszInquiryText[2],
                    pAbility->pszInterface, pAbility->pszInterfaceSpeed})
        EXPECT_EQ(d.MemFree(kCtrl, p), 0);
    EXPECT_EQ(d.MemFree(kCtrl, pAbility), 0);
    for (char* p : {e.DeviceName, e.VendorName, e.ModelName, e.SerialNumber, e.Interface})
        EXPECT_EQ(d.MemFree(kCtrl, p), 0);
    EXPECT_EQ(d.MemFree(kCtrl, pList->pFirst), 0);
    EXPECT_EQ(d.MemFree(kCtrl, pList), 0);

    // A terminated device keeps its handle and what it told at its open.
    ASSERT_EQ(d.TerminateDevice(kCtrl, &dwHandle), 0);
    pAbility = nullptr;
    EXPECT_EQ(d.GetDeviceAbility(kCtrl, &dwHandle, &pAbility), 0);
    EXPECT_EQ(d.TerminateDriver(kCtrl), 0);
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwHandle, nullptr), kNoDevice);
}

TEST_F(HostTest, DeviceOpensByEitherIdTextOrNone)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    std::string lower = DeviceName(), upper = DeviceName();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string exact = DeviceName();
    for (const char* pszId : {static_cast<const char*>(nullptr), "", exact.c_str(), lower.c_str(), upper.c_str()}) {
        uint32_t dwHandle = 0;
        EXPECT_EQ(d.InitializeDevice(kCtrl, pszId, &dwHandle), 0) << (pszId ? pszId : "null");
        EXPECT_EQ(dwHandle, 1u) << (pszId ? pszId : "null");
    }

    uint32_t dwHandle = 0;
    EXPECT_EQ(d.InitializeDevice(kCtrl, "virtual:0x0000:0x0000", &dwHandle), kNoDevice);
    EXPECT_EQ(d.InitializeDevice(kCtrl, nullptr, nullptr), kBadParameter);
    uint32_t dwUnknown = 99;
    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    EXPECT_EQ(d.GetDeviceAbility(kCtrl, &dwUnknown, &pAbility), kNoDevice);
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwUnknown, nullptr), kNoDevice);
    EXPECT_EQ(d.TerminateDevice(kCtrl, &dwUnknown), kNoDevice);
    EXPECT_EQ(d.GetDeviceAbility(kCtrl, nullptr, &pAbility), kBadParameter);
    dwHandle = 1;
    EXPECT_EQ(d.GetDeviceAbility(kCtrl, &dwHandle, nullptr), kBadParameter);
    EXPECT_EQ(d.GetDeviceList(kCtrl, nullptr, nullptr), kBadParameter);
}

TEST_F(HostTest, SecondOpenDoesNotOpenTheDeviceAgain)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    device.ClearLog();
    uint32_t dwHandle = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
    const std::vector<lxsim::Bytes> first = device.Commands();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0][0], 0xE2);

    device.ClearLog();
    ASSERT_EQ(d.InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
    EXPECT_TRUE(device.Commands().empty());
}

TEST_F(HostTest, DevicesAreFoundAgainOnlyByANewStart)
{
    LxDriverLibrary& d = Driver();
    EXPECT_EQ(d.TerminateDriver(kCtrl), 0);
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    EXPECT_EQ(ListNames(), std::vector<std::string>{DeviceName()});

    // The device file goes: the started driver still has its device.
    const std::string file = home / "Documents/KTN/KTN.json";
    const std::string saved = TestDir::Read(file);
    std::remove(file.c_str());
    EXPECT_EQ(ListNames(), std::vector<std::string>{DeviceName()});

    ASSERT_EQ(d.TerminateDriver(kCtrl), 0);
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    EXPECT_TRUE(ListNames().empty());
    uint32_t dwHandle = 0;
    EXPECT_EQ(d.InitializeDevice(kCtrl, nullptr, &dwHandle), kNoDevice);

    home.Write("Documents/KTN/KTN.json", saved);
    ASSERT_EQ(d.TerminateDriver(kCtrl), 0);
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    EXPECT_EQ(ListNames(), std::vector<std::string>{DeviceName()});
    EXPECT_EQ(d.InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
}
