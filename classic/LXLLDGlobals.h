// The driver-state globals of lxlld: one set for the one selected device.
// They are exported under these names (C linkage, default binding, so that a
// host linked against the library shares each one with it), and hosts may
// read or set them.
#pragma once

#include "classic/LXLLDRecords.h"

#include <pthread.h>

#include <cstdint>

class IoObject;
class CScanner;
class CScannerManager;

constexpr uint32_t LXLLD_GAMMA_TABLES = 8;
constexpr uint32_t LXLLD_GAMMA_ENTRIES = 256;

extern "C" {

// The current device and the device manager.
extern IoObject* pIo;
extern CScanner* pScanner;
extern CScannerManager* pManager;
extern char szTargetDeviceName[256];
extern uint8_t blTavorCheck;

// Device data read when the device is selected.
extern LX_InquiryData InquiryData;
extern uint8_t bAccessoriyState[8];
extern NVMDATA NvmScanner;
extern NVMDATA NvmEndorser;
extern uint8_t EndorserInquiryData[96];
extern uint8_t bEndorserStatus;
extern uint8_t bImprinterStatus;
extern uint16_t wImprinterVersion;
extern uint8_t bUltraSonicSensorCount;
// One entry per sensor (a block in device byte order, or null), from malloc.
extern uint8_t** ppUltraSonicConcernAreaParameterArray;

// Scan parameters and gamma.
extern tagScanParameter gSaveScanParameter;
extern tagScanParameter gNewScanParameter;
extern tagScanParameter gFirmwareScanParameter;
extern uint8_t blHadSendScanParameter;
extern uint8_t blHadSendGammaTable;
extern uint8_t bGammaTable[LXLLD_GAMMA_TABLES][LXLLD_GAMMA_ENTRIES];
extern tagBatchScanParameter gBatchScanParameter;
extern uint8_t bJ4ASICSend2DConvolutionData[13];

// The status pair of the last failure and the pending message pair.
extern uint32_t dwStatus;
extern uint32_t dwStatusLong;
extern uint32_t dwMessageStatus;
extern uint32_t dwMessageStatusLong;

// Job locks, created by InitializeDriver; pages started in the open job.
extern uint32_t dwScanningPage;
extern pthread_mutex_t csScanningStatus;
extern pthread_mutex_t mutexBackgroundVars;
extern pthread_cond_t condBackgroundComplete;

// The calibration poll.
extern uint8_t gblCalibration_AlreadySendCmdToFW;
extern uint8_t gblCalibration_Success;

// MICR data and the imprinter settings. The blocks are the driver's own,
// from malloc; each size or count goes with its block.
extern uint8_t bMicrDataBuffer[80];
extern uint8_t DriverParameterImprinter_Enable[32];
extern uint32_t dwImprinterCountInitialValue;
extern uint32_t dwImprinterCountLength;
extern uint32_t dwImprinterCountYPosition;
extern uint32_t dwImprinterPrintOutYPosition;
extern uint32_t dwImprinterDateTimeYPosition;
extern uint8_t* pDriverParameterImprinter_SendDigitFont;
extern uint32_t dwImprinterSendDigitFontSize;
extern uint8_t* pDriverParameterImprinter_SendDateTimeSymbolData;
extern uint32_t dwImprinterSendDateTimeSymbolSize;
extern uint8_t* pImprinterPrintOutDataBuffer;
extern uint32_t dwImprinterPrintOutDataSize;
extern uint8_t* pDriverParameterImprinter_PageSettingParameter;
extern uint16_t wDriverParameterImprinter_PageSettingparameter_Num;

} // extern "C"
