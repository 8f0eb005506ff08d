// The NVM record, the QM NVM block and the endorser NVRAM through the service
// exports, in the test's process against the classic model on the emulated bus.
#include "ClassicSelectTest.h"

#include "classic/service/LXLLDNvm.h"

#include <numeric>

using lxsim::Bytes;
using lxsim::SimClassicFault;
using lxsim::SimClassicFaultKind;
using lxsim::SimClassicSense;

namespace {

// The numeric fields of the record as (offset, width): big-endian on the wire.
const std::vector<std::pair<uint32_t, uint32_t>>& NumericFields()
{
    // Built once, on first use. The offsets are those of the packed record: the 32-bit field at 73
    // is not aligned, and the bytes outside the list are text or single bytes that keep their
    // order.
    static const std::vector<std::pair<uint32_t, uint32_t>> fields = [] {
        std::vector<std::pair<uint32_t, uint32_t>> v = {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {73, 4}, {77, 4}, {81, 4},
                                                        {70, 2}, {122, 2}};
        // Fourteen 16-bit fields in a row, from offset 16 to the one at 42, which ends at byte 43.
        for (uint32_t at = 16; at <= 42; at += 2)
            v.push_back({at, 2});
        return v;
    }();
    return fields;
}

// The record's bytes as the device holds them.
Bytes Wire(const NVMDATA& r)
{
    // Takes the host's bytes and reverses each numeric field in place. On a little-endian host
    // RollerCount 1000 is E8 03 00 00 in memory and becomes 00 00 03 E8.
    Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof r);
    for (auto [at, width] : NumericFields())
        std::reverse(b.begin() + at, b.begin() + at + width);
    return b;
}

// Gives each byte a value of its own, 0x11 at offset 0 up to 0x90 at offset 127, so a field that
// is swapped wrongly or lands elsewhere shows up.
NVMDATA Distinct()
{
    NVMDATA r;
    uint8_t* p = reinterpret_cast<uint8_t*>(&r);
    for (uint32_t i = 0; i < sizeof r; ++i)
        p[i] = uint8_t(0x11 + i);
    // Overwrites the pattern with a round number whose wire bytes a test can spell out.
    r.RollerCount = 1000;
    return r;
}

// Bytes 4 and 5 of the block, high byte first: 00 14 is 20.
uint16_t Qualifier(const Bytes& command)
{
    return uint16_t(command[4] << 8 | command[5]);
}

// The qualifiers of the NVM record writes the device saw.
std::vector<uint16_t> RecordWrites(const lxsim::SimClassicDevice& d)
{
    // Selects by the data type 0x85 alone. The QM block is written under the same type with
    // qualifier 0x00F0 and would be listed too, so the tests that use this select no QM features.
    std::vector<uint16_t> v;
    for (const Bytes& c : d.Commands())
        if (c[0] == 0x2A && c[2] == 0x85)
            v.push_back(Qualifier(c));
    return v;
}

// Hits the record write that comes after dwSkip others: 0 fails the first, 1 the second. Tests
// that need a failing record read change the opcode to 0x28 and the type to 0x69.
SimClassicFault FailingRecordWrite(uint32_t dwSkip)
{
    SimClassicFault f;
    f.kind = SimClassicFaultKind::CheckCondition;
    f.iOpcode = 0x2A;
    f.iDataType = 0x85;
    f.sense = SimClassicSense::Code(0x04, 0x4400);
    f.dwSkip = dwSkip;
    return f;
}

class ClassicNvmTest : public ClassicSelectTest {
protected:
    // Brings the scanner up again with another feature set. The device must already be on the bus;
    // the journal is emptied afterwards, so that a test sees only the traffic of its own calls.
    void Reselect(std::vector<Device_Features> features)
    {
        TestFeatures() = std::move(features);
        ASSERT_TRUE(InitializeScanner());
        device.ClearJournal();
    }
    // Sets what the device answers to a record read. Reads use type 0x69 and writes 0x85, hence
    // the two types throughout these tests.
    void Store(const NVMDATA& r) { device.SetReadData(0x69, Wire(r)); }
    // The record as ReadNVMData gives it, as bytes.
    Bytes Stored()
    {
        NVMDATA r;
        // This is a device read of its own and adds to the journal, so tests look at the traffic
        // before they call it.
        EXPECT_TRUE(ReadNVMData(&r));
        return Bytes(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
    }
};

} // namespace

