// Whole raw jobs through the job exports from the simulated scanner over the
// direct link to a callback that does nothing: A4 colour pages at 300 and 600
// dpi, one side and two, in batch and page mode. Next to them in the same run:
// a memcpy of the same bytes, and the bare image-block reads of the transport.
#include "JobBench.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct A4 {
    int32_t lPixels, lLines;
};

// The width is cut to the simulated device's pixel multiple (32).
A4 A4At(int dpi)
{
    return {dpi * 827 / 100 / 32 * 32, dpi * 1169 / 100};
}

// One A4 colour page served for every sheet.
class JobRig {
public:
    JobRig(int dpi, bool blDuplex, bool blPageMode) : m_a4(A4At(dpi))
    {
        m_job.Device().SetReadData(0x00B2, DuplexInfo(0));
        auto page = std::make_shared<lxsim::SimPage>();
        page->front.resize(PageBytes());
        for (size_t i = 0; i < page->front.size(); ++i)
            page->front[i] = static_cast<uint8_t>(i * 7);
        if (blDuplex) {
            page->rear = page->front;
            page->blDuplex = true;
        }
        SCANPARAMETER_UNION p = JobParameter(LX_SCANMODE_COLOR, m_a4.lPixels, m_a4.lLines, 24, m_a4.lPixels * 3,
                                             static_cast<uint16_t>(dpi));
        p.ScanMethod = blDuplex ? 4 : 1;
        p.CtrlMode = blPageMode ? 1 : 0;
        m_blOk = m_job.Start(page, p);
    }

    bool IsOk() const { return m_blOk; }
    size_t PageBytes() const { return size_t(m_a4.lPixels) * m_a4.lLines * 3; }
    uint32_t IOBlock() const { return m_job.Job().dwIOBlockUnit; }
    BenchJobMemory Memory() const { return m_job.Memory(); }

    // One page from the page call to its stop; false when it did not end well.
    bool ScanPage(double* pdFirstCallbackSeconds)
    {
        const BenchPage page = m_job.ScanPage();
        *pdFirstCallbackSeconds = page.dFirstCallbackSeconds;
        return page.blOk && page.qwBytes == PageBytes();
    }

private:
    A4 m_a4;
    BenchJob m_job;
    bool m_blOk = false;
};

// Args: dpi, two sides, page mode.
void BM_RawJob(benchmark::State& state)
{
    const int dpi = static_cast<int>(state.range(0));
    JobRig rig(dpi, state.range(1) != 0, state.range(2) != 0);
    if (!rig.IsOk()) {
        state.SkipWithError("job did not start");
        return;
    }
    int64_t pages = 0;
    double dFirst = 0, dFirstMax = 0;
    BenchJobMemory peak;
    for (auto _ : state) {
        double d = 0;
        if (!rig.ScanPage(&d)) {
            state.SkipWithError("page failed");
            return;
        }
        ++pages;
        dFirst += d;
        dFirstMax = std::max(dFirstMax, d);
        const BenchJobMemory m = rig.Memory();
        peak.llPipes = std::max(peak.llPipes, m.llPipes);
        peak.llPlan = std::max(peak.llPlan, m.llPlan);
    }
    state.counters["io_block_KB"] = rig.IOBlock() / 1024.0;
    state.counters["peak_pipes_MB"] = static_cast<double>(peak.llPipes) / (1 << 20);
    state.counters["plan_pipes_MB"] = static_cast<double>(peak.llPlan) / (1 << 20);
    state.SetBytesProcessed(pages * static_cast<int64_t>(rig.PageBytes()));
    state.counters["pages/min"] = benchmark::Counter(static_cast<double>(pages) * 60, benchmark::Counter::kIsRate);
    state.counters["first_callback_ms"] = pages ? dFirst / pages * 1000 : 0;
    state.counters["first_callback_max_ms"] = dFirstMax * 1000;
}
BENCHMARK(BM_RawJob)
    ->ArgNames({"dpi", "duplex", "pagemode"})
    ->Args({300, 0, 0})
    ->Args({300, 1, 0})
    ->Args({600, 0, 0})
    ->Args({600, 1, 0})
    ->Args({300, 0, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same bytes of one A4 colour page moved by memcpy.
void BM_PageMemcpy(benchmark::State& state)
{
    const A4 a4 = A4At(static_cast<int>(state.range(0)));
    const size_t n = size_t(a4.lPixels) * a4.lLines * 3;
    std::vector<uint8_t> from(n, 1), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_PageMemcpy)->Arg(300)->Arg(600)->UseRealTime()->Unit(benchmark::kMillisecond);

// The bare reads also at the job's own IO block: whole lines of at most the
// simulated model's 256 KB transfer size (258720 bytes at 300 dpi, 252960 at 600).
void JobBlockSizes(benchmark::internal::Benchmark* b)
{
    for (int dpi : {300, 600}) {
        const int64_t llLine = int64_t(A4At(dpi).lPixels) * 3;
        b->Arg(0x40000 / llLine * llLine);
    }
}
BENCHMARK(BM_DirectLinkImageRead)->Apply(ImageBlockSizes)->Apply(JobBlockSizes);

} // namespace

// Next to the fixed sizes, the bare reads in the blocks the jobs read (their
// size is the job's own, from the transfer size and the line).
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (int dpi : {300, 600}) {
        uint32_t dwBlock = 0;
        {
            // The job plans its sizes at its first page.
            JobRig rig(dpi, false, false);
            double d = 0;
            if (rig.IsOk() && rig.ScanPage(&d))
                dwBlock = rig.IOBlock();
        }
        if (dwBlock != 0)
            benchmark::RegisterBenchmark(("BM_DirectLinkImageRead/job_block_" + std::to_string(dpi) + "dpi").c_str(),
                                         BM_DirectLinkImageRead)
                ->Arg(dwBlock)
                ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
