// The service calls of libmobudrv.so as a classic host drives them, loaded
// with dlopen, against the emulated scanner: the non-volatile record, the push
// buttons, the scan-length tuning and the power times.
#include "MobuHostTest.h"
#include "SimClassicDevice.h"
#include "SimUsb.h"

#include "classic/ClassicRecords.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using lxsim::Bytes;

// What the driver reports for sense key 2 with ASC/ASCQ 0, which is the sense FailNext plants; a
// test that sees this code knows that the injected fault got through.
constexpr uint32_t kNotReady = 2009;
// TestNVM ends with this code for a bad read-back, even where the device's own sense would have
// given kNotReady.
constexpr uint32_t kGeneralFailure = 2999;

// Byte 4 asks for 22 sense bytes. The command follows a CHECK CONDITION in the journal, so the
// expected lists of failing calls have to include it.
const Bytes kRequestSense = {0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0};

// SEND(10) of a data type with its qualifier and length.
Bytes SendCommand(uint8_t bType, uint16_t wQualifier, uint8_t bLength)
{
    // The qualifier goes high byte first: 0x1234 puts 0x12 in byte 4 and 0x34 in byte 5. The
    // length has one byte here, so this helper can describe at most 255 bytes of data.
    return {0x2A, 0, bType, 0, uint8_t(wQualifier >> 8), uint8_t(wQualifier), 0, 0, bLength, 0};
}
// The record is written as type 0x85 but read as type 0x69, so faults and read data for the two
// directions need different type numbers.
Bytes SendNvm(uint16_t wQualifier)
{
    return SendCommand(0x85, wQualifier, 128);
}

// A device-order record with a different value in every byte.
Bytes DistinctRecord()
{
    Bytes b(128);
    // The factor 37 is odd, so the values do not repeat within 256 steps: 11, 48, 85 and so on. A
    // swapped or shifted byte in the record therefore shows up in a comparison.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(i * 37 + 11);
    return b;
}

// Stores the low uWidth bytes of the value, highest first: 0x4748 with width 2 gives 0x47, 0x48.
// The vector does not grow, so at + uWidth must stay within its size.
void PutBig(Bytes& b, size_t at, uint32_t dwValue, unsigned uWidth)
{
    for (unsigned i = 0; i < uWidth; ++i)
        b[at + i] = uint8_t(dwValue >> (8 * (uWidth - 1 - i)));
}

// The driver's calls, typed as a classic host declares them.
struct Service {
    bool (*ReadNVMData)(NVMDATA*);
    bool (*WriteNVMData)(NVMDATA*);
    bool (*WriteNVMDataWithQualifier)(NVMDATA*, uint16_t);
    bool (*ReadNVMDataInternal)(NVMDATA*);
    bool (*WriteNVMDataInternal)(NVMDATA*);
    bool (*SetNVRAMValue)(void*, uint32_t, uint16_t);
    bool (*TestNVM)();
    bool (*InitializeNVM)(void*);
    bool (*ReadPushButton)(unsigned char*);
    bool (*InitialButton)(unsigned char*);
    bool (*TuneScanLength)(uint16_t, uint16_t, uint8_t);
    bool (*SetPowerSaveTime)(uint16_t);
    bool (*SendPowerOffTime)(uint16_t);

    // SetUp asserts this before a test calls through the table, so a null pointer ends the test
    // with a message rather than a crash. A new member has to be added here as well as in Calls().
    bool Complete() const
    {
        return ReadNVMData && WriteNVMData && WriteNVMDataWithQualifier && ReadNVMDataInternal && WriteNVMDataInternal &&
               SetNVRAMValue && TestNVM && InitializeNVM && ReadPushButton && InitialButton && TuneScanLength &&
               SetPowerSaveTime && SendPowerOffTime;
    }
};

// The lookup runs once, at the first call, and the pointers are kept for the whole process. That
// first call must come after the driver is loaded, which SetUp checks beforehand. The signatures
// are given by hand, so they must agree with the exports; the compiler cannot compare them.
const Service& Calls()
{
    static const Service s = [] {
        const MobuHost& d = Driver();
        Service c{};
        c.ReadNVMData = d.Fn<bool(NVMDATA*)>("ReadNVMData");
        c.WriteNVMData = d.Fn<bool(NVMDATA*)>("WriteNVMData");
        c.WriteNVMDataWithQualifier = d.Fn<bool(NVMDATA*, uint16_t)>("WriteNVMDataWithQualifier");
        c.ReadNVMDataInternal = d.Fn<bool(NVMDATA*)>("ReadNVMDataInternal");
        c.WriteNVMDataInternal = d.Fn<bool(NVMDATA*)>("WriteNVMDataInternal");
        c.SetNVRAMValue = d.Fn<bool(void*, uint32_t, uint16_t)>("SetNVRAMValue");
        c.TestNVM = d.Fn<bool()>("TestNVM");
        c.InitializeNVM = d.Fn<bool(void*)>("InitializeNVM");
        c.ReadPushButton = d.Fn<bool(unsigned char*)>("ReadPushButton");
        c.InitialButton = d.Fn<bool(unsigned char*)>("InitialButton");
        c.TuneScanLength = d.Fn<bool(uint16_t, uint16_t, uint8_t)>("TuneScanLength");
        c.SetPowerSaveTime = d.Fn<bool(uint16_t)>("SetPowerSaveTime");
        c.SendPowerOffTime = d.Fn<bool(uint16_t)>("SendPowerOffTime");
        return c;
    }();
    return s;
}

