/*
 * Holds what is known about one scanner, namely its inquiry reply, NVM copies, feature bits and
 * scan parameters, and turns an application's scan request into the one sent to the device.
 * SetInquiryData stores the reply in device byte order, and the boundary methods read their
 * multiples from it. InitializeNewScanParameter copies the application's parameters into
 * m_NewScanParameter and rounds them to those multiples; GetLineBoundary, GetTransferSize and the
 * two-argument GetWindowDescriptor then work from that derived block. The order is therefore
 * inquiry data and application parameters first, derivation next, descriptor and transfer size
 * last.
 */
#include "device/CScanner.h"

#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"

#include <algorithm>
#include <cstring>

namespace {

// Views of an inquiry record of dwLength bytes; nothing outside it is ever read.
const char* TextIn(const uint8_t* pRecord, uint32_t dwLength, uint16_t wOffset)
{
    // The terminator must also lie inside the record, otherwise a reader of the string would run
    // past its end.
    if (wOffset >= dwLength || !std::memchr(pRecord + wOffset, 0, dwLength - wOffset))
        return nullptr;
    return reinterpret_cast<const char*>(pRecord + wOffset);
}

// A table is one count byte followed by that many entries, and offset 0 means there is none. At
// offset 100 with a count of 3 and 4-byte entries the end is 100 + 1 + 12 = 113, which may equal
// the record length but not exceed it.
const uint8_t* TableIn(const uint8_t* pRecord, uint32_t dwLength, uint16_t wOffset, uint32_t dwEntrySize)
{
    if (wOffset == 0 || wOffset >= dwLength)
        return nullptr;
    const uint64_t qwEnd = uint64_t(wOffset) + 1 + uint64_t(pRecord[wOffset]) * dwEntrySize;
    return qwEnd <= dwLength ? pRecord + wOffset : nullptr;
}

constexpr LxModelDefaults kScannerDefaults{0x10000, 1, 0, 0};

// Entry sizes of the record's counted tables.
constexpr uint32_t kListEntry = 1;
constexpr uint32_t kResPairEntry = 4;

// Gray JPEG is left out because GetLineBoundary takes its line multiple from a separate inquiry
// entry.
bool IsJPEGColorMode(uint32_t dwScanMode)
{
    return dwScanMode == LX_SCANMODE_COLOR_JPEG3 || dwScanMode == LX_SCANMODE_COLOR_JPEG4 ||
           dwScanMode == LX_SCANMODE_COLOR_JPEG5;
}

// Composition bit of the window descriptor, by base mode and depth.
uint32_t CompositionBits(uint32_t dwBaseMode, uint8_t bBits)
{
    switch (dwBaseMode) {
    case LX_SCANMODE_LINEART:
    case LX_SCANMODE_LINEART_DYNAMIC: return 0x1;
    case LX_SCANMODE_HALFTONE: return 0x2;
    // A depth that is not listed gives 0, so no composition bit is set at all.
    case LX_SCANMODE_GRAY: return bBits == 16 ? 0x20 : bBits == 8 ? 0x10 : bBits == 4 ? 0x8 : 0;
    case LX_SCANMODE_COLOR:
        return bBits == 48 ? 0x200 : bBits == 32 ? 0x100 : bBits == 24 ? 0x80 : bBits == 8 ? 0x40 : 0;
    case LX_SCANMODE_DIFFUSION: return 0x4;
    case LX_SCANMODE_INFRARED: return 0x400;
    case LX_SCANMODE_ULTRAVIOLET: return 0x800;
    default: return 0;
    }
}

// Image kind code: the first of a pair (to the end of the page, fixed length).
uint8_t ImageKindCode(uint32_t dwKind, bool blFixedLength)
{
    // First codes are odd and the fixed-length partner is the next even one: JBIG is 5 to the end
    // of the page and 6 with a fixed length. Kinds without a pair stay 0 whatever the flag says.
    // The JPEG test is a range, so it depends on the order of the LX_SCANKIND values.
    uint8_t bFirst = 0;
    if (dwKind == LX_SCANKIND_YCC422 || dwKind == LX_SCANKIND_YCC420)
        bFirst = 1;
    else if (dwKind >= LX_SCANKIND_COLOR_JPEG3 && dwKind <= LX_SCANKIND_GRAY_JPEG)
        bFirst = 3;
    else if (dwKind == LX_SCANKIND_JBIG)
        bFirst = 5;
    else if (dwKind == LX_SCANKIND_G3 || dwKind == LX_SCANKIND_G3_12)
        bFirst = 7;
    else if (dwKind == LX_SCANKIND_G4)
        bFirst = 9;
    return bFirst == 0 ? 0 : static_cast<uint8_t>(bFirst + (blFixedLength ? 1 : 0));
}

// The numbers repeat between families, so a sub-kind only means something together with
// bImageKind: 1 is both YCC422 and the first colour JPEG.
uint8_t SubKindCode(uint32_t dwScanMode)
{
    switch (dwScanMode) {
    case LX_SCANMODE_YCC422: return 1;
    case LX_SCANMODE_YCC420: return 2;
    case LX_SCANMODE_COLOR_JPEG3: return 1;
    case LX_SCANMODE_COLOR_JPEG4: return 2;
    case LX_SCANMODE_COLOR_JPEG5: return 3;
    case LX_SCANMODE_GRAY_JPEG: return 4;
    default: break;
    }
    const uint32_t dwKind = LxScanModeKind(dwScanMode);
    if (dwKind != LX_SCANKIND_G3 && dwKind != LX_SCANKIND_G3_12)
        return 0;
    const uint32_t dwBase = LxScanModeBase(dwScanMode);
    const bool blBinary = dwBase == LX_SCANMODE_LINEART || dwBase == LX_SCANMODE_HALFTONE ||
                          dwBase == LX_SCANMODE_LINEART_DYNAMIC || dwBase == LX_SCANMODE_DIFFUSION;
    // G3_12 always gives 2; plain G3 gives 1 for the four binary base modes and 2 for the others.
    return dwKind == LX_SCANKIND_G3 && blBinary ? 1 : 2;
}

// Bytes 62-64 of the window descriptor from ExtParam0 and CtrlMode.
void ControlBytes(uint32_t dwExt, uint16_t wCtrlMode, LX_WindowDataSet_VER2* pOut)
{
    // Page mode wins over the continuous bit. Continuous sets bit 0 of byte 62, neither mode sets
    // bit 0 of byte 63, and page mode leaves both clear.
    const bool blPageMode = (wCtrlMode & 0x1) != 0;
    const bool blContinuous = (wCtrlMode & 0x4) != 0;

    uint8_t b62 = 0;
    // Bits 6-8 of ExtParam0. Any non-zero value sets 0x80, and 1 to 3 add their own pattern: a
    // field of 2 gives 0x80 | 0x60 = 0xE0, while 4 to 7 give 0x80 alone.
    const uint32_t dwSkew = (dwExt >> 6) & 0x7;
    if (dwSkew != 0) {
        b62 |= 0x80;
        b62 |= dwSkew == 1 ? 0x20 : dwSkew == 2 ? 0x60 : dwSkew == 3 ? 0x40 : 0;
    }
    const uint32_t dwMultiFeed = (dwExt >> 4) & 0x3;
    b62 |= dwMultiFeed == 1 ? 0x0C : dwMultiFeed == 2 ? 0x08 : 0;
    if (dwExt & (1u << 3))
        b62 |= 0x10;
    if (dwExt & (1u << 16))
        b62 |= 0x02;
    if (!blPageMode && blContinuous)
        b62 |= 0x01;

    // The low three bits of ExtParam0 move to the top of the byte and 0x04 is set in every case,
    // so a field of 5 starts the byte as 0xA4.
    uint8_t b63 = static_cast<uint8_t>((dwExt & 0x7) << 5) | 0x04;
    if (dwExt & (1u << 10))
        b63 |= 0x10;
    if (dwExt & (1u << 9))
        b63 |= 0x08;
    if (!blPageMode && !blContinuous)
        b63 |= 0x01;

    uint8_t b64 = 0;
    if (dwExt & (1u << 17))
        b64 |= 0x08;
    if (dwExt & (1u << 11))
        b64 |= 0x80;
    if (dwExt & (1u << 12))
        b64 |= 0x40;
    if (dwExt & (1u << 13))
        b64 |= 0x20;
    if (dwExt & (1u << 15))
        b64 |= 0x10;

    pOut->bControl62 = b62;
    pOut->bControl63 = b63;
    pOut->bControl64 = b64;
}

// Texts and tables of a reply that point outside it read as empty (the views
// above never leave the record); each is logged once, when the reply is stored.
void LogFieldsOutsideRecord(const LX_InquiryData_UNION& inquiry, uint32_t dwLength, const LX_InquiryDataEAT_VER2& eat)
{
    const uint8_t* pRecord = inquiry.bData;
    const LX_InquiryData_VER2& v2 = inquiry.Ver2;

    for (size_t i = 0; i < sizeof v2.wTextOffset / sizeof v2.wTextOffset[0]; ++i) {
        // Unlike the tables below, a text offset of 0 is not exempt: it is looked up like any
        // other.
        const uint16_t wOffset = DeviceToHostWORD(v2.wTextOffset[i]);
        if (!TextIn(pRecord, dwLength, wOffset))
            DbgPrintf(1, "Inquiry text %u at %u outside the record, read as empty", static_cast<unsigned>(i), wOffset);
    }
    const uint16_t wByteOffset = DeviceToHostWORD(v2.wAbility36[6]);
    if (wByteOffset != 0 && wByteOffset >= dwLength)
        DbgPrintf(1, "Inquiry ability byte at %u outside the record, read as 0", wByteOffset);

    struct TableField {
        uint16_t wOffset;
        uint32_t dwEntrySize;
    };
    // The offset in the EAT block counts only when this flag is set; otherwise it is replaced by 0
    // and the loop passes over it.
    const bool blEAT = (v2.bExtFlags & 0x80) != 0;
    const TableField tables[] = {
        {DeviceToHostWORD(v2.wResPairTableOffset), kResPairEntry},
        {DeviceToHostWORD(v2.wHalftoneTableOffset), kListEntry},
        {DeviceToHostWORD(v2.wListOffset68), kListEntry},
        {blEAT ? DeviceToHostWORD(eat.wFBResPairTableOffset) : uint16_t(0), kResPairEntry},
    };
    for (const TableField& t : tables)
        if (t.wOffset != 0 && !TableIn(pRecord, dwLength, t.wOffset, t.dwEntrySize))
            DbgPrintf(1, "Inquiry table at %u outside the record, read as empty", t.wOffset);
}

} // namespace

