#include "core/dbg.h"

#include "core/DbgPrint.h"
#include "core/LXDrvThreadType.h"
#include "core/DbgSeams.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr char kDefaultFolder[] = "/tmp/DrvLog";
constexpr char kConfigName[] = "Debug.conf";
constexpr char kLogName[] = "LXDrv.txt";

std::atomic<uint32_t> gdwDebugLevel{0};
char szSavePath[LX_DBG_PATH_MAX];
char szLogFile[LX_DBG_PATH_MAX];
char CONFIG_FILE[LX_DBG_PATH_MAX];
char szConfigOverride[LX_DBG_PATH_MAX];
bool blDebugInitialized = false;
CDbgPrint* pDbg = nullptr;

// Readers (every log line) take it shared; start, stop and the path setters exclusive.
std::shared_mutex& StateLock()
{
    static std::shared_mutex lock;
    return lock;
}

// szSavePath + "LXDrv.txt" must fit its buffer; the folder text gets its "/".
bool MakeSavePath(const char* pszFolder, char* pszSave, char* pszLog)
{
    const size_t n = std::strlen(pszFolder);
    const bool blSlash = n > 0 && pszFolder[n - 1] == '/';
    const size_t nSave = n + (blSlash ? 0 : 1);
    if (n == 0 || nSave + sizeof kLogName > LX_DBG_PATH_MAX)
        return false;
    std::snprintf(pszSave, LX_DBG_PATH_MAX, "%s%s", pszFolder, blSlash ? "" : "/");
    std::snprintf(pszLog, LX_DBG_PATH_MAX, "%s%s", pszSave, kLogName);
    return true;
}

// The configuration sits in a world-writable folder: honour it only when it is
// a regular file owned by root or by us that nobody else may write.
FILE* OpenTrustedConfig(const char* pszPath)
{
    const int fd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH))) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "r");
    if (!f)
        close(fd);
    return f;
}

struct DbgConfig {
    uint32_t dwLevel;
    char szFolder[LX_DBG_PATH_MAX];
    bool blBuffered;
};

// Calls onLine(key, value) for each line of a trusted configuration file that
// holds a key and a value; false when the file cannot be used.
template <class OnLine> bool ForEachConfigLine(const char* pszPath, OnLine&& onLine)
{
    FILE* f = OpenTrustedConfig(pszPath);
    if (!f)
        return false;
    char szLine[1024];
    while (std::fgets(szLine, sizeof szLine, f)) {
        char szKey[256], szValue[256];
        if (std::sscanf(szLine, "%255s %255s", szKey, szValue) != 2)
            continue;
        onLine(szKey, szValue);
    }
    std::fclose(f);
    return true;
}

void ReadConfig(const char* pszPath, DbgConfig& cfg)
{
    ForEachConfigLine(pszPath, [&](const char* szKey, const char* szValue) {
        if (std::strcmp(szKey, "DebugLevel") == 0) {
            cfg.dwLevel = static_cast<uint32_t>(std::strtol(szValue, nullptr, 10));
        } else if (std::strcmp(szKey, "SavePath") == 0) {
            std::snprintf(cfg.szFolder, sizeof cfg.szFolder, "%s", szValue);
        } else if (std::strcmp(szKey, "BufferedLog") == 0) {
            cfg.blBuffered = std::strtol(szValue, nullptr, 10) != 0;
        }
    });
}

void AppendPlainLine(const char* pszFile, const char* pszFormat, va_list args)
{
    char szLine[LX_DBG_LINE_MAX];
    int n = std::vsnprintf(szLine, sizeof szLine - 1, pszFormat, args);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof szLine - 2 ? static_cast<size_t>(n) : sizeof szLine - 2;
    szLine[len++] = '\n';
    CDbgPrint::DebugSaveFileBin(pszFile, szLine, len, 2);
}

