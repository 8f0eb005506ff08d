// Image-process stages and typical chains on an A4 page at 300 dpi (2480 x 3508), run in
// strips of 128 lines after Reset as the stage threads do. Each row shows the stage's input
// throughput and, as the counter memcpy, a plain copy of the same strips in the same run.
#include "scan/CImageProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Cases builds a table of stage lists with their parameter records, and main registers one
// benchmark for each entry. RunPage sets up the chain once, then pushes a generated page through
// it strip by strip in every iteration, and times a plain copy afterwards. The page and strip
// sizes come from the table entry's unit size, so that size has to fit the input layout of the
// entry's first stage.
constexpr uint32_t W = 2480;   // pixels per line
constexpr uint32_t L = 3508;   // lines per page
constexpr uint32_t kStripLines = 128;

struct Request {
    // Copies the record's bytes, so stages with different parameter types fit in one vector and
    // the caller's record may go away. T has to be trivially copyable for this memcpy.
    template <typename T> Request(uint32_t dwCode, const T& record) : dwCode(dwCode), Record(sizeof(T))
    {
        std::memcpy(Record.data(), &record, sizeof(T));
    }
    uint32_t dwCode;
    std::vector<uint8_t> Record;
};

struct PageCase {
    std::string Name;
    std::vector<Request> Stages;
    // Page size is qwUnitBytes * dwUnits and strip size is qwUnitBytes * dwStripUnits, so no strip
    // ever splits a line or a line pair.
    uint64_t qwUnitBytes;   // one input line, or line pair for the paired layouts
    uint32_t dwUnits;       // per page
    uint32_t dwStripUnits = kStripLines;
};

// A page with a ramp and noise, so that thresholds and error diffusion see varied input.
std::vector<uint8_t> PageBytes(size_t n)
{
    std::vector<uint8_t> page(n);
    // The fixed start value gives the same page in every run, which keeps results comparable.
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The ramp rises by 1 every 97 bytes and the noise adds 0 to 31: byte 970 lies between 10
        // and 41. The cast wraps the sum at 256.
        page[i] = static_cast<uint8_t>((i / 97) + (x >> 27));
    }
    return page;
}

// Takes the fastest of five passes, so that a pass disturbed by other work does not lower the
// reference.
double MemcpyMBps(const std::vector<uint8_t>& page, uint64_t qwStrip)
{
    std::vector<uint8_t> dst(qwStrip + 32);
    double best = 0;
    for (int rep = 0; rep < 5; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t at = 0; at < page.size(); at += qwStrip) {
            // The last strip is usually shorter: 3508 lines are 27 strips of 128 and one of 52.
            std::memcpy(dst.data(), page.data() + at, std::min<uint64_t>(qwStrip, page.size() - at));
            benchmark::DoNotOptimize(dst.data());
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A colour page has 26,099,520 bytes; copied in 5 ms that is about 5220 MB/s, with 1 MB
        // taken as 1e6 bytes.
        best = std::max(best, page.size() / s / 1e6);
    }
    return best;
}

void RunPage(benchmark::State& state, const PageCase& k)
{
    std::vector<CImageProcess_InitializeParameter> requests;
    // These entries point into the records owned by k, so k has to outlive the chain; main's
    // static table ensures that.
    for (const Request& r : k.Stages)
        requests.push_back({r.dwCode, r.Record.data()});
    CImageProcess chain;
    // Setup happens once, outside the timed loop. A rejected request ends this benchmark alone,
    // with the chain's error code in its message.
    if (!chain.Initialize(static_cast<uint32_t>(requests.size()), requests.data())) {
        state.SkipWithError(("Initialize failed: " + std::to_string(chain.lErrorCode)).c_str());
        return;
    }
    const std::vector<uint8_t> page = PageBytes(k.qwUnitBytes * k.dwUnits);
    const uint64_t qwStrip = k.qwUnitBytes * k.dwStripUnits;
    uint64_t qwOut = 0;
    for (auto _ : state) {
        // Clears what the previous page left in the chain, so each iteration starts as a new page.
        // The cost of Reset is part of the measured time.
        chain.Reset();
        qwOut = 0;
        for (uint64_t at = 0; at < page.size(); at += qwStrip) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(qwStrip, page.size() - at));
            const uint8_t* pOut = nullptr;
            uint32_t dwOut = 0;
            if (!chain.Process(page.data() + at, n, &pOut, &dwOut)) {
                state.SkipWithError("Process failed");
                return;
            }
            benchmark::DoNotOptimize(pOut);
            // Output is summed because its size can differ from the input's. The sum starts at 0
            // for each page, so out_MB shows one page, not the whole run.
            qwOut += dwOut;
        }
    }
    // Counts input bytes, also for stages that shrink or enlarge the data, so the rate can be set
    // against memcpy_MB/s.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
    state.counters["memcpy_MB/s"] = MemcpyMBps(page, qwStrip);
    state.counters["out_MB"] = double(qwOut) / 1e6;
}

