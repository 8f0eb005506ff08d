/*
 * Drives CScanner through plain records, with no device: a test stores a feature list, an inquiry
 * reply or a host parameter and compares what the getters return. The usual path is WithInquiry
 * for the device's multiples, Param for a host request, then Derive, which hands the request over,
 * runs the derivation and reads back the device's version. The inquiry has to come before Derive
 * wherever a multiple matters, because the derivation takes its line and pixel multiples from the
 * stored reply. GetWindowDescriptor is static, so its tests skip the scanner object and turn one
 * parameter straight into big-endian bytes.
 */
#include "device/CScanner.h"

#include "InquiryFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Stores a reply together with a zeroed second record and hands back the same scanner. A refusal
// is reported with EXPECT because gtest's ASSERT macros need a function that returns void, so the
// caller carries on after a failure. The default reply is a temporary that lives until the end of
// the call.
CScanner& WithInquiry(CScanner& scanner, const LX_InquiryData_UNION& inquiry = ValidInquiry())
{
    const LX_InquiryDataEAT_VER2 eat{};
    EXPECT_TRUE(scanner.SetInquiryData(&inquiry, &eat));
    return scanner;
}

// Builds a consistent host request that tests then bend field by field: 2550 x 3300 at 300 per
// inch is 8.5 x 11 inches. Fields not named here stay 0, which the background line test relies on.
SCANPARAMETER_UNION Param(uint32_t dwScanMode, uint8_t bBits)
{
    SCANPARAMETER_UNION p{};
    p.Version = 200;
    p.Size = sizeof p;
    p.ScanMode = dwScanMode;
    p.BitsPerPixel = bBits;
    p.XRes = 300;
    p.YRes = 300;
    p.Width = 2550;
    p.Length = 3300;
    p.PixelNum = 2550;
    p.LineNum = 3300;
    // Integer division drops a partial byte: 24 bits give 7650, while 1 bit gives 318 rather than
    // 318.75.
    p.BytesPerLine = 2550 * bBits / 8;
    return p;
}

// The order is fixed: the host's parameter must be stored before the derivation reads it, and the
// result exists only after that. The scanner keeps its derived state, so callers can query
// GetLineBoundary, GetTransferSize or GetAddedLines afterwards.
SCANPARAMETER_UNION Derive(CScanner& scanner, const SCANPARAMETER_UNION& host)
{
    scanner.SetAPScanParameter(&host);
    scanner.InitializeNewScanParameter();
    SCANPARAMETER_UNION device;
    scanner.GetNewScanParameter(&device);
    return device;
}

} // namespace

TEST(ScannerFeatures, ListBecomesABitSet)
{
    // Repeats set one bit, the list ends at the first 0, ids past the 80 bits are ignored.
    const Device_Features list[] = {DF_BackgroundLines, DF_Listed9, DF_BackgroundLines, Device_Features(79),
                                    Device_Features(80), Device_Features(200), DF_End, DF_ContinuousStage3};
    CScanner scanner(list);
    // The ids run past the set's 80 bits, so the lookup has to refuse large ids as well: 80 and
    // 200 were in the list and still read as false. The feature placed after DF_End must stay
    // clear too.
    for (uint32_t id = 0; id < 256; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(scanner.GetFeature(id), id == 8 || id == 9 || id == 79);
    }
    // Feature 8 was set until here, so a null list has to clear the old bits and not just add
    // nothing.
    scanner.InitObject(nullptr);
    EXPECT_FALSE(scanner.GetFeature(8));

    CScanner none;
    for (uint32_t id = 0; id < LX_FEATURE_BITS; ++id)
        EXPECT_FALSE(none.GetFeature(id));
}

TEST(ScannerInquiry, StoresTheReplyUpToItsLength)
{
    CScanner scanner;
    // Before any reply the length is 0 and texts are empty strings, not null, so callers can print
    // them at once.
    EXPECT_EQ(scanner.GetInquiryLength(), 0u);
    EXPECT_STREQ(scanner.GetInquiryText(1), "");

    const LX_InquiryData_UNION reply = ValidInquiry();
    LX_InquiryDataEAT_VER2 eat;
    // A non-zero fill makes the later comparison of the whole second record meaningful, as zeros
    // could also come from a cleared buffer.
    std::memset(&eat, 0x5A, sizeof eat);
    ASSERT_TRUE(scanner.SetInquiryData(&reply, &eat));
    EXPECT_EQ(scanner.GetInquiryLength(), kInquiryLength);
    EXPECT_STREQ(scanner.GetInquiryText(0), "VENDOR");
    EXPECT_STREQ(scanner.GetInquiryText(1), "MODEL");
    EXPECT_STREQ(scanner.GetInquiryText(2), "1.00");
    // Texts exist for indexes 0 to 2; a larger index reads as empty.
    EXPECT_STREQ(scanner.GetInquiryText(3), "");

    LX_InquiryData_UNION stored;
    scanner.GetInquiryData(&stored);
    EXPECT_EQ(0, std::memcmp(stored.bData, reply.bData, kInquiryLength));
    // Storage beyond the reported length must be zero and not leftovers of the caller's larger
    // buffer. ASSERT stops at the first bad byte, which avoids a message for each of the rest.
    for (uint32_t i = kInquiryLength; i < LX_INQUIRY_MAX; ++i)
        ASSERT_EQ(stored.bData[i], 0) << "byte " << i << " is not the device's";
    LX_InquiryDataEAT_VER2 storedEAT;
    scanner.GetInquiryDataEAT(&storedEAT);
    EXPECT_EQ(0, std::memcmp(&storedEAT, &eat, sizeof eat));

    // A table starts with a count byte followed by that many entries, here 3 entries of 1 byte at
    // offset 180.
    const uint8_t* pHalftone = scanner.GetInquiryTable(180, 1);
    ASSERT_NE(pHalftone, nullptr);
    EXPECT_EQ(pHalftone[0], 3);
    // Offset 0 means there is no table.
    EXPECT_EQ(scanner.GetInquiryTable(0, 1), nullptr);
    // The same count with 64-byte entries needs 1 + 3 x 64 = 193 bytes from 180, which ends at
    // 373, beyond the 200 of the record.
    EXPECT_EQ(scanner.GetInquiryTable(180, 64), nullptr);
}

