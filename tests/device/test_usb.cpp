// The USB transport through the real libusb against emulated scanners:
// enumeration, interface and endpoint choice, strings, open by ids and
// serial, the transfers of an exchange, buttons and the shared context.
#include "UsbTest.h"

#include "core/CDeviceDescription.h"
#include "core/CScannerManagerScannerItem.h"
#include "core/lxstatus.h"
#include "support/LogCapture.h"

#include <chrono>
#include <string>
#include <vector>

using lxsim::Bytes;
using lxsim::SimDevice;
using lxsim::SimFaultKind;
using lxsim::SimInterface;
using lxsim::SimUrbType;
using lxsim::SimUsbDevice;
using lxsim::SimUsbRequest;

namespace {

// The ids are taken from the first row of the device table instead of being written out, so the
// simulated scanner matches whatever table the build has.
uint16_t RowVendorID()
{
    return DeviceConfigurationArray[0].Ids.Usb.wVendorID;
}

uint16_t RowProductID()
{
    return DeviceConfigurationArray[0].Ids.Usb.wProductID;
}

// The URBs a node received, optionally of one type only.
std::vector<SimUsbRequest> Urbs(const SimUsbDevice& node, int iType = -1)
{
    // Only submitted URBs are kept, in the order the node got them. A negative iType stands for
    // all types. Discards, claims and releases are recorded in the same list and have to be left
    // out, or the counts in the tests would be too high.
    std::vector<SimUsbRequest> out;
    for (const SimUsbRequest& r : node.Requests()) {
        if (r.kind == SimUsbRequest::Submit && (iType < 0 || static_cast<int>(r.type) == iType))
            out.push_back(r);
    }
    return out;
}

// Keeps the chosen kinds in the order they happened, so a test can compare a whole sequence. A
// kind named twice in the filter would also be recorded twice.
std::vector<SimUsbRequest::Kind> Kinds(const SimUsbDevice& node, std::initializer_list<SimUsbRequest::Kind> only)
{
    std::vector<SimUsbRequest::Kind> out;
    for (const SimUsbRequest& r : node.Requests()) {
        for (SimUsbRequest::Kind k : only)
            if (r.kind == k)
                out.push_back(r.kind);
    }
    return out;
}

// Reads of one string descriptor index.
size_t StringReads(const SimUsbDevice& node, uint8_t bIndex)
{
    size_t n = 0;
    // Picks the standard GET_DESCRIPTOR request out of the setup bytes: 0x80 is device to host, 6
    // the request, 3 in the high byte of wValue the string type, and the low byte the index. The
    // comparison adds 1 for a match and 0 otherwise.
    for (const SimUsbRequest& r : Urbs(node, static_cast<int>(SimUrbType::Control)))
        n += r.bSetup[0] == 0x80 && r.bSetup[1] == 6 && r.bSetup[3] == 3 && r.bSetup[2] == bIndex;
    return n;
}

// A scanner of this build's device table row.
void MakeScanner(SimDevice& device, const std::string& serial)
{
    device.SetIds(RowVendorID(), RowProductID(), serial);
    device.SetStrings("Acme", "Sim 1");
}

// Gives each test one scanner that is described but not yet plugged in, so a test can still change
// its descriptor, its start state or the bus before enumeration sees it. The bus and the open
// transport io come from the base class.
class UsbTransportTest : public UsbTest {
protected:
    void SetUp() override
    {
        UsbTest::SetUp();
        MakeScanner(scanner, "SN-A");
    }
    std::vector<LxDrvDeviceInformation> List(uint8_t bFlags = 0) { return ListDevices(&CUsbIO::GetDeviceList, bFlags); }

    // A fresh bus with one scanner of this build on it.
    SimUsbDevice* PlugAlone(SimDevice& device, uint32_t dwCapabilities = lxsim::kSimUsbCapsSplit)
    {
        // The transport is closed first because it holds an open device on the old bus. The bus is
        // then emptied before the new one is made: a plain assignment would build the second bus
        // while the first still existed.
        io.reset();
        bus.reset();
        bus = std::make_unique<lxsim::SimUsbBus>();
        return Plug(device, dwCapabilities);
    }

    // Plugs the scanner in, on a fresh bus when asked, and opens it into io.
    SimUsbDevice* PlugAndOpen(uint32_t dwCapabilities = lxsim::kSimUsbCapsSplit, bool blFreshBus = false)
    {
        // Uses EXPECT for the open, since ASSERT can't be used in a function that returns a value.
        // Callers therefore check io again with ASSERT before they use it.
        SimUsbDevice* pNode = blFreshBus ? PlugAlone(scanner, dwCapabilities) : Plug(scanner, dwCapabilities);
        io = Open(scanner);
        EXPECT_NE(io, nullptr);
        return pNode;
    }

