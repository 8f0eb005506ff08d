// The decoder's colour stage: the samples of one MCU row into output pixels.
#include "imagelib/JPGDecoder.h"

#include "imagelib/debug.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kQZModule[] = "JPGDecoder";

// ---------------------------------------------------------------------------
// Colour conversion at 12 bits: for chroma c, k x (c - 128) with
// k = (int)(x x 4096 + 0.5); red and blue shifted already.

constexpr int32_t jpgFix12(double x) { return static_cast<int32_t>(x * 4096 + 0.5); }
constexpr int32_t kCrToR = jpgFix12(1.402), kCbToG = jpgFix12(-0.34414);
constexpr int32_t kCrToG = jpgFix12(-0.71414), kCbToB = jpgFix12(1.772);
static_assert(kCrToR == 5743 && kCbToG == -1409 && kCrToG == -2924 && kCbToB == 7258, "truncated toward zero");

struct YCbCrTables {
    int32_t nCrR[256], nCbB[256], nCbG[256], nCrG[256];
    constexpr YCbCrTables() : nCrR(), nCbB(), nCbG(), nCrG()
    {
        for (int c = 0; c < 256; ++c) {
            nCrR[c] = (kCrToR * (c - 128)) >> 12;
            nCbB[c] = (kCbToB * (c - 128)) >> 12;
            nCbG[c] = kCbToG * (c - 128);
            nCrG[c] = kCrToG * (c - 128);
        }
    }
};
constexpr YCbCrTables jpgYCbCr;

// Colour conversion

// 0..255 for v + 256 with v from -256 to 511: every sum of a sample and a
// chroma term lies there.
struct ClampTable {
    uint8_t v[768];
    constexpr ClampTable() : v()
    {
        for (int i = 0; i < 768; ++i)
            v[i] = static_cast<uint8_t>(i < 256 ? 0 : i > 511 ? 255 : i - 256);
    }
};
constexpr ClampTable jpgClamp;

// Where R, G, B and the free fourth byte go in a pixel; kept in registers
// apart from the output bytes, which could otherwise be taken to alias them.
struct PixelLayout {
    int32_t oR, oG, oB, oPad;
    explicit PixelLayout(const int32_t* o) : oR(o[0]), oG(o[1]), oB(o[2]), oPad(6 - o[0] - o[1] - o[2]) {}
};

// One pixel from its luminance and the three chroma terms of its sample.
template <int BPP, bool RGB>
inline void PutPixel(uint8_t* d, int32_t y, const int32_t (&c)[3], const PixelLayout& l)
{
    if (RGB) {
        d[l.oR] = static_cast<uint8_t>(y);
        d[l.oG] = static_cast<uint8_t>(c[1]);
        d[l.oB] = static_cast<uint8_t>(c[2]);
    } else {
        const uint8_t* k = jpgClamp.v + 256 + y;
        d[l.oR] = k[c[0]];
        d[l.oG] = k[c[1]];
        d[l.oB] = k[c[2]];
    }
    if (BPP == 4)
        d[l.oPad] = 0;
}

// The chroma terms of R, G and B (or, for R, G, B samples, G and B themselves).
template <bool RGB>
inline void ChromaTerms(uint8_t cb, uint8_t cr, int32_t (&c)[3])
{
    if (RGB) {
        c[1] = cb;
        c[2] = cr;
    } else {
        const YCbCrTables& t = jpgYCbCr;
        c[0] = t.nCrR[cr];
        c[1] = (t.nCbG[cb] + t.nCrG[cr]) >> 12;
        c[2] = t.nCbB[cb];
    }
}

#if defined(__SSE2__)
// The same 12-bit arithmetic on eight samples at once (chroma minus 128 in
// 16-bit lanes): (k x c) >> 12 = (16k x c) >> 16, split as whole multiples of
// 65536 and a rest, so that the high half of a 16-bit product gives it
// exactly; green sums its two products in 32 bits first.
inline void ChromaTerms8(__m128i cb, __m128i cr, __m128i& r, __m128i& g, __m128i& b)
{
    static_assert(16 * kCrToR == 65536 + 26352 && 16 * kCbToB == 2 * 65536 - 14944, "the split constants");
    r = _mm_add_epi16(cr, _mm_mulhi_epi16(cr, _mm_set1_epi16(26352)));
    b = _mm_add_epi16(_mm_add_epi16(cb, cb), _mm_mulhi_epi16(cb, _mm_set1_epi16(-14944)));
    const __m128i k = _mm_setr_epi16(kCbToG, kCrToG, kCbToG, kCrToG, kCbToG, kCrToG, kCbToG, kCrToG);
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), k), 12);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), k), 12);
    g = _mm_packs_epi32(lo, hi);
}

