// The two crop engines, which re-code, re-order, cut or pad a finished page:
// the page engine on one image buffer, the strip engine on a crop context,
// one output strip per call. Also what they share with their tests: the
// quality byte, the fixed-size placement and the automatic crop detection.
#pragma once

#include "imagelib/JPGCrop.h"

#include <cstdint>

// What an engine call is asked to do.
struct jpgCropRequest {
    int32_t lNumThreads;
    int32_t lDoCrop;            // detect the content and cut to it
    int32_t lDoFixedSizeCrop;   // cut or pad to the wanted *plDesWidth x *plDesHeight
    int32_t lDoInputJpeg;       // the source is JPEG (else raw lines)
    int32_t lDoOutputJpeg;
    int32_t lQuality;   // the quality byte
    int32_t lDesRGBChannelSeq;
    const int64_t* plDesImagePadVal;   // R, G, B of the pad
};

// The page engine's source: raw lines, or one JFIF of ulJpegSizeSrc bytes
// (whose own description replaces the layout fields).
struct jpgCropSource {
    uint8_t* pSrc;
    uint64_t ulJpegSizeSrc;
    int32_t lBitsPerPixel, lChannelSeq;
    int32_t lSrcWidth, lSrcHeight, lSrcBytesPerLine;
    int32_t lXResolution, lYResolution;
};

// Where an engine hands its output out. With a fixed size, width, height and
// pitch hold the wanted ones on entry. The strip height is the strip engine's.
struct jpgCropOutput {
    uint8_t** pDes;
    uint64_t* pulJpegSizeDes;
    int32_t* plDesStripHeight;
    int32_t* plDesWidth;
    int32_t* plDesHeight;
    int32_t* plDesBytesPerLine;
};

long JPGLXJpegCrop(const jpgCropRequest& req, const jpgCropSource& src, const jpgCropOutput& out, long* pStatus);
// lMaxDesStripHeight: the largest output strip, 0 for no limit.
long JPGLXJpegCropStrip(const jpgCropRequest& req, jpgCropContext* pJPGCrop, int32_t lMaxDesStripHeight,
                        const jpgCropOutput& out, long* pStatus);

// The quality byte of the engines' JPEG output: the low nibble q gives the
// encoder quality q x 5 + 25, bits 4-6 the sampling (QZ_SAMPLING_*; 1x1
// for one channel). Raw output codes quality 1 and no sampling.
struct jpgCropCoding {
    int32_t nQuality;
    int32_t nSampling;
    int32_t nMCUHeight;
    int32_t nQualityWord;   // the quality byte itself, as libjpeg-turbo's encoder reads it
};
jpgCropCoding jpgCropCodingOf(int32_t lQuality, int32_t nChannels, int32_t lDoOutputJpeg);

// The part of the source that is output and where it lands. Source
// columns [nLeft, nRight) and lines [nTop, nBottom); on the output they
// occupy columns [nOffsetX, nEndX) of the first nFillHeight lines of an
// nWidth x nHeight page, the rest is pad.
struct jpgCropRange {
    int32_t nTop, nLeft, nRight, nBottom;
    int32_t nOffsetX, nEndX, nFillHeight;
    int32_t nWidth, nHeight;
};
// The range of lines and columns taken as they are.
jpgCropRange jpgCropWhole(int32_t nLeft, int32_t nTop, int32_t nRight, int32_t nBottom);
// Cuts the range centred to nWidth columns and from the top to nHeight
// lines, or places it centred and at the top of a larger page.
void jpgCropPlaceFixedSize(jpgCropRange* pRange, int32_t nWidth, int32_t nHeight);

// One band of lines of the page into the counters of the crop detection:
// column counts, row counts and the background line (each with its guard
// entries before it). 1 or -2.
int32_t jpgPositionHistogram(const uint8_t* pLines, int32_t nDepth, int32_t nChannels, int32_t nChannelSeq,
                             int32_t nWidth, int32_t nHeight, int32_t nBytesPerLine, int32_t nXResolution,
                             int32_t nYResolution, int32_t nPosY, int32_t nBandLines, int32_t nGap,
                             int32_t* pnColumns, int32_t* pnRows, int32_t* pnBackground);
// The first and last index (end exclusive) whose windowed count reaches
// the threshold; the whole range when they are closer than nMinLength. 1 or -2.
int32_t jpgGetPosition(const int32_t* pnCounts, int32_t n, int32_t nGap, int32_t nThreshold, int32_t nMinLength,
                       int32_t* pnPos1, int32_t* pnPos2);

// Counter guard entries in front of the three arrays of the detection.
constexpr int32_t QZCROP_COLUMN_GUARD = 16;
constexpr int32_t QZCROP_ROW_GUARD = 32;
constexpr int32_t QZCROP_BACKGROUND_GUARD = 32;
