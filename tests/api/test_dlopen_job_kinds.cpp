// Jobs whose pages do not leave the scanner one side after the other,
// liblxdrv.so loaded with dlopen, over the direct link and as an emulated USB
// device: sheets with an infrared or ultraviolet page, two-sided pages
// interleaved into one stream, and continuous scanning. Each row asserts the
// bytes the host received against the pages the simulated scanner sent, the
// status lists and page information of every page, and the device's pages on
// the wire.
#include "HostJobTest.h"
#include "SimStreams.h"
#include "support/JpegReference.h"

#include "scan/LXScanParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using lxsim::Bytes;

// The host's view of one page: what LXRequestImageInfo tells after it.
struct PageInfo {
    uint32_t dwWidth, dwHeight, dwSize, dwBytesPerLine, dwKind;
    bool operator==(const PageInfo& o) const
    {
        return dwWidth == o.dwWidth && dwHeight == o.dwHeight && dwSize == o.dwSize &&
               dwBytesPerLine == o.dwBytesPerLine && dwKind == o.dwKind;
    }
};

std::ostream& operator<<(std::ostream& os, const PageInfo& i)
{
    return os << i.dwWidth << "x" << i.dwHeight << ", " << i.dwSize << " bytes, " << i.dwBytesPerLine
              << " a line, kind " << i.dwKind;
}

// One page the host must receive: its bytes, its lines and what it is.
struct HostPageWant {
    Bytes bytes;
    PageInfo info;
    int iTolerance = 0;                // a page the job computed: each byte within this of the expected
};

bool Near(const Bytes& got, const Bytes& want, int iTolerance)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::abs(int(got[i]) - int(want[i])) > iTolerance)
            return false;
    return true;
}

template <class Row>
class KindsHostTest : public HostJobTest<Row> {
protected:
    using HostJobTest<Row>::kCtrl;
    using HostJobTest<Row>::device;
    using HostJobTest<Row>::host;

    const Row& row() const { return this->TableRow(); }

    PageInfo LastPageInfo()
    {
        IMAGEINFORMATION_UNION* pInfo = nullptr;
        EXPECT_EQ(Driver().RequestImageInfo(kCtrl, &host->dwHandle, &pInfo), 0);
        if (!pInfo)
            return {};
        const PageInfo i{pInfo->Width, pInfo->Height, pInfo->ImageSize, pInfo->BytesPerLine, pInfo->ScanMode};
        Driver().MemFree(kCtrl, pInfo);
        return i;
    }

    // Starts the job and scans the pages the host is to receive: bytes, the
    // lines and pixels of every call, the end mark, the page information.
    void ScanAndCheck(const SCANPARAMETER_UNION& p, const std::vector<HostPageWant>& want, uint32_t dwBlock)
    {
        ASSERT_EQ(Driver().SetParameter(kCtrl, &host->dwHandle, const_cast<SCANPARAMETER_UNION*>(&p)), 0);
        device.ClearLog();
        ASSERT_EQ(host->StartJob(), 0);
        for (size_t i = 0; i < want.size(); ++i) {
            const HostPage page = host->ScanPage(dwBlock);
            ASSERT_EQ(page.lStart, 0) << "page " << i;
            EXPECT_EQ(page.lStop, 0) << "page " << i;
            EXPECT_TRUE(Near(page.bytes, want[i].bytes, want[i].iTolerance))
                << "page " << i << ": " << page.bytes.size() << " bytes, " << want[i].bytes.size() << " expected";
            EXPECT_EQ(page.LastCodes(), (std::vector<int64_t>{-2022})) << "page " << i;
            for (const ScanCall& c : page.calls) {
                if (c.dwSize == 0)
                    continue;
                EXPECT_EQ(c.lPixels, int64_t(want[i].info.dwWidth)) << "page " << i;
                EXPECT_EQ(c.lLines * want[i].info.dwBytesPerLine, c.dwSize) << "page " << i;
            }
            EXPECT_EQ(LastPageInfo(), want[i].info) << "page " << i;
        }
        // The job has ended: the next page call finds the feeder empty.
        EXPECT_EQ(host->ScanPage(dwBlock).lStart, -2015);
    }

