// The command object over a real transport against the simulated scanner:
// wire bytes of every command, status and sense handling, image reads. Each
// transport's test program runs these with its own rig.
#include "TransportRig.h"

#include "core/lxstatus.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using lxsim::Bytes;
using lxsim::SimFault;
using lxsim::SimFaultKind;
using lxsim::SimLogEntry;
using lxsim::SimPage;
using lxsim::SimSense;

namespace {

// Turns a braced byte list into the vector type the simulator logs, so an expected command can be
// compared with == against the bytes that went over the wire.
Bytes Cmd(std::initializer_list<uint8_t> b)
{
    return Bytes(b);
}

// Reduces a log to the kinds of its entries, in order, so a test can check the sequence of phases
// apart from their contents. A read without trouble gives Command, DataIn, Status.
std::vector<SimLogEntry::Kind> Kinds(const std::vector<SimLogEntry>& log)
{
    std::vector<SimLogEntry::Kind> out;
    for (const SimLogEntry& e : log)
        out.push_back(e.kind);
    return out;
}

// Runs one call per row and checks its 12-byte command, its phases, the announced data length and
// the closing status. In the rows, byte 0 is the opcode, bytes 1-2 the control id 0x12 0x34, bytes
// 3-4 the data type of a read or send, and byte 10 the low end of the length. Byte 11 takes the
// flag or link argument of the call.
TEST_P(IoObjectTest, EachCommandOnTheWire)
{
    Open();
    device.SetReadData(0x00A1, Pattern(20, 1));
    device.SetMediaData(0, Pattern(5, 9));
    uint8_t buf[256] = {};
    const Bytes window = Pattern(96, 3);
    const Bytes block = Pattern(32, 5);
    // The op is a deferred call. It captures io and the buffers by reference and runs in the loop
    // after the log is cleared, so a row's log holds that row's traffic alone.
    struct Case {
        const char* name;
        std::function<bool()> op;
        Bytes command;
        SimLogEntry::Kind phase;   // Status: no data phase
        uint32_t dwLength;
    };
    using K = SimLogEntry;
    // Order matters for the row "control link is reset": it directly follows the read with link 1
    // and expects byte 11 to be 0 again, so a flag kept from the previous read would show. For
    // MediaCheck the third argument lands in byte 9, and the value 2 turns the data phase around
    // to DataOut, while 0 and 3 read.
    const Case cases[] = {
        {"request sense", [&] { return io->RequestSense(1); },
         Cmd({0xE3, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 44, 1}), K::DataIn, 44},
        {"media status", [&] { return io->MediaCheck(buf, 5, 0); },
         Cmd({0xE8, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 5, 0}), K::DataIn, 5},
        {"sensor status", [&] { return io->MediaCheck(buf, 36, 3); },
         Cmd({0xE8, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 3, 36, 0}), K::DataIn, 36},
        {"media send", [&] { return io->MediaCheck(buf, 8, 2); },
         Cmd({0xE8, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 2, 8, 0}), K::DataOut, 8},
        {"reserve", [&] { return io->ReserveUnit(2); },
         Cmd({0xE6, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 2}), K::Status, 0},
        {"release", [&] { return io->ReleaseUnit(1); },
         Cmd({0xE7, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 1}), K::Status, 0},
        {"set window", [&] { return io->SetWindow(window.data(), 96); },
         Cmd({0xE4, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 96, 0}), K::DataOut, 96},
        {"read", [&] { return io->Read(buf, 20, 0x00A1); },
         Cmd({0xA8, 0x12, 0x34, 0, 0xA1, 0, 0, 0, 0, 0, 20, 0}), K::DataIn, 20},
        {"read with control link", [&] { return io->ReadWithControlLink(buf, 20, 0x00A1, 1); },
         Cmd({0xA8, 0x12, 0x34, 0, 0xA1, 0, 0, 0, 0, 0, 20, 1}), K::DataIn, 20},
        {"control link is reset", [&] { return io->Read(buf, 20, 0x00A1); },
         Cmd({0xA8, 0x12, 0x34, 0, 0xA1, 0, 0, 0, 0, 0, 20, 0}), K::DataIn, 20},
        {"send", [&] { return io->Send(block.data(), 32, 0x00A8); },
         Cmd({0xAA, 0x12, 0x34, 0, 0xA8, 0, 0, 0, 0, 0, 32, 0}), K::DataOut, 32},
        {"general value", [&] { return io->Send(block.data(), 8, 0x4014); },
         Cmd({0xAA, 0x12, 0x34, 0x40, 0x14, 0, 0, 0, 0, 0, 8, 0}), K::DataOut, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.ClearLog();
        EXPECT_TRUE(c.op());
        const std::vector<SimLogEntry> log = device.Log();
        // This has to stop the test and not just record a failure, because front(), back() and
        // log[1] below are used without another check.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.front().bytes, c.command);
        std::vector<K::Kind> want = {K::Command};
        // A data entry is expected between command and status unless the row names Status as its
        // phase. Reserve therefore expects two entries, and read expects three.
        if (c.phase != K::Status)
            want.push_back(c.phase);
        want.push_back(K::Status);
        EXPECT_EQ(Kinds(log), want);
        if (c.phase != K::Status) {
            EXPECT_EQ(log[1].dwLength, c.dwLength);
        }
        // The status block is three bytes: the control id once more, then the status itself, where
        // 0 means the command went through.
        EXPECT_EQ(log.back().bytes, Cmd({0x12, 0x34, 0}));
    }
    // The device must hold the very bytes that were sent, not just the right count. The later
    // 8-byte send went out under 0x4014, so type 0x00A8 must still hold the full 32-byte block.
    EXPECT_EQ(device.Window(), window);
    EXPECT_EQ(device.SentData(0x00A8), block);
}

TEST_P(IoObjectTest, LengthsAreBigEndianInTheirFields)
{
    Open();
    // 0x012345 is 74565 bytes. It needs more than 16 bits and its three bytes differ, so a swapped
    // order or a length cut to two bytes would show in the command.
    const Bytes window(0x012345, 0);
    ASSERT_TRUE(io->SetWindow(window.data(), static_cast<uint32_t>(window.size())));
    device.SetReadData(0x0155, Bytes(0x10203, 0));
    Bytes buf(0x10203);
    ASSERT_TRUE(io->Read(buf.data(), 0x10203, 0x0155));
    const std::vector<Bytes> cmds = device.Commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(Bytes(cmds[0].begin() + 8, cmds[0].begin() + 11), Cmd({0x01, 0x23, 0x45}));
    // Bytes 3 to 10 of the read: data type 0x0155 as 01 55, three bytes that stay 0, then the
    // length 0x010203 as 01 02 03.
    EXPECT_EQ(Bytes(cmds[1].begin() + 3, cmds[1].begin() + 11), Cmd({0x01, 0x55, 0, 0, 0x00, 0x01, 0x02, 0x03}));
}

TEST_P(IoObjectTest, DataInIsReadWhole)
{
    Open();
    const Bytes data = Pattern(1000, 7);
    device.SetReadData(0x00A1, data);
    // The fill of 0xEE tells an unread byte from a padding byte. The device has 1000 bytes for a
    // request of 1200, so the last 200 must arrive as zeros, and a read that stopped early would
    // leave 0xEE there.
    Bytes buf(1200, 0xEE);
    ASSERT_TRUE(io->Read(buf.data(), 1200, 0x00A1));
    // The device stamps its control id and pads to the requested length.
    Bytes want = data;
    want.resize(1200, 0);
    want[0] = 0x12;
    want[1] = 0x34;
    EXPECT_EQ(buf, want);
}

// The status of a check condition comes from the sense that follows it.
TEST_P(IoObjectTest, SenseTable)
{
    Open();
    // The response, key and code go into the simulated sense; blOk is what Read returns and
    // lStatus what GetObjStatus reports afterwards.
    struct Case {
        const char* name;
        uint8_t bResponse;
        uint8_t bKey;
        uint16_t wCode;
        bool blOk;
        int32_t lStatus;
    };
    // The rows fix an order of decisions. The response byte comes first, without its top bit: 0xF0
    // passes as 0x70, while 0x71 gives the general error whatever the code says. A nonzero code
    // then decides alone, so key 2 with 0x8004 is an end of page and not a lamp error, and an
    // unlisted code is a general error even with key 5. With code 0 the low four bits of the key
    // count: 0xF5 acts as key 5.
    const Case cases[] = {
        {"no sense", 0x70, 0, 0x0000, true, 0},
        {"unmapped key only", 0x70, 1, 0x0000, true, 0},
        {"key 2 alone", 0x70, 2, 0x0000, false, LX_ERR_LAMP},
        {"key 3", 0x70, 3, 0x0000, false, LX_ERR_HARDWARE},
        {"key 4", 0x70, 4, 0x0006, false, LX_ERR_HARDWARE},
        {"key 6", 0x70, 6, 0x0000, false, LX_ERR_HARDWARE},
        {"key 9", 0x70, 9, 0x0000, false, LX_ERR_HARDWARE},
        {"key 5", 0x70, 5, 0x0000, false, LX_ERR_PARAMETER},
        {"key 11", 0x70, 11, 0x0000, false, LX_ERR_CANCELLED},
        {"high key bits ignored", 0x70, 0xF5, 0x0000, false, LX_ERR_PARAMETER},
        {"code replaces key", 0x70, 2, 0x8004, false, LX_ERR_END_OF_PAGE},
        {"parameter row", 0x70, 0, 0x2601, false, LX_ERR_PARAMETER},
        {"no paper", 0x70, 0, 0x8003, false, LX_ERR_NO_PAPER},
        {"multi-feed", 0x70, 0, 0x8005, false, LX_ERR_MULTI_FEED},
        {"table general failure", 0x70, 0, 0x8006, false, LX_ERR_GENERAL},
        {"end of page with multi-feed", 0x70, 0, 0x8016, false, LX_ERR_EOP_MULTI_FEED},
        {"skew", 0x70, 0, 0x801C, false, LX_ERR_SKEW},
        {"blank page", 0x70, 0, 0x8021, false, LX_ERR_BLANK_PAGE},
        {"end of file", 0x70, 0, 0x8022, false, LX_ERR_END_OF_FILE},
        {"end of sheet", 0x70, 0, 0x8026, false, LX_ERR_END_OF_SHEET},
        {"busy", 0x70, 0, 0x9000, false, LX_ERR_DEVICE_BUSY},
        {"busy too", 0x70, 0, 0xA001, false, LX_ERR_DEVICE_BUSY},
        {"row of another range", 0x70, 0, 0x1502, false, LX_ERR_SENSE_1502},
        {"code not in the table", 0x70, 0, 0x8027, false, LX_ERR_GENERAL},
        {"code not in the table, key set", 0x70, 5, 0x2900, false, LX_ERR_GENERAL},
        {"response 0x7F", 0x7F, 0, 0x8004, false, LX_ERR_END_OF_PAGE},
        {"response 0xF0 decodes like 0x70", 0xF0, 0, 0x8022, false, LX_ERR_END_OF_FILE},
        {"response 0x71 cannot be decoded", 0x71, 0, 0x8004, false, LX_ERR_GENERAL},
        {"response 0 cannot be decoded", 0x00, 0, 0x0000, false, LX_ERR_GENERAL},
    };
    uint8_t buf[20];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the status the previous row left. Without it the rows that expect status 0 could
        // inherit an error from the row before.
        io->IoLockStart();
        SimFault f = CheckCondition(0xA8, c.bKey, c.wCode);
        // The helper sets key and code; the response byte is replaced afterwards so that a row can
        // also try values that cannot be decoded.
        f.sense.bResponse = c.bResponse;
        device.SetReadData(0x00A1, {});
        device.InjectFault(f);
        device.ClearLog();
        EXPECT_EQ(io->Read(buf, sizeof buf, 0x00A1), c.blOk);
        EXPECT_EQ(io->GetObjStatus(), c.lStatus);
        // Exactly one request sense, with flag 0, after the check condition.
        const std::vector<Bytes> cmds = device.Commands();
        // Two commands, the read and one request sense. A repeat of the read or a second request
        // sense would raise the count.
        ASSERT_EQ(cmds.size(), 2u);
        EXPECT_EQ(cmds[1], Cmd({0xE3, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 44, 0}));
    }
}

// An undecodable sense after a check condition fails even when an earlier
// exchange left a page-event status behind.
TEST_P(IoObjectTest, UndecodableSenseDoesNotReuseAStaleStatus)
{
    Open();
    uint8_t buf[20];
    device.SetReadData(0x00A1, {});
    device.InjectFault(CheckCondition(0xA8, 0, 0x8004, 10));
    ASSERT_FALSE(io->Read(buf, sizeof buf, 0x00A1));
    ASSERT_EQ(io->GetObjStatus(), LX_ERR_END_OF_PAGE);
    // The same sense code as before, with a response byte that cannot be decoded, and no
    // IoLockStart in between, so the end of page status is still set when this read begins.
    // Getting LX_ERR_GENERAL shows that neither the old status nor the undecodable code was used.
    SimFault f = CheckCondition(0xA8, 0, 0x8004, 10);
    f.sense.bResponse = 0x71;
    device.InjectFault(f);
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0x00A1));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_GENERAL);
}

