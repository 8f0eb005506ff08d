/*
 * Drives the debug log through a configuration file and checks what ends up on disk. A test writes
 * Debug.conf, calls InitializeDbg, prints, and calls TerminateDbg before it reads the log, because
 * buffered lines are sure to be there only after that. The level is process-wide and outlives
 * TerminateDbg, so a later InitializeDbg can start from what an earlier call left. Buffered and
 * direct mode have to give the same line format, while plain lines without prefixes are written
 * when no writer runs.
 */
#include "core/LXDrvThreadType.h"
#include "core/dbg.h"
#include "core/lxapi.h"
#include "core/DbgSeams.h"

#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The separator is dropped, so a log line keeps its carriage return, which kPrefixed requires.
// Text that ends in the separator gives no empty last entry.
std::vector<std::string> Lines(const std::string& text, char end = '\n')
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line, end))
        out.push_back(line);
    return out;
}

// Every test gets its own configuration file and save folder.
class DbgTest : public ::testing::Test {
protected:
    void SetUp() override { LxSeamSetDebugConfigFile((dir / "Debug.conf").c_str()); }
    void TearDown() override
    {
        // Runs also when a failed ASSERT has left a test early, so the logger is shut down before
        // dir is destroyed. After a test that terminated by itself this is a repeated call.
        TerminateDbg();
        LxSeamSetDebugConfigFile(nullptr);
    }
    void Config(const std::string& body, mode_t mode = 0600) { dir.Write("Debug.conf", body, mode); }
    std::string SaveDir() const { return dir / "logs"; }
    std::string LogFile() const { return SaveDir() + "/LXDrv.txt"; }
    void MakeSaveDir() const { mkdir(SaveDir().c_str(), 0700); }
    std::string Log() const { return TestDir::Read(LogFile()); }

    TestDir dir;
};

// Group 1 is the thread indent and group 2 the message. Group 1 is greedy, so blanks at the start
// of a message would count as indent too.
const std::regex kPrefixed(R"(^[0-9a-f]+-[0-9a-f]+:\[\d{1,2}:\d{1,2}:\d{1,2}\.\d{6}\] : ( *)(.*)\r$)");

TEST_F(DbgTest, ConfigurationTable)
{
    struct Case {
        const char* name;
        std::string body;
        mode_t mode;
        bool wantLog;
    };
    const std::string save = "SavePath " + SaveDir() + "\n";
    // In the garbage row no other line sets a level, so its log appears only if "DebugLevel 2
    // extra" still counts while the bare key is passed over. The last two rows differ from the
    // first in the mode alone: 0620 has the group write bit 020, and 0666 has 002 for others as
    // well.
    const Case cases[] = {
        {"exact keys", "DebugLevel 1\n" + save, 0600, true},
        {"key in other case is ignored", "debuglevel 1\n" + save, 0600, false},
        {"later line overrides", "DebugLevel 1\n" + save + "DebugLevel 0\n", 0600, false},
        {"level 0 writes nothing", "DebugLevel 0\n" + save, 0600, false},
        {"direct mode", "DebugLevel 1\nBufferedLog 0\n" + save, 0600, true},
        {"garbage lines are skipped", "# hello\n\nDebugLevel\nDebugLevel 2 extra\n" + save, 0600, true},
        {"group-writable file is not trusted", "DebugLevel 1\n" + save, 0620, false},
        {"world-writable file is not trusted", "DebugLevel 1\n" + save, 0666, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir fresh;
        LxSeamSetDebugConfigFile((fresh / "Debug.conf").c_str());
        const std::string logs = fresh / "logs";
        mkdir(logs.c_str(), 0700);
        std::string body = c.body;
        // The bodies name the fixture's folder, so each case is redirected to its own and cannot
        // find another case's log. The new path must not contain the old one, or this search would
        // never end.
        for (size_t p; (p = body.find(SaveDir())) != std::string::npos;)
            body.replace(p, SaveDir().size(), logs);
        fresh.Write("Debug.conf", body, c.mode);
        SetDbgInf(0, nullptr); // start each case from level 0
        InitializeDbg();
        DbgPrintf(1, "hello %d", 42);
        TerminateDbg();
        const std::string log = TestDir::Read(logs + "/LXDrv.txt");
        EXPECT_EQ(!log.empty(), c.wantLog);
        if (c.wantLog) {
            EXPECT_NE(log.find("hello 42\r\n"), std::string::npos);
        }
    }
}

TEST_F(DbgTest, LinkedConfigurationIsNotFollowed)
{
    MakeSaveDir();
    const std::string real = dir.Write("real.conf", "DebugLevel 1\nSavePath " + SaveDir() + "\n");
    // The target is a complete configuration that would log at level 1, so a missing log shows
    // that the link was refused.
    ASSERT_EQ(symlink(real.c_str(), (dir / "Debug.conf").c_str()), 0);
    InitializeDbg();
    DbgPrintf(1, "x");
    TerminateDbg();
    EXPECT_FALSE(TestDir::Exists(LogFile()));
}

TEST_F(DbgTest, SavePathGetsItsSlashAndLogName)
{
    Config("DebugLevel 0\nSavePath " + SaveDir() + "\n");
    InitializeDbg();
    char buf[LX_DBG_PATH_MAX];
    DbgGetSavePath(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), SaveDir() + "/");
    DbgGetLogFile(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), LogFile());
}

