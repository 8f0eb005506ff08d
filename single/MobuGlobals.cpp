/*
 * Gives the driver's exported state its storage and start values, with C linkage so that hosts
 * find each global under its plain name. Everything starts at zero or null except scale, which
 * starts at 1. The JPEG tables are then filled by one static object while the library loads, so
 * they hold their contents before a host can call an export. No function here takes a lock; the
 * scan flag and status code are read and written atomically where they are used.
 */
#include "single/MobuGlobals.h"

#include "core/LXJpegDefaultTables.h"

#include <cstring>

extern "C" {
uint32_t gErrCode = 0;
uint8_t gApplicationType = 0;
uint32_t gModelType = 0;
float scale = 1.0f;
uint32_t wiaflag = 0;
tagScanParameter OldParam = {};
tagScanParameter NewParam = {};
tagSacDimension sacdimension = {};
LX_InquiryData InquiryData = {};
LX_InquiryData MyInquiryData = {};
uint32_t scannermaxwidth = 0;
uint32_t MaxSizeRead = 0;
uint32_t OverScanFlag = 0;
unsigned char SenseData[kMobuSenseSize] = {};
uint8_t bitTrueGray = 0;
uint8_t bitOneChanelGray = 0;
uint8_t bitBW = 0;
uint8_t bitHafltone = 0;
uint8_t bitCrop = 0;
uint8_t bitUserCancel = 0;
// Non-zero while a scan owns the device: StartLock then refuses, and TerminateDriver stops the
// scan first.
int64_t lScanFlag = 0;
uint8_t blThread = 0;
LXTHREAD threadScanImage = 0;
unsigned long threadIdScanImage = 0;
uint32_t Imagesize = 0;
uint32_t Buffersize = 0;
uint32_t Bufferline = 0;
uint32_t dwBytesperline = 0;
unsigned char* pBlock[kMobuBlockCount] = {};
int64_t bLineLeftOfBlock[kMobuBlockCount] = {};
int64_t bRFSThreadControlFlag = 0;
int64_t bBlockReadFlag = 0;
unsigned char* pBlockbuffer = nullptr;
unsigned char* m_blockbuffer = nullptr;
uint32_t Imagestore = 0;
uint32_t finalsize = 0;
uint16_t wTuneScanLength[4] = {};
uint16_t wTuneScanDirection[4] = {};
char lpcmdline[kMobuTextSize] = {};
char tempname[kMobuTextSize] = {};
char szPortName[30] = {};
unsigned char hLock[48] = {};
void* hButtonDevice = nullptr;
uint8_t byINData = 0;
uint32_t dwButtonTransferedSize = 0;
int32_t num = 0;
uint8_t bScaleprocess = 0;
uint8_t blLock = 0;
uint32_t OverScanLine = 0;
uint32_t dwJPEGWidth = 0;
uint32_t dwJPEGHeight = 0;
uint32_t dwJPEGSize = 0;
uint8_t bDQT_Y[64] = {};
uint8_t bDQT_C[64] = {};
uint8_t bDHT_Y_DC_L[16] = {};
uint8_t bDHT_Y_AC_L[16] = {};
uint8_t bDHT_C_DC_L[16] = {};
uint8_t bDHT_C_AC_L[16] = {};
uint8_t bDHT_Y_DC_V[256] = {};
uint8_t bDHT_Y_AC_V[256] = {};
uint8_t bDHT_C_DC_V[256] = {};
uint8_t bDHT_C_AC_V[256] = {};
uint8_t blSendInterrupt = 0;
}

namespace {

// The standard tables come from the tree's one copy, set when the library loads.
struct JpegTablesAtLoad {
    // The zero initialisers above are constant initialisation, which comes before any constructor,
    // so they cannot wipe the tables copied here.
    JpegTablesAtLoad()
    {
        // One array of each kind stands for its siblings, so their declared sizes must change
        // together.
        static_assert(sizeof bDQT_Y == LX_DQT_SIZE && sizeof bDHT_Y_DC_L == LX_DHT_COUNTS_SIZE &&
                          sizeof bDHT_Y_DC_V == LX_DHT_VALUES_SIZE,
                      "table sizes");
        std::memcpy(bDQT_Y, kLxDQTLuminance, sizeof bDQT_Y);
        std::memcpy(bDQT_C, kLxDQTChrominance, sizeof bDQT_C);
        const struct {
            uint8_t* pCounts;
            uint8_t* pValues;
            const LxHuffmanTable& table;
        } huffman[] = {{bDHT_Y_DC_L, bDHT_Y_DC_V, kLxDHTLuminanceDC},
                       {bDHT_Y_AC_L, bDHT_Y_AC_V, kLxDHTLuminanceAC},
                       {bDHT_C_DC_L, bDHT_C_DC_V, kLxDHTChrominanceDC},
                       {bDHT_C_AC_L, bDHT_C_AC_V, kLxDHTChrominanceAC}};
        // The row's pointers no longer know their array sizes, so the checked constants bound both
        // copies: 16 counts and 256 values for each table.
        for (const auto& h : huffman) {
            std::memcpy(h.pCounts, h.table.bCounts, LX_DHT_COUNTS_SIZE);
            std::memcpy(h.pValues, h.table.bValues, LX_DHT_VALUES_SIZE);
        }
    }
} g_jpegTables;

} // namespace
