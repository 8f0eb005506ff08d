// The initial device query of a device made current, the manager's items,
// and the selection's ownership, in the test's process over the emulated bus.
#include "ClassicSelectTest.h"

#include "classic/CScannerManager.h"
#include "classic/ClassicDeviceExport.h"

#include <functional>
#include <set>

using lxsim::Bytes;
using lxsim::SimClassicFault;
using lxsim::SimClassicFaultKind;
using lxsim::SimClassicSense;

namespace {

// A command text is the opcode in hex, then for the 28 and 2A commands the byte at offset 2 and a
// four-digit qualifier, then the transfer length in decimal. So "2A A8/0000 9" writes nine bytes.
constexpr const char* kInquiryHead = "12 5";
constexpr const char* kInquiryRest = "12 165";
constexpr const char* kNvmRead = "28 69/0A0D 128";
constexpr const char* kDateTime = "2A A8/0000 9";
constexpr const char* kAccessory = "28 64/0A0D 8";

} // namespace

// Which commands the query sends, by the model's features and the inquiry
// bits each step tests.
TEST_F(ClassicSelectTest, QuerySendsTheStepsTheFeaturesAndInquiryBitsAsk)
{
    // The numbers in the case names stand for features: 40 is DF_FormalName, 42 DF_LongInquiry, 46
    // DF_FeederLimits and 59 DF_SendDateTime. I157 means inquiry byte 157. The values 0xFE and
    // 0x7F set every bit except the one tested, so a check for any nonzero value would fail here.
    struct Case {
        const char* pszName;
        std::vector<Device_Features> features;
        std::vector<std::pair<uint32_t, uint8_t>> bytes;   // inquiry byte, value
        std::vector<std::string> commands;
    } const cases[] = {
        {"plain", {}, {}, {kInquiryHead, kInquiryRest, kNvmRead}},
        {"40: no NVM read", {DF_FormalName}, {}, {kInquiryHead, kInquiryRest}},
        {"59 and I157 bit 0", {DF_SendDateTime}, {{157, 0x01}}, {kInquiryHead, kInquiryRest, kDateTime, kNvmRead}},
        {"59 without the bit", {DF_SendDateTime}, {{157, 0xFE}}, {kInquiryHead, kInquiryRest, kNvmRead}},
        {"I157 bit 0 without 59", {}, {{157, 0x01}}, {kInquiryHead, kInquiryRest, kNvmRead}},
        {"46 and I93 bit 7", {DF_FeederLimits}, {{93, 0x80}}, {kInquiryHead, kInquiryRest, kAccessory, kNvmRead}},
        {"46 without the bit", {DF_FeederLimits}, {{93, 0x7F}}, {kInquiryHead, kInquiryRest, kNvmRead}},
        {"I93 bit 7 without 46", {}, {{93, 0x80}}, {kInquiryHead, kInquiryRest, kNvmRead}},
        {"42 alone", {DF_LongInquiry}, {}, {kInquiryHead, kInquiryRest, kNvmRead}},
        {"all four, all bits",
         {DF_FormalName, DF_LongInquiry, DF_FeederLimits, DF_SendDateTime},
         {{157, 0x01}, {93, 0x80}, {128, 0x01}, {133, 0x04}},
         {kInquiryHead, kInquiryRest, kDateTime, kAccessory}},
    };
    Plug(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case starts from a fresh inquiry; otherwise bits set by one case would carry over
        // into the next.
        Bytes inquiry = lxsim::SimClassicInquiry();
        for (auto [n, v] : c.bytes)
            inquiry[n] = v;
        device.SetInquiry(inquiry);
        TestFeatures() = c.features;
        // The journal must be emptied after the setup and before the call, because the comparison
        // below takes in everything it holds.
        device.ClearJournal();
        ASSERT_TRUE(InitializeScanner());
        // Comparing the whole list checks order and absence too: the date goes out before the
        // accessory read, and the NVM read comes last or not at all.
        EXPECT_EQ(CommandTexts(device), c.commands);
        EXPECT_EQ(0, memcmp(InquiryData.bData, inquiry.data(), sizeof InquiryData));
    }
}

