// The command builders, DoIo's phases and statuses, the two-phase INQUIRY and
// the sense mapping end to end, over the emulated bus.
#include "MobuUsbTest.h"

#include <cstdint>
#include <functional>

using lxsim::Bytes;
using lxsim::SimClassicFault;
using lxsim::SimClassicFaultKind;
using lxsim::SimClassicPhase;
using lxsim::SimClassicSense;

namespace {

// One row of the table: the callback gets the shared data buffer and returns the driver's own
// result, command is the ten-byte block the device has to receive, and dwIn and dwOut are the
// expected data lengths. No row sets both, and two zeros mean an exchange without a data phase.
struct BuilderCase {
    const char* pszName;
    std::function<bool(unsigned char*)> call;
    Bytes command;
    uint32_t dwIn;
    uint32_t dwOut;
};

// What the device saw of one exchange: the command, the data phase's length, the status.
void ExpectExchange(const std::vector<SimClassicPhase>& journal, const Bytes& command, uint32_t dwIn, uint32_t dwOut)
{
    // The count is asserted before the journal is indexed below. A fatal failure returns from this
    // helper alone, so the caller's loop still goes on to its next row.
    ASSERT_EQ(journal.size(), dwIn || dwOut ? 3u : 2u);
    EXPECT_EQ(journal[0].kind, SimClassicPhase::Command);
    EXPECT_EQ(journal[0].bytes, command);
    if (dwIn || dwOut) {
        EXPECT_EQ(journal[1].kind, dwIn ? SimClassicPhase::DataIn : SimClassicPhase::DataOut);
        EXPECT_EQ(journal[1].dwLength, dwIn ? dwIn : dwOut);
    }
    EXPECT_EQ(journal.back().kind, SimClassicPhase::Status);
}

} // namespace

TEST_F(MobuUsbTest, EachBuilderSendsItsBlockAndPhases)
{
    Open();
    // Lengths go big-endian into bytes 6 to 8: 0x011170 becomes 01 11 70, 512 becomes 00 02 00.
    // The two SCAN flags are separate bits of byte 5, so both together give 0x80 | 0x40 = 0xC0.
    // The READ rows carry the qualifier 0A 0D in bytes 4 and 5.
    const BuilderCase cases[] = {
        {"REQUEST SENSE", [](unsigned char*) { return RequestSense(); }, {0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0}, 22, 0},
        {"RESERVE UNIT", [](unsigned char*) { return ReserveUnit(); }, {0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"RELEASE UNIT", [](unsigned char*) { return ReleaseUnit(0); }, {0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"RELEASE UNIT 3", [](unsigned char*) { return ReleaseUnit(3); }, {0x17, 0, 0, 0, 0, 3, 0, 0, 0, 0}, 0, 0},
        {"SCAN first", [](unsigned char*) { return Scan(true, false); }, {0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}, 0, 0},
        {"SCAN second", [](unsigned char*) { return Scan(false, true); }, {0x1B, 0, 0, 0, 0, 0x40, 0, 0, 0, 0}, 0, 0},
        {"SCAN both", [](unsigned char*) { return Scan(true, true); }, {0x1B, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0}, 0, 0},
        {"SET WINDOW", [](unsigned char* p) { return SetWindow(p, 79); }, {0x24, 0, 0, 0, 0, 0, 0, 0, 0x4F, 0}, 0, 79},
        {"READ NVM", [](unsigned char* p) { return Read(p, 128, 0x69, kMobuReadQualifier, 0); },
         {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}, 128, 0},
        {"READ 24-bit length", [](unsigned char* p) { return Read(p, 0x011170, 0x62, kMobuReadQualifier, 0); },
         {0x28, 0, 0x62, 0, 0x0A, 0x0D, 0x01, 0x11, 0x70, 0}, 0x011170, 0},
        {"SEND gamma", [](unsigned char* p) { return Send(p, 512, 0x81, 2); }, {0x2A, 0, 0x81, 0, 0, 2, 0, 2, 0, 0}, 0, 512},
    };
    // The buffer has 131072 bytes, enough for the longest row, which reads 0x011170 = 70000.
    std::vector<unsigned char> buffer(0x20000, 0x5A);
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        device.ClearJournal();
        // The reads overwrite the buffer, so it is filled again before each row. Without this the
        // gamma row, which follows the reads, would not send the 512 bytes of 0x5A checked after
        // the loop.
        std::fill(buffer.begin(), buffer.end(), 0x5A);
        EXPECT_TRUE(c.call(buffer.data()));
        ExpectExchange(device.Journal(), c.command, c.dwIn, c.dwOut);
    }
    EXPECT_EQ(device.Sent(0x81, 2), Bytes(512, 0x5A));
}

TEST_F(MobuUsbTest, DataInIsTheDevicesDataPaddedToTheLengthAsked)
{
    Open();
    device.SetReadData(0x69, Bytes{1, 2, 3});
    unsigned char b[128];
    // The fill differs from zero, so the zero found in the last byte proves that the padding was
    // written and is not left over.
    std::fill(std::begin(b), std::end(b), 0xEE);
    ASSERT_TRUE(Read(b, sizeof b, 0x69, kMobuReadQualifier, 0));
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[127], 0);
}

