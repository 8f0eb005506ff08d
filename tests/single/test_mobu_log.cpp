// The debug configuration and the log files, in the test's process, with the
// configuration read from a folder of the test.
#include "single/MobuLog.h"
#include "single/MobuLogSeams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A missing file reads as an empty string, so the tests treat a log that was not written like an
// empty one.
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// lstat looks at the name itself, so a link counts as present even when its target is gone.
bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Gives each test a folder of its own holding both the configuration and the logs. A test writes
// its text with Configure, calls DebugInitialize to have it read, logs something and looks at the
// files. The level and the folder are globals of the process, so SetUp and TearDown put them back
// around each test.
class MobuLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char szTemplate[] = "/tmp/mobulogXXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        root = szTemplate;
        save = root + "/save/";
        ASSERT_EQ(mkdir(save.c_str(), 0700), 0);
        conf = root + "/Debug.conf";
        // conf is not changed after this, so the pointer stays valid until TearDown takes it back.
        MobuSeamSetDebugConfigFile(conf.c_str());
        gDebugLevel = 0;
    }
    void TearDown() override
    {
        // The level and the file name are reset before DebugInitialize runs, so that call no
        // longer sees this test's configuration. The folder is removed last.
        gDebugLevel = 0;
        MobuSeamSetDebugConfigFile(nullptr);
        DebugInitialize();   // back to the default folder
        std::system(("rm -rf " + root).c_str());
    }
    void Configure(const std::string& text, mode_t mode = 0600)
    {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before its mode changes. chmod sets the exact mode, whatever the umask is.
        std::ofstream(conf, std::ios::trunc) << text;
        chmod(conf.c_str(), mode);
    }
    std::string Log(const char* pszFile = DebugFunctionFile) const { return ReadAll(save + pszFile); }
    // One line of each level 2 to 5 in the API log.
    static void LogLevels()
    {
        for (unsigned u = 2; u <= 5; ++u)
            LogOutput(u, DebugFunctionFile, "line of level %u", u);
    }

    std::string root, save, conf;
};

} // namespace

