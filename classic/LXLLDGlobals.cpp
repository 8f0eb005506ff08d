/*
 * Gives storage to the state that the driver's exports share, and checks its sizes at compile
 * time. Everything here starts as zero or null, also where no initialiser is written, because it
 * has static storage. InitializeDriver then sets the start values, the device query fills the
 * device data, and TerminateDriver frees the blocks and clears the device pointers.
 */
#include "classic/LXLLDGlobals.h"

// pIo and pScanner are borrowed from pManager: they are never deleted through these names and must
// be cleared before the manager drops its devices.
IoObject* pIo = nullptr;
CScanner* pScanner = nullptr;
CScannerManager* pManager = nullptr;
char szTargetDeviceName[256];
uint8_t blTavorCheck = 0;

LX_InquiryData InquiryData;
uint8_t bAccessoriyState[8];
NVMDATA NvmScanner;
NVMDATA NvmEndorser;
uint8_t EndorserInquiryData[96];
uint8_t bEndorserStatus = 0;
uint8_t bImprinterStatus = 0;
uint16_t wImprinterVersion = 0;
uint8_t bUltraSonicSensorCount = 0;
uint8_t** ppUltraSonicConcernAreaParameterArray = nullptr;

tagScanParameter gSaveScanParameter;
tagScanParameter gNewScanParameter;
tagScanParameter gFirmwareScanParameter;
uint8_t blHadSendScanParameter = 0;
uint8_t blHadSendGammaTable = 0;
// All zero until InitializeDriver writes the identity curves.
uint8_t bGammaTable[LXLLD_GAMMA_TABLES][LXLLD_GAMMA_ENTRIES];
tagBatchScanParameter gBatchScanParameter;
uint8_t bJ4ASICSend2DConvolutionData[13];

uint32_t dwStatus = 0;
uint32_t dwStatusLong = 0;
uint32_t dwMessageStatus = 0;
uint32_t dwMessageStatusLong = 0;

uint32_t dwScanningPage = 0;
// The three job locks are usable only between InitializeDriver and TerminateDriver.
pthread_mutex_t csScanningStatus;
pthread_mutex_t mutexBackgroundVars;
pthread_cond_t condBackgroundComplete;

uint8_t gblCalibration_AlreadySendCmdToFW = 0;
uint8_t gblCalibration_Success = 0;

uint8_t bMicrDataBuffer[80];
uint8_t DriverParameterImprinter_Enable[32];
uint32_t dwImprinterCountInitialValue = 0;
uint32_t dwImprinterCountLength = 0;
uint32_t dwImprinterCountYPosition = 0;
uint32_t dwImprinterPrintOutYPosition = 0;
uint32_t dwImprinterDateTimeYPosition = 0;
uint8_t* pDriverParameterImprinter_SendDigitFont = nullptr;
uint32_t dwImprinterSendDigitFontSize = 0;
uint8_t* pDriverParameterImprinter_SendDateTimeSymbolData = nullptr;
uint32_t dwImprinterSendDateTimeSymbolSize = 0;
uint8_t* pImprinterPrintOutDataBuffer = nullptr;
uint32_t dwImprinterPrintOutDataSize = 0;
uint8_t* pDriverParameterImprinter_PageSettingParameter = nullptr;
uint16_t wDriverParameterImprinter_PageSettingparameter_Num = 0;

// The sizes hosts rely on.
static_assert(sizeof szTargetDeviceName == 256 && sizeof bAccessoriyState == 8 && sizeof EndorserInquiryData == 96,
              "device data");
static_assert(sizeof InquiryData == 165 && sizeof NvmScanner == 128 && sizeof NvmEndorser == 128, "device records");
// A size of 69 is odd, so it holds only while the record has byte alignment and no padding at its
// end.
static_assert(sizeof gSaveScanParameter == 69 && sizeof gNewScanParameter == 69 && sizeof gFirmwareScanParameter == 69,
              "scan parameters");
static_assert(sizeof bGammaTable == 8 * 256 && sizeof gBatchScanParameter == 32 &&
                  sizeof bJ4ASICSend2DConvolutionData == 13,
              "gamma and job options");
static_assert(sizeof bMicrDataBuffer == 80 && sizeof DriverParameterImprinter_Enable == 32, "MICR and imprinter");
static_assert(sizeof dwStatus == 4 && sizeof dwStatusLong == 4 && sizeof dwMessageStatus == 4 &&
                  sizeof dwMessageStatusLong == 4,
              "status pairs");
static_assert(sizeof wImprinterVersion == 2 && sizeof wDriverParameterImprinter_PageSettingparameter_Num == 2,
              "16-bit values");
