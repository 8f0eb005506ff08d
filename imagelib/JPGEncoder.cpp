#include "imagelib/JPGEncoder.h"

#include "imagelib/JPGEncStages.h"
#include "imagelib/debug.h"

#include <cstring>

namespace {

constexpr char kQZModule[] = "JPGEncoder";

constexpr int32_t kMaxSide = 65535;
// Bytes one block can take at most: a DC code with its 11 bits, and 63 AC
// codes of at most 16 bits with 10 bits each.
constexpr uint64_t kBlockBound = 256;

// Only plane 0 is freed because the other planes point into the same allocation. The context also
// keeps this function as pfnFreeEncode.
void jpgFreeEncodeState(QZJPGEncodeState* pState)
{
    if (!pState)
        return;
    FreeMemoryInternal(pState->pPlane[0]);
    jpgDeleteRecord(pState);
}

// MCU m of the band: each component's blocks in order (0, 0), (8, 0), (0, 8), (8, 8).
void jpgEncodeMCU(const QZJPGContext* ctx, const QZJPGEncodeState* st, int32_t m, int32_t* pnDC, QZBitSink& sink)
{
    alignas(16) int16_t zz[64];
    for (int32_t c = 0; c < ctx->nComponents; ++c) {
        const QZJPGComponent& comp = ctx->Comp[c];
        const int32_t nWidth = st->nPlaneWidth[c];
        for (int32_t v = 0; v < comp.nV; ++v) {
            for (int32_t h = 0; h < comp.nH; ++h) {
                // Down v block rows and across to the block's column: MCU 3 with nH 2 and h 1
                // starts at sample (3 x 2 + 1) x 8 = 56.
                const int16_t* pSrc = st->pPlane[c] + int64_t(v) * 8 * nWidth + (m * comp.nH + h) * 8;
                jpgFDCTQuantizeBlock(pSrc, nWidth, st->fRecip[comp.nQuant], zz);
                // The predictor belongs to the component and is updated by each block, so the
                // blocks must be coded in exactly the order the scan stores them.
                jpgEncodingHuff(sink, zz, &pnDC[c], st->DC[comp.nDC], st->AC[comp.nAC]);
            }
        }
    }
}

// Codes the band of MCU-height lines that starts at image line nBandY; pLines
// holds the strip that starts at line nPosY.
int32_t CodeBand(QZJPGContext* ctx, QZJPGEncodeState* st, const uint8_t* pLines, int32_t nPosY, int32_t nBandY,
                 int32_t nPitch)
{
    QZJPGECS* ecs = ctx->pCurrentECS;
    // A block needs at most 27 + 63 x 26 = 1665 bits, or 209 bytes, so 256 is ample. A row of 120
    // MCUs with 6 blocks each reserves 184336 bytes. The extra 16 leave room for the sink, which
    // stores 8 bytes at a time.
    const uint64_t ulWorst = uint64_t(st->nMCUsPerRow) * uint64_t(st->nBlocksPerMCU) * kBlockBound + 16;
    // The room is reserved before the sink takes its pointer into pData, because PutStreamWord
    // checks no bounds.
    if (!jpgAllocateECSData(ecs, ulWorst < QZ_ECS_GROWTH ? QZ_ECS_GROWTH : ulWorst)) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate ECS\n", QZ_ERR_ALLOCATION);
        return QZ_ERR_ALLOCATION;
    }

    const int32_t rc = jpgSampleBand(ctx, st, pLines, nPosY, nBandY, nPitch);
    if (rc < 0)
        return rc;

    // Coding resumes behind the whole bytes already stored, with the bits that did not fill a byte
    // in the previous band.
    QZBitSink sink{st->ulAcc, st->nAccBits, ecs->pData + ecs->ulBytes};
    for (int32_t m = 0; m < st->nMCUsPerRow; ++m)
        jpgEncodeMCU(ctx, st, m, ecs->nDC, sink);
    // A band rarely ends on a byte boundary, so up to 7 bits are carried to the next band or to
    // the final flush.
    st->ulAcc = sink.ulAcc;
    st->nAccBits = sink.nBits;
    ecs->ulBytes = static_cast<uint64_t>(sink.pOut - ecs->pData);
    ecs->nMCUs += st->nMCUsPerRow;
    return QZ_OK;
}

