// Depth and colour conversions, one-bit output, the device YCC encodings, gamma, copy.
#include "scan/ImageProcessStages.h"

#include <cstdlib>

namespace {

struct ColorToGrayWork {
    uint32_t dwFilter;     // 1..3: that byte of the pixel; 0: weighted
    uint32_t dwWeight[3];  // scaled by 10000
};

struct HalftoneWork {
    uint32_t dwLine;       // lines since Reset
    uint8_t bPattern[64];
};

struct ErrorDiffusionWork {
    uint32_t dwLine;       // lines since Reset
    int16_t* pError;       // rows A and B, 2 x Pixel + 45 entries
};

// The shared coefficients and tables of the YCC-to-colour stages.
struct YCCToColorWork {
    int32_t lCrR, lCrG, lCbG, lCbB;
    int32_t lY2000[256];
    int32_t lC128[256];
    uint8_t bClip[3][1024];   // results -384..639, gamma applied when asked
};

constexpr int kClipLow = -384;
constexpr int kClipHigh = 639;

template <int kOutBytes> void ColorToGray(IPStage* pStage)
{
    const ColorToGrayWork& w = *WorkData<ColorToGrayWork>(pStage);
    ForEachLine(pStage, 3, kOutBytes, [&](const uint8_t* s, uint8_t* d) {
        const uint8_t g = w.dwFilter
            ? s[w.dwFilter - 1]
            : static_cast<uint8_t>((s[0] * w.dwWeight[0] + s[1] * w.dwWeight[1] + s[2] * w.dwWeight[2]) /
                                   10000u);
        for (int i = 0; i < kOutBytes; ++i)
            d[i] = g;
    });
}

// One-bit output: every byte starts black, clearing a bit makes its pixel white.
bool SizeBitOutput(IPStage* pStage, uint64_t qwPixels)
{
    if (!SizeOutput(pStage, qwPixels / 8))
        return false;
    std::memset(pStage->pDst, 0xFF, pStage->dwDstSize);
    return true;
}

inline void ClearBit(uint8_t* pDst, uint64_t qwPixel)
{
    pDst[qwPixel >> 3] &= static_cast<uint8_t>(~(0x80u >> (qwPixel & 7)));
}

uint8_t ClipColor(const YCCToColorWork& w, int iChannel, int64_t llValue)
{
    const int64_t i = llValue < kClipLow ? kClipLow : llValue > kClipHigh ? kClipHigh : llValue;
    return w.bClip[iChannel][i - kClipLow];
}

// One pixel from luma and chroma bytes: R, G, B.
inline void YCCToColor(const YCCToColorWork& w, uint8_t y, uint8_t cb, uint8_t cr, uint8_t* pOut)
{
    const int64_t Y = w.lY2000[y];
    const int64_t Cb = w.lC128[cb];
    const int64_t Cr = w.lC128[cr];
    pOut[0] = ClipColor(w, 0, (Y + w.lCrR * Cr) / 2000);
    pOut[1] = ClipColor(w, 1, (Y + w.lCbG * Cb + w.lCrG * Cr) / 2000);
    pOut[2] = ClipColor(w, 2, (Y + w.lCbB * Cb) / 2000);
}

// Shared Init of Q7YCCToC24 and BenchYCC422ToC24; the Q7 layout pairs pixels.
void InitYCCToColor(IPStage* pStage, bool blPixelPairs)
{
    const auto& p = StageParameter<CImageProcess_YCCDecodeParameter>(pStage);
    const double kr = p.fYCCRPart, kg = p.fYCCGPart, kb = p.fYCCBPart;
    if (Refuse(pStage, p.Pixel == 0 || (blPixelPairs && p.Pixel % 2 != 0) || kg == 0.0))
        return;
    YCCToColorWork* w = NewWorkData<YCCToColorWork>(pStage);
    if (!w)
        return;
    w->lCrR = TruncToInt((2 - 2 * kr) * 2000);
    w->lCrG = TruncToInt(-2 * (kr - kr * kr) / kg * 2000);
    w->lCbG = TruncToInt(-2 * (kb - kb * kb) / kg * 2000);
    w->lCbB = TruncToInt((2 - 2 * kb) * 2000);
    for (int v = 0; v < 256; ++v) {
        w->lY2000[v] = v * 2000;
        w->lC128[v] = v - 128;
    }
    for (int c = 0; c < 3; ++c) {
        for (int v = kClipLow; v <= kClipHigh; ++v) {
            const int clipped = v < 0 ? 0 : v > 255 ? 255 : v;
            w->bClip[c][v - kClipLow] =
                p.blApplyGamma ? p.bGammaTable[c + 1][clipped] : static_cast<uint8_t>(clipped);
        }
    }
}

// The stored chroma is the low byte of (chroma - 128). Chroma just below +128 (saturated red
// or blue) truncates to 0 there, whose low byte reads back as -128: keep it in range instead.
uint8_t ChromaByte(int lAverage)
{
    return static_cast<uint8_t>(lAverage > -1 ? -1 : lAverage < -256 ? -256 : lAverage);
}

} // namespace