// The full name of a file in the save path; false when it does not fit.
bool RawFilePath(const char* pszName, char* pszFull, size_t nSize)
{
    if (!pszName || !*pszName || !szSavePath[0])
        return false;
    char szSafe[LX_DBG_PATH_MAX];
    LxSanitizeFileName(pszName, szSafe, sizeof szSafe);
    const int n = std::snprintf(pszFull, nSize, "%s%s", szSavePath, szSafe);
    return n > 0 && static_cast<size_t>(n) < nSize;
}

} // namespace

void LxSeamSetDebugConfigFile(const char* pszPath)
{
    std::unique_lock<std::shared_mutex> lock(StateLock());
    std::snprintf(szConfigOverride, sizeof szConfigOverride, "%s", pszPath ? pszPath : "");
}

bool DbgReadConfigValue(const char* pszKey, long* plValue)
{
    char szPath[LX_DBG_PATH_MAX];
    {
        std::shared_lock<std::shared_mutex> lock(StateLock());
        if (szConfigOverride[0])
            std::snprintf(szPath, sizeof szPath, "%s", szConfigOverride);
        else
            std::snprintf(szPath, sizeof szPath, "%s/%s", kDefaultFolder, kConfigName);
    }
    bool blFound = false;
    ForEachConfigLine(szPath, [&](const char* szKey, const char* szValue) {
        if (std::strcmp(szKey, pszKey) == 0) {
            *plValue = std::strtol(szValue, nullptr, 10);
            blFound = true;
        }
    });
    return blFound;
}

void InitializeDbg()
{
    std::unique_lock<std::shared_mutex> lock(StateLock());
    if (blDebugInitialized)
        return;
    std::snprintf(CONFIG_FILE, sizeof CONFIG_FILE, "%s/%s", kDefaultFolder, kConfigName);
    DbgConfig cfg;
    cfg.dwLevel = gdwDebugLevel.load();
    std::snprintf(cfg.szFolder, sizeof cfg.szFolder, "%s", kDefaultFolder);
    cfg.blBuffered = true;
    ReadConfig(szConfigOverride[0] ? szConfigOverride : CONFIG_FILE, cfg);

    gdwDebugLevel = cfg.dwLevel;
    if (!MakeSavePath(cfg.szFolder, szSavePath, szLogFile))
        MakeSavePath(kDefaultFolder, szSavePath, szLogFile); // an over-long folder is refused
    pDbg = CDbgPrint::Create(szLogFile, cfg.blBuffered ? 7 : 3, cfg.dwLevel);
    blDebugInitialized = true;
    lock.unlock();

    DumpSystemEnvironmentToLog();
}

void TerminateDbg()
{
    std::unique_lock<std::shared_mutex> lock(StateLock());
    delete pDbg; // writes out what is still buffered
    pDbg = nullptr;
    blDebugInitialized = false;
}

int DbgPrintf(uint32_t dwLevel, const char* pszFormat, ...)
{
    const uint32_t dwCurrent = gdwDebugLevel.load(std::memory_order_relaxed);
    if (dwCurrent == 0 || dwLevel > dwCurrent)
        return 0;
    std::shared_lock<std::shared_mutex> lock(StateLock());
    va_list args;
    va_start(args, pszFormat);
    int n = 0;
    if (pDbg)
        n = pDbg->ThreadvPrintf(GetCurrentLxThreadId(), dwLevel, pszFormat, args);
    else if (szLogFile[0])
        AppendPlainLine(szLogFile, pszFormat, args);
    va_end(args);
    return n;
}

void DbgDump(uint32_t dwLevel, const void* pData, uint32_t dwLength)
{
    if (!pData)
        return;
    const auto* p = static_cast<const unsigned char*>(pData);
    for (uint32_t off = 0; off < dwLength; off += 16) {
        char szLine[8 + 16 * 3 + 1];
        int n = std::snprintf(szLine, sizeof szLine, "%04x : ", off);
        for (uint32_t i = off; i < dwLength && i < off + 16; ++i)
            n += std::snprintf(szLine + n, sizeof szLine - static_cast<size_t>(n), "%02x ", p[i]);
        DbgPrintf(dwLevel, "%s", szLine);
    }
}

void DbgNewThread(unsigned long dwThreadId)
{
    std::shared_lock<std::shared_mutex> lock(StateLock());
    if (pDbg)
        pDbg->NewThreadColumn(dwThreadId);
}

