// lxlld's own runtime: the wrappers on the POSIX objects, the start of the
// log with its two configuration files, the header block and the helpers.
#include "classic/LXLLDDbg.h"
#include "classic/LXLLDDbgSeams.h"
#include "classic/LxThreadType.h"
#include "core/DbgSeams.h"

#include "support/LogCapture.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test starts from a stopped log at level 0, its configuration files in
// a private folder.
class ClassicRuntimeTest : public ::testing::Test {
protected:
    // TerminateDbg comes first because a start changes nothing while the log is running. The
    // configuration paths name files that do not exist until a test writes them.
    void SetUp() override
    {
        TerminateDbg();
        DbgSetDebugLevel(0);
        LxSeamSetDebugConfigFile((dir / "Debug.conf").c_str());
        LxSeamSetScannerConfigFiles((dir / "etc.conf").c_str(), (dir / "local.conf").c_str());
    }
    void TearDown() override
    {
        TerminateDbg();
        DbgSetDebugLevel(0);
        LxSeamSetDebugConfigFile(nullptr);
        LxSeamSetScannerConfigFiles(nullptr, nullptr);
    }

    TestDir dir;
};

} // namespace

TEST(ClassicWrappers, LocksAndConditionsWorkOnThePosixObjects)
{
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // No validity flag: the tests answer true, invalidation changes nothing.
    InitialInvalidLxMutex(&mutex);
    InitialInvalidLxCriticalSection(&mutex);
    InitialInvalidLxCondition(&cond);
    EXPECT_TRUE(IsValidLxMutex(&mutex));
    EXPECT_TRUE(IsValidLxCriticalSection(&mutex));
    EXPECT_TRUE(IsValidLxCondition(&cond));

    ASSERT_TRUE(CreateLxMutex(&mutex));
    ASSERT_TRUE(CreateLxCondition(&cond));
    bool blReady = false;
    LXTHREAD hThread = 0;
    // Starts at 99 to show that CreateLxThread writes the id, which comes back as 0.
    unsigned long dwId = 99;
    // The thread gets this struct by address, and it lives on the test's stack. The join in
    // WaitLxThread below makes sure that it is valid for as long as the thread runs.
    struct Shared {
        pthread_mutex_t* pMutex;
        pthread_cond_t* pCond;
        bool* pblReady;
    } shared{&mutex, &cond, &blReady};
    ASSERT_TRUE(CreateLxThread(
        &hThread,
        [](void* p) -> void* {
            auto* s = static_cast<Shared*>(p);
            // The thread enters as a critical section what the test locks as a mutex: both sets of
            // wrappers work on one pthread_mutex_t and must exclude each other.
            EXPECT_EQ(EnterLxCriticalSection(s->pMutex), 0);
            *s->pblReady = true;
            EXPECT_EQ(SignalLxCondition(s->pCond), 0);
            EXPECT_EQ(LeaveLxCriticalSection(s->pMutex), 0);
            return nullptr;
        },
        &shared, &dwId));
    EXPECT_EQ(dwId, 0u);
    EXPECT_TRUE(IsValidLxThread(&hThread));
    ASSERT_EQ(LockLxMutex(&mutex), 0);
    // The flag is tested under the lock. If the thread has already signalled, blReady is true and
    // no wait follows; after a spurious wakeup the loop waits again.
    while (!blReady)
        ASSERT_EQ(WaitLxCondition(&cond, &mutex), 0);
    EXPECT_EQ(UnlockLxMutex(&mutex), 0);
    // The join must precede the destruction, because the thread still has to leave the mutex after
    // its signal.
    EXPECT_TRUE(WaitLxThread(&hThread));
    EXPECT_TRUE(DestroyLxCondition(&cond));
    EXPECT_TRUE(DestroyLxMutex(&mutex));

    pthread_mutex_t crit;
    ASSERT_TRUE(CreateLxCriticalSection(&crit));
    EXPECT_TRUE(DestroyLxCriticalSection(&crit));
    EXPECT_EQ(static_cast<pid_t>(GetCurrentLxProcessId()), getpid());
    EXPECT_EQ(GetCurrentLxThreadId(), static_cast<unsigned long>(pthread_self()));
}

