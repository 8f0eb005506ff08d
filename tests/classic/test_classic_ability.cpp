// The ability records: the flag table one condition at a time, the accessory
// and feature rules, the fixed multiples, the texts and the logical units,
// through the exports on a command object that answers INQUIRY itself.
#include "classic/LXLLDAbility.h"
#include "classic/LXLLDGlobals.h"
#include "classic/io/IoObject.h"
#include "classic/lxlld_api.h"
#include "classic/scan/CScanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Answers INQUIRY with the record of the unit asked for.
class InquiryIo : public IoObject {
public:
    // The long text has 12 characters, more than the 8 bytes of the interface field, so the text
    // test can see it cut.
    InquiryIo() { SetInterfaceTexts("usbfake-long", "Bulk"); }
    // An opcode other than INQUIRY fails here, so an ability call that came to depend on some
    // other command would show up in these tests.
    bool DoIo(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t) override
    {
        if (pbBlock[0] != LXLLD_OP_INQUIRY)
            return false;
        // The logical unit sits in the top three bits of command byte 1: 0x40 >> 5 is 2. The list
        // keeps the order and number of the inquiries.
        units.push_back(pbBlock[1] >> 5);
        // The copy is bounded by both the length asked for and the size of the record; a longer
        // buffer keeps its old bytes past the record.
        memcpy(pBuffer, unit2.bData, std::min<uint32_t>(dwIn, sizeof unit2));
        return true;
    }
    bool GetButtonStatus(uint8_t*) override { return false; }
    void SetTexts(const char* a, const char* b) { SetInterfaceTexts(a, b); }

    // The one answer given for whatever unit is addressed, so only the units list tells which unit
    // was really asked.
    LX_InquiryData unit2{};
    std::vector<int> units;
};

// The five flag words that the table test compares as one value, so that a flag landing in the
// wrong word fails as well as a missing one.
struct Words {
    uint32_t A, B, E, F, G;
    bool operator==(const Words& o) const { return A == o.A && B == o.B && E == o.E && F == o.F && G == o.G; }
};

// Lets gtest print a mismatch as hexadecimal masks, which can be compared with the table by eye.
std::ostream& operator<<(std::ostream& os, const Words& w)
{
    return os << std::hex << "A=" << w.A << " B=" << w.B << " E=" << w.E << " F=" << w.F << " G=" << w.G;
}

// Copies the bytes out instead of reading through a typed pointer, so the field may lie at any
// alignment. T has to be trivially copyable.
template <class T> T Get(const void* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

Words WordsOf(const SCANNERABILITYEX& r)
{
    return {Get<uint32_t>(&r.dwCapabilityA), Get<uint32_t>(&r.dwCapabilityB), Get<uint32_t>(&r.dwCapabilityE),
            Get<uint32_t>(&r.dwCapabilityF), Get<uint32_t>(&r.dwCapabilityG)};
}

class ClassicAbilityTest : public ::testing::Test {
protected:
    // The mappers read their input from globals that outlive a test. All of them are put back to
    // zero here, so a test sets only the bytes it is about and does not depend on the order of the
    // tests.
    void SetUp() override
    {
        pIo = &io;
        memset(&InquiryData, 0, sizeof InquiryData);
        memset(&NvmScanner, 0, sizeof NvmScanner);
        memset(bAccessoriyState, 0, sizeof bAccessoriyState);
        memset(EndorserInquiryData, 0, sizeof EndorserInquiryData);
        bEndorserStatus = 0;
        bUltraSonicSensorCount = 0;
        UseFeatures({});
    }
    // Both globals point at members of the fixture, which is destroyed after TearDown; they are
    // cleared first so that neither is left dangling.
    void TearDown() override
    {
        pIo = nullptr;
        pScanner = nullptr;
    }
    // DF_End closes the list, so callers pass only the features themselves. The list is gone when
    // this returns. The assignment destroys the previous model, so pScanner has to be set again
    // right after it.
    void UseFeatures(std::vector<Device_Features> features)
    {
        features.push_back(DF_End);
        model = std::make_unique<CScanner>(features.data());
        pScanner = model.get();
    }
    // A direct view of the global record, not a copy: what a test writes here is what the next
    // ability call maps, and it stays until it is overwritten.
    uint8_t* I() { return InquiryData.bData; }
    // Inquiry words are big-endian: W(85, 2550) stores 0x09 in byte 85 and 0xF6 in byte 86.
    void W(uint32_t n, uint16_t v)
    {
        I()[n] = uint8_t(v >> 8);
        I()[n + 1] = uint8_t(v);
    }
    // The record is handed over unset, so the values compared are those the export wrote. EXPECT
    // is used because ASSERT cannot return from a function that has a result.
    SCANNERABILITYEX Ex()
    {
        SCANNERABILITYEX r;
        EXPECT_TRUE(GetScannerAbilityEx(&r));
        return r;
    }
    // The same for the small record, which is filled by its own export and follows partly
    // different rules, so many tests check both.
    tagScannerAbility Small()
    {
        tagScannerAbility r;
        EXPECT_TRUE(GetScannerAbility(&r));
        return r;
    }

    InquiryIo io;
    std::unique_ptr<CScanner> model;
};

} // namespace

