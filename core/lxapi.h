// The exported C API of lxdrv.
#pragma once

#include "core/LXDeviceAbility.h"
#include "core/LXDeviceList.h"
#include "core/LXExport.h"
#include "scan/LXScanParameter.h"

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
