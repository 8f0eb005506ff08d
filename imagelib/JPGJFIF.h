// The JFIF assembler: joins complete baseline JFIF strips into one file that
// keeps the first strip's tables and frame header, separates the strips'
// entropy-coded data with restart markers and gets a fresh file header and
// the total height at the finish.
#pragma once

#include <cstdint>

struct JPGJFIF {
    uint8_t* pJFIF;           // the caller's buffer or pInternal; after the finish the file starts here
    int32_t nJFIFSize;        // bytes in use; the first 1024 stay free for the header
    int32_t nJFIFCapacity;
    int32_t nBitsPerPixel;    // 8 or 24
    int32_t nWidth;           // 1..65535
    int32_t nHeight;          // frame height written at the finish; 0 keeps the first strip's
    int32_t nStripLines;      // frame height of the first strip
    int32_t nXDensity, nYDensity;   // dots per inch
    int32_t nSampling;        // QZ_SAMPLING_* of the first strip
    int32_t nRestartInterval; // -1 computed at the finish, 0 no restart markers, > 0 fallback interval
    int32_t nAdobe;           // the first strip carried APP14
    uint8_t* pInternal;       // buffer of the assembler, or null
    int32_t nFullJFIF;        // the first strip was a complete JFIF
    int32_t nAppended;        // strips appended while restart markers are on
    int32_t nSOFHeightOffset; // frame height in the buffer, 0 = none
    int32_t nDRIOffset;       // kept DRI value in the buffer, 0 = none
};
static_assert(sizeof(void*) != 8 || sizeof(JPGJFIF) == 80, "assembler record layout");

constexpr int32_t JPGJFIF_HEADER_ROOM = 1024;

// Appends the strip pData/nSize when given; with lFinish writes the header.
// 1, -2 wrong parameters, -6 wrong calling sequence, -9 allocation failure,
// or the failure of jpgJFIFGetDRI. A failure leaves the record as it was.
int32_t jpgJFIFWrite(JPGJFIF* pJFIF, const uint8_t* pData, int32_t nSize, int32_t lFinish);
// MCUs of one strip of nLines lines: 1, -2 or -4.
int32_t jpgJFIFGetDRI(int32_t nSampling, int32_t nBitsPerPixel, int32_t nWidth, int32_t nLines, int32_t* pnDRI);
void jpgJFIFFree(JPGJFIF* pJFIF);

// The comment segment's text (56 bytes, no terminator in the file).
extern const char jpgJFIFMakerText[];
