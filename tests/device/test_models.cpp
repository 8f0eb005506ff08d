/*
 * Creates scanner model objects in memory and compares what they report, and what they do to gamma
 * tables, with expected values written out here. A row of kModels joins a factory, a reader of
 * constructor defaults, a base-class check and the expected answers, and three of the tests walk
 * those rows with a fresh object per row, so a value set on one model cannot reach the next. The
 * gamma tests fill their tables with reversed values, so that an output byte tells which source
 * entry it came from. They check the curve function directly first, then the two models that
 * change a table. A last test feeds inquiry replies to one model and reads back what it stored.
 */
#include "device/models/CCrane.h"
#include "device/models/CCurlew.h"
#include "device/models/CDunlin.h"
#include "device/models/CEgret.h"
#include "device/models/CEgret_DPI200with300X300.h"
#include "device/models/CEgret_DynamicRes.h"
#include "device/models/CFinch.h"
#include "device/models/CGannet.h"
#include "device/models/CHeron.h"
#include "device/models/CHeron_DPI200with300X200.h"
#include "device/models/CHeron_DPI200with300X300.h"
#include "device/models/CHeron_DPI300with300X200.h"
#include "device/models/CHeron_DynamicRes.h"
#include "device/models/CIbis.h"
#include "device/models/CLark.h"
#include "device/models/COsprey.h"
#include "device/models/COsprey_HarrowdenColorDrop.h"
#include "device/models/CPipit.h"
#include "device/models/CPlover.h"
#include "device/models/CRobin.h"
#include "device/models/CRook_OneStackOfPaperPerJob.h"
#include "device/models/CSkua.h"
#include "device/models/CSparrow.h"
#include "device/models/CSparrow_DPI300with200X200.h"
#include "device/models/CStarling.h"
#include "device/models/CWren.h"
#include "device/models/ColorDropGamma.h"

#include "InquiryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <vector>

