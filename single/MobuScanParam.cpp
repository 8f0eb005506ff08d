// The scan parameters: the host's request checked against the device's
// INQUIRY capabilities and derived into what the device scans (colour at 300
// or 600 dpi; the read path turns it back), the window, calibration and gamma.
#include "single/MobuScan.h"

#include "core/LXDrvByteOrder.h"
#include "single/MobuApi.h"
#include "single/MobuCommand.h"
#include "single/MobuExport.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#ifndef MOBUDRV_MODEL_NUMBER
// Used when the build defines no model number. It goes into the name of the calibration dump that
// ReadCalibration writes.
#define MOBUDRV_MODEL_NUMBER "0000"
#endif

namespace {

// SendWindow announces this length in the list header, so a change to LX_WindowDescription changes
// what the device is told to expect.
constexpr uint16_t kWindowLength = sizeof(LX_WindowDescription);
constexpr uint32_t kCalibrationSize300 = 495360;
constexpr uint32_t kCalibrationSize600 = 990720;
constexpr uint8_t kCalibrationStatusType = 0x60;
constexpr uint8_t kGammaType = 0x81;
// Tested in the request's ExtScanParam. It changes which status byte makes SetUp read the
// calibration data.
constexpr uint16_t kCalibrateOnStatusBit = 0x4000;
constexpr uint16_t kHalvedCoordinatesBit = 0x0040;
// Byte offsets into the INQUIRY data, each of a two-byte word in device order. MobuFullWidth adds
// both words to the width and ZeroOverScanWords clears them.
constexpr unsigned kOverScanWord1 = 136;
constexpr unsigned kOverScanWord2 = 140;
// The request's modes this driver converts.
constexpr uint8_t kModeLineart = 0, kModeHalftone = 1, kModeGrey = 2, kModeColour = 4;

// SendWindow hands the structure to the device as raw bytes, so padding or a resized field would
// shift everything behind it.
static_assert(sizeof(LX_WindowParameterList) == 79, "window parameter list");

// Cleared at the start of each SetUp, so a status from an earlier request can't be taken for the
// current one.
unsigned char g_bCalibrationStatus[kMobuCalibrationStatusSize];

// One line of the parameter log: its format (the prefix comes first) and the value.
struct ParamLine {
    // Must hold one %s and then one conversion that takes an int, because MobuLogScanParameter
    // passes exactly those two arguments.
    const char* pszFormat;
    int (*value)(const tagScanParameter&);
};
// The row order is the order of the log lines. A row for a new field needs a cast to int to match
// its format.
const ParamLine kParamLines[] = {
    {"%s.Left = %i", [](const tagScanParameter& p) { return int(p.Left); }},
    {"%s.Top = %i", [](const tagScanParameter& p) { return int(p.Top); }},
    {"%s.Width = %i", [](const tagScanParameter& p) { return int(p.Width); }},
    {"%s.Length = %i", [](const tagScanParameter& p) { return int(p.Length); }},
    {"%s.PixelNum = %d", [](const tagScanParameter& p) { return int(p.PixelNum); }},
    {"%s.LineNum = %i", [](const tagScanParameter& p) { return int(p.LineNum); }},
    {"%s.ScanMode = %i", [](const tagScanParameter& p) { return int(p.ScanMode); }},
    {"%s.ScanMethod = %i", [](const tagScanParameter& p) { return int(p.ScanMethod); }},
    {"%s.BitPerPixel = %i", [](const tagScanParameter& p) { return int(p.BitPerPixel); }},
    {"%s.ScanSpeed = %i", [](const tagScanParameter& p) { return int(p.ScanSpeed); }},
    {"%s.Contrast = %i", [](const tagScanParameter& p) { return int(p.Contrast); }},
    {"%s.Brightness = %i", [](const tagScanParameter& p) { return int(p.Brightness); }},
    {"%s.HTPatternNo = %i", [](const tagScanParameter& p) { return int(p.HTPatternNo); }},
    {"%s.Highlight = %i", [](const tagScanParameter& p) { return int(p.Highlight); }},
    {"%s.Shadow = %i", [](const tagScanParameter& p) { return int(p.Shadow); }},
    {"%s.ColorFilter = %i", [](const tagScanParameter& p) { return int(p.ColorFilter); }},
    {"%s.Invert = %i", [](const tagScanParameter& p) { return int(p.Invert); }},
    {"%s.IntelligentMultiFeedStyle = %i", [](const tagScanParameter& p) { return int(p.IntelligentMultiFeedStyle); }},
    {"%s.ExtScanParam = 0x%X", [](const tagScanParameter& p) { return int(p.ExtScanParam); }},
    {"%s.RExposure = %i", [](const tagScanParameter& p) { return int(p.RExposure); }},
    {"%s.GExposure = %i", [](const tagScanParameter& p) { return int(p.GExposure); }},
    {"%s.BExposure = %i", [](const tagScanParameter& p) { return int(p.BExposure); }},
    {"%s.XRes = %i", [](const tagScanParameter& p) { return int(p.XRes); }},
    {"%s.YRes = %i", [](const tagScanParameter& p) { return int(p.YRes); }},
    {"%s.RGain = %i", [](const tagScanParameter& p) { return int(p.RGain); }},
    {"%s.GGain = %i", [](const tagScanParameter& p) { return int(p.GGain); }},
    {"%s.BGain = %i", [](const tagScanParameter& p) { return int(p.BGain); }},
    {"%s.lensPosition = %i", [](const tagScanParameter& p) { return int(p.lensPosition); }},
    {"%s.byBackgroundLines = %i", [](const tagScanParameter& p) { return int(p.byBackgroundLines); }},
    {"%s.byPagesThisJob = %i", [](const tagScanParameter& p) { return int(p.byPagesThisJob); }},
    {"%s.EnableBatchScan = %i", [](const tagScanParameter& p) { return int(p.EnableBatchScan); }},
    {"%s.wPaperLength = %i", [](const tagScanParameter& p) { return int(p.wPaperLength); }},
    {"%s.ExtIndex = %i", [](const tagScanParameter& p) { return int(p.ExtIndex); }},
    {"%s.ExtSize = %i", [](const tagScanParameter& p) { return int(p.ExtSize); }},
    {"%s.MaxPaperScan = %i", [](const tagScanParameter& p) { return int(p.byPagesThisJob); }},
    {"%s.UltraSonicIntension = %i", [](const tagScanParameter& p) { return int(p.UltraSonicIntension); }},
    {"%s.CompressionArgument = %i", [](const tagScanParameter& p) { return int(p.CompressionArgument); }},
    {"%s.HiWordLength = %i", [](const tagScanParameter& p) { return int(p.HiWordLength); }},
    {"%s.HiWordLineNum = %i", [](const tagScanParameter& p) { return int(p.HiWordLineNum); }},
    {"%s.ExtScanParam2 = 0x%0X", [](const tagScanParameter& p) { return int(p.ExtScanParam2); }},
};

struct tm LocalNow()
{
    const time_t now = std::time(nullptr);
    struct tm t{};
    localtime_r(&now, &t);
    return t;
}

// What the device is asked for, and what the read path needs to turn it back.
struct Derived {
    // The request as the device gets it: mode, resolution, pixel and line counts replaced, the
    // other fields copied. SetUp stores it as NewParam.
    tagScanParameter param;
    // The host's own geometry and the two ratios, stored as sacdimension, from which the read path
    // crops and scales back.
    tagSacDimension dim;
    // At most one of the two grey flags is set. bBW or bHalftone comes with one of them, since a
    // one-bit image is made from the grey one.
    uint8_t bTrueGray, bOneChannelGray, bBW, bHalftone;
    // In 64 bits so that Check can see a size that would not fit the 32-bit Imagesize the scan
    // works with.
    uint64_t qwImageSize;
};

uint32_t FullLines(const tagScanParameter& p)
{
    // For example, high word 1 and low word 4 give 65540 lines.
    return uint32_t(p.HiWordLineNum) << 16 | p.LineNum;
}

// Grey, lineart and halftone requests are scanned in colour and converted back.
void MapMode(Derived& d)
{
    tagScanParameter& p = d.param;
    // Taken before BitPerPixel is overwritten below. A lineart or halftone request with another
    // depth is not mapped and keeps its mode.
    const bool blOneBit = p.BitPerPixel == 1;
    d.bTrueGray = d.bOneChannelGray = d.bBW = d.bHalftone = 0;
    if (p.ScanMode == kModeLineart && blOneBit) {
        p.ScanMode = kModeGrey;
        // Lineart without a colour filter gets filter 1, which sends it through the one-channel
        // grey conversion instead of the true grey one. A halftone request keeps filter 0 and so
        // becomes true grey.
        if (p.ColorFilter == 0)
            p.ColorFilter = 1;
        d.bBW = 1;
    } else if (p.ScanMode == kModeHalftone && blOneBit) {
        p.ScanMode = kModeGrey;
        d.bHalftone = 1;
    }
    // Also catches the lineart and halftone requests turned to grey just above. A one-bit lineart
    // request with filter 0 thus ends as mode 4 at 24 bits, with bOneChannelGray and bBW set.
    if (p.ScanMode == kModeGrey) {
        p.ScanMode = kModeColour;
        p.BitPerPixel = 24;
        (p.ColorFilter == 0 ? d.bTrueGray : d.bOneChannelGray) = 1;
    }
}

// Runs before the check, so it must cope with a request that will be refused, such as one with
// XRes 0. It stores nothing outside its result. Traced for 2200 lines at 200 dpi: D is 300, the
// lines become 3300, then 3312 with the extra ones, and Ratio is 2/3.
Derived Derive(const tagScanParameter& r)
{
    Derived d{};
    d.param = r;
    MapMode(d);
    tagScanParameter& p = d.param;
    if (r.Left != 0)
        p.Left = 0;   // the read path crops the left margin
    const uint16_t D = MobuDeviceResolution(r.XRes);
    p.XRes = p.YRes = D;
    const uint32_t dwWidth = static_cast<uint16_t>(MobuFullWidth());
    // The device scans its full width whatever the request asks for, with twice the pixels at 600
    // dpi. The request's own pixel count survives in dim.
    p.PixelNum = static_cast<uint16_t>(D == 600 ? 2 * dwWidth : dwWidth);
    // The full count, high word included, in 64 bits: nothing wraps before the check.
    const uint64_t qwLines = r.XRes ? static_cast<uint64_t>(FullLines(r) * (double(D) / r.XRes)) : 0;
    // Rounded down to a multiple of four, then twelve lines more. Rounding loses at most three, so
    // at least nine lines remain beyond the scaled request: 1001 lines become 1000 + 12 = 1012.
    const uint64_t qwDeviceLines = (qwLines & ~uint64_t(3)) + 12;
    // Split into low and high word; FullLines puts them together again when BeginScan works out
    // the image size.
    p.LineNum = static_cast<uint16_t>(qwDeviceLines);
    p.HiWordLineNum = static_cast<uint16_t>(qwDeviceLines >> 16);
    d.qwImageSize = uint64_t(p.BitPerPixel) * p.PixelNum / 8 * qwDeviceLines;
    // A count above 32 bits no longer fits the two words just written. The largest size makes the
    // "Image size is too large" row refuse it, whatever the product came to.
    if (qwDeviceLines >> 32)
        d.qwImageSize = UINT64_MAX;

    // Filled from r, not p: by now p holds the device's values, and the read path needs the
    // host's.
    tagSacDimension& s = d.dim;
    s.Width = r.Width;
    s.Length = r.Length;
    s.PixelNum = r.PixelNum;
    s.LineNum = r.LineNum;
    s.Left = r.Left;
    s.ScanMode = r.ScanMode;
    s.BitPerPixel = r.BitPerPixel;
    s.XRes = r.XRes;
    // Requested over device resolution, the factor ScaleProcess gets on both axes: 200 dpi scanned
    // at 300 gives 0.667, while 300 and 600 give 1.
    s.Ratio = double(r.XRes) / D;
    s.InverseRatio = r.XRes ? double(D) / r.XRes : 0;
    return d;
}

// The check: rows in order, the first that fails names its message.
struct CheckInput {
    // The request as the host gave it, before any mapping. Most rows test this one.
    const tagScanParameter& p;
    const unsigned char* I;   // MyInquiryData
    // The rows for halftone, scan width and image size read this, as they depend on what the
    // device will really scan.
    const Derived& d;
};
struct CheckRow {
    const char* pszMessage;
    // Returns true when the request must be refused.
    bool (*fails)(const CheckInput&);
};

bool InRange(unsigned v, unsigned lo, unsigned hi)
{
    return v >= lo && v <= hi;
}

// Mode and bits per pixel: each channel's depth must be one the device announces.
bool ModeOrDepthFails(const CheckInput& c)
{
    // Without this bit in INQUIRY byte 60, no mode or depth is accepted.
    if (!(c.I[60] & 0x40))
        return true;
    const unsigned m = c.p.ScanMode, bpp = c.p.BitPerPixel;
    // In these modes BitPerPixel is the depth of a single channel. In the others it covers three
    // channels, so it must divide by three: 24 bits are checked as 8.
    const bool blGreyKind = m <= 2 || m == 11;
    if (!blGreyKind && bpp % 3 != 0)
        return true;
    const unsigned b = blGreyKind ? bpp : bpp / 3;
    struct Depth {
        unsigned b;
        uint8_t bBit;
    };
    // Pairs a channel depth with its bit in INQUIRY byte 61. Colour at 24 bits looks up 8 and
    // needs 0x10.
    static const Depth kDepths[] = {{1, 0x80}, {4, 0x40}, {6, 0x20}, {8, 0x10}, {10, 0x08}, {12, 0x04}, {16, 0x02}};
    // The first matching depth decides. Depth 4 in mode 6, that is 12 bits per pixel, passes even
    // when its bit is not announced.
    for (const Depth& depth : kDepths)
        if (depth.b == b)
            return !((c.I[61] & depth.bBit) || (b == 4 && m == 6));
    // A depth the table doesn't list, 0 included, is refused.
    return true;
}

// The device's pixel multiple of the mode; 0 where the mode has none.
unsigned PixelBoundary(const CheckInput& c, bool& blHasOne)
{
    const tagScanParameter& p = c.p;
    // Set before the switch and withdrawn in the default case, so the caller can tell a mode
    // without a multiple, which is not tested, from an announced multiple of 0, which is refused.
    blHasOne = true;
    switch (p.ScanMode) {
    case 0: return c.I[57];
    // Halftone has two multiples: byte 59 when the request's pattern is the one named in byte 64,
    // else byte 58.
    case 1: return c.I[64] == p.HTPatternNo ? c.I[59] : c.I[58];
    case 2: return p.BitPerPixel == 4 ? c.I[56] : c.I[55];
    case 3: case 4: return c.I[54];
    case 6: return 2;
    default: blHasOne = false; return 0;
    }
}

// The order matters beyond the message: a later row may rely on an earlier one. The width row
// divides by XRes, which is known to be non-zero only because the "Resolution is zero" row stands
// before it.
const CheckRow kCheckRows[] = {
    {"Unknown scan mode", [](const CheckInput& c) { return c.p.ScanMode > 11 || c.p.ScanMode == 5; }},
    {"Not support Q7 YCC",
     [](const CheckInput& c) { return c.p.ScanMode == 6 && !(c.I[128] & 0x40) && !(c.I[129] & 0x80); }},
    {"Not support Q7 YCC compression argument",
     [](const CheckInput& c) { return c.p.ScanMode == 6 && c.p.CompressionArgument != 0; }},
    {"Not support J4 JPEG", [](const CheckInput& c) { return InRange(c.p.ScanMode, 7, 11) && !(c.I[129] & 0x08); }},
    {"Not supported BitsPerPixel for J4 JPEG(Color mode)",
     [](const CheckInput& c) { return InRange(c.p.ScanMode, 7, 10) && c.p.BitPerPixel != 24; }},
    {"Not support J4 Jpeg compression argument",
     [](const CheckInput& c) {
         const unsigned a = c.p.CompressionArgument;
         // Accepts 0 to 100 and 128 to 131, both ends included.
         return InRange(c.p.ScanMode, 7, 10) && !(a <= 100 || InRange(a, 128, 131));
     }},
    {"Not supported BitsPerPixel for J4 JPEG(Gray mode)",
     [](const CheckInput& c) { return c.p.ScanMode == 11 && c.p.BitPerPixel != 8; }},
    {"Device does not support this scan mode or bit per pixel", ModeOrDepthFails},
    {"Device does not support this scan method",
     [](const CheckInput& c) {
         // Indexed by ScanMethod and matched against INQUIRY byte 62. Where an entry has several
         // bits, one of them is enough: method 0 passes with 0x80 or with 0x20.
         static const uint8_t kMethodBits[] = {0xA0, 0x70, 0x08, 0x08, 0x04, 0x04};
         // The range test must come first, since the table ends at index 5.
         return c.p.ScanMethod > 5 || !(c.I[62] & kMethodBits[c.p.ScanMethod]);
     }},
    {"Resolution exceed device's resolution", [](const CheckInput& c) { return c.p.XRes > 600 || c.p.YRes > 600; }},
    // Whatever INQUIRY byte 50 says: the derivation scales both axes by XRes.
    {"Device does not support X/Y resolution different", [](const CheckInput& c) { return c.p.XRes != c.p.YRes; }},
    {"Pixel boundary is error",
     [](const CheckInput& c) {
         bool blHasOne = false;
         const unsigned b = PixelBoundary(c, blHasOne);
         // Testing b for 0 first refuses the request and also keeps the remainder from dividing by
         // zero.
         return blHasOne && (b == 0 || c.p.PixelNum % b != 0);
     }},
    {"Line boundary is error", [](const CheckInput& c) { return FullLines(c.p) % (c.p.ScanMode == 6 ? 2 : 1) != 0; }},
    // What the read path divides by, indexes with or sizes its buffers from.
    {"Resolution is zero", [](const CheckInput& c) { return c.p.XRes == 0 || c.p.YRes == 0; }},
    {"Pixel number is zero", [](const CheckInput& c) { return c.p.PixelNum == 0; }},
    {"Line number is zero", [](const CheckInput& c) { return FullLines(c.p) == 0; }},
    {"Halftone pattern is error",
     [](const CheckInput& c) { return c.d.bHalftone && !InRange(c.p.HTPatternNo, 1, 6); }},
    {"Scan area exceeds device's width",
     [](const CheckInput& c) {
         const uint32_t D = c.d.param.XRes;
         // Left counts in 1/300 inch and is brought to device pixels like the width. At D = 600,
         // Left 150 gives 300 and 1200 pixels at 400 dpi give 1800, so the line must hold 2100.
         // Crop in the read path depends on this limit.
         return uint64_t(c.p.Left) * D / 300 + MobuDevicePixels(c.p.PixelNum, D, c.p.XRes) > c.d.param.PixelNum;
     }},
    {"Image size is too large", [](const CheckInput& c) { return c.d.qwImageSize > UINT32_MAX; }},
};

// Only reads its inputs and the INQUIRY data, so it can serve CheckScanParameter as well. The
// error code is left to SetUp.
bool Check(const tagScanParameter& request, const Derived& d)
{
    MobuCallLines lines(3, "CheckScanParameter");
    const CheckInput c{request, MyInquiryData.bData, d};
    for (const CheckRow& row : kCheckRows)
        if (row.fails(c)) {
            LogOutput(3, DebugFunctionFile, "Check scan parameter error = %s", row.pszMessage);
            return lines.Result(false);
        }
    return lines.Result(true);
}

void ZeroOverScanWords()
{
    // This changes the stored INQUIRY data itself, so MobuFullWidth returns the bare scanner width
    // from here on, also when the read path asks it whether to crop.
    std::memset(&MyInquiryData.bData[kOverScanWord1], 0, 2);
    std::memset(&MyInquiryData.bData[kOverScanWord2], 0, 2);
}

// The window coordinates: halved, or in quarters of the request's unit.
uint32_t WindowCoordinate(uint16_t wValue, uint16_t wExt)
{
    // With the bit set 1000 becomes 500, without it 4000. The value is widened first, so four
    // times 65535 does not overflow.
    return (wExt & kHalvedCoordinatesBit) ? uint32_t(wValue) >> 1 : uint32_t(wValue) * 4;
}

bool SendWindow(tagScanParameter& param)
{
    // Zeroed so that header bytes not set below go out as zero.
    LX_WindowParameterList list{};
    WriteDeviceWORD(&list.Header.wDescriptorLength, kWindowLength);
    GetWindowDescriptor(&list.Window, &param);
    return SetWindow(reinterpret_cast<unsigned char*>(&list), sizeof list);
}

// The calibration data serve only as a dump.
bool ReadCalibration(const tagScanParameter& p)
{
    // p is the derived request, so its XRes is 300 or 600 and picks one of the two sizes.
    const bool bl300 = p.XRes <= 300;
    const uint32_t dwSize = bl300 ? kCalibrationSize300 : kCalibrationSize600;
    // Owned by the smart pointer, so each return below frees it.
    MobuScanBufferPtr buffer(MobuScanBuffer(dwSize));
    if (!buffer) {
        MobuSetErrCode(kMobuNoMemory);
        return false;
    }
    // The data type depends on the mode after mapping. A grey request has become mode 4 by now and
    // therefore reads 0x62.
    if (!Read(buffer.get(), dwSize, p.ScanMode < 3 ? 0x61 : 0x62, kMobuReadQualifier, 0))
        return false;
    const struct tm t = LocalNow();
    char szName[64];
    // The second part of the name tells the resolution, "96" for 300 dpi and "192" for 600.
    // snprintf cuts a name that would not fit.
    std::snprintf(szName, sizeof szName, "%s_%s_1_%d%d%d_Rawdata.raw", MOBUDRV_MODEL_NUMBER, bl300 ? "96" : "192",
                  t.tm_hour, t.tm_min, t.tm_sec);
    ImageOutput(szName, buffer.get(), dwSize);
    return true;
}

// The order is fixed: over-scan words first, because Derive takes the device width from them, then
// the check, the stored state, the window and last the calibration status. A device call that
// fails after the check returns false with the new request already stored.
bool SetUp(const tagScanParameter& request)
{
    // Logged before the check, so a refused request shows up in the log too.
    MobuLogScanParameter("AP.ScanParameter", request);
    std::memset(g_bCalibrationStatus, 0, sizeof g_bCalibrationStatus);
    if (!(OverScanFlag && wiaflag))
        ZeroOverScanWords();
    const Derived d = Derive(request);
    // A refused request leaves the one before it in force.
    if (!Check(request, d)) {
        MobuSetErrCode(kMobuParameterError);
        return false;
    }
    // These six belong together: the scan and the read path combine them, so they must come from
    // the same Derived.
    NewParam = d.param;
    sacdimension = d.dim;
    bitTrueGray = d.bTrueGray;
    bitOneChanelGray = d.bOneChannelGray;
    bitBW = d.bBW;
    bitHafltone = d.bHalftone;

    if (!SendWindow(NewParam))
        return false;
    if (!Read(g_bCalibrationStatus, sizeof g_bCalibrationStatus, kCalibrationStatusType, kMobuReadQualifier, 0))
        return false;
    const uint8_t bStatus = g_bCalibrationStatus[4];
    // With the bit set only status 1 asks for the calibration data; without it every status but 3
    // does. Status 2 therefore reads the data without the bit and skips them with it.
    const bool blNeeded = (NewParam.ExtScanParam & kCalibrateOnStatusBit) ? bStatus == 1 : bStatus != 3;
    if (!blNeeded) {
        LogOutput(2, DebugFunctionFile, "Calibration is not need !");
        return true;
    }
    return ReadCalibration(NewParam);
}

// Gamma entries go to the device as 16-bit big-endian words.
struct GammaBlock {
    unsigned char b[2 * kMobuGammaEntries];
};

// Writes 32 lines of 16 bytes, each starting with its offset in hexadecimal.
void DumpGamma(const GammaBlock& block)
{
    for (unsigned uLine = 0; uLine < sizeof block.b / 16; ++uLine) {
        // Exactly enough: 16 bytes at three characters, seven for the offset and its separator,
        // and the closing zero. A longer prefix needs a larger buffer.
        char szLine[16 * 3 + 8];
        int n = std::snprintf(szLine, sizeof szLine, "%04x : ", uLine * 16);
        for (unsigned i = 0; i < 16; ++i)
            n += std::snprintf(szLine + n, sizeof szLine - n, "%02x ", block.b[uLine * 16 + i]);
        LogOutput(2, DebugGammaTableFile, "%s", szLine);
    }
}

bool SendGamma(const unsigned char* pTable, unsigned char bChannel)
{
    const struct tm t = LocalNow();
    LogOutput(2, DebugGammaTableFile, "============ GammaTable ============%d:%d:%d", t.tm_hour, t.tm_min, t.tm_sec);
    GammaBlock block{};
    // Only the low byte of each word is written; the high byte stays zero from the initialisation,
    // so entry 0x80 goes out as 00 80.
    for (unsigned k = 0; k < kMobuGammaEntries; ++k)
        block.b[2 * k + 1] = pTable[k];
    bool ok = false;
    // OldParam is the host's request before mapping, so a grey request counts as mode 2 here
    // although the device scans it in colour. Such modes get the table under all three qualifiers.
    if (OldParam.ScanMode <= 3)
        for (uint16_t q = 0; q < 3; ++q)
            ok = Send(block.b, sizeof block.b, kGammaType, q);
    if (bChannel <= 3) {
        // Channels 0 and 1 both go to qualifier 0, channel 2 to 1 and channel 3 to 2.
        ok = Send(block.b, sizeof block.b, kGammaType, bChannel == 0 ? 0 : bChannel - 1);
    } else {
        MobuSetErrCode(kMobuGeneralFailure);
        ok = false;
    }
    DumpGamma(block);
    if (!ok)
        MobuSetErrCode(kMobuGeneralFailure);
    return ok;
}

} // namespace

