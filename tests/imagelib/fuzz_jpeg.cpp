// Fuzz target: any bytes as a JPEG stream through the own decoder: the
// description, the EXIF texts, the strip decoder in every kind of output and
// the front end, all in 16-line strips into one bounded buffer.
#include "imagelib/JPGDecoder.h"
#include "imagelib/JPGInfoSettings.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/Public.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kStrip = 16;

// Strips from the top until the image ends or a strip fails.
void DecodeStrips(const uint8_t* data, size_t size, int32_t nBits, int32_t nSeq, std::vector<uint8_t>& buffer)
{
    int32_t nId = 0;
    QZJPGImageInfo info;
    if (QZJPGWriteJFIF(&nId, data, size, 0, &info) < 0)
        return;
    const int32_t nPitch = info.nWidth * nBits / 8;
    buffer.resize(size_t(nPitch) * kStrip);
    for (int32_t y = 0; y < info.nHeight && nId; y += kStrip)
        if (QZJPGJpegDecoderStrip(&nId, buffer.data(), nBits, nSeq, y, kStrip, nPitch) <= 0)
            break;
    QZJPGResetJpeg(&nId);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QZJPGImageInfo info;
    long lStatus = 0;
    jpgGetJFIFImageInfo(data, size, &info, &lStatus);
    EXIFImageInfo texts{};
    jpgReadEXIFImageInfo(data, size, &texts, &lStatus);

    std::vector<uint8_t> buffer;
    DecodeStrips(data, size, 8, 0, buffer);
    DecodeStrips(data, size, 24, 3, buffer);
    DecodeStrips(data, size, 32, 5, buffer);

    // The front end, strip by strip, into buffers it makes, in the layout it picks.
    uint8_t byId = 0;
    int32_t nBits = 0, nWidth = 0, nHeight = 1, nBytesPerLine = 0, nXRes = 0, nYRes = 0;
    for (int32_t y = 0; y < nHeight; y += kStrip) {
        uint8_t* pImage = nullptr;
        const long lMsg = jpgDecoder(&byId, data, &pImage, size, y, kStrip, 4, &nBits, &nWidth, &nHeight,
                                     &nBytesPerLine, &nXRes, &nYRes, &lStatus);
        FreeMemoryExternal(pImage);
        if (lMsg != 0 || byId == 0)
            break;
    }
    jpgReset(&byId, 0);
    return 0;
}
