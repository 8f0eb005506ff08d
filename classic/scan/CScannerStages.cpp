// Slots 15 and 16 of the base: the stages that turn the device's data back
// into what the host asked for, for the page and for the background strip.
#include "classic/scan/CScanner.h"

#include "classic/scan/ScanDerivation.h"
#include "classic/scan/ScannerInquiry.h"

#include <cstring>

namespace {

// The three weights add up to 1, so a full white stays full white as grey. They are fixed; the YCC
// stages use fYCCComponents instead, which hosts may set.
constexpr double kGreyWeights[3] = {0.212671, 0.71516, 0.072169};
constexpr uint8_t kLineartThreshold = 0x80;
constexpr uint32_t kDriverHalftonePatterns = 5;
// Keeps the lookup of a device pattern within inquiry bytes 65 to 73, even when byte 63 reports
// more patterns.
constexpr uint32_t kMaxHalftonePattern = 9;
constexpr uint32_t kHalftoneTables = 16;

// The format the data has at one point of the list. AddFormatConversions updates it after a stage
// whose output a later stage may take.
struct Format {
    uint8_t bMode;
    uint8_t bBits;

    bool Is(uint8_t bM, uint8_t bB) const { return bMode == bM && bBits == bB; }
};

bool IsColor24(const tagScanParameter& p) { return p.ScanMode == 4 && p.BitPerPixel == 24; }

// The background strip takes the device codecs as the raw data they carry.
tagScanParameter AsRawBackground(const tagScanParameter& p)
{
    // Only the mode changes; the depth stays. With both parameters mapped, a JPEG colour scan for
    // a JPEG colour host counts as equal formats and gets no conversion.
    tagScanParameter q = p;
    if (q.ScanMode >= 7 && q.ScanMode <= 10)
        q.ScanMode = 4;
    else if (q.ScanMode == 11)
        q.ScanMode = 2;
    return q;
}

void FillColorToGray(CImageProcess_ColorToGrayParameter& r, uint32_t dwPixel, uint8_t bFilter)
{
    r.Pixel = dwPixel;
    r.CofficientR = kGreyWeights[0];
    r.CofficientG = kGreyWeights[1];
    r.CofficientB = kGreyWeights[2];
    r.ColorFilter = bFilter;
}

template <class T> void FillYCCWeights(T& r, uint32_t dwPixel)
{
    r.Pixel = dwPixel;
    r.fYCCRPart = fYCCComponents[0];
    r.fYCCGPart = fYCCComponents[1];
    r.fYCCBPart = fYCCComponents[2];
}

uint8_t HalftoneTableIndex(CScanner& model, uint32_t dwPattern)
{
    // Driver patterns count from 1 and tables from 0, so pattern 1 takes table 0. The caller has
    // already ruled out pattern 0.
    if (model.GetFeature(DF_DriverHalftone))
        return static_cast<uint8_t>(dwPattern - 1);
    // Pattern 2 reads inquiry byte 66; a value of 3 there gives table 2. A value of 0 or above 16
    // falls back to table 0.
    const uint32_t dwIndex = uint32_t(InquiryByte(64 + dwPattern)) - 1;   // a 0 byte wraps past the tables
    return dwIndex >= kHalftoneTables ? 0 : static_cast<uint8_t>(dwIndex);
}

// The conversions from the device's format to the host's, when both the mode
// and the depth differ: YCC to colour, colour to grey or YCC, grey to 1 bit.
void AddFormatConversions(CScanner& model, ClassicStageList& list, ClassicStageRecords& r, Format data,
                          const tagScanParameter& A, uint8_t bCompression)
{
    // One equal value is enough to stop: lineart data for a halftone host is 1-bit on both sides
    // and passes unchanged.
    if (data.bMode == A.ScanMode || data.bBits == A.BitPerPixel)
        return;
    // The conversions come after cutting and scaling, so their records carry the host's line
    // width, not the device's.
    const uint32_t dwPixel = A.PixelNum;
    if (data.Is(6, 12) && bCompression == 0) {
        FillYCCWeights(r.YCCDecode, dwPixel);
        r.YCCDecode.blApplyGamma = 1;
        std::memcpy(r.YCCDecode.bGammaTable, bGammaTable, sizeof r.YCCDecode.bGammaTable);
        list.Add(IPStage_Q7YCCToC24, &r.YCCDecode);
        // The data now counts as 24-bit colour, so the next block can take it on to grey or Q7
        // YCC.
        data = {4, 24};
    } else if (data.Is(12, 16) && bCompression == 0 && A.ScanMode != 12 && A.BitPerPixel != 16) {
        FillYCCWeights(r.YCCDecode, dwPixel);
        r.YCCDecode.blApplyGamma = 0;
        list.Add(IPStage_BenchYCC422ToC24, &r.YCCDecode);
        data = {4, 24};
    }
    // Only the 8-bit grey branch updates the format. 24-bit colour for a lineart host thus gets
    // two stages, C24ToG8 and then G8ToLineart, while the G16 and YCC branches end the chain.
    if (data.Is(4, 24) && A.ScanMode != 4 && A.BitPerPixel != 24) {
        if (A.ScanMode == 2 && A.BitPerPixel == 16) {
            FillColorToGray(r.ToGray, dwPixel, A.ColorFilter);
            list.Add(IPStage_C24ToG16, &r.ToGray);
        } else if (A.ScanMode == 6 && A.BitPerPixel == 12 && bCompression == 0) {
            FillYCCWeights(r.YCCEncode, dwPixel);
            list.Add(IPStage_C24ToQ7YCC, &r.YCCEncode);
        } else {
            FillColorToGray(r.ToGray, dwPixel, A.ColorFilter);
            list.Add(IPStage_C24ToG8, &r.ToGray);
            data = {2, 8};
        }
    }
    if (!data.Is(2, 8) || A.ScanMode == 2 || A.BitPerPixel == 8)
        return;
    if (A.ScanMode == 0 && A.BitPerPixel == 1) {
        r.Lineart.Pixel = dwPixel;
        r.Lineart.bThreshold = kLineartThreshold;
        list.Add(IPStage_G8ToLineart, &r.Lineart);
    } else if (A.ScanMode == 1 && A.BitPerPixel == 1) {
        const uint32_t dwPattern = A.HTPatternNo;
        // Pattern 0, or one past the available count, is no error: the host then gets error
        // diffusion.
        const uint32_t dwPatterns = model.GetFeature(DF_DriverHalftone) ? kDriverHalftonePatterns : InquiryByte(63);
        if (dwPattern != 0 && dwPattern <= dwPatterns && dwPattern <= kMaxHalftonePattern) {
            r.Halftone.Pixel = dwPixel;
            r.Halftone.blCustomHalftoneTable = 0;
            r.Halftone.bTableIndex = HalftoneTableIndex(model, dwPattern);
            list.Add(IPStage_G8ToHalftone, &r.Halftone);
        } else {
            r.ErrorDiffusion.Pixel = dwPixel;
            list.Add(IPStage_G8ToErrorDiffusion, &r.ErrorDiffusion);
        }
    }
}

// Grey takes the table of its colour filter; colour, unfiltered grey and a
// filter past the three colours take the tables of red, green and blue.
void FillSoftwareGamma(CImageProcess_SWGammaParameter& r, const tagScanParameter& D)
{
    r.dwChannels = D.ScanMode == 4 ? 3 : 1;
    r.dwPixels = D.PixelNum;
    // Filter 2 copies row 2 of the global tables into table 0. The other two tables keep the zeros
    // BuildPageList gave them.
    if (D.ScanMode == 2 && D.ColorFilter >= 1 && D.ColorFilter <= 3) {
        std::memcpy(r.bTable[0], bGammaTable[D.ColorFilter], sizeof r.bTable[0]);
        return;
    }
    for (uint32_t c = 0; c < 3; ++c)
        std::memcpy(r.bTable[c], bGammaTable[c + 1], sizeof r.bTable[c]);
}

void FillScale(CImageProcess_ClassicScaleParameter& r, uint32_t dwSrcWidth, uint32_t dwDestWidth,
               const tagScanParameter& D)
{
    // Only widths and format flags are set here. The caller must add either the line counts or the
    // Y rate.
    r.dwSrcWidth = dwSrcWidth;
    r.dwDestWidth = dwDestWidth;
    r.blLineart = D.ScanMode <= 1;
    r.blColor = D.ScanMode == 4;
}

} // namespace

