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
    const CScanner& scanner;
    const LX_InquiryData_UNION& inquiry;
    const LX_InquiryDataEAT_VER2& eat;

    uint8_t Byte(uint32_t n) const { return inquiry.bData[n]; }
    uint16_t Word(uint32_t n) const { return ReadDeviceWORD(inquiry.bData + n); }
    uint32_t Cap() const { return uint32_t(Byte(51)) << 16 | uint32_t(Byte(52)) << 8 | Byte(53); }
    uint16_t Lights() const { return Word(56); }
};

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

constexpr uint32_t kEnd = 0xFFFFFFFF;

struct ModeRow {
    uint32_t dwModes[4];   // the modes the row applies to, ended by kEnd
    Need need;
    uint32_t dwValue;
    uint8_t bBits;
    const char* pszMessage;
};

constexpr uint32_t J1 = 0x3000004, J2 = 0x4000004, J3 = 0x5000004, JG = 0x6000002;

const ModeRow kModeRows[] = {
    {{0, kEnd}, Need::Cap, 0x1, 0, "Not support Lineart (threshold control)"},
    {{1, kEnd}, Need::Cap, 0x2, 0, "Not support Halftone"},
    {{2, kEnd}, Need::Cap, 0x38, 0, "Not support Gray"},
    {{3, kEnd}, Need::Cap, 0x800, 0, "Not support Lineart (Dynamic threshold)"},
    {{4, kEnd}, Need::Cap, 0x380, 0, "Not support color"},
    {{5, kEnd}, Need::Cap, 0x4, 0, "Not support Error Diffusion"},
    {{6, kEnd}, Need::Lights, 0x1000, 0, "Not support IR"},
    {{7, kEnd}, Need::Lights, 0x2000, 0, "Not support UV"},
    {{0x1000004, 0x2000004, kEnd}, Need::YCC, 0, 0, "Not support YCC"},
    {{0x1000004, kEnd}, Need::Byte93, 0x40, 0, "Not support YCC422"},
    {{0x2000004, kEnd}, Need::Byte93, 0x80, 0, "Not support YCC420"},
    {{0x1000004, 0x2000004, kEnd}, Need::CompressionZero, 0, 0, "Not support YCC compression argument"},
    {{J1, J2, J3, JG}, Need::NoFeature, DF_DeviceJPEG, 0, "Not supported JPEG"},
    {{J1, J2, J3, kEnd}, Need::CapOrBits, 0x1000, 24, "Not supported JPEG(Color mode)"},
    {{JG, kEnd}, Need::CapOrBits, 0x10000, 8, "Not supported JPEG(Gray mode)"},
    {{J1, J2, J3, JG}, Need::JPEGCompression, 0, 0, "Not support Jpeg compression argument"},
    {{0x7000000, 0x7000003, kEnd}, Need::Cap, 0x2000, 0, "Not support JBIG Lineart"},
    {{0x7000001, kEnd}, Need::Cap, 0x4000, 0, "Not support JBIG Halftone"},
    {{0x7000005, kEnd}, Need::Cap, 0x8000, 0, "Not support JBIG ErrorDiffusion"},
    {{0x8000002, 0x8000004, kEnd}, Need::Lights, 0x1000, 0, "Not support with IR"},
    {{0x9000002, 0x9000004, kEnd}, Need::Lights, 0x2000, 0, "Not support with UV"},
    {{0x8000007, 0x9000006, 0xA000002, 0xA000004}, Need::Lights, 0x3000, 0, "Not support with IR+UV"},
    {{0x8000002, 0x9000002, 0xA000002, kEnd}, Need::Cap, 0x38, 0, "Not support Gray"},
    {{0x8000004, 0x9000004, 0xA000004, kEnd}, Need::Cap, 0x380, 0, "Not support color"},
    {{0xB000000, 0xB000003, 0xC000000, 0xC000003}, Need::Cap, 0x20000, 0, "Not support CCITT Group 3 Lineart"},
    {{0xB000001, 0xC000001, kEnd}, Need::Cap, 0x40000, 0, "Not support CCITT Group 3 Halftone"},
    {{0xB000005, 0xC000005, kEnd}, Need::Cap, 0x80000, 0, "Not support CCITT Group 3 ErrorDiffusion"},
    {{0xD000000, 0xD000003, kEnd}, Need::Cap, 0x100000, 0, "Not support CCITT Group 4 Lineart"},
    {{0xD000001, kEnd}, Need::Cap, 0x200000, 0, "Not support CCITT Group 4 Halftone"},
    {{0xD000005, kEnd}, Need::Cap, 0x400000, 0, "Not support CCITT Group 4 ErrorDiffusion"},
};

bool Applies(const ModeRow& row, uint32_t dwMode)
{
    for (uint32_t m : row.dwModes) {
        if (m == kEnd)
            return false;
        if (m == dwMode)
            return true;
    }
    return false;
}

