#include "imagelib/JPGEncoder.h"

#include "imagelib/debug.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kQZModule[] = "JPGEncoder";

constexpr int32_t kMaxSide = 65535;
constexpr uint64_t kStreamFirstSize = 0x200000;   // 2 MiB
constexpr uint64_t kHeaderBound = 2048;           // every segment before the scan data
// Bytes one block can take at most: a DC code with its 11 bits, and 63 AC
// codes of at most 16 bits with 10 bits each.
constexpr uint64_t kBlockBound = 256;
// Largest AC magnitude the Annex K tables can code (size 10).
constexpr int32_t kMaxAC = 1023;

// ---------------------------------------------------------------------------
// Annex K tables

struct HuffSpec {
    uint8_t byBits[16];
    uint8_t byValues[162];
    int32_t nCount;
};

constexpr HuffSpec kDCLuminance = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                   12};
constexpr HuffSpec kDCChrominance = {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                     12};
constexpr HuffSpec kACLuminance = {
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
     0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
     0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
     0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
     0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
     0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
     0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
    162};
constexpr HuffSpec kACChrominance = {
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
     0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
     0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
     0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
     0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
     0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
     0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa},
    162};

constexpr const HuffSpec* kHuffSpecs[2][2] = {{&kDCLuminance, &kDCChrominance}, {&kACLuminance, &kACChrominance}};

// ---------------------------------------------------------------------------
// Colour conversion at scale 2^12: a component is (R table[R] + G table[G] +
// B table[B]) >> 12, minus 128, with table entry n = n x trunc(k x 4096 + 0.5)
// (truncated toward zero) and 128 x 4096 added in the B tables of Cb and Cr.
// One table per channel holds all three components in 21-bit fields, each
// entry moved by a bias that the three channels cancel, so that one sum of
// three entries gives the three exact component sums, none negative.

constexpr int32_t jpgFix(double k) { return static_cast<int32_t>(k * 4096 + 0.5); }

constexpr int32_t kFieldBits = 21;
constexpr uint64_t kFieldMask = (uint64_t(1) << kFieldBits) - 1;

struct ColorTables {
    uint64_t r[256], g[256], b[256];
};

// Steps of R, G, B for each component, and the constant of each component.
constexpr ColorTables jpgCreateRGBToYCbCr(const int32_t (&step)[3][3], const int32_t (&add)[3])
{
    ColorTables t{};
    for (int n = 0; n < 256; ++n) {
        for (int c = 0; c < 3; ++c) {
            // A negative step gets 255 x |step| added; the B entry gives it back.
            const int32_t biasR = step[c][0] < 0 ? -255 * step[c][0] : 0;
            const int32_t biasG = step[c][1] < 0 ? -255 * step[c][1] : 0;
            const int32_t vR = n * step[c][0] + biasR, vG = n * step[c][1] + biasG;
            const int32_t vB = n * step[c][2] + add[c] - biasR - biasG;
            t.r[n] |= uint64_t(vR) << (kFieldBits * c);
            t.g[n] |= uint64_t(vG) << (kFieldBits * c);
            t.b[n] |= uint64_t(vB) << (kFieldBits * c);
        }
    }
    return t;
}

constexpr int32_t kYCbCrSteps[3][3] = {
    {jpgFix(0.299), jpgFix(0.587), jpgFix(0.114)},
    {jpgFix(-0.16876), jpgFix(-0.33124), jpgFix(0.5)},
    {jpgFix(0.5), jpgFix(-0.41868), jpgFix(-0.08132)},
};
constexpr int32_t kYCbCrAdd[3] = {0, 128 * 4096, 128 * 4096};
// Channels taken as they are (colour without transform).
constexpr int32_t kAsIsSteps[3][3] = {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}};
constexpr int32_t kNoAdd[3] = {0, 0, 0};

constexpr ColorTables jpgYCbCrTables = jpgCreateRGBToYCbCr(kYCbCrSteps, kYCbCrAdd);
constexpr ColorTables jpgAsIsTables = jpgCreateRGBToYCbCr(kAsIsSteps, kNoAdd);

static_assert(kYCbCrSteps[1][0] == -690 && kYCbCrSteps[2][1] == -1714 && kYCbCrSteps[2][2] == -332,
              "truncated toward zero");
// Every field sum stays inside its 21 bits: below 2^20 at most, and not negative.
static_assert(255 * (690 + 1356 + 2048) + (128 * 4096 - 255 * (690 + 1356)) < (1 << 20));
static_assert(128 * 4096 - 255 * (1714 + 332) > 0);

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

