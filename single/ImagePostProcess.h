// The read path's post-processing: two streaming resamplers, four streaming 3x3
// filters and the depth conversions. Samples are interleaved bytes (colour pixels
// R, G, B); the lines of an image follow each other directly. The streaming
// functions keep their page state in the function: a call with a null image ends
// the page. None of them throws; a buffer that cannot be made gives 0 lines.
#pragma once

#include "core/LXExport.h"

#include <cstdint>

// Output lines of this call; the ratios are output over input.
LXAPI uint32_t ScaleProcess(const uint8_t* pSrc, uint32_t dwInPixels, uint32_t dwInLines, uint8_t* pDst,
                            uint32_t dwOutPixels, double dHRatio, double dVRatio, uint32_t dwBitsPerPixel);
LXAPI uint32_t ScaleProcessEx(const uint8_t* pSrc, uint32_t dwInPixels, uint32_t dwInLines, uint8_t* pDst,
                              uint32_t dwOutPixels, double dHRatio, double dVRatio, uint32_t dwBitsPerPixel);

// In place, one line late: returns wLines, or 0 after a reset, an empty line or a
// kernel size other than 3. wTotalLines is not read.
LXAPI uint16_t ColorPack_Filter3x3(uint8_t* pImage, uint16_t wPixels, uint16_t wTotalLines, uint16_t wLines,
                                   uint8_t bBitsPerPixel, const int8_t* pCoefficients, int16_t sKernelSize);
LXAPI uint16_t Denoise_Filter_GraySemiGrayPixels_3x3(uint8_t* pImage, uint16_t wPixels, uint16_t wTotalLines,
                                                     uint16_t wLines, uint8_t bBitsPerPixel,
                                                     const int8_t* pCoefficients, int16_t sKernelSize);
LXAPI uint16_t Filter_SharpenGrayPixels_3x3(uint8_t* pImage, uint16_t wPixels, uint16_t wTotalLines, uint16_t wLines,
                                            uint8_t bBitsPerPixel, const int8_t* pCoefficients, int16_t sKernelSize);
LXAPI uint16_t Filter_ShadowHighlight_3x3(uint8_t* pImage, uint16_t wPixels, uint16_t wTotalLines, uint16_t wLines,
                                          uint8_t bBitsPerPixel, const int8_t* pCoefficients, int16_t sKernelSize);

// Grey lines of dwBytesPerLine / 3 bytes, written one after another; dwChannels and
// dwPixels are not read. These and the two below may write over their input.
LXAPI uint32_t ColortoGray(const uint8_t* pColor, uint8_t* pGray, uint32_t dwChannels, uint32_t dwBytesPerLine,
                           uint32_t dwPixels, uint32_t dwLines);
LXAPI uint32_t ColortoOneChannelGray(const uint8_t* pColor, uint8_t* pGray, uint32_t dwChannels,
                                     uint32_t dwBytesPerLine, uint32_t dwPixels, uint32_t dwLines,
                                     uint32_t dwChannel);

// One bit per pixel, most significant first, set where grey < the threshold or the pattern.
LXAPI void GrayToLineart(const uint8_t* pGray, uint8_t* pOut, uint32_t dwOutBytesPerLine, uint8_t bThreshold,
                         uint32_t dwInBytesPerLine, uint32_t dwLines);
LXAPI void TransferGrayToHalftone(const uint8_t* pGray, uint8_t* pOut, uint32_t dwOutBytesPerLine, uint8_t bUnused,
                                  uint32_t dwPixels, uint32_t dwLines, uint32_t dwPattern);

// Six 8x8 threshold patterns: pattern p (1-6) at (p - 1) * 64, row r at + r * 8.
extern const uint8_t halftone[384];
