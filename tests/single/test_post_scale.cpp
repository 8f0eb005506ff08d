// The two streaming resamplers against independent references: an exact box filter
// per call for area averaging, a one-shot bilinear resampling of the whole page in
// double, and the same output whatever the split of the page into calls.
#include "single/ImagePostProcess.h"

#include "single/PostPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Scaler = uint32_t (*)(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, double, double, uint32_t);

struct Request {
    Scaler fn;
    uint32_t dwOutPixels;
    double dHRatio, dVRatio;
    uint32_t dwBitsPerPixel;
};

// The page in calls of the given sizes after a reset; the output lines of all calls,
// and how many calls gave none.
Bytes Stream(const Request& r, const Page& page, const std::vector<uint32_t>& blocks, int* pEmptyCalls = nullptr)
{
    r.fn(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    const size_t outLine = size_t(r.dwOutPixels) * page.dwBytesPerPixel;
    int empty = 0;
    Bytes out = Feed(page, blocks, [&](const uint8_t* lines, uint32_t n) {
        // Room for far more lines than a call can give, so that an overrun shows as a
        // line count, and under ASan as a fault of its own.
        Bytes dst(outLine * (size_t(n * std::max(1.0, r.dVRatio)) + 4));
        const uint32_t got =
            r.fn(lines, page.dwPixels, n, dst.data(), r.dwOutPixels, r.dHRatio, r.dVRatio, r.dwBitsPerPixel);
        empty += got == 0;
        EXPECT_LE(got * outLine, dst.size());
        dst.resize(std::min(dst.size(), got * outLine));
        return dst;
    });
    r.fn(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    if (pEmptyCalls)
        *pEmptyCalls = empty;
    return out;
}

// Exact box averaging of each call's lines: cell k of output line r covers
// [k w, (k + 1) w) x [r a, (r + 1) a) with w = pixels in / out and a = lines / n of
// that call; the output is the truncated mean over the overlaps.
Bytes BoxReference(const Page& page, uint32_t dwOut, double ratio, uint32_t dwBlock)
{
    Bytes out;
    const double w = double(page.dwPixels) / dwOut;
    for (uint32_t S = 0; S < page.dwLines; S += dwBlock) {
        const uint32_t lines = std::min(dwBlock, page.dwLines - S);
        const int64_t n = int64_t(std::floor((S + lines) * ratio)) - int64_t(std::floor(S * ratio));
        if (n <= 0)
            continue;
        const double a = double(lines) / double(n);
        for (int64_t r = 0; r < n; ++r)
            for (uint32_t k = 0; k < dwOut; ++k)
                for (uint32_t ch = 0; ch < 3; ++ch) {
                    double sum = 0;
                    for (uint32_t y = uint32_t(r * a); y < lines && y < (r + 1) * a; ++y) {
                        const double oy = std::min(y + 1.0, (r + 1) * a) - std::max(double(y), r * a);
                        for (uint32_t x = uint32_t(k * w); x < page.dwPixels && x < (k + 1) * w; ++x) {
                            const double ox = std::min(x + 1.0, (k + 1) * w) - std::max(double(x), k * w);
                            sum += ox * oy * page.At(x, S + y, ch);
                        }
                    }
                    out.push_back(uint8_t(std::floor(sum / (w * a) + 1e-9)));
                }
    }
    return out;
}

// The whole page in one resampling: output line i at y = i / vr, pixel k at
// x = min(in - 1, k / hr), four taps, the last row and column standing in for the
// ones past the page.
Bytes BilinearReference(const Page& page, uint32_t dwOut, double hr, double vr, uint32_t dwLines)
{
    Bytes out;
    const uint32_t B = page.dwBytesPerPixel;
    for (uint32_t i = 0; i < dwLines; ++i) {
        const double y = i / vr;
        const int64_t c = int64_t(y);
        const double fy = y - c;
        const int64_t c1 = std::min<int64_t>(c + 1, page.dwLines - 1);
        for (uint32_t k = 0; k < dwOut; ++k) {
            const double x = std::min(double(page.dwPixels - 1), k / hr);
            const int64_t m = int64_t(x);
            const double fx = x - m;
            const int64_t m1 = std::min<int64_t>(m + 1, page.dwPixels - 1);
            for (uint32_t ch = 0; ch < B; ++ch) {
                const double v = page.At(m, c, ch) * (1 - fx) * (1 - fy) + page.At(m1, c, ch) * fx * (1 - fy) +
                                 page.At(m, c1, ch) * (1 - fx) * fy + page.At(m1, c1, ch) * fx * fy;
                out.push_back(uint8_t(v));
            }
        }
    }
    return out;
}

// Largest difference of two images of the same size.
int MaxDifference(const Bytes& a, const Bytes& b)
{
    EXPECT_EQ(a.size(), b.size());
    int d = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

TEST(ScaleProcess, AreaAveragingIsTheBoxFilterOfEachBlock)
{
    // 600 device pixels a line at 300 dpi, in blocks of 48 lines as the read path
    // sends them: integer cells at 100, 75 and 50 dpi are exact even on noise; other
    // ratios stay within 2 on a smooth page.
    const Page noise = NoisyPage(600, 240, 3), smooth = SmoothPage(600, 240, 3);
    const struct {
        uint32_t dpi;
        const Page* page;
        int tolerance;
    } cases[] = {{100, &noise, 0}, {75, &noise, 0}, {50, &noise, 0},
                 {120, &smooth, 2}, {140, &smooth, 2}, {37, &smooth, 2}, {7, &smooth, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.dpi) + " dpi");
        const double ratio = k.dpi / 300.0;
        const uint32_t out = 600 * k.dpi / 300;
        const Bytes got = Stream({ScaleProcess, out, ratio, ratio, 24}, *k.page, {48});
        EXPECT_EQ(got.size(), size_t(out) * 3 * uint32_t(std::floor(240 * ratio)));
        EXPECT_LE(MaxDifference(got, BoxReference(*k.page, out, ratio, 48)), k.tolerance);
    }
}

TEST(ScaleProcess, WhitePagesStayWhiteAtDriftingRatios)
{
    // A cell whose float boundaries drifted may gather more than its share: it
    // saturates, and no cell is written past the line or the call's last line.
    for (const uint32_t in : {2550u, 2549u, 1701u}) {
        for (const uint32_t dpi : {120u, 7u, 149u}) {
            SCOPED_TRACE(std::to_string(in) + " pixels at " + std::to_string(dpi) + " dpi");
            Page white{in, 96, 3, Bytes(size_t(in) * 96 * 3, 255)};
            const uint32_t out = in * dpi / 300;
            for (const Scaler fn : {ScaleProcess, ScaleProcessEx}) {
                const Bytes got = Stream({fn, out, dpi / 300.0, dpi / 300.0, 24}, white, {48, 7, 1});
                ASSERT_FALSE(got.empty());
                EXPECT_GE(*std::min_element(got.begin(), got.end()), 253);
            }
        }
    }
}

TEST(ScaleProcess, WhichMethodEachFormTakes)
{
    // Noise shows the method: bilinear at a ratio of 0.5 lands on every second pixel of
    // every second line; averaging mixes them.
    const Page page = NoisyPage(100, 48, 3);
    Page everySecond{50, 24, 3, {}};
    for (uint32_t y = 0; y < 48; y += 2)
        for (uint32_t x = 0; x < 100; x += 2)
            for (uint32_t ch = 0; ch < 3; ++ch)
                everySecond.bytes.push_back(page.At(x, y, ch));
    const Page grey = NoisyPage(300, 48, 1);
    const struct {
        const char* pszWhat;
        Request r;
        const Page* page;
        Bytes want;
        int tolerance;
    } cases[] = {
        {"0.5 is not below 0.5: bilinear", {ScaleProcess, 50, 0.5, 0.5, 24}, &page, everySecond.bytes, 0},
        {"the Ex form averages below 1.0", {ScaleProcessEx, 50, 0.5, 0.5, 24}, &page, BoxReference(page, 50, 0.5, 48),
         0},
        {"below 0.5 averages", {ScaleProcess, 25, 0.25, 0.25, 24}, &page, BoxReference(page, 25, 0.25, 48), 0},
        {"grey is never averaged", {ScaleProcess, 100, 1 / 3.0, 1 / 3.0, 8}, &grey,
         BilinearReference(grey, 100, 1 / 3.0, 1 / 3.0, 16), 1},
        {"1.0 is not below 1.0: the Ex form copies", {ScaleProcessEx, 100, 1.0, 1.0, 24}, &page, page.bytes, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        EXPECT_LE(MaxDifference(Stream(k.r, *k.page, {48}), k.want), k.tolerance);
    }
}

TEST(ScaleProcess, BilinearEqualsOneShotResamplingInAnySplit)
{
    // The carry keeps every source row a later call needs, also where a call gives no
    // line at all (7 dpi: one line in 43): each split equals one call of the whole page.
    const Page colour = NoisyPage(333, 300, 3), grey = SmoothPage(1000, 300, 1);
    const struct {
        const char* pszWhat;
        const Page* page;
        Request r;
        bool blSomeCallsEmpty;   // in calls of 16 lines
    } cases[] = {
        {"colour 300 to 150", &colour, {ScaleProcess, 166, 0.5, 0.5, 24}, false},
        {"colour 300 to 200", &colour, {ScaleProcess, 222, 2 / 3.0, 2 / 3.0, 24}, false},
        {"colour, narrower only", &colour, {ScaleProcess, 100, 0.3, 0.75, 24}, false},
        {"grey 300 to 120", &grey, {ScaleProcess, 400, 0.4, 0.4, 8}, false},
        {"grey 300 to 7", &grey, {ScaleProcess, 23, 7 / 300.0, 7 / 300.0, 8}, true},
        {"colour 300 to 230, Ex", &colour, {ScaleProcessEx, 255, 230 / 300.0, 1.0, 24}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        const Page& page = *k.page;
        const uint32_t lines = uint32_t(std::floor(page.dwLines * k.r.dVRatio));
        const Bytes whole = Stream(k.r, page, {page.dwLines});
        EXPECT_LE(MaxDifference(whole, BilinearReference(page, k.r.dwOutPixels, k.r.dHRatio, k.r.dVRatio, lines)), 1);
        for (const uint32_t block : {48u, 16u, 7u, 1u}) {
            SCOPED_TRACE(block);
            int empty = 0;
            EXPECT_EQ(Stream(k.r, page, {block}, &empty), whole);
            if (block == 16) {
                EXPECT_EQ(empty > 0, k.blSomeCallsEmpty);
            }
        }
        EXPECT_EQ(Stream(k.r, page, {50, 1, 3, 0, 100}), whole);
    }
}

TEST(ScaleProcess, EnlargingRowsOfEachCall)
{
    // Two pixels, ratio 2 down the page. The plain form holds back the first call's last
    // line (j = 0) and carries its last row into the next; the Ex form gives every line
    // and takes the row above for the last line of a call without a carry, the row
    // itself when there is none above.
    const struct {
        const char* pszWhat;
        Scaler fn;
        std::vector<Bytes> calls, outs;
    } cases[] = {
        {"plain", ScaleProcess, {{10, 10, 30, 30}, {50, 50, 70, 70}},
         {{10, 10, 20, 20}, {30, 30, 40, 40, 50, 50, 60, 60}}},
        {"Ex", ScaleProcessEx, {{10, 10, 30, 30}, {50, 50, 70, 70}},
         {{10, 10, 20, 20, 30, 30, 20, 20}, {50, 50, 60, 60, 70, 70, 60, 60}}},
        {"Ex, one line a call", ScaleProcessEx, {{10, 12}, {50, 52}}, {{10, 12, 10, 12}, {50, 52, 50, 52}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        k.fn(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
        for (size_t c = 0; c < k.calls.size(); ++c) {
            Bytes out(32, 0xEE);
            const uint32_t lines = uint32_t(k.calls[c].size() / 2);
            const uint32_t n = k.fn(k.calls[c].data(), 2, lines, out.data(), 2, 1.0, 2.0, 8);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 2 * n), k.outs[c]) << "call " << c;
        }
        k.fn(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    }
}

TEST(ScaleProcessEx, TheReadPathZoomInOneLineCalls)
{
    // Vertical ratio 1.0: a horizontal resampler, each call all its lines, in 1-line
    // calls as in 48-line ones, each line the linear interpolation of its own row.
    const Page page = NoisyPage(301, 40, 3);
    for (const double hr : {0.8, 0.25, 1.25}) {
        SCOPED_TRACE(hr);
        const uint32_t out = uint32_t(301 * hr) / 4 * 4;
        const Request r{ScaleProcessEx, out, out / 301.0, 1.0, 24};
        const Bytes want = BilinearReference(page, out, r.dHRatio, 1.0, 40);
        for (const uint32_t block : {1u, 48u, 3u})
            EXPECT_LE(MaxDifference(Stream(r, page, {block}), want), 1) << block;
    }
}

TEST(ScaleProcess, NothingForRatiosOrSizesThatCannotBeUsed)
{
    const Bytes line(300, 9);
    const struct {
        const char* pszWhat;
        uint32_t in, lines, out;
        double hr, vr;
        uint32_t bits;
    } cases[] = {
        {"no input pixels", 0, 1, 10, 0.5, 0.5, 24},
        {"no output pixels", 100, 1, 0, 0.5, 0.5, 24},
        {"no lines", 100, 0, 50, 0.5, 0.5, 24},
        {"horizontal ratio 0", 100, 1, 50, 0, 0.5, 8},
        {"vertical ratio 0", 100, 1, 50, 0.5, 0, 24},
        {"negative ratio", 100, 1, 50, -0.5, 0.5, 8},
        {"not a number", 100, 1, 50, 0.5, std::nan(""), 24},
        {"infinite", 100, 1, 50, INFINITY, 0.5, 8},
    };
    for (const auto& k : cases) {
        for (const Scaler fn : {ScaleProcess, ScaleProcessEx}) {
            SCOPED_TRACE(k.pszWhat);
            fn(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
            Bytes out(1024, 0xEE);
            EXPECT_EQ(fn(line.data(), k.in, k.lines, out.data(), k.out, k.hr, k.vr, k.bits), 0u);
            EXPECT_EQ(out, Bytes(1024, 0xEE));
        }
    }
    ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    ScaleProcessEx(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
}

TEST(ScaleProcess, ResetStartsANewPage)
{
    // A reset before any data, then two pages of different widths: each page comes out
    // as if it were the first.
    const Page a = NoisyPage(90, 60, 1, 1), b = NoisyPage(120, 60, 1, 2);
    EXPECT_EQ(ScaleProcess(nullptr, 90, 60, nullptr, 45, 0.5, 0.5, 8), 0u);
    const Request ra{ScaleProcess, 36, 0.4, 0.4, 8};
    const Bytes firstA = Stream(ra, a, {7});
    // Half a page of b, left without its reset by the page itself.
    Bytes dst(48 * 60);
    for (uint32_t y = 0; y < 30; y += 5)
        ScaleProcess(b.Line(y), 120, 5, dst.data(), 48, 0.4, 0.4, 8);
    EXPECT_EQ(Stream(ra, a, {7}), firstA);
    ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
}

} // namespace
