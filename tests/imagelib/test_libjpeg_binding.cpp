// The libjpeg-turbo binding with the system's libjpeg-turbo linked beside the
// program as "libjpeg-turbo.so": its streams and pixels against libjpeg-turbo
// called directly, its strips, its refusals, and the encode and decode frames
// that choose it.
#include "JpegStreams.h"
#include "OwnEncode.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/JPGLibJPEG.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test gets a freshly started library with the binding loaded. A failed ASSERT in SetUp skips
// the test body, but TearDown still runs and stops the library.
class LibJPEGBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library has to be started first, because the start loads libjpeg-turbo and the next
        // line asks for the result.
        ASSERT_EQ(InitializeLib(nullptr), 0);
        ASSERT_EQ(jpgQZIsLibJPEGLoaded(), 1) << "libjpeg-turbo.so is not beside the test program";
        ASSERT_EQ(jpgDoRunLibJPEG(0), 1);
    }
    void TearDown() override { TerminateLib(); }
};

// The -1 defaults keep a call that never ran from looking like success, which is 0 in both fields.
struct Encoded {
    long lMsg = -1, lStatus = -1;
    Bytes stream;
};

// A whole image through the binding's encoder context.
Encoded BindingEncode(const SyntheticImage& img, int32_t lQuality, int32_t lSeq, int32_t lBits, int32_t lPitch = 0,
                      int32_t lXRes = 300, int32_t lYRes = 200)
{
    // Runs initialise, write and finish in turn, each only if the one before returned 0, so lMsg
    // holds the first failure. Id 0 asks for a new context, and a pitch of 0 stands for rows
    // without padding.
    Encoded e;
    uint8_t byId = 0;
    const int32_t nPitch = lPitch ? lPitch : img.nWidth * img.nBytesPerPixel;
    e.lMsg = jpgLibJPEGEncoderInitialize(&byId, lQuality, lSeq, lBits, img.nWidth, img.nHeight, lXRes, lYRes,
                                         &e.lStatus);
    if (e.lMsg == 0)
        e.lMsg = jpgLibJPEGEncoderWriteStrip(&byId, img.data.data(), img.nHeight, nPitch, &e.lStatus);
    uint8_t* pOut = nullptr;
    uint64_t ulSize = 0;
    if (e.lMsg == 0)
        e.lMsg = jpgLibJPEGEncoderFinish(&byId, &pOut, &ulSize, &e.lStatus);
    // The id must be 0 whether the sequence succeeded or was refused, because either way the
    // context is closed.
    EXPECT_EQ(byId, 0);
    // The finished stream is a block that the caller must give back through FreeMemory, so it is
    // copied out first.
    if (pOut)
        e.stream.assign(pOut, pOut + ulSize);
    FreeMemory(pOut);
    jpgReset(&byId, 0);
    return e;
}

// libjpeg-turbo called directly with the settings the quality word means.
Bytes DirectEncode(const SyntheticImage& rgbOrGray, int nQualityWord, int nXRes = 300, int nYRes = 200)
{
    // Bits 4 to 6 of the word choose the luma factors: 0 is 2x1, 1 is 1x1, 2 is 1x2, 3 is 2x2. The
    // tables have four entries, so a colour caller must stay at index 3 or below. Gray never reads
    // them, which is why 0x4A works for it.
    static const int kH[4] = {2, 1, 1, 2}, kV[4] = {1, 1, 2, 2};
    RefEncodeOptions o;
    const int nIndex = (nQualityWord >> 4) & 7;
    // The low four bits spread over qualities 20 to 98. For 0x3A this is 10 * 78 / 15 + 20 = 72;
    // the division is integral, so 12 gives 62 + 20 = 82.
    o.nQuality = (nQualityWord & 15) * 78 / 15 + 20;
    o.nLumaH = rgbOrGray.nBytesPerPixel == 1 ? 1 : kH[nIndex];
    o.nLumaV = rgbOrGray.nBytesPerPixel == 1 ? 1 : kV[nIndex];
    o.nXDensity = nXRes;
    o.nYDensity = nYRes;
    return RefEncode(rgbOrGray.data.data(), rgbOrGray.nWidth, rgbOrGray.nHeight, rgbOrGray.nBytesPerPixel, o);
}

