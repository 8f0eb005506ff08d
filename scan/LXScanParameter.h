// The host's scan-parameter and hardware image-process records (version 200).
// Host byte order, packed: several fields lie at odd offsets.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t LX_SCANPARAMETER_VERSION = 200;
constexpr uint16_t LX_HWIMAGEPROCPARAMETER_VERSION = 200;

#pragma pack(push, 1)

struct SCANPARAMETER_UNION {
    uint16_t Version;               // 200
    uint16_t Size;                  // only the length of the debug dump of the host record
    uint16_t BaseRes;               // unit of Left, Top, Width, Length
    uint8_t bReserved6[2];
    int32_t Left;
    int32_t Top;
    int32_t Width;
    int32_t Length;
    uint16_t XRes;
    uint16_t YRes;
    int32_t PixelNum;
    int32_t LineNum;                // -1: length not known before the end of the page
    int32_t BytesPerLine;
    uint32_t ScanMode;              // top byte: compression or extra light; low 24 bits: image kind
    uint16_t ScanMethod;
    uint16_t Compression;
    uint8_t BitsPerPixel;
    uint8_t SpeedMode;
    int8_t Contrast;
    int8_t Brightness;
    uint8_t DitherIndex;
    uint8_t Highlight;
    uint8_t Shadow;
    uint8_t ColorFilter;
    uint8_t Invert;
    uint16_t CtrlMode;              // bit 0 page mode, bit 1 fixed length, bit 2 continuous
    uint8_t CacheMode;
    uint32_t CacheSize;
    uint32_t JobPages;
    uint32_t DetectFeedLength;
    uint8_t byBackgroundLines;
    uint8_t Threshold;
    uint16_t TuneScanLengthBottom;
    uint16_t TuneScanLengthTop;
    uint16_t TuneScanLengthLeft;
    uint16_t TuneScanLengthRight;
    uint16_t wReserved82;           // the driver does not read these three, but passes
    uint8_t bReserved84;            // them on in the window descriptor
    uint8_t bReserved85;
    uint16_t AdditionalGapLengthTail;
    uint8_t bReserved88[8];
    uint32_t ExtParam0;
    uint32_t ExtParam1;
    uint32_t ExtParam2;
    uint32_t ExtParam3;
    uint32_t ExtParam4;
};

struct HWIMAGEPROCPARAMETER_UNION {
    uint16_t Version;               // 200
    uint16_t Size;                  // only the length of the debug dump
    uint8_t AutoColor;
    uint8_t BlurLevel;
    uint8_t SharpenLevel;
    uint8_t RemoveBG;
    uint8_t BlankDetect;
    uint8_t Hori_MagSwitch;
    uint8_t Ver_MagSwitch;
    uint8_t WatermarkSwitch;
    uint8_t ImageMode;
    uint8_t AutoOrientation;
    uint8_t CropDeskew;
    uint16_t CropDeskewMarginBottom; // low byte: bit 7 sign, bits 0-6 magnitude
    uint16_t CropDeskewMarginRight;
    uint16_t CropDeskewMarginTop;
    uint16_t CropDeskewMarginLeft;
    uint8_t Rotate;
    uint32_t ImageWidthResize;
    uint32_t ImageHeightResize;
    uint8_t CropBgPaddingR;
    uint8_t CropBgPaddingG;
    uint8_t CropBgPaddingB;
    uint8_t EraseVerticalLine;
    uint8_t Descreen;
    uint8_t ColorMatrix;
    uint8_t CropCarrierSheetMode;
    uint8_t bReserved39[93];        // copied unchanged
};

#pragma pack(pop)