// Bit k set when zig-zag coefficient k is not 0.
inline uint64_t NonZeroMask(const int16_t* pZz)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t ulZero = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i lo = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pZz + 16 * i)), zero);
        const __m128i hi = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pZz + 16 * i + 8)), zero);
        ulZero |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)))) << (16 * i);
    }
    return ~ulZero;
#else
    uint64_t ulNonZero = 0;
    for (int k = 0; k < 64; ++k)
        ulNonZero |= uint64_t(pZz[k] != 0) << k;
    return ulNonZero;
#endif
}

// ---------------------------------------------------------------------------
// Bits, most significant first. The pending bits are written out as a whole
// 64-bit word after every code and only the whole bytes counted, so the
// segment keeps 8 spare bytes beyond what a band can take.

struct BitSink {
    uint64_t ulAcc;
    int32_t nBits;   // pending bits in the low end of ulAcc, below 8 between calls
    uint8_t* pOut;

    inline void PutStreamWord(uint32_t dwBits, int32_t nLength)
    {
        ulAcc = (ulAcc << nLength) | dwBits;
        nBits += nLength;
        const uint64_t w = (ulAcc << (63 - nBits)) << 1;   // every code has at least one bit
        pOut[0] = static_cast<uint8_t>(w >> 56);
        pOut[1] = static_cast<uint8_t>(w >> 48);
        pOut[2] = static_cast<uint8_t>(w >> 40);
        pOut[3] = static_cast<uint8_t>(w >> 32);
        pOut[4] = static_cast<uint8_t>(w >> 24);
        pOut[5] = static_cast<uint8_t>(w >> 16);
        pOut[6] = static_cast<uint8_t>(w >> 8);
        pOut[7] = static_cast<uint8_t>(w);
        pOut += nBits >> 3;
        nBits &= 7;
    }

    // A last partial byte keeps its unused low bits 0.
    void Flush()
    {
        if (nBits > 0)
            *pOut++ = static_cast<uint8_t>(ulAcc << (8 - nBits));
        nBits = 0;
    }
};

// Code in the low 16 bits, its length above.
struct HuffCodes {
    uint32_t dwCode[256];
};

inline int32_t SizeOf(int32_t v)
{
    const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
    return a ? 32 - __builtin_clz(a) : 0;
}

// The low nSize bits of v, or of v - 1 when v is negative (T.81 F.1.2.1).
inline uint32_t ValueBits(int32_t v, int32_t nSize)
{
    return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << nSize) - 1);
}

inline void PutCoded(BitSink& sink, uint32_t dwCode, int32_t v, int32_t nSize)
{
    sink.PutStreamWord(((dwCode & 0xFFFF) << nSize) | ValueBits(v, nSize), int32_t(dwCode >> 16) + nSize);
}

inline void jpgEncodingHuff(BitSink& state, const int16_t* pZz, int32_t* pnPredictor, const HuffCodes& dc,
                        const HuffCodes& ac)
{
    BitSink sink = state;   // a local copy stays in registers: the byte stores cannot reach it
    const int32_t nDiff = pZz[0] - *pnPredictor;
    *pnPredictor = pZz[0];
    const int32_t nDCSize = SizeOf(nDiff);
    PutCoded(sink, dc.dwCode[nDCSize], nDiff, nDCSize);

    uint64_t ulNonZero = NonZeroMask(pZz) & ~uint64_t(1);
    int32_t k = 1;
    while (ulNonZero) {
        const int32_t t = __builtin_ctzll(ulNonZero);
        ulNonZero &= ulNonZero - 1;
        int32_t nRun = t - k;
        for (; nRun > 15; nRun -= 16)
            sink.PutStreamWord(ac.dwCode[0xF0] & 0xFFFF, int32_t(ac.dwCode[0xF0] >> 16));
        const int32_t nSize = SizeOf(pZz[t]);
        PutCoded(sink, ac.dwCode[(nRun << 4) | nSize], pZz[t], nSize);
        k = t + 1;
    }
    if (k <= 63)
        sink.PutStreamWord(ac.dwCode[0x00] & 0xFFFF, int32_t(ac.dwCode[0x00] >> 16));
    state = sink;
}

} // namespace

// ---------------------------------------------------------------------------
// Encode state

struct QZJPGEncodeState {
    int32_t nNextLine;
    int32_t nPaddedWidth;
    int32_t nMCUsPerRow;
    int32_t nBlocksPerMCU;
    int32_t nOffsets[4];
    const ColorTables* pTables;
    uint64_t ulAcc;
    int32_t nAccBits;
    HuffCodes DC[2], AC[2];
    float fRecip[2][64];       // natural order
    int16_t* pPlane[3];        // the band's samples of each component
    int32_t nPlaneWidth[3];
};

