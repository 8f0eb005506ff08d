// The SET WINDOW descriptor of a device parameter.
#include "classic/scan/CScanner.h"

#include "classic/scan/ScanDerivation.h"
#include "classic/scan/ScannerInquiry.h"
#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"

#include <cstring>

namespace {

// What the window says of each scan mode: composition, bits per channel
// (0: the parameter's own depth) and channels.
struct ModeRow {
    uint8_t bComposition;
    uint8_t bBits;
    // Used only for the bytes per line; the descriptor itself carries the depth per channel.
    uint8_t bChannels;
};

constexpr ModeRow kModes[] = {
    {0, 1, 1},   // 0 lineart
    {1, 1, 1},   // 1 halftone
    {2, 8, 1},   // 2 grey (16 for 16-bit)
    {0, 0, 1},   // 3 colour as given
    {5, 8, 3},   // 4 colour RGB (16 for 48-bit)
    {0, 0, 1},   // 5 not supported
    {5, 8, 3},   // 6 YCC 4:2:0
    {5, 8, 3},   // 7-10 device JPEG colour
    {5, 8, 3},
    {5, 8, 3},
    {5, 8, 3},
    {2, 8, 1},   // 11 device JPEG grey
    {5, 8, 3},   // 12 Bench YCC 4:2:2
};

ModeRow Mode(const tagScanParameter& p)
{
    // A mode past the table is described like mode 3: composition 0, the parameter's depth and one
    // channel.
    ModeRow row = p.ScanMode < sizeof kModes / sizeof kModes[0] ? kModes[p.ScanMode] : ModeRow{0, 0, 1};
    // A table depth of 0 takes the parameter's depth; otherwise this branch means 16 bits per
    // channel, so 48-bit colour is sent as 16.
    if (row.bBits == 0 || (p.ScanMode == 2 && p.BitPerPixel == 16) || (p.ScanMode == 4 && p.BitPerPixel == 48))
        row.bBits = row.bBits == 0 ? p.BitPerPixel : 16;
    return row;
}

bool IsJPEG(uint8_t bMode) { return bMode >= 7 && bMode <= 11; }
// These methods double the line count, halve the page count and set flow bit 0x10.
bool IsDuplexMethod(uint8_t bMethod) { return bMethod == 4 || bMethod == 13; }

uint8_t CompressionType(const tagScanParameter& p)
{
    if (p.ScanMode == 6)
        return 1;
    // Bit 0 of ExtScanParam chooses between the two JPEG types, for colour and grey alike.
    if (IsJPEG(p.ScanMode))
        return (p.ExtScanParam & 0x0001) ? 3 : 2;
    return p.ScanMode == 12 ? 4 : 0;
}

uint8_t CompressionArgument(uint8_t bMode)
{
    // Modes 7 to 10 become 1 to 4; grey JPEG in mode 11 also sends 4.
    if (bMode >= 7 && bMode <= 10)
        return bMode - 6;
    if (bMode == 11)
        return 4;
    return bMode == 12 ? 1 : 0;
}

uint8_t SourceAndFilter(const tagScanParameter& p)
{
    uint8_t b = 0x40;
    const uint8_t m = p.ScanMethod;
    if (m == 1 || m == 4 || m == 5 || m == 11 || m == 12 || m == 13)
        b |= 0x80;
    // These modes return before the filter table, so a ColorFilter left in the parameter has no
    // effect on them.
    if (p.ScanMode == 3 || p.ScanMode == 4 || (p.ScanMode >= 7 && p.ScanMode <= 10) || p.ScanMode == 12)
        return b | 0x20;
    // Filters 0 and 4 share the same bits. A filter past 4 adds none.
    static constexpr uint8_t kFilterBits[] = {0x30, 0x08, 0x10, 0x18, 0x30};
    return p.ColorFilter < sizeof kFilterBits ? uint8_t(b | kFilterBits[p.ColorFilter]) : b;
}

// Without a current model object each feature counts as absent, so a descriptor can still be
// built.
bool Feature(Device_Features e) { return pScanner && pScanner->GetFeature(e); }

// A value of 300 is sent as 1200. With bit 0x0040 set the host's unit is finer, and 2400 is sent
// as 1200.
uint32_t Scaled(uint32_t dwValue, uint16_t wExt) { return (wExt & 0x0040) ? dwValue >> 1 : dwValue * 4; }

uint8_t Bit(uint32_t dwValue, uint32_t dwMask, uint8_t bBit) { return (dwValue & dwMask) ? bBit : 0; }

} // namespace