static_assert(sizeof(SCANPARAMETER_UNION) == 116, "scan parameter record");
static_assert(offsetof(SCANPARAMETER_UNION, Left) == 8);
static_assert(offsetof(SCANPARAMETER_UNION, XRes) == 24);
static_assert(offsetof(SCANPARAMETER_UNION, PixelNum) == 28);
static_assert(offsetof(SCANPARAMETER_UNION, ScanMode) == 40);
static_assert(offsetof(SCANPARAMETER_UNION, ScanMethod) == 44);
static_assert(offsetof(SCANPARAMETER_UNION, BitsPerPixel) == 48);
static_assert(offsetof(SCANPARAMETER_UNION, Invert) == 56);
static_assert(offsetof(SCANPARAMETER_UNION, CtrlMode) == 57);
static_assert(offsetof(SCANPARAMETER_UNION, CacheMode) == 59);
static_assert(offsetof(SCANPARAMETER_UNION, CacheSize) == 60);
static_assert(offsetof(SCANPARAMETER_UNION, byBackgroundLines) == 72);
static_assert(offsetof(SCANPARAMETER_UNION, TuneScanLengthBottom) == 74);
static_assert(offsetof(SCANPARAMETER_UNION, wReserved82) == 82);
static_assert(offsetof(SCANPARAMETER_UNION, bReserved85) == 85);
static_assert(offsetof(SCANPARAMETER_UNION, AdditionalGapLengthTail) == 86);
static_assert(offsetof(SCANPARAMETER_UNION, ExtParam0) == 96);
static_assert(offsetof(SCANPARAMETER_UNION, ExtParam4) == 112);

static_assert(sizeof(HWIMAGEPROCPARAMETER_UNION) == 132, "hardware image-process record");
static_assert(offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskew) == 14);
static_assert(offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskewMarginBottom) == 15);
static_assert(offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskewMarginLeft) == 21);
static_assert(offsetof(HWIMAGEPROCPARAMETER_UNION, Rotate) == 23);
static_assert(offsetof(HWIMAGEPROCPARAMETER_UNION, ImageWidthResize) == 24);
static_assert(offsetof(HWIMAGEPROCPARAMETER_UNION, CropBgPaddingR) == 32);
static_assert(offsetof(HWIMAGEPROCPARAMETER_UNION, CropCarrierSheetMode) == 38);

// The two halves of ScanMode.
constexpr uint32_t LxScanModeBase(uint32_t dwScanMode) { return dwScanMode & 0xFFFFFFu; }
constexpr uint32_t LxScanModeKind(uint32_t dwScanMode) { return dwScanMode >> 24; }
constexpr uint32_t LxScanMode(uint32_t dwKind, uint32_t dwBase) { return dwKind << 24 | dwBase; }

