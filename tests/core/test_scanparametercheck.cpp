/*
 * Runs CheckScanParameter over tables of host records and compares both its verdict and its log
 * line with the expected ones. A case starts from a device reply that grants everything tested and
 * a plain host record, then one change to either side, or to both, isolates a single rule. Expect
 * builds a fresh scanner per case, applies the device change to the stored reply, applies the host
 * change, and runs the check. The log and the scanner item live in the fixture, so they carry over
 * from case to case within a test. Mode and Lacking build the changes that the scan-mode table
 * needs.
 */
#include "core/LXScanSetup.h"

#include "device/StageListProbe.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Change = std::function<void(SCANPARAMETER_UNION&)>;
using DeviceChange = std::function<void(LX_InquiryData_UNION&)>;

// A device that can do everything the check tests: every scan-mode bit, both
// lights, both YCC forms, every method, 600 x 600 x 1200 dpi (1200 on the flatbed
// through the extended table), 75 dpi least, every eject direction.
LX_InquiryData_UNION CapableInquiry()
{
    // ValidInquiry supplies the length, texts and pixel multiples. The pixel boundary cases rely
    // on its byte 71 being 2 and byte 72 being 4.
    LX_InquiryData_UNION q = ValidInquiry();
    q.bData[51] = q.bData[52] = q.bData[53] = 0xFF;
    // Words are stored high byte first, so 0x3000 below puts 0x30 in byte 56, where Lacking clears
    // the light bits. In this word 0x04 is the bit the duplex case takes away by writing 0x00B8.
    WriteDeviceWORD(&q.bData[54], 0x00BC);
    WriteDeviceWORD(&q.bData[56], 0x3000);
    WriteDeviceWORD(&q.bData[58], 600);
    WriteDeviceWORD(&q.bData[60], 600);
    WriteDeviceWORD(&q.bData[62], 1200);
    WriteDeviceWORD(&q.bData[94], 75);
    q.bData[88] = 0x04;
    // The eject cases overwrite this byte with a narrower set of directions.
    q.bData[92] = 0x7F;
    q.bData[93] = 0xC0;
    q.bData[125] = 0x80;
    return q;
}

struct CheckCase {
    std::string name;
    Change host;
    // It runs after SetInquiryData has accepted the capable reply, so a case may store values
    // without passing through that call again.
    DeviceChange device;                 // applied to the stored reply
    // Listed without the terminator, which Expect appends. An empty list therefore still gives the
    // scanner a valid one.
    std::vector<Device_Features> features;
    const char* pszMessage;              // null: accepted
};

class ScanParameterCheck : public ::testing::Test {
protected:
    // The ASSERT macros return from this function only, so after a failed case the calling loop
    // goes on with the next one.
    void Expect(const CheckCase& c)
    {
        SCOPED_TRACE(c.name);
        std::vector<Device_Features> features = c.features;
        // The scanner receives a bare pointer without a count, so the list has to end in DF_End.
        features.push_back(DF_End);
        auto scanner = std::make_unique<StageListProbe>(features.data());
        LX_InquiryDataEAT_VER2 eat{};
        // This is the extended flatbed maximum. It lets 1200 dpi pass on the flatbed although
        // bytes 58 to 61 hold 600 for both axes.
        WriteDeviceWORD(&eat.wMaxXRes2, 1200);
        const LX_InquiryData_UNION q = CapableInquiry();
        ASSERT_TRUE(scanner->SetInquiryData(&q, &eat));
        if (c.device)
            c.device(scanner->StoredInquiry());
        item.pScanner = std::move(scanner);

        SCANPARAMETER_UNION p = ScanRecord(2, 8);
        if (c.host)
            c.host(p);
        // Counted after the scanner is set up, because the log keeps the lines of earlier cases
        // and whatever the setup wrote. Only lines added by the check itself are compared.
        const size_t nBefore = log.Messages().size();
        EXPECT_EQ(CheckScanParameter(item, p), c.pszMessage == nullptr);
        const std::vector<std::string> lines = log.Messages();
        if (c.pszMessage) {
            // A refusal writes exactly one line, so the check must stop at the first rule broken.
            // The assertion also keeps back() from being called on an empty vector.
            ASSERT_EQ(lines.size(), nBefore + 1);
            EXPECT_EQ(lines.back(), std::string("Check Scan Parameter error = ") + c.pszMessage);
        } else {
            // An accepted record must leave the log untouched.
            EXPECT_EQ(lines.size(), nBefore);
        }
    }

