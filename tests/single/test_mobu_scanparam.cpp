// The scan parameters in the test's process against the emulated scanner: the
// derivation of the device's request, the check with its messages, the window,
// calibration and gamma as the device receives them.
#include "MobuScanTest.h"

#include "single/MobuScanSeams.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <functional>
#include <vector>

namespace {

using lxsim::Bytes;

// These are the codes MobuErrCode() has to give: 2005 for a refused or null request and a null
// gamma table, 2999 for a failed gamma SEND or a channel out of range, 2006 when the calibration
// buffer cannot be allocated.
constexpr uint32_t kParameterError = 2005;
constexpr uint32_t kGeneralFailure = 2999;
constexpr uint32_t kNoMemory = 2006;

// What the derivation must give.
struct Device {
    // The rows below fill this struct by position, so the field order is part of the table. {4,
    // 24, 1, 300, 2550, 1012, 0, 0, 1, 1, 0} reads as mode 4, 24 bits, filter 1, 300 dpi, 2550
    // pixels, 1012 lines, high word 0, then the four flags. wRes stands for both XRes and YRes.
    uint8_t bMode, bBits, bFilter;
    uint16_t wRes, wPixels, wLines, wHiLines;
    uint8_t bTrueGray, bOneChannel, bBW, bHalftone;
};

// Gives the low n bytes of v, highest first, and drops what lies above them: Be(0x1234, 2) is
// {0x12, 0x34}. n may be at most 4, since a shift by 32 or more is undefined for uint32_t.
Bytes Be(uint32_t v, int n)
{
    Bytes b;
    for (int i = n - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// The window list a device parameter gives, written from the window table.
Bytes ExpectedWindow(const tagScanParameter& p)
{
    // The zero fill is part of the expectation: a byte that no line below sets must be 0 in the
    // descriptor.
    Bytes w(71, 0);
    // Overwrites in place without a bounds check, so at plus the size of v has to stay within the
    // 71 bytes.
    auto put = [&w](size_t at, const Bytes& v) { std::copy(v.begin(), v.end(), w.begin() + at); };
    const uint16_t D = p.XRes <= 300 ? 300 : 600;
    put(2, Be(D, 2));
    put(4, Be(D, 2));
    // Bit 0x40 switches the coordinates from times four to halved, whatever the resolution. A
    // width of 2550 is sent as 10200; with the bit set, a left of 101 becomes 50, as the division
    // drops the remainder. The 4u makes the product unsigned, and four bytes are sent, so values
    // above 16 bits are kept.
    const bool blHalved = p.ExtScanParam & 0x40;
    const uint16_t coords[] = {p.Left, p.Top, p.Width, p.Length};
    for (int i = 0; i < 4; ++i)
        put(6 + 4 * i, Be(blHalved ? coords[i] / 2 : coords[i] * 4u, 4));
    w[22] = w[23] = w[24] = 128;
    // Indexed by the scan mode, so a mode above 11 would read past the end. Modes 4 and 6 share
    // the value 5, while modes 7 to 11 give 0.
    const uint8_t kComposition[] = {0, 1, 2, 0, 5, 0, 5, 0, 0, 0, 0, 0};
    w[25] = kComposition[p.ScanMode];
    const uint8_t b = p.BitPerPixel;
    // The descriptor holds the bits of one sample: 48 becomes 16, 24 and 12 become 8, and other
    // depths such as 1 or 8 go through unchanged.
    w[26] = b == 16 || b == 48 ? 16 : b == 12 || b == 24 ? 8 : b;
    if (p.ScanMode == 1)
        put(27, Be(p.HTPatternNo, 2));
    w[29] = 3;
    put(34, Be(p.wPaperLength, 2));
    w[40] = 0xFF;
    w[41] = 0x1D;
    const uint8_t kGrey[] = {0x30, 0x08, 0x10, 0x18};
    // 0x40 is set in all modes and the mode adds its own bits: lineart gives 0x70, colour 0x60,
    // grey with filter 1 gives 0x48. The test for a filter below 4 guards the array; grey with
    // filter 4 falls through to plain 0x40.
    w[42] = 0x40 | (p.ScanMode == 0 ? 0x30 : p.ScanMode == 2 && p.ColorFilter < 4 ? kGrey[p.ColorFilter] : p.ScanMode == 4 ? 0x20 : 0);
    w[43] = 0xFF;
    // Bytes per line, multiplied before dividing so that 1-bit lines come out right: 2544 pixels
    // give 318. The result can exceed 16 bits, so it is split: 48 bits by 40000 pixels is 240000 =
    // 0x3A980, which puts 0xA980 at offset 45 and 0x03 at offset 59.
    const uint32_t dwLine = b * uint32_t(p.PixelNum) / 8;
    put(45, Be(dwLine & 0xFFFF, 2));
    put(47, Be(p.LineNum, 2));
    put(51, Be(p.RExposure, 2));
    put(53, Be(p.GExposure, 2));
    put(55, Be(p.BExposure, 2));
    w[59] = uint8_t(dwLine >> 16);
    w[61] = p.byBackgroundLines;
    w[62] = p.byPagesThisJob;
    w[64] = p.UltraSonicIntension;
    return w;
}

Bytes WindowList(const tagScanParameter& p)
{
    // The eight-byte header ends in the length of one descriptor, 71, so the whole list is 79
    // bytes.
    Bytes list = {0, 0, 0, 0, 0, 0, 0, 71};
    const Bytes w = ExpectedWindow(p);
    list.insert(list.end(), w.begin(), w.end());
    return list;
}

// The plain accepted request that the other tables start from: mode 4, 24 bits, 300 dpi, 2550
// pixels by 1000 lines. Changing it shifts the limits the refusal rows rely on, such as 2551
// pixels being one too many.
tagScanParameter Colour300()
{
    return ScanRequest(4, 24, 300, 2550, 1000);
}

class MobuScanParamTest : public MobuScanTest {};

} // namespace

TEST_F(MobuScanParamTest, RequestsBecomeColourScansAtThreeOrSixHundredDpi)
{
    struct Case {
        const char* pszName;
        tagScanParameter request;
        // Copied to wiaflag before the call. With 1 the device width grows from 2550 to 2562
        // pixels.
        uint32_t dwWia;
        Device want;
        // Requested resolution over device resolution, so 150 dpi scanned at 300 gives 0.5 and an
        // inverse of 2.
        double dRatio;
    };
    // Takes the request by value and returns the changed copy, so a table row can alter one field
    // within its initializer.
    auto with = [](tagScanParameter p, const std::function<void(tagScanParameter&)>& fn) {
        fn(p);
        return p;
    };
    // In this order: each row also shows that nothing of the row before stays.
    const Case cases[] = {
        {"lineart at 1 bit, filter 0", ScanRequest(0, 1, 300, 2544, 1000), 0, {4, 24, 1, 300, 2550, 1012, 0, 0, 1, 1, 0}, 1.0},
        {"colour after lineart", Colour300(), 0, {4, 24, 0, 300, 2550, 1012, 0, 0, 0, 0, 0}, 1.0},
        {"halftone pattern 3", ScanRequest(1, 1, 300, 2544, 1000), 0, {4, 24, 0, 300, 2550, 1012, 0, 1, 0, 0, 1}, 1.0},
        {"grey at 16 bits, filter 2, 150 dpi", with(ScanRequest(2, 16, 150, 1274, 1000), [](auto& p) { p.ColorFilter = 2; }),
         0, {4, 24, 2, 300, 2550, 2012, 0, 0, 1, 0, 0}, 0.5},
        {"colour at 301 dpi", ScanRequest(4, 24, 301, 2000, 1000), 0, {4, 24, 0, 600, 5100, 2004, 0, 0, 0, 0, 0}, 301.0 / 600},
        {"colour at 600 dpi", ScanRequest(4, 24, 600, 5100, 1000), 0, {4, 24, 0, 600, 5100, 1012, 0, 0, 0, 0, 0}, 1.0},
        {"lineart at 8 bits stays", ScanRequest(0, 8, 300, 2544, 1001), 0, {0, 8, 0, 300, 2550, 1012, 0, 0, 0, 0, 0}, 1.0},
        {"over-scan margins once the general operation ran", Colour300(), 1, {4, 24, 0, 300, 2562, 1012, 0, 0, 0, 0, 0}, 1.0},
        {"high word of the line count", with(ScanRequest(4, 24, 150, 1275, 0), [](auto& p) { p.HiWordLineNum = 1; }), 0,
         {4, 24, 0, 300, 2550, 12, 2, 0, 0, 0, 0}, 0.5},
    };
    // The device scans its full width, 2550 pixels at 300 dpi or 5100 at 600, even when fewer are
    // asked for. Lines are scaled to the device resolution and 12 are added: 1000 at 150 dpi
    // become 2000 + 12 = 2012. A high word of 1 is 65536 lines, which double to 131072; with the
    // 12 added this is high word 2, low word 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        wiaflag = c.dwWia;
        // SetScanParameter takes a non-const pointer, so it works on a copy and c.request stays as
        // the reference for the comparison with OldParam.
        tagScanParameter r = c.request;
        ASSERT_TRUE(SetScanParameter(&r)) << MobuErrCode();
        const Device& w = c.want;
        // The unary plus turns the field into a plain number, so that a failing byte field prints
        // as a number and not as a character.
        EXPECT_EQ(+NewParam.ScanMode, w.bMode);
        EXPECT_EQ(+NewParam.BitPerPixel, w.bBits);
        EXPECT_EQ(+NewParam.ColorFilter, w.bFilter);
        EXPECT_EQ(+NewParam.XRes, w.wRes);
        EXPECT_EQ(+NewParam.YRes, w.wRes);
        EXPECT_EQ(+NewParam.PixelNum, w.wPixels);
        EXPECT_EQ(+NewParam.LineNum, w.wLines);
        EXPECT_EQ(+NewParam.HiWordLineNum, w.wHiLines);
        EXPECT_EQ(+NewParam.Left, 0);
        EXPECT_EQ((std::vector<int>{bitTrueGray, bitOneChanelGray, bitBW, bitHafltone}),
                  (std::vector<int>{w.bTrueGray, w.bOneChannel, w.bBW, w.bHalftone}));
        EXPECT_DOUBLE_EQ(+sacdimension.Ratio, c.dRatio);
        EXPECT_DOUBLE_EQ(+sacdimension.InverseRatio, 1 / c.dRatio);
        // sacdimension keeps the resolution and pixel count of the request, not those of the
        // device, while OldParam keeps the whole request byte for byte.
        EXPECT_EQ(+sacdimension.XRes, c.request.XRes);
        EXPECT_EQ(+sacdimension.PixelNum, c.request.PixelNum);
        EXPECT_EQ(std::memcmp(&OldParam, &c.request, sizeof OldParam), 0);
    }
    // The read path crops a left margin; the device scans from 0.
    tagScanParameter r = ScanRequest(4, 24, 200, 1600, 1000);
    // 100 + 1600 = 1700 pixels just fills the width at 200 dpi. The refusal table below has the
    // same width with one pixel more.
    r.Left = 100;
    ASSERT_TRUE(SetScanParameter(&r));
    EXPECT_EQ(+NewParam.Left, 0);
    EXPECT_EQ(+sacdimension.Left, 100);
}

TEST_F(MobuScanParamTest, EachRefusalNamesItsMessageSendsNoWindowAndKeepsTheRequestBefore)
{
    struct Case {
        const char* pszMessage;
        // Changes the inquiry data the scanner reports before the call, so a row can take away or
        // add an ability; request then changes the Colour300 base.
        std::function<void(Bytes&)> inquiry;
        std::function<void(tagScanParameter&)> request;
    };
    auto none = [](Bytes&) {};
    // Without this bit the JPEG modes stop at "Not support J4 JPEG"; with it set the check goes on
    // to the bit depth and compression messages. The 0x80 bit below does the same for YCC.
    auto jpeg = [](Bytes& I) { I[129] |= 0x08; };
    auto ycc = [](Bytes& I) { I[129] |= 0x80; };
    // Rows sit just past a limit where there is one: 2545 pixels are no multiple of 8 at 1 bit,
    // and 2544 + 8 = 2552 exceeds 2550. In the last row a high word of 0x8000 means 2^31 lines,
    // which double to 2^32 at 300 dpi and no longer fit 32 bits.
    const Case cases[] = {
        {"Unknown scan mode", none, [](auto& p) { p.ScanMode = 5; }},
        {"Unknown scan mode", none, [](auto& p) { p.ScanMode = 12; }},
        {"Not support Q7 YCC", none, [](auto& p) { p.ScanMode = 6, p.BitPerPixel = 12; }},
        {"Not support Q7 YCC compression argument", ycc, [](auto& p) { p.ScanMode = 6, p.BitPerPixel = 12, p.CompressionArgument = 1; }},
        {"Not support J4 JPEG", none, [](auto& p) { p.ScanMode = 7; }},
        {"Not support J4 JPEG", none, [](auto& p) { p.ScanMode = 11, p.BitPerPixel = 8; }},
        {"Not supported BitsPerPixel for J4 JPEG(Color mode)", jpeg, [](auto& p) { p.ScanMode = 8, p.BitPerPixel = 8; }},
        {"Not support J4 Jpeg compression argument", jpeg, [](auto& p) { p.ScanMode = 9, p.CompressionArgument = 101; }},
        {"Not supported BitsPerPixel for J4 JPEG(Gray mode)", jpeg, [](auto& p) { p.ScanMode = 11; }},
        {"Device does not support this scan mode or bit per pixel", [](Bytes& I) { I[60] = 0; }, [](auto&) {}},
        {"Device does not support this scan mode or bit per pixel", none, [](auto& p) { p.BitPerPixel = 30; }},
        {"Device does not support this scan mode or bit per pixel", none, [](auto& p) { p.BitPerPixel = 25; }},
        {"Device does not support this scan method", none, [](auto& p) { p.ScanMethod = 1; }},
        {"Device does not support this scan method", none, [](auto& p) { p.ScanMethod = 6; }},
        {"Resolution exceed device's resolution", none, [](auto& p) { p.XRes = p.YRes = 601; }},
        {"Device does not support X/Y resolution different", none, [](auto& p) { p.YRes = 150; }},
        {"Device does not support X/Y resolution different", [](Bytes& I) { I[50] |= 1; }, [](auto& p) { p.YRes = 150; }},
        {"Pixel boundary is error", none, [](auto& p) { p.ScanMode = 0, p.BitPerPixel = 1, p.PixelNum = 2545; }},
        {"Pixel boundary is error", [](Bytes& I) { I[54] = 0; }, [](auto&) {}},
        {"Line boundary is error", ycc, [](auto& p) { p.ScanMode = 6, p.BitPerPixel = 12, p.LineNum = 1001; }},
        {"Resolution is zero", none, [](auto& p) { p.XRes = p.YRes = 0; }},
        {"Pixel number is zero", none, [](auto& p) { p.PixelNum = 0; }},
        {"Line number is zero", none, [](auto& p) { p.LineNum = 0; }},
        {"Halftone pattern is error", none, [](auto& p) { p.ScanMode = 1, p.BitPerPixel = 1, p.PixelNum = 2544, p.HTPatternNo = 0; }},
        {"Halftone pattern is error", none, [](auto& p) { p.ScanMode = 1, p.BitPerPixel = 1, p.PixelNum = 2544, p.HTPatternNo = 7; }},
        {"Scan area exceeds device's width", none, [](auto& p) { p.PixelNum = 2551; }},
        {"Scan area exceeds device's width", none, [](auto& p) { p.PixelNum = 2544, p.Left = 8; }},
        {"Scan area exceeds device's width", none, [](auto& p) { p.XRes = p.YRes = 200, p.PixelNum = 1700, p.Left = 1; }},
        {"Scan area exceeds device's width", none, [](auto& p) { p.PixelNum = 0xFFFF; }},
        {"Image size is too large", none, [](auto& p) { p.XRes = p.YRes = 150, p.PixelNum = 1275, p.LineNum = 0, p.HiWordLineNum = 0x8000; }},
    };
    // An accepted request has to come first so that there is a state to keep. The 7 background
    // lines set it apart from the refused requests, which start from a plain Colour300.
    tagScanParameter before = Colour300();
    before.byBackgroundLines = 7;
    ASSERT_TRUE(SetScanParameter(&before));
    const tagScanParameter kept = NewParam;
    const tagSacDimension keptDim = sacdimension;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMessage);
        // Built anew for each row, so an ability changed by one row does not reach the next.
        Bytes inquiry = ScanInquiry();
        c.inquiry(inquiry);
        device.SetInquiry(inquiry);
        tagScanParameter r = Colour300();
        c.request(r);
        device.ClearJournal();
        ClearLogs();
        // Cleared so that the 2005 left by the row before cannot pass for this one.
        MobuSetErrCode(0);
        EXPECT_FALSE(SetScanParameter(&r));
        EXPECT_EQ(MobuErrCode(), kParameterError);
        // The closing newline matters: "Not support Q7 YCC" is also the start of the longer
        // compression message, and without it the wrong one would match.
        EXPECT_NE(Log().find(std::string("Check scan parameter error = ") + c.pszMessage + "\n"), std::string::npos);
        // The search starts behind the first "error = ", so a hit here would be a second message
        // for the same request.
        EXPECT_EQ(Log().find("Check scan parameter error = ", Log().find("error = ") + 1), std::string::npos)
            << "one message";
        EXPECT_TRUE(DeviceCommands().empty());
        EXPECT_EQ(std::memcmp(&NewParam, &kept, sizeof kept), 0);
        EXPECT_EQ(std::memcmp(&sacdimension, &keptDim, sizeof keptDim), 0);
    }
    // The check alone, and a missing request.
    device.SetInquiry(ScanInquiry());
    tagScanParameter bad = Colour300();
    bad.ScanMode = 5;
    EXPECT_FALSE(CheckScanParameter(&bad));
    EXPECT_FALSE(CheckScanParameter(nullptr));
    // Both checks above fail too; clearing the code shows that SetScanParameter itself reports the
    // null request.
    MobuSetErrCode(0);
    EXPECT_FALSE(SetScanParameter(nullptr));
    EXPECT_EQ(MobuErrCode(), kParameterError);
}