CScanner::CScanner() : CScanner(nullptr) {}

CScanner::CScanner(const Device_Features* pFeatureList)
{
    InitObject(pFeatureList);
}

// Brings every field set here to its start value, whatever was stored before. The feature list
// must end with DF_End, since nothing else stops the loop; a null list gives no features.
void CScanner::InitObject(const Device_Features* pFeatureList)
{
    std::memset(&m_Inquiry, 0, sizeof m_Inquiry);
    m_dwInquiryLength = 0;
    std::memset(&m_InquiryEAT, 0, sizeof m_InquiryEAT);
    m_bNVMVersion = 0;
    std::memset(m_bNVMData1, 0, sizeof m_bNVMData1);
    std::memset(m_bNVMData2, 0, sizeof m_bNVMData2);
    std::memset(&m_APScanParameter, 0, sizeof m_APScanParameter);
    std::memset(&m_NewScanParameter, 0, sizeof m_NewScanParameter);
    m_blHWImageProcGiven = false;
    m_blImageMayDeform = false;
    std::memset(&m_HWImageProcFront, 0, sizeof m_HWImageProcFront);
    std::memset(&m_HWImageProcRear, 0, sizeof m_HWImageProcRear);
    ApplyModelDefaults(kScannerDefaults);
    m_wDeMuxDuplex = 0;
    m_dwDuplexMultiFeedStyle = 0;
    m_dwDeviceLineCount = 0;
    m_dwDeviceLength = 0;
    m_dwAddedLines = 0;
    m_dwLeftCut = 0;
    m_dwRightCut = 0;
    m_dwTopCut = 0;
    m_blScaling = false;
    m_blScaleUp = false;
    std::memset(m_bStageBlock, 0, sizeof m_bStageBlock);
    m_ImageList.dwCount = 0;
    m_BackgroundList.dwCount = 0;
    m_IRUVList.dwCount = 0;

    m_Features.reset();
    for (const Device_Features* p = pFeatureList; p && *p != DF_End; ++p)
        if (*p < LX_FEATURE_BITS)
            m_Features.set(*p);
}

