// Shared face of the image library: the parameter record of every image call,
// the result codes and their mapping, the version text and the memory layer.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// NIDATA: the parameter record of every image call (little-endian, packed).

#pragma pack(push, 1)
struct NIDATA_InImage {
    uint8_t ScanType;         // 1 single page, 2 duplex pair (side by CurPages), 3 rear side
    uint8_t ScanMode;         // bit 7: JPEG input; low 7 bits: 2 gray, 4 colour, 8..16 byte order
    uint8_t BitsPerPixel;     // 8, 24 or 32
    uint8_t SamplePerPixel;   // 1 or 3 (decoding writes 1, 3 or 4)
    uint16_t x;               // left edge inside the source buffer, pixels
    uint16_t y;               // top edge inside the source buffer, lines
    uint32_t Pixel;           // width
    uint32_t Line;            // height
    uint16_t CurPages;        // page number (dump names, duplex side)
    uint16_t wReserved46;
    uint16_t XRes;            // dots per inch
    uint16_t YRes;
    uint32_t BytesPerLine;    // line pitch of the source buffer
    uint8_t byReserved56;
    uint8_t BackgroundColor;  // background kind for the crop code
    uint8_t byReserved58[6];
};

struct NIDATA_Gray {
    uint8_t FillValue;        // gray background byte of the crop fill
    uint8_t Compression;      // 2 = JPEG
    uint8_t byReserved112[9];
    uint8_t JPEGQuality;      // quality word
    uint8_t byReserved122[17];
};

struct NIDATA_Color {
    uint8_t FillValue[3];     // R, G, B background of the crop fill
    uint8_t byReserved142[35];
    uint8_t Compression;      // 2 = JPEG
    uint8_t JPEGQuality;      // quality word
    uint8_t byReserved179[2];
};

struct NIDATA_OutImage {
    uint16_t OutMode;         // low 7 bits: output kind; 0x80 JPEG; 0x0002 one-channel fill; 0x2000 compact
    uint8_t byReserved66[9];
    uint8_t byReserved75;     // carried into derived records
    uint8_t byReserved76[34];
    NIDATA_Gray Gray;
    NIDATA_Color Color;
    uint8_t byCropOutput;     // cleared by the strip crop on output
    uint8_t byReserved182;
    uint8_t AutoCrop;         // bit 2: fixed-size crop
    uint8_t Rotate;
    uint32_t ImageWidth;      // out
    uint32_t ImageHeight;     // out
};

struct NIDATA_Jpeg {
    uint16_t JPEGDecodeStartLine;
    uint16_t JPEGDecodeLines;
};

struct NIDATA {
    uint8_t byReserved0[28];
    NIDATA_InImage InImage;
    NIDATA_OutImage OutImage;
    uint8_t byReserved193[7];
    uint8_t QZJPGImageId;     // codec or crop context id; 0 = none yet
    uint8_t byReserved201[3];
    uint8_t EdgeCleanup;
    int16_t nReserved205[4];  // carried into derived records
    uint8_t byReserved213[20];
    NIDATA_Jpeg Jpeg;
    uint8_t byReserved237[8];
    uint8_t byReserved245;
    uint8_t byReserved246[23];
};
#pragma pack(pop)

static_assert(sizeof(NIDATA) == 269, "NIDATA is 269 bytes");
static_assert(offsetof(NIDATA, InImage.ScanType) == 28);
static_assert(offsetof(NIDATA, InImage.ScanMode) == 29);
static_assert(offsetof(NIDATA, InImage.BitsPerPixel) == 30);
static_assert(offsetof(NIDATA, InImage.SamplePerPixel) == 31);
static_assert(offsetof(NIDATA, InImage.x) == 32);
static_assert(offsetof(NIDATA, InImage.y) == 34);
static_assert(offsetof(NIDATA, InImage.Pixel) == 36);
static_assert(offsetof(NIDATA, InImage.Line) == 40);
static_assert(offsetof(NIDATA, InImage.CurPages) == 44);
static_assert(offsetof(NIDATA, InImage.wReserved46) == 46);
static_assert(offsetof(NIDATA, InImage.XRes) == 48);
static_assert(offsetof(NIDATA, InImage.YRes) == 50);
static_assert(offsetof(NIDATA, InImage.BytesPerLine) == 52);
static_assert(offsetof(NIDATA, InImage.BackgroundColor) == 57);
static_assert(offsetof(NIDATA, OutImage.OutMode) == 64);
static_assert(offsetof(NIDATA, OutImage.byReserved75) == 75);
static_assert(offsetof(NIDATA, OutImage.Gray.FillValue) == 110);
static_assert(offsetof(NIDATA, OutImage.Gray.Compression) == 111);
static_assert(offsetof(NIDATA, OutImage.Gray.JPEGQuality) == 121);
static_assert(offsetof(NIDATA, OutImage.Color.FillValue) == 139);
static_assert(offsetof(NIDATA, OutImage.Color.Compression) == 177);
static_assert(offsetof(NIDATA, OutImage.Color.JPEGQuality) == 178);
static_assert(offsetof(NIDATA, OutImage.byCropOutput) == 181);
static_assert(offsetof(NIDATA, OutImage.AutoCrop) == 183);
static_assert(offsetof(NIDATA, OutImage.Rotate) == 184);
static_assert(offsetof(NIDATA, OutImage.ImageWidth) == 185);
static_assert(offsetof(NIDATA, OutImage.ImageHeight) == 189);
static_assert(offsetof(NIDATA, QZJPGImageId) == 200);
static_assert(offsetof(NIDATA, EdgeCleanup) == 204);
static_assert(offsetof(NIDATA, nReserved205) == 205);
static_assert(offsetof(NIDATA, Jpeg.JPEGDecodeStartLine) == 233);
static_assert(offsetof(NIDATA, Jpeg.JPEGDecodeLines) == 235);
static_assert(offsetof(NIDATA, byReserved245) == 245);

