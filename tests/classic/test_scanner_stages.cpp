// The page and background stage lists of the classic base (slots 15 and 16):
// the stage codes in order and the fields of their records.
#include "ClassicScanFixture.h"

#include <string>

namespace {

// The stage codes are copied out, but the two pointers are kept as the scanner gave them. Record()
// reads through them later, so the scanner must still exist then, and the page list must still be
// intact after the background list has been fetched.
struct Lists {
    std::vector<uint32_t> page, background;
    const CImageProcess_InitializeParameter* pPage = nullptr;
    const CImageProcess_InitializeParameter* pBackground = nullptr;
};

// The request goes in first, because both lists are read for the parameter the scanner was last
// given. One count and one pointer variable serve both calls, so each list is copied into the
// result before the next call overwrites them.
Lists Plan(CScanner& scanner, const tagScanParameter& request)
{
    scanner.SetScanParameter(&request);
    Lists lists;
    unsigned dwCount = 0;
    CImageProcess_InitializeParameter* pList = nullptr;
    scanner.GetImageProcessVariable(LX_LIST_FRONT_PAGE, &dwCount, &pList);
    lists.pPage = pList;
    for (unsigned i = 0; i < dwCount; ++i)
        lists.page.push_back(pList[i].dwStageCode);
    scanner.GetImageProcessVariable(LX_LIST_REAR_BACKGROUND, &dwCount, &pList);
    lists.pBackground = pList;
    for (unsigned i = 0; i < dwCount; ++i)
        lists.background.push_back(pList[i].dwStageCode);
    return lists;
}

// The cast is unchecked: T has to be the record type that belongs to the stage code at index i.
// The tests therefore compare the codes with ASSERT_EQ first, which ends the test before a wrong
// or missing record could be read.
template <class T> const T& Record(const CImageProcess_InitializeParameter* pList, size_t i)
{
    return *static_cast<const T*>(pList[i].pParameter);
}

using Codes = std::vector<uint32_t>;
using Scale = CImageProcess_ClassicScaleParameter;

// Owns the feature list and the scanner built on it. The scanner receives a bare pointer to the
// list's data, so the order of the two members matters: m_list is declared first and is therefore
// destroyed after m_scanner.
class ClassicStageListTest : public ClassicScanTest {
protected:
    // Builds a new scanner for the given feature numbers and drops the previous one. The returned
    // reference, and list pointers taken from that scanner, are good only until the next call,
    // which is why the loops below call Model() afresh for each row.
    CScanner& Model(const std::vector<int>& ids)
    {
        m_list = Features(ids);
        m_scanner = std::make_unique<CScanner>(m_list.data());
        return *m_scanner;
    }

private:
    std::vector<Device_Features> m_list;
    std::unique_ptr<CScanner> m_scanner;
};

} // namespace

TEST_F(ClassicStageListTest, RaisedLineartScalesBackThenBinarises)
{
    // The host asks for 50 dpi lineart and the device scans at 75 dpi in grey. The page is 8.5 by
    // 11 inches: the host wants 425 x 550 pixels, while the device delivers 8.5 * 75 = 637.5,
    // widened to 640, by 11 * 75 = 825 lines.
    CScanner& scanner = Model({});
    const Lists lists = Plan(scanner, Request(0, 1, 50, 50));
    ASSERT_EQ(lists.page, (Codes{IPStage_BiLinearScale, IPStage_G8ToLineart}));
    const Scale& scale = Record<Scale>(lists.pPage, 0);
    EXPECT_EQ(scale.dwSrcWidth, 640u);
    EXPECT_EQ(scale.dwDestWidth, 425u);
    EXPECT_EQ(scale.blLineart, 0);   // the device scans grey
    EXPECT_EQ(scale.blColor, 0);
    // Both lengths are known here, so the scaler works from 825 and 550 lines and not from a
    // ratio.
    EXPECT_EQ(scale.blYByRate, 0);
    EXPECT_EQ(scale.dwSrcLength, 825u);
    EXPECT_EQ(scale.dwDestLength, 550u);
    const auto& lineart = Record<CImageProcess_LineartParameter>(lists.pPage, 1);
    // The binarising stage runs after the scaler, so its width is the host's 425 pixels and not
    // the 640 of the scan.
    EXPECT_EQ(lineart.Pixel, 425u);
    EXPECT_EQ(lineart.bThreshold, 0x80);

    // The background strip of the inquiry's full width, to the host's width, then binarised.
    ASSERT_EQ(lists.background, (Codes{IPStage_NearestScale, IPStage_G8ToLineart}));
    const Scale& strip = Record<Scale>(lists.pBackground, 0);
    EXPECT_EQ(strip.dwSrcWidth, 648u);   // 2600 at 75 dpi, down to the grey multiple 8
    EXPECT_EQ(strip.dwDestWidth, 425u);
}

