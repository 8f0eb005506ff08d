// liblxlld.so loaded with dlopen against two emulated classic scanners of
// the device table (CKapok rows) on USB: the device list, the selection with
// its initial query, the operating device name, the ability records, the
// NVM record, ResetScanner and the end of the driver. Runs under
// umockdev-wrapper; the host uses the exported functions and globals alone.
#include "LxlldHost.h"

#include "SimClassicDevice.h"
#include "SimUsb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using lxsim::Bytes;

namespace {

constexpr uint16_t kVendor = LXLLD_TEST_VID;
constexpr uint16_t kKapok = 0x0F08;
// Size in bytes of one entry of the device list. Entry i starts at i * 1024, and the tests read
// its fields at fixed offsets from there.
constexpr uint32_t kRecord = 1024;

using ListFn = bool(uint8_t**, uint32_t*, uint32_t);
using DestroyFn = bool(uint8_t*);
using SelectFn = bool(const char*);
using NameFn = bool(char*, uint32_t);
using RecordFn = bool(void*);

// Builds the target text exactly as the driver spells it, with four uppercase hex digits, since
// the tests compare whole strings. The part before the serial takes 18 characters, so up to 45
// characters of serial fit.
std::string Name(const char* pszSerial)
{
    char sz[64];
    snprintf(sz, sizeof sz, "usb:0x%04X:0x%04X:%s", kVendor, kKapok, pszSerial);
    return sz;
}

// A scanner of the golden ability records below.
Bytes AbilityInquiry()
{
    // Fields not set below keep the simulator's defaults, and the golden records contain some of
    // those too, such as the vendor text.
    Bytes r = lxsim::SimClassicInquiry("KapokSim");
    // Inquiry words are big-endian while the records are little-endian: 300 is stored here as 01
    // 2C and expected there as 2C 01.
    auto w = [&](size_t at, uint16_t v) {
        r[at] = uint8_t(v >> 8);
        r[at + 1] = uint8_t(v);
    };
    r[36] = 0x20;
    r[38] = 6;
    r[39] = 0x20;
    w(40, 300);
    w(42, 600);
    w(44, 1200);
    w(46, 2400);
    r[50] = 0x08;
    r[63] = 3;
    r[64] = 2;
    // Eight different values, so that a shifted or swapped byte shows in the record.
    for (uint8_t i = 0; i < 8; ++i)
        r[65 + i] = uint8_t(i + 1);
    // The three words change places in the extended record: 0x0304 and 0x0506 come first and
    // 0x0102 last, giving 04 03 06 05 02 01 at offset 122.
    w(75, 0x0102);
    w(77, 0x0304);
    w(79, 0x0506);
    w(83, 3508);
    w(85, 2550);
    w(87, 0xFFFF);
    w(89, 300);
    r[92] = 0x5A;
    r[129] = 0x88;
    r[153] = 0x9A;
    r[154] = 0x98;
    return r;
}

class LxlldSelectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(host.Handle(), nullptr) << dlerror();
        bus = std::make_unique<lxsim::SimUsbBus>();
        ASSERT_TRUE(bus->InMockEnvironment()) << "run under umockdev-wrapper";
        // One serial is the beginning of the other, so a driver comparing only prefixes would pick
        // the wrong scanner. The vendor and product ids are the same for both.
        const char* serials[] = {"SN1", "SN12"};
        for (int i = 0; i < 2; ++i) {
            scanners[i].SetIds(kVendor, kKapok);
            scanners[i].SetSerial(serials[i]);
            targets[i] = std::make_unique<lxsim::SimClassicUsb>(scanners[i]);
            ASSERT_NE(bus->AddDevice(*targets[i]), nullptr);
        }
        ASSERT_TRUE(Call("InitializeDriver"));
        // The library stays loaded between tests and InitializeDriver keeps the target name, so a
        // leftover from an earlier test could steer the next selection.
        Var<uint8_t>("blTavorCheck") = 0;
        Var<char[256]>("szTargetDeviceName")[0] = '\0';
    }
    void TearDown() override
    {
        // The driver ends before the bus goes, so it is not left holding a device that has
        // vanished. Tests that stopped it themselves still pass here, as a repeated stop succeeds.
        EXPECT_TRUE(Call("TerminateDriver"));
        Var<char[256]>("szTargetDeviceName")[0] = '\0';
        bus.reset();
    }

    template <class T> T& Var(const char* pszName) { return *host.Sym<T>(pszName); }
    template <class F> F* Fn(const char* pszName) { return host.Sym<F>(pszName); }
    bool Call(const char* pszName) { return Fn<LxlldBoolFn>(pszName)(); }
    // Reads the failure pair straight from the globals, without the fallback to the message codes
    // that the status calls apply.
    std::pair<uint32_t, uint32_t> Status() { return {Var<uint32_t>("dwStatus"), Var<uint32_t>("dwStatusLong")}; }
    // Called right before a step, so that the commands counted afterwards belong to that step
    // alone.
    void ClearJournals()
    {
        for (auto& s : scanners)
            s.ClearJournal();
    }
    std::string Current()
    {
        char sz[256] = {};
        EXPECT_TRUE(Fn<NameFn>("GetOperatingDeviceName")(sz, sizeof sz));
        return sz;
    }
    // The scanner a target text names.
    lxsim::SimClassicDevice& Scanner(const std::string& name) { return scanners[name == Name("SN1") ? 0 : 1]; }

    LxlldHost& host = LxlldHost::Get();
    lxsim::SimClassicDevice scanners[2];
    std::unique_ptr<lxsim::SimClassicUsb> targets[2];
    // Members are destroyed in reverse order: the bus before the targets added to it, and those
    // before the scanners they were built on.
    std::unique_ptr<lxsim::SimUsbBus> bus;
};

} // namespace