TEST(ClassicWrappers, DestroyingAThreadHandleLeavesTheThreadRunning)
{
    // Static, because a lambda without captures can reach these but not the test's automatic
    // variables; atomic, because two threads share them.
    static std::atomic<bool> blRelease{false}, blDone{false};
    LXTHREAD hThread = 0;
    ASSERT_TRUE(CreateLxThread(
        &hThread,
        [](void*) -> void* {
            while (!blRelease)
                usleep(1000);
            blDone = true;
            return nullptr;
        },
        nullptr, nullptr));
    // DestroyLxThread sets the handle it is given to 0 and does not join, so a copy is needed to
    // wait for the thread later.
    LXTHREAD hKept = hThread;
    EXPECT_TRUE(DestroyLxThread(&hThread));
    EXPECT_EQ(hThread, 0u);
    EXPECT_FALSE(IsValidLxThread(&hThread));
    usleep(20 * 1000);
    EXPECT_FALSE(blDone);   // still running: only a wait joins
    blRelease = true;
    EXPECT_TRUE(WaitLxThread(&hKept));
    EXPECT_TRUE(blDone);
    InitialInvalidLxThread(&hKept);
    EXPECT_EQ(hKept, 0u);
}

TEST_F(ClassicRuntimeTest, DebugConfigurationTable)
{
    const std::string logs = dir / "logs";
    mkdir(logs.c_str(), 0700);
    struct Case {
        const char* name;
        std::string body;
        mode_t mode;
        uint32_t dwLevel;
        std::string save;
    };
    const std::string dflt = "/tmp/DrvLog/";
    const Case cases[] = {
        {"exact keys, a slash appended", "DebugLevel 2\nSavePath " + logs + "\n", 0600, 2, logs + "/"},
        {"a slash kept", "DebugLevel 1\nSavePath " + logs + "/\n", 0600, 1, logs + "/"},
        {"keys in lower case are ignored", "debuglevel 2\nsavepath " + logs + "\n", 0600, 0, dflt},
        {"direct mode", "DebugLevel 1\nBufferedLog 0\nSavePath " + logs + "\n", 0600, 1, logs + "/"},
        {"a file others may write is not read", "DebugLevel 1\nSavePath " + logs + "\n", 0666, 0, dflt},
        {"an over-long folder keeps the default", "SavePath /" + std::string(250, 'd') + "\n", 0600, 0, dflt},
        {"no file", "", 0, 0, dflt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir / "Debug.conf").c_str());
        if (c.mode)
            dir.Write("Debug.conf", c.body, c.mode);
        // Reset for every row, so that the level found after the start cannot be one left by the
        // row before.
        DbgSetDebugLevel(0);
        InitializeDbg();
        EXPECT_EQ(gdwDebugLevel, c.dwLevel);
        EXPECT_EQ(blDebugInitialized, 1);
        EXPECT_EQ(std::string(szSavePath), c.save);
        EXPECT_EQ(std::string(szLogFile), c.save + "LXDrv.txt");
        // With BufferedLog 0 the line is in the file when DbgPrintf returns, so it can be read
        // back while the log is still running. The same row sets level 1, which the message needs,
        // and the line ends in CR LF.
        if (c.body.find("BufferedLog 0") != std::string::npos) {
            DbgPrintf(1, "at once");   // no writer thread in between
            EXPECT_NE(TestDir::Read(logs + "/LXDrv.txt").find("at once\r\n"), std::string::npos);
        }
        // Each row needs its own stop, or the next InitializeDbg would change nothing.
        TerminateDbg();
        EXPECT_EQ(blDebugInitialized, 0);
        EXPECT_EQ(pDbg, nullptr);
    }
}

// The two versions of the file name different folders, so the save path tells which one was read.
// The second is written while the log runs and takes effect at the start after TerminateDbg.
TEST_F(ClassicRuntimeTest, ASecondStartChangesNothingUntilTheStop)
{
    dir.Write("Debug.conf", "DebugLevel 0\nSavePath " + (dir / "first") + "\n");
    InitializeDbg();
    dir.Write("Debug.conf", "DebugLevel 0\nSavePath " + (dir / "second") + "\n");
    InitializeDbg();
    EXPECT_EQ(std::string(szSavePath), dir / "first/");
    TerminateDbg();
    InitializeDbg();
    EXPECT_EQ(std::string(szSavePath), dir / "second/");
}

