// Each build of libmobudrv.so as a classic host drives it, loaded with
// dlopen, against the emulated classic scanner: the system's libusb under the
// driver, umockdev under libusb.
#include "MobuHostTest.h"
#include "MobuStubList.h"
#include "SimClassicDevice.h"
#include "SimUsb.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lxsim::Bytes;

// The exact traffic of one ability call, in order: both INQUIRY phases, then the NVM read.
// Comparing whole lists also catches an extra or repeated command.
const std::vector<Bytes> kAbilityReads = {kInquiryHeader, kInquiryWhole, kReadNvm};

// The device's record: the simulator's, with a few capability bytes of a real one.
Bytes TestInquiry()
{
    Bytes r = lxsim::SimClassicInquiry("Teton 2");
    r[39] = 0x20;
    const uint16_t wRes[] = {300, 600, 600, 1200};
    for (int i = 0; i < 4; ++i) {
        // The record holds its words big-endian: 300 = 0x012C is stored as 01 2C at bytes 40 and
        // 41. The ability structures return them little-endian, so the tests below also cover the
        // byte swap.
        r[40 + 2 * i] = uint8_t(wRes[i] >> 8);
        r[41 + 2 * i] = uint8_t(wRes[i]);
    }
    r[128] = 0x10;   // over-scan
    return r;
}

// The fixture owns the scanner and the bus but reaches the library through Driver(). Its globals
// are not members here, so SetUp and TearDown put back the state that one test could leave for the
// next.
class MobuHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Driver().IsLoaded()) << Driver().Error();
        ASSERT_TRUE(bus.InMockEnvironment()) << "run the USB tests under umockdev-wrapper";
        scanner.SetIds(MOBUDRV_TEST_VID, MOBUDRV_TEST_PID);
        scanner.SetInquiry(TestInquiry());
        scanner.SetReadData(0x69, Bytes(128, 0x5A));
        Driver().Var<int64_t>("lScanFlag") = 0;
    }
    void TearDown() override
    {
        // A test may leave the flag at 1, so it is cleared before the terminate to keep the driver
        // from seeming to scan.
        Driver().Var<int64_t>("lScanFlag") = 0;
        Driver().TerminateDriver();
    }
    // The scanner's IDs and record have to be set before this call if the driver is to find them.
    // pNode stays null until then, and the claim checks depend on it.
    lxsim::SimUsbDevice* Plug()
    {
        pNode = bus.AddDevice(usb);
        return pNode;
    }
    // The driver started on the plugged scanner, its abilities read once: the ability copy.
    InquiryBytes Start()
    {
        // The checks here are EXPECT and not ASSERT because a fatal assertion can only be used in
        // a function returning void. Clearing the journal at the end lets callers count just their
        // own traffic.
        MobuHost& d = Driver();
        EXPECT_NE(Plug(), nullptr);
        EXPECT_TRUE(d.InitializeDriver());
        EXPECT_TRUE(d.InitializeScanner());
        uint8_t bEx[142];
        EXPECT_TRUE(d.GetScannerAbilityEx(bEx));
        scanner.ClearJournal();
        return d.Var<InquiryBytes>("MyInquiryData");
    }
    // The next INQUIRY's second phase ends in a check condition (not ready).
    void FailNextInquiry()
    {
        lxsim::SimClassicFault fault;
        fault.iOpcode = 0x12;
        fault.sense = lxsim::SimClassicSense::Code(2, 0x0400);
        // An inquiry is two commands with the same opcode. Skipping one match lets the five-byte
        // header through and fails the request for the whole record.
        fault.dwSkip = 1;
        scanner.InjectFault(fault);
    }

    // The order of these members is also their order of construction, and destruction runs
    // backwards, so the bus is gone before the target and the scanner it was built on.
    lxsim::SimClassicDevice scanner;
    lxsim::SimClassicUsb usb{scanner};
    lxsim::SimUsbBus bus;
    lxsim::SimUsbDevice* pNode = nullptr;
};

