// mobudrv's read-path steps on an A4 page of 300 dpi colour device lines (2550 x 3508)
// in blocks of 48 lines, as ReadScan runs them on the host's thread. Each row shows
// the step's input throughput (MB/s), a plain copy of the same blocks in the same run
// (memcpy_MB/s) and how many times slower than that copy the step is (x_memcpy).
#include "single/ImagePostProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t W = 2550;   // pixels per device line
constexpr uint32_t H = 3508;   // lines per page
constexpr uint32_t kBlockLines = 48;

using Bytes = std::vector<uint8_t>;

// A ramp with noise, so that thresholds, filters and averages see varied input.
Bytes PageBytes(size_t n)
{
    Bytes page(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        page[i] = static_cast<uint8_t>((i / 97) + (x >> 27));
    }
    return page;
}

using Clock = std::chrono::steady_clock;

double MBps(size_t bytes, Clock::duration d)
{
    return double(bytes) / std::chrono::duration<double>(d).count() / 1e6;
}

double MemcpyMBps(const Bytes& page, size_t nBlock)
{
    Bytes dst(nBlock);
    Clock::duration best = Clock::duration::max();
    for (int rep = 0; rep < 5; ++rep) {
        const auto t0 = Clock::now();
        for (size_t at = 0; at < page.size(); at += nBlock) {
            std::memcpy(dst.data(), page.data() + at, std::min(nBlock, page.size() - at));
            benchmark::DoNotOptimize(dst.data());
        }
        best = std::min(best, Clock::now() - t0);
    }
    return MBps(page.size(), best);
}

// One read-path step: the block's lines in, the step's streaming state reset per page.
struct Step {
    std::string Name;
    uint32_t dwBytesPerPixel;   // of the device lines fed in
    std::function<void(const uint8_t* pBlock, uint32_t dwLines)> Run;
    std::function<void()> Reset;
};

void RunPage(benchmark::State& state, const Step& step)
{
    const size_t nLine = size_t(W) * step.dwBytesPerPixel;
    const Bytes page = PageBytes(nLine * H);
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        step.Reset();
        for (uint32_t y = 0; y < H; y += kBlockLines)
            step.Run(page.data() + y * nLine, std::min(kBlockLines, H - y));
        total += Clock::now() - t0;
    }
    const double mbps = MBps(page.size() * state.iterations(), total);
    const double copy = MemcpyMBps(page, nLine * kBlockLines);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
    state.counters["MB/s"] = mbps;
    state.counters["memcpy_MB/s"] = copy;
    state.counters["x_memcpy"] = copy / mbps;
}

// Work buffers of the read path, made once.
Bytes gBlock(size_t(W) * 3 * kBlockLines), gScaled(size_t(W) * 3 * kBlockLines), gGrey(size_t(W) * kBlockLines),
    gBits(size_t(W) * kBlockLines);

const int8_t kOnes[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
const int8_t kDenoise[9] = {1, 1, 1, 1, 16, 1, 1, 1, 1};
const int8_t kSharpen[9] = {0, -1, 0, 0, 7, 0, 0, -1, 0};
const int8_t kIdentity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};

void ResetFilters()
{
    ColorPack_Filter3x3(nullptr, 0, 0, 0, 0, kOnes, 3);
    Denoise_Filter_GraySemiGrayPixels_3x3(nullptr, 0, 0, 0, 0, kDenoise, 3);
    Filter_SharpenGrayPixels_3x3(nullptr, 0, 0, 0, 0, kSharpen, 3);
    Filter_ShadowHighlight_3x3(nullptr, 0, 0, 0, 0, kIdentity, 3);
}

Step ScaleStep(const char* pszName, uint32_t dwDpi)
{
    const uint32_t out = W * dwDpi / 300;
    const double ratio = dwDpi / 300.0;
    return {pszName, 3,
            [=](const uint8_t* p, uint32_t n) { ScaleProcess(p, W, n, gScaled.data(), out, ratio, ratio, 24); },
            [] { ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0); }};
}

std::vector<Step> Steps()
{
    const auto none = [] {};
    return {
        ScaleStep("bilinear 300 to 150", 150),
        ScaleStep("area 300 to 100", 100),
        {"four filters", 3,
         [](const uint8_t* p, uint32_t n) {
             // The filters work in place on the read path's block copy.
             std::memcpy(gBlock.data(), p, size_t(W) * 3 * n);
             uint16_t g = uint16_t(n);
             g = ColorPack_Filter3x3(gBlock.data(), W, H, g, 24, kOnes, 3);
             g = Denoise_Filter_GraySemiGrayPixels_3x3(gBlock.data(), W, H, g, 24, kDenoise, 3);
             g = Filter_SharpenGrayPixels_3x3(gBlock.data(), W, H, g, 24, kSharpen, 3);
             Filter_ShadowHighlight_3x3(gBlock.data(), W, H, g, 24, kIdentity, 3);
         },
         ResetFilters},
        {"colour to grey", 3, [](const uint8_t* p, uint32_t n) { ColortoGray(p, gGrey.data(), 3, W * 3, W, n); }, none},
        {"grey to lineart", 1,
         [](const uint8_t* p, uint32_t n) { GrayToLineart(p, gBits.data(), W / 8, 128, W, n); }, none},
        {"grey to halftone", 1,
         [](const uint8_t* p, uint32_t n) { TransferGrayToHalftone(p, gBits.data(), W / 8, 0, W, n, 3); }, none},
        {"chain: scale 300 to 200, grey, halftone", 3,
         [](const uint8_t* p, uint32_t n) {
             constexpr uint32_t out = W * 2 / 3;
             const uint32_t g = ScaleProcess(p, W, n, gScaled.data(), out, 2 / 3.0, 2 / 3.0, 24);
             ColortoGray(gScaled.data(), gGrey.data(), 3, out * 3, out, g);
             TransferGrayToHalftone(gGrey.data(), gBits.data(), out / 8, 0, out, g, 3);
         },
         [] { ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0); }},
    };
}

} // namespace

int main(int argc, char** argv)
{
    static const std::vector<Step> steps = Steps();
    for (const Step& s : steps)
        benchmark::RegisterBenchmark(s.Name.c_str(), [&s](benchmark::State& st) { RunPage(st, s); })
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
