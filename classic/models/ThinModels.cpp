/*
 * Models that differ from CScanner in a few slots get their overrides here. Two shared functions
 * do the work for five of them: DeriveTableModel for CKapok, CPecan and CNutmeg, and
 * DeriveBaseVariant for COlivewood and CRowan, with a constant rule choosing the differences. Both
 * start from the host's record, settle resolution and mode, recompute the pixels if something
 * changed, and then run the later steps on the result. That order matters, since margins and line
 * counts depend on the final resolution and mode.
 */
#include "classic/models/ThinModels.h"

#include "classic/scan/ScanDerivation.h"
#include "classic/scan/ScannerInquiry.h"

namespace {

// Slot 14 of the device table's models: the resolutions the device scans at,
// and what a 1-bit or grey request is scanned as.
struct TableModelRule {
    uint16_t wTopResolution;   // 600 or 1200; the snapping goes up to it
    bool blColorForGrey;       // 1-bit and grey requests are scanned in colour
};

constexpr TableModelRule kKapokRule{600, false};
constexpr TableModelRule kPecanRule{1200, true};
constexpr TableModelRule kNutmegRule{1200, false};

void MakeColor24(tagScanParameter& D)
{
    D.ScanMode = 4;
    D.BitPerPixel = 24;
}

void DeriveTableModel(CScanner& model, const tagScanParameter& A, tagScanParameter& D, ClassicDerivation& w,
                      const TableModelRule& rule)
{
    DeriveStart(A, D, w);
    if (model.GetFeature(DF_BackgroundLines))
        DeriveBackgroundLines(D, BaseBackgroundLines(D.ScanMode));
    DeriveRearOnly(model, D);

    w.blResolutionRaised = 0;
    bool blChanged = false;
    const uint16_t wX = D.XRes;
    if (wX != 300 && wX != 600 && wX != rule.wTopResolution) {
        // For example 200 goes to 300 and 400 to 600. A width resolution of 700 goes to 1200 on
        // CPecan but down to 600 on CKapok, and the flag below is set in both cases.
        const uint16_t wSnap = wX <= 300 ? 300 : wX <= 600 ? 600 : rule.wTopResolution;
        D.XRes = D.YRes = wSnap;
        w.blResolutionRaised = 1;
        blChanged = true;
    }
    if (D.ScanMode <= 1) {
        if (rule.blColorForGrey)
            MakeColor24(D);
        else
            MakeGrey8(D);
        D.HTPatternNo = 0;
        blChanged = true;
    } else if (D.ScanMode == 2 && rule.blColorForGrey) {
        MakeColor24(D);
        blChanged = true;
    }
    // After the snapping only the vertical resolution can be this low; both
    // go to 75 as the device's rule has it.
    if (D.XRes < 75 || D.YRes < 75) {
        // A request of 300 by 50 gets here: 300 needs no snapping, so the 50 is still in place and
        // both become 75.
        D.XRes = D.YRes = 75;
        w.blResolutionRaised = 1;
        blChanged = true;
    }

    // The multiple comes from the host's record A, so the changes made to D above do not shift it.
    const uint32_t dwMultiple = DerivePixelMultiple(A);
    if (blChanged)
        DeriveRecomputedPixels(D, w, dwMultiple, PixelRounding::Up);
    DeriveEdgeMargin(model, D, w, dwMultiple);
    DeriveYCCMode(model, D);
    DeriveSimulatedContinuous(model, D, w);
    DeriveLineBoundary(model, w);
    if (D.ScanMode == 6)
        DeriveEvenYCCLines(D, w);
    DeriveFinish(D, w);
}

// Slot 14 of COlivewood and CRowan: the base derivation with 201-300 dpi
// scanned at 200 dpi, and their own background, halftone and length rules.
struct BaseVariantRule {
    bool blBackgroundEveryMethod;   // CRowan: every method, 1 line for every mode but YCC
    bool blHalftoneRules;           // COlivewood: features 39 and 44 as in the base
    bool blTK551Limit;              // COlivewood: the 600-dpi feeder limit, without feature 55
};

constexpr BaseVariantRule kOlivewoodRule{false, true, true};
constexpr BaseVariantRule kRowanRule{true, false, false};

void DeriveBaseVariant(CScanner& model, const tagScanParameter& A, tagScanParameter& D, ClassicDerivation& w,
                       const BaseVariantRule& rule)
{
    DeriveStart(A, D, w);
    if (model.GetFeature(DF_BackgroundLines)) {
        // CRowan gets background lines for any scan method, the other rule only for feeder
        // methods.
        if (rule.blBackgroundEveryMethod)
            DeriveBackgroundLines(D, D.ScanMode == 6 ? 2 : 1);
        else if (IsFeederMethod(D.ScanMethod))
            DeriveBackgroundLines(D, BaseBackgroundLines(D.ScanMode));
    }
    DeriveRearOnly(model, D);

    w.blResolutionRaised = 0;
    bool blChanged = false;
    // The horizontal resolution alone decides: 300 by 600 becomes 200 by 200, while 200 and 301
    // are left as they are.
    const bool blTo200 = D.XRes >= 201 && D.XRes <= 300;
    if (blTo200 || D.XRes < 75 || D.YRes < 75) {
        D.XRes = D.YRes = blTo200 ? 200 : 75;
        w.blResolutionRaised = 1;
        blChanged = true;
        if (D.ScanMode <= 1)
            MakeGrey8(D);
    }
    const uint8_t bPatterns = InquiryByte(63);
    // With 4 patterns reported, pattern 5 turns the request grey and pattern 4 does not; a count
    // of 0 turns any pattern grey.
    if (D.ScanMode == 1 &&
        (model.GetFeature(DF_DriverHalftone) ||
         (rule.blHalftoneRules && model.GetFeature(DF_HalftoneByPatternCount) &&
          (bPatterns == 0 || bPatterns < D.HTPatternNo)))) {
        MakeGrey8(D);
        blChanged = true;
    }
    if (rule.blHalftoneRules && model.GetFeature(DF_SoftwareGamma) && D.ScanMode <= 1) {
        MakeGrey8(D);
        blChanged = true;
    }

    const uint32_t dwMultiple = DerivePixelMultiple(A);
    if (blChanged)
        DeriveRecomputedPixels(D, w, dwMultiple, PixelRounding::Up);
    DeriveEdgeMargin(model, D, w, dwMultiple);
    DeriveYCCMode(model, D);
    DeriveSimulatedContinuous(model, D, w);
    DeriveLineBoundary(model, w);
    if (rule.blTK551Limit)
        DeriveTK551Limit(model, D, w, false);
    if (D.ScanMode == 6)
        DeriveEvenYCCLines(D, w);
    DeriveFinish(D, w);
}

} // namespace

