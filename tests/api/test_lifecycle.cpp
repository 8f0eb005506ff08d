// The life cycle of the driver and of a device: start, enumeration, first
// and later opens, status, termination; what the device is asked and what
// the host is told.
#include "DriverTest.h"

#include "core/CDriverSetting.h"
#include "core/CLLDMemoryManager.h"
#include "core/LXNVMData.h"
#include "core/lxstatus.h"
#include "device/models/LxModel.h"
#include "imagelib/Interface.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cstring>
#include <ctime>

using lxsim::Bytes;
using lxsim::SimFault;
using lxsim::SimFaultKind;
using lxsim::SimSense;

// Fields of the packed records are compared as values (+field): the test macros take
// references, and a reference to an unaligned field is undefined.
namespace {

// Joins two bytes, high byte first: 0x01 and 0x20 give 0x0120. The operands are promoted to int,
// so the shift loses nothing before the cast. The caller makes sure that n + 1 is inside the
// buffer.
uint16_t Be16(const Bytes& b, size_t n)
{
    return static_cast<uint16_t>(b[n] << 8 | b[n + 1]);
}

// Builds a fault that is tied to a command by its opcode alone. Fields not set here keep
// SimFault's defaults, and the status stays 0 unless the caller names one.
SimFault TransportFault(SimFaultKind kind, uint8_t bOpcode, uint8_t bStatus = 0)
{
    SimFault f;
    f.kind = kind;
    f.bOpcode = bOpcode;
    f.bStatus = bStatus;
    return f;
}

// Lines of the log in the order given, each after the one before.
bool InOrder(const std::vector<std::string>& log, const std::vector<std::string>& lines)
{
    // The iterator is carried from one expected line to the next, so each search starts behind the
    // last match. Other log lines may lie in between, but a line that occurs only before that
    // point no longer counts.
    auto it = log.begin();
    for (const std::string& line : lines) {
        it = std::find(it, log.end(), line);
        if (it == log.end())
            return false;
        // Steps past the match, so that a line listed twice has to be logged twice.
        ++it;
    }
    return true;
}

} // namespace

// Pins the exact commands of a first open, in order, and then checks what the driver made of the
// answers. Any command added, dropped or moved in the open sequence fails here.
TEST_F(DriverTest, FirstOpenAsksForInquiryDateNvmAndImprinter)
{
    profile.blImprinter = true;
    profile.ApplyTo(device);
    ASSERT_EQ(LXInitializeDriver(kTestCtrlId), 0);
    // Cleared between start and open, so that the transcript below holds the open's commands
    // alone.
    device.ClearLog();
    uint32_t dwHandle = 0;
    const time_t before = time(nullptr);
    ASSERT_EQ(LXInitializeDevice(kTestCtrlId, nullptr, &dwHandle), 0);
    EXPECT_EQ(dwHandle, 1u);
    // The entries give the opcode, the data type where there is one, and the length. The inquiry
    // and the NVM record (type 105) are both read in two steps: five bytes first, then the full
    // length, here 288 and 261. The imprinter adds two reads of type 512 and one of type 513.
    EXPECT_EQ(Transcript(), (std::vector<std::string>{"E2 5", "E2 288", "AA 168 32", "A8 105 5", "A8 105 261",
                                                       "A8 512 71", "A8 512 71", "A8 513 71"}));

    // The host's local time, year from 1900 and month from 0.
    const auto date = device.SentData(168);
    // Stops the test here when no date was sent, because the lines below dereference the result.
    ASSERT_TRUE(date);
    ASSERT_EQ(date->size(), 32u);
    EXPECT_EQ((Bytes(date->begin(), date->begin() + 4)), (Bytes{0, 0, 1, 0x20}));
    tm sent{};
    sent.tm_year = Be16(*date, 4);
    sent.tm_mon = Be16(*date, 6);
    sent.tm_mday = Be16(*date, 8);
    sent.tm_hour = Be16(*date, 10);
    sent.tm_min = Be16(*date, 12);
    sent.tm_sec = Be16(*date, 14);
    // Lets mktime work out whether daylight saving time applies. A fixed 0 would put the result an
    // hour off in summer.
    sent.tm_isdst = -1;
    const time_t t = mktime(&sent);
    // The date carries whole seconds and was taken somewhere between the two clock readings, so a
    // second of slack is left on either side.
    EXPECT_GE(t, before - 1);
    EXPECT_LE(t, time(nullptr) + 1);
    // Four leading bytes and six fields of two bytes make 16. The other half of the 32 bytes must
    // be zero.
    EXPECT_EQ(std::count(date->begin() + 16, date->end(), 0), 16);

    const CScannerManagerScannerItem& item = Item(dwHandle);
    EXPECT_EQ(item.blOpened, 1);
    EXPECT_EQ(item.pScanner->GetNVMVersion(), 2);
    ASSERT_NE(item.pImprinter, nullptr);
    EXPECT_TRUE(item.pImprinter->IsFound());
    EXPECT_EQ(item.pImprinter->bHeadStatus, 1);
    // The expected values have bytes that differ, so a field left in the device's byte order shows
    // up: 0x100 + 44 is 0x012C and would read as 0x2C01.
    EXPECT_EQ(+item.pImprinter->Info.dwInfo26, 0x10000000u + 26);
    EXPECT_EQ(+item.pImprinter->Info.wInfo44, 0x100 + 44);
    EXPECT_FALSE(item.pIoObject->blDataOutPause);
}

