// The page and strip crop engines: placement and pad of a fixed size, byte
// orders, raw and JPEG output (checked with libjpeg-turbo against the strips
// encoded on their own), the strip engine's progress over its nodes, the
// quality byte, and the automatic crop detection on synthetic pages.
#include "OwnEncode.h"

#include "imagelib/JPGCropEngine.h"
#include "imagelib/JPGEncoder.h"
#include "imagelib/JPGJFIF.h"
#include "imagelib/JPGJpeg.h"
#include "support/JpegReference.h"
#include "support/SyntheticPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Raw lines with their layout.
struct RawPage {
    int nWidth = 0, nHeight = 0, nBytes = 0, nSeq = 1;
    // Bytes from one line to the next; it can be larger than nWidth x nBytes when lines carry
    // padding.
    int nPitch = 0;
    Bytes data;
    const uint8_t* Pixel(int x, int y) const { return &data[size_t(y) * nPitch + size_t(x) * nBytes]; }
};

RawPage MakeRaw(int nWidth, int nHeight, int nBits, int nSeq, int nPad = 0, uint32_t seed = 3)
{
    const SyntheticImage img = PageFor(nWidth, nHeight, nBits, nSeq, seed);
    RawPage p{nWidth, nHeight, nBits / 8, nSeq, nWidth * (nBits / 8) + nPad, {}};
    // Padding gets the value 0xC3. Code that steps by width instead of pitch would carry these
    // bytes into the output, and the byte comparison would fail. With 120 colour pixels and a pad
    // of 5 the pitch is 365.
    p.data.assign(size_t(p.nPitch) * nHeight, 0xC3);
    for (int y = 0; y < nHeight; ++y)
        std::copy(img.Pixel(0, y), img.Pixel(0, y) + nWidth * p.nBytes, &p.data[size_t(y) * p.nPitch]);
    return p;
}

// Byte offsets of R, G, B (and the fourth byte) of a layout.
struct Offsets {
    int o[4];
};
Offsets OffsetsOf(int nBytes, int nSeq)
{
    Offsets r{{0, 0, 0, 0}};
    // The offsets come from the library's own table, so the expected pictures and the engine agree
    // on what an order number means. Gray goes through here too, but its offsets are not used.
    EXPECT_EQ(jpgGetRGBChannelSequence(nBytes, nSeq, r.o), 1);
    return r;
}

int OutBytes(int nSrcBytes, int nDesSeq)
{
    // Gray stays at one byte whatever order is asked for. For colour, orders 2, 4 and 5 have four
    // bytes per pixel and the others three.
    if (nSrcBytes == 1)
        return 1;
    return nDesSeq == 2 || nDesSeq == 4 || nDesSeq == 5 ? 4 : 3;
}

// The output the placement rules give, written out plainly pixel by pixel.
RawPage Expected(const RawPage& src, int W, int H, int nDesSeq, const int64_t pad[3])
{
    const int w = src.nWidth, h = src.nHeight;
    // Columns are centred and the odd one goes to the right: cutting 121 to 100 skips 10 on the
    // left and 11 on the right, and widening 120 to 141 puts 10 pad columns left and 11 right.
    // Rows are not centred; they start at the top and pad lines follow below.
    const int nLeft = W < w ? (w - W) / 2 : 0, nOffX = W < w ? 0 : (W - w) / 2;
    const int nCols = std::min(W, w), nRows = std::min(H, h);
    RawPage out{W, H, OutBytes(src.nBytes, nDesSeq), nDesSeq, 0, {}};
    out.nPitch = W * out.nBytes;
    // The colour loop writes just the R, G and B offsets, so the fourth byte of a four-byte pixel
    // is expected to be 0, in content and pad alike.
    out.data.assign(size_t(out.nPitch) * H, 0);
    const Offsets so = OffsetsOf(src.nBytes, src.nSeq), d = OffsetsOf(out.nBytes, nDesSeq);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* q = &out.data[size_t(y) * out.nPitch + size_t(x) * out.nBytes];
            const bool blContent = y < nRows && x >= nOffX && x < nOffX + nCols;
            if (out.nBytes == 1) {
                // A gray pad is the weighted sum of the colour pad, rounded by adding 0.5 and
                // cutting off: pure red gives 0.299 x 255 + 0.5 = 76.745, so 76.
                q[0] = blContent ? *src.Pixel(x - nOffX + nLeft, y)
                                 : uint8_t(0.299 * double(pad[0]) + 0.587 * double(pad[1]) +
                                           0.114 * double(pad[2]) + 0.5);
                continue;
            }
            // Source and output offsets are looked up separately, which is what reorders the
            // channels. The pad is given as R, G, B whatever the output order.
            for (int c = 0; c < 3; ++c)
                q[d.o[c]] = blContent ? src.Pixel(x - nOffX + nLeft, y)[so.o[c]] : uint8_t(pad[c]);
        }
    return out;
}

// One page-engine call; the library's output freed at the end.
struct PageCall {
    // Start values that no tested call returns, like the 77 below: a raw page has to bring the
    // JPEG size to 0, which shows that the engine wrote it.
    long lMsg = 99, lStatus = 99;
    uint8_t* pDes = nullptr;
    uint64_t ulJpeg = 77;
    int32_t nWidth = 0, nHeight = 0, nPitch = 0;
    PageCall() = default;
    // The destructor frees pDes, so a copy would free the same buffer twice.
    PageCall(const PageCall&) = delete;
    ~PageCall() { FreeMemoryExternal(pDes); }
    // For raw output. After JPEG output the pitch is 0, which would give an empty vector, so Jpeg
    // with its byte count is used there.
    Bytes Raw() const { return Bytes(pDes, pDes + size_t(nPitch) * nHeight); }
    Bytes Jpeg() const { return Bytes(pDes, pDes + ulJpeg); }
};

struct PageArgs {
    int nFixed = 0, nW = 0, nH = 0, nPitch = 0;
    int nJpegOut = 0, nQuality = 0x1A, nDesSeq = 1;
    int nCrop = 0, nXRes = 300, nYRes = 300;
    // In the order R, G, B. Three different values, so that swapped channels in the pad are
    // noticed.
    int64_t pad[3] = {10, 200, 30};
};

