/*
 * Checks how the image library sizes, counts, hands out and gives back memory. Blocks for the
 * caller go through the host's hooks when these are set, internal work memory does not, and with
 * accounting on both are counted in figures the tests read back. Hooks, debug level and the seam
 * that makes a chosen allocation fail are global, so the fixture clears the counters before each
 * test and removes hooks and seam after it. The later tests run whole encodes and decodes and
 * expect the count to return to zero, whether the call succeeds or fails.
 */
#include "OwnEncode.h"

#include "imagelib/PublicSeams.h"
#include "imagelib/Interface.h"
#include "imagelib/Public.h"
#include "imagelib/debug.h"
#include "support/JpegReference.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <vector>

namespace {

// Host hooks that count their calls and can refuse to allocate.
struct HookCounts {
    int nAlloc = 0, nFree = 0, nRealloc = 0, nSize = 0;
    bool blRefuse = false;
};
// Global because the hooks are plain functions without a context argument through which a test
// could pass its own counters.
HookCounts g;

void* HookAlloc(size_t n)
{
    // Counted before the refusal, so a refused request shows in nAlloc too.
    ++g.nAlloc;
    return g.blRefuse ? nullptr : std::malloc(n);
}
void HookFree(void* p)
{
    ++g.nFree;
    std::free(p);
}
void* HookRealloc(void* p, size_t n)
{
    ++g.nRealloc;
    return std::realloc(p, n);
}
size_t HookSize(void* p, size_t, uint32_t)
{
    ++g.nSize;
    // Fits blocks from malloc, which is what the other hooks use. The answer may be larger than
    // the size asked for.
    return malloc_usable_size(p);
}

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { g = HookCounts{}; }
    void TearDown() override
    {
        // Hooks or an armed seam left behind would act on the allocations of the next test; -1
        // disarms the seam.
        SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
        LxSeamFailImageAllocation(-1);
    }
    // Called before a test's first library allocation, so that each block is counted from the
    // start.
    void Accounting() { ASSERT_EQ(SetDebugMode(5, dir.path().c_str()), 0); }
    TestDir dir;
};

