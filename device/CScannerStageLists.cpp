// The stage lists a job turns into image-process chains: what the driver must
// do to the device's lines to give the host the image its scan parameter asks.
#include "device/CScannerStageLists.h"

#include "core/LXDrvByteOrder.h"

namespace {

using Writer = LxStageListWriter;

constexpr size_t Space(size_t n) { return Writer::RecordSpace(n); }

// The longest lists: cut, scaler, YCC decode, colour to gray, halftone, width
// for the image list; scaler, colour to gray, halftone, unpack for the background.
constexpr size_t kImageRegion = Space(sizeof(CImageProcess_CutImageParameter)) +
                                Space(sizeof(CImageProcess_ScaleParameter)) +
                                Space(sizeof(CImageProcess_YCCDecodeParameter)) +
                                Space(sizeof(CImageProcess_ColorToGrayParameter)) +
                                Space(sizeof(CImageProcess_HalftoneParameter)) +
                                Space(sizeof(CImageProcess_ModifyWidthParameter));
// Scaling is the one step the infrared or ultraviolet plane can need, so its region holds a single
// scaler record.
constexpr size_t kIRUVRegion = Space(sizeof(CImageProcess_ScaleParameter));
// This sum is an upper bound: binarizing needs a 1-bit host and the unpack stage a 24-bit one, so
// one list never holds both. A new background stage must be added here too.
constexpr size_t kBackgroundRegion = Space(sizeof(CImageProcess_ScaleParameter)) +
                                     Space(sizeof(CImageProcess_ColorToGrayParameter)) +
                                     Space(sizeof(CImageProcess_HalftoneParameter)) +
                                     Space(sizeof(CImageProcess_PixelParameter));
static_assert(kImageRegion + kIRUVRegion + kBackgroundRegion <= LX_STAGE_BLOCK_SIZE,
              "the longest stage lists fit the stage block");
static_assert(LX_STAGE_LIST_MAX >= 6, "the longest list has six stages");

// The regions lie end to end in the stage block, the image list's at offset 0. Separate regions
// let the three lists of a job exist side by side without overwriting each other's records.
constexpr size_t kIRUVStart = kImageRegion;
constexpr size_t kBackgroundStart = kImageRegion + kIRUVRegion;

// Weights of the driver's colour-to-gray stages.
constexpr double kGrayR = 0.212671;
// The three weights add up to 1, so a white pixel keeps its full value as gray. The YCC stages use
// the item's own weights instead.
constexpr double kGrayG = 0.71516;
constexpr double kGrayB = 0.072169;

constexpr uint8_t kLineartThreshold = 128;
// With the driver's patterns a host index of 1 to 5 selects pattern 0 to 4.
constexpr uint32_t kDriverHalftonePatterns = 5;
constexpr uint8_t kHalftonePatterns = 16;
// In the image list this host compression, together with 12 bits per pixel, selects the YCC
// encoder. The background list asks for compression 0 at that depth instead.
constexpr uint16_t kQ7YCCCompression = 0x0102;

// The caller chooses the output depth through dwStage, 8-bit or 16-bit gray; the record is filled
// the same way for both.
void AddColorToGray(Writer& list, uint32_t dwStage, const SCANPARAMETER_UNION& host, uint32_t dwPixel)
{
    auto& r = list.Add<CImageProcess_ColorToGrayParameter>(dwStage);
    r.Pixel = dwPixel;
    r.CofficientR = kGrayR;
    r.CofficientG = kGrayG;
    r.CofficientB = kGrayB;
    r.ColorFilter = host.ColorFilter;
}

void AddYCCEncode(Writer& list, const LxScannerItemFields& item, uint32_t dwPixel)
{
    auto& r = list.Add<CImageProcess_YCCEncodeParameter>(IPStage_C24ToQ7YCC);
    r.Pixel = dwPixel;
    r.fYCCRPart = item.dGrayWeight[0];
    r.fYCCGPart = item.dGrayWeight[1];
    r.fYCCBPart = item.dGrayWeight[2];
}

// Compares the bytes the host's pixels need with the line size it asked for, and adds a stage when
// they differ. For example, 2550 pixels at 24 bits need 7650 bytes; with a BytesPerLine of 7652
// the line is widened with zero bytes. It must come last in a list, because it expects lines
// already in the host's width and depth.
void AddModifyWidth(Writer& list, const SCANPARAMETER_UNION& host)
{
    const int64_t qwBytes = int64_t(host.BitsPerPixel) * host.PixelNum / 8;
    if (host.BytesPerLine == qwBytes)
        return;
    auto& r = list.Add<CImageProcess_ModifyWidthParameter>(IPStage_ModifyWidth);
    r.dwSrcBytesPerLine = static_cast<uint32_t>(qwBytes);
    r.dwDstBytesPerLine = static_cast<uint32_t>(host.BytesPerLine);
    r.bPaddingValue = 0;
}

bool IsBinaryMode(uint32_t dwMode)
{
    return dwMode == LX_SCANMODE_LINEART || dwMode == LX_SCANMODE_HALFTONE || dwMode == LX_SCANMODE_LINEART_DYNAMIC ||
           dwMode == LX_SCANMODE_DIFFUSION;
}

// The base mode a background list compares: the compressed kinds of a base mode
// count as that mode (the CCITT kinds only for the device's side; infrared and
// ultraviolet as gray in the lists of those models).
uint32_t BackgroundBaseMode(uint32_t dwMode, bool blDevice, bool blIRUV)
{
    // This test comes first so that both modes count as gray on the device's and the host's side
    // alike, and a gray background then needs no mode conversion.
    if (blIRUV && (dwMode == LX_SCANMODE_INFRARED || dwMode == LX_SCANMODE_ULTRAVIOLET))
        return LX_SCANMODE_GRAY;
    const uint32_t dwKind = LxScanModeKind(dwMode);
    const uint32_t dwBase = LxScanModeBase(dwMode);
    const bool blCCITT = dwKind >= LX_SCANKIND_G3 && dwKind <= LX_SCANKIND_G4;
    // A JBIG line art mode becomes plain line art on either side. A CCITT mode does so for the
    // device alone; as a host mode it is returned whole and so differs from the device's base
    // mode.
    if ((dwKind == LX_SCANKIND_JBIG || (blDevice && blCCITT)) && IsBinaryMode(dwBase))
        return dwBase;
    const bool blColorJPEG = dwKind >= LX_SCANKIND_COLOR_JPEG3 && dwKind <= LX_SCANKIND_COLOR_JPEG5;
    if ((blColorJPEG && dwBase == LX_SCANMODE_COLOR) || dwMode == LX_SCANMODE_GRAY_JPEG)
        return dwBase;
    return dwMode;
}

} // namespace

