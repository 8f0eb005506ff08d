// Lamp check, calibration, colour matrix, gamma tables and padding colours,
// through the command object against the simulated scanner.
#include "PrepareRig.h"

#include "core/lxstatus.h"
#include "device/Device_Features.h"
#include "scan/LXDevicePrepare.h"

#include <algorithm>
#include <cstring>
#include <vector>

using lxsim::Bytes;

namespace {

// Runs the preparation steps of a scan against a simulated scanner and compares the return value,
// the job item's fields and the blocks the scanner received with worked figures. The trimmed mean
// and the colour matrix word are also checked alone, since calibration and the matrices build on
// such numbers. The tables of cases share one rig, so a case sets its scanner state and clears the
// received blocks or padding bytes before it calls the step. The matrix and gamma tests set the
// scan mode on the device parameters, the padding tests on the host parameters, and calibration
// gets its record as an argument.
class PrepareTest : public PrepareRig {};

// Builds a check condition for one read, matched by data type so that other reads of the same step
// still succeed. The opcode is the one for reads; a test that wants a send to fail overwrites it
// with 0xAA.
lxsim::SimFault ReadFault(uint16_t wDataType)
{
    lxsim::SimFault f;
    f.kind = lxsim::SimFaultKind::CheckCondition;
    f.bOpcode = 0xA8;
    f.iDataType = wDataType;
    f.sense = lxsim::SimSense::Code(4, 0x4400);
    return f;
}

// Only a lamp that is off and may be switched on gets a lamp block, and even then the call returns
// 0 with LX_ERR_LAMP_OFF: the caller has to check again. A lamp fault sends nothing although
// switching on is allowed in that case.
TEST_F(PrepareTest, LampStates)
{
    struct Case {
        const char* pszName;
        uint8_t bState;
        bool blMaySwitchOn;
        bool blFault;
        int iResult;
        int32_t lError;     // 1: the command object's status
        bool blSwitchOn;
    } cases[] = {
        {"ready", 1, false, false, 1, 0, false},
        {"fault", 2, true, false, 0, LX_ERR_LAMP, false},
        {"off, switched on", 0, true, false, 0, LX_ERR_LAMP_OFF, true},
        {"off, not switchable", 0, false, false, 0, LX_ERR_LAMP_OFF, false},
        {"read fails", 1, false, true, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        prep.Configure([&](lxsim::SimPreparation& p) { p.bLampState = c.bState; });
        prep.ClearReceived();
        // Bit 0x20 of inquiry byte 88 is what permits switching the lamp on.
        scanner->Inquiry().bData[88] = c.blMaySwitchOn ? 0x20 : 0;
        if (c.blFault)
            device.InjectFault(ReadFault(LX_DATATYPE_LAMP));
        item.lLastError = 0;
        EXPECT_EQ(DoLightCheck(item), c.iResult);
        EXPECT_EQ(item.lLastError, c.lError == 1 ? item.pIoObject->GetObjStatus() : c.lError);
        // If both values were 0 the comparison above would pass without any error having been
        // reported.
        if (c.lError == 1) {
            EXPECT_NE(item.lLastError, 0);
        }
        std::vector<Bytes> sent = prep.LampBlocks();
        if (c.blSwitchOn) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], (Bytes{0, 0, 1, 5, 1}));
            // The lamp is ready for the next job.
            EXPECT_EQ(DoLightCheck(item), 1);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

// The samples are trimmed before they are averaged, but the last one stays outside the trimming.
// From {9, 100, 10, 11} the 100 is dropped and (9 + 10 + 11) / 3 gives 10.
TEST(BubbleSortTest, TrimmedMean)
{
    struct Case {
        std::vector<uint16_t> v;
        uint16_t wMean;
    } cases[] = {
        {{100, 1, 50, 50, 50, 50, 50}, 50},       // n 7: one low and one high of the first six dropped
        {{10, 20, 30, 40, 50, 60, 1000}, 228},    // the last sample always counts: (20+30+40+50+1000) / 5
        {{77}, 77},
        {{9, 100, 10, 11}, 10},                   // n 4: the largest of the first three dropped
        {{}, 0},
    };
    // The count is passed as one byte, so a call covers at most 255 samples. An empty vector may
    // have a null data pointer, so count 0 has to give 0 without a read.
    for (Case& c : cases)
        EXPECT_EQ(BubbleSort(c.v.data(), static_cast<uint8_t>(c.v.size())), c.wMean) << c.v.size();
}

// The gains of a block, least significant byte first.
std::vector<uint16_t> Gains(const Bytes& block)
{
    std::vector<uint16_t> g;
    // The gains start after a header of seven bytes, and the bound on i + 1 keeps an odd last byte
    // from being read as half a gain.
    for (size_t i = 7; i + 1 < block.size(); i += 2)
        g.push_back(static_cast<uint16_t>(block[i] | block[i + 1] << 8));
    return g;
}

// A gain is target / white in units of 0x4000, with the white level holding 256 steps per target
// step: 240 on 51200 is 240 / 200 = 1.2, and 1.2 x 16384 = 19660 = 0x4CCC. Results are held
// between 0x4000 and 0xFFFF: target 120 would give 0.6 but is expected as 0x4000, and target 2048
// would give 10.24 but is expected as 0xFFFF.
TEST_F(PrepareTest, CalibrationGains)
{
    struct Case {
        const char* pszName;
        uint32_t dwScanMode;
        uint8_t bFilter;
        uint8_t bBytesPerPixel, bLines, bFlags;
        // Red, green and blue. Gray without a filter uses the green target, a filter picks its own
        // colour, and a colour scan without a red target falls back to 0x4000 in all three blocks,
        // even where green alone would give 0x9999.
        uint16_t wTarget[3];
        uint16_t wWhite[3];
        std::vector<int32_t> rowOffset;
        std::vector<std::vector<uint16_t>> blocks;   // each block: the gain of every pixel is the same
    } cases[] = {
        {"gray 2-byte: 240 on 200 x 256", 2, 0, 2, 7, 0, {0, 240, 0}, {51200, 0, 0}, {}, {{0x4CCC}}},
        {"gray 1-byte samples", 2, 0, 1, 7, 0, {0, 240, 0}, {51200, 0, 0}, {}, {{0x4CCC}}},
        {"outliers trimmed", 2, 0, 2, 7, 0, {0, 240, 0}, {51200, 0, 0}, {9000, -9000}, {{0x4CCC}}},
        {"white 0 clamps", 2, 0, 2, 7, 0, {0, 240, 0}, {0, 0, 0}, {}, {{0xFFFF}}},
        {"filter 1 takes red", 2, 1, 2, 7, 0, {240, 120, 2048}, {51200, 0, 0}, {}, {{0x4CCC}}},
        {"filter 3 takes blue", 2, 3, 2, 7, 0, {240, 120, 2048}, {51200, 0, 0}, {}, {{0xFFFF}}},
        {"filter 2 takes green", 2, 2, 2, 7, 0, {240, 120, 2048}, {51200, 0, 0}, {}, {{0x4000}}},
        {"colour, three blocks", 4, 0, 2, 9, 1, {240, 480, 2048}, {51200, 51200, 51200}, {},
         {{0x4CCC}, {0x9999}, {0xFFFF}}},
        {"colour, one block", 4, 0, 2, 9, 0, {240, 480, 2048}, {51200, 51200, 51200}, {}, {{0x4CCC}}},
        {"colour without red target", 4, 0, 2, 9, 1, {0, 480, 2048}, {51200, 51200, 51200}, {},
         {{0x4000}, {0x4000}, {0x4000}}},
    };
    const uint16_t wWidth = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        prep.Configure([&](lxsim::SimPreparation& p) {
            p.wCalWidth = wWidth;
            p.bCalBytesPerPixel = c.bBytesPerPixel;
            p.bCalLines = c.bLines;
            // In the colour cases flag 1 asks for one gain block per channel; with 0 a single
            // block goes out, carrying the gain of the red target.
            p.bCalFlags = c.bFlags;
            p.bCalState = 0;
            std::memcpy(p.wCalTarget, c.wTarget, sizeof p.wCalTarget);
            std::memcpy(p.wWhite, c.wWhite, sizeof p.wWhite);
            p.rowOffset = c.rowOffset;
        });
        prep.ClearReceived();
        device.ClearLog();
        SCANPARAMETER_UNION d{};
        d.ScanMode = c.dwScanMode;
        d.ColorFilter = c.bFilter;
        EXPECT_EQ(DoCalibration(item, d), 1);
        const bool blColor = c.dwScanMode == 4;
        // The whole calibration image comes in a single read with five extra bytes: 7 lines of 6
        // two-byte pixels are 84 bytes, so 89 are asked for. Colour reads type 0x62, gray 0x61.
        EXPECT_EQ(ReadLengths(blColor ? 0x62 : 0x61),
                  std::vector<uint32_t>{uint32_t{c.bLines} * c.bBytesPerPixel * wWidth + 5});
        std::vector<Bytes> sent = prep.GainBlocks();
        ASSERT_EQ(sent.size(), c.blocks.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            // Each of the six pixels has a two-byte gain behind the seven header bytes, 19 bytes
            // in all.
            ASSERT_EQ(sent[i].size(), 2u * wWidth + 7);
            EXPECT_EQ(Bytes(sent[i].begin(), sent[i].begin() + 7), Bytes(7, 0));
            EXPECT_EQ(Gains(sent[i]), std::vector<uint16_t>(wWidth, c.blocks[i][0])) << "block " << i;
        }
    }
}

// A skipped calibration counts as success, a failed read does not, and in neither case may gains
// reach the scanner.
TEST_F(PrepareTest, CalibrationSkippedOrFailed)
{
    SCANPARAMETER_UNION d{};
    d.ScanMode = 2;
    // State 3 makes the step return 1 before it reads the calibration image; the failing cases
    // below need state 0, or their faulty reads would not be reached.
    prep.Configure([](lxsim::SimPreparation& p) { p.bCalState = 3; });
    EXPECT_EQ(DoCalibration(item, d), 1);
    EXPECT_TRUE(ReadLengths(0x61).empty());
    EXPECT_TRUE(prep.GainBlocks().empty());

    prep.Configure([](lxsim::SimPreparation& p) { p.bCalState = 0; });
    device.InjectFault(ReadFault(0x61));
    EXPECT_EQ(DoCalibration(item, d), 0);
    EXPECT_TRUE(prep.GainBlocks().empty());
    // A failure of the 0x60 read ends the step just as a failure of the image read does.
    device.InjectFault(ReadFault(0x60));
    EXPECT_EQ(DoCalibration(item, d), 0);
}

// The word is not a binary fraction: the low ten bits hold thousandths, the bits from 0x0400 up
// the whole part, and 0x1000 the sign. So -1.5 is 0x1000 + 0x0400 + 500 = 0x15F4. Thousandths are
// cut, not rounded (0.9995 gives 999), and a whole part that does not fit loses its high bits:
// 5.25 gives 1 and 250, 0x04FA.
TEST(ColorMatrixWord, Values)
{
    const std::pair<double, uint16_t> cases[] = {{0.299, 0x012B}, {1.0, 0x0400},  {-0.41869, 0x11A2},
                                                 {-1.5, 0x15F4},  {0.0, 0x0000},  {0.9995, 0x03E7},
                                                 {5.25, 0x04FA}};
    for (auto [x, w] : cases) {
        uint16_t word = ConvertDoubleToColorMatrixWord(x);
        // Reading the bytes in memory order keeps the check independent of the host's own byte
        // order.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&word);
        EXPECT_EQ(b[0] << 8 | b[1], w) << x;   // big-endian in memory
    }
}

std::vector<uint16_t> Words(const Bytes& b)
{
    std::vector<uint16_t> w;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        w.push_back(static_cast<uint16_t>(b[i] << 8 | b[i + 1]));
    return w;
}

// The YCC mode gets the usual JPEG coefficients with the Cr row ahead of the Cb row. Gray without
// a filter repeats the luminance row three times, so every output channel carries the same gray;
// gray with a filter and plain colour get the identity.
TEST_F(PrepareTest, ColourMatrices)
{
    struct Case {
        uint32_t dwScanMode;
        uint8_t bFilter;
        std::vector<uint16_t> words;
    } cases[] = {
        {0x1000004, 0, {0x012B, 0x024B, 0x0072, 0x01F4, 0x11A2, 0x1051, 0x10A8, 0x114B, 0x01F4}},
        {4, 0, {0x0400, 0, 0, 0, 0x0400, 0, 0, 0, 0x0400}},
        {2, 2, {0x0400, 0, 0, 0, 0x0400, 0, 0, 0, 0x0400}},
        {2, 0, {0x012B, 0x024B, 0x0072, 0x012B, 0x024B, 0x0072, 0x012B, 0x024B, 0x0072}},
    };
    for (const Case& c : cases) {
        prep.ClearReceived();
        scanner->Device().ScanMode = c.dwScanMode;
        scanner->Device().ColorFilter = c.bFilter;
        EXPECT_EQ(DoSendYCCMatrix(item), 1);
        std::vector<Bytes> sent = prep.MatrixBlocks();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Words(sent[0]), c.words) << std::hex << c.dwScanMode;
    }
}

