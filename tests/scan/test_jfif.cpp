// The stream writer alone: strips cut from libjpeg-turbo streams are joined and
// finished, and libjpeg-turbo decodes the result.
#include "scan/LXJFIF.h"
#include "scan/LXJFIFSeams.h"
#include "scan/LXPipePacket.h"

#include "support/JpegReference.h"
#include "support/SyntheticPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A writer record that frees its stream.
struct Writer {
    // Zeroed fields mean no buffer yet, so LXJFIFFree also has to accept a record that was never
    // written to.
    _JFIF j{};
    ~Writer() { LXJFIFFree(&j); }
    // The writer gets a temporary copy that lives until the call returns, so the caller's strip
    // stays unchanged and can be written again or compared. The last argument is 0 while strips
    // are still to come.
    int Write(const Bytes& strip) { return LXJFIFWrite(&j, Bytes(strip).data(), static_cast<int32_t>(strip.size()), 0); }
    int Finish() { return LXJFIFWrite(&j, nullptr, 0, 1); }
    // Call this after Finish, when pStream and lLength describe the finished stream. Before that,
    // the tests read the collected bytes through pBuffer.
    Bytes Stream() const { return Bytes(j.pStream, j.pStream + j.lLength); }
};

Bytes PagePixels(int nWidth, int nHeight, int nComponents)
{
    SyntheticImage page = MakeSyntheticPage(nWidth, nHeight, 7);
    if (nComponents == 3)
        return page.data;
    // Gray is the second byte of each three-byte pixel, so both layouts show the same page.
    Bytes gray(size_t(nWidth) * nHeight);
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = page.data[i * 3 + 1];
    return gray;
}

// The entropy data of a stream, cut at its restart markers.
std::vector<Bytes> RawStrips(const Bytes& jpeg)
{
    Bytes scan = ScanData(jpeg.data(), jpeg.size());
    // The list starts with one empty strip, so n restart markers give n + 1 strips and a stream
    // without markers gives one.
    std::vector<Bytes> strips(1);
    for (size_t i = 0; i < scan.size(); ++i) {
        // Entropy coding stuffs a 0x00 behind a 0xFF data byte, so 0xFF followed by 0xD0 to 0xD7
        // can be nothing but a restart marker. Both marker bytes are left out, because the writer
        // has to put in its own.
        if (scan[i] == 0xFF && i + 1 < scan.size() && (scan[i + 1] & 0xF8) == 0xD0) {
            strips.emplace_back();
            ++i;
            continue;
        }
        strips.back().push_back(scan[i]);
    }
    return strips;
}

// The markers that follow each other in the entropy data (restart markers and the EOI).
std::vector<uint8_t> EntropyMarkers(const Bytes& jpeg)
{
    std::vector<StreamSegment> segments = ListSegments(jpeg.data(), jpeg.size());
    std::vector<uint8_t> markers;
    if (segments.empty())
        return markers;
    // The segment list must end with the SOS and the EOI for this index to be right.
    size_t from = segments[segments.size() - 2].nOffset;   // the SOS
    for (size_t i = from + 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] != 0x00 && jpeg[i + 1] != 0xFF)
            markers.push_back(jpeg[++i]);
    return markers;
}

// Restart markers do not show up in this list: the order expected below goes from the SOS, 0xDA,
// straight to the EOI, 0xD9. EntropyMarkers covers them.
std::vector<uint8_t> SegmentMarkers(const Bytes& jpeg)
{
    std::vector<uint8_t> markers;
    for (const StreamSegment& s : ListSegments(jpeg.data(), jpeg.size()))
        markers.push_back(s.byMarker);
    return markers;
}

// Byte copies of the reference tables in the form the writer takes. At quality 50 libjpeg scales
// its base tables by 100 percent, so they match what RefEncode used for the raw strips.
struct StandardTables {
    uint8_t bY[64], bC[64];
    StandardTables()
    {
        RefStandardTables t = RefGetStandardTables();
        for (int i = 0; i < 64; ++i)
            bY[i] = static_cast<uint8_t>(t.wQuant[0][i]), bC[i] = static_cast<uint8_t>(t.wQuant[1][i]);
    }
};

