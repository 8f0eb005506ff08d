// The thin models: the device table's models with their resolution snapping
// and mode substitution, and the other thin models' own slots.
#include "ClassicScanFixture.h"

#include "classic/models/ThinModels.h"
#include "core/DbgSeams.h"

#include <functional>
#include <memory>

namespace {

// One model with one request. The request function edits or replaces a default grey 300 dpi
// record, and check looks at what the model made of it: D is the device parameter and w the values
// derived along with it.
struct ThinCase {
    const char* pszName;
    CScanner* (*pfnCreate)();
    InquiryBytes inquiry;
    std::function<void(tagScanParameter&)> request;
    std::function<void(const tagScanParameter& D, const ClassicDerivation& w)> check;
};

// blRaised is 1 whenever the model scans at another resolution than the host asked for, also when
// that is a lower one: 1200 goes down to 600 on CKapok, and 250 to 200 on COlivewood.
void Resolution(const tagScanParameter& D, const ClassicDerivation& w, uint16_t wX, uint16_t wY, uint8_t blRaised)
{
    EXPECT_EQ(D.XRes, wX);
    EXPECT_EQ(D.YRes, wY);
    EXPECT_EQ(w.blResolutionRaised, blRaised);
}

// The returned lambda captures the resolutions by value, since it runs long after this function
// has returned. It replaces the whole record, so whatever was set in it before is lost.
auto Colour(uint16_t wX, uint16_t wY) { return [=](tagScanParameter& p) { p = Request(4, 24, wX, wY); }; }
auto Grey(uint16_t wX, uint16_t wY) { return [=](tagScanParameter& p) { p = Request(2, 8, wX, wY); }; }

// A resolution the model lacks moves to one it has, usually the next higher: on CKapok 200 becomes
// 300 and 400 becomes 600, while 1200 ends at 600. A supported pair such as 600 by 300 stays
// unequal, but 300 by 50 becomes 75 in both directions.
const ThinCase kCases[] = {
    {"KapokColour200", &CKapok::Create, {}, Colour(200, 200),
     [](const tagScanParameter& D, const ClassicDerivation& w) { Resolution(D, w, 300, 300, 1); }},
    {"KapokColour400", &CKapok::Create, {}, Colour(400, 400),
     [](const tagScanParameter& D, const ClassicDerivation& w) { Resolution(D, w, 600, 600, 1); }},
    {"KapokColour1200", &CKapok::Create, {}, Colour(1200, 1200),
     [](const tagScanParameter& D, const ClassicDerivation& w) { Resolution(D, w, 600, 600, 1); }},
    {"KapokKeeps600By300", &CKapok::Create, {}, Colour(600, 300),
     [](const tagScanParameter& D, const ClassicDerivation& w) { Resolution(D, w, 600, 300, 0); }},
    {"Kapok300By50GoesTo75", &CKapok::Create, {}, Colour(300, 50),
     [](const tagScanParameter& D, const ClassicDerivation& w) { Resolution(D, w, 75, 75, 1); }},
    {"NutmegGrey800", &CNutmeg::Create, {}, Grey(800, 800),
     [](const tagScanParameter& D, const ClassicDerivation& w) { Resolution(D, w, 1200, 1200, 1); }},
    {"NutmegGrey300By150", &CNutmeg::Create, {}, Grey(300, 150),
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         // A supported pair in grey needs neither another resolution nor extra pixels, so the
         // width stays at 2550.
         Resolution(D, w, 300, 150, 0);
         EXPECT_EQ(D.PixelNum, 2550);
     }},
    {"NutmegHalftoneScansGrey", &CNutmeg::Create, {},
     [](tagScanParameter& p) {
         // Request() has to come first, because it overwrites the whole record and would wipe the
         // pattern number.
         p = Request(1, 1, 300, 300);
         p.HTPatternNo = 3;
     },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         EXPECT_EQ(D.ScanMode, 2);
         EXPECT_EQ(D.BitPerPixel, 8);
         // The device scans grey, so it gets no pattern. The halftone is left to the host side.
         EXPECT_EQ(D.HTPatternNo, 0);
         EXPECT_EQ(D.PixelNum, 2560);   // up to the halftone multiple 16
         EXPECT_EQ(w.dwAddedPixelsRight, 10u);
     }},
    {"PecanLineartScansColour", &CPecan::Create, {}, [](tagScanParameter& p) { p = Request(0, 1, 600, 600); },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         EXPECT_EQ(D.ScanMode, 4);
         EXPECT_EQ(D.BitPerPixel, 24);
         Resolution(D, w, 600, 600, 0);
         // The width follows the mode the host asked for and not the colour mode of the scan: 8.5
         // * 600 = 5100 goes up to the lineart multiple 32, which is 160 * 32 = 5120.
         EXPECT_EQ(D.PixelNum, 5120);
     }},
    {"PecanGreyScansColour", &CPecan::Create, {}, Grey(300, 300),
     [](const tagScanParameter& D, const ClassicDerivation&) {
         EXPECT_EQ(D.ScanMode, 4);
         EXPECT_EQ(D.BitPerPixel, 24);
         EXPECT_EQ(D.XRes, 300);
     }},
    {"PecanBackgroundLinesInEveryMethod", &CPecan::Create, {},
     [](tagScanParameter& p) {
         // Method 2 is the flatbed. CPecan asks for a background line even there, whereas
         // COlivewood further down does so only for the feeder.
         p.ScanMethod = 2;
         p.byBackgroundLines = 0;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byBackgroundLines, 1); }},
    {"KapokHasNoBackgroundRule", &CKapok::Create, {}, [](tagScanParameter& p) { p.byBackgroundLines = 0; },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byBackgroundLines, 0); }},
    {"KapokHasNoTK551Limit", &CKapok::Create, {{91, 0x80}},
     LongGreyAt600,
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.Length, 6000); }},
    {"NetworkMFPScansLineartAsGrey", &CNetworkMFP::Create, {}, [](tagScanParameter& p) { p = Request(0, 1, 300, 300); },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         EXPECT_EQ(D.ScanMode, 2);
         // The same rounding as for lineart on the device: 2550 goes up to 80 * 32 = 2560, and the
         // 10 extra pixels are all on the right.
         EXPECT_EQ(D.PixelNum, 2560);
         EXPECT_EQ(w.dwAddedPixelsRight, 10u);
     }},
    {"NetworkMFPHasFeature55", &CNetworkMFP::Create, {{91, 0x80}},
     LongGreyAt600,
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.Length, 6000); }},
    {"LindenNoBatchDuplexIsTwoPages", &CLindenNoBatch::Create, {},
     [](tagScanParameter& p) {
         // The page count of the host is overwritten: 9 becomes 2 for duplex method 4, and 1 for
         // the single-sided request of the next case.
         p.ScanMethod = 4;
         p.byPagesThisJob = 9;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byPagesThisJob, 2); }},
    {"LindenNoBatchSimplexIsOnePage", &CLindenNoBatch::Create, {}, [](tagScanParameter& p) { p.byPagesThisJob = 9; },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byPagesThisJob, 1); }},
    {"Olivewood250ScansAt200", &COlivewood::Create, {}, [](tagScanParameter& p) { p = Request(0, 1, 250, 250); },
     [](const tagScanParameter& D, const ClassicDerivation& w) {
         Resolution(D, w, 200, 200, 1);
         EXPECT_EQ(D.ScanMode, 2);
         // In numbers: 8.5 * 200 = 1700, up to 54 * 32 = 1728, plus 2 * 32 = 1792.
         EXPECT_EQ(D.PixelNum, 1792);   // 1700 up to the lineart multiple 32, and its two margins
     }},
    {"Olivewood150Stays", &COlivewood::Create, {}, Grey(150, 150),
     [](const tagScanParameter& D, const ClassicDerivation& w) { Resolution(D, w, 150, 150, 0); }},
    {"Olivewood60GoesTo75", &COlivewood::Create, {}, Grey(60, 60),
     [](const tagScanParameter& D, const ClassicDerivation& w) { Resolution(D, w, 75, 75, 1); }},
    {"OlivewoodBackgroundLinesInTheFeeder", &COlivewood::Create, {},
     [](tagScanParameter& p) { p.byBackgroundLines = 0; },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byBackgroundLines, 1); }},
    {"OlivewoodNoBackgroundLinesOnTheFlatbed", &COlivewood::Create, {},
     [](tagScanParameter& p) {
         p.byBackgroundLines = 0;
         p.ScanMethod = 2;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byBackgroundLines, 0); }},
    {"OlivewoodTK551Limit", &COlivewood::Create, {{91, 0x81}},
     LongGreyAt600,
     [](const tagScanParameter& D, const ClassicDerivation&) {
         // The length is cut from 6000 to 4200 and the line count has to follow it. At 600 dpi
         // there are two lines to a unit of length, so 4200 gives 8400.
         EXPECT_EQ(D.Length, 4200);
         EXPECT_EQ(D.LineNum, 8400);
     }},
    {"RowanBackgroundLinesForJPEG", &CRowan::Create, {},
     [](tagScanParameter& p) {
         // The JPEG colour mode on the flatbed also gets its background line.
         p = Request(8, 24, 300, 300);
         p.ScanMethod = 2;
         p.byBackgroundLines = 0;
     },
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.byBackgroundLines, 1); }},
    {"RowanHasNoTK551Limit", &CRowan::Create, {{91, 0x80}},
     LongGreyAt600,
     [](const tagScanParameter& D, const ClassicDerivation&) { EXPECT_EQ(D.Length, 6000); }},
};

