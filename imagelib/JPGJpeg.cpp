#include "imagelib/JPGJpeg.h"

#include "imagelib/JPGEncoder.h"
#include "imagelib/Public.h"
#include "imagelib/debug.h"


namespace {

constexpr char kQZModule[] = "JPGJpeg";

// The image is coded first and the finished stream fetched afterwards, because its size is not
// known before. Returns for bad parameters leave *pulJFIFSize untouched; later ones store the size
// reached.
QZResult EncodeOwn(const uint8_t* pImage, uint8_t** ppJFIF, int32_t lCompactMode, int32_t lQuality,
                   int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight,
                   int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution, uint64_t* pulJFIFSize)
{
    const int32_t nSampling = jpgSamplingFromWord(lQuality, lBitsPerPixel);
    if (!ppJFIF || !pImage) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pImage=%p, pJFIF=%p\n", static_cast<const void*>(pImage),
              static_cast<void*>(ppJFIF));
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER};
    }
    // The product is taken in 64 bits so that a large width cannot overflow and slip past the row
    // check.
    if (lWidth < 1 || lHeight < 1 || int64_t(lBytesPerLine) < int64_t(lBitsPerPixel) * lWidth / 8) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lWidth=%d, lHeight=%d, lBytesPerLine=%d\n", lWidth, lHeight,
              lBytesPerLine);
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    }
    // Reached for the sampling codes 4 to 7 of the quality word, which have no meaning here.
    if (nSampling == QZ_SAMPLING_NONE)
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lBitsPerPixel=%d\n", lBitsPerPixel);
        return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA};
    }

    int32_t nId = 0;
    uint64_t ulSize = 0;
    int32_t rc = QZJPGJpegEncoder(&nId, lCompactMode, nSampling, jpgQualityFromWord(lQuality), lBitsPerPixel,
                                  lChannelSeq, lWidth, lHeight, lXResolution, lYResolution);
    // Codes the whole image and yields the stream's size, which the allocation below needs.
    if (rc >= 0)
        rc = QZJPGWriteImage(&nId, pImage, lBytesPerLine, &ulSize);
    QZResult r = jpgGetQZResult(rc);
    uint8_t* pAllocated = nullptr;
    // An empty stream is turned into a failure before anything is allocated for it.
    if (r.lMsg == QZ_MSG_SUCCESS && ulSize == 0)
        r = {QZ_MSG_GENERAL, QZ_STATUS_WRONG_PARAMETER};
    // A buffer passed in by the caller is used as it is and must have room for the complete
    // stream.
    if (r.lMsg == QZ_MSG_SUCCESS && !*ppJFIF) {
        pAllocated = static_cast<uint8_t*>(AllocateMemory(nullptr, ulSize + QZ_OUTPUT_SLACK, 0));
        if (!pAllocated) {
            QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %llu\n", QZ_ERR_ALLOCATION,
                  static_cast<unsigned long long>(ulSize + QZ_OUTPUT_SLACK));
            r = {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
        }
        *ppJFIF = pAllocated;
    }
    if (r.lMsg == QZ_MSG_SUCCESS)
        r = jpgGetQZResult(QZJPGReadJFIF(&nId, *ppJFIF, pAllocated ? ulSize + QZ_OUTPUT_SLACK : ulSize));
    // The id is local to this call, so the codec has to be reset on success and failure alike.
    QZJPGResetJpeg(&nId);
    // Only memory allocated in this call is freed; the caller's pointer goes back to null, so it
    // does not dangle.
    if (r.lMsg != QZ_MSG_SUCCESS && pAllocated) {
        FreeMemoryExternal(pAllocated);
        *ppJFIF = nullptr;
    }
    *pulJFIFSize = ulSize;
    return r;
}

struct DecodeOutput {
    int32_t nBitsPerPixel, nChannelSeq;
};

// 8 bits for gray; colour as 32 bits in a 4-byte sequence, else 24 bits.
DecodeOutput OutputFormat(int32_t nStreamBits, int32_t lRGBChannelSeq)
{
    if (nStreamBits != 24 && nStreamBits != 32)
        return {8, 0};
    // These three sequences have four bytes per pixel and pass through unchanged.
    if (lRGBChannelSeq == 2 || lRGBChannelSeq == 4 || lRGBChannelSeq == 5)
        return {32, lRGBChannelSeq};
    // Anything other than 3, including 0 and values out of range, falls back to sequence 1.
    return {24, lRGBChannelSeq == 3 ? 3 : 1};
}