// 16 pixels from their luminance and the chroma terms of each (low and high
// eight), stored in the layout: the channels interleaved as 4-byte pixels,
// packed to 3 bytes with stores that overlap (the caller leaves at least one
// more pixel in the line).
template <int BPP>
inline void PutPixels16(uint8_t* d, __m128i y, const __m128i (&lo)[3], const __m128i (&hi)[3], const PixelLayout& l)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ylo = _mm_unpacklo_epi8(y, zero), yhi = _mm_unpackhi_epi8(y, zero);
    __m128i at[4];   // the channel of each byte of a pixel
    at[l.oR] = _mm_packus_epi16(_mm_add_epi16(ylo, lo[0]), _mm_add_epi16(yhi, hi[0]));
    at[l.oG] = _mm_packus_epi16(_mm_add_epi16(ylo, lo[1]), _mm_add_epi16(yhi, hi[1]));
    at[l.oB] = _mm_packus_epi16(_mm_add_epi16(ylo, lo[2]), _mm_add_epi16(yhi, hi[2]));
    at[BPP == 4 ? l.oPad : 3] = zero;
    const __m128i p01lo = _mm_unpacklo_epi8(at[0], at[1]), p23lo = _mm_unpacklo_epi8(at[2], at[3]);
    const __m128i p01hi = _mm_unpackhi_epi8(at[0], at[1]), p23hi = _mm_unpackhi_epi8(at[2], at[3]);
    alignas(16) uint8_t px[64];
    _mm_store_si128(reinterpret_cast<__m128i*>(px), _mm_unpacklo_epi16(p01lo, p23lo));
    _mm_store_si128(reinterpret_cast<__m128i*>(px + 16), _mm_unpackhi_epi16(p01lo, p23lo));
    _mm_store_si128(reinterpret_cast<__m128i*>(px + 32), _mm_unpacklo_epi16(p01hi, p23hi));
    _mm_store_si128(reinterpret_cast<__m128i*>(px + 48), _mm_unpackhi_epi16(p01hi, p23hi));
    if (BPP == 4) {
        std::memcpy(d, px, 64);
    } else {
        for (int i = 0; i < 16; ++i)
            std::memcpy(d + 3 * i, px + 4 * i, 4);
    }
}
#endif

// The row's lines with full luminance and both chroma planes alike: each
// chroma sample's terms are worked out once for the 2^SH x 2^SV pixels it
// stands for.
template <int BPP, bool RGB, int SH, int SV>
void ConvertRow(const QZJPGSamples& row, uint8_t* pDst, int64_t lPitch, int32_t nWidth, int32_t nLines, const int32_t* o)
{
    const PixelLayout l(o);
    const int64_t lY = row.lPitch[0];
    for (int32_t jc = 0; (jc << SV) < nLines; ++jc) {
        const uint8_t* cb = row.pPlane[1] + jc * row.lPitch[1];
        const uint8_t* cr = row.pPlane[2] + jc * row.lPitch[2];
        const int32_t nDown = SV && (jc << SV) + 1 < nLines ? 2 : 1;
        const uint8_t* y0 = row.pPlane[0] + (jc << SV) * lY;
        uint8_t* d0 = pDst + (jc << SV) * lPitch;
        int32_t x = 0;
#if defined(__SSE2__)
        if (!RGB) {
            const __m128i zero = _mm_setzero_si128(), k128 = _mm_set1_epi16(128);
            auto widen = [&](const uint8_t* p, bool blHigh) {
                const __m128i v = SH ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                                     : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                return _mm_sub_epi16(blHigh ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero), k128);
            };
            // Groups of 16 pixels, each with at least one pixel after it.
            for (; x + 16 < nWidth; x += 16) {
                __m128i lo[3], hi[3];
                ChromaTerms8(widen(cb + (x >> SH), false), widen(cr + (x >> SH), false), lo[0], lo[1], lo[2]);
                if (SH) {
                    for (int c = 0; c < 3; ++c) {   // each term for two pixels
                        hi[c] = _mm_unpackhi_epi16(lo[c], lo[c]);
                        lo[c] = _mm_unpacklo_epi16(lo[c], lo[c]);
                    }
                } else {
                    ChromaTerms8(widen(cb + x, true), widen(cr + x, true), hi[0], hi[1], hi[2]);
                }
                for (int32_t dy = 0; dy < nDown; ++dy)
                    PutPixels16<BPP>(d0 + dy * lPitch + x * BPP,
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + dy * lY + x)), lo, hi, l);
            }
        }
