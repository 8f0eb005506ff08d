// The classic pipe: its memory threshold from /proc/meminfo and the job's
// plan globals, and the file mode it falls back to.
#include "classic/LXLLDPipe.h"
#include "core/CExtPipe.h"
#include "core/CExtPipeSeams.h"

#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr int64_t MiB = 1024 * 1024;

// A CExtPipe takes its limits from two globals and a seam when it is built. TearDown resets them,
// as values left behind would reach the pipe of the next test.
class ClassicPipeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        LxSeamSetMemInfoFile(nullptr);
        dwPipeMemoryUsageDivider = 0;
        i64PipeDiskModeHardLimit = 0;
    }
    TestDir dir;
};

// The first lines of /proc/meminfo, older and current kernels.
const char kOldLayout[] = "MemTotal:  8000000 kB\nMemFree:    400000 kB\nBuffers:    100000 kB\nCached:     500000 kB\n";
// MemAvailable must not be counted, nor SwapCached, although that key contains the name Cached.
// The sum stays 400000 + 100000 + 500000 = 1000000 kB.
const char kCurrentLayout[] = "MemTotal:  8000000 kB\nMemFree:    400000 kB\nMemAvailable: 7000000 kB\n"
                              "Buffers:    100000 kB\nCached:     500000 kB\nSwapCached:   9999 kB\n";

} // namespace

// The threshold is the counted memory over the divider, capped at the hard limit. 1000000 kB x
// 1024 / 4 is 256000000 bytes, below 1024 MiB, whereas half of it, 512000000, is cut to 128 MiB.
TEST_F(ClassicPipeTest, ThresholdTable)
{
    struct Case {
        const char* name;
        const char* meminfo;   // nullptr: no file
        uint32_t dwDivider;
        int64_t llHardLimit;
        int64_t llThreshold;
    };
    const Case cases[] = {
        {"half of what is counted, at most the hard limit", kOldLayout, 2, 128 * MiB, 128 * MiB},
        {"a quarter, in bytes", kOldLayout, 4, 1024 * MiB, 256000000},
        {"a current kernel sums all three keys", kCurrentLayout, 4, 1024 * MiB, 256000000},
        {"a missing key counts 0", "MemFree: 400000 kB\nCached: 500000 kB\n", 4, 1024 * MiB, 256 * 900000},
        {"no MemFree: the hard limit", "MemTotal: 8000000 kB\nBuffers: 100000 kB\n", 4, 1024 * MiB, 1024 * MiB},
        {"no file: the hard limit", nullptr, 2, 64 * MiB, 64 * MiB},
        {"divider 0: the hard limit", kOldLayout, 0, 64 * MiB, 64 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LxSeamSetMemInfoFile(c.meminfo ? dir.Write("meminfo", c.meminfo).c_str() : (dir / "missing").c_str());
        dwPipeMemoryUsageDivider = c.dwDivider;
        i64PipeDiskModeHardLimit = c.llHardLimit;
        CExtPipe pipe(2 * MiB, 8 * MiB);
        EXPECT_EQ(pipe.GetMemoryThreshold(), c.llThreshold);
        EXPECT_FALSE(pipe.GetUsage().blDiskMode);
    }
}

TEST_F(ClassicPipeTest, ALimitBelowTheMinimumWorksFromAFileInOrder)
{
    LxSeamSetMemInfoFile(dir.Write("meminfo", kOldLayout).c_str());
    dwPipeMemoryUsageDivider = 2;
    i64PipeDiskModeHardLimit = MiB;   // below the minimum of one 2 MiB block
    CExtPipe pipe(MiB, 3 * MiB);
    const CExtPipe::Usage usage = pipe.GetUsage();
    ASSERT_TRUE(usage.blDiskMode);
    EXPECT_EQ(usage.llTotal, 4 * MiB);   // the maximum, in whole blocks

    // More than the file holds, in odd pieces, through a reader thread.
    constexpr size_t kBytes = 11 * MiB + 12345;
    std::vector<unsigned char> in(kBytes), out(kBytes);
    // The product alone repeats every 256 bytes; i >> 11 varies the pattern every 2048 bytes.
    for (size_t i = 0; i < kBytes; ++i)
        in[i] = static_cast<unsigned char>((i * 131) ^ (i >> 11));
    // The reader must run beside the writer: more than 11 MiB do not fit into the pipe's 4 MiB, so
    // writing depends on reads to make room.
    std::thread reader([&] {
        for (size_t off = 0; off < kBytes;) {
            // The last piece is shorter: 16 reads of 700001 leave 346665 bytes. Reads and writes
            // use different lengths, so one read can span two writes.
            const size_t n = std::min<size_t>(kBytes - off, 700001);
            ASSERT_TRUE(pipe.Read(static_cast<int64_t>(n), out.data() + off));
            off += n;
        }
    });
    for (size_t off = 0; off < kBytes;) {
        const size_t n = std::min<size_t>(kBytes - off, 999983);
        ASSERT_TRUE(pipe.Write(static_cast<int64_t>(n), in.data() + off));
        off += n;
    }
    // The reader fills out, so it must have ended before the comparison.
    reader.join();
    EXPECT_EQ(in, out);
}