TEST_F(LibJPEGBinding, StreamsEqualDirectCompression)
{
    struct Case {
        int nQualityWord, nBits, nSeq, nWidth, nHeight;
    };
    // The cases pair the pixel sequences with depths of 8, 24 and 32 bits. Many sizes are not
    // multiples of 8 or 16, so the padding of partial blocks at the edges must match too.
    const Case kCases[] = {
        {0x0A, 24, 1, 97, 61},  {0x1A, 24, 3, 64, 48},  {0x2C, 32, 2, 33, 17},  {0x3A, 32, 4, 120, 35},
        {0x3A, 32, 5, 51, 40},  {0x0F, 8, 0, 77, 29},   {0x4A, 8, 0, 40, 23},   {0x00, 24, 1, 16, 16},
        {0x3F, 32, 1, 45, 33},  {0x1A, 32, 3, 19, 50},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "word 0x" << std::hex << c.nQualityWord << std::dec << ", " << c.nBits
                                          << " bits, sequence " << c.nSeq << ", " << c.nWidth << "x" << c.nHeight);
        const SyntheticImage page = PageFor(c.nWidth, c.nHeight, c.nBits, c.nSeq);
        const Encoded e = BindingEncode(page, c.nQualityWord, c.nSeq, c.nBits);
        ASSERT_EQ(e.lMsg, 0);
        EXPECT_EQ(e.lStatus, 0);
        // The reference always starts from the plain RGB page, while the binding gets the page
        // laid out for its sequence. Equal streams therefore also show that channels were
        // reordered and pad bytes skipped.
        SyntheticImage ref = MakeSyntheticPage(c.nWidth, c.nHeight);
        if (c.nBits == 8)
            ref = ToGray(ref);
        EXPECT_EQ(e.stream, DirectEncode(ref, c.nQualityWord));
    }
}

TEST_F(LibJPEGBinding, EncoderRefusals)
{
    const SyntheticImage page = PageFor(16, 16, 24, 1);
    struct Case {
        const char* pszWhat;
        int32_t lQuality, lSeq, lBits, lWidth, lHeight;
        long lMsg, lStatus;
    };
    // Bit depths that do not suit the sequence give -4002 with status -1006; a bad sequence, size
    // or sampling index gives -4003 with -1007. Index 4 is refused here for colour although the
    // gray case above passes with it.
    const Case kCases[] = {
        {"sequence 6", 0x1A, 6, 24, 16, 16, -4003, -1007},
        {"gray with a colour sequence", 0x1A, 1, 8, 16, 16, -4002, -1006},
        {"16 bits", 0x1A, 1, 16, 16, 16, -4002, -1006},
        {"width 0", 0x1A, 1, 24, 0, 16, -4003, -1007},
        {"sampling index 4 for colour", 0x4A, 1, 24, 16, 16, -4003, -1007},
        {"sampling index 7 for 32 bits", 0x7A, 2, 32, 16, 16, -4003, -1007},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        uint8_t byId = 0;
        // The refusal closes the context the byte named.
        long lStatus = 0;
        ASSERT_EQ(jpgLibJPEGEncoderInitialize(&byId, 0x1A, 1, 24, 16, 16, 300, 300, &lStatus), 0);
        // Kept aside because the refusal sets byId to 0, and the old number is needed to ask
        // whether the context is really gone.
        const uint8_t byOpen = byId;
        EXPECT_EQ(jpgLibJPEGEncoderInitialize(&byId, c.lQuality, c.lSeq, c.lBits, c.lWidth, c.lHeight, 300, 300,
                                              &lStatus),
                  c.lMsg);
        EXPECT_EQ(lStatus, c.lStatus);
        EXPECT_EQ(byId, 0);
        uint8_t byStale = byOpen;
        // -4005 shows that the context itself was closed, not just the caller's byte cleared. The
        // pitch of 48 is right for 16 pixels of three bytes, so it cannot be the cause.
        EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&byStale, page.data.data(), 16, 48, &lStatus), -4005);
    }
    long lStatus = 0;
    // Id 65 must be rejected as an id, with a code different from that for bad image parameters. A
    // null id pointer gives the same return value.
    uint8_t byId = 65;
    EXPECT_EQ(jpgLibJPEGEncoderInitialize(&byId, 0x1A, 1, 24, 16, 16, 300, 300, &lStatus), -4000);
    EXPECT_EQ(lStatus, -1015);
    EXPECT_EQ(jpgLibJPEGEncoderInitialize(nullptr, 0x1A, 1, 24, 16, 16, 300, 300, &lStatus), -4000);
}

