/*
 * Chooses how a finished page leaves the crop and keeps the caller's NIDATA in step with what was
 * produced. A single buffer is copied as JPEG, copied as raw lines, sent through the page engine,
 * or placed on a padded canvas. A stored page is taken from the jpgCrop context that QZJPGImageId
 * names, and goes either through the one-buffer route as a whole or out strip by strip. Strip
 * calls share that context and its position nNowPosOfImage, so a caller repeats the call on the
 * same record while the status is QZ_STATUS_MORE_STRIPS. The work functions return a message and
 * status pair, which the public functions at the end split through jpgHandOut.
 */
#include "imagelib/JPGCropRoute.h"

#include "imagelib/JPGCropEngine.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/debug.h"

#include <cinttypes>
#include <cstring>

namespace {

constexpr char kQZModule[] = "JPGCropRoute";

// The largest page, 32768 lines, that is decoded into one raw buffer before a fixed-size crop;
// longer ones stay in strips.
constexpr int32_t kMaxDecodedPageLines = 0x8000;
constexpr double kLongFixedPageInches = 42.0;
// Bytes cleared at pEx by the canvas route. A caller that passes pEx there must supply at least
// this many, while the other routes clear just the first four.
constexpr uint64_t kExtensionSize = 260;
constexpr uint8_t EDGE_TAIWANIDCARD = 0x04;
// Contains the bit of EDGE_TAIWANIDCARD, so a test for this mode has to compare both bits, not
// check for a nonzero result.
constexpr uint8_t EDGE_TAIWANIDCARDBORDER = 0x0C;

const QZResult kSuccess{QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};

// Pixels of raw lines: depth and channel order.
struct QZLayout {
    // The order number has a meaning only for colour. Gray is written with order 0 in this code,
    // and the comparison below ignores it.
    int32_t nBitsPerPixel, nChannelSeq;
    int32_t BytesPerPixel() const { return nBitsPerPixel / 8; }
    bool operator==(const QZLayout& o) const
    {
        // Two gray layouts are equal whatever their order: {8, 0} matches {8, 1}, so gray lines
        // take the plain copy in CopyLines and skip the channel move.
        return nBitsPerPixel == o.nBitsPerPixel && (nBitsPerPixel == 8 || nChannelSeq == o.nChannelSeq);
    }
};

// Bytes of one line, rounded up to whole bytes but not padded further: 24 bits x 101 pixels is
// 2424 bits, (2424 + 7) / 8 = 303 bytes. The 64-bit width keeps the product from overflowing.
int64_t Pitch(int32_t nBits, int64_t llWidth) { return (nBits * llWidth + 7) / 8; }

// The raw output's layout from the low bits of OutMode, which are set to the
// kind produced; the high bits stay. With blKeepSource an unknown kind keeps
// the source's layout.
QZLayout OutputLayout(uint16_t* pwOutMode, QZLayout src, bool blKeepSource)
{
    // Only the low seven bits name the raw kind, so bit 7 and everything above it pass through. A
    // gray page with OutMode 0x0100 comes back as 0x0102.
    const uint16_t wHigh = uint16_t(*pwOutMode & ~0x7F);
    if (src.nBitsPerPixel == 8) {
        *pwOutMode = uint16_t(wHigh | 2);
        return {8, 0};
    }
    // The three known kinds leave OutMode as it is. Colour kinds are honoured only after the gray
    // test, so a gray page never turns into colour whatever the caller asked for.
    switch (*pwOutMode & 0x7F) {
    case 8: return {32, 2};
    case 16: return {32, 5};
    case 4: return {24, 1};
    default:
        *pwOutMode = uint16_t(wHigh | 4);
        // Raw input may keep its own depth and order here; callers pass false when the lines come
        // out of a JPEG or a crop context, and then get 24 bits in order 1.
        return blKeepSource ? src : QZLayout{24, 1};
    }
}

// The ScanMode kind that names a raw layout.
uint8_t ScanModeOf(QZLayout layout)
{
    if (layout.nBitsPerPixel == 8)
        return 2;
    // The counterpart of the switch in OutputLayout: order 2 gives 8, order 5 gives 16, and any
    // other colour order gives 4.
    return layout.nChannelSeq == 2 ? 8 : layout.nChannelSeq == 5 ? 16 : 4;
}

// The engines take three pad values in R, G, B order. Gray repeats its one fill value in all
// three, and nBits is the depth of the source, since the choice is between gray and colour only.
void PadValues(const NIDATA& ni, int32_t nBits, int64_t pPad[3])
{
    for (int i = 0; i < 3; ++i)
        pPad[i] = nBits == 8 ? ni.OutImage.Gray.FillValue : ni.OutImage.Color.FillValue[i];
}

// Lines into another layout. Colour samples move from the last line and
// pixel backwards, so the output may lie over the input when neither its
// pixels nor its lines are smaller.
void CopyLines(const uint8_t* pSrc, int64_t llSrcPitch, QZLayout src, uint8_t* pDes, int64_t llDesPitch,
               QZLayout des, int32_t nWidth, int32_t nLines)
{
    // With equal layouts whole lines move and no pixel is touched. Only the shorter of the two
    // pitches is copied, so the tail of a wider output line keeps what it held.
    if (src == des) {
        const int64_t llRow = llSrcPitch < llDesPitch ? llSrcPitch : llDesPitch;
        for (int32_t i = 0; i < nLines; ++i) {
            const int32_t y = llDesPitch > llSrcPitch ? nLines - 1 - i : i;
            std::memmove(pDes + y * llDesPitch, pSrc + y * llSrcPitch, size_t(llRow));
        }
        return;
    }
    int32_t s[4], d[4];
    // s and d hold the byte offsets of the channels within a source and an output pixel;
    // jpgMoveRGBPixels maps one onto the other.
    jpgGetRGBChannelSequence(src.BytesPerPixel(), src.nChannelSeq, s);
    jpgGetRGBChannelSequence(des.BytesPerPixel(), des.nChannelSeq, d);
    for (int32_t y = nLines - 1; y >= 0; --y)
        jpgMoveRGBPixels(pSrc + y * llSrcPitch, src.BytesPerPixel(), s, pDes + y * llDesPitch, des.BytesPerPixel(), d,
                         nWidth);
}

// Buffers made here are handed to the caller or released with FreeMemoryExternal. Working pages
// come from AllocateMemoryInternal and go back with FreeMemoryInternal; the two pairs must not be
// mixed.
uint8_t* AllocateOutput(uint64_t ulSize)
{
    auto* p = static_cast<uint8_t*>(AllocateMemory(nullptr, ulSize, 0));
    if (!p)
        QZLOG(QZ_LV_API, "Error!!Low memory. Size=%" PRIu64 "\n", ulSize);
    return p;
}

// Logs an engine's failure and passes it on unchanged, so that callers can return it in one
// statement.
QZResult EngineFailed(const QZResult& r)
{
    QZLOG(QZ_LV_API, "Error!! Out=%d, Status=%d\n", int(r.lMsg), int(r.lStatus));
    return r;
}

// Zeroes only the first four bytes at pEx, and is called once a route has succeeded.
void ClearExtension(void* pEx)
{
    if (pEx)
        std::memset(pEx, 0, sizeof(uint32_t));
}

// ---------------------------------------------------------------------------
// The whole-page route: the page placed on a canvas of the wanted size.

QZResult DeskewCropWork(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, bool blLongPage);

// ---------------------------------------------------------------------------
// One image buffer

struct QZOutputKind {
    bool blJpeg;
    // Taken from the gray or the colour settings along with the compression, and 0 for raw output.
    uint8_t byQuality;
};

// JPEG output when the image's compression asks for it; otherwise raw, and
// a JPEGACCESS bit is removed.
QZOutputKind ChooseOutput(NIDATA_OutImage& out, bool blGray)
{
    const NIDATA_Gray& gray = out.Gray;
    const NIDATA_Color& colour = out.Color;
    // Gray and colour carry separate compression settings, and the depth of the source decides
    // which one counts. A gray page with JPEG set only under Color comes out raw.
    if (blGray ? gray.Compression == QZ_COMPRESSION_JPEG : colour.Compression == QZ_COMPRESSION_JPEG)
        return {true, blGray ? gray.JPEGQuality : colour.JPEGQuality};
    if (out.OutMode & QZ_OUTMODE_JPEG) {
        QZLOG(QZ_LV_API,
              "Warning!! nDoOutputJpeg=%d, but pNi->OutImage.OutMode=%d has set with JPEGACCESS. Remove JPEGACCESS "
              "setting.\n",
              0, out.OutMode);
        // Changes the record that was passed in: JpegCropWork passes its own copy, but StripRoute
        // passes the caller's record, where the bit is gone even if a later step fails.
        out.OutMode &= uint16_t(~QZ_OUTMODE_JPEG);
    }
    return {false, 0};
}

// The output's layout and the OutMode that describes it: JPEG is gray or
// 24-bit colour in order 1 (low byte 0x82 or 0x84).
QZLayout DescribeOutput(uint16_t* pwOutMode, const QZOutputKind& kind, QZLayout src, bool blKeepSource)
{
    // Raw output replaces only the kind bits, while JPEG replaces the whole low byte: 0x0110
    // becomes 0x0184 for colour, whatever raw kind was asked for.
    if (!kind.blJpeg)
        return OutputLayout(pwOutMode, src, blKeepSource);
    const bool blGray = src.nBitsPerPixel == 8;
    *pwOutMode = uint16_t((*pwOutMode & ~0xFF) | (blGray ? 0x82 : 0x84));
    return blGray ? QZLayout{8, 0} : QZLayout{24, 1};
}

// Runs before any use of the record. QZJPGImageId is an index into jpgCrop, so the upper limit has
// to hold before StripRoute or JpegCropStripWork takes a context by it.
QZResult CheckRecord(const NIDATA* pNi)
{
    if (!pNi) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pNi=%p\n", static_cast<const void*>(pNi));
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER};
    }
    if (pNi->QZJPGImageId > QZCROP_MAX_ID) {
        QZLOG(QZ_LV_API, "Error!!Illegal image Id: byId=%d\n", pNi->QZJPGImageId);
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    }
    return kSuccess;
}

