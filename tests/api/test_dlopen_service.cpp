// The service exports as a host calls them, liblxdrv.so loaded with dlopen,
// over both transports: the simulated scanner on the direct link and as an
// emulated USB device. One row per export: its result and what the scanner
// was asked.
#include "HostDriver.h"
#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimScannerProfile.h"
#include "SimServiceUnit.h"
#include "SimUsb.h"
#include "support/SimTranscript.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Control id handed to the driver's exports. Its high byte, 0x43, is expected back in raw[0] after
// the ultrasonic read, so a new value must not have 0x3C there, or that check could no longer tell
// the id from the scanner's data.
constexpr uint32_t kCtrl = 0x4321;

struct Transport {
    const char* pszName;
    bool blUsb;
};

// Found by GoogleTest through argument-dependent lookup, so a failure prints the transport's name
// rather than the struct's bytes.
void PrintTo(const Transport& t, std::ostream* os)
{
    *os << t.pszName;
}

// Brings up one simulated scanner on the transport of the parameter and opens it through the
// library, leaving its handle in dwHandle. A fatal assertion in SetUp skips the test body, but
// TearDown still runs.
class ServiceHostTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Driver().IsLoaded()) << Driver().Error();
        ASSERT_TRUE(bus.InMockEnvironment()) << "run the host tests under umockdev-wrapper";
        // Must precede InitializeDriver: the direct link's device file is written under this
        // directory, and a USB run leaves it without one.
        setenv("HOME", home.path().c_str(), 1);
        device.SetIds(LXDRV_TEST_VID, LXDRV_TEST_PID, "SIM0001");
        // The profile is filled in before ApplyTo hands it to the device, and the device is
        // complete before either transport exposes it.
        profile.blImprinter = true;
        profile.bStorageFlags = 0x3F;
        profile.ApplyTo(device);
        device.AttachUnit(unit);
        if (GetParam().blUsb) {
            ASSERT_NE(bus.AddDevice(device), nullptr);
        } else {
            // The server starts before the device file is written, because the file carries its
            // port.
            ASSERT_TRUE(server.Start());
            ASSERT_TRUE(lxsim::WriteKTNDeviceFile(home.path(), device, server.Port()));
        }
        ASSERT_EQ(Driver().InitializeDriver(kCtrl), 0);
        // A null name asks for no particular scanner; the simulated one is the one meant to be
        // opened.
        ASSERT_EQ(Driver().InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
        // Drops the commands of the opening, so a transcript holds just what the test itself
        // caused.
        device.ClearLog();
    }
    void TearDown() override
    {
        // The driver ends while the link is still served; stopping the server first would leave it
        // closing a scanner that no longer answers.
        Driver().TerminateDriver(kCtrl);
        server.Stop();
    }

    std::vector<std::string> Transcript() const { return SimTranscript(device); }

    TestDir home;
    lxsim::SimScannerProfile profile;
    lxsim::SimDevice device;
    // Shared with the device, so a test can still set the unit's replies after SetUp has attached
    // it.
    std::shared_ptr<lxsim::SimServiceUnit> unit = std::make_shared<lxsim::SimServiceUnit>();
    // Built from device, which therefore has to be declared above it.
    lxsim::SimDirectLinkServer server{device};
    lxsim::SimUsbBus bus;
    uint32_t dwHandle = 0;
};

struct Row {
    const char* name;
    std::function<long(LxDriverLibrary&, uint32_t*)> call;
    long lExpected;
    // Expected SimTranscript entries in order. An empty list means the call must succeed without a
    // recorded command.
    std::vector<std::string> transcript;
};

} // namespace