TEST(ScannerInquiry, AnOverlongReplyKeepsTheFirst1157Bytes)
{
    LX_InquiryData_UNION reply = ValidInquiry();
    // The length word at offset 3 claims 8192 bytes. It has to be cut to LX_INQUIRY_MAX before the
    // copy, or the copy would run past both buffers; the marker in the last byte shows that the
    // cut does not lose one byte too many.
    WriteDeviceWORD(&reply.bData[3], 0x2000);
    reply.bData[LX_INQUIRY_MAX - 1] = 0x77;
    CScanner scanner;
    WithInquiry(scanner, reply);
    EXPECT_EQ(scanner.GetInquiryLength(), LX_INQUIRY_MAX);
    LX_InquiryData_UNION stored;
    scanner.GetInquiryData(&stored);
    EXPECT_EQ(stored.bData[LX_INQUIRY_MAX - 1], 0x77);
}

TEST(ScannerInquiry, AnotherVersionIsRefusedAndKeepsThePreviousReply)
{
    // 1 and 3 are the neighbours of the accepted version. The unary plus below turns the byte into
    // an int, so that the trace prints a number and not a control character.
    for (const uint8_t bVersion : {1, 3}) {
        SCOPED_TRACE(+bVersion);
        CScanner scanner;
        WithInquiry(scanner);
        // A different model name tells the two replies apart: reading "MODEL" afterwards shows
        // that the refused one overwrote nothing.
        LX_InquiryData_UNION reply = ValidInquiry("OTHER");
        reply.Ver2.bVersion = bVersion;
        const LX_InquiryDataEAT_VER2 eat{};
        EXPECT_FALSE(scanner.SetInquiryData(&reply, &eat));
        EXPECT_STREQ(scanner.GetInquiryText(1), "MODEL");
        EXPECT_EQ(scanner.GetInquiryLength(), kInquiryLength);
    }
}

// A text or table that points outside the reply reads as empty, logged; the
// reply is kept, so that the device still opens.
TEST(ScannerInquiry, FieldsOutsideTheReplyReadAsEmpty)
{
    using Probe = std::function<bool(const CScanner&)>;   // true: the field reads as empty
    const Probe model = [](const CScanner& s) { return *s.GetInquiryText(1) == '\0'; };
    // Builds a probe for one table. The entry size matters because the bounds check covers 1 +
    // count x size bytes, so the same count byte can fit with one size and overrun with another.
    const auto table = [](uint16_t wOffset, uint32_t dwEntrySize) -> Probe {
        return [=](const CScanner& s) { return s.GetInquiryTable(wOffset, dwEntrySize) == nullptr; };
    };
    // Each case edits a valid reply before it is stored, then probes one field. The flag says
    // whether that field must read as empty, and with it whether a log line is due.
    struct Case {
        const char* name;
        std::function<void(LX_InquiryData_UNION&, LX_InquiryDataEAT_VER2&)> change;
        Probe probe;
        bool blEmpty;
    };
    const Case cases[] = {
        {"text offset at the length", [](auto& q, auto&) { WriteDeviceWORD(&q.bData[10], kInquiryLength); }, model,
         true},
        {"text runs past the length",
         [](auto& q, auto&) {
             // Offset 197 leaves three bytes, all filled with letters, so no terminator is found
             // before the record ends at 200.
             WriteDeviceWORD(&q.bData[10], kInquiryLength - 3);
             std::memset(&q.bData[kInquiryLength - 3], 'A', 3);
         },
         model, true},
        {"text ends on the last byte",
         [](auto& q, auto&) {
             // Three bytes are copied, "AB" and its terminator, so the text occupies 197 to 199
             // and just fits. Together with the case above this pins the limit to the exact byte.
             WriteDeviceWORD(&q.bData[10], kInquiryLength - 3);
             std::memcpy(&q.bData[kInquiryLength - 3], "AB", 3);
         },
         model, false},
        {"a short reply", [](auto& q, auto&) { WriteDeviceWORD(&q.bData[3], 119); }, model, true},
        {"halftone table overruns", [](auto& q, auto&) { q.bData[180] = 20; }, table(180, 1), true},
        {"halftone table fills the record", [](auto& q, auto&) { q.bData[180] = kInquiryLength - 181; },
         table(180, 1), false},
        {"list at 68 outside", [](auto& q, auto&) { WriteDeviceWORD(&q.bData[68], 0xFFFF); }, table(0xFFFF, 1),
         true},
        {"resolution pairs overrun",
         [](auto& q, auto&) {
             WriteDeviceWORD(&q.bData[64], 190);
             q.bData[190] = 3; // 1 + 3 x 4 bytes from 190 pass 200
         },
         table(190, 4), true},
        {"resolution pairs fit",
         [](auto& q, auto&) {
             // 1 + 2 x 4 = 9 bytes from 190 end at byte 198, inside the record.
             WriteDeviceWORD(&q.bData[64], 190);
             q.bData[190] = 2;
         },
         table(190, 4), false},
        {"flatbed pairs of the extended table overrun",
         [](auto& q, auto& eat) {
             // The offset comes from the second record while the pairs lie in the first, and the
             // case sets flag 0x80 beside it. One pair from 199 needs 5 bytes and would reach byte
             // 203.
             q.Ver2.bExtFlags = 0x80;
             WriteDeviceWORD(&eat.wFBResPairTableOffset, 199);
             q.bData[199] = 1;
         },
         table(199, 4), true},
    };
    LogCapture log;
    // Counts log lines that begin with "Inquiry " and carry the out-of-record text; rfind with
    // position 0 tests the start only.
    const auto outsideLines = [&] {
        size_t n = 0;
        for (const std::string& m : log.Messages())
            n += m.rfind("Inquiry ", 0) == 0 && m.find(" outside the record, read as empty") != std::string::npos;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture serves all cases, so only growth since this point belongs to the current
        // case.
        const size_t nBefore = outsideLines();
        CScanner scanner;
        LX_InquiryData_UNION reply = ValidInquiry("OTHER");
        LX_InquiryDataEAT_VER2 eat{};
        c.change(reply, eat);
        ASSERT_TRUE(scanner.SetInquiryData(&reply, &eat));
        EXPECT_EQ(c.probe(scanner), c.blEmpty);
        // The check works both ways: a field that fits must not produce a warning either.
        EXPECT_EQ(outsideLines() > nBefore, c.blEmpty);
    }
}