// From a baseline in which no condition holds but the "always" rows, each
// condition alone adds exactly its row.
TEST_F(ClassicAbilityTest, FlagTableAddsEachRowForItsConditionAlone)
{
    // One change to inquiry byte n. The clear mask is applied after the set mask, so a bit named
    // in both ends up clear.
    struct Op {
        uint8_t n, bSet, bClear;
    };
    // The words in add hold only what the condition contributes on top of the baseline. Rows with
    // five zeros prove that a near miss adds nothing, such as word 87 at 0xFFFE instead of 0xFFFF.
    struct Case {
        const char* pszName;
        std::vector<Op> ops;
        Words add;
        std::vector<Device_Features> features = {};
        // A value other than zero also attaches an endorser for that case; zero leaves it absent.
        uint8_t bEndorser42 = 0;
    } const cases[] = {
        {"39 bit 7 clear", {{39, 0, 0x80}}, {0x5, 0x1000000, 0, 0, 0}},
        {"39 bit 6 clear", {{39, 0, 0x40}}, {0x100000, 0, 0, 0, 0}},
        {"39 bit 4", {{39, 0x10, 0}}, {0, 0, 0x2, 0, 0}},
        {"39 bit 0", {{39, 0x01, 0}}, {0, 0, 0x200, 0, 0}},
        {"39 bit 1", {{39, 0x02, 0}}, {0, 0, 0x200, 0, 0}},
        {"50 bit 7", {{50, 0x80, 0}}, {0x10000000, 0x300000, 0, 0, 0}},
        {"50 bit 6", {{50, 0x40, 0}}, {0x800000, 0x78000000, 0, 0, 0}},
        {"50 bit 4", {{50, 0x10, 0}}, {0, 0x2000, 0x2, 0, 0}},
        {"50 bit 3 clear", {{50, 0, 0x08}}, {0x4C0000, 0, 0, 0, 0}},
        {"50 bit 0", {{50, 0x01, 0}}, {0x4000000, 0, 0, 0, 0}},
        {"51 bit 7", {{51, 0x80, 0}}, {0x2, 0, 0, 0, 0}},
        {"51 bit 6", {{51, 0x40, 0}}, {0x200, 0, 0, 0, 0}},
        {"51 bit 5", {{51, 0x20, 0}}, {0x100, 0, 0, 0, 0}},
        {"51 bit 4", {{51, 0x10, 0}}, {0x20000000, 0, 0, 0, 0}},
        {"51 bit 3", {{51, 0x08, 0}}, {0x9, 0, 0, 0, 0}},
        {"51 bit 1", {{51, 0x02, 0}}, {0, 0, 0x800, 0x1000, 0}},
        {"51 bit 0", {{51, 0x01, 0}}, {0, 0, 0x8, 0, 0}},
        {"52 bit 7", {{52, 0x80, 0}}, {0x10, 0, 0, 0, 0}},
        {"52 bit 6", {{52, 0x40, 0}}, {0x80, 0, 0, 0, 0}},
        {"52 bit 4", {{52, 0x10, 0}}, {0x1000, 0, 0, 0x1, 0}},
        {"52 bit 3", {{52, 0x08, 0}}, {0x2000, 0, 0, 0, 0}},
        {"52 bit 1", {{52, 0x02, 0}}, {0x4000, 0, 0, 0x80000000, 0}},
        {"52 bit 0", {{52, 0x01, 0}}, {0, 0, 0x80, 0x4, 0}},
        {"62 bit 2", {{62, 0x04, 0}}, {0, 0x8, 0, 0, 0}},
        {"62 bit 5", {{62, 0x20, 0}}, {0, 0x8, 0, 0, 0}},
        {"62 bit 6", {{62, 0x40, 0}}, {0, 0x8, 0, 0, 0}},
        {"62 bit 7", {{62, 0x80, 0}}, {0, 0, 0, 0, 0}},
        {"W87 0xFFFF", {{87, 0xFF, 0}, {88, 0xFF, 0}}, {0x400, 0, 0, 0, 0}},
        {"W87 0xFFFE", {{87, 0xFF, 0}, {88, 0xFE, 0}}, {0, 0, 0, 0, 0}},
        {"93 bit 7", {{93, 0x80, 0}}, {0, 0, 0x20, 0x8, 0}},
        {"93 bit 5", {{93, 0x20, 0}}, {0x10, 0, 0, 0, 0}},
        {"93 bit 3", {{93, 0x08, 0}}, {0, 0, 0x20, 0, 0}},
        {"93 bit 2", {{93, 0x04, 0}}, {0, 0, 0x100, 0, 0}},
        {"93 bit 0", {{93, 0x01, 0}}, {0, 0, 0x1000, 0, 0}},
        {"94 bit 6", {{94, 0x40, 0}}, {0, 0, 0x10, 0, 0}},
        {"94 bit 5", {{94, 0x20, 0}}, {0, 0, 0x2000, 0, 0}},
        {"94 bit 4", {{94, 0x10, 0}}, {0, 0, 0x4000, 0, 0}},
        {"94 bit 3", {{94, 0x08, 0}}, {0, 0, 0x8000, 0, 0}},
        {"94 bit 2", {{94, 0x04, 0}}, {0, 0, 0, 0x80, 0}},
        {"94 bit 1", {{94, 0x02, 0}}, {0, 0, 0, 0x100, 0}},
        {"95 bit 6", {{95, 0x40, 0}}, {0, 0, 0, 0x4000, 0}},
        {"95 bit 5", {{95, 0x20, 0}}, {0, 0, 0x20000, 0, 0}},
        {"95 bit 2", {{95, 0x04, 0}}, {0, 0, 0x40000, 0, 0}},
        {"feature 14", {}, {0, 0, 0x40000, 0, 0}, {DF_ScanBackground}},
        {"feature 12", {}, {0, 0, 0x1000000, 0, 0}, {DF_SimulatedContinuous}},
        {"128 bit 7", {{128, 0x80, 0}}, {0, 0, 0x1000000, 0, 0}},
        {"feature 1", {}, {0, 0, 0x800000, 0, 0}, {DF_YCCAt150}},
        {"feature 7", {}, {0, 0, 0x800000, 0, 0}, {DF_Feature7}},
        {"128 bit 6", {{128, 0x40, 0}}, {0, 0, 0x800000, 0, 0}},
        {"128 bit 5", {{128, 0x20, 0}}, {0, 0, 0x2000000, 0, 0}},
        {"128 bit 4", {{128, 0x10, 0}}, {0, 0, 0x400000, 0, 0}},
        {"128 bit 0", {{128, 0x01, 0}}, {0, 0, 0x4000000, 0, 0}},
        {"133 bit 7", {{133, 0x80, 0}}, {0, 0, 0x8000000, 0, 0}},
        {"133 bit 6", {{133, 0x40, 0}}, {0, 0, 0x10000000, 0, 0}},
        {"133 bit 5", {{133, 0x20, 0}}, {0, 0, 0x20000000, 0, 0}},
        {"133 bit 2", {{133, 0x04, 0}}, {0, 0, 0, 0, 0x1}},
        {"133 bit 1", {{133, 0x02, 0}}, {0, 0, 0, 0, 0x2}},
        {"133 bit 0", {{133, 0x01, 0}}, {0, 0, 0, 0, 0x8}},
        {"148 bit 7", {{148, 0x80, 0}}, {0, 0, 0, 0, 0x4}},
        {"149 bit 7", {{149, 0x80, 0}}, {0, 0, 0, 0, 0x10}},
        {"149 bit 6", {{149, 0x40, 0}}, {0, 0, 0x100000, 0, 0}},
        {"feature 49 and 96 bit 0", {{96, 0x01, 0}}, {0, 0, 0x100000, 0, 0}, {DF_Feature49}},
        {"96 bit 0 without 49", {{96, 0x01, 0}}, {0, 0, 0, 0, 0}},
        {"feature 49 alone", {}, {0, 0, 0, 0, 0}, {DF_Feature49}},
        {"149 bit 5", {{149, 0x20, 0}}, {0, 0, 0x200000, 0, 0}},
        {"feature 49 and 96 bit 1", {{96, 0x02, 0}}, {0, 0, 0x200000, 0, 0}, {DF_Feature49}},
        {"149 bit 4", {{149, 0x10, 0}}, {0, 0, 0, 0, 0x40}},
        {"149 bit 3", {{149, 0x08, 0}}, {0, 0, 0, 0, 0x80}},
        {"149 bit 2", {{149, 0x04, 0}}, {0, 0, 0, 0, 0x200}},
        {"endorser byte 42 bit 4", {}, {0, 0, 0, 0, 0x200}, {}, 0x10},
        {"149 bit 1", {{149, 0x02, 0}}, {0, 0, 0, 0, 0x400}},
        {"149 bit 0", {{149, 0x01, 0}}, {0, 0, 0, 0, 0x800}},
        {"endorser byte 42 bit 5", {}, {0, 0, 0, 0, 0x800}, {}, 0x20},
        {"156 bits 2 and 3", {{156, 0x0C, 0}}, {0, 0, 0x40000000, 0x30, 0}},
        {"156 bit 2 alone", {{156, 0x04, 0}}, {0, 0, 0, 0, 0}},
        {"157 bit 3", {{157, 0x08, 0}}, {0, 0, 0, 0x10000, 0}},
        {"157 bit 0", {{157, 0x01, 0}}, {0, 0, 0x80000000, 0, 0}},
        {"159 bit 7", {{159, 0x80, 0}}, {0, 0, 0, 0, 0x20000}},
        {"159 bit 6 clear", {{159, 0, 0x40}}, {0, 0, 0, 0, 0x40000}},
        {"159 bit 4", {{159, 0x10, 0}}, {0, 0, 0, 0, 0x100000}},
        {"159 bit 2", {{159, 0x04, 0}}, {0, 0, 0, 0, 0x200000}},
        {"159 bit 1", {{159, 0x02, 0}}, {0, 0, 0, 0, 0x400000}},
        {"159 bit 0", {{159, 0x01, 0}}, {0, 0, 0, 0, 0x800000}},
        {"160 bit 4 clear", {{160, 0, 0x10}}, {0, 0, 0, 0, 0x8000000}},
        {"164 bit 6", {{164, 0x40, 0}}, {0, 0, 0, 0, 0x20}},
    };
    // The flags present with no condition met: A is 0x3218000 and F is 0x80800, while G has none.
    // The expected words are formed by OR, so a bit that is already in here could not prove a row.
    const Words baseline{0x3000000 | 0x8000 | 0x210000, 0x82418BF7, 0x80000, 0x80000 | 0x800, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        memset(&InquiryData, 0, sizeof InquiryData);
        // Some rows fire on a clear bit, so an all-zero record would trigger them. These four
        // bytes hold those bits set: 39 bits 7 and 6, 50 bit 3, 159 bit 6 and 160 bit 4. The case
        // "39 bit 7 clear" then turns 0xC0 into 0x40 and leaves the bit 6 row off.
        I()[39] = 0xC0;
        I()[50] = 0x08;
        I()[159] = 0x40;
        I()[160] = 0x10;
        for (const Op& op : c.ops)
            I()[op.n] = uint8_t((I()[op.n] | op.bSet) & ~op.bClear);
        UseFeatures(c.features);
        bEndorserStatus = c.bEndorser42 ? 1 : 0;
        EndorserInquiryData[42] = c.bEndorser42;
        // For "39 bit 7 clear" this gives A = 0x3218005 and B = 0x83418BF7, with the other words
        // as in the baseline.
        const Words want{baseline.A | c.add.A, baseline.B | c.add.B, baseline.E | c.add.E, baseline.F | c.add.F,
                         baseline.G | c.add.G};
        EXPECT_EQ(WordsOf(Ex()), want);
    }
    // The endorser's bits count only with an endorser attached.
    memset(&InquiryData, 0, sizeof InquiryData);
    I()[39] = 0xC0;
    I()[50] = 0x08;
    I()[159] = 0x40;
    I()[160] = 0x10;
    UseFeatures({});
    bEndorserStatus = 0;
    // 0x30 has both bits that gave G 0x200 and 0x800 in the cases above, so a G of 0 shows that
    // neither was taken.
    EndorserInquiryData[42] = 0x30;
    EXPECT_EQ(WordsOf(Ex()), baseline);
}