TEST_F(ClassicSelectTest, DateAndTimeCarryTheLocalTime)
{
    Bytes inquiry = lxsim::SimClassicInquiry();
    inquiry[157] = 0x01;
    device.SetInquiry(inquiry);
    ASSERT_TRUE(Select({DF_SendDateTime}));
    // The year is sent high byte first after two zero bytes: 0x07EF is 2031, followed by month 3,
    // day 4 and 05:06:07. The expected bytes are constants, so the test depends on a fixed clock.
    EXPECT_EQ(device.Sent(0xA8, 0), (Bytes{0x00, 0x00, 0x07, 0xEF, 3, 4, 5, 6, 7}));
}

TEST_F(ClassicSelectTest, AbsentFeederIsAssumedPresentWithoutTheFeederMethods)
{
    // Any of the bits 0x80, 0x20 and 0x08 in byte 62 keeps the reported state. Without them bit 0
    // is set by OR, not by assignment: with 0x10 a reported 0x42 becomes 0x43.
    struct Case {
        uint8_t bMethods;   // inquiry byte 62
        uint8_t bState;     // first accessory byte the device reports
        uint8_t bKept;
    } const cases[] = {
        {0x80, 0x00, 0x00}, {0x20, 0x00, 0x00}, {0x08, 0x00, 0x00},
        {0x10, 0x00, 0x01}, {0x00, 0x00, 0x01}, {0x80, 0x01, 0x01}, {0x10, 0x42, 0x43},
    };
    Plug(device);
    TestFeatures() = {DF_FeederLimits};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "I62=" << int(c.bMethods) << " state=" << int(c.bState));
        Bytes inquiry = lxsim::SimClassicInquiry();
        // The accessory read needs this bit as well as DF_FeederLimits; without either one the
        // query would not fetch the state at all.
        inquiry[93] = 0x80;
        inquiry[62] = c.bMethods;
        device.SetInquiry(inquiry);
        device.SetReadData(0x64, Bytes{c.bState, 9, 8, 7, 6, 5, 4, 3});
        ASSERT_TRUE(InitializeScanner());
        EXPECT_EQ(bAccessoriyState[0], c.bKept);
        // The last of the eight bytes arrives unchanged, which shows that the full reply is
        // stored.
        EXPECT_EQ(bAccessoriyState[7], 3);
    }
}

TEST_F(ClassicSelectTest, FirstInquiryFailureIsRetriedOnlyWithTheLongInquiryFeature)
{
    // One injected fault fails one matching command, so the number of injections decides whether
    // the retry succeeds.
    SimClassicFault f;
    f.kind = SimClassicFaultKind::CheckCondition;
    f.iOpcode = 0x12;
    f.sense = SimClassicSense::Code(0x05, 0x2400);
    const uint32_t dwExpected = ClassicSenseCode(f.sense.Encode(LXLLD_SENSE_SIZE).data());
    // A zero here would make the later status comparisons meaningless, since they could match a
    // status that was never set.
    ASSERT_NE(dwExpected, 0u);
    Plug(device);

    TestFeatures() = {DF_LongInquiry};
    device.InjectFault(f);
    device.ClearJournal();
    ASSERT_TRUE(InitializeScanner());
    // The check condition is followed by a request sense, opcode 03, before the five-byte inquiry
    // is repeated. The rest of the query then runs as usual.
    EXPECT_EQ(CommandTexts(device), (std::vector<std::string>{kInquiryHead, "03", kInquiryHead, kInquiryRest, kNvmRead}));

    TestFeatures() = {};
    device.InjectFault(f);
    device.ClearJournal();
    EXPECT_FALSE(InitializeScanner());
    // Without the feature the query stops after fetching the sense data, and the code made from
    // that data becomes the long status.
    EXPECT_EQ(CommandTexts(device), (std::vector<std::string>{kInquiryHead, "03"}));
    EXPECT_EQ(dwStatusLong, dwExpected);
    EXPECT_EQ(dwStatus, LXObj::GetShortStatusFromLong(dwExpected));

    // The retry failing too fails the query.
    TestFeatures() = {DF_LongInquiry};
    // The first fault hits the original inquiry and the second hits its retry.
    device.InjectFault(f);
    device.InjectFault(f);
    EXPECT_FALSE(InitializeScanner());
    EXPECT_EQ(dwStatusLong, dwExpected);
}