namespace {

// The stored defaults of a model, read through a subclass.
template <class TModel>
struct Probe : TModel {
    // The members come from a base that depends on TModel, so they are found only through this->.
    // The braces fill LxModelDefaults by position, so the values must stay in the order of its
    // fields.
    LxModelDefaults Defaults() const
    {
        return {this->m_dwTransferSize, this->GetQualityMode(), this->m_bQ7EOPStyle, this->GetDuplexMode()};
    }
};

// Builds a new object for the call and reads it at once, so the result is what construction alone
// leaves behind, before a setter or an explicit InitializeVariables can touch it.
template <class TModel>
LxModelDefaults DefaultsOf()
{
    return Probe<TModel>().Defaults();
}

// dynamic_cast also succeeds for an indirect base, so a true result means that p has TBase
// somewhere above it, not necessarily directly. A null p gives false.
template <class TBase>
bool IsA(const CScanner* p)
{
    return dynamic_cast<const TBase*>(p) != nullptr;
}

// Reads decimal numbers parted by white space until the text ends or something else than a number
// comes. The result is a set, so the order of the lists below does not matter and a repeated
// number counts once.
std::set<uint32_t> Ids(const char* pszList)
{
    std::set<uint32_t> ids;
    std::istringstream in(pszList);
    for (uint32_t id; in >> id;)
        ids.insert(id);
    return ids;
}

// The feature lists, as numbers.
const char* const kOsprey = "8 10 12 19 36 37 48 59 60 71";
// Not an extension of the base class's list: against kOsprey it gains 9, 61 and 62 but loses 71. A
// derived model must therefore answer from its own table and not add to the one it inherits.
const char* const kGannet = "8 9 10 12 19 36 37 48 59 60 61 62";
const char* const kLark = "8 9 10 12 19 36 37 48 60 61";
const char* const kHarrowden = "8 9 10 12 19 36 37 48 27 59 60 71";
const char* const kRook = "8 10 12 19 36 37 48 59 60 71 69";
const char* const kFinch = "8 9 10 12 19 36 37 48 59 60 67 68 61";
// The lists below differ from this one by a few numbers: kPlover adds 30 and 59, kDunlin adds 30,
// kStarling adds 72, kPipit swaps 65 for 72, and kIbis drops 64 and 65 for 38 and 63.
const char* const kHeronL = "9 8 19 12 60 10 25 29 15 61 67 64 65 28";
const char* const kPlover = "9 8 19 12 60 10 25 29 15 30 61 59 67 64 65 28";
const char* const kDunlin = "9 8 19 12 60 10 25 29 15 30 61 67 64 65 28";
const char* const kPipit = "9 8 19 12 60 10 25 29 15 61 67 64 28 72";
const char* const kStarling = "9 8 19 12 60 10 25 29 15 61 67 64 65 28 72";
const char* const kIbis = "9 8 19 38 12 60 10 25 29 61 67 28 63 15";

// Holds plain function pointers, so one array can describe unrelated classes without creating an
// object of them. The create pointer also serves to recognise a row, as the gamma test below does
// when it skips two models.
struct Model {
    const char* name;
    CScanner* (*create)();
    LxModelDefaults (*defaults)();
    bool (*isBase)(const CScanner*);   // the class it derives from
    const char* features;
    bool blHeronLike;                  // JPEG boundary 32, duplex mode 7, InitializeVariables
    long lFlashType;
};

// Writes the class name once and derives the trace text, the factory and both template instances
// from it, so a row cannot mix two classes. The order of the values must match the fields of
// Model.
#define LX_MODEL(cls, base, list, heron, flash) {#cls, &cls::Create, &DefaultsOf<cls>, &IsA<base>, list, heron, flash}
const Model kModels[] = {
    LX_MODEL(COsprey, CScanner, kOsprey, false, 3),
    LX_MODEL(CGannet, COsprey, kGannet, false, 3),
    LX_MODEL(CLark, COsprey, kLark, false, 3),
    LX_MODEL(COsprey_HarrowdenColorDrop, COsprey, kHarrowden, false, 3),
    LX_MODEL(CRook_OneStackOfPaperPerJob, COsprey, kRook, false, 3),
    LX_MODEL(CHeron, CScanner, kHeronL, true, 0),
    LX_MODEL(CHeron_DPI200with300X200, CHeron, kHeronL, true, 0),
    LX_MODEL(CPipit, CHeron_DPI200with300X200, kPipit, true, 0),
    LX_MODEL(CEgret, CHeron_DPI200with300X200, kHeronL, true, 0),
    LX_MODEL(CEgret_DPI200with300X300, CHeron_DPI200with300X200, kHeronL, true, 0),
    LX_MODEL(CEgret_DynamicRes, CHeron_DPI200with300X200, kHeronL, true, 0),
    LX_MODEL(CPlover, CHeron, kPlover, true, 0),
    LX_MODEL(CDunlin, CHeron, kDunlin, true, 0),
    LX_MODEL(CHeron_DPI300with300X200, CHeron, kHeronL, true, 0),
    LX_MODEL(CHeron_DPI200with300X300, CHeron, kHeronL, true, 0),
    LX_MODEL(CHeron_DynamicRes, CHeron, kHeronL, true, 0),
    LX_MODEL(CStarling, CHeron, kStarling, true, 0),
    LX_MODEL(CIbis, CHeron, kIbis, true, 0),
    LX_MODEL(CCrane, CHeron, kIbis, true, 0),
    LX_MODEL(CCurlew, CScanner, kHeronL, true, 0),
    LX_MODEL(CSparrow, CScanner, kHeronL, true, 0),
    LX_MODEL(CSparrow_DPI300with200X200, CScanner, kHeronL, true, 0),
    LX_MODEL(CSkua, CScanner, kHeronL, true, 0),
    LX_MODEL(CWren, CSkua, kHeronL, true, 0),
    LX_MODEL(CFinch, CScanner, kFinch, false, 3),
    LX_MODEL(CRobin, CFinch, kFinch, false, 3),
};
#undef LX_MODEL

} // namespace

TEST(ModelClasses, FeaturesAreEachClassOwnTable)
{
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<CScanner> scanner(m.create());
        const std::set<uint32_t> want = Ids(m.features);
        // Goes through the whole range of numbers instead of the list alone, so a feature that a
        // model reports without having it in its list fails as well. A listed number at or above
        // LX_FEATURE_BITS would not be looked at.
        for (uint32_t id = 0; id < LX_FEATURE_BITS; ++id)
            EXPECT_EQ(scanner->GetFeature(id), want.count(id) == 1) << "feature " << id;
    }
}