// By default tables 1 to 3 go to channels 0 to 2. The four-table and by-kind layouts send table 4
// instead, and under by-kind a gray filter leaves one block, on the channel numbered filter - 1.
// With DF_ColorDropGamma the filter's table goes to all three channels.
TEST_F(PrepareTest, GammaCases)
{
    struct Case {
        const char* pszName;
        std::initializer_list<uint32_t> features;
        uint32_t dwScanMode;
        uint8_t bFilter;
        std::vector<std::pair<uint8_t, uint8_t>> sent;   // table, channel
    } cases[] = {
        {"gray, no filter", {}, 2, 0, {{1, 0}, {2, 1}, {3, 2}}},
        {"colour", {}, 4, 0, {{1, 0}, {2, 1}, {3, 2}}},
        {"YCC, four tables", {DF_FourTableGamma}, 0x1000004, 0, {{4, 0}, {4, 1}, {4, 2}}},
        {"by kind, colour", {DF_GammaLayoutByKind}, 0x3000004, 0, {{4, 0}, {4, 1}, {4, 2}}},
        {"by kind, filter", {DF_GammaLayoutByKind}, 2, 2, {{4, 1}}},
        {"by kind, no filter", {DF_GammaLayoutByKind}, 2, 0, {{4, 0}, {4, 1}, {4, 2}}},
        {"filter as three tables", {DF_ColorDropGamma}, 2, 3, {{3, 0}, {3, 1}, {3, 2}}},
        {"filter", {}, 2, 1, {{1, 0}}},
        {"colour ignores the filter", {}, 4, 2, {{1, 0}, {2, 1}, {3, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The job item takes ownership and deletes the scanner of the case before; the plain
        // pointer only gives access. A new scanner keeps features from leaking into the next case.
        scanner = new TestScanner;
        item.pScanner.reset(scanner);
        scanner->SetFeatures(c.features);
        scanner->Device().ScanMode = c.dwScanMode;
        scanner->Device().ColorFilter = c.bFilter;
        MakeGamma(256);
        prep.ClearReceived();
        EXPECT_EQ(DoSendGammaTable(item), 1);
        std::vector<Bytes> blocks = prep.GammaBlocks();
        ASSERT_EQ(blocks.size(), c.sent.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            const Bytes& b = blocks[i];
            ASSERT_EQ(b.size(), 264u);
            // Bytes 3 and 4 hold the length of the whole block, high byte first: 8 header bytes +
            // 256 entries = 264 = 0x0108. Byte 6 is the channel.
            EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0, 0, 1, 0x01, 0x08, 0, c.sent[i].second, 8}));
            // Table t is filled with t * 16 + 1, so the first and last entries show which table
            // was sent and that it was sent to its end.
            EXPECT_EQ(b[8], c.sent[i].first * 16 + 1) << "block " << i;
            EXPECT_EQ(b[263], c.sent[i].first * 16 + 1);
        }
    }
}

