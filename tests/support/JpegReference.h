// libjpeg-turbo, the independent JPEG reference of the tests and benchmarks:
// decoding, reading the quantised coefficients back, compressing, and a plain
// walk over a stream's segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RefDecoded {
    bool blOk = false;
    std::string strError;
    int nWarnings = 0;
    int nWidth = 0, nHeight = 0, nComponents = 0;
    bool blJFIF = false, blAdobe = false;
    int nAdobeTransform = -1;
    int nXDensity = 0, nYDensity = 0, nDensityUnit = 0;
    std::vector<uint8_t> pixels;   // nComponents bytes a pixel (gray or R, G, B)
};

struct RefComponent {
    int nH = 0, nV = 0;
    int nWidthBlocks = 0, nHeightBlocks = 0;   // padded to whole MCUs
    uint16_t wQuant[64] = {};                  // natural order
    std::vector<int16_t> coef;                 // 64 natural-order values a block, blocks row by row
    const int16_t* Block(int bx, int by) const { return &coef[(size_t(by) * nWidthBlocks + bx) * 64]; }
};

struct RefCoefficients {
    bool blOk = false;
    std::string strError;
    int nWarnings = 0;
    int nWidth = 0, nHeight = 0;
    std::vector<RefComponent> comps;
};

struct RefDecodeOptions {
    bool blFastIDCT = false;          // JDCT_IFAST instead of the default JDCT_ISLOW
    bool blFancyUpsampling = true;
};

RefDecoded RefDecode(const uint8_t* pData, size_t nSize, const RefDecodeOptions& options = {});
// The same into a result whose pixel buffer is kept from an earlier decode of that size.
void RefDecode(const uint8_t* pData, size_t nSize, const RefDecodeOptions& options, RefDecoded& out);
RefCoefficients RefReadCoefficients(const uint8_t* pData, size_t nSize);

struct RefEncodeOptions {
    int nQuality = 85;
    int nLumaH = 1, nLumaV = 1;       // sampling factors of the first component
    int nRestartInterval = 0;         // MCUs per restart segment
    int nRestartRows = 0;             // or MCU rows per restart segment
    bool blOptimize = false;          // Huffman tables fitted to the image
    bool blProgressive = false;
    bool blArithmetic = false;
    bool blRGB = false;               // colour kept as R, G, B (Adobe marker, no transform)
    int nDensityUnit = 1, nXDensity = 300, nYDensity = 300;
};

// Compression with the library defaults (ISLOW DCT) and the options; 1, 3
// or 4 (CMYK) components.
std::vector<uint8_t> RefEncode(const uint8_t* pPixels, int nWidth, int nHeight, int nComponents,
                               const RefEncodeOptions& options);
// Baseline compression with the library defaults, 1 or 3 components.
std::vector<uint8_t> RefEncode(const uint8_t* pPixels, int nWidth, int nHeight, int nComponents, int nQuality,
                               int nLumaH, int nLumaV);

// The standard tables libjpeg-turbo installs with jpeg_set_defaults and quality 50.
struct RefStandardTables {
    uint16_t wQuant[2][64];   // natural order
    uint8_t byDCBits[2][16], byDCValues[2][12];
    uint8_t byACBits[2][16], byACValues[2][162];
};
RefStandardTables RefGetStandardTables();
// A device's quantisation block of those tables (4-byte head, luminance, chrominance).
std::vector<uint8_t> RefStandardQuantBlock();

struct StreamSegment {
    uint8_t byMarker;
    size_t nOffset;   // of the FF
    size_t nLength;   // the length field (0 for SOI and EOI)
};
// The segments up to SOS, then EOI at the end; empty when the stream does not parse.
std::vector<StreamSegment> ListSegments(const uint8_t* pData, size_t nSize);
// The entropy-coded bytes between SOS and EOI.
std::vector<uint8_t> ScanData(const uint8_t* pData, size_t nSize);

double Psnr(const uint8_t* a, const uint8_t* b, size_t n);
