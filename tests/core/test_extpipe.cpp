#include "core/CExtPipe.h"
#include "core/CExtPipeSeams.h"

#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

constexpr int64_t MB2 = EXTPIPE_BLOCK_SIZE;
constexpr int64_t kPlenty = int64_t(1) << 40;

// Runs a pipe operation in a thread and tells whether it is still blocked.
class Blocked {
public:
    template <typename F> explicit Blocked(F f) : m_thread([this, f] { f(); m_done = true; }) {}
    ~Blocked() { m_thread.join(); }
    bool StillBlockedAfter(int ms)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return !m_done;
    }
    bool FinishesWithin(int ms)
    {
        for (int i = 0; i < ms / 5 && !m_done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_done;
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class PipeTest : public ::testing::Test {
protected:
    void TearDown() override { LxSeamSetMemInfoFile(nullptr); }
    TestDir dir;
};

TEST(PipeSizes, RoundingAddsAUnitToExactMultiples)
{
    EXPECT_EQ(CExtPipe::RoundSize(0), MB2);
    EXPECT_EQ(CExtPipe::RoundSize(MB2 - 1), MB2);
    EXPECT_EQ(CExtPipe::RoundSize(MB2), 2 * MB2);
    EXPECT_EQ(CExtPipe::RoundSize(5 * MB2 + 7), 6 * MB2);
}

TEST_F(PipeTest, SizingAndModeTable)
{
    struct Case {
        int64_t hardLimit, size, maximum;
        bool disk;
        int64_t total, minimum, maxAfter;
    };
    const Case cases[] = {
        {kPlenty, 0, 0, false, 2 * MB2, MB2, MB2},                  // 4 MB ring that never grows
        {kPlenty, MB2, MB2, false, 2 * MB2, 2 * MB2, 2 * MB2},
        {kPlenty, MB2 - 1, 10 * MB2, false, 2 * MB2, MB2, 11 * MB2},
        {kPlenty, 5 * MB2, 3 * MB2, false, 6 * MB2, 6 * MB2, 6 * MB2}, // maximum raised to the minimum
        {8 * MB2, MB2, 20 * MB2, false, 2 * MB2, 2 * MB2, 8 * MB2},   // maximum capped by the threshold
        {MB2, 2 * MB2, 4 * MB2, true, 5 * MB2, 5 * MB2, 5 * MB2},     // threshold below the minimum
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        CExtPipe pipe(1, c.hardLimit, c.size, c.maximum);
        const auto u = pipe.GetUsage();
        EXPECT_EQ(u.blDiskMode, c.disk);
        EXPECT_EQ(u.llTotal, c.total);
        EXPECT_EQ(u.llFree, c.total);
        EXPECT_EQ(u.llData, 0);
        EXPECT_EQ(u.llMinimum, c.minimum);
        EXPECT_EQ(u.llMaximum, c.maxAfter);
    }
}

TEST_F(PipeTest, MemInfoTable)
{
    struct Case {
        const char* text;
        bool ok;
        int64_t bytes;
    };
    const Case cases[] = {
        {"MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable:   50 kB\nBuffers: 1 kB\nCached: 2 kB\n", true, 50 * 1024},
        {"MemTotal: 100 kB\nmemfree: 10 kB\nBUFFERS: 1 kB\nCached: 2 kB\n", true, 13 * 1024},
        {"MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 1 kB\n", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LxSeamSetMemInfoFile(dir.Write("meminfo", c.text).c_str());
        int64_t bytes = -1;
        EXPECT_EQ(CExtPipe::GetMemAvailable(&bytes), c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
    LxSeamSetMemInfoFile((dir / "missing").c_str());
    int64_t bytes;
    EXPECT_FALSE(CExtPipe::GetMemAvailable(&bytes));
}

TEST_F(PipeTest, ThresholdFromMemInfoSelectsTheMode)
{
    // 16 MB available, divider 2: 8 MB threshold.
    LxSeamSetMemInfoFile(dir.Write("meminfo", "MemAvailable: 16384 kB\n").c_str());
    CExtPipe small(2, kPlenty, 3 * MB2, 10 * MB2);
    EXPECT_EQ(small.GetMemoryThreshold(), 4 * MB2);
    EXPECT_FALSE(small.GetUsage().blDiskMode);
    EXPECT_EQ(small.GetUsage().llMaximum, 4 * MB2);
    CExtPipe big(2, kPlenty, 4 * MB2, 10 * MB2);
    EXPECT_TRUE(big.GetUsage().blDiskMode);

    // No usable line: the hard limit is the threshold.
    LxSeamSetMemInfoFile(dir.Write("meminfo", "MemFree: 1 kB\n").c_str());
    CExtPipe limited(2, 6 * MB2, MB2, 10 * MB2);
    EXPECT_EQ(limited.GetMemoryThreshold(), 6 * MB2);
    // A divider of 0 does not divide.
    CExtPipe zero(0, 6 * MB2, MB2, MB2);
    EXPECT_EQ(zero.GetMemoryThreshold(), 6 * MB2);
}

TEST_F(PipeTest, FullPipeBlocksTheWriterUntilAReadFreesRoom)
{
    for (int64_t hard : {kPlenty, MB2 / 2}) { // memory mode, disk mode
        SCOPED_TRACE(hard);
        CExtPipe pipe(1, hard, 0, 0);
        const int64_t total = pipe.GetUsage().llTotal;
        ASSERT_TRUE(pipe.Write(total, nullptr)); // exactly the free space: no wait
        EXPECT_EQ(pipe.GetUsage().llFree, 0);
        {
            char c = 'z';
            Blocked writer([&] { pipe.Write(1, &c); });
            EXPECT_TRUE(writer.StillBlockedAfter(100));
            char one;
            ASSERT_TRUE(pipe.Read(1, &one));
            EXPECT_TRUE(writer.FinishesWithin(5000));
        }
        EXPECT_EQ(pipe.GetUsage().llData, total);
        EXPECT_EQ(pipe.GetUsage().llTotal, total) << "a pipe whose maximum is below its ring never grows";
    }
}

TEST_F(PipeTest, WriterGrowsUpToTheMaximum)
{
    CExtPipe pipe(1, kPlenty, 0, 6 * MB2); // 4 MB ring, maximum 14 MB
    std::vector<char> data(static_cast<size_t>(7 * MB2 / 2));
    ASSERT_TRUE(pipe.Write(static_cast<int64_t>(data.size()), data.data()));
    ASSERT_TRUE(pipe.Write(static_cast<int64_t>(data.size()), data.data()));
    const auto u = pipe.GetUsage();
    EXPECT_EQ(u.llMaximum, 7 * MB2);
    EXPECT_EQ(u.llTotal, 7 * MB2);
    EXPECT_EQ(u.llData, 7 * MB2);
    EXPECT_EQ(u.llFree, 0);
    Blocked writer([&] { pipe.Write(1, "x"); });
    EXPECT_TRUE(writer.StillBlockedAfter(100)) << "no growth past the maximum";
    char c;
    ASSERT_TRUE(pipe.Read(1, &c));
    EXPECT_TRUE(writer.FinishesWithin(5000));
}

TEST_F(PipeTest, NoWaitAndZeroLengthReads)
{
    CExtPipe pipe(1, kPlenty, 0, 0);
    EXPECT_TRUE(pipe.Read(0, nullptr));
    pipe.SetNoWait(true);
    char buf[8];
    EXPECT_FALSE(pipe.Read(4, buf));
    ASSERT_TRUE(pipe.Write(3, "abc"));
    EXPECT_FALSE(pipe.Read(4, buf));
    EXPECT_EQ(pipe.GetUsage().llData, 3);
    EXPECT_TRUE(pipe.Read(3, buf));
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
    EXPECT_EQ(pipe.GetUsage().llData, 0);
}

// The byte at a place of the stream.
unsigned char StreamByte(int64_t llAt)
{
    return static_cast<unsigned char>(llAt * 2654435761u >> 13);
}

// One producer, one consumer, random sizes on both sides, far more bytes than
// the pipe holds: every byte arrives in order. The producer may act on the
// pipe before each write of n bytes; with blTwoParts it writes each chunk as a
// record of two parts.
void Stream(CExtPipe& pipe, int64_t totalBytes, int64_t maxChunk, uint32_t seed,
            const std::function<void(int64_t n)>& beforeWrite = {}, bool blTwoParts = false)
{
    std::thread producer([&] {
        std::mt19937 rng(seed);
        std::vector<unsigned char> buf(static_cast<size_t>(maxChunk));
        int64_t sent = 0;
        while (sent < totalBytes) {
            const int64_t n = std::min<int64_t>(totalBytes - sent, 1 + rng() % maxChunk);
            for (int64_t i = 0; i < n; ++i)
                buf[static_cast<size_t>(i)] = StreamByte(sent + i);
            if (beforeWrite)
                beforeWrite(n);
            if (blTwoParts && n > 1) {
                const int64_t first = 1 + rng() % (n - 1);
                ASSERT_TRUE(pipe.Write(first, buf.data(), n - first, buf.data() + first));
            } else {
                ASSERT_TRUE(pipe.Write(n, buf.data()));
            }
            sent += n;
        }
    });
    std::mt19937 rng(seed + 1);
    std::vector<unsigned char> buf(static_cast<size_t>(maxChunk));
    int64_t got = 0;
    int64_t bad = 0;
    while (got < totalBytes) {
        const int64_t n = std::min<int64_t>(totalBytes - got, 1 + rng() % maxChunk);
        ASSERT_TRUE(pipe.Read(n, buf.data()));
        for (int64_t i = 0; i < n; ++i)
            bad += buf[static_cast<size_t>(i)] != StreamByte(got + i);
        got += n;
    }
    producer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(pipe.GetUsage().llData, 0);
    if (!beforeWrite) {
        EXPECT_LE(pipe.GetUsage().llTotal, std::max(pipe.GetUsage().llMaximum, 2 * MB2));
    }
}

TEST_F(PipeTest, StreamThroughMemoryMode)
{
    CExtPipe pipe(1, kPlenty, MB2, 8 * MB2);
    Stream(pipe, 120 * MB2 / 4, 3 * MB2 / 2, 7);
}

TEST_F(PipeTest, StreamThroughDiskMode)
{
    CExtPipe pipe(1, MB2 / 2, MB2, 2 * MB2);
    ASSERT_TRUE(pipe.GetUsage().blDiskMode);
    Stream(pipe, 20 * MB2, MB2, 11);
}

TEST_F(PipeTest, TransfersLargerThanThePipeStillComplete)
{
    CExtPipe pipe(1, kPlenty, 0, 0); // 4 MB that never grows
    Stream(pipe, 40 * MB2, 9 * MB2, 3);
}

// Records of two parts, short and longer than half the pipe, in both modes.
TEST_F(PipeTest, TwoPartRecordsStreamInOrder)
{
    struct Case {
        int64_t llHard, llMaxChunk;
    };
    for (const Case c : {Case{kPlenty, MB2 / 2}, Case{kPlenty, 5 * MB2}, Case{MB2 / 2, MB2 / 2}}) {
        SCOPED_TRACE(c.llMaxChunk);
        CExtPipe pipe(1, c.llHard, 0, 0);
        Stream(pipe, 24 * MB2, c.llMaxChunk, 5, {}, true);
    }
}

// The reader of a header finds its payload there as soon as the header is.
TEST_F(PipeTest, ReaderOfTheFirstPartWakesWithTheSecondThere)
{
    CExtPipe pipe(1, kPlenty, 0, 0);
    const std::vector<char> payload(200000, 'p');
    char header[28] = "header";
    for (int round = 0; round < 5; ++round) {
        int64_t llDataAtWake = -1;
        char got[28] = {};
        {
            Blocked reader([&] {
                pipe.Read(sizeof got, got);
                llDataAtWake = pipe.GetUsage().llData;
            });
            EXPECT_TRUE(reader.StillBlockedAfter(20));
            ASSERT_TRUE(pipe.Write(sizeof header, header, static_cast<int64_t>(payload.size()), payload.data()));
            ASSERT_TRUE(reader.FinishesWithin(5000));
        }
        EXPECT_STREQ(got, "header");
        EXPECT_EQ(llDataAtWake, static_cast<int64_t>(payload.size()));
        std::vector<char> back(payload.size());
        ASSERT_TRUE(pipe.Read(static_cast<int64_t>(back.size()), back.data()));
        EXPECT_EQ(back, payload);
    }
}

// Bytes put in place and committed by a null write read back as written; a
// place that would reach the end of the write block, or is not free, or is in
// a file, is refused.
TEST_F(PipeTest, FreeRegionHoldsBytesWrittenInPlace)
{
    struct Case {
        const char* pszName;
        int64_t llHard, llFirst, llLength;
        bool blGiven;
    };
    const Case cases[] = {
        {"empty pipe", kPlenty, 0, 1000, true},
        {"ends just inside the block", kPlenty, MB2 - 101, 100, true},
        {"reaches the block's end", kPlenty, MB2 - 100, 100, false},
        {"write position at the block's end", kPlenty, MB2, 10, false},
        {"after the block's end", kPlenty, MB2 + 10, 1000, true},
        {"the ring's last free bytes", kPlenty, 2 * MB2 - 10, 5, true},
        {"disk mode", MB2 / 2, 0, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CExtPipe pipe(1, c.llHard, 0, 0);   // 4 MB ring that never grows (2 MB file in disk mode)
        ASSERT_TRUE(pipe.Write(c.llFirst, nullptr));
        char* p = pipe.FreeRegion(c.llLength);
        EXPECT_EQ(p != nullptr, c.blGiven);
        if (!p)
            continue;
        for (int64_t i = 0; i < c.llLength; ++i)
            p[i] = static_cast<char>(i * 13);
        ASSERT_TRUE(pipe.Write(c.llLength, nullptr));
        ASSERT_TRUE(pipe.Read(c.llFirst, nullptr));
        std::vector<char> back(static_cast<size_t>(c.llLength));
        ASSERT_TRUE(pipe.Read(c.llLength, back.data()));
        int64_t bad = 0;
        for (int64_t i = 0; i < c.llLength; ++i)
            bad += back[static_cast<size_t>(i)] != static_cast<char>(i * 13);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(pipe.GetUsage().llTotal, 2 * MB2) << "a commit in place never grows the ring";
    }
    CExtPipe full(1, kPlenty, 0, 0);
    ASSERT_TRUE(full.Write(2 * MB2 - 10, nullptr));
    ASSERT_TRUE(full.Read(MB2 + 100, nullptr));   // the free space wraps round to the first block
    ASSERT_TRUE(full.Write(MB2 + 50, nullptr));
    EXPECT_EQ(full.FreeRegion(61), nullptr) << "the reader still holds the rest of the block";
    EXPECT_NE(full.FreeRegion(59), nullptr);
}

// Stream bytes written and read on one thread, with a count of misplaced ones.
struct OrderedBytes {
    CExtPipe& pipe;
    int64_t llWritten = 0, llRead = 0, llBad = 0;

    bool Write(int64_t n)
    {
        std::vector<unsigned char> b(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i)
            b[static_cast<size_t>(i)] = StreamByte(llWritten + i);
        llWritten += n;
        return pipe.Write(n, b.data());
    }
    bool Read(int64_t n)
    {
        std::vector<unsigned char> b(static_cast<size_t>(n));
        const bool ok = pipe.Read(n, b.data());
        for (int64_t i = 0; i < n; ++i)
            llBad += b[static_cast<size_t>(i)] != StreamByte(llRead + i);
        llRead += n;
        return ok;
    }
};

// The writer wraps round into the block the reader is in, behind it (a pipe
// at its maximum): unread data from there to the block's end and on round the
// ring. Enlarging then must put the new room where the writer is, not inside
// the unread data.
TEST_F(PipeTest, EnlargesWhileTheReaderIsAheadInTheWriteBlock)
{
    constexpr int64_t M = MB2 / 2;
    struct Case {
        const char* pszName;
        int64_t llRead;   // the second read, from 1 MB into the second block
        int64_t llGap;    // free room left between writer and reader
    } cases[] = {
        {"reader inside the block, full ring", M / 2, 0},
        {"reader inside the block, room between", M / 2, M / 4},
        {"reader at the block's end, full ring", M, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CExtPipe pipe(1, kPlenty, 0, 0);   // a ring of two blocks that grows only when told
        OrderedBytes o{pipe};
        ASSERT_TRUE(o.Write(3 * M) && o.Read(3 * M));
        ASSERT_TRUE(o.Write(2 * M) && o.Read(c.llRead));
        ASSERT_TRUE(o.Write(2 * M + c.llRead - c.llGap));   // round the ring into the reader's block
        ASSERT_EQ(pipe.GetUsage().llFree, c.llGap);
        ASSERT_TRUE(pipe.EnlargeBuffer(1));
        EXPECT_EQ(pipe.GetUsage().llTotal, 3 * MB2);
        ASSERT_EQ(pipe.GetUsage().llFree, c.llGap + MB2);
        {
            Blocked writer([&] { EXPECT_TRUE(o.Write(MB2)); });
            EXPECT_TRUE(writer.FinishesWithin(5000)) << "the new room is free at once";
            // Reading it all also frees a writer that waits.
            ASSERT_TRUE(o.Read(4 * M - c.llGap + MB2));
        }
        EXPECT_EQ(o.llBad, 0);
        EXPECT_EQ(pipe.GetUsage().llData, 0);
    }
}

// The producer enlarges the pipe for every write that does not fit while the
// consumer reads: the block moves under a reader that may be copying.
TEST_F(PipeTest, EnlargingWhileTheReaderReadsKeepsTheStream)
{
    CExtPipe pipe(1, kPlenty, 0, 0);   // a ring of two blocks that grows only when told
    Stream(pipe, 60 * MB2, 3 * MB2 / 2, 5, [&](int64_t n) {
        while (pipe.GetUsage().llTotal < 12 * MB2 && pipe.IsBufferFull(n))
            ASSERT_TRUE(pipe.EnlargeBuffer(n));
    });
    EXPECT_GT(pipe.GetUsage().llTotal, 2 * MB2);
}

TEST_F(PipeTest, PageLimitMakesHighUsageUntilConsumersTakePages)
{
    CExtPipe pipe(1, kPlenty, MB2, 8 * MB2);
    pipe.SetMaximumPageCount(2);
    char page[1024] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pipe.Write(sizeof page, page));
        pipe.IncreasePageCount();
    }
    EXPECT_TRUE(pipe.IsHighUsage());
    Blocked producer([&] { pipe.WaitToLowUsage(); });
    EXPECT_TRUE(producer.StillBlockedAfter(100));
    ASSERT_TRUE(pipe.Read(sizeof page, page));
    pipe.DecreasePageCount();
    EXPECT_TRUE(producer.StillBlockedAfter(100)) << "room is not yet back";
    ASSERT_TRUE(pipe.Read(sizeof page, page));
    pipe.DecreasePageCount();
    EXPECT_TRUE(producer.FinishesWithin(5000));
    EXPECT_FALSE(pipe.IsHighUsage());
    pipe.DecreasePageCount(); // never below 0
    EXPECT_EQ(pipe.GetUsage().dwPageCount, 0u);
}

TEST_F(PipeTest, HighUsageWhenRoomPlusGrowthIsBelowTheMinimum)
{
    CExtPipe pipe(1, kPlenty, MB2, MB2); // minimum = maximum = 4 MB
    EXPECT_FALSE(pipe.IsHighUsage());
    ASSERT_TRUE(pipe.Write(1, nullptr));
    EXPECT_TRUE(pipe.IsHighUsage());
}

TEST_F(PipeTest, WaitDataBlocksUntilEnoughArrives)
{
    CExtPipe pipe(1, kPlenty, 0, 0);
    Blocked reader([&] { pipe.WaitData(10); });
    ASSERT_TRUE(pipe.Write(5, nullptr));
    EXPECT_TRUE(reader.StillBlockedAfter(100));
    ASSERT_TRUE(pipe.Write(5, nullptr));
    EXPECT_TRUE(reader.FinishesWithin(5000));
}

TEST_F(PipeTest, DiskErrorsFailThePipe)
{
    // A child process with a small file-size limit makes the temporary file fail.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        CExtPipe pipe(1, MB2 / 4, MB2, 2 * MB2);
        rlimit rl{static_cast<rlim_t>(MB2 / 2), static_cast<rlim_t>(MB2 / 2)};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::vector<char> data(static_cast<size_t>(MB2));
        const bool wrote = pipe.Write(MB2, data.data());
        const bool failed = pipe.IsFailed();
        const bool laterWrite = pipe.Write(1, "x");
        char c;
        const bool laterRead = pipe.Read(1, &c);
        _exit(pipe.GetUsage().blDiskMode && !wrote && failed && !laterWrite && !laterRead ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
