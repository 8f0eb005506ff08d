/*
 * Joins the strips of one page into a single image stream in memory. The buffer keeps
 * LXJFIF_HEADER_SPACE bytes free in front of the data, so the header can be built last, when
 * height and restart interval are known, and set directly before the data. LXJFIFWrite appends
 * strips through Reserve and AppendStrip and, when blFinish is 1, calls Finish; from then on
 * pStream differs from pBuffer and further writes are refused until LXJFIFFree. The remaining
 * functions work out quantization tables and the restart interval, which Finish also uses.
 */
#include "scan/LXJFIF.h"
#include "scan/LXJFIFSeams.h"

#include "core/LXJpegDefaultTables.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Markers the writer reads or writes.
constexpr uint8_t M_SOF0 = 0xC0, M_DHT = 0xC4, M_SOI = 0xD8, M_EOI = 0xD9, M_SOS = 0xDA, M_DQT = 0xDB,
                  M_DRI = 0xDD, M_APP0 = 0xE0, M_APP1 = 0xE1, M_APP14 = 0xEE, M_COM = 0xFE, M_RST0 = 0xD0;

constexpr char kVersion[] = "1.48.0";
// The writer's own identification in every stream it finishes.
constexpr char kComment[] = "lxdrivers stream writer 1.48.0 - strips joined into one page image";
// PutStart writes 66 text bytes and a segment length of 68, the text plus the length word itself.
// A change of the text has to change those numbers too.
static_assert(sizeof kComment - 1 == 66, "COM text");

// The first headered strip's segments must reach SOS within this many bytes,
// and its EOI must lie within its last kEOISearch bytes.
constexpr size_t kSOSSearch = 1020;
constexpr size_t kEOISearch = 258;

// Capacity rules of the first allocation and of growth.
constexpr int64_t kFirstEmptyCapacity = 0x600000;
constexpr int64_t kFirstExtra = 0x200000;
constexpr int64_t kFirstMinimum = 0x400000;
constexpr int64_t kBlocksPerFactor = 135000;
constexpr int64_t kGrowMinimum = 0x200000;
constexpr int64_t kGrowSlack = 0x100002;
constexpr int kAllocationRetries = 99;

// Cap of each luminance entry (natural order).
constexpr uint8_t kLuminanceCap[LX_DQT_SIZE] = {
    48, 50,  54,  60,  68,  76,  84,  96,  50, 54,  60,  68,  76,  84,  96,  104,
    54, 60,  68,  76,  84,  104, 104, 104, 60, 68,  76,  84,  104, 112, 112, 112,
    68, 76,  84,  104, 120, 120, 120, 120, 76, 84,  104, 120, 120, 120, 128, 128,
    84, 104, 104, 112, 120, 128, 128, 128, 96, 104, 104, 112, 120, 128, 128, 128,
};

// 0 turns the forced failures off. With 3, the first two attempts are served and every later one
// fails.
std::atomic<uint32_t> g_dwFailFrom{0};
std::atomic<uint32_t> g_dwAttempts{0};

uint8_t* AllocateOnce(int64_t llSize)
{
    uint32_t dwFrom = g_dwFailFrom.load();
    // Attempts are counted only while failures are switched on, and each retry of Allocate counts
    // as one.
    if (dwFrom != 0 && ++g_dwAttempts >= dwFrom)
        return nullptr;
    return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(llSize)));
}

// Memory may come back while other threads of the job free theirs.
uint8_t* Allocate(int64_t llSize)
{
    // Up to 100 attempts with 99 short sleeps between them; there is no sleep after the last
    // failure.
    for (int i = 0;; ++i) {
        if (uint8_t* p = AllocateOnce(llSize))
            return p;
        if (i == kAllocationRetries)
            return nullptr;
        usleep(10);
    }
}

uint16_t ReadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The length test keeps the look-back inside the strip data, so the unfilled header space is not
// read.
bool EndsWithEOI(const _JFIF& j)
{
    return j.lLength >= LXJFIF_HEADER_SPACE + 2 && j.pBuffer[j.lLength - 2] == 0xFF &&
           j.pBuffer[j.lLength - 1] == M_EOI;
}

// One marker segment of a headered strip.
struct Segment {
    uint8_t bMarker;
    size_t nStart;    // offset of its 0xFF
    size_t nEnd;      // offset after its last byte
};

