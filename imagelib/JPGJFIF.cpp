/*
 * Joins JPEG strips in one buffer whose state lives in a JPGJFIF record between calls. The first
 * strip is placed behind 1024 free bytes with its tables and frame header; later strips add just
 * their entropy-coded data, after the EOI before them has become a restart marker or been removed.
 * The finishing call patches height and restart interval, then builds the file header backwards
 * into the free room, so it must come after the last strip. jpgJFIFFree releases the buffer if the
 * assembler allocated it.
 */
#include "imagelib/JPGJFIF.h"

#include "core/LXDrvByteOrder.h"
#include "imagelib/JPGEncoder.h"
#include "imagelib/Public.h"
#include "imagelib/debug.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr char kQZModule[] = "JPGJFIF";

constexpr int32_t kHeaderWalkLimit = 1020;   // the first strip's tables lie within these bytes
constexpr int32_t kEOISearch = 256;          // an EOI is looked for in a strip's last bytes
constexpr int64_t kFirstCapacityEmpty = 6291456;
constexpr int64_t kCapacitySlack = 2097152;
constexpr int64_t kCapacityMinimum = 4194304;
constexpr int64_t kBlocksPerStep = 135000;

constexpr uint8_t kMakerTextLength = 56;
// The segment length is derived from this constant and the text is copied without its terminator,
// so text and constant must change together.
static_assert(sizeof("Brightleaf image library - strips joined in one JFIF 1.4") - 1 == kMakerTextLength);

int32_t Fail(int32_t nCode, const char* pszFunc)
{
    if (nCode == QZ_ERR_PARAMETER || nCode == QZ_ERR_NOT_SUPPORTED)
        QZLOG_AT(QZ_LV_API, pszFunc, "Error!!Wrong parameters.\n");
    else if (nCode == QZ_ERR_NO_CONTEXT)
        QZLOG_AT(QZ_LV_API, pszFunc, "Error!!Wrong calling sequence.\n");
    QZLOG_AT(QZ_LV_API, pszFunc, "Out: Msg=%d\n", nCode);
    return nCode;
}

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Luminance factors of a frame's first component as a sampling code.
int32_t SamplingOfFactors(uint8_t byFactors)
{
    // The high nibble is the horizontal factor and the low nibble the vertical one, so 0x21 is two
    // wide and one high.
    switch (byFactors) {
    case 0x11: return QZ_SAMPLING_1X1;
    case 0x21: return QZ_SAMPLING_2X1;
    case 0x12: return QZ_SAMPLING_1X2;
    case 0x22: return QZ_SAMPLING_2X2;
    default: return QZ_SAMPLING_NONE;
    }
}

// A strip's header: the segments the file keeps, where its entropy data
// starts, and what the frame header says.
struct StripHeader {
    struct Kept {
        int32_t nOffset, nLength;   // whole segment, marker included
    };
    Kept kept[32];
    int32_t nKept = 0;
    int32_t nKeptBytes = 0;
    int32_t nDataStart = 0;         // just after the SOS segment
    int32_t nSOF = -1;              // offset of the SOF0 marker in the strip
    int32_t nDRI = -1;              // offset of the DRI marker in the strip
    bool blAdobe = false;
};