TEST_F(LibJPEGBinding, StripCallsCheckTheirContext)
{
    const SyntheticImage page = PageFor(16, 16, 32, 2);
    long lStatus = 0;
    uint8_t byDecoder = 0, byEncoder = 0;
    const Bytes stream = RefStream(16, 16, 3);
    // The null arguments show that a caller may leave out the image information.
    ASSERT_EQ(jpgLibJPEGDecoderInitialize(&byDecoder, stream.data(), stream.size(), 2, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &lStatus),
              0);
    // A strip write on a decoder context, and on id 0.
    uint8_t byWrong = byDecoder;
    EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&byWrong, page.data.data(), 16, 64, &lStatus), -4005);
    EXPECT_EQ(lStatus, -1015);
    EXPECT_EQ(byWrong, 0);
    EXPECT_EQ(jpgLibJPEGDecoderLinesLeft(byDecoder), -1) << "the refusal closes the context";
    EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&byWrong, page.data.data(), 16, 64, &lStatus), -4005);
    uint8_t* pOut = nullptr;
    uint64_t ulSize = 0;
    // Finishing with id 0 counts as success with status 0, unlike writing a strip, so cleanup code
    // may call it after a refusal has cleared the id.
    EXPECT_EQ(jpgLibJPEGEncoderFinish(&byWrong, &pOut, &ulSize, &lStatus), 0);
    EXPECT_EQ(lStatus, 0);
    EXPECT_EQ(jpgLibJPEGDecoderFinish(&byWrong, &lStatus), 0);

    // A pitch of three bytes a pixel is too short for sequence 2.
    ASSERT_EQ(jpgLibJPEGEncoderInitialize(&byEncoder, 0x1A, 2, 32, 16, 16, 300, 300, &lStatus), 0);
    // Sequence 2 has four bytes a pixel, so 16 pixels need a pitch of 64. The refusal closes the
    // encoder context as well.
    EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&byEncoder, page.data.data(), 16, 48, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1007);
    EXPECT_EQ(byEncoder, 0);
    // byDecoder still holds the number of the context closed above, because only its copy was
    // cleared. The initialise must succeed with it all the same.
    ASSERT_EQ(jpgLibJPEGDecoderInitialize(&byDecoder, stream.data(), stream.size(), 5, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &lStatus),
              0);
    uint8_t* pLines = nullptr;
    // Sequence 5 also gives four bytes a pixel, so 48 is too short here as well. No output block
    // may be handed over on this failure.
    EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&byDecoder, &pLines, 16, 48, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1007);
    EXPECT_EQ(pLines, nullptr);
    EXPECT_EQ(byDecoder, 0);
}

