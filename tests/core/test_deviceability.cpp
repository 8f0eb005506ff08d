// The ability record made from a device's stored inquiry reply: every
// ability bit, every field, the feature overrides, the interface texts, and
// refilling a record the host hands back.
#include "core/CLLDMemoryManager.h"
#include "core/CScannerManagerScannerItem.h"
#include "core/LXDeviceLifeCycle.h"
#include "core/lxapi.h"
#include "core/lxstatus.h"
#include "device/InquiryFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Fields of the packed records are compared as values (+field): the test macros take
// references, and a reference to an unaligned field is undefined.
namespace {

// Stands in for a link with no device behind it: transfers fail and no button is read, so an
// ability record has to come from the stored inquiry alone. The interface name and speed texts are
// also taken from this object.
class NoLinkIo : public IoObject {
public:
    NoLinkIo() : IoObject(0) {}
    bool DoIo(uint8_t*, void*, uint32_t, uint32_t) override { return FailTransfer(); }
    bool GetButtonStatus(uint8_t*) override { return false; }
};

// An inquiry bit (byte 0-127) or, from 1000 on, a bit of the extended table.
struct SourceBit {
    int iByte;
    int iBit;
};
constexpr int kEAT = 1000;

// A test edits inquiry and eat first, then Device() hands both to a new scanner, and Record()
// turns that scanner's stored reply into an ability record. Records and their texts are allocated
// from the global pMemManager, which each test gets anew, so block counts start at zero.
class AbilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pMemManager = new CLLDMemoryManager;
        std::memset(&eat, 0, sizeof eat);
    }
    void TearDown() override
    {
        delete pMemManager;
        pMemManager = nullptr;
    }

    // An item whose model (with the given features) stores the inquiry.
    std::unique_ptr<CScannerManagerScannerItem> Device(std::initializer_list<Device_Features> features = {})
    {
        std::vector<Device_Features> list(features);
        // The constructor receives a bare pointer without a length, so the list has to be closed
        // by DF_End, also when no feature is given.
        list.push_back(DF_End);
        auto item = std::make_unique<CScannerManagerScannerItem>();
        item->pIoObject = std::make_unique<NoLinkIo>();
        item->pScanner = std::make_unique<CScanner>(list.data());
        EXPECT_TRUE(item->pScanner->SetInquiryData(&inquiry, &eat));
        return item;
    }

    // Returns a copy of the record, but its text pointers still refer to blocks of pMemManager.
    // They outlive the item and stay readable until TearDown deletes the manager. After a failure
    // the record is all zero.
    SCANNERDEVICEABILITY_UNION Record(const CScannerManagerScannerItem& item)
    {
        SCANNERDEVICEABILITY_UNION* p = nullptr;
        EXPECT_EQ(Inquiry2ToScannerDeviceAbility200(item, &p), LX_OK);
        return p ? *p : SCANNERDEVICEABILITY_UNION{};
    }

    // Bit 0 is the lowest. A bit of the extended table also needs 0x80 in inquiry byte 125, since
    // the table is ignored without it: {1006, 1} sets 0x02 in table byte 6 and then that flag.
    void SetBit(const SourceBit& b)
    {
        if (b.iByte >= kEAT) {
            reinterpret_cast<uint8_t*>(&eat)[b.iByte - kEAT] |= static_cast<uint8_t>(1 << b.iBit);
            inquiry.bData[125] |= 0x80;
        } else {
            inquiry.bData[b.iByte] |= static_cast<uint8_t>(1 << b.iBit);
        }
    }

    LX_InquiryData_UNION inquiry = ValidInquiry();
    LX_InquiryDataEAT_VER2 eat;
};

} // namespace

