// Geometry stages: cut with a delayed top, channel line alignment, mirror, padding, width.
#include "ChainHarness.h"

namespace {

// Lines of dwBytes bytes: byte j of line L is 16 L + j.
Bytes Lines(size_t nLines, uint32_t dwBytes)
{
    Bytes out;
    for (size_t L = 0; L < nLines; ++L)
        for (uint32_t j = 0; j < dwBytes; ++j)
            out.push_back(static_cast<uint8_t>(16 * L + j));
    return out;
}

// The cuts leave pixel 1 of 4: byte 1 of a gray line, or bytes 3 to 5 of a colour line with three
// bytes per pixel.
CImageProcess_CutImageParameter CutRecord(uint8_t blColor, uint8_t blDelay, uint32_t dwTop)
{
    CImageProcess_CutImageParameter p{};
    p.blColor = blColor;
    p.blDelayCutTop = blDelay;
    p.Pixel = 4;
    p.dwCutLeft = 1;
    p.dwCutRight = 2;
    p.dwCutTop = dwTop;
    return p;
}

TEST(CutImage, TopLinesAreDroppedOrHeldBackAcrossCalls)
{
    struct Case {
        const char* pszWhat;
        CImageProcess_CutImageParameter p;
        uint32_t dwLine;
        Bytes out;   // the kept bytes of the page's lines
    } cases[] = {
        {"gray, top 2", CutRecord(0, 0, 2), 4, {33, 49, 65}},
        {"gray, no top", CutRecord(0, 0, 0), 4, {1, 17, 33, 49, 65}},
        // A page of N lines gives its first N - 2.
        {"gray, delayed top", CutRecord(0, 1, 2), 4, {1, 17, 33}},
        {"colour, delayed top", CutRecord(1, 1, 4), 12, {3, 4, 5}},
        {"delay without a top", CutRecord(0, 1, 0), 4, {1, 17, 33, 49, 65}},
    };
    // In the five-line gray page, the kept bytes are 1, 17, 33, 49 and 65. A plain top cut of 2
    // drops 1 and 17. The delayed cut drops 49 and 65 instead, because a line may leave the stage
    // only once two more have arrived.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        Chain c(IPStage_CutImage, k.p);
        const Bytes page = Lines(5, k.dwLine);
        EXPECT_EQ(c.RunStrips(page, {page.size()}), k.out);
        // The same chain runs the page again, so the top count and the held lines must not carry
        // over from the first run. The 1, 3, 1 line split puts the end of the top cut inside the
        // second strip.
        EXPECT_EQ(c.RunStrips(page, {k.dwLine, 3 * k.dwLine, k.dwLine}), k.out);
    }
}

TEST(CutImage, CutsWiderThanTheLineAreRefused)
{
    CImageProcess_CutImageParameter p = CutRecord(0, 0, 0);
    p.dwCutLeft = 2;
    // Left 2 plus right 2 equals the 4 pixels of the line, the widest cut that is accepted. One
    // more pixel is refused.
    EXPECT_EQ(InitError(IPStage_CutImage, p), 0);   // keeps nothing of each line
    p.dwCutLeft = 3;
    EXPECT_EQ(InitError(IPStage_CutImage, p), LX_IP_BAD_PARAMETER);
    // In 32 bits 0xFFFFFFFF + 5 wraps to 4, which would look like a fitting cut, so the sum must
    // not be compared after wrapping.
    p.dwCutLeft = 0xFFFFFFFF;
    p.dwCutRight = 5;
    EXPECT_EQ(InitError(IPStage_CutImage, p), LX_IP_BAD_PARAMETER);
}

CImageProcess_LineDifferenceParameter DiffRecord(uint32_t s0, uint32_t s1, uint32_t s2)
{
    CImageProcess_LineDifferenceParameter p{};
    p.Pixel = 2;
    p.dwSkipLines[0] = s0;
    p.dwSkipLines[1] = s1;
    p.dwSkipLines[2] = s2;
    return p;
}