// The order matters: the derivation fills the device parameter, scaling flag, cuts and line counts
// from which both list builders read. The host's record must be stored before this call.
void CScanner::TransformScanParameter(LxScannerItemFields& item)
{
    m_blScaleUp = item.dwScaleUpRequest == 1;
    // The request is used up here, so it applies to one job and the next starts without it unless
    // it is set again.
    item.dwScaleUpRequest = 0;
    InitializeNewScanParameter();
    InitializeImageVariables(item);
    InitializeBackgroundVariables(item);
}

// Either output pointer may be null. The returned entries belong to the scanner and change when
// the next job rebuilds its lists, and for sides 0 to 3 the pointer is set even if the count is 0,
// so callers must go by the count.
void CScanner::GetImageProcessVariable(uint32_t dwSide, uint32_t* pdwCount,
                                       const CImageProcess_InitializeParameter** ppList) const
{
    const LxStageList* pList = dwSide <= 1 ? &m_ImageList : dwSide <= 3 ? &m_BackgroundList : nullptr;
    if (pdwCount)
        *pdwCount = pList ? pList->dwCount : 0;
    if (ppList)
        *ppList = pList ? pList->Entry : nullptr;
}

void CScanner::GetIRUVImageProcessVariable(uint32_t* pdwCount, const CImageProcess_InitializeParameter** ppList) const
{
    if (pdwCount)
        *pdwCount = m_IRUVList.dwCount;
    if (ppList)
        *ppList = m_IRUVList.Entry;
}

// Adds a scaler from dwSrcWidth to the host's width. The returned reference points to the stored
// record, which lets the infrared and ultraviolet builder copy it for its second list.
CImageProcess_ScaleParameter& CScanner::AddScaler(Writer& list, uint32_t dwSrcWidth, bool blNearest,
                                                  bool blRatePair) const
{
    const SCANPARAMETER_UNION& h = m_APScanParameter;
    const SCANPARAMETER_UNION& d = m_NewScanParameter;
    auto& r = list.Add<CImageProcess_ScaleParameter>(blNearest ? IPStage_NearestScale : IPStage_BiLinearScale);
    r.dwSrcWidth = dwSrcWidth;
    r.dwDestWidth = static_cast<uint32_t>(h.PixelNum);
    // The scaler runs on the device's lines, before any conversion to the host's depth.
    r.dwBitsPerPixel = d.BitsPerPixel;
    // Without a known device line count no target length can be worked out, so the scaler runs at
    // a fixed vertical rate.
    r.blFixedRate = m_dwDeviceLineCount == LX_UNKNOWN_LENGTH ? 1 : 0;
    if (r.blFixedRate || blRatePair) {
        // The rate is host over device resolution: 200 over 300 turns 300 device lines into 200.
        // blRatePair supplies it even when the lengths are known.
        r.dwYRateFraction[0] = h.YRes;
        r.dwYRateFraction[1] = d.YRes;
    }
    if (!r.blFixedRate) {
        // Added lines don't count as source image: 3308 device lines with 8 added scale from 3300.
        // The added count must not exceed the line count, as the subtraction is unsigned.
        r.dwSrcLength = m_dwDeviceLineCount - m_dwAddedLines;
        r.dwDestLength = static_cast<uint32_t>(h.LineNum);
    }
    return r;
}