TEST_F(DbgTest, OverlongSavePathIsRefused)
{
    // The path has 251 characters, and the slash and LXDrv.txt would bring it to 261. A refused
    // path gives the default folder, not a shortened path.
    Config("DebugLevel 0\nSavePath /" + std::string(250, 'd') + "\n");
    InitializeDbg();
    char buf[LX_DBG_PATH_MAX];
    DbgGetLogFile(buf, sizeof buf);
    EXPECT_STREQ(buf, "/tmp/DrvLog/LXDrv.txt");
}

TEST_F(DbgTest, HeaderAndLineFormat)
{
    MakeSaveDir();
    for (const char* mode : {"1", "0"}) {
        SCOPED_TRACE(mode);
        // The log is appended to across initialisations, so the second round has to start without
        // the first round's file.
        unlink(LogFile().c_str());
        Config(std::string("DebugLevel 2\nBufferedLog ") + mode + "\nSavePath " + SaveDir() + "\n");
        InitializeDbg();
        DbgPrintf(1, "message %s", "one");
        DbgPrintf(3, "too detailed");
        TerminateDbg();
        const auto lines = Lines(Log());
        // Guards the fixed indexes below: five header lines in a set order, then at least the one
        // message. More header lines may stand between them, which is why the message is looked up
        // with back().
        ASSERT_GE(lines.size(), 6u);
        std::vector<std::string> bodies;
        for (const auto& l : lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, kPrefixed)) << l;
            EXPECT_EQ(m[1].length(), 0);
            bodies.push_back(m[2]);
        }
        EXPECT_EQ(bodies[0], "============Debug Start============");
        EXPECT_TRUE(std::regex_match(bodies[1], std::regex(R"(Date: \d{4}/\d{1,2}/\d{1,2} \d\d:\d\d:\d\d)")));
        EXPECT_TRUE(std::regex_match(bodies[2], std::regex(R"(Process ID: [0-9a-f]+)")));
        EXPECT_TRUE(std::regex_match(bodies[3], std::regex(R"(Linux: Version .+)")));
        EXPECT_TRUE(std::regex_match(bodies[4], std::regex(R"(Driver LLD path \(/.+\) version = .+\..+)")));
        EXPECT_EQ(bodies.back(), "message one");
        EXPECT_EQ(Log().find("too detailed"), std::string::npos);
    }
}

TEST_F(DbgTest, ThreadColumnsIndentByFourSpaces)
{
    MakeSaveDir();
    Config("DebugLevel 1\nSavePath " + SaveDir() + "\n");
    InitializeDbg();
    std::thread t([] {
        // The two invented ids take columns 1 and 2, so this thread lands in column 3 and its line
        // is indented by 3 * 4 = 12 blanks.
        DbgNewThread(0x1111);
        DbgNewThread(0x2222);
        DbgNewThread(GetCurrentLxThreadId()); // column 3
        DbgPrintf(1, "in column three");
        DbgDelThread(GetCurrentLxThreadId());
        DbgPrintf(1, "back in column zero");
    });
    t.join();
    TerminateDbg();
    std::map<std::string, size_t> indent;
    for (const auto& l : Lines(Log())) {
        std::smatch m;
        if (std::regex_match(l, m, kPrefixed))
            indent[m[2]] = m[1].length();
    }
    EXPECT_EQ(indent["in column three"], 12u);
    EXPECT_EQ(indent["back in column zero"], 0u);
}

