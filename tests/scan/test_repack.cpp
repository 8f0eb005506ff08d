// Repacking of sensor layouts: colour planes, three-segment and four-section contact sensors.
#include "ChainHarness.h"

#include <utility>

namespace {

// Feeds sensor lines through the stages that put their bytes into pixel order and compares the
// output with lines built by hand. The inputs encode where each byte came from, so a mismatch
// shows which pixel was taken instead. The contact sensor tests run two equal lines, which also
// shows that the second line starts afresh. Parameter records that reach outside the line are
// checked through InitError, without running any data.
TEST(ColorPlanes, PackAndUnpackAreInverse)
{
    CImageProcess_PixelParameter p{};
    p.Pixel = 2;
    Chain pack(IPStage_TK551ColorPack, p);
    Chain unpack(IPStage_BackgroundColorUnpack, p);
    // With two pixels a line is six bytes, two for each colour in turn. The 99 starts a third line
    // that never fills, so packing drops it and unpacking cannot bring it back.
    const Bytes planes = {1, 2, 11, 12, 21, 22, 3, 4, 13, 14, 23, 24, 99};
    const Bytes pixels = {1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24};
    EXPECT_EQ(pack.Run(planes), pixels);   // the partial last line is left out
    EXPECT_EQ(unpack.Run(pixels), Bytes(planes.begin(), planes.end() - 1));
    p.Pixel = 0;
    EXPECT_EQ(InitError(IPStage_TK551ColorPack, p), LX_IP_BAD_PARAMETER);
}

// A sensor line of two-byte pixels, each holding its own sensor position (low byte first).
Bytes SensorLine(uint32_t dwPixels)
{
    Bytes line;
    for (uint32_t i = 0; i < dwPixels; ++i)
        line.insert(line.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    return line;
}

Bytes SensorPixels(std::initializer_list<uint32_t> positions)
{
    Bytes out;
    for (uint32_t i : positions)
        out.insert(out.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    return out;
}

// The window counts pixels after the segments are joined. At 300 dpi, position 859 is pixel 859 of
// segment 0, at sensor position 2577, and 860 is pixel 0 of segment 1, at position 1. Reversal
// mirrors the whole joined line before the window is applied: position 858 becomes 2579 - 858 =
// 1721, pixel 1 of segment 2, at sensor position 5.
TEST(BenchCisPack, SegmentsAreJoinedInOrderAndMayBeReversed)
{
    // Pixel i of segment s sits at sensor position 3i + s; segments hold 860 pixels, 1720 at 600 dpi.
    struct Case {
        uint32_t dwResolution;
        uint8_t blReverse;
        uint32_t dwLeft, dwPixels;
        Bytes expected;
    } cases[] = {
        {300, 0, 858, 4, SensorPixels({2574, 2577, 1, 4})},
        {600, 0, 0, 3, SensorPixels({0, 3, 6})},
        {600, 0, 1720, 2, SensorPixels({1, 4})},
        {600, 0, 5158, 2, SensorPixels({5156, 5159})},
        {300, 1, 0, 2, SensorPixels({2579, 2576})},
        {300, 1, 858, 4, SensorPixels({5, 2, 2578, 2575})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.dwResolution << " reverse " << int(k.blReverse) << " from " << k.dwLeft);
        CImageProcess_BenchCisPackParameter p{};
        p.dwResolution = k.dwResolution;
        p.dwPixelSize = 2;
        p.dwLeft = k.dwLeft;
        p.dwPixels = k.dwPixels;
        p.blReverse = k.blReverse;
        Chain c(IPStage_BenchCisPack, p);
        // Three segments of 1720 or 860 pixels.
        const uint32_t dwSensor = k.dwResolution == 600 ? 5160 : 2580;
        EXPECT_EQ(c.Run(Repeat(SensorLine(dwSensor), 2)), Repeat(k.expected, 2));
    }
}

TEST(BenchCisPack, WindowsPastTheLineAreRefused)
{
    CImageProcess_BenchCisPackParameter p{};
    p.dwResolution = 300;
    p.dwPixelSize = 1;
    p.dwLeft = 2000;
    // 2000 + 580 = 2580 ends exactly at the line's end and is accepted; one pixel more is refused.
    p.dwPixels = 580;
    EXPECT_EQ(InitError(IPStage_BenchCisPack, p), 0);
    p.dwPixels = 581;
    EXPECT_EQ(InitError(IPStage_BenchCisPack, p), LX_IP_BAD_PARAMETER);
    // The window fits again, so the refusal that follows comes from the pixel size of 0 alone.
    p.dwPixels = 1;
    p.dwPixelSize = 0;
    EXPECT_EQ(InitError(IPStage_BenchCisPack, p), LX_IP_BAD_PARAMETER);
}

// Four sections of four pixels, three colour planes; each byte names its channel, section and pixel.
constexpr uint32_t kSection = 4;

// The planes follow one another, and within a plane the sections alternate byte by byte. The
// largest value is 2 x 64 + 3 x 16 + 3 = 179, so no sensor byte can be mistaken for the 0xFF fill.
Bytes SectionLine()
{
    Bytes line(3 * 4 * kSection);
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t s = 0; s < 4; ++s)
            for (uint32_t i = 0; i < kSection; ++i)
                line[c * 4 * kSection + 4 * i + s] = static_cast<uint8_t>(c * 64 + s * 16 + i);
    return line;
}

// Pixels given as (section, pixel); -1 for a pixel past the map.
Bytes SectionPixels(std::initializer_list<std::pair<int, int>> pixels)
{
    Bytes out;
    for (const auto& [s, i] : pixels) {
        for (int c = 0; c < 3; ++c)
            out.push_back(s < 0 ? 0xFF : static_cast<uint8_t>(c * 64 + s * 16 + i));
    }
    return out;
}

// After the cuts 3, 2, 4 and 0 pixels remain, a map of 9. In the order 3, 2, 1, 0 it starts with
// section 2, since section 3 is gone.
CImageProcess_MagnoliaCisPackParameter MagnoliaRecord(uint32_t dwLeft, uint32_t dwPixels)
{
    CImageProcess_MagnoliaCisPackParameter p{};
    p.dwPixelsPerSection = kSection;
    p.dwBytesPerPixel = 3;
    p.dwLeft = dwLeft;
    p.dwPixels = dwPixels;
    // Section 0 loses one pixel on the left, 1 two on the right, 3 all four.
    p.bCutSection0Left = 1;
    p.bCutSection1Right = 2;
    p.bCutSection3Left = 3;
    p.bCutSection3Right = 1;
    const uint8_t order[4] = {3, 2, 1, 0};
    std::memcpy(p.bSectionOrder, order, 4);
    return p;
}

// A window may run past the map, or start beyond it, and is filled with 0xFF. From left 1, ten
// pixels take the 8 that remain of the 9 and 2 of fill. Uncut, the map has 16 pixels, so left 14
// gives two pixels and one of fill.
TEST(MagnoliaCisPack, SectionsAreCutReorderedAndReversedAndTheRestIsFilled)
{
    struct Case {
        const char* pszWhat;
        CImageProcess_MagnoliaCisPackParameter p;
        Bytes expected;
    } cases[] = {
        {"cut and reordered", MagnoliaRecord(1, 10),
         SectionPixels({{2, 1}, {2, 2}, {2, 3}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {0, 3}, {-1, 0}, {-1, 0}})},
        {"reversed", MagnoliaRecord(0, 9),
         SectionPixels({{0, 3}, {0, 2}, {0, 1}, {1, 1}, {1, 0}, {2, 3}, {2, 2}, {2, 1}, {2, 0}})},
        {"natural order", MagnoliaRecord(0, 4), SectionPixels({{0, 1}, {0, 2}, {0, 3}, {1, 0}})},
        {"uncut", MagnoliaRecord(14, 3), SectionPixels({{0, 2}, {0, 3}, {-1, 0}})},
        {"left past the map", MagnoliaRecord(40, 2), SectionPixels({{-1, 0}, {-1, 0}})},
    };
    cases[1].p.blReverse = 1;
    cases[2].p.blNotReorderSection = 1;
    cases[3].p.blNotCutUnUsedPixels = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        Chain c(IPStage_MagnoliaRgbCisPack, k.p);
        EXPECT_EQ(c.Run(Repeat(SectionLine(), 2)), Repeat(k.expected, 2));
    }
}

// A setting is checked only if it is used: section number 4 is accepted once reordering is off,
// and cuts of 3 + 2 on a section of 4 pixels once cutting is off.
TEST(MagnoliaCisPack, SectionsAndCutsOutsideTheLineAreRefused)
{
    CImageProcess_MagnoliaCisPackParameter p = MagnoliaRecord(0, 4);
    p.bSectionOrder[2] = 4;
    EXPECT_EQ(InitError(IPStage_MagnoliaRgbCisPack, p), LX_IP_BAD_PARAMETER);
    p.blNotReorderSection = 1;
    EXPECT_EQ(InitError(IPStage_MagnoliaRgbCisPack, p), 0);
    p.bCutSection2Left = 3;
    p.bCutSection2Right = 2;
    EXPECT_EQ(InitError(IPStage_MagnoliaRgbCisPack, p), LX_IP_BAD_PARAMETER);
    p.blNotCutUnUsedPixels = 1;
    EXPECT_EQ(InitError(IPStage_MagnoliaRgbCisPack, p), 0);
}

} // namespace