// One command as the device saw it, with its data-out.
struct Exchange {
    Bytes command;
    // Empty for a command that sent no data, which is why reads appear in the expected lists with
    // {}.
    Bytes out;
    bool operator==(const Exchange& o) const { return command == o.command && out == o.out; }
};
// GoogleTest finds this overload through the namespace of Exchange and uses it when a comparison
// fails; otherwise it would print the raw bytes of the object.
void PrintTo(const Exchange& e, std::ostream* os)
{
    *os << ::testing::PrintToString(e.command) << " out " << ::testing::PrintToString(e.out);
}

// Each test gets a fresh emulated scanner on a mock USB bus, but the driver library and its
// variables are shared by the whole process. SetUp therefore puts the driver state that matters
// back to a known value, and TearDown ends the session again.
class MobuServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MobuHost& d = Driver();
        ASSERT_TRUE(d.IsLoaded()) << d.Error();
        ASSERT_TRUE(Calls().Complete()) << "an export of the service calls is missing";
        // Checked before a device is added, because the emulated scanner can exist only on the
        // mock bus.
        ASSERT_TRUE(bus.InMockEnvironment()) << "run the USB tests under umockdev-wrapper";
        scanner.SetIds(MOBUDRV_TEST_VID, MOBUDRV_TEST_PID);
        scanner.SetReadData(0x69, DistinctRecord());
        // A variable of the loaded library keeps its value from one test to the next; left at 1 it
        // would make the driver refuse the calls as busy.
        d.Var<int64_t>("lScanFlag") = 0;
        ASSERT_NE(bus.AddDevice(usb), nullptr);
        ASSERT_TRUE(d.InitializeDriver());
        Inquire(lxsim::SimClassicInquiry());
    }
    void TearDown() override
    {
        // The test of a running scan leaves the flag at 1, so it is cleared before the driver is
        // shut down.
        Driver().Var<int64_t>("lScanFlag") = 0;
        Driver().TerminateDriver();
    }

    // InquiryData from this record, as InitializeScanner reads it; the journal empty.
    void Inquire(Bytes record)
    {
        scanner.SetInquiry(std::move(record));
        ASSERT_TRUE(Driver().InitializeScanner());
        // Drops the INQUIRY traffic of the initialisation, so that a test's expected list begins
        // with its own call.
        scanner.ClearJournal();
    }
    // This is a reference to the driver's live variable. A test that compares before and after
    // must take a copy, as those with a local named before do.
    InquiryBytes& InquiryData() const { return Driver().Var<InquiryBytes>("InquiryData"); }

    // Folds the journal into one entry per command: a data-out phase is attached to the latest
    // command, and other phases are passed over. A read followed by a write thus becomes two
    // entries, the first with empty data.
    std::vector<Exchange> Exchanges() const
    {
        std::vector<Exchange> v;
        for (const lxsim::SimClassicPhase& p : scanner.Journal()) {
            if (p.kind == lxsim::SimClassicPhase::Command)
                v.push_back({p.bytes, {}});
            else if (p.kind == lxsim::SimClassicPhase::DataOut && !v.empty())
                v.back().out = p.bytes;
        }
        return v;
    }
    std::vector<Bytes> Commands() const { return scanner.Commands(); }
    // Arms one fault for a matching command. dwSkip lets that many matches pass first, so 1 hits
    // the second read. The data type is signed and wider than a byte so that -1 can be given for a
    // command without one, such as INQUIRY.
    void FailNext(uint8_t bOpcode, int16_t iDataType, uint32_t dwSkip = 0,
                  lxsim::SimClassicFaultKind kind = lxsim::SimClassicFaultKind::CheckCondition)
    {
        lxsim::SimClassicFault fault;
        fault.kind = kind;
        fault.iOpcode = bOpcode;
        fault.iDataType = iDataType;
        fault.sense = lxsim::SimClassicSense::Code(2, 0);   // not ready
        fault.dwSkip = dwSkip;
        scanner.InjectFault(fault);
    }

    // The order of these three matters: usb is built on scanner, and destruction runs in reverse,
    // so the bus goes first and the scanner last.
    lxsim::SimClassicDevice scanner;
    lxsim::SimClassicUsb usb{scanner};
    lxsim::SimUsbBus bus;
};