TEST_F(LxlldSelectTest, ListsTheAttachedDevicesTheTableOrNothing)
{
    auto* list = Fn<ListFn>("GetDeviceList");
    auto* destroy = Fn<DestroyFn>("DestroyDeviceList");
    // Before any selection, and before the driver runs: a manager of the call's own.
    ASSERT_TRUE(Call("TerminateDriver"));
    uint8_t* p = nullptr;
    // A wrong preset, so that the 2 expected below must have been written by the call. The last
    // argument selects the list: 0 the attached devices, 1 the table, 2 nothing.
    uint32_t n = 99;
    ASSERT_TRUE(list(&p, &n, 0));
    ASSERT_EQ(n, 2u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* r = p + i * kRecord;
        names.push_back(reinterpret_cast<const char*>(r));
        // The expected name is rebuilt from the serial in the same record, so the check holds in
        // whichever order the two devices come.
        const std::string serial(reinterpret_cast<const char*>(r + 384));
        EXPECT_EQ(names.back(), Name(serial.c_str()));
        EXPECT_STREQ(reinterpret_cast<const char*>(r + 256), "Sim Classic");
        EXPECT_STREQ(reinterpret_cast<const char*>(r + 320), "SimClassic 1");
        uint16_t w[2];
        uint32_t dwKind;
        memcpy(w, r + 512, 4);
        memcpy(&dwKind, r + 640, 4);
        EXPECT_EQ(w[0], kVendor);
        EXPECT_EQ(w[1], kKapok);
        EXPECT_EQ(dwKind, 1u);
    }
    // Sorted because the enumeration order is not fixed; "SN1" sorts before "SN12".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{Name("SN1"), Name("SN12")}));
    EXPECT_TRUE(destroy(p));
    EXPECT_TRUE(destroy(p));   // freed once only (ASan tells)
    // An address the list call never returned is accepted and left alone; here it is a variable on
    // the stack, which must not reach free.
    EXPECT_TRUE(destroy(reinterpret_cast<uint8_t*>(&n)));

    ASSERT_TRUE(Call("InitializeDriver"));
    ASSERT_TRUE(list(&p, &n, 1));
    // The count and the row indexes 37 and 53 follow the driver's table, so a row added or moved
    // there changes them.
    ASSERT_EQ(n, 54u);
    char szFirst[32];
    snprintf(szFirst, sizeof szFirst, "usb:0x%04X:0x0A45", kVendor);
    EXPECT_STREQ(reinterpret_cast<const char*>(p), szFirst);
    const uint8_t* last = p + 53 * kRecord;
    EXPECT_STREQ(reinterpret_cast<const char*>(last), "tcpip:0.0.0.0:0::");
    uint32_t dwKind;
    memcpy(&dwKind, last + 640, 4);
    EXPECT_EQ(dwKind, 0x201u);
    const uint8_t* kapok = p + 37 * kRecord;
    uint16_t w[2];
    memcpy(w, kapok + 512, 4);
    EXPECT_EQ(w[0], kVendor);
    EXPECT_EQ(w[1], kKapok);
    EXPECT_TRUE(destroy(p));

    // p gets a non-null value and n still holds 54, so the empty result must be written to both.
    p = reinterpret_cast<uint8_t*>(&n);
    ASSERT_TRUE(list(&p, &n, 2));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);

    // Nowhere to write: refused, nothing made.
    EXPECT_FALSE(list(nullptr, &n, 1));
    EXPECT_EQ(Status(), std::make_pair(151u, 2005u));
    EXPECT_FALSE(list(&p, nullptr, 0));
}