// nH and nV are the luma sampling factors for the encoder, and lSampling is the writer's code for
// the same layout: 0 is 1x1, 1 is 2x1, 2 is 1x2 and 3 is 2x2.
struct RawCase {
    const char* pszName;
    int nComponents, nH, nV, lSampling;
};

class RawStripTest : public testing::TestWithParam<RawCase> {};

// Strips of one MCU row each, as a device sends them: one restart interval per strip.
TEST_P(RawStripTest, JoinedStripsDecodeToTheSourcePixels)
{
    const RawCase& c = GetParam();
    // A strip is one MCU row, 8 or 16 lines. The height ends 3 lines short of ten full strips, 77
    // or 157, so the header must carry the real height while the last strip still holds a whole
    // MCU row.
    const int nWidth = 200, nStrip = 8 * c.nV, nStrips = 10, nHeight = nStrip * nStrips - 3;
    Bytes pixels = PagePixels(nWidth, nHeight, c.nComponents);
    RefEncodeOptions options;
    options.nQuality = 50;   // the standard tables
    options.nLumaH = c.nH, options.nLumaV = c.nV;
    options.nRestartRows = 1;
    Bytes source = RefEncode(pixels.data(), nWidth, nHeight, c.nComponents, options);
    std::vector<Bytes> strips = RawStrips(source);
    ASSERT_EQ(strips.size(), size_t(nStrips));

    // The record keeps plain pointers to these arrays, so they are declared before the writer and
    // outlive it.
    StandardTables tables;
    Writer w;
    w.j.lBitsPerPixel = 8 * c.nComponents;
    w.j.lWidth = nWidth;
    w.j.lHeight = nHeight;
    w.j.lStripHeight = nStrip;
    w.j.lSampling = c.lSampling;
    // This is not the interval in MCUs: a gray strip of 200 pixels holds 25. A DRI of 1 would make
    // the decoder look for a marker after each MCU.
    w.j.lRestartInterval = 1;
    w.j.sXDensity = 300, w.j.sYDensity = 200;
    w.j.pLuminance = tables.bY;
    w.j.pChrominance = tables.bC;
    for (const Bytes& s : strips)
        ASSERT_EQ(w.Write(s), 1);
    ASSERT_EQ(w.Finish(), 1);
    Bytes out = w.Stream();

    RefDecoded want = RefDecode(source.data(), source.size());
    RefDecoded got = RefDecode(out.data(), out.size());
    ASSERT_TRUE(got.blOk) << got.strError;
    // libjpeg recovers from a misplaced or misnumbered restart marker with a warning, so zero
    // warnings checks the joins as well as the pixels.
    EXPECT_EQ(got.nWarnings, 0);
    EXPECT_EQ(got.nWidth, nWidth);
    EXPECT_EQ(got.nHeight, nHeight);
    // The coefficients and tables are those of the source, so the decoded pixels must be equal,
    // not just close.
    EXPECT_EQ(got.pixels, want.pixels);
    EXPECT_TRUE(got.blJFIF);
    EXPECT_EQ(got.nXDensity, 300);
    EXPECT_EQ(got.nYDensity, 200);

    // SOI, APP0, COM and DQT come first. Colour adds a second DQT and has four Huffman tables
    // instead of two, a DC and an AC table for luma and for chroma.
    std::vector<uint8_t> order = {0xD8, 0xE0, 0xFE, 0xDB};
    if (c.nComponents == 3)
        order.push_back(0xDB);
    order.push_back(0xC0);
    order.insert(order.end(), c.nComponents == 3 ? 4 : 2, 0xC4);
    order.insert(order.end(), {0xDD, 0xDA, 0xD9});
    EXPECT_EQ(SegmentMarkers(out), order);
    std::vector<uint8_t> markers;
    // Markers stand between strips and not behind the last one. The number wraps after 7, so ten
    // strips give 0xD0 to 0xD7, 0xD0 again, and then the EOI.
    for (int i = 0; i + 1 < nStrips; ++i)
        markers.push_back(static_cast<uint8_t>(0xD0 | (i & 7)));
    markers.push_back(0xD9);
    EXPECT_EQ(EntropyMarkers(out), markers);
    // The COM segment carries the writer's 66 characters.
    size_t com = ListSegments(out.data(), out.size())[2].nOffset;
    // The big-endian length counts its own two bytes: 2 + 66 = 68.
    EXPECT_EQ(out[com + 2] << 8 | out[com + 3], 68);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RawStripTest,
                         testing::Values(RawCase{"Gray", 1, 1, 1, 0}, RawCase{"Color1x1", 3, 1, 1, 0},
                                         RawCase{"Color2x1", 3, 2, 1, 1}, RawCase{"Color1x2", 3, 1, 2, 2},
                                         RawCase{"Color2x2", 3, 2, 2, 3}),
                         [](const testing::TestParamInfo<RawCase>& i) { return i.param.pszName; });

