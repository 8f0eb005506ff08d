// Colour to grey, grey to lineart and grey to halftone: weights, channels, bit order,
// strides, the pattern cells and the pattern row of each call.
#include "single/ImagePostProcess.h"

#include "single/PostPages.h"

#include <gtest/gtest.h>

namespace {

TEST(ColortoGray, WeighsThreeSixOneAndPacksTheLines)
{
    // Two lines of two pixels and a pad byte: the pad is skipped, the grey lines follow
    // each other without it.
    const Bytes color = {255, 255, 255, 10, 0, 0, 0xEE,   // 255, 3
                         0, 10, 0, 9, 0, 1, 0xEE};        // 6, (27 + 1) / 10 = 2
    Bytes grey(4, 0xCC);
    EXPECT_EQ(ColortoGray(color.data(), grey.data(), 3, 7, 2, 2), 2u);
    EXPECT_EQ(grey, (Bytes{255, 3, 6, 2}));
}

TEST(ColortoOneChannelGray, PicksTheChannelAndZeroForAnyOther)
{
    const Bytes color = {10, 20, 30, 40, 50, 60};
    const struct {
        uint32_t dwChannel;
        Bytes grey;
    } cases[] = {{0, {0, 0}}, {1, {10, 40}}, {2, {20, 50}}, {3, {30, 60}}, {4, {0, 0}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dwChannel);
        Bytes grey(2, 0xCC);
        EXPECT_EQ(ColortoOneChannelGray(color.data(), grey.data(), 3, 3, 1, 2, k.dwChannel), 2u);
        EXPECT_EQ(grey, k.grey);
    }
}

TEST(ColortoGray, MayWriteOverItsInput)
{
    const Page page = NoisyPage(50, 6, 3);
    Bytes apart(50 * 6);
    ColortoGray(page.bytes.data(), apart.data(), 3, 150, 50, 6);
    Bytes inPlace = page.bytes;
    ColortoGray(inPlace.data(), inPlace.data(), 3, 150, 50, 6);
    EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + 300), apart);
}

// Lines of grey bytes as bits: set where grey < t, most significant first.
struct BitCase {
    const char* pszWhat;
    Bytes grey;
    uint32_t dwInStride, dwOutBytes, dwLines;
    Bytes bits;   // then guard bytes
};

TEST(GrayToLineart, SetsBelowTheThresholdMostSignificantFirst)
{
    const Bytes ramp = {127, 128, 0, 255, 129, 1, 200, 100};   // 1 0 1 0 0 1 0 1
    Bytes wide(20, 0);                                         // bits for the first 16 only
    for (size_t i = 0; i < 16; ++i)
        wide[i] = i % 3 ? 200 : 3;
    const BitCase cases[] = {
        {"threshold itself gives 0", ramp, 8, 1, 1, {0xA5}},
        {"input stride wider than the output", wide, 20, 2, 1, {0x92, 0x49}},
        {"two lines at their own strides", {0, 255, 0, 255, 0, 255, 0, 255, 9, 9, 255, 0, 0, 0, 0, 0, 0, 0, 0, 9},
         10, 1, 2, {0xAA, 0x7F}},
        // An output line longer than the input: its pixels stop at the input line.
        {"output wider than the input", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 2, 1, {0xFF, 0xC0}},
    };
    for (const BitCase& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        Bytes out(k.bits.size() + 2, 0x5A);
        GrayToLineart(k.grey.data(), out.data(), k.dwOutBytes, 128, k.dwInStride, k.dwLines);
        EXPECT_EQ(Bytes(out.begin(), out.end() - 2), k.bits);
        EXPECT_EQ(out.end()[-1], 0x5A);
        EXPECT_EQ(out.end()[-2], 0x5A);
    }
}

