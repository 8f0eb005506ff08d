// Whether the device can scan with a host scan parameter: its scan mode against
// the device's capabilities, then method, resolutions, pixel boundary, line
// count and eject direction. The first failing test names the reason.
#include "core/LXDrvByteOrder.h"
#include "core/LXScanSetup.h"
#include "core/dbg.h"

namespace {

using Param = SCANPARAMETER_UNION;

// What the check reads of the device.
struct DeviceView {
    // The view only refers to its data, so it must not outlive the scanner object and the two
    // inquiry records it was built from.
    const CScanner& scanner;
    const LX_InquiryData_UNION& inquiry;
    const LX_InquiryDataEAT_VER2& eat;

    uint8_t Byte(uint32_t n) const { return inquiry.bData[n]; }
    uint16_t Word(uint32_t n) const { return ReadDeviceWORD(inquiry.bData + n); }
    // Joins three bytes into a 24-bit mask with byte 51 on top: bytes 10 00 00 (hex) give
    // 0x100000, the bit that the Group 4 Lineart row tests.
    uint32_t Cap() const { return uint32_t(Byte(51)) << 16 | uint32_t(Byte(52)) << 8 | Byte(53); }
    uint16_t Lights() const { return Word(56); }
};

// Selects the test that Holds runs for a row. Tests that do not use dwValue or bBits ignore them,
// and such rows carry 0 there.
enum class Need {
    Cap,              // cap & value
    Lights,           // lights has every bit of value
    YCC,              // a YCC feature, cap & 0x400 or inquiry byte 93 bit 7
    Byte93,           // inquiry byte 93 & value
    CompressionZero,
    NoFeature,        // the model lacks feature value
    CapOrBits,        // cap & value, or BitsPerPixel equal to bBits
    JPEGCompression,  // Compression in 0..4 or 129..132
};

// Must differ from every real scan mode, or a row would end early at that mode.
constexpr uint32_t kEnd = 0xFFFFFFFF;

// A row with fewer than four modes needs kEnd, because the unused places after it are zero and
// would otherwise be compared as mode 0. A row with four modes has no end mark.
struct ModeRow {
    uint32_t dwModes[4];   // the modes the row applies to, ended by kEnd
    Need need;
    uint32_t dwValue;
    uint8_t bBits;
    const char* pszMessage;
};

// The modes of the compressed kinds, by base mode.
constexpr uint32_t JBIG(uint32_t dwBase) { return LxScanMode(LX_SCANKIND_JBIG, dwBase); }
constexpr uint32_t G3(uint32_t dwBase) { return LxScanMode(LX_SCANKIND_G3, dwBase); }
constexpr uint32_t G3b(uint32_t dwBase) { return LxScanMode(LX_SCANKIND_G3_12, dwBase); }
constexpr uint32_t G4(uint32_t dwBase) { return LxScanMode(LX_SCANKIND_G4, dwBase); }

constexpr uint32_t J3 = LX_SCANMODE_COLOR_JPEG3, J4 = LX_SCANMODE_COLOR_JPEG4, J5 = LX_SCANMODE_COLOR_JPEG5,
                   JG = LX_SCANMODE_GRAY_JPEG;
constexpr uint32_t LA = LX_SCANMODE_LINEART, HT = LX_SCANMODE_HALFTONE, LD = LX_SCANMODE_LINEART_DYNAMIC,
                   ED = LX_SCANMODE_DIFFUSION;

// A mode can appear in several rows and has to pass each of them; the first that fails, in table
// order, supplies the message. LX_SCANMODE_COLOR_IR, for example, needs light bit 0x1000 and then
// one of the capability bits 0x380. A mode found in no row is refused as unknown, so a new mode
// needs at least one row.
const ModeRow kModeRows[] = {
    {{LA, kEnd}, Need::Cap, 0x1, 0, "Not support Lineart (threshold control)"},
    {{HT, kEnd}, Need::Cap, 0x2, 0, "Not support Halftone"},
    {{LX_SCANMODE_GRAY, kEnd}, Need::Cap, 0x38, 0, "Not support Gray"},
    {{LD, kEnd}, Need::Cap, 0x800, 0, "Not support Lineart (Dynamic threshold)"},
    {{LX_SCANMODE_COLOR, kEnd}, Need::Cap, 0x380, 0, "Not support color"},
    {{ED, kEnd}, Need::Cap, 0x4, 0, "Not support Error Diffusion"},
    {{LX_SCANMODE_INFRARED, kEnd}, Need::Lights, 0x1000, 0, "Not support IR"},
    {{LX_SCANMODE_ULTRAVIOLET, kEnd}, Need::Lights, 0x2000, 0, "Not support UV"},
    {{LX_SCANMODE_YCC422, LX_SCANMODE_YCC420, kEnd}, Need::YCC, 0, 0, "Not support YCC"},
    {{LX_SCANMODE_YCC422, kEnd}, Need::Byte93, 0x40, 0, "Not support YCC422"},
    {{LX_SCANMODE_YCC420, kEnd}, Need::Byte93, 0x80, 0, "Not support YCC420"},
    {{LX_SCANMODE_YCC422, LX_SCANMODE_YCC420, kEnd}, Need::CompressionZero, 0, 0, "Not support YCC compression argument"},
    {{J3, J4, J5, JG}, Need::NoFeature, DF_DeviceJPEG, 0, "Not supported JPEG"},
    {{J3, J4, J5, kEnd}, Need::CapOrBits, 0x1000, 24, "Not supported JPEG(Color mode)"},
    {{JG, kEnd}, Need::CapOrBits, 0x10000, 8, "Not supported JPEG(Gray mode)"},
    {{J3, J4, J5, JG}, Need::JPEGCompression, 0, 0, "Not support Jpeg compression argument"},
    {{JBIG(LA), JBIG(LD), kEnd}, Need::Cap, 0x2000, 0, "Not support JBIG Lineart"},
    {{JBIG(HT), kEnd}, Need::Cap, 0x4000, 0, "Not support JBIG Halftone"},
    {{JBIG(ED), kEnd}, Need::Cap, 0x8000, 0, "Not support JBIG ErrorDiffusion"},
    {{LX_SCANMODE_GRAY_IR, LX_SCANMODE_COLOR_IR, kEnd}, Need::Lights, 0x1000, 0, "Not support with IR"},
    {{LX_SCANMODE_GRAY_UV, LX_SCANMODE_COLOR_UV, kEnd}, Need::Lights, 0x2000, 0, "Not support with UV"},
    {{LX_SCANMODE_UV_IR, LX_SCANMODE_IR_UV, LX_SCANMODE_GRAY_IR_UV, LX_SCANMODE_COLOR_IR_UV}, Need::Lights, 0x3000, 0,
     "Not support with IR+UV"},
    {{LX_SCANMODE_GRAY_IR, LX_SCANMODE_GRAY_UV, LX_SCANMODE_GRAY_IR_UV, kEnd}, Need::Cap, 0x38, 0, "Not support Gray"},
    {{LX_SCANMODE_COLOR_IR, LX_SCANMODE_COLOR_UV, LX_SCANMODE_COLOR_IR_UV, kEnd}, Need::Cap, 0x380, 0,
     "Not support color"},
    {{G3(LA), G3(LD), G3b(LA), G3b(LD)}, Need::Cap, 0x20000, 0, "Not support CCITT Group 3 Lineart"},
    {{G3(HT), G3b(HT), kEnd}, Need::Cap, 0x40000, 0, "Not support CCITT Group 3 Halftone"},
    {{G3(ED), G3b(ED), kEnd}, Need::Cap, 0x80000, 0, "Not support CCITT Group 3 ErrorDiffusion"},
    {{G4(LA), G4(LD), kEnd}, Need::Cap, 0x100000, 0, "Not support CCITT Group 4 Lineart"},
    {{G4(HT), kEnd}, Need::Cap, 0x200000, 0, "Not support CCITT Group 4 Halftone"},
    {{G4(ED), kEnd}, Need::Cap, 0x400000, 0, "Not support CCITT Group 4 ErrorDiffusion"},
};

bool Applies(const ModeRow& row, uint32_t dwMode)
{
    for (uint32_t m : row.dwModes) {
        if (m == kEnd)
            return false;
        if (m == dwMode)
            return true;
    }
    // Reached when all four places are used and none matched.
    return false;
}

bool Holds(const ModeRow& row, const DeviceView& dev, const Param& p)
{
    switch (row.need) {
    // One bit of the mask is enough: for 0x38, a device with only 0x08 passes.
    case Need::Cap: return (dev.Cap() & row.dwValue) != 0;
    // Here the whole mask is needed: for 0x3000, a device with only 0x1000 fails.
    case Need::Lights: return (dev.Lights() & row.dwValue) == row.dwValue;
    case Need::YCC:
        for (uint32_t f : {DF_AllowYCC7, DF_AllowYCC1, DF_AllowYCC2, DF_AllowYCC3, DF_AllowYCC4})
            if (dev.scanner.GetFeature(f))
                return true;
        // This only shows that some YCC support exists; later rows test the format. A device with
        // just bit 7 of byte 93 passes here for YCC422 but then fails that mode's own test for
        // 0x40.
        return (dev.Cap() & 0x400) != 0 || (dev.Byte(93) & 0x80) != 0;
    case Need::Byte93: return (dev.Byte(93) & row.dwValue) != 0;
    case Need::CompressionZero: return p.Compression == 0;
    // The feature works as an exclusion: a model that has it fails the row.
    case Need::NoFeature: return !dev.scanner.GetFeature(row.dwValue);
    // A matching bit depth makes up for a missing capability bit, so colour JPEG at 24 bits passes
    // without 0x1000.
    case Need::CapOrBits: return (dev.Cap() & row.dwValue) != 0 || p.BitsPerPixel == row.bBits;
    case Need::JPEGCompression: return p.Compression <= 4 || (p.Compression >= 129 && p.Compression <= 132);
    }
    return false;
}

const char* CheckScanMode(const DeviceView& dev, const Param& p)
{
    bool blKnown = false;
    for (const ModeRow& row : kModeRows) {
        if (!Applies(row, p.ScanMode))
            continue;
        // Remembers that some row matched, which tells a mode that passed its tests from one the
        // table does not list.
        blKnown = true;
        if (!Holds(row, dev, p))
            return row.pszMessage;
    }
    return blKnown ? nullptr : "Unknown scan mode";
}

// Fields that later steps divide by or index with.
const char* CheckRecordValues(const DeviceView&, const Param& p)
{
    if (p.XRes == 0)
        return "X resolution is 0";
    if (p.YRes == 0)
        return "Y resolution is 0";
    // CheckLayout converts this count to unsigned for its remainder, which needs a positive value.
    if (p.PixelNum <= 0)
        return "Pixel number is not positive";
    if (p.BytesPerLine <= 0)
        return "Bytes per line is not positive";
    if (p.BitsPerPixel == 0)
        return "Bits per pixel is 0";
    if (p.ColorFilter > 3)
        return "Color filter is out of range";
    return nullptr;
}

const char* CheckMethod(const DeviceView& dev, const Param& p)
{
    // Indexed by scan method, so the range test must come first in the condition below. A single
    // bit of the mask suffices: method 0 passes with 0x80 or 0x20. Methods 2 and 3 share a bit, as
    // do 4 and 5.
    static constexpr uint16_t kMethodBits[6] = {0xA0, 0x70, 0x08, 0x08, 0x04, 0x04};
    if (p.ScanMethod > 5 || !(dev.Word(54) & kMethodBits[p.ScanMethod]))
        return "Device does not support this scan method";
    return nullptr;
}

// Upper limits are tested first, then the lower limit, then whether the two axes may differ.
// Method 0 has its own vertical limit in word 62; the other methods use word 60.
const char* CheckResolution(const DeviceView& dev, const Param& p)
{
    uint16_t wMaxX = dev.Word(58);
    const uint16_t wMaxY1 = dev.Word(60);
    const uint16_t wMaxY0 = dev.Word(62);
    const uint16_t wMin = dev.Word(94);
    const uint16_t wMaxX2 = DeviceToHostWORD(dev.eat.wMaxXRes2);
    // The second horizontal limit replaces the first only for method 0 and only when both device
    // bits are set. A zero is ignored, since as a limit it would refuse every resolution.
    if (p.ScanMethod == 0 && (dev.Byte(125) & 0x80) && (dev.Word(54) & 0x20) && wMaxX2 != 0)
        wMaxX = wMaxX2;
    // For methods other than 0, DF_SecondAxisMaxRes waives both upper limits, horizontal as well
    // as vertical. It has no effect on method 0.
    const bool blWithin = p.ScanMethod == 0
                              ? wMaxX >= p.XRes && wMaxY0 >= p.YRes
                              : (wMaxX >= p.XRes && wMaxY1 >= p.YRes) || dev.scanner.GetFeature(DF_SecondAxisMaxRes);
    if (!blWithin)
        return "Resolution exceed device's Maxmum resolution";
    // The feature replaces the device's reported minimum with 75, whether that is higher or lower.
    const uint16_t wFloor = dev.scanner.GetFeature(DF_MinResolution75) ? 75 : wMin;
    if (p.XRes < wFloor || p.YRes < wFloor)
        return "Resolution exceed device's Minimum resolution";
    // Unequal resolutions, such as 300 by 600, need bit 0x04 of byte 88.
    if (p.XRes != p.YRes && !(dev.Byte(88) & 0x04))
        return "Device does not support X/Y resolution different";
    return nullptr;
}

// The pixel multiple the host's count must keep; 0 for no test.
uint32_t PixelBoundary(const DeviceView& dev, const Param& p)
{
    const uint32_t dwKind = LxScanModeKind(p.ScanMode);
    const uint32_t dwBase = LxScanModeBase(p.ScanMode);
    // Takes in each kind numbered from G3 to G4, so renumbering the kinds would change which modes
    // count as CCITT.
    const bool blCCITT = dwKind >= LX_SCANKIND_G3 && dwKind <= LX_SCANKIND_G4;
    const uint32_t m = p.ScanMode;
    const bool blBinary = m == LA || m == HT || m == LD || m == ED;
    const bool blGrayKind = m == LX_SCANMODE_GRAY || m == LX_SCANMODE_INFRARED || m == LX_SCANMODE_ULTRAVIOLET;
    // With this feature the device's own boundary bytes are not consulted. Gray at 4 bits gets 2
    // because two such pixels fill a byte; modes outside both groups get no test.
    if (dev.scanner.GetFeature(DF_FixedPixelMultiple)) {
        if (blBinary || blCCITT)
            return 8;
        return (blGrayKind || m == JG) && p.BitsPerPixel == 4 ? 2 : 0;
    }
    // A CCITT mode takes the boundary of its base mode, here and in the halftone and diffusion
    // tests below.
    if (m == LA || m == LD || (blCCITT && (dwBase == LA || dwBase == LD)))
        return dev.Byte(70);
    if (m == HT || (blCCITT && dwBase == HT))
        return dev.Byte(73);
    // Four-bit gray has its own boundary byte; other depths share byte 71 with gray JPEG.
    if (blGrayKind)
        return dev.Byte(p.BitsPerPixel == 4 ? 75 : 71);
    if (m == JG)
        return dev.Byte(71);
    if (m == LX_SCANMODE_COLOR || m == J3 || m == J4 || m == J5)
        return dev.Byte(72);
    if (m == ED || (blCCITT && dwBase == ED))
        return dev.Byte(74);
    // Modes not named above, such as YCC422, have no boundary to keep.
    return 0;
}

const char* CheckLayout(const DeviceView& dev, const Param& p)
{
    // A multiple of 0 gives no test.
    const uint32_t g = PixelBoundary(dev, p);
    // With a boundary of 8, 2552 pixels pass (319 times 8), while 2550 leave a remainder of 6 and
    // are refused.
    if (g != 0 && static_cast<uint32_t>(p.PixelNum) % g != 0)
        return "Pixel boundary is error";
    // A line count of -1 is accepted; other negative counts are refused, but only for scan method
    // 4.
    if (p.LineNum < 0 && p.LineNum != -1 && p.ScanMethod == 4)
        return "Line count is too large";
    // The low three bits pick a direction, and 0 asks for none. Direction n needs bit n - 1 of
    // byte 92, so 3 tests 0x04.
    const uint32_t dwEject = p.ExtParam0 & 7;
    if (dwEject != 0 && !(dev.Byte(92) & (1u << (dwEject - 1))))
        return "FW not support this direction of paper eject";
    return nullptr;
}

} // namespace

// The caller learns only pass or fail; the reason goes to the log, and neither the item nor the
// parameter is changed.
bool CheckScanParameter(const CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& param)
{
    LX_InquiryData_UNION inquiry;
    LX_InquiryDataEAT_VER2 eat;
    item.pScanner->GetInquiryData(&inquiry);
    item.pScanner->GetInquiryDataEAT(&eat);
    const DeviceView dev{*item.pScanner, inquiry, eat};
    using Check = const char* (*)(const DeviceView&, const Param&);
    const char* pszFault = nullptr;
    // The order matters: CheckRecordValues runs first because CheckLayout relies on its positive
    // pixel count. The loop stops at the first fault, so a parameter with several faults reports
    // just one.
    for (Check check : {CheckRecordValues, CheckScanMode, CheckMethod, CheckResolution, CheckLayout}) {
        pszFault = check(dev, param);
        if (pszFault)
            break;
    }
    if (pszFault)
        DbgPrintf(1, "Check Scan Parameter error = %s", pszFault);
    return pszFault == nullptr;
}