void CScanner::GetWindowDescriptor(LX_WindowDescription* pOut, const tagScanParameter* pParam)
{
    DbgPrintf(1, "=>CScanner::GetWindowDescriptor");
    const tagScanParameter& p = *pParam;
    LX_WindowDescription& w = *pOut;
    // Reserved fields must go out as zero, and several flag bytes below are only ORed into, so
    // they need a zero start.
    std::memset(&w, 0, sizeof w);
    const ModeRow mode = Mode(p);
    const uint16_t wExt = p.ExtScanParam;
    const uint32_t dwExt2 = p.ExtScanParam2;
    const bool blFeeder = IsFeederMethod(p.ScanMethod);
    const bool blContinuous = (wExt & 0x2000) != 0;

    WriteDeviceWORD(&w.wXResolution, p.XRes);
    WriteDeviceWORD(&w.wYResolution, p.YRes);
    WriteDeviceDWORD(&w.dwUpperLeftX, Scaled(p.Left, wExt));
    WriteDeviceDWORD(&w.dwUpperLeftY, Scaled(p.Top, wExt));
    WriteDeviceDWORD(&w.dwWidth, Scaled(p.Width, wExt));
    WriteDeviceDWORD(&w.dwLength, Scaled(FullLength(p), wExt));
    std::memset(w.bByte22, 0x80, sizeof w.bByte22);
    w.bImageComposition = mode.bComposition;
    w.bBitsPerPixel = mode.bBits;
    // The device counts patterns from 0, so pattern 3 is sent as 2. Pattern 0 is skipped because
    // the subtraction would wrap to 0xFFFF.
    if (p.ScanMode == 1 && p.HTPatternNo != 0)
        WriteDeviceWORD(&w.wHalftonePattern, p.HTPatternNo - 1);
    w.bInvert = p.Invert == 1 ? 0x83 : 0x03;
    w.bCompressionType = CompressionType(p);
    w.bCompressionArgument = CompressionArgument(p.ScanMode);
    WriteDeviceWORD(&w.wPaperLength, p.wPaperLength);

    w.bOptions38 = Bit(dwExt2, 0x00040000, 0x80);
    w.bOptions39 = Bit(dwExt2, 0x00080000, 0x01) | Bit(dwExt2, 0x00400000, 0x08) | Bit(dwExt2, 0x00800000, 0x10);
    // Bit 0x08000000 decides where the pair with 0x20000000 is reported: clear, it is here; set,
    // it is in bMultiFeedFlags below. The two 0x80 bits are never set together.
    if ((dwExt2 & 0x04000000) && (dwExt2 & 0x20000000) && !(dwExt2 & 0x08000000))
        w.bOptions39 |= 0x80;
    w.bByte40 = 0xFF;
    w.bByte41 = 0x1D;
    w.bSourceAndFilter = SourceAndFilter(p);
    w.bByte43 = 0xFF;

    // 12000 pixels of 48-bit colour make 72000 bytes, 0x11940, which is sent as the word 0x1940
    // and the high byte 0x01.
    const uint32_t dwBytesPerLine = uint32_t(mode.bBits) * p.PixelNum * mode.bChannels / 8;
    WriteDeviceWORD(&w.wBytesPerLine, static_cast<uint16_t>(dwBytesPerLine));
    w.bBytesPerLineHigh = static_cast<uint8_t>(dwBytesPerLine >> 16);
    uint32_t dwLines = FullLineCount(p);
    // In duplex 3300 lines become 6600. An unlimited count stays 0xFFFFFFFF, and the cap below
    // differs from it, so a very long page isn't taken for an unlimited one.
    if (IsDuplexMethod(p.ScanMethod) && !Feature(DF_DuplexLinesNotDoubled) && dwLines != 0xFFFFFFFF)
        dwLines = dwLines > 0x7FFFFFFE ? 0x00FFFFFE : dwLines * 2;   // too many: 0xFFFE, 0xFF above
    WriteDeviceWORD(&w.wLineCount, static_cast<uint16_t>(dwLines));
    w.bLineCountHigh = static_cast<uint8_t>(dwLines >> 16);

    if (p.ScanMethod == 2 || p.ScanMethod == 3)
        w.bMethodFlags |= 0x80;
    // One source decides: the model's quality mode if inquiry byte 91 is 8, else the host's option
    // bit if the model has that feature, else the bit is set.
    bool blQualityBit;
    if (InquiryByte(91) == 8)
        blQualityBit = pScanner && pScanner->GetQualityMode();
    else if (Feature(DF_QualityBitByOption))
        blQualityBit = (wExt & 0x4000) != 0;
    else
        blQualityBit = true;
    if (blQualityBit)
        w.bMethodFlags |= 0x10;
    WriteDeviceWORD(&w.wWord51, 100);
    WriteDeviceWORD(&w.wWord53, p.ScanMethod == 3 ? 200 : 100);
    WriteDeviceWORD(&w.wWord55, p.ScanMethod == 3 ? 400 : 100);

    uint8_t bFlow = Bit(wExt, 0x0080, 0x02) | Bit(wExt, 0x0100, 0x01) | Bit(wExt, 0x0400, 0x40);
    if (IsDuplexMethod(p.ScanMethod))
        bFlow |= 0x10;
    if (p.ScanMethod == 5 || p.ScanMethod == 12)
        bFlow |= 0x08;
    // The batch bits need both a feeder method and batch scanning; bit 0x04 is never sent without
    // 0x80.
    if (blFeeder && p.EnableBatchScan) {
        bFlow |= 0x80;
        if ((blContinuous && !Feature(DF_SimulatedContinuous)) ||
            (Feature(DF_Q7EOPStyleByFlag) && pScanner->m_bQ7EOPStyle))
            bFlow |= 0x04;
    }
    w.bFlowFlags = bFlow;

    w.bBackgroundLines = p.byBackgroundLines;
    // The device gets sheets in duplex, rounded up: 5 pages make 3 sheets. 0 stays 0.
    w.bPages = IsDuplexMethod(p.ScanMethod) ? static_cast<uint8_t>((uint32_t(p.byPagesThisJob) + 1) / 2)
                                            : p.byPagesThisJob;

    uint8_t bOptions = Bit(wExt, 0x0010, 0x10) | Bit(wExt, 0x0004, 0x04) | Bit(wExt, 0x0002, 0x02);
    if (p.ScanMethod >= 11 && p.ScanMethod <= 13)
        bOptions |= 0x40;
    // DF_NoWindowOption20 blocks only the host's own request for this bit; a continuous batch scan
    // can still set it.
    if (blFeeder && blContinuous && p.EnableBatchScan && !Feature(DF_SimulatedContinuous) &&
        Feature(DF_ContinuousWindowOption))
        bOptions |= 0x20;
    else if ((wExt & 0x0020) && !Feature(DF_NoWindowOption20))
        bOptions |= 0x20;
    // Bit 0x0400, already sent as flow bit 0x40, suppresses this option.
    if ((wExt & 0x0008) && !(wExt & 0x0400))
        bOptions |= 0x08;
    w.bOptionFlags = bOptions;

    w.bUltraSonicIntension = p.UltraSonicIntension;
    w.bJPEGArgument = IsJPEG(p.ScanMode) ? p.CompressionArgument : 0;
    w.bMultiFeedFlags = uint8_t(p.IntelligentMultiFeedStyle & 3) | Bit(dwExt2, 0x10000000, 0x20) |
                        Bit(dwExt2, 0x20000000, 0x40);
    if ((dwExt2 & 0x08000000) && (dwExt2 & 0x20000000))
        w.bMultiFeedFlags |= 0x80;
    DbgPrintf(1, "<=CScanner::GetWindowDescriptor");
}

void CScanner::GetWindowDescriptor(LX_WindowDescription* pOut) const
{
    // The static builder knows no object's flag, so the bit is cleared afterwards, whichever
    // source had set it.
    GetWindowDescriptor(pOut, &m_NewScanParameter);
    if (m_blWindowFlag)
        pOut->bMethodFlags &= uint8_t(~0x10);
}