// Multiples are divisors: a 0 reaches the clamp that counts it as 1.
TEST(ScannerInquiry, ZeroMultiplesAreKeptAndCountAsOne)
{
    LX_InquiryData_UNION reply = ValidInquiry();
    reply.bData[74] = 0;    // error diffusion pixel multiple
    reply.bData[118] = 0;   // a line multiple
    const LX_InquiryDataEAT_VER2 eat{};
    CScanner scanner;
    ASSERT_TRUE(scanner.SetInquiryData(&reply, &eat));
    // Mode 5 takes its pixel multiple from the zeroed byte 74 and gets 1, while mode 4 still gets
    // its own multiple, so the clamp acts on one value and leaves its neighbours alone.
    EXPECT_EQ(scanner.GetPixelBoundaryFWSide(Param(5, 1)), 1u);
    EXPECT_EQ(scanner.GetPixelBoundaryFWSide(Param(4, 24)), kPixelMultiples[2]);
}

TEST(ScannerInquiry, AnUnsupportedVersionIsLogged)
{
    LogCapture log;
    LX_InquiryData_UNION reply = ValidInquiry();
    reply.Ver2.bVersion = 3;
    const LX_InquiryDataEAT_VER2 eat{};
    CScanner scanner;
    EXPECT_FALSE(scanner.SetInquiryData(&reply, &eat));
    EXPECT_TRUE(log.Contains("Error , not support inquiry version: 3"));
}

TEST(ScannerRecords, NonVolatileMemoryVersions)
{
    // The buffer has the version 2 size in all cases, so the version number alone decides the
    // outcome.
    const uint8_t data[LX_NVM_V2_SIZE] = {};
    // The hundreds digit selects the stored version: 100 to 199 give 1, 200 to 299 give 2. The
    // values 99 and 300 lie just outside and leave the version at 0.
    const struct {
        uint32_t dwVersion;
        bool blAccepted;
        uint8_t bStored;
    } cases[] = {{100, true, 1}, {199, true, 1}, {200, true, 2}, {299, true, 2}, {99, false, 0}, {300, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dwVersion);
        CScanner scanner;
        EXPECT_EQ(scanner.SetNVMData(data, c.dwVersion, sizeof data), c.blAccepted);
        EXPECT_EQ(scanner.GetNVMVersion(), c.bStored);
    }
}

TEST(ScannerRecords, HardwareImageProcessSides)
{
    HWIMAGEPROCPARAMETER_UNION one{}, two{}, out{};
    one.Version = two.Version = 200;
    one.AutoColor = 1;
    two.AutoColor = 2;
    // Side selector when setting: 0 writes both sides, 1 the rear, 2 the front, 3 neither. Reading
    // uses another numbering, 0 for front and 1 for rear, and refuses 2.
    const struct {
        uint32_t dwSide;
        uint8_t bFront;
        uint8_t bRear;
    } cases[] = {{0, 2, 2}, {1, 2, 1}, {2, 1, 2}, {3, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dwSide);
        CScanner scanner;
        // Both sides first receive the record with AutoColor 1, so a side the second call leaves
        // alone still reads 1 and not an empty record.
        scanner.SetAPHWImageProcParm(&one, 0);
        scanner.SetAPHWImageProcParm(&two, c.dwSide);
        ASSERT_TRUE(scanner.GetAPHWImageProcParm(&out, 0));
        EXPECT_EQ(out.AutoColor, c.bFront);
        ASSERT_TRUE(scanner.GetAPHWImageProcParm(&out, 1));
        EXPECT_EQ(out.AutoColor, c.bRear);
        EXPECT_FALSE(scanner.GetAPHWImageProcParm(&out, 2));
    }
}

