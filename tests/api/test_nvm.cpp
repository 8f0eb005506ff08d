// The device's non-volatile memory through the exports: whole records and
// tags read and written, the write-and-read-back test, and the initialisation.
#include "ServiceTest.h"

#include "support/LogCapture.h"

#include "core/CLLDMemoryManager.h"
#include "core/LXNVMData.h"
#include "core/lxstatus.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

using lxsim::Bytes;
using lxsim::SimNvmStore;

namespace {

// Inquiry byte 89: whole read (bit 4), tag read (3), whole write (2), tag write (1), power-off time (6).
constexpr uint8_t kAllServices = 0x1F;

// A device record whose every byte differs from its neighbours.
Bytes PatternRecord(uint8_t bVersion)
{
    Bytes r(bVersion == 1 ? 132 : 261);
    // Multiplying by the odd number 37 modulo 256 gives every index in a run of 256 its own value,
    // so a field taken from a wrong offset or in the wrong byte order shows up. Byte 4, for
    // example, is 4 * 37 + 11 = 159.
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<uint8_t>(i * 37 + 11);
    // The version and the record's own length replace the pattern here. Version 1 holds its length
    // in one byte, 132; version 2 needs two, big-endian 0x0105 = 261.
    r[2] = bVersion;
    if (bVersion == 1) {
        r[3] = 132;
    } else {
        r[3] = 0x01;
        r[4] = 0x05;
    }
    return r;
}

// Offsets count from byte 0 of the record with its two-byte control id included, so the first
// field sits at 2.
struct FieldAt {
    uint16_t wOffset;
    uint16_t wWidth;
};

// Every field of a layout after its control id; widths 2 and 4 are numbers.
std::vector<FieldAt> Layout(uint8_t bVersion)
{
    // The length field of version 2 is one byte wider, which moves the later version-1 fields up
    // by one: the field at 20 is found at 21.
    const uint16_t s = bVersion == 1 ? 0 : 1;
    std::vector<FieldAt> f = {{2, 1}, {3, static_cast<uint16_t>(bVersion == 1 ? 1 : 2)}};
    // Four 4-byte numbers at 4 to 19, then fourteen 2-byte numbers at 20 to 47, before the shift.
    for (uint16_t n = 4; n < 20; n += 4)
        f.push_back({static_cast<uint16_t>(n + s), 4});
    for (uint16_t n = 20; n < 48; n += 2)
        f.push_back({static_cast<uint16_t>(n + s), 2});
    // Version-1 offsets, shifted in the loop below. They end at 128 + 4 = 132, the size of version
    // 1, or at 133 after the shift, where the fields of version 2 alone begin.
    const FieldAt rest[] = {{48, 1}, {49, 1}, {50, 24}, {74, 2}, {76, 1}, {77, 4}, {81, 4}, {85, 4}, {89, 1},
                            {90, 16}, {106, 16}, {122, 1}, {123, 1}, {124, 1}, {125, 1}, {126, 2}, {128, 4}};
    for (const FieldAt& r : rest)
        f.push_back({static_cast<uint16_t>(r.wOffset + s), r.wWidth});
    if (bVersion == 2) {
        // These offsets are final and take no shift. They follow each other without a gap up to
        // 172 + 89 = 261, the size of version 2.
        const FieldAt v2[] = {{133, 4}, {137, 4}, {141, 4}, {145, 4}, {149, 4}, {153, 2}, {155, 4},
                              {159, 4}, {163, 4}, {167, 1}, {168, 4}, {172, 89}};
        f.insert(f.end(), std::begin(v2), std::end(v2));
    }
    return f;
}

// Turns a big-endian field into the bytes a little-endian host holds: 12 34 becomes 34 12. Only
// widths 2 and 4 are reversed; a field of several numbers must be passed one number at a time, or
// its numbers would change places too.
Bytes HostOrder(const uint8_t* p, uint16_t wWidth)
{
    Bytes b(p, p + wWidth);
    if (wWidth == 2 || wWidth == 4)
        std::reverse(b.begin(), b.end());
    return b;
}

// The local date as the C library gives it: tm_mon counts from 0 and tm_year from 1900, so users
// of the result add 1 and 1900.
tm Today()
{
    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    return t;
}

// Turns a read into plain bytes, so the tests can compare values without handling blocks of the
// registry themselves.
class NvmTest : public ServiceTest {
protected:
    // A read handed out in a block of the registry: its bytes, the block given back.
    long ReadBlock(uint32_t dwHandle, uint32_t dwTag, Bytes* pOut)
    {
        // A null block pointer asks the read to hand out a block of its own. If none comes back,
        // pOut stays as it was, which lets a caller see that a failed read delivered nothing.
        void* p = nullptr;
        const long lRet = LXReadNVMData(kTestCtrlId, &dwHandle, &p, dwTag);
        if (p) {
            uint32_t dwSize = 0;
            // The read reports no length, so the size comes from the memory manager. That also
            // proves the block is registered there, as LXMemFree expects.
            EXPECT_TRUE(pMemManager->FindMem(p, &dwSize));
            pOut->assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + dwSize);
            EXPECT_EQ(LXMemFree(kTestCtrlId, p), 0);
        }
        return lRet;
    }
};

} // namespace

