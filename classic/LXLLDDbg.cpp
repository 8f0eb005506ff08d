/*
 * Starts the debug log and holds the USB reset settings and the CPU speed. InitializeDbg gives
 * DbgStartLog a step that reads the settings and sets the speed, and writes the system details
 * when that call returns true. The settings come from the first of two files that opens.
 */
#include "classic/LXLLDDbg.h"

#include "classic/LXLLDDbgSeams.h"
#include "core/DbgConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

double fCPUSpeed = 0.0;
uint32_t dwResetUSB = 0;
uint32_t dwResetUSBTimeout = 0;
char DriverPath[LXLLD_DRIVER_PATH_MAX];

namespace {

// Kept apart from the changeable paths so that the seam can restore each one.
constexpr const char* kScannerConfigDefault[2] = {"/etc/sane.d/LXLLD.conf", "/usr/local/etc/sane.d/LXLLD.conf"};
char g_szScannerConfig[2][LX_DBG_PATH_MAX] = {"/etc/sane.d/LXLLD.conf", "/usr/local/etc/sane.d/LXLLD.conf"};

// The USB settings of the SANE configuration folders: the first file that
// opens. A key that is missing keeps its value.
void ReadScannerConfig()
{
    FILE* f = std::fopen(g_szScannerConfig[0], "re");
    if (!f)
        f = std::fopen(g_szScannerConfig[1], "re");
    if (!f)
        return;
    ForEachConfigLine(f, [](const char* szKey, const char* szValue) {
        // Text that is no number reads as 0, so it still overwrites the old value.
        if (std::strcmp(szKey, "ResetUSB") == 0)
            dwResetUSB = static_cast<uint32_t>(std::strtoul(szValue, nullptr, 10));
        else if (std::strcmp(szKey, "ResetUSBTimeout") == 0)
            dwResetUSBTimeout = static_cast<uint32_t>(std::strtoul(szValue, nullptr, 10));
    });
}

// Between the debug configuration and the writer; it must not log.
void ClassicLogStep()
{
    ReadScannerConfig();
    DetectCPUSpeed();
}

} // namespace

void LxSeamSetScannerConfigFiles(const char* pszFirst, const char* pszSecond)
{
    const char* paths[2] = {pszFirst, pszSecond};
    // The two paths are independent: a null in one position restores that default only.
    for (int i = 0; i < 2; ++i)
        std::snprintf(g_szScannerConfig[i], sizeof g_szScannerConfig[i], "%s",
                      paths[i] ? paths[i] : kScannerConfigDefault[i]);
}

void InitializeDbg()
{
    if (DbgStartLog(ClassicLogStep))
        DumpSystemEnvironmentToLog();
}

void DumpSystemEnvironmentToLog()
{
    DbgDumpHeaderStart("============Debug Start==========");
    utsname u;
    if (uname(&u) == 0) {
        DbgPrintf(1, "OS name: %s ", u.sysname);
        DbgPrintf(1, "communications network name: %s ", u.nodename);
        DbgPrintf(1, "implementation release level: %s ", u.release);
        DbgPrintf(1, "release version level: %s ", u.version);
        DbgPrintf(1, "hardware type: %s ", u.machine);
    } else {
        DbgPrintf(1, "Get Linux kernel information fail");
    }
    // The library's own file and its modification time, in ctime's form without its line end.
    Dl_info info;
    // Stays empty when the lookup fails; stat is then skipped and the line is printed with no path
    // and no time.
    const char* pszModule = "";
    if (dladdr(reinterpret_cast<void*>(&DumpSystemEnvironmentToLog), &info) && info.dli_fname)
        pszModule = info.dli_fname;
    char szTime[32] = "";
    struct stat st;
    if (*pszModule && stat(pszModule, &st) == 0 && ctime_r(&st.st_mtime, szTime))
        szTime[std::strcspn(szTime, "\n")] = '\0';
    DbgPrintf(1, "Driver dll (%s) version = %s ", pszModule, szTime);
}

// Nothing is measured; the value is fixed.
void DetectCPUSpeed() { fCPUSpeed = 100.0; }

// Counts the processor time the process has used, not time passed: 2500000 clocks at 1000000 per
// second give 2500. The value wraps at 32 bits.
uint32_t MyGetTickCount() { return static_cast<uint32_t>(clock() * 1000 / CLOCKS_PER_SEC); }

void LogToDV(const char*, ...) {}

char* GetDriverPath() { return DriverPath; }
