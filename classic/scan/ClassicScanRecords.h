// The records of a classic scan that the classic drivers share: the scan
// parameter (host order) and the SET WINDOW descriptor (device byte order,
// big-endian multi-byte fields), with the 8-byte header of its list.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The scan parameter: the host's application parameter, the device parameter
// derived from it and the copy last sent to the device share this layout.
// Length and line count are 32-bit values split in two words; all four words
// at 0xFFFF mark an unlimited length.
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

// The SET WINDOW descriptor. Fields without a name of their own are named
// by their offset; their fixed values are set by the builder.
struct LX_WindowDescription {
    uint8_t bWindowIdentifier;
    uint8_t bReserved1;
    uint16_t wXResolution;
    uint16_t wYResolution;
    uint32_t dwUpperLeftX;
    uint32_t dwUpperLeftY;
    uint32_t dwWidth;
    uint32_t dwLength;
    uint8_t bByte22[3];           // 0x80 each
    uint8_t bImageComposition;
    uint8_t bBitsPerPixel;        // per channel
    uint16_t wHalftonePattern;
    uint8_t bInvert;              // 0x03, or 0x83 for an inverted image
    uint16_t wReserved30;
    uint8_t bCompressionType;
    uint8_t bCompressionArgument;
    uint16_t wPaperLength;
    uint16_t wReserved36;
    uint8_t bOptions38;
    uint8_t bOptions39;
    uint8_t bByte40;              // 0xFF
    uint8_t bByte41;              // 0x1D
    uint8_t bSourceAndFilter;
    uint8_t bByte43;              // 0xFF
    uint8_t bReserved44;
    uint16_t wBytesPerLine;       // low 16 bits; bits 16-23 in bBytesPerLineHigh
    uint16_t wLineCount;          // low 16 bits; bits 16-23 in bLineCountHigh
    uint8_t bMethodFlags;
    uint8_t bReserved50;
    uint16_t wWord51;             // 100
    uint16_t wWord53;
    uint16_t wWord55;
    uint8_t bFlowFlags;
    uint8_t bReserved58;
    uint8_t bBytesPerLineHigh;
    uint8_t bLineCountHigh;
    uint8_t bBackgroundLines;
    uint8_t bPages;
    uint8_t bOptionFlags;
    uint8_t bUltraSonicIntension;
    uint8_t bJPEGArgument;
    uint8_t bReserved66[4];
    uint8_t bMultiFeedFlags;
};

// The SET WINDOW parameter list: bytes 0-5 zero, 6-7 the descriptor's length.
struct LX_WindowListHeader {
    uint8_t bReserved[6];
    uint16_t wDescriptorLength;
};

struct LX_WindowParameterList {
    LX_WindowListHeader Header;
    LX_WindowDescription Window;
};

#pragma pack(pop)

static_assert(sizeof(tagScanParameter) == 69, "scan parameter record");
static_assert(offsetof(tagScanParameter, Top) == 2 && offsetof(tagScanParameter, Width) == 4 &&
                  offsetof(tagScanParameter, Length) == 6 && offsetof(tagScanParameter, PixelNum) == 8 &&
                  offsetof(tagScanParameter, LineNum) == 10 && offsetof(tagScanParameter, ScanMode) == 12 &&
                  offsetof(tagScanParameter, ScanMethod) == 13 && offsetof(tagScanParameter, BitPerPixel) == 14 &&
                  offsetof(tagScanParameter, ScanSpeed) == 15 && offsetof(tagScanParameter, Contrast) == 16 &&
                  offsetof(tagScanParameter, Brightness) == 17 && offsetof(tagScanParameter, HTPatternNo) == 18 &&
                  offsetof(tagScanParameter, Highlight) == 19 && offsetof(tagScanParameter, Shadow) == 20 &&
                  offsetof(tagScanParameter, ColorFilter) == 21 && offsetof(tagScanParameter, Invert) == 22 &&
                  offsetof(tagScanParameter, IntelligentMultiFeedStyle) == 23,
              "scan parameter offsets 0-23");