TEST(ModelClasses, TreeDefaultsAndSimpleOverrides)
{
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<CScanner> scanner(m.create());
        EXPECT_TRUE(m.isBase(scanner.get()));

        // The defaults come from a separate object, so the setters called on scanner further down
        // cannot influence them.
        const LxModelDefaults d = m.defaults();
        EXPECT_EQ(d.dwTransferSize, 0x40000u);
        EXPECT_EQ(d.bQualityMode, 1);
        EXPECT_EQ(d.bQ7EOPStyle, 0);
        EXPECT_EQ(d.dwDuplexMode, m.blHeronLike ? 7u : 0u);

        EXPECT_EQ(scanner->GetJPEGSizeBoundary(), m.blHeronLike ? 32u : 16u);
        EXPECT_EQ(scanner->GetFlashRAMCCDType(), m.lFlashType);
        scanner->SetDeMuxDuplex(0xBEEF);
        // Both outputs start at 0, so the 1 and the 0xBEEF expected below can only have been
        // written by the getter.
        uint8_t bFlag = 0;
        uint32_t dwValue = 0;
        scanner->GetDeMuxDuplexInformation(&bFlag, &dwValue);
        EXPECT_EQ(bFlag, 1);
        EXPECT_EQ(dwValue, 0xBEEFu);

        // The classes with InitializeVariables set their defaults again.
        auto* pHeronLike = dynamic_cast<CHeronFamily*>(scanner.get());
        // The cast must agree with the row in both directions: a model marked false must not
        // belong to CHeronFamily either. A mismatch ends the whole test, so later rows are then
        // not checked.
        ASSERT_EQ(pHeronLike != nullptr, m.blHeronLike);
        if (pHeronLike) {
            // False and 2 differ from the defaults 1 and 7. Without these two calls the checks
            // below would pass even if InitializeVariables did nothing.
            pHeronLike->SetQualityMode(false);
            pHeronLike->SetDuplexMode(2);
            pHeronLike->InitializeVariables();
            EXPECT_EQ(pHeronLike->GetQualityMode(), 1);
            EXPECT_EQ(pHeronLike->GetDuplexMode(), 7u);
        }
    }
}

TEST(ModelClasses, OnlyTheColourDropModelsChangeGamma)
{
    // Mode 2 with filter 2 on a 512-byte table changes the values in both skipped models, as their
    // own tests below show. An unchanged table here therefore means that the model ignores the
    // filter, not that the input was one nobody acts on.
    SCANPARAMETER_UNION p{};
    p.ScanMode = 2;
    p.ColorFilter = 2;
    for (const Model& m : kModels) {
        if (m.create == &COsprey_HarrowdenColorDrop::Create || m.create == &CDunlin::Create)
            continue;
        SCOPED_TRACE(m.name);
        std::unique_ptr<CScanner> scanner(m.create());
        std::vector<uint8_t> table(512);
        // The count wraps at 256, so the table holds 0 to 255 twice and neighbouring bytes differ.
        // A rewrite of either byte of an entry would show.
        std::iota(table.begin(), table.end(), 0);
        const std::vector<uint8_t> before = table;
        scanner->AdjustSendingGammaTable(table.data(), 0, 512, &p);
        EXPECT_EQ(table, before);
    }
}