TEST_F(MobuScanParamTest, TheWindowComesFromTheTable)
{
    // The builder on device parameters of every kind it knows.
    struct Case {
        const char* pszName;
        std::function<void(tagScanParameter&)> set;
    };
    // GetWindowDescriptor is called directly here, so rows may use values the scan path would
    // refuse or replace, such as 40000 pixels per line or a lineart mode.
    const Case cases[] = {
        {"colour", [](auto&) {}},
        {"lineart", [](auto& p) { p.ScanMode = 0, p.BitPerPixel = 1; }},
        {"halftone", [](auto& p) { p.ScanMode = 1, p.BitPerPixel = 1, p.HTPatternNo = 5; }},
        {"grey, no filter", [](auto& p) { p.ScanMode = 2, p.BitPerPixel = 8; }},
        {"grey, red", [](auto& p) { p.ScanMode = 2, p.BitPerPixel = 8, p.ColorFilter = 1; }},
        {"grey, green", [](auto& p) { p.ScanMode = 2, p.BitPerPixel = 16, p.ColorFilter = 2; }},
        {"grey, blue", [](auto& p) { p.ScanMode = 2, p.BitPerPixel = 8, p.ColorFilter = 3; }},
        {"grey, filter 4", [](auto& p) { p.ScanMode = 2, p.BitPerPixel = 8, p.ColorFilter = 4; }},
        {"colour 48 bits", [](auto& p) { p.BitPerPixel = 48; }},
        {"YCC", [](auto& p) { p.ScanMode = 6, p.BitPerPixel = 12; }},
        {"JPEG", [](auto& p) { p.ScanMode = 7; }},
        {"halved coordinates", [](auto& p) { p.ExtScanParam = 0x40, p.Left = 101, p.Top = 33; }},
        {"600 dpi", [](auto& p) { p.XRes = p.YRes = 600, p.PixelNum = 5100; }},
        {"wide line: bytes per line above 16 bits",
         [](auto& p) { p.XRes = p.YRes = 600, p.PixelNum = 40000, p.BitPerPixel = 48; }},
        {"the passed-on values",
         [](auto& p) {
             // The two bytes of each word differ, as do the words, so a swapped byte order or a
             // mixed-up exposure shows.
             p.Top = 17, p.wPaperLength = 0x1234, p.RExposure = 0x0102, p.GExposure = 0x0304, p.BExposure = 0x0506;
             // ExpectedWindow does not read Invert or ScanMethod; setting them here shows that
             // they leave the descriptor unchanged.
             p.byBackgroundLines = 9, p.byPagesThisJob = 3, p.UltraSonicIntension = 0x44, p.Invert = 1, p.ScanMethod = 4;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        tagScanParameter p = Colour300();
        // A left margin that is not 0 makes offset 6 tell: 12 must arrive as 48. It is set before
        // c.set, which may replace it.
        p.Left = 12;
        c.set(p);
        LX_WindowDescription w;
        // The fill makes a byte the builder forgets stand out, also where 0 is expected. The
        // comparison takes in the whole struct, so its size has to be 71 as well.
        std::memset(&w, 0xEE, sizeof w);
        GetWindowDescriptor(&w, &p);
        const Bytes got(reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + sizeof w);
        EXPECT_EQ(got, ExpectedWindow(p));
    }

    // SET WINDOW carries the list of the device parameter, and the page it
    // describes is the image the worker reads.
    for (const tagScanParameter& r : {Colour300(), ScanRequest(0, 1, 200, 1696, 500), ScanRequest(4, 24, 600, 5100, 77)}) {
        tagScanParameter q = r;
        device.ClearJournal();
        ASSERT_TRUE(SetScanParameter(&q));
        ASSERT_TRUE(device.Window().has_value());
        // Compared with the derived NewParam, not with the request: the 200 dpi lineart request
        // also goes out as a colour window.
        EXPECT_EQ(*device.Window(), WindowList(NewParam));
        const lxsim::SimClassicPageSize size = lxsim::SimClassicPageSize::FromWindow(*device.Window());
        // Three bytes per pixel: Colour300 gives 2550 * 3 * 1012 = 7741800 bytes. The cast keeps
        // the product in 64 bits.
        EXPECT_EQ(size.PageBytes(), uint64_t(NewParam.PixelNum) * 3 * NewParam.LineNum);
        EXPECT_EQ(size.dwChannels, 3u);
    }
}

TEST_F(MobuScanParamTest, CalibrationIsReadWhenTheStatusAsksForIt)
{
    struct Case {
        const char* pszName;
        uint16_t wExt;
        // Without bit 0x4000 in wExt, status 0 and 1 lead to a calibration READ and 3 does not;
        // with the bit, 1 still does but 0 no longer.
        uint8_t bStatus;
        tagScanParameter request;
        Bytes read;   // the calibration READ, or none
    };
    // Byte 2 is the data type, 0x62 for colour and 0x61 for lineart at 8 bits. Bytes 6 to 8 are
    // the length: 0x078F00 = 495360 at 300 dpi, and twice that, 0x0F1E00, at 600.
    const Bytes k300Colour = {0x28, 0, 0x62, 0, 0x0A, 0x0D, 0x07, 0x8F, 0x00, 0};
    const Bytes k600Colour = {0x28, 0, 0x62, 0, 0x0A, 0x0D, 0x0F, 0x1E, 0x00, 0};
    const Bytes k300Lineart = {0x28, 0, 0x61, 0, 0x0A, 0x0D, 0x07, 0x8F, 0x00, 0};
    const Case cases[] = {
        {"status 3", 0, 3, Colour300(), {}},
        {"status 0", 0, 0, Colour300(), k300Colour},
        {"status 1", 0, 1, Colour300(), k300Colour},
        {"status 0 at 600 dpi", 0, 0, ScanRequest(4, 24, 600, 5100, 100), k600Colour},
        {"status 0, lineart at 8 bits", 0, 0, ScanRequest(0, 8, 300, 2544, 100), k300Lineart},
        {"bit 0x4000, status 1", 0x4000, 1, Colour300(), k300Colour},
        {"bit 0x4000, status 0", 0x4000, 0, Colour300(), {}},
        {"bit 0x4000, status 3", 0x4000, 3, Colour300(), {}},
    };
    const Bytes kStatusRead = {0x28, 0, 0x60, 0, 0x0A, 0x0D, 0, 0, 0x20, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CalibrationStatus(c.bStatus);
        tagScanParameter r = c.request;
        r.ExtScanParam = c.wExt;
        device.ClearJournal();
        ClearLogs();
        ASSERT_TRUE(SetScanParameter(&r));
        // The window command is taken from the journal and checked by its opcode alone, as its
        // contents have their own test. Comparing the whole list also fixes the order and rules
        // out further commands.
        std::vector<Bytes> want = {DeviceCommands().front(), kStatusRead};
        EXPECT_EQ(want[0][0], 0x24);
        if (!c.read.empty())
            want.push_back(c.read);
        EXPECT_EQ(DeviceCommands(), want);
        EXPECT_EQ(Log().find("Calibration is not need !\n") != std::string::npos, c.read.empty());
    }

    // At level 7 the data go to "<model>_96_1_<time>_Rawdata.raw".
    dir.Write("Debug.conf", "DebugLevel 7\nSavePath " + dir.path() + "/\n");
    ASSERT_TRUE(DebugInitialize());
    // 495360 is the length the 300 dpi READ asks for, so the dump can be compared byte for byte.
    Bytes data(495360);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    device.SetReadData(0x62, data);
    CalibrationStatus(0);
    tagScanParameter r = Colour300();
    ASSERT_TRUE(SetScanParameter(&r));
    std::vector<std::string> dumps;
    DIR* d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // "_Rawdata.raw" has 12 characters. Without the size test an 11-character name would match
        // wrongly: size() - 12 wraps to npos, the same value a failed find returns.
        if (name.size() > 12 && name.find("_Rawdata.raw") == name.size() - 12)
            dumps.push_back(name);
    }
    closedir(d);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].rfind("6120_96_1_", 0), 0u) << dumps[0];
    const std::string dumped = TestDir::Read(dir / dumps[0]);
    EXPECT_EQ(Bytes(dumped.begin(), dumped.end()), data);

    // A calibration buffer that cannot be had fails the call before the READ.
    device.ClearJournal();
    // The status is still 0 from above, so the call wants the calibration data and reaches the
    // allocation. The seam is reset right after the call, before the next part needs a buffer.
    MobuSeamFailScanAllocation(1);
    EXPECT_FALSE(SetScanParameter(&r));
    MobuSeamFailScanAllocation(0);
    EXPECT_EQ(MobuErrCode(), kNoMemory);
    const std::vector<Bytes> sent = DeviceCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0x24);
    EXPECT_EQ(sent[1], kStatusRead);

    // A failed READ of the data fails the call.
    lxsim::SimClassicFault fault;
    fault.iOpcode = 0x28;
    // The status READ has opcode 0x28 too; naming type 0x62 lets it pass, so the failure falls on
    // the data.
    fault.iDataType = 0x62;
    fault.sense = lxsim::SimClassicSense::Code(4, 0x4401);
    device.InjectFault(fault);
    EXPECT_FALSE(SetScanParameter(&r));
    EXPECT_EQ(MobuErrCode(), 3003u);
}

