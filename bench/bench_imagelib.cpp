// The own baseline encoder and decoder against libjpeg-turbo on a synthetic
// A4 page at 300 dpi (2480 x 3508, text areas and a photo area), quality 85:
// colour with 1x1 and 2x2 sampling, and gray. The decoders decode the same
// stream, made by libjpeg-turbo, whole, into 24-bit R, G, B or 8-bit gray;
// libjpeg-turbo with its defaults (accurate inverse DCT, interpolated
// chroma). libjpeg-turbo reads JSIMD_FORCENONE once per process, so its run
// without SIMD is a second run of this program in a child process; the
// summary prints both ratios.
//
// The driver's libjpeg-turbo binding (bound from "libjpeg-turbo.so" beside
// this program) runs the same pages through its coder contexts, next to
// libjpeg-turbo called directly with the same settings: the summary prints
// what the binding costs over the direct calls. Its quality word 13 is
// quality 87.
#include "imagelib/Interface.h"
#include "imagelib/JPGDecoder.h"
#include "imagelib/JPGEncoder.h"
#include "imagelib/JPGLibJPEG.h"
#include "support/JpegReference.h"
#include "support/SyntheticPage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each benchmark function takes an index into kCases, fetches its page or JPEG stream from a cache
// before the timed loop, and reports its speed through SetRate. RateReporter gathers these speeds
// under names such as "BM_OwnEncoder/0", and main looks them up again with Key to print two
// tables. The speeds without SIMD come from a child process, which prints them as marked lines
// that RunWithoutSimd parses. Function names, the order of kCases and the counter name therefore
// have to agree across registration, reporter, child and tables.
constexpr int kWidth = 2480, kHeight = 3508, kQuality = 85;
// Only the presence of this variable is tested, not its value. It makes main return after printing
// its rates, so a child never starts a child of its own.
constexpr char kChildVariable[] = "LX_BENCH_NOSIMD_CHILD";
// An array rather than a pointer, so that sizeof kRateLine - 1 gives the length of the prefix (6)
// when the parent skips it.
constexpr char kRateLine[] = "#rate ";

constexpr int kBindingQuality = 87;   // quality word level 13

struct Case {
    const char* name;
    int nBytes;      // 3 colour, 1 gray
    int nSampling;   // own code
    int nLumaH, nLumaV;
    // 0x1D, 0x3D and 0x0D share the low four bits, 0xD = 13; the upper bits differ by sampling: 1
    // for 1x1, 3 for 2x2, 0 for gray.
    int nQualityWord;   // of the binding: level 13, the case's sampling
};
// The position in this table is the benchmark argument and the number in each rate key. A fourth
// case also needs DenseRange(0, 2) and the loops up to 3 in main extended.
const Case kCases[] = {
    {"colour_1x1", 3, QZ_SAMPLING_1X1, 1, 1, 0x1D},
    {"colour_2x2", 3, QZ_SAMPLING_2X2, 2, 2, 0x3D},
    {"gray", 1, QZ_SAMPLING_1X1, 1, 1, 0x0D},
};

// Both pages are built once, at the first call, and kept to the end of the process. The gray page
// is derived from the colour page, so both show the same content. Callers fetch the page before
// their loop, which keeps its making out of the measured time.
const SyntheticImage& Page(int nBytes)
{
    static const SyntheticImage colour = MakeSyntheticPage(kWidth, kHeight, 11);
    static const SyntheticImage gray = ToGray(colour);
    return nBytes == 1 ? gray : colour;
}