TEST_P(IoObjectTest, PageFieldsComeWithTheSenseAndGoWithoutIt)
{
    Open();
    SimFault f = CheckCondition(0xA8, 0, 0x8004, 777);
    // The numbers describe one consistent page: 1700 pixels at 3 bytes make 5100 bytes per line,
    // and 5100 times 2200 lines make 11220000 bytes. Each field has its own value, so two swapped
    // fields would fail.
    f.sense.fields = {1700, 2200, 11220000, 8, 5100, 0x1234};
    device.SetReadData(0x00A1, {});
    device.InjectFault(f);
    uint8_t buf[20];
    ASSERT_FALSE(io->Read(buf, sizeof buf, 0x00A1));
    EXPECT_EQ(io->dwSenseInfo, 777u);
    EXPECT_EQ(io->dwImageWidth, 1700u);
    EXPECT_EQ(io->dwImageHeight, 2200u);
    EXPECT_EQ(io->dwImageSize, 11220000u);
    EXPECT_EQ(io->wImageJPEGDRI, 8u);
    EXPECT_EQ(io->dwImageBytesPerLine, 5100u);
    EXPECT_EQ(io->dwImageScanMode, 0x1234u);

    // The second check condition carries key 0 and code 0, which counts as success. Its info 777
    // and width 1 are still on the wire, yet the members must read 0, so a caller cannot take page
    // values from a sense that reports nothing.
    f.sense = SimSense::Code(0, 0x0000, 777);
    f.sense.fields.dwWidth = 1;
    device.InjectFault(f);
    ASSERT_TRUE(io->Read(buf, sizeof buf, 0x00A1));
    EXPECT_EQ(io->dwSenseInfo, 0u);
    EXPECT_EQ(io->dwImageWidth, 0u);
    EXPECT_EQ(io->dwImageScanMode, 0u);
}