// One row per entry of the bit table: the bits set, and the four words expected.
TEST_F(AbilityTest, EveryAbilityBitComesFromItsSourceBit)
{
    // The members a to d are the expected dwAbilityA to dwAbilityD. All four are compared for each
    // row, so a source bit that also shows up in a wrong word is caught.
    struct Row {
        std::vector<SourceBit> bits;
        uint32_t a, b, c, d;
    };
    const int E = kEAT;
    // Many bits work in pairs, where the second one changes the result of the first: 98.6 alone
    // gives 0x4, 98.6 with 98.7 gives 0x8 instead, and 98.7 alone gives nothing. Bit 100.0 serves
    // two such pairs, with 100.1 in word A and with 101.1 in word C. For 91.5 and 91.6 the latter
    // wins, whether or not the former is set. Bit 125.6 alone gives nothing, but adds 0x4000000
    // when 97.3 and 120.2 are both set.
    const Row rows[] = {
        {{{89, 0}}, 0x1, 0, 0, 0},
        {{{90, 4}}, 0x2, 0, 0, 0},
        {{{98, 6}}, 0x4, 0, 0, 0},
        {{{98, 6}, {98, 7}}, 0x8, 0, 0, 0},
        {{{98, 7}}, 0, 0, 0, 0},
        {{{98, 5}}, 0x10, 0, 0, 0},
        {{{98, 4}}, 0x20, 0, 0, 0},
        {{{98, 3}}, 0x40, 0, 0, 0},
        {{{98, 3}, {98, 2}}, 0x80, 0, 0, 0},
        {{{98, 1}}, 0x100, 0, 0, 0},
        {{{98, 1}, {98, 0}}, 0x200, 0, 0, 0},
        {{{99, 7}}, 0x400, 0, 0, 0},
        {{{99, 7}, {99, 6}}, 0x800, 0, 0, 0},
        {{{99, 5}}, 0x1000, 0, 0, 0},
        {{{99, 5}, {99, 4}}, 0x2000, 0, 0, 0},
        {{{99, 3}}, 0x4000, 0, 0, 0},
        {{{99, 3}, {99, 2}}, 0x8000, 0, 0, 0},
        {{{99, 1}}, 0x10000, 0, 0, 0},
        {{{99, 1}, {99, 0}}, 0x20000, 0, 0, 0},
        {{{100, 7}}, 0x40000, 0, 0, 0},
        {{{100, 7}, {100, 6}}, 0x80000, 0, 0, 0},
        {{{100, 5}}, 0x100000, 0, 0, 0},
        {{{100, 5}, {100, 4}}, 0x200000, 0, 0, 0},
        {{{101, 7}}, 0x400000, 0, 0, 0},
        {{{101, 7}, {101, 6}}, 0x800000, 0, 0, 0},
        {{{100, 3}}, 0x1000000, 0, 0, 0},
        {{{100, 3}, {100, 2}}, 0x2000000, 0, 0, 0},
        {{{100, 1}}, 0x4000000, 0, 0, 0},
        {{{100, 1}, {100, 0}}, 0x8000000, 0, 0, 0},
        {{{101, 3}}, 0x40000000, 0, 0, 0},
        {{{101, 3}, {101, 2}}, 0x80000000, 0, 0, 0},

        {{{88, 7}}, 0, 0x1, 0, 0},
        {{{88, 6}}, 0, 0x2, 0, 0},
        {{{88, 5}}, 0, 0x4, 0, 0},
        {{{88, 2}}, 0, 0x8, 0, 0},
        {{{88, 1}}, 0, 0x10, 0, 0},
        {{{89, 7}}, 0, 0x20, 0, 0},
        {{{89, 6}}, 0, 0x40, 0, 0},
        {{{89, 3}}, 0, 0x80, 0, 0},
        {{{89, 4}}, 0, 0x100, 0, 0},
        {{{89, 1}}, 0, 0x200, 0, 0},
        {{{89, 2}}, 0, 0x400, 0, 0},
        {{{90, 5}}, 0, 0x800, 0, 0},
        {{{90, 3}}, 0, 0x1000, 0, 0},
        {{{96, 4}}, 0, 0x2000, 0, 0},
        {{{96, 3}}, 0, 0x20000, 0, 0},
        {{{96, 2}}, 0, 0x40000, 0, 0},
        {{{91, 6}}, 0, 0x10000, 0, 0},
        {{{91, 5}}, 0, 0x8000, 0, 0},
        {{{91, 5}, {91, 6}}, 0, 0x10000, 0, 0},
        {{{91, 1}}, 0, 0x80000, 0, 0},
        {{{91, 0}}, 0, 0x100000, 0, 0},
        {{{92, 7}}, 0, 0x200000, 0, 0},
        {{{92, 6}}, 0, 0x400000, 0, 0},
        {{{92, 0}}, 0, 0x800000, 0, 0},
        {{{92, 5}}, 0, 0x10000000, 0, 0},
        {{{97, 7}}, 0, 0x20000000, 0, 0},
        {{{97, 6}}, 0, 0x40000000, 0, 0},
        {{{97, 5}}, 0, 0x80000000, 0, 0},

        {{{E + 6, 1}}, 0, 0, 0x80000000, 0},
        {{{125, 3}}, 0, 0, 0x40000000, 0},
        {{{90, 7}}, 0, 0, 0x20000000, 0},
        {{{125, 4}}, 0, 0, 0x10000000, 0},
        {{{125, 5}}, 0, 0, 0x8000000, 0},
        {{{97, 3}, {120, 2}, {125, 6}}, 0, 0, 0x4000000 | 0x1000 | 0x20000, 0},
        {{{97, 3}, {120, 2}}, 0, 0, 0x1000 | 0x20000, 0},
        {{{125, 6}}, 0, 0, 0, 0},
        {{{102, 1}}, 0, 0, 0x1000000, 0},
        {{{102, 1}, {102, 0}}, 0, 0, 0x2000000, 0},
        {{{102, 3}}, 0, 0, 0x400000, 0},
        {{{102, 3}, {102, 2}}, 0, 0, 0x800000, 0},
        {{{120, 1}}, 0, 0, 0x200000, 0},
        {{{101, 1}}, 0, 0, 0x80000, 0},
        {{{101, 1}, {100, 0}}, 0, 0, 0x100000, 0},
        {{{120, 0}}, 0, 0, 0x40000, 0},
        {{{120, 2}}, 0, 0, 0x20000, 0},
        {{{120, 3}}, 0, 0, 0x10000, 0},
        {{{97, 0}}, 0, 0, 0x8000, 0},
        {{{97, 1}}, 0, 0, 0x4000, 0},
        {{{97, 2}}, 0, 0, 0x2000, 0},
        {{{97, 3}}, 0, 0, 0x1000, 0},
        {{{102, 4}}, 0, 0, 0x100, 0},
        {{{102, 7}}, 0, 0, 0x800, 0},
        {{{91, 2}}, 0, 0, 0x10, 0},
        {{{91, 4}}, 0, 0, 0x40, 0},
        {{{90, 0}}, 0, 0, 0x1, 0},
        {{{90, 2}}, 0, 0, 0x4, 0},

        {{{E + 8, 0}}, 0, 0, 0, 0x8000},
        {{{E + 8, 2}}, 0, 0, 0, 0x4000},
        {{{E + 8, 1}}, 0, 0, 0, 0x2000},
        {{{E + 8, 4}}, 0, 0, 0, 0x1000},
        {{{E + 8, 3}}, 0, 0, 0, 0x800},
        {{{E + 8, 7}}, 0, 0, 0, 0x400},
        {{{E + 8, 6}}, 0, 0, 0, 0x200},
        {{{E + 8, 5}}, 0, 0, 0, 0x100},
        {{{E + 6, 3}}, 0, 0, 0, 0x80},
        {{{E + 6, 4}}, 0, 0, 0, 0x40},
        {{{E + 6, 5}}, 0, 0, 0, 0x20},
        {{{E + 6, 7}}, 0, 0, 0, 0x10},
        {{{E + 6, 6}}, 0, 0, 0, 0x8},
        {{{E + 6, 0}}, 0, 0, 0, 0x4},
        {{{125, 1}}, 0, 0, 0, 0x1},
        {{{125, 1}, {125, 0}}, 0, 0, 0, 0x2},
    };
    for (const Row& row : rows) {
        // Start again for each row, so that bits of the row before cannot leak in. The unchanged
        // ValidInquiry has to give four zero words, as the rows that expect nothing show.
        inquiry = ValidInquiry();
        std::memset(&eat, 0, sizeof eat);
        std::string name;
        for (const SourceBit& b : row.bits) {
            SetBit(b);
            // Names the bits for the failure message, such as "98.6 98.7 " or "EAT 6.1 ".
            name += (b.iByte >= kEAT ? "EAT " + std::to_string(b.iByte - kEAT) : std::to_string(b.iByte)) + "." +
                    std::to_string(b.iBit) + " ";
        }
        const SCANNERDEVICEABILITY_UNION a = Record(*Device());
        EXPECT_EQ(+a.dwAbilityA, row.a) << name;
        EXPECT_EQ(+a.dwAbilityB, row.b) << name;
        EXPECT_EQ(+a.dwAbilityC, row.c) << name;
        EXPECT_EQ(+a.dwAbilityD, row.d) << name;
    }
}