TEST_F(MobuUsbTest, TheNvmRecordSentIsTheOneReadBack)
{
    Open();
    unsigned char record[128];
    // Since 7 is odd, the products stay distinct modulo 256 over all 128 positions, so a shifted
    // or swapped byte shows up. The last one is 127 * 7 = 889, stored as 121.
    for (unsigned i = 0; i < sizeof record; ++i)
        record[i] = static_cast<unsigned char>(i * 7);
    // The record goes out under type 0x85 with qualifier 20 and comes back under type 0x69, so the
    // test relies on the emulated device tying the two together.
    ASSERT_TRUE(Send(record, sizeof record, 0x85, 20));
    unsigned char b[128] = {};
    ASSERT_TRUE(Read(b, sizeof b, 0x69, kMobuReadQualifier, 0));
    EXPECT_TRUE(std::equal(b, b + sizeof b, record));
    EXPECT_EQ(device.Sent(0x85, 20), Bytes(record, record + sizeof record));
}

TEST_F(MobuUsbTest, StatusesAndTransferFaultsSetTheirCodes)
{
    struct Case {
        const char* pszName;
        SimClassicFault fault;
        bool blResult;
        uint32_t dwCode;
    };
    auto Fault = [](SimClassicFaultKind kind, uint32_t dwBytes = 0, uint32_t dwRepeat = 1) {
        SimClassicFault f;
        f.kind = kind;
        f.dwBytes = dwBytes;
        f.dwRepeat = dwRepeat;
        return f;
    };
    SimClassicFault status1 = Fault(SimClassicFaultKind::Status);
    status1.bStatus = 1;
    SimClassicFault none = Fault(SimClassicFaultKind::Status);
    // Up to three empty packets have to be ridden out, while an endless run of them has to end as
    // a failure instead of hanging the call. The failing rows share the code 2023, whether the
    // status or the transfer went wrong.
    const Case cases[] = {
        {"status 0", none, true, 0},
        {"status 1", status1, false, 2023},
        {"short data-out", Fault(SimClassicFaultKind::ShortDataOut, 64), false, 2023},
        {"one zero-length packet", Fault(SimClassicFaultKind::ZeroLengthPacket, 64), true, 0},
        {"zero-length packets before the status", Fault(SimClassicFaultKind::ZeroLengthPacket, 128, 3), true, 0},
        {"zero-length packets for ever", Fault(SimClassicFaultKind::ZeroLengthPacket, 64, UINT32_MAX), false, 2023},
        {"short data-in", Fault(SimClassicFaultKind::ShortDataIn, 100), false, 2023},
        {"stall", Fault(SimClassicFaultKind::Stall, 64), false, 2023},
    };
    Open();
    unsigned char b[128] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Clearing the code first ties each 2023 to its own row and lets the successful rows show
        // a code of 0.
        MobuSetErrCode(0);
        SimClassicFault f = c.fault;
        // The short data-out fault needs a command that sends data, so that row uses SEND and the
        // others use READ. The opcode is written into a copy because the table is const, and it
        // has to match the call made below.
        const bool blOut = f.kind == SimClassicFaultKind::ShortDataOut;
        f.iOpcode = blOut ? 0x2A : 0x28;
        device.InjectFault(f);
        EXPECT_EQ(blOut ? Send(b, sizeof b, 0x85, 20) : Read(b, sizeof b, 0x69, kMobuReadQualifier, 0), c.blResult);
        EXPECT_EQ(MobuErrCode(), c.dwCode);
    }
}

TEST_F(MobuUsbTest, AnUnpluggedDeviceFailsTheExchange)
{
    Open();
    SimClassicFault f;
    f.kind = SimClassicFaultKind::Unplug;
    f.dwBytes = 64;
    device.InjectFault(f);
    unsigned char b[128];
    EXPECT_FALSE(Read(b, sizeof b, 0x69, kMobuReadQualifier, 0));
    EXPECT_EQ(MobuErrCode(), 2023u);
    // No new fault is injected here: this command fails because the device is already gone from
    // the exchange before it.
    EXPECT_FALSE(ReserveUnit());
}

