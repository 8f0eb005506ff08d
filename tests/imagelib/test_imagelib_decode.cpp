// The own codec's decode front end and the JpegDecoder export over it.
#include "JpegStreams.h"
#include "OwnDecode.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGJpeg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The two default densities differ, so a mix-up of the horizontal and vertical resolution shows in
// the results.
RefEncodeOptions Colour(int h, int v, int nXDensity = 300, int nYDensity = 200)
{
    RefEncodeOptions o;
    o.nLumaH = h;
    o.nLumaV = v;
    o.nXDensity = nXDensity;
    o.nYDensity = nYDensity;
    return o;
}

// One jpgDecoder call; the library's outputs freed at the end.
struct FrontEnd {
    Bytes stream;
    uint8_t byId = 0;
    uint8_t* pImage = nullptr;
    uint64_t ulSize = 0;
    int32_t lPosY = 0, lStripLines = 0, lSeq = 1;
    // The outputs start at -1, which no successful call returns, and the status at 99.
    int32_t nBits = -1, nWidth = -1, nHeight = -1, nBytesPerLine = -1, nXRes = -1, nYRes = -1;
    long lStatus = 99;
    // Each flag makes Run pass null for one pointer, for the refusal cases.
    bool blNullId = false, blNullImage = false, blNullStream = false, blNullWidth = false;

    // The size is read from the member, not from the moved-from argument. This works because
    // stream is declared before ulSize and is therefore initialised first.
    explicit FrontEnd(Bytes s) : stream(std::move(s)), ulSize(stream.size()) {}
    // Also closes a context left open by a strip test that stopped early, so that it does not stay
    // behind for the next test.
    ~FrontEnd()
    {
        FreeMemory(pImage);
        jpgReset(&byId, 0);
    }
    long Run()
    {
        return jpgDecoder(blNullId ? nullptr : &byId, blNullStream ? nullptr : stream.data(),
                          blNullImage ? nullptr : &pImage, ulSize, lPosY, lStripLines, lSeq, &nBits,
                          blNullWidth ? nullptr : &nWidth, &nHeight, &nBytesPerLine, &nXRes, &nYRes, &lStatus);
    }
    // The next strip into a buffer of the library's.
    long Next(int32_t nLines)
    {
        // FreeMemory cannot clear the caller's pointer, so it is set to null by hand. Null is what
        // asks the library for a new buffer.
        FreeMemory(pImage);
        pImage = nullptr;
        lStripLines = nLines;
        return Run();
    }
};

