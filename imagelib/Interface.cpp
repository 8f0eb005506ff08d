/*
 * Starts and stops the JPEG library by reference count and encodes or decodes pages through
 * libjpeg-turbo, with the own codec as the fallback. The first start binds libjpeg-turbo and the
 * last stop tears the state down, both under LibJPGLock. Image exports go through QZExport, whose
 * QZCallInFlight counts them so that a stop can wait for running work; the other exports use
 * QZCall and are not counted. The NIDATA record carries the image description in and out, and its
 * QZJPGImageId ties the strips of one decoded page together.
 */
#include "imagelib/Interface.h"

#include "imagelib/JPGCrop.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/debug.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr char kQZModule[] = "Interface";

std::mutex& LibJPGLock()
{
    static std::mutex lock;   // lives for the process, so it is never destroyed while held
    return lock;
}
// Written only under LibJPGLock; it is atomic so that GetInitializeStatus and the log lines can
// read it without that lock.
std::atomic<int> nQZInitializeCount{0};

// The image export calls in flight. Lock order: LibJPGLock, then this lock.
struct QZFlight {
    std::mutex lock;
    std::condition_variable idle;
    // Counts admitted outer calls only; nested and refused ones never touch it.
    int nCalls = 0;
    bool blStopped = false;       // torn down (or to be): calls are refused until the next start
    bool blTeardownDue = false;   // the last stop found calls running past its wait
};
QZFlight& Flight()
{
    static QZFlight f;
    return f;
}
// How long a start or the last stop waits for the calls in flight.
constexpr auto kCallsWait = std::chrono::seconds(5);
// Nesting level of image exports on this thread: 0 means the next one is an outer call.
thread_local int nCallDepth = 0;

// Waits (bounded) until no call runs; with blStop, calls that begin from now
// on are refused, and when calls outlast the wait the last one out tears down.
bool WaitForCalls(bool blStop)
{
    // The caller holds LibJPGLock. New outer calls need that lock too, so during the wait the
    // count can only fall.
    QZFlight& f = Flight();
    std::unique_lock<std::mutex> lock(f.lock);
    if (blStop)
        f.blStopped = true;
    const bool blIdle = f.idle.wait_for(lock, kCallsWait, [&] { return f.nCalls == 0; });
    // Set under the same lock that guards the count, so the last call out either ends this wait or
    // finds the flag; it cannot slip between the two.
    if (blStop)
        f.blTeardownDue = !blIdle;
    return blIdle;
}

void LogResetAndVersion(const char* pszFunc)
{
    QZLOG_AT(QZ_LV_API, pszFunc, "Reset the algorithms (JPG) state. nQZInitializeCount = %d\n",
             nQZInitializeCount.load());
    QZLOG_AT(QZ_LV_API, pszFunc, "JPG Library Version: %s\n", QZ_LIBRARY_VERSION);
}

bool SanitizerRuns()
{
    // A variable that is merely set counts, even with an empty value.
    static const char* const kVariables[] = {"VALGRIND_OPTS", "MSAN_OPTIONS", "ASAN_OPTIONS", "TSAN_OPTIONS",
                                             "UBSAN_OPTIONS"};
    for (const char* pszName : kVariables)
        if (std::getenv(pszName))
            return true;
    return false;
}

// Binds libjpeg-turbo from the library's own folder; without it the own
// codec does all JPEG work for the rest of the process.
void BindLibJPEG()
{
    const bool blSanitizer = SanitizerRuns();
    if (!jpgQZIsLibJPEGLoaded()) {
        QZLOG_AT(QZ_LV_API, "InitializeLib", "Load libjpeg.\n");
        constexpr uint32_t kFolderMax = 260;
        // The folder gets at most 260 bytes and the link name, with its terminator, has room of
        // its own behind it.
        char szPath[kFolderMax + sizeof QZ_LIBJPEG_LINK_NAME];
        const long lFolder = GetCurrentPath(kFolderMax, szPath);
        // An empty folder would make dlopen search the system's paths, and a
        // folder cut to the buffer names another file: load neither.
        if (lFolder > 0 && lFolder < long(kFolderMax) - 1) {
            std::memcpy(szPath + lFolder, QZ_LIBJPEG_LINK_NAME, sizeof QZ_LIBJPEG_LINK_NAME);
            long lStatus = 0;
            jpgLibJPEGLoadLibrary(szPath, &lStatus);
        }
        if (!jpgQZIsLibJPEGLoaded()) {
            QZLOG_AT(QZ_LV_API, "InitializeLib", "Load libjpeg failed! Disable libjpeg...\n");
            jpgDoRunLibJPEG(1);
        }
    }
    if (jpgQZIsLibJPEGLoaded()) {
        QZLOG_AT(QZ_LV_API, "InitializeLib", "Set libjpeg-turbo SIMD, nQZEnableLibJpegSIMD=%d.\n",
                 blSanitizer ? 0 : 1);
        // The last argument 0 keeps a value that is already in the environment, so a setting made
        // outside wins over the one chosen here. A value of 1 makes libjpeg-turbo run without SIMD
        // code.
        setenv("JSIMD_FORCENONE", blSanitizer ? "1" : "0", 0);
    }
}

