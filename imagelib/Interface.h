// The exported image-library API of lxdrv. Every export returns a message code
// (0 = success) and, where it has one, hands out a status through its last argument.
#pragma once

#include "core/LXExport.h"
#include "imagelib/JPGInfoSettings.h"
#include "imagelib/Public.h"
#include "imagelib/debug.h"

#include <cstdint>
#include <new>

LXAPI long InitializeLib(const char* pszReserved);
LXAPI long InitializeLibEx(const char* pszReserved, uint32_t* pdwVersion);
LXAPI long InitializeLibEx2(const char* pszReserved, void* pReserved1, void* pReserved2, void* pReserved3,
                            uint32_t* pdwVersion);
LXAPI long TerminateLib(void);
LXAPI long SetDebugMode(uint32_t dwDebugLevel, const char* pszFolder);
LXAPI long GetBrightleafVersion(long lSize, char* pszBuffer);
LXAPI long IdentifyProductSetting(void* pReserved);
LXAPI long SetBrightleafINIPath(const char* pszPath);
LXAPI long SetAndroidAssetManager(void* pAssetManager);
LXAPI long FreeMemory(void* pBuffer);
LXAPI long JpegEncoder(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize,
                       long* plStatus);
LXAPI long JpegDecoder(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize,
                       long* plStatus);
LXAPI long JpegEncoderEXIF(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, EXIFImageInfo* pEXIFImageInfo,
                           uint64_t* pulSize, long* plStatus);
LXAPI long JpegDecoderEXIF(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, EXIFImageInfo* pEXIFImageInfo,
                           uint64_t* pulSize, long* plStatus);
LXAPI long JpegCrop(unsigned char* pSrc, unsigned char** pDes, NIDATA* pNi, uint64_t* pulDesJFIFSize, long* pStatus,
                    uint64_t ulSrcJFIFSize, int32_t* plDesStripHeight);
LXAPI long JpegCropEx(unsigned char* pSrc, unsigned char** pDes, NIDATA* pNi, void* pEx, uint64_t* pulDesJFIFSize,
                      long* pStatus, uint64_t ulSrcJFIFSize, int32_t* plDesStripHeight);
LXAPI long JpegCropCont(unsigned char* pSrc, unsigned char** pDes, NIDATA* pNi, uint64_t* pulDesJFIFSize,
                        long* pStatus, uint64_t ulSrcJFIFSize, unsigned char* pSrcRequest,
                        uint64_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines, int32_t* plDesStripHeight);
LXAPI long JpegCropContEx(unsigned char* pSrc, unsigned char** pDes, NIDATA* pNi, void* pEx,
                          uint64_t* pulDesJFIFSize, long* pStatus, uint64_t ulSrcJFIFSize,
                          unsigned char* pSrcRequest, uint64_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines,
                          int32_t* plDesStripHeight);

// What InitializeLibEx and InitializeLibEx2 report.
constexpr uint32_t QZ_LIBRARY_INTERFACE = 0x60000;

// The start count (internal).
int GetInitializeStatus();

// ---------------------------------------------------------------------------
// The frame of every export (internal). The full image algorithms are not part
// of this library: every export runs the loader step first and takes its own path.

long jpgQZLoadBrightleaf();

// The one place where a failure escaping the work becomes a result.
template <class Work>
QZResult QZGuard(Work&& work) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
    } catch (...) {
        return {QZ_MSG_GENERAL, QZ_STATUS_WRONG_PARAMETER};
    }
}

// Exports without a status: the loader step, then the work (which returns the message).
template <class Work>
long QZCall(Work&& work) noexcept
{
    jpgQZLoadBrightleaf();
    return QZGuard([&] { return QZResult{work(), QZ_STATUS_SUCCESS}; }).lMsg;
}

// One call of an image export in flight. The last TerminateLib tears the
// library down only when no call runs (it waits for them, bounded, or leaves
// the teardown to the last call out), and a call that begins after a stop,
// before the next start, is refused. Calls an export makes from within
// another one belong to the outer call.
class QZCallInFlight {
public:
    QZCallInFlight();
    ~QZCallInFlight();
    QZCallInFlight(const QZCallInFlight&) = delete;
    QZCallInFlight& operator=(const QZCallInFlight&) = delete;
    bool Admitted() const { return m_blAdmitted; }

private:
    bool m_blOuter = false;
    bool m_blAdmitted = false;
};

// The pair of a call on a stopped library.
constexpr QZResult QZ_RESULT_NOT_STARTED{QZ_MSG_GENERAL, QZ_STATUS_WRONG_PARAMETER};

// Image exports: the loader step, the entry line, the work (which returns the
// pair) unless the library was stopped, the status handed out, the exit
// line, under the name of the module that holds the export.
template <class Work>
long QZExport(const char* pszModule, const char* pszFunc, long* plStatus, Work&& work) noexcept
{
    jpgQZLoadBrightleaf();
    MDBG(QZ_LV_API, "", "", "[%s:%d] %s In\n", pszModule, __LINE__, pszFunc);
    const QZCallInFlight call;
    if (!call.Admitted())
        MDBG(QZ_LV_API, "", "", "[%s:%d] %s Error!!The library is stopped.\n", pszModule, __LINE__, pszFunc);
    const QZResult r = call.Admitted() ? QZGuard(work) : QZ_RESULT_NOT_STARTED;
    if (plStatus)
        *plStatus = r.lStatus;
    MDBG(QZ_LV_API, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", pszModule, __LINE__, pszFunc, static_cast<int>(r.lMsg),
         static_cast<int>(r.lStatus));
    return r.lMsg;
}
