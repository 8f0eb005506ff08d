// The driver state, all of it in exported globals (C linkage, default
// visibility) that a host may read; the host writes only gApplicationType,
// gModelType and scale.
#pragma once

#include "classic/ClassicRecords.h"
#include "core/LXDrvThreadType.h"

#include <cstddef>
#include <cstdint>

constexpr unsigned kMobuSenseSize = 22;
constexpr unsigned kMobuBlockCount = 64;
constexpr unsigned kMobuTextSize = 260;

#pragma pack(push, 1)
// What the read path needs to turn the device scan back into the request.
struct tagSacDimension {
    uint16_t Width;           // requested
    uint16_t Length;
    uint16_t PixelNum;
    uint16_t LineNum;
    uint16_t Left;
    uint16_t ScanMode;
    uint16_t BitPerPixel;
    double Ratio;             // requested resolution / device resolution
    double InverseRatio;      // device resolution / requested resolution
    uint16_t XRes;            // requested
    uint8_t bReserved;        // always 0
};
#pragma pack(pop)
static_assert(sizeof(tagSacDimension) == 33, "scan dimension record");
static_assert(offsetof(tagSacDimension, Ratio) == 14 && offsetof(tagSacDimension, InverseRatio) == 22 &&
                  offsetof(tagSacDimension, XRes) == 30,
              "scan dimension offsets");

extern "C" {

// Status and host settings.
extern uint32_t gErrCode;               // the last status code
extern uint8_t gApplicationType;
extern uint32_t gModelType;
extern float scale;
extern uint32_t wiaflag;

// Parameter records: the host's request as last given, and as sent to the device.
extern tagScanParameter OldParam;
extern tagScanParameter NewParam;
extern tagSacDimension sacdimension;

// Device data: the inquiry records in device byte order.
extern LX_InquiryData InquiryData;      // read by InitializeScanner and InitialButton
extern LX_InquiryData MyInquiryData;    // read afresh by each ability call
extern uint32_t scannermaxwidth;
extern uint32_t MaxSizeRead;
extern uint32_t OverScanFlag;
extern unsigned char SenseData[kMobuSenseSize];   // the last REQUEST SENSE data

// Conversion flags.
extern uint8_t bitTrueGray;
extern uint8_t bitOneChanelGray;
extern uint8_t bitBW;
extern uint8_t bitHafltone;
extern uint8_t bitCrop;
extern uint8_t bitUserCancel;

// Scan engine.
extern int64_t lScanFlag;
extern uint8_t blThread;
extern LXTHREAD threadScanImage;
extern unsigned long threadIdScanImage;
extern uint32_t Imagesize;
extern uint32_t Buffersize;
extern uint32_t Bufferline;
extern uint32_t dwBytesperline;
extern unsigned char* pBlock[kMobuBlockCount];
extern int64_t bLineLeftOfBlock[kMobuBlockCount];
extern int64_t bRFSThreadControlFlag;
extern int64_t bBlockReadFlag;
extern unsigned char* pBlockbuffer;
extern unsigned char* m_blockbuffer;
extern uint32_t Imagestore;
extern uint32_t finalsize;

// Service state.
extern uint16_t wTuneScanLength[4];
extern uint16_t wTuneScanDirection[4];

// Exported for hosts of the classic API; nothing reads them.
extern char lpcmdline[kMobuTextSize];
extern char tempname[kMobuTextSize];
extern char szPortName[30];
extern unsigned char hLock[48];
extern void* hButtonDevice;
extern uint8_t byINData;
extern uint32_t dwButtonTransferedSize;
extern int32_t num;
extern uint8_t bScaleprocess;
extern uint8_t blLock;
extern uint32_t OverScanLine;
extern uint32_t dwJPEGWidth;
extern uint32_t dwJPEGHeight;
extern uint32_t dwJPEGSize;
extern uint8_t bDQT_Y[64];
extern uint8_t bDQT_C[64];
extern uint8_t bDHT_Y_DC_L[16];
extern uint8_t bDHT_Y_AC_L[16];
extern uint8_t bDHT_C_DC_L[16];
extern uint8_t bDHT_C_AC_L[16];
extern uint8_t bDHT_Y_DC_V[256];
extern uint8_t bDHT_Y_AC_V[256];
extern uint8_t bDHT_C_DC_V[256];
extern uint8_t bDHT_C_AC_V[256];
extern uint8_t blSendInterrupt;     // only cleared, by TerminateDriver

} // extern "C"

// gErrCode is written by the scan worker while the host reads it.
inline uint32_t MobuErrCode()
{
    return __atomic_load_n(&gErrCode, __ATOMIC_RELAXED);
}
inline void MobuSetErrCode(uint32_t dwCode)
{
    __atomic_store_n(&gErrCode, dwCode, __ATOMIC_RELAXED);
}