// Opens the device once with each record version and reads the decoded fields back from the log.
// The versions differ in size (132 and 261 bytes) and in the byte that is logged for them.
TEST_F(DriverTest, NvmRecordOfEitherVersionIsReadInHostOrder)
{
    LogCapture log;
    struct Case {
        uint8_t bVersion;
        const char* pszVersion;
        const char* pszSize;
        const char* pszVersionedByte;
    } cases[] = {
        {1, "NVMData.Version = 100", "NVMData.Size = 132", "NVMData.byte122 = 0"},
        {2, "NVMData.Version = 200", "NVMData.Size = 261", "NVMData.byte123 = 0"},
    };
    for (const Case& c : cases) {
        profile.bNvmVersion = c.bVersion;
        profile.ApplyTo(device);
        StartAndOpen();
        EXPECT_EQ(Item(1).pScanner->GetNVMVersion(), c.bVersion);
        // The counters are picked to expose a wrong byte order: 16909060 is 0x01020304 and
        // 11259375 is 0xABCDEF. The value -12 shows that a signed field keeps its sign.
        for (const char* pszLine : {c.pszVersion, c.pszSize, c.pszVersionedByte, "NVMData.PadScanCount = 16909060",
                                    "NVMData.FlatbedScanCount = 4321", "NVMData.LeadingEdgeFletbed = -12",
                                    "NVMData.BornYear = 2024", "NVMData.SN = SIM-NVM-0001",
                                    "NVMData.RollerCount = 98765", "NVMData.PowerOnTime = 11259375"})
            EXPECT_TRUE(log.Contains(pszLine)) << pszLine;
        // Ends the driver so that the next version is read by a first open, since a later open
        // would not read the record again.
        LXTerminateDriver(0);
    }
    // Asked once after the loop over the shared capture, so it is enough that one of the two
    // versions logs it.
    EXPECT_TRUE(log.Contains("NVMData.CleanCounter = 77"));
}

// The low 16 bits are the control id unless they are zero, in which case the high 16 bits are
// taken: 0x12340005 gives 5, and 0x00010000 gives 1.
TEST_F(DriverTest, ControlIdIsTheLowHalfOrElseTheHighHalf)
{
    const struct {
        uint32_t dwArgument;
        uint16_t wCtrlId;
    } cases[] = {{0x00010000, 0x0001}, {0x12340005, 0x0005}, {0x0000ABCD, 0xABCD}, {0xFFFF0000, 0xFFFF}};
    for (const auto& c : cases) {
        // Cleared before the start, so that commands sent while the driver starts are checked for
        // the id as well.
        device.ClearLog();
        uint32_t dwHandle = 0;
        ASSERT_EQ(LXInitializeDriver(c.dwArgument), 0);
        // The open passes 0 as its control id, so the id found in the commands can come only from
        // the driver's start.
        ASSERT_EQ(LXInitializeDevice(0, nullptr, &dwHandle), 0);
        const std::vector<Bytes> commands = device.Commands();
        // Without this the loop below would pass on an empty list.
        ASSERT_FALSE(commands.empty());
        for (const Bytes& cmd : commands)
            EXPECT_EQ(Be16(cmd, 1), c.wCtrlId) << std::hex << c.dwArgument;
        LXTerminateDriver(0);
    }
}

// Opening a device that is already open gives the same handle back and makes one internal write of
// 8 bytes to tag 0x4014. The log shows that write, while the device itself receives no command.
TEST_F(DriverTest, LaterOpensOnlyTellTheDeviceMode)
{
    LogCapture log;
    const uint32_t dwHandle = StartAndOpen();
    uint32_t dwAgain = 0;
    ASSERT_EQ(LXInitializeDevice(kTestCtrlId, DeviceName().c_str(), &dwAgain), 0);
    EXPECT_EQ(dwAgain, dwHandle);
    EXPECT_TRUE(InOrder(log.Messages(), {"=> LXGeneralOperation -------> HDevice = 1",
                                         "Operation=Write, Tag=16404(0x4014), DataType=0x6 , Data Count=8",
                                         "<= LXGeneralOperation ret=0"}));
    // No job ran, so the device has nothing to be told.
    EXPECT_TRUE(device.Commands().empty());

    // A terminated device stays open for the driver: no second first open.
    ASSERT_EQ(LXTerminateDevice(kTestCtrlId, &dwAgain), 0);
    // Opened without a name this time. An empty command list afterwards shows that
    // LXTerminateDevice did not reset the device to its unopened state.
    ASSERT_EQ(LXInitializeDevice(kTestCtrlId, nullptr, &dwAgain), 0);
    EXPECT_TRUE(device.Commands().empty());
    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    EXPECT_EQ(LXGetDeviceAbility(kTestCtrlId, &dwAgain, &pAbility), 0);
}