TEST_F(AbilityTest, ExtendedTableCountsOnlyWhenTheInquiryAnnouncesIt)
{
    // With the table full of ones, a field that was read from it in spite of the missing flag
    // would come out non-zero.
    std::memset(&eat, 0xFF, sizeof eat);
    eat.wFBResPairTableOffset = 0;
    inquiry.bData[125] = 0x03;   // no extended table; bits 0 and 1 only
    const SCANNERDEVICEABILITY_UNION a = Record(*Device());
    // Bits 1 and 0 of byte 125 together give 0x2. The other bits of this word come from the table
    // and stay clear.
    EXPECT_EQ(+a.dwAbilityD, 0x2u);
    EXPECT_EQ(+a.dwAbilityC & 0x80000000, 0u);
    EXPECT_EQ(+a.wMaxXRes2, 0);
    EXPECT_EQ(+a.bEAT7, 0);
    for (uint8_t b : a.bEAT9)
        EXPECT_EQ(b, 0);
}

TEST_F(AbilityTest, FieldsComeFromTheirInquiryBytes)
{
    uint8_t* q = inquiry.bData;
    // Each byte holds its own index, so an expected value spells out where it came from: 0x1011 is
    // bytes 16 and 17. The writes that follow replace some of these bytes and must come after the
    // loop.
    for (int n = 16; n < 64; ++n)
        q[n] = static_cast<uint8_t>(n);
    WriteDeviceWORD(&q[48], 190);   // the offset of one ability byte
    q[190] = 0x5A;
    // The word at 66 is an offset in device byte order. At that offset stands the number of
    // entries, and the entries follow it, here from 171 on.
    WriteDeviceWORD(&q[66], 170);   // halftone list of ten entries: eight are given
    q[170] = 10;
    for (int i = 0; i < 10; ++i)
        q[171 + i] = static_cast<uint8_t>(0xA0 + i);
    WriteDeviceWORD(&q[68], 184);   // a list of two
    q[184] = 2;
    q[185] = 0x31;
    q[186] = 0x32;
    for (int n = 76; n < 80; ++n)
        q[n] = static_cast<uint8_t>(n);
    q[78] = 0;                      // 0 takes the pixel multiple of byte 71
    q[93] = 93;
    WriteDeviceWORD(&q[94], 150);
    for (int n = 103; n < 112; ++n)
        q[n] = static_cast<uint8_t>(n);
    // Only bit 4 of byte 97 is set, and the record gives it as 1, not as 0x10.
    q[97] = 0x10;
    WriteDeviceWORD(&q[121], 0x1211);
    WriteDeviceWORD(&q[123], 0x1413);
    // This flag makes the table bytes below count. Without it, wMaxXRes2, bEAT7 and bEAT9 would be
    // 0.
    q[125] = 0x80;
    uint8_t* e = reinterpret_cast<uint8_t*>(&eat);
    WriteDeviceWORD(&e[2], 2400);
    e[7] = 0x77;
    // Table bytes 9 to 16 become 0xE9 to 0xF0, which are the first and last entries expected in
    // bEAT9.
    for (int n = 9; n < 17; ++n)
        e[n] = static_cast<uint8_t>(0xE0 + n);

    const SCANNERDEVICEABILITY_UNION a = Record(*Device());
    EXPECT_EQ(+a.wVersion, 200);
    EXPECT_EQ(+a.wSize, 242);
    EXPECT_EQ(+a.wAbility16, 0x1011);
    // Each dimension is three bytes, high byte first, widened to 32 bits. Entry 5 starts at 18 + 5
    // * 3 = 33, which is 0x21.
    EXPECT_EQ(+a.dwDimension[0], 0x121314u);
    EXPECT_EQ(+a.dwDimension[5], 0x212223u);
    EXPECT_EQ(+a.wAbility36[0], 0x2425);
    // These entries are two bytes each, so entry 5 starts at 36 + 5 * 2 = 46, which is 0x2E.
    EXPECT_EQ(+a.wAbility36[5], 0x2E2F);
    EXPECT_EQ(+a.bAbilityByte, 0x5A);
    EXPECT_EQ(+a.dwScanModeCaps, 0x333435u);
    EXPECT_EQ(+a.dwDeviceType, 0x3637u);
    EXPECT_EQ(+a.dwLightSource, 0x3839u);
    EXPECT_EQ(+a.wMaxXRes, 0x3A3B);
    EXPECT_EQ(+a.wMaxFeederRes, 0x3C3D);
    EXPECT_EQ(+a.wMaxYRes, 0x3E3F);
    EXPECT_EQ(+a.bHalftoneCount, 8);
    EXPECT_EQ(+a.bHalftone[0], 0xA0);
    EXPECT_EQ(+a.bHalftone[7], 0xA7);
    EXPECT_EQ(+a.bListCount, 2);
    EXPECT_EQ(+a.bList[1], 0x32);
    // Entries past the count of two have to be 0, not whatever follows the list in the inquiry.
    EXPECT_EQ(+a.bList[2], 0);
    EXPECT_EQ(std::memcmp(a.bPixelMultiple, kPixelMultiples, 6), 0);
    EXPECT_EQ(+a.bInquiry76[0], 76);
    EXPECT_EQ(+a.bInquiry76[1], 77);
    // Byte 78 was set to 0 and so takes the value of byte 71, while byte 79 is not 0 and is passed
    // on as it is.
    EXPECT_EQ(+a.bInquiry78, kPixelMultiples[1]);
    EXPECT_EQ(+a.bInquiry79, 79);
    EXPECT_EQ(+a.bInquiry93, 93);
    EXPECT_EQ(+a.wMinRes, 150);
    EXPECT_EQ(+a.bInquiry103[0], 103);
    EXPECT_EQ(+a.bInquiry103[8], 111);
    EXPECT_EQ(+a.bInquiry97Bit4, 1);
    EXPECT_EQ(+a.wAbility121, 0x1211);
    EXPECT_EQ(+a.wAbility123, 0x1413);
    EXPECT_EQ(+a.wMaxXRes2, 2400);
    EXPECT_EQ(+a.bEAT7, 0x77);
    EXPECT_EQ(+a.bEAT9[0], 0xE9);
    EXPECT_EQ(+a.bEAT9[7], 0xF0);
    EXPECT_STREQ(a.pszInquiryText[0], "VENDOR");
    EXPECT_STREQ(a.pszInquiryText[1], "MODEL");
    EXPECT_STREQ(a.pszInquiryText[2], "1.00");

    // Everything the table leaves out is 0.
    const uint8_t* r = reinterpret_cast<const uint8_t*>(&a);
    // The pairs are byte offsets into the record with the end excluded, so {82, 84} checks bytes
    // 82 and 83. The last range ends at 242, the size of the record.
    for (auto [nFrom, nTo] : {std::pair{82, 84}, {85, 88}, {106, 107}, {148, 158}, {174, 178}, {184, 185}, {194, 242}})
        for (int n = nFrom; n < nTo; ++n)
            EXPECT_EQ(r[n], 0) << "byte " << n;
}