void jpgFreeEncodeState(QZJPGEncodeState* pState)
{
    if (!pState)
        return;
    FreeMemoryInternal(pState->pPlane[0]);
    jpgDeleteRecord(pState);
}

namespace {

// The samples of the N components from c0 on, which share their steps, for
// one line: nCount samples at every step-th pixel, the line extended to the
// right by its last pixel.
template <int BPP, int STEP, int C0, int N>
void jpgSampleLine(const uint8_t* pLine, int32_t nWidth, int32_t nCount, const int32_t* pOffsets, const ColorTables* t,
                 int16_t* const* ppOut)
{
    const int32_t oR = pOffsets[0], oG = pOffsets[1], oB = pOffsets[2];
    auto convert = [&](const uint8_t* p, int16_t* pSamples) {
        if constexpr (BPP == 1) {
            pSamples[0] = static_cast<int16_t>(p[0] - 128);   // the gray byte as it is
        } else {
            const uint64_t ulSum = t->r[p[oR]] + t->g[p[oG]] + t->b[p[oB]];
            for (int c = 0; c < N; ++c)
                pSamples[c] = static_cast<int16_t>(int32_t(((ulSum >> (kFieldBits * (C0 + c))) & kFieldMask) >> 12) - 128);
        }
    };
    int32_t nInside = (nWidth + STEP - 1) / STEP;
    if (nInside > nCount)
        nInside = nCount;
    for (int32_t i = 0; i < nInside; ++i) {
        int16_t samples[N];
        convert(pLine + i * STEP * BPP, samples);
        for (int c = 0; c < N; ++c)
            ppOut[c][i] = samples[c];
    }
    int16_t last[N];
    convert(pLine + (nWidth - 1) * BPP, last);
    for (int c = 0; c < N; ++c)
        for (int32_t i = nInside; i < nCount; ++i)
            ppOut[c][i] = last[c];
}

using ConvertFn = void (*)(const uint8_t*, int32_t, int32_t, const int32_t*, const ColorTables*, int16_t* const*);

// Gray; all three components alike; luminance alone; the two chroma components.
ConvertFn PickConvert(int32_t nBytesPerPixel, int32_t nStep, int32_t c0, int32_t n)
{
    switch (nBytesPerPixel * 1000 + nStep * 100 + c0 * 10 + n) {
    case 1101: return jpgSampleLine<1, 1, 0, 1>;
    case 3103: return jpgSampleLine<3, 1, 0, 3>;
    case 3101: return jpgSampleLine<3, 1, 0, 1>;
    case 3112: return jpgSampleLine<3, 1, 1, 2>;
    case 3212: return jpgSampleLine<3, 2, 1, 2>;
    case 4103: return jpgSampleLine<4, 1, 0, 3>;
    case 4101: return jpgSampleLine<4, 1, 0, 1>;
    case 4112: return jpgSampleLine<4, 1, 1, 2>;
    case 4212: return jpgSampleLine<4, 2, 1, 2>;
    default: return nullptr;
    }
}

// Fills the planes of the band's components; components with the same steps
// are taken from each line in one pass.
int32_t jpgSampleBand(const QZJPGContext* ctx, QZJPGEncodeState* st, const uint8_t* pLines, int32_t nPosY, int32_t nBandY,
                    int32_t nPitch)
{
    for (int32_t c0 = 0; c0 < ctx->nComponents;) {
        const QZJPGComponent& comp = ctx->Comp[c0];
        int32_t n = 1;
        while (c0 + n < ctx->nComponents && ctx->Comp[c0 + n].nStepH == comp.nStepH &&
               ctx->Comp[c0 + n].nStepV == comp.nStepV && ctx->Comp[c0 + n].nV == comp.nV)
            ++n;
        const ConvertFn convert = PickConvert(ctx->nBytesPerPixel, comp.nStepH, c0, n);
        if (!convert)
            return QZ_ERR_NOT_SUPPORTED;
        for (int32_t j = 0; j < 8 * comp.nV; ++j) {
            int32_t nLine = nBandY + j * comp.nStepV;
            if (nLine > ctx->nHeight - 1)
                nLine = ctx->nHeight - 1;
            int16_t* pOut[3];
            for (int32_t i = 0; i < n; ++i)
                pOut[i] = st->pPlane[c0 + i] + int64_t(j) * st->nPlaneWidth[c0 + i];
            convert(pLines + int64_t(nLine - nPosY) * nPitch, ctx->nWidth, st->nPlaneWidth[c0], st->nOffsets,
                    st->pTables, pOut);
        }
        c0 += n;
    }
    return QZ_OK;
}

// MCU m of the band: each component's blocks in order (0, 0), (8, 0), (0, 8), (8, 8).
void jpgEncodeMCU(const QZJPGContext* ctx, const QZJPGEncodeState* st, int32_t m, int32_t* pnDC, BitSink& sink)
{
    alignas(16) int32_t block[64];
    alignas(16) int16_t natural[64];
    alignas(16) int16_t zz[64];
    for (int32_t c = 0; c < ctx->nComponents; ++c) {
        const QZJPGComponent& comp = ctx->Comp[c];
        const int32_t nWidth = st->nPlaneWidth[c];
        for (int32_t v = 0; v < comp.nV; ++v) {
            for (int32_t h = 0; h < comp.nH; ++h) {
                const int16_t* pSrc = st->pPlane[c] + int64_t(v) * 8 * nWidth + (m * comp.nH + h) * 8;
                for (int r = 0; r < 8; ++r)
                    for (int x = 0; x < 8; ++x)
                        block[r * 8 + x] = pSrc[r * nWidth + x];
                FDCT(block);
                Quantize(block, st->fRecip[comp.nQuant], natural);
                for (int k = 0; k < 64; ++k)
                    zz[k] = natural[pZz2Org[k]];
                jpgEncodingHuff(sink, zz, &pnDC[c], st->DC[comp.nDC], st->AC[comp.nAC]);
            }
        }
    }
}

// Codes the band of MCU-height lines that starts at image line nBandY; pLines
// holds the strip that starts at line nPosY.
int32_t CodeBand(QZJPGContext* ctx, QZJPGEncodeState* st, const uint8_t* pLines, int32_t nPosY, int32_t nBandY,
                 int32_t nPitch)
{
    QZJPGECS* ecs = ctx->pCurrentECS;
    const uint64_t ulWorst = uint64_t(st->nMCUsPerRow) * uint64_t(st->nBlocksPerMCU) * kBlockBound + 16;
    if (!jpgAllocateECSData(ecs, ulWorst < QZ_ECS_GROWTH ? QZ_ECS_GROWTH : ulWorst)) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate ECS\n", QZ_ERR_ALLOCATION);
        return QZ_ERR_ALLOCATION;
    }