TEST_F(MobuScanParamTest, GammaGoesOutAsWordsByModeAndChannel)
{
    struct Case {
        const char* pszName;
        uint8_t bRequestedMode;
        uint8_t bChannel;
        std::vector<uint8_t> qualifiers;   // of the SENDs, in order
        bool blResult;
    };
    // Modes other than colour send the table to qualifiers 0, 1 and 2 first. Then the channel's
    // own SEND follows, with qualifier channel - 1 and 0 for channel 0: mode 3, channel 2 gives 0,
    // 1, 2, 1. Channel 4 is refused only at that last step, so grey has already sent three tables.
    const Case cases[] = {
        {"grey, channel 0", 2, 0, {0, 1, 2, 0}, true},
        {"lineart, channel 1", 0, 1, {0, 1, 2, 0}, true},
        {"mode 3, channel 2", 3, 2, {0, 1, 2, 1}, true},
        {"colour, channel 3", 4, 3, {2}, true},
        {"colour, channel 0", 4, 0, {0}, true},
        {"grey, channel 4", 2, 4, {0, 1, 2}, false},
        {"colour, channel 4", 4, 4, {}, false},
    };
    unsigned char table[256];
    for (int k = 0; k < 256; ++k)
        table[k] = uint8_t(255 - k);
    // Each table byte becomes a 16-bit word with the high byte first and 0. Entry 0 is 255, so the
    // block starts 00 ff.
    Bytes block(512, 0);
    for (int k = 0; k < 256; ++k)
        block[2 * k + 1] = table[k];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The choice follows the mode that was requested, kept in OldParam, so the test sets it
        // directly without a scan request.
        OldParam.ScanMode = c.bRequestedMode;
        device.ClearJournal();
        ClearLogs();
        MobuSetErrCode(0);
        EXPECT_EQ(SetGammaTable(table, c.bChannel), c.blResult);
        EXPECT_EQ(MobuErrCode(), c.blResult ? 0u : kGeneralFailure);
        std::vector<uint8_t> qualifiers;
        for (const Bytes& cmd : DeviceCommands()) {
            EXPECT_EQ(Bytes(cmd.begin(), cmd.begin() + 4), (Bytes{0x2A, 0, 0x81, 0}));
            // Bytes 6 to 8 give the length 0x000200, the 512 bytes of 256 words. Byte 5 is the
            // qualifier collected below.
            EXPECT_EQ(Bytes(cmd.begin() + 6, cmd.end()), (Bytes{0, 2, 0, 0}));
            qualifiers.push_back(cmd[5]);
        }
        EXPECT_EQ(qualifiers, c.qualifiers);
        for (uint8_t q : c.qualifiers)
            EXPECT_EQ(device.Sent(0x81, q), block);
        // The time line, then 32 lines of 16 words' bytes.
        const std::string log = Log(DebugGammaTableFile);
        EXPECT_EQ(log.rfind("============ GammaTable ============", 0), 0u);
        EXPECT_NE(log.find("\n0000 : 00 ff 00 fe 00 fd 00 fc 00 fb 00 fa 00 f9 00 f8 \n0010 : 00 f7 "), std::string::npos);
        // Offset 0x1f0 is 496, the last of the 32 rows, and holds entries 248 to 255 with the
        // values 7 down to 0.
        EXPECT_NE(log.find("\n01f0 : 00 07 00 06 00 05 00 04 00 03 00 02 00 01 00 00 \n"), std::string::npos);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 33);
    }
    // A failed SEND gives 2999; a missing table is a parameter error and sends nothing.
    OldParam.ScanMode = 4;
    lxsim::SimClassicFault fault;
    fault.iOpcode = 0x2A;
    device.InjectFault(fault);
    EXPECT_FALSE(SetGammaTable(table, 0));
    EXPECT_EQ(MobuErrCode(), kGeneralFailure);
    device.ClearJournal();
    EXPECT_FALSE(SetGammaTable(nullptr, 0));
    EXPECT_EQ(MobuErrCode(), kParameterError);
    EXPECT_TRUE(DeviceCommands().empty());
}