int32_t NewEncodeState(QZJPGContext* ctx)
{
    QZJPGEncodeState* st = jpgNewRecord<QZJPGEncodeState>();
    if (!st)
        return QZ_ERR_ALLOCATION;
    // The state and its free function are entered in the context before the plane allocation can
    // fail, so an error return does not lose a partly built state.
    ctx->pEncode = st;
    ctx->pfnFreeEncode = jpgFreeEncodeState;
    // Rounded up to whole MCUs: width 100 with 16-pixel MCUs becomes 112, which is 7 MCUs per row.
    st->nPaddedWidth = (ctx->nWidth + ctx->nMCUWidth - 1) / ctx->nMCUWidth * ctx->nMCUWidth;
    st->nMCUsPerRow = st->nPaddedWidth / ctx->nMCUWidth;
    uint64_t ulSamples = 0;
    for (int c = 0; c < ctx->nComponents; ++c) {
        const QZJPGComponent& comp = ctx->Comp[c];
        st->nBlocksPerMCU += comp.nH * comp.nV;
        // A component sampled at every second column gets half the padded width, for example 56 of
        // 112.
        st->nPlaneWidth[c] = st->nPaddedWidth / comp.nStepH;
        // Planes hold one band only, 8 lines per vertical block, and are refilled for each band.
        ulSamples += uint64_t(st->nPlaneWidth[c]) * 8 * uint64_t(comp.nV);
    }
    st->pTables = jpgEncoderColorTables(ctx->nNoTransform);
    st->pPlane[0] = static_cast<int16_t*>(AllocateMemoryInternal(nullptr, ulSamples * sizeof(int16_t), 0));
    if (!st->pPlane[0])
        return QZ_ERR_ALLOCATION;
    // The planes lie end to end in the one allocation, each starting where the one before it ends.
    for (int c = 1; c < ctx->nComponents; ++c)
        st->pPlane[c] = st->pPlane[c - 1] + int64_t(st->nPlaneWidth[c - 1]) * 8 * ctx->Comp[c - 1].nV;
    // A single-component encode has no second set of tables, so empty slots are skipped.
    for (int i = 0; i < 2; ++i) {
        if (ctx->pQuant[i])
            jpgQuantReciprocals(ctx->pQuant[i], st->fRecip[i]);
        if (ctx->pDC[i])
            jpgBuildHuffCodes(ctx->pDC[i], &st->DC[i]);
        if (ctx->pAC[i])
            jpgBuildHuffCodes(ctx->pAC[i], &st->AC[i]);
    }
    return jpgGetRGBChannelSequence(ctx->nBytesPerPixel, ctx->nChannelSeq, st->nOffsets);
}

// The order of the checks decides which code a caller sees when several values are wrong.
int32_t CheckEncoderParameters(const int32_t* pnId, int32_t lSampling, int32_t lQuality, int32_t lBitsPerPixel,
                               int32_t lChannelSeq, int32_t lWidth, int32_t lHeight)
{
    if (!pnId)
        return QZ_ERR_PARAMETER;
    if (lSampling != QZ_SAMPLING_1X1 && lSampling != QZ_SAMPLING_1X2 && lSampling != QZ_SAMPLING_2X1 &&
        lSampling != QZ_SAMPLING_2X2 && lSampling != QZ_SAMPLING_NONE)
        return QZ_ERR_PARAMETER;
    // Only the upper end is limited; negative qualities go on to the quality curve.
    if (lQuality > 100)
        return QZ_ERR_PARAMETER;
    if ((lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) || lWidth > kMaxSide ||
        lHeight > kMaxSide || lChannelSeq < 0 || lChannelSeq > 5)
        return QZ_ERR_NOT_SUPPORTED;
    // QZ_SAMPLING_NONE is accepted for 8-bit input only, as colour needs real sampling factors.
    if (lBitsPerPixel != 8 && lSampling == QZ_SAMPLING_NONE)
        return QZ_ERR_PARAMETER;
    // Height 0 passes, unlike width 0; OpenEncoder turns it into 65535.
    if (lWidth <= 0 || lHeight < 0)
        return QZ_ERR_PARAMETER;
    return QZ_OK;
}