void DbgDelThread(unsigned long dwThreadId)
{
    std::shared_lock<std::shared_mutex> lock(StateLock());
    if (pDbg)
        pDbg->DeleteThreadColumn(dwThreadId);
}

void AppendDebugRawFile(const char* pszName, const void* pData, uint32_t dwLength)
{
    std::shared_lock<std::shared_mutex> lock(StateLock());
    char szFull[2 * LX_DBG_PATH_MAX];
    if (pData && RawFilePath(pszName, szFull, sizeof szFull))
        CDbgPrint::DebugSaveFileBin(szFull, pData, dwLength, 2);
}

void DeleteDebugRawFile(const char* pszName)
{
    std::shared_lock<std::shared_mutex> lock(StateLock());
    char szFull[2 * LX_DBG_PATH_MAX];
    if (RawFilePath(pszName, szFull, sizeof szFull))
        unlink(szFull);
}

bool SetDbgInf(uint32_t dwLevel, const char* pszPath)
{
    std::unique_lock<std::shared_mutex> lock(StateLock());
    gdwDebugLevel = dwLevel;
    if (!pszPath)
        return false;
    char szSave[LX_DBG_PATH_MAX], szLog[LX_DBG_PATH_MAX];
    if (!MakeSavePath(pszPath, szSave, szLog))
        return false;
    std::memcpy(szSavePath, szSave, sizeof szSavePath);
    std::memcpy(szLogFile, szLog, sizeof szLogFile);

    // mkdir -p with private folders; failures are left to the later opens.
    char szWork[LX_DBG_PATH_MAX];
    std::snprintf(szWork, sizeof szWork, "%s", szSavePath);
    size_t n = std::strlen(szWork);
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

uint32_t DbgGetDebugLevel() { return gdwDebugLevel.load(); }

static size_t CopyOut(const char* pszSrc, char* pszBuffer, size_t nSize)
{
    if (!pszBuffer || nSize == 0)
        return 0;
    std::shared_lock<std::shared_mutex> lock(StateLock());
    std::snprintf(pszBuffer, nSize, "%s", pszSrc);
    return std::strlen(pszBuffer);
}

size_t DbgGetSavePath(char* pszBuffer, size_t nSize) { return CopyOut(szSavePath, pszBuffer, nSize); }
size_t DbgGetLogFile(char* pszBuffer, size_t nSize) { return CopyOut(szLogFile, pszBuffer, nSize); }

size_t GetLLDFilePathLinux(char* pszPath, size_t nSize)
{
    if (!pszPath || nSize == 0)
        return 0;
    std::memset(pszPath, 0, nSize);
    FILE* f = std::fopen("/proc/self/maps", "re");
    if (!f)
        return 0;
    const auto self = reinterpret_cast<uintptr_t>(&GetLLDFilePathLinux);
    char szLine[1024 + 256];
    size_t nResult = 0;
    while (std::fgets(szLine, sizeof szLine, f)) {
        if (!std::strstr(szLine, " r-xp "))
            continue;
        char* pFirst = std::strchr(szLine, '/');
        if (!pFirst)
            continue;
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(szLine, "%lx-%lx", &lo, &hi) != 2 || self < lo || self >= hi)
            continue;
        char* pLast = std::strrchr(pFirst, '/');
        const size_t n = static_cast<size_t>(pLast - pFirst) + 1;
        if (n < nSize) {
            std::memcpy(pszPath, pFirst, n);
            nResult = n;
        }
        break;
    }
    std::fclose(f);
    return nResult;
}

void LxSanitizeFileName(const char* pszIn, char* pszOut, size_t nSize)
{
    if (!pszOut || nSize == 0)
        return;
    size_t n = 0;
    for (const char* p = pszIn ? pszIn : ""; *p && n + 1 < nSize; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        pszOut[n] = (c == '/' || c < 0x20 || c == 0x7f || (n == 0 && c == '.')) ? '_' : static_cast<char>(c);
        ++n;
    }
    pszOut[n] = '\0';
}
