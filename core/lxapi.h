// The exported C API of lxdrv.
#pragma once

#include <cstdint>

#define LXAPI extern "C" __attribute__((visibility("default")))

LXAPI long LXSetDebugMode(uint32_t dwCtrlID, uint32_t dwDebugLevel, const char* pszSavePath);

// Gives back a block the driver handed out; always 0 (an unknown block is left alone).
LXAPI long LXMemFree(uint32_t dwCtrlID, void* pBlock);
