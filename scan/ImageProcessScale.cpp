// Scalers: bilinear (2^23 fixed point, history across strips), nearest, pixel replication.
#include "scan/ImageProcessStages.h"

#include <algorithm>
#include <cmath>

namespace lxip {

namespace {

using ScaleParameter = CImageProcess_ScaleParameter;

uint64_t LineBytes(uint32_t dwPixels, uint32_t dwBitsPerPixel) { return uint64_t(dwPixels) * dwBitsPerPixel / 8; }

// Output lines of Nearest and Bilinear since Reset.
struct LineCount {
    uint64_t qwTotal;    // source lines
    uint64_t qwTarget;   // output lines
};

uint64_t OutputLines(const ScaleParameter& p, LineCount& n, uint64_t c)
{
    if (p.blFixedRate)
        return c * p.dwYRateFraction[0] / p.dwYRateFraction[1];
    n.qwTotal += c;
    uint64_t t = uint64_t(p.dwDestLength) * n.qwTotal / p.dwSrcLength;
    if (c > 0 && t == 0)
        t = 1;
    // An empty call after a forced first line must not count backwards.
    t = std::max(t, n.qwTarget);
    const uint64_t qwLines = t - n.qwTarget;
    n.qwTarget = t;
    return qwLines;
}

// One call of Nearest or Bilinear: its source lines and output lines, the output sized.
struct ScaleCall {
    uint64_t qwSrcLine, qwDstLine;
    uint64_t c;      // source lines
    uint64_t qwOut;  // output lines; 0 whenever c is 0
};

bool BeginScaleCall(IPStage* pStage, LineCount& n, ScaleCall& call)
{
    const ScaleParameter& p = StageParameter<ScaleParameter>(pStage);
    call.qwSrcLine = LineBytes(p.dwSrcWidth, p.dwBitsPerPixel);
    call.qwDstLine = LineBytes(p.dwDestWidth, p.dwBitsPerPixel);
    call.c = pStage->dwSrcSize / call.qwSrcLine;
    call.qwOut = OutputLines(p, n, call.c);
    return SizeOutput(pStage, call.qwOut, call.qwDstLine);
}

// What the scalers divide by and index with must be usable: -2005 at Init otherwise.
bool RefuseScale(IPStage* pStage, bool blBitsAllowed, bool blLengthsAlways, uint32_t dwMinDestLength)
{
    const ScaleParameter& p = StageParameter<ScaleParameter>(pStage);
    const uint32_t bpp = p.dwBitsPerPixel;
    const bool blDepth = (bpp == 1 && blBitsAllowed) || (bpp >= 8 && bpp % 8 == 0);
    const bool blLengths = p.blFixedRate && !blLengthsAlways
        ? p.dwYRateFraction[0] != 0 && p.dwYRateFraction[1] != 0
        : p.dwSrcLength != 0 && p.dwDestLength >= dwMinDestLength;
    return Refuse(pStage, !blDepth || !blLengths || LineBytes(p.dwSrcWidth, bpp) == 0 ||
                              LineBytes(p.dwDestWidth, bpp) == 0 || LineBytes(p.dwSrcWidth, bpp) > UINT32_MAX ||
                              LineBytes(p.dwDestWidth, bpp) > UINT32_MAX);
}

// Output pixel k copies the dwBytes bytes at source offset pMap[k].
void MapPixels(const uint8_t* s, uint8_t* d, const uint32_t* pMap, uint32_t dwPixels, uint32_t dwBytes)
{
    switch (dwBytes) {
    case 1:
        for (uint32_t k = 0; k < dwPixels; ++k)
            d[k] = s[pMap[k]];
        break;
    case 3:
        for (uint32_t k = 0; k < dwPixels; ++k, d += 3) {
            const uint8_t* q = s + pMap[k];
            d[0] = q[0];
            d[1] = q[1];
            d[2] = q[2];
        }
        break;
    default:
        for (uint32_t k = 0; k < dwPixels; ++k, d += dwBytes)
            std::memcpy(d, s + pMap[k], dwBytes);
    }
}

// Output pixel k takes source bit pMap[k], most significant first.
void MapBits(const uint8_t* s, uint8_t* d, const uint32_t* pMap, uint32_t dwPixels, uint64_t qwDstLine)
{
    std::memset(d, 0, qwDstLine);
    for (uint32_t k = 0; k < dwPixels; ++k)
        if (s[pMap[k] >> 3] & (0x80u >> (pMap[k] & 7)))
            d[k >> 3] |= static_cast<uint8_t>(0x80u >> (k & 7));
}

struct NearestWork {
    LineCount n;
    uint32_t dwMapped;   // output pixels of a line that the map serves
    uint32_t* pColumn;   // source byte offset (source bit at 1 bit per pixel) of each output pixel
};

// The two-tap rule of both bilinear directions: weights of the lines or pixels around a.
struct Tap {
    int64_t llIndex[2];
    uint32_t dwWeight[2];
};

Tap TapAt(double a, int64_t llLast)
{
    if (a > double(llLast))
        return {{llLast, llLast}, {IP_FIXED_ONE, 0}};
    const double o = std::floor(a);
    const double f = a - o;
    const int64_t i = static_cast<int64_t>(o);
    // The second tap of a position on the last pixel has weight 0; it must not reach past it.
    return {{i, std::min(i + 1, llLast)},
            {static_cast<uint32_t>((1 - f) * IP_FIXED_ONE), static_cast<uint32_t>(f * IP_FIXED_ONE)}};
}

struct BilinearColumn {
    uint32_t dwOffset[2];   // byte offsets of the two source pixels
    uint32_t dwWeight[2];
};

struct BilinearWork {
    LineCount n;
    double dCarry;
    uint32_t dwHistoryLines;   // 0 with a fixed rate
    uint8_t* pHistory;         // the last source lines of earlier calls, oldest first
    BilinearColumn* pColumn;
    uint8_t* pRows;            // two horizontally scaled lines
};

// Two horizontally scaled source lines, kept while the next output lines use them.
class ScaledRows {
public:
    ScaledRows(const IPStage* pStage, const BilinearWork& w)
        : m_p(StageParameter<ScaleParameter>(pStage)), m_w(w), m_pSrc(pStage->pSrc),
          m_qwSrcLine(LineBytes(m_p.dwSrcWidth, m_p.dwBitsPerPixel)),
          m_qwDstLine(LineBytes(m_p.dwDestWidth, m_p.dwBitsPerPixel))
    {
    }

