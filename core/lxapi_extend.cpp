/*
 * Sets the debug level and save path, then logs both under the new settings; it returns 0 for any
 * input.
 */
#include "core/LXExportFrame.h"
#include "core/dbg.h"
#include "core/lxapi.h"

LXAPI long LXSetDebugMode(uint32_t dwCtrlID, uint32_t dwDebugLevel, const char* pszSavePath)
{
    (void)dwCtrlID;
    LxDriverUse use;
    SetDbgInf(dwDebugLevel, pszSavePath);
    DbgPrintf(1, "*** DebugLevel: %d", static_cast<int>(dwDebugLevel));
    DbgPrintf(1, "*** DebugPath: %s", pszSavePath ? pszSavePath : "(null)");
    return 0;
}
