// The exported image-library API of lxdrv. Every export returns a message code
// (0 = success) and, where it has one, hands out a status through its last argument.
#pragma once

#include "core/lxapi.h"
#include "imagelib/Public.h"

#include <cstdint>

LXAPI long InitializeLib(const char* pszReserved);
LXAPI long InitializeLibEx(const char* pszReserved, uint32_t* pdwVersion);
LXAPI long InitializeLibEx2(const char* pszReserved, void* pReserved1, void* pReserved2, void* pReserved3,
                            uint32_t* pdwVersion);
LXAPI long TerminateLib(void);
LXAPI long SetDebugMode(uint32_t dwDebugLevel, const char* pszFolder);
LXAPI long GetBrightleafVersion(long lSize, char* pszBuffer);
LXAPI long IdentifyProductSetting(void* pReserved);
LXAPI long SetBrightleafINIPath(const char* pszPath);
LXAPI long SetAndroidAssetManager(void* pAssetManager);
LXAPI long FreeMemory(void* pBuffer);
LXAPI long JpegEncoder(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize,
                       long* plStatus);

// What InitializeLibEx and InitializeLibEx2 report.
constexpr uint32_t QZ_LIBRARY_INTERFACE = 0x60000;

// The start count (internal).
int GetInitializeStatus();
