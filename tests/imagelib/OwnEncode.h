// Drives the own encoder through its context calls, as the library's front ends do.
#pragma once

#include "imagelib/JPGEncoder.h"
#include "imagelib/Public.h"
#include "support/SyntheticPage.h"

#include <cstdint>
#include <vector>

struct OwnEncodeResult {
    int32_t nResult = 0;   // first failing code, or 1
    std::vector<uint8_t> stream;
};

// Strips of nStripLines lines (0 = the whole image in one call); the source
// lines may carry nPad extra bytes.
inline OwnEncodeResult OwnEncode(const SyntheticImage& img, int32_t nSampling, int32_t nQuality, int32_t nChannelSeq,
                                 int32_t nStripLines = 0, int32_t nPad = 0, int32_t nXDensity = 300,
                                 int32_t nYDensity = 300)
{
    OwnEncodeResult r;
    const int32_t nPitch = img.nWidth * img.nBytesPerPixel + nPad;
    std::vector<uint8_t> src(size_t(nPitch) * img.nHeight);
    for (int y = 0; y < img.nHeight; ++y)
        std::copy(img.Pixel(0, y), img.Pixel(0, y) + img.nWidth * img.nBytesPerPixel, &src[size_t(y) * nPitch]);

    int32_t nId = 0;
    r.nResult = QZJPGJpegEncoder(&nId, 0, nSampling, nQuality, img.nBytesPerPixel * 8, nChannelSeq, img.nWidth,
                                 img.nHeight, nXDensity, nYDensity);
    if (r.nResult < 0)
        return r;
    uint64_t ulSize = 0;
    if (nStripLines == 0) {
        r.nResult = QZJPGWriteImage(&nId, src.data(), nPitch, &ulSize);
    } else {
        for (int y = 0; y < img.nHeight && r.nResult > 0; y += nStripLines)
            r.nResult = QZJPGWriteStrip(&nId, &src[size_t(y) * nPitch], y, nStripLines, nPitch, &ulSize);
    }
    if (r.nResult < 0)
        return r;
    r.stream.resize(ulSize);
    r.nResult = QZJPGReadJFIF(&nId, r.stream.data(), ulSize);
    return r;
}

// Byte positions of R, G, B of each channel sequence.
struct Layout {
    int nBytes, oR, oG, oB;
};
inline Layout LayoutOf(int nBits, int nChannelSeq)
{
    static const int kOffsets[6][3] = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {2, 1, 0}, {1, 2, 3}};
    return {nBits / 8, kOffsets[nChannelSeq][0], kOffsets[nChannelSeq][1], kOffsets[nChannelSeq][2]};
}

// The page in the pixel layout of an encode (8, 24 or 32 bits in a channel sequence).
inline SyntheticImage PageFor(int nWidth, int nHeight, int nBits, int nChannelSeq, uint32_t seed = 1)
{
    const SyntheticImage rgb = MakeSyntheticPage(nWidth, nHeight, seed);
    if (nBits == 8)
        return ToGray(rgb);
    const Layout l = LayoutOf(nBits, nChannelSeq);
    return ToLayout(rgb, l.nBytes, l.oR, l.oG, l.oB);
}

// A JpegEncoder record for a packed w x h image, JPEG output in the quality word.
inline NIDATA EncodeRecord(int w, int h, int nBits, uint8_t byScanMode, uint8_t byQuality)
{
    NIDATA ni{};
    ni.InImage.ScanMode = byScanMode;
    ni.InImage.BitsPerPixel = uint8_t(nBits);
    ni.InImage.SamplePerPixel = nBits == 8 ? 1 : 3;
    ni.InImage.Pixel = uint32_t(w);
    ni.InImage.Line = uint32_t(h);
    ni.InImage.BytesPerLine = uint32_t(w * nBits / 8);
    ni.OutImage.Gray.Compression = QZ_COMPRESSION_JPEG;
    ni.OutImage.Color.Compression = QZ_COMPRESSION_JPEG;
    ni.OutImage.Gray.JPEGQuality = byQuality;
    ni.OutImage.Color.JPEGQuality = byQuality;
    return ni;
}
