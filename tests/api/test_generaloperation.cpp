// The tagged value service through LXGeneralOperation: every read and send
// tag, its gate and length rules, and round trips through a device that keeps
// what it is sent.
#include "ServiceTest.h"

#include "core/LXJpegDefaultTables.h"
#include "core/lxstatus.h"

#include <cstring>

using lxsim::Bytes;

namespace {

// Operation codes of the third argument of LXGeneralOperation. The refusal test uses 0 and 3, the
// neighbours of these two, to show that nothing else is taken.
constexpr uint32_t kRead = 1;
constexpr uint32_t kSend = 2;
constexpr uint32_t kBytes = 2;   // DDS_DATA_TYPE of 1-byte elements
constexpr uint32_t kWords = 3;
constexpr uint32_t kLongs = 4;

// Inquiry edits address bytes by their offset in the whole inquiry, so byte 6 of the EAT has to be
// given with the table's own offset added.
constexpr uint16_t kEAT6 = lxsim::SimScannerProfile::kEATOffset + 6;

Bytes Zeros(size_t n)
{
    return Bytes(n, 0);
}

// Consecutive bytes give each position its own value, so an exchange of bytes shows up in a
// comparison. Count(16, 1) is 1 to 16; past 255 the cast wraps to 0.
Bytes Count(size_t n, uint8_t bFrom)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(bFrom + i);
    return b;
}

// A table record of 260 bytes: id, kind, length, two bytes, then its words.
Bytes TableRecord(Bytes (*word)(uint16_t), uint16_t wId, uint8_t bKind, const std::vector<uint16_t>& words)
{
    // The caller passes Be16 or Le16 as the word function, so one description yields both the wire
    // and the host form of a record. The head takes 6 bytes and the words begin at offset 6. The
    // length is in bytes and has to fit one byte, which allows at most 127 words.
    Bytes r = Cat({word(wId), {bKind, static_cast<uint8_t>(2 * words.size()), 0xEE, 0xEF}});
    for (uint16_t w : words)
        r = Cat({r, word(w)});
    // Two words fill 10 bytes, and the other 250 become zero. The resize would also cut a longer
    // record without a word, so keep the words within 254 bytes.
    r.resize(260, 0);
    return r;
}

// Wraps the one exported call into a read and a send. Both take the handle by value, so the driver
// is given the address of a copy and the test's own handle cannot change.
class GeneralTest : public ServiceTest {
protected:
    uint32_t Open(const std::vector<InquiryEdit>& edits) { return OpenWith(lxsim::Bytes{}, 0x01, edits); }

    // The buffer is sized from type and count, for example 3 words make 6 bytes, and any type
    // other than bytes or words counts as 4 bytes. It is filled with 0xEE first, so a byte the
    // driver leaves alone differs from one it sets to zero.
    long Read(uint32_t dwHandle, uint32_t dwTag, uint32_t dwType, uint32_t dwCount, Bytes* pOut)
    {
        pOut->assign(dwCount * (dwType == kBytes ? 1 : dwType == kWords ? 2 : 4), 0xEE);
        return LXGeneralOperation(kTestCtrlId, &dwHandle, kRead, dwTag, dwType, dwCount, pOut->data());
    }
    // Every send goes out as 1-byte elements, so the count is the length in bytes. The block is
    // taken by value because the call wants a pointer it could write through, and the test's
    // expected data must stay as it was.
    long Send(uint32_t dwHandle, uint32_t dwTag, Bytes host)
    {
        return LXGeneralOperation(kTestCtrlId, &dwHandle, kSend, dwTag, kBytes, static_cast<uint32_t>(host.size()),
                                  host.data());
    }
};

// One row of the read table. The edits shape the inquiry before the device is opened, the reply is
// what the device holds for the data type, and the last two fields say what the host and the
// device must have seen.
struct ReadCase {
    const char* pszName;
    std::vector<InquiryEdit> edits;
    uint16_t wDataType;   // the device's reply, 0 for none
    Bytes reply;
    uint32_t dwTag;
    uint32_t dwType;
    uint32_t dwCount;
    long lWant;
    Bytes value;          // the host's buffer begins with it, zeros after
    // Expected commands as operation code, data type and length, in order. An empty list demands
    // that the value came from the inquiry or the device item, or that the read was refused before
    // any exchange.
    std::vector<std::string> transcript;
};

} // namespace