// The id in *pbyImageId ties the calls for one image together. Returns for bad parameters leave it
// alone; any later failure ends the decoding and sets it to 0.
QZResult DecodeOwn(uint8_t* pbyImageId, const uint8_t* pJFIF, uint8_t** ppImage, uint64_t ulJFIFSize, int32_t lPosY,
                   int32_t lStripLines, int32_t lRGBChannelSeq, int32_t* plBitsPerPixel, int32_t* plWidth,
                   int32_t* plHeight, int32_t* plBytesPerLine, int32_t* plXResolution, int32_t* plYResolution)
{
    if (!pbyImageId || !ppImage || !pJFIF || !plWidth || !plBitsPerPixel || !plBytesPerLine || !plHeight) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pbyImageId=%p, pImage=%p, pJFIF=%p\n", static_cast<void*>(pbyImageId),
              static_cast<void*>(ppImage), static_cast<const void*>(pJFIF));
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER};
    }
    if (lPosY < 0 || lStripLines < 0 || ulJFIFSize == 0) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lPosY=%d, lStripLines=%d\n", lPosY, lStripLines);
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    }
    int32_t nId = *pbyImageId;
    QZJPGImageInfo info;
    QZResult r = jpgGetQZResult(lPosY == 0 ? QZJPGWriteJFIF(&nId, pJFIF, ulJFIFSize, 0, &info)
                                           : QZJPGGetJFIFInfo(&nId, &info));
    const DecodeOutput out = OutputFormat(info.nBitsPerPixel, lRGBChannelSeq);
    // Rows are packed to whole bytes with no further alignment: 101 pixels of 24 bits take 303
    // bytes.
    const int32_t nBytesPerLine = int32_t((int64_t(out.nBitsPerPixel) * info.nWidth + 7) / 8);
    // A codec that reports success is still held to these ranges, since the buffer size is
    // computed from them.
    if (r.lMsg == QZ_MSG_SUCCESS &&
        ((info.nBitsPerPixel != 8 && info.nBitsPerPixel != 24 && info.nBitsPerPixel != 32) || info.nWidth < 1 ||
         info.nWidth > 65535 || info.nHeight < 1 || info.nHeight > 65535)) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, Wrong Jpeg calling sequence.\n", nId);
        r = {QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA};
    }
    uint8_t* pAllocated = nullptr;
    // A start line at or past the end counts as success, so a caller can loop until the image is
    // used up. No buffer is allocated or written.
    if (r.lMsg == QZ_MSG_SUCCESS && lPosY >= info.nHeight) {
        QZJPGResetJpeg(&nId);   // nothing left to decode
    } else if (r.lMsg == QZ_MSG_SUCCESS) {
        const bool blWhole = lStripLines == 0 || lStripLines >= info.nHeight;
        const int32_t nLines = blWhole ? info.nHeight : lStripLines < info.nHeight - lPosY ? lStripLines
                                                                                          : info.nHeight - lPosY;
        if ((blWhole && lPosY != 0) || (!blWhole && lPosY + lStripLines < info.nHeight && lStripLines % 16 != 0)) {
            QZLOG(QZ_LV_API, "Error!!ID=%d, Wrong Jpeg decoding lines: lPosY=%d, lStripLines=%d\n", nId, lPosY,
                  lStripLines);
            r = {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
        } else if (!*ppImage) {
            // Zeroed: lines that damaged data leaves undecoded hold no old memory.
            const uint64_t ulSize = uint64_t(nLines) * uint64_t(nBytesPerLine);
            pAllocated = static_cast<uint8_t*>(AllocateMemory(nullptr, ulSize, QZ_MEM_ZERO));
            if (!pAllocated) {
                QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d, Allocate size: %llu\n", nId, QZ_ERR_ALLOCATION,
                      static_cast<unsigned long long>(ulSize));
                r = {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
            }
            *ppImage = pAllocated;
        }
        if (r.lMsg == QZ_MSG_SUCCESS)
            r = jpgGetQZResult(QZJPGJpegDecoderStrip(&nId, *ppImage, out.nBitsPerPixel, out.nChannelSeq, lPosY,
                                                     nLines, nBytesPerLine));
    }
    if (r.lMsg != QZ_MSG_SUCCESS) {
        // At line 0 the caller's old id was given back when the stream was
        // loaded; it may belong to someone else by now.
        QZJPGResetJpeg(&nId);
        // A buffer the caller brought is left to it, whatever has been written there.
        if (pAllocated) {
            FreeMemoryExternal(pAllocated);
            *ppImage = nullptr;
        }
        *pbyImageId = 0;
        return r;
    }
    *pbyImageId = static_cast<uint8_t>(nId);
    *plBitsPerPixel = out.nBitsPerPixel;
    *plWidth = info.nWidth;
    *plHeight = info.nHeight;
    *plBytesPerLine = nBytesPerLine;
    // The resolutions are optional, unlike the outputs checked for null at the top.
    if (plXResolution)
        *plXResolution = info.nXResolution;
    if (plYResolution)
        *plYResolution = info.nYResolution;
    return r;
}

} // namespace