TEST(TransferGrayToHalftone, CellsOfEachPattern)
{
    // Cells read from the patterns as published: at the cell's own value the bit is 0,
    // one below it is 1.
    const struct {
        uint32_t p, row, col;
        uint8_t t;
    } cells[] = {
        {1, 0, 0, 127}, {1, 0, 1, 201}, {1, 2, 5, 228}, {1, 7, 7, 66},
        {2, 0, 7, 137}, {2, 4, 6, 16}, {2, 7, 0, 100},
        {3, 0, 4, 19}, {3, 5, 3, 228}, {3, 7, 7, 110},
        {4, 1, 1, 208}, {4, 3, 3, 228}, {4, 6, 0, 174},
        {5, 1, 3, 16}, {5, 3, 0, 191}, {5, 5, 1, 151}, {5, 7, 6, 218},
        {6, 0, 0, 45}, {6, 2, 2, 111}, {6, 4, 4, 63}, {6, 7, 7, 225},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.p << " row " << c.row << " col " << c.col);
        // Lines 0..row of 8 pixels; only the cell's pixel varies.
        for (const int below : {1, 0}) {
            Bytes grey(8 * (c.row + 1), 255);
            grey[8 * c.row + c.col] = uint8_t(c.t - below);
            Bytes out(c.row + 1, 0x5A);
            TransferGrayToHalftone(grey.data(), out.data(), 1, 0, 8, c.row + 1, c.p);
            EXPECT_EQ(out[c.row], below ? 0x80 >> c.col : 0) << "grey " << c.t - below;
        }
    }
}

TEST(TransferGrayToHalftone, PatternRowStartsAgainInEveryCall)
{
    // A flat grey of 130 against pattern 2: rows 0-3 of it lie mostly above 130, rows
    // 4-7 all below. Lines 0-11 in one call take rows 0-7, 0-3; in calls of 5 lines,
    // each call begins at row 0.
    const Bytes grey(8 * 12, 130);
    Bytes whole(12), split(12);
    TransferGrayToHalftone(grey.data(), whole.data(), 1, 0, 8, 12, 2);
    for (uint32_t y = 0; y < 12; y += 5)
        TransferGrayToHalftone(grey.data() + 8 * y, split.data() + y, 1, 0, 8, std::min(5u, 12 - y), 2);
    const Bytes rows = {0x5D, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};   // row 0: 130 < 140, 144, 134, 147, 137
    for (uint32_t y = 0; y < 12; ++y) {
        EXPECT_EQ(whole[y], rows[y % 8]) << "line " << y;
        EXPECT_EQ(split[y], rows[y % 5]) << "line " << y;
    }
}

TEST(TransferGrayToHalftone, StaysInsideTheOutputLine)
{
    // 20 pixels into 2 bytes a line: pixels 16-19 are dropped, nothing is written
    // past the line; a pattern number outside 1-6 clears the lines and reads nothing.
    const Bytes grey(20 * 3, 0);
    const struct {
        uint32_t dwPattern;
        Bytes out;
    } cases[] = {
        {1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0, {0, 0, 0, 0, 0, 0}},
        {7, {0, 0, 0, 0, 0, 0}},
        {0xFFFFFFFF, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dwPattern);
        Bytes out(8, 0x5A);
        TransferGrayToHalftone(grey.data(), out.data(), 2, 0, 20, 3, k.dwPattern);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), k.out);
        EXPECT_EQ(out[6], 0x5A);
        EXPECT_EQ(out[7], 0x5A);
    }
}

TEST(TransferGrayToHalftone, PartialLastByteAndInPlace)
{
    // 12 pixels into 2 bytes: bits 12-15 stay 0. Written over its own input, the result
    // is the same.
    const Page page = NoisyPage(12, 9, 1);
    Bytes apart(18);
    TransferGrayToHalftone(page.bytes.data(), apart.data(), 2, 0, 12, 9, 3);
    for (size_t y = 0; y < 9; ++y) {
        uint8_t want[2] = {0, 0};
        for (size_t x = 0; x < 12; ++x)
            if (page.bytes[y * 12 + x] < halftone[128 + (y % 8) * 8 + x % 8])
                want[x / 8] |= uint8_t(0x80 >> (x % 8));
        EXPECT_EQ(apart[2 * y], want[0]) << y;
        EXPECT_EQ(apart[2 * y + 1], want[1]) << y;
    }
    Bytes inPlace = page.bytes;
    TransferGrayToHalftone(inPlace.data(), inPlace.data(), 2, 0, 12, 9, 3);
    EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + 18), apart);
}

} // namespace
