/*
 * Turns page data, raw lines or JFIF, into an output page that is cut to detected content, placed
 * on a page of fixed size, or both, as raw lines or as one or more JFIFs. JPGLXJpegCrop does a
 * whole page from one source in one call, while JPGLXJpegCropStrip delivers a context's node list
 * strip by strip and keeps its range and positions in that context between calls. Both settle a
 * jpgCropRange first, then let Composer pull lines from SourceLines and crop, convert and pad
 * them, straight into the raw output or band by band into WriteJpeg. Source lines have to be asked
 * for from the top down, so a detection pass uses up its source and the output pass opens a new
 * one. Failures travel as CropFailure exceptions up to Run, which makes the message and status
 * pair of them.
 */
#include "imagelib/JPGCropEngine.h"

#include "imagelib/JPGCommon.h"
#include "imagelib/JPGCrop.h"
#include "imagelib/JPGCropCodec.h"
#include "imagelib/JPGDecoder.h"
#include "imagelib/JPGEncoder.h"
#include "imagelib/JPGJFIF.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/Public.h"
#include "imagelib/debug.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr char kQZModule[] = "JPGCropEngine";

constexpr int32_t kBandLines = 128;
constexpr int32_t kMaxJpegLines = QZCROP_MAX_OUT_LINES;
constexpr int32_t kMaxJpegColumns = QZCROP_MAX_OUT_COLUMNS;
constexpr int32_t kInPlaceQuality = 0x2C;

constexpr int64_t kJpegOutMinimum = 4194304;
// The 4194304 minimum capacity plus the 4195328 bytes of kJpegOutSlack, so a small output gets the
// same room behind its capacity as a larger one. Change the three together.
constexpr int64_t kJpegOutMinimumAllocation = 8389632;
constexpr int64_t kJpegOutMaximum = 8388608;
constexpr int64_t kJpegOutSlack = int64_t(QZCROP_JPEG_OUT_SLACK);
constexpr int64_t kJpegOutGrowth = 4194304;
constexpr int64_t kEncodeOutMinimum = 1048576;
// AllocateRawStrip does not even try a strip above this size until it has come down to
// kRawStripFloor lines.
constexpr int64_t kRawStripLimit = 32 * 1024 * 1024;
constexpr int32_t kRawStripStep = 512;
constexpr int32_t kRawStripFloor = 2048;

constexpr long kStatusUnsupported = QZCROP_STATUS_TOO_LARGE;

// A failure inside an engine, turned into its message and status at the engine's frame.
struct CropFailure {
    QZResult r;
};

// Call it only below Run, which turns the exception into a return value; WriteJpeg catches it on
// the way to free its record and throws it on.
[[noreturn]] void Fail(long lMsg, long lStatus) { throw CropFailure{{lMsg, lStatus}}; }

[[noreturn]] void FailArgument(long lMsg, long lStatus)
{
    QZLOG(QZ_LV_API, "Error!!Lorvane Jpeg failed: Out=%ld, Status=%ld\n", lMsg, lStatus);
    Fail(lMsg, lStatus);
}

[[noreturn]] void FailUnsupported(long lStatus)
{
    QZLOG(QZ_LV_API, "Error!!Lorvane Jpeg unsupported: Out=%ld, Status=%ld\n", long(QZ_MSG_NOT_SUPPORTED), lStatus);
    Fail(QZ_MSG_NOT_SUPPORTED, lStatus);
}

[[noreturn]] void FailAllocation(uint64_t ulSize)
{
    QZLOG(QZ_LV_API, "Error!!Memory allocated failed, size=%u\n", unsigned(ulSize));
    Fail(QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION);
}

// Negative codes are failures, zero and above pass. A negative code whose translation carries the
// success message is sent out as QZ_MSG_CODEC, otherwise the engine would report success for a
// failed coder call.
void CheckCoder(int32_t rc, int32_t nId)
{
    if (rc >= 0)
        return;
    const QZResult r = jpgGetQZResult(rc);
    QZLOG(QZ_LV_API, "Error!!Jpeg failed: ImageId=%d, Out=%ld, Status=%ld\n", nId, r.lMsg, r.lStatus);
    throw CropFailure{r.lMsg == QZ_MSG_SUCCESS ? QZResult{QZ_MSG_CODEC, r.lStatus} : r};
}

// Runs an engine's work and hands out its pair.
template <class Work>
long Run(long* pStatus, Work&& work)
{
    // pStatus must not be null here, since it is written on success and on failure alike; both
    // engines test it before they call Run.
    QZResult r{QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    try {
        r = work();
    } catch (const CropFailure& f) {
        r = f.r;
    }
    *pStatus = r.lStatus;
    return r.lMsg;
}

// Work memory of one call.
class WorkBuffer {
public:
    WorkBuffer() = default;
    explicit WorkBuffer(uint64_t ulSize) { Allocate(ulSize); }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    ~WorkBuffer() { FreeMemoryInternal(m_p); }
    uint8_t* Allocate(uint64_t ulSize)
    {
        if (!TryAllocate(ulSize))
            FailAllocation(ulSize);
        return m_p;
    }
    // Null when the memory cannot be had.
    uint8_t* TryAllocate(uint64_t ulSize)
    {
        // The former block goes first, so its contents are lost and pointers taken from Get()
        // before this call are no longer valid, even when the new allocation fails.
        FreeMemoryInternal(m_p);
        m_p = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulSize, 0));
        return m_p;
    }
    uint8_t* Get() const { return m_p; }

private:
    uint8_t* m_p = nullptr;
};

// ---------------------------------------------------------------------------
// Coders: chosen once per call, so that the strips of one output share their tables.

// A block handed out by the memory layer to callers.
struct ExternalBlock {
    // Its address is handed to encoders that allocate their result. The destructor then releases
    // the block on normal return as well as when a CropFailure passes through.
    uint8_t* p = nullptr;
    ~ExternalBlock() { FreeMemoryExternal(p); }
};

// A failed libjpeg-turbo step: the critical class switches libjpeg-turbo
// off for good; the call fails with the coder's pair.
void CheckLibJPEG(long lMsg, long lStatus, uint8_t byId)
{
    if (lMsg == QZ_MSG_SUCCESS)
        return;
    const QZResult r{lMsg, lStatus};
    QZLOG(QZ_LV_API, "Error!!Jpeg failed: ImageId=%d, Out=%ld, Status=%ld\n", int(byId), lMsg, lStatus);
    // The running call is not repeated with the other codec: it still fails below, and a
    // switch-off shows when jpgCropChooseCodec is asked by a later call.
    jpgLibJPEGTurnToOwnCodec(r, "JPGLXJpegCrop");
    throw CropFailure{r};
}

// Decodes a JFIF source in strips from the top down.
class BandDecoder {
public:
    BandDecoder(QZCropCodec codec, const uint8_t* pJFIF, uint64_t ulSize) : m_codec(codec)
    {
        QZLOG(QZ_LV_DETAIL, "[Input Image]Initialize Jpeg decoder.\n");
        if (m_codec != QZCropCodec::LibJPEG) {
            CheckCoder(QZJPGWriteJFIF(&m_nId, pJFIF, ulSize, 0, &m_info), m_nId);
            return;
        }
        long lStatus = 0;
        // On this path the header has to be parsed separately: Info() is served from m_info, and
        // the bit depth is needed before the decoder can be initialized. The figures the decoder
        // itself reports land in locals that nothing reads afterwards.
        const long lMsg = jpgGetJFIFImageInfo(pJFIF, ulSize, &m_info, &lStatus);
        if (lMsg != QZ_MSG_SUCCESS)
            throw CropFailure{{lMsg, lStatus}};
        int32_t nBits = 0, nWidth = 0, nHeight = 0, nXRes = 0, nYRes = 0;
        CheckLibJPEG(jpgLibJPEGDecoderInitialize(&m_byId, pJFIF, ulSize, m_info.nBitsPerPixel == 8 ? 0 : 1, &nBits,
                                                 &nWidth, &nHeight, &nXRes, &nYRes, &lStatus),
                     lStatus, m_byId);
    }
    BandDecoder(const BandDecoder&) = delete;
    BandDecoder& operator=(const BandDecoder&) = delete;
    ~BandDecoder()
    {
        // The two codecs number their contexts separately, m_byId for libjpeg-turbo and m_nId for
        // the own codec, so the reset must match the codec. A failure is logged and not thrown,
        // because this destructor may run while a CropFailure is already unwinding.
        const bool blFailed = m_codec == QZCropCodec::LibJPEG ? jpgReset(&m_byId, 0) != QZ_MSG_SUCCESS
                                                              : QZJPGResetJpeg(&m_nId) < 0;
        if (blFailed)
            QZLOG(QZ_LV_API, "Warning!!Jpeg Decoder reset failed, still continue: Msg=%d\n", QZ_ERR_NO_CONTEXT);
    }
    const QZJPGImageInfo& Info() const { return m_info; }
    // Lines from nPosY (an MCU row) in the decoded layout: 8-bit gray or 24-bit in order 1.
    void Read(uint8_t* pLines, int32_t nPosY, int32_t nLines, int64_t lPitch)
    {
        switch (m_codec) {
        case QZCropCodec::None:   // chosen before the decoder is made
        case QZCropCodec::Own:
            // The own codec is told the start line with each request, so it needs no m_nNext.
            CheckCoder(QZJPGJpegDecoderStrip(&m_nId, pLines, m_info.nBitsPerPixel == 8 ? 8 : 24, 1, nPosY, nLines,
                                             int32_t(lPitch)),
                       m_nId);
            break;
        case QZCropCodec::LibJPEG:
            // libjpeg-turbo reads on from where it is: lines above the band
            // are decoded into the band and dropped.
            if (nPosY < m_nNext)
                FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
            while (m_nNext < nPosY + nLines) {
                const int32_t nSkip = std::min(nPosY - m_nNext, nLines);
                const int32_t n = nSkip > 0 ? nSkip : nPosY + nLines - m_nNext;
                uint8_t* p = nSkip > 0 ? pLines : pLines + int64_t(m_nNext - nPosY) * lPitch;
                long lStatus = 0;
                CheckLibJPEG(jpgLibJPEGDecoderReadStrip(&m_byId, &p, n, int32_t(lPitch), &lStatus), lStatus, m_byId);
                m_nNext += n;
            }
            break;
        }
    }

private:
    QZCropCodec m_codec;
    int32_t m_nId = 0;
    uint8_t m_byId = 0;
    int32_t m_nNext = 0;   // libjpeg-turbo: the next line it decodes
    QZJPGImageInfo m_info;
};

