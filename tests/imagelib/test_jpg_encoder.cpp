/*
 * Checks a JPEG encoder from the pixels it takes in to the bytes it writes. Synthetic pages go
 * through OwnEncode, and the resulting stream is decoded by libjpeg-turbo for a PSNR check, opened
 * for its raw coefficients, or split into segments. The coefficient checks repeat the colour
 * conversion and point sampling here, but call the encoder's own DCT and quantiser, which have
 * exact tests of their own further down. The remaining tests call the id-based API directly: open,
 * write strips in order, read out, reset. A context is named by a small integer id that the API
 * sets to 0 when the context goes.
 */
#include "OwnEncode.h"

#include "core/LXJpegDefaultTables.h"
#include "imagelib/JPGCommon.h"
#include "imagelib/JPGEncoder.h"
#include "support/JpegReference.h"
#include "support/SyntheticPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The decoded picture against the source: PSNR over all channels and the mean
// signed error of each channel.
struct Fidelity {
    double dPsnr;
    // Decoded minus source, so a positive value means the decoded channel is brighter. Gray fills
    // the first entry and leaves the other two at 0.
    double dMeanError[3];
};

// Gathers the source channels into a packed R, G, B (or gray) buffer in the order of the decoded
// pixels, so that both can be walked with one index. The decoded picture must have the source's
// size and channel count, since its pixels are indexed without a check.
Fidelity Compare(const SyntheticImage& src, int nBits, int nChannelSeq, const RefDecoded& d)
{
    Fidelity f{0, {0, 0, 0}};
    const int nChannels = nBits == 8 ? 1 : 3;
    // Gray pixels have a single channel at offset 0, so the layout is written out here and not
    // looked up by byte order.
    const Layout l = nBits == 8 ? Layout{1, 0, 0, 0} : LayoutOf(nBits, nChannelSeq);
    const int off[3] = {l.oR, l.oG, l.oB};
    std::vector<uint8_t> ref(size_t(src.nWidth) * src.nHeight * nChannels);
    for (int y = 0; y < src.nHeight; ++y)
        for (int x = 0; x < src.nWidth; ++x)
            for (int c = 0; c < nChannels; ++c) {
                // Both buffers are packed without line padding: in a colour image 100 pixels wide,
                // channel 1 of pixel (2, 1) is at (100 + 2) * 3 + 1 = 307.
                const size_t i = (size_t(y) * src.nWidth + x) * nChannels + c;
                ref[i] = src.Pixel(x, y)[off[c]];
                f.dMeanError[c] += double(d.pixels[i]) - double(ref[i]);
            }
    for (int c = 0; c < nChannels; ++c)
        f.dMeanError[c] /= double(src.nWidth) * src.nHeight;
    f.dPsnr = Psnr(ref.data(), d.pixels.data(), ref.size());
    return f;
}

// ---------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    int nWidth, nHeight, nBits, nChannelSeq, nSampling;
    double dPsnrFloor;   // calibrated once at quality 85, about 1.5 dB below the measured value
};

// Sizes such as 7x9, 33x17 and 250x61 are no multiple of a block or MCU, so the encoder has to
// fill up the last column and line of blocks. The floors were measured on the pages PageFor makes;
// a change to that generator means measuring them again.
const DecodeCase kDecodeCases[] = {
    {"gray 1x1", 1, 1, 8, 0, QZ_SAMPLING_1X1, 60.0},
    {"gray 7x9", 7, 9, 8, 0, QZ_SAMPLING_1X1, 36.5},
    {"gray 100x100", 100, 100, 8, 0, QZ_SAMPLING_1X1, 38.5},
    {"gray 250x61", 250, 61, 8, 0, QZ_SAMPLING_1X1, 38.5},
    {"gray with code 255", 40, 24, 8, 0, QZ_SAMPLING_NONE, 37.5},
    {"colour 1x1 with 2x2", 1, 1, 24, 1, QZ_SAMPLING_2X2, 50.0},
    {"colour 7x9 1x1", 7, 9, 24, 1, QZ_SAMPLING_1X1, 33.0},
    {"colour 7x9 2x2", 7, 9, 24, 1, QZ_SAMPLING_2X2, 18.0},
    {"colour 100x100 2x2", 100, 100, 24, 1, QZ_SAMPLING_2X2, 27.0},
    {"colour 100x100 1x2", 100, 100, 24, 1, QZ_SAMPLING_1X2, 28.5},
    {"colour 100x100 2x1", 100, 100, 24, 1, QZ_SAMPLING_2X1, 30.5},
    {"colour 250x61 1x1", 250, 61, 24, 1, QZ_SAMPLING_1X1, 36.5},
    {"colour 250x61 2x2", 250, 61, 24, 1, QZ_SAMPLING_2X2, 26.5},
    {"colour 33x17 2x1", 33, 17, 24, 1, QZ_SAMPLING_2X1, 26.0},
    {"colour 33x17 1x2", 33, 17, 24, 1, QZ_SAMPLING_1X2, 22.0},
    {"24-bit B,G,R", 130, 70, 24, 3, QZ_SAMPLING_2X2, 27.0},
    {"24-bit R,G,B in order 2", 130, 70, 24, 2, QZ_SAMPLING_1X1, 36.5},
    {"24-bit order 0: Adobe, no transform", 130, 70, 24, 0, QZ_SAMPLING_1X1, 38.5},
    // Green and blue themselves are subsampled here.
    {"24-bit order 0 with 2x2", 130, 70, 24, 0, QZ_SAMPLING_2X2, 13.0},
    {"32-bit R,G,B,pad", 130, 70, 32, 2, QZ_SAMPLING_2X2, 27.0},
    {"32-bit B,G,R,pad", 130, 70, 32, 4, QZ_SAMPLING_1X1, 36.5},
    {"32-bit pad,R,G,B", 130, 70, 32, 5, QZ_SAMPLING_2X1, 31.0},
    {"32-bit order 1", 130, 70, 32, 1, QZ_SAMPLING_1X2, 28.0},
};

TEST(OwnEncoder, LibjpegTurboDecodesEveryLayoutAndSize)
{
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        const SyntheticImage img = PageFor(c.nWidth, c.nHeight, c.nBits, c.nChannelSeq);
        const OwnEncodeResult e = OwnEncode(img, c.nSampling, 85, c.nChannelSeq);
        ASSERT_EQ(e.nResult, 1);
        const RefDecoded d = RefDecode(e.stream.data(), e.stream.size());
        // Stops here when decoding failed, because Compare would otherwise index a picture that is
        // not there.
        ASSERT_TRUE(d.blOk) << d.strError;
        EXPECT_EQ(d.nWarnings, 0);
        EXPECT_EQ(d.nWidth, c.nWidth);
        EXPECT_EQ(d.nHeight, c.nHeight);
        EXPECT_EQ(d.nComponents, c.nBits == 8 ? 1 : 3);
        // Byte order 0 means untransformed channels for 24-bit input alone. Such a stream carries
        // an Adobe segment with transform 0 in place of the JFIF one, or a decoder would take the
        // channels for YCbCr. Gray with order 0 stays JFIF.
        const bool blAdobe = c.nBits == 24 && c.nChannelSeq == 0;
        EXPECT_EQ(d.blAdobe, blAdobe);
        EXPECT_EQ(d.blJFIF, !blAdobe);
        if (blAdobe) {
            EXPECT_EQ(d.nAdobeTransform, 0);
        }
        EXPECT_GT(Compare(img, c.nBits, c.nChannelSeq, d).dPsnr, c.dPsnrFloor);
    }
}

