// JPEG jobs of a model where the host asks for colour JPEG: A4 300 dpi colour
// from the simulated scanner over the direct link (no latency) to a callback
// that does nothing. The transfer job joins the device's strips into one
// JFIF; the software-JPEG job (lines widened by a chain) decodes, processes
// and re-encodes each page, decode and encode on their own threads. Next to
// them in the same run: one whole-page encode of the same page by
// libjpeg-turbo and by the own codec, and the stream writer over the page's
// strips next to a memcpy of them.
#include "JobBench.h"

#include "support/JpegReference.h"
#include "support/SyntheticPage.h"

#include "imagelib/JPGEncoder.h"
#include "scan/LXJFIF.h"
#include "scan/LXScanParameter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A4 at 300 dpi: whole 2x1 MCUs (16 x 8). The device makes each strip as long
// as its block (256 KB): strips of 48 lines are mostly fill, strips of 256
// lines (the last one shorter) fill their blocks better.
constexpr int kWidth = 2464, kLines = 3504, kStripLines = 48, kTallStripLines = 256, kQuality = 50;

struct DevicePage {
    std::vector<uint8_t> pixels;
    std::vector<std::vector<uint8_t>> strips;   // one JPEG file a strip, as the device sends them
    size_t nStripBytes = 0;
};

DevicePage MakePage(int nStripLines)
{
    DevicePage p;
    p.pixels = MakeSyntheticPage(kWidth, kLines, 11).data;
    for (int y = 0; y < kLines; y += nStripLines) {
        const int n = std::min(nStripLines, kLines - y);
        p.strips.push_back(RefEncode(p.pixels.data() + size_t(y) * kWidth * 3, kWidth, n, 3, kQuality, 2, 1));
        p.nStripBytes += p.strips.back().size();
    }
    return p;
}

const DevicePage& Page(int nStripLines = kStripLines)
{
    static const DevicePage page = MakePage(kStripLines);
    static const DevicePage tall = MakePage(kTallStripLines);
    return nStripLines == kStripLines ? page : tall;
}

// A started job of colour JPEG for the host.
class JpegJobRig {
public:
    JpegJobRig(bool blSoftware, int nStripLines)
    {
        m_job.Device().SetReadData(0x8B, RefStandardQuantBlock());
        auto page = std::make_shared<lxsim::SimPage>();
        page->strips = Page(nStripLines).strips;
        page->fields = {kWidth, kLines, 0, uint16_t((kWidth / 16) * (nStripLines / 8)), kWidth * 3,
                        LX_SCANMODE_COLOR_JPEG4};
        // Wider lines for the host give the page a chain: decoded, processed, encoded again.
        SCANPARAMETER_UNION p =
            JobParameter(LX_SCANMODE_COLOR_JPEG4, kWidth, kLines, 24, kWidth * 3 + (blSoftware ? 48 : 0));
        p.ScanMethod = 1;
        m_blOk = m_job.Start(page, p);
    }

    bool IsOk() const { return m_blOk; }

    // One page from the page call to its stop; 0 when it did not end well.
    uint64_t ScanPage()
    {
        const BenchPage page = m_job.ScanPage();
        return page.blOk ? page.qwBytes : 0;
    }

private:
    BenchJob m_job;
    bool m_blOk = false;
};

void PagesPerMinute(benchmark::State& state)
{
    state.counters["pages/min"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 60, benchmark::Counter::kIsRate);
}