TEST_F(ClassicNvmTest, RecordTravelsBigEndianAndComesBackInHostOrder)
{
    ASSERT_TRUE(Select({DF_FormalName}));
    NVMDATA r = Distinct();
    const NVMDATA before = r;
    ASSERT_TRUE(WriteNVMData(&r));
    EXPECT_EQ(0, memcmp(&r, &before, sizeof r));   // the caller's record is its own
    const auto sent = device.Sent(0x85, 0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, Wire(before));
    // RollerCount at offset 73, spelled out in bytes so that the test does not rest on Wire alone:
    // 1000 is 0x03E8.
    EXPECT_EQ(Bytes(sent->begin() + 73, sent->begin() + 77), (Bytes{0x00, 0x00, 0x03, 0xE8}));
    NVMDATA back;
    // Filled beforehand, so a read that leaves part of the record alone cannot pass.
    memset(&back, 0xEE, sizeof back);
    ASSERT_TRUE(ReadNVMData(&back));
    EXPECT_EQ(0, memcmp(&back, &before, sizeof back));
    // The cast makes an aligned copy. The field sits at offset 73, and EXPECT_EQ would otherwise
    // bind a reference to it.
    EXPECT_EQ(uint32_t(back.RollerCount), 1000u);
    EXPECT_EQ(CommandTexts(device), (std::vector<std::string>{"2A 85/0000 128", "28 69/0A0D 128"}));

    // A failed read reports the device's pair.
    SimClassicFault f = FailingRecordWrite(0);
    f.iOpcode = 0x28;
    f.iDataType = 0x69;
    device.InjectFault(f);
    EXPECT_FALSE(ReadNVMData(&back));
    // The expected code is worked out from the very sense bytes the device sends, so it follows
    // the sense in FailingRecordWrite.
    EXPECT_EQ(dwStatusLong, ClassicSenseCode(f.sense.Encode(LXLLD_SENSE_SIZE).data()));
    EXPECT_FALSE(ReadNVMData(nullptr));
    EXPECT_EQ(dwStatusLong, 2005u);
}

TEST_F(ClassicNvmTest, WriteQualifierRule)
{
    // Without features WriteNVMData uses qualifier 0, the name write 19 and the others 20.
    // DF_NVMQualifier2 turns all of them into 2, DF_Feature19 into 0, and with both features the 2
    // wins.
    struct Case {
        std::vector<Device_Features> features;
        uint16_t wWrite, wRule20, wRule19;
    } const cases[] = {
        {{}, 0, 20, 19},
        {{DF_NVMQualifier2}, 2, 2, 2},
        {{DF_Feature19}, 0, 0, 0},
        {{DF_NVMQualifier2, DF_Feature19}, 2, 2, 2},
    };
    Plug(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.features.size() << " features, write " << c.wWrite);
        Reselect(c.features);
        NVMDATA r{};
        ASSERT_TRUE(WriteNVMData(&r));
        char szName[] = "Name";
        ASSERT_TRUE(SetNVRAMValue(szName, 4, 1));
        ASSERT_TRUE(TestNVM());
        EdgeData e{};
        ASSERT_TRUE(SendEdgeData(&e, 0));
        NVMInitialData init{};
        init.dwSize = sizeof init;
        ASSERT_TRUE(InitializeNVM(&init));
        // Six writes in the order of the calls: one from WriteNVMData, one from SetNVRAMValue, two
        // from TestNVM (the test record and the restore), one each from SendEdgeData and
        // InitializeNVM.
        EXPECT_EQ(RecordWrites(device),
                  (std::vector<uint16_t>{c.wWrite, c.wRule19, c.wRule20, c.wRule20, c.wRule20, c.wRule20}));
    }
    // WriteNVMDataWithQualifier sends the caller's qualifier.
    NVMDATA r{};
    device.ClearJournal();
    // The features of the last row are still selected and would give 2; the caller's value goes
    // out instead.
    ASSERT_TRUE(WriteNVMDataWithQualifier(&r, 0x1234));
    EXPECT_EQ(RecordWrites(device), (std::vector<uint16_t>{0x1234}));
}