// A complete JPEG per strip, with an APP1 segment behind its SOI as some devices send.
Bytes HeaderedStrip(const Bytes& pixels, int nWidth, int nLines, int nComponents)
{
    RefEncodeOptions options;
    options.nQuality = 75;
    Bytes jpeg = RefEncode(pixels.data(), nWidth, nLines, nComponents, options);
    // The length 8 covers its own two bytes and six of payload. The segment goes in at offset 2,
    // right behind the SOI.
    const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0x00, 0x00};
    jpeg.insert(jpeg.begin() + 2, app1, app1 + sizeof app1);
    return jpeg;
}

TEST(JfifHeadered, StripsBecomeOneStreamWithoutTheirOwnHeaders)
{
    const int nWidth = 96, nComponents = 3;
    const std::vector<int> heights = {16, 16, 16, 8};   // the last strip is shorter
    Writer w;
    w.j.lRestartInterval = 1;
    Bytes all;
    RefDecodeOptions plain;
    // Fancy upsampling blends chroma from neighbouring rows. Strips decoded one by one lack the
    // rows across their edges, so with it on, the joined page could differ there without any
    // writer error.
    plain.blFancyUpsampling = false;
    Bytes want;
    for (size_t i = 0; i < heights.size(); ++i) {
        Bytes pixels = PagePixels(nWidth, heights[i], nComponents);
        Bytes strip = HeaderedStrip(pixels, nWidth, heights[i], nComponents);
        RefDecoded part = RefDecode(strip.data(), strip.size(), plain);
        want.insert(want.end(), part.pixels.begin(), part.pixels.end());
        ASSERT_EQ(w.Write(strip), 1) << "strip " << i;
    }
    // The record began with zero sizes, so these come from the strips' own headers: the strip
    // height is that of the first strip, and the heights add up as 16 + 16 + 16 + 8 = 56.
    EXPECT_EQ(w.j.lStripHeight, 16);
    EXPECT_EQ(w.j.lHeight, 56);
    ASSERT_EQ(w.Finish(), 1);
    Bytes out = w.Stream();

    RefDecoded got = RefDecode(out.data(), out.size(), plain);
    ASSERT_TRUE(got.blOk) << got.strError;
    EXPECT_EQ(got.nHeight, 56);
    EXPECT_EQ(got.nWidth, nWidth);
    EXPECT_EQ(got.pixels, want);
    std::vector<uint8_t> markers = SegmentMarkers(out);
    // The strips' APP1 segments are gone, and a single SOI and DRI serve the whole page.
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE1), 0);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xD8), 1);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xDD), 1);
    EXPECT_EQ(EntropyMarkers(out), (std::vector<uint8_t>{0xD0, 0xD1, 0xD2, 0xD9}));
}