// Needs LibJPGLock held and no call in flight. The contexts are reset while libjpeg-turbo is still
// bound, and memory use is reported last, after everything else has been given back.
void TearDown()
{
    LogResetAndVersion("TerminateLib");
    jpgQZReset(nullptr, 1);
    jpgReset(nullptr, 1);
    jpgLibJPEGFreeLibrary();
    jpgTerminate();
    jpgReportAndResetMemoryUsage();
    QZLOG_AT(QZ_LV_API, "TerminateLib", "Out: TerminateLib, nQZInitializeCount = %d\n\n\n\n",
             nQZInitializeCount.load());
}

// Raises the start count and sets the library up only on the step to 1. LibJPGLock is held
// throughout, so an image call that begins meanwhile waits in its constructor until the setup is
// complete.
long StartLibrary()
{
    std::lock_guard<std::mutex> lock(LibJPGLock());
    int n = nQZInitializeCount;
    if (n < 0) {
        QZLOG_AT(QZ_LV_API, "InitializeLib", "Warning!!Calling in the wrong order, nQZInitializeCount=%d\n", n);
        n = 1;
    } else {
        ++n;
    }
    nQZInitializeCount = n;
    if (n == 1) {
        // Calls that began before this start (without one of their own) keep
        // their contexts until they are done.
        const bool blIdle = WaitForCalls(false);
        {
            QZFlight& f = Flight();
            std::lock_guard<std::mutex> flight(f.lock);
            // Admits calls again and also cancels a teardown that an earlier stop left to the last
            // call out. Without that, an old call ending now would take down the library just
            // started.
            f.blStopped = f.blTeardownDue = false;
        }
        jpgInitialize();
        // Debug settings that are already present are kept; the defaults are fetched only when
        // there are none.
        if (!jpgHasDebugInfo()) {
            DebugVarInitilize();
            QZLOG_AT(QZ_LV_API, "InitializeLib", "In...Set debug info.\n");
        }
        BindLibJPEG();
        LogResetAndVersion("InitializeLib");
        // Resetting all contexts would take them from calls that are still running, so it is done
        // only when the wait ended idle.
        if (blIdle) {
            jpgQZReset(nullptr, 1);
            jpgReset(nullptr, 1);
        } else {
            QZLOG_AT(QZ_LV_API, "InitializeLib", "Warning!!Calls in flight keep their contexts.\n");
        }
    }
    QZLOG_AT(QZ_LV_API, "InitializeLib", "Out: Success, nQZInitializeCount = %d\n", n);
    return 0;
}

// Lowers the start count and tears down when it reaches 0. With two starts, the first stop takes
// the count from 2 to 1 and returns at once; the second takes it to 0, waits for the calls in
// flight and tears down.
long StopLibrary()
{
    std::lock_guard<std::mutex> lock(LibJPGLock());
    const int n = nQZInitializeCount;
    // A stop without a matching start leaves the count alone but still goes on to the wait and the
    // teardown.
    if (n < 1) {
        QZLOG_AT(QZ_LV_API, "TerminateLib", "Warning!!Calling in the wrong order, nQZInitializeCount=%d\n", n);
    } else {
        nQZInitializeCount = n - 1;
        if (n - 1 >= 1)
            return 0;
    }
    // The state the calls in flight use goes only when the last of them is done.
    if (!WaitForCalls(true)) {
        QZLOG_AT(QZ_LV_API, "TerminateLib", "Warning!!Calls in flight, the last of them stops the library.\n");
        return 0;
    }
    TearDown();
    return 0;
}

} // namespace

