/*
 * Checks which image-processing stages a scanner sets up, in which order and with which
 * parameters, when the record the host asks for differs from the record the device delivers. The
 * table-driven cases go through one helper: it gives a probe scanner its inquiry reply and job,
 * lets the case adjust it, initializes the image or background variables, and then reads the stage
 * list back. That order matters, as the variables are computed from what was set before. Two
 * further tests drive the probe by hand, for a bad halftone count and for the choice of list by
 * side.
 */
#include "StageListProbe.h"

#include <functional>
#include <string>

namespace {

using Codes = std::vector<uint32_t>;
using Check = std::function<void(const StageList&)>;

// The probe gets these lists as bare pointers without a length, so DF_End has to close each one,
// even the list that holds no feature.
constexpr Device_Features kNoFeatures[] = {DF_End};
constexpr Device_Features kDriverHalftone[] = {DF_DriverHalftone, DF_End};
constexpr Device_Features kDeviceJPEG[] = {DF_DeviceJPEG, DF_End};
constexpr Device_Features kWidthMultiple[] = {DF_BackgroundWidthMultiple, DF_End};

// One row of a table. The host record is what the stages must produce and the device record is
// what they start from. An empty setUp or check is skipped, so rows that need neither pass
// nullptr.
struct ListCase {
    std::string name;
    const Device_Features* pFeatures;
    SCANPARAMETER_UNION host;
    SCANPARAMETER_UNION device;
    std::function<void(StageListProbe&)> setUp;   // cuts, scaling, line counts
    Codes codes;
    Check check;
};

// Takes the record by value and returns the changed copy, so a record shared by several rows, such
// as gray8, stays as it was.
SCANPARAMETER_UNION With(SCANPARAMETER_UNION p, const std::function<void(SCANPARAMETER_UNION&)>& change)
{
    change(p);
    return p;
}

// The three fractions come back as the YCC parts for R, G and B in the encode and decode rows.
// They are exact in binary.
const LxScannerItemFields kItem{{0.25, 0.5, 0.25}, 0};

// Runs one row on a new scanner, so cuts, scaling or line counts set by one row can't reach the
// next.
void ExpectList(const ListCase& c, bool blBackground)
{
    SCOPED_TRACE(c.name);
    StageListProbe scanner(c.pFeatures);
    LX_InquiryData_UNION q = ValidInquiry();
    // The width is stored high byte first: 0x09 * 256 + 0x60 = 2304 + 96 = 2400. The background
    // rows depend on this number, as their source width comes from it and not from the device
    // record.
    q.Ver2.bDimension[2][1] = 0x09;   // maximum width 2400 (1/300 inch)
    q.Ver2.bDimension[2][2] = 0x60;
    scanner.SetInquiry(q);
    scanner.SetJob(c.host, c.device);
    // The adjustments come after the job is set and before the variables are initialized, so the
    // computed stages see them.
    if (c.setUp)
        c.setUp(scanner);
    if (blBackground)
        scanner.InitializeBackgroundVariables(kItem);
    else
        scanner.InitializeImageVariables(kItem);
    const StageList list = blBackground ? BackgroundList(scanner) : ImageList(scanner);
    EXPECT_EQ(list.Codes(), c.codes);
    if (c.check)
        c.check(list);
    EXPECT_TRUE(list.Builds());
}

} // namespace

