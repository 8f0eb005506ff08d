// The calls that need no device, in the test's process: the status calls,
// the general operation, the busy bracket's refusal and the log lines of the
// exports.
#include "MobuStubList.h"

#include "single/MobuApi.h"
#include "single/MobuApiSeams.h"
#include "single/MobuExport.h"
#include "single/MobuLogSeams.h"
#include "single/MobuService.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// The entry number is not needed for a declaration, but the list passes two arguments, so the
// macro must take both. The C linkage lets the names match those of the exports.
#define MOBU_DECLARE(name, entry) extern "C" bool name();
MOBU_TEST_STUBS(MOBU_DECLARE)
#undef MOBU_DECLARE

namespace {

// A log folder of the test's own at the given level; the lines of the API log.
class MobuLogTest : public ::testing::Test {
protected:
    // The order matters: the file must exist and the seam must point to it before DebugInitialize
    // runs.
    void SetUp() override
    {
        // The seam keeps the pointer: the path lives as long as the test.
        conf = dir.Write("Debug.conf", "DebugLevel " + std::to_string(Level()) + "\nSavePath " + dir.path() + "\n");
        MobuSeamSetDebugConfigFile(conf.c_str());
        ASSERT_TRUE(DebugInitialize());
        MobuSetErrCode(0);
        lScanFlag = 0;
        // Comes last, so that lines written during the set-up are not counted as the test's.
        Clear();
    }
    // The flag, the level and the seam are globals of the process and would reach the next test.
    // The seam lets go of the path here, while conf still exists.
    void TearDown() override
    {
        lScanFlag = 0;
        gDebugLevel = 0;
        MobuSeamSetDebugConfigFile(nullptr);
    }
    // Called from SetUp and not from a constructor, so the override of a derived fixture is
    // already in force.
    virtual unsigned Level() const { return 3; }

    // The result is ignored because there may be no log yet.
    void Clear() const { std::remove((dir / "mobuDll.txt").c_str()); }
    std::vector<std::string> Logged() const
    {
        std::istringstream in(TestDir::Read(dir / "mobuDll.txt"));
        std::vector<std::string> v;
        for (std::string line; std::getline(in, line);)
            v.push_back(line);
        return v;
    }

    TestDir dir;
    std::string conf;
};

using Lines = std::vector<std::string>;

// EndLock runs even when StartLock refused, so leaving the bracket must not depend on having
// entered it. The figure after Out is the result: 0 for the refused StartLock, 1 for EndLock.
TEST_F(MobuLogTest, ARefusedBracketSkipsTheWorkButStillLeavesIt)
{
    // Stands for a scan in progress, which is what makes StartLock refuse. TearDown takes it back.
    lScanFlag = 1;
    EXPECT_FALSE(InitializeScanner());
    EXPECT_EQ(MobuErrCode(), 2000u);
    EXPECT_EQ(Logged(), (Lines{"In   0 : InitializeScanner :", "In   0 : StartLock :", "Out  0 : StartLock :",
                              "In   0 : EndLock :", "Out  1 : EndLock :", "Out  0 : InitializeScanner :"}));

    // The driver's start reads its configuration first, then is refused too.
    Clear();
    EXPECT_FALSE(InitializeDriver());
    EXPECT_EQ(MobuErrCode(), 2000u);
    const Lines lines = Logged();
    // Stops the test before front and back are used on an empty list.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "============ Debug Start ============");
    // Only the presence of this line is checked, since reading the configuration may log lines of
    // its own around it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "In   1 : InitializeDriver :"), lines.end());
    EXPECT_EQ(lines.back(), "Out  0 : InitializeDriver :");
}

// Exceptions end as a false result and a code: bad_alloc gives 2006, an exception of another type,
// here an int, gives 2999.
TEST_F(MobuLogTest, AWorkThatThrowsFailsWithItsCodeAndLeavesTheBracket)
{
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    EXPECT_FALSE(MobuExport("Probe", [] { return MobuBracket([]() -> bool { throw std::bad_alloc(); }); }));
    EXPECT_EQ(MobuErrCode(), 2006u);
    EXPECT_FALSE(MobuExport("Probe", []() -> bool { throw 1; }));
    EXPECT_EQ(MobuErrCode(), 2999u);
    const Lines lines = Logged();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "In   0 : Probe :");
    // Found although the work threw, so the lock is given back on this path too. It can only come
    // from the first call, as the second has no bracket.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Out  1 : EndLock :"), lines.end());
    EXPECT_EQ(lines.back(), "Out  0 : Probe :");
}