TEST_F(GeneralTest, ReadTagsAnswerFromInquiryItemAndDevice)
{
    // Byte 91 opens the length tags: in the rows 0x01 serves the pairs at 80 and 82, and 0x02
    // those at 84 and 86. Two tags share a pair, so tags 1 and 2 both look at 80 and 81. Bit 4 of
    // byte 96 opens the table tags 25 to 27.
    const InquiryEdit lengths1{91, 0x01}, lengths2{91, 0x02}, tables{96, 0x10};
    // A nested list: one group of two sets, the first with one entry, the second empty.
    const Bytes nested = Cat({{1, 2, 1}, Be32(0x01020304), Be32(0x0A0B0C0D), {0}});
    // Only the two u32 of the entry are turned; the counts are single bytes and stay. The list is
    // 12 bytes long, so with the 7-byte header the device announces 19.
    const Bytes nestedHost = Cat({{1, 2, 1}, Le32(0x01020304), Le32(0x0A0B0C0D), {0}});
    // A byte, two u32, then entries of a u16 and a byte.
    const Bytes countedList = Cat({Zeros(7), {0xC1}, Be32(0x11223344), Be32(0x55667788), Be16(0x99AA), {0xBB},
                                   Be16(0xCCDD), {0xEE}});
    // The host gets the list without the 7-byte header: 22 bytes on the wire become 15. The lone
    // bytes keep their place between the turned numbers.
    const Bytes countedHost = Cat({{0xC1}, Le32(0x11223344), Le32(0x55667788), Le16(0x99AA), {0xBB}, Le16(0xCCDD),
                                   {0xEE}});
    // The top two bits of a length pair give its kind and are not part of the value: 0x40, 100 is
    // kind 1 with 100, and 100 * 600 / 300 gives 200. Kind 1 answers both tags of the pair, kind 0
    // the odd one. List sizes are reported without the header, so 30 becomes 23 and 20 becomes 13,
    // while 5 or 6 cannot hold the 7 bytes and fails. A nested list takes two reads: 8 bytes to
    // learn the total, then the total. Cutting comes after turning: four bytes of it end in 4, the
    // low byte of 0x01020304.
    const ReadCase cases[] = {
        {"length kind 1, first tag, scaled by 600/300", {lengths1, {80, 0x40}, {81, 100}}, 0, {}, 1, kWords, 1, 0,
         Le16(200), {}},
        {"length kind 1 serves the second tag", {lengths1, {80, 0x40}, {81, 100}}, 0, {}, 2, kWords, 1, 0, Le16(200),
         {}},
        {"length kind 0, odd tag", {lengths1, {82, 0x00}, {83, 50}}, 0, {}, 3, kWords, 1, 0, Le16(100), {}},
        {"length kind 0, even tag", {lengths1, {82, 0x00}, {83, 50}}, 0, {}, 4, kWords, 1, 0, Zeros(2), {}},
        {"length kind 2", {lengths2, {84, 0x80}, {85, 50}}, 0, {}, 5, kWords, 1, 0, Zeros(2), {}},
        {"length of the last pair", {lengths2, {86, 0x40}, {87, 10}}, 0, {}, 8, kWords, 1, 0, Le16(20), {}},
        {"length without its gate", {{80, 0x40}, {81, 100}}, 0, {}, 1, kWords, 1, 0, Zeros(2), {}},
        {"length with base resolution 0", {lengths1, {80, 0x40}, {81, 100}, {16, 0}, {17, 0}}, 0, {}, 1, kWords, 1, 0,
         Zeros(2), {}},
        {"luminance quantisation", {}, 0, {}, 9, kBytes, 64, 0,
         Bytes(kLxDQTLuminance, kLxDQTLuminance + 64), {}},
        {"luminance AC counts", {}, 0, {}, 11, kBytes, 20, 0, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}, {}},
        {"luminance AC values: 162, then zeros", {}, 0, {}, 12, kBytes, 200, 0,
         Bytes(kLxDHTLuminanceAC.bValues, kLxDHTLuminanceAC.bValues + 162), {}},
        {"luminance AC values cut to the host's buffer", {}, 0, {}, 12, kBytes, 4, 0, {0x01, 0x02, 0x03, 0x00}, {}},
        {"nothing for tag 19", {}, 0, {}, 19, kBytes, 4, 0, {}, {}},
        {"inquiry 96 bit 7", {{96, 0x80}}, 0, {}, 20, kBytes, 2, 0, {1}, {}},
        {"inquiry 96 bit 6 clear", {{96, 0x80}}, 0, {}, 21, kBytes, 2, 0, {0}, {}},
        {"inquiry 96 bit 5", {{96, 0x20}}, 0, {}, 23, kBytes, 1, 0, {1}, {}},
        {"device word of 157", {{96, 0x40}}, 157, {0, 0, 1, 7, 0x12, 0x34, 0x56}, 22, kWords, 1, 0, Le16(0x1234),
         {"A8 157 7"}},
        {"device word without its gate", {}, 157, {0, 0, 1, 7, 0x12, 0x34, 0x56}, 22, kWords, 1, 0, Zeros(2), {}},
        {"device byte of 157", {{96, 0x20}}, 157, {0, 0, 1, 7, 0x12, 0x34, 0x56}, 24, kBytes, 1, 0, {0x56},
         {"A8 157 7"}},
        {"block of 224", {tables}, 224, Cat({Zeros(4), Count(16, 1)}), 25, kBytes, 16, 0,
         Cat({{4, 3, 2, 1, 6, 5}, Count(10, 7)}), {"A8 224 20"}},
        {"block of 224 without its gate", {}, 224, Cat({Zeros(4), Count(16, 1)}), 25, kBytes, 16, 0, {}, {}},
        {"table record of 225", {tables}, 225, Cat({Zeros(5), TableRecord(Be16, 4050, 1, {0x0102, 0x0304})}), 26,
         kBytes, 270, 0, TableRecord(Le16, 4050, 1, {0x0102, 0x0304}), {"A8 225 265"}},
        {"two table records of 226, kind 0 left as it is", {tables}, 226,
         Cat({Zeros(7), TableRecord(Be16, 7, 1, {0xA1B2}), TableRecord(Be16, 8, 0, {0xC3D4})}), 27, kBytes, 520, 0,
         Cat({TableRecord(Le16, 7, 1, {0xA1B2}), TableRecord(Le16, 8, 0, {0xD4C3})}), {"A8 226 527"}},
        {"table records of a length not theirs", {tables}, 226, Zeros(600), 27, kBytes, 100, 0, {}, {}},
        {"entries of the inquiry",
         {{48, 0x01}, {49, 0x06}, {262, 2}, {263, 0xAA}, {264, 0xBB}, {265, 1}, {266, 2}, {267, 3}, {268, 4},
          {269, 0xCC}, {270, 0xDD}, {274, 9}},
         0, {}, 28, kBytes, 14, 0, {0xAA, 0xBB, 4, 3, 2, 1, 0xCC, 0xDD, 9, 0, 0, 0}, {}},
        {"entries of the inquiry cut to the host's buffer",
         {{48, 0x01}, {49, 0x06}, {262, 2}, {263, 0xAA}, {264, 0xBB}, {265, 1}}, 0, {}, 28, kBytes, 4, 0,
         {0xAA, 0xBB, 0, 0}, {}},
        {"entries that would run past the inquiry", {{48, 0x01}, {49, 0x06}, {262, 200}}, 0, {}, 28, kBytes, 12, 0, {},
         {}},
        {"size of the counted list", {{97, 0x08}, {120, 0x04}}, 240, Cat({{0, 0, 1}, Be32(30)}), 29, kLongs, 1, 0,
         Le32(23), {"A8 240 7"}},
        {"counted list size below its header", {{97, 0x08}, {120, 0x04}}, 240, Cat({{0, 0, 1}, Be32(5)}), 29, kLongs, 1,
         LX_ERR_FAILURE, {}, {"A8 240 7"}},
        {"counted list without 120.2", {{97, 0x08}}, 240, Cat({{0, 0, 1}, Be32(30)}), 29, kLongs, 1, LX_ERR_PARAMETER,
         {}, {}},
        {"counted list", {{97, 0x08}, {120, 0x04}}, 240, countedList, 30, kBytes, 15, 0, countedHost, {"A8 240 22"}},
        {"counted list of a count below 9", {{97, 0x08}, {120, 0x04}}, 240, countedList, 30, kBytes, 8,
         LX_ERR_PARAMETER, {}, {}},
        {"fourteen words of 213", {{120, 0x08}}, 213, Cat({Zeros(4), Be16(0x0102), Be16(0x0304), Zeros(24)}), 31,
         kBytes, 28, 0, Cat({Le16(0x0102), Le16(0x0304)}), {"A8 213 32"}},
        {"words of 213 without their gate", {}, 213, Zeros(32), 31, kBytes, 28, LX_ERR_PARAMETER, {}, {}},
        {"word of 527 as stored", {{97, 0x04}}, 527, Cat({Zeros(7), {0xAB, 0xCD}}), 32, kWords, 1, 0, {0xAB, 0xCD},
         {"A8 527 9"}},
        {"nothing for tag 33", {}, 0, {}, 33, kBytes, 4, 0, {}, {}},
        {"u32 of 528", {{97, 0x04}}, 528, Cat({Zeros(7), Be32(0x01020304)}), 34, kLongs, 1, 0, Le32(0x01020304),
         {"A8 528 11"}},
        {"u32 of 158 as stored", {{kEAT6, 0x20}}, 158, Cat({Zeros(4), {1, 2, 3, 4}}), 35, kLongs, 1, 0, {1, 2, 3, 4},
         {"A8 158 8"}},
        {"158 without EAT 6 bit 5", {{kEAT6, 0x10}}, 158, Zeros(8), 35, kLongs, 1, LX_ERR_PARAMETER, {}, {}},
        {"u32 of 141 as stored", {{kEAT6, 0x10}}, 141, Cat({Zeros(4), {1, 2, 3, 4}}), 36, kLongs, 1, 0, {1, 2, 3, 4},
         {"A8 141 8"}},
        {"size of the nested list", {{kEAT6, 0x10}}, 142, Cat({{0, 0, 1}, Be32(20), {0}}), 37, kLongs, 1, 0, Le32(13),
         {"A8 142 8"}},
        {"nested list size below its header", {{kEAT6, 0x10}}, 142, Cat({{0, 0, 1}, Be32(6), {0}}), 37, kLongs, 1,
         LX_ERR_FAILURE, {}, {"A8 142 8"}},
        {"nested list", {{kEAT6, 0x10}}, 142, Cat({{0, 0, 1}, Be32(19), nested}), 38, kBytes, 16, 0, nestedHost,
         {"A8 142 8", "A8 142 19"}},
        {"nested list cut to the host's buffer", {{kEAT6, 0x10}}, 142, Cat({{0, 0, 1}, Be32(19), nested}), 38, kBytes,
         4, 0, {1, 2, 1, 4}, {"A8 142 8", "A8 142 19"}},
        {"nested list whose entries run past its total", {{kEAT6, 0x10}}, 142,
         Cat({{0, 0, 1}, Be32(19), {1, 1, 3}, Zeros(9)}), 38, kBytes, 16, LX_ERR_FAILURE, {},
         {"A8 142 8", "A8 142 19"}},
        {"nested list whose sets run past its total", {{kEAT6, 0x10}}, 142, Cat({{0, 0, 1}, Be32(9), {3, 0}}), 38,
         kBytes, 16, LX_ERR_FAILURE, {}, {"A8 142 8", "A8 142 9"}},
        {"nested list of a total below its header", {{kEAT6, 0x10}}, 142, Cat({{0, 0, 1}, Be32(3)}), 38, kBytes, 16,
         LX_ERR_FAILURE, {}, {"A8 142 8"}},
        {"nested list without EAT 6 bit 4", {}, 142, Cat({{0, 0, 1}, Be32(19), nested}), 38, kBytes, 16,
         LX_ERR_PARAMETER, {}, {}},
        {"length word of the EAT, scaled", {{kEAT + 18, 0}, {kEAT + 19, 50}}, 0, {}, 39, kWords, 1, 0, Le16(100), {}},
        {"unknown tag", {}, 0, {}, 40, kBytes, 4, 0, {}, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each row opens the device anew, because the gates are bytes of the inquiry and have to
        // be in place before the driver reads it.
        const uint32_t dwHandle = Open(c.edits);
        // A data type of 0 leaves the device without a prepared reply, for rows that are answered
        // without an exchange or refused.
        if (c.wDataType)
            device.SetReadData(c.wDataType, c.reply);
        Bytes out;
        EXPECT_EQ(Read(dwHandle, c.dwTag, c.dwType, c.dwCount, &out), c.lWant);
        // A refused read leaves the host's buffer zero.
        Bytes want = c.value;
        // The expected value is padded with zeros to the full buffer. As the buffer began as 0xEE,
        // equality also proves that the driver cleared the part behind the value.
        want.resize(out.size(), 0);
        EXPECT_EQ(out, want);
        EXPECT_EQ(Transcript(), c.transcript);
    }
}

