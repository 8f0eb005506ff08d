// Finished pages that the crop calls hand to the engines: fixed-size cuts and
// pads, re-coding between raw and JPEG, other byte orders, the decoded
// multi-node page, the refed long page and output in several strips.
// Checked against libjpeg-turbo decodes band by band, raw output byte for byte.
#include "CropRoad.h"
#include "OwnDecode.h"
#include "OwnEncode.h"

#include "imagelib/JPGJpeg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using CropOutputTest = CropFixture;


// A raw page or a JFIF fed as strips of the given heights (JPEG strips come
// from the own encoder at the quality word), raw strips in compact mode
// (stored as JPEG pieces), or a raw page handed over with the output call.
enum class Feed { Raw, Jpeg, Compact, OneCall };

struct PageSpec {
    int nWidth;
    int nBits;            // 8, 24, or 32 (order 2)
    std::vector<int> strips;
    int nResolution;
    Feed feed;
};

int Height(const PageSpec& s)
{
    int n = 0;
    for (int h : s.strips)
        n += h;
    return n;
}

SyntheticImage PageOf(const PageSpec& s, uint32_t seed)
{
    return PageFor(s.nWidth, Height(s), s.nBits, s.nBits == 32 ? 2 : s.nBits == 8 ? 0 : 1, seed);
}

// The record of a page that is not in compact mode: output raw or JPEG.
NIDATA RecordOf(const PageSpec& s, uint16_t wOutKind, uint8_t byJpegQuality)
{
    NIDATA ni = DriverRecord(s.nWidth, s.nBits, byJpegQuality, s.nResolution, s.feed == Feed::Compact,
                             byJpegQuality != 0);
    ni.OutImage.OutMode = uint16_t((s.feed == Feed::Compact ? QZ_OUTMODE_COMPACT : 0) |
                                   (byJpegQuality ? QZ_OUTMODE_JPEG : 0) | wOutKind);
    if (s.nBits == 32) {
        ni.InImage.ScanMode = 8;
        ni.InImage.SamplePerPixel = 4;
    }
    return ni;
}

// Feeds the page and returns what the library holds: the page itself for raw
// strips, the libjpeg-turbo decodes of the JPEG strips stacked (R, G, B or gray).
SyntheticImage HoldPage(NIDATA& ni, const PageSpec& s, const SyntheticImage& page, uint8_t byStripQuality = 0x1A)
{
    if (s.feed == Feed::OneCall) {
        ni.InImage.Line = uint32_t(page.nHeight);
        return page;
    }
    if (s.feed != Feed::Jpeg) {
        int y = 0;
        for (int h : s.strips) {
            const CropCallResult r = FeedStrip(ni, page.data.data(), y, h);
            EXPECT_EQ(r.lMsg, 0);
            EXPECT_EQ(r.lStatus, 0);
            y += h;
        }
        return page;
    }
    const int nPitch = page.nWidth * page.nBytesPerPixel;
    SyntheticImage held{page.nWidth, 0, page.nBytesPerPixel, {}};
    int y = 0;
    for (int h : s.strips) {
        uint64_t ulSize = 0;
        long lStatus = 1;
        int32_t nLines = 0;
        uint8_t* pJFIF = nullptr;
        uint64_t ulJFIF = 0;
        EXPECT_EQ(jpgEncoder(page.Pixel(0, y), &pJFIF, 0, byStripQuality, s.nBits, s.nBits == 8 ? 0 : 1, page.nWidth,
                             h, nPitch, s.nResolution, s.nResolution, &ulJFIF, &lStatus),
                  0);
        const RefDecoded d = RefDecodeLikeOwn(std::vector<uint8_t>(pJFIF, pJFIF + ulJFIF));
        EXPECT_TRUE(d.blOk) << d.strError;
        held.nHeight += d.nHeight;
        held.data.insert(held.data.end(), d.pixels.begin(), d.pixels.end());
        ni.InImage.ScanMode = uint8_t(0x80 | (s.nBits == 8 ? 2 : 4));
        ni.InImage.BitsPerPixel = 0;   // read from the strip
        EXPECT_EQ(JpegCrop(pJFIF, nullptr, &ni, &ulSize, &lStatus, ulJFIF, &nLines), 0);
        EXPECT_EQ(lStatus, 0);
        FreeMemory(pJFIF);
        y += h;
    }
    return held;
}