TEST_F(MobuLogTest, EachExportWithoutWorkWritesItsTwoLines)
{
    struct Stub {
        const char* pszName;
        bool (*call)();
        int iEntry;
    };
// One list entry yields the name as text, the function's address and the number expected in its
// entry line, so the three cannot drift apart.
#define MOBU_ROW(name, entry) {#name, &name, entry},
    const Stub kStubs[] = {MOBU_TEST_STUBS(MOBU_ROW)};
#undef MOBU_ROW
    for (const Stub& s : kStubs) {
        SCOPED_TRACE(s.pszName);
        // Each stub is judged by its own two lines, so those of the one before must go first.
        Clear();
        EXPECT_TRUE(s.call());
        const std::string name = s.pszName;
        EXPECT_EQ(Logged(), (Lines{"In   " + std::to_string(s.iEntry) + " : " + name + " :", "Out  1 : " + name + " :"}));
    }
}

TEST_F(MobuLogTest, TheUsbLibraryFailingToOpenOrCloseGives153)
{
    // The two functions replace opening and closing the USB library, and both report failure, so
    // neither call needs a real library to fail.
    MobuSeamSetUsbLibrary([] { return false; }, [] { return false; });
    EXPECT_FALSE(InitializeDriver());
    EXPECT_EQ(MobuErrCode(), 153u);
    // Without this, the 153 left by InitializeDriver would satisfy the second check as well.
    MobuSetErrCode(0);
    EXPECT_FALSE(TerminateDriver());
    EXPECT_EQ(MobuErrCode(), 153u);
    // The seam is global, so the failing functions must be taken out again before other tests run.
    MobuSeamSetUsbLibrary(nullptr, nullptr);
}

TEST_F(MobuLogTest, NullHostRecordsAreRefusedBeforeTheBracket)
{
    uint64_t qwList = 0;
    uint32_t dwCount = 0;
    struct Row {
        const char* pszName;
        bool ok;
    };
    // The calls run while the array is being filled, in the order written; the loop only looks at
    // the stored results.
    const Row rows[] = {
        {"GetScannerAbility", GetScannerAbility(nullptr)},
        {"GetScannerAbilityEx", GetScannerAbilityEx(nullptr)},
        {"GetDeviceList", GetDeviceList(nullptr, &dwCount)},
        {"GetDeviceList", GetDeviceList(&qwList, nullptr)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        EXPECT_FALSE(r.ok);
    }
    // The code is the one left by the last call. The log covers all four: two lines each make the
    // 8 below, with no StartLock among them.
    EXPECT_EQ(MobuErrCode(), 2005u);
    const Lines lines = Logged();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "In   0 : StartLock :"), 0);
    EXPECT_EQ(lines.size(), 8u) << "the entry and exit lines of each call";
}

TEST_F(MobuLogTest, TheMappingsLogAtLevel3)
{
    LX_InquiryData inquiry{};
    tagScannerAbility small{};
    // Left unset on purpose: the extended mapping zeroes the record itself. The small one above is
    // cleared by the caller.
    SCANNERABILITYEX ex;
    InquiryToScannerAbility(&inquiry, &small);
    InquiryToScannerAbilityEx(&inquiry, &ex);
    EXPECT_EQ(Logged(), (Lines{"In   0 : InquiryToScannerAbility :", "Out  1 : InquiryToScannerAbility :",
                              "In   0 : InquiryToScannerAbilityEx :", "Out  1 : InquiryToScannerAbilityEx :"}));
}