    // Where the device was asked for its pages: a letter per unit reserve (R),
    // image read (I, a run of them once), release (L) and media check (M)
    // from the job's first page to its end (the release of the job).
    std::string PageWire() const
    {
        std::string s;
        bool blStarted = false;
        for (const Bytes& c : device.Commands()) {
            if (c[0] == 0xE7 && c[11] == 2 && blStarted)
                break;
            char ch = 0;
            if (c[0] == 0xE6 && c[11] == 0)
                ch = 'R';
            else if (c[0] == 0xA8 && c[3] == 0 && c[4] == 0)
                ch = 'I';
            else if (c[0] == 0xE7 && c[11] != 2)
                ch = 'L';
            else if (c[0] == 0xE8 && c[9] == 0)
                ch = 'M';
            blStarted = blStarted || ch == 'R';
            if (!blStarted || !ch || (ch == 'I' && !s.empty() && s.back() == 'I'))
                continue;
            s += ch;
        }
        return s;
    }

    static std::string Repeat(const std::string& s, size_t n)
    {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    }
};

SCANPARAMETER_UNION HostParameter(uint32_t dwScanMode, int32_t lPixels, int32_t lLines, uint16_t wMethod,
                                  uint16_t wCtrlMode = 0)
{
    const int32_t lBytes = LxScanModeBase(dwScanMode) == LX_SCANMODE_COLOR ? 3 : 1;
    SCANPARAMETER_UNION p = JobParameter(dwScanMode, lPixels, lLines, static_cast<uint8_t>(8 * lBytes), lPixels * lBytes);
    p.ScanMethod = wMethod;
    p.CtrlMode = wCtrlMode;
    return p;
}

// ---------------------------------------------------------------------------
// Infrared and ultraviolet: each sheet is two device pages (the normal page,
// then one of 3-byte pixels holding both lights); the host receives the
// normal page and the page of each light its scan mode names.

constexpr int32_t kLightPixels = 800;
constexpr int32_t kLightLines = 300;   // three device blocks a page
constexpr uint32_t kLightSheets = 2;

struct LightRow {
    const char* pszName;
    uint32_t dwScanMode;
    uint16_t wLights;                  // inquiry bits the device reports: 12 infrared, 13 ultraviolet
    std::vector<uint32_t> kinds;       // host pages of a sheet: 4 normal colour, 2 normal gray, 6 infrared, 7 ultraviolet
};

// Models with the rule of the light kinds: their device scans a gray job's
// sheets in colour, which the job turns to gray.
bool ModelHasLightRule()
{
    const std::string model = LXDRV_TEST_MODEL_NAME;
    return model == "CIbis" || model == "CCrane";
}

void PrintTo(const LightRow& r, std::ostream* os)
{
    *os << r.pszName;
}

using LightTest = KindsHostTest<LightRow>;

TEST_P(LightTest, EachSheetGivesTheNormalPageAndThePagesOfItsLights)
{
    const bool blGray = LxScanModeBase(row().dwScanMode) == LX_SCANMODE_GRAY;
    if (blGray && !ModelHasLightRule())
        GTEST_SKIP() << "the model's device sends gray light kinds as they are";
    lxsim::SimScannerProfile profile;
    profile.wLightSources = row().wLights;
    // Slow reads: the host ends a sheet's first page while the device still sends its second.
    device.SetImageReadDelay(std::chrono::milliseconds(15));
    const size_t nPlane = size_t(kLightPixels) * kLightLines;
    std::vector<HostPageWant> want;
    for (uint32_t s = 0; s < kLightSheets; ++s) {
        // Gray jobs: the device's colour page has equal channels, the gray the job makes of it.
        const Bytes gray = PagePattern(nPlane, 3 * s + 1);
        Bytes normal = PagePattern(3 * nPlane, 3 * s + 1);
        if (blGray)
            for (size_t i = 0; i < nPlane; ++i)
                normal[3 * i] = normal[3 * i + 1] = normal[3 * i + 2] = gray[i];
        const Bytes infrared = PagePattern(nPlane, 3 * s + 2);
        const Bytes ultraviolet = PagePattern(nPlane, 3 * s + 3);
        for (const auto& page : lxsim::IRUVSheet(normal, infrared, ultraviolet))
            device.AddPage(page);
        for (uint32_t k : row().kinds) {
            const Bytes& b = k == 4 ? normal : k == 2 ? gray : k == 6 ? infrared : ultraviolet;
            const uint32_t dwLine = uint32_t(b.size() / kLightLines);
            // The gray the job makes of equal channels may round by one.
            want.push_back(
                {b, {uint32_t(kLightPixels), uint32_t(kLightLines), uint32_t(b.size()), dwLine, k}, k == 2 ? 1 : 0});
        }
    }
    this->Connect(profile);
    ScanAndCheck(HostParameter(row().dwScanMode, kLightPixels, kLightLines, 1), want, kLightPixels * 3 * 50);
    // Two device pages a sheet, each its own reserve, reads and release.
    EXPECT_EQ(PageWire(), Repeat("RILM", 2 * kLightSheets));
}