// Walks the segments of a strip that starts with SOI up to its SOS, checking
// every length against the strip. Calls visit for each; returns the offset of
// the entropy data, or 0 when the strip is malformed or SOS lies beyond nLimit.
template <class Visit>
size_t WalkToScan(const uint8_t* p, size_t n, size_t nLimit, Visit visit)
{
    size_t pos = 2;
    // The limit bounds where a segment starts, not where it ends. Four bytes must remain, so
    // marker and length can be read.
    while (pos + 4 <= n && pos < nLimit) {
        if (p[pos] != 0xFF)
            return 0;
        uint8_t m = p[pos + 1];
        // A marker may have extra 0xFF bytes in front; each is skipped singly until the real code
        // follows.
        if (m == 0xFF) {   // fill byte
            ++pos;
            continue;
        }
        size_t len = ReadWord(p + pos + 2);
        // The length word counts itself but not the marker, so less than 2 is malformed. A table
        // at offset 2 with length 67 ends at 71.
        if (len < 2 || pos + 2 + len > n)
            return 0;
        Segment s{m, pos, pos + 2 + len};
        if (!visit(s))
            return 0;
        if (m == M_SOS)
            return s.nEnd;
        pos = s.nEnd;
    }
    return 0;
}

// 0xC4 lies next to these codes but is DHT, so it stays outside both ranges.
bool IsFrameMarker(uint8_t m) { return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC9 && m <= 0xCB); }

// The last EOI of a strip within its final bytes, at or after nFrom; 0 when none.
size_t FindLastEOI(const uint8_t* p, size_t n, size_t nFrom)
{
    if (n < 2)
        return 0;
    size_t low = std::max(nFrom, n > kEOISearch ? n - kEOISearch : 0);
    // Searches backwards from the last possible pair, so the final EOI is found first. The result
    // 0 cannot be a real position here, since callers start the search behind the SOS.
    for (size_t i = n - 2 + 1; i-- > low;)
        if (p[i] == 0xFF && p[i + 1] == M_EOI)
            return i;
    return 0;
}

// Frame fields of a SOF segment; false when it is too short for its components.
struct Frame {
    int32_t lBits, lHeight, lWidth, lSampling;
};

bool ReadFrame(const uint8_t* p, const Segment& s, Frame* pFrame)
{
    // The value of the segment's length word: 8 for the fixed fields including the word itself,
    // plus 3 per component, so 17 for three components.
    size_t len = s.nEnd - s.nStart - 2;
    if (len < 8)
        return false;
    const uint8_t* q = p + s.nStart + 4;
    int nComponents = q[5];
    if (nComponents < 1 || len < 8u + 3u * nComponents)
        return false;
    // Bits per sample times components: three components of 8 bits give 24.
    pFrame->lBits = q[0] * nComponents;
    pFrame->lHeight = ReadWord(q + 1);
    pFrame->lWidth = ReadWord(q + 3);
    // Stays -1 for a sampling byte outside the four known ones, and the caller's own value is then
    // kept.
    pFrame->lSampling = -1;
    // One component of 8 bits has nothing to subsample, so its sampling byte is ignored.
    if (pFrame->lBits == 8)
        pFrame->lSampling = 0;
    else
        switch (q[7]) {
        case 0x11: pFrame->lSampling = 0; break;
        case 0x21: pFrame->lSampling = 1; break;
        case 0x12: pFrame->lSampling = 2; break;
        case 0x22: pFrame->lSampling = 3; break;
        }
    return true;
}

// PutStart writes its own APP0 or APP14 and its own COM, so the strip's copies would be
// duplicates.
bool IsRemovedSegment(uint8_t m) { return m == M_APP0 || m == M_APP1 || m == M_APP14 || m == M_COM; }

// Room for the data of one more strip.
int Reserve(_JFIF& j, int64_t llSize)
{
    if (!j.pBuffer) {
        int64_t llCapacity;
        if (llSize < 1) {
            llCapacity = llSize + kFirstEmptyCapacity;
        } else {
            int64_t llHeight = (j.lHeight >= 32 && j.lHeight <= 65535) ? j.lHeight : 4096;
            // Estimates how much the page will need from its count of 8x8 blocks. 2,480 by 3,508
            // pixels are 310 * 439 = 136,090 blocks, so the factor is 2, and a first strip of
            // 2,000,000 bytes allocates 6,097,152.
            int64_t llFactor = j.lWidth < 1 ? 8 : (int64_t{j.lWidth} + 7) / 8 * ((llHeight + 7) / 8) / kBlocksPerFactor + 1;
            llCapacity = std::max(llSize * llFactor + kFirstExtra, kFirstMinimum);
        }
        // Lengths and capacities are 32-bit fields; a larger buffer could not be described.
        if (llCapacity > INT32_MAX)
            return LXJFIF_NO_MEMORY;
        uint8_t* p = Allocate(llCapacity);
        if (!p)
            return LXJFIF_NO_MEMORY;
        j.pBuffer = j.pStream = p;
        j.lCapacity = static_cast<int32_t>(llCapacity);
        j.lLength = 0;
    }
    // The first data also take the header space.
    int64_t llNeed = llSize + std::max<int64_t>(j.lLength, LXJFIF_HEADER_SPACE);
    // The extra 1 keeps at least two bytes free after the strip, the room AppendStrip needs for an
    // EOI it adds itself.
    if (llNeed + 1 >= j.lCapacity) {
        // Grows by the shortfall plus slack, but by no less than 2 MiB. From 4,194,304 bytes with
        // 4,200,000 needed, the minimum wins and the result is 6,291,456.
        int64_t llCapacity = j.lCapacity + std::max(llNeed - j.lCapacity + kGrowSlack, kGrowMinimum);
        if (llCapacity > INT32_MAX)
            return LXJFIF_NO_MEMORY;
        // The new block is obtained before the old one is freed, so a failure leaves the strips
        // joined so far intact.
        uint8_t* p = Allocate(llCapacity);
        if (!p)
            return LXJFIF_NO_MEMORY;
        std::memcpy(p, j.pBuffer, static_cast<size_t>(j.lLength));
        std::free(j.pBuffer);
        // Both pointers move together, because a difference between them means that the stream is
        // finished.
        j.pBuffer = j.pStream = p;
        j.lCapacity = static_cast<int32_t>(llCapacity);
    }
    return LXJFIF_OK;
}

