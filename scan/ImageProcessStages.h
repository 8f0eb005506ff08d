// Internal to the image-process chain: the stage functions of the driver's table
// and the small helpers they share.
#pragma once

#include "scan/CImageProcess.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// In a namespace of their own: their short names stay private to the chain.
namespace lxip {

using IPStage = CImageProcess_StageInformation;

constexpr uint32_t IP_FIXED_ONE = 1u << 23;   // bilinear weights

// Zeroed memory for chains and stages; null on failure.
void* ImageProcessAlloc(size_t nSize);
void ImageProcessFree(void* p);

template <typename T> const T& StageParameter(const IPStage* pStage)
{
    return *static_cast<const T*>(pStage->pParameter);
}

template <typename T> T* WorkData(const IPStage* pStage) { return static_cast<T*>(pStage->pWorkData); }

// Work data of nExtra bytes more than T (for maps that follow the header); -2006 on failure.
template <typename T> T* NewWorkData(IPStage* pStage, size_t nExtra = 0)
{
    static_assert(std::is_trivially_copyable_v<T>, "work data is raw memory");
    pStage->pWorkData = ImageProcessAlloc(sizeof(T) + nExtra);
    if (!pStage->pWorkData)
        pStage->lErrorCode = LX_IP_NO_MEMORY;
    return WorkData<T>(pStage);
}

// A buffer of qwCount x qwTimes elements beside the stage's work data, freed by its Terminate;
// -2006 on failure or when the size does not fit.
template <typename T> T* NewStageArray(IPStage* pStage, uint64_t qwCount, uint64_t qwTimes = 1)
{
    uint64_t qwBytes = 0;
    T* p = nullptr;
    if (!__builtin_mul_overflow(qwCount, qwTimes, &qwBytes) && !__builtin_mul_overflow(qwBytes, sizeof(T), &qwBytes) &&
        qwBytes <= SIZE_MAX)
        p = static_cast<T*>(ImageProcessAlloc(qwBytes));
    if (!p)
        pStage->lErrorCode = LX_IP_NO_MEMORY;
    return p;
}

// A record the stage cannot work with: -2005 at Init.
inline bool Refuse(IPStage* pStage, bool blBad)
{
    if (blBad)
        pStage->lErrorCode = LX_IP_BAD_PARAMETER;
    return blBad;
}

// Sizes the output for qwCount x qwEach bytes and sets dwDstSize; false (-2006) when it cannot.
inline bool SizeOutput(IPStage* pStage, uint64_t qwCount, uint64_t qwEach = 1)
{
    uint64_t qwSize = 0;
    if (__builtin_mul_overflow(qwCount, qwEach, &qwSize))
        qwSize = UINT64_MAX;
    if (!CImageProcess::ResizeStageBuffer(pStage, qwSize))
        return false;
    pStage->dwDstSize = static_cast<uint32_t>(qwSize);
    return true;
}

// Runs fn(source line, output line) over every whole source line of the input.
template <typename Fn>
void ForEachLine(IPStage* pStage, uint64_t qwSrcLine, uint64_t qwDstLine, Fn fn)
{
    const uint64_t qwLines = qwSrcLine ? pStage->dwSrcSize / qwSrcLine : 0;
    if (!SizeOutput(pStage, qwLines, qwDstLine))
        return;
    const uint8_t* pSrc = pStage->pSrc;
    uint8_t* pDst = pStage->pDst;
    for (uint64_t i = 0; i < qwLines; ++i, pSrc += qwSrcLine, pDst += qwDstLine)
        fn(pSrc, pDst);
}

// trunc() into an int without undefined behaviour for values out of range.
inline int32_t TruncToInt(double d)
{
    if (!(d > -2147483648.0))
        return d != d ? 0 : INT32_MIN;
    if (d >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(d);
}

// Depth and colour conversions, one-bit output, device YCC, gamma, copy.
void DoDuplicateBytes(IPStage* pStage);
void DoC24ToG16(IPStage* pStage);
void DoC24ToG8(IPStage* pStage);
void DoG8ToLineart(IPStage* pStage);
void InitG8ToHalftone(IPStage* pStage);
void ResetLineCounter(IPStage* pStage);
void DoG8ToHalftone(IPStage* pStage);
void InitG8ToErrorDiffusion(IPStage* pStage);
void DoG8ToErrorDiffusion(IPStage* pStage);
void TerminateG8ToErrorDiffusion(IPStage* pStage);
void InitC24ToQ7YCC(IPStage* pStage);
void DoC24ToQ7YCC(IPStage* pStage);
void InitQ7YCCToC24(IPStage* pStage);
void DoQ7YCCToC24(IPStage* pStage);
void InitBenchYCC422ToC24(IPStage* pStage);
void DoBenchYCC422ToC24(IPStage* pStage);
void InitBenchYCC422ToTrueGray(IPStage* pStage);
void DoBenchYCC422ToTrueGray(IPStage* pStage);
void InitSWGamma(IPStage* pStage);
void DoSWGamma(IPStage* pStage);
void DoNoProcessing(IPStage* pStage);

// Sensor layouts.
void InitPixelLine(IPStage* pStage);
void DoTK551ColorPack(IPStage* pStage);
void DoBackgroundColorUnpack(IPStage* pStage);
void InitBenchCisPack(IPStage* pStage);
void DoBenchCisPack(IPStage* pStage);
void InitMagnoliaRgbCisPack(IPStage* pStage);
void DoMagnoliaRgbCisPack(IPStage* pStage);

// Scaling.
void InitBiLinearScale(IPStage* pStage);
void ResetBiLinearScale(IPStage* pStage);
void DoBiLinearScale(IPStage* pStage);
void TerminateBiLinearScale(IPStage* pStage);
void InitNearestScale(IPStage* pStage);
void ResetNearestScale(IPStage* pStage);
void DoNearestScale(IPStage* pStage);
void TerminateNearestScale(IPStage* pStage);
void InitHighQualityScaleUp(IPStage* pStage);
void DoHighQualityScaleUp(IPStage* pStage);

// Geometry.
void InitCutImage(IPStage* pStage);
void ResetCutImage(IPStage* pStage);
void DoCutImage(IPStage* pStage);
void TerminateCutImage(IPStage* pStage);
void InitLineDifference(IPStage* pStage);
void ResetLineDifference(IPStage* pStage);
void DoLineDifference(IPStage* pStage);
void TerminateLineDifference(IPStage* pStage);
void InitHorizontalMirror(IPStage* pStage);
void DoHorizontalMirror(IPStage* pStage);
void InitLeftRightPadding(IPStage* pStage);
void DoLeftRightPadding(IPStage* pStage);
void InitModifyWidth(IPStage* pStage);
void DoModifyWidth(IPStage* pStage);

} // namespace lxip