namespace {

// A source table that shows which source entry each output took: 255 - index.
std::vector<uint8_t> Reversed256()
{
    std::vector<uint8_t> t(256);
    // No value occurs twice, so the source entry can be worked back from an output: a result of
    // 128 must have come from entry 127.
    for (int i = 0; i < 256; ++i)
        t[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
    return t;
}

struct Point {
    int nIn;
    int nSourceIndex; // the source entry that input nIn maps to
};

} // namespace

TEST(ColourDropGamma, CurvePoints)
{
    struct Case {
        const char* name;
        float fGamma;
        int nOffset, nLow, nHigh, nCut;
        std::vector<Point> points;
    };
    // With gamma 1 and no low or cut, the points fit input * 255 / high, rounded down, plus the
    // offset, held to 0..255. For high 160 and offset 30, input 80 gives 127 + 30 = 157, and 150
    // gives 239 + 30, held at 255. The gamma 2.2 row fits 255 * (input / 255)^(1 / 2.2), so 128
    // gives 186. The last row fits (input - 28) * 255 / 208, so 100 gives 88.
    const Case cases[] = {
        {"gray, high 220", 1.0f, 0, 0, 220, 0, {{0, 0}, {110, 127}, {219, 253}, {220, 255}, {255, 255}}},
        {"gray, high 232", 1.0f, 0, 0, 232, 0, {{116, 127}, {231, 253}, {232, 255}}},
        {"line art, offset 30", 1.0f, 30, 0, 160, 0, {{0, 30}, {80, 157}, {140, 253}, {150, 255}, {200, 255}}},
        {"identity", 1.0f, 0, 0, 255, 0, {{0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}}},
        {"negative offset clamps", 1.0f, -40, 0, 255, 0, {{0, 0}, {40, 0}, {41, 1}, {255, 215}}},
        {"gamma 2.2", 2.2f, 0, 0, 255, 0, {{0, 0}, {64, 136}, {128, 186}, {200, 228}, {255, 255}}},
        {"low and cut", 1.0f, 0, 10, 245, 20, {{27, 0}, {28, 0}, {100, 88}, {235, 253}, {236, 255}}},
    };
    const std::vector<uint8_t> src = Reversed256();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t dst[256];
        MakeSpecialGamma(src.data(), dst, c.fGamma, c.nOffset, c.nLow, c.nHigh, c.nCut);
        for (const Point& pt : c.points)
            EXPECT_EQ(dst[pt.nIn], 255 - pt.nSourceIndex) << "input " << pt.nIn;
    }
}

