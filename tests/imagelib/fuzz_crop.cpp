// Fuzz target: the crop exports as a host drives them, with the record and
// the strips taken from the fuzzer's bytes. The input is a NIDATA record
// (269 bytes), four bytes that steer the calls, and a pool of bytes from which
// every strip is cut: raw lines, or one JFIF. The record's sizes are brought
// within the strip that is really handed over, so that the buffers hold what
// the record says (the contract of the calls); its other fields stay as the
// fuzzer wrote them. Strips go in through one of the four entry points, then
// the page is taken out strip by strip and the context reset.
#include "imagelib/Interface.h"
#include "imagelib/JPGCrop.h"
#include "imagelib/JPGJpeg.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kRecord = sizeof(NIDATA);
constexpr uint32_t kMaxWidth = 256, kMaxLines = 64;
constexpr uint32_t kMaxFixed = 1024;   // a wanted size within the limits, kept small
constexpr int kMaxOutputCalls = 16;

struct Steering {
    uint8_t byCall;    // bits 0-1 the entry point, bit 2 JPEG strips, bits 3-5 strips - 1, bit 6 a request strip
    uint8_t byWidth;
    uint8_t byLines;
    uint8_t byPitch;   // bit 7: a pitch of its own (below the row, mostly), else the row plus the low bits
};

long Feed(int nEntry, uint8_t* pStrip, uint64_t ulJFIF, NIDATA* pNi, uint8_t* pRequest, int32_t nRequestLines,
          unsigned char** ppDes, uint64_t* pulSize, long* plStatus, int32_t* pnLines)
{
    switch (nEntry) {
    case 0: return JpegCrop(pStrip, ppDes, pNi, pulSize, plStatus, ulJFIF, pnLines);
    case 1: return JpegCropEx(pStrip, ppDes, pNi, nullptr, pulSize, plStatus, ulJFIF, pnLines);
    case 2:
        return JpegCropCont(pStrip, ppDes, pNi, pulSize, plStatus, ulJFIF, pRequest, pRequest ? ulJFIF : 0,
                            nRequestLines, pnLines);
    default: {
        uint8_t ex[260];
        return JpegCropContEx(pStrip, ppDes, pNi, ex, pulSize, plStatus, ulJFIF, pRequest, pRequest ? ulJFIF : 0,
                              nRequestLines, pnLines);
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NIDATA ni{};
    std::memcpy(&ni, data, size < kRecord ? size : kRecord);
    Steering s{};
    if (size > kRecord)
        std::memcpy(&s, data + kRecord, size - kRecord < sizeof s ? size - kRecord : sizeof s);
    const size_t nHead = kRecord + sizeof s;
    const uint8_t* pPool = size > nHead ? data + nHead : nullptr;
    const size_t nPool = size > nHead ? size - nHead : 0;

    const bool blJpeg = (s.byCall & 0x04) != 0;
    NIDATA_InImage in = ni.InImage;
    in.ScanMode = uint8_t(blJpeg ? in.ScanMode | 0x80 : in.ScanMode & 0x7F);
    in.Pixel = s.byWidth % (kMaxWidth + 1);
    in.Line = s.byLines % (kMaxLines + 1);
    const uint32_t dwRow = (uint32_t(in.BitsPerPixel) * in.Pixel + 7) / 8;
    in.BytesPerLine = (s.byPitch & 0x80) ? s.byPitch & 0x7F : dwRow + (s.byPitch & 7);
    ni.QZJPGImageId = 0;
    NIDATA_OutImage& out = ni.OutImage;
    if (out.ImageWidth <= 65535 && out.ImageHeight <= 65520) {
        out.ImageWidth %= kMaxFixed + 1;
        out.ImageHeight %= kMaxFixed + 1;
    }

    // Each strip in a buffer of exactly the bytes its record covers.
    const uint64_t ulBytes =
        blJpeg ? nPool : in.Line ? uint64_t(in.Line - 1) * in.BytesPerLine + dwRow : 0;
    std::vector<uint8_t> strip(ulBytes ? ulBytes : 1);
    for (uint64_t i = 0; nPool && i < ulBytes; ++i)
        strip[i] = pPool[i % nPool];

    const int nEntry = s.byCall & 3;
    const int nStrips = ((s.byCall >> 3) & 7) + 1;
    uint8_t* pRequest = (s.byCall & 0x40) ? strip.data() : nullptr;
    long lStatus = 0;
    uint64_t ulSize = 0;
    int32_t nLines = 0;
    bool blGoing = true;
    for (int i = 0; i < nStrips && blGoing; ++i) {
        ni.InImage = in;   // a call may rewrite the record
        blGoing = Feed(nEntry, strip.data(), blJpeg ? ulBytes : 0, &ni, pRequest, int32_t(in.Line), nullptr,
                       &ulSize, &lStatus, &nLines) == 0;
    }
    for (int i = 0; i < kMaxOutputCalls && blGoing; ++i) {
        unsigned char* pDes = nullptr;
        blGoing = Feed(nEntry, nullptr, 0, &ni, nullptr, 0, &pDes, &ulSize, &lStatus, &nLines) == 0 &&
                  lStatus == QZ_STATUS_MORE_STRIPS;
        FreeMemory(pDes);
    }
    Feed(0, nullptr, 0, &ni, nullptr, 0, nullptr, &ulSize, &lStatus, &nLines);   // the context reset
    // Whatever a failure left behind goes before the next input.
    jpgQZReset(nullptr, 1);
    jpgReset(nullptr, 1);
    return 0;
}
