// Colour to grey, grey to lineart and grey to halftone, line by line.
#include "single/ImagePostProcess.h"

#include <algorithm>
#include <cstring>

const uint8_t halftone[384] = {
    // 1
    127, 201, 174, 147, 120, 46, 73, 100,
    103, 83, 56, 110, 137, 157, 184, 130,
    53, 19, 26, 90, 194, 228, 221, 151,
    76, 39, 32, 63, 164, 208, 215, 178,
    117, 46, 70, 97, 124, 201, 171, 144,
    140, 161, 188, 134, 107, 86, 59, 113,
    194, 228, 221, 154, 53, 19, 26, 93,
    167, 208, 215, 181, 80, 39, 32, 66,
    // 2
    127, 140, 130, 144, 134, 147, 124, 137,
    154, 167, 157, 171, 161, 174, 151, 164,
    181, 194, 184, 198, 188, 201, 178, 191,
    208, 221, 211, 225, 215, 228, 205, 218,
    19, 32, 22, 36, 26, 39, 16, 29,
    46, 59, 49, 63, 53, 66, 43, 56,
    73, 86, 76, 90, 80, 93, 70, 83,
    100, 113, 103, 117, 107, 120, 97, 110,
    // 3
    127, 154, 181, 208, 19, 46, 73, 100,
    140, 167, 194, 221, 32, 59, 86, 113,
    130, 157, 184, 211, 22, 49, 76, 103,
    144, 171, 198, 225, 36, 63, 90, 117,
    134, 161, 188, 215, 26, 53, 80, 107,
    147, 174, 201, 228, 39, 66, 93, 120,
    124, 151, 178, 205, 16, 43, 70, 97,
    137, 164, 191, 218, 29, 56, 83, 110,
    // 4
    127, 46, 154, 26, 134, 53, 161, 19,
    73, 208, 100, 188, 80, 215, 120, 181,
    167, 32, 140, 66, 174, 39, 147, 59,
    113, 194, 86, 228, 120, 201, 93, 221,
    134, 53, 161, 19, 127, 46, 154, 26,
    80, 215, 120, 181, 73, 208, 100, 188,
    174, 39, 147, 59, 167, 32, 140, 66,
    120, 201, 93, 221, 113, 194, 86, 228,
    // 5
    124, 137, 97, 110, 124, 137, 97, 110,
    29, 151, 83, 16, 29, 151, 83, 16,
    43, 164, 70, 56, 43, 164, 70, 56,
    191, 178, 218, 205, 191, 178, 218, 205,
    124, 137, 97, 110, 124, 137, 97, 110,
    29, 151, 83, 16, 29, 151, 83, 16,
    43, 164, 70, 56, 43, 164, 70, 56,
    191, 178, 218, 205, 191, 178, 218, 205,
    // 6
    45, 155, 234, 237, 81, 165, 233, 236,
    194, 217, 240, 244, 200, 220, 240, 243,
    229, 235, 111, 175, 231, 235, 135, 185,
    238, 241, 206, 223, 238, 242, 211, 227,
    98, 170, 233, 236, 63, 160, 234, 237,
    203, 221, 239, 243, 197, 218, 240, 245,
    232, 235, 147, 189, 230, 235, 122, 180,
    238, 242, 214, 228, 238, 241, 208, 225,
};