    LogCapture log;
    CScannerManagerScannerItem item;
};

// The low digit of dwMode is the base mode and the digits from 0x1000000 up select a kind on top
// of it: 0x7000003 is JBIG over mode 3, 0xD000003 is CCITT Group 4 over the same mode.
Change Mode(uint32_t dwMode, uint8_t bBits, uint16_t wCompression = 0)
{
    return [=](SCANPARAMETER_UNION& p) {
        p.ScanMode = dwMode;
        p.BitsPerPixel = bBits;
        p.Compression = wCompression;
        // The division drops a partial byte and the 1 makes up for it: 2401 pixels at 1 bit give
        // 300 + 1 = 301. It also keeps the value above zero for small products, so the
        // bytes-per-line rule does not hide the rule under test.
        p.BytesPerLine = p.PixelNum * bBits / 8 + 1;
    };
}

// Clears capability bits (cap is bytes 51-53) and light bits (bytes 56-57).
DeviceChange Lacking(uint32_t dwCap, uint16_t wLights = 0, uint8_t bYCC = 0)
{
    // The mask is split high byte first: 0x10000 clears bit 0 of byte 51, 0x800 clears 0x08 in
    // byte 52, and 0x380 clears 0x03 in byte 52 and 0x80 in byte 53. Only the high byte of wLights
    // has an effect, so 0x1000 clears 0x10 in byte 56.
    return [=](LX_InquiryData_UNION& q) {
        q.bData[51] &= static_cast<uint8_t>(~(dwCap >> 16));
        q.bData[52] &= static_cast<uint8_t>(~(dwCap >> 8));
        q.bData[53] &= static_cast<uint8_t>(~dwCap);
        q.bData[56] &= static_cast<uint8_t>(~(wLights >> 8));
        q.bData[93] &= static_cast<uint8_t>(~bYCC);
    };
}

} // namespace