TEST_F(ClassicAbilityTest, AbsentFeederAccessoryTakesTheFeederOut)
{
    // With the accessory absent, 0xA8 loses 0x20 and keeps 0x88, 0x20 alone becomes 0x80, and 0x10
    // leaves nothing. 0x40 is the exception: it stays, and the feeder limits stay with it.
    struct Case {
        uint8_t b62;
        uint8_t bState;
        uint8_t bSmallMethods;
        uint16_t wExMethods;
        // Whether each record still reports the feeder's width and length. The two mappers are
        // checked separately, although they agree in these rows.
        bool blSmallFeeder, blExFeeder;
    } const cases[] = {
        {0xA8, 0x00, 0x88, 0x88, false, false},
        {0x40, 0x00, 0x40, 0x40, true, true},    // no method left: the feeder methods stand
        {0x20, 0x00, 0x80, 0x80, false, false},
        {0x10, 0x00, 0x00, 0x00, false, false},
        {0xA8, 0x01, 0xA8, 0xA8, true, true},    // the accessory is there
    };
    UseFeatures({DF_FeederLimits});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "I62=" << int(c.b62) << " state=" << int(c.bState));
        memset(&InquiryData, 0, sizeof InquiryData);
        // Bit 7 is set for every row, so these cases say nothing about a record without it.
        I()[93] = 0x80;
        I()[62] = c.b62;
        W(85, 2550);
        // 0xFFFF is also the condition for flag 0x400 in word A, so a record that loses its feeder
        // length has to lose that flag too.
        W(87, 0xFFFF);
        bAccessoriyState[0] = c.bState;
        const tagScannerAbility s = Small();
        EXPECT_EQ(s.bScanMethods, c.bSmallMethods);
        EXPECT_EQ(uint16_t(s.wADFMaxWidth), c.blSmallFeeder ? 2550 : 0);
        EXPECT_EQ(uint16_t(s.wADFMaxLength), c.blSmallFeeder ? 0xFFFF : 0);
        const SCANNERABILITYEX x = Ex();
        EXPECT_EQ(Get<uint16_t>(&x.wScanMethods), c.wExMethods);
        EXPECT_EQ(Get<uint16_t>(&x.wADFMaxWidth), c.blExFeeder ? 2550 : 0);
        EXPECT_EQ(Get<uint16_t>(&x.wADFMaxLength), c.blExFeeder ? 0xFFFF : 0);
        // 0x64 joins bits 2, 5 and 6, the three that each give flag 0x8 in the flag table. 0xA8 &
        // 0x64 is 0x20, so the last row has the flag, while the first row has the same byte but no
        // feeder and must not have it.
        EXPECT_EQ((Get<uint32_t>(&x.dwCapabilityB) & 0x8) != 0, c.blExFeeder && (c.b62 & 0x64));
        EXPECT_EQ((Get<uint32_t>(&x.dwCapabilityA) & 0x400) != 0, c.blExFeeder);
    }
    // Without the feature the state is not asked.
    UseFeatures({});
    // The same byte and state as in the first row, which gave 0x88; now 0xA8 comes through whole.
    bAccessoriyState[0] = 0;
    I()[62] = 0xA8;
    EXPECT_EQ(Small().bScanMethods, 0xA8);
}

