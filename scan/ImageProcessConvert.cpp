// Depth and colour conversions, one-bit output, the device YCC encodings, gamma, copy.
#include "scan/ImageProcessStages.h"

#include <cstdlib>

namespace lxip {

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
    int64_t llCbG, llCrG;
    int64_t llRed[256];       // floor(CrR x (Cr - 128) / 2000)
    int64_t llBlue[256];      // floor(CbB x (Cb - 128) / 2000)
    uint8_t bClip[3][1024];   // results -384..639, gamma applied when asked
};

// The chroma terms of one colour, shared by the pixels of a group.
struct ChromaTerms {
    int64_t r, g, b;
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

// One-bit output, most significant bit first, a set bit black; pixels of a last partial
// byte are left out.
class BitWriter {
public:
    explicit BitWriter(IPStage* pStage) : m_p(pStage->pDst), m_pEnd(pStage->pDst + pStage->dwDstSize) {}
    void Put(bool blBlack)
    {
        m_dwBits = (m_dwBits << 1) | uint32_t(blBlack);
        if (++m_nBits == 8) {
            if (m_p < m_pEnd)
                *m_p++ = static_cast<uint8_t>(m_dwBits);
            m_dwBits = 0;
            m_nBits = 0;
        }
    }

private:
    uint8_t* m_p;
    uint8_t* m_pEnd;
    uint32_t m_dwBits = 0;
    int m_nBits = 0;
};

uint8_t ClipColor(const YCCToColorWork& w, int iChannel, int64_t llValue)
{
    const int64_t i = llValue < kClipLow ? kClipLow : llValue > kClipHigh ? kClipHigh : llValue;
    return w.bClip[iChannel][i - kClipLow];
}

int64_t FloorDiv2000(int64_t v) { return v >= 0 ? v / 2000 : -((1999 - v) / 2000); }

// R = (2000 Y + CrR (Cr - 128)) / 2000 truncated, then limited to 0..255, equals Y plus the
// floored chroma term limited the same way: the two differ only for results below 0.
ChromaTerms ChromaOf(const YCCToColorWork& w, uint8_t cb, uint8_t cr)
{
    return {w.llRed[cr], FloorDiv2000(w.llCbG * (cb - 128) + w.llCrG * (cr - 128)), w.llBlue[cb]};
}

inline void YCCToColor(const YCCToColorWork& w, uint8_t y, const ChromaTerms& c, uint8_t* pOut)
{
    pOut[0] = ClipColor(w, 0, y + c.r);
    pOut[1] = ClipColor(w, 1, y + c.g);
    pOut[2] = ClipColor(w, 2, y + c.b);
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
    const int64_t llCrR = TruncToInt((2 - 2 * kr) * 2000);
    w->llCrG = TruncToInt(-2 * (kr - kr * kr) / kg * 2000);
    w->llCbG = TruncToInt(-2 * (kb - kb * kb) / kg * 2000);
    const int64_t llCbB = TruncToInt((2 - 2 * kb) * 2000);
    for (int v = 0; v < 256; ++v) {
        w->llRed[v] = FloorDiv2000(llCrR * (v - 128));
        w->llBlue[v] = FloorDiv2000(llCbB * (v - 128));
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

void DoC24ToG16(IPStage* pStage) { ColorToGray<2>(pStage); }

void DoC24ToG8(IPStage* pStage) { ColorToGray<1>(pStage); }

void DoG8ToLineart(IPStage* pStage)
{
    const uint8_t bThreshold = StageParameter<CImageProcess_LineartParameter>(pStage).bThreshold;
    if (!SizeOutput(pStage, pStage->dwSrcSize / 8))
        return;
    const uint8_t* s = pStage->pSrc;
    for (uint32_t i = 0; i < pStage->dwDstSize; ++i, s += 8) {
        uint32_t b = 0;
        for (int k = 0; k < 8; ++k)
            b = (b << 1) | uint32_t(s[k] <= bThreshold);
        pStage->pDst[i] = static_cast<uint8_t>(b);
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
    if (!SizeOutput(pStage, qwLines * dwPixel / 8))
        return;
    // The pattern column is the bit position in the output byte, running on across line ends.
    BitWriter out(pStage);
    const uint8_t* g = pStage->pSrc;
    uint64_t i = 0;
    for (uint64_t L = 0; L < qwLines; ++L) {
        const uint8_t* pRow = w.bPattern + ((w.dwLine + L) & 7) * 8;
        for (uint32_t x = 0; x < dwPixel; ++x, ++i)
            out.Put(pRow[i & 7] >= g[i]);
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
    w->pError = NewStageArray<int16_t>(pStage, 2 * uint64_t(dwPixel) + 45);   // 4 x Pixel + 90 bytes
}

void DoG8ToErrorDiffusion(IPStage* pStage)
{
    const uint32_t P = StageParameter<CImageProcess_PixelParameter>(pStage).Pixel;
    ErrorDiffusionWork& w = *WorkData<ErrorDiffusionWork>(pStage);
    const uint64_t qwLines = pStage->dwSrcSize / P;
    if (!SizeOutput(pStage, qwLines * P / 8))
        return;
    if (w.dwLine == 0)
        std::memset(w.pError, 0xFF, 4 * size_t(P));
    BitWriter out(pStage);
    for (uint64_t L = 0; L < qwLines; ++L) {
        const uint8_t* g = pStage->pSrc + L * P;
        const uint8_t* below = L + 1 < qwLines ? g + P : g;
        // The rows overlap by one entry: the last pixel written to row A lands on row B's
        // first entry, and row B's last one just after row B. This is the specified pattern.
        const bool blWriteA = ((w.dwLine + L) & 1) != 0;
        int16_t* wr = blWriteA ? w.pError : w.pError + P;
        const int16_t* rd = blWriteA ? w.pError + P : w.pError;
        // The left error rides in a register (rd[0] is read before wr[P] is written), and the
        // choices are selects: dithered input makes branches unpredictable.
        int left = wr[0];
        auto pixel = [&](uint32_t x, int m, int l, int t, int o, int above) {
            const int edge = std::abs(m - l) + std::abs(t - o) + std::abs(t - l) + std::abs(m - o);
            const int v = ((7 * left + above) / 16) & -static_cast<int>(edge <= 70);
            const int e = m + v;
            const bool blBlack = e >= 128;
            left = static_cast<unsigned>(e) > 255u ? 0 : e - (blBlack ? 255 : 0);
            wr[x + 1] = static_cast<int16_t>(left);
            out.Put(blBlack);
        };
        for (uint32_t x = 0; x + 1 < P; ++x)
            pixel(x, 255 - g[x], 255 - below[x], 255 - below[x + 1], 255 - g[x + 1],
                  rd[x] + 5 * rd[x + 1] + 3 * rd[x + 2]);
        // The last pixel: its own values stand in for the right neighbours.
        const uint32_t x = P - 1;
        pixel(x, 255 - g[x], 255 - below[x], 255 - below[x], 255 - g[x], 9 * rd[x]);
    }
    w.dwLine += static_cast<uint32_t>(qwLines);
}

void TerminateG8ToErrorDiffusion(IPStage* pStage)
{
    if (ErrorDiffusionWork* w = WorkData<ErrorDiffusionWork>(pStage))
        ImageProcessFree(w->pError);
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
            const ChromaTerms c = ChromaOf(w, s[5], s[4]);
            YCCToColor(w, s[0], c, a + 3 * x);
            YCCToColor(w, s[1], c, b + 3 * x);
            YCCToColor(w, s[2], c, a + 3 * x + 3);
            YCCToColor(w, s[3], c, b + 3 * x + 3);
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
            const ChromaTerms c = ChromaOf(w, cb[x], cr[x]);
            YCCToColor(w, s[x], c, a + 3 * x);
            YCCToColor(w, s[P + x], c, b + 3 * x);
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

} // namespace lxip

void CImageProcess::InitColorToGray(CImageProcess_StageInformation* pStage)
{
    using namespace lxip;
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

void CImageProcess::RGBtoYCrCb(const CImageProcess_YCCEncodeParameter* pParameter, int* pR, int* pG,
                               int* pB)
{
    using namespace lxip;
    const double R = *pR, G = *pG, B = *pB;
    const double Y = pParameter->fYCCRPart * R + pParameter->fYCCGPart * G + pParameter->fYCCBPart * B;
    *pR = Y > 255 ? 255 : Y < 0 ? 0 : TruncToInt(Y);
    *pG = TruncToInt((R - Y) / (2 - 2 * pParameter->fYCCRPart) - 128);
    *pB = TruncToInt((B - Y) / (2 - 2 * pParameter->fYCCBPart) - 128);
}