TEST_F(LibJPEGBinding, ContextsAboveId32AreUsable)
{
    const Bytes stream = RefStream(16, 16, 1);
    // Forty contexts stay open together, which pushes the last id beyond 32.
    std::vector<uint8_t> ids(40, 0);
    long lStatus = 0;
    for (uint8_t& byId : ids)
        ASSERT_EQ(jpgLibJPEGDecoderInitialize(&byId, stream.data(), stream.size(), 0, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, &lStatus),
                  0);
    // A reference, so that the finish clears the entry in the vector itself and the closing loop
    // does not reset a context that is already gone.
    uint8_t& byLast = ids.back();
    ASSERT_GT(byLast, 32);
    int32_t nBits = 0, nWidth = 0, nHeight = 0;
    // With an open context the information comes from that context, so no stream is passed.
    EXPECT_EQ(jpgLibJPEGDecoderGetImageInfo(&byLast, nullptr, 0, &nBits, &nWidth, &nHeight, nullptr, nullptr,
                                            &lStatus),
              0);
    EXPECT_EQ(nWidth, 16);
    uint8_t* pLines = nullptr;
    // A line count of 0 reads the lines that remain, hence none are left afterwards. The pitch of
    // 16 fits 16 gray pixels of one byte.
    EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&byLast, &pLines, 0, 16, &lStatus), 0);
    EXPECT_EQ(jpgLibJPEGDecoderLinesLeft(byLast), 0);
    EXPECT_EQ(jpgLibJPEGDecoderFinish(&byLast, &lStatus), 0);
    EXPECT_EQ(byLast, 0);
    FreeMemory(pLines);
    for (uint8_t& byId : ids)
        jpgReset(&byId, 0);
}

TEST_F(LibJPEGBinding, DecodedPixelsFollowTheSequence)
{
    // Luma factors of 2x2 make the decoder upsample the chroma in both directions, so the
    // comparison covers that step too.
    const Bytes colour = RefStream(53, 37, 3, [] {
        RefEncodeOptions o;
        o.nLumaH = 2;
        o.nLumaV = 2;
        return o;
    }());
    const Bytes gray = RefStream(41, 19, 1);
    struct Case {
        const Bytes* pStream;
        int32_t lSeq;
        int nBits;
        // Byte offsets of red, green, blue and pad within one output pixel. Sequence 3 is BGR, for
        // example, so red is at 2 and blue at 0; sequence 5 puts the pad byte first. Gray has one
        // byte, so its three offsets are 0.
        int oR, oG, oB, oPad;   // oPad -1: no pad byte
    };
    const Case kCases[] = {
        {&gray, 0, 8, 0, 0, 0, -1},   {&gray, 3, 8, 0, 0, 0, -1},   {&colour, 0, 24, 0, 1, 2, -1},
        {&colour, 1, 24, 0, 1, 2, -1}, {&colour, 2, 32, 0, 1, 2, 3}, {&colour, 3, 24, 2, 1, 0, -1},
        {&colour, 4, 32, 2, 1, 0, 3}, {&colour, 5, 32, 1, 2, 3, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.nBits << " bits, sequence " << c.lSeq);
        const RefDecoded ref = RefDecode(c.pStream->data(), c.pStream->size());
        ASSERT_TRUE(ref.blOk);
        uint8_t byId = 0;
        long lStatus = 0;
        int32_t nBits = 0, nWidth = 0, nHeight = 0, nX = 0, nY = 0;
        ASSERT_EQ(jpgLibJPEGDecoderInitialize(&byId, c.pStream->data(), c.pStream->size(), c.lSeq, &nBits, &nWidth,
                                              &nHeight, &nX, &nY, &lStatus),
                  0);
        EXPECT_EQ(nBits, c.nBits);
        EXPECT_EQ(nWidth, ref.nWidth);
        EXPECT_EQ(nHeight, ref.nHeight);
        EXPECT_EQ(nX, 300);
        const int nStep = c.nBits / 8;
        // For 53 pixels of four bytes the pitch becomes 215 instead of 212. A decoder that packed
        // its rows tightly would shift each row after the first and fail the comparison.
        const int32_t nPitch = nWidth * nStep + 3;   // a pitch beyond the pixels
        uint8_t* pLines = nullptr;
        ASSERT_EQ(jpgLibJPEGDecoderReadStrip(&byId, &pLines, 0, nPitch, &lStatus), 0);
        EXPECT_EQ(lStatus, 0);
        EXPECT_EQ(jpgLibJPEGDecoderFinish(&byId, &lStatus), 0);
        size_t nWrong = 0;
        for (int y = 0; y < nHeight; ++y)
            for (int x = 0; x < nWidth; ++x) {
                const uint8_t* p = pLines + size_t(y) * nPitch + size_t(x) * nStep;
                // The reference rows have no padding, so their index uses the width and the
                // component count rather than the pitch.
                const uint8_t* r = &ref.pixels[(size_t(y) * nWidth + x) * ref.nComponents];
                const bool blGray = ref.nComponents == 1;
                // Each wrong pixel adds one, which leads to a single check at the end instead of
                // one per pixel. For gray the three comparisons use the same reference byte, and a
                // pad byte must be 0.
                nWrong += p[c.oR] != r[0] || p[c.oG] != r[blGray ? 0 : 1] || p[c.oB] != r[blGray ? 0 : 2] ||
                          (c.oPad >= 0 && p[c.oPad] != 0);
            }
        EXPECT_EQ(nWrong, 0u);
        FreeMemory(pLines);
    }
}