TEST_F(MobuLogTest, TheConfigurationDecidesWhichLinesAppear)
{
    struct Case {
        const char* pszName;
        std::string text;
        std::set<unsigned> levels;   // the levels of LogLevels' lines that appear
    };
    const std::string folder = "SavePath " + save + "\n";
    const std::string unslashed = "SavePath " + save.substr(0, save.size() - 1) + "\n";
    // Keys match only in their exact case. With a lower-case level key the level stays 0; with a
    // lower-case folder key the lines go elsewhere, so both cases expect nothing in this folder.
    // An overlong value or line leaves the earlier setting in force.
    const Case cases[] = {
        {"level 3", "DebugLevel 3\n" + folder, {2, 3}},
        {"lower-case keys", "debuglevel 3\n" + folder, {}},
        {"lower-case folder key", "DebugLevel 3\nsavepath " + save + "\n", {}},
        {"slash appended", "DebugLevel 2\n" + unslashed, {2}},
        {"later lines win", "DebugLevel 5\n" + folder + "DebugLevel 4\n", {2, 3, 4}},
        {"a value too long is ignored", "DebugLevel 3\n" + folder + "SavePath /" + std::string(300, 'x') + "\n", {2, 3}},
        {"a line too long is ignored", "DebugLevel 2\n" + folder + "DebugLevel 5 " + std::string(1100, ' ') + "x\n", {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The level is global and a configuration may fail to set it, so the previous case's value
        // must not carry over.
        gDebugLevel = 0;
        unlink((save + DebugFunctionFile).c_str());
        Configure(c.text);
        EXPECT_TRUE(DebugInitialize());
        LogLevels();
        const std::string log = Log();
        // Checks absent levels as well as present ones, so a line that should have been held back
        // fails the case too.
        for (unsigned u = 2; u <= 5; ++u)
            EXPECT_EQ(log.find("line of level " + std::to_string(u) + "\n") != std::string::npos, c.levels.count(u) == 1)
                << u;
    }
}

TEST_F(MobuLogTest, TheBannerOpensTheApiLog)
{
    Configure("DebugLevel 2\nSavePath " + save + "\n");
    ASSERT_TRUE(DebugInitialize());
    EXPECT_EQ(fCPUSpeed, 100.0);
    // regex_match has to cover the whole file, so an extra line before or after the banner fails
    // too. The driver path ends in the name of this test's binary; renaming the binary breaks the
    // pattern.
    const std::regex banner("============ Debug Start ============\n"
                            "Date: \\d+/\\d+/\\d+ \\d\\d:\\d\\d:\\d\\d\n"
                            "Process ID: [0-9a-f]+\n"
                            "OS name: .* \ncommunications network name: .* \nimplementation release level: .* \n"
                            "release version level: .* \nhardware type: .* \n"
                            "Driver dll \\(.*test_mobu_log\\) version = \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n \n");
    EXPECT_TRUE(std::regex_match(Log(), banner)) << Log();
}

TEST_F(MobuLogTest, WithoutATrustedConfigurationTheDefaultsStay)
{
    struct Case {
        const char* pszName;
        mode_t mode;
        bool blLink;
    };
    // Each case has one ground for refusal: 0666 lets others write, 0620 only the group, and the
    // link has an ordinary 0600 mode.
    const Case cases[] = {{"written by others", 0666, false}, {"written by the group", 0620, false}, {"a link", 0600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        gDebugLevel = 0;
        const std::string text = "DebugLevel 3\nSavePath " + save + "\n";
        if (c.blLink) {
            // The target has the right text and mode, so the link alone can be the reason for the
            // refusal.
            const std::string real = root + "/real.conf";
            std::ofstream(real) << text;
            chmod(real.c_str(), 0600);
            unlink(conf.c_str());
            ASSERT_EQ(symlink(real.c_str(), conf.c_str()), 0);
        } else {
            // Without the unlink, Configure would write into whatever already stands under that
            // name.
            unlink(conf.c_str());
            Configure(text, c.mode);
        }
        EXPECT_FALSE(DebugInitialize());
        EXPECT_EQ(gDebugLevel, 0u);
        // This relies on TearDown of the test before having restored the default folder.
        EXPECT_STREQ(DebugFilePath, "/tmp/DrvLog/");
    }
}

TEST_F(MobuLogTest, ASaveFolderTooLongForTheFileNamesKeepsTheDefault)
{
    // With "/", "mobuImageThread.txt" and its end one byte too many, then just enough.
    const std::string longest = "/" + std::string(260 - 1 - 19 - 1, 'd');
    Configure("DebugLevel 2\nSavePath " + longest + "\n");
    DebugInitialize();
    EXPECT_STREQ(DebugFilePath, "/tmp/DrvLog/");
    // Dropping the first character leaves 239, which makes exactly 260. Only the stored path is
    // compared, so the folder need not exist.
    const std::string fits = longest.substr(1);
    Configure("DebugLevel 2\nSavePath " + fits + "\n");
    DebugInitialize();
    EXPECT_EQ(std::string(DebugFilePath), fits + "/");
}

TEST_F(MobuLogTest, DeleteLogDeletesTheTextLogsOnlyWithALevel)
{
    const char* logs[] = {"mobuDll.txt", "mobuParam.txt", "mobuGammaTable.txt", "mobuImageThread.txt", "mobuVar.txt"};
    for (int iLevel : {0, 2}) {
        SCOPED_TRACE(iLevel);
        gDebugLevel = 0;
        for (const char* psz : logs)
            std::ofstream(save + psz) << "old line\n";
        // The delete key stands before SavePath, so the files have to be deleted in the folder
        // known once the whole text is read.
        Configure("DebugLevel " + std::to_string(iLevel) + "\nDELETELOG 1\nSavePath " + save + "\n");
        EXPECT_TRUE(DebugInitialize());
        for (const char* psz : logs) {
            const std::string text = ReadAll(save + psz);
            // Looks for the old text and not for a missing file, because the banner may already
            // have started a new log.
            EXPECT_EQ(text.find("old line") != std::string::npos, iLevel == 0) << psz;
        }
    }
}

TEST_F(MobuLogTest, LogFilesAreNewWithOwnerModeAndNeverFollowALink)
{
    Configure("DebugLevel 2\nSavePath " + save + "\n");
    ASSERT_TRUE(DebugInitialize());
    struct stat st;
    // The banner written by DebugInitialize has created this file, so its mode can be checked
    // without logging anything more.
    ASSERT_EQ(stat((save + DebugFunctionFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string victim = root + "/victim";
    std::ofstream(victim) << "mine\n";
    // The link stands where the parameter log would be created, so a writer that followed it would
    // change the victim file.
    ASSERT_EQ(symlink(victim.c_str(), (save + DebugParamFile).c_str()), 0);
    LogOutput(2, DebugParamFile, "%s", "not here");
    EXPECT_EQ(ReadAll(victim), "mine\n");
}

TEST_F(MobuLogTest, OutsideTextIsNeverAFormat)
{
    Configure("DebugLevel 2\nSavePath " + save + "\n");
    ASSERT_TRUE(DebugInitialize());
    // The percent signs arrive as an argument and must come out unchanged, with only the line end
    // added.
    LogOutput(2, DebugVarFile, "%s", "100% %n %s");
    EXPECT_EQ(Log(DebugVarFile), "100% %n %s\n");
}

TEST_F(MobuLogTest, LinesOfTwoThreadsStayWhole)
{
    Configure("DebugLevel 4\nSavePath " + save + "\n");
    ASSERT_TRUE(DebugInitialize());
    // The two lengths and letters differ, so a line mixed from both threads, or cut short, equals
    // neither string.
    const std::string a(700, 'a'), b(900, 'b');
    auto writer = [](const std::string* p) {
        for (int i = 0; i < 500; ++i)
            LogOutput(4, DebugImageThread, "%s", p->c_str());
    };
    std::thread ta(writer, &a), tb(writer, &b);
    ta.join();
    tb.join();
    std::istringstream lines(Log(DebugImageThread));
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line == a || line == b);
        ++n;
    }
    // Two threads of 500 lines each. The check inside the loop would not notice lines that are
    // missing altogether.
    EXPECT_EQ(n, 1000);
}

TEST_F(MobuLogTest, RawDumpsStartAtLevelSeven)
{
    unsigned char data[] = {0, 1, 2, 0xFF};
    // Level 7 has to come last, because the check after the loop needs it still in force.
    for (unsigned uLevel : {6u, 7u}) {
        SCOPED_TRACE(uLevel);
        Configure("DebugLevel " + std::to_string(uLevel) + "\nSavePath " + save + "\n");
        ASSERT_TRUE(DebugInitialize());
        EXPECT_TRUE(ImageOutput(DebugRawImageFile, data, sizeof data));
        EXPECT_TRUE(ImageOutput(DebugRawImageFile, data, sizeof data));
        // Two dumps of 4 bytes append to 8 at level 7. At level 6 the calls also return true but
        // leave nothing behind.
        EXPECT_EQ(ReadAll(save + DebugRawImageFile).size(), uLevel == 7 ? 8u : 0u);
        EXPECT_TRUE(DeleteImageFile(DebugRawImageFile));
        EXPECT_FALSE(Exists(save + DebugRawImageFile));
    }
    // At level 7 a missing file is a failed deletion; below it nothing is tried.
    EXPECT_FALSE(DeleteLogFile(DebugRawImageFile));
}
