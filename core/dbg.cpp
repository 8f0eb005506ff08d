/*
 * Keeps the process-wide log state and writes log lines, hex dumps and raw dump files with it.
 * DbgStartLog reads the configuration, fixes the paths and creates the writer; DbgPrintf then
 * sends its lines there, or appends them to the log file when a path is set but no writer exists.
 * Logging calls hold the state lock shared, while start and stop hold it exclusively, so the
 * writer cannot be deleted under a running call. The level stays outside the lock, so a suppressed
 * line costs one atomic load.
 */
#include "core/dbg.h"

#include "core/DbgConfig.h"
#include "core/DbgPrint.h"
#include "core/LXDrvThreadType.h"
#include "core/DbgSeams.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

// The log state, exported by the classic drivers under these names.
uint32_t gdwDebugLevel = 0;
char szSavePath[LX_DBG_PATH_MAX];
char szLogFile[LX_DBG_PATH_MAX];
// Owned here: created by DbgStartLog, deleted by TerminateDbg, null outside that span.
CDbgPrint* pDbg = nullptr;
uint8_t blDebugInitialized = 0;

namespace {

constexpr char kDefaultFolder[] = "/tmp/DrvLog";
constexpr char kConfigName[] = "Debug.conf";
constexpr char kLogName[] = "LXDrv.txt";

char CONFIG_FILE[LX_DBG_PATH_MAX];
// Empty means the default configuration file is used.
char szConfigOverride[LX_DBG_PATH_MAX];

// Every log line reads the level without a lock.
uint32_t LoadLevel() { return __atomic_load_n(&gdwDebugLevel, __ATOMIC_RELAXED); }
void StoreLevel(uint32_t dwLevel) { __atomic_store_n(&gdwDebugLevel, dwLevel, __ATOMIC_RELAXED); }

// Readers (every log line) take it shared; start, stop and the path setters exclusive.
std::shared_mutex& StateLock()
{
    // Built on first use, so a log call from another file's static initialiser still finds a ready
    // lock.
    static std::shared_mutex lock;
    return lock;
}

// szSavePath + "LXDrv.txt" must fit its buffer; the folder text gets its "/".
bool MakeSavePath(const char* pszFolder, char* pszSave, char* pszLog)
{
    const size_t n = std::strlen(pszFolder);
    const bool blSlash = n > 0 && pszFolder[n - 1] == '/';
    const size_t nSave = n + (blSlash ? 0 : 1);
    // sizeof kLogName is 10 with its null, so a folder without a final slash may have 245
    // characters: 245 + 1 + 10 = 256. An empty folder is refused because it would turn into the
    // root.
    if (n == 0 || nSave + sizeof kLogName > LX_DBG_PATH_MAX)
        return false;
    std::snprintf(pszSave, LX_DBG_PATH_MAX, "%s%s", pszFolder, blSlash ? "" : "/");
    std::snprintf(pszLog, LX_DBG_PATH_MAX, "%s%s", pszSave, kLogName);
    return true;
}

struct DbgConfig {
    uint32_t dwLevel;
    char szFolder[LX_DBG_PATH_MAX];
    bool blBuffered;
};

// Keys that are absent, or a file that cannot be opened, leave the caller's defaults in cfg.
void ReadConfig(const char* pszPath, DbgConfig& cfg)
{
    FILE* f = DbgOpenTrustedConfig(pszPath);
    if (!f)
        return;
    ForEachConfigLine(f, [&](const char* szKey, const char* szValue) {
        if (std::strcmp(szKey, "DebugLevel") == 0) {
            // Text that is no number gives 0, which turns the log off; -1 wraps to the highest
            // level and lets everything through.
            cfg.dwLevel = static_cast<uint32_t>(std::strtol(szValue, nullptr, 10));
        } else if (std::strcmp(szKey, "SavePath") == 0) {
            // A value cut here has 255 characters, which MakeSavePath refuses, so a shortened
            // folder is not used by mistake.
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
    // vsnprintf returns the length the full text would have, so it is capped at the 1022
    // characters really stored. The newline then takes the place of the null, as the line is
    // written by length.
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
    // Cleaning the name first keeps the file inside the save path: "../a" becomes "_._a".
    LxSanitizeFileName(pszName, szSafe, sizeof szSafe);
    const int n = std::snprintf(pszFull, nSize, "%s%s", szSavePath, szSafe);
    // A cut path is refused, as it would name a different file.
    return n > 0 && static_cast<size_t>(n) < nSize;
}

} // namespace

// DbgStartLog reads the override once, so set it before the start. Null or an empty text brings
// back the default file.
void LxSeamSetDebugConfigFile(const char* pszPath)
{
    std::unique_lock<std::shared_mutex> lock(StateLock());
    std::snprintf(szConfigOverride, sizeof szConfigOverride, "%s", pszPath ? pszPath : "");
}

// The path is copied under the lock and the file is read after its release. *plValue keeps its old
// content when the key is not found.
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
    FILE* f = DbgOpenTrustedConfig(szPath);
    if (!f)
        return false;
    bool blFound = false;
    ForEachConfigLine(f, [&](const char* szKey, const char* szValue) {
        if (std::strcmp(szKey, pszKey) == 0) {
            *plValue = std::strtol(szValue, nullptr, 10);
            blFound = true;
        }
    });
    return blFound;
}

bool DbgStartLog(void (*pfnDriverStep)())
{
    // Held until the return, so the driver's step must not log or call the path setters: they
    // would take a lock this thread already holds.
    std::unique_lock<std::shared_mutex> lock(StateLock());
    if (blDebugInitialized)
        return false;
    std::snprintf(CONFIG_FILE, sizeof CONFIG_FILE, "%s/%s", kDefaultFolder, kConfigName);
    DbgConfig cfg;
    // A level set before the start stays in force unless the file has a DebugLevel line.
    cfg.dwLevel = LoadLevel();
    std::snprintf(cfg.szFolder, sizeof cfg.szFolder, "%s", kDefaultFolder);
    cfg.blBuffered = true;
    ReadConfig(szConfigOverride[0] ? szConfigOverride : CONFIG_FILE, cfg);

    StoreLevel(cfg.dwLevel);
    if (!MakeSavePath(cfg.szFolder, szSavePath, szLogFile))
        MakeSavePath(kDefaultFolder, szSavePath, szLogFile); // an over-long folder is refused
    // Runs after the paths are set and before the writer exists, so a direct change to szLogFile
    // still reaches Create.
    if (pfnDriverStep)
        pfnDriverStep();
    pDbg = CDbgPrint::Create(szLogFile, cfg.blBuffered ? 7 : 3, cfg.dwLevel);
    blDebugInitialized = 1;
    return true;
}

void TerminateDbg()
{
    std::unique_lock<std::shared_mutex> lock(StateLock());
    // Deleting null is harmless, so a stop without a start is allowed. szLogFile keeps its text,
    // so later lines go through the plain append.
    delete pDbg; // writes out what is still buffered
    pDbg = nullptr;
    blDebugInitialized = 0;
}

int DbgPrintf(uint32_t dwLevel, const char* pszFormat, ...)
{
    const uint32_t dwCurrent = LoadLevel();
    // Level 0 is off; otherwise a line passes when its level is not above the current one. At 2,
    // lines of level 0, 1 and 2 are written.
    if (dwCurrent == 0 || dwLevel > dwCurrent)
        return 0;
    std::shared_lock<std::shared_mutex> lock(StateLock());
    va_list args;
    va_start(args, pszFormat);
    int n = 0;
    // The result is the writer's count; the plain append leaves it 0.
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
        // Room for an offset prefix of 8 characters, which lasts to offset 0xfffff, 16 bytes of
        // three characters and the null.
        char szLine[8 + 16 * 3 + 1];
        int n = std::snprintf(szLine, sizeof szLine, "%04x : ", off);
        for (uint32_t i = off; i < dwLength && i < off + 16; ++i)
            n += std::snprintf(szLine + n, sizeof szLine - static_cast<size_t>(n), "%02x ", p[i]);
        // Every row is a log line of its own, so lines of other threads can fall between the rows.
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
    // Save path and cleaned name have at most 255 characters each, so both fit with the null.
    char szFull[2 * LX_DBG_PATH_MAX];
    if (pData && RawFilePath(pszName, szFull, sizeof szFull))
        CDbgPrint::DebugSaveFileBin(szFull, pData, dwLength, 2, true);
}

void DeleteDebugRawFile(const char* pszName)
{
    std::shared_lock<std::shared_mutex> lock(StateLock());
    char szFull[2 * LX_DBG_PATH_MAX];
    if (RawFilePath(pszName, szFull, sizeof szFull))
        unlink(szFull);
}

void MoveDebugRawFile(const char* pszFrom, const char* pszTo)
{
    std::shared_lock<std::shared_mutex> lock(StateLock());
    char szFrom[2 * LX_DBG_PATH_MAX], szTo[2 * LX_DBG_PATH_MAX];
    // Both names must be usable or nothing is moved; rename replaces an existing target.
    if (RawFilePath(pszFrom, szFrom, sizeof szFrom) && RawFilePath(pszTo, szTo, sizeof szTo))
        std::rename(szFrom, szTo);
}

bool DbgSetSavePath(const char* pszFolder)
{
    // Built in local buffers first, so a refused folder leaves the current paths as they were and
    // the lock is held just for the copy.
    char szSave[LX_DBG_PATH_MAX], szLog[LX_DBG_PATH_MAX];
    if (!pszFolder || !MakeSavePath(pszFolder, szSave, szLog))
        return false;
    std::unique_lock<std::shared_mutex> lock(StateLock());
    std::memcpy(szSavePath, szSave, sizeof szSavePath);
    std::memcpy(szLogFile, szLog, sizeof szLogFile);
    return true;
}

bool DbgSetDumpFolder(const char* pszFolder)
{
    // szLog is needed for MakeSavePath's length check and then dropped, so the dump folder has the
    // same length limit as the log folder.
    char szSave[LX_DBG_PATH_MAX], szLog[LX_DBG_PATH_MAX];
    if (!pszFolder || !MakeSavePath(pszFolder, szSave, szLog))
        return false;
    std::unique_lock<std::shared_mutex> lock(StateLock());
    std::memcpy(szSavePath, szSave, sizeof szSavePath);
    return true;
}

void DbgSetDebugLevel(uint32_t dwLevel) { StoreLevel(dwLevel); }

void DbgDumpHeaderStart(const char* pszBanner)
{
    DbgPrintf(1, "%s", pszBanner);
    const time_t now = time(nullptr);
    tm t;
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    DbgPrintf(1, "Date: %d/%d/%d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
              t.tm_sec);
    DbgPrintf(1, "Process ID: %x", static_cast<unsigned>(GetCurrentLxProcessId()));
}

uint32_t DbgGetDebugLevel() { return LoadLevel(); }

// The getters pass the address of a global array; its text is read here, under the lock. The
// result is the length after any cut, not that of the source.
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
    // The function's own address identifies the module: the executable mapping whose range holds
    // it names the file.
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
        // Counts up to and including the last slash: "/opt/a/lib.so" gives 7, for "/opt/a/".
        const size_t n = static_cast<size_t>(pLast - pFirst) + 1;
        // Strictly less, so the zero left by memset ends the text. A folder that does not fit
        // leaves the buffer empty and the result 0.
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
    // Stops one short of nSize to keep room for the null; a null input gives an empty name.
    for (const char* p = pszIn ? pszIn : ""; *p && n + 1 < nSize; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // The dot is replaced in first place only, so ".a.b" becomes "_a.b". Bytes above 0x7f pass
        // unchanged, which keeps UTF-8 names readable.
        pszOut[n] = (c == '/' || c < 0x20 || c == 0x7f || (n == 0 && c == '.')) ? '_' : static_cast<char>(c);
        ++n;
    }
    pszOut[n] = '\0';
}
