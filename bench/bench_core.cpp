// Pipe throughput against memcpy of the same bytes, and the buffered log's
// cost per line against fprintf to a file.
#include "core/CExtPipe.h"
#include "core/dbg.h"
#include "core/DbgSeams.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kPacket = 64 * 1024;
constexpr int64_t kPerIteration = 256 * 1024 * 1024; // 256 MB through the pipe per iteration

void BM_PipeMemoryMode(benchmark::State& state)
{
    CExtPipe pipe(1, int64_t(1) << 40, 8 << 20, 64 << 20);
    std::vector<char> in(kPacket, 'a'), out(kPacket);
    for (auto _ : state) {
        // Both sides count to the same total, 256 MB / 64 KB = 4096 packets, so each loop ends by
        // itself and no end mark has to pass through the pipe.
        std::thread reader([&] {
            for (int64_t n = 0; n < kPerIteration; n += kPacket)
                pipe.Read(kPacket, out.data());
        });
        for (int64_t n = 0; n < kPerIteration; n += kPacket)
            pipe.Write(kPacket, in.data());
        // Joining inside the iteration keeps two readers from ever sharing the pipe and out; the
        // thread's start and end are part of the measured time.
        reader.join();
    }
    state.SetBytesProcessed(state.iterations() * kPerIteration);
}
// Wall-clock time is used because half of the work runs on the reader thread, which the main
// thread's CPU time would miss.
BENCHMARK(BM_PipeMemoryMode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes copied twice (into a ring and out of it), as the pipe does.
void BM_MemcpySameBytes(benchmark::State& state)
{
    std::vector<char> in(kPacket, 'a'), out(kPacket), ring(8 << 20);
    for (auto _ : state) {
        size_t off = 0;
        for (int64_t n = 0; n < kPerIteration; n += kPacket) {
            std::memcpy(ring.data() + off, in.data(), kPacket);
            std::memcpy(out.data(), ring.data() + off, kPacket);
            // The ring holds exactly 128 packets, so the offset goes from 127 * 65536 back to 0
            // and no packet straddles the end. A packet size that does not divide the ring would
            // let memcpy run past it.
            off = (off + kPacket) % ring.size();
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Counts each byte once although it is copied twice, which keeps the rate comparable with the
    // pipe's.
    state.SetBytesProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// One plain copy of the same bytes.
void BM_MemcpyOnce(benchmark::State& state)
{
    std::vector<char> in(kPacket, 'a'), ring(8 << 20);
    for (auto _ : state) {
        size_t off = 0;
        for (int64_t n = 0; n < kPerIteration; n += kPacket) {
            std::memcpy(ring.data() + off, in.data(), kPacket);
            off = (off + kPacket) % ring.size();
            benchmark::DoNotOptimize(ring.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_MemcpyOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string BenchFolder()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lxbench.XXXXXX";
    const char* p = mkdtemp(tmpl);
    return p ? p : "/tmp";
}

void BM_BufferedLogLine(benchmark::State& state)
{
    const std::string folder = BenchFolder();
    const std::string conf = folder + "/Debug.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    std::fprintf(f, "DebugLevel 1\nSavePath %s\nBufferedLog 1\n", folder.c_str());
    std::fclose(f);
    // The file is closed by now, so its text is on disk before InitializeDbg runs.
    LxSeamSetDebugConfigFile(conf.c_str());
    InitializeDbg();
    int i = 0;
    for (auto _ : state)
        DbgPrintf(1, "Pipe=%x Read Total=%lld Free=%lld Data=%lld", 0x1234, 8388608LL, 1234567LL, (long long)++i);
    // Ends the log outside the timed loop, so this cost stays out of the time per line, and before
    // its folder is removed.
    TerminateDbg();
    SetDbgInf(0, nullptr);
    LxSeamSetDebugConfigFile(nullptr);
    (void)!std::system(("rm -rf " + folder).c_str());
}
BENCHMARK(BM_BufferedLogLine);

void BM_FprintfLine(benchmark::State& state)
{
    const std::string folder = BenchFolder();
    FILE* f = std::fopen((folder + "/plain.txt").c_str(), "a");
    int i = 0;
    for (auto _ : state)
        std::fprintf(f, "Pipe=%x Read Total=%lld Free=%lld Data=%lld\r\n", 0x1234, 8388608LL, 1234567LL,
                     (long long)++i);
    // Stdio's last flush falls here, also untimed; in the loop a line costs its formatting and a
    // share of the buffer writes.
    std::fclose(f);
    (void)!std::system(("rm -rf " + folder).c_str());
}
BENCHMARK(BM_FprintfLine);

} // namespace

BENCHMARK_MAIN();
