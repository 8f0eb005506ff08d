/*
 * Checks a baseline JPEG decoder against libjpeg-turbo, a reference inverse DCT and hand-made or
 * damaged streams. The usual path is QZJPGWriteJFIF, which parses a stream and takes an id, then
 * QZJPGJpegDecoderStrip with strips from the top down; the id returns to 0 at the last line or on
 * an error. Bytes prefilled with 0xEE show what a decode left untouched. The tests share the
 * process-wide table of 64 ids, the debug log setting and the libjpeg-turbo switch, so they put
 * back what they take, apart from the last one, which leaves the switch off.
 */
#include "JpegStreams.h"
#include "OwnDecode.h"
#include "OwnEncode.h"

#include "imagelib/JPGDecoder.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/PublicSeams.h"
#include "imagelib/debug.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// libjpeg-turbo's SIMD inverse DCT rounds otherwise than its C code, which is
// the yardstick here; it reads the variable once, before its first use.
const bool kNoSimd = (setenv("JSIMD_FORCENONE", "1", 1), true);

// Names the common options by position: Opt(85, 2, 2, 0, 1) is quality 85, luma factors 2 x 2, no
// interval in MCUs and a restart after one MCU row. Density, progressive and arithmetic coding
// keep their defaults here; tests that need them set the fields on the result.
RefEncodeOptions Opt(int nQuality, int h = 1, int v = 1, int nRestart = 0, int nRestartRows = 0, bool blOptimize = false,
                     bool blRGB = false)
{
    RefEncodeOptions o;
    o.nQuality = nQuality;
    o.nLumaH = h;
    o.nLumaV = v;
    o.nRestartInterval = nRestart;
    o.nRestartRows = nRestartRows;
    o.blOptimize = blOptimize;
    o.blRGB = blRGB;
    return o;
}

// The line's bytes in a decode (pitch and pad of the decode).
const uint8_t* Line(const OwnDecoded& d, int y) { return &d.pixels[size_t(y) * size_t(d.nPitch)]; }

// ---------------------------------------------------------------------------
// Against libjpeg-turbo

