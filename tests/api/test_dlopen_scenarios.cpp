// The road of a job, liblxdrv.so loaded with dlopen, over the direct link and
// as an emulated USB device: each row is a job of the simulated scanner (its
// sheets, its flow, an event of the device) and what the host must see of it:
// the bytes of every page against the sides the scanner sent, the status
// lists, the result of each page's stop, and the reserves, reads and releases
// on the wire.
#include "HostJobTest.h"
#include "HostModel.h"
#include "WireLines.h"
#include "support/JpegReference.h"

#include "core/lxstatus.h"
#include "scan/LXScanParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using lxsim::Bytes;

namespace {

constexpr int32_t kPixels = 800;
constexpr int32_t kLines = 300;
constexpr size_t kPageBytes = size_t(kPixels) * kLines;
constexpr uint32_t kBlock = kPixels * 30;

using Codes = std::vector<int64_t>;
using Wire = WireLines;

Wire Times(size_t n, const Wire& w)
{
    Wire out;
    for (size_t i = 0; i < n; ++i)
        out = out + w;
    return out;
}

// The job's start (media check, reserve of the job, media check), a plain
// page (reserve, image reads, release, media check) and the job's end.
const Wire kStart = {"E8", "E6 2", "E8"};
const Wire kPage = {"E6 0", "A8 0*", "E7 0", "E8"};
const Wire kEnd = {"E7 2"};
// A job that finds the feeder empty at its first page.
const Wire kFeederEmpty = {"E8", "E7 2"};
// The release of a page the host or the device cancelled.
const std::string kCancelRelease = ModelHas(DF_ReleaseControlLink) ? "E7 1" : "E7 0";

// How the sides of a sheet travel, by the duplex transfer mode.
enum class Sides {
    One,        // one-sided
    Together,   // both sides in the same reads (separate and alternating-block flows)
    Apart,      // front and rear as pages of their own (alternating flows)
    EndOfFile,  // the front ends with an end of file, the rear follows
};

Sides SidesOf(uint16_t wMethod, uint8_t bDuplexMode)
{
    if (wMethod != 4)
        return Sides::One;
    if (bDuplexMode == 4 || bDuplexMode == 5)
        return Sides::Apart;
    return bDuplexMode == 6 ? Sides::EndOfFile : Sides::Together;
}

// What the host must have of a page.
enum class Got {
    Whole,    // the side as sent
    Prefix,   // the side's start, shorter than the side
    Fixed,    // the host's lines: the side cut, or padded with one colour
};

struct PageExpect {
    size_t nSide;      // the sent side the bytes come from
    Got got;
    Codes last;        // the codes of the page's last call
    int64_t lMessage;  // a code that a call of the page carries besides (0: none)
    long lStop;        // LXStopScan
};

struct DeviceEvent {
    lxsim::SimFaultKind kind;
    uint8_t bOpcode;   // 0: none
    uint32_t dwSkip;   // matching commands to let pass first
    uint8_t bKey;
    uint16_t wCode;
};

constexpr DeviceEvent kNone{lxsim::SimFaultKind::CheckCondition, 0, 0, 0, 0};

DeviceEvent OnImageRead(uint32_t dwSkip, uint8_t bKey, uint16_t wCode = 0)
{
    return {lxsim::SimFaultKind::CheckCondition, 0xA8, dwSkip, bKey, wCode};
}

// A check condition on the first release of a page.
DeviceEvent OnRelease(uint16_t wCode)
{
    return {lxsim::SimFaultKind::CheckCondition, 0xE7, 0, 0, wCode};
}

struct Scenario {
    const char* pszName;
    uint16_t wMethod;          // 1 feeder front, 4 both sides
    uint8_t bDuplexMode;       // the duplex transfer mode the device reports
    uint16_t wCtrlMode;        // bit 0 page mode, bit 1 fixed length, bit 2 continuous
    uint32_t dwExtParam0;      // multi-feed and skew handling
    uint32_t dwSheets;         // 0: an empty feeder
    int32_t lDeviceLines;      // lines of each side the device sends
    DeviceEvent event;
    std::vector<PageExpect> pages;
    long lNextStart;           // the page call after them (0: not made)
    size_t nPagesLeft;         // pages the simulator still holds (a side is a page in the alternating and end-of-file flows)
    Wire wire;                 // reserves, image reads, releases and media checks
    uint16_t wFirstEndCode = 0x8004;   // how the first sheet's front side ends
};

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.pszName;
}

