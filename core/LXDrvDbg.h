// lxdrv's own parts of the debug log: the level and folder that the host sets
// at run time. Its InitializeDbg and header block are declared in core/dbg.h.
#pragma once

#include <cstdint>

// Level and folder set at run time (LXSetDebugMode). False when the folder
// text is too long to hold; the level is set either way.
bool SetDbgInf(uint32_t dwLevel, const char* pszPath);