// Gray and R, G, B streams come out byte for byte as libjpeg-turbo's fast
// integer inverse DCT gives them: the arithmetic is the same. YCbCr goes
// through 12-bit fixed point here and 16-bit with rounding there: at most 1.
TEST(OwnDecoder, MatchesLibjpegTurbo)
{
    // The constant's initialiser has run by now, so the variable is set before the first reference
    // decode. With SIMD left on, the cases that allow no difference could fail on rounding alone.
    ASSERT_TRUE(kNoSimd);
    struct Case {
        const char* name;
        int nWidth, nHeight, nComponents;
        RefEncodeOptions o;
        int nMaxDifference;
    };
    // The sizes leave partial MCUs on both edges: 250 x 61 is 31 blocks and 2 pixels by 7 blocks
    // and 5 lines, and with 2 x 2 it is 15 MCUs and 10 pixels by 3 MCUs and 13 lines. Restart
    // intervals of 5 and 7 do not divide the 32 and 9 MCUs of a row, so segments there also end in
    // the middle of a row.
    const Case cases[] = {
        {"gray 1 x 1", 1, 1, 1, Opt(85), 0},
        {"gray 3 x 3, all in one partial MCU", 3, 3, 1, Opt(85), 0},
        {"gray 17 x 33", 17, 33, 1, Opt(85), 0},
        {"gray 250 x 61", 250, 61, 1, Opt(85), 0},
        {"gray, fitted Huffman tables (long codes)", 250, 61, 1, Opt(85, 1, 1, 0, 0, true), 0},
        {"gray, restart every 5 MCUs", 250, 61, 1, Opt(85, 1, 1, 5), 0},
        {"gray coded with factors 2 x 2", 77, 33, 1, Opt(85, 2, 2), 0},
        {"gray at quality 100", 250, 61, 1, Opt(100), 0},
        {"gray at quality 10", 250, 61, 1, Opt(10), 0},
        {"colour 1 x 1 pixel, 2 x 2", 1, 1, 3, Opt(85, 2, 2), 1},
        {"colour 33 x 17, 2 x 1", 33, 17, 3, Opt(85, 2, 1), 1},
        {"colour 33 x 17, 1 x 2", 33, 17, 3, Opt(85, 1, 2), 1},
        {"colour 250 x 61, 2 x 2", 250, 61, 3, Opt(85, 2, 2), 1},
        {"colour 250 x 61, 1 x 1, fitted tables", 250, 61, 3, Opt(85, 1, 1, 0, 0, true), 1},
        {"colour, restart every MCU row", 100, 100, 3, Opt(85, 2, 2, 0, 1), 1},
        {"colour, restart every 7 MCUs", 131, 67, 3, Opt(75, 2, 2, 7), 1},
        {"colour at quality 100", 131, 67, 3, Opt(100, 2, 1), 1},
        {"R, G, B without transform, 1 x 1", 130, 70, 3, Opt(85, 1, 1, 0, 0, false, true), 0},
        {"R, G, B without transform, 2 x 2", 130, 70, 3, Opt(85, 2, 2, 0, 0, false, true), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes s = RefStream(c.nWidth, c.nHeight, c.nComponents, c.o, 3);
        const RefDecoded ref = RefDecodeLikeOwn(s);
        ASSERT_TRUE(ref.blOk) << ref.strError;
        // Gray is asked for as 8 bits and colour as 24 bits in R, G, B order, which is the form
        // the reference pixels are compared in.
        const OwnDecoded own = OwnDecode(s, c.nComponents * 8, c.nComponents == 1 ? 0 : 1);
        ASSERT_EQ(own.nResult, 1);
        EXPECT_EQ(own.info.nWidth, c.nWidth);
        EXPECT_EQ(own.info.nHeight, c.nHeight);
        EXPECT_EQ(own.info.nBitsPerPixel, c.nComponents * 8);
        const PixelDifference d = Difference(Packed(own), ref.pixels);
        EXPECT_LE(d.nMax, c.nMaxDifference);
        if (c.nMaxDifference == 0) {
            EXPECT_EQ(d.nDiffering, 0u);
        }
    }
}

// Every channel sequence places the same R, G, B; a fourth byte is 0. A
// stream of R, G, B without transform is placed as it is in every layout.
TEST(OwnDecoder, EveryLayoutPlacesTheSamePixels)
{
    // Byte offsets inside one pixel. For 32 bits and sequence 5 the pad comes first, so R, G, B
    // sit at 1, 2, 3 and the zero byte at 0.
    struct Layout {
        int nBits, nSeq;
        int oR, oG, oB, oPad;   // oPad -1: none
    };
    const Layout layouts[] = {
        {24, 1, 0, 1, 2, -1}, {24, 0, 0, 1, 2, -1}, {24, 2, 0, 1, 2, -1}, {24, 3, 2, 1, 0, -1}, {32, 2, 0, 1, 2, 3},
        {32, 4, 2, 1, 0, 3},  {32, 5, 1, 2, 3, 0},  {32, 1, 0, 1, 2, 3},  {32, 3, 2, 1, 0, 3},
    };
    const Bytes streams[] = {RefStream(61, 35, 3, Opt(85, 2, 2)), RefStream(61, 35, 3, Opt(85, 2, 1, 0, 0, false, true))};
    for (const Bytes& s : streams) {
        // The 24-bit R, G, B decode is the yardstick for the other layouts; the test above ties
        // that form to libjpeg-turbo.
        const OwnDecoded rgb = OwnDecode(s, 24, 1);
        ASSERT_EQ(rgb.nResult, 1);
        for (const auto& l : layouts) {
            SCOPED_TRACE(testing::Message() << l.nBits << " bits, sequence " << l.nSeq);
            // Strips of 16 lines and 5 spare bytes a line make the layouts also depend on the
            // pitch and on where a strip starts, while the yardstick is decoded in one piece.
            const OwnDecoded d = OwnDecode(s, l.nBits, l.nSeq, 16, 5);
            ASSERT_EQ(d.nResult, 1);
            const int nBytes = l.nBits / 8;
            for (int y = 0; y < 35; ++y)
                for (int x = 0; x < 61; ++x) {
                    const uint8_t* p = Line(d, y) + x * nBytes;
                    const uint8_t* want = Line(rgb, y) + x * 3;
                    ASSERT_EQ(p[l.oR], want[0]) << x << "," << y;
                    ASSERT_EQ(p[l.oG], want[1]) << x << "," << y;
                    ASSERT_EQ(p[l.oB], want[2]) << x << "," << y;
                    if (l.oPad >= 0) {
                        ASSERT_EQ(p[l.oPad], 0);
                    }
                }
        }
    }
    const Bytes gray = RefStream(20, 10, 1);
    EXPECT_TRUE(Packed(OwnDecode(gray, 8, 3)) == Packed(OwnDecode(gray, 8, 0)));   // gray has one layout
}

// ---------------------------------------------------------------------------
// Strips

// Every window of whole 16-line groups, decoded in a context of its own (the
// lines above it decoded and dropped), holds the same lines as the whole
// image; nothing is written past the width.
TEST(OwnDecoder, EveryStripWindowEqualsTheWholeImage)
{
    struct Case {
        const char* name;
        Bytes stream;
        int nBits, nSeq, nPad;
    };
    // The heights 100, 100, 90, 83 and 70 are no multiples of 16, so the last window of each case
    // is a partial one, of 4, 4, 10, 3 and 6 lines. The streams differ in where a decoder can pick
    // up again: at every MCU row, inside rows or nowhere before the end.
    const Case cases[] = {
        {"gray", RefStream(100, 100, 1), 8, 0, 3},
        {"colour 2 x 2, a segment per MCU row", RefStream(130, 100, 3, Opt(85, 2, 2, 0, 1)), 24, 1, 2},
        {"colour 1 x 2, no restart", RefStream(77, 90, 3, Opt(85, 1, 2)), 24, 3, 0},
        {"32 bits in exactly 4 bytes a pixel", RefStream(70, 83, 3, Opt(85, 2, 2, 3)), 32, 2, 0},
        {"R, G, B, restart every 4 MCUs", RefStream(45, 70, 3, Opt(85, 2, 1, 4, 0, false, true)), 32, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnDecoded whole = OwnDecode(c.stream, c.nBits, c.nSeq, 0, c.nPad);
        ASSERT_EQ(whole.nResult, 1);
        const int h = whole.info.nHeight, nRow = whole.info.nWidth * c.nBits / 8;
        // A start has to lie on an MCU row. Steps of 16 satisfy both MCU heights used here, 8 for
        // gray and 2 x 1, 16 for 2 x 2 and 1 x 2.
        for (int y0 = 0; y0 < h; y0 += 16) {
            // The fourth count runs exactly to the last line and need not be a multiple of 16. The
            // fixed counts may reach past the end: with height 100, a start at 96 and 16 lines is
            // accepted and yields 4 lines.
            for (int n : {16, 32, 48, h - y0}) {
                SCOPED_TRACE(testing::Message() << "lines " << y0 << " + " << n);
                int32_t nId = 0;
                ASSERT_EQ(QZJPGWriteJFIF(&nId, c.stream.data(), c.stream.size(), 0, nullptr), 1);
                // The buffer has room for all the lines asked for, even those below the image, and
                // its fill value reveals writes into the pad.
                std::vector<uint8_t> buf(size_t(whole.nPitch) * size_t(n), 0xEE);
                ASSERT_EQ(QZJPGJpegDecoderStrip(&nId, buf.data(), c.nBits, c.nSeq, y0, n, int32_t(whole.nPitch)), 1);
                const int nLines = std::min(n, h - y0);
                for (int j = 0; j < nLines; ++j) {
                    const uint8_t* p = &buf[size_t(j) * size_t(whole.nPitch)];
                    // The comparison stops at the last pixel byte; the loop below then covers the
                    // pad up to the pitch.
                    ASSERT_EQ(std::memcmp(p, Line(whole, y0 + j), size_t(nRow)), 0) << "line " << y0 + j;
                    for (int i = nRow; i < whole.nPitch; ++i)
                        ASSERT_EQ(p[i], 0xEE);
                }
                EXPECT_EQ(nId == 0, y0 + n >= h);   // the strip reaching the last line closes the context
                // Windows that end above the last line leave their context open. Without this
                // reset the many windows would use up the 64 ids.
                QZJPGResetJpeg(&nId);
            }
        }
        // Here one context serves all strips in turn, so the state carried from strip to strip is
        // tested. The vectors are compared whole, pad bytes included.
        for (int nStrip : {16, 32, 64}) {
            const OwnDecoded strips = OwnDecode(c.stream, c.nBits, c.nSeq, nStrip, c.nPad);
            ASSERT_EQ(strips.nResult, 1);
            EXPECT_TRUE(strips.pixels == whole.pixels) << nStrip << "-line strips";
        }
    }
}

// A refused strip closes the context: the id no longer decodes.
TEST(OwnDecoder, RefusedStripsCloseTheContext)
{
    const Bytes colour = RefStream(40, 64, 3, Opt(85, 2, 2)), gray = RefStream(40, 64, 1);
    struct Case {
        const char* name;
        const Bytes* stream;
        int nFirstLines;   // a first strip of that many lines, or 0 for none
        int nBits, nSeq, nPosY, nLines, nPitch;
        bool blNullBuffer;
        int32_t nWant;
    };
    const Case cases[] = {
        {"a start inside an MCU row", &colour, 0, 24, 1, 8, 16, 120, false, -2},
        {"a strip that starts above the last one's end", &colour, 32, 24, 1, 16, 16, 120, false, -2},
        {"the same strip again", &colour, 16, 24, 1, 0, 16, 120, false, -2},
        {"20 lines ending above the last line", &colour, 0, 24, 1, 0, 20, 120, false, -2},
        {"more lines than the image", &colour, 0, 24, 1, 0, 65, 120, false, -2},
        {"a start at the height", &colour, 0, 24, 1, 64, 16, 120, false, -2},
        {"a negative count", &colour, 0, 24, 1, 0, -16, 120, false, -2},
        {"a pitch one byte short", &colour, 0, 24, 1, 0, 16, 119, false, -2},
        {"32 bits in a 3-byte pitch", &colour, 0, 32, 2, 0, 16, 120, false, -2},
        {"no buffer", &colour, 0, 24, 1, 0, 16, 120, true, -2},
        {"16 bits per pixel", &colour, 0, 16, 1, 0, 16, 120, false, -2},
        {"sequence 6", &colour, 0, 24, 6, 0, 16, 120, false, -2},
        {"blue in a fourth byte of 3", &colour, 0, 24, 5, 0, 16, 120, false, -2},
        {"colour into gray pixels", &colour, 0, 8, 0, 0, 16, 120, false, -4},
        {"gray into colour pixels", &gray, 0, 24, 1, 0, 16, 120, false, -4},
    };
    std::vector<uint8_t> buf(120 * 64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t nId = 0;
        ASSERT_EQ(QZJPGWriteJFIF(&nId, c.stream->data(), c.stream->size(), 0, nullptr), 1);
        // The refused call sets nId to 0, so the number is kept here to show that the context
        // itself is gone and not merely the caller's copy of the id.
        const int32_t nLoaded = nId;
        if (c.nFirstLines) {
            // The first strip is valid and moves the context's position, which the cases about
            // repeated or overlapping lines need.
            ASSERT_EQ(QZJPGJpegDecoderStrip(&nId, buf.data(), 24, 1, 0, c.nFirstLines, 120), 1);
        }
        EXPECT_EQ(QZJPGJpegDecoderStrip(&nId, c.blNullBuffer ? nullptr : buf.data(), c.nBits, c.nSeq, c.nPosY, c.nLines,
                                        c.nPitch),
                  c.nWant);
        EXPECT_EQ(nId, 0);
        EXPECT_EQ(jpgGetJpegContext(nLoaded), nullptr);
        int32_t nStale = nLoaded;
        EXPECT_EQ(QZJPGJpegDecoderStrip(&nStale, buf.data(), 24, 1, 48, 16, 120), QZ_ERR_NO_CONTEXT);
    }
    // Id 7 is in range but has no context at this point, as the cases above have closed theirs; 65
    // lies beyond the 64 ids. Both give the same error, whereas a null id pointer is a parameter
    // error.
    int32_t nUnknown = 7, nOutside = 65;
    EXPECT_EQ(QZJPGJpegDecoderStrip(&nUnknown, buf.data(), 24, 1, 0, 16, 120), QZ_ERR_NO_CONTEXT);
    EXPECT_EQ(QZJPGJpegDecoderStrip(&nOutside, buf.data(), 24, 1, 0, 16, 120), QZ_ERR_NO_CONTEXT);
    EXPECT_EQ(QZJPGJpegDecoderStrip(nullptr, buf.data(), 24, 1, 0, 16, 120), QZ_ERR_PARAMETER);
}

// ---------------------------------------------------------------------------
// The own encoder's streams

// A strip whose work area cannot be had fails as an allocation failure and
// closes the context: lines left as they were are never handed out as decoded.
TEST(OwnDecoder, WorkAreaAllocationFailureFailsTheStrip)
{
    TestDir dir;
    ASSERT_TRUE(jpgSetDebugInfo(1, dir.path().c_str()));
    const Bytes s = RefStream(120, 64, 3);
    std::vector<uint8_t> buf(size_t(120) * 3 * 64, 0xAB);
    int32_t nId = 0;
    ASSERT_EQ(QZJPGWriteJFIF(&nId, s.data(), s.size(), 0, nullptr), 1);
    // One strip succeeds first, so the failure below hits a context in the middle of its image,
    // with lines already handed out.
    ASSERT_EQ(QZJPGJpegDecoderStrip(&nId, buf.data(), 24, 1, 0, 16, 360), 1);
    LxSeamFailImageAllocation(0);   // the strip's MCU row
    EXPECT_EQ(QZJPGJpegDecoderStrip(&nId, buf.data() + 16 * 360, 24, 1, 16, 16, 360), QZ_ERR_ALLOCATION);
    // The injected failure is taken off right after the call it is meant for, so that later
    // allocations in this process go through.
    LxSeamFailImageAllocation(-1);
    EXPECT_EQ(nId, 0);
    // The second strip starts at byte 16 x 360 = 5760. From there to the end the fill value must
    // stand, as nothing was decoded.
    EXPECT_TRUE(std::all_of(buf.begin() + 16 * 360, buf.end(), [](uint8_t b) { return b == 0xAB; }));
    const std::string log = TestDir::Read(dir / QZ_LOG_FILE);
    EXPECT_NE(log.find("Error!!MSGOut: -9, Allocate MCU row"), std::string::npos) << log;
    // The log setting is process-wide; it is switched off while the directory still exists, so
    // later tests do not log into it.
    jpgSetDebugInfo(0, "/tmp/");
}

TEST(OwnDecoder, OwnEncoderStreamsRoundTrip)
{
    struct Case {
        const char* name;
        int nBits, nChannelSeq, nSampling;
        double dPsnrFloor;   // against the source, calibrated once about 1.5 dB below the measured value
    };
    // The floors differ because the losses do: 2 x 2 drops three quarters of the chroma samples
    // and gets the lowest value, while R, G, B without transform keeps all samples and gets the
    // highest.
    const Case cases[] = {
        {"gray", 8, 0, QZ_SAMPLING_1X1, 33.3},
        {"colour 2 x 2", 24, 1, QZ_SAMPLING_2X2, 25.3},
        {"colour 1 x 1 from B, G, R", 24, 3, QZ_SAMPLING_1X1, 32.0},
        {"colour 2 x 1 from pad, R, G, B", 32, 5, QZ_SAMPLING_2X1, 29.9},
        {"R, G, B without transform", 24, 0, QZ_SAMPLING_1X1, 34.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SyntheticImage img = PageFor(250, 61, c.nBits, c.nChannelSeq, 4);
        const OwnEncodeResult e = OwnEncode(img, c.nSampling, 85, c.nChannelSeq);
        ASSERT_EQ(e.nResult, 1);
        // libjpeg-turbo has to read the stream as well. A round trip through the own code alone
        // would not notice an error that encoder and decoder have in common.
        const RefDecoded ref = RefDecodeLikeOwn(e.stream);
        ASSERT_TRUE(ref.blOk);
        // Pixels of 32 bits are compared as 24, since the pad byte carries no picture content and
        // would distort the noise ratio.
        const int nBits = c.nBits == 8 ? 8 : 24;
        const OwnDecoded own = OwnDecode(e.stream, nBits, c.nBits == 8 ? 0 : 1);
        ASSERT_EQ(own.nResult, 1);
        // The conditional covers the whole condition before it: gray and sequence 0, which is
        // coded without colour transform, must match exactly, and the YCbCr cases may differ by 1.
        EXPECT_LE(Difference(Packed(own), ref.pixels).nMax, c.nBits == 8 || c.nChannelSeq == 0 ? 0 : 1);
        // The source in the decode's layout.
        std::vector<uint8_t> src;
        const Layout l = c.nBits == 8 ? Layout{1, 0, 0, 0} : LayoutOf(c.nBits, c.nChannelSeq);
        // The source lines follow one another without padding, so one index runs over all 250 x 61
        // pixels. For 32 bits and sequence 5, bytes 1, 2 and 3 of a pixel are collected as R, G,
        // B.
        for (int i = 0; i < 250 * 61; ++i) {
            const uint8_t* p = &img.data[size_t(i) * size_t(img.nBytesPerPixel)];
            src.push_back(p[l.oR]);
            if (nBits == 24) {
                src.push_back(p[l.oG]);
                src.push_back(p[l.oB]);
            }
        }
        EXPECT_GT(Psnr(src.data(), Packed(own).data(), src.size()), c.dPsnrFloor);
    }
}

// ---------------------------------------------------------------------------
// Inverse DCT

// libjpeg's fast integer inverse DCT with exact products, as T.81's decoders
// of this kind compute it: columns, then rows shifted right by 5.
void ReferenceIDCT(const int32_t* in, uint8_t* out)
{
    // The factors carry 8 fraction bits, so 362 stands for about 1.414. The product is formed in
    // 64 bits, as large terms would overflow 32. The shift rounds down, so the sign has to stay in
    // the constant: 1 x -669 gives -3, but negating the result for 669 would give -2.
    auto mul = [](int64_t v, int64_t c) { return int32_t((v * c) >> 8); };
    // One 8-point transform reads with stride s and writes with stride os. Strides of 8 make it a
    // column pass and strides of 1 a row pass.
    auto pass = [&](const int32_t* p, int s, int32_t* o, int os) {
        // The even part uses inputs 0, 2, 4 and 6. With a DC term of 320 alone, t0 to t3 are all
        // 320 and the odd part is 0, so both passes spread 320 over the block and each pixel
        // becomes (320 >> 5) + 128 = 138.
        const int32_t t10 = p[0] + p[4 * s], t11 = p[0] - p[4 * s], t13 = p[2 * s] + p[6 * s];
        const int32_t t12 = mul(p[2 * s] - p[6 * s], 362) - t13;
        const int32_t t0 = t10 + t13, t3 = t10 - t13, t1 = t11 + t12, t2 = t11 - t12;
        // The odd part uses inputs 1, 3, 5 and 7. The sums depend on this order: t6 needs t7, t5
        // needs t6 and t4 needs t5, and regrouping them would change the rounding.
        const int32_t z13 = p[5 * s] + p[3 * s], z10 = p[5 * s] - p[3 * s];
        const int32_t z11 = p[s] + p[7 * s], z12 = p[s] - p[7 * s];
        const int32_t t7 = z11 + z13, u11 = mul(z11 - z13, 362), z5 = mul(z10 + z12, 473);
        const int32_t u10 = mul(z12, 277) - z5, u12 = mul(z10, -669) + z5;
        const int32_t t6 = u12 - t7, t5 = u11 - t6, t4 = u10 + t5;
        // Outputs 3 and 4 have their signs the other way round from the other pairs: t4 is
        // subtracted at 3 and added at 4.
        const int32_t v[8] = {t0 + t7, t1 + t6, t2 + t5, t3 - t4, t3 + t4, t2 - t5, t1 - t6, t0 - t7};
        for (int i = 0; i < 8; ++i)
            o[i * os] = v[i];
    };
    int32_t ws[64], rows[64];
    for (int c = 0; c < 8; ++c)
        pass(in + c, 8, ws + c, 8);
    for (int r = 0; r < 8; ++r)
        pass(ws + r * 8, 1, rows + r * 8, 1);
    // The 5 bits that go here are the scale still left in the terms. The clamp comes after the
    // level shift of 128: -5000 gives -157 + 128 = -29 and is stored as 0.
    for (int i = 0; i < 64; ++i)
        out[i] = uint8_t(std::clamp((rows[i] >> 5) + 128, 0, 255));
}

// Up to the bounds the decoder holds its terms in: the DC term within 2^20,
// each AC term a value of size 10 times the largest multiplier of its place
// (a quantisation value of 255).
TEST(OwnDecoder, InverseDCTAtTheBounds)
{
    // A fixed seed repeats the same 20000 blocks in each run, so the block number in a failure
    // message is enough to find the case again.
    SyntheticRandom rnd(5);
    for (int n = 0; n < 20000; ++n) {
        alignas(16) int32_t terms[64];
        const int nMode = n % 5;
        for (int k = 0; k < 64; ++k) {
            // A value of size 10 is at most 1023. The scale has 12 fraction bits and 2048 rounds
            // to nearest: a scale of 4096 gives the multiplier 255 and a bound of 1023 x 255 =
            // 260865.
            const int32_t nMax = k == 0 ? 1 << 20 : 1023 * ((255 * jpgAANScales[k] + 2048) >> 12);
            // Five kinds of block take turns, 4000 of each: values across the full range, extremes
            // with random signs, extremes in a regular pattern that shifts with n, moderate
            // values, and sparse blocks. The extremes drive the intermediate sums furthest, and
            // the sparse blocks have mostly zero terms.
            terms[k] = nMode == 0   ? rnd.Range(-nMax, nMax)
                       : nMode == 1 ? (rnd.Next() & 1 ? nMax : -nMax)
                       : nMode == 2 ? ((k * 7 + n) % 3 == 0 ? nMax : -nMax)
                       : nMode == 3 ? rnd.Range(-300, 300) * (k == 0 ? 4 : 40)
                                    : (rnd.Range(0, 5) == 0 ? rnd.Range(-nMax, nMax) : 0);
        }
        uint8_t got[64], want[64];
        jpgInverseDCT(terms, 63, got, 8);
        ReferenceIDCT(terms, want);
        // Bytes have to be equal, with no tolerance: the comparison with libjpeg-turbo at a
        // difference of 0 rests on this arithmetic.
        ASSERT_EQ(std::memcmp(got, want, 64), 0) << "block " << n;
    }
}

// ---------------------------------------------------------------------------
// Colour conversion

uint8_t Convert(int y, int cb, int cr, int nChannel)
{
    // Converts a single pixel and returns one channel of it. Each plane is one local byte with a
    // pitch of 1. The width of 1 is below a group of 16, so this goes through the code for
    // left-over pixels. The casts wrap, so arguments must lie in 0 to 255.
    uint8_t Y = uint8_t(y), Cb = uint8_t(cb), Cr = uint8_t(cr), out[3] = {};
    QZJPGSamples s;
    s.nComponents = 3;
    s.pPlane[0] = &Y;
    s.pPlane[1] = &Cb;
    s.pPlane[2] = &Cr;
    s.lPitch[0] = s.lPitch[1] = s.lPitch[2] = 1;
    EXPECT_EQ(jpgConvertYCbCrToRGB(0, s, out, 3, 1, 1, 1, 3), 1);
    return out[nChannel];
}

TEST(OwnDecoder, ColourConversion)
{
    // Red would be 255 + ((5743 x 127) >> 12) = 255 + 178 = 433. The blue of the next line would
    // be (7258 x -128) >> 12 = -227. A missing clamp would wrap both to other bytes.
    EXPECT_EQ(Convert(255, 128, 255, 0), 255);   // red clamped
    EXPECT_EQ(Convert(0, 0, 128, 2), 0);         // blue clamped
    EXPECT_EQ(Convert(128, 128, 128, 1), 128);
    // Close to the exact conversion: every chroma pair at three levels.
    double dMax = 0;
    for (int y : {16, 128, 235})
        for (int cb = 0; cb < 256; ++cb)
            for (int cr = 0; cr < 256; ++cr) {
                const double exact[3] = {y + 1.402 * (cr - 128), y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128),
                                         y + 1.772 * (cb - 128)};
                for (int ch = 0; ch < 3; ++ch) {
                    // The exact value is clamped too; otherwise colours outside the R, G, B range
                    // would count as large errors.
                    const double want = std::clamp(exact[ch], 0.0, 255.0);
                    dMax = std::max(dMax, std::fabs(Convert(y, cb, cr, ch) - want));
                }
            }
    EXPECT_LT(dMax, 1.1);   // truncation and the 12-bit steps' error
}

// Every Y, Cb, Cr through every way of converting a row (whole 16-pixel
// groups and the pixels after them, chroma for one or two pixels across and
// down, 3- and 4-byte layouts) gives the 12-bit results.
TEST(OwnDecoder, ColourConversionOfWholeRows)
{
    // The shift rounds down for negative values: with cr = 127 red changes by -5743 >> 12 = -2,
    // not -1. Green adds its two products before the one shift: with cb = cr = 127 that is 4333 >>
    // 12 = 1, while two separate shifts would give 0.
    auto want = [](int y, int cb, int cr, int ch) {
        const int v = ch == 0 ? y + ((5743 * (cr - 128)) >> 12)
                    : ch == 1 ? y + ((-1409 * (cb - 128) - 2924 * (cr - 128)) >> 12)
                              : y + ((7258 * (cb - 128)) >> 12);
        return v < 0 ? 0 : v > 255 ? 255 : v;
    };
    struct Way {
        int nBits, nSeq, nShiftH, nShiftV;
        int o[3], oPad;
    };
    // The four rows cover the four pairs of horizontal and vertical shift once each, and pair them
    // with four different pixel layouts.
    const Way ways[] = {{24, 1, 0, 0, {0, 1, 2}, -1}, {24, 3, 1, 1, {2, 1, 0}, -1}, {32, 5, 1, 0, {1, 2, 3}, 0},
                        {32, 4, 0, 1, {2, 1, 0}, 3}};
    for (const Way& w : ways) {
        SCOPED_TRACE(testing::Message() << w.nBits << " bits, sequence " << w.nSeq << ", shifts " << w.nShiftH << ","
                                        << w.nShiftV);
        // 259 chroma samples give a width of 259 or 518. Both leave pixels after the whole groups
        // of 16, 3 or 6 of them, so both parts of the row code run in one call.
        const int nChroma = 259, nWidth = nChroma << w.nShiftH, nLines = 1 << w.nShiftV, nBytes = w.nBits / 8;
        std::vector<uint8_t> luma(size_t(nWidth + 16) * size_t(nLines)), cb(nChroma + 16), cr(nChroma + 16);
        std::vector<uint8_t> out(size_t(nWidth) * size_t(nBytes) * size_t(nLines));
        QZJPGSamples s;
        s.nComponents = 3;
        s.pPlane[0] = luma.data();
        s.pPlane[1] = cb.data();
        s.pPlane[2] = cr.data();
        s.lPitch[0] = nWidth + 16;
        s.lPitch[1] = s.lPitch[2] = nChroma + 16;
        s.nShiftH[1] = s.nShiftH[2] = w.nShiftH;
        s.nShiftV[1] = s.nShiftV[2] = w.nShiftV;
        // The samples are 0 to 255 and then 0, 1, 2 again, since the cast wraps. The groups of 16
        // therefore meet every Cr value, and the left-over pixels meet the first three.
        for (int i = 0; i < nChroma; ++i)
            cr[size_t(i)] = uint8_t(i);
        // Luma takes six levels, with both ends of the range among them for the clamps; at each
        // level all 256 values of Cb meet all 256 of Cr.
        for (int y : {0, 16, 100, 128, 235, 255}) {
            std::fill(luma.begin(), luma.end(), uint8_t(y));
            for (int nCb = 0; nCb < 256; ++nCb) {
                std::fill(cb.begin(), cb.end(), uint8_t(nCb));
                ASSERT_EQ(jpgConvertYCbCrToRGB(0, s, out.data(), nBytes, w.nSeq, nWidth, nLines, int64_t(nWidth) * nBytes), 1);
                for (int j = 0; j < nLines; ++j)
                    for (int x = 0; x < nWidth; ++x) {
                        const uint8_t* p = &out[(size_t(j) * size_t(nWidth) + size_t(x)) * size_t(nBytes)];
                        // This repeats the wrap of the Cr row: pixel 517 at shift 1 uses sample
                        // 258, which holds 2.
                        const int nCr = uint8_t(x >> w.nShiftH);
                        for (int ch = 0; ch < 3; ++ch)
                            ASSERT_EQ(p[w.o[ch]], want(y, nCb, nCr, ch)) << y << " " << nCb << " " << nCr << " at " << x;
                        if (w.oPad >= 0) {
                            ASSERT_EQ(p[w.oPad], 0);
                        }
                    }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Stream description

// An EXIF segment whose IFD0 gives X and Y resolution as rationals.
Bytes ExifResolution(bool blBigEndian, uint32_t dwNumerator, uint32_t dwDenominator, uint32_t dwValueAt = 38)
{
    // Offsets in the directory count from the byte order mark, not from the Exif prefix. The
    // header takes 8 bytes, the entry count 2, two entries 24 and the next-directory link 4, so
    // the values start at 38, the default of dwValueAt.
    Bytes t;
    auto w16 = [&](uint32_t v) {
        const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        t.push_back(blBigEndian ? b[0] : b[1]);
        t.push_back(blBigEndian ? b[1] : b[0]);
    };
    auto w32 = [&](uint32_t v) {
        // Both the two halves and the bytes within them change places with the byte order, so 8 is
        // written as 00 00 00 08 or 08 00 00 00.
        if (blBigEndian) {
            w16(v >> 16);
            w16(v & 0xFFFF);
        } else {
            w16(v & 0xFFFF);
            w16(v >> 16);
        }
    };
    t = {'E', 'x', 'i', 'f', 0, 0};
    t.push_back(blBigEndian ? 'M' : 'I');
    t.push_back(blBigEndian ? 'M' : 'I');
    w16(42);
    w32(8);
    w16(2);
    for (uint16_t wTag : {282, 283}) {
        w16(wTag);
        w16(5);   // rational
        w32(1);
        // Each rational takes 8 bytes, so Y lies at 46 when X lies at 38. The sum is unsigned:
        // with dwValueAt 0xFFFFFFF8 the offset for Y wraps to 0, while X keeps the huge one.
        w32(dwValueAt + (wTag == 283 ? 8 : 0));
    }
    w32(0);
    for (int i = 0; i < 2; ++i) {
        w32(dwNumerator);
        w32(dwDenominator);
    }
    return MarkerSegment(0xE1, t);
}

// The position after the APP0 segment of a libjpeg-turbo stream.
size_t AfterApp0(const Bytes& s) { return SegmentAt(s, 0xE0) + 18; }

TEST(OwnDecoder, StreamDescription)
{
    // 100 and 40 dots per centimetre are 254 and 101.6 per inch; the expected 102 shows that the
    // result is rounded and not cut off.
    RefEncodeOptions cm = Opt(85);
    cm.nDensityUnit = 2;
    cm.nXDensity = 100;
    cm.nYDensity = 40;
    RefEncodeOptions aspect = Opt(85);
    aspect.nDensityUnit = 0;
    aspect.nXDensity = 3;
    aspect.nYDensity = 2;
    const Bytes plain = RefStream(100, 100, 1);
    struct Case {
        const char* name;
        Bytes stream;
        QZJPGImageInfo want;
    };
    // MCU counts round up in both directions: 100 / 8 gives 13 and 13 x 13 = 169, and 100 / 16
    // gives 7 and 7 x 7 = 49. With a restart every 5 MCUs, 49 make 10 strips; without restarts
    // there is one strip and its MCU count is 0. Of two segments with a resolution the later one
    // counts, and a zero denominator leaves the numerator as the value.
    const Case cases[] = {
        {"gray", plain, {8, 100, 100, 300, 300, 169, 1, 0, 8, 8}},
        {"colour 2 x 2, restart every 5 MCUs", RefStream(100, 100, 3, Opt(85, 2, 2, 5)),
         {24, 100, 100, 300, 300, 49, 10, 5, 16, 16}},
        {"colour 2 x 1", RefStream(33, 17, 3, Opt(85, 2, 1)), {24, 33, 17, 300, 300, 9, 1, 0, 16, 8}},
        {"dots per centimetre", RefStream(20, 20, 1, cm), {8, 20, 20, 254, 102, 9, 1, 0, 8, 8}},
        {"no unit: the densities as they are", RefStream(20, 20, 1, aspect), {8, 20, 20, 3, 2, 9, 1, 0, 8, 8}},
        {"EXIF after APP0, big-endian", Spliced(plain, AfterApp0(plain), ExifResolution(true, 600, 2)),
         {8, 100, 100, 300, 300, 169, 1, 0, 8, 8}},
        {"EXIF after APP0, little-endian", Spliced(plain, AfterApp0(plain), ExifResolution(false, 1200, 1)),
         {8, 100, 100, 1200, 1200, 169, 1, 0, 8, 8}},
        {"EXIF with a zero denominator", Spliced(plain, AfterApp0(plain), ExifResolution(true, 150, 0)),
         {8, 100, 100, 150, 150, 169, 1, 0, 8, 8}},
        {"APP0 after EXIF takes over", Spliced(plain, 2, ExifResolution(true, 600, 1)),
         {8, 100, 100, 300, 300, 169, 1, 0, 8, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds of parse must describe the stream alike. The description runs first and has
        // to leave the id at 0.
        for (int nInfoOnly : {1, 0}) {
            QZJPGImageInfo i;
            int32_t nId = 0;
            ASSERT_EQ(QZJPGWriteJFIF(&nId, c.stream.data(), c.stream.size(), nInfoOnly, &i), 1);
            EXPECT_EQ(i.nBitsPerPixel, c.want.nBitsPerPixel);
            EXPECT_EQ(i.nWidth, c.want.nWidth);
            EXPECT_EQ(i.nHeight, c.want.nHeight);
            EXPECT_EQ(i.nXResolution, c.want.nXResolution);
            EXPECT_EQ(i.nYResolution, c.want.nYResolution);
            EXPECT_EQ(i.nMCUCount, c.want.nMCUCount);
            EXPECT_EQ(i.nStripCount, c.want.nStripCount);
            EXPECT_EQ(i.nStripMCUCount, c.want.nStripMCUCount);
            EXPECT_EQ(i.nMCUWidth, c.want.nMCUWidth);
            EXPECT_EQ(i.nMCUHeight, c.want.nMCUHeight);
            EXPECT_EQ(nId != 0, nInfoOnly == 0);   // only a decoding parse takes an id
            if (nId) {
                QZJPGImageInfo again;
                // The description can also be read back later from the context, without the stream
                // at hand.
                EXPECT_EQ(QZJPGGetJFIFInfo(&nId, &again), 1);
                EXPECT_EQ(again.nMCUCount, c.want.nMCUCount);
                QZJPGResetJpeg(&nId);
            }
        }
    }
}

// The height may come after the scan, in a DNL segment.
TEST(OwnDecoder, HeightFromDNL)
{
    const Bytes s = RefStream(40, 30, 1);
    const size_t nSof = SegmentAt(s, 0xC0);
    // In the frame header the marker, the length and the precision take 5 bytes, so the height is
    // at 5 and 6. Zero there announces that it comes later.
    Bytes dnl = Patched(s, nSof + 5, {0, 0});
    // The segment goes in front of the two bytes of EOI, directly after the scan data, with a
    // length of 4 and the height 30.
    dnl = Spliced(dnl, dnl.size() - 2, {0xFF, 0xDC, 0x00, 0x04, 0x00, 30});
    const OwnDecoded a = OwnDecode(s, 8, 0), b = OwnDecode(dnl, 8, 0);
    ASSERT_EQ(b.nResult, 1);
    EXPECT_EQ(b.info.nHeight, 30);
    EXPECT_TRUE(a.pixels == b.pixels);
}

// Restart markers without a DRI segment: each marker starts the next segment,
// and a segment whose data ran out gives way to it.
TEST(OwnDecoder, RestartMarkersWithoutDRI)
{
    const Bytes s = RefStream(130, 100, 3, Opt(85, 2, 2, 0, 1));
    const size_t nDri = SegmentAt(s, 0xDD);
    ASSERT_NE(nDri, 0u);
    // A DRI segment is 6 bytes: marker, length and interval. Its removal leaves the restart
    // markers as the one sign of where a segment ends.
    const Bytes noDri = Erased(s, nDri, 6);
    // The two decodes also differ in their strips, so the segments have to be found from one strip
    // to the next as well.
    const OwnDecoded a = OwnDecode(s, 24, 1), b = OwnDecode(noDri, 24, 1, 16);
    ASSERT_EQ(b.nResult, 1);
    EXPECT_TRUE(a.pixels == b.pixels);
}

// 256 codes (8 and 9 bits): the class starts count up to the whole table.
TEST(OwnDecoder, HuffmanTableOfAllSymbols)
{
    // After the class byte come sixteen counts: 255 codes of 8 bits and 1 of 9 bits. The 8-bit
    // codes run from 00 to FE, and the last symbol gets 1FE, which leaves the all-ones code free.
    Bytes ac = {0x10, 0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 256; ++i)
        ac.push_back(uint8_t(i));   // EOB has code 00000000
    EntropyWriter w;
    // Three blocks fill the width of 24. The AC code here is 8 bits long to suit the new table.
    for (int b = 0; b < 3; ++b) {
        w.Put(0, 1);   // DC category 0
        w.Put(0, 8);   // end of block
    }
    Bytes s = HandStream(24, 0, 0, w.Finish());
    const size_t nAc = SegmentAt(s, 0xC4, 1);
    s = Erased(s, nAc, 2 + 2 + 17);
    s = Spliced(s, nAc, MarkerSegment(0xC4, ac));
    const OwnDecoded d = OwnDecode(s, 8, 0);
    ASSERT_EQ(d.nResult, 1);
    // A DC value of 0 and no AC terms give the level shift alone, 128.
    for (uint8_t v : Packed(d))
        ASSERT_EQ(v, 128);
}

// ---------------------------------------------------------------------------
// Unsupported and damaged headers

TEST(OwnDecoder, HeaderRefusals)
{
    const Bytes gray = RefStream(40, 24, 1), colour = RefStream(40, 24, 3, Opt(85, 2, 2));
    const size_t nSofGray = SegmentAt(gray, 0xC0), nSofColour = SegmentAt(colour, 0xC0);
    const size_t nDqt = SegmentAt(gray, 0xDB), nDht = SegmentAt(gray, 0xC4), nSos = SegmentAt(gray, 0xDA);
    const size_t nSosColour = SegmentAt(colour, 0xDA);
    RefEncodeOptions progressive = Opt(85), arithmetic = Opt(85);
    progressive.blProgressive = true;
    arithmetic.blArithmetic = true;
    SyntheticImage cmyk{24, 16, 4, std::vector<uint8_t>(24 * 16 * 4, 0x40)};
    const Bytes xmp = MarkerSegment(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.'});
    const Bytes notTiff = MarkerSegment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 0, 42, 0, 0, 0, 8});
    // Three codes of 1 bit are declared, but there are just two such codes.
    const Bytes overSubscribed = MarkerSegment(0xC4, {0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});
    // A parse for decoding follows the own decoder's limits. A description with the switch on goes
    // by what libjpeg-turbo accepts, so the two columns differ. -4 marks a kind of stream that is
    // not supported and -302 a damaged one.
    struct Case {
        const char* name;
        Bytes stream;
        int32_t nDecode, nInfoOnly;   // parse results; with the libjpeg-turbo switch on
    };
    // Patches count from the marker. In the frame header precision is at 4, height at 5, width at
    // 7, the first sampling factors at 11 and the first quantisation table at 12. In a scan header
    // of one component the count is at 4, the Huffman tables at 6 and the spectral range at 7 and
    // 8; scan data start at 10. In an EXIF segment byte 14 starts the directory's offset, so 0, 0,
    // 16, 0 puts it at 4096.
    const Case cases[] = {
        {"progressive", RefStream(40, 24, 1, progressive), -4, 1},
        {"arithmetic coding", RefStream(40, 24, 1, arithmetic), -4, -4},
        {"four components", RefEncode(cmyk.data.data(), 24, 16, 4, Opt(85)), -4, -4},
        {"12-bit samples", Patched(gray, nSofGray + 4, {12}), -4, -4},
        {"sampling factor 3", Patched(colour, nSofColour + 11, {0x33}), -4, -4},
        {"quantisation table 4", Patched(gray, nSofGray + 12, {4}), -4, -4},
        {"16-bit quantisation table", Patched(gray, nDqt + 4, {0x10}), -4, 1},
        {"a quantisation segment of 64 bytes", Patched(gray, nDqt + 3, {66}), -302, 1},
        {"Huffman class 2", Patched(gray, nDht + 4, {0x20}), -4, 1},
        {"Huffman table 4", Patched(gray, nDht + 4, {0x04}), -4, 1},
        {"more Huffman codes than the segment holds", Patched(gray, nDht + 5, {0, 40}), -302, 1},
        {"over-subscribed Huffman table", Spliced(gray, nSos, overSubscribed), -302, 1},
        {"a scan of two components in a frame of three", Patched(colour, nSosColour + 4, {2}), -4, -4},
        {"spectral selection from 1", Patched(gray, nSos + 7, {1}), -4, -4},
        {"spectral selection to 62", Patched(gray, nSos + 8, {62}), -4, -4},
        {"successive approximation", Patched(gray, nSos + 9, {0x10}), -4, -4},
        {"DC table 4", Patched(gray, nSos + 6, {0x40}), -4, -4},
        {"a Huffman table never defined", Patched(gray, nSos + 6, {0x11}), -302, 1},
        {"a quantisation table never defined", Patched(gray, nSofGray + 12, {2}), -302, 1},
        {"no scan data", std::vector<uint8_t>(gray.begin(), gray.begin() + long(nSos + 10)), -302, 1},
        {"an empty scan", Spliced(Bytes(gray.begin(), gray.begin() + long(nSos + 10)), nSos + 10, {0xFF, 0xD9}),
         -302, 1},
        {"no frame header", Erased(gray, nSofGray, 13), -4, -302},
        {"a restart marker before the scan", Spliced(gray, 2, {0xFF, 0xD0}), -302, -302},
        {"a segment running past the data", Patched(gray, nDqt + 2, {0xFF, 0xF0}), -302, -302},
        {"a length below 2", Patched(gray, nDqt + 2, {0, 1}), -302, -302},
        {"a frame header too short for its component", Patched(gray, nSofGray + 3, {10}), -302, -302},
        {"bytes after the header without a marker", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 3, 4, 5, 6}, -302, -302},
        {"EXIF without a TIFF header", Spliced(gray, 2, notTiff), -302, -302},
        {"EXIF resolutions", Spliced(gray, 2, ExifResolution(true, 300, 1)), 1, 1},
        {"EXIF directory beyond its segment", Spliced(gray, 2, Patched(ExifResolution(true, 300, 1), 14, {0, 0, 16, 0})),
         -302, -302},
        {"EXIF value beyond its segment", Spliced(gray, 2, ExifResolution(true, 300, 1, 1000)), -302, -302},
        {"EXIF value at a huge offset", Spliced(gray, 2, ExifResolution(false, 300, 1, 0xFFFFFFF8)), -302, -302},
        {"XMP in APP1 fails only a description", Spliced(gray, AfterApp0(gray), xmp), 1, -302},
        {"width 0", Patched(gray, nSofGray + 7, {0, 0}), -302, -302},
        {"height 0 without DNL", Patched(gray, nSofGray + 5, {0, 0}), -302, -302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t nId = 0;
        QZJPGImageInfo info;
        EXPECT_EQ(QZJPGWriteJFIF(&nId, c.stream.data(), c.stream.size(), 0, &info), c.nDecode);
        // A refused stream must not leave an id taken, or callers that drop a bad stream would run
        // out of ids.
        EXPECT_EQ(nId != 0, c.nDecode == 1);
        QZJPGResetJpeg(&nId);
        // The id pointer may be null for a description, as no context is made.
        EXPECT_EQ(QZJPGWriteJFIF(nullptr, c.stream.data(), c.stream.size(), 1, &info), c.nInfoOnly);
    }
    int32_t nId = 0;
    // With the description flag at 0 the same null pointer is an error, because there is nowhere
    // to put the id.
    EXPECT_EQ(QZJPGWriteJFIF(nullptr, gray.data(), gray.size(), 0, nullptr), QZ_ERR_PARAMETER);
    EXPECT_EQ(QZJPGWriteJFIF(&nId, nullptr, gray.size(), 0, nullptr), QZ_ERR_PARAMETER);
    EXPECT_EQ(QZJPGWriteJFIF(&nId, gray.data(), 0, 1, nullptr), QZ_ERR_PARAMETER);
}

TEST(OwnDecoder, ProgressiveStreamsAreRefusedWithTheBaselineLine)
{
    TestDir dir;
    // The log has to be on before the parse, as the line is written during it.
    ASSERT_TRUE(jpgSetDebugInfo(1, dir.path().c_str()));
    RefEncodeOptions o = Opt(85);
    o.blProgressive = true;
    const Bytes s = RefStream(40, 24, 1, o);
    int32_t nId = 0;
    EXPECT_EQ(QZJPGWriteJFIF(&nId, s.data(), s.size(), 0, nullptr), QZ_ERR_NOT_SUPPORTED);
    EXPECT_NE(TestDir::Read(dir / QZ_LOG_FILE).find("Error!! Lorvane JPEG only supports baseline Jpeg.\n"),
              std::string::npos);
    jpgSetDebugInfo(0, "");
}

// ---------------------------------------------------------------------------
// Damaged entropy-coded data

// The lines before the damage are the intact stream's; the MCU row that
// failed keeps what it decoded; below it nothing was written.
void ExpectDecodedUpToTheDamage(const OwnDecoded& damaged, const OwnDecoded& intact, int nMCUHeight)
{
    const int h = intact.info.nHeight, nRow = int(intact.info.nWidth) * intact.nBytesPerPixel;
    int nFirst = h;
    for (int y = 0; y < h && nFirst == h; ++y)
        if (std::memcmp(Line(damaged, y), Line(intact, y), size_t(nRow)) != 0)
            nFirst = y;
    for (int y = (nFirst / nMCUHeight + 1) * nMCUHeight; y < h; ++y)
        for (int i = 0; i < nRow; ++i)
            ASSERT_EQ(Line(damaged, y)[i], 0xEE) << "line " << y;
}

TEST(OwnDecoder, DamagedDataIsReportedAfterTheLinesBeforeIt)
{
    const Bytes rows = RefStream(130, 100, 3, Opt(85, 2, 2, 0, 1));   // RST after every MCU row
    // Finds the third restart marker, RST2, since nSeen counts from 0 and goes up at a marker
    // only. A data byte FF is followed by a stuffed 00, so FF with D0 to D7 cannot be picture
    // data.
    const size_t nRst2 = [&] {
        size_t n = SegmentAt(rows, 0xDA);
        int nSeen = 0;
        for (; n + 1 < rows.size(); ++n)
            if (rows[n] == 0xFF && rows[n + 1] >= 0xD0 && rows[n + 1] <= 0xD7 && nSeen++ == 2)
                break;
        return n;
    }();
    const size_t nRst3 = [&] {
        size_t n = nRst2 + 2;
        // The loop needs no bound: 100 lines make 7 MCU rows, so there are 6 markers and a fourth
        // one follows.
        while (!(rows[n] == 0xFF && rows[n + 1] >= 0xD0 && rows[n + 1] <= 0xD7))
            ++n;
        return n;
    }();
    const Bytes gray = RefStream(100, 100, 1);
    const size_t nGrayScan = SegmentAt(gray, 0xDA) + 10;
    Bytes allOnes = gray;
    // The fill and the loop after it make 20 pairs FF 00. With the stuffing removed they are 160
    // one bits in a row, longer than the longest code of 16 bits.
    std::fill(allOnes.begin() + long(nGrayScan + 400), allOnes.begin() + long(nGrayScan + 440), 0xFF);
    for (size_t i = nGrayScan + 401; i < nGrayScan + 440; i += 2)
        allOnes[i] = 0x00;   // stuffed: sixteen ones and more, no code
    struct Case {
        const char* name;
        Bytes stream;
        const Bytes* intact;
        int nBits, nMCUHeight;
    };
    // Cuts and lost bits show inside a segment, while the segment cases show in the numbering:
    // with the third segment's marker and data erased RST1 is followed by RST3, and in the next
    // case RST5 stands where RST2 is due.
    const Case cases[] = {
        {"cut in the middle", Spliced(Bytes(gray.begin(), gray.begin() + long(nGrayScan + 900)), nGrayScan + 900,
                                       {0xFF, 0xD9}),
         &gray, 8, 8},
        {"cut without EOI", Bytes(gray.begin(), gray.begin() + long(nGrayScan + 2000)), &gray, 8, 8},
        {"bits that are no code", allOnes, &gray, 8, 8},
        {"a segment lost", Erased(rows, nRst2, nRst3 - nRst2), &rows, 24, 16},
        {"a restart marker out of turn", Patched(rows, nRst2 + 1, {0xD5}), &rows, 24, 16},
        {"the segments after the third lost", Spliced(Bytes(rows.begin(), rows.begin() + long(nRst3)), nRst3,
                                                       {0xFF, 0xD9}),
         &rows, 24, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnDecoded intact = OwnDecode(*c.intact, c.nBits, 1);
        ASSERT_EQ(intact.nResult, 1);
        // The image is decoded once in one piece and once in strips of 16 lines; the error and the
        // untouched lines have to be the same either way.
        for (int nStrip : {0, 16}) {
            const OwnDecoded d = OwnDecode(c.stream, c.nBits, 1, nStrip);
            EXPECT_EQ(d.nResult, QZ_ERR_DAMAGED_DATA);
            ExpectDecodedUpToTheDamage(d, intact, c.nMCUHeight);
        }
    }
}

// Symbols that no 8-bit baseline stream holds, and a DC predictor driven out
// of every range an encoder makes.
TEST(OwnDecoder, ImpossibleSymbolsAreDamagedData)
{
    // The hand-made tables hold one symbol each, with the code 0. What these bits mean is thus set
    // by the symbols passed to HandStream, and ac11 can serve two cases.
    EntropyWriter dc12, ac11, climb;
    for (int i = 0; i < 20; ++i) {
        dc12.Put(0, 1);
        ac11.Put(0x00, 2);   // DC category 0, then AC code '0' of size 11
        climb.Put(0, 1);
        // 2047 is the largest difference of category 11. After 16 blocks the predictor is 32752,
        // and the seventeenth would take it to 34799, past 32767.
        climb.Put(0x7FF, 11);   // +2047 every block
        climb.Put(0, 1);        // end of block
    }
    struct Case {
        const char* name;
        Bytes stream;
        int nDecodedColumns;
    };
    // For symbol F1, which skips 15 places and sets the next, the zero bits put values at 16, 32
    // and 48, and the fourth would land at 64, past the last place 63.
    const Case cases[] = {
        {"DC category 12", HandStream(160, 12, 0, dc12.Finish()), 0},
        {"AC size 11", HandStream(160, 0, 0x0B, ac11.Finish()), 0},
        {"AC run past the block", HandStream(160, 0, 0xF1, ac11.Finish()), 0},
        {"a DC value beyond 32767", HandStream(160, 11, 0, climb.Finish()), 16 * 8},   // 16 x 2047 stays inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnDecoded d = OwnDecode(c.stream, 8, 0);
        EXPECT_EQ(d.nResult, QZ_ERR_DAMAGED_DATA);
        // The failing block must not be written in part, so everything from its first column on
        // keeps the fill value.
        for (int y = 0; y < 8; ++y)
            for (int x = c.nDecodedColumns; x < 160; ++x)
                ASSERT_EQ(Line(d, y)[x], 0xEE) << x << "," << y;
    }
}

// The largest frame over a few bytes: the strips fail on the data, after what
// the data hold, with memory for a strip only.
TEST(OwnDecoder, HugeFrameOverFewBytes)
{
    EntropyWriter w;
    for (int i = 0; i < 10; ++i) {
        w.Put(0, 1);   // DC category 0
        w.Put(0, 1);   // end of block
    }
    const Bytes s = HandStream(65535, 0, 0, w.Finish(), 65535);
    QZJPGImageInfo info;
    int32_t nId = 0;
    ASSERT_EQ(QZJPGWriteJFIF(&nId, s.data(), s.size(), 0, &info), 1);
    // 65535 / 8 rounds up to 8192 in both directions; the product of 67108864 still fits 32 bits.
    EXPECT_EQ(info.nMCUCount, 8192 * 8192);
    // The buffer holds 16 lines, about 1 MB, where the whole image would take about 4 GB.
    std::vector<uint8_t> strip(size_t(65535) * 16, 0xEE);
    EXPECT_EQ(QZJPGJpegDecoderStrip(&nId, strip.data(), 8, 0, 0, 16, 65535), QZ_ERR_DAMAGED_DATA);
    EXPECT_EQ(nId, 0);
    for (int x = 0; x < 80; ++x)
        EXPECT_EQ(strip[size_t(x)], 128) << x;   // the ten MCUs the data hold
    // The eleventh MCU has no data left, so byte 80 is the first one not written.
    EXPECT_EQ(strip[80], 0xEE);

    uint8_t byId = 0;
    uint8_t* pImage = nullptr;
    int32_t nBits = 0, nWidth = 0, nHeight = 0, nBytesPerLine = 0;
    long lStatus = 0;
    // The same stream through the call that takes the data and hands out an image: here damage
    // does not fail the call but shows in the status, and the height is still the full one.
    EXPECT_EQ(jpgDecoder(&byId, s.data(), &pImage, s.size(), 0, 16, 1, &nBits, &nWidth, &nHeight, &nBytesPerLine, nullptr,
                         nullptr, &lStatus),
              0);
    EXPECT_EQ(lStatus, QZ_STATUS_WRONG_PARAMETER);   // damaged data: a warning
    EXPECT_EQ(nHeight, 65535);
    EXPECT_EQ(byId, 0);
    // The image belongs to the caller once handed out and is released with the library's own
    // function.
    FreeMemoryExternal(pImage);
}

// Every prefix of a stream: a result, never a crash or a read past it (ASan).
TEST(OwnDecoder, TruncationAtEveryLength)
{
    const Bytes streams[] = {RefStream(24, 24, 1, Opt(50)), RefStream(40, 24, 3, Opt(50, 2, 2, 2))};
    for (const Bytes& s : streams) {
        for (size_t n = 1; n < s.size(); ++n) {
            // The copy holds exactly n bytes in a heap block of its own, so that a read of one
            // byte too many lands outside it. A cut inside the original would go unnoticed.
            const Bytes cut(s.begin(), s.begin() + long(n));
            const OwnDecoded d = OwnDecode(cut, s == streams[0] ? 8 : 32, 4);
            // Damaged data is allowed here but not for the description below, which reads headers
            // and does not decode the blocks. A result of 1 is allowed too, as a cut may fall
            // behind all the data that are needed.
            ASSERT_TRUE(d.nResult == 1 || d.nResult == QZ_ERR_DAMAGED_DATA || d.nResult == QZ_ERR_DAMAGED_STREAM ||
                        d.nResult == QZ_ERR_NOT_SUPPORTED)
                << n << " bytes: " << d.nResult;
            QZJPGImageInfo info;
            const int32_t rc = QZJPGWriteJFIF(nullptr, cut.data(), cut.size(), 1, &info);
            ASSERT_TRUE(rc == 1 || rc == QZ_ERR_DAMAGED_STREAM || rc == QZ_ERR_NOT_SUPPORTED) << n;
        }
    }
}

// Restart segments are stored for their own length: a storm of empty
// segments costs what its bytes cost.
TEST(OwnDecoder, RestartStorm)
{
    const Bytes s = RefStream(64, 64, 1, Opt(85, 1, 1, 1));
    const size_t nScan = SegmentAt(s, 0xDA) + 10;
    Bytes storm(s.begin(), s.begin() + long(nScan));
    // The numbers cycle from D0 to D7 in their proper order, so the markers themselves give no
    // reason for an error.
    for (int i = 0; i < 100000; ++i) {
        storm.push_back(0xFF);
        storm.push_back(uint8_t(0xD0 + i % 8));
    }
    storm.push_back(0xFF);
    storm.push_back(0xD9);
    QZJPGImageInfo info;
    int32_t nId = 0;
    ASSERT_EQ(QZJPGWriteJFIF(&nId, storm.data(), storm.size(), 0, &info), 1);
    // 100000 markers split the scan into 100001 segments. The count comes from the data found and
    // not from the frame, whose 64 MCUs at an interval of 1 would make 64.
    EXPECT_EQ(info.nStripCount, 100001);
    std::vector<uint8_t> buf(64 * 64);
    // The first segment is already empty, so the first MCU has no data.
    EXPECT_EQ(QZJPGJpegDecoderStrip(&nId, buf.data(), 8, 0, 0, 64, 64), QZ_ERR_DAMAGED_DATA);
    EXPECT_EQ(nId, 0);
}

// ---------------------------------------------------------------------------
// Contexts

TEST(OwnDecoder, ContextsAndIds)
{
    const Bytes s = RefStream(40, 40, 1);
    int32_t nId = 0;
    std::vector<uint8_t> buf(40 * 40);
    ASSERT_EQ(QZJPGWriteJFIF(&nId, s.data(), s.size(), 0, nullptr), 1);
    ASSERT_EQ(QZJPGJpegDecoderStrip(&nId, buf.data(), 8, 0, 0, 16, 40), 1);
    ASSERT_EQ(QZJPGWriteJFIF(&nId, s.data(), s.size(), 0, nullptr), 1);   // a fresh context: line 0 again
    EXPECT_EQ(QZJPGJpegDecoder(&nId, buf.data(), 8, 0, 40), 1);
    EXPECT_EQ(nId, 0);   // the whole image closes it
    EXPECT_TRUE(buf == Packed(OwnDecode(s, 8, 0)));
    EXPECT_EQ(QZJPGJpegDecoder(&nId, buf.data(), 8, 0, 40), QZ_ERR_NO_CONTEXT);
    EXPECT_EQ(QZJPGJpegDecoder(nullptr, buf.data(), 8, 0, 40), QZ_ERR_PARAMETER);

    QZJPGImageInfo info;
    int32_t nNone = 9, nOutside = 65, nZero = 0;
    EXPECT_EQ(QZJPGGetJFIFInfo(nullptr, &info), QZ_ERR_PARAMETER);
    EXPECT_EQ(QZJPGGetJFIFInfo(&nNone, nullptr), QZ_ERR_PARAMETER);
    // An id in range without a context is a parameter error here, while ids outside 1 to 64 give
    // the missing-context error. The strip call answers both with the latter.
    EXPECT_EQ(QZJPGGetJFIFInfo(&nNone, &info), QZ_ERR_PARAMETER);
    EXPECT_EQ(QZJPGGetJFIFInfo(&nOutside, &info), QZ_ERR_NO_CONTEXT);
    EXPECT_EQ(QZJPGGetJFIFInfo(&nZero, &info), QZ_ERR_NO_CONTEXT);

    // Loads share the 64 ids with every other codec context.
    std::vector<int32_t> ids(QZJPG_MAX_ID);
    // The elements start at 0, so each load takes a new id instead of replacing an open context.
    for (auto& id : ids)
        ASSERT_EQ(QZJPGWriteJFIF(&id, s.data(), s.size(), 0, nullptr), 1);
    int32_t nExtra = 0;
    // With all 64 ids taken the load is refused and the caller's id stays 0. No open context is
    // given up for it.
    EXPECT_EQ(QZJPGWriteJFIF(&nExtra, s.data(), s.size(), 0, nullptr), QZ_ERR_BUSY);
    EXPECT_EQ(nExtra, 0);
    // Closes all contexts in one call; without it the tests that follow would find no free id.
    int32_t nAll = QZJPG_ALL_IDS;
    QZJPGResetJpeg(&nAll);
}

// Last: the switch stays off for the rest of the process. A description then
// needs a stream the own decoder can decode.
TEST(OwnDecoder, DescriptionWithoutLibjpegTurbo)
{
    RefEncodeOptions o = Opt(85);
    o.blProgressive = true;
    const Bytes progressive = RefStream(40, 24, 1, o), gray = RefStream(40, 24, 1);
    QZJPGImageInfo info;
    // With the switch still on the description succeeds, which shows that the refusal further down
    // comes from the switch and not from the stream.
    ASSERT_EQ(QZJPGWriteJFIF(nullptr, progressive.data(), progressive.size(), 1, &info), 1);
    EXPECT_EQ(jpgDoRunLibJPEG(1), 0);
    EXPECT_EQ(jpgDoRunLibJPEG(0), 0);
    EXPECT_EQ(QZJPGWriteJFIF(nullptr, progressive.data(), progressive.size(), 1, &info), QZ_ERR_NOT_SUPPORTED);
    // This byte gives the table 16-bit entries. In the table of refusals the same change passes as
    // a description, because the switch is on there.
    const Bytes dqt16 = Patched(gray, SegmentAt(gray, 0xDB) + 4, {0x10});
    EXPECT_EQ(QZJPGWriteJFIF(nullptr, dqt16.data(), dqt16.size(), 1, &info), QZ_ERR_NOT_SUPPORTED);
    // A plain baseline stream is still described, now without libjpeg-turbo.
    EXPECT_EQ(QZJPGWriteJFIF(nullptr, gray.data(), gray.size(), 1, &info), 1);
}

} // namespace