CImageProcess_PixelParameter Pixel(uint32_t dwPixel)
{
    // The braces clear the record first, so fields not set here do not hold random values.
    CImageProcess_PixelParameter p{};
    p.Pixel = dwPixel;
    return p;
}

CImageProcess_ColorToGrayParameter Gray()
{
    CImageProcess_ColorToGrayParameter p{};
    p.Pixel = W;
    p.CofficientR = 0.299;
    p.CofficientG = 0.587;
    p.CofficientB = 0.114;
    return p;
}

CImageProcess_ScaleParameter Scale(uint32_t dwSrcW, uint32_t dwSrcL, uint32_t dwDstW, uint32_t dwDstL,
                                   uint32_t dwBits)
{
    CImageProcess_ScaleParameter p{};
    p.dwSrcWidth = dwSrcW;
    p.dwSrcLength = dwSrcL;
    p.dwDestWidth = dwDstW;
    p.dwDestLength = dwDstL;
    p.dwBitsPerPixel = dwBits;
    return p;
}

// The records below are locals; each Request takes its own copy, so the returned table does not
// depend on them.
std::vector<PageCase> Cases()
{
    const uint64_t C = 3 * uint64_t(W);   // colour line
    CImageProcess_LineartParameter lineart{};
    lineart.Pixel = W;
    lineart.bThreshold = 128;
    CImageProcess_HalftoneParameter halftone{};
    halftone.Pixel = W;
    CImageProcess_YCCEncodeParameter encode{};
    encode.Pixel = W;
    encode.fYCCRPart = 0.299;
    encode.fYCCGPart = 0.587;
    encode.fYCCBPart = 0.114;
    CImageProcess_YCCDecodeParameter decode{};
    decode.Pixel = W;
    decode.fYCCRPart = 0.299;
    decode.fYCCGPart = 0.587;
    decode.fYCCBPart = 0.114;
    CImageProcess_TrueGrayParameter trueGray{};
    trueGray.Pixel = W;
    CImageProcess_BenchCisPackParameter cis{};
    cis.dwResolution = 300;
    cis.dwPixelSize = 3;
    // 50 skipped pixels and 2480 used ones make 2530, which fits in the 3 * 860 = 2580 pixels of
    // the input line given in the table.
    cis.dwLeft = 50;
    cis.dwPixels = W;
    CImageProcess_MagnoliaCisPackParameter magnolia{};
    // Four sections of 620 pixels make up the 2480 exactly; a width that is no multiple of 4 would
    // not divide evenly.
    magnolia.dwPixelsPerSection = W / 4;
    magnolia.dwBytesPerPixel = 3;
    magnolia.dwPixels = W;
    magnolia.blNotReorderSection = 1;
    CImageProcess_SWGammaParameter gamma{};
    gamma.dwChannels = 3;
    gamma.dwPixels = W;
    // An inverting curve for all three channels: 0 becomes 255 and 200 becomes 55.
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            gamma.bTable[c][v] = static_cast<uint8_t>(255 - v);
    CImageProcess_CutImageParameter cut{};
    cut.blColor = 1;
    cut.blDelayCutTop = 1;
    // The input line is wider by both cuts, 2480 + 32 + 32 = 2544 pixels, so that 2480 remain. The
    // table's unit size for this stage uses the same W + 64.
    cut.Pixel = W + 64;
    cut.dwCutLeft = 32;
    cut.dwCutRight = 32;
    cut.dwCutTop = 16;
    CImageProcess_LineDifferenceParameter diff{};
    diff.Pixel = W;
    diff.dwSkipLines[1] = 4;
    diff.dwSkipLines[2] = 8;
    CImageProcess_MirrorParameter mirror{};
    mirror.dwPixelPerLine = W;
    mirror.dwBytePerPixel = 3;
    CImageProcess_PaddingParameter pad{};
    pad.dwSourceBytesPerLine = static_cast<uint32_t>(C);
    pad.dwLeftPaddingBytes = 48;
    pad.dwRightPaddingBytes = 48;
    CImageProcess_ModifyWidthParameter width{};
    width.dwSrcBytesPerLine = static_cast<uint32_t>(C);
    // 7440 + 96 = 7536 bytes, the same line length that the padding stage reaches with 48 bytes on
    // each side.
    width.dwDstBytesPerLine = static_cast<uint32_t>(C) + 96;
    // Multiplied before dividing, in whole numbers: 2480 * 2 / 3 = 1653 pixels and 3508 * 2 / 3 =
    // 2338 lines.
    const auto down = Scale(W, L, W * 2 / 3, L * 2 / 3, 24);   // 300 to 200 dpi

    // Entries in paired layouts count line pairs: L / 2 = 1754 units, in strips of 64 units, which
    // are again 128 lines. For C24ToQ7YCC a unit is 2 * 7440 = 14880 bytes. Stages within one
    // entry run in the order listed.
    return {
        {"C24ToC48", {{IPStage_C24ToC48, Pixel(W)}}, C, L},
        {"C24ToG16", {{IPStage_C24ToG16, Gray()}}, C, L},
        {"C24ToG8", {{IPStage_C24ToG8, Gray()}}, C, L},
        {"G8ToG16", {{IPStage_G8ToG16, Pixel(W)}}, W, L},
        {"G8ToLineart", {{IPStage_G8ToLineart, lineart}}, W, L},
        {"G8ToHalftone", {{IPStage_G8ToHalftone, halftone}}, W, L},
        {"G8ToErrorDiffusion", {{IPStage_G8ToErrorDiffusion, Pixel(W)}}, W, L},
        {"C24ToQ7YCC", {{IPStage_C24ToQ7YCC, encode}}, 2 * C, L / 2, kStripLines / 2},
        {"Q7YCCToC24", {{IPStage_Q7YCCToC24, decode}}, C, L / 2, kStripLines / 2},
        {"BenchYCC422ToC24", {{IPStage_BenchYCC422ToC24, decode}}, 4 * uint64_t(W), L / 2, kStripLines / 2},
        {"BenchYCC422ToTrueGray", {{IPStage_BenchYCC422ToTrueGray, trueGray}}, 4 * uint64_t(W), L / 2,
         kStripLines / 2},
        {"TK551ColorPack", {{IPStage_TK551ColorPack, Pixel(W)}}, C, L},
        {"BackgroundColorUnpack", {{IPStage_BackgroundColorUnpack, Pixel(W)}}, C, L},
        {"BenchCisPack", {{IPStage_BenchCisPack, cis}}, 3 * 3 * 860, L},
        {"MagnoliaRgbCisPack", {{IPStage_MagnoliaRgbCisPack, magnolia}}, C, L},
        {"SWGamma", {{IPStage_SWGamma, gamma}}, C, L},
        {"BiLinearScale colour 300 to 200", {{IPStage_BiLinearScale, down}}, C, L},
        {"NearestScale colour 300 to 200", {{IPStage_NearestScale, down}}, C, L},
        {"HighQualityScaleUp gray 300 to 600", {{IPStage_HighQualityScaleUp, Scale(W, L, 2 * W, 2 * L, 8)}}, W, L},
        {"CutImage", {{IPStage_CutImage, cut}}, 3 * uint64_t(W + 64), L},
        {"LineDifference", {{IPStage_LineDifference, diff}}, C, L},
        {"HorizontalMirror", {{IPStage_HorizontalMirror, mirror}}, C, L},
        {"LeftRightPadding", {{IPStage_LeftRightPadding, pad}}, C, L},
        {"ModifyWidth", {{IPStage_ModifyWidth, width}}, C, L},
        {"NoProcessing", {{IPStage_NoProcessing, Pixel(W)}}, C, L},
        {"Chain colour to gray to lineart", {{IPStage_C24ToG8, Gray()}, {IPStage_G8ToLineart, lineart}}, C, L},
        {"Chain colour nearest 300 to 200, gray", {{IPStage_NearestScale, down}, {IPStage_C24ToG8, Gray()}}, C, L},
    };
}

} // namespace

int main(int argc, char** argv)
{
    // Static because the registered lambdas hold references to its elements and run only later, in
    // RunSpecifiedBenchmarks.
    static const std::vector<PageCase> cases = Cases();
    for (const PageCase& k : cases)
        benchmark::RegisterBenchmark(k.Name.c_str(), [&k](benchmark::State& state) { RunPage(state, k); })
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
