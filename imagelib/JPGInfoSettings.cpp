#include "imagelib/JPGInfoSettings.h"

#include "core/LXDrvByteOrder.h"
#include "imagelib/debug.h"

#include <cstring>

namespace {

constexpr char kQZModule[] = "JPGInfoSettings";

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint16_t kTypeASCII = 2;

struct Segment {
    int32_t nTag;
    uint64_t ulStart;   // its FF
    uint64_t ulEnd;
};

bool IsStandalone(int32_t nTag) { return nTag == 0x00 || nTag == 0x01 || (nTag >= 0xD0 && nTag <= 0xD7); }

// Calls onSegment for every segment of the header after ulFrom, up to the
// first SOS or EOI: 1, or -302 when a length runs past the data.
template <class F>
int32_t WalkHeader(const uint8_t* pSrc, uint64_t ulSize, uint64_t ulFrom, F&& onSegment)
{
    uint64_t ulPos = ulFrom;
    for (;;) {
        int32_t nLength = 0;
        const int32_t nTag = jpgReadJpegTagSize(pSrc, &ulPos, &nLength, ulSize);
        if (nTag < 0 || nTag == JPG_SOS || nTag == JPG_EOI)
            return QZ_OK;
        if (nTag == JPG_SOI || IsStandalone(nTag))
            continue;
        if (nLength < 2 || ulPos + uint64_t(nLength) > ulSize)
            return QZ_ERR_DAMAGED_STREAM;
        onSegment(Segment{nTag, ulPos - 2, ulPos + uint64_t(nLength)});
        ulPos += uint64_t(nLength);
    }
}

bool IsExifSegment(const uint8_t* pSrc, const Segment& s)
{
    return s.nTag == JPG_APP1 && s.ulEnd - s.ulStart >= 4 + sizeof kExifHeader &&
           std::memcmp(pSrc + s.ulStart + 4, kExifHeader, sizeof kExifHeader) == 0;
}

int32_t WriteWithExif(const EXIFImageInfo* pInfo, const uint8_t* pSrc, uint64_t ulSrcSize, uint8_t* pDst,
                      uint64_t ulDstCapacity, uint64_t* pulDstSize)
{
    uint64_t ulSOIEnd = 0;
    for (int32_t nTag = 0; nTag != JPG_SOI;)
        if ((nTag = jpgReadJpegTag(pSrc, &ulSOIEnd, ulSrcSize)) < 0)
            return QZ_ERR_DAMAGED_STREAM;

    uint64_t ulInsertAt = ulSOIEnd;
    bool blFound = false;
    int32_t rc = WalkHeader(pSrc, ulSrcSize, ulSOIEnd, [&](const Segment& s) {
        if (!blFound && (s.nTag == JPG_APP0 || s.nTag == JPG_APP14)) {
            ulInsertAt = s.ulEnd;
            blFound = true;
        }
    });
    if (rc < 0)
        return rc;

    QZByteWriter w(pDst, ulDstCapacity);
    uint64_t ulCursor = 0;
    auto copyTo = [&](uint64_t ulTo) {
        w.PutBytes(pSrc + ulCursor, ulTo - ulCursor);
        ulCursor = ulTo;
    };
    copyTo(ulSOIEnd);
    if (ulInsertAt == ulSOIEnd)
        jpgWriteEXIFAPP1(pInfo, w);
    rc = WalkHeader(pSrc, ulSrcSize, ulSOIEnd, [&](const Segment& s) {
        if (IsExifSegment(pSrc, s)) {
            copyTo(s.ulStart);
            ulCursor = s.ulEnd;
        } else if (s.ulEnd == ulInsertAt) {
            copyTo(s.ulEnd);
            jpgWriteEXIFAPP1(pInfo, w);
        }
    });
    if (rc < 0)
        return rc;
    copyTo(ulSrcSize);
    if (w.Overflowed())
        return QZ_ERR_PARAMETER;
    *pulDstSize = w.Position();
    return QZ_OK;
}

} // namespace

void jpgWriteEXIFAPP1(const EXIFImageInfo* pInfo, QZByteWriter& w)
{
    struct Text {
        uint16_t wTag;
        const char* psz;
        uint32_t dwCount;   // with its terminating zero
    };
    Text texts[2];
    int n = 0;
    const struct {
        uint16_t wTag;
        const char* pField;
    } kFields[2] = {{QZ_EXIF_TAG_SOFTWARE, pInfo->szSoftware}, {QZ_EXIF_TAG_ARTIST, pInfo->szArtist}};
    for (const auto& f : kFields) {
        const size_t nLength = strnlen(f.pField, sizeof pInfo->szSoftware);
        if (nLength > 0)
            texts[n++] = {f.wTag, f.pField, static_cast<uint32_t>(nLength + 1)};
    }

    const uint64_t ulStart = w.Position();
    w.PutMarker(JPG_APP1);
    w.PutWord(0);
    w.PutBytes(kExifHeader, sizeof kExifHeader);
    w.PutByte('M');   // big-endian TIFF
    w.PutByte('M');
    w.PutWord(0x002A);
    w.PutDWord(8);    // IFD0 right after the header

    // Values of up to four bytes sit in the entry itself; longer ones follow
    // the directory, each at an even offset.
    uint32_t dwData = 8 + 2 + 12 * static_cast<uint32_t>(n) + 4;
    w.PutWord(static_cast<uint16_t>(n));
    for (int i = 0; i < n; ++i) {
        w.PutWord(texts[i].wTag);
        w.PutWord(kTypeASCII);
        w.PutDWord(texts[i].dwCount);
        if (texts[i].dwCount <= 4) {
            uint8_t byInline[4] = {};
            std::memcpy(byInline, texts[i].psz, texts[i].dwCount - 1);
            w.PutBytes(byInline, 4);
        } else {
            w.PutDWord(dwData);
            dwData += texts[i].dwCount + (texts[i].dwCount & 1);
        }
    }
    w.PutDWord(0);    // no next IFD
    for (int i = 0; i < n; ++i) {
        if (texts[i].dwCount <= 4)
            continue;
        w.PutBytes(texts[i].psz, texts[i].dwCount - 1);
        w.PutByte(0);
        if (texts[i].dwCount & 1)
            w.PutByte(0);
    }
    w.PatchWord(ulStart + 2, static_cast<uint16_t>(w.Position() - ulStart - 2));
}

int32_t QZJPGWriteEXIFImageInfo(const EXIFImageInfo* pInfo, const uint8_t* pSrc, uint64_t ulSrcSize, uint8_t* pDst,
                                uint64_t ulDstCapacity, uint64_t* pulDstSize)
{
    if (!pInfo || !pSrc || ulSrcSize == 0 || !pDst || !pulDstSize) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    const uint8_t* pFrom = pSrc;
    uint8_t* pCopy = nullptr;
    if (pSrc == pDst) {
        pCopy = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulSrcSize, 0));
        if (!pCopy) {
            QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_ALLOCATION);
            return QZ_ERR_ALLOCATION;
        }
        std::memcpy(pCopy, pSrc, ulSrcSize);
        pFrom = pCopy;
    }
    const int32_t rc = WriteWithExif(pInfo, pFrom, ulSrcSize, pDst, ulDstCapacity, pulDstSize);
    FreeMemoryInternal(pCopy);
    if (rc < 0)
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", rc);
    return rc;
}
