// The device table and the target texts, the listing and the open by ids and
// serial number over the emulated bus, the context's use count, and the two
// polls behind GetLastStatusCode.
#include "ClassicUsbTest.h"

#include "classic/ClassicDeviceExport.h"
#include "classic/devices/CDeviceDescription.h"
#include "classic/io/CUsbIOSeams.h"
#include "classic/io/ClassicDeviceTable.h"
#include "classic/LXLLDDbg.h"
#include "classic/lxlld_api.h"
#include "classic/scan/CScanner.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cstring>
#include <string>

using lxsim::Bytes;

// The count is asserted first because the checks below index up to row 54. A sum of 53 over the
// first 53 rows means that each one is a USB row.
TEST(ClassicDeviceTableTest, HoldsTheUsbRowsThenTheNetworkRowAndTheEnd)
{
    ASSERT_EQ(DeviceConfigurationCount, 55u);
    uint32_t nUsb = 0;
    for (uint32_t i = 0; i < 53; ++i)
        nUsb += DeviceConfigurationArray[i].dwInterface == LXLLD_KIND_USB;
    EXPECT_EQ(nUsb, 53u);
    EXPECT_EQ(DeviceConfigurationArray[53].dwInterface, LXLLD_KIND_TCPIP);
    EXPECT_STREQ(DeviceConfigurationArray[53].szClassName, "CNetworkMFP");
    EXPECT_EQ(DeviceConfigurationArray[54].dwInterface, LXLLD_KIND_NONE);
    // A sample of rows across the vendors and classes, by index, so a row inserted or moved in the
    // table shows up here.
    struct Row {
        uint32_t i;
        const char* pszClass;
        uint16_t wVendor, wProduct;
    } const rows[] = {
        {0, "CNetworkMFP", LXLLD_TEST_VID, 0x0A45}, {2, "CNetworkMFP", LXLLD_TEST_VID_A, 0x0449},
        {5, "CNetworkMFP", LXLLD_TEST_VID_C, 0x6001}, {27, "CNetworkMFP", LXLLD_TEST_VID_D, 0x0305},
        {37, "CKapok", LXLLD_TEST_VID, 0x0F08}, {38, "CNetworkMFP", LXLLD_TEST_VID_E, 0xA82B},
        {47, "CPecan", LXLLD_TEST_VID, 0x2AAD}, {52, "CNutmeg", LXLLD_TEST_VID, 0x2A84},
        {15, "CNetworkMFP", LXLLD_TEST_VID_B, 0x00A9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.i);
        const CDeviceDescription& d = DeviceConfigurationArray[r.i];
        EXPECT_STREQ(d.szClassName, r.pszClass);
        EXPECT_EQ(d.Id(0), r.wVendor);
        EXPECT_EQ(d.Id(1), r.wProduct);
        LxDrvDeviceInformation found = TestRecord(r.wVendor, r.wProduct);
        EXPECT_TRUE(MatchDefaultDeviceArray(&found));
        // Each row makes a model object of its class.
        ASSERT_NE(d.pfnCreate, nullptr);
        std::unique_ptr<CScanner> pModel(d.pfnCreate());
        EXPECT_NE(pModel, nullptr);
    }
    // A vendor with rows in the table is not enough; the product has to match as well.
    LxDrvDeviceInformation other = TestRecord(LXLLD_TEST_VID, 0x0001);
    EXPECT_FALSE(MatchDefaultDeviceArray(&other));
    LxDrvDeviceInformation network = TestRecord(0, 0);
    network.dwInterface = LXLLD_KIND_TCPIP;
    EXPECT_TRUE(MatchDefaultDeviceArray(&network));   // kind only: no listing makes such a record
}