namespace {

// Each colour pixel to one grey byte by pick(r, g, b). The grey byte of a pixel is
// written after the pixel is read and never ahead of it, so pGray may be pColor.
template <typename Pick>
uint32_t ToGray(const uint8_t* pColor, uint8_t* pGray, uint32_t dwBytesPerLine, uint32_t dwLines, Pick pick)
{
    const uint32_t dwPixels = dwBytesPerLine / 3;
    for (uint32_t y = 0; y < dwLines; ++y) {
        const uint8_t* s = pColor + size_t(y) * dwBytesPerLine;
        uint8_t* d = pGray + size_t(y) * dwPixels;
        for (uint32_t x = 0; x < dwPixels; ++x, s += 3)
            d[x] = pick(s[0], s[1], s[2]);
    }
    return dwLines;
}

// dwPixels grey bytes a line to bits, most significant first, a bit where grey is
// below threshold(line, x). An output byte is written after its eight pixels are
// read, so pOut may be pGray.
template <typename Threshold>
void ToBits(const uint8_t* pGray, uint32_t dwInStride, uint8_t* pOut, uint32_t dwOutBytesPerLine, uint32_t dwPixels,
            uint32_t dwLines, Threshold threshold)
{
    const uint32_t dwFull = dwPixels / 8;
    for (uint32_t y = 0; y < dwLines; ++y) {
        const uint8_t* s = pGray + size_t(y) * dwInStride;
        uint8_t* d = pOut + size_t(y) * dwOutBytesPerLine;
        const uint8_t* t = threshold(y);
        uint32_t x = 0;
        for (uint32_t b = 0; b < dwFull; ++b) {
            uint8_t bits = 0;
            for (int k = 0; k < 8; ++k, ++x)
                bits = static_cast<uint8_t>(bits << 1 | (s[x] < t[x & 7]));
            d[b] = bits;
        }
        if (dwFull < dwOutBytesPerLine) {
            uint8_t bits = 0;
            for (int k = 0; x < dwPixels; ++k, ++x)
                bits |= static_cast<uint8_t>((s[x] < t[x & 7]) << (7 - k));
            d[dwFull] = bits;
            std::memset(d + dwFull + 1, 0, dwOutBytesPerLine - dwFull - 1);
        }
    }
}

} // namespace

uint32_t ColortoGray(const uint8_t* pColor, uint8_t* pGray, uint32_t, uint32_t dwBytesPerLine, uint32_t,
                     uint32_t dwLines)
{
    return ToGray(pColor, pGray, dwBytesPerLine, dwLines,
                  [](unsigned r, unsigned g, unsigned b) { return static_cast<uint8_t>((3 * r + 6 * g + b) / 10); });
}

uint32_t ColortoOneChannelGray(const uint8_t* pColor, uint8_t* pGray, uint32_t, uint32_t dwBytesPerLine, uint32_t,
                               uint32_t dwLines, uint32_t dwChannel)
{
    return ToGray(pColor, pGray, dwBytesPerLine, dwLines, [dwChannel](uint8_t r, uint8_t g, uint8_t b) {
        return dwChannel == 1 ? r : dwChannel == 2 ? g : dwChannel == 3 ? b : uint8_t(0);
    });
}

void GrayToLineart(const uint8_t* pGray, uint8_t* pOut, uint32_t dwOutBytesPerLine, uint8_t bThreshold,
                   uint32_t dwInBytesPerLine, uint32_t dwLines)
{
    // The pixels of a line: as many as its output bytes hold, and no more than its input has.
    const uint32_t dwPixels = uint32_t(std::min<uint64_t>(uint64_t(dwOutBytesPerLine) * 8, dwInBytesPerLine));
    uint8_t row[8];
    std::memset(row, bThreshold, sizeof row);
    ToBits(pGray, dwInBytesPerLine, pOut, dwOutBytesPerLine, dwPixels, dwLines, [&row](uint32_t) { return row; });
}

void TransferGrayToHalftone(const uint8_t* pGray, uint8_t* pOut, uint32_t dwOutBytesPerLine, uint8_t,
                            uint32_t dwPixels, uint32_t dwLines, uint32_t dwPattern)
{
    if (dwPattern < 1 || dwPattern > 6) {
        std::memset(pOut, 0, size_t(dwOutBytesPerLine) * dwLines);
        return;
    }
    // Pixels past the output line's bytes are dropped, as in lineart.
    const uint32_t dwBits = uint32_t(std::min<uint64_t>(uint64_t(dwOutBytesPerLine) * 8, dwPixels));
    const uint8_t* pattern = halftone + (dwPattern - 1) * 64;
    // The pattern row follows the line's index within this call.
    ToBits(pGray, dwPixels, pOut, dwOutBytesPerLine, dwBits, dwLines,
           [pattern](uint32_t y) { return pattern + (y & 7) * 8; });
}