TEST(JpegDecoderFrontEnd, Refusals)
{
    const Bytes s = RefStream(40, 40, 3, Colour(2, 2));
    RefEncodeOptions progressive;
    progressive.blProgressive = true;
    struct Case {
        const char* name;
        // A std::function and not a plain function pointer, because the progressive case captures
        // a local.
        std::function<void(FrontEnd&)> change;
        long lMsg, lStatus;
    };
    const Case cases[] = {
        {"no id pointer", [](FrontEnd& f) { f.blNullId = true; }, -4003, -1013},
        {"no image pointer", [](FrontEnd& f) { f.blNullImage = true; }, -4003, -1013},
        {"no stream", [](FrontEnd& f) { f.blNullStream = true; }, -4003, -1013},
        {"no width pointer", [](FrontEnd& f) { f.blNullWidth = true; }, -4003, -1013},
        {"a negative start", [](FrontEnd& f) { f.lPosY = -16; }, -4003, -1007},
        {"negative lines", [](FrontEnd& f) { f.lStripLines = -16; }, -4003, -1007},
        {"size 0", [](FrontEnd& f) { f.ulSize = 0; }, -4003, -1007},
        {"20 lines ending above the last one", [](FrontEnd& f) { f.lStripLines = 20; }, -4003, -1007},
        {"a later strip without a context", [](FrontEnd& f) { f.lPosY = 16, f.lStripLines = 16; }, -4005, -1015},
        {"a progressive stream", [&](FrontEnd& f) { f.stream = RefStream(40, 40, 1, progressive); }, -4002, -1007},
        {"a damaged header", [](FrontEnd& f) { f.stream[SegmentAt(f.stream, 0xDB) + 3] = 60; }, -4005, -1007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrontEnd f(s);
        c.change(f);
        EXPECT_EQ(f.Run(), c.lMsg);
        EXPECT_EQ(f.lStatus, c.lStatus);
        EXPECT_EQ(f.pImage, nullptr);
        // A refused call leaves no context open, and above it no buffer either.
        EXPECT_EQ(f.byId, 0);
    }
    // The whole image is asked for only from line 0; the context that was open goes.
    FrontEnd f(s);
    f.lStripLines = 16;
    ASSERT_EQ(f.Run(), 0);
    // Kept as a copy, because the refused call sets f.byId to 0 and the lookup below still needs
    // the old id.
    const uint8_t byOpen = f.byId;
    ASSERT_NE(byOpen, 0);
    f.lPosY = 16;
    EXPECT_EQ(f.Next(40), -4003);
    EXPECT_EQ(f.lStatus, -1007);
    EXPECT_EQ(f.byId, 0);
    EXPECT_EQ(jpgGetJpegContext(byOpen), nullptr);
}

TEST(JpegDecoderFrontEnd, OutputFormatAndContextLife)
{
    struct Case {
        int nComponents, lSeq;
        int nBits;   // of the output
    };
    // Gray comes out with 8 bits whatever sequence is asked for. For colour, sequences 2, 4 and 5
    // have a pad byte and give 32 bits, the others 24.
    const Case cases[] = {{3, 0, 24}, {3, 1, 24}, {3, 2, 32}, {3, 3, 24}, {3, 4, 32}, {3, 5, 32}, {1, 1, 8}, {1, 5, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nComponents << " components, sequence " << c.lSeq);
        const Bytes s = RefStream(45, 37, c.nComponents, Colour(2, 1));
        FrontEnd f(s);
        f.lSeq = c.lSeq;
        // lStripLines is still 0 here, which asks for the whole image in one call.
        ASSERT_EQ(f.Run(), 0);
        EXPECT_EQ(f.lStatus, 0);
        EXPECT_EQ(f.byId, 0);   // the whole image: the context closed with its last line
        EXPECT_EQ(f.nBits, c.nBits);
        EXPECT_EQ(f.nWidth, 45);
        EXPECT_EQ(f.nHeight, 37);
        // Lines are packed without padding at the end: 45 pixels take 135 bytes at 24 bits and 180
        // at 32.
        EXPECT_EQ(f.nBytesPerLine, 45 * c.nBits / 8);
        EXPECT_EQ(f.nXRes, 300);
        EXPECT_EQ(f.nYRes, 200);
        // The sequence the front end should have settled on. At 32 bits it is the requested one;
        // at 24 bits 3 stays 3, while 0 and 1 both become 1.
        const int nSeq = c.nBits == 8 ? 0 : c.nBits == 32 ? c.lSeq : c.lSeq == 3 ? 3 : 1;
        const OwnDecoded want = OwnDecode(s, c.nBits, nSeq);
        ASSERT_NE(f.pImage, nullptr);
        EXPECT_EQ(std::memcmp(f.pImage, want.pixels.data(), want.pixels.size()), 0);
    }
}

// Strips hand the id back while lines are left; the one reaching the last
// line closes the context. A start at or beyond the height decodes nothing.
TEST(JpegDecoderFrontEnd, StripsKeepTheContextUntilTheLastLine)
{
    const Bytes s = RefStream(50, 70, 3, Colour(2, 2));
    // One decode of the whole image, 50 * 4 = 200 bytes a line, serves as the reference for every
    // strip.
    const OwnDecoded whole = OwnDecode(s, 32, 4);
    FrontEnd f(s);
    f.lSeq = 4;
    for (int y = 0; y < 70; y += 16) {
        SCOPED_TRACE(y);
        f.lPosY = y;
        ASSERT_EQ(f.Next(16), 0);
        // The strips start at 0, 16, 32, 48 and 64. The last would end at 80, so only 70 - 64 = 6
        // of its lines hold image data and are compared.
        const int nLines = y + 16 <= 70 ? 16 : 70 - y;
        EXPECT_EQ(std::memcmp(f.pImage, &whole.pixels[size_t(y) * 200], size_t(nLines) * 200), 0);
        EXPECT_EQ(f.byId == 0, y + 16 >= 70);
    }
    f.lPosY = 0;
    ASSERT_EQ(f.Next(16), 0);
    ASSERT_NE(f.byId, 0);
    FreeMemory(f.pImage);
    f.pImage = nullptr;
    // 80 lies beyond the 70 lines. The call succeeds, makes no buffer and still closes the
    // context.
    f.lPosY = 80;
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(f.pImage, nullptr);
    EXPECT_EQ(f.byId, 0);
}

// Lines that damaged data left undecoded in a buffer of the library's are 0.
TEST(JpegDecoderFrontEnd, DamagedDataLeavesNoStaleMemory)
{
    const Bytes s = RefStream(64, 64, 1);
    // The scan header of a gray stream takes 10 bytes from its marker on, so nScan is where the
    // coded data begins.
    const size_t nScan = SegmentAt(s, 0xDA) + 10;
    FrontEnd f(Bytes(s.begin(), s.begin() + long(nScan + 600)));   // the data of one MCU row and a half
    ASSERT_EQ(f.Run(), 0);
    // The call returns 0 and yet sets a status: damaged data is a warning, and the lines decoded
    // before it are delivered.
    EXPECT_EQ(f.lStatus, -1007);
    ASSERT_NE(f.pImage, nullptr);
    EXPECT_EQ(f.byId, 0);
    const OwnDecoded intact = OwnDecode(s, 8, 0);
    EXPECT_EQ(std::memcmp(f.pImage, intact.pixels.data(), 64 * 8), 0);   // the first MCU row came through
    for (int i = 64 * 16; i < 64 * 64; ++i)
        ASSERT_EQ(f.pImage[i], 0) << i;
}

// ---------------------------------------------------------------------------
// JpegDecoder

struct DecodeCall {
    Bytes stream;
    NIDATA ni{};
    unsigned char* pDes = nullptr;
    uint64_t ulSize;
    long lStatus = 99;

    explicit DecodeCall(Bytes s) : stream(std::move(s)), ulSize(stream.size())
    {
        // Bit 7 is set beforehand because the decoder has to keep it: gray then reads 0x82 and not
        // 0x02. The resolutions of 1 and the size of 7 by 7 show whether a refused call wrote to
        // the record.
        ni.InImage.ScanMode = 0x80;
        ni.InImage.XRes = 1;
        ni.InImage.YRes = 1;
        ni.OutImage.OutMode = 0x0004;
        ni.OutImage.ImageWidth = 7;
        ni.OutImage.ImageHeight = 7;
    }
    ~DecodeCall()
    {
        FreeMemory(pDes);
        // A strip test can end with the context still open; its id is in the record.
        jpgReset(&ni.QZJPGImageId, 0);
    }
    // Without a destination the export gets a null pointer in place of &pDes and reads just the
    // header.
    long Run(bool blDestination = true)
    {
        return JpegDecoder(stream.data(), blDestination ? &pDes : nullptr, &ni, &ulSize, &lStatus);
    }
};

TEST(JpegDecoderExport, Refusals)
{
    const Bytes s = RefStream(40, 40, 3, Colour(2, 2));
    struct Case {
        const char* name;
        long (*run)(DecodeCall&);
        long lMsg, lStatus;
    };
    // A missing size pointer and a size of 0 are different errors, -1013 and -1018. The 8 lines
    // fail for not being a multiple of 16, and a start line needs a line count with it.
    const Case cases[] = {
        {"no record", [](DecodeCall& c) { return JpegDecoder(c.stream.data(), &c.pDes, nullptr, &c.ulSize, &c.lStatus); },
         -4003, -1013},
        {"a source without a size", [](DecodeCall& c) { return JpegDecoder(c.stream.data(), &c.pDes, &c.ni, nullptr, &c.lStatus); },
         -4003, -1013},
        {"8 lines a call",
         [](DecodeCall& c) {
             c.ni.Jpeg.JPEGDecodeLines = 8;
             return c.Run();
         },
         -4003, -1007},
        {"a start line without a line count",
         [](DecodeCall& c) {
             c.ni.Jpeg.JPEGDecodeStartLine = 16;
             return c.Run();
         },
         -4003, -1007},
        {"no source", [](DecodeCall& c) { return JpegDecoder(nullptr, &c.pDes, &c.ni, &c.ulSize, &c.lStatus); }, -4007,
         -1018},
        {"size 0",
         [](DecodeCall& c) {
             c.ulSize = 0;
             return c.Run();
         },
         -4007, -1018},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeCall call(s);
        EXPECT_EQ(c.run(call), c.lMsg);
        EXPECT_EQ(call.lStatus, c.lStatus);
        EXPECT_EQ(call.pDes, nullptr);
        // The plus sign makes a copy: the record is packed, and a reference as EXPECT_EQ takes it
        // cannot bind to such a field.
        EXPECT_EQ(+call.ni.OutImage.ImageWidth, 7u);   // the record's outputs untouched
        EXPECT_EQ(+call.ni.InImage.XRes, 1);
    }

    // Neither buffer: the context named in the record is closed.
    DecodeCall call(s);
    // The first 16 of 40 lines leave the context open, so there is something to close.
    call.ni.Jpeg.JPEGDecodeLines = 16;
    ASSERT_EQ(call.Run(), 0);
    const uint8_t byOpen = call.ni.QZJPGImageId;
    ASSERT_NE(byOpen, 0);
    // The size is null here as well: closing needs only the record.
    EXPECT_EQ(JpegDecoder(nullptr, nullptr, &call.ni, nullptr, &call.lStatus), 0);
    EXPECT_EQ(call.lStatus, 0);
    EXPECT_EQ(call.ni.QZJPGImageId, 0);
    EXPECT_EQ(jpgGetJpegContext(byOpen), nullptr);
}

// The record describes the decoded image: layout from OutMode, depth,
// samples, kind (bit 7 kept), pitch and the stream's resolutions. Without a
// destination only the header is read.
TEST(JpegDecoderExport, DescribesTheImage)
{
    struct Case {
        const char* name;
        int nComponents;
        uint16_t wOutMode;
        bool blDestination;
        int nBits, nSeq;
        uint8_t byScanMode;
    };
    // Bit 7 in 0x0090 does not disturb the choice of layout, and kind 2 falls back to order 1 for
    // a colour stream. Without a destination the requested 32-bit layout is not applied: the
    // record reads 24 bits and 0x84. nSeq is not used in those two cases.
    const Case cases[] = {
        {"colour, order 1", 3, 0x0004, true, 24, 1, 0x84},
        {"colour, R, G, B, pad", 3, 0x0008, true, 32, 2, 0x88},
        {"colour, pad, R, G, B", 3, 0x0090, true, 32, 5, 0x90},
        {"colour, any other kind", 3, 0x0002, true, 24, 1, 0x84},
        {"gray", 1, 0x0008, true, 8, 0, 0x82},
        {"colour header only", 3, 0x0008, false, 24, 0, 0x84},
        {"gray header only", 1, 0x0004, false, 8, 0, 0x82},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resolutions of 600 and 150, far from the default pair, have to come from the stream and
        // replace the 1 set beforehand.
        const Bytes s = RefStream(45, 37, c.nComponents, Colour(2, 2, 600, 150));
        DecodeCall call(s);
        call.ni.OutImage.OutMode = c.wOutMode;
        ASSERT_EQ(call.Run(c.blDestination), 0);
        EXPECT_EQ(call.lStatus, 0);
        const NIDATA_InImage& in = call.ni.InImage;
        EXPECT_EQ(+in.Pixel, 45u);
        EXPECT_EQ(+in.Line, 37u);
        EXPECT_EQ(+call.ni.OutImage.ImageWidth, 45u);
        EXPECT_EQ(+call.ni.OutImage.ImageHeight, 37u);
        EXPECT_EQ(in.BitsPerPixel, c.nBits);
        EXPECT_EQ(in.SamplePerPixel, c.nBits / 8);
        EXPECT_EQ(+in.BytesPerLine, uint32_t(45 * c.nBits / 8));
        EXPECT_EQ(+in.XRes, 600);
        EXPECT_EQ(+in.YRes, 150);
        EXPECT_EQ(in.ScanMode, c.byScanMode);
        // A whole image and a header-only call both end without an open context.
        EXPECT_EQ(call.ni.QZJPGImageId, 0);
        if (c.blDestination) {
            const OwnDecoded want = OwnDecode(s, c.nBits, c.nSeq);
            ASSERT_NE(call.pDes, nullptr);
            EXPECT_EQ(std::memcmp(call.pDes, want.pixels.data(), want.pixels.size()), 0);
        } else {
            EXPECT_EQ(call.pDes, nullptr);
        }
    }
}

// 16 lines a call, the start line moving on, gives the whole image.
TEST(JpegDecoderExport, StripLoopEqualsTheWholeImage)
{
    const Bytes s = RefStream(90, 75, 3, Colour(2, 2));
    const OwnDecoded whole = OwnDecode(s, 24, 1);
    std::vector<uint8_t> lines;
    DecodeCall call(s);
    // 16 lines are one MCU row at 2x2 sampling. The record carries the context id from call to
    // call, so the same record has to be used throughout.
    call.ni.Jpeg.JPEGDecodeLines = 16;
    for (int y = 0; y < 75; y += 16) {
        call.ni.Jpeg.JPEGDecodeStartLine = uint16_t(y);
        // Each call gets a null destination pointer and makes a buffer of its own; the previous
        // strip was already copied to lines.
        FreeMemory(call.pDes);
        call.pDes = nullptr;
        ASSERT_EQ(call.Run(), 0) << y;
        // A line is 90 * 3 = 270 bytes. The last strip starts at 64 and adds 75 - 64 = 11 lines,
        // so that lines ends with exactly the size of the whole image.
        const size_t n = size_t(std::min(16, 75 - y)) * 270;
        lines.insert(lines.end(), call.pDes, call.pDes + n);
        // The id stays set while lines are left and turns 0 with the strip starting at 64.
        EXPECT_EQ(call.ni.QZJPGImageId == 0, y + 16 >= 75);
    }
    EXPECT_TRUE(lines == whole.pixels);
}

TEST(JpegDecoderExport, DamagedDataIsAWarning)
{
    const Bytes s = RefStream(64, 64, 3, Colour(2, 2));
    // Cut 400 bytes after the start of the scan segment: all headers are intact and the coded data
    // ends early.
    DecodeCall call(Bytes(s.begin(), s.begin() + long(SegmentAt(s, 0xDA) + 400)));
    EXPECT_EQ(call.Run(), 0);
    EXPECT_EQ(call.lStatus, -1007);
    EXPECT_NE(call.pDes, nullptr);
    // The record is filled in despite the warning, so the caller can still use the buffer.
    EXPECT_EQ(+call.ni.InImage.Pixel, 64u);
}

} // namespace
