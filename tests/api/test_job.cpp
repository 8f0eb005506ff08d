// Whole jobs through the job exports, in the test's process, against the
// simulated scanner over the real direct link: what the host receives, what
// its status lists say, and what the device was asked.
#include "JobTest.h"
#include "WireLines.h"

#include "core/lxstatus.h"
#include "support/JpegReference.h"

#include <algorithm>
#include <chrono>
#include <thread>

using lxsim::Bytes;

namespace {

constexpr int32_t kPixels = 1000;
constexpr int32_t kLines = 120;
constexpr size_t kPageBytes = size_t(kPixels) * kLines;
constexpr uint32_t kBlock = kPixels * 40;

std::vector<int64_t> Codes(std::initializer_list<int64_t> c)
{
    return c;
}

using Lines = WireLines;

// What the device is asked around the pages of a gray job of this model: the
// job start with its lamp check, the IO thread's calibration and gamma, and
// the window, gamma and calibration again before every page after the first.
Lines JobStart(const CScannerManagerScannerItem& item)
{
    // Models that keep the NVM record current read it (in two phases) after the reserve.
    LX_InquiryData_UNION inquiry;
    item.pScanner->GetInquiryData(&inquiry);
    const bool blNvm = item.pScanner->GetFeature(DF_NVMAtJobStart) && (inquiry.bData[89] & 0x10);
    Lines l = {"E8", "E6 2"};
    if (blNvm)
        l.insert(l.end(), {"A8 69", "A8 69"});
    l.insert(l.end(), {"E8", "A8 A0", "E4"});
    return l;
}
const Lines kSetUp = {"A8 60", "A8 61", "AA 82", "AA 81", "AA 81", "AA 81", "A8 9B"};
const Lines kNextPage = {"E4", "AA 81", "AA 81", "AA 81", "A8 60", "A8 61", "AA 82"};
const Lines kPage = {"E6 0", "A8 0*", "E7 0", "E8"};

} // namespace

TEST_F(JobTest, SimplexBatchDeliversEveryPageAsTheDeviceSentIt)
{
    Open(RawParameter(1, kPixels, kLines));
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 3; ++i) {
        sent.push_back(PagePattern(kPageBytes, i + 1));
        AddSheet(sent.back());
    }
    ASSERT_EQ(host->StartJob(), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        const HostPage page = host->ScanPage(kBlock);
        EXPECT_EQ(page.lStart, 0) << "page " << i;
        EXPECT_EQ(page.lStop, 0) << "page " << i;
        EXPECT_TRUE(page.bytes == sent[i]) << "page " << i;
        // Full blocks, then the end of the page in a call of its own.
        ASSERT_EQ(page.calls.size(), kPageBytes / kBlock + 1);
        for (size_t c = 0; c + 1 < page.calls.size(); ++c) {
            EXPECT_EQ(page.calls[c].dwSize, kBlock);
            EXPECT_EQ(page.calls[c].lLines, 40);
            EXPECT_EQ(page.calls[c].lPixels, kPixels);
            EXPECT_EQ(page.calls[c].codes, Codes({}));
        }
        EXPECT_EQ(page.calls.back().dwSize, 0u);
        EXPECT_EQ(page.LastCodes(), Codes({LX_ERR_END_OF_PAGE}));
    }
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    const std::vector<std::string> wire = Wire();
    EXPECT_EQ(wire, JobStart(Item(dwHandle)) + kSetUp + kPage + kNextPage + kPage + kNextPage + kPage + Lines({"E7 2"}));
}

