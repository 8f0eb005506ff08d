// The four streaming 3x3 filters: each rule on hand-made pixels, whole pages against
// a reference with the one-line delay and zero context at the top, any split into
// calls, the chain of the read path, resets, capacity and odd line lengths.
#include "single/ImagePostProcess.h"

#include "single/PostPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using Filter = uint16_t (*)(uint8_t*, uint16_t, uint16_t, uint16_t, uint8_t, const int8_t*, int16_t);

// Output line from the lines above, at and below it, each L bytes.
using Rule = std::function<void(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, size_t L)>;

// Whole colour pixels of a line; the bytes of a partial last pixel are the centre's.
void EachPixel(const uint8_t* c, uint8_t* out, size_t L, const std::function<void(size_t)>& fn)
{
    std::copy(c, c + L, out);
    for (size_t q = 0; q + 3 <= L; q += 3)
        fn(q);
}

void ColorPackRef(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, size_t L)
{
    for (size_t j = 0; j < L; ++j) {
        const int taps[3][3] = {{1, 6, 1}, {1, 1, 0}, {5, 3, 0}};   // above, centre, below
        const int shift[3] = {3, 1, 3};
        const int* t = taps[j % 3];
        out[j] = uint8_t((t[0] * a[j] + t[1] * c[j] + t[2] * b[j]) >> shift[j % 3]);
    }
}

void DenoiseRef(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, size_t L)
{
    EachPixel(c, out, L, [&](size_t q) {
        int mean[3];
        for (int ch = 0; ch < 3; ++ch)
            mean[ch] = (a[q + ch] + c[q + ch] + b[q + ch]) / 3;
        for (int u = 0; u < 3; ++u)
            for (int v = 0; v < 3; ++v)
                if (std::abs(mean[u] - mean[v]) > 15)
                    return;
        std::fill(out + q, out + q + 3, uint8_t((3 * c[q] + 6 * c[q + 1] + c[q + 2]) / 10));
    });
}

Rule SharpenRef(const int8_t* k, int P)
{
    return [k, P](const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, size_t L) {
        int s = 0;
        for (int i = 0; i < 9; ++i)
            s += k[i];
        s = int8_t(s & 0xFF) <= 0 ? 1 : int8_t(s & 0xFF);
        EachPixel(c, out, L, [&](size_t q) {
            if (c[q] != c[q + 1] || c[q + 1] != c[q + 2])
                return;
            for (size_t j = q; j < q + 3; ++j) {
                const uint8_t* rows[3] = {a, c, b};
                int sum = 0;
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int64_t at = int64_t(j) + dx * P;
                        sum += k[3 * dy + dx + 1] * rows[dy][at < 0 || at >= int64_t(L) ? j : size_t(at)];
                    }
                out[j] = uint8_t(std::min(255, std::max(0, sum / s)));
            }
        });
    };
}

void ShadowHighlightRef(const uint8_t*, const uint8_t* c, const uint8_t*, uint8_t* out, size_t L)
{
    EachPixel(c, out, L, [&](size_t q) {
        const int R = c[q], G = c[q + 1], B = c[q + 2];
        auto gb = [](int v) { return v <= 34 ? v : v <= 60 ? (8 * (5 * v - 175)) / 25 + 35 : (180 * (v - 60)) / 195 + 75; };
        auto r = [](int v) {
            return v <= 144 ? (140 * v) / 145 : v <= 155 ? (20 * v - 2900) / 10 + 140 : (95 * (v - 155)) / 100 + 160;
        };
        if (R > 110 && R > G && R > B) {
            out[q + 1] = uint8_t(gb(G));
            out[q + 2] = uint8_t(gb(B));
        }
        if (R > 110 && G < R && B == R)
            out[q] = uint8_t(r(R));
    });
}

// The read path's coefficients.
const int8_t kOnes[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
const int8_t kDenoise[9] = {1, 1, 1, 1, 16, 1, 1, 1, 1};
const int8_t kSharpen[9] = {0, -1, 0, 0, 7, 0, 0, -1, 0};
const int8_t kIdentity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};

struct FilterRow {
    const char* pszName;
    Filter fn;
    const int8_t* pCoefficients;
    bool blCopiesFirstLine;
    Rule ref;   // for 3-byte pixels
};

const std::vector<FilterRow>& Filters()
{
    static const std::vector<FilterRow> rows = {
        {"ColorPack", ColorPack_Filter3x3, kOnes, true, ColorPackRef},
        {"Denoise", Denoise_Filter_GraySemiGrayPixels_3x3, kDenoise, false, DenoiseRef},
        {"Sharpen", Filter_SharpenGrayPixels_3x3, kSharpen, false, SharpenRef(kSharpen, 3)},
        {"ShadowHighlight", Filter_ShadowHighlight_3x3, kIdentity, false, ShadowHighlightRef},
    };
    return rows;
}

