#include "core/LXDrvDbg.h"

#include "core/dbg.h"
#include "core/LXDrvThreadType.h"

#include <cstdio>
#include <cstring>
#include <ctime>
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
    DbgPrintf(1, "============Debug Start============");
    const time_t now = time(nullptr);
    tm t;
    localtime_r(&now, &t);
    DbgPrintf(1, "Date: %d/%d/%d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
              t.tm_sec);
    DbgPrintf(1, "Process ID: %x", static_cast<unsigned>(GetCurrentLxProcessId()));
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