// Runs the rows in order on one handle, then checks what they left in the static buffers. Order
// matters: LXIOLock is followed by its unlock, and several rows share raw.
TEST_P(ServiceHostTest, EveryServiceExportReachesTheScanner)
{
    // Static so that the lambdas reach them without captures and the checks after the loop can
    // read the results.
    static LX_Imprinter_Ability ability;
    static uint8_t storage[256];
    static uint32_t dwStorageSize;
    static uint32_t dwPasses;
    static LX_RawDataInfo info;
    static LX_FlashRAMInfo flash;
    static uint8_t raw[16];
    unit->SetCalibrationPasses(1);
    // The first word must come back as info.wStatus[0].
    const uint16_t words[5] = {5104, 0, 0, 0, 0};
    unit->SetRawStatus(words);
    unit->SetRawData(lxsim::Bytes(32, 0x5A));   // two reads of 16
    // Read by the LXReadUltraSonicRawData row: in "A8 156 16", 156 is the number given here and 16
    // the size of raw.
    device.SetReadData(156, lxsim::Bytes(16, 0x3C));
    const Row rows[] = {
        {"LXSetImprinterParameter",
         [](LxDriverLibrary& d, uint32_t* h) {
             LX_Imprinter_Parameter param{};
             return d.SetImprinterParameter(kCtrl, h, &param, nullptr, nullptr, nullptr, nullptr);
         },
         0, {"AA 515 8"}},
        {"LXGetImprinterAbility",
         [](LxDriverLibrary& d, uint32_t* h) {
             // The export takes a pointer to a pointer; aiming it at our own record has the driver
             // fill that one.
             LX_Imprinter_Ability* p = &ability;
             return d.GetImprinterAbility(kCtrl, h, &p);
         },
         0, {"A8 513 71"}},
        {"LXInternalStorage",
         [](LxDriverLibrary& d, uint32_t* h) {
             // Set at each call, since the export receives its address and the static outlives one
             // transport's run.
             dwStorageSize = 4;
             return d.InternalStorage(kCtrl, h, 2, storage, &dwStorageSize);
         },
         0, {"A8 215 11"}},
        {"LXResetCalibrationData", [](LxDriverLibrary& d, uint32_t* h) { return d.ResetCalibrationData(kCtrl, h, &dwPasses); },
         0, {"A8 111 8"}},
        {"LXDoCalibrationData", [](LxDriverLibrary& d, uint32_t* h) { return d.DoCalibrationData(kCtrl, h); }, 0,
         {"AA 96 8", "A8 109 8"}},
        {"LXSendRawDataControl",
         [](LxDriverLibrary& d, uint32_t* h) {
             LX_RawDataSetting setting{};
             setting.wVersion = 200;
             return d.SendRawDataControl(kCtrl, h, &setting);
         },
         0, {}},
        {"LXSendControlRawData",
         [](LxDriverLibrary& d, uint32_t* h) {
             LX_RawDataRequest request{};
             request.wVersion = 200;
             return d.SendControlRawData(kCtrl, h, &request, &info);
         },
         0, {"AA 147 20", "A8 153 36"}},
        {"LXShadingCalibration", [](LxDriverLibrary& d, uint32_t* h) { return d.ShadingCalibration(kCtrl, h, 1); }, 0,
         {"AA 147 20", "A8 153 36"}},
        {"LXReadRawData", [](LxDriverLibrary& d, uint32_t* h) { return d.ReadRawData(kCtrl, h, raw, sizeof raw); }, 0,
         {"A8 154 16"}},
        {"LXReadFlashRAMInfo", [](LxDriverLibrary& d, uint32_t* h) { return d.ReadFlashRAMInfo(kCtrl, h, &flash); }, 0,
         {}},
        {"LXReadFlashRAMData",
         [](LxDriverLibrary& d, uint32_t* h) { return d.ReadFlashRAMData(kCtrl, h, raw, sizeof raw); }, 0,
         {"A8 154 16"}},
        {"LXReadUltraSonicRawData",
         [](LxDriverLibrary& d, uint32_t* h) { return d.ReadUltraSonicRawData(kCtrl, h, raw, sizeof raw); }, 0,
         {"A8 156 16"}},
        {"LXTuneDetailParameter",
         [](LxDriverLibrary& d, uint32_t* h) {
             const LX_TuneDetailParameter tune{200, 6, 6, {1, 9}};
             return d.TuneDetailParameter(kCtrl, h, &tune);
         },
         0, {"AA 93 8"}},
        {"LXIOLock", [](LxDriverLibrary& d, uint32_t* h) { return d.IOLock(kCtrl, h); }, 0, {}},
        {"LXIOUnlock", [](LxDriverLibrary& d, uint32_t* h) { return d.IOUnlock(kCtrl, h); }, 0, {}},
        {"LXSCSICommand",
         [](LxDriverLibrary& d, uint32_t* h) {
             return d.SCSICommand(kCtrl, h, {raw, 6, 1}, {raw, 8, 2}, {raw, 1, 2});
         },
         0, {}},
        {"LXUSBBypass",
         [](LxDriverLibrary& d, uint32_t* h) {
             LX_USBBypassParameter bulk{};
             bulk.PipeType = 1;
             bulk.Pipe.dwDataSize = 8;
             return d.USBBypass(kCtrl, h, raw, bulk);
         },
         0, {}},
    };
    for (const Row& r : rows) {
        // Without this a row's transcript would also hold the commands of the rows before it.
        device.ClearLog();
        // EXPECT rather than ASSERT, so one failing row does not hide the results of the others.
        EXPECT_EQ(r.call(Driver(), &dwHandle), r.lExpected) << r.name;
        EXPECT_EQ(Transcript(), r.transcript) << r.name;
    }
    // The unary plus compares a copy of the value, as the test macros would otherwise bind a
    // reference to a field of a packed record.
    EXPECT_EQ(+ability.wVersion, 200);
    EXPECT_EQ(+ability.wSize, 121);
    EXPECT_EQ(dwPasses, 1u);
    EXPECT_EQ(+info.wStatus[0], 5104);
    // Filled in although the LXReadFlashRAMInfo row expects no command.
    EXPECT_EQ(+flash.wLineSize, 638);
    // 0x4321 >> 8 is 0x43, while the scanner supplied 0x3C in all 16 bytes, so the driver wrote
    // this byte itself. The later SCSI and bypass rows are also given raw and must leave both
    // checked bytes alone.
    EXPECT_EQ(raw[0], kCtrl >> 8);   // the ultrasonic data begins with the control id
    EXPECT_EQ(raw[15], 0x3C);
}

