// The imprinter of a device: head and motor, the download of the host's
// print settings, the page-flag rules, the test print and the ability
// record; and the device's internal storage.
#include "DriverTest.h"

#include "SimServiceUnit.h"

#include "core/CLLDMemoryManager.h"
#include "core/lxstatus.h"

#include <cstring>
#include <functional>
#include <memory>

using lxsim::Bytes;
using lxsim::SimDataOut;

// Fields of the packed records are compared as values (+field): the test macros take
// references, and a reference to an unaligned field is undefined.
namespace {

// The cast keeps the top byte from being shifted into the sign bit of an int. The caller must make
// sure that four bytes follow n; there is no check here.
uint32_t Be32(const Bytes& b, size_t n)
{
    return static_cast<uint32_t>(b[n]) << 24 | b[n + 1] << 16 | b[n + 2] << 8 | b[n + 3];
}

// The data types and lengths of the data-outs, in order.
std::vector<std::pair<uint16_t, size_t>> Shape(const std::vector<SimDataOut>& outs)
{
    std::vector<std::pair<uint16_t, size_t>> shape;
    for (const SimDataOut& o : outs)
        shape.emplace_back(o.wDataType, o.bytes.size());
    return shape;
}

// Gives the first block of a data type, or null. The pointer leads into the caller's vector, so
// the vector has to outlive it.
const SimDataOut* Find(const std::vector<SimDataOut>& outs, uint16_t wDataType)
{
    for (const SimDataOut& o : outs)
        if (o.wDataType == wDataType)
            return &o;
    return nullptr;
}

// The header of every imprinter block: 0, 0, 1, the big-endian length.
bool HasHeader(const Bytes& b, uint32_t dwLength)
{
    // The size is tested first, and the short circuit keeps the reads behind it inside the block.
    // The length counts the header, so a block with 5 bytes of data carries 12.
    return b.size() >= 7 && b[0] == 0 && b[1] == 0 && b[2] == 1 && Be32(b, 3) == dwLength;
}

// What a download with nothing enabled sends, a single mode block. A refused or failed call ends
// with the same block, so the tests use this shape to recognise cleared settings.
const std::vector<std::pair<uint16_t, size_t>> kClearedDownload = {{0x0203, 8}};

// Starts a device that has an imprinter and keeps a parameter record and glyph data ready, so that
// each test changes just the settings it is about.
class ImprinterTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        profile.blImprinter = true;
        // The profile has to reach the device before the driver starts, because the imprinter
        // object is created from what the device reports when it is opened.
        profile.ApplyTo(device);
        dwHandle = StartAndOpen();
        // The next line calls into the object, and so do the tests, so a missing one must end the
        // set-up here.
        ASSERT_NE(Item(dwHandle).pImprinter, nullptr);
        ASSERT_TRUE(Imprinter().IsFound());
        ResetParam();
        // Digit glyphs run from 0xD0 to 0xE3 and date glyphs from 0xA0 to 0xB7. The ranges do not
        // meet, so data copied from the wrong array is noticed.
        for (size_t i = 0; i < sizeof digits; ++i)
            digits[i] = static_cast<uint8_t>(0xD0 + i);
        for (size_t i = 0; i < sizeof dates; ++i)
            dates[i] = static_cast<uint8_t>(0xA0 + i);
    }

    CImprinter& Imprinter() { return *Item(dwHandle).pImprinter; }

    // Nothing enabled; glyph pairs that ask for 20 digit and 24 date glyph bytes.
    void ResetParam()
    {
        std::memset(&param, 0, sizeof param);
        // The second row holds the width: ten digits of width 1 ask for 10 * 2 * 1 = 20 glyph
        // bytes, and the six date glyphs of width 2 for 6 * 2 * 2 = 24.
        for (int i = 0; i < 10; ++i) {
            param.bDigitGlyph[0][i] = static_cast<uint8_t>(0x30 + i);
            param.bDigitGlyph[1][i] = 1;
        }
        for (int i = 0; i < 6; ++i) {
            param.bDateGlyph[0][i] = static_cast<uint8_t>(0x60 + i);
            param.bDateGlyph[1][i] = 2;
        }
    }

    // The log is cleared first, so the data-outs read afterwards belong to this call alone. Digit
    // glyphs are passed each time; a test that needs them missing has to call the export itself.
    long Set(const uint8_t* pImage = nullptr, const uint8_t* pDates = nullptr, const uint8_t* pPages = nullptr)
    {
        device.ClearLog();
        return LXSetImprinterParameter(0, &dwHandle, &param, digits, pImage, pDates, pPages);
    }

    uint32_t dwHandle = 0;
    LX_Imprinter_Parameter param;
    // The driver is told no size for these arrays and reads as many bytes as the widths in the
    // parameter record ask for. Raising a width in ResetParam means enlarging the array too.
    uint8_t digits[20];
    uint8_t dates[24];
};

} // namespace

