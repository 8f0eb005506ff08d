// The four streaming 3x3 filters: one frame (working buffer, two context lines, one
// line of delay) and one line rule each.
#include "single/ImagePostProcess.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// About 5 MB of lines, and no more lines than the count's 16 bits hold.
constexpr uint32_t kWorkBytes = 5242880;
constexpr uint32_t kContextLines = 2;

struct FilterState {
    uint8_t* pWork = nullptr;   // kContextLines context lines, then wCapacity lines
    uint16_t wCapacity = 0;
    uint16_t wProcessed = 0;    // lines since the reset, held at 65535
    size_t nLineBytes = 0;      // the line length the buffer was made for

    void Reset()
    {
        std::free(pWork);
        *this = FilterState();
    }
};

// The lines around output line out: above, centre and below, each nLineBytes long.
struct Rows {
    const uint8_t* above;
    const uint8_t* centre;
    const uint8_t* below;
    uint8_t* out;
    size_t nLineBytes;
    bool blFirstOfPage;   // the first output line after a reset
};

// Filters wLines lines of pImage in place, one line late: output line i is the
// rule applied around working line i + 1, so line 0 of a call is the previous call's
// last line. A call with more lines than the buffer holds runs in pieces.
template <typename Rule>
uint16_t RunFilter3x3(FilterState& state, uint8_t* pImage, uint16_t wPixels, uint16_t wLines, uint8_t bBitsPerPixel,
                      int16_t sKernelSize, Rule rule)
{
    if (!pImage) {
        state.Reset();
        return 0;
    }
    const size_t L = size_t(wPixels) * bBitsPerPixel / 8;
    if (sKernelSize != 3 || L == 0)
        return 0;
    if (state.pWork && state.nLineBytes != L)
        state.Reset();   // another line length: a new page
    if (!state.pWork) {
        const uint16_t wCapacity = uint16_t(std::min<size_t>(kWorkBytes / L, 0xFFFF));
        uint8_t* pWork = static_cast<uint8_t*>(std::calloc(wCapacity + kContextLines, L));
        if (!pWork)
            return 0;
        state.pWork = pWork;
        state.wCapacity = wCapacity;
        state.nLineBytes = L;
    }
    uint8_t* work = state.pWork;
    for (uint32_t done = 0; done < wLines;) {
        const uint32_t b = std::min<uint32_t>(state.wCapacity, wLines - done);
        std::memcpy(work + kContextLines * L, pImage + done * L, b * L);
        for (uint32_t i = 1; i <= b; ++i)
            rule(Rows{work + (i - 1) * L, work + i * L, work + (i + 1) * L, pImage + (done + i - 1) * L, L,
                      state.wProcessed == 0 && i == 1});
        std::memmove(work, work + b * L, kContextLines * L);
        state.wProcessed = uint16_t(std::min<uint32_t>(state.wProcessed + b, 0xFFFF));
        done += b;
    }
    return wLines;
}

void ColorPackRule(const Rows& r)
{
    const uint8_t* __restrict a = r.above;
    const uint8_t* __restrict c = r.centre;
    const uint8_t* __restrict b = r.below;
    uint8_t* __restrict o = r.out;
    const size_t L = r.nLineBytes;
    if (r.blFirstOfPage) {
        std::memcpy(o, b, L);
        return;
    }
    const size_t whole = L - L % 3;
    for (size_t q = 0; q < whole; q += 3) {
        o[q] = uint8_t((a[q] + 6 * c[q] + b[q]) >> 3);
        o[q + 1] = uint8_t((a[q + 1] + c[q + 1]) >> 1);
        o[q + 2] = uint8_t((5 * a[q + 2] + 3 * c[q + 2]) >> 3);
    }
    if (whole < L)
        o[whole] = uint8_t((a[whole] + 6 * c[whole] + b[whole]) >> 3);
    if (whole + 1 < L)
        o[whole + 1] = uint8_t((a[whole + 1] + c[whole + 1]) >> 1);
}

// Lines are worked through in chunks of whole pixels, each step over contiguous
// bytes where the compiler makes vector code of it: the rule's value and its
// condition at every byte, the condition of each pixel's first byte spread over the
// pixel, then a blend of rule and centre.
constexpr size_t kChunkBytes = 3 * 256;

// By value, so that the compiler can keep them in vector registers.
inline uint8_t Max(uint8_t x, uint8_t y) { return x > y ? x : y; }
inline uint8_t Min(uint8_t x, uint8_t y) { return x < y ? x : y; }