// Works in stages: check the arguments, settle the source description, choose the output kind,
// then take one of four ways. Up to the canvas branch everything goes into a local copy, so a
// failure on the other ways leaves the caller's record as it was, though pDes[0] may already hold
// a new buffer.
QZResult JpegCropWork(int32_t lDoSetLongPage, int32_t lIsContScan, int32_t lDoDirectJpegOutput, uint8_t* pSrc,
                      uint64_t ulSrcJFIFSize, uint8_t* pSrcRequest, uint64_t ulSrcRequestJFIFSize, uint8_t** pDes,
                      uint64_t* pulDesJFIFSize, NIDATA* pNi, void* pEx)
{
    const QZResult checked = CheckRecord(pNi);
    if (checked.lMsg != QZ_MSG_SUCCESS)
        return checked;
    if (!pSrc || !pDes) {
        QZLOG(QZ_LV_API, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(pSrc),
              static_cast<void*>(pDes));
        return {QZ_MSG_ILLEGAL_BUFFERS, QZ_STATUS_ILLEGAL_BUFFERS};
    }
    // The copy takes the values read from the JFIF header and the cleared JPEG bit. Only OutMode
    // and the output size are carried back to pNi at the end.
    NIDATA ni = *pNi;
    NIDATA_InImage& in = ni.InImage;
    const bool blFixed = (ni.OutImage.AutoCrop & FIXEDSIZECROP) != 0;
    if (blFixed)
        QZLOG(QZ_LV_INFO, "In: FixedSizeCrop mode: ImageWidth=%u, ImageHeight=%u\n", unsigned(ni.OutImage.ImageWidth),
              unsigned(ni.OutImage.ImageHeight));

    const bool blJpegIn = (in.ScanMode & 0x80) != 0;
    int64_t llPitch = in.BytesPerLine;
    if (blJpegIn) {
        // A JPEG source needs its size. In a continuous scan a request strip, if there is one,
        // must have a size too, although its data is not read.
        if (ulSrcJFIFSize == 0 || (lIsContScan && pSrcRequest && ulSrcRequestJFIFSize == 0)) {
            QZLOG(QZ_LV_API, "Error!!Bad value: ulSrcJFIFSize=%" PRIu64 "\n", ulSrcJFIFSize);
            return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
        }
        QZJPGImageInfo info;
        QZResult r{};
        r.lMsg = jpgGetJFIFImageInfo(pSrc, ulSrcJFIFSize, &info, &r.lStatus);
        if (r.lMsg != QZ_MSG_SUCCESS)
            return r;
        // The JFIF header overrides the record's layout, since the record may describe the page
        // differently. A resolution of zero in the header keeps the record's value.
        in.x = in.y = 0;
        in.BitsPerPixel = uint8_t(info.nBitsPerPixel);
        in.Pixel = uint32_t(info.nWidth);
        in.Line = uint32_t(info.nHeight);
        if (info.nXResolution > 0)
            in.XRes = uint16_t(info.nXResolution);
        if (info.nYResolution > 0)
            in.YRes = uint16_t(info.nYResolution);
        in.SamplePerPixel = uint8_t(info.nBitsPerPixel / 8);
        in.ScanMode = uint8_t((in.ScanMode & 0x80) | (info.nBitsPerPixel == 8 ? 2 : 4));
        llPitch = Pitch(info.nBitsPerPixel, info.nWidth);
    } else if ((in.ScanMode & 7) == 1 || (in.BitsPerPixel != 8 && in.BitsPerPixel != 24 && in.BitsPerPixel != 32)) {
        QZLOG(QZ_LV_API, "Error!!Unsupport: ScanMode=%d\n", in.ScanMode);
        return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL};
    }

    const int32_t nBits = in.BitsPerPixel;
    const QZOutputKind kind = ChooseOutput(ni.OutImage, nBits == 8);
    if (kind.blJpeg && !pulDesJFIFSize) {
        QZLOG(QZ_LV_API, "Error!!Bad pointer: pulDesJFIFSize=%p\n", static_cast<void*>(pulDesJFIFSize));
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER};
    }
    // The source order is 0 for gray, 1 for colour decoded from JPEG, and for raw colour whatever
    // ScanMode names.
    const QZLayout src{nBits, nBits == 8 ? 0 : blJpegIn ? 1 : jpgChannelSeqFromScanMode(in.ScanMode)};
    // OutMode is worked out in a local variable and stored only on success, so a failed call does
    // not announce a format that was never written.
    uint16_t wOutMode = ni.OutImage.OutMode;
    const QZLayout des = DescribeOutput(&wOutMode, kind, src, !blJpegIn);

    // The canvas route serves raw to raw only. It is handed pNi and not the copy, so its changes
    // to the size and to EdgeCleanup reach the caller's record directly, even when it fails later.
    if (!lDoSetLongPage || ni.EdgeCleanup) {
        if (blJpegIn || kind.blJpeg)
            return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_WRONG_PARAMETER};
        return DeskewCropWork(pSrc, pDes, pNi, pEx, lDoSetLongPage != 0);
    }

    const int32_t nWidth = int32_t(in.Pixel), nHeight = int32_t(in.Line);
    uint64_t ulJFIFSize = 0;
    int32_t nDesWidth = nWidth, nDesHeight = nHeight;
    // With direct output allowed and no fixed size the JFIF goes out byte for byte, so the
    // requested quality has no effect here. memmove lets pDes[0] be pSrc itself.
    if (!blFixed && blJpegIn && kind.blJpeg && lDoDirectJpegOutput) {
        if (!pDes[0] && !(pDes[0] = AllocateOutput(ulSrcJFIFSize + QZ_OUTPUT_SLACK)))
            return {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
        std::memmove(pDes[0], pSrc, size_t(ulSrcJFIFSize));
        ulJFIFSize = ulSrcJFIFSize;
    } else if (!blFixed && !blJpegIn && !kind.blJpeg) {
        const int64_t llDesPitch = Pitch(des.nBitsPerPixel, nWidth);
        const bool blInPlace = pDes[0] == pSrc;
        if (blInPlace && !(src == des) && (des.nBitsPerPixel < nBits || llDesPitch < llPitch)) {
            QZLOG(QZ_LV_API, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(pSrc),
                  static_cast<void*>(pDes[0]));
            return {QZ_MSG_ILLEGAL_BUFFERS, QZ_STATUS_ILLEGAL_BUFFERS};
        }
        // A buffer is made only when the caller brought none. One that is supplied must already
        // hold height x pitch bytes, as its size is not known here.
        if (!pDes[0] && !(pDes[0] = AllocateOutput(uint64_t(nHeight) * uint64_t(llDesPitch))))
            return {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
        CopyLines(pSrc, llPitch, src, pDes[0], llDesPitch, des, nWidth, nHeight);
    } else {
        int64_t pPad[3];
        PadValues(ni, nBits, pPad);
        int32_t nDesPitch = 0;
        // The engine reads the wanted width, height and pitch on entry for a fixed size and
        // replaces them on return. Without one they start as the source size, with pitch 0.
        if (blFixed) {
            nDesWidth = int32_t(ni.OutImage.ImageWidth);
            nDesHeight = int32_t(ni.OutImage.ImageHeight);
            nDesPitch = int32_t(Pitch(des.nBitsPerPixel, nDesWidth));
        }
        QZResult r{};
        const jpgCropRequest req{
            1, 0, blFixed ? 1 : 0, blJpegIn ? 1 : 0, kind.blJpeg ? 1 : 0, kind.byQuality, des.nChannelSeq, pPad};
        // The page engine delivers the whole page at once, hence the null strip height. It
        // receives the source's layout for raw lines, while for JPEG the file's own description
        // counts.
        r.lMsg = JPGLXJpegCrop(
            req, {pSrc, ulSrcJFIFSize, nBits, src.nChannelSeq, nWidth, nHeight, int32_t(llPitch), in.XRes, in.YRes},
            {pDes, &ulJFIFSize, nullptr, &nDesWidth, &nDesHeight, &nDesPitch}, &r.lStatus);
        if (r.lMsg != QZ_MSG_SUCCESS)
            return EngineFailed(r);
    }

    // Reached only by the ways that succeeded. InImage is left alone here, so a caller with JPEG
    // input does not get the header's values back.
    pNi->OutImage.OutMode = wOutMode;
    pNi->OutImage.ImageWidth = uint32_t(nDesWidth);
    pNi->OutImage.ImageHeight = uint32_t(nDesHeight);
    // Raw output reports a JFIF size of 0, so a value from an earlier call cannot be mistaken for
    // this one's.
    if (pulDesJFIFSize)
        *pulDesJFIFSize = kind.blJpeg ? ulJFIFSize : 0;
    ClearExtension(pEx);
    return kSuccess;
}

// ---------------------------------------------------------------------------
// A crop context

// The stored page as the caller's record describes it.
void DescribeStoredPage(const jpgCropContext& ctx, NIDATA_InImage& in)
{
    in.x = in.y = 0;
    in.BitsPerPixel = uint8_t(ctx.nChannels * ctx.nDepth);
    in.SamplePerPixel = uint8_t(ctx.nChannels);
    in.Pixel = uint32_t(ctx.nImageWidth);
    in.Line = uint32_t(ctx.nImageHeight);
    in.BytesPerLine = uint32_t(ctx.nImageWidthStep);
    in.XRes = uint16_t(ctx.nResolutionX);
    in.YRes = uint16_t(ctx.nResolutionY);
}

// A record for jpgQZJpegCrop on one image of the context: JPEG data, or raw
// lines in the stored layout.
NIDATA ImageRecord(const NIDATA& ni, const jpgCropContext& ctx, bool blJpeg, QZLayout raw)
{
    // The crop runs on this copy, so the settings it changes do not reach the caller unless
    // TakePageResult carries them over.
    NIDATA copy = ni;
    DescribeStoredPage(ctx, copy.InImage);
    if (blJpeg) {
        // Bit 7 marks JPEG input, and with it JpegCropWork reads the dimensions from the data
        // again. For raw lines the stored description is what the crop relies on.
        copy.InImage.ScanMode = uint8_t(0x80 | (ctx.nChannels == 1 ? 2 : 4));
    } else {
        copy.InImage.ScanMode = ScanModeOf(raw);
        copy.InImage.BitsPerPixel = uint8_t(raw.nBitsPerPixel);
        copy.InImage.SamplePerPixel = uint8_t(raw.nBitsPerPixel / 8);
    }
    return copy;
}

// The results of a whole-page crop of the context's page, written back.
QZResult TakePageResult(const QZResult& r, const NIDATA& copy, const jpgCropContext& ctx, NIDATA* pNi,
                        int32_t* plDesStripHeight)
{
    // On failure the record is untouched, which lets JpegCropStripWork try the strip route with
    // the same record afterwards.
    if (r.lMsg != QZ_MSG_SUCCESS)
        return r;
    DescribeStoredPage(ctx, pNi->InImage);
    pNi->OutImage.OutMode = copy.OutImage.OutMode;
    pNi->OutImage.ImageWidth = copy.OutImage.ImageWidth;
    pNi->OutImage.ImageHeight = copy.OutImage.ImageHeight;
    *plDesStripHeight = int32_t(copy.OutImage.ImageHeight);
    return r;
}

// Calls the public one-buffer function with the long page flag set, so it reaches the engine or
// copy ways unless the record asks for EdgeCleanup. ulSize is 0 for raw lines.
QZResult CropImage(int32_t lIsContScan, int32_t lDirect, uint8_t* pSrc, uint64_t ulSize, uint8_t* pSrcRequest,
                   uint64_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines, uint8_t** pDes, uint64_t* pulDesJFIFSize,
                   NIDATA* pCopy, void* pEx)
{
    QZResult r{};
    r.lMsg = jpgQZJpegCrop(1, lIsContScan, lDirect, pSrc, ulSize, pSrcRequest, ulSrcRequestJFIFSize,
                           lSrcRequestLines, pDes, pulDesJFIFSize, pCopy, pEx, &r.lStatus);
    return r;
}

// Every node decoded into one raw page of nImageHeight x nImageWidthStep bytes.
uint8_t* DecodeStoredPage(const jpgCropContext& ctx)
{
    // The product is formed in 64 bits, since a page of many long lines can exceed 32. The caller
    // owns the result and frees it with FreeMemoryInternal; null means this way is closed, not
    // that the call has failed.
    const uint64_t ulSize = uint64_t(ctx.nImageHeight) * uint64_t(ctx.nImageWidthStep);
    auto* pPage = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulSize, 0));
    if (!pPage)
        return nullptr;
    int64_t llLine = 0;
    for (const jpgCropImage* pNode = ctx.pFirst; pNode; pNode = pNode->pNext) {
        NIDATA ni{};
        ni.OutImage.OutMode = ctx.nChannels == 1 ? 2 : 4;
        // The decoder is given an address inside the page, so each node's lines land straight
        // after those of the node before.
        uint8_t* pLines = pPage + llLine * ctx.nImageWidthStep;
        uint64_t ulJFIF = uint64_t(pNode->nImageSize);
        long lStatus = 0;
        // Checked before decoding: a node whose lines would run past the page is not decoded at
        // all.
        const bool blFits = llLine + pNode->nLines <= ctx.nImageHeight;
        const long lMsg = blFits ? JpegDecoder(pNode->pMemory, &pLines, &ni, &ulJFIF, &lStatus) : QZ_MSG_GENERAL;
        if (lMsg != QZ_MSG_SUCCESS || lStatus != QZ_STATUS_SUCCESS) {
            QZLOG(QZ_LV_API, "Jpeg failed! Don't support single cropping and deskewing.\n");
            FreeMemoryInternal(pPage);
            return nullptr;
        }
        // The decoded size must agree with what the context recorded for the node. Otherwise the
        // next node would start at the wrong line, or the lines would have another pitch.
        if (int32_t(ni.InImage.Line) != pNode->nLines || int32_t(ni.InImage.BytesPerLine) != ctx.nImageWidthStep) {
            QZLOG(QZ_LV_API, "Don't support single cropping and deskewing.\n");
            FreeMemoryInternal(pPage);
            return nullptr;
        }
        llLine += pNode->nLines;
    }
    // Nodes that add up to fewer lines than the page would leave its end unwritten, so such a page
    // is given up.
    if (llLine != ctx.nImageHeight) {
        QZLOG(QZ_LV_API, "Don't support single cropping and deskewing.\n");
        FreeMemoryInternal(pPage);
        return nullptr;
    }
    return pPage;
}