// Maps the low four bits onto 20..98: 0 gives 20, 8 gives 8 * 78 / 15 + 20 = 61, and 15 gives 98.
int32_t jpgQualityFromWord(int32_t lQuality) { return (lQuality & 0x0F) * 78 / 15 + 20; }

int32_t jpgSamplingFromWord(int32_t lQuality, int32_t lBitsPerPixel)
{
    static const int32_t kSampling[8] = {QZ_SAMPLING_2X1,  QZ_SAMPLING_1X1,  QZ_SAMPLING_1X2,  QZ_SAMPLING_2X2,
                                         QZ_SAMPLING_NONE, QZ_SAMPLING_NONE, QZ_SAMPLING_NONE, QZ_SAMPLING_NONE};
    // Images with one component have nothing to subsample. One-bit images get a valid code too, so
    // EncodeOwn refuses them for their depth and not for their sampling.
    if (lBitsPerPixel == 8 || lBitsPerPixel == 1)
        return QZ_SAMPLING_1X1;
    // Bits 4 to 6 select the sampling. The word 0x38 picks entry 3, QZ_SAMPLING_2X2, while its low
    // digit 8 sets the quality.
    return kSampling[(lQuality >> 4) & 7];
}

long jpgEncoder(const uint8_t* pImage, uint8_t** ppJFIF, int32_t lCompactMode, int32_t lQuality,
                int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                int32_t lXResolution, int32_t lYResolution, uint64_t* pulJFIFSize, long* plStatus)
{
    // This result stands when the channel sequence is outside 0..5.
    QZResult r{QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA};
    if (lChannelSeq >= 0 && lChannelSeq <= 5) {
        // Checked here because EncodeOwn stores the size without testing the pointer.
        if (!pulJFIFSize) {
            QZLOG(QZ_LV_API, "Error!!Bad value\n");
            return QZ_MSG_BAD_PARAMETER;
        }
        r = EncodeOwn(pImage, ppJFIF, lCompactMode, lQuality, lBitsPerPixel, lChannelSeq, lWidth,
                     lHeight, lBytesPerLine, lXResolution, lYResolution, pulJFIFSize);
    }
    return jpgHandOut(r, plStatus);
}

long jpgDecoder(uint8_t* pbyImageId, const uint8_t* pJFIF, uint8_t** ppImage, uint64_t ulJFIFSize, int32_t lPosY,
                int32_t lStripLines, int32_t lRGBChannelSeq, int32_t* plBitsPerPixel, int32_t* plWidth,
                int32_t* plHeight, int32_t* plBytesPerLine, int32_t* plXResolution, int32_t* plYResolution,
                long* plStatus)
{
    return jpgHandOut(DecodeOwn(pbyImageId, pJFIF, ppImage, ulJFIFSize, lPosY, lStripLines, lRGBChannelSeq,
                             plBitsPerPixel, plWidth, plHeight, plBytesPerLine, plXResolution, plYResolution),
                   plStatus);
}