class MobuLevel2Test : public MobuLogTest {
    // At this level the log lines expected by the tests below are those of the calls themselves,
    // without the StartLock and EndLock lines seen at level 3.
    unsigned Level() const override { return 2; }
};

// A null pointer does not make these calls return false. They return true and leave 2005 as the
// code, so a host learns of it only through the code.
TEST_F(MobuLevel2Test, StatusCallsStoreTheCodeOrRefuseANullPointer)
{
    MobuSetErrCode(0x1234);
    uint8_t b = 0xEE;
    uint64_t q = 0xEE;
    EXPECT_TRUE(GetScannerStatus(nullptr, nullptr, nullptr, &b));
    EXPECT_EQ(b, 0x34) << "the low byte of the code";
    EXPECT_TRUE(GetScannerStatusEx(nullptr, nullptr, nullptr, &q));
    EXPECT_EQ(q, 0x1234u);

    EXPECT_TRUE(GetScannerStatus(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(MobuErrCode(), 2005u);
    // Puts another code in place, so that the 2005 checked next is the work of this call and not
    // of the one before.
    MobuSetErrCode(7);
    Clear();
    EXPECT_TRUE(GetScannerStatusEx(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(MobuErrCode(), 2005u);
    EXPECT_EQ(Logged(), (Lines{"In   0 : GetScannerStatusEx :", "Out  1 : GetScannerStatusEx : 2005"}));
    MobuSetErrCode(7);
    EXPECT_TRUE(GetLastStatusCode(nullptr, nullptr));
    EXPECT_EQ(MobuErrCode(), 2005u);
}

// Codes 2009 and 3011 leave the host's variable untouched, while their neighbours 2010 and 3012
// are stored like any other code in the table, including 0.
TEST_F(MobuLevel2Test, TheLastStatusCodeKeepsTheHostsValueWhileAPolledCodeStands)
{
    struct Row {
        uint32_t dwCode;
        uint64_t qwExpected;
    };
    const Row rows[] = {{2009, 77}, {3011, 77}, {0, 0}, {2019, 2019}, {2010, 2010}, {3012, 3012}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dwCode);
        MobuSetErrCode(r.dwCode);
        uint64_t q = 77;
        Clear();
        EXPECT_TRUE(GetLastStatusCode(nullptr, &q));
        EXPECT_EQ(q, r.qwExpected);
        EXPECT_EQ(MobuErrCode(), r.dwCode) << "reading the code does not change it";
        // The line shows the host's variable after the call, not the code: for 2009 it reads
        // status = 77.
        EXPECT_EQ(Logged().back(), "Out  1 : GetLastStatusCode : status = " + std::to_string(r.qwExpected));
    }
}

// The general operation reads four INQUIRY words, gated by the start-up copy
// and taken from the ability copy.
class MobuGeneralTest : public ::testing::Test {
protected:
    // The two copies get different contents on purpose: the gates start closed in one and the
    // values stand in the other, so a read that takes the wrong copy shows.
    void SetUp() override
    {
        std::memset(&InquiryData, 0, sizeof InquiryData);
        std::memset(&MyInquiryData, 0, sizeof MyInquiryData);
        for (uint8_t n : {134, 136, 138, 140}) {
            MyInquiryData.bData[n] = static_cast<uint8_t>(n);   // W[n] = n * 256 + n + 1
            MyInquiryData.bData[n + 1] = static_cast<uint8_t>(n + 1);
        }
        wiaflag = 0;
        MobuSetErrCode(0);
    }
    // The words have their high byte first, so setting the second byte makes W[n] equal to 1,
    // enough to open the gate.
    static void OpenGate(uint8_t n) { InquiryData.bData[n + 1] = 1; }
};

TEST_F(MobuGeneralTest, ReadsFillTheElementsAndTheTaggedWord)
{
    constexpr uint8_t G = 0xEE;   // a byte the read must not touch
    struct Row {
        const char* pszCase;
        uint8_t bOp;
        uint16_t wTag;
        uint32_t dwType;
        uint16_t wCount;
        int iGate;                 // INQUIRY offset of the open gate, -1 none
        std::vector<uint8_t> expected;
    };
    // The word is stored low byte first: tag 3 reads W[134] = 0x8687 and gives 0x87, 0x86.
    // Elements times size is zeroed first, so tag 5 with two 2-byte elements ends in 0, 0. A
    // single byte cannot hold the word and stays 0, while two 1-byte elements can. Unknown types
    // have size 0, so nothing is written.
    const Row rows[] = {
        {"tag 1, gate open", 1, 1, 3, 1, 138, {0x8B, 0x8A, G, G, G, G, G, G, G, G}},
        {"tag 3", 1, 3, 3, 1, 134, {0x87, 0x86, G, G, G, G, G, G, G, G}},
        {"tag 5", 1, 5, 3, 2, 140, {0x8D, 0x8C, 0, 0, G, G, G, G, G, G}},
        {"tag 7 in a 64-bit element", 1, 7, 15, 1, 136, {0x89, 0x88, 0, 0, 0, 0, 0, 0, G, G}},
        {"tag 1, gate closed", 1, 1, 3, 1, -1, {0, 0, G, G, G, G, G, G, G, G}},
        {"tag 1, another word's gate", 1, 1, 3, 1, 134, {0, 0, G, G, G, G, G, G, G, G}},
        {"tag 2 is zeros", 1, 2, 4, 2, 138, {0, 0, 0, 0, 0, 0, 0, 0, G, G}},
        {"count 0", 1, 1, 3, 0, 138, {G, G, G, G, G, G, G, G, G, G}},
        {"one 1-byte element", 1, 1, 2, 1, 138, {0, G, G, G, G, G, G, G, G, G}},
        {"two 1-byte elements", 1, 1, 9, 2, 138, {0x8B, 0x8A, G, G, G, G, G, G, G, G}},
        {"unknown type", 1, 1, 16, 4, 138, {G, G, G, G, G, G, G, G, G, G}},
        {"type 1", 1, 1, 1, 4, 138, {G, G, G, G, G, G, G, G, G, G}},
        {"send", 2, 1, 3, 1, 138, {G, G, G, G, G, G, G, G, G, G}},
        {"another operation", 7, 1, 3, 1, 138, {G, G, G, G, G, G, G, G, G, G}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszCase);
        // Closes the gate that the previous row opened and clears wiaflag, so that each row proves
        // again that the call sets it.
        SetUp();
        if (r.iGate >= 0)
            OpenGate(static_cast<uint8_t>(r.iGate));
        // The longest row writes 8 bytes, which leaves at least two to reveal a write past the
        // end.
        std::vector<uint8_t> data(10, G);
        EXPECT_TRUE(GeneralOperation(r.bOp, r.wTag, static_cast<DDS_DATA_TYPE>(r.dwType), r.wCount, data.data()));
        EXPECT_EQ(data, r.expected);
        EXPECT_EQ(wiaflag, 1u);
    }
}

// Tag 2 gives only zeros, so the number of zeroed bytes measures the element size. Type 3 with
// three elements must clear 6 of the 25 bytes and leave 19.
TEST_F(MobuGeneralTest, ElementSizesOfEveryTypeCode)
{
    const unsigned kSizes[] = {0, 0, 1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8, 0, 0};
    for (unsigned code = 0; code < sizeof kSizes / sizeof *kSizes; ++code) {
        SCOPED_TRACE(code);
        // Room for three elements of the largest size and one byte more, so even those leave a
        // byte to check.
        std::vector<uint8_t> data(3 * 8 + 1, 0xEE);
        EXPECT_TRUE(GeneralRead(2, static_cast<DDS_DATA_TYPE>(code), 3, data.data()));
        const size_t n = 3 * kSizes[code];
        EXPECT_EQ(std::count(data.begin(), data.begin() + n, 0), static_cast<long>(n));
        EXPECT_EQ(std::count(data.begin() + n, data.end(), 0xEE), static_cast<long>(data.size() - n));
    }
}

// One 2-byte element needs the buffer, so null is refused with 2005. With count 0, or with
// operation 2, nothing is written and null passes. The flag wiaflag is set even when the call is
// refused.
TEST_F(MobuGeneralTest, NullDataIsRefusedOnlyWhenSomethingWouldBeWritten)
{
    EXPECT_FALSE(GeneralOperation(1, 1, static_cast<DDS_DATA_TYPE>(3), 1, nullptr));
    EXPECT_EQ(MobuErrCode(), 2005u);
    EXPECT_EQ(wiaflag, 1u);
    MobuSetErrCode(0);
    EXPECT_TRUE(GeneralOperation(1, 1, static_cast<DDS_DATA_TYPE>(3), 0, nullptr));
    EXPECT_TRUE(GeneralOperation(2, 1, static_cast<DDS_DATA_TYPE>(3), 1, nullptr));
    EXPECT_EQ(MobuErrCode(), 0u);
}

// Refused by a running scan, so that only the calls' own lines appear.
TEST_F(MobuLevel2Test, ServiceCallsLogTheirOwnLinesAroundTheCallsTheyMake)
{
    NVMDATA r{};
    unsigned char b[24] = {};
    // Lambdas without captures convert to one plain function type, so calls with different
    // parameters fit in one table. Nested calls appear between the lines of their caller:
    // SetNVRAMValue reaches WriteNVMDataWithQualifier for kind 0 but not for kind 11. Spacing
    // counts too, as in the wider gap in that function's exit line.
    const struct {
        const char* pszCall;
        bool (*call)(NVMDATA&, unsigned char*);
        Lines lines;
    } rows[] = {
        {"ReadNVMData", [](NVMDATA& n, unsigned char*) { return ReadNVMData(&n); },
         {"In   0 : ReadNVMData :", "Out  0 : ReadNVMData :"}},
        {"WriteNVMDataWithQualifier", [](NVMDATA& n, unsigned char*) { return WriteNVMDataWithQualifier(&n, 20); },
         {"In   0 : WriteNVMDataWithQualifier :", "Out   0 : WriteNVMDataWithQualifier :"}},
        {"SetNVRAMValue kind 0", [](NVMDATA&, unsigned char*) { return SetNVRAMValue(nullptr, 0, 0); },
         {"In   0 : SetNVRAMValue :", "In   0 : WriteNVMDataWithQualifier :", "Out   0 : WriteNVMDataWithQualifier :",
          "Out  0 : SetNVRAMValue :"}},
        {"SetNVRAMValue kind 11", [](NVMDATA&, unsigned char*) { return SetNVRAMValue(nullptr, 0, 11); },
         {"In   0 : SetNVRAMValue :", "Out  0 : SetNVRAMValue :"}},
        {"TestNVM", [](NVMDATA&, unsigned char*) { return TestNVM(); },
         {"In   0 : TestNVM :", "In   0 : ReadNVMData :", "Out  0 : ReadNVMData :", "Out  0 : TestNVM :"}},
        {"TuneScanLength", [](NVMDATA&, unsigned char*) { return TuneScanLength(1, 300, 2); },
         {"In   0 : TuneScanLength : Portion = 2, Direction = 1, Line = 300", "Out  0 : TuneScanLength :"}},
        {"SendPowerOffTime", [](NVMDATA&, unsigned char*) { return SendPowerOffTime(240); },
         {"In   0 : SendPowerOffTime :", "Out  0 : SendPowerOffTime :"}},
        {"ReadPushButton", [](NVMDATA&, unsigned char* p) { return ReadPushButton(p); },
         {"In   0 : ReadPushButton :", "Out  0 : ReadPushButton :"}},
    };
    // Set once for all rows, since the refused calls leave it as it is.
    lScanFlag = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszCall);
        Clear();
        EXPECT_FALSE(row.call(r, b));
        EXPECT_EQ(Logged(), row.lines);
    }
}

} // namespace