// The arguments of one strip call, passed on together. It owns nothing, and pNi is the caller's
// record: after RefeedLongPage has put another image id there, StripRoute finds the new context
// through the same object.
struct QZStripCall {
    int32_t lIsContScan;
    uint8_t* pSrcRequest;
    uint64_t ulSrcRequestJFIFSize;
    int32_t lSrcRequestLines;
    uint8_t** pDes;
    uint64_t* pulDesJFIFSize;
    int32_t* plDesStripHeight;
    NIDATA* pNi;
    void* pEx;
};

// A fixed size of 42 inches or more: the page as raw lines in a new context,
// stored as JPEG pieces, for the strip engine.
QZResult RefeedLongPage(const QZStripCall& c, uint8_t* pSrc, uint64_t ulSize, NIDATA copy, QZLayout src)
{
    NIDATA* pNi = c.pNi;
    uint16_t wOutMode = copy.OutImage.OutMode;
    // Predicts the layout CropImage will produce, by the rule JpegCropWork follows: the source
    // layout can be kept only for raw input, which ulSize == 0 stands for.
    const QZLayout raw = OutputLayout(&wOutMode, src, ulSize == 0);
    // The fixed size is taken off for this pass, so the page is only turned into raw lines at its
    // own size. Cutting and padding are left to the strip engine, for which the flag is set again
    // below.
    copy.OutImage.AutoCrop &= uint8_t(~FIXEDSIZECROP);
    copy.OutImage.Gray.Compression = copy.OutImage.Color.Compression = 0;
    copy.OutImage.OutMode &= uint16_t(~QZ_OUTMODE_JPEG);
    uint8_t* pRaw = nullptr;
    QZResult r = CropImage(c.lIsContScan, 0, pSrc, ulSize, nullptr, 0, 0, &pRaw, nullptr, &copy, nullptr);
    if (r.lMsg != QZ_MSG_SUCCESS) {
        QZLOG(QZ_LV_API, "Error!!\n");
        FreeMemoryExternal(pRaw);
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    }
    // From here the caller's record describes the new raw page in place of the stored one. Rotate
    // and EdgeCleanup are switched off, and AutoCrop keeps nothing but the fixed size.
    NIDATA_InImage& in = pNi->InImage;
    in.x = in.y = 0;
    in.ScanMode = ScanModeOf(raw);
    in.BitsPerPixel = uint8_t(raw.nBitsPerPixel);
    in.SamplePerPixel = uint8_t(raw.nBitsPerPixel / 8);
    in.Pixel = copy.OutImage.ImageWidth;
    in.Line = copy.OutImage.ImageHeight;
    in.BytesPerLine = uint32_t(Pitch(raw.nBitsPerPixel, in.Pixel));
    in.XRes = copy.InImage.XRes;
    in.YRes = copy.InImage.YRes;
    pNi->OutImage.AutoCrop = FIXEDSIZECROP;
    pNi->OutImage.Rotate = 0;
    pNi->EdgeCleanup = 0;

    const bool blGray = raw.nBitsPerPixel == 8;
    const int32_t lIsJpegOut =
        (blGray ? pNi->OutImage.Gray.Compression : pNi->OutImage.Color.Compression) == QZ_COMPRESSION_JPEG;
    const uint8_t byQuality = lIsJpegOut ? (blGray ? pNi->OutImage.Gray.JPEGQuality : pNi->OutImage.Color.JPEGQuality)
                                         : 0;
    // A reference into the caller's record, so the id assigned next is the one StripRoute looks
    // up. The calls must run in this order: assign, set input, finish input, each only if the one
    // before succeeded.
    uint8_t& byId = pNi->QZJPGImageId;
    long lStatus = 0;
    long lMsg = jpgQZAssignedImageId(&byId, &lStatus);
    if (lMsg == QZ_MSG_SUCCESS)
        lMsg = jpgQZSetInput(&byId, {0, 0, 0, lIsJpegOut, byQuality},
                             {false, pRaw, 0, raw.nBitsPerPixel, raw.nChannelSeq, int32_t(in.Pixel), int32_t(in.Line),
                              int32_t(in.BytesPerLine), in.XRes, in.YRes},
                             &lStatus);
    if (lMsg == QZ_MSG_SUCCESS)
        lMsg = jpgQZFinishInput(&byId, 0, lIsJpegOut, byQuality, &lStatus);
    // Released on success and failure alike, but not before both input calls are done with the
    // lines.
    FreeMemoryExternal(pRaw);
    if (lMsg != QZ_MSG_SUCCESS) {
        QZLOG(QZ_LV_API, "Error!!\n");
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    }
    return kSuccess;
}