// One band of output lines as one JFIF strip.
struct StripEncoding {
    int32_t nSampling, nQuality, nBitsPerPixel, nChannelSeq, nWidth, nXResolution, nYResolution;
    int32_t nQualityWord;   // the caller's quality byte, as libjpeg-turbo's encoder takes it
};

// Encodes nLines lines into pOut and returns the byte count. Any failure is thrown, including a
// result larger than ulCapacity, so a returned size fits the buffer.
uint64_t EncodeStrip(QZCropCodec codec, const StripEncoding& e, const uint8_t* pLines, int32_t nLines, int64_t lPitch,
                     uint8_t* pOut, uint64_t ulCapacity)
{
    int32_t nId = 0;
    uint64_t ulSize = 0;
    switch (codec) {
    case QZCropCodec::None:   // chosen before any strip is coded
    case QZCropCodec::Own: {
        // The three coder steps are chained through rc: after a failure the remaining ones are
        // skipped, yet control still reaches the reset below.
        int32_t rc = QZJPGJpegEncoder(&nId, 0, e.nSampling, e.nQuality, e.nBitsPerPixel, e.nChannelSeq, e.nWidth,
                                      nLines, e.nXResolution, e.nYResolution);
        if (rc >= 0)
            rc = QZJPGWriteImage(&nId, pLines, int32_t(lPitch), &ulSize);
        if (rc >= 0)
            rc = ulSize <= ulCapacity ? QZJPGReadJFIF(&nId, pOut, ulCapacity) : QZ_ERR_ALLOCATION;
        // Kept for the log, because the reset gets nId by address and may change it.
        const int32_t nFailedId = nId;
        if (QZJPGResetJpeg(&nId) < 0)
            QZLOG(QZ_LV_API, "Warning!!Jpeg Encoder reset failed, still continue: Msg=%d\n", QZ_ERR_NO_CONTEXT);
        // Comes after the reset on purpose. Throwing before it would leave the encoder context
        // occupied.
        CheckCoder(rc, nFailedId);
        break;
    }
    case QZCropCodec::LibJPEG: {
        // The strips of one output share their tables: a failure fails the
        // call rather than handing this strip to the other codec.
        ExternalBlock encoded;
        const QZResult r =
            jpgLibJPEGEncodeImage(pLines, &encoded.p, uint8_t(e.nQualityWord), e.nChannelSeq, e.nBitsPerPixel,
                                  e.nWidth, nLines, int32_t(lPitch), uint16_t(e.nXResolution),
                                  uint16_t(e.nYResolution), &ulSize);
        CheckLibJPEG(r.lMsg, r.lStatus, 0);
        // Tested before the copy: libjpeg-turbo's result sits in a block of its own size, and pOut
        // holds no more than ulCapacity bytes.
        if (ulSize > ulCapacity)
            CheckCoder(QZ_ERR_ALLOCATION, 0);
        std::memcpy(pOut, encoded.p, size_t(ulSize));
        break;
    }
    }
    return ulSize;
}

// ---------------------------------------------------------------------------
// Pixels

struct PixelLayout {
    int32_t nBytes;       // 1 gray, 3 or 4 colour
    int32_t nOffset[4];   // R, G, B and the fourth byte
};

PixelLayout LayoutOf(int32_t nBytes, int32_t nChannelSeq)
{
    PixelLayout l{nBytes, {0, 0, 0, 0}};
    // An unknown pairing of byte count and channel order ends the call as a wrong parameter, so
    // the code behind this point can rely on the offsets.
    if (jpgGetRGBChannelSequence(nBytes, nChannelSeq, l.nOffset) < 0)
        FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
    return l;
}

// Gray stays gray; colour goes out in 4 bytes for orders 2, 4 and 5.
PixelLayout OutputLayoutOf(int32_t nChannels, int32_t lDesRGBChannelSeq)
{
    // The wanted channel order has no meaning for gray and is not even checked then.
    if (nChannels == 1)
        return LayoutOf(1, 0);
    const bool bl4 = lDesRGBChannelSeq == 2 || lDesRGBChannelSeq == 4 || lDesRGBChannelSeq == 5;
    return LayoutOf(bl4 ? 4 : 3, lDesRGBChannelSeq);
}

// Only the places of R, G and B are compared, and none for gray. Two 4-byte layouts that differ in
// nothing but the fourth byte's offset therefore count as equal, and ConvertRow copies that byte
// along.
bool SameLayout(const PixelLayout& a, const PixelLayout& b)
{
    return a.nBytes == b.nBytes && (a.nBytes == 1 || std::equal(a.nOffset, a.nOffset + 3, b.nOffset));
}

// Gray sources meet gray outputs in both engines, so equal layouts take the plain copy and
// jpgMoveRGBPixels is left with colour to colour.
void ConvertRow(const uint8_t* pSrc, const PixelLayout& s, uint8_t* pDst, const PixelLayout& d, int32_t nPixels)
{
    if (SameLayout(s, d)) {
        std::memcpy(pDst, pSrc, size_t(nPixels) * size_t(d.nBytes));
        return;
    }
    jpgMoveRGBPixels(pSrc, s.nBytes, s.nOffset, pDst, d.nBytes, d.nOffset, nPixels);
}

struct PadPixel {
    uint8_t by[4];
};

// Builds one output pixel from pad values given in the order R, G, B. Without values the pad is
// all zero bytes, which is black; in 4-byte layouts the fourth byte stays 0. Values are cut to
// their low 8 bits.
PadPixel PadPixelOf(const int64_t* plPad, const PixelLayout& d)
{
    PadPixel p{{0, 0, 0, 0}};
    if (!plPad)
        return p;
    const auto channel = [&](int i) { return uint8_t(plPad[i]); };
    if (d.nBytes == 1) {
        // Weighted luma, rounded: pad 255, 0, 0 gives 76.245 + 0.5 and is stored as 76.
        p.by[0] = uint8_t(0.299 * channel(0) + 0.587 * channel(1) + 0.114 * channel(2) + 0.5);
    } else {
        p.by[d.nOffset[0]] = channel(0);
        p.by[d.nOffset[1]] = channel(1);
        p.by[d.nOffset[2]] = channel(2);
    }
    return p;
}

// Writes one pixel and then doubles the filled part. Five 3-byte pixels grow from 3 to 6 to 12 to
// 15 bytes. The filled length is a whole number of pixels at each step, so the channels stay in
// phase, and source and target of a copy never overlap.
void FillPixels(uint8_t* pDst, const PadPixel& pad, int32_t nBytes, int32_t nPixels)
{
    // Rows without a margin ask for 0 pixels, and the first memcpy would then write past the row.
    if (nPixels <= 0)
        return;
    std::memcpy(pDst, pad.by, size_t(nBytes));
    size_t nDone = size_t(nBytes), nAll = size_t(nPixels) * size_t(nBytes);
    while (nDone < nAll) {
        const size_t n = std::min(nDone, nAll - nDone);
        std::memcpy(pDst + nDone, pDst, n);
        nDone += n;
    }
}

// ---------------------------------------------------------------------------
// Source lines: raw lines read in place, or a JFIF decoded in bands.

class SourceLines {
public:
    // Raw lines.
    SourceLines(const uint8_t* pLines, int64_t lPitch, int32_t nHeight, const PixelLayout& layout)
        : m_pRaw(pLines), m_lPitch(lPitch), m_nHeight(nHeight), m_layout(layout) {}
    // A JFIF of nHeight lines; the band buffer holds 2 x (nMCUHeight + nSlack) lines.
    SourceLines(QZCropCodec codec, const uint8_t* pJFIF, uint64_t ulSize, int32_t nSlack)
        : m_decoder(new BandDecoder(codec, pJFIF, ulSize))
    {
        const QZJPGImageInfo& info = m_decoder->Info();
        m_nHeight = info.nHeight;
        // Matches what BandDecoder::Read asks the decoders for: one byte for 8-bit images,
        // otherwise three bytes in order 1.
        m_layout = LayoutOf(info.nBitsPerPixel == 8 ? 1 : 3, 1);
        m_lPitch = int64_t(info.nWidth) * m_layout.nBytes;
        // Lines() needs at most 144 lines for a 128-line request: up to 15 above it down to the
        // 16-line boundary, plus rounding up at the end. With the slack of 129 or 160 that the
        // callers pass, 2 x (8 + 129) = 274 lines leave ample room.
        m_nBandCapacity = 2 * ((info.nMCUHeight > 0 ? info.nMCUHeight : 16) + nSlack);
        m_band.Allocate(uint64_t(m_nBandCapacity) * uint64_t(m_lPitch));
    }
    SourceLines(const SourceLines&) = delete;
    SourceLines& operator=(const SourceLines&) = delete;
    ~SourceLines() { delete m_decoder; }

