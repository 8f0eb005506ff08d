// The classic scanner base: its feature set, the device parameter it derives
// (slot 14), its transfer size (slot 3), line boundary (slot 7) and pixel
// multiples.
#include "ClassicScanFixture.h"

#include "support/LogCapture.h"

#include <functional>
#include <string>

TEST(ClassicFeatureSet, ListBecomesBitsOfNineBytes)
{
    // Ids past the 72 bits are skipped, a repeat sets one bit, the list ends at 0.
    const std::vector<Device_Features> list = Features({1, 8, 9, 71, 9, 72, 200, -3});
    CScanner scanner(list.data());
    // The loop runs past both ends of the 72 bits: -1 and 72 to 99 must answer false instead of
    // reading outside the nine bytes or wrapping onto a set bit.
    for (int id = -1; id < 100; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(scanner.GetFeature(static_cast<Device_Features>(id)), id == 1 || id == 8 || id == 9 || id == 71);
    }
    scanner.InitObject(nullptr);
    EXPECT_FALSE(scanner.GetFeature(DF_BackgroundLines));
    CScanner none;
    EXPECT_FALSE(none.GetFeature(DF_YCCAt150));
}

TEST(ClassicScannerBase, DefaultsAndFixedSlots)
{
    CScanner scanner;
    EXPECT_TRUE(scanner.GetQualityMode());
    scanner.SetQualityMode(false);
    EXPECT_FALSE(scanner.GetQualityMode());
    EXPECT_EQ(CScannerProbe::TransferSize(scanner), 0x10000u);
    EXPECT_EQ(scanner.GetDuplexMultiFeedStyle(), 0u);
    tagScanParameter p{};
    p.ScanMode = 8;
    EXPECT_EQ(scanner.GetDuplexMode(&p), 0u);
    EXPECT_EQ(scanner.GetFlashRAMCCDType(), 0u);
    EXPECT_EQ(scanner.GetEndorserErrorCancelLevel(), 1u);
    // Both outputs start at 9, so the zeros afterwards show that the method wrote them.
    unsigned char bUnit = 9;
    unsigned dwSize = 9;
    scanner.GetDeMuxDuplexInformation(&bUnit, &dwSize);
    EXPECT_EQ(bUnit, 0);
    EXPECT_EQ(dwSize, 0u);
    unsigned char table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(255 - i);
    scanner.AdjustSendingGammaTable(table, 1, &p);
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[255], 0);
    // Count and pointer start at values other than 0 and null. The base has no entries to give
    // here and must overwrite both rather than leave them as they were.
    unsigned dwCount = 7;
    CImageProcess_InitializeParameter entry{};
    CImageProcess_InitializeParameter* pList = &entry;
    scanner.GetImageProcessVariable(4, &dwCount, &pList);
    EXPECT_EQ(dwCount, 0u);
    EXPECT_EQ(pList, nullptr);
}

TEST_F(ClassicScanTest, SetScanParameterKeepsTheRequestAndDerivesTheDevice)
{
    const std::vector<Device_Features> list = Features({44});
    CScanner scanner(list.data());
    const tagScanParameter request = Request(0, 1, 300, 300);
    scanner.SetScanParameter(&request);
    tagScanParameter kept;
    scanner.GetSaveScanParameter(&kept);
    // Compared byte for byte, so the derivation has to work on a copy: the kept request still has
    // mode 0 while the device gets mode 2.
    EXPECT_EQ(std::memcmp(&kept, &request, sizeof kept), 0);
    EXPECT_EQ(DeviceParameter(scanner).ScanMode, 2);
    unsigned dwCount = 0;
    CImageProcess_InitializeParameter* pList = nullptr;
    scanner.GetImageProcessVariable(LX_LIST_REAR_PAGE, &dwCount, &pList);
    EXPECT_GT(dwCount, 0u);   // slots 15 and 16 ran after 14
}

