// The classic command set end to end over the emulated bus: the blocks as the
// device saw them, the status byte and the sense mapping, the transfer faults
// and the image read rules.
#include "ClassicUsbTest.h"

#include "classic/scan/CScanner.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

using lxsim::Bytes;
using lxsim::SimClassicFault;
using lxsim::SimClassicFaultKind;
using lxsim::SimClassicPhase;
using lxsim::SimClassicSense;

namespace {

// One row of the command table. The call runs on the open transport with a scratch buffer, and the
// block holds the ten bytes the device must have received. At most one of dwIn and dwOut is set;
// with both zero the command has no data phase.
struct BlockCase {
    const char* pszName;
    std::function<bool(IoObject&, uint8_t*)> call;
    Bytes block;
    uint32_t dwIn;
    uint32_t dwOut;
};

// A CHECK CONDITION tied to one opcode, READ (0x28) unless told otherwise, so the REQUEST SENSE
// that fetches the details is not hit by it. The tests find dwInformation again in the transport's
// dwSenseInfo.
SimClassicFault Check(uint8_t bKey, uint16_t wPair, int16_t iOpcode = 0x28, uint32_t dwInformation = 0)
{
    SimClassicFault f;
    f.kind = SimClassicFaultKind::CheckCondition;
    f.iOpcode = iOpcode;
    f.sense = SimClassicSense::Code(bKey, wPair);
    f.sense.dwInformation = dwInformation;
    return f;
}

} // namespace