    // Line llLine of the call scaled horizontally; llKeep is the other line in use.
    const uint8_t* Get(int64_t llLine, int64_t llKeep)
    {
        for (int i = 0; i < 2; ++i)
            if (m_llKey[i] == llLine)
                return m_w.pRows + i * m_qwDstLine;
        const int iSlot = m_llKey[0] == llKeep ? 1 : 0;
        m_llKey[iSlot] = llLine;
        uint8_t* d = m_w.pRows + iSlot * m_qwDstLine;
        const uint8_t* s = Source(llLine);
        const uint32_t n = m_p.dwBitsPerPixel / 8;
        for (uint32_t k = 0; k < m_p.dwDestWidth; ++k) {
            const BilinearColumn& col = m_w.pColumn[k];
            for (uint32_t j = 0; j < n; ++j)
                *d++ = static_cast<uint8_t>(
                    (s[col.dwOffset[0] + j] * col.dwWeight[0] + s[col.dwOffset[1] + j] * col.dwWeight[1]) >> 23);
        }
        return m_w.pRows + iSlot * m_qwDstLine;
    }

private:
    // Lines before the call come from the history; without one, from the first line of the call.
    const uint8_t* Source(int64_t llLine) const
    {
        if (llLine >= 0)
            return m_pSrc + uint64_t(llLine) * m_qwSrcLine;
        const uint64_t H = m_w.dwHistoryLines;
        if (H == 0)
            return m_pSrc;
        const uint64_t m = std::min<uint64_t>(uint64_t(-llLine), H);
        return m_w.pHistory + (H - m) * m_qwSrcLine;
    }

