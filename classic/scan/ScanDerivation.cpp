/*
 * Builds the device's scan parameter D from the host's A in small steps. DeriveStart copies A and
 * joins its split line count and length into 32-bit working values in w; later steps change w and
 * leave those fields of D alone until DeriveFinish writes them back. Steps read what earlier ones
 * left in D, such as the mode, the resolution and the scan method, so a different order can give a
 * different result. Widths and lengths count 1/300 inch, hence the divisions by 300.
 */
#include "classic/scan/ScanDerivation.h"

#include "classic/scan/ScannerInquiry.h"
#include "core/dbg.h"

namespace {

constexpr uint16_t kUnlimited = 0xFFFF;
constexpr uint16_t kContinuousScan = 0x2000;
constexpr uint16_t kRearThroughDuplex = 0x0800;

uint16_t Low(uint32_t dwValue) { return static_cast<uint16_t>(dwValue); }
uint16_t High(uint32_t dwValue) { return static_cast<uint16_t>(dwValue >> 16); }

bool IsEdgeFormat(const tagScanParameter& D)
{
    // YCC (mode 6, 12 bits) matches none of these, so an edge margin step run after the switch to
    // YCC adds nothing.
    return (D.ScanMode == 2 && D.BitPerPixel == 8) || (D.ScanMode == 4 && D.BitPerPixel == 24) ||
           (D.ScanMode <= 1 && D.BitPerPixel == 1);
}

bool IsEdgeResolution(uint16_t wRes)
{
    return wRes == 75 || wRes == 150 || wRes == 200 || wRes == 300 || wRes == 600;
}

} // namespace

// The high word counts units of 65536: HiWordLineNum 1 with LineNum 4464 is 70000 lines.
uint32_t FullLineCount(const tagScanParameter& p) { return uint32_t(p.HiWordLineNum) << 16 | p.LineNum; }

uint32_t FullLength(const tagScanParameter& p) { return uint32_t(p.HiWordLength) << 16 | p.Length; }

// All four halves must be 0xFFFF; 65535 lines with a high word of 0 is an ordinary count.
bool IsUnlimitedLength(const tagScanParameter& p)
{
    return p.LineNum == kUnlimited && p.HiWordLineNum == kUnlimited && p.Length == kUnlimited &&
           p.HiWordLength == kUnlimited;
}

bool IsFeederMethod(uint8_t bScanMethod) { return bScanMethod == 1 || bScanMethod == 4 || bScanMethod == 5; }

void DeriveStart(const tagScanParameter& A, tagScanParameter& D, ClassicDerivation& w)
{
    D = A;
    w.dwAddedLines = 0;
    w.dwAddedPixelsLeft = 0;
    w.dwAddedPixelsRight = 0;
    w.dwLineCount = FullLineCount(A);
    w.dwLength = FullLength(A);
}

uint8_t BaseBackgroundLines(uint8_t bScanMode)
{
    if (bScanMode == 6)
        return 2;
    return bScanMode <= 5 ? 1 : 0;
}

void DeriveBackgroundLines(tagScanParameter& D, uint8_t bForZero)
{
    if (D.byBackgroundLines == 0)
        D.byBackgroundLines = bForZero;
    else if (D.byBackgroundLines > 100)
        D.byBackgroundLines = 100;
    else
        return;
    DbgPrintf(1, "Reset Background Line to %d", D.byBackgroundLines);
}

void DeriveRearOnly(CScanner& model, tagScanParameter& D)
{
    if (D.ScanMethod != 5 || !model.GetFeature(DF_NoRearOnly))
        return;
    // Once the method is 4, this bit is what still tells a simulated rear-only page from a duplex
    // page.
    D.ExtScanParam |= kRearThroughDuplex;
    D.ScanMethod = 4;
    DbgPrintf(1, "Device does not support rear page reset to duplex to simulate");
}

void MakeGrey8(tagScanParameter& D)
{
    D.ScanMode = 2;
    D.BitPerPixel = 8;
    D.HTPatternNo = 0;
}

uint32_t DerivePixelMultiple(const tagScanParameter& A) { return CScanner::GetPixelBoundaryFWSide(&A); }

void DeriveRecomputedPixels(tagScanParameter& D, ClassicDerivation& w, uint32_t m, PixelRounding rounding)
{
    if (m == 0)
        m = 1;   // the multiples come guarded; kept for a model's own value
    // The product is wider than the 16-bit fields it comes from; the count is
    // stored in its field, and a stage refuses geometry it cannot use.
    const uint32_t dwExact = uint32_t(D.Width) * D.XRes / 300;
    // With Width 2550 at 200 dpi the exact count is 1700; for m = 8, Up gives 1704 and Down 1696.
    const uint32_t dwRounded = rounding == PixelRounding::Up ? (dwExact + m - 1) / m * m : dwExact / m * m;
    const uint16_t wNew = static_cast<uint16_t>(dwRounded);
    const uint16_t wOld = D.PixelNum;
    // A flag that is already raised stops further pixels from being added on the right, but the
    // new counts below are stored all the same. Rounding up from an old count of 1700 to 1704 adds
    // 4; an old count of 1710 raises the flag instead.
    if (!w.blResolutionRaised) {
        if (rounding == PixelRounding::Up ? wNew < wOld : wOld >= wNew)
            w.blResolutionRaised = 1;
        else
            w.dwAddedPixelsRight += uint32_t(wNew - wOld);
    }
    D.PixelNum = wNew;
    // This replaces the working line count, so rounding to a line boundary or to even lines has to
    // come later or it is lost.
    w.dwLineCount = uint32_t(D.YRes) * w.dwLength / 300;
}

