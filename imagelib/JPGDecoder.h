// The library's own baseline JPEG decoder: a stream is parsed into a codec
// context (one segment node per restart segment, stuffing removed), then
// decoded strip by strip from the top down into 8-, 24- or 32-bit lines.
// One stage per file: markers (JPGDecMarkers), entropy decoding
// (JPGDecEntropy), inverse DCT (JPGDecIDCT), colour (JPGDecColor), and the
// rows and strips with the calls of this header (JPGDecoder).
#pragma once

#include "imagelib/JPGCommon.h"

#include <cstdint>

// What a stream (or the stream loaded into a context) describes.
struct QZJPGImageInfo {
    int32_t nBitsPerPixel = 0;    // precision x components: 8 or 24
    int32_t nWidth = 0, nHeight = 0;
    int32_t nXResolution = 0, nYResolution = 0;   // dots per inch, 0 when the stream gives none
    int32_t nMCUCount = 0;
    int32_t nStripCount = 0;      // segments
    int32_t nStripMCUCount = 0;   // the restart interval
    int32_t nMCUWidth = 0, nMCUHeight = 0;
};

// Parses a whole stream into a cleared context: 1, -2, -4, -9 or -302. With
// lInfoOnly the description alone is wanted and no table is built.
int32_t jpgReadJFIFInfo(QZJPGContext* pContext, const uint8_t* pData, uint64_t ulSize, int32_t lInfoOnly);

// Parses a stream and, unless lInfoOnly, registers it for decoding under a
// fresh id written to *pnId (the id's old context is freed). pInfo may be null.
int32_t QZJPGWriteJFIF(int32_t* pnId, const uint8_t* pJFIF, uint64_t ulSize, int32_t lInfoOnly,
                       QZJPGImageInfo* pInfo);

// The description of the stream loaded under an id: 1, -2 (null pointer or
// no context) or -6 (id outside 1..64).
int32_t QZJPGGetJFIFInfo(const int32_t* pnId, QZJPGImageInfo* pInfo);

// Decodes lines lPosY .. lPosY + lLinesNum - 1 (at most to the last line) as
// 8-, 24- or 32-bit pixels in a channel sequence, lBytesPerLine apart. Strips
// go from the top down; one may start below the end of the last one (the
// lines between are decoded and dropped) but never above it, and it starts on
// an MCU row. The context is closed after the last line and after a failure
// (*pnId becomes 0); -301 reports damaged data after the lines before it.
int32_t QZJPGJpegDecoderStrip(int32_t* pnId, uint8_t* pBuffer, int32_t lImgBitsPerPixel, int32_t lImgChannelSeq,
                              int32_t lPosY, int32_t lLinesNum, int32_t lBytesPerLine);
// The whole image in one strip.
int32_t QZJPGJpegDecoder(int32_t* pnId, uint8_t* pBuffer, int32_t lImgBitsPerPixel, int32_t lImgChannelSeq,
                         int32_t lBytesPerLine);

// 8 x 8 samples at pOut, lPitch apart, from a block's dequantised terms
// (natural order, 16-byte aligned, the DC term within 2^20 and the others
// of AC sizes up to 10); nLast, the zig-zag index of the last term that is
// not 0, tells a block of DC alone.
void jpgInverseDCT(const int32_t* pTerms, int32_t nLast, uint8_t* pOut, int64_t lPitch);

// Decoded samples of one MCU row: a plane per component, each sample
// standing for 2^nShiftH x 2^nShiftV pixels (chroma replicated, not
// interpolated).
struct QZJPGSamples {
    int32_t nComponents = 0;
    uint8_t* pPlane[3] = {};
    int64_t lPitch[3] = {};
    int32_t nShiftH[3] = {}, nShiftV[3] = {};
};

// The next MCUs of a row, from column nCol on, into the row's planes: at
// most nWant, ending early at the end of their restart segment. 1 or the
// failure; *pnDone gets the MCUs decoded, and the context's position moves on.
int32_t jpgDecodeMCUs(QZJPGContext* ctx, const QZJPGSamples& row, int32_t nCol, int32_t nWant, int32_t* pnDone);

// lWidth x lLines pixels of the samples into the output layout (1-byte gray,
// or 3- or 4-byte colour in a channel sequence; a fourth byte is 0): 1, -2
// or -4. YCbCr goes through 12-bit fixed point; with lRGB the three
// components are R, G, B already and are only placed.
int32_t jpgConvertYCbCrToRGB(int32_t lRGB, const QZJPGSamples& samples, uint8_t* pDst, int32_t lBytesPerPixel,
                             int32_t lChannelSeq, int32_t lWidth, int32_t lLines, int64_t lDstPitch);
