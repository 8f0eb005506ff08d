// The log of a job's chain requests: each stage's display name and the
// fields of its parameter record, from tables.
#include "scan/LXJob.h"

#include "core/dbg.h"

#include <cstddef>
#include <cstring>

namespace {

// One row of the name table. The text sits inside the row, so a name can have at most 63
// characters plus its terminating zero.
struct StageName {
    uint32_t dwId;
    char szName[64];
};

// NameOf walks this table from the top and stops at the 0xFFFF row, so that row must stay last: a
// row added below it would not be found, and without it the walk would run past the end. The order
// of the other rows doesn't matter as long as their ids are unique.
const StageName kStageNames[] = {
    {1, "Color 48 to Color 24"},
    {2, "Color 48 to Gray 16"},
    {3, "Color 48 to Gray 8"},
    {4, "Color 24 to Color 48"},
    {5, "Color 24 to Gray 16"},
    {6, "Color 24 to Gray 8"},
    {7, "Gray 16 to Color 48"},
    {8, "Gray 16 to Color 24"},
    {9, "Gray 16 to Gray 8"},
    {10, "Gray 8 to Color 48"},
    {11, "Gray 8 to Color 24"},
    {12, "Gray 8 to Gray 16"},
    {13, "Gray 8 to Lineart"},
    {14, "Gray 8 to Halftone"},
    {15, "Gray 8 to Error Diffusion"},
    {16, "Q7 YCC to Color 24"},
    {17, "Color 24 to Q7 YCC"},
    {18, "TK551 Color Pack"},
    {19, "Bilinear Scale"},
    {20, "Nearest Scale"},
    {21, "High Quality Scale up"},
    {22, "Cut Image"},
    {23, "Line Difference"},
    {24, "Birch Duplex to Face Down"},
    {25, "Birch Duplex to Face Up"},
    {26, "Background Color Unpack"},
    {27, "Q7 Shift bug"},
    {28, "Software gamma"},
    {29, "Bench YCC422 to C24"},
    {30, "Bench YCC422 to TrueGray"},
    {31, "Bench Cis Pack"},
    {32, "Magnolia RGB Cis Pack"},
    {33, "Horizontal Mirror"},
    {34, "Left Right Padding"},
    {35, "Modify Width"},
    {0xFFFE, "No Processing"},
    {0xFFFF, ""},
};

// Tells LogField how many bytes to read at a field's offset and how to print them: four, one,
// eight as a double, or, for Fraction, two 32-bit values in a row.
enum class Kind { U32, U8, F64, Fraction };

// One loggable member of a parameter record, reached by byte offset so that a single routine can
// print records of unrelated types.
struct Field {
    const char* pszName;
    size_t nOffset;
    Kind kind;
};

// The logged name is the member's own spelling and the offset follows the record's layout, but the
// kind is given by hand and must match the member's width. U32 on a one-byte member would also
// print the three bytes after it.
#define LX_FIELD(rec, name, kind) {#name, offsetof(rec, name), Kind::kind}
// One element of an array member, with size as the element's width in bytes. For dwSkipLines, 2, 4
// the name becomes "dwSkipLines[2]" and the offset is that of the array plus 8.
#define LX_ITEM(rec, name, i, size, kind) {#name "[" #i "]", offsetof(rec, name) + (i) * (size), Kind::kind}

using Gray = CImageProcess_ColorToGrayParameter;
const Field kColorToGray[] = {LX_FIELD(Gray, Pixel, U32), LX_FIELD(Gray, CofficientR, F64),
                              LX_FIELD(Gray, CofficientG, F64), LX_FIELD(Gray, CofficientB, F64),
                              LX_FIELD(Gray, ColorFilter, U32)};
using Lineart = CImageProcess_LineartParameter;
const Field kLineart[] = {LX_FIELD(Lineart, Pixel, U32), LX_FIELD(Lineart, bThreshold, U8)};
using Halftone = CImageProcess_HalftoneParameter;
const Field kHalftone[] = {LX_FIELD(Halftone, Pixel, U32), LX_FIELD(Halftone, blCustomHalftoneTable, U8),
                           LX_FIELD(Halftone, bTableIndex, U8)};
using Encode = CImageProcess_YCCEncodeParameter;
const Field kYCCEncode[] = {LX_FIELD(Encode, Pixel, U32), LX_FIELD(Encode, fYCCRPart, F64),
                            LX_FIELD(Encode, fYCCGPart, F64), LX_FIELD(Encode, fYCCBPart, F64)};
using Decode = CImageProcess_YCCDecodeParameter;
const Field kYCCDecode[] = {LX_FIELD(Decode, Pixel, U32), LX_FIELD(Decode, fYCCRPart, F64),
                            LX_FIELD(Decode, fYCCGPart, F64), LX_FIELD(Decode, fYCCBPart, F64),
                            LX_FIELD(Decode, blApplyGamma, U8)};
using Scale = CImageProcess_ScaleParameter;
// The fields are logged in table order. dwYRateFraction takes one entry for its eight bytes,
// printed as a pair.
const Field kScale[] = {LX_FIELD(Scale, dwSrcWidth, U32),      LX_FIELD(Scale, dwSrcLength, U32),
                        LX_FIELD(Scale, dwDestWidth, U32),     LX_FIELD(Scale, dwDestLength, U32),
                        LX_FIELD(Scale, dwYRateFraction, Fraction), LX_FIELD(Scale, dwBitsPerPixel, U32)};
using Cut = CImageProcess_CutImageParameter;
const Field kCut[] = {LX_FIELD(Cut, Pixel, U32),     LX_FIELD(Cut, blColor, U8),     LX_FIELD(Cut, blDelayCutTop, U8),
                      LX_FIELD(Cut, dwCutLeft, U32), LX_FIELD(Cut, dwCutRight, U32), LX_FIELD(Cut, dwCutTop, U32)};
using Difference = CImageProcess_LineDifferenceParameter;
const Field kDifference[] = {LX_FIELD(Difference, Pixel, U32), LX_ITEM(Difference, dwSkipLines, 0, 4, U32),
                             LX_ITEM(Difference, dwSkipLines, 1, 4, U32), LX_ITEM(Difference, dwSkipLines, 2, 4, U32)};
using TrueGray = CImageProcess_TrueGrayParameter;
const Field kTrueGray[] = {LX_FIELD(TrueGray, Pixel, U32), LX_FIELD(TrueGray, blApplyGamma, U8)};
using Bench = CImageProcess_BenchCisPackParameter;
const Field kBench[] = {LX_FIELD(Bench, dwLeft, U32), LX_FIELD(Bench, dwPixels, U32), LX_FIELD(Bench, dwPixelSize, U32),
                        LX_FIELD(Bench, dwResolution, U32), LX_FIELD(Bench, blReverse, U8)};
using Magnolia = CImageProcess_MagnoliaCisPackParameter;
const Field kMagnolia[] = {
    LX_FIELD(Magnolia, dwPixelsPerSection, U32), LX_FIELD(Magnolia, dwBytesPerPixel, U32),
    LX_FIELD(Magnolia, dwLeft, U32),             LX_FIELD(Magnolia, dwPixels, U32),
    LX_FIELD(Magnolia, blReverse, U8),           LX_FIELD(Magnolia, blNotReorderSection, U8),
    LX_FIELD(Magnolia, blNotCutUnUsedPixels, U8), LX_ITEM(Magnolia, bSectionOrder, 0, 1, U8),
    LX_ITEM(Magnolia, bSectionOrder, 1, 1, U8),  LX_ITEM(Magnolia, bSectionOrder, 2, 1, U8),
    LX_ITEM(Magnolia, bSectionOrder, 3, 1, U8),  LX_FIELD(Magnolia, bCutSection0Left, U8),
    LX_FIELD(Magnolia, bCutSection0Right, U8),   LX_FIELD(Magnolia, bCutSection1Left, U8),
    LX_FIELD(Magnolia, bCutSection1Right, U8),   LX_FIELD(Magnolia, bCutSection2Left, U8),
    LX_FIELD(Magnolia, bCutSection2Right, U8),   LX_FIELD(Magnolia, bCutSection3Left, U8),
    LX_FIELD(Magnolia, bCutSection3Right, U8)};
using Mirror = CImageProcess_MirrorParameter;
const Field kMirror[] = {LX_FIELD(Mirror, dwPixelPerLine, U32), LX_FIELD(Mirror, dwBytePerPixel, U32)};
using Padding = CImageProcess_PaddingParameter;
const Field kPadding[] = {LX_FIELD(Padding, dwSourceBytesPerLine, U32), LX_FIELD(Padding, dwLeftPaddingBytes, U32),
                          LX_FIELD(Padding, dwRightPaddingBytes, U32), LX_FIELD(Padding, bPaddingValue, U8)};
using Width = CImageProcess_ModifyWidthParameter;
const Field kWidth[] = {LX_FIELD(Width, dwSrcBytesPerLine, U32), LX_FIELD(Width, dwDstBytesPerLine, U32),
                        LX_FIELD(Width, bPaddingValue, U8)};
// Every other stage: its first field, the pixels of a line.
const Field kPixel[] = {LX_FIELD(CImageProcess_PixelParameter, Pixel, U32)};

#undef LX_FIELD
#undef LX_ITEM

// A view of one of the constant tables above. It owns nothing, and the tables live as long as the
// program, so it can be returned by value.
struct StageFields {
    const Field* pFields;
    size_t nFields;
};

// Takes the count from the array's type, so a field added to a table is logged without a length to
// update elsewhere.
template <size_t N>
constexpr StageFields Of(const Field (&fields)[N])
{
    return {fields, N};
}

// Picks the record layout by stage code alone. Codes with no case of their own, unknown ones
// included, get the one-entry pixel table, so their record must hold at least four readable bytes.
StageFields FieldsOf(uint32_t dwId)
{
    switch (dwId) {
    case 2: case 3: case 5: case 6: return Of(kColorToGray);
    case 13: return Of(kLineart);
    case 14: return Of(kHalftone);
    case 17: return Of(kYCCEncode);
    case 16: case 29: return Of(kYCCDecode);
    case 19: case 20: case 21: return Of(kScale);
    case 22: return Of(kCut);
    case 23: return Of(kDifference);
    case 30: return Of(kTrueGray);
    case 31: return Of(kBench);
    case 32: return Of(kMagnolia);
    case 33: return Of(kMirror);
    case 34: return Of(kPadding);
    case 35: return Of(kWidth);
    default: return Of(kPixel);
    }
}

// Returns text from the static table, which the caller must not free. The loop ends before
// comparing the last row, so 0xFFFF itself gives "?" like an unknown id, not the empty name.
const char* NameOf(uint32_t dwId)
{
    for (const StageName* p = kStageNames; p->dwId != 0xFFFF; ++p)
        if (p->dwId == dwId)
            return p->szName;
    return "?";
}

// Prints one field of the record at pRecord, which must have the layout the field's table was
// built from.
void LogField(uint32_t dwLevel, const Field& f, const uint8_t* pRecord)
{
    const uint8_t* p = pRecord + f.nOffset;
    switch (f.kind) {
    case Kind::U32: {
        uint32_t v;
        // Copied instead of read through a cast pointer, because a byte address carries no promise
        // of alignment for a wider type.
        std::memcpy(&v, p, sizeof v);
        // The cast matches %d, so values from 0x80000000 up show as negative: 0xFFFFFFFF prints as
        // -1.
        DbgPrintf(dwLevel, " -> %s : %d", f.pszName, static_cast<int>(v));
        break;
    }
    case Kind::U8:
        // The byte is promoted to int when passed, so it prints as a number from 0 to 255, and
        // flags as 0 or 1.
        DbgPrintf(dwLevel, " -> %s : %d", f.pszName, *p);
        break;
    case Kind::F64: {
        double v;
        std::memcpy(&v, p, sizeof v);
        DbgPrintf(dwLevel, " -> %s : %.3f", f.pszName, v);
        break;
    }
    case Kind::Fraction: {
        uint32_t v[2];
        std::memcpy(v, p, sizeof v);
        // The value at the lower address comes first: 300 followed by 600 prints as "300/600".
        DbgPrintf(dwLevel, " -> %s : %d/%d", f.pszName, static_cast<int>(v[0]), static_cast<int>(v[1]));
        break;
    }
    }
}

} // namespace

// Only reads the stages. Each pParameter that is set must point to the record type belonging to
// its dwStageCode, since that code alone decides which offsets are read.
void DumpImageProcessVariables(uint32_t dwLevel, uint32_t dwCount, const CImageProcess_InitializeParameter* pStages)
{
    // A null pStages logs nothing, whatever dwCount says. Stages are numbered from 0.
    for (uint32_t i = 0; pStages && i < dwCount; ++i) {
        const CImageProcess_InitializeParameter& s = pStages[i];
        // Logged before the parameter check, so a stage without a record still shows up by name in
        // the chain.
        DbgPrintf(dwLevel, "ImageProcess Stage %d : %s", static_cast<int>(i), NameOf(s.dwStageCode));
        if (!s.pParameter)
            continue;
        const StageFields fields = FieldsOf(s.dwStageCode);
        for (size_t k = 0; k < fields.nFields; ++k)
            LogField(dwLevel, fields.pFields[k], static_cast<const uint8_t*>(s.pParameter));
    }
}
