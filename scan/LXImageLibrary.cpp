#include "scan/LXImageLibrary.h"

// The image library is not yet part of the driver: its start and end have
// nothing to do.
long LxImageLibraryInitialize(const char* pszCaller)
{
    (void)pszCaller;
    return 0;
}

long LxImageLibrarySetDebugMode(uint32_t dwLevel, const char* pszFolder)
{
    (void)dwLevel;
    (void)pszFolder;
    return 0;
}

long LxImageLibraryTerminate()
{
    return 0;
}