// The stored nodes one per call, as they are (JPEG) or in the output layout (raw).
QZResult NodeByNode(const QZStripCall& c, jpgCropContext& ctx, bool blJpegOut, QZLayout des)
{
    // Finds the node that starts at the current position. With nodes of 100, 100 and 50 lines and
    // position 100, the first is passed because 0 + 100 <= 100, the second stops the loop because
    // 200 > 100, and nTop is 100.
    int32_t nTop = 0;
    jpgCropImage* pNode = ctx.pFirst;
    while (pNode && nTop + pNode->nLines <= ctx.nNowPosOfImage) {
        nTop += pNode->nLines;
        pNode = pNode->pNext;
    }
    // The position has to be exactly the start of a node. A further call after the last strip
    // finds no node and is refused here too.
    if (!pNode || !pNode->pMemory || pNode->nImageSize < 1 || nTop != ctx.nNowPosOfImage) {
        QZLOG(QZ_LV_API, "Error!! Out=%d, Status=%d\n", int(QZ_MSG_BAD_PARAMETER), int(QZ_STATUS_WRONG_PARAMETER));
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    }
    // The first strip fixes the output geometry as the whole stored page; later calls rely on
    // these values, above all nDesHeight for the end test.
    if (ctx.nNowPosOfImage == 0) {
        ctx.nOutTop = ctx.nOutLeft = 0;
        ctx.nOutRight = ctx.nDesWidth = ctx.nImageWidth;
        ctx.nOutBottom = ctx.nDesHeight = ctx.nImageHeight;
        ctx.nDesBytesPerLine = ctx.nImageWidthStep;
    }
    uint8_t** pDes = c.pDes;
    if (blJpegOut) {
        if (!pDes[0] && !(pDes[0] = AllocateOutput(uint64_t(pNode->nImageSize) + QZCROP_JPEG_OUT_SLACK)))
            return {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
        std::memcpy(pDes[0], pNode->pMemory, size_t(pNode->nImageSize));
        *c.pulDesJFIFSize = uint64_t(pNode->nImageSize);
    } else {
        const QZLayout src{ctx.nChannels * ctx.nDepth, ctx.nChannelSeq};
        const int64_t llDesPitch = Pitch(des.nBitsPerPixel, ctx.nImageWidth);
        if (!pDes[0] && !(pDes[0] = AllocateOutput((uint64_t(pNode->nLines) + 1) * uint64_t(llDesPitch))))
            return {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
        CopyLines(pNode->pMemory, ctx.nImageWidthStep, src, pDes[0], llDesPitch, des, ctx.nImageWidth, pNode->nLines);
        if (c.pulDesJFIFSize)
            *c.pulDesJFIFSize = 0;
    }
    *c.plDesStripHeight = pNode->nLines;
    // Advances only after the strip has been written, so a failed allocation leaves the position
    // and the same strip can be asked for again.
    ctx.nNowPosOfImage += pNode->nLines;
    // Still a success: the status alone tells the caller that more strips follow. With 250 lines,
    // the 50-line node after position 200 ends the page.
    if (ctx.nNowPosOfImage < ctx.nDesHeight)
        return {QZ_MSG_SUCCESS, QZ_STATUS_MORE_STRIPS};
    ctx.nNowPosOfImage = ctx.nDesHeight;
    return kSuccess;
}

// The strip route on the context the record names.
QZResult StripRoute(const QZStripCall& c)
{
    NIDATA* pNi = c.pNi;
    jpgCropContext& ctx = jpgCrop[pNi->QZJPGImageId];
    const bool blFixed = (pNi->OutImage.AutoCrop & FIXEDSIZECROP) != 0;
    // Overwrites the caller's input description with the stored page's, before the checks that can
    // still fail.
    DescribeStoredPage(ctx, pNi->InImage);
    NIDATA_OutImage& out = pNi->OutImage;
    const QZOutputKind kind = ChooseOutput(out, ctx.nChannels == 1);
    if (kind.blJpeg && !c.pulDesJFIFSize) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pulDesJFIFSize=%p\n", static_cast<void*>(c.pulDesJFIFSize));
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER};
    }
    const int32_t nBits = ctx.nChannels * ctx.nDepth;
    uint16_t wOutMode = out.OutMode;
    // The last argument is false, so an unknown raw kind becomes 24 bits in order 1 even when the
    // stored lines have another order.
    const QZLayout des = DescribeOutput(&wOutMode, kind, {nBits, ctx.nChannelSeq}, false);

    QZResult r{};
    uint64_t ulJFIFSize = 0;
    // Nodes can go out one by one only if there is no fixed size, they are stored in the kind
    // wanted, and, for JPEG, direct output is allowed. Raw stored and raw wanted goes node by
    // node; JPEG stored and raw wanted needs the engine.
    if (blFixed || ctx.nIsJpeg != (kind.blJpeg ? 1 : 0) || (ctx.nIsJpeg && !ctx.nDirectJpegOut)) {
        int64_t pPad[3];
        PadValues(*pNi, nBits, pPad);
        int32_t nDesWidth = 0, nDesHeight = 0, nDesPitch = 0;
        if (blFixed) {
            nDesWidth = int32_t(out.ImageWidth);
            nDesHeight = int32_t(out.ImageHeight);
            nDesPitch = int32_t(Pitch(des.nBitsPerPixel, nDesWidth));
        }
        const jpgCropRequest req{
            1, 0, blFixed ? 1 : 0, ctx.nIsJpeg, kind.blJpeg ? 1 : 0, kind.byQuality, des.nChannelSeq, pPad};
        // JPEG strips are held to a maximum number of lines, while 0 lets raw strips be of any
        // height.
        r.lMsg = JPGLXJpegCropStrip(req, &ctx, kind.blJpeg ? QZCROP_MAX_JPEG_LINES : 0,
                                    {c.pDes, &ulJFIFSize, c.plDesStripHeight, &nDesWidth, &nDesHeight, &nDesPitch},
                                    &r.lStatus);
        if (r.lMsg != QZ_MSG_SUCCESS)
            return EngineFailed(r);
        if (c.pulDesJFIFSize)
            *c.pulDesJFIFSize = kind.blJpeg ? ulJFIFSize : 0;
        // These are the dimensions the engine reports; the height of this one strip travels
        // separately in plDesStripHeight.
        out.ImageWidth = uint32_t(nDesWidth);
        out.ImageHeight = uint32_t(nDesHeight);
    } else {
        r = NodeByNode(c, ctx, kind.blJpeg, des);
        if (r.lMsg != QZ_MSG_SUCCESS)
            return r;
        out.ImageWidth = uint32_t(ctx.nDesWidth);
        out.ImageHeight = uint32_t(ctx.nDesHeight);
    }
    out.OutMode = wOutMode;
    out.byCropOutput = 0;
    ClearExtension(c.pEx);
    // Returns the status of the engine or of NodeByNode and not kSuccess, otherwise the caller
    // would stop after the first strip.
    return r;
}