// A host record set field by field, and the bytes the device holds for it.
struct FieldRecord {
    // The two members describe the same record, host in the machine's own layout and wire as the
    // device stores it. The values are mostly distinct byte by byte, so a field converted with the
    // wrong width or put at the wrong offset does not match.
    NVMDATA host{};
    Bytes wire = Bytes(128, 0);
    FieldRecord()
    {
        host.PadScanCount = 0x01020304;
        host.ADFSingleModeScanCount = 0x05060708;
        host.ADFDuplexModeScanCount = 0x090A0B0C;
        host.FlatbedScanCount = 0x0D0E0F10;
        // The edge offsets are signed. Negative values check that the sign survives: -2 must
        // travel as 0xFFFE and, below, -300 as 0xFED4.
        host.LeadingEdgeFletbed = -2;
        host.SideEdgeFletbed = 0x1112;
        host.LeadingEgdeADFFrontPage = 0x1314;
        host.SideEdgeADFFrontPage = -300;
        host.LeadingEdgeADFRearPage = 0x1718;
        host.SideEdgeADFRearPage = 0x191A;
        host.BornMonth = 0x1B1C;
        host.BornDay = 0x1D1E;
        host.BornYear = 0x1F20;
        host.FirstScanMonth = 0x2122;
        host.FirstScanDay = 0x2324;
        host.FirstScanYear = 0x2526;
        host.VerticalMagnification = 0x2728;
        host.HorizontalMagnification = 0x292A;
        host.CCDType = 0x2B;
        host.ScanSpeed = 0x2C;
        // All 24 characters are used and no terminating zero is copied; the field is a fixed block
        // of bytes, not a C string.
        std::memcpy(host.SN, "SN-TEST-0123456789ABCDEF", 24);
        host.PowerSavingTime = 0x4748;
        host.AutoFeed = 0x49;
        host.RollerCount = 0x4A4B4C4D;
        host.MultifeedCount = 0x4E4F5051;
        host.JamCount = 0x52535455;
        host.ReservedB = 0x56;
        std::memcpy(host.IdentifyInfo, "IDENT-0123456789", 16);
        std::memcpy(host.FormalName, "FORMAL-NAME-ABCD", 16);
        host.FunctionCode = 0x77;
        host.PreFeed = 0x78;
        host.PreFeedTime = 0x79;
        host.ButtonNumber = 0x7A;
        host.PowerOffTime = 0x7B7C;
        const uint8_t bReserved[4] = {0x7D, 0x7E, 0x7F, 0x80};
        std::memcpy(host.bReserved, bReserved, 4);

        PutBig(wire, 0, 0x01020304, 4);
        PutBig(wire, 4, 0x05060708, 4);
        PutBig(wire, 8, 0x090A0B0C, 4);
        PutBig(wire, 12, 0x0D0E0F10, 4);
        // Fourteen 16-bit fields fill bytes 16 to 43, from the first edge offset to
        // HorizontalMagnification, in the order of the host fields above.
        const uint16_t wWords[] = {0xFFFE, 0x1112, 0x1314, 0xFED4, 0x1718, 0x191A, 0x1B1C,
                                   0x1D1E, 0x1F20, 0x2122, 0x2324, 0x2526, 0x2728, 0x292A};
        for (size_t i = 0; i < 14; ++i)
            PutBig(wire, 16 + 2 * i, wWords[i], 2);
        wire[44] = 0x2B;
        wire[45] = 0x2C;
        std::memcpy(&wire[46], "SN-TEST-0123456789ABCDEF", 24);
        PutBig(wire, 70, 0x4748, 2);
        wire[72] = 0x49;
        // The wire record has no alignment gaps: after the single byte at 72 this 32-bit counter
        // starts at the odd offset 73, and the next two at 77 and 81.
        PutBig(wire, 73, 0x4A4B4C4D, 4);
        PutBig(wire, 77, 0x4E4F5051, 4);
        PutBig(wire, 81, 0x52535455, 4);
        wire[85] = 0x56;
        std::memcpy(&wire[86], "IDENT-0123456789", 16);
        std::memcpy(&wire[102], "FORMAL-NAME-ABCD", 16);
        // The last ten bytes, 118 to 127. PowerOffTime lies at 122 and 123 as 0x7B, 0x7C, followed
        // by the four reserved bytes, which must be carried too.
        const uint8_t bTail[] = {0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80};
        std::memcpy(&wire[118], bTail, sizeof bTail);
    }
};

// Compares records by memory rather than by field, so a forgotten field cannot slip through. Bytes
// between fields, if there were any, would count as well.
Bytes RecordBytes(const NVMDATA& r)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    return Bytes(p, p + sizeof r);
}

// Runs the same checks over both pairs of functions. The round trip alone could not detect a field
// that is wrong in the same way in both directions, so the record with known wire bytes is checked
// as well.
TEST_F(MobuServiceTest, TheRecordTravelsBigEndianAndComesBackByteForByte)
{
    struct Pair {
        const char* pszName;
        bool (*read)(NVMDATA*);
        bool (*write)(NVMDATA*);
    };
    const Service& c = Calls();
    for (const Pair& p : {Pair{"exports", c.ReadNVMData, c.WriteNVMData},
                          Pair{"internal helpers", c.ReadNVMDataInternal, c.WriteNVMDataInternal}}) {
        SCOPED_TRACE(p.pszName);
        // Read and written back unchanged: the device keeps every byte, the edge offsets too.
        scanner.SetReadData(0x69, DistinctRecord());
        scanner.ClearJournal();
        NVMDATA r;
        // The filler shows up in the write that follows if the read leaves a field unset.
        std::memset(&r, 0xEE, sizeof r);
        ASSERT_TRUE(p.read(&r));
        ASSERT_TRUE(p.write(&r));
        EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{kReadNvm, {}}, {SendNvm(20), DistinctRecord()}}));

        // A record set field by field gives the big-endian wire bytes, and they read back as its fields.
        const FieldRecord f;
        // The write takes a pointer to non-const, so it gets a copy, and the original stays
        // available to prove that nothing was converted in place.
        NVMDATA host = f.host;
        scanner.ClearJournal();
        ASSERT_TRUE(p.write(&host));
        EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{SendNvm(20), f.wire}}));
        EXPECT_EQ(RecordBytes(host), RecordBytes(f.host)) << "the caller's record is not changed";
        NVMDATA back;
        std::memset(&back, 0xEE, sizeof back);
        // No read data is set in between: the scanner must give back the record just sent, so this
        // read undoes the conversion of the write above.
        ASSERT_TRUE(p.read(&back));
        EXPECT_EQ(RecordBytes(back), RecordBytes(f.host));
    }

    const FieldRecord f;
    NVMDATA host = f.host;
    scanner.ClearJournal();
    // The caller's qualifier has to arrive unchanged, even one that the other writes here do not
    // use.
    ASSERT_TRUE(c.WriteNVMDataWithQualifier(&host, 0x1234));
    EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{SendNvm(0x1234), f.wire}}));
}