TEST_F(ClassicRuntimeTest, UsbSettingsFileTable)
{
    struct Case {
        const char* name;
        const char* first;    // nullptr: no such file
        const char* second;
        uint32_t dwReset, dwTimeout;   // 99: kept as it was
    };
    // The two files are not merged: when the first holds just ResetUSB 3, the timeout of 8 in the
    // second is not taken and the variable stays at 99.
    const Case cases[] = {
        {"both keys", "ResetUSB 1\nResetUSBTimeout 500000\n", nullptr, 1, 500000},
        {"the second folder when the first has none", nullptr, "ResetUSB 2\nResetUSBTimeout 7\n", 2, 7},
        {"the first folder wins", "ResetUSB 3\n", "ResetUSB 4\nResetUSBTimeout 8\n", 3, 99},
        {"keys in lower case are ignored", "resetusb 1\nresetusbtimeout 5\n", nullptr, 99, 99},
        {"no file", nullptr, nullptr, 99, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir / "etc.conf").c_str());
        unlink((dir / "local.conf").c_str());
        if (c.first)
            dir.Write("etc.conf", c.first, 0644);
        if (c.second)
            dir.Write("local.conf", c.second, 0644);
        // 99 occurs in none of the files, so finding it again means that the start did not write
        // the variable.
        dwResetUSB = dwResetUSBTimeout = 99;
        fCPUSpeed = 0.0;
        InitializeDbg();
        EXPECT_EQ(dwResetUSB, c.dwReset);
        EXPECT_EQ(dwResetUSBTimeout, c.dwTimeout);
        EXPECT_EQ(fCPUSpeed, 100.0);
        TerminateDbg();
    }
    dwResetUSB = dwResetUSBTimeout = 0;
}

TEST(ClassicEnvironment, HeaderBlockLines)
{
    LogCapture log;
    const std::vector<std::string> m = log.Messages();
    // regex_match must cover the whole line, so the trailing spaces count. The date allows month
    // and day of one digit, whereas the day in the version line takes two places, the first of
    // which may be a space.
    const char* want[] = {
        R"(============Debug Start==========)",
        R"(Date: \d{4}/\d{1,2}/\d{1,2} \d\d:\d\d:\d\d)",
        R"(Process ID: [0-9a-f]+)",
        R"(OS name: Linux )",
        R"(communications network name: .* )",
        R"(implementation release level: .+ )",
        R"(release version level: .+ )",
        R"(hardware type: .+ )",
        R"(Driver dll \(.+\) version = \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} )",
    };
    // Asserted first because the loop indexes m up to the length of want. Further lines may follow
    // these.
    ASSERT_GE(m.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i)
        EXPECT_TRUE(std::regex_match(m[i], std::regex(want[i]))) << "[" << m[i] << "]";
}

TEST(ClassicHelpers, TickPathAndSpeed)
{
    fCPUSpeed = 0.0;
    DetectCPUSpeed();
    EXPECT_EQ(fCPUSpeed, 100.0);
    EXPECT_EQ(GetDriverPath(), DriverPath);
    EXPECT_STREQ(GetDriverPath(), "");
    LogToDV("ignored %d", 1);

    // Processor time, not wall time: spin until the process clock has moved.
    const uint32_t dwStart = MyGetTickCount();
    const clock_t start = clock();
    volatile unsigned long n = 0;
    while (clock() - start < CLOCKS_PER_SEC / 20)
        ++n;
    const uint32_t dwSpent = MyGetTickCount() - dwStart;
    // The loop spins for 50 ms of processor time. 40 leaves room for a coarse tick, and the bound
    // of 5000 would catch a count in microseconds, which would be about 50000.
    EXPECT_GE(dwSpent, 40u);
    EXPECT_LT(dwSpent, 5000u);
}