// The reserves, image reads (one or more in a row, as one "A8 0*"), releases, media
// checks and sends of images of the log: what a job does with the feeder,
// the same on every model.
Wire JobWire(const lxsim::SimDevice& device)
{
    Wire out;
    for (const Bytes& c : device.Commands()) {
        const uint16_t wType = static_cast<uint16_t>(c[3] << 8 | c[4]);
        char sz[16];
        if (c[0] == 0xE6 || c[0] == 0xE7)
            std::snprintf(sz, sizeof sz, "%02X %u", c[0], c[11]);
        else if (c[0] == 0xE8)
            std::snprintf(sz, sizeof sz, "E8");
        else if ((c[0] == 0xA8 || c[0] == 0xAA) && (wType == 0 || wType == 0x9A))
            std::snprintf(sz, sizeof sz, "%02X %X", c[0], wType);
        else
            continue;
        if (std::string(sz) == "A8 0") {
            if (out.empty() || out.back() != "A8 0*")
                out.push_back("A8 0*");
            continue;
        }
        out.push_back(sz);
    }
    return out;
}

bool Carries(const HostPage& page, int64_t lCode)
{
    for (const ScanCall& c : page.calls) {
        if (std::find(c.codes.begin(), c.codes.end(), lCode) != c.codes.end())
            return true;
    }
    return false;
}

template <class Row>
class ScenarioTest : public HostJobTest<Row> {
protected:
    // The scanner on the row's transport, opened; its log starts with the job.
    void Open(uint8_t bDuplexMode = 0)
    {
        this->Connect({}, DuplexInfo(bDuplexMode));
        this->device.ClearLog();
    }

    // A raw 8-bit gray job of the host.
    long SetParameter(uint16_t wMethod, uint16_t wCtrlMode, uint32_t dwExtParam0, int32_t lPixels = kPixels,
                      int32_t lLines = kLines, uint32_t dwScanMode = 2)
    {
        SCANPARAMETER_UNION p = JobParameter(dwScanMode, lPixels, lLines, 8, lPixels);
        p.ScanMethod = wMethod;
        p.CtrlMode = wCtrlMode;
        p.ExtParam0 = dwExtParam0;
        return Driver().SetParameter(this->kCtrl, &this->host->dwHandle, &p);
    }
};

class JobScenarioTest : public ScenarioTest<Scenario> {};