void CScanner::ApplyModelDefaults(const LxModelDefaults& defaults)
{
    m_dwTransferSize = defaults.dwTransferSize;
    m_bQualityMode = defaults.bQualityMode;
    m_bQ7EOPStyle = defaults.bQ7EOPStyle;
    m_dwDuplexMode = defaults.dwDuplexMode;
}

// Everything is checked and assembled in a local copy before the members change, so a refused
// reply leaves the previous one in force.
bool CScanner::SetInquiryData(const LX_InquiryData_UNION* pInquiry, const LX_InquiryDataEAT_VER2* pEAT)
{
    if (!pInquiry || !pEAT)
        return false;
    if (pInquiry->Ver2.bVersion != LX_INQUIRY_VERSION) {
        DbgPrintf(1, "Error , not support inquiry version: %d", pInquiry->Ver2.bVersion);
        return false;
    }
    // The length comes from the device itself, so it is capped at the buffer size before it is
    // used for copying.
    const uint32_t dwLength = std::min<uint32_t>(DeviceToHostWORD(pInquiry->Ver2.wLength), LX_INQUIRY_MAX);

    // Bytes past the reply's length are not the device's: they read as 0.
    LX_InquiryData_UNION reply{};
    std::memcpy(reply.bData, pInquiry->bData, dwLength);
    LogFieldsOutsideRecord(reply, dwLength, *pEAT);

    // Record and length are stored as a pair, since the text and table lookups check offsets
    // against this length. Multi-byte fields keep the device's byte order, and each reader
    // converts them.
    m_Inquiry = reply;
    m_dwInquiryLength = dwLength;
    m_InquiryEAT = *pEAT;
    return true;
}