#endif
        for (; x < nWidth; ++x) {
            int32_t c[3];
            ChromaTerms<RGB>(cb[x >> SH], cr[x >> SH], c);
            for (int32_t dy = 0; dy < nDown; ++dy)
                PutPixel<BPP, RGB>(d0 + dy * lPitch + x * BPP, y0[dy * lY + x], c, l);
        }
    }
}

// Any other mix of factors: pixel x of line j takes sample x >> nShiftH of
// each plane's line j >> nShiftV.
template <int BPP, bool RGB>
void ConvertAny(const QZJPGSamples& row, uint8_t* pDst, int64_t lPitch, int32_t nWidth, int32_t nLines, const int32_t* o)
{
    const PixelLayout l(o);
    for (int32_t j = 0; j < nLines; ++j) {
        const uint8_t* p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = row.pPlane[c] + (j >> row.nShiftV[c]) * row.lPitch[c];
        for (int32_t x = 0; x < nWidth; ++x) {
            int32_t c[3];
            ChromaTerms<RGB>(p[1][x >> row.nShiftH[1]], p[2][x >> row.nShiftH[2]], c);
            PutPixel<BPP, RGB>(pDst + j * lPitch + x * BPP, p[0][x >> row.nShiftH[0]], c, l);
        }
    }
}

using ConvertFn = void (*)(const QZJPGSamples&, uint8_t*, int64_t, int32_t, int32_t, const int32_t*);

template <int BPP, bool RGB>
ConvertFn PickConvert(const QZJPGSamples& row)
{
    const bool blPlain = row.nShiftH[0] == 0 && row.nShiftV[0] == 0 && row.nShiftH[1] == row.nShiftH[2] &&
                         row.nShiftV[1] == row.nShiftV[2];
    if (!blPlain)
        return ConvertAny<BPP, RGB>;
    static const ConvertFn kRows[2][2] = {{ConvertRow<BPP, RGB, 0, 0>, ConvertRow<BPP, RGB, 0, 1>},
                                          {ConvertRow<BPP, RGB, 1, 0>, ConvertRow<BPP, RGB, 1, 1>}};
    return kRows[row.nShiftH[1]][row.nShiftV[1]];
}

} // namespace

int32_t jpgConvertYCbCrToRGB(int32_t lRGB, const QZJPGSamples& samples, uint8_t* pDst, int32_t lBytesPerPixel,
                             int32_t lChannelSeq, int32_t lWidth, int32_t lLines, int64_t lDstPitch)
{
    if (!pDst || !samples.pPlane[0]) {
        QZLOG(QZ_LV_API, "Error (!pSrc || !pDst)!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    const bool blGray = samples.nComponents == 1;
    if ((!blGray && samples.nComponents != 3) || (blGray && lBytesPerPixel != 1) ||
        (!blGray && lBytesPerPixel != 3 && lBytesPerPixel != 4)) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_NOT_SUPPORTED);
        return QZ_ERR_NOT_SUPPORTED;
    }
    if (lWidth <= 0 || lLines <= 0)
        return QZ_OK;
    if (blGray) {
        for (int32_t j = 0; j < lLines; ++j)
            std::memcpy(pDst + j * lDstPitch, samples.pPlane[0] + j * samples.lPitch[0], size_t(lWidth));
        return QZ_OK;
    }
    if (!samples.pPlane[1] || !samples.pPlane[2])
        return QZ_ERR_PARAMETER;
    int32_t nOffsets[4];
    const int32_t rc = jpgGetRGBChannelSequence(lBytesPerPixel, lChannelSeq, nOffsets);
    if (rc < 0)
        return rc;
    const ConvertFn convert = lBytesPerPixel == 3 ? (lRGB ? PickConvert<3, true>(samples) : PickConvert<3, false>(samples))
                                                 : (lRGB ? PickConvert<4, true>(samples) : PickConvert<4, false>(samples));
    convert(samples, pDst, lDstPitch, lWidth, lLines, nOffsets);
    return QZ_OK;
}