TEST_F(MobuServiceTest, AFailedReadReturnsFalseWithTheDevicesCode)
{
    FailNext(0x28, 0x69);
    NVMDATA r;
    EXPECT_FALSE(Calls().ReadNVMData(&r));
    EXPECT_EQ(Driver().ErrCode(), kNotReady);
    EXPECT_EQ(Commands(), (std::vector<Bytes>{kReadNvm, kRequestSense}));
}

// A value of SetNVRAMValue: text bytes, then numbers, each given to the
// driver in host order and expected on the device big-endian.
struct Number {
    uint32_t dwValue;
    unsigned uWidth;
};
struct KindRow {
    uint16_t wKind;
    std::string text;
    std::vector<Number> numbers;
    // True when the driver must first read the record and patch it, so the other bytes keep the
    // device's values; false when the rest is sent as zeros.
    bool blRead;
    size_t offset;
    uint16_t wQualifier;
};

// The expected record is built on its own from the row and then compared with the traffic. Kinds 3
// and 8 show the difference: both put the four counters at offset 0, but kind 8 keeps bytes 16 to
// 127 from the device and kind 3 clears them.
TEST_F(MobuServiceTest, EachKindOfSetNVRAMValuePatchesItsPlaceWithItsQualifier)
{
    const std::vector<Number> kCounters = {{0x11121314, 4}, {0x21222324, 4}, {0x31323334, 4}, {0x41424344, 4}};
    // The offsets follow the wire layout of FieldRecord: 34 is FirstScanMonth, 70 PowerSavingTime,
    // 73 RollerCount, 86 IdentifyInfo and 102 FormalName. The long row of kind 1 has 16 + 4 + 2 +
    // 4 = 26 bytes and so ends exactly at 128.
    const KindRow rows[] = {
        {0, "", {}, false, 0, 20},
        {1, "FORMAL-NAME-ABCD", {}, true, 102, 19},
        // Up to the last byte: the four single bytes, PowerOffTime and the reserved bytes.
        {1, "FORMAL-NAME-ABCD", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {0x0102, 2}, {0xA1, 1}, {0xA2, 1}, {0xA3, 1}, {0xA4, 1}},
         true, 102, 19},
        {2, "IDENT-0123456789", {}, true, 86, 19},
        {3, "", kCounters, false, 0, 17},
        {4, "", kCounters, false, 0, 18},
        {5, "", kCounters, false, 0, 19},
        {6, "", kCounters, false, 0, 20},
        {7, "", {{12, 2}, {31, 2}, {2025, 2}}, true, 34, 18},
        {8, "", kCounters, true, 0, 18},
        {9, "", {{0x00ABCDEF, 4}}, true, 73, 18},
        {10, "", {{30, 2}}, true, 70, 18},
    };
    for (const KindRow& r : rows) {
        SCOPED_TRACE("kind " + std::to_string(r.wKind));
        Bytes value(r.text.begin(), r.text.end());
        Bytes expected = r.blRead ? DistinctRecord() : Bytes(128, 0);
        std::copy(r.text.begin(), r.text.end(), expected.begin() + r.offset);
        size_t at = r.offset + r.text.size();
        for (const Number& n : r.numbers) {
            // The value goes in low byte first, as a little-endian host stores it, and is expected
            // high byte first: 2025 is passed as 0xE9, 0x07 and must be sent as 0x07, 0xE9.
            for (unsigned i = 0; i < n.uWidth; ++i)
                value.push_back(uint8_t(n.dwValue >> (8 * i)));
            PutBig(expected, at, n.dwValue, n.uWidth);
            at += n.uWidth;
        }
        scanner.SetReadData(0x69, DistinctRecord());
        scanner.ClearJournal();
        // Kind 0 has no value, so a null pointer with length 0 must be accepted here; null with a
        // length is refused in the next test.
        ASSERT_TRUE(Calls().SetNVRAMValue(value.empty() ? nullptr : value.data(), uint32_t(value.size()), r.wKind));
        std::vector<Exchange> want;
        if (r.blRead)
            want.push_back({kReadNvm, {}});
        want.push_back({SendNvm(r.wQualifier), expected});
        EXPECT_EQ(Exchanges(), want);
    }
}