// A stage appears only where the two records differ. Where several are needed their order counts:
// cutting comes before scaling, and colour becomes gray before it becomes line art.
TEST(ImageStageList, StagesByHostAndDeviceRecords)
{
    const SCANPARAMETER_UNION gray8 = ScanRecord(2, 8);
    const SCANPARAMETER_UNION color24 = ScanRecord(4, 24);
    const ListCase cases[] = {
        {"same record, no stage", kNoFeatures, gray8, gray8, nullptr, {}, nullptr},
        {"one padding byte more per line", kNoFeatures, With(gray8, [](auto& p) { p.BytesPerLine += 1; }), gray8,
         nullptr, {IPStage_ModifyWidth},
         [](const StageList& l) {
             // The source length is the device's line and the destination length the host's, so
             // the one extra byte is filled with the padding value 0.
             const auto& r = l.Record<CImageProcess_ModifyWidthParameter>(0);
             EXPECT_EQ(r.dwSrcBytesPerLine, 2400u);
             EXPECT_EQ(r.dwDstBytesPerLine, 2401u);
             EXPECT_EQ(r.bPaddingValue, 0);
         }},
        {"line art cut in bytes", kNoFeatures, ScanRecord(0, 1, 2400), ScanRecord(0, 1, 2416),
         [](StageListProbe& s) { s.SetCuts(8, 8, 0); }, {IPStage_CutImage},
         [](const StageList& l) {
             // Line art packs eight pixels in a byte and is cut in whole bytes: 2416 / 8 = 302
             // bytes per line, and a cut of 8 pixels is 1 byte on each side. That leaves 300
             // bytes, the host's 2400 pixels.
             const auto& r = l.Record<CImageProcess_CutImageParameter>(0);
             EXPECT_EQ(r.Pixel, 302u);
             EXPECT_EQ(r.dwCutLeft, 1u);
             EXPECT_EQ(r.dwCutRight, 1u);
             EXPECT_EQ(r.blColor, 0);
         }},
        {"colour cut then scaled from the cut width", kNoFeatures, ScanRecord(4, 24, 1000), ScanRecord(4, 24, 2416),
         [](StageListProbe& s) {
             // Cuts 16 pixels on one side and 2 of the 3002 lines, which leaves 2400 by 3000 for
             // the scaler.
             s.SetCuts(0, 16, 0);
             s.SetScaling(true);
             s.SetLines(3002, 2);
         },
         {IPStage_CutImage, IPStage_BiLinearScale},
         [](const StageList& l) {
             EXPECT_EQ(l.Record<CImageProcess_CutImageParameter>(0).blColor, 1);
             EXPECT_EQ(l.Record<CImageProcess_CutImageParameter>(0).Pixel, 2416u);
             // The scaler is the second stage, so its source is what the cut leaves: 2416 - 16 =
             // 2400 pixels, not the device's 2416. Likewise the length is 3002 - 2 = 3000 lines.
             // The resolutions agree vertically, so the length stays 3000.
             const auto& s = l.Record<CImageProcess_ScaleParameter>(1);
             EXPECT_EQ(s.dwSrcWidth, 2400u);
             EXPECT_EQ(s.dwDestWidth, 1000u);
             EXPECT_EQ(s.dwSrcLength, 3000u);
             EXPECT_EQ(s.dwDestLength, 3000u);
             EXPECT_EQ(s.dwBitsPerPixel, 24u);
             EXPECT_EQ(s.blFixedRate, 0);
         }},
        {"unknown length scales at a fixed rate", kNoFeatures,
         With(ScanRecord(2, 8, 1200), [](auto& p) { p.YRes = 150; }), ScanRecord(2, 8, 2400),
         [](StageListProbe& s) {
             s.SetScaling(true);
             // With no line count there is no source or destination length from which a vertical
             // ratio could be taken.
             s.SetLines(LX_UNKNOWN_LENGTH, 0);
         },
         {IPStage_BiLinearScale},
         [](const StageList& l) {
             const auto& s = l.Record<CImageProcess_ScaleParameter>(0);
             // The ratio then comes from the vertical resolutions, host over device: 150 / 300,
             // one line out for two lines in.
             EXPECT_EQ(s.blFixedRate, 1);
             EXPECT_EQ(s.dwYRateFraction[0], 150u);
             EXPECT_EQ(s.dwYRateFraction[1], 300u);
         }},
        {"line art scales by the nearest pixel", kNoFeatures, ScanRecord(0, 1, 1200), ScanRecord(0, 1, 2400),
         [](StageListProbe& s) { s.SetScaling(true); }, {IPStage_NearestScale}, nullptr},
        {"without quality mode gray scales by the nearest pixel", kNoFeatures, ScanRecord(2, 8, 1200), gray8,
         [](StageListProbe& s) {
             // Quality mode must be switched off here explicitly: the 8-bit gray row above leaves
             // it alone and gets the bilinear scaler.
             s.SetScaling(true);
             s.SetQualityMode(false);
         },
         {IPStage_NearestScale}, nullptr},
        {"colour to 8-bit gray", kNoFeatures, With(gray8, [](auto& p) { p.ColorFilter = 2; }), color24, nullptr,
         {IPStage_C24ToG8},
         [](const StageList& l) {
             // The three weights add up to 1 (0.212671 + 0.71516 + 0.072169), so white keeps its
             // full value in gray. The host's colour filter is handed on unchanged in the same
             // record.
             const auto& r = l.Record<CImageProcess_ColorToGrayParameter>(0);
             EXPECT_EQ(r.Pixel, 2400u);
             EXPECT_DOUBLE_EQ(r.CofficientR, 0.212671);
             EXPECT_DOUBLE_EQ(r.CofficientG, 0.71516);
             EXPECT_DOUBLE_EQ(r.CofficientB, 0.072169);
             EXPECT_EQ(r.ColorFilter, 2u);
         }},
        {"colour to 16-bit gray", kNoFeatures, ScanRecord(2, 16), color24, nullptr, {IPStage_C24ToG16}, nullptr},
        {"colour to line art", kNoFeatures, ScanRecord(0, 1), color24, nullptr,
         {IPStage_C24ToG8, IPStage_G8ToLineart},
         [](const StageList& l) { EXPECT_EQ(l.Record<CImageProcess_LineartParameter>(1).bThreshold, 128); }},
        {"colour to Q7 YCC", kNoFeatures,
         With(ScanRecord(0x1000004, 12), [](auto& p) { p.Compression = 0x0102; }), color24, nullptr,
         {IPStage_C24ToQ7YCC},
         [](const StageList& l) {
             // The fractions are those of kItem, which shows that the item's own values reach the
             // encoder.
             const auto& r = l.Record<CImageProcess_YCCEncodeParameter>(0);
             EXPECT_DOUBLE_EQ(r.fYCCRPart, 0.25);
             EXPECT_DOUBLE_EQ(r.fYCCGPart, 0.5);
         }},
        {"YCC 4:2:2 decoded to colour", kNoFeatures, color24, ScanRecord(0x1000004, 16), nullptr,
         {IPStage_BenchYCC422ToC24},
         [](const StageList& l) {
             // Decoding takes its fractions from kItem as well. Gamma is left off in this stage.
             const auto& r = l.Record<CImageProcess_YCCDecodeParameter>(0);
             EXPECT_EQ(r.Pixel, 2400u);
             EXPECT_DOUBLE_EQ(r.fYCCBPart, 0.25);
             EXPECT_EQ(r.blApplyGamma, 0);
         }},
        {"device halftone pattern by table entry", kNoFeatures,
         With(ScanRecord(1, 1), [](auto& p) { p.DitherIndex = 3; }), gray8, nullptr, {IPStage_G8ToHalftone},
         [](const StageList& l) {
             // Without the driver halftone feature the index is used as it stands: 3 stays 3. The
             // next row asks for 4, which is past the device's count, and gets no stage at all.
             const auto& r = l.Record<CImageProcess_HalftoneParameter>(0);
             EXPECT_EQ(r.bTableIndex, 3);
             EXPECT_EQ(r.blCustomHalftoneTable, 0);
         }},
        {"a pattern past the device's count makes no halftone", kNoFeatures,
         With(ScanRecord(1, 1), [](auto& p) { p.DitherIndex = 4; }), gray8, nullptr, {}, nullptr},
        {"driver halftone pattern is the index less one", kDriverHalftone,
         With(ScanRecord(1, 1), [](auto& p) { p.DitherIndex = 5; }), gray8, nullptr, {IPStage_G8ToHalftone},
         [](const StageList& l) { EXPECT_EQ(l.Record<CImageProcess_HalftoneParameter>(0).bTableIndex, 4); }},
        {"driver halftone index 0 is the first pattern", kDriverHalftone, ScanRecord(1, 1), gray8, nullptr,
         {IPStage_G8ToHalftone},
         [](const StageList& l) { EXPECT_EQ(l.Record<CImageProcess_HalftoneParameter>(0).bTableIndex, 0); }},
        {"device JPEG colour is colour", kDeviceJPEG, color24, ScanRecord(0x4000004, 24), nullptr, {}, nullptr},
        {"device JPEG colour to gray", kDeviceJPEG, gray8, ScanRecord(0x4000004, 24), nullptr, {IPStage_C24ToG8},
         nullptr},
    };
    for (const ListCase& c : cases)
        ExpectList(c, false);
}

