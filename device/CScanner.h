// The scanner model layer: one object per attached device, made by the factory
// of the device's model class. It keeps what the driver knows about the device
// and the current job and derives the records the device is asked to scan with;
// it does no device I/O of its own.
#pragma once

#include "core/lxobj.h"
#include "device/Device_Features.h"
#include "device/LXScannerRecords.h"
#include "scan/CImageProcess.h"
#include "scan/LXScanParameter.h"

#include <bitset>
#include <cstdint>

typedef uint32_t DeviceDuplexMode;
typedef uint32_t DeviceDuplexMultiFeedStyle;

constexpr uint32_t LX_NVM_V1_SIZE = 132;
constexpr uint32_t LX_NVM_V2_SIZE = 261;

// The defaults a model class sets at construction and again in InitializeVariables.
struct LxModelDefaults {
    uint32_t dwTransferSize;
    uint8_t bQualityMode;
    uint8_t bQ7EOPStyle;
    DeviceDuplexMode dwDuplexMode;
};

// What the scanner reads of its device's item: the item derives from it, so
// that the scanner layer needs nothing of the device manager above it.
struct LxScannerItemFields {
    double dGrayWeight[3] = {0.299, 0.587, 0.114};  // red, green, blue
    uint32_t dwScaleUpRequest = 0;   // general value 0x401B; 1 asks the next job to scale up
};

constexpr uint32_t LX_STAGE_BLOCK_SIZE = 3488;
constexpr uint32_t LX_STAGE_LIST_MAX = 8;

// A stage list of a job; the records of its stages lie in the scanner's stage block.
struct LxStageList {
    uint32_t dwCount;
    CImageProcess_InitializeParameter Entry[LX_STAGE_LIST_MAX];
};

class LxStageListWriter;
struct LxModelRule;

class CScanner : public LXObj {
public:
    CScanner();
    explicit CScanner(const Device_Features* pFeatureList);
    ~CScanner() override = default;
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // Model behaviour; the model classes override some of these.
    virtual bool SetInquiryData(const LX_InquiryData_UNION* pInquiry, const LX_InquiryDataEAT_VER2* pEAT);
    virtual void SetQualityMode(bool blQuality);
    virtual uint32_t GetJPEGSizeBoundary() const;
    virtual uint32_t GetTransferSize() const;
    virtual bool GetFeature(uint32_t dwFeature) const;
    virtual uint8_t GetQualityMode() const;
    virtual uint8_t IsQ7EOPStyle() const;
    virtual uint32_t GetLineBoundary() const;
    virtual DeviceDuplexMultiFeedStyle GetDuplexMultiFeedStyle() const;
    virtual void SetDuplexMultiFeedStyle(DeviceDuplexMultiFeedStyle dwStyle);
    virtual void SetDeMuxDuplex(uint16_t wValue);
    virtual void GetDeMuxDuplexInformation(uint8_t* pbFlag, uint32_t* pdwValue) const;
    virtual void SetDuplexMode(DeviceDuplexMode dwMode);
    virtual DeviceDuplexMode GetDuplexMode() const;
    virtual long GetFlashRAMCCDType() const;
    virtual void AdjustSendingGammaTable(uint8_t* pTable, uint8_t bChannel, uint32_t dwLength,
                                         const SCANPARAMETER_UNION* pParam);
    virtual void InitializeNewScanParameter();
    virtual void InitializeImageVariables(const LxScannerItemFields& item);
    virtual void InitializeBackgroundVariables(const LxScannerItemFields& item);
    // Sides 0 and 1: the image list; 2 and 3: the background list; others: empty.
    virtual void GetImageProcessVariable(uint32_t dwSide, uint32_t* pdwCount,
                                         const CImageProcess_InitializeParameter** ppList) const;
    virtual void GetIRUVImageProcessVariable(uint32_t* pdwCount,
                                             const CImageProcess_InitializeParameter** ppList) const;

    // At the start of a job: takes the item's scale-up request, derives the device
    // scan parameter and builds the image and background lists.
    void TransformScanParameter(LxScannerItemFields& item);

    // Clears every record and setting and replaces the feature set (null: none).
    void InitObject(const Device_Features* pFeatureList);

    void GetInquiryData(LX_InquiryData_UNION* pOut) const;
    void GetInquiryDataEAT(LX_InquiryDataEAT_VER2* pOut) const;
    // Bytes of the stored inquiry record (0 before the first stored reply).
    uint32_t GetInquiryLength() const { return m_dwInquiryLength; }
    // One of the record's three texts (1 is the model name); "" before a reply is stored.
    const char* GetInquiryText(unsigned nIndex) const;
    // The counted table at an offset of the record: its count byte, followed by
    // count entries of dwEntrySize bytes, all inside the record; null for
    // offset 0 or a table that does not fit.
    const uint8_t* GetInquiryTable(uint16_t wOffset, uint32_t dwEntrySize) const;

    bool SetNVMData(const uint8_t* pData, uint32_t dwVersion, uint32_t dwLength);
    uint8_t GetNVMVersion() const { return m_bNVMVersion; }