// A check condition is answered by REQUEST SENSE at 22 bytes; its data decides.
TEST_F(MobuUsbTest, CheckConditionsAreMappedThroughTheSense)
{
    struct Case {
        uint8_t bKey;
        uint16_t wAscAscq;
        bool blResult;
        uint32_t dwCode;
    };
    const Case cases[] = {
        {1, 0x0000, true, 0}, {2, 0x0000, false, 2009}, {3, 0x8005, false, 3101}, {5, 0x2400, false, 2999},
        {4, 0x4403, false, 3004},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wAscAscq);
        // No row expects 12345, so the row with sense key 1 also proves that a recovered condition
        // sets the code back to 0.
        MobuSetErrCode(12345);
        SimClassicFault f;
        // Limiting the fault to RESERVE UNIT lets the REQUEST SENSE that follows it run normally.
        f.iOpcode = 0x16;
        f.sense = SimClassicSense::Code(c.bKey, c.wAscAscq);
        device.InjectFault(f);
        device.ClearJournal();
        EXPECT_EQ(ReserveUnit(), c.blResult);
        EXPECT_EQ(MobuErrCode(), c.dwCode);
        const std::vector<Bytes> commands = device.Commands();
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[1], (Bytes{0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0}));
        EXPECT_EQ(SenseData[2], c.bKey);
    }
}

TEST_F(MobuUsbTest, AFailingRequestSenseLeavesATransportFailure)
{
    Open();
    SimClassicFault check;
    check.iOpcode = 0x16;
    check.sense = SimClassicSense::Code(2, 0x0000);
    device.InjectFault(check);
    // Each of the two faults waits for its own opcode. Had the sense arrived, key 2 would have
    // given 2009, so 2023 shows that the broken REQUEST SENSE decides the result.
    SimClassicFault stall;
    stall.kind = SimClassicFaultKind::Stall;
    stall.iOpcode = 0x03;
    device.InjectFault(stall);
    EXPECT_FALSE(ReserveUnit());
    EXPECT_EQ(MobuErrCode(), 2023u);
}

// A check condition on REQUEST SENSE itself is no failure of it: its data is the sense.
TEST_F(MobuUsbTest, ACheckConditionOnRequestSenseStillDeliversTheSense)
{
    Open();
    SimClassicFault f;
    f.iOpcode = 0x03;
    f.sense = SimClassicSense::None();
    device.InjectFault(f);
    EXPECT_TRUE(RequestSense());
    EXPECT_EQ(MobuErrCode(), 0u);
    // A count of one shows that the check condition was not answered with a further REQUEST SENSE,
    // which could otherwise repeat without end.
    EXPECT_EQ(device.Commands().size(), 1u);
}

TEST_F(MobuUsbTest, InquiryAsksForTheHeaderThenTheWholeRecord)
{
    struct Case {
        uint8_t bAdditional;
        uint32_t dwCallerLength;
        // The smaller of bAdditional + 5 and the caller's length. For 160 and 100 that is 100, for
        // 10 and 255 it is 15. For 252 the sum is 257, which would be 1 in eight bits, so the
        // limit has to be applied before narrowing.
        uint8_t bSecondLength;
    };
    // Never more than the caller holds, and no wrap past 255.
    const Case cases[] = {{160, 165, 165}, {160, 100, 100}, {252, 255, 255}, {252, 165, 165}, {10, 255, 15}};
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bAdditional));
        Bytes record = lxsim::SimClassicInquiry();
        record.resize(c.bAdditional + 5u, 0x33);
        record[4] = c.bAdditional;
        device.SetInquiry(record);
        device.ClearJournal();
        // One byte more than the longest request, so that the guard byte at index 255 exists when
        // 255 bytes are read.
        unsigned char b[256];
        std::fill(std::begin(b), std::end(b), 0xEE);
        ASSERT_TRUE(Inquiry(b, c.dwCallerLength, 0));
        const std::vector<Bytes> commands = device.Commands();
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0], (Bytes{0x12, 0, 0, 0, 5, 0, 0, 0, 0, 0}));
        EXPECT_EQ(commands[1], (Bytes{0x12, 0, 0, 0, c.bSecondLength, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(std::equal(b, b + c.bSecondLength, record.begin()));
        // The byte just past the requested length keeps its fill, which shows that nothing was
        // written beyond it.
        EXPECT_EQ(b[c.bSecondLength], 0xEE);
    }
}

TEST_F(MobuUsbTest, InquiryRefusesABadUnitOrLengthWithoutTraffic)
{
    Open();
    // Unit 8 does not fit the three-bit field, and the lengths 0 and 256 lie just outside the
    // accepted 1 to 255.
    const struct {
        uint32_t dwLength;
        uint8_t bUnit;
    } cases[] = {{165, 8}, {0, 0}, {256, 0}};
    unsigned char b[300];
    for (const auto& c : cases) {
        MobuSetErrCode(0);
        EXPECT_FALSE(Inquiry(b, c.dwLength, c.bUnit));
        EXPECT_EQ(MobuErrCode(), 2005u);
    }
    EXPECT_TRUE(device.Journal().empty());
    ASSERT_TRUE(Inquiry(b, 165, 7));
    // The highest unit is accepted and sits in the top three bits of byte 1: 7 << 5 = 0xE0.
    EXPECT_EQ(device.Commands()[0][1], 7 << 5);
}