    const int32_t rc = jpgSampleBand(ctx, st, pLines, nPosY, nBandY, nPitch);
    if (rc < 0)
        return rc;

    BitSink sink{st->ulAcc, st->nAccBits, ecs->pData + ecs->ulBytes};
    for (int32_t m = 0; m < st->nMCUsPerRow; ++m)
        jpgEncodeMCU(ctx, st, m, ecs->nDC, sink);
    st->ulAcc = sink.ulAcc;
    st->nAccBits = sink.nBits;
    ecs->ulBytes = static_cast<uint64_t>(sink.pOut - ecs->pData);
    ecs->nMCUs += st->nMCUsPerRow;
    return QZ_OK;
}

void PutHuffTable(QZByteWriter& w, const QZJPGHuffTable* t, uint8_t byClassId)
{
    w.PutMarker(JPG_DHT);
    w.PutWord(static_cast<uint16_t>(19 + t->nCount));
    w.PutByte(byClassId);
    w.PutBytes(t->byBits, 16);
    w.PutBytes(t->byValues, static_cast<uint64_t>(t->nCount));
}

// SOI, APP0 or APP14, COM, DQT, SOF0, DHT, SOS, the stuffed segment, EOI.
int32_t jpgWriteJFIFInfo(QZJPGContext* ctx)
{
    const QZJPGECS* ecs = ctx->pFirstECS;
    if (!ecs || !ecs->pData || ecs->ulLength == 0)
        return QZ_ERR_NO_CONTEXT;
    uint64_t ulStuffed = 0;
    for (const uint8_t *p = ecs->pData, *end = p + ecs->ulLength;
         (p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)))); ++p)
        ++ulStuffed;
    const uint64_t ulNeed = kHeaderBound + ecs->ulLength + ulStuffed;
    const uint64_t ulCapacity = ulNeed > kStreamFirstSize ? ulNeed : kStreamFirstSize;
    auto* pStream = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulCapacity, QZ_MEM_ZERO));
    if (!pStream) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate ECS\n", QZ_ERR_ALLOCATION);
        return QZ_ERR_ALLOCATION;
    }

    QZByteWriter w(pStream, ulCapacity);
    w.PutMarker(JPG_SOI);
    if (ctx->nNoTransform) {
        static const uint8_t kAdobe[12] = {'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0};   // transform 0
        w.PutMarker(JPG_APP14);
        w.PutWord(14);
        w.PutBytes(kAdobe, sizeof kAdobe);
    } else {
        static const uint8_t kJFIF[8] = {'J', 'F', 'I', 'F', 0, 1, 0, 1};   // version 1.0, dots per inch
        w.PutMarker(JPG_APP0);
        w.PutWord(16);
        w.PutBytes(kJFIF, sizeof kJFIF);
        w.PutWord(static_cast<uint16_t>(ctx->nXDensity));
        w.PutWord(static_cast<uint16_t>(ctx->nYDensity));
        w.PutByte(0);
        w.PutByte(0);
    }
    w.PutMarker(JPG_COM);
    w.PutWord(59);
    w.PutBytes(jpgEncoderBanner, 57);

    for (int i = 0; i < 4; ++i) {
        if (!ctx->pQuant[i])
            continue;
        w.PutMarker(JPG_DQT);
        w.PutWord(67);
        w.PutByte(static_cast<uint8_t>(i));
        for (int k = 0; k < 64; ++k)
            w.PutByte(ctx->pQuant[i]->byValue[pZz2Org[k]]);
    }

    w.PutMarker(JPG_SOF0);
    w.PutWord(static_cast<uint16_t>(8 + 3 * ctx->nComponents));
    w.PutByte(8);
    w.PutWord(static_cast<uint16_t>(ctx->nHeight));
    w.PutWord(static_cast<uint16_t>(ctx->nWidth));
    w.PutByte(static_cast<uint8_t>(ctx->nComponents));
    for (int c = 0; c < ctx->nComponents; ++c) {
        w.PutByte(static_cast<uint8_t>(c + 1));
        w.PutByte(static_cast<uint8_t>(ctx->Comp[c].nH * 16 + ctx->Comp[c].nV));
        w.PutByte(static_cast<uint8_t>(ctx->Comp[c].nQuant));
    }

    for (int i = 0; i < 4; ++i)
        if (ctx->pDC[i])
            PutHuffTable(w, ctx->pDC[i], static_cast<uint8_t>(i));
    for (int i = 0; i < 4; ++i)
        if (ctx->pAC[i])
            PutHuffTable(w, ctx->pAC[i], static_cast<uint8_t>(0x10 | i));

    w.PutMarker(JPG_SOS);
    w.PutWord(static_cast<uint16_t>(6 + 2 * ctx->nComponents));
    w.PutByte(static_cast<uint8_t>(ctx->nComponents));
    for (int c = 0; c < ctx->nComponents; ++c) {
        w.PutByte(static_cast<uint8_t>(c + 1));
        w.PutByte(static_cast<uint8_t>(ctx->Comp[c].nDC * 16 + ctx->Comp[c].nAC));
    }
    w.PutByte(0);
    w.PutByte(63);
    w.PutByte(0);

    // A 00 after every FF of the entropy-coded data.
    for (const uint8_t *p = ecs->pData, *end = p + ecs->ulLength; p < end;) {
        const auto* pFF = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
        const uint8_t* pStop = pFF ? pFF + 1 : end;
        w.PutBytes(p, static_cast<uint64_t>(pStop - p));
        if (pFF)
            w.PutByte(0);
        p = pStop;
    }
    w.PutMarker(JPG_EOI);
    if (w.Overflowed()) {
        FreeMemoryInternal(pStream);
        return QZ_ERR_NO_CONTEXT;
    }
    FreeMemoryInternal(ctx->pJFIF);
    ctx->pJFIF = pStream;
    ctx->ulJFIFSize = w.Position();
    ctx->ulJFIFCapacity = ulCapacity;
    return QZ_OK;
}