TEST(ClassicDeviceDescriptionTest, TargetTextsNameTheirKindIdsAndSerial)
{
    // The kind is read without regard to case, and ids may be decimal, hexadecimal or octal: 6699
    // is 0x1A2B, 3848 is 0x0F08 and 017410 is 7944. A dual USB text has four ids before the serial
    // number. The empty word in "virtual::V:M:X1" still counts as a field, or X1 would not be the
    // serial number.
    struct Case {
        const char* pszText;
        uint32_t dwKind;
        uint16_t w0, w1;
        const char* pszSerial;
    } const cases[] = {
        {"usb:0x1A2B:0x0F08", LXLLD_KIND_USB, 0x1A2B, 0x0F08, ""},
        {"USB:6699:3848:SN1", LXLLD_KIND_USB, 6699, 3848, "SN1"},
        {"Usb:0x1a2b:017410:SN9", LXLLD_KIND_USB, 0x1A2B, 017410, "SN9"},
        {"dualusb:1:2:3:4:D1", LXLLD_KIND_DUALUSB, 1, 2, "D1"},
        {"SCSI:ACME:FAST:S2", LXLLD_KIND_SCSI, 0, 0, "S2"},
        {"tcpip:10.0.0.1:80:V:M:T3", LXLLD_KIND_TCPIP, 0, 0, "T3"},
        {"virtual::V:M:X1", LXLLD_KIND_VIRTUAL, 0, 0, "X1"},
        {"parallel:1:2", LXLLD_KIND_NONE, 0, 0, ""},
        {"", LXLLD_KIND_NONE, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        CDeviceDescription d(c.pszText);
        EXPECT_EQ(d.dwInterface, c.dwKind);
        // The ids are compared for the two USB kinds only; the zeros in the other rows are
        // fillers.
        if (c.dwKind == LXLLD_KIND_USB || c.dwKind == LXLLD_KIND_DUALUSB) {
            EXPECT_EQ(d.Id(0), c.w0);
            EXPECT_EQ(d.Id(1), c.w1);
        }
        EXPECT_STREQ(d.szSerialFilter, c.pszSerial);
    }
    // Over-long words are cut, never overrun the record.
    std::string text = "usb:0x1A2B:0x0F08:" + std::string(500, 'S');
    // A length below the field's size means that the terminator lies inside the field.
    CDeviceDescription d(text.c_str());
    EXPECT_LT(strlen(d.szSerialFilter), sizeof(d.szSerialFilter));
    // Two strings share one buffer here, so the first has to end before the offset at which the
    // second begins.
    CDeviceDescription s(("scsi:" + std::string(300, 'V') + ":M").c_str());
    EXPECT_LT(strlen(s.FirstString()), size_t(LXLLD_SECOND_STRING_OFFSET));
}

TEST(ClassicDeviceDescriptionTest, FilledNameFindsItsDeviceAgainByWholeSerial)
{
    LxDrvDeviceInformation found = TestRecord(0x1A2B, 0x0F08, "SN1");
    // The name is built from the ids and the record's serial number; the class name does not
    // appear in it.
    CDeviceDescription(LXLLD_KIND_USB, "CKapok", nullptr, 0x1A2B, 0x0F08).FillDeviceName(found);
    EXPECT_STREQ(found.szDeviceName, "usb:0x1A2B:0x0F08:SN1");
    EXPECT_TRUE(CDeviceDescription(found.szDeviceName).CheckMatch(found));
    // Neither a prefix nor a suffix counts as the serial number. If either side has none, the ids
    // alone decide, so a device listed without a serial number still matches a target that names
    // one.
    struct Case {
        const char* pszTarget;
        const char* pszSerial;
        bool blMatch;
    } const cases[] = {
        {"usb:0x1A2B:0x0F08:SN1", "SN1", true},   {"usb:0x1A2B:0x0F08:SN12", "SN1", false},
        {"usb:0x1A2B:0x0F08:XSN1", "SN1", false}, {"usb:0x1A2B:0x0F08", "SN1", true},
        {"usb:0x1A2B:0x0F08:SN1", "", true},      {"usb:0x1A2B:0x0F09:SN1", "SN1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszTarget);
        EXPECT_EQ(CDeviceDescription(c.pszTarget).CheckMatch(TestRecord(0x1A2B, 0x0F08, c.pszSerial)), c.blMatch);
    }
    char sz[64];
    CDeviceDescription("usb:0x1A2B:0x0F08").GetDescriptionString(sz, sizeof sz);
    EXPECT_STREQ(sz, "USB 1A2B:0F08");
}

TEST_F(ClassicUsbTest, ListingCountsEveryDeviceAndReadsStringsOfTheMatchingOnes)
{
    // One device with a product that is not in the table, and one that differs from the fixture's
    // device only in its serial number.
    lxsim::SimClassicDevice other, second;
    other.SetIds(kTestVendor, 0x0001);
    second.SetIds(kTestVendor, kTestProduct);
    second.SetSerial("SN2");
    device.SetSerial("SN1");
    Plug(device);
    Plug(other);
    Plug(second);
    LxDrvDeviceInformation* pList = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(CUsbIO::GetDeviceList(&pList, &n));
    ASSERT_EQ(n, 3u);
    // Both supported devices must carry the vendor text, while the third is listed with its
    // strings left empty.
    int nNamed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(pList[i].dwInterface, LXLLD_INTERFACE_USB);
        if (pList[i].wProductID == kTestProduct) {
            ++nNamed;
            EXPECT_STREQ(pList[i].szVendorName, "Sim Classic");
        } else {
            EXPECT_STREQ(pList[i].szSerialNumber, "");
        }
    }
    EXPECT_EQ(nNamed, 2);
    // The list belongs to the caller. The listing has given back its use of the libusb context by
    // the time it returns.
    delete[] pList;
    EXPECT_EQ(CUsbIO::iContextUses, 0);

    // The open takes the device of the serial number asked for.
    LxDrvDeviceInformation r = TestRecord(kTestVendor, kTestProduct, "SN2");
    io.reset(static_cast<CUsbIO*>(CUsbIO::Create(&r)));
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(CUsbIO::iContextUses, 1);
    device.ClearJournal();
    ASSERT_TRUE(io->TestUnit());
    EXPECT_TRUE(device.Journal().empty());
    // The journal of this device was not cleared after the open, so a count of 1 also shows that
    // opening sends no command.
    EXPECT_EQ(second.Commands().size(), 1u);
    // A second close gives nothing back twice.
    io->TerminateDevice();
    // The use count has to stay at 0; a second decrement would make it negative and upset the next
    // open.
    io->TerminateDevice();
    EXPECT_EQ(CUsbIO::iContextUses, 0);

    LxDrvDeviceInformation missing = TestRecord(kTestVendor, kTestProduct, "SN3");
    // A failed open returns null and leaves no use of the context behind.
    EXPECT_EQ(CUsbIO::Create(&missing), nullptr);
    EXPECT_EQ(CUsbIO::iContextUses, 0);
}

TEST_F(ClassicUsbTest, InterfacesWithoutBothBulkEndpointsCannotBeOpened)
{
    // Endpoints are given as address and transfer type: 0x80 in the address marks an IN endpoint,
    // type 2 is bulk and 3 is interrupt. Without the interrupt endpoint the device still opens,
    // but its button status cannot be read.
    struct Case {
        const char* pszName;
        std::vector<lxsim::SimInterface::Endpoint> endpoints;
        bool blOpens;
        bool blButtons;
    } const cases[] = {
        {"bulk and interrupt", {{0x81, 2}, {0x02, 2}, {0x83, 3}}, true, true},
        {"bulk only", {{0x81, 2}, {0x02, 2}}, true, false},
        {"no bulk-out", {{0x81, 2}, {0x83, 3}}, false, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The devices of earlier rounds stay plugged in with the same ids, so each round opens its
        // own by a serial number of its own.
        const std::string serial = "I" + std::to_string(i++);
        fresh.push_back(std::make_unique<lxsim::SimClassicDevice>());
        lxsim::SimClassicDevice& d = *fresh.back();
        d.SetIds(kTestVendor, kTestProduct);
        d.SetSerial(serial.c_str());
        d.SetConfigDescriptor(lxsim::BuildConfigDescriptor({{0xFF, c.endpoints}}));
        Plug(d);
        LxDrvDeviceInformation r = TestRecord(kTestVendor, kTestProduct, serial.c_str());
        std::unique_ptr<IoObject> p(CUsbIO::Create(&r));
        ASSERT_EQ(p != nullptr, c.blOpens);
        if (p) {
            uint8_t b[7];
            EXPECT_EQ(p->GetButtonStatus(b), c.blButtons);
        }
    }
}

TEST_F(ClassicUsbTest, ExportsRefuseWithoutADeviceOrDuringAJob)
{
    // The export wrapper runs the lambda on the current device. It takes a reference, so the
    // wrapper has to refuse before the call when there is none.
    auto call = [] { return ClassicDeviceExport({"Probe"}, [](IoObject& o) { return o.TestUnit(); }); };
    dwStatus = dwStatusLong = 0;
    EXPECT_FALSE(call());
    EXPECT_EQ(dwStatus, 129u);
    EXPECT_EQ(dwStatusLong, 2019u);
    Open();
    // Stands for a running job. The flag is global and is cleared before the results are checked,
    // so it cannot reach later calls.
    blThreadScanning = 1;
    EXPECT_FALSE(call());
    blThreadScanning = 0;
    EXPECT_EQ(dwStatusLong, 2000u);
    // The refusal came before the lambda ran: nothing was sent to the device.
    EXPECT_TRUE(device.Journal().empty());
    EXPECT_TRUE(call());
    EXPECT_EQ(device.Commands().size(), 1u);
}

TEST_F(ClassicUsbTest, LampPollReportsWarmingAndReady)
{
    Open();
    // Lamp byte 2 gives a negative code and 5 the positive 2009, and both keep the stored status,
    // so the next call polls again. Byte 1 ends it and clears the status to 0.
    struct Case {
        uint8_t bLamp;
        int64_t qwCode;
        uint32_t dwLongAfter;
    } const cases[] = {{2, -2000, 2009}, {5, 2009, 2009}, {1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bLamp));
        device.SetReadData(0xA0, {c.bLamp});
        // The stored status selects the poll, and a finished poll clears it, so it is set again
        // for each case.
        dwStatus = 4;
        dwStatusLong = 2009;
        device.ClearJournal();
        // A value that no case expects, which shows that the call really writes its result.
        int64_t qw = 99;
        ASSERT_TRUE(GetLastStatusCode(nullptr, &qw));
        EXPECT_EQ(qw, c.qwCode);
        EXPECT_EQ(dwStatusLong, c.dwLongAfter);
        ASSERT_EQ(device.Commands().size(), 1u);
        EXPECT_EQ(device.Commands()[0], (Bytes{0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 1, 0}));
    }
    // A failed poll gives its own codes.
    dwStatusLong = 2009;
    // The device answers with a check condition of sense key 2. The call itself still succeeds;
    // 2007 is its result and replaces the stored 2009.
    lxsim::SimClassicFault f;
    f.kind = lxsim::SimClassicFaultKind::CheckCondition;
    f.sense = lxsim::SimClassicSense::Code(2, 0x6000);
    device.InjectFault(f);
    int64_t qw = 0;
    ASSERT_TRUE(GetLastStatusCode(nullptr, &qw));
    EXPECT_EQ(qw, 2007);
    EXPECT_EQ(dwStatusLong, 2007u);
}

TEST_F(ClassicUsbTest, CalibrationPollSendsTheStartOnceAndEndsOnStateZero)
{
    Open();
    // These flags outlive the test: the first decides whether the start command is still to be
    // sent, so both are reset here and again at the end.
    gblCalibration_AlreadySendCmdToFW = 0;
    gblCalibration_Success = 0;
    dwStatus = 254;
    dwStatusLong = 3011;
    // A state of 1 means still running: the call gives -2002 and leaves 3011 stored, so the next
    // call polls again.
    device.SetReadData(0x6D, {1, 0, 0, 0});
    int64_t qw = 0;
    ASSERT_TRUE(GetLastStatusCode(nullptr, &qw));
    EXPECT_EQ(qw, -2002);
    ASSERT_TRUE(GetLastStatusCode(nullptr, &qw));
    EXPECT_EQ(qw, -2002);
    EXPECT_EQ(dwStatusLong, 3011u);
    device.SetReadData(0x6D, {0, 0, 0, 0});
    ASSERT_TRUE(GetLastStatusCode(nullptr, &qw));
    EXPECT_EQ(qw, 0);
    EXPECT_EQ(dwStatusLong, 0u);
    EXPECT_EQ(gblCalibration_Success, 1);
    const auto commands = device.Commands();
    // Three calls make four commands: the start goes out with the first call only, and each call
    // reads the state once.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0], (Bytes{0x2A, 0, 0x60, 0, 0, 0, 0, 0, 4, 0}));
    for (size_t i = 1; i < commands.size(); ++i)
        EXPECT_EQ(commands[i], (Bytes{0x28, 0, 0x6D, 0, 0x0A, 0x0D, 0, 0, 4, 0}));
    // The start command carries four zero bytes, matching the length of 4 in its command block.
    EXPECT_EQ(device.Sent(0x60, 0), Bytes(4, 0));
    gblCalibration_AlreadySendCmdToFW = 0;
    gblCalibration_Success = 0;
}

namespace {

// Counts the USBDEVFS_RESET ioctls that reached the emulated device, which is how libusb resets a
// device on Linux.
size_t Resets(const lxsim::SimUsbDevice& d)
{
    size_t n = 0;
    for (const lxsim::SimUsbRequest& r : d.Requests())
        n += r.kind == lxsim::SimUsbRequest::Other && r.dwValue == USBDEVFS_RESET;
    return n;
}

} // namespace

TEST_F(ClassicUsbTest, TheResetPassResetsSupportedDevicesButNeverAHeldOne)
{
    // This device stays open through the whole test; it is the one the pass has to leave alone.
    lxsim::SimUsbDevice* pHeld = Open();
    lxsim::SimClassicDevice free, other;
    free.SetSerial("SN2");
    free.SetIds(kTestVendor, kTestProduct);
    other.SetIds(kTestVendor, 0x0001);
    lxsim::SimUsbDevice* pFree = Plug(free);
    lxsim::SimUsbDevice* pOther = Plug(other);
    const uint32_t dwPause = 1;
    // The seam gets the address of a local, so it is set back to null before the function ends.
    LxSeamSetResetPause(&dwPause);
    dwResetUSB = 1;
    dwResetUSBTimeout = 500000;
    LxDrvDeviceInformation* pList = nullptr;
    uint32_t n = 0;
    // The listing itself runs the reset pass while dwResetUSB is set. Only the free device with a
    // product in the table is reset, once.
    EXPECT_TRUE(CUsbIO::GetDeviceList(&pList, &n));
    delete[] pList;
    EXPECT_EQ(Resets(*pFree), 1u);
    EXPECT_EQ(Resets(*pOther), 0u);
    EXPECT_EQ(Resets(*pHeld), 0u);
    // The open of a second scanner leaves the first one's claim alone.
    LxDrvDeviceInformation r = TestRecord(kTestVendor, kTestProduct, "SN2");
    std::unique_ptr<IoObject> second(CUsbIO::Create(&r));
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(Resets(*pHeld), 0u);
    // The first transport still gets an answer after the second open, so its claim on the
    // interface has survived.
    EXPECT_TRUE(io->TestUnit());
    // The settings are global; left on, later tests would have their devices reset too.
    dwResetUSB = 0;
    dwResetUSBTimeout = 0;
    LxSeamSetResetPause(nullptr);
}
