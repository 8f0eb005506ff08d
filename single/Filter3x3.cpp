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

// The whole pixels of a line: fn(q) for each pixel's first byte q; the bytes of a
// partial last pixel keep the centre's values.
template <typename Fn>
void ForEachPixel(const Rows& r, Fn fn)
{
    const size_t whole = r.nLineBytes - r.nLineBytes % 3;
    for (size_t q = 0; q < whole; q += 3)
        fn(q);
    std::memcpy(r.out + whole, r.centre + whole, r.nLineBytes - whole);
}

void ColorPackRule(const Rows& r)
{
    if (r.blFirstOfPage) {
        std::memcpy(r.out, r.below, r.nLineBytes);
        return;
    }
    const uint8_t *a = r.above, *c = r.centre;
    for (size_t j = 0; j < r.nLineBytes; ++j) {
        switch (j % 3) {
        case 0: r.out[j] = uint8_t((a[j] + 6 * c[j] + r.below[j]) >> 3); break;
        case 1: r.out[j] = uint8_t((a[j] + c[j]) >> 1); break;
        default: r.out[j] = uint8_t((5 * a[j] + 3 * c[j]) >> 3); break;
        }
    }
}

void DenoiseRule(const Rows& r)
{
    ForEachPixel(r, [&r](size_t q) {
        const uint8_t *a = r.above + q, *c = r.centre + q, *b = r.below + q;
        const int R = (a[0] + c[0] + b[0]) / 3, G = (a[1] + c[1] + b[1]) / 3, B = (a[2] + c[2] + b[2]) / 3;
        const int hi = std::max({R, G, B}), lo = std::min({R, G, B});
        if (hi - lo <= 15) {
            const uint8_t grey = uint8_t((3 * c[0] + 6 * c[1] + c[2]) / 10);
            r.out[q] = r.out[q + 1] = r.out[q + 2] = grey;
        } else {
            std::memcpy(r.out + q, c, 3);
        }
    });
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
    const int s = SharpenDivisor(k);
    ForEachPixel(r, [&](size_t q) {
        const uint8_t* c = r.centre;
        if (c[q] != c[q + 1] || c[q] != c[q + 2]) {
            std::memcpy(r.out + q, c + q, 3);
            return;
        }
        for (size_t j = q; j < q + 3; ++j) {
            const size_t left = j < P ? j : j - P;
            const size_t right = j + P >= L ? j : j + P;
            int sum = 0;
            const uint8_t* rows[3] = {r.above, c, r.below};
            for (int y = 0; y < 3; ++y)
                sum += k[3 * y] * rows[y][left] + k[3 * y + 1] * rows[y][j] + k[3 * y + 2] * rows[y][right];
            r.out[j] = uint8_t(std::clamp(sum / s, 0, 255));
        }
    });
}

// Darker shadows in G and B of a reddish pixel.
uint8_t ShadowCurve(int v)
{
    if (v <= 34)
        return uint8_t(v);
    if (v <= 60)
        return uint8_t((8 * (5 * v - 175)) / 25 + 35);
    return uint8_t((180 * (v - 60)) / 195 + 75);
}

// The red byte of a magenta-leaning pixel.
uint8_t HighlightCurve(int v)
{
    if (v <= 144)
        return uint8_t((140 * v) / 145);
    if (v <= 155)
        return uint8_t((20 * v - 2900) / 10 + 140);
    return uint8_t((95 * (v - 155)) / 100 + 160);
}

void ShadowHighlightRule(const Rows& r)
{
    ForEachPixel(r, [&r](size_t q) {
        const uint8_t* c = r.centre + q;
        uint8_t* o = r.out + q;
        std::memcpy(o, c, 3);
        const int R = c[0], G = c[1], B = c[2];
        if (R <= 110)
            return;
        if (R > G && R > B) {
            o[1] = ShadowCurve(G);
            o[2] = ShadowCurve(B);
        }
        if (G < R && B == R)
            o[0] = HighlightCurve(R);
    });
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