TEST_F(ScanParameterCheck, ScanModesAgainstTheDevice)
{
    // Pairs of rows show where a rule turns. Clearing 0x30 leaves gray its third bit, 0x08, and
    // passes, while 0x38 removes all three and fails. DF_AllowYCC3 gets a record past the general
    // YCC rule, yet 4:2:2 still fails for want of its own bit. Colour JPEG at 24 bits passes
    // without 0x1000, but kind 5 at 8 bits needs it. Rows with a light kind still have to meet the
    // base mode's rule. The last two fail on a fully capable device because the kind does not fit
    // the base mode.
    const CheckCase cases[] = {
        {"line art", Mode(0, 1), Lacking(0x1), {}, "Not support Lineart (threshold control)"},
        {"halftone", Mode(1, 1), Lacking(0x2), {}, "Not support Halftone"},
        {"gray needs one of three bits", Mode(2, 8), Lacking(0x30), {}, nullptr},
        {"gray", Mode(2, 8), Lacking(0x38), {}, "Not support Gray"},
        {"dynamic threshold", Mode(3, 1), Lacking(0x800), {}, "Not support Lineart (Dynamic threshold)"},
        {"colour", Mode(4, 24), Lacking(0x380), {}, "Not support color"},
        {"error diffusion", Mode(5, 1), Lacking(0x4), {}, "Not support Error Diffusion"},
        {"infrared", Mode(6, 8), Lacking(0, 0x1000), {}, "Not support IR"},
        {"ultraviolet", Mode(7, 8), Lacking(0, 0x2000), {}, "Not support UV"},
        {"YCC", Mode(0x1000004, 16), Lacking(0x400, 0, 0x80), {}, "Not support YCC"},
        {"YCC by a feature, not 4:2:2", Mode(0x1000004, 16), Lacking(0x400, 0, 0xC0), {DF_AllowYCC3},
         "Not support YCC422"},
        {"YCC 4:2:0", Mode(0x2000004, 16), Lacking(0, 0, 0x40), {}, nullptr},
        {"YCC with compression", Mode(0x2000004, 16, 1), nullptr, {}, "Not support YCC compression argument"},
        {"host JPEG on a device-JPEG model", Mode(0x4000004, 24), nullptr, {DF_DeviceJPEG}, "Not supported JPEG"},
        {"colour JPEG at 24 bits", Mode(0x3000004, 24), Lacking(0x1000), {}, nullptr},
        {"colour JPEG", Mode(0x5000004, 8), Lacking(0x1000), {}, "Not supported JPEG(Color mode)"},
        {"gray JPEG", Mode(0x6000002, 4), Lacking(0x10000), {}, "Not supported JPEG(Gray mode)"},
        {"JPEG level 130", Mode(0x4000004, 24, 130), nullptr, {}, nullptr},
        {"JPEG level 5", Mode(0x4000004, 24, 5), nullptr, {}, "Not support Jpeg compression argument"},
        {"JBIG line art", Mode(0x7000003, 1), Lacking(0x2000), {}, "Not support JBIG Lineart"},
        {"JBIG halftone", Mode(0x7000001, 1), Lacking(0x4000), {}, "Not support JBIG Halftone"},
        {"JBIG error diffusion", Mode(0x7000005, 1), Lacking(0x8000), {}, "Not support JBIG ErrorDiffusion"},
        {"colour with infrared", Mode(0x8000004, 24), Lacking(0, 0x1000), {}, "Not support with IR"},
        {"gray with infrared", Mode(0x8000002, 8), Lacking(0x38), {}, "Not support Gray"},
        {"gray with ultraviolet", Mode(0x9000002, 8), Lacking(0, 0x2000), {}, "Not support with UV"},
        {"both lights need both bits", Mode(0xA000004, 24), Lacking(0, 0x2000), {}, "Not support with IR+UV"},
        {"colour with both lights", Mode(0xA000004, 24), Lacking(0x380), {}, "Not support color"},
        {"infrared and ultraviolet", Mode(0x9000006, 8), nullptr, {}, nullptr},
        {"CCITT G3 line art", Mode(0xC000003, 1), Lacking(0x20000), {}, "Not support CCITT Group 3 Lineart"},
        {"CCITT G3 halftone", Mode(0xB000001, 1), Lacking(0x40000), {}, "Not support CCITT Group 3 Halftone"},
        {"CCITT G3 diffusion", Mode(0xB000005, 1), Lacking(0x80000), {}, "Not support CCITT Group 3 ErrorDiffusion"},
        {"CCITT G4 line art", Mode(0xD000000, 1), Lacking(0x100000), {}, "Not support CCITT Group 4 Lineart"},
        {"CCITT G4 halftone", Mode(0xD000001, 1), Lacking(0x200000), {}, "Not support CCITT Group 4 Halftone"},
        {"CCITT G4 diffusion", Mode(0xD000005, 1), Lacking(0x400000), {}, "Not support CCITT Group 4 ErrorDiffusion"},
        {"gray JPEG kind over mode 6", Mode(0x6000006, 8), nullptr, {}, "Unknown scan mode"},
        {"CCITT over gray", Mode(0xB000002, 8), nullptr, {}, "Unknown scan mode"},
    };
    for (const CheckCase& c : cases)
        Expect(c);
}

