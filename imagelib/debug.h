// The image library's own log, raw dumps, log settings and the folder of the
// module that holds the library.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits of the debug level: the low 28 bits are the level.
constexpr uint32_t QZ_DEBUG_LEVEL_MASK = 0x0FFFFFFF;
constexpr uint32_t QZ_DEBUG_ACCOUNTING = 0x20000000;
constexpr uint32_t QZ_DEBUG_RAW_DUMPS = 0x40000000;
constexpr uint32_t QZ_DEBUG_TIMESTAMP = 0x80000000;

// Message levels of the library: API entry, exit and errors first, path lookup last.
constexpr uint32_t QZ_LV_API = QZ_DEBUG_TIMESTAMP | 1;
constexpr uint32_t QZ_LV_INFO = QZ_DEBUG_TIMESTAMP | 3;
constexpr uint32_t QZ_LV_DETAIL = QZ_DEBUG_TIMESTAMP | 5;
constexpr uint32_t QZ_LV_PATH = QZ_DEBUG_TIMESTAMP | 0x0B;

constexpr size_t QZ_DEBUG_PATH_MAX = 255;   // folder text, without the final '/'
constexpr char QZ_LOG_FILE[] = "QZJPGDebugLog.Log";

// Level and folder of the log. Both survive TerminateLib.
uint32_t jpgGetDebugLevel();
// Sets the settings as SetDebugMode does; false when the folder is too long
// (the folder is then left as it was).
bool jpgSetDebugInfo(uint32_t dwLevel, const char* pszFolder);
// Level 0 and "/tmp/", unless settings were given before.
void DebugVarInitilize();
// Copies the folder (with its final '/') into the buffer; returns its length.
size_t jpgGetDebugPath(char* pszBuffer, size_t nSize);
// True once settings were given (by SetDebugMode or the first start).
bool jpgHasDebugInfo();

// One message into the log file pszName ("" = QZ_LOG_FILE) of the log folder.
void MDBG(uint32_t dwLevel, const char* pszName, const char* pszPrefix, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));

// Replaces the file pszName of the log folder with the data, when raw dumps are on.
void MDBG_RAWLv(uint32_t dwLevel, const void* pData, uint64_t ulSize, const char* pszName);

// The library's message form "[module:line] function message".
#define QZLOG(level, format, ...) \
    MDBG((level), "", "", "[%s:%d] %s " format, kQZModule, __LINE__, __func__, ##__VA_ARGS__)
#define QZLOG_AT(level, func, format, ...) \
    MDBG((level), "", "", "[%s:%d] %s " format, kQZModule, __LINE__, (func), ##__VA_ARGS__)

// Folder (with its final '/') of the file that holds the library; cached.
// Returns its length, cut to nSize - 1 (nSize at most 260).
long GetCurrentPath(uint32_t dwSize, char* pszBuffer);
