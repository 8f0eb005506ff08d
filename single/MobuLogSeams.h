// Test seam: the debug configuration read instead of "/tmp/DrvLog/Debug.conf";
// null restores it.
#pragma once

void MobuSeamSetDebugConfigFile(const char* pszPath);
