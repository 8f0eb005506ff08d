// Jobs whose pages pass the stage threads, liblxdrv.so loaded with dlopen,
// over the direct link and as an emulated USB device: device JPEG decoded,
// re-encoded, cut and padded, two-sided pages through their chains. What the
// host receives is checked against libjpeg-turbo's reading of the pages the
// simulated scanner sent.
#include "HostJobTest.h"
#include "support/JpegReference.h"

#include "scan/LXScanParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kStripLines = 16;
constexpr int kDeviceLines = kStripLines * 4;
// A4 at 300 dpi: whole 2x1 MCUs, whole strips.
constexpr int kA4Width = 2464, kA4Lines = 3504;
// The inquiry record's front background colour (three bytes).
constexpr size_t kFrontBackground = 103;

// The models of this tree whose devices send colour as JPEG strips.
bool ModelHasDeviceJpeg()
{
    const std::string model = LXDRV_TEST_MODEL_NAME;
    return model.rfind("CHeron", 0) == 0 || model == "CStarling" || model == "CDunlin" || model == "CPlover";
}

// The model whose device pages may run past the host's length, and whose host may ask for JPEG.
bool ModelHasJpegOverlap()
{
    return std::string(LXDRV_TEST_MODEL_NAME) == "CPipit";
}

enum class Check {
    Exact,       // the host's bytes are the expected bytes
    Decoded,     // raw pixels of a decoded page: close to libjpeg-turbo's reading
    Jfif,        // a JFIF the reference decodes close to the expected pixels
};

// Which models a row runs on; the device sends JPEG strips in all but Any.
enum class Needs {
    Any,
    DeviceJpeg,   // models that decode the device's JPEG for a raw host
    HostJpeg,     // models without that, where the host may ask for JPEG
    JpegOverlap,  // of those, the model that decodes, fits to the host's length and encodes again
};

struct StageRow {
    const char* pszName;
    Needs needs;
    uint32_t dwScanMode;   // host scan mode
    int32_t lPixels;       // host pixels a line; the device's pixels are a multiple of 8
    int32_t lLines;        // host lines
    int32_t lPadBytes;     // bytes the host wants added to each line
    uint16_t wCtrlMode;
    uint16_t wMethod;      // 1 feeder front, 4 both sides
    uint8_t bDuplexMode;   // duplex transfer mode the device reports
    uint16_t wUnitLines;   // interleaved two-sided: lines of a side in a row (0: sides apart)
    uint32_t dwBlock;      // host block size
    Check check;
    bool blBadSecondPage;  // the second sheet's first strip cannot be decoded: the stage fails mid-job
    uint32_t dwSheets = 2;
    int32_t lDeviceLines = kDeviceLines;   // a multiple of the strip's lines
};

void PrintTo(const StageRow& r, std::ostream* os)
{
    *os << r.pszName;
}

// A smooth colour page (JPEG keeps it close), different from page to page.
lxsim::Bytes ColourPage(int nWidth, int nLines, uint32_t dwSeed)
{
    lxsim::Bytes b(size_t(nWidth) * nLines * 3);
    for (int y = 0; y < nLines; ++y)
        for (int x = 0; x < nWidth; ++x) {
            uint8_t* p = &b[(size_t(y) * nWidth + x) * 3];
            p[0] = static_cast<uint8_t>((x / 4 + dwSeed * 40) & 0xFF);
            p[1] = static_cast<uint8_t>(y * 3 + dwSeed * 17);
            p[2] = static_cast<uint8_t>(((x + y) / 8 + dwSeed * 90) & 0xFF);
        }
    return b;
}

// Lines [y0, y0 + n) and columns [0, w) of a w0-wide picture of c bytes a pixel.
lxsim::Bytes Cut(const lxsim::Bytes& in, int w0, int c, int w, int y0, int n)
{
    lxsim::Bytes out;
    for (int y = y0; y < y0 + n; ++y)
        out.insert(out.end(), in.begin() + (size_t(y) * w0) * c, in.begin() + (size_t(y) * w0 + w) * c);
    return out;
}

