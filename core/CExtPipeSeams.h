// Test seam of the pipe: the fixed memory information path. Not exported;
// production code never calls it.
#pragma once

// "/proc/meminfo" by default; nullptr restores the default.
void LxSeamSetMemInfoFile(const char* pszPath);
