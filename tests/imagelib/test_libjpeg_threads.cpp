// Pages coded at once from several threads through libjpeg-turbo: every
// thread's contexts, error managers and jump points are its own.
#include "JpegStreams.h"
#include "OwnEncode.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGLibJPEG.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Six threads each encode four pages, compare every stream with a direct reference compression,
// then decode it in strips and compare the joined pixels with a reference decode. InitializeLib
// runs before the first thread starts and TerminateLib after the last has joined, so the threads
// share one loaded library. Mismatches are counted per thread and judged at the end.
TEST(LibJPEGThreads, PagesAtOnceEqualDirectCompression)
{
    ASSERT_EQ(InitializeLib(nullptr), 0);
    ASSERT_EQ(jpgQZIsLibJPEGLoaded(), 1);
    constexpr int kThreads = 6, kPages = 4, kWidth = 90, kHeight = 70;
    // One slot per thread, sized before the threads start, so the counts need no lock.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int n = 0; n < kPages; ++n) {
                // No two pages share a seed, as n stays below 100: thread 2, page 3 gives 204. A
                // stream mixed up between threads would therefore differ from its reference.
                const uint32_t seed = uint32_t(t * 100 + n + 1);
                const SyntheticImage page = PageFor(kWidth, kHeight, 24, 1, seed);
                NIDATA ni = EncodeRecord(kWidth, kHeight, 24, 4, 0x1A);
                ni.InImage.XRes = ni.InImage.YRes = 300;
                unsigned char* pOut = nullptr;
                uint64_t ulSize = 0;
                long lStatus = 0;
                if (JpegEncoder(const_cast<unsigned char*>(page.data.data()), &pOut, &ni, &ulSize, &lStatus) != 0) {
                    ++wrong[t];
                    continue;
                }
                const Bytes stream(pOut, pOut + ulSize);
                FreeMemory(pOut);
                RefEncodeOptions o;
                o.nQuality = 72;
                const Bytes direct = RefEncode(page.data.data(), kWidth, kHeight, 3, o);
                wrong[t] += stream != direct;
                // Strips of 16 lines equal libjpeg-turbo's pixels.
                const RefDecoded ref = RefDecode(stream.data(), stream.size());
                // One record serves all strips of a page, because it carries the decoder's context
                // from call to call.
                NIDATA d{};
                d.Jpeg.JPEGDecodeLines = 16;
                Bytes all;
                for (int y = 0; y < kHeight; y += 16) {
                    d.Jpeg.JPEGDecodeStartLine = uint16_t(y);
                    unsigned char* pLines = nullptr;
                    uint64_t ulIn = stream.size();
                    if (JpegDecoder(const_cast<unsigned char*>(stream.data()), &pLines, &d, &ulIn, &lStatus) != 0) {
                        ++wrong[t];
                        // Leaves the joined pixels short, so the comparison below counts this page
                        // a second time.
                        break;
                    }
                    const int nRows = kHeight - y < 16 ? kHeight - y : 16;
                    all.insert(all.end(), pLines, pLines + size_t(nRows) * kWidth * 3);
                    FreeMemory(pLines);
                }
                wrong[t] += all != ref.pixels;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    TerminateLib();
}

} // namespace