// Tries the ways that treat the page as a whole first and falls back on StripRoute. A fixed size
// on several JPEG strips is decoded into one page, and a lone node at position 0 goes through the
// one-buffer route.
QZResult JpegCropStripWork(const QZStripCall& c)
{
    NIDATA* pNi = c.pNi;
    const QZResult checked = CheckRecord(pNi);
    if (checked.lMsg != QZ_MSG_SUCCESS)
        return checked;
    jpgCropContext& ctx = jpgCrop[pNi->QZJPGImageId];
    if (!c.pDes || !c.plDesStripHeight) {
        QZLOG(QZ_LV_API, "Error!!Illegal input buffer: nImageStripNum=%d, pDes=%p\n", ctx.nImageStripNum,
              static_cast<void*>(c.pDes));
        return {QZ_MSG_ILLEGAL_BUFFERS, QZ_STATUS_ILLEGAL_BUFFERS};
    }
    const bool blFixed = (pNi->OutImage.AutoCrop & FIXEDSIZECROP) != 0;
    // Length in inches, from the wanted height and the stored vertical resolution: 8400 lines at
    // 200 per inch are exactly 42.0 and count as long, 8399 do not. The test for a positive
    // resolution comes first to prevent a division by zero.
    const bool blLongFixed = blFixed && pNi->InImage.ScanType != 0 && ctx.nResolutionY > 0 &&
                             double(pNi->OutImage.ImageHeight) / ctx.nResolutionY >= kLongFixedPageInches;

    if (blFixed && ctx.nImageStripNum >= 2 && ctx.nIsJpeg && ctx.nImageHeight <= kMaxDecodedPageLines) {
        // A null page does not end the call. Control goes on to the checks below, and with several
        // nodes reaches StripRoute.
        if (uint8_t* pPage = DecodeStoredPage(ctx)) {
            const QZLayout raw{ctx.nChannels * ctx.nDepth, ctx.nChannels == 1 ? 0 : 1};
            NIDATA copy = ImageRecord(*pNi, ctx, false, raw);
            copy.InImage.ScanMode = uint8_t((pNi->InImage.ScanMode & 0x78) | ScanModeOf(raw));
            QZResult r{};
            if (blLongFixed) {
                r = RefeedLongPage(c, pPage, 0, copy, raw);
                // The decoded page is needed only until RefeedLongPage has read it; StripRoute
                // then works from the new context.
                FreeMemoryInternal(pPage);
                return r.lMsg == QZ_MSG_SUCCESS ? StripRoute(c) : r;
            }
            r = CropImage(c.lIsContScan, 0, pPage, 0, c.pSrcRequest, c.ulSrcRequestJFIFSize, c.lSrcRequestLines,
                          c.pDes, c.pulDesJFIFSize, &copy, c.pEx);
            FreeMemoryInternal(pPage);
            return TakePageResult(r, copy, ctx, pNi, c.plDesStripHeight);
        }
    }
    // One node holds the entire page, and position 0 means none of it has gone out yet. After a
    // first strip the call must continue on the strip route.
    if (ctx.pFirst && !ctx.pFirst->pNext && ctx.nNowPosOfImage == 0) {
        jpgCropImage* pNode = ctx.pFirst;
        const QZLayout raw{ctx.nChannels * ctx.nDepth, ctx.nChannelSeq};
        NIDATA copy = ImageRecord(*pNi, ctx, ctx.nIsJpeg != 0, raw);
        const uint64_t ulSize = ctx.nIsJpeg ? uint64_t(pNode->nImageSize) : 0;
        if (blLongFixed) {
            // A JFIF node decodes to gray or to colour in order 1.
            const QZLayout decoded{raw.nBitsPerPixel, raw.nBitsPerPixel == 8 ? 0 : 1};
            const QZResult r = RefeedLongPage(c, pNode->pMemory, ulSize, copy, ctx.nIsJpeg ? decoded : raw);
            return r.lMsg == QZ_MSG_SUCCESS ? StripRoute(c) : r;
        }
        const QZResult r = CropImage(c.lIsContScan, ctx.nDirectJpegOut, pNode->pMemory, ulSize, c.pSrcRequest,
                                     c.ulSrcRequestJFIFSize, c.lSrcRequestLines, c.pDes, c.pulDesJFIFSize, &copy,
                                     c.pEx);
        // The whole page is delivered in this one call, so the strip height reported is the page
        // height.
        if (r.lMsg == QZ_MSG_SUCCESS)
            return TakePageResult(r, copy, ctx, pNi, c.plDesStripHeight);
        QZLOG(QZ_LV_API, "Don't support long page cropping on single strip.\n");
        // A failure on a single node is final for ScanType 0. For other types the strip route gets
        // a second try with the unchanged record.
        if (pNi->InImage.ScanType == 0) {
            QZLOG(QZ_LV_API, "Flatbed mode. Don't support multi-strip cropping. Return errors!\n");
            return r;
        }
    }
    return StripRoute(c);
}