namespace {

// The features, the inquiry data and the speed flag set up a scanner, request edits a default
// request of 300 dpi grey, and check looks at what the derivation made of it.
struct DerivationCase {
    const char* pszName;
    std::vector<int> features;
    // Pairs of a position in the inquiry data and the value to put there, as in {91, 8}.
    InquiryBytes inquiry;
    // The opposite of the quality mode: true leads to SetQualityMode(false).
    bool blSpeed;
    bool blCurrentModel;   // pScanner is the object
    std::function<void(tagScanParameter&)> request;
    std::function<void(const tagScanParameter& D, const ClassicDerivation& w)> check;
    const char* pszLog;    // a line the derivation logs, or null
};

// Several entries come in pairs: one meets the condition of a rule, the other lacks the feature,
// the inquiry bit or the mode and expects the requested value to stay. The first member becomes
// part of the test's name, so it must be unique and made of letters, digits and underscores.
const DerivationCase kDerivations[] = {
    {"Lineart50DpiBecomesGrey75", {}, {}, false, false, [](tagScanParameter& p) { p = Request(0, 1, 50, 50); },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         EXPECT_EQ(D.ScanMode, 2);
         EXPECT_EQ(D.BitPerPixel, 8);
         // 50 dpi is raised to 75 on both axes and the sizes are scaled with it: 550 lines x 75 /
         // 50 is 825. The step from 637.5 to 640 is not reported as added pixels.
         EXPECT_EQ(D.XRes, 75);
         EXPECT_EQ(D.YRes, 75);
         EXPECT_EQ(D.PixelNum, 640);   // 637.5 up to the lineart multiple 32
         EXPECT_EQ(D.LineNum, 825);
         EXPECT_EQ(w.blResolutionRaised, 1);
         EXPECT_EQ(w.dwAddedPixelsRight, 0u);
     },
     nullptr},
    {"UnlimitedLengthStaysUnlimited", {}, {}, false, false,
     [](tagScanParameter& p) {
         p = Request(0, 1, 50, 50);
         // 0xFFFF in both the low and the high word stands for no limit, so it must come through
         // the change from 50 to 75 dpi unscaled.
         MakeUnlimited(p);
     },
     [](const tagScanParameter& D, const ClassicDerivation&) {
         // The high words sit unaligned in the packed record: compared as values.
         EXPECT_EQ(D.LineNum, 0xFFFF);
         EXPECT_EQ(+D.HiWordLineNum, 0xFFFF);
         EXPECT_EQ(D.Length, 0xFFFF);
         EXPECT_EQ(+D.HiWordLength, 0xFFFF);
     },
     nullptr},
    {"RearOnlyBecomesDuplex", {15}, {}, false, false, [](tagScanParameter& p) { p.ScanMethod = 5; },
     [](const tagScanParameter& D, const ClassicDerivation&) {
         EXPECT_EQ(D.ScanMethod, 4);
         EXPECT_EQ(D.ExtScanParam, 0x0800);
     },
     "Device does not support rear page reset to duplex to simulate"},
    {"RearOnlyKeptWithARearSide", {}, {}, false, false, [](tagScanParameter& p) { p.ScanMethod = 5; },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.ScanMethod, 5); }, nullptr},
    {"SpeedColourBecomesYCCWithEvenCounts", {3}, {}, true, false,
     [](tagScanParameter& p) {
         p = Request(4, 24, 300, 300);
         // YCC 4:2:0 shares its colour values between two lines, so odd counts go up to even ones:
         // 3301 lines become 3302, with 1 reported as added, and 3 background lines become 4.
         p.LineNum = 3301;
         p.byBackgroundLines = 3;
     },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         EXPECT_EQ(D.ScanMode, 6);
         EXPECT_EQ(D.BitPerPixel, 12);
         EXPECT_EQ(D.LineNum, 3302);
         EXPECT_EQ(w.dwAddedLines, 1u);
         EXPECT_EQ(D.byBackgroundLines, 4);
     },
     "Reset Scan Mode to YCC4:2:0"},
    {"QualityColourStaysRGB", {3}, {}, false, false, [](tagScanParameter& p) { p = Request(4, 24, 300, 300); },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.ScanMode, 4); }, nullptr},
    {"YCCAtEveryResolution", {5}, {}, true, false, [](tagScanParameter& p) { p = Request(4, 24, 200, 200); },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.ScanMode, 6); }, nullptr},
    {"YCCRequestWithoutYCCBecomesRGB", {}, {}, false, false, [](tagScanParameter& p) { p = Request(6, 12, 300, 300); },
     [](const tagScanParameter& D, const ClassicDerivation&) {
         EXPECT_EQ(D.ScanMode, 4);
         EXPECT_EQ(D.BitPerPixel, 24);
     },
     "Reset Scan mode to RGB24"},
    {"SimulatedContinuousScan", {21}, {}, false, false,
     [](tagScanParameter& p) {
         p.ExtScanParam = 0x2000;
         // This entry and the next make the same request. With feature 21 the top moves to 0 and
         // the length becomes 4200; without it the requested 100 and 3300 stay.
         p.Top = 100;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) {
         EXPECT_EQ(D.Top, 0);
         EXPECT_EQ(D.Length, 4200);
         EXPECT_EQ(D.LineNum, 4200);
     },
     "Simulate continuous scan: reset length to 4200/4200Line"},
    {"ContinuousWithoutSimulation", {}, {}, false, false,
     [](tagScanParameter& p) {
         p.ExtScanParam = 0x2000;
         p.Top = 100;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) {
         EXPECT_EQ(D.Top, 100);
         EXPECT_EQ(D.Length, 3300);
     },
     nullptr},
    {"LineBoundaryOfChip8Duplex", {}, {{91, 8}, {143, 6}}, false, false,
     [](tagScanParameter& p) {
         p.ScanMethod = 4;
         // 3301 is no multiple of 6; the next one is 551 x 6 = 3306, hence 5 added lines. The 6
         // comes from inquiry byte 143 and applies here because byte 91 is 8 and the scan is
         // duplex.
         p.LineNum = 3301;
     },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         EXPECT_EQ(D.LineNum, 3306);
         EXPECT_EQ(w.dwAddedLines, 5u);
     },
     nullptr},
    {"TK551LengthLimitAt600", {}, {{91, 0x80}}, false, false,
     LongGreyAt600,
     [](const tagScanParameter& D, const ClassicDerivation&) {
         // Length counts in 1/300 inch while the lines follow the resolution: 4200 x 600 / 300 =
         // 8400.
         EXPECT_EQ(D.Length, 4200);
         EXPECT_EQ(D.LineNum, 8400);
     },
     "TK551 600 DPI ADF Mode adjust scan length to 4200/8400Line"},
    {"TK551LengthLimitNotWithFeature55", {55}, {{91, 0x81}}, false, true,
     LongGreyAt600,
     [](const tagScanParameter& D, const ClassicDerivation&) {
         EXPECT_EQ(D.Length, 6000);
         EXPECT_EQ(D.LineNum, 12000);
     },
     nullptr},
    {"TK551LengthLimitOnlyInTheFeeder", {}, {{91, 0x80}}, false, false,
     [](tagScanParameter& p) {
         LongGreyAt600(p);
         p.ScanMethod = 2;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.Length, 6000); }, nullptr},
    {"EdgeMargins", {33}, {}, false, false, [](tagScanParameter& p) { p.Left = 600; },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         // Eight pixels are added on either side: 2550 + 8 + 8 = 2566, and Left moves from 600 to
         // 592. In the next entry Left 4 would fall to -4 and is held at 0.
         EXPECT_EQ(D.PixelNum, 2566);
         EXPECT_EQ(D.Left, 592);
         EXPECT_EQ(w.dwAddedPixelsLeft, 8u);
         EXPECT_EQ(w.dwAddedPixelsRight, 8u);
     },
     nullptr},
    {"EdgeMarginMovesLeftToZero", {33}, {}, false, false, [](tagScanParameter& p) { p.Left = 4; },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.Left, 0); }, nullptr},
    {"EdgeMarginOnlyAtEqualResolutions", {33}, {}, false, false,
     [](tagScanParameter& p) { p = Request(2, 8, 300, 200); },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         EXPECT_EQ(D.PixelNum, 2550);
         EXPECT_EQ(w.dwAddedPixelsLeft, 0u);
     },
     nullptr},
    {"BackgroundLinesOfNone", {9}, {{95, 0x04}}, false, false, [](tagScanParameter& p) { p.byBackgroundLines = 0; },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byBackgroundLines, 1); },
     "Reset Background Line to 1"},
    {"BackgroundLinesCapped", {9}, {{95, 0x04}}, false, false, [](tagScanParameter& p) { p.byBackgroundLines = 150; },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byBackgroundLines, 100); },
     "Reset Background Line to 100"},
    {"BackgroundLinesOfJPEGStayNone", {9}, {{95, 0x04}}, false, false,
     [](tagScanParameter& p) {
         // In mode 8 a count of 0 stays 0, whereas the grey request two entries above is raised to
         // 1.
         p = Request(8, 24, 300, 300);
         p.byBackgroundLines = 0;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byBackgroundLines, 0); },
     "Reset Background Line to 0"},
    {"BackgroundLinesNeedTheInquiryBit", {9}, {}, false, false, [](tagScanParameter& p) { p.byBackgroundLines = 150; },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byBackgroundLines, 150); }, nullptr},
    {"DriverHalftoneScansGrey", {31}, {}, false, false,
     [](tagScanParameter& p) {
         p = Request(1, 1, 300, 300);
         p.HTPatternNo = 1;
     },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         // The device scans grey and the pattern is cleared, yet the width still follows the
         // halftone request: 160 x 16 = 2560, 10 more than 2550.
         EXPECT_EQ(D.ScanMode, 2);
         EXPECT_EQ(D.HTPatternNo, 0);
         EXPECT_EQ(D.PixelNum, 2560);   // the halftone multiple 16
         EXPECT_EQ(w.dwAddedPixelsRight, 10u);
         EXPECT_EQ(w.blResolutionRaised, 0);
     },
     nullptr},
    {"HalftoneBeyondTheDevicePatterns", {39}, {}, false, false,
     [](tagScanParameter& p) {
         p = Request(1, 1, 300, 300);
         // With feature 39, pattern 6 is already too high and the device scans grey; pattern 5 in
         // the next entry still reaches it as mode 1.
         p.HTPatternNo = 6;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.ScanMode, 2); }, nullptr},
    {"HalftoneWithinTheDevicePatterns", {39}, {}, false, false,
     [](tagScanParameter& p) {
         p = Request(1, 1, 300, 300);
         p.HTPatternNo = 5;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.ScanMode, 1); }, nullptr},
    {"WidePixelCountsIn32Bits", {44}, {}, false, false, [](tagScanParameter& p) { p = Request(0, 1, 1200, 1200); },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         // 2550 x 1200 is 3060000 before the division, too much for 16 bits. The quotient 10200 is
         // 8 short of 319 x 32 = 10208.
         EXPECT_EQ(D.PixelNum, 10208);   // 2550 x 1200 / 300 up to 32
         EXPECT_EQ(w.dwAddedPixelsRight, 8u);
         EXPECT_EQ(D.LineNum, 13200);
     },
     nullptr},
    {"ZeroPixelMultipleCountsAsOne", {44}, {{57, 0}}, false, false,
     [](tagScanParameter& p) {
         p = Request(0, 1, 300, 300);
         p.PixelNum = 2549;
     },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         EXPECT_EQ(D.PixelNum, 2550);
         EXPECT_EQ(w.dwAddedPixelsRight, 1u);
     },
     "Pixel boundary of scan mode 0 is 0 in the inquiry data, 1 is used"},
};