TEST_F(ClassicSelectTest, ShortReplyLeavesNoBytesOfTheDeviceBefore)
{
    Plug(device);
    // The fill pattern stands in for an earlier device's data, so any byte the query fails to
    // overwrite or clear shows up as 0xEE.
    memset(&InquiryData, 0xEE, sizeof InquiryData);
    Bytes inquiry = lxsim::SimClassicInquiry();
    // Byte 4 counts the bytes that follow the first five, so 45 + 5 = 50.
    inquiry[4] = 45;   // 50 bytes in all
    device.SetInquiry(inquiry);
    ASSERT_TRUE(InitializeScanner());
    EXPECT_EQ(0, memcmp(InquiryData.bData, inquiry.data(), 50));
    for (uint32_t i = 50; i < sizeof InquiryData; ++i)
        ASSERT_EQ(InquiryData.bData[i], 0) << i;
}

TEST_F(ClassicSelectTest, UltrasonicSensorsAndTheirConcernAreas)
{
    // Bit 0 of byte 128 decides whether there are sensors, so 0xFE gives none. Byte 147 gives
    // their number, with 0 counted as 1. Bit 2 of byte 133 decides whether the array is made;
    // without it the count stays 3 but the pointer is null.
    struct Case {
        uint8_t b128, b147, b133;
        uint8_t bCount;
        bool blArray;
    } const cases[] = {
        {0x00, 3, 0x04, 0, false}, {0x01, 0, 0x04, 1, true}, {0x01, 3, 0x04, 3, true},
        {0x01, 3, 0x00, 3, false}, {0xFE, 2, 0x04, 0, false},
    };
    Plug(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.b128) << " " << int(c.b147) << " " << int(c.b133));
        Bytes inquiry = lxsim::SimClassicInquiry();
        inquiry[128] = c.b128;
        inquiry[147] = c.b147;
        inquiry[133] = c.b133;
        device.SetInquiry(inquiry);
        ASSERT_TRUE(InitializeScanner());
        EXPECT_EQ(bUltraSonicSensorCount, c.bCount);
        ASSERT_EQ(ppUltraSonicConcernAreaParameterArray != nullptr, c.blArray);
        for (uint32_t i = 0; c.blArray && i < c.bCount; ++i)
            EXPECT_EQ(ppUltraSonicConcernAreaParameterArray[i], nullptr);
        // An entry a later call filled is freed with the array (ASan sees a leak otherwise),
        // by the array's own length even when the count has changed since.
        if (c.blArray) {
            // The entry comes from malloc, so the code that releases the array must use free. The
            // next case's InitializeScanner does that while the count reads 0; the last filled
            // entry of the three-sensor case is index 2.
            ppUltraSonicConcernAreaParameterArray[c.bCount - 1] = static_cast<uint8_t*>(malloc(16));
            bUltraSonicSensorCount = 0;
        }
    }
}

