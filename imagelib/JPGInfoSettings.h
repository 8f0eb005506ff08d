// EXIF texts of the library's streams: the text record, the writer that puts
// an EXIF segment into a stream, the reader of the texts, and the bounded
// reading of an EXIF segment's TIFF structure.
#pragma once

#include "imagelib/JPGCommon.h"

#include <cstdint>

// Two fixed text fields; a text of 256 characters has no terminating zero.
#pragma pack(push, 1)
struct EXIFImageInfo {
    char szSoftware[256];   // TIFF tag 305
    char szArtist[256];     // TIFF tag 315
};
#pragma pack(pop)
static_assert(sizeof(EXIFImageInfo) == 512);

constexpr uint16_t QZ_EXIF_TAG_XRESOLUTION = 282;
constexpr uint16_t QZ_EXIF_TAG_YRESOLUTION = 283;
constexpr uint16_t QZ_EXIF_TAG_SOFTWARE = 305;
constexpr uint16_t QZ_EXIF_TAG_ARTIST = 315;

// The largest segment jpgWriteEXIFAPP1 writes: marker, length, "Exif" header,
// TIFF header, two entries, the next-directory offset and two full texts.
constexpr uint64_t QZ_EXIF_SEGMENT_MAX = 2 + 2 + 6 + 8 + 2 + 2 * 12 + 4 + 2 * 258;

// "Exif" and two zero bytes at the start of an APP1 segment's data; with
// blAllowFF also "Exif" 00 FF, which some writers put.
constexpr uint64_t QZ_EXIF_HEADER_SIZE = 6;
bool jpgIsExifHeader(const uint8_t* pData, uint64_t ulSize, bool blAllowFF);

// The TIFF structure of an EXIF segment, from its byte-order mark to the end
// of the segment. Offsets from the stream are compared with that end as
// integers before anything is read; fields follow the block's byte order.
class QZTiffBlock {
public:
    // False unless the data starts with MM 00 2A (big-endian) or II 2A 00.
    bool Open(const uint8_t* pData, uint64_t ulSize);
    bool Holds(uint64_t ulAt, uint64_t ulCount) const { return ulAt <= m_ulSize && ulCount <= m_ulSize - ulAt; }
    bool Word(uint64_t ulAt, uint16_t* pwValue) const;
    bool DWord(uint64_t ulAt, uint32_t* pdwValue) const;
    const uint8_t* At(uint64_t ulAt) const { return m_p + ulAt; }

    // Calls onEntry(tag, count, offset of the entry) for each 12-byte entry of
    // the directory at ulIFD while it returns 1: 1, the callback's failure,
    // or -302 when the count or an entry lies beyond the block.
    template <class F>
    int32_t ForEachEntry(uint64_t ulIFD, F&& onEntry) const
    {
        uint16_t wEntries = 0;
        if (!Word(ulIFD, &wEntries))
            return QZ_ERR_DAMAGED_STREAM;
        for (uint64_t i = 0; i < wEntries; ++i) {
            const uint64_t ulEntry = ulIFD + 2 + 12 * i;
            uint16_t wTag = 0;
            uint32_t dwCount = 0;
            if (!Holds(ulEntry, 12) || !Word(ulEntry, &wTag) || !DWord(ulEntry + 4, &dwCount))
                return QZ_ERR_DAMAGED_STREAM;
            const int32_t rc = onEntry(wTag, dwCount, ulEntry);
            if (rc < 0)
                return rc;
        }
        return QZ_OK;
    }

private:
    const uint8_t* m_p = nullptr;
    uint64_t m_ulSize = 0;
    bool m_blBigEndian = true;
};

// Writes an APP1 EXIF segment (big-endian TIFF, IFD0 with the non-empty texts).
void jpgWriteEXIFAPP1(const EXIFImageInfo* pInfo, QZByteWriter& writer);

// Writes the stream pSrc again into pDst (at most ulDstCapacity bytes) with an
// EXIF segment after SOI and the first APP0 or APP14; an EXIF segment already
// there is replaced, every other segment is kept. 1, -2, -9, or -302 for a
// stream without start-of-image or with a segment that overruns it.
int32_t QZJPGWriteEXIFImageInfo(const EXIFImageInfo* pInfo, const uint8_t* pSrc, uint64_t ulSrcSize, uint8_t* pDst,
                                uint64_t ulDstCapacity, uint64_t* pulDstSize);

// Fills the record from the Software (305) and Artist (315) texts of the
// stream's first APP1 segment. 1, also when there is no usable EXIF segment
// (nothing is read then); -2 for a null pointer or size 0; -302 for a stream
// without start-of-image or damage inside the EXIF segment.
int32_t QZJPGReadEXIFImageInfo(EXIFImageInfo* pInfo, const uint8_t* pJFIF, uint64_t ulJFIFSize);