// Walks the segments marker by marker from SOI to SOS, every length checked
// against the strip. False when the strip is no baseline JFIF strip.
bool WalkHeader(const uint8_t* pData, int32_t nSize, StripHeader* pHeader)
{
    if (nSize < 4 || pData[0] != 0xFF || pData[1] != JPG_SOI || pData[2] != 0xFF)
        return false;
    int32_t nPos = 2;
    for (;;) {
        // JPEG allows extra 0xFF bytes before a marker; skipping them here keeps them out of the
        // copied segments.
        while (nPos + 1 < nSize && pData[nPos] == 0xFF && pData[nPos + 1] == 0xFF)
            ++nPos;   // fill bytes
        // The limit applies to where a segment starts; its data may reach beyond. Marker and
        // length need four bytes.
        if (nPos >= kHeaderWalkLimit || nPos + 4 > nSize || pData[nPos] != 0xFF)
            return false;
        const uint8_t byCode = pData[nPos + 1];
        const int32_t nLength = ReadDeviceWORD(pData + nPos + 2);
        // SOI, EOI and RSTn carry no length and have no place between SOI and SOS. The length is
        // compared with what remains, so nEnd cannot pass nSize.
        if (byCode == JPG_SOI || byCode == JPG_EOI || (byCode >= JPG_RST0 && byCode <= JPG_RST7) || nLength < 2 ||
            nLength > nSize - nPos - 2)
            return false;
        const int32_t nEnd = nPos + 2 + nLength;
        bool blKeep = true;
        switch (byCode) {
        case JPG_SOF0:
            if (nLength < 8 + 3 * pData[nPos + 9] || pData[nPos + 9] < 1 || pHeader->nSOF >= 0)
                return false;
            pHeader->nSOF = nPos;
            break;
        case JPG_DRI:
            if (nLength != 4)
                return false;
            pHeader->nDRI = nPos;
            break;
        // Application and comment segments are dropped because Finish writes its own. The flag
        // makes it write APP14 in place of APP0.
        case JPG_APP14:
            pHeader->blAdobe = true;
            blKeep = false;
            break;
        case JPG_APP0:
        case JPG_APP1:
        case JPG_COM:
            blKeep = false;
            break;
        // Other segments, such as quantization and Huffman tables, are kept in their order.
        default:
            break;
        }
        if (blKeep) {
            if (pHeader->nKept == int32_t(sizeof pHeader->kept / sizeof pHeader->kept[0]))
                return false;
            pHeader->kept[pHeader->nKept++] = {nPos, nEnd - nPos};
            pHeader->nKeptBytes += nEnd - nPos;
        }
        nPos = nEnd;
        // SOS has been recorded as a kept segment by now, so the entropy data can be copied right
        // behind it.
        if (byCode == JPG_SOS) {
            pHeader->nDataStart = nPos;
            return true;
        }
    }
}

// Offset of the first (or last) EOI within the strip's last bytes behind its
// header; -1 when there is none.
int32_t FindEOI(const uint8_t* pData, int32_t nSize, int32_t nFrom, bool blLast)
{
    int32_t nFound = -1;
    // The search starts in the last 256 bytes but never inside the header. In entropy-coded data a
    // 0xFF byte is followed by a stuffed zero, so FF D9 there is a real marker.
    for (int32_t i = nSize - kEOISearch > nFrom ? nSize - kEOISearch : nFrom; i + 1 < nSize; ++i) {
        if (pData[i] == 0xFF && pData[i + 1] == JPG_EOI) {
            nFound = i;
            if (!blLast)
                break;
        }
    }
    return nFound;
}

int64_t FirstCapacity(const JPGJFIF* p, int32_t nSize)
{
    if (nSize < 1)
        return nSize + kFirstCapacityEmpty;
    const int64_t lRows = p->nHeight >= 32 && p->nHeight <= 65535 ? CeilDiv(p->nHeight, 8) : 256;
    const int64_t lBlocks = lRows * CeilDiv(p->nWidth, 8);
    // For 2480 x 3508 pixels there are 439 * 310 = 136090 blocks, which gives factor 2. A first
    // strip of 500000 bytes then asks for 3097152 bytes and is raised to the minimum of 4194304.
    const int64_t lCapacity = int64_t(nSize) * (lBlocks / kBlocksPerStep + 1) + kCapacitySlack;
    return lCapacity < kCapacityMinimum ? kCapacityMinimum : lCapacity;
}

// Makes room for nNeeded bytes in use: 1, -6 (the caller's buffer is too
// small) or -9.
int32_t Reserve(JPGJFIF* p, int64_t nNeeded, int32_t nSize)
{
    if (!p->pJFIF && !p->pInternal) {
        int64_t lCapacity = FirstCapacity(p, nSize);
        if (lCapacity < nNeeded)
            lCapacity = nNeeded;
        // Sizes and capacity are kept in int32_t, so a larger request counts as a failed
        // allocation.
        void* pBuffer = lCapacity <= INT32_MAX ? AllocateMemoryInternal(nullptr, uint64_t(lCapacity), 0) : nullptr;
        if (!pBuffer) {
            QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %d\n", QZ_ERR_ALLOCATION,
                  int32_t(lCapacity > INT32_MAX ? -1 : lCapacity));
            return QZ_ERR_ALLOCATION;
        }
        p->pJFIF = p->pInternal = static_cast<uint8_t*>(pBuffer);
        p->nJFIFCapacity = int32_t(lCapacity);
        return QZ_OK;
    }
    if (nNeeded <= p->nJFIFCapacity)
        return QZ_OK;
    // A buffer of the caller cannot be replaced by a larger one, so running out of room ends here.
    if (p->pJFIF != p->pInternal)
        return QZ_ERR_NO_CONTEXT;
    int64_t lCapacity = int64_t(p->nJFIFCapacity) + nSize + kCapacitySlack;
    if (lCapacity < nNeeded)
        lCapacity = nNeeded;
    auto* pBuffer = lCapacity <= INT32_MAX
                        ? static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, uint64_t(lCapacity), 0))
                        : nullptr;
    if (!pBuffer) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %d\n", QZ_ERR_ALLOCATION,
              int32_t(lCapacity > INT32_MAX ? -1 : lCapacity));
        return QZ_ERR_ALLOCATION;
    }
    // The new buffer exists before the old one is freed, so a failed allocation leaves the record
    // and its data usable.
    std::memcpy(pBuffer, p->pInternal, size_t(p->nJFIFSize));
    FreeMemoryInternal(p->pInternal);
    p->pJFIF = p->pInternal = pBuffer;
    p->nJFIFCapacity = int32_t(lCapacity);
    return QZ_OK;
}

