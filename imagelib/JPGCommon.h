// What the own baseline encoder and decoder share: the numbered codec contexts
// and their id allocator, the context record, the quantisation and Huffman
// table records with their builders, entropy-coded segments, channel layouts,
// marker readers and the big-endian segment writer.
#pragma once

#include "imagelib/Public.h"

#include <cstddef>
#include <cstdint>
#include <new>

// ---------------------------------------------------------------------------
// Constant tables

// Natural (row-major) index of the k-th coefficient in zig-zag order.
extern const uint8_t pZz2Org[64];
// Scale factors of the fast integer DCT: 2^14 x a(u) x a(v), natural order.
extern const int32_t jpgAANScales[64];

// ---------------------------------------------------------------------------
// Table records

struct QZJPGQuantTable {
    uint8_t byValue[64];      // natural order
    int32_t nScaled[64];      // divisors (encoder) or multipliers (decoder) of the fast DCT
};
static_assert(sizeof(QZJPGQuantTable) == 320);

constexpr int QZ_HUFF_FAST_AC_BITS = 10;   // the decoder's look-ahead for an AC term

struct QZJPGHuffTable {
    int32_t nCount;           // number of codes
    uint8_t byBits[16];       // codes of length 1..16
    uint8_t byValues[256];    // symbols in code order
    uint16_t wCode[256];      // canonical code of each code index
    uint8_t bySize[256];      // its length
    uint16_t wClassStart[17]; // first index whose code starts with exactly k one bits
    int32_t nShortCodes;      // codes of at most 8 bits
    uint16_t wFast[256];      // next 8 bits -> length << 8 | symbol of the short code they start with, 0: none
    // AC tables: next QZ_HUFF_FAST_AC_BITS bits -> value x 256 + run x 16 +
    // bits, when they hold a code and its value bits (the common small
    // terms, values of up to 7 bits); 0 otherwise.
    int16_t nFastAC[1 << QZ_HUFF_FAST_AC_BITS];
    uint16_t wSymbolIndex[256]; // symbol -> code index, QZ_HUFF_NO_SYMBOL when absent
};
constexpr uint16_t QZ_HUFF_NO_SYMBOL = 0xFFFF;
constexpr uint8_t QZ_TABLE_NONE = 255;

// Fills the derived parts from nCount, byBits and byValues: 1, or -302 when
// the counts describe no prefix code (more codes than a length can hold).
int32_t jpgBuildHuffTb(QZJPGHuffTable* pTable);

// nScaled[k] = (byValue[k] x jpgAANScales[k] + 2^(nShift-1)) >> nShift; 1, or -2 without a table.
int32_t jpgBuildQuantTb(int32_t lDirection, QZJPGQuantTable* pTable, int32_t nShift);

// ---------------------------------------------------------------------------
// Internal allocation of records (zeroed, through the memory layer)

template <class T>
T* jpgNewRecord()
{
    void* p = AllocateMemoryInternal(nullptr, sizeof(T), QZ_MEM_ZERO);
    return p ? new (p) T() : nullptr;
}

template <class T>
void jpgDeleteRecord(T* p)
{
    if (p) {
        p->~T();
        FreeMemoryInternal(p);
    }
}

// ---------------------------------------------------------------------------
// Entropy-coded segments

constexpr uint64_t QZ_ECS_FIRST_SIZE = 0x200000;   // 2 MiB
constexpr uint64_t QZ_ECS_GROWTH = 0x100000;       // 1 MiB
constexpr uint64_t QZ_ECS_SPARE = 8;               // zeroed bytes a 32-bit reader may look at

struct QZJPGECS {
    uint8_t* pData;
    uint64_t ulCapacity;      // usable bytes; QZ_ECS_SPARE more are allocated
    uint64_t ulLength;        // bytes of the closed segment
    uint64_t ulBytes;         // whole bytes written (or the read position)
    int32_t nBit;             // bit position in the current byte, 0..7
    int32_t nMCUs;            // MCUs coded or decoded
    int32_t nDC[4];           // DC predictors
    bool blOutOfTurn;         // decoding: the restart marker before it is not the next in turn
    QZJPGECS* pNext;
};

// Makes a zeroed node with a zeroed buffer of ulFirstSize and counts it; null
// on allocation failure or a negative count.
QZJPGECS* jpgAllocateFirstECS(int32_t* pnCount, uint64_t ulFirstSize);
// Grows the buffer so that at least ulFree bytes are free after ulBytes; the
// new part is zeroed. False on allocation failure (the node is unchanged).
bool jpgAllocateECSData(QZJPGECS* pECS, uint64_t ulFree);
void jpgFreeECS(QZJPGECS* pSegments);

// ---------------------------------------------------------------------------
// The context record of the own codec

struct QZJPGComponent {
    int32_t nH = 0, nV = 0;          // sampling factors
    int32_t nStepH = 0, nStepV = 0;  // MCU width / 8 / H, MCU height / 8 / V
    int32_t nQuant = QZ_TABLE_NONE;  // table numbers
    int32_t nDC = QZ_TABLE_NONE;
    int32_t nAC = QZ_TABLE_NONE;
};

struct QZJPGEncodeState;   // the encoder's working state (JPGEncoder)

// A plain record: the blocks it points to belong to it and are freed by jpgResetJpeg.
struct QZJPGContext {
    uint8_t* pJFIF = nullptr;        // assembled stream
    uint64_t ulJFIFSize = 0;
    uint64_t ulJFIFCapacity = 0;

