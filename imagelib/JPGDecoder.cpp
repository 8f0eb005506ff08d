/*
 * Turns a JPEG stream into lines of pixels, one MCU row at a time. QZJPGWriteJFIF parses the
 * stream into a context kept under an id, and the decoder calls look that context up again, so it
 * must run first. A strip call checks its window, then lets each MCU row pass through entropy
 * decoding into component planes and from there through colour conversion into the caller's
 * buffer. The context's nNextMCU carries the position from one strip to the next, which is why
 * strips can only move downwards. Return codes above 0 mean success throughout.
 */
#include "imagelib/JPGDecoder.h"

#include "imagelib/debug.h"

#include <cstring>

namespace {

constexpr char kQZModule[] = "JPGDecoder";

// Planes for one MCU row of every component, padded to whole MCUs.
class RowPlanes {
public:
    explicit RowPlanes(const QZJPGContext* ctx)
    {
        // Rounded up, so a partly covered MCU at the right edge has room: 100 pixels with 16-pixel
        // MCUs give 7 columns, or 112 pixels.
        const int32_t nCols = (ctx->nWidth + ctx->nMCUWidth - 1) / ctx->nMCUWidth;
        uint64_t ulSize = 0;
        m_row.nComponents = ctx->nComponents;
        for (int32_t c = 0; c < ctx->nComponents; ++c) {
            const QZJPGComponent& comp = ctx->Comp[c];
            m_row.lPitch[c] = int64_t(nCols) * comp.nH * 8;
            // Step minus one equals the power-of-two shift for steps 1 and 2 only (0 and 1); a
            // larger step would need another formula.
            m_row.nShiftH[c] = comp.nStepH - 1;
            m_row.nShiftV[c] = comp.nStepV - 1;
            // With 7 columns and components of 2x2, 1x1 and 1x1 blocks, the pitches are 112, 56
            // and 56 and the sizes 1792 + 448 + 448 = 2688 bytes.
            ulSize += uint64_t(m_row.lPitch[c]) * uint64_t(comp.nV) * 8;
        }
        // One block holds all planes back to back; in the example above they start at 0, 1792 and
        // 2240. If it is null the plane pointers stay null, so Made() has to be checked before
        // Row() is used.
        m_pBlock = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulSize, 0));
        for (int32_t c = 0, nAt = 0; m_pBlock && c < ctx->nComponents; ++c) {
            m_row.pPlane[c] = m_pBlock + nAt;
            nAt += int32_t(m_row.lPitch[c] * ctx->Comp[c].nV * 8);
        }
    }
    ~RowPlanes() { FreeMemoryInternal(m_pBlock); }
    // The destructor frees the block, so a copy would free it twice.
    RowPlanes(const RowPlanes&) = delete;
    RowPlanes& operator=(const RowPlanes&) = delete;

    bool Made() const { return m_pBlock != nullptr; }
    const QZJPGSamples& Row() const { return m_row; }

private:
    uint8_t* m_pBlock = nullptr;
    QZJPGSamples m_row;
};

// Decodes the MCU rows from the context's next one down to the row holding
// line nEnd - 1; rows above lPosY are decoded and dropped, the others are
// converted into pBuffer (line lPosY first).
int32_t DecodeRows(QZJPGContext* ctx, uint8_t* pBuffer, int32_t lPosY, int32_t nEnd, int64_t lPitch)
{
    const int32_t nMCUW = ctx->nMCUWidth, nMCUH = ctx->nMCUHeight;
    const int32_t nCols = (ctx->nWidth + nMCUW - 1) / nMCUW;
    const RowPlanes planes(ctx);
    if (!planes.Made()) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate MCU row\n", QZ_ERR_ALLOCATION);
        return QZ_ERR_ALLOCATION;
    }
    int32_t rc = QZ_OK;
    // Starts at the context's own row, not at lPosY, because entropy-coded data has to be read in
    // sequence; skipped rows cost a full decode.
    for (int32_t nRow = ctx->nNextMCU / nCols; nRow * nMCUH < nEnd && rc > 0; ++nRow) {
        const int32_t nTop = nRow * nMCUH;
        // Gray rows of whole MCUs inside the window are their own output lines.
        QZJPGSamples direct = planes.Row();
        // All conditions are needed: the decoder writes whole MCUs, so a padded column or a bottom
        // row cut by the image edge would spill outside the image's pixels.
        const bool blDirect = ctx->nComponents == 1 && nTop >= lPosY && nCols * nMCUW == ctx->nWidth &&
                              nTop + nMCUH <= ctx->nHeight;
        if (blDirect) {
            direct.pPlane[0] = pBuffer + int64_t(nTop - lPosY) * lPitch;
            direct.lPitch[0] = lPitch;
        }
        int32_t nCol = 0;
        // One call stops at the end of a restart segment, so a row crossing segments takes several
        // calls, each resuming at the column reached.
        while (nCol < nCols && rc > 0) {
            int32_t nDone = 0;
            rc = jpgDecodeMCUs(ctx, direct, nCol, nCols - nCol, &nDone);
            nCol += nDone;
        }
        if (nTop < lPosY || blDirect)
            continue;
        // The MCUs decoded, and of them what lies inside the image.
        const int32_t nPixels = nCol * nMCUW < ctx->nWidth ? nCol * nMCUW : ctx->nWidth;
        // Lines are cut at the image's bottom but not at nEnd, so the caller must pass strips that
        // end on an MCU row or at the last line.
        const int32_t nLines = ctx->nHeight - nTop < nMCUH ? ctx->nHeight - nTop : nMCUH;
        const int32_t rcConvert =
            jpgConvertYCbCrToRGB(ctx->nNoTransform, planes.Row(), pBuffer + int64_t(nTop - lPosY) * lPitch,
                                 ctx->nBytesPerPixel, ctx->nChannelSeq, nPixels, nLines, lPitch);
        // A decoding failure outranks the result of converting what came before it.
        if (rc > 0)
            rc = rcConvert;
    }
    return rc;
}

