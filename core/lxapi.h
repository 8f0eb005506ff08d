// The exported C API of lxdrv.
#pragma once

#include "core/CImprinter.h"
#include "core/LXDeviceAbility.h"
#include "core/LXDeviceList.h"
#include "core/LXExport.h"
#include "core/LXServiceRecords.h"
#include "scan/LXScanParameter.h"
#include "scan/LXPipePacket.h"

#include <cstdint>

LXAPI long LXSetDebugMode(uint32_t dwCtrlID, uint32_t dwDebugLevel, const char* pszSavePath);

// Gives back a block the driver handed out; always 0 (an unknown block is left alone).
LXAPI long LXMemFree(uint32_t dwCtrlID, void* pBlock);

// Starts the driver and enumerates the devices. The control id is the low 16
// bits of the argument, or its high 16 bits when the low ones are 0.
LXAPI long LXInitializeDriver(uint32_t dwCtrlID);
// The same with an optional settings record (version 200 or 300; null for none).
LXAPI long LXInitializeDriverEx(uint32_t dwCtrlID, const void* pDriverSetting);
// Stops the driver; always 0.
LXAPI long LXTerminateDriver(uint32_t dwCtrlID);

// Makes a version-200 device list (*ppList null) or refills one the driver made.
LXAPI long LXGetDeviceList(uint32_t dwCtrlID, DEVLIST** ppList, uint64_t* pqwCount);

// Opens the device whose id text is the target id (any letter case; null: the
// first device) and writes its handle.
LXAPI long LXInitializeDevice(uint32_t dwCtrlID, const char* pszTargetID, uint32_t* pHandle);
// Releases what the open of the device set up; the handle stays valid.
LXAPI long LXTerminateDevice(uint32_t dwCtrlID, uint32_t* pHandle);
// Makes a version-200 ability record (*ppAbility null) or refills one the driver made.
LXAPI long LXGetDeviceAbility(uint32_t dwCtrlID, uint32_t* pHandle, SCANNERDEVICEABILITY_UNION** ppAbility);
// The device's status through a request sense; the third argument is not used.
LXAPI long LXDeviceStatus(uint32_t dwCtrlID, uint32_t* pHandle, void* pReserved);

// The device's non-volatile memory. Tag 0 is the whole record (version 100 or
// 200 in host order), tags 1 to 22 one value. A null *ppData gets a block of
// the registry of the result's size; else the result is copied into it.
LXAPI long LXReadNVMData(uint32_t dwCtrlID, uint32_t* pHandle, void** ppData, uint32_t dwTag);
// Tag 0 writes a whole host record; a tag's value has the length of its type
// code (1 to 6). The write-to-device flag is only logged.
LXAPI long LXWriteNVMData(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwTag, uint32_t dwType, const void* pData,
                          uint32_t dwWriteToDevice);
// Writes today's date into the record, reads it back and restores the record.
LXAPI long LXTestNVM(uint32_t dwCtrlID, uint32_t* pHandle);
// A new record for the device (and its imprinter's memory); pInitData is a
// version-200 initialisation record, or any record whose version is not 200.
LXAPI long LXInitializeNVM(uint32_t dwCtrlID, uint32_t* pHandle, const void* pInitData);

// Reads (operation 1) or sends (operation 2) a tagged value; the host's buffer
// holds dwCount elements of the DDS_DATA_TYPE dwDataType.
LXAPI long LXGeneralOperation(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwOperation, uint32_t dwTag,
                              uint32_t dwDataType, uint32_t dwCount, void* pData);
// Prepares and downloads the imprinter's print settings: the record, then the
// digit glyphs, the image, the date glyphs (null: none) and the page flags.
LXAPI long LXSetImprinterParameter(uint32_t dwCtrlID, uint32_t* pHandle, const LX_Imprinter_Parameter* pParameter,
                                   const uint8_t* pDigitGlyphs, const uint8_t* pImage, const uint8_t* pDateGlyphs,
                                   const uint8_t* pPageFlags);
// Fills the imprinter's ability record (*ppAbility null: a new block of the driver's).
LXAPI long LXGetImprinterAbility(uint32_t dwCtrlID, uint32_t* pHandle, LX_Imprinter_Ability** ppAbility);
// One function (1-6) of the device's internal storage on the host's buffer of *pdwSize bytes.
LXAPI long LXInternalStorage(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwFunction, void* pData,
                             uint32_t* pdwSize);

// The push buttons (*ppButton null: a new block of the driver's); all zero while a job runs.
LXAPI long LXReadPushButton(uint32_t dwCtrlID, uint32_t* pHandle, LX_ButtonStatus** ppButton);
// The host-driven calibration: the reset tells how many passes to run, each
// LXDoCalibrationData runs one; the device stays taken until the last.
LXAPI long LXResetCalibrationData(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t* pdwPasses);
LXAPI long LXDoCalibrationData(uint32_t dwCtrlID, uint32_t* pHandle);
// Raw data: the settings (version 200), a request with the device's answer,
// the shading calibration built from the settings, and the raw reads.
LXAPI long LXSendRawDataControl(uint32_t dwCtrlID, uint32_t* pHandle, const LX_RawDataSetting* pSetting);
LXAPI long LXSendControlRawData(uint32_t dwCtrlID, uint32_t* pHandle, const LX_RawDataRequest* pRequest,
                                LX_RawDataInfo* pInfo);
