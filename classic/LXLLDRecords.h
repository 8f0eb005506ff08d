// Records of the classic driver's state that hosts and the device exchange:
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

// The host's batch settings; the job engine plans its pipe memory from them.
struct tagBatchScanParameter {
    uint32_t dwReferencePageCount;
    uint32_t dwMaximumCachePage;
    uint32_t dwMaximumCacheSize;
    uint32_t dwMaximumCacheSizeHighDWORD;
    uint8_t bReserved[16];        // copied unchanged
};

#pragma pack(pop)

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
