// The device's non-volatile memory record as the host sees it: version 100
// (the device's version 1) and version 200 (the device's version 2). The
// device sends the multi-byte fields big-endian; the host records hold them
// in host order.
#pragma once

#include <cstddef>
#include <cstdint>

struct CScannerManagerScannerItem;

constexpr uint16_t LX_DATATYPE_NVM = 105;
constexpr uint16_t LX_DATATYPE_NVM_WRITE = 133;      // the whole-record write block
constexpr uint16_t LX_DATATYPE_NVM_TAG = 256;        // tag 1; tag n is 255 + n
constexpr uint16_t LX_DATATYPE_IMPRINTER_MEMORY = 523;
constexpr uint32_t LX_NVM_HEADER_SIZE = 5;     // control id, version, size
constexpr uint32_t LX_NVM_BUFFER_SIZE = 512;   // what the callers of the full read provide
constexpr uint32_t LX_NVM_LAST_TAG = 22;
constexpr uint32_t LX_NVM_TAG_WIDTH_MAX = 16;  // the widest value a tag read hands back
constexpr uint16_t LX_NVM_DTQ = 20;            // the DTQ value of every whole-record write

#pragma pack(push, 1)

// The fields both versions share, in the same order (version 2 holds them one byte further on).
struct NVMDATA_COMMON {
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
    uint8_t bReserved72;
    uint32_t RollerCount;
    uint32_t MultifeedCount;
    uint32_t JamCount;
    uint8_t bReserved85;
    char IdentifyInfo[16];
    char FormalName[16];
    uint8_t byteVersioned;            // "byte122" in version 1, "byte123" in version 2
    uint8_t PreFeed;
    uint8_t PreFeedTime;
    uint8_t FunctionIndex;
    uint16_t PowerOffTime;
    uint32_t PowerOnTime;
};

struct NVMDATA_VER100 {
    uint16_t CtrlID;
    uint8_t Version;                  // 100 (the device sends 1)
    uint8_t Size;                     // 132
    NVMDATA_COMMON Data;
};

struct NVMDATA_VER200 {
    uint16_t CtrlID;
    uint8_t Version;                  // 200 (the device sends 2)
    uint16_t Size;
    NVMDATA_COMMON Data;
    uint32_t ReverseRollerCount;
    uint32_t PickupRollerCount;
    uint32_t PadLife;
    uint32_t ReverseRollerLife;
    uint32_t PickupRollerLife;
    uint16_t ERPSettingTime;
    uint32_t ADFRollerLife;
    uint32_t FrictionRollerCount;
    uint32_t FrictionRollerLife;
    uint8_t LowInkCartridgeWarning;
    uint32_t CleanCounter;
    uint8_t bReserved172[89];
};

// What LXInitializeNVM takes from the host; only version 200 is used.
struct NVMINITDATA_VER200 {
    uint16_t wVersion;
    uint8_t bReserved2[2];
    char SN[24];
    uint8_t bReserved28[19];
    uint8_t CCDType;
    uint8_t bReserved48[6];
    uint8_t FunctionIndex;
};

#pragma pack(pop)

static_assert(sizeof(NVMINITDATA_VER200) == 55, "NVM initialisation record");
static_assert(offsetof(NVMINITDATA_VER200, SN) == 4);
static_assert(offsetof(NVMINITDATA_VER200, CCDType) == 47);
static_assert(offsetof(NVMINITDATA_VER200, FunctionIndex) == 54);
static_assert(sizeof(NVMDATA_COMMON) == 128, "fields the two NVM versions share");
static_assert(offsetof(NVMDATA_COMMON, LeadingEdgeFletbed) == 16);
static_assert(offsetof(NVMDATA_COMMON, CCDType) == 44);
static_assert(offsetof(NVMDATA_COMMON, SN) == 46);
static_assert(offsetof(NVMDATA_COMMON, RollerCount) == 73);
static_assert(offsetof(NVMDATA_COMMON, IdentifyInfo) == 86);
static_assert(offsetof(NVMDATA_COMMON, byteVersioned) == 118);
static_assert(offsetof(NVMDATA_COMMON, PowerOnTime) == 124);
static_assert(sizeof(NVMDATA_VER100) == 132, "NVM record version 100");
static_assert(offsetof(NVMDATA_VER100, Data) == 4);
static_assert(sizeof(NVMDATA_VER200) == 261, "NVM record version 200");
static_assert(offsetof(NVMDATA_VER200, Data) == 5);
static_assert(offsetof(NVMDATA_VER200, ReverseRollerCount) == 133);
static_assert(offsetof(NVMDATA_VER200, ERPSettingTime) == 153);
static_assert(offsetof(NVMDATA_VER200, LowInkCartridgeWarning) == 167);
static_assert(offsetof(NVMDATA_VER200, CleanCounter) == 168);

// Reads the whole record into pBuffer (LX_NVM_BUFFER_SIZE bytes) in host
// order; *pbVersion receives 100 or 200 and *pdwSize the record's size.
// A failure leaves its code in the item and returns it.
long InternalReadNVMData_Full(CScannerManagerScannerItem& item, uint8_t* pBuffer, uint8_t* pbVersion,
                              uint32_t* pdwSize);

// Reads tag 1 to 22 into pBuffer (LX_NVM_TAG_WIDTH_MAX bytes) in host order;
// *pdwWidth receives the width of the value handed back. A failure leaves its
// code in the item and returns it, as do the functions below.
long InternalReadNVMData_Tag(CScannerManagerScannerItem& item, uint32_t dwTag, uint8_t* pBuffer, uint32_t* pdwWidth);

// Writes a whole host record (version 100 or 200) to a memory of version 1 or 2.
long InternalWriteNVMData_Full_WithDTQ(CScannerManagerScannerItem& item, const uint8_t* pRecord, uint8_t bMemoryVersion,
                                       uint16_t wDTQ);

// Writes one tag; the type code (1 to 6) gives the value's length.
long InternalWriteNVMData_Tag(CScannerManagerScannerItem& item, uint32_t dwTag, uint32_t dwType, const void* pValue);

// True when a host record may be written whole to a memory of this version.
bool CheckSendUserNVMData(const uint8_t* pRecord, uint8_t bMemoryVersion);