TEST_F(ClassicStageListTest, UnlimitedLengthScalesByTheResolutions)
{
    // The working count of an unlimited request is no line count: the rate decides.
    CScanner& scanner = Model({});
    tagScanParameter request = Request(0, 1, 50, 50);
    MakeUnlimited(request);
    const Lists lists = Plan(scanner, request);
    ASSERT_EQ(lists.page, (Codes{IPStage_BiLinearScale, IPStage_G8ToLineart}));
    const Scale& scale = Record<Scale>(lists.pPage, 0);
    // With the rate switched on, the fraction is host resolution over device resolution: 50/75
    // turns 600 scanned lines into 400.
    EXPECT_EQ(scale.blYByRate, 1);
    EXPECT_EQ(scale.dwYRateFraction[0], 50u);
    EXPECT_EQ(scale.dwYRateFraction[1], 75u);
}

TEST_F(ClassicStageListTest, CutImageCountsBytesOfOneBitLines)
{
    // Expected cut for one scan mode. dwPixel is the width that enters the stage, margins
    // included, and it has the same unit as the two cut values.
    struct Row {
        uint8_t bMode, bBits;
        uint32_t dwPixel, dwLeft, dwRight;
        uint8_t blColor;
    };
    // The 2550 pixels of the page gain a margin on both sides: grey 2550 + 2 * 8 = 2566, colour
    // 2550 + 2 * 4 = 2558. Lineart has 2550 + 2 * 32 = 2614 pixels, and the integer division
    // leaves 326 whole bytes.
    const Row rows[] = {
        {0, 1, 2614 / 8, 4, 4, 0},   // lineart: 32 pixels a side, in bytes
        {2, 8, 2566, 8, 8, 0},
        {4, 24, 2558, 4, 4, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.bMode));
        CScanner& scanner = Model({33});
        const Lists lists = Plan(scanner, Request(r.bMode, r.bBits, 300, 300));
        ASSERT_EQ(lists.page, (Codes{IPStage_CutImage}));
        const auto& cut = Record<CImageProcess_CutImageParameter>(lists.pPage, 0);
        EXPECT_EQ(cut.Pixel, r.dwPixel);
        EXPECT_EQ(cut.dwCutLeft, r.dwLeft);
        EXPECT_EQ(cut.dwCutRight, r.dwRight);
        EXPECT_EQ(cut.dwCutTop, 0u);
        EXPECT_EQ(cut.blDelayCutTop, 0);
        EXPECT_EQ(cut.blColor, r.blColor);
    }
}