TEST_F(AbilityTest, ModelFeaturesOverrideInquiryFields)
{
    uint8_t* q = inquiry.bData;
    WriteDeviceWORD(&q[94], 150);
    // Bytes 51 to 53 give scan mode caps of 0x1FFFF, with the low 17 bits all set. That makes the
    // bits cleared by DF_DeviceJPEG visible: without 0x11000, 0xEFFF remains.
    q[51] = 0x01;
    q[52] = 0xFF;
    q[53] = 0xFF;
    struct Case {
        Device_Features feature;
        void (*check)(const SCANNERDEVICEABILITY_UNION&);
    } cases[] = {
        {DF_FixedPixelMultiple,
         [](const SCANNERDEVICEABILITY_UNION& a) {
             // The feature replaces all six multiples, and the fields of bytes 78 and 79 with
             // them, whatever the inquiry says.
             const uint8_t kFixed[6] = {8, 1, 1, 8, 8, 2};
             EXPECT_EQ(std::memcmp(a.bPixelMultiple, kFixed, 6), 0);
             EXPECT_EQ(+a.bInquiry78, 1);
             EXPECT_EQ(+a.bInquiry79, 1);
         }},
        {DF_DeviceJPEG, [](const SCANNERDEVICEABILITY_UNION& a) { EXPECT_EQ(+a.dwScanModeCaps, 0x1FFFFu & ~0x11000u); }},
        {DF_MinResolution75, [](const SCANNERDEVICEABILITY_UNION& a) { EXPECT_EQ(+a.wMinRes, 75); }},
    };
    // The device without features comes first to show that the inquiry's own values differ from
    // the overridden ones; otherwise the checks below could pass with no override at work.
    const SCANNERDEVICEABILITY_UNION plain = Record(*Device());
    EXPECT_EQ(+plain.dwScanModeCaps, 0x1FFFFu);
    EXPECT_EQ(+plain.wMinRes, 150);
    EXPECT_EQ(+plain.bInquiry78, kPixelMultiples[1]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        c.check(Record(*Device({c.feature})));
    }
}

