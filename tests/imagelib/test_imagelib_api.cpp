/*
 * Tests the library's C interface from outside: start and stop counting, version text, message
 * mapping, debug settings and the JpegEncoder export. The encoder tests share one helper that
 * builds a synthetic page inside a larger source together with its NIDATA record, runs the export
 * and frees the result. What comes out is decoded by the reference decoder and compared with the
 * page by PSNR, because JPEG is lossy. Start count, debug settings and open contexts are global
 * state of the library, so the order of the calls within a test matters.
 */
#include "OwnEncode.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGCommon.h"
#include "imagelib/JPGEncoder.h"
#include "imagelib/debug.h"
#include "support/JpegReference.h"
#include "support/SyntheticPage.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Opens a small encoder context, 16 by 16, without encoding anything. The tests use its id to see
// whether a start, a stop or a reset frees contexts.
int32_t OpenContext()
{
    int32_t nId = 0;
    EXPECT_EQ(QZJPGJpegEncoder(&nId, 0, 0, 72, 8, 0, 16, 16, 0, 0), 1);
    return nId;
}

TEST(ImageLibStart, ReferenceCount)
{
    // The log folder is set before the first start so that the start and stop messages land in it.
    // The counts expected below take it that the library is not started yet.
    TestDir dir;
    ASSERT_EQ(SetDebugMode(1, dir.path().c_str()), 0);
    ASSERT_EQ(InitializeLib("x"), 0);
    const int32_t nId = OpenContext();
    ASSERT_EQ(InitializeLib(nullptr), 0);   // nested: only counts
    EXPECT_EQ(GetInitializeStatus(), 2);
    EXPECT_NE(jpgGetJpegContext(nId), nullptr);
    ASSERT_EQ(TerminateLib(), 0);
    EXPECT_EQ(GetInitializeStatus(), 1);
    EXPECT_NE(jpgGetJpegContext(nId), nullptr);
    ASSERT_EQ(TerminateLib(), 0);            // the last stop frees every context
    EXPECT_EQ(GetInitializeStatus(), 0);
    EXPECT_EQ(jpgGetJpegContext(nId), nullptr);

    // A stop without a start: a warning, a teardown, count unchanged.
    EXPECT_EQ(TerminateLib(), 0);
    EXPECT_EQ(GetInitializeStatus(), 0);
    // Read after the last call, since the file has to hold the messages of the whole sequence. The
    // searched texts are exact, down to the spaces around the equals sign and the closing line
    // breaks.
    const std::string log = TestDir::Read(dir / QZ_LOG_FILE);
    EXPECT_NE(log.find("TerminateLib Warning!!Calling in the wrong order, nQZInitializeCount=0\n"), std::string::npos);
    EXPECT_NE(log.find("InitializeLib Out: Success, nQZInitializeCount = 2\n"), std::string::npos);
    EXPECT_NE(log.find("TerminateLib Out: TerminateLib, nQZInitializeCount = 0\n\n\n\n"), std::string::npos);
}

TEST(ImageLibStart, FirstStartFreesEarlierContextsAndSetsDefaultLog)
{
    // The context is opened while the start count is still 0; the first start is what removes it.
    const int32_t nId = OpenContext();
    ASSERT_EQ(InitializeLib(nullptr), 0);
    EXPECT_EQ(jpgGetJpegContext(nId), nullptr);
    char szPath[300];
    jpgGetDebugPath(szPath, sizeof szPath);
    EXPECT_STREQ(szPath, "/tmp/");
    EXPECT_EQ(jpgGetDebugLevel(), 0u);
    // Settings given later are kept by the next first start.
    TestDir dir;
    // Set before the stop, so level 3 has to survive both the teardown and the next first start.
    SetDebugMode(3, dir.path().c_str());
    TerminateLib();
    InitializeLib(nullptr);
    EXPECT_EQ(jpgGetDebugLevel(), 3u);
    TerminateLib();
}