// Breaks the first open at a different step in each row. Whatever the step, the device must end up
// closed, with no imprinter object left, and the next open must run the whole sequence again.
TEST_F(DriverTest, FailedFirstOpenTerminatesTheDeviceAndIsTriedAgain)
{
    // Byte 2 of the record is its version. Versions 1 and 2 are read, so 3 must be refused.
    auto nvmVersion3 = [](lxsim::SimDevice& d) {
        Bytes r = lxsim::SimScannerProfile().NvmRecord();
        r[2] = 3;
        d.SetReadData(105, r);
    };
    // Bytes 3 and 4 are the record's length, high byte first, so 0x02 and 0x05 give 517, against
    // the 261 of a version 2 record.
    auto nvmTooLong = [](lxsim::SimDevice& d) {
        Bytes r = lxsim::SimScannerProfile().NvmRecord();
        r[3] = 0x02;   // 517 bytes: more than the buffer holds
        r[4] = 0x05;
        d.SetReadData(105, r);
    };
    // Fails the read of type 0x0201 (513) alone. The reads of type 512 before it still succeed, so
    // the open breaks off late, with the imprinter already recognised.
    auto imprinterInfoFails = [](lxsim::SimDevice& d) {
        d.InjectFault(CheckConditionOn(0xA8, 0x0201, 4));
    };
    // A row gives its fault either as a function that changes the device or as a single fault to
    // inject. The function wins when it is set, and the injected field is then left empty.
    struct Case {
        const char* name;
        bool blImprinter;
        void (*fault)(lxsim::SimDevice&);
        SimFault injected;
        long lExpected;
    } cases[] = {
        {"undefined status of the inquiry", false, nullptr, TransportFault(SimFaultKind::UndefinedStatus, 0xE2, 7),
         LX_ERR_FAILURE},
        {"lamp failure at the inquiry", false, nullptr, CheckConditionOn(0xE2, -1, 2), LX_ERR_LAMP},
        {"date refused", false, nullptr, CheckConditionOn(0xAA, 168, 3), LX_ERR_HARDWARE},
        {"NVM read fails", false, nullptr, CheckConditionOn(0xA8, 105, 4), LX_ERR_HARDWARE},
        {"NVM of version 3", false, nvmVersion3, {}, LX_ERR_FAILURE},
        {"NVM longer than the buffer", false, nvmTooLong, {}, LX_ERR_FAILURE},
        {"imprinter information fails", true, imprinterInfoFails, {}, LX_ERR_HARDWARE},
    };
    for (const Case& c : cases) {
        LogCapture log;
        profile.blImprinter = c.blImprinter;
        // Puts the profile's records back, since an earlier row may have replaced the NVM record.
        profile.ApplyTo(device);
        device.ClearFaults();
        if (c.fault)
            c.fault(device);
        else
            device.InjectFault(c.injected);
        // The fault is already in place here, yet the start must succeed. It has to come out at
        // the open and not before.
        ASSERT_EQ(LXInitializeDriver(kTestCtrlId), 0);
        uint32_t dwHandle = 0;
        EXPECT_EQ(LXInitializeDevice(kTestCtrlId, nullptr, &dwHandle), c.lExpected) << c.name;
        // The failing open goes through LXTerminateDevice itself; the test has made no such call.
        EXPECT_TRUE(log.Contains("=> LXTerminateDevice -------> HDevice = 1")) << c.name;
        EXPECT_EQ(Item(1).blOpened, 0) << c.name;
        EXPECT_EQ(Item(1).pImprinter, nullptr) << c.name;
        EXPECT_FALSE(Item(1).pIoObject->blDataOutPause) << c.name;

        // The device as it should be: the next open is a first open again.
        device.ClearFaults();
        // Clearing the faults does not bring back a changed NVM record, so the profile is applied
        // again as well.
        profile.ApplyTo(device);
        device.ClearLog();
        EXPECT_EQ(LXInitializeDevice(kTestCtrlId, nullptr, &dwHandle), 0) << c.name;
        ASSERT_FALSE(Transcript().empty());
        // A later open sends the device nothing, so a transcript that begins with the short
        // inquiry proves a first open.
        EXPECT_EQ(Transcript().front(), "E2 5") << c.name;
        LXTerminateDriver(0);
    }
}

namespace {

// DF_End closes the list.
constexpr Device_Features kRetryFeatures[] = {DF_InquiryRetry, DF_End};
// A model that exists for this test and differs from its CScanner base by the feature list alone.
class CRetryModel : public LxModel<CRetryModel, CScanner, kRetryFeatures> {};

} // namespace