bool Holds(const ModeRow& row, const DeviceView& dev, const Param& p)
{
    switch (row.need) {
    case Need::Cap: return (dev.Cap() & row.dwValue) != 0;
    case Need::Lights: return (dev.Lights() & row.dwValue) == row.dwValue;
    case Need::YCC:
        for (uint32_t f : {DF_AllowYCC7, DF_AllowYCC1, DF_AllowYCC2, DF_AllowYCC3, DF_AllowYCC4})
            if (dev.scanner.GetFeature(f))
                return true;
        return (dev.Cap() & 0x400) != 0 || (dev.Byte(93) & 0x80) != 0;
    case Need::Byte93: return (dev.Byte(93) & row.dwValue) != 0;
    case Need::CompressionZero: return p.Compression == 0;
    case Need::NoFeature: return !dev.scanner.GetFeature(row.dwValue);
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
    static constexpr uint16_t kMethodBits[6] = {0xA0, 0x70, 0x08, 0x08, 0x04, 0x04};
    if (p.ScanMethod > 5 || !(dev.Word(54) & kMethodBits[p.ScanMethod]))
        return "Device does not support this scan method";
    return nullptr;
}

const char* CheckResolution(const DeviceView& dev, const Param& p)
{
    uint16_t wMaxX = dev.Word(58);
    const uint16_t wMaxY1 = dev.Word(60);
    const uint16_t wMaxY0 = dev.Word(62);
    const uint16_t wMin = dev.Word(94);
    const uint16_t wMaxX2 = DeviceToHostWORD(dev.eat.wMaxXRes2);
    if (p.ScanMethod == 0 && (dev.Byte(125) & 0x80) && (dev.Word(54) & 0x20) && wMaxX2 != 0)
        wMaxX = wMaxX2;
    const bool blWithin = p.ScanMethod == 0
                              ? wMaxX >= p.XRes && wMaxY0 >= p.YRes
                              : (wMaxX >= p.XRes && wMaxY1 >= p.YRes) || dev.scanner.GetFeature(DF_SecondAxisMaxRes);
    if (!blWithin)
        return "Resolution exceed device's Maxmum resolution";
    const uint16_t wFloor = dev.scanner.GetFeature(DF_MinResolution75) ? 75 : wMin;
    if (p.XRes < wFloor || p.YRes < wFloor)
        return "Resolution exceed device's Minimum resolution";
    if (p.XRes != p.YRes && !(dev.Byte(88) & 0x04))
        return "Device does not support X/Y resolution different";
    return nullptr;
}

// The pixel multiple the host's count must keep; 0 for no test.
uint32_t PixelBoundary(const DeviceView& dev, const Param& p)
{
    const uint32_t dwKind = LxScanModeKind(p.ScanMode);
    const uint32_t dwBase = LxScanModeBase(p.ScanMode);
    const bool blCCITT = dwKind >= 0xB && dwKind <= 0xD;
    const bool blGrayKind = p.ScanMode == 2 || p.ScanMode == 6 || p.ScanMode == 7;
    if (dev.scanner.GetFeature(DF_FixedPixelMultiple)) {
        if (p.ScanMode == 0 || p.ScanMode == 1 || p.ScanMode == 3 || p.ScanMode == 5 || blCCITT)
            return 8;
        return (blGrayKind || p.ScanMode == 0x6000002) && p.BitsPerPixel == 4 ? 2 : 0;
    }
    if (p.ScanMode == 0 || p.ScanMode == 3 || (blCCITT && (dwBase == 0 || dwBase == 3)))
        return dev.Byte(70);
    if (p.ScanMode == 1 || (blCCITT && dwBase == 1))
        return dev.Byte(73);
    if (blGrayKind)
        return dev.Byte(p.BitsPerPixel == 4 ? 75 : 71);
    if (p.ScanMode == 0x6000002)
        return dev.Byte(71);
    if (p.ScanMode == 4 || p.ScanMode == J1 || p.ScanMode == J2 || p.ScanMode == J3)
        return dev.Byte(72);
    if (p.ScanMode == 5 || (blCCITT && dwBase == 5))
        return dev.Byte(74);
    return 0;
}

const char* CheckLayout(const DeviceView& dev, const Param& p)
{
    // A multiple of 0 gives no test.
    const uint32_t g = PixelBoundary(dev, p);
    if (g != 0 && static_cast<uint32_t>(p.PixelNum) % g != 0)
        return "Pixel boundary is error";
    if (p.LineNum < 0 && p.LineNum != -1 && p.ScanMethod == 4)
        return "Line count is too large";
    const uint32_t dwEject = p.ExtParam0 & 7;
    if (dwEject != 0 && !(dev.Byte(92) & (1u << (dwEject - 1))))
        return "FW not support this direction of paper eject";
    return nullptr;
}

} // namespace

bool CheckScanParameter(const CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& param)
{
    LX_InquiryData_UNION inquiry;
    LX_InquiryDataEAT_VER2 eat;
    item.pScanner->GetInquiryData(&inquiry);
    item.pScanner->GetInquiryDataEAT(&eat);
    const DeviceView dev{*item.pScanner, inquiry, eat};
    using Check = const char* (*)(const DeviceView&, const Param&);
    const char* pszFault = nullptr;
    for (Check check : {CheckRecordValues, CheckScanMode, CheckMethod, CheckResolution, CheckLayout}) {
        pszFault = check(dev, param);
        if (pszFault)
            break;
    }
    if (pszFault)
        DbgPrintf(1, "Check Scan Parameter error = %s", pszFault);
    return pszFault == nullptr;
}