TEST_P(JobScenarioTest, HostReceivesWhatTheScannerSent)
{
    const Scenario& row = TableRow();
    const Sides sides = SidesOf(row.wMethod, row.bDuplexMode);
    const size_t nSideBytes = size_t(kPixels) * (row.lDeviceLines ? row.lDeviceLines : kLines);
    std::vector<Bytes> sent;
    auto add = [&](bool blFront, bool blWithRear, uint16_t wEndCode) {
        auto page = std::make_shared<lxsim::SimPage>();
        page->front = PagePattern(nSideBytes, static_cast<uint32_t>(sent.size() + 1));
        sent.push_back(page->front);
        if (blWithRear) {
            page->rear = PagePattern(nSideBytes, static_cast<uint32_t>(sent.size() + 1));
            page->blDuplex = true;
            sent.push_back(page->rear);
        }
        page->wEndCode = blFront && sides == Sides::EndOfFile ? 0x8022 : wEndCode;
        device.AddPage(page);
    };
    for (uint32_t i = 0; i < row.dwSheets; ++i) {
        add(true, sides == Sides::Together, i == 0 ? row.wFirstEndCode : 0x8004);
        if (sides == Sides::Apart || sides == Sides::EndOfFile)
            add(false, false, 0x8004);
    }
    if (row.dwSheets == 0)
        device.SetPageSource(nullptr, 0);
    if (row.event.bOpcode != 0) {
        lxsim::SimFault f;
        f.kind = row.event.kind;
        f.bOpcode = row.event.bOpcode;
        f.iDataType = row.event.bOpcode == 0xA8 ? 0 : -1;
        f.dwSkip = row.event.dwSkip;
        f.dwBytes = 100;
        f.sense = lxsim::SimSense::Code(row.event.bKey, row.event.wCode);
        device.InjectFault(f);
    }
    Open(row.bDuplexMode);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(SetParameter(row.wMethod, row.wCtrlMode, row.dwExtParam0), 0);
    ASSERT_EQ(host->StartJob(), 0);
    for (size_t i = 0; i < row.pages.size(); ++i) {
        const PageExpect& e = row.pages[i];
        const HostPage page = host->ScanPage(kBlock, std::chrono::seconds(10));
        EXPECT_EQ(page.lStart, 0) << "page " << i;
        EXPECT_EQ(page.lStop, e.lStop) << "page " << i;
        EXPECT_EQ(page.LastCodes(), e.last) << "page " << i;
        if (e.lMessage != 0) {
            EXPECT_TRUE(Carries(page, e.lMessage)) << "page " << i;
        }
        ASSERT_LT(e.nSide, sent.size());
        const Bytes& side = sent[e.nSide];
        switch (e.got) {
        case Got::Whole:
            EXPECT_TRUE(page.bytes == side) << "page " << i << ": " << page.bytes.size() << " bytes";
            break;
        case Got::Prefix:
            EXPECT_LT(page.bytes.size(), side.size()) << "page " << i;
            EXPECT_TRUE(std::equal(page.bytes.begin(), page.bytes.end(), side.begin())) << "page " << i;
            break;
        case Got::Fixed: {
            ASSERT_EQ(page.bytes.size(), kPageBytes) << "page " << i;
            const size_t nReal = std::min(side.size(), kPageBytes);
            EXPECT_TRUE(std::equal(side.begin(), side.begin() + nReal, page.bytes.begin())) << "page " << i;
            EXPECT_TRUE(std::all_of(page.bytes.begin() + nReal, page.bytes.end(),
                                    [&](uint8_t b) { return b == page.bytes.back(); }))
                << "page " << i;
            int64_t lLines = 0;
            for (const ScanCall& c : page.calls)
                lLines += c.lLines;
            EXPECT_EQ(lLines, kLines) << "page " << i;
            break;
        }
        }
    }
    if (row.lNextStart != 0) {
        EXPECT_EQ(host->ScanPage(kBlock, std::chrono::seconds(10)).lStart, row.lNextStart);
    }
    EXPECT_EQ(device.PagesLeft(), row.nPagesLeft);
    EXPECT_EQ(JobWire(device), row.wire);
}

PageExpect Whole(size_t nSide, long lStop = 0, int64_t lMessage = 0)
{
    return {nSide, Got::Whole, {LX_ERR_END_OF_PAGE}, lMessage, lStop};
}

PageExpect Failed(size_t nSide, int64_t lStatus)
{
    return {nSide, Got::Prefix, {lStatus}, 0, static_cast<long>(lStatus)};
}