TEST(ScannerDefaults, BaseClassValues)
{
    CScanner scanner;
    EXPECT_EQ(scanner.GetQualityMode(), 1);
    scanner.SetQualityMode(false);
    EXPECT_EQ(scanner.GetQualityMode(), 0);
    EXPECT_EQ(scanner.GetDuplexMode(), 0u);
    EXPECT_EQ(scanner.GetJPEGSizeBoundary(), 16u);
    EXPECT_EQ(scanner.GetFlashRAMCCDType(), 0);
    EXPECT_EQ(scanner.IsQ7EOPStyle(), 0);
    // In the base class the stored value does not come back: both outputs read 0. Starting them at
    // 9 shows that the getter really writes them.
    scanner.SetDeMuxDuplex(0x1234);
    uint8_t bFlag = 9;
    uint32_t dwValue = 9;
    scanner.GetDeMuxDuplexInformation(&bFlag, &dwValue);
    EXPECT_EQ(bFlag, 0);
    EXPECT_EQ(dwValue, 0u);

    const Device_Features style1[] = {DF_EOPStyle1, DF_EOPStyleStored, DF_End};
    EXPECT_EQ(CScanner(style1).IsQ7EOPStyle(), 1);
}

TEST(ScannerBoundaries, LineAndPixelMultiplesByMode)
{
    struct Case {
        uint32_t dwMode;
        uint8_t bBits;
        uint32_t dwLine;       // device line multiple
        // This is also the host side multiple as long as feature 28 is absent.
        uint32_t dwPixelFW;    // device pixel multiple
        // With the feature, the base modes use the smallest group of pixels that fills whole
        // bytes: 8 at 1 bit, 2 at 4 bits, 1 from 8 bits up. Kind 0x7000000 gets 1 even at 1 bit.
        uint32_t dwPixelAP28;  // host pixel multiple with feature 28
    };
    const Case cases[] = {
        {0, 1, 3, 8, 8},          {3, 1, 3, 8, 8},          {1, 1, 9, 16, 8},
        {4, 24, 7, 4, 1},         {5, 1, 11, 24, 8},        {2, 8, 5, 2, 1},
        {2, 4, 13, 6, 2},         {2, 16, 1, 2, 1},         {6, 8, 5, 2, 1},
        {7, 4, 13, 6, 2},         {0x6000002, 8, 15, 16, 1}, {0x6000002, 4, 15, 16, 2},
        {0x3000004, 24, 17, 16, 1}, {0x4000004, 24, 17, 16, 1}, {0x5000004, 24, 17, 16, 1},
        {0x1000004, 16, 1, 16, 1}, {0x7000000, 1, 1, 16, 1},
    };
    const Device_Features fixed[] = {DF_FixedPixelMultiple, DF_End};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.dwMode << std::dec << " at " << int(c.bBits));
        const SCANPARAMETER_UNION p = Param(c.dwMode, c.bBits);
        CScanner plain;
        WithInquiry(plain);
        // GetLineBoundary takes no argument and reports on the parameter derived last, so Derive
        // must run first. The pixel getters are given the parameter, which is why the second
        // scanner below needs an inquiry but no derivation.
        Derive(plain, p);
        EXPECT_EQ(plain.GetLineBoundary(), c.dwLine);
        EXPECT_EQ(plain.GetPixelBoundaryFWSide(p), c.dwPixelFW);
        EXPECT_EQ(plain.GetPixelBoundaryAPSide(p), c.dwPixelFW);
        CScanner withFixed(fixed);
        WithInquiry(withFixed);
        EXPECT_EQ(withFixed.GetPixelBoundaryAPSide(p), c.dwPixelAP28);
    }
}

