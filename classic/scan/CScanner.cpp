/*
 * Turns the host's scan parameters into those sent to the device, and answers the questions that
 * depend on them. SetScanParameter is the entry: it stores the host's record, derives the new one
 * and rebuilds the page and background lists. Transfer size and line boundary are computed from
 * the derived record on each call, so they are meaningful only after that. The feature set, built
 * once from the list given to the constructor, steers the derivation and the answers alike.
 */
#include "classic/scan/CScanner.h"

#include "classic/scan/ScanDerivation.h"
#include "classic/scan/ScannerInquiry.h"
#include "core/LXDrvArith.h"
#include "core/dbg.h"

#include <algorithm>
#include <cstring>
#include <new>

// The weights of red, green and blue in luma. They add up to 1, so white keeps its full value.
double fYCCComponents[3] = {0.299, 0.587, 0.114};

CScanner::CScanner() : CScanner(nullptr) {}

CScanner::CScanner(const Device_Features* pFeatureList) { InitObject(pFeatureList); }

CScanner::~CScanner() = default;

void CScanner::InitObject(const Device_Features* pFeatureList)
{
    m_APScanParameter = {};
    m_NewScanParameter = {};
    // This and the settings below are the plain base's defaults; a model's row replaces the
    // transfer size, duplex mode and quality mode after this constructor has finished.
    m_dwTransferSize = 0x10000;
    m_dwTransferSizeOverride = 0;
    m_bQ7EOPStyle = 0;
    m_dwDuplexMode = 0;
    m_bQualityMode = 1;
    m_blWindowFlag = 0;
    m_dwDuplexMultiFeedStyle = 0;
    m_PageList.Clear();
    m_Derivation.dwAddedLines = 0;
    m_Derivation.dwAddedPixelsLeft = 0;
    m_Derivation.dwAddedPixelsRight = 0;
    m_Derivation.dwTopCut = 0;

    m_pFeatureSet.reset();
    if (!pFeatureList)
        return;
    // Without the set the object goes on with every feature off.
    m_pFeatureSet.reset(new (std::nothrow) uint8_t[LX_CLASSIC_FEATURE_BYTES]());
    if (!m_pFeatureSet)
        return;
    // The list has to end with DF_End, or the walk runs past it. Feature 62 sets bit 6 of byte 7.
    // Numbers outside 1 to LX_CLASSIC_FEATURE_MAX are skipped, as they have no bit in the set.
    for (const Device_Features* p = pFeatureList; *p != DF_End; ++p)
        if (*p > 0 && *p <= LX_CLASSIC_FEATURE_MAX)
            m_pFeatureSet[*p / 8] |= uint8_t(1u << (*p % 8));
}

bool CScanner::HasFeature(Device_Features eFeature) const
{
    return m_pFeatureSet && eFeature > 0 && eFeature <= LX_CLASSIC_FEATURE_MAX &&
           (m_pFeatureSet[eFeature / 8] & (1u << (eFeature % 8))) != 0;
}

// Front and rear share one list, and an unknown type yields a count of 0 and a null pointer. The
// list belongs to the scanner and is rebuilt by SetScanParameter, so ask again after each new scan
// setting.
void CScanner::GetImageProcessVariable(unsigned dwType, unsigned* pdwCount, CImageProcess_InitializeParameter** ppList)
{
    ClassicStageList* pList = nullptr;
    if (dwType == LX_LIST_FRONT_PAGE || dwType == LX_LIST_REAR_PAGE)
        pList = &m_PageList;
    else if (dwType == LX_LIST_FRONT_BACKGROUND || dwType == LX_LIST_REAR_BACKGROUND)
        pList = &m_BackgroundList;
    *pdwCount = pList ? pList->dwCount : 0;
    *ppList = pList ? pList->Entry : nullptr;
}

void CScanner::SetNvmData(const NVMDATA* pNvm) { std::memcpy(&m_Nvm, pNvm, sizeof m_Nvm); }

void CScanner::SetQualityMode(bool blQuality) { m_bQualityMode = blQuality ? 1 : 0; }

