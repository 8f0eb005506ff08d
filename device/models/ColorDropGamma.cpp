/*
 * Remaps a 256-entry gamma table by making each new entry a copy of an old one chosen by a curve.
 * ApplyColorDropCurve gathers the entries by stride, runs the curve and writes them back.
 */
#include "device/models/ColorDropGamma.h"

#include <algorithm>
#include <cmath>

void MakeSpecialGamma(const uint8_t* pSrc, uint8_t* pDst, float fGamma, int nOffset, int nLow, int nHigh,
                      int nCut)
{
    const int nWidth = 255 - 2 * nLow;
    const int nTop = nLow + (255 - nHigh) * nWidth / 255;
    const int nBottom = nLow + nCut * nWidth / 255;
    // With nLow 0 and nHigh 160, nTop is 95 and the ramp ends at 160.
    const int nEnd = 255 - nTop;
    for (int i = 0; i < 256; ++i) {
        int p;
        // Testing the end first means the ramp is reached only when nEnd > nBottom, so its divisor
        // is never 0.
        if (i >= nEnd)
            p = 255;
        else if (i < nBottom)
            p = 0;
        else
            p = 255 * (i - nBottom) / (nEnd - nBottom);
        if (nOffset != 0)
            p = std::clamp(p + nOffset, 0, 255);
        p = static_cast<int>(255.0f * std::pow(static_cast<float>(p) / 255.0f, 1.0f / fGamma) + 0.5f);
        pDst[i] = pSrc[std::clamp(p, 0, 255)];
    }
}

void ApplyColorDropCurve(uint8_t* pTable, uint32_t dwFirst, uint32_t dwStride, int nOffset, int nHigh)
{
    // The curve reads old entries out of order, so it needs a copy.
    uint8_t src[256];
    uint8_t dst[256];
    for (uint32_t i = 0; i < 256; ++i)
        src[i] = pTable[dwFirst + i * dwStride];
    MakeSpecialGamma(src, dst, 1.0f, nOffset, 0, nHigh, 0);
    for (uint32_t i = 0; i < 256; ++i)
        pTable[dwFirst + i * dwStride] = dst[i];
}