void SetRate(benchmark::State& state, size_t nBytesOut)
{
    // The library multiplies this per-iteration value by the iteration count and divides by the
    // time. One page is 2480 * 3508 / 1e6 = 8.69984 Mpix, so 10 ms a page gives about 870.
    // RateReporter finds the counter by exactly this name.
    state.counters["Mpix/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // The size of the JPEG stream in encoders and decoders alike; the decoders pass their input
    // size here, not the size of the pixels.
    state.counters["KB"] = double(nBytesOut) / 1024;
}

// One iteration is a whole coder life: set up under a fresh id, code the page from one buffer,
// learn the size, then copy the stream out. The copy belongs to the measured time.
void BM_OwnEncoder(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const SyntheticImage& img = Page(c.nBytes);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        int32_t nId = 0;
        uint64_t ulSize = 0;
        if (QZJPGJpegEncoder(&nId, 0, c.nSampling, kQuality, c.nBytes * 8, c.nBytes == 3 ? 1 : 0, kWidth, kHeight, 300,
                             300) < 0 ||
            QZJPGWriteImage(&nId, img.data.data(), kWidth * c.nBytes, &ulSize) < 0) {
            // SkipWithError does not leave the loop by itself, hence the break. The run is then
            // marked as failed, RateReporter stores no rate for it, and the tables show 0.
            state.SkipWithError("encoder failed");
            break;
        }
        // The vector lives outside the loop, so once it has grown, a stream of the same size needs
        // no new allocation.
        out.resize(ulSize);
        QZJPGReadJFIF(&nId, out.data(), ulSize);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, out.size());
    state.SetLabel(c.name);
}