TEST_F(ClassicAbilityTest, HalftoneFieldsFollowTheFirstFeatureOfTheRule)
{
    // Each of the first rows drops the leading feature of the one before, so the next in rank
    // decides: DF_DriverHalftone, DF_Feature57, DF_Feature58, then DF_HalftoneByPatternCount. With
    // no feature left, byte 91 matters: at 7 and 8 the select is 0, at 9 it is the 2 from byte 64.
    struct Case {
        std::vector<Device_Features> features;
        uint8_t b91;
        uint8_t bPatterns, bSelect;
        std::vector<uint8_t> index;
    } const cases[] = {
        {{DF_DriverHalftone, DF_Feature57, DF_Feature58, DF_HalftoneByPatternCount}, 7, 5, 1, {1, 2, 3, 4, 5, 0, 0, 0}},
        {{DF_Feature57, DF_Feature58, DF_HalftoneByPatternCount}, 7, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{DF_Feature58, DF_HalftoneByPatternCount}, 7, 5, 0, {1, 2, 3, 4, 5, 0, 0, 0}},
        {{DF_HalftoneByPatternCount}, 7, 3, 1, {9, 8, 7, 6, 5, 4, 3, 2}},
        {{}, 7, 3, 0, {9, 8, 7, 6, 5, 4, 3, 2}},
        {{}, 8, 3, 0, {9, 8, 7, 6, 5, 4, 3, 2}},
        {{}, 9, 3, 2, {9, 8, 7, 6, 5, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.features.size() << " features, I91=" << int(c.b91));
        memset(&InquiryData, 0, sizeof InquiryData);
        // The pattern count of 3 differs from the fixed 5 and 0, and the index bytes 65 to 72 run
        // from 9 down to 2, so values from the device cannot be mistaken for the driver's own 1 to
        // 5.
        I()[63] = 3;
        I()[64] = 2;
        for (int i = 0; i < 8; ++i)
            I()[65 + i] = uint8_t(9 - i);
        I()[91] = c.b91;
        UseFeatures(c.features);
        const SCANNERABILITYEX x = Ex();
        EXPECT_EQ(x.bHalftonePatterns, c.bPatterns);
        EXPECT_EQ(x.bHalftonePatternSelect, c.bSelect);
        EXPECT_EQ(std::vector<uint8_t>(x.bHalftoneTableIndex, x.bHalftoneTableIndex + 8), c.index);
        // The small record reports byte 63 whatever the features, even where the extended one says
        // 5 or 0.
        EXPECT_EQ(Small().bHalftonePatterns, 3);
    }
}

TEST_F(ClassicAbilityTest, PixelMultiplesResolutionsAndKinds)
{
    // Six different values show which byte lands where, as the inquiry and the record use
    // different orders: lineart is byte 57, so 0x34 comes first in the record.
    for (int i = 0; i < 6; ++i)
        I()[54 + i] = uint8_t(0x31 + i);   // colour, grey, grey 4, lineart, halftone, pattern
    struct Multiples {
        std::vector<Device_Features> features;
        uint8_t want[6];   // lineart, grey, colour, halftone, pattern, grey 4
    } const multiples[] = {
        {{}, {0x34, 0x32, 0x31, 0x35, 0x36, 0x33}},
        {{DF_FixedPixelMultiples}, {8, 1, 1, 8, 8, 2}},
        {{DF_DriverHalftone}, {0x34, 0x32, 0x31, 8, 8, 0x33}},
        {{DF_HalftoneByPatternCount}, {0x34, 0x32, 0x31, 0x35, 8, 0x33}},
    };
    for (const Multiples& m : multiples) {
        UseFeatures(m.features);
        const SCANNERABILITYEX x = Ex();
        // Reads six adjacent bytes from bLineartMultiple on, so the check depends on these fields
        // staying next to each other in this order.
        EXPECT_EQ(std::vector<uint8_t>(&x.bLineartMultiple, &x.bLineartMultiple + 6),
                  std::vector<uint8_t>(m.want, m.want + 6));
    }

    UseFeatures({});
    // Bit 5 makes the words from byte 40 on count as resolutions.
    I()[39] = 0x20;
    W(40, 600);
    W(42, 600);
    W(44, 1200);
    W(46, 1200);
    SCANNERABILITYEX x = Ex();
    EXPECT_EQ(Get<uint16_t>(&x.wResolution[0]), 600);
    EXPECT_EQ(Get<uint16_t>(&x.wResolution[2]), 1200);
    EXPECT_EQ(uint16_t(Small().wMaxXResolution), 1200);
    I()[39] = 0;
    // With the bit clear, byte 38 counts in hundreds: 6 gives 600 in all four entries. The words
    // at 40 to 47 still hold 600 and 1200, so a 1200 here would mean they were still being read.
    I()[38] = 6;
    x = Ex();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Get<uint16_t>(&x.wResolution[i]), 600);
    EXPECT_EQ(uint16_t(Small().wMaxYResolution), 600);

    // The feature adds 0x10 to the result: byte 36 at 0x10 gives 0xC0 without it and 0xD0 with it.
    // The extended record holds the same value in a word.
    struct Kind {
        uint8_t b36;
        std::vector<Device_Features> features;
        uint8_t want;
    } const kinds[] = {
        {0x50, {}, 0xA0}, {0x20, {}, 0xA0}, {0x10, {}, 0xC0}, {0x30, {}, 0x80}, {0x10, {DF_YCCAt600}, 0xD0},
    };
    for (const Kind& k : kinds) {
        I()[36] = k.b36;
        UseFeatures(k.features);
        EXPECT_EQ(Small().bKindFlags, k.want);
        const SCANNERABILITYEX e = Ex();
        EXPECT_EQ(Get<uint16_t>(&e.wKindFlags), k.want);
    }
}