    const PixelLayout& Layout() const { return m_layout; }
    int64_t Pitch() const { return m_lPitch; }
    int32_t Height() const { return m_nHeight; }
    // Null for raw lines. DetectRange uses that to tell decoded lines, which are in order 1, from
    // raw ones in the page's own order.
    const BandDecoder* Decoder() const { return m_decoder; }

    // Lines nPosY .. nPosY + nLines - 1 (at most a band; requests go down the page).
    const uint8_t* Lines(int32_t nPosY, int32_t nLines)
    {
        if (nPosY < 0 || nPosY + nLines > m_nHeight)
            FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);   // a source shorter than its record
        // Raw lines are addressed in place, so neither the band limit nor the top-down rule
        // applies to them.
        if (!m_decoder)
            return m_pRaw + nPosY * m_lPitch;
        if (nPosY + nLines <= m_nEnd && nPosY >= m_nFirst)
            return m_band.Get() + (nPosY - m_nFirst) * m_lPitch;
        uint8_t* pBand = m_band.Get();
        if (nPosY >= m_nEnd) {
            m_nFirst = m_nEnd = nPosY / 16 * 16;   // lines above it are decoded and dropped
        } else {
            // The request begins inside the band: its lines already decoded move to the front, and
            // only the missing ones are read behind them. The ranges can overlap, hence memmove.
            std::memmove(pBand, pBand + (nPosY - m_nFirst) * m_lPitch, size_t((m_nEnd - nPosY) * m_lPitch));
            m_nFirst = nPosY;
        }
        int32_t nRead = (nPosY + nLines - m_nEnd + 15) / 16 * 16;
        nRead = std::min(nRead, m_nHeight - m_nEnd);
        QZLOG(QZ_LV_DETAIL, "Read input strip image, nPosY=%d, nStripLines=%d\n", m_nEnd, nRead);
        // Guards the band buffer against a caller that asks for more lines than its capacity was
        // worked out for.
        if (m_nEnd - m_nFirst + nRead > m_nBandCapacity)
            FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
        m_decoder->Read(pBand + (m_nEnd - m_nFirst) * m_lPitch, m_nEnd, nRead, m_lPitch);
        m_nEnd += nRead;
        return pBand + (nPosY - m_nFirst) * m_lPitch;
    }

private:
    const uint8_t* m_pRaw = nullptr;
    BandDecoder* m_decoder = nullptr;
    WorkBuffer m_band;
    int32_t m_nBandCapacity = 0;
    int32_t m_nFirst = 0, m_nEnd = 0;   // lines held in the band
    int64_t m_lPitch = 0;
    int32_t m_nHeight = 0;
    PixelLayout m_layout{1, {0, 0, 0, 0}};
};

// Output lines of the page from the source range and the pad.
class Composer {
public:
    // The source and the range are kept by reference and must outlive the composer; the layout and
    // the pad pixel are copied.
    Composer(SourceLines& src, int32_t nSourceBase, const jpgCropRange& range, const PixelLayout& out,
             const PadPixel& pad)
        : m_src(src), m_nBase(nSourceBase), m_range(range), m_out(out), m_pad(pad) {}

    int64_t Pitch() const { return int64_t(m_range.nWidth) * m_out.nBytes; }

    // Output lines nFirst .. nFirst + nLines - 1 into rows lPitch apart.
    void Compose(int32_t nFirst, int32_t nLines, uint8_t* pDst, int64_t lPitch)
    {
        // Output lines below nFillHeight come from the source and the rest are pad. When nFirst is
        // already at or past nFillHeight the loop does not run and the source is not touched,
        // which the strip engine relies on when it passes an empty source.
        const int32_t nContentEnd = std::min(nFirst + nLines, m_range.nFillHeight);
        int32_t o = nFirst;
        while (o < nContentEnd) {
            const int32_t n = std::min(kBandLines, nContentEnd - o);
            const uint8_t* pLines = m_src.Lines(m_range.nTop + o - m_nBase, n);
            for (int32_t i = 0; i < n; ++i) {
                uint8_t* pRow = pDst + int64_t(o - nFirst + i) * lPitch;
                // A row is left pad, content, right pad. The content is nEndX - nOffsetX pixels
                // wide, and that must equal nRight - nLeft, or pixels outside the range would be
                // copied; jpgCropWhole and jpgCropPlaceFixedSize both keep the two equal.
                FillPixels(pRow, m_pad, m_out.nBytes, m_range.nOffsetX);
                ConvertRow(pLines + i * m_src.Pitch() + int64_t(m_range.nLeft) * m_src.Layout().nBytes,
                           m_src.Layout(), pRow + int64_t(m_range.nOffsetX) * m_out.nBytes, m_out,
                           m_range.nEndX - m_range.nOffsetX);
                FillPixels(pRow + int64_t(m_range.nEndX) * m_out.nBytes, m_pad, m_out.nBytes,
                           m_range.nWidth - m_range.nEndX);
            }
            o += n;
        }
        // Pad lines exist only below the content, since nothing in the range shifts the content
        // down.
        for (; o < nFirst + nLines; ++o)
            FillPixels(pDst + int64_t(o - nFirst) * lPitch, m_pad, m_out.nBytes, m_range.nWidth);
    }

private:
    SourceLines& m_src;
    int32_t m_nBase;
    const jpgCropRange& m_range;
    PixelLayout m_out;
    PadPixel m_pad;
};

// ---------------------------------------------------------------------------
// JPEG output: 128-line strips encoded one by one and joined.

struct JpegOutput {
    QZCropCodec codec;
    StripEncoding encoding;
    int32_t nChannels;
};

// Capacity of the output buffer: what the engine allocates, or what a caller's buffer is taken to hold.
int64_t OutputCapacity(bool blAllocate, const JpegOutput& j, int32_t nLines, int64_t* plAllocation)
{
    // A caller that brings its own JPEG buffer must provide at least width x lines x channels
    // bytes and no less than 4194304, because that is the capacity assumed here. *plAllocation
    // stays untouched on this path.
    if (!blAllocate) {
        const int64_t l = int64_t(j.encoding.nWidth) * nLines * j.nChannels;
        return std::min<int64_t>(std::max(l, kJpegOutMinimum), INT32_MAX);
    }
    // A starting guess that WriteJpeg can enlarge. At quality 85, 3 channels, 2480 columns and
    // 3508 lines it is (85 / 30 + 6) * 3 * 2480 / 8 = 7440 bytes a line, 26099520 in all plus
    // 1048576, and is cut to 8388608. With 800 columns and 1000 lines it is 3448576, so the
    // minimum applies.
    const int64_t lEstimate =
        (int64_t(j.encoding.nQuality / 30 + 6) * j.nChannels * j.encoding.nWidth / 8) * nLines + 1048576;
    if (lEstimate < kJpegOutMinimum) {
        *plAllocation = kJpegOutMinimumAllocation;
        return kJpegOutMinimum;
    }
    const int64_t lCapacity = std::min(lEstimate, kJpegOutMaximum);
    *plAllocation = lCapacity + kJpegOutSlack;
    return lCapacity;
}