// Reads a whole record, compares it field by field with the stored bytes, then writes the same
// host block back. A field converted in one direction only would leave the device's record changed
// at the end.
TEST_F(NvmTest, WholeRecordOfEitherVersionReadsInHostOrderAndWritesBackAsItWas)
{
    for (uint8_t bVersion : {1, 2}) {
        SCOPED_TRACE(bVersion);
        const Bytes stored = PatternRecord(bVersion);
        uint32_t dwHandle = OpenWith(stored, kAllServices);
        Bytes host;
        ASSERT_EQ(ReadBlock(dwHandle, 0, &host), 0);
        ASSERT_EQ(host.size(), stored.size());
        // The host sees the version times 100: 1 becomes 100 and 2 becomes 200.
        EXPECT_EQ(host[2], bVersion * 100);
        // Starts at 2 for the control id. Adding every width must give the record's size, which
        // guards the comparison against a field left out of Layout.
        size_t nCovered = 2;
        for (const FieldAt& f : Layout(bVersion)) {
            SCOPED_TRACE(f.wOffset);
            nCovered += f.wWidth;
            // Version and length, at 2 and 3, are left out because they are not plain copies of
            // the stored bytes; the version has its own check above.
            if (f.wOffset > 3) {
                EXPECT_EQ(Bytes(host.begin() + f.wOffset, host.begin() + f.wOffset + f.wWidth),
                          HostOrder(&stored[f.wOffset], f.wWidth));
            }
        }
        EXPECT_EQ(nCovered, stored.size());

        // Written back whole: the header with the DTQ, then the device's bytes as they were.
        device.ClearLog();
        ASSERT_EQ(LXWriteNVMData(kTestCtrlId, &dwHandle, 0, 0, host.data(), 1), 0);
        // The block sent has two more bytes, 0 and 20, after the length, and its length field
        // counts them: 132 becomes 134, and 261 becomes 263 = 0x0107. The header is therefore 6 or
        // 7 bytes long.
        const Bytes header = bVersion == 1 ? Bytes{0x12, 0x34, 1, 134, 0, 20} : Bytes{0x12, 0x34, 2, 0x01, 0x07, 0, 20};
        // The stored bytes go on right after their own length field, at 4 or 5, so 6 + 128 = 134
        // and 7 + 256 = 263.
        const size_t nFrom = bVersion == 1 ? 4 : 5;
        EXPECT_EQ(device.SentData(133), Cat({header, Bytes(stored.begin() + nFrom, stored.end())}));
        EXPECT_EQ(Transcript(), std::vector<std::string>{bVersion == 1 ? "AA 133 134" : "AA 133 263"});
        // The record keeps its own first two bytes and its own length, although the block sent
        // carried 12 34 and a length larger by two.
        EXPECT_EQ(nvm->Record(), stored);
    }
}

