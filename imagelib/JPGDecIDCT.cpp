// The decoder's inverse DCT: dequantised terms of one block into 8 x 8 samples.
#include "imagelib/JPGDecoder.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Inverse DCT: the fast integer scheme (Arai, Agui, Nakajima) with 8-bit
// constants, products shifted without rounding, columns first, then rows
// shifted right by 5. Products are exact (64 bits); the bounded terms keep
// every sum inside 32 bits.

constexpr int32_t FIX_1_082392200 = 277, FIX_1_414213562 = 362, FIX_1_847759065 = 473, FIX_2_613125930 = 669;

struct ScalarOps {
    using V = int32_t;
    static V Add(V a, V b) { return a + b; }
    static V Sub(V a, V b) { return a - b; }
    static V Neg(V a) { return -a; }
    template <int32_t C>
    static V Mul(V v)
    {
        return static_cast<int32_t>((int64_t(v) * C) >> 8);
    }
};

#if defined(__SSE2__)
// Four lanes of 32 bits. A product is taken unsigned in 64 bits from v + 2^31,
// so that floor(v x c / 256) = floor((v + 2^31) x c / 256) - 2^23 x c exactly.
struct VectorOps {
    using V = __m128i;
    static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V Neg(V a) { return _mm_sub_epi32(_mm_setzero_si128(), a); }
    template <int32_t C>
    static V Mul(V v)
    {
        static_assert(C > 0 && C < 1024, "an unsigned 8-bit fraction");
        const __m128i c = _mm_set1_epi32(C);
        const __m128i u = _mm_xor_si128(v, _mm_set1_epi32(INT32_MIN));
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(u, c), 8);
        const __m128i odd = _mm_slli_epi64(_mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(u, 32), c), 8), 32);
        const __m128i both = _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), odd);
        return _mm_sub_epi32(both, _mm_set1_epi32(static_cast<int32_t>(uint32_t(C) << 23)));   // modulo 2^32
    }
};

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}
#endif

// One pass over eight inputs, in the order of libjpeg's fast integer inverse DCT.
template <class Ops>
inline void IDCT1D(const typename Ops::V (&in)[8], typename Ops::V (&out)[8])
{
    using V = typename Ops::V;
    const V tmp10 = Ops::Add(in[0], in[4]), tmp11 = Ops::Sub(in[0], in[4]);
    const V tmp13 = Ops::Add(in[2], in[6]);
    const V tmp12 = Ops::Sub(Ops::template Mul<FIX_1_414213562>(Ops::Sub(in[2], in[6])), tmp13);
    const V tmp0 = Ops::Add(tmp10, tmp13), tmp3 = Ops::Sub(tmp10, tmp13);
    const V tmp1 = Ops::Add(tmp11, tmp12), tmp2 = Ops::Sub(tmp11, tmp12);

    const V z13 = Ops::Add(in[5], in[3]), z10 = Ops::Sub(in[5], in[3]);
    const V z11 = Ops::Add(in[1], in[7]), z12 = Ops::Sub(in[1], in[7]);
    const V tmp7 = Ops::Add(z11, z13);
    const V t11 = Ops::template Mul<FIX_1_414213562>(Ops::Sub(z11, z13));
    const V z5 = Ops::template Mul<FIX_1_847759065>(Ops::Add(z10, z12));
    const V t10 = Ops::Sub(Ops::template Mul<FIX_1_082392200>(z12), z5);
    const V t12 = Ops::Add(Ops::template Mul<FIX_2_613125930>(Ops::Neg(z10)), z5);   // z10 x -2.613
    const V tmp6 = Ops::Sub(t12, tmp7), tmp5 = Ops::Sub(t11, tmp6), tmp4 = Ops::Add(t10, tmp5);

    out[0] = Ops::Add(tmp0, tmp7);
    out[7] = Ops::Sub(tmp0, tmp7);
    out[1] = Ops::Add(tmp1, tmp6);
    out[6] = Ops::Sub(tmp1, tmp6);
    out[2] = Ops::Add(tmp2, tmp5);
    out[5] = Ops::Sub(tmp2, tmp5);
    out[4] = Ops::Add(tmp3, tmp4);
    out[3] = Ops::Sub(tmp3, tmp4);
}

inline uint8_t Sample(int32_t v) { return Clamp255((v >> 5) + 128); }

#if defined(__SSE2__)
// Four columns at once; rows turned into columns between the passes and back.
void InverseDCTVector(const int32_t* pTerms, uint8_t* pOut, int64_t lPitch)
{
    __m128i in[2][8], ws[2][8];   // [columns 0-3 | 4-7][row]
    for (int h = 0; h < 2; ++h) {
        for (int r = 0; r < 8; ++r)
            in[h][r] = _mm_load_si128(reinterpret_cast<const __m128i*>(pTerms + r * 8 + h * 4));
        IDCT1D<VectorOps>(in[h], ws[h]);
    }
    for (int v = 0; v < 2; ++v) {   // rows 0-3, then 4-7
        __m128i cols[8], out[8];
        for (int h = 0; h < 2; ++h) {
            for (int i = 0; i < 4; ++i)
                cols[h * 4 + i] = ws[h][v * 4 + i];
            Transpose4(cols[h * 4], cols[h * 4 + 1], cols[h * 4 + 2], cols[h * 4 + 3]);
        }
        IDCT1D<VectorOps>(cols, out);
        Transpose4(out[0], out[1], out[2], out[3]);
        Transpose4(out[4], out[5], out[6], out[7]);
        const __m128i k128 = _mm_set1_epi32(128);
        for (int i = 0; i < 4; ++i) {
            const __m128i lo = _mm_add_epi32(_mm_srai_epi32(out[i], 5), k128);
            const __m128i hi = _mm_add_epi32(_mm_srai_epi32(out[4 + i], 5), k128);
            const __m128i w = _mm_packs_epi32(lo, hi);   // saturating to 16 bits, then to 0..255
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pOut + (v * 4 + i) * lPitch), _mm_packus_epi16(w, w));
        }
    }
}
#endif

} // namespace

void jpgInverseDCT(const int32_t* pTerms, int32_t nLast, uint8_t* pOut, int64_t lPitch)
{
    if (nLast == 0) {   // DC alone: one value
        const uint8_t by = Sample(pTerms[0]);
        for (int r = 0; r < 8; ++r)
            std::memset(pOut + r * lPitch, by, 8);
        return;
    }
#if defined(__SSE2__)
    InverseDCTVector(pTerms, pOut, lPitch);
#else
    int32_t ws[64];
    for (int c = 0; c < 8; ++c) {
        const int32_t* p = pTerms + c;
        int32_t in[8], out[8];
        for (int r = 0; r < 8; ++r)
            in[r] = p[r * 8];
        IDCT1D<ScalarOps>(in, out);
        for (int r = 0; r < 8; ++r)
            ws[r * 8 + c] = out[r];
    }
    for (int r = 0; r < 8; ++r) {
        int32_t in[8], out[8];
        std::memcpy(in, ws + r * 8, sizeof in);
        IDCT1D<ScalarOps>(in, out);
        for (int i = 0; i < 8; ++i)
            pOut[r * lPitch + i] = Sample(out[i]);
    }
#endif
}
