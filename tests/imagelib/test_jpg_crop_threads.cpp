// Crop contexts driven from several threads at once: one context per thread.
#include "CropRoad.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The threads refer to elements of the vector, so it must be complete before the first thread
// starts and outlive the last join.
struct ThreadPage {
    SyntheticImage page;
    int nBits;
    std::vector<uint8_t> expected;   // the page's JFIF from a run on its own
};

std::vector<uint8_t> RunPage(const ThreadPage& p, bool* pblOk)
{
    NIDATA ni = DriverRecord(p.page.nWidth, p.nBits, 0x3A, 300);
    const CropCallResult fed = FeedPage(ni, p.page.data.data(), p.page.nHeight, DriverStripLines(ni));
    const CropOutput out = TakeOutput(ni);
    *pblOk = fed.lMsg == 0 && fed.lStatus == 0 && out.lMsg == 0 && out.lStatus == 0 && ni.QZJPGImageId == 0;
    return out.data;
}

TEST(CropThreads, TwoPagesInTwoContextsAtOnce)
{
    InitializeLib(nullptr);
    std::vector<ThreadPage> pages;
    pages.push_back({MakeSyntheticPage(1700, 900, 41), 24, {}});
    pages.push_back({ToGray(MakeSyntheticPage(2480, 700, 43)), 8, {}});
    for (ThreadPage& p : pages) {
        bool blOk = false;
        // The expected bytes come from the same routine while no other thread runs, so a later
        // difference points to contexts disturbing each other.
        p.expected = RunPage(p, &blOk);
        ASSERT_TRUE(blOk);
        ASSERT_FALSE(p.expected.empty());
    }
    std::atomic<int> nMismatches{0};
    std::vector<std::thread> threads;
    for (const ThreadPage& p : pages)
        threads.emplace_back([&p, &nMismatches] {
            for (int i = 0; i < 3; ++i) {
                bool blOk = false;
                if (RunPage(p, &blOk) != p.expected || !blOk)
                    ++nMismatches;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(nMismatches.load(), 0);
    TerminateLib();
}

TEST(CropThreads, ClaimsFromManyThreadsNeverShareAnId)
{
    InitializeLib(nullptr);
    // An id serves as the index, hence one element more than the highest id.
    std::atomic<int> owners[QZCROP_MAX_ID + 1] = {};
    std::atomic<int> nShared{0}, nClaims{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                uint8_t byId = 0;
                long lStatus = 0;
                if (jpgQZAssignedImageId(&byId, &lStatus) != 0)
                    continue;
                ++nClaims;
                if (owners[byId].fetch_add(1) != 0)
                    ++nShared;
                // The count drops before the id is released. The other way round, another thread
                // could claim the freed id while the count still stood at 1 and be taken for a
                // sharer.
                owners[byId].fetch_sub(1);
                jpgQZReset(&byId, 0);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(nShared.load(), 0);
    // Eight threads hold at most eight ids at a time, so no claim may be refused and all 4000 have
    // to succeed.
    EXPECT_EQ(nClaims.load(), 8 * 500);
    TerminateLib();
}

} // namespace