long jpgGetJFIFImageInfo(const uint8_t* pJFIF, uint64_t ulJFIFSize, QZJPGImageInfo* pInfo, long* plStatus)
{
    // Cleared first, so a failing call leaves zeros and no values from an earlier image. A null
    // pInfo is allowed and turns the call into a check of the stream.
    if (pInfo)
        *pInfo = QZJPGImageInfo{};
    if (!pJFIF) {
        QZLOG(QZ_LV_API, "Error!!ID=0, Bad value: pJFIF=%p\n", static_cast<const void*>(pJFIF));
        return jpgHandOut({QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER}, plStatus);
    }
    if (ulJFIFSize == 0)
        return jpgHandOut({QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER}, plStatus);
    QZJPGImageInfo info;
    // No id variable is passed, so there is none to reset afterwards.
    const int32_t rc = QZJPGWriteJFIF(nullptr, pJFIF, ulJFIFSize, 1, &info);
    if (rc > 0 && pInfo)
        *pInfo = info;
    return jpgHandOut(jpgGetQZResult(rc), plStatus);
}

long jpgReadEXIFImageInfo(const uint8_t* pJFIF, uint64_t ulJFIFSize, EXIFImageInfo* pInfo, long* plStatus)
{
    if (!pInfo || !pJFIF) {
        QZLOG(QZ_LV_API, "Error!!Bad pointer.\n");
        return jpgHandOut({QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER}, plStatus);
    }
    if (ulJFIFSize == 0) {
        QZLOG(QZ_LV_API, "Error!!Bad value.\n");
        return jpgHandOut({QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER}, plStatus);
    }
    // Starts out zeroed because the reader leaves fields without an entry untouched; a missing
    // text thus comes back empty.
    EXIFImageInfo texts{};
    const int32_t rc = QZJPGReadEXIFImageInfo(&texts, pJFIF, ulJFIFSize);
    // The caller's record changes only on success, never halfway. A stream without EXIF counts as
    // success and clears it.
    if (rc > 0)
        *pInfo = texts;
    return jpgHandOut(jpgGetQZResult(rc), plStatus);
}

// *ppJFIFDst may be the source buffer itself, since QZJPGWriteEXIFImageInfo then works from a
// copy; ulDstCapacity must cover the added segment.
long jpgWriteEXIFImageInfo(const uint8_t* pJFIFSrc, uint64_t ulJFIFSizeSrc, uint8_t** ppJFIFDst,
                           uint64_t ulDstCapacity, uint64_t* pulJFIFSizeDst, const EXIFImageInfo* pInfo,
                           long* plStatus)
{
    if (!pJFIFSrc || !ppJFIFDst || !pInfo || !pulJFIFSizeDst) {
        QZLOG(QZ_LV_API, "Error!!Bad value: pJFIFSrc=%p, pJFIFDst=%p, pulJFIFSizeDst=%p\n",
              static_cast<const void*>(pJFIFSrc), static_cast<void*>(ppJFIFDst), static_cast<void*>(pulJFIFSizeDst));
        return jpgHandOut({QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER}, plStatus);
    }
    *pulJFIFSizeDst = 0;
    if (ulJFIFSizeSrc == 0)
        return jpgHandOut({QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER}, plStatus);
    uint8_t* pAllocated = nullptr;
    if (!*ppJFIFDst) {
        // The caller's capacity is ignored when the buffer comes from here. The stream grows by
        // one segment at most, so the slack must not be smaller than QZ_EXIF_SEGMENT_MAX, 564
        // bytes.
        ulDstCapacity = ulJFIFSizeSrc + QZ_OUTPUT_SLACK;
        pAllocated = static_cast<uint8_t*>(AllocateMemory(nullptr, ulDstCapacity, 0));
        if (!pAllocated) {
            QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %llu\n", QZ_ERR_ALLOCATION,
                  static_cast<unsigned long long>(ulDstCapacity));
            return jpgHandOut({QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION}, plStatus);
        }
        *ppJFIFDst = pAllocated;
    }
    uint64_t ulSize = 0;
    const int32_t rc = QZJPGWriteEXIFImageInfo(pInfo, pJFIFSrc, ulJFIFSizeSrc, *ppJFIFDst, ulDstCapacity, &ulSize);
    // The caller gets null back for a buffer allocated here, and a size of 0 in either case.
    if (rc < 0 && pAllocated) {
        FreeMemoryExternal(pAllocated);
        *ppJFIFDst = nullptr;
    }
    *pulJFIFSizeDst = rc > 0 ? ulSize : 0;
    return jpgHandOut(jpgGetQZResult(rc), plStatus);
}
