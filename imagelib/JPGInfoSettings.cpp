/*
 * Puts Software and Artist texts into a JPEG stream as an EXIF APP1 segment and reads them back.
 * Writing walks the header twice: the first walk finds the insertion point, the second copies the
 * stream piece by piece, leaves out old EXIF segments and has jpgWriteEXIFAPP1 build the new one.
 * Reading takes the first APP1 segment, opens its TIFF part as a QZTiffBlock and copies the texts
 * out of IFD0. Both directions rest on WalkHeader, which checks a segment's length before its
 * callback sees the segment.
 */
#include "imagelib/JPGInfoSettings.h"

#include "core/LXDrvByteOrder.h"
#include "imagelib/debug.h"

#include <cstring>

namespace {

constexpr char kQZModule[] = "JPGInfoSettings";

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint16_t kTypeASCII = 2;

// ulEnd is the position just past the segment. An APP0 of length 16 right after SOI has ulStart 2
// and ulEnd 2 + 2 + 16 = 20.
struct Segment {
    int32_t nTag;
    uint64_t ulStart;   // its FF
    uint64_t ulEnd;
};

// These markers have no length field, so WalkHeader must not step over a payload after them.
bool IsStandalone(int32_t nTag) { return nTag == 0x00 || nTag == 0x01 || (nTag >= 0xD0 && nTag <= 0xD7); }

// Calls onSegment for every segment of the header after ulFrom, up to the
// first SOS or EOI, while it returns true: 1, or -302 when a length runs
// past the data.
template <class F>
int32_t WalkHeader(const uint8_t* pSrc, uint64_t ulSize, uint64_t ulFrom, F&& onSegment)
{
    uint64_t ulPos = ulFrom;
    for (;;) {
        int32_t nLength = 0;
        const int32_t nTag = jpgReadJpegTagSize(pSrc, &ulPos, &nLength, ulSize);
        // A negative tag ends the walk with success, as SOS does; a bad length is what counts as
        // damage.
        if (nTag < 0 || nTag == JPG_SOS || nTag == JPG_EOI)
            return QZ_OK;
        if (nTag == JPG_SOI || IsStandalone(nTag))
            continue;
        // The length includes its own two bytes, so it cannot be below 2. This also keeps ulEnd -
        // ulStart - 4 in IsExifSegment from wrapping.
        if (nLength < 2 || ulPos + uint64_t(nLength) > ulSize)
            return QZ_ERR_DAMAGED_STREAM;
        if (!onSegment(Segment{nTag, ulPos - 2, ulPos + uint64_t(nLength)}))
            return QZ_OK;
        ulPos += uint64_t(nLength);
    }
}

bool IsExifSegment(const uint8_t* pSrc, const Segment& s)
{
    return s.nTag == JPG_APP1 && jpgIsExifHeader(pSrc + s.ulStart + 4, s.ulEnd - s.ulStart - 4, false);
}

// The position after the first start-of-image marker, or false without one.
bool FindStartOfImage(const uint8_t* pSrc, uint64_t ulSize, uint64_t* pulSOIEnd)
{
    *pulSOIEnd = 0;
    for (int32_t nTag = 0; nTag != JPG_SOI;)
        if ((nTag = jpgReadJpegTag(pSrc, pulSOIEnd, ulSize)) < 0)
            return false;
    return true;
}

int32_t WriteWithExif(const EXIFImageInfo* pInfo, const uint8_t* pSrc, uint64_t ulSrcSize, uint8_t* pDst,
                      uint64_t ulDstCapacity, uint64_t* pulDstSize)
{
    uint64_t ulSOIEnd = 0;
    if (!FindStartOfImage(pSrc, ulSrcSize, &ulSOIEnd))
        return QZ_ERR_DAMAGED_STREAM;

    uint64_t ulInsertAt = ulSOIEnd;
    // JFIF wants its APP0 directly behind SOI, so the EXIF segment has to follow it. Without APP0
    // or APP14 ulInsertAt stays at the end of SOI.
    int32_t rc = WalkHeader(pSrc, ulSrcSize, ulSOIEnd, [&](const Segment& s) {
        if (s.nTag != JPG_APP0 && s.nTag != JPG_APP14)
            return true;
        ulInsertAt = s.ulEnd;
        return false;
    });
    if (rc < 0)
        return rc;

    QZByteWriter w(pDst, ulDstCapacity);
    uint64_t ulCursor = 0;
    // Moving ulCursor without calling copyTo leaves source bytes out; the second walk drops old
    // EXIF segments that way.
    auto copyTo = [&](uint64_t ulTo) {
        w.PutBytes(pSrc + ulCursor, ulTo - ulCursor);
        ulCursor = ulTo;
    };
    copyTo(ulSOIEnd);
    // The walk below cannot catch this case: a segment is at least four bytes long, so its ulEnd
    // never equals ulSOIEnd.
    if (ulInsertAt == ulSOIEnd)
        jpgWriteEXIFAPP1(pInfo, w);
    // With an old EXIF segment at 2..50 and APP0 at 50..68, ulInsertAt is 68: bytes 2..50 are
    // skipped, 50..68 copied, then the new segment is written. Going on to SOS also finds bad
    // lengths behind the insertion point.
    rc = WalkHeader(pSrc, ulSrcSize, ulSOIEnd, [&](const Segment& s) {
        if (IsExifSegment(pSrc, s)) {
            copyTo(s.ulStart);
            ulCursor = s.ulEnd;
        } else if (s.ulEnd == ulInsertAt) {
            copyTo(s.ulEnd);
            jpgWriteEXIFAPP1(pInfo, w);
        }
        return true;
    });
    if (rc < 0)
        return rc;
    // Takes over whatever follows the last cursor position, scan data included.
    copyTo(ulSrcSize);
    if (w.Overflowed())
        return QZ_ERR_PARAMETER;
    *pulDstSize = w.Position();
    return QZ_OK;
}

// One text of an IFD entry: its count of bytes (at most a field), inline when
// TIFF puts the value in the entry itself.
int32_t ReadText(const QZTiffBlock& tiff, uint32_t dwCount, uint64_t ulEntry, char (&szField)[256])
{
    std::memset(szField, 0, sizeof szField);
    // A full text of 256 characters is stored with count 257, and the cut drops its zero. Count 0
    // leaves the field empty.
    const uint64_t ulCount = dwCount < sizeof szField ? dwCount : sizeof szField;
    uint64_t ulAt = ulEntry + 8;
    // The stored count decides here, not the cut one. DWord's result needs no check because
    // ForEachEntry has already verified the whole entry.
    if (dwCount > 4) {
        uint32_t dwOffset = 0;
        tiff.DWord(ulEntry + 8, &dwOffset);
        ulAt = dwOffset;
    }
    if (!tiff.Holds(ulAt, ulCount))
        return QZ_ERR_DAMAGED_STREAM;
    std::memcpy(szField, tiff.At(ulAt), ulCount);
    return QZ_OK;
}

} // namespace