void CScanner::GetInquiryData(LX_InquiryData_UNION* pOut) const
{
    if (pOut)
        *pOut = m_Inquiry;
}

void CScanner::GetInquiryDataEAT(LX_InquiryDataEAT_VER2* pOut) const
{
    if (pOut)
        *pOut = m_InquiryEAT;
}

// Never returns null: an index above 2 or a text outside the record gives an empty string.
// Otherwise the pointer leads into m_Inquiry, so its content changes with the next SetInquiryData.
const char* CScanner::GetInquiryText(unsigned nIndex) const
{
    if (nIndex >= 3)
        return "";
    const char* psz = TextIn(m_Inquiry.bData, m_dwInquiryLength,
                             DeviceToHostWORD(m_Inquiry.Ver2.wTextOffset[nIndex]));
    return psz ? psz : "";
}

const uint8_t* CScanner::GetInquiryTable(uint16_t wOffset, uint32_t dwEntrySize) const
{
    return TableIn(m_Inquiry.bData, m_dwInquiryLength, wOffset, dwEntrySize);
}

bool CScanner::SetNVMData(const uint8_t* pData, uint32_t dwVersion, uint32_t dwLength)
{
    // Only the hundreds select the record: 100-199 go to the first copy and 200-299 to the second,
    // so 215 is record version 2. Any other version is refused.
    const uint32_t dwRecordVersion = dwVersion / 100;
    uint8_t* pCopy = dwRecordVersion == 1 ? m_bNVMData1 : dwRecordVersion == 2 ? m_bNVMData2 : nullptr;
    if (!pData || !pCopy)
        return false;
    const uint32_t dwSize = dwRecordVersion == 1 ? LX_NVM_V1_SIZE : LX_NVM_V2_SIZE;
    // Input longer than the record is cut to its size. Shorter input replaces only the leading
    // bytes, and the rest of the copy keeps what it held.
    std::memcpy(pCopy, pData, std::min(dwLength, dwSize));
    m_bNVMVersion = static_cast<uint8_t>(dwRecordVersion);
    return true;
}

// Storing the parameters derives nothing. Until InitializeNewScanParameter runs,
// m_NewScanParameter and everything computed from it still reflect the earlier request.
void CScanner::SetAPScanParameter(const SCANPARAMETER_UNION* pParam)
{
    if (pParam)
        m_APScanParameter = *pParam;
}

void CScanner::GetAPScanParameter(SCANPARAMETER_UNION* pOut) const
{
    if (pOut)
        *pOut = m_APScanParameter;
}

void CScanner::GetNewScanParameter(SCANPARAMETER_UNION* pOut) const
{
    if (pOut)
        *pOut = m_NewScanParameter;
}

// Side 0 sets both blocks, 1 the front and 2 the rear; other values change nothing.
// GetAPHWImageProcParm counts differently, with 0 for the front and 1 for the rear.
void CScanner::SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION* pParam, uint32_t dwSide)
{
    if (!pParam)
        return;
    if (dwSide == 0 || dwSide == 1)
        m_HWImageProcFront = *pParam;
    if (dwSide == 0 || dwSide == 2)
        m_HWImageProcRear = *pParam;
}

bool CScanner::GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION* pOut, uint32_t dwIndex) const
{
    if (!pOut || dwIndex > 1)
        return false;
    *pOut = dwIndex == 0 ? m_HWImageProcFront : m_HWImageProcRear;
    return true;
}