// Adds one stage at most, and none if the host's depth, mode or pattern index doesn't fit. Callers
// must have 8-bit gray at this point in the list.
void CScanner::AddBinarize(Writer& list, const SCANPARAMETER_UNION& h, uint32_t dwPixel) const
{
    if (h.BitsPerPixel != 1)
        return;
    if (h.ScanMode == LX_SCANMODE_LINEART) {
        auto& r = list.Add<CImageProcess_LineartParameter>(IPStage_G8ToLineart);
        r.Pixel = dwPixel;
        r.bThreshold = kLineartThreshold;
        return;
    }
    if (h.ScanMode != LX_SCANMODE_HALFTONE)
        return;
    // The driver's own patterns, or the device's pattern table (count, then pattern numbers).
    const bool blDriverPatterns = GetFeature(DF_DriverHalftone);
    const uint8_t* pTable =
        blDriverPatterns ? nullptr : GetInquiryTable(DeviceToHostWORD(m_Inquiry.Ver2.wHalftoneTableOffset), 1);
    const uint32_t dwPatterns = blDriverPatterns ? kDriverHalftonePatterns : pTable ? pTable[0] : 0;
    // This check also protects the table read below: without a table the count is 0, so any index
    // other than 0 ends here and a null pTable is never read.
    if (h.DitherIndex > dwPatterns)
        return;
    uint8_t bIndex = 0;   // index 0 names no pattern: the first one
    // Byte 0 of the device's table is its count, so the host's index, which starts at 1, fits
    // without adjustment. In a table of 2, 7, 9, index 2 gives pattern 9; with the driver's
    // patterns it gives pattern 1.
    if (h.DitherIndex != 0)
        bIndex = blDriverPatterns ? static_cast<uint8_t>(h.DitherIndex - 1) : pTable[h.DitherIndex];
    auto& r = list.Add<CImageProcess_HalftoneParameter>(IPStage_G8ToHalftone);
    r.Pixel = dwPixel;
    r.blCustomHalftoneTable = 0;
    // The device's table may name a number outside the 16 patterns; 20, for example, becomes 0.
    r.bTableIndex = bIndex < kHalftonePatterns ? bIndex : 0;
}

