#include "CropRoad.h"
#include "OwnEncode.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGCommon.h"
#include "imagelib/debug.h"
#include "support/JpegReference.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Runs the work on each of nThreads threads at once, with the library
// started and the log and the accounting on; the work counts what went wrong.
template <class Work>
void InLibraryThreads(int nThreads, Work work)
{
    TestDir dir;
    ASSERT_EQ(SetDebugMode(0x80000005, dir.path().c_str()), 0);
    ASSERT_EQ(InitializeLib(nullptr), 0);
    std::atomic<int> nBad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&work, &nBad, t] { work(t, nBad); });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(nBad.load(), 0);
    EXPECT_EQ(jpgGetMemoryUsage().ulTotal, 0u);
    EXPECT_EQ(TerminateLib(), 0);
}

// The stage threads of two jobs encode at once through the export, with the
// log and the accounting on.
TEST(ImageLibThreads, ConcurrentEncodes)
{
    constexpr int kRounds = 8;
    InLibraryThreads(6, [](int t, std::atomic<int>& nBad) {
        const int w = 40 + 13 * t, h = 20 + 7 * t;
        const SyntheticImage img = PageFor(w, h, t % 2 ? 24 : 8, 1, uint32_t(t + 1));
        std::vector<uint8_t> first;
        for (int r = 0; r < kRounds; ++r) {
            NIDATA ni = EncodeRecord(w, h, img.nBytesPerPixel * 8, t % 2 ? 4 : 2, 0x3A);
            unsigned char* pDes = nullptr;
            uint64_t ulSize = 0;
            long lStatus = 0;
            if (JpegEncoder(const_cast<uint8_t*>(img.data.data()), &pDes, &ni, &ulSize, &lStatus) != 0) {
                ++nBad;
                continue;
            }
            const std::vector<uint8_t> out(pDes, pDes + ulSize);
            FreeMemory(pDes);
            if (first.empty())
                first = out;
            if (out != first || !RefDecode(out.data(), out.size()).blOk)
                ++nBad;
        }
    });
}

// The decode stage threads of several jobs decode pages strip by strip at
// once, each strip in its own call, while others load and drop contexts.
TEST(ImageLibThreads, ConcurrentStripDecodes)
{
    constexpr int kRounds = 6;
    InLibraryThreads(6, [](int t, std::atomic<int>& nBad) {
        const int w = 50 + 17 * t, h = 40 + 9 * t, nComponents = t % 2 ? 3 : 1;
        const SyntheticImage img = PageFor(w, h, nComponents * 8, 1, uint32_t(t + 1));
        const std::vector<uint8_t> stream = RefEncode(img.data.data(), w, h, nComponents, 80, 2, 2);
        std::vector<uint8_t> first;
        for (int r = 0; r < kRounds; ++r) {
            NIDATA ni{};
            ni.OutImage.OutMode = 8;
            ni.Jpeg.JPEGDecodeLines = 16;
            std::vector<uint8_t> page;
            for (int y = 0; y < h; y += 16) {
                ni.Jpeg.JPEGDecodeStartLine = uint16_t(y);
                unsigned char* pDes = nullptr;
                uint64_t ulSize = stream.size();
                long lStatus = 0;
                if (JpegDecoder(const_cast<uint8_t*>(stream.data()), &pDes, &ni, &ulSize, &lStatus) != 0 ||
                    lStatus != 0) {
                    ++nBad;
                    break;
                }
                page.insert(page.end(), pDes, pDes + size_t(std::min(16, h - y)) * ni.InImage.BytesPerLine);
                FreeMemory(pDes);
            }
            if (first.empty())
                first = page;
            if (page != first || ni.QZJPGImageId != 0)
                ++nBad;
        }
    });
}

