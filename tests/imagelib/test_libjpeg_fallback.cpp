// The codec choice when libjpeg-turbo fails. Beside this program lies a stub
// "libjpeg-turbo.so" that forwards to the system's libjpeg-turbo and fails
// the call that LX_STUB_FAULT names. The switch never turns back on within a
// process, so every scenario runs in a child process of its own.
#include "CropRoad.h"
#include "JpegStreams.h"
#include "OwnEncode.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGEncoder.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/JPGLibJPEG.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

// Runs the scenario in a child process; its failures fail the test.
// (LX_TEST_IN_PROCESS=1 runs it in the test's own process, to debug it.)
template <class Scenario>
void InOwnProcess(Scenario scenario)
{
    if (std::getenv("LX_TEST_IN_PROCESS")) {
        scenario();
        return;
    }
    EXPECT_EXIT(
        {
            scenario();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The stub's counters of what happened to the object that took the fault.
int StubCounter(const char* pszName)
{
    char szPath[260];
    const long n = GetCurrentPath(sizeof szPath, szPath);
    std::string strPath = std::string(szPath, size_t(n)) + QZ_LIBJPEG_LINK_NAME;
    void* pStub = dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!pStub)
        return -1;
    const int* p = static_cast<const int*>(dlsym(pStub, pszName));
    const int nValue = p ? *p : -1;
    dlclose(pStub);
    return nValue;
}

struct Page {
    SyntheticImage image = PageFor(61, 40, 24, 1);
    NIDATA Record() const
    {
        NIDATA ni = EncodeRecord(61, 40, 24, 4, 0x1A);
        ni.InImage.XRes = ni.InImage.YRes = 300;
        return ni;
    }
};

// A page through JpegEncoder, and the same page through the own codec.
Bytes FrameEncode(const Page& page, long* plMsg, long* plStatus)
{
    NIDATA ni = page.Record();
    unsigned char* pOut = nullptr;
    uint64_t ulSize = 0;
    *plMsg = JpegEncoder(const_cast<unsigned char*>(page.image.data.data()), &pOut, &ni, &ulSize, plStatus);
    Bytes s(pOut, pOut + ulSize);
    FreeMemory(pOut);
    return s;
}

Bytes OwnEncodeOf(const Page& page)
{
    unsigned char* pOut = nullptr;
    uint64_t ulSize = 0;
    long lStatus = 0;
    EXPECT_EQ(jpgEncoder(page.image.data.data(), &pOut, 0, 0x1A, 24, 1, 61, 40, 61 * 3, 300, 300, &ulSize, &lStatus),
              0);
    Bytes s(pOut, pOut + ulSize);
    FreeMemory(pOut);
    return s;
}

// Strip-wise decode through JpegDecoder: the message of each call, up to the first failure.
std::vector<long> FrameDecodeStrips(const Bytes& stream, int nHeight, NIDATA& d)
{
    std::vector<long> msgs;
    d.Jpeg.JPEGDecodeLines = 16;
    for (int nPosY = 0; nPosY < nHeight; nPosY += 16) {
        d.Jpeg.JPEGDecodeStartLine = uint16_t(nPosY);
        unsigned char* pLines = nullptr;
        uint64_t ulIn = stream.size();
        long lStatus = 0;
        msgs.push_back(JpegDecoder(const_cast<unsigned char*>(stream.data()), &pLines, &d, &ulIn, &lStatus));
        FreeMemory(pLines);
        if (msgs.back() != 0)
            break;
    }
    return msgs;
}

TEST(LibJPEGFallback, StubIsBoundWithoutFaults)
{
    InOwnProcess([] {
        unsetenv("LX_STUB_FAULT");
        ASSERT_EQ(InitializeLib(nullptr), 0);
        ASSERT_EQ(jpgQZIsLibJPEGLoaded(), 1);
        const Page page;
        long lMsg = 0, lStatus = 0;
        const Bytes s = FrameEncode(page, &lMsg, &lStatus);
        EXPECT_EQ(lMsg, 0);
        EXPECT_NE(s, OwnEncodeOf(page)) << "the page went through libjpeg-turbo";
        TerminateLib();
    });
}

TEST(LibJPEGFallback, CriticalCodeWhileEncodingTurnsLibJPEGOffForGood)
{
    InOwnProcess([] {
        setenv("LX_STUB_FAULT", "jpeg_write_scanlines:21:5", 1);
        TestDir dir;
        ASSERT_TRUE(jpgSetDebugInfo(1, dir.path().c_str()));
        ASSERT_EQ(InitializeLib(nullptr), 0);
        ASSERT_EQ(jpgQZIsLibJPEGLoaded(), 1);
        const Page page;
        const Bytes own = OwnEncodeOf(page);
        long lMsg = -1, lStatus = -1;
        EXPECT_EQ(FrameEncode(page, &lMsg, &lStatus), own) << "the same call succeeds through the own codec";
        EXPECT_EQ(lMsg, 0);
        EXPECT_EQ(lStatus, 0);
        EXPECT_EQ(StubCounter("lxstub_faults"), 1);
        EXPECT_EQ(StubCounter("lxstub_calls_after_fault"), 0);
        EXPECT_EQ(StubCounter("lxstub_destroys_after_fault"), 1);
        EXPECT_EQ(jpgDoRunLibJPEG(0), 0);
        const std::string log = TestDir::Read(dir / QZ_LOG_FILE);
        for (const char* pszLine : {"Warning/Error!!libjpeg Code=21, Msg=", "Warning!!LibJPEG throws exception.\n",
                                    "LibJpeg throws exception. Turn to use LXJpeg. Msg=-4004, Status=-1015\n"})
            EXPECT_NE(log.find(pszLine), std::string::npos) << pszLine << " is not in:\n" << log;
        unsetenv("LX_STUB_FAULT");
        EXPECT_EQ(FrameEncode(page, &lMsg, &lStatus), own);
        TerminateLib();
        ASSERT_EQ(InitializeLib(nullptr), 0);
        EXPECT_EQ(jpgDoRunLibJPEG(0), 0) << "a restart does not turn it on again";
        EXPECT_EQ(FrameEncode(page, &lMsg, &lStatus), own);
        // Decoding takes the own decoder as well.
        NIDATA d{};
        const std::vector<long> msgs = FrameDecodeStrips(own, 40, d);
        EXPECT_EQ(msgs, std::vector<long>(3, 0));
        TerminateLib();
    });
}

// The crop road turns to the own codec within a page: the piece that
// libjpeg-turbo fails goes to the own codec, the page's later pieces follow
// it, and the pieces stored before are coded again, so that the page still
// leaves as one JFIF of one coder with the pair of a good page. Critical
// codes turn libjpeg-turbo off for good, the others leave it on.
TEST(LibJPEGFallback, AFailedCropPieceKeepsThePageOneJfif)
{
    struct Case {
        const char* pszFault;   // the n-th line written: pieces are 496, 496 and 108 lines
        int32_t nSwitch;
    };
    const Case kCases[] = {
        {"jpeg_write_scanlines:21:1", 0},    {"jpeg_write_scanlines:21:600", 0},
        {"jpeg_write_scanlines:21:1000", 0}, {"jpeg_write_scanlines:8:1", 1},
        {"jpeg_write_scanlines:8:600", 1},   {"jpeg_write_scanlines:8:1000", 1},
    };
    // Wide enough for pieces of 496 lines: three pieces.
    const SyntheticImage page = MakeSyntheticPage(8192, 1100, 5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszFault);
        InOwnProcess([&] {
            setenv("LX_STUB_FAULT", c.pszFault, 1);
            ASSERT_EQ(InitializeLib(nullptr), 0);
            ASSERT_EQ(jpgQZIsLibJPEGLoaded(), 1);
            NIDATA ni = DriverRecord(8192, 24, 0x3A, 300);
            ASSERT_EQ(FeedPage(ni, page.data.data(), 1100, DriverStripLines(ni)).lMsg, 0);
            EXPECT_EQ(NodeCount(ni.QZJPGImageId), 1);
            const CropOutput out = TakeOutput(ni);
            ASSERT_EQ(out.lMsg, 0);
            EXPECT_EQ(out.lStatus, 0);
            EXPECT_EQ(jpgDoRunLibJPEG(0), c.nSwitch);
            const std::string file(out.data.begin(), out.data.end());
            EXPECT_NE(file.find(jpgEncoderBanner), std::string::npos) << "the page's stream is the own codec's";
            ExpectJfifOfPage(out.data, page);
            EXPECT_EQ(StubCounter("lxstub_faults"), 1);
            EXPECT_EQ(StubCounter("lxstub_calls_after_fault"), 0);
            TerminateLib();
        });
    }
}

TEST(LibJPEGFallback, OtherCodeWhileEncodingFallsBackForThatCallOnly)
{
    InOwnProcess([] {
        // Code 1 maps to -4002 / -1014.
        setenv("LX_STUB_FAULT", "jpeg_start_compress:1:1", 1);
        ASSERT_EQ(InitializeLib(nullptr), 0);
        const Page page;
        long lMsg = -1, lStatus = -1;
        EXPECT_EQ(FrameEncode(page, &lMsg, &lStatus), OwnEncodeOf(page));
        EXPECT_EQ(lMsg, 0);
        EXPECT_EQ(jpgDoRunLibJPEG(0), 1);
        EXPECT_EQ(StubCounter("lxstub_destroys_after_fault"), 1);
        EXPECT_NE(FrameEncode(page, &lMsg, &lStatus), OwnEncodeOf(page)) << "the next call is libjpeg-turbo's";
        TerminateLib();
    });
}

TEST(LibJPEGFallback, UnmappedCodeAbandonsTheCallAndClosesTheContext)
{
    InOwnProcess([] {
        setenv("LX_STUB_FAULT", "jpeg_write_scanlines:200:3", 1);
        ASSERT_EQ(InitializeLib(nullptr), 0);
        const Page page;
        uint8_t byId = 0;
        long lStatus = 0;
        ASSERT_EQ(jpgLibJPEGEncoderInitialize(&byId, 0x1A, 1, 24, 61, 40, 300, 300, &lStatus), 0);
        EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&byId, page.image.data.data(), 40, 61 * 3, &lStatus), -4005);
        EXPECT_EQ(lStatus, -1015);
        EXPECT_EQ(byId, 0);
        EXPECT_EQ(StubCounter("lxstub_calls_after_fault"), 0) << "libjpeg is not entered again";
        EXPECT_EQ(StubCounter("lxstub_destroys_after_fault"), 1);
        EXPECT_EQ(jpgDoRunLibJPEG(0), 1);
        // In a call whose result is tested, the test's failure branch.
        setenv("LX_STUB_FAULT", "jpeg_read_header:200:1", 1);
        const Bytes s = RefStream(32, 32, 3);
        EXPECT_EQ(jpgLibJPEGDecoderInitialize(&byId, s.data(), s.size(), 1, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, &lStatus),
                  -4005);
        EXPECT_EQ(lStatus, -1007);
        EXPECT_EQ(byId, 0);
        EXPECT_EQ(StubCounter("lxstub_calls_after_fault"), 0);
        TerminateLib();
    });
}