int32_t Append(JPGJFIF* p, const uint8_t* pData, int32_t nSize)
{
    const bool blFirst = p->nJFIFSize == 0;
    StripHeader header;
    if (!WalkHeader(pData, nSize, &header))
        return QZ_ERR_PARAMETER;
    // The first strip ends behind the first EOI found, a later strip before the last one. Without
    // an EOI the data runs to the strip's end.
    int32_t nDataEnd = FindEOI(pData, nSize, header.nDataStart, !blFirst);
    if (blFirst)
        nDataEnd = nDataEnd < 0 ? nSize : nDataEnd + 2;   // the first strip keeps its EOI
    else if (nDataEnd < 0)
        nDataEnd = nSize;
    const uint8_t* pSOF = header.nSOF >= 0 ? pData + header.nSOF : nullptr;
    // Checked before Reserve, so a refused strip neither allocates nor changes the buffer.
    if (blFirst && pSOF) {
        const int32_t nFrameWidth = ReadDeviceWORD(pSOF + 7);
        if (nFrameWidth < 1)
            return QZ_ERR_PARAMETER;
    }

    const int64_t lBase = blFirst ? JPGJFIF_HEADER_ROOM : p->nJFIFSize;
    // The two extra bytes are for an EOI that may have to be added.
    const int32_t rc = Reserve(p, lBase + int64_t(nSize) + 2, nSize);
    if (rc < 0)
        return rc;

    uint8_t* pOut = p->pJFIF;
    int32_t nPos = int32_t(lBase);
    if (blFirst) {
        QZLOG(QZ_LV_DETAIL, "Reset pJFIF->pJFIF buffer...\n");
        // This also clears the two bytes before offset 1024; old content of a caller's buffer
        // could otherwise pass for an EOI in the test below.
        std::memset(pOut, 0, JPGJFIF_HEADER_ROOM);
    }
    QZLOG(QZ_LV_DETAIL, "Copy Jpeg data into output JFIF buffer...\n");
    // The EOI left by the strip before becomes the separator. The second strip puts RST0 there,
    // the ninth RST7 and the tenth RST0 again, since restart markers count modulo 8. With restart
    // markers off the EOI is overwritten.
    if (nPos >= 2 && pOut[nPos - 2] == 0xFF && pOut[nPos - 1] == JPG_EOI) {
        if (p->nAppended > 0 && p->nRestartInterval != 0)
            pOut[nPos - 1] = uint8_t(JPG_RST0 + ((p->nAppended - 1) & 7));
        else
            nPos -= 2;
    }
    if (blFirst) {
        p->nFullJFIF = 1;
        p->nAdobe = header.blAdobe ? 1 : 0;
        for (int32_t i = 0; i < header.nKept; ++i) {
            const StripHeader::Kept& k = header.kept[i];
            // Positions in the strip become positions in the buffer: the height follows marker,
            // length and precision (2 + 2 + 1 bytes), the DRI value follows marker and length.
            if (k.nOffset == header.nSOF)
                p->nSOFHeightOffset = nPos + 5;
            if (k.nOffset == header.nDRI)
                p->nDRIOffset = nPos + 4;
            std::memcpy(pOut + nPos, pData + k.nOffset, size_t(k.nLength));
            nPos += k.nLength;
        }
        if (pSOF) {
            // Precision times number of components: 8 * 3 = 24.
            p->nBitsPerPixel = pSOF[4] * pSOF[9];
            p->nStripLines = ReadDeviceWORD(pSOF + 5);
            p->nWidth = ReadDeviceWORD(pSOF + 7);
            // With one component an MCU is a single block, whatever factors the frame header
            // gives.
            p->nSampling = pSOF[9] == 1 ? QZ_SAMPLING_1X1 : SamplingOfFactors(pSOF[11]);
            // With restart markers on, nHeight stays the caller's value for the whole image.
            if (p->nRestartInterval == 0)
                p->nHeight = p->nStripLines;
        }
    }
    const int32_t nData = nDataEnd - header.nDataStart;
    std::memcpy(pOut + nPos, pData + header.nDataStart, size_t(nData));
    nPos += nData;
    // The buffer ends with an EOI after each successful append; the next append and the finished
    // file both depend on that.
    if (nPos < 2 || pOut[nPos - 2] != 0xFF || pOut[nPos - 1] != JPG_EOI) {
        pOut[nPos++] = 0xFF;
        pOut[nPos++] = JPG_EOI;
    }
    p->nJFIFSize = nPos;
    if (p->nRestartInterval != 0)
        ++p->nAppended;
    return QZ_OK;
}

