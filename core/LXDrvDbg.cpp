// lxdrv's own start of the log, its header block and the debug mode the host sets.
#include "core/dbg.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

void InitializeDbg()
{
    if (DbgStartLog(nullptr))
        DumpSystemEnvironmentToLog();
}

bool SetDbgInf(uint32_t dwLevel, const char* pszPath)
{
    DbgSetDebugLevel(dwLevel);
    if (!DbgSetSavePath(pszPath))
        return false;

    // mkdir -p with private folders; failures are left to the later opens.
    char szWork[LX_DBG_PATH_MAX];
    size_t n = DbgGetSavePath(szWork, sizeof szWork);
    if (n > 1 && szWork[n - 1] == '/')
        szWork[--n] = '\0';
    for (size_t i = 1; i < n; ++i) {
        if (szWork[i] == '/') {
            szWork[i] = '\0';
            mkdir(szWork, 0700);
            szWork[i] = '/';
        }
    }
    mkdir(szWork, 0700);
    return true;
}

void DumpSystemEnvironmentToLog()
{
    DbgDumpHeaderStart("============Debug Start============");
    utsname u;
    if (uname(&u) == 0)
        DbgPrintf(1, "%s: Version %s", u.sysname, u.release);
    else
        DbgPrintf(1, "%s: Version %s", "", "");
    Dl_info info;
    const char* pszModule = "";
    if (dladdr(reinterpret_cast<void*>(&DumpSystemEnvironmentToLog), &info) && info.dli_fname)
        pszModule = info.dli_fname;
    DbgPrintf(1, "Driver LLD path (%s) version = %s.%s", pszModule, __DATE__, __TIME__);
}
