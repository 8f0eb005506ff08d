// The driver's diagnostic log and raw dump files.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t LX_DBG_PATH_MAX = 256;   // szSavePath, szLogFile, CONFIG_FILE
constexpr uint32_t LX_DBG_LINE_MAX = 1024;  // longer lines are cut, CR LF kept

void InitializeDbg();
void TerminateDbg();

int DbgPrintf(uint32_t dwLevel, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void DbgDump(uint32_t dwLevel, const void* pData, uint32_t dwLength);

void DbgNewThread(unsigned long dwThreadId);
void DbgDelThread(unsigned long dwThreadId);

// Raw dump files in the save path; the name is made safe before use.
void AppendDebugRawFile(const char* pszName, const void* pData, uint32_t dwLength);
void DeleteDebugRawFile(const char* pszName);

// Level and folder set at run time (LXSetDebugMode). False when the folder
// text is too long to hold; the level is set either way.
bool SetDbgInf(uint32_t dwLevel, const char* pszPath);

void DumpSystemEnvironmentToLog();

uint32_t DbgGetDebugLevel();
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

// Makes a file-name component safe: '/' and control characters become '_',
// a leading '.' becomes '_', the result is cut to nSize - 1 characters.
void LxSanitizeFileName(const char* pszIn, char* pszOut, size_t nSize);