// *pblLast: the strip reached the last line.
int32_t DecodeStrip(QZJPGContext* ctx, int32_t nId, uint8_t* pBuffer, int32_t lBits, int32_t lSeq, int32_t lPosY,
                    int32_t lLines, int32_t lBytesPerLine, bool* pblLast)
{
    if (!ctx || !ctx->pFirstECS || ctx->nWidth < 1 || ctx->nHeight < 1)
        return QZ_ERR_NO_CONTEXT;
    ctx->nBytesPerPixel = lBits / 8;
    // For colour, sequence 0 is replaced by 1; for gray the value is passed on as given.
    ctx->nChannelSeq = lBits == 8 ? lSeq : lSeq < 1 ? 1 : lSeq;
    int32_t nOffsets[4];
    // Gray goes to 1-byte pixels only, colour to 3- or 4-byte ones.
    if ((ctx->nComponents == 1) != (ctx->nBytesPerPixel == 1))
        return QZ_ERR_NOT_SUPPORTED;
    // The offsets are not used here; the call only tells whether the sequence is valid for this
    // pixel size.
    if (!pBuffer || int64_t(lBytesPerLine) < int64_t(ctx->nBytesPerPixel) * ctx->nWidth || lPosY < 0 ||
        lPosY >= ctx->nHeight || lLines < 0 || lLines > ctx->nHeight ||
        jpgGetRGBChannelSequence(ctx->nBytesPerPixel, ctx->nChannelSeq, nOffsets) < 0)
        return QZ_ERR_PARAMETER;
    const int32_t nEnd = lPosY + lLines < ctx->nHeight ? lPosY + lLines : ctx->nHeight;
    // Only the strip reaching the last line may have a height that is not a multiple of 16. Since
    // DecodeRows writes whole MCU rows, this keeps it within the lines asked for when the MCU
    // height divides 16.
    if (lLines % 16 != 0 && nEnd < ctx->nHeight)
        return QZ_ERR_PARAMETER;
    // Strips start on an MCU row, at or below the end of the last one.
    const int32_t nCols = (ctx->nWidth + ctx->nMCUWidth - 1) / ctx->nMCUWidth;
    // With 7 columns and nNextMCU at 21, three rows of 16 lines are done, so lPosY 32 is refused,
    // 48 continues directly and 64 drops one row first.
    if (nCols < 1 || lPosY % ctx->nMCUHeight != 0 || lPosY < ctx->nNextMCU / nCols * ctx->nMCUHeight) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, Wrong decoding position: lPosY=%d\n", nId, lPosY);
        return QZ_ERR_PARAMETER;
    }
    *pblLast = nEnd == ctx->nHeight;
    return DecodeRows(ctx, pBuffer, lPosY, nEnd, lBytesPerLine);
}

void DescribeContext(const QZJPGContext* ctx, QZJPGImageInfo* pInfo)
{
    QZJPGImageInfo& i = *pInfo;
    i.nBitsPerPixel = ctx->nPrecision * ctx->nComponents;
    i.nWidth = ctx->nWidth;
    i.nHeight = ctx->nHeight;
    i.nXResolution = ctx->nXDensity;
    i.nYResolution = ctx->nYDensity;
    // Both directions round up: 100 x 50 pixels in 16 x 16 MCUs make 7 x 4 = 28. The guard avoids
    // dividing by an MCU size of 0.
    i.nMCUCount = ctx->nMCUWidth > 0 && ctx->nMCUHeight > 0
                      ? ((ctx->nHeight + ctx->nMCUHeight - 1) / ctx->nMCUHeight) *
                            ((ctx->nWidth + ctx->nMCUWidth - 1) / ctx->nMCUWidth)
                      : 0;
    i.nStripCount = ctx->nECSCount;
    i.nStripMCUCount = ctx->nRestartInterval > 0 ? ctx->nRestartInterval : 0;
    i.nMCUWidth = ctx->nMCUWidth;
    i.nMCUHeight = ctx->nMCUHeight;
}

} // namespace