TEST_F(ClassicNvmTest, TestNvmWritesTheDatesAndPutsTheRecordBack)
{
    ASSERT_TRUE(Select());
    const NVMDATA original = Distinct();
    Store(original);

    ASSERT_TRUE(TestNVM());
    // Read the record, write it with test dates, read it back to compare, write the original
    // again. Qualifier 0x0014 is the 20 of the rule above.
    EXPECT_EQ(CommandTexts(device), (std::vector<std::string>{"28 69/0A0D 128", "2A 85/0014 128", "28 69/0A0D 128",
                                                              "2A 85/0014 128"}));
    const auto commands = device.Journal();
    NVMDATA test = original;
    test.BornMonth = 1;
    test.BornDay = 2;
    test.BornYear = 3;
    test.FirstScanMonth = 4;
    test.FirstScanDay = 5;
    test.FirstScanYear = 6;
    std::vector<Bytes> writes;
    // Only the data-out phases carry the record as sent; command and status entries are passed
    // over.
    for (const auto& phase : commands)
        if (phase.kind == lxsim::SimClassicPhase::DataOut)
            writes.push_back(phase.bytes);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], Wire(test));
    EXPECT_EQ(writes[1], Wire(original));
    EXPECT_EQ(0, memcmp(Stored().data(), &original, sizeof original));

    // A device that does not keep the dates: 123/2999, and the record put back.
    device.nvm.DropDates(true);
    dwStatus = dwStatusLong = 0;
    EXPECT_FALSE(TestNVM());
    EXPECT_EQ(dwStatus, 123u);
    EXPECT_EQ(dwStatusLong, 2999u);
    device.nvm.DropDates(false);
    EXPECT_EQ(0, memcmp(Stored().data(), &original, sizeof original));

    // The restore fails: so does the test, with the restore's pair.
    const SimClassicFault f = FailingRecordWrite(1);
    const uint32_t dwSense = ClassicSenseCode(f.sense.Encode(LXLLD_SENSE_SIZE).data());
    device.InjectFault(f);
    dwStatus = dwStatusLong = 0;
    EXPECT_FALSE(TestNVM());
    EXPECT_EQ(dwStatusLong, dwSense);

    // The test write fails: false with its pair, and the record still goes back.
    Store(original);
    device.InjectFault(FailingRecordWrite(0));
    device.ClearJournal();
    EXPECT_FALSE(TestNVM());
    EXPECT_EQ(dwStatusLong, dwSense);
    // The refused test write and the restore after it. The restore is tried even though nothing
    // should have changed.
    EXPECT_EQ(RecordWrites(device).size(), 2u);
    EXPECT_EQ(0, memcmp(Stored().data(), &original, sizeof original));
}

