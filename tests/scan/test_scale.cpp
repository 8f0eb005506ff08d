// The scalers: line counts across calls, row and column maps, bilinear weights and edges.
#include "ChainHarness.h"

#include <numeric>

namespace {

// Lines of one pixel holding their own index.
Bytes Numbered(uint8_t first, size_t n)
{
    Bytes out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

TEST(NearestScale, RunningLineCountAcrossCalls)
{
    // 100 lines to 10: the first call's target is still 0 and yields one line; an empty call
    // after it yields none; later calls yield the differences of the target.
    Chain c(IPStage_NearestScale, ScaleRecord(1, 100, 1, 10));
    ASSERT_TRUE(c.Process.Reset());
    const struct {
        size_t nLines;
        Bytes out;
    } calls[] = {
        {3, {0}}, {0, {}}, {3, {}}, {4, {}}, {10, {10}}, {80, {20, 30, 40, 50, 60, 70, 80, 90}},
    };
    uint8_t first = 0;
    for (const auto& call : calls) {
        SCOPED_TRACE(int(first));
        const Bytes out = c.Run(Numbered(first, call.nLines));
        EXPECT_EQ(out, call.out);
        first = static_cast<uint8_t>(first + call.nLines);
    }
}

TEST(NearestScale, RowMaps)
{
    struct Case {
        const char* pszWhat;
        CImageProcess_ScaleParameter p;
        size_t nLines;
        Bytes out;
    } cases[] = {
        // Fewer source lines than output lines: floor(k x c / n), repeats copied.
        {"enlarge", ScaleRecord(1, 3, 1, 7), 3, {0, 0, 0, 1, 1, 2, 2}},
        {"reduce", ScaleRecord(1, 9, 1, 4), 9, {0, 2, 5, 7}},
        {"fixed 1/2", FixedRate(1, 1, 1, 2), 5, {0, 2}},
        {"fixed 3/1", FixedRate(1, 1, 3, 1), 2, {0, 0, 0, 1, 1, 1}},
        {"fixed 2/3", FixedRate(1, 1, 2, 3), 7, {0, 2, 3, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        Chain c(IPStage_NearestScale, k.p);
        EXPECT_EQ(c.RunStrips(Numbered(0, k.nLines), {k.nLines}), k.out);
    }
}

TEST(NearestScale, ColumnMapsStayOnTheLineAndMoveWholePixels)
{
    struct Case {
        const char* pszWhat;
        CImageProcess_ScaleParameter p;
        Bytes line, out;
    } cases[] = {
        // 4 to 10 pixels: trunc(0.4k + 0.5) reaches pixel 4 at k = 9; it takes pixel 3.
        {"gray, 4 to 10", ScaleRecord(4, 1, 10, 1), {10, 11, 12, 13}, {10, 10, 11, 11, 12, 12, 12, 13, 13, 13}},
        {"colour, 2 to 5", ScaleRecord(2, 1, 5, 1, 24), {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6}},
        // Pixels of 16 bits move whole: no byte of one pixel beside a byte of another.
        {"16 bits, 2 to 3", ScaleRecord(2, 1, 3, 1, 16), {1, 2, 3, 4}, {1, 2, 3, 4, 3, 4}},
        {"16 bits, 3 to 2", ScaleRecord(3, 1, 2, 1, 16), {1, 2, 3, 4, 5, 6}, {1, 2, 5, 6}},
        {"16 bits, 2 to 5", ScaleRecord(2, 1, 5, 1, 16), {1, 2, 3, 4}, {1, 2, 1, 2, 3, 4, 3, 4, 3, 4}},
        // One bit per pixel: every second bit of 16.
        {"1 bit, 16 to 8", ScaleRecord(16, 1, 8, 1, 1), {0xAA, 0xF0}, {0xFC}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        Chain c(IPStage_NearestScale, k.p);
        EXPECT_EQ(c.Run(k.line), k.out);
    }
}

TEST(BiLinearScale, EnlargedColourRightEdgeCopiesTheLastPixel)
{
    Chain c(IPStage_BiLinearScale, ScaleRecord(2, 2, 4, 2, 24));
    const Bytes page = {0, 100, 200, 40, 60, 80, 10, 10, 10, 250, 250, 250};
    EXPECT_EQ(c.RunStrips(page, {page.size()}),
              (Bytes{0, 100, 200, 20, 80, 140, 40, 60, 80, 40, 60, 80,   // half way: (a + b) / 2
                     10, 10, 10, 130, 130, 130, 250, 250, 250, 250, 250, 250}));
}

TEST(BiLinearScale, VerticalPositionsCarryAcrossCalls)
{
    struct Case {
        const char* pszWhat;
        CImageProcess_ScaleParameter p;
        Bytes page;
        std::vector<size_t> strips;
        Bytes out;
    } cases[] = {
        // 3 to 5 lines: positions 0, 0.5, 1, 1.5, 2; in one-line calls the half steps
        // interpolate with the previous call's last line.
        {"enlarge", ScaleRecord(1, 3, 1, 5), {0, 100, 200}, {3}, {0, 50, 100, 150, 200}},
        {"enlarge in single lines", ScaleRecord(1, 3, 1, 5), {0, 100, 200}, {1, 1, 1}, {0, 50, 100, 150, 200}},
        {"reduce", ScaleRecord(1, 7, 1, 5), {0, 40, 80, 120, 160, 200, 240}, {7}, {0, 60, 120, 180, 240}},
        {"reduce in pairs", ScaleRecord(1, 7, 1, 5), {0, 40, 80, 120, 160, 200, 240}, {2, 2, 2, 1},
         {0, 60, 120, 180, 240}},
        // Step 3.5: the fifth call interpolates lines 3 and 4, two calls back.
        {"reduce, reaching past the last call", ScaleRecord(1, 8, 1, 3), {0, 10, 20, 30, 40, 50, 60, 70},
         {1, 2, 1, 1, 2, 1}, {0, 35, 70}},
        // Step 2 without history: a position before the strip reads the strip's first line.
        {"fixed rate", FixedRate(1, 1, 1, 2), {10, 20, 30, 40, 50, 60}, {3, 3}, {10, 40}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        Chain c(IPStage_BiLinearScale, k.p);
        EXPECT_EQ(c.RunStrips(k.page, k.strips), k.out);
    }
}

TEST(HighQualityScaleUp, ReplicatesPixelsAndLines)
{
    Chain c(IPStage_HighQualityScaleUp, ScaleRecord(2, 2, 5, 3, 16));
    EXPECT_EQ(c.Run({1, 2, 3, 4, 5, 6, 7, 8}),
              (Bytes{1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 5, 6, 5, 6, 5, 6, 7, 8, 7, 8}));
}

TEST(Scalers, RecordsTheyCannotDivideByAreRefused)
{
    constexpr int32_t kBad = LX_IP_BAD_PARAMETER;
    struct Case {
        const char* pszWhat;
        CImageProcess_ScaleParameter p;
        int32_t lNearest, lBilinear, lReplicate;
    } cases[] = {
        {"usable", ScaleRecord(4, 4, 8, 8), 0, 0, 0},
        {"source width 0", ScaleRecord(0, 4, 8, 8), kBad, kBad, kBad},
        {"destination width 0", ScaleRecord(4, 4, 0, 8), kBad, kBad, kBad},
        {"source length 0", ScaleRecord(4, 0, 8, 8), kBad, kBad, kBad},
        {"destination length 0", ScaleRecord(4, 4, 8, 0), kBad, kBad, kBad},
        {"destination length 1", ScaleRecord(4, 4, 8, 1), 0, kBad, 0},
        {"12 bits", ScaleRecord(4, 4, 8, 8, 12), kBad, kBad, kBad},
        {"1 bit", ScaleRecord(16, 4, 8, 8, 1), 0, kBad, kBad},
        {"1 bit, under a byte", ScaleRecord(16, 4, 4, 8, 1), kBad, kBad, kBad},
        {"fixed rate", FixedRate(4, 8, 1, 2), 0, 0, kBad},
        {"fixed rate 0/2", FixedRate(4, 8, 0, 2), kBad, kBad, kBad},
        {"fixed rate 1/0", FixedRate(4, 8, 1, 0), kBad, kBad, kBad},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        EXPECT_EQ(InitError(IPStage_NearestScale, k.p), k.lNearest);
        EXPECT_EQ(InitError(IPStage_BiLinearScale, k.p), k.lBilinear);
        EXPECT_EQ(InitError(IPStage_HighQualityScaleUp, k.p), k.lReplicate);
    }
}

} // namespace