// The bytes a record places in a source buffer, exactly, or a refusal when
// they cannot be real.
TEST(ImageExtent, BytesOfARecord)
{
    // The expected size is (y + lines - 1) * pitch plus the bytes of x + pixels, rounded up. For
    // the corner case that is 17 * 60 + 19 * 24 / 8 = 1077; for 9 pixels of 1 bit it is 1 * 2 + 2
    // = 4. The 2639859216 case comes to about 1.6e19, which fits 64 unsigned bits but exceeds
    // PTRDIFF_MAX, and the largest fields pass 64 bits altogether, so a plain product would wrap.
    struct Case {
        const char* pszWhat;
        uint64_t x, y, pixels, lines;
        uint32_t bits;
        uint64_t pitch;
        bool blReal;
        uint64_t bytes;
    } cases[] = {
        {"16 x 16 gray, pitch 16", 0, 0, 16, 16, 8, 16, true, 256},
        {"pitch 20: the last line ends at its pixels", 0, 0, 16, 16, 8, 20, true, 15 * 20 + 16},
        {"pitch 0", 0, 0, 16, 16, 8, 0, true, 16},
        {"one line", 0, 0, 16, 1, 24, 100, true, 48},
        {"corner 3 pixels and 2 lines in", 3, 2, 16, 16, 24, 60, true, 17 * 60 + 57},
        {"1 bit: part of a byte counts whole", 0, 0, 9, 2, 1, 2, true, 4},
        {"no lines", 0, 0, 16, 0, 8, 16, true, 0},
        {"no lines, the corner 2 lines in", 0, 2, 16, 0, 8, 16, true, 16 + 16},
        {"2639859216 x 4120658114", 0, 0, 2639859216u, 4120658114u, 8, 4000000000u, false, 0},
        {"3264034928 x 4294967292", 0, 0, 3264034928u, 4294967292u, 8, 3264034928u, false, 0},
        {"every field at its largest", 65535, 65535, 4294967295u, 4294967295u, 255, 4294967295u, false, 0},
        {"just inside the address space", 0, 0, 8, 2, 8, uint64_t(PTRDIFF_MAX) - 8, true, uint64_t(PTRDIFF_MAX)},
        {"just outside it", 0, 0, 9, 2, 8, uint64_t(PTRDIFF_MAX) - 8, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // No case expects 7, so a result that was never stored is noticed. After a refusal the
        // value is not looked at.
        uint64_t ulBytes = 7;
        EXPECT_EQ(jpgImageExtent(c.x, c.y, c.pixels, c.lines, c.bits, c.pitch, &ulBytes), c.blReal);
        if (c.blReal) {
            EXPECT_EQ(ulBytes, c.bytes);
        }
    }
}

TEST_F(MemoryTest, AccountingFollowsEveryBlock)
{
    Accounting();
    struct Step {
        const char* name;
        uint64_t ulInternal, ulTotal, ulInternalMax, ulTotalMax;
        uint32_t dwBlocks;
    };
    // With 24 bytes added, this block counts 124 and the next 1024, together 1148; only the second
    // is internal.
    void* a = AllocateMemory(nullptr, 100, 0);
    void* b = AllocateMemoryInternal(nullptr, 1000, 0);
    void* a2 = nullptr;
    const auto check = [](const Step& s) {
        SCOPED_TRACE(s.name);
        const QZMemoryUsage u = jpgGetMemoryUsage();
        EXPECT_EQ(u.ulInternal, s.ulInternal);
        EXPECT_EQ(u.ulTotal, s.ulTotal);
        EXPECT_EQ(u.ulInternalMax, s.ulInternalMax);
        EXPECT_EQ(u.ulTotalMax, s.ulTotalMax);
        EXPECT_EQ(u.dwBlocks, s.dwBlocks);
    };
    // Each block counts its size and 24 bytes.
    check({"a caller block and an internal block", 1024, 1148, 1024, 1148, 2});
    EXPECT_EQ(AllocateMemory(a, 50, 0), a);   // fits: the same block, no growth
    check({"asked again for less", 1024, 1148, 1024, 1148, 2});
    // The new block counts 5024, and 5024 + 1024 = 6048. The maximum is also 6048, not 6172, so
    // the old block's 124 bytes are not counted beside the new one.
    a2 = AllocateMemory(a, 5000, 0);
    ASSERT_NE(a2, nullptr);
    check({"grown", 1024, 6048, 1024, 6048, 2});
    FreeMemory(a2);
    // Freeing lowers the current figures only; the maxima stay where they were.
    check({"caller block freed", 1024, 1024, 1024, 6048, 1});
    FreeMemoryInternal(b);
    check({"all freed", 0, 0, 1024, 6048, 0});
    FreeMemory(nullptr);
    check({"null is ignored", 0, 0, 1024, 6048, 0});
}

TEST_F(MemoryTest, StopReportsAndForgetsWhatIsLeft)
{
    Accounting();
    InitializeLib(nullptr);
    // 76 bytes and the 24 added make the 100 that the report below shows.
    void* p = AllocateMemoryInternal(nullptr, 76, 0);
    TerminateLib();
    const std::string log = TestDir::Read(dir / QZ_LOG_FILE);
    EXPECT_NE(log.find("Out: Current memory usage: Internal=100, Total=100\n"), std::string::npos);
    EXPECT_NE(log.find("Out: Maximum memory usage: Internal=100, Total=100\n"), std::string::npos);
    EXPECT_NE(log.find("MemoryUsage->unSize=100, MemoryUsage->nIsForInternal=1\n"), std::string::npos);
    EXPECT_EQ(jpgGetMemoryUsage().dwBlocks, 0u);
    // TerminateLib dropped the record but not the memory, so the block is still the test's to
    // free, and freeing one that is no longer recorded has to work.
    FreeMemoryInternal(p);
}

TEST_F(MemoryTest, ZeroFillCoversTheWholeResult)
{
    auto* p = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, 64, 0));
    ASSERT_NE(p, nullptr);
    // The pattern would show up in the first 64 bytes if growing kept the old contents. With
    // QZ_MEM_ZERO they are cleared as well, so the flag must not be used to extend data that is
    // still needed.
    std::memset(p, 0xAB, 64);
    p = static_cast<uint8_t*>(AllocateMemoryInternal(p, 4096, QZ_MEM_ZERO));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(p[i], 0) << i;
    FreeMemoryInternal(p);
}