// Base modes (the low 24 bits).
constexpr uint32_t LX_SCANMODE_LINEART = 0;           // by threshold
constexpr uint32_t LX_SCANMODE_HALFTONE = 1;
constexpr uint32_t LX_SCANMODE_GRAY = 2;
constexpr uint32_t LX_SCANMODE_LINEART_DYNAMIC = 3;   // by dynamic threshold
constexpr uint32_t LX_SCANMODE_COLOR = 4;
constexpr uint32_t LX_SCANMODE_DIFFUSION = 5;         // error diffusion
constexpr uint32_t LX_SCANMODE_INFRARED = 6;
constexpr uint32_t LX_SCANMODE_ULTRAVIOLET = 7;
// Image kinds (the top byte); 0 is the uncompressed image.
constexpr uint32_t LX_SCANKIND_YCC422 = 1;
constexpr uint32_t LX_SCANKIND_YCC420 = 2;
constexpr uint32_t LX_SCANKIND_COLOR_JPEG3 = 3;       // 3 to 5: colour JPEG kinds, over mode 4
constexpr uint32_t LX_SCANKIND_COLOR_JPEG4 = 4;
constexpr uint32_t LX_SCANKIND_COLOR_JPEG5 = 5;
constexpr uint32_t LX_SCANKIND_GRAY_JPEG = 6;         // over mode 2
constexpr uint32_t LX_SCANKIND_JBIG = 7;
constexpr uint32_t LX_SCANKIND_WITH_INFRARED = 8;     // 8 and above: the kinds with infrared or ultraviolet
constexpr uint32_t LX_SCANKIND_WITH_ULTRAVIOLET = 9;
constexpr uint32_t LX_SCANKIND_WITH_BOTH_LIGHTS = 10;  // infrared and ultraviolet
constexpr uint32_t LX_SCANKIND_G3 = 11;               // CCITT Group 3, 11 and 12
constexpr uint32_t LX_SCANKIND_G3_12 = 12;
constexpr uint32_t LX_SCANKIND_G4 = 13;               // CCITT Group 4
// The compressed modes that code names.
constexpr uint32_t LX_SCANMODE_YCC422 = LxScanMode(LX_SCANKIND_YCC422, LX_SCANMODE_COLOR);            // 0x1000004
constexpr uint32_t LX_SCANMODE_YCC420 = LxScanMode(LX_SCANKIND_YCC420, LX_SCANMODE_COLOR);            // 0x2000004
constexpr uint32_t LX_SCANMODE_COLOR_JPEG3 = LxScanMode(LX_SCANKIND_COLOR_JPEG3, LX_SCANMODE_COLOR);  // 0x3000004
constexpr uint32_t LX_SCANMODE_COLOR_JPEG4 = LxScanMode(LX_SCANKIND_COLOR_JPEG4, LX_SCANMODE_COLOR);  // 0x4000004
constexpr uint32_t LX_SCANMODE_COLOR_JPEG5 = LxScanMode(LX_SCANKIND_COLOR_JPEG5, LX_SCANMODE_COLOR);  // 0x5000004
constexpr uint32_t LX_SCANMODE_GRAY_JPEG = LxScanMode(LX_SCANKIND_GRAY_JPEG, LX_SCANMODE_GRAY);       // 0x6000002
static_assert(LX_SCANMODE_COLOR_JPEG4 == 0x4000004 && LX_SCANMODE_GRAY_JPEG == 0x6000002);
// Gray or colour with the extra light sources, and the two lights alone.
constexpr uint32_t LX_SCANMODE_GRAY_IR = LxScanMode(LX_SCANKIND_WITH_INFRARED, LX_SCANMODE_GRAY);             // 0x8000002
constexpr uint32_t LX_SCANMODE_COLOR_IR = LxScanMode(LX_SCANKIND_WITH_INFRARED, LX_SCANMODE_COLOR);           // 0x8000004
constexpr uint32_t LX_SCANMODE_UV_IR = LxScanMode(LX_SCANKIND_WITH_INFRARED, LX_SCANMODE_ULTRAVIOLET);        // 0x8000007
constexpr uint32_t LX_SCANMODE_GRAY_UV = LxScanMode(LX_SCANKIND_WITH_ULTRAVIOLET, LX_SCANMODE_GRAY);          // 0x9000002
constexpr uint32_t LX_SCANMODE_COLOR_UV = LxScanMode(LX_SCANKIND_WITH_ULTRAVIOLET, LX_SCANMODE_COLOR);        // 0x9000004
constexpr uint32_t LX_SCANMODE_IR_UV = LxScanMode(LX_SCANKIND_WITH_ULTRAVIOLET, LX_SCANMODE_INFRARED);        // 0x9000006
constexpr uint32_t LX_SCANMODE_GRAY_IR_UV = LxScanMode(LX_SCANKIND_WITH_BOTH_LIGHTS, LX_SCANMODE_GRAY);       // 0xA000002
constexpr uint32_t LX_SCANMODE_COLOR_IR_UV = LxScanMode(LX_SCANKIND_WITH_BOTH_LIGHTS, LX_SCANMODE_COLOR);     // 0xA000004
static_assert(LX_SCANMODE_UV_IR == 0x8000007 && LX_SCANMODE_IR_UV == 0x9000006 && LX_SCANMODE_COLOR_IR_UV == 0xA000004);