void CScanner::SetQualityMode(bool blQuality)
{
    m_bQualityMode = blQuality ? 1 : 0;
}

uint8_t CScanner::GetQualityMode() const
{
    return m_bQualityMode;
}

uint32_t CScanner::GetJPEGSizeBoundary() const
{
    return 16;
}

bool CScanner::GetFeature(uint32_t dwFeature) const
{
    return dwFeature < LX_FEATURE_BITS && m_Features.test(dwFeature);
}

// DF_EOPStyle1 takes precedence, so the stored style is only consulted when that feature is
// absent, and then only with DF_EOPStyleStored.
uint8_t CScanner::IsQ7EOPStyle() const
{
    if (GetFeature(DF_EOPStyle1))
        return 1;
    if (GetFeature(DF_EOPStyleStored))
        return m_bQ7EOPStyle;
    return 0;
}

DeviceDuplexMultiFeedStyle CScanner::GetDuplexMultiFeedStyle() const
{
    return m_dwDuplexMultiFeedStyle;
}

void CScanner::SetDuplexMultiFeedStyle(DeviceDuplexMultiFeedStyle dwStyle)
{
    m_dwDuplexMultiFeedStyle = dwStyle;
}

void CScanner::SetDeMuxDuplex(uint16_t wValue)
{
    m_wDeMuxDuplex = wValue;
}

void CScanner::GetDeMuxDuplexInformation(uint8_t* pbFlag, uint32_t* pdwValue) const
{
    if (pbFlag)
        *pbFlag = 0;
    if (pdwValue)
        *pdwValue = 0;
}

void CScanner::SetDuplexMode(DeviceDuplexMode dwMode)
{
    m_dwDuplexMode = dwMode;
}

DeviceDuplexMode CScanner::GetDuplexMode() const
{
    return m_dwDuplexMode;
}

long CScanner::GetFlashRAMCCDType() const
{
    return 0;
}

void CScanner::AdjustSendingGammaTable(uint8_t*, uint8_t, uint32_t, const SCANPARAMETER_UNION*) {}

// A multiple of 0, as read from a reply too short to hold the field, becomes 1. The result is used
// as a divisor in RoundDeviceLineCount, so it must not be 0.
uint8_t CScanner::DeviceLineMultiple(LxInquiryLineMultiple eIndex) const
{
    return std::max<uint8_t>(m_Inquiry.Ver2.bLineMultiple[eIndex], 1);
}

uint32_t CScanner::DevicePixelMultiple(uint32_t dwBaseMode, uint8_t bBitsPerPixel) const
{
    LxInquiryPixelMultiple eIndex;
    switch (dwBaseMode) {
    case LX_SCANMODE_LINEART:
    case LX_SCANMODE_LINEART_DYNAMIC: eIndex = LX_PM_LINEART; break;
    case LX_SCANMODE_HALFTONE: eIndex = LX_PM_HALFTONE; break;
    case LX_SCANMODE_COLOR: eIndex = LX_PM_COLOR; break;
    case LX_SCANMODE_DIFFUSION: eIndex = LX_PM_DIFFUSION; break;
    // Gray, infrared and ultraviolet share this branch, and only a depth of 4 has an entry of its
    // own.
    default: eIndex = bBitsPerPixel == 4 ? LX_PM_GRAY4 : LX_PM_GRAY; break;
    }
    // At least 1, because AlignDevicePixels divides by this value.
    return std::max<uint8_t>(m_Inquiry.Ver2.bPixelMultiple[eIndex], 1);
}

// Reads the derived block, so it answers for the last derivation and not for newly stored
// application parameters. The whole scan mode is compared, not its base, so modes with a kind get
// 1 unless they are JPEG.
uint32_t CScanner::GetLineBoundary() const
{
    const SCANPARAMETER_UNION& d = m_NewScanParameter;
    switch (d.ScanMode) {
    case LX_SCANMODE_LINEART:
    case LX_SCANMODE_LINEART_DYNAMIC: return DeviceLineMultiple(LX_LM_LINEART);
    case LX_SCANMODE_HALFTONE: return DeviceLineMultiple(LX_LM_HALFTONE);
    case LX_SCANMODE_COLOR: return DeviceLineMultiple(LX_LM_COLOR);
    case LX_SCANMODE_DIFFUSION: return DeviceLineMultiple(LX_LM_DIFFUSION);
    case LX_SCANMODE_GRAY:
    case LX_SCANMODE_INFRARED:
    case LX_SCANMODE_ULTRAVIOLET:
        if (d.BitsPerPixel == 4)
            return DeviceLineMultiple(LX_LM_GRAY4);
        // Depths other than 4 and 8, such as 16-bit gray, have no line multiple and are not
        // rounded.
        return d.BitsPerPixel == 8 ? DeviceLineMultiple(LX_LM_GRAY8) : 1;
    case LX_SCANMODE_GRAY_JPEG: return DeviceLineMultiple(LX_LM_GRAY_JPEG);
    default: return IsJPEGColorMode(d.ScanMode) ? DeviceLineMultiple(LX_LM_COLOR_JPEG) : 1;
    }
}