void CScanner::BuildPageList(ClassicStageList& list, ClassicStageRecords& r)
{
    // The order of the stages matters: packing, gamma and cutting work on the device's line width,
    // scaling brings it to the host's, and the format conversions come last. Each record must
    // describe the data as the stage before it leaves it.
    const tagScanParameter& A = m_APScanParameter;
    const tagScanParameter& D = m_NewScanParameter;
    const ClassicDerivation& w = m_Derivation;
    // The entries point into r, so both are reset together; entries kept from an earlier build
    // would see the new records.
    list.Clear();
    r = {};

    if ((InquiryByte(94) & 0x40) && IsColor24(D)) {
        r.ColorPack.Pixel = D.PixelNum;
        list.Add(IPStage_TK551ColorPack, &r.ColorPack);
    }
    if (GetFeature(DF_SoftwareGamma) && (D.ScanMode == 2 || D.ScanMode == 4)) {
        FillSoftwareGamma(r.Gamma, D);
        list.Add(IPStage_SWGamma, &r.Gamma);
    }
    if (w.dwAddedPixelsLeft != 0 || w.dwAddedPixelsRight != 0) {
        // A 1-bit line of 2560 pixels with 8 added on the left becomes 320 units with 1 to cut.
        // Other depths count in pixels.
        const uint32_t dwUnit = D.BitPerPixel == 1 ? 8 : 1;   // 1-bit lines are cut in bytes
        r.Cut.blColor = D.ScanMode == 4;
        r.Cut.blDelayCutTop = 0;
        r.Cut.Pixel = D.PixelNum / dwUnit;
        r.Cut.dwCutLeft = w.dwAddedPixelsLeft / dwUnit;
        r.Cut.dwCutRight = w.dwAddedPixelsRight / dwUnit;
        r.Cut.dwCutTop = w.dwTopCut;
        list.Add(IPStage_CutImage, &r.Cut);
    }
    if (w.blResolutionRaised) {
        // The cut stage has already run, so the source is what it leaves: 2560 pixels with 8 added
        // on each side give 2544.
        FillScale(r.Scale, D.PixelNum - w.dwAddedPixelsLeft - w.dwAddedPixelsRight, A.PixelNum, D);
        // An unlimited length has no line count to scale between: the
        // resolutions give the rate, whatever the working count became.
        if (w.dwLineCount == 0xFFFFFFFF || (D.ExtScanParam & 0x2000) || IsUnlimitedLength(A)) {
            r.Scale.blYByRate = 1;
            r.Scale.dwYRateFraction[0] = A.YRes;
            r.Scale.dwYRateFraction[1] = D.YRes;
        } else {
            r.Scale.blYByRate = 0;
            // The added lines are left out of the ratio. With 3312 working lines, 12 of them
            // added, 3300 lines are scaled to the host's count.
            r.Scale.dwSrcLength = w.dwLineCount - w.dwAddedLines;
            r.Scale.dwDestLength = FullLineCount(A);
        }
        list.Add(IPStage_BiLinearScale, &r.Scale);
    }
    AddFormatConversions(*this, list, r, {D.ScanMode, D.BitPerPixel}, A, D.CompressionArgument);
}

