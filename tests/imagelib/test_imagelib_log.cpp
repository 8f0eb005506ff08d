/*
 * Drives the library's debug output from outside: each log test sets a level and a folder, sends
 * messages through MDBG or raw bytes through MDBG_RAWLv, then reads back the files that appear in
 * a temporary folder. The low bits of the level filter by importance, bit 30 turns on the raw
 * dumps and bit 31 takes part in time stamps and filtering. The settings are global, so a test has
 * to set its level before it writes. A last test, without the fixture, checks how the library
 * finds its own folder.
 */
#include "OwnEncode.h"

#include "imagelib/Interface.h"
#include "imagelib/debug.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <climits>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LogTest : public ::testing::Test {
protected:
    // A fatal assertion leaves only this helper, so after a failure here the test body still runs
    // on.
    void Use(uint32_t dwLevel) { ASSERT_TRUE(jpgSetDebugInfo(dwLevel, dir.path().c_str())); }
    std::string File(const char* name = QZ_LOG_FILE) const { return dir / name; }
    // Reads the file from disk at each call, so a message must have reached the file by the time
    // MDBG returns.
    std::string Log(const char* name = QZ_LOG_FILE) const { return TestDir::Read(File(name)); }
    TestDir dir;
};

TEST_F(LogTest, LevelFilter)
{
    struct Case {
        uint32_t dwDebugLevel, dwMessageLevel;
        bool blWritten;
    };
    // The numbers without the top bits are compared: message 0x80000002 counts as 2 and passes
    // level 3, while 0x80000003 counts as 3 and fails level 2. Bit 31 on the debug side alone adds
    // no level, so message 5 is dropped at 0x80000000. Bit 30 leaves the comparison as it is.
    const Case cases[] = {
        {0, 1, false},
        {1, 1, true},
        {1, 2, false},
        {3, 0x80000002, true},
        {2, 0x80000003, false},
        {0x80000000, 0x80000005, true},   // bit 31 on both sides lets everything through
        {0x80000000, 5, false},
        {0x40000002, 2, true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        Use(c.dwDebugLevel);
        // All cases append to one log, so each text carries its own number and a search cannot
        // find the message of an earlier case.
        const std::string text = "message " + std::to_string(i++) + "\n";
        MDBG(c.dwMessageLevel, "", "", "%s", text.c_str());
        EXPECT_EQ(Log().find(text) != std::string::npos, c.blWritten);
    }
}

TEST_F(LogTest, LineForm)
{
    Use(0x80000001);
    InitializeLib(nullptr);
    MDBG(1, "", "pre:", "plain %d\n", 7);
    const std::string log = Log();
    EXPECT_TRUE(std::regex_search(log, std::regex("^\nStart time:\t\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n\n")));
    // The library's own message has a right-aligned number of 11 places before the arrow, where
    // the plain message below has nothing but its prefix.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\n[ \\d]{10}\\d => \\[Interface:\\d+\\] InitializeLib Out: Success, nQZInitializeCount = 1\n")));
    EXPECT_NE(log.find("\npre:plain 7\n"), std::string::npos);   // no time stamp without bit 31
    // The first header has its text at index 1, after the newline, so a search from 5 steps over
    // it and can only find a second one.
    EXPECT_EQ(log.find("Start time:", 5), std::string::npos);    // once per process
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, OverSizedLogIsEmptiedAtTheFirstMessage)
{
    // The limit is 0x4000000 bytes, 67108864: one byte more empties the log, exactly that size
    // does not.
    for (off_t size : {off_t(0x4000000) + 1, off_t(0x4000000)}) {
        SCOPED_TRACE(size);
        TestDir fresh;
        const std::string name = size > 0x4000000 ? "big.log" : "limit.log";
        const std::string path = fresh / name;
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length without writing the data, which keeps a file of this size quick to make.
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
        ASSERT_TRUE(jpgSetDebugInfo(1, fresh.path().c_str()));
        MDBG(1, name.c_str(), "", "first\n");
        MDBG(1, name.c_str(), "", "second\n");
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (size > 0x4000000) {
            const std::string log = TestDir::Read(path);
            EXPECT_EQ(log.rfind("Delete the previous log data.\n\nStart time:\t", 0), 0u);
            // The second message follows the first directly, so the size check did not empty the
            // file again.
            EXPECT_NE(log.find("first\nsecond\n"), std::string::npos);
        } else {
            EXPECT_GT(st.st_size, size);   // kept and appended to
        }
    }
}

TEST_F(LogTest, NamesAreBounded)
{
    Use(1);
    // One character past the longest name allowed. That f49, the fiftieth name, is still written
    // below shows that this refused name took no place in the table.
    MDBG(1, std::string(51, 'n').c_str(), "", "too long a name\n");
    EXPECT_FALSE(TestDir::Exists(dir / std::string(51, 'n')));
    for (int i = 0; i < 60; ++i)
        MDBG(1, ("f" + std::to_string(i)).c_str(), "", "x\n");
    EXPECT_TRUE(TestDir::Exists(dir / "f49"));   // a table of 50 names
    EXPECT_FALSE(TestDir::Exists(dir / "f50"));
}

TEST_F(LogTest, FilesAreNeverReachedThroughLinks)
{
    // Both links exist before the first write, and the level allows both the message and the dump,
    // so only the refusal to follow a link keeps the target unchanged.
    const std::string target = dir.Write("target", "keep");
    ASSERT_EQ(symlink(target.c_str(), File().c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (dir / "dump.bin").c_str()), 0);
    Use(0x40000001);
    MDBG(1, "", "", "through a link?\n");
    MDBG_RAWLv(1, "data", 4, "dump.bin");
    EXPECT_EQ(TestDir::Read(target), "keep");
}

TEST_F(LogTest, RawDumps)
{
    Use(1);
    MDBG_RAWLv(1, "abc", 3, "a.bin");
    EXPECT_FALSE(TestDir::Exists(dir / "a.bin"));   // dumps need their own bit

    Use(0x40000003);
    MDBG_RAWLv(4, "abc", 3, "a.bin");               // above the level
    EXPECT_FALSE(TestDir::Exists(dir / "a.bin"));
    MDBG_RAWLv(3, "abcdef", 6, "a.bin");
    // The second dump is shorter on purpose: written over the first without truncating, the file
    // would read xyzdef.
    MDBG_RAWLv(3, "xyz", 3, "a.bin");                // replaces
    EXPECT_EQ(TestDir::Read(dir / "a.bin"), "xyz");
    MDBG_RAWLv(3, "up", 2, "../escaped.bin");       // stays in the folder
    EXPECT_FALSE(TestDir::Exists(dir.path() + "/../escaped.bin"));
    struct stat st;
    ASSERT_EQ(stat((dir / "a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The encoder's result goes to a dump named after the page.
TEST_F(LogTest, EncoderDumpsItsResult)
{
    Use(0x40000001);
    std::vector<uint8_t> img(32 * 16, 128);
    NIDATA ni = EncodeRecord(32, 16, 8, 2, 0x0A);
    // The file name takes the last four digits of the page number, so 12345 becomes 2345.
    ni.InImage.CurPages = 12345;
    unsigned char* pDes = nullptr;
    uint64_t ulSize = 0;
    long lStatus = 0;
    ASSERT_EQ(JpegEncoder(img.data(), &pDes, &ni, &ulSize, &lStatus), 0);
    // The length is given explicitly because JPEG data contains zero bytes. The result must still
    // be allocated here, so it is freed at the end.
    EXPECT_EQ(TestDir::Read(dir / "JPGJpegEn_2345_pDes.jpg"), std::string(reinterpret_cast<char*>(pDes), ulSize));
    const std::string log = Log();
    EXPECT_TRUE(std::regex_search(log, std::regex("\\[Interface:\\d+\\] JpegEncoder In\n")));
    EXPECT_TRUE(std::regex_search(log, std::regex("\\[Interface:\\d+\\] JpegEncoder Out: Msg=0, Status=0\n")));
    FreeMemory(pDes);
}

TEST_F(LogTest, MissingFolderWritesNothing)
{
    ASSERT_TRUE(jpgSetDebugInfo(0x80000001, (dir / "gone").c_str()));
    // That rmdir succeeds shows that jpgSetDebugInfo made the folder; the message after it must
    // not make it again.
    ASSERT_EQ(rmdir((dir / "gone").c_str()), 0);
    MDBG(1, "", "", "nowhere\n");
    EXPECT_FALSE(TestDir::Exists(dir / "gone"));
}

TEST(LibraryFolder, IsTheFolderOfTheModuleThatHoldsIt)
{
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&GetCurrentPath), &info), 0);
    std::string want = info.dli_fname;
    // Links in the module's path are resolved first, since the library reports the real folder,
    // with its closing slash.
    char szReal[PATH_MAX];
    ASSERT_NE(realpath(want.c_str(), szReal), nullptr);
    want = szReal;
    want = want.substr(0, want.rfind('/') + 1);

    char sz[300];
    ASSERT_EQ(GetCurrentPath(sizeof sz, sz), long(want.size()));
    EXPECT_EQ(std::string(sz), want);
    ASSERT_EQ(GetCurrentPath(sizeof sz, sz), long(want.size()));   // from the cache
    // A buffer of 5 takes 4 characters and the terminator, and the return value counts what was
    // written, not the full length.
    EXPECT_EQ(GetCurrentPath(5, sz), 4);
    EXPECT_EQ(std::string(sz), want.substr(0, 4));
    EXPECT_EQ(GetCurrentPath(0, sz), 0);
}

} // namespace
