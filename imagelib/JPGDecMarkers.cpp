// The decoder's first stage: a stream's markers and segments parsed into a
// codec context, the scan's restart segments gathered with stuffing removed.
#include "imagelib/JPGDecoder.h"

#include "core/LXDrvByteOrder.h"
#include "imagelib/JPGInfoSettings.h"
#include "imagelib/JPGLibJPEG.h"
#include "imagelib/debug.h"

#include <climits>
#include <cstring>

namespace {

// Parses a JPEG stream into the context that the entropy stage decodes from. HeaderParser::Run
// walks the markers, hands segment bodies to the handlers for their types and ends in Finish,
// which checks what was gathered and builds the derived tables. A start of scan leads through Scan
// to CollectScanData, which uses WalkSegment to split the coded bytes into a linked list of
// restart segments. The handlers share the context and two modes: a description-only parse stops
// before the tables are needed, and a lenient one also accepts some frames that are not baseline.
constexpr char kQZModule[] = "JPGDecoder";


// False for -1 as well, so a segment that ran into the end of the data counts as the last one.
bool IsRestart(int32_t nTag) { return nTag >= JPG_RST0 && nTag <= JPG_RST7; }

// The end of one restart segment's entropy-coded bytes.
struct SegmentEnd {
    uint64_t ulEnd;      // the first FF of the marker that ends it, or the end of the data
    uint64_t ulLength;   // its bytes with stuffing removed
    int32_t nMarker;     // RSTn, EOI or DNL; -1 when the data ends first
    uint64_t ulNext;     // just after that marker
    // These bytes reach the bit reader as if they were coded data; the count serves only to log
    // them.
    int32_t nForeign;    // other markers met, kept with the data
};

// Walks the entropy-coded bytes from ulPos; with pOut, copies them there with
// FF 00 turned into FF and fill bytes dropped.
SegmentEnd WalkSegment(const uint8_t* p, uint64_t n, uint64_t ulPos, uint8_t* pOut)
{
    // For the bytes 12 FF 00 34 FF D0 the result is ulEnd 4, ulLength 3 (12 FF 34), nMarker D0 and
    // ulNext 6.
    SegmentEnd e{n, 0, -1, n, 0};
    for (;;) {
        // memchr finds the next FF, so the plain bytes between two of them are copied as one run.
        // ulPos may equal n here, when a marker was the last thing in the data; the search then
        // covers no bytes and the segment ends.
        const auto* pFF = static_cast<const uint8_t*>(std::memchr(p + ulPos, 0xFF, static_cast<size_t>(n - ulPos)));
        const uint64_t ulFF = pFF ? static_cast<uint64_t>(pFF - p) : n;
        if (pOut)
            std::memcpy(pOut + e.ulLength, p + ulPos, static_cast<size_t>(ulFF - ulPos));
        e.ulLength += ulFF - ulPos;
        if (ulFF >= n)
            return e;
        // Any number of FF bytes may stand before a marker code. r stops at the first other byte,
        // so FF FF D9 is read as EOI, with ulEnd at the first FF.
        uint64_t r = ulFF + 1;
        while (r < n && p[r] == 0xFF)
            ++r;
        // FF bytes with no code after them are left out of the data, and nMarker stays -1.
        if (r >= n) {
            e.ulEnd = ulFF;
            return e;
        }
        const uint8_t byCode = p[r];
        if (byCode == 0x00) {
            if (pOut)
                pOut[e.ulLength] = 0xFF;
            // Counted whether or not there is an output, so that the measuring walk and the
            // copying walk arrive at the same length.
            ++e.ulLength;
        } else if (IsRestart(byCode) || byCode == JPG_EOI || byCode == JPG_DNL) {
            e.ulEnd = ulFF;
            e.nMarker = byCode;
            e.ulNext = r + 1;
            return e;
        } else {
            if (pOut) {
                pOut[e.ulLength] = 0xFF;
                pOut[e.ulLength + 1] = byCode;
            }
            e.ulLength += 2;
            ++e.nForeign;
        }
        ulPos = r + 1;
    }
}

class HeaderParser {
public:
    // Keeps pointers to the context and the data without copying either; both must outlive Run.
    HeaderParser(QZJPGContext* ctx, const uint8_t* p, uint64_t n, bool blInfoOnly)
        : m_ctx(ctx), m_p(p), m_n(n), m_blInfoOnly(blInfoOnly), m_blLenient(blInfoOnly && jpgDoRunLibJPEG(0))
    {
    }
    int32_t Run();

private:
    // A segment's data after its length field.
    struct Body {
        const uint8_t* p;
        uint64_t n;
        // Big-endian and without a bounds check: the caller first makes sure that n is at least i
        // + 2, as with n >= 12 before Word(10).
        uint16_t Word(uint64_t i) const { return ReadDeviceWORD(p + i); }
    };