void ResetAll()
{
    for (const FilterRow& f : Filters())
        f.fn(nullptr, 0, 0, 0, 0, f.pCoefficients, 3);
}

// What the streaming filter gives for the whole page: output line t from input
// lines t - 2, t - 1 and t, the lines above the page zero.
Bytes PageRef(const Page& in, const Rule& rule, bool blCopiesFirstLine)
{
    const size_t L = in.LineBytes();
    const Bytes zero(L, 0);
    Bytes out(in.bytes.size());
    for (uint32_t t = 0; t < in.dwLines; ++t) {
        const uint8_t* a = t >= 2 ? in.Line(t - 2) : zero.data();
        const uint8_t* c = t >= 1 ? in.Line(t - 1) : zero.data();
        uint8_t* o = out.data() + t * L;
        if (t == 0 && blCopiesFirstLine)
            std::copy(in.Line(0), in.Line(0) + L, o);
        else
            rule(a, c, in.Line(t), o, L);
    }
    return out;
}

// A call's lines in a buffer of their own: never null, as a null image resets.
Bytes Block(const uint8_t* lines, size_t n)
{
    Bytes block(n + 1);
    std::copy(lines, lines + n, block.begin());
    return block;
}

// The page through fn in calls of the given sizes, after a reset.
Bytes Stream(const FilterRow& f, const Page& page, const std::vector<uint32_t>& blocks, uint8_t bBitsPerPixel = 24)
{
    f.fn(nullptr, 0, 0, 0, 0, f.pCoefficients, 3);
    const size_t L = page.LineBytes();
    return Feed(page, blocks, [&](const uint8_t* lines, uint32_t n) {
        Bytes block = Block(lines, n * L);
        const uint16_t got = f.fn(block.data(), uint16_t(page.dwPixels * 8 * page.dwBytesPerPixel / bBitsPerPixel),
                                  uint16_t(page.dwLines), uint16_t(n), bBitsPerPixel, f.pCoefficients, 3);
        EXPECT_EQ(got, n);
        block.pop_back();
        return block;
    });
}

const std::vector<std::vector<uint32_t>> kSplits = {{48}, {16}, {7}, {1}, {100, 1, 0, 13, 2}};

