// Geometry: cut with a delayed top, channel line alignment, mirror, padding, width.
#include "scan/ImageProcessStages.h"

#include <algorithm>

namespace lxip {

namespace {

// Trims, realigns, mirrors and pads scan lines, one strip of whole lines per Do call. Init checks
// the parameters and must succeed before Do, which sizes the output first and then fills it line
// by line. Cutting and channel alignment keep counters and rings in the stage's work data, so a
// page may arrive in strips of different lengths; Reset rewinds them and Terminate frees the
// rings. Mirroring, padding and width changes treat each line by itself and keep nothing between
// calls.
struct CutWork {
    uint64_t qwLines;     // lines of the page so far
    uint32_t dwRingPos;   // oldest line of the ring
    uint8_t* pRing;       // dwCutTop kept lines, with a delayed top
};

struct CutGeometry {
    uint64_t qwLine, qwKeep, qwOffset;
};

CutGeometry CutOf(const CImageProcess_CutImageParameter& p)
{
    const uint64_t m = p.blColor ? 3 : 1;
    // The subtraction relies on Init having refused side cuts wider than the line. For 100 colour
    // pixels cut by 10 left and 20 right, a line has 300 bytes, of which 210 are kept from offset
    // 30.
    return {p.Pixel * m, (uint64_t(p.Pixel) - p.dwCutLeft - p.dwCutRight) * m, p.dwCutLeft * m};
}

// With dwCutTop 0 there is no ring, and the ring position's modulo would divide by zero.
bool DelayedTop(const CImageProcess_CutImageParameter& p) { return p.blDelayCutTop && p.dwCutTop; }

struct LineDifferenceWork {
    uint32_t dwCounter[3];    // lines still to drop per channel
    uint32_t blPhaseTwo;
    uint32_t dwRingLines[3];  // largest skip minus the channel's skip
    uint32_t dwRingPos[3];
    uint8_t* pRing[3];        // Pixel values per ring line
};

} // namespace

void InitCutImage(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_CutImageParameter>(pStage);
    if (Refuse(pStage, p.Pixel == 0 || uint64_t(p.dwCutLeft) + p.dwCutRight > p.Pixel))
        return;
    CutWork* w = NewWorkData<CutWork>(pStage);
    if (!w || !DelayedTop(p))
        return;
    w->pRing = NewStageArray<uint8_t>(pStage, CutOf(p).qwKeep, p.dwCutTop);
}

void ResetCutImage(IPStage* pStage)
{
    CutWork& w = *WorkData<CutWork>(pStage);
    w.qwLines = 0;
    // The ring needs no clearing: the first dwCutTop lines fill every slot before one is read.
    w.dwRingPos = 0;
}

void DoCutImage(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_CutImageParameter>(pStage);
    CutWork& w = *WorkData<CutWork>(pStage);
    const CutGeometry g = CutOf(p);
    const uint64_t qwLines = pStage->dwSrcSize / g.qwLine;
    const uint64_t qwEnd = w.qwLines + qwLines;
    // Counts only lines past the top cut. With dwCutTop 10, 8 lines seen and 5 arriving, qwEnd is
    // 13 and 3 lines go out; while qwEnd is at most 10, none do.
    const uint64_t qwOut = qwEnd - std::min(qwEnd, std::max<uint64_t>(w.qwLines, p.dwCutTop));
    if (!SizeOutput(pStage, qwOut * g.qwKeep))
        return;
    const uint8_t* s = pStage->pSrc + g.qwOffset;
    uint8_t* d = pStage->pDst;
    for (; w.qwLines < qwEnd; ++w.qwLines, s += g.qwLine) {
        const bool blOut = w.qwLines >= p.dwCutTop;
        if (!DelayedTop(p)) {
            if (blOut) {
                std::memcpy(d, s, g.qwKeep);
                d += g.qwKeep;
            }
            continue;
        }
        uint8_t* pSlot = w.pRing + w.dwRingPos * g.qwKeep;
        // The slot holds the line from dwCutTop lines ago, so it must go out before the current
        // line overwrites it.
        if (blOut) {
            std::memcpy(d, pSlot, g.qwKeep);
            d += g.qwKeep;
        }
        std::memcpy(pSlot, s, g.qwKeep);
        w.dwRingPos = (w.dwRingPos + 1) % p.dwCutTop;
    }
}

void TerminateCutImage(IPStage* pStage)
{
    if (CutWork* w = WorkData<CutWork>(pStage))
        ImageProcessFree(w->pRing);
}

void InitLineDifference(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_LineDifferenceParameter>(pStage);
    if (Refuse(pStage, p.Pixel == 0))
        return;
    LineDifferenceWork* w = NewWorkData<LineDifferenceWork>(pStage);
    if (!w)
        return;
    const uint32_t M = *std::max_element(p.dwSkipLines, p.dwSkipLines + 3);
    for (int c = 0; c < 3; ++c) {
        w->dwRingLines[c] = M - p.dwSkipLines[c];
        if (w->dwRingLines[c] == 0)
            continue;
        w->pRing[c] = NewStageArray<uint8_t>(pStage, p.Pixel, w->dwRingLines[c]);
        if (!w->pRing[c])
            return;
    }
    // Zeroed counters would start phase two at once, with the rings still unfilled.
    ResetLineDifference(pStage);
}

void ResetLineDifference(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_LineDifferenceParameter>(pStage);
    LineDifferenceWork& w = *WorkData<LineDifferenceWork>(pStage);
    std::copy(p.dwSkipLines, p.dwSkipLines + 3, w.dwCounter);
    std::fill(w.dwRingPos, w.dwRingPos + 3, 0u);
    w.blPhaseTwo = 0;
}

void DoLineDifference(IPStage* pStage)
{
    const uint32_t P = StageParameter<CImageProcess_LineDifferenceParameter>(pStage).Pixel;
    LineDifferenceWork& w = *WorkData<LineDifferenceWork>(pStage);
    const uint64_t qwLine = 3 * uint64_t(P);
    const uint64_t qwLines = pStage->dwSrcSize / qwLine;
    // Phase one lasts until the largest counter has run down.
    const uint64_t qwPhaseOne = w.blPhaseTwo ? 0 : *std::max_element(w.dwCounter, w.dwCounter + 3);
    // If the largest counter still stands at 3 and 5 lines arrive, 2 go out.
    const uint64_t qwOut = qwLines - std::min(qwLines, qwPhaseOne);
    if (!SizeOutput(pStage, qwOut * qwLine))
        return;
    const uint8_t* s = pStage->pSrc;
    uint8_t* d = pStage->pDst;
    for (uint64_t L = 0; L < qwLines; ++L, s += qwLine) {
        // Tested before the counters drop, so the line that takes the last one to 0 still yields
        // no output.
        w.blPhaseTwo = w.blPhaseTwo || (w.dwCounter[0] == 0 && w.dwCounter[1] == 0 && w.dwCounter[2] == 0);
        for (int c = 0; c < 3; ++c) {
            uint8_t* pSlot = w.pRing[c] ? w.pRing[c] + size_t(w.dwRingPos[c]) * P : nullptr;
            if (!w.blPhaseTwo) {
                if (w.dwCounter[c] > 0) {
                    --w.dwCounter[c];
                    // Skips the ring advance too, so the first line kept lands in slot 0.
                    continue;
                }
                for (uint32_t x = 0; pSlot && x < P; ++x)
                    pSlot[x] = s[3 * size_t(x) + c];
            } else if (pSlot) {
                for (uint32_t x = 0; x < P; ++x) {
                    // The delayed value leaves before the new one takes its place.
                    d[3 * size_t(x) + c] = pSlot[x];
                    pSlot[x] = s[3 * size_t(x) + c];
                }
            } else {
                for (uint32_t x = 0; x < P; ++x)
                    d[3 * size_t(x) + c] = s[3 * size_t(x) + c];
            }
            if (pSlot)
                w.dwRingPos[c] = (w.dwRingPos[c] + 1) % w.dwRingLines[c];
        }
        if (w.blPhaseTwo)
            d += qwLine;
    }
}

void TerminateLineDifference(IPStage* pStage)
{
    if (LineDifferenceWork* w = WorkData<LineDifferenceWork>(pStage))
        for (uint8_t* pRing : w->pRing)
            ImageProcessFree(pRing);
}

void InitHorizontalMirror(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_MirrorParameter>(pStage);
    Refuse(pStage, p.dwPixelPerLine == 0 || p.dwBytePerPixel == 0);
}

void DoHorizontalMirror(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_MirrorParameter>(pStage);
    const uint64_t b = p.dwBytePerPixel;
    const uint64_t qwLine = p.dwPixelPerLine * b;
    ForEachLine(pStage, qwLine, qwLine, [&](const uint8_t* s, uint8_t* d) {
        // Starts at the last pixel and steps back by whole pixels, so the bytes within a pixel
        // keep their order.
        const uint8_t* q = s + qwLine - b;
        for (uint32_t x = 0; x < p.dwPixelPerLine; ++x, q -= b, d += b)
            std::memcpy(d, q, b);
    });
}

void InitLeftRightPadding(IPStage* pStage)
{
    Refuse(pStage, StageParameter<CImageProcess_PaddingParameter>(pStage).dwSourceBytesPerLine == 0);
}

void DoLeftRightPadding(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_PaddingParameter>(pStage);
    const uint64_t qwOut = uint64_t(p.dwLeftPaddingBytes) + p.dwSourceBytesPerLine + p.dwRightPaddingBytes;
    ForEachLine(pStage, p.dwSourceBytesPerLine, qwOut, [&](const uint8_t* s, uint8_t* d) {
        std::memset(d, p.bPaddingValue, p.dwLeftPaddingBytes);
        std::memcpy(d + p.dwLeftPaddingBytes, s, p.dwSourceBytesPerLine);
        std::memset(d + p.dwLeftPaddingBytes + p.dwSourceBytesPerLine, p.bPaddingValue, p.dwRightPaddingBytes);
    });
}

void InitModifyWidth(IPStage* pStage)
{
    Refuse(pStage, StageParameter<CImageProcess_ModifyWidthParameter>(pStage).dwSrcBytesPerLine == 0);
}

void DoModifyWidth(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_ModifyWidthParameter>(pStage);
    // The smaller width keeps the fill length from going negative: 100 to 80 bytes copies 80 and
    // fills none, 100 to 120 copies 100 and fills 20.
    const uint32_t dwCopy = std::min(p.dwSrcBytesPerLine, p.dwDstBytesPerLine);
    ForEachLine(pStage, p.dwSrcBytesPerLine, p.dwDstBytesPerLine, [&](const uint8_t* s, uint8_t* d) {
        std::memcpy(d, s, dwCopy);
        std::memset(d + dwCopy, p.bPaddingValue, p.dwDstBytesPerLine - dwCopy);
    });
}

} // namespace lxip