// Stages are added in the order they run: cut, scale, convert, then fit the line width. Cutting
// and scaling work on device pixels, and later stages count in host pixels, so a conversion moved
// ahead of the scaler would get the wrong width and depth.
void CScanner::InitializeImageVariables(const LxScannerItemFields& item)
{
    Writer list(m_ImageList, m_bStageBlock, kImageRegion);
    const SCANPARAMETER_UNION& h = m_APScanParameter;
    const SCANPARAMETER_UNION& d = m_NewScanParameter;
    // For a device that sends JPEG the compressed kind is dropped, so its colour JPEG mode is
    // handled as plain colour.
    const uint32_t b = GetFeature(DF_DeviceJPEG) ? LxScanModeBase(d.ScanMode) : d.ScanMode;
    const uint8_t bits = d.BitsPerPixel;
    const uint32_t dwHostPixels = static_cast<uint32_t>(h.PixelNum);
    uint32_t w = static_cast<uint32_t>(d.PixelNum);

    if (m_dwLeftCut || m_dwRightCut || m_dwTopCut) {
        // Line art lines are cut in whole bytes.
        const uint32_t dwUnit = bits == 1 ? 8 : 1;
        auto& r = list.Add<CImageProcess_CutImageParameter>(IPStage_CutImage);
        r.blColor = b == LX_SCANMODE_COLOR ? 1 : 0;
        r.blDelayCutTop = 0;
        // At 1 bit per pixel, a line of 2560 pixels with a left cut of 16 becomes 320 bytes with a
        // cut of 2. The top cut counts lines and is not divided.
        r.Pixel = w / dwUnit;
        r.dwCutLeft = m_dwLeftCut / dwUnit;
        r.dwCutRight = m_dwRightCut / dwUnit;
        r.dwCutTop = m_dwTopCut;
        // The scaler's source is the line that remains after the cut.
        w -= m_dwLeftCut + m_dwRightCut;
    }
    if (m_blScaling)
        AddScaler(list, w, IsBinaryMode(b) || m_bQualityMode == 0, false);

    // Conversion needs both mode and depth to differ; a 24-bit device mode feeding another 24-bit
    // host mode gets no stage here.
    if (b != h.ScanMode && bits != h.BitsPerPixel) {
        bool blColor24 = false;
        bool blGray8 = false;
        // YCC lines are decoded to 24-bit colour first, so that they can share the colour branch
        // below.
        if (b == LX_SCANMODE_YCC422 && bits == 16) {
            auto& r = list.Add<CImageProcess_YCCDecodeParameter>(IPStage_BenchYCC422ToC24);
            r.Pixel = dwHostPixels;
            r.fYCCRPart = item.dGrayWeight[0];
            r.fYCCGPart = item.dGrayWeight[1];
            r.fYCCBPart = item.dGrayWeight[2];
            r.blApplyGamma = 0;
            blColor24 = true;
        } else if (b == LX_SCANMODE_COLOR && bits == 24) {
            blColor24 = true;
        } else if (b == LX_SCANMODE_GRAY && bits == 8) {
            blGray8 = true;
        }
        if (blColor24 && h.ScanMode != LX_SCANMODE_COLOR && h.BitsPerPixel != 24) {
            if (h.ScanMode == LX_SCANMODE_GRAY && h.BitsPerPixel == 16) {
                AddColorToGray(list, IPStage_C24ToG16, h, dwHostPixels);
            } else if (h.BitsPerPixel == 12 && h.Compression == kQ7YCCCompression) {
                AddYCCEncode(list, item, dwHostPixels);
            } else {
                AddColorToGray(list, IPStage_C24ToG8, h, dwHostPixels);
                // Lets the result go on to the binarize step: 24-bit colour for a line art host
                // passes through colour to gray and then the threshold.
                blGray8 = true;
            }
        }
        if (blGray8 && h.ScanMode != LX_SCANMODE_GRAY && h.BitsPerPixel != 8)
            AddBinarize(list, h, dwHostPixels);
    }
    AddModifyWidth(list, h);
}

void CScanner::InitializeBackgroundVariables(const LxScannerItemFields& item)
{
    BuildBackgroundList(item, false);
}

void CScanner::BuildBackgroundList(const LxScannerItemFields& item, bool blIRUV)
{
    Writer list(m_BackgroundList, m_bStageBlock + kBackgroundStart, kBackgroundRegion);
    const SCANPARAMETER_UNION& h = m_APScanParameter;
    const SCANPARAMETER_UNION& d = m_NewScanParameter;
    // The device's pixel multiple is a divisor below, so it must not be 0.
    const uint32_t g = GetPixelBoundaryFWSide(d);
    const uint32_t e = static_cast<uint32_t>(h.PixelNum);
    const uint8_t* pWidth = m_Inquiry.Ver2.bDimension[2];
    // The maximum width is stored as three bytes, highest first: 0x00, 0x0A, 0x28 is 2600.
    const uint64_t qwMaxWidth = uint64_t(pWidth[0]) << 16 | uint64_t(pWidth[1]) << 8 | pWidth[2];
    // Works out how wide the device's background lines are, rounded down to the pixel multiple.
    // With the feature, 2550 pixels and a multiple of 16 give 2544. Otherwise the maximum width,
    // counted at 300 dpi, is used: 2600 at 200 dpi is 1733, which becomes 1728.
    const uint64_t v = GetFeature(DF_BackgroundWidthMultiple)
                           ? g * (static_cast<uint32_t>(d.PixelNum) / g)
                           : g * (qwMaxWidth * d.XRes / 300 / g);
    if (v != e) {
        auto& r = list.Add<CImageProcess_ScaleParameter>(IPStage_NearestScale);
        r.dwSrcWidth = static_cast<uint32_t>(v);
        // Source and target length are equal, so the background is scaled in width alone.
        r.dwSrcLength = d.byBackgroundLines;
        r.dwDestLength = d.byBackgroundLines;
        r.dwDestWidth = e;
        r.dwBitsPerPixel = d.BitsPerPixel;
        r.blFixedRate = 0;
    }

    const uint32_t dwDevice = BackgroundBaseMode(d.ScanMode, true, blIRUV);
    const uint32_t dwHost = BackgroundBaseMode(h.ScanMode, false, blIRUV);
    if (dwDevice != dwHost && d.BitsPerPixel != h.BitsPerPixel) {
        bool blGray8 = dwDevice == LX_SCANMODE_GRAY && d.BitsPerPixel == 8;
        const bool blColor24 = dwDevice == LX_SCANMODE_COLOR && d.BitsPerPixel == 24;
        // These models turn colour into 8-bit gray and nothing else, so a binary background is
        // made just from a device that already sends gray.
        if (blIRUV) {
            if (blColor24 && dwHost == LX_SCANMODE_GRAY && h.BitsPerPixel == 8)
                AddColorToGray(list, IPStage_C24ToG8, h, e);
        } else if (blColor24) {
            if (dwHost == LX_SCANMODE_GRAY && h.BitsPerPixel == 16) {
                AddColorToGray(list, IPStage_C24ToG16, h, e);
            } else if (dwHost == LX_SCANMODE_YCC422 && h.BitsPerPixel == 12 && h.Compression == 0) {
                AddYCCEncode(list, item, e);
            } else {
                AddColorToGray(list, IPStage_C24ToG8, h, e);
                blGray8 = true;
            }
        }
        if (blGray8 && dwHost != LX_SCANMODE_GRAY && h.BitsPerPixel != 8)
            AddBinarize(list, h, e);
    }
    // This stands outside the conversion block, so it is added even when device and host modes
    // agree and no other stage is needed.
    if (!blIRUV && dwHost == LX_SCANMODE_COLOR && h.BitsPerPixel == 24) {
        auto& r = list.Add<CImageProcess_PixelParameter>(IPStage_BackgroundColorUnpack);
        r.Pixel = e;
    }
}