uint32_t CScanner::GetTransferSize()
{
    const tagScanParameter& D = m_NewScanParameter;
    // These modes are device codecs, so their reads are not scaled by pixel depth.
    if (D.ScanMode >= 7 && D.ScanMode <= 11)
        return m_dwTransferSize;
    // Multiplying first keeps the precision: with 0x10000, 8 bits give 21845 bytes and 24 bits the
    // full 65536.
    const uint32_t dwScaled = uint32_t(D.BitPerPixel) * m_dwTransferSize / 24;
    if (GetFeature(DF_TransferByDepth) || !IsFeederMethod(D.ScanMethod))
        return dwScaled;
    const bool blOneInch = GetFeature(DF_Q7EOPStyle) ||
                           (GetFeature(DF_Q7EOPStyleByFlag) && m_bQ7EOPStyle && D.EnableBatchScan) ||
                           ((D.ExtScanParam & 0x2000) && D.EnableBatchScan && !GetFeature(DF_SimulatedContinuous));
    if (!blOneInch)
        return dwScaled;
    // Bytes per line times lines per inch. At 1 bit, 1600 pixels and 200 dpi that is 200 * 200 =
    // 40000 bytes, below 0x10000, so one inch is read; a 24-bit scan soon exceeds the transfer
    // size and is capped by it.
    const uint32_t dwInch = uint32_t(D.BitPerPixel) * D.PixelNum / 8 * D.YRes;
    return std::min(m_dwTransferSize, dwInch);
}

bool CScanner::GetFeature(Device_Features eFeature) { return HasFeature(eFeature); }

bool CScanner::GetQualityMode() { return m_bQualityMode != 0; }

// Unlike the test in GetTransferSize, this does not ask for a batch scan.
bool CScanner::IsQ7EOPStyle()
{
    if (GetFeature(DF_Q7EOPStyle))
        return true;
    return GetFeature(DF_Q7EOPStyleByFlag) && m_bQ7EOPStyle != 0;
}

uint32_t CScanner::GetLineBoundary()
{
    const tagScanParameter& D = m_NewScanParameter;
    uint32_t dwBoundary = 1;
    // A reported 0 is lifted to 1, so the common multiple below never starts from 0.
    if (InquiryByte(91) == 8 && D.ScanMethod == 4 && D.ScanMode <= 4)
        dwBoundary = std::max<uint32_t>(InquiryWord(142), 1);
    // YCC needs an even line count, whichever record holds the mode: a boundary of 3 becomes 6,
    // and 4 stays 4.
    if (m_APScanParameter.ScanMode == 6 || D.ScanMode == 6)
        dwBoundary = GetLCM(dwBoundary, 2);
    return dwBoundary;
}

uint32_t CScanner::GetDuplexMultiFeedStyle() { return m_dwDuplexMultiFeedStyle; }

void CScanner::GetDeMuxDuplexInformation(unsigned char* pbUnit, unsigned* pdwSize)
{
    *pbUnit = 0;
    *pdwSize = 0;
}

uint32_t CScanner::GetDuplexMode(const tagScanParameter*) { return m_dwDuplexMode; }

uint32_t CScanner::GetFlashRAMCCDType() { return 0; }

uint32_t CScanner::GetEndorserErrorCancelLevel() { return 1; }

void CScanner::AdjustSendingGammaTable(unsigned char*, unsigned char, const tagScanParameter*) {}

void CScanner::InitializeNewScanParameter() { DeriveBase(); }

