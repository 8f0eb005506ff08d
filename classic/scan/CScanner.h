// The classic scanner base: one model object per listed device, made by the
// factory of its model class. It turns the host's scan parameter into the
// device parameter, the SET WINDOW descriptor and the page and background
// stage lists. Nothing here talks to the device, and nothing fails: a slot
// adjusts the device parameter and logs what it changed.
//
// This is lxlld's own base; lxdrv's CScanner has other slots and other rules.
#pragma once

#include "classic/ClassicRecords.h"
#include "classic/lxobj.h"
#include "classic/scan/ClassicScanRecords.h"
#include "classic/scan/ClassicStageRecords.h"
#include "classic/scan/Device_Features.h"
#include "scan/CImageProcessRecords.h"

#include <cstdint>
#include <memory>

// The luma weights of the device's YCC (red, green, blue); hosts may set them.
extern "C" double fYCCComponents[3];

constexpr uint32_t LX_CLASSIC_STAGE_LIST_MAX = 8;

// A stage list of a job: entries point at records that the model object holds,
// so the list stays valid as long as the object and until its next derivation.
struct ClassicStageList {
    uint32_t dwCount = 0;
    CImageProcess_InitializeParameter Entry[LX_CLASSIC_STAGE_LIST_MAX] = {};

    void Clear() { dwCount = 0; }
    // The lists are planned within their size; a request past it is dropped.
    void Add(uint32_t dwStageCode, const void* pRecord)
    {
        if (dwCount < LX_CLASSIC_STAGE_LIST_MAX)
            Entry[dwCount++] = {dwStageCode, pRecord};
    }
};

// The records the base's stages of one list point at.
struct ClassicStageRecords {
    CImageProcess_PixelParameter ColorPack;
    CImageProcess_SWGammaParameter Gamma;
    CImageProcess_CutImageParameter Cut;
    CImageProcess_ClassicScaleParameter Scale;
    CImageProcess_YCCDecodeParameter YCCDecode;
    CImageProcess_ColorToGrayParameter ToGray;
    CImageProcess_YCCEncodeParameter YCCEncode;
    CImageProcess_LineartParameter Lineart;
    CImageProcess_HalftoneParameter Halftone;
    CImageProcess_PixelParameter ErrorDiffusion;
    CImageProcess_PixelParameter ColorUnpack;
};

// Which list slot 0 hands out.
enum : uint32_t {
    LX_LIST_FRONT_PAGE = 0,
    LX_LIST_REAR_PAGE = 1,
    LX_LIST_FRONT_BACKGROUND = 2,
    LX_LIST_REAR_BACKGROUND = 3,
};

// What slot 14 derives besides the device parameter, for slots 15 and 16.
struct ClassicDerivation {
    uint32_t dwLineCount = 0;          // working line count
    uint32_t dwLength = 0;             // working length, 1/300 inch
    uint32_t dwAddedLines = 0;         // lines added for the line boundary
    uint32_t dwAddedPixelsLeft = 0;    // pixels the stages cut off again
    uint32_t dwAddedPixelsRight = 0;
    uint32_t dwTopCut = 0;             // lines to cut at the top; 0 in the base
    uint8_t blResolutionRaised = 0;    // the page list scales back to the request
};

class CScanner : public LXObj {
public:
    CScanner();
    explicit CScanner(const Device_Features* pFeatureList);
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // The slots, in their order.
    virtual void GetImageProcessVariable(unsigned dwType, unsigned* pdwCount,
                                         CImageProcess_InitializeParameter** ppList);   // 0
    virtual void SetNvmData(const NVMDATA* pNvm);                                      // 1
    virtual void SetQualityMode(bool blQuality);                                       // 2
    virtual uint32_t GetTransferSize();                                                // 3
    virtual bool GetFeature(Device_Features eFeature);                                 // 4
    virtual bool GetQualityMode();                                                     // 5
    virtual bool IsQ7EOPStyle();                                                       // 6
    virtual uint32_t GetLineBoundary();                                                // 7
    virtual uint32_t GetDuplexMultiFeedStyle();                                        // 8
    virtual void GetDeMuxDuplexInformation(unsigned char* pbUnit, unsigned* pdwSize);  // 9
    virtual uint32_t GetDuplexMode(const tagScanParameter* p);                         // 10
    virtual uint32_t GetFlashRAMCCDType();                                             // 11
    virtual uint32_t GetEndorserErrorCancelLevel();                                    // 12
    virtual void AdjustSendingGammaTable(unsigned char* pTable, unsigned char bColor,
                                         const tagScanParameter* p);                   // 13
    virtual void InitializeNewScanParameter();                                         // 14
    virtual void InitializeImageVariables();                                           // 15
    virtual void InitializeBackgroundVariables();                                      // 16
    // Model objects are deleted through the base.
    virtual ~CScanner();

    // Clears the parameters and settings and replaces the feature set (null: none).
    void InitObject(const Device_Features* pFeatureList);

    // Stores the application parameter, then runs slots 14, 15 and 16.
    void SetScanParameter(const tagScanParameter* p);
    void GetSaveScanParameter(tagScanParameter* pOut) const;
    void GetNewScanParameter(tagScanParameter* pOut) const;

    // The window of the device parameter, or of any parameter with the
    // features of the current model object (pScanner).
    void GetWindowDescriptor(LX_WindowDescription* pOut) const;
    static void GetWindowDescriptor(LX_WindowDescription* pOut, const tagScanParameter* p);

    // Pixel multiples of a parameter: the device's (from the inquiry record),
    // and the host's. An inquiry multiple of 0 counts as 1.
    static uint32_t GetPixelBoundaryFWSide(const tagScanParameter* p);
    static uint32_t GetPixelBoundaryAPSide(const tagScanParameter* p);

protected:
    bool HasFeature(Device_Features eFeature) const;
    // Slot 14 of the base, for the models that run it with changes of their own.
    void DeriveBase();
    // The stage lists of the base's slots 15 and 16, built into a list and its records.
    void BuildPageList(ClassicStageList& list, ClassicStageRecords& records);
    void BuildBackgroundList(ClassicStageList& list, ClassicStageRecords& records);

    tagScanParameter m_APScanParameter{};    // as the host gave it
    tagScanParameter m_NewScanParameter{};   // what the device is asked to scan
    NVMDATA m_Nvm{};
    uint8_t m_bQualityMode = 1;
    uint32_t m_dwTransferSize = 0x10000;
    // The configured transfer size of the models that take it as an override
    // (their slot 3 reads it); 0 = none.
    uint32_t m_dwTransferSizeOverride = 0;
    uint8_t m_bQ7EOPStyle = 0;
    uint32_t m_dwDuplexMode = 0;
    uint32_t m_dwDuplexMultiFeedStyle = 0;

    ClassicDerivation m_Derivation;
    uint8_t m_blWindowFlag = 0;              // GetWindowDescriptor clears byte 49 bit 4

    ClassicStageList m_PageList;
    ClassicStageList m_BackgroundList;
    ClassicStageRecords m_PageRecords{};
    ClassicStageRecords m_BackgroundRecords{};

private:
    std::unique_ptr<uint8_t[]> m_pFeatureSet;   // LX_CLASSIC_FEATURE_BYTES, or none

    friend struct CScannerProbe;   // tests read the derivation's members
};