int32_t OpenEncoder(int32_t* pnId, int32_t lCompactMode, int32_t lSampling, int32_t lQuality, int32_t lBitsPerPixel,
                    int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lXDensity, int32_t lYDensity)
{
    int32_t rc = jpgAssignImageId(pnId);
    if (rc < 0)
        return rc;
    QZJPGContext* ctx = nullptr;
    if ((rc = jpgOpenJpegContext(*pnId, &ctx)) < 0)
        return rc;

    ctx->nCompactMode = lCompactMode ? 1 : 0;
    ctx->nBytesPerPixel = lBitsPerPixel / 8;
    ctx->nChannelSeq = lChannelSeq;
    ctx->nComponents = lBitsPerPixel == 8 ? 1 : 3;
    ctx->nPrecision = 8;
    ctx->nWidth = lWidth;
    ctx->nHeight = lHeight == 0 ? kMaxSide : lHeight;
    ctx->nXDensity = lXDensity;
    ctx->nYDensity = lYDensity;
    // 24-bit input with channel sequence 0 is stored without colour conversion. This flag selects
    // the colour tables and makes the stream carry APP14 in place of APP0.
    ctx->nNoTransform = lBitsPerPixel == 24 && lChannelSeq == 0;
    ctx->nFrameType = JPG_SOF0;
    int32_t nMaxH = 1, nMaxV = 1;
    for (int c = 0; c < ctx->nComponents; ++c) {
        QZJPGComponent& comp = ctx->Comp[c];
        const int nShift = 4 - 2 * c;   // bits 5,4 / 3,2 / 1,0 of the sampling code
        // The upper bit of each pair doubles H, the lower doubles V. Code 32 is 10 00 00, so
        // luminance is 2 x 1 and both chroma components 1 x 1. A single component stays 1 x 1
        // whatever the code.
        comp.nH = ctx->nComponents == 3 && (lSampling >> (nShift + 1)) & 1 ? 2 : 1;
        comp.nV = ctx->nComponents == 3 && (lSampling >> nShift) & 1 ? 2 : 1;
        // Both chroma components share table set 1.
        comp.nQuant = comp.nDC = comp.nAC = c == 0 ? 0 : 1;
        nMaxH = comp.nH > nMaxH ? comp.nH : nMaxH;
        nMaxV = comp.nV > nMaxV ? comp.nV : nMaxV;
    }
    // The largest factors set the MCU size: luminance 2 x 2 gives 16 x 16 pixels.
    ctx->nMCUWidth = 8 * nMaxH;
    ctx->nMCUHeight = 8 * nMaxV;
    for (int c = 0; c < ctx->nComponents; ++c) {
        // Image columns per sample: in a 16-pixel MCU, luminance with nH 2 steps by 1 and chroma
        // with nH 1 by 2.
        ctx->Comp[c].nStepH = ctx->nMCUWidth / 8 / ctx->Comp[c].nH;
        ctx->Comp[c].nStepV = ctx->nMCUHeight / 8 / ctx->Comp[c].nV;
    }

    const int nTables = ctx->nComponents == 1 ? 1 : 2;
    for (int i = 0; i < nTables; ++i) {
        ctx->pQuant[i] = jpgNewRecord<QZJPGQuantTable>();
        ctx->pDC[i] = jpgNewRecord<QZJPGHuffTable>();
        ctx->pAC[i] = jpgNewRecord<QZJPGHuffTable>();
        if (!ctx->pQuant[i] || !ctx->pDC[i] || !ctx->pAC[i]) {
            QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", *pnId, QZ_ERR_ALLOCATION,
                  static_cast<int>(sizeof(QZJPGHuffTable)));
            return QZ_ERR_ALLOCATION;
        }
    }
    // With one component the second entry is null, which jpgInitBaselineDCTQuantTb skips.
    QZJPGQuantTable* pTables[2] = {ctx->pQuant[0], ctx->pQuant[1]};
    if ((rc = jpgInitBaselineDCTQuantTb(pTables, lQuality)) < 0)
        return rc;
    // The tables must be complete before NewEncodeState runs, since it derives its reciprocals and
    // symbol codes from them.
    for (int i = 0; i < nTables; ++i) {
        if ((rc = jpgBuildQuantTb(1, ctx->pQuant[i], 11)) < 0 ||
            (rc = jpgInitBaselineDCTHuffmanTb(ctx->pDC[i], 0, i)) < 0 ||
            (rc = jpgInitBaselineDCTHuffmanTb(ctx->pAC[i], 1, i)) < 0)
            return rc;
    }

    ctx->pFirstECS = ctx->pCurrentECS = jpgAllocateFirstECS(&ctx->nECSCount, QZ_ECS_FIRST_SIZE);
    if (!ctx->pFirstECS) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d, Allocate ECS\n", *pnId, QZ_ERR_ALLOCATION);
        return QZ_ERR_ALLOCATION;
    }
    ctx->nRestartInterval = 0;
    return NewEncodeState(ctx);
}