TEST(LibJPEGFallback, FailuresWhileDecodingStrips)
{
    struct Case {
        const char* pszFault;
        std::vector<long> msgs;   // of the strips of 16 lines, up to the first failure
        int32_t nSwitch;          // libjpeg-turbo afterwards
    };
    const Case kCases[] = {
        // The 20th line lies in the second strip: that call fails, the
        // context is finished, libjpeg-turbo stays on.
        {"jpeg_read_scanlines:21:20", {0, -4004}, 1},
        // At line 0 the critical class turns libjpeg-turbo off, and the own
        // decoder takes the page, its later strips too.
        {"jpeg_read_scanlines:21:2", {0, 0, 0, 0}, 0},
        // Another class (code 8, -4003) at line 0: the own decoder takes
        // this page only.
        {"jpeg_read_scanlines:8:1", {0, 0, 0, 0}, 1},
        {"jpeg_start_decompress:8:1", {0, 0, 0, 0}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszFault);
        InOwnProcess([&] {
            setenv("LX_STUB_FAULT", c.pszFault, 1);
            ASSERT_EQ(InitializeLib(nullptr), 0);
            const Bytes s = RefStream(48, 64, 3);
            NIDATA d{};
            EXPECT_EQ(FrameDecodeStrips(s, 64, d), c.msgs);
            EXPECT_EQ(d.QZJPGImageId, 0) << "no context is left open";
            EXPECT_EQ(StubCounter("lxstub_faults"), 1);
            EXPECT_EQ(StubCounter("lxstub_calls_after_fault"), 0);
            EXPECT_EQ(StubCounter("lxstub_destroys_after_fault"), 1);
            EXPECT_EQ(jpgDoRunLibJPEG(0), c.nSwitch);
            TerminateLib();
        });
    }
}

} // namespace