const Scenario kScenarios[] = {
    {"SimplexBatch", 1, 0, 0, 0, 3, 0, kNone, {Whole(0), Whole(1), Whole(2)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(3, kPage) + kEnd + kFeederEmpty},
    {"SimplexPageMode", 1, 0, 0x1, 0, 2, 0, kNone, {Whole(0), Whole(1)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"FixedLengthShortPage", 1, 0, 0x2, 0, 1, kLines - 25, kNone,
     {{0, Got::Fixed, {LX_ERR_END_OF_PAGE}, 0, 0}}, LX_ERR_NO_PAPER, 0, kStart + kPage + kEnd + kFeederEmpty},
    {"FixedLengthLongPage", 1, 0, 0x2, 0, 1, kLines + 37, kNone,
     {{0, Got::Fixed, {LX_ERR_END_OF_PAGE}, 0, 0}}, LX_ERR_NO_PAPER, 0, kStart + kPage + kEnd + kFeederEmpty},
    {"DuplexSeparate", 4, 0, 0, 0, 2, 0, kNone, {Whole(0), Whole(1), Whole(2), Whole(3)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"DuplexAlternating", 4, 4, 0, 0, 2, 0, kNone, {Whole(0), Whole(1), Whole(2), Whole(3)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, Wire{"E6 0", "A8 0*", "E7 0", "A8 0*", "E7 0", "E8"}) + kEnd + kFeederEmpty},
    {"DuplexAlternatingOneRelease", 4, 5, 0, 0, 2, 0, kNone, {Whole(0), Whole(1), Whole(2), Whole(3)},
     LX_ERR_NO_PAPER, 0, kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"DuplexEndOfFile", 4, 6, 0, 0, 2, 0, kNone,
     {{0, Got::Whole, {LX_ERR_END_OF_FILE}, 0, 0}, Whole(1), {2, Got::Whole, {LX_ERR_END_OF_FILE}, 0, 0}, Whole(3)},
     LX_ERR_NO_PAPER, 0, kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"DuplexAlternatingBlocks", 4, 7, 0, 0, 2, 0, kNone, {Whole(0), Whole(1), Whole(2), Whole(3)}, LX_ERR_NO_PAPER,
     0, kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"MultiFeedReported", 1, 0, 0, 0, 2, 0, OnImageRead(1, 0, 0x8005),
     {Whole(0, LX_ERR_MULTI_FEED, LX_ERR_MULTI_FEED), Whole(1)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"MultiFeedStopsTheJob", 1, 0, 0, 0x20, 2, 0, OnImageRead(1, 0, 0x8005), {Failed(0, LX_ERR_MULTI_FEED)}, 0, 1,
     kStart + Wire{"E6 0", "A8 0*", "E7 0"} + kEnd},
    // One reserve; the pages part at the device's ends, each followed by a media check.
    {"SimplexContinuous", 1, 0, 0x4, 0, 3, 0, kNone, {Whole(0), Whole(1), Whole(2)}, LX_ERR_NO_PAPER, 0,
     kStart + Wire{"E6 0"} + Times(3, Wire{"A8 0*", "E8"}) + Wire{"E7 0"} + kEnd + kFeederEmpty},
    {"DuplexMultiFeedReported", 4, 0, 0, 0, 2, 0, OnImageRead(2, 0, 0x8005),
     {Whole(0, LX_ERR_MULTI_FEED, LX_ERR_MULTI_FEED), Whole(1), Whole(2), Whole(3)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"DuplexMultiFeedOnBothSides", 4, 0, 0, 0x10, 2, 0, OnImageRead(2, 0, 0x8005),
     {Failed(0, LX_ERR_MULTI_FEED), Failed(1, LX_ERR_MULTI_FEED)}, 0, 1,
     kStart + Wire{"E6 0", "A8 0*", "E7 0", "E7 2"}},
    {"DuplexEndOfFileMultiFeedOnBothSides", 4, 6, 0, 0x10, 2, 0, OnImageRead(1, 0, 0x8005),
     {Failed(0, LX_ERR_MULTI_FEED), Failed(1, LX_ERR_MULTI_FEED)}, 0, 3,
     kStart + Wire{"E6 0", "A8 0*", "E7 0", "E7 2"}},
    // The device ends the first page with a multi-feed.
    {"MultiFeedAtTheEndReported", 1, 0, 0, 0, 2, 0, kNone, {Whole(0, LX_ERR_MULTI_FEED, LX_ERR_MULTI_FEED), Whole(1)},
     LX_ERR_NO_PAPER, 0, kStart + Times(2, kPage) + kEnd + kFeederEmpty, 0x8016},
    {"MultiFeedAtTheEndStopsTheJob", 1, 0, 0, 0x20, 2, 0, kNone, {Failed(0, LX_ERR_MULTI_FEED)}, 0, 1,
     kStart + Wire{"E6 0", "A8 0*", "E7 0"} + kEnd, 0x8016},
    {"SkewReported", 1, 0, 0, 0x40, 2, 0, OnImageRead(1, 0, 0x801C), {Whole(0, 0, LX_ERR_SKEW), Whole(1)},
     LX_ERR_NO_PAPER, 0, kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"DuplexSkewReported", 4, 0, 0, 0x40, 2, 0, OnImageRead(2, 0, 0x801C),
     {Whole(0, 0, LX_ERR_SKEW), Whole(1), Whole(2), Whole(3)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"DuplexRearSkewReported", 4, 0, 0, 0x40, 2, 0, OnImageRead(3, 0, 0x801C),
     {Whole(0, 0, LX_ERR_SKEW), Whole(1), Whole(2), Whole(3)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    // A side's last block (its third read) reports a skew while the other side ends its page in
    // the same block.
    {"DuplexSkewWhereTheRearEndsReported", 4, 0, 0, 0x40, 2, 0, OnImageRead(4, 0, 0x801C),
     {Whole(0, 0, LX_ERR_SKEW), Whole(1), Whole(2), Whole(3)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"DuplexSkewWhereTheFrontEndsReported", 4, 0, 0, 0x40, 2, 0, OnImageRead(5, 0, 0x801C),
     {Whole(0, 0, LX_ERR_SKEW), Whole(1), Whole(2), Whole(3)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"SkewStopsTheJob", 1, 0, 0, 0, 2, 0, OnImageRead(1, 0, 0x801C), {Failed(0, LX_ERR_SKEW)}, 0, 1,
     kStart + Wire{"E6 0", "A8 0*", "E7 0"} + kEnd},
    // The release of the first sheet reports a skew: a message for the page, or the job's end.
    {"SkewAtTheReleaseReported", 1, 0, 0, 0x40, 2, 0, OnRelease(0x801C), {Whole(0), Whole(1)}, LX_ERR_NO_PAPER, 0,
     kStart + Times(2, kPage) + kEnd + kFeederEmpty},
    {"SkewAtTheReleaseStopsTheJob", 1, 0, 0, 0, 2, 0, OnRelease(0x801C), {Whole(0, LX_ERR_SKEW)}, 0, 1,
     kStart + Wire{"E6 0", "A8 0*", "E7 0"} + kEnd},
    {"HardwareCancel", 1, 0, 0, 0, 2, 0, OnImageRead(1, 11), {Failed(0, LX_ERR_CANCELLED)}, 0, 1,
     kStart + Wire{"E6 0", "A8 0*", kCancelRelease} + kEnd},
    {"DeviceErrorMidPage", 1, 0, 0, 0, 2, 0, OnImageRead(1, 3), {Failed(0, LX_ERR_HARDWARE)}, 0, 1,
     kStart + Wire{"E6 0", "A8 0*", "E7 0"} + kEnd},
    {"DroppedConnectionMidPage", 1, 0, 0, 0, 2, 0, {lxsim::SimFaultKind::Disconnect, 0xA8, 1, 0, 0},
     {Failed(0, LX_ERR_FAILURE)}, 0, 2, kStart + Wire{"E6 0", "A8 0*"}},
    {"NoPaperAtTheStart", 1, 0, 0, 0, 0, 0, kNone, {}, LX_ERR_NO_PAPER, 0, kFeederEmpty},
};

INSTANTIATE_TEST_SUITE_P(Jobs, JobScenarioTest, ::testing::Combine(HostTransports(), ::testing::ValuesIn(kScenarios)),
                         HostJobName());

// Jobs whose host does more than take its pages: it cancels, stops inside its
// callback, sends an image first, or gets JPEG pages.
struct HostOnly {
    const char* pszName;
};

constexpr int32_t kLongLines = 1200;
constexpr size_t kLongPageBytes = size_t(kPixels) * kLongLines;

class JobHostEventTest : public ScenarioTest<HostOnly> {
protected:
    // A job of two long sheets of a slow device: a page is still being read when the host acts.
    void StartSlowJob()
    {
        for (uint32_t i = 0; i < 2; ++i) {
            sent.push_back(PagePattern(kLongPageBytes, 50 + i));
            auto page = std::make_shared<lxsim::SimPage>();
            page->front = sent.back();
            device.AddPage(page);
        }
        device.SetImageReadDelay(std::chrono::milliseconds(20));
        Open();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(SetParameter(1, 0, 0, kPixels, kLongLines), 0);
        ASSERT_EQ(host->StartJob(), 0);
    }
    void ExpectCancelledFirstSheet(const HostPage& page)
    {
        EXPECT_EQ(page.lStart, 0);
        EXPECT_EQ(page.lStop, LX_ERR_CANCELLED);
        EXPECT_TRUE(page.bytes.size() < sent[0].size() && std::equal(page.bytes.begin(), page.bytes.end(), sent[0].begin()));
        // Without the control-link feature the sheet is read to its end; either way it is ejected.
        EXPECT_EQ(device.PagesLeft(), 1u);
        EXPECT_EQ(JobWire(device), kStart + Wire({"E6 0", "A8 0*", kCancelRelease}) + kEnd);
        // The next job starts afresh with the second sheet.
        device.SetImageReadDelay(std::chrono::microseconds(0));
        host->decide = nullptr;
        host->lStopCode = 0;
        ASSERT_EQ(host->StartJob(), 0);
        const HostPage next = host->ScanPage(kBlock, std::chrono::seconds(10));
        EXPECT_EQ(next.lStop, 0);
        EXPECT_TRUE(next.bytes == sent[1]);
    }

    std::vector<Bytes> sent;
};

TEST_P(JobHostEventTest, CancelFromTheCallbackEndsThePageAndTheJob)
{
    ASSERT_NO_FATAL_FAILURE(StartSlowJob());
    host->decide = [](const ScanCall&, size_t n) { return n == 1 ? 2L : 0L; };
    const HostPage page = host->ScanPage(kBlock, std::chrono::seconds(10));
    EXPECT_EQ(page.calls.size(), 2u);
    ExpectCancelledFirstSheet(page);
}

TEST_P(JobHostEventTest, StopScanWithCancelEndsThePageAndTheJob)
{
    ASSERT_NO_FATAL_FAILURE(StartSlowJob());
    host->lStopCode = 1;
    ExpectCancelledFirstSheet(host->ScanPage(kBlock, std::chrono::milliseconds(0)));
}

TEST_P(JobHostEventTest, StopScanFromInsideTheCallbackIsRefusedAndThePageGoesOn)
{
    const Bytes sheet = PagePattern(kPageBytes, 60);
    auto page = std::make_shared<lxsim::SimPage>();
    page->front = sheet;
    device.AddPage(page);
    Open();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(SetParameter(1, 0, 0), 0);
    ASSERT_EQ(host->StartJob(), 0);
    long lInCallback = 0;
    host->inCallback = [&] {
        if (lInCallback == 0)
            lInCallback = Driver().StopScan(this->kCtrl, &host->dwHandle, 0);
    };
    const HostPage got = host->ScanPage(kBlock, std::chrono::seconds(10));
    EXPECT_EQ(lInCallback, LX_ERR_DEVICE_BUSY);
    EXPECT_EQ(got.lStop, 0);
    EXPECT_TRUE(got.bytes == sheet);
    EXPECT_EQ(got.LastCodes(), Codes({LX_ERR_END_OF_PAGE}));
    EXPECT_EQ(JobWire(device), kStart + kPage + kEnd);
}

TEST_P(JobHostEventTest, SendModeSendsTheImageAndReadsNothingWithoutACallback)
{
    auto page = std::make_shared<lxsim::SimPage>();
    page->front = PagePattern(kPageBytes, 70);
    device.AddPage(page);
    Open();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(SetParameter(1, 0, 0), 0);
    SENDIMAGEINFORMATION_UNION info{};
    info.Version = 200;
    info.Size = sizeof info;
    info.ImageMode = 2;
    info.ImageWidth = 16;
    info.ImageHeight = 4;
    info.BitsPerPixel = 8;
    const Bytes image = PagePattern(64, 71);
    LxDriverLibrary& d = Driver();
    ASSERT_EQ(d.SendImageInfo(kCtrl, &host->dwHandle, &info), 0);
    ASSERT_EQ(d.StartSend(kCtrl, &host->dwHandle), 0);
    ASSERT_EQ(d.SendImageData(kCtrl, &host->dwHandle, image.data(), static_cast<uint32_t>(image.size())), 0);
    ASSERT_EQ(host->StartJob(), 0);
    EXPECT_EQ(d.StartRead(kCtrl, &host->dwHandle, nullptr, 0), 0);
    EXPECT_EQ(d.StopRead(kCtrl, &host->dwHandle), 0);
    EXPECT_EQ(device.SentData(0x0000), image);
    // The image before the reserve of the send; no image read.
    EXPECT_EQ(JobWire(device), kStart + Wire({"AA 9A", "AA 0", "E6 3", "E7 0"}) + kEnd);
    EXPECT_EQ(device.PagesLeft(), 1u);
}

TEST_P(JobHostEventTest, JpegTransferPageLeavesAsOneJfifOfTheDevicesStrips)
{
    if (ModelHas(DF_DeviceJPEG))
        GTEST_SKIP() << "this model's driver decodes the device's JPEG: its hosts get raw pages";
    constexpr int kWidth = 256, kStripLines = 16, kStrips = 4;
    device.SetReadData(0x8B, RefStandardQuantBlock());
    const Bytes gray = PagePattern(size_t(kWidth) * kStripLines * kStrips, 80);
    auto page = std::make_shared<lxsim::SimPage>();
    Bytes expect;
    for (int i = 0; i < kStrips; ++i) {
        page->strips.push_back(RefEncode(gray.data() + size_t(i) * kWidth * kStripLines, kWidth, kStripLines, 1, 50, 1, 1));
        const RefDecoded d = RefDecode(page->strips.back().data(), page->strips.back().size());
        ASSERT_TRUE(d.blOk) << d.strError;
        expect.insert(expect.end(), d.pixels.begin(), d.pixels.end());
    }
    page->fields = {kWidth, kStripLines * kStrips, 0, (kWidth / 8) * (kStripLines / 8), kWidth, 16};
    device.AddPage(page);
    Open();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(SetParameter(1, 0, 0, kWidth, kStripLines * kStrips, LX_SCANMODE_GRAY_JPEG), 0);
    ASSERT_EQ(host->StartJob(), 0);
    const HostPage got = host->ScanPage(4096, std::chrono::seconds(10));
    EXPECT_EQ(got.lStart, 0);
    EXPECT_EQ(got.lStop, 0);
    EXPECT_EQ(got.LastCodes(), Codes({LX_ERR_END_OF_PAGE}));
    const RefDecoded d = RefDecode(got.bytes.data(), got.bytes.size());
    ASSERT_TRUE(d.blOk) << d.strError;
    EXPECT_EQ(d.nWidth, kWidth);
    EXPECT_EQ(d.nHeight, kStripLines * kStrips);
    EXPECT_TRUE(d.pixels == expect);
    EXPECT_EQ(JobWire(device), kStart + kPage + kEnd);
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobHostEventTest, ::testing::Combine(HostTransports(), ::testing::Values(HostOnly{"Host"})),
                         HostJobName());

} // namespace