// Damages one part of an exchange per row and checks whether Read notices. A wrong control id in
// the data fails type 0x00A1 but passes for 0x009B, 0x009A and 0x00D8, whose data is taken as it
// comes. A wrong id or an undefined value in the status block is a transfer failure.
TEST_P(IoObjectTest, TransferFaults)
{
    Open();
    struct Case {
        const char* name;
        SimFault fault;
        uint16_t wDataType;
        bool blOk;
        int32_t lStatus;
    };
    SimFault undefined = Fault(SimFaultKind::UndefinedStatus, 0xA8);
    undefined.bStatus = 1;
    SimFault undefined4 = undefined;
    undefined4.bStatus = 4;
    const Case cases[] = {
        {"data control id checked", Fault(SimFaultKind::DataCtrlId, 0xA8), 0x00A1, false, LX_ERR_FAILURE},
        {"background is raw", Fault(SimFaultKind::DataCtrlId, 0xA8), 0x009B, true, 0},
        {"raw data is raw", Fault(SimFaultKind::DataCtrlId, 0xA8), 0x009A, true, 0},
        {"storage data is raw", Fault(SimFaultKind::DataCtrlId, 0xA8), 0x00D8, true, 0},
        {"status control id", Fault(SimFaultKind::StatusCtrlId, 0xA8), 0x00A1, false, LX_ERR_FAILURE},
        {"undefined status 1", undefined, 0x00A1, false, LX_ERR_FAILURE},
        {"undefined status 4", undefined4, 0x00A1, false, LX_ERR_FAILURE},
        {"control id in the status of the sense", Fault(SimFaultKind::StatusCtrlId, 0xE3), 0x00A1, false,
         LX_ERR_FAILURE},
    };
    uint8_t buf[20];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        io->IoLockStart();
        device.SetReadData(c.wDataType, Pattern(20, 1));
        device.InjectFault(c.fault);
        // A fault on opcode 0xE3 needs a request sense to act on, and Read sends one after a check
        // condition, so the read gets that too. If the damaged sense status went unnoticed, code
        // 0x8004 would give LX_ERR_END_OF_PAGE where the row expects LX_ERR_FAILURE.
        if (c.fault.bOpcode == 0xE3)
            device.InjectFault(CheckCondition(0xA8, 0, 0x8004));
        EXPECT_EQ(io->Read(buf, sizeof buf, c.wDataType), c.blOk);
        EXPECT_EQ(io->GetObjStatus(), c.lStatus);
    }
}