// With a block supplied by the caller, the read fills that block and leaves the pointer alone
// instead of handing out another.
TEST_F(NvmTest, HostBlockReceivesTheRecord)
{
    uint32_t dwHandle = OpenWith(PatternRecord(1), kAllServices);
    // Eight bytes more than the 132 of a version-1 record. The 0xEE filling shows whether anything
    // is written past its end.
    uint8_t bBlock[140];
    std::memset(bBlock, 0xEE, sizeof bBlock);
    void* p = bBlock;
    ASSERT_EQ(LXReadNVMData(kTestCtrlId, &dwHandle, &p, 0), 0);
    EXPECT_EQ(p, bBlock);
    EXPECT_EQ(bBlock[2], 100);
    // Byte 122 is a field of its own and stays as stored. The last field covers 128 to 131 and is
    // reversed, so stored byte 128 arrives at 131.
    EXPECT_EQ(bBlock[122], PatternRecord(1)[122]);
    EXPECT_EQ(bBlock[131], PatternRecord(1)[128]);
    EXPECT_EQ(bBlock[132], 0xEE);
}

// Reads each of the 22 tags from one version-2 record and checks both the command and the value.
// The expected value is built from the simulator's own field table, not from the table of rows.
TEST_F(NvmTest, EveryTagReadsItsWidthInHostOrder)
{
    const Bytes stored = PatternRecord(2);
    uint32_t dwHandle = OpenWith(stored, kAllServices);
    struct Row {
        uint32_t dwTag;
        // The length asked of the device: four bytes of header plus the field's width there. Tag 3
        // asks for 4 + 6 = 10, although the host then gets 12 bytes.
        uint32_t dwReadLength;
        uint32_t dwWidth;
        uint32_t dwNumber;   // width of each number of the value; 0 for bytes
    };
    const Row rows[] = {{1, 20, 16, 0}, {2, 20, 16, 0}, {3, 10, 12, 2}, {4, 8, 4, 4},   {5, 8, 4, 4},   {6, 6, 2, 2},
                        {7, 6, 2, 2},   {8, 5, 1, 0},   {9, 5, 1, 0},   {10, 8, 4, 4},  {11, 8, 4, 4},  {12, 8, 4, 4},
                        {13, 8, 4, 4},  {14, 8, 4, 4},  {15, 8, 4, 4},  {16, 6, 2, 2},  {17, 8, 4, 4},  {18, 8, 4, 4},
                        {19, 8, 4, 4},  {20, 5, 1, 0},  {21, 8, 4, 4},  {22, 5, 1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dwTag);
        device.ClearLog();
        Bytes value;
        ASSERT_EQ(ReadBlock(dwHandle, r.dwTag, &value), 0);
        // The data type of a tag is 255 plus its number, so tag 1 is read as 256 and tag 22 as
        // 277.
        EXPECT_EQ(Transcript(), std::vector<std::string>{"A8 " + std::to_string(255 + r.dwTag) + " " +
                                                         std::to_string(r.dwReadLength)});
        ASSERT_EQ(value.size(), r.dwWidth);
        const SimNvmStore::Field f = SimNvmStore::TagField(2, r.dwTag);
        Bytes want;
        // Steps one number at a time so that each is reversed on its own: tag 3 takes offsets 0, 2
        // and 4. A value of plain bytes is taken in a single step over its whole width.
        for (uint32_t n = 0; n < f.bWidth; n += r.dwNumber ? r.dwNumber : f.bWidth) {
            const Bytes part = r.dwNumber ? HostOrder(&stored[f.wOffset + n], static_cast<uint16_t>(r.dwNumber))
                                          : Bytes(&stored[f.wOffset], &stored[f.wOffset] + f.bWidth);
            want.insert(want.end(), part.begin(), part.end());
        }
        want.resize(r.dwWidth, 0);   // tag 3: the three words, then zeros
        EXPECT_EQ(value, want);
    }
}