int32_t QZJPGWriteJFIF(int32_t* pnId, const uint8_t* pJFIF, uint64_t ulSize, int32_t lInfoOnly,
                       QZJPGImageInfo* pInfo)
{
    if ((!pnId && !lInfoOnly) || !pJFIF || ulSize == 0) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    if (lInfoOnly) {
        // The description needs only a temporary context, so no id is taken and pnId may be null.
        QZJPGContext* ctx = jpgNewRecord<QZJPGContext>();
        if (!ctx) {
            QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %d\n", QZ_ERR_ALLOCATION, int(sizeof(QZJPGContext)));
            return QZ_ERR_ALLOCATION;
        }
        const int32_t rc = jpgReadJFIFInfo(ctx, pJFIF, ulSize, 1);
        if (rc > 0 && pInfo)
            DescribeContext(ctx, pInfo);
        // The reset works on the record, so it has to come before the deletion.
        jpgResetJpeg(ctx);
        jpgDeleteRecord(ctx);
        return rc;
    }
    QZJPGContext* ctx = nullptr;
    int32_t rc = jpgAssignImageId(pnId);
    if (rc > 0)
        rc = jpgOpenJpegContext(*pnId, &ctx);
    if (rc > 0)
        rc = jpgReadJFIFInfo(ctx, pJFIF, ulSize, 0);
    if (rc < 0) {
        // Logged before the reset, which clears the id.
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", *pnId, rc);
        QZJPGResetJpeg(pnId);
        return rc;
    }
    if (pInfo)
        DescribeContext(ctx, pInfo);
    return QZ_OK;
}

int32_t QZJPGGetJFIFInfo(const int32_t* pnId, QZJPGImageInfo* pInfo)
{
    if (!pnId || !pInfo)
        return QZ_ERR_PARAMETER;
    if (*pnId < 1 || *pnId > QZJPG_MAX_ID)
        return QZ_ERR_NO_CONTEXT;
    const QZJPGContext* ctx = jpgGetJpegContext(*pnId);
    if (!ctx)
        return QZ_ERR_PARAMETER;
    DescribeContext(ctx, pInfo);
    return QZ_OK;
}

int32_t QZJPGJpegDecoderStrip(int32_t* pnId, uint8_t* pBuffer, int32_t lImgBitsPerPixel, int32_t lImgChannelSeq,
                              int32_t lPosY, int32_t lLinesNum, int32_t lBytesPerLine)
{
    if (!pnId || (lImgBitsPerPixel != 8 && lImgBitsPerPixel != 24 && lImgBitsPerPixel != 32) || lImgChannelSeq < 0 ||
        lImgChannelSeq > 5) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        if (pnId)
            QZJPGResetJpeg(pnId);
        return QZ_ERR_PARAMETER;
    }
    const int32_t nId = *pnId;
    // An id out of range is never looked up; the null context makes DecodeStrip report
    // QZ_ERR_NO_CONTEXT.
    QZJPGContext* ctx = nId >= 1 && nId <= QZJPG_MAX_ID ? jpgGetJpegContext(nId) : nullptr;
    bool blLast = false;
    const int32_t rc =
        DecodeStrip(ctx, nId, pBuffer, lImgBitsPerPixel, lImgChannelSeq, lPosY, lLinesNum, lBytesPerLine, &blLast);
    if (rc < 0)
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", nId, rc);
    // blLast stays false when the arguments are refused, but the error code closes the context
    // then.
    if (rc <= 0 || blLast)
        QZJPGResetJpeg(pnId);
    return rc;
}

int32_t QZJPGJpegDecoder(int32_t* pnId, uint8_t* pBuffer, int32_t lImgBitsPerPixel, int32_t lImgChannelSeq,
                         int32_t lBytesPerLine)
{
    if (!pnId) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    const QZJPGContext* ctx = jpgGetJpegContext(*pnId);
    if (!ctx) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", *pnId, QZ_ERR_NO_CONTEXT);
        QZJPGResetJpeg(pnId);
        return QZ_ERR_NO_CONTEXT;
    }
    // The full height always reaches the last line, so the multiple-of-16 rule does not apply and
    // the context is closed on success too.
    return QZJPGJpegDecoderStrip(pnId, pBuffer, lImgBitsPerPixel, lImgChannelSeq, 0, ctx->nHeight, lBytesPerLine);
}