// Registers the call, or only notes the nesting if this thread is already inside one. A refused
// call still raises the depth, which the destructor lowers again in either case.
QZCallInFlight::QZCallInFlight()
{
    // A nested call must not take LibJPGLock: a stop may hold it while waiting for the outer call,
    // and both would then block each other until the wait ran out. It is admitted even after a
    // stop has begun, so the outer call can finish its work.
    if (nCallDepth++ > 0) {
        m_blAdmitted = true;
        return;
    }
    m_blOuter = true;
    // A start or stop under way finishes first.
    std::lock_guard<std::mutex> life(LibJPGLock());
    QZFlight& f = Flight();
    std::lock_guard<std::mutex> lock(f.lock);
    m_blAdmitted = !f.blStopped;
    if (m_blAdmitted)
        ++f.nCalls;
}

// Takes the call off the count and, when a stop has given up waiting, runs the teardown from the
// last call out.
QZCallInFlight::~QZCallInFlight()
{
    --nCallDepth;
    if (!m_blOuter || !m_blAdmitted)
        return;
    QZFlight& f = Flight();
    bool blTearDown = false;
    {
        // The count drops before LibJPGLock is taken. A waiting stop holds that lock until the
        // count is 0, so taking it first would stall the stop for its full wait.
        std::lock_guard<std::mutex> lock(f.lock);
        if (--f.nCalls == 0) {
            f.idle.notify_all();
            blTearDown = f.blTeardownDue;
            // Cleared under the lock, so that just one call picks up the duty.
            f.blTeardownDue = false;
        }
    }
    if (!blTearDown)
        return;
    std::lock_guard<std::mutex> life(LibJPGLock());
    bool blStillStopped = false;
    {
        std::lock_guard<std::mutex> lock(f.lock);
        // No lock was held for a moment, and a start may have run in between. The state is
        // therefore checked again under LibJPGLock, which stays held through the teardown so that
        // no start or new call can get in.
        blStillStopped = f.blStopped && f.nCalls == 0 && nQZInitializeCount <= 0;
    }
    if (blStillStopped)
        TearDown();
}

