// The software image-processing chain: stages picked by code from a stage table,
// built once per job, reset per page and run per strip. No locks, no threads.
#pragma once

#include "scan/CImageProcessRecords.h"

#include <cstddef>
#include <cstdint>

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

// lxdrv's own parameter records; the shared ones are in scan/CImageProcessRecords.h.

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
