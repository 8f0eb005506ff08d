// Records the scanner model layer keeps or builds: the device's inquiry reply,
// its extended ability table and the window descriptor of the set-window command.
// Multi-byte fields are big-endian (read them with the byte-order helpers).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t LX_INQUIRY_MAX = 1157;     // bytes of an inquiry reply the driver keeps
constexpr uint32_t LX_INQUIRY_EAT_SIZE = 20;
constexpr uint8_t LX_INQUIRY_VERSION = 2;

#pragma pack(push, 1)

struct LX_InquiryData_VER2 {
    uint16_t wCtrlID;
    uint8_t bVersion;                 // 2
    uint16_t wLength;                 // bytes in the reply
    uint8_t bReserved5[3];
    uint16_t wTextOffset[3];          // NUL-terminated texts; the second is the model name
    uint8_t bReserved14[2];
    uint16_t wAbility16;
    uint8_t bDimension[6][3];         // 24-bit values; [2] is the maximum scan width in 1/300 inch
    uint16_t wAbility36[7];           // [6] (byte 48) is the offset of one ability byte
    uint8_t bReserved50;
    uint8_t bScanModeCaps[3];         // bytes 51-53
    uint16_t wDeviceType;             // device type and scan methods
    uint16_t wLightSource;            // bit 12 infrared, bit 13 ultraviolet
    uint16_t wMaxXRes;
    uint16_t wMaxFeederRes;
    uint16_t wMaxYRes;                // flatbed and Y maximum
    uint16_t wResPairTableOffset;     // count byte, then (X, Y) word pairs
    uint16_t wHalftoneTableOffset;    // count byte, then one pattern number per pattern
    uint16_t wListOffset68;           // count byte, then the list
    uint8_t bPixelMultiple[6];        // device pixel multiples, by LxInquiryPixelMultiple
    uint8_t bAbility76[12];
    uint8_t bAbility88[6];
    uint16_t wMinRes;
    uint8_t bAbility96[16];           // 98-101: the device's own image processing
    uint8_t bLineMultiple[8];         // device line multiples, by LxInquiryLineMultiple
    uint8_t bGammaKind;               // high nibble 1: gamma tables of 512 entries
    uint16_t wAbility121[2];
    uint8_t bExtFlags;                // bit 7 extended table present, bit 2 send date and time
    uint16_t wEATOffset;
    uint8_t bRest[LX_INQUIRY_MAX - 128];
};

union LX_InquiryData_UNION {
    uint8_t bData[LX_INQUIRY_MAX];
    LX_InquiryData_VER2 Ver2;
};

struct LX_InquiryDataEAT_VER2 {
    uint16_t wTableLength;            // least significant byte first
    uint16_t wMaxXRes2;               // second maximum X resolution (flatbed with feeder)
    uint16_t wFBResPairTableOffset;   // within the inquiry record
    uint8_t bAbility6;
    uint8_t bAbility7;
    uint8_t bAbility8;
    uint8_t bAbility9[8];
    uint8_t bAbility17;
    uint16_t wLength18;
};

struct LX_WindowDataSet_VER2 {
    uint16_t wCtrlID;
    uint8_t bVersion;                 // 2
    uint16_t wLength;                 // 96
    uint16_t wBaseRes;                // 300
    uint32_t dwLeft;
    uint32_t dwTop;
    uint32_t dwWidth;
    uint32_t dwLength;
    uint16_t wXRes;
    uint16_t wYRes;
    uint32_t dwPixelNum;
    uint32_t dwLineNum;
    uint32_t dwBytesPerLine;
    uint32_t dwComposition;
    uint16_t wScanMethod;
    uint8_t bImageKind;
    uint8_t bSubKind;
    uint8_t bCompression;
    uint8_t bReserved48[2];
    uint8_t bContrast;
    uint8_t bBrightness;
    uint8_t bDitherIndex;
    uint8_t bHighlight;
    uint8_t bShadow;
    uint8_t bSpeedFilterInvert;
    uint8_t bThreshold;
    uint16_t wJobPages;
    uint8_t bBackgroundLines;
    uint16_t wFeedLengthExtra;
    uint8_t bControl62;               // bit 3: the device reports a multi-feed and goes on
    uint8_t bControl63;
    uint8_t bControl64;
    uint8_t bExt85;
    uint16_t wExt82;
    uint8_t bExt84;
    uint8_t bReserved69;
    uint8_t bDynamicThreshold;
    uint16_t wAdditionalGapLengthTail;
    uint8_t bReserved73[23];
};

#pragma pack(pop)

