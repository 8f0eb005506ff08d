/*
 * Gathers the strips of a page in a numbered context and passes the finished page on to the crop
 * routines. The exports lead through CropExport to CropWork, which feeds input by jpgQZSetInput,
 * flushes it by jpgQZFinishInput and then crops. Raw strips are either stored as they are or, for
 * compact, long or already converted pages, collected in a tail buffer whose full loads are
 * encoded and fed back as JPEG strips. JPEG strips are joined into nodes by restart markers.
 * Finishing must come before cropping, and a failure along the way resets the context and sets the
 * caller's id to 0.
 */
#include "imagelib/JPGCrop.h"

#include "imagelib/JPGCropCodec.h"
#include "imagelib/JPGCropRoute.h"

#include "core/LXDrvByteOrder.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/debug.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

// Indexed by image id. CropLock covers only the claiming of an id; the contents belong to whoever
// holds it, so two threads must not feed the same id.
jpgCropContext jpgCrop[QZCROP_MAX_ID + 1];

namespace {

constexpr char kQZModule[] = "JPGCrop";

constexpr int32_t kNodeSlack = 1024;              // allocated beyond a node's usable size
// The largest restart interval that the 16-bit field of a DRI segment can hold.
constexpr int32_t kMaxStripMCUs = 65535;
// Keeps a node's size plus its slack within a signed 32-bit number, the type of the size fields.
constexpr int64_t kMaxNodeBytes = INT32_MAX - kNodeSlack;
constexpr uint64_t kMinJpegStrip = 256;
// A DRI segment takes 6 bytes and an EOI 2, so 8 of these are needed at most.
constexpr uint64_t kJpegNodeRoom = 64;            // DRI and EOI added to a strip
constexpr int32_t kTailSpareLines = 16;
constexpr int32_t kClaimPasses = 1000;
constexpr uint8_t kRawQuality = 30;               // quality word of conversions for raw output
constexpr uint8_t kDumpQuality = 12;

std::mutex& CropLock()
{
    static std::mutex lock;
    return lock;
}

// The claim flag of each context. It is atomic because jpgQZReset clears it without holding
// CropLock.
std::atomic<int32_t> pnQZJpegId[QZCROP_MAX_ID + 1];

// Calls that brought input since the context's last reset, per entry point.
enum CropEntry { QZCROP_EX = 0, QZCROP_CONT_EX = 1 };
// The count is 1 during the first call that brings input, which is how CropWork recognises a page
// that arrives in one piece.
uint64_t lIsFirstDoc[2][QZCROP_MAX_ID + 1];

// What a context keeps besides its record: the layout of the raw lines
// waiting in pTail (the strips' own, which the record's JPEG description
// does not tell) and the page's coder.
struct QZCropPage {
    int32_t nTailBitsPerPixel;
    int32_t nTailChannelSeq;
    int32_t nTailPitch;
    QZCropCodec eCodec;
};
// Runs parallel to jpgCrop, and jpgQZReset clears both together.
QZCropPage jpgCropPage[QZCROP_MAX_ID + 1];

bool ValidDepth(int32_t nBits) { return nBits == 8 || nBits == 24 || nBits == 32; }

// Lines per converted piece: whole MCU rows of at most 65535 MCUs of 8 x 8
// pixels, so that pieces of 2x2-sampled pages join without padding rows.
int32_t TailCapacity(int32_t nWidth)
{
    const int32_t nBlocks = (nWidth + 7) / 8;
    // A width of 1700 gives 213 blocks; 65535 / 213 = 307 block rows, or 2456 lines, rounded down
    // to 2448, a multiple of 16. Very wide pages would come out at 0 and get 16 lines below.
    const int32_t n = nBlocks > 0 ? 65535 / nBlocks * 8 / 16 * 16 : 0;
    return n >= 16 ? n : 16;
}

// One piece as a JFIF in a block of the memory layer, by the page's coder
// (chosen at its first piece). When libjpeg-turbo fails, the own codec takes
// the piece, as the encode call does, and the rest of the page.
QZResult EncodePiece(QZCropCodec& eCodec, const QZStrip& raw, uint8_t byQuality, uint8_t** ppJFIF, uint64_t* pulSize)
{
    // The coder is settled once per page, because strips joined in one node have to share their
    // tables.
    if (jpgCropLatchCodec(eCodec) == QZCropCodec::LibJPEG) {
        const QZResult r = jpgLibJPEGEncodeImage(raw.pSrc, ppJFIF, byQuality, raw.nChannelSeq, raw.nBitsPerPixel,
                                                 raw.nWidth, raw.nLines, raw.nWidthStep, uint16_t(raw.nXResolution),
                                                 uint16_t(raw.nYResolution), pulSize);
        if (r.lMsg == QZ_MSG_SUCCESS)
            return r;
        jpgLibJPEGTurnToOwnCodec(r, "JpegCrop");
        // This is a reference into the page's record, so the switch lasts for later pieces, and
        // FeedPiece notices it by comparing the value before and after.
        eCodec = QZCropCodec::Own;
    }
    QZResult r{};
    r.lMsg = jpgEncoder(raw.pSrc, ppJFIF, 0, byQuality, raw.nBitsPerPixel, raw.nChannelSeq, raw.nWidth, raw.nLines,
                        raw.nWidthStep, raw.nXResolution, raw.nYResolution, pulSize, &r.lStatus);
    return r;
}

// Declared ahead because the two functions call each other. The recursion ends there: by then the
// page's coder is the own one, so the pieces fed again see no further change.
QZResult RecodeStoredPieces(uint8_t* pbyId, const QZCropFeed& feed, const QZStrip& layout);

// Encodes the lines and stores the JFIF as a JPEG strip of the context.
QZResult FeedPiece(uint8_t* pbyId, const QZCropFeed& feed, const QZStrip& raw)
{
    uint8_t* pJFIF = nullptr;
    uint64_t ulSize = 0;
    const uint8_t byQuality = feed.lIsJpegOut ? feed.byJpegQuality : kRawQuality;
    QZCropCodec& eCodec = jpgCropPage[*pbyId].eCodec;
    // Taken by value, since EncodePiece may change the record that eCodec refers to.
    const QZCropCodec eBefore = eCodec;
    // The new piece is encoded before older ones are recoded but stored after them, so the page
    // keeps its line order.
    QZResult r = EncodePiece(eCodec, raw, byQuality, &pJFIF, &ulSize);
    // Pieces of the other coder cannot share a stream with this one: a page
    // that changed its coder midway has its stored pieces coded again.
    if (r.lMsg == QZ_MSG_SUCCESS && eBefore == QZCropCodec::LibJPEG && eCodec == QZCropCodec::Own &&
        jpgCrop[*pbyId].pFirst)
        r = RecodeStoredPieces(pbyId, feed, raw);
    if (r.lMsg != QZ_MSG_SUCCESS) {
        QZLOG(QZ_LV_API, "Error!!Jpeg encoder failed: Out=%d, Status=%d\n", int(r.lMsg), int(r.lStatus));
    } else {
        QZCropFeed pieceFeed = feed;
        // Overrides what the caller passed: a converted piece is marked for direct output exactly
        // when JPEG output is wanted.
        pieceFeed.lDoDirectJpegOut = feed.lIsJpegOut != 0;
        QZStrip piece = raw;
        piece.blJpeg = true;
        piece.pSrc = pJFIF;
        piece.ulSize = ulSize;
        // Goes back in as a JPEG strip, which SetInput stores without converting. On failure the
        // context has been reset and *pbyId is 0, so callers must stop using it.
        r.lMsg = jpgQZSetInput(pbyId, pieceFeed, piece, &r.lStatus);
        if (r.lMsg != QZ_MSG_SUCCESS)
            QZLOG(QZ_LV_API, "Error!!Input failed: Out=%d, Status=%d\n", int(r.lMsg), int(r.lStatus));
    }
    // Storing copies the stream into a node, so the encoder's block is released here on success
    // and failure alike.
    FreeMemoryExternal(pJFIF);
    return r;
}

void FreeNodes(jpgCropImage* p)
{
    while (p) {
        // The link is read before the node that holds it is freed.
        jpgCropImage* pNext = p->pNext;
        FreeMemoryInternal(p->pMemory);
        FreeMemoryInternal(p);
        p = pNext;
    }
}

// ---------------------------------------------------------------------------
// The header of a JPEG strip, walked segment by segment with every length
// checked against the data.

struct QZStripHeader {
    uint64_t ulSOFHeightPos = 0;   // frame height in SOF0
    uint64_t ulDRIValuePos = 0;    // 0: no DRI segment
    uint64_t ulSOSPos = 0;         // the SOS marker
    uint64_t ulHeaderEnd = 0;      // first byte of entropy data
    uint64_t ulDataEnd = 0;        // the final EOI, or the end of the strip
};

// Calls onSegment(marker, position, length) for each segment. The callback returns false to stop,
// and only then is the result true; broken data, or an end reached without a stop, gives false.
template <class F>
bool ForEachSegment(const uint8_t* p, uint64_t ulSize, F&& onSegment)
{
    if (ulSize < 4 || p[0] != 0xFF || p[1] != JPG_SOI)
        return false;
    uint64_t ulPos = 2;
    // Marker and length take 4 bytes, so the reads below stay inside the data.
    while (ulPos + 4 <= ulSize) {
        if (p[ulPos] != 0xFF)
            return false;
        const uint8_t byMarker = p[ulPos + 1];
        if (byMarker == 0xFF) {   // fill byte
            ++ulPos;
            continue;
        }
        const uint64_t ulLength = ReadDeviceWORD(p + ulPos + 2);
        // The length counts its own two bytes but not the marker: a value of 67 puts the next
        // segment 69 bytes further on.
        if (ulLength < 2 || ulPos + 2 + ulLength > ulSize)
            return false;
        if (!onSegment(byMarker, ulPos, ulLength))
            return true;
        ulPos += 2 + ulLength;
    }
    return false;
}

bool ReadStripHeader(const uint8_t* p, uint64_t ulSize, QZStripHeader* pHeader)
{
    QZStripHeader h;
    bool blSOS = false, blBad = false;
    const bool blWalked = ForEachSegment(p, ulSize, [&](uint8_t byMarker, uint64_t ulPos, uint64_t ulLength) {
        if (byMarker == JPG_SOF0) {
            // Noted rather than returned, because a false result would end the walk as if it had
            // succeeded. Eight bytes reach past the height and width fields.
            blBad |= ulLength < 8;
            // Marker, length and precision come first, 2 + 2 + 1 bytes.
            h.ulSOFHeightPos = ulPos + 5;
        } else if (byMarker == JPG_DRI) {
            blBad |= ulLength != 4;
            h.ulDRIValuePos = ulPos + 4;
        } else if (byMarker == JPG_SOS) {
            h.ulSOSPos = ulPos;
            // Entropy data starts right after the SOS segment, and the walk must stop there
            // because what follows has no segment structure.
            h.ulHeaderEnd = ulPos + 2 + ulLength;
            blSOS = true;
            return false;
        }
        return true;
    });
    // Without an SOF0 ahead of the SOS there is no height to patch later, so streams with another
    // frame type are refused.
    if (!blWalked || !blSOS || blBad || h.ulSOFHeightPos == 0)
        return false;
    h.ulDataEnd = ulSize;
    // Searches backwards for the last EOI, which drops bytes trailing behind it. The bound keeps
    // the search within the entropy data; without an EOI the data runs to the end of the strip.
    for (uint64_t i = ulSize; i >= h.ulHeaderEnd + 2; --i)
        if (p[i - 2] == 0xFF && p[i - 1] == JPG_EOI) {
            h.ulDataEnd = i - 2;
            break;
        }
    *pHeader = h;
    return true;
}

// The coding tables and frame of two headers agree (the frame height and the
// restart interval aside), so that the second strip's data decodes under the
// first one's header.
bool SameTables(const uint8_t* pA, uint64_t ulA, const uint8_t* pB, uint64_t ulB)
{
    struct Span {
        uint64_t ulPos, ulLength;
    };
    // Lists the table, frame and scan segments up to and including the SOS, or returns -1 when the
    // header cannot be walked.
    auto collect = [](const uint8_t* p, uint64_t ulSize, Span* pSpans, int nMax) {
        int n = 0;
        const bool blWalked = ForEachSegment(p, ulSize, [&](uint8_t byMarker, uint64_t ulPos, uint64_t ulLength) {
            if (byMarker == JPG_DQT || byMarker == JPG_DHT || byMarker == JPG_SOF0 || byMarker == JPG_SOS) {
                if (n == nMax)
                    return false;
                // Two bytes more than the length field says, so that the marker is compared too.
                pSpans[n++] = {ulPos, ulLength + 2};
            }
            return byMarker != JPG_SOS;
        });
        return blWalked ? n : -1;
    };
    Span a[16], b[16];
    const int nA = collect(pA, ulA, a, 16), nB = collect(pB, ulB, b, 16);
    // Number and order of the segments have to match as well; equal tables split differently count
    // as different.
    if (nA < 1 || nA != nB)
        return false;
    for (int i = 0; i < nA; ++i) {
        if (a[i].ulLength != b[i].ulLength)
            return false;
        const uint8_t* x = pA + a[i].ulPos;
        const uint8_t* y = pB + b[i].ulPos;
        if (x[1] == JPG_SOF0) {   // marker, length, precision; then height; then the rest
            // Bytes 5 and 6, the height, are left out: the node's own value grows with each strip
            // joined to it.
            if (std::memcmp(x, y, 5) != 0 || std::memcmp(x + 7, y + 7, a[i].ulLength - 7) != 0)
                return false;
        } else if (std::memcmp(x, y, a[i].ulLength) != 0) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Storing strips

// A strip with what was read from a JPEG strip's stream.
struct QZStoredStrip : QZStrip {
    // Filled by ReadJpegStrip; for raw strips both stay zero.
    QZJPGImageInfo info;
    QZStripHeader header;
};

QZResult LowMemory(int64_t llSize)
{
    QZLOG(QZ_LV_API, "Error!!Low memory. Size = %" PRId64 ".\n", llSize);
    return {QZ_MSG_ALLOCATION, QZ_STATUS_ALLOCATION};
}

QZResult IllegalParameters()
{
    QZLOG(QZ_LV_API, "Error!!Illegal input parameters.\n");
    return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
}

// The first strip of a node brings its header along, later ones only their entropy data. The
// caller has already made room for the strip plus kJpegNodeRoom.
void CopyJpegStrip(jpgCropImage* pNode, const QZStoredStrip& s, int32_t nMCUs)
{
    const QZStripHeader& h = s.header;
    uint8_t* pOut = pNode->pMemory + pNode->nImageSize;
    const uint64_t ulData = h.ulDataEnd - h.ulHeaderEnd;
    if (pNode->nStripCount == 0) {
        uint64_t n = 0;
        // The node needs a restart interval equal to one strip's MCU count, so that later strips
        // can follow behind restart markers. A count that does not fit the field leaves the header
        // as it is.
        const bool blInsertDRI = h.ulDRIValuePos == 0 && nMCUs >= 1 && nMCUs <= kMaxStripMCUs;
        std::memcpy(pOut, s.pSrc, blInsertDRI ? h.ulSOSPos : h.ulHeaderEnd);
        if (blInsertDRI) {
            n = h.ulSOSPos;
            // A strip of 3408 MCUs (213 x 16) gives FF DD 00 04 0D 50.
            const uint8_t dri[6] = {0xFF, JPG_DRI, 0x00, 0x04, uint8_t(nMCUs >> 8), uint8_t(nMCUs)};
            std::memcpy(pOut + n, dri, sizeof dri);
            n += sizeof dri;
            std::memcpy(pOut + n, s.pSrc + h.ulSOSPos, h.ulHeaderEnd - h.ulSOSPos);
            n += h.ulHeaderEnd - h.ulSOSPos;
        } else {
            n = h.ulHeaderEnd;
            // A DRI segment without an interval is given this strip's count in place.
            if (h.ulDRIValuePos && s.info.nStripMCUCount == 0 && nMCUs >= 1 && nMCUs <= kMaxStripMCUs)
                WriteDeviceWORD(pOut + h.ulDRIValuePos, uint16_t(nMCUs));
        }
        // An inserted DRI sits just before the SOS, so the position of the frame height ahead of
        // it does not shift.
        pNode->nSOFHeightPos = int32_t(h.ulSOFHeightPos);
        std::memcpy(pOut + n, s.pSrc + h.ulHeaderEnd, ulData);
        n += ulData;
        // ulDataEnd excludes the strip's own EOI, so the node ends in exactly one, whether the
        // strip had any or not. The next strip relies on finding it there.
        pOut[n] = 0xFF;
        pOut[n + 1] = JPG_EOI;
        pNode->nImageSize += int32_t(n + 2);
    } else {
        // The node's EOI becomes the next restart marker.
        pNode->pMemory[pNode->nImageSize - 1] = uint8_t(JPG_RST0 + ((pNode->nStripCount - 1) & 7));
        // The marker just written is RST0 ahead of the second strip, RST1 ahead of the third and
        // RST0 again ahead of the tenth. A restart resets the DC predictors, which is how this
        // data was coded when it was a scan of its own.
        std::memcpy(pOut, s.pSrc + h.ulHeaderEnd, ulData);
        pOut[ulData] = 0xFF;
        pOut[ulData + 1] = JPG_EOI;
        pNode->nImageSize += int32_t(ulData + 2);
    }
    if (pNode->nLines == 0)
        pNode->nFirstStripLines = s.nLines;
    pNode->nLines += s.nLines;
    // Patched after every strip, so the node is a complete JPEG at each step; SameTables and the
    // decoder read it as one.
    WriteDeviceWORD(pNode->pMemory + pNode->nSOFHeightPos, uint16_t(pNode->nLines));
    ++pNode->nStripCount;
}

QZResult StoreStrip(uint8_t byId, const QZStoredStrip& s, int32_t lDoDirectJpegOut, int32_t lIsCompactMode)
{
    // Works in three stages: decide whether the last node can take the strip, describe the page if
    // this is its first strip, then copy into a new or an enlarged node.
    jpgCropContext& ctx = jpgCrop[byId];
    jpgCropImage* pLast = ctx.pFirst;
    while (pLast && pLast->pNext)
        pLast = pLast->pNext;

    const int32_t nMCUs = s.blJpeg ? s.info.nMCUCount : 0;
    // JPEG strips are counted with their whole header, so the sum is an upper limit; for raw
    // strips it is exact.
    const int64_t llAdd = s.blJpeg ? int64_t(s.ulSize) + int64_t(kJpegNodeRoom)
                                   : int64_t(ctx.pFirst ? ctx.nImageWidthStep : s.nWidthStep) * s.nLines;
    if (llAdd > kMaxNodeBytes)
        return IllegalParameters();

    // A closed node takes nothing more, and a strip with too many MCUs for a restart interval
    // needs a node to itself.
    bool blNew = !pLast || pLast->nClosed || (s.blJpeg && nMCUs > kMaxStripMCUs);
    // The restart interval is one strip's MCU count, so a taller strip cannot follow: with 3
    // strips and 384 lines the average is 128, and a strip of 136 lines opens a new node. Raw
    // nodes keep nStripCount at 0 and skip this test.
    if (!blNew && pLast->nStripCount > 0 && s.nLines > pLast->nLines / pLast->nStripCount)
        blNew = true;   // a taller strip
    if (!blNew &&
        (int64_t(pLast->nLines) + s.nLines > QZCROP_MAX_JPEG_LINES || pLast->nImageSize + llAdd > kMaxNodeBytes))
        blNew = true;
    // A strip with restart segments of its own, or coded under other tables,
    // cannot continue the node's restart sequence.
    if (!blNew && s.blJpeg &&
        (s.info.nStripCount > 1 || !SameTables(pLast->pMemory, uint64_t(pLast->nImageSize), s.pSrc, s.ulSize)))
        blNew = true;
    if (blNew && pLast)
        pLast->nClosed = 1;

    // The first strip fixes the page's description, against which FitsContext measures the later
    // ones.
    if (!ctx.pFirst) {
        ctx.nIsJpeg = s.blJpeg ? 1 : 0;
        ctx.nDirectJpegOut = lDoDirectJpegOut || (s.blJpeg && lIsCompactMode) ? 1 : 0;
        ctx.nChannels = s.nBitsPerPixel / 8;
        ctx.nDepth = 8;
        ctx.nChannelSeq = s.nChannelSeq;
        ctx.nResolutionX = s.nXResolution;
        ctx.nResolutionY = s.nYResolution;
        ctx.nImageWidth = s.nWidth;
        ctx.nImageWidthStep = s.nWidthStep;
        ctx.nImageHeight = 0;
        ctx.nImageStripNum = 0;
    }

    jpgCropImage* pNode = pLast;
    if (blNew) {
        // A null position appends the node at the end of the list, which keeps the page in line
        // order.
        pNode = jpgQZCreateImage(byId, int32_t(llAdd), nullptr);
        if (!pNode)
            return LowMemory(llAdd);
        // Counts nodes, not the strips joined inside them.
        ++ctx.nImageStripNum;
    } else {
        // Taken before the strip's lines are added, otherwise the comparison below would measure
        // the strip against itself.
        const int32_t nAverage = pNode->nStripCount > 0 ? pNode->nLines / pNode->nStripCount : 0;
        if (!jpgQZDoJpegResize(pNode, int32_t(llAdd)))
            return LowMemory(pNode->nImageSize + llAdd);
        // Taller strips have been sent to a new node by now, so a difference means shorter. Its
        // restart section is not full, and nothing may follow it.
        if (s.blJpeg && nAverage != s.nLines)
            pNode->nClosed = 1;   // a shorter strip ends its node
    }

    if (s.blJpeg) {
        CopyJpegStrip(pNode, s, nMCUs);
        // Only whole MCU rows let the next strip start where the restart
        // interval places it.
        if (nMCUs < 1 || nMCUs > kMaxStripMCUs || s.info.nStripCount > 1 ||
            (s.info.nMCUHeight > 0 && pNode->nLines % s.info.nMCUHeight != 0))
            pNode->nClosed = 1;
    } else {
        // The strip's last line may end at its pixels, short of the line step.
        const int64_t llRow = (int64_t(s.nBitsPerPixel) * s.nWidth + 7) / 8;
        uint8_t* pOut = pNode->pMemory + pNode->nImageSize;
        // Reads no further than the pixels of the last source line. With 10 pixels of 24 bits, a
        // step of 32 and 4 lines, it copies 96 + 30 = 126 bytes, and the other 2 are cleared
        // below.
        std::memcpy(pOut, s.pSrc, size_t(llAdd - s.nWidthStep + llRow));
        std::memset(pOut + llAdd - s.nWidthStep + llRow, 0, size_t(s.nWidthStep - llRow));
        pNode->nImageSize += int32_t(llAdd);
        if (pNode->nLines == 0)
            pNode->nFirstStripLines = s.nLines;
        pNode->nLines += s.nLines;
    }
    // The page total over its nodes; lines still waiting in the tail are not in it.
    ctx.nImageHeight += s.nLines;
    return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
}

// ---------------------------------------------------------------------------
// Raw lines to JPEG

// Starts the tail for lines of this layout.
QZResult OpenTail(uint8_t byId, const QZStrip& raw)
{
    jpgCropContext& ctx = jpgCrop[byId];
    QZCropPage& page = jpgCropPage[byId];
    // The tail holds rows packed to their pixels, whatever step the caller's lines have.
    const int64_t llPitch = (int64_t(raw.nBitsPerPixel) * raw.nWidth + 7) / 8;
    if (ctx.pFirst) {
        // Later lines of a page already held as JPEG keep its description.
        if (ctx.nImageWidth != raw.nWidth || (ctx.nChannels == 1) != (raw.nBitsPerPixel == 8))
            return IllegalParameters();
    } else {
        // Describes the page as the JPEG it will become, so 32-bit lines count as 3 channels here
        // while the tail keeps its own depth. TailLines takes width and resolution from this
        // record.
        ctx.nChannels = raw.nBitsPerPixel == 8 ? 1 : 3;
        ctx.nDepth = 8;
        ctx.nChannelSeq = raw.nBitsPerPixel == 8 ? 0 : 1;
        ctx.nResolutionX = raw.nXResolution;
        ctx.nResolutionY = raw.nYResolution;
        ctx.nImageWidth = raw.nWidth;
        ctx.nImageWidthStep = int32_t(llPitch);
    }
    ctx.nTailHeight = 0;
    // ConvertStoredStrips may already have set the capacity; jpgQZFinishInput sets it back to 0.
    if (ctx.nTailCapacity < 1)
        ctx.nTailCapacity = TailCapacity(raw.nWidth);
    // The spare lines are room beyond the capacity: AppendToTail empties the tail as soon as
    // nTailCapacity lines are in.
    const int64_t llSize = (int64_t(ctx.nTailCapacity) + kTailSpareLines) * llPitch;
    ctx.pTail = llSize <= kMaxNodeBytes ? static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, uint64_t(llSize), 0))
                                        : nullptr;
    if (!ctx.pTail)
        return LowMemory(llSize);
    page.nTailBitsPerPixel = raw.nBitsPerPixel;
    page.nTailChannelSeq = raw.nChannelSeq;
    page.nTailPitch = int32_t(llPitch);
    return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
}

// Describes the waiting lines without copying them, so the result must be used before the tail is
// written again.
QZStrip TailLines(uint8_t byId)
{
    const jpgCropContext& ctx = jpgCrop[byId];
    const QZCropPage& page = jpgCropPage[byId];
    return {false,           ctx.pTail,       0, page.nTailBitsPerPixel, page.nTailChannelSeq, ctx.nImageWidth,
            ctx.nTailHeight, page.nTailPitch, ctx.nResolutionX,     ctx.nResolutionY};
}

// Copies the lines into the tail, feeding every full tail as one piece.
QZResult AppendToTail(uint8_t* pbyId, const QZCropFeed& feed, const QZStrip& raw)
{
    if (!jpgCrop[*pbyId].pTail) {
        const QZResult r = OpenTail(*pbyId, raw);
        if (r.lMsg != QZ_MSG_SUCCESS)
            return r;
    }
    const QZCropPage& page = jpgCropPage[*pbyId];
    // Lines of another depth, channel order or width would not match the rows already waiting, and
    // one piece has a single layout.
    if (page.nTailBitsPerPixel != raw.nBitsPerPixel || page.nTailChannelSeq != raw.nChannelSeq ||
        jpgCrop[*pbyId].nImageWidth != raw.nWidth)
        return IllegalParameters();
    for (int32_t y = 0; y < raw.nLines; ++y) {
        jpgCropContext& ctx = jpgCrop[*pbyId];
        // Copies the pixels of one line and leaves out any padding in the caller's step.
        std::memcpy(ctx.pTail + int64_t(ctx.nTailHeight) * page.nTailPitch, raw.pSrc + int64_t(y) * raw.nWidthStep,
                    size_t(page.nTailPitch));
        // With a capacity of 2448, 5000 lines give two pieces of 2448 and leave 104 waiting.
        if (++ctx.nTailHeight < ctx.nTailCapacity)
            continue;
        const QZResult r = FeedPiece(pbyId, feed, TailLines(*pbyId));
        // The failure may already have reset the context and cleared the id, so neither is touched
        // again.
        if (r.lMsg != QZ_MSG_SUCCESS)
            return r;
        jpgCrop[*pbyId].nTailHeight = 0;
        QZLOG(QZ_LV_DETAIL, "Do convert to Jpeg. Now strip: byId=%d, jpgCrop[byId].nTailHeight=%d\n", *pbyId,
              jpgCrop[*pbyId].nTailHeight);
    }
    return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
}

// The raw strips stored so far become JPEG pieces; the last node's short
// remainder waits in the tail.
QZResult ConvertStoredStrips(uint8_t* pbyId, const QZCropFeed& feed)
{
    QZLOG(QZ_LV_INFO, "Do convert to Jpeg. Previous strips.\n");
    // A copy of the record, because the reset below wipes it while its description and nodes are
    // still needed.
    const jpgCropContext old = jpgCrop[*pbyId];
    // Takes the node list out of the context, so the reset does not free the strips about to be
    // converted.
    jpgCrop[*pbyId].pFirst = nullptr;
    jpgQZReset(pbyId, 0);
    long lStatus = 0;
    // The id that comes back may differ from the former one; the caller learns it through pbyId.
    const long lMsg = jpgQZAssignedImageId(pbyId, &lStatus);
    if (lMsg != QZ_MSG_SUCCESS) {
        // The detached nodes have no other owner left, so they are freed here.
        FreeNodes(old.pFirst);
        return {lMsg, lStatus};
    }
    jpgCrop[*pbyId].nTailCapacity = TailCapacity(old.nImageWidth);
    QZResult r{QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    // Keeps going after a failure, because the loop also frees the nodes; the conversion steps
    // inside check r and are skipped.
    for (jpgCropImage* pNode = old.pFirst; pNode;) {
        jpgCropImage* pNext = pNode->pNext;
        if (r.lMsg == QZ_MSG_SUCCESS && (!pNode->pMemory || pNode->nLines < 1)) {
            QZLOG(QZ_LV_API, "Error!!Illegal input parameters.\n");
            r = {QZ_MSG_CODEC, -1009};
        }
        const int32_t nCapacity = jpgCrop[*pbyId].nTailCapacity;
        QZStrip raw{false, nullptr, 0, old.nChannels * 8, old.nChannelSeq, old.nImageWidth, 0, old.nImageWidthStep,
                    old.nResolutionX, old.nResolutionY};
        for (int32_t y = 0; r.lMsg == QZ_MSG_SUCCESS && y < pNode->nLines; y += raw.nLines) {
            raw.pSrc = pNode->pMemory + int64_t(y) * old.nImageWidthStep;
            raw.nLines = pNode->nLines - y < nCapacity ? pNode->nLines - y : nCapacity;
            // Only the last node's remainder can still be filled up by lines to come. With a
            // capacity of 2448, a last node of 3000 lines gives one full piece and puts 552 lines
            // into the tail.
            if (raw.nLines < nCapacity && !pNext) {
                r = AppendToTail(pbyId, feed, raw);
            } else {
                r = FeedPiece(pbyId, feed, raw);
                QZLOG(QZ_LV_DETAIL, "Do convert to Jpeg. Previous strips: byId=%d, nHeightStripNow=%d\n", *pbyId,
                      raw.nLines);
            }
        }
        FreeMemoryInternal(pNode->pMemory);
        FreeMemoryInternal(pNode);
        pNode = pNext;
    }
    return r;
}

// The page's stored pieces, decoded by the own decoder into the layout of
// the piece at hand and coded again by the page's coder in pieces of the
// tail's height, in their order. The stored nodes are freed.
QZResult RecodeStoredPieces(uint8_t* pbyId, const QZCropFeed& feed, const QZStrip& layout)
{
    QZLOG(QZ_LV_INFO, "Do convert to Jpeg. Previous strips of the other coder.\n");
    jpgCropContext& ctx = jpgCrop[*pbyId];
    // The list is detached so that FeedPiece can build a new one in the same context while the old
    // nodes are read.
    jpgCropImage* pOld = ctx.pFirst;
    ctx.pFirst = nullptr;
    // SetInput adds this height to each piece it checks, so the old value would count the page's
    // lines twice.
    ctx.nImageHeight = 0;
    ctx.nImageStripNum = 0;
    if (ctx.nTailCapacity < 1)
        ctx.nTailCapacity = TailCapacity(layout.nWidth);
    const int32_t nCapacity = ctx.nTailCapacity;
    QZStrip raw = layout;
    // Decoded lines are packed, while the layout passed in may have a wider step. The source
    // behind layout is left alone, as decoding goes to a buffer of its own.
    raw.nWidthStep = int32_t((int64_t(layout.nBitsPerPixel) * layout.nWidth + 7) / 8);
    const int64_t llSize = int64_t(nCapacity) * raw.nWidthStep;
    uint8_t* pLines = llSize <= kMaxNodeBytes ? static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, uint64_t(llSize), 0))
                                              : nullptr;
    // On low memory the loop below does not run, and the old nodes are still freed at the end.
    QZResult r = pLines ? QZResult{QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS} : LowMemory(llSize);
    raw.pSrc = pLines;
    for (const jpgCropImage* pNode = pOld; pNode && r.lMsg == QZ_MSG_SUCCESS; pNode = pNode->pNext) {
        int32_t nId = 0;
        int32_t rc = QZJPGWriteJFIF(&nId, pNode->pMemory, uint64_t(pNode->nImageSize), 0, nullptr);
        for (int32_t y = 0; rc > 0 && r.lMsg == QZ_MSG_SUCCESS && y < pNode->nLines; y += raw.nLines) {
            raw.nLines = pNode->nLines - y < nCapacity ? pNode->nLines - y : nCapacity;
            // Decodes lines y onwards to the start of pLines, reusing the buffer for each piece.
            rc = QZJPGJpegDecoderStrip(&nId, pLines, raw.nBitsPerPixel, raw.nChannelSeq, y, raw.nLines,
                                       raw.nWidthStep);
            if (rc > 0)
                r = FeedPiece(pbyId, feed, raw);
        }
        // Releases the decoder context once per node, also after a failure; otherwise the ids
        // would run out.
        QZJPGResetJpeg(&nId);
        if (rc < 0 && r.lMsg == QZ_MSG_SUCCESS) {
            // Damaged data is a warning of the decode calls; here it fails the page.
            r = jpgGetQZResult(rc);
            // Such a code can translate to success, so the message is set to an error by hand.
            if (r.lMsg == QZ_MSG_SUCCESS)
                r.lMsg = QZ_MSG_CODEC;
        }
    }
    FreeMemoryInternal(pLines);
    // A failing FeedPiece may have reset the context, but these nodes were no longer part of it
    // and are freed just once, here.
    FreeNodes(pOld);
    return r;
}