// Covers tables of 512 entries, inverted output, a send that fails midway and a filter out of
// range.
TEST_F(PrepareTest, GammaInvertedAndLong)
{
    scanner->SetFeatures({DF_GammaFlag33});
    scanner->Device().ScanMode = 2;
    MakeGamma(512);
    EXPECT_EQ(DoSendGammaTable(item), 1);
    std::vector<Bytes> blocks = prep.GammaBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].size(), 520u);
    EXPECT_EQ(blocks[0][3] << 8 | blocks[0][4], 520);
    // With DF_GammaFlag33 the entries go out complemented: table 3 holds 0x31, so 0xCE is
    // expected.
    EXPECT_EQ(blocks[2][8], static_cast<uint8_t>(~(3 * 16 + 1)));

    // A failed send stops the tables.
    prep.ClearReceived();
    lxsim::SimFault f = ReadFault(LX_DATATYPE_GAMMA);
    f.bOpcode = 0xAA;
    // Lets the first table through, so that the fault hits the second.
    f.dwSkip = 1;
    device.InjectFault(f);
    EXPECT_EQ(DoSendGammaTable(item), 0);
    EXPECT_EQ(prep.GammaBlocks().size(), 2u);   // the failed second send is the last

    // A filter beyond the tables is refused before anything is sent.
    prep.ClearReceived();
    scanner->Device().ColorFilter = 9;
    EXPECT_EQ(DoSendGammaTable(item), 0);
    EXPECT_TRUE(prep.GammaBlocks().empty());
}