// A check condition on the request sense itself must not trigger another request sense, which
// could go on without end. The call returns true although key 3 was reported, and the log shows a
// single command.
TEST_P(IoObjectTest, CheckConditionOnRequestSenseIsSuccess)
{
    Open();
    device.InjectFault(CheckCondition(0xE3, 3, 0x0000));
    EXPECT_TRUE(io->RequestSense(0));
    EXPECT_EQ(device.Commands().size(), 1u);
}

TEST_P(IoObjectTest, FailedSenseExchangeIsATransferFailure)
{
    Open();
    device.InjectFault(CheckCondition(0xA8, 0, 0x8004));
    device.InjectFault(Fault(SimFaultKind::DataCtrlId, 0xE3));
    lxsim::SimFault undefinedSense = Fault(SimFaultKind::UndefinedStatus, 0xE3);
    undefinedSense.bStatus = 9;
    device.SetReadData(0x00A1, {});
    uint8_t buf[20];
    // The sense data is raw: a wrong id in it does not matter.
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0x00A1));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_END_OF_PAGE);
    device.InjectFault(CheckCondition(0xA8, 0, 0x8004));
    // This time the request sense ends with status 9. The end of page code in its data must not be
    // used, so the read reports LX_ERR_FAILURE where the same check condition gave
    // LX_ERR_END_OF_PAGE above.
    device.InjectFault(undefinedSense);
    EXPECT_FALSE(io->Read(buf, sizeof buf, 0x00A1));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
}

