// EXIF texts of the library's streams: the text record and the writer that
// puts an EXIF segment into a stream.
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

constexpr uint16_t QZ_EXIF_TAG_SOFTWARE = 305;
constexpr uint16_t QZ_EXIF_TAG_ARTIST = 315;

// Writes an APP1 EXIF segment (big-endian TIFF, IFD0 with the non-empty texts).
void jpgWriteEXIFAPP1(const EXIFImageInfo* pInfo, QZByteWriter& writer);

// Writes the stream pSrc again into pDst (at most ulDstCapacity bytes) with an
// EXIF segment after SOI and the first APP0 or APP14; an EXIF segment already
// there is replaced, every other segment is kept. 1, -2, -9, or -302 for a
// stream without start-of-image or with a segment that overruns it.
int32_t QZJPGWriteEXIFImageInfo(const EXIFImageInfo* pInfo, const uint8_t* pSrc, uint64_t ulSrcSize, uint8_t* pDst,
                                uint64_t ulDstCapacity, uint64_t* pulDstSize);