// The size is tested before the bytes are touched. The sixth byte is compared on its own because
// it has two accepted values.
bool jpgIsExifHeader(const uint8_t* pData, uint64_t ulSize, bool blAllowFF)
{
    return ulSize >= QZ_EXIF_HEADER_SIZE && std::memcmp(pData, kExifHeader, 5) == 0 &&
           (pData[5] == 0x00 || (blAllowFF && pData[5] == 0xFF));
}

bool QZTiffBlock::Open(const uint8_t* pData, uint64_t ulSize)
{
    m_p = pData;
    m_ulSize = ulSize;
    if (ulSize < 8)
        return false;
    if (pData[0] == 'M' && pData[1] == 'M' && pData[2] == 0x00 && pData[3] == 0x2A)
        m_blBigEndian = true;
    else if (pData[0] == 'I' && pData[1] == 'I' && pData[2] == 0x2A && pData[3] == 0x00)
        m_blBigEndian = false;
    else
        return false;
    return true;
}

// The bytes are first read as big-endian and swapped for an II block: 31 01 reads as 0x3101 and
// becomes 0x0131, which is 305. On false the output is left alone.
bool QZTiffBlock::Word(uint64_t ulAt, uint16_t* pwValue) const
{
    if (!Holds(ulAt, 2))
        return false;
    *pwValue = m_blBigEndian ? ReadDeviceWORD(m_p + ulAt) : DeviceToHostWORD(ReadDeviceWORD(m_p + ulAt));
    return true;
}