TEST_F(MobuServiceTest, SetNVRAMValueRefusesWhatWouldLeaveTheRecordWithoutTraffic)
{
    uint8_t bValue[256] = {};
    // The limit is 128 minus the offset of the kind: 26 bytes from 102, 42 from 86, 55 from 73 and
    // 58 from 70, and the rows ask for one more. For kind 7, 34 + 0xFFFFFFFF wraps to 33 in 32
    // bits, so a check on the plain sum would let it pass.
    const struct {
        const char* pszCase;
        void* pValue;
        uint32_t dwLength;
        uint16_t wKind;
    } rows[] = {
        {"kind 11", bValue, 2, 11},
        {"kind 0xFFFF", bValue, 0, 0xFFFF},
        {"FormalName one byte past the end", bValue, 27, 1},
        {"IdentifyInfo one byte past the end", bValue, 43, 2},
        {"whole record plus one", bValue, 129, 3},
        {"RollerCount one byte past the end", bValue, 56, 9},
        {"PowerSavingTime one byte past the end", bValue, 59, 10},
        {"a length that wraps", bValue, 0xFFFFFFFF, 7},
        {"no value for a length", nullptr, 4, 8},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pszCase);
        Driver().ErrCode() = 0;
        EXPECT_FALSE(Calls().SetNVRAMValue(r.pValue, r.dwLength, r.wKind));
        EXPECT_EQ(Driver().ErrCode(), kParameterError);
        EXPECT_TRUE(scanner.Journal().empty());
    }

    // A read that fails writes nothing.
    FailNext(0x28, 0x69);
    EXPECT_FALSE(Calls().SetNVRAMValue(bValue, 16, 1));
    EXPECT_EQ(Driver().ErrCode(), kNotReady);
    EXPECT_EQ(Commands(), (std::vector<Bytes>{kReadNvm, kRequestSense}));
}

// The order must be read, write the test dates, read back, restore. The restoring write is
// expected in all three cases, because the test record is on the device by then.
TEST_F(MobuServiceTest, TestNVMLeavesTheRecordAsItWasWhateverTheReadBackShows)
{
    using lxsim::SimClassicFaultKind;
    // The test pattern puts 1 to 6 into the six date words, bytes 28 to 39, and leaves the rest as
    // read.
    Bytes tested = DistinctRecord();
    for (unsigned i = 0; i < 6; ++i)
        PutBig(tested, 28 + 2 * i, i + 1, 2);
    const struct {
        const char* pszCase;
        bool blFault;
        SimClassicFaultKind kind;
        bool ok;
    } rows[] = {
        {"the dates read back", false, SimClassicFaultKind::CheckCondition, true},
        {"the read-back corrupted", true, SimClassicFaultKind::CorruptDataIn, false},
        {"the read-back failing", true, SimClassicFaultKind::CheckCondition, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pszCase);
        scanner.SetReadData(0x69, DistinctRecord());
        scanner.ClearJournal();
        // The skip of 1 lets the first read through, since TestNVM needs its data for the restore,
        // and spoils the read-back.
        if (r.blFault)
            FailNext(0x28, 0x69, 1, r.kind);
        Driver().ErrCode() = 0;
        EXPECT_EQ(Calls().TestNVM(), r.ok);
        // The restoring write succeeds after the failure, so this also checks that its success
        // does not hide the bad result.
        EXPECT_EQ(Driver().ErrCode(), r.ok ? 0u : kGeneralFailure);
        std::vector<Exchange> want = {{kReadNvm, {}}, {SendNvm(20), tested}, {kReadNvm, {}}};
        if (r.blFault && r.kind == SimClassicFaultKind::CheckCondition)
            want.push_back({kRequestSense, {}});
        want.push_back({SendNvm(20), DistinctRecord()});
        EXPECT_EQ(Exchanges(), want);
    }
}

// Without a first read there is nothing to restore, so no SEND may follow. After a refused test
// write the list ends with the sense request: no restore is attempted.
TEST_F(MobuServiceTest, TestNVMStopsAtAFailedFirstReadOrTestWrite)
{
    FailNext(0x28, 0x69);
    EXPECT_FALSE(Calls().TestNVM());
    EXPECT_EQ(Commands(), (std::vector<Bytes>{kReadNvm, kRequestSense}));

    scanner.ClearJournal();
    FailNext(0x2A, 0x85);
    EXPECT_FALSE(Calls().TestNVM());
    EXPECT_EQ(Driver().ErrCode(), kNotReady);
    EXPECT_EQ(Commands(), (std::vector<Bytes>{kReadNvm, SendNvm(20), kRequestSense}));
}

// The rows cut the initialisation record at different sizes. A field counts only as far as it lies
// within dwSize, which includes its own four bytes: size 16 leaves 12 serial bytes, size 54
// reaches byte 47 but not byte 54, and size 55 takes both.
TEST_F(MobuServiceTest, InitializeNVMBuildsAFreshDatedRecordFromTheInitialisationRecord)
{
    const char kSerial[] = "INIT-SN-0123456789ABCDEF";
    const struct {
        uint32_t dwSize;
        bool blPowerOff;      // INQUIRY byte 149 bit 2
        size_t serialBytes;   // of the 24 within the size
        uint8_t bCCDType;
        uint8_t bFunctionCode;
    } rows[] = {
        {55, true, 24, 0x33, 0x44},
        {200, false, 24, 0x33, 0x44},   // never more than 55 bytes
        {54, true, 24, 0x33, 0},
        {40, false, 24, 0, 0},
        {16, true, 12, 0, 0},
        {0, false, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("size " + std::to_string(r.dwSize));
        Bytes inquiry = lxsim::SimClassicInquiry();
        // 0xFB is the exact complement of 0x04, so the other bits are set when bit 2 is clear and
        // must not switch the power-off time on.
        inquiry[149] = r.blPowerOff ? 0x04 : 0xFB;
        Inquire(inquiry);
        // The filler would appear in the sent record if bytes other than the serial number, 47 and
        // 54 were copied.
        Bytes init(64, 0xEE);
        std::memcpy(init.data(), &r.dwSize, 4);
        std::memcpy(&init[4], kSerial, 24);
        init[47] = 0x33;
        init[54] = 0x44;

        const Bytes device = DistinctRecord();
        scanner.SetReadData(0x69, device);
        scanner.ClearJournal();
        // The clock is read on both sides of the call, and either date is accepted below, so a run
        // across midnight does not fail.
        const std::time_t before = std::time(nullptr);
        ASSERT_TRUE(Calls().InitializeNVM(init.data()));
        const std::time_t after = std::time(nullptr);

        std::vector<Bytes> expected;
        for (std::time_t t : {before, after}) {
            std::tm today{};
            localtime_r(&t, &today);
            Bytes e(128, 0);
            std::copy(device.begin() + 16, device.begin() + 28, e.begin() + 16);   // the edge offsets
            PutBig(e, 28, today.tm_mon + 1, 2);
            PutBig(e, 30, today.tm_mday, 2);
            PutBig(e, 32, today.tm_year + 1900, 2);
            e[44] = r.bCCDType;
            std::memcpy(&e[46], kSerial, r.serialBytes);
            // PowerSavingTime is 15 in all rows, whereas PowerOffTime at 122 is 240 only with the
            // INQUIRY bit and otherwise 0.
            PutBig(e, 70, 15, 2);
            e[118] = r.bFunctionCode;
            PutBig(e, 122, r.blPowerOff ? 240 : 0, 2);
            expected.push_back(e);
        }
        const std::vector<Exchange> got = Exchanges();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].command, kReadNvm);
        EXPECT_EQ(got[1].command, SendNvm(20));
        EXPECT_TRUE(got[1].out == expected[0] || got[1].out == expected[1])
            << "counters cleared, edge offsets kept, dated today";
    }
}