namespace {

// Raw dump of a page: prefix, four decimal digits of the page number, suffix.
void DumpPage(const unsigned char* pData, uint64_t ulSize, const char* pszPrefix, unsigned nPage, const char* pszSuffix)
{
    char szName[64];
    // Only the last four digits count: page 12 gives 0012 and page 12345 gives 2345.
    std::snprintf(szName, sizeof szName, "%s%u%u%u%u%s", pszPrefix, nPage / 1000 % 10, nPage / 100 % 10,
                  nPage / 10 % 10, nPage % 10, pszSuffix);
    MDBG_RAWLv(1, pData, ulSize, szName);
}

// Keeps the first warning status of a sequence of steps that succeed. The
// status is taken by reference: it is read after the step that wrote it.
void Step(QZResult& r, long lMsg, const long& lStatus)
{
    r.lMsg = lMsg;
    // A failure always replaces the status. A success replaces it only while no warning is stored,
    // so a warning from reading a strip survives a clean finish.
    if (lMsg != QZ_MSG_SUCCESS || r.lStatus == QZ_STATUS_SUCCESS)
        r.lStatus = lStatus;
}

// Checks the record and buffers, picks quality and channel order by pixel depth, then tries
// libjpeg-turbo and after it the own codec. Null pSrc together with null ppDes asks for a reset of
// the record's context, which still needs pulSize and an InImage that passes the extent check.
QZResult EncodeFrame(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize)
{
    if (pNi) {
        // The bytes the coders read, at the pitch they read with (raised to a row).
        const NIDATA_InImage& in = pNi->InImage;
        // Bits are rounded up to whole bytes: 101 pixels of 24 bits are 2424 bits, or 303 bytes.
        const uint64_t ulRow = (uint64_t(in.BitsPerPixel) * in.Pixel + 7) / 8;
        uint64_t ulCount = 0;
        if (!jpgImageExtent(in.x, in.y, in.Pixel, in.Line, in.BitsPerPixel,
                            in.BytesPerLine > ulRow ? in.BytesPerLine : ulRow, &ulCount)) {
            QZLOG_AT(QZ_LV_API, "JpegEncoder",
                     "Error!!Bad value: pNi->InImage.Pixel=%u, pNi->InImage.Line=%u, pNi->InImage.BytesPerLine=%u\n",
                     unsigned(in.Pixel), unsigned(in.Line), unsigned(in.BytesPerLine));
            return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_BAD_NIDATA};
        }
        long lStatus = 0;
        // Tests the source for the full extent the coders will read, before anything touches it.
        const long lMsg = MemoryAllocationTest(pSrc, ulCount, 1, &lStatus);
        if (lMsg != QZ_MSG_SUCCESS)
            return {lMsg, lStatus};
    }
    if (!pNi || !pulSize)
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER};
    if (!pSrc && !ppDes) {
        QZLOG_AT(QZ_LV_API, "JpegEncoder", "Reset Jpeg Encoder.\n");
        jpgReset(&pNi->QZJPGImageId, 0);
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    }
    if (!pSrc || !ppDes) {
        QZLOG_AT(QZ_LV_API, "JpegEncoder", "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n",
                 static_cast<void*>(pSrc), static_cast<void*>(ppDes));
        return {QZ_MSG_ILLEGAL_BUFFERS, QZ_STATUS_ILLEGAL_BUFFERS};
    }
    NIDATA_InImage& in = pNi->InImage;
    NIDATA_OutImage& out = pNi->OutImage;
    // Bit 0x80 is left out of the test, so 0x81 is refused just like 1, while 0x82 passes as 2.
    if ((in.ScanMode & 0x7F) <= 1) {
        QZLOG_AT(QZ_LV_API, "JpegEncoder", "Error!!Bad value: pNi->InImage.ScanMode=%d\n", in.ScanMode);
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_BAD_NIDATA};
    }
    *pulSize = 0;
    // Gray pages take their settings from OutImage.Gray and keep channel order 0; 24 and 32 bits
    // take them from OutImage.Color. Either way the record must ask for JPEG.
    const int32_t nBits = in.BitsPerPixel;
    uint8_t byQuality = 0;
    int32_t nChannelSeq = 0;
    if (nBits == 8) {
        if (out.Gray.Compression != QZ_COMPRESSION_JPEG)
            return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_BAD_NIDATA};
        byQuality = out.Gray.JPEGQuality;
    } else if (nBits == 24 || nBits == 32) {
        if (out.Color.Compression != QZ_COMPRESSION_JPEG)
            return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_BAD_NIDATA};
        byQuality = out.Color.JPEGQuality;
        nChannelSeq = jpgChannelSeqFromScanMode(in.ScanMode);
    } else {
        QZLOG_AT(QZ_LV_API, "JpegEncoder", "Error!!Not supported: pNi->InImage.BitsPerPixel=%d\n", nBits);
        return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL};
    }

    const uint64_t ulRowBytes = (uint64_t(nBits) * in.Pixel + 7) / 8;
    // A BytesPerLine below a full row, 0 included, counts as tightly packed rows.
    const uint64_t ulPitch = in.BytesPerLine > ulRowBytes ? in.BytesPerLine : ulRowBytes;
    // Start of the crop inside the source. With 24 bits, Pixel 100, BytesPerLine 304, x 10 and y
    // 2, the row is 300 bytes, the pitch 304 and the offset 2 * 304 + 30 = 638.
    const unsigned char* pImage = pSrc + in.y * ulPitch + (uint64_t(nBits) * in.x + 7) / 8;
    // Values beyond the signed 32-bit range become -1, here and in side, instead of wrapping to an
    // arbitrary number.
    const int32_t nPitch = ulPitch > INT32_MAX ? -1 : static_cast<int32_t>(ulPitch);
    auto side = [](uint32_t v) { return v > INT32_MAX ? -1 : static_cast<int32_t>(v); };

    // Starting from a failure message makes the own codec run below when libjpeg-turbo is not in
    // use.
    QZResult r{QZ_MSG_GENERAL, QZ_STATUS_SUCCESS};
    if (jpgLibJPEGInUse()) {
        r = jpgLibJPEGEncodeImage(pImage, ppDes, byQuality, nChannelSeq, nBits, side(in.Pixel), side(in.Line), nPitch,
                                  in.XRes, in.YRes, pulSize);
        // The page is not lost on a failure: the own codec encodes it again from the start. Later
        // calls skip libjpeg-turbo only if the failure was critical.
        if (r.lMsg != QZ_MSG_SUCCESS)
            jpgLibJPEGTurnToOwnCodec(r, "JpegEncoder");
    }
    if (r.lMsg != QZ_MSG_SUCCESS)
        r.lMsg = jpgEncoder(pImage, ppDes, (out.OutMode & QZ_OUTMODE_COMPACT) ? 1 : 0, byQuality, nBits,
                            nChannelSeq, side(in.Pixel), side(in.Line), nPitch, in.XRes, in.YRes, pulSize,
                            &r.lStatus);
    if (r.lMsg == QZ_MSG_SUCCESS) {
        // The bits are added with OR, so flags the caller set, such as QZ_OUTMODE_COMPACT, stay in
        // OutMode.
        out.OutMode = static_cast<uint16_t>(out.OutMode | in.ScanMode | QZ_OUTMODE_JPEG);
        out.ImageWidth = in.Pixel;
        out.ImageHeight = in.Line;
        // A coder that reports success without producing a byte is turned into a failure, so
        // success implies a stream.
        if (*pulSize == 0)
            r = {QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    }
    QZLOG_AT(QZ_LV_INFO, "JpegEncoder", "JPEG size: %llu\n", static_cast<unsigned long long>(*pulSize));
    if (r.lMsg == QZ_MSG_SUCCESS)
        DumpPage(*ppDes, *pulSize, "JPGJpegEn_", in.CurPages, "_pDes.jpg");
    return r;
}