// Output lines nFirst .. nFirst + nLines - 1 as one JFIF in *ppDes
// (allocated when null); returns its length.
uint64_t WriteJpeg(const JpegOutput& j, Composer& composer, int32_t nFirst, int32_t nLines, uint8_t** ppDes)
{
    QZLOG(QZ_LV_DETAIL, "[Output Image]Initialize Jpeg encoder.\n");
    // Must be read before *ppDes is filled: it decides whether the buffer may be replaced by a
    // larger one. A caller's buffer is not replaced. After a failure a block allocated here is
    // still in *ppDes and is the caller's to free.
    const bool blAllocate = *ppDes == nullptr;
    int64_t lAllocation = 0;
    int64_t lCapacity = OutputCapacity(blAllocate, j, nLines, &lAllocation);
    if (blAllocate) {
        *ppDes = static_cast<uint8_t*>(AllocateMemory(nullptr, uint64_t(lAllocation), 0));
        if (!*ppDes)
            FailAllocation(uint64_t(lAllocation));
    }
    const int64_t lPitch = composer.Pitch();
    // Room for one encoded strip. For 2480 colour columns (7440 + 32) * 128 = 956416 is below the
    // floor, so 1048576 is used.
    const uint64_t ulEncodeCapacity =
        uint64_t(std::max<int64_t>((int64_t(j.encoding.nWidth) * j.nChannels + 32) * kBandLines, kEncodeOutMinimum));
    // Uses the composer's pitch and not nChannels, because the lines may have 4 bytes per pixel
    // while the JPEG has 3 channels.
    WorkBuffer band(uint64_t(lPitch) * kBandLines);
    WorkBuffer encoded(ulEncodeCapacity + 1024);

    JPGJFIF rec{};
    rec.pJFIF = *ppDes;
    rec.nJFIFCapacity = int32_t(lCapacity);
    rec.nBitsPerPixel = j.nChannels == 1 ? 8 : 24;
    rec.nWidth = j.encoding.nWidth;
    rec.nHeight = nLines;
    rec.nStripLines = std::min(nLines, kBandLines);
    rec.nXDensity = j.encoding.nXResolution;
    rec.nYDensity = j.encoding.nYResolution;
    rec.nSampling = j.encoding.nSampling;
    rec.nRestartInterval = nLines > kBandLines ? -1 : 0;
    try {
        for (int32_t o = 0; o < nLines; o += kBandLines) {
            const int32_t n = std::min(kBandLines, nLines - o);
            composer.Compose(nFirst + o, n, band.Get(), lPitch);
            const uint64_t ulSize =
                EncodeStrip(j.codec, j.encoding, band.Get(), n, lPitch, encoded.Get(), ulEncodeCapacity);
            // An allocated buffer grows in steps while less than a step (or the strip) is free.
            while (blAllocate && (lCapacity - rec.nJFIFSize < kJpegOutGrowth ||
                                  lCapacity - rec.nJFIFSize < int64_t(ulSize) + 2)) {
                // Starting at 4194304 with nothing written there is no growth. Once the first
                // strip is in, less than a full step is free and the capacity becomes 8388608
                // before the second one is written.
                const int64_t lNew = lCapacity + kJpegOutGrowth;
                // nJFIFCapacity is a 32-bit field, so growth ends there and counts as an
                // allocation failure.
                auto* p = lNew <= INT32_MAX
                              ? static_cast<uint8_t*>(AllocateMemory(nullptr, uint64_t(lNew + kJpegOutSlack), 0))
                              : nullptr;
                if (!p) {
                    QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %u\n", QZ_ERR_ALLOCATION,
                          unsigned(lNew + kJpegOutSlack));
                    Fail(QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION);
                }
                // The new block is filled before the old one is freed, and both *ppDes and
                // rec.pJFIF must follow. If either kept the old address, the writer or the caller
                // would use freed memory.
                std::memcpy(p, *ppDes, size_t(rec.nJFIFSize));
                FreeMemoryExternal(*ppDes);
                *ppDes = rec.pJFIF = p;
                rec.nJFIFCapacity = int32_t(lNew);
                lCapacity = lNew;
            }
            const int32_t rc = jpgJFIFWrite(&rec, encoded.Get(), int32_t(ulSize), 0);
            if (rc < 1) {
                QZLOG(QZ_LV_API, "Error!!Failed: nMsg=%d\n", rc);
                Fail(QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA);
            }
        }
        QZLOG(QZ_LV_DETAIL, "Save output with Jpeg image. Send output image...\n");
        // A last call without data and with the end flag set completes the JFIF, so nJFIFSize is
        // the final length only after it.
        const int32_t rc = jpgJFIFWrite(&rec, nullptr, 0, 1);
        if (rc < 1) {
            QZLOG(QZ_LV_API, "Error!!Failed: nMsg=%d\n", rc);
            Fail(QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA);
        }
    } catch (const CropFailure&) {
        // The record is released here and on the normal path below, so neither way out leaves it
        // behind.
        jpgJFIFFree(&rec);
        throw;
    }
    // Read before jpgJFIFFree takes the record apart.
    const uint64_t ulLength = uint64_t(rec.nJFIFSize);
    jpgJFIFFree(&rec);
    return ulLength;
}

// ---------------------------------------------------------------------------
// Automatic crop detection over a source.

struct DetectionParameters {
    // Distance in lines at which pixels are compared, and also the half width of the window in
    // which counts are summed.
    int32_t nGap;
    // Counts a window must reach, per dot per inch of resolution.
    double dRatio;
};

// The gap and the ratio grow in steps with the vertical resolution, and the result serves both
// axes. At 300 dpi it gives a gap of 3 and a threshold of 300 * 2.4 = 720 counts.
DetectionParameters DetectionParametersOf(int32_t nYResolution)
{
    if (nYResolution <= 150)
        return {1, 0.8};
    if (nYResolution <= 400)
        return {3, 2.4};
    return {5, 4.0};
}

// The range of content found in lines [0, nHeight) of the sources that
// makeSource(i) opens one after the other (null after the last one).
template <class MakeSource>
jpgCropRange DetectRange(MakeSource&& makeSource, int32_t nWidth, int32_t nHeight, int32_t nChannelSeq,
                         int32_t nXResolution, int32_t nYResolution, const char* pszFailure)
{
    const DetectionParameters dp = DetectionParametersOf(nYResolution);
    // One zeroed block holds the column counts, the row counts and the paper shades, with guard
    // entries in between. jpgGetPosition reads up to nGap entries, here at most 5, before and
    // after each list of counts and expects zeros there.
    const uint64_t ulCount = uint64_t(nHeight) + 96 + 2 * uint64_t(nWidth);
    WorkBuffer counters(ulCount * sizeof(int32_t));
    auto* pn = reinterpret_cast<int32_t*>(counters.Get());
    std::memset(pn, 0, ulCount * sizeof(int32_t));
    int32_t* pnColumns = pn + QZCROP_COLUMN_GUARD;
    int32_t* pnRows = pnColumns + nWidth + QZCROP_ROW_GUARD;
    int32_t* pnBackground = pnRows + nHeight + QZCROP_BACKGROUND_GUARD;

    int32_t nBase = 0;
    for (int32_t s = 0; nBase < nHeight; ++s) {
        // The source of the previous round is destroyed before the next is opened, so no more than
        // one node's decoder is in use at a time. A factory may ignore the index and keep its own
        // place in the list.
        std::unique_ptr<SourceLines> src = makeSource(s);
        if (!src)
            break;
        for (int32_t y = 0; y < src->Height() && nBase + y < nHeight; y += kBandLines) {
            const int32_t n = std::min(kBandLines, src->Height() - y);
            // jpgPositionHistogram refuses a band that is not taller than nGap, which would fail
            // the whole call. The same few lines at the very end of the page need no skip, because
            // it returns early for them with success.
            if (n <= dp.nGap && nBase + y + n < nHeight)
                continue;   // the short end of a node: too few lines to compare, too few to matter
            const uint8_t* pLines = src->Lines(y, n);
            const int32_t rc = jpgPositionHistogram(
                pLines, 8, src->Layout().nBytes, src->Decoder() ? 1 : nChannelSeq, nWidth, nHeight,
                int32_t(src->Pitch()), nXResolution, nYResolution, nBase + y, std::min(n, nHeight - nBase - y),
                dp.nGap, pnColumns, pnRows, nBase + y == 0 ? pnBackground : nullptr);
            if (rc < 1) {
                QZLOG(QZ_LV_API, "%s%d\n", pszFailure, rc);
                Fail(QZ_MSG_CODEC, QZ_STATUS_WRONG_DATA);
            }
        }
        nBase += src->Height();
    }
    // Whole page as start values. The results of jpgGetPosition are not tested, and it leaves
    // these untouched when it refuses its arguments.
    int32_t nLeft = 0, nRight = nWidth, nTop = 0, nBottom = nHeight;
    // The last number before the results is the shortest range accepted, here one inch, and half
    // an inch of speckle cannot pass for the page.
    jpgGetPosition(pnColumns, nWidth, dp.nGap, int32_t(nXResolution * dp.dRatio + 0.5), nXResolution, &nLeft,
                   &nRight);
    jpgGetPosition(pnRows, nHeight, dp.nGap, int32_t(nYResolution * dp.dRatio + 0.5), nYResolution, &nTop,
                   &nBottom);
    return jpgCropWhole(nLeft, nTop, nRight, nBottom);
}

// ---------------------------------------------------------------------------
// Arguments both engines check.

struct OutputRequest {
    bool blFixedSize;
    int32_t nWidth, nHeight, nBytesPerLine;
};

// Reads the wanted size from the same variables the engines later write their results to, so a
// caller must set them again before the next call. The pointers are not followed when fixed size
// is off.
OutputRequest FixedSizeOf(int32_t lDoFixedSizeCrop, const int32_t* plDesWidth, const int32_t* plDesHeight,
                          const int32_t* plDesBytesPerLine)
{
    OutputRequest o{lDoFixedSizeCrop != 0, 0, 0, 0};
    if (!o.blFixedSize)
        return o;
    o.nWidth = *plDesWidth;
    o.nHeight = *plDesHeight;
    o.nBytesPerLine = plDesBytesPerLine ? *plDesBytesPerLine : 0;
    // An unusable size turns fixed size off and the call goes on. The line length counts even for
    // JPEG output: a missing pointer or a 0 there also ends fixed-size mode.
    if (o.nWidth < 1 || o.nHeight < 1 || o.nBytesPerLine < 1) {
        QZLOG(QZ_LV_API,
              "Warning!!Wrong arugments. Disable FixedSizeCrop mode. plDesWidth[0]=%d, plDesHeight[0]=%d, "
              "plDesBytesPerLine[0]=%d\n",
              o.nWidth, o.nHeight, o.nBytesPerLine);
        o.blFixedSize = false;
    }
    // The limits of a JPEG output hold for raw output too: no page larger is made.
    if (o.blFixedSize && (o.nWidth > kMaxJpegColumns || o.nHeight > kMaxJpegLines)) {
        QZLOG(QZ_LV_API, "Error!!Output image is too large: plDesWidth[0]=%d, plDesHeight[0]=%d\n", o.nWidth,
              o.nHeight);
        FailUnsupported(kStatusUnsupported);
    }
    return o;
}