TEST_F(MobuHostTest, LifeCycleRunsTwiceWithExactlyTheExchangesOfEachCall)
{
    MobuHost& d = Driver();
    ASSERT_NE(Plug(), nullptr);
    // The second round proves that the terminate leaves the library able to start again in the
    // same process.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        scanner.ClearJournal();
        ASSERT_TRUE(d.InitializeDriver());
        EXPECT_TRUE(scanner.Commands().empty()) << "the device is not searched at the driver's start";
        ASSERT_TRUE(d.InitializeScanner());
        EXPECT_EQ(scanner.Commands(), kInquiryPair);
        EXPECT_EQ(pNode->ClaimedInterfaces(), 1);
        EXPECT_EQ(std::memcmp(&d.Var<InquiryBytes>("InquiryData"), TestInquiry().data(), kInquirySize), 0);

        scanner.ClearJournal();
        uint8_t bSmall[44];
        std::memset(bSmall, 0xEE, sizeof bSmall);
        ASSERT_TRUE(d.GetScannerAbility(bSmall));
        EXPECT_EQ(scanner.Commands(), kAbilityReads);
        // The explicit length of 8 brings the terminator into the comparison, which a plain C
        // string would drop.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bSmall), 8), std::string("Teton 2\0", 8));
        EXPECT_EQ(bSmall[14] | bSmall[15] << 8, 600) << "the maximum X resolution, W[44]";

        scanner.ClearJournal();
        // A nonzero start value lets the later check for 0 show that the call really sets
        // gModelType.
        d.Var<uint32_t>("gModelType") = 1;
        uint8_t bEx[142] = {};
        ASSERT_TRUE(d.GetScannerAbilityEx(bEx));
        EXPECT_EQ(scanner.Commands(), kAbilityReads);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bEx + 40), 8), std::string("USB 2.0\0", 8));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bEx + 52), 4), std::string("USB\0", 4));
        // The eight-letter vendor name gives up its last letter to the terminator, so the expected
        // text is "SIMVEND" and a zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bEx), 8), std::string("SIMVENDR").substr(0, 7) + '\0');
        EXPECT_EQ(bEx[90] | bEx[91] << 8, 300);
        EXPECT_EQ(bEx[96] | bEx[97] << 8, 1200);
        EXPECT_EQ(d.Var<uint32_t>("gModelType"), 0u);
        EXPECT_EQ(d.Var<uint32_t>("MaxSizeRead"), 0x4000u);
        EXPECT_EQ(d.Var<uint32_t>("scannermaxwidth"), 2550u);
        EXPECT_EQ(d.Var<uint32_t>("OverScanFlag"), 1u);
        EXPECT_EQ(std::memcmp(&d.Var<InquiryBytes>("MyInquiryData"), TestInquiry().data(), kInquirySize), 0);

        scanner.ClearJournal();
        uint8_t bStatus = 0xEE;
        // Nonzero start values tell a zero that was written from an output left untouched.
        uint64_t qwStatus = 0xEE, qwLast = 0xEE;
        EXPECT_TRUE(d.GetScannerStatus(&bStatus));
        EXPECT_TRUE(d.GetScannerStatusEx(&qwStatus));
        EXPECT_TRUE(d.GetLastStatusCode(&qwLast));
        EXPECT_EQ(bStatus, 0);
        EXPECT_EQ(qwStatus, 0u);
        EXPECT_EQ(qwLast, 0u);
        uint8_t bWord[2] = {0xEE, 0xEE};
        EXPECT_TRUE(d.GeneralOperation(1, 2, 3, 1, bWord));
        EXPECT_EQ(bWord[0] | bWord[1], 0);
        EXPECT_TRUE(scanner.Commands().empty()) << "status calls and the general read do not reach the device";

        ASSERT_TRUE(d.TerminateDriver());
        EXPECT_EQ(pNode->ClaimedInterfaces(), 0);
        // The journal was last cleared before the status calls, so this shows that the terminate
        // sends no command either.
        EXPECT_TRUE(scanner.Commands().empty());
    }
}

TEST_F(MobuHostTest, ResetScannerStartsAgainAndTheListIsAlwaysEmpty)
{
    MobuHost& d = Driver();
    ASSERT_NE(Plug(), nullptr);
    ASSERT_TRUE(d.InitializeDriver());
    ASSERT_TRUE(d.InitializeScanner());
    scanner.ClearJournal();
    ASSERT_TRUE(d.ResetScanner());
    EXPECT_EQ(scanner.Commands(), kInquiryPair);
    EXPECT_EQ(pNode->ClaimedInterfaces(), 1);
    // Claims() counts over the node's whole life, while ClaimedInterfaces() gives the present
    // state. One claim held and two made mean that the first was given back.
    EXPECT_EQ(pNode->Claims(), 2) << "released at the terminate, claimed again";

    uint64_t qwList = 0xEEEE;
    uint32_t dwCount = 0xEE;
    EXPECT_TRUE(d.GetDeviceList(&qwList, &dwCount));
    EXPECT_EQ(qwList, 0u);
    EXPECT_EQ(dwCount, 0u);
    EXPECT_FALSE(d.GetDeviceList(nullptr, &dwCount));
    EXPECT_EQ(d.ErrCode(), kParameterError);
}

TEST_F(MobuHostTest, ResetScannerStopsAtTheFirstFailure)
{
    MobuHost& d = Driver();
    // Nothing is plugged here, yet the driver's start succeeds, because the device is not looked
    // for until the scanner is initialized.
    ASSERT_TRUE(d.InitializeDriver());
    // No scanner: the driver starts again, the search fails.
    EXPECT_FALSE(d.ResetScanner());
    EXPECT_EQ(d.ErrCode(), kNotFound);
}