TEST_F(ClassicAbilityTest, TextsTheFormalNameAndTheInterface)
{
    // Trailing blanks become zeros, so a vendor of eight blanks ends up all zero. The product's
    // last blank goes the same way, while the small record has room for only seven characters and
    // a terminator.
    memset(I() + 8, ' ', 8);
    memcpy(I() + 16, "PRODUCT-SIXTEEN ", 16);
    memcpy(I() + 32, "2.05", 4);
    SCANNERABILITYEX x = Ex();
    EXPECT_EQ(0, memcmp(x.szVendor, "\0\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(std::string(x.szProduct, 16), std::string("PRODUCT-SIXTEEN\0", 16));
    EXPECT_EQ(std::string(x.szRevision, 4), "2.05");
    tagScannerAbility s = Small();
    EXPECT_STREQ(s.szProductName, "PRODUCT");
    EXPECT_STREQ(s.szRevision, "2.0");

    // A name of 16 characters: 8 without a terminator, and 16 of the 20 bytes.
    memcpy(NvmScanner.FormalName, "ABCDEFGHIJKLMNOP", 16);
    // Marks in other fields of the same record: a copy that ran past the 16 characters of the name
    // could bring them in where zeros are expected.
    NvmScanner.FunctionCode = 0x77;
    NvmScanner.PreFeed = 0x66;
    s = Small();
    // The name fills all 8 bytes, so it has to be read with a length; a string compare would run
    // on into what follows. The revision check after it shows that the neighbouring field was not
    // overwritten.
    EXPECT_EQ(std::string(s.szProductName, 8), "ABCDEFGH");
    EXPECT_EQ(0, memcmp(s.szRevision, "2.0", 4));
    x = Ex();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&x);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 12), 20), std::string("ABCDEFGHIJKLMNOP\0\0\0\0", 20));
    // Only six bytes are replaced, so the old letters from G on still follow the terminator. The
    // zeros expected after "Short" prove that the copy stops there.
    memcpy(NvmScanner.FormalName, "Short\0", 6);
    EXPECT_EQ(std::string(Ex().szProduct, 16), std::string("Short\0\0\0\0\0\0\0\0\0\0\0", 16));
    // Feature 40: the inquiry's name stands.
    UseFeatures({DF_FormalName});
    EXPECT_STREQ(Small().szProductName, "PRODUCT");

    // The interface texts, cut to their fields; "USB" with feature 36.
    x = Ex();
    EXPECT_EQ(std::string(x.szInterface, 8), "usbfake-");
    EXPECT_EQ(std::string(x.szInterfaceType, 8), std::string("Bulk\0\0\0\0", 8));
    UseFeatures({DF_InterfaceTextUSB});
    x = Ex();
    EXPECT_EQ(std::string(x.szInterface, 8), std::string("USB\0\0\0\0\0", 8));
    EXPECT_EQ(std::string(x.szInterfaceType, 8), std::string("USB\0\0\0\0\0", 8));
    // The feature is still on, yet "SCSI" stands: it does not replace every interface text.
    io.SetTexts("SCSI", "Bulk");
    EXPECT_EQ(std::string(Ex().szInterface, 4), "SCSI");
}