void RunPage(PageCall& call, const RawPage& src, const PageArgs& a)
{
    // Size and pitch work in both directions: the wanted values go in, and the engine writes back
    // those of the picture it made. The test reads the result from the call and not from the
    // arguments.
    call.nWidth = a.nW;
    call.nHeight = a.nH;
    call.nPitch = a.nPitch;
    // The output pointer goes in null, so the library supplies the buffer and the call's
    // destructor frees it. The strip count is a null pointer, as a whole page has none.
    call.lMsg =
        JPGLXJpegCrop({1, a.nCrop, a.nFixed, 0, a.nJpegOut, a.nQuality, a.nDesSeq, a.pad},
                      {const_cast<uint8_t*>(src.data.data()), 0, src.nBytes * 8, src.nSeq, src.nWidth, src.nHeight,
                       src.nPitch, a.nXRes, a.nYRes},
                      {&call.pDes, &call.ulJpeg, nullptr, &call.nWidth, &call.nHeight, &call.nPitch}, &call.lStatus);
}

// A crop context over nodes that the test owns.
struct Context {
    jpgCropContext c{};
    // Held by pointer, so a node keeps its address while the vector grows; c.pFirst and the pNext
    // links are plain pointers into these objects.
    std::vector<std::unique_ptr<jpgCropImage>> nodes;
    // When this vector grows, its inner vectors are moved and keep their heap blocks, so pMemory
    // of earlier nodes stays valid. For the same reason a Context can be returned by value.
    std::vector<Bytes> memory;

    void Add(Bytes data, int nLines)
    {
        memory.push_back(std::move(data));
        auto node = std::make_unique<jpgCropImage>();
        *node = jpgCropImage{};
        node->pMemory = memory.back().data();
        node->nMemorySize = node->nImageSize = int32_t(memory.back().size());
        node->nLines = nLines;
        // The link is set while node still owns the object; after the move below it is null.
        if (!nodes.empty())
            nodes.back()->pNext = node.get();
        nodes.push_back(std::move(node));
        c.pFirst = nodes.front().get();
        c.nImageStripNum = int32_t(nodes.size());
        c.nImageHeight += nLines;
    }
};

// A context holding the raw page in nodes of the given heights.
Context RawContext(const RawPage& p, const std::vector<int>& heights)
{
    Context ctx;
    // nIsJpeg stays 0 from the initialisation, which marks the nodes as raw lines.
    ctx.c.nChannels = p.nBytes == 1 ? 1 : p.nBytes;
    ctx.c.nDepth = 8;
    ctx.c.nChannelSeq = p.nSeq;
    ctx.c.nResolutionX = ctx.c.nResolutionY = 300;
    ctx.c.nImageWidth = p.nWidth;
    ctx.c.nImageWidthStep = p.nPitch;
    int y = 0;
    for (int h : heights) {
        // Whole lines are copied with their padding, to match the width step set above. The
        // heights may add up to at most the page height.
        ctx.Add(Bytes(p.data.begin() + size_t(y) * p.nPitch, p.data.begin() + size_t(y + h) * p.nPitch), h);
        y += h;
    }
    return ctx;
}

struct StripCall {
    long lMsg = 99, lStatus = 99;
    uint8_t* pDes = nullptr;
    uint64_t ulJpeg = 77;
    // Starts at -1, because 0 is a real answer: a call after the end of the page gives 0 lines.
    int32_t nStrip = -1, nWidth = 0, nHeight = 0, nPitch = 0;
    StripCall() = default;
    StripCall(const StripCall&) = delete;
    ~StripCall() { FreeMemoryExternal(pDes); }
};

void RunStrip(StripCall& call, Context& ctx, const PageArgs& a, int nMax = 0, int nJpegIn = 0)
{
    call.nWidth = a.nW;
    call.nHeight = a.nH;
    call.nPitch = a.nPitch;
    // The progress from strip to strip is kept in ctx.c, so repeated calls with the same context
    // walk through the page. A largest strip of 0 sets no limit, and a strip then runs to the end
    // of its node.
    call.lMsg = JPGLXJpegCropStrip(
        {1, a.nCrop, a.nFixed, nJpegIn, a.nJpegOut, a.nQuality, a.nDesSeq, a.pad}, &ctx.c, nMax,
        {&call.pDes, &call.ulJpeg, &call.nStrip, &call.nWidth, &call.nHeight, &call.nPitch}, &call.lStatus);
}

// All output strips of a context, raw lines stacked; the statuses of the calls.
Bytes DrainStrips(Context& ctx, const PageArgs& a, int nMax, std::vector<int>* pLines, std::vector<long>* pStatus,
                  int nJpegIn = 0)
{
    Bytes all;
    // The bound ends the test if the engine should keep reporting more strips.
    for (int i = 0; i < 100; ++i) {
        StripCall call;
        RunStrip(call, ctx, a, nMax, nJpegIn);
        EXPECT_EQ(call.lMsg, 0);
        if (call.lMsg != 0)
            break;
        pLines->push_back(call.nStrip);
        pStatus->push_back(call.lStatus);
        // The lines are taken with the pitch, so this fits raw output; for JPEG output the pitch
        // is not usable. Status 0 marks the last strip, and its lines are added before the loop
        // ends.
        all.insert(all.end(), call.pDes, call.pDes + size_t(call.nPitch) * call.nStrip);
        if (call.lStatus == 0)
            break;
    }
    return all;
}

// ---------------------------------------------------------------------------

struct GeometryCase {
    const char* name;
    int nSrcW, nSrcH, nBits, nSrcSeq;
    int nW, nH, nDesSeq;
    int64_t pad[3];
};