// Quotients truncated toward zero pull a light page and its negative toward
// mid-gray by the same amount, so their mean errors cancel; a coder that
// bends negative coefficients darkens both. Gray and the untransformed
// channels show the coefficient layer alone (the YCbCr conversion itself
// truncates).
TEST(OwnEncoder, NoCoefficientBiasInAnyChannel)
{
    const SyntheticImage page = MakeSyntheticPage(620, 877);
    // Mirrors each sample around mid-gray. Truncation that lifts the dark page by 3 levels should
    // lower its negative by about 3, giving a sum near 0, while a shift in one direction adds up
    // to twice its size.
    const SyntheticImage negative = [&] {
        SyntheticImage n = page;
        for (auto& v : n.data)
            v = uint8_t(255 - v);
        return n;
    }();
    for (int nBits : {8, 24}) {
        // Low qualities have large divisors, so a rounding bias shows up clearly in the mean.
        for (int q : {20, 50}) {
            SCOPED_TRACE(testing::Message() << nBits << " bits, quality " << q);
            double dSum[3] = {0, 0, 0};
            for (const SyntheticImage* rgb : {&page, &negative}) {
                const SyntheticImage img = nBits == 8 ? ToGray(*rgb) : *rgb;
                // Byte order 0 with 1x1 sampling keeps colour conversion and chroma sampling out
                // of the measurement.
                const OwnEncodeResult e = OwnEncode(img, QZ_SAMPLING_1X1, q, 0);
                ASSERT_EQ(e.nResult, 1);
                const RefDecoded d = RefDecode(e.stream.data(), e.stream.size());
                ASSERT_TRUE(d.blOk) << d.strError;
                const Fidelity f = Compare(img, nBits, 0, d);
                // Summing three channels is harmless for gray, whose unused entries are 0; the
                // check below looks at the first one alone.
                for (int c = 0; c < 3; ++c)
                    dSum[c] += f.dMeanError[c];
            }
            for (int c = 0; c < (nBits == 8 ? 1 : 3); ++c)
                EXPECT_LT(std::fabs(dSum[c]), 0.5) << "channel " << c;
        }
    }
}

// ---------------------------------------------------------------------------
// The entropy layer against libjpeg-turbo's coefficient reader.

// Level-shifted sample of component c at a pixel: the channel itself, or with
// the transform Y, Cb, Cr from R, G, B in steps of 2^-12 (0.299 -> 1225,
// -0.16876 -> -690, ...; 128 x 4096 added to the chroma sums).
int Sample(const SyntheticImage& img, int x, int y, int c, bool blTransform)
{
    // The transform branch takes the first three bytes as R, G, B, so it fits byte order 1 only.
    const uint8_t* p = img.Pixel(x, y);
    if (!blTransform)
        return p[c] - 128;
    // The Y row adds up to 4096, so white gives 255 and then 127 after the level shift. The chroma
    // offset keeps the sums positive: yellow gives Cb = (-2046 * 255 + 524288) >> 12 = 2558 >> 12
    // = 0, and blue gives 1046528 >> 12 = 255. The result therefore stays within -128..127 with no
    // clamp.
    static const int k[3][4] = {{1225, 2404, 467, 0}, {-690, -1356, 2048, 524288}, {2048, -1714, -332, 524288}};
    return ((p[0] * k[c][0] + p[1] * k[c][1] + p[2] * k[c][2] + k[c][3]) >> 12) - 128;
}

// Samples of block (bx, by) of a component whose samples sit at every
// step-th pixel and line; the image is extended by its last column and line.
void BlockSamples(const SyntheticImage& img, int nComponent, bool blTransform, int nStepH, int nStepV, int bx, int by,
                  int32_t out[64])
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // The clamp comes after the scaling, so positions past the edge repeat the last real
            // column even when it is not on the sampling grid. With width 100 and step 2, column 7
            // of block 6 is (48 + 7) * 2 = 110, which becomes 99.
            const int x = std::min((bx * 8 + c) * nStepH, img.nWidth - 1);
            const int y = std::min((by * 8 + r) * nStepV, img.nHeight - 1);
            out[r * 8 + c] = Sample(img, x, y, nComponent, blTransform);
        }
}

// Builds the pair of tables for a quality and returns the chosen one with its divisors for shift
// 11, which must be the shift the encoder uses or the expected coefficients will differ. The
// checks are EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
QZJPGQuantTable EncoderTable(int nQuality, int nTable)
{
    QZJPGQuantTable t[2];
    QZJPGQuantTable* p[2] = {&t[0], &t[1]};
    EXPECT_EQ(jpgInitBaselineDCTQuantTb(p, nQuality), 1);
    EXPECT_EQ(jpgBuildQuantTb(1, &t[nTable], 11), 1);
    return t[nTable];
}

// Counters that add up over several ExpectCoefficients calls, so that a test can show afterwards
// that its fixtures reached the rare cases and did not pass for lack of them.
struct CoefficientStats {
    int nMinusOne = 0, nLastNonZero = 0, nLongRuns = 0, nBlocks = 0;
};