TEST_F(ScanParameterCheck, MethodResolutionBoundaryLinesAndEject)
{
    // Builds a change that writes one field and leaves the rest of the record alone. Field and
    // value are captured by copy, so the result stays usable after this call returns.
    auto set = [](auto field, auto value) {
        return [=](SCANPARAMETER_UNION& p) { p.*field = value; };
    };
    using P = SCANPARAMETER_UNION;
    // Boundary rows pick counts that break just one multiple. 2401 is odd, so it fails the 2 of
    // byte 71; a 0 there switches the test off. In the eject rows the low digit is 3 both times:
    // byte 92 holding only 0x04 accepts it, and holding only 0x03 refuses it. The row at 80 dpi
    // passes against a device minimum of 100 because the feature puts the floor at 75.
    const CheckCase cases[] = {
        {"method 6", set(&P::ScanMethod, uint16_t(6)), nullptr, {}, "Device does not support this scan method"},
        {"feeder on a flatbed", set(&P::ScanMethod, uint16_t(1)),
         [](LX_InquiryData_UNION& q) { WriteDeviceWORD(&q.bData[54], 0x0080); }, {},
         "Device does not support this scan method"},
        {"duplex methods need bit 2", set(&P::ScanMethod, uint16_t(5)),
         [](LX_InquiryData_UNION& q) { WriteDeviceWORD(&q.bData[54], 0x00B8); }, {},
         "Device does not support this scan method"},
        {"flatbed takes the extended maximum",
         [](P& p) { p.XRes = p.YRes = 1200; }, nullptr, {}, nullptr},
        {"the feeder does not",
         [](P& p) {
             // Same resolution as the flatbed row before it, so the method alone decides the
             // outcome.
             p.XRes = p.YRes = 1200;
             p.ScanMethod = 1;
         },
         nullptr, {}, "Resolution exceed device's Maxmum resolution"},
        {"unless feature 70",
         [](P& p) {
             p.XRes = p.YRes = 1200;
             p.ScanMethod = 1;
         },
         nullptr, {DF_SecondAxisMaxRes}, nullptr},
        {"flatbed Y above its maximum", [](P& p) { p.XRes = p.YRes = 2400; }, nullptr, {},
         "Resolution exceed device's Maxmum resolution"},
        {"below the device's minimum", [](P& p) { p.XRes = p.YRes = 50; }, nullptr, {},
         "Resolution exceed device's Minimum resolution"},
        {"75 with feature 67 whatever the device says", [](P& p) { p.XRes = p.YRes = 80; },
         [](LX_InquiryData_UNION& q) { WriteDeviceWORD(&q.bData[94], 100); }, {DF_MinResolution75}, nullptr},
        {"X and Y differ", set(&P::YRes, uint16_t(600)), [](LX_InquiryData_UNION& q) { q.bData[88] = 0; }, {},
         "Device does not support X/Y resolution different"},
        {"X and Y may differ", set(&P::YRes, uint16_t(600)), nullptr, {}, nullptr},
        {"gray pixel boundary from byte 71", set(&P::PixelNum, 2401), nullptr, {}, "Pixel boundary is error"},
        {"a boundary byte of 0 is no test", set(&P::PixelNum, 2401),
         [](LX_InquiryData_UNION& q) { q.bData[71] = 0; }, {}, nullptr},
        {"feature 28: 8-bit gray has no boundary", set(&P::PixelNum, 2401), nullptr, {DF_FixedPixelMultiple},
         nullptr},
        {"feature 28: 4-bit gray in pairs",
         [](P& p) {
             p.BitsPerPixel = 4;
             p.PixelNum = 2401;
         },
         nullptr, {DF_FixedPixelMultiple}, "Pixel boundary is error"},
        {"feature 28: CCITT in bytes",
         [](P& p) {
             // 2404 is a multiple of 4 but leaves 4 pixels over after 300 full bytes, so only a
             // multiple of 8 can refuse it.
             p.ScanMode = 0xD000003;
             p.BitsPerPixel = 1;
             p.PixelNum = 2404;
         },
         nullptr, {DF_FixedPixelMultiple}, "Pixel boundary is error"},
        {"colour JPEG from byte 72",
         [](P& p) {
             // 2402 would pass the gray multiple of 2 and fails only the 4 of byte 72, which shows
             // that the mode selects the byte.
             p.ScanMode = 0x3000004;
             p.BitsPerPixel = 24;
             p.PixelNum = 2402;
         },
         nullptr, {}, "Pixel boundary is error"},
        {"a negative line count in duplex",
         [](P& p) {
             // -1 is the one negative count with a meaning, unknown length. Any other, such as -2,
             // is reported as too large.
             p.LineNum = -2;
             p.ScanMethod = 4;
         },
         nullptr, {}, "Line count is too large"},
        {"unknown length in duplex",
         [](P& p) {
             p.LineNum = -1;
             p.ScanMethod = 4;
         },
         nullptr, {}, nullptr},
        {"eject direction 3", set(&P::ExtParam0, 0x3u), [](LX_InquiryData_UNION& q) { q.bData[92] = 0x04; }, {},
         nullptr},
        {"eject direction the device lacks", set(&P::ExtParam0, 0x13u),
         [](LX_InquiryData_UNION& q) { q.bData[92] = 0x03; }, {}, "FW not support this direction of paper eject"},
        {"X resolution 0", set(&P::XRes, uint16_t(0)), nullptr, {}, "X resolution is 0"},
        {"Y resolution 0", set(&P::YRes, uint16_t(0)), nullptr, {}, "Y resolution is 0"},
        {"no pixels", set(&P::PixelNum, 0), nullptr, {}, "Pixel number is not positive"},
        {"negative bytes per line", set(&P::BytesPerLine, -8), nullptr, {}, "Bytes per line is not positive"},
        {"0 bits per pixel", set(&P::BitsPerPixel, uint8_t(0)), nullptr, {}, "Bits per pixel is 0"},
        {"colour filter 4", set(&P::ColorFilter, uint8_t(4)), nullptr, {}, "Color filter is out of range"},
    };
    for (const CheckCase& c : cases)
        Expect(c);
}