void DoDuplicateBytes(IPStage* pStage)
{
    ForEachLine(pStage, 1, 2, [](const uint8_t* s, uint8_t* d) { d[0] = d[1] = s[0]; });
}

void CImageProcess::InitColorToGray(CImageProcess_StageInformation* pStage)
{
    const auto& p = StageParameter<CImageProcess_ColorToGrayParameter>(pStage);
    // A filter past the pixel's three bytes would read the next pixel or past the line.
    if (Refuse(pStage, p.ColorFilter > 3))
        return;
    ColorToGrayWork* w = NewWorkData<ColorToGrayWork>(pStage);
    if (!w)
        return;
    w->dwFilter = p.ColorFilter;
    w->dwWeight[0] = static_cast<uint32_t>(TruncToInt(p.CofficientR * 10000));
    w->dwWeight[1] = static_cast<uint32_t>(TruncToInt(p.CofficientG * 10000));
    w->dwWeight[2] = static_cast<uint32_t>(TruncToInt(p.CofficientB * 10000));
}

void DoC24ToG16(IPStage* pStage) { ColorToGray<2>(pStage); }

void DoC24ToG8(IPStage* pStage) { ColorToGray<1>(pStage); }

void DoG8ToLineart(IPStage* pStage)
{
    const uint8_t bThreshold = StageParameter<CImageProcess_LineartParameter>(pStage).bThreshold;
    if (!SizeBitOutput(pStage, pStage->dwSrcSize))
        return;
    const uint8_t* s = pStage->pSrc;
    for (uint32_t i = 0; i < pStage->dwDstSize; ++i, s += 8) {
        uint8_t b = 0xFF;
        for (int k = 0; k < 8; ++k)
            if (s[k] > bThreshold)
                b &= static_cast<uint8_t>(~(0x80u >> k));
        pStage->pDst[i] = b;
    }
}

void InitG8ToHalftone(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_HalftoneParameter>(pStage);
    if (Refuse(pStage, p.Pixel == 0))
        return;
    HalftoneWork* w = NewWorkData<HalftoneWork>(pStage);
    if (!w)
        return;
    const uint8_t* pPattern = p.blCustomHalftoneTable ? p.bCustomTable
        : p.bTableIndex < 16                          ? CImageProcess_HalftoneTable[p.bTableIndex]
                                                      : CImageProcess_HalftoneTable[0];
    std::memcpy(w->bPattern, pPattern, sizeof w->bPattern);
}

// Halftone and error diffusion keep their line counter in the first word of their work data.
void ResetLineCounter(IPStage* pStage) { std::memset(pStage->pWorkData, 0, sizeof(uint32_t)); }

void DoG8ToHalftone(IPStage* pStage)
{
    const uint32_t dwPixel = StageParameter<CImageProcess_HalftoneParameter>(pStage).Pixel;
    HalftoneWork& w = *WorkData<HalftoneWork>(pStage);
    const uint64_t qwLines = pStage->dwSrcSize / dwPixel;
    const uint64_t qwPixels = qwLines * dwPixel;
    if (!SizeBitOutput(pStage, qwPixels))
        return;
    // The pattern column is the bit position in the output byte, running on across line ends.
    const uint64_t qwWritten = uint64_t(pStage->dwDstSize) * 8;
    uint64_t i = 0;
    for (uint64_t L = 0; L < qwLines; ++L) {
        const uint8_t* pRow = w.bPattern + ((w.dwLine + L) & 7) * 8;
        for (uint32_t x = 0; x < dwPixel && i < qwWritten; ++x, ++i)
            if (pRow[i & 7] < pStage->pSrc[i])
                ClearBit(pStage->pDst, i);
    }
    w.dwLine += static_cast<uint32_t>(qwLines);
}