LXAPI long LXShadingCalibration(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t bValue);
LXAPI long LXReadRawData(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t* pBuffer, uint32_t dwLength);
LXAPI long LXReadFlashRAMInfo(uint32_t dwCtrlID, uint32_t* pHandle, LX_FlashRAMInfo* pInfo);
LXAPI long LXReadFlashRAMData(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t* pBuffer, uint32_t dwLength);
LXAPI long LXReadUltraSonicRawData(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t* pBuffer, uint32_t dwLength);
// One detail parameter of the device (types 1-8).
LXAPI long LXTuneDetailParameter(uint32_t dwCtrlID, uint32_t* pHandle, const LX_TuneDetailParameter* pParameter);
// The take and the give-back of the device, on their own.
LXAPI long LXIOLock(uint32_t dwCtrlID, uint32_t* pHandle);
LXAPI long LXIOUnlock(uint32_t dwCtrlID, uint32_t* pHandle);
// Pass-through commands: the phases are logged and handed to the command object.
LXAPI long LXSCSICommand(uint32_t dwCtrlID, uint32_t* pHandle, LX_SCSICommandPhase Command, LX_SCSIPhase Data,
                         LX_SCSIPhase Status);
LXAPI long LXUSBBypass(uint32_t dwCtrlID, uint32_t* pHandle, uint8_t* pBuffer, LX_USBBypassParameter Parameter);
// Checks the host's scan parameter against the device and keeps it for the next
// job; a refused record leaves the one before in force. During a job: compared only.
LXAPI long LXSetParameter(uint32_t dwCtrlID, uint32_t* pHandle, const SCANPARAMETER_UNION* pParam);
// The device's own image processing; side 0 both, 1 front, 2 rear.
LXAPI long LXSetHWProcess(uint32_t dwCtrlID, uint32_t* pHandle, const HWIMAGEPROCPARAMETER_UNION* pParam,
                          uint32_t dwSide);
// A gamma table for a head (0: both) and a filter (0 with head 0: the three colours).
LXAPI long LXSetGamma(uint32_t dwCtrlID, uint32_t* pHandle, const uint8_t* pTable, uint32_t dwSize,
                      uint32_t dwBits, uint32_t dwFilter, uint32_t dwHead);
// The last page's information: a new block (*ppInfo null) or one the driver made.
LXAPI long LXRequestImageInfo(uint32_t dwCtrlID, uint32_t* pHandle, IMAGEINFORMATION_UNION** ppInfo);
// Sensor 0 paper (item type 0 or 1), 1 sense, 2 selection number (item type 0).
LXAPI long LXSensorStatus(uint32_t dwCtrlID, uint32_t* pHandle, const uint64_t* pqwSensorId, uint8_t* pbStatus,
                          uint32_t dwItemType);
// Ejects the paper in a direction; extra setting bit 0 catches it after the eject.
LXAPI long LXReleasePaper(uint32_t dwCtrlID, uint32_t* pHandle, uint32_t dwDir, uint32_t dwPages,
                          uint32_t dwExtraSetting);
// An image the next job sends to the device (older builds).
LXAPI long LXSendImageInfo(uint32_t dwCtrlID, uint32_t* pHandle, const SENDIMAGEINFORMATION_UNION* pInfo);
LXAPI long LXStartSend(uint32_t dwCtrlID, uint32_t* pHandle);
LXAPI long LXStopSend(uint32_t dwCtrlID, uint32_t* pHandle);
LXAPI long LXSendImageData(uint32_t dwCtrlID, uint32_t* pHandle, const uint8_t* pData, uint32_t dwSize);
// Resets the job state; a device that processes images itself is told to stop doing so.
LXAPI long LXStartJob(uint32_t dwCtrlID, uint32_t* pHandle);
// Starts a page: the first page of a job starts the job. The callback gets
// the page's data on the driver's delivery thread; a block size of 0 asks for
// the whole page at once.
LXAPI long LXStartScan(uint32_t dwCtrlID, uint32_t* pHandle, ScanDataCallback pfnCallback, uint32_t dwBlockSize);
// Ends a page (ctrl code 1: cancels the job first); the page that ends the job ends it.
LXAPI long LXStopScan(uint32_t dwCtrlID, uint32_t* pHandle, long lCtrlCode);
// Ends a running job.
LXAPI long LXStopJob(uint32_t dwCtrlID, uint32_t* pHandle);
// A job that first sends the image of LXSendImageData; without a callback it
// reads nothing back.
LXAPI long LXStartRead(uint32_t dwCtrlID, uint32_t* pHandle, ScanDataCallback pfnCallback, uint32_t dwBlockSize);
LXAPI long LXStopRead(uint32_t dwCtrlID, uint32_t* pHandle);