// All threads meet here before anyone goes on.
class Barrier {
public:
    explicit Barrier(int n) : m_n(n) {}
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const int nGeneration = m_nGeneration;
        if (++m_nArrived == m_n) {
            m_nArrived = 0;
            ++m_nGeneration;
            m_cond.notify_all();
            return;
        }
        m_cond.wait(lock, [&] { return m_nGeneration != nGeneration; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_n, m_nArrived = 0, m_nGeneration = 0;
};

// No id is ever held by two callers at once, and when 80 are wanted at once
// exactly 16 callers hear that none is free.
TEST(ImageLibThreads, IdsAreHandedOutOnce)
{
    constexpr int kThreads = 8, kRounds = 40, kEach = 10;
    std::atomic<int> owner[QZJPG_MAX_ID + 1] = {};
    std::atomic<int> nClash{0}, nBusy{0};
    Barrier held(kThreads), released(kThreads);
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                int32_t ids[kEach] = {};
                for (auto& id : ids) {
                    const int32_t rc = jpgAssignImageId(&id);
                    if (rc == QZ_ERR_BUSY) {
                        ++nBusy;
                        continue;
                    }
                    int expected = 0;
                    if (rc != 1 || !owner[id].compare_exchange_strong(expected, t))
                        ++nClash;
                }
                held.Wait();
                for (auto& id : ids) {
                    if (!id)
                        continue;
                    owner[id] = 0;
                    QZJPGResetJpeg(&id);
                }
                released.Wait();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(nClash.load(), 0);
    EXPECT_EQ(nBusy.load(), kRounds * (kThreads * kEach - QZJPG_MAX_ID));
}

// A host stops the library while threads without a start of their own
// still encode and crop. The stop waits for the calls in flight and tears the
// library down after the last of them; every call that begins after the
// stop is refused with the not-started pair, and none touches freed state.
TEST(ImageLibThreads, StopperAgainstEncodingAndCroppingThreads)
{
    ASSERT_EQ(InitializeLib(nullptr), 0);
    std::atomic<int> nCalls{0}, nBad{0};
    std::atomic<bool> blStopped{false};
    // A call's pair: a success, or the refusal; only the refusal once the stop has returned.
    const auto judge = [&](long lMsg, long lStatus, bool blAfterStop) {
        const bool blRefused = lMsg == QZ_RESULT_NOT_STARTED.lMsg && lStatus == QZ_RESULT_NOT_STARTED.lStatus;
        if (blAfterStop ? !blRefused : !(blRefused || lMsg == 0)) {
            ++nBad;
            ADD_FAILURE() << "message " << lMsg << ", status " << lStatus << (blAfterStop ? " after the stop" : "");
        }
        ++nCalls;
        return lMsg == 0 && !blRefused;
    };
    const auto runFor = [&](auto&& once) {
        for (int nAfter = 0; nAfter < 3;) {
            const bool blAfterStop = blStopped.load();
            once(blAfterStop);
            nAfter += blAfterStop;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            const SyntheticImage img = PageFor(48 + 8 * t, 40, 24, 1, uint32_t(t + 1));
            runFor([&](bool blAfterStop) {
                NIDATA ni = EncodeRecord(img.nWidth, img.nHeight, 24, 4, 0x3A);
                unsigned char* pDes = nullptr;
                uint64_t ulSize = 0;
                long lStatus = 0;
                const long lMsg = JpegEncoder(const_cast<uint8_t*>(img.data.data()), &pDes, &ni, &ulSize, &lStatus);
                judge(lMsg, lStatus, blAfterStop);
                FreeMemory(pDes);
            });
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            const SyntheticImage page = MakeSyntheticPage(200 + 40 * t, 96, uint32_t(t + 7));
            runFor([&](bool) {
                NIDATA ni = DriverRecord(page.nWidth, 24, 0x3A, 300);
                for (int y = 0; y < page.nHeight; y += 32) {
                    const bool blAfter = blStopped.load();
                    const CropCallResult r = FeedStrip(ni, page.data.data(), y, 32);
                    if (!judge(r.lMsg, r.lStatus, blAfter))
                        return;
                }
                const bool blAfter = blStopped.load();
                const CropOutput out = TakeOutput(ni);
                if (judge(out.lMsg, out.lStatus, blAfter)) {
                    const RefDecoded d = RefDecode(out.data.data(), out.data.size());
                    if (out.lStatus != 0 || !d.blOk || d.nWidth != page.nWidth || d.nHeight != page.nHeight)
                        ++nBad;
                }
            });
        });
    threads.emplace_back([&] {
        while (nCalls.load() < 40)
            std::this_thread::yield();
        EXPECT_EQ(TerminateLib(), 0);
        blStopped = true;
    });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(nBad.load(), 0);
    // A new start serves calls again.
    ASSERT_EQ(InitializeLib(nullptr), 0);
    const SyntheticImage img = PageFor(32, 32, 8, 0);
    NIDATA ni = EncodeRecord(32, 32, 8, 2, 0x3A);
    unsigned char* pDes = nullptr;
    uint64_t ulSize = 0;
    long lStatus = 0;
    EXPECT_EQ(JpegEncoder(const_cast<uint8_t*>(img.data.data()), &pDes, &ni, &ulSize, &lStatus), 0);
    FreeMemory(pDes);
    EXPECT_EQ(TerminateLib(), 0);
}

} // namespace