// What a decode's input was: the current one, and one per page.
void DumpDecoderInput(const unsigned char* pSrc, uint64_t ulSize, uint16_t wCurPages)
{
    // Remembers the last page number, so pages that come without one continue the series: after
    // page 7, a page with number 0 is dumped as 8.
    static std::atomic<unsigned> nLastPage{0};
    unsigned nPage = wCurPages;
    if (nPage)
        nLastPage = nPage;
    else
        nPage = ++nLastPage;
    // The current input goes under one fixed name at level 5, the numbered copy at level 1.
    MDBG_RAWLv(5, pSrc, ulSize, "JPGJpegDE_Current_pSrc.jpg");
    DumpPage(pSrc, ulSize, "JPGJpegDE_", nPage, "_pSrc.jpg");
}

// The description of a decoded image written back to the record.
void DescribeDecoded(NIDATA* pNi, int32_t nBits, int32_t nWidth, int32_t nHeight, int32_t nXRes, int32_t nYRes)
{
    NIDATA_InImage& in = pNi->InImage;
    NIDATA_OutImage& out = pNi->OutImage;
    in.Pixel = out.ImageWidth = uint32_t(nWidth);
    in.Line = out.ImageHeight = uint32_t(nHeight);
    in.BitsPerPixel = uint8_t(nBits);
    // Decoded rows are described as packed, without padding; the 64-bit product keeps width times
    // depth from overflowing.
    in.BytesPerLine = uint32_t((int64_t(nWidth) * nBits + 7) / 8);
    // A stream without a resolution leaves the record's value alone, and values above 65535 are
    // capped because the fields hold 16 bits.
    if (nXRes > 0)
        in.XRes = uint16_t(nXRes > 65535 ? 65535 : nXRes);
    if (nYRes > 0)
        in.YRes = uint16_t(nYRes > 65535 ? 65535 : nYRes);
    in.SamplePerPixel = uint8_t(nBits / 8);
    // 8 bits give kind 2 and 24 bits kind 4; other depths take the low seven bits of OutMode. Bit
    // 0x80 of the old ScanMode is kept.
    const int nKind = nBits == 8 ? 2 : nBits == 24 ? 4 : out.OutMode & 0x7F;
    in.ScanMode = uint8_t((in.ScanMode & 0x80) | nKind);
}

// The strip of a page through a libjpeg-turbo decoder context: line 0 opens
// it, the strip that reaches the last line closes it, a failure closes it.
QZResult DecodeLibJPEG(NIDATA* pNi, const unsigned char* pSrc, unsigned char** ppDes, uint64_t ulSize, int32_t nPosY,
                       int32_t nLines, int32_t nChannelSeq, int32_t* pnBits, int32_t* pnWidth, int32_t* pnHeight,
                       int32_t* pnXRes, int32_t* pnYRes)
{
    uint8_t* pbyId = &pNi->QZJPGImageId;
    QZResult r{};
    long lStatus = 0;
    // The source is handed over only when the page is opened. Later strips find their context
    // through the record's id and ask it for the image size again, as the caller's variables start
    // at 0 on each call.
    if (nPosY == 0)
        Step(r, jpgLibJPEGDecoderInitialize(pbyId, pSrc, ulSize, nChannelSeq, pnBits, pnWidth, pnHeight, pnXRes,
                                            pnYRes, &lStatus),
             lStatus);
    else
        Step(r, jpgLibJPEGDecoderGetImageInfo(pbyId, nullptr, 0, pnBits, pnWidth, pnHeight, pnXRes, pnYRes, &lStatus),
             lStatus);
    if (r.lMsg == QZ_MSG_SUCCESS) {
        // Matches the BytesPerLine that DescribeDecoded reports for the same width and depth.
        const int32_t nBytesPerLine = int32_t((int64_t(*pnWidth) * *pnBits + 7) / 8);
        Step(r, jpgLibJPEGDecoderReadStrip(pbyId, ppDes, nLines, nBytesPerLine, &lStatus), lStatus);
    }
    if (r.lMsg == QZ_MSG_SUCCESS && jpgLibJPEGDecoderLinesLeft(*pbyId) == 0)
        Step(r, jpgLibJPEGDecoderFinish(pbyId, &lStatus), lStatus);
    // The closing call writes to lStatus only; r already has its own copy, so the caller sees the
    // status of the step that failed.
    if (r.lMsg != QZ_MSG_SUCCESS)
        jpgLibJPEGDecoderFinish(pbyId, &lStatus);
    return r;
}

