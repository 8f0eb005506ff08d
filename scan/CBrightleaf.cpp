/*
 * Connects the driver to the image library: it starts and stops the library and forwards the JPEG
 * and memory calls. Initialize has to succeed before the forwarded calls are of use, and Terminate
 * undoes it. The forwarding methods go through one template that logs a line before and after the
 * call and leave arguments and results untouched.
 */
#include "scan/CBrightleaf.h"

#include "core/dbg.h"
#include "imagelib/Interface.h"

CBrightleaf* pBrightleaf = nullptr;

namespace {

// The library does not read it.
constexpr char kCaller[] = "lxdrv";

// One library call between its entry and exit lines.
template <class Call>
long Logged(const char* pszName, Call call)
{
    // An entry line without its exit line in the log shows that the library call did not return.
    DbgPrintf(2, "=> Brite image - %s", pszName);
    long lRet = call();
    DbgPrintf(2, "<= Brite image - %s", pszName);
    return lRet;
}

} // namespace

CBrightleaf::~CBrightleaf()
{
    Terminate();
}

bool CBrightleaf::Initialize()
{
    DbgPrintf(1, "*** Use Brightleaf static library.");
    long lRet = InitializeLib(kCaller);
    if (lRet == 0) {
        // Set before SetDebugMode, so that if that call fails and Initialize returns false,
        // Terminate still ends the start already made.
        m_blStarted = true;
        char szFolder[LX_DBG_PATH_MAX];
        DbgGetSavePath(szFolder, sizeof szFolder);
        // The library gets the driver's own level and save folder, so both write their logs by the
        // same settings.
        lRet = SetDebugMode(DbgGetDebugLevel(), szFolder);
    }
    if (lRet != 0)
        DbgPrintf(1, "*** Brightleaf initialize fail lRet = %d", static_cast<int>(lRet));
    return lRet == 0;
}

// One stop per start: a second stop would end a start that another user of
// the library made.
void CBrightleaf::Terminate()
{
    if (!m_blStarted)
        return;
    // The flag remembers a single start, so each Initialize needs its own Terminate before the
    // next one.
    m_blStarted = false;
    TerminateLib();
}

long CBrightleaf::Brite_JpegDecoder(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize,
                                    long* plStatus)
{
    // Capturing by reference works because Logged runs the lambda before this method returns.
    return Logged("JpegDecoder", [&] { return JpegDecoder(pSrc, ppDes, pNi, pulSize, plStatus); });
}

long CBrightleaf::Brite_JpegEncoder(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize,
                                    long* plStatus)
{
    return Logged("JpegEncoder", [&] { return JpegEncoder(pSrc, ppDes, pNi, pulSize, plStatus); });
}

long CBrightleaf::Brite_JpegCrop(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulDesJFIFSize,
                                 long* plStatus, uint64_t ulSrcJFIFSize, int32_t* plDesStripHeight)
{
    return Logged("JpegCrop", [&] {
        return JpegCrop(pSrc, ppDes, pNi, pulDesJFIFSize, plStatus, ulSrcJFIFSize, plDesStripHeight);
    });
}

long CBrightleaf::Brite_JpegCropCont(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi,
                                     uint64_t* pulDesJFIFSize, long* plStatus, uint64_t ulSrcJFIFSize,
                                     unsigned char* pSrcRequest, uint64_t ulSrcRequestJFIFSize,
                                     int32_t lSrcRequestLines, int32_t* plDesStripHeight)
{
    return Logged("JpegCropCont", [&] {
        return JpegCropCont(pSrc, ppDes, pNi, pulDesJFIFSize, plStatus, ulSrcJFIFSize, pSrcRequest,
                            ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight);
    });
}

long CBrightleaf::Brite_JFreeMemory(void* pBuffer)
{
    // Gives back blocks that the library handed out, which must not go to free or delete because
    // the host's hooks may have allocated them.
    return Logged("FreeMemory", [&] { return FreeMemory(pBuffer); });
}