    int32_t ReadSegment(uint64_t* pulPos, Body* pBody);
    int32_t Frame(int32_t nTag, const Body& b);
    int32_t HuffmanTables(const Body& b);
    int32_t QuantTables(const Body& b);
    void Density(const Body& b);
    int32_t Exif(const Body& b);
    int32_t Scan(uint64_t* pulPos);
    int32_t CollectScanData(uint64_t ulFrom, uint64_t* pulPos);
    int32_t Finish();

    int32_t Damaged(const char* pszText)
    {
        QZLOG(QZ_LV_API, "Error!!%s. MSGOut: %d\n", pszText, QZ_ERR_DAMAGED_STREAM);
        return QZ_ERR_DAMAGED_STREAM;
    }
    int32_t Unsupported()
    {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_NOT_SUPPORTED);
        return QZ_ERR_NOT_SUPPORTED;
    }
    int32_t NotBaseline()
    {
        QZLOG(QZ_LV_API, "Error!! Lorvane JPEG only supports baseline Jpeg.\n");
        return QZ_ERR_NOT_SUPPORTED;
    }
    int32_t AllocationFailed(const char* pszWhat, int nSize)
    {
        if (nSize)
            QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %d\n", QZ_ERR_ALLOCATION, nSize);
        else
            QZLOG(QZ_LV_API, "Error!!MSGOut: %d, %s\n", QZ_ERR_ALLOCATION, pszWhat);
        return QZ_ERR_ALLOCATION;
    }

    QZJPGContext* m_ctx;
    const uint8_t* m_p;
    uint64_t m_n;
    bool m_blInfoOnly;
    bool m_blLenient;   // only the description is wanted, libjpeg-turbo decodes
    bool m_blSawScan = false;
    // Stays positive until Exif records a failure; Finish returns it only for a description-only
    // parse.
    int32_t m_nPending = QZ_OK;   // a failure after which the parse goes on
};

// Reads the length at *pulPos, which counts its own two bytes. With a length of 16 at position 4,
// the body is the 14 bytes from 6 on and the position moves to 20. On failure neither output is
// changed. The limits are compared by subtraction, so the sums cannot run past the data.
int32_t HeaderParser::ReadSegment(uint64_t* pulPos, Body* pBody)
{
    const uint64_t ulPos = *pulPos;
    if (ulPos > m_n || m_n - ulPos < 2)
        return QZ_ERR_DAMAGED_STREAM;
    const uint64_t ulLength = ReadDeviceWORD(m_p + ulPos);
    if (ulLength < 2 || ulLength > m_n - ulPos)
        return QZ_ERR_DAMAGED_STREAM;
    *pBody = Body{m_p + ulPos + 2, ulLength - 2};
    *pulPos = ulPos + ulLength;
    return QZ_OK;
}