// The padding is what the gamma tables make of input 220. Gray mixes the three tables as (3 x 33 +
// 2 x 49 + 17) / 6 = 35, or takes the filter's table alone, and sets only the first byte of a
// side; colour sets one byte per channel. Lineart gives white, or black with DF_InvertPadding.
TEST_F(PrepareTest, PaddingFromGamma)
{
    struct Case {
        const char* pszName;
        uint32_t n;
        uint32_t dwScanMode;
        uint8_t bFilter;
        std::initializer_list<uint32_t> features;
        Bytes front;   // the three front bytes after the call
    } cases[] = {
        {"gray", 256, 2, 0, {}, {(3 * 0x21 + 2 * 0x31 + 0x11) / 6, 220, 220}},
        {"gray by filter", 256, 2, 3, {}, {0x31, 220, 220}},
        {"colour", 256, 4, 0, {}, {0x11, 0x21, 0x31}},
        {"colour, 512 entries", 512, 4, 0, {}, {0x11, 0x21, 0x31}},
        {"infrared", 256, 6, 0, {}, {(3 * 0x21 + 2 * 0x31 + 0x11) / 6, 128, 128}},
        {"lineart", 256, 0, 0, {}, {0xFF, 220, 220}},
        {"lineart inverted", 256, 0, 0, {DF_InvertPadding}, {0x00, 220, 220}},
        {"other kinds", 256, 9, 0, {}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        scanner = new TestScanner;
        item.pScanner.reset(scanner);
        scanner->SetFeatures(c.features);
        // The mode and filter are set on the host parameters here, not on the device parameters as
        // for the gamma tables.
        scanner->Host().ScanMode = c.dwScanMode;
        scanner->Host().ColorFilter = c.bFilter;
        MakeGamma(c.n);
        // Only the entry of input 220 (440 of 512 entries) holds the table's value.
        std::fill(item.Gamma.begin(), item.Gamma.end(), 0xEE);
        for (uint32_t t = 0; t < 8; ++t)
            item.Gamma[t * c.n + (c.n == 512 ? 440 : 220)] = static_cast<uint8_t>(t * 16 + 1);
        // A known start value shows which bytes the call leaves alone: gray and lineart must keep
        // 220 in the second and third.
        std::fill(item.bPaddingValue, item.bPaddingValue + 6, 220);
        EXPECT_EQ(CountingPaddingValues(item), 1);
        EXPECT_EQ(Bytes(item.bPaddingValue, item.bPaddingValue + 3), c.front);
        EXPECT_EQ(Bytes(item.bPaddingValue + 3, item.bPaddingValue + 6), c.front);
    }
}

// A measured background takes the place of the gamma tables. The outer quarters of each run are
// 255, so including them would show at once: the first run would average 132 instead of 10.
TEST_F(PrepareTest, PaddingFromBackground)
{
    MakeGamma(256);
    // Two sides of 3 x 8 bytes: the centre half of each channel's run counts.
    const int32_t w = 8;
    item.lBackgroundPixelNum = w;
    // The bytes of one side: three channel runs of w bytes follow one another, and the rear side
    // starts right after the front.
    item.dwBackgroundSize = 3 * w;
    item.Background.assign(6 * w, 0);
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < w; ++i)
                item.Background[side * 3 * w + k * w + i] =
                    static_cast<uint8_t>(i < 2 || i >= 6 ? 255 : 10 * (side * 3 + k + 1) + (i & 1));
    struct Case {
        const char* pszName;
        uint32_t dwScanMode;
        uint16_t wHostMethod, wDeviceMethod;
        Bytes padding;
    } cases[] = {
        {"colour, two sides", 4, 4, 4, {10, 20, 30, 40, 50, 60}},   // (2 x 10 + 2 x 11) / 4 = 10
        {"gray, one side", 2, 1, 1, {10, 220, 220, 220, 220, 220}},
        {"rear only takes the front colour", 4, 5, 4, {10, 20, 30, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Without this, bytes the gray case leaves alone would still hold the colours of the case
        // before.
        std::fill(item.bPaddingValue, item.bPaddingValue + 6, 220);
        scanner->Host().ScanMode = c.dwScanMode;
        scanner->Host().ScanMethod = c.wHostMethod;
        scanner->Device().ScanMethod = c.wDeviceMethod;
        EXPECT_EQ(CountingPaddingValues(item), 1);
        EXPECT_EQ(Bytes(item.bPaddingValue, item.bPaddingValue + 6), c.padding);
    }
    // A width of one pixel has no centre half: the gamma tables give the padding.
    item.lBackgroundPixelNum = 1;
    scanner->Host().ScanMode = 2;
    EXPECT_EQ(CountingPaddingValues(item), 1);
    EXPECT_EQ(item.bPaddingValue[0], (3 * 0x21 + 2 * 0x31 + 0x11) / 6);
}

} // namespace