bool QZTiffBlock::DWord(uint64_t ulAt, uint32_t* pdwValue) const
{
    if (!Holds(ulAt, 4))
        return false;
    *pdwValue = m_blBigEndian ? ReadDeviceDWORD(m_p + ulAt) : DeviceToHostDWORD(ReadDeviceDWORD(m_p + ulAt));
    return true;
}

// Empty texts get no entry; with both empty a segment without entries is still written. Software
// comes before Artist because TIFF wants ascending tags.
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
        // A full field has no terminating zero, so the length search must stop at the field's end.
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
            // The zeros already in byInline serve as terminator and padding.
            std::memcpy(byInline, texts[i].psz, texts[i].dwCount - 1);
            w.PutBytes(byInline, 4);
        } else {
            w.PutDWord(dwData);
            // With two texts the first long value lies at 8 + 2 + 24 + 4 = 38. Six characters give
            // count 7, padded to 8, so the next value lies at 46.
            dwData += texts[i].dwCount + (texts[i].dwCount & 1);
        }
    }
    w.PutDWord(0);    // no next IFD
    // Order and padding must match the loop above, or the offsets written there would point to
    // wrong bytes.
    for (int i = 0; i < n; ++i) {
        if (texts[i].dwCount <= 4)
            continue;
        w.PutBytes(texts[i].psz, texts[i].dwCount - 1);
        w.PutByte(0);
        if (texts[i].dwCount & 1)
            w.PutByte(0);
    }
    // The length is known only now. It counts itself but not the two marker bytes.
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
    // Inserting a segment shifts the bytes behind it, so writing in place would overwrite source
    // data not yet read.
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

// A field whose tag is missing stays untouched, and a failure in one text can leave the other
// filled. A caller should therefore pass a cleared record and use it on success.
int32_t QZJPGReadEXIFImageInfo(EXIFImageInfo* pInfo, const uint8_t* pJFIF, uint64_t ulJFIFSize)
{
    if (!pInfo || !pJFIF || ulJFIFSize == 0) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    uint64_t ulSOIEnd = 0;
    if (!FindStartOfImage(pJFIF, ulJFIFSize, &ulSOIEnd)) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_DAMAGED_STREAM);
        return QZ_ERR_DAMAGED_STREAM;
    }
    // A header that breaks off before its first APP1 holds no usable EXIF segment.
    Segment app1{0, 0, 0};
    WalkHeader(pJFIF, ulJFIFSize, ulSOIEnd, [&](const Segment& s) {
        if (s.nTag != JPG_APP1)
            return true;
        app1 = s;
        return false;
    });
    // Without an APP1 this wraps to a huge value, which is harmless because the tag is tested
    // first below.
    const uint64_t ulLength = app1.ulEnd - app1.ulStart - 2;   // the length field's value
    // A length of 18 is the least that holds the length field (2), EXIF header (6), TIFF header
    // (8) and entry count (2), so the subtractions below cannot wrap.
    if (app1.nTag != JPG_APP1 || ulLength <= 17)
        return QZ_OK;
    const uint8_t* pData = pJFIF + app1.ulStart + 4;
    QZTiffBlock tiff;
    if (!jpgIsExifHeader(pData, ulLength - 2, false) ||
        !tiff.Open(pData + QZ_EXIF_HEADER_SIZE, ulLength - 2 - QZ_EXIF_HEADER_SIZE))
        return QZ_OK;
    // IFD0 is taken right behind the TIFF header, where the library writes it.
    const int32_t rc = tiff.ForEachEntry(8, [&](uint16_t wTag, uint32_t dwCount, uint64_t ulEntry) {
        if (wTag == QZ_EXIF_TAG_SOFTWARE)
            return ReadText(tiff, dwCount, ulEntry, pInfo->szSoftware);
        if (wTag == QZ_EXIF_TAG_ARTIST)
            return ReadText(tiff, dwCount, ulEntry, pInfo->szArtist);
        return int32_t(QZ_OK);
    });
    if (rc < 0)
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", rc);
    return rc < 0 ? rc : QZ_OK;
}
