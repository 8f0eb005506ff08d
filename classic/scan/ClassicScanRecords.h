// The scan records of the classic drivers, shared by both: packed, sizes and
// key offsets checked, fields in host order.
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

#pragma pack(pop)

static_assert(sizeof(tagScanParameter) == 69, "scan parameter record");
static_assert(offsetof(tagScanParameter, ScanMode) == 12 && offsetof(tagScanParameter, ExtScanParam) == 24 &&
                  offsetof(tagScanParameter, XRes) == 32 && offsetof(tagScanParameter, lensPosition) == 42 &&
                  offsetof(tagScanParameter, HiWordLength) == 47 && offsetof(tagScanParameter, ExtScanParam2) == 52 &&
                  offsetof(tagScanParameter, EnableBatchScan) == 62 && offsetof(tagScanParameter, ExtSize) == 67,
              "scan parameter offsets");