constexpr uint16_t QZ_OUTMODE_JPEG = 0x0080;
constexpr uint16_t QZ_OUTMODE_COMPACT = 0x2000;
constexpr uint8_t QZ_COMPRESSION_JPEG = 2;

// Colour byte order (channel sequence) of a colour image, from InImage.ScanMode.
int32_t jpgChannelSeqFromScanMode(uint8_t byScanMode);
// Colour byte order of a decode's output, from OutImage.OutMode.
int32_t jpgChannelSeqFromOutMode(uint16_t wOutMode);

// ---------------------------------------------------------------------------
// Results. Exports return a message and hand out a status; internal functions
// return 1 or a small negative code that jpgGetQZMessage maps to the pair.

enum QZMessage : long {
    QZ_MSG_SUCCESS = 0,
    QZ_MSG_GENERAL = -4000,
    QZ_MSG_ALLOCATION = -4001,
    QZ_MSG_NOT_SUPPORTED = -4002,
    QZ_MSG_BAD_PARAMETER = -4003,
    QZ_MSG_CRITICAL = -4004,
    QZ_MSG_CODEC = -4005,
    QZ_MSG_ILLEGAL_BUFFERS = -4007,
};

enum QZStatus : long {
    QZ_STATUS_SUCCESS = 0,
    QZ_STATUS_BAD_NIDATA = -1006,
    QZ_STATUS_WRONG_PARAMETER = -1007,
    QZ_STATUS_MEMORY_TEST = -1011,
    QZ_STATUS_ALLOCATION = -1012,
    QZ_STATUS_NULL_POINTER = -1013,
    QZ_STATUS_BITS_PER_PIXEL = -1014,
    QZ_STATUS_WRONG_DATA = -1015,
    QZ_STATUS_ILLEGAL_BUFFERS = -1018,
    QZ_STATUS_MORE_STRIPS = -1036,
};

enum QZCode : int32_t {
    QZ_OK = 1,
    QZ_ERR_PARAMETER = -2,
    QZ_ERR_CRITICAL = -3,
    QZ_ERR_NOT_SUPPORTED = -4,
    QZ_ERR_NO_CONTEXT = -6,
    QZ_ERR_BUSY = -8,
    QZ_ERR_ALLOCATION = -9,
    QZ_ERR_NULL_POINTER = -10,
    QZ_ERR_DAMAGED_DATA = -301,
    QZ_ERR_DAMAGED_STREAM = -302,
};

// A message and its status, as the exports hand them out.
struct QZResult {
    long lMsg;
    long lStatus;
};

// Maps an internal code to its message and writes the status when pStatus is given.
long jpgGetQZMessage(int32_t nCode, long* plStatus);
QZResult jpgGetQZResult(int32_t nCode);
// Hands out the pair: the status through plStatus when given, the message returned.
long jpgHandOut(const QZResult& r, long* plStatus);

// ---------------------------------------------------------------------------
// Version

constexpr char QZ_LIBRARY_VERSION[] = "Brightleaf Version:1, 4, 8, 0";

// Clears nSize bytes of the buffer and writes "1.4.8.0" (at most nSize characters).
long GetLibVersion(long lSize, char* pszBuffer);

// ---------------------------------------------------------------------------
// Memory layer. Blocks handed to callers come from AllocateMemory (through the
// host's hooks when all four are set) and go back through FreeMemory; work
// memory of the library comes from AllocateMemoryInternal.

constexpr uint32_t QZ_MEM_ZERO = 0x40;   // zero-fill the whole result

typedef void* (*QZAllocFunction)(size_t ulSize);
typedef void (*QZFreeFunction)(void* pBlock);
typedef void* (*QZReallocFunction)(void* pBlock, size_t ulSize);
typedef size_t (*QZGlobalSizeFunction)(void* pBlock, size_t ulSize, uint32_t dwFlags);

void* AllocateMemory(void* pBlock, uint64_t ulSize, uint32_t dwFlags);
void* AllocateMemoryInternal(void* pBlock, uint64_t ulSize, uint32_t dwFlags);
void FreeMemoryInternal(void* pBlock);
// The work of the exported FreeMemory.
void FreeMemoryExternal(void* pBlock);

// 1 when all four hooks are given (and so in force), else 0. Not exported.
int SetAllocFunctions(QZAllocFunction pAlloc, QZFreeFunction pFree, QZReallocFunction pRealloc,
                      QZGlobalSizeFunction pGlobalSize);

// Probes the caller's buffer and the allocator at high debug levels; message
// -4004 with status -1011 when the probe allocation fails.
long MemoryAllocationTest(void* pBuffer, uint64_t ulCount, uint32_t dwElementSize, long* plStatus);

// Bytes from the start of a source buffer to the end of the image a record
// places in it: the image's corner nX pixels and nY lines in, nLines lines
// ulPitch apart, the last one to its pixel nX + nPixels (0 for a record of no
// lines at all). False when the sizes cannot be real: the count leaves the
// address space.
bool jpgImageExtent(uint64_t ulX, uint64_t ulY, uint64_t ulPixels, uint64_t ulLines, uint32_t dwBitsPerPixel,
                    uint64_t ulPitch, uint64_t* pulBytes);

// Usage accounting (only while the debug level carries QZ_DEBUG_ACCOUNTING).
struct QZMemoryUsage {
    uint64_t ulInternal, ulTotal, ulInternalMax, ulTotalMax;
    uint32_t dwBlocks;
};
QZMemoryUsage jpgGetMemoryUsage();
// Logs the totals and every block still accounted, then forgets them all.
void jpgReportAndResetMemoryUsage();