TEST_F(LibJPEGBinding, DensityUnits)
{
    struct Case {
        int nUnit, nX, nY, nExpectX, nExpectY;
    };
    // Unit 2 is dots per centimetre and is converted to inches with rounding: 100 * 2.54 = 254,
    // and 40 * 2.54 = 101.6 becomes 102. Unit 0 gives only an aspect ratio, so there is no
    // resolution to report.
    const Case kCases[] = {{1, 300, 200, 300, 200}, {2, 100, 40, 254, 102}, {0, 1, 1, -7, -9}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nUnit);
        RefEncodeOptions o;
        o.nDensityUnit = c.nUnit;
        o.nXDensity = c.nX;
        o.nYDensity = c.nY;
        const Bytes s = RefStream(16, 16, 3, o);
        uint8_t byId = 0;
        long lStatus = 0;
        // Values that no density can have; for unit 0 they must survive, which shows that the
        // outputs were left alone.
        int32_t nX = -7, nY = -9;
        // With id 0 the information is read from the stream passed in, the counterpart of the call
        // on an open context.
        EXPECT_EQ(jpgLibJPEGDecoderGetImageInfo(&byId, s.data(), s.size(), nullptr, nullptr, nullptr, &nX, &nY,
                                                &lStatus),
                  0);
        EXPECT_EQ(nX, c.nExpectX);
        EXPECT_EQ(nY, c.nExpectY);
    }
}

TEST_F(LibJPEGBinding, LineCountsOfTheEncoder)
{
    const SyntheticImage page = PageFor(24, 32, 24, 1);
    long lStatus = 0;
    // Surplus lines are dropped: the stream is that of the image height.
    uint8_t byId = 0;
    // The context is opened for 16 lines, but the write below offers 32 at a pitch of 24 * 3 = 72.
    ASSERT_EQ(jpgLibJPEGEncoderInitialize(&byId, 0x1A, 1, 24, 24, 16, 300, 200, &lStatus), 0);
    EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&byId, page.data.data(), 32, 72, &lStatus), 0);
    uint8_t* pOut = nullptr;
    uint64_t ulSize = 0;
    EXPECT_EQ(jpgLibJPEGEncoderFinish(&byId, &pOut, &ulSize, &lStatus), 0);
    SyntheticImage top = MakeSyntheticPage(24, 32);
    // Rows are stored from the top without gaps, so shortening the data keeps exactly the first 16
    // of them.
    top.nHeight = 16;
    top.data.resize(24 * 16 * 3);
    EXPECT_EQ(Bytes(pOut, pOut + ulSize), DirectEncode(top, 0x1A));
    FreeMemory(pOut);

    // Fewer lines than the height: a stream, with the warning status.
    ASSERT_EQ(jpgLibJPEGEncoderInitialize(&byId, 0x1A, 1, 24, 24, 32, 300, 200, &lStatus), 0);
    EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&byId, page.data.data(), 20, 72, &lStatus), 0);
    pOut = nullptr;
    EXPECT_EQ(jpgLibJPEGEncoderFinish(&byId, &pOut, &ulSize, &lStatus), 0);
    // The finish returns 0 although only 20 of 32 lines came; only the status tells the caller
    // that the image is incomplete.
    EXPECT_EQ(lStatus, -1007);
    EXPECT_GT(ulSize, 0u);
    FreeMemory(pOut);

    // No line at all.
    ASSERT_EQ(jpgLibJPEGEncoderInitialize(&byId, 0x1A, 1, 24, 24, 32, 300, 200, &lStatus), 0);
    pOut = nullptr;
    // Without a single line there is no stream to hand over. The call fails, leaves pOut null and
    // still closes the context.
    EXPECT_EQ(jpgLibJPEGEncoderFinish(&byId, &pOut, &ulSize, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1007);
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(byId, 0);
}

