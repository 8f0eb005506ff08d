// The service exports beside scanning, in the test's process against the
// simulated scanner on the direct link: push buttons, the calibration loop,
// raw data, tuning, the explicit take and the pass-through calls.
#include "DriverTest.h"

#include "SimServiceUnit.h"

#include "core/CLLDMemoryManager.h"
#include "core/lxstatus.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

using lxsim::Bytes;
using lxsim::SimDataOut;

// Fields of the packed records are compared as values (+field): the test macros take
// references, and a reference to an unaligned field is undefined.
namespace {

// LXDoCalibrationData gives this one result whichever of its two exchanges fails, the start
// command or the state read.
constexpr long kCalibrationFailure = -2020;

// Holds what the service tests share: a simulated service unit that a test can script before or
// after opening, and the handle that the exports take by address. A test calls Open() before its
// first export, since the handle is 0 until then.
class ServiceTest : public DriverTest {
protected:
    // The profile is applied and the unit attached before the driver starts, so a test that needs
    // other device features changes profile first and calls this afterwards. It can be called
    // again once the driver has been terminated, as the button test does.
    void Open()
    {
        profile.ApplyTo(device);
        device.AttachUnit(unit);
        dwHandle = StartAndOpen();
    }

    // Copies the record byte by byte, so a comparison covers reserved and unused bytes too and
    // never binds a reference to an unaligned field.
    static Bytes RecordBytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return Bytes(b, b + n);
    }

    // Counts messages equal to the whole line; a message that merely contains the text does not
    // count.
    size_t Count(const std::vector<std::string>& messages, const std::string& line) const
    {
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), line));
    }

    // One unit serves the whole test, so its counters and scripted answers carry over from one
    // calibration loop or Open() to the next.
    std::shared_ptr<lxsim::SimServiceUnit> unit = std::make_shared<lxsim::SimServiceUnit>();
    uint32_t dwHandle = 0;
};

} // namespace

// A reset reads the number of passes, and the host then calls LXDoCalibrationData that many times.
// The first pass takes the device and sends the start, every pass reads the state once, and the
// last one gives the device back.
TEST_F(ServiceTest, CalibrationLoopKeepsTheDeviceTakenAcrossItsPasses)
{
    LogCapture log;
    Open();
    unit->SetCalibrationPasses(3);
    uint32_t dwPasses = 0;
    ASSERT_EQ(LXResetCalibrationData(0, &dwHandle, &dwPasses), 0);
    EXPECT_EQ(dwPasses, 3u);
    EXPECT_TRUE(log.Contains("Need do times = 3"));
    // The baseline is read after the reset, so the counts below measure only the takes made by the
    // passes, whatever opening and resetting logged.
    const size_t nTakesAtReset = Count(log.Messages(), "=>IoObject::IoLockStart()");

    CScannerManagerScannerItem& item = Item(dwHandle);
    // With three passes, the first leaves 2 to go and the second 1, both with the device still
    // taken. The third leaves 0, releases the device and sets the finished flag.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(LXDoCalibrationData(0, &dwHandle), 0) << i;
        EXPECT_EQ(item.dwCalibrationTaken, i < 3 ? 1u : 0u) << i;
        EXPECT_EQ(item.dwCalibrationPasses, 3u - i) << i;
        EXPECT_EQ(item.dwCalibrationFinished, i == 3 ? 1u : 0u) << i;
    }
    EXPECT_EQ(unit->CalibrationStarts(), 1u);
    EXPECT_EQ(unit->CalibrationStateReads(), 3u);
    // The read of type 111 belongs to the reset. The start, type 96, is sent once by the first
    // pass, and each of the three passes then reads type 109.
    EXPECT_EQ(Transcript(), (std::vector<std::string>{"A8 111 8", "AA 96 8", "A8 109 8", "A8 109 8", "A8 109 8"}));
    EXPECT_EQ(device.SentData(96), (Bytes{0, 0, 0, 8, 0, 0, 0, 0}));
    std::vector<std::string> messages = log.Messages();
    // One take for three passes: the second and third run under the take made by the first. A take
    // in each pass would give three here and would let the device go between passes.
    EXPECT_EQ(Count(messages, "=>IoObject::IoLockStart()"), nTakesAtReset + 1);
    EXPECT_EQ(Count(messages, "Calibration -- busy..."), 2u);
    EXPECT_EQ(Count(messages, "Calibration -- finish"), 1u);
    // Finishing the last pass does not clear the started flag; it stays set until the extra call
    // below finds no passes left.
    EXPECT_TRUE(item.pScanner->IsCalibrationStarted());

    // A fourth pass takes the device again, finds nothing to do and gives it back.
    EXPECT_EQ(LXDoCalibrationData(0, &dwHandle), LX_ERR_PARAMETER);
    // The earlier vector is a snapshot, so the log has to be fetched again to see what the fourth
    // call added.
    messages = log.Messages();
    EXPECT_EQ(Count(messages, "=>IoObject::IoLockStart()"), nTakesAtReset + 2);
    EXPECT_EQ(item.dwCalibrationTaken, 0u);
    EXPECT_FALSE(item.pScanner->IsCalibrationStarted());

    // A new loop starts the calibration again.
    device.ClearLog();
    ASSERT_EQ(LXResetCalibrationData(0, &dwHandle, &dwPasses), 0);
    ASSERT_EQ(LXDoCalibrationData(0, &dwHandle), 0);
    // The unit's counter is not reset by clearing the device log, so 2 is the total: one start
    // from the first loop and one from this loop.
    EXPECT_EQ(unit->CalibrationStarts(), 2u);
}

