// The codec layer between the API frames and the codecs: the quality word,
// the own codec's one-call encoder and decoder, the description of a stream,
// the EXIF texts of a stream, and the reset of codec contexts by the id byte
// of NIDATA.
#pragma once

#include "imagelib/JPGDecoder.h"
#include "imagelib/JPGInfoSettings.h"
#include "imagelib/JPGLibJPEG.h"

#include <cstdint>

// Room a stream that the library allocates has beyond its end (an EXIF
// segment is added in it).
constexpr uint64_t QZ_OUTPUT_SLACK = 4194304;

// Quality word: bits 0-3 a level q (JPEG quality q x 78 / 15 + 20), bits 4-6
// the sampling index (0: 2x1, 1: 1x1, 2: 1x2, 3: 2x2, else none).
int32_t jpgQualityFromWord(int32_t lQuality);
// Sampling code of the word; always 1x1 for 8 (and 1) bits per pixel.
int32_t jpgSamplingFromWord(int32_t lQuality, int32_t lBitsPerPixel);

// Encodes a whole image with the own encoder into *ppJFIF (allocated with
// 4 MiB of room beyond the stream when null). Returns the message.
long jpgEncoder(const uint8_t* pImage, uint8_t** ppJFIF, int32_t lCompactMode, int32_t lQuality,
                int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                int32_t lXResolution, int32_t lYResolution, uint64_t* pulJFIFSize, long* plStatus);

// Decodes a whole stream (lStripLines 0 at line 0) or the strip of
// lStripLines lines from line lPosY into *ppImage (allocated, zeroed, when
// null). Line 0 loads the stream into a fresh context; later strips continue
// the context named by the id byte, which holds the context while lines are
// left and 0 once it is closed. Output: 8 bits for gray; for colour, 32 bits
// in lRGBChannelSeq 2, 4 or 5, else 24 bits in sequence 3 or 1. Returns the
// message; damaged data is message 0 with status -1007.
long jpgDecoder(uint8_t* pbyImageId, const uint8_t* pJFIF, uint8_t** ppImage, uint64_t ulJFIFSize, int32_t lPosY,
                int32_t lStripLines, int32_t lRGBChannelSeq, int32_t* plBitsPerPixel, int32_t* plWidth,
                int32_t* plHeight, int32_t* plBytesPerLine, int32_t* plXResolution, int32_t* plYResolution,
                long* plStatus);

// The stream's description without a context (zeroed after a failure).
long jpgGetJFIFImageInfo(const uint8_t* pJFIF, uint64_t ulJFIFSize, QZJPGImageInfo* pInfo, long* plStatus);

// The Software and Artist texts of the stream's EXIF segment; pInfo changes
// only on success.
long jpgReadEXIFImageInfo(const uint8_t* pJFIF, uint64_t ulJFIFSize, EXIFImageInfo* pInfo, long* plStatus);
// Writes the stream again with an EXIF segment holding the texts of pInfo
// into *ppJFIFDst: allocated (source size and QZ_OUTPUT_SLACK) when null,
// else a buffer of ulDstCapacity bytes, which may be the source itself.
// *pulJFIFSizeDst gets the new length, 0 after a failure.
long jpgWriteEXIFImageInfo(const uint8_t* pJFIFSrc, uint64_t ulJFIFSizeSrc, uint8_t** ppJFIFDst,
                           uint64_t ulDstCapacity, uint64_t* pulJFIFSizeDst, const EXIFImageInfo* pInfo,
                           long* plStatus);

// A whole image through a libjpeg-turbo encoder context, all lines in one strip.
QZResult jpgLibJPEGEncodeImage(const unsigned char* pImage, unsigned char** ppDes, uint8_t byQuality,
                               int32_t nChannelSeq, int32_t nBits, int32_t nWidth, int32_t nHeight, int32_t nPitch,
                               uint16_t wXRes, uint16_t wYRes, uint64_t* pulSize);
// After a failed libjpeg-turbo call the own codec takes over; the critical
// class turns libjpeg-turbo off for the rest of the process.
void jpgLibJPEGTurnToOwnCodec(const QZResult& r, const char* pszFunc);