// The pitch may be longer than the pixels need but not shorter: 1000 columns of 24 bits need at
// least 3000 bytes. The product is taken in 64 bits so that a large width cannot wrap.
void CheckRawSource(int32_t nBitsPerPixel, int32_t nWidth, int32_t nHeight, int64_t lPitch)
{
    if (nBitsPerPixel != 8 && nBitsPerPixel != 24 && nBitsPerPixel != 32)
        FailUnsupported(kStatusUnsupported);
    if (nWidth < 1 || nHeight < 1 || lPitch < int64_t(nBitsPerPixel) * nWidth / 8)
        FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
}

// jpgCropCodingOf can return no sampling for a word it does not understand. For JPEG output that
// has to stop here, before an encoder gets it.
jpgCropCoding CodingOf(int32_t lQuality, int32_t nChannels, int32_t lDoOutputJpeg)
{
    const jpgCropCoding c = jpgCropCodingOf(lQuality, nChannels, lDoOutputJpeg);
    if (lDoOutputJpeg && c.nSampling == QZ_SAMPLING_NONE)
        FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
    return c;
}

// Counts colour channels, not bytes: 32-bit pixels also give 3.
int32_t ChannelsOf(int32_t nBitsPerPixel) { return nBitsPerPixel == 8 ? 1 : 3; }

// Keeps two counts apart: the bits per pixel describe the lines as composed, 32 for 4-byte
// layouts, while the last member is the number of channels in the JPEG, 1 or 3.
JpegOutput JpegOutputOf(QZCropCodec codec, const jpgCropCoding& c, const PixelLayout& out, int32_t lDesRGBChannelSeq,
                        int32_t nWidth, int32_t nXResolution, int32_t nYResolution)
{
    return {codec,
            {c.nSampling, c.nQuality, out.nBytes * 8, out.nBytes == 1 ? 0 : lDesRGBChannelSeq, nWidth, nXResolution,
             nYResolution, c.nQualityWord},
            out.nBytes == 1 ? 1 : 3};
}

// ---------------------------------------------------------------------------

struct PageSource {
    // Not owned. It points at the caller's source, at the WorkBuffer or at the encoded block,
    // whichever MoveAside chose.
    uint8_t* pData;
    uint64_t ulSize;
    bool blJpeg;
};

// A source that is also the output buffer is moved aside first: raw lines
// of a short page are copied, a long page (or one whose copy cannot be
// had) is encoded into a JFIF, and a JFIF is copied.
PageSource MoveAside(PageSource src, WorkBuffer& aside, uint8_t** ppEncoded, const jpgCropSource& s)
{
    const int32_t nHeight = s.lSrcHeight;
    const int64_t lPitch = s.lSrcBytesPerLine;
    if (src.blJpeg) {
        std::memcpy(aside.Allocate(src.ulSize + QZ_OUTPUT_SLACK), src.pData, src.ulSize);
        return {aside.Get(), src.ulSize, true};
    }
    // The resolution is the divisor of the page length below.
    if (s.lYResolution < 1)
        FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
    const uint64_t ulSize = uint64_t(nHeight) * uint64_t(lPitch);
    // At 300 dpi 9599 lines are still copied, while 9600 lines are exactly 32 inches and are
    // encoded instead.
    if (double(nHeight) / s.lYResolution < QZCROP_LONG_PAGE_INCHES) {
        // Not being able to get the copy is no failure here, which is why TryAllocate is used:
        // control falls through to the JPEG road.
        if (uint8_t* p = aside.TryAllocate(ulSize)) {
            std::memcpy(p, src.pData, ulSize);
            return {p, ulSize, false};
        }
        QZLOG(QZ_LV_API, "Warning!!Memory allocated failed, convert to Jpeg.\n");
    }
    QZLOG(QZ_LV_DETAIL, "Convert RAW image into Jpeg format.\n");
    uint64_t ulJFIF = 0;
    long lStatus = 0;
    const long lMsg = jpgEncoder(src.pData, ppEncoded, 0, kInPlaceQuality, s.lBitsPerPixel, s.lChannelSeq, s.lSrcWidth,
                                 nHeight, int32_t(lPitch), s.lXResolution, s.lYResolution, &ulJFIF, &lStatus);
    if (lMsg != QZ_MSG_SUCCESS)
        Fail(lMsg, lStatus);
    // The page counts as JPEG from here on although the caller gave raw lines, so the engine must
    // go by this flag and not by lDoInputJpeg. The block belongs to the caller through *ppEncoded.
    return {*ppEncoded, ulJFIF, true};
}

} // namespace

// ---------------------------------------------------------------------------

jpgCropCoding jpgCropCodingOf(int32_t lQuality, int32_t nChannels, int32_t lDoOutputJpeg)
{
    if (!lDoOutputJpeg)
        return {1, QZ_SAMPLING_NONE, 8, 1};
    const int32_t nSampling = nChannels == 1 ? QZ_SAMPLING_1X1 : jpgSamplingFromWord(lQuality, 24);
    // Sampling that halves the vertical colour resolution makes an MCU 16 lines high, the other
    // kinds 8.
    const int32_t nMCUHeight = nSampling == QZ_SAMPLING_1X2 || nSampling == QZ_SAMPLING_2X2 ? 16 : 8;
    // The low four bits pick the quality from 25 to 100 in steps of 5: 0x2C has 12 there, giving
    // 12 * 5 + 25 = 85. The whole word is kept as well, since libjpeg-turbo's encoder takes it
    // undivided.
    return {(lQuality & 0x0F) * 5 + 25, nSampling, nMCUHeight, lQuality};
}

// A range without padding: the output is as large as the part cut out, with content from column 0
// to the full width. Right and bottom are exclusive.
jpgCropRange jpgCropWhole(int32_t nLeft, int32_t nTop, int32_t nRight, int32_t nBottom)
{
    return {nTop, nLeft, nRight, nBottom, 0, nRight - nLeft, nBottom - nTop, nRight - nLeft, nBottom - nTop};
}

// Fits a range into a page of the wanted size, centred across and aligned to the top. Expects a
// range as jpgCropWhole makes it and changes it in place.
void jpgCropPlaceFixedSize(jpgCropRange* p, int32_t nWidth, int32_t nHeight)
{
    const int32_t w = p->nRight - p->nLeft, h = p->nBottom - p->nTop;
    // Too wide: 2000 columns into 1600 drop 200 on the left and 200 on the right. Otherwise 2000
    // columns into 2480 start at (2480 - 2000) / 2 = 240 and end at 2240, and the rest is pad.
    if (nWidth < w) {
        p->nLeft += (w - nWidth) / 2;
        p->nRight = p->nLeft + nWidth;
        p->nOffsetX = 0;
        p->nEndX = nWidth;
    } else {
        p->nOffsetX = (nWidth - w) / 2;
        p->nEndX = p->nOffsetX + w;
    }
    // Too tall: the foot is cut off. A shorter range keeps its lines, and nFillHeight below
    // nHeight makes Composer add pad lines under them.
    if (nHeight < h)
        p->nBottom = p->nTop + nHeight;
    p->nFillHeight = p->nBottom - p->nTop;
    p->nWidth = nWidth;
    p->nHeight = nHeight;
}