TEST_F(AbilityTest, InterfaceTextsFollowTheCommandObject)
{
    // With the feature, a name starting with USB in either case gives "USB" for both texts, and
    // "Virtual" becomes "virtual" with speed "USB", while "tcpip" keeps its own texts. Without the
    // feature both texts pass through unchanged, as the two rows with false show.
    const struct {
        const char* pszName;
        const char* pszSpeed;
        bool blFeature35;
        const char* pszExpected28;
        const char* pszExpected36;
    } cases[] = {
        {"Unknown", "Unknown", false, "Unknown", "Unknown"},
        {"USB Unlink", "USB", true, "USB", "USB"},
        {"usb", "480M", true, "USB", "USB"},
        {"usb", "480M", false, "usb", "480M"},
        {"Virtual", "TCP", true, "virtual", "USB"},
        {"tcpip", "1G", true, "tcpip", "1G"},
    };
    for (const auto& c : cases) {
        auto item = c.blFeature35 ? Device({DF_InterfaceTextUSB}) : Device();
        std::snprintf(item->pIoObject->szInterfaceName, 16, "%s", c.pszName);
        std::snprintf(item->pIoObject->szInterfaceSpeed, 16, "%s", c.pszSpeed);
        const SCANNERDEVICEABILITY_UNION a = Record(*item);
        EXPECT_STREQ(a.pszInterface, c.pszExpected28) << c.pszName << c.blFeature35;
        EXPECT_STREQ(a.pszInterfaceSpeed, c.pszExpected36) << c.pszName << c.blFeature35;
    }
}