TEST_F(LxlldSelectTest, SelectionQueriesOnlyTheDeviceItMakesCurrent)
{
    auto* select = Fn<SelectFn>("SelectDevice");
    ClearJournals();
    ASSERT_TRUE(Call("InitializeScanner"));
    // Without a target the driver takes the first device it finds. Which one that is can vary, so
    // the test asks and derives the other.
    const std::string first = Current();
    const std::string other = first == Name("SN1") ? Name("SN12") : Name("SN1");
    // The current device got the query (the Kapok model asks no NVM read), the other nothing.
    EXPECT_EQ(Scanner(first).Commands().size(), 2u);
    EXPECT_EQ(Scanner(first).Commands()[0][0], 0x12);
    EXPECT_TRUE(Scanner(other).Commands().empty());

    ClearJournals();
    // With a manager present SelectDevice switches at once and sends the query itself; no further
    // InitializeScanner is needed.
    ASSERT_TRUE(select(other.c_str()));
    EXPECT_EQ(Current(), other);
    EXPECT_EQ(Scanner(other).Commands().size(), 2u);
    EXPECT_TRUE(Scanner(first).Commands().empty());

    // The current one again: nothing is sent.
    ClearJournals();
    ASSERT_TRUE(select(other.c_str()));
    EXPECT_TRUE(Scanner(other).Commands().empty());

    // "SN1" names SN1 alone, never SN12, whichever is current.
    ASSERT_TRUE(select(Name("SN12").c_str()));
    // SN12 is current at this point, so a prefix comparison would take SN1 for the current device
    // and change nothing.
    ASSERT_TRUE(select(Name("SN1").c_str()));
    EXPECT_EQ(Current(), Name("SN1"));
    EXPECT_STREQ(Var<char[256]>("szTargetDeviceName"), Name("SN1").c_str());

    // A failed selection reports the error but leaves the former device in operation.
    EXPECT_FALSE(select(Name("SN7").c_str()));
    EXPECT_EQ(Status(), std::make_pair(129u, 2019u));
    EXPECT_EQ(Current(), Name("SN1"));

    // The empty text: the first device.
    ASSERT_TRUE(select(""));
    EXPECT_EQ(Current(), first);
}

TEST_F(LxlldSelectTest, TargetBeforeTheManagerAndTheHostsBusyFlag)
{
    auto* select = Fn<SelectFn>("SelectDevice");
    // No manager exists yet, so the call only stores the text; InitializeScanner acts on it later.
    ASSERT_TRUE(select(Name("SN12").c_str()));
    ClearJournals();
    ASSERT_TRUE(Call("InitializeScanner"));
    EXPECT_EQ(Current(), Name("SN12"));
    EXPECT_TRUE(scanners[0].Commands().empty());

    // A target no device matches: busy once when the host asks for it, then not found.
    ASSERT_TRUE(Call("TerminateDriver"));
    // The restart drops the manager, so the unknown name below is stored and accepted. With a
    // manager it would be refused at once, like SN7 in the test above.
    ASSERT_TRUE(Call("InitializeDriver"));
    // 321 characters in all, more than the 256-byte global holds: 255 are kept, followed by the
    // terminator.
    const std::string longName = Name("SN9") + std::string(300, 'x');
    ASSERT_TRUE(select(longName.c_str()));
    EXPECT_EQ(std::string(Var<char[256]>("szTargetDeviceName")), longName.substr(0, 255));
    // The flag works once: the first failure reports 162 and 2001 and clears it, so the same call
    // again gives the plain 129 and 2019.
    Var<uint8_t>("blTavorCheck") = 1;
    EXPECT_FALSE(Call("InitializeScanner"));
    EXPECT_EQ(Status(), std::make_pair(162u, 2001u));
    EXPECT_EQ(Var<uint8_t>("blTavorCheck"), 0);
    EXPECT_FALSE(Call("InitializeScanner"));
    EXPECT_EQ(Status(), std::make_pair(129u, 2019u));
}