void InitG8ToErrorDiffusion(IPStage* pStage)
{
    const uint32_t dwPixel = StageParameter<CImageProcess_PixelParameter>(pStage).Pixel;
    if (Refuse(pStage, dwPixel == 0))
        return;
    ErrorDiffusionWork* w = NewWorkData<ErrorDiffusionWork>(pStage);
    if (!w)
        return;
    w->pError = static_cast<int16_t*>(ImageProcessAlloc(4 * size_t(dwPixel) + 90));
    if (!w->pError)
        pStage->lErrorCode = LX_IP_NO_MEMORY;
}

void DoG8ToErrorDiffusion(IPStage* pStage)
{
    const uint32_t P = StageParameter<CImageProcess_PixelParameter>(pStage).Pixel;
    ErrorDiffusionWork& w = *WorkData<ErrorDiffusionWork>(pStage);
    const uint64_t qwLines = pStage->dwSrcSize / P;
    if (!SizeBitOutput(pStage, qwLines * P))
        return;
    if (w.dwLine == 0)
        std::memset(w.pError, 0xFF, 4 * size_t(P));
    const uint64_t qwWritten = uint64_t(pStage->dwDstSize) * 8;
    for (uint64_t L = 0; L < qwLines; ++L) {
        const uint8_t* g = pStage->pSrc + L * P;
        const uint8_t* below = L + 1 < qwLines ? g + P : g;
        // The rows overlap by one entry: the last pixel written to row A lands on row B's
        // first entry, and row B's last one just after row B. This is the specified pattern.
        const bool blWriteA = ((w.dwLine + L) & 1) != 0;
        int16_t* wr = blWriteA ? w.pError : w.pError + P;
        const int16_t* rd = blWriteA ? w.pError + P : w.pError;
        for (uint32_t x = 0; x < P; ++x) {
            const int m = 255 - g[x];
            const int l = 255 - below[x];
            const bool blLast = x + 1 == P;
            const int t = blLast ? l : 255 - below[x + 1];
            const int o = blLast ? m : 255 - g[x + 1];
            const int u = blLast ? 0 : std::abs(t - l) + std::abs(m - o);
            int v = 0;
            if (std::abs(m - l) + std::abs(t - o) + u <= 70)
                v = blLast ? (7 * wr[x] + 9 * rd[x]) / 16
                           : (7 * wr[x] + rd[x] + 5 * rd[x + 1] + 3 * rd[x + 2]) / 16;
            const int e = m + v;
            const bool blBlack = e >= 128;
            wr[x + 1] = static_cast<int16_t>(e >= 256 || e < 0 ? 0 : blBlack ? e - 255 : e);
            const uint64_t i = L * P + x;
            if (!blBlack && i < qwWritten)
                ClearBit(pStage->pDst, i);
        }
    }
    w.dwLine += static_cast<uint32_t>(qwLines);
}

void TerminateG8ToErrorDiffusion(IPStage* pStage)
{
    if (ErrorDiffusionWork* w = WorkData<ErrorDiffusionWork>(pStage))
        ImageProcessFree(w->pError);
}

void CImageProcess::RGBtoYCrCb(const CImageProcess_YCCEncodeParameter* pParameter, int* pR, int* pG,
                               int* pB)
{
    const double R = *pR, G = *pG, B = *pB;
    const double Y = pParameter->fYCCRPart * R + pParameter->fYCCGPart * G + pParameter->fYCCBPart * B;
    *pR = Y > 255 ? 255 : Y < 0 ? 0 : TruncToInt(Y);
    *pG = TruncToInt((R - Y) / (2 - 2 * pParameter->fYCCRPart) - 128);
    *pB = TruncToInt((B - Y) / (2 - 2 * pParameter->fYCCBPart) - 128);
}

void InitC24ToQ7YCC(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_YCCEncodeParameter>(pStage);
    // Pixel pairs share their chroma; the weights divide the chroma.
    Refuse(pStage, p.Pixel == 0 || p.Pixel % 2 != 0 || p.fYCCRPart == 1.0 || p.fYCCBPart == 1.0);
}