int32_t HeaderParser::Run()
{
    uint64_t ulPos = 0;
    bool blAfterSegment = false;
    for (;;) {
        const uint64_t ulFrom = ulPos;
        const int32_t nTag = jpgReadJpegTag(m_p, &ulPos, m_n);
        if (nTag < 0) {
            // Right after a segment another marker must follow, so other bytes there mean a wrong
            // length. Elsewhere, or at the very end of the data, a missing marker just ends the
            // walk, and Finish decides whether enough was found.
            if (blAfterSegment && ulFrom < m_n)
                return Damaged("Damaged Jpeg header data");
            break;
        }
        blAfterSegment = false;
        if (nTag == JPG_EOI)
            break;
        // A scan's own restart markers are consumed by CollectScanData; this meets only those
        // outside the collected data, such as after a DNL.
        if (IsRestart(nTag)) {
            if (!m_blSawScan)
                return Damaged("Damaged Jpeg data");
            continue;
        }
        if (nTag == JPG_SOS) {
            const int32_t rc = Scan(&ulPos);
            if (rc < 0)
                return rc;
            continue;
        }
        // DHT (C4), C8 and CC lie inside the numeric range of the frame markers but do not start a
        // frame.
        const bool blFrame = nTag >= JPG_SOF0 && nTag <= JPG_SOF15 && nTag != JPG_DHT && nTag != 0xC8 && nTag != 0xCC;
        if (blFrame && nTag > JPG_SOF3)
            return Unsupported();
        const bool blSegment = blFrame || nTag == JPG_DHT || nTag == JPG_DQT || nTag == JPG_DRI ||
                               nTag == JPG_DNL || (nTag >= JPG_APP0 && nTag <= JPG_APP15);
        if (!blSegment)
            continue;   // SOI, COM and the rest: passed over without a length
        Body b{};
        if (ReadSegment(&ulPos, &b) < 0)
            return Damaged(blFrame ? "Damaged Jpeg data" : "Damaged Jpeg header data");
        blAfterSegment = true;
        int32_t rc = QZ_OK;
        if (blFrame)
            rc = Frame(nTag, b);
        else if (nTag == JPG_DHT)
            rc = HuffmanTables(b);
        else if (nTag == JPG_DQT)
            rc = QuantTables(b);
        else if (nTag == JPG_DRI || nTag == JPG_DNL) {
            // DNL gives the number of lines after the scan, for a frame header that left it 0.
            // That is why the height is checked in Finish and not in Frame.
            if (b.n < 2)
                return Damaged("Damaged Jpeg header data");
            (nTag == JPG_DRI ? m_ctx->nRestartInterval : m_ctx->nHeight) = b.Word(0);
        } else if (nTag == JPG_APP0)
            Density(b);
        else if (nTag == JPG_APP1)
            rc = Exif(b);
        else if (nTag == JPG_APP14) {
            // Adobe: transform 0 (and no flags in the byte before it) marks R, G, B.
            if (b.n >= 12)
                m_ctx->nNoTransform = b.Word(10) == 0 ? 1 : 0;
        }
        if (rc < 0)
            return rc;
    }
    return Finish();
}

// The body holds the precision, height, width and component count in 6 bytes, then 3 bytes per
// component: identifier, factors and quantisation table.
int32_t HeaderParser::Frame(int32_t nTag, const Body& b)
{
    if (b.n < 6)
        return Damaged("Damaged Jpeg data");
    const int32_t nComponents = b.p[5];
    if (b.p[0] != 8 || (nComponents != 1 && nComponents != 3))
        return Unsupported();
    if (b.n < 6 + 3 * uint64_t(nComponents))
        return Damaged("Damaged Jpeg data");
    for (int32_t c = 0; c < nComponents; ++c) {
        // The factor byte 0x21 gives h = 2 and v = 1. Factors above 2 are refused; the colour
        // stage's row converters exist only for shifts of 0 and 1.
        const uint8_t byFactors = b.p[7 + 3 * c], byQuant = b.p[8 + 3 * c];
        const int32_t h = byFactors >> 4, v = byFactors & 15;
        if (h < 1 || h > 2 || v < 1 || v > 2 || byQuant > 3)
            return Unsupported();
        m_ctx->Comp[c].nH = h;
        m_ctx->Comp[c].nV = v;
        m_ctx->Comp[c].nQuant = byQuant;
    }
    m_ctx->nPrecision = b.p[0];
    m_ctx->nHeight = b.Word(1);
    m_ctx->nWidth = b.Word(3);
    m_ctx->nComponents = nComponents;
    m_ctx->nFrameType = nTag;
    // Checked last, so the context already holds the size and frame type when a frame that is not
    // baseline is refused.
    if (nTag != JPG_SOF0 && !m_blLenient)
        return NotBaseline();
    return QZ_OK;
}

// One segment may hold several tables, each a class and id byte, 16 counts by code length, then
// the symbols. A table with 12 symbols takes 1 + 16 + 12 = 29 bytes, and i moves on by that much.
int32_t HeaderParser::HuffmanTables(const Body& b)
{
    if (m_blLenient)
        return QZ_OK;
    for (uint64_t i = 0; i < b.n;) {
        const uint8_t byClass = b.p[i];
        const int32_t nId = byClass & 15;
        if ((byClass >> 4) > 1 || nId > 3)
            return Unsupported();
        const uint64_t ulRest = b.n - i - 1;
        if (ulRest < 17)
            return Damaged("Damaged Jpeg header data");
        uint64_t ulCount = 0;
        for (int k = 0; k < 16; ++k)
            ulCount += b.p[i + 1 + k];
        // Symbols are bytes, so a table needs no more than 256 of them. The second test keeps the
        // copies below inside the segment.
        if (ulCount > 256 || 16 + ulCount > ulRest)
            return Damaged("Damaged Jpeg header data");
        // A reference to the context's slot: a new record belongs to the context at once, and a
        // table defined again reuses its record. The record is cleared first, so nothing of the
        // earlier definition remains.
        QZJPGHuffTable*& pTable = byClass >> 4 ? m_ctx->pAC[nId] : m_ctx->pDC[nId];
        if (!pTable && !(pTable = jpgNewRecord<QZJPGHuffTable>()))
            return AllocationFailed("", int(sizeof(QZJPGHuffTable)));
        *pTable = QZJPGHuffTable{};
        std::memcpy(pTable->byBits, b.p + i + 1, 16);
        std::memcpy(pTable->byValues, b.p + i + 17, static_cast<size_t>(ulCount));
        pTable->nCount = static_cast<int32_t>(ulCount);
        i += 17 + ulCount;
    }
    return QZ_OK;
}