int32_t Finish(JPGJFIF* p)
{
    if (p->nJFIFSize < JPGJFIF_HEADER_ROOM)
        return QZ_ERR_NO_CONTEXT;
    QZLOG(QZ_LV_DETAIL, "Write JFIF header...\n");
    bool blWriteDRI = false;
    // A single strip contains no markers set by Append and needs no interval.
    if (p->nRestartInterval != 0 && p->nAppended > 1) {
        int32_t nDRI = 0;
        const int32_t rc = jpgJFIFGetDRI(p->nSampling, p->nBitsPerPixel, p->nWidth, p->nStripLines, &nDRI);
        // The computed MCU count wins. If it cannot be had, a positive interval from the caller
        // serves instead, while -1 has nothing to fall back on.
        if (rc > 0 && nDRI > 0)
            p->nRestartInterval = nDRI;
        else if (p->nRestartInterval < 0)
            return rc < 0 ? rc : QZ_ERR_PARAMETER;
        blWriteDRI = true;
    }
    uint8_t* pOut = p->pJFIF;
    if (p->nHeight > 0 && p->nSOFHeightOffset > 0)
        WriteDeviceWORD(pOut + p->nSOFHeightOffset, uint16_t(p->nHeight));

    int32_t nStart = JPGJFIF_HEADER_ROOM;
    // Writes in front of what is already there, so the calls below run in reverse file order: the
    // file reads SOI, APP0 or APP14, COM, then DRI. With APP0 and DRI that takes 86 bytes and
    // nStart ends at 938.
    auto put = [&](std::initializer_list<uint8_t> bytes) {
        nStart -= int32_t(bytes.size());
        std::memcpy(pOut + nStart, bytes.begin(), bytes.size());
    };
    if (blWriteDRI) {
        const uint8_t byHigh = uint8_t(p->nRestartInterval >> 8), byLow = uint8_t(p->nRestartInterval);
        // A DRI segment kept from the first strip is filled in when its value is 0; a nonzero
        // value stays. A second segment is added only when none was kept.
        if (p->nDRIOffset > 0) {
            if (ReadDeviceWORD(pOut + p->nDRIOffset) == 0)
                WriteDeviceWORD(pOut + p->nDRIOffset, uint16_t(p->nRestartInterval));
        } else {
            put({0xFF, JPG_DRI, 0x00, 0x04, byHigh, byLow});
        }
    }
    nStart -= kMakerTextLength;
    std::memcpy(pOut + nStart, jpgJFIFMakerText, kMakerTextLength);
    put({0xFF, JPG_COM, 0x00, 2 + kMakerTextLength});
    // The last byte is Adobe's colour transform; 0 says that the components are not YCbCr.
    if (p->nAdobe) {
        put({0xFF, JPG_APP14, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0});
    } else {
        put({0xFF, JPG_APP0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x00, 0x01, uint8_t(p->nXDensity >> 8),
             uint8_t(p->nXDensity), uint8_t(p->nYDensity >> 8), uint8_t(p->nYDensity), 0x00, 0x00});
    }
    put({0xFF, JPG_SOI});
    // In the assembler's own buffer moving the pointer is enough, and pInternal still holds the
    // address to free. A caller expects the file at the start of its buffer, so there the bytes
    // move; the ranges overlap, hence memmove.
    if (p->pJFIF == p->pInternal)
        p->pJFIF += nStart;
    else
        std::memmove(pOut, pOut + nStart, size_t(p->nJFIFSize - nStart));
    p->nJFIFSize -= nStart;
    return QZ_OK;
}

} // namespace