// Fails each of the two exchanges of a pass in turn. Either way the device is given back, the
// remaining passes are dropped and the started flag is cleared, so the host must reset before it
// can calibrate again.
TEST_F(ServiceTest, CalibrationFailureEndsTheLoop)
{
    Open();
    unit->SetCalibrationPasses(3);
    CScannerManagerScannerItem& item = Item(dwHandle);
    uint32_t dwPasses = 0;
    struct Case {
        const char* name;
        uint8_t bOpcode;
        uint16_t wDataType;
        int iPassesBefore;   // passes run before the failing one
    };
    // The state read fails in the second pass, when the start is already done. The start can fail
    // only in a first pass, so that case runs none before it. It also relies on the first case
    // having cleared the started flag, as otherwise no start would be sent.
    for (const Case& c : {Case{"state read", 0xA8, 109, 1}, Case{"start", 0xAA, 96, 0}}) {
        ASSERT_EQ(LXResetCalibrationData(0, &dwHandle, &dwPasses), 0);
        for (int i = 0; i < c.iPassesBefore; ++i)
            ASSERT_EQ(LXDoCalibrationData(0, &dwHandle), 0);
        // The fault is injected after the preparatory passes, because a pass also reads type 109
        // and would otherwise use up the fault too early.
        device.InjectFault(CheckConditionOn(c.bOpcode, c.wDataType, 4));
        EXPECT_EQ(LXDoCalibrationData(0, &dwHandle), kCalibrationFailure) << c.name;
        EXPECT_EQ(item.dwCalibrationTaken, 0u) << c.name;
        // The count goes straight to zero: in the state read case it was 3 after the reset and 2
        // after the good pass, and the failure drops both remaining passes.
        EXPECT_EQ(item.dwCalibrationPasses, 0u) << c.name;
        EXPECT_FALSE(item.pScanner->IsCalibrationStarted()) << c.name;
        EXPECT_EQ(LXDoCalibrationData(0, &dwHandle), LX_ERR_PARAMETER) << c.name;
    }
    // Without a reset there is nothing to count down.
    EXPECT_EQ(LXResetCalibrationData(0, &dwHandle, nullptr), LX_ERR_PARAMETER);
}