TEST_F(ClassicUsbTest, EachCommandSendsItsBlockAndDataPhase)
{
    Open();
    // Multi-byte numbers go into the block high byte first. In the READ row the type 0x69 is byte
    // 2, the last argument 3 is byte 3, the qualifier 0x1234 is bytes 4 and 5, and the length
    // 0x011170 is bytes 6 to 8 as 01 11 70. The short form fills in the qualifier 0x0A0D and
    // leaves byte 3 zero.
    const BlockCase cases[] = {
        {"TEST UNIT READY", [](IoObject& o, uint8_t*) { return o.TestUnit(); }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"TEST UNIT READY 7", [](IoObject& o, uint8_t*) { return o.TestUnit(7); }, {0, 0, 0, 0, 0, 7, 0, 0, 0, 0}, 0, 0},
        {"MEDIA CHECK", [](IoObject& o, uint8_t* p) { return o.MediaCheck(3, 16, p); }, {8, 0, 0, 3, 16, 0, 0, 0, 0, 0}, 16, 0},
        {"RESERVE UNIT", [](IoObject& o, uint8_t*) { return o.ReserveUnit(); }, {0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"RELEASE UNIT", [](IoObject& o, uint8_t*) { return o.ReleaseUnit(2); }, {0x17, 0, 0, 0, 0, 2, 0, 0, 0, 0}, 0, 0},
        {"SCAN none", [](IoObject& o, uint8_t*) { return o.StartScan(false, false); }, {0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"SCAN first", [](IoObject& o, uint8_t*) { return o.StartScan(true, false); }, {0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}, 0, 0},
        {"SCAN second", [](IoObject& o, uint8_t*) { return o.StartScan(false, true); }, {0x1B, 0, 0, 0, 0, 0x40, 0, 0, 0, 0}, 0, 0},
        {"SCAN both", [](IoObject& o, uint8_t*) { return o.StartScan(true, true); }, {0x1B, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0}, 0, 0},
        {"SET WINDOW", [](IoObject& o, uint8_t* p) { return o.SetWindow(p, 79); }, {0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}, 0, 79},
        {"READ", [](IoObject& o, uint8_t* p) { return o.Read(p, 0x011170, 0x69, 0x1234, 3); },
         {0x28, 0, 0x69, 3, 0x12, 0x34, 0x01, 0x11, 0x70, 0}, 0x011170, 0},
        {"READ short form", [](IoObject& o, uint8_t* p) { return o.Read(p, 4, 0x6D, 0); },
         {0x28, 0, 0x6D, 0, 0x0A, 0x0D, 0, 0, 4, 0}, 4, 0},
        {"SEND", [](IoObject& o, uint8_t* p) { return o.Send(p, 512, 0x85, 2); }, {0x2A, 0, 0x85, 0, 0, 2, 0, 2, 0, 0}, 0, 512},
        {"OBJECT POSITION", [](IoObject& o, uint8_t*) { return o.ObjectPosition(0xFF); }, {0x31, 7, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    };
    // Larger than the longest transfer of the table, the 70000 bytes (0x011170) of the first READ
    // row.
    std::vector<uint8_t> buffer(0x20000, 0);
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Emptied for each row, so that entry 0 is this row's command and the entry count is this
        // row's alone.
        device.ClearJournal();
        ASSERT_TRUE(c.call(*io, buffer.data()));
        const auto journal = device.Journal();
        // Command and status make two entries; a data phase in either direction adds one between
        // them.
        ASSERT_EQ(journal.size(), c.dwIn || c.dwOut ? 3u : 2u);
        EXPECT_EQ(journal[0].bytes, c.block);
        if (c.dwIn || c.dwOut) {
            EXPECT_EQ(journal[1].dwLength, c.dwIn ? c.dwIn : c.dwOut);
        }
        EXPECT_EQ(journal.back().kind, SimClassicPhase::Status);
    }
}

TEST_F(ClassicUsbTest, InquiryAsksForWhatTheFirstReplyAnnounces)
{
    Open();
    // The second request is the additional length plus the 5 header bytes, capped at what the
    // caller asked. 100 + 5 gives 105; 160 + 5 is cut to the 3 asked; 252 + 5 is 257 and is cut to
    // 165. The last sum does not fit a byte: wrapped to 1 it would ask for far too little.
    struct Case {
        uint8_t bAdditional;
        uint32_t dwAsked;
        uint8_t bSecond;
    } const cases[] = {{252, 165, 165}, {100, 165, 105}, {160, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bAdditional));
        Bytes record = lxsim::SimClassicInquiry();
        // Padded to 256 bytes with a filler, so the device has enough to send for every length in
        // the table.
        record.resize(256, 0x33);
        record[4] = c.bAdditional;
        device.SetInquiry(record);
        device.ClearJournal();
        // A buffer of exactly the length asked: the first phase must not write past it.
        std::vector<uint8_t> buffer(c.dwAsked);
        ASSERT_TRUE(io->Inquiry(buffer.data(), c.dwAsked, 3));
        const auto commands = device.Commands();
        ASSERT_EQ(commands.size(), 2u);
        // The first request takes 5 bytes even when the caller asked for 3, so its reply cannot go
        // straight into the caller's buffer. Byte 1 is the third argument in the top three bits: 3
        // << 5 is 0x60.
        EXPECT_EQ(commands[0], (Bytes{0x12, 0x60, 0, 0, 5, 0, 0, 0, 0, 0}));
        EXPECT_EQ(commands[1], (Bytes{0x12, 0x60, 0, 0, c.bSecond, 0, 0, 0, 0, 0}));
    }
}

TEST_F(ClassicUsbTest, LengthsTheBlockCannotCarryFailBeforeAnyTraffic)
{
    Open();
    std::vector<uint8_t> buffer(512);
    // Each call has one argument too large for its place in the block, or a zero INQUIRY length.
    // 256 does not fit the one length byte of INQUIRY and MEDIA CHECK, 8 does not fit the three
    // bits in byte 1, and 1 << 24 does not fit a three-byte length.
    const std::function<bool()> calls[] = {
        [&] { return io->Inquiry(buffer.data(), 0, 0); },
        [&] { return io->Inquiry(buffer.data(), 256, 0); },
        [&] { return io->Inquiry(buffer.data(), 36, 8); },
        [&] { return io->MediaCheck(1, 256, buffer.data()); },
        [&] { return io->Read(buffer.data(), 1u << 24, 0x69, 0); },
        [&] { return io->Send(buffer.data(), 1u << 24, 0x85, 0); },
        [&] { return io->SetWindow(buffer.data(), 1u << 24); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        // Cleared, so that the 2005 of the row before cannot pass for this row's answer.
        io->dwStatusLong = 0;
        EXPECT_FALSE(calls[i]());
        EXPECT_EQ(io->dwStatusLong, 2005u);
        EXPECT_TRUE(device.Journal().empty());
    }
}

TEST_F(ClassicUsbTest, SenseOfACheckConditionMapsToItsLongCode)
{
    Open();
    // The first rows carry no pair and vary the key; the others go by the pair, and 0x7777, which
    // has no mapping, ends as 2999. Pair 0x8001 also depends on the information field: 2013 when
    // it is zero, 3305 with 0x05000000.
    struct Case {
        uint8_t bKey;
        uint16_t wPair;
        uint32_t dwInformation;
        uint32_t dwLong;   // 0: the read succeeds
    } const cases[] = {
        {0, 0x0000, 0, 2999}, {1, 0x0000, 0, 0}, {2, 0x0000, 0, 2009}, {3, 0x0000, 0, 2004}, {4, 0x0000, 0, 2004},
        {6, 0x0000, 0, 2004}, {9, 0x0000, 0, 2004}, {5, 0x0000, 0, 2005}, {11, 0x0000, 0, 2010}, {7, 0x0000, 0, 0},
        {3, 0x1502, 0, 3001}, {3, 0x1503, 0, 3002}, {3, 0x1504, 0, 2008}, {3, 0x1505, 0, 2036}, {5, 0x1A00, 0, 2005},
        {5, 0x2000, 0, 2005}, {5, 0x2600, 0, 2005}, {5, 0x2601, 0, 2005}, {5, 0x2602, 0, 2005}, {5, 0x2C02, 0, 2005},
        {4, 0x4401, 0, 3003}, {4, 0x4402, 0, 3004}, {4, 0x4403, 0, 2024}, {2, 0x6000, 0, 2007}, {2, 0x6001, 0, 3005},
        {2, 0x6002, 0, 3006}, {2, 0x6003, 0, 3010}, {2, 0x6200, 0, 2021}, {3, 0x8001, 0, 2013},
        {3, 0x8001, 0x05000000, 3305}, {3, 0x8002, 0, 2014}, {3, 0x8003, 0, 2015}, {0, 0x8004, 0, 2022},
        {3, 0x8005, 0, 3101}, {3, 0x8007, 0, 196}, {3, 0x8009, 0, 2013}, {0, 0x800A, 0, 64001},
        {0, 0x800B, 0, 64002}, {0, 0x800C, 0, 64003}, {3, 0x800D, 0, 3201}, {3, 0x800E, 0, 3202},
        {3, 0x800F, 0, 3203}, {3, 0x8010, 0, 3204}, {3, 0x8011, 0, 3205}, {3, 0x8012, 0, 3206},
        {3, 0x8013, 0, 3207}, {0, 0x8015, 0, 2027}, {3, 0x8016, 0, 3500}, {3, 0x8017, 0, 3501},
        {3, 0x8018, 0, 3502}, {3, 0x8019, 0, 3503}, {3, 0x801A, 0, 3504}, {3, 0x801C, 0, 2033},
        {3, 0x801D, 0, 3211}, {3, 0x801F, 0, 3212}, {3, 0x8023, 0, 2040}, {4, 0x9000, 0, 2001},
        {4, 0xA001, 0, 2001}, {4, 0x9001, 0, 3012}, {3, 0x7777, 0, 2999},
    };
    uint8_t b[16];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << int(c.bKey) << " pair " << std::hex << c.wPair);
        device.InjectFault(Check(c.bKey, c.wPair, 0x28, c.dwInformation));
        io->dwStatusLong = 0;
        // Keys 1 and 7 without a pair are no failure: the read returns true although the device
        // answered CHECK CONDITION.
        EXPECT_EQ(io->Read(b, sizeof b, 0x69, 0), c.dwLong == 0);
        EXPECT_EQ(io->dwStatusLong, c.dwLong);
        if (c.dwLong) {
            EXPECT_EQ(io->dwSenseInfo, c.dwInformation);
        }
    }
    // A jam with its position is short code 103.
    device.InjectFault(Check(3, 0x8001, 0x28, 0x05000000));
    // The table above gives this same sense the long code 3305; GetStatus returns the short one.
    EXPECT_FALSE(io->Read(b, sizeof b, 0x69, 0));
    EXPECT_EQ(io->GetStatus(), 103u);
}

TEST_F(ClassicUsbTest, OddResponseCodesAndTheLongSense)
{
    Open();
    uint8_t b[8];
    // The response code is judged before the key. 0x71 becomes the long status itself, 0x00 gives
    // 2999, and 0xFF lets the sense through to the normal mapping.
    struct Case {
        uint8_t bResponse;
        uint32_t dwLong;
    } const cases[] = {{0x71, 0x71}, {0x00, 2999}, {0xFF, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bResponse));
        // Key 1 without a pair counts as success, so a failure in this loop can only come from the
        // response byte.
        SimClassicFault f = Check(1, 0);
        f.sense.bResponse = c.bResponse;
        device.InjectFault(f);
        EXPECT_EQ(io->Read(b, sizeof b, 0x69, 0), c.dwLong == 0);
        EXPECT_EQ(io->dwStatusLong, c.dwLong);
    }
    // A window that asks for the long sense, a started scan: 32 bytes with the further values.
    std::vector<uint8_t> window(79, 0);
    // Byte 40 of the window list selects the long sense. The window and the scan start come before
    // the read, because the read's REQUEST SENSE has to ask for the longer reply already.
    window[40] = 2;
    ASSERT_TRUE(io->SetWindow(window.data(), 79));
    ASSERT_TRUE(io->StartScan(true, false));
    SimClassicFault f = Check(0, 0x8004, 0x28, 1000);
    // The ten further bytes split into 3, 3 and 4, high byte first: 01 02 03 is 0x010203, 04 05 06
    // is 0x040506 and 07 08 09 0A is 0x0708090A.
    f.sense.further = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    device.InjectFault(f);
    device.ClearJournal();
    EXPECT_FALSE(io->Read(b, sizeof b, 0x69, 0));
    // The last command is the REQUEST SENSE that followed the failed READ; byte 4 is its
    // allocation length.
    EXPECT_EQ(device.Commands().back()[4], 32);
    EXPECT_EQ(io->dwSenseValue2, 0x010203u);
    EXPECT_EQ(io->dwSenseValue3, 0x040506u);
    EXPECT_EQ(io->dwSenseValue4, 0x0708090Au);
    // A short window list is not read past its end.
    ASSERT_TRUE(io->ReleaseUnit(0));
    // The vector still holds 2 at index 40, but a list of 40 bytes ends at index 39. If the
    // transport looked at byte 40 all the same, blLongSense would come out set.
    ASSERT_TRUE(io->SetWindow(window.data(), 40));
    EXPECT_EQ(io->blLongSense, 0);
}

