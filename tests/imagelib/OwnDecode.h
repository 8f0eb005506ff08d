// Drives the own decoder through its context calls, as the library's front
// ends and crop engines do: load the stream, then strips from the top down.
#pragma once

#include "imagelib/JPGDecoder.h"
#include "support/JpegReference.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

struct OwnDecoded {
    int32_t nResult = 0;   // the load's failure, the first failing strip's result, or 1
    QZJPGImageInfo info;
    int nBytesPerPixel = 0;
    int64_t nPitch = 0;
    std::vector<uint8_t> pixels;   // nPitch bytes a line, filled with 0xEE before decoding
};

// Strips of nStripLines lines (0 = the whole image in one call) into lines of
// nPad extra bytes.
inline OwnDecoded OwnDecode(const std::vector<uint8_t>& stream, int nBits, int nChannelSeq, int nStripLines = 0,
                            int nPad = 0)
{
    OwnDecoded d;
    int32_t nId = 0;
    d.nResult = QZJPGWriteJFIF(&nId, stream.data(), stream.size(), 0, &d.info);
    if (d.nResult < 0)
        return d;
    d.nBytesPerPixel = nBits / 8;
    d.nPitch = int64_t(d.info.nWidth) * d.nBytesPerPixel + nPad;
    d.pixels.assign(size_t(d.nPitch) * size_t(d.info.nHeight), 0xEE);
    const int nStep = nStripLines ? nStripLines : d.info.nHeight;
    for (int y = 0; y < d.info.nHeight; y += nStep) {
        const int32_t rc = QZJPGJpegDecoderStrip(&nId, &d.pixels[size_t(y) * size_t(d.nPitch)], nBits, nChannelSeq, y,
                                                 nStep, int32_t(d.nPitch));
        if (rc != 1) {
            d.nResult = rc;
            break;
        }
    }
    QZJPGResetJpeg(&nId);
    return d;
}

// The decoded pixels packed (no pad bytes), in the layout they were asked in.
inline std::vector<uint8_t> Packed(const OwnDecoded& d)
{
    std::vector<uint8_t> out;
    const size_t nRow = size_t(d.info.nWidth) * size_t(d.nBytesPerPixel);
    for (int y = 0; y < d.info.nHeight; ++y)
        out.insert(out.end(), d.pixels.begin() + long(size_t(y) * size_t(d.nPitch)),
                   d.pixels.begin() + long(size_t(y) * size_t(d.nPitch) + nRow));
    return out;
}

struct PixelDifference {
    int nMax = 0;
    size_t nDiffering = 0;
};

inline PixelDifference Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    PixelDifference d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int n = std::abs(int(a[i]) - int(b[i]));
        d.nMax = n > d.nMax ? n : d.nMax;
        d.nDiffering += n != 0;
    }
    return d;
}

// libjpeg-turbo configured as the own decoder works: fast integer inverse DCT,
// chroma replicated rather than interpolated.
inline RefDecoded RefDecodeLikeOwn(const std::vector<uint8_t>& stream)
{
    RefDecodeOptions o;
    o.blFastIDCT = true;
    o.blFancyUpsampling = false;
    return RefDecode(stream.data(), stream.size(), o);
}