// Each pixel's first byte over its three bytes.
void Spread(uint8_t* __restrict bytes, size_t n)
{
    for (size_t q = 0; q < n; q += 3)
        bytes[q + 1] = bytes[q + 2] = bytes[q];
}

// out = rule where mask is set, else centre.
void Blend(const uint8_t* __restrict rule, const uint8_t* __restrict mask, const uint8_t* __restrict centre,
           uint8_t* __restrict out, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        out[j] = uint8_t((rule[j] & mask[j]) | (centre[j] & ~mask[j]));
}

void DenoiseRule(const Rows& r)
{
    const size_t whole = r.nLineBytes - r.nLineBytes % 3;
    for (size_t at = 0; at < whole; at += kChunkBytes) {
        const size_t n = std::min(kChunkBytes, whole - at);
        const uint8_t* __restrict a = r.above + at;
        const uint8_t* __restrict c = r.centre + at;
        const uint8_t* __restrict b = r.below + at;
        uint8_t mean[kChunkBytes], turn[kChunkBytes], grey[kChunkBytes];
        for (size_t j = 0; j < n; ++j)
            mean[j] = uint8_t((uint16_t(a[j]) + c[j] + b[j]) / 3);
        // At each pixel's first byte: whether its channel means lie within 15 of each
        // other, and the centre's grey.
        for (size_t j = 0; j + 2 < n; ++j) {
            const uint8_t x = mean[j], y = mean[j + 1], z = mean[j + 2];
            const uint8_t hi = Max(Max(x, y), z), lo = Min(Min(x, y), z);
            turn[j] = uint8_t(-uint8_t(uint8_t(hi - lo) <= 15));
            grey[j] = uint8_t((3 * uint16_t(c[j]) + 6 * c[j + 1] + c[j + 2]) / 10);
        }
        Spread(turn, n);
        Spread(grey, n);
        Blend(grey, turn, c, r.out + at, n);
    }
    std::memcpy(r.out + whole, r.centre + whole, r.nLineBytes - whole);
}

// The sum of the coefficients as a signed byte; 0 and below divide by 1.
int SharpenDivisor(const int8_t* k)
{
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += k[i];
    const int s = int8_t(uint8_t(sum));
    return s <= 0 ? 1 : s;
}

void SharpenRule(const Rows& r, const int8_t* k, size_t P)
{
    const size_t L = r.nLineBytes;
    const uint32_t s = uint32_t(SharpenDivisor(k));
    // min(sum / s, 255) as a multiply: a sum held to 0 .. 256 s - 1 times the 22-bit
    // reciprocal stays below 2^31 and, as s is below 128, its quotient is exact.
    const uint32_t M = (uint32_t(1) << 22) / s + 1, top = 256 * s - 1;
    const int k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7], k8 = k[8];
    const bool blVertical = !(k0 | k2 | k3 | k5 | k6 | k8);
    const uint8_t* __restrict a = r.above;
    const uint8_t* __restrict c = r.centre;
    const uint8_t* __restrict b = r.below;
    auto at = [&](size_t j, size_t l, size_t rt) {
        const int sum = k0 * a[l] + k1 * a[j] + k2 * a[rt] + k3 * c[l] + k4 * c[j] + k5 * c[rt] + k6 * b[l] +
                        k7 * b[j] + k8 * b[rt];
        return uint8_t((std::min(uint32_t(std::max(sum, 0)), top) * M) >> 22);
    };
    const size_t whole = L - L % 3;
    for (size_t from = 0; from < whole; from += kChunkBytes) {
        const size_t to = std::min(from + kChunkBytes, whole), n = to - from;
        uint8_t sharp[kChunkBytes], grey[kChunkBytes];
        // The left and right taps at the line's edges stand on the byte itself.
        if (blVertical) {
            // The read path's kernel: no side taps, no edges, a third of the products.
            for (size_t j = from; j < to; ++j) {
                const int sum = k1 * a[j] + k4 * c[j] + k7 * b[j];
                sharp[j - from] = uint8_t((std::min(uint32_t(std::max(sum, 0)), top) * M) >> 22);
            }
        } else {
            const size_t lo = std::clamp(P, from, to), hi = std::clamp(L - std::min(L, P), lo, to);
            for (size_t j = from; j < lo; ++j)
                sharp[j - from] = at(j, j, j + P >= L ? j : j + P);
            for (size_t j = lo; j < hi; ++j)
                sharp[j - from] = at(j, j - P, j + P);
            for (size_t j = hi; j < to; ++j)
                sharp[j - from] = at(j, j < P ? j : j - P, j);
        }
        const uint8_t* __restrict cc = c + from;
        for (size_t j = 0; j + 2 < n; ++j)
            grey[j] = uint8_t(-uint8_t((cc[j] == cc[j + 1]) & (cc[j] == cc[j + 2])));
        Spread(grey, n);
        Blend(sharp, grey, cc, r.out + from, n);
    }
    std::memcpy(r.out + whole, c + whole, L - whole);
}