TEST_F(ClassicNvmTest, InitializeNvmIsTheFactoryRecordAndTheQMBlock)
{
    // The QM block is written only with DF_QMNVMBlock and a size feature together; with both sizes
    // 176 wins. The power times come from bit 0x04 of inquiry byte 149, as 15 and 240, or 14 and
    // 120 with DF_PowerTimes; without the bit both stay 0.
    struct Case {
        std::vector<Device_Features> features;
        uint32_t dwSize;        // of the initialisation record
        uint8_t b149;
        uint32_t dwQM;          // 0: no block written
        uint16_t wSaving, wOff;
    } const cases[] = {
        {{}, 55, 0x04, 0, 15, 240},
        {{}, 28, 0x00, 0, 0, 0},
        {{DF_PowerTimes}, 55, 0x04, 0, 14, 120},
        {{DF_QMNVMBlock, DF_QMNVMBlock160}, 55, 0, 160, 0, 0},
        {{DF_QMNVMBlock, DF_QMNVMBlock176}, 55, 0, 176, 0, 0},
        {{DF_QMNVMBlock, DF_QMNVMBlock160, DF_QMNVMBlock176}, 55, 0, 176, 0, 0},
        {{DF_QMNVMBlock160}, 55, 0, 0, 0, 0},
        {{DF_QMNVMBlock}, 55, 0, 0, 0, 0},
    };
    Bytes inquiry = lxsim::SimClassicInquiry("QM Scanner");
    Plug(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.features.size() << " features, size " << c.dwSize << ", QM " << c.dwQM);
        // The inquiry changes before Reselect, because the scanner is initialised there and has to
        // see this row's byte 149.
        inquiry[149] = c.b149;
        device.SetInquiry(inquiry);
        Reselect(c.features);
        Store(Distinct());
        device.nvm.SetQMBlock(Bytes(176, 0xEE));
        NVMInitialData init;
        // The filler makes it visible if fields beyond dwSize are used. It has to come before
        // dwSize is set, which it would overwrite.
        memset(&init, 0x5A, sizeof init);
        init.dwSize = c.dwSize;
        memcpy(init.SN, "SERIAL-0123456789-ABCDEF", 24);
        init.CCDType = 7;
        init.FunctionCode = 9;
        ASSERT_TRUE(InitializeNVM(&init));

        const NVMDATA current = Distinct();
        // The factory record starts from zeros. Of the device's current record only the 12 bytes
        // from LeadingEdgeFletbed on are kept, so the edge offsets survive the initialisation.
        NVMDATA want{};
        memcpy(&want.LeadingEdgeFletbed, &current.LeadingEdgeFletbed, 12);
        want.BornMonth = 3;
        want.BornDay = 4;
        want.BornYear = 2031;
        memcpy(want.SN, init.SN, 24);
        // dwSize says how much of the initialisation record is valid. 55 covers both fields; 28
        // covers neither, and they go out as 0 although init holds 7 and 9.
        want.CCDType = c.dwSize > 47 ? 7 : 0;
        want.FunctionCode = c.dwSize > 54 ? 9 : 0;
        want.PowerSavingTime = c.wSaving;
        want.PowerOffTime = c.wOff;
        const auto sent = device.Sent(0x85, 20);
        ASSERT_TRUE(sent);
        EXPECT_EQ(*sent, Wire(want));

        const Bytes qm = device.nvm.QMBlock();
        // Without a block written, the 0xEE put in before the call must still be there.
        if (!c.dwQM) {
            EXPECT_EQ(qm, Bytes(176, 0xEE));
            continue;
        }
        const bool blLong = c.dwQM == 176;
        EXPECT_EQ(CommandTexts(device).back(), blLong ? "2A 85/00F0 176" : "2A 85/00F0 160");
        // The date of the record in single bytes: month 3, day 4 and the year 2031 as 31.
        EXPECT_EQ(qm[12], 3);
        EXPECT_EQ(qm[13], 4);
        EXPECT_EQ(qm[14], 31);
        // Only the first 14 of the 24 serial characters fit, with a zero behind them at 39.
        EXPECT_EQ(std::string(qm.begin() + 25, qm.begin() + 39), "SERIAL-0123456");
        EXPECT_EQ(qm[39], 0);
        // The two forms differ in byte order: the 176-byte block holds its words high byte first,
        // the 160-byte one low byte first. The value 15 at offset 102 is 00 0F in the long form
        // and 0F 00 in the short one.
        auto word = [&](uint32_t at) { return blLong ? uint16_t(qm[at] << 8 | qm[at + 1]) : uint16_t(qm[at + 1] << 8 | qm[at]); };
        EXPECT_EQ(word(96), kTestVendor);
        EXPECT_EQ(word(98), kTestProduct);
        // The sum of the two words before it, cut to 16 bits.
        EXPECT_EQ(word(100), uint16_t(kTestVendor + kTestProduct));
        // The length of the text at 104, as the word at 128 is the length of the one at 130.
        EXPECT_EQ(word(102), 15);
        EXPECT_EQ(std::string(qm.begin() + 104, qm.begin() + 119), "Marlow-Thatcher");
        EXPECT_EQ(word(128), 10);   // "QM Scanner" without its trailing blanks
        // Ten characters padded with zeros to 16. The length is given to the string constructor,
        // which would otherwise stop at the first zero.
        EXPECT_EQ(std::string(qm.begin() + 130, qm.begin() + 146), std::string("QM Scanner\0\0\0\0\0\0", 16));
        const uint32_t dwLast = c.dwQM - 1;
        // The last byte is the sum of all bytes before it modulo 256, at 159 or 175. Any later
        // change to the block needs it worked out anew.
        EXPECT_EQ(qm[dwLast], uint8_t(std::accumulate(qm.begin(), qm.begin() + dwLast, 0u)));
        // The short block must not touch the 16 bytes behind it.
        if (!blLong) {
            EXPECT_EQ(Bytes(qm.begin() + 160, qm.end()), Bytes(16, 0xEE));
        }
    }
}