void BuildHuffCodes(const QZJPGHuffTable* t, HuffCodes* pCodes)
{
    for (int s = 0; s < 256; ++s) {
        const uint16_t wIndex = t->wSymbolIndex[s];
        pCodes->dwCode[s] = wIndex == QZ_HUFF_NO_SYMBOL ? 0 : uint32_t(t->bySize[wIndex]) << 16 | t->wCode[wIndex];
    }
}

int32_t NewEncodeState(QZJPGContext* ctx)
{
    QZJPGEncodeState* st = jpgNewRecord<QZJPGEncodeState>();
    if (!st)
        return QZ_ERR_ALLOCATION;
    ctx->pEncode = st;
    st->nPaddedWidth = (ctx->nWidth + ctx->nMCUWidth - 1) / ctx->nMCUWidth * ctx->nMCUWidth;
    st->nMCUsPerRow = st->nPaddedWidth / ctx->nMCUWidth;
    uint64_t ulSamples = 0;
    for (int c = 0; c < ctx->nComponents; ++c) {
        const QZJPGComponent& comp = ctx->Comp[c];
        st->nBlocksPerMCU += comp.nH * comp.nV;
        st->nPlaneWidth[c] = st->nPaddedWidth / comp.nStepH;
        ulSamples += uint64_t(st->nPlaneWidth[c]) * 8 * uint64_t(comp.nV);
    }
    st->pTables = ctx->nNoTransform ? &jpgAsIsTables : &jpgYCbCrTables;
    st->pPlane[0] = static_cast<int16_t*>(AllocateMemoryInternal(nullptr, ulSamples * sizeof(int16_t), 0));
    if (!st->pPlane[0])
        return QZ_ERR_ALLOCATION;
    for (int c = 1; c < ctx->nComponents; ++c)
        st->pPlane[c] = st->pPlane[c - 1] + int64_t(st->nPlaneWidth[c - 1]) * 8 * ctx->Comp[c - 1].nV;
    for (int i = 0; i < 2; ++i) {
        if (ctx->pQuant[i])
            for (int k = 0; k < 64; ++k)
                st->fRecip[i][k] = Reciprocal(ctx->pQuant[i]->nScaled[k]);
        if (ctx->pDC[i])
            BuildHuffCodes(ctx->pDC[i], &st->DC[i]);
        if (ctx->pAC[i])
            BuildHuffCodes(ctx->pAC[i], &st->AC[i]);
    }
    return jpgGetRGBChannelSequence(ctx->nBytesPerPixel, ctx->nChannelSeq, st->nOffsets);
}