int32_t CheckStrip(QZJPGContext* ctx, const uint8_t* pLines, int32_t lPosY, int32_t lLines, int32_t lBytesPerLine,
                   uint64_t* pulSize)
{
    if (!ctx)
        return QZ_ERR_NO_CONTEXT;
    if (ctx->nWidth < 1 || ctx->nWidth > kMaxSide || ctx->nHeight < 1 || ctx->nHeight > kMaxSide)
        return QZ_ERR_NOT_SUPPORTED;
    if (!pLines || lPosY < 0 || lPosY >= ctx->nHeight || lLines < 0 || lLines > ctx->nHeight)
        return QZ_ERR_PARAMETER;
    // A strip may run past the image and is cut at the last line: height 100, position 96 and 16
    // lines end at 100.
    const int32_t nEnd = lPosY + lLines < ctx->nHeight ? lPosY + lLines : ctx->nHeight;
    // 16 is a multiple of both MCU heights, 8 and 16, so only the band at the image's end can be
    // partial. A strip of 0 lines passes and codes nothing.
    if (lLines % 16 != 0 && nEnd < ctx->nHeight)
        return QZ_ERR_PARAMETER;
    if (!pulSize)
        return QZ_ERR_PARAMETER;
    // The size stays 0 until the last strip has produced the stream.
    if (lPosY == 0)
        *pulSize = 0;
    int32_t nOffsets[4];
    // The offsets are not used here; the call only tests that the channel sequence suits the pixel
    // size.
    if (jpgGetRGBChannelSequence(ctx->nBytesPerPixel, ctx->nChannelSeq, nOffsets) < 0)
        return QZ_ERR_PARAMETER;
    // Both pointers are cleared once the stream is complete, so a further strip stops here.
    if (!ctx->pCurrentECS || !ctx->pEncode)
        return QZ_ERR_NO_CONTEXT;
    // The whole pixel is read, so the pitch must hold whole pixels.
    if (int64_t(lBytesPerLine) < int64_t(ctx->nWidth) * ctx->nBytesPerPixel)
        return QZ_ERR_PARAMETER;
    // Strips follow each other; a skipped or repeated strip would code wrong lines.
    if (lPosY != ctx->pEncode->nNextLine)
        return QZ_ERR_PARAMETER;
    return QZ_OK;
}

int32_t WriteStrip(QZJPGContext* ctx, const uint8_t* pLines, int32_t lPosY, int32_t lLines, int32_t lBytesPerLine,
                   uint64_t* pulSize)
{
    int32_t rc = CheckStrip(ctx, pLines, lPosY, lLines, lBytesPerLine, pulSize);
    if (rc < 0)
        return rc;
    if (lPosY == 0)
        ctx->nRestartInterval = 0;
    QZJPGEncodeState* st = ctx->pEncode;
    const int32_t nEnd = lPosY + lLines < ctx->nHeight ? lPosY + lLines : ctx->nHeight;
    // pLines and lPosY stay fixed while y moves, because jpgSampleBand needs to know where the
    // strip starts. With 8-line MCUs a 16-line strip makes two bands.
    for (int32_t y = lPosY; y < nEnd; y += ctx->nMCUHeight)
        if ((rc = CodeBand(ctx, st, pLines, lPosY, y, lBytesPerLine)) < 0)
            return rc;
    // The next expected line moves on only after every band of the strip has been coded.
    st->nNextLine = nEnd;
    if (nEnd < ctx->nHeight)
        return QZ_OK;

    QZJPGECS* ecs = ctx->pCurrentECS;
    QZBitSink sink{st->ulAcc, st->nAccBits, ecs->pData + ecs->ulBytes};
    // The last partial byte is written out here and not between strips, where it would put padding
    // into the middle of the scan.
    sink.Flush();
    // Setting ulLength closes the segment, and jpgWriteJFIFInfo refuses one whose length is 0.
    ecs->ulBytes = ecs->ulLength = static_cast<uint64_t>(sink.pOut - ecs->pData);
    if ((rc = jpgWriteJFIFInfo(ctx)) < 0)
        return rc;
    *pulSize = ctx->ulJFIFSize;
    // The segment can go only after jpgWriteJFIFInfo has copied it into the stream. Clearing the
    // pointers keeps them from being used or freed again.
    jpgFreeECS(ctx->pFirstECS);
    ctx->pFirstECS = ctx->pCurrentECS = nullptr;
    jpgFreeEncodeState(ctx->pEncode);
    ctx->pEncode = nullptr;
    return QZ_OK;
}

} // namespace