TEST_F(ClassicNvmTest, InitializeNvmFillsTheEndorsersNvram)
{
    // The endorser is set up before Select, so it is there when the scanner is brought up.
    EndorserUsbIO::Settings().bEndorser = 1;
    EndorserUsbIO::Settings().inquiry[42] = 0x10;
    ASSERT_TRUE(Select({DF_FormalName}));
    device.nvm.SetEndorserNvram(Bytes(128, 0xEE));
    NVMInitialData init{};
    init.dwSize = sizeof init;
    memcpy(init.SN, "ENDORSED-SERIAL-24-CHARS", 24);
    ASSERT_TRUE(InitializeNVM(&init));
    const Bytes e = device.nvm.EndorserNvram();
    // Three 32-bit numbers from offset 10, high byte first: 0, 0 and 0x044AA200, which is
    // 72,000,000.
    EXPECT_EQ(Bytes(e.begin() + 10, e.begin() + 22), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x4A, 0xA2, 0x00}));
    // The power-off time, 0x00F0 or 240, the same as in the scanner's own record without
    // DF_PowerTimes.
    EXPECT_EQ(Bytes(e.begin() + 22, e.begin() + 24), (Bytes{0x00, 0xF0}));
    EXPECT_EQ(Bytes(e.begin() + 42, e.begin() + 48), Bytes(6, 0));
    EXPECT_EQ(std::string(e.begin() + 80, e.begin() + 104), "ENDORSED-SERIAL-24-CHARS");
    // The date as three words: 3, 4 and 0x07EF, which is 2031.
    EXPECT_EQ(Bytes(e.begin() + 104, e.begin() + 110), (Bytes{0, 3, 0, 4, 0x07, 0xEF}));
    // A byte between the written fields keeps its old value: the NVRAM is filled field by field,
    // not as a whole.
    EXPECT_EQ(e[24], 0xEE);
    // Eleven writes, by qualifier.
    std::vector<uint16_t> q;
    for (const Bytes& c : device.Commands())
        if (c[0] == 0x2A && c[2] == 0xD1)
            q.push_back(Qualifier(c));
    EXPECT_EQ(q, (std::vector<uint16_t>{18, 18, 18, 20, 20, 20, 20, 20, 20, 20, 18}));
}