// With one failure the second inquiry succeeds and the open goes through. With two failures the
// retry fails as well and the open gives up without a third attempt. Both cases therefore send
// exactly two short inquiries.
TEST_F(DriverTest, InquiryIsRetriedOnceForModelsThatAskForIt)
{
    // A model table of one row that matches the simulated device, closed by the "?" row without a
    // create function.
    const CDeviceDescription rows[] = {
        {"CRetryModel", {{device.VendorID(), device.ProductID(), 0, 0}}, "", LX_INTERFACE_USB, {}, &CRetryModel::Create},
        {"?", {}, "", LX_INTERFACE_NONE, {}, nullptr},
    };
    const struct {
        int iFailures;
        long lExpected;
    } cases[] = {{1, 0}, {2, LX_ERR_FAILURE}};
    for (const auto& c : cases) {
        device.ClearFaults();
        for (int i = 0; i < c.iFailures; ++i)
            device.InjectFault(TransportFault(SimFaultKind::UndefinedStatus, 0xE2, 9));
        // Both managers are built by hand instead of by LXInitializeDriver, because the scanner
        // manager has to be given the table above. LXTerminateDriver takes them down at the end of
        // the round.
        pMemManager = new CLLDMemoryManager;
        pManager = new CScannerManager(IoObjects, rows);
        // Commands sent while the manager was built must not enter the count of inquiries.
        device.ClearLog();
        uint32_t dwHandle = 0;
        EXPECT_EQ(LXInitializeDevice(kTestCtrlId, nullptr, &dwHandle), c.lExpected) << c.iFailures;
        const std::vector<std::string> t = Transcript();
        EXPECT_EQ(std::count(t.begin(), t.end(), "E2 5"), 2) << c.iFailures;
        LXTerminateDriver(0);
    }
}

// The buffer holds two groups of four tables, and the stride is the size of a group. With 512
// entries that is 4096 bytes in all and a stride of 2048, so table 2 of the second group starts at
// 2048 + 1024 = 3072.
TEST_F(DriverTest, GammaTablesAreIdentityRampsOfTheDevicesSize)
{
    for (bool bl512 : {false, true}) {
        profile.blGamma512 = bl512;
        profile.ApplyTo(device);
        StartAndOpen();
        const CScannerManagerScannerItem& item = Item(1);
        const size_t nEntries = bl512 ? 512 : 256;
        ASSERT_EQ(item.Gamma.size(), 8 * nEntries);
        EXPECT_EQ(item.wGammaStride, 4 * nEntries);
        for (size_t s = 0; s < 2; ++s) {
            for (size_t k = 0; k < 4; ++k) {
                const uint8_t* pTable = item.Gamma.data() + s * item.wGammaStride + k * nEntries;
                // An entry holds the low byte of its index, so a table of 512 entries runs from 0
                // to 255 twice.
                for (size_t i = 0; i < nEntries; ++i)
                    ASSERT_EQ(pTable[i], static_cast<uint8_t>(i)) << bl512 << " table " << s << "/" << k;
                if (bl512) {
                    // Worked out by hand, 300 - 256 = 44, as a check that does not lean on the
                    // cast in the loop.
                    EXPECT_EQ(pTable[300], 44);
                }
            }
        }
        LXTerminateDriver(0);
    }
}

// Bytes 98 to 101 of the inquiry can each set the mark. The last two rows hold the limits: in byte
// 101 the value 3 is not enough where 4 is, and byte 97 has no say even with all bits set.
TEST_F(DriverTest, DeviceThatProcessesImagesItselfIsMarked)
{
    const struct {
        size_t nByte;
        uint8_t bValue;
        uint8_t blExpected;
    } cases[] = {{98, 0x01, 1}, {99, 0x80, 1}, {100, 0x02, 1}, {101, 4, 1}, {101, 3, 0}, {97, 0xFF, 0}};
    for (const auto& c : cases) {
        // Starts from the profile's own inquiry and changes one byte, so that the mark can be
        // traced to that byte.
        Bytes q = profile.Inquiry();
        q[c.nByte] = c.bValue;
        device.SetInquiry(q);
        device.SetReadData(0x0200, Bytes(71, 0));   // byte 97 announces an imprinter: none is present
        StartAndOpen();
        EXPECT_EQ(Item(1).blASICImageProcess, c.blExpected) << c.nByte << "=" << int(c.bValue);
        LXTerminateDriver(0);
    }
}