TEST_F(ClassicSelectTest, EndorserAndImprinterAreQueriedThroughTheEndorserChannel)
{
    // These settings are shared state that the endorser channel reads on each query, so changes
    // made through this reference later in the test take effect at the next InitializeScanner.
    EndorserUsbIO::Endorser& e = EndorserUsbIO::Settings();
    e.bEndorser = 1;
    e.bImprinter = 2;
    memcpy(e.inquiry + 32, "1.23", 4);
    e.inquiry[42] = 0x30;
    Bytes nvram(128);
    // Multiplying by 3 wraps at 256 but gives 128 different values, so a shifted or repeated block
    // cannot compare equal.
    for (size_t i = 0; i < nvram.size(); ++i)
        nvram[i] = uint8_t(i * 3);
    device.nvm.SetEndorserNvram(nvram);
    // DF_FormalName drops the device's own NVM read, so the 28 69 command checked below can only
    // be the endorser's, which has qualifier 0000 instead of 0A0D.
    ASSERT_TRUE(Select({DF_FormalName}));
    EXPECT_EQ(bEndorserStatus, 1);
    EXPECT_EQ(bImprinterStatus, 2);
    EXPECT_EQ(EndorserInquiryData[42], 0x30);
    EXPECT_EQ(0, memcmp(&NvmEndorser, nvram.data(), 128));
    // The four characters "1.23" at offset 32 carry no terminator and become 1 * 100 + 23 = 123.
    EXPECT_EQ(wImprinterVersion, 123);
    EXPECT_EQ(device.Sent(0x48, 0), (Bytes{0x07, 0xEF, 3, 4, 5, 6, 7}));

    // The command blocks as the endorser channel sends them.
    device.ClearJournal();
    ASSERT_TRUE(InitializeScanner());
    const auto commands = device.Commands();
    // This must stop the test on a mismatch, because the next lines index entries 2 and 3. Entries
    // 0 and 1 are the two inquiries.
    ASSERT_EQ(commands.size(), 4u);
    // Bytes 6 to 8 hold the length, high byte first: 0x80 is the 128 bytes of NVRAM, and 7 in the
    // next block is the date and time.
    EXPECT_EQ(commands[2], (Bytes{0x28, 0x00, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00}));
    EXPECT_EQ(commands[3], (Bytes{0x2A, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00}));

    // A version that is no "d.dd" leaves the last one; without an imprinter nothing is sent.
    memcpy(e.inquiry + 32, "1-23", 4);
    wImprinterVersion = 7;
    e.bImprinter = 0;
    device.ClearJournal();
    ASSERT_TRUE(InitializeScanner());
    EXPECT_EQ(wImprinterVersion, 7);
    EXPECT_EQ(device.Commands().size(), 3u);
}

TEST_F(ClassicSelectTest, QueryEndsTheSelectionFlagsAndTheFirmwareParameter)
{
    Plug(device);
    // Both flags and the parameter block start nonzero; otherwise a query that left them alone
    // would pass too.
    blHadSendScanParameter = blHadSendGammaTable = 1;
    memset(&gFirmwareScanParameter, 0x11, sizeof gFirmwareScanParameter);
    ASSERT_TRUE(InitializeScanner());
    EXPECT_EQ(blHadSendScanParameter, 0);
    EXPECT_EQ(blHadSendGammaTable, 0);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&gFirmwareScanParameter);
    for (size_t i = 0; i < sizeof gFirmwareScanParameter; ++i)
        ASSERT_EQ(p[i], 0) << i;
}