static_assert(offsetof(tagScanParameter, ExtScanParam) == 24 && offsetof(tagScanParameter, RExposure) == 26 &&
                  offsetof(tagScanParameter, GExposure) == 28 && offsetof(tagScanParameter, BExposure) == 30 &&
                  offsetof(tagScanParameter, XRes) == 32 && offsetof(tagScanParameter, YRes) == 34 &&
                  offsetof(tagScanParameter, RGain) == 36 && offsetof(tagScanParameter, GGain) == 38 &&
                  offsetof(tagScanParameter, BGain) == 40 && offsetof(tagScanParameter, lensPosition) == 42 &&
                  offsetof(tagScanParameter, byBackgroundLines) == 44 &&
                  offsetof(tagScanParameter, byPagesThisJob) == 45 &&
                  offsetof(tagScanParameter, CompressionArgument) == 46,
              "scan parameter offsets 24-46");
static_assert(offsetof(tagScanParameter, HiWordLength) == 47 && offsetof(tagScanParameter, HiWordLineNum) == 49 &&
                  offsetof(tagScanParameter, UltraSonicIntension) == 51 &&
                  offsetof(tagScanParameter, ExtScanParam2) == 52 && offsetof(tagScanParameter, bUnnamed) == 56 &&
                  offsetof(tagScanParameter, EnableBatchScan) == 62 && offsetof(tagScanParameter, wPaperLength) == 63 &&
                  offsetof(tagScanParameter, ExtIndex) == 65 && offsetof(tagScanParameter, ExtSize) == 67,
              "scan parameter offsets 47-67");

constexpr uint16_t LX_WINDOW_DESCRIPTION_SIZE = 71;
static_assert(sizeof(LX_WindowDescription) == LX_WINDOW_DESCRIPTION_SIZE, "window descriptor");
static_assert(offsetof(LX_WindowDescription, wXResolution) == 2 && offsetof(LX_WindowDescription, dwUpperLeftX) == 6 &&
                  offsetof(LX_WindowDescription, dwLength) == 18 && offsetof(LX_WindowDescription, bByte22) == 22 &&
                  offsetof(LX_WindowDescription, bImageComposition) == 25 &&
                  offsetof(LX_WindowDescription, wHalftonePattern) == 27 && offsetof(LX_WindowDescription, bInvert) == 29 &&
                  offsetof(LX_WindowDescription, bCompressionType) == 32 &&
                  offsetof(LX_WindowDescription, wPaperLength) == 34 && offsetof(LX_WindowDescription, bOptions38) == 38 &&
                  offsetof(LX_WindowDescription, bByte40) == 40 && offsetof(LX_WindowDescription, bSourceAndFilter) == 42,
              "window descriptor offsets 0-42");
static_assert(offsetof(LX_WindowDescription, wBytesPerLine) == 45 && offsetof(LX_WindowDescription, wLineCount) == 47 &&
                  offsetof(LX_WindowDescription, bMethodFlags) == 49 && offsetof(LX_WindowDescription, wWord51) == 51 &&
                  offsetof(LX_WindowDescription, wWord55) == 55 && offsetof(LX_WindowDescription, bFlowFlags) == 57 &&
                  offsetof(LX_WindowDescription, bBytesPerLineHigh) == 59 &&
                  offsetof(LX_WindowDescription, bLineCountHigh) == 60 &&
                  offsetof(LX_WindowDescription, bBackgroundLines) == 61 && offsetof(LX_WindowDescription, bPages) == 62 &&
                  offsetof(LX_WindowDescription, bOptionFlags) == 63 &&
                  offsetof(LX_WindowDescription, bUltraSonicIntension) == 64 &&
                  offsetof(LX_WindowDescription, bJPEGArgument) == 65 &&
                  offsetof(LX_WindowDescription, bReserved66) == 66 && offsetof(LX_WindowDescription, bMultiFeedFlags) == 70,
              "window descriptor offsets 45-70");
static_assert(sizeof(LX_WindowListHeader) == 8 && offsetof(LX_WindowListHeader, wDescriptorLength) == 6,
              "window list header");
static_assert(sizeof(LX_WindowParameterList) == 79 && offsetof(LX_WindowParameterList, Window) == 8,
              "window parameter list");