static_assert(sizeof(LX_InquiryData_VER2) == LX_INQUIRY_MAX, "inquiry record");
static_assert(sizeof(LX_InquiryData_UNION) == LX_INQUIRY_MAX, "inquiry record");
static_assert(offsetof(LX_InquiryData_VER2, wLength) == 3);
static_assert(offsetof(LX_InquiryData_VER2, wTextOffset) == 8);
static_assert(offsetof(LX_InquiryData_VER2, wAbility16) == 16);
static_assert(offsetof(LX_InquiryData_VER2, bDimension) == 18);
static_assert(offsetof(LX_InquiryData_VER2, wAbility36) == 36);
static_assert(offsetof(LX_InquiryData_VER2, bScanModeCaps) == 51);
static_assert(offsetof(LX_InquiryData_VER2, wDeviceType) == 54);
static_assert(offsetof(LX_InquiryData_VER2, wMaxXRes) == 58);
static_assert(offsetof(LX_InquiryData_VER2, wResPairTableOffset) == 64);
static_assert(offsetof(LX_InquiryData_VER2, wHalftoneTableOffset) == 66);
static_assert(offsetof(LX_InquiryData_VER2, wListOffset68) == 68);
static_assert(offsetof(LX_InquiryData_VER2, bPixelMultiple) == 70);
static_assert(offsetof(LX_InquiryData_VER2, bAbility88) == 88);
static_assert(offsetof(LX_InquiryData_VER2, wMinRes) == 94);
static_assert(offsetof(LX_InquiryData_VER2, bAbility96) == 96);
static_assert(offsetof(LX_InquiryData_VER2, bLineMultiple) == 112);
static_assert(offsetof(LX_InquiryData_VER2, bGammaKind) == 120);
static_assert(offsetof(LX_InquiryData_VER2, wAbility121) == 121);
static_assert(offsetof(LX_InquiryData_VER2, bExtFlags) == 125);
static_assert(offsetof(LX_InquiryData_VER2, wEATOffset) == 126);

static_assert(sizeof(LX_InquiryDataEAT_VER2) == LX_INQUIRY_EAT_SIZE, "extended ability table");
static_assert(offsetof(LX_InquiryDataEAT_VER2, wMaxXRes2) == 2);
static_assert(offsetof(LX_InquiryDataEAT_VER2, wFBResPairTableOffset) == 4);
static_assert(offsetof(LX_InquiryDataEAT_VER2, bAbility6) == 6);
static_assert(offsetof(LX_InquiryDataEAT_VER2, bAbility9) == 9);
static_assert(offsetof(LX_InquiryDataEAT_VER2, wLength18) == 18);

static_assert(sizeof(LX_WindowDataSet_VER2) == 96, "window descriptor");
static_assert(offsetof(LX_WindowDataSet_VER2, wBaseRes) == 5);
static_assert(offsetof(LX_WindowDataSet_VER2, dwLeft) == 7);
static_assert(offsetof(LX_WindowDataSet_VER2, wXRes) == 23);
static_assert(offsetof(LX_WindowDataSet_VER2, dwPixelNum) == 27);
static_assert(offsetof(LX_WindowDataSet_VER2, dwBytesPerLine) == 35);
static_assert(offsetof(LX_WindowDataSet_VER2, dwComposition) == 39);
static_assert(offsetof(LX_WindowDataSet_VER2, wScanMethod) == 43);
static_assert(offsetof(LX_WindowDataSet_VER2, bImageKind) == 45);
static_assert(offsetof(LX_WindowDataSet_VER2, bContrast) == 50);
static_assert(offsetof(LX_WindowDataSet_VER2, bSpeedFilterInvert) == 55);
static_assert(offsetof(LX_WindowDataSet_VER2, wJobPages) == 57);
static_assert(offsetof(LX_WindowDataSet_VER2, wFeedLengthExtra) == 60);
static_assert(offsetof(LX_WindowDataSet_VER2, bControl62) == 62);
static_assert(offsetof(LX_WindowDataSet_VER2, wExt82) == 66);
static_assert(offsetof(LX_WindowDataSet_VER2, bDynamicThreshold) == 70);
static_assert(offsetof(LX_WindowDataSet_VER2, wAdditionalGapLengthTail) == 71);

// Indexes of bPixelMultiple (bytes 70-75) and bLineMultiple (bytes 112-119).
enum LxInquiryPixelMultiple : uint8_t {
    LX_PM_LINEART = 0,                // modes 0 and 3
    LX_PM_GRAY = 1,                   // modes 2, 6, 7 at depths other than 4 bits
    LX_PM_COLOR = 2,                  // mode 4
    LX_PM_HALFTONE = 3,               // mode 1
    LX_PM_DIFFUSION = 4,              // mode 5
    LX_PM_GRAY4 = 5,                  // modes 2, 6, 7 at 4 bits
};
enum LxInquiryLineMultiple : uint8_t {
    LX_LM_LINEART = 0,                // modes 0 and 3
    LX_LM_GRAY8 = 1,                  // modes 2, 6, 7 at 8 bits
    LX_LM_COLOR = 2,                  // mode 4
    LX_LM_HALFTONE = 3,               // mode 1
    LX_LM_DIFFUSION = 4,              // mode 5
    LX_LM_GRAY4 = 5,                  // modes 2, 6, 7 at 4 bits
    LX_LM_GRAY_JPEG = 6,              // 0x6000002
    LX_LM_COLOR_JPEG = 7,             // 0x3000004, 0x4000004, 0x5000004
};
