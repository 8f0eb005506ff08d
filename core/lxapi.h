// The exported C API of lxdrv.
#pragma once

#include "core/LXDeviceAbility.h"
#include "core/LXDeviceList.h"
#include "core/LXExport.h"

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