QZResult ReadJpegStrip(QZStoredStrip& s)
{
    if (s.ulSize < kMinJpegStrip) {
        QZLOG(QZ_LV_API, "Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%" PRIu64 "\n",
              static_cast<const void*>(s.pSrc), s.ulSize);
        return {QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER};
    }
    QZResult r{};
    r.lMsg = jpgGetJFIFImageInfo(s.pSrc, s.ulSize, &s.info, &r.lStatus);
    if (r.lMsg != QZ_MSG_SUCCESS) {
        QZLOG(QZ_LV_API, "Error!! Out=%d, Status=%d\n", int(r.lMsg), int(r.lStatus));
        return r;
    }
    if (!ValidDepth(s.info.nBitsPerPixel)) {
        QZLOG(QZ_LV_API, "Error!!Bad value: BitsPerPixel=%d\n", s.info.nBitsPerPixel);
        return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL};
    }
    // Finds the positions that CopyJpegStrip patches and copies by; a strip without them cannot be
    // joined.
    if (!ReadStripHeader(s.pSrc, s.ulSize, &s.header)) {
        QZLOG(QZ_LV_API, "Error!!Unsupport Jpeg image format.\n");
        return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_WRONG_PARAMETER};
    }
    // The stream's own figures replace whatever size, depth and resolution the caller gave for a
    // JPEG strip.
    s.nBitsPerPixel = s.info.nBitsPerPixel;
    s.nWidth = s.info.nWidth;
    s.nLines = s.info.nHeight;
    s.nXResolution = s.info.nXResolution;
    s.nYResolution = s.info.nYResolution;
    // The step its lines would have when decoded; the stored stream does not use it.
    s.nWidthStep = int32_t(int64_t(s.nBitsPerPixel) * s.nWidth / 8);
    s.nChannelSeq = s.nBitsPerPixel == 8 ? 0 : 1;
    return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
}