// Does not check the room: Reserve must have been called for the strip first.
void Append(_JFIF& j, const uint8_t* p, size_t n)
{
    std::memcpy(j.pBuffer + j.lLength, p, n);
    j.lLength += static_cast<int32_t>(n);
}

// A headered strip's entropy data and its EOI. The fill bytes (0xFF) with
// which a device makes a strip as long as its block stand before the EOI;
// they carry nothing (entropy data never end in 0xFF) and stay out.
void AppendEntropy(_JFIF& j, const uint8_t* p, size_t nScan, size_t nEOI)
{
    // Most of a block may be fill: it is passed over a run of bytes at a time.
    static const std::array<uint8_t, 64> kFill = [] {
        std::array<uint8_t, 64> a;
        a.fill(0xFF);
        return a;
    }();
    size_t nEnd = nEOI;
    // The end never moves below nScan. For 200 fill bytes this loop takes three runs of 64 and the
    // next one the last 8.
    while (nEnd - nScan >= kFill.size() && std::memcmp(p + nEnd - kFill.size(), kFill.data(), kFill.size()) == 0)
        nEnd -= kFill.size();
    while (nEnd > nScan && p[nEnd - 1] == 0xFF)
        --nEnd;
    Append(j, p + nScan, nEnd - nScan);
    // Only the two EOI bytes are taken, so anything the strip carries behind them is left out.
    Append(j, p + nEOI, 2);
}

// The kept part of the first headered strip: its segments without APP0, APP1,
// APP14 and COM, then its entropy data and the EOI.
int AppendFirstHeadered(_JFIF& j, const uint8_t* p, size_t n)
{
    Frame frame{};
    bool blFrame = false;
    int32_t lHeightPos = 0, lDRIPos = 0, lAdobe = 0;
    int32_t lKept = 0;   // bytes of kept segments before the current one
    // The first walk only checks and notes positions; copying waits for the second. A malformed
    // strip therefore adds nothing to the buffer.
    size_t nScan = WalkToScan(p, n, kSOSSearch, [&](const Segment& s) {
        if (IsRemovedSegment(s.bMarker)) {
            // Remembered so that PutStart opens the finished stream with an APP14 segment instead
            // of the JFIF one.
            if (s.bMarker == M_APP14)
                lAdobe = 1;
            return true;
        }
        // Where the segment will stand in the buffer once the removed ones before it are gone.
        int32_t lAt = j.lLength + lKept;
        if (IsFrameMarker(s.bMarker)) {
            if (!ReadFrame(p, s, &frame))
                return false;
            blFrame = true;
            // The height follows the marker, the length and the precision byte: 2 + 2 + 1.
            // FinishHeadered writes the final height here.
            lHeightPos = lAt + 5;
        } else if (s.bMarker == M_DRI) {
            if (s.nEnd - s.nStart != 6)
                return false;
            lDRIPos = lAt + 4;
        }
        lKept += static_cast<int32_t>(s.nEnd - s.nStart);
        return true;
    });
    if (nScan == 0)
        return LXJFIF_BAD_ARGUMENT;
    size_t nEOI = FindLastEOI(p, n, nScan);
    if (nEOI == 0)
        return LXJFIF_BAD_ARGUMENT;
    // The same limit as in the first walk, which has already succeeded, so the result needs no
    // check.
    WalkToScan(p, n, kSOSSearch, [&](const Segment& s) {
        if (!IsRemovedSegment(s.bMarker))
            Append(j, p + s.nStart, s.nEnd - s.nStart);
        return true;
    });
    AppendEntropy(j, p, nScan, nEOI);
    j.lHeadered = 1;
    j.lAdobe = lAdobe;
    j.lHeightPos = lHeightPos;
    j.lDRIPos = lDRIPos;
    if (blFrame) {
        j.lBitsPerPixel = frame.lBits;
        if (frame.lSampling >= 0)
            j.lSampling = frame.lSampling;
        j.lWidth = frame.lWidth;
        j.lStripHeight = frame.lHeight;
        // Without a restart interval the strip's own height becomes the page's; with one the
        // height already set in the structure stands.
        if (j.lRestartInterval == 0)
            j.lHeight = frame.lHeight;
    }
    return LXJFIF_OK;
}