// Every block of every component, padding blocks included, against the
// encoder's own transform of the same samples.
void ExpectCoefficients(const SyntheticImage& img, int nSampling, int nQuality, CoefficientStats& stats,
                        int nChannelSeq = 0)
{
    // Sample handles one transformed layout, 3-byte R, G, B. Any other colour input to this helper
    // has to use byte order 0, where the channels are stored as they are.
    const bool blTransform = img.nBytesPerPixel == 3 && nChannelSeq == 1;
    const OwnEncodeResult e = OwnEncode(img, nSampling, nQuality, nChannelSeq);
    // A fatal failure leaves this helper but not the test that called it; the calling loop goes on
    // to its next case.
    ASSERT_EQ(e.nResult, 1);
    const RefCoefficients ref = RefReadCoefficients(e.stream.data(), e.stream.size());
    ASSERT_TRUE(ref.blOk) << ref.strError;
    EXPECT_EQ(ref.nWarnings, 0);
    const int nComponents = img.nBytesPerPixel == 1 ? 1 : 3;
    ASSERT_EQ(int(ref.comps.size()), nComponents);
    // Bit 0x20 of the sampling code doubles the MCU width and bit 0x10 its height. 2x2 sampling
    // sets both and gives 16 x 16 MCUs.
    const int nMCUW = nSampling & 0x20 ? 16 : 8, nMCUH = nSampling & 0x10 ? 16 : 8;
    for (int c = 0; c < nComponents; ++c) {
        SCOPED_TRACE(testing::Message() << "component " << c);
        const RefComponent& rc = ref.comps[size_t(c)];
        const int nStepH = c == 0 ? 1 : nMCUW / 8, nStepV = c == 0 ? 1 : nMCUH / 8;   // chroma: point sampled
        // The count is rounded up to whole MCUs, not whole blocks. For width 77 and 16-pixel MCUs,
        // (77 + 15) / 16 = 5 MCUs, hence 10 blocks across in component 0 and 5 in the others.
        EXPECT_EQ(rc.nWidthBlocks, (img.nWidth + nMCUW - 1) / nMCUW * (c == 0 ? nMCUW / 8 : 1));
        EXPECT_EQ(rc.nHeightBlocks, (img.nHeight + nMCUH - 1) / nMCUH * (c == 0 ? nMCUH / 8 : 1));
        // The second and third components share table 1 even when they hold plain green and blue.
        const QZJPGQuantTable table = EncoderTable(nQuality, c == 0 ? 0 : 1);
        // The tables in the stream come first: with other divisors, comparing the coefficients
        // would say nothing about the entropy layer.
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(rc.wQuant[k], table.byValue[k]);
        for (int by = 0; by < rc.nHeightBlocks; ++by)
            for (int bx = 0; bx < rc.nWidthBlocks; ++bx) {
                int32_t samples[64];
                int16_t want[64];
                BlockSamples(img, c, blTransform, nStepH, nStepV, bx, by, samples);
                // The expectation comes from the encoder's own transform, so a mismatch points at
                // sampling, edge filling, block order or entropy coding, and not at the DCT
                // arithmetic.
                jpgFDCTQuantize(samples, &table, want);
                const int16_t* got = rc.Block(bx, by);
                int nZeros = 0;
                for (int k = 0; k < 64; ++k) {
                    ASSERT_EQ(got[k], want[k]) << "block " << bx << "," << by << " coefficient " << k;
                    stats.nMinusOne += got[k] == -1;
                    if (k > 0) {
                        // The coefficients are stored row by row, while runs of zeros are coded
                        // along the zig-zag path, so the index is translated first.
                        const int16_t zz = got[pZz2Org[k]];
                        nZeros = zz ? 0 : nZeros + 1;
                        stats.nLongRuns += zz && nZeros == 0 && k > 16 && got[pZz2Org[k - 16]] == 0;
                    }
                }
                // Index 63 is the last term in both row order and zig-zag order. When it is set,
                // the block ends without an end-of-block code.
                stats.nLastNonZero += got[63] != 0;
                ++stats.nBlocks;
            }
    }
}

// Gray blocks that reach the corners of the entropy coder: DC only, a
// checkerboard (the last zig-zag coefficient set, no end-of-block), single
// basis patterns with runs of 16 and more zeros, faint noise (quotients of
// -1), full-range noise, then page content.
SyntheticImage EntropyFixture(int nWidth, int nHeight)
{
    // The image must hold at least eight whole blocks, as blocks 0 to 7 are overwritten below and
    // the rest stays page content.
    SyntheticImage img = ToGray(MakeSyntheticPage(nWidth, nHeight, 7));
    // The fixed seed makes each run code the same noise.
    SyntheticRandom rnd(99);
    // One DCT basis pattern with values in -1..1: u is the horizontal frequency and v the vertical
    // one.
    auto basis = [](int u, int v, int x, int y) {
        return std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
    };
    auto block = [&](int b, auto value) {
        // Blocks are numbered along the whole blocks of a line. Width 64 puts all eight in the
        // first row; width 61 has 61 / 8 = 7 per row, so block 7 starts the second row.
        const int bx = b % (nWidth / 8), by = b / (nWidth / 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                img.data[size_t(by * 8 + y) * nWidth + bx * 8 + x] = uint8_t(std::clamp(value(x, y), 0, 255));
    };
    // This block and the next differ in DC alone and force a large DC difference. At quality 50
    // the luminance value 14 gives the divisor 112, so the terms are 64 * 72 / 112 = 41 and 64 *
    // -98 / 112 = -56, a difference of -97.
    block(0, [](int, int) { return 200; });
    block(1, [](int, int) { return 30; });
    block(2, [](int x, int y) { return (x + y) % 2 ? 255 : 0; });
    // Nearly all the energy falls on the last term, so at coarse divisors 62 zero AC terms come
    // before it.
    block(3, [&](int x, int y) { return 128 + int(std::lround(100 * basis(7, 7, x, y))); });
    block(4, [&](int x, int y) { return 128 + int(std::lround(90 * basis(3, 2, x, y))); });
    block(5, [&](int, int) { return 126 + rnd.Range(0, 4); });
    block(6, [&](int, int) { return rnd.Range(0, 255); });
    // The pure vertical frequency 7 sits at zig-zag position 35, behind 34 AC zeros: two codes for
    // 16 zeros each, then a run of 2.
    block(7, [&](int x, int y) { return 128 + int(std::lround(120 * basis(0, 7, x, y))); });
    return img;
}

// The largest AC terms the fast DCT can make, where a divisor of 1 lets them
// come close to the limit of the Annex K tables.
SyntheticImage ExtremeFixture()
{
    // Pairs of vertical and horizontal frequency, in that order; the image gets one 8 x 8 block
    // for each pair, side by side.
    static const int kUV[][2] = {{0, 6}, {4, 6}, {0, 7}, {4, 7}, {6, 7}, {7, 6}, {7, 7}, {4, 4}, {6, 0}, {7, 0}};
    const int n = int(sizeof kUV / sizeof kUV[0]);
    SyntheticImage img{8 * n, 8, 1, std::vector<uint8_t>(size_t(64) * n)};
    for (int b = 0; b < n; ++b)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Choosing black or white by the sign of the basis makes each sample push the term
                // in the same direction, which gives the largest sum that 8-bit samples allow.
                const double s = std::cos((2 * x + 1) * kUV[b][1] * M_PI / 16) * std::cos((2 * y + 1) * kUV[b][0] * M_PI / 16);
                img.data[size_t(y) * 8 * n + b * 8 + x] = s >= 0 ? 255 : 0;
            }
    return img;
}