// The name matters beyond this function: the child's filter is the pattern BM_LibjpegTurbo, which
// also matches BM_LibjpegTurboDecode, so one child run covers encoding and decoding.
void BM_LibjpegTurbo(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const SyntheticImage& img = Page(c.nBytes);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out = RefEncode(img.data.data(), kWidth, kHeight, c.nBytes, kQuality, c.nLumaH, c.nLumaV);
        if (out.empty()) {
            state.SkipWithError("libjpeg-turbo failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, out.size());
    state.SetLabel(c.name);
}

// The case's page as libjpeg-turbo codes it.
const std::vector<uint8_t>& Stream(const Case& c)
{
    // Keyed by the address of the kCases entry, so callers have to pass a reference to the table's
    // element, not a copy. Adding entries to a std::map does not move the others, so references
    // returned earlier stay valid.
    static std::map<const Case*, std::vector<uint8_t>> streams;
    std::vector<uint8_t>& s = streams[&c];
    // Empty stands for "not coded yet", so a failed encoding is tried again at the next call.
    if (s.empty())
        s = RefEncode(Page(c.nBytes).data.data(), kWidth, kHeight, c.nBytes, kQuality, c.nLumaH, c.nLumaV);
    return s;
}

void BM_OwnDecoder(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const std::vector<uint8_t>& stream = Stream(c);
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * c.nBytes);
    for (auto _ : state) {
        int32_t nId = 0;
        // The two calls report differently: the first fails with a negative value, while the strip
        // call has to return exactly 1. A single strip of kHeight lines covers the page.
        if (QZJPGWriteJFIF(&nId, stream.data(), stream.size(), 0, nullptr) < 0 ||
            QZJPGJpegDecoderStrip(&nId, out.data(), c.nBytes * 8, c.nBytes == 3 ? 1 : 0, 0, kHeight,
                                  kWidth * c.nBytes) != 1) {
            state.SkipWithError("decoder failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, stream.size());
    state.SetLabel(c.name);
}

void BM_LibjpegTurboDecode(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const std::vector<uint8_t>& stream = Stream(c);
    RefDecoded out;
    for (auto _ : state) {
        RefDecode(stream.data(), stream.size(), RefDecodeOptions{}, out);
        if (!out.blOk) {
            state.SkipWithError("libjpeg-turbo failed");
            break;
        }
        benchmark::DoNotOptimize(out.pixels.data());
    }
    SetRate(state, stream.size());
    state.SetLabel(c.name);
}

// Initialize, one strip holding the whole page, then Finish, which hands back the stream. The
// binding's calls return 0 for success, and || stops at the first one that fails.
void BM_BindingEncoder(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const SyntheticImage& img = Page(c.nBytes);
    uint64_t ulSize = 0;
    for (auto _ : state) {
        uint8_t byId = 0;
        long lStatus = 0;
        uint8_t* pOut = nullptr;
        if (jpgLibJPEGEncoderInitialize(&byId, c.nQualityWord, c.nBytes == 3 ? 1 : 0, c.nBytes * 8, kWidth, kHeight,
                                        300, 300, &lStatus) != 0 ||
            jpgLibJPEGEncoderWriteStrip(&byId, img.data.data(), kHeight, kWidth * c.nBytes, &lStatus) != 0 ||
            jpgLibJPEGEncoderFinish(&byId, &pOut, &ulSize, &lStatus) != 0) {
            state.SkipWithError("binding failed");
            break;
        }
        benchmark::DoNotOptimize(pOut);
        // The buffer from Finish is released in each iteration, inside the timed loop, so its
        // release counts towards the binding's time.
        FreeMemory(pOut);
    }
    SetRate(state, ulSize);
    state.SetLabel(c.name);
}

// libjpeg-turbo directly with the binding's settings.
void BM_DirectEncoder(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const SyntheticImage& img = Page(c.nBytes);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // Quality 87 here, not the 85 of BM_LibjpegTurbo, so that the comparison with
        // BM_BindingEncoder is between equal settings.
        out = RefEncode(img.data.data(), kWidth, kHeight, c.nBytes, kBindingQuality, c.nLumaH, c.nLumaV);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, out.size());
    state.SetLabel(c.name);
}

void BM_BindingDecoder(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const std::vector<uint8_t>& stream = Stream(c);
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * c.nBytes);
    for (auto _ : state) {
        uint8_t byId = 0;
        long lStatus = 0;
        // ReadStrip takes the address of a row buffer pointer, so a local pointer is set to the
        // start of the page buffer in every iteration.
        uint8_t* pOut = out.data();
        if (jpgLibJPEGDecoderInitialize(&byId, stream.data(), stream.size(), c.nBytes == 3 ? 1 : 0, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, &lStatus) != 0 ||
            jpgLibJPEGDecoderReadStrip(&byId, &pOut, 0, kWidth * c.nBytes, &lStatus) != 0 ||
            jpgLibJPEGDecoderFinish(&byId, &lStatus) != 0) {
            state.SkipWithError("binding failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, stream.size());
    state.SetLabel(c.name);
}

// DenseRange includes both ends, so each function runs for the cases 0, 1 and 2 and gets names
// ending in /0, /1 and /2.
BENCHMARK(BM_OwnEncoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegTurbo)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnDecoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegTurboDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BindingEncoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectEncoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BindingDecoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Console output, and the rate of every run kept by case.
class RateReporter : public benchmark::ConsoleReporter {
public:
    // Colour codes are written only to a terminal. The child writes into a pipe, so the lines its
    // parent reads and echoes stay free of them.
    RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const auto it = r.counters.find("Mpix/s");
            // The counter is already a finished rate here. Failed runs are left out, and a later
            // run of the same name replaces the earlier value.
            if (it != r.counters.end() && !r.error_occurred)
                rates[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

// Has to give the library's own run name: Key("BM_OwnEncoder", 2) is "BM_OwnEncoder/2".
std::string Key(const char* bm, int i) { return std::string(bm) + "/" + std::to_string(i); }

// Runs libjpeg-turbo's cases again in a child with SIMD switched off.
std::map<std::string, double> RunWithoutSimd(int argc, char** argv)
{
    std::map<std::string, double> rates;
    char szSelf[4096];
    // readlink writes no terminating zero, so one byte is held back for it. On failure the map
    // stays empty and the columns without SIMD show 0.
    const ssize_t n = readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
    if (n <= 0)
        return rates;
    szSelf[n] = '\0';
    // popen runs this through the shell, where assignments before a command apply to that command
    // alone; the parent's environment stays as it is.
    std::string cmd = std::string("JSIMD_FORCENONE=1 ") + kChildVariable + "=1 '" + szSelf + "' --benchmark_filter=BM_LibjpegTurbo";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_filter", 18) != 0)
            cmd += std::string(" '") + argv[i] + "'";
    std::printf("\nlibjpeg-turbo with JSIMD_FORCENONE=1 (child process):\n");
    // Puts the heading out before the long wait for the child.
    std::fflush(stdout);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return rates;
    char szLine[1024];
    while (std::fgets(szLine, sizeof szLine, p)) {
        if (const char* pRate = std::strstr(szLine, kRateLine)) {
            char szName[256];
            double d = 0;
            // "#rate BM_LibjpegTurbo/0 512.300000" stores 512.3 under "BM_LibjpegTurbo/0". The
            // width 255 leaves room for the terminating zero in szName. Lines without the prefix
            // are the child's normal table and are echoed.
            if (std::sscanf(pRate + sizeof kRateLine - 1, "%255s %lf", szName, &d) == 2)
                rates[szName] = d;
        } else {
            std::fputs(szLine, stdout);
        }
    }
    pclose(p);
    return rates;
}

} // namespace

int main(int argc, char** argv)
{
    const bool blChild = std::getenv(kChildVariable) != nullptr;
    if (!blChild)
        unsetenv("JSIMD_FORCENONE");   // this process measures libjpeg-turbo with its SIMD
    benchmark::Initialize(&argc, argv);
    InitializeLib(nullptr);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (blChild) {
        for (const auto& [name, rate] : reporter.rates)
            std::printf("%s%s %f\n", kRateLine, name.c_str(), rate);
        return 0;
    }
    // Started after this process has finished its own benchmarks, so the two do not compete for
    // the processor.
    const std::map<std::string, double> noSimd = RunWithoutSimd(argc, argv);
    std::printf("\n%-19s %12s %14s %14s %12s %12s\n", "Mpix/s", "own", "libjpeg SIMD", "libjpeg C", "own/SIMD",
                "own/C");
    const struct {
        const char *pszWork, *pszOwn, *pszLibjpeg;
    } kWorks[] = {{"encode", "BM_OwnEncoder", "BM_LibjpegTurbo"}, {"decode", "BM_OwnDecoder", "BM_LibjpegTurboDecode"}};
    for (const auto& w : kWorks) {
        for (int i = 0; i < 3; ++i) {
            // A benchmark that was filtered out or failed has no entry and counts as 0; the ratios
            // below test for that before dividing.
            auto get = [](const std::map<std::string, double>& m, const std::string& k) {
                const auto it = m.find(k);
                return it == m.end() ? 0.0 : it->second;
            };
            const double own = get(reporter.rates, Key(w.pszOwn, i));
            const double simd = get(reporter.rates, Key(w.pszLibjpeg, i));
            const double c = get(noSimd, Key(w.pszLibjpeg, i));
            const std::string name = std::string(w.pszWork) + " " + kCases[i].name;
            // With own 300, SIMD 600 and C 150 the ratios are 0.50 and 2.00; above 1 the own code
            // is faster.
            std::printf("%-19s %12.1f %14.1f %14.1f %12.2f %12.2f\n", name.c_str(), own, simd, c,
                        simd > 0 ? own / simd : 0, c > 0 ? own / c : 0);
        }
    }
    auto get = [&](const std::string& k) {
        const auto it = reporter.rates.find(k);
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    std::printf("\n%-19s %12s %12s %12s %14s\n", "Mpix/s", "own", "binding", "direct", "binding cost");
    // Encoding needs BM_DirectEncoder as its partner because of the binding's quality, while
    // decoding can reuse BM_LibjpegTurboDecode, as both read the same stream. The own encoder's
    // column is still at quality 85.
    const struct {
        const char *pszWork, *pszOwn, *pszBinding, *pszDirect;
    } kBindings[] = {{"encode", "BM_OwnEncoder", "BM_BindingEncoder", "BM_DirectEncoder"},
                     {"decode", "BM_OwnDecoder", "BM_BindingDecoder", "BM_LibjpegTurboDecode"}};
    for (const auto& w : kBindings) {
        for (int i = 0; i < 3; ++i) {
            const double own = get(Key(w.pszOwn, i)), binding = get(Key(w.pszBinding, i));
            const double direct = get(Key(w.pszDirect, i));
            const std::string name = std::string(w.pszWork) + " " + kCases[i].name;
            // The extra time per page: direct 220 and binding 200 Mpix/s give 220 / 200 - 1 =
            // 10.0%. A negative figure means the binding ran faster.
            std::printf("%-19s %12.1f %12.1f %12.1f %13.1f%%\n", name.c_str(), own, binding, direct,
                        binding > 0 ? (direct / binding - 1) * 100 : 0);
        }
    }
    TerminateLib();
    benchmark::Shutdown();
    return 0;
}