TEST_F(AbilityTest, RecordHandedBackIsRefilledInPlace)
{
    auto item = Device();
    // A null pointer asks for a new record; one that is already set is refilled, as the second
    // call does.
    SCANNERDEVICEABILITY_UNION* p = nullptr;
    ASSERT_EQ(Inquiry2ToScannerDeviceAbility200(*item, &p), LX_OK);
    // A record and its five texts, each a block of its text's length.
    EXPECT_EQ(pMemManager->GetUsedCount(), 6u);
    uint32_t dwSize = 0;
    ASSERT_TRUE(pMemManager->FindMem(p->pszInquiryText[0], &dwSize));
    // The size counts the terminator: six letters and a zero make 7.
    EXPECT_EQ(dwSize, sizeof "VENDOR");
    SCANNERDEVICEABILITY_UNION* const pFirst = p;
    // The copy includes the text pointers, so the memcmp after the refill also proves that the
    // five text blocks were used again, not replaced.
    const SCANNERDEVICEABILITY_UNION before = *p;
    // Spoil one number and one text, so that the refill has something to restore. "XX" is shorter
    // than "MODEL" and stays inside its block.
    p->dwAbilityA = 0xDEAD;
    std::strcpy(p->pszInquiryText[1], "XX");

    ASSERT_EQ(Inquiry2ToScannerDeviceAbility200(*item, &p), LX_OK);
    EXPECT_EQ(p, pFirst);
    EXPECT_EQ(std::memcmp(p, &before, sizeof before), 0);
    EXPECT_STREQ(p->pszInquiryText[1], "MODEL");
    EXPECT_EQ(pMemManager->GetUsedCount(), 6u);

    // A longer text than its block holds gets a new block; the old one is not written past its end.
    char* const pszOldName = p->pszInterface;
    // The new name needs 14 bytes with its terminator. That fits the limit of 16 here, but not the
    // 8-byte block made for "Unknown".
    std::snprintf(item->pIoObject->szInterfaceName, 16, "%s", "A longer name");
    ASSERT_EQ(Inquiry2ToScannerDeviceAbility200(*item, &p), LX_OK);
    EXPECT_NE(+p->pszInterface, pszOldName);
    EXPECT_STREQ(p->pszInterface, "A longer name");
    // Reads the old block after its replacement, so this line depends on the refill leaving that
    // block allocated.
    EXPECT_STREQ(pszOldName, "Unknown");
}