int32_t QZJPGJpegEncoder(int32_t* pnId, int32_t lCompactMode, int32_t lSampling, int32_t lQuality,
                         int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight,
                         int32_t lXDensity, int32_t lYDensity)
{
    int32_t rc = CheckEncoderParameters(pnId, lSampling, lQuality, lBitsPerPixel, lChannelSeq, lWidth, lHeight);
    if (rc >= 0)
        rc = OpenEncoder(pnId, lCompactMode, lSampling, lQuality, lBitsPerPixel, lChannelSeq, lWidth, lHeight,
                         lXDensity, lYDensity);
    if (rc < 0) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", pnId ? *pnId : 0, rc);
        // A failure can come after the id was assigned and tables were allocated, so the reset is
        // what cleans up for OpenEncoder.
        QZJPGResetJpeg(pnId);
    }
    return rc;
}

// Any failure ends the whole encode: the context is reset, so a rejected strip cannot be sent
// again.
int32_t QZJPGWriteStrip(int32_t* pnId, const uint8_t* pLines, int32_t lPosY, int32_t lLines, int32_t lBytesPerLine,
                        uint64_t* pulSize)
{
    if (!pnId) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    const int32_t rc = WriteStrip(jpgGetJpegContext(*pnId), pLines, lPosY, lLines, lBytesPerLine, pulSize);
    if (rc < 0) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", *pnId, rc);
        QZJPGResetJpeg(pnId);
        // The size is cleared so that a caller does not take an old value for a finished stream.
        if (pulSize)
            *pulSize = 0;
    }
    return rc;
}

int32_t QZJPGWriteImage(int32_t* pnId, const uint8_t* pImage, int32_t lBytesPerLine, uint64_t* pulSize)
{
    // A null or unknown id gives 0 lines here and is left for QZJPGWriteStrip to report. Otherwise
    // the line count is the opened height, which is 65535 if the encode was opened with 0, and
    // pImage must hold that many lines.
    const QZJPGContext* ctx = pnId ? jpgGetJpegContext(*pnId) : nullptr;
    return QZJPGWriteStrip(pnId, pImage, 0, ctx ? ctx->nHeight : 0, lBytesPerLine, pulSize);
}

int32_t QZJPGReadJFIF(int32_t* pnId, uint8_t* pBuffer, uint64_t ulSize)
{
    if (!pnId) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    const QZJPGContext* ctx = jpgGetJpegContext(*pnId);
    int32_t rc = QZ_OK;
    // Before the last strip there is no stream yet, which is reported as a missing context.
    if (!ctx || !ctx->pJFIF || ctx->ulJFIFSize == 0)
        rc = QZ_ERR_NO_CONTEXT;
    else if (!pBuffer || ulSize < ctx->ulJFIFSize)
        rc = QZ_ERR_PARAMETER;
    else
        std::memcpy(pBuffer, ctx->pJFIF, ctx->ulJFIFSize);
    if (rc < 0)
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", *pnId, rc);
    // The reset also follows a buffer that was too small, so the caller must size it from the
    // value the last strip reported; a second attempt finds no stream.
    QZJPGResetJpeg(pnId);
    return rc;
}