// Each row writes a tag, checks the exact bytes on the wire, then reads the tag back, so the value
// goes through both conversions.
TEST_F(NvmTest, TagWritesSendTheValueBigEndianAndTheDeviceKeepsIt)
{
    uint32_t dwHandle = OpenWith(PatternRecord(2), kAllServices);
    struct Row {
        uint32_t dwTag;
        // The type code decides how many bytes are taken from the host: 1, 2 and 3 mean one, two
        // and four bytes, 5 means 24 bytes, and 6 means three 2-byte words.
        uint32_t dwType;
        Bytes host;
        // Four bytes 0, 0, 1 and the value's length, then the value with each number big-endian.
        // For the date, 2026 goes out as 07 EA.
        Bytes wire;
    };
    const uint16_t wDate[3] = {12, 19, 2026};
    const uint32_t dwCount = 0x01020304;
    const uint16_t wTime = 0xABCD;
    Bytes date(6), count(4), time(2);
    // Copying the numbers as they lie in memory gives the host's side of each row without writing
    // its byte order by hand.
    std::memcpy(date.data(), wDate, 6);
    std::memcpy(count.data(), &dwCount, 4);
    std::memcpy(time.data(), &wTime, 2);
    const Row rows[] = {
        {3, 6, date, {0, 0, 1, 6, 0, 12, 0, 19, 0x07, 0xEA}},
        {5, 3, count, {0, 0, 1, 4, 1, 2, 3, 4}},
        {16, 2, time, {0, 0, 1, 2, 0xAB, 0xCD}},
        {8, 1, {0x5A}, {0, 0, 1, 1, 0x5A}},
        // A longer type goes as written; the device keeps the tag's width.
        {1, 5, Bytes(24, 'x'), Cat({{0, 0, 1, 24}, Bytes(24, 'x')})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dwTag);
        device.ClearLog();
        ASSERT_EQ(LXWriteNVMData(kTestCtrlId, &dwHandle, r.dwTag, r.dwType, r.host.data(), 0), 0);
        const uint16_t wType = static_cast<uint16_t>(255 + r.dwTag);
        EXPECT_EQ(Transcript(), std::vector<std::string>{"AA " + std::to_string(wType) + " " +
                                                         std::to_string(r.wire.size())});
        EXPECT_EQ(device.SentData(wType), r.wire);
        Bytes back;
        ASSERT_EQ(ReadBlock(dwHandle, r.dwTag, &back), 0);
        // The two lengths can differ either way, so only the common part is compared: tag 3 reads
        // 12 bytes after 6 were written, and tag 1 reads 16 after 24 were written.
        back.resize(std::min(back.size(), r.host.size()));
        EXPECT_EQ(back, Bytes(r.host.begin(), r.host.begin() + back.size()));
    }
}

