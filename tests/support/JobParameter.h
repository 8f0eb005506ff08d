// The host record of a whole job and the duplex information block, as the job
// tests and benchmarks hand them to the driver.
#pragma once

#include "scan/LXScanParameter.h"

#include <cstdint>
#include <vector>

// One resolution for both directions; the caller sets method, control mode
// and what else the job needs.
inline SCANPARAMETER_UNION JobParameter(uint32_t dwScanMode, int32_t lPixels, int32_t lLines, uint8_t bBitsPerPixel,
                                        int32_t lBytesPerLine, uint16_t wDpi = 300)
{
    SCANPARAMETER_UNION p{};
    p.Version = 200;
    p.Size = sizeof p;
    p.BaseRes = wDpi;
    p.XRes = p.YRes = wDpi;
    p.Width = p.PixelNum = lPixels;
    p.Length = p.LineNum = lLines;
    p.BitsPerPixel = bBitsPerPixel;
    p.BytesPerLine = lBytesPerLine;
    p.ScanMode = dwScanMode;
    return p;
}

// A raw gray or colour page of the host record, one byte per sample.
inline SCANPARAMETER_UNION RawParameter(uint16_t wMethod, int32_t lPixels, int32_t lLines, uint8_t bBits = 8)
{
    SCANPARAMETER_UNION p = JobParameter(bBits == 24 ? 4 : 2, lPixels, lLines, bBits, lPixels * bBits / 8);
    p.ScanMethod = wMethod;
    return p;
}

// The 7-byte duplex information block: transfer mode and interleave unit.
inline std::vector<uint8_t> DuplexInfo(uint8_t bMode, uint16_t wUnit = 0)
{
    return {0, 0, 0, 0, bMode, static_cast<uint8_t>(wUnit >> 8), static_cast<uint8_t>(wUnit)};
}