// While a job runs the button state is answered with zeros and without asking the device. The flag
// is set by hand, so no real job is needed.
TEST_F(ServiceTest, ButtonsDuringAJobAreAllZeroWithoutTraffic)
{
    Open();
    Item(dwHandle).blJobRunning = true;
    LX_ButtonStatus status;
    // The pattern shows that the zeros are written by the call and were not in the record
    // beforehand.
    std::memset(&status, 0xAA, sizeof status);
    LX_ButtonStatus* pStatus = &status;
    ASSERT_EQ(LXReadPushButton(0, &dwHandle, &pStatus), 0);
    EXPECT_EQ(RecordBytes(&status, sizeof status), Bytes(20, 0));
    // A null block pointer makes the export allocate the record itself; the caller then owns it
    // and frees it with LXMemFree. With a non-null pointer, as above, the caller's own record is
    // filled in place.
    LX_ButtonStatus* pBlock = nullptr;
    ASSERT_EQ(LXReadPushButton(0, &dwHandle, &pBlock), 0);
    ASSERT_NE(pBlock, nullptr);
    EXPECT_EQ(RecordBytes(pBlock, sizeof *pBlock), Bytes(20, 0));
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(LXMemFree(0, pBlock), 0);
    Item(dwHandle).blJobRunning = false;
}