// Works in one of three ways. With pSrc and ppDes it decodes the strip that starts at
// JPEGDecodeStartLine, with pSrc alone it only reads the image description, and with neither it
// resets the context. It reads *pulSize as the input size and never writes it.
QZResult DecodeFrame(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize)
{
    if (pulSize) {
        long lStatus = 0;
        const long lMsg = MemoryAllocationTest(pSrc, *pulSize, 1, &lStatus);
        if (lMsg != QZ_MSG_SUCCESS)
            return {lMsg, lStatus};
    }
    if (!pNi || (pSrc && !pulSize))
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER};
    const uint64_t ulSize = pulSize ? *pulSize : 0;
    const int32_t nPosY = pNi->Jpeg.JPEGDecodeStartLine;
    // Only the first strip dumps the input, so a page read in strips is dumped once.
    if (pSrc && ulSize && nPosY == 0)
        DumpDecoderInput(pSrc, ulSize, pNi->InImage.CurPages);
    if (!pSrc && !ppDes) {
        QZLOG_AT(QZ_LV_API, "JpegDecoder", "Reset Jpeg Decoder.\n");
        jpgReset(&pNi->QZJPGImageId, 0);
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    }
    int32_t nLines = pNi->Jpeg.JPEGDecodeLines;
    if (nLines == 0 && nPosY != 0)
        nLines = 1;
    if (nLines % 16 != 0) {
        QZLOG_AT(QZ_LV_API, "JpegDecoder", "Error!!Wrong Jpeg decoding lines: Jpeg.JPEGDecodeLines=0x%d\n", nLines);
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    }
    if (!pSrc || ulSize == 0)
        return {QZ_MSG_ILLEGAL_BUFFERS, QZ_STATUS_ILLEGAL_BUFFERS};

    QZResult r{};
    int32_t nBits = 0, nWidth = 0, nHeight = 0, nXRes = 0, nYRes = 0;
    if (ppDes) {
        const int32_t nChannelSeq = jpgChannelSeqFromOutMode(pNi->OutImage.OutMode);
        // A page keeps the codec that opened it; a new page takes libjpeg-turbo while it is on.
        const bool blLibJPEG = nPosY != 0 ? jpgLibJPEGDecoderLinesLeft(pNi->QZJPGImageId) >= 0
                                          : jpgLibJPEGInUse();
        // Marks the page as not decoded yet, so the own codec runs if libjpeg-turbo is skipped.
        r.lMsg = QZ_MSG_GENERAL;
        if (blLibJPEG) {
            r = DecodeLibJPEG(pNi, pSrc, ppDes, ulSize, nPosY, nLines, nChannelSeq, &nBits, &nWidth, &nHeight,
                              &nXRes, &nYRes);
            // A critical failure in a later strip goes straight back to the caller, without an
            // attempt by the own codec, because earlier strips of the page came from
            // libjpeg-turbo.
            if (r.lMsg == QZ_MSG_CRITICAL && nPosY != 0)
                return r;
            if (r.lMsg != QZ_MSG_SUCCESS)
                jpgLibJPEGTurnToOwnCodec(r, "JpegDecoder");
        }
        if (r.lMsg != QZ_MSG_SUCCESS) {
            int32_t nBytesPerLine = 0;
            r.lMsg = jpgDecoder(&pNi->QZJPGImageId, pSrc, ppDes, ulSize, nPosY, nLines, nChannelSeq, &nBits,
                                &nWidth, &nHeight, &nBytesPerLine, &nXRes, &nYRes, &r.lStatus);
        }
    } else {
        // Without an output pointer only the header information is read; the record is filled from
        // it just as after a decode.
        QZJPGImageInfo info;
        r.lMsg = jpgGetJFIFImageInfo(pSrc, ulSize, &info, &r.lStatus);
        nBits = info.nBitsPerPixel;
        nWidth = info.nWidth;
        nHeight = info.nHeight;
        nXRes = info.nXResolution;
        nYRes = info.nYResolution;
    }
    // The record changes only on success; after a failure it keeps the description the caller
    // gave.
    if (r.lMsg == QZ_MSG_SUCCESS)
        DescribeDecoded(pNi, nBits, nWidth, nHeight, nXRes, nYRes);
    QZLOG_AT(QZ_LV_API, "JpegDecoder", "Out: pNi->InImage.BitsPerPixel=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d\n",
             pNi->InImage.BitsPerPixel, int(pNi->InImage.Pixel), int(pNi->InImage.Line));
    return r;
}

