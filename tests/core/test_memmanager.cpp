#include "core/CLLDMemoryManager.h"
#include "core/lxapi.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

TEST(BlockRegistry, TableGrowsByTenSlotsAndReusesFreedOnes)
{
    CLLDMemoryManager registry;
    EXPECT_EQ(registry.GetCapacity(), 0u);
    std::vector<void*> blocks;
    for (uint32_t i = 0; i < 10; ++i) {
        blocks.push_back(registry.NewMem(64));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 0xA5, 64);
    }
    EXPECT_EQ(registry.GetCapacity(), 10u);

    // The one free slot is taken again: the table does not grow.
    registry.DeleteMem(blocks[3]);
    EXPECT_EQ(registry.GetUsedCount(), 9u);
    blocks[3] = registry.NewMem(8);
    ASSERT_NE(blocks[3], nullptr);
    EXPECT_EQ(registry.GetCapacity(), 10u);

    // The eleventh block grows the table to 20 slots.
    blocks.push_back(registry.NewMem(1));
    ASSERT_NE(blocks.back(), nullptr);
    EXPECT_EQ(registry.GetCapacity(), 20u);
    EXPECT_EQ(registry.GetUsedCount(), 11u);
}

TEST(BlockRegistry, UnknownPointersAreNeverFreed)
{
    CLLDMemoryManager registry;
    void* pBlock = registry.NewMem(16);
    ASSERT_NE(pBlock, nullptr);

    // Freed blocks, foreign heap and stack pointers and null: no effect
    // (ASan reports any free of them).
    void* pForeign = std::malloc(16);
    int onStack = 0;
    registry.DeleteMem(pForeign);
    registry.DeleteMem(&onStack);
    registry.DeleteMem(nullptr);
    EXPECT_EQ(registry.GetUsedCount(), 1u);
    registry.DeleteMem(pBlock);
    registry.DeleteMem(pBlock);
    EXPECT_EQ(registry.GetUsedCount(), 0u);
    std::memset(pForeign, 0, 16);
    std::free(pForeign);
}

TEST(BlockRegistry, BlocksStillRegisteredAreFreedWithTheRegistry)
{
    // LeakSanitizer fails this test if the destructor leaves a block behind.
    auto registry = std::make_unique<CLLDMemoryManager>();
    for (uint32_t i = 0; i < 25; ++i)
        ASSERT_NE(registry->NewMem(100 + i), nullptr);
    registry->DeleteMem(registry->NewMem(0));
    EXPECT_EQ(registry->GetUsedCount(), 25u);
    registry.reset();
}

TEST(BlockRegistry, ThreadsShareOneRegistry)
{
    CLLDMemoryManager registry;
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<size_t> kept(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&registry, &kept, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            std::vector<void*> mine;
            for (int i = 0; i < kRounds; ++i) {
                if (mine.empty() || rng() % 3 != 0) {
                    void* p = registry.NewMem(1 + rng() % 256);
                    if (p) {
                        std::memset(p, t, 1);
                        mine.push_back(p);
                    }
                } else {
                    const size_t k = rng() % mine.size();
                    registry.DeleteMem(mine[k]);
                    mine.erase(mine.begin() + static_cast<long>(k));
                }
            }
            kept[static_cast<size_t>(t)] = mine.size();
        });
    }
    for (auto& th : threads)
        th.join();
    size_t total = 0;
    for (size_t n : kept)
        total += n;
    EXPECT_EQ(registry.GetUsedCount(), total);
    EXPECT_EQ(registry.GetCapacity() % 10, 0u);
}

TEST(LXMemFree, FreesRegisteredBlocksAndAlwaysSucceeds)
{
    LogCapture log;
    int onStack = 0;
    EXPECT_EQ(LXMemFree(0, &onStack), 0); // no registry yet

    pMemManager = new CLLDMemoryManager;
    void* pBlock = pMemManager->NewMem(32);
    EXPECT_EQ(LXMemFree(7, pBlock), 0);
    EXPECT_EQ(pMemManager->GetUsedCount(), 0u);
    EXPECT_EQ(LXMemFree(7, pBlock), 0);
    EXPECT_EQ(LXMemFree(7, &onStack), 0);
    EXPECT_EQ(LXMemFree(7, nullptr), 0);
    delete pMemManager;
    pMemManager = nullptr;

    EXPECT_TRUE(log.Contains("=> LXMemFree"));
    EXPECT_TRUE(log.Contains("<= LXMemFree ret=0"));
}