TEST_F(ClassicUsbTest, StatusBytesAndTransferFaults)
{
    Open();
    // bOpcode picks the call that meets the fault: 0x03 RequestSense, 0x2A a Send of 512 bytes,
    // anything else a Read of 4096.
    struct Case {
        const char* pszName;
        SimClassicFault fault;
        uint8_t bOpcode;
        bool blResult;
        uint32_t dwLong;
    };
    auto fault = [](SimClassicFaultKind kind, uint32_t dwBytes = 0, uint8_t bStatus = 0, uint32_t dwRepeat = 1) {
        SimClassicFault f;
        f.kind = kind;
        f.dwBytes = dwBytes;
        f.bStatus = bStatus;
        f.dwRepeat = dwRepeat;
        return f;
    };
    // Broken transfers end as 2023. Two rows succeed: a status 2 on REQUEST SENSE itself is not an
    // error, and a single zero-length packet after 64 bytes does not end the data phase. When such
    // packets never stop, the read has to give up instead of waiting for the rest.
    const Case cases[] = {
        {"status 1", fault(SimClassicFaultKind::Status, 0, 1), 0x28, false, 2023},
        {"status 2 on REQUEST SENSE", fault(SimClassicFaultKind::Status, 0, 2), 0x03, true, 0},
        {"stall in data-in", fault(SimClassicFaultKind::Stall, 100), 0x28, false, 2023},
        {"one zero-length packet", fault(SimClassicFaultKind::ZeroLengthPacket, 64), 0x28, true, 0},
        {"zero-length packets for ever", fault(SimClassicFaultKind::ZeroLengthPacket, 64, 0, UINT32_MAX), 0x28, false, 2023},
        {"short data-out", fault(SimClassicFaultKind::ShortDataOut, 100), 0x2A, false, 2023},
        {"short data-in", fault(SimClassicFaultKind::ShortDataIn, 1000), 0x28, false, 2023},
    };
    std::vector<uint8_t> buffer(4096);
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Devices of earlier rows stay on the bus with the same vendor and product, so each row
        // needs a serial of its own, F0 to F6, for the transport to find the right one.
        const std::string serial = "F" + std::to_string(i++);
        lxsim::SimClassicDevice& d = OpenFresh(serial.c_str());
        // OpenFresh only records a failed open and goes on; the calls below would use a null
        // pointer.
        ASSERT_NE(io, nullptr);
        d.InjectFault(c.fault);
        bool blResult = c.bOpcode == 0x03   ? io->RequestSense()
                        : c.bOpcode == 0x2A ? io->Send(buffer.data(), 512, 0x85, 0)
                                            : io->Read(buffer.data(), 4096, 0x69, 0);
        EXPECT_EQ(blResult, c.blResult);
        EXPECT_EQ(io->dwStatusLong, c.dwLong);
    }
    // A failed sense keeps the sense's code.
    lxsim::SimClassicDevice& d = OpenFresh("S1");
    // Unlike the transfer faults above, which give 2023, this failure has a sense to report: pair
    // 0x6000 is 2007, and the generic code must not replace it.
    d.InjectFault(Check(2, 0x6000));
    EXPECT_FALSE(io->Read(buffer.data(), 16, 0x69, 0));
    EXPECT_EQ(io->dwStatusLong, 2007u);
}

