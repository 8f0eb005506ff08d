// The stage requests and parameter records of the image-process chain, as
// the model code of every driver fills them: stage codes, the request entry,
// and the records whose layout the drivers share.
#pragma once

#include <cstddef>
#include <cstdint>

// Stage codes of the stage tables (a driver's table need not have every code).
enum : uint32_t {
    IPStage_C24ToC48 = 4,
    IPStage_C24ToG16 = 5,
    IPStage_C24ToG8 = 6,
    IPStage_G8ToG16 = 12,
    IPStage_G8ToLineart = 13,
    IPStage_G8ToHalftone = 14,
    IPStage_G8ToErrorDiffusion = 15,
    IPStage_Q7YCCToC24 = 16,
    IPStage_C24ToQ7YCC = 17,
    IPStage_TK551ColorPack = 18,
    IPStage_BiLinearScale = 19,
    IPStage_NearestScale = 20,
    IPStage_HighQualityScaleUp = 21,
    IPStage_CutImage = 22,
    IPStage_LineDifference = 23,
    IPStage_BackgroundColorUnpack = 26,
    IPStage_SWGamma = 28,
    IPStage_BenchYCC422ToC24 = 29,
    IPStage_BenchYCC422ToTrueGray = 30,
    IPStage_BenchCisPack = 31,
    IPStage_MagnoliaRgbCisPack = 32,
    IPStage_HorizontalMirror = 33,
    IPStage_LeftRightPadding = 34,
    IPStage_ModifyWidth = 35,
    IPStage_NoProcessing = 0xFFFE,
    IPStage_EndOfTable = 0xFFFF,
};

// One stage request of a caller: the chain copies the record at Initialize.
struct CImageProcess_InitializeParameter {
    uint32_t dwStageCode;
    const void* pParameter;
};

// Parameter records: host order, natural alignment; the table's sizes include the padding.

// C24ToC48, G8ToG16, G8ToErrorDiffusion, TK551ColorPack, BackgroundColorUnpack, NoProcessing
struct CImageProcess_PixelParameter {
    uint32_t Pixel;
};
static_assert(sizeof(CImageProcess_PixelParameter) == 4, "record");

// C24ToG8, C24ToG16
struct CImageProcess_ColorToGrayParameter {
    uint32_t Pixel;
    double CofficientR;
    double CofficientG;
    double CofficientB;
    uint32_t ColorFilter;   // 0: weighted; 1, 2, 3: that byte of the pixel
};
static_assert(sizeof(CImageProcess_ColorToGrayParameter) == 40, "record");
static_assert(offsetof(CImageProcess_ColorToGrayParameter, CofficientR) == 8, "record");
static_assert(offsetof(CImageProcess_ColorToGrayParameter, ColorFilter) == 32, "record");

struct CImageProcess_LineartParameter {
    uint32_t Pixel;
    uint8_t bThreshold;
};
static_assert(sizeof(CImageProcess_LineartParameter) == 8, "record");

struct CImageProcess_HalftoneParameter {
    uint32_t Pixel;
    uint8_t blCustomHalftoneTable;
    uint8_t bTableIndex;
    uint8_t bCustomTable[64];   // 8x8, row by row
};
static_assert(sizeof(CImageProcess_HalftoneParameter) == 72, "record");
static_assert(offsetof(CImageProcess_HalftoneParameter, bCustomTable) == 6, "record");

// C24ToQ7YCC
struct CImageProcess_YCCEncodeParameter {
    uint32_t Pixel;
    double fYCCRPart;
    double fYCCGPart;
    double fYCCBPart;
};
static_assert(sizeof(CImageProcess_YCCEncodeParameter) == 32, "record");

// Q7YCCToC24, BenchYCC422ToC24
struct CImageProcess_YCCDecodeParameter {
    uint32_t Pixel;
    double fYCCRPart;
    double fYCCGPart;
    double fYCCBPart;
    uint8_t blApplyGamma;
    uint8_t bGammaTable[4][256];   // red, green, blue use 1, 2, 3
};
static_assert(sizeof(CImageProcess_YCCDecodeParameter) == 1064, "record");
static_assert(offsetof(CImageProcess_YCCDecodeParameter, blApplyGamma) == 32, "record");
static_assert(offsetof(CImageProcess_YCCDecodeParameter, bGammaTable) == 33, "record");

// BenchYCC422ToTrueGray
struct CImageProcess_TrueGrayParameter {
    uint32_t Pixel;
    uint8_t blApplyGamma;
    uint8_t bGammaTable[256];
};
static_assert(sizeof(CImageProcess_TrueGrayParameter) == 264, "record");

struct CImageProcess_CutImageParameter {
    uint8_t blColor;
    uint8_t blDelayCutTop;
    uint32_t Pixel;
    uint32_t dwCutLeft;
    uint32_t dwCutRight;
    uint32_t dwCutTop;
};
static_assert(sizeof(CImageProcess_CutImageParameter) == 20, "record");
static_assert(offsetof(CImageProcess_CutImageParameter, Pixel) == 4, "record");

struct CImageProcess_LineDifferenceParameter {
    uint32_t Pixel;
    uint32_t dwSkipLines[3];
};
static_assert(sizeof(CImageProcess_LineDifferenceParameter) == 16, "record");

struct CImageProcess_SWGammaParameter {
    uint32_t dwChannels;      // bytes per pixel, 1 to 3
    uint32_t dwPixels;        // per line
    uint8_t bTable[3][256];   // one per channel
};
static_assert(sizeof(CImageProcess_SWGammaParameter) == 776, "record");

// The table copies 28 bytes; the fields end at byte 17, the rest is reserved.
struct CImageProcess_BenchCisPackParameter {
    uint32_t dwResolution;
    uint32_t dwPixelSize;     // bytes per pixel
    uint32_t dwLeft;
    uint32_t dwPixels;
    uint8_t blReverse;
    uint8_t bReserved[11];
};
static_assert(sizeof(CImageProcess_BenchCisPackParameter) == 28, "record");
static_assert(offsetof(CImageProcess_BenchCisPackParameter, blReverse) == 16, "record");

struct CImageProcess_MagnoliaCisPackParameter {
    uint32_t dwPixelsPerSection;
    uint32_t dwBytesPerPixel;
    uint32_t dwLeft;
    uint32_t dwPixels;
    uint8_t blReverse;
    uint8_t blNotReorderSection;
    uint8_t blNotCutUnUsedPixels;
    uint8_t bCutSection0Left;
    uint8_t bCutSection0Right;
    uint8_t bCutSection1Left;
    uint8_t bCutSection1Right;
    uint8_t bCutSection2Left;
    uint8_t bCutSection2Right;
    uint8_t bCutSection3Left;
    uint8_t bCutSection3Right;
    uint8_t bSectionOrder[4];
};
static_assert(sizeof(CImageProcess_MagnoliaCisPackParameter) == 32, "record");
static_assert(offsetof(CImageProcess_MagnoliaCisPackParameter, bCutSection0Left) == 19, "record");
static_assert(offsetof(CImageProcess_MagnoliaCisPackParameter, bSectionOrder) == 27, "record");

struct CImageProcess_MirrorParameter {
    uint32_t dwPixelPerLine;
    uint32_t dwBytePerPixel;
};
static_assert(sizeof(CImageProcess_MirrorParameter) == 8, "record");

struct CImageProcess_PaddingParameter {
    uint32_t dwSourceBytesPerLine;
    uint32_t dwLeftPaddingBytes;
    uint32_t dwRightPaddingBytes;
    uint8_t bPaddingValue;
};
static_assert(sizeof(CImageProcess_PaddingParameter) == 16, "record");
