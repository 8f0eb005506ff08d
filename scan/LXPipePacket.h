// The packets that the threads of a job pass to each other through their
// pipes, and the records of the host read path. Host byte order, packed.
#pragma once

#include <cstddef>
#include <cstdint>

enum PipePacketType : uint32_t {
    PIPE_PACKET_DATA = 0,          // image bytes, or with no payload a status carrier
    PIPE_PACKET_EOF = 1,           // the device reported end of file
    PIPE_PACKET_EOS = 2,           // end of sheet
    PIPE_PACKET_EOP = 3,           // end of page; the writer then counts a page in the pipe
    PIPE_PACKET_RELEASE = 4,       // unit released; with blJobFinished the job ends
    PIPE_PACKET_RESERVED = 5,      // never written
    PIPE_PACKET_PAGE_INFO = 6,     // LXPipePageInformation follows
    PIPE_PACKET_MICR = 7,          // LXPipeMicrData follows
};

#pragma pack(push, 1)

// Written with one pipe write, followed by dwSize payload bytes.
struct PipePacketHeader {
    uint32_t dwType;
    uint8_t bADFStatus;            // bit 0: paper present
    uint8_t bReserved5[3];
    uint32_t dwSize;
    uint32_t dwEffectiveSize;      // payload bytes that carry image data
    int32_t lStatusLong;           // error status of the page
    int32_t lMessageStatusLong;    // message status, e.g. -2039 blank page
    uint8_t blJobFinished;
    uint8_t blLastImage;           // the last data packet of the page
    uint8_t bReserved26[2];
};
static_assert(sizeof(PipePacketHeader) == 28, "packet header");
static_assert(offsetof(PipePacketHeader, dwSize) == 8, "packet header");
static_assert(offsetof(PipePacketHeader, lStatusLong) == 16, "packet header");
static_assert(offsetof(PipePacketHeader, blJobFinished) == 24, "packet header");

constexpr size_t LX_QUANT_TABLE_SIZE = 64;

// Image-type bits of dwImageScanMode.
enum : uint32_t {
    LX_IMAGE_LINEART = 1,
    LX_IMAGE_HALFTONE = 2,
    LX_IMAGE_ERROR_DIFFUSION = 4,
    LX_IMAGE_GRAY4 = 8,
    LX_IMAGE_GRAY8 = 16,
    LX_IMAGE_GRAY16 = 32,
    LX_IMAGE_COLOR8 = 64,
    LX_IMAGE_COLOR24 = 128,
    LX_IMAGE_COLOR32 = 256,
    LX_IMAGE_COLOR48 = 512,
    LX_IMAGE_INFRARED = 1024,
    LX_IMAGE_ULTRAVIOLET = 2048,
};

// Payload of a page-information packet, written before the page's end packet.
struct LXPipePageInformation {
    uint32_t dwImageWidth;         // pixels
    uint32_t dwImageHeight;        // lines
    uint32_t dwImageSize;          // bytes
    uint16_t wImageJPEGDRI;        // restart interval
    uint32_t dwBytesPerLine;
    uint32_t dwImageScanMode;      // image-type bits
    uint8_t bQuantY[LX_QUANT_TABLE_SIZE];
    uint8_t bQuantC[LX_QUANT_TABLE_SIZE];
};
static_assert(sizeof(LXPipePageInformation) == 150, "page information");
static_assert(offsetof(LXPipePageInformation, dwBytesPerLine) == 14, "page information");
static_assert(offsetof(LXPipePageInformation, bQuantY) == 22, "page information");

// Payload of a MICR packet: a 24-byte record and its text.
struct LXPipeMicrData {
    uint64_t qwRecordNumber;
    uint32_t dwFontType;
    uint8_t bReserved12[12];
    char szText[80];
};
static_assert(sizeof(LXPipeMicrData) == 104, "MICR data");

struct READSCAN_PARAM {
    uint8_t* pBuffer;              // front destination
    uint8_t* pBufferRear;          // rear destination, or null
    uint32_t dwBufferSize;
    uint32_t dwEffectiveSize;      // out
    uint32_t blEOP;                // out
    uint32_t blEOF;                // out
    uint32_t blEOS;                // out
    uint8_t bReserved36[4];
    int64_t lStatusLong;           // out, always 0
    int64_t lMessageLong;          // out
};
static_assert(sizeof(READSCAN_PARAM) == 56, "read parameter");
static_assert(offsetof(READSCAN_PARAM, lMessageLong) == 48, "read parameter");

constexpr uint16_t LX_STATUSLIST_VERSION = 200;
constexpr size_t LX_STATUSLIST_CODES = 6;

struct STATUSLIST {
    uint16_t wVersion;             // 200
    uint16_t wSize;                // 88
    uint8_t bReserved4[4];
    int64_t lCode[LX_STATUSLIST_CODES];   // unfilled slots are 0
    uint8_t bReserved56[32];
};
static_assert(sizeof(STATUSLIST) == 88, "status list");
static_assert(offsetof(STATUSLIST, lCode) == 8, "status list");

#pragma pack(pop)

// The host's callback of a job: control id, handle pointer, data, size, lines,
// pixels, status list. 0 goes on, 1 stops the page, 2 cancels the job; any
// other non-zero value also stops the page.
typedef long (*ScanDataCallback)(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t* pData, uint32_t dwReceivedSize,
                                 int64_t lReceivedLines, int64_t lReceivedPixels, STATUSLIST* pStatusList);

// The driver status of a stream-writer result (-8 .. -1); 0 for any other value.
constexpr int32_t AnalyzeLXJFIFWriterErr(int lResult)
{
    constexpr int32_t kStatus[8] = {-2005, -2999, -2005, -2999, -2006, -2006, -2999, -2005};  // -1 .. -8
    return lResult <= -1 && lResult >= -8 ? kStatus[-lResult - 1] : 0;
}