TEST_F(ClassicUsbTest, DataInArrivesWholeAcrossUrbs)
{
    Open();
    // Each byte depends on its index. As 7 is odd, the values repeat only after 256 bytes (index 1
    // gives 7, index 37 gives 259, stored as 3), so pieces joined a few bytes off show up.
    Bytes data(300000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    device.SetReadData(0x69, data);
    std::vector<uint8_t> buffer(data.size());
    ASSERT_TRUE(io->Read(buffer.data(), uint32_t(buffer.size()), 0x69, 0));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin()));
}

namespace {

// As a three-byte length this is 01 00 00, which is what the READ blocks below must carry.
constexpr uint32_t kImageBlock = 65536;

// What one image read gives: its long status (0: success), its size out and
// the READ commands the device saw.
struct ImageReadOutcome {
    uint32_t dwLong;
    uint32_t dwSizeOut;
    // Tells whether the rear was still read after the front ended badly: 1 if the read stopped
    // there, 2 if it went on.
    size_t nReads;
};

// How one side's READ ends: a CHECK CONDITION with its sense, a status byte,
// or (none) success.
std::optional<SimClassicFault> ImageSense(uint8_t bKey, uint16_t wPair, uint32_t dwInformation = 0)
{
    SimClassicFault f = Check(bKey, wPair, 0x28, dwInformation);
    // Limits the fault to READs of data type 0, the image data; READs of other types do not use it
    // up.
    f.iDataType = 0;
    return f;
}

// Ends the READ with a bare status byte in place of a CHECK CONDITION, so no sense belongs to it.
std::optional<SimClassicFault> ImageStatus(uint8_t bStatus)
{
    SimClassicFault f;
    f.kind = SimClassicFaultKind::Status;
    f.iOpcode = 0x28;
    f.iDataType = 0;
    f.bStatus = bStatus;
    return f;
}

// A side that is not wanted is passed to ReadImage as a null page pointer.
enum class Sides { Front, Rear, Both };

void ExpectOutcome(const ImageReadOutcome& got, const ImageReadOutcome& want)
{
    EXPECT_EQ(got.dwLong, want.dwLong);
    EXPECT_EQ(got.dwSizeOut, want.dwSizeOut);
    EXPECT_EQ(got.nReads, want.nReads);
}

} // namespace