// The manager keeps one item per matching device and closes the devices of
// the last enumeration; nothing names a deleted object (ASan tells).
TEST_F(ClassicSelectTest, ManagerOwnsOneItemPerMatchingDevice)
{
    lxsim::SimClassicDevice second, other;
    second.SetSerial("SN2");
    second.SetIds(kTestVendor, kTestProduct);
    // The vendor matches and only the product differs, so this device checks that both ids are
    // compared.
    other.SetIds(kTestVendor, 0x0001);
    device.SetSerial("SN1");
    Plug(device);
    Plug(other);
    Plug(second);
    ASSERT_TRUE(InitializeScanner());
    ASSERT_NE(pManager, nullptr);
    EXPECT_EQ(pManager->GetDeviceCount(), 2u);
    DeviceInformation* pArray = nullptr;
    uint32_t dwCount = 0;
    pManager->GetDeviceInformationArray(&pArray, &dwCount);
    ASSERT_EQ(dwCount, 2u);
    // The names are copied because the caller owns the array and deletes it below. The set
    // comparison leaves the enumeration order open.
    const std::string first = pArray[0].szDeviceName, next = pArray[1].szDeviceName;
    EXPECT_EQ(std::set<std::string>({first, next}), std::set<std::string>({UsbName("SN1"), UsbName("SN2")}));
    EXPECT_STREQ(pArray[1].szSerialNumber, next == UsbName("SN1") ? "SN1" : "SN2");
    EXPECT_EQ(uint16_t(pArray[1].wVendorID), kTestVendor);
    EXPECT_EQ(uint16_t(pArray[1].wProductID), kTestProduct);
    EXPECT_EQ(uint32_t(pArray[1].dwInterface), LXLLD_INTERFACE_USB);
    delete[] pArray;

    // The first enumerated device is the current one.
    IoObject* pFirst = pIo;
    char szName[256];
    ASSERT_TRUE(pManager->FillDeviceName(pIo, pScanner, szName));
    EXPECT_EQ(szName, first);
    // A null model object gives false and an empty name, so the text of the successful call before
    // it does not remain.
    EXPECT_FALSE(pManager->FillDeviceName(pIo, nullptr, szName));
    EXPECT_EQ(szName[0], '\0');

    // A second InitializeScanner enumerates again: new objects, the old ones
    // closed, and the target text kept.
    ASSERT_TRUE(SelectDevice(next.c_str()));
    EXPECT_NE(pIo, pFirst);
    // No target is set again before this call, so ending on the same device proves that the text
    // survived the enumeration.
    ASSERT_TRUE(InitializeScanner());
    EXPECT_EQ(pManager->GetDeviceCount(), 2u);
    ASSERT_TRUE(pManager->FillDeviceName(pIo, pScanner, szName));
    EXPECT_EQ(szName, next);
}

// A factory that makes nothing gets no item, and the other object is deleted.
TEST_F(ClassicSelectTest, DeviceWithoutAModelObjectGetsNoItem)
{
    // The empty row ends the table. Static storage keeps the rows valid for as long as the table
    // stays installed.
    static const CDeviceDescription rows[] = {
        {LXLLD_KIND_USB, "CNone", [] { return static_cast<CScanner*>(nullptr); }, kTestVendor, kTestProduct},
        {},
    };
    LxSeamSetDeviceRows(rows, kTransports);
    Plug(device);
    EXPECT_FALSE(InitializeScanner());
    EXPECT_EQ(dwStatusLong, 2019u);
    EXPECT_EQ(pManager->GetDeviceCount(), 0u);
    // A zero use count shows that the I/O object made for the device has released its USB context.
    EXPECT_EQ(CUsbIO::iContextUses, 0);
}

TEST_F(ClassicSelectTest, NoEnumerationDuringAJobAndTheTargetReadWithinItsArray)
{
    ASSERT_TRUE(Select());
    IoObject* pCurrent = pIo;
    blThreadScanning = 1;
    EXPECT_FALSE(InitializeScanner());
    EXPECT_EQ(dwStatus, 150u);
    EXPECT_EQ(dwStatusLong, 2000u);
    EXPECT_EQ(pIo, pCurrent);
    // The refusal comes before any command is sent, and the current I/O object stays in place.
    EXPECT_TRUE(device.Commands().empty());
    // With the flag still set, the calls below would end in 2000 and never reach the target name.
    blThreadScanning = 0;

    // A text the host wrote without a terminator (ASan tells a read past it).
    memset(szTargetDeviceName, 'x', sizeof szTargetDeviceName);
    EXPECT_FALSE(InitializeScanner());
    EXPECT_EQ(dwStatusLong, 2019u);
    // The prefix is copied without a terminator, so the name now begins like a USB name and still
    // fills the array to its last byte.
    memcpy(szTargetDeviceName, "usb:", 4);
    EXPECT_FALSE(InitializeScanner());
    EXPECT_EQ(dwStatusLong, 2019u);
}