TEST_F(ClassicNvmTest, SetNvramValueByTag)
{
    EndorserUsbIO::Settings().bEndorser = 1;
    ASSERT_TRUE(Select({DF_FormalName}));
    const NVMDATA original = Distinct();
    // Values go in low byte first and land high byte first: E8 03 00 00 for tag 9 is stored as 00
    // 00 03 E8. Tags 0 and 3 to 6 send a record without reading it first. A wrong size for tags
    // 11, 12 and 17 and an unknown tag do nothing and still return true; a wrong size for 13 or 16
    // returns false.
    struct Case {
        uint16_t wTag;
        Bytes value;
        // Endorser writes are 8 bytes longer than their value: 4 bytes travel as 12, 24 as 32.
        const char* pszTraffic;   // the commands, "" for none
        uint32_t dwAt;            // where the value lands (record, or endorser NVRAM for D1)
        Bytes landed;
        bool blResult = true;
    } const cases[] = {
        {1, {'N', 'a', 'm', 'e'}, "28 69/0A0D 128,2A 85/0013 128", 102, {'N', 'a', 'm', 'e'}},
        {2, {'I', 'D'}, "28 69/0A0D 128,2A 85/0013 128", 86, {'I', 'D'}},
        {7, {4, 0, 5, 0, 0xE1, 0x07}, "28 69/0A0D 128,2A 85/0012 128", 34, {0, 4, 0, 5, 0x07, 0xE1}},
        {8, {1, 0, 0, 0}, "28 69/0A0D 128,2A 85/0012 128", 0, {0, 0, 0, 1}},
        {9, {0xE8, 0x03, 0, 0}, "28 69/0A0D 128,2A 85/0012 128", 73, {0, 0, 0x03, 0xE8}},
        {10, {30, 0}, "28 69/0A0D 128,2A 85/0012 128", 70, {0, 30}},
        {14, {1}, "28 69/0A0D 128,2A 85/0013 128", 119, {1}},
        {15, {9}, "28 69/0A0D 128,2A 85/0013 128", 120, {9}},
        {16, {0x2C, 0x01}, "28 69/0A0D 128,2A 85/0012 128", 122, {0x01, 0x2C}},
        {3, {1, 2, 3}, "2A 85/0011 128", 0, {0, 3, 2, 1, 0, 0, 0, 0}},
        {4, {1, 2, 3}, "2A 85/0012 128", 0, {0, 3, 2, 1}},
        {5, {}, "2A 85/0013 128", 0, Bytes(16, 0)},
        {6, {}, "2A 85/0014 128", 0, Bytes(16, 0)},
        {0, {7, 7}, "2A 85/0014 128", 0, Bytes(128, 0)},
        {11, {0x04, 0x03, 0x02, 0x01}, "2A D1/0012 12", 10, {1, 2, 3, 4}},
        {11, {1, 2}, "", 0, {}},
        {12, Bytes(24, 'S'), "2A D1/0014 32", 80, Bytes(24, 'S')},
        {12, Bytes(23, 'S'), "", 0, {}},
        {13, {1, 0, 2, 0, 3, 0, 4, 0}, "2A D1/0014 14", 48, {0, 1, 0, 2, 0, 3}},
        {13, {1, 0, 2, 0}, "", 0, {}, false},
        {16, {1}, "", 0, {}, false},
        {17, {0x78, 0x00}, "2A D1/0012 10", 22, {0x00, 0x78}},
        {17, {0x78, 0x00, 0, 0}, "", 0, {}},
        {18, {1}, "", 0, {}},
        {0xFFFF, {1}, "", 0, {}},
        {1, Bytes(27, 'x'), "", 0, {}, false},    // 102 + 27 is past the record
        {1, Bytes(26, 'x'), "28 69/0A0D 128,2A 85/0013 128", 102, Bytes(26, 'x')},
        {3, Bytes(129, 1), "", 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.wTag << ", " << c.value.size() << " bytes");
        // Both memories are set afresh for each row, so a value from the row before cannot be
        // taken for this one's.
        Store(original);
        device.nvm.SetEndorserNvram(Bytes(128, 0));
        device.ClearJournal();
        dwStatus = dwStatusLong = 0;
        Bytes value = c.value;
        // An empty value is passed as a null pointer with length 0, which tags 5 and 6 accept.
        EXPECT_EQ(SetNVRAMValue(value.empty() ? nullptr : value.data(), uint32_t(value.size()), c.wTag), c.blResult);
        std::string traffic;
        for (const std::string& s : CommandTexts(device))
            traffic += (traffic.empty() ? "" : ",") + s;
        EXPECT_EQ(traffic, c.pszTraffic);
        if (!c.blResult) {
            EXPECT_EQ(dwStatusLong, 2005u);
        }
        if (c.landed.empty())
            continue;
        const bool blEndorser = std::string(c.pszTraffic).find("D1") != std::string::npos;
        // The last command tells which write to look at: its qualifier differs from tag to tag.
        const Bytes target = blEndorser ? device.nvm.EndorserNvram() : *device.Sent(0x85, Qualifier(device.Commands().back()));
        EXPECT_EQ(Bytes(target.begin() + c.dwAt, target.begin() + c.dwAt + c.landed.size()), c.landed);
        // Holds for the tags that read the record, change one field and write it back. Tags 0 and
        // 3 to 6 send a record that does not come from the device.
        if (!blEndorser && c.wTag > 0 && c.wTag != 3 && c.wTag != 4 && c.wTag != 5 && c.wTag != 6) {
            // The rest of the record is the scanner's.
            Bytes rest = target;
            Bytes want = Wire(original);
            std::copy(c.landed.begin(), c.landed.end(), want.begin() + c.dwAt);
            EXPECT_EQ(rest, want);
        }
    }

    // Tag 16 goes to the endorser when it takes the power-off time.
    EndorserInquiryData[42] = 0x20;
    device.ClearJournal();
    uint16_t wOff = 45;
    // In the table the same tag went into the scanner's record at offset 122. With the endorser's
    // flag set it goes to NVRAM offset 22, and 45 is the low byte at 23.
    ASSERT_TRUE(SetNVRAMValue(&wOff, 2, 16));
    EXPECT_EQ(CommandTexts(device), (std::vector<std::string>{"2A D1/0012 10"}));
    EXPECT_EQ(device.nvm.EndorserNvram()[23], 45);

    // A record that cannot be read is not written.
    SimClassicFault f = FailingRecordWrite(0);
    f.iOpcode = 0x28;
    f.iDataType = 0x69;
    device.InjectFault(f);
    device.ClearJournal();
    // Writing after a failed read would put an undefined record into the device, so the call has
    // to stop here.
    EXPECT_FALSE(SetNVRAMValue(&wOff, 2, 10));
    EXPECT_TRUE(RecordWrites(device).empty());
}

