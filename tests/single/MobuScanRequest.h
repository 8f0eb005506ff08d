// A scan request as a host of the classic API fills it: the area in pixels and
// lines at its resolution, halftone with pattern 3.
#pragma once

#include "classic/scan/ClassicScanRecords.h"

#include <cstdint>

inline tagScanParameter MobuScanRequest(uint8_t bMode, uint8_t bBits, uint16_t wRes, uint16_t wPixels, uint16_t wLines)
{
    tagScanParameter p{};
    p.ScanMode = bMode;
    p.BitPerPixel = bBits;
    p.XRes = p.YRes = wRes;
    p.PixelNum = p.Width = wPixels;
    p.LineNum = p.Length = wLines;
    p.HTPatternNo = bMode == 1 ? 3 : 0;
    return p;
}