// The inquiry announces an imprinter, but the first answer of type 512 says that none is there.
// The driver then leaves out the second read and the one of type 513, which a present imprinter
// gets. The object is created all the same and reports that nothing was found.
TEST_F(DriverTest, AnnouncedImprinterThatIsNotPresentIsNotAskedFurther)
{
    profile.blImprinter = true;
    profile.blImprinterPresent = false;
    profile.ApplyTo(device);
    ASSERT_EQ(LXInitializeDriver(kTestCtrlId), 0);
    device.ClearLog();
    uint32_t dwHandle = 0;
    ASSERT_EQ(LXInitializeDevice(kTestCtrlId, nullptr, &dwHandle), 0);
    const std::vector<std::string> t = Transcript();
    EXPECT_EQ(std::count(t.begin(), t.end(), "A8 512 71"), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "A8 513 71"), 0);
    ASSERT_NE(Item(dwHandle).pImprinter, nullptr);
    EXPECT_FALSE(Item(dwHandle).pImprinter->IsFound());

    // The imprinter object goes with the device's termination.
    ASSERT_EQ(LXTerminateDevice(kTestCtrlId, &dwHandle), 0);
    EXPECT_EQ(Item(dwHandle).pImprinter, nullptr);
}

// A status call sends one command of opcode 0xE3 and turns the sense it gets into a result. With
// key 0 the code decides: 0x0000 is fine, 0x9000 means busy and 0x8027 a general error. Key 2
// gives the lamp error even with code 0.
TEST_F(DriverTest, DeviceStatusIsTheSenseOfTheDevice)
{
    const uint32_t dwHandle = StartAndOpen();
    const struct {
        uint8_t bKey;
        uint16_t wCode;
        long lExpected;
    } cases[] = {{0, 0x0000, LX_OK}, {2, 0x0000, LX_ERR_LAMP}, {0, 0x9000, LX_ERR_DEVICE_BUSY},
                 {0, 0x8027, LX_ERR_GENERAL}, {5, 0x0006, LX_ERR_PARAMETER}};
    for (const auto& c : cases) {
        device.SetPendingSense(SimSense::Code(c.bKey, c.wCode));
        device.ClearLog();
        // The export takes the handle by pointer, so it gets a copy and the original stays as it
        // was for the other rows.
        uint32_t h = dwHandle;
        EXPECT_EQ(LXDeviceStatus(kTestCtrlId, &h, nullptr), c.lExpected) << int(c.bKey) << "/" << c.wCode;
        const std::vector<Bytes> commands = device.Commands();
        // Has to hold before the first command is indexed below.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0][0], 0xE3);
        EXPECT_EQ(commands[0][11], 1);
    }

    // While a job runs the device is not asked.
    Item(dwHandle).blJobRunning = true;
    device.ClearLog();
    uint32_t h = dwHandle;
    EXPECT_EQ(LXDeviceStatus(kTestCtrlId, &h, nullptr), LX_ERR_DEVICE_BUSY);
    EXPECT_TRUE(device.Commands().empty());
    // The flag was set by hand with no job behind it, so the test takes it back itself.
    Item(dwHandle).blJobRunning = false;
}