void DoC24ToQ7YCC(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_YCCEncodeParameter>(pStage);
    const uint64_t qwLine = 3 * uint64_t(p.Pixel);
    // A line pair in, 3 x Pixel bytes out: Y of A(x), B(x), A(x+1), B(x+1), Cr, Cb.
    ForEachLine(pStage, 2 * qwLine, qwLine, [&](const uint8_t* a, uint8_t* d) {
        const uint8_t* b = a + qwLine;
        for (uint32_t x = 0; x < p.Pixel; x += 2, d += 6) {
            const uint8_t* px[4] = {a + 3 * x, b + 3 * x, a + 3 * x + 3, b + 3 * x + 3};
            int sumCr = 0, sumCb = 0;
            for (int k = 0; k < 4; ++k) {
                int y = px[k][0], cr = px[k][1], cb = px[k][2];
                CImageProcess::RGBtoYCrCb(&p, &y, &cr, &cb);
                d[k] = static_cast<uint8_t>(y);
                sumCr += cr;
                sumCb += cb;
            }
            d[4] = ChromaByte(sumCr / 4);
            d[5] = ChromaByte(sumCb / 4);
        }
    });
}

void InitQ7YCCToC24(IPStage* pStage) { InitYCCToColor(pStage, true); }

void DoQ7YCCToC24(IPStage* pStage)
{
    const uint32_t P = StageParameter<CImageProcess_YCCDecodeParameter>(pStage).Pixel;
    const YCCToColorWork& w = *WorkData<YCCToColorWork>(pStage);
    const uint64_t qwLine = 3 * uint64_t(P);
    ForEachLine(pStage, qwLine, 2 * qwLine, [&](const uint8_t* s, uint8_t* a) {
        uint8_t* b = a + qwLine;
        for (uint32_t x = 0; x < P; x += 2, s += 6) {
            YCCToColor(w, s[0], s[5], s[4], a + 3 * x);
            YCCToColor(w, s[1], s[5], s[4], b + 3 * x);
            YCCToColor(w, s[2], s[5], s[4], a + 3 * x + 3);
            YCCToColor(w, s[3], s[5], s[4], b + 3 * x + 3);
        }
    });
}

void InitBenchYCC422ToC24(IPStage* pStage) { InitYCCToColor(pStage, false); }

void DoBenchYCC422ToC24(IPStage* pStage)
{
    const uint32_t P = StageParameter<CImageProcess_YCCDecodeParameter>(pStage).Pixel;
    const YCCToColorWork& w = *WorkData<YCCToColorWork>(pStage);
    // Rows of a pair: Y of line A, Y of line B, Cb, Cr.
    ForEachLine(pStage, 4 * uint64_t(P), 6 * uint64_t(P), [&](const uint8_t* s, uint8_t* a) {
        const uint8_t* cb = s + 2 * size_t(P);
        const uint8_t* cr = s + 3 * size_t(P);
        uint8_t* b = a + 3 * size_t(P);
        for (uint32_t x = 0; x < P; ++x) {
            YCCToColor(w, s[x], cb[x], cr[x], a + 3 * x);
            YCCToColor(w, s[P + x], cb[x], cr[x], b + 3 * x);
        }
    });
}

void InitBenchYCC422ToTrueGray(IPStage* pStage)
{
    Refuse(pStage, StageParameter<CImageProcess_TrueGrayParameter>(pStage).Pixel == 0);
}

void DoBenchYCC422ToTrueGray(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_TrueGrayParameter>(pStage);
    const uint64_t qwRows = 2 * uint64_t(p.Pixel);
    ForEachLine(pStage, 2 * qwRows, qwRows, [&](const uint8_t* s, uint8_t* d) {
        if (!p.blApplyGamma) {
            std::memcpy(d, s, qwRows);
            return;
        }
        for (uint64_t i = 0; i < qwRows; ++i)
            d[i] = p.bGammaTable[s[i]];
    });
}

void InitSWGamma(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_SWGammaParameter>(pStage);
    Refuse(pStage, p.dwChannels < 1 || p.dwChannels > 3 || p.dwPixels == 0);
}

void DoSWGamma(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_SWGammaParameter>(pStage);
    const uint64_t qwLine = uint64_t(p.dwChannels) * p.dwPixels;
    ForEachLine(pStage, qwLine, qwLine, [&](const uint8_t* s, uint8_t* d) {
        for (uint64_t i = 0; i < qwLine; i += p.dwChannels)
            for (uint32_t c = 0; c < p.dwChannels; ++c)
                d[i + c] = p.bTable[c][s[i + c]];
    });
}

void DoNoProcessing(IPStage* pStage)
{
    if (SizeOutput(pStage, pStage->dwSrcSize) && pStage->dwSrcSize)
        std::memcpy(pStage->pDst, pStage->pSrc, pStage->dwSrcSize);
}