TEST(ScannerTransferSize, ByKindDepthAndMethod)
{
    struct Case {
        const char* name;
        std::vector<Device_Features> features;
        std::function<void(SCANPARAMETER_UNION&)> change;
        uint32_t dwExpected;
    };
    // The usual size for 24-bit colour, 65536 bytes. Gray at 8 bits gets a third of it, 21845, and
    // the compressed kinds tested at 1200 get eight times as much.
    const uint32_t T = 0x10000;
    // Sets up a continuous feeder scan, where the size is one inch of image: 1000 pixels of 1 byte
    // x 10 lines = 10000. The result is capped, so 5000 x 600 = 3000000 becomes 65536. Bit 0x4 of
    // CtrlMode counts only while bit 0x1 is clear; with 0x5, on the flatbed, or with feature 11 or
    // 31, the depth decides again.
    const auto continuous = [](SCANPARAMETER_UNION& p) {
        p.ScanMode = 2;
        p.BitsPerPixel = 8;
        p.ScanMethod = 1;
        p.CtrlMode = 0x4;
        p.PixelNum = 1000;
        p.YRes = 10;
    };
    const Case cases[] = {
        {"colour JPEG at 1200", {}, [](auto& p) { p.ScanMode = 0x4000004; p.XRes = 1200; }, 0x80000},
        {"colour JPEG at 600", {}, [](auto& p) { p.ScanMode = 0x4000004; p.XRes = 600; }, T},
        {"JBIG at 1200", {}, [](auto& p) { p.ScanMode = 0x7000000; p.XRes = 1200; }, 0x80000},
        {"group 4 at 1200", {}, [](auto& p) { p.ScanMode = 0xD000000; p.XRes = 1200; }, 0x80000},
        {"infrared kind at 1200 goes by depth", {}, [](auto& p) { p.ScanMode = 0x8000004; p.XRes = 1200; }, T},
        {"gray 8 bits", {}, [](auto& p) { p.ScanMode = 2; p.BitsPerPixel = 8; }, T / 3},
        {"continuous feeder: one inch", {}, continuous, 10000},
        {"continuous feeder, long inch", {}, [&](auto& p) { continuous(p); p.PixelNum = 5000; p.YRes = 600; }, T},
        {"continuous, page mode", {}, [&](auto& p) { continuous(p); p.CtrlMode = 0x5; }, T / 3},
        {"continuous, flatbed", {}, [&](auto& p) { continuous(p); p.ScanMethod = 0; }, T / 3},
        {"continuous duplex", {}, [&](auto& p) { continuous(p); p.ScanMethod = 4; }, 10000},
        {"continuous, feature 11", {DF_NoTransferCap}, continuous, T / 3},
        {"continuous, feature 31", {DF_TransferByDepth}, continuous, T / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Device_Features> list = c.features;
        // The constructor reads up to DF_End, so the terminator must be added to the copy; a case
        // without features passes just the terminator.
        list.push_back(DF_End);
        CScanner scanner(list.data());
        SCANPARAMETER_UNION p = Param(4, 24);
        c.change(p);
        Derive(scanner, p);
        EXPECT_EQ(scanner.GetTransferSize(), c.dwExpected);
    }
}

TEST(ScannerDerivation, BackgroundLines)
{
    // With the feature on, a count of 0 is replaced by a default for the compression kind: 2 for
    // 0x1000004 and 0x2000004, 0 for 0x3000004 and 0x7000000, 1 for the other modes here. A
    // non-zero count is kept up to 100, so 150 becomes 100.
    const struct {
        uint32_t dwMode;
        uint8_t bLines;
        uint8_t bExpected;
    } cases[] = {
        {0x1000004, 0, 2}, {0x2000004, 0, 2}, {0, 0, 1},       {4, 0, 1},        {0x8000002, 0, 1},
        {0xD000000, 0, 1}, {0x3000004, 0, 0}, {0x7000000, 0, 0}, {4, 150, 100}, {4, 100, 100},
        {4, 1, 1},
    };
    const Device_Features normalise[] = {DF_BackgroundLines, DF_End};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.dwMode << std::dec << " lines " << int(c.bLines));
        SCANPARAMETER_UNION p = Param(c.dwMode, 24);
        p.byBackgroundLines = c.bLines;
        CScanner with(normalise);
        EXPECT_EQ(Derive(with, p).byBackgroundLines, c.bExpected);
        // Without the feature the host's count passes through untouched, even 0 or 150.
        CScanner without;
        EXPECT_EQ(Derive(without, p).byBackgroundLines, c.bLines);
    }

    LogCapture log;
    // Param leaves the background count at 0, which triggers the replacement and its log line.
    SCANPARAMETER_UNION p = Param(0x1000004, 16);
    CScanner with(normalise);
    Derive(with, p);
    EXPECT_TRUE(log.Contains("Reset Background Line to 2"));
}

TEST(ScannerDerivation, PixelCountAlignedToTheDeviceMultiple)
{
    struct Case {
        uint32_t dwMode;
        uint8_t bBits;
        uint16_t wXRes;
        int32_t lWidth;
        int32_t lPixels;
        int32_t lExpectedPixels;
        int32_t lExpectedBytes;
    };
    // Pixels are rounded up to the multiple and the bytes follow from the new count: 2550 becomes
    // 638 x 4 = 2552, and 2552 x 24 / 8 = 7656. For 0x4000004 the alignment uses 4, the multiple
    // of base mode 4, although GetPixelBoundaryFWSide reports 16 for that mode.
    const Case cases[] = {
        {4, 24, 300, 2550, 2550, 2552, 7656},    // multiple 4
        {4, 24, 300, 2550, 2552, 2552, 1},       // already a multiple: nothing changes
        {0, 1, 200, 2550, 1701, 1704, 213},      // multiple 8
        {2, 4, 300, 1001, 1001, 1002, 501},      // 4-bit gray: multiple 6
        {2, 8, 300, 1001, 1001, 1002, 1002},     // 8-bit gray: multiple 2
        {5, 1, 300, 1000, 1000, 1008, 126},      // multiple 24
        {0x4000004, 24, 300, 1001, 1001, 1004, 3012}, // the low 24 bits choose the multiple
        {8, 24, 300, 1001, 1001, 1001, 1},       // above the base modes: unchanged
    };
    const Device_Features fixed[] = {DF_FixedPixelMultiple, DF_End};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.dwMode << std::dec << " pixels " << c.lPixels);
        SCANPARAMETER_UNION p = Param(c.dwMode, c.bBits);
        p.XRes = c.wXRes;
        p.Width = c.lWidth;
        p.PixelNum = c.lPixels;
        // A deliberately wrong value that works as a marker: if it is still 1 afterwards, the byte
        // count was not recalculated, which is expected whenever the pixel count needs no change.
        p.BytesPerLine = 1;
        CScanner with(fixed);
        WithInquiry(with);
        const SCANPARAMETER_UNION d = Derive(with, p);
        EXPECT_EQ(d.PixelNum, c.lExpectedPixels);
        EXPECT_EQ(d.BytesPerLine, c.lExpectedBytes);
        CScanner without;
        WithInquiry(without);
        // Alignment depends on the feature; without it the host's pixel count goes to the device
        // as it is, inquiry or not.
        EXPECT_EQ(Derive(without, p).PixelNum, c.lPixels);
    }
}