int32_t HeaderParser::QuantTables(const Body& b)
{
    if (m_blLenient)
        return QZ_OK;
    // Each table is an id byte and 64 one-byte values, so two tables make 130 bytes.
    if (b.n % 65 != 0)
        return Damaged("Damaged Jpeg header data");
    for (uint64_t i = 0; i < b.n; i += 65) {
        const uint8_t byId = b.p[i];
        if (byId > 3)   // 8-bit tables 0..3 only
            return Unsupported();
        QZJPGQuantTable*& pTable = m_ctx->pQuant[byId];
        if (!pTable && !(pTable = jpgNewRecord<QZJPGQuantTable>()))
            return AllocationFailed("", int(sizeof(QZJPGQuantTable)));
        *pTable = QZJPGQuantTable{};
        // The file lists the values in zig-zag order; they are stored in natural order, the order
        // in which DecodeBlock indexes its multipliers.
        for (int k = 0; k < 64; ++k)
            pTable->byValue[pZz2Org[k]] = b.p[i + 1 + k];
    }
    return QZ_OK;
}

void HeaderParser::Density(const Body& b)
{
    // Cleared before the length test, so even a short APP0 undoes an earlier APP14. Of the two,
    // the later segment decides.
    m_ctx->nNoTransform = 0;
    if (b.n < 12)
        return;   // no density fields in this segment
    const uint8_t byUnit = b.p[7];
    const int32_t x = b.Word(8), y = b.Word(10);
    if (byUnit == 0 || byUnit == 1) {
        m_ctx->nXDensity = x;
        m_ctx->nYDensity = y;
    } else if (byUnit == 2) {   // dots per centimetre
        // 118 dots per centimetre give 299.72 + 0.5, cut to 300 per inch. An unknown unit leaves
        // the densities as they were.
        m_ctx->nXDensity = static_cast<int32_t>(x * 2.54 + 0.5);
        m_ctx->nYDensity = static_cast<int32_t>(y * 2.54 + 0.5);
    }
}

int32_t HeaderParser::Exif(const Body& b)
{
    if (!jpgIsExifHeader(b.p, b.n, true)) {
        // Not EXIF (XMP and the like): only a description-only parse fails on it.
        QZLOG(QZ_LV_API, "Error!!Damaged Jpeg data. MSGOut: %d\n", QZ_ERR_DAMAGED_STREAM);
        // Keeps the first failure and lets the parse go on, so the other fields are still filled
        // in.
        if (m_nPending > 0)
            m_nPending = QZ_ERR_DAMAGED_STREAM;
        return QZ_OK;
    }
    QZTiffBlock tiff;
    uint32_t dwIFD = 0;
    // Offsets inside the block count from the TIFF header, just after the EXIF header; the one at
    // byte 4 leads to the first directory.
    if (!tiff.Open(b.p + QZ_EXIF_HEADER_SIZE, b.n - QZ_EXIF_HEADER_SIZE) || !tiff.DWord(4, &dwIFD))
        return Damaged("Damaged Jpeg data");
    const int32_t rc = tiff.ForEachEntry(dwIFD, [&](uint16_t wTag, uint32_t, uint64_t ulEntry) {
        if (wTag != QZ_EXIF_TAG_XRESOLUTION && wTag != QZ_EXIF_TAG_YRESOLUTION)
            return int32_t(QZ_OK);
        uint32_t dwAt = 0, dwNumerator = 0, dwDenominator = 0;
        // A resolution is a fraction of two 32-bit numbers, too long for the entry's 4-byte value
        // field, so that field holds its offset. The sum is widened to 64 bits so that an offset
        // near 2^32 cannot wrap.
        if (!tiff.DWord(ulEntry + 8, &dwAt) || !tiff.DWord(dwAt, &dwNumerator) ||
            !tiff.DWord(uint64_t(dwAt) + 4, &dwDenominator))
            return int32_t(QZ_ERR_DAMAGED_STREAM);
        // Whole numbers only: 720000 / 10000 gives 72. A zero denominator takes the numerator as
        // it is, and the result is capped because the density fields are signed.
        const uint32_t dw = dwDenominator ? dwNumerator / dwDenominator : dwNumerator;
        (wTag == QZ_EXIF_TAG_XRESOLUTION ? m_ctx->nXDensity : m_ctx->nYDensity) =
            dw > uint32_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(dw);
        return int32_t(QZ_OK);
    });
    return rc < 0 ? Damaged("Damaged Jpeg data") : QZ_OK;
}

