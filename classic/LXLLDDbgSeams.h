// Test seam of lxlld's log start: the two fixed paths of the USB settings
// file. Not exported; production code never calls it.
#pragma once

// "/etc/sane.d/LXLLD.conf", then "/usr/local/etc/sane.d/LXLLD.conf" by
// default; nullptr restores a default.
void LxSeamSetScannerConfigFiles(const char* pszFirst, const char* pszSecond);