// A halftone count that would reach beyond the reply must be treated as no patterns, not read.
// Index 2 is below the 3 that works with an intact reply, so only the changed count can explain
// the empty list.
TEST(ImageStageList, AHalftoneTableOutsideTheReplyHasNoPatterns)
{
    StageListProbe scanner(kNoFeatures);
    scanner.SetInquiry(ValidInquiry());
    scanner.StoredInquiry().bData[180] = 200;   // the count runs past the reply's length
    scanner.SetJob(With(ScanRecord(1, 1), [](auto& p) { p.DitherIndex = 2; }), ScanRecord(2, 8));
    scanner.InitializeImageVariables(kItem);
    EXPECT_TRUE(ImageList(scanner).Codes().empty());
}

// Background lines use their own list. Its differences from the image list show in the rows:
// colour to colour needs an unpack stage, and the source width follows the device's maximum width
// unless the width-multiple feature is set.
TEST(BackgroundStageList, StagesByHostAndDeviceRecords)
{
    const SCANPARAMETER_UNION color24 = ScanRecord(4, 24);
    const ListCase cases[] = {
        {"the device's full width scaled to the host's", kNoFeatures, ScanRecord(2, 8, 1200),
         With(ScanRecord(2, 8, 1200), [](auto& p) { p.byBackgroundLines = 4; }), nullptr, {IPStage_NearestScale},
         [](const StageList& l) {
             const auto& s = l.Record<CImageProcess_ScaleParameter>(0);
             EXPECT_EQ(s.dwSrcWidth, 2400u);   // maximum width at 300 dpi, a multiple of 2
             EXPECT_EQ(s.dwDestWidth, 1200u);
             // Both lengths are the 4 background lines of the device record, so only the width
             // changes, from 2400 to 1200.
             EXPECT_EQ(s.dwSrcLength, 4u);
             EXPECT_EQ(s.dwDestLength, 4u);
             EXPECT_EQ(s.dwBitsPerPixel, 8u);
         }},
        {"a width multiple of the scan width needs no scaler", kWidthMultiple, ScanRecord(2, 8, 2400),
         ScanRecord(2, 8, 2401), nullptr, {}, nullptr},
        {"colour background unpacked", kNoFeatures, color24, color24, nullptr, {IPStage_BackgroundColorUnpack},
         [](const StageList& l) { EXPECT_EQ(l.Record<CImageProcess_PixelParameter>(0).Pixel, 2400u); }},
        {"colour to gray", kNoFeatures, ScanRecord(2, 8), color24, nullptr, {IPStage_C24ToG8}, nullptr},
        {"colour to 16-bit gray", kNoFeatures, ScanRecord(2, 16), color24, nullptr, {IPStage_C24ToG16}, nullptr},
        {"colour to Q7 YCC", kNoFeatures, ScanRecord(0x1000004, 12), color24, nullptr, {IPStage_C24ToQ7YCC},
         nullptr},
        {"colour to line art", kNoFeatures, ScanRecord(0, 1), color24, nullptr,
         {IPStage_C24ToG8, IPStage_G8ToLineart}, nullptr},
        {"gray to a pattern the device lacks", kNoFeatures,
         With(ScanRecord(1, 1), [](auto& p) { p.DitherIndex = 9; }), ScanRecord(2, 8), nullptr, {}, nullptr},
        {"device JPEG colour counts as colour", kNoFeatures, color24, ScanRecord(0x5000004, 24), nullptr,
         {IPStage_BackgroundColorUnpack}, nullptr},
        {"CCITT line art counts as line art", kNoFeatures, ScanRecord(0, 1), ScanRecord(0xB000000, 8), nullptr, {},
         nullptr},
    };
    for (const ListCase& c : cases)
        ExpectList(c, true);
}

