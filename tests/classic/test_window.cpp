// The SET WINDOW descriptor of a device parameter, against bytes worked out by
// hand: one full descriptor, and each case as the bytes it changes in it.
#include "ClassicScanFixture.h"

#include "support/LogCapture.h"

#include <array>
#include <iomanip>
#include <sstream>
#include <string>

namespace {

using Window = std::array<uint8_t, LX_WINDOW_DESCRIPTION_SIZE>;

// Grey 8-bit at 300 dpi from the feeder: 600/150 from the left/top, 2550 x 3300.
tagScanParameter BaseParameter()
{
    // Most fields get distinct values, so that a field written to the wrong place changes the
    // result. The cases start from this record and alter only what they are about.
    tagScanParameter p = Request(2, 8, 300, 300);
    p.Left = 600;
    p.Top = 150;
    p.byBackgroundLines = 2;
    p.byPagesThisJob = 5;
    p.UltraSonicIntension = 3;
    p.wPaperLength = 3300;
    // 6 is binary 110, and its low two bits leave the 2 in the last byte of the base window.
    p.IntelligentMultiFeedStyle = 6;   // only the low two bits reach the window
    return p;
}

// Numbers are stored with the high byte first. Coordinates are multiplied by 4: left 600 * 4 =
// 2400 = 0x0960, and width 2550 * 4 = 10200 = 0x27D8. Line width and line count stay in bytes and
// lines, so 2550 appears unscaled as 0x09F6.
constexpr Window kBaseWindow = {
    0x00, 0x00, 0x01, 0x2C, 0x01, 0x2C,               //  0: id, 0, X and Y resolution 300
    0x00, 0x00, 0x09, 0x60, 0x00, 0x00, 0x02, 0x58,   //  6: left 2400, top 600 (x 4)
    0x00, 0x00, 0x27, 0xD8, 0x00, 0x00, 0x33, 0x90,   // 14: width 10200, length 13200
    0x80, 0x80, 0x80, 0x02, 0x08, 0x00, 0x00, 0x03,   // 22: grey, 8 bits, no pattern, not inverted
    0x00, 0x00, 0x00, 0x00, 0x0C, 0xE4, 0x00, 0x00,   // 30: no compression, paper length 3300
    0x00, 0x00, 0xFF, 0x1D, 0xF0, 0xFF, 0x00,         // 38: feeder, no filter
    0x09, 0xF6, 0x0C, 0xE4, 0x10, 0x00,               // 45: 2550 bytes, 3300 lines, bit 4
    0x00, 0x64, 0x00, 0x64, 0x00, 0x64,               // 51: 100, 100, 100
    0x00, 0x00, 0x00, 0x00, 0x02, 0x05, 0x00, 0x03,   // 57: flow, high bytes, 2 lines, 5 pages, 3
    0x00, 0x00, 0x00, 0x00, 0x00, 0x02,               // 65: JPEG argument, multi-feed style 2
};

// One case is a model state, a change to the base parameter, and the bytes that differ from the
// base window as a result. An empty byte list states that the change must leave no trace in the
// descriptor.
struct WindowCase {
    const char* pszName;
    std::vector<int> features;   // of the current model object
    uint8_t bChip;               // inquiry byte 91
    bool blSpeed;                // the model is in speed mode
    bool blQ7;                   // the model's Q7 end-of-page flag
    bool blWindowFlag;           // built by the member, with the model's window flag set
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(tagScanParameter&);
    std::vector<std::pair<size_t, std::vector<uint8_t>>> bytes;   // changed from kBaseWindow
};

void Same(tagScanParameter&) {}

// With option 0x0040 the coordinates are halved and not multiplied by 4: left 600 becomes 300 =
// 0x012C and width 2550 becomes 1275 = 0x04FB. Duplex counts both sides in the lines, 3300 * 2 =
// 6600 = 0x19C8, and sheets in the pages, so 5 pages round up to 3. Feature 52 keeps the lines but
// still halves the pages.
const WindowCase kCases[] = {
    {"Base", {}, 0, false, false, false, Same, {}},
    {"HalvedCoordinates", {}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam = 0x0040; },
     {{6, {0, 0, 0x01, 0x2C}}, {10, {0, 0, 0, 0x4B}}, {14, {0, 0, 0x04, 0xFB}}, {18, {0, 0, 0x06, 0x72}}}},
    {"DuplexDoublesLinesAndHalvesPages", {}, 0, false, false, false, [](tagScanParameter& p) { p.ScanMethod = 4; },
     {{47, {0x19, 0xC8}}, {57, {0x10}}, {62, {0x03}}}},
    {"DuplexWithFeature52KeepsLines", {52}, 0, false, false, false, [](tagScanParameter& p) { p.ScanMethod = 4; },
     {{57, {0x10}}, {62, {0x03}}}},
    {"DuplexTooManyLines", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         // The count 0x7FFFFFFF doubles to 0xFFFFFFFE. Bytes 47 and 48 take the low word 0xFFFE,
         // and byte 60 shows 0xFF.
         p.ScanMethod = 4;
         p.HiWordLineNum = 0x7FFF;
         p.LineNum = 0xFFFF;
     },
     {{47, {0xFF, 0xFE}}, {57, {0x10}}, {60, {0xFF}}, {62, {0x03}}}},
    {"Method13IsDuplexAndBackground", {}, 0, false, false, false, [](tagScanParameter& p) { p.ScanMethod = 13; },
     {{47, {0x19, 0xC8}}, {57, {0x10}}, {62, {0x03}}, {63, {0x40}}}},
    {"UnlimitedDuplexIsNotDoubled", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         // Doubling would spoil the marker for an unlimited length, so the line bytes stay 0xFFFF.
         // The length still passes through the factor 4: 0xFFFFFFFF * 4 leaves 0xFFFFFFFC in 32
         // bits.
         MakeUnlimited(p);
         p.ScanMethod = 4;
     },
     {{18, {0xFF, 0xFF, 0xFF, 0xFC}}, {47, {0xFF, 0xFF}}, {57, {0x10}}, {60, {0xFF}}, {62, {0x03}}}},
    {"Pages255InDuplex", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         // Rounding up gives (255 + 1) / 2 = 128 = 0x80. The sum does not fit in a byte, so it
         // needs a wider type.
         p.ScanMethod = 4;
         p.byPagesThisJob = 255;
     },
     {{47, {0x19, 0xC8}}, {57, {0x10}}, {62, {0x80}}}},
    {"YCC420", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         // The line width counts three bytes to a pixel, 2550 * 3 = 7650 = 0x1DE2, although the
         // mode has 12 bits a pixel.
         p.ScanMode = 6;
         p.BitPerPixel = 12;
     },
     {{25, {0x05}}, {32, {0x01}}, {45, {0x1D, 0xE2}}}},
    {"JPEGColour7", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         p.ScanMode = 7;
         p.BitPerPixel = 24;
         p.CompressionArgument = 80;
     },
     {{25, {0x05}}, {32, {0x02, 0x01}}, {42, {0xE0}}, {45, {0x1D, 0xE2}}, {65, {80}}}},
    {"JPEGColour10WithType3", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         p.ScanMode = 10;
         p.BitPerPixel = 24;
         p.CompressionArgument = 80;
         // With this option byte 32 is 3, where the JPEG cases of modes 7 and 11 have 2.
         p.ExtScanParam = 0x0001;
     },
     {{25, {0x05}}, {32, {0x03, 0x04}}, {42, {0xE0}}, {45, {0x1D, 0xE2}}, {65, {80}}}},
    {"JPEGGrey11", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         // JPEG grey keeps the grey code and the 2550 bytes a line of the base window. Only the
         // compression bytes and the argument change.
         p.ScanMode = 11;
         p.CompressionArgument = 80;
     },
     {{32, {0x02, 0x04}}, {65, {80}}}},
    {"BenchYCC422", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         p.ScanMode = 12;
         p.BitPerPixel = 16;
         // The argument is set but must not reach the window: byte 65 is absent from the changes
         // and so stays 0.
         p.CompressionArgument = 80;
     },
     {{25, {0x05}}, {32, {0x04, 0x01}}, {42, {0xE0}}, {45, {0x1D, 0xE2}}}},
    {"Colour48", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         // Byte 26 holds the bits of one channel, 48 / 3 = 16 = 0x10, and a line takes 2550 * 6 =
         // 15300 = 0x3BC4 bytes.
         p.ScanMode = 4;
         p.BitPerPixel = 48;
     },
     {{25, {0x05, 0x10}}, {42, {0xE0}}, {45, {0x3B, 0xC4}}}},
    {"RedFilter", {}, 0, false, false, false, [](tagScanParameter& p) { p.ColorFilter = 1; }, {{42, {0xC8}}}},
    {"GreenFilter", {}, 0, false, false, false, [](tagScanParameter& p) { p.ColorFilter = 2; }, {{42, {0xD0}}}},
    {"BlueFilter", {}, 0, false, false, false, [](tagScanParameter& p) { p.ColorFilter = 3; }, {{42, {0xD8}}}},
    {"Filter4AsNone", {}, 0, false, false, false, [](tagScanParameter& p) { p.ColorFilter = 4; }, {{42, {0xF0}}}},
    {"Filter5NoBits", {}, 0, false, false, false, [](tagScanParameter& p) { p.ColorFilter = 5; }, {{42, {0xC0}}}},
    {"Flatbed", {}, 0, false, false, false, [](tagScanParameter& p) { p.ScanMethod = 2; },
     {{42, {0x70}}, {49, {0x90}}}},
    {"Method3", {}, 0, false, false, false, [](tagScanParameter& p) { p.ScanMethod = 3; },
     {{42, {0x70}}, {49, {0x90}}, {53, {0x00, 0xC8, 0x01, 0x90}}}},
    {"HalftonePattern", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         // Pattern 3 is written as 2, counted from zero. At one bit a pixel the line has 2550 / 8
         // = 318 whole bytes, 0x013E.
         p.ScanMode = 1;
         p.BitPerPixel = 1;
         p.HTPatternNo = 3;
     },
     {{25, {0x01, 0x01, 0x00, 0x02}}, {45, {0x01, 0x3E}}}},
    {"Inverted", {}, 0, false, false, false, [](tagScanParameter& p) { p.Invert = 1; }, {{29, {0x83}}}},
    {"Chip8Quality", {}, 8, false, false, false, Same, {}},
    {"Chip8Speed", {}, 8, true, false, false, Same, {{49, {0x00}}}},
    {"Feature54WithoutOption", {54}, 0, false, false, false, Same, {{49, {0x00}}}},
    {"Feature54WithOption", {54}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam = 0x4000; }, {}},
    {"WindowFlagClearsBit4", {}, 0, false, false, true, Same, {{49, {0x00}}}},
    {"RearPage", {}, 0, false, false, false, [](tagScanParameter& p) { p.ScanMethod = 5; }, {{57, {0x08}}}},
    {"Method12", {}, 0, false, false, false, [](tagScanParameter& p) { p.ScanMethod = 12; },
     {{57, {0x08}}, {63, {0x40}}}},
    {"FlowOptions", {}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam = 0x0580; },
     {{57, {0x43}}}},
    {"Batch", {}, 0, false, false, false, [](tagScanParameter& p) { p.EnableBatchScan = 1; }, {{57, {0x80}}}},
    {"BatchOnFlatbed", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         // Batch scanning needs the feeder. The expected bytes are those of the plain flatbed
         // case, with no batch bit in byte 57.
         p.EnableBatchScan = 1;
         p.ScanMethod = 2;
     },
     {{42, {0x70}}, {49, {0x90}}}},
    {"BatchContinuous", {}, 0, false, false, false,
     [](tagScanParameter& p) {
         // Byte 57 combines the batch bit 0x80 with 0x04 for continuous feeding.
         p.EnableBatchScan = 1;
         p.ExtScanParam = 0x2000;
     },
     {{57, {0x84}}}},
    {"BatchContinuousSimulated", {12}, 0, false, false, false,
     [](tagScanParameter& p) {
         // Feature 12 withholds the 0x04, so the device is told of an ordinary batch only.
         p.EnableBatchScan = 1;
         p.ExtScanParam = 0x2000;
     },
     {{57, {0x80}}}},
    {"BatchContinuousFeature53", {53}, 0, false, false, false,
     [](tagScanParameter& p) {
         p.EnableBatchScan = 1;
         p.ExtScanParam = 0x2000;
     },
     {{57, {0x84}}, {63, {0x20}}}},
    {"BatchContinuousFeature53Simulated", {53, 12}, 0, false, false, false,
     [](tagScanParameter& p) {
         // Feature 12 wins over feature 53: both the 0x04 and the extra bit in byte 63 are gone.
         p.EnableBatchScan = 1;
         p.ExtScanParam = 0x2000;
     },
     {{57, {0x80}}}},
    {"BatchQ7Flag", {24}, 0, false, true, false, [](tagScanParameter& p) { p.EnableBatchScan = 1; },
     {{57, {0x84}}}},
    {"BatchFeature24WithoutFlag", {24}, 0, false, false, false, [](tagScanParameter& p) { p.EnableBatchScan = 1; },
     {{57, {0x80}}}},
    {"Option20", {}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam = 0x0020; }, {{63, {0x20}}}},
    {"Option20Feature51", {51}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam = 0x0020; }, {}},
    {"StopOnMultiFeed", {}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam = 0x0008; },
     {{63, {0x08}}}},
    {"ContinueOnMultiFeedWins", {}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam = 0x0408; },
     {{57, {0x40}}}},
    {"OptionBits", {}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam = 0x0016; },
     {{63, {0x16}}}},
    {"Options38And39", {}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam2 = 0x00CC0000; },
     {{38, {0x80, 0x19}}}},
    {"Byte39Bit7", {}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam2 = 0x24000000; },
     {{39, {0x80}}, {70, {0x42}}}},
    {"Byte39Bit7NotWithSkewContinue", {}, 0, false, false, false,
     [](tagScanParameter& p) { p.ExtScanParam2 = 0x2C000000; }, {{70, {0xC2}}}},
    {"Byte70Bit5", {}, 0, false, false, false, [](tagScanParameter& p) { p.ExtScanParam2 = 0x10000000; },
     {{70, {0x22}}}},
    {"SkewContinueAloneSetsNothing", {}, 0, false, false, false,
     [](tagScanParameter& p) { p.ExtScanParam2 = 0x08000000; }, {}},
};

