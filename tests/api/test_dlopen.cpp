// The driver as a host sees it: liblxdrv.so loaded with dlopen, its exported
// functions against the simulated network scanner over the direct link.
#include "HostDriver.h"
#include "HostServices.h"
#include "HostThreads.h"
#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimScannerProfile.h"
#include "UnusualReplies.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Fields of the packed records are compared as values (+field): the test macros take
// references, and a reference to an unaligned field is undefined.
namespace {

// Expected for a handle the driver never gave out, a name that matches no device, and any handle
// once the driver is terminated.
constexpr long kNoDevice = -2019;
// Expected for a null pointer where a handle or a result belongs, and for a setting the opened
// device cannot take.
constexpr long kBadParameter = -2005;
constexpr uint32_t kCtrl = 0x4321;

// Gives each test its own home folder and a running simulated scanner, but leaves the driver
// stopped. Devices are looked for when the driver starts, so each test can change the device or
// its file first and then call InitializeDriver.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Driver().IsLoaded()) << Driver().Error();
        // Must come before any start of the driver, which finds its device file below HOME.
        // Without it the tests would depend on the real home folder of whoever runs them.
        setenv("HOME", home.path().c_str(), 1);
        device.SetIds(LXDRV_TEST_VID, LXDRV_TEST_PID, "SIM0001");
        lxsim::SimScannerProfile().ApplyTo(device);
        ASSERT_TRUE(server.Start());
        // The file carries the server's port, so it can be written only once the server has
        // started.
        ASSERT_TRUE(lxsim::WriteKTNDeviceFile(home.path(), device, server.Port()));
    }
    void TearDown() override
    {
        // The result is not checked, since some tests have terminated the driver already. The
        // driver goes first, while the server can still answer it.
        Driver().TerminateDriver(kCtrl);
        server.Stop();
    }

    std::string DeviceName() const
    {
        char sz[64];
        // The list is compared with this text exactly, so the digits count: four of them, upper
        // case, with leading zeros. An id of 0x4b is written 0x004B.
        std::snprintf(sz, sizeof sz, "virtual:0x%04X:0x%04X:SIM0001", LXDRV_TEST_VID, LXDRV_TEST_PID);
        return sz;
    }

    // The device list of the driver, freed again.
    std::vector<std::string> ListNames() { return ::ListNames(kCtrl); }

    TestDir home;
    lxsim::SimDevice device;
    // Holds a reference to device and so stays declared after it: members are destroyed in reverse
    // order, which ends the server first.
    lxsim::SimDirectLinkServer server{device};
};

} // namespace

TEST_F(HostTest, DeviceServicesOfANetworkScanner)
{
    const auto nvm = GiveNvmServices(device);
    ASSERT_EQ(Driver().InitializeDriver(kCtrl), 0);
    uint32_t dwHandle = 0;
    ASSERT_EQ(Driver().InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
    ExpectEveryServiceExport(kCtrl, dwHandle, *nvm);
}

TEST_F(HostTest, LifeCycleOfANetworkScanner)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    ExpectOnlyDevice(kCtrl, {DeviceName(), "Sim", "Simulated scanner", "SIM0001", "virtual", LXDRV_TEST_VID,
                             LXDRV_TEST_PID});

    uint32_t dwHandle = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, DeviceName().c_str(), &dwHandle), 0);
    EXPECT_EQ(dwHandle, 1u);
    EXPECT_EQ(TakeAbility(kCtrl, dwHandle).model, "SimScan 100");
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwHandle, nullptr), 0);

    // A terminated device keeps its handle and what it told at its open.
    ASSERT_EQ(d.TerminateDevice(kCtrl, &dwHandle), 0);
    EXPECT_EQ(TakeAbility(kCtrl, dwHandle).model, "SimScan 100");
    EXPECT_EQ(d.TerminateDriver(kCtrl), 0);
    // The handle dies with the driver, unlike after TerminateDevice above, where its ability could
    // still be read.
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwHandle, nullptr), kNoDevice);
}