    const ScaleParameter& m_p;
    const BilinearWork& m_w;
    const uint8_t* m_pSrc;
    const uint64_t m_qwSrcLine, m_qwDstLine;
    int64_t m_llKey[2] = {INT64_MIN, INT64_MIN};
};

// Keeps the last H source lines seen, oldest first, however short the calls are.
void KeepHistory(BilinearWork& w, const uint8_t* pSrc, uint64_t c, uint64_t qwLine)
{
    const uint64_t H = w.dwHistoryLines;
    const uint64_t k = std::min(c, H);
    if (k == 0)
        return;
    std::memmove(w.pHistory, w.pHistory + k * qwLine, (H - k) * qwLine);
    std::memcpy(w.pHistory + (H - k) * qwLine, pSrc + (c - k) * qwLine, k * qwLine);
}

} // namespace

void InitBiLinearScale(IPStage* pStage)
{
    const ScaleParameter& p = StageParameter<ScaleParameter>(pStage);
    // The vertical step divides by the destination length minus one.
    if (RefuseScale(pStage, false, false, 2))
        return;
    BilinearWork* w = NewWorkData<BilinearWork>(pStage);
    if (!w || !CImageProcess::InitBilinearArray(pStage))
        return;
    w->pRows = NewStageArray<uint8_t>(pStage, 2 * LineBytes(p.dwDestWidth, p.dwBitsPerPixel));
    if (!w->pRows || p.blFixedRate)
        return;
    w->dwHistoryLines = p.dwSrcLength / p.dwDestLength + 1;
    w->pHistory = NewStageArray<uint8_t>(pStage, w->dwHistoryLines, LineBytes(p.dwSrcWidth, p.dwBitsPerPixel));
}

void ResetBiLinearScale(IPStage* pStage)
{
    BilinearWork& w = *WorkData<BilinearWork>(pStage);
    w.n = {};
    w.dCarry = 0;
}

void DoBiLinearScale(IPStage* pStage)
{
    const ScaleParameter& p = StageParameter<ScaleParameter>(pStage);
    BilinearWork& w = *WorkData<BilinearWork>(pStage);
    ScaleCall call;
    if (!BeginScaleCall(pStage, w.n, call))
        return;
    const uint64_t c = call.c;
    const double dStep = p.blFixedRate ? double(p.dwYRateFraction[1]) / p.dwYRateFraction[0]
                                       : double(p.dwSrcLength - 1) / (p.dwDestLength - 1);
    ScaledRows rows(pStage, w);
    double a = -w.dCarry;
    bool blPast = false;
    uint8_t* d = pStage->pDst;
    for (uint64_t k = 0; k < call.qwOut; ++k, a += dStep) {
        blPast = blPast || a > double(c) - 1;
        const Tap t = TapAt(a, int64_t(c) - 1);
        const uint8_t* h0 = t.dwWeight[0] ? rows.Get(t.llIndex[0], t.llIndex[1]) : nullptr;
        const uint8_t* h1 = t.dwWeight[1] ? rows.Get(t.llIndex[1], t.llIndex[0]) : nullptr;
        for (uint64_t j = 0; j < call.qwDstLine; ++j) {
            uint32_t acc = 0;
            if (h0)
                acc += t.dwWeight[0] * h0[j];
            if (h1)
                acc += t.dwWeight[1] * h1[j];
            acc >>= 23;
            *d++ = static_cast<uint8_t>(acc > 255 ? 255 : acc);
        }
    }
    w.dCarry = blPast ? 0 : double(c) - a;
    if (!p.blFixedRate)
        KeepHistory(w, pStage->pSrc, c, call.qwSrcLine);
}

void TerminateBiLinearScale(IPStage* pStage)
{
    if (BilinearWork* w = WorkData<BilinearWork>(pStage)) {
        ImageProcessFree(w->pHistory);
        ImageProcessFree(w->pColumn);
        ImageProcessFree(w->pRows);
    }
}

void InitNearestScale(IPStage* pStage)
{
    const ScaleParameter& p = StageParameter<ScaleParameter>(pStage);
    if (RefuseScale(pStage, true, false, 1))
        return;
    NearestWork* w = NewWorkData<NearestWork>(pStage);
    if (!w)
        return;
    const bool blBits = p.dwBitsPerPixel == 1;
    const uint32_t n = blBits ? 1 : p.dwBitsPerPixel / 8;
    // At one bit per pixel only the pixels of whole bytes exist.
    const uint64_t qwSrcPixels = blBits ? 8 * LineBytes(p.dwSrcWidth, 1) : p.dwSrcWidth;
    w->dwMapped = blBits ? static_cast<uint32_t>(8 * LineBytes(p.dwDestWidth, 1)) : p.dwDestWidth;
    w->pColumn = NewStageArray<uint32_t>(pStage, w->dwMapped);
    if (!w->pColumn)
        return;
    const float r = static_cast<float>(double(p.dwSrcWidth) / p.dwDestWidth);
    for (uint32_t k = 0; k < w->dwMapped; ++k) {
        const double v = double(static_cast<float>(k) * r) + 0.5;
        // Enlarging maps the last output pixels one past the line: keep them on its last pixel.
        const uint64_t px = std::min<uint64_t>(static_cast<uint64_t>(v), qwSrcPixels - 1);
        w->pColumn[k] = static_cast<uint32_t>(px * n);
    }
}

void ResetNearestScale(IPStage* pStage) { WorkData<NearestWork>(pStage)->n = {}; }

void DoNearestScale(IPStage* pStage)
{
    const ScaleParameter& p = StageParameter<ScaleParameter>(pStage);
    NearestWork& w = *WorkData<NearestWork>(pStage);
    ScaleCall call;
    if (!BeginScaleCall(pStage, w.n, call))
        return;
    const uint64_t c = call.c, qwOut = call.qwOut, qwDstLine = call.qwDstLine;
    const double x = p.blFixedRate ? double(p.dwYRateFraction[1]) / p.dwYRateFraction[0]
                                   : double(p.dwSrcLength) / p.dwDestLength;
    uint64_t qwPrevious = UINT64_MAX;
    uint8_t* d = pStage->pDst;
    for (uint64_t k = 0; k < qwOut; ++k, d += qwDstLine) {
        uint64_t src;
        if (c < qwOut) {
            src = k * c / qwOut;
            if (src == qwPrevious) {
                std::memcpy(d, d - qwDstLine, qwDstLine);
                continue;
            }
        } else {
            src = std::min<uint64_t>(static_cast<uint64_t>(double(k) * x + 0.5), c - 1);
        }
        qwPrevious = src;
        const uint8_t* s = pStage->pSrc + src * call.qwSrcLine;
        if (p.dwBitsPerPixel == 1)
            MapBits(s, d, w.pColumn, w.dwMapped, qwDstLine);
        else
            MapPixels(s, d, w.pColumn, w.dwMapped, p.dwBitsPerPixel / 8);
    }
}

void TerminateNearestScale(IPStage* pStage)
{
    if (NearestWork* w = WorkData<NearestWork>(pStage))
        ImageProcessFree(w->pColumn);
}

void InitHighQualityScaleUp(IPStage* pStage)
{
    const ScaleParameter& p = StageParameter<ScaleParameter>(pStage);
    if (RefuseScale(pStage, false, true, 1))
        return;
    uint32_t* pColumn = NewWorkData<uint32_t>(pStage, sizeof(uint32_t) * size_t(p.dwDestWidth));
    if (!pColumn)
        return;
    const uint32_t n = p.dwBitsPerPixel / 8;
    const double r = double(p.dwSrcWidth) / p.dwDestWidth;
    for (uint32_t j = 0; j < p.dwDestWidth; ++j)
        pColumn[j] = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(j * r), p.dwSrcWidth - 1) * n);
}