// Bytes of an output pixel from the kind in the low bits of OutMode.
int OutputBytes(const NIDATA& ni)
{
    switch (ni.OutImage.OutMode & 0x7F) {
    case 2: return 1;
    case 8:
    case 16: return 4;
    default: return 3;
    }
}

// One output strip through JpegCropContEx into a block the library allocates.
struct Strip : CropCallResult {
    std::vector<uint8_t> data;
    uint32_t dwEx = 0xFFFFFFFF;
};
Strip TakeStrip(NIDATA& ni, uint8_t* pSrc = nullptr)
{
    Strip s;
    uint8_t* pDes = nullptr;
    uint32_t dwEx[65];
    std::memset(dwEx, 0xFF, sizeof dwEx);
    s.lMsg = JpegCropContEx(pSrc, &pDes, &ni, dwEx, &s.ulSize, &s.lStatus, 0, nullptr, 0, 0, &s.nLines);
    s.dwEx = dwEx[0];
    const uint64_t n = s.ulSize ? s.ulSize : uint64_t(s.nLines) * ni.OutImage.ImageWidth * OutputBytes(ni);
    if (pDes && s.lMsg == 0)
        s.data.assign(pDes, pDes + n);
    FreeMemory(pDes);
    return s;
}

// Every strip until the status is 0 (at most nMax calls); the first call may
// bring the whole page.
std::vector<Strip> TakeAll(NIDATA& ni, const SyntheticImage* pOneCall = nullptr, int nMax = 8)
{
    std::vector<Strip> v;
    v.push_back(TakeStrip(ni, pOneCall ? const_cast<uint8_t*>(pOneCall->data.data()) : nullptr));
    while (v.back().lMsg == 0 && v.back().lStatus == QZ_STATUS_MORE_STRIPS && int(v.size()) < nMax)
        v.push_back(TakeStrip(ni));
    return v;
}

// The page in an output layout: R, G, B at the order's positions, the
// fourth byte 0; gray stays gray.
SyntheticImage InLayout(const SyntheticImage& page, int nSrcSeq, int nBytes, int nDesSeq)
{
    if (page.nBytesPerPixel == 1)
        return page;
    const Layout s = LayoutOf(page.nBytesPerPixel * 8, nSrcSeq), d = LayoutOf(nBytes * 8, nDesSeq);
    SyntheticImage out{page.nWidth, page.nHeight, nBytes,
                       std::vector<uint8_t>(size_t(page.nWidth) * page.nHeight * nBytes, 0)};
    for (size_t i = 0; i < size_t(page.nWidth) * page.nHeight; ++i) {
        const uint8_t* p = &page.data[i * page.nBytesPerPixel];
        uint8_t* q = &out.data[i * nBytes];
        q[d.oR] = p[s.oR];
        q[d.oG] = p[s.oG];
        q[d.oB] = p[s.oB];
    }
    return out;
}

// The page cut or padded to W x H: centred across, from the top, the pad
// pixel around it.
SyntheticImage Placed(const SyntheticImage& page, int W, int H, const std::vector<uint8_t>& pad)
{
    const int b = page.nBytesPerPixel;
    SyntheticImage out{W, H, b, std::vector<uint8_t>(size_t(W) * H * b)};
    for (size_t i = 0; i < size_t(W) * H; ++i)
        std::memcpy(&out.data[i * b], pad.data(), size_t(b));
    const int nLeft = W < page.nWidth ? (page.nWidth - W) / 2 : 0;
    const int nOffset = W < page.nWidth ? 0 : (W - page.nWidth) / 2;
    const int nCols = std::min(W, page.nWidth);
    for (int y = 0; y < std::min(H, page.nHeight); ++y)
        std::memcpy(&out.data[(size_t(y) * W + nOffset) * b], page.Pixel(nLeft, y), size_t(nCols) * b);
    return out;
}

