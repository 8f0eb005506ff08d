// The stages that keep page state: a page processed in one call equals the same page processed
// in random strips (whole lines, some of them empty) after Reset.
#include "ChainHarness.h"

#include <random>

namespace {

// One chain of stages and the page it is fed: dwLineBytes times dwPageLines is the whole input.
struct StripCase {
    const char* pszWhat;
    std::vector<StageRequest> stages;
    uint32_t dwLineBytes;
    uint32_t dwPageLines;
    // The page length must be a multiple of it too, since the last strip is cut to the lines that
    // remain.
    uint32_t dwUnit = 1;             // strips hold whole multiples of this many lines
    bool blRepeatLine = false;       // every line of the page the same
};

std::vector<StripCase> Cases()
{
    CImageProcess_HalftoneParameter halftone{};
    halftone.Pixel = 16;
    halftone.bTableIndex = 7;
    CImageProcess_PixelParameter diffusion{};
    diffusion.Pixel = 16;
    CImageProcess_CutImageParameter cut{};
    cut.blColor = 1;
    cut.Pixel = 7;
    // One pixel off each side leaves 5 of the 7, the width that the line difference and the scale
    // of the combined chain work on.
    cut.dwCutLeft = 1;
    cut.dwCutRight = 1;
    cut.dwCutTop = 3;
    CImageProcess_CutImageParameter delayed = cut;
    delayed.blDelayCutTop = 1;
    CImageProcess_LineDifferenceParameter diff{};
    diff.Pixel = 5;
    diff.dwSkipLines[0] = 1;
    diff.dwSkipLines[1] = 5;
    CImageProcess_ColorToGrayParameter gray{};
    gray.Pixel = 16;
    gray.CofficientR = 0.299;
    gray.CofficientG = 0.587;
    gray.CofficientB = 0.114;
    // The combined chain scales to 8 pixels before it halftones, so only the width differs from
    // the single-stage record.
    CImageProcess_HalftoneParameter halftone8 = halftone;
    halftone8.Pixel = 8;
    return {
        {"halftone", {{IPStage_G8ToHalftone, halftone}}, 16, 40},
        // The look-ahead of error diffusion stops at the strip's last line: repeat one line.
        {"error diffusion", {{IPStage_G8ToErrorDiffusion, diffusion}}, 16, 40, 1, true},
        {"cut", {{IPStage_CutImage, cut}}, 21, 20},
        {"cut, delayed top", {{IPStage_CutImage, delayed}}, 21, 20},
        {"line difference", {{IPStage_LineDifference, diff}}, 15, 30},
        {"nearest 1:2", {{IPStage_NearestScale, ScaleRecord(5, 50, 10, 100, 24)}}, 15, 50},
        {"nearest 2:1", {{IPStage_NearestScale, ScaleRecord(16, 100, 8, 50, 1)}}, 2, 100, 2},
        {"nearest fixed 1/2", {{IPStage_NearestScale, FixedRate(10, 5, 1, 2, 8)}}, 10, 40, 2},
        {"bilinear 61:41", {{IPStage_BiLinearScale, ScaleRecord(9, 61, 6, 41, 24)}}, 27, 61},
        {"bilinear 41:81", {{IPStage_BiLinearScale, ScaleRecord(6, 41, 11, 81, 8)}}, 6, 41},
        {"bilinear fixed 1/2", {{IPStage_BiLinearScale, FixedRate(6, 3, 1, 2, 24)}}, 18, 40, 2},
        {"cut, align, scale, gray, halftone",
         {{IPStage_CutImage, delayed},
          {IPStage_LineDifference, diff},
          {IPStage_BiLinearScale, ScaleRecord(5, 61, 8, 41, 24)},
          {IPStage_C24ToG8, gray},
          {IPStage_G8ToHalftone, halftone8}},
         21, 68},
    };
}

TEST(StripSplit, OneCallEqualsRandomStripsAfterReset)
{
    // The fixed seed gives the same pages and strips on every run, so a failing trial number can
    // be repeated.
    std::mt19937 rng(8);
    for (const StripCase& k : Cases()) {
        SCOPED_TRACE(k.pszWhat);
        Bytes page(size_t(k.dwLineBytes) * k.dwPageLines);
        for (uint8_t& b : page)
            b = static_cast<uint8_t>(rng());
        if (k.blRepeatLine)
            page = Repeat(Bytes(page.begin(), page.begin() + k.dwLineBytes), k.dwPageLines);

        // One chain runs the whole page and then all 25 trials, so state left over from an earlier
        // run shows up as a mismatch.
        Chain c(k.stages);
        ASSERT_TRUE(c.Built()) << c.Process.lErrorCode;
        const Bytes whole = c.RunStrips(page, {page.size()});
        // Without this check, a chain that delivers nothing would equal itself in every trial.
        ASSERT_FALSE(whole.empty());
        for (int trial = 0; trial < 25; ++trial) {
            std::vector<size_t> strips;
            for (uint32_t left = k.dwPageLines; left > 0;) {
                // The factor 0 to 6 makes some strips empty, and those leave the count unchanged.
                // With a unit of 2 a strip has 0 to 12 lines, and the cut to what is left stays
                // even because the page is.
                const uint32_t n = std::min(left, k.dwUnit * static_cast<uint32_t>(rng() % 7));
                strips.push_back(size_t(n) * k.dwLineBytes);
                left -= n;
            }
            ASSERT_EQ(c.RunStrips(page, strips), whole) << "trial " << trial;
        }
    }
}

} // namespace