// ---------------------------------------------------------------------------
// The whole-page route

int32_t CanvasLayout(const NIDATA& ni, int32_t* pOffsets)
{
    // Returns the bytes per pixel and, for colour, fills the channel offsets. Gray leaves them
    // alone, and a depth that is neither 1, 3 nor 4 bytes is refused by the caller.
    const int32_t nBytes = ni.InImage.BitsPerPixel / 8;
    if (nBytes == 1)
        return 1;
    const uint8_t byMode = ni.InImage.ScanMode;
    // Bit 0x10 wins over 0x08, and OutMode is looked at only when neither is set. If the sequence
    // does not suit the pixel size, the next lines use 2 for four bytes and 1 for three.
    const int32_t nSeq = (byMode & 0x10) ? 5 : (byMode & 0x08) ? 2 : (ni.OutImage.OutMode & 0x02) ? 3 : 1;
    if (jpgGetRGBChannelSequence(nBytes, nSeq, pOffsets) < 0)
        jpgGetRGBChannelSequence(nBytes, nBytes == 4 ? 2 : 1, pOffsets);
    return nBytes;
}

QZResult GetDeskewCropContImageWork(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi)
{
    const NIDATA_InImage& in = pNi->InImage;
    // The canvas is made at the size the record asks for: within the crop's limits only.
    if (pNi->OutImage.ImageWidth > uint32_t(QZCROP_MAX_OUT_COLUMNS) ||
        pNi->OutImage.ImageHeight > uint32_t(QZCROP_MAX_OUT_LINES)) {
        QZLOG(QZ_LV_API, "Error!!Output image is too large: ImageWidth=%u, ImageHeight=%u\n",
              unsigned(pNi->OutImage.ImageWidth), unsigned(pNi->OutImage.ImageHeight));
        return {QZ_MSG_NOT_SUPPORTED, QZCROP_STATUS_TOO_LARGE};
    }
    const int32_t nWidth = int32_t(pNi->OutImage.ImageWidth), nHeight = int32_t(pNi->OutImage.ImageHeight);
    int32_t off[4] = {0, 0, 0, 0};
    const int32_t nBytes = CanvasLayout(*pNi, off);
    if (!pSrc || !pDes || nWidth < 1 || nHeight < 1 || in.Pixel < 1 || (nBytes != 1 && nBytes != 3 && nBytes != 4))
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    const int64_t llPitch = int64_t(nWidth) * nBytes;
    if (!pDes[0] && !(pDes[0] = AllocateOutput(uint64_t(llPitch) * uint64_t(nHeight))))
        return {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
    // One pad pixel is built in the byte order of the page: the gray fill for one byte, the R, G
    // and B fills at their offsets for colour.
    uint8_t pixel[4] = {pNi->OutImage.Gray.FillValue, 0, 0, 0};
    if (nBytes > 1)
        for (int i = 0; i < 3; ++i)
            pixel[off[i]] = pNi->OutImage.Color.FillValue[i];
    for (int32_t x = 0; x < nWidth; ++x)
        std::memcpy(pDes[0] + int64_t(x) * nBytes, pixel, size_t(nBytes));
    for (int32_t y = 1; y < nHeight; ++y)
        std::memcpy(pDes[0] + y * llPitch, pDes[0], size_t(llPitch));
    // Centred across, anchored at the top, cut to the canvas.
    const int64_t llLeft = (int64_t(nWidth) - int64_t(in.Pixel)) / 2;
    // A negative llLeft cuts the page, a positive one leaves a margin. Page 1200 on canvas 1000:
    // llLeft is -100, so copying starts at source column 100, canvas column 0, for 1000 columns.
    // Page 1000 on canvas 1200: it starts at source column 0, canvas column 100, also for 1000
    // columns.
    const int64_t llFrom = llLeft < 0 ? -llLeft : 0, llTo = llLeft < 0 ? 0 : llLeft;
    const int64_t llCols = int64_t(in.Pixel) - llFrom < nWidth - llTo ? int64_t(in.Pixel) - llFrom : nWidth - llTo;
    // A longer page loses its last lines; below a shorter one the canvas stays pad.
    const int64_t llLines = int64_t(in.Line) < nHeight ? int64_t(in.Line) : nHeight;
    for (int64_t y = 0; y < llLines; ++y)
        std::memcpy(pDes[0] + y * llPitch + llTo * nBytes, pSrc + y * int64_t(in.BytesPerLine) + llFrom * nBytes,
                    size_t(llCols * nBytes));
    return kSuccess;
}

QZResult EdgeCleanupWork(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi)
{
    const bool blFixed = (pNi->OutImage.AutoCrop & FIXEDSIZECROP) != 0;
    uint8_t& byMode = pNi->EdgeCleanup;
    if (blFixed && (byMode & EDGE_TAIWANIDCARDBORDER) == EDGE_TAIWANIDCARDBORDER) {
        QZLOG(QZ_LV_API, "Warning!! When JpegCrop works with fixed size scanning, don't support "
                         "EDGE_TAIWANIDCARDBORDER mode. Change to EDGE_TAIWANIDCARD.\n");
        byMode = uint8_t((byMode & ~EDGE_TAIWANIDCARDBORDER) | EDGE_TAIWANIDCARD);
    }
    if (blFixed && byMode) {
        QZLOG(QZ_LV_API, "Warning!!Disable EdgeCleanup. EdgeCleanup doesn't work with FIXEDSIZECROP mode.\n");
        // The mode is cleared in the caller's record, so after a fixed-size call it reads 0.
        byMode = 0;
    }
    if (!pSrc || !pDes)
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER};
    const int32_t nBytes = pNi->InImage.BitsPerPixel / 8;
    // Lines are expected without padding, the way GetDeskewCropContImageWork lays out its canvas.
    // pSrc has to hold the full ImageWidth x ImageHeight at this pitch.
    const uint64_t ulPitch = uint64_t(pNi->OutImage.ImageWidth) * uint64_t(nBytes > 0 ? nBytes : 1);
    const uint64_t ulSize = ulPitch * pNi->OutImage.ImageHeight;
    if (!pDes[0] && !(pDes[0] = AllocateOutput(ulSize)))
        return {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
    // When the caller passes the same buffer for both, the page is already in place.
    if (pDes[0] != pSrc)
        std::memmove(pDes[0], pSrc, size_t(ulSize));
    return kSuccess;
}

QZResult DeskewCropWork(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, bool blLongPage)
{
    // Cleared before the arguments are checked, so the extension reads as zero after a failure as
    // well.
    if (pEx)
        std::memset(pEx, 0, kExtensionSize);
    if (!pNi || !pSrc || !pDes)
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER};
    NIDATA_OutImage& out = pNi->OutImage;
    // A fixed size must be given in full. Without one the output takes the input's size, and that
    // size is written to the caller's record.
    if (out.AutoCrop & FIXEDSIZECROP) {
        if (out.ImageWidth == 0 || out.ImageHeight == 0) {
            QZLOG(QZ_LV_API, "Error!!Wrong arugments.\n");
            return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
        }
    } else {
        out.ImageWidth = pNi->InImage.Pixel;
        out.ImageHeight = pNi->InImage.Line;
    }
    // The warning depends on the card bit, but both bits are cleared, so 0x0C becomes 0 and does
    // not leave half of the border mode behind.
    if (blLongPage && (pNi->EdgeCleanup & EDGE_TAIWANIDCARD)) {
        QZLOG(QZ_LV_API, "Warning!! When JpegCrop works on long page: nDoLongPage=%d, don't support "
                         "EDGE_TAIWANIDCARD and EDGE_TAIWANIDCARDBORDER mode.\n",
              1);
        pNi->EdgeCleanup &= uint8_t(~EDGE_TAIWANIDCARDBORDER);
    }
    // The canvas is always a separate buffer, which is why pDes[0] may be pSrc: the source has
    // been read completely before the output is written.
    uint8_t* pCanvas = nullptr;
    QZResult r = GetDeskewCropContImageWork(pSrc, &pCanvas, pNi);
    if (r.lMsg == QZ_MSG_SUCCESS)
        r = EdgeCleanupWork(pCanvas, pDes, pNi);
    // Frees the intermediate canvas on success and failure, unless it is itself the output.
    if (pDes[0] != pCanvas)
        FreeMemoryExternal(pCanvas);
    return r;
}

} // namespace