void CScanner::BuildBackgroundList(ClassicStageList& list, ClassicStageRecords& r)
{
    const tagScanParameter A = AsRawBackground(m_APScanParameter);
    const tagScanParameter D = AsRawBackground(m_NewScanParameter);
    list.Clear();
    r = {};

    const uint32_t dwMultiple = GetPixelBoundaryFWSide(&D);
    // Inquiry word 85 is a width at 300 dpi. A value of 2600 at 200 dpi gives 1733 pixels, and a
    // multiple of 8 rounds that down to 1728.
    const uint32_t dwFull = GetFeature(DF_BackgroundAsWideAsScan) ? D.PixelNum : uint32_t(InquiryWord(85)) * D.XRes / 300;
    const uint32_t dwWidth = dwFull / dwMultiple * dwMultiple;

    if ((InquiryByte(94) & 0x40) && IsColor24(D)) {
        r.ColorPack.Pixel = dwWidth;
        list.Add(IPStage_TK551ColorPack, &r.ColorPack);
    }
    // Unlike the page, the strip is scaled whenever the widths differ. Its line count stays the
    // same, so only X changes.
    if (dwWidth != A.PixelNum) {
        FillScale(r.Scale, dwWidth, A.PixelNum, D);
        r.Scale.dwSrcLength = D.byBackgroundLines;
        r.Scale.dwDestLength = D.byBackgroundLines;
        r.Scale.blYByRate = 0;
        list.Add(IPStage_NearestScale, &r.Scale);
    }
    AddFormatConversions(*this, list, r, {D.ScanMode, D.BitPerPixel}, A, D.CompressionArgument);
    // When packing would be the only stage, width and format need no work and the strip is left as
    // the device sent it. Otherwise a 24-bit colour host gets the unpack stage last, after scaling
    // has set the width, even if no pack stage was added.
    if (list.dwCount == 1 && list.Entry[0].dwStageCode == IPStage_TK551ColorPack) {
        list.Clear();
    } else if (IsColor24(A)) {
        r.ColorUnpack.Pixel = A.PixelNum;
        list.Add(IPStage_BackgroundColorUnpack, &r.ColorUnpack);
    }
}