TEST(ImageLibStart, ExtendedStartsReportTheInterface)
{
    uint32_t dwA = 0, dwB = 0;
    // The two extended starts share the counter of the plain one, which is why the status reads 2
    // afterwards. The last two calls show that the output pointer may be null.
    EXPECT_EQ(InitializeLibEx("x", &dwA), 0);
    EXPECT_EQ(InitializeLibEx2("x", nullptr, nullptr, nullptr, &dwB), 0);
    EXPECT_EQ(dwA, 0x60000u);
    EXPECT_EQ(dwB, 0x60000u);
    EXPECT_EQ(GetInitializeStatus(), 2);
    EXPECT_EQ(InitializeLibEx("x", nullptr), 0);
    EXPECT_EQ(InitializeLibEx2("x", nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(ImageLibApi, Version)
{
    struct Case {
        long lSize;
        long lWant;
        const char* psz;
    };
    // The return value is the number of characters copied, the smaller of the size and the 7 of
    // the full text. Size 3 gives "1.4"; size 8 gives all 7 and one zero byte. Sizes of 0 and
    // below copy nothing.
    const Case cases[] = {{0, 0, ""}, {-1, 0, ""}, {3, 3, "1.4"}, {7, 7, "1.4.8.0"}, {8, 7, "1.4.8.0"}, {64, 7, "1.4.8.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lSize);
        // Larger than the biggest size tried, 64, so the guard byte behind the given size exists
        // in every case.
        char sz[80];
        std::memset(sz, 'x', sizeof sz);
        EXPECT_EQ(GetBrightleafVersion(c.lSize, sz), c.lWant);
        // Built with an explicit length, because a copy that fills the size has no terminator.
        EXPECT_EQ(std::string(sz, size_t(c.lWant)), c.psz);
        if (c.lSize > 0) {
            // The buffer is cleared up to the size and not beyond; no terminator fits in 7 or less.
            for (long i = c.lWant; i < c.lSize; ++i)
                EXPECT_EQ(sz[i], 0);
            EXPECT_EQ(sz[c.lSize], 'x');
        }
    }
    EXPECT_EQ(GetBrightleafVersion(64, nullptr), 0);
}

TEST(ImageLibApi, MessageMapping)
{
    struct Case {
        int32_t nCode;
        long lMsg, lStatus;
    };
    // Code -301 pairs message 0 with a status other than 0: the call succeeds with a warning. The
    // unlisted -500 gets the same pair as -1, and codes of 0 and above all count as success.
    const Case cases[] = {
        {-302, -4005, -1007}, {-301, 0, -1007},    {-10, -4003, -1013}, {-9, -4001, -1012}, {-8, -4000, -1007},
        {-6, -4005, -1015},   {-4, -4002, -1007},  {-3, -4004, -1015},  {-2, -4003, -1007}, {-1, -4000, -1007},
        {-500, -4000, -1007}, {0, 0, 0},           {1, 0, 0},           {7, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nCode);
        // A value that no case expects, so a status left unwritten shows up, also for the codes
        // that report 0.
        long lStatus = 12345;
        EXPECT_EQ(jpgGetQZMessage(c.nCode, &lStatus), c.lMsg);
        EXPECT_EQ(lStatus, c.lStatus);
        EXPECT_EQ(jpgGetQZMessage(c.nCode, nullptr), c.lMsg);
    }
}

TEST(ImageLibApi, DebugSettings)
{
    TestDir dir;
    struct Case {
        uint32_t dwLevel;
        std::string strFolder;
        std::string strWantPath;
        uint32_t dwWantLevel;
    };
    const std::string sub = dir / "logs";
    // The order counts: the last case keeps the folder set by the ones before it, while its level
    // 2 is still taken over. An empty folder becomes "./", and a slash is added only where the
    // name does not end in one.
    const Case cases[] = {
        {0, "", "./", 0},
        {1, sub, sub + "/", 1},
        {1, sub + "/", sub + "/", 1},
        {4, sub, sub + "/", 4},
        {5, sub, sub + "/", 5 | QZ_DEBUG_ACCOUNTING},       // above 4: accounting too
        {0x40000007, sub, sub + "/", 0x40000007 | QZ_DEBUG_ACCOUNTING},
        {2, std::string(256, 'a'), sub + "/", 2},           // too long: the folder stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strFolder.size() > 100 ? "long" : c.strFolder);
        EXPECT_EQ(SetDebugMode(c.dwLevel, c.strFolder.c_str()), 0);
        char szPath[300];
        jpgGetDebugPath(szPath, sizeof szPath);
        EXPECT_EQ(szPath, c.strWantPath);
        EXPECT_EQ(jpgGetDebugLevel(), c.dwWantLevel);
    }
    struct stat st;
    // The folder did not exist before, so the calls above created it. The mask drops the file type
    // bits and leaves the permissions: 0700, the owner alone.
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Level 0 creates nothing.
    EXPECT_EQ(SetDebugMode(0, (dir / "quiet").c_str()), 0);
    EXPECT_FALSE(TestDir::Exists(dir / "quiet"));
}

TEST(ImageLibApi, ExportsWithoutWork)
{
    int x = 0;
    EXPECT_EQ(IdentifyProductSetting(&x), 0);
    EXPECT_EQ(SetBrightleafINIPath("/nowhere"), 0);
    EXPECT_EQ(SetAndroidAssetManager(&x), 0);
    // Freeing null has to work, because EncodeCall's destructor does it whenever a call was
    // refused.
    EXPECT_EQ(FreeMemory(nullptr), 0);
}

// ---------------------------------------------------------------------------
// JpegEncoder

struct EncodeCall {
    std::vector<uint8_t> src;
    NIDATA ni{};
    unsigned char* pDes = nullptr;
    // 99 here and in lStatus is a marker that differs from the results the tests expect.
    uint64_t ulSize = 99;
    long lStatus = 99;

    // A colour page of w x h inside a larger source: 3 pixels to the left, 2
    // lines above, 5 spare bytes at the end of every line.
    EncodeCall(int w, int h, int nBits, uint8_t byScanMode, uint8_t byQuality)
    {
        const SyntheticImage img = PageFor(w, h, nBits, nBits == 8 ? 0 : jpgChannelSeqFromScanMode(byScanMode));
        // For 40 pixels at 24 bits the pitch is 43 * 3 + 5 = 134 bytes, and the page starts at
        // byte 2 * 134 + 9 = 277. The filler 0xEE gets into the picture if x, y or the pitch is
        // ignored, and the PSNR drops.
        const int nBytes = nBits / 8, nPitch = (w + 3) * nBytes + 5;
        src.assign(size_t(nPitch) * (h + 2), 0xEE);
        for (int y = 0; y < h; ++y)
            std::memcpy(&src[size_t(y + 2) * nPitch + 3 * nBytes], img.Pixel(0, y), size_t(w) * nBytes);
        ni = EncodeRecord(w, h, nBits, byScanMode, byQuality);
        ni.InImage.x = 3;
        ni.InImage.y = 2;
        ni.InImage.XRes = 300;
        ni.InImage.YRes = 200;
        ni.InImage.BytesPerLine = uint32_t(nPitch);
        ni.OutImage.OutMode = 0x0004;
        // 7 by 7 is no page size used here, so the tests can tell whether the call wrote the
        // output fields.
        ni.OutImage.ImageWidth = 7;
        ni.OutImage.ImageHeight = 7;
    }
    // pDes may hold only a buffer the library made. A test with a buffer of its own passes a
    // separate pointer.
    ~EncodeCall() { FreeMemory(pDes); }
    long Run() { return JpegEncoder(src.data(), &pDes, &ni, &ulSize, &lStatus); }
    // Builds the page again from the record, without the margins. It relies on the InImage fields
    // still holding what the constructor or the test put there.
    SyntheticImage Expected() const
    {
        return PageFor(int(ni.InImage.Pixel), int(ni.InImage.Line), ni.InImage.BitsPerPixel,
                       ni.InImage.BitsPerPixel == 8 ? 0 : jpgChannelSeqFromScanMode(ni.InImage.ScanMode));
    }
};

TEST(JpegEncoderExport, Refusals)
{
    struct Case {
        const char* name;
        void (*change)(EncodeCall&);
        long lMsg, lStatus;
    };
    // Each case spoils one thing in a call that is otherwise valid. In 0x4A the high digit 4 is
    // the sampling index, one above the highest accepted for colour, and the low digit is the
    // level. 70000 does not fit the 16-bit width of a JPEG frame header.
    const Case cases[] = {
        {"ScanMode 1", [](EncodeCall& c) { c.ni.InImage.ScanMode = 1; }, -4003, -1006},
        {"ScanMode 0x81", [](EncodeCall& c) { c.ni.InImage.ScanMode = 0x81; }, -4003, -1006},
        {"colour compression not JPEG", [](EncodeCall& c) { c.ni.OutImage.Color.Compression = 1; }, -4003, -1006},
        {"16 bits per pixel", [](EncodeCall& c) { c.ni.InImage.BitsPerPixel = 16; }, -4002, -1014},
        {"sampling index 4", [](EncodeCall& c) { c.ni.OutImage.Color.JPEGQuality = 0x4A; }, -4003, -1007},
        {"width 0", [](EncodeCall& c) { c.ni.InImage.Pixel = 0; }, -4003, -1007},
        {"height 0", [](EncodeCall& c) { c.ni.InImage.Line = 0; }, -4003, -1007},
        {"wider than 65535", [](EncodeCall& c) { c.ni.InImage.Pixel = 70000; }, -4002, -1007},
        // Blue in a fourth byte that a 3-byte pixel does not have.
        {"24 bits with pad,R,G,B", [](EncodeCall& c) { c.ni.InImage.ScanMode = 16; }, -4003, -1007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeCall call(40, 20, 24, 4, 0x1A);
        c.change(call);
        EXPECT_EQ(call.Run(), c.lMsg);
        EXPECT_EQ(call.lStatus, c.lStatus);
        EXPECT_EQ(call.pDes, nullptr);
        EXPECT_EQ(+call.ni.OutImage.OutMode, 0x0004);   // output fields untouched (copied: packed)
        EXPECT_EQ(+call.ni.OutImage.ImageWidth, 7u);
    }

    // A gray page is judged by the Gray settings of the record, not by the Color ones changed in
    // the table above.
    EncodeCall gray(40, 20, 8, 2, 0x0A);
    gray.ni.OutImage.Gray.Compression = 0;
    EXPECT_EQ(gray.Run(), -4003);
    EXPECT_EQ(gray.lStatus, -1006);

    // A missing record or size gives status -1013, a single missing buffer -1018. Both buffers
    // missing is no error but a reset, tested further down. The last call shows that the status
    // pointer itself may be null.
    EncodeCall call(40, 20, 24, 4, 0x1A);
    long lStatus = 0;
    uint64_t ulSize = 0;
    EXPECT_EQ(JpegEncoder(call.src.data(), &call.pDes, nullptr, &ulSize, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1013);
    EXPECT_EQ(JpegEncoder(call.src.data(), &call.pDes, &call.ni, nullptr, &lStatus), -4003);
    EXPECT_EQ(lStatus, -1013);
    EXPECT_EQ(JpegEncoder(nullptr, &call.pDes, &call.ni, &ulSize, &lStatus), -4007);
    EXPECT_EQ(lStatus, -1018);
    EXPECT_EQ(JpegEncoder(call.src.data(), nullptr, &call.ni, &ulSize, &lStatus), -4007);
    EXPECT_EQ(lStatus, -1018);
    EXPECT_EQ(JpegEncoder(call.src.data(), nullptr, &call.ni, &ulSize, nullptr), -4007);
}

TEST(JpegEncoderExport, EncodesEveryDepthAndScanMode)
{
    struct Case {
        const char* name;
        int nBits;
        uint8_t byScanMode, byQuality;
        int nLumaH, nLumaV;
        double dPsnrFloor;
    };
    // The high digit of the quality word picks the luminance sampling: 0 is 2x1, 1 is 1x1, 2 is
    // 1x2 and 3 is 2x2. Reduced chroma costs accuracy, so those floors are 25 to 27 against 34 for
    // 1x1.
    const Case cases[] = {
        {"gray", 8, 2, 0x0C, 1, 1, 36.0},
        {"gray ignores the sampling index", 8, 2, 0x4C, 1, 1, 36.0},
        {"colour R,G,B, 2x2", 24, 4, 0x3C, 2, 2, 25.0},
        {"colour R,G,B, 1x1", 24, 9, 0x1C, 1, 1, 34.0},
        {"24 bits in order 2", 24, 8, 0x0C, 2, 1, 27.0},
        {"32 bits R,G,B,pad", 32, 8, 0x2C, 1, 2, 26.0},
        {"32 bits pad,R,G,B", 32, 16, 0x1C, 1, 1, 34.0},
        {"32 bits order 1", 32, 15, 0x1C, 1, 1, 34.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 90 by 45 is a multiple of neither 8 nor 16, so the blocks at the right and bottom edges
        // are only partly covered by the page.
        EncodeCall call(90, 45, c.nBits, c.byScanMode, c.byQuality);
        call.ni.OutImage.OutMode = 0x2000;   // compact mode
        ASSERT_EQ(call.Run(), 0);
        EXPECT_EQ(call.lStatus, 0);
        ASSERT_NE(call.pDes, nullptr);
        // The flag set before the call stays and the scan mode is added with bit 7: for scan mode
        // 4 that is 0x2000 | 0x04 | 0x80 = 0x2084.
        EXPECT_EQ(+call.ni.OutImage.OutMode, 0x2000 | c.byScanMode | 0x80);
        EXPECT_EQ(+call.ni.OutImage.ImageWidth, 90u);
        EXPECT_EQ(+call.ni.OutImage.ImageHeight, 45u);
        const RefDecoded d = RefDecode(call.pDes, call.ulSize);
        ASSERT_TRUE(d.blOk) << d.strError;
        EXPECT_EQ(d.nXDensity, 300);
        EXPECT_EQ(d.nYDensity, 200);
        const SyntheticImage want = call.Expected();
        const RefCoefficients coef = RefReadCoefficients(call.pDes, call.ulSize);
        EXPECT_EQ(coef.comps[0].nH, c.nLumaH);
        EXPECT_EQ(coef.comps[0].nV, c.nLumaV);
        std::vector<uint8_t> rgb;
        const Layout l = c.nBits == 8 ? Layout{1, 0, 0, 0} : LayoutOf(c.nBits, jpgChannelSeqFromScanMode(c.byScanMode));
        // The reference decoder returns packed R, G, B, while the page keeps the order of its scan
        // mode, perhaps with a pad byte. The offsets pick the channels in the decoder's order;
        // gray has one component and uses offset 0 alone.
        const int off[3] = {l.oR, l.oG, l.oB};
        for (int i = 0; i < 90 * 45; ++i)
            for (int ch = 0; ch < d.nComponents; ++ch)
                rgb.push_back(want.data[size_t(i) * want.nBytesPerPixel + size_t(off[ch])]);
        EXPECT_GT(Psnr(rgb.data(), d.pixels.data(), rgb.size()), c.dPsnrFloor);
    }
}

// Quality word 0x3A: level 10 (quality 72) with 2x2 luminance sampling.
TEST(JpegEncoderExport, QualityWord)
{
    EncodeCall call(64, 32, 24, 4, 0x3A);
    ASSERT_EQ(call.Run(), 0);
    const RefCoefficients coef = RefReadCoefficients(call.pDes, call.ulSize);
    ASSERT_TRUE(coef.blOk);
    EXPECT_EQ(coef.comps[0].nH, 2);
    EXPECT_EQ(coef.comps[0].nV, 2);
    // Exact table entries, since a PSNR floor would let a slightly different quality pass.
    const uint16_t wWant[8] = {6, 5, 4, 7, 10, 15, 20, 25};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(coef.comps[0].wQuant[k], wWant[k]);
}

TEST(JpegEncoderExport, BothBuffersNullResetsTheNamedContext)
{
    EncodeCall call(16, 16, 8, 2, 0x0A);
    const int32_t nId = OpenContext();
    // The record names the context in a single byte. The call takes the id from there and writes 0
    // back once the context is gone.
    call.ni.QZJPGImageId = uint8_t(nId);
    uint64_t ulSize = 5;
    long lStatus = 5;
    EXPECT_EQ(JpegEncoder(nullptr, nullptr, &call.ni, &ulSize, &lStatus), 0);
    EXPECT_EQ(lStatus, 0);
    EXPECT_EQ(call.ni.QZJPGImageId, 0);
    EXPECT_EQ(jpgGetJpegContext(nId), nullptr);
}

TEST(JpegEncoderExport, IntoTheCallersBuffer)
{
    // Used for its record alone: the pixels come from img, which has no margins, so x and y go
    // back to 0.
    EncodeCall call(40, 20, 8, 2, 0x0C);
    call.ni.InImage.BytesPerLine = 0;   // too small: the row size is used
    call.ni.InImage.x = 0;
    call.ni.InImage.y = 0;
    const SyntheticImage img = PageFor(40, 20, 8, 0);
    std::vector<unsigned char> out(1 << 16, 0xCC);
    // A pointer that is not null makes the encoder write there instead of allocating. It must come
    // back unchanged, and the vector keeps ownership.
    unsigned char* pOut = out.data();
    uint64_t ulSize = 0;
    long lStatus = 0;
    ASSERT_EQ(JpegEncoder(const_cast<unsigned char*>(img.data.data()), &pOut, &call.ni, &ulSize, &lStatus), 0);
    EXPECT_EQ(pOut, out.data());
    const RefDecoded d = RefDecode(out.data(), ulSize);
    ASSERT_TRUE(d.blOk);
    EXPECT_GT(Psnr(img.data.data(), d.pixels.data(), img.data.size()), 36.0);
    // The byte right behind the stream still holds the filler, so nothing was written past the
    // reported size.
    EXPECT_EQ(out[ulSize], 0xCC);
}

} // namespace