// A later strip of a page has the page's kind and layout.
bool FitsContext(const jpgCropContext& ctx, const QZStrip& s)
{
    if (!ctx.pFirst)
        return true;
    if (ctx.nIsJpeg != (s.blJpeg ? 1 : 0) || ctx.nImageWidth != s.nWidth ||
        ctx.nChannels * ctx.nDepth != s.nBitsPerPixel || ctx.nChannelSeq != s.nChannelSeq)
        return false;
    // Raw strips are joined row after row in one buffer, so they need the same step. For JPEG
    // strips it has no bearing.
    return s.blJpeg || ctx.nImageWidthStep == s.nWidthStep;
}

// Checks the strip, then either stores it as it is or sends raw lines through the tail to become
// JPEG.
QZResult SetInput(uint8_t* pbyId, const QZCropFeed& feed, QZStoredStrip& s)
{
    if (!s.pSrc) {
        QZLOG(QZ_LV_API, "Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%" PRIu64 "\n",
              static_cast<const void*>(s.pSrc), s.ulSize);
        return {QZ_MSG_ILLEGAL_BUFFERS, QZ_STATUS_ILLEGAL_BUFFERS};
    }
    if (s.blJpeg) {
        const QZResult r = ReadJpegStrip(s);
        if (r.lMsg != QZ_MSG_SUCCESS)
            return r;
    } else if (!ValidDepth(s.nBitsPerPixel)) {
        QZLOG(QZ_LV_API, "Error!!Bad value: BitsPerPixel=0x%d\n", s.nBitsPerPixel);
        return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_BITS_PER_PIXEL};
    }
    // A step shorter than a row would make neighbouring lines overlap.
    if (s.nWidth < 1 || s.nLines < 1 || s.nXResolution < 1 || s.nYResolution < 1 ||
        int64_t(s.nWidthStep) < int64_t(s.nBitsPerPixel) * s.nWidth / 8)
        return IllegalParameters();

    const jpgCropContext& ctx = jpgCrop[*pbyId];
    // The page's lines are counted in 32 bits.
    const int64_t llPageLines = int64_t(ctx.nImageHeight) + ctx.nTailHeight + s.nLines;
    if (llPageLines > INT32_MAX)
        return IllegalParameters();
    // The page length so far: 6000 lines at 300 per inch are 20 inches. A page can thus cross the
    // limit midway, after some strips were stored raw.
    const double dInches = double(llPageLines) / s.nYResolution;
    // Once a page has begun to turn into JPEG, by a stored piece or an open tail, its later raw
    // strips must follow.
    const bool blConvert = !s.blJpeg && ((ctx.pFirst && ctx.nIsJpeg) || ctx.pTail || feed.lIsCompactMode ||
                                         dInches >= QZCROP_LONG_PAGE_INCHES);
    if (!blConvert)
        return FitsContext(ctx, s) ? StoreStrip(*pbyId, s, feed.lDoDirectJpegOut, feed.lIsCompactMode)
                                   : IllegalParameters();

    if (ctx.pFirst && !ctx.nIsJpeg) {
        if (!FitsContext(ctx, s))
            return IllegalParameters();
        if (feed.lIsCompactMode)
            QZLOG(QZ_LV_INFO, "Compact Mode! nIsFirst=%d\n", 0);
        // The older raw strips go first, to keep the lines in order. The context may move to
        // another id here, so ctx must not be used after this call.
        const QZResult r = ConvertStoredStrips(pbyId, feed);
        if (r.lMsg != QZ_MSG_SUCCESS)
            return r;
    }
    QZLOG(QZ_LV_DETAIL, "Do convert to Jpeg. Now strip.\n");
    return AppendToTail(pbyId, feed, s);
}