uint32_t CScanner::GetPixelBoundaryFWSide(const SCANPARAMETER_UNION& param) const
{
    // Every mode with a kind.
    if (param.ScanMode > LX_SCANMODE_ULTRAVIOLET)
        return 16;
    return DevicePixelMultiple(param.ScanMode, param.BitsPerPixel);
}

// With DF_FixedPixelMultiple the application only has to fill whole bytes, 8 pixels at one bit or
// 2 at four bits. AlignDevicePixels later widens the line to what the device needs.
uint32_t CScanner::GetPixelBoundaryAPSide(const SCANPARAMETER_UNION& param) const
{
    if (!GetFeature(DF_FixedPixelMultiple))
        return GetPixelBoundaryFWSide(param);
    switch (param.ScanMode) {
    case LX_SCANMODE_LINEART:
    case LX_SCANMODE_HALFTONE:
    case LX_SCANMODE_LINEART_DYNAMIC:
    case LX_SCANMODE_DIFFUSION: return 8;
    case LX_SCANMODE_GRAY:
    case LX_SCANMODE_INFRARED:
    case LX_SCANMODE_ULTRAVIOLET:
    case LX_SCANMODE_GRAY_JPEG: return param.BitsPerPixel == 4 ? 2 : 1;
    default: return 1;
    }
}

uint32_t CScanner::GetTransferSize() const
{
    const SCANPARAMETER_UNION& d = m_NewScanParameter;
    // For the compressed kinds selected below the block size does not depend on depth. The ranges
    // rely on the order of the LX_SCANKIND values.
    const uint32_t dwKind = LxScanModeKind(d.ScanMode);
    if ((dwKind >= LX_SCANKIND_COLOR_JPEG3 && dwKind <= LX_SCANKIND_JBIG) ||
        (dwKind >= LX_SCANKIND_G3 && dwKind <= LX_SCANKIND_G4))
        return d.XRes == 1200 ? 0x80000 : m_dwTransferSize;

    // The stored size is meant for 24 bits per pixel and shrinks with depth: 0x10000 at 8 bits
    // gives 21845. The 64-bit product keeps the multiplication from overflowing.
    const uint32_t dwByDepth = static_cast<uint32_t>(uint64_t(d.BitsPerPixel) * m_dwTransferSize / 24);
    if (GetFeature(DF_TransferByDepth))
        return dwByDepth;
    const bool blFeeder = d.ScanMethod == 1 || d.ScanMethod == 4 || d.ScanMethod == 5;
    // Page mode overrides the continuous bit here, as it does in ControlBytes.
    const bool blContinuous = (d.CtrlMode & 0x4) != 0 && (d.CtrlMode & 0x1) == 0;
    if (blFeeder && blContinuous && !GetFeature(DF_NoTransferCap)) {
        // At most one inch of lines.
        const uint64_t qwInch = uint64_t(d.BitsPerPixel) * uint32_t(d.PixelNum) / 8 * d.YRes;
        // The cap is compared with the full size, not the one scaled by depth: 1000 pixels of 1
        // bit at 200 dpi make 125 * 200 = 25000 bytes, which is below 0x10000 and wins.
        return static_cast<uint32_t>(std::min<uint64_t>(m_dwTransferSize, qwInch));
    }
    return dwByDepth;
}

void CScanner::ResetBackgroundLines(SCANPARAMETER_UNION& device) const
{
    const uint32_t dwKind = LxScanModeKind(device.ScanMode);
    // Zero means not chosen: YCC kinds get 2 lines, modes without a kind and those from
    // LX_SCANKIND_WITH_INFRARED up get 1, and the remaining kinds keep 0. Values from 1 to 100 are
    // left alone.
    if (device.byBackgroundLines == 0) {
        if (dwKind == LX_SCANKIND_YCC422 || dwKind == LX_SCANKIND_YCC420)
            device.byBackgroundLines = 2;
        else if (dwKind == 0 || dwKind >= LX_SCANKIND_WITH_INFRARED)
            device.byBackgroundLines = 1;
    } else if (device.byBackgroundLines > 100) {
        device.byBackgroundLines = 100;
    } else {
        return;
    }
    DbgPrintf(1, "Reset Background Line to %d", device.byBackgroundLines);
}