int32_t CheckEncoderParameters(const int32_t* pnId, int32_t lSampling, int32_t lQuality, int32_t lBitsPerPixel,
                               int32_t lChannelSeq, int32_t lWidth, int32_t lHeight)
{
    if (!pnId)
        return QZ_ERR_PARAMETER;
    if (lSampling != QZ_SAMPLING_1X1 && lSampling != QZ_SAMPLING_1X2 && lSampling != QZ_SAMPLING_2X1 &&
        lSampling != QZ_SAMPLING_2X2 && lSampling != QZ_SAMPLING_NONE)
        return QZ_ERR_PARAMETER;
    if (lQuality > 100)
        return QZ_ERR_PARAMETER;
    if ((lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) || lWidth > kMaxSide ||
        lHeight > kMaxSide || lChannelSeq < 0 || lChannelSeq > 5)
        return QZ_ERR_NOT_SUPPORTED;
    if (lBitsPerPixel != 8 && lSampling == QZ_SAMPLING_NONE)
        return QZ_ERR_PARAMETER;
    if (lWidth <= 0 || lHeight < 0)
        return QZ_ERR_PARAMETER;
    return QZ_OK;
}

int32_t OpenEncoder(int32_t* pnId, int32_t lCompactMode, int32_t lSampling, int32_t lQuality, int32_t lBitsPerPixel,
                    int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lXDensity, int32_t lYDensity)
{
    int32_t rc = jpgAssignImageId(pnId);
    if (rc < 0)
        return rc;
    QZJPGContext* ctx = nullptr;
    if ((rc = jpgOpenJpegContext(*pnId, &ctx)) < 0)
        return rc;

    ctx->nCompactMode = lCompactMode ? 1 : 0;
    ctx->nBytesPerPixel = lBitsPerPixel / 8;
    ctx->nChannelSeq = lChannelSeq;
    ctx->nComponents = lBitsPerPixel == 8 ? 1 : 3;
    ctx->nPrecision = 8;
    ctx->nWidth = lWidth;
    ctx->nHeight = lHeight == 0 ? kMaxSide : lHeight;
    ctx->nXDensity = lXDensity;
    ctx->nYDensity = lYDensity;
    ctx->nNoTransform = lBitsPerPixel == 24 && lChannelSeq == 0;
    ctx->nFrameType = JPG_SOF0;
    int32_t nMaxH = 1, nMaxV = 1;
    for (int c = 0; c < ctx->nComponents; ++c) {
        QZJPGComponent& comp = ctx->Comp[c];
        const int nShift = 4 - 2 * c;   // bits 5,4 / 3,2 / 1,0 of the sampling code
        comp.nH = ctx->nComponents == 3 && (lSampling >> (nShift + 1)) & 1 ? 2 : 1;
        comp.nV = ctx->nComponents == 3 && (lSampling >> nShift) & 1 ? 2 : 1;
        comp.nQuant = comp.nDC = comp.nAC = c == 0 ? 0 : 1;
        nMaxH = comp.nH > nMaxH ? comp.nH : nMaxH;
        nMaxV = comp.nV > nMaxV ? comp.nV : nMaxV;
    }
    ctx->nMCUWidth = 8 * nMaxH;
    ctx->nMCUHeight = 8 * nMaxV;
    for (int c = 0; c < ctx->nComponents; ++c) {
        ctx->Comp[c].nStepH = ctx->nMCUWidth / 8 / ctx->Comp[c].nH;
        ctx->Comp[c].nStepV = ctx->nMCUHeight / 8 / ctx->Comp[c].nV;
    }

    const int nTables = ctx->nComponents == 1 ? 1 : 2;
    for (int i = 0; i < nTables; ++i) {
        ctx->pQuant[i] = jpgNewRecord<QZJPGQuantTable>();
        ctx->pDC[i] = jpgNewRecord<QZJPGHuffTable>();
        ctx->pAC[i] = jpgNewRecord<QZJPGHuffTable>();
        if (!ctx->pQuant[i] || !ctx->pDC[i] || !ctx->pAC[i]) {
            QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", *pnId, QZ_ERR_ALLOCATION,
                  static_cast<int>(sizeof(QZJPGHuffTable)));
            return QZ_ERR_ALLOCATION;
        }
    }
    QZJPGQuantTable* pTables[2] = {ctx->pQuant[0], ctx->pQuant[1]};
    if ((rc = jpgInitBaselineDCTQuantTb(pTables, lQuality)) < 0)
        return rc;
    for (int i = 0; i < nTables; ++i) {
        if ((rc = jpgBuildQuantTb(1, ctx->pQuant[i], 11)) < 0 ||
            (rc = jpgInitBaselineDCTHuffmanTb(ctx->pDC[i], 0, i)) < 0 ||
            (rc = jpgInitBaselineDCTHuffmanTb(ctx->pAC[i], 1, i)) < 0)
            return rc;
    }

    ctx->pFirstECS = ctx->pCurrentECS = jpgAllocateFirstECS(&ctx->nECSCount, QZ_ECS_FIRST_SIZE);
    if (!ctx->pFirstECS) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d, Allocate ECS\n", *pnId, QZ_ERR_ALLOCATION);
        return QZ_ERR_ALLOCATION;
    }
    ctx->nRestartInterval = 0;
    return NewEncodeState(ctx);
}