// Darker shadows in G and B of a reddish pixel.
constexpr uint8_t ShadowCurve(int v)
{
    return uint8_t(v <= 34 ? v : v <= 60 ? (8 * (5 * v - 175)) / 25 + 35 : (180 * (v - 60)) / 195 + 75);
}

// The red byte of a magenta-leaning pixel.
constexpr uint8_t HighlightCurve(int v)
{
    return uint8_t(v <= 144 ? (140 * v) / 145 : v <= 155 ? (20 * v - 2900) / 10 + 140 : (95 * (v - 155)) / 100 + 160);
}

// Both curves as tables, row 1 the curve and row 0 the value itself, so that a
// pixel costs no branch.
struct CurveTables {
    uint8_t shadow[2][256], highlight[2][256];
    constexpr CurveTables() : shadow(), highlight()
    {
        for (int v = 0; v < 256; ++v) {
            shadow[0][v] = highlight[0][v] = uint8_t(v);
            shadow[1][v] = ShadowCurve(v);
            highlight[1][v] = HighlightCurve(v);
        }
    }
};
constexpr CurveTables kCurves;

void ShadowHighlightRule(const Rows& r)
{
    const uint8_t* __restrict c = r.centre;
    uint8_t* __restrict o = r.out;
    const size_t whole = r.nLineBytes - r.nLineBytes % 3;
    for (size_t q = 0; q < whole; q += 3) {
        const unsigned R = c[q], G = c[q + 1], B = c[q + 2];
        const unsigned red = R > 110;
        const unsigned shadow = red & (R > G) & (R > B);
        const unsigned highlight = red & (G < R) & (B == R);
        o[q] = kCurves.highlight[highlight][R];
        o[q + 1] = kCurves.shadow[shadow][G];
        o[q + 2] = kCurves.shadow[shadow][B];
    }
    std::memcpy(o + whole, c + whole, r.nLineBytes - whole);
}

FilterState gColorPack, gDenoise, gSharpen, gShadowHighlight;

} // namespace

uint16_t ColorPack_Filter3x3(uint8_t* pImage, uint16_t wPixels, uint16_t, uint16_t wLines, uint8_t bBitsPerPixel,
                             const int8_t*, int16_t sKernelSize)
{
    return RunFilter3x3(gColorPack, pImage, wPixels, wLines, bBitsPerPixel, sKernelSize, ColorPackRule);
}

uint16_t Denoise_Filter_GraySemiGrayPixels_3x3(uint8_t* pImage, uint16_t wPixels, uint16_t, uint16_t wLines,
                                               uint8_t bBitsPerPixel, const int8_t*, int16_t sKernelSize)
{
    return RunFilter3x3(gDenoise, pImage, wPixels, wLines, bBitsPerPixel, sKernelSize, DenoiseRule);
}

uint16_t Filter_SharpenGrayPixels_3x3(uint8_t* pImage, uint16_t wPixels, uint16_t, uint16_t wLines,
                                      uint8_t bBitsPerPixel, const int8_t* pCoefficients, int16_t sKernelSize)
{
    const size_t P = bBitsPerPixel / 8;
    return RunFilter3x3(gSharpen, pImage, wPixels, wLines, bBitsPerPixel, sKernelSize,
                        [=](const Rows& r) { SharpenRule(r, pCoefficients, P); });
}

uint16_t Filter_ShadowHighlight_3x3(uint8_t* pImage, uint16_t wPixels, uint16_t, uint16_t wLines,
                                    uint8_t bBitsPerPixel, const int8_t*, int16_t sKernelSize)
{
    return RunFilter3x3(gShadowHighlight, pImage, wPixels, wLines, bBitsPerPixel, sKernelSize, ShadowHighlightRule);
}
