// The exported functions of lxlld: C linkage, no device handle; each returns
// true on success and false on failure, with the status pair telling why.
#pragma once

#include "core/LXExport.h"

#include <cstdint>

// Driver life cycle: InitializeDriver starts the log and the job locks and
// clears the status; TerminateDriver ends the job, closes the devices, frees
// the driver's blocks and stops the log. Both always succeed.
LXAPI bool InitializeDriver();
LXAPI bool TerminateDriver();

// The short (GetScannerStatus) or long (GetScannerStatusEx) code of the last
// failure, else of the pending message; reading does not clear it. The first
// three arguments are ignored. False, writing nothing, for a null output.
LXAPI bool GetScannerStatus(void* pReserved1, void* pReserved2, void* pReserved3, uint8_t* pbStatus);
LXAPI bool GetScannerStatusEx(void* pReserved1, void* pReserved2, void* pReserved3, uint64_t* pqwStatus);

// The long code of the last failure; while the scanner warms up (2009) or
// calibrates (3011) it polls the device first: 0 once it is ready, -2000 or
// -2002 while it is not. The first argument is ignored.
LXAPI bool GetLastStatusCode(void* pReserved, int64_t* pqwStatus);
// The polls: the lamp state, and the calibration state (sending the start
// first when asked). A failure goes to the two codes, not to the status pair.
LXAPI bool Internal_GetLightStatus(unsigned char* pbLamp, unsigned int* pdwShort, unsigned int* pdwLong);
LXAPI bool Internal_DoCalibrationData(unsigned char* pbBusy, bool blSendStart, unsigned int* pdwShort,
                                      unsigned int* pdwLong);

struct DeviceInformation;
struct tagScannerAbility;
struct SCANNERABILITYEX;

// ResetScanner: TerminateDriver, InitializeDriver and InitializeScanner.
LXAPI bool ResetScanner();

// The devices: mode 0 the supported devices attached, mode 1 every row of
// the device table, any other mode none. The array (1024 bytes a record) is
// the host's until DestroyDeviceList; true with a null array and count 0
// when there is none.
LXAPI bool GetDeviceList(DeviceInformation** ppArray, uint32_t* pdwCount, uint32_t dwMode);
LXAPI bool DestroyDeviceList(DeviceInformation* pArray);
// Lists the devices and makes the target (or the first) one current with
// its initial query.
LXAPI bool InitializeScanner();
// Before InitializeScanner: keeps the target text; after: makes the device
// the text names (empty: the first) current.
LXAPI bool SelectDevice(const char* pszName);
// The target id text of the current device, cut to the buffer and ended by 0.
LXAPI bool GetOperatingDeviceName(char* pszBuffer, uint32_t dwLength);

// The ability records of the scanner (unit 0) or of a logical unit.
LXAPI bool GetScannerAbility(tagScannerAbility* pAbility);
LXAPI bool GetScannerAbilityEx(SCANNERABILITYEX* pAbility);
LXAPI bool GetLogicalScannerAbility(tagScannerAbility* pAbility, uint8_t bUnit);
LXAPI bool GetLogicalScannerAbilityEx(SCANNERABILITYEX* pAbility, uint8_t bUnit);