// Codes 3, 5 and 6 stand for buttons 1, 2 and 3 and win over byte 1: report {3, 9} gives button 1.
// For another code a byte 1 other than 0 names the button. A press gives 0x81, the button and a 1
// in byte 6. The last two rows pass through as they came, cut to seven bytes.
TEST_F(MobuServiceTest, PushButtonReportsNameTheirButton)
{
    const struct {
        const char* pszCase;
        Bytes report;
        Bytes record;   // the first 7 bytes; the other 9 stay 0
    } rows[] = {
        {"code 5", {5, 0, 0x22, 0x33, 0x44, 0x55, 0, 0x77}, {0x81, 2, 0x22, 0x33, 0x44, 0x55, 1}},
        {"code 6", {6, 0, 0, 0, 0, 0, 0, 0x77}, {0x81, 3, 0, 0, 0, 0, 1}},
        {"code 3", {3, 9, 0, 0, 0, 0, 0, 0}, {0x81, 1, 0, 0, 0, 0, 1}},
        {"another code with a button", {0x10, 4, 0, 0, 0, 0, 0, 0}, {0x81, 4, 0, 0, 0, 0, 1}},
        {"another code without one", {0x10, 0, 1, 2, 3, 4, 5, 6}, {0x10, 0, 1, 2, 3, 4, 5}},
        {"a device event", {0x85, 5, 0, 0, 0, 0, 0, 0}, {0x85, 5, 0, 0, 0, 0, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pszCase);
        scanner.PushInterruptReport(r.report);
        unsigned char b[16];
        std::memset(b, 0xEE, sizeof b);
        ASSERT_TRUE(Calls().ReadPushButton(b));
        Bytes want = r.record;
        want.resize(16, 0);
        EXPECT_EQ(Bytes(b, b + 16), want);
    }

    // No report within the interrupt time-out: nothing pressed, and no failure.
    Driver().ErrCode() = 1234;
    // Filled with 0xEE below, so the zeros expected afterwards must have been written by the call
    // and were not there before.
    unsigned char b[16];
    std::memset(b, 0xEE, sizeof b);
    EXPECT_TRUE(Calls().ReadPushButton(b));
    EXPECT_EQ(Bytes(b, b + 16), Bytes(16, 0));
    EXPECT_EQ(Driver().ErrCode(), 1234u);
    // Holds for the reports above too: they come by interrupt, without a command.
    EXPECT_TRUE(Commands().empty());
}

TEST_F(MobuServiceTest, InitialButtonReportsTheButtonsOfAFreshInquiry)
{
    const struct {
        const char* pszCase;
        // 0x40 and its complement 0xBF, so the answer has to depend on bit 6 alone.
        uint8_t bByte50;
        Bytes info;   // the first 8 bytes; the other 16 stay 0
    } rows[] = {
        {"with buttons", 0x40, {3, 0, 0, 0, 7, 0, 4, 0}},
        {"without", 0xBF, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pszCase);
        Bytes inquiry = lxsim::SimClassicInquiry("Buttons");
        inquiry[50] = r.bByte50;
        // Comes back in byte 4 of the answer when there are buttons; in the second row the 7 is
        // still in the INQUIRY data but must not be reported.
        inquiry[92] = 7;
        scanner.SetInquiry(inquiry);
        scanner.ClearJournal();
        unsigned char b[24];
        std::memset(b, 0xEE, sizeof b);
        ASSERT_TRUE(Calls().InitialButton(b));
        Bytes want = r.info;
        want.resize(24, 0);
        EXPECT_EQ(Bytes(b, b + 24), want);
        EXPECT_EQ(Commands(), kInquiryPair);
        EXPECT_EQ(Bytes(InquiryData().begin(), InquiryData().end()), inquiry);
    }

    // A failed INQUIRY leaves the record zero and InquiryData as it was.
    const InquiryBytes before = InquiryData();
    scanner.SetInquiry(lxsim::SimClassicInquiry("Other"));
    // Passes the first INQUIRY of the pair and fails the second. Data has already arrived by then,
    // so the driver must not put it into InquiryData before the whole pair has succeeded.
    FailNext(0x12, -1, 1);
    unsigned char b[24];
    std::memset(b, 0xEE, sizeof b);
    EXPECT_FALSE(Calls().InitialButton(b));
    EXPECT_EQ(Driver().ErrCode(), kNotReady);
    EXPECT_EQ(Bytes(b, b + 24), Bytes(24, 0));
    EXPECT_EQ(InquiryData(), before);
}

// The call stores one portion and then sends all stored values. Bit 0 of the qualifier is the
// direction of portion 0 or 1. With both ends, bit 1 is added: set for portion 3 when its
// direction is 1, but for portion 2 when it is 0. Directions {0, 1, 0, 1} thus give 2 and 3.
// Portions 4 and 200 store nothing, yet both SENDs still go out.
TEST_F(MobuServiceTest, TuneScanLengthStoresItsPortionAndSendsBothPairs)
{
    using Four = std::array<uint16_t, 4>;
    const Four kLengths = {100, 200, 300, 400};
    const Four kDirections = {0, 1, 0, 1};
    const struct {
        uint8_t bPortion;
        bool blBothEnds;   // INQUIRY byte 128 bit 4
        uint16_t wDirection;
        uint16_t wLine;
        Four lengths, directions;   // as stored after the call
        Bytes first;                // 0x95: portions 0 and 3
        uint16_t wFirst;
        Bytes second;               // 0x96: portions 1 and 2
        uint16_t wSecond;
    } rows[] = {
        {0, false, 1, 0x0123, {0x0123, 200, 300, 400}, {1, 1, 0, 1}, {0x01, 0x23}, 1, {0x00, 0xC8}, 1},
        {0, true, 0, 0x0123, {0x0123, 200, 300, 400}, {0, 1, 0, 1}, {0x01, 0x23, 0x01, 0x90}, 2,
         {0x00, 0xC8, 0x01, 0x2C}, 3},
        {2, true, 1, 0x0050, {100, 200, 0x50, 400}, {0, 1, 1, 1}, {0x00, 0x64, 0x01, 0x90}, 2,
         {0x00, 0xC8, 0x00, 0x50}, 1},
        {3, true, 2, 7, {100, 200, 300, 7}, {0, 1, 0, 2}, {0x00, 0x64, 0x00, 0x07}, 0, {0x00, 0xC8, 0x01, 0x2C}, 3},
        {1, false, 0, 0xFFFF, {100, 0xFFFF, 300, 400}, {0, 0, 0, 1}, {0x00, 0x64}, 0, {0xFF, 0xFF}, 0},
        {4, true, 1, 9, kLengths, kDirections, {0x00, 0x64, 0x01, 0x90}, 2, {0x00, 0xC8, 0x01, 0x2C}, 3},
        {200, false, 1, 9, kLengths, kDirections, {0x00, 0x64}, 0, {0x00, 0xC8}, 1},
    };
    MobuHost& d = Driver();
    for (const auto& r : rows) {
        SCOPED_TRACE("portion " + std::to_string(r.bPortion) + (r.blBothEnds ? ", both ends" : ""));
        Bytes inquiry = lxsim::SimClassicInquiry();
        inquiry[128] = r.blBothEnds ? 0x10 : 0xEF;
        Inquire(inquiry);
        // The stored values live in the driver and outlast a call, so they are set again for each
        // row.
        d.Var<Four>("wTuneScanLength") = kLengths;
        d.Var<Four>("wTuneScanDirection") = kDirections;
        ASSERT_TRUE(Calls().TuneScanLength(r.wDirection, r.wLine, r.bPortion));
        EXPECT_EQ(d.Var<Four>("wTuneScanLength"), r.lengths);
        EXPECT_EQ(d.Var<Four>("wTuneScanDirection"), r.directions);
        // Both SENDs of a row have the same length: one 16-bit value each, or two with both ends.
        const uint8_t n = uint8_t(r.first.size());
        EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{SendCommand(0x95, r.wFirst, n), r.first},
                                                      {SendCommand(0x96, r.wSecond, n), r.second}}));
    }
}