int32_t HeaderParser::Scan(uint64_t* pulPos)
{
    if (m_ctx->nFrameType != JPG_SOF0) {
        if (m_blLenient) {
            // libjpeg-turbo decodes it; only the end of the stream is left to find.
            if (m_n > 8 && m_n - 8 > *pulPos)
                *pulPos = m_n - 8;
            return QZ_OK;
        }
        return NotBaseline();
    }
    Body b{};
    // The body is the component count, two bytes per component and three spectral bytes: 1 + 6 + 3
    // = 10 for three components. The test for an empty body must come before the count is read.
    if (ReadSegment(pulPos, &b) < 0 || b.n < 1 || b.n < 1 + 2 * uint64_t(b.p[0]) + 3)
        return Damaged("Damaged Jpeg header data");
    const int32_t nComponents = b.p[0];
    // The entropy stage takes the blocks of all components from each MCU, so a frame split over
    // several scans cannot be decoded.
    if (nComponents != m_ctx->nComponents)
        return Unsupported();
    // In frame order; T.81 has the scan list its components so.
    for (int32_t c = 0; c < nComponents; ++c) {
        const uint8_t byTables = b.p[2 + 2 * c];
        if ((byTables >> 4) > 3 || (byTables & 15) > 3)
            return Unsupported();
        m_ctx->Comp[c].nDC = byTables >> 4;
        m_ctx->Comp[c].nAC = byTables & 15;
    }
    const uint8_t* pSpectral = b.p + 1 + 2 * nComponents;
    // DecodeBlock fills a whole block in one pass, so the scan must cover terms 0 to 63 with no
    // successive approximation.
    if (pSpectral[0] != 0 || pSpectral[1] != 63 || pSpectral[2] != 0)
        return Unsupported();
    m_blSawScan = true;
    // A later scan replaces an earlier one.
    jpgFreeECS(m_ctx->pFirstECS);
    // Reset together with the freed list: the counts must start at 0 again for the restart order
    // test, and no pointer may be left to the old nodes.
    m_ctx->pFirstECS = m_ctx->pCurrentECS = nullptr;
    m_ctx->nECSCount = 0;
    m_ctx->nECSSkip = 0;
    return CollectScanData(*pulPos, pulPos);
}

// One node per restart segment, each allocated for its own bytes; *pulPos
// ends at the marker that ended the scan (EOI or DNL), for the walk.
int32_t HeaderParser::CollectScanData(uint64_t ulFrom, uint64_t* pulPos)
{
    *pulPos = m_n;
    // No node is made here; outside the lenient mode Finish then reports that there is no ECS
    // data.
    if (ulFrom >= m_n)
        return QZ_OK;
    QZJPGECS** ppLink = &m_ctx->pFirstECS;
    int32_t nRestart = -1;   // the marker before the segment: none before the first
    for (uint64_t ulPos = ulFrom;;) {
        // The first walk only measures, so that the node can be allocated to fit; the second, from
        // the same position, fills it.
        const SegmentEnd e = WalkSegment(m_p, m_n, ulPos, nullptr);
        if (e.nForeign)
            QZLOG(QZ_LV_API, "Error!!Damaged Jpeg data\n");
        QZJPGECS* pECS = jpgAllocateFirstECS(&m_ctx->nECSCount, e.ulLength);
        if (!pECS)
            return AllocationFailed("Allocate ECS", 0);
        WalkSegment(m_p, m_n, ulPos, pECS->pData);
        pECS->ulLength = e.ulLength;
        // RST0 to RST7 in turn; a gap or a repeat means lost or foreign data.
        pECS->blOutOfTurn = nRestart >= 0 && nRestart != (m_ctx->nECSCount - 2) % 8;
        *ppLink = pECS;
        // Each node is linked before the next is made, so a later failure leaves the finished ones
        // in the context's list.
        ppLink = &pECS->pNext;
        if (!IsRestart(e.nMarker)) {
            // The position goes back to the marker itself, so Run reads it: EOI ends the walk, DNL
            // is parsed as a segment.
            if (e.nMarker >= 0)
                *pulPos = e.ulEnd;
            return QZ_OK;
        }
        // The marker that ended this segment is the one before the next. After RST0 comes the
        // second node, for which (2 - 2) % 8 = 0 is the number expected.
        nRestart = e.nMarker - JPG_RST0;
        ulPos = e.ulNext;
    }
}