TEST_F(ClassicAbilityTest, LogicalUnitIsAskedAndTheScannerRecordStays)
{
    memcpy(I() + 16, "SCANNER         ", 16);
    memcpy(io.unit2.bData + 16, "UNIT-TWO        ", 16);
    // Byte 4 of INQUIRY data counts the bytes that follow it, so 160 announces a record of 165
    // bytes.
    io.unit2.bData[4] = 160;
    tagScannerAbility s;
    ASSERT_TRUE(GetLogicalScannerAbility(&s, 2));
    EXPECT_STREQ(s.szProductName, "UNIT-TW");
    SCANNERABILITYEX x;
    ASSERT_TRUE(GetLogicalScannerAbilityEx(&x, 2));
    EXPECT_EQ(std::string(x.szProduct, 8), "UNIT-TWO");
    // Four inquiries for two calls: each export asks the unit twice, and neither addresses unit 0.
    EXPECT_EQ(io.units, (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(0, memcmp(I() + 16, "SCANNER", 7));
    io.units.clear();
    // The plain export works from the record already held and sends no command.
    EXPECT_STREQ(Small().szProductName, "SCANNER");
    EXPECT_TRUE(io.units.empty());

    // The extended mapper clears byte 53 of the record it maps when byte 94 bit 7 is set.
    I()[53] = 0x77;
    I()[94] = 0x80;
    // The small mapper goes first because the extended one changes the shared record itself; the
    // other way round byte 53 would already be 0.
    Small();
    EXPECT_EQ(I()[53], 0x77);
    Ex();
    EXPECT_EQ(I()[53], 0);

    EXPECT_FALSE(GetScannerAbility(nullptr));
    EXPECT_EQ(dwStatusLong, 2005u);
}

TEST_F(ClassicAbilityTest, SizeAndFillCodes)
{
    // The rows fit one rule for sizes: a nibble counts from 8 up, as its value less 7, and the
    // high nibble weighs eight times as much. 0x9A gives 2 * 8 + 3 = 19. In the fill byte 8 and 9
    // give 1 and 2 for each nibble, so 0x98 gives 0x21.
    struct Case {
        uint8_t b153, b154, bSize, bFill;
    } const cases[] = {
        {0x00, 0x00, 0, 0},       {0x80, 0x80, 8, 0x10},  {0xF0, 0x90, 64, 0x20}, {0x0F, 0x08, 8, 1},
        {0x08, 0x09, 1, 2},       {0x9A, 0x98, 19, 0x21}, {0x07, 0xAA, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.b153) << " " << int(c.b154));
        I()[153] = c.b153;
        I()[154] = c.b154;
        const SCANNERABILITYEX x = Ex();
        EXPECT_EQ(x.bSizeCodes, c.bSize);
        EXPECT_EQ(x.bFillCodes, c.bFill);
    }
    // The sensor count is taken from its global, not from the inquiry record.
    bUltraSonicSensorCount = 3;
    I()[129] = 0x88;
    EXPECT_EQ(Ex().bUltraSonicSensorCount, 3);
    EXPECT_EQ(Ex().bCompressionFlags, 0x88);
    // Features alter the flags of byte 129: DF_DeviceJPEG turns 0x88 into 0x80, and DF_YCCAt200
    // turns 0x01 into 0x81.
    UseFeatures({DF_DeviceJPEG});
    EXPECT_EQ(Ex().bCompressionFlags, 0x80);
    UseFeatures({DF_YCCAt200});
    I()[129] = 0x01;
    EXPECT_EQ(Ex().bCompressionFlags, 0x81);
}