TEST(LineDifference, OutputLineTakesEachChannelFromItsSkippedLine)
{
    // Line L, pixel x, channel c holds 16 L + 3 x + c.
    const Bytes page = Lines(12, 6);
    auto aligned = [&](uint32_t s0, uint32_t s1, uint32_t s2, size_t nOut) {
        Bytes out;
        for (size_t k = 0; k < nOut; ++k)
            for (uint32_t x = 0; x < 2; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    out.push_back(static_cast<uint8_t>(16 * (k + (c == 0 ? s0 : c == 1 ? s1 : s2)) + 3 * x + c));
        return out;
    };
    // nOut is the 12 input lines less the largest skip, since an output line needs all three of
    // its source lines: skips 3, 0, 1 give 9.
    struct Case {
        uint32_t s0, s1, s2;
        size_t nOut;
    } cases[] = {{0, 4, 8, 4}, {8, 4, 0, 4}, {0, 0, 0, 12}, {2, 2, 2, 10}, {3, 0, 1, 9}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.s0 << " " << k.s1 << " " << k.s2);
        Chain c(IPStage_LineDifference, DiffRecord(k.s0, k.s1, k.s2));
        const Bytes expected = aligned(k.s0, k.s1, k.s2, k.nOut);
        EXPECT_EQ(c.RunStrips(page, {page.size()}), expected);
        EXPECT_EQ(c.RunStrips(page, {6 * 7, 6, 6 * 4}), expected);
    }
    // Skips 0, 4, 8: the first 8 lines give nothing.
    Chain c(IPStage_LineDifference, DiffRecord(0, 4, 8));
    EXPECT_TRUE(c.RunStrips(page, {6 * 8}).empty());
}

TEST(Geometry, MirrorPaddingAndWidth)
{
    CImageProcess_MirrorParameter mirror{};
    mirror.dwPixelPerLine = 3;
    mirror.dwBytePerPixel = 2;
    Chain m(IPStage_HorizontalMirror, mirror);
    // Pixels swap places but the two bytes within a pixel keep their order. The 13th byte starts a
    // line that never completes and gives no output.
    EXPECT_EQ(m.Run({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), (Bytes{5, 6, 3, 4, 1, 2, 11, 12, 9, 10, 7, 8}));

    CImageProcess_PaddingParameter pad{};
    pad.dwSourceBytesPerLine = 2;
    pad.dwLeftPaddingBytes = 1;
    pad.dwRightPaddingBytes = 2;
    pad.bPaddingValue = 0xEE;
    Chain p(IPStage_LeftRightPadding, pad);
    // Padding goes around each complete two-byte line. The fifth byte is an unfinished line and is
    // dropped.
    EXPECT_EQ(p.Run({1, 2, 3, 4, 5}), (Bytes{0xEE, 1, 2, 0xEE, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE}));

    CImageProcess_ModifyWidthParameter width{};
    width.dwSrcBytesPerLine = 3;
    width.dwDstBytesPerLine = 2;
    Chain narrow(IPStage_ModifyWidth, width);
    // Narrowing drops bytes at the right end of each line, and widening below appends the padding
    // value there.
    EXPECT_EQ(narrow.Run({1, 2, 3, 4, 5, 6}), (Bytes{1, 2, 4, 5}));
    width.dwDstBytesPerLine = 5;
    width.bPaddingValue = 7;
    Chain wide(IPStage_ModifyWidth, width);
    EXPECT_EQ(wide.Run({1, 2, 3, 4, 5, 6}), (Bytes{1, 2, 3, 7, 7, 4, 5, 6, 7, 7}));
}

TEST(Geometry, ZeroLineLengthsAreRefused)
{
    EXPECT_EQ(InitError(IPStage_HorizontalMirror, CImageProcess_MirrorParameter{3, 0}), LX_IP_BAD_PARAMETER);
    EXPECT_EQ(InitError(IPStage_HorizontalMirror, CImageProcess_MirrorParameter{0, 3}), LX_IP_BAD_PARAMETER);
    EXPECT_EQ(InitError(IPStage_LeftRightPadding, CImageProcess_PaddingParameter{0, 1, 1, 0}), LX_IP_BAD_PARAMETER);
    EXPECT_EQ(InitError(IPStage_ModifyWidth, CImageProcess_ModifyWidthParameter{0, 4, 0}), LX_IP_BAD_PARAMETER);
    EXPECT_EQ(InitError(IPStage_LineDifference, CImageProcess_LineDifferenceParameter{0, {0, 1, 2}}),
              LX_IP_BAD_PARAMETER);
    // With zero pixels and zero cuts, the cuts are not wider than the line, so the zero width
    // needs a check of its own.
    EXPECT_EQ(InitError(IPStage_CutImage, CImageProcess_CutImageParameter{0, 0, 0, 0, 0, 0}), LX_IP_BAD_PARAMETER);
}

} // namespace