// Gray with 1x1 sampling has one block per MCU, so this test exercises the entropy coding without
// interleaving.
TEST(OwnEncoder, CoefficientsReadBackExactly)
{
    CoefficientStats stats;
    for (int q : {20, 50, 85, 100}) {
        SCOPED_TRACE(testing::Message() << "quality " << q);
        ExpectCoefficients(EntropyFixture(64, 24), QZ_SAMPLING_1X1, q, stats);
        ExpectCoefficients(EntropyFixture(61, 23), QZ_SAMPLING_1X1, q, stats);   // padding blocks
        ExpectCoefficients(ExtremeFixture(), QZ_SAMPLING_1X1, q, stats);
    }
    // The fixtures reach what they are meant to reach.
    EXPECT_GT(stats.nMinusOne, 0);
    // Without these counts a changed fixture could lose its rare cases while the comparison above
    // still passed.
    EXPECT_GT(stats.nLastNonZero, 0);
    EXPECT_GT(stats.nLongRuns, 0);
    const OwnEncodeResult e = OwnEncode(EntropyFixture(64, 24), QZ_SAMPLING_1X1, 85, 0);
    const std::vector<uint8_t> scan = ScanData(e.stream.data(), e.stream.size());
    int nFF = 0;
    // In entropy-coded data a 0xFF byte must be followed by a stuffed 0x00, or a decoder would
    // read it as the start of a marker. The loop stops one byte early because it looks at the byte
    // after.
    for (size_t i = 0; i + 1 < scan.size(); ++i)
        if (scan[i] == 0xFF) {
            EXPECT_EQ(scan[i + 1], 0x00) << "at " << i;
            ++nFF;
        }
    // At least one 0xFF has to occur, otherwise the loop above has checked nothing.
    EXPECT_GT(nFF, 0);
}

// Untransformed colour shows the interleaving of blocks within an MCU, the
// point-sampled chroma and the replication of the last pixel and line: a
// 100 x 100 image with 2x2 sampling is 7 x 7 MCUs.
TEST(OwnEncoder, InterleavedBlocksAndEdgeReplication)
{
    CoefficientStats stats;
    // ExpectCoefficients is called with its default byte order 0, so each component is one plain
    // colour channel.
    const SyntheticImage img = MakeSyntheticPage(100, 100, 3);
    for (int nSampling : {QZ_SAMPLING_2X2, QZ_SAMPLING_2X1, QZ_SAMPLING_1X2, QZ_SAMPLING_1X1}) {
        SCOPED_TRACE(testing::Message() << "sampling " << nSampling);
        ExpectCoefficients(img, nSampling, 72, stats);
    }
    const OwnEncodeResult e = OwnEncode(img, QZ_SAMPLING_2X2, 72, 0);
    const RefCoefficients ref = RefReadCoefficients(e.stream.data(), e.stream.size());
    ASSERT_TRUE(ref.blOk);
    // 100 pixels need (100 + 15) / 16 = 7 MCUs; component 0 has two blocks across in each MCU and
    // the others have one.
    EXPECT_EQ(ref.comps[0].nWidthBlocks, 14);
    EXPECT_EQ(ref.comps[1].nHeightBlocks, 7);
}

