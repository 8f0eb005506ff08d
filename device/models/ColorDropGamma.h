// The gamma curve that colour-drop models send for the dropped channel.
#pragma once

#include <cstdint>

// dst[i] = src[curve(i)] over 256 entries: 0 below the bottom, 255 from the
// end on, a ramp between, then the offset (clamped) and the gamma.
void MakeSpecialGamma(const uint8_t* pSrc, uint8_t* pDst, float fGamma, int nOffset, int nLow, int nHigh,
                      int nCut);

// Applies MakeSpecialGamma (gamma 1, low 0, cut 0) to the 256 entries
// pTable[dwFirst + i * dwStride] in place.
void ApplyColorDropCurve(uint8_t* pTable, uint32_t dwFirst, uint32_t dwStride, int nOffset, int nHigh);