// A later headered strip: its entropy data only; its own SOF may raise the height.
int AppendLaterHeadered(_JFIF& j, const uint8_t* p, size_t n)
{
    Frame frame{};
    bool blFrame = false;
    // Here the limit is the strip's full length, so its SOS may lie further in than in the first
    // strip.
    size_t nScan = WalkToScan(p, n, n, [&](const Segment& s) {
        if (IsFrameMarker(s.bMarker)) {
            if (!ReadFrame(p, s, &frame))
                return false;
            blFrame = true;
        }
        return true;
    });
    if (nScan == 0)
        return LXJFIF_BAD_ARGUMENT;
    size_t nEOI = FindLastEOI(p, n, nScan);
    if (nEOI == 0)
        return LXJFIF_BAD_ARGUMENT;
    // With strips of 64 lines, three already joined and 40 lines in this one, the height becomes
    // at least 64 * 3 + 40 = 232. A larger height is never lowered.
    if (blFrame)
        j.lHeight = std::max(j.lHeight, j.lStripHeight * j.lStripCount + frame.lHeight);
    AppendEntropy(j, p, nScan, nEOI);
    return LXJFIF_OK;
}

int AppendStrip(_JFIF& j, const uint8_t* p, int32_t lSize)
{
    size_t n = static_cast<size_t>(lSize);
    int r = Reserve(j, lSize);
    if (r != LXJFIF_OK)
        return r;
    // Kept for the way back if the strip turns out to be malformed.
    int32_t lOriginal = j.lLength;
    bool blFirst = lOriginal < LXJFIF_HEADER_SPACE;
    if (blFirst)
        j.lLength = LXJFIF_HEADER_SPACE;
    // The previous strip's EOI becomes its restart marker, or goes.
    bool blHadEOI = EndsWithEOI(j);
    if (blHadEOI) {
        // The 0xFF stays and only the second byte changes. The second strip turns the first one's
        // EOI into marker 0, and the count runs to 7 and starts again, so the tenth strip writes 0
        // once more.
        if (j.lRestartInterval != 0 && j.lStripCount >= 1)
            j.pBuffer[j.lLength - 1] = static_cast<uint8_t>(M_RST0 | ((j.lStripCount - 1) & 7));
        else
            j.lLength -= 2;
    }
    // A strip with headers is unpacked only as the first one or behind a headered first one. In a
    // stream that began with bare data it is appended as it is.
    if (blFirst && LxJfifStripIsHeadered(p, n))
        r = AppendFirstHeadered(j, p, n);
    else if (!blFirst && j.lHeadered && LxJfifStripIsHeadered(p, n))
        r = AppendLaterHeadered(j, p, n);
    else
        Append(j, p, n);
    // Restores the length and the EOI that was turned into a restart marker or cut off. A buffer
    // that has grown stays grown.
    if (r != LXJFIF_OK) {
        j.lLength = lOriginal;
        if (blHadEOI)
            j.pBuffer[lOriginal - 1] = M_EOI;
        return r;
    }
    // Every strip is left ending in an EOI, so the next call finds it and can turn it into a
    // restart marker.
    if (!EndsWithEOI(j)) {
        static const uint8_t kEOI[2] = {0xFF, M_EOI};
        Append(j, kEOI, 2);
    }
    // Strips are counted only when restart markers join them; otherwise the count stays as it was.
    if (j.lRestartInterval != 0)
        ++j.lStripCount;
    return LXJFIF_OK;
}

// Header bytes written forwards into a small buffer, then put in front of the data.
class HeaderBuilder {
public:
    // The array is as large as the space kept in front of the data, and the segments written must
    // stay within it for Finish to place them there.
    void Byte(uint8_t b) { m_b[m_n++] = b; }
    void Word(uint16_t w) { PutWordBuffer(w, m_b + m_n), m_n += 2; }
    void Bytes(const void* p, size_t n) { std::memcpy(m_b + m_n, p, n), m_n += n; }
    void Marker(uint8_t m, uint16_t wLength) { Byte(0xFF), Byte(m), Word(wLength); }
    size_t Size() const { return m_n; }
    const uint8_t* Data() const { return m_b; }

private:
    uint8_t m_b[LXJFIF_HEADER_SPACE];
    size_t m_n = 0;
};

void PutStart(HeaderBuilder& h, const _JFIF& j)
{
    h.Byte(0xFF), h.Byte(M_SOI);
    // 14 is the length word, 5 letters and 7 zero bytes. The other branch's 16 is made up in the
    // same way, its JFIF text including the terminating zero.
    if (j.lAdobe) {
        h.Marker(M_APP14, 14);
        h.Bytes("Adobe", 5);
        for (int i = 0; i < 7; ++i)
            h.Byte(0);
    } else {
        h.Marker(M_APP0, 16);
        h.Bytes("JFIF", 5);
        h.Byte(1), h.Byte(0), h.Byte(1);
        h.Word(static_cast<uint16_t>(j.sXDensity)), h.Word(static_cast<uint16_t>(j.sYDensity));
        h.Byte(0), h.Byte(0);
    }
    h.Marker(M_COM, 68);
    h.Bytes(kComment, 66);
}

