// The software image-processing chain: stages picked by code from a stage table,
// built once per job, reset per page and run per strip. No locks, no threads.
#pragma once

#include <cstddef>
#include <cstdint>

// Stage codes of the driver's table.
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

// Per-stage state of a chain.
struct CImageProcess_StageInformation {
    void* pParameter;         // the stage's copy inside the chain's parameter block
    void* pWorkData;          // allocated by Init, freed by the chain
    uint32_t dwSrcSize;
    const uint8_t* pSrc;
    uint32_t dwBufferSize;    // capacity of pBuffer
    uint32_t dwDstSize;
    uint8_t* pDst;            // first 16-byte aligned address of pBuffer
    uint8_t* pBuffer;
    int32_t lErrorCode;       // 0, or the stage's failure code
};
static_assert(sizeof(CImageProcess_StageInformation) == 64, "stage record");
static_assert(offsetof(CImageProcess_StageInformation, pSrc) == 24, "stage record");
static_assert(offsetof(CImageProcess_StageInformation, lErrorCode) == 56, "stage record");

// Init, Reset, Do and Terminate report failure only through the record's lErrorCode.
using CImageProcess_StageFunction = void (*)(CImageProcess_StageInformation* pStage);

struct CImageProcess_FunctionRow {
    uint32_t dwStageCode;
    uint32_t dwParameterSize;
    CImageProcess_StageFunction pfnInit;      // null: nothing to prepare
    CImageProcess_StageFunction pfnReset;     // null: no page state
    CImageProcess_StageFunction pfnDo;
    CImageProcess_StageFunction pfnTerminate; // null: nothing beyond work data and buffer
    const char* pszDisplayName;
};

// A stage table and the codes that the chain itself sets, so that another driver
// can run the same engine with its own table and status values.
struct CImageProcess_StageSet {
    const CImageProcess_FunctionRow* pFunctionTable; // ends with the row of code 0xFFFF
    int32_t lBadRequest;                             // a code without a row, a bad request
    int32_t lNoMemory;                               // the chain's own allocations
};

// The status codes of the driver's stages and chain.
constexpr int32_t LX_IP_BAD_PARAMETER = -2005;
constexpr int32_t LX_IP_NO_MEMORY = -2006;

extern const CImageProcess_FunctionRow CImageProcess_FunctionTable[26];
extern const CImageProcess_StageSet CImageProcess_DriverStages;
extern const uint8_t CImageProcess_HalftoneTable[16][64];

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

// BiLinearScale, NearestScale, HighQualityScaleUp
struct CImageProcess_ScaleParameter {
    uint32_t dwSrcWidth;
    uint32_t dwSrcLength;
    uint32_t dwDestWidth;
    uint32_t dwDestLength;
    uint32_t dwYRateFraction[2];   // numerator, denominator
    uint32_t dwBitsPerPixel;
    uint8_t blFixedRate;
};
static_assert(sizeof(CImageProcess_ScaleParameter) == 32, "record");
static_assert(offsetof(CImageProcess_ScaleParameter, blFixedRate) == 28, "record");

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

struct CImageProcess_ModifyWidthParameter {
    uint32_t dwSrcBytesPerLine;
    uint32_t dwDstBytesPerLine;
    uint8_t bPaddingValue;
};
static_assert(sizeof(CImageProcess_ModifyWidthParameter) == 12, "record");

class CImageProcess {
public:
    CImageProcess();   // the driver's table
    explicit CImageProcess(const CImageProcess_StageSet& Stages);
    ~CImageProcess();
    CImageProcess(const CImageProcess&) = delete;
    CImageProcess& operator=(const CImageProcess&) = delete;

    bool Initialize(uint32_t dwCount, const CImageProcess_InitializeParameter* pRequests);
    bool Reset();
    // The result stays valid until the last stage's next call or the chain's destruction.
    bool Process(const uint8_t* pInput, uint32_t dwInputSize, const uint8_t** ppOutput,
                 uint32_t* pdwOutputSize);
    bool GetStageResult(uint32_t dwIndex, uint32_t* pdwSize, const uint8_t** ppBuffer) const;

    // Helpers that the stages share.
    static bool ResizeStageBuffer(CImageProcess_StageInformation* pStage, uint64_t qwSize);
    static void InitColorToGray(CImageProcess_StageInformation* pStage);
    static bool InitBilinearArray(CImageProcess_StageInformation* pStage);
    static void RGBtoYCrCb(const CImageProcess_YCCEncodeParameter* pParameter, int* pR, int* pG,
                           int* pB);

    uint32_t dwStageCount = 0;
    CImageProcess_StageInformation* pStageInformation = nullptr;
    uint8_t* pParameterBlock = nullptr;
    uint32_t* pStageTableIndex = nullptr;
    int32_t lErrorCode = 0;

private:
    bool Fail(int32_t lCode);
    const CImageProcess_FunctionRow& Row(uint32_t dwStage) const;

    const CImageProcess_StageSet* m_pStages;
    uint32_t m_dwInitialized = 0;   // stages whose Init ran
    bool m_blBuilt = false;
};