TEST_F(MobuServiceTest, TuneScanLengthAnswersWithTheSecondSend)
{
    FailNext(0x2A, 0x95);
    Driver().ErrCode() = 0;
    EXPECT_TRUE(Calls().TuneScanLength(0, 10, 0));
    EXPECT_EQ(Driver().ErrCode(), kNotReady) << "the first SEND's failure shows only here";
    // The first SEND, its sense request and the second SEND; byte 2 of the last one is the data
    // type.
    ASSERT_EQ(Commands().size(), 3u);
    EXPECT_EQ(Commands()[2][2], 0x96);

    FailNext(0x2A, 0x96);
    EXPECT_FALSE(Calls().TuneScanLength(0, 10, 0));
}

TEST_F(MobuServiceTest, PowerTimesAreSentBigEndian)
{
    const struct {
        const char* pszName;
        bool (*call)(uint16_t);
        uint8_t bType;
    } rows[] = {
        {"SetPowerSaveTime", Calls().SetPowerSaveTime, 0xA2},
        {"SendPowerOffTime", Calls().SendPowerOffTime, 0xA9},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pszName);
        scanner.ClearJournal();
        ASSERT_TRUE(r.call(0x0A0B));
        EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{SendCommand(r.bType, 0, 2), {0x0A, 0x0B}}}));
        // The fault is tied to the type of this row, so it can be used up only by the matching
        // call.
        FailNext(0x2A, r.bType);
        EXPECT_FALSE(r.call(1));
        EXPECT_EQ(Driver().ErrCode(), kNotReady);
    }
}