const LightRow kLightRows[] = {
    {"ColourAndInfrared", LX_SCANMODE_COLOR_IR, 0x1000, {4, 6}},
    {"ColourAndUltraviolet", LX_SCANMODE_COLOR_UV, 0x2000, {4, 7}},
    {"ColourAndBothLights", LX_SCANMODE_COLOR_IR_UV, 0x3000, {4, 6, 7}},
    {"GrayAndInfrared", LX_SCANMODE_GRAY_IR, 0x1000, {2, 6}},
    {"GrayAndBothLights", LX_SCANMODE_GRAY_IR_UV, 0x3000, {2, 6, 7}},
};

INSTANTIATE_TEST_SUITE_P(Lights, LightTest,
                         ::testing::Combine(HostTransports(), ::testing::ValuesIn(kLightRows)),
                         HostJobName());

// ---------------------------------------------------------------------------
// Interleaved two-sided pages: the device sends both sides of a sheet as one
// stream of units of lines, which the duplex split separates into the front
// page and the rear page.

constexpr int32_t kSidePixels = 400;
constexpr uint16_t kUnitLines = 20;
constexpr int32_t kSideLines = 170;    // eight whole units and half a unit, over two device blocks
constexpr uint32_t kDuplexSheets = 2;

struct InterleaveRow {
    const char* pszName;
    uint8_t bMode;                     // duplex transfer mode the device reports
};

void PrintTo(const InterleaveRow& r, std::ostream* os)
{
    *os << r.pszName;
}

using InterleaveTest = KindsHostTest<InterleaveRow>;

TEST_P(InterleaveTest, HostReceivesEachSideOfTheInterleavedStream)
{
    const size_t nSide = size_t(kSidePixels) * kSideLines;
    std::vector<HostPageWant> want;
    for (uint32_t s = 0; s < kDuplexSheets; ++s) {
        const Bytes front = PagePattern(nSide, 2 * s + 1);
        const Bytes rear = PagePattern(nSide, 2 * s + 2);
        device.AddPage(lxsim::InterleavedPage(front, rear, size_t(kUnitLines) * kSidePixels, row().bMode));
        const PageInfo info{uint32_t(kSidePixels), uint32_t(kSideLines), uint32_t(nSide), uint32_t(kSidePixels), 2};
        want.push_back({front, info});
        want.push_back({rear, info});
    }
    this->Connect({}, DuplexInfo(row().bMode, kUnitLines));
    ScanAndCheck(HostParameter(LX_SCANMODE_GRAY, kSidePixels, kSideLines, 4), want, kSidePixels * 30);
    // One device page a sheet.
    EXPECT_EQ(PageWire(), Repeat("RILM", kDuplexSheets));
}

const InterleaveRow kInterleaveRows[] = {
    {"Units", 1},
    {"FixedBlocksRearAfterFront", 2},
    {"FixedBlocksRearAUnitOn", 3},
};

INSTANTIATE_TEST_SUITE_P(Interleaved, InterleaveTest,
                         ::testing::Combine(HostTransports(), ::testing::ValuesIn(kInterleaveRows)),
                         HostJobName());

// ---------------------------------------------------------------------------
// Raw dumps at debug level 3: what the IO thread read of every device page,
// and what the host was given of every page, in files of the save folder.

struct DumpRow {
    const char* pszName;
    uint32_t dwScanMode;
    uint16_t wMethod;
    uint8_t bDuplexMode;
    // The files and what each holds: an index into the job's device pages,
    // or, from 100 on, into the pages the host received.
    std::vector<std::pair<const char*, size_t>> files;
};

void PrintTo(const DumpRow& r, std::ostream* os)
{
    *os << r.pszName;
}

using DumpTest = KindsHostTest<DumpRow>;

constexpr size_t kHostPage = 100;