// Without a running driver the two termination calls succeed as if there were nothing to do, and
// the calls that need a device report that there is none. With a running driver, a missing pointer
// gives a parameter error and an unknown id or handle gives no device.
TEST_F(DriverTest, ExportsRefuseMissingPointersAndUnknownDevices)
{
    // Before the driver starts.
    uint32_t dwHandle = 1;
    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    EXPECT_EQ(LXTerminateDriver(0), 0);
    EXPECT_EQ(LXTerminateDevice(0, &dwHandle), 0);
    EXPECT_EQ(LXInitializeDevice(0, nullptr, &dwHandle), LX_ERR_NO_DEVICE);
    EXPECT_EQ(LXGetDeviceAbility(0, &dwHandle, &pAbility), LX_ERR_NO_DEVICE);
    EXPECT_EQ(LXDeviceStatus(0, &dwHandle, nullptr), LX_ERR_NO_DEVICE);

    ASSERT_EQ(LXInitializeDriver(kTestCtrlId), 0);
    // The single simulated device has handle 1, so 2 is the first handle that belongs to none.
    uint32_t dwUnknown = 2;
    // The calls are made while this array is initialised, in the order of its rows. The loop below
    // merely compares the results.
    const struct {
        const char* name;
        long lResult;
        long lExpected;
    } cases[] = {
        {"open without handle", LXInitializeDevice(0, nullptr, nullptr), LX_ERR_PARAMETER},
        {"open of an unknown id", LXInitializeDevice(0, "usb:0x0000:0x0000", &dwHandle), LX_ERR_NO_DEVICE},
        {"id without its serial", LXInitializeDevice(0, DeviceName().substr(0, 21).c_str(), &dwHandle),
         LX_ERR_NO_DEVICE},
        {"terminate without handle", LXTerminateDevice(0, nullptr), LX_ERR_PARAMETER},
        {"terminate of an unknown handle", LXTerminateDevice(0, &dwUnknown), LX_ERR_NO_DEVICE},
        {"ability without handle", LXGetDeviceAbility(0, nullptr, &pAbility), LX_ERR_PARAMETER},
        {"ability without record pointer", LXGetDeviceAbility(0, &dwHandle, nullptr), LX_ERR_PARAMETER},
        {"ability of an unknown handle", LXGetDeviceAbility(0, &dwUnknown, &pAbility), LX_ERR_NO_DEVICE},
        {"status without handle", LXDeviceStatus(0, nullptr, nullptr), LX_ERR_PARAMETER},
        {"status of an unknown handle", LXDeviceStatus(0, &dwUnknown, nullptr), LX_ERR_NO_DEVICE},
        {"list without list pointer", LXGetDeviceList(0, nullptr, nullptr), LX_ERR_PARAMETER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.lResult, c.lExpected) << c.name;
    // None of the refused calls may have written to the caller's record pointer.
    EXPECT_EQ(pAbility, nullptr);
}

// Walks through the exports once, including a status call that fails, and checks that the entry
// and exit lines come in the order of the calls. Lines that fall between the listed ones are
// allowed.
TEST_F(DriverTest, EveryExportLogsItsEntryAndExit)
{
    LogCapture log;
    ASSERT_EQ(LXInitializeDriver(kTestCtrlId), 0);
    DEVLIST* pList = nullptr;
    uint64_t qwCount = 0;
    ASSERT_EQ(LXGetDeviceList(0, &pList, &qwCount), 0);
    uint32_t dwHandle = 0;
    ASSERT_EQ(LXInitializeDevice(0, DeviceName().c_str(), &dwHandle), 0);
    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    ASSERT_EQ(LXGetDeviceAbility(0, &dwHandle, &pAbility), 0);
    ASSERT_EQ(LXDeviceStatus(0, &dwHandle, nullptr), 0);
    uint32_t dwUnknown = 5;
    ASSERT_EQ(LXDeviceStatus(0, &dwUnknown, nullptr), LX_ERR_NO_DEVICE);
    ASSERT_EQ(LXTerminateDevice(0, &dwHandle), 0);
    ASSERT_EQ(LXTerminateDriver(0), 0);

    // The exit of the NVM read stands inside the open's own pair, since the open makes that read.
    // The -2019 is LX_ERR_NO_DEVICE, the result asserted for handle 5 above.
    EXPECT_TRUE(InOrder(log.Messages(), {
                                            "=> LXInitializeDriver",
                                            "*** Use Brightleaf static library.",
                                            "<= LXInitializeDriver ret=0",
                                            "=> LXGetDeviceList ",
                                            "******* Node 1",
                                            "DeviceName = " + DeviceName(),
                                            "VendorName = Sim",
                                            "ModelName = Simulated scanner",
                                            "SerialNumber = SIM0001",
                                            "Interface = virtual",
                                            "TotalDevice = 1",
                                            "<= LXGetDeviceList ret=0",
                                            "=> LXInitializeDevice *******> Target ID = " + DeviceName(),
                                            "FindDeviceHandle ret=1",
                                            "*******> Get Device Handle = 1",
                                            "<= InternalReadNVMData_Full ret=0",
                                            "<= LXInitializeDevice ret=0",
                                            "=> LXGetDeviceAbility -------> HDevice = 1",
                                            "<= LXGetDeviceAbility ret=0",
                                            "=> LXDeviceStatus -------> HDevice = 1",
                                            "<= LXDeviceStatus ret=0",
                                            "=> LXDeviceStatus -------> HDevice = 5",
                                            "<= LXDeviceStatus ret=-2019",
                                            "=> LXTerminateDevice -------> HDevice = 1",
                                            "<= LXTerminateDevice ret=0",
                                            "=> LXTerminateDriver",
                                            "<= LXTerminateDriver ret=0",
                                        }));
}

// The record's version decides the size it must have and whether its flags count. Version 200
// needs 282 bytes and ignores the flags; version 300 needs 283 and uses them; version 100 is
// refused whatever its size.
TEST_F(DriverTest, SettingsRecordsSteerTheEnumeration)
{
    // Writes the version at byte 0 and the size at byte 2, both in host order, and the flags at
    // byte 4. The buffer is 400 bytes whatever size the record claims, so a row can state a size
    // that is too short without the driver reading past the end.
    auto record = [](uint16_t wVersion, uint16_t wSize, uint8_t bFlags) {
        std::vector<uint8_t> r(400, 0);
        std::memcpy(&r[0], &wVersion, 2);
        std::memcpy(&r[2], &wSize, 2);
        r[4] = bFlags;
        return r;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> record;
        long lExpected;
        uint32_t dwDevices;
    } cases[] = {
        {"version 200, flags ignored", record(200, 282, 0x01), 0, 1},
        {"version 300, no flags", record(300, 283, 0x00), 0, 1},
        {"version 300, USB only", record(300, 283, 0x01), 0, 0},
        {"version 300, network only", record(300, 300, 0x02), 0, 1},
        {"version 300, both", record(300, 283, 0x03), 0, 1},
        {"version 300 too short", record(300, 282, 0x02), LX_ERR_PARAMETER, 0},
        {"version 200 too short", record(200, 281, 0x00), LX_ERR_PARAMETER, 0},
        {"version 100", record(100, 400, 0x00), LX_ERR_PARAMETER, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LXInitializeDriverEx(kTestCtrlId, c.record.data()), c.lExpected) << c.name;
        // A refused start leaves no manager, which counts as zero devices here.
        EXPECT_EQ(pManager ? pManager->GetItemCount() : 0u, c.dwDevices) << c.name;
        EXPECT_EQ(pCDriverSetting != nullptr, c.lExpected == 0) << c.name;
        LXTerminateDriver(0);
        EXPECT_EQ(pCDriverSetting, nullptr) << c.name;
    }
    // No record at all is accepted too, and the simulated device is then found.
    EXPECT_EQ(LXInitializeDriverEx(kTestCtrlId, nullptr), 0);
    EXPECT_EQ(pManager->GetItemCount(), 1u);
}

// Counts the blocks in the driver's registry as the host receives and frees them. The list is its
// head, one element and five strings, which makes 7; with the 6 of the ability record that is 13.
TEST_F(DriverTest, BlocksGivenToTheHostAreTheRegistrys)
{
    const uint32_t dwHandle = StartAndOpen();
    DEVLIST* pList = nullptr;
    uint64_t qwCount = 0;
    ASSERT_EQ(LXGetDeviceList(0, &pList, &qwCount), 0);
    uint32_t h = dwHandle;
    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    ASSERT_EQ(LXGetDeviceAbility(0, &h, &pAbility), 0);
    // A list of one device is seven blocks, an ability record six.
    EXPECT_EQ(pMemManager->GetUsedCount(), 13u);

    // A pointer the driver never gave out is left alone.
    int foreign = 0;
    // The return value is 0 for a foreign pointer too, so the unchanged count is what shows that
    // nothing was freed.
    EXPECT_EQ(LXMemFree(0, &foreign), 0);
    EXPECT_EQ(pMemManager->GetUsedCount(), 13u);

    DEVLIST_ELEMENT* e = pList->pFirst;
    // The braces copy all seven pointers out before the first call, so the loop does not read the
    // element or the head after they are freed.
    for (void* p : {static_cast<void*>(e->DeviceName), static_cast<void*>(e->VendorName),
                    static_cast<void*>(e->ModelName), static_cast<void*>(e->SerialNumber),
                    static_cast<void*>(e->Interface), static_cast<void*>(e), static_cast<void*>(pList)})
        EXPECT_EQ(LXMemFree(0, p), 0);
    // 13 less the 7 blocks of the list leaves those of the ability record.
    EXPECT_EQ(pMemManager->GetUsedCount(), 6u);
    // The ability record stays with the driver until it ends (LeakSanitizer checks that it is freed then).
    EXPECT_EQ(LXTerminateDriver(0), 0);
    EXPECT_EQ(pMemManager, nullptr);
}

// A list can be asked for before the driver starts. No manager remains afterwards, but the list
// does, and its blocks are still counted once the driver is running.
TEST_F(DriverTest, DeviceListBeforeTheStartOutlivesItsManager)
{
    DEVLIST* pList = nullptr;
    uint64_t qwCount = 0;
    ASSERT_EQ(LXGetDeviceList(0, &pList, &qwCount), 0);
    ASSERT_EQ(qwCount, 1u);
    EXPECT_EQ(pManager, nullptr);
    EXPECT_EQ(+pList->pFirst->DeviceName, DeviceName());

    // The start takes the registry over: the list is still the host's to free.
    ASSERT_EQ(LXInitializeDriver(kTestCtrlId), 0);
    EXPECT_EQ(pMemManager->GetUsedCount(), 7u);
    // The old list pointer goes in and a single list remains: 7 blocks before the call, and 6 once
    // the head is freed below. Two lists side by side would leave 13.
    EXPECT_EQ(LXGetDeviceList(0, &pList, &qwCount), 0);
    EXPECT_EQ(qwCount, 1u);
    EXPECT_EQ(LXMemFree(0, pList), 0);
    EXPECT_EQ(pMemManager->GetUsedCount(), 6u);
}

// Ending the driver drops what it knew about its devices, so a new start connects again and gives
// out handles from 1.
TEST_F(DriverTest, RestartEnumeratesAgain)
{
    StartAndOpen();
    // Taken as a base because the first start has already connected; the two connections of the
    // second start are counted from here.
    const int iConnections = server.Connections();
    ASSERT_EQ(LXTerminateDriver(0), 0);
    EXPECT_EQ(pManager, nullptr);

    // A new manager: probe and open connect again, and the device is opened from scratch.
    const uint32_t dwHandle = StartAndOpen();
    EXPECT_EQ(server.Connections(), iConnections + 2);
    EXPECT_EQ(dwHandle, 1u);
    EXPECT_EQ(Item(dwHandle).blOpened, 1);
    ASSERT_EQ(LXTerminateDriver(0), 0);
    device.ClearLog();
    ASSERT_EQ(LXInitializeDriver(kTestCtrlId), 0);
    uint32_t h = 0;
    ASSERT_EQ(LXInitializeDevice(0, nullptr, &h), 0);
    EXPECT_EQ(Transcript().front(), "E2 5");
}

// Ending the driver must run the device's own termination inside it, so the log lines of
// LXTerminateDevice have to lie between the entry and exit of LXTerminateDriver.
TEST_F(DriverTest, TerminationEndsRunningJobsFirst)
{
    profile.blImprinter = true;
    profile.ApplyTo(device);
    LogCapture log;
    const uint32_t dwHandle = StartAndOpen();
    // No job is started; a page count set by hand stands in for one.
    Item(dwHandle).dwPageCount = 1;
    ASSERT_EQ(LXTerminateDriver(0), 0);
    EXPECT_TRUE(InOrder(log.Messages(), {"=> LXTerminateDriver", "=> LXTerminateDevice -------> HDevice = 1",
                                         "<= LXTerminateDevice ret=0", "<= LXTerminateDriver ret=0"}));
}

TEST_F(DriverTest, OpenDeviceIsReleasedAtTerminationWithoutTerminateDevice)
{
    // LeakSanitizer fails this test when the imprinter of the open device outlives the driver.
    profile.blImprinter = true;
    profile.ApplyTo(device);
    StartAndOpen();
    // Without an imprinter object there would be nothing to leak, and the test would prove
    // nothing.
    ASSERT_NE(Item(1).pImprinter, nullptr);
    EXPECT_EQ(LXTerminateDriver(0), 0);
}

// Compares the record with the simulated device's properties, then asks again with the pointer
// already filled in. A null pointer makes the driver allocate a record, and a record it gave out
// earlier is filled again in place.
TEST_F(DriverTest, AbilityRecordDescribesTheOpenDevice)
{
    uint32_t dwHandle = StartAndOpen();
    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    ASSERT_EQ(LXGetDeviceAbility(0, &dwHandle, &pAbility), 0);
    ASSERT_NE(pAbility, nullptr);
    const SCANNERDEVICEABILITY_UNION& a = *pAbility;
    EXPECT_EQ(+a.wVersion, 200);
    EXPECT_EQ(+a.wSize, 242);
    EXPECT_STREQ(a.pszInquiryText[0], "SIMDEV");
    EXPECT_STREQ(a.pszInquiryText[1], "SimScan 100");
    EXPECT_STREQ(a.pszInquiryText[2], "1.00");
    // The direct link names no interface of its own.
    EXPECT_STREQ(a.pszInterface, "Unknown");
    EXPECT_STREQ(a.pszInterfaceSpeed, "Unknown");
    EXPECT_EQ(+a.dwDimension[2], 2550u);
    EXPECT_EQ(+a.wMaxXRes, 600);
    EXPECT_EQ(+a.wMaxYRes, 1200);
    EXPECT_EQ(+a.wMinRes, 75);
    EXPECT_EQ(+a.bHalftoneCount, 2);
    EXPECT_EQ(+a.wMaxXRes2, 1200);
    EXPECT_EQ(+a.dwAbilityA, 0x1u | 0x2u);
    EXPECT_EQ(+a.dwAbilityB, 0x1u | 0x2u | 0x100u);
    EXPECT_EQ(+a.dwAbilityC, 0x80000000u | 0x2u);
    EXPECT_EQ(+a.dwAbilityD, 0x8000u);

    // The record handed back is the same record, refilled.
    SCANNERDEVICEABILITY_UNION* pAgain = pAbility;
    // Goes in holding the first record's address, which the next check expects back unchanged.
    ASSERT_EQ(LXGetDeviceAbility(0, &dwHandle, &pAgain), 0);
    EXPECT_EQ(pAgain, pAbility);
    EXPECT_STREQ(pAgain->pszInquiryText[1], "SimScan 100");
}

// The image library counts its starts. The driver adds one and takes away its own, so a host that
// started the library first sees 1, 2 and 1 again, and its own TerminateLib brings the count to 0.
TEST_F(DriverTest, DriverStartsAndEndsItsImageLibraryOnce)
{
    ASSERT_EQ(LXInitializeDriver(kTestCtrlId), 0);
    EXPECT_EQ(GetInitializeStatus(), 1);
    ASSERT_EQ(LXTerminateDriver(0), 0);
    EXPECT_EQ(GetInitializeStatus(), 0);

    // A start the host made itself outlives the driver's.
    ASSERT_EQ(InitializeLib(nullptr), 0);
    ASSERT_EQ(LXInitializeDriver(kTestCtrlId), 0);
    EXPECT_EQ(GetInitializeStatus(), 2);
    ASSERT_EQ(LXTerminateDriver(0), 0);
    EXPECT_EQ(GetInitializeStatus(), 1);
    EXPECT_EQ(TerminateLib(), 0);
    EXPECT_EQ(GetInitializeStatus(), 0);
}