// Adds the edge pixels of one band to the counts per column and per page line. The counts are
// increased and not set, so the caller must zero them before the first band and pass the same
// arrays for the whole page.
int32_t jpgPositionHistogram(const uint8_t* pLines, int32_t nDepth, int32_t nChannels, int32_t nChannelSeq,
                             int32_t nWidth, int32_t nHeight, int32_t nBytesPerLine, int32_t nXResolution,
                             int32_t nYResolution, int32_t nPosY, int32_t nBandLines, int32_t nGap,
                             int32_t* pnColumns, int32_t* pnRows, int32_t* pnBackground)
{
    // The last nGap lines of the page have no partner to be compared with. This comes before the
    // argument check, so such a band succeeds whatever its height.
    if (nPosY >= nHeight - nGap)
        return QZ_OK;
    int32_t o[4] = {0, 0, 0, 0};
    if (nDepth != 8 || !pLines || (nChannels != 1 && nChannels != 3 && nChannels != 4) || nHeight < 1 ||
        nWidth < 1 || nXResolution < 1 || int64_t(nWidth) * nChannels > nBytesPerLine || nPosY < 0 ||
        nYResolution < 1 || nGap < 1 || nBandLines < 1 || nGap >= nBandLines || !pnColumns || !pnRows ||
        jpgGetRGBChannelSequence(nChannels, nChannelSeq, o) < 0)
        return QZ_ERR_PARAMETER;
    // The band may reach beyond the page height given; only lines inside it may touch pnRows.
    const int32_t nRows = std::min(nBandLines, nHeight - nPosY);
    // Gray as it is, colour as (R + 2G + B) / 4, which needs no multiplication table and stays
    // within 0 to 255.
    const auto Y = [&](int32_t r, int32_t x) -> int32_t {
        const uint8_t* p = pLines + int64_t(r) * nBytesPerLine + int64_t(x) * nChannels;
        return nChannels == 1 ? p[0] : (p[o[0]] + p[o[2]] + 2 * p[o[1]]) >> 2;
    };

    // The paper's own shade, column by column, from the first lines of the page.
    bool blModel = false;
    // A twentieth of an inch: 15 lines at 300 dpi.
    const int32_t nModelLines = int32_t(nYResolution * 0.05 + 0.5);
    if (nPosY == 0 && pnBackground && nModelLines > 0) {
        const int32_t n = std::min(nModelLines, nRows);
        for (int32_t x = 0; x < nWidth; ++x) {
            int32_t nSum = 0;
            for (int32_t r = 0; r < n; ++r)
                nSum += Y(r, x);
            pnBackground[x] = (nSum + n / 2) / n;
        }
        // Two sample zones keep clear of the side margins and of the centre. At 300 dpi and 2480
        // columns i is 240 and j is 180, so they are 240-1059 and 1420-2239. The width test makes
        // each zone wider than i columns; narrower pages get no model.
        const int32_t i = int32_t(nXResolution * 0.8 + 0.5), j = int32_t(nXResolution * 0.6 + 0.5);
        if ((j + 2 * i) * 2 < nWidth) {
            struct Band {
                int32_t nMean;
                bool blStable;
            };
            const auto band = [&](int32_t a, int32_t b) {
                int64_t lSum = 0;
                const int32_t nCount = b - a;
                if (nCount < 1)
                    return Band{0, false};
                for (int32_t x = a; x < b; ++x)
                    lSum += pnBackground[x];
                const int32_t nMean = int32_t((lSum + nCount / 2) / nCount);
                int64_t lVar = 0;
                for (int32_t x = a; x < b; ++x)
                    lVar += int64_t(pnBackground[x] - nMean) * (pnBackground[x] - nMean);
                // A zone is stable when the variance of its column shades is below 140, that is,
                // when the top of the page looks even there.
                return Band{nMean, (lVar + nCount / 2) / nCount < 140};
            };
            const Band left = band(i, nWidth / 2 - j), right = band(nWidth / 2 + j, nWidth - i);
            // Order of preference: the mean of both zones if both are stable and at most 23 apart,
            // else the left one if stable, else the right one. If neither is stable the model is
            // dropped below.
            int32_t nReference = right.nMean;
            if (left.blStable)
                nReference = left.nMean;
            if (left.blStable && right.blStable && std::abs(left.nMean - right.nMean) <= 23)
                nReference = (left.nMean + right.nMean) >> 1;
            if (left.blStable || right.blStable) {
                blModel = true;
                // Columns whose first lines differ from the paper by more than 23 are marked -1
                // and take no part in the shade test, since they may already hold content.
                for (int32_t x = 0; x < nWidth; ++x)
                    if (std::abs(pnBackground[x] - nReference) > 23)
                        pnBackground[x] = -1;
            }
        }
    }

    for (int32_t r = 0; r < nRows; ++r) {
        // The partner line nGap further down must lie within this band. Without a model the last
        // nGap lines of a band are skipped, with one they are still held against the paper shade.
        const bool blNeighbour = r < nRows - nGap;
        if (!blNeighbour && !blModel)
            continue;
        for (int32_t x = 0; x < nWidth; ++x) {
            const int32_t y = Y(r, x);
            const bool blBackground = blModel && pnBackground[x] != -1 && std::abs(pnBackground[x] - y) >= 40;
            // A pixel counts once, for either reason: 40 or more away from the paper's shade, or
            // 20 or more away from the pixel nGap lines below.
            if (blBackground || (blNeighbour && std::abs(Y(r + nGap, x) - y) >= 20)) {
                ++pnColumns[x];
                ++pnRows[nPosY + r];
            }
        }
    }
    return QZ_OK;
}

// Finds the span from the first to the last place where enough counts lie close together; weak
// places in between do not split it. pnCounts needs nGap readable entries before and after the n
// counts.
int32_t jpgGetPosition(const int32_t* pnCounts, int32_t n, int32_t nGap, int32_t nThreshold, int32_t nMinLength,
                       int32_t* pnPos1, int32_t* pnPos2)
{
    if (n < 1 || !pnCounts || nThreshold < 0 || nGap < 0 || nMinLength < 1 || !pnPos1 || !pnPos2)
        return QZ_ERR_PARAMETER;
    int32_t nFirst = -1, nEnd = n;
    for (int32_t k = 0; k < n; ++k) {
        int64_t lSum = 0;
        for (int32_t i = k - nGap; i <= k + nGap; ++i)
            lSum += pnCounts[i];   // the guard entries around the counts are 0
        // With nGap 3 and a threshold of 720, seven neighbouring entries must add up to 720. The
        // sum smooths out single noisy columns, and the end is kept exclusive.
        if (lSum >= nThreshold) {
            if (nFirst < 0)
                nFirst = k;
            nEnd = k + 1;
        }
    }
    // Nothing found, or a span shorter than nMinLength, falls back to the whole length, so a blank
    // page is not cut to nothing.
    if (nFirst >= 0 && nEnd - nFirst >= nMinLength) {
        *pnPos1 = nFirst;
        *pnPos2 = std::min(n, nEnd);
    } else {
        *pnPos1 = 0;
        *pnPos2 = n;
    }
    QZLOG(QZ_LV_DETAIL, "nPos1=%d, nPos2=%d\n", *pnPos1, *pnPos2);
    return QZ_OK;
}

// ---------------------------------------------------------------------------
// Engines

namespace {

void LogRange(const jpgCropRange& r)
{
    QZLOG(QZ_LV_DETAIL, "Get the output image range, T=%d, L=%d, R=%d, B=%d\n", r.nTop, r.nLeft, r.nRight,
          r.nBottom);
}

// A block from the caller-visible allocator, freed unless handed out.
std::unique_ptr<SourceLines> NodeSource(QZCropCodec codec, bool blJpeg, const jpgCropContext& c,
                                        const jpgCropImage& node)
{
    // A node is read only as far as its data goes and as wide as the page.
    if (blJpeg) {
        auto p = std::make_unique<SourceLines>(codec, node.pMemory, uint64_t(node.nImageSize), 160);
        const QZJPGImageInfo& info = p->Decoder()->Info();
        // The JFIF must agree with the context in width and in gray or colour, and must have at
        // least the recorded lines. The range, the layout and the line positions were all worked
        // out from the context.
        if (info.nWidth != c.nImageWidth || (info.nBitsPerPixel == 8) != (c.nChannels == 1) ||
            info.nHeight < node.nLines)
            FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
        return p;
    }
    // A raw node must really hold its lines at the context's pitch, because SourceLines reads them
    // in place without a size of its own.
    if (node.nLines < 0 || int64_t(node.nLines) * c.nImageWidthStep > node.nImageSize)
        FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
    return std::make_unique<SourceLines>(node.pMemory, c.nImageWidthStep, node.nLines,
                                         LayoutOf(c.nChannels * c.nDepth / 8, c.nChannelSeq));
}

// Counterpart of StoreRange: the members must be listed in the order of jpgCropRange.
jpgCropRange RangeOf(const jpgCropContext& c)
{
    return {c.nOutTop, c.nOutLeft, c.nOutRight, c.nOutBottom, c.nDesOffsetX, c.nDesEndX, c.nDesFillHeight,
            c.nDesWidth, c.nDesHeight};
}

// Puts the range into the context so that later calls go on with the same geometry instead of
// detecting it anew. nOutBytes is the size of an output pixel, from which the pitch is made.
void StoreRange(jpgCropContext& c, const jpgCropRange& r, int32_t nOutBytes)
{
    c.nOutTop = r.nTop;
    c.nOutLeft = r.nLeft;
    c.nOutRight = r.nRight;
    c.nOutBottom = r.nBottom;
    c.nDesOffsetY = 0;
    c.nDesOffsetX = r.nOffsetX;
    c.nDesEndX = r.nEndX;
    c.nDesFillHeight = r.nFillHeight;
    c.nDesWidth = r.nWidth;
    c.nDesHeight = r.nHeight;
    const int64_t llPitch = int64_t(nOutBytes) * r.nWidth;
    if (llPitch > INT32_MAX)
        FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
    c.nDesBytesPerLine = int32_t(llPitch);
}

// The raw output strip: (lines + 16) x pitch, shortened while memory is short.
uint8_t* AllocateRawStrip(int32_t* pnLines, int64_t lPitch)
{
    // Returns a block of (*pnLines + 16) x lPitch bytes and lowers *pnLines when the strip had to
    // be shortened; the caller must carry on with the new count.
    const int32_t nWanted = *pnLines;
    int32_t n = nWanted;
    uint8_t* p = nullptr;
    for (;;) {
        const uint64_t ulSize = uint64_t(n + 16) * uint64_t(lPitch);
        if (ulSize <= uint64_t(kRawStripLimit))
            p = static_cast<uint8_t*>(AllocateMemory(nullptr, ulSize, 0));
        if (p || n <= kRawStripFloor)
            break;
        // 10000 lines of 7440 bytes exceed 32 MiB, so the count goes to 9488 and on down by 512 to
        // 4368, where 4384 x 7440 = 32616960 bytes are allowed. It does not go below the floor of
        // 2048.
        n = std::max((n - kRawStripStep) / 16 * 16, kRawStripFloor);
    }
    if (!p) {
        // Last attempt at the smallest count, this time without the 32 MiB limit, so that very
        // wide pages still get a strip.
        const uint64_t ulSize = uint64_t(n + 16) * uint64_t(lPitch);
        p = static_cast<uint8_t*>(AllocateMemory(nullptr, ulSize, 0));
        if (!p)
            FailAllocation(ulSize);
    }
    if (n != nWanted)
        QZLOG(QZ_LV_API,
              "Warning!! Change output image size. Because of memory allocated failed!! nDesStripHeight Org=%d, "
              "Final=%d\n",
              nWanted, n);
    *pnLines = n;
    return p;
}

} // namespace