// Each row makes one call with one thing wrong and expects LX_ERR_PARAMETER before any command
// goes out.
TEST_F(NvmTest, RefusedCallsSendNothing)
{
    const Bytes v1 = PatternRecord(1), v2 = PatternRecord(2);
    // Shared by the rows that write a whole record. Each of their calls sets byte 2, the host's
    // version, itself, because an earlier row may have left another value there.
    uint8_t bRecord[LX_NVM_BUFFER_SIZE] = {};
    uint8_t bValue[24] = {};
    // Given to the refused reads as the request for a new block. It must still be null after each
    // row, or a refused read would have handed out memory.
    void* pNull = nullptr;
    struct Row {
        const char* pszName;
        const Bytes& record;
        // Byte 89 of the inquiry for this row. Clearing one bit withdraws one service and keeps
        // the others, so the refusal can only come from that bit.
        uint8_t b89;
        std::function<long(uint32_t*)> call;
        // Null where the row expects no particular message.
        const char* pszLog;
    };
    const Row rows[] = {
        {"version-2 tag on a version-1 memory", v1, kAllServices,
         [&](uint32_t* h) { return LXReadNVMData(kTestCtrlId, h, &pNull, 12); }, "Not support version 2 tag."},
        {"tag write of version 2 on version 1", v1, kAllServices,
         [&](uint32_t* h) { return LXWriteNVMData(kTestCtrlId, h, 11, 3, bValue, 0); }, "Not support version 2 tag."},
        {"tag above 22", v2, kAllServices, [&](uint32_t* h) { return LXReadNVMData(kTestCtrlId, h, &pNull, 23); },
         "Unknow Tag."},
        {"write of tag above 22", v2, kAllServices,
         [&](uint32_t* h) { return LXWriteNVMData(kTestCtrlId, h, 23, 3, bValue, 0); }, "Unknow Tag."},
        {"whole read not offered", v2, kAllServices & ~0x10,
         [&](uint32_t* h) { return LXReadNVMData(kTestCtrlId, h, &pNull, 0); }, "Not support read whole NVRAM."},
        {"tag read not offered", v2, kAllServices & ~0x08,
         [&](uint32_t* h) { return LXReadNVMData(kTestCtrlId, h, &pNull, 4); }, "Not support read specific tag NVRAM."},
        {"whole write not offered", v2, kAllServices & ~0x04,
         [&](uint32_t* h) { bRecord[2] = 200; return LXWriteNVMData(kTestCtrlId, h, 0, 0, bRecord, 0); },
         "Not support write whole NVRAM."},
        {"tag write not offered", v2, kAllServices & ~0x02,
         [&](uint32_t* h) { return LXWriteNVMData(kTestCtrlId, h, 4, 3, bValue, 0); },
         "Not support write specific tag NVRAM."},
        {"type code 0", v2, kAllServices, [&](uint32_t* h) { return LXWriteNVMData(kTestCtrlId, h, 4, 0, bValue, 0); },
         "Unknow Type."},
        {"type code 7", v2, kAllServices, [&](uint32_t* h) { return LXWriteNVMData(kTestCtrlId, h, 4, 7, bValue, 0); },
         "Unknow Type."},
        {"type shorter than the tag", v2, kAllServices,
         [&](uint32_t* h) { return LXWriteNVMData(kTestCtrlId, h, 4, 1, bValue, 0); }, nullptr},
        {"three words in two bytes", v2, kAllServices,
         [&](uint32_t* h) { return LXWriteNVMData(kTestCtrlId, h, 3, 2, bValue, 0); }, nullptr},
        {"host record 100 to a version-2 memory", v2, kAllServices,
         [&](uint32_t* h) { bRecord[2] = 100; return LXWriteNVMData(kTestCtrlId, h, 0, 0, bRecord, 0); },
         "Version not match!"},
        {"host record of version 150", v2, kAllServices,
         [&](uint32_t* h) { bRecord[2] = 150; return LXWriteNVMData(kTestCtrlId, h, 0, 0, bRecord, 0); },
         "Not support user version = 150"},
        {"no block pointer", v2, kAllServices, [&](uint32_t* h) { return LXReadNVMData(kTestCtrlId, h, nullptr, 0); },
         nullptr},
        {"no data", v2, kAllServices, [&](uint32_t* h) { return LXWriteNVMData(kTestCtrlId, h, 4, 3, nullptr, 0); },
         nullptr},
        {"no initialisation record", v2, kAllServices,
         [&](uint32_t* h) { return LXInitializeNVM(kTestCtrlId, h, nullptr); }, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        // A new capture for each row, so a message from an earlier row cannot satisfy this one.
        LogCapture log;
        uint32_t dwHandle = OpenWith(r.record, r.b89);
        EXPECT_EQ(r.call(&dwHandle), LX_ERR_PARAMETER);
        EXPECT_TRUE(device.Commands().empty());
        if (r.pszLog) {
            EXPECT_TRUE(log.Contains(r.pszLog));
        }
        EXPECT_EQ(pNull, nullptr);
    }
}

// Separates three ways to fail: a fault reported by the device on a read, the same on a write, and
// a record that arrives well but has an unknown version.
TEST_F(NvmTest, DeviceFailuresAndUnknownVersionsFailTheRead)
{
    Bytes version3 = PatternRecord(2);
    version3[2] = 3;
    LogCapture log;
    uint32_t dwHandle = OpenWith(PatternRecord(2), kAllServices);
    Bytes out;
    // 258 is 255 + 3, the data type of tag 3, so the fault meets exactly the read that follows.
    device.InjectFault(CheckConditionOn(0xA8, 258, 4));
    EXPECT_EQ(ReadBlock(dwHandle, 3, &out), LX_ERR_HARDWARE);
    device.InjectFault(CheckConditionOn(0xAA, 133, 4));
    uint8_t bRecord[LX_NVM_BUFFER_SIZE] = {};
    // The host's version must fit the memory. Otherwise the write would be refused with
    // LX_ERR_PARAMETER before it could meet the fault.
    bRecord[2] = 200;
    EXPECT_EQ(LXWriteNVMData(kTestCtrlId, &dwHandle, 0, 0, bRecord, 0), LX_ERR_HARDWARE);

    // The record is replaced after the open, so it is the read itself that must notice version 3.
    nvm->SetRecord(version3);
    EXPECT_EQ(ReadBlock(dwHandle, 0, &out), LX_ERR_FAILURE);
    EXPECT_TRUE(log.Contains("FW return unknowed version."));
    // Holds for all the failed reads above, since ReadBlock fills the result as soon as any block
    // comes back.
    EXPECT_TRUE(out.empty());
}

// LXTestNVM reads the record, writes it with test dates, reads it back and writes the original
// again. The rows break this sequence at different points and check the result and what the device
// is left with.
TEST_F(NvmTest, TestWritesTodayReadsItBackAndRestoresTheRecord)
{
    const tm today = Today();
    // Day, month, year: the order this test writes, unlike the month-first order LXInitializeNVM
    // uses.
    const Bytes date = Cat({Be16(static_cast<uint16_t>(today.tm_mday)), Be16(static_cast<uint16_t>(today.tm_mon + 1)),
                               Be16(static_cast<uint16_t>(today.tm_year + 1900))});
    struct Row {
        const char* pszName;
        uint8_t bVersion;
        // Runs after the device is opened and just before the call, so the fault meets the
        // commands of the test itself.
        std::function<void()> arrange;
        long lWant;
        bool blRestored;
    };
    const Row rows[] = {
        {"passes on version 1", 1, [] {}, 0, true},
        {"passes on version 2", 2, [] {}, 0, true},
        {"read-back differs", 2, [this] { nvm->CorruptNextReadBack(); }, LX_ERR_GENERAL, true},
        {"read-back fails", 2,
         [this] {
             auto f = CheckConditionOn(0xA8, 105, 4);
             // Lets through the two reads that fetch the original, the short one of 5 bytes and
             // the whole one, so the third read, the first of the read-back, fails.
             f.dwSkip = 2;
             device.InjectFault(f);
         },
         LX_ERR_HARDWARE, true},
        // The device keeps the test's dates: never a success.
        {"restore fails", 2, [this] { nvm->FailWrite(1); }, LX_ERR_HARDWARE, false},
        {"restore fails after a differing read-back", 1,
         [this] {
             // A differing read-back alone gives LX_ERR_GENERAL. When the restore fails as well,
             // its LX_ERR_HARDWARE is the result that counts.
             nvm->CorruptNextReadBack();
             nvm->FailWrite(1);
         },
         LX_ERR_HARDWARE, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        const Bytes before = PatternRecord(r.bVersion);
        LogCapture log;
        uint32_t dwHandle = OpenWith(before, kAllServices);
        r.arrange();
        EXPECT_EQ(LXTestNVM(kTestCtrlId, &dwHandle), r.lWant);
        EXPECT_TRUE(log.Contains("=> TestNVM -------> HDevice = 1"));
        EXPECT_TRUE(log.Contains("<= TestNVM ret=" + std::to_string(r.lWant)));
        const std::string read = "A8 105 " + std::to_string(before.size());
        const std::string write = r.bVersion == 1 ? "AA 133 134" : "AA 133 263";
        // The full sequence is compared only for the passing rows, since a failed command brings
        // others with it, such as the E3 after a failed read.
        if (r.lWant == 0) {
            EXPECT_EQ(Transcript(), (std::vector<std::string>{"A8 105 5", read, write, "A8 105 5", read, write}));
        }
        EXPECT_EQ(nvm->Record() == before, r.blRestored);

        // The test's record: today's date twice, day of month first.
        std::vector<Bytes> writes;
        for (const lxsim::SimLogEntry& e : device.Log())
            if (e.kind == lxsim::SimLogEntry::DataOut)
                writes.push_back(e.bytes);
        // Two writes in every row: the restore is attempted even when the read-back failed or
        // differed.
        ASSERT_EQ(writes.size(), 2u);
        // The dates start at 32 or 33 in the record. The two bytes added after the length move
        // them to 34 or 35 in the block sent.
        const size_t nDate = (r.bVersion == 1 ? 32 : 33) + 2;
        EXPECT_EQ(Bytes(writes[0].begin() + nDate, writes[0].begin() + nDate + 12), Cat({date, date}));
    }
}

// The fault has no skip count and so hits the first 5-byte read. Without the original in hand
// nothing may be written, so neither the test's write nor a restore follows.
TEST_F(NvmTest, FirstReadFailureEndsTheTestAtOnce)
{
    uint32_t dwHandle = OpenWith(PatternRecord(2), kAllServices);
    device.InjectFault(CheckConditionOn(0xA8, 105, 4));
    EXPECT_EQ(LXTestNVM(kTestCtrlId, &dwHandle), LX_ERR_HARDWARE);
    EXPECT_EQ(Transcript(), (std::vector<std::string>{"A8 105 5", "E3"}));
}

// Builds the expected record byte by byte and compares all of it, so a byte that should have been
// cleared counts as much as one that should have been set.
TEST_F(NvmTest, InitialisationWritesANewRecordKeepingTheEdges)
{
    const tm today = Today();
    NVMINITDATA_VER200 init{};
    init.wVersion = 200;
    std::memcpy(init.SN, "INIT-SN-0042", 12);
    init.CCDType = 7;
    init.FunctionIndex = 9;
    struct Row {
        const char* pszName;
        uint8_t bVersion;
        // A record of a version other than 200 is not refused. Its serial number, CCD type and
        // function index are simply not taken over.
        uint16_t wInitVersion;
        bool blPowerOff;
    };
    const Row rows[] = {
        {"version 1, record of 200", 1, 200, false},
        {"version 2, record of 200, power-off time", 2, 200, true},
        {"version 2, record of another version", 2, 100, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        const Bytes before = PatternRecord(r.bVersion);
        LogCapture log;
        // Bit 6 of inquiry byte 89 announces the power-off time; only then does the new record get
        // one.
        uint32_t dwHandle = OpenWith(before, r.blPowerOff ? kAllServices | 0x40 : kAllServices);
        init.wVersion = r.wInitVersion;
        ASSERT_EQ(LXInitializeNVM(kTestCtrlId, &dwHandle, &init), 0);
        EXPECT_TRUE(log.Contains("<= InitializeNVM ret=0"));
        EXPECT_EQ(Transcript(), (std::vector<std::string>{"A8 105 5", "A8 105 " + std::to_string(before.size()),
                                                           r.bVersion == 1 ? "AA 133 134" : "AA 133 263"}));
        // The record the device now holds: its header as before, the rest new.
        const size_t s = r.bVersion == 1 ? 0 : 1;
        // Starting from zeros demands that every byte not set below has lost its old pattern.
        Bytes want(before.size(), 0);
        // Control id, version and length: 4 bytes in version 1, 5 in version 2.
        std::copy_n(before.begin(), 4 + s, want.begin());
        std::copy_n(before.begin() + 20 + s, 12, want.begin() + 20 + s);   // the six edge adjustments
        const Bytes born = Cat({Be16(static_cast<uint16_t>(today.tm_mon + 1)), Be16(static_cast<uint16_t>(today.tm_mday)),
                                   Be16(static_cast<uint16_t>(today.tm_year + 1900))});
        // Only the first of the two date places is filled; the second, six bytes further on, stays
        // zero.
        std::copy(born.begin(), born.end(), want.begin() + 32 + s);
        // The number lies at 74 and 75, so a value below 256 shows in its second byte only. The
        // 240 at 127 below follows the same rule.
        want[75 + s] = 15;   // PowerSavingTime, big-endian
        if (r.wInitVersion == 200) {
            std::copy_n(init.SN, 24, want.begin() + 50 + s);
            want[48 + s] = 7;
            want[125 + s] = 9;
        }
        if (r.blPowerOff)
            want[127 + s] = 240;
        EXPECT_EQ(nvm->Record(), want);
        // An empty result when nothing was sent makes the size check fail instead of letting the
        // next line read past the end.
        const Bytes sent = device.SentData(133).value_or(Bytes{});
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0] | sent[1], 0);   // the new record's control id
    }
}

// With an imprinter, initialisation goes on after the device's own record: it reads the
// imprinter's memory, changes some places and writes the whole block back.
TEST_F(NvmTest, InitialisationEditsTheImprintersMemory)
{
    profile.blImprinter = true;
    profile.ApplyTo(device);
    const tm today = Today();
    NVMINITDATA_VER200 init{};
    init.wVersion = 200;
    std::memcpy(init.SN, "IMPRINTER-SN-0001", 17);
    // Its length field (the u16 at 23 of the information) says 0x117 bytes plus 7.
    const size_t nBlock = 0x100 + 23 + 7;
    Bytes memory(nBlock);
    // The filling is non-zero throughout the places that get cleared, so a clearing that did not
    // happen is seen.
    for (size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<uint8_t>(i + 1);
    nvm->SetImprinterMemory(memory);
    // Sets byte 97 of the inquiry for this device, in addition to the profile's imprinter setting.
    uint32_t dwHandle = OpenWith(PatternRecord(2), kAllServices, {{97, 0x04}});
    ASSERT_EQ(LXInitializeNVM(kTestCtrlId, &dwHandle, &init), 0);
    EXPECT_EQ(Transcript(), (std::vector<std::string>{"A8 105 5", "A8 105 261", "AA 133 263", "A8 513 71",
                                                       "A8 523 " + std::to_string(nBlock),
                                                       "AA 523 " + std::to_string(nBlock)}));
    Bytes want = memory;
    // Eight bytes from 17 are cleared and the four after them get a fixed count, big-endian.
    std::fill(want.begin() + 17, want.begin() + 25, 0);
    const Bytes count = {0x06, 0xB4, 0x9D, 0x20};   // 112500000
    std::copy(count.begin(), count.end(), want.begin() + 25);
    for (size_t n : {55, 57, 59})
        want[n] = want[n + 1] = 0;
    // The serial number takes 89 to 112 and the date 113 to 118, so the edits reach up to byte
    // 119.
    std::copy_n(init.SN, 24, want.begin() + 89);
    const Bytes date = Cat({Be16(static_cast<uint16_t>(today.tm_mon + 1)), Be16(static_cast<uint16_t>(today.tm_mday)),
                               Be16(static_cast<uint16_t>(today.tm_year + 1900))});
    std::copy(date.begin(), date.end(), want.begin() + 113);
    Bytes got = nvm->ImprinterMemory();
    got[0] = want[0];   // the control id of the read
    got[1] = want[1];
    EXPECT_EQ(got, want);
}

// The last edit ends at 113 + 6 = 119 bytes. A memory of 118 is one byte too small and must not be
// touched.
TEST_F(NvmTest, ImprinterMemoryTooShortForItsEditsIsRefused)
{
    profile.blImprinter = true;
    profile.ApplyTo(device);
    Bytes info = profile.ImprinterInfo();
    info[23] = 0;
    info[24] = 111;   // 118 bytes with the 7
    device.SetReadData(0x0201, info);
    nvm->SetImprinterMemory(Bytes(118, 0xAB));
    NVMINITDATA_VER200 init{};
    uint32_t dwHandle = OpenWith(PatternRecord(2), kAllServices, {{97, 0x04}});
    EXPECT_EQ(LXInitializeNVM(kTestCtrlId, &dwHandle, &init), LX_ERR_FAILURE);
    // The device's own record is already rewritten when the size is found too small. Only the
    // imprinter's part is given up, before its memory is read.
    EXPECT_EQ(Transcript(), (std::vector<std::string>{"A8 105 5", "A8 105 261", "AA 133 263", "A8 513 71"}));
    EXPECT_EQ(nvm->ImprinterMemory(), Bytes(118, 0xAB));
}

TEST_F(NvmTest, NothingReachesTheDeviceWhileAJobRuns)
{
    uint32_t dwHandle = OpenWith(PatternRecord(2), kAllServices);
    Item(dwHandle).blJobRunning = true;
    void* p = nullptr;
    // The arguments are otherwise acceptable, with host version 200 and a type that fits tag 4, so
    // LX_ERR_DEVICE_BUSY can only come from the running job.
    uint8_t bRecord[LX_NVM_BUFFER_SIZE] = {};
    bRecord[2] = 200;
    NVMINITDATA_VER200 init{};
    EXPECT_EQ(LXReadNVMData(kTestCtrlId, &dwHandle, &p, 0), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(LXReadNVMData(kTestCtrlId, &dwHandle, &p, 4), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(LXWriteNVMData(kTestCtrlId, &dwHandle, 0, 0, bRecord, 0), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(LXWriteNVMData(kTestCtrlId, &dwHandle, 4, 3, bRecord, 0), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(LXTestNVM(kTestCtrlId, &dwHandle), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(LXInitializeNVM(kTestCtrlId, &dwHandle, &init), LX_ERR_DEVICE_BUSY);
    EXPECT_TRUE(device.Commands().empty());
    Item(dwHandle).blJobRunning = false;
}