TEST_F(MobuScanParamTest, TheRequestGoesToTheParameterLogInItsOrder)
{
    tagScanParameter r = Colour300();
    // The values show the format of each field: Contrast and lensPosition are signed, ExtScanParam
    // and ExtScanParam2 are written in hex. LineNum stays 1000 in the log, not 1012, as the
    // request is logged and not the derived parameter.
    r.Contrast = -5;
    r.ExtScanParam = 0xAB;
    r.ExtScanParam2 = 0x10000001;
    r.byPagesThisJob = 4;
    r.lensPosition = -300;
    ASSERT_TRUE(SetScanParameter(&r));
    const std::string log = Log(DebugParamFile);
    EXPECT_EQ(log.rfind("============ ScanParameter ============", 0), 0u);
    // The heading line is cut off, so the rest can be compared as a whole, including the field
    // order.
    const std::string fields = log.substr(log.find('\n') + 1);
    EXPECT_EQ(fields,
              "AP.ScanParameter.Left = 0\nAP.ScanParameter.Top = 0\nAP.ScanParameter.Width = 2550\n"
              "AP.ScanParameter.Length = 1000\nAP.ScanParameter.PixelNum = 2550\nAP.ScanParameter.LineNum = 1000\n"
              "AP.ScanParameter.ScanMode = 4\nAP.ScanParameter.ScanMethod = 0\nAP.ScanParameter.BitPerPixel = 24\n"
              "AP.ScanParameter.ScanSpeed = 0\nAP.ScanParameter.Contrast = -5\nAP.ScanParameter.Brightness = 0\n"
              "AP.ScanParameter.HTPatternNo = 0\nAP.ScanParameter.Highlight = 0\nAP.ScanParameter.Shadow = 0\n"
              "AP.ScanParameter.ColorFilter = 0\nAP.ScanParameter.Invert = 0\n"
              "AP.ScanParameter.IntelligentMultiFeedStyle = 0\nAP.ScanParameter.ExtScanParam = 0xAB\n"
              "AP.ScanParameter.RExposure = 0\nAP.ScanParameter.GExposure = 0\nAP.ScanParameter.BExposure = 0\n"
              "AP.ScanParameter.XRes = 300\nAP.ScanParameter.YRes = 300\nAP.ScanParameter.RGain = 0\n"
              "AP.ScanParameter.GGain = 0\nAP.ScanParameter.BGain = 0\nAP.ScanParameter.lensPosition = -300\n"
              "AP.ScanParameter.byBackgroundLines = 0\nAP.ScanParameter.byPagesThisJob = 4\n"
              "AP.ScanParameter.EnableBatchScan = 0\nAP.ScanParameter.wPaperLength = 0\nAP.ScanParameter.ExtIndex = 0\n"
              "AP.ScanParameter.ExtSize = 0\nAP.ScanParameter.MaxPaperScan = 4\n"
              "AP.ScanParameter.UltraSonicIntension = 0\nAP.ScanParameter.CompressionArgument = 0\n"
              "AP.ScanParameter.HiWordLength = 0\nAP.ScanParameter.HiWordLineNum = 0\n"
              "AP.ScanParameter.ExtScanParam2 = 0x10000001\n");
}