// Crops one whole page. A null out.pDes[0] is replaced by a block that goes to the caller on
// success; a buffer already there is written to and must be large enough.
long JPGLXJpegCrop(const jpgCropRequest& req, const jpgCropSource& src, const jpgCropOutput& out, long* pStatus)
{
    QZLOG(QZ_LV_API, "In\n");
    // Tested outside Run, which writes through the pointer.
    if (!pStatus) {
        QZLOG(QZ_LV_API, "Error!!Lorvane Jpeg failed: Out=%ld, Status=%ld\n", long(QZ_MSG_BAD_PARAMETER),
              long(QZ_STATUS_NULL_POINTER));
        return QZ_MSG_BAD_PARAMETER;
    }
    bool blOwnedOutput = false;
    const long lMsg = Run(pStatus, [&]() -> QZResult {
        if (req.lNumThreads < 1)
            FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
        if (!out.pDes || !src.pSrc || !out.plDesWidth || !out.plDesHeight || !out.pulJpegSizeDes ||
            !out.plDesBytesPerLine || (req.lDoFixedSizeCrop && !req.plDesImagePadVal))
            FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER);
        PageSource page{src.pSrc, src.ulJpegSizeSrc, req.lDoInputJpeg != 0};
        if (page.blJpeg) {
            // Checks the size the caller states; the size in the JFIF itself is checked once the
            // decoder has read it.
            if (src.ulJpegSizeSrc == 0 || src.lSrcWidth > kMaxJpegColumns || src.lSrcHeight > kMaxJpegLines)
                FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
        } else {
            CheckRawSource(src.lBitsPerPixel, src.lSrcWidth, src.lSrcHeight, src.lSrcBytesPerLine);
        }
        const OutputRequest want =
            FixedSizeOf(req.lDoFixedSizeCrop, out.plDesWidth, out.plDesHeight, out.plDesBytesPerLine);

        // Declared before the source lines, so that they are destroyed after them: the decoder or
        // the raw view reads from this memory until the end.
        WorkBuffer aside;
        ExternalBlock encoded;
        // Writing into the buffer that is being read would overwrite lines still needed.
        if (out.pDes[0] == src.pSrc)
            page = MoveAside(page, aside, &encoded.p, src);

        // One choice for the decoder and for all strips of the output.
        const QZCropCodec codec = jpgCropChooseCodec();
        int32_t nBits = src.lBitsPerPixel, nWidth = src.lSrcWidth, nHeight = src.lSrcHeight;
        // Opens the page at its top. For a JFIF it also replaces depth, width and height by those
        // in its header, so the values used below are the image's and not the caller's.
        const auto open = [&]() {
            if (!page.blJpeg)
                return std::make_unique<SourceLines>(page.pData, src.lSrcBytesPerLine, nHeight,
                                                     LayoutOf(nBits / 8, src.lChannelSeq));
            auto p = std::make_unique<SourceLines>(codec, page.pData, page.ulSize, 129);
            const QZJPGImageInfo& info = p->Decoder()->Info();
            if ((info.nBitsPerPixel != 8 && info.nBitsPerPixel != 24 && info.nBitsPerPixel != 32) ||
                info.nWidth < 1 || info.nWidth > 65535 || info.nHeight < 1 || info.nHeight > 65535) {
                QZLOG(QZ_LV_API, "Error!!Not supported mode: nBitsPerPixel=%d\n", info.nBitsPerPixel);
                Fail(QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL);
            }
            nBits = info.nBitsPerPixel;
            nWidth = info.nWidth;
            nHeight = info.nHeight;
            return p;
        };
        std::unique_ptr<SourceLines> lines = open();
        const int32_t nChannels = ChannelsOf(nBits);
        const jpgCropCoding coding = CodingOf(req.lQuality, nChannels, req.lDoOutputJpeg);

        jpgCropRange range = jpgCropWhole(0, 0, nWidth, nHeight);
        if (req.lDoCrop) {
            // Detection takes over the source and destroys it, leaving lines empty. For JPEG its
            // decoder has by then gone down the page and could not serve the top again.
            range = DetectRange([&](int32_t i) { return i == 0 ? std::move(lines) : nullptr; }, nWidth, nHeight,
                                src.lChannelSeq, src.lXResolution, src.lYResolution, "Error!!Failed: Msg=");
            lines = open();   // read again from the top
        }
        // Comes after detection, so the found content and not the full page is centred and cut.
        if (want.blFixedSize)
            jpgCropPlaceFixedSize(&range, want.nWidth, want.nHeight);
        LogRange(range);

        const PixelLayout layout = OutputLayoutOf(nChannels, req.lDesRGBChannelSeq);
        // Made after the source has been opened again, as it keeps a reference to it.
        Composer composer(*lines, 0, range, layout, PadPixelOf(req.plDesImagePadVal, layout));
        // Set just before the first place that fills out.pDes[0]. Failures up to here leave the
        // caller's pointer as it was, and a caller's own buffer is not freed later.
        blOwnedOutput = !out.pDes[0];
        if (req.lDoOutputJpeg) {
            if (range.nHeight > kMaxJpegLines || range.nWidth > kMaxJpegColumns) {
                QZLOG(QZ_LV_API, "Error!!Output image is too large. Lorvane Jpeg unsupported: Out=%ld, Status=%ld\n",
                      long(QZ_MSG_NOT_SUPPORTED), long(QZ_STATUS_WRONG_PARAMETER));
                Fail(QZ_MSG_NOT_SUPPORTED, QZ_STATUS_WRONG_PARAMETER);
            }
            *out.pulJpegSizeDes = WriteJpeg(JpegOutputOf(codec, coding, layout, req.lDesRGBChannelSeq, range.nWidth,
                                                         src.lXResolution, src.lYResolution),
                                            composer, 0, range.nHeight, out.pDes);
            *out.plDesBytesPerLine = 0;
        } else {
            // With fixed size the caller sets the pitch, which may be longer than the pixels but
            // not shorter; otherwise the lines follow each other without a gap.
            const int64_t lPitch = want.blFixedSize ? want.nBytesPerLine : composer.Pitch();
            if (lPitch < composer.Pitch())
                FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
            if (!out.pDes[0]) {
                const uint64_t ulSize = uint64_t(range.nHeight) * uint64_t(lPitch);
                out.pDes[0] = static_cast<uint8_t*>(AllocateMemory(nullptr, ulSize, 0));
                if (!out.pDes[0])
                    FailAllocation(ulSize);
            }
            QZLOG(QZ_LV_DETAIL, "Save output image with RAW. Send output image...\n");
            for (int32_t o = 0; o < range.nHeight; o += kBandLines)
                composer.Compose(o, std::min(kBandLines, range.nHeight - o), out.pDes[0] + o * lPitch, lPitch);
            *out.pulJpegSizeDes = 0;
            *out.plDesBytesPerLine = int32_t(lPitch);
        }
        *out.plDesWidth = range.nWidth;
        *out.plDesHeight = range.nHeight;
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    });
    // A half-written block of ours is freed and the pointer cleared, so the caller has nothing to
    // release after a failure.
    if (lMsg != QZ_MSG_SUCCESS && blOwnedOutput && out.pDes[0]) {
        FreeMemoryExternal(out.pDes[0]);
        out.pDes[0] = nullptr;
    }
    QZLOG(QZ_LV_API, "Out: Msg=%ld, Status=%ld\n", lMsg, *pStatus);
    return lMsg;
}