// The length 67 is the length word, the id byte and 64 entries. The file format wants zigzag
// order, so a table held in natural order is rearranged on the way out.
void PutQuant(HeaderBuilder& h, const _JFIF& j, uint8_t bId, const uint8_t* pTable)
{
    h.Marker(M_DQT, 67);
    h.Byte(bId);
    for (uint32_t k = 0; k < LX_DQT_SIZE; ++k)
        h.Byte(j.dwZigZag ? pTable[k] : pTable[kLxZigZagToNatural[k]]);
}

void PutHuffman(HeaderBuilder& h, uint8_t bClassId, const LxHuffmanTable& t)
{
    // The counts tell how many codes each length has, so their sum is the number of value bytes.
    // With 12 values the segment length is 3 + 16 + 12 = 31.
    size_t nValues = 0;
    for (uint8_t c : t.bCounts)
        nValues += c;
    h.Marker(M_DHT, static_cast<uint16_t>(3 + LX_DHT_COUNTS_SIZE + nValues));
    h.Byte(bClassId);
    h.Bytes(t.bCounts, LX_DHT_COUNTS_SIZE);
    h.Bytes(t.bValues, nValues);
}

// Indexed by lSampling; the reverse of the switch in ReadFrame.
constexpr uint8_t kSamplingByte[4] = {0x11, 0x21, 0x12, 0x22};

// The restart interval a finish writes, and the helper's failure if any.
int FinishInterval(const _JFIF& j, int32_t* plInterval)
{
    *plInterval = j.lRestartInterval;
    // Without a strip height nothing can be worked out, and the caller's interval is used as
    // given.
    if (j.lStripHeight == 0)
        return LXJFIF_OK;
    return LXJFIFGetDRI(j.lSampling, j.lBitsPerPixel, j.lWidth, j.lStripHeight, plInterval);
}

int FinishRawJpeg(const _JFIF& j, HeaderBuilder& h)
{
    bool blColor = j.lBitsPerPixel == 24;
    // The sampling check also guards the index into kSamplingByte further down. It runs before the
    // first header byte, so a refusal leaves the stream unfinished.
    if (!j.pLuminance || (blColor && (j.lSampling < 0 || j.lSampling > 3)))
        return LXJFIF_BAD_ARGUMENT;
    int r = LXJFIF_OK;
    PutStart(h, j);
    PutQuant(h, j, 0, j.pLuminance);
    if (blColor && j.pChrominance)
        PutQuant(h, j, 1, j.pChrominance);
    int nComponents = blColor ? 3 : 1;
    h.Marker(M_SOF0, static_cast<uint16_t>(8 + 3 * nComponents));
    h.Byte(8), h.Word(static_cast<uint16_t>(j.lHeight)), h.Word(static_cast<uint16_t>(j.lWidth));
    h.Byte(static_cast<uint8_t>(nComponents));
    // Gray has one component and is written as 0x11 whatever lSampling holds.
    h.Byte(1), h.Byte(blColor ? kSamplingByte[j.lSampling] : 0x11), h.Byte(0);
    for (uint8_t c = 2; blColor && c <= 3; ++c)
        h.Byte(c), h.Byte(0x11), h.Byte(1);
    PutHuffman(h, 0x00, kLxDHTLuminanceDC);
    PutHuffman(h, 0x10, kLxDHTLuminanceAC);
    if (blColor) {
        PutHuffman(h, 0x01, kLxDHTChrominanceDC);
        PutHuffman(h, 0x11, kLxDHTChrominanceAC);
    }
    // The strips were joined with restart markers, and a decoder expects those only when a DRI
    // segment comes before the scan. If the interval cannot be worked out, the header is still
    // completed and the error is returned at the end.
    if (j.lRestartInterval != 0) {
        int32_t lInterval;
        r = FinishInterval(j, &lInterval);
        h.Marker(M_DRI, 4);
        h.Word(static_cast<uint16_t>(lInterval));
    }
    h.Marker(M_SOS, static_cast<uint16_t>(6 + 2 * nComponents));
    h.Byte(static_cast<uint8_t>(nComponents));
    h.Byte(1), h.Byte(0x00);
    for (uint8_t c = 2; blColor && c <= 3; ++c)
        h.Byte(c), h.Byte(0x11);
    // A single scan over all coefficients, 0 to 63, with no successive approximation, as baseline
    // JPEG requires.
    h.Byte(0), h.Byte(63), h.Byte(0);
    return r;
}