// Called with prefix "AP" style names from SetUp for the host's request and again from BeginScan
// for the derived one, so the log lets the two be compared field by field.
void MobuLogScanParameter(const char* pszPrefix, const tagScanParameter& param)
{
    const struct tm t = LocalNow();
    LogOutput(2, DebugParamFile, "============ ScanParameter ============%d:%d:%d", t.tm_hour, t.tm_min, t.tm_sec);
    for (const ParamLine& line : kParamLines)
        LogOutput(2, DebugParamFile, line.pszFormat, pszPrefix, line.value(param));
}

uint32_t MobuFullWidth()
{
    // In pixels at 300 dpi; Derive doubles it for 600. The words are in device byte order and must
    // go through ReadDeviceWORD.
    return scannermaxwidth + ReadDeviceWORD(&MyInquiryData.bData[kOverScanWord1]) +
           ReadDeviceWORD(&MyInquiryData.bData[kOverScanWord2]);
}

bool CheckScanParameter(tagScanParameter* pRequest)
{
    // Works on a fresh Derived that is then dropped: neither the request nor the settings in force
    // change. A null request gives false.
    return pRequest && Check(*pRequest, Derive(*pRequest));
}

// Both pointers must be valid, as neither is tested. Fields wider than a byte go through the
// WriteDevice helpers to get the device's byte order.
void GetWindowDescriptor(LX_WindowDescription* pWindow, tagScanParameter* pParam)
{
    const tagScanParameter& p = *pParam;
    LX_WindowDescription& w = *pWindow;
    std::memset(&w, 0, sizeof w);
    // Mapping again does no harm to a derived request, since 300 stays 300 and 600 stays 600.
    const uint16_t D = MobuDeviceResolution(p.XRes);
    WriteDeviceWORD(&w.wXResolution, D);
    WriteDeviceWORD(&w.wYResolution, D);
    WriteDeviceDWORD(&w.dwUpperLeftX, WindowCoordinate(p.Left, p.ExtScanParam));
    WriteDeviceDWORD(&w.dwUpperLeftY, WindowCoordinate(p.Top, p.ExtScanParam));
    WriteDeviceDWORD(&w.dwWidth, WindowCoordinate(p.Width, p.ExtScanParam));
    WriteDeviceDWORD(&w.dwLength, WindowCoordinate(p.Length, p.ExtScanParam));
    std::memset(w.bByte22, 128, sizeof w.bByte22);
    // Indexed by ScanMode: colour, mode 4, gives 5. Modes past the end of the table give 0.
    static const uint8_t kComposition[] = {0, 1, 2, 0, 5, 0, 5};
    w.bImageComposition = p.ScanMode < sizeof kComposition ? kComposition[p.ScanMode] : 0;
    const uint8_t bpp = p.BitPerPixel;
    // Turns bits per pixel into bits per channel for the colour depths: 48 becomes 16, and 24
    // becomes 8. Depth 12 is sent as 8 too; depths not named here go out unchanged.
    w.bBitsPerPixel = (bpp == 16 || bpp == 48) ? 16 : (bpp == 12 || bpp == 24) ? 8 : bpp;
    // A one-bit halftone request arrives from SetUp as colour, so the device gets pattern 0 and
    // the read path does the halftoning with NewParam's pattern.
    WriteDeviceWORD(&w.wHalftonePattern, p.ScanMode == kModeHalftone ? p.HTPatternNo : 0);
    w.bInvert = 3;
    WriteDeviceWORD(&w.wPaperLength, p.wPaperLength);
    w.bByte40 = 0xFF;
    w.bByte41 = 0x1D;
    static const uint8_t kGreyFilter[] = {0x30, 0x08, 0x10, 0x18};
    // The base value, kept alone for other modes and for a grey filter outside the table. A colour
    // scan ends up with 0x60.
    w.bSourceAndFilter = 0x40;
    if (p.ScanMode == kModeLineart)
        w.bSourceAndFilter |= 0x30;
    else if (p.ScanMode == kModeGrey && p.ColorFilter < sizeof kGreyFilter)
        w.bSourceAndFilter |= kGreyFilter[p.ColorFilter];
    else if (p.ScanMode == kModeColour)
        w.bSourceAndFilter |= 0x20;
    w.bByte43 = 0xFF;
    const uint32_t dwBytesPerLine = uint32_t(bpp) * p.PixelNum / 8;
    // The byte count is split over a word and a high byte. For 20000 pixels at 48 bits it is
    // 120000, or 0x1D4C0: the word holds 0xD4C0 and the high byte 1.
    WriteDeviceWORD(&w.wBytesPerLine, static_cast<uint16_t>(dwBytesPerLine));
    w.bBytesPerLineHigh = static_cast<uint8_t>(dwBytesPerLine >> 16);
    WriteDeviceWORD(&w.wLineCount, p.LineNum);
    WriteDeviceWORD(&w.wWord51, p.RExposure);
    WriteDeviceWORD(&w.wWord53, p.GExposure);
    WriteDeviceWORD(&w.wWord55, p.BExposure);
    w.bBackgroundLines = p.byBackgroundLines;
    w.bPages = p.byPagesThisJob;
    w.bUltraSonicIntension = p.UltraSonicIntension;
}