// Each line of w bytes followed by n bytes of 0.
lxsim::Bytes PadLines(const lxsim::Bytes& in, size_t w, size_t n)
{
    lxsim::Bytes out;
    for (size_t i = 0; i + w <= in.size(); i += w) {
        out.insert(out.end(), in.begin() + i, in.begin() + i + w);
        out.insert(out.end(), n, 0);
    }
    return out;
}

class StageHostTest : public HostJobTest<StageRow> {
protected:
    void SetUp() override
    {
        const StageRow& row = TableRow();
        const bool blRuns = row.needs == Needs::Any || (row.needs == Needs::DeviceJpeg) == ModelHasDeviceJpeg();
        if (!blRuns || (row.needs == Needs::JpegOverlap && !ModelHasJpegOverlap()))
            GTEST_SKIP() << "not a row for the model of this build";
        lxsim::SimScannerProfile profile;
        // Colour travels as JPEG only when the device says it can (byte 52 bit 4).
        if (row.needs == Needs::Any)
            profile.dwScanModes &= ~0x001000u;
        // The device's quantisation tables: the standard ones its strips are coded with.
        device.SetReadData(0x8B, RefStandardQuantBlock());
        Connect(profile, DuplexInfo(row.bDuplexMode, row.wUnitLines));
    }

    // One sheet of JPEG strips of a colour page; returns libjpeg-turbo's reading of them.
    lxsim::Bytes AddJpegSheet(int nWidth, int nLines, uint32_t dwSeed, bool blBad)
    {
        const lxsim::Bytes pixels = ColourPage(nWidth, nLines, dwSeed);
        auto page = std::make_shared<lxsim::SimPage>();
        lxsim::Bytes decoded;
        for (int s = 0; s < nLines / kStripLines; ++s) {
            const uint8_t* pStrip = pixels.data() + size_t(s) * nWidth * kStripLines * 3;
            page->strips.push_back(RefEncode(pStrip, nWidth, kStripLines, 3, 50, 2, 1));
            const RefDecoded d = RefDecode(page->strips.back().data(), page->strips.back().size());
            EXPECT_TRUE(d.blOk) << d.strError;
            decoded.insert(decoded.end(), d.pixels.begin(), d.pixels.end());
        }
        if (blBad) {
            // A frame of width 0: a strip no decoder can read.
            lxsim::Bytes& b = page->strips.front();
            for (size_t k = 0; k + 8 < b.size() && !(b[k] == 0xFF && b[k + 1] == 0xDA); ++k)
                if (b[k] == 0xFF && b[k + 1] == 0xC0)
                    b[k + 7] = b[k + 8] = 0;
        }
        // 2x1 sampling: MCUs of 16 x 8, one restart interval a strip.
        page->fields = {uint32_t(nWidth), uint32_t(nLines), 0, uint16_t((nWidth / 16) * (kStripLines / 8)),
                        uint32_t(nWidth) * 3, LX_SCANMODE_COLOR_JPEG4};
        device.AddPage(page);
        return decoded;
    }
};