TEST_F(LibJPEGBinding, StreamOutgrowingTheFirstBufferIsFreedRightly)
{
    // Noise at the highest quality without subsampling compresses to more
    // than the 4,000,000 bytes the memory destination starts with.
    const int nWidth = 1400, nHeight = 1100;
    SyntheticImage noise{nWidth, nHeight, 3, std::vector<uint8_t>(size_t(nWidth) * nHeight * 3)};
    SyntheticRandom rnd(7);
    for (uint8_t& b : noise.data)
        b = uint8_t(rnd.Next());
    const uint32_t dwLevel = jpgGetDebugLevel();
    // Block accounting has to be on before the baseline is read, or the later counts would have
    // nothing to compare with. The earlier level is saved for the end of the test.
    jpgSetDebugInfo(QZ_DEBUG_ACCOUNTING, "/tmp/");
    const uint32_t dwBlocks = jpgGetMemoryUsage().dwBlocks;
    const Encoded e = BindingEncode(noise, 0x1F, 1, 24);
    ASSERT_EQ(e.lMsg, 0);
    // If the stream stayed within the first buffer, the growth would not happen and the block
    // count would prove nothing about it.
    EXPECT_GT(e.stream.size(), 4000000u);
    EXPECT_EQ(e.stream, DirectEncode(noise, 0x1F));
    EXPECT_EQ(jpgGetMemoryUsage().dwBlocks, dwBlocks) << "every block of the library went back to it";

    // The same growth abandoned half-way: the reset frees the grown block.
    uint8_t byId = 0;
    long lStatus = 0;
    ASSERT_EQ(jpgLibJPEGEncoderInitialize(&byId, 0x1F, 1, 24, nWidth, nHeight, 300, 300, &lStatus), 0);
    // Eight lines are held back so that the image is still unfinished when the context is reset.
    // No finish has passed the block on, so the reset is the only call that can free it.
    ASSERT_EQ(jpgLibJPEGEncoderWriteStrip(&byId, noise.data.data(), nHeight - 8, nWidth * 3, &lStatus), 0);
    jpgReset(&byId, 0);
    EXPECT_EQ(jpgGetMemoryUsage().dwBlocks, dwBlocks);
    jpgSetDebugInfo(dwLevel, "/tmp/");
}