QZResult EncodeExifFrame(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, const EXIFImageInfo* pInfo,
                         uint64_t* pulSize)
{
    // Has to be read before the encode, which fills in *ppDes and would hide who owns the buffer.
    const bool blAllocates = ppDes && !*ppDes;
    QZResult r = EncodeFrame(pSrc, ppDes, pNi, pulSize);
    if (r.lMsg != QZ_MSG_SUCCESS || !ppDes || !*ppDes || !pulSize || !*pulSize || !pInfo)
        return r;
    // The segment goes into the result in place: a buffer the library made
    // has its slack, a caller's one must hold the stream and the segment.
    const uint64_t ulCapacity = *pulSize + (blAllocates ? QZ_OUTPUT_SLACK : QZ_EXIF_SEGMENT_MAX);
    r.lMsg = jpgWriteEXIFImageInfo(*ppDes, *pulSize, ppDes, ulCapacity, pulSize, pInfo, &r.lStatus);
    // A buffer made by the library is freed and the pointer cleared, so the caller has nothing to
    // release after a failure. A buffer of the caller is left to the caller.
    if (r.lMsg != QZ_MSG_SUCCESS && blAllocates) {
        FreeMemoryExternal(*ppDes);
        *ppDes = nullptr;
    }
    return r;
}

QZResult DecodeExifFrame(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, EXIFImageInfo* pInfo,
                         uint64_t* pulSize)
{
    // The decode leaves *pulSize as the size of the source, which the EXIF reader needs next.
    QZResult r = DecodeFrame(pSrc, ppDes, pNi, pulSize);
    if (r.lMsg != QZ_MSG_SUCCESS || !pSrc || !pulSize || !*pulSize || !pInfo)
        return r;
    QZResult texts{};
    texts.lMsg = jpgReadEXIFImageInfo(pSrc, *pulSize, pInfo, &texts.lStatus);
    // A warning of the decode (damaged data) outlives texts read well.
    return texts.lMsg != QZ_MSG_SUCCESS || r.lStatus == QZ_STATUS_SUCCESS ? texts : r;
}

} // namespace

// After a failed libjpeg-turbo call the own codec takes over; the critical
// class turns libjpeg-turbo off for the rest of the process.
void jpgLibJPEGTurnToOwnCodec(const QZResult& r, const char* pszFunc)
{
    // Other failures only concern the page at hand, so libjpeg-turbo stays in use for the next
    // one.
    if (r.lMsg != QZ_MSG_CRITICAL)
        return;
    jpgDoRunLibJPEG(1);
    QZLOG_AT(QZ_LV_API, pszFunc, "LibJpeg throws exception. Turn to use LXJpeg. Msg=%d, Status=%d\n", int(r.lMsg),
             int(r.lStatus));
}

// A whole page through a libjpeg-turbo encoder context, all lines in one strip.
QZResult jpgLibJPEGEncodeImage(const unsigned char* pImage, unsigned char** ppDes, uint8_t byQuality,
                               int32_t nChannelSeq, int32_t nBits, int32_t nWidth, int32_t nHeight, int32_t nPitch,
                               uint16_t wXRes, uint16_t wYRes, uint64_t* pulSize)
{
    // The context id is local, so nobody could release the context later; the reset at the end
    // runs after success and failure alike.
    uint8_t byId = 0;
    QZResult r{};
    long lStatus = 0;
    Step(r, jpgLibJPEGEncoderInitialize(&byId, byQuality, nChannelSeq, nBits, nWidth, nHeight, wXRes, wYRes, &lStatus),
         lStatus);
    // Each step runs only after the previous one succeeded, and Step keeps the first warning among
    // them.
    if (r.lMsg == QZ_MSG_SUCCESS)
        Step(r, jpgLibJPEGEncoderWriteStrip(&byId, pImage, nHeight, nPitch, &lStatus), lStatus);
    if (r.lMsg == QZ_MSG_SUCCESS)
        Step(r, jpgLibJPEGEncoderFinish(&byId, ppDes, pulSize, &lStatus), lStatus);
    jpgReset(&byId, 0);
    return r;
}

