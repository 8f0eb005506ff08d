/*
 * Writes the driver's text logs and raw image dumps, and reads the configuration that sets their
 * level and folder. DebugInitialize comes first: it sets both under the lock, removes old logs if
 * asked and writes the banner through LogOutput. Each later call compares its level, builds the
 * path under the same lock and then does its file work with the lock released. A log line that
 * cannot be written is dropped, so logging never makes a driver call fail.
 */
#include "single/MobuLog.h"
#include "single/MobuLogSeams.h"

#include "core/DbgConfig.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

extern "C" {
// At 0, lines of level 1 and above stay suppressed until a configuration raises it.
uint32_t gDebugLevel = 0;
char DebugFilePath[kMobuPathSize] = "/tmp/DrvLog/";
char DebugString[kMobuPathSize] = "";
char DebugFunctionFile[] = "mobuDll.txt";
char DebugParamFile[] = "mobuParam.txt";
char DebugGammaTableFile[] = "mobuGammaTable.txt";
char DebugImageThread[] = "mobuImageThread.txt";
char DebugVarFile[] = "mobuVar.txt";
char DebugRawImageFile[] = "Image0.raw";
double fCPUSpeed = 0.0;
}

namespace {

const char kDefaultFolder[] = "/tmp/DrvLog/";
const char kDefaultConfig[] = "/tmp/DrvLog/Debug.conf";
const char* g_pszConfig = nullptr;

// The configuration reader and the writers of both threads agree on level and folder.
std::mutex g_lock;

constexpr size_t kLineMax = 1023;
constexpr size_t kWordMax = 255;
// mobuImageThread.txt, 19 characters, is the longest of the names above; a longer new name must
// take its place here, since the SavePath check relies on it.
constexpr size_t kLongestName = sizeof DebugImageThread - 1;

char* const kTextLogs[] = {DebugFunctionFile, DebugParamFile, DebugGammaTableFile, DebugImageThread, DebugVarFile};

// The first two words of a line; false for a line without two, or with a word
// too long for its holder.
bool SplitLine(const std::string& line, std::string& key, std::string& value)
{
    // The carriage return counts as blank, so files with CRLF line ends work too. "DebugLevel 3
    // extra" gives the key "DebugLevel" and the value "3"; further words are ignored.
    const char* kBlank = " \t\r\n\v\f";
    const size_t k0 = line.find_first_not_of(kBlank);
    if (k0 == std::string::npos)
        return false;
    const size_t k1 = line.find_first_of(kBlank, k0);
    // A line that ends with its first word carries npos on into v0, and the next test refuses it.
    const size_t v0 = k1 == std::string::npos ? k1 : line.find_first_not_of(kBlank, k1);
    if (v0 == std::string::npos)
        return false;
    const size_t v1 = line.find_first_of(kBlank, v0);
    key = line.substr(k0, k1 - k0);
    value = line.substr(v0, v1 == std::string::npos ? v1 : v1 - v0);
    return key.size() <= kWordMax && value.size() <= kWordMax;
}

// Reads one line whole; false at the end. A line longer than the reader's holds is skipped.
bool NextLine(FILE* f, std::string& line, bool& blTooLong)
{
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    // The whole line has been consumed by now, so the tail of an overlong one is never taken for a
    // new line.
    blTooLong = line.size() > kLineMax;
    // A last line without a line feed still counts; false comes only when nothing is left.
    return c != EOF || !line.empty();
}

// save folder + name, bounded; false when it does not fit.
bool JoinLocked(char (&szPath)[kMobuPathSize + 32], const char* pszName)
{
    // The caller holds g_lock, because DebugInitialize rewrites DebugFilePath. snprintf returns
    // the full length even when it cuts the text, so a path of 260 characters or more is refused,
    // not shortened.
    const int n = std::snprintf(szPath, sizeof szPath, "%s%s", DebugFilePath, pszName);
    return n > 0 && static_cast<size_t>(n) < kMobuPathSize;
}

bool Join(char (&szPath)[kMobuPathSize + 32], const char* pszName)
{
    // The mutex is not recursive: code that already holds it must call JoinLocked instead.
    std::lock_guard<std::mutex> lock(g_lock);
    return JoinLocked(szPath, pszName);
}

// New files only the user may read; links are never followed.
int OpenAppend(const char* pszPath)
{
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs the host starts.
    return open(pszPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool DeleteInFolder(const char* pszName)
{
    // A file that does not exist gives false as well, since unlink fails on it.
    char szPath[kMobuPathSize + 32];
    return Join(szPath, pszName) && unlink(szPath) == 0;
}

// The file that holds this library.
void LibraryPath(char* psz, size_t n)
{
    Dl_info info{};
    // Looks up the address of a function of this library; when that fails the path is empty.
    std::snprintf(psz, n, "%s", dladdr(reinterpret_cast<void*>(&DebugInitialize), &info) && info.dli_fname ? info.dli_fname : "");
}

} // namespace

void MobuSeamSetDebugConfigFile(const char* pszPath)
{
    // The pointer is kept, not the text, so the string must live until the last DebugInitialize
    // that uses it.
    g_pszConfig = pszPath;
}

unsigned MobuDebugLevel()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return gDebugLevel;
}

bool DebugInitialize()
{
    bool blResult = false;
    unsigned uDelete = 0;
    bool blDeleteNow = false;
    {
        // The lock ends with this block, because the deletions and the banner below take it again
        // and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(g_lock);
        // Each call starts from the default folder, while gDebugLevel keeps its earlier value
        // unless the file names a new one.
        std::snprintf(DebugFilePath, sizeof DebugFilePath, "%s", kDefaultFolder);
        if (FILE* f = DbgOpenTrustedConfig(g_pszConfig ? g_pszConfig : kDefaultConfig)) {
            std::string line, key, value;
            bool blTooLong = false;
            while (NextLine(f, line, blTooLong)) {
                if (blTooLong || !SplitLine(line, key, value))
                    continue;
                if (key == "DebugLevel") {
                    // Text that does not begin with a number gives 0.
                    gDebugLevel = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
                } else if (key == "SavePath") {
                    // Room for the slash and the longest file name, or the default stays.
                    if (value.size() + 1 + kLongestName < kMobuPathSize)
                        std::snprintf(DebugFilePath, sizeof DebugFilePath, "%s", value.c_str());
                } else if (key == "DELETELOG") {
                    // Just remembered here, since DebugLevel may stand on a later line.
                    uDelete = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
                }
            }
            std::fclose(f);
            blResult = true;
        }
        // The SavePath check left room for this slash: a folder of 239 characters, the slash and a
        // 19-character name make 259, and the terminator fills the 260.
        const size_t n = std::strlen(DebugFilePath);
        if (n == 0 || DebugFilePath[n - 1] != '/')
            std::strcat(DebugFilePath, "/");
        // Both must be set: DELETELOG 1 with DebugLevel 0 deletes nothing.
        blDeleteNow = uDelete != 0 && gDebugLevel != 0;
    }
    // Comes before the banner, so that the banner opens the fresh log.
    if (blDeleteNow)
        for (char* pszName : kTextLogs)
            blResult = DeleteInFolder(pszName);
    DetectCPUSpeed();
    DumpSystemEnvironmentToLog();
    return blResult;
}

int LogOutput(unsigned level, char* file, const char* format, ...)
{
    char szPath[kMobuPathSize + 32];
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // With gDebugLevel 3 a level 5 line ends here, before any formatting or file access.
        if (gDebugLevel < level) {
            DebugString[0] = '\0';
            return 1;
        }
        if (!JoinLocked(szPath, file))
            return 1;
    }
    char szLine[4096];
    va_list args;
    va_start(args, format);
    // One byte is held back for the line feed: at most 4094 characters are stored, and longer text
    // is cut.
    int n = std::vsnprintf(szLine, sizeof szLine - 1, format, args);
    va_end(args);
    if (n < 0)
        return 1;
    // vsnprintf reports the uncut length, so n is brought back to 4094; the line feed then
    // replaces the terminator and 4095 bytes are written.
    if (static_cast<size_t>(n) > sizeof szLine - 2)
        n = sizeof szLine - 2;
    szLine[n++] = '\n';
    const int fd = OpenAppend(szPath);
    if (fd >= 0) {
        // One write: appends of two threads never interleave within a line.
        (void)!write(fd, szLine, static_cast<size_t>(n));
        close(fd);
    }
    return 1;
}

