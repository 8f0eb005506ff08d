// Stand-ins for the records and globals that the driver's foundation
// declares; removed once they are there.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// kMobuInquirySize is the size of this record and goes to Inquiry as the length, which refuses
// more than 255, so the array cannot grow past that.
struct LX_InquiryData {
    uint8_t bData[165];
};

struct tagScanParameter {
    uint8_t bData[69];
};

// The host reads this record by position, so order and widths are fixed. Packing keeps it at 44
// bytes, and the tables reach the fields through offsetof.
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
    // The number in a reserved field's name is its byte offset. No table row writes these fields,
    // so they keep the caller's zeros.
    uint8_t bReserved30;
    uint8_t bHalftonePatterns;
    uint8_t bAbilityFlag1;
    uint8_t bAbilityFlag2;
    uint16_t wInquiryWord77;
    uint16_t wInquiryWord79;
    uint8_t bReserved38[6];
};

// Packing puts some wide fields on unaligned offsets, such as dwCapabilityE at 114 and
// dwCapabilityG at 133, which is why the mapping code goes through memcpy instead of a pointer to
// the field.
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
    // No table row fills this field, nor bSizeCodes and bFillCodes below, so the mapping leaves
    // them 0.
    uint8_t bUltraSonicSensorCount;
    uint32_t dwCapabilityG;
    uint8_t bSizeCodes;
    uint8_t bFillCodes;
    uint8_t bReserved139[3];
};

#pragma pack(pop)

// A field added, removed or resized ahead of a checked offset stops the build here, before a
// shifted record can reach the host.
static_assert(sizeof(tagScannerAbility) == 44 && offsetof(tagScannerAbility, bHalftonePatterns) == 31 &&
                  offsetof(tagScannerAbility, wInquiryWord79) == 36,
              "small ability record");
static_assert(sizeof(SCANNERABILITYEX) == 142 && offsetof(SCANNERABILITYEX, dwCapabilityA) == 68 &&
                  offsetof(SCANNERABILITYEX, wMaxWidth) == 80 && offsetof(SCANNERABILITYEX, dwCapabilityE) == 114 &&
                  offsetof(SCANNERABILITYEX, bCompressionFlags) == 131 &&
                  offsetof(SCANNERABILITYEX, dwCapabilityG) == 133 && offsetof(SCANNERABILITYEX, bFillCodes) == 138,
              "extended ability record");

// With a fixed underlying type and no enumerators, any 32-bit value is a valid DDS_DATA_TYPE.
enum DDS_DATA_TYPE : uint32_t {};

extern "C" {
extern int64_t lScanFlag;
extern LX_InquiryData InquiryData;
extern LX_InquiryData MyInquiryData;
extern tagScanParameter NewParam;
extern tagScanParameter OldParam;
extern uint32_t MaxSizeRead;
extern uint32_t scannermaxwidth;
extern uint32_t OverScanFlag;
extern uint32_t gModelType;
extern uint32_t wiaflag;
extern uint8_t blSendInterrupt;
}