TEST(ScannerDerivation, LineCountRoundedToTheDeviceMultiple)
{
    struct Case {
        uint32_t dwMode;
        uint8_t bBits;
        int32_t lLines;
        int32_t lLength;
        uint32_t dwDeviceLines;
        uint32_t dwAdded;
        int32_t lExpectedLines;
        int32_t lExpectedLength;
    };
    // Lines are rounded up and the surplus is reported separately: 100 lines with multiple 7
    // become 105 with 5 added. Unlike pixels, this needs no feature, and compressed kinds use
    // their own multiple, 17 for 0x5000004. A count of -1 is exempt, since rounding it would turn
    // "to the end" into a real number. Length is left alone throughout.
    const Case cases[] = {
        {4, 24, 100, 3300, 105, 5, 105, 3300},         // multiple 7
        {2, 4, 26, 3300, 26, 0, 26, 3300},             // 4-bit gray: multiple 13
        {0x6000002, 8, 16, 3300, 30, 14, 30, 3300},    // multiple 15
        {0x5000004, 24, 18, 3300, 34, 16, 34, 3300},   // multiple 17
        {0x1000004, 16, 18, 3300, 18, 0, 18, 3300},    // multiple 1
        {4, 24, -1, -1, 0xFFFFFFFF, 0, -1, -1},        // to the end of the page
        {4, 24, -1, 3300, 0xFFFFFFFF, 0, -1, 3300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.dwMode << std::dec << " lines " << c.lLines);
        SCANPARAMETER_UNION p = Param(c.dwMode, c.bBits);
        p.LineNum = c.lLines;
        p.Length = c.lLength;
        CScanner scanner;
        WithInquiry(scanner);
        const SCANPARAMETER_UNION d = Derive(scanner, p);
        EXPECT_EQ(scanner.GetDeviceLineCount(), c.dwDeviceLines);
        EXPECT_EQ(scanner.GetAddedLines(), c.dwAdded);
        // The getter is unsigned, so a length of -1 is expected as 0xFFFFFFFF.
        EXPECT_EQ(scanner.GetDeviceLength(), uint32_t(c.lLength));
        EXPECT_EQ(d.LineNum, c.lExpectedLines);
        EXPECT_EQ(d.Length, c.lExpectedLength);
    }
}

TEST(ScannerDerivation, NoInquiryYetDividesByNothing)
{
    // Before the first open every multiple reads as 0 and counts as 1.
    const Device_Features fixed[] = {DF_FixedPixelMultiple, DF_End};
    // The feature is needed here so that the pixel alignment runs at all; with a multiple of 0 its
    // integer division would be undefined behaviour. WithInquiry is left out on purpose.
    CScanner scanner(fixed);
    SCANPARAMETER_UNION p = Param(4, 24);
    p.PixelNum = 1001;
    p.LineNum = 1001;
    const SCANPARAMETER_UNION d = Derive(scanner, p);
    EXPECT_EQ(d.PixelNum, 1001);
    EXPECT_EQ(d.LineNum, 1001);
    EXPECT_EQ(scanner.GetLineBoundary(), 1u);
    EXPECT_EQ(scanner.GetPixelBoundaryFWSide(p), 1u);
}