// Covers both ways to pass the record: a null pointer, for which the driver supplies one, and then
// the caller's own.
TEST_P(ServiceHostTest, ButtonsWithoutAnEventAreAllZero)
{
    // Over USB the interrupt read times out; the direct link reads its bare button packet.
    LX_ButtonStatus* pStatus = nullptr;
    ASSERT_EQ(Driver().ReadPushButton(kCtrl, &dwHandle, &pStatus), 0);
    ASSERT_NE(pStatus, nullptr);
    EXPECT_EQ(+pStatus->wVersion, 200);
    EXPECT_EQ(+pStatus->wSize, 20);
    EXPECT_EQ(+pStatus->PressState, 0);
    EXPECT_EQ(+pStatus->ButtonIndex[0], 0);
    EXPECT_EQ(+pStatus->FuncNum, 0);
    // The driver supplied this record, so it goes back through MemFree; the stack record used
    // below must not.
    EXPECT_EQ(Driver().MemFree(kCtrl, pStatus), 0);

    // An event: a report of the interrupt endpoint, or the link's packet from its byte 4.
    lxsim::Bytes report(8, 0);
    report[0] = 0x01;
    report[1] = 3;
    report[6] = 2;
    lxsim::Bytes packet(20, 0);
    // Shifts the report by 4: report[6], the 2 expected in FuncNum, lands in packet[10].
    std::copy(report.begin(), report.end(), packet.begin() + 4);
    // Both forms are set whatever the transport, so the expectations below hold for either one.
    device.PushButtonReport(report);
    device.SetButtonPacket(packet);
    LX_ButtonStatus status{};
    pStatus = &status;
    ASSERT_EQ(Driver().ReadPushButton(kCtrl, &dwHandle, &pStatus), 0);
    EXPECT_EQ(+status.PressState, 0x01);
    EXPECT_EQ(+status.ButtonIndex[0], 3);
    EXPECT_EQ(+status.FuncNum, 2);
    // Button reads leave no entry in the transcript on either transport.
    EXPECT_TRUE(Transcript().empty());
}

// The names become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Transports, ServiceHostTest,
                         ::testing::Values(Transport{"DirectLink", false}, Transport{"Usb", true}),
                         [](const ::testing::TestParamInfo<Transport>& info) { return info.param.pszName; });