// Delivers the next strip of a page and is called again while the status is QZ_STATUS_MORE_STRIPS.
// A strip takes its content from one node at most, so it may be shorter than lMaxDesStripHeight.
long JPGLXJpegCropStrip(const jpgCropRequest& req, jpgCropContext* pJPGCrop, int32_t lMaxDesStripHeight,
                        const jpgCropOutput& out, long* pStatus)
{
    QZLOG(QZ_LV_API, "In\n");
    if (!pStatus) {
        QZLOG(QZ_LV_API, "Error!!Lorvane Jpeg failed: Out=%ld, Status=%ld\n", long(QZ_MSG_BAD_PARAMETER),
              long(QZ_STATUS_NULL_POINTER));
        return QZ_MSG_BAD_PARAMETER;
    }
    const int32_t nEntryPos = pJPGCrop ? pJPGCrop->nNowPosOfImage : 0;
    const long lMsg = Run(pStatus, [&]() -> QZResult {
        if (req.lNumThreads < 1)
            FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
        if (!out.pDes || !pJPGCrop || !pJPGCrop->pFirst || !out.plDesWidth || !out.plDesHeight ||
            !out.plDesStripHeight || (req.lDoFixedSizeCrop && !req.plDesImagePadVal) ||
            (req.lDoOutputJpeg ? !out.pulJpegSizeDes : !out.plDesBytesPerLine))
            FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_NULL_POINTER);
        jpgCropContext& c = *pJPGCrop;
        const int32_t nBits = c.nChannels * c.nDepth;
        if (!req.lDoInputJpeg)
            CheckRawSource(nBits, c.nImageWidth, c.nImageHeight, c.nImageWidthStep);
        else if ((nBits != 8 && nBits != 24 && nBits != 32) || c.nImageWidth < 1 || c.nImageHeight < 1)
            FailUnsupported(kStatusUnsupported);
        const int32_t nChannels = ChannelsOf(nBits);
        const jpgCropCoding coding = CodingOf(req.lQuality, nChannels, req.lDoOutputJpeg);
        int32_t nMax = lMaxDesStripHeight;
        // For JPEG 0, a negative or too large a limit means 65520 lines. For raw output 0 stays 0
        // and stands for no limit in the steps below.
        if (req.lDoOutputJpeg)
            nMax = nMax <= 0 || nMax > kMaxJpegLines ? kMaxJpegLines : nMax;
        else
            nMax = nMax < 0 ? 0 : std::min(nMax, kMaxJpegLines);
        const OutputRequest want =
            FixedSizeOf(req.lDoFixedSizeCrop, out.plDesWidth, out.plDesHeight, out.plDesBytesPerLine);
        const PixelLayout layout = OutputLayoutOf(nChannels, req.lDesRGBChannelSeq);
        const QZCropCodec codec = jpgCropChooseCodec();

        // No output line has been delivered, so this is the first strip and the range is still to
        // be settled. Later strips skip this, however the request's size or crop flag may have
        // changed.
        if (c.nNowPosOfPage < 1) {
            jpgCropRange range = jpgCropWhole(0, 0, c.nImageWidth, c.nImageHeight);
            if (req.lDoCrop) {
                const jpgCropImage* pNode = c.pFirst;
                range = DetectRange(
                    [&](int32_t) -> std::unique_ptr<SourceLines> {
                        if (!pNode)
                            return nullptr;
                        const jpgCropImage* p = pNode;
                        // Moves on before the node is opened, so the next request gets the
                        // following one.
                        pNode = pNode->pNext;
                        return NodeSource(codec, req.lDoInputJpeg != 0, c, *p);
                    },
                    c.nImageWidth, c.nImageHeight, c.nChannelSeq, c.nResolutionX, c.nResolutionY,
                    "Error!!Failed: nMsg=");
            }
            if (want.blFixedSize)
                jpgCropPlaceFixedSize(&range, want.nWidth, want.nHeight);
            StoreRange(c, range, layout.nBytes);
            LogRange(range);
        }
        // Taken from the context for the first strip too, so that all strips work from the same
        // stored values.
        const jpgCropRange range = RangeOf(c);
        const auto hand = [&](int32_t nLines) {
            *out.plDesStripHeight = nLines;
            *out.plDesWidth = c.nDesWidth;
            *out.plDesHeight = c.nDesHeight;
            if (out.plDesBytesPerLine)
                *out.plDesBytesPerLine = req.lDoOutputJpeg ? 0 : c.nDesBytesPerLine;
        };
        // Moves both positions to their ends. A further call then does not take the page for a new
        // one, and without fixed size it returns success with 0 lines.
        const auto close = [&]() {
            c.nNowPosOfPage = c.nDesHeight;
            c.nNowPosOfImage = c.nImageHeight;
            QZLOG(QZ_LV_DETAIL, "Send output image finished...\n");
        };
        // With fixed size the page is not over when its content is, since pad lines may still be
        // due.
        if (!want.blFixedSize && c.nNowPosOfImage >= c.nOutBottom) {
            close();
            hand(0);
            if (out.pulJpegSizeDes)
                *out.pulJpegSizeDes = 0;
            return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
        }

        QZLOG(QZ_LV_DETAIL, "[Output Range]Calculate the image range.\n");
        // On the first strip this jumps over the lines cut off at the top.
        const int32_t nPos = std::max(c.nNowPosOfImage, c.nOutTop);
        const jpgCropImage* pNode = nullptr;
        int32_t nNodeStart = 0;
        // With the content used up pNode stays null and the strip is made of pad lines alone.
        if (nPos < c.nOutBottom) {
            for (const jpgCropImage* p = c.pFirst; p; p = p->pNext) {
                if (nPos < nNodeStart + p->nLines) {
                    pNode = p;
                    break;
                }
                nNodeStart += p->nLines;
                QZLOG(QZ_LV_DETAIL, "[Output Range]Jump to pJpgImage=%p\n", static_cast<const void*>(p->pNext));
                QZLOG(QZ_LV_DETAIL, "[Output Range]nPosY=%d\n", nNodeStart);
            }
            if (!pNode || !pNode->pMemory)
                FailArgument(QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER);
            QZLOG(QZ_LV_DETAIL, "[Output Range]Final nPosY=%d\n", nNodeStart);
        }
        // Ends at the node, at the range or at the limit, whichever comes first. Nodes of 1000 and
        // 800 lines with a range of 100-1700 give 900 lines from the first and 1700 - 1000 = 700
        // from the second.
        int32_t nContent = pNode ? std::min(nNodeStart + pNode->nLines, c.nOutBottom) - nPos : 0;
        if (nMax > 0)
            nContent = std::min(nContent, nMax);
        const int32_t nFirst = c.nNowPosOfPage;
        int32_t nLines = nContent;
        if (want.blFixedSize && nPos + nContent >= c.nOutBottom)
            nLines = c.nDesHeight - nFirst;   // the pad lines follow the last content
        if (nMax > 0)
            nLines = std::min(nLines, nMax);
        if (req.lDoOutputJpeg && nLines > QZCROP_MAX_JPEG_LINES) {
            QZLOG(QZ_LV_API,
                  "Warning!! Change output image size. Because the size is over the spec of JPEG!! nDesStripHeight "
                  "Org=%d, Final=%d\n",
                  nLines, QZCROP_MAX_JPEG_LINES);
            // 65408 lines, which is 511 full bands of 128; what is left over goes into the next
            // strip.
            nLines = QZCROP_MAX_JPEG_LINES;
        }
        QZLOG(QZ_LV_DETAIL, "Processing range Y, nPosYNow=%d, nDesStripHeight=%d\n", nPos, nLines);

        // Without a node an empty source is enough, as Composer reads none of it once the content
        // is finished.
        std::unique_ptr<SourceLines> src = pNode ? NodeSource(codec, req.lDoInputJpeg != 0, c, *pNode)
                                                 : std::make_unique<SourceLines>(nullptr, 0, 0, layout);
        Composer composer(*src, nNodeStart, range, layout, PadPixelOf(req.plDesImagePadVal, layout));
        if (req.lDoOutputJpeg) {
            *out.pulJpegSizeDes = WriteJpeg(
                JpegOutputOf(codec, coding, layout, req.lDesRGBChannelSeq, c.nDesWidth, c.nResolutionX, c.nResolutionY),
                composer, nFirst, nLines, out.pDes);
        } else {
            QZLOG(QZ_LV_DETAIL, "[Output Image]Initialize output buffer.\n");
            // Strips have the pitch stored with the range. The line length asked for in fixed-size
            // mode is not used here, unlike in JPGLXJpegCrop.
            const int64_t lPitch = c.nDesBytesPerLine;
            if (!out.pDes[0])
                out.pDes[0] = AllocateRawStrip(&nLines, lPitch);
            QZLOG(QZ_LV_DETAIL, "Save output image with RAW. Send output image...\n");
            for (int32_t o = 0; o < nLines; o += kBandLines)
                composer.Compose(nFirst + o, std::min(kBandLines, nLines - o), out.pDes[0] + o * lPitch, lPitch);
            if (out.pulJpegSizeDes)
                *out.pulJpegSizeDes = 0;
        }
        // nLines may have been cut by the JPEG limit or by AllocateRawStrip, so the content is
        // counted again. Without this, source lines that were not delivered would be skipped.
        nContent = std::min(nContent, nLines);
        // Both positions move only now that the strip is written, and nothing after this can
        // throw.
        c.nNowPosOfImage = nPos + nContent;
        c.nNowPosOfPage += nLines;
        hand(nLines);
        if (c.nNowPosOfPage < c.nDesHeight)
            return {QZ_MSG_SUCCESS, QZ_STATUS_MORE_STRIPS};
        close();
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    });
    // Puts the source position back to where the call found it, so a failed call does not use up
    // lines.
    if (lMsg != QZ_MSG_SUCCESS && pJPGCrop)
        pJPGCrop->nNowPosOfImage = nEntryPos;
    QZLOG(QZ_LV_API, "Out: Msg=%ld, Status=%ld\n", lMsg, *pStatus);
    return lMsg;
}
