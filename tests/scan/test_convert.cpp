// Depth and colour conversions, one-bit output, the device YCC encodings and gamma, on small
// hand-computed inputs.
#include "ChainHarness.h"

#include <cstdlib>

namespace {

CImageProcess_ColorToGrayParameter GrayRecord(double r, double g, double b, uint32_t dwFilter = 0)
{
    CImageProcess_ColorToGrayParameter p{};
    p.Pixel = 1;
    p.CofficientR = r;
    p.CofficientG = g;
    p.CofficientB = b;
    p.ColorFilter = dwFilter;
    return p;
}

TEST(DepthConversion, EachByteIsWrittenTwice)
{
    CImageProcess_PixelParameter p{};
    p.Pixel = 1;
    for (uint32_t dwCode : {IPStage_C24ToC48, IPStage_G8ToG16}) {
        Chain c(dwCode, p);
        EXPECT_EQ(c.Run({1, 2, 3}), (Bytes{1, 1, 2, 2, 3, 3}));
    }
}

TEST(ColorToGray, WeightsAreScaledBy10000AndTruncated)
{
    struct Case {
        CImageProcess_ColorToGrayParameter p;
        Bytes pixels;
        Bytes gray;
    } cases[] = {
        {GrayRecord(0.25, 0.5, 0.25), {100, 200, 40, 255, 255, 255}, {135, 255}},
        // 2126 + 7151 + 721 = 9998: white comes out one step darker.
        {GrayRecord(0.212671, 0.71516, 0.072169), {255, 255, 255, 10, 20, 30}, {254, 18}},
        {GrayRecord(0.299, 0.587, 0.114), {255, 255, 255, 1, 1, 1}, {255, 1}},
        {GrayRecord(0.25, 0.5, 0.25, 1), {10, 20, 30}, {10}},
        {GrayRecord(0.25, 0.5, 0.25, 2), {10, 20, 30}, {20}},
        {GrayRecord(0.25, 0.5, 0.25, 3), {10, 20, 30, 40}, {30}},   // a partial pixel is left out
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.p.CofficientR + k.p.ColorFilter);
        Chain g8(IPStage_C24ToG8, k.p);
        EXPECT_EQ(g8.Run(k.pixels), k.gray);
        Chain g16(IPStage_C24ToG16, k.p);
        Bytes twice;
        for (uint8_t v : k.gray)
            twice.insert(twice.end(), {v, v});
        EXPECT_EQ(g16.Run(k.pixels), twice);
    }
    // A filter past the pixel's three bytes is refused.
    EXPECT_EQ(InitError(IPStage_C24ToG8, GrayRecord(0.3, 0.6, 0.1, 4)), LX_IP_BAD_PARAMETER);
}

TEST(Lineart, GrayAboveTheThresholdIsWhiteAndBitsRunAcrossTheStream)
{
    CImageProcess_LineartParameter p{};
    p.Pixel = 3;   // not used: the input is one stream
    struct Case {
        uint8_t bThreshold;
        Bytes gray;
        Bytes bits;
    } cases[] = {
        {128, {128, 129, 0, 255, 127, 128, 129, 200}, {0xAC}},
        {128, {128, 129, 0, 255, 127, 128, 129, 200, 255, 255}, {0xAC}},   // whole bytes only
        {255, Bytes(16, 255), {0xFF, 0xFF}},
        {0, {0, 1, 0, 1, 0, 1, 0, 1}, {0xAA}},
        {0, {1, 2, 3}, {}},
    };
    for (const Case& k : cases) {
        p.bThreshold = k.bThreshold;
        Chain c(IPStage_G8ToLineart, p);
        EXPECT_EQ(c.Run(k.gray), k.bits);
    }
}

CImageProcess_HalftoneParameter HalftoneRecord(uint32_t dwPixel, uint8_t bIndex)
{
    CImageProcess_HalftoneParameter p{};
    p.Pixel = dwPixel;
    p.bTableIndex = bIndex;
    return p;
}