// The colour transform, exactly: every sample of every component goes into
// the coefficients libjpeg-turbo reads back. Extreme colours are included.
TEST(OwnEncoder, ColourTransformIsExact)
{
    CoefficientStats stats;
    SyntheticImage img = MakeSyntheticPage(77, 40, 9);
    static const uint8_t kCorners[8][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0},
                                           {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    // Overwrites the first 64 pixels of the top line, which is 77 long, with eight pixels of each
    // colour. The runs line up with the 8-pixel blocks, and horizontal subsampling still picks
    // four pixels of each.
    for (int i = 0; i < 8 * 8; ++i)
        std::memcpy(&img.data[size_t(i) * 3], kCorners[i / 8], 3);
    for (int nSampling : {QZ_SAMPLING_1X1, QZ_SAMPLING_2X2, QZ_SAMPLING_2X1, QZ_SAMPLING_1X2}) {
        SCOPED_TRACE(testing::Message() << "sampling " << nSampling);
        // Byte order 1 turns the transform on. The high quality keeps the divisors small, so that
        // a small error in a sample is more likely to change a quotient.
        ExpectCoefficients(img, nSampling, 98, stats, 1);
    }
}

// The quotients of the fast DCT's terms are truncated toward zero, and the
// AC quotients stay inside the Annex K tables' sizes.
TEST(OwnEncoder, QuantisationOfEveryTerm)
{
    SyntheticRandom rnd(17);
    for (int n = 0; n < 4000; ++n) {
        int32_t samples[64], coef[64];
        // Cycles through full-range noise, samples at the two extremes, and (twice) faint noise
        // whose quotients are mostly tiny.
        const int nMode = n % 4;
        for (auto& v : samples)
            v = nMode == 0 ? rnd.Range(-128, 127) : nMode == 1 ? (rnd.Next() & 1 ? 127 : -128) : rnd.Range(-3, 3);
        jpgForwardDCT(samples, coef);
        // Only the divisors are filled in: the quantiser is expected to work from nScaled and not
        // from byValue.
        QZJPGQuantTable t{};
        // 3925 is the largest divisor an 8-bit table can give, from value 255 at index 9. Over the
        // first 3925 blocks each term meets each divisor from 1 to 3925 once; the last 75 blocks
        // use small divisors to drive the AC quotients into their limit.
        for (int k = 0; k < 64; ++k)
            t.nScaled[k] = n < 3925 ? 1 + (n + k) % 3925 : rnd.Range(1, 12);
        int16_t got[64];
        jpgFDCTQuantize(samples, &t, got);
        for (int k = 0; k < 64; ++k) {
            // Integer division in C++ truncates toward zero, so -7 / 2 is -3, which is the
            // rounding the quantiser must reproduce.
            int32_t want = coef[k] / t.nScaled[k];
            // AC quotients are limited to 10 bits of magnitude, the largest size the Annex K AC
            // tables have a code for. The DC term is left unlimited.
            if (k > 0)
                want = std::clamp(want, -1023, 1023);
            ASSERT_EQ(got[k], want) << "block " << n << " term " << k << " divisor " << t.nScaled[k];
        }
    }
}

// ---------------------------------------------------------------------------
// Strips

TEST(OwnEncoder, StripsGiveTheSameStreamAsOneCall)
{
    struct Case {
        const char* name;
        // nStrip is the number of lines per call and nPad the extra bytes at the end of each
        // source line.
        int nWidth, nHeight, nBits, nChannelSeq, nSampling, nStrip, nPad;
    };
    // Strips before the last are a multiple of 16 lines, the tallest MCU. A last strip may have
    // any height: 250 x 100 in strips of 32 leaves 4 lines, and 17 lines are accepted when they
    // are the whole image.
    const Case cases[] = {
        {"gray, 16-line strips, short last strip", 130, 100, 8, 0, QZ_SAMPLING_1X1, 16, 0},
        {"colour 2x2, 32-line strips", 250, 100, 24, 1, QZ_SAMPLING_2X2, 32, 3},
        {"colour 1x2, 48-line strips, last strip past the end", 77, 130, 24, 3, QZ_SAMPLING_1X2, 48, 0},
        {"32-bit 2x1, 16-line strips, height a multiple of 16", 64, 64, 32, 5, QZ_SAMPLING_2X1, 16, 4},
        {"Adobe, one strip of exactly the height", 40, 17, 24, 0, QZ_SAMPLING_1X1, 17, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SyntheticImage img = PageFor(c.nWidth, c.nHeight, c.nBits, c.nChannelSeq, 5);
        // A strip height of 0 asks OwnEncode for the whole image in one call.
        const OwnEncodeResult whole = OwnEncode(img, c.nSampling, 72, c.nChannelSeq, 0, c.nPad);
        const OwnEncodeResult strips = OwnEncode(img, c.nSampling, 72, c.nChannelSeq, c.nStrip, c.nPad);
        ASSERT_EQ(whole.nResult, 1);
        ASSERT_EQ(strips.nResult, 1);
        // The streams must agree byte for byte: DC prediction and the bits left over in the coder
        // have to carry across strip borders. Comparing inside EXPECT_TRUE keeps a failure from
        // printing both streams.
        EXPECT_TRUE(whole.stream == strips.stream);
        EXPECT_TRUE(RefDecode(strips.stream.data(), strips.stream.size()).blOk);
    }
}

// A refused strip frees the context: the id no longer names a stream.
TEST(OwnEncoder, RefusedStripsFreeTheContext)
{
    struct Case {
        const char* name;
        int nFirstLines;   // a first strip of that many lines, or 0 for none
        // nPitchLess is taken off the true pitch of 160 bytes, so 1 gives 159 bytes for 40 pixels
        // of 4 bytes.
        int nPosY, nLines, nPitchLess;
        bool blNullData, blNullSize;
        int32_t nWant;
    };
    const Case cases[] = {
        {"a middle strip of 20 lines", 16, 16, 20, 0, false, false, QZ_ERR_PARAMETER},
        {"a skipped strip", 16, 32, 16, 0, false, false, QZ_ERR_PARAMETER},
        {"a repeated strip", 16, 0, 16, 0, false, false, QZ_ERR_PARAMETER},
        {"the first line at the height", 0, 64, 16, 0, false, false, QZ_ERR_PARAMETER},
        {"more lines than the height", 0, 0, 65, 0, false, false, QZ_ERR_PARAMETER},
        {"a pitch one byte short of the pixels", 0, 0, 16, 1, false, false, QZ_ERR_PARAMETER},
        {"no data", 0, 0, 16, 0, true, false, QZ_ERR_PARAMETER},
        {"no size pointer", 0, 0, 16, 0, false, true, QZ_ERR_PARAMETER},
    };
    const SyntheticImage img = PageFor(40, 64, 32, 2);
    const int nPitch = 40 * 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t nId = 0;
        ASSERT_EQ(QZJPGJpegEncoder(&nId, 0, QZ_SAMPLING_2X2, 72, 32, 2, 40, 64, 300, 300), 1);
        // Kept apart because a refused call sets nId to 0, and the checks below need the old
        // number.
        const int32_t nOpened = nId;
        // Starts at a value other than 0, so that the 0 expected after a refusal must have been
        // written by the call.
        uint64_t ulSize = 77;
        if (c.nFirstLines) {
            ASSERT_EQ(QZJPGWriteStrip(&nId, img.data.data(), 0, c.nFirstLines, nPitch, &ulSize), 1);
        }
        const uint8_t* pData = c.blNullData ? nullptr : img.data.data() + size_t(c.nPosY % 64) * nPitch;
        EXPECT_EQ(QZJPGWriteStrip(&nId, pData, c.nPosY, c.nLines, nPitch - c.nPitchLess, c.blNullSize ? nullptr : &ulSize),
                  c.nWant);
        EXPECT_EQ(nId, 0);
        if (!c.blNullSize) {
            EXPECT_EQ(ulSize, 0u);
        }
        EXPECT_EQ(jpgGetJpegContext(nOpened), nullptr);
        // The old number must be unknown to the read-out as well, so a caller that kept a copy
        // gets an error and not the stream.
        int32_t nStale = nOpened;
        uint8_t byBuffer[16];
        EXPECT_EQ(QZJPGReadJFIF(&nStale, byBuffer, sizeof byBuffer), QZ_ERR_NO_CONTEXT);
    }
    // An id that was not opened here and a missing id pointer are told apart by their error codes.
    int32_t nUnknown = 5;
    uint64_t ulSize = 0;
    EXPECT_EQ(QZJPGWriteStrip(&nUnknown, img.data.data(), 0, 16, nPitch, &ulSize), QZ_ERR_NO_CONTEXT);
    EXPECT_EQ(QZJPGWriteStrip(nullptr, img.data.data(), 0, 16, nPitch, &ulSize), QZ_ERR_PARAMETER);
}

// Each attempt passes the id of a live context, to show that a refused opening still closes what
// the caller held and returns id 0.
TEST(OwnEncoder, OpeningRefusals)
{
    struct Case {
        const char* name;
        int32_t nSampling, nQuality, nBits, nChannelSeq, nWidth, nHeight;
        int32_t nWant;
    };
    // QZ_ERR_PARAMETER and QZ_ERR_NOT_SUPPORTED are kept apart here. Sides of 65536 fall under the
    // second, as a JPEG frame header stores width and height in 16 bits; 65535 is still accepted.
    const Case cases[] = {
        {"quality 101", 0, 101, 24, 1, 10, 10, QZ_ERR_PARAMETER},
        {"sampling code 8", 8, 72, 24, 1, 10, 10, QZ_ERR_PARAMETER},
        {"colour with sampling code 255", 255, 72, 24, 1, 10, 10, QZ_ERR_PARAMETER},
        {"16 bits per pixel", 0, 72, 16, 0, 10, 10, QZ_ERR_NOT_SUPPORTED},
        {"width 65536", 0, 72, 8, 0, 65536, 10, QZ_ERR_NOT_SUPPORTED},
        {"height 65536", 0, 72, 8, 0, 10, 65536, QZ_ERR_NOT_SUPPORTED},
        {"byte order 6", 0, 72, 24, 6, 10, 10, QZ_ERR_NOT_SUPPORTED},
        {"width 0", 0, 72, 8, 0, 0, 10, QZ_ERR_PARAMETER},
        {"height -1", 0, 72, 8, 0, 10, -1, QZ_ERR_PARAMETER},
        // Order 5 puts blue in a fourth byte that a 3-byte pixel does not have.
        {"24 bits with pad,R,G,B", 0, 72, 24, 5, 10, 10, QZ_ERR_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t nOld = 0;
        ASSERT_EQ(QZJPGJpegEncoder(&nOld, 0, 0, 72, 8, 0, 8, 8, 0, 0), 1);
        int32_t nId = nOld;
        EXPECT_EQ(QZJPGJpegEncoder(&nId, 0, c.nSampling, c.nQuality, c.nBits, c.nChannelSeq, c.nWidth, c.nHeight, 0, 0),
                  c.nWant);
        EXPECT_EQ(nId, 0);
        EXPECT_EQ(jpgGetJpegContext(nOld), nullptr);   // the caller's old context went too
    }
    EXPECT_EQ(QZJPGJpegEncoder(nullptr, 0, 0, 72, 8, 0, 8, 8, 0, 0), QZ_ERR_PARAMETER);
}

// The stream is handed over in one piece. A buffer one byte short is refused and the context is
// dropped all the same, so a caller has to size its buffer from ulSize before reading, as there is
// no second try.
TEST(OwnEncoder, ReadingOutNeedsRoomForTheWholeStream)
{
    const SyntheticImage img = PageFor(50, 30, 8, 0);
    for (int nShort : {1, 0}) {
        int32_t nId = 0;
        uint64_t ulSize = 0;
        ASSERT_EQ(QZJPGJpegEncoder(&nId, 0, 0, 72, 8, 0, 50, 30, 300, 300), 1);
        ASSERT_EQ(QZJPGWriteImage(&nId, img.data.data(), 50, &ulSize), 1);
        std::vector<uint8_t> out(ulSize);
        EXPECT_EQ(QZJPGReadJFIF(&nId, out.data(), ulSize - uint64_t(nShort)), nShort ? QZ_ERR_PARAMETER : QZ_OK);
        EXPECT_EQ(nId, 0);   // gone either way
    }
}

// ---------------------------------------------------------------------------
// Tables

TEST(OwnEncoder, QualityCurveTables)
{
    // Values are listed row by row, not in zig-zag order. They stay within 1..255, as an 8-bit
    // table cannot hold more and 0 cannot be a divisor. Qualities 49 and 50 sit on either side of
    // a step in the curve, where the first luminance value goes from 13 to 14.
    struct Case {
        int nQuality;
        uint8_t byLuminance[64];
        uint8_t byChrominance[16];   // the first two rows; the rest of K.2 is flat
    };
    // Worked out from the curve in single precision, independently of the code.
    const Case cases[] = {
        {20,
         {74,  50,  48,  82,  117, 185, 236, 255, 61,  61,  71,  97,  133, 255, 255, 254, 67,  66,  82,  123, 205, 255,
          255, 255, 71,  87,  107, 134, 249, 255, 255, 255, 92,  113, 190, 255, 255, 255, 255, 255, 123, 179, 255, 255,
          255, 255, 255, 255, 251, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
         {78, 83, 117, 241, 255, 255, 255, 255, 92, 107, 133, 255, 255, 255, 255, 255}},
        {49,
         {13, 8,  9,  14, 20, 32, 41, 52, 10, 10, 12, 17, 23, 49,  49,  44,  11, 11, 14, 21, 36, 51,
          62, 50, 12, 15, 18, 23, 44, 74, 72, 56, 16, 19, 33, 50,  61,  98,  93, 69, 21, 31, 47, 58,
          73, 94, 102, 83, 44, 58, 70, 78, 93, 109, 108, 91, 65, 83, 86, 88, 101, 90, 93, 89},
         {14, 14, 20, 42, 85, 80, 80, 85, 16, 19, 23, 59, 89, 85, 80, 80}},
        {50,
         {14, 9,  9,  15, 21, 33,  43,  54, 11, 11, 13, 17, 24, 51,  50,  47, 12, 12, 15, 22, 37, 53,
          65, 52, 13, 16, 19, 24,  46,  78, 75, 58, 17, 20, 34, 52,  64,  103, 97, 72, 22, 33, 49, 60,
          76, 98, 106, 86, 46, 60, 73, 82, 97, 114, 113, 95, 68, 86, 89, 92, 105, 94, 97, 93},
         {14, 15, 21, 44, 88, 84, 84, 88, 17, 19, 24, 62, 93, 88, 84, 84}},
        {72,
         {6,  5,  4,  7,  10, 15, 20, 25, 5,  5,  6,  8,  11, 24, 23, 22, 6,  6,  7,  10, 17, 24,
          30, 24, 6,  7,  9,  11, 21, 35, 34, 27, 8,  9,  16, 24, 29, 47, 44, 33, 10, 15, 23, 27,
          35, 45, 49, 40, 21, 27, 33, 37, 44, 52, 52, 43, 31, 40, 41, 42, 48, 43, 44, 43},
         {6, 7, 10, 20, 41, 39, 39, 41, 8, 9, 11, 28, 43, 41, 39, 39}},
        {75,
         {5,  3,  3,  5,  7,  11, 14, 17, 4,  4,  4,  6,  8,  16, 16, 14, 4,  4,  5,  7,  12, 17,
          20, 16, 4,  5,  6,  8,  14, 24, 23, 18, 5,  6,  11, 16, 20, 32, 30, 22, 7,  10, 15, 19,
          24, 30, 33, 27, 14, 19, 23, 25, 30, 35, 35, 29, 21, 27, 28, 29, 33, 29, 30, 29},
         {5, 5, 7, 14, 28, 26, 26, 28, 5, 6, 8, 19, 29, 28, 26, 26}},
        {90,
         {1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 3, 3, 2,
          1, 1, 1, 2, 2, 3, 3, 2, 1, 1, 2, 2, 3, 3, 3, 3, 2, 2, 2, 3, 3, 4, 4, 3, 2, 3, 3, 3, 3, 3, 3, 3},
         {1, 1, 1, 2, 3, 3, 3, 3, 1, 1, 1, 2, 3, 3, 3, 3}},
        {100,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nQuality);
        QZJPGQuantTable t[2];
        QZJPGQuantTable* p[2] = {&t[0], &t[1]};
        ASSERT_EQ(jpgInitBaselineDCTQuantTb(p, c.nQuality), 1);
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(t[0].byValue[k], c.byLuminance[k]) << "luminance " << k;
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(t[1].byValue[k], c.byChrominance[k]) << "chrominance " << k;
    }
    QZJPGQuantTable gray;
    // A gray stream needs the luminance table alone.
    QZJPGQuantTable* onlyFirst[2] = {&gray, nullptr};   // a missing table is skipped
    EXPECT_EQ(jpgInitBaselineDCTQuantTb(onlyFirst, 0), 1);
    EXPECT_EQ(gray.byValue[0], 255);
    EXPECT_EQ(jpgInitBaselineDCTQuantTb(nullptr, 50), QZ_ERR_PARAMETER);
}

// The fast DCT leaves a different scale factor on each term. The factors are folded into the
// divisors, so a wrong scale would distort one frequency and leave the others intact.
TEST(OwnEncoder, DivisorsOfTheFastDCT)
{
    // aan(u, v) = round(2^14 a(u) a(v)), a(0) = 1, a(k) = sqrt(2) cos(k pi / 16).
    for (int k = 0; k < 64; ++k) {
        auto a = [](int i) { return i == 0 ? 1.0 : std::sqrt(2.0) * std::cos(i * M_PI / 16); };
        // The row is k / 8 and the column k % 8. For k = 9 both are 1: 1.3870 squared times 16384
        // rounds to 31521.
        EXPECT_EQ(jpgAANScales[k], int32_t(std::lround(16384 * a(k / 8) * a(k % 8)))) << k;
    }
    struct Case {
        uint8_t byValue;
        int nIndex, nShift;
        int32_t nWant;
    };
    // Shift 11 gives divisors of 8 times the table value at DC. It also keeps the smallest one,
    // value 1 at index 63, at 1; with shift 12 that entry becomes 0, which nothing can be divided
    // by.
    const Case cases[] = {
        {6, 0, 11, 48},    // (6 x 16384 + 1024) >> 11
        {6, 0, 12, 24},    // (6 x 16384 + 2048) >> 12
        {5, 1, 11, 55},    // (5 x 22725 + 1024) >> 11
        {1, 63, 11, 1},    // (1247 + 1024) >> 11
        {1, 63, 12, 0},    // (1247 + 2048) >> 12
        {255, 9, 11, 3925}, // (255 x 31521 + 1024) >> 11
    };
    for (const auto& c : cases) {
        QZJPGQuantTable t{};
        t.byValue[c.nIndex] = c.byValue;
        ASSERT_EQ(jpgBuildQuantTb(1, &t, c.nShift), 1);
        EXPECT_EQ(t.nScaled[c.nIndex], c.nWant) << int(c.byValue) << " at " << c.nIndex;
    }
    EXPECT_EQ(jpgBuildQuantTb(1, nullptr, 11), QZ_ERR_PARAMETER);
}

// DC terms are sums of the samples, so their quotients can be checked against
// plain division for every quantisation value.
TEST(OwnEncoder, QuantisationTruncatesTowardZero)
{
    for (int q = 1; q <= 255; ++q) {
        QZJPGQuantTable t{};
        for (auto& v : t.byValue)
            v = uint8_t(q);
        ASSERT_EQ(jpgBuildQuantTb(1, &t, 11), 1);
        for (int s = -128; s <= 127; ++s) {
            int32_t samples[64];
            int16_t out[64];
            std::fill(samples, samples + 64, s);
            jpgFDCTQuantize(samples, &t, out);
            // A flat block has the DC term 64 * s. With value 16 the divisor is 128, so s = -3
            // gives -192 / 128 = -1, where rounding down would give -2.
            ASSERT_EQ(out[0], (64 * s) / t.nScaled[0]) << "value " << q << ", sample " << s;
        }
    }
}

// Compares index for index, so the order of the entries counts as well as their values.
TEST(OwnEncoder, StandardTablesAreThoseOfLibjpegTurbo)
{
    const RefStandardTables ref = RefGetStandardTables();
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(kLxDQTLuminance[k], ref.wQuant[0][k]);
        EXPECT_EQ(kLxDQTChrominance[k], ref.wQuant[1][k]);
    }
    for (int id = 0; id < 2; ++id) {
        QZJPGHuffTable dc, ac;
        // The second argument picks DC (0) or AC (1), the third luminance (0) or chrominance (1).
        ASSERT_EQ(jpgInitBaselineDCTHuffmanTb(&dc, 0, id), 1);
        ASSERT_EQ(jpgInitBaselineDCTHuffmanTb(&ac, 1, id), 1);
        EXPECT_EQ(dc.nCount, 12);
        EXPECT_EQ(ac.nCount, 162);
        // The 16 counts give the number of codes of each length from 1 to 16, and the values
        // follow in code order. Comparing just the first 12 or 162 values leaves the unused rest
        // of the array out.
        EXPECT_EQ(std::memcmp(dc.byBits, ref.byDCBits[id], 16), 0);
        EXPECT_EQ(std::memcmp(dc.byValues, ref.byDCValues[id], 12), 0);
        EXPECT_EQ(std::memcmp(ac.byBits, ref.byACBits[id], 16), 0);
        EXPECT_EQ(std::memcmp(ac.byValues, ref.byACValues[id], 162), 0);
    }
}

// Checks the lookup structures derived from one small table, where each entry can be worked out by
// hand, and then the counts that the builder must refuse.
TEST(OwnEncoder, HuffmanTableBuilder)
{
    QZJPGHuffTable t;
    ASSERT_EQ(jpgInitBaselineDCTHuffmanTb(&t, 0, 0), 1);
    // T.81 Table K.3: categories 0..11.
    const struct {
        uint16_t wCode;
        uint8_t bySize;
    } want[12] = {{0x0, 2},  {0x2, 3},  {0x3, 3},  {0x4, 3},  {0x5, 3},   {0x6, 3},
                  {0xE, 4},  {0x1E, 5}, {0x3E, 6}, {0x7E, 7}, {0xFE, 8},  {0x1FE, 9}};
    for (int s = 0; s < 12; ++s) {
        // Codes and sizes are stored by position in code order, so a symbol is first turned into
        // its position.
        const uint16_t i = t.wSymbolIndex[s];
        ASSERT_NE(i, QZ_HUFF_NO_SYMBOL);
        EXPECT_EQ(t.wCode[i], want[s].wCode) << s;
        EXPECT_EQ(t.bySize[i], want[s].bySize) << s;
    }
    EXPECT_EQ(t.wSymbolIndex[12], QZ_HUFF_NO_SYMBOL);
    // Eleven of the twelve codes have at most 8 bits and can be found through wFast; the twelfth
    // has 9.
    EXPECT_EQ(t.nShortCodes, 11);
    // wFast is indexed by the next 8 bits of the stream and holds the code size in the high byte
    // and the position in the low byte. A real entry has a size of at least 1, so 0 is free to
    // mean that no short code matches.
    EXPECT_EQ(t.wFast[0x00], 2 << 8 | 0);              // 00xxxxxx
    EXPECT_EQ(t.wFast[0x5F], 3 << 8 | 1);              // 010xxxxx
    EXPECT_EQ(t.wFast[0xFE], 8 << 8 | 10);             // 11111110
    EXPECT_EQ(t.wFast[0xFF], 0);                       // only a 9-bit code starts so
    // Entry n is the position of the first code that begins with n one-bits, so class n runs up to
    // the start of class n + 1.
    EXPECT_EQ(t.wClassStart[0], 0);                    // 00, 010, 011
    EXPECT_EQ(t.wClassStart[1], 3);                    // 100, 101
    EXPECT_EQ(t.wClassStart[2], 5);                    // 110
    EXPECT_EQ(t.wClassStart[8], 11);                   // 111111110
    EXPECT_EQ(t.wClassStart[9], 12);                   // none: the total

    struct Bad {
        const char* name;
        uint8_t byBits[16];
    };
    // byBits[i] counts the codes of length i + 1. One bit offers two codes, and JPEG reserves the
    // one made of ones only. In the last case 255 codes of 8 bits end at FE, so the two 9-bit
    // codes would be 1FE and 1FF, the second again all ones.
    const Bad bad[] = {
        {"three codes of length 1", {3}},
        {"the all-ones code of length 1", {2}},
        {"more codes than 8 bits hold", {0, 0, 0, 0, 0, 0, 0, 255, 2}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        QZJPGHuffTable h{};
        std::memcpy(h.byBits, b.byBits, 16);
        EXPECT_EQ(jpgBuildHuffTb(&h), QZ_ERR_DAMAGED_STREAM);
    }
}

// ---------------------------------------------------------------------------
// Stream layout

TEST(OwnEncoder, StreamLayout)
{
    struct Case {
        const char* name;
        int nBits, nChannelSeq;
        uint8_t byApp;
        // As in the JPEG segment header, the length counts its own two bytes but not the marker.
        size_t nAppLength;
    };
    // Byte order 0 leaves out the transform for 24-bit input but not for 32-bit input, which gets
    // the JFIF segment.
    const Case cases[] = {
        {"gray", 8, 0, 0xE0, 16},
        {"colour", 24, 1, 0xE0, 16},
        {"colour without transform", 24, 0, 0xEE, 14},
        {"32-bit", 32, 0, 0xE0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int nComponents = c.nBits == 8 ? 1 : 3, nTables = c.nBits == 8 ? 1 : 2;
        const OwnEncodeResult e = OwnEncode(PageFor(30, 20, c.nBits, c.nChannelSeq), QZ_SAMPLING_2X2, 72,
                                            c.nChannelSeq, 0, 0, 200, 150);
        ASSERT_EQ(e.nResult, 1);
        const std::vector<StreamSegment> segs = ListSegments(e.stream.data(), e.stream.size());
        // The order is part of the check. The comment segment has 2 + 57 = 59 bytes and a
        // quantisation table 2 + 1 + 64 = 67; a Huffman table has 2 + 1 + 16 = 19 bytes plus one
        // per symbol. The DC tables come before the AC tables.
        std::vector<std::pair<uint8_t, size_t>> want = {{0xD8, 0}, {c.byApp, c.nAppLength}, {0xFE, 59}};
        for (int i = 0; i < nTables; ++i)
            want.push_back({0xDB, 67});
        want.push_back({0xC0, size_t(8 + 3 * nComponents)});
        want.push_back({0xC4, 19 + 12});
        if (nTables == 2)
            want.push_back({0xC4, 19 + 12});
        want.push_back({0xC4, 19 + 162});
        if (nTables == 2)
            want.push_back({0xC4, 19 + 162});
        want.push_back({0xDA, size_t(6 + 2 * nComponents)});
        want.push_back({0xD9, 0});
        ASSERT_EQ(segs.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(segs[i].byMarker, want[i].first) << i;
            EXPECT_EQ(segs[i].nLength, want[i].second) << i;
        }
        // Skips two marker bytes and two length bytes to reach the text.
        const uint8_t* com = e.stream.data() + segs[2].nOffset + 4;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(com), 57), jpgEncoderBanner);
        const RefDecoded d = RefDecode(e.stream.data(), e.stream.size());
        // The Adobe segment has no field for the resolution, so density is checked for JFIF
        // streams only.
        if (c.byApp == 0xE0) {
            EXPECT_EQ(d.nDensityUnit, 1);
            EXPECT_EQ(d.nXDensity, 200);
            EXPECT_EQ(d.nYDensity, 150);
        }
    }
}

// ---------------------------------------------------------------------------
// Ids and size limits

TEST(OwnEncoder, SixtyFourContextsAtOnce)
{
    std::vector<int32_t> ids;
    // Expects no context to be open at the start, as the ids must come out as 1, 2, 3 and so on; 0
    // stands for no context.
    for (int i = 0; i < QZJPG_MAX_ID; ++i) {
        int32_t nId = 0;
        ASSERT_EQ(QZJPGJpegEncoder(&nId, 0, 0, 72, 8, 0, 8, 8, 0, 0), 1);
        EXPECT_EQ(nId, i + 1);   // the lowest free id
        ids.push_back(nId);
    }
    int32_t nExtra = 0;
    EXPECT_EQ(QZJPGJpegEncoder(&nExtra, 0, 0, 72, 8, 0, 8, 8, 0, 0), QZ_ERR_BUSY);
    EXPECT_EQ(nExtra, 0);
    // Frees id 10 in the middle of the full set, to show that the next opening reuses the gap.
    int32_t nFree = ids[9];
    EXPECT_EQ(QZJPGResetJpeg(&nFree), 1);
    EXPECT_EQ(nFree, 0);
    EXPECT_EQ(QZJPGJpegEncoder(&nExtra, 0, 0, 72, 8, 0, 8, 8, 0, 0), 1);
    EXPECT_EQ(nExtra, 10);
    int32_t nAll = QZJPG_ALL_IDS;
    EXPECT_EQ(QZJPGResetJpeg(&nAll), 1);
    for (int32_t nId : ids)
        EXPECT_EQ(jpgGetJpegContext(nId), nullptr);
    // A missing id pointer is not an error for a reset, unlike for opening and writing.
    EXPECT_EQ(QZJPGResetJpeg(nullptr), 1);
}

// One band of the widest image at the highest quality is far more than the
// segment buffer's first 2 MiB; it must grow ahead of the coder.
// (libjpeg-turbo decodes up to 65500 pixels.)
TEST(OwnEncoder, WidestImageAtFullQuality)
{
    // 65535 is the widest frame JPEG can describe. It is encoded without being decoded, and 65500
    // stands in for it in the decoding check.
    for (int nWidth : {65535, 65500}) {
        for (int nBits : {24, 8}) {
            SCOPED_TRACE(testing::Message() << nWidth << " pixels, " << nBits << " bits");
            SyntheticImage img{nWidth, 16, nBits / 8, std::vector<uint8_t>(size_t(nWidth) * 16 * (nBits / 8))};
            // Noise hardly compresses. The colour image has 65535 * 16 * 3 = 3145680 bytes of
            // samples, more than the buffer's first size.
            SyntheticRandom rnd(3);
            for (auto& v : img.data)
                v = uint8_t(rnd.Next());
            const OwnEncodeResult e = OwnEncode(img, QZ_SAMPLING_1X1, 100, 1);
            ASSERT_EQ(e.nResult, 1);
            // Even the gray image, 65535 * 16 = 1048560 bytes, has to produce more than 1048576
            // bytes of stream, so the noise takes up more room coded than raw.
            EXPECT_GT(e.stream.size(), size_t(1) << 20);
            if (nWidth > 65500)
                continue;
            const RefDecoded d = RefDecode(e.stream.data(), e.stream.size());
            ASSERT_TRUE(d.blOk) << d.strError;
            // Noise through the fast DCT with 8-bit constants (libjpeg-turbo's
            // fast DCT measures the same) at full quality.
            EXPECT_GT(Psnr(img.data.data(), d.pixels.data(), img.data.size()), 30.0);
        }
    }
}

} // namespace