TEST_P(DumpTest, DevicePagesAndDeliveriesLandInTheSaveFolder)
{
    constexpr int32_t kPixels = 400, kLines = 60;
    TestDir folder;
    lxsim::SimScannerProfile profile;
    profile.wLightSources = 0x3000;
    const bool blColour = LxScanModeBase(row().dwScanMode) == LX_SCANMODE_COLOR;
    const size_t nPlane = size_t(kPixels) * kLines;
    std::vector<Bytes> devicePages, hostPages;
    if (LxLightsOfKind(row().dwScanMode)) {
        const Bytes normal = PagePattern(3 * nPlane, 1), infrared = PagePattern(nPlane, 2);
        for (const auto& page : lxsim::IRUVSheet(normal, infrared, {})) {
            devicePages.push_back(page->front);
            device.AddPage(page);
        }
        hostPages = {normal, infrared};
    } else {
        // The end-of-file flow: the front side ends with an end of file, then the rear side.
        for (uint32_t i = 0; i < 2; ++i) {
            auto side = std::make_shared<lxsim::SimPage>();
            side->front = PagePattern(nPlane * (blColour ? 3 : 1), i + 1);
            side->wEndCode = i == 0 ? 0x8022 : 0x8004;
            devicePages.push_back(side->front);
            hostPages.push_back(side->front);
            device.AddPage(side);
        }
    }
    this->Connect(profile, DuplexInfo(row().bDuplexMode));
    ASSERT_EQ(Driver().SetDebugMode(kCtrl, 3, folder.path().c_str()), 0);
    const std::vector<std::string> names = ListNames(kCtrl);
    ASSERT_EQ(names.size(), 1u);
    SCANPARAMETER_UNION p = HostParameter(row().dwScanMode, kPixels, kLines, row().wMethod);
    ASSERT_EQ(Driver().SetParameter(kCtrl, &host->dwHandle, &p), 0);
    ASSERT_EQ(host->StartJob(), 0);
    for (size_t i = 0; i < hostPages.size(); ++i)
        EXPECT_TRUE(host->ScanPage(kPixels * 3 * 16).bytes == hostPages[i]) << "page " << i;
    EXPECT_EQ(host->StopJob(), 0);
    Driver().SetDebugMode(kCtrl, 0, nullptr);
    for (const auto& [pszFile, nIndex] : row().files) {
        const std::string name = std::string(pszFile).rfind("AP", 0) == 0 ? names[0] + "-" + pszFile
                                                                           : std::string("SIM0001-") + pszFile;
        const std::string text = TestDir::Read(folder / name);
        const Bytes& want = nIndex >= kHostPage ? hostPages[nIndex - kHostPage] : devicePages[nIndex];
        EXPECT_TRUE(Bytes(text.begin(), text.end()) == want) << name << ": " << text.size() << " bytes";
    }
}

const DumpRow kDumpRows[] = {
    {"SheetWithInfrared",
     LX_SCANMODE_COLOR_IR,
     1,
     0,
     {{"IORawFront001.raw", 0},
      {"IORawFront002_IRUV.raw", 1},
      {"APRawFront001.raw", kHostPage + 0},
      {"APRawFront002.raw", kHostPage + 1}}},
    {"EndOfFileFlow",
     LX_SCANMODE_GRAY,
     4,
     6,
     {{"IORawFront001_EOF001.raw", 0},
      {"IORawRear001_EOF002.raw", 1},
      {"APRawFront001.raw", kHostPage + 0},
      {"APRawRear002.raw", kHostPage + 1}}},
};

INSTANTIATE_TEST_SUITE_P(Dumps, DumpTest,
                         ::testing::Combine(HostTransports(), ::testing::ValuesIn(kDumpRows)),
                         HostJobName());

// ---------------------------------------------------------------------------
// JBIG pages: the device's stream leaves as it comes, its header (which the
// device sends before it knows the height) with the page's lines.

struct JbigRow {
    const char* pszName;
    uint32_t dwBlock;                  // host block size
    bool blPatched;                    // the first delivery holds the header's height
};

void PrintTo(const JbigRow& r, std::ostream* os)
{
    *os << r.pszName;
}

using JbigTest = KindsHostTest<JbigRow>;