    SimDevice scanner;
};

// ---- enumeration ----

TEST_F(UsbTransportTest, EnumerationProbesOnlyTheDevicesOfThisBuild)
{
    LogCapture log;
    // These locals hide the fixture's scanner, which stays off the bus in this test.
    SimDevice scanner, other;
    MakeScanner(scanner, "SN-A");
    // Flipping the top bit of the product id guarantees an id that differs from the table's first
    // row, whatever that row holds.
    other.SetIds(RowVendorID(), static_cast<uint16_t>(RowProductID() ^ 0x8000), "SN-B");
    SimUsbDevice* pScanner = Plug(scanner);
    SimUsbDevice* pOther = Plug(other);

    const std::vector<LxDrvDeviceInformation> list = List();
    ASSERT_EQ(list.size(), 2u);
    const LxDrvDeviceInformation* a = &list[0];
    const LxDrvDeviceInformation* b = &list[1];
    // Nothing is assumed about the order in which the bus lists the two devices, so the pointers
    // are swapped when the other device comes first.
    if (a->Ids.Usb.wProductID != RowProductID())
        std::swap(a, b);
    EXPECT_EQ(a->dwInterface, LX_INTERFACE_USB);
    EXPECT_EQ(a->Ids.Usb.wVendorID, RowVendorID());
    EXPECT_EQ(a->Ids.Usb.wProductID, RowProductID());
    EXPECT_STREQ(a->VendorName, "Acme");
    EXPECT_STREQ(a->ModelName, "Sim 1");
    EXPECT_STREQ(a->szUSBSerial, "SN-A");
    EXPECT_STREQ(a->SerialNumber, "SN-A");
    EXPECT_EQ(a->wReserved772, 0);
    EXPECT_STREQ(a->szDeviceName, "");
    // The other device is listed with its ids alone and never opened.
    EXPECT_EQ(b->dwInterface, LX_INTERFACE_USB);
    EXPECT_EQ(b->Ids.Usb.wProductID, static_cast<uint16_t>(RowProductID() ^ 0x8000));
    EXPECT_STREQ(b->VendorName, "");
    EXPECT_STREQ(b->SerialNumber, "");
    EXPECT_TRUE(pOther->Requests().empty());
    // The scanner was opened for its strings and closed again.
    EXPECT_EQ(pScanner->Claims(), 1);
    EXPECT_EQ(pScanner->ClaimedInterfaces(), 0);
    EXPECT_EQ(pScanner->PendingUrbs(), 0u);

    EXPECT_TRUE(log.Contains("Not match."));
    EXPECT_TRUE(log.Contains("Record device info VendorName = Acme"));
    EXPECT_TRUE(log.Contains("Record device info ModelName = Sim 1"));
    EXPECT_TRUE(log.Contains("Record device info SerialNumber = SN-A"));
}

TEST_F(UsbTransportTest, EmptyBusListsNothing)
{
    EXPECT_TRUE(List().empty());
}

TEST_F(UsbTransportTest, SettingsFlagsSelectTheUsbScanners)
{
    SimDevice scanner;
    MakeScanner(scanner, "SN-A");
    SimUsbDevice* pNode = Plug(scanner);
    // Of the four flag values only 0x02 leaves USB out. Both bits together, 0x03, still list the
    // scanner, and so does 0, which means no restriction.
    const struct {
        uint8_t bFlags;
        size_t nDevices;
    } cases[] = {{0x00, 1}, {0x01, 1}, {0x02, 0}, {0x03, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bFlags));
        // A new capture for each value, so a message logged for an earlier one can't satisfy the
        // checks here.
        LogCapture log;
        pNode->ClearRequests();
        EXPECT_EQ(List(c.bFlags).size(), c.nDevices);
        // Network only: libusb is not even started (the log drops leading blanks).
        EXPECT_EQ(log.Contains("bypass USB scanner"), c.nDevices == 0);
        EXPECT_EQ(log.Contains("list device count=1"), c.nDevices == 1);
        EXPECT_EQ(pNode->Requests().empty(), c.nDevices == 0);
    }
}

// ---- interface and endpoints ----