// Fills two lists from one set of decisions: the image list, and a list for the extra plane that
// gets a scaler whenever the image does, so both keep the same size. No cut stage is made here, so
// scaling starts from the device's full width.
void CScanner::BuildIRUVImageLists(const LxScannerItemFields&)
{
    Writer list(m_ImageList, m_bStageBlock, kImageRegion);
    Writer iruv(m_IRUVList, m_bStageBlock + kIRUVStart, kIRUVRegion);
    const SCANPARAMETER_UNION& h = m_APScanParameter;
    const SCANPARAMETER_UNION& d = m_NewScanParameter;
    const uint32_t dwHostPixels = static_cast<uint32_t>(h.PixelNum);

    if (m_blScaling) {
        const bool blNearest = IsBinaryMode(d.ScanMode) || m_bQualityMode == 0;
        // True with bit 2 set and bit 0 clear: 0x4 and 0x6 qualify, 0x5 doesn't. The scaler then
        // gets the resolution ratio as well as the lengths.
        const bool blContinuous = (h.CtrlMode & 0x4) != 0 && (h.CtrlMode & 0x1) == 0;
        const CImageProcess_ScaleParameter& scaler =
            AddScaler(list, static_cast<uint32_t>(d.PixelNum), blNearest, blContinuous);
        // The infrared or ultraviolet plane is one 8-bit channel.
        auto& plane = iruv.Add<CImageProcess_ScaleParameter>(blNearest ? IPStage_NearestScale : IPStage_BiLinearScale);
        // Copying the whole record keeps both scalers in step; the depth must be set afterwards,
        // or the copy would bring back the image's, such as 24.
        plane = scaler;
        plane.dwBitsPerPixel = 8;
    }
    if (d.ScanMode != h.ScanMode) {
        // The extra plane is present on both sides, so just the colour part is turned into gray.
        if ((d.ScanMode == LX_SCANMODE_COLOR_IR_UV && h.ScanMode == LX_SCANMODE_GRAY_IR_UV) ||
            (d.ScanMode == LX_SCANMODE_COLOR_IR && h.ScanMode == LX_SCANMODE_GRAY_IR)) {
            AddColorToGray(list, IPStage_C24ToG8, h, dwHostPixels);
        } else if (d.ScanMode == LX_SCANMODE_GRAY &&
                   (h.ScanMode == LX_SCANMODE_LINEART || h.ScanMode == LX_SCANMODE_HALFTONE)) {
            AddBinarize(list, h, dwHostPixels);
        } else if (d.ScanMode == LX_SCANMODE_GRAY && h.ScanMode == LX_SCANMODE_DIFFUSION) {
            // AddBinarize covers line art and halftone alone, so error diffusion is added here;
            // its record needs no more than the pixel count.
            list.Add<CImageProcess_PixelParameter>(IPStage_G8ToErrorDiffusion).Pixel = dwHostPixels;
        }
    }
    AddModifyWidth(list, h);
}