void CLindenNoBatch::InitializeNewScanParameter()
{
    DeriveBase();
    // Must follow DeriveBase, which fills the record that is read and amended here.
    m_NewScanParameter.byPagesThisJob = m_NewScanParameter.ScanMethod == 4 ? 2 : 1;
}

// The base's level is 1.
uint32_t CMapleMPlus::GetEndorserErrorCancelLevel() { return 3; }

void COlivewood::InitializeNewScanParameter()
{
    DeriveBaseVariant(*this, m_APScanParameter, m_NewScanParameter, m_Derivation, kOlivewoodRule);
}

void CRowan::InitializeNewScanParameter()
{
    DeriveBaseVariant(*this, m_APScanParameter, m_NewScanParameter, m_Derivation, kRowanRule);
}

// Skips the base's scaling by depth: with 0x10000 a 1-bit scan reads 65536 bytes at a time, where
// the base would give 65536 / 24 = 2730.
uint32_t CKapok::GetTransferSize() { return m_dwTransferSize; }

void CKapok::InitializeNewScanParameter()
{
    DeriveTableModel(*this, m_APScanParameter, m_NewScanParameter, m_Derivation, kKapokRule);
}

uint32_t CPecan::GetTransferSize() { return m_dwTransferSize; }

void CPecan::InitializeNewScanParameter()
{
    DeriveTableModel(*this, m_APScanParameter, m_NewScanParameter, m_Derivation, kPecanRule);
}

uint32_t CNutmeg::GetTransferSize() { return m_dwTransferSize; }

void CNutmeg::InitializeNewScanParameter()
{
    DeriveTableModel(*this, m_APScanParameter, m_NewScanParameter, m_Derivation, kNutmegRule);
}

uint32_t CNetworkMFP::GetTransferSize() { return m_dwTransferSize; }