void CScanner::AlignDevicePixels(SCANPARAMETER_UNION& device) const
{
    const uint32_t dwBase = LxScanModeBase(device.ScanMode);
    if (dwBase > LX_SCANMODE_ULTRAVIOLET)
        return;
    const int64_t g = DevicePixelMultiple(dwBase, device.BitsPerPixel);
    if (device.PixelNum % g == 0)
        return;
    // The count is worked out afresh from Width, in 1/300 inch, and then rounded up, so the old
    // PixelNum does not enter. At 200 dpi a Width of 2550 gives 1700 pixels, and a multiple of 16
    // makes that 1712.
    const int64_t qwPixels = int64_t(device.XRes) * device.Width / 300;
    device.PixelNum = static_cast<int32_t>((qwPixels + g - 1) / g * g);
    // Must follow the new PixelNum, or the line size would still describe the narrower line.
    device.BytesPerLine = static_cast<int32_t>(int64_t(device.PixelNum) * device.BitsPerPixel / 8);
}

void CScanner::RoundDeviceLineCount()
{
    // A page of unknown length has no count to round.
    if (m_dwDeviceLineCount == LX_UNKNOWN_LENGTH)
        return;
    const uint32_t g = GetLineBoundary();
    const uint32_t dwRest = m_dwDeviceLineCount % g;
    if (dwRest != 0) {
        // The added lines are remembered separately from the count: 3301 lines with a multiple of
        // 8 leave a rest of 5, so 3 are added and the device scans 3304. Without a rest the member
        // keeps the 0 set by StartDerivation.
        m_dwAddedLines = g - dwRest;
        m_dwDeviceLineCount += m_dwAddedLines;
    }
}

void CScanner::StartDerivation()
{
    SCANPARAMETER_UNION& d = m_NewScanParameter;
    // Each derivation starts from a fresh copy of the application's block, so repeating it does
    // not round values that were already rounded.
    d = m_APScanParameter;
    m_dwDeviceLineCount = static_cast<uint32_t>(d.LineNum);
    m_dwDeviceLength = static_cast<uint32_t>(d.Length);
    m_dwAddedLines = 0;
    m_dwLeftCut = 0;
    m_dwRightCut = 0;
    m_blScaling = false;
    if (GetFeature(DF_BackgroundLines))
        ResetBackgroundLines(d);
}

void CScanner::FinishDerivation()
{
    SCANPARAMETER_UNION& d = m_NewScanParameter;
    // Has to run before the write-back below, which stores the rounded count in LineNum.
    RoundDeviceLineCount();
    // Only when both line count and length are unknown does the request run to the end of the
    // page, and then both markers stay in place for the device.
    const bool blToEndOfPage =
        static_cast<uint32_t>(d.LineNum) == LX_UNKNOWN_LENGTH && static_cast<uint32_t>(d.Length) == LX_UNKNOWN_LENGTH;
    if (!blToEndOfPage) {
        d.LineNum = static_cast<int32_t>(m_dwDeviceLineCount);
        d.Length = static_cast<int32_t>(m_dwDeviceLength);
    }
}

// The steps depend on their order: StartDerivation fills the block that AlignDevicePixels changes,
// and FinishDerivation reads its mode and depth to find the line multiple.
void CScanner::InitializeNewScanParameter()
{
    StartDerivation();
    if (GetFeature(DF_FixedPixelMultiple))
        AlignDevicePixels(m_NewScanParameter);
    FinishDerivation();
}

void CScanner::GetWindowDescriptor(uint16_t wCtrlID, LX_WindowDataSet_VER2* pOut) const
{
    GetWindowDescriptor(wCtrlID, pOut, m_NewScanParameter);
}