TEST_F(LxlldSelectTest, OperatingDeviceNameIsCutToTheBuffer)
{
    auto* name = Fn<NameFn>("GetOperatingDeviceName");
    char sz[16];
    memset(sz, 'z', sizeof sz);
    ASSERT_TRUE(name(sz, 10));   // no manager: empty
    EXPECT_EQ(sz[0], '\0');
    ASSERT_TRUE(Fn<SelectFn>("SelectDevice")(Name("SN12").c_str()));
    ASSERT_TRUE(Call("InitializeScanner"));
    memset(sz, 'z', sizeof sz);
    // A size of 10 allows nine characters and the terminator at index 9; the 'z' at index 10 shows
    // that nothing was written beyond.
    ASSERT_TRUE(name(sz, 10));
    EXPECT_EQ(std::string(sz), Name("SN12").substr(0, 9));
    EXPECT_EQ(sz[10], 'z');
    memset(sz, 'z', sizeof sz);
    // With size 0 there is no room even for a terminator, so the call succeeds and leaves the
    // buffer untouched.
    ASSERT_TRUE(name(sz, 0));
    EXPECT_EQ(sz[0], 'z');
    EXPECT_FALSE(name(nullptr, 10));
    EXPECT_EQ(Status(), std::make_pair(151u, 2005u));
}

TEST_F(LxlldSelectTest, AbilityRecordsAreTheGoldenBytes)
{
    // Set before InitializeScanner, whose query fetches this data, and on both scanners because
    // either may become the current one.
    for (auto& s : scanners)
        s.SetInquiry(AbilityInquiry());
    ASSERT_TRUE(Call("InitializeScanner"));
    // The short record cuts the name to seven characters and a terminator, and lists 300, 1200 and
    // 2400 without the 600 that the extended record has.
    const uint8_t small[44] = {
        'K', 'a', 'p', 'o', 'k', 'S', 'i', 0, '1', '.', '0', 0,
        0x2C, 0x01, 0xB0, 0x04, 0x60, 0x09, 0x89, 0x01, 0xA0, 0x80,
        0xF6, 0x09, 0xB4, 0x0D, 0xF6, 0x09, 0xFF, 0xFF, 0x00, 0x03,
        0x00, 0x00, 0x04, 0x03, 0x06, 0x05, 0, 0, 0, 0, 0, 0,
    };
    // The numbers at the row ends are byte offsets. At 80 the two sizes stand in reverse of the
    // inquiry order: F6 09 is 2550, then B4 0D is 3508.
    const uint8_t ex[142] = {
        'S', 'I', 'M', 'V', 'E', 'N', 'D', 0, 0, 0, 0, 0,                                  // 0
        'K', 'a', 'p', 'o', 'k', 'S', 'i', 'm', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // 12
        '1', '.', '0', '0', 0, 0, 0, 0,                                                    // 32
        'U', 'S', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0,                                          // 40
        'U', 'S', 'B', 0, 0, 0, 0, 0,                                                      // 52
        1, 2, 3, 4, 5, 6, 7, 8,                                                            // 60
        0x05, 0x84, 0x31, 0x03, 0xF7, 0x8B, 0x41, 0x83, 0, 0, 0, 0,                        // 68
        0xF6, 0x09, 0xB4, 0x0D, 0xF6, 0x09, 0xFF, 0xFF, 0x2C, 0x01,                        // 80
        0x2C, 0x01, 0x58, 0x02, 0xB0, 0x04, 0x60, 0x09, 0xA0, 0x00, 0x80, 0x00, 0, 0,      // 90
        0x40, 0x90, 3, 2, 8, 1, 1, 8, 8, 2,                                                // 104
        0x00, 0x00, 0x08, 0x00, 0x00, 0x08, 0x08, 0x00,                                    // 114
        0x04, 0x03, 0x06, 0x05, 0x02, 0x01, 0x5A, 0, 0, 0x88, 0,                           // 122
        0x00, 0x00, 0x04, 0x08, 0x13, 0x21, 0, 0, 0,                                       // 133
    };
    uint8_t got[44];
    // The fill makes unwritten bytes visible: the zeros in the golden record, padding included,
    // have to come from the driver.
    memset(got, 0xEE, sizeof got);
    ASSERT_TRUE(Fn<RecordFn>("GetScannerAbility")(got));
    EXPECT_EQ(Bytes(got, got + 44), Bytes(small, small + 44));
    uint8_t gotEx[142];
    memset(gotEx, 0xEE, sizeof gotEx);
    ASSERT_TRUE(Fn<RecordFn>("GetScannerAbilityEx")(gotEx));
    EXPECT_EQ(Bytes(gotEx, gotEx + 142), Bytes(ex, ex + 142));
}

