#include "imagelib/JPGJpeg.h"

#include "imagelib/JPGEncoder.h"
#include "imagelib/Public.h"
#include "imagelib/debug.h"

namespace {

constexpr char kQZModule[] = "JPGJpeg";

constexpr uint64_t kOutputSlack = 4194304;   // room an EXIF segment can be added in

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
    if (lWidth < 1 || lHeight < 1 || int64_t(lBytesPerLine) < int64_t(lBitsPerPixel) * lWidth / 8) {
        QZLOG(QZ_LV_API, "Error!!Bad value: lWidth=%d, lHeight=%d, lBytesPerLine=%d\n", lWidth, lHeight,
              lBytesPerLine);
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    }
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
    if (rc >= 0)
        rc = QZJPGWriteImage(&nId, pImage, lBytesPerLine, &ulSize);
    QZResult r = jpgGetQZResult(rc);
    uint8_t* pAllocated = nullptr;
    if (r.lMsg == QZ_MSG_SUCCESS && ulSize == 0)
        r = {QZ_MSG_GENERAL, QZ_STATUS_WRONG_PARAMETER};
    if (r.lMsg == QZ_MSG_SUCCESS && !*ppJFIF) {
        pAllocated = static_cast<uint8_t*>(AllocateMemory(nullptr, ulSize + kOutputSlack, 0));
        if (!pAllocated) {
            QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %llu\n", QZ_ERR_ALLOCATION,
                  static_cast<unsigned long long>(ulSize + kOutputSlack));
            r = {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
        }
        *ppJFIF = pAllocated;
    }
    if (r.lMsg == QZ_MSG_SUCCESS)
        r = jpgGetQZResult(QZJPGReadJFIF(&nId, *ppJFIF, pAllocated ? ulSize + kOutputSlack : ulSize));
    QZJPGResetJpeg(&nId);
    if (r.lMsg != QZ_MSG_SUCCESS && pAllocated) {
        FreeMemoryExternal(pAllocated);
        *ppJFIF = nullptr;
    }
    *pulJFIFSize = ulSize;
    return r;
}

} // namespace

int32_t jpgQualityFromWord(int32_t lQuality) { return (lQuality & 0x0F) * 78 / 15 + 20; }

int32_t jpgSamplingFromWord(int32_t lQuality, int32_t lBitsPerPixel)
{
    static const int32_t kSampling[8] = {QZ_SAMPLING_2X1,  QZ_SAMPLING_1X1,  QZ_SAMPLING_1X2,  QZ_SAMPLING_2X2,
                                         QZ_SAMPLING_NONE, QZ_SAMPLING_NONE, QZ_SAMPLING_NONE, QZ_SAMPLING_NONE};
    if (lBitsPerPixel == 8 || lBitsPerPixel == 1)
        return QZ_SAMPLING_1X1;
    return kSampling[(lQuality >> 4) & 7];
}

long jpgEncoder(const uint8_t* pImage, uint8_t** ppJFIF, int32_t lCompactMode, int32_t lQuality,
                int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                int32_t lXResolution, int32_t lYResolution, uint64_t* pulJFIFSize, long* plStatus)
{
    QZResult r{QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BAD_NIDATA};
    if (lChannelSeq >= 0 && lChannelSeq <= 5) {
        if (!pulJFIFSize) {
            QZLOG(QZ_LV_API, "Error!!Bad value\n");
            return QZ_MSG_BAD_PARAMETER;
        }
        r = EncodeOwn(pImage, ppJFIF, lCompactMode, lQuality, lBitsPerPixel, lChannelSeq, lWidth,
                     lHeight, lBytesPerLine, lXResolution, lYResolution, pulJFIFSize);
    }
    if (plStatus)
        *plStatus = r.lStatus;
    return r.lMsg;
}

long jpgReset(uint8_t* pbyImageId, int32_t lAll)
{
    int32_t nId = lAll ? QZJPG_ALL_IDS : pbyImageId ? *pbyImageId : 0;
    if (lAll || pbyImageId)
        QZJPGResetJpeg(&nId);
    if (pbyImageId)
        *pbyImageId = 0;
    return QZ_MSG_SUCCESS;
}
