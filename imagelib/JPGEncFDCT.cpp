// The encoder's forward DCT and quantisation, and the quality curve that
// makes its quantisation tables from the standard ones.
#include "imagelib/JPGEncStages.h"
#include "imagelib/JPGEncoder.h"

#include "core/LXJpegDefaultTables.h"

#include <cstring>

namespace {

// Largest AC magnitude the Annex K tables can code (size 10).
constexpr int32_t kMaxAC = 1023;

// ---------------------------------------------------------------------------
// Fast integer forward DCT (AAN), 8-bit constants, products shifted without rounding.

constexpr int32_t FIX_0_382683433 = 98;
constexpr int32_t FIX_0_541196100 = 139;
constexpr int32_t FIX_0_707106781 = 181;
constexpr int32_t FIX_1_306562965 = 334;

inline int32_t Mul(int32_t v, int32_t c) { return (v * c) >> 8; }

inline void FDCT1D(int32_t* d, int s)
{
    const int32_t tmp0 = d[0] + d[7 * s], tmp7 = d[0] - d[7 * s];
    const int32_t tmp1 = d[1 * s] + d[6 * s], tmp6 = d[1 * s] - d[6 * s];
    const int32_t tmp2 = d[2 * s] + d[5 * s], tmp5 = d[2 * s] - d[5 * s];
    const int32_t tmp3 = d[3 * s] + d[4 * s], tmp4 = d[3 * s] - d[4 * s];

    int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4 * s] = tmp10 - tmp11;
    const int32_t z1 = Mul(tmp12 + tmp13, FIX_0_707106781);
    d[2 * s] = tmp13 + z1;
    d[6 * s] = tmp13 - z1;

    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    const int32_t z5 = Mul(tmp10 - tmp12, FIX_0_382683433);
    const int32_t z2 = Mul(tmp10, FIX_0_541196100) + z5;
    const int32_t z4 = Mul(tmp12, FIX_1_306562965) + z5;
    const int32_t z3 = Mul(tmp11, FIX_0_707106781);
    const int32_t z11 = tmp7 + z3, z13 = tmp7 - z3;
    d[5 * s] = z13 + z2;
    d[3 * s] = z13 - z2;
    d[1 * s] = z11 + z4;
    d[7 * s] = z11 - z4;
}

inline void FDCT(int32_t* d)
{
    for (int r = 0; r < 8; ++r)
        FDCT1D(d + r * 8, 1);
    for (int c = 0; c < 8; ++c)
        FDCT1D(d + c, 8);
}

// Quotients truncated toward zero through a reciprocal: for |c| < 2^22,
// trunc((|c| + 1/2) x (1/d)) in single precision is trunc(|c| / d), since the
// rounding error stays below 2^-8 / d and the nearest wrong answers lie 1/(2d)
// away. A DCT term of 8-bit samples stays below 2^15.
inline float Reciprocal(int32_t nDivisor) { return 1.0f / static_cast<float>(nDivisor < 1 ? 1 : nDivisor); }

inline void Quantize(const int32_t* pCoef, const float* pRecip, int16_t* pOut)
{
    for (int k = 0; k < 64; ++k) {
        const int32_t c = pCoef[k];
        const int32_t a = c < 0 ? -c : c;
        int32_t q = static_cast<int32_t>((static_cast<float>(a) + 0.5f) * pRecip[k]);
        // The Annex K tables code AC sizes up to 10; quotients of adversarial
        // blocks come within a few steps of that.
        if (k > 0 && q > kMaxAC)
            q = kMaxAC;
        pOut[k] = static_cast<int16_t>(c < 0 ? -q : q);
    }
}

} // namespace

void jpgQuantReciprocals(const QZJPGQuantTable* pTable, float pRecip[64])
{
    for (int k = 0; k < 64; ++k)
        pRecip[k] = Reciprocal(pTable->nScaled[k]);
}

void jpgFDCTQuantizeBlock(const int16_t* pSamples, int64_t lPitch, const float* pRecip, int16_t pZz[64])
{
    alignas(16) int32_t block[64];
    alignas(16) int16_t natural[64];
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x)
            block[r * 8 + x] = pSamples[r * lPitch + x];
    FDCT(block);
    Quantize(block, pRecip, natural);
    for (int k = 0; k < 64; ++k)
        pZz[k] = natural[pZz2Org[k]];
}

int32_t jpgInitBaselineDCTQuantTb(QZJPGQuantTable* pTables[2], int32_t nQuality)
{
    if (!pTables)
        return QZ_ERR_PARAMETER;
    // Single precision, operations in this order.
    const float a = static_cast<float>(nQuality + 1);
    float S;
    if (a > 128.0f)
        S = (128.0f - 90.0f) * 6.0f / 10.0f * 12.0f + 31.44f;
    else if (a < 0.0f)
        S = a;
    else if (a <= 50.0f) {
        const float f = a * 0.021f / 50.0f * 50.0f;
        S = f * f;
    } else if (a <= 75.0f)
        S = static_cast<float>(nQuality - 49) * 0.045f / 25.0f * 32.0f + 1.0f;
    else if (a <= 90.0f)
        S = static_cast<float>(nQuality - 74) * 1.5f / 15.0f * 20.0f + 1.44f;
    else
        S = (a - 90.0f) * 6.0f / 10.0f * 12.0f + 31.44f;
    const int32_t C = S > 1.0f ? static_cast<int32_t>(S) - 1 : 0;
    const float r = 1.0f / S;
    // Truncation toward zero; values beyond any table entry saturate (a
    // quality of -1 makes r infinite).
    auto trunc = [](float f) {
        return f >= 1e9f ? 1000000000 : f <= -1e9f ? -1000000000 : static_cast<int32_t>(f);
    };

    const uint8_t* const kBase[2] = {kLxDQTLuminance, kLxDQTChrominance};
    for (int t = 0; t < 2; ++t) {
        if (!pTables[t])
            continue;
        for (int i = 0; i < 64; ++i) {
            const int32_t nT = trunc(static_cast<float>(C + kBase[t][i]) * r);
            const int z = pZz2Org[i];
            int32_t v = nT;
            if (z <= 6)
                v = trunc(static_cast<float>(nT) * 0.9f + 0.5f);
            else if (z <= 15)
                v = trunc(static_cast<float>(nT) * 0.95f + 0.5f);
            pTables[t]->byValue[i] = static_cast<uint8_t>(v > 255 ? 255 : v <= 0 ? 1 : v);
        }
    }
    return QZ_OK;
}

void jpgForwardDCT(const int32_t pSamples[64], int32_t pCoef[64])
{
    std::memcpy(pCoef, pSamples, 64 * sizeof(int32_t));
    FDCT(pCoef);
}

void jpgFDCTQuantize(const int32_t pSamples[64], const QZJPGQuantTable* pTable, int16_t pOut[64])
{
    int32_t block[64];
    float fRecip[64];
    for (int k = 0; k < 64; ++k)
        fRecip[k] = Reciprocal(pTable->nScaled[k]);
    jpgForwardDCT(pSamples, block);
    Quantize(block, fRecip, pOut);
}
