// The start and end of the image library, as the adapter calls them. The
// library is counted: every start that returned 0 is ended by one stop.
#pragma once

#include <cstdint>

long LxImageLibraryInitialize(const char* pszCaller);
long LxImageLibrarySetDebugMode(uint32_t dwLevel, const char* pszFolder);
long LxImageLibraryTerminate();
