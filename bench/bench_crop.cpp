// The driver's software-JPEG road: an A4 page at 300 dpi (2480 x 3508,
// colour, quality word 0x3A) fed to JpegCrop in strips of one pipe block,
// then handed out as one JFIF; next to a plain encode of the whole page by
// the same coder with the same quality word. The coder is libjpeg-turbo
// when "libjpeg-turbo.so" lies beside the program, else the own codec; the
// label says which.
#include "imagelib/Interface.h"
#include "imagelib/JPGJpeg.h"
#include "support/SyntheticPage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr uint8_t kQuality = 0x3A;
constexpr int kBlock = 0x40000;

const SyntheticImage& Page()
{
    static const SyntheticImage page = MakeSyntheticPage(kWidth, kHeight, 11);
    return page;
}

void SetRate(benchmark::State& state, uint64_t ulBytes)
{
    state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["KB"] = double(ulBytes) / 1024;
}

const char* CoderName() { return jpgQZIsLibJPEGLoaded() ? "libjpeg-turbo" : "own codec"; }

void BM_CropRoad(benchmark::State& state)
{
    const SyntheticImage& page = Page();
    InitializeLib(nullptr);
    state.SetLabel(CoderName());
    const int nPitch = kWidth * 3;
    const int nStrip = std::max(1, kBlock / nPitch);
    uint64_t ulSize = 0;
    for (auto _ : state) {
        NIDATA ni{};
        ni.InImage.ScanType = 1;
        ni.InImage.ScanMode = 4;
        ni.InImage.BitsPerPixel = 24;
        ni.InImage.SamplePerPixel = 3;
        ni.InImage.Pixel = kWidth;
        ni.InImage.BytesPerLine = uint32_t(nPitch);
        ni.InImage.XRes = ni.InImage.YRes = 300;
        ni.OutImage.OutMode = QZ_OUTMODE_COMPACT | QZ_OUTMODE_JPEG | 4;
        ni.OutImage.Color.Compression = QZ_COMPRESSION_JPEG;
        ni.OutImage.Color.JPEGQuality = kQuality;
        long lStatus = 0;
        int32_t nLines = 0;
        bool blOk = true;
        for (int y = 0; y < kHeight && blOk; y += nStrip) {
            ni.InImage.Line = uint32_t(std::min(nStrip, kHeight - y));
            blOk = JpegCrop(const_cast<uint8_t*>(page.data.data()) + size_t(y) * nPitch, nullptr, &ni, &ulSize,
                            &lStatus, 0, &nLines) == 0;
        }
        uint8_t* pDes = nullptr;
        if (!blOk || JpegCrop(nullptr, &pDes, &ni, &ulSize, &lStatus, 0, &nLines) != 0 || lStatus != 0) {
            state.SkipWithError("crop road failed");
            break;
        }
        benchmark::DoNotOptimize(pDes);
        FreeMemory(pDes);
    }
    SetRate(state, ulSize);
    TerminateLib();
}

void BM_PlainEncode(benchmark::State& state)
{
    const SyntheticImage& page = Page();
    InitializeLib(nullptr);
    state.SetLabel(CoderName());
    const bool blLibJPEG = jpgQZIsLibJPEGLoaded() != 0;
    uint64_t ulSize = 0;
    for (auto _ : state) {
        uint8_t* pDes = nullptr;
        long lStatus = 0;
        const bool blOk =
            blLibJPEG ? jpgLibJPEGEncodeImage(page.data.data(), &pDes, kQuality, 1, 24, kWidth, kHeight, kWidth * 3,
                                              300, 300, &ulSize).lMsg == 0
                      : jpgEncoder(page.data.data(), &pDes, 0, kQuality, 24, 1, kWidth, kHeight, kWidth * 3, 300, 300,
                                   &ulSize, &lStatus) == 0;
        if (!blOk) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(pDes);
        FreeMemory(pDes);
    }
    SetRate(state, ulSize);
    TerminateLib();
}

BENCHMARK(BM_CropRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