// ---- inquiry ----

Bytes InquiryWithTable(uint16_t wLength, uint16_t wOffset, uint16_t wTableLength)
{
    // Builds a record with the table flag set in byte 125 and the table's offset in bytes 126-127,
    // high byte first. The length at the start of the table has its low byte first: 0x0130 is
    // stored as 30 01.
    Bytes r = lxsim::SimInquiryRecord(wLength);
    r[125] = 0x80;
    r[126] = static_cast<uint8_t>(wOffset >> 8);
    r[127] = static_cast<uint8_t>(wOffset);
    // An offset such as 0xFFF0 lies far outside a 256-byte record, so nothing is written for it.
    // The record then still names that offset, which is the case the caller wants to test.
    if (wOffset + 1u < r.size()) {
        r[wOffset] = static_cast<uint8_t>(wTableLength);
        r[wOffset + 1] = static_cast<uint8_t>(wTableLength >> 8);
        // The filler counts up from 0xA2 behind the two length bytes. Within the 20 bytes that can
        // be copied it reaches 0xB3 at most, so copied data cannot be mistaken for the 0xEE that
        // marks an untouched table byte.
        for (size_t i = wOffset + 2; i < r.size(); ++i)
            r[i] = static_cast<uint8_t>(0xA0 + i - wOffset);
    }
    return r;
}

// Inquiry works in two exchanges: five bytes to learn the record's length, then the smaller of
// that length and the buffer. A record of 1300 with a buffer of 1157 must ask for 1157, and a
// record of 300 for 300.
TEST_P(IoObjectTest, InquiryAsksForWhatItReads)
{
    Open();
    struct Case {
        const char* name;
        uint16_t wDeviceLength;
        uint32_t dwBuffer;
        uint16_t wAsked;
    };
    const Case cases[] = {
        {"record shorter than the buffer", 300, 1157, 300},
        {"buffer shorter than the record", 1157, 200, 200},
        {"largest record", 1157, 1157, 1157},
        {"record longer than the buffer", 1300, 1157, 1157},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes record = Pattern(c.wDeviceLength, 2);
        record[2] = 2;
        // Bytes 3-4 hold the record's length, high byte first, and lie within the first five bytes
        // read. 1157 becomes 04 85.
        record[3] = static_cast<uint8_t>(c.wDeviceLength >> 8);
        record[4] = static_cast<uint8_t>(c.wDeviceLength);
        // Clears the table flag, since the pattern could set it by chance and its other bytes
        // would then be followed as an offset.
        record[125] = 0;
        device.SetInquiry(record);
        device.ClearLog();
        Bytes buf(c.dwBuffer, 0);
        uint8_t table[20];
        ASSERT_TRUE(io->Inquiry(buf.data(), c.dwBuffer, table, sizeof table));
        const std::vector<SimLogEntry> log = device.Log();
        // Two exchanges of command, data and status. Entry 3 is therefore the second command and
        // entry 4 its data.
        ASSERT_EQ(log.size(), 6u);
        EXPECT_EQ(log[0].bytes, Cmd({0xE2, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 5, 0}));
        EXPECT_EQ(log[3].bytes, Cmd({0xE2, 0x12, 0x34, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c.wAsked >> 8),
                                     static_cast<uint8_t>(c.wAsked), 0}));
        EXPECT_EQ(log[4].dwLength, c.wAsked);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.wAsked), Bytes(record.begin(), record.begin() + c.wAsked));
    }
}

TEST_P(IoObjectTest, InquiryRefusesABufferTooSmallForTheLength)
{
    Open();
    uint8_t buf[1157];
    uint8_t table[20];
    // Four bytes cannot hold the five-byte first reply, so the call must refuse before it sends
    // anything, which the empty command list confirms.
    EXPECT_FALSE(io->Inquiry(buf, 4, table, sizeof table));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_PARAMETER);
    EXPECT_TRUE(device.Commands().empty());
    // The link is still in step after a record longer than the buffer.
    device.SetInquiry(lxsim::SimInquiryRecord(1158));
    EXPECT_TRUE(io->Inquiry(buf, sizeof buf, table, sizeof table));
    EXPECT_TRUE(io->ReserveUnit(0));
}