// Entry for one image buffer. CropImage comes back in through here too, so a change to its checks
// also affects the strip calls.
long jpgQZJpegCrop(int32_t lDoSetLongPage, int32_t lIsContScan, int32_t lDoDirectJpegOutput, uint8_t* pSrc,
                   uint64_t ulSrcJFIFSize, uint8_t* pSrcRequest, uint64_t ulSrcRequestJFIFSize,
                   int32_t lSrcRequestLines, uint8_t** pDes, uint64_t* pulDesJFIFSize, NIDATA* pNi, void* pEx,
                   long* pStatus)
{
    (void)lSrcRequestLines;   // the request strip is checked, not consulted
    return jpgHandOut(JpegCropWork(lDoSetLongPage, lIsContScan, lDoDirectJpegOutput, pSrc, ulSrcJFIFSize,
                                   pSrcRequest, ulSrcRequestJFIFSize, pDes, pulDesJFIFSize, pNi, pEx),
                      pStatus);
}

// Entry for a stored page, called once for each output strip. The context keeps the position
// between calls, so the record must go on naming the image id that the previous call left in it.
long jpgQZJpegCropStrip(int32_t lDoSetLongPage, int32_t lIsContScan, uint8_t* pSrcRequest,
                        uint64_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines, uint8_t** pDes,
                        uint64_t* pulDesJFIFSize, int32_t* plDesStripHeight, NIDATA* pNi, void* pEx, long* pStatus)
{
    (void)lDoSetLongPage;
    return jpgHandOut(JpegCropStripWork({lIsContScan, pSrcRequest, ulSrcRequestJFIFSize, lSrcRequestLines, pDes,
                                         pulDesJFIFSize, plDesStripHeight, pNi, pEx}),
                      pStatus);
}