TEST_F(ImprinterTest, HeadAndMotorBlocks)
{
    CImprinter& imprinter = Imprinter();
    struct Case {
        const char* name;
        std::function<bool(CImprinter&)> op;
        int iMotorBefore;
        // Byte 7 is the first byte after the header and holds the command. For the motor 1 and 5
        // start it with and without prefire, 2 and 0 stop it with and without check; for the head
        // it is simply on or off.
        int iByte7;   // -1: nothing sent
        int iMotorAfter;
    };
    const Case cases[] = {
        {"head on", [](CImprinter& i) { return i.EnableImprinterHead(); }, 0, 1, 0},
        {"head off", [](CImprinter& i) { return i.DisableImprinterHead(); }, 0, 0, 0},
        {"motor start with prefire", [](CImprinter& i) { return i.StartImprinterMotor(true); }, 0, 1, 1},
        {"motor start", [](CImprinter& i) { return i.StartImprinterMotor(false); }, 0, 5, 1},
        {"motor start while running", [](CImprinter& i) { return i.StartImprinterMotor(false); }, 1, -1, 1},
        {"motor stop with check", [](CImprinter& i) { return i.StopImprinterMotor(true); }, 1, 2, 0},
        {"motor stop", [](CImprinter& i) { return i.StopImprinterMotor(false); }, 1, 0, 0},
        {"motor stop while standing", [](CImprinter& i) { return i.StopImprinterMotor(true); }, 0, -1, 0},
    };
    for (const Case& c : cases) {
        // The state is set by hand, so a row does not depend on what the one before it left
        // behind.
        imprinter.bMotorRunning = static_cast<uint8_t>(c.iMotorBefore);
        device.ClearLog();
        EXPECT_TRUE(c.op(imprinter)) << c.name;
        const std::vector<SimDataOut> outs = device.DataOuts();
        EXPECT_EQ(imprinter.bMotorRunning, c.iMotorAfter) << c.name;
        // A motor that is already in the wanted state is a success without a block: the call
        // returned true above, and the device must have heard nothing.
        if (c.iByte7 < 0) {
            EXPECT_TRUE(outs.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(outs.size(), 1u) << c.name;
        // The data type is chosen by the row's name: one that begins with head expects 0x020C, any
        // other 0x020D. A new row has to keep to that.
        EXPECT_EQ(outs[0].wDataType, std::string(c.name).rfind("head", 0) == 0 ? 0x020C : 0x020D) << c.name;
        EXPECT_TRUE(HasHeader(outs[0].bytes, 8)) << c.name;
        EXPECT_EQ(outs[0].bytes.size(), 8u) << c.name;
        EXPECT_EQ(outs[0].bytes[7], c.iByte7) << c.name;
    }

    // A failed start leaves the motor standing; a failed stop still counts it stopped.
    imprinter.bMotorRunning = 0;
    // The fault is tied to the motor's data type, so it meets the block of the start that follows.
    device.InjectFault(CheckConditionOn(0xAA, 0x020D, 4));
    EXPECT_FALSE(imprinter.StartImprinterMotor(true));
    EXPECT_EQ(imprinter.bMotorRunning, 0);
    // The imprinter object keeps no error of its own. The status of a failed exchange is found on
    // the item's I/O object.
    EXPECT_EQ(imprinter.GetObjStatus(), 0);
    EXPECT_EQ(Item(dwHandle).pIoObject->GetObjStatus(), LX_ERR_HARDWARE);
    // The failed start left the flag at 0, and a stop would then send nothing and could not fail,
    // so the motor is marked as running first.
    imprinter.bMotorRunning = 1;
    device.InjectFault(CheckConditionOn(0xAA, 0x020D, 4));
    EXPECT_FALSE(imprinter.StopImprinterMotor(true));
    EXPECT_EQ(imprinter.bMotorRunning, 0);
}

TEST_F(ImprinterTest, DownloadFollowsTheSettings)
{
    uint8_t image[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    // Flag 0x02 asks for the counter, which the rows that pass these pages have enabled. A flag
    // for a feature that is off would have the call refused.
    uint8_t pages[3] = {0x02, 0x00, 0x02};
    struct Case {
        const char* name;
        std::function<void(LX_Imprinter_Parameter&)> set;
        const uint8_t* pImage;
        const uint8_t* pDates;
        const uint8_t* pPages;
        // The shape is compared as a whole, so the order of the blocks counts as well as their
        // types and lengths.
        std::vector<std::pair<uint16_t, size_t>> shape;
        uint8_t bMode;   // byte 7 of the mode block, when one is sent
        std::function<void(const std::vector<SimDataOut>&)> check;
    };
    // The mode byte combines the features: 0x01 for the image, 0x06 for the counter, and for a
    // date 0x08 with the type less one in the upper half. Date type 3 gives 0x28 and type 6 gives
    // 0x58. Any feature adds the date and time block in front and the position block at the end;
    // glyph and image blocks come between them as needed.
    const Case cases[] = {
        {"everything off", [](LX_Imprinter_Parameter&) {}, nullptr, nullptr, nullptr, kClearedDownload, 0,
         [](const std::vector<SimDataOut>& outs) {
             // The mode block carries 1 where the others carry their length.
             EXPECT_EQ(outs[0].bytes, (Bytes{0, 0, 1, 0, 0, 0, 1, 0}));
         }},
        {"counter only",
         [](LX_Imprinter_Parameter& p) {
             p.EnableCounter = 1;
             p.CounterLength = 6;
             p.DigitNumberDirection = 3;
             p.dwCounterStartValue = 0x01020304;
             p.dwCounterYPosition = 0x0A0B0C0D;
             p.CounterControl = 0x5A;
             p.dwPrintImageYPosition = 77;   // not enabled: not sent
         },
         nullptr, nullptr, nullptr, {{0x0207, 14}, {0x0203, 8}, {0x0205, 49}, {0x0202, 39}}, 0x06,
         [&](const std::vector<SimDataOut>& outs) {
             // Glyph block: direction at 7, a zero at 8, ten pairs of glyph and width from 9 to
             // 28, then the 20 glyph bytes, 49 in all. The rows of the host's record are
             // interleaved here, so the last digit's pair is at 9 + 2 * 9 = 27.
             const Bytes& g = Find(outs, 0x0205)->bytes;
             EXPECT_TRUE(HasHeader(g, 49));
             EXPECT_EQ(g[7], 3);
             EXPECT_EQ(g[8], 0);
             EXPECT_EQ(g[9], 0x30);
             EXPECT_EQ(g[10], 1);
             EXPECT_EQ(g[27], 0x39);
             EXPECT_EQ(g[28], 1);
             EXPECT_EQ(Bytes(g.begin() + 29, g.end()), Bytes(digits, digits + 20));
             const Bytes& pos = Find(outs, 0x0202)->bytes;
             EXPECT_TRUE(HasHeader(pos, 39));
             // Position block: big-endian u32 for the counter's start value, its length and its
             // position, then the image's and the date's position, and the control byte at 27.
             EXPECT_EQ(Be32(pos, 7), 0x01020304u);
             EXPECT_EQ(Be32(pos, 11), 6u);
             EXPECT_EQ(Be32(pos, 15), 0x0A0B0C0Du);
             EXPECT_EQ(Be32(pos, 19), 0u);
             EXPECT_EQ(Be32(pos, 23), 0u);
             EXPECT_EQ(pos[27], 0x5A);
             // Bytes 28 to 38 are the last 11 of the block, so a count of 11 means that all of
             // them are zero.
             EXPECT_EQ(std::count(pos.begin() + 28, pos.end(), 0), 11);
         }},
        {"date without date glyphs",
         [](LX_Imprinter_Parameter& p) {
             p.DateTimeType = 3;
             p.dwDateTimeYPosition = 0x00112233;
         },
         nullptr, nullptr, nullptr, {{0x0207, 14}, {0x0203, 8}, {0x0205, 49}, {0x0202, 39}}, 0x08 | 2 << 4,
         [](const std::vector<SimDataOut>& outs) {
             // A date needs the digit glyphs too, which is why block 0x0205 is in the shape
             // although the counter is off. The counter's fields stay zero.
             const Bytes& pos = Find(outs, 0x0202)->bytes;
             EXPECT_EQ(Be32(pos, 7), 0u);
             EXPECT_EQ(Be32(pos, 23), 0x00112233u);
             EXPECT_EQ(pos[27], 0);
         }},
        {"date with date glyphs",
         [](LX_Imprinter_Parameter& p) {
             p.DateTimeType = 6;
             p.DateTimeSeparateSymbolDirection = 9;
         },
         nullptr, dates, nullptr, {{0x0207, 14}, {0x0203, 8}, {0x0205, 49}, {0x0204, 45}, {0x0202, 39}},
         0x08 | 5 << 4,
         [&](const std::vector<SimDataOut>& outs) {
             // Same layout as the digit block with six pairs: they take 9 to 20, the last one
             // starts at 19, and 24 glyph bytes follow from 21, which makes 45.
             const Bytes& g = Find(outs, 0x0204)->bytes;
             EXPECT_TRUE(HasHeader(g, 45));
             EXPECT_EQ(g[7], 9);
             EXPECT_EQ(g[9], 0x60);
             EXPECT_EQ(g[10], 2);
             EXPECT_EQ(g[19], 0x65);
             EXPECT_EQ(Bytes(g.begin() + 21, g.end()), Bytes(dates, dates + 24));
         }},
        {"image",
         [](LX_Imprinter_Parameter& p) {
             p.EnablePrintImage = 1;
             p.dwPrintImageSize = 5;
             p.dwPrintImageYPosition = 0x44556677;
         },
         image, nullptr, nullptr, {{0x0207, 14}, {0x0203, 8}, {0x0206, 12}, {0x0202, 39}}, 0x01,
         [&](const std::vector<SimDataOut>& outs) {
             const Bytes& b = Find(outs, 0x0206)->bytes;
             EXPECT_TRUE(HasHeader(b, 12));
             EXPECT_EQ(Bytes(b.begin() + 7, b.end()), Bytes(image, image + 5));
             // The image's position goes into the third u32 of the layout, at 19, and the image
             // block itself has just the header and the data.
             EXPECT_EQ(Be32(Find(outs, 0x0202)->bytes, 19), 0x44556677u);
         }},
        {"per-page settings instead of the mode block",
         [](LX_Imprinter_Parameter& p) {
             p.EnableCounter = 1;
             p.EnableMultiPagesSetting = 1;
             p.dwMultiPagesSettingSize = 3;
         },
         nullptr, nullptr, pages, {{0x0207, 14}, {0x0203, 10}, {0x0205, 49}, {0x0202, 39}}, 0,
         [&](const std::vector<SimDataOut>& outs) {
             // The per-page flags travel under the data type of the mode block, one byte per page
             // behind the header: 7 + 3 = 10.
             const Bytes& b = Find(outs, 0x0203)->bytes;
             EXPECT_TRUE(HasHeader(b, 10));
             EXPECT_EQ(Bytes(b.begin() + 7, b.end()), Bytes(pages, pages + 3));
         }},
        {"per-page settings without flags",
         [](LX_Imprinter_Parameter& p) {
             // The page count stays 0 here, so the driver falls back to the ordinary mode block
             // although a page array is passed.
             p.EnableCounter = 1;
             p.EnableMultiPagesSetting = 1;
         },
         nullptr, nullptr, pages, {{0x0207, 14}, {0x0203, 8}, {0x0205, 49}, {0x0202, 39}}, 0x06,
         [](const std::vector<SimDataOut>&) {}},
    };
    for (const Case& c : cases) {
        ResetParam();
        c.set(param);
        ASSERT_EQ(Set(c.pImage, c.pDates, c.pPages), 0) << c.name;
        const std::vector<SimDataOut> outs = device.DataOuts();
        // The checks below use the result of Find without looking for null, so a download of
        // another shape has to end the test first.
        ASSERT_EQ(Shape(outs), c.shape) << c.name;
        // Mode block and page flags share a data type and are told apart by length. A row with
        // exactly one page would also give 8 bytes and be taken for a mode block.
        if (const SimDataOut* pMode = Find(outs, 0x0203); pMode && pMode->bytes.size() == 8) {
            EXPECT_EQ(pMode->bytes[7], c.bMode) << c.name;
        }
        c.check(outs);
        // More than the lone mode block means that some feature was enabled, and this is what the
        // driver calls configured.
        EXPECT_EQ(Imprinter().IsConfigured(), c.shape.size() > 1) << c.name;
    }
}

TEST_F(ImprinterTest, DateAndTimeBlockIsTheHostsLocalTime)
{
    // The date and time block goes out with any enabled feature, so the counter is enough and no
    // date has to be printed.
    param.EnableCounter = 1;
    const time_t before = time(nullptr);
    ASSERT_EQ(Set(), 0);
    // The block is copied out here because DataOuts returns its list by value or otherwise only
    // for this statement's use; a pointer kept from Find could outlive the list.
    const Bytes b = Find(device.DataOuts(), 0x0207)->bytes;
    ASSERT_TRUE(HasHeader(b, 14));
    tm sent{};
    // The block has a big-endian year and a month from 1, while tm counts years from 1900 and
    // months from 0.
    sent.tm_year = (b[7] << 8 | b[8]) - 1900;
    sent.tm_mon = b[9] - 1;
    sent.tm_mday = b[10];
    sent.tm_hour = b[11];
    sent.tm_min = b[12];
    sent.tm_sec = b[13];
    // A negative value has mktime work out whether daylight saving applies. With 0 the result
    // would be an hour off in summer where clocks are changed.
    sent.tm_isdst = -1;
    const time_t t = mktime(&sent);
    // The block has whole seconds and was made between the two calls of time, so one second of
    // slack on either side absorbs rounding.
    EXPECT_GE(t, before - 1);
    EXPECT_LE(t, time(nullptr) + 1);
}

TEST_F(ImprinterTest, PageFlagsMustAskForEnabledFeaturesAndTheDatesComponents)
{
    struct Case {
        uint8_t bDateType;
        bool blImage;
        uint8_t bFlag;
        long lExpected;
    };
    // A flag has 0x01 for the image, 0x02 for the counter and 0x08 for the date, whose component
    // is in the upper half. Date type 3 takes components 0 to 2, so 0x28 passes and 0x38,
    // component 3, is refused.
    const Case cases[] = {
        {3, false, 0x08, 0},  {3, false, 0x18, 0},  {3, false, 0x28, 0},  {3, false, 0x38, LX_ERR_PARAMETER},
        {1, false, 0x08, 0},  {1, false, 0x18, LX_ERR_PARAMETER}, {2, false, 0x18, 0},
        {4, false, 0x38, 0},  {5, false, 0x48, 0},  {4, false, 0x48, LX_ERR_PARAMETER},
        {6, false, 0x58, 0},  {5, false, 0x58, LX_ERR_PARAMETER}, {1, false, 0x68, 0},  {2, false, 0x78, 0},
        {3, false, 0x88, LX_ERR_PARAMETER},   // a component the types do not know
        {0, false, 0x08, LX_ERR_PARAMETER},   // the date is off
        {3, false, 0x01, LX_ERR_PARAMETER},   // the image is off
        {3, true, 0x01, 0},
        {3, false, 0x02, 0},                  // the counter is on
        {3, false, 0x80, 0},                  // a component without the date bit is not asked for
    };
    for (const Case& c : cases) {
        ResetParam();
        param.EnableCounter = 1;
        param.DateTimeType = c.bDateType;
        param.EnablePrintImage = c.blImage;
        param.EnableMultiPagesSetting = 1;
        param.dwMultiPagesSettingSize = 2;
        // The first page asks for nothing and the flag under test is on the second, so a check
        // that stopped after one page would miss it.
        const uint8_t pages[2] = {0x00, c.bFlag};
        const uint8_t image[1] = {0};
        const std::string name = "type " + std::to_string(c.bDateType) + " flag " + std::to_string(c.bFlag);
        EXPECT_EQ(Set(image, nullptr, pages), c.lExpected) << name;
        if (c.lExpected != 0) {
            // The device is left with the cleared settings.
            EXPECT_EQ(Shape(device.DataOuts()), kClearedDownload) << name;
            // The shape alone does not tell a cleared mode block from one with features set, so
            // its mode byte is looked at as well.
            EXPECT_EQ(device.DataOuts()[0].bytes[7], 0) << name;
            EXPECT_FALSE(Imprinter().IsConfigured()) << name;
            EXPECT_TRUE(Imprinter().PagesBlock.empty()) << name;
        }
    }
}

TEST_F(ImprinterTest, UnusableHostDataIsRefusedAndTheSettingsCleared)
{
    const uint8_t image[8] = {};
    const uint8_t pages[1] = {};
    struct Case {
        const char* name;
        std::function<void(LX_Imprinter_Parameter&)> set;
        // The pointers are part of the row because here a missing array is the fault itself,
        // whatever the settings ask for.
        const uint8_t* pDigits;
        const uint8_t* pImage;
        const uint8_t* pPages;
    };
    const Case cases[] = {
        {"counter without digit glyphs", [](LX_Imprinter_Parameter& p) { p.EnableCounter = 1; }, nullptr, nullptr,
         nullptr},
        {"date without digit glyphs", [](LX_Imprinter_Parameter& p) { p.DateTimeType = 1; }, nullptr, nullptr,
         nullptr},
        {"image without data",
         [](LX_Imprinter_Parameter& p) {
             p.EnablePrintImage = 1;
             p.dwPrintImageSize = 8;
         },
         digits, nullptr, nullptr},
        {"pages without flags",
         [](LX_Imprinter_Parameter& p) {
             p.EnableMultiPagesSetting = 1;
             p.dwMultiPagesSettingSize = 1;
         },
         digits, nullptr, nullptr},
        // Lengths whose block would not fit the header's 32 bits: nothing is
        // allocated short and nothing is copied past the host's data.
        {"image size near 4 GiB",
         [](LX_Imprinter_Parameter& p) {
             p.EnablePrintImage = 1;
             // With the 7-byte header this comes to exactly 2^32, which is 0 in 32 bits. It is the
             // smallest size that no longer fits.
             p.dwPrintImageSize = 0xFFFFFFF9;
         },
         digits, image, nullptr},
        {"page count near 4 GiB",
         [](LX_Imprinter_Parameter& p) {
             p.EnableMultiPagesSetting = 1;
             // With the header this wraps to 6 in 32 bits, less than the header itself.
             p.dwMultiPagesSettingSize = 0xFFFFFFFF;
         },
         digits, nullptr, pages},
    };
    for (const Case& c : cases) {
        // A setting that worked before is cleared by the refused one.
        ResetParam();
        // A working counter setting comes first, otherwise the checks after the refusal would find
        // an unconfigured imprinter in any case.
        param.EnableCounter = 1;
        ASSERT_EQ(Set(), 0) << c.name;
        ASSERT_TRUE(Imprinter().IsConfigured());
        ResetParam();
        c.set(param);
        device.ClearLog();
        // Set would pass the digit glyphs every time, so the export is called directly with the
        // row's own pointers.
        EXPECT_EQ(LXSetImprinterParameter(0, &dwHandle, &param, c.pDigits, c.pImage, nullptr, c.pPages),
                  LX_ERR_PARAMETER)
            << c.name;
        EXPECT_EQ(Shape(device.DataOuts()), kClearedDownload) << c.name;
        EXPECT_FALSE(Imprinter().IsConfigured()) << c.name;
        EXPECT_TRUE(Imprinter().ImageBlock.empty() && Imprinter().DigitBlock.empty()) << c.name;
    }
    EXPECT_EQ(LXSetImprinterParameter(0, &dwHandle, nullptr, digits, nullptr, nullptr, nullptr), LX_ERR_PARAMETER);
}

TEST_F(ImprinterTest, FailedBlockDoesNotStopTheDownloadAndTheSettingsAreCleared)
{
    param.EnableCounter = 1;
    param.DateTimeType = 1;
    // The fault hits the digit glyphs, the third of five blocks, so there are blocks both before
    // and after it.
    device.InjectFault(CheckConditionOn(0xAA, 0x0205, 4));
    EXPECT_EQ(Set(nullptr, dates), LX_ERR_HARDWARE);
    // The failed block is in the log as well, and the two behind it are still sent. The status of
    // the failure is returned even though later blocks succeeded.
    const std::vector<std::pair<uint16_t, size_t>> shape = {
        {0x0207, 14}, {0x0203, 8}, {0x0205, 49}, {0x0204, 45}, {0x0202, 39},
        {0x0203, 8},   // the cleared settings
    };
    const std::vector<SimDataOut> outs = device.DataOuts();
    EXPECT_EQ(Shape(outs), shape);
    EXPECT_EQ(outs.back().bytes[7], 0);
    EXPECT_FALSE(Imprinter().IsConfigured());
    // The blocks kept in the driver are dropped as well, so nothing of the failed settings remains
    // for a later download.
    EXPECT_TRUE(Imprinter().DigitBlock.empty() && Imprinter().DateBlock.empty());
}

TEST_F(ImprinterTest, PrefireParametersAskForATestPrint)
{
    struct Case {
        uint16_t wMethod;
        uint32_t dwExtParam0;
        bool blPrint;
    };
    // A test print needs scan method 1, 4 or 5 together with bit 0x4000 of ExtParam0. The last two
    // rows each miss one of the conditions.
    const Case cases[] = {
        {1, 0x4000, true}, {4, 0x4000, true}, {5, 0x4000, true}, {2, 0x4000, false}, {1, 0x0000, false},
    };
    for (const Case& c : cases) {
        SCANPARAMETER_UNION scan{};
        scan.ScanMethod = c.wMethod;
        scan.ExtParam0 = c.dwExtParam0;
        Item(dwHandle).pScanner->SetAPScanParameter(&scan);
        // Stopping a motor that stands sends nothing. It has to count as running for the last
        // block of the test print to appear.
        Imprinter().bMotorRunning = 1;
        ResetParam();
        ASSERT_EQ(Set(), 0);
        std::vector<std::pair<uint16_t, size_t>> shape = kClearedDownload;
        // After the download come head on, the print command, head off and the motor's stop. No
        // feature is enabled here, so the test print does not depend on there being something to
        // print.
        if (c.blPrint)
            shape.insert(shape.end(), {{0x020C, 8}, {0x00B2, 9}, {0x020C, 8}, {0x020D, 8}});
        const std::vector<SimDataOut> outs = device.DataOuts();
        ASSERT_EQ(Shape(outs), shape) << c.wMethod << " " << c.dwExtParam0;
        if (!c.blPrint)
            continue;
        EXPECT_EQ(outs[1].bytes[7], 1);
        // This block has its length in two bytes, 0 and 9 at offsets 3 and 4, unlike the four-byte
        // length of the imprinter's own blocks, so HasHeader would not match it.
        EXPECT_EQ(outs[2].bytes, (Bytes{0, 0, 1, 0, 9, 0, 0, 0, 0}));
        EXPECT_EQ(outs[3].bytes[7], 0);
        EXPECT_EQ(outs[4].bytes[7], 2);   // stopped with check
    }

    // A failed test print clears the settings again.
    SCANPARAMETER_UNION scan{};
    scan.ScanMethod = 1;
    scan.ExtParam0 = 0x4000;
    Item(dwHandle).pScanner->SetAPScanParameter(&scan);
    // With the counter on, the download itself succeeds and configures the imprinter, so there is
    // something for the failed print to clear.
    param.EnableCounter = 1;
    device.InjectFault(CheckConditionOn(0xAA, 0x00B2, 4));
    EXPECT_EQ(Set(), LX_ERR_HARDWARE);
    const std::vector<SimDataOut> outs = device.DataOuts();
    // At least two blocks make sure that the last one is not the mode block of the download
    // itself.
    ASSERT_GE(outs.size(), 2u);
    EXPECT_EQ(outs.back().wDataType, 0x0203);
    EXPECT_EQ(outs.back().bytes[7], 0);
    EXPECT_FALSE(Imprinter().IsConfigured());
}

TEST_F(ImprinterTest, AbilityRecordPassesOnStatusAndInformationFields)
{
    LX_Imprinter_Ability* pAbility = nullptr;
    ASSERT_EQ(LXGetImprinterAbility(0, &dwHandle, &pAbility), 0);
    ASSERT_NE(pAbility, nullptr);
    uint32_t dwSize = 0;
    // With a null pointer the driver allocates the record in its memory registry. The host owns it
    // from then on and gives it back with LXMemFree.
    EXPECT_TRUE(pMemManager->FindMem(pAbility, &dwSize));
    EXPECT_EQ(dwSize, 121u);
    EXPECT_EQ(Transcript(), std::vector<std::string>{"A8 513 71"});

    const uint8_t* r = reinterpret_cast<const uint8_t*>(pAbility);
    Bytes want(121, 0);
    // The record begins with 200 and then its own size, 121, both little-endian. Bytes not set
    // below are expected to be zero.
    want[0] = 200;
    want[2] = 121;
    // The expected bytes are 0x40 plus a running index, 18 to 33 here and 14 to 17 in the next
    // loop, so a field taken from the wrong offset gives another value.
    for (int i = 0; i < 16; ++i)
        want[5 + i] = static_cast<uint8_t>(0x40 + 18 + i);
    for (int i = 0; i < 4; ++i)
        want[37 + i] = static_cast<uint8_t>(0x40 + 14 + i);
    // These numbers are copied in host order, so the comparison also proves that the driver turned
    // them.
    const uint32_t info[4] = {0x10000000 + 7, 0x10000000 + 11, 0x10000000 + 15, 0x10000000 + 19};
    std::memcpy(&want[45], info, sizeof info);
    EXPECT_EQ(Bytes(r, r + 121), want);
    EXPECT_EQ(LXMemFree(0, pAbility), 0);

    // A record of the host's is filled in place; a failed information read fills nothing.
    LX_Imprinter_Ability own;
    // Filled with 0xEE, the host's record shows any byte that the driver fails to write, including
    // those that have to be zero.
    std::memset(&own, 0xEE, sizeof own);
    LX_Imprinter_Ability* pOwn = &own;
    ASSERT_EQ(LXGetImprinterAbility(0, &dwHandle, &pOwn), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&own), reinterpret_cast<uint8_t*>(&own) + 121), want);
    pAbility = nullptr;
    // The count of registry blocks is taken before the failing call. If it were higher afterwards,
    // the record allocated for the answer would have been left behind.
    const uint32_t dwBlocks = pMemManager->GetUsedCount();
    device.InjectFault(CheckConditionOn(0xA8, 0x0201, 4));
    EXPECT_EQ(LXGetImprinterAbility(0, &dwHandle, &pAbility), LX_ERR_HARDWARE);
    EXPECT_EQ(pAbility, nullptr);
    EXPECT_EQ(pMemManager->GetUsedCount(), dwBlocks);
    EXPECT_EQ(LXGetImprinterAbility(0, &dwHandle, nullptr), LX_ERR_PARAMETER);
}

TEST_F(DriverTest, DeviceWithoutImprinterObjectRefusesImprinterCalls)
{
    uint32_t dwHandle = StartAndOpen();
    LX_Imprinter_Parameter param{};
    LX_Imprinter_Ability* pAbility = nullptr;
    // The parameter record is valid, so the status can only come from the item having no imprinter
    // object.
    EXPECT_EQ(LXSetImprinterParameter(0, &dwHandle, &param, nullptr, nullptr, nullptr, nullptr), LX_ERR_NO_DEVICE);
    EXPECT_EQ(LXGetImprinterAbility(0, &dwHandle, &pAbility), LX_ERR_NO_DEVICE);
    EXPECT_TRUE(device.DataOuts().empty());
}

TEST_F(DriverTest, ImprinterThatIsNotPresentIsSentNothing)
{
    profile.blImprinter = true;
    // The device knows of an imprinter but reports it as absent. Unlike a device without one, it
    // gets an object, and the call succeeds and keeps the settings without sending a block.
    profile.blImprinterPresent = false;
    profile.ApplyTo(device);
    uint32_t dwHandle = StartAndOpen();
    LX_Imprinter_Parameter param{};
    param.EnableCounter = 1;
    // The parameter record is all zero, so the glyph widths ask for no bytes. The one-byte array
    // is there because the counter needs a pointer that is not null.
    uint8_t digits[1] = {};
    EXPECT_EQ(LXSetImprinterParameter(0, &dwHandle, &param, digits, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(device.DataOuts().empty());
    EXPECT_TRUE(Item(dwHandle).pImprinter->IsConfigured());
}

namespace {

// A device with internal storage: the flags of the extended ability table
// (bit 0 present, bits 1-5 functions 1-5, bit 3 also function 6).
class StorageTest : public DriverTest {
protected:
    // Flags and service unit are put in place before the driver starts. A test that wants other
    // flags has to terminate the driver and call this again.
    void Open(uint8_t bFlags)
    {
        profile.bStorageFlags = bFlags;
        profile.ApplyTo(device);
        device.AttachUnit(unit);
        dwHandle = StartAndOpen();
    }

    // The log is cleared before each call, so an empty command list afterwards means that this
    // call reached no device.
    long Call(uint32_t dwFunction, void* pData, uint32_t* pdwSize)
    {
        device.ClearLog();
        return LXInternalStorage(0, &dwHandle, dwFunction, pData, pdwSize);
    }

    // The device and the test share the unit, so a test can still change the stored data after the
    // device has been opened.
    std::shared_ptr<lxsim::SimServiceUnit> unit = std::make_shared<lxsim::SimServiceUnit>();
    uint32_t dwHandle = 0;
};

constexpr uint8_t kAllStorage = 0x3F;

} // namespace

TEST_F(StorageTest, DeviceMustAnnounceTheStorageAndEachFunction)
{
    Open(0);
    uint8_t buffer[300] = {};
    uint32_t dwSize = sizeof buffer;
    // Without bit 0 there is no storage at all, which is reported as no device. A storage that
    // lacks a single function answers with a parameter error instead.
    EXPECT_EQ(Call(1, buffer, &dwSize), LX_ERR_NO_DEVICE);
    EXPECT_TRUE(device.Commands().empty());
    LXTerminateDriver(0);

    struct Case {
        uint32_t dwFunction;
        uint8_t bFlag;
    };
    // Functions 3 and 6 depend on the same bit. Each row clears one bit of 0x3F, for example 0x3F
    // & ~0x08 = 0x37 for these two.
    const Case cases[] = {{1, 0x02}, {2, 0x04}, {3, 0x08}, {4, 0x10}, {5, 0x20}, {6, 0x08}};
    for (const Case& c : cases) {
        Open(static_cast<uint8_t>(kAllStorage & ~c.bFlag));
        EXPECT_EQ(Call(c.dwFunction, buffer, &dwSize), LX_ERR_PARAMETER) << c.dwFunction;
        EXPECT_TRUE(device.Commands().empty()) << c.dwFunction;
        LXTerminateDriver(0);
    }

    // Numbers beyond the six functions ask for nothing.
    Open(0x01);
    // The pointers are null, and the call still returns 0: an unknown number is passed over before
    // any argument is checked.
    EXPECT_EQ(Call(7, nullptr, nullptr), 0);
    EXPECT_EQ(Call(0, nullptr, nullptr), 0);
    EXPECT_TRUE(device.Commands().empty());

    // No extended ability table: no storage, whatever its bytes would say.
    LXTerminateDriver(0);
    profile.blEAT = false;
    Open(kAllStorage);
    EXPECT_EQ(Call(2, buffer, &dwSize), LX_ERR_NO_DEVICE);
}

TEST_F(StorageTest, DirectoryIsConvertedToHostOrderWithinTheSize)
{
    Open(kAllStorage);
    lxsim::SimStorageEntry a, b, c;
    a.dwId = 0x01020304;
    a.name = "first";
    b.dwId = 0x0A0B0C0D;
    b.name = "second";
    // An entry is an id of 4 bytes, a name of 256 and eleven u32, together 304. The values start
    // at 260 within the entry and the last one at 300.
    for (uint32_t i = 0; i < 11; ++i) {
        a.dwValue[i] = 0x100 + i;
        b.dwValue[i] = 0x200 + i;
    }
    c.dwId = 0x55667788;
    unit->SetStorage({a, b, c}, 0, {});
    const Bytes wire = lxsim::SimServiceUnit::Directory({a, b, c});

    // The header and two complete entries; the third lies past the size.
    std::vector<uint8_t> data(7 + 2 * 304 + 10, 0xEE);
    // The size is 615, and the buffer has 10 bytes more that must keep their 0xEE.
    uint32_t dwSize = 7 + 2 * 304;
    ASSERT_EQ(Call(1, data.data(), &dwSize), 0);
    EXPECT_EQ(Transcript(), std::vector<std::string>{"A8 214 615"});
    uint16_t wVersion;
    uint32_t dwTotal, dw;
    std::memcpy(&wVersion, &data[0], 2);
    std::memcpy(&dwTotal, &data[2], 4);
    EXPECT_EQ(wVersion, 100);
    // The total covers all three entries, 919 bytes, although only 615 were read, so the host can
    // see that there is more.
    EXPECT_EQ(dwTotal, 7u + 3 * 304);
    EXPECT_EQ(data[6], wire[6]);
    // The second entry begins at 7 + 304 = 311. The first and last value of each entry are
    // checked, so a conversion that stops early or starts at a wrong offset is found.
    for (const auto& [n, want] : std::vector<std::pair<size_t, uint32_t>>{
             {7, 0x01020304}, {7 + 260, 0x100}, {7 + 300, 0x10A}, {311, 0x0A0B0C0D}, {311 + 260, 0x200},
             {311 + 300, 0x20A}}) {
        // Behind a 7-byte header the numbers lie at unaligned addresses, so they are copied out
        // instead of being read through a pointer.
        std::memcpy(&dw, &data[n], 4);
        EXPECT_EQ(dw, want) << n;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&data[11])), "first");
    EXPECT_EQ(data[615], 0xEE);
    // A timeout set for the exchange must not stay on the I/O object, where it would apply to
    // later commands.
    EXPECT_EQ(Item(dwHandle).pIoObject->dwIOTimeout, 0u);

    // A size below the header converts nothing: the bytes stay as the device sent them.
    std::fill(data.begin(), data.end(), 0xEE);
    dwSize = 6;
    ASSERT_EQ(Call(1, data.data(), &dwSize), 0);
    // Unconverted, the first two bytes are the control id, high byte first. In the converted
    // header above the same place holds the version, 100.
    EXPECT_EQ(data[0], kTestCtrlId >> 8 & 0xFF);
    EXPECT_EQ(data[1], kTestCtrlId & 0xFF);
    EXPECT_EQ(data[2], 1);
    EXPECT_EQ(Bytes(data.begin() + 3, data.begin() + 6), Bytes(wire.begin() + 3, wire.begin() + 6));
    EXPECT_EQ(data[6], 0xEE);
}

TEST_F(StorageTest, SpaceFileDataAndRequests)
{
    Open(kAllStorage);
    // File data carries no control id: it may begin with anything.
    unit->SetStorage({}, 0x00ABCDEF, {0xFF, 0xFE, 1, 2, 3});
    uint8_t buffer[256];
    // The host asks for the 4 bytes of the number, and the driver adds the 7-byte header: 11 on
    // the wire.
    uint32_t dwSize = 4;
    ASSERT_EQ(Call(2, buffer, &dwSize), 0);
    EXPECT_EQ(Transcript(), std::vector<std::string>{"A8 215 11"});
    uint32_t dwSpace;
    std::memcpy(&dwSpace, buffer, 4);
    EXPECT_EQ(dwSpace, 0x00ABCDEFu);

    dwSize = 5;
    ASSERT_EQ(Call(3, buffer, &dwSize), 0);
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{0xFF, 0xFE, 1, 2, 3}));

    for (size_t i = 0; i < sizeof buffer; ++i)
        buffer[i] = static_cast<uint8_t>(i);
    struct Send {
        uint32_t dwFunction;
        uint16_t wDataType;
        size_t nLength;
    };
    // Functions 4 and 6 send the host's 256 bytes behind a 7-byte header, 263 in all. Function 5
    // sends four zeros: the buffer begins with 0, 1, 2, 3, so a copy of it would be noticed.
    for (const Send& s : {Send{4, 0xD6, 263}, Send{6, 0xD8, 263}, Send{5, 0xD7, 11}}) {
        dwSize = sizeof buffer;
        ASSERT_EQ(Call(s.dwFunction, buffer, &dwSize), 0) << s.dwFunction;
        const std::vector<SimDataOut> outs = device.DataOuts();
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_EQ(outs[0].wDataType, s.wDataType);
        const Bytes& b = outs[0].bytes;
        ASSERT_EQ(b.size(), s.nLength);
        // The header has a 2 in its third byte and the length as a big-endian u32: 263 is 0x0107,
        // so its last two bytes are 1 and 7.
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 7), (Bytes{0, 0, 2, 0, 0, static_cast<uint8_t>(s.nLength >> 8),
                                                         static_cast<uint8_t>(s.nLength)}));
        if (s.nLength == 263)
            EXPECT_EQ(Bytes(b.begin() + 7, b.end()), Bytes(buffer, buffer + 256));
        else
            EXPECT_EQ(Bytes(b.begin() + 7, b.end()), Bytes(4, 0));
    }
}