// Found by GoogleTest through the argument type, so a failing case is reported by its name and not
// as a dump of the struct's bytes.
void PrintTo(const ThinCase& c, std::ostream* os) { *os << c.pszName; }

class ThinModelTest : public ClassicScanTest, public ::testing::WithParamInterface<ThinCase> {
protected:
    void SetUp() override
    {
        ClassicScanTest::SetUp();
        // Names a path that is not expected to exist, so that a debug configuration on the test
        // machine cannot influence the results. TearDown clears it again before the base class
        // cleans up.
        LxSeamSetDebugConfigFile("/nonexistent/Debug.conf");
    }
    void TearDown() override
    {
        LxSeamSetDebugConfigFile(nullptr);
        ClassicScanTest::TearDown();
    }
};

} // namespace

TEST_P(ThinModelTest, DeviceParameter)
{
    const ThinCase& c = GetParam();
    UseInquiry(c.inquiry);
    // The factory returns a bare pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    const std::unique_ptr<CScanner> model(c.pfnCreate());
    // The model must be the current one before the request is handed over, as code outside the
    // object looks it up through this global.
    pScanner = model.get();
    tagScanParameter request = Request(2, 8, 300, 300);
    c.request(request);
    model->SetScanParameter(&request);
    c.check(DeviceParameter(*model), CScannerProbe::Derivation(*model));
    tagScanParameter kept;
    // The substitutions belong in the device parameter only. Comparing every byte of the saved
    // record shows that resolution, mode and page count were not changed in the host's copy.
    model->GetSaveScanParameter(&kept);
    EXPECT_EQ(std::memcmp(&kept, &request, sizeof kept), 0);   // the host's record stays as given
}

