// The encoder's colour stage: pixels of a band through fixed-point tables
// into the sample planes of its components, chroma point-sampled.
#include "imagelib/JPGEncStages.h"

namespace {

constexpr int32_t jpgFix(double k) { return static_cast<int32_t>(k * 4096 + 0.5); }

constexpr uint64_t kFieldMask = (uint64_t(1) << QZ_COLOR_FIELD_BITS) - 1;

// Steps of R, G, B for each component, and the constant of each component.
constexpr QZJPGColorTables jpgCreateRGBToYCbCr(const int32_t (&step)[3][3], const int32_t (&add)[3])
{
    QZJPGColorTables t{};
    for (int n = 0; n < 256; ++n) {
        for (int c = 0; c < 3; ++c) {
            // A negative step gets 255 x |step| added; the B entry gives it back.
            const int32_t biasR = step[c][0] < 0 ? -255 * step[c][0] : 0;
            const int32_t biasG = step[c][1] < 0 ? -255 * step[c][1] : 0;
            const int32_t vR = n * step[c][0] + biasR, vG = n * step[c][1] + biasG;
            const int32_t vB = n * step[c][2] + add[c] - biasR - biasG;
            t.r[n] |= uint64_t(vR) << (QZ_COLOR_FIELD_BITS * c);
            t.g[n] |= uint64_t(vG) << (QZ_COLOR_FIELD_BITS * c);
            t.b[n] |= uint64_t(vB) << (QZ_COLOR_FIELD_BITS * c);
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

constexpr QZJPGColorTables jpgYCbCrTables = jpgCreateRGBToYCbCr(kYCbCrSteps, kYCbCrAdd);
constexpr QZJPGColorTables jpgAsIsTables = jpgCreateRGBToYCbCr(kAsIsSteps, kNoAdd);

static_assert(kYCbCrSteps[1][0] == -690 && kYCbCrSteps[2][1] == -1714 && kYCbCrSteps[2][2] == -332,
              "truncated toward zero");
// Every field sum stays inside its 21 bits: below 2^20 at most, and not negative.
static_assert(255 * (690 + 1356 + 2048) + (128 * 4096 - 255 * (690 + 1356)) < (1 << 20));
static_assert(128 * 4096 - 255 * (1714 + 332) > 0);

// The samples of the N components from c0 on, which share their steps, for
// one line: nCount samples at every step-th pixel, the line extended to the
// right by its last pixel.
template <int BPP, int STEP, int C0, int N>
void jpgSampleLine(const uint8_t* pLine, int32_t nWidth, int32_t nCount, const int32_t* pOffsets, const QZJPGColorTables* t,
                 int16_t* const* ppOut)
{
    const int32_t oR = pOffsets[0], oG = pOffsets[1], oB = pOffsets[2];
    auto convert = [&](const uint8_t* p, int16_t* pSamples) {
        if constexpr (BPP == 1) {
            pSamples[0] = static_cast<int16_t>(p[0] - 128);   // the gray byte as it is
        } else {
            const uint64_t ulSum = t->r[p[oR]] + t->g[p[oG]] + t->b[p[oB]];
            for (int c = 0; c < N; ++c)
                pSamples[c] = static_cast<int16_t>(int32_t(((ulSum >> (QZ_COLOR_FIELD_BITS * (C0 + c))) & kFieldMask) >> 12) - 128);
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

using ConvertFn = void (*)(const uint8_t*, int32_t, int32_t, const int32_t*, const QZJPGColorTables*, int16_t* const*);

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


} // namespace

const QZJPGColorTables* jpgEncoderColorTables(int32_t nNoTransform)
{
    return nNoTransform ? &jpgAsIsTables : &jpgYCbCrTables;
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