void FinishJbig(_JFIF& j, HeaderBuilder& h)
{
    // AppendStrip closes every strip with a JPEG EOI, which has no place in this format.
    if (EndsWithEOI(j))
        j.lLength -= 2;
    h.Byte(0), h.Byte(0), h.Byte(1), h.Byte(0);
    uint8_t b[4];
    // Each value is written as four bytes, high word first: a width of 2,480 becomes 00 00 09 B0.
    // The whole header is 20 bytes.
    for (int32_t v : {j.lWidth, j.lHeight, int32_t{128}}) {
        PutWordBuffer(static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16), b);
        PutWordBuffer(static_cast<uint16_t>(v), b + 2);
        h.Bytes(b, 4);
    }
    h.Byte(16), h.Byte(0), h.Byte(0), h.Byte(0x40);
}

int FinishHeadered(_JFIF& j, HeaderBuilder& h)
{
    int r = LXJFIF_OK;
    // Position 0 means that the first strip had no frame segment, so there is no height to fill
    // in.
    if (j.lHeightPos > 0 && j.lHeightPos + 2 <= j.lLength)
        PutWordBuffer(static_cast<uint16_t>(j.lHeight), j.pBuffer + j.lHeightPos);
    bool blInsertDRI = false;
    int32_t lInterval = 0;
    // A single strip has no restart markers inside it, so its DRI, or the lack of one, can stay.
    if (j.lRestartInterval != 0 && j.lStripCount > 1) {
        // With no DRI among the kept segments one goes into the new header, which stands before
        // them. An existing DRI of 0 is overwritten in place, and any other value is kept.
        if (j.lDRIPos == 0) {
            r = FinishInterval(j, &lInterval);
            blInsertDRI = true;
        } else if (ReadWord(j.pBuffer + j.lDRIPos) == 0) {
            r = FinishInterval(j, &lInterval);
            PutWordBuffer(static_cast<uint16_t>(lInterval), j.pBuffer + j.lDRIPos);
        }
    }
    PutStart(h, j);
    if (blInsertDRI) {
        h.Marker(M_DRI, 4);
        h.Word(static_cast<uint16_t>(lInterval));
    }
    return r;
}

int Finish(_JFIF& j)
{
    // A length below the header space means that no strip was ever appended.
    if (j.lLength < LXJFIF_HEADER_SPACE)
        return LXJFIF_NOTHING;
    HeaderBuilder h;
    int r;
    if (j.lHeadered)
        r = FinishHeadered(j, h);
    else if (j.lBitsPerPixel == 1)
        FinishJbig(j, h), r = LXJFIF_OK;
    else if (j.lBitsPerPixel == 8 || j.lBitsPerPixel == 24)
        r = FinishRawJpeg(j, h);
    else
        return LXJFIF_BAD_ARGUMENT;
    // No header bytes means that the arguments were refused; pStream stays equal to pBuffer and
    // the stream is not marked finished.
    if (h.Size() == 0)
        return r;
    int32_t lHeader = static_cast<int32_t>(h.Size());
    // The header ends exactly where the data begin, so a 20-byte header starts 20 bytes before
    // them and the strips need not move.
    j.pStream = j.pBuffer + LXJFIF_HEADER_SPACE - lHeader;
    std::memcpy(j.pStream, h.Data(), h.Size());
    // The length now counts from pStream instead of pBuffer.
    j.lLength = j.lLength - LXJFIF_HEADER_SPACE + lHeader;
    return r;
}

} // namespace

void LxSeamFailJFIFAllocation(uint32_t dwNth)
{
    // The count is cleared before the limit is set, so attempts made earlier do not count towards
    // it.
    g_dwAttempts = 0;
    g_dwFailFrom = dwNth;
}

// High byte first, the order ReadWord expects.
void PutWordBuffer(uint16_t wValue, uint8_t* pOut)
{
    pOut[0] = static_cast<uint8_t>(wValue >> 8);
    pOut[1] = static_cast<uint8_t>(wValue);
}

int LXJFIFWrite(_JFIF* pJfif, const uint8_t* pData, int32_t lSize, int32_t blFinish)
{
    if (!pJfif || blFinish < 0 || lSize < 0)
        return LXJFIF_BAD_ARGUMENT;
    _JFIF& j = *pJfif;
    if (j.pStream != j.pBuffer)   // already finished
        return LXJFIF_BAD_ARGUMENT;
    bool blData = pData && lSize > 0;
    // Only the value 1 finishes; 0 and larger values just append.
    if (blFinish == 1) {
        if (!blData && j.lLength <= 0)
            return LXJFIF_NOTHING;
        // The frame header stores width and height in 16 bits each, so larger sizes are turned
        // down before the last strip is added.
        if (j.lWidth > 0xFFFF || j.lHeight < 0 || j.lHeight > 0xFFFF)
            return LXJFIF_BAD_ARGUMENT;
    }
    if (j.lRestartInterval > 0xFFFF)
        return LXJFIF_INTERVAL_TOO_LARGE;
    int r = LXJFIF_OK;
    // A first call without data still allocates, which lets a caller set up the buffer ahead of
    // the strips.
    if (!j.pBuffer)
        r = Reserve(j, blData ? lSize : 0);
    if (r == LXJFIF_OK && blData)
        r = AppendStrip(j, pData, lSize);
    if (r != LXJFIF_OK)
        return r;
    if (blFinish != 1)
        return LXJFIF_OK;
    return Finish(j);
}