TEST_F(DbgTest, DumpLines)
{
    MakeSaveDir();
    Config("DebugLevel 1\nBufferedLog 0\nSavePath " + SaveDir() + "\n");
    InitializeDbg();
    unsigned char data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>(0xA0 + i);
    // A row holds 16 bytes, so 20 bytes give a full row and one of four, whose offset 16 prints as
    // 0010. The call with length 0 must add no row, or these two would not be the last lines.
    DbgDump(1, data, 20);
    DbgDump(1, data, 0);
    TerminateDbg();
    std::vector<std::string> bodies;
    for (const auto& l : Lines(Log())) {
        std::smatch m;
        if (std::regex_match(l, m, kPrefixed))
            bodies.push_back(m[2]);
    }
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies[bodies.size() - 2], "0000 : a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af ");
    EXPECT_EQ(bodies.back(), "0010 : b0 b1 b2 b3 ");
}

TEST_F(DbgTest, FallbackLinesHaveNoPrefixes)
{
    MakeSaveDir();
    // Before any initialisation the host's LXSetDebugMode makes plain lines.
    EXPECT_EQ(LXSetDebugMode(0, 1, SaveDir().c_str()), 0);
    DbgPrintf(1, "before init");
    Config("SavePath " + SaveDir() + "\n");
    InitializeDbg(); // keeps level 1 from LXSetDebugMode
    DbgPrintf(1, "with writer");
    TerminateDbg();
    // With the writer gone, output returns to plain lines, appended to the same file.
    DbgPrintf(1, "after terminate");
    const std::string log = Log();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. Plain lines end in a bare newline, the writer's in a carriage return and newline.
    EXPECT_EQ(log.rfind("*** DebugLevel: 1\n*** DebugPath: " + SaveDir() + "\nbefore init\n", 0), 0u) << log;
    EXPECT_NE(log.find("with writer\r\n"), std::string::npos);
    // The expected text is 15 characters and a newline, hence 16.
    EXPECT_EQ(log.substr(log.size() - 16), "after terminate\n");
}

TEST_F(DbgTest, WriterKeepsItsLevelAndPath)
{
    MakeSaveDir();
    const std::string other = dir / "other";
    Config("DebugLevel 0\nSavePath " + SaveDir() + "\n");
    InitializeDbg();
    SetDbgInf(3, other.c_str()); // creates the folder, raises the level
    // The writer took level 0 from the file when it was initialised, and the later 3 does not
    // reach it, so neither folder gets a log.
    DbgPrintf(1, "silent");
    TerminateDbg();
    EXPECT_FALSE(TestDir::Exists(LogFile()));
    EXPECT_FALSE(TestDir::Exists(other + "/LXDrv.txt"));
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    Config("DebugLevel 1\nSavePath " + SaveDir() + "\n");
    InitializeDbg();
    // Here the levels agree and only the path differs, which shows that the path is fixed at
    // initialisation as well.
    SetDbgInf(1, other.c_str());
    DbgPrintf(1, "still to the first file");
    TerminateDbg();
    EXPECT_NE(Log().find("still to the first file"), std::string::npos);
    EXPECT_FALSE(TestDir::Exists(other + "/LXDrv.txt"));
}

TEST_F(DbgTest, LongMessagesAreCutToWholeLines)
{
    MakeSaveDir();
    for (const char* mode : {"1", "0"}) {
        unlink(LogFile().c_str());
        Config(std::string("DebugLevel 1\nBufferedLog ") + mode + "\nSavePath " + SaveDir() + "\n");
        InitializeDbg();
        const std::string big(5000, 'x');
        DbgPrintf(1, "%s", big.c_str());
        DbgPrintf(1, "next");
        TerminateDbg();
        const auto lines = Lines(Log());
        ASSERT_GE(lines.size(), 2u);
        // Lines removed the newline, and + 1 counts it again: prefix, cut message, carriage return
        // and newline together fill LX_DBG_LINE_MAX exactly.
        EXPECT_EQ(lines[lines.size() - 2].size() + 1, LX_DBG_LINE_MAX);
        EXPECT_EQ(lines[lines.size() - 2].back(), '\r');
        EXPECT_TRUE(std::regex_match(lines.back(), kPrefixed));
    }
}