    void SetAPScanParameter(const SCANPARAMETER_UNION* pParam);
    void GetAPScanParameter(SCANPARAMETER_UNION* pOut) const;
    void GetNewScanParameter(SCANPARAMETER_UNION* pOut) const;
    // Side 0 stores the record for both sides, 1 the front, 2 the rear.
    void SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION* pParam, uint32_t dwSide);
    // Index 0 copies out the front record, 1 the rear; false for another index.
    bool GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION* pOut, uint32_t dwIndex) const;

    // Flags of the hardware image-process path.
    void SetHWImageProcGiven(bool blGiven) { m_blHWImageProcGiven = blGiven; }
    bool IsHWImageProcGiven() const { return m_blHWImageProcGiven; }
    void SetImageMayDeform(bool blDeform) { m_blImageMayDeform = blDeform; }
    bool IsImageMayDeform() const { return m_blImageMayDeform; }

    // The window descriptor for the device scan parameter, or for any parameter.
    void GetWindowDescriptor(uint16_t wCtrlID, LX_WindowDataSet_VER2* pOut) const;
    static void GetWindowDescriptor(uint16_t wCtrlID, LX_WindowDataSet_VER2* pOut,
                                    const SCANPARAMETER_UNION& param);

    // Pixel multiples of a scan parameter: the device's, and the host's.
    uint32_t GetPixelBoundaryFWSide(const SCANPARAMETER_UNION& param) const;
    uint32_t GetPixelBoundaryAPSide(const SCANPARAMETER_UNION& param) const;

    // Results of InitializeNewScanParameter.
    uint32_t GetDeviceLineCount() const { return m_dwDeviceLineCount; }
    uint32_t GetDeviceLength() const { return m_dwDeviceLength; }
    uint32_t GetAddedLines() const { return m_dwAddedLines; }
    bool IsScaling() const { return m_blScaling; }
    uint32_t GetLeftCut() const { return m_dwLeftCut; }
    uint32_t GetRightCut() const { return m_dwRightCut; }
    uint32_t GetTopCut() const { return m_dwTopCut; }
    bool IsScaleUp() const { return m_blScaleUp; }

    // The host-driven calibration has told the device to start.
    void SetCalibrationStarted(bool blStarted) { m_bCalibrationStarted = blStarted ? 1 : 0; }
    bool IsCalibrationStarted() const { return m_bCalibrationStarted != 0; }

protected:
    void ApplyModelDefaults(const LxModelDefaults& defaults);
    // Steps of the device scan-parameter derivation that the model rules share:
    // the start (the host's record copied, the counters reset, the background
    // lines) and the end (the line count rounded, the final lines and length).
    void StartDerivation();
    void FinishDerivation();
    void ResetBackgroundLines(SCANPARAMETER_UNION& device) const;
    void AlignDevicePixels(SCANPARAMETER_UNION& device) const;
    void RoundDeviceLineCount();
    // The device's pixel multiple of a base mode (0-7) and depth; a 0 counts as 1.
    uint32_t DevicePixelMultiple(uint32_t dwBaseMode, uint8_t bBitsPerPixel) const;
    uint8_t DeviceLineMultiple(LxInquiryLineMultiple eIndex) const;

    // The model rules of the device scan-parameter derivation (one row per model class).
    void DeriveScanParameter(const LxModelRule& rule);
    // The dynamic rule's choice from the device's resolution-pair table; false
    // when the table gives no pair (the fixed table decides then).
    bool ChooseDynamicResolution(SCANPARAMETER_UNION& device);
    // The image lists of the infrared and ultraviolet models.
    void BuildIRUVImageLists(const LxScannerItemFields& item);
    // The background list; the infrared and ultraviolet form treats modes 6 and 7
    // as gray and makes only gray and binary backgrounds.
    void BuildBackgroundList(const LxScannerItemFields& item, bool blIRUV);
    // Stages that several lists add the same way.
    CImageProcess_ScaleParameter& AddScaler(LxStageListWriter& list, uint32_t dwSrcWidth, bool blNearest,
                                            bool blRatePair) const;
    // Line art or halftone from 8-bit gray, as the host record asks (modes 0 and 1 at 1 bit).
    void AddBinarize(LxStageListWriter& list, const SCANPARAMETER_UNION& host, uint32_t dwPixel) const;

    // Every field is set by InitObject.
    LX_InquiryData_UNION m_Inquiry;
    uint32_t m_dwInquiryLength;
    LX_InquiryDataEAT_VER2 m_InquiryEAT;
    uint8_t m_bNVMVersion;
    uint8_t m_bNVMData1[LX_NVM_V1_SIZE];
    uint8_t m_bNVMData2[LX_NVM_V2_SIZE];
    SCANPARAMETER_UNION m_APScanParameter;   // as the host gave it
    SCANPARAMETER_UNION m_NewScanParameter;  // what the device is asked to scan
    bool m_blHWImageProcGiven;
    bool m_blImageMayDeform;
    HWIMAGEPROCPARAMETER_UNION m_HWImageProcFront;
    HWIMAGEPROCPARAMETER_UNION m_HWImageProcRear;
    uint8_t m_bQualityMode;
    uint8_t m_bQ7EOPStyle;
    uint32_t m_dwTransferSize;
    uint32_t m_dwDeviceLineCount;
    uint32_t m_dwDeviceLength;
    uint32_t m_dwAddedLines;
    bool m_blScaling;
    DeviceDuplexMode m_dwDuplexMode;
    uint16_t m_wDeMuxDuplex;
    DeviceDuplexMultiFeedStyle m_dwDuplexMultiFeedStyle;
    uint32_t m_dwLeftCut;
    uint32_t m_dwRightCut;
    uint32_t m_dwTopCut;
    std::bitset<LX_FEATURE_BITS> m_Features;
    uint8_t m_bCalibrationStarted = 0;
    bool m_blScaleUp;
    // Parameter records of the stage lists' stages, in one region per list.
    alignas(8) uint8_t m_bStageBlock[LX_STAGE_BLOCK_SIZE];
    LxStageList m_ImageList;
    LxStageList m_BackgroundList;
    LxStageList m_IRUVList;
};