// Only writes a log line; QZCall and QZExport ignore its result.
long jpgQZLoadBrightleaf()
{
    QZLOG(QZ_LV_DETAIL, "Bypass...\n");
    return 0;
}

// A snapshot taken without a lock. The count is raised before the setup runs, so a value of 1 does
// not prove that a start has finished.
int GetInitializeStatus() { return nQZInitializeCount.load(); }

LXAPI long InitializeLib(const char* pszReserved)
{
    (void)pszReserved;
    return QZCall([] { return StartLibrary(); });
}

LXAPI long InitializeLibEx(const char* pszReserved, uint32_t* pdwVersion)
{
    // The interface number is written whatever the start returned, so callers must check the
    // result and not the number.
    const long lRet = InitializeLib(pszReserved);
    if (pdwVersion)
        *pdwVersion = QZ_LIBRARY_INTERFACE;
    return lRet;
}

LXAPI long InitializeLibEx2(const char* pszReserved, void* pReserved1, void* pReserved2, void* pReserved3,
                            uint32_t* pdwVersion)
{
    (void)pReserved1;
    (void)pReserved2;
    (void)pReserved3;
    return InitializeLibEx(pszReserved, pdwVersion);
}

LXAPI long TerminateLib(void)
{
    return QZCall([] { return StopLibrary(); });
}

LXAPI long SetDebugMode(uint32_t dwDebugLevel, const char* pszFolder)
{
    return QZCall([&] {
        // A folder that is too long is only logged; the call still returns 0.
        if (!jpgSetDebugInfo(dwDebugLevel, pszFolder))
            QZLOG_AT(QZ_LV_API, "SetDebugMode", "Error!!Folder too long, kept the previous one.\n");
        QZLOG_AT(QZ_LV_API, "SetDebugMode", "JPG Library Version: %s\n", QZ_LIBRARY_VERSION);
        return 0L;
    });
}

LXAPI long GetBrightleafVersion(long lSize, char* pszBuffer)
{
    return QZCall([&] { return GetLibVersion(lSize, pszBuffer); });
}

LXAPI long IdentifyProductSetting(void* pReserved)
{
    (void)pReserved;
    return QZCall([] {
        QZLOG_AT(QZ_LV_DETAIL, "IdentifyProductSetting", "Bypass\n");
        return 0L;
    });
}

LXAPI long SetBrightleafINIPath(const char* pszPath)
{
    (void)pszPath;
    return QZCall([] { return 0L; });
}

LXAPI long SetAndroidAssetManager(void* pAssetManager)
{
    (void)pAssetManager;
    return QZCall([] { return 0L; });
}

// Goes through QZCall, so it is neither counted as in flight nor refused after the last stop;
// results can still be freed then.
LXAPI long FreeMemory(void* pBuffer)
{
    return QZCall([&] {
        FreeMemoryExternal(pBuffer);
        return 0L;
    });
}

LXAPI long JpegEncoder(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize, long* plStatus)
{
    return QZExport(kQZModule, "JpegEncoder", plStatus, [&] { return EncodeFrame(pSrc, ppDes, pNi, pulSize); });
}

LXAPI long JpegDecoder(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, uint64_t* pulSize, long* plStatus)
{
    return QZExport(kQZModule, "JpegDecoder", plStatus, [&] { return DecodeFrame(pSrc, ppDes, pNi, pulSize); });
}

LXAPI long JpegEncoderEXIF(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, EXIFImageInfo* pEXIFImageInfo,
                           uint64_t* pulSize, long* plStatus)
{
    return QZExport(kQZModule, "JpegEncoderEXIF", plStatus,
                    [&] { return EncodeExifFrame(pSrc, ppDes, pNi, pEXIFImageInfo, pulSize); });
}

LXAPI long JpegDecoderEXIF(unsigned char* pSrc, unsigned char** ppDes, NIDATA* pNi, EXIFImageInfo* pEXIFImageInfo,
                           uint64_t* pulSize, long* plStatus)
{
    return QZExport(kQZModule, "JpegDecoderEXIF", plStatus,
                    [&] { return DecodeExifFrame(pSrc, ppDes, pNi, pEXIFImageInfo, pulSize); });
}