// A failed page is given up as a whole: its strips are freed and the caller's id becomes 0. On
// success nothing changes.
QZResult HandOutAndReset(uint8_t* pbyId, int32_t lIsRearSide, const QZResult& r)
{
    if (r.lMsg != QZ_MSG_SUCCESS) {
        QZLOG(QZ_LV_API, "Reset JpegCrop: IsRearSide=%d, msg=%d, lStatus=%d\n", lIsRearSide, int(r.lMsg),
              int(r.lStatus));
        jpgQZReset(pbyId, 0);
    }
    return r;
}

// An id pointer that names a context (the two callers word a null one apart).
enum class QZIdText { Address, Id };
bool ValidId(const uint8_t* pbyId, QZIdText eText)
{
    if (!pbyId && eText == QZIdText::Address)
        QZLOG(QZ_LV_API, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<const void*>(pbyId));
    else if (!pbyId)
        QZLOG(QZ_LV_API, "Error!!Illegal image Id: pbyId=%p\n", static_cast<const void*>(pbyId));
    if (!pbyId)
        return false;
    // Only the upper end is checked, so an id of 0 passes and names context 0.
    if (*pbyId > QZCROP_MAX_ID) {
        QZLOG(QZ_LV_API, "Error!!Illegal image Id: byId=%d\n", *pbyId);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The crop exports

// AutoCrop keeps only its fixed-size bit, Rotate and EdgeCleanup are 0 while
// a crop call runs; the caller's values come back on every way out.
class QZCropSettings {
public:
    explicit QZCropSettings(NIDATA* pNi)
        : m_pNi(pNi), m_byAutoCrop(pNi->OutImage.AutoCrop), m_byRotate(pNi->OutImage.Rotate),
          m_byEdgeCleanup(pNi->EdgeCleanup)
    {
        // Bits other than FIXEDSIZECROP are masked out for the duration of the call.
        pNi->OutImage.AutoCrop &= FIXEDSIZECROP;
        pNi->OutImage.Rotate = 0;
        pNi->EdgeCleanup = 0;
    }
    ~QZCropSettings()
    {
        m_pNi->OutImage.AutoCrop = m_byAutoCrop;
        m_pNi->OutImage.Rotate = m_byRotate;
        m_pNi->EdgeCleanup = m_byEdgeCleanup;
    }
    // A copy would write the saved values back a second time, at the wrong moment.
    QZCropSettings(const QZCropSettings&) = delete;
    QZCropSettings& operator=(const QZCropSettings&) = delete;

private:
    NIDATA* m_pNi;
    uint8_t m_byAutoCrop, m_byRotate, m_byEdgeCleanup;
};

// The arguments of the crop exports in one record, so that they share a single path. The request
// fields stay empty for JpegCropEx.
struct QZCropCall {
    CropEntry eEntry;
    const char* pszName;
    uint8_t* pSrc;
    uint8_t** pDes;
    NIDATA* pNi;
    void* pEx;
    uint64_t* pulDesJFIFSize;
    uint64_t ulSrcJFIFSize;
    uint8_t* pSrcRequest;
    uint64_t ulSrcRequestJFIFSize;
    int32_t lSrcRequestLines;
    int32_t* plDesStripHeight;
};

void ResetCropContext(const QZCropCall& c)
{
    uint8_t& byId = c.pNi->QZJPGImageId;
    // The counter is cleared while the id is still known, since the reset below sets the same byte
    // to 0.
    if (byId >= 1 && byId <= QZCROP_MAX_ID)
        lIsFirstDoc[c.eEntry][byId] = 0;
    jpgQZReset(&byId, 0);
}

// Bytes of a strip as the memory test sees it; false for sizes that cannot be real.
bool StripExtent(const NIDATA_InImage& in, bool blJpeg, uint64_t ulJFIFSize, int64_t llLines, uint64_t* pulBytes)
{
    // A JPEG strip is as long as its stream; a raw one is worked out from its line layout.
    if (blJpeg) {
        *pulBytes = ulJFIFSize;
        return true;
    }
    return jpgImageExtent(0, 0, in.Pixel, llLines > 0 ? uint64_t(llLines) : 0, in.BitsPerPixel, in.BytesPerLine,
                          pulBytes);
}

void DumpStrip(const QZCropCall& c, int32_t nSide, bool blJpeg, int32_t nChannelSeq)
{
    const uint32_t dwLevel = jpgGetDebugLevel();
    // Dumps need both the dump bit and the low four bits of the level set.
    if (!(dwLevel & QZ_DEBUG_RAW_DUMPS) || (dwLevel & 0x0F) != 0x0F)
        return;
    char szName[96];
    // The first strip of the front side through JpegCropEx is named JpegCropEx_0001_0001.jpg. The
    // counter restarts at 0 after 9999.
    std::snprintf(szName, sizeof szName, "%s_%04d_%04u.jpg", c.pszName, nSide,
                  unsigned(lIsFirstDoc[c.eEntry][c.pNi->QZJPGImageId] % 10000));
    if (blJpeg) {
        MDBG_RAWLv(1, c.pSrc, c.ulSrcJFIFSize, szName);
        return;
    }
    // Lines closer than a row are refused by the crop: there is no strip to dump.
    const NIDATA_InImage& in = c.pNi->InImage;
    if (uint64_t(in.BytesPerLine) < (uint64_t(in.BitsPerPixel) * in.Pixel + 7) / 8)
        return;
    // Works on a copy, so the settings changed for the dump do not reach the caller. The id is
    // cleared to keep the page's context out of it.
    NIDATA ni = *c.pNi;
    ni.QZJPGImageId = 0;
    ni.InImage.x = ni.InImage.y = 0;
    ni.InImage.ScanMode = uint8_t(ni.InImage.BitsPerPixel == 8 ? 2 : nChannelSeq == 2 ? 8 : nChannelSeq == 5 ? 16 : 4);
    ni.OutImage.OutMode = 0;
    ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = QZ_COMPRESSION_JPEG;
    ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = kDumpQuality;
    uint8_t* pJFIF = nullptr;
    uint64_t ulSize = 0;
    long lStatus = 0;
    if (JpegEncoder(c.pSrc, &pJFIF, &ni, &ulSize, &lStatus) == QZ_MSG_SUCCESS)
        MDBG_RAWLv(1, pJFIF, ulSize, szName);
    FreeMemoryExternal(pJFIF);
}

// Checks the input, settles the output kind, claims a context if there is none, stores the strip
// and, when output is asked for, finishes and crops. The context outlives the call while more
// strips are expected in either direction.
QZResult CropWork(const QZCropCall& c)
{
    NIDATA* pNi = c.pNi;
    NIDATA_InImage& in = pNi->InImage;
    NIDATA_OutImage& out = pNi->OutImage;
    const bool blCont = c.eEntry == QZCROP_CONT_EX;
    // Lives until the function returns, so each return below gives the caller's values back.
    const QZCropSettings settings(pNi);
    const bool blJpegIn = (in.ScanMode & 0x80) != 0;

    uint64_t ulSrcBytes = 0, ulRequestBytes = 0;
    if (!StripExtent(in, blJpegIn, c.ulSrcJFIFSize, in.Line, &ulSrcBytes) ||
        (blCont && c.pSrcRequest &&
         !StripExtent(in, blJpegIn, c.ulSrcRequestJFIFSize, c.lSrcRequestLines, &ulRequestBytes))) {
        // The page is dropped along with the bad strip, as it could not be continued without these
        // lines.
        ResetCropContext(c);
        return IllegalParameters();
    }
    QZResult r{};
    r.lMsg = MemoryAllocationTest(c.pSrc, ulSrcBytes, 1, &r.lStatus);
    if (r.lMsg == QZ_MSG_SUCCESS && blCont && c.pSrcRequest)
        r.lMsg = MemoryAllocationTest(c.pSrcRequest, ulRequestBytes, 1, &r.lStatus);
    if (r.lMsg != QZ_MSG_SUCCESS) {
        ResetCropContext(c);
        return r;
    }
    QZLOG(QZ_LV_INFO,
          "pNi: ScanType=%d, ScanMode=%d, BitsPerPixel=%d, x=%d, y=%d, Pixel=%u, Line=%u, BytesPerLine=%u, XRes=%d, "
          "YRes=%d, OutMode=%d, AutoCrop=%d\n",
          in.ScanType, in.ScanMode, in.BitsPerPixel, in.x, in.y, unsigned(in.Pixel), unsigned(in.Line),
          unsigned(in.BytesPerLine), in.XRes, in.YRes, out.OutMode, out.AutoCrop);
    // Offsets into the source are not supported. An id out of range has no context to reset and is
    // left as it is.
    if (in.x != 0 || in.y != 0) {
        if (pNi->QZJPGImageId >= 1 && pNi->QZJPGImageId <= QZCROP_MAX_ID)
            ResetCropContext(c);
        return {QZ_MSG_NOT_SUPPORTED, QZ_STATUS_WRONG_PARAMETER};
    }
    // With ScanType 2 the even pages count as rear sides, so pages 2 and 4 do and pages 1 and 3 do
    // not; ScanType 3 is rear throughout.
    const int32_t nRear = in.ScanType == 3 || (in.ScanType == 2 && in.CurPages % 2 == 0) ? 1 : 0;

    bool blKindKnown = true;
    if (blJpegIn && in.BitsPerPixel == 0 && c.pSrc) {
        QZJPGImageInfo info;
        long lStatus = 0;
        // Depth and stream size are both missing, so neither the grey nor the colour settings can
        // be picked and the output is taken as raw.
        if (c.ulSrcJFIFSize == 0)
            blKindKnown = false;
        else if (jpgGetJFIFImageInfo(c.pSrc, c.ulSrcJFIFSize, &info, &lStatus) == QZ_MSG_SUCCESS)
            in.BitsPerPixel = uint8_t(info.nBitsPerPixel);
    }
    // The depth chooses which compression settings apply: 8 bits those for grey, 24 and 32 those
    // for colour.
    int32_t lIsJpegOut = 0;
    uint8_t byQuality = 0;
    if (blKindKnown && in.BitsPerPixel == 8 && out.Gray.Compression == QZ_COMPRESSION_JPEG) {
        lIsJpegOut = 1;
        byQuality = out.Gray.JPEGQuality;
    } else if (blKindKnown && (in.BitsPerPixel == 24 || in.BitsPerPixel == 32) &&
               out.Color.Compression == QZ_COMPRESSION_JPEG) {
        lIsJpegOut = 1;
        byQuality = out.Color.JPEGQuality;
    }
    if (!lIsJpegOut && (out.OutMode & QZ_OUTMODE_JPEG)) {
        QZLOG(QZ_LV_API,
              "Warning!! lIsJpegOutput=%d, but pNi->OutImage.OutMode=%d has set with JPEGACCESS. Remove JPEGACCESS "
              "setting.\n",
              lIsJpegOut, out.OutMode);
        // Changes the caller's structure for good; unlike the crop settings, this field is not
        // restored.
        out.OutMode &= uint16_t(~QZ_OUTMODE_JPEG);
    }

    // Cleared before any work, so that returns from here on do not leave sizes of an earlier call
    // behind.
    if (c.pulDesJFIFSize)
        *c.pulDesJFIFSize = 0;
    if (c.plDesStripHeight)
        *c.plDesStripHeight = 0;
    // A call with neither input nor output is the way to abandon a page.
    if (!c.pSrc && !c.pDes) {
        ResetCropContext(c);
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    }

    uint8_t& byId = pNi->QZJPGImageId;
    // An id out of range is replaced for JpegCropEx, but kept for JpegCropContEx, where
    // jpgQZSetInput refuses it.
    if (byId == 0 || (!blCont && byId > QZCROP_MAX_ID)) {
        r.lMsg = jpgQZAssignedImageId(&byId, &r.lStatus);
        if (r.lMsg != QZ_MSG_SUCCESS)
            return r;
    }
    QZLOG(QZ_LV_INFO, "QZJPGImageId, ptr=%p, Id=%d\n", static_cast<void*>(&byId), byId);
    const int32_t lIsCompactMode = (out.OutMode & QZ_OUTMODE_COMPACT) ? 1 : 0;
    const bool blFixed = (out.AutoCrop & FIXEDSIZECROP) != 0;
    const int32_t nChannelSeq = in.BitsPerPixel == 8 ? 0 : blJpegIn ? 1 : jpgChannelSeqFromScanMode(in.ScanMode);

    uint64_t ulFirst = 0;
    if (c.pSrc && byId >= 1 && byId <= QZCROP_MAX_ID) {
        // Counted before the strip is stored, so the first strip of a page reads 1.
        ulFirst = ++lIsFirstDoc[c.eEntry][byId];
        DumpStrip(c, nRear ? 2 : 1, blJpegIn, nChannelSeq);
    }
    // Input and output in the page's first call mean the whole page is here, so it can be cropped
    // from the caller's buffer without storing a copy. A fixed-size crop takes the normal way.
    const bool blOneCall = c.pDes && c.pSrc && ulFirst == 1 && !blFixed;
    if (c.pSrc && !blOneCall) {
        r.lMsg = jpgQZSetInput(&byId, {nRear, 0, lIsCompactMode, lIsJpegOut, byQuality},
                               {blJpegIn, c.pSrc, c.ulSrcJFIFSize, in.BitsPerPixel, nChannelSeq, int32_t(in.Pixel),
                                int32_t(in.Line), int32_t(in.BytesPerLine), in.XRes, in.YRes},
                               &r.lStatus);
        if (r.lMsg != QZ_MSG_SUCCESS) {
            ResetCropContext(c);
            return r;
        }
    }
    // More strips will follow, so the context is kept and the caller's id leads back to it.
    if (!c.pDes)
        return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};

    // Turns a remainder in the tail into the last piece, so that the crop finds the whole page in
    // its nodes.
    if (byId >= 1 && byId <= QZCROP_MAX_ID)
        r.lMsg = jpgQZFinishInput(&byId, nRear, lIsJpegOut, byQuality, &r.lStatus);
    uint8_t* pRequest = blCont ? c.pSrcRequest : nullptr;
    const uint64_t ulRequest = blCont ? c.ulSrcRequestJFIFSize : 0;
    const int32_t lRequestLines = blCont ? c.lSrcRequestLines : 0;
    if (r.lMsg == QZ_MSG_SUCCESS && blOneCall) {
        const int32_t lDirect = (blJpegIn || lIsCompactMode) && lIsJpegOut ? 1 : 0;
        r.lMsg = jpgQZJpegCrop(1, blCont ? 1 : 0, lDirect, c.pSrc, c.ulSrcJFIFSize, pRequest, ulRequest,
                               lRequestLines, c.pDes, c.pulDesJFIFSize, pNi, c.pEx, &r.lStatus);
        // The whole image comes out in one go, so the strip's height is that of the image.
        if (r.lMsg == QZ_MSG_SUCCESS && c.plDesStripHeight)
            *c.plDesStripHeight = int32_t(out.ImageHeight);
    } else if (r.lMsg == QZ_MSG_SUCCESS) {
        r.lMsg = jpgQZJpegCropStrip(1, blCont ? 1 : 0, pRequest, ulRequest, lRequestLines, c.pDes,
                                    c.pulDesJFIFSize, c.plDesStripHeight, pNi, c.pEx, &r.lStatus);
    }
    if (r.lMsg != QZ_MSG_SUCCESS)
        QZLOG(QZ_LV_API, "Function resets. QZJPGImageId=%d\n", byId);
    // With QZ_STATUS_MORE_STRIPS the caller will come back for further output, and the context has
    // to stay. In other cases the page is done or has failed, and the id is cleared.
    if (r.lMsg != QZ_MSG_SUCCESS || r.lStatus != QZ_STATUS_MORE_STRIPS)
        ResetCropContext(c);
    return r;
}

long CropExport(const QZCropCall& c, long* pStatus)
{
    return QZExport(kQZModule, c.pszName, pStatus, [&]() -> QZResult {
        // Without the structure there is no id and no work to do, which counts as success.
        if (!c.pNi)
            return {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
        return CropWork(c);
    });
}

} // namespace

// ---------------------------------------------------------------------------
// Context layer

long jpgQZReset(uint8_t* pbyId, int32_t lAll)
{
    // Context 0 is never handed out: every caller without an id names it, so
    // only the reset of all contexts touches it.
    if (!lAll && (!pbyId || *pbyId == 0 || *pbyId > QZCROP_MAX_ID))
        return QZ_MSG_SUCCESS;
    // Only lAll may go with a null pointer, as the id is not read then.
    const int32_t nFirst = lAll ? 0 : *pbyId;
    const int32_t nLast = lAll ? QZCROP_MAX_ID : *pbyId;
    for (int32_t id = nFirst; id <= nLast; ++id) {
        jpgCropContext& ctx = jpgCrop[id];
        FreeNodes(ctx.pFirst);
        FreeMemoryInternal(ctx.pTail);
        ctx = jpgCropContext{};
        jpgCropPage[id] = QZCropPage{};
        // Released last: once the flag is 0 another thread may claim the context, so its memory
        // must already be freed and cleared.
        pnQZJpegId[id].store(0);
    }
    if (pbyId)
        *pbyId = 0;
    return QZ_MSG_SUCCESS;
}

long jpgQZAssignedImageId(uint8_t* pbyId, long* pStatus)
{
    if (!pbyId) {
        QZLOG(QZ_LV_API, "Error!!Illegal pointer=%p\n", static_cast<void*>(pbyId));
        return jpgHandOut({QZ_MSG_ILLEGAL_BUFFERS, QZ_STATUS_NULL_POINTER}, pStatus);
    }
    // A context the caller still holds is freed first, so asking again with the same variable does
    // not use up ids.
    jpgQZReset(pbyId, 0);
    // Stands as the answer unless a free context is found below.
    QZResult r{QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA};
    {
        std::lock_guard<std::mutex> lock(CropLock());
        // Contexts are released without this lock, so one may become free between passes. The
        // passes follow each other without waiting.
        for (int32_t nPass = 0; nPass < kClaimPasses && r.lMsg != QZ_MSG_SUCCESS; ++nPass)
            for (uint8_t id = 1; id <= QZCROP_MAX_ID; ++id) {
                if (pnQZJpegId[id].load() != 0)
                    continue;
                // The reset sets the byte it is given to 0, so it gets a copy and id keeps its
                // value.
                uint8_t byFree = id;
                jpgQZReset(&byFree, 0);
                // Set after the reset, which clears the flag. The lock keeps other claims out in
                // between.
                pnQZJpegId[id].store(1);
                *pbyId = id;
                r = {QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
                break;
            }
    }
    if (r.lMsg != QZ_MSG_SUCCESS)
        QZLOG(QZ_LV_API, "Error!!Busy...\n");
    QZLOG(QZ_LV_DETAIL, "Out: pbyJPGImageId[0]=%d\n", *pbyId);
    return jpgHandOut(r, pStatus);
}

jpgCropImage* jpgQZCreateImage(uint8_t byJPGImageId, int32_t nImageSize, jpgCropImage* pImage)
{
    // A node must have a size, and context 0 is accepted here.
    if (nImageSize <= 0 || nImageSize > kMaxNodeBytes || byJPGImageId > QZCROP_MAX_ID)
        return nullptr;
    auto* pNode = static_cast<jpgCropImage*>(AllocateMemoryInternal(nullptr, sizeof(jpgCropImage), QZ_MEM_ZERO));
    if (!pNode) {
        QZLOG(QZ_LV_API, "Jpeg low memory. Size = %d.\n", int(sizeof(jpgCropImage)));
        return nullptr;
    }
    pNode->pMemory = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, uint64_t(nImageSize) + kNodeSlack, 0));
    if (!pNode->pMemory) {
        QZLOG(QZ_LV_API, "Error!!Low memory. Size = %d.\n", nImageSize);
        // A node without its buffer is not linked in, so the list holds complete nodes only.
        FreeMemoryInternal(pNode);
        return nullptr;
    }
    pNode->nMemorySize = nImageSize;
    // Follows the links rather than the nodes, so the head needs no special case. The new node
    // goes before pImage, or to the end when pImage is null or not in the list.
    jpgCropImage** ppLink = &jpgCrop[byJPGImageId].pFirst;
    while (*ppLink && *ppLink != pImage)
        ppLink = &(*ppLink)->pNext;
    pNode->pNext = *ppLink;
    *ppLink = pNode;
    return pNode;
}