TEST_F(ClassicNvmTest, SendEdgeDataPutsTheMethodsOffsets)
{
    ASSERT_TRUE(Select());
    const NVMDATA original = Distinct();
    Store(original);
    // Six different values, so a method that picks the wrong offset is noticed.
    EdgeData e{101, 102, 103, 104, 105, 106};
    // Each method changes its two offsets (wire bytes from..from+3) and nothing else.
    struct Case {
        uint8_t bMethod;
        uint32_t dwFrom;
        int16_t iLeading, iSide;
    } const cases[] = {{5, 24, 104, 106}, {0, 16, 101, 102}, {1, 20, 103, 105}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bMethod));
        Store(original);
        ASSERT_TRUE(SendEdgeData(&e, c.bMethod));
        NVMDATA want = original;
        // Copied in host order, since Wire does the swap afterwards.
        memcpy(reinterpret_cast<uint8_t*>(&want) + c.dwFrom, &c.iLeading, 2);
        memcpy(reinterpret_cast<uint8_t*>(&want) + c.dwFrom + 2, &c.iSide, 2);
        const Bytes sent = *device.Sent(0x85, 20);
        EXPECT_EQ(sent, Wire(want));
        const Bytes before = Wire(original);
        // The whole record has been compared already; this also shows that exactly four bytes
        // changed. It works because the old bytes there lie between 0x21 and 0x2C, while the new
        // ones are 0x00 and 0x65 to 0x6A.
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(before[i] != sent[i], i >= c.dwFrom && i < c.dwFrom + 4) << i;
    }

    // Any other method: false, the pair untouched, nothing written.
    device.ClearJournal();
    // Non-zero marks, so that both a cleared and a newly set status would show.
    dwStatus = 7;
    dwStatusLong = 77;
    EXPECT_FALSE(SendEdgeData(&e, 2));
    EXPECT_EQ(dwStatus, 7u);
    EXPECT_EQ(dwStatusLong, 77u);
    EXPECT_TRUE(RecordWrites(device).empty());

    // Feature 18 wakes the device after the write.
    Reselect({DF_WakeOnTestUnitReady});
    ASSERT_TRUE(SendEdgeData(&e, 5));
    const auto commands = device.Commands();
    // A TEST UNIT READY with 1 in byte 5 comes last, behind the record write.
    EXPECT_EQ(commands.back(), (Bytes{0x00, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
}

// ReadNVMData shows the endorser's power-off time; the read-modify-write calls
// keep the scanner's own.
TEST_F(ClassicNvmTest, EndorsersPowerOffTimeIsNeverWrittenIntoTheScanner)
{
    EndorserUsbIO::Settings().bEndorser = 1;
    EndorserUsbIO::Settings().inquiry[42] = 0x10;
    ASSERT_TRUE(Select({DF_FormalName}));
    NVMDATA original = Distinct();
    // The scanner holds 240 (0x00F0) and the endorser below 0x1234, so each written record shows
    // whose time it carries.
    original.PowerOffTime = 240;
    Store(original);
    Bytes nvram(128, 0);
    nvram[22] = 0x12;
    nvram[23] = 0x34;
    device.nvm.SetEndorserNvram(nvram);

    NVMDATA r;
    ASSERT_TRUE(ReadNVMData(&r));
    EXPECT_EQ(uint16_t(r.PowerOffTime), 0x1234);
    // Both reads use type 0x69. Qualifier 0x0A0D is the scanner's record, qualifier 0 the
    // endorser's NVRAM, whose time then replaces the one in the caller's record.
    EXPECT_EQ(CommandTexts(device), (std::vector<std::string>{"28 69/0A0D 128", "28 69/0000 128"}));

    char szName[] = "N";
    EdgeData e{};
    ASSERT_TRUE(SetNVRAMValue(szName, 1, 1));
    const Bytes named = *device.Sent(0x85, 19);
    // Had the call built its record on ReadNVMData, 12 34 would stand here and overwrite the
    // scanner's own setting.
    EXPECT_EQ(Bytes(named.begin() + 122, named.begin() + 124), (Bytes{0x00, 0xF0}));
    ASSERT_TRUE(SendEdgeData(&e, 0));
    EXPECT_EQ((*device.Sent(0x85, 20))[123], 0xF0);
    device.ClearJournal();
    ASSERT_TRUE(TestNVM());
    for (const auto& phase : device.Journal()) {
        if (phase.kind == lxsim::SimClassicPhase::DataOut) {
            EXPECT_EQ(Bytes(phase.bytes.begin() + 122, phase.bytes.begin() + 124), (Bytes{0x00, 0xF0}));
        }
    }
    for (const Bytes& c : device.Commands())
        EXPECT_FALSE(c[0] == 0x28 && Qualifier(c) == 0) << "no endorser read in the read-modify-write";
}

TEST_F(ClassicNvmTest, QMBlockAndTheEndorsersOwnCalls)
{
    ASSERT_TRUE(Select());
    uint8_t block[176];
    memset(block, 0xAB, sizeof block);
    // Without the QM features both calls return true, send nothing and leave the buffer as it was,
    // so success alone does not mean that a block was read.
    ASSERT_TRUE(ReadQMNVMData(block));
    ASSERT_TRUE(WriteQMNVMData(block));
    EXPECT_TRUE(device.Commands().empty());
    EXPECT_EQ(block[0], 0xAB);

    Reselect({DF_QMNVMBlock, DF_QMNVMBlock176});
    Bytes qm(176);
    // Each byte holds its own offset, so the expected values below show directly which bytes
    // changed places.
    for (size_t i = 0; i < qm.size(); ++i)
        qm[i] = uint8_t(i);
    device.nvm.SetQMBlock(qm);
    ASSERT_TRUE(ReadQMNVMData(block));
    EXPECT_EQ(Bytes(block, block + 4), (Bytes{3, 2, 1, 0}));         // 32-bit at 0
    EXPECT_EQ(Bytes(block + 96, block + 98), (Bytes{97, 96}));        // 16-bit of the long form
    EXPECT_EQ(Bytes(block + 168, block + 172), (Bytes{171, 170, 169, 168}));
    EXPECT_EQ(block[12], 12);
    ASSERT_TRUE(WriteQMNVMData(block));
    // The write turns the fields back and sends the rest as it is. The last byte stays 175
    // although the bytes before it sum to 121 modulo 256, so the checksum is the caller's
    // business.
    EXPECT_EQ(device.nvm.QMBlock(), qm);

    Reselect({DF_QMNVMBlock, DF_QMNVMBlock160});
    ASSERT_TRUE(ReadQMNVMData(block));
    EXPECT_EQ(Bytes(block + 96, block + 98), (Bytes{96, 97}));        // travels as it is
    // In the short form the word at 52 is still swapped, but those from 96 on are not.
    EXPECT_EQ(Bytes(block + 52, block + 54), (Bytes{53, 52}));
    EXPECT_EQ(CommandTexts(device), (std::vector<std::string>{"28 69/00F0 160"}));

    // The endorser NVRAM in host order, and writes the block cannot carry refused.
    Bytes nvram(128, 0);
    nvram[13] = 7;     // 32-bit at 10
    nvram[22] = 1;     // 16-bit at 22
    nvram[109] = 0xE1;
    nvram[108] = 0x07;
    device.nvm.SetEndorserNvram(nvram);
    uint8_t e[128];
    ASSERT_TRUE(ReadEndorserNVMData(e));
    EXPECT_EQ(Bytes(e + 10, e + 14), (Bytes{7, 0, 0, 0}));
    EXPECT_EQ(Bytes(e + 22, e + 24), (Bytes{0, 1}));
    EXPECT_EQ(Bytes(e + 108, e + 110), (Bytes{0xE1, 0x07}));
    device.ClearJournal();
    const uint8_t data[57] = {};
    // With the 8 bytes added in front, 57 bytes would make 65 and are refused before any traffic.
    // 56 make 64 and pass, as the last call shows with 64 in byte 8 of its block.
    EXPECT_FALSE(WriteEndorserNVRAMInternal(0, 57, data, 18));
    EXPECT_EQ(dwStatusLong, 2005u);
    EXPECT_TRUE(device.Commands().empty());
    ASSERT_TRUE(WriteEndorserNVRAMInternal(70, 56, data, 0x0102));
    EXPECT_EQ(device.Commands().back(), (Bytes{0x2A, 0x00, 0xD1, 0x00, 0x01, 0x02, 0x00, 0x00, 64, 0x00}));
}