TEST_F(DbgTest, RawFilesAreSafeAndPrivate)
{
    MakeSaveDir();
    Config("DebugLevel 3\nSavePath " + SaveDir() + "\n");
    InitializeDbg();
    AppendDebugRawFile("page1.raw", "abc", 3);
    AppendDebugRawFile("page1.raw", "def", 3);
    EXPECT_EQ(TestDir::Read(SaveDir() + "/page1.raw"), "abcdef");
    struct stat st;
    ASSERT_EQ(stat((SaveDir() + "/page1.raw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    AppendDebugRawFile("../escape", "x", 1);
    EXPECT_FALSE(TestDir::Exists(dir / "escape"));
    // The first dot and the slash each become an underscore and the second dot stays, so the name
    // can no longer climb out of the save folder.
    EXPECT_EQ(TestDir::Read(SaveDir() + "/_._escape"), "x");

    const std::string victim = dir.Write("victim", "keep");
    ASSERT_EQ(symlink(victim.c_str(), (SaveDir() + "/linked.raw").c_str()), 0);
    AppendDebugRawFile("linked.raw", "evil", 4);
    EXPECT_EQ(TestDir::Read(victim), "keep");

    // A dump file that someone else planted (or owns) is not appended to.
    const std::string foreign = dir.Write("logs/foreign.raw", "theirs", 0666);
    // Giving a file to another user normally needs root, so the check is skipped when chown fails.
    // The group argument -1 leaves the group as it is.
    if (chown(foreign.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0) {
        AppendDebugRawFile("foreign.raw", "ours", 4);
        EXPECT_EQ(TestDir::Read(foreign), "theirs");
    }

    DeleteDebugRawFile("page1.raw");
    EXPECT_FALSE(TestDir::Exists(SaveDir() + "/page1.raw"));
}

// Many threads wrap the ring many times; every line must arrive whole, in order
// per thread, none lost, also the last ones before termination.
TEST_F(DbgTest, BufferedStressKeepsEveryLine)
{
    MakeSaveDir();
    Config("DebugLevel 1\nSavePath " + SaveDir() + "\n");
    InitializeDbg();
    constexpr int kThreads = 8;
    constexpr int kLines = 12000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            DbgNewThread(GetCurrentLxThreadId());
            std::mt19937 rng(t);
            for (int i = 0; i < kLines; ++i) {
                const int len = 1 + static_cast<int>(rng() % 200);
                const char c = static_cast<char>('a' + (i + t) % 26);
                DbgPrintf(1, "T%d #%d %d %s", t, i, len, std::string(static_cast<size_t>(len), c).c_str());
            }
            DbgDelThread(GetCurrentLxThreadId());
        });
    for (auto& th : threads)
        th.join();
    TerminateDbg();

    const std::regex body(R"(T(\d+) #(\d+) (\d+) ([a-z]+))");
    // Holds the line number expected next from each thread. It grows by one per line found, so a
    // lost, doubled or reordered line fails at the comparison with i.
    std::vector<int> next(kThreads, 0);
    for (const auto& l : Lines(Log())) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, kPrefixed)) << l;
        const std::string msg = m[2];
        std::smatch b;
        if (!std::regex_match(msg, b, body))
            continue; // header lines
        const int t = std::stoi(b[1]), i = std::stoi(b[2]), len = std::stoi(b[3]);
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ASSERT_EQ(static_cast<int>(b[4].length()), len);
        ASSERT_EQ(b[4].str(), std::string(static_cast<size_t>(len), static_cast<char>('a' + (i + t) % 26)));
        ++next[t];
    }
    // Lines missing at the very end leave no gap for the order check to notice; only this final
    // count reveals them.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines) << "thread " << t;
}

} // namespace