TEST_F(MemoryTest, HooksAllOrNothing)
{
    // Three hooks of four give 0, and caller memory is then unavailable: AllocateMemory returns
    // null instead of falling back to the system.
    EXPECT_EQ(SetAllocFunctions(HookAlloc, HookFree, nullptr, HookSize), 0);
    EXPECT_EQ(AllocateMemory(nullptr, 10, 0), nullptr);
    void* pSystem = AllocateMemoryInternal(nullptr, 10, 0);
    FreeMemory(pSystem);   // does nothing while the hooks are half set
    EXPECT_EQ(g.nAlloc + g.nFree, 0);
    // The block is still live because the FreeMemory above did nothing; the internal free does not
    // depend on the hooks.
    FreeMemoryInternal(pSystem);

    EXPECT_EQ(SetAllocFunctions(HookAlloc, HookFree, HookRealloc, HookSize), 1);
    auto* p = static_cast<uint8_t*>(AllocateMemory(nullptr, 10, QZ_MEM_ZERO));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[9], 0);
    // Growing asks the size hook for the present size, finds it too small and calls the realloc
    // hook, so nAlloc stays at 1. The first request had no block to measure, hence a single size
    // call.
    p = static_cast<uint8_t*>(AllocateMemory(p, 100000, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g.nAlloc, 1);
    EXPECT_EQ(g.nSize, 1);
    EXPECT_EQ(g.nRealloc, 1);
    FreeMemory(p);
    EXPECT_EQ(g.nFree, 1);
    // Internal work memory never goes through the hooks.
    FreeMemoryInternal(AllocateMemoryInternal(nullptr, 10, 0));
    EXPECT_EQ(g.nAlloc, 1);
}

// One colour encode with fresh outputs for each object. Run returns the message and leaves the
// status in lStatus; nothing here frees pDes, so a test whose encode succeeds has to call
// FreeMemory.
struct Encode {
    SyntheticImage img = PageFor(120, 70, 24, 1);
    NIDATA ni = EncodeRecord(120, 70, 24, 4, 0x3A);
    unsigned char* pDes = nullptr;
    uint64_t ulSize = 0;
    long lStatus = 0;
    long Run() { return JpegEncoder(img.data.data(), &pDes, &ni, &ulSize, &lStatus); }
};

TEST_F(MemoryTest, EncodingThroughTheHooksBalances)
{
    Accounting();
    ASSERT_EQ(SetAllocFunctions(HookAlloc, HookFree, HookRealloc, HookSize), 1);
    InitializeLib(nullptr);
    for (int i = 0; i < 3; ++i) {
        Encode e;
        ASSERT_EQ(e.Run(), 0);
        ASSERT_TRUE(RefDecode(e.pDes, e.ulSize).blOk);
        FreeMemory(e.pDes);
    }
    // One hook allocation per encode: the result buffer alone, as the work memory bypasses the
    // hooks.
    EXPECT_EQ(g.nAlloc, 3);
    EXPECT_EQ(g.nFree, 3);
    // Read before TerminateLib, which forgets the blocks still recorded and would hide a leak.
    EXPECT_EQ(jpgGetMemoryUsage().ulTotal, 0u);
    EXPECT_GT(jpgGetMemoryUsage().ulInternalMax, 2u << 20);   // the work memory was accounted
    TerminateLib();
}

TEST_F(MemoryTest, RefusedResultBufferLeaksNothing)
{
    Accounting();
    ASSERT_EQ(SetAllocFunctions(HookAlloc, HookFree, HookRealloc, HookSize), 1);
    // Work memory does not come from the hooks, so the encode gets as far as asking for its result
    // buffer and fails there.
    g.blRefuse = true;
    Encode e;
    EXPECT_EQ(e.Run(), -4001);
    EXPECT_EQ(e.lStatus, -1012);
    EXPECT_EQ(e.pDes, nullptr);
    // The refused request is not repeated.
    EXPECT_EQ(g.nAlloc, 1);
    EXPECT_EQ(jpgGetMemoryUsage().ulTotal, 0u);
}