// The decodes of JFIF strips stacked into one page of R, G, B or gray.
SyntheticImage Decoded(const std::vector<Strip>& strips, int nWidth)
{
    SyntheticImage img{nWidth, 0, 0, {}};
    for (const Strip& s : strips) {
        const RefDecoded d = RefDecode(s.data.data(), s.data.size());
        EXPECT_TRUE(d.blOk) << d.strError;
        EXPECT_EQ(d.nWarnings, 0);
        EXPECT_EQ(d.nWidth, nWidth);
        EXPECT_EQ(d.nHeight, s.nLines);
        img.nBytesPerPixel = d.nComponents;
        img.nHeight += d.nHeight;
        img.data.insert(img.data.end(), d.pixels.begin(), d.pixels.end());
    }
    return img;
}

// Raw output strips stacked.
SyntheticImage Stacked(const std::vector<Strip>& strips, int nWidth, int nBytes)
{
    SyntheticImage img{nWidth, 0, nBytes, {}};
    for (const Strip& s : strips) {
        img.nHeight += s.nLines;
        img.data.insert(img.data.end(), s.data.begin(), s.data.end());
    }
    return img;
}

// The band limit of a case. Bound to libjpeg-turbo, the library decodes with
// libjpeg-turbo's own inverse DCT and upsampling, which the reference decode
// of the fed strips does not use: decode-only paths then agree to about 45 dB
// instead of nearly exactly.
double MinPsnr(double d)
{
#ifdef LX_CROP_WITH_LIBJPEG
    return d < 40.0 ? d : 40.0;
#else
    return d;
#endif
}

// Lowest PSNR of any 16-line band, after dropping a fourth byte.
double WorstBand(const SyntheticImage& got, const SyntheticImage& want)
{
    EXPECT_EQ(got.nWidth, want.nWidth);
    EXPECT_EQ(got.nHeight, want.nHeight);
    if (got.nWidth != want.nWidth || got.nHeight != want.nHeight || got.nBytesPerPixel != want.nBytesPerPixel)
        return 0.0;
    RefDecoded d;
    d.pixels = got.data;
    return WorstBandPsnr(d, want);
}

std::vector<uint8_t> PadPixel(int nBytes, int nSeq, uint8_t byGray, const uint8_t (&rgb)[3])
{
    std::vector<uint8_t> p(size_t(nBytes), 0);
    if (nBytes == 1) {
        p[0] = byGray;
    } else {
        const Layout l = LayoutOf(nBytes * 8, nSeq);
        p[size_t(l.oR)] = rgb[0];
        p[size_t(l.oG)] = rgb[1];
        p[size_t(l.oB)] = rgb[2];
    }
    return p;
}

// The byte of a 4-byte pixel that holds no colour.
int FourthByte(int nSeq)
{
    const Layout l = LayoutOf(32, nSeq);
    return 0 + 1 + 2 + 3 - l.oR - l.oG - l.oB;
}

void SetFill(NIDATA& ni, uint8_t byGray, const uint8_t (&rgb)[3])
{
    ni.OutImage.Gray.FillValue = byGray;
    std::memcpy(ni.OutImage.Color.FillValue, rgb, 3);
}

void SetFixedSize(NIDATA& ni, int W, int H)
{
    ni.OutImage.AutoCrop = FIXEDSIZECROP;
    ni.OutImage.ImageWidth = uint32_t(W);
    ni.OutImage.ImageHeight = uint32_t(H);
}

constexpr uint8_t kFill[3] = {200, 30, 90};
constexpr uint8_t kGrayFill = 77;

// ---------------------------------------------------------------------------
// Fixed size on a raw page, raw output: placement and pad byte for byte, in
// the output's byte order.

struct FixedRawCase {
    const char* pszName;
    PageSpec page;
    uint16_t wOutKind;   // low bits of OutMode
    int W, H;
    int nOutBytes, nOutSeq;
};

const FixedRawCase kFixedRaw[] = {
    {"ColourCutAcrossPadBelow", {120, 24, {40, 40, 20}, 300, Feed::Raw}, 4, 100, 140, 3, 1},
    {"ColourPadAcrossCutBelowTo32Bits", {120, 24, {40, 40, 20}, 300, Feed::Raw}, 8, 140, 80, 4, 2},
    {"ColourSameSizeToOrder5", {120, 24, {100}, 300, Feed::Raw}, 16, 120, 100, 4, 5},
    {"FourBytesTo24Bits", {90, 32, {30, 30}, 200, Feed::Raw}, 4, 101, 61, 3, 1},
    {"GrayPadAround", {75, 8, {50, 50}, 300, Feed::Raw}, 2, 96, 130, 1, 0},
    {"GrayOneStripCut", {75, 8, {100}, 300, Feed::Raw}, 2, 40, 30, 1, 0},
    {"OneCallColourCutTo32Bits", {120, 24, {100}, 300, Feed::OneCall}, 8, 100, 120, 4, 2},
    // 42 inches or more: refed as raw lines into a new context first.
    {"LongFixedSizeRefedGray", {64, 8, {750, 750}, 50, Feed::Raw}, 2, 40, 2150, 1, 0},
    {"LongFixedSizeRefedTo32Bits", {64, 24, {1500}, 50, Feed::Raw}, 8, 80, 2150, 4, 2},
};

