// Records of the classic driver's state that hosts and the device exchange:
// packed, sizes and key offsets checked. Multi-byte fields of the inquiry
// record are big-endian as the device sends them; the others are in host order.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The scan parameter: the host's application parameter, the device parameter
// derived from it and the copy last sent to the device share this layout.
struct tagScanParameter {
    uint16_t Left;
    uint16_t Top;
    uint16_t Width;
    uint16_t Length;              // low 16 bits; high word in HiWordLength
    uint16_t PixelNum;
    uint16_t LineNum;             // low 16 bits; high word in HiWordLineNum
    uint8_t ScanMode;
    uint8_t ScanMethod;
    uint8_t BitPerPixel;
    uint8_t ScanSpeed;
    int8_t Contrast;
    int8_t Brightness;
    uint8_t HTPatternNo;
    uint8_t Highlight;
    uint8_t Shadow;
    uint8_t ColorFilter;
    uint8_t Invert;
    uint8_t IntelligentMultiFeedStyle;
    uint16_t ExtScanParam;
    uint16_t RExposure;
    uint16_t GExposure;
    uint16_t BExposure;
    uint16_t XRes;
    uint16_t YRes;
    uint16_t RGain;
    uint16_t GGain;
    uint16_t BGain;
    int16_t lensPosition;
    uint8_t byBackgroundLines;
    uint8_t byPagesThisJob;
    uint8_t CompressionArgument;
    uint16_t HiWordLength;
    uint16_t HiWordLineNum;
    uint8_t UltraSonicIntension;
    uint32_t ExtScanParam2;
    uint8_t bUnnamed[6];          // carried unchanged into the device parameter
    uint8_t EnableBatchScan;
    uint16_t wPaperLength;
    uint16_t ExtIndex;
    uint16_t ExtSize;
};

// The device's non-volatile record; the host's copy holds its numbers in host order.
struct NVMDATA {
    uint32_t PadScanCount;
    uint32_t ADFSingleModeScanCount;
    uint32_t ADFDuplexModeScanCount;
    uint32_t FlatbedScanCount;
    int16_t LeadingEdgeFletbed;
    int16_t SideEdgeFletbed;
    int16_t LeadingEgdeADFFrontPage;
    int16_t SideEdgeADFFrontPage;
    int16_t LeadingEdgeADFRearPage;
    int16_t SideEdgeADFRearPage;
    uint16_t BornMonth;
    uint16_t BornDay;
    uint16_t BornYear;
    uint16_t FirstScanMonth;
    uint16_t FirstScanDay;
    uint16_t FirstScanYear;
    uint16_t VerticalMagnification;
    uint16_t HorizontalMagnification;
    uint8_t CCDType;
    uint8_t ScanSpeed;
    char SN[24];
    uint16_t PowerSavingTime;
    uint8_t AutoFeed;
    uint32_t RollerCount;
    uint32_t MultifeedCount;
    uint32_t JamCount;
    uint8_t ReservedB;
    char IdentifyInfo[16];
    char FormalName[16];
    uint8_t FunctionCode;
    uint8_t PreFeed;
    uint8_t PreFeedTime;
    uint8_t ButtonNumber;
    uint16_t PowerOffTime;
    uint8_t bReserved[4];
};

// The device's inquiry reply as it arrives; the code reads it byte by byte
// (byte n, and big-endian words at n and n + 1).
struct LX_InquiryData {
    uint8_t bData[165];
};

// The host's batch settings; the job engine plans its pipe memory from them.
struct tagBatchScanParameter {
    uint32_t dwReferencePageCount;
    uint32_t dwMaximumCachePage;
    uint32_t dwMaximumCacheSize;
    uint32_t dwMaximumCacheSizeHighDWORD;
    uint8_t bReserved[16];        // copied unchanged
};

#pragma pack(pop)

static_assert(sizeof(tagScanParameter) == 69, "scan parameter record");
static_assert(offsetof(tagScanParameter, ScanMode) == 12 && offsetof(tagScanParameter, ExtScanParam) == 24 &&
                  offsetof(tagScanParameter, XRes) == 32 && offsetof(tagScanParameter, lensPosition) == 42 &&
                  offsetof(tagScanParameter, HiWordLength) == 47 && offsetof(tagScanParameter, ExtScanParam2) == 52 &&
                  offsetof(tagScanParameter, EnableBatchScan) == 62 && offsetof(tagScanParameter, ExtSize) == 67,
              "scan parameter offsets");
static_assert(sizeof(NVMDATA) == 128, "non-volatile record");
static_assert(offsetof(NVMDATA, LeadingEdgeFletbed) == 16 && offsetof(NVMDATA, CCDType) == 44 &&
                  offsetof(NVMDATA, SN) == 46 && offsetof(NVMDATA, PowerSavingTime) == 70 &&
                  offsetof(NVMDATA, RollerCount) == 73 && offsetof(NVMDATA, JamCount) == 81 &&
                  offsetof(NVMDATA, IdentifyInfo) == 86 && offsetof(NVMDATA, FormalName) == 102 &&
                  offsetof(NVMDATA, FunctionCode) == 118 && offsetof(NVMDATA, PowerOffTime) == 122,
              "non-volatile record offsets");
static_assert(sizeof(LX_InquiryData) == 165, "inquiry record");
static_assert(sizeof(tagBatchScanParameter) == 32 && offsetof(tagBatchScanParameter, bReserved) == 16,
              "batch record");