// Both sources must give the host the same 20-byte record apart from its version. The bulk read
// passes on the version the device reports, while the button packet path reports 200 even though
// its byte 2 also holds 0x37.
TEST_F(ServiceTest, ButtonsComeFromTheBulkReadOrTheLinksButtonPacket)
{
    struct Case {
        const char* name;
        bool blBulk;
        uint16_t wVersion;
    };
    for (const Case& c : {Case{"bulk read", true, 0x37}, Case{"button packet", false, 200}}) {
        // Set before Open(), which is where the profile reaches the device.
        profile.blBulkButtons = c.blBulk;
        Open();
        // The bulk read: version in byte 2, state from byte 4. The direct
        // link's packet: the state from byte 4 as well.
        Bytes bytes(20, 0);
        bytes[2] = 0x37;
        bytes[4] = 0x81;
        for (int i = 0; i < 5; ++i)
            bytes[5 + i] = static_cast<uint8_t>(10 + i);
        bytes[10] = 7;
        bytes[11] = 0x99;   // not part of the state
        // Both sources get identical bytes, so only the version and the transcript can tell which
        // of them was used.
        device.SetReadData(161, bytes);
        device.SetButtonPacket(bytes);
        LX_ButtonStatus* pStatus = nullptr;
        ASSERT_EQ(LXReadPushButton(0, &dwHandle, &pStatus), 0) << c.name;
        ASSERT_NE(pStatus, nullptr);
        // The host's record has the version in byte 0, its own size of 20 in byte 2 and the state
        // from byte 4. Byte 11 stays 0 here although the source holds 0x99 there.
        Bytes want(20, 0);
        want[0] = static_cast<uint8_t>(c.wVersion);
        want[2] = 20;
        want[4] = 0x81;
        for (int i = 0; i < 5; ++i)
            want[5 + i] = static_cast<uint8_t>(10 + i);
        want[10] = 7;
        EXPECT_EQ(RecordBytes(pStatus, 20), want) << c.name;
        // The button packet leaves no entry in the transcript, so an empty one shows that the bulk
        // read was not tried first.
        EXPECT_EQ(Transcript(), c.blBulk ? std::vector<std::string>{"A8 161 20"} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(LXMemFree(0, pStatus), 0);
        // The driver is shut down in every round so that the next Open() starts it afresh with the
        // other button source.
        LXTerminateDriver(0);
    }
    // The driver is terminated by now, and the missing device is reported ahead of the null
    // pointer.
    EXPECT_EQ(LXReadPushButton(0, &dwHandle, nullptr), LX_ERR_NO_DEVICE);
}

// LXSendRawDataControl only stores its settings; they reach the device later, when
// LXShadingCalibration builds a request from them. The answer is kept in the item, where other
// exports can use it.
TEST_F(ServiceTest, RawDataSettingsAndRequests)
{
    Open();
    LX_RawDataSetting setting{};
    setting.wVersion = 200;
    setting.wValue4 = 0x1234;
    for (int i = 0; i < 6; ++i)
        setting.bValue6[i] = static_cast<uint8_t>(0x60 + i);
    setting.bDataKind = 3;
    setting.bValue21 = 1;
    ASSERT_EQ(LXSendRawDataControl(0, &dwHandle, &setting), 0);
    EXPECT_TRUE(device.Log().empty());

    // Another version is refused and the stored settings stay.
    LX_RawDataSetting other = setting;
    other.wVersion = 100;
    other.bDataKind = 0;
    EXPECT_EQ(LXSendRawDataControl(0, &dwHandle, &other), LX_ERR_PARAMETER);
    EXPECT_EQ(Item(dwHandle).RawDataSetting.bDataKind, 3);

    // The shading calibration builds its request from the settings.
    const uint16_t words[5] = {5104, 0x8001, 3, 4, 0xFFFF};
    unit->SetRawStatus(words);
    struct Case {
        uint8_t b21;
        uint8_t b15;
    };
    // Values 0, 1 and 5 of bValue21 go into the request unchanged, while the others tried here, 2
    // and 9, are sent as 1.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{5, 5}, Case{2, 1}, Case{9, 1}}) {
        setting.bValue21 = c.b21;
        ASSERT_EQ(LXSendRawDataControl(0, &dwHandle, &setting), 0);
        device.ClearLog();
        ASSERT_EQ(LXShadingCalibration(0, &dwHandle, 0x77), 0);
        EXPECT_EQ(Transcript(), (std::vector<std::string>{"AA 147 20", "A8 153 36"}));
        // The 20 bytes carry wValue4 high byte first in bytes 4 and 5, the six bValue6 bytes from
        // byte 6, the data kind in byte 12, the call's argument 0x77 in byte 13 and the adjusted
        // bValue21 in byte 15.
        EXPECT_EQ(device.SentData(147), (Bytes{0, 0, 1, 20, 0x12, 0x34, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 3, 0x77,
                                               1, c.b15, 0, 0, 0, 0}))
            << int(c.b21);
    }
    const LX_RawDataInfo& info2 = Item(dwHandle).RawDataInfo2;
    EXPECT_EQ(+info2.wVersion, 200);
    EXPECT_EQ(+info2.wSize, 20);
    EXPECT_EQ(+info2.wStatus[0], 5104);
    EXPECT_EQ(+info2.wStatus[1], 0x8001);
    EXPECT_EQ(+info2.wStatus[4], 0xFFFF);

    // A request of another version is sent, not stored; the answer goes to the host.
    LX_RawDataRequest request{};
    request.wVersion = 100;
    request.bDataKind = 9;
    LX_RawDataInfo info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(LXSendControlRawData(0, &dwHandle, &request, &info), 0);
    // The stored request is still the one the shading calibration built with kind 3; kind 9 went
    // out to the device but did not replace it.
    EXPECT_EQ(Item(dwHandle).RawDataRequest.bDataKind, 3);
    EXPECT_EQ(RecordBytes(&info, sizeof info), RecordBytes(&info2, sizeof info2));
    EXPECT_EQ(LXSendControlRawData(0, &dwHandle, nullptr, &info), LX_ERR_PARAMETER);
    EXPECT_EQ(LXSendControlRawData(0, &dwHandle, &request, nullptr), LX_ERR_PARAMETER);
}