const GeometryCase kGeometry[] = {
    {"narrower and shorter cut centred from the top", 120, 100, 24, 1, 100, 80, 1, {1, 2, 3}},
    {"narrower by an odd count", 121, 60, 24, 1, 100, 60, 1, {1, 2, 3}},
    {"wider and taller pad around", 120, 100, 24, 1, 141, 130, 1, {250, 251, 252}},
    {"wider and shorter", 120, 100, 24, 1, 140, 80, 2, {9, 8, 7}},
    {"narrower and taller", 120, 100, 24, 1, 100, 140, 3, {90, 80, 70}},
    {"32-bit order 5 to 24-bit order 1", 64, 40, 32, 5, 80, 48, 1, {0, 128, 255}},
    {"24-bit order 3 to 32-bit order 4", 64, 40, 24, 3, 50, 48, 4, {5, 6, 7}},
    {"gray with a red pad gives pad byte 76", 90, 50, 8, 0, 100, 70, 1, {255, 0, 0}},
    {"same size", 64, 32, 24, 1, 64, 32, 1, {0, 0, 0}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise a failure
// would show the raw bytes of the struct.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class FixedSizeGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(FixedSizeGeometry, RawOutputIsPlacedAndPaddedByteForByte)
{
    const GeometryCase& c = GetParam();
    // Five padding bytes per line, so source pitch and line length differ in every case.
    const RawPage src = MakeRaw(c.nSrcW, c.nSrcH, c.nBits, c.nSrcSeq, 5);
    const RawPage want = Expected(src, c.nW, c.nH, c.nDesSeq, c.pad);
    PageArgs a;
    a.nFixed = 1;
    a.nW = c.nW;
    a.nH = c.nH;
    // A wanted size needs a pitch that holds a whole output line, or raw output is refused.
    a.nPitch = want.nPitch;
    a.nDesSeq = c.nDesSeq;
    std::copy(c.pad, c.pad + 3, a.pad);

    PageCall page;
    RunPage(page, src, a);
    ASSERT_EQ(page.lMsg, 0) << page.lStatus;
    EXPECT_EQ(page.nWidth, c.nW);
    EXPECT_EQ(page.nHeight, c.nH);
    EXPECT_EQ(page.nPitch, want.nPitch);
    EXPECT_EQ(page.ulJpeg, 0u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both buffers.
    EXPECT_TRUE(page.Raw() == want.data);

    // The strip engine over two raw nodes gives the same lines.
    Context ctx = RawContext(src, {c.nSrcH / 2, c.nSrcH - c.nSrcH / 2});
    std::vector<int> lines;
    std::vector<long> status;
    // The page is split in two nodes, and the strips, stacked with their pad lines, must equal the
    // page engine's output. So both engines follow the same placement rules across a node border.
    EXPECT_TRUE(DrainStrips(ctx, a, 0, &lines, &status) == want.data);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), 0);
    for (size_t i = 0; i + 1 < status.size(); ++i)
        EXPECT_EQ(status[i], QZ_STATUS_MORE_STRIPS);
}

// Characters that GoogleTest does not allow in a name become underscores, so two case names must
// differ in more than such characters. The cast is needed because isalnum is undefined for
// negative char values.
INSTANTIATE_TEST_SUITE_P(Cases, FixedSizeGeometry, ::testing::ValuesIn(kGeometry), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

TEST(CropEngine, PageSizesOfTheTextCutAndPad)
{
    const RawPage src = MakeRaw(1200, 1000, 24, 1);
    struct Case {
        int W, H, nFirstColumn, nOffX, nRows;
    };
    // From 1200 by 1000, a width of 1000 starts at column (1200 - 1000) / 2 = 100 and adds 400 pad
    // lines. A width of 1400 puts (1400 - 1200) / 2 = 100 pad columns in front, and the height of
    // 800 cuts the last 200 lines.
    for (const Case& k : {Case{1000, 1400, 100, 0, 1000}, Case{1400, 800, 0, 100, 800}}) {
        PageArgs a;
        a.nFixed = 1;
        a.nW = k.W;
        a.nH = k.H;
        a.nPitch = k.W * 3;
        PageCall page;
        RunPage(page, src, a);
        ASSERT_EQ(page.lMsg, 0);
        // Spot checks on top of the geometry table: the corners of the content and of the pad.
        const uint8_t* out = page.pDes;
        EXPECT_EQ(std::memcmp(out + k.nOffX * 3, src.Pixel(k.nFirstColumn, 0), 3), 0);
        EXPECT_EQ(std::memcmp(out + size_t(k.nRows - 1) * a.nPitch + k.nOffX * 3, src.Pixel(k.nFirstColumn, k.nRows - 1), 3), 0);
        if (k.nRows < k.H) {
            EXPECT_EQ(out[size_t(k.nRows) * a.nPitch + 1], 200);   // first pad line, G of the pad
        }
        if (k.nOffX > 0) {
            // The last pad pixel before the content, byte 2, which is B in order 1; 30 is the
            // default pad's third value.
            EXPECT_EQ(out[size_t(k.nOffX - 1) * 3 + 2], 30);
        }
    }
}

TEST(CropEngine, WrongWantedSizeFallsBackToTheSourceSize)
{
    const RawPage src = MakeRaw(70, 40, 24, 1);
    PageArgs a;
    a.nFixed = 1;
    // One bad value drops the whole wanted size: the valid height of 100 and the pitch of 300 are
    // ignored too, and the output is 70 x 40 with a pitch of 70 x 3 = 210.
    a.nW = 0;   // logged and ignored
    a.nH = 100;
    a.nPitch = 300;
    PageCall page;
    RunPage(page, src, a);
    ASSERT_EQ(page.lMsg, 0);
    EXPECT_EQ(page.nWidth, 70);
    EXPECT_EQ(page.nHeight, 40);
    EXPECT_EQ(page.nPitch, 210);
    EXPECT_TRUE(page.Raw() == src.data);
}

TEST(CropEngine, InPlaceReorderWidensPixelsInTheSourceBuffer)
{
    RawPage src = MakeRaw(50, 30, 24, 1);
    const int64_t pad[3] = {0, 0, 0};
    const RawPage want = Expected(src, 50, 30, 2, pad);
    // Sized for the output, 50 x 30 x 4 = 6000 bytes, with the 4500 source bytes packed at its
    // start.
    Bytes buffer(want.data.size(), 0);
    std::copy(src.data.begin(), src.data.end(), buffer.begin());
    // Passing the source as the output buffer asks for work in place. Pixel i moves from byte 3i
    // to byte 4i, so going forwards would overwrite pixels that have not been read yet; the
    // comparison below fails if that happens.
    uint8_t* pDes = buffer.data();
    uint64_t ulJpeg = 1;
    int32_t w = 0, h = 0, pitch = 0;
    long lStatus = 9;
    EXPECT_EQ(JPGLXJpegCrop({1, 0, 0, 0, 0, 0, 2, pad}, {buffer.data(), 0, 24, 1, 50, 30, 150, 300, 300},
                            {&pDes, &ulJpeg, nullptr, &w, &h, &pitch}, &lStatus),
              0);
    // The pointer has not been replaced by a new allocation, so there is nothing to free here.
    EXPECT_EQ(pDes, buffer.data());
    EXPECT_EQ(pitch, 200);
    EXPECT_TRUE(buffer == want.data);
}

// ---------------------------------------------------------------------------
// JPEG output

// The expected output encoded in 128-line strips by the own encoder and
// decoded one by one by libjpeg-turbo.
Bytes StackedStripDecodes(const RawPage& out, int nSampling, int nQuality)
{
    Bytes all;
    RefDecodeOptions o;
    // Smooth upsampling of chroma looks at neighbouring lines, which a strip decoded alone does
    // not have at its borders. Without it, the joined file and the separate strips give equal
    // pixels.
    o.blFancyUpsampling = false;
    for (int y = 0; y < out.nHeight; y += 128) {
        // The last strip takes what is left: 300 lines are coded as 128, 128 and 44.
        const int n = std::min(128, out.nHeight - y);
        SyntheticImage band{out.nWidth, n, out.nBytes, {}};
        band.data.assign(out.data.begin() + size_t(y) * out.nPitch, out.data.begin() + size_t(y + n) * out.nPitch);
        const OwnEncodeResult r = OwnEncode(band, nSampling, nQuality, out.nSeq);
        EXPECT_EQ(r.nResult, 1);
        const RefDecoded d = RefDecode(r.stream.data(), r.stream.size(), o);
        all.insert(all.end(), d.pixels.begin(), d.pixels.end());
    }
    return all;
}

struct JpegCase {
    const char* name;
    int nSrcW, nSrcH, nBits, nSrcSeq;
    int nFixed, nW, nH;
    // nQuality is the byte given to the engine; the other two say what it must mean. 0x2C, for
    // example, stands for 1x2 sampling at quality 85.
    int nQuality, nSampling, nEncoderQuality;
};

const JpegCase kJpeg[] = {
    {"300 lines 2x2", 200, 300, 24, 1, 0, 0, 0, 0x3A, QZ_SAMPLING_2X2, 75},
    {"300 lines 2x1", 200, 300, 24, 3, 0, 0, 0, 0x0A, QZ_SAMPLING_2X1, 75},
    {"1x1 fixed size with pad", 150, 200, 24, 1, 1, 170, 290, 0x1F, QZ_SAMPLING_1X1, 100},
    {"1x2 cut", 150, 400, 32, 2, 1, 120, 260, 0x2C, QZ_SAMPLING_1X2, 85},
    {"gray ignores the sampling index", 210, 260, 8, 0, 0, 0, 0, 0x4A, QZ_SAMPLING_1X1, 75},
    {"one strip only", 90, 100, 24, 1, 0, 0, 0, 0x1A, QZ_SAMPLING_1X1, 75},
};

void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }

class JpegOutput : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegOutput, JoinedFileDecodesAsItsStripsStacked)
{
    const JpegCase& c = GetParam();
    const RawPage src = MakeRaw(c.nSrcW, c.nSrcH, c.nBits, c.nSrcSeq);
    PageArgs a;
    a.nFixed = c.nFixed;
    a.nW = c.nW;
    a.nH = c.nH;
    a.nPitch = c.nW * 3;
    a.nJpegOut = 1;
    a.nQuality = c.nQuality;
    const int W = c.nFixed ? c.nW : c.nSrcW, H = c.nFixed ? c.nH : c.nSrcH;
    // The picture as it should be before coding, in order 1, the default output order of the
    // arguments.
    const RawPage want = Expected(src, W, H, 1, a.pad);