// Runs as a normal page, not a long one, so the card modes in EdgeCleanup are not removed for
// length.
long INT_DeskewCrop(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus)
{
    return jpgHandOut(DeskewCropWork(pSrc, pDes, pNi, pEx, false), pStatus);
}

long INT_DeskewCropCont(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus)
{
    return INT_DeskewCrop(pSrc, pDes, pNi, pEx, pStatus);
}

long INT_GetDeskewCropContImage(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, long* pStatus)
{
    // The record is tested here because the work function reads it at once; DeskewCropWork makes
    // that test itself.
    return jpgHandOut(pNi ? GetDeskewCropContImageWork(pSrc, pDes, pNi)
                          : QZResult{QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER},
                      pStatus);
}

long INT_EdgeCleanup(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, long* pStatus)
{
    return jpgHandOut(pNi ? EdgeCleanupWork(pSrc, pDes, pNi) : QZResult{QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER},
                      pStatus);
}

// Takes the same route as INT_DeskewCrop, so the background is the fill value that the record
// gives for the canvas.
long INT_SwitchBackground(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus)
{
    return INT_DeskewCrop(pSrc, pDes, pNi, pEx, pStatus);
}

// This and the functions after it only forward to their INT_ counterparts; behaviour is changed
// there, or in the work functions, and not here.
long DeskewCrop(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus)
{
    return INT_DeskewCrop(pSrc, pDes, pNi, pEx, pStatus);
}

long DeskewCropCont(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus)
{
    return INT_DeskewCropCont(pSrc, pDes, pNi, pEx, pStatus);
}

long GetDeskewCropContImage(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, long* pStatus)
{
    return INT_GetDeskewCropContImage(pSrc, pDes, pNi, pStatus);
}

long EdgeCleanup(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, long* pStatus)
{
    return INT_EdgeCleanup(pSrc, pDes, pNi, pStatus);
}

long SwitchBackground(uint8_t* pSrc, uint8_t** pDes, NIDATA* pNi, void* pEx, long* pStatus)
{
    return INT_DeskewCrop(pSrc, pDes, pNi, pEx, pStatus);
}