// GoogleTest finds this function through the namespace of its argument, so it must stay beside
// DerivationCase. Without it a failure would print the bytes of the struct.
void PrintTo(const DerivationCase& c, std::ostream* os) { *os << c.pszName; }

// Adds the parameter interface to the fixture. TestWithParam would not do, as it brings in a
// second ::testing::Test base.
class DerivationTest : public ClassicScanTest, public ::testing::WithParamInterface<DerivationCase> {};

} // namespace

TEST_P(DerivationTest, DeviceParameter)
{
    const DerivationCase& c = GetParam();
    // Created before SetScanParameter, so that it holds the lines the derivation logs.
    LogCapture log;
    // Inquiry data, features, quality mode and pScanner must be in place before SetScanParameter,
    // because the derivation runs inside that call.
    UseInquiry(c.inquiry);
    const std::vector<Device_Features> list = Features(c.features);
    CScanner scanner(list.data());
    scanner.SetQualityMode(!c.blSpeed);
    if (c.blCurrentModel)
        pScanner = &scanner;
    tagScanParameter request = Request(2, 8, 300, 300);
    c.request(request);
    scanner.SetScanParameter(&request);
    c.check(DeviceParameter(scanner), CScannerProbe::Derivation(scanner));
    // A null pszLog means that the log is not checked, not that it must be empty.
    if (c.pszLog) {
        EXPECT_TRUE(log.Contains(c.pszLog)) << c.pszLog;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DerivationTest, ::testing::ValuesIn(kDerivations),
                         [](const ::testing::TestParamInfo<DerivationCase>& info) { return info.param.pszName; });

TEST_F(ClassicScanTest, TransferSizeByModeMethodAndFeature)
{
    struct Row {
        std::vector<int> features;
        uint8_t bMode, bBits, bMethod, bBatch, bQ7;
        uint16_t wExt, wPixels, wYRes;
        uint32_t dwWant;
    };
    // For 8 bit grey the depth rule gives 0x10000 / 3 = 21845. The cap is one inch of lines: 100
    // pixels x 100 lines = 10000 bytes. At 2550 x 300 = 765000 the inch is larger than 0x10000, so
    // the size itself is used.
    const Row rows[] = {
        {{}, 8, 24, 1, 0, 0, 0, 2550, 300, 0x10000},          // JPEG: the size itself
        {{}, 2, 8, 2, 0, 0, 0, 2550, 300, 0x10000 / 3},      // by depth outside the feeder
        {{}, 4, 24, 1, 0, 0, 0, 100, 100, 0x10000},          // feeder without the cap rules
        {{23}, 2, 8, 1, 0, 0, 0, 100, 100, 10000},           // one inch of lines
        {{23}, 2, 8, 1, 0, 0, 0, 2550, 300, 0x10000},        // the size is smaller than an inch
        {{23, 32}, 2, 8, 1, 0, 0, 0, 100, 100, 0x10000 / 3}, // feature 32 keeps the depth rule
        {{24}, 2, 8, 4, 1, 1, 0, 100, 100, 10000},
        {{24}, 2, 8, 4, 1, 0, 0, 100, 100, 0x10000 / 3},
        {{}, 2, 8, 5, 1, 0, 0x2000, 100, 100, 10000},        // continuous batch
        {{12}, 2, 8, 5, 1, 0, 0x2000, 100, 100, 0x10000 / 3},
        {{}, 2, 8, 5, 0, 0, 0x2000, 100, 100, 0x10000 / 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << int(r.bMode) << " method " << int(r.bMethod) << " features "
                                        << r.features.size());
        const std::vector<Device_Features> list = Features(r.features);
        CScanner scanner(list.data());
        // The flag decides between the two rows with feature 24: 10000 with it, 21845 without.
        CScannerProbe::SetQ7EOPStyle(scanner, r.bQ7);
        tagScanParameter d{};
        d.ScanMode = r.bMode;
        d.BitPerPixel = r.bBits;
        d.ScanMethod = r.bMethod;
        d.EnableBatchScan = r.bBatch;
        d.ExtScanParam = r.wExt;
        d.PixelNum = r.wPixels;
        d.YRes = r.wYRes;
        CScannerProbe::SetDevice(scanner, d);
        EXPECT_EQ(scanner.GetTransferSize(), r.dwWant);
    }
}

TEST_F(ClassicScanTest, LineBoundaryAndQ7Style)
{
    struct Row {
        uint8_t bChip, bWordLow, bMethod, bDeviceMode, bHostMode;
        uint32_t dwWant;
    };
    // Byte 143 counts when byte 91 is 8, the scan is duplex and the mode is not 8; a 0 in it
    // counts as 1. Mode 6 at the device or at the host asks for 2 lines, which together with 3
    // from the inquiry data gives 6.
    const Row rows[] = {
        {8, 6, 4, 2, 2, 6}, {8, 0, 4, 2, 2, 1}, {8, 6, 1, 2, 2, 1}, {8, 6, 4, 8, 8, 1},
        {0, 6, 4, 2, 2, 1}, {8, 3, 4, 4, 6, 6}, {0, 0, 1, 6, 4, 2}, {0, 0, 1, 4, 6, 2},
    };
    for (const Row& r : rows) {
        UseInquiry({{91, r.bChip}, {143, r.bWordLow}});
        CScanner scanner;
        tagScanParameter d{}, a{};
        d.ScanMethod = r.bMethod;
        d.ScanMode = r.bDeviceMode;
        a.ScanMode = r.bHostMode;
        CScannerProbe::SetDevice(scanner, d);
        CScannerProbe::SetApplication(scanner, a);
        EXPECT_EQ(scanner.GetLineBoundary(), r.dwWant) << int(r.bChip) << " " << int(r.bWordLow) << " "
                                                       << int(r.bMethod) << " " << int(r.bDeviceMode);
    }

    const std::vector<Device_Features> q7 = Features({23}), byFlag = Features({24});
    // Feature 23 is enough by itself, feature 24 needs the flag as well, and the flag without
    // either of them does nothing.
    CScanner always(q7.data()), flagged(byFlag.data()), none;
    EXPECT_TRUE(always.IsQ7EOPStyle());
    EXPECT_FALSE(flagged.IsQ7EOPStyle());
    CScannerProbe::SetQ7EOPStyle(flagged, 1);
    EXPECT_TRUE(flagged.IsQ7EOPStyle());
    CScannerProbe::SetQ7EOPStyle(none, 1);
    EXPECT_FALSE(none.IsQ7EOPStyle());
}

TEST_F(ClassicScanTest, PixelBoundariesOfDeviceAndHost)
{
    struct Row {
        uint8_t bMode, bBits, bPattern;
        uint32_t dwDevice, dwHostFixed;   // the host's with feature 29
    };
    // The last column is the number of pixels that fill whole bytes: 8 of 1 bit, 2 of 4 bits, 1 of
    // 8 bits or more, and 2 for the 12 bits of mode 6. In mode 1 the pattern picks the device's
    // multiple, 8 for pattern 2 and 16 for pattern 3.
    const Row rows[] = {
        {0, 1, 0, 32, 8}, {1, 1, 2, 8, 8}, {1, 1, 3, 16, 8}, {2, 8, 0, 8, 1}, {2, 4, 0, 16, 2},
        {3, 24, 0, 4, 1}, {4, 24, 0, 4, 1}, {6, 12, 0, 2, 2}, {7, 24, 0, 1, 1}, {11, 8, 0, 1, 1}, {12, 16, 0, 1, 1},
    };
    const std::vector<Device_Features> fixed = Features({29});
    CScanner model(fixed.data());
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.bMode));
        tagScanParameter p{};
        p.ScanMode = r.bMode;
        p.BitPerPixel = r.bBits;
        p.HTPatternNo = r.bPattern;
        // GetPixelBoundaryAPSide is static and takes the model from pScanner. With no model the
        // host's multiple equals the device's; once feature 29 is found there, the last column
        // applies.
        pScanner = nullptr;
        EXPECT_EQ(CScanner::GetPixelBoundaryFWSide(&p), r.dwDevice);
        EXPECT_EQ(CScanner::GetPixelBoundaryAPSide(&p), r.dwDevice);
        pScanner = &model;
        EXPECT_EQ(CScanner::GetPixelBoundaryAPSide(&p), r.dwHostFixed);
    }
    // Cleared while model still exists, so the global does not point at a destroyed local.
    pScanner = nullptr;
    UseInquiry({{54, 0}});
    tagScanParameter colour{};
    colour.ScanMode = 4;
    EXPECT_EQ(CScanner::GetPixelBoundaryFWSide(&colour), 1u);   // a 0 in the inquiry counts as 1
}