namespace {

struct Field {
    uint32_t dwOffset;
    uint32_t dwWidth; // 1, 2 or 4 bytes, big-endian
    uint32_t dwValue;
};

// Reads through the device byte order helpers, so the expected values can be written as plain
// numbers whatever the host's byte order. A width other than 1 or 2 is read as four bytes.
uint32_t ReadField(const uint8_t* p, const Field& f)
{
    return f.dwWidth == 1 ? p[f.dwOffset] : f.dwWidth == 2 ? ReadDeviceWORD(p + f.dwOffset) : ReadDeviceDWORD(p + f.dwOffset);
}

// Baseline for the descriptor tests. A value such as 0x01020304 has four different bytes, so a
// wrong byte order cannot go unnoticed.
SCANPARAMETER_UNION WindowParam()
{
    SCANPARAMETER_UNION p{};
    p.Version = 200;
    p.Left = 0x01020304;
    p.Top = 16;
    p.Width = 2550;
    p.Length = 3300;
    p.XRes = 300;
    p.YRes = 200;
    p.PixelNum = 2552;
    p.LineNum = 2200;
    // Must not reach the descriptor: the device's value at offset 35 is worked out afresh as 2552
    // x 24 / 8 = 7656.
    p.BytesPerLine = 1;
    p.ScanMode = 4;
    p.ScanMethod = 1;
    p.Compression = 0x0102;
    p.BitsPerPixel = 24;
    p.SpeedMode = 1;
    // The signed range is shifted by 128 for the device: -128 becomes 0, 0 becomes 128 and 127
    // becomes 255. This field and the next cover both ends.
    p.Contrast = -128;
    p.Brightness = 127;
    p.DitherIndex = 3;
    p.Highlight = 250;
    p.Shadow = 5;
    p.ColorFilter = 0x12;
    p.Invert = 1;
    p.CtrlMode = 0x0002;
    // An odd count shows the rounding in duplex, where pages become sheets: 7 and 8 both give 4,
    // and 0 stays 0. With ScanMethod 1 the 7 is sent unchanged.
    p.JobPages = 7;
    // The descriptor carries the excess over Length, 3400 - 3300 = 100. A value of 0 is sent as 0
    // and not as a negative difference.
    p.DetectFeedLength = 3400;
    p.byBackgroundLines = 2;
    p.Threshold = 128;
    p.wReserved82 = 0xBEEF;
    p.bReserved84 = 0x44;
    p.bReserved85 = 0x03;
    p.AdditionalGapLengthTail = 0x1234;
    return p;
}

} // namespace

TEST(WindowDescriptor, EveryFieldOfOneParameter)
{
    const std::vector<Field> fields = {
        {0, 2, 0x1234},      {2, 1, 2},          {3, 2, 96},       {5, 2, 300},
        {7, 4, 0x01020304},  {11, 4, 16},        {15, 4, 2550},    {19, 4, 3300},
        {23, 2, 300},        {25, 2, 200},       {27, 4, 2552},    {31, 4, 2200},
        {35, 4, 7656},       {39, 4, 0x80},      {43, 2, 1},       {50, 1, 0},
        {51, 1, 255},        {52, 1, 3},         {53, 1, 250},     {54, 1, 5},
        {55, 1, 0x25},       {56, 1, 128},       {57, 2, 7},       {59, 1, 2},
        {60, 2, 100},        {63, 1, 0x05},      {65, 1, 0x60},    {66, 2, 0xBEEF},
        {68, 1, 0x44},       {71, 2, 0x1234},
    };
    LogCapture log;
    LX_WindowDataSet_VER2 w;
    // Garbage in the buffer beforehand proves that the function clears it itself; otherwise
    // reserved bytes would pass by luck.
    std::memset(&w, 0xCC, sizeof w);
    CScanner::GetWindowDescriptor(0x1234, &w, WindowParam());
    const auto* pBytes = reinterpret_cast<const uint8_t*>(&w);
    // Marks the bytes that the table accounts for. The loop after it demands 0 in the others, so a
    // new descriptor field fails this test until it is listed above.
    bool covered[96] = {};
    for (const Field& f : fields) {
        SCOPED_TRACE(f.dwOffset);
        EXPECT_EQ(ReadField(pBytes, f), f.dwValue);
        for (uint32_t i = 0; i < f.dwWidth; ++i)
            covered[f.dwOffset + i] = true;
    }
    for (uint32_t i = 0; i < 96; ++i)
        EXPECT_TRUE(covered[i] || pBytes[i] == 0) << "byte " << i;
    EXPECT_TRUE(log.Contains("=>CScanner::GetWindowDescriptor"));
    EXPECT_TRUE(log.Contains("<=CScanner::GetWindowDescriptor"));
}

