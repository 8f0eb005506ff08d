// Records that both classic drivers exchange with their hosts and devices:
// packed, sizes and key offsets checked. Multi-byte fields of the inquiry
// record are big-endian as the device sends them; the others are in host order.
#pragma once

#include "classic/scan/ClassicScanRecords.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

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


// The host's ability records, made from the inquiry record; host byte order,
// unnamed bytes 0.
struct tagScannerAbility {
    char szProductName[8];
    char szRevision[4];
    uint16_t wBaseResolution;
    uint16_t wMaxXResolution;
    uint16_t wMaxYResolution;
    uint8_t bDepthCode;
    uint8_t bConstant;
    uint8_t bKindFlags;
    uint8_t bScanMethods;
    uint16_t wMaxWidth;
    uint16_t wMaxLength;
    uint16_t wADFMaxWidth;
    uint16_t wADFMaxLength;
    uint8_t bReserved30;
    uint8_t bHalftonePatterns;
    uint8_t bAbilityFlag1;
    uint8_t bAbilityFlag2;
    uint16_t wInquiryWord77;
    uint16_t wInquiryWord79;
    uint8_t bReserved38[6];
};

struct SCANNERABILITYEX {
    char szVendor[8];
    uint8_t bReserved8[4];
    char szProduct[16];
    uint8_t bReserved28[4];
    char szRevision[4];
    uint8_t bReserved36[4];
    char szInterface[8];
    uint8_t bReserved48[4];
    char szInterfaceType[8];
    uint8_t bHalftoneTableIndex[8];
    uint32_t dwCapabilityA;
    uint32_t dwCapabilityB;
    uint8_t bReserved76[4];
    uint16_t wMaxWidth;
    uint16_t wMaxLength;
    uint16_t wADFMaxWidth;
    uint16_t wADFMaxLength;
    uint16_t wBaseResolution;
    uint16_t wResolution[4];
    uint16_t wKindFlags;
    uint16_t wScanMethods;
    uint8_t bReserved102[2];
    uint8_t bDepthFlags;
    uint8_t bBitDepths;
    uint8_t bHalftonePatterns;
    uint8_t bHalftonePatternSelect;
    uint8_t bLineartMultiple;
    uint8_t bGrayMultiple;
    uint8_t bColorMultiple;
    uint8_t bHalftoneMultiple;
    uint8_t bHalftoneSelectMultiple;
    uint8_t bGray4Multiple;
    uint32_t dwCapabilityE;
    uint32_t dwCapabilityF;
    uint16_t wInquiryWord77;
    uint16_t wInquiryWord79;
    uint16_t wInquiryWord75;
    uint8_t bInquiryByte92;
    uint8_t bReserved129[2];
    uint8_t bCompressionFlags;
    uint8_t bUltraSonicSensorCount;
    uint32_t dwCapabilityG;
    uint8_t bSizeCodes;
    uint8_t bFillCodes;
    uint8_t bReserved139[3];
};

#pragma pack(pop)

// The element type of a tagged value (general operation): codes 2 to 15.
typedef uint32_t DDS_DATA_TYPE;

// Bytes of one element of the type; 0 for a code outside 2 to 15.
constexpr uint32_t DdsElementSize(DDS_DATA_TYPE type)
{
    constexpr uint8_t kSizes[] = {1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8};
    return type >= 2 && type <= 15 ? kSizes[type - 2] : 0;
}

static_assert(sizeof(NVMDATA) == 128, "non-volatile record");
static_assert(offsetof(NVMDATA, LeadingEdgeFletbed) == 16 && offsetof(NVMDATA, CCDType) == 44 &&
                  offsetof(NVMDATA, SN) == 46 && offsetof(NVMDATA, PowerSavingTime) == 70 &&
                  offsetof(NVMDATA, RollerCount) == 73 && offsetof(NVMDATA, JamCount) == 81 &&
                  offsetof(NVMDATA, IdentifyInfo) == 86 && offsetof(NVMDATA, FormalName) == 102 &&
                  offsetof(NVMDATA, FunctionCode) == 118 && offsetof(NVMDATA, PowerOffTime) == 122,
              "non-volatile record offsets");
static_assert(sizeof(LX_InquiryData) == 165, "inquiry record");
static_assert(sizeof(tagScannerAbility) == 44, "ability record");
static_assert(offsetof(tagScannerAbility, wBaseResolution) == 12 && offsetof(tagScannerAbility, bDepthCode) == 18 &&
                  offsetof(tagScannerAbility, wMaxWidth) == 22 && offsetof(tagScannerAbility, bHalftonePatterns) == 31 &&
                  offsetof(tagScannerAbility, wInquiryWord79) == 36,
              "ability record offsets");
static_assert(sizeof(SCANNERABILITYEX) == 142, "extended ability record");
static_assert(offsetof(SCANNERABILITYEX, szProduct) == 12 && offsetof(SCANNERABILITYEX, szRevision) == 32 &&
                  offsetof(SCANNERABILITYEX, szInterface) == 40 && offsetof(SCANNERABILITYEX, szInterfaceType) == 52 &&
                  offsetof(SCANNERABILITYEX, bHalftoneTableIndex) == 60 && offsetof(SCANNERABILITYEX, dwCapabilityA) == 68 &&
                  offsetof(SCANNERABILITYEX, wMaxWidth) == 80 && offsetof(SCANNERABILITYEX, wResolution) == 90 &&
                  offsetof(SCANNERABILITYEX, wKindFlags) == 98 && offsetof(SCANNERABILITYEX, bDepthFlags) == 104 &&
                  offsetof(SCANNERABILITYEX, dwCapabilityE) == 114 && offsetof(SCANNERABILITYEX, dwCapabilityF) == 118 &&
                  offsetof(SCANNERABILITYEX, wInquiryWord75) == 126 && offsetof(SCANNERABILITYEX, bInquiryByte92) == 128 &&
                  offsetof(SCANNERABILITYEX, bCompressionFlags) == 131 && offsetof(SCANNERABILITYEX, dwCapabilityG) == 133 &&
                  offsetof(SCANNERABILITYEX, bFillCodes) == 138,
              "extended ability record offsets");