TEST(Filter3x3, EachRuleOnHandMadePixels)
{
    // Three lines of pixels in the first call of a page: output line 2 is the rule
    // around line 1, with line 0 above and line 2 below.
    const int8_t kEdges[9] = {0, 0, 0, 1, 1, 1, 0, 0, 0};
    const int8_t kWrapsToZero[9] = {0, 0, 0, 0, 127, 0, 0, 3, 0};    // 130: -126 as a signed byte
    const int8_t kWrapsToFour[9] = {0, 127, 0, 0, 127, 0, 0, 6, 0};  // 260: 4
    const int8_t kNegative[9] = {0, 0, 0, 0, 2, 0, -1, -1, -1};     // -1
    struct Case {
        const char* pszWhat;
        Filter fn;
        const int8_t* k;
        Bytes above, centre, below, out;
    } cases[] = {
        {"colour pack taps per channel", ColorPack_Filter3x3, kOnes, {16, 40, 80}, {8, 20, 16}, {200, 9, 9},
         {(16 + 48 + 200) >> 3, (40 + 20) >> 1, (400 + 48) >> 3}},
        {"denoise: means 15 apart", Denoise_Filter_GraySemiGrayPixels_3x3, kDenoise, {100, 115, 100},
         {100, 115, 100}, {100, 115, 100}, {109, 109, 109}},
        {"denoise: means 16 apart", Denoise_Filter_GraySemiGrayPixels_3x3, kDenoise, {100, 116, 100},
         {100, 116, 100}, {100, 116, 100}, {100, 116, 100}},
        {"denoise: means, not the centre", Denoise_Filter_GraySemiGrayPixels_3x3, kDenoise, {0, 45, 0}, {90, 0, 90},
         {0, 0, 0}, {36, 36, 36}},
        {"sharpen a grey pixel", Filter_SharpenGrayPixels_3x3, kSharpen, {50, 50, 50}, {100, 100, 100},
         {60, 60, 60}, {118, 118, 118}},
        {"sharpen: each channel of the neighbours", Filter_SharpenGrayPixels_3x3, kSharpen, {50, 0, 10},
         {100, 100, 100}, {60, 5, 10}, {118, 139, 136}},
        {"sharpen leaves a non-grey pixel", Filter_SharpenGrayPixels_3x3, kSharpen, {50, 50, 50}, {100, 101, 100},
         {60, 60, 60}, {100, 101, 100}},
        {"sharpen clamps at 255", Filter_SharpenGrayPixels_3x3, kSharpen, {0, 0, 0}, {200, 200, 200}, {0, 0, 0},
         {255, 255, 255}},
        {"sharpen clamps at 0", Filter_SharpenGrayPixels_3x3, kSharpen, {255, 255, 255}, {10, 10, 10},
         {255, 255, 255}, {0, 0, 0}},
        // Two pixels: the left and right taps at both edges stand on the pixel itself.
        {"sharpen at both edges", Filter_SharpenGrayPixels_3x3, kEdges, {0, 0, 0, 0, 0, 0},
         {30, 30, 30, 90, 90, 90}, {0, 0, 0, 0, 0, 0}, {50, 50, 50, 70, 70, 70}},
        {"sharpen: a sum that wraps below 1 divides by 1", Filter_SharpenGrayPixels_3x3, kWrapsToZero, {0, 0, 0},
         {1, 1, 1}, {0, 0, 0}, {127, 127, 127}},
        {"sharpen: a sum that wraps to 4", Filter_SharpenGrayPixels_3x3, kWrapsToFour, {0, 0, 0}, {2, 2, 2},
         {0, 0, 0}, {63, 63, 63}},
        {"sharpen: a negative sum divides by 1", Filter_SharpenGrayPixels_3x3, kNegative, {0, 0, 0}, {40, 40, 40},
         {10, 10, 10}, {50, 50, 50}},
        {"shadow/highlight: R = B above G", Filter_ShadowHighlight_3x3, kIdentity, {0, 0, 0}, {200, 120, 200},
         {0, 0, 0}, {202, 120, 200}},
        {"shadow/highlight: R of 110 is left", Filter_ShadowHighlight_3x3, kIdentity, {0, 0, 0}, {110, 50, 50},
         {0, 0, 0}, {110, 50, 50}},
        {"shadow/highlight: R of 111 darkens G and B", Filter_ShadowHighlight_3x3, kIdentity, {0, 0, 0},
         {111, 50, 50}, {0, 0, 0}, {111, 59, 59}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pszWhat);
        ResetAll();
        Bytes image = k.above;
        image.insert(image.end(), k.centre.begin(), k.centre.end());
        image.insert(image.end(), k.below.begin(), k.below.end());
        const uint16_t wPixels = uint16_t(k.centre.size() / 3);
        ASSERT_EQ(k.fn(image.data(), wPixels, 3, 3, 24, k.k, 3), 3);
        EXPECT_EQ(Bytes(image.begin() + 2 * k.centre.size(), image.end()), k.out);
    }
    ResetAll();
}

TEST(Filter3x3, ShadowHighlightBreakpoints)
{
    // G and B of (255, v, v); R of (v, 0, v).
    const struct {
        int v, gb, r;
    } points[] = {{34, 34, 32}, {35, 35, 33}, {60, 75, 57}, {61, 75, 58}, {144, 152, 139},
                  {145, 153, 140}, {155, 162, 160}, {156, 163, 160}, {255, 255, 255}};
    for (const auto& p : points) {
        SCOPED_TRACE(p.v);
        const uint8_t v = uint8_t(p.v);
        Bytes image = {0, 0, 0, 0, 0, 0, 255, v, v, v, 0, v, 0, 0, 0, 0, 0, 0};
        ResetAll();
        ASSERT_EQ(Filter_ShadowHighlight_3x3(image.data(), 2, 3, 3, 24, kIdentity, 3), 3);
        EXPECT_EQ(Bytes(image.begin() + 12, image.end()), (Bytes{255, uint8_t(p.gb), uint8_t(p.gb),
                                                                  uint8_t(p.v > 110 ? p.r : p.v), 0, v}));
    }
    ResetAll();
}

TEST(Filter3x3, WholePageOneLineLateInAnySplit)
{
    // The first output line of a page: colour pack copies the first line, the others
    // filter it below two zero lines; the page's last line stays in the context.
    const Page page = GreyishPage(37, 100);
    static const int8_t kFull[9] = {1, -2, 1, 2, 4, 2, -1, 3, -1};   // taps on every side and at both edges
    std::vector<FilterRow> filters = Filters();
    filters.push_back({"Sharpen, all taps", Filter_SharpenGrayPixels_3x3, kFull, false, SharpenRef(kFull, 3)});
    for (const FilterRow& f : filters) {
        const Bytes want = PageRef(page, f.ref, f.blCopiesFirstLine);
        for (const auto& split : kSplits) {
            SCOPED_TRACE(std::string(f.pszName) + " in calls of " + std::to_string(split[0]));
            EXPECT_EQ(Stream(f, page, split), want);
        }
    }
    ResetAll();
}