TEST_F(LibJPEGBinding, DamagedDataIsReportedAsByTheOwnDecoder)
{
    const Bytes whole = RefStream(64, 64, 3);
    // Half of the stream still contains a complete header, so the initialise succeeds and the
    // damage appears only when lines are read.
    const Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    uint8_t byId = 0;
    long lStatus = 0;
    int32_t nBits = 0, nWidth = 0, nHeight = 0;
    ASSERT_EQ(jpgLibJPEGDecoderInitialize(&byId, cut.data(), cut.size(), 1, &nBits, &nWidth, &nHeight, nullptr,
                                          nullptr, &lStatus),
              0);
    uint8_t* pLines = nullptr;
    EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&byId, &pLines, 0, nWidth * 3, &lStatus), 0);
    // Missing data is not an error: the call returns 0 with its lines, and the status -1007 warns
    // that the image is incomplete.
    EXPECT_EQ(lStatus, -1007);
    EXPECT_EQ(jpgLibJPEGDecoderFinish(&byId, &lStatus), 0);
    FreeMemory(pLines);

    // Through the frame, next to the own decoder's result for the same page.
    NIDATA ni{};
    uint64_t ulSize = cut.size();
    unsigned char* pOut = nullptr;
    // The cast only suits the frame's non-const parameter. The record is zeroed, so no sequence or
    // strip is requested.
    EXPECT_EQ(JpegDecoder(const_cast<unsigned char*>(cut.data()), &pOut, &ni, &ulSize, &lStatus), 0);
    EXPECT_EQ(lStatus, -1007);
    FreeMemory(pOut);
    pOut = nullptr;
    uint8_t byOwn = 0;
    int32_t nPitch = 0;
    EXPECT_EQ(jpgDecoder(&byOwn, cut.data(), &pOut, cut.size(), 0, 0, 1, &nBits, &nWidth, &nHeight, &nPitch,
                         nullptr, nullptr, &lStatus),
              0);
    EXPECT_EQ(lStatus, -1007);
    FreeMemory(pOut);
}

TEST_F(LibJPEGBinding, FramesUseLibJPEG)
{
    // Encoding: the page of a 32-bit record in ScanMode 16 (sequence 5).
    const SyntheticImage page = PageFor(70, 45, 32, 5);
    NIDATA ni = EncodeRecord(70, 45, 32, 16, 0x3A);
    // These match the default densities of DirectEncode; other values would change the header and
    // with it the comparison of whole streams.
    ni.InImage.XRes = 300;
    ni.InImage.YRes = 200;
    unsigned char* pOut = nullptr;
    uint64_t ulSize = 0;
    long lStatus = 0;
    ASSERT_EQ(JpegEncoder(const_cast<unsigned char*>(page.data.data()), &pOut, &ni, &ulSize, &lStatus), 0);
    const Bytes stream(pOut, pOut + ulSize);
    EXPECT_EQ(stream, DirectEncode(MakeSyntheticPage(70, 45), 0x3A));
    FreeMemory(pOut);

    // Decoding in strips of 16 lines equals the whole image.
    auto decode = [&](uint16_t wLines) {
        // One record serves the whole loop, because its QZJPGImageId carries the open context from
        // one strip to the next.
        NIDATA d{};
        d.OutImage.OutMode = 16;   // sequence 5
        d.Jpeg.JPEGDecodeLines = wLines;
        Bytes all;
        uint64_t ulIn = stream.size();
        // With 0 lines the step is the full height, so the loop runs once. With 16 it starts at 0,
        // 16 and 32.
        for (int nPosY = 0; nPosY < 45; nPosY += wLines ? wLines : 45) {
            d.Jpeg.JPEGDecodeStartLine = uint16_t(nPosY);
            unsigned char* pLines = nullptr;
            EXPECT_EQ(JpegDecoder(const_cast<unsigned char*>(stream.data()), &pLines, &d, &ulIn, &lStatus), 0);
            EXPECT_EQ(d.InImage.BitsPerPixel, 32);
            EXPECT_EQ(d.InImage.Pixel, 70u);
            // The last strip is shorter: at 32 only 45 - 32 = 13 rows remain. Copying 16 would
            // read past the rows that the image has. A row is 70 * 4 = 280 bytes.
            const int nRows = wLines && 45 - nPosY > wLines ? wLines : 45 - nPosY;
            all.insert(all.end(), pLines, pLines + size_t(nRows) * 280);
            FreeMemory(pLines);
        }
        EXPECT_EQ(d.QZJPGImageId, 0) << "the last strip closes the context";
        return all;
    };
    const Bytes whole = decode(0);
    EXPECT_EQ(decode(16), whole);
    const RefDecoded ref = RefDecode(stream.data(), stream.size());
    // Three reference bytes become four output bytes. The sizes must agree before the loop indexes
    // both buffers.
    ASSERT_EQ(whole.size(), ref.pixels.size() / 3 * 4);
    for (size_t i = 0; i < ref.pixels.size() / 3; ++i) {
        // Sequence 5 puts the pad byte, always 0, before red, green and blue.
        ASSERT_EQ(whole[i * 4], 0);
        ASSERT_EQ(0, std::memcmp(&whole[i * 4 + 1], &ref.pixels[i * 3], 3)) << "pixel " << i;
    }
}