// A sheet of the kinds with the extra lights is two device pages, the normal
// page and then one page holding both lights; the host receives the normal
// page and one page of each light its kind names.
enum : uint32_t { LX_LIGHT_INFRARED = 1, LX_LIGHT_ULTRAVIOLET = 2 };
constexpr uint32_t LxLightsOfKind(uint32_t dwScanMode)
{
    switch (LxScanModeKind(dwScanMode)) {
    case LX_SCANKIND_WITH_INFRARED: return LX_LIGHT_INFRARED;
    case LX_SCANKIND_WITH_ULTRAVIOLET: return LX_LIGHT_ULTRAVIOLET;
    case LX_SCANKIND_WITH_BOTH_LIGHTS: return LX_LIGHT_INFRARED | LX_LIGHT_ULTRAVIOLET;
    default: return 0;
    }
}
constexpr uint32_t LxHostPagesPerSheet(uint32_t dwScanMode)
{
    const uint32_t l = LxLightsOfKind(dwScanMode);
    return 1 + (l & 1) + (l >> 1);
}
// The kind of host page n (from 1) of a job: 0 a normal page, else the
// scan mode of its light (6 infrared, 7 ultraviolet).
constexpr uint32_t LxLightPageKind(uint32_t dwScanMode, uint32_t dwPage)
{
    const uint32_t r = dwPage == 0 ? 0 : (dwPage - 1) % LxHostPagesPerSheet(dwScanMode);
    if (r == 0)
        return 0;
    return r == 1 && (LxLightsOfKind(dwScanMode) & LX_LIGHT_INFRARED) ? LX_SCANMODE_INFRARED : LX_SCANMODE_ULTRAVIOLET;
}
// The device page (from 1) that host page n comes from.
constexpr uint32_t LxDevicePageOfHostPage(uint32_t dwScanMode, uint32_t dwPage)
{
    if (LxLightsOfKind(dwScanMode) == 0 || dwPage == 0)
        return dwPage;
    const uint32_t n = LxHostPagesPerSheet(dwScanMode);
    return 2 * ((dwPage - 1) / n) + ((dwPage - 1) % n == 0 ? 1 : 2);
}
static_assert(LxLightPageKind(LX_SCANMODE_COLOR_IR_UV, 5) == LX_SCANMODE_INFRARED &&
              LxLightPageKind(LX_SCANMODE_COLOR_UV, 2) == LX_SCANMODE_ULTRAVIOLET &&
              LxLightPageKind(LX_SCANMODE_COLOR_IR, 3) == 0);
static_assert(LxDevicePageOfHostPage(LX_SCANMODE_COLOR_IR_UV, 6) == 4 &&
              LxDevicePageOfHostPage(LX_SCANMODE_COLOR_IR_UV, 4) == 3 &&
              LxDevicePageOfHostPage(LX_SCANMODE_COLOR_IR, 4) == 4);

// Lines and length of a scan to the end of the page.
constexpr uint32_t LX_UNKNOWN_LENGTH = 0xFFFFFFFFu;

constexpr uint16_t LX_IMAGEINFORMATION_VERSION = 200;
constexpr uint16_t LX_SENDIMAGEINFORMATION_VERSION = 200;

#pragma pack(push, 1)

// The host's view of the last delivered page (LXRequestImageInfo).
struct IMAGEINFORMATION_UNION {
    uint16_t Version;               // 200
    uint16_t Size;                  // 64
    uint32_t Width;                 // pixels
    uint32_t Height;                // lines
    uint32_t ImageSize;             // bytes
    uint32_t BytesPerLine;
    uint32_t ScanMode;              // kind code 0-7
    uint16_t JPEGDRI;               // restart interval
    uint8_t bReserved26[38];
};

// An image the host sends to the device (older builds).
struct SENDIMAGEINFORMATION_UNION {
    uint16_t Version;               // 200
    uint16_t Size;
    uint32_t ImageMode;             // 0-5
    uint32_t ImageWidth;
    uint32_t ImageHeight;
    uint8_t BitsPerPixel;
    uint8_t bReserved17[23];
};

#pragma pack(pop)

static_assert(sizeof(IMAGEINFORMATION_UNION) == 64, "image information record");
static_assert(offsetof(IMAGEINFORMATION_UNION, ScanMode) == 20);
static_assert(offsetof(IMAGEINFORMATION_UNION, JPEGDRI) == 24);
static_assert(sizeof(SENDIMAGEINFORMATION_UNION) == 40, "send-image information record");
static_assert(offsetof(SENDIMAGEINFORMATION_UNION, ImageHeight) == 12);
static_assert(offsetof(SENDIMAGEINFORMATION_UNION, BitsPerPixel) == 16);