TEST_F(JobTest, SeparateDuplexDeliversFrontThenRearOfEachSheet)
{
    Open(RawParameter(4, kPixels, kLines));
    device.SetReadData(0xB2, DuplexInfo(0));
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 2; ++i) {
        sent.push_back(PagePattern(kPageBytes, 10 + i));
        sent.push_back(PagePattern(kPageBytes, 20 + i));
        AddSheet(sent[2 * i], sent[2 * i + 1]);
    }
    ASSERT_EQ(host->StartJob(), 0);
    for (uint32_t i = 0; i < 4; ++i) {
        const HostPage page = host->ScanPage(kBlock);
        EXPECT_EQ(page.lStart, 0) << "page " << i;
        EXPECT_EQ(page.lStop, 0) << "page " << i;
        EXPECT_TRUE(page.bytes == sent[i]) << "page " << i;
        EXPECT_EQ(page.LastCodes(), Codes({LX_ERR_END_OF_PAGE})) << "page " << i;
    }
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    const std::vector<std::string> wire = Wire();
    // The background of the rear side too; one reserve per sheet: both sides come in the same reads.
    EXPECT_EQ(wire, JobStart(Item(dwHandle)) + Lines({"A8 B2"}) + kSetUp + Lines({"A8 9B"}) + kPage + kNextPage + kPage + Lines({"E7 2"}));
}

namespace {

// The number of commands of the log that are the given reserve or release.
size_t CountOf(const std::vector<std::string>& wire, const std::string& what)
{
    return static_cast<size_t>(std::count(wire.begin(), wire.end(), what));
}

} // namespace

TEST_F(JobTest, PageModeReservesTheNextSheetOnlyAfterItsPageCall)
{
    SCANPARAMETER_UNION p = RawParameter(1, kPixels, kLines);
    p.CtrlMode = 0x1;
    Open(p);
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 3; ++i) {
        sent.push_back(PagePattern(kPageBytes, 40 + i));
        AddSheet(sent.back());
    }
    ASSERT_EQ(host->StartJob(), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        const HostPage page = host->ScanPage(kBlock);
        EXPECT_EQ(page.lStart, 0);
        EXPECT_EQ(page.lStop, 0);
        EXPECT_TRUE(page.bytes == sent[i]) << "page " << i;
        if (i < 2) {
            // The IO thread waits for the next page call: no sheet is fed meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(CountOf(Wire(), "E6 0"), i + 1) << "page " << i;
        }
    }
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    EXPECT_EQ(CountOf(Wire(), "E6 0"), 3u);
    EXPECT_EQ(Wire().back(), "E7 2");
}

// A fixed-length page is padded with the padding colour or cut to its lines.
struct FixedLengthCase {
    const char* pszName;
    int32_t lDeviceLines;
};

class FixedLengthTest : public JobTest, public ::testing::WithParamInterface<FixedLengthCase> {};

TEST_P(FixedLengthTest, PageHasTheHostsLinesWhateverTheDeviceSent)
{
    SCANPARAMETER_UNION p = RawParameter(1, kPixels, kLines);
    p.CtrlMode = 0x2;
    Open(p);
    const Bytes sent = PagePattern(size_t(kPixels) * GetParam().lDeviceLines, 7);
    AddSheet(sent);
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage page = host->ScanPage(kBlock);
    EXPECT_EQ(page.lStart, 0);
    EXPECT_EQ(page.lStop, 0);
    ASSERT_EQ(page.bytes.size(), kPageBytes);
    const size_t nReal = std::min(sent.size(), kPageBytes);
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + nReal, page.bytes.begin()));
    // The padding colour the job start took from the background.
    const uint8_t bPad = Item(dwHandle).bPaddingValue[0];
    EXPECT_TRUE(std::all_of(page.bytes.begin() + nReal, page.bytes.end(), [&](uint8_t b) { return b == bPad; }));
    EXPECT_EQ(page.LastCodes(), Codes({LX_ERR_END_OF_PAGE}));
    int64_t lLines = 0;
    for (const ScanCall& c : page.calls)
        lLines += c.lLines;
    EXPECT_EQ(lLines, kLines);
}