// Eight lines whose pixels equal (black) or exceed by one (white) the pattern's thresholds.
void ExpectPattern(const CImageProcess_HalftoneParameter& p, const uint8_t* pPattern)
{
    Bytes at, above;
    for (int i = 0; i < 64; ++i) {
        at.push_back(pPattern[i]);
        above.push_back(static_cast<uint8_t>(pPattern[i] + 1));
    }
    Chain c(IPStage_G8ToHalftone, p);
    EXPECT_EQ(c.RunStrips(at, {64}), Bytes(8, 0xFF));
    EXPECT_EQ(c.RunStrips(above, {64}), Bytes(8, 0x00));
}

TEST(Halftone, IndexSelectsTheBuiltInPatternAndAnyIndexPast15SelectsPattern0)
{
    static const uint8_t kPattern15Row0[8] = {6, 238, 62, 222, 10, 226, 50, 210};
    EXPECT_EQ(0, std::memcmp(CImageProcess_HalftoneTable[15], kPattern15Row0, 8));
    ExpectPattern(HalftoneRecord(8, 15), CImageProcess_HalftoneTable[15]);
    for (uint8_t bIndex : {16, 200, 255})
        ExpectPattern(HalftoneRecord(8, bIndex), CImageProcess_HalftoneTable[0]);

    CImageProcess_HalftoneParameter custom = HalftoneRecord(8, 15);
    custom.blCustomHalftoneTable = 1;
    for (int i = 0; i < 64; ++i)
        custom.bCustomTable[i] = static_cast<uint8_t>(3 * i + 1);
    ExpectPattern(custom, custom.bCustomTable);

    // Patterns 8 to 12 repeat 3, 4, 5, 6 and 0.
    const int same[][2] = {{8, 3}, {9, 4}, {10, 5}, {11, 6}, {12, 0}};
    for (const auto& s : same)
        EXPECT_EQ(0, std::memcmp(CImageProcess_HalftoneTable[s[0]], CImageProcess_HalftoneTable[s[1]], 64));
}

TEST(Halftone, ColumnRunsAcrossLineEndsAndRowFollowsThePageLine)
{
    // One low threshold at row 1, column 4; gray 150 is white only there.
    CImageProcess_HalftoneParameter p = HalftoneRecord(12, 0);
    p.blCustomHalftoneTable = 1;
    std::memset(p.bCustomTable, 200, 64);
    p.bCustomTable[8 + 4] = 100;
    Chain c(IPStage_G8ToHalftone, p);
    // Stream pixels 12 and 20 of line 1 sit in column 4.
    EXPECT_EQ(c.RunStrips(Bytes(24, 150), {24}), (Bytes{0xFF, 0xF7, 0xF7}));
    // Line by line: the row follows the page, each call's bits start at column 0.
    EXPECT_EQ(c.RunStrips(Bytes(24, 150), {12, 12}), (Bytes{0xFF, 0xF7}));
}

CImageProcess_PixelParameter DiffusionRecord(uint32_t dwPixel)
{
    CImageProcess_PixelParameter p{};
    p.Pixel = dwPixel;
    return p;
}

TEST(ErrorDiffusion, WhitePageStaysWhite)
{
    Chain c(IPStage_G8ToErrorDiffusion, DiffusionRecord(16));
    EXPECT_EQ(c.RunStrips(Bytes(16 * 6, 255), {32, 16, 48}), Bytes(12, 0x00));
}