// The case names become part of the test names, so they have to be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ThinModelTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ThinCase>& info) { return info.param.pszName; });

// A plain TEST_F on a fixture that also serves TEST_P. It has no parameter, so GetParam() must not
// be called here.
TEST_F(ThinModelTest, TableModelsReadWithTheirSizeAndPecanConvertsColourBack)
{
    const std::unique_ptr<CScanner> pecan(CPecan::Create());
    pScanner = pecan.get();
    const tagScanParameter request = Request(0, 1, 600, 600);
    pecan->SetScanParameter(&request);
    EXPECT_EQ(pecan->GetTransferSize(), 0x10000u);   // the base would scale it by the depth
    unsigned dwCount = 0;
    CImageProcess_InitializeParameter* pList = nullptr;
    pecan->GetImageProcessVariable(LX_LIST_FRONT_PAGE, &dwCount, &pList);
    // Must stop the test on a mismatch, since the four entries are indexed right below. The order
    // undoes the substitution: gamma and cut work on the colour scan, then colour becomes grey,
    // and grey becomes the lineart the host asked for.
    ASSERT_EQ(dwCount, 4u);
    EXPECT_EQ(pList[0].dwStageCode, uint32_t(IPStage_SWGamma));
    EXPECT_EQ(pList[1].dwStageCode, uint32_t(IPStage_CutImage));
    EXPECT_EQ(pList[2].dwStageCode, uint32_t(IPStage_C24ToG8));
    EXPECT_EQ(pList[3].dwStageCode, uint32_t(IPStage_G8ToLineart));
    const auto& grey = *static_cast<const CImageProcess_ColorToGrayParameter*>(pList[2].pParameter);
    EXPECT_DOUBLE_EQ(grey.CofficientR, 0.212671);
    EXPECT_DOUBLE_EQ(grey.CofficientG, 0.71516);
    EXPECT_DOUBLE_EQ(grey.CofficientB, 0.072169);
    // The conversion runs after the cut, so the 5120 scanned pixels are back to the host's 5100.
    EXPECT_EQ(grey.Pixel, 5100u);

    const std::unique_ptr<CScanner> maple(CMapleMPlus::Create()), linden(CLinden::Create());
    EXPECT_EQ(maple->GetEndorserErrorCancelLevel(), 3u);
    EXPECT_EQ(linden->GetEndorserErrorCancelLevel(), 1u);
}
