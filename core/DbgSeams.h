// Test seam of the debug log: the fixed configuration path. Not exported;
// production code never calls it.
#pragma once

// "/tmp/DrvLog/Debug.conf" by default; nullptr restores the default.
void LxSeamSetDebugConfigFile(const char* pszPath);