TEST(ErrorDiffusion, HandComputedLines)
{
    struct Case {
        const char* pszWhat;
        Bytes page;
        Bytes bits;
    } cases[] = {
        // Gray 128: the errors start at -1, rows swap per line, row A's last error lands on
        // row B's first entry and is used by the third line.
        {"mid gray", Bytes(24, 128), {0x55, 0xAB, 0x54}},
        // The first pixel sits on an edge of more than 70 and takes no error: black.
        {"edge", {127, 0, 0, 0, 0, 0, 0, 0}, {0xFF}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        Chain c(IPStage_G8ToErrorDiffusion, DiffusionRecord(8));
        EXPECT_EQ(c.RunStrips(k.page, {k.page.size()}), k.bits);
        EXPECT_EQ(c.RunStrips(k.page, {k.page.size()}), k.bits);   // Reset starts over
    }
}

CImageProcess_YCCEncodeParameter EncodeRecord(uint32_t dwPixel, double kr, double kg, double kb)
{
    CImageProcess_YCCEncodeParameter p{};
    p.Pixel = dwPixel;
    p.fYCCRPart = kr;
    p.fYCCGPart = kg;
    p.fYCCBPart = kb;
    return p;
}

CImageProcess_YCCDecodeParameter DecodeRecord(uint32_t dwPixel, double kr, double kg, double kb)
{
    CImageProcess_YCCDecodeParameter p{};
    p.Pixel = dwPixel;
    p.fYCCRPart = kr;
    p.fYCCGPart = kg;
    p.fYCCBPart = kb;
    return p;
}

TEST(DeviceYCC, EncodesPixelPairsOfLinePairs)
{
    // Lines A and B of two pixels; Y, then the averages of the four Cr and Cb.
    Chain c(IPStage_C24ToQ7YCC, EncodeRecord(2, 0.25, 0.5, 0.25));
    const Bytes a = {100, 50, 0, 0, 0, 0}, b = {200, 200, 200, 40, 80, 120};
    Bytes page = a;
    page.insert(page.end(), b.begin(), b.end());
    EXPECT_EQ(c.Run(page), (Bytes{50, 200, 0, 80, 130, 127}));
    page.insert(page.end(), a.begin(), a.end());   // an odd last line is left out
    EXPECT_EQ(c.Run(page), (Bytes{50, 200, 0, 80, 130, 127}));

    int r = 255, g = 255, bl = 255;
    const CImageProcess_YCCEncodeParameter p = EncodeRecord(2, 0.25, 0.5, 0.25);
    CImageProcess::RGBtoYCrCb(&p, &r, &g, &bl);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, -128);
    EXPECT_EQ(bl, -128);
}

TEST(DeviceYCC, SaturatedRedAndBlueKeepTheirChroma)
{
    // Their chroma is just below +128; stored as the low byte of 0 it would read back as -128.
    Chain c(IPStage_C24ToQ7YCC, EncodeRecord(2, 0.299, 0.587, 0.114));
    EXPECT_EQ(c.Run(Repeat({255, 0, 0}, 4)), (Bytes{76, 76, 76, 76, 255, 85}));
    EXPECT_EQ(c.Run(Repeat({0, 0, 255}, 4)), (Bytes{29, 29, 29, 29, 108, 255}));
}

TEST(DeviceYCC, ThereAndBackWithinRounding)
{
    const double kr = 0.299, kg = 0.587, kb = 0.114;
    Chain encode(IPStage_C24ToQ7YCC, EncodeRecord(8, kr, kg, kb));
    Chain decode(IPStage_Q7YCCToC24, DecodeRecord(8, kr, kg, kb));
    // Pixel pairs of a line pair share their chroma: each 2 x 2 block holds one colour.
    const Bytes colours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255,
                           255, 255, 255, 0, 0, 0, 128, 128, 128, 200, 30, 90, 17, 180, 60, 90, 90, 240};
    const size_t nColours = colours.size() / 3;
    for (size_t first = 0; first < nColours; first += 4) {
        Bytes line;
        for (size_t k = first; k < first + 4; ++k) {
            const uint8_t* rgb = &colours[3 * (k % nColours)];
            line.insert(line.end(), {rgb[0], rgb[1], rgb[2], rgb[0], rgb[1], rgb[2]});
        }
        const Bytes page = Repeat(line, 2);
        const Bytes back = decode.Run(encode.Run(page));
        ASSERT_EQ(back.size(), page.size());
        for (size_t i = 0; i < page.size(); ++i)
            EXPECT_LE(std::abs(back[i] - page[i]), 3) << "byte " << i << " of colours from " << first;
    }
}

