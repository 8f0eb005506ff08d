// Crop contexts: the numbered records that collect the strips of one page
// (raw lines or baseline JPEG) until the page is handed out, and the routines
// that fill and empty them. How a finished page leaves the library is the
// routing's (JPGCropRoute.h), re-coding, re-ordering and cutting it the
// engines' (JPGCropEngine.h).
#pragma once

#include "imagelib/Public.h"

#include <cstdint>

// Strips stored together: one complete JFIF (JPEG nodes) or consecutive raw
// lines of nImageWidthStep bytes.
struct jpgCropImage {
    int32_t nStripCount;      // JPEG strips merged into this node; raw nodes keep 0
    int32_t nClosed;          // 1: takes no further strips
    uint8_t* pMemory;         // nMemorySize usable bytes; 1024 more are allocated
    int32_t nMemorySize;
    int32_t nImageSize;       // bytes of data held
    int32_t nLines;
    int32_t nFirstStripLines; // height of the first strip put into the node
    int32_t nSOFHeightPos;    // offset of the frame height in SOF0
    jpgCropImage* pNext;
};
static_assert(sizeof(void*) != 8 || sizeof(jpgCropImage) == 48, "node layout");

// One crop context; index 0 of the table is never handed out.
struct jpgCropContext {
    jpgCropImage* pFirst;
    int32_t nIsJpeg;          // stored strips are JPEG (1) or raw lines (0)
    int32_t nDirectJpegOut;   // the stored JPEG may leave without re-encoding
    int32_t nChannels;        // bits per pixel / 8 (JPEG), 1 or 3 (raw)
    int32_t nDepth;           // bits per sample, always 8
    int32_t nChannelSeq;
    int32_t nResolutionX, nResolutionY;
    int32_t nImageWidth;
    int32_t nImageHeight;     // lines stored so far
    int32_t nImageWidthStep;  // bytes per raw line
    int32_t nImageStripNum;   // nodes
    // Output range of the strip engine.
    int32_t nOutTop, nOutLeft, nOutRight, nOutBottom;
    int32_t nDesOffsetY, nDesOffsetX, nDesEndX, nDesFillHeight;
    int32_t nDesWidth, nDesHeight, nDesBytesPerLine;
    int32_t nNowPosOfImage;   // next source line to be output
    int32_t nNowPosOfPage;    // output lines delivered so far
    uint8_t* pTail;           // raw lines waiting to be converted to JPEG
    int32_t nTailHeight;
    int32_t nTailCapacity;    // lines per converted strip
};
static_assert(sizeof(void*) != 8 || sizeof(jpgCropContext) == 120, "context layout");

constexpr int32_t QZCROP_MAX_ID = 32;

// AutoCrop bit: cut or pad the output to OutImage.ImageWidth x ImageHeight.
constexpr uint8_t FIXEDSIZECROP = 0x04;
// Lines of one stored JPEG node and of one JPEG output strip, so that the
// frame height fits 16 bits.
constexpr int32_t QZCROP_MAX_JPEG_LINES = 0xFF80;
// Pages from this length on are kept as JPEG rather than raw lines.
constexpr double QZCROP_LONG_PAGE_INCHES = 32.0;
// Room allocated beyond a JPEG output: 4 MiB of growth and the 1024 bytes of
// a node's slack.
constexpr uint64_t QZCROP_JPEG_OUT_SLACK = 4195328;
// The largest page the crop calls make, raw or JPEG (the limits of one JPEG
// output of the engines), and the status of a wanted page beyond them.
constexpr int32_t QZCROP_MAX_OUT_COLUMNS = 65535;
constexpr int32_t QZCROP_MAX_OUT_LINES = 65520;
constexpr long QZCROP_STATUS_TOO_LARGE = -1008;

extern jpgCropContext jpgCrop[QZCROP_MAX_ID + 1];

// ---------------------------------------------------------------------------
// Context layer. Every routine returns a message and writes the status when
// pStatus is given.

// One strip handed to a context: raw lines nWidthStep bytes apart, or a
// JFIF of ulSize bytes whose own description replaces the layout fields.
struct QZStrip {
    bool blJpeg;
    const uint8_t* pSrc;
    uint64_t ulSize;
    int32_t nBitsPerPixel, nChannelSeq, nWidth, nLines, nWidthStep, nXResolution, nYResolution;
};

// How strips are taken in: the side, whether the stored JPEG may leave
// without re-encoding, compact mode, and the output's kind and quality
// (which the JPEG pieces made from raw lines are coded with).
struct QZCropFeed {
    int32_t lIsRearSide;
    int32_t lDoDirectJpegOut;
    int32_t lIsCompactMode;
    int32_t lIsJpegOut;
    uint8_t byJpegQuality;
};

long jpgQZSetInput(uint8_t* pbyId, const QZCropFeed& feed, const QZStrip& strip, long* pStatus);
long jpgQZFinishInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpegOut, uint8_t byJpegQuality,
                      long* pStatus);
long jpgQZAssignedImageId(uint8_t* pbyId, long* pStatus);
long jpgQZReset(uint8_t* pbyId, int32_t lAll);
jpgCropImage* jpgQZCreateImage(uint8_t byJPGImageId, int32_t nImageSize, jpgCropImage* pImage);
int32_t jpgQZDoJpegResize(jpgCropImage* pImage, int32_t nAddSize);