void DoHighQualityScaleUp(IPStage* pStage)
{
    const ScaleParameter& p = StageParameter<ScaleParameter>(pStage);
    const uint32_t* pColumn = WorkData<uint32_t>(pStage);
    const uint64_t qwSrcLine = LineBytes(p.dwSrcWidth, p.dwBitsPerPixel);
    const uint64_t qwDstLine = LineBytes(p.dwDestWidth, p.dwBitsPerPixel);
    const uint64_t c = pStage->dwSrcSize / qwSrcLine;
    const uint64_t qwOut = c * p.dwDestLength / p.dwSrcLength;
    if (!SizeOutput(pStage, qwOut, qwDstLine))
        return;
    const double r = double(p.dwSrcLength) / p.dwDestLength;
    uint8_t* d = pStage->pDst;
    for (uint64_t k = 0; k < qwOut; ++k, d += qwDstLine) {
        const uint64_t src = std::min<uint64_t>(static_cast<uint64_t>(double(k) * r), c - 1);
        MapPixels(pStage->pSrc + src * qwSrcLine, d, pColumn, p.dwDestWidth, p.dwBitsPerPixel / 8);
    }
}

} // namespace lxip

bool CImageProcess::InitBilinearArray(CImageProcess_StageInformation* pStage)
{
    using namespace lxip;
    const ScaleParameter& p = StageParameter<ScaleParameter>(pStage);
    BilinearWork& w = *WorkData<BilinearWork>(pStage);
    w.pColumn = NewStageArray<BilinearColumn>(pStage, p.dwDestWidth);
    if (!w.pColumn)
        return false;
    const uint32_t n = p.dwBitsPerPixel / 8;
    const double dStep = double(p.dwSrcWidth) / p.dwDestWidth;
    double a = 0;
    for (uint32_t k = 0; k < p.dwDestWidth; ++k, a += dStep) {
        const Tap t = TapAt(a, int64_t(p.dwSrcWidth) - 1);
        w.pColumn[k] = {{static_cast<uint32_t>(t.llIndex[0] * n), static_cast<uint32_t>(t.llIndex[1] * n)},
                        {t.dwWeight[0], t.dwWeight[1]}};
    }
    return true;
}