TEST_F(MobuHostTest, StartUpFailuresGiveTheDriversOwnCodes)
{
    MobuHost& d = Driver();
    // A scanner of another product: nothing this build drives.
    scanner.SetIds(MOBUDRV_TEST_VID, MOBUDRV_TEST_PID == 0x2AA9 ? 0x1A2A : 0x2AA9);
    ASSERT_NE(Plug(), nullptr);
    ASSERT_TRUE(d.InitializeDriver());
    EXPECT_FALSE(d.InitializeScanner());
    EXPECT_EQ(d.ErrCode(), kNotFound);
    // The product is ruled out by its IDs alone, before any command is sent to it.
    EXPECT_TRUE(scanner.Commands().empty());
}

TEST_F(MobuHostTest, InquiryFailingAfterTheDeviceWasFoundGives162)
{
    MobuHost& d = Driver();
    ASSERT_NE(Plug(), nullptr);
    FailNextInquiry();
    ASSERT_TRUE(d.InitializeDriver());
    EXPECT_FALSE(d.InitializeScanner());
    EXPECT_EQ(d.ErrCode(), kInquiryFailure) << "in place of the sense's 2009";
    // Index 2 follows the header INQUIRY and the failed whole INQUIRY, so at least three commands
    // have to exist before it is read.
    ASSERT_GE(scanner.Commands().size(), 3u);
    EXPECT_EQ(scanner.Commands()[2][0], 0x03) << "the check condition was answered by REQUEST SENSE";
}

TEST_F(MobuHostTest, AFailedAbilityReadLeavesTheRecordZeroAndTheCopyAsItWas)
{
    MobuHost& d = Driver();
    const InquiryBytes before = Start();
    FailNextInquiry();
    uint8_t bSmall[44];
    std::memset(bSmall, 0xEE, sizeof bSmall);
    EXPECT_FALSE(d.GetScannerAbility(bSmall));
    // All 44 bytes have lost their 0xEE fill, so a caller that ignores the failure finds zeros and
    // no stale data.
    EXPECT_EQ(std::vector<uint8_t>(bSmall, bSmall + 44), std::vector<uint8_t>(44, 0));
    EXPECT_EQ(d.Var<InquiryBytes>("MyInquiryData"), before);
    EXPECT_FALSE(d.GetScannerAbility(nullptr));
    EXPECT_EQ(d.ErrCode(), kParameterError);
}

TEST_F(MobuHostTest, WhileAScanRunsEveryBracketedCallIsRefusedWithoutTraffic)
{
    MobuHost& d = Driver();
    const InquiryBytes before = Start();

    // Setting the exported flag directly stands for a running scan, so no scan thread is needed.
    d.Var<int64_t>("lScanFlag") = 1;
    struct Call {
        const char* pszName;
        bool (*call)();
    };
    // The buffers are static because the calls are plain function pointers: a lambda without
    // captures converts to one, and it may use static locals but no automatic ones.
    static uint8_t s_small[44], s_ex[142];
    const Call calls[] = {
        {"InitializeDriver", [] { return Driver().InitializeDriver(); }},
        {"InitializeScanner", [] { return Driver().InitializeScanner(); }},
        {"GetScannerAbility", [] { return Driver().GetScannerAbility(s_small); }},
        {"GetScannerAbilityEx", [] { return Driver().GetScannerAbilityEx(s_ex); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.pszName);
        // ErrCode() gives access to the driver's variable itself. Resetting it shows that each
        // call sets kBusy anew.
        d.ErrCode() = 0;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(d.ErrCode(), kBusy);
    }
    EXPECT_TRUE(scanner.Journal().empty());
    EXPECT_EQ(d.Var<InquiryBytes>("MyInquiryData"), before);
    // The interface is still claimed, so the refused InitializeDriver did not tear down the
    // connection in use.
    EXPECT_EQ(pNode->ClaimedInterfaces(), 1);
}

TEST_F(MobuHostTest, EveryExportWithoutWorkSucceedsWithNullArguments)
{
// Turns each entry of the stub list into its quoted name and a comma, so the array below follows
// the list without a second copy of the names. The fixed count of 39 has to be changed along with
// the list.
#define MOBU_NAME(name, entry) #name,
    const char* const kStubs[] = {MOBU_TEST_STUBS(MOBU_NAME)};
#undef MOBU_NAME
    static_assert(sizeof kStubs / sizeof *kStubs == 39, "the stubs of the API");
    ASSERT_NE(Plug(), nullptr);
    using Stub = bool(void*, void*, void*, void*, void*, void*);
    for (const char* pszName : kStubs) {
        SCOPED_TRACE(pszName);
        // The names are looked up at run time and called through one signature of six pointers.
        // The driver was not initialized in this test, so the stubs have to succeed without that.
        Stub* f = Driver().Fn<Stub>(pszName);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    EXPECT_TRUE(scanner.Journal().empty());
}

} // namespace