TEST(Filter3x3, TheReadPathChainAgainstTheChainedReferences)
{
    // The four in turn on each block, as the read path runs them: four lines late, the
    // first of them from colour pack's copy.
    const Page page = GreyishPage(64, 150, 5);
    Page want = page;
    for (const FilterRow& f : Filters())
        want.bytes = PageRef(want, f.ref, f.blCopiesFirstLine);
    for (const auto& split : kSplits) {
        SCOPED_TRACE(split[0]);
        ResetAll();
        const Bytes got = Feed(page, split, [&](const uint8_t* lines, uint32_t n) {
            Bytes block = Block(lines, n * page.LineBytes());
            uint16_t g = uint16_t(n);
            for (const FilterRow& f : Filters())
                g = f.fn(block.data(), 64, 150, g, 24, f.pCoefficients, 3);
            EXPECT_EQ(g, n);
            block.pop_back();
            return block;
        });
        EXPECT_EQ(got, want.bytes);
    }
    ResetAll();
}

TEST(Filter3x3, ResetStartsANewPage)
{
    // A reset before any data gives 0; after a page, a reset makes the next page start
    // from zero context again, as if it were the first.
    const Page first = GreyishPage(20, 30, 1), second = GreyishPage(20, 30, 2);
    for (const FilterRow& f : Filters()) {
        SCOPED_TRACE(f.pszName);
        EXPECT_EQ(f.fn(nullptr, 20, 30, 30, 24, f.pCoefficients, 3), 0);
        EXPECT_EQ(f.fn(nullptr, 0, 0, 0, 0, f.pCoefficients, 3), 0);
        Stream(f, first, {7});
        EXPECT_EQ(Stream(f, second, {7}), PageRef(second, f.ref, f.blCopiesFirstLine));
    }
    ResetAll();
}

TEST(Filter3x3, ShortAndLongLinesAndMoreLinesThanTheBufferHolds)
{
    // 80 bytes a line: 65,536 lines would fit, held at 65,535 (cut to 16 bits it was 0).
    // 65,535 colour pixels: 26 lines fit; a call of 60 lines runs in three pieces with
    // the same output. Lines of 8-bit samples that end in a partial pixel.
    struct Shape {
        const char* pszWhat;
        Page page;
        uint8_t bBitsPerPixel;
        std::vector<std::vector<uint32_t>> splits;
    };
    Page narrow = NoisyPage(80, 40, 1, 3);
    for (size_t i = 0; i < narrow.bytes.size(); i += 7)
        narrow.bytes[i] = narrow.bytes[i + 1 < narrow.bytes.size() ? i + 1 : i];   // some grey runs
    const Shape shapes[] = {
        {"80 bytes a line", narrow, 8, {{48}, {1}, {3, 5}}},
        {"65,535 pixels", GreyishPage(65535, 60, 9), 24, {{60}, {26}, {27, 1}}},
    };
    for (const Shape& s : shapes) {
        for (const FilterRow& f : Filters()) {
            const Rule ref = f.fn == Filter_SharpenGrayPixels_3x3 ? SharpenRef(kSharpen, s.bBitsPerPixel / 8) : f.ref;
            const Bytes want = PageRef(s.page, ref, f.blCopiesFirstLine);
            for (const auto& split : s.splits) {
                SCOPED_TRACE(std::string(s.pszWhat) + ", " + f.pszName + " in calls of " + std::to_string(split[0]));
                EXPECT_EQ(Stream(f, s.page, split, s.bBitsPerPixel), want);
            }
        }
    }
    ResetAll();
}

TEST(Filter3x3, NothingForAnEmptyLineOrAnotherKernel)
{
    const struct {
        const char* pszWhat;
        uint16_t wPixels;
        uint8_t bBitsPerPixel;
        int16_t sKernel;
    } cases[] = {{"kernel 5", 4, 24, 5}, {"kernel 0", 4, 24, 0}, {"no pixels", 0, 24, 3}, {"under a byte", 1, 4, 3}};
    for (const auto& k : cases) {
        for (const FilterRow& f : Filters()) {
            SCOPED_TRACE(std::string(k.pszWhat) + ", " + f.pszName);
            ResetAll();
            Bytes image(36, 77);
            EXPECT_EQ(f.fn(image.data(), k.wPixels, 3, 3, k.bBitsPerPixel, f.pCoefficients, k.sKernel), 0);
            EXPECT_EQ(image, Bytes(36, 77));
        }
    }
    ResetAll();
}

} // namespace