const char jpgJFIFMakerText[] = "Brightleaf image library - strips joined in one JFIF 1.4";

int32_t jpgJFIFWrite(JPGJFIF* pJFIF, const uint8_t* pData, int32_t nSize, int32_t lFinish)
{
    // A given buffer must hold at least the header room, because Append clears it before any data
    // is stored.
    if (!pJFIF || lFinish < 0 || pJFIF->nWidth < 1 || pJFIF->nWidth > 65535 || pJFIF->nHeight < 0 ||
        pJFIF->nHeight > 65535 || pJFIF->nRestartInterval < -1 || pJFIF->nRestartInterval > 65535 ||
        (pData && nSize < 1) || (pJFIF->pJFIF && pJFIF->nJFIFCapacity < JPGJFIF_HEADER_ROOM))
        return Fail(QZ_ERR_PARAMETER, __func__);
    int32_t rc = QZ_OK;
    if (pData)
        rc = Append(pJFIF, pData, nSize);
    // A failed append skips the finish, so no header is built over an incomplete image. With pData
    // null this call just finishes.
    if (rc > 0 && lFinish)
        rc = Finish(pJFIF);
    if (rc < 0)
        return Fail(rc, __func__);
    QZLOG(QZ_LV_DETAIL, "Out: Msg=%d\n", rc);
    return rc;
}

int32_t jpgJFIFGetDRI(int32_t nSampling, int32_t nBitsPerPixel, int32_t nWidth, int32_t nLines, int32_t* pnDRI)
{
    if (nBitsPerPixel == 1) {
        if (pnDRI)
            *pnDRI = 0;
        return Fail(QZ_ERR_NOT_SUPPORTED, __func__);
    }
    // An MCU can be 16 lines high, so a strip must be a multiple of 16 lines to end on an MCU row
    // in every sampling.
    if ((nBitsPerPixel != 8 && nBitsPerPixel != 24) || nWidth < 1 || nLines < 1 || nLines % 16 != 0 || !pnDRI) {
        if (pnDRI)
            *pnDRI = 0;
        return Fail(QZ_ERR_PARAMETER, __func__);
    }
    int64_t lCount = 0;
    const int32_t nSamplingOf = nBitsPerPixel == 8 ? QZ_SAMPLING_1X1 : nSampling;
    switch (nSamplingOf) {
    case QZ_SAMPLING_1X1:
    case QZ_SAMPLING_NONE: lCount = int64_t(CeilDiv(nLines, 8)) * CeilDiv(nWidth, 8); break;
    case QZ_SAMPLING_2X1: lCount = int64_t(CeilDiv(nWidth, 16)) * CeilDiv(nLines, 8); break;
    case QZ_SAMPLING_1X2: lCount = int64_t(CeilDiv(nWidth, 8)) * CeilDiv(nLines, 16); break;
    // A strip of 2480 x 64 pixels has 155 * 4 = 620 MCUs here.
    case QZ_SAMPLING_2X2: lCount = int64_t(CeilDiv(nWidth, 16)) * CeilDiv(nLines, 16); break;
    default: *pnDRI = 0; return Fail(QZ_ERR_PARAMETER, __func__);
    }
    *pnDRI = int32_t(lCount);
    // DRI holds 16 bits. A gray strip of 65535 x 64 pixels has 8192 * 8 = 65536 MCUs and just
    // misses; the count has been stored even so, which means callers must look at the return
    // value.
    if (lCount > 65535)
        return Fail(QZ_ERR_PARAMETER, __func__);
    QZLOG(QZ_LV_DETAIL, "Out: Msg=%d\n", QZ_OK);
    return QZ_OK;
}

void jpgJFIFFree(JPGJFIF* pJFIF)
{
    QZLOG(QZ_LV_DETAIL, "In\n");
    if (pJFIF) {
        // pJFIF may belong to the caller or point into the middle of the block, so pInternal is
        // what gets freed. The cleared record has width 0 and must be filled in again before
        // jpgJFIFWrite accepts it.
        FreeMemoryInternal(pJFIF->pInternal);
        std::memset(pJFIF, 0, sizeof *pJFIF);
    }
    QZLOG(QZ_LV_DETAIL, "Out\n");
}
