// Repacking of sensor line layouts: colour planes, contact-sensor segments and sections.
#include "scan/ImageProcessStages.h"

#include <algorithm>

namespace lxip {

namespace {

// A byte map built at Init: output byte k of a line takes source byte Map()[k].
struct ByteMapWork {
    uint32_t dwEntries;
    uint32_t* Map() { return reinterpret_cast<uint32_t*>(this + 1); }
};

// Room for qwEntries map entries and one more.
ByteMapWork* NewByteMap(IPStage* pStage, uint64_t qwEntries)
{
    ByteMapWork* w = NewWorkData<ByteMapWork>(pStage, (qwEntries + 1) * sizeof(uint32_t));
    if (w)
        w->dwEntries = static_cast<uint32_t>(qwEntries);
    return w;
}

// Reverses the pixel order of the map, keeping the bytes of a pixel in order.
void ReversePixels(uint32_t* pMap, uint64_t qwPixels, uint32_t dwBytes)
{
    if (qwPixels < 2)
        return;
    for (uint64_t i = 0, j = qwPixels - 1; i < j; ++i, --j)
        std::swap_ranges(pMap + i * dwBytes, pMap + (i + 1) * dwBytes, pMap + j * dwBytes);
}

// Each output line takes its bytes through the map from entry qwStart on; 0xFF past the map.
void MapLines(IPStage* pStage, uint64_t qwSrcLine, uint64_t qwDstLine, uint64_t qwStart)
{
    ByteMapWork& w = *WorkData<ByteMapWork>(pStage);
    const uint32_t* pMap = w.Map();
    const uint64_t qwMapped = qwStart < w.dwEntries ? std::min<uint64_t>(qwDstLine, w.dwEntries - qwStart) : 0;
    ForEachLine(pStage, qwSrcLine, qwDstLine, [&](const uint8_t* s, uint8_t* d) {
        for (uint64_t k = 0; k < qwMapped; ++k)
            d[k] = s[pMap[qwStart + k]];
        std::memset(d + qwMapped, 0xFF, qwDstLine - qwMapped);
    });
}

uint32_t CisSegmentPixels(const CImageProcess_BenchCisPackParameter& p)
{
    return p.dwResolution == 600 ? 1720 : 860;
}

} // namespace

void InitPixelLine(IPStage* pStage)
{
    Refuse(pStage, StageParameter<CImageProcess_PixelParameter>(pStage).Pixel == 0);
}

void DoTK551ColorPack(IPStage* pStage)
{
    const uint32_t P = StageParameter<CImageProcess_PixelParameter>(pStage).Pixel;
    ForEachLine(pStage, 3 * uint64_t(P), 3 * uint64_t(P), [&](const uint8_t* s, uint8_t* d) {
        for (uint32_t x = 0; x < P; ++x, d += 3) {
            d[0] = s[x];
            d[1] = s[P + x];
            d[2] = s[2 * size_t(P) + x];
        }
    });
}

void DoBackgroundColorUnpack(IPStage* pStage)
{
    const uint32_t P = StageParameter<CImageProcess_PixelParameter>(pStage).Pixel;
    ForEachLine(pStage, 3 * uint64_t(P), 3 * uint64_t(P), [&](const uint8_t* s, uint8_t* d) {
        for (uint32_t x = 0; x < P; ++x, s += 3) {
            d[x] = s[0];
            d[P + x] = s[1];
            d[2 * size_t(P) + x] = s[2];
        }
    });
}

void InitBenchCisPack(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_BenchCisPackParameter>(pStage);
    const uint32_t S = CisSegmentPixels(p);
    const uint64_t qwLine = 3 * uint64_t(S) * p.dwPixelSize;
    if (Refuse(pStage, p.dwPixelSize == 0 || qwLine > UINT32_MAX || uint64_t(p.dwLeft) + p.dwPixels > 3 * S))
        return;
    ByteMapWork* w = NewByteMap(pStage, qwLine);
    if (!w)
        return;
    // Pixel i of segment s lies at pixel 3i + s of the sensor line.
    uint32_t* pMap = w->Map();
    for (uint32_t s = 0; s < 3; ++s)
        for (uint32_t i = 0; i < S; ++i)
            for (uint32_t b = 0; b < p.dwPixelSize; ++b)
                *pMap++ = (3 * i + s) * p.dwPixelSize + b;
    if (p.blReverse)
        ReversePixels(w->Map(), 3 * uint64_t(S), p.dwPixelSize);
}

void DoBenchCisPack(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_BenchCisPackParameter>(pStage);
    MapLines(pStage, 3 * uint64_t(CisSegmentPixels(p)) * p.dwPixelSize, uint64_t(p.dwPixels) * p.dwPixelSize,
             uint64_t(p.dwLeft) * p.dwPixelSize);
}

void InitMagnoliaRgbCisPack(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_MagnoliaCisPackParameter>(pStage);
    const uint32_t P = p.dwPixelsPerSection, B = p.dwBytesPerPixel;
    static const uint8_t kNaturalOrder[4] = {0, 1, 2, 3};
    const uint8_t* pOrder = p.blNotReorderSection ? kNaturalOrder : p.bSectionOrder;
    const uint8_t* pCuts = &p.bCutSection0Left;   // left and right cut of sections 0 to 3
    const uint64_t qwPlane = 4 * uint64_t(P);
    if (Refuse(pStage, P == 0 || B == 0 || qwPlane * B > UINT32_MAX))
        return;
    uint32_t dwLeft[4], dwRight[4];
    for (int s = 0; s < 4; ++s) {
        dwLeft[s] = p.blNotCutUnUsedPixels ? 0 : pCuts[2 * s];
        dwRight[s] = p.blNotCutUnUsedPixels ? 0 : pCuts[2 * s + 1];
        // A section past the fourth, or cuts wider than a section, would map bytes outside the line.
        if (Refuse(pStage, pOrder[s] > 3 || dwLeft[s] + dwRight[s] > P))
            return;
    }
    uint64_t qwPixels = 0;
    for (int k = 0; k < 4; ++k)
        qwPixels += P - dwLeft[pOrder[k]] - dwRight[pOrder[k]];
    ByteMapWork* w = NewByteMap(pStage, qwPixels * B);
    if (!w)
        return;
    uint32_t* pMap = w->Map();
    for (int k = 0; k < 4; ++k) {
        const uint32_t s = pOrder[k];
        for (uint32_t i = dwLeft[s]; i < P - dwRight[s]; ++i)
            for (uint32_t c = 0; c < B; ++c)
                *pMap++ = static_cast<uint32_t>(4 * i + s + c * qwPlane);
    }
    *pMap = w->dwEntries;   // the count follows the last entry
    if (p.blReverse)
        ReversePixels(w->Map(), qwPixels, B);
}

void DoMagnoliaRgbCisPack(IPStage* pStage)
{
    const auto& p = StageParameter<CImageProcess_MagnoliaCisPackParameter>(pStage);
    const uint64_t B = p.dwBytesPerPixel;
    MapLines(pStage, 4 * uint64_t(p.dwPixelsPerSection) * B, p.dwPixels * B, p.dwLeft * B);
}

} // namespace lxip
