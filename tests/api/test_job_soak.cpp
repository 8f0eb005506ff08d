// A long batch job against the simulated scanner over the direct link: 200
// pages taken in blocks of random sizes by a host that is slower than the
// scanner, so that the IO thread reads ahead as far as the job's memory plan
// lets it. Every page must arrive whole, and the memory the job holds (its
// pipes and buffers, by the pipes' own accounting) must stay inside the plan.
#include "JobTest.h"

#include "core/CExtPipe.h"
#include "core/lxstatus.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace {

constexpr int32_t kPixels = 2000;
constexpr int32_t kLines = 600;
constexpr size_t kPageBytes = size_t(kPixels) * kLines;
constexpr uint32_t kPages = 200;
// The plan's read-ahead of a batch job: this many pages (and the job-wide threshold).
constexpr int64_t kBatchPages = 4;
constexpr int64_t kPacketHeader = 28;
constexpr int64_t kDeliveryCap = 50 * 1024 * 1024;

// What the job holds at one moment.
struct JobMemory {
    int64_t llPipes = 0;       // every pipe's blocks
    int64_t llBuffers = 0;     // the job buffer and the delivery buffer
    int64_t llPageEstimate = 0;
    uint32_t dwTransferSize = 0;
};

JobMemory MeasureJob(const LxJobRecord& J)
{
    JobMemory m;
    for (int i = 0; i < J.nPipeCount; ++i)
        m.llPipes += J.pPipeList[i]->GetUsage().llTotal;
    m.llBuffers = int64_t(J.JobBuffer.dwSize) + J.DeliveryBuffer.dwSize;
    m.llPageEstimate = J.llPageSizeEstimate;
    m.dwTransferSize = J.dwTransferSize;
    return m;
}

} // namespace

TEST_F(JobTest, TwoHundredPagesInRandomBlocksToASlowHostStayInsideTheMemoryPlan)
{
    Open(RawParameter(1, kPixels, kLines));
    device.SetPageSource(
        [](uint32_t dwSheet) {
            auto page = std::make_shared<lxsim::SimPage>();
            page->front = PagePattern(kPageBytes, 1000 + dwSheet);
            return page;
        },
        kPages);
    device.SetLogging(false);
    std::mt19937 random(31);
    std::uniform_int_distribution<uint32_t> blockSize(4096, 2 * kPageBytes);
    std::bernoulli_distribution slowPage(0.5);

    JobMemory peak;
    std::mutex peakMutex;
    bool blSlow = false;
    uint32_t dwBlock = 0;
    bool blOversized = false;
    host->decide = [&](const ScanCall& call, size_t) {
        // The host takes its time with half of the pages; meanwhile the IO thread reads on.
        if (blSlow)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (call.dwSize > dwBlock)
            blOversized = true;
        const JobMemory now = MeasureJob(Item(dwHandle).Job);
        std::lock_guard<std::mutex> lock(peakMutex);
        peak.llPipes = std::max(peak.llPipes, now.llPipes);
        peak.llBuffers = std::max(peak.llBuffers, now.llBuffers);
        peak.llPageEstimate = now.llPageEstimate;
        peak.dwTransferSize = now.dwTransferSize;
        return 0L;
    };
    ASSERT_EQ(host->StartJob(), 0);
    uint32_t dwFirstBlock = 0;
    for (uint32_t i = 0; i < kPages; ++i) {
        blSlow = slowPage(random);
        dwBlock = blockSize(random);
        if (i == 0)
            dwFirstBlock = dwBlock;
        const HostPage page = host->ScanPage(dwBlock);
        ASSERT_EQ(page.lStart, 0) << "page " << i;
        ASSERT_EQ(page.lStop, 0) << "page " << i;
        ASSERT_TRUE(page.bytes == PagePattern(kPageBytes, 1000 + i)) << "page " << i << ": " << page.bytes.size();
        ASSERT_EQ(page.LastCodes(), (std::vector<int64_t>{LX_ERR_END_OF_PAGE})) << "page " << i;
    }
    EXPECT_FALSE(blOversized) << "a call larger than the page's block size";
    EXPECT_FALSE(Item(dwHandle).blJobRunning);
    EXPECT_EQ(device.PagesLeft(), 0u);

    // The plan: one pipe from the device to the host (a page estimate of P
    // bytes with its packet headers) that reads ahead at most kBatchPages
    // pages, in whole 2 MB blocks of a ring (at least two); a job buffer of
    // 16 transfers; a delivery buffer of the first page call's block (at most 50 MB).
    const int64_t T = peak.dwTransferSize, E = peak.llPageEstimate;
    ASSERT_GT(T, 0);
    EXPECT_GE(E, int64_t(kPageBytes));
    const int64_t P = E + E / T * kPacketHeader + 590;
    const int64_t llPipePlan = std::max(CExtPipe::RoundSize(kBatchPages * P), 2 * EXTPIPE_BLOCK_SIZE);
    const int64_t llBufferPlan = 16 * T + std::min<int64_t>(dwFirstBlock, kDeliveryCap);
    RecordProperty("PeakPipeBytes", std::to_string(peak.llPipes));
    RecordProperty("PipePlanBytes", std::to_string(llPipePlan));
    EXPECT_GT(peak.llPipes, 0);
    EXPECT_LE(peak.llPipes, llPipePlan);
    EXPECT_LE(peak.llBuffers, llBufferPlan);
}