// The calls that reach the device, each with its record.
struct Caller {
    const char* pszName;
    bool (*call)();
};
// Kept at namespace scope because the callers below are lambdas without captures, which is what
// lets them convert to plain function pointers.
NVMDATA g_record;
unsigned char g_button[16], g_info[24], g_init[64];
// Building the table does not touch the driver: Calls() runs inside the lambdas, when a test
// invokes them after SetUp.
const Caller kCallers[] = {
    {"ReadNVMData", [] { return Calls().ReadNVMData(&g_record); }},
    {"WriteNVMData", [] { return Calls().WriteNVMData(&g_record); }},
    {"WriteNVMDataWithQualifier", [] { return Calls().WriteNVMDataWithQualifier(&g_record, 20); }},
    {"SetNVRAMValue kind 0", [] { return Calls().SetNVRAMValue(nullptr, 0, 0); }},
    {"SetNVRAMValue kind 1", [] { return Calls().SetNVRAMValue(g_init, 16, 1); }},
    {"SetNVRAMValue kind 3", [] { return Calls().SetNVRAMValue(g_init, 16, 3); }},
    {"TestNVM", [] { return Calls().TestNVM(); }},
    {"InitializeNVM", [] { return Calls().InitializeNVM(g_init); }},
    {"ReadPushButton", [] { return Calls().ReadPushButton(g_button); }},
    {"InitialButton", [] { return Calls().InitialButton(g_info); }},
    {"TuneScanLength", [] { return Calls().TuneScanLength(1, 77, 2); }},
    {"SetPowerSaveTime", [] { return Calls().SetPowerSaveTime(15); }},
    {"SendPowerOffTime", [] { return Calls().SendPowerOffTime(240); }},
};

TEST_F(MobuServiceTest, WhileAScanRunsEveryCallIsRefusedWithoutTraffic)
{
    MobuHost& d = Driver();
    unsigned char bInfo[24];
    ASSERT_TRUE(Calls().InitialButton(bInfo));
    const InquiryBytes before = InquiryData();
    // A button report is waiting, so a ReadPushButton that did not check the scan flag would find
    // something to return.
    scanner.PushInterruptReport({5, 0, 0, 0, 0, 0, 0, 0});
    scanner.ClearJournal();
    d.Var<int64_t>("lScanFlag") = 1;
    for (const Caller& c : kCallers) {
        SCOPED_TRACE(c.pszName);
        std::memset(g_init, 0, sizeof g_init);
        // The size field of the initialisation record, 55 in little-endian order, so InitializeNVM
        // has a complete record and a refusal is due to the scan alone.
        g_init[0] = 55;
        d.ErrCode() = 0;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(d.ErrCode(), kBusy);
    }
    EXPECT_EQ(InquiryData(), before) << "a refused InitialButton keeps the record a running page reads";
    NVMDATA r;
    std::memset(&r, 0xEE, sizeof r);
    EXPECT_FALSE(Calls().ReadNVMData(&r));
    EXPECT_EQ(RecordBytes(r), Bytes(128, 0)) << "the refused read leaves its record zero";
    unsigned char bButton[16];
    std::memset(bButton, 0xEE, sizeof bButton);
    EXPECT_FALSE(Calls().ReadPushButton(bButton));
    EXPECT_EQ(Bytes(bButton, bButton + 16), Bytes(16, 0));
    EXPECT_TRUE(scanner.Journal().empty());
    // 77 comes from the TuneScanLength row of kCallers, which names portion 2: the value is stored
    // before the scan check refuses the sending.
    EXPECT_EQ((d.Var<std::array<uint16_t, 4>>("wTuneScanLength")[2]), 77) << "the tuning value is kept for the next call";
}

// Includes the two internal helpers, which kCallers leaves out. The error code is reset before
// each call, so kParameterError must come from that call and not from the row before.
TEST_F(MobuServiceTest, NullRecordsAreRefusedWithoutTraffic)
{
    const Caller rows[] = {
        {"ReadNVMData", [] { return Calls().ReadNVMData(nullptr); }},
        {"WriteNVMData", [] { return Calls().WriteNVMData(nullptr); }},
        {"WriteNVMDataWithQualifier", [] { return Calls().WriteNVMDataWithQualifier(nullptr, 20); }},
        {"ReadNVMDataInternal", [] { return Calls().ReadNVMDataInternal(nullptr); }},
        {"WriteNVMDataInternal", [] { return Calls().WriteNVMDataInternal(nullptr); }},
        {"InitializeNVM", [] { return Calls().InitializeNVM(nullptr); }},
        {"ReadPushButton", [] { return Calls().ReadPushButton(nullptr); }},
        {"InitialButton", [] { return Calls().InitialButton(nullptr); }},
    };
    for (const Caller& r : rows) {
        SCOPED_TRACE(r.pszName);
        Driver().ErrCode() = 0;
        EXPECT_FALSE(r.call());
        EXPECT_EQ(Driver().ErrCode(), kParameterError);
    }
    EXPECT_TRUE(scanner.Journal().empty());
}

} // namespace
