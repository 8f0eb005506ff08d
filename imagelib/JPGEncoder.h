// The library's own baseline JPEG encoder: an encode opens a codec context,
// receives the image in strips of whole 16-line groups (or all at once) and,
// after the last line, holds one complete JFIF stream. One stage per file:
// colour and sampling (JPGEncColor), forward DCT and quantisation
// (JPGEncFDCT), entropy coding (JPGEncEntropy), the stream's markers
// (JPGEncMarkers), and bands, strips and the calls of this header (JPGEncoder).
#pragma once

#include "imagelib/JPGCommon.h"

#include <cstdint>

// Sampling codes: luminance factors H x V; the chroma components stay 1 x 1.
constexpr int32_t QZ_SAMPLING_1X1 = 0;
constexpr int32_t QZ_SAMPLING_1X2 = 16;
constexpr int32_t QZ_SAMPLING_2X1 = 32;
constexpr int32_t QZ_SAMPLING_2X2 = 48;
constexpr int32_t QZ_SAMPLING_NONE = 255;

// The comment segment's text (57 characters).
extern const char jpgEncoderBanner[];

// Opens an encode context under a fresh id written to *pnId.
int32_t QZJPGJpegEncoder(int32_t* pnId, int32_t lCompactMode, int32_t lSampling, int32_t lQuality,
                         int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight,
                         int32_t lXDensity, int32_t lYDensity);
// Codes lines lPosY .. lPosY + lLines - 1 of the image, which start at pLines.
// Strips follow each other from line 0 and hold whole 16-line groups, except
// the one that reaches the last line; it completes the stream and reports its size.
int32_t QZJPGWriteStrip(int32_t* pnId, const uint8_t* pLines, int32_t lPosY, int32_t lLines, int32_t lBytesPerLine,
                        uint64_t* pulSize);
int32_t QZJPGWriteImage(int32_t* pnId, const uint8_t* pImage, int32_t lBytesPerLine, uint64_t* pulSize);
// Copies the stream out and frees the context, whatever the result.
int32_t QZJPGReadJFIF(int32_t* pnId, uint8_t* pBuffer, uint64_t ulSize);

// The library's quality curve applied to Annex K tables K.1 (table 0) and
// K.2 (table 1), core/LXJpegDefaultTables.h;
// null entries are skipped, a null array is -2.
int32_t jpgInitBaselineDCTQuantTb(QZJPGQuantTable* pTables[2], int32_t nQuality);
// Annex K Huffman table (class 0 DC, 1 AC; id 0 luminance, 1 chrominance), built.
int32_t jpgInitBaselineDCTHuffmanTb(QZJPGHuffTable* pTable, int32_t nClass, int32_t nId);

// The encoder's fast forward DCT of one block of level-shifted samples, and
// its quantisation with the divisors of pTable (natural order throughout).
void jpgForwardDCT(const int32_t pSamples[64], int32_t pCoef[64]);
void jpgFDCTQuantize(const int32_t pSamples[64], const QZJPGQuantTable* pTable, int16_t pOut[64]);