// Makes room for nAddSize more bytes behind the content, or with 0 trims the buffer to its
// content. Returns 1, or 0 with the node unchanged.
int32_t jpgQZDoJpegResize(jpgCropImage* pImage, int32_t nAddSize)
{
    if (!pImage || nAddSize < 0) {
        QZLOG(QZ_LV_API, "Wrong parameters or input.\n");
        return 0;
    }
    if (pImage->nMemorySize < pImage->nImageSize) {
        QZLOG(QZ_LV_API, "Wrong size. nImageSize=%d, nMemorySize=%d\n", pImage->nImageSize, pImage->nMemorySize);
        return 0;
    }
    int64_t llSize = pImage->nMemorySize;
    // With 1000 bytes allocated and 900 used, adding 50 needs nothing, while adding 200 asks for
    // 1100.
    if (int64_t(pImage->nMemorySize) - pImage->nImageSize < nAddSize)
        llSize = int64_t(pImage->nImageSize) + nAddSize;
    if (llSize > kMaxNodeBytes)
        return 0;
    if (llSize > pImage->nMemorySize || nAddSize == 0) {
        if (nAddSize == 0)
            llSize = pImage->nImageSize;
        // A fresh block rather than a resized one, so the old content is still there if the
        // allocation fails.
        auto* p = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, uint64_t(llSize) + kNodeSlack, 0));
        if (!p) {
            QZLOG(QZ_LV_API, "Memory allocated failed, use the original buffer.\n");
            return 0;
        }
        std::memcpy(p, pImage->pMemory, size_t(pImage->nImageSize));
        FreeMemoryInternal(pImage->pMemory);
        pImage->pMemory = p;
    }
    // Records the usable size; the slack allocated beyond it is not counted.
    pImage->nMemorySize = int32_t(llSize);
    return 1;
}