void LXJFIFFree(_JFIF* pJfif)
{
    if (!pJfif)
        return;
    // Frees pBuffer, not pStream, which points into the middle of the block after a finish.
    // Clearing the structure makes it ready for a new page and a second call harmless; the table
    // pointers in it are cleared but not freed.
    std::free(pJfif->pBuffer);
    std::memset(pJfif, 0, sizeof *pJfif);
}

int LXJFIFGetQuantTb(int32_t lLevel, int32_t lComponents, int32_t lSampling, int32_t lWidth, int32_t lHeight,
                     uint8_t* pLuminance, uint8_t* pChrominance)
{
    if (!pLuminance || !pChrominance || (lComponents != 1 && lComponents != 3) ||
        (lComponents == 3 && (lSampling < 0 || lSampling > 3)))
        return LXJFIF_BAD_ARGUMENT;
    // Small pages count as 40,000 blocks, so the divisor below does not grow without bound for
    // them.
    int64_t llBlocks = std::max<int64_t>((int64_t{lHeight} + 7) / 8 * ((int64_t{lWidth} + 7) / 8), 40000);
    float e = 1215000.0f;
    if (lComponents == 3 && (lSampling == 1 || lSampling == 2))
        e = 1944000.1f;
    else if (lComponents == 3 && lSampling == 3)
        e = 3645000.0f;
    // A higher level or a smaller page gives a larger divisor and so finer tables. A gray page of
    // 136,090 blocks at level 6 gives about 8.93.
    float f = e / static_cast<float>(llBlocks) * static_cast<float>(std::max(lLevel, 1)) / 6.0f;
    float g = f > 255.0f ? 255.0f : (f < 1.0f ? 1.0f : f);
    // Added before the division so that the result leans upwards. With 8.93 this is 7, and a base
    // of 99 becomes 106 / 8.93, cut to 11.
    int h = f > 1.0f ? static_cast<int>(g) - 1 : 0;
    auto entry = [&](uint8_t bBase) {
        int v = static_cast<int>((static_cast<float>(bBase) + static_cast<float>(h)) / g);
        return static_cast<uint8_t>(std::clamp(v, 4, 255));
    };
    for (uint32_t i = 0; i < LX_DQT_SIZE; ++i) {
        // Only the luminance table is capped; the chrominance entries just stay within 4 to 255.
        pLuminance[i] = std::min(kLuminanceCap[i], entry(kLxDQTLuminance[i]));
        pChrominance[i] = entry(kLxDQTChrominance[i]);
    }
    return LXJFIF_OK;
}

int LXJFIFGetDRI(int32_t lSampling, int32_t lBits, int32_t lWidth, int32_t lStripHeight, int32_t* plOut)
{
    if (!plOut)
        return LXJFIF_BAD_ARGUMENT;
    *plOut = 0;
    // Bilevel data get no restart interval, and the output stays 0.
    if (lBits == 1)
        return LXJFIF_NO_RESTART;
    if ((lBits != 8 && lBits != 24) || lWidth <= 0 || lStripHeight <= 0)
        return LXJFIF_BAD_ARGUMENT;
    int64_t w = lWidth, h = lStripHeight, llCount;
    // Counts the coding units in one strip, here of 8x8 pixels. The strip height must be a whole
    // number of unit rows, because a restart marker can stand only between units.
    if (lBits == 8 || lSampling == 0) {
        if (h % 8)
            return LXJFIF_BAD_ARGUMENT;
        llCount = (h + 7) / 8 * ((w + 7) / 8);
    } else if (lSampling == 1) {
        if (h % 8)
            return LXJFIF_BAD_ARGUMENT;
        llCount = (w + 15) / 16 * ((h + 7) / 8);
    } else if (lSampling == 2) {
        if (h % 16)
            return LXJFIF_BAD_ARGUMENT;
        llCount = (h + 15) / 16 * ((w + 7) / 8);
    } else if (lSampling == 3) {
        // Units of 16x16 pixels: a strip 2,480 wide and 64 high has 155 * 4 = 620.
        if (h % 16)
            return LXJFIF_BAD_ARGUMENT;
        llCount = (w + 15) / 16 * ((h + 15) / 16);
    } else {
        return LXJFIF_BAD_ARGUMENT;
    }
    *plOut = static_cast<int32_t>(std::min<int64_t>(llCount, INT32_MAX));
    // The DRI field has 16 bits. The count is still stored when it is too large, but the result
    // code tells the caller so.
    return llCount >= 65536 ? LXJFIF_INTERVAL_TOO_LARGE : LXJFIF_OK;
}