// Each allocation of an encode fails in turn: every one of them is reported
// as an allocation failure and frees what was made before it.
TEST_F(MemoryTest, EveryFailedAllocationIsReportedAndFreed)
{
    Accounting();
    int nSucceeded = 0;
    // n is the index of the allocation that fails, from 0. The first n that lets the encode
    // succeed is therefore the number of allocations it makes: with ten, 0 to 9 fail and 10
    // succeeds. The bound of 100 ends the loop if none does.
    for (int n = 0; n < 100 && !nSucceeded; ++n) {
        SCOPED_TRACE(n);
        LxSeamFailImageAllocation(n);
        Encode e;
        const long lMsg = e.Run();
        // Disarmed at once, so that a failure still pending cannot hit anything after the encode.
        LxSeamFailImageAllocation(-1);
        if (lMsg == 0) {
            nSucceeded = n;
            FreeMemory(e.pDes);
        } else {
            EXPECT_EQ(lMsg, -4001);
            EXPECT_EQ(e.lStatus, -1012);
            EXPECT_EQ(e.pDes, nullptr);
        }
        EXPECT_EQ(jpgGetMemoryUsage().ulTotal, 0u);
    }
    // Also fails if no pass succeeded, since the count then stays 0.
    EXPECT_GT(nSucceeded, 5);   // context, tables, segment, planes, stream, result
}

// The same for a decode: the stream's context, its tables and segments, the
// MCU row and the result; every failure is an allocation failure that leaves
// nothing behind, and the id byte is 0.
TEST_F(MemoryTest, EveryFailedDecodeAllocationIsReportedAndFreed)
{
    Accounting();
    const SyntheticImage img = PageFor(120, 70, 24, 1);
    const std::vector<uint8_t> stream = RefEncode(img.data.data(), 120, 70, 3, 85, 2, 2);
    int nSucceeded = 0;
    for (int n = 0; n < 100 && !nSucceeded; ++n) {
        SCOPED_TRACE(n);
        NIDATA ni{};
        ni.OutImage.OutMode = 4;
        unsigned char* pDes = nullptr;
        // Carries the stream's length in, and is set again for each pass because the decoder is
        // given its address.
        uint64_t ulSize = stream.size();
        long lStatus = 0;
        LxSeamFailImageAllocation(n);
        const long lMsg = JpegDecoder(const_cast<uint8_t*>(stream.data()), &pDes, &ni, &ulSize, &lStatus);
        LxSeamFailImageAllocation(-1);
        if (lMsg == 0) {
            nSucceeded = n;
            FreeMemory(pDes);
        } else {
            EXPECT_EQ(lMsg, -4001);
            EXPECT_EQ(lStatus, -1012);
            EXPECT_EQ(pDes, nullptr);
        }
        // Checked after success as well as after failure.
        EXPECT_EQ(ni.QZJPGImageId, 0);
        EXPECT_EQ(jpgGetMemoryUsage().ulTotal, 0u);
    }
    EXPECT_GT(nSucceeded, 5);
}

TEST_F(MemoryTest, FailedMemoryTestIsCritical)
{
    ASSERT_EQ(SetDebugMode(6, dir.path().c_str()), 0);
    // The probe runs before the encode's own allocations, so failing number 0 hits it and gives
    // -4004 with -1011, not the -4001 with -1012 of an ordinary allocation failure. TearDown
    // disarms the seam.
    LxSeamFailImageAllocation(0);   // the probe's own block
    Encode e;
    EXPECT_EQ(e.Run(), -4004);
    EXPECT_EQ(e.lStatus, -1011);
    EXPECT_NE(TestDir::Read(dir / QZ_LOG_FILE).find(": Exception!!Critical issue!!Memory Test - Failed!!\n"),
              std::string::npos);
}

} // namespace
