/*
 * Checks how the scanner models turn a host's scan request into the parameters the device is
 * given, and into the image stages that bring the device's image back to what was asked. A test
 * builds a model from a factory and an inquiry reply, passes a request through Derive, then looks
 * at the derived record, the cuts and the scaling flag. The stage lists are read from the same
 * scanner after Derive, since they follow from its result. The tests share a fixture that holds
 * one scanner item and a private debug configuration file, which must be in place before the model
 * is made.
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
#include "device/models/COsprey.h"
#include "device/models/CPipit.h"
#include "device/models/CPlover.h"
#include "device/models/CRobin.h"
#include "device/models/CSkua.h"
#include "device/models/CSparrow.h"
#include "device/models/CSparrow_DPI300with200X200.h"
#include "device/models/CStarling.h"
#include "device/models/CWren.h"

#include "StageListProbe.h"
#include "core/DbgSeams.h"
#include "support/LogCapture.h"
#include "support/TestDir.h"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using Factory = CScanner* (*)();
using InquiryChange = std::function<void(LX_InquiryData_UNION&, LX_InquiryDataEAT_VER2&)>;

// The model rules read the debug configuration; each test has its own (none at first).
class ModelRuleTest : public ::testing::Test {
protected:
    // Points the debug configuration at a path in the test's own directory where no file exists
    // yet, so settings on the host machine cannot change a result. The destructor takes the path
    // back while the directory member is still alive, because members are destroyed after the
    // destructor's body.
    ModelRuleTest() { LxSeamSetDebugConfigFile((dir / "Debug.conf").c_str()); }
    ~ModelRuleTest() override { LxSeamSetDebugConfigFile(nullptr); }

    void WriteConfig(const std::string& text, mode_t mode = 0600)
    {
        dir.Write("Debug.conf", text);
        // Sets the mode after writing because the umask can remove bits when a file is created:
        // with umask 022 a requested 0666 would become 0644, and the row about a file others may
        // write would test nothing.
        chmod((dir / "Debug.conf").c_str(), mode);
    }

    // A model with a reply whose gray pixel multiple is 16 (others as the fixture).
    std::unique_ptr<CScanner> Model(Factory create, const InquiryChange& change = nullptr)
    {
        // The change callback runs last, just before the reply is handed over, so it can override
        // the gray multiple or fill the extended data, which is otherwise zero. The reply must
        // still be accepted after the change.
        std::unique_ptr<CScanner> scanner(create());
        LX_InquiryData_UNION q = ValidInquiry();
        q.Ver2.bPixelMultiple[LX_PM_GRAY] = 16;
        LX_InquiryDataEAT_VER2 eat{};
        if (change)
            change(q, eat);
        EXPECT_TRUE(scanner->SetInquiryData(&q, &eat));
        return scanner;
    }

    // Runs the whole derivation: the host's request goes in first, TransformScanParameter works on
    // it, and the result is read back. The scale-up request is written on each call because item
    // belongs to the fixture and would otherwise keep the value of an earlier call.
    SCANPARAMETER_UNION Derive(CScanner& scanner, const SCANPARAMETER_UNION& host, uint32_t dwScaleUp = 0)
    {
        scanner.SetAPScanParameter(&host);
        item.dwScaleUpRequest = dwScaleUp;
        scanner.TransformScanParameter(item);
        SCANPARAMETER_UNION d;
        scanner.GetNewScanParameter(&d);
        return d;
    }

    TestDir dir;
    LxScannerItemFields item;
};

// A gray request at X x Y dpi over 2400/300 inch.
SCANPARAMETER_UNION Request(uint16_t wX, uint16_t wY, uint32_t dwMode = 2, uint8_t bBits = 8)
{
    SCANPARAMETER_UNION p = ScanRecord(dwMode, bBits, 2400);
    p.XRes = wX;
    p.YRes = wY;
    // 2400/300 inch is 8 inches, so 300 dpi gives 2400 pixels. At 24 bits that makes 7200 bytes
    // per line, at 1 bit 300. The line count stands for 10 inches, 3000 lines at 300 dpi.
    p.PixelNum = wX * 8;
    p.BytesPerLine = p.PixelNum * bBits / 8;
    p.LineNum = wY * 10;
    return p;
}

// What a model makes of a request: the resolution the device scans at, and whether the driver has
// to scale the result. The output operator below lets a failed comparison print as "300x200
// scaled".
struct Snapped {
    uint16_t wX, wY;
    bool blScaling;
    bool operator==(const Snapped& o) const { return wX == o.wX && wY == o.wY && blScaling == o.blScaling; }
};
std::ostream& operator<<(std::ostream& os, const Snapped& s)
{
    return os << s.wX << "x" << s.wY << (s.blScaling ? " scaled" : "");
}

// The values sit below, on and just above the steps where a rule changes its choice. The columns
// below are indexed in parallel with this list, so a value added or removed here needs the same
// change in each of them.
constexpr uint16_t kRequests[] = {150, 200, 201, 299, 300, 301, 599, 600, 601, 1200};

// What each rule makes of the requests above, in their order.
using Column = std::vector<Snapped>;
// Scans at 200, 300 or 600 and takes the next one up: 201 becomes 300 and 301 becomes 600. Above
// 600 nothing larger is on offer, so 1200 is scanned at 600 and scaled.
const Column kRuleA = {{200, 200, 1}, {200, 200, 0}, {300, 300, 1}, {300, 300, 1}, {300, 300, 0},
                       {600, 600, 1}, {600, 600, 1}, {600, 600, 0}, {600, 600, 1}, {600, 600, 1}};
// Has no 200, so 150 and 200 come from 300, but it does have 1200: 601 goes up to 1200, and 1200
// itself needs no scaling.
const Column kRuleB = {{300, 300, 1}, {300, 300, 1}, {300, 300, 1}, {300, 300, 1}, {300, 300, 0},
                       {600, 600, 1}, {600, 600, 1}, {600, 600, 0}, {1200, 1200, 1}, {1200, 1200, 0}};
// As rule B, except that requests up to 200 use the mixed resolution 300 x 200, where the two
// directions scale by different rates.
const Column kRuleC = {{300, 200, 1}, {300, 200, 1}, {300, 300, 1}, {300, 300, 1}, {300, 300, 0},
                       {600, 600, 1}, {600, 600, 1}, {600, 600, 0}, {1200, 1200, 1}, {1200, 1200, 0}};
// Differs from rule A in one entry: a request for 200 is scanned at 200 x 200 and still counts as
// scaled.
const Column kRuleD = {{200, 200, 1}, {200, 200, 1}, {300, 300, 1}, {300, 300, 1}, {300, 300, 0},
                       {600, 600, 1}, {600, 600, 1}, {600, 600, 0}, {600, 600, 1}, {600, 600, 1}};
// The mixed 300 x 200 serves requests up to and including 300, so even 300 is scaled, in the Y
// direction. 301 already goes to 600.
const Column kRuleE = {{300, 200, 1}, {300, 200, 1}, {300, 200, 1}, {300, 200, 1}, {300, 200, 1},
                       {600, 600, 1}, {600, 600, 1}, {600, 600, 0}, {1200, 1200, 1}, {1200, 1200, 0}};
// Requests up to 300 use 200 x 200, so 201 to 300 are scaled up from a lower resolution. From 301
// on it is 600.
const Column kRuleF = {{200, 200, 1}, {200, 200, 0}, {200, 200, 1}, {200, 200, 1}, {200, 200, 1},
                       {600, 600, 1}, {600, 600, 1}, {600, 600, 0}, {600, 600, 1}, {600, 600, 1}};
// Knows 300 and 600 and nothing else. A request for 200 is scaled down from 300, and one for 1200
// is scaled up from 600.
const Column kRuleG = {{300, 300, 1}, {300, 300, 1}, {300, 300, 1}, {300, 300, 1}, {300, 300, 0},
                       {600, 600, 1}, {600, 600, 1}, {600, 600, 0}, {600, 600, 1}, {600, 600, 1}};
const Column kRuleIRUV = {{300, 300, 1}, {300, 300, 1}, {300, 300, 1}, {300, 300, 1}, {300, 300, 0},
                          {600, 600, 1}, {600, 600, 1}, {600, 600, 0}, {600, 600, 1}, {600, 600, 1}};

struct ModelRow {
    const char* pszName;
    Factory create;
    const Column* pColumn;   // null: the base rule leaves every request as it is
};

// Pairs each model's factory with the column it must produce. Models that share a column share a
// resolution rule here, but they may still differ in cuts, modes and stages, which the later tests
// check.
const ModelRow kModels[] = {
    {"COsprey", COsprey::Create, nullptr},
    {"CGannet", CGannet::Create, nullptr},
    {"CHeron", CHeron::Create, &kRuleA},
    {"CDunlin", CDunlin::Create, &kRuleA},
    {"CCurlew", CCurlew::Create, &kRuleA},
    {"CSparrow", CSparrow::Create, &kRuleA},
    {"CSkua", CSkua::Create, &kRuleB},
    {"CEgret_DPI200with300X300", CEgret_DPI200with300X300::Create, &kRuleB},
    {"CHeron_DPI200with300X300", CHeron_DPI200with300X300::Create, &kRuleB},
    {"CHeron_DPI200with300X200", CHeron_DPI200with300X200::Create, &kRuleC},
    {"CPipit", CPipit::Create, &kRuleC},
    {"CEgret", CEgret::Create, &kRuleC},
    {"CStarling", CStarling::Create, &kRuleC},
    {"CWren", CWren::Create, &kRuleC},
    {"CPlover", CPlover::Create, &kRuleD},
    {"CHeron_DPI300with300X200", CHeron_DPI300with300X200::Create, &kRuleE},
    {"CSparrow_DPI300with200X200", CSparrow_DPI300with200X200::Create, &kRuleF},
    {"CFinch", CFinch::Create, &kRuleG},
    {"CRobin", CRobin::Create, &kRuleG},
    {"CIbis", CIbis::Create, &kRuleIRUV},
    {"CCrane", CCrane::Create, &kRuleIRUV},
    // Without a resolution table the dynamic rule falls back to table C.
    {"CHeron_DynamicRes", CHeron_DynamicRes::Create, &kRuleC},
    {"CEgret_DynamicRes", CEgret_DynamicRes::Create, &kRuleC},
};

} // namespace

// Puts the ten requests through one scanner per model, so a result that leaked from one Derive
// into the next would show up as a wrong entry further down the column.
TEST_F(ModelRuleTest, ResolutionsEachModelScans)
{
    for (const ModelRow& m : kModels) {
        SCOPED_TRACE(m.pszName);
        auto scanner = Model(m.create);
        for (size_t i = 0; i < std::size(kRequests); ++i) {
            SCOPED_TRACE(kRequests[i]);
            const SCANPARAMETER_UNION d = Derive(*scanner, Request(kRequests[i], kRequests[i]));
            // A model without a column must return the request unchanged and unscaled; otherwise
            // the entry at the same index is the answer.
            const Snapped want = m.pColumn ? (*m.pColumn)[i] : Snapped{kRequests[i], kRequests[i], false};
            EXPECT_EQ((Snapped{d.XRes, d.YRes, scanner->IsScaling()}), want);
            if (want.blScaling) {
                // The device's pixel count follows its resolution, in whole multiples.
                EXPECT_EQ(d.PixelNum % 16, 0);
                EXPECT_EQ(d.PixelNum, d.XRes * 2400 / 300);
                // X and Y are followed separately. Under rule C a request for 200 is scanned at
                // 300 x 200, which gives 2400 pixels but 2000 lines.
                EXPECT_EQ(scanner->GetDeviceLineCount(), uint32_t(d.YRes) * 3000 / 300);
                EXPECT_EQ(+d.LineNum, uint32_t(d.YRes) * 3000 / 300);
            }
        }
    }
}

// The width 1001 is no multiple of 16. The device scans 1008, 63 times 16, and the 7 extra pixels
// are cut on the right, or on the left for some models when the scan method is not the flatbed's
// 0. A scaled request has no cuts: at 300 dpi CFinch rounds down to 992 and CRobin up to 1008.
TEST_F(ModelRuleTest, PixelCountRoundedAndTheRestCut)
{
    struct Case {
        const char* pszName;
        Factory create;
        uint16_t wMethod;
        uint16_t wX;
        int32_t lPixels, lLeft, lRight;
        bool blScaling;
    } cases[] = {
        {"CHeron", CHeron::Create, 1, 300, 1008, 0, 7, false},
        {"CSkua off the flatbed", CSkua::Create, 1, 300, 1008, 7, 0, false},
        {"CSkua on the flatbed", CSkua::Create, 0, 300, 1008, 0, 7, false},
        {"CWren off the flatbed", CWren::Create, 4, 300, 1008, 7, 0, false},
        {"CEgret_DPI200with300X300 does not split", CEgret_DPI200with300X300::Create, 1, 300, 1008, 0, 7, false},
        // Rule G: snapped from 200, then the width rounds down on CFinch, up on CRobin.
        {"CFinch", CFinch::Create, 1, 200, 992, 0, 0, true},
        {"CRobin", CRobin::Create, 1, 200, 1008, 0, 0, true},
        {"COsprey keeps the base rule", COsprey::Create, 1, 300, 1001, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto scanner = Model(c.create);
        SCANPARAMETER_UNION h = Request(c.wX, c.wX);
        h.ScanMethod = c.wMethod;
        h.Width = 1001;
        // The pixel count the host would give for a width of 1001: the same number at 300 dpi, and
        // 667 at 200, from 1001 times 200 over 300. It has to agree with the width set above it.
        h.PixelNum = c.wX == 300 ? 1001 : 667;
        h.BytesPerLine = h.PixelNum;
        const SCANPARAMETER_UNION d = Derive(*scanner, h);
        EXPECT_EQ(+d.PixelNum, c.lPixels);
        EXPECT_EQ(+d.BytesPerLine, c.lPixels);
        EXPECT_EQ(scanner->GetLeftCut(), uint32_t(c.lLeft));
        EXPECT_EQ(scanner->GetRightCut(), uint32_t(c.lRight));
        EXPECT_EQ(scanner->IsScaling(), c.blScaling);
    }

    // A native resolution with an aligned count changes nothing.
    auto scanner = Model(CHeron::Create);
    // 2400 pixels are exactly 150 times 16, so there is nothing to round and nothing to cut.
    const SCANPARAMETER_UNION h = Request(300, 300);
    const SCANPARAMETER_UNION d = Derive(*scanner, h);
    EXPECT_EQ(+d.PixelNum, h.PixelNum);
    EXPECT_EQ(scanner->GetRightCut(), 0u);
    EXPECT_FALSE(scanner->IsScaling());
}

TEST_F(ModelRuleTest, ACutImageListCutsAndScales)
{
    auto scanner = Model(CSkua::Create);
    SCANPARAMETER_UNION h = Request(300, 300);
    h.ScanMethod = 1;
    h.Width = 1001;
    h.PixelNum = h.BytesPerLine = 1001;
    Derive(*scanner, h);
    const StageList list = ImageList(*scanner);
    // At 300 dpi this model needs no scaling, so the cut is the whole list. Its 7 pixels on the
    // left are the ones GetLeftCut reports for the same request in the test above.
    ASSERT_EQ(list.Codes(), std::vector<uint32_t>{IPStage_CutImage});
    EXPECT_EQ(list.Record<CImageProcess_CutImageParameter>(0).dwCutLeft, 7u);
    EXPECT_TRUE(list.Builds());
}

// A request for 1-bit output goes to the device as 8-bit gray, and a stage in the list makes the
// 1-bit image afterwards. The dither index is cleared in the device's record, so the device does
// not dither as well, and dither 3 reaches the stage as table index 2.
TEST_F(ModelRuleTest, DriverMadeModesScanGray)
{
    // Halftone made by the driver (feature 30), error diffusion (feature 38).
    auto plover = Model(CPlover::Create);
    SCANPARAMETER_UNION h = Request(300, 300, 1, 1);
    h.DitherIndex = 3;
    SCANPARAMETER_UNION d = Derive(*plover, h);
    EXPECT_EQ(+d.ScanMode, 2u);
    EXPECT_EQ(+d.BitsPerPixel, 8);
    EXPECT_EQ(+d.DitherIndex, 0);
    // At 8 bits a byte holds one pixel, so the line grows from the host's 300 bytes to 2400.
    // Keeping the host's value would make the line length wrong for the image the device sends.
    EXPECT_EQ(+d.BytesPerLine, d.PixelNum);
    EXPECT_EQ(ImageList(*plover).Codes(), std::vector<uint32_t>{IPStage_G8ToHalftone});
    EXPECT_EQ(ImageList(*plover).Record<CImageProcess_HalftoneParameter>(0).bTableIndex, 2);

    auto ibis = Model(CIbis::Create);
    d = Derive(*ibis, Request(300, 300, 5, 1));
    EXPECT_EQ(+d.ScanMode, 2u);
    EXPECT_EQ(ImageList(*ibis).Codes(), std::vector<uint32_t>{IPStage_G8ToErrorDiffusion});

    // Without the feature the device does it.
    auto heron = Model(CHeron::Create);
    EXPECT_EQ(+Derive(*heron, Request(300, 300, 1, 1)).ScanMode, 1u);
}

TEST_F(ModelRuleTest, DeviceJPEGUnlessTheConfigurationAsksForRaw)
{
    // Sets the reply bits that let a model switch to compressed modes. They are a precondition for
    // the whole table; the last check of this test leaves them out and expects plain mode 4.
    auto compressed = [](LX_InquiryData_UNION& q, LX_InquiryDataEAT_VER2&) {
        q.bData[51] |= 0x01;
        q.bData[52] |= 0x10;
    };
    struct Case {
        const char* pszName;
        Factory create;
        const char* pszConfig;     // null: no file
        mode_t mode;
        uint32_t dwColor, dwGray;  // device modes for colour and gray requests
    } cases[] = {
        {"no configuration", CHeron::Create, nullptr, 0600, 0x4000004, 0x6000002},
        {"raw asked", CHeron::Create, "DebugLevel 0\nLLDScanRealRaw 1\n", 0600, 4, 2},
        {"the last line wins", CHeron::Create, "LLDScanRealRaw 1\nLLDScanRealRaw 0\n", 0600, 0x4000004, 0x6000002},
        {"a key must match whole", CHeron::Create, "LLDScanRealRawX 1\n", 0600, 0x4000004, 0x6000002},
        {"a file others may write is not read", CHeron::Create, "LLDScanRealRaw 1\n", 0666, 0x4000004, 0x6000002},
        {"Egret kind", CEgret::Create, nullptr, 0600, 0x5000004, 0x6000002},
        {"dynamic Egret kind", CEgret_DynamicRes::Create, nullptr, 0600, 0x5000004, 0x6000002},
        {"no feature 65", CPipit::Create, nullptr, 0600, 4, 2},
        {"rule G", CRobin::Create, nullptr, 0600, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The rows share one directory, so a row without a configuration has to delete the file an
        // earlier row left. This happens before the model is made, so the setting holds whenever
        // the model reads it.
        if (c.pszConfig)
            WriteConfig(c.pszConfig, c.mode);
        else
            unlink((dir / "Debug.conf").c_str());
        auto scanner = Model(c.create, compressed);
        const SCANPARAMETER_UNION color = Derive(*scanner, Request(300, 300, 4, 24));
        EXPECT_EQ(+color.ScanMode, c.dwColor);
        EXPECT_EQ(+color.BitsPerPixel, 24);
        // The compression field has to agree with the mode: 0x84 when the mode was switched, 0
        // when the host's mode 4 went through unchanged.
        EXPECT_EQ(+color.Compression, c.dwColor == 4 ? 0 : 0x84);
        const SCANPARAMETER_UNION gray = Derive(*scanner, Request(300, 300, 2, 8));
        EXPECT_EQ(+gray.ScanMode, c.dwGray);
        EXPECT_EQ(+gray.Compression, c.dwGray == 2 ? 0 : 0x84);
    }

    // The switched colour aligns to the colour multiple (4), the gray JPEG to the gray one (16).
    auto heron = Model(CHeron::Create, compressed);
    SCANPARAMETER_UNION h = Request(300, 300, 4, 24);
    h.Width = 1001;
    // 1001 rounds up to 251 times 4 for colour and to 63 times 16 for gray, so the two results
    // show which multiple was used.
    EXPECT_EQ(+Derive(*heron, h).PixelNum, 1004);
    h = Request(300, 300, 2, 8);
    h.Width = 1001;
    EXPECT_EQ(+Derive(*heron, h).PixelNum, 1008);
    // Without the device's compressed transfer bits nothing switches.
    auto plain = Model(CHeron::Create);
    EXPECT_EQ(+Derive(*plain, Request(300, 300, 4, 24)).ScanMode, 4u);
}

// With -1 for lines and length there is no height to compute a target from. The count must stay
// unknown and not be multiplied by a resolution, and the scale stage works from a fixed rate of
// host over device resolution, here 150 to 200 under rule A.
TEST_F(ModelRuleTest, UnknownLengthKeepsItsLineCount)
{
    auto scanner = Model(CHeron::Create);
    SCANPARAMETER_UNION h = Request(150, 150);
    h.LineNum = -1;
    h.Length = -1;
    const SCANPARAMETER_UNION d = Derive(*scanner, h);
    EXPECT_EQ(scanner->GetDeviceLineCount(), LX_UNKNOWN_LENGTH);
    EXPECT_EQ(+d.LineNum, -1);
    EXPECT_EQ(+d.Length, -1);
    const StageList list = ImageList(*scanner);
    ASSERT_EQ(list.Codes(), std::vector<uint32_t>{IPStage_BiLinearScale});
    const auto& s = list.Record<CImageProcess_ScaleParameter>(0);
    EXPECT_EQ(s.blFixedRate, 1);
    EXPECT_EQ(s.dwYRateFraction[0], 150u);
    EXPECT_EQ(s.dwYRateFraction[1], 200u);
}

namespace {

// A device whose resolution-pair tables sit in its reply: the flatbed-and-feeder
// one through the extended table, the other through bytes 64-65.
InquiryChange PairTables(uint16_t wType, std::vector<std::pair<uint16_t, uint16_t>> pairs,
                         std::vector<std::pair<uint16_t, uint16_t>> flatbed = {}, uint16_t wMin = 100,
                         uint16_t wMaxFeeder = 1200, uint16_t wMaxFlatbed = 1200)
{
    // Captures by value, because the callback runs later, inside Model, when the arguments of
    // PairTables are gone.
    return [=](LX_InquiryData_UNION& q, LX_InquiryDataEAT_VER2& eat) {
        WriteDeviceWORD(&q.bData[54], wType);
        WriteDeviceWORD(&q.bData[60], wMaxFeeder);
        WriteDeviceWORD(&q.bData[62], wMaxFlatbed);
        WriteDeviceWORD(&q.bData[94], wMin);
        // A table is a count byte followed by four bytes per pair, X and then Y. In the table at
        // 184 the first pair has X at 185 and Y at 187, the second X at 189 and Y at 191.
        auto put = [&](uint16_t wOffset, const std::vector<std::pair<uint16_t, uint16_t>>& table) {
            q.bData[wOffset] = static_cast<uint8_t>(table.size());
            for (size_t i = 0; i < table.size(); ++i) {
                WriteDeviceWORD(&q.bData[wOffset + 1 + 4 * i], table[i].first);
                WriteDeviceWORD(&q.bData[wOffset + 3 + 4 * i], table[i].second);
            }
        };
        // The table behind bytes 64-65 is also written when both lists are empty. It then has
        // count 0, which is the empty table case. When a flatbed table alone is given, no offset
        // is written to bytes 64-65.
        if (!pairs.empty() || flatbed.empty()) {
            WriteDeviceWORD(&q.bData[64], 184);
            put(184, pairs);
        }
        if (!flatbed.empty()) {
            q.bData[125] |= 0x80;
            // The offset goes into the extended data, but the table itself sits in the main reply
            // at 106. Four pairs end at byte 122; a fifth would overwrite byte 125, which holds
            // the flag set above.
            WriteDeviceWORD(&eat.wFBResPairTableOffset, 106);
            put(106, flatbed);
        }
    };
}

} // namespace

// The model takes the first pair that reaches the request: 400 between 300 and 600 gives 600, and
// 1200 falls back to the last pair. A scale-up request picks the pair below instead, so 600 is
// scanned at 300. Pairs under the device's minimum are skipped. With no usable pair left the
// result is rule C's, where 200 becomes 300 x 200.
TEST_F(ModelRuleTest, DynamicResolutionFromTheDevicesTable)
{
    static const std::vector<std::pair<uint16_t, uint16_t>> k300600 = {{300, 300}, {600, 600}};
    struct Case {
        const char* pszName;
        InquiryChange device;
        uint16_t wMethod;
        uint16_t wX, wY;
        uint32_t dwScaleUp;
        Snapped want;
    } cases[] = {
        {"the pair asked", PairTables(0x0004, k300600), 1, 600, 600, 0, {600, 600, false}},
        {"scaled up from the pair below", PairTables(0x0004, k300600), 1, 600, 600, 1, {300, 300, true}},
        {"above every pair: the last", PairTables(0x0004, k300600), 1, 1200, 1200, 0, {600, 600, true}},
        {"between pairs: the next one up", PairTables(0x0004, k300600), 1, 400, 400, 0, {600, 600, true}},
        {"the pair's Y differs", PairTables(0x0004, {{300, 150}, {600, 600}}), 1, 300, 300, 0, {300, 150, true}},
        {"a pair below the minimum is skipped", PairTables(0x0004, {{200, 200}, {600, 600}}, {}, 250), 1, 200, 200,
         0, {600, 600, true}},
        {"the flatbed of a flatbed-with-feeder reads the extended table", PairTables(0x0024, k300600, {{400, 400}}),
         0, 400, 400, 0, {400, 400, false}},
        {"a flatbed reads bytes 64-65", PairTables(0x0080, k300600, {{400, 400}}), 0, 600, 600, 0,
         {600, 600, false}},
        {"no table: rule C", PairTables(0x0004, {}, {{400, 400}}), 1, 200, 200, 0, {300, 200, true}},
        {"an empty table: rule C", PairTables(0x0004, {}), 1, 200, 200, 0, {300, 200, true}},
        {"every pair below the minimum: rule C", PairTables(0x0004, k300600, {}, 700), 1, 200, 200, 0,
         {300, 200, true}},
        {"a table past the reply: rule C",
         [](LX_InquiryData_UNION& q, LX_InquiryDataEAT_VER2& e) {
             // The flatbed table's offset is read even without the extended table's bit.
             PairTables(0x0024, k300600)(q, e);
             // Must follow the PairTables call, whose own table covers bytes 184 to 192 and would
             // overwrite byte 190. Nine pairs need 37 bytes, so this table would run to byte 226.
             WriteDeviceWORD(&e.wFBResPairTableOffset, 190);
             q.bData[190] = 9;   // nine pairs do not fit in the reply
         },
         0, 200, 200, 0, {300, 200, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto scanner = Model(CHeron_DynamicRes::Create, c.device);
        SCANPARAMETER_UNION h = Request(c.wX, c.wY);
        h.ScanMethod = c.wMethod;
        const SCANPARAMETER_UNION d = Derive(*scanner, h, c.dwScaleUp);
        EXPECT_EQ((Snapped{d.XRes, d.YRes, scanner->IsScaling()}), c.want);
    }
}

TEST_F(ModelRuleTest, DynamicRuleLogsItsChoice)
{
    // Starts capturing before the model is made, so no line it logs during setup or Derive is
    // lost. The texts are matched as parts of the log, so what stands around them does not matter.
    LogCapture log;
    auto scanner = Model(CEgret_DynamicRes::Create, PairTables(0x0080, {{300, 300}, {600, 600}}));
    SCANPARAMETER_UNION h = Request(600, 600);
    Derive(*scanner, h, 1);
    for (const char* psz : {"***Dyn DeviceType: 0x80", "***Dyn FB & ScnFB", "***Dyn res count: 2",
                            "***Dyn scale up enabled", "***Dyn scale up limit set: 600"})
        EXPECT_TRUE(log.Contains(psz)) << psz;
}

// The 8-bit infrared and ultraviolet requests are scanned in 24-bit modes, and more than one host
// mode leads to the same device mode. A request already in 0x8000004 and plain mode 7 keep their
// mode and depth.
TEST_F(ModelRuleTest, InfraredAndUltravioletKinds)
{
    struct Case {
        uint32_t dwHost;
        uint8_t bHostBits;
        uint32_t dwDevice;
        uint8_t bDeviceBits;
    } cases[] = {
        {6, 8, 0x8000004, 24},         {0x8000002, 8, 0x8000004, 24}, {0x8000007, 8, 0xA000004, 24},
        {0x9000006, 8, 0xA000004, 24}, {0xA000002, 8, 0xA000004, 24}, {0x8000004, 24, 0x8000004, 24},
        {7, 8, 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwHost);
        auto scanner = Model(CCrane::Create);
        SCANPARAMETER_UNION h = Request(300, 300, c.dwHost, c.bHostBits);
        h.Width = 1001;
        const SCANPARAMETER_UNION d = Derive(*scanner, h);
        EXPECT_EQ(+d.ScanMode, c.dwDevice);
        EXPECT_EQ(+d.BitsPerPixel, c.bDeviceBits);
        // Rows that keep their mode skip this check, since they do not take the switched path
        // whose alignment is tested. For the others 1001 becomes 1008 pixels, or 3024 bytes at 3
        // bytes per pixel.
        if (c.dwDevice != c.dwHost) {
            // Aligned to the host's gray multiple (16), not the device's colour one (4).
            EXPECT_EQ(+d.PixelNum, 1008);
            EXPECT_EQ(+d.BytesPerLine, 1008 * 3);
        }
    }
}

TEST_F(ModelRuleTest, InfraredAndUltravioletLists)
{
    auto scanner = Model(CIbis::Create);
    SCANPARAMETER_UNION h = Request(200, 200, 0x8000002, 8);
    h.CtrlMode = 0x4;   // continuous, no page mode
    Derive(*scanner, h);
    const StageList image = ImageList(*scanner);
    // The order of the stages matters: the scaler gets the device's 24-bit data, as its record
    // confirms, and the conversion to gray follows. The widths are 8 inches at the device's 300
    // dpi and at the host's 200.
    ASSERT_EQ(image.Codes(), (std::vector<uint32_t>{IPStage_BiLinearScale, IPStage_C24ToG8}));
    const auto& s = image.Record<CImageProcess_ScaleParameter>(0);
    EXPECT_EQ(s.dwBitsPerPixel, 24u);
    EXPECT_EQ(s.dwSrcWidth, 2400u);
    EXPECT_EQ(s.dwDestWidth, 1600u);
    EXPECT_EQ(s.blFixedRate, 0);
    EXPECT_EQ(s.dwYRateFraction[0], 200u);
    EXPECT_EQ(s.dwYRateFraction[1], 300u);
    const StageList plane = IRUVList(*scanner);
    ASSERT_EQ(plane.Codes(), std::vector<uint32_t>{IPStage_BiLinearScale});
    // The separate plane is scaled by its own stage with 8 bits per pixel. It must start from the
    // same source length as the image, or the two would not line up.
    EXPECT_EQ(plane.Record<CImageProcess_ScaleParameter>(0).dwBitsPerPixel, 8u);
    EXPECT_EQ(plane.Record<CImageProcess_ScaleParameter>(0).dwSrcLength, s.dwSrcLength);
    EXPECT_TRUE(image.Builds());
    EXPECT_TRUE(plane.Builds());

    // Colour backgrounds are not unpacked on these models, as they are on the others.
    Derive(*scanner, Request(300, 300, 4, 24));
    EXPECT_TRUE(BackgroundList(*scanner).Codes().empty());
    EXPECT_EQ(IRUVList(*scanner).dwCount, 0u);
    auto heron = Model(CHeron::Create);
    Derive(*heron, Request(300, 300, 4, 24));
    EXPECT_EQ(BackgroundList(*heron).Codes(), std::vector<uint32_t>{IPStage_BackgroundColorUnpack});
}