TEST(DeviceYCC, DecodedChannelsAreLimitedNotWrapped)
{
    const double kr = 0.299, kg = 0.587, kb = 0.114;
    // One group: Y of A(0), B(0), A(1), B(1), Cr, Cb.
    // Full chroma on white and none on black leave the range on both sides.
    const Bytes line = {255, 120, 255, 255, 120, 255, 0, 135, 0, 0, 135, 0};
    Chain q7(IPStage_Q7YCCToC24, DecodeRecord(4, kr, kg, kb));
    EXPECT_EQ(q7.Run({255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0}), Repeat(line, 2));
    // Y0 to A(x), Y1 to B(x), Y2 to A(x + 1), Y3 to B(x + 1).
    Chain layout(IPStage_Q7YCCToC24, DecodeRecord(2, kr, kg, kb));
    EXPECT_EQ(layout.Run({10, 20, 30, 40, 128, 128}), (Bytes{10, 10, 10, 30, 30, 30, 20, 20, 20, 40, 40, 40}));

    // The same sums through the clipping tables: rows Y of A, Y of B, Cb, Cr.
    Chain bench(IPStage_BenchYCC422ToC24, DecodeRecord(2, kr, kg, kb));
    EXPECT_EQ(bench.Run({255, 0, 255, 0, 255, 0, 255, 0}), Repeat(Bytes(line.begin() + 3, line.begin() + 9), 2));
}

// The decoders add floored chroma terms from tables; they must give the integer formula
// (2000 Y + C x (chroma - 128)) / 2000, truncated, then limited, for every chroma pair.
TEST(DeviceYCC, DecodingEqualsTheIntegerFormulaForEveryChroma)
{
    const double weights[][3] = {{0.299, 0.587, 0.114}, {0.2126, 0.7152, 0.0722}, {0.6, 0.1, 0.3}};
    for (const auto& k : weights) {
        SCOPED_TRACE(k[0]);
        const int crR = int((2 - 2 * k[0]) * 2000), crG = int(-2 * (k[0] - k[0] * k[0]) / k[1] * 2000);
        const int cbG = int(-2 * (k[2] - k[2] * k[2]) / k[1] * 2000), cbB = int((2 - 2 * k[2]) * 2000);
        auto limit = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
        // Groups of four Y (0, 3, ..., 255 over the line pair), then Cr and Cb.
        constexpr uint32_t kGroups = 86 / 4 + 1;
        Bytes groups;
        for (uint32_t g = 0; g < kGroups; ++g) {
            for (uint32_t i = 0; i < 4; ++i)
                groups.push_back(static_cast<uint8_t>(3 * ((4 * g + i) % 86)));
            groups.insert(groups.end(), {0, 0});
        }
        Chain c(IPStage_Q7YCCToC24, DecodeRecord(2 * kGroups, k[0], k[1], k[2]));
        for (int cr = 0; cr < 256; ++cr) {
            for (int cb = 0; cb < 256; ++cb) {
                for (uint32_t g = 0; g < kGroups; ++g) {
                    groups[6 * g + 4] = static_cast<uint8_t>(cr);
                    groups[6 * g + 5] = static_cast<uint8_t>(cb);
                }
                const Bytes out = c.Run(groups);
                ASSERT_EQ(out.size(), 12 * size_t(kGroups));
                for (uint32_t g = 0; g < kGroups; ++g) {
                    // Y0 to A(x), Y1 to B(x), Y2 to A(x + 1), Y3 to B(x + 1).
                    const size_t at[4] = {6 * g, 6 * (kGroups + g), 6 * g + 3, 6 * (kGroups + g) + 3};
                    for (int i = 0; i < 4; ++i) {
                        const int y = groups[6 * g + i];
                        const uint8_t expected[3] = {
                            uint8_t(limit((2000 * y + crR * (cr - 128)) / 2000)),
                            uint8_t(limit((2000 * y + cbG * (cb - 128) + crG * (cr - 128)) / 2000)),
                            uint8_t(limit((2000 * y + cbB * (cb - 128)) / 2000))};
                        ASSERT_EQ(0, std::memcmp(&out[at[i]], expected, 3))
                            << "Y " << y << " Cr " << cr << " Cb " << cb;
                    }
                }
            }
        }
    }
}