int32_t HeaderParser::Finish()
{
    QZJPGContext* ctx = m_ctx;
    if (ctx->nComponents < 1 || ctx->nWidth < 1 || ctx->nHeight < 1 || ctx->nPrecision < 8)
        return Damaged("Damaged Jpeg header data");
    // A single-component scan is coded block by block, whatever its factors say.
    if (ctx->nComponents == 1)
        ctx->Comp[0].nH = ctx->Comp[0].nV = 1;
    int32_t nMaxH = 1, nMaxV = 1;
    for (int32_t c = 0; c < ctx->nComponents; ++c) {
        nMaxH = ctx->Comp[c].nH > nMaxH ? ctx->Comp[c].nH : nMaxH;
        nMaxV = ctx->Comp[c].nV > nMaxV ? ctx->Comp[c].nV : nMaxV;
    }
    ctx->nMCUWidth = 8 * nMaxH;
    ctx->nMCUHeight = 8 * nMaxV;
    // A single empty segment counts as no data. With several segments, an empty one is let through
    // here.
    if (!m_blLenient && (!ctx->pFirstECS || ctx->nECSCount < 1 || (ctx->nECSCount == 1 && ctx->pFirstECS->ulLength == 0))) {
        QZLOG(QZ_LV_API, "Error!!Damaged Jpeg header data. No ECS data. MSGOut: %d\n", QZ_ERR_DAMAGED_STREAM);
        return QZ_ERR_DAMAGED_STREAM;
    }
    // Tables are neither required nor built for a description, so a context parsed this way is not
    // ready for decoding.
    if (m_blInfoOnly)
        return m_nPending;

    for (int32_t c = 0; c < ctx->nComponents; ++c) {
        QZJPGComponent& comp = ctx->Comp[c];
        // With luminance at 2 x 2 and chroma at 1 x 1 the steps are 1 and 2 in both directions,
        // for an MCU of 16 x 16.
        comp.nStepH = nMaxH / comp.nH;
        comp.nStepV = nMaxV / comp.nV;
        // The entropy stage follows these table pointers without testing them, so each component's
        // tables must exist by now. The ids are tested before they are used as indices.
        if (comp.nQuant > 3 || comp.nDC > 3 || comp.nAC > 3 || !ctx->pQuant[comp.nQuant] || !ctx->pDC[comp.nDC] ||
            !ctx->pAC[comp.nAC])
            return Damaged("Damaged Jpeg header data");
    }
    // Built only after the walk, when later definitions have replaced earlier ones. A Huffman
    // table that fails to build stops the parse even if no component uses it.
    for (int i = 0; i < 4; ++i) {
        if (ctx->pQuant[i])
            jpgBuildQuantTb(0, ctx->pQuant[i], 12);
        if ((ctx->pDC[i] && jpgBuildHuffTb(ctx->pDC[i]) < 0) || (ctx->pAC[i] && jpgBuildHuffTb(ctx->pAC[i]) < 0))
            return Damaged("Damaged Jpeg header data");
    }
    // The starting point for jpgDecodeMCUs, which moves both on as it decodes.
    ctx->pCurrentECS = ctx->pFirstECS;
    ctx->nNextMCU = 0;
    return QZ_OK;
}

} // namespace

// Returns a positive value on success and a negative code on failure. The context is not cleared
// here: fields the stream does not set keep their values, and whatever was allocated before a
// failure stays in it.
int32_t jpgReadJFIFInfo(QZJPGContext* pContext, const uint8_t* pData, uint64_t ulSize, int32_t lInfoOnly)
{
    if (!pContext || !pData || ulSize == 0)
        return QZ_ERR_PARAMETER;
    return HeaderParser(pContext, pData, ulSize, lInfoOnly != 0).Run();
}