TEST_P(JbigTest, PageLeavesWithTheHeightInItsHeader)
{
    constexpr int32_t kPixels = 800, kLines = 300;
    lxsim::SimScannerProfile profile;
    profile.dwScanModes |= 0x2000;     // JBIG line art
    // A 20-byte header of 1-bit data: width 800, height not yet known, stripes of 128 lines.
    Bytes stream = {0, 0, 1, 0, 0, 0, 0x03, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 128, 16, 0, 0, 0x40};
    const Bytes body = PagePattern(30000, 7);
    stream.insert(stream.end(), body.begin(), body.end());
    auto page = std::make_shared<lxsim::SimPage>();
    page->front = stream;
    device.AddPage(page);
    this->Connect(profile);
    SCANPARAMETER_UNION p = HostParameter(LxScanMode(LX_SCANKIND_JBIG, LX_SCANMODE_LINEART), kPixels, kLines, 1);
    p.BitsPerPixel = 1;
    p.BytesPerLine = kPixels / 8;
    ASSERT_EQ(Driver().SetParameter(kCtrl, &host->dwHandle, &p), 0);
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage got = host->ScanPage(row().dwBlock);
    ASSERT_EQ(got.lStart, 0);
    EXPECT_EQ(got.LastCodes(), (std::vector<int64_t>{-2022}));
    Bytes want = stream;
    if (row().blPatched) {
        const uint8_t height[4] = {0, 0, kLines >> 8, kLines & 0xFF};
        std::copy(height, height + 4, want.begin() + 8);
    }
    EXPECT_TRUE(got.bytes == want) << got.bytes.size() << " bytes, " << want.size() << " expected";
    EXPECT_EQ(host->ScanPage(row().dwBlock).lStart, -2015);
}

const JbigRow kJbigRows[] = {
    {"InBlocks", 4096, true},
    // A first delivery shorter than the header keeps it as it came.
    {"FirstDeliveryShorterThanTheHeader", 10, false},
};

INSTANTIATE_TEST_SUITE_P(Jbig, JbigTest,
                         ::testing::Combine(HostTransports(), ::testing::ValuesIn(kJbigRows)),
                         HostJobName());

// ---------------------------------------------------------------------------
// Continuous scanning: one reservation of the unit for the whole job, pages
// of the device's own lengths separated by their end marks, a media check
// after each, until the feeder is empty.

// Models whose devices read fixed blocks in simplex start every page with a
// block of its own; the others pack the next page right behind a page's end.
// Two-sided sheets are packed side by side on every model.
bool PacksContinuousPages()
{
    const std::string model = LXDRV_TEST_MODEL_NAME;
    for (const char* psz : {"COsprey", "COsprey_HarrowdenColorDrop", "CFinch", "CGannet", "CLark",
                            "CRook_OneStackOfPaperPerJob"})
        if (model == psz)
            return false;
    return true;
}

struct ContinuousRow {
    const char* pszName;
    std::vector<int32_t> lines;        // the device's pages
    uint32_t dwBlock;                  // host block size
    bool blTwoSided = false;           // both sides of every sheet, read side by side
};

void PrintTo(const ContinuousRow& r, std::ostream* os)
{
    *os << r.pszName;
}

using ContinuousTest = KindsHostTest<ContinuousRow>;

TEST_P(ContinuousTest, PagesOfTheDevicesLengthsInOneReservation)
{
    // Sheets read side by side go on with the next sheet in every block's rest.
    device.SetContinuousPacking(row().blTwoSided || PacksContinuousPages());
    const int32_t lLongest = *std::max_element(row().lines.begin(), row().lines.end());
    std::vector<HostPageWant> want;
    for (size_t i = 0; i < row().lines.size(); ++i) {
        auto page = std::make_shared<lxsim::SimPage>();
        const PageInfo info{uint32_t(kSidePixels), uint32_t(row().lines[i]),
                            uint32_t(size_t(kSidePixels) * row().lines[i]), uint32_t(kSidePixels), 2};
        page->front = PagePattern(info.dwSize, uint32_t(2 * i + 1));
        want.push_back({page->front, info});
        if (row().blTwoSided) {
            page->rear = PagePattern(info.dwSize, uint32_t(2 * i + 2));
            page->blDuplex = true;
            want.push_back({page->rear, info});
        }
        device.AddPage(page);
    }
    this->Connect();
    ScanAndCheck(HostParameter(LX_SCANMODE_GRAY, kSidePixels, lLongest, row().blTwoSided ? 4 : 1, 0x4), want,
                 row().dwBlock);
    EXPECT_EQ(PageWire(), "R" + Repeat("IM", row().lines.size()) + "L");
}

