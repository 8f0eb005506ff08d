// The log of a job's chain request: each stage by its display name, then the
// fields of its record in the form the log reader expects.
#include "scan/LXJob.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The log lines from the first that starts with the text on.
Lines From(const Lines& all, const std::string& first)
{
    // Searching backwards from position 0 can match only at the start of a line. Without a match
    // the result is empty, which then fails the comparison and does not stop the test.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].rfind(first, 0) == 0)
            return Lines(all.begin() + static_cast<long>(i), all.end());
    return {};
}

TEST(ChainLogTest, EachStageWithItsNameAndTheFieldsOfItsRecord)
{
    CImageProcess_ColorToGrayParameter gray{};
    gray.Pixel = 400;
    gray.CofficientR = 0.299;
    gray.CofficientG = 0.587;
    gray.CofficientB = 0.114;
    gray.ColorFilter = 2;
    CImageProcess_ScaleParameter scale{};
    scale.dwSrcWidth = 800;
    scale.dwSrcLength = 600;
    scale.dwDestWidth = 400;
    scale.dwDestLength = 300;
    // The two parts of the rate are logged as one field, 1/2, and not as an array like
    // dwSkipLines.
    scale.dwYRateFraction[0] = 1;
    scale.dwYRateFraction[1] = 2;
    scale.dwBitsPerPixel = 8;
    CImageProcess_LineDifferenceParameter difference{};
    difference.Pixel = 100;
    difference.dwSkipLines[0] = 1, difference.dwSkipLines[1] = 2, difference.dwSkipLines[2] = 3;
    // The padding value is a byte but must be logged as the number 255, not as a character.
    CImageProcess_ModifyWidthParameter width{400, 416, 0xFF};
    // Serves two stages, because a code without a display name is logged as ? and its record is
    // read as a pixel record; such a request needs one that starts with Pixel.
    CImageProcess_PixelParameter unpack{96};
    const CImageProcess_InitializeParameter stages[] = {
        {IPStage_C24ToG8, &gray},
        {IPStage_NearestScale, &scale},
        {IPStage_LineDifference, &difference},
        {IPStage_ModifyWidth, &width},
        {IPStage_BackgroundColorUnpack, &unpack},
        {77, &unpack},   // a code without a display name
    };
    // Must exist before the dump, whose messages it collects.
    LogCapture log;
    // The 6 is the length of stages and has to change with it.
    DumpImageProcessVariables(1, 6, stages);
    // Whatever is logged before the first stage is ignored, but everything after it must match in
    // order, with no line left over.
    EXPECT_EQ(From(log.Messages(), "ImageProcess Stage 0"),
              (Lines{"ImageProcess Stage 0 : Color 24 to Gray 8", "-> Pixel : 400", "-> CofficientR : 0.299",
                     "-> CofficientG : 0.587", "-> CofficientB : 0.114", "-> ColorFilter : 2",
                     "ImageProcess Stage 1 : Nearest Scale", "-> dwSrcWidth : 800", "-> dwSrcLength : 600",
                     "-> dwDestWidth : 400", "-> dwDestLength : 300", "-> dwYRateFraction : 1/2",
                     "-> dwBitsPerPixel : 8", "ImageProcess Stage 2 : Line Difference", "-> Pixel : 100",
                     "-> dwSkipLines[0] : 1", "-> dwSkipLines[1] : 2", "-> dwSkipLines[2] : 3",
                     "ImageProcess Stage 3 : Modify Width", "-> dwSrcBytesPerLine : 400",
                     "-> dwDstBytesPerLine : 416", "-> bPaddingValue : 255",
                     "ImageProcess Stage 4 : Background Color Unpack", "-> Pixel : 96", "ImageProcess Stage 5 : ?",
                     "-> Pixel : 96"}));
}

} // namespace