// Lists each differing byte, with its offset in decimal and its values in hex. The stream is set
// back to decimal after each entry, or the next offset would come out in hex. The casts to int
// keep the bytes from being printed as characters.
std::string Differences(const Window& want, const Window& got)
{
    std::ostringstream out;
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i])
            out << " byte " << i << ": want 0x" << std::hex << int(want[i]) << " got 0x" << int(got[i]) << std::dec;
    return out.str();
}

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.pszName; }

class WindowDescriptorTest : public ClassicScanTest, public ::testing::WithParamInterface<WindowCase> {};

} // namespace

// Builds the descriptor for one case and compares it with the base window after the case's changes
// have been laid over it. Model state and current-model pointer are set up before the build,
// because the builder takes features, speed mode and flags from there and not from the parameter.
TEST_P(WindowDescriptorTest, BytesAsWorkedOut)
{
    const WindowCase& c = GetParam();
    UseInquiry({{91, c.bChip}});
    const std::vector<Device_Features> features = Features(c.features);
    CScanner model(features.data());
    model.SetQualityMode(!c.blSpeed);
    CScannerProbe::SetQ7EOPStyle(model, c.blQ7);
    pScanner = &model;

    tagScanParameter p = BaseParameter();
    c.change(p);
    LX_WindowDescription w;
    // Fills the descriptor with a value that is not zero, so a byte the builder fails to write
    // shows up as a difference, even where zero is expected.
    std::memset(&w, 0xCC, sizeof w);
    // The window flag belongs to a model object, so this case goes through the member, which takes
    // no parameter and works on the device parameter stored in the model. The other cases hand
    // theirs to the static function.
    if (c.blWindowFlag) {
        CScannerProbe::SetDevice(model, p);
        CScannerProbe::SetWindowFlag(model, 1);
        model.GetWindowDescriptor(&w);
    } else {
        CScanner::GetWindowDescriptor(&w, &p);
    }

    Window want = kBaseWindow;
    // Each entry overwrites a run of bytes from its offset on, so {47, {0x19, 0xC8}} replaces
    // bytes 47 and 48. Offset plus run length must stay within the descriptor size, as the array
    // index is not checked.
    for (const auto& change : c.bytes)
        for (size_t i = 0; i < change.second.size(); ++i)
            want[change.first + i] = change.second[i];
    Window got;
    std::memcpy(got.data(), &w, got.size());
    EXPECT_TRUE(want == got) << Differences(want, got);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowDescriptorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.pszName; });

TEST_F(ClassicScanTest, WindowBuilderLogsItsEntryAndExitAndNeedsNoModel)
{
    // Has to exist before the call, so that it sees the entry line as well.
    LogCapture log;
    const tagScanParameter p = BaseParameter();
    LX_WindowDescription w;
    CScanner::GetWindowDescriptor(&w, &p);   // no current model: every feature is off
    EXPECT_EQ(w.bMethodFlags, 0x10);
    const std::vector<std::string> lines = log.Messages();
    // Guards the index below: with fewer than two lines the unsigned subtraction would wrap
    // around. The last two messages being entry and exit also shows that nothing was logged
    // between them.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "=>CScanner::GetWindowDescriptor");
    EXPECT_EQ(lines.back(), "<=CScanner::GetWindowDescriptor");
}
