// The page crop engine re-coding an A4 300 dpi colour page (2480 x 3508)
// from raw lines to JPEG (quality byte 0x3A: quality 75, 2x2 sampling) in
// 128-line strips joined into one file, next to one plain encode of the
// whole page by the same own encoder with the same settings.
#include "imagelib/JPGCropEngine.h"
#include "imagelib/JPGEncoder.h"
#include "imagelib/Public.h"
#include "support/SyntheticPage.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

const SyntheticImage& Page()
{
    static const SyntheticImage page = MakeSyntheticPage(kWidth, kHeight, 1);
    return page;
}

void BM_PageEngineToJpeg(benchmark::State& state)
{
    const SyntheticImage& page = Page();
    const int64_t pad[3] = {255, 255, 255};
    for (auto _ : state) {
        uint8_t* pDes = nullptr;
        uint64_t ulSize = 0;
        int32_t w = 0, h = 0, pitch = 0;
        long lStatus = 0;
        const long lMsg =
            JPGLXJpegCrop({1, 0, 0, 0, 1, 0x3A, 1, pad},
                          {const_cast<uint8_t*>(page.data.data()), 0, 24, 1, kWidth, kHeight, kWidth * 3, 300, 300},
                          {&pDes, &ulSize, nullptr, &w, &h, &pitch}, &lStatus);
        if (lMsg != 0)
            state.SkipWithError("engine failed");
        benchmark::DoNotOptimize(ulSize);
        FreeMemoryExternal(pDes);
    }
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainOwnEncode(benchmark::State& state)
{
    const SyntheticImage& page = Page();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        int32_t nId = 0;
        uint64_t ulSize = 0;
        int32_t rc = QZJPGJpegEncoder(&nId, 0, QZ_SAMPLING_2X2, 75, 24, 1, kWidth, kHeight, 300, 300);
        if (rc > 0)
            rc = QZJPGWriteImage(&nId, page.data.data(), kWidth * 3, &ulSize);
        if (rc > 0)
            rc = QZJPGReadJFIF(&nId, out.data(), out.size());
        if (rc < 1)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(ulSize);
    }
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_PageEngineToJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOwnEncode)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