// The line size is worked out from the first status word, 5104. Kinds 0 and 1 divide it by 8,
// giving 638, kinds 3 and 4 multiply it by 3, giving 15312, and kinds 2 and 5 report it as it is.
TEST_F(ServiceTest, FlashInformationReportsTheLineSizeOfTheDataKind)
{
    Open();
    const uint16_t words[5] = {5104, 0, 0, 0, 0};
    unit->SetRawStatus(words);
    struct Case {
        uint8_t bKind;
        uint16_t wLine;
    };
    for (const Case& c : {Case{0, 638}, Case{1, 638}, Case{3, 15312}, Case{4, 15312}, Case{2, 5104}, Case{5, 5104}}) {
        LX_RawDataSetting setting{};
        setting.wVersion = 200;
        setting.bDataKind = c.bKind;
        ASSERT_EQ(LXSendRawDataControl(0, &dwHandle, &setting), 0);
        // This call fetches the status words and stores them. LXReadFlashRAMInfo then answers from
        // what is stored, which is why the log must stay empty after it.
        ASSERT_EQ(LXShadingCalibration(0, &dwHandle, 0), 0);
        device.ClearLog();
        LX_FlashRAMInfo info;
        std::memset(&info, 0xEE, sizeof info);
        ASSERT_EQ(LXReadFlashRAMInfo(0, &dwHandle, &info), 0);
        EXPECT_TRUE(device.Log().empty());
        Bytes want(44, 0);
        want[0] = 200;
        want[2] = 44;
        want[4] = 1;
        want[5] = 4;
        want[10] = 0xCC;
        want[11] = 0xBB;
        want[12] = 0xAA;
        // The line size is stored low byte first: 638 is 0x027E, so byte 14 is 0x7E and byte 15 is
        // 0x02.
        want[14] = static_cast<uint8_t>(c.wLine);
        want[15] = static_cast<uint8_t>(c.wLine >> 8);
        EXPECT_EQ(RecordBytes(&info, sizeof info), want) << int(c.bKind);
    }
    EXPECT_EQ(LXReadFlashRAMInfo(0, &dwHandle, nullptr), LX_ERR_PARAMETER);
}