TEST_F(ClassicStageListTest, SoftwareGammaTakesTheRowsOfTheChannels)
{
    // Row r of the gamma tables is filled with 0x10 r + 1.
    struct Row {
        const char* pszName;
        uint8_t bMode, bBits, bFilter;
        uint32_t dwChannels;
        uint8_t bTables[3];   // first byte of each table, 0 for an unused one
    };
    // With one channel and a filter from 1 to 3, the row of that colour moves into the first
    // table: filter 2 takes row 2, 0x21, and leaves the other two tables zero. Filter 7 has no
    // row, so rows 1 to 3 are taken as without a filter. A colour scan ignores the filter and
    // takes the same three rows.
    const Row rows[] = {
        {"grey", 2, 8, 0, 1, {0x11, 0x21, 0x31}},
        {"green filter", 2, 8, 2, 1, {0x21, 0, 0}},
        {"filter past the colours", 2, 8, 7, 1, {0x11, 0x21, 0x31}},
        {"colour", 4, 24, 2, 3, {0x11, 0x21, 0x31}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        CScanner& scanner = Model({44});
        tagScanParameter request = Request(r.bMode, r.bBits, 300, 300);
        request.ColorFilter = r.bFilter;
        const Lists lists = Plan(scanner, request);
        ASSERT_EQ(lists.page, (Codes{IPStage_SWGamma}));
        const auto& gamma = Record<CImageProcess_SWGammaParameter>(lists.pPage, 0);
        EXPECT_EQ(gamma.dwChannels, r.dwChannels);
        EXPECT_EQ(gamma.dwPixels, 2550u);
        for (int t = 0; t < 3; ++t) {
            // Each gamma row is filled with a single value, so the first and the last entry
            // together show that the table was taken over its full 256 bytes.
            EXPECT_EQ(gamma.bTable[t][0], r.bTables[t]) << t;
            EXPECT_EQ(gamma.bTable[t][255], r.bTables[t]) << t;
        }
    }
}

TEST_F(ClassicStageListTest, DeviceYCCBecomesColourWithTheWeightsAndTheFirstFourTables)
{
    CScanner& scanner = Model({3});
    // Speed mode is needed next to feature 3 for the device to deliver YCC in this test.
    scanner.SetQualityMode(false);
    // The weights are global and outlive the test. They are put back right after Plan() and before
    // the first assertion, because a failing ASSERT leaves the function at once and would
    // otherwise hand 0.6 to the tests that follow.
    const double saved[3] = {fYCCComponents[0], fYCCComponents[1], fYCCComponents[2]};
    fYCCComponents[1] = 0.6;   // hosts may change the weights
    const Lists lists = Plan(scanner, Request(4, 24, 300, 300));
    std::copy(saved, saved + 3, fYCCComponents);
    ASSERT_EQ(lists.page, (Codes{IPStage_Q7YCCToC24}));
    const auto& ycc = Record<CImageProcess_YCCDecodeParameter>(lists.pPage, 0);
    EXPECT_EQ(ycc.Pixel, 2550u);
    EXPECT_DOUBLE_EQ(ycc.fYCCRPart, 0.299);
    // The global has its old value again by now, so 0.6 can only be here if the record took its
    // own copy while the lists were built.
    EXPECT_DOUBLE_EQ(ycc.fYCCGPart, 0.6);
    EXPECT_DOUBLE_EQ(ycc.fYCCBPart, 0.114);
    EXPECT_EQ(ycc.blApplyGamma, 1);
    // Unlike the software gamma stage, which starts at row 1, this one takes rows 0 to 3, so the
    // expected bytes are 0x01, 0x11, 0x21 and 0x31.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(ycc.bGammaTable[t][128], 0x10 * t + 1) << t;
    // The strip comes as YCC too, and is colour at the end.
    EXPECT_EQ(lists.background, (Codes{IPStage_NearestScale, IPStage_Q7YCCToC24, IPStage_BackgroundColorUnpack}));
}

TEST_F(ClassicStageListTest, HalftoneIndexAgainstErrorDiffusion)
{
    struct Row {
        const char* pszName;
        std::vector<int> features;
        InquiryBytes inquiry;
        uint8_t bPattern;
        Codes codes;
        uint8_t bIndex;
    };
    // Driver patterns count from 1 and table indexes from 0, so pattern 3 becomes index 2. With
    // feature 44 the index comes from the inquiry instead: pattern 2 gives 2 or 0 depending on
    // byte 66, and the value 20 falls back to 0. A pattern number of zero or beyond the available
    // ones ends in error diffusion.
    const Row rows[] = {
        {"driver pattern", {31}, {}, 3, {IPStage_CutImage, IPStage_G8ToHalftone}, 2},
        {"past the driver's five", {31}, {}, 6, {IPStage_CutImage, IPStage_G8ToErrorDiffusion}, 0},
        {"device table", {44}, {}, 2, {IPStage_SWGamma, IPStage_CutImage, IPStage_G8ToHalftone}, 2},
        {"device table entry 0", {44}, {{66, 0}}, 2, {IPStage_SWGamma, IPStage_CutImage, IPStage_G8ToHalftone}, 0},
        {"device table past 16", {44}, {{66, 20}}, 2, {IPStage_SWGamma, IPStage_CutImage, IPStage_G8ToHalftone}, 0},
        {"past the device's patterns", {44}, {}, 6, {IPStage_SWGamma, IPStage_CutImage, IPStage_G8ToErrorDiffusion}, 0},
        {"no pattern", {44}, {}, 0, {IPStage_SWGamma, IPStage_CutImage, IPStage_G8ToErrorDiffusion}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        // Called for every row, also with an empty set, and before the scanner is made, so no row
        // runs with the inquiry bytes of the row before it.
        UseInquiry(r.inquiry);
        CScanner& scanner = Model(r.features);
        tagScanParameter request = Request(1, 1, 300, 300);
        request.HTPatternNo = r.bPattern;
        const Lists lists = Plan(scanner, request);
        ASSERT_EQ(lists.page, r.codes);
        // back() needs a non-empty list, which every row above provides. The halftone stage is the
        // last one, hence its record sits at size - 1.
        if (r.codes.back() == IPStage_G8ToHalftone) {
            const auto& ht = Record<CImageProcess_HalftoneParameter>(lists.pPage, r.codes.size() - 1);
            EXPECT_EQ(ht.Pixel, 2550u);
            EXPECT_EQ(ht.blCustomHalftoneTable, 0);
            EXPECT_EQ(ht.bTableIndex, r.bIndex);
        }
    }
}

TEST_F(ClassicStageListTest, BackgroundWidthPackAndUnpack)
{
    struct Row {
        const char* pszName;
        std::vector<int> features;
        InquiryBytes inquiry;
        uint8_t bMode, bBits;
        uint16_t wPixels;
        Codes codes;
        uint32_t dwWidth;   // the strip's width (of the pack, or the scaler's source)
    };
    // The strip's source width is rounded down to a multiple of the mode: grey 2550 becomes 318 *
    // 8 = 2544, colour 2550 becomes 637 * 4 = 2548. Feature 20 starts from the scan width,
    // otherwise the inquiry's 2600 counts, which is already a multiple of 8. A scaler appears only
    // where source and host width differ.
    const Row rows[] = {
        {"scan width", {20}, {}, 2, 8, 2550, {IPStage_NearestScale}, 2544},
        {"inquiry width", {}, {}, 2, 8, 2550, {IPStage_NearestScale}, 2600},
        {"same width, grey", {20}, {}, 2, 8, 2544, {}, 0},
        {"only the pack", {20}, {{94, 0x40}}, 4, 24, 2548, {}, 0},
        {"pack, scale, unpack", {20}, {{94, 0x40}}, 4, 24, 2550,
         {IPStage_TK551ColorPack, IPStage_NearestScale, IPStage_BackgroundColorUnpack}, 2548},
        {"colour, unpack alone", {20}, {}, 4, 24, 2548, {IPStage_BackgroundColorUnpack}, 0},
        {"JPEG colour counts as colour", {20}, {{94, 0x40}}, 8, 24, 2550,
         {IPStage_TK551ColorPack, IPStage_NearestScale, IPStage_BackgroundColorUnpack}, 2548},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        UseInquiry(r.inquiry);
        CScanner& scanner = Model(r.features);
        tagScanParameter request = Request(r.bMode, r.bBits, 300, 300);
        request.PixelNum = r.wPixels;
        request.byBackgroundLines = 6;
        const Lists lists = Plan(scanner, request);
        ASSERT_EQ(lists.background, r.codes);
        // An empty list has no first code, so the checks below must not be reached.
        if (r.codes.empty())
            continue;
        if (r.codes[0] == IPStage_TK551ColorPack) {
            EXPECT_EQ(Record<CImageProcess_PixelParameter>(lists.pBackground, 0).Pixel, r.dwWidth);
        }
        // The scaler is first or second depending on whether a pack stage precedes it, so the
        // records are found by code and not by a fixed index.
        for (size_t i = 0; i < r.codes.size(); ++i) {
            if (r.codes[i] == IPStage_NearestScale) {
                const Scale& scale = Record<Scale>(lists.pBackground, i);
                EXPECT_EQ(scale.dwSrcWidth, r.dwWidth);
                EXPECT_EQ(scale.dwDestWidth, r.wPixels);
                // Only the width is scaled. The number of strip lines, 6 from the request, is the
                // same on both sides.
                EXPECT_EQ(scale.dwSrcLength, 6u);
                EXPECT_EQ(scale.dwDestLength, 6u);
                EXPECT_EQ(scale.blYByRate, 0);
                EXPECT_EQ(scale.blColor, r.bMode == 4 || r.bMode == 8);
            }
            if (r.codes[i] == IPStage_BackgroundColorUnpack) {
                // The unpack follows the scaler where there is one, so it works on the host's
                // width.
                EXPECT_EQ(Record<CImageProcess_PixelParameter>(lists.pBackground, i).Pixel, r.wPixels);
            }
        }
    }
}

TEST_F(ClassicStageListTest, ColourPackOpensThePageList)
{
    UseInquiry({{94, 0x40}});
    CScanner& scanner = Model({});
    const Lists lists = Plan(scanner, Request(4, 24, 300, 300));
    ASSERT_EQ(lists.page, (Codes{IPStage_TK551ColorPack}));
    // The page keeps its full 2550 pixels here, while the background strip of the same request
    // width is cut to 2548.
    EXPECT_EQ(Record<CImageProcess_PixelParameter>(lists.pPage, 0).Pixel, 2550u);
}