bool SetScanParameter(tagScanParameter* pRequest)
{
    LogOutput(2, DebugFunctionFile, "In   %d : %s :", 0, "SetScanParameter");
    return MobuGuard([&] {
        bool ok = false;
        if (!pRequest) {
            MobuSetErrCode(kMobuParameterError);
        } else {
            // Kept before any check, so a request refused later replaces it too. SendGamma reads
            // its ScanMode, which is why this call has to come before SetGammaTable.
            OldParam = *pRequest;
            SCANNERABILITYEX ability;
            // A failed ability read leaves without the exit line.
            if (!GetScannerAbilityEx(&ability))
                return false;
            // The ability record itself is not used; the set-up only depends on the read having
            // succeeded.
            ok = MobuBracket([&] { return SetUp(*pRequest); });
        }
        LogOutput(2, DebugFunctionFile, "Out  %d : %s :", ok, "SetScanParameter");
        return ok;
    });
}

bool SetGammaTable(const unsigned char* pTable, unsigned char bChannel)
{
    return MobuExport("SetGammaTable", [&] {
        // Only null can be caught here. The caller must supply kMobuGammaEntries bytes, because
        // SendGamma reads that many.
        if (!pTable) {
            MobuSetErrCode(kMobuParameterError);
            return false;
        }
        return MobuBracket([&] { return SendGamma(pTable, bChannel); });
    });
}