TEST(ColourDropGamma, HarrowdenTablesByModeAndFilter)
{
    struct Case {
        const char* name;
        uint32_t dwMode;
        uint8_t bFilter;
        uint32_t dwLength;
        bool blChanged;
        Point probe; // checked when changed
    };
    // The changed rows reuse points of CurvePoints: 110 to 127 is the high 220 curve, 116 to 127
    // the high 232 curve, and 80 to 157 or 0 to 30 the line art curve. One probe is thus enough to
    // tell which curve was picked.
    const Case cases[] = {
        {"gray, filter 2", 2, 2, 256, true, {110, 127}},
        {"gray JPEG, filter 3", 0x6000002, 3, 256, true, {116, 127}},
        {"line art, filter 2", 0, 2, 256, true, {80, 157}},
        {"halftone, filter 3", 1, 3, 256, true, {0, 30}},
        {"diffusion, filter 2", 5, 2, 256, true, {80, 157}},
        {"16-bit entries, gray filter 2", 2, 2, 512, true, {110, 127}},
        {"filter 1 keeps the values", 2, 1, 256, false, {}},
        {"filter 0", 2, 0, 256, false, {}},
        {"filter 4", 2, 4, 256, false, {}},
        {"colour scan", 4, 2, 256, false, {}},
        {"infrared scan", 6, 2, 256, false, {}},
        {"table of another length", 2, 2, 300, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCANPARAMETER_UNION p{};
        p.ScanMode = c.dwMode;
        p.ColorFilter = c.bFilter;
        // A length of 512 means 256 entries of two bytes, with the value in the even byte. Other
        // lengths are filled as single bytes, so in the 300-byte table the last 44 bytes keep
        // 0x5A.
        const uint32_t dwStride = c.dwLength == 512 ? 2 : 1;
        std::vector<uint8_t> table(c.dwLength, 0x5A); // second bytes of 16-bit entries stay 0x5A
        for (uint32_t i = 0; i < 256 && i * dwStride < c.dwLength; ++i)
            table[i * dwStride] = static_cast<uint8_t>(255 - i);
        const std::vector<uint8_t> before = table;
        COsprey_HarrowdenColorDrop model;
        model.AdjustSendingGammaTable(table.data(), 1, c.dwLength, &p);
        if (!c.blChanged) {
            EXPECT_EQ(table, before);
            continue;
        }
        EXPECT_NE(table, before);
        EXPECT_EQ(table[c.probe.nIn * dwStride], 255 - c.probe.nSourceIndex);
        // The stride test in the loop condition makes this a no-op for one-byte tables, where odd
        // positions hold values of their own.
        for (uint32_t i = 1; dwStride == 2 && i < c.dwLength; i += 2)
            ASSERT_EQ(table[i], 0x5A) << "byte " << i;
    }
}

TEST(ColourDropGamma, DunlinWorksOnTheSecondByteOfEachEntry)
{
    struct Case {
        const char* name;
        uint32_t dwMode;
        uint8_t bFilter;
        bool blChanged;
        Point probe;
    };
    // Two rows share mode 2 and filter 1 to pin that curve at its start and on its slope. An
    // identity curve hands back the source values, so those rows expect the same untouched bytes
    // as the rows where nothing is done.
    const Case cases[] = {
        {"gray, filter 1", 2, 1, true, {0, 31}},
        {"gray, filter 1, ramp", 2, 1, true, {50, 152}},
        {"gray, filter 2", 2, 2, true, {0, 21}},
        {"gray, filter 3", 2, 3, true, {0, 15}},
        {"line art: the identity", 0, 2, false, {}},
        {"halftone: the identity", 1, 3, false, {}},
        {"gray, filter 0", 2, 0, false, {}},
        {"gray JPEG", 0x6000002, 1, false, {}},
        {"colour", 4, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCANPARAMETER_UNION p{};
        p.ScanMode = c.dwMode;
        p.ColorFilter = c.bFilter;
        std::vector<uint8_t> table(512, 0xA5); // first bytes stay 0xA5
        for (uint32_t i = 0; i < 256; ++i)
            table[2 * i + 1] = static_cast<uint8_t>(255 - i);
        const std::vector<uint8_t> before = table;
        CDunlin model;
        model.AdjustSendingGammaTable(table.data(), 0, 512, &p);
        if (!c.blChanged) {
            EXPECT_EQ(table, before);
            continue;
        }
        // For the probe {50, 152} this reads byte 101, which must hold 255 - 152 = 103. Had the
        // entry stayed as filled, it would hold 205.
        EXPECT_EQ(table[2 * c.probe.nIn + 1], 255 - c.probe.nSourceIndex);
        for (uint32_t i = 0; i < 512; i += 2)
            ASSERT_EQ(table[i], 0xA5) << "byte " << i;
    }
}

TEST(ColourDropGamma, DunlinLeavesAn8BitTableAlone)
{
    // A 256-byte table holds 256 one-byte entries; reading it as 16-bit entries
    // would run past its end (ASan) and scramble it.
    SCANPARAMETER_UNION p{};
    // The same mode and filter change a 512-byte table in the test above, so the length is what
    // must hold the model back here.
    p.ScanMode = 2;
    p.ColorFilter = 1;
    std::vector<uint8_t> table = Reversed256();
    const std::vector<uint8_t> before = table;
    CDunlin model;
    model.AdjustSendingGammaTable(table.data(), 0, 256, &p);
    EXPECT_EQ(table, before);
}

TEST(ModelClasses, RobinStoresRepliesWithoutCompressedKinds)
{
    CRobin robin;
    LX_InquiryDataEAT_VER2 eat;
    std::memset(&eat, 0x3C, sizeof eat);
    LX_InquiryData_UNION reply = ValidInquiry();
    ASSERT_TRUE(robin.SetInquiryData(&reply, &eat));

    // With all bits set, a cleared one is easy to see: 0xFE has lost bit 0 and 0xEF has lost bit
    // 4. The caller's reply must be altered in place, and the stored copy must show the same two
    // bytes.
    reply.bData[51] = 0xFF;
    reply.bData[52] = 0xFF;
    // Leaves out the second argument. The comparison at the end then shows that such a call keeps
    // the extra data stored by the first one.
    ASSERT_TRUE(robin.SetInquiryData(&reply));
    EXPECT_EQ(reply.bData[51], 0xFE);
    EXPECT_EQ(reply.bData[52], 0xEF);
    LX_InquiryData_UNION stored;
    robin.GetInquiryData(&stored);
    EXPECT_EQ(stored.bData[51], 0xFE);
    EXPECT_EQ(stored.bData[52], 0xEF);
    LX_InquiryDataEAT_VER2 storedEAT;
    robin.GetInquiryDataEAT(&storedEAT);
    EXPECT_EQ(0, std::memcmp(&storedEAT, &eat, sizeof eat));
}