long jpgQZSetInput(uint8_t* pbyId, const QZCropFeed& feed, const QZStrip& strip, long* pStatus)
{
    if (!ValidId(pbyId, QZIdText::Address))
        return jpgHandOut({QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA}, pStatus);
    QZStoredStrip s{};
    // Copies the caller's part only; what is read from the stream is filled in later.
    static_cast<QZStrip&>(s) = strip;
    const QZResult r = SetInput(pbyId, feed, s);
    return jpgHandOut(HandOutAndReset(pbyId, feed.lIsRearSide, r), pStatus);
}

long jpgQZFinishInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpegOut, uint8_t byJpegQuality,
                      long* pStatus)
{
    if (!ValidId(pbyId, QZIdText::Id))
        return jpgHandOut({QZ_MSG_GENERAL, QZ_STATUS_WRONG_DATA}, pStatus);
    QZResult r{QZ_MSG_SUCCESS, QZ_STATUS_SUCCESS};
    // The tail holds fewer lines than a full piece here, since AppendToTail feeds full ones at
    // once. Without this step the page would lose its last lines.
    if (jpgCrop[*pbyId].pTail && jpgCrop[*pbyId].nTailHeight > 0)
        r = FeedPiece(pbyId, {lIsRearSide, 0, 1, lIsJpegOut, byJpegQuality}, TailLines(*pbyId));
    // Done only after success, as a failed piece leads to a reset, which frees the tail itself.
    // The zero capacity makes the next tail work out its own.
    if (r.lMsg == QZ_MSG_SUCCESS) {
        jpgCropContext& ctx = jpgCrop[*pbyId];
        FreeMemoryInternal(ctx.pTail);
        ctx.pTail = nullptr;
        ctx.nTailHeight = 0;
        ctx.nTailCapacity = 0;
    }
    return jpgHandOut(HandOutAndReset(pbyId, lIsRearSide, r), pStatus);
}

