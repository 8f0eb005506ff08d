// The stream writer: joins the device's compressed strips of one page into one
// stream in memory and, at the end of the page, writes the headers in front of
// them, giving a baseline JFIF file with restart markers between the strips, or
// JBIG data behind its 20-byte header. Strips are either raw entropy data or
// complete JPEG files.
#pragma once

#include <cstddef>
#include <cstdint>

// Zeroed by the owner before the first write; LXJFIFFree zeroes it again.
struct _JFIF {
    uint8_t* pStream;            // first byte of the stream; moves to the headers at finish
    int32_t lLength;             // bytes from pStream
    int32_t lCapacity;           // bytes allocated
    int32_t lBitsPerPixel;       // 1, 8 or 24
    int32_t lWidth;
    int32_t lHeight;
    int32_t lStripHeight;        // lines of one strip, for the restart interval
    int16_t sXDensity;           // dots per inch, for APP0
    uint8_t bReserved34[2];
    int16_t sYDensity;
    uint8_t bReserved38[2];
    int32_t lSampling;           // first component: 0 1x1, 1 2x1, 2 1x2, 3 2x2
    int32_t lRestartInterval;    // MCUs per strip; 0 = no restart markers
    uint32_t dwZigZag;           // 0: the tables are in natural order
    uint8_t bReserved52[4];
    const uint8_t* pLuminance;   // 64 entries
    const uint8_t* pChrominance; // 64 entries
    int32_t lAdobe;              // the first strip carried APP14
    uint8_t bReserved76[4];
    uint8_t* pBuffer;            // the writer's allocation
    int32_t lHeadered;           // strips are complete JPEG files
    int32_t lStripCount;         // strips appended while a restart interval is set
    int32_t lHeightPos;          // offset of the SOF height in the stream (headered strips)
    int32_t lDRIPos;             // offset of the DRI value in the stream (headered strips)
};
static_assert(sizeof(_JFIF) == 104, "stream writer record");
static_assert(offsetof(_JFIF, sXDensity) == 32, "stream writer record");
static_assert(offsetof(_JFIF, pLuminance) == 56, "stream writer record");
static_assert(offsetof(_JFIF, pBuffer) == 80, "stream writer record");
static_assert(offsetof(_JFIF, lDRIPos) == 100, "stream writer record");

// Results of the writer and its helpers.
enum : int {
    LXJFIF_OK = 1,
    LXJFIF_BAD_ARGUMENT = -1,
    LXJFIF_NO_RESTART = -3,      // 1-bit data have no restart interval
    LXJFIF_NOTHING = -4,         // nothing to finish, or no header space
    LXJFIF_NO_MEMORY = -5,
    LXJFIF_INTERVAL_TOO_LARGE = -8,
};

// The headers a finish writes take at most this much room in front of the data.
constexpr int32_t LXJFIF_HEADER_SPACE = 1024;

// A strip that is a JPEG file of its own (SOI followed by a marker). Such
// strips each start their DC prediction anew: they are joined with restart markers.
inline bool LxJfifStripIsHeadered(const uint8_t* p, size_t n)
{
    return n >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

// Appends size bytes (when pData is given) as one strip and, when blFinish is 1,
// completes the stream.
int LXJFIFWrite(_JFIF* pJfif, const uint8_t* pData, int32_t lSize, int32_t blFinish);
void LXJFIFFree(_JFIF* pJfif);

int LXJFIFGetQuantTb(int32_t lLevel, int32_t lComponents, int32_t lSampling, int32_t lWidth, int32_t lHeight,
                     uint8_t* pLuminance, uint8_t* pChrominance);
int LXJFIFGetDRI(int32_t lSampling, int32_t lBits, int32_t lWidth, int32_t lStripHeight, int32_t* plOut);
int LXJFIFGetQuantTbQuality(int32_t lQuality, int32_t lSampling, int32_t lComponents, uint8_t* pLuminance,
                            uint8_t* pChrominance);
int LXJFIFGetQuantTbQZ(int32_t lLevel, uint8_t* pLuminance, uint8_t* pChrominance);
int LXJFIFGetVersion(int32_t lSize, char* pszBuffer);

void PutWordBuffer(uint16_t wValue, uint8_t* pOut);