// One row of the send table. A refused row has data type 0 and an empty wire block, since nothing
// may reach the device.
struct SendCase {
    const char* pszName;
    std::vector<InquiryEdit> gate;   // what opens the tag; without it the send is refused
    uint32_t dwTag;
    Bytes host;
    long lWant;
    uint16_t wDataType;
    Bytes wire;
};

TEST_F(GeneralTest, SendTagsPutTheirBlocksOnTheWire)
{
    const InquiryEdit tables{96, 0x10}, eatList{kEAT6, 0x10};
    // The host's form of the whole block is 260 + 247 = 507 bytes, which is the 512-byte wire
    // block without its 5-byte header.
    Bytes longTable = Cat({TableRecord(Le16, 0x1001, 1, {0x0A0B}), Zeros(247)});
    // Besides the record, the block has one more number, at 276 for the host and 5 bytes later, at
    // 281, on the wire. Its two bytes differ, so a word that was not turned would be noticed.
    std::copy_n(Le16(0x0203).begin(), 2, longTable.begin() + 276);
    Bytes longTableWire = Cat({{0, 0, 2}, Be16(512), TableRecord(Be16, 0x1001, 1, {0x0A0B}), Zeros(247)});
    std::copy_n(Be16(0x0203).begin(), 2, longTableWire.begin() + 281);
    // Table 4050 sent alone is placed in the 512-byte block as well: 5 bytes of header, 260 of
    // record and 16 zeros lead to offset 281, where the driver itself puts a 1. Zeros fill the 229
    // bytes from 283 on.
    const Bytes table4050 = Cat({{0, 0, 2}, Be16(512), TableRecord(Be16, 4050, 1, {0x0102}), Zeros(16), Be16(1),
                                 Zeros(512 - 283)});
    // The wire length counts the header too. Short forms have a 4-byte header with the length in
    // one byte, so 251 bytes give 255 and 252 no longer fit. Long forms have a u32 length behind
    // three bytes: two 8-byte entries of 140 make 7 + 2 + 16 = 25. Counts inside a block are
    // checked against the host's length: three entries need 2 + 24 = 26 bytes, and 18 are refused.
    const SendCase cases[] = {
        {"block of 224, first u32 big-endian", {tables}, 0x400B, Count(16, 1), 0, 224,
         Cat({{0, 0, 1, 20, 4, 3, 2, 1}, Count(12, 5)})},
        {"u16 of 225", {tables}, 0x400C, Le16(0x1234), 0, 225, {0, 0, 1, 6, 0x12, 0x34}},
        {"u16 of 225 in four bytes", {tables}, 0x400C, Zeros(4), LX_ERR_PARAMETER, 0, {}},
        {"table 4050 in the 512-byte block", {tables}, 0x400D, TableRecord(Le16, 4050, 1, {0x0102}), 0, 226,
         table4050},
        {"table 4101 in the 265-byte block", {tables}, 0x400D, TableRecord(Le16, 4101, 1, {0x0102}), 0, 226,
         Cat({{0, 0, 1}, Be16(265), TableRecord(Be16, 4101, 1, {0x0102})})},
        {"table of a length not its own", {tables}, 0x400D, Zeros(259), LX_ERR_PARAMETER, 0, {}},
        {"two entries of 140", {{97, 0x80}}, 0x400E, Cat({{7, 2}, Le32(1), Le32(2), Le32(3), Le32(0x01020304)}), 0, 140,
         Cat({{0, 0, 1}, Be32(25), {7, 2}, Be32(1), Be32(2), Be32(3), Be32(0x01020304)})},
        {"entries beyond the host's length", {{97, 0x80}}, 0x400E, Cat({{7, 3}, Zeros(16)}), LX_ERR_PARAMETER, 0, {}},
        {"nine bytes of 156", {{96, 0x40}}, 0x400F, Count(9, 1), 0, 156, Cat({{0, 0, 1}, Count(9, 1)})},
        {"byte of 157", {{96, 0x20}}, 0x4010, {0x77}, 0, 157, {0, 0, 1, 0x77}},
        {"list of 240, first two bytes exchanged", {{97, 0x08}}, 0x4011, {1, 2, 3, 4}, 0, 240,
         Cat({{0, 0, 1}, Be32(11), {2, 1, 3, 4}})},
        {"list of 240 of one byte", {{97, 0x08}}, 0x4011, {1}, LX_ERR_PARAMETER, 0, {}},
        {"bytes of 142", {{97, 0x01}}, 0x4012, {9, 8, 7}, 0, 142, {0, 0, 1, 7, 9, 8, 7}},
        {"bytes of 142 of the longest short form", {{97, 0x01}}, 0x4012, Zeros(251), 0, 142,
         Cat({{0, 0, 1, 255}, Zeros(251)})},
        {"bytes of 142 past the short form", {{97, 0x01}}, 0x4012, Zeros(252), LX_ERR_PARAMETER, 0, {}},
        {"two bytes of 213 exchanged", {{120, 0x08}}, 0x4013, {0x11, 0x22}, 0, 213, {0, 0, 1, 6, 0x22, 0x11}},
        {"device mode 1", {{120, 0x01}}, 0x4014, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 255, {0, 0, 1, 12, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"two bytes of 527", {{97, 0x04}}, 0x4015, {0xAB, 0xCD}, 0, 527, Cat({{0, 0, 1}, Be32(9), {0xAB, 0xCD}})},
        {"four bytes of 158", {{kEAT6, 0x20}}, 0x4016, {1, 2, 3, 4}, 0, 158, {0, 0, 1, 8, 1, 2, 3, 4}},
        {"the 512-byte table block whole", {tables}, 0x4017, longTable, 0, 226, longTableWire},
        {"u32 of 141 as stored", {eatList}, 0x4018, {1, 2, 3, 4}, 0, 141, {0, 0, 1, 8, 1, 2, 3, 4}},
        {"u32 of 143 as stored", {eatList}, 0x4019, {1, 2, 3, 4}, 0, 143, {0, 0, 1, 8, 1, 2, 3, 4}},
        {"nested list of 144", {eatList}, 0x401A, Cat({{1, 1, 1}, Le32(1), Le32(2)}), 0, 144,
         Cat({{0, 0, 1}, Be32(18), {1, 1, 1}, Be32(1), Be32(2)})},
        {"nested list past the host's length", {eatList}, 0x401A, Cat({{1, 1, 2}, Zeros(8)}), LX_ERR_PARAMETER, 0, {}},
        {"nested list whose groups run past it", {eatList}, 0x401A, {2, 0}, LX_ERR_PARAMETER, 0, {}},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        uint32_t dwHandle = Open(c.gate);
        EXPECT_EQ(Send(dwHandle, c.dwTag, c.host), c.lWant);
        if (c.lWant == 0) {
            // Comparing the whole list also proves that a send is a single command, with no status
            // or read exchange around it.
            EXPECT_EQ(Transcript(), std::vector<std::string>{"AA " + std::to_string(c.wDataType) + " " +
                                                             std::to_string(c.wire.size())});
            EXPECT_EQ(device.SentData(c.wDataType), c.wire);
            // Without its gate the same send is refused before the device hears of it.
            dwHandle = Open({});
            // The second handle comes from an inquiry without edits, and the block is the one that
            // has just been accepted, so the closed gate alone can be the reason for the refusal.
            EXPECT_EQ(Send(dwHandle, c.dwTag, c.host), LX_ERR_PARAMETER);
        }
        // For an accepted row this looks at the second, ungated send; for a refused row at the
        // only one.
        EXPECT_TRUE(device.Commands().empty());
    }
}

// Tags and modes that end inside the driver. The inquiry has no edits, so a success here also
// shows that no gate is asked for.
TEST_F(GeneralTest, SendsWithoutADeviceExchange)
{
    uint32_t dwHandle = Open({});
    EXPECT_EQ(Send(dwHandle, 0x401B, Le32(1)), 0);
    EXPECT_EQ(Item(dwHandle).dwScaleUpRequest, 1u);
    // Two bytes are not the u32 this tag takes. The request stored by the send before must survive
    // the refusal, which the next line checks.
    EXPECT_EQ(Send(dwHandle, 0x401B, {1, 0}), LX_ERR_PARAMETER);
    EXPECT_EQ(Item(dwHandle).dwScaleUpRequest, 1u);
    EXPECT_EQ(Send(dwHandle, 0x4014, Cat({{2}, Zeros(7)})), 0);   // a mode without a block
    // Mode 1 is the one that sends a block, so it needs bit 0 of inquiry byte 120. Mode 2 passed
    // without it just above.
    EXPECT_EQ(Send(dwHandle, 0x4014, Cat({{1}, Zeros(7)})), LX_ERR_PARAMETER);
    EXPECT_EQ(Send(dwHandle, 0x4014, {1, 0}), LX_ERR_PARAMETER);
    // The numbers on either side of the send tags, 0x400B to 0x401B, are accepted and do nothing,
    // as an unknown read tag is.
    EXPECT_EQ(Send(dwHandle, 0x400A, {1}), 0);
    EXPECT_EQ(Send(dwHandle, 0x401C, {1}), 0);
    EXPECT_TRUE(device.Commands().empty());
}

TEST_F(GeneralTest, OperationsOtherThanReadAndSendAreRefused)
{
    uint32_t dwHandle = Open({});
    uint8_t bBuffer[4] = {};
    EXPECT_EQ(LXGeneralOperation(kTestCtrlId, &dwHandle, 3, 20, kBytes, 4, bBuffer), LX_ERR_PARAMETER);
    EXPECT_EQ(LXGeneralOperation(kTestCtrlId, &dwHandle, 0, 20, kBytes, 4, bBuffer), LX_ERR_PARAMETER);
    EXPECT_EQ(LXGeneralOperation(kTestCtrlId, &dwHandle, kRead, 20, kBytes, 4, nullptr), LX_ERR_PARAMETER);
    EXPECT_EQ(LXGeneralOperation(kTestCtrlId, &dwHandle, kSend, 0x401B, kLongs, 1, nullptr), LX_ERR_PARAMETER);
    // Operation, tag and buffer are valid here, which leaves the handle as the only cause, and the
    // status differs from that of a bad parameter.
    uint32_t dwUnknown = 7;
    EXPECT_EQ(LXGeneralOperation(kTestCtrlId, &dwUnknown, kRead, 20, kBytes, 4, bBuffer), LX_ERR_NO_DEVICE);
    EXPECT_TRUE(device.Commands().empty());
}

TEST_F(GeneralTest, SentValuesReadBackThroughTheDevice)
{
    // A send and the read that fetches the same data type may have different gates, so a trip
    // carries two edits. Where one bit opens both, it is simply given twice.
    struct Trip {
        const char* pszName;
        InquiryEdit gate;
        InquiryEdit gate2;
        uint32_t dwSendTag;
        Bytes host;
        uint32_t dwReadTag;
        uint32_t dwCount;   // bytes
        Bytes back;
    };
    const Bytes table = TableRecord(Le16, 4050, 1, {0x0102, 0x0304});
    // For 240 the host's 1 to 13 go out as 2, 1, 3, 4, 5 and so on. The read takes a byte, 2, then
    // the u32 1, 3, 4, 5, turned to 5, 4, 3, 1, then 6 to 9 and the u16 10, 11 in the same way.
    // The result therefore differs from what was sent, and that is expected.
    const Trip trips[] = {
        // The read turns the u16 at 8 too, the send only the first u32.
        {"224", {96, 0x10}, {96, 0x10}, 0x400B, Count(16, 1), 25, 16,
         Cat({{1, 2, 3, 4, 6, 5}, Count(10, 7)})},
        {"157", {96, 0x20}, {96, 0x20}, 0x4010, {0x5C}, 24, 1, {0x5C}},
        // Sent with its first two bytes exchanged, read back with its numbers turned.
        {"240", {97, 0x08}, {120, 0x04}, 0x4011, Count(13, 1), 30, 13,
         {2, 5, 4, 3, 1, 9, 8, 7, 6, 11, 10, 12, 13}},
        {"213", {120, 0x08}, {120, 0x08}, 0x4013, Le16(0x1234), 31, 2, Le16(0x1234)},
        {"527", {97, 0x04}, {97, 0x04}, 0x4015, {0xAB, 0xCD}, 32, 2, {0xAB, 0xCD}},
        {"158", {kEAT6, 0x20}, {kEAT6, 0x20}, 0x4016, {1, 2, 3, 4}, 35, 4, {1, 2, 3, 4}},
        {"141", {kEAT6, 0x10}, {kEAT6, 0x10}, 0x4018, {1, 2, 3, 4}, 36, 4, {1, 2, 3, 4}},
        // Sent as they stand, read back with the entries turned to host order.
        {"142", {97, 0x01}, {kEAT6, 0x10}, 0x4012, Cat({{1, 1, 1}, Be32(5), Be32(6)}), 38, 11,
         Cat({{1, 1, 1}, Le32(5), Le32(6)})},
        {"226", {96, 0x10}, {96, 0x10}, 0x400D, table, 27, 260, table},
    };
    for (const Trip& t : trips) {
        SCOPED_TRACE(t.pszName);
        uint32_t dwHandle = Open({t.gate, t.gate2});
        // A send that failed would leave the read to compare an older or empty reply, so the trip
        // ends here.
        ASSERT_EQ(Send(dwHandle, t.dwSendTag, t.host), 0);
        Bytes out;
        ASSERT_EQ(Read(dwHandle, t.dwReadTag, kBytes, t.dwCount, &out), 0);
        EXPECT_EQ(out, t.back);
    }
}

TEST_F(GeneralTest, DeviceExchangesWaitForTheJobWhileOthersAnswer)
{
    // All gates used below are opened, so a busy status cannot be confused with a refusal for a
    // closed gate.
    uint32_t dwHandle = Open({{96, 0xF0}, {120, 0x01}});
    // The flag is set by hand; no job thread runs. It is cleared again at the end so that the
    // fixture does not take down an item marked as running.
    Item(dwHandle).blJobRunning = true;
    Bytes out;
    EXPECT_EQ(Read(dwHandle, 22, kWords, 1, &out), LX_ERR_DEVICE_BUSY);
    // The buffer is cleared even when the device is busy, just as for a refused read.
    EXPECT_EQ(out, Zeros(2));
    EXPECT_EQ(Send(dwHandle, 0x400B, Zeros(16)), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(Send(dwHandle, 0x4014, Cat({{1}, Zeros(7)})), LX_ERR_DEVICE_BUSY);
    EXPECT_TRUE(device.Commands().empty());

    // Tags 20 and 9 are answered from the inquiry and from the item's tables, and 0x401B only
    // stores a request, so a running job does not hold them up.
    EXPECT_EQ(Read(dwHandle, 20, kBytes, 1, &out), 0);
    EXPECT_EQ(out, Bytes{1});
    EXPECT_EQ(Read(dwHandle, 9, kBytes, 1, &out), 0);
    EXPECT_EQ(Send(dwHandle, 0x401B, Le32(1)), 0);
    // Mode 0 stops the job; stopped as asked, the device is told nothing.
    EXPECT_EQ(Send(dwHandle, 0x4014, Zeros(8)), 0);
    EXPECT_TRUE(device.Commands().empty());
    Item(dwHandle).blJobRunning = false;
}

TEST_F(GeneralTest, FailedDeviceReadsLeaveTheValueZero)
{
    // 0x60 sets bits 6 and 5 of byte 96, the gates of tags 22 and 24, which both read data type
    // 157.
    uint32_t dwHandle = Open({{96, 0x60}});
    for (uint32_t dwTag : {22u, 24u}) {
        SCOPED_TRACE(dwTag);
        // The fault is set again for each tag, so each of the two reads meets its own failure.
        device.InjectFault(CheckConditionOn(0xA8, 157, 4));
        Bytes out;
        EXPECT_EQ(Read(dwHandle, dwTag, kWords, 1, &out), LX_ERR_HARDWARE);
        EXPECT_EQ(out, Zeros(2));
    }
}

TEST_F(GeneralTest, HuffmanValuesStopAtTheirTable)
{
    uint32_t dwHandle = Open({});
    // Replaced tables may count more values than a table holds.
    LxHuffmanTable& table = Item(dwHandle).DHT_C_DC;
    // Two counts of 255 already add up to 510, more than the 256 values of the table, so a length
    // taken from the counts alone would read past it.
    std::memset(table.bCounts, 0xFF, sizeof table.bCounts);
    for (size_t i = 0; i < sizeof table.bValues; ++i)
        table.bValues[i] = static_cast<uint8_t>(i + 1);
    Bytes out;
    // 300 bytes are asked for so that the buffer has room beyond the table: the first 256 must be
    // its values and the other 44 zero.
    ASSERT_EQ(Read(dwHandle, 18, kBytes, 300, &out), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 256), Bytes(table.bValues, table.bValues + 256));
    EXPECT_EQ(Bytes(out.begin() + 256, out.end()), Zeros(44));
}