// Sides 0 and 1 give the image list and sides 2 and 3 the scaling one, all after the same
// transform. A side past 3 gives an empty list with a null pointer, not an error.
TEST(StageLists, SidesAndTheTransform)
{
    StageListProbe scanner(kNoFeatures);
    scanner.SetInquiry(ValidInquiry());
    SCANPARAMETER_UNION host = ScanRecord(2, 8);
    host.BytesPerLine += 4;
    scanner.SetAPScanParameter(&host);
    // The same item goes through the transform twice. The first call takes the request and clears
    // it, so the second finds 0 and scale-up is off again.
    LxScannerItemFields item;
    item.dwScaleUpRequest = 1;
    scanner.TransformScanParameter(item);
    // The request is taken by one job.
    EXPECT_TRUE(scanner.IsScaleUp());
    EXPECT_EQ(item.dwScaleUpRequest, 0u);
    scanner.TransformScanParameter(item);
    EXPECT_FALSE(scanner.IsScaleUp());

    for (uint32_t side : {0u, 1u})
        EXPECT_EQ(ImageList(scanner, side).Codes(), Codes{IPStage_ModifyWidth});
    for (uint32_t side : {2u, 3u})
        EXPECT_EQ(ImageList(scanner, side).Codes(), Codes{IPStage_NearestScale});
    const StageList none = ImageList(scanner, 4);
    EXPECT_EQ(none.dwCount, 0u);
    EXPECT_EQ(none.pList, nullptr);
    EXPECT_EQ(IRUVList(scanner).dwCount, 0u);
}