TEST_P(IoObjectTest, ExtendedAbilityTable)
{
    Open();
    struct Case {
        const char* name;
        Bytes record;
        uint16_t wTableSize;
        size_t nCopied;
        uint16_t wOffset;
    };
    Bytes noFlag = InquiryWithTable(256, 200, 20);
    noFlag[125] = 0x7F;
    // A record of 127 bytes ends at byte 126, so the low byte of the offset in byte 127 does not
    // exist. The flag alone must not lead to a read there.
    Bytes tooShort = lxsim::SimInquiryRecord(127);
    tooShort[125] = 0x80;
    // What gets copied is the smallest of the table's length, 20 and the caller's size. The cap
    // comes before the check against the record's end: length 0x0130 at offset 200 would overrun
    // 256 bytes, but capped to 20 it ends at 220. At offset 245 even 20 bytes run to 265, so
    // nothing is copied. In the short table row a length read high byte first would be 0x0600 and
    // copy 20 bytes where 6 are expected.
    const Case cases[] = {
        {"whole table", InquiryWithTable(256, 200, 20), 20, 20, 200},
        {"length little-endian, capped at 20", InquiryWithTable(256, 200, 0x0130), 20, 20, 200},
        {"short table", InquiryWithTable(256, 200, 6), 20, 6, 200},
        {"small buffer", InquiryWithTable(256, 200, 20), 10, 10, 200},
        {"offset big-endian", InquiryWithTable(600, 0x0201, 20), 20, 20, 0x0201},
        {"table past the record", InquiryWithTable(256, 245, 20), 20, 0, 0},
        {"offset past the record", InquiryWithTable(256, 0xFFF0, 20), 20, 0, 0},
        {"flag clear", noFlag, 20, 0, 0},
        {"record too short for an offset", tooShort, 20, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.SetInquiry(c.record);
        uint8_t buf[1157];
        // One byte more than the largest copy, so a write past the 20th byte would replace a 0xEE
        // and fail the loop below.
        uint8_t table[21];
        std::memset(table, 0xEE, sizeof table);
        ASSERT_TRUE(io->Inquiry(buf, sizeof buf, table, c.wTableSize));
        for (size_t i = 0; i < sizeof table; ++i) {
            if (i < c.nCopied) {
                EXPECT_EQ(table[i], c.record[c.wOffset + i]) << i;
            }
            else
                EXPECT_EQ(table[i], 0xEE) << i;
        }
    }
}

TEST_P(IoObjectTest, InquiryOfAnotherUnitCarriesTheControlId)
{
    Open();
    uint8_t buf[256];
    uint8_t table[20];
    EXPECT_TRUE(io->Inquiry(buf, sizeof buf, table, sizeof table, 1));
    // The unit number goes into byte 4. For unit 1 the reply's control id is checked as well, so
    // the same data fault that raw data survives fails this inquiry.
    EXPECT_EQ(device.Commands()[0][4], 1);
    device.InjectFault(Fault(SimFaultKind::DataCtrlId, 0xE2));
    EXPECT_FALSE(io->Inquiry(buf, sizeof buf, table, sizeof table, 1));
    EXPECT_EQ(io->GetObjStatus(), LX_ERR_FAILURE);
}

// ---- image reads ----

std::shared_ptr<SimPage> Page(size_t front, size_t rear, uint16_t wEnd = 0x8004)
{
    // A page counts as duplex when it has rear data, and the end code is what the device reports
    // when a side runs out, end of page by default. The two sides get different patterns, so
    // swapped buffers would show.
    auto p = std::make_shared<SimPage>();
    p->front = Pattern(front, 1);
    p->rear = Pattern(rear, 2);
    p->blDuplex = rear > 0;
    p->wEndCode = wEnd;
    return p;
}

SimFault ImageSense(uint16_t wCode, uint32_t dwInfo, uint32_t dwSkip = 0)
{
    // Makes a sense that strikes an image read, data type 0. With dwSkip 1 the first matching read
    // passes: in a duplex block the front is read normally and the rear gets the sense.
    SimFault f = CheckCondition(0xA8, 0, wCode, dwInfo);
    f.iDataType = 0;
    f.dwSkip = dwSkip;
    return f;
}

// ReadImage reads up to two sides and folds their results into one status and one valid byte
// count. The rows fix which side's condition wins, how many bytes stay valid, and whether the
// second side is still read after trouble on the first.
TEST_P(IoObjectTest, ReadImageFold)
{
    Open();
    constexpr uint32_t kSize = 4096;
    struct Case {
        const char* name;
        std::shared_ptr<SimPage> page;
        std::vector<SimFault> faults;
        bool blKeepMultiFeed;
        bool blFront, blRear;
        bool blOk;
        int32_t lStatus;
        uint32_t dwValid;
        size_t nReads;
        int64_t lEndBeside = -1;   // the other side's end of page kept by a failed read (-1: none)
    };
    // The valid count of an end of page comes from the sense info, limited to the block: 9999
    // gives 4096. Ends at 1000 and 2000 report 1000. No paper on the front stops after one read,
    // while a skew or multi-feed there still reads the rear. If the rear then ends its page at
    // 1000, the read fails with 0 valid bytes and the 1000 is kept for EndOfPageBeside.
    const Case cases[] = {
        {"plain block", Page(1 << 20, 0), {}, false, true, false, true, 0, kSize, 1},
        {"duplex block", Page(1 << 20, 1 << 20), {}, false, true, true, true, 0, kSize, 2},
        {"front end of page", Page(1000, 0), {}, false, true, false, false, LX_ERR_END_OF_PAGE, 1000, 1},
        {"end of page larger than the block", Page(1 << 20, 0), {ImageSense(0x8004, 9999)}, false, true, false,
         false, LX_ERR_END_OF_PAGE, kSize, 1},
        {"front end of page, rear goes on", Page(1000, 1 << 20), {}, false, true, true, false, LX_ERR_END_OF_PAGE,
         1000, 2},
        {"both end, different sizes", Page(1000, 2000), {}, false, true, true, false, LX_ERR_END_OF_PAGE, 1000, 2},
        {"rear alone", Page(1 << 20, 0), {ImageSense(0x8004, 300)}, false, false, true, false, LX_ERR_END_OF_PAGE,
         300, 1},
        {"end of file wins over end of page", Page(1 << 20, 1 << 20), {ImageSense(0x8004, 10), ImageSense(0x8022, 20)},
         false, true, true, false, LX_ERR_END_OF_FILE, 10, 2},
        {"front end of sheet", Page(1 << 20, 1 << 20), {ImageSense(0x8026, 50)}, false, true, true, false,
         LX_ERR_END_OF_SHEET, 50, 2},
        {"rear end of sheet fails", Page(1 << 20, 1 << 20), {ImageSense(0x8026, 50, 1)}, false, true, true, false,
         LX_ERR_END_OF_SHEET, 0, 2},
        // The job may go on after it: the rear block is read all the same.
        {"multi-feed refused", Page(1 << 20, 1 << 20), {ImageSense(0x8005, 0)}, false, true, true, false,
         LX_ERR_MULTI_FEED, 0, 2},
        {"front skew", Page(1 << 20, 1 << 20), {ImageSense(0x801C, 0)}, false, true, true, false, LX_ERR_SKEW, 0, 2},
        // A skew or a refused multi-feed in the block where the other side ends its page.
        {"front skew, rear end of page", Page(1 << 20, 1000), {ImageSense(0x801C, 0)}, false, true, true, false,
         LX_ERR_SKEW, 0, 2, 1000},
        {"rear skew, front end of page", Page(1000, 1 << 20), {ImageSense(0x801C, 0, 1)}, false, true, true, false,
         LX_ERR_SKEW, 0, 2, 1000},
        {"multi-feed refused, rear end of page", Page(1 << 20, 1000), {ImageSense(0x8005, 0)}, false, true, true,
         false, LX_ERR_MULTI_FEED, 0, 2, 1000},
        {"rear no paper, front end of page", Page(1000, 1 << 20), {ImageSense(0x8003, 0, 1)}, false, true, true,
         false, LX_ERR_NO_PAPER, 0, 2},
        {"multi-feed kept", Page(1 << 20, 1 << 20), {ImageSense(0x8005, 0)}, true, true, true, false,
         LX_ERR_MULTI_FEED, kSize, 2},
        {"end of page with rear multi-feed", Page(1000, 1 << 20), {ImageSense(0x8005, 0, 1)}, true, true, true, false,
         LX_ERR_EOP_MULTI_FEED, 1000, 2},
        {"compound sense", Page(1 << 20, 0), {ImageSense(0x8016, 123)}, true, true, false, false,
         LX_ERR_EOP_MULTI_FEED, 123, 1},
        {"compound sense refused", Page(1 << 20, 0), {ImageSense(0x8016, 123)}, false, true, false, false,
         LX_ERR_EOP_MULTI_FEED, 0, 1},
        {"other condition fails the read", Page(1 << 20, 1 << 20), {ImageSense(0x8003, 0)}, true, true, true, false,
         LX_ERR_NO_PAPER, 0, 1},
        {"blank page fails the read", Page(1 << 20, 0), {ImageSense(0x8021, 0)}, true, true, false, false,
         LX_ERR_BLANK_PAGE, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row may leave a half-read page or an unused fault behind. Both must go, or the next
        // row would read the old page first.
        device.ClearPages();
        device.ClearFaults();
        Bytes window(96, 0);
        // Bit 0x08 of window byte 62 decides what a multi-feed does: set, the block is refused
        // with 0 valid bytes; clear, its data is kept. The window therefore has to be sent before
        // ReadImage.
        window[62] = c.blKeepMultiFeed ? 0x00 : 0x08;
        ASSERT_TRUE(io->SetWindow(window.data(), 96));
        device.AddPage(c.page);
        for (const SimFault& f : c.faults)
            device.InjectFault(f);
        device.ClearLog();
        Bytes front(kSize), rear(kSize);
        // Starts at a value no row expects, so a ReadImage that returned without setting the count
        // would fail.
        uint32_t dwValid = 0xFFFFFFFF;
        EXPECT_EQ(io->ReadImage(nullptr, c.blFront ? front.data() : nullptr, c.blRear ? rear.data() : nullptr, kSize,
                                0, &dwValid),
                  c.blOk);
        if (!c.blOk) {
            EXPECT_EQ(io->GetObjStatus(), c.lStatus);
        }
        EXPECT_EQ(dwValid, c.dwValid);
        size_t nReads = 0;
        // Counts reads alone, because the command list also holds a request sense for each check
        // condition.
        for (const Bytes& cmd : device.Commands())
            nReads += cmd[0] == 0xA8;
        EXPECT_EQ(nReads, c.nReads);
        uint32_t dwBeside = 0xFFFFFFFF;
        const bool blBeside = io->EndOfPageBeside(&dwBeside);
        EXPECT_EQ(blBeside, c.lEndBeside >= 0);
        if (blBeside) {
            EXPECT_EQ(dwBeside, c.lEndBeside);
        }
    }
}

// Collects a duplex page block by block. 10000 bytes per side come as 4096, 4096 and 1808, and the
// last block arrives with a false return and LX_ERR_END_OF_PAGE.
TEST_P(IoObjectTest, ImageBlocksCarryThePage)
{
    Open();
    auto page = Page(10000, 10000);
    device.AddPage(page);
    Bytes front(4096), rear(4096);
    Bytes gotFront, gotRear;
    uint32_t dwValid = 0;
    bool blEnd = false;
    while (!blEnd) {
        blEnd = !io->ReadImage(nullptr, front.data(), rear.data(), 4096, 0, &dwValid);
        if (blEnd) {
            ASSERT_EQ(io->GetObjStatus(), LX_ERR_END_OF_PAGE);
        }
        // Appended after a failed return too: the read that reports the end of the page still
        // delivers its last 1808 bytes, and leaving the loop earlier would lose them.
        gotFront.insert(gotFront.end(), front.begin(), front.begin() + dwValid);
        gotRear.insert(gotRear.end(), rear.begin(), rear.begin() + dwValid);
    }
    EXPECT_EQ(gotFront, page->front);
    EXPECT_EQ(gotRear, page->rear);
    EXPECT_EQ(device.PagesLeft(), 0u);
}

// Image data is raw: a wrong id in a block inside the page is data, and it
// spoils that block only, not the page the block came from.
TEST_P(IoObjectTest, DataFaultInsideThePageSpoilsItsBlockOnly)
{
    Open();
    auto page = Page(10000, 0);
    device.AddPage(page);
    SimFault fault = Fault(SimFaultKind::DataCtrlId, 0xA8);
    fault.dwSkip = 1;
    device.InjectFault(fault);
    Bytes first(4096), second(4096);
    uint32_t dwValid = 0;
    ASSERT_TRUE(io->ReadImage(nullptr, first.data(), nullptr, 4096, 0, &dwValid));
    ASSERT_TRUE(io->ReadImage(nullptr, second.data(), nullptr, 4096, 0, &dwValid));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), page->front.begin()));
    // The fault skips one read, so it hits the second block and replaces its first two bytes, page
    // bytes 4096 and 4097. From 4098 on the data must match again.
    EXPECT_FALSE(std::equal(second.begin(), second.begin() + 2, page->front.begin() + 4096));
    EXPECT_TRUE(std::equal(second.begin() + 2, second.end(), page->front.begin() + 4098));
    // Compared with a fresh pattern, because the tests above use the page itself as their
    // reference and would not notice if the fault had changed it.
    EXPECT_EQ(page->front, Pattern(10000, 1));
}

// ---- take and give back ----

TEST_P(IoObjectTest, TakeStepClearsTheStatusOnly)
{
    Open();
    io->SetObjStatus(LX_ERR_END_OF_PAGE);
    // Counted after Open(), so the later comparison shows whether IoLockStart or IoLockEnd opened
    // the transport again. The empty log shows that neither sent a command.
    const int iOpens = rig->Opens();
    EXPECT_TRUE(io->IoLockStart());
    EXPECT_EQ(io->GetObjStatus(), 0);
    EXPECT_TRUE(io->IoLockEnd());
    EXPECT_EQ(rig->Opens(), iOpens);
    EXPECT_TRUE(device.Log().empty());
}

} // namespace