TEST_F(AbilityTest, RecordOfAnotherVersionOrSizeIsRefused)
{
    auto item = Device();
    // A record has to carry version 200 and size 242. Each pair breaks just one of the two: a
    // wrong version, a size one short, and a size of 0.
    for (auto [wVersion, wSize] : {std::pair<uint16_t, uint16_t>{100, 242}, {200, 241}, {200, 0}}) {
        SCANNERDEVICEABILITY_UNION host{};
        host.wVersion = wVersion;
        host.wSize = wSize;
        const SCANNERDEVICEABILITY_UNION before = host;
        SCANNERDEVICEABILITY_UNION* p = &host;
        EXPECT_EQ(Inquiry2ToScannerDeviceAbility200(*item, &p), LX_ERR_PARAMETER) << wVersion << "/" << wSize;
        EXPECT_EQ(p, &host);
        // A refused record must stay untouched byte for byte, so the check of version and size has
        // to come before anything is written.
        EXPECT_EQ(std::memcmp(&host, &before, sizeof host), 0);
    }
    // Refusing must not allocate either; the count of 5 at the end of this test relies on starting
    // from 0 here.
    EXPECT_EQ(pMemManager->GetUsedCount(), 0u);

    // A record of the host's own with texts of its own: the texts get blocks, the host's are not written.
    char szOwn[2] = "";
    SCANNERDEVICEABILITY_UNION host{};
    host.wVersion = 200;
    host.wSize = 242;
    host.pszInquiryText[0] = szOwn;
    SCANNERDEVICEABILITY_UNION* p = &host;
    ASSERT_EQ(Inquiry2ToScannerDeviceAbility200(*item, &p), LX_OK);
    EXPECT_EQ(p, &host);
    EXPECT_NE(+host.pszInquiryText[0], szOwn);
    EXPECT_STREQ(host.pszInquiryText[0], "VENDOR");
    // Five blocks are the texts alone, because the record itself belongs to the host. A record
    // made by the function adds a sixth.
    EXPECT_EQ(pMemManager->GetUsedCount(), 5u);
}

TEST_F(AbilityTest, ModelNameOverrideSurvivesARefill)
{
    inquiry = ValidInquiry("Petrelwing1.");
    auto item = Device();
    SCANNERDEVICEABILITY_UNION* p = nullptr;
    // Round 0 creates the record and round 1 refills it while it still holds the overridden name.
    // The refill writes the reported name again, so the override has to be applied after every
    // refill.
    for (int i = 0; i < 2; ++i) {
        SCANNERDEVICEABILITY_UNION* const pBefore = p;
        ASSERT_EQ(Inquiry2ToScannerDeviceAbility200(*item, &p), LX_OK);
        ApplyModelNameOverride(*p, 0x0203, 0x0203);
        // In round 0 the pointer was null before the call, so only round 1 can compare the
        // addresses.
        EXPECT_TRUE(i == 0 || p == pBefore);
        EXPECT_STREQ(p->pszInquiryText[1], "Petrelwing2") << i;
        // The name is a block the host may free like every other text.
        EXPECT_TRUE(pMemManager->FindMem(p->pszInquiryText[1], nullptr));
    }

    // Another product id, or a build without the override, keeps the reported name.
    for (int32_t lSecond : {0x0204, -1}) {
        // The refill puts the reported name back first. Without it, the name overridden in the
        // loop above would still be there and the check would fail.
        ASSERT_EQ(Inquiry2ToScannerDeviceAbility200(*item, &p), LX_OK);
        ApplyModelNameOverride(*p, 0x0203, lSecond);
        EXPECT_STREQ(p->pszInquiryText[1], "Petrelwing1.") << lSecond;
    }
}