TEST_P(StageHostTest, HostReceivesTheStagedPagesOfTheScannersPages)
{
    const StageRow& row = TableRow();
    const bool blDuplex = row.wMethod == 4;
    const bool blColour = LxScanModeBase(row.dwScanMode) == LX_SCANMODE_COLOR;
    const int iBytes = blColour ? 3 : 1;
    std::vector<lxsim::Bytes> expected;
    for (uint32_t i = 0; i < row.dwSheets; ++i) {
        if (row.needs != Needs::Any) {
            const lxsim::Bytes decoded = AddJpegSheet(row.lPixels, row.lDeviceLines, i, row.blBadSecondPage && i == 1);
            // A JFIF holds the pixels alone; raw lines carry the host's padding. A fixed
            // length longer than the device's page is made up with background lines.
            lxsim::Bytes lines = Cut(decoded, row.lPixels, 3, row.lPixels, 0, std::min(row.lLines, row.lDeviceLines));
            if (row.lLines > row.lDeviceLines) {
                const lxsim::Bytes q = lxsim::SimScannerProfile().Inquiry();
                for (size_t n = size_t(row.lLines - row.lDeviceLines) * row.lPixels; n > 0; --n)
                    lines.insert(lines.end(), q.begin() + kFrontBackground, q.begin() + kFrontBackground + 3);
            }
            expected.push_back(row.check == Check::Jfif ? lines : PadLines(lines, size_t(row.lPixels) * 3, row.lPadBytes));
            continue;
        }
        auto page = std::make_shared<lxsim::SimPage>();
        page->front = PagePattern(size_t(row.lPixels) * iBytes * row.lLines, 2 * i + 1);
        expected.push_back(PadLines(page->front, size_t(row.lPixels) * iBytes, row.lPadBytes));
        if (blDuplex) {
            page->rear = PagePattern(page->front.size(), 2 * i + 2);
            page->blDuplex = true;
            expected.push_back(PadLines(page->rear, size_t(row.lPixels) * iBytes, row.lPadBytes));
        }
        if (row.wUnitLines) {
            // One stream: a unit of front lines, a unit of rear lines, and so on.
            const size_t nUnit = size_t(row.wUnitLines) * row.lPixels * iBytes;
            lxsim::Bytes stream;
            for (size_t at = 0; at < page->front.size(); at += nUnit) {
                stream.insert(stream.end(), page->front.begin() + at, page->front.begin() + at + nUnit);
                stream.insert(stream.end(), page->rear.begin() + at, page->rear.begin() + at + nUnit);
            }
            page->front = std::move(stream);
            page->rear.clear();
            page->blDuplex = false;
        }
        device.AddPage(page);
    }
    SCANPARAMETER_UNION p = JobParameter(row.dwScanMode, row.lPixels, row.lLines, static_cast<uint8_t>(iBytes * 8),
                                         row.lPixels * iBytes + row.lPadBytes);
    p.ScanMethod = row.wMethod;
    p.CtrlMode = row.wCtrlMode;
    ASSERT_EQ(Driver().SetParameter(kCtrl, &host->dwHandle, &p), 0);
    ASSERT_EQ(host->StartJob(), 0);
    for (size_t i = 0; i < expected.size(); ++i) {
        const HostPage page = host->ScanPage(row.dwBlock);
        ASSERT_EQ(page.lStart, 0) << "page " << i;
        ASSERT_FALSE(page.calls.empty()) << "page " << i;
        if (row.blBadSecondPage && i == 1) {
            // The decode stage's failure reaches the host's status list; the job ends.
            const std::vector<int64_t> codes = page.LastCodes();
            ASSERT_FALSE(codes.empty());
            EXPECT_LT(codes.front(), 0);
            EXPECT_NE(codes.front(), -2022);
            EXPECT_TRUE(page.bytes.empty());
            break;
        }
        EXPECT_EQ(page.lStop, 0) << "page " << i;
        EXPECT_EQ(page.LastCodes(), (std::vector<int64_t>{-2022})) << "page " << i;
        const lxsim::Bytes& want = expected[i];
        switch (row.check) {
        case Check::Exact:
            EXPECT_TRUE(page.bytes == want) << "page " << i << ": " << page.bytes.size() << " bytes, " << want.size()
                                            << " expected";
            break;
        case Check::Decoded:
            ASSERT_EQ(page.bytes.size(), want.size()) << "page " << i;
            EXPECT_GT(Psnr(page.bytes.data(), want.data(), want.size()), 30.0) << "page " << i;
            break;
        case Check::Jfif: {
            const RefDecoded d = RefDecode(page.bytes.data(), page.bytes.size());
            ASSERT_TRUE(d.blOk) << "page " << i << ": " << d.strError;
            EXPECT_EQ(d.nWidth, row.lPixels);
            EXPECT_EQ(d.nHeight, row.lLines);
            ASSERT_EQ(d.pixels.size(), want.size());
            EXPECT_GT(Psnr(d.pixels.data(), want.data(), want.size()), 30.0) << "page " << i;
            break;
        }
        }
    }
    // The job has ended: the next page call finds no more pages, and the job stops cleanly.
    EXPECT_NE(host->ScanPage(row.dwBlock).lStart, 0);
    EXPECT_EQ(host->StopJob(), 0);
}