// ---------------------------------------------------------------------------
// Exports

LXAPI long JpegCropEx(unsigned char* pSrc, unsigned char** pDes, NIDATA* pNi, void* pEx, uint64_t* pulDesJFIFSize,
                      long* pStatus, uint64_t ulSrcJFIFSize, int32_t* plDesStripHeight)
{
    return CropExport({QZCROP_EX, "JpegCropEx", pSrc, pDes, pNi, pEx, pulDesJFIFSize, ulSrcJFIFSize, nullptr, 0, 0,
                       plDesStripHeight},
                      pStatus);
}

LXAPI long JpegCrop(unsigned char* pSrc, unsigned char** pDes, NIDATA* pNi, uint64_t* pulDesJFIFSize, long* pStatus,
                    uint64_t ulSrcJFIFSize, int32_t* plDesStripHeight)
{
    // The same call without the pEx argument.
    return JpegCropEx(pSrc, pDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize, plDesStripHeight);
}

LXAPI long JpegCropContEx(unsigned char* pSrc, unsigned char** pDes, NIDATA* pNi, void* pEx,
                          uint64_t* pulDesJFIFSize, long* pStatus, uint64_t ulSrcJFIFSize,
                          unsigned char* pSrcRequest, uint64_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines,
                          int32_t* plDesStripHeight)
{
    // Passes the request strip and its line count along, which CropWork hands to the crop beside
    // the page.
    return CropExport({QZCROP_CONT_EX, "JpegCropContEx", pSrc, pDes, pNi, pEx, pulDesJFIFSize, ulSrcJFIFSize,
                       pSrcRequest, ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight},
                      pStatus);
}

LXAPI long JpegCropCont(unsigned char* pSrc, unsigned char** pDes, NIDATA* pNi, uint64_t* pulDesJFIFSize,
                        long* pStatus, uint64_t ulSrcJFIFSize, unsigned char* pSrcRequest,
                        uint64_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines, int32_t* plDesStripHeight)
{
    // JpegCropContEx without the pEx argument; both count their input under the same entry.
    return JpegCropContEx(pSrc, pDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize, pSrcRequest,
                          ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight);
}