TEST_F(UsbTransportTest, InterfaceAndEndpointChoice)
{
    // The expected interface and endpoints of a row count only when blOpens is true; rows that
    // fail to open hold zeros there.
    struct Case {
        const char* name;
        std::vector<SimInterface> interfaces;
        bool blOpens;
        uint32_t dwInterface;
        uint8_t bIn, bOut, bInterrupt;
    };
    // Class 7 is the USB printer class and 0xFF vendor specific. Each endpoint is an address and
    // an attribute byte: bit 7 of the address means device to host, attribute 2 is bulk and 3 is
    // interrupt.
    const SimInterface printer = {7, {{0x81, 2}, {0x02, 2}, {0x83, 3}}};
    // The rows show the rules of the choice. A printer interface is passed over unless it is the
    // only one, and both bulk directions are required while the interrupt endpoint is optional.
    // The attribute byte is compared whole: 0x83 with 0x12 has the low bits of a bulk endpoint and
    // comes after 0x81, yet 0x81 is kept.
    const Case cases[] = {
        {"one vendor interface", {{0xFF, {{0x81, 2}, {0x02, 2}, {0x83, 3}}}}, true, 0, 0x81, 0x02, 0x83},
        {"a single printer interface is used", {printer}, true, 0, 0x81, 0x02, 0x83},
        {"printer skipped", {printer, {0xFF, {{0x84, 2}, {0x05, 2}, {0x86, 3}}}}, true, 1, 0x84, 0x05, 0x86},
        {"later endpoint of a kind wins", {{0xFF, {{0x81, 2}, {0x82, 2}, {0x03, 2}, {0x04, 2}, {0x85, 3}}}}, true, 0,
         0x82, 0x04, 0x85},
        {"other attribute bytes ignored",
         {{0xFF, {{0x81, 2}, {0x02, 2}, {0x83, 0x12}, {0x04, 0x42}, {0x85, 0x13}, {0x06, 3}, {0x87, 3}}}}, true, 0,
         0x81, 0x02, 0x87},
        {"no interrupt endpoint", {{0xFF, {{0x81, 2}, {0x02, 2}}}}, true, 0, 0x81, 0x02, 0},
        {"no bulk-out endpoint", {{0xFF, {{0x81, 2}, {0x83, 3}}}}, false, 0, 0, 0, 0},
        {"the only other interface lacks bulk-out", {printer, {0xFF, {{0x81, 2}, {0x83, 3}}}}, false, 0, 0, 0, 0},
        {"printers only", {printer, printer}, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice device;
        MakeScanner(device, "SN-A");
        device.SetConfigDescriptor(lxsim::BuildConfigDescriptor(c.interfaces));
        SimUsbDevice* pNode = PlugAlone(device);
        ASSERT_NE(pNode, nullptr);

        const std::vector<LxDrvDeviceInformation> list = List();
        ASSERT_EQ(list.size(), 1u);
        // A device without usable endpoints is still listed, but with an empty serial, because its
        // strings are read only after it could be opened.
        EXPECT_EQ(std::string(list[0].SerialNumber), c.blOpens ? "SN-A" : "");

        io = Open(device);
        ASSERT_EQ(io != nullptr, c.blOpens);
        if (!c.blOpens)
            continue;
        // Drops what enumeration and opening sent, so the URB checks below see this exchange
        // alone.
        pNode->ClearRequests();
        device.SetReadData(0x00A1, Pattern(20, 1));
        uint8_t buf[20];
        ASSERT_TRUE(io->Read(buf, sizeof buf, 0x00A1));
        ASSERT_TRUE(io->Send(buf, 8, 0x00A8));
        uint8_t buttons[LX_BUTTON_STATUS_SIZE];
        // Without an interrupt endpoint the button call returns false, and the count further down
        // shows that no URB is sent for it.
        EXPECT_EQ(io->GetButtonStatus(buttons), c.bInterrupt != 0);
        for (const SimUsbRequest& r : Urbs(*pNode)) {
            if (r.type == SimUrbType::Bulk) {
                // The direction bit of the address tells which of the two expected bulk endpoints
                // applies, since data-in, status and data-out all arrive as bulk URBs.
                EXPECT_EQ(r.bEndpoint, (r.bEndpoint & 0x80) ? c.bIn : c.bOut);
            } else if (r.type == SimUrbType::Interrupt) {
                EXPECT_EQ(r.bEndpoint, c.bInterrupt);
            }
        }
        EXPECT_EQ(Urbs(*pNode, static_cast<int>(SimUrbType::Interrupt)).size(), c.bInterrupt ? 1u : 0u);
        // Closing releases the interface, so the interface number can be checked in the requests
        // only after this line.
        io.reset();
        for (const SimUsbRequest& r : pNode->Requests()) {
            if (r.kind == SimUsbRequest::Claim || r.kind == SimUsbRequest::Release) {
                EXPECT_EQ(r.dwValue, c.dwInterface);
            }
        }
    }
}

// libusb parses the descriptors; the driver reads only what it parsed.
TEST_F(UsbTransportTest, DescriptorsAreReadWithinTheirLengths)
{
    struct Case {
        const char* name;
        Bytes config;
        bool blOpens;
        bool blInterrupt;
    };
    const ConfigVariants v;
    // A damaged tail costs only what it describes: with the last endpoint cut short the device
    // opens without buttons. Where the damage leaves no usable pair of bulk endpoints, opening
    // fails.
    const Case cases[] = {
        {"interface count past the end", v.moreInterfaces, true, true},
        {"class descriptor in between", v.classDescriptor, true, true},
        {"last endpoint cut short", v.cutEndpoint, true, false},
        {"endpoint count past the end", v.moreEndpoints, false, false},
        {"descriptor of length 0", v.zeroLength, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice device;
        MakeScanner(device, "SN-A");
        device.SetConfigDescriptor(c.config);
        PlugAlone(device);
        io = Open(device);
        ASSERT_EQ(io != nullptr, c.blOpens);
        if (!c.blOpens)
            continue;
        // A reserve has no data phase, so it is the shortest exchange that shows the chosen
        // endpoints work.
        EXPECT_TRUE(io->ReserveUnit(0));
        uint8_t buttons[LX_BUTTON_STATUS_SIZE];
        EXPECT_EQ(io->GetButtonStatus(buttons), c.blInterrupt);
    }
}

// An unconfigured device has no active configuration: it is listed from its
// first configuration, and selected into configuration 1 before the claim.
TEST_F(UsbTransportTest, UnconfiguredDeviceGetsConfigurationOne)
{
    using K = SimUsbRequest;
    // The first claim and release belong to enumeration and the last claim to the open that
    // follows. The configuration is set once, before the first claim, and a device that is already
    // configured isn't sent the request at all.
    const struct {
        const char* name;
        lxsim::SimUsbStart start;
        std::vector<K::Kind> kinds;
    } cases[] = {
        {"unconfigured", lxsim::SimUsbStart::Unconfigured, {K::SetConfiguration, K::Claim, K::Release, K::Claim}},
        {"configured", lxsim::SimUsbStart::Configured, {K::Claim, K::Release, K::Claim}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The transport goes before its bus, and the old bus before the new one, as each row needs
        // a node with another start state.
        io.reset();
        bus.reset();
        bus = std::make_unique<lxsim::SimUsbBus>();
        SimUsbDevice* pNode = Plug(scanner, lxsim::kSimUsbCapsSplit, c.start);
        ASSERT_NE(pNode, nullptr);
        const std::vector<LxDrvDeviceInformation> list = List();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_STREQ(list[0].SerialNumber, "SN-A");
        io = Open(scanner);
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(Kinds(*pNode, {K::SetConfiguration, K::Claim, K::Release}), c.kinds);
        for (const SimUsbRequest& r : pNode->Requests())
            if (r.kind == K::SetConfiguration) {
                EXPECT_EQ(r.dwValue, 1u);
            }
        EXPECT_EQ(pNode->ActiveConfiguration(), 1u);
        // An inquiry moves data as well as a status, so it shows that the endpoints are usable
        // after the configuration was chosen.
        scanner.SetInquiry(lxsim::SimInquiryRecord(200));
        uint8_t record[1157];
        uint8_t table[20];
        EXPECT_TRUE(io->Inquiry(record, sizeof record, table, sizeof table));
    }
}

// ---- open ----

TEST_F(UsbTransportTest, OpenTakesTheDeviceWithTheRecordsSerial)
{
    SimDevice first, second;
    MakeScanner(first, "SN-1");
    MakeScanner(second, "SN-2");
    SimUsbDevice* pFirst = Plug(first);
    SimUsbDevice* pSecond = Plug(second);
    const std::vector<LxDrvDeviceInformation> list = List();
    ASSERT_EQ(list.size(), 2u);
    // When no serial is given, the device taken is the first one listed. The listing order isn't
    // fixed here, so the expected node is worked out from the list itself.
    SimUsbDevice* pListedFirst = std::string(list[0].SerialNumber) == "SN-1" ? pFirst : pSecond;
    struct Case {
        const char* name;
        const char* pszSerial;
        uint16_t wProductID;
        SimUsbDevice* pTaken;
    };
    // The serial is matched exactly, including case: sn-2 finds nothing although SN-2 is on the
    // bus. The ids must match even when the serial is empty.
    const Case cases[] = {
        {"serial of the second", "SN-2", RowProductID(), pSecond},
        {"serial of the first", "SN-1", RowProductID(), pFirst},
        {"no serial: the first listed with the ids", "", RowProductID(), pListedFirst},
        {"serial in another case", "sn-2", RowProductID(), nullptr},
        {"serial of no device", "SN-3", RowProductID(), nullptr},
        {"ids of no device", "", static_cast<uint16_t>(RowProductID() ^ 0x8000), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the record of the first device and replaces product id and serial, so a row
        // differs from a good record in those two fields only.
        LxDrvDeviceInformation r = SimUsbRecord(first, false);
        r.Ids.Usb.wProductID = c.wProductID;
        std::snprintf(r.SerialNumber, sizeof r.SerialNumber, "%s", c.pszSerial);
        const int iFirst = pFirst->Claims();
        const int iSecond = pSecond->Claims();
        // The object is built directly instead of through Create, which returns null on failure
        // and would leave no object to ask for its status.
        CUsbIO usb(kTestCtrlID);
        EXPECT_EQ(usb.InitializeDevice(&r), c.pTaken != nullptr);
        EXPECT_EQ(usb.GetObjStatus(), c.pTaken ? 0 : LX_ERR_NO_DEVICE);
        // Only the device taken stays claimed.
        EXPECT_EQ(pFirst->ClaimedInterfaces(), c.pTaken == pFirst ? 1 : 0);
        EXPECT_EQ(pSecond->ClaimedInterfaces(), c.pTaken == pSecond ? 1 : 0);
        if (c.pTaken) {
            EXPECT_STREQ(usb.szInterfaceName, "USB");
            EXPECT_EQ(std::string(usb.DeviceInfo.SerialNumber), c.pszSerial);
            EXPECT_TRUE(usb.ReserveUnit(0));
        }
        // Called after failed opens too: closing an object that never opened has to be harmless
        // and leave no claim behind.
        usb.TerminateDevice();
        EXPECT_EQ(pFirst->ClaimedInterfaces() + pSecond->ClaimedInterfaces(), 0);
        // A device with the ids but another serial is tried, then let go.
        if (c.wProductID == RowProductID() && *c.pszSerial) {
            // The serial can be read only from an opened device, so at least one claim is needed
            // even if no serial fits. The exact number isn't checked, as it depends on which
            // device is tried first.
            EXPECT_GE(pFirst->Claims() - iFirst + pSecond->Claims() - iSecond, 1);
        }
    }
}

// The name tells an object that was never opened from an open one, while the speed text is the
// same in both states.
TEST_F(UsbTransportTest, InterfaceTexts)
{
    CUsbIO closed(kTestCtrlID);
    EXPECT_STREQ(closed.szInterfaceName, "USB Unlink");
    EXPECT_STREQ(closed.szInterfaceSpeed, "USB");
    PlugAndOpen();
    ASSERT_NE(io, nullptr);
    EXPECT_STREQ(io->szInterfaceName, "USB");
    EXPECT_STREQ(io->szInterfaceSpeed, "USB");
}

// ---- strings of a device that answers from its sleep state ----

TEST_F(UsbTransportTest, WakeUpRetriesTheStrings)
{
    SimUsbDevice* pNode = Plug(scanner);
    struct Case {
        uint32_t dwSleepingReads;
        bool blNamed;
        size_t nManufacturerReads;
        unsigned uWaits;
    };
    // The manufacturer string is read up to six times. With 3 sleeping reads, three fail and the
    // fourth succeeds, so 4 reads; with 6 all attempts fail and the scanner is listed without
    // strings. When the first read works there is no wait, otherwise there are as many waits as
    // reads.
    const Case cases[] = {{0, true, 1, 0}, {1, true, 2, 2}, {3, true, 4, 4}, {5, true, 6, 6}, {6, false, 6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwSleepingReads);
        LogCapture log;
        scanner.SetSleepingReads(c.dwSleepingReads);
        pNode->ClearRequests();
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<LxDrvDeviceInformation> list = List();
        const double dMs = MillisecondsSince(t0);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(std::string(list[0].SerialNumber), c.blNamed ? "SN-A" : "");
        if (c.blNamed) {
            EXPECT_STREQ(list[0].VendorName, "Acme");
        }
        // The sleeping reads all fall on string 1, which shows that it is asked for first and that
        // the other strings wait until it has answered.
        EXPECT_EQ(StringReads(*pNode, 1), c.nManufacturerReads);
        // Only a lower bound is checked, since a loaded machine can make the waits longer but not
        // shorter.
        EXPECT_GE(dMs, c.uWaits * kWakeUpWaitMs);
        EXPECT_EQ(log.Contains("KORU S3 wakeup..."), c.dwSleepingReads > 0);
        EXPECT_EQ(log.Contains("<=CUsbIO::LibUsb_GetDeviceString false"), !c.blNamed);
    }
    scanner.SetSleepingReads(0);
}

// ---- the transfers of an exchange ----

TEST_F(UsbTransportTest, TransfersOfAnExchange)
{
    SimUsbDevice* pNode = PlugAndOpen();
    ASSERT_NE(io, nullptr);
    // The open sent URBs of its own; without this the six counted below would not be the first
    // ones recorded.
    pNode->ClearRequests();
    scanner.SetReadData(0x00A1, Pattern(40, 1));
    uint8_t buf[40];
    ASSERT_TRUE(io->Read(buf, sizeof buf, 0x00A1));
    ASSERT_TRUE(io->Send(buf, 16, 0x00A8));
    const std::vector<SimUsbRequest> urbs = Urbs(*pNode);
    ASSERT_EQ(urbs.size(), 6u);
    struct Want {
        SimUrbType type;
        uint8_t bEndpoint;
        uint32_t dwLength;
    };
    // Each exchange has three phases: the command on the control endpoint, the data, and a 3-byte
    // status on bulk-in. The control length of 20 is the 8 setup bytes plus the 12 command bytes
    // that follow them. The status is read from bulk-in even when the data went out.
    const Want want[6] = {
        {SimUrbType::Control, 0x00, 20}, {SimUrbType::Bulk, 0x81, 40}, {SimUrbType::Bulk, 0x81, 3},
        {SimUrbType::Control, 0x00, 20}, {SimUrbType::Bulk, 0x02, 16}, {SimUrbType::Bulk, 0x81, 3},
    };
    // 0x40 is a vendor request from host to device. The last two bytes are the length, low byte
    // first: 0x0C, 0x00 is 12, the size of the command.
    const Bytes setup = {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(urbs[i].type, want[i].type);
        EXPECT_EQ(urbs[i].bEndpoint, want[i].bEndpoint);
        EXPECT_EQ(urbs[i].dwLength, want[i].dwLength);
        if (want[i].type == SimUrbType::Control) {
            EXPECT_EQ(Bytes(urbs[i].bSetup, urbs[i].bSetup + 8), setup);
        }
    }
    EXPECT_EQ(pNode->PendingUrbs(), 0u);
}

// libusb cuts a transfer into 16 KB URBs unless the kernel gathers: either way
// the phases arrive whole.
TEST_F(UsbTransportTest, LargePhasesAcrossUrbs)
{
    struct Case {
        const char* name;
        uint32_t dwCapabilities;
        size_t nInUrbs, nOutUrbs;
    };
    // The sizes end just past a URB boundary or between two. 1048581 bytes fill 64 URBs of 16384
    // and leave 5 bytes, so 65 are needed; 100000 bytes fill 6 and leave 1696, so 7. Adding 16383
    // before the division rounds up.
    constexpr uint32_t kIn = (1u << 20) + 5;
    constexpr uint32_t kOut = 100000;
    const Case cases[] = {
        {"split", lxsim::kSimUsbCapsSplit, (kIn + 16383) / 16384, (kOut + 16383) / 16384},
        {"gathered", lxsim::kSimUsbCapsWhole, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bus for each row, because the capabilities are given when the node is plugged
        // in.
        SimUsbDevice* pNode = PlugAndOpen(c.dwCapabilities, true);
        ASSERT_NE(io, nullptr);
        const Bytes data = Pattern(kIn, 3);
        scanner.SetReadData(0x00A1, data);
        pNode->ClearRequests();
        Bytes buf(kIn);
        ASSERT_TRUE(io->Read(buf.data(), kIn, 0x00A1));
        // The first two bytes are left out of the comparison, as they hold the control id and not
        // the device's data.
        EXPECT_TRUE(std::equal(buf.begin() + 2, buf.end(), data.begin() + 2));
        // The data-in URBs, then the status.
        EXPECT_EQ(Urbs(*pNode, static_cast<int>(SimUrbType::Bulk)).size(), c.nInUrbs + 1);

        const Bytes block = Pattern(kOut, 9);
        pNode->ClearRequests();
        ASSERT_TRUE(io->Send(block.data(), kOut, 0x00B0));
        EXPECT_EQ(scanner.SentData(0x00B0), block);
        // The bulk list also holds the status, which comes in, so only URBs with the direction bit
        // clear are counted.
        size_t nOut = 0;
        for (const SimUsbRequest& r : Urbs(*pNode, static_cast<int>(SimUrbType::Bulk)))
            nOut += !(r.bEndpoint & 0x80);
        EXPECT_EQ(nOut, c.nOutUrbs);
        EXPECT_EQ(pNode->PendingUrbs(), 0u);
    }
}

// The model says whether a 512-byte data-out goes out in two halves; the
// owning item is the way to the model, and there is none while Create runs.
TEST_F(UsbTransportTest, SplitOf512ByteDataOut)
{
    SimUsbDevice* pNode = PlugAndOpen();
    ASSERT_NE(io, nullptr);
    static const Device_Features kSplit[] = {DF_SplitDataOut, DF_End};
    struct Case {
        const char* name;
        bool blItem, blFeature, blPause;
        uint32_t dwLength;
        std::vector<uint32_t> writes;
    };
    // Only exactly 512 bytes are split, into 256 and 256; one byte less or more goes out in one
    // piece. The feature must be there and reachable through the item, or even 512 bytes stay
    // whole.
    const Case cases[] = {
        {"512 bytes, split", true, true, false, 512, {256, 256}},
        {"512 bytes, split with pauses", true, true, true, 512, {256, 256}},
        {"511 bytes", true, true, false, 511, {511}},
        {"513 bytes", true, true, false, 513, {513}},
        {"a model without the feature", true, false, false, 512, {512}},
        {"no item yet", false, false, false, 512, {512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScannerManagerScannerItem item;
        item.pScanner = c.blFeature ? std::make_unique<CScanner>(kSplit) : std::make_unique<CScanner>();
        // The transport keeps a plain pointer to an item that lives for this round only, so it has
        // to be cleared again before the round ends.
        io->pItem = c.blItem ? &item : nullptr;
        io->blDataOutPause = c.blPause;
        const Bytes block = Pattern(c.dwLength, 5);
        pNode->ClearRequests();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(io->Send(block.data(), c.dwLength, 0x00B0));
        // A pause before the data and one between its halves.
        if (c.blPause) {
            // The bound covers both pauses together, at least 1 ms each, so leaving out either one
            // would fail the check.
            EXPECT_GE(MillisecondsSince(t0), 2.0);
        }
        // The device must see one block in the right order, however many writes carried it.
        EXPECT_EQ(scanner.SentData(0x00B0), block);
        std::vector<uint32_t> writes;
        for (const SimUsbRequest& r : Urbs(*pNode, static_cast<int>(SimUrbType::Bulk)))
            if (!(r.bEndpoint & 0x80))
                writes.push_back(r.dwLength);
        EXPECT_EQ(writes, c.writes);
        io->pItem = nullptr;
        io->blDataOutPause = false;
    }
}

// A failed or short transfer fails the exchange; the next exchange starts afresh.
TEST_F(UsbTransportTest, FailedTransfersFailTheExchange)
{
    PlugAndOpen();
    ASSERT_NE(io, nullptr);
    struct Case {
        const char* name;
        lxsim::SimFault fault;
        bool blRead;
    };
    // The faults name the command they hit and the byte count after which they strike: 0xA8 goes
    // with the reads and 0xAA with the sends. A count of 0 means that no data passes at all.
    const Case cases[] = {
        {"data-in stalls", Fault(SimFaultKind::Stall, 0xA8, 0), true},
        {"data-in stalls halfway", Fault(SimFaultKind::Stall, 0xA8, 600), true},
        {"data-in ends early", Fault(SimFaultKind::ShortDataIn, 0xA8, 600), true},
        {"data-in never comes", Fault(SimFaultKind::ShortDataIn, 0xA8, 0), true},
        {"device takes part of the data-out", Fault(SimFaultKind::ShortDataOut, 0xAA, 100), false},
        {"device takes none of the data-out", Fault(SimFaultKind::ShortDataOut, 0xAA, 0), false},
    };
    const Bytes data = Pattern(1000, 1);
    scanner.SetReadData(0x00A1, data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.InjectFault(c.fault);
        // The buffer starts as a copy of the data because it is also what the send rows transmit.
        Bytes buf = data;
        EXPECT_FALSE(c.blRead ? io->Read(buf.data(), 1000, 0x00A1) : io->Send(buf.data(), 1000, 0x00B0));
        EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
        // The fault is used up by the one failed exchange. A read and a send follow, so data or a
        // status left over from the failed one would show up in either direction.
        EXPECT_TRUE(io->IoLockStart());
        EXPECT_TRUE(io->Read(buf.data(), 1000, 0x00A1));
        EXPECT_TRUE(io->Send(buf.data(), 1000, 0x00B0));
    }
}

// A device may end a block of whole packets with a zero-length packet: an empty
// transfer is read again, three times at most, so a device that sends only
// empty packets still fails the exchange at once.
TEST_F(UsbTransportTest, ZeroLengthPacketsAreReadPast)
{
    SimUsbDevice* pNode = PlugAndOpen();
    ASSERT_NE(io, nullptr);
    struct Case {
        const char* name;
        lxsim::SimFault fault;
        bool blRead;            // else a reserve, without a data phase
        bool blOk;
        size_t nBulkIn;         // bulk-in transfers of the exchange
    };
    // A plain read takes two bulk-in transfers, data and status, and each empty packet adds one.
    // Split at 512 bytes it takes four: first half, empty packet, second half, status. With only
    // empty packets the limit is the first read plus three more, so 4, or 5 when the 1024 data
    // bytes came before them.
    const Case cases[] = {
        {"after a whole block, before the status", Fault(SimFaultKind::ZeroLengthPacket, 0xA8, 1024), true, true, 3},
        {"after the first packets", Fault(SimFaultKind::ZeroLengthPacket, 0xA8, 512), true, true, 4},
        {"before any data", Fault(SimFaultKind::ZeroLengthPacket, 0xA8, 0), true, true, 3},
        {"before the status of a reserve", Fault(SimFaultKind::ZeroLengthPacket, 0xE6, 0), false, true, 2},
        {"only empty packets", Fault(SimFaultKind::ZeroLengthPackets, 0xA8, 0), true, false, 4},
        {"only empty packets after the data", Fault(SimFaultKind::ZeroLengthPackets, 0xA8, 1024), true, false, 5},
        {"only empty packets for a status", Fault(SimFaultKind::ZeroLengthPackets, 0xE6, 0), false, false, 4},
    };
    const Bytes data = Pattern(1024, 3);
    scanner.SetReadData(0x00A1, data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.InjectFault(c.fault);
        // Cleared after the fault is set and before the exchange, so the count holds this
        // exchange's transfers and not those of the read that closed the previous row.
        pNode->ClearRequests();
        Bytes buf(data.size(), 0);
        EXPECT_EQ(c.blRead ? io->Read(buf.data(), 1024, 0x00A1) : io->ReserveUnit(0), c.blOk);
        EXPECT_EQ(Urbs(*pNode, static_cast<int>(SimUrbType::Bulk)).size(), c.nBulkIn);
        // The data after the control id is the device's, whole.
        const auto payload = [](const Bytes& b) { return Bytes(b.begin() + 2, b.end()); };
        if (c.blOk && c.blRead) {
            EXPECT_EQ(payload(buf), payload(data));
        }
        if (!c.blOk) {
            EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
        }
        // The next read must get its data whole, also after a row that gave up, so no empty packet
        // may be left waiting on the endpoint.
        EXPECT_TRUE(io->Read(buf.data(), 1024, 0x00A1));
        EXPECT_EQ(payload(buf), payload(data));
    }
}

// Open by serial reads the strings as enumeration does: a sleeping device is woken first.
TEST_F(UsbTransportTest, OpenBySerialWakesASleepingDevice)
{
    Plug(scanner);
    // Two failed reads are well within the six attempts, so the open succeeds after waking the
    // device.
    scanner.SetSleepingReads(2);
    LogCapture log;
    io = Open(scanner);
    ASSERT_NE(io, nullptr);
    EXPECT_TRUE(log.Contains("KORU S3 wakeup..."));
    EXPECT_STREQ(io->DeviceInfo.SerialNumber, "SN-A");
    EXPECT_TRUE(io->ReserveUnit(0));
    scanner.SetSleepingReads(0);
}

// The take step still succeeds on an unplugged device. The loss shows only when an exchange is
// tried, and then for commands and buttons alike, so callers must check the exchange itself.
TEST_F(UsbTransportTest, UnpluggedDeviceFailsEveryExchange)
{
    SimUsbDevice* pNode = PlugAndOpen();
    ASSERT_NE(io, nullptr);
    pNode->Unplug();
    EXPECT_TRUE(io->IoLockStart());
    EXPECT_FALSE(io->ReserveUnit(0));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
    uint8_t buttons[LX_BUTTON_STATUS_SIZE];
    EXPECT_FALSE(io->GetButtonStatus(buttons));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
}

// After closing, calls fail inside the object. The node's empty request list shows that nothing
// was sent to a device the object no longer holds.
TEST_F(UsbTransportTest, ClosedObjectRefusesExchanges)
{
    SimUsbDevice* pNode = PlugAndOpen();
    ASSERT_NE(io, nullptr);
    io->TerminateDevice();
    EXPECT_EQ(pNode->ClaimedInterfaces(), 0);
    pNode->ClearRequests();
    EXPECT_FALSE(io->ReserveUnit(0));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
    uint8_t buttons[LX_BUTTON_STATUS_SIZE];
    EXPECT_FALSE(io->GetButtonStatus(buttons));
    EXPECT_TRUE(pNode->Requests().empty());
}

// ---- buttons ----

TEST_F(UsbTransportTest, ButtonReports)
{
    SimUsbDevice* pNode = PlugAndOpen();
    ASSERT_NE(io, nullptr);
    // The report is 8 bytes long, but only the first 7 are handed to the caller.
    const Bytes report = Pattern(8, 100);
    struct Case {
        const char* name;
        bool blReport;
    };
    // The rows share one open transport and their order matters: the third shows that a read which
    // timed out doesn't swallow or disturb the next report.
    for (const Case& c : {Case{"report present", true}, Case{"no report within 70 ms", false},
                          Case{"a report after a time-out", true}}) {
        SCOPED_TRACE(c.name);
        if (c.blReport)
            scanner.PushButtonReport(report);
        pNode->ClearRequests();
        // One byte more than the call may fill, preset to 0xEE. If it changes, the call wrote all
        // 8 report bytes into a 7-byte buffer.
        uint8_t buttons[LX_BUTTON_STATUS_SIZE + 1];
        std::memset(buttons, 0xEE, sizeof buttons);
        const auto t0 = std::chrono::steady_clock::now();
        // A time-out isn't a failure: the call returns true and fills the status with zeros, which
        // means no button. False is left for a missing endpoint or a lost device.
        ASSERT_TRUE(io->GetButtonStatus(buttons));
        const double dMs = MillisecondsSince(t0);
        const Bytes want = c.blReport ? Bytes(report.begin(), report.begin() + 7) : Bytes(7, 0);
        EXPECT_EQ(Bytes(buttons, buttons + LX_BUTTON_STATUS_SIZE), want);
        EXPECT_EQ(buttons[LX_BUTTON_STATUS_SIZE], 0xEE);
        const std::vector<SimUsbRequest> urbs = Urbs(*pNode);
        ASSERT_EQ(urbs.size(), 1u);
        EXPECT_EQ(urbs[0].type, SimUrbType::Interrupt);
        EXPECT_EQ(urbs[0].bEndpoint, 0x83);
        EXPECT_EQ(urbs[0].dwLength, 8u);
        // A time-out cancels the URB: nothing stays behind in libusb or the device.
        EXPECT_EQ(Kinds(*pNode, {SimUsbRequest::Discard}).size(), c.blReport ? 0u : 1u);
        if (!c.blReport) {
            // The limit is a millisecond below the 70 ms time-out, so rounding in the clocks
            // doesn't fail the check.
            EXPECT_GE(dMs, 69.0);
        }
        EXPECT_EQ(pNode->PendingUrbs(), 0u);
        EXPECT_TRUE(io->ReserveUnit(0));
    }
}

// ---- the shared context ----

// A transport whose reachability check fails once: the take step re-opens it.
class FlakyUsb : public CUsbIO {
public:
    FlakyUsb() : CUsbIO(kTestCtrlID) {}
    int iFailChecks = 0;
    // Counts down on each call and fails while the count was above 0. With 1 the first check sees
    // 1 and fails, the next sees 0 and passes. With 0 it passes at once and the count goes
    // negative, so a test sets it right before the call that should fail.
    bool CheckDevice() override { return iFailChecks-- <= 0; }
};

// The libusb context is shared by all transports and counted. It exists while at least one
// reference is held, and each path that takes one, whether listing, opening, failing to open or
// re-opening, must give it back exactly once.
TEST_F(UsbTransportTest, ContextReferencesAreGivenBack)
{
    SimDevice first, second;
    MakeScanner(first, "SN-1");
    MakeScanner(second, "SN-2");
    SimUsbDevice* pFirst = Plug(first);
    Plug(second);

    EXPECT_EQ(List().size(), 2u);
    // Listing took a reference for its own use. Back at 0 the context is gone, which the null
    // pointer confirms.
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 0);
    EXPECT_EQ(CUsbIO::pContext, nullptr);

    std::unique_ptr<IoObject> a = Open(first);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 1);
    EXPECT_NE(CUsbIO::pContext, nullptr);
    io = Open(second);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 2);
    // Enumerating while devices are open takes and gives back its own (the
    // interfaces are claimed: it cannot read their strings).
    EXPECT_EQ(List().size(), 2u);
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 2);

    // Destroying an open transport closes it, so the count falls from 2 to 1 without an explicit
    // call, and the second transport keeps the context alive.
    a.reset();
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 1);
    io->TerminateDevice();
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 0);
    EXPECT_EQ(CUsbIO::pContext, nullptr);
    // A second close must not count down again: otherwise it would take away a reference that
    // belongs to another open transport.
    io->TerminateDevice();
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 0);
    io.reset();

    // A failed open gives its reference back too.
    LxDrvDeviceInformation none = SimUsbRecord(first);
    // The ids fit both devices but the serial fits neither, so the open gets as far as reading
    // strings before it fails.
    std::snprintf(none.SerialNumber, sizeof none.SerialNumber, "SN-9");
    EXPECT_EQ(CUsbIO::Create(&none, kTestCtrlID), nullptr);
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 0);

    // The re-open of the take step closes first, so it holds one reference.
    FlakyUsb flaky;
    LxDrvDeviceInformation r = SimUsbRecord(first);
    ASSERT_TRUE(flaky.InitializeDevice(&r));
    const int iClaims = pFirst->Claims();
    flaky.iFailChecks = 1;
    // The check fails once, so the device is closed and opened again: the count goes from 1 to 0
    // and back to 1. Opening without closing first would leave it at 2, and the context would
    // outlive the transport.
    EXPECT_TRUE(flaky.IoLockStart());
    // One more claim than before proves that the re-open took place, and a single claimed
    // interface proves that the old claim was released.
    EXPECT_EQ(pFirst->Claims(), iClaims + 1);
    EXPECT_EQ(pFirst->ClaimedInterfaces(), 1);
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 1);
    EXPECT_TRUE(flaky.ReserveUnit(0));
    flaky.TerminateDevice();
    EXPECT_EQ(CUsbIO::iLibusbAttachCount, 0);
}

} // namespace