// Runs one ReadImage against prepared replies and returns what came of it. The transport must be
// open before ReadImage is called, so the tests begin with Open().
class ClassicImageReadTest : public ClassicUsbTest {
protected:
    // A window with or without the hold-multi-feed bit, the replies of the
    // READs that end badly (front then rear), and one ReadImage.
    ImageReadOutcome ReadImage(Sides sides, bool blHold, std::optional<SimClassicFault> front,
                               std::optional<SimClassicFault> rear)
    {
        std::vector<uint8_t> window(79, 0);
        window[65] = blHold ? 0x40 : 0;
        // The window goes out ahead of the read because the hold bit in it decides how a
        // multi-feed reply is treated: with the bit the page is delivered, without it the size is
        // 0.
        EXPECT_TRUE(io->SetWindow(window.data(), 79));
        if (front)
            device.InjectFault(*front);
        // With both replies set, the front's is used up by the first READ, and the rear's, with a
        // skip of 0, is left for the second. With only the rear's set, a skip of 1 lets the front
        // READ through.
        if (rear) {
            // Past the front READ, unless the front's own reply takes that one.
            rear->dwSkip = sides == Sides::Both && !front ? 1 : 0;
            device.InjectFault(*rear);
        }
        device.ClearJournal();
        io->dwStatusLong = 0;
        // A value no row expects, so a size of 0 after a failure has to be written by ReadImage
        // itself.
        uint32_t dwOut = 12345;
        const bool blResult = io->ReadImage(sides != Sides::Rear ? pageFront.data() : nullptr,
                                            sides != Sides::Front ? pageRear.data() : nullptr, kImageBlock, 0, &dwOut);
        ImageReadOutcome o{io->dwStatusLong, dwOut, 0};
        EXPECT_EQ(blResult, o.dwLong == 0);
        // Both sides are read with the same block: image data, qualifier 0x0A0D.
        for (const Bytes& cmd : device.Commands()) {
            // Passes over the other commands, such as the REQUEST SENSE after a bad READ, which
            // would spoil the count.
            if (cmd[0] != 0x28)
                continue;
            EXPECT_EQ(cmd, (Bytes{0x28, 0, 0, 0, 0x0A, 0x0D, 0x01, 0x00, 0x00, 0}));
            ++o.nReads;
        }
        return o;
    }