// Works from the given parameters alone and uses no scanner state. A null pOut is ignored.
void CScanner::GetWindowDescriptor(uint16_t wCtrlID, LX_WindowDataSet_VER2* pOut, const SCANPARAMETER_UNION& p)
{
    if (!pOut)
        return;
    DbgPrintf(1, "=>CScanner::GetWindowDescriptor");
    // The device-to-host conversions are applied here in the other direction, to put host values
    // into device order. be16 keeps only the low 16 bits of its argument.
    auto be16 = [](uint32_t v) { return DeviceToHostWORD(static_cast<uint16_t>(v)); };
    auto be32 = [](uint32_t v) { return DeviceToHostDWORD(v); };
    const uint32_t dwBase = LxScanModeBase(p.ScanMode);
    const uint32_t dwKind = LxScanModeKind(p.ScanMode);

    // Fields not set below go out as 0, and the caller's structure is written only once the whole
    // descriptor is complete.
    LX_WindowDataSet_VER2 w{};
    w.wCtrlID = be16(wCtrlID);
    w.bVersion = 2;
    w.wLength = be16(sizeof w);
    w.wBaseRes = be16(300);
    w.dwLeft = be32(static_cast<uint32_t>(p.Left));
    w.dwTop = be32(static_cast<uint32_t>(p.Top));
    w.dwWidth = be32(static_cast<uint32_t>(p.Width));
    w.dwLength = be32(static_cast<uint32_t>(p.Length));
    w.wXRes = be16(p.XRes);
    w.wYRes = be16(p.YRes);
    w.dwPixelNum = be32(static_cast<uint32_t>(p.PixelNum));
    w.dwLineNum = be32(static_cast<uint32_t>(p.LineNum));
    // Computed from pixels and depth, so p.BytesPerLine has no influence on the descriptor.
    w.dwBytesPerLine = be32(static_cast<uint32_t>(int64_t(p.PixelNum) * p.BitsPerPixel / 8));
    w.dwComposition = be32(CompositionBits(dwBase, p.BitsPerPixel));
    w.wScanMethod = be16(p.ScanMethod);
    w.bImageKind = ImageKindCode(dwKind, (p.CtrlMode & 0x2) != 0);
    w.bSubKind = SubKindCode(p.ScanMode);
    // For all other kinds the compression byte stays 0, even if the application supplied a value.
    if (dwKind >= LX_SCANKIND_COLOR_JPEG3 && dwKind <= LX_SCANKIND_GRAY_JPEG)
        w.bCompression = static_cast<uint8_t>(p.Compression & 0xFF);
    // The offset of 128 turns a range centred on 0 into an unsigned byte: 0 is sent as 128 and
    // -128 as 0.
    w.bContrast = static_cast<uint8_t>(p.Contrast + 128);
    w.bBrightness = static_cast<uint8_t>(p.Brightness + 128);
    w.bDitherIndex = p.DitherIndex;
    w.bHighlight = p.Highlight;
    w.bShadow = p.Shadow;
    // Speed sits from bit 5 upwards, the filter in bits 1-4 and invert in bit 0. Speed 2, filter 3
    // and invert on give 0x40 | 0x06 | 0x01 = 0x47.
    w.bSpeedFilterInvert =
        static_cast<uint8_t>((p.SpeedMode << 5) | ((p.ColorFilter & 15) << 1) | (p.Invert != 0 ? 1 : 0));
    w.bThreshold = p.Threshold;
    // A duplex job counts sheets, not pages.
    const uint32_t dwJobPages = p.ScanMethod == 4 && p.JobPages != 0 ? (p.JobPages + 1) / 2 : p.JobPages;
    // Halving rounds up, so 5 pages become 3 sheets; a page count of 0 is passed on unchanged.
    w.wJobPages = be16(dwJobPages);
    w.bBackgroundLines = p.byBackgroundLines;
    // The device is sent the excess over the scan length, not the feed length itself: 4200 with a
    // Length of 3300 goes out as 900. Zero leaves the field at 0.
    if (p.DetectFeedLength != 0)
        w.wFeedLengthExtra = be16(p.DetectFeedLength - static_cast<uint32_t>(p.Length));
    ControlBytes(p.ExtParam0, p.CtrlMode, &w);
    // The shift leaves room for the low three bits only; higher ones fall out of the byte.
    w.bExt85 = static_cast<uint8_t>(p.bReserved85 << 5);
    w.wExt82 = be16(p.wReserved82);
    w.bExt84 = p.bReserved84;
    w.bDynamicThreshold = dwBase == LX_SCANMODE_LINEART_DYNAMIC ? 1 : 0;
    w.wAdditionalGapLengthTail = be16(p.AdditionalGapLengthTail);

    *pOut = w;
    DbgPrintf(1, "<=CScanner::GetWindowDescriptor");
}