using M = uint32_t;
constexpr M kColourJpeg = LX_SCANMODE_COLOR_JPEG4;
constexpr M kColour = LX_SCANMODE_COLOR;
constexpr M kGray = LX_SCANMODE_GRAY;

// name, models, mode, pixels, lines, pad, control, method, duplex mode, unit, block, check, bad second page
const StageRow kRows[] = {
    // Decode, widen the lines, encode again through the crop road.
    {"SoftwareJpeg", Needs::HostJpeg, kColourJpeg, 800, kDeviceLines, 48, 0, 1, 0, 0, 8192, Check::Jfif, false},
    // A page whose JPEG spans several device transfers.
    {"SoftwareJpegA4Page", Needs::HostJpeg, kColourJpeg, kA4Width, kA4Lines, 48, 0, 1, 0, 0, 1u << 20, Check::Jfif, false,
     1, kA4Lines},
    // The device's strips joined, in host blocks that split strips.
    {"JpegTransferInSmallBlocks", Needs::HostJpeg, kColourJpeg, 800, kDeviceLines, 0, 0, 1, 0, 0, 1000, Check::Jfif,
     false},
    // Fixed length from the device's JPEG: decoded, cut or made up to the host's lines, encoded again.
    {"OverlapCutToLength", Needs::JpegOverlap, kColourJpeg, 800, kDeviceLines - 16, 0, 2, 1, 0, 0, 8192, Check::Jfif,
     false},
    {"OverlapMadeUpToLength", Needs::JpegOverlap, kColourJpeg, 800, kDeviceLines + 16, 0, 2, 1, 0, 0, 8192,
     Check::Jfif, false},
    // Raw for the host from the device's JPEG: decoded, then through a chain.
    {"JpegToRaw", Needs::DeviceJpeg, kColour, 800, kDeviceLines, 0, 0, 1, 0, 0, 800 * 3 * 8, Check::Decoded, false},
    {"JpegToRawWithChain", Needs::DeviceJpeg, kColour, 800, kDeviceLines, 48, 0, 1, 0, 0, 2448 * 8, Check::Decoded,
     false},
    // Fixed length: the device's longer page decoded and cut to the host's lines.
    {"JpegToRawFixedLength", Needs::DeviceJpeg, kColour, 800, kDeviceLines - 16, 0, 2, 1, 0, 0, 800 * 3 * 8,
     Check::Decoded, false},
    // A strip the decoder cannot read, on the second sheet.
    {"DecodeFailsMidJob", Needs::DeviceJpeg, kColour, 800, kDeviceLines, 0, 0, 1, 0, 0, 800 * 3 * 8, Check::Decoded,
     true},
    // Two-sided pages, each side through its chain (lines widened for the host).
    {"DuplexChains", Needs::Any, kGray, 400, 60, 16, 0, 4, 0, 0, 416 * 20, Check::Exact, false},
    {"InterleavedDuplexChains", Needs::Any, kGray, 400, 60, 16, 0, 4, 1, 20, 416 * 20, Check::Exact, false},
    // Rear pages larger than their pipe, which grows while the host reads the front page.
    {"DuplexChainsLargePages", Needs::Any, kGray, kA4Width, kA4Lines, 16, 0, 4, 0, 0, 1u << 20, Check::Exact, false, 3},
};

INSTANTIATE_TEST_SUITE_P(Stages, StageHostTest, ::testing::Combine(HostTransports(), ::testing::ValuesIn(kRows)),
                         HostJobName());

} // namespace