int32_t CheckStrip(QZJPGContext* ctx, const uint8_t* pLines, int32_t lPosY, int32_t lLines, int32_t lBytesPerLine,
                   uint64_t* pulSize)
{
    if (!ctx)
        return QZ_ERR_NO_CONTEXT;
    if (ctx->nWidth < 1 || ctx->nWidth > kMaxSide || ctx->nHeight < 1 || ctx->nHeight > kMaxSide)
        return QZ_ERR_NOT_SUPPORTED;
    if (!pLines || lPosY < 0 || lPosY >= ctx->nHeight || lLines < 0 || lLines > ctx->nHeight)
        return QZ_ERR_PARAMETER;
    const int32_t nEnd = lPosY + lLines < ctx->nHeight ? lPosY + lLines : ctx->nHeight;
    if (lLines % 16 != 0 && nEnd < ctx->nHeight)
        return QZ_ERR_PARAMETER;
    if (!pulSize)
        return QZ_ERR_PARAMETER;
    if (lPosY == 0)
        *pulSize = 0;
    int32_t nOffsets[4];
    if (jpgGetRGBChannelSequence(ctx->nBytesPerPixel, ctx->nChannelSeq, nOffsets) < 0)
        return QZ_ERR_PARAMETER;
    if (!ctx->pCurrentECS || !ctx->pEncode)
        return QZ_ERR_NO_CONTEXT;
    // The whole pixel is read, so the pitch must hold whole pixels.
    if (int64_t(lBytesPerLine) < int64_t(ctx->nWidth) * ctx->nBytesPerPixel)
        return QZ_ERR_PARAMETER;
    // Strips follow each other; a skipped or repeated strip would code wrong lines.
    if (lPosY != ctx->pEncode->nNextLine)
        return QZ_ERR_PARAMETER;
    return QZ_OK;
}

