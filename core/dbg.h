// The driver's diagnostic log and raw dump files. One log core serves every
// driver of the tree; each driver starts it with a step of its own
// (InitializeDbg) and writes its own environment header.
#pragma once

#include <cstddef>
#include <cstdint>

class CDbgPrint;

constexpr uint32_t LX_DBG_PATH_MAX = 256;   // szSavePath, szLogFile, CONFIG_FILE
constexpr uint32_t LX_DBG_LINE_MAX = 1024;  // longer lines are cut, CR LF kept

// C linkage: the classic drivers export the log state and these functions
// under these names; lxdrv's version script hides them.
extern "C" {

// The level is read and written with relaxed atomics; the paths, the writer
// and the started flag change only under the log's own lock.
extern uint32_t gdwDebugLevel;
extern char szSavePath[LX_DBG_PATH_MAX];
extern char szLogFile[LX_DBG_PATH_MAX];
extern CDbgPrint* pDbg;
extern uint8_t blDebugInitialized;

// Each driver defines these two: its start of the log and its header block.
void InitializeDbg();
void DumpSystemEnvironmentToLog();

void TerminateDbg();

int DbgPrintf(uint32_t dwLevel, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void DbgDump(uint32_t dwLevel, const void* pData, uint32_t dwLength);

void DbgNewThread(unsigned long dwThreadId);
void DbgDelThread(unsigned long dwThreadId);

// Raw dump files in the save path; the name is made safe before use, and a
// file that another user owns is left alone.
void AppendDebugRawFile(const char* pszName, const void* pData, uint32_t dwLength);
void DeleteDebugRawFile(const char* pszName);

} // extern "C"

// The first lines of a driver's header block: its banner, the local date and
// time, the process id.
void DbgDumpHeaderStart(const char* pszBanner);

// The shared part of InitializeDbg: reads the debug configuration (level, save
// path, buffered mode), runs the driver's own step, which must not log, then
// makes the writer. False, doing nothing, while the log runs.
bool DbgStartLog(void (*pfnDriverStep)());

// lxdrv's: level and folder set at run time (LXSetDebugMode). False when the
// folder text is too long to hold; the level is set either way.
bool SetDbgInf(uint32_t dwLevel, const char* pszPath);

uint32_t DbgGetDebugLevel();
void DbgSetDebugLevel(uint32_t dwLevel);
// Save path (a "/" is appended) and log file from a folder; false, changing
// nothing, when the folder text is empty or too long to hold.
bool DbgSetSavePath(const char* pszFolder);
// The folder of the raw dump files alone (a "/" is appended); the log file stays.
bool DbgSetDumpFolder(const char* pszFolder);

// The decimal value of a key of the debug configuration file (its last line
// wins); false when the file cannot be used or has no such line.
bool DbgReadConfigValue(const char* pszKey, long* plValue);
// Copies the save path (ending with "/", or empty) into the buffer; returns its length.
size_t DbgGetSavePath(char* pszBuffer, size_t nSize);
// Copies the current log file path into the buffer; returns its length.
size_t DbgGetLogFile(char* pszBuffer, size_t nSize);

// Folder (with a final "/") of the module that holds this function, read from
// /proc/self/maps. Returns its length, 0 when it cannot be found or does not fit.
size_t GetLLDFilePathLinux(char* pszPath, size_t nSize);

// Renames a raw dump file of the save path (both names made safe).
void MoveDebugRawFile(const char* pszFrom, const char* pszTo);

// Makes a file-name component safe: '/' and control characters become '_',
// a leading '.' becomes '_', the result is cut to nSize - 1 characters.
void LxSanitizeFileName(const char* pszIn, char* pszOut, size_t nSize);