TEST_F(HostTest, DeviceOpensByEitherIdTextOrNone)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    // The whole text changes case, the 0x prefixes included: the upper form begins VIRTUAL:0X.
    std::string lower = DeviceName(), upper = DeviceName();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string exact = DeviceName();
    // The cast gives the list one element type; a bare nullptr beside const char* would not
    // compile. The device stays open from pass to pass, so all five names must lead to the same
    // handle, 1.
    for (const char* pszId : {static_cast<const char*>(nullptr), "", exact.c_str(), lower.c_str(), upper.c_str()}) {
        uint32_t dwHandle = 0;
        EXPECT_EQ(d.InitializeDevice(kCtrl, pszId, &dwHandle), 0) << (pszId ? pszId : "null");
        EXPECT_EQ(dwHandle, 1u) << (pszId ? pszId : "null");
    }

    uint32_t dwHandle = 0;
    // Only a null or empty name means whichever device there is. A name that matches none must
    // fail and not fall back to the one present.
    EXPECT_EQ(d.InitializeDevice(kCtrl, "virtual:0x0000:0x0000", &dwHandle), kNoDevice);
    EXPECT_EQ(d.InitializeDevice(kCtrl, nullptr, nullptr), kBadParameter);
    uint32_t dwUnknown = 99;
    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    EXPECT_EQ(d.GetDeviceAbility(kCtrl, &dwUnknown, &pAbility), kNoDevice);
    EXPECT_EQ(d.DeviceStatus(kCtrl, &dwUnknown, nullptr), kNoDevice);
    EXPECT_EQ(d.TerminateDevice(kCtrl, &dwUnknown), kNoDevice);
    EXPECT_EQ(d.GetDeviceAbility(kCtrl, nullptr, &pAbility), kBadParameter);
    // A valid handle, so that the null result pointer is the only thing left to refuse.
    dwHandle = 1;
    EXPECT_EQ(d.GetDeviceAbility(kCtrl, &dwHandle, nullptr), kBadParameter);
    EXPECT_EQ(d.GetDeviceList(kCtrl, nullptr, nullptr), kBadParameter);
}

TEST_F(HostTest, SecondOpenDoesNotOpenTheDeviceAgain)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    // Drops whatever the start of the driver may have sent, so the first command logged belongs to
    // the open.
    device.ClearLog();
    uint32_t dwHandle = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
    const std::vector<lxsim::Bytes> first = device.Commands();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0][0], 0xE2);

    // The device is still open here. The second call must succeed from what the driver already
    // holds, without a single command on the wire.
    device.ClearLog();
    ASSERT_EQ(d.InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
    EXPECT_TRUE(device.Commands().empty());
}