int32_t WriteStrip(QZJPGContext* ctx, const uint8_t* pLines, int32_t lPosY, int32_t lLines, int32_t lBytesPerLine,
                   uint64_t* pulSize)
{
    int32_t rc = CheckStrip(ctx, pLines, lPosY, lLines, lBytesPerLine, pulSize);
    if (rc < 0)
        return rc;
    if (lPosY == 0)
        ctx->nRestartInterval = 0;
    QZJPGEncodeState* st = ctx->pEncode;
    const int32_t nEnd = lPosY + lLines < ctx->nHeight ? lPosY + lLines : ctx->nHeight;
    for (int32_t y = lPosY; y < nEnd; y += ctx->nMCUHeight)
        if ((rc = CodeBand(ctx, st, pLines, lPosY, y, lBytesPerLine)) < 0)
            return rc;
    st->nNextLine = nEnd;
    if (nEnd < ctx->nHeight)
        return QZ_OK;

    QZJPGECS* ecs = ctx->pCurrentECS;
    BitSink sink{st->ulAcc, st->nAccBits, ecs->pData + ecs->ulBytes};
    sink.Flush();
    ecs->ulBytes = ecs->ulLength = static_cast<uint64_t>(sink.pOut - ecs->pData);
    if ((rc = jpgWriteJFIFInfo(ctx)) < 0)
        return rc;
    *pulSize = ctx->ulJFIFSize;
    jpgFreeECS(ctx->pFirstECS);
    ctx->pFirstECS = ctx->pCurrentECS = nullptr;
    jpgFreeEncodeState(ctx->pEncode);
    ctx->pEncode = nullptr;
    return QZ_OK;
}

} // namespace

const char jpgEncoderBanner[] = "Brightleaf JPG Library, own baseline JPEG encoder 1.4.8.0";
static_assert(sizeof jpgEncoderBanner == 58, "57 characters");

const uint8_t jpgStdLuminanceQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t jpgStdChrominanceQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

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

    const uint8_t* const kBase[2] = {jpgStdLuminanceQuant, jpgStdChrominanceQuant};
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

int32_t jpgInitBaselineDCTHuffmanTb(QZJPGHuffTable* pTable, int32_t nClass, int32_t nId)
{
    if (!pTable || nClass < 0 || nClass > 1 || nId < 0 || nId > 1)
        return QZ_ERR_PARAMETER;
    const HuffSpec& spec = *kHuffSpecs[nClass][nId];
    std::memset(pTable, 0, sizeof *pTable);
    std::memcpy(pTable->byBits, spec.byBits, sizeof spec.byBits);
    std::memcpy(pTable->byValues, spec.byValues, static_cast<size_t>(spec.nCount));
    pTable->nCount = spec.nCount;
    return jpgBuildHuffTb(pTable);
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

int32_t QZJPGJpegEncoder(int32_t* pnId, int32_t lCompactMode, int32_t lSampling, int32_t lQuality,
                         int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight,
                         int32_t lXDensity, int32_t lYDensity)
{
    int32_t rc = CheckEncoderParameters(pnId, lSampling, lQuality, lBitsPerPixel, lChannelSeq, lWidth, lHeight);
    if (rc >= 0)
        rc = OpenEncoder(pnId, lCompactMode, lSampling, lQuality, lBitsPerPixel, lChannelSeq, lWidth, lHeight,
                         lXDensity, lYDensity);
    if (rc < 0) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", pnId ? *pnId : 0, rc);
        QZJPGResetJpeg(pnId);
    }
    return rc;
}

int32_t QZJPGWriteStrip(int32_t* pnId, const uint8_t* pLines, int32_t lPosY, int32_t lLines, int32_t lBytesPerLine,
                        uint64_t* pulSize)
{
    if (!pnId) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    const int32_t rc = WriteStrip(jpgGetJpegContext(*pnId), pLines, lPosY, lLines, lBytesPerLine, pulSize);
    if (rc < 0) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", *pnId, rc);
        QZJPGResetJpeg(pnId);
        if (pulSize)
            *pulSize = 0;
    }
    return rc;
}

int32_t QZJPGWriteImage(int32_t* pnId, const uint8_t* pImage, int32_t lBytesPerLine, uint64_t* pulSize)
{
    const QZJPGContext* ctx = pnId ? jpgGetJpegContext(*pnId) : nullptr;
    return QZJPGWriteStrip(pnId, pImage, 0, ctx ? ctx->nHeight : 0, lBytesPerLine, pulSize);
}

int32_t QZJPGReadJFIF(int32_t* pnId, uint8_t* pBuffer, uint64_t ulSize)
{
    if (!pnId) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    const QZJPGContext* ctx = jpgGetJpegContext(*pnId);
    int32_t rc = QZ_OK;
    if (!ctx || !ctx->pJFIF || ctx->ulJFIFSize == 0)
        rc = QZ_ERR_NO_CONTEXT;
    else if (!pBuffer || ulSize < ctx->ulJFIFSize)
        rc = QZ_ERR_PARAMETER;
    else
        std::memcpy(pBuffer, ctx->pJFIF, ctx->ulJFIFSize);
    if (rc < 0)
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", *pnId, rc);
    QZJPGResetJpeg(pnId);
    return rc;
}