TEST(DeviceYCC, GammaUsesTables1To3)
{
    CImageProcess_YCCDecodeParameter p = DecodeRecord(2, 0.299, 0.587, 0.114);
    p.blApplyGamma = 1;
    for (int v = 0; v < 256; ++v) {
        p.bGammaTable[0][v] = 0xEE;
        p.bGammaTable[1][v] = static_cast<uint8_t>(255 - v);
        p.bGammaTable[2][v] = static_cast<uint8_t>(v / 2);
        p.bGammaTable[3][v] = 7;
    }
    Chain q7(IPStage_Q7YCCToC24, p);
    EXPECT_EQ(q7.Run({100, 100, 100, 100, 128, 128}), Repeat({155, 50, 7}, 4));
    // Past the top of the range the table's last entry is used.
    Chain bench(IPStage_BenchYCC422ToC24, p);
    EXPECT_EQ(bench.Run({255, 255, 100, 100, 128, 128, 255, 255}), (Bytes{0, 82, 7, 0, 82, 7, 0, 4, 7, 0, 4, 7}));

    CImageProcess_TrueGrayParameter t{};
    t.Pixel = 2;
    Chain gray(IPStage_BenchYCC422ToTrueGray, t);
    const Bytes pair = {1, 2, 3, 4, 99, 99, 98, 98};
    EXPECT_EQ(gray.Run(pair), (Bytes{1, 2, 3, 4}));
    t.blApplyGamma = 1;
    for (int v = 0; v < 256; ++v)
        t.bGammaTable[v] = static_cast<uint8_t>(v * 10);
    Chain mapped(IPStage_BenchYCC422ToTrueGray, t);
    EXPECT_EQ(mapped.Run(pair), (Bytes{10, 20, 30, 40}));
}

TEST(DeviceYCC, RecordsThatCannotBeConvertedAreRefused)
{
    EXPECT_EQ(InitError(IPStage_C24ToQ7YCC, EncodeRecord(3, 0.299, 0.587, 0.114)), LX_IP_BAD_PARAMETER);   // odd pixels
    EXPECT_EQ(InitError(IPStage_C24ToQ7YCC, EncodeRecord(2, 1.0, 0.0, 0.0)), LX_IP_BAD_PARAMETER);
    EXPECT_EQ(InitError(IPStage_Q7YCCToC24, DecodeRecord(3, 0.299, 0.587, 0.114)), LX_IP_BAD_PARAMETER);
    EXPECT_EQ(InitError(IPStage_Q7YCCToC24, DecodeRecord(2, 0.5, 0.0, 0.5)), LX_IP_BAD_PARAMETER);
    EXPECT_EQ(InitError(IPStage_BenchYCC422ToC24, DecodeRecord(3, 0.299, 0.587, 0.114)), 0);
}

TEST(SoftwareGamma, EachChannelHasItsTable)
{
    CImageProcess_SWGammaParameter p{};
    p.dwChannels = 3;
    p.dwPixels = 2;
    for (int v = 0; v < 256; ++v) {
        p.bTable[0][v] = static_cast<uint8_t>(v + 1);
        p.bTable[1][v] = static_cast<uint8_t>(v + 2);
        p.bTable[2][v] = static_cast<uint8_t>(v + 3);
    }
    Chain color(IPStage_SWGamma, p);
    EXPECT_EQ(color.Run({10, 10, 10, 20, 20, 20, 5}), (Bytes{11, 12, 13, 21, 22, 23}));
    p.dwChannels = 1;
    Chain gray(IPStage_SWGamma, p);
    EXPECT_EQ(gray.Run({10, 20, 30}), (Bytes{11, 21}));
    for (uint32_t dwChannels : {0u, 4u}) {
        p.dwChannels = dwChannels;
        EXPECT_EQ(InitError(IPStage_SWGamma, p), LX_IP_BAD_PARAMETER);
    }
}

} // namespace