TEST(LibJPEGBindingSetup, SimdSettingFollowsTheSanitizers)
{
    const char* const kSanitizers[] = {"VALGRIND_OPTS", "MSAN_OPTIONS", "ASAN_OPTIONS", "TSAN_OPTIONS",
                                       "UBSAN_OPTIONS"};
    // Variables already set for the test run would influence the cases, so they are removed and
    // put back at the end. The values are copied because unsetenv may invalidate the pointer from
    // getenv.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* pszName : kSanitizers)
        if (const char* v = std::getenv(pszName)) {
            saved.emplace_back(pszName, v);
            unsetenv(pszName);
        }
    const char* pszOld = std::getenv("JSIMD_FORCENONE");
    // Copied for the same reason; later pszOld is only tested for null, to tell an unset variable
    // from an empty one.
    const std::string strOld = pszOld ? pszOld : "";
    struct Case {
        const char* pszSanitizer;   // set to "1" for the start, or null
        const char* pszPreset;      // JSIMD_FORCENONE before the start, or null
        const char* pszExpect;
    };
    // Without a sanitizer variable the setting becomes "0", and with one "1", which turns SIMD off
    // in libjpeg-turbo. A value set beforehand wins in both directions, as the last two cases
    // show.
    const Case kCases[] = {{nullptr, nullptr, "0"}, {"TSAN_OPTIONS", nullptr, "1"}, {"UBSAN_OPTIONS", "0", "0"},
                           {nullptr, "1", "1"}};
    for (const Case& c : kCases) {
        unsetenv("JSIMD_FORCENONE");
        if (c.pszPreset)
            setenv("JSIMD_FORCENONE", c.pszPreset, 1);
        if (c.pszSanitizer)
            setenv(c.pszSanitizer, "1", 1);
        // The environment must be ready before this call, since the setting is made during the
        // start. That is why the test does not use the fixture, which would have started the
        // library already.
        ASSERT_EQ(InitializeLib(nullptr), 0);
        ASSERT_EQ(jpgQZIsLibJPEGLoaded(), 1);
        const char* pszValue = std::getenv("JSIMD_FORCENONE");
        // The replacement text avoids streaming a null pointer and makes an unset variable fail
        // the comparison visibly.
        EXPECT_STREQ(pszValue ? pszValue : "(unset)", c.pszExpect);
        TerminateLib();
        EXPECT_EQ(jpgQZIsLibJPEGLoaded(), 0) << "the last stop unloads";
        if (c.pszSanitizer)
            unsetenv(c.pszSanitizer);
    }
    for (const auto& kv : saved)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // Restores the exact earlier state, including the case where the variable did not exist.
    if (pszOld)
        setenv("JSIMD_FORCENONE", strOld.c_str(), 1);
    else
        unsetenv("JSIMD_FORCENONE");
}

TEST(LibJPEGBindingSetup, LibraryFileName)
{
    char sz[32] = "xxxx";
    EXPECT_EQ(jpgLibJPEGGetLibraryFileName(sz, sizeof sz), 1);
    EXPECT_STREQ(sz, "libjpeg.so.62");
    std::strcpy(sz, "xxxx");
    // The name has 13 characters and needs 14 bytes with its terminator. A size of 13 fails and
    // leaves an empty string rather than a cut name; the buffer was refilled so that this is
    // visible.
    EXPECT_EQ(jpgLibJPEGGetLibraryFileName(sz, 13), 0);
    EXPECT_EQ(sz[0], '\0');
    EXPECT_EQ(jpgLibJPEGGetLibraryFileName(sz, 14), 1);
    EXPECT_EQ(jpgLibJPEGGetLibraryFileName(nullptr, 14), 0);
}

} // namespace
