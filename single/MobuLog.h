// The driver's own debug log: a level and a folder read from the common debug
// configuration, five text logs and a raw image dump in that folder. Every
// line is one append to its file, opened and closed again, so that logs
// survive a crash and the host's and the worker's lines never interleave.
#pragma once

#include <cstdint>

constexpr unsigned kMobuPathSize = 260;

extern "C" {

extern uint32_t gDebugLevel;                  // lines of level L appear while gDebugLevel >= L
extern char DebugFilePath[kMobuPathSize];     // the save folder, always ending with "/"
extern char DebugString[kMobuPathSize];       // cleared whenever a line is suppressed
extern char DebugFunctionFile[];              // "mobuDll.txt": API, command layer, transport, banner
extern char DebugParamFile[];                 // "mobuParam.txt"
extern char DebugGammaTableFile[];            // "mobuGammaTable.txt"
extern char DebugImageThread[];               // "mobuImageThread.txt"
extern char DebugVarFile[];                   // "mobuVar.txt"
extern char DebugRawImageFile[];              // "Image0.raw"
extern double fCPUSpeed;

// Reads the configuration, deletes the text logs when asked, writes the banner.
bool DebugInitialize();
// One line: the format's text and a line feed appended to save folder + file.
// Text from outside the driver is only ever an argument of "%s".
int LogOutput(unsigned level, char* file, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Appends raw bytes at level 7 and above.
bool ImageOutput(char* file, unsigned char* data, unsigned length);
bool DeleteImageFile(char* file);
bool DeleteLogFile(char* file);
void DumpSystemEnvironmentToLog();
void DetectCPUSpeed();

} // extern "C"

// The level, read with the folder under the log's lock.
unsigned MobuDebugLevel();

// The entry and exit lines of a function of the API log: "In   <entry> : name :"
// (0 unless said) and "Out  <result> : name :".
class MobuCallLines {
public:
    MobuCallLines(unsigned uLevel, const char* pszName, int iEntry = 0) : m_uLevel(uLevel), m_pszName(pszName)
    {
        LogOutput(m_uLevel, DebugFunctionFile, "In   %d : %s :", iEntry, m_pszName);
    }
    ~MobuCallLines() { LogOutput(m_uLevel, DebugFunctionFile, "Out  %d : %s :", m_iResult, m_pszName); }
    MobuCallLines(const MobuCallLines&) = delete;
    MobuCallLines& operator=(const MobuCallLines&) = delete;
    bool Result(bool bl)
    {
        m_iResult = bl;
        return bl;
    }

private:
    unsigned m_uLevel;
    const char* m_pszName;
    int m_iResult = 0;
};