class FixedRaw : public CropOutputTest, public ::testing::WithParamInterface<FixedRawCase> {};

TEST_P(FixedRaw, PlacedAndPaddedInTheOutputOrder)
{
    const FixedRawCase& c = GetParam();
    const SyntheticImage page = PageOf(c.page, 7);
    NIDATA ni = RecordOf(c.page, c.wOutKind, 0);
    SetFill(ni, kGrayFill, kFill);
    SetFixedSize(ni, c.W, c.H);
    HoldPage(ni, c.page, page);
    const std::vector<Strip> out = TakeAll(ni, c.page.feed == Feed::OneCall ? &page : nullptr);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].lMsg, 0);
    ASSERT_EQ(out[0].lStatus, 0);
    EXPECT_EQ(out[0].nLines, c.H);
    EXPECT_EQ(out[0].ulSize, 0u);
    EXPECT_EQ(out[0].dwEx, 0u);
    EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), uint32_t(c.W));
    EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), uint32_t(c.H));
    EXPECT_EQ(ni.OutImage.OutMode & 0xFF, c.wOutKind);
    EXPECT_EQ(ni.QZJPGImageId, 0);

    const int nSrcSeq = c.page.nBits == 32 ? 2 : 1;
    const SyntheticImage want = Placed(InLayout(page, nSrcSeq, c.nOutBytes, c.nOutSeq), c.W, c.H,
                                       PadPixel(c.nOutBytes, c.nOutSeq, kGrayFill, kFill));
    ASSERT_EQ(out[0].data.size(), want.data.size());
    EXPECT_EQ(out[0].data, want.data);
}