// A device makes each strip as long as its block with fill bytes before the EOI.
Bytes FilledToBlock(const Bytes& strip, size_t nBlock)
{
    Bytes b(strip.begin(), strip.end() - 2);
    // nBlock must be at least the strip's size, since a smaller value would make resize cut
    // entropy data. The result is exactly nBlock bytes, with the EOI at the very end.
    b.resize(nBlock - 2, 0xFF);
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

TEST(JfifHeadered, FillBytesBeforeEachEOIStayOutOfTheStream)
{
    const int nWidth = 64, nLines = 16;
    Writer plain, filled;
    plain.j.lRestartInterval = filled.j.lRestartInterval = 1;
    for (int i = 0; i < 3; ++i) {
        const Bytes strip = HeaderedStrip(PagePixels(nWidth, nLines, 3), nWidth, nLines, 3);
        ASSERT_EQ(plain.Write(strip), 1);
        // Fill within the EOI search, and a block far longer than the strip.
        ASSERT_EQ(filled.Write(FilledToBlock(strip, i == 1 ? strip.size() + 200 : 0x40000)), 1);
    }
    ASSERT_EQ(plain.Finish(), 1);
    ASSERT_EQ(filled.Finish(), 1);
    const Bytes out = filled.Stream();
    // The filled stream must match the plain one byte for byte. A decoder skips fill bytes before
    // a marker, so comparing pixels would not reveal any left in.
    EXPECT_EQ(out, plain.Stream());
    const RefDecoded got = RefDecode(out.data(), out.size());
    ASSERT_TRUE(got.blOk) << got.strError;
    EXPECT_EQ(got.nHeight, 3 * nLines);
}

TEST(JfifHeadered, MalformedStripsAreRefusedAndLeaveTheStream)
{
    Bytes good = HeaderedStrip(PagePixels(64, 16, 1), 64, 16, 1);
    std::vector<StreamSegment> segments = ListSegments(good.data(), good.size());
    size_t dqt = 0;
    for (const StreamSegment& s : segments)
        if (s.byMarker == 0xDB)
            dqt = s.nOffset;
    Bytes longLength = good;
    // This replaces the high byte of the big-endian segment length, so the DQT claims at least
    // 0x7F00 bytes, far more than the strip has.
    longLength[dqt + 2] = 0x7F;
    Bytes bigApp(good.begin(), good.begin() + 2);
    Bytes filler = {0xFF, 0xE2, 0x04, 0x02};
    // A length of 0x402 plus the two marker bytes makes a well-formed segment of 1028 bytes. It
    // pushes the SOS that much further from the start of the strip.
    filler.resize(0x402 + 2, 0);
    bigApp.insert(bigApp.end(), filler.begin(), filler.end());
    bigApp.insert(bigApp.end(), good.begin() + 2, good.end());
    struct Case {
        const char* pszName;
        Bytes strip;
    } cases[] = {
        {"cut inside a segment", Bytes(good.begin(), good.begin() + dqt + 20)},
        {"cut inside the entropy data", Bytes(good.begin(), good.end() - 300)},
        {"length beyond the strip", longLength},
        {"scan beyond the header search", bigApp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Writer first;
        // A refused first strip leaves nothing behind, so Finish returns -4, just as when nothing
        // was written.
        EXPECT_EQ(first.Write(c.strip), -1);
        EXPECT_EQ(first.Finish(), -4);

        Writer later;
        later.j.lRestartInterval = 1;
        ASSERT_EQ(later.Write(good), 1);
        Bytes before(later.j.pBuffer, later.j.pBuffer + later.j.lLength);
        // The oversized application segment is refused in a first strip, whose header sets up the
        // page, but accepted in a later one. The other strips are refused in both places.
        EXPECT_EQ(later.Write(c.strip), c.strip == bigApp ? 1 : -1);
        if (c.strip != bigApp) {
            // After a refusal, the length and the bytes collected so far must be as before, so
            // that the page can go on.
            EXPECT_EQ(Bytes(later.j.pBuffer, later.j.pBuffer + later.j.lLength), before);
        }
    }
}

TEST(JfifHelpers, QuantisationTables)
{
    struct Case {
        int32_t lLevel, lComponents, lSampling, lWidth, lHeight;
        int iY, iC;       // natural positions checked
        uint8_t bY, bC;
    } cases[] = {
        {2, 1, 0, 100, 100, 0, 63, 4, 10},         // at least 40000 blocks: f = 10.125
        {2, 1, 0, 100, 100, 15, 0, 6, 4},
        {8, 3, 3, 4000, 4000, 63, 0, 6, 4},        // f = 19.44
        {8, 3, 3, 4000, 4000, 54, 63, 7, 6},
        {5, 3, 1, 2000, 2000, 63, 63, 4, 4},       // f = 25.92
        {5, 3, 1, 2000, 2000, 53, 53, 5, 4},
        {3, 3, 0, 20000, 20000, 45, 45, 104, 99},  // f below 1: the base tables
        {3, 1, 0, -1, -1, 0, 63, 4, 7},             // unknown length counts as few blocks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.lLevel << " sampling " << c.lSampling);
        uint8_t y[64], u[64];
        ASSERT_EQ(LXJFIFGetQuantTb(c.lLevel, c.lComponents, c.lSampling, c.lWidth, c.lHeight, y, u), 1);
        EXPECT_EQ(y[c.iY], c.bY);
        EXPECT_EQ(u[c.iC], c.bC);
    }
    uint8_t y[64], u[64];
    EXPECT_EQ(LXJFIFGetQuantTb(3, 1, 0, 10, 10, nullptr, u), -1);
    EXPECT_EQ(LXJFIFGetQuantTb(3, 2, 0, 10, 10, y, u), -1);
    // Sampling code 4 is refused for three components but ignored for one, as the next line shows.
    // Both output tables are required even for gray.
    EXPECT_EQ(LXJFIFGetQuantTb(3, 3, 4, 10, 10, y, u), -1);
    EXPECT_EQ(LXJFIFGetQuantTb(3, 1, 4, 10, 10, y, u), 1);
}

TEST(JfifHelpers, UnusedTableHelpersAndVersion)
{
    uint8_t y[64], u[64];
    ASSERT_EQ(LXJFIFGetQuantTbQuality(50, 0, 1, y, u), 1);   // divisor 12, rounding 11
    // Entry 63 is (99 + 11) / 12 = 9 after truncation. Entry 0 would be (16 + 11) / 12 = 2 and is
    // raised to 4.
    EXPECT_EQ(y[0], 4);
    EXPECT_EQ(y[63], 9);
    EXPECT_EQ(LXJFIFGetQuantTbQuality(101, 0, 1, y, u), -1);
    ASSERT_EQ(LXJFIFGetQuantTbQZ(15, y, u), 1);              // divisor 96.24
    EXPECT_EQ(y[0], 1);
    EXPECT_EQ(y[63], 2);
    ASSERT_EQ(LXJFIFGetQuantTbQZ(0, y, u), 1);               // divisor 0.194481
    EXPECT_EQ(y[0], 74);
    // A divisor below 1 enlarges the entries, and 255 is the most a table byte can hold.
    EXPECT_EQ(y[63], 255);
    EXPECT_EQ(LXJFIFGetQuantTbQZ(16, y, u), -1);

    // The array is filled with x so that the string comparison fails unless the function writes
    // the terminator itself.
    char sz[8] = "xxxxxxx";
    // The result counts characters without the terminator. A buffer that is too small gives 0
    // rather than a shortened text.
    EXPECT_EQ(LXJFIFGetVersion(sizeof sz, sz), 6);
    EXPECT_STREQ(sz, "1.48.0");
    EXPECT_EQ(LXJFIFGetVersion(0, sz), 0);
    EXPECT_EQ(LXJFIFGetVersion(8, nullptr), 0);
    char small[3];
    EXPECT_EQ(LXJFIFGetVersion(sizeof small, small), 0);   // too small for the text
}

TEST(JfifHelpers, RestartInterval)
{
    struct Case {
        int32_t lSampling, lBits, lWidth, lStripHeight;
        int nResult;
        int32_t lOut;
    } cases[] = {
        {0, 8, 100, 16, 1, 26},      {0, 24, 100, 8, 1, 13},     {1, 24, 100, 8, 1, 7},
        {2, 24, 100, 16, 1, 13},     {3, 24, 100, 16, 1, 7},     {3, 24, 100, 12, -1, 0},
        {1, 24, 100, 12, -1, 0},     {5, 24, 100, 16, -1, 0},    {0, 16, 100, 16, -1, 0},
        {0, 8, 0, 16, -1, 0},        {0, 8, 100, 0, -1, 0},      {0, 1, 100, 16, -3, 0},
        {0, 8, 8192, 512, -8, 65536},
    };
    for (const Case& c : cases) {
        // The start value -7 is not among the expected outputs, so it shows that lOut is set on
        // failure too.
        int32_t lOut = -7;
        EXPECT_EQ(LXJFIFGetDRI(c.lSampling, c.lBits, c.lWidth, c.lStripHeight, &lOut), c.nResult)
            << c.lSampling << " " << c.lBits << " " << c.lStripHeight;
        EXPECT_EQ(lOut, c.lOut);
    }
}

TEST(JfifFinish, RefusedFinishes)
{
    uint8_t table[64] = {};
    const Bytes strip(100, 0x55);
    struct Case {
        const char* pszName;
        int32_t lBits, lWidth, lHeight, lRestart;
        bool blTable, blData;
        int nWrite, nFinish;
    } cases[] = {
        {"nothing written", 8, 64, 64, 0, true, false, 1, -4},
        {"height 0x10000", 8, 64, 0x10000, 0, true, true, 1, -1},
        {"negative height", 8, 64, -1, 0, true, true, 1, -1},
        {"width 0x10000", 8, 0x10000, 64, 0, true, true, 1, -1},
        {"interval 0x10000", 8, 64, 64, 0x10000, true, true, -8, -4},
        {"no luminance table", 8, 64, 64, 0, false, true, 1, -1},
        {"16 bits per pixel", 16, 64, 64, 0, true, true, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Writer w;
        w.j.lBitsPerPixel = c.lBits, w.j.lWidth = c.lWidth, w.j.lHeight = c.lHeight;
        w.j.lRestartInterval = c.lRestart;
        w.j.pLuminance = c.blTable ? table : nullptr;
        if (c.blData) {
            EXPECT_EQ(w.Write(strip), c.nWrite);
        }
        EXPECT_EQ(w.Finish(), c.nFinish);
    }
}

// A 12-line strip has no whole number of 2x2 MCUs: the stream is still built,
// with the failure returned.
TEST(JfifFinish, BadStripHeightBuildsTheStreamAndFails)
{
    StandardTables tables;
    Writer w;
    // Sampling 3 makes an MCU 16 lines high, and 12 is not a multiple of that, so no restart
    // interval can be worked out.
    w.j.lBitsPerPixel = 24, w.j.lWidth = 64, w.j.lHeight = 24, w.j.lStripHeight = 12, w.j.lSampling = 3;
    w.j.lRestartInterval = 1;
    w.j.pLuminance = tables.bY, w.j.pChrominance = tables.bC;
    ASSERT_EQ(w.Write(Bytes(50, 0x11)), 1);
    ASSERT_EQ(w.Write(Bytes(50, 0x22)), 1);
    // Here -1 comes with a stream that runs from SOI to EOI, so a caller cannot take -1 to mean
    // that there is no output.
    EXPECT_EQ(w.Finish(), -1);
    Bytes out = w.Stream();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    EXPECT_EQ(out[out.size() - 1], 0xD9);
}

TEST(JfifFinish, OneBitPageGetsTheJbigHeader)
{
    Writer w;
    w.j.lBitsPerPixel = 1, w.j.lWidth = 1728, w.j.lHeight = 2200;
    Bytes a(3000, 0xA5), b(2000, 0x5A);
    ASSERT_EQ(w.Write(a), 1);
    ASSERT_EQ(w.Write(b), 1);
    ASSERT_EQ(w.Finish(), 1);
    Bytes out = w.Stream();
    ASSERT_EQ(out.size(), 20 + a.size() + b.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 20),
              (Bytes{0, 0, 1, 0, 0x00, 0x00, 0x06, 0xC0, 0x00, 0x00, 0x08, 0x98, 0, 0, 0, 128, 16, 0, 0, 0x40}));
    Bytes data(a);
    data.insert(data.end(), b.begin(), b.end());
    EXPECT_EQ(Bytes(out.begin() + 20, out.end()), data);
}

TEST(JfifMemory, GrowthKeepsTheStreamAndFailureLeavesIt)
{
    Writer w;
    w.j.lBitsPerPixel = 1, w.j.lWidth = 64, w.j.lHeight = 64;
    Bytes first(1000, 0x01);
    ASSERT_EQ(w.Write(first), 1);
    const int32_t lCapacity = w.j.lCapacity;
    EXPECT_EQ(lCapacity, 0x400000);
    // A strip as large as the whole buffer cannot fit behind the first one, so this write has to
    // grow it. The different first byte marks where the strips join.
    Bytes big(lCapacity, 0x02);
    big[0] = 0x03;
    LxSeamFailJFIFAllocation(1);
    EXPECT_EQ(w.Write(big), -5);
    LxSeamFailJFIFAllocation(0);
    EXPECT_EQ(w.j.lCapacity, lCapacity);
    // The length is still that of the first write: 1024 bytes in front of the data, the 1000 of
    // the strip and 2 behind it. The same strip can therefore be written again once memory is
    // available.
    EXPECT_EQ(w.j.lLength, 1024 + 1000 + 2);
    ASSERT_EQ(w.Write(big), 1);
    EXPECT_GT(w.j.lCapacity, lCapacity);
    ASSERT_EQ(w.Finish(), 1);
    Bytes out = w.Stream();
    // Neither the space in front nor the two bytes behind a strip reach the finished stream, which
    // is the 20-byte header and the data.
    ASSERT_EQ(out.size(), 20 + first.size() + big.size());
    EXPECT_EQ(out[20], 0x01);
    // Offset 1000 behind the header is the first byte of the second strip, so the old data was
    // carried over in full and the new data follows without a gap.
    EXPECT_EQ(out[20 + 1000], 0x03);
    EXPECT_EQ(out.back(), 0x02);

    Writer none;
    LxSeamFailJFIFAllocation(1);
    EXPECT_EQ(none.Write(first), -5);
    LxSeamFailJFIFAllocation(0);
    // A failed first allocation leaves the record as empty as it began, so freeing it stays valid.
    EXPECT_EQ(none.j.pBuffer, nullptr);
    EXPECT_EQ(none.j.lLength, 0);
}

TEST(JfifErrors, WriterResultsBecomeDriverStatuses)
{
    // Results outside -8 to -1 become 0, including -9. A new writer error code needs its own
    // mapping or it will be reported as 0.
    const std::pair<int, int32_t> cases[] = {{-8, -2005}, {-7, -2999}, {-6, -2006}, {-5, -2006}, {-4, -2999},
                                             {-3, -2005}, {-2, -2999}, {-1, -2005}, {1, 0},      {0, 0},
                                             {-9, 0}};
    for (auto [nResult, lStatus] : cases)
        EXPECT_EQ(AnalyzeLXJFIFWriterErr(nResult), lStatus) << nResult;
}

} // namespace
