// The device ability record handed to the host (version 200). Inquiry and
// extended-table values are copied in host order; the texts are blocks of the
// block registry.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t LX_DEVICEABILITY_VERSION = 200;

#pragma pack(push, 1)

// Packing to one byte removes all padding, so each offset is the sum of the field sizes before it
// and several fields sit unaligned: dwDimension starts at 46, which is no multiple of 4. Code that
// needs a pointer to a multi-byte field should copy the value out first. The digits in a bReserved
// name are that field's own offset, such as bReserved82 at byte 82, so moving a field makes those
// names untrue.
struct SCANNERDEVICEABILITY_UNION {
    uint16_t wVersion;                // 200
    uint16_t wSize;                   // 242
    char* pszInquiryText[3];          // the inquiry's three texts; [1] is the model name
    char* pszInterface;
    char* pszInterfaceSpeed;
    uint16_t wAbility16;
    uint32_t dwDimension[6];
    uint16_t wAbility36[6];
    uint8_t bReserved82[2];
    uint8_t bAbilityByte;             // the inquiry byte that inquiry word 48 points at
    uint8_t bReserved85[3];
    uint32_t dwScanModeCaps;
    uint32_t dwDeviceType;
    uint32_t dwLightSource;
    uint16_t wMaxXRes;
    uint16_t wMaxFeederRes;
    uint16_t wMaxYRes;
    uint8_t bReserved106;
    uint8_t bHalftoneCount;
    uint8_t bHalftone[8];
    uint8_t bListCount;
    uint8_t bList[8];
    uint8_t bPixelMultiple[6];
    uint8_t bInquiry76[2];
    uint8_t bInquiry78;
    uint8_t bInquiry79;
    uint8_t bInquiry93;
    uint16_t wMinRes;
    uint8_t bInquiry103[9];
    uint8_t bInquiry97Bit4;
    uint8_t bReserved148[10];
    uint32_t dwAbilityA;
    uint32_t dwAbilityB;
    uint32_t dwAbilityC;
    uint32_t dwAbilityD;
    uint8_t bReserved174[4];
    uint16_t wAbility121;
    uint16_t wAbility123;
    uint16_t wMaxXRes2;               // extended table bytes 2-3
    uint8_t bReserved184;
    uint8_t bEAT7;
    uint8_t bEAT9[8];
    // The tail fills the record up to its fixed size: 194 + 48 = 242. A field carved out of it
    // must shorten the array by as many bytes, or the size check below fails.
    uint8_t bReserved194[48];
};

#pragma pack(pop)

static_assert(sizeof(SCANNERDEVICEABILITY_UNION) == 242, "device ability record");
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, pszInquiryText) == 4);
// The three text pointers run from 4 to 28, which is 3 * 8 bytes, so the layout holds only where
// pointers are 64 bits wide.
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, pszInterface) == 28);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, pszInterfaceSpeed) == 36);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, wAbility16) == 44);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, dwDimension) == 46);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, wAbility36) == 70);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bAbilityByte) == 84);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, dwScanModeCaps) == 88);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, wMaxXRes) == 100);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bHalftoneCount) == 107);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bListCount) == 116);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bPixelMultiple) == 125);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bInquiry76) == 131);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bInquiry93) == 135);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, wMinRes) == 136);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bInquiry103) == 138);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bInquiry97Bit4) == 147);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, dwAbilityA) == 158);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, dwAbilityD) == 170);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, wAbility121) == 178);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, wMaxXRes2) == 182);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bEAT7) == 185);
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bEAT9) == 186);
// Together with the size check this pins the end of the used part: bEAT9 covers 186 to 193.
static_assert(offsetof(SCANNERDEVICEABILITY_UNION, bReserved194) == 194);