INSTANTIATE_TEST_SUITE_P(Cases, FixedRaw, ::testing::ValuesIn(kFixedRaw),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---------------------------------------------------------------------------
// Re-coding: a raw page out as JPEG without compact mode, JPEG strips that
// may not leave as stored, and JPEG stored pages out as raw lines.

struct RecodeCase {
    const char* pszName;
    PageSpec page;
    uint8_t byJpegQuality;   // 0: raw output
    uint16_t wOutKind;
    int W, H;                // 0: no fixed size
    int nOutBytes, nOutSeq;  // of raw output
    double dMinPsnr;         // worst 16-line band against what the library holds;
                             // a band shifted by 8 lines scores about 5
};

const RecodeCase kRecode[] = {
    {"RawColourToJpeg", {200, 24, {64, 64, 48}, 300, Feed::Raw}, 0x1A, 4, 0, 0, 3, 1, 25.0},
    {"RawGrayToJpeg", {200, 8, {64, 80}, 300, Feed::Raw}, 0x0A, 2, 0, 0, 1, 0, 25.0},
    {"RawFourBytesToJpeg", {200, 32, {100}, 300, Feed::Raw}, 0x3A, 8, 0, 0, 3, 1, 21.0},
    {"RawColourToFixedSizeJpeg", {200, 24, {64, 64}, 300, Feed::Raw}, 0x1A, 4, 160, 200, 3, 1, 25.0},
    {"JpegStripsReencoded", {200, 24, {64, 64}, 300, Feed::Jpeg}, 0x3A, 4, 0, 0, 3, 1, 22.0},
    {"JpegStripsToFixedSizeJpeg", {200, 24, {64, 64}, 300, Feed::Jpeg}, 0x1A, 4, 240, 100, 3, 1, 25.0},
    {"JpegToRawColour", {200, 24, {64, 64}, 300, Feed::Jpeg}, 0, 4, 0, 0, 3, 1, 45.0},
    {"JpegToRawOrder2", {200, 24, {64, 64}, 300, Feed::Jpeg}, 0, 8, 0, 0, 4, 2, 45.0},
    {"JpegToRawOrder5FixedSize", {200, 24, {128}, 300, Feed::Jpeg}, 0, 16, 180, 150, 4, 5, 45.0},
    {"JpegGrayToRaw", {200, 8, {64, 64}, 300, Feed::Jpeg}, 0, 2, 0, 0, 1, 0, 60.0},
    {"CompactPageToRaw", {200, 24, {64, 64, 32}, 300, Feed::Compact}, 0, 4, 0, 0, 3, 1, 24.0},
    {"CompactPageToFixedSizeJpeg", {200, 24, {64, 64}, 300, Feed::Compact}, 0x3A, 4, 208, 144, 3, 1, 20.0},
    {"OneCallRawToJpeg", {200, 24, {160}, 300, Feed::OneCall}, 0x1A, 4, 0, 0, 3, 1, 25.0},
    {"OneCallGrayToJpeg", {200, 8, {160}, 300, Feed::OneCall}, 0x0A, 2, 0, 0, 1, 0, 25.0},
};

class Recode : public CropOutputTest, public ::testing::WithParamInterface<RecodeCase> {};

TEST_P(Recode, OutputMatchesThePageBandByBand)
{
    const RecodeCase& c = GetParam();
    const SyntheticImage page = PageOf(c.page, 11);
    NIDATA ni = RecordOf(c.page, c.wOutKind, c.byJpegQuality);
    SetFill(ni, kGrayFill, kFill);
    const int W = c.W ? c.W : page.nWidth, H = c.H ? c.H : page.nHeight;
    if (c.W)
        SetFixedSize(ni, W, H);
    const SyntheticImage held = HoldPage(ni, c.page, page);
    const std::vector<Strip> out = TakeAll(ni, c.page.feed == Feed::OneCall ? &page : nullptr);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].lMsg, 0);
    ASSERT_EQ(out[0].lStatus, 0);
    EXPECT_EQ(out[0].nLines, H);
    EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), uint32_t(W));
    EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), uint32_t(H));
    EXPECT_EQ(ni.QZJPGImageId, 0);

    const int nSrcSeq = held.nBytesPerPixel == 4 ? 2 : 1;
    if (c.byJpegQuality) {
        EXPECT_EQ(ni.OutImage.OutMode & 0xFF, c.page.nBits == 8 ? 0x82 : 0x84);
        ASSERT_GT(out[0].ulSize, 0u);
        // JPEG output is gray or R, G, B.
        const SyntheticImage want = Placed(InLayout(held, nSrcSeq, c.page.nBits == 8 ? 1 : 3, 1), W, H,
                                           PadPixel(c.page.nBits == 8 ? 1 : 3, 1, kGrayFill, kFill));
        EXPECT_GT(WorstBand(Decoded(out, W), want), MinPsnr(c.dMinPsnr));
    } else {
        EXPECT_EQ(ni.OutImage.OutMode & QZ_OUTMODE_JPEG, 0);
        EXPECT_EQ(out[0].ulSize, 0u);
        const std::vector<uint8_t> pad = PadPixel(c.nOutBytes, c.nOutSeq, kGrayFill, kFill);
        const SyntheticImage want = Placed(InLayout(held, nSrcSeq, c.nOutBytes, c.nOutSeq), W, H, pad);
        const SyntheticImage got = Stacked(out, W, c.nOutBytes);
        EXPECT_GT(WorstBand(got, want), MinPsnr(c.dMinPsnr));
        // Pad pixels and the fourth byte are exact.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool blPad = y >= page.nHeight || x < (W - page.nWidth) / 2 ||
                                   x >= (W - page.nWidth) / 2 + page.nWidth;
                const uint8_t* p = got.Pixel(x, y);
                if (blPad) {
                    ASSERT_EQ(std::memcmp(p, pad.data(), pad.size()), 0) << x << "," << y;
                } else if (c.nOutBytes == 4) {
                    ASSERT_EQ(p[FourthByte(c.nOutSeq)], 0) << x << "," << y;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Recode, ::testing::ValuesIn(kRecode),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---------------------------------------------------------------------------
// Pages stored in several JPEG nodes (a taller strip starts a node).

struct NodesCase {
    const char* pszName;
    PageSpec page;
    uint8_t byJpegQuality;   // 0: raw output
    int W, H;                // 0: no fixed size
    std::vector<int> strips; // lines of each output strip
    double dMinPsnr;         // worst 16-line band, as for Recode
};

const NodesCase kNodes[] = {
    // Decoded whole and cut by the page engine: one output.
    {"FixedSizeDecodedWhole", {48, 8, {9984, 10016}, 600, Feed::Jpeg}, 0, 40, 20100, {20100}, 60.0},
    {"FixedSizeDecodedWholeToJpeg", {48, 8, {9984, 10016}, 600, Feed::Jpeg}, 0x0A, 56, 19000, {19000}, 24.0},
    // 42 inches or more: the page is refed raw into a new context and leaves
    // through the strip engine.
    {"LongFixedSizeRefedFromTwoNodes", {48, 8, {1008, 1040}, 50, Feed::Jpeg}, 0, 40, 2200, {2200}, 27.0},
    {"LongFixedSizeRefedFromOneNode", {48, 24, {2048}, 50, Feed::Jpeg}, 0x1A, 64, 2112, {2112}, 20.0},
    // Longer than a page that is decoded whole: one output strip per node,
    // the pad lines after the last content.
    {"LongFixedSizeStripByStrip", {16, 8, {16000, 17008}, 1200, Feed::Jpeg}, 0, 24, 33100, {16000, 17100}, 60.0},
    {"LongFixedSizeStripByStripToJpeg", {16, 8, {16000, 17008}, 1200, Feed::Jpeg}, 0x0A, 24, 33100, {16000, 17100},
     24.0},
    // Without a fixed size, JPEG that may not leave as stored is re-encoded node by node.
    {"NodesReencodedOneByOne", {200, 24, {64, 128}, 300, Feed::Jpeg}, 0x3A, 0, 0, {64, 128}, 22.0},
    {"NodesAsRawOneByOne", {200, 24, {64, 128}, 300, Feed::Jpeg}, 0, 0, 0, {64, 128}, 45.0},
};

class Nodes : public CropOutputTest, public ::testing::WithParamInterface<NodesCase> {};

TEST_P(Nodes, StripsAndStatusOfTheRoute)
{
    const NodesCase& c = GetParam();
    const SyntheticImage page = PageOf(c.page, 5);
    NIDATA ni = RecordOf(c.page, c.page.nBits == 8 ? 2 : 4, c.byJpegQuality);
    SetFill(ni, kGrayFill, kFill);
    const int W = c.W ? c.W : page.nWidth, H = c.H ? c.H : page.nHeight;
    if (c.W)
        SetFixedSize(ni, W, H);
    const SyntheticImage held = HoldPage(ni, c.page, page);
    ASSERT_EQ(NodeCount(ni.QZJPGImageId), int(c.page.strips.size()));

    const std::vector<Strip> out = TakeAll(ni, c.page.feed == Feed::OneCall ? &page : nullptr);
    ASSERT_EQ(out.size(), c.strips.size());
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i].lMsg, 0) << i;
        EXPECT_EQ(out[i].lStatus, i + 1 < out.size() ? long(QZ_STATUS_MORE_STRIPS) : 0L) << i;
        EXPECT_EQ(out[i].nLines, c.strips[i]) << i;
        EXPECT_EQ(out[i].dwEx, 0u) << i;
    }
    EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), uint32_t(W));
    EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), uint32_t(H));
    EXPECT_EQ(ni.QZJPGImageId, 0);

    const int nBytes = c.page.nBits == 8 ? 1 : 3;
    const std::vector<uint8_t> pad = PadPixel(nBytes, 1, kGrayFill, kFill);
    const SyntheticImage want = Placed(held, W, H, pad);
    const SyntheticImage got = c.byJpegQuality ? Decoded(out, W) : Stacked(out, W, nBytes);
    EXPECT_GT(WorstBand(got, want), MinPsnr(c.dMinPsnr));
    for (int y = page.nHeight; y < H && !c.byJpegQuality; ++y)   // raw pad lines are exact
        ASSERT_EQ(std::memcmp(got.Pixel(0, y), want.Pixel(0, y), size_t(W) * nBytes), 0) << y;
}

INSTANTIATE_TEST_SUITE_P(Cases, Nodes, ::testing::ValuesIn(kNodes),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