    std::vector<uint8_t> pageFront = std::vector<uint8_t>(kImageBlock);
    std::vector<uint8_t> pageRear = std::vector<uint8_t>(kImageBlock);
};

TEST_F(ClassicImageReadTest, EndOfPageMultiFeedAbortAndRememberedCodesFoldBySide)
{
    Open();
    constexpr uint32_t K = kImageBlock;
    enum Hold { NoHold, Held, Either };
    // End of page gives the information field as size, capped at the block: 1000 stays 1000,
    // 100000 becomes 65536. These replies, the remembered codes and a held multi-feed let the rear
    // be read after the front. A multi-feed without hold, an abort or any other error gives size 0
    // and stops at once. Pair 0x800A, which a plain Read reports as 64001, counts here as end of
    // page, 2022.
    struct Case {
        const char* pszName;
        std::optional<SimClassicFault> reply;   // of the side that ends badly; none: every READ succeeds
        Hold hold;
        ImageReadOutcome front, rear;            // that side alone
        // For both sides the size is the front's: a rear page that ends at 1000 still leaves K. A
        // fatal reply on the rear makes the size 0 although the front arrived whole.
        ImageReadOutcome bothAtFront, bothAtRear;  // both sides, the front or the rear ends badly
    } const cases[] = {
        {"success", std::nullopt, Either, {0, K, 1}, {0, K, 1}, {0, K, 2}, {0, K, 2}},
        {"end of page", ImageSense(0, 0x8004, 1000), Either, {2022, 1000, 1}, {2022, 1000, 1}, {2022, 1000, 2}, {2022, K, 2}},
        {"start of page", ImageSense(0, 0x800A, 1000), Either, {2022, 1000, 1}, {2022, 1000, 1}, {2022, 1000, 2}, {2022, K, 2}},
        {"end of page past the block", ImageSense(0, 0x8004, 100000), Either, {2022, K, 1}, {2022, K, 1}, {2022, K, 2},
         {2022, K, 2}},
        {"end of page and multi-feed", ImageSense(0, 0x8015, 1000), NoHold, {2027, 0, 1}, {2027, 0, 1}, {2027, 0, 1},
         {2027, 0, 2}},
        {"end of page and multi-feed, held", ImageSense(0, 0x8015, 1000), Held, {2027, 1000, 1}, {2027, 1000, 1},
         {2027, 1000, 2}, {2027, K, 2}},
        {"multi-feed", ImageSense(3, 0x8005), NoHold, {3101, 0, 1}, {3101, 0, 1}, {3101, 0, 1}, {3101, 0, 2}},
        {"multi-feed, held", ImageSense(3, 0x8005), Held, {3101, K, 1}, {3101, K, 1}, {3101, K, 2}, {3101, K, 2}},
        {"remembered 64002", ImageSense(0, 0x800B), Either, {64002, K, 1}, {64002, K, 1}, {64002, K, 2}, {64002, K, 2}},
        {"remembered 64003", ImageSense(0, 0x800C), Either, {64003, K, 1}, {64003, K, 1}, {64003, K, 2}, {64003, K, 2}},
        {"abort", ImageSense(11, 0), Either, {2010, 0, 1}, {2010, 0, 1}, {2010, 0, 1}, {2010, 0, 2}},
        {"other sense", ImageSense(2, 0x6000), Either, {2007, 0, 1}, {2007, 0, 1}, {2007, 0, 1}, {2007, 0, 2}},
        {"undefined status byte", ImageStatus(1), Either, {2023, 0, 1}, {2023, 0, 1}, {2023, 0, 1}, {2023, 0, 2}},
    };
    for (const Case& c : cases) {
        for (bool blHold : {false, true}) {
            // Either runs the row with and without the hold bit, and both runs must give the same
            // result.
            if ((c.hold == NoHold && blHold) || (c.hold == Held && !blHold))
                continue;
            SCOPED_TRACE(testing::Message() << c.pszName << (blHold ? ", hold" : ""));
            {
                SCOPED_TRACE("front");
                ExpectOutcome(ReadImage(Sides::Front, blHold, c.reply, std::nullopt), c.front);
            }
            {
                SCOPED_TRACE("rear");
                ExpectOutcome(ReadImage(Sides::Rear, blHold, std::nullopt, c.reply), c.rear);
            }
            {
                SCOPED_TRACE("both, the front ends");
                ExpectOutcome(ReadImage(Sides::Both, blHold, c.reply, std::nullopt), c.bothAtFront);
            }
            {
                SCOPED_TRACE("both, the rear ends");
                ExpectOutcome(ReadImage(Sides::Both, blHold, std::nullopt, c.reply), c.bothAtRear);
            }
        }
    }
}

