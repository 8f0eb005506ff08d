// The classic driver's own stage parameter record: its scaling stages take a
// 28-byte record (host order, natural alignment), not the one of lxdrv.
#pragma once

#include <cstddef>
#include <cstdint>

// BiLinearScale, NearestScale, HighQualityScaleUp
struct CImageProcess_ClassicScaleParameter {
    uint32_t dwSrcWidth;
    uint32_t dwSrcLength;
    uint32_t dwDestWidth;
    uint32_t dwDestLength;
    uint32_t dwYRateFraction[2];   // destination resolution, source resolution
    uint8_t blLineart;
    uint8_t blColor;               // 3 bytes per pixel
    uint8_t blYByRate;             // scale lines by the resolution fraction, not by the lengths
};
static_assert(sizeof(CImageProcess_ClassicScaleParameter) == 28, "classic scaler record");
static_assert(offsetof(CImageProcess_ClassicScaleParameter, dwYRateFraction) == 16 &&
                  offsetof(CImageProcess_ClassicScaleParameter, blLineart) == 24 &&
                  offsetof(CImageProcess_ClassicScaleParameter, blYByRate) == 26,
              "classic scaler record");