void DeriveEdgeMargin(CScanner& model, tagScanParameter& D, ClassicDerivation& w, uint32_t m)
{
    if (!model.GetFeature(DF_EdgeMargin) || D.XRes != D.YRes || !IsEdgeResolution(D.XRes) || !IsEdgeFormat(D))
        return;
    w.dwAddedPixelsLeft += m;
    w.dwAddedPixelsRight += m;
    // Width stays as it was, so recomputing the pixels from it after this step would drop the
    // margin.
    D.PixelNum = static_cast<uint16_t>(D.PixelNum + 2 * m);
    if (D.Left != 0) {
        // The margin in 1/300 inch: 8 pixels at 200 dpi are 12 units. Left moves from 20 to 8, and
        // from 5 to 0, since the unsigned field would wrap below zero.
        const uint32_t dwShift = m * 300 / D.XRes;
        D.Left = D.Left < dwShift ? 0 : static_cast<uint16_t>(D.Left - dwShift);
    }
}

void DeriveYCCMode(CScanner& model, tagScanParameter& D)
{
    const bool blAllowed = model.GetFeature(DF_YCCAtEveryResolution) ||
                           (D.YRes == 150 && model.GetFeature(DF_YCCAt150)) ||
                           (D.YRes == 200 && model.GetFeature(DF_YCCAt200)) ||
                           (D.YRes == 300 && model.GetFeature(DF_YCCAt300)) ||
                           (D.YRes == 600 && model.GetFeature(DF_YCCAt600));
    // Quality mode only keeps RGB from becoming YCC; a mode 6 already in D stays where the
    // resolution allows it.
    if (D.ScanMode == 4 && blAllowed && !model.GetQualityMode()) {
        D.ScanMode = 6;
        D.BitPerPixel = 12;
        DbgPrintf(1, "Reset Scan Mode to YCC4:2:0");
    } else if (D.ScanMode == 6 && !blAllowed) {
        D.ScanMode = 4;
        D.BitPerPixel = 24;
        DbgPrintf(1, "Reset Scan mode to RGB24");
    }
}

void DeriveSimulatedContinuous(CScanner& model, tagScanParameter& D, ClassicDerivation& w)
{
    if (!(D.ExtScanParam & kContinuousScan) ||
        !(model.GetFeature(DF_SimulatedContinuous) || model.GetFeature(DF_SimulatedContinuous21)))
        return;
    D.Top = 0;
    w.dwLength = InquiryWord(87);
    w.dwLineCount = w.dwLength * D.YRes / 300;
    DbgPrintf(1, "Simulate continuous scan: reset length to %d/%dLine", static_cast<int>(w.dwLength),
              static_cast<int>(w.dwLineCount));
}

void DeriveLineBoundary(CScanner& model, ClassicDerivation& w)
{
    const uint32_t dwBoundary = model.GetLineBoundary();
    if (dwBoundary == 0)
        return;
    const uint32_t dwRest = w.dwLineCount % dwBoundary;
    if (dwRest != 0) {
        // Assigned, not summed: 1001 lines at a boundary of 8 add 7 and make 1008.
        // DeriveEvenYCCLines increments the same field, so it must run after this step.
        w.dwAddedLines = dwBoundary - dwRest;
        w.dwLineCount += w.dwAddedLines;
    }
}

void DeriveTK551Limit(CScanner& model, const tagScanParameter& D, ClassicDerivation& w, bool blAskFeature55)
{
    const uint8_t bChip = InquiryByte(91);
    const uint32_t dwLongest = InquiryWord(87);
    if ((bChip != 0x80 && bChip != 0x81) || D.YRes != 600 || w.dwLength <= dwLongest || !IsFeederMethod(D.ScanMethod))
        return;
    // The question goes to the global pScanner, not to model; without a current object the limit
    // applies.
    if (blAskFeature55 && pScanner && pScanner->GetFeature(DF_NoTK551LengthLimit))
        return;
    const uint32_t dwBoundary = model.GetLineBoundary();
    w.dwLength = dwLongest;
    w.dwLineCount = w.dwLength * 600 / 300;
    // Rounded down, unlike DeriveLineBoundary, so that the limit is not exceeded: a length of 4200
    // gives 8400 lines, and a boundary of 64 makes that 8384.
    if (dwBoundary != 0)
        w.dwLineCount = w.dwLineCount / dwBoundary * dwBoundary;
    DbgPrintf(1, "TK551 600 DPI ADF Mode adjust scan length to %d/%dLine", static_cast<int>(w.dwLength),
              static_cast<int>(w.dwLineCount));
}

void DeriveEvenYCCLines(tagScanParameter& D, ClassicDerivation& w)
{
    if (w.dwLineCount & 1) {
        ++w.dwLineCount;
        ++w.dwAddedLines;
    }
    if (D.byBackgroundLines & 1)
        ++D.byBackgroundLines;
}

void DeriveFinish(tagScanParameter& D, const ClassicDerivation& w)
{
    // The test reads D's own fields, which still hold the host's values here; the working values
    // may have been shortened by then.
    if (IsUnlimitedLength(D))
        return;
    D.LineNum = Low(w.dwLineCount);
    D.HiWordLineNum = High(w.dwLineCount);
    D.Length = Low(w.dwLength);
    D.HiWordLength = High(w.dwLength);
}