TEST_F(StorageTest, HostBuffersAreCheckedBeforeUse)
{
    Open(kAllStorage);
    uint8_t buffer[256] = {};
    struct Case {
        uint32_t dwFunction;
        void* pData;
        uint32_t dwSize;
        bool blSizePointer;
    };
    // Function 2 needs room for a u32, and functions 4 and 6 need the full 256 bytes; the rows
    // with 3 and 255 are one byte short. The first row lacks the pointer to the size.
    const Case cases[] = {
        {1, buffer, 10, false}, {1, nullptr, 10, true}, {2, buffer, 3, true},   {2, nullptr, 4, true},
        {3, nullptr, 1, true},  {4, buffer, 255, true}, {4, nullptr, 256, true}, {6, buffer, 255, true},
    };
    for (const Case& c : cases) {
        uint32_t dwSize = c.dwSize;
        EXPECT_EQ(Call(c.dwFunction, c.pData, c.blSizePointer ? &dwSize : nullptr), LX_ERR_PARAMETER)
            << c.dwFunction << " " << c.dwSize;
        EXPECT_TRUE(device.Commands().empty()) << c.dwFunction;
    }
    // A failed exchange gives the device's status.
    device.InjectFault(CheckConditionOn(0xA8, 0xD7, 4));
    // The size is valid this time, so the call passes the checks and reaches the device, where the
    // fault waits for data type 0xD7.
    uint32_t dwSize = 4;
    EXPECT_EQ(Call(2, buffer, &dwSize), LX_ERR_HARDWARE);
}