TEST_F(ServiceTest, RawReadsPackColourPlanesWithinTheHostsBuffer)
{
    Open();
    // Colour planes of two pixels a line, five lines asked for: more than the host takes.
    LX_RawDataSetting setting{};
    setting.wVersion = 200;
    setting.bDataKind = 4;
    ASSERT_EQ(LXSendRawDataControl(0, &dwHandle, &setting), 0);
    // The first word is the pixels per line. Two pixels in three colours make 6 bytes a line, so
    // five lines would need 30 bytes against the host's 20.
    const uint16_t words[5] = {2, 0xFFFE, 0, 0, 0};
    unit->SetRawStatus(words);
    ASSERT_EQ(LXShadingCalibration(0, &dwHandle, 0), 0);
    LX_RawDataRequest request{};
    request.wVersion = 200;
    request.bDataKind = 4;
    request.bLines = 5;
    LX_RawDataInfo info;
    ASSERT_EQ(LXSendControlRawData(0, &dwHandle, &request, &info), 0);

    Bytes raw(20);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i);
    unit->SetRawData(raw);
    device.ClearLog();
    std::vector<uint8_t> buffer(20, 0xEE);   // exactly the host's length: ASan sees any overrun
    ASSERT_EQ(LXReadRawData(0, &dwHandle, buffer.data(), 20), 0);
    EXPECT_EQ(Transcript(), std::vector<std::string>{"A8 154 20"});
    // Three whole lines of R0 R1 G0 G1 B0 B1 become R0 G0 B0 R1 G1 B1; the rest stays raw.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()),
              (Bytes{0, 2, 4, 1, 3, 5, 6, 8, 10, 7, 9, 11, 12, 14, 16, 13, 15, 17, 18, 19}));

    // Without the pack the bytes stay as read; where the data ends the read ends the page.
    setting.bDataKind = 0;
    ASSERT_EQ(LXSendRawDataControl(0, &dwHandle, &setting), 0);
    request.bDataKind = 0;
    ASSERT_EQ(LXSendControlRawData(0, &dwHandle, &request, &info), 0);
    // Three bytes are supplied for a read of eight. The call reports the end of the page but still
    // delivers the three, and the remaining five come back as zeros instead of the 0xEE fill.
    unit->SetRawData(Bytes{1, 2, 3});
    buffer.assign(8, 0xEE);
    EXPECT_EQ(LXReadFlashRAMData(0, &dwHandle, buffer.data(), 8), LX_ERR_END_OF_PAGE);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), (Bytes{1, 2, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(LXReadRawData(0, &dwHandle, nullptr, 8), LX_ERR_PARAMETER);
    EXPECT_EQ(LXReadFlashRAMData(0, &dwHandle, nullptr, 8), LX_ERR_PARAMETER);

    // A pack of zero pixels a line cannot be made.
    setting.bDataKind = 4;
    ASSERT_EQ(LXSendRawDataControl(0, &dwHandle, &setting), 0);
    request.bDataKind = 4;
    // With no pixels a line would be 0 bytes long, and the number of whole lines in the buffer
    // could not be worked out. The read has to end with the parameter error.
    const uint16_t none[5] = {0, 0xFFFE, 0, 0, 0};
    unit->SetRawStatus(none);
    ASSERT_EQ(LXShadingCalibration(0, &dwHandle, 0), 0);
    ASSERT_EQ(LXSendControlRawData(0, &dwHandle, &request, &info), 0);
    EXPECT_EQ(LXReadRawData(0, &dwHandle, buffer.data(), 8), LX_ERR_PARAMETER);
}

// The source has five bytes for the eight asked for. Unlike the raw reads above, this export
// reports success on short data, with the tail of the buffer zeroed.
TEST_F(ServiceTest, UltrasonicDataIsReadIntoTheClearedBuffer)
{
    Open();
    device.SetReadData(156, Bytes{0, 0, 9, 8, 7});
    std::vector<uint8_t> buffer(8, 0xEE);
    ASSERT_EQ(LXReadUltraSonicRawData(0, &dwHandle, buffer.data(), 8), 0);
    EXPECT_EQ(Transcript(), std::vector<std::string>{"A8 156 8"});
    // The first two bytes are left out of the comparison, so the test makes no demand on them.
    EXPECT_EQ(Bytes(buffer.begin() + 2, buffer.end()), (Bytes{9, 8, 7, 0, 0, 0}));
    EXPECT_EQ(LXReadUltraSonicRawData(0, &dwHandle, nullptr, 8), LX_ERR_PARAMETER);
}

// Types 1 to 8 go out as data types 88 to 95, that is 87 plus the type. Types 0 and 9, just
// outside the range, are refused before anything is sent.
TEST_F(ServiceTest, TuningSendsOneDetailParameter)
{
    Open();
    struct Case {
        uint8_t bType;
        uint8_t b4, b5;
        long lExpected;
        uint16_t wDataType;
        // The second value is sent only for types 6 and 7; for the other valid types byte 5 goes
        // out as 0 whatever the host passed. The first value is sent for all eight.
        uint8_t bSent5;
    };
    const Case cases[] = {
        {1, 0x11, 0x22, 0, 88, 0},    {2, 0x11, 0x22, 0, 89, 0},    {3, 0x11, 0x22, 0, 90, 0},
        {4, 0x11, 0x22, 0, 91, 0},    {5, 0x11, 0x22, 0, 92, 0},    {6, 1, 0x22, 0, 93, 0x22},
        {7, 0, 0x33, 0, 94, 0x33},    {8, 0x11, 0x22, 0, 95, 0},    {0, 1, 1, LX_ERR_PARAMETER, 0, 0},
        {9, 1, 1, LX_ERR_PARAMETER, 0, 0},
    };
    for (const Case& c : cases) {
        LX_TuneDetailParameter p{200, 6, c.bType, {c.b4, c.b5}};
        // Cleared for each case, so that exactly one data-out can be demanded for a valid type and
        // none for a refused one.
        device.ClearLog();
        EXPECT_EQ(LXTuneDetailParameter(0, &dwHandle, &p), c.lExpected) << int(c.bType);
        const std::vector<SimDataOut> outs = device.DataOuts();
        if (c.lExpected != 0) {
            EXPECT_TRUE(outs.empty()) << int(c.bType);
            continue;
        }
        ASSERT_EQ(outs.size(), 1u) << int(c.bType);
        EXPECT_EQ(outs[0].wDataType, c.wDataType);
        EXPECT_EQ(outs[0].bytes, (Bytes{0, 0, 1, 8, c.b4, c.bSent5, 0, 0})) << int(c.bType);
    }
    EXPECT_EQ(LXTuneDetailParameter(0, &dwHandle, nullptr), LX_ERR_PARAMETER);
}

// These exports check their arguments and report success, but no command reaches the device. The
// host's buffers are therefore not filled by a device answer.
TEST_F(ServiceTest, PassThroughSucceedsWithoutTraffic)
{
    Open();
    // A standard INQUIRY command asking for 36 bytes, the size of the data buffer.
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t data[36];
    uint8_t status[1];
    EXPECT_EQ(LXSCSICommand(0, &dwHandle, {cdb, 6, 1}, {data, 36, 2}, {status, 1, 2}), 0);
    // A null data or status pointer is accepted when its length is 0; the call with a null pointer
    // and a length of 36 below is refused.
    EXPECT_EQ(LXSCSICommand(0, &dwHandle, {cdb, 6, 1}, {nullptr, 0, 2}, {nullptr, 0, 2}), 0);
    EXPECT_EQ(LXSCSICommand(0, &dwHandle, {nullptr, 6, 1}, {data, 36, 2}, {status, 1, 2}), LX_ERR_PARAMETER);
    EXPECT_EQ(LXSCSICommand(0, &dwHandle, {cdb, 6, 1}, {nullptr, 36, 2}, {status, 1, 2}), LX_ERR_PARAMETER);

    LX_USBBypassParameter control{};
    control.PipeType = 0;
    control.Control.dwDataSize = 36;
    LX_USBBypassParameter bulk{};
    bulk.PipeType = 1;
    bulk.Pipe.Direct = 1;
    bulk.Pipe.dwDataSize = 36;
    // The interrupt and unknown requests are copies of the bulk one that differ only in the pipe
    // type, so the refusal of type 3 can come from nothing else.
    LX_USBBypassParameter interrupt = bulk;
    interrupt.PipeType = 2;
    LX_USBBypassParameter unknown = bulk;
    unknown.PipeType = 3;
    EXPECT_EQ(LXUSBBypass(0, &dwHandle, data, control), 0);
    EXPECT_EQ(LXUSBBypass(0, &dwHandle, data, bulk), 0);
    EXPECT_EQ(LXUSBBypass(0, &dwHandle, data, interrupt), 0);
    EXPECT_EQ(LXUSBBypass(0, &dwHandle, data, unknown), LX_ERR_PARAMETER);
    EXPECT_EQ(LXUSBBypass(0, &dwHandle, nullptr, bulk), LX_ERR_PARAMETER);
    EXPECT_EQ(LXIOLock(0, &dwHandle), 0);
    EXPECT_EQ(LXIOUnlock(0, &dwHandle), 0);
    EXPECT_TRUE(device.Log().empty());
}

// Sets the job flag by hand and calls the exports one after another. Those that need the device
// must answer busy, and those that work on stored data or do nothing on the device must succeed as
// usual.
TEST_F(ServiceTest, ExportsThatNeedTheDeviceAreRefusedDuringAJob)
{
    profile.blImprinter = true;
    profile.bStorageFlags = 0x3F;
    Open();
    Item(dwHandle).blJobRunning = true;
    uint8_t buffer[256] = {};
    uint32_t dwSize = 4;
    uint32_t dwPasses = 0;
    LX_Imprinter_Parameter param{};
    LX_Imprinter_Ability* pAbility = nullptr;
    LX_RawDataSetting setting{};
    setting.wVersion = 200;
    LX_RawDataRequest request{};
    LX_RawDataInfo info;
    LX_FlashRAMInfo flash;
    LX_TuneDetailParameter tune{200, 6, 1, {0, 0}};
    LX_USBBypassParameter bypass{};
    struct Case {
        const char* name;
        long lResult;
        long lExpected;
    };
    // The calls are made here, while the array is being initialised and in the order listed, so
    // the job flag and all arguments must be set up before this point. The loop below only
    // compares the stored results.
    const Case cases[] = {
        {"LXSetImprinterParameter", LXSetImprinterParameter(0, &dwHandle, &param, buffer, buffer, buffer, buffer),
         LX_ERR_DEVICE_BUSY},
        {"LXGetImprinterAbility", LXGetImprinterAbility(0, &dwHandle, &pAbility), LX_ERR_DEVICE_BUSY},
        {"LXInternalStorage", LXInternalStorage(0, &dwHandle, 2, buffer, &dwSize), LX_ERR_DEVICE_BUSY},
        {"LXResetCalibrationData", LXResetCalibrationData(0, &dwHandle, &dwPasses), LX_ERR_DEVICE_BUSY},
        {"LXDoCalibrationData", LXDoCalibrationData(0, &dwHandle), LX_ERR_DEVICE_BUSY},
        {"LXSendControlRawData", LXSendControlRawData(0, &dwHandle, &request, &info), LX_ERR_DEVICE_BUSY},
        {"LXShadingCalibration", LXShadingCalibration(0, &dwHandle, 0), LX_ERR_DEVICE_BUSY},
        {"LXReadRawData", LXReadRawData(0, &dwHandle, buffer, 8), LX_ERR_DEVICE_BUSY},
        {"LXReadFlashRAMData", LXReadFlashRAMData(0, &dwHandle, buffer, 8), LX_ERR_DEVICE_BUSY},
        {"LXReadUltraSonicRawData", LXReadUltraSonicRawData(0, &dwHandle, buffer, 8), LX_ERR_DEVICE_BUSY},
        {"LXTuneDetailParameter", LXTuneDetailParameter(0, &dwHandle, &tune), LX_ERR_DEVICE_BUSY},
        {"LXIOLock", LXIOLock(0, &dwHandle), LX_ERR_DEVICE_BUSY},
        {"LXSCSICommand", LXSCSICommand(0, &dwHandle, {buffer, 6, 1}, {buffer, 8, 2}, {buffer, 1, 2}),
         LX_ERR_DEVICE_BUSY},
        // No device traffic: unchanged while the job runs.
        {"LXSendRawDataControl", LXSendRawDataControl(0, &dwHandle, &setting), 0},
        {"LXReadFlashRAMInfo", LXReadFlashRAMInfo(0, &dwHandle, &flash), 0},
        {"LXIOUnlock", LXIOUnlock(0, &dwHandle), 0},
        {"LXUSBBypass", LXUSBBypass(0, &dwHandle, buffer, bypass), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.lResult, c.lExpected) << c.name;
    // Covers both groups: neither the refused calls nor the successful ones may have sent
    // anything.
    EXPECT_TRUE(device.Log().empty());
    Item(dwHandle).blJobRunning = false;
}

// The return values are ignored because only the log matters here. The expected lines also show
// the nesting: the shading calibration runs through SendControlRawData, and ReadFlashRAMData
// through ReadRawData.
TEST_F(ServiceTest, ServiceExportsLogTheirNames)
{
    LogCapture log;
    Open();
    LX_RawDataSetting setting{};
    setting.wVersion = 200;
    LX_FlashRAMInfo flash;
    uint8_t buffer[8];
    LXSendRawDataControl(0, &dwHandle, &setting);
    LXShadingCalibration(0, &dwHandle, 0);
    LXReadFlashRAMInfo(0, &dwHandle, &flash);
    LXReadFlashRAMData(0, &dwHandle, buffer, sizeof buffer);
    const std::vector<std::string> m = log.Messages();
    // Each line must appear exactly once, so a second pass through one of the inner calls would
    // fail the test as surely as a missing line.
    for (const char* psz : {"=> LXSendRawDataControl -------> HDevice = 1", "=> ShadingCalibration -------> HDevice = 1",
                            "=> SendControlRawData -------> HDevice = 1", "<= SendControlRawData ret=0",
                            "<= ShadingCalibration ret=0", "=> ReadFlashRAMInfo -------> HDevice = 1",
                            "<= ReadFlashRAMInfo ret=0", "=> ReadFlashRAMData -------> HDevice = 1",
                            "=> ReadRawData -------> HDevice = 1"})
        EXPECT_EQ(Count(m, psz), 1u) << psz;
}