TEST_F(LxlldSelectTest, NvmRecordRoundTripsAndTheEndEndsTheDevice)
{
    ASSERT_TRUE(Call("InitializeScanner"));
    lxsim::SimClassicDevice& current = Scanner(Current());
    uint8_t record[128];
    for (int i = 0; i < 128; ++i)
        record[i] = uint8_t(i + 1);
    // The driver converts byte order for the device; the copy proves that it does so without
    // altering the host's record.
    uint8_t copy[128];
    memcpy(copy, record, sizeof copy);
    ASSERT_TRUE(Fn<RecordFn>("WriteNVMData")(record));
    EXPECT_EQ(0, memcmp(record, copy, sizeof copy));
    // The Kapok model writes with qualifier 2; RollerCount (73) went big-endian.
    const auto sent = current.Sent(0x85, 2);
    ASSERT_TRUE(sent);
    // Bytes 73 to 76 of the record hold 74, 75, 76, 77, so the device must get 77 first and 74
    // last. The round trip below could not show this: it would also pass if neither direction
    // swapped.
    EXPECT_EQ((*sent)[73], copy[76]);
    EXPECT_EQ((*sent)[76], copy[73]);
    uint8_t back[128];
    ASSERT_TRUE(Fn<RecordFn>("ReadNVMData")(back));
    EXPECT_EQ(0, memcmp(back, copy, sizeof copy));

    ASSERT_TRUE(Call("TerminateDriver"));
    ASSERT_TRUE(Call("InitializeDriver"));
    // A fresh start has no current device until InitializeScanner runs, so the record calls fail
    // instead of using the scanner from before the stop.
    EXPECT_FALSE(Fn<RecordFn>("ReadNVMData")(back));
    EXPECT_EQ(Status(), std::make_pair(129u, 2019u));
    EXPECT_FALSE(Fn<RecordFn>("GetScannerAbility")(back));
    EXPECT_EQ(Status(), std::make_pair(129u, 2019u));
}

TEST_F(LxlldSelectTest, ResetScannerRunsTheWholeCycleAgain)
{
    ASSERT_TRUE(Call("InitializeScanner"));
    const std::string first = Current();
    ClearJournals();
    ASSERT_TRUE(Call("ResetScanner"));
    EXPECT_NE(Var<void*>("pManager"), nullptr);
    // The target is still empty, so the new cycle ends at the first device again and sends it the
    // same two commands.
    EXPECT_EQ(Current(), first);
    EXPECT_EQ(Scanner(first).Commands().size(), 2u);

    // Its result is the selection's: a target that names no device fails it.
    ASSERT_TRUE(Fn<SelectFn>("SelectDevice")(Name("SN12").c_str()));
    // Written directly into the global, because SelectDevice would refuse the unknown name while a
    // manager exists. The reset must then go by this text and fail, although SN12 was working
    // before.
    Var<char[256]>("szTargetDeviceName")[0] = '\0';
    strcpy(Var<char[256]>("szTargetDeviceName"), Name("SN5").c_str());
    EXPECT_FALSE(Call("ResetScanner"));
    EXPECT_EQ(Status(), std::make_pair(129u, 2019u));
}
