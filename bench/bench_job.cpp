// Whole raw jobs through the job exports from the simulated scanner over the
// direct link to a callback that does nothing: A4 colour pages at 300 and 600
// dpi, one side and two, in batch and page mode. Next to them in the same run:
// a memcpy of the same bytes, and the bare image-block reads of the transport.
#include "TransportBench.h"

#include "SimPreparation.h"
#include "SimScannerProfile.h"
#include "support/TestDir.h"

#include "core/CDeviceDescription.h"
#include "core/lxapi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct A4 {
    int32_t lPixels, lLines;
};

// The width is cut to the simulated device's pixel multiple (32).
A4 A4At(int dpi)
{
    return {dpi * 827 / 100 / 32 * 32, dpi * 1169 / 100};
}

// Counts what the callback gets and tells the host when the page has ended.
struct Sink {
    uint32_t dwHandle = 0;   // first member: the callback finds the sink through the handle pointer
    std::mutex mutex;
    std::condition_variable cond;
    bool blEnded = false;
    uint64_t qwBytes = 0;
    std::chrono::steady_clock::time_point first{};
};

long OnData(uint32_t, uint32_t* pHandle, uint8_t*, uint32_t dwSize, int64_t, int64_t, STATUSLIST* pList)
{
    Sink& sink = *reinterpret_cast<Sink*>(pHandle);
    bool blEnd = false;
    for (int64_t c : pList->lCode)
        blEnd = blEnd || c == -2022 || (c != 0 && dwSize == 0);
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (sink.qwBytes == 0)
        sink.first = std::chrono::steady_clock::now();
    if (dwSize != UINT32_MAX)
        sink.qwBytes += dwSize;
    if (blEnd) {
        sink.blEnded = true;
        sink.cond.notify_all();
    }
    return 0;
}

// The driver, one simulated scanner with an endless feeder, and an open device.
class JobRig {
public:
    JobRig(int dpi, bool blDuplex, bool blPageMode) : m_a4(A4At(dpi))
    {
        setenv("HOME", m_home.path().c_str(), 1);
        static const LxDirectLinkWaits waits = {3000, 5000, 0};
        LxSeamSetDirectLinkWaits(&waits);
        const auto& row = DeviceConfigurationArray[0].Ids.Usb;
        m_device.SetIds(row.wVendorID, row.wProductID, "BENCH01");
        lxsim::SimScannerProfile().ApplyTo(m_device);
        m_device.SetLogging(false);
        m_device.AttachUnit(std::make_shared<lxsim::SimPreparation>());
        m_device.SetReadData(0x00B2, lxsim::Bytes{0, 0, 0, 0, 0, 0, 0});
        auto page = std::make_shared<lxsim::SimPage>();
        page->front.resize(size_t(m_a4.lPixels) * m_a4.lLines * 3);
        for (size_t i = 0; i < page->front.size(); ++i)
            page->front[i] = static_cast<uint8_t>(i * 7);
        if (blDuplex) {
            page->rear = page->front;
            page->blDuplex = true;
        }
        m_device.SetPageSource([page](uint32_t) { return page; }, UINT32_MAX);
        m_server.SetLogging(false);
        m_server.Start();
        lxsim::WriteKTNDeviceFile(m_home.path(), m_device, m_server.Port());
        LXInitializeDriver(kBenchCtrlID);
        LXInitializeDevice(kBenchCtrlID, nullptr, &m_dwHandle);
        SCANPARAMETER_UNION p{};
        p.Version = 200;
        p.Size = sizeof p;
        p.BaseRes = static_cast<uint16_t>(dpi);
        p.XRes = p.YRes = static_cast<uint16_t>(dpi);
        p.Width = p.PixelNum = m_a4.lPixels;
        p.Length = p.LineNum = m_a4.lLines;
        p.BitsPerPixel = 24;
        p.BytesPerLine = m_a4.lPixels * 3;
        p.ScanMode = 4;
        p.ScanMethod = blDuplex ? 4 : 1;
        p.CtrlMode = blPageMode ? 1 : 0;
        m_blOk = LXSetParameter(kBenchCtrlID, &m_dwHandle, &p) == 0 && LXStartJob(kBenchCtrlID, &m_dwHandle) == 0;
    }
    ~JobRig()
    {
        LXStopJob(kBenchCtrlID, &m_dwHandle);
        LXTerminateDriver(kBenchCtrlID);
        m_server.Stop();
        LxSeamSetDirectLinkWaits(nullptr);
    }

    bool IsOk() const { return m_blOk; }
    size_t PageBytes() const { return size_t(m_a4.lPixels) * m_a4.lLines * 3; }

    // One page from the page call to its stop; false when it did not end well.
    bool ScanPage(double* pdFirstCallbackSeconds)
    {
        Sink sink;
        sink.dwHandle = m_dwHandle;
        const auto start = std::chrono::steady_clock::now();
        if (LXStartScan(kBenchCtrlID, &sink.dwHandle, &OnData, 4u << 20) != 0)
            return false;
        {
            std::unique_lock<std::mutex> lock(sink.mutex);
            sink.cond.wait_for(lock, std::chrono::seconds(60), [&] { return sink.blEnded; });
        }
        const bool ok = LXStopScan(kBenchCtrlID, &sink.dwHandle, 0) == 0 && sink.qwBytes == PageBytes();
        *pdFirstCallbackSeconds = std::chrono::duration<double>(sink.first - start).count();
        return ok;
    }

private:
    A4 m_a4;
    TestDir m_home;
    lxsim::SimDevice m_device;
    lxsim::SimDirectLinkServer m_server{m_device};
    uint32_t m_dwHandle = 0;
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
    for (auto _ : state) {
        double d = 0;
        if (!rig.ScanPage(&d)) {
            state.SkipWithError("page failed");
            return;
        }
        ++pages;
        dFirst += d;
        dFirstMax = std::max(dFirstMax, d);
    }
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

BENCHMARK(BM_DirectLinkImageRead)->Apply(ImageBlockSizes);

} // namespace

BENCHMARK_MAIN();