INSTANTIATE_TEST_SUITE_P(Job, FixedLengthTest,
                         ::testing::Values(FixedLengthCase{"Short", kLines - 25}, FixedLengthCase{"Long", kLines + 37}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(JobTest, CancelFromTheCallbackEndsThePageModeJobBeforeTheNextSheet)
{
    SCANPARAMETER_UNION p = RawParameter(1, kPixels, kLines);
    p.CtrlMode = 0x1;
    Open(p);
    for (uint32_t i = 0; i < 3; ++i)
        AddSheet(PagePattern(kPageBytes, 60 + i));
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage first = host->ScanPage(kBlock);
    EXPECT_EQ(first.lStop, 0);
    host->decide = [](const ScanCall&, size_t n) { return n == 1 ? 2L : 0L; };
    const HostPage second = host->ScanPage(kBlock);
    EXPECT_EQ(second.lStart, 0);
    EXPECT_EQ(second.calls.size(), 2u);
    // The IO thread may have finished the sheet before it saw the cancel.
    EXPECT_TRUE(second.lStop == 0 || second.lStop == LX_ERR_CANCELLED) << second.lStop;
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    const std::vector<std::string> wire = Wire();
    EXPECT_EQ(CountOf(wire, "E6 0"), 2u);
    EXPECT_EQ(wire.back(), "E7 2");
    EXPECT_EQ(device.PagesLeft(), 1u);
    // The next job starts afresh.
    host->decide = nullptr;
    ASSERT_EQ(host->StartJob(), 0);
    EXPECT_EQ(host->ScanPage(kBlock).lStop, 0);
}

TEST_F(JobTest, StopScanWithCancelEndsThePageAndReportsTheCancel)
{
    constexpr int32_t kLongLines = 1200;
    Open(RawParameter(1, kPixels, kLongLines));
    for (uint32_t i = 0; i < 2; ++i)
        AddSheet(PagePattern(size_t(kPixels) * kLongLines, 70 + i));
    device.SetImageReadDelay(std::chrono::milliseconds(20));
    ASSERT_EQ(host->StartJob(), 0);
    host->lStopCode = 1;
    const HostPage page = host->ScanPage(kBlock, std::chrono::milliseconds(0));
    EXPECT_EQ(page.lStart, 0);
    EXPECT_EQ(page.lStop, LX_ERR_CANCELLED);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    // Without the control-link feature the sheet is read to its end and released
    // plainly; with it the page ends at once and the release carries the control link.
    const std::vector<std::string> wire = Wire();
    const bool blControlLink = Item(dwHandle).pScanner->GetFeature(DF_ReleaseControlLink);
    EXPECT_EQ(CountOf(wire, "E6 0"), 1u);
    EXPECT_EQ(CountOf(wire, blControlLink ? "E7 1" : "E7 0"), 1u) << ::testing::PrintToString(wire);
    if (blControlLink) {
        EXPECT_EQ(CountOf(wire, "A8 0"), 1u);
    }
    EXPECT_EQ(wire.back(), "E7 2");
    EXPECT_EQ(device.PagesLeft(), 1u);
}

TEST_F(JobTest, NoPaperAtTheStartFailsThePageCall)
{
    Open(RawParameter(1, kPixels, kLines));
    device.SetPageSource(nullptr, 0);   // an empty feeder
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage page = host->ScanPage(kBlock);
    EXPECT_EQ(page.lStart, LX_ERR_NO_PAPER);
    EXPECT_TRUE(page.calls.empty());
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    EXPECT_EQ(Wire(), (Lines{"E8", "E7 2"}));
}

// A failure in the middle of a page reaches the host as the status of a call
// without data, and as the result of the page's stop.
struct MidPageFaultCase {
    const char* pszName;
    lxsim::SimFault fault;
    long lStatus;
};

class MidPageFaultTest : public JobTest, public ::testing::WithParamInterface<MidPageFaultCase> {};

TEST_P(MidPageFaultTest, ReachesTheHostAsTheStatusOfThePage)
{
    Open(RawParameter(1, kPixels, kLines));
    AddSheet(PagePattern(kPageBytes, 80));
    AddSheet(PagePattern(kPageBytes, 81));
    lxsim::SimFault fault = GetParam().fault;
    fault.bOpcode = 0xA8;
    fault.iDataType = 0;
    fault.dwSkip = 1;
    device.InjectFault(fault);
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage page = host->ScanPage(kBlock);
    EXPECT_EQ(page.lStart, 0);
    ASSERT_FALSE(page.calls.empty());
    EXPECT_EQ(page.calls.back().dwSize, 0u);
    EXPECT_EQ(page.LastCodes(), Codes({GetParam().lStatus}));
    EXPECT_EQ(page.lStop, GetParam().lStatus);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
}

lxsim::SimFault Fault(lxsim::SimFaultKind kind, uint8_t bKey = 0, uint16_t wCode = 0)
{
    lxsim::SimFault f;
    f.kind = kind;
    f.sense = lxsim::SimSense::Code(bKey, wCode);
    f.dwBytes = 100;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Job, MidPageFaultTest,
    ::testing::Values(MidPageFaultCase{"DeviceError", Fault(lxsim::SimFaultKind::CheckCondition, 3), LX_ERR_HARDWARE},
                      MidPageFaultCase{"HardwareCancel", Fault(lxsim::SimFaultKind::CheckCondition, 11),
                                       LX_ERR_CANCELLED},
                      MidPageFaultCase{"DroppedConnection", Fault(lxsim::SimFaultKind::Disconnect), LX_ERR_FAILURE}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(JobTest, CallsThatWouldRaceTheRunningJobAreRefused)
{
    Open(RawParameter(1, kPixels, kLines));
    AddSheet(PagePattern(kPageBytes, 90));
    AddSheet(PagePattern(kPageBytes, 91));
    ASSERT_EQ(host->StartJob(), 0);
    long lStopInCallback = 0;
    // The host stops the first page at once, which ejects its sheet; the second comes whole.
    host->inCallback = [&] {
        if (lStopInCallback == 0)
            lStopInCallback = LXStopScan(kTestCtrlId, &host->dwHandle, 0);
    };
    ASSERT_EQ(LXStartScan(kTestCtrlId, &host->dwHandle, nullptr, kBlock), 0);
    // A second page call while the page's delivery thread exists, a job start
    // and a status request during the job.
    EXPECT_EQ(LXStartScan(kTestCtrlId, &host->dwHandle, nullptr, kBlock), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(LXStartJob(kTestCtrlId, &host->dwHandle), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(LXDeviceStatus(kTestCtrlId, &host->dwHandle, nullptr), LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(LXStopScan(kTestCtrlId, &host->dwHandle, 0), 0);
    const HostPage page = host->ScanPage(kBlock);
    EXPECT_EQ(page.lStop, 0);
    EXPECT_TRUE(page.bytes == PagePattern(kPageBytes, 91));
    EXPECT_EQ(lStopInCallback, LX_ERR_DEVICE_BUSY);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);

}

TEST_F(JobTest, SendModeSendsTheImageBeforeTheReadsAndReadsNothingWithoutACallback)
{
    Open(RawParameter(1, kPixels, kLines));
    AddSheet(PagePattern(kPageBytes, 95));
    SENDIMAGEINFORMATION_UNION info{};
    info.Version = 200;
    info.Size = sizeof info;
    info.ImageMode = 2;
    info.ImageWidth = 16;
    info.ImageHeight = 4;
    info.BitsPerPixel = 8;
    const Bytes image = PagePattern(64, 96);
    ASSERT_EQ(LXSendImageInfo(kTestCtrlId, &dwHandle, &info), 0);
    ASSERT_EQ(LXStartSend(kTestCtrlId, &dwHandle), 0);
    ASSERT_EQ(LXSendImageData(kTestCtrlId, &dwHandle, image.data(), static_cast<uint32_t>(image.size())), 0);
    ASSERT_EQ(host->StartJob(), 0);
    EXPECT_EQ(LXStartRead(kTestCtrlId, &dwHandle, nullptr, 0), 0);
    EXPECT_EQ(LXStopRead(kTestCtrlId, &dwHandle), 0);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    EXPECT_EQ(device.SentData(0x0000), image);
    const std::vector<std::string> wire = Wire();
    EXPECT_EQ(wire, JobStart(Item(dwHandle)) + Lines({"AA 9A", "AA 0"}) + kSetUp + Lines({"E6 3", "E7 0", "E7 2"}));
}

// A job stopped between its pages ends at once, whether its IO thread reads
// ahead (batch) or waits for the next page call (page mode).
class StopJobBetweenPagesTest : public JobTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(StopJobBetweenPagesTest, EndsTheJobAndReleasesTheUnit)
{
    SCANPARAMETER_UNION p = RawParameter(1, kPixels, kLines);
    p.CtrlMode = GetParam();
    Open(p);
    for (uint32_t i = 0; i < 4; ++i)
        AddSheet(PagePattern(kPageBytes, 100 + i));
    ASSERT_EQ(host->StartJob(), 0);
    EXPECT_EQ(host->ScanPage(kBlock).lStop, 0);
    EXPECT_EQ(host->StopJob(), 0);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    EXPECT_EQ(Wire().back(), "E7 2");
    // Stopping again, or a stray page stop, finds no job.
    EXPECT_EQ(host->StopJob(), 0);
    EXPECT_EQ(LXStopScan(kTestCtrlId, &dwHandle, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Job, StopJobBetweenPagesTest, ::testing::Values(uint16_t{0}, uint16_t{1}),
                         [](const auto& info) { return info.param ? std::string("PageMode") : std::string("Batch"); });

TEST_F(JobTest, AlternatingDuplexDeliversTheSidesAsPagesWithOneReservePerSheet)
{
    Open(RawParameter(4, kPixels, kLines));
    device.SetReadData(0xB2, DuplexInfo(4));
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 4; ++i) {
        sent.push_back(PagePattern(kPageBytes, 110 + i));
        AddSheet(sent.back());   // the device gives front and rear as pages of their own
    }
    ASSERT_EQ(host->StartJob(), 0);
    for (uint32_t i = 0; i < 4; ++i) {
        const HostPage page = host->ScanPage(kBlock);
        EXPECT_EQ(page.lStop, 0) << "page " << i;
        EXPECT_TRUE(page.bytes == sent[i]) << "page " << i;
    }
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    const std::vector<std::string> wire = Wire();
    EXPECT_EQ(CountOf(wire, "E6 0"), 2u);
    EXPECT_EQ(wire.back(), "E7 2");
}

TEST_F(JobTest, JpegTransferPageLeavesAsOneJfifOfTheDevicesStrips)
{
    constexpr int kWidth = 256, kStripLines = 16, kStrips = 4;
    SCANPARAMETER_UNION p = RawParameter(1, kWidth, kStripLines * kStrips);
    p.ScanMode = 0x6000002;
    Open(p);
    // The device's tables: the standard ones, which the strips are coded with.
    const RefStandardTables tables = RefGetStandardTables();
    Bytes quant = {0, 0, 1, 0x84};
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i)
            quant.push_back(static_cast<uint8_t>(tables.wQuant[t][i]));
    device.SetReadData(0x8B, quant);
    const Bytes gray = PagePattern(size_t(kWidth) * kStripLines * kStrips, 3);
    auto page = std::make_shared<lxsim::SimPage>();
    std::vector<uint8_t> expect;
    for (int s = 0; s < kStrips; ++s) {
        const uint8_t* pStrip = gray.data() + size_t(s) * kWidth * kStripLines;
        page->strips.push_back(RefEncode(pStrip, kWidth, kStripLines, 1, 50, 1, 1));
        const RefDecoded d = RefDecode(page->strips.back().data(), page->strips.back().size());
        ASSERT_TRUE(d.blOk);
        expect.insert(expect.end(), d.pixels.begin(), d.pixels.end());
    }
    page->fields = {kWidth, kStripLines * kStrips, 0, (kWidth / 8) * (kStripLines / 8), kWidth, 16};
    device.AddPage(page);
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage got = host->ScanPage(4096);
    EXPECT_EQ(got.lStart, 0);
    EXPECT_EQ(got.lStop, 0);
    ASSERT_FALSE(got.calls.empty());
    // Chunks of the stream without lines, then the last with the page's lines and its end.
    for (size_t c = 0; c + 1 < got.calls.size(); ++c) {
        EXPECT_EQ(got.calls[c].lLines, -1);
        EXPECT_EQ(got.calls[c].codes, Codes({}));
    }
    EXPECT_EQ(got.calls.back().lLines, kStripLines * kStrips);
    EXPECT_EQ(got.LastCodes(), Codes({LX_ERR_END_OF_PAGE}));
    const RefDecoded d = RefDecode(got.bytes.data(), got.bytes.size());
    ASSERT_TRUE(d.blOk) << d.strError;
    EXPECT_EQ(d.nWidth, kWidth);
    EXPECT_EQ(d.nHeight, kStripLines * kStrips);
    EXPECT_TRUE(d.pixels == expect);
}

TEST_F(JobTest, StopJobStopsTheImprinterAndDownloadsItsClearedSettings)
{
    profile.blImprinter = true;
    profile.ApplyTo(device);
    Open(RawParameter(1, kPixels, kLines));
    ASSERT_NE(Item(dwHandle).pImprinter, nullptr);
    for (uint32_t i = 0; i < 2; ++i)
        AddSheet(PagePattern(kPageBytes, 120 + i));
    ASSERT_EQ(host->StartJob(), 0);
    EXPECT_EQ(host->ScanPage(kBlock).lStop, 0);
    device.ClearLog();
    EXPECT_EQ(host->StopJob(), 0);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    // The job's end, then the imprinter's settings, cleared, as one mode block.
    const std::vector<std::string> wire = Wire();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(CountOf(wire, "E7 2"), 1u);
    EXPECT_EQ(wire.back(), "AA 203");
}

TEST_F(JobTest, MultiFeedWithTheMessageOptionGoesOnAndIsReportedAtThePagesStop)
{
    Open(RawParameter(1, kPixels, kLines));
    const Bytes sent = PagePattern(kPageBytes, 130);
    AddSheet(sent);
    device.InjectFault(CheckConditionOn(0xA8, 0, 0, 0x8005));
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage page = host->ScanPage(kBlock);
    // The block with the multi-feed counts as read; the next delivery carries the message.
    EXPECT_TRUE(page.bytes == sent);
    bool blMessage = false;
    for (const ScanCall& c : page.calls)
        blMessage = blMessage || std::find(c.codes.begin(), c.codes.end(), LX_ERR_MULTI_FEED) != c.codes.end();
    EXPECT_TRUE(blMessage);
    EXPECT_EQ(page.lStop, LX_ERR_MULTI_FEED);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
}

TEST_F(JobTest, MultiFeedWithoutTheMessageOptionFailsThePageAndEndsTheJob)
{
    SCANPARAMETER_UNION p = RawParameter(1, kPixels, kLines);
    p.ExtParam0 = 0x20;   // multi-feed handling other than "report and go on"
    Open(p);
    AddSheet(PagePattern(kPageBytes, 131));
    AddSheet(PagePattern(kPageBytes, 132));
    device.InjectFault(CheckConditionOn(0xA8, 0, 0, 0x8005));
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage page = host->ScanPage(kBlock);
    EXPECT_EQ(page.LastCodes(), Codes({LX_ERR_MULTI_FEED}));
    EXPECT_EQ(page.calls.back().dwSize, 0u);
    EXPECT_EQ(page.lStop, LX_ERR_MULTI_FEED);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    EXPECT_EQ(device.PagesLeft(), 1u);
}

// Two sheets of a two-sided flow: the host gets front, rear, front, rear, each
// page whole and with its end, and the job ends after the last.
void ExpectTwoSidedPages(HostScan& host, const std::vector<Bytes>& sent, int64_t lFrontEnd)
{
    ASSERT_EQ(host.StartJob(), 0);
    for (size_t i = 0; i < sent.size(); ++i) {
        const HostPage page = host.ScanPage(kBlock, std::chrono::seconds(5));
        EXPECT_EQ(page.lStop, 0) << "page " << i;
        EXPECT_TRUE(page.bytes == sent[i]) << "page " << i << " " << page.bytes.size();
        EXPECT_EQ(page.LastCodes(), Codes({i % 2 ? LX_ERR_END_OF_PAGE : lFrontEnd})) << "page " << i;
    }
}

TEST_F(JobTest, EndOfFileFlowDeliversTheFrontEndedByEndOfFileThenTheRear)
{
    Open(RawParameter(4, kPixels, kLines));
    device.SetReadData(0xB2, DuplexInfo(6));
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 2; ++i) {
        sent.push_back(PagePattern(kPageBytes, 140 + 2 * i));
        AddSheet(sent.back(), {}, 0x8022);   // the front side ends with an end of file
        sent.push_back(PagePattern(kPageBytes, 141 + 2 * i));
        AddSheet(sent.back());               // the rear side follows and ends the sheet
    }
    ExpectTwoSidedPages(*host, sent, LX_ERR_END_OF_FILE);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    EXPECT_EQ(Wire().back(), "E7 2");
}

TEST_F(JobTest, AlternatingBlockFlowDeliversEachSideFromItsOwnPipe)
{
    Open(RawParameter(4, kPixels, kLines));
    device.SetReadData(0xB2, DuplexInfo(7));
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 2; ++i) {
        sent.push_back(PagePattern(kPageBytes, 150 + 2 * i));
        sent.push_back(PagePattern(kPageBytes, 151 + 2 * i));
        AddSheet(sent[2 * i], sent[2 * i + 1]);   // blocks alternate front, rear, front...
    }
    ExpectTwoSidedPages(*host, sent, LX_ERR_END_OF_PAGE);
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    EXPECT_EQ(Wire().back(), "E7 2");
}

// Duplex multi-feed style 1 (no model of this tree sets it): the front page
// of the sheet ends well, its rear page delivers the rear side the device
// sent before the multi-feed and then fails with it.
TEST_F(JobTest, MultiFeedOnTheFrontIsReportedByTheRearPageInStyleOne)
{
    SCANPARAMETER_UNION p = RawParameter(4, kPixels, kLines);
    p.ExtParam0 = 0x20;   // a multi-feed is a status, not a message
    Open(p);
    Item(dwHandle).pScanner->SetDuplexMultiFeedStyle(1);
    device.SetReadData(0xB2, DuplexInfo(0));
    const Bytes front = PagePattern(kPageBytes, 160), rear = PagePattern(kPageBytes, 161);
    AddSheet(front, rear);
    AddSheet(PagePattern(kPageBytes, 162), PagePattern(kPageBytes, 163));
    // The front read of the second block.
    lxsim::SimFault f = CheckConditionOn(0xA8, 0, 0, 0x8005);
    f.dwSkip = 2;
    device.InjectFault(f);
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage first = host->ScanPage(kBlock);
    EXPECT_EQ(first.lStop, 0);
    EXPECT_EQ(first.LastCodes(), Codes({LX_ERR_END_OF_PAGE}));
    ASSERT_FALSE(first.bytes.empty());
    EXPECT_TRUE(first.bytes.size() < front.size() && std::equal(first.bytes.begin(), first.bytes.end(), front.begin()));
    const HostPage second = host->ScanPage(kBlock);
    EXPECT_EQ(second.lStart, 0);
    EXPECT_EQ(second.lStop, LX_ERR_MULTI_FEED);
    EXPECT_EQ(second.LastCodes(), Codes({LX_ERR_MULTI_FEED}));
    EXPECT_EQ(second.bytes.size(), first.bytes.size());
    EXPECT_TRUE(std::equal(second.bytes.begin(), second.bytes.end(), rear.begin()));
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    EXPECT_EQ(device.PagesLeft(), 1u);
    EXPECT_EQ(Wire().back(), "E7 2");
}