bool ImageOutput(char* file, unsigned char* data, unsigned length)
{
    // Below level 7 there is nothing to write, which counts as success.
    if (MobuDebugLevel() <= 6)
        return true;
    char szPath[kMobuPathSize + 32];
    if (!Join(szPath, file))
        return false;
    const int fd = OpenAppend(szPath);
    if (fd < 0)
        return false;
    size_t dwDone = 0;
    while (dwDone < length) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = write(fd, data + dwDone, length - dwDone);
        if (n <= 0)
            break;
        dwDone += static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

bool DeleteImageFile(char* file)
{
    // Below level 7 no dump is written, so there is nothing to delete and the answer is true.
    return MobuDebugLevel() < 7 || DeleteInFolder(file);
}

bool DeleteLogFile(char* file)
{
    return MobuDebugLevel() < 7 || DeleteInFolder(file);
}

void DetectCPUSpeed()
{
    fCPUSpeed = 100.0;
}

void DumpSystemEnvironmentToLog()
{
    LogOutput(2, DebugFunctionFile, "============ Debug Start ============");
    const time_t now = std::time(nullptr);
    // localtime_r fills this local record, whereas localtime shares one with the host's other
    // threads.
    struct tm t{};
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024 and 1.
    LogOutput(2, DebugFunctionFile, "Date: %d/%d/%d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
              t.tm_hour, t.tm_min, t.tm_sec);
    LogOutput(2, DebugFunctionFile, "Process ID: %x", static_cast<unsigned>(getpid()));
    struct utsname u{};
    if (uname(&u) != 0) {
        LogOutput(2, DebugFunctionFile, "Get Linux kernel information fail !");
        return;
    }
    LogOutput(2, DebugFunctionFile, "OS name: %s ", u.sysname);
    LogOutput(2, DebugFunctionFile, "communications network name: %s ", u.nodename);
    LogOutput(2, DebugFunctionFile, "implementation release level: %s ", u.release);
    LogOutput(2, DebugFunctionFile, "release version level: %s ", u.version);
    LogOutput(2, DebugFunctionFile, "hardware type: %s ", u.machine);
    char szLibrary[kMobuPathSize];
    LibraryPath(szLibrary, sizeof szLibrary);
    // The version shown is the library file's status change time; if stat fails, the text stays
    // empty and the line is still written.
    struct stat st{};
    char szTime[64] = "";
    if (stat(szLibrary, &st) == 0)
        ctime_r(&st.st_ctime, szTime);   // the C library's text, its line feed included
    LogOutput(2, DebugFunctionFile, "Driver dll (%s) version = %s ", szLibrary, szTime);
}