TEST_F(HostTest, DevicesAreFoundAgainOnlyByANewStart)
{
    LxDriverLibrary& d = Driver();
    // Terminating a driver that was never started also succeeds.
    EXPECT_EQ(d.TerminateDriver(kCtrl), 0);
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    EXPECT_EQ(ListNames(), std::vector<std::string>{DeviceName()});

    // The device file goes: the started driver still has its device.
    const std::string file = home / "Documents/KTN/KTN.json";
    // Kept to be written back below. The server runs on with the same port, so the old text still
    // leads to it.
    const std::string saved = TestDir::Read(file);
    std::remove(file.c_str());
    EXPECT_EQ(ListNames(), std::vector<std::string>{DeviceName()});

    ASSERT_EQ(d.TerminateDriver(kCtrl), 0);
    // A start that finds no device is still a success; only the empty list and the failed open
    // show it.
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

TEST_F(HostTest, NetworkScannersWithUnusualRepliesOpen)
{
    // The helper starts and terminates the driver for every reply, so the driver must not be
    // running yet.
    unusual::ExpectEachReplyOpens(device, kCtrl, nullptr);
}

// A bridge that answers with another sequence number or command is taken at its word.
TEST_F(HostTest, RepliesWithAnotherSequenceNumberOrCommandAreTaken)
{
    LxDriverLibrary& d = Driver();
    for (const lxsim::SimReplyFault fault : {lxsim::SimReplyFault::WrongSeqNum, lxsim::SimReplyFault::WrongCommand}) {
        // A fresh start for each fault: opening a device that is already open sends nothing, so
        // the second fault would never be met.
        ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
        server.InjectReplyFault(fault);
        uint32_t dwHandle = 0;
        EXPECT_EQ(d.InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
        EXPECT_EQ(TakeAbility(kCtrl, dwHandle).model, "SimScan 100");
        EXPECT_EQ(d.TerminateDriver(kCtrl), 0);
    }
}

TEST_F(HostTest, OneHandleServesEightThreadsOneExchangeAtATime)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    uint32_t dwHandle = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
    ExpectOneHandleServesEightThreads(d, device, kCtrl, dwHandle);
}

TEST_F(HostTest, ScanSetupThroughTheLibrary)
{
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.InitializeDriver(kCtrl), 0);
    uint32_t h = 0;
    ASSERT_EQ(d.InitializeDevice(kCtrl, nullptr, &h), 0);

    SCANPARAMETER_UNION param{};
    param.Version = 200;
    param.Size = sizeof param;
    // Eight-bit gray takes one byte a pixel, so 2400 pixels make 2400 bytes a line, and 3300 lines
    // make 7,920,000 bytes. The fields must agree with each other.
    param.XRes = param.YRes = 300;
    param.Width = param.PixelNum = param.BytesPerLine = 2400;
    param.Length = param.LineNum = 3300;
    param.ScanMode = 2;
    param.BitsPerPixel = 8;
    HWIMAGEPROCPARAMETER_UNION hw{};
    hw.Version = 200;
    // One entry for each 8-bit value, 2 to the power of 8. Only the result of the call is checked,
    // so the content is arbitrary.
    std::vector<uint8_t> gamma(256, 7);
    IMAGEINFORMATION_UNION* pInfo = nullptr;
    const uint64_t qwPaper = 0;
    uint8_t bStatus = 0;
    SENDIMAGEINFORMATION_UNION send{};
    send.Version = 200;
    const uint8_t bData[2] = {1, 2};

    // The handle is the argument of each call, so that one row can run with the open device and
    // with an unknown one. The lambdas refer to the locals above, which must outlive the table.
    struct Row {
        const char* pszName;
        std::function<long(uint32_t*)> call;
        long lRet;
    } rows[] = {
        {"LXSetParameter", [&](uint32_t* p) { return d.SetParameter(kCtrl, p, &param); }, 0},
        // This device does no image processing of its own.
        {"LXSetHWProcess", [&](uint32_t* p) { return d.SetHWProcess(kCtrl, p, &hw, 0); }, kBadParameter},
        {"LXSetGamma", [&](uint32_t* p) { return d.SetGamma(kCtrl, p, gamma.data(), 256, 8, 0, 0); }, 0},
        {"LXRequestImageInfo", [&](uint32_t* p) { return d.RequestImageInfo(kCtrl, p, &pInfo); }, 0},
        {"LXSensorStatus", [&](uint32_t* p) { return d.SensorStatus(kCtrl, p, &qwPaper, &bStatus, 0); }, 0},
        {"LXReleasePaper", [&](uint32_t* p) { return d.ReleasePaper(kCtrl, p, 1, 0, 0); }, 0},
        {"LXSendImageInfo", [&](uint32_t* p) { return d.SendImageInfo(kCtrl, p, &send); }, 0},
        {"LXStartSend", [&](uint32_t* p) { return d.StartSend(kCtrl, p); }, 0},
        {"LXSendImageData", [&](uint32_t* p) { return d.SendImageData(kCtrl, p, bData, 2); }, 0},
        {"LXStopSend", [&](uint32_t* p) { return d.StopSend(kCtrl, p); }, 0},
    };
    uint32_t dwUnknown = 77;
    // The rows run in table order, which matters for the last three: data is sent between
    // StartSend and StopSend. LXSetHWProcess gives -2005 for the open device but -2019 for handle
    // 77, so the handle is judged before the request.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        EXPECT_EQ(r.call(&h), r.lRet);
        EXPECT_EQ(r.call(&dwUnknown), kNoDevice);
    }
    // Set by the LXRequestImageInfo row, and still set after that row's second call with the
    // unknown handle. It stops the test here because the next line reads through the pointer.
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(+pInfo->Version, 200);
    // The record was allocated by the driver and goes back through its own MemFree, not through
    // free or delete.
    EXPECT_EQ(d.MemFree(kCtrl, pInfo), 0);
}