    PageCall page;
    RunPage(page, src, a);
    ASSERT_EQ(page.lMsg, 0) << page.lStatus;
    EXPECT_EQ(page.nWidth, W);
    EXPECT_EQ(page.nHeight, H);
    // JPEG output has no lines, so its pitch is reported as 0.
    EXPECT_EQ(page.nPitch, 0);
    const Bytes file = page.Jpeg();

    RefDecodeOptions o;
    o.blFancyUpsampling = false;
    const RefDecoded d = RefDecode(file.data(), file.size(), o);
    ASSERT_TRUE(d.blOk) << d.strError;
    EXPECT_EQ(d.nWarnings, 0);
    EXPECT_EQ(d.nWidth, W);
    EXPECT_EQ(d.nHeight, H);
    EXPECT_TRUE(d.pixels == StackedStripDecodes(want, c.nSampling, c.nEncoderQuality));
    // The equality above would also hold if both sides shared a coding error or lost the same
    // content. This ties the decoded picture to the pixels that went in; 26 dB leaves room for the
    // loss of the noisier cases.
    EXPECT_GT(Psnr(d.pixels.data(), want.data.data(), want.data.size()), 26.0);

    int nRST = 0, nDRI = -1;
    const Bytes scan = ScanData(file.data(), file.size());
    for (size_t i = 0; i + 1 < scan.size(); ++i)
        if (scan[i] == 0xFF && scan[i + 1] >= JPG_RST0 && scan[i + 1] <= JPG_RST7) {
            // The marker numbers have to run from 0 to 7 and start over; a decoder takes a wrong
            // number as lost data.
            EXPECT_EQ(scan[i + 1], JPG_RST0 + (nRST++ & 7));
        }
    // One marker between two strips: 300 lines make three strips and two markers, 100 lines make
    // one strip and none.
    EXPECT_EQ(nRST, (H + 127) / 128 - 1);
    for (const StreamSegment& s : ListSegments(file.data(), file.size()))
        if (s.byMarker == JPG_DRI)
            nDRI = file[s.nOffset + 4] << 8 | file[s.nOffset + 5];
    if (H > 128) {
        int nWant = 0;
        // The interval is the MCU count of one full 128-line strip. At 200 pixels and 2x2 sampling
        // a row has 13 MCUs and the strip 8 rows, so 104. A 32-bit source counts as 24, since
        // three components are coded.
        ASSERT_EQ(jpgJFIFGetDRI(c.nSampling, c.nBits == 8 ? 8 : 24, W, 128, &nWant), 1);
        EXPECT_EQ(nDRI, nWant);
    } else {
        // A single strip needs no restart interval, so no DRI segment may be there and the start
        // value remains.
        EXPECT_EQ(nDRI, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegOutput, ::testing::ValuesIn(kJpeg), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

TEST(CropEngine, OutputThatOutgrowsItsBufferStaysWhole)
{
    // Noise at quality 100 codes to more than the first buffer of 8 MiB holds.
    RawPage src{1600, 1500, 3, 1, 4800, Bytes(size_t(4800) * 1500)};
    // A fixed seed keeps the noise the same in each run, and with it the size of the output.
    SyntheticRandom rnd(23);
    for (uint8_t& b : src.data)
        b = uint8_t(rnd.Next());
    PageArgs a;
    a.nJpegOut = 1;
    a.nQuality = 0x1F;
    PageCall page;
    RunPage(page, src, a);
    ASSERT_EQ(page.lMsg, 0) << page.lStatus;
    // Guards the test itself: with a smaller file the buffer would not have had to grow, and the
    // checks below would prove nothing about it.
    EXPECT_GT(page.ulJpeg, uint64_t(8388608));
    const Bytes file = page.Jpeg();
    RefDecodeOptions o;
    o.blFancyUpsampling = false;
    const RefDecoded d = RefDecode(file.data(), file.size(), o);
    ASSERT_TRUE(d.blOk) << d.strError;
    EXPECT_EQ(d.nWarnings, 0);
    EXPECT_EQ(d.nHeight, 1500);
    // The file has to stay complete over the change of buffers; bytes lost or doubled there would
    // show as warnings or other pixels.
    EXPECT_TRUE(d.pixels == StackedStripDecodes(src, QZ_SAMPLING_1X1, 100));
}

TEST(CropEngine, QualityByte)
{
    struct Case {
        int nQuality, nChannels, nJpeg;
        struct {
            int32_t nQuality, nSampling, nMCUHeight;
        } want;
    };
    // The high half of the byte picks the sampling and the low half the quality: 0x2F is index 2,
    // so 1x2 with MCUs 16 lines high, and F, so 100. Index 4 and above gives no sampling for
    // colour, while gray is 1x1 whatever the index. Without JPEG output the byte is ignored and
    // the quality is 1.
    const Case cases[] = {
        {0x0A, 3, 1, {75, QZ_SAMPLING_2X1, 8}},  {0x1A, 3, 1, {75, QZ_SAMPLING_1X1, 8}},
        {0x2F, 3, 1, {100, QZ_SAMPLING_1X2, 16}}, {0x3A, 3, 1, {75, QZ_SAMPLING_2X2, 16}},
        {0x30, 3, 1, {25, QZ_SAMPLING_2X2, 16}},  {0x4A, 3, 1, {75, QZ_SAMPLING_NONE, 8}},
        {0x7A, 3, 1, {75, QZ_SAMPLING_NONE, 8}},  {0x4A, 1, 1, {75, QZ_SAMPLING_1X1, 8}},
        {0x3A, 1, 1, {75, QZ_SAMPLING_1X1, 8}},   {0x3A, 3, 0, {1, QZ_SAMPLING_NONE, 8}},
    };
    for (const Case& c : cases) {
        const jpgCropCoding got = jpgCropCodingOf(c.nQuality, c.nChannels, c.nJpeg);
        EXPECT_EQ(got.nQuality, c.want.nQuality) << std::hex << c.nQuality;
        EXPECT_EQ(got.nSampling, c.want.nSampling) << std::hex << c.nQuality;
        EXPECT_EQ(got.nMCUHeight, c.want.nMCUHeight) << std::hex << c.nQuality;
        EXPECT_EQ(got.nQualityWord, c.nJpeg ? c.nQuality : 1) << std::hex << c.nQuality;
    }

    // Index 4 with colour JPEG output is refused.
    const RawPage src = MakeRaw(40, 40, 24, 1);
    PageArgs a;
    a.nJpegOut = 1;
    a.nQuality = 0x4A;
    PageCall page;
    RunPage(page, src, a);
    EXPECT_EQ(page.lMsg, QZ_MSG_BAD_PARAMETER);
    EXPECT_EQ(page.lStatus, QZ_STATUS_WRONG_PARAMETER);
    // A refused call leaves the output pointer null, so the caller has nothing to free.
    EXPECT_EQ(page.pDes, nullptr);
}

TEST(CropEngine, RefusedArguments)
{
    const RawPage src = MakeRaw(40, 40, 24, 1);
    struct Case {
        const char* name;
        int nBits, nPitch, nThreads, nJpegOut, nFixed, nW, nH;
        long lMsg, lStatus;
    };
    // The values lie close to their limits: 119 is one byte short of 40 x 3. A width of 70000 does
    // not fit the 16-bit field of a JPEG frame. A height of 65521 would fit it, so that refusal
    // comes from the engine's own limit.
    const Case cases[] = {
        {"16 bits", 16, 120, 1, 0, 0, 0, 0, QZ_MSG_NOT_SUPPORTED, -1008},
        {"pitch too short", 24, 119, 1, 0, 0, 0, 0, QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER},
        {"no thread", 24, 120, 0, 0, 0, 0, 0, QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER},
        {"JPEG wider than a frame", 24, 120, 1, 1, 1, 70000, 40, QZ_MSG_NOT_SUPPORTED, -1008},
        {"JPEG taller than the limit", 24, 120, 1, 1, 1, 40, 65521, QZ_MSG_NOT_SUPPORTED, -1008},
        {"wanted pitch too short for raw", 24, 120, 1, 0, 1, 40, 40, QZ_MSG_BAD_PARAMETER,
         QZ_STATUS_WRONG_PARAMETER},
    };
    for (const Case& c : cases) {
        PageCall call;
        // The wanted pitch of 100 is short of 40 x 3 = 120 and is the reason for the last refusal.
        // The two JPEG rows get it as well, but have to be refused for their size.
        int32_t w = c.nW, h = c.nH, pitch = c.nFixed ? 100 : 0;
        const int64_t pad[3] = {0, 0, 0};
        call.lMsg = JPGLXJpegCrop({c.nThreads, 0, c.nFixed, 0, c.nJpegOut, 0x1A, 1, pad},
                                  {const_cast<uint8_t*>(src.data.data()), 0, c.nBits, 1, 40, 40, c.nPitch, 300, 300},
                                  {&call.pDes, &call.ulJpeg, nullptr, &w, &h, &pitch}, &call.lStatus);
        EXPECT_EQ(call.lMsg, c.lMsg) << c.name;
        EXPECT_EQ(call.lStatus, c.lStatus) << c.name;
        EXPECT_EQ(call.pDes, nullptr) << c.name;
    }
    int32_t w = 0, h = 0, pitch = 0;
    uint8_t* pDes = nullptr;
    uint64_t ulJpeg = 0;
    // With no place for the status the call has to return the message alone and not write through
    // the null pointer.
    EXPECT_EQ(JPGLXJpegCrop({1, 0, 0, 0, 0, 0, 1, nullptr},
                            {const_cast<uint8_t*>(src.data.data()), 0, 24, 1, 40, 40, 120, 300, 300},
                            {&pDes, &ulJpeg, nullptr, &w, &h, &pitch}, nullptr),
              QZ_MSG_BAD_PARAMETER);
    long lStatus = 0;
    EXPECT_EQ(JPGLXJpegCrop({1, 0, 0, 1, 0, 0, 1, nullptr},
                            {const_cast<uint8_t*>(src.data.data()), 0, 24, 1, 40, 40, 120, 300, 300},
                            {&pDes, &ulJpeg, nullptr, &w, &h, &pitch}, &lStatus),
              QZ_MSG_BAD_PARAMETER);   // JPEG input of size 0
    EXPECT_EQ(lStatus, QZ_STATUS_WRONG_PARAMETER);
}

TEST(CropEngine, JfifSourceToRawEqualsTheOwnDecode)
{
    const SyntheticImage img = PageFor(180, 300, 24, 1, 4);
    const OwnEncodeResult enc = OwnEncode(img, QZ_SAMPLING_2X2, 80, 1);
    ASSERT_EQ(enc.nResult, 1);
    uint8_t byId = 0;
    uint8_t* pDecoded = nullptr;
    int32_t nBits = 0, nW = 0, nH = 0, nPitch = 0;
    long lStatus = 0;
    // The reference is the library's own decoder, the one the heading of the test speaks of, so
    // the comparison can be exact. Another decoder may round differently.
    ASSERT_EQ(jpgDecoder(&byId, enc.stream.data(), &pDecoded, enc.stream.size(), 0, 0, 1, &nBits, &nW, &nH, &nPitch,
                         nullptr, nullptr, &lStatus),
              0);
    const Bytes decoded(pDecoded, pDecoded + size_t(nPitch) * nH);
    FreeMemoryExternal(pDecoded);

    // Raw output in order 3 with a fixed size: columns cut, pad lines below.
    RawPage asRaw{nW, nH, 3, 1, nPitch, decoded};
    const int64_t pad[3] = {1, 2, 3};
    // From 180 x 300 to 160 x 340: ten columns go on each side, and 40 pad lines follow the
    // content.
    const RawPage want = Expected(asRaw, 160, 340, 3, pad);
    PageCall page;
    page.nWidth = 160;
    page.nHeight = 340;
    page.nPitch = 480;
    // Depth, size and pitch of the source are passed as 0 because the input flag says JPEG; the
    // engine has to take them from the stream.
    page.lMsg =
        JPGLXJpegCrop({1, 0, 1, 1, 0, 0, 3, pad},
                      {const_cast<uint8_t*>(enc.stream.data()), enc.stream.size(), 0, 0, 0, 0, 0, 300, 300},
                      {&page.pDes, &page.ulJpeg, nullptr, &page.nWidth, &page.nHeight, &page.nPitch}, &page.lStatus);
    ASSERT_EQ(page.lMsg, 0) << page.lStatus;
    EXPECT_TRUE(page.Raw() == want.data);
}

// ---------------------------------------------------------------------------
// Strip engine progress

TEST(CropStripEngine, JpegNodesComeBackAsRawLinesNodeByNode)
{
    Context ctx;
    ctx.c.nIsJpeg = 1;
    ctx.c.nChannels = 3;
    ctx.c.nDepth = 8;
    ctx.c.nChannelSeq = 1;
    ctx.c.nResolutionX = ctx.c.nResolutionY = 200;
    ctx.c.nImageWidth = 130;
    // The step of the decoded lines, 130 x 3, although the nodes hold JFIF data.
    ctx.c.nImageWidthStep = 390;
    Bytes want;
    // Nodes of different heights, so that a strip given back in the wrong order or with the other
    // node's height is noticed.
    for (int n : {300, 200}) {
        const SyntheticImage img = PageFor(130, n, 24, 1, uint32_t(n));
        const OwnEncodeResult enc = OwnEncode(img, QZ_SAMPLING_2X2, 80, 1);
        uint8_t byId = 0;
        uint8_t* pDecoded = nullptr;
        int32_t nBits = 0, nW = 0, nH = 0, nPitch = 0;
        long lStatus = 0;
        ASSERT_EQ(jpgDecoder(&byId, enc.stream.data(), &pDecoded, enc.stream.size(), 0, 0, 1, &nBits, &nW, &nH,
                             &nPitch, nullptr, nullptr, &lStatus),
                  0);
        want.insert(want.end(), pDecoded, pDecoded + size_t(nPitch) * nH);
        FreeMemoryExternal(pDecoded);
        ctx.Add(enc.stream, n);
    }
    PageArgs a;
    std::vector<int> lines;
    std::vector<long> status;
    EXPECT_TRUE(DrainStrips(ctx, a, 0, &lines, &status, 1) == want);
    EXPECT_EQ(lines, (std::vector<int>{300, 200}));
    EXPECT_EQ(status, (std::vector<long>{QZ_STATUS_MORE_STRIPS, 0}));
    // One position counts lines read from the nodes, the other lines given out. They agree here
    // because nothing is cut or padded.
    EXPECT_EQ(ctx.c.nNowPosOfImage, 500);
    EXPECT_EQ(ctx.c.nNowPosOfPage, 500);

    // Another call after the page is done has nothing left to give.
    StripCall after;
    // The context keeps its end position, so one call too many is harmless: success, status 0 and
    // no lines.
    RunStrip(after, ctx, a, 0, 1);
    EXPECT_EQ(after.lMsg, 0);
    EXPECT_EQ(after.lStatus, 0);
    EXPECT_EQ(after.nStrip, 0);
}

TEST(CropStripEngine, LargestStripLimitsEveryCall)
{
    const RawPage src = MakeRaw(33, 200, 8, 0);
    // With 64 as the limit, the first node of 150 lines gives 64, 64 and 22. The second gives its
    // 50 lines with 14 pad lines, and the remaining 260 - 214 = 46 pad lines come last.
    Context ctx = RawContext(src, {150, 50});
    PageArgs a;
    a.nFixed = 1;
    a.nW = 33;
    a.nH = 260;
    a.nPitch = 33;
    std::vector<int> lines;
    std::vector<long> status;
    const Bytes all = DrainStrips(ctx, a, 64, &lines, &status);
    // Strips end with their node; the last content comes with pad lines, as many as the limit lets through.
    EXPECT_EQ(lines, (std::vector<int>{64, 64, 22, 64, 46}));
    EXPECT_EQ(status.back(), 0);
    EXPECT_TRUE(all == Expected(src, 33, 260, 1, a.pad).data);
}

TEST(CropStripEngine, FailedCallLeavesTheProgress)
{
    const RawPage src = MakeRaw(20, 60, 24, 1);
    Context ctx = RawContext(src, {30, 30});
    PageArgs a;
    StripCall first;
    RunStrip(first, ctx, a);
    ASSERT_EQ(first.lStatus, QZ_STATUS_MORE_STRIPS);
    ASSERT_EQ(ctx.c.nNowPosOfImage, 30);
    // Just the pointer in the record is cleared; the bytes remain owned by ctx.memory. The first
    // node has been given out by now, so the fault is met by the second call.
    ctx.nodes[1]->pMemory = nullptr;   // a node that lost its data
    StripCall second;
    RunStrip(second, ctx, a);
    EXPECT_EQ(second.lMsg, QZ_MSG_BAD_PARAMETER);
    EXPECT_EQ(second.lStatus, QZ_STATUS_WRONG_PARAMETER);
    // The position moves on only after a strip has succeeded, so after a failure the context still
    // stands at the start of the second node.
    EXPECT_EQ(ctx.c.nNowPosOfImage, 30);
    EXPECT_EQ(ctx.c.nNowPosOfPage, 30);
}

TEST(CropStripEngine, NodesThatDoNotHoldWhatTheirRecordsSayAreRefused)
{
    const RawPage src = MakeRaw(64, 64, 24, 1);
    const SyntheticImage other = PageFor(48, 32, 24, 1, 2);
    const SyntheticImage gray = PageFor(64, 32, 8, 0, 2);
    struct Case {
        const char* name;
        int nJpeg;
        Bytes second;
    };
    const Case cases[] = {
        {"raw node shorter than its lines", 0, Bytes(src.data.begin(), src.data.begin() + 31 * 192)},
        {"JPEG node of another width", 1, OwnEncode(other, QZ_SAMPLING_1X1, 80, 1).stream},
        {"JPEG node of another depth", 1, OwnEncode(gray, QZ_SAMPLING_1X1, 80, 0).stream},
    };
    for (const Case& k : cases) {
        Context ctx = RawContext(src, {32});
        if (k.nJpeg) {
            ctx = Context{};
            // Takes over the page fields of a raw context. The copied pFirst points to a node that
            // is destroyed at the end of this statement, so an Add has to follow before the
            // context is used; it sets pFirst and the node count anew.
            ctx.c = RawContext(src, {32}).c;
            // Add sums the heights up, so the 32 lines copied along have to be taken out first.
            ctx.c.nImageHeight = 0;
            ctx.c.nIsJpeg = 1;
            ctx.Add(OwnEncode(PageFor(64, 32, 24, 1, 3), QZ_SAMPLING_1X1, 80, 1).stream, 32);
        }
        ctx.Add(k.second, 32);
        PageArgs a;
        StripCall first, second;
        RunStrip(first, ctx, a, 0, k.nJpeg);
        // The first node is good and must still be delivered: nodes are checked when their turn
        // comes, not all at the start.
        ASSERT_EQ(first.lStatus, QZ_STATUS_MORE_STRIPS) << k.name;
        RunStrip(second, ctx, a, 0, k.nJpeg);
        EXPECT_EQ(second.lMsg, QZ_MSG_BAD_PARAMETER) << k.name;
        EXPECT_EQ(second.lStatus, QZ_STATUS_WRONG_PARAMETER) << k.name;
        EXPECT_EQ(ctx.c.nNowPosOfImage, 32) << k.name;
    }
}

TEST(CropStripEngine, RawNodesToJpegStripsPerNode)
{
    const RawPage src = MakeRaw(140, 400, 24, 1);
    // Both heights are whole rows of 16-line MCUs, 17 and 8, as 2x2 sampling needs.
    Context ctx = RawContext(src, {272, 128});
    PageArgs a;
    a.nJpegOut = 1;
    a.nQuality = 0x3A;
    int y = 0;
    for (int n : {272, 128}) {
        StripCall call;
        RunStrip(call, ctx, a);
        ASSERT_EQ(call.lMsg, 0);
        EXPECT_EQ(call.nStrip, n);
        EXPECT_EQ(call.lStatus, y + n < 400 ? long(QZ_STATUS_MORE_STRIPS) : 0L);
        // The lines of this node alone. Each call returns a complete JFIF, coded in 128-line
        // strips counted from the node's first line: 272 lines are 128, 128 and 16.
        RawPage part{140, n, 3, 1, 420, Bytes(src.data.begin() + size_t(y) * 420, src.data.begin() + size_t(y + n) * 420)};
        RefDecodeOptions o;
        o.blFancyUpsampling = false;
        const RefDecoded d = RefDecode(call.pDes, call.ulJpeg, o);
        ASSERT_TRUE(d.blOk) << d.strError;
        EXPECT_EQ(d.nWarnings, 0);
        EXPECT_EQ(d.nHeight, n);
        EXPECT_TRUE(d.pixels == StackedStripDecodes(part, QZ_SAMPLING_2X2, 75));
        y += n;
    }
}

// ---------------------------------------------------------------------------
// Automatic crop detection

// A light document with text rows on a dark, even background.
RawPage DocumentOnBackground(int nDpi, int* pLeft, int* pTop, int* pRight, int* pBottom)
{
    // At 300 dpi the page is 1600 x 1500 and the document covers columns 150 to 1400 and rows 100
    // to 1425, right and bottom not included. The four margins differ, so edges that are mixed up
    // do not pass.
    const int W = nDpi * 16 / 3, H = nDpi * 5;
    *pLeft = nDpi / 2;
    *pTop = nDpi / 3;
    *pRight = W - nDpi * 2 / 3;
    *pBottom = H - nDpi / 4;
    RawPage p{W, H, 1, 0, W, Bytes(size_t(W) * H, 40)};
    SyntheticRandom rnd(5);
    for (int y = *pTop; y < *pBottom; ++y)
        for (int x = *pLeft; x < *pRight; ++x) {
            // Lines are grouped in bands of nDpi / 20 + 1, which is 16 at 300 dpi, and every third
            // band holds ink on a random part of its pixels. The dark ink is close to the
            // background's 40, so the edges must be found although the document is not evenly
            // light.
            const bool blInk = (y / (nDpi / 20 + 1)) % 3 == 1 && rnd.Range(0, 3) == 0;
            p.data[size_t(y) * W + x] = uint8_t(blInk ? 30 : 235 + rnd.Range(0, 8));
        }
    return p;
}

TEST(CropDetection, FindsTheDocumentEdges)
{
    // The edges come out early by up to the neighbour gap plus the window of the search.
    struct Case {
        int nDpi, nTolerance;
    };
    for (const Case& k : {Case{150, 4}, Case{300, 10}, Case{600, 16}}) {
        const int nDpi = k.nDpi;
        int l = 0, t = 0, r = 0, b = 0;
        const RawPage src = DocumentOnBackground(nDpi, &l, &t, &r, &b);
        PageArgs a;
        a.nCrop = 1;
        // The search depends on the resolution, so the arguments have to name the one the page was
        // drawn for. The context gets the same value below, in place of the 300 that RawContext
        // sets.
        a.nXRes = a.nYRes = nDpi;
        PageCall page;
        RunPage(page, src, a);
        ASSERT_EQ(page.lMsg, 0) << nDpi;

        // The strip engine over two nodes finds the range and keeps it in the context.
        Context ctx = RawContext(src, {src.nHeight / 3, src.nHeight - src.nHeight / 3});
        ctx.c.nResolutionX = ctx.c.nResolutionY = nDpi;
        StripCall strip;
        RunStrip(strip, ctx, a);
        ASSERT_EQ(strip.lMsg, 0) << nDpi;
        // The range is kept in the context because later strips of the page need the same one.
        // Right and bottom lie one past the last column and row, which makes the size a plain
        // difference.
        EXPECT_NEAR(ctx.c.nOutLeft, l, k.nTolerance) << nDpi;
        EXPECT_NEAR(ctx.c.nOutRight, r, k.nTolerance) << nDpi;
        EXPECT_NEAR(ctx.c.nOutTop, t, k.nTolerance) << nDpi;
        EXPECT_NEAR(ctx.c.nOutBottom, b, k.nTolerance) << nDpi;
        EXPECT_EQ(strip.nWidth, ctx.c.nOutRight - ctx.c.nOutLeft);
        EXPECT_EQ(strip.nHeight, ctx.c.nOutBottom - ctx.c.nOutTop);
        // Both engines must come to the same range, whether the page lies in one block or in two
        // nodes.
        EXPECT_EQ(page.nWidth, strip.nWidth) << nDpi;
        EXPECT_EQ(page.nHeight, strip.nHeight) << nDpi;

        // The page engine's output starts at the range's corner.
        EXPECT_EQ(std::memcmp(page.pDes, src.Pixel(ctx.c.nOutLeft, ctx.c.nOutTop), size_t(page.nWidth)), 0);
    }
}

TEST(CropDetection, EdgeSearch)
{
    struct Case {
        std::vector<int32_t> counts;
        int nGap, nThreshold, nMinLength, nPos1, nPos2;
    };
    // A position counts as inside when the sum of the counts from nGap before to nGap after it
    // reaches the threshold. In the third row position 1 sums 0 + 0 + 5 = 5 and is inside,
    // position 6 also, position 7 sums 0, so the range is 1 to 7. With threshold 10 it is 2 to 6.
    const Case cases[] = {
        {{0, 0, 5, 5, 5, 5, 0, 0}, 0, 5, 2, 2, 6},
        {{0, 0, 5, 5, 5, 5, 0, 0}, 1, 10, 2, 2, 6},   // windows of three
        {{0, 0, 5, 5, 5, 5, 0, 0}, 1, 5, 2, 1, 7},
        {{0, 0, 5, 0, 0, 0, 0, 0}, 0, 5, 2, 0, 8},    // too short: the whole range
        {{0, 0, 0, 0}, 0, 1, 1, 0, 4},                // nothing found
        {{9, 0, 0, 9}, 0, 9, 4, 0, 4},
    };
    for (const Case& c : cases) {
        // Eight zero entries on each side, because the window around the first or last position
        // reaches past the counts. A caller with a gap above 0 has to provide such entries.
        std::vector<int32_t> guarded(c.counts.size() + 16, 0);
        std::copy(c.counts.begin(), c.counts.end(), guarded.begin() + 8);
        int32_t p1 = -1, p2 = -1;
        ASSERT_EQ(jpgGetPosition(guarded.data() + 8, int32_t(c.counts.size()), c.nGap, c.nThreshold, c.nMinLength,
                                 &p1, &p2),
                  1);
        EXPECT_EQ(p1, c.nPos1);
        EXPECT_EQ(p2, c.nPos2);
    }
    int32_t p1 = 0, p2 = 0;
    // No guard entries are needed here, as each of the calls is refused for its arguments.
    const int32_t counts[4] = {};
    EXPECT_EQ(jpgGetPosition(counts, 0, 0, 1, 1, &p1, &p2), QZ_ERR_PARAMETER);
    EXPECT_EQ(jpgGetPosition(counts, 4, 0, 1, 0, &p1, &p2), QZ_ERR_PARAMETER);
    EXPECT_EQ(jpgGetPosition(counts, 4, -1, 1, 1, &p1, &p2), QZ_ERR_PARAMETER);

    std::vector<int32_t> cols(100), rows(100), bg(100);
    // One band of 20 lines of 100 colour pixels, although the page is said to be 100 lines high: a
    // call looks at a single band.
    const Bytes line(300 * 20, 128);
    EXPECT_EQ(jpgPositionHistogram(line.data(), 8, 3, 1, 100, 100, 300, 300, 300, 0, 20, 3, cols.data(), rows.data(),
                                   bg.data()),
              1);
    EXPECT_EQ(jpgPositionHistogram(line.data(), 8, 3, 1, 100, 100, 299, 300, 300, 0, 20, 3, cols.data(), rows.data(),
                                   bg.data()),
              QZ_ERR_PARAMETER);   // pitch shorter than a line
    EXPECT_EQ(jpgPositionHistogram(line.data(), 8, 3, 1, 100, 100, 300, 300, 300, 0, 3, 3, cols.data(), rows.data(),
                                   bg.data()),
              QZ_ERR_PARAMETER);   // gap not below the band
    EXPECT_EQ(jpgPositionHistogram(line.data(), 16, 3, 1, 100, 100, 300, 300, 300, 0, 20, 3, cols.data(), rows.data(),
                                   bg.data()),
              QZ_ERR_PARAMETER);
    EXPECT_EQ(jpgPositionHistogram(nullptr, 16, 3, 1, 100, 100, 300, 300, 300, 98, 20, 3, nullptr, nullptr, nullptr),
              1);   // below the last band: nothing to count
}

} // namespace