// Args: 0 JPEG transfer, 1 software JPEG; the device's strip lines.
void BM_JpegJob(benchmark::State& state)
{
    JpegJobRig rig(state.range(0) != 0, static_cast<int>(state.range(1)));
    if (!rig.IsOk()) {
        state.SkipWithError("job did not start");
        return;
    }
    uint64_t qwBytes = 0;
    for (auto _ : state) {
        qwBytes = rig.ScanPage();
        if (qwBytes == 0) {
            state.SkipWithError("page failed");
            return;
        }
    }
    PagesPerMinute(state);
    state.counters["KB"] = double(qwBytes) / 1024;
    state.SetLabel(state.range(0) ? "software JPEG" : "JPEG transfer");
}
BENCHMARK(BM_JpegJob)
    ->ArgNames({"software", "strip_lines"})
    ->Args({0, kStripLines})
    ->Args({1, kStripLines})
    ->Args({0, kTallStripLines})
    ->Args({1, kTallStripLines})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same page encoded whole, 2x1 sampling, by libjpeg-turbo.
void BM_PageEncodeLibjpegTurbo(benchmark::State& state)
{
    const DevicePage& page = Page();
    for (auto _ : state) {
        std::vector<uint8_t> out = RefEncode(page.pixels.data(), kWidth, kLines, 3, kQuality, 2, 1);
        benchmark::DoNotOptimize(out.data());
    }
    PagesPerMinute(state);
}
BENCHMARK(BM_PageEncodeLibjpegTurbo)->UseRealTime()->Unit(benchmark::kMillisecond);

// And by the own codec.
void BM_PageEncodeOwnCodec(benchmark::State& state)
{
    const DevicePage& page = Page();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        int32_t nId = 0;
        uint64_t ulSize = 0;
        if (QZJPGJpegEncoder(&nId, 0, QZ_SAMPLING_2X1, kQuality, 24, 1, kWidth, kLines, 300, 300) < 0 ||
            QZJPGWriteImage(&nId, page.pixels.data(), kWidth * 3, &ulSize) < 0) {
            state.SkipWithError("encoder failed");
            break;
        }
        out.resize(ulSize);
        QZJPGReadJFIF(&nId, out.data(), ulSize);
        benchmark::DoNotOptimize(out.data());
    }
    PagesPerMinute(state);
}
BENCHMARK(BM_PageEncodeOwnCodec)->UseRealTime()->Unit(benchmark::kMillisecond);

// The stream writer over the page's strips (one call a strip, then the finish).
void BM_WriterStrips(benchmark::State& state)
{
    const DevicePage& page = Page();
    const RefStandardTables tables = RefGetStandardTables();
    uint8_t bY[64], bC[64];
    for (int i = 0; i < 64; ++i) {
        bY[i] = static_cast<uint8_t>(tables.wQuant[0][i]);
        bC[i] = static_cast<uint8_t>(tables.wQuant[1][i]);
    }
    for (auto _ : state) {
        _JFIF j{};
        j.lBitsPerPixel = 24;
        j.lWidth = kWidth;
        j.lHeight = kLines;
        j.sXDensity = j.sYDensity = 300;
        j.lSampling = 1;
        j.lRestartInterval = (kWidth / 16) * (kStripLines / 8);
        j.pLuminance = bY;
        j.pChrominance = bC;
        int r = LXJFIF_OK;
        for (const std::vector<uint8_t>& s : page.strips)
            if (r == LXJFIF_OK)
                r = LXJFIFWrite(&j, s.data(), static_cast<int32_t>(s.size()), 0);
        if (r == LXJFIF_OK)
            r = LXJFIFWrite(&j, nullptr, 0, 1);
        if (r != LXJFIF_OK) {
            state.SkipWithError("writer failed");
            LXJFIFFree(&j);
            break;
        }
        benchmark::DoNotOptimize(j.pStream);
        LXJFIFFree(&j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.nStripBytes));
}
BENCHMARK(BM_WriterStrips)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same strips copied into one buffer.
void BM_StripsMemcpy(benchmark::State& state)
{
    const DevicePage& page = Page();
    std::vector<uint8_t> to(page.nStripBytes);
    for (auto _ : state) {
        uint8_t* p = to.data();
        for (const std::vector<uint8_t>& s : page.strips) {
            std::memcpy(p, s.data(), s.size());
            p += s.size();
        }
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.nStripBytes));
}
BENCHMARK(BM_StripsMemcpy)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