const ContinuousRow kContinuousRows[] = {
    {"PagesOfThreeLengths", {250, 200, 250}, kSidePixels * 50},
    {"PagesLongerThanABlockInSmallHostBlocks", {700, 450}, kSidePixels * 7},
    {"TwoSidedSheetsOfTwoLengths", {250, 200}, kSidePixels * 50, true},
};

// The models of this tree whose devices send colour as JPEG strips, which
// the job decodes for a host that asks for raw colour.
bool ModelHasDeviceJpeg()
{
    const std::string model = LXDRV_TEST_MODEL_NAME;
    return model.rfind("CHeron", 0) == 0 || model == "CStarling" || model == "CDunlin" || model == "CPlover";
}

// Continuous pages of JPEG strips: decoded into raw lines page by page where
// the model's device sends colour as JPEG, else each page one JFIF.
TEST_P(ContinuousTest, PagesOfJpegStrips)
{
    if (row().blTwoSided)
        GTEST_SKIP() << "device JPEG strips are one-sided here";
    constexpr int kStripLines = 16, kWidth = 800;
    const bool blDecoded = ModelHasDeviceJpeg();
    std::vector<Bytes> decoded;
    for (size_t i = 0; i < row().lines.size(); ++i) {
        const int nLines = row().lines[i] / kStripLines * kStripLines;
        Bytes pixels(size_t(kWidth) * nLines * 3);
        for (size_t k = 0; k < pixels.size(); ++k)
            pixels[k] = static_cast<uint8_t>((k / 3 % kWidth) / 4 + (k / (3 * kWidth)) * 2 + i * 50 + k % 3 * 60);
        auto page = std::make_shared<lxsim::SimPage>();
        Bytes lines;
        for (int s = 0; s < nLines / kStripLines; ++s) {
            page->strips.push_back(RefEncode(pixels.data() + size_t(s) * kWidth * kStripLines * 3, kWidth,
                                             kStripLines, 3, 50, 2, 1));
            const RefDecoded d = RefDecode(page->strips.back().data(), page->strips.back().size());
            ASSERT_TRUE(d.blOk) << d.strError;
            lines.insert(lines.end(), d.pixels.begin(), d.pixels.end());
        }
        // 2x1 sampling: MCUs of 16 x 8, one restart interval a strip.
        page->fields = {uint32_t(kWidth), uint32_t(nLines), 0, uint16_t((kWidth / 16) * (kStripLines / 8)),
                        uint32_t(kWidth) * 3, LX_SCANMODE_COLOR_JPEG4};
        decoded.push_back(lines);
        device.AddPage(page);
    }
    device.SetReadData(0x8B, RefStandardQuantBlock());
    this->Connect();
    const size_t nLongest = std::max_element(decoded.begin(), decoded.end(), [](const Bytes& a, const Bytes& b) {
                                return a.size() < b.size();
                            })->size();
    SCANPARAMETER_UNION p = HostParameter(blDecoded ? LX_SCANMODE_COLOR : LX_SCANMODE_COLOR_JPEG4, kWidth,
                                          int32_t(nLongest / (kWidth * 3)), 1, 0x4);
    ASSERT_EQ(Driver().SetParameter(kCtrl, &host->dwHandle, &p), 0);
    ASSERT_EQ(host->StartJob(), 0);
    for (size_t i = 0; i < decoded.size(); ++i) {
        const HostPage page = host->ScanPage(kWidth * 3 * kStripLines);
        ASSERT_EQ(page.lStart, 0) << "page " << i;
        EXPECT_EQ(page.LastCodes(), (std::vector<int64_t>{-2022})) << "page " << i;
        Bytes got = page.bytes;
        if (!blDecoded) {
            const RefDecoded d = RefDecode(page.bytes.data(), page.bytes.size());
            ASSERT_TRUE(d.blOk) << "page " << i << ": " << d.strError;
            got = d.pixels;
        }
        ASSERT_EQ(got.size(), decoded[i].size()) << "page " << i;
        EXPECT_GT(Psnr(got.data(), decoded[i].data(), decoded[i].size()), 30.0) << "page " << i;
    }
    EXPECT_EQ(host->ScanPage(kWidth * 3 * kStripLines).lStart, -2015);
}

INSTANTIATE_TEST_SUITE_P(Continuous, ContinuousTest,
                         ::testing::Combine(HostTransports(), ::testing::ValuesIn(kContinuousRows)),
                         HostJobName());

} // namespace