    QZJPGECS* pFirstECS = nullptr;
    QZJPGECS* pCurrentECS = nullptr;
    int32_t nECSCount = 0;
    int32_t nECSSkip = 0;            // decoding: segments passed over for want of a restart interval
    int32_t nRestartInterval = 0;    // MCUs per segment; 0 = none
    int32_t nNextMCU = 0;            // decoding: MCUs decoded so far, in raster order

    int32_t nCompactMode = 0;
    int32_t nBytesPerPixel = 0;      // 1, 3 or 4
    int32_t nChannelSeq = 0;         // 0..5
    int32_t nComponents = 0;         // 1 or 3
    int32_t nPrecision = 0;          // 8
    int32_t nWidth = 0, nHeight = 0;
    int32_t nXDensity = 0, nYDensity = 0;
    int32_t nNoTransform = 0;        // the three channels are R, G, B as they are (Adobe marker)
    int32_t nFrameType = 0;          // 0xC0
    QZJPGComponent Comp[4];
    int32_t nMCUWidth = 8, nMCUHeight = 8;

    QZJPGQuantTable* pQuant[4] = {};
    QZJPGHuffTable* pDC[4] = {};
    QZJPGHuffTable* pAC[4] = {};

    // The encoder's working state and its own routine that frees it: a reset
    // of a decode context never runs encoder code.
    QZJPGEncodeState* pEncode = nullptr;
    void (*pfnFreeEncode)(QZJPGEncodeState*) = nullptr;
};

// Frees everything the context holds and brings it back to its empty state.
void jpgResetJpeg(QZJPGContext* pContext);

// ---------------------------------------------------------------------------
// Context ids 1..64, shared by the own codec and the libjpeg-turbo coders.

constexpr int32_t QZJPG_MAX_ID = 64;
constexpr int32_t QZJPG_ALL_IDS = -1;

// Frees the id's context and hands out a free id: 1, -2 (null pointer) or -8 (none free).
int32_t jpgAssignImageId(int32_t* pnId);
// Frees the context of the id (all of them for QZJPG_ALL_IDS) and clears the id; always 1.
int32_t QZJPGResetJpeg(int32_t* pnId);
// The context record of an id in use, made (zeroed) when the id has none: 1, -6 or -9.
int32_t jpgOpenJpegContext(int32_t nId, QZJPGContext** ppContext);
// The context record of an id, or null.
QZJPGContext* jpgGetJpegContext(int32_t nId);

// ---------------------------------------------------------------------------
// Pixel layouts

// Byte offsets of R, G, B and the fourth byte within a pixel: 1, or -2 for
// other depths or orders.
int32_t jpgGetRGBChannelSequence(int32_t nBytesPerPixel, int32_t nChannelSeq, int32_t nOffsets[4]);
// Moves nPixels colour pixels into another layout (offsets as above): R, G
// and B to their places, 0 into a fourth output byte. It works from the last
// pixel backwards, so the output may lie over the input when its pixels are
// not smaller.
void jpgMoveRGBPixels(const uint8_t* pSrc, int32_t nSrcBytes, const int32_t nSrcOffsets[4], uint8_t* pDes,
                      int32_t nDesBytes, const int32_t nDesOffsets[4], int32_t nPixels);

// ---------------------------------------------------------------------------
// Markers

// The next marker code at or after *pulPos (0 for a stuffed FF 00), with
// *pulPos just after it; -1 when the data ends first.
int32_t jpgReadJpegTag(const uint8_t* pData, uint64_t* pulPos, uint64_t ulSize);
// As jpgReadJpegTag; for markers other than SOI and EOI also the segment
// length at *pulPos (not consumed) when two bytes remain, else -1.
int32_t jpgReadJpegTagSize(const uint8_t* pData, uint64_t* pulPos, int32_t* pnLength, uint64_t ulSize);

constexpr uint8_t JPG_SOI = 0xD8, JPG_EOI = 0xD9, JPG_SOS = 0xDA, JPG_DQT = 0xDB, JPG_DNL = 0xDC, JPG_DRI = 0xDD;
constexpr uint8_t JPG_SOF0 = 0xC0, JPG_SOF3 = 0xC3, JPG_DHT = 0xC4, JPG_SOF15 = 0xCF;
constexpr uint8_t JPG_RST0 = 0xD0, JPG_RST7 = 0xD7;
constexpr uint8_t JPG_APP0 = 0xE0, JPG_APP1 = 0xE1, JPG_APP2 = 0xE2, JPG_APP13 = 0xED, JPG_APP14 = 0xEE;
constexpr uint8_t JPG_APP15 = 0xEF, JPG_COM = 0xFE;

// ---------------------------------------------------------------------------
// Big-endian writer over a bounded buffer. Writes past the end are dropped
// and remembered.

class QZByteWriter {
public:
    QZByteWriter(uint8_t* pBuffer, uint64_t ulCapacity, uint64_t ulPos = 0)
        : m_p(pBuffer), m_ulCapacity(ulCapacity), m_ulPos(ulPos) {}

    void PutByte(uint8_t by);
    void PutWord(uint16_t w);
    void PutDWord(uint32_t dw);
    void PutBytes(const void* pData, uint64_t ulSize);
    void PutMarker(uint8_t byCode) { PutByte(0xFF); PutByte(byCode); }
    // Big-endian word at an earlier position (a length fixed up at the end).
    void PatchWord(uint64_t ulAt, uint16_t w);

    uint64_t Position() const { return m_ulPos; }
    bool Overflowed() const { return m_blOverflow; }

private:
    bool Room(uint64_t ulSize);

    uint8_t* m_p;
    uint64_t m_ulCapacity;
    uint64_t m_ulPos;
    bool m_blOverflow = false;
};