TEST_F(ClassicImageReadTest, BothSidesEndingFoldToTheStrongestCode)
{
    Open();
    constexpr uint32_t K = kImageBlock;
    // The rear is read in each row. The front's size stands (1000, not 2000) unless the rear's
    // reply is fatal, which makes it 0. End of page beats a remembered code, an abort beats both,
    // and of the two remembered codes 64003 remains. A held multi-feed on the front with end of
    // page on the rear combines to 2027, the code pair 0x8015 gives for both at once.
    struct Case {
        const char* pszName;
        bool blHold;
        std::optional<SimClassicFault> front, rear;
        ImageReadOutcome outcome;
    } const cases[] = {
        {"ends of page of other sizes", false, ImageSense(0, 0x8004, 1000), ImageSense(0, 0x8004, 2000), {2022, 1000, 2}},
        {"remembered front, rear end of page", false, ImageSense(0, 0x800B), ImageSense(0, 0x8004, 1000), {2022, K, 2}},
        {"held multi-feed front, rear end of page", true, ImageSense(3, 0x8005), ImageSense(0, 0x8004, 1000),
         {2027, K, 2}},
        {"remembered front, rear abort", false, ImageSense(0, 0x800B), ImageSense(11, 0), {2010, 0, 2}},
        {"remembered front and rear", false, ImageSense(0, 0x800C), ImageSense(0, 0x800B), {64003, K, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ExpectOutcome(ReadImage(Sides::Both, c.blHold, c.front, c.rear), c.outcome);
    }
}

// A cancel with an active endorser lets the page be read to its end: a front
// abort goes on to the rear when the model reads pages on a cancel.
TEST_F(ClassicImageReadTest, AnAbortGoesOnWithAnActiveEndorser)
{
    Open();
    constexpr uint32_t K = kImageBlock;
    // Feature lists end with DF_End. They are declared before the scanners built on them and so
    // outlive them.
    const std::vector<Device_Features> withFeature = {DF_EndorserReadsPageOnCancel, DF_End};
    const std::vector<Device_Features> without = {DF_End};
    CScanner reads(withFeature.data()), stops(without.data());
    // The front's abort is passed over only with all three present: a model, its feature and an
    // active endorser. The code stays 2010, but the size is the full block instead of 0 and the
    // rear is still read. A rear abort ends the read in any case.
    struct Case {
        const char* pszName;
        CScanner* pModel;
        uint8_t bEndorser;
        Sides sides;
        bool blAtRear;
        ImageReadOutcome outcome;
    } const cases[] = {
        {"front alone", &reads, 1, Sides::Front, false, {2010, K, 1}},
        {"front, then the rear", &reads, 1, Sides::Both, false, {2010, K, 2}},
        {"rear abort stops", &reads, 1, Sides::Both, true, {2010, 0, 2}},
        {"rear alone stops", &reads, 1, Sides::Rear, true, {2010, 0, 1}},
        {"no endorser", &reads, 0, Sides::Both, false, {2010, 0, 1}},
        {"model without the feature", &stops, 1, Sides::Both, false, {2010, 0, 1}},
        {"no model", nullptr, 1, Sides::Both, false, {2010, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // ReadImage takes the model and the endorser state from these globals, not from arguments,
        // so they are set before the call.
        pScanner = c.pModel;
        bEndorserStatus = c.bEndorser;
        ExpectOutcome(ReadImage(c.sides, false, c.blAtRear ? std::nullopt : ImageSense(11, 0),
                                c.blAtRear ? ImageSense(11, 0) : std::nullopt),
                      c.outcome);
    }
    // The globals outlive this test and the scanners do not, so both are put back for the tests
    // that follow.
    pScanner = nullptr;
    bEndorserStatus = 0;
}

TEST_F(ClassicUsbTest, ButtonsReportZerosAndAGoneDevice)
{
    lxsim::SimUsbDevice* p = Open();
    // Eight bytes are queued, but the caller gets the first seven; b has no room for more.
    device.PushInterruptReport({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t b[7] = {};
    ASSERT_TRUE(io->GetButtonStatus(b));
    EXPECT_EQ(Bytes(b, b + 7), (Bytes{1, 2, 3, 4, 5, 6, 7}));
    // Filled with a non-zero value, so the zeros below must have been written by the call. With no
    // report waiting it succeeds and reports no button.
    memset(b, 0xEE, sizeof b);
    ASSERT_TRUE(io->GetButtonStatus(b));
    EXPECT_EQ(Bytes(b, b + 7), Bytes(7, 0));
    // Nothing pending and device gone must stay distinguishable: the first is success with zeros,
    // the second false with 2023.
    p->Unplug();
    EXPECT_FALSE(io->GetButtonStatus(b));
    EXPECT_EQ(io->dwStatusLong, 2023u);
}