// Kept apart from the virtual InitializeNewScanParameter so that a model such as CLindenNoBatch
// can run it and then amend the result.
void CScanner::DeriveBase()
{
    const tagScanParameter& A = m_APScanParameter;
    tagScanParameter& D = m_NewScanParameter;
    ClassicDerivation& w = m_Derivation;

    DeriveStart(A, D, w);
    if (GetFeature(DF_BackgroundLines) && (InquiryByte(95) & 0x04) && IsFeederMethod(D.ScanMethod))
        DeriveBackgroundLines(D, BaseBackgroundLines(D.ScanMode));
    DeriveRearOnly(*this, D);

    w.blResolutionRaised = 0;
    bool blRecompute = false;
    // One low value resets both: 300 by 50 is scanned at 75 by 75.
    if (D.XRes <= 74 || D.YRes <= 74) {
        D.XRes = D.YRes = 75;
        w.blResolutionRaised = 1;
        blRecompute = true;
        if (D.ScanMode <= 1)
            MakeGrey8(D);
    }
    const uint8_t bPatterns = InquiryByte(63);
    if (D.ScanMode == 1 &&
        (GetFeature(DF_DriverHalftone) ||
         (GetFeature(DF_HalftoneByPatternCount) && (bPatterns == 0 || D.HTPatternNo > bPatterns)))) {
        MakeGrey8(D);
        blRecompute = true;
    }
    if (GetFeature(DF_SoftwareGamma) && D.ScanMode <= 1) {
        MakeGrey8(D);
        blRecompute = true;
    }

    const uint32_t dwMultiple = DerivePixelMultiple(A);
    // The pixel counts still belong to the host's resolution and depth, so they are redone before
    // the edge margin is worked out from them.
    if (blRecompute)
        DeriveRecomputedPixels(D, w, dwMultiple, PixelRounding::Up);
    DeriveEdgeMargin(*this, D, w, dwMultiple);
    DeriveYCCMode(*this, D);
    DeriveSimulatedContinuous(*this, D, w);
    DeriveLineBoundary(*this, w);
    DeriveTK551Limit(*this, D, w, true);
    // The mode is tested on D at this late point, so that it is the one left by DeriveYCCMode.
    if (D.ScanMode == 6)
        DeriveEvenYCCLines(D, w);
    DeriveFinish(D, w);
}

void CScanner::InitializeImageVariables() { BuildPageList(m_PageList, m_PageRecords); }

void CScanner::InitializeBackgroundVariables() { BuildBackgroundList(m_BackgroundList, m_BackgroundRecords); }

void CScanner::SetScanParameter(const tagScanParameter* p)
{
    // The order is fixed: the derivation reads the stored copy, and the lists are built after it.
    // The call is virtual, so a model's own derivation runs here. p must point to a whole record.
    std::memcpy(&m_APScanParameter, p, sizeof m_APScanParameter);
    InitializeNewScanParameter();
    InitializeImageVariables();
    InitializeBackgroundVariables();
}

void CScanner::GetSaveScanParameter(tagScanParameter* pOut) const
{
    std::memcpy(pOut, &m_APScanParameter, sizeof *pOut);
}

void CScanner::GetNewScanParameter(tagScanParameter* pOut) const
{
    std::memcpy(pOut, &m_NewScanParameter, sizeof *pOut);
}

namespace {

// An inquiry multiple of 0 would divide by zero; such a device scans with 1.
uint32_t InquiryMultiple(uint32_t dwByte, uint8_t bScanMode)
{
    const uint8_t bValue = InquiryByte(dwByte);
    if (bValue != 0)
        return bValue;
    DbgPrintf(1, "Pixel boundary of scan mode %d is 0 in the inquiry data, 1 is used", bScanMode);
    return 1;
}

} // namespace

uint32_t CScanner::GetPixelBoundaryFWSide(const tagScanParameter* p)
{
    switch (p->ScanMode) {
    case 0:
        return InquiryMultiple(57, p->ScanMode);
    case 1:
        // The pattern whose number equals inquiry byte 64 has its own multiple in byte 59.
        return InquiryMultiple(p->HTPatternNo == InquiryByte(64) ? 59 : 58, p->ScanMode);
    case 2:
        return InquiryMultiple(p->BitPerPixel == 4 ? 56 : 55, p->ScanMode);
    case 3:
    case 4:
        return InquiryMultiple(54, p->ScanMode);
    case 6:
        return 2;
    default:   // the device codecs (7-12); 5 and above 12 are refused by the checks
        return 1;
    }
}

uint32_t CScanner::GetPixelBoundaryAPSide(const tagScanParameter* p)
{
    // The feature is asked of the global pScanner; without one, the device's multiples apply.
    if (!pScanner || !pScanner->GetFeature(DF_FixedPixelMultiples))
        return GetPixelBoundaryFWSide(p);
    switch (p->ScanMode) {
    case 0:
    case 1:
        // Eight 1-bit pixels fill a byte, as do two 4-bit pixels below, so lines end on whole
        // bytes.
        return 8;
    case 2:
        return p->BitPerPixel == 4 ? 2 : 1;
    case 6:
        return 2;
    default:
        return 1;
    }
}