TEST(WindowDescriptor, FieldsByParameterTable)
{
    struct Case {
        const char* name;
        std::function<void(SCANPARAMETER_UNION&)> change;
        std::vector<Field> fields;
    };
    // Replaces CtrlMode as well, with 0 unless told otherwise. Bit 0x2 marks a fixed length and
    // moves the compression code in byte 45 to the second of its pair: JBIG gives 5 without it and
    // 6 with it.
    auto mode = [](uint32_t m, uint8_t bits, uint16_t ctrl = 0) {
        return [=](SCANPARAMETER_UNION& p) { p.ScanMode = m; p.BitsPerPixel = bits; p.CtrlMode = ctrl; };
    };
    // Keeps the baseline's CtrlMode 0x2, so byte 63 starts from 0x05 here. Direction 7 then fills
    // its top three bits: 0xE0 + 0x05 = 0xE5.
    auto ext = [](uint32_t e, uint16_t ctrl = 0x0002) {
        return [=](SCANPARAMETER_UNION& p) { p.ExtParam0 = e; p.CtrlMode = ctrl; };
    };
    // Each case lists only the bytes it is about. At offset 39 a mode and depth pair selects a
    // single bit, and a depth that has none, such as 12-bit gray, gives 0. The skew and multi-feed
    // settings are translated by value and not shifted into place: skew 1 to 4 become 0xA0, 0xE0,
    // 0xC0 and 0x80.
    const Case cases[] = {
        {"contrast 0", [](auto& p) { p.Contrast = 0; }, {{50, 1, 128}}},
        {"contrast 127", [](auto& p) { p.Contrast = 127; }, {{50, 1, 255}}},
        {"duplex job pages 7", [](auto& p) { p.ScanMethod = 4; }, {{57, 2, 4}}},
        {"duplex job pages 8", [](auto& p) { p.ScanMethod = 4; p.JobPages = 8; }, {{57, 2, 4}}},
        {"duplex job pages 0", [](auto& p) { p.ScanMethod = 4; p.JobPages = 0; }, {{57, 2, 0}}},
        {"no feed length", [](auto& p) { p.DetectFeedLength = 0; }, {{60, 2, 0}}},
        {"line art", mode(0, 1), {{39, 4, 0x1}, {45, 1, 0}, {70, 1, 0}}},
        {"dynamic line art", mode(3, 1), {{39, 4, 0x1}, {70, 1, 1}}},
        {"halftone", mode(1, 1), {{39, 4, 0x2}}},
        {"gray 16", mode(2, 16), {{39, 4, 0x20}}},
        {"gray 8", mode(2, 8), {{39, 4, 0x10}}},
        {"gray 4", mode(2, 4), {{39, 4, 0x8}}},
        {"gray 12", mode(2, 12), {{39, 4, 0}}},
        {"colour 48", mode(4, 48), {{39, 4, 0x200}}},
        {"colour 32", mode(4, 32), {{39, 4, 0x100}}},
        {"colour 8", mode(4, 8), {{39, 4, 0x40}}},
        {"colour 16", mode(4, 16), {{39, 4, 0}}},
        {"diffusion", mode(5, 1), {{39, 4, 0x4}}},
        {"infrared", mode(6, 8), {{39, 4, 0x400}}},
        {"ultraviolet", mode(7, 8), {{39, 4, 0x800}}},
        {"mode 8", mode(8, 8), {{39, 4, 0}}},
        {"YCC 4:2:2 to end of page", mode(0x1000004, 16), {{39, 4, 0}, {45, 1, 1}, {46, 1, 1}, {47, 1, 0}}},
        {"YCC 4:2:0 fixed length", mode(0x2000004, 16, 2), {{45, 1, 2}, {46, 1, 2}}},
        {"colour JPEG 2x2", mode(0x3000004, 24), {{39, 4, 0x80}, {45, 1, 3}, {46, 1, 1}, {47, 1, 0x02}}},
        {"colour JPEG 1x1 fixed", mode(0x5000004, 24, 2), {{45, 1, 4}, {46, 1, 3}, {47, 1, 0x02}}},
        {"gray JPEG", mode(0x6000002, 8), {{45, 1, 3}, {46, 1, 4}}},
        {"JBIG", mode(0x7000001, 1), {{45, 1, 5}, {46, 1, 0}, {47, 1, 0}}},
        {"JBIG fixed", mode(0x7000000, 1, 2), {{45, 1, 6}}},
        {"group 3 line art", mode(0xB000003, 1), {{39, 4, 0x1}, {45, 1, 7}, {46, 1, 1}}},
        {"group 3 other base", mode(0xB000002, 1), {{46, 1, 2}}},
        {"group 3, second kind", mode(0xC000000, 1, 2), {{45, 1, 8}, {46, 1, 2}}},
        {"group 4", mode(0xD000005, 1), {{45, 1, 9}, {46, 1, 0}}},
        {"infrared kind", mode(0x8000004, 24), {{39, 4, 0x80}, {45, 1, 0}, {46, 1, 0}}},
        {"skew 1", ext(0x40), {{62, 1, 0xA0}}},
        {"skew 2", ext(0x80), {{62, 1, 0xE0}}},
        {"skew 3", ext(0xC0), {{62, 1, 0xC0}}},
        {"skew 4", ext(0x100), {{62, 1, 0x80}}},
        {"multi-feed 1", ext(0x10), {{62, 1, 0x0C}}},
        {"multi-feed 2", ext(0x20), {{62, 1, 0x08}}},
        {"multi-feed 3", ext(0x30), {{62, 1, 0}}},
        {"ext bit 3", ext(0x08), {{62, 1, 0x10}}},
        {"ext bit 16", ext(0x10000), {{62, 1, 0x02}}},
        {"continuous batch", ext(0, 0x4), {{62, 1, 0x01}, {63, 1, 0x04}}},
        {"continuous page mode", ext(0, 0x5), {{62, 1, 0}, {63, 1, 0x04}}},
        {"page mode", ext(0, 0x1), {{62, 1, 0}, {63, 1, 0x04}}},
        {"eject direction 7", ext(0x7), {{63, 1, 0xE5}}},
        {"ext bits 9 and 10", ext(0x600), {{63, 1, 0x1D}}},
        {"ext bit 17", ext(1u << 17), {{64, 1, 0x08}}},
        {"ext bits 11-13 and 15", ext(0xB800), {{64, 1, 0xF0}}},
        {"ext bit 14 is not the device's", ext(1u << 14), {{62, 1, 0}, {63, 1, 0x05}, {64, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh baseline per case keeps one case's changes out of the next.
        SCANPARAMETER_UNION p = WindowParam();
        c.change(p);
        LX_WindowDataSet_VER2 w;
        CScanner::GetWindowDescriptor(0x1234, &w, p);
        for (const Field& f : c.fields) {
            SCOPED_TRACE(f.dwOffset);
            EXPECT_EQ(ReadField(reinterpret_cast<const uint8_t*>(&w), f), f.dwValue);
        }
    }
}