int LXJFIFGetQuantTbQuality(int32_t lQuality, int32_t lSampling, int32_t lComponents, uint8_t* pLuminance,
                            uint8_t* pChrominance)
{
    if (lQuality > 100 || !pLuminance || !pChrominance)
        return LXJFIF_BAD_ARGUMENT;
    // Maps quality 100 to 60. The branches below turn that into a strength that rises with
    // quality: quality 50 gives q = 30 and s = 20.
    int q = lQuality * 60 / 100;
    double s;
    if (q <= 10)
        s = std::trunc(((q + 40) * 0.22) * 100) / 100 + 1;
    else if (q <= 35)
        s = std::trunc(((q - 10) * 0.4) * 100) / 100 + 12;
    else if (q <= 50)
        s = std::trunc(((q - 35) * 0.53333336) * 100) / 100 + 22;
    else
        s = std::trunc((q - 50) * 0.7) + 30;
    // Weights the strength by how far the colour is subsampled, with a value of its own for gray.
    // Gray at quality 50 gives d = 12 and r = 11, so a base of 99 becomes 110 / 12, cut to 9.
    double w = lComponents == 1 ? 0.6 : (lSampling == 0 ? 0.25 : (lSampling == 3 ? 0.8 : 0.43));
    double d = w * s;
    double r = d > 1 ? std::trunc(d) - 1 : 0;
    auto entry = [&](uint8_t bBase) {
        double v = std::trunc((bBase + r) / d);
        return static_cast<uint8_t>(std::clamp(v, 4.0, 255.0));
    };
    for (uint32_t i = 0; i < LX_DQT_SIZE; ++i) {
        pLuminance[i] = entry(kLxDQTLuminance[i]);
        pChrominance[i] = entry(kLxDQTChrominance[i]);
    }
    return LXJFIF_OK;
}

int LXJFIFGetQuantTbQZ(int32_t lLevel, uint8_t* pLuminance, uint8_t* pChrominance)
{
    if (lLevel > 15 || !pLuminance || !pChrominance)
        return LXJFIF_BAD_ARGUMENT;
    // Maps level 15 to 78 and level 8 to 41, the fraction being cut off.
    int q = lLevel * 78 / 15;
    double b;
    // The divisor grows piece by piece with the level: about 1.69 at level 8 and 96.24 at level
    // 15. At low levels it falls below 1, and the tables become coarser than the base.
    if (q < 30)
        b = (0.021 * (q + 21)) * (0.021 * (q + 21));
    else if (q <= 54)
        b = (q - 29) * 0.045 / 25 * 32 + 1;
    else if (q < 70)
        b = (q - 54) * 1.5 / 15 * 20 + 1.44;
    else
        b = (q - 69) * 6.0 / 10 * 12 + 31.44;
    double r = b > 1 ? std::trunc(b) - 1 : 0;
    uint8_t bZigZagIndex[LX_DQT_SIZE];
    // Turns the zigzag table round: for an entry in natural order it gives the place in zigzag
    // order, on which the scaling below depends.
    for (uint8_t k = 0; k < LX_DQT_SIZE; ++k)
        bZigZagIndex[kLxZigZagToNatural[k]] = k;
    auto entry = [&](uint8_t bBase, uint32_t i) {
        double e = (bBase + r) / b;
        double v;
        // The seven lowest frequencies are cut to 0.9, places 7 to 15 to 0.95, and the rest only
        // lose their fraction. At level 8 a base of 99 gives 58 in the last group and 52 in the
        // first.
        if (bZigZagIndex[i] < 7)
            v = std::trunc(std::trunc(e) * 0.9 + 0.5);
        else if (bZigZagIndex[i] > 15)
            v = std::trunc(e);
        else
            v = std::trunc(std::trunc(e) * 0.95 + 0.5);
        // A quantizer of 0 would be invalid, so 1 is the floor here, lower than the 4 of the other
        // two table functions.
        return static_cast<uint8_t>(v >= 256 ? 255 : (v <= 0 ? 1 : v));
    };
    for (uint32_t i = 0; i < LX_DQT_SIZE; ++i) {
        pLuminance[i] = entry(kLxDQTLuminance[i], i);
        pChrominance[i] = entry(kLxDQTChrominance[i], i);
    }
    return LXJFIF_OK;
}

int LXJFIFGetVersion(int32_t lSize, char* pszBuffer)
{
    if (!pszBuffer || lSize <= 0)
        return 0;
    // Cleared first, so the copied text is terminated and a buffer too small for it ends up as an
    // empty string.
    std::memset(pszBuffer, 0, static_cast<size_t>(lSize));
    // The text needs its 6 characters and the terminator, so fewer than 7 bytes return 0. On
    // success the length without the terminator is returned.
    if (lSize < static_cast<int32_t>(sizeof kVersion))
        return 0;
    std::memcpy(pszBuffer, kVersion, sizeof kVersion - 1);
    return static_cast<int>(sizeof kVersion - 1);
}
