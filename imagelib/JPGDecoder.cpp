#include "imagelib/JPGDecoder.h"

#include "core/LXDrvByteOrder.h"
#include "imagelib/JPGInfoSettings.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/debug.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kQZModule[] = "JPGDecoder";

constexpr int32_t kMaxDCCategory = 11;   // 8-bit baseline
constexpr int32_t kMaxACSize = 10;
// A DC value no 8-bit encoder makes; a predictor beyond it is damaged data.
constexpr int32_t kMaxDC = 32767;
// The dequantised DC term is held within this bound; with AC sizes of at most
// 10 no sum of either pass of the inverse DCT can then overflow (the worst
// row sum stays below 2^31 by half). An encoder's terms stay far below it.
constexpr int32_t kMaxTerm = 1 << 20;
// Bytes one block can take at most: a DC code and its 11 bits, 63 AC codes
// of at most 16 bits with 10 bits each.
constexpr uint64_t kBlockBound = (16 + 11 + 63 * 26 + 7) / 8;

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int32_t ClampTerm(int32_t v) { return v < -kMaxTerm ? -kMaxTerm : v > kMaxTerm ? kMaxTerm : v; }

// ---------------------------------------------------------------------------
// Colour conversion at 12 bits: for chroma c, k x (c - 128) with
// k = (int)(x x 4096 + 0.5); red and blue shifted already.

constexpr int32_t jpgFix12(double x) { return static_cast<int32_t>(x * 4096 + 0.5); }
constexpr int32_t kCrToR = jpgFix12(1.402), kCbToG = jpgFix12(-0.34414);
constexpr int32_t kCrToG = jpgFix12(-0.71414), kCbToB = jpgFix12(1.772);
static_assert(kCrToR == 5743 && kCbToG == -1409 && kCrToG == -2924 && kCbToB == 7258, "truncated toward zero");

struct YCbCrTables {
    int32_t nCrR[256], nCbB[256], nCbG[256], nCrG[256];
    constexpr YCbCrTables() : nCrR(), nCbB(), nCbG(), nCrG()
    {
        for (int c = 0; c < 256; ++c) {
            nCrR[c] = (kCrToR * (c - 128)) >> 12;
            nCbB[c] = (kCbToB * (c - 128)) >> 12;
            nCbG[c] = kCbToG * (c - 128);
            nCrG[c] = kCrToG * (c - 128);
        }
    }
};
constexpr YCbCrTables jpgYCbCr;

// ---------------------------------------------------------------------------
// Header parse

bool IsRestart(int32_t nTag) { return nTag >= JPG_RST0 && nTag <= JPG_RST7; }

// The end of one restart segment's entropy-coded bytes.
struct SegmentEnd {
    uint64_t ulEnd;      // the first FF of the marker that ends it, or the end of the data
    uint64_t ulLength;   // its bytes with stuffing removed
    int32_t nMarker;     // RSTn, EOI or DNL; -1 when the data ends first
    uint64_t ulNext;     // just after that marker
    int32_t nForeign;    // other markers met, kept with the data
};

// Walks the entropy-coded bytes from ulPos; with pOut, copies them there with
// FF 00 turned into FF and fill bytes dropped.
SegmentEnd WalkSegment(const uint8_t* p, uint64_t n, uint64_t ulPos, uint8_t* pOut)
{
    SegmentEnd e{n, 0, -1, n, 0};
    for (;;) {
        const auto* pFF = static_cast<const uint8_t*>(std::memchr(p + ulPos, 0xFF, static_cast<size_t>(n - ulPos)));
        const uint64_t ulFF = pFF ? static_cast<uint64_t>(pFF - p) : n;
        if (pOut)
            std::memcpy(pOut + e.ulLength, p + ulPos, static_cast<size_t>(ulFF - ulPos));
        e.ulLength += ulFF - ulPos;
        if (ulFF >= n)
            return e;
        uint64_t r = ulFF + 1;
        while (r < n && p[r] == 0xFF)
            ++r;
        if (r >= n) {
            e.ulEnd = ulFF;
            return e;
        }
        const uint8_t byCode = p[r];
        if (byCode == 0x00) {
            if (pOut)
                pOut[e.ulLength] = 0xFF;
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
    int32_t m_nPending = QZ_OK;   // a failure after which the parse goes on
};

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
            if (blAfterSegment && ulFrom < m_n)
                return Damaged("Damaged Jpeg header data");
            break;
        }
        blAfterSegment = false;
        if (nTag == JPG_EOI)
            break;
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
    if (nTag != JPG_SOF0 && !m_blLenient)
        return NotBaseline();
    return QZ_OK;
}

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
        if (ulCount > 256 || 16 + ulCount > ulRest)
            return Damaged("Damaged Jpeg header data");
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
        for (int k = 0; k < 64; ++k)
            pTable->byValue[pZz2Org[k]] = b.p[i + 1 + k];
    }
    return QZ_OK;
}

void HeaderParser::Density(const Body& b)
{
    m_ctx->nNoTransform = 0;
    if (b.n < 12)
        return;   // no density fields in this segment
    const uint8_t byUnit = b.p[7];
    const int32_t x = b.Word(8), y = b.Word(10);
    if (byUnit == 0 || byUnit == 1) {
        m_ctx->nXDensity = x;
        m_ctx->nYDensity = y;
    } else if (byUnit == 2) {   // dots per centimetre
        m_ctx->nXDensity = static_cast<int32_t>(x * 2.54 + 0.5);
        m_ctx->nYDensity = static_cast<int32_t>(y * 2.54 + 0.5);
    }
}

int32_t HeaderParser::Exif(const Body& b)
{
    if (!jpgIsExifHeader(b.p, b.n, true)) {
        // Not EXIF (XMP and the like): only a description-only parse fails on it.
        QZLOG(QZ_LV_API, "Error!!Damaged Jpeg data. MSGOut: %d\n", QZ_ERR_DAMAGED_STREAM);
        if (m_nPending > 0)
            m_nPending = QZ_ERR_DAMAGED_STREAM;
        return QZ_OK;
    }
    QZTiffBlock tiff;
    uint32_t dwIFD = 0;
    if (!tiff.Open(b.p + QZ_EXIF_HEADER_SIZE, b.n - QZ_EXIF_HEADER_SIZE) || !tiff.DWord(4, &dwIFD))
        return Damaged("Damaged Jpeg data");
    const int32_t rc = tiff.ForEachEntry(dwIFD, [&](uint16_t wTag, uint32_t, uint64_t ulEntry) {
        if (wTag != QZ_EXIF_TAG_XRESOLUTION && wTag != QZ_EXIF_TAG_YRESOLUTION)
            return int32_t(QZ_OK);
        uint32_t dwAt = 0, dwNumerator = 0, dwDenominator = 0;
        if (!tiff.DWord(ulEntry + 8, &dwAt) || !tiff.DWord(dwAt, &dwNumerator) ||
            !tiff.DWord(uint64_t(dwAt) + 4, &dwDenominator))
            return int32_t(QZ_ERR_DAMAGED_STREAM);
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
    if (ReadSegment(pulPos, &b) < 0 || b.n < 1 || b.n < 1 + 2 * uint64_t(b.p[0]) + 3)
        return Damaged("Damaged Jpeg header data");
    const int32_t nComponents = b.p[0];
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
    if (pSpectral[0] != 0 || pSpectral[1] != 63 || pSpectral[2] != 0)
        return Unsupported();
    m_blSawScan = true;
    // A later scan replaces an earlier one.
    jpgFreeECS(m_ctx->pFirstECS);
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
    if (ulFrom >= m_n)
        return QZ_OK;
    QZJPGECS** ppLink = &m_ctx->pFirstECS;
    int32_t nRestart = -1;   // the marker before the segment: none before the first
    for (uint64_t ulPos = ulFrom;;) {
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
        ppLink = &pECS->pNext;
        if (!IsRestart(e.nMarker)) {
            if (e.nMarker >= 0)
                *pulPos = e.ulEnd;
            return QZ_OK;
        }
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
    if (!m_blLenient && (!ctx->pFirstECS || ctx->nECSCount < 1 || (ctx->nECSCount == 1 && ctx->pFirstECS->ulLength == 0))) {
        QZLOG(QZ_LV_API, "Error!!Damaged Jpeg header data. No ECS data. MSGOut: %d\n", QZ_ERR_DAMAGED_STREAM);
        return QZ_ERR_DAMAGED_STREAM;
    }
    if (m_blInfoOnly)
        return m_nPending;

    for (int32_t c = 0; c < ctx->nComponents; ++c) {
        QZJPGComponent& comp = ctx->Comp[c];
        comp.nStepH = nMaxH / comp.nH;
        comp.nStepV = nMaxV / comp.nV;
        if (comp.nQuant > 3 || comp.nDC > 3 || comp.nAC > 3 || !ctx->pQuant[comp.nQuant] || !ctx->pDC[comp.nDC] ||
            !ctx->pAC[comp.nAC])
            return Damaged("Damaged Jpeg header data");
    }
    for (int i = 0; i < 4; ++i) {
        if (ctx->pQuant[i])
            jpgBuildQuantTb(0, ctx->pQuant[i], 12);
        if ((ctx->pDC[i] && jpgBuildHuffTb(ctx->pDC[i]) < 0) || (ctx->pAC[i] && jpgBuildHuffTb(ctx->pAC[i]) < 0))
            return Damaged("Damaged Jpeg header data");
    }
    ctx->pCurrentECS = ctx->pFirstECS;
    ctx->nNextMCU = 0;
    return QZ_OK;
}

// ---------------------------------------------------------------------------
// Entropy decoding

int32_t DamagedData(const char* pszStep)
{
    QZLOG_AT(QZ_LV_API, pszStep, "Error!!Damaged Jpeg data. MSGOut: %d\n", QZ_ERR_DAMAGED_DATA);
    return QZ_ERR_DAMAGED_DATA;
}

// Bits of a segment, most significant first, through a 64-bit buffer.
// Markers and stuffing were taken out and a segment keeps QZ_ECS_SPARE zeroed
// bytes, so 8 bytes can be loaded from any byte up to its end; beyond it only
// zeros follow.
struct BitReader {
    const uint8_t* pData;
    uint64_t ulLength;   // bytes of the segment
    uint64_t ulNext;     // the next byte to load (may run past the end)
    uint64_t ulBuffer;   // the next bits, the loaded ones first
    int32_t nBits;       // bits loaded

    explicit BitReader(const QZJPGECS* pECS)
        : pData(pECS->pData), ulLength(pECS->ulLength), ulNext(pECS->ulBytes), ulBuffer(0), nBits(0)
    {
        Fill();
        Take(pECS->nBit);
    }
    // Bits taken so far.
    uint64_t Position() const { return ulNext * 8 - uint64_t(nBits); }
    bool AtEnd() const { return (Position() >> 3) >= ulLength; }
    // At least 56 bits loaded.
    void Fill()
    {
        uint64_t w;
        std::memcpy(&w, pData + (ulNext < ulLength ? ulNext : ulLength), sizeof w);
        ulBuffer |= __builtin_bswap64(w) >> nBits;
        ulNext += uint64_t(63 - nBits) >> 3;
        nBits |= 56;
    }
    void Take(int32_t n)
    {
        ulBuffer <<= n;
        nBits -= n;
    }
    void Save(QZJPGECS* pECS) const
    {
        pECS->ulBytes = Position() >> 3;
        pECS->nBit = static_cast<int32_t>(Position() & 7);
    }
};

// The code that starts the bits: its length << 8 | its symbol, or 0 when no
// code does. Codes of up to 8 bits come from the fast table; longer ones are
// searched among the codes with the same count of leading one bits.
__attribute__((noinline)) uint32_t DecodeLongSymbol(const QZJPGHuffTable* t, uint64_t ulBits)
{
    const int32_t nOnes = ~ulBits ? __builtin_clzll(~ulBits) : 64;
    if (nOnes >= 16)
        return 0;
    const int32_t nEnd = t->wClassStart[nOnes + 1] > t->wClassStart[nOnes] ? t->wClassStart[nOnes + 1] : t->nCount;
    for (int32_t i = t->wClassStart[nOnes]; i < nEnd && i < t->nCount; ++i) {
        const uint32_t nSize = t->bySize[i];
        if (nSize > 8 && (ulBits >> (64 - nSize)) == t->wCode[i])
            return nSize << 8 | t->byValues[i];
    }
    return 0;
}

inline uint32_t DecodeSymbol(const QZJPGHuffTable* t, uint64_t ulBits)
{
    const uint16_t wFast = t->wFast[ulBits >> 56];
    return __builtin_expect(wFast != 0, 1) ? wFast : DecodeLongSymbol(t, ulBits);
}

// The s bits after a code of nLength bits, extended to a signed value (T.81
// F.2.2.1): below 2^(s-1) they stand for v - 2^s + 1. Without a branch, as
// the sign of a term cannot be foreseen.
inline int32_t Extend(uint64_t ulBits, int32_t nLength, int32_t s)
{
    const int32_t v = static_cast<int32_t>((ulBits << nLength) >> (64 - s));
    const int32_t nBelow = (v - (1 << (s - 1))) >> 31;
    return v + (nBelow & (1 - (1 << s)));
}

// One block: dequantised terms in natural order, and the zig-zag index of the
// last one that is not 0. The terms were all 0 on entry. Unless CHECKED, the
// segment is known to hold more than the block can take.
template <bool CHECKED>
int32_t DecodeBlock(BitReader& reader, const QZJPGHuffTable* dc, const QZJPGHuffTable* ac, const int32_t* pMul,
                    int32_t* pnPredictor, int32_t* pTerms, int32_t* pnLast)
{
    BitReader br = reader;   // a local copy stays in registers: the term stores cannot reach it
    if (CHECKED && br.AtEnd())
        return DamagedData("jpgDecodingDCFirst");
    br.Fill();
    const uint32_t dwDC = DecodeSymbol(dc, br.ulBuffer);
    const int32_t nLength = int32_t(dwDC >> 8), s = int32_t(dwDC & 0xFF);
    if (dwDC == 0 || s > kMaxDCCategory)
        return DamagedData("jpgDecodingDCFirst");
    const int32_t nDC = *pnPredictor + (s ? Extend(br.ulBuffer, nLength, s) : 0);
    if (nDC > kMaxDC || nDC < -kMaxDC)
        return DamagedData("jpgDecodingDCFirst");
    *pnPredictor = nDC;
    br.Take(nLength + s);
    pTerms[0] = ClampTerm(nDC * pMul[0]);

    int32_t nLast = 0, rc = QZ_OK;
    for (int32_t k = 1; k < 64;) {
        if (CHECKED && br.AtEnd())
            break;   // the rest stay 0
        if (br.nBits < 32)   // a code and its bits take at most 26
            br.Fill();
        const int32_t nFast = ac->nFastAC[br.ulBuffer >> (64 - QZ_HUFF_FAST_AC_BITS)];
        if (nFast && k + ((nFast >> 4) & 15) <= 63) {
            k += (nFast >> 4) & 15;
            const int32_t z = pZz2Org[k];
            pTerms[z] = (nFast >> 8) * pMul[z];
            nLast = k++;
            br.Take(nFast & 15);
            continue;
        }
        const uint32_t dwAC = DecodeSymbol(ac, br.ulBuffer);
        const int32_t nCode = int32_t(dwAC >> 8), nSymbol = int32_t(dwAC & 0xFF);
        const int32_t r = nSymbol >> 4, a = nSymbol & 15;
        if (__builtin_expect(a != 0 && a <= kMaxACSize && k + r <= 63, 1)) {
            k += r;
            const int32_t z = pZz2Org[k];
            pTerms[z] = Extend(br.ulBuffer, nCode, a) * pMul[z];
            nLast = k++;
            br.Take(nCode + a);
            continue;
        }
        if (dwAC == 0) {
            rc = DamagedData("jpgDecodingHuff");
            break;
        }
        br.Take(nCode);
        if (nSymbol == 0x00)   // end of block
            break;
        if (nSymbol == 0xF0 && k + 16 <= 64) {   // sixteen zeros
            k += 16;
        } else if (a == 0 && nSymbol != 0xF0 && k + r <= 63) {   // a run ending on a zero term
            k += r + 1;
        } else {
            rc = DamagedData("jpgDecodingHuff");
            break;
        }
    }
    reader = br;
    *pnLast = nLast;
    return rc;
}

// ---------------------------------------------------------------------------
// Inverse DCT: the fast integer scheme (Arai, Agui, Nakajima) with 8-bit
// constants, products shifted without rounding, columns first, then rows
// shifted right by 5. Products are exact (64 bits); the bounded terms keep
// every sum inside 32 bits.

constexpr int32_t FIX_1_082392200 = 277, FIX_1_414213562 = 362, FIX_1_847759065 = 473, FIX_2_613125930 = 669;

struct ScalarOps {
    using V = int32_t;
    static V Add(V a, V b) { return a + b; }
    static V Sub(V a, V b) { return a - b; }
    static V Neg(V a) { return -a; }
    template <int32_t C>
    static V Mul(V v)
    {
        return static_cast<int32_t>((int64_t(v) * C) >> 8);
    }
};

#if defined(__SSE2__)
// Four lanes of 32 bits. A product is taken unsigned in 64 bits from v + 2^31,
// so that floor(v x c / 256) = floor((v + 2^31) x c / 256) - 2^23 x c exactly.
struct VectorOps {
    using V = __m128i;
    static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V Neg(V a) { return _mm_sub_epi32(_mm_setzero_si128(), a); }
    template <int32_t C>
    static V Mul(V v)
    {
        static_assert(C > 0 && C < 1024, "an unsigned 8-bit fraction");
        const __m128i c = _mm_set1_epi32(C);
        const __m128i u = _mm_xor_si128(v, _mm_set1_epi32(INT32_MIN));
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(u, c), 8);
        const __m128i odd = _mm_slli_epi64(_mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(u, 32), c), 8), 32);
        const __m128i both = _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), odd);
        return _mm_sub_epi32(both, _mm_set1_epi32(static_cast<int32_t>(uint32_t(C) << 23)));   // modulo 2^32
    }
};

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}
#endif

// One pass over eight inputs, in the order of libjpeg's fast integer inverse DCT.
template <class Ops>
inline void IDCT1D(const typename Ops::V (&in)[8], typename Ops::V (&out)[8])
{
    using V = typename Ops::V;
    const V tmp10 = Ops::Add(in[0], in[4]), tmp11 = Ops::Sub(in[0], in[4]);
    const V tmp13 = Ops::Add(in[2], in[6]);
    const V tmp12 = Ops::Sub(Ops::template Mul<FIX_1_414213562>(Ops::Sub(in[2], in[6])), tmp13);
    const V tmp0 = Ops::Add(tmp10, tmp13), tmp3 = Ops::Sub(tmp10, tmp13);
    const V tmp1 = Ops::Add(tmp11, tmp12), tmp2 = Ops::Sub(tmp11, tmp12);

    const V z13 = Ops::Add(in[5], in[3]), z10 = Ops::Sub(in[5], in[3]);
    const V z11 = Ops::Add(in[1], in[7]), z12 = Ops::Sub(in[1], in[7]);
    const V tmp7 = Ops::Add(z11, z13);
    const V t11 = Ops::template Mul<FIX_1_414213562>(Ops::Sub(z11, z13));
    const V z5 = Ops::template Mul<FIX_1_847759065>(Ops::Add(z10, z12));
    const V t10 = Ops::Sub(Ops::template Mul<FIX_1_082392200>(z12), z5);
    const V t12 = Ops::Add(Ops::template Mul<FIX_2_613125930>(Ops::Neg(z10)), z5);   // z10 x -2.613
    const V tmp6 = Ops::Sub(t12, tmp7), tmp5 = Ops::Sub(t11, tmp6), tmp4 = Ops::Add(t10, tmp5);

    out[0] = Ops::Add(tmp0, tmp7);
    out[7] = Ops::Sub(tmp0, tmp7);
    out[1] = Ops::Add(tmp1, tmp6);
    out[6] = Ops::Sub(tmp1, tmp6);
    out[2] = Ops::Add(tmp2, tmp5);
    out[5] = Ops::Sub(tmp2, tmp5);
    out[4] = Ops::Add(tmp3, tmp4);
    out[3] = Ops::Sub(tmp3, tmp4);
}

inline uint8_t Sample(int32_t v) { return Clamp255((v >> 5) + 128); }

#if defined(__SSE2__)
// Four columns at once; rows turned into columns between the passes and back.
void InverseDCTVector(const int32_t* pTerms, uint8_t* pOut, int64_t lPitch)
{
    __m128i in[2][8], ws[2][8];   // [columns 0-3 | 4-7][row]
    for (int h = 0; h < 2; ++h) {
        for (int r = 0; r < 8; ++r)
            in[h][r] = _mm_load_si128(reinterpret_cast<const __m128i*>(pTerms + r * 8 + h * 4));
        IDCT1D<VectorOps>(in[h], ws[h]);
    }
    for (int v = 0; v < 2; ++v) {   // rows 0-3, then 4-7
        __m128i cols[8], out[8];
        for (int h = 0; h < 2; ++h) {
            for (int i = 0; i < 4; ++i)
                cols[h * 4 + i] = ws[h][v * 4 + i];
            Transpose4(cols[h * 4], cols[h * 4 + 1], cols[h * 4 + 2], cols[h * 4 + 3]);
        }
        IDCT1D<VectorOps>(cols, out);
        Transpose4(out[0], out[1], out[2], out[3]);
        Transpose4(out[4], out[5], out[6], out[7]);
        const __m128i k128 = _mm_set1_epi32(128);
        for (int i = 0; i < 4; ++i) {
            const __m128i lo = _mm_add_epi32(_mm_srai_epi32(out[i], 5), k128);
            const __m128i hi = _mm_add_epi32(_mm_srai_epi32(out[4 + i], 5), k128);
            const __m128i w = _mm_packs_epi32(lo, hi);   // saturating to 16 bits, then to 0..255
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pOut + (v * 4 + i) * lPitch), _mm_packus_epi16(w, w));
        }
    }
}
#endif

} // namespace

void jpgInverseDCT(const int32_t* pTerms, int32_t nLast, uint8_t* pOut, int64_t lPitch)
{
    if (nLast == 0) {   // DC alone: one value
        const uint8_t by = Sample(pTerms[0]);
        for (int r = 0; r < 8; ++r)
            std::memset(pOut + r * lPitch, by, 8);
        return;
    }
#if defined(__SSE2__)
    InverseDCTVector(pTerms, pOut, lPitch);
#else
    int32_t ws[64];
    for (int c = 0; c < 8; ++c) {
        const int32_t* p = pTerms + c;
        int32_t in[8], out[8];
        for (int r = 0; r < 8; ++r)
            in[r] = p[r * 8];
        IDCT1D<ScalarOps>(in, out);
        for (int r = 0; r < 8; ++r)
            ws[r * 8 + c] = out[r];
    }
    for (int r = 0; r < 8; ++r) {
        int32_t in[8], out[8];
        std::memcpy(in, ws + r * 8, sizeof in);
        IDCT1D<ScalarOps>(in, out);
        for (int i = 0; i < 8; ++i)
            pOut[r * lPitch + i] = Sample(out[i]);
    }
#endif
}

namespace {

// MCUs nCol .. nCol + nCount - 1 of the row from one segment, at its
// position, into the row's planes; the segment's position, predictors and
// MCU count move on. Returns how many were decoded; *prc gets 1 or the
// failure that stopped the run.
int32_t jpgDecodeMCU(QZJPGECS* pECS, const QZJPGContext* ctx, const QZJPGSamples& row, int32_t nCol,
                     int32_t nCount, int32_t* prc)
{
    BitReader br(pECS);
    alignas(32) int32_t terms[64] = {};
    int32_t nBlocks = 0;
    for (int32_t c = 0; c < ctx->nComponents; ++c)
        nBlocks += ctx->Comp[c].nH * ctx->Comp[c].nV;
    int32_t rc = QZ_OK, nDone = 0;
    for (; nDone < nCount && rc > 0; ++nDone) {
        const uint64_t ulAt = br.Position() >> 3;
        const bool blRoom = ulAt < br.ulLength && br.ulLength - ulAt > uint64_t(nBlocks) * kBlockBound;
        for (int32_t c = 0; c < ctx->nComponents && rc > 0; ++c) {
            const QZJPGComponent& comp = ctx->Comp[c];
            const QZJPGHuffTable* dc = ctx->pDC[comp.nDC];
            const QZJPGHuffTable* ac = ctx->pAC[comp.nAC];
            const int32_t* pMul = ctx->pQuant[comp.nQuant]->nScaled;
            uint8_t* pMCU = row.pPlane[c] + int64_t(nCol + nDone) * comp.nH * 8;
            for (int32_t b = 0; b < comp.nH * comp.nV; ++b) {
                int32_t nLast = 0;
                rc = blRoom ? DecodeBlock<false>(br, dc, ac, pMul, &pECS->nDC[c], terms, &nLast)
                            : DecodeBlock<true>(br, dc, ac, pMul, &pECS->nDC[c], terms, &nLast);
                if (rc < 0)
                    break;
                jpgInverseDCT(terms, nLast, pMCU + int64_t(b / comp.nH) * 8 * row.lPitch[c] + (b % comp.nH) * 8,
                              row.lPitch[c]);
                if (nLast)
                    std::memset(terms, 0, sizeof terms);
                else
                    terms[0] = 0;
            }
        }
    }
    if (rc < 0)
        --nDone;
    br.Save(pECS);
    pECS->nMCUs += nDone;
    *prc = rc;
    return nDone;
}

// Nothing but the padding of the last byte is left: no code is all ones, so
// a rest of fewer than 8 one bits holds no MCU.
bool UsedUp(const QZJPGECS* pECS)
{
    if (pECS->ulBytes >= pECS->ulLength)
        return true;
    const uint32_t dwRest = pECS->pData[pECS->ulBytes] | (0xFF00u >> pECS->nBit);
    return pECS->ulBytes + 1 == pECS->ulLength && pECS->nBit > 0 && (dwRest & 0xFF) == 0xFF;
}

// Moves on to the next segment; false when it is not the next in turn.
bool NextSegment(QZJPGContext* ctx)
{
    ctx->pCurrentECS = ctx->pCurrentECS->pNext;
    ++ctx->nECSSkip;
    return !ctx->pCurrentECS->blOutOfTurn;
}

// The next MCUs of the row in raster order, from column nCol on, up to the
// end of the row or of their segment: 1 or the failure, *pnDone the MCUs
// decoded. With a restart interval, segment j holds MCUs j x R onward.
// Without one, every restart marker in the data starts the next segment: an
// MCU comes from the next segment once this one's data is used up (or the
// MCU fails on the end of the data).
int32_t DecodeRun(QZJPGContext* ctx, const QZJPGSamples& row, int32_t nCol, int32_t nWant, int32_t* pnDone)
{
    const int32_t R = ctx->nRestartInterval;
    *pnDone = 0;
    if (R > 0 && ctx->nNextMCU > 0 && ctx->nNextMCU % R == 0)
        ctx->pCurrentECS = ctx->pCurrentECS ? ctx->pCurrentECS->pNext : nullptr;
    if (!ctx->pCurrentECS || ctx->pCurrentECS->blOutOfTurn)
        return DamagedData("jpgDecodeMCU");
    int32_t nCount = R > 0 && R - ctx->nNextMCU % R < nWant ? R - ctx->nNextMCU % R : nWant;
    if (R == 0 && ctx->pCurrentECS->pNext) {
        while (UsedUp(ctx->pCurrentECS) && ctx->pCurrentECS->pNext)
            if (!NextSegment(ctx))
                return DamagedData("jpgDecodeMCU");
        nCount = 1;   // the segment may end after any MCU
    }
    int32_t rc = QZ_OK;
    int32_t nDone = jpgDecodeMCU(ctx->pCurrentECS, ctx, row, nCol, nCount, &rc);
    while (rc < 0 && R == 0 && ctx->pCurrentECS->ulBytes >= ctx->pCurrentECS->ulLength && ctx->pCurrentECS->pNext) {
        if (!NextSegment(ctx)) {
            rc = DamagedData("jpgDecodeMCU");
            break;
        }
        nDone += jpgDecodeMCU(ctx->pCurrentECS, ctx, row, nCol + nDone, 1, &rc);
    }
    ctx->nNextMCU += nDone;
    *pnDone = nDone;
    return rc;
}

// Planes for one MCU row of every component, padded to whole MCUs.
class RowPlanes {
public:
    explicit RowPlanes(const QZJPGContext* ctx)
    {
        const int32_t nCols = (ctx->nWidth + ctx->nMCUWidth - 1) / ctx->nMCUWidth;
        uint64_t ulSize = 0;
        m_row.nComponents = ctx->nComponents;
        for (int32_t c = 0; c < ctx->nComponents; ++c) {
            const QZJPGComponent& comp = ctx->Comp[c];
            m_row.lPitch[c] = int64_t(nCols) * comp.nH * 8;
            m_row.nShiftH[c] = comp.nStepH - 1;
            m_row.nShiftV[c] = comp.nStepV - 1;
            ulSize += uint64_t(m_row.lPitch[c]) * uint64_t(comp.nV) * 8;
        }
        m_pBlock = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulSize, 0));
        for (int32_t c = 0, nAt = 0; m_pBlock && c < ctx->nComponents; ++c) {
            m_row.pPlane[c] = m_pBlock + nAt;
            nAt += int32_t(m_row.lPitch[c] * ctx->Comp[c].nV * 8);
        }
    }
    ~RowPlanes() { FreeMemoryInternal(m_pBlock); }
    RowPlanes(const RowPlanes&) = delete;
    RowPlanes& operator=(const RowPlanes&) = delete;

    bool Made() const { return m_pBlock != nullptr; }
    const QZJPGSamples& Row() const { return m_row; }

private:
    uint8_t* m_pBlock = nullptr;
    QZJPGSamples m_row;
};

// Decodes the MCU rows from the context's next one down to the row holding
// line nEnd - 1; rows above lPosY are decoded and dropped, the others are
// converted into pBuffer (line lPosY first).
int32_t DecodeRows(QZJPGContext* ctx, uint8_t* pBuffer, int32_t lPosY, int32_t nEnd, int64_t lPitch)
{
    const int32_t nMCUW = ctx->nMCUWidth, nMCUH = ctx->nMCUHeight;
    const int32_t nCols = (ctx->nWidth + nMCUW - 1) / nMCUW;
    const RowPlanes planes(ctx);
    if (!planes.Made()) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate MCU row\n", QZ_ERR_ALLOCATION);
        return QZ_ERR_ALLOCATION;
    }
    int32_t rc = QZ_OK;
    for (int32_t nRow = ctx->nNextMCU / nCols; nRow * nMCUH < nEnd && rc > 0; ++nRow) {
        const int32_t nTop = nRow * nMCUH;
        // Gray rows of whole MCUs inside the window are their own output lines.
        QZJPGSamples direct = planes.Row();
        const bool blDirect = ctx->nComponents == 1 && nTop >= lPosY && nCols * nMCUW == ctx->nWidth &&
                              nTop + nMCUH <= ctx->nHeight;
        if (blDirect) {
            direct.pPlane[0] = pBuffer + int64_t(nTop - lPosY) * lPitch;
            direct.lPitch[0] = lPitch;
        }
        int32_t nCol = 0;
        while (nCol < nCols && rc > 0) {
            int32_t nDone = 0;
            rc = DecodeRun(ctx, direct, nCol, nCols - nCol, &nDone);
            nCol += nDone;
        }
        if (nTop < lPosY || blDirect)
            continue;
        // The MCUs decoded, and of them what lies inside the image.
        const int32_t nPixels = nCol * nMCUW < ctx->nWidth ? nCol * nMCUW : ctx->nWidth;
        const int32_t nLines = ctx->nHeight - nTop < nMCUH ? ctx->nHeight - nTop : nMCUH;
        const int32_t rcConvert =
            jpgConvertYCbCrToRGB(ctx->nNoTransform, planes.Row(), pBuffer + int64_t(nTop - lPosY) * lPitch,
                                 ctx->nBytesPerPixel, ctx->nChannelSeq, nPixels, nLines, lPitch);
        if (rc > 0)
            rc = rcConvert;
    }
    return rc;
}

// *pblLast: the strip reached the last line.
int32_t DecodeStrip(QZJPGContext* ctx, int32_t nId, uint8_t* pBuffer, int32_t lBits, int32_t lSeq, int32_t lPosY,
                    int32_t lLines, int32_t lBytesPerLine, bool* pblLast)
{
    if (!ctx || !ctx->pFirstECS || ctx->nWidth < 1 || ctx->nHeight < 1)
        return QZ_ERR_NO_CONTEXT;
    ctx->nBytesPerPixel = lBits / 8;
    ctx->nChannelSeq = lBits == 8 ? lSeq : lSeq < 1 ? 1 : lSeq;
    int32_t nOffsets[4];
    // Gray goes to 1-byte pixels only, colour to 3- or 4-byte ones.
    if ((ctx->nComponents == 1) != (ctx->nBytesPerPixel == 1))
        return QZ_ERR_NOT_SUPPORTED;
    if (!pBuffer || int64_t(lBytesPerLine) < int64_t(ctx->nBytesPerPixel) * ctx->nWidth || lPosY < 0 ||
        lPosY >= ctx->nHeight || lLines < 0 || lLines > ctx->nHeight ||
        jpgGetRGBChannelSequence(ctx->nBytesPerPixel, ctx->nChannelSeq, nOffsets) < 0)
        return QZ_ERR_PARAMETER;
    const int32_t nEnd = lPosY + lLines < ctx->nHeight ? lPosY + lLines : ctx->nHeight;
    if (lLines % 16 != 0 && nEnd < ctx->nHeight)
        return QZ_ERR_PARAMETER;
    // Strips start on an MCU row, at or below the end of the last one.
    const int32_t nCols = (ctx->nWidth + ctx->nMCUWidth - 1) / ctx->nMCUWidth;
    if (nCols < 1 || lPosY % ctx->nMCUHeight != 0 || lPosY < ctx->nNextMCU / nCols * ctx->nMCUHeight) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, Wrong decoding position: lPosY=%d\n", nId, lPosY);
        return QZ_ERR_PARAMETER;
    }
    *pblLast = nEnd == ctx->nHeight;
    return DecodeRows(ctx, pBuffer, lPosY, nEnd, lBytesPerLine);
}

// ---------------------------------------------------------------------------
// Colour conversion

// 0..255 for v + 256 with v from -256 to 511: every sum of a sample and a
// chroma term lies there.
struct ClampTable {
    uint8_t v[768];
    constexpr ClampTable() : v()
    {
        for (int i = 0; i < 768; ++i)
            v[i] = static_cast<uint8_t>(i < 256 ? 0 : i > 511 ? 255 : i - 256);
    }
};
constexpr ClampTable jpgClamp;

// Where R, G, B and the free fourth byte go in a pixel; kept in registers
// apart from the output bytes, which could otherwise be taken to alias them.
struct PixelLayout {
    int32_t oR, oG, oB, oPad;
    explicit PixelLayout(const int32_t* o) : oR(o[0]), oG(o[1]), oB(o[2]), oPad(6 - o[0] - o[1] - o[2]) {}
};

// One pixel from its luminance and the three chroma terms of its sample.
template <int BPP, bool RGB>
inline void PutPixel(uint8_t* d, int32_t y, const int32_t (&c)[3], const PixelLayout& l)
{
    if (RGB) {
        d[l.oR] = static_cast<uint8_t>(y);
        d[l.oG] = static_cast<uint8_t>(c[1]);
        d[l.oB] = static_cast<uint8_t>(c[2]);
    } else {
        const uint8_t* k = jpgClamp.v + 256 + y;
        d[l.oR] = k[c[0]];
        d[l.oG] = k[c[1]];
        d[l.oB] = k[c[2]];
    }
    if (BPP == 4)
        d[l.oPad] = 0;
}

// The chroma terms of R, G and B (or, for R, G, B samples, G and B themselves).
template <bool RGB>
inline void ChromaTerms(uint8_t cb, uint8_t cr, int32_t (&c)[3])
{
    if (RGB) {
        c[1] = cb;
        c[2] = cr;
    } else {
        const YCbCrTables& t = jpgYCbCr;
        c[0] = t.nCrR[cr];
        c[1] = (t.nCbG[cb] + t.nCrG[cr]) >> 12;
        c[2] = t.nCbB[cb];
    }
}

#if defined(__SSE2__)
// The same 12-bit arithmetic on eight samples at once (chroma minus 128 in
// 16-bit lanes): (k x c) >> 12 = (16k x c) >> 16, split as whole multiples of
// 65536 and a rest, so that the high half of a 16-bit product gives it
// exactly; green sums its two products in 32 bits first.
inline void ChromaTerms8(__m128i cb, __m128i cr, __m128i& r, __m128i& g, __m128i& b)
{
    static_assert(16 * kCrToR == 65536 + 26352 && 16 * kCbToB == 2 * 65536 - 14944, "the split constants");
    r = _mm_add_epi16(cr, _mm_mulhi_epi16(cr, _mm_set1_epi16(26352)));
    b = _mm_add_epi16(_mm_add_epi16(cb, cb), _mm_mulhi_epi16(cb, _mm_set1_epi16(-14944)));
    const __m128i k = _mm_setr_epi16(kCbToG, kCrToG, kCbToG, kCrToG, kCbToG, kCrToG, kCbToG, kCrToG);
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), k), 12);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), k), 12);
    g = _mm_packs_epi32(lo, hi);
}

// 16 pixels from their luminance and the chroma terms of each (low and high
// eight), stored in the layout: the channels interleaved as 4-byte pixels,
// packed to 3 bytes with stores that overlap (the caller leaves at least one
// more pixel in the line).
template <int BPP>
inline void PutPixels16(uint8_t* d, __m128i y, const __m128i (&lo)[3], const __m128i (&hi)[3], const PixelLayout& l)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ylo = _mm_unpacklo_epi8(y, zero), yhi = _mm_unpackhi_epi8(y, zero);
    __m128i at[4];   // the channel of each byte of a pixel
    at[l.oR] = _mm_packus_epi16(_mm_add_epi16(ylo, lo[0]), _mm_add_epi16(yhi, hi[0]));
    at[l.oG] = _mm_packus_epi16(_mm_add_epi16(ylo, lo[1]), _mm_add_epi16(yhi, hi[1]));
    at[l.oB] = _mm_packus_epi16(_mm_add_epi16(ylo, lo[2]), _mm_add_epi16(yhi, hi[2]));
    at[BPP == 4 ? l.oPad : 3] = zero;
    const __m128i p01lo = _mm_unpacklo_epi8(at[0], at[1]), p23lo = _mm_unpacklo_epi8(at[2], at[3]);
    const __m128i p01hi = _mm_unpackhi_epi8(at[0], at[1]), p23hi = _mm_unpackhi_epi8(at[2], at[3]);
    alignas(16) uint8_t px[64];
    _mm_store_si128(reinterpret_cast<__m128i*>(px), _mm_unpacklo_epi16(p01lo, p23lo));
    _mm_store_si128(reinterpret_cast<__m128i*>(px + 16), _mm_unpackhi_epi16(p01lo, p23lo));
    _mm_store_si128(reinterpret_cast<__m128i*>(px + 32), _mm_unpacklo_epi16(p01hi, p23hi));
    _mm_store_si128(reinterpret_cast<__m128i*>(px + 48), _mm_unpackhi_epi16(p01hi, p23hi));
    if (BPP == 4) {
        std::memcpy(d, px, 64);
    } else {
        for (int i = 0; i < 16; ++i)
            std::memcpy(d + 3 * i, px + 4 * i, 4);
    }
}
#endif

// The row's lines with full luminance and both chroma planes alike: each
// chroma sample's terms are worked out once for the 2^SH x 2^SV pixels it
// stands for.
template <int BPP, bool RGB, int SH, int SV>
void ConvertRow(const QZJPGSamples& row, uint8_t* pDst, int64_t lPitch, int32_t nWidth, int32_t nLines, const int32_t* o)
{
    const PixelLayout l(o);
    const int64_t lY = row.lPitch[0];
    for (int32_t jc = 0; (jc << SV) < nLines; ++jc) {
        const uint8_t* cb = row.pPlane[1] + jc * row.lPitch[1];
        const uint8_t* cr = row.pPlane[2] + jc * row.lPitch[2];
        const int32_t nDown = SV && (jc << SV) + 1 < nLines ? 2 : 1;
        const uint8_t* y0 = row.pPlane[0] + (jc << SV) * lY;
        uint8_t* d0 = pDst + (jc << SV) * lPitch;
        int32_t x = 0;
#if defined(__SSE2__)
        if (!RGB) {
            const __m128i zero = _mm_setzero_si128(), k128 = _mm_set1_epi16(128);
            auto widen = [&](const uint8_t* p, bool blHigh) {
                const __m128i v = SH ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                                     : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                return _mm_sub_epi16(blHigh ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero), k128);
            };
            // Groups of 16 pixels, each with at least one pixel after it.
            for (; x + 16 < nWidth; x += 16) {
                __m128i lo[3], hi[3];
                ChromaTerms8(widen(cb + (x >> SH), false), widen(cr + (x >> SH), false), lo[0], lo[1], lo[2]);
                if (SH) {
                    for (int c = 0; c < 3; ++c) {   // each term for two pixels
                        hi[c] = _mm_unpackhi_epi16(lo[c], lo[c]);
                        lo[c] = _mm_unpacklo_epi16(lo[c], lo[c]);
                    }
                } else {
                    ChromaTerms8(widen(cb + x, true), widen(cr + x, true), hi[0], hi[1], hi[2]);
                }
                for (int32_t dy = 0; dy < nDown; ++dy)
                    PutPixels16<BPP>(d0 + dy * lPitch + x * BPP,
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + dy * lY + x)), lo, hi, l);
            }
        }
#endif
        for (; x < nWidth; ++x) {
            int32_t c[3];
            ChromaTerms<RGB>(cb[x >> SH], cr[x >> SH], c);
            for (int32_t dy = 0; dy < nDown; ++dy)
                PutPixel<BPP, RGB>(d0 + dy * lPitch + x * BPP, y0[dy * lY + x], c, l);
        }
    }
}

// Any other mix of factors: pixel x of line j takes sample x >> nShiftH of
// each plane's line j >> nShiftV.
template <int BPP, bool RGB>
void ConvertAny(const QZJPGSamples& row, uint8_t* pDst, int64_t lPitch, int32_t nWidth, int32_t nLines, const int32_t* o)
{
    const PixelLayout l(o);
    for (int32_t j = 0; j < nLines; ++j) {
        const uint8_t* p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = row.pPlane[c] + (j >> row.nShiftV[c]) * row.lPitch[c];
        for (int32_t x = 0; x < nWidth; ++x) {
            int32_t c[3];
            ChromaTerms<RGB>(p[1][x >> row.nShiftH[1]], p[2][x >> row.nShiftH[2]], c);
            PutPixel<BPP, RGB>(pDst + j * lPitch + x * BPP, p[0][x >> row.nShiftH[0]], c, l);
        }
    }
}

using ConvertFn = void (*)(const QZJPGSamples&, uint8_t*, int64_t, int32_t, int32_t, const int32_t*);

template <int BPP, bool RGB>
ConvertFn PickConvert(const QZJPGSamples& row)
{
    const bool blPlain = row.nShiftH[0] == 0 && row.nShiftV[0] == 0 && row.nShiftH[1] == row.nShiftH[2] &&
                         row.nShiftV[1] == row.nShiftV[2];
    if (!blPlain)
        return ConvertAny<BPP, RGB>;
    static const ConvertFn kRows[2][2] = {{ConvertRow<BPP, RGB, 0, 0>, ConvertRow<BPP, RGB, 0, 1>},
                                          {ConvertRow<BPP, RGB, 1, 0>, ConvertRow<BPP, RGB, 1, 1>}};
    return kRows[row.nShiftH[1]][row.nShiftV[1]];
}

} // namespace

// ---------------------------------------------------------------------------

int32_t jpgConvertYCbCrToRGB(int32_t lRGB, const QZJPGSamples& samples, uint8_t* pDst, int32_t lBytesPerPixel,
                             int32_t lChannelSeq, int32_t lWidth, int32_t lLines, int64_t lDstPitch)
{
    if (!pDst || !samples.pPlane[0]) {
        QZLOG(QZ_LV_API, "Error (!pSrc || !pDst)!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    const bool blGray = samples.nComponents == 1;
    if ((!blGray && samples.nComponents != 3) || (blGray && lBytesPerPixel != 1) ||
        (!blGray && lBytesPerPixel != 3 && lBytesPerPixel != 4)) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_NOT_SUPPORTED);
        return QZ_ERR_NOT_SUPPORTED;
    }
    if (lWidth <= 0 || lLines <= 0)
        return QZ_OK;
    if (blGray) {
        for (int32_t j = 0; j < lLines; ++j)
            std::memcpy(pDst + j * lDstPitch, samples.pPlane[0] + j * samples.lPitch[0], size_t(lWidth));
        return QZ_OK;
    }
    if (!samples.pPlane[1] || !samples.pPlane[2])
        return QZ_ERR_PARAMETER;
    int32_t nOffsets[4];
    const int32_t rc = jpgGetRGBChannelSequence(lBytesPerPixel, lChannelSeq, nOffsets);
    if (rc < 0)
        return rc;
    const ConvertFn convert = lBytesPerPixel == 3 ? (lRGB ? PickConvert<3, true>(samples) : PickConvert<3, false>(samples))
                                                 : (lRGB ? PickConvert<4, true>(samples) : PickConvert<4, false>(samples));
    convert(samples, pDst, lDstPitch, lWidth, lLines, nOffsets);
    return QZ_OK;
}

int32_t jpgReadJFIFInfo(QZJPGContext* pContext, const uint8_t* pData, uint64_t ulSize, int32_t lInfoOnly)
{
    if (!pContext || !pData || ulSize == 0)
        return QZ_ERR_PARAMETER;
    return HeaderParser(pContext, pData, ulSize, lInfoOnly != 0).Run();
}

namespace {

void DescribeContext(const QZJPGContext* ctx, QZJPGImageInfo* pInfo)
{
    QZJPGImageInfo& i = *pInfo;
    i.nBitsPerPixel = ctx->nPrecision * ctx->nComponents;
    i.nWidth = ctx->nWidth;
    i.nHeight = ctx->nHeight;
    i.nXResolution = ctx->nXDensity;
    i.nYResolution = ctx->nYDensity;
    i.nMCUCount = ctx->nMCUWidth > 0 && ctx->nMCUHeight > 0
                      ? ((ctx->nHeight + ctx->nMCUHeight - 1) / ctx->nMCUHeight) *
                            ((ctx->nWidth + ctx->nMCUWidth - 1) / ctx->nMCUWidth)
                      : 0;
    i.nStripCount = ctx->nECSCount;
    i.nStripMCUCount = ctx->nRestartInterval > 0 ? ctx->nRestartInterval : 0;
    i.nMCUWidth = ctx->nMCUWidth;
    i.nMCUHeight = ctx->nMCUHeight;
}

} // namespace

int32_t QZJPGWriteJFIF(int32_t* pnId, const uint8_t* pJFIF, uint64_t ulSize, int32_t lInfoOnly,
                       QZJPGImageInfo* pInfo)
{
    if ((!pnId && !lInfoOnly) || !pJFIF || ulSize == 0) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    if (lInfoOnly) {
        QZJPGContext* ctx = jpgNewRecord<QZJPGContext>();
        if (!ctx) {
            QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate size: %d\n", QZ_ERR_ALLOCATION, int(sizeof(QZJPGContext)));
            return QZ_ERR_ALLOCATION;
        }
        const int32_t rc = jpgReadJFIFInfo(ctx, pJFIF, ulSize, 1);
        if (rc > 0 && pInfo)
            DescribeContext(ctx, pInfo);
        jpgResetJpeg(ctx);
        jpgDeleteRecord(ctx);
        return rc;
    }
    QZJPGContext* ctx = nullptr;
    int32_t rc = jpgAssignImageId(pnId);
    if (rc > 0)
        rc = jpgOpenJpegContext(*pnId, &ctx);
    if (rc > 0)
        rc = jpgReadJFIFInfo(ctx, pJFIF, ulSize, 0);
    if (rc < 0) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", *pnId, rc);
        QZJPGResetJpeg(pnId);
        return rc;
    }
    if (pInfo)
        DescribeContext(ctx, pInfo);
    return QZ_OK;
}

int32_t QZJPGGetJFIFInfo(const int32_t* pnId, QZJPGImageInfo* pInfo)
{
    if (!pnId || !pInfo)
        return QZ_ERR_PARAMETER;
    if (*pnId < 1 || *pnId > QZJPG_MAX_ID)
        return QZ_ERR_NO_CONTEXT;
    const QZJPGContext* ctx = jpgGetJpegContext(*pnId);
    if (!ctx)
        return QZ_ERR_PARAMETER;
    DescribeContext(ctx, pInfo);
    return QZ_OK;
}

int32_t QZJPGJpegDecoderStrip(int32_t* pnId, uint8_t* pBuffer, int32_t lImgBitsPerPixel, int32_t lImgChannelSeq,
                              int32_t lPosY, int32_t lLinesNum, int32_t lBytesPerLine)
{
    if (!pnId || (lImgBitsPerPixel != 8 && lImgBitsPerPixel != 24 && lImgBitsPerPixel != 32) || lImgChannelSeq < 0 ||
        lImgChannelSeq > 5) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        if (pnId)
            QZJPGResetJpeg(pnId);
        return QZ_ERR_PARAMETER;
    }
    const int32_t nId = *pnId;
    QZJPGContext* ctx = nId >= 1 && nId <= QZJPG_MAX_ID ? jpgGetJpegContext(nId) : nullptr;
    bool blLast = false;
    const int32_t rc =
        DecodeStrip(ctx, nId, pBuffer, lImgBitsPerPixel, lImgChannelSeq, lPosY, lLinesNum, lBytesPerLine, &blLast);
    if (rc < 0)
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", nId, rc);
    if (rc <= 0 || blLast)
        QZJPGResetJpeg(pnId);
    return rc;
}

int32_t QZJPGJpegDecoder(int32_t* pnId, uint8_t* pBuffer, int32_t lImgBitsPerPixel, int32_t lImgChannelSeq,
                         int32_t lBytesPerLine)
{
    if (!pnId) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    const QZJPGContext* ctx = jpgGetJpegContext(*pnId);
    if (!ctx) {
        QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d\n", *pnId, QZ_ERR_NO_CONTEXT);
        QZJPGResetJpeg(pnId);
        return QZ_ERR_NO_CONTEXT;
    }
    return QZJPGJpegDecoderStrip(pnId, pBuffer, lImgBitsPerPixel, lImgChannelSeq, 0, ctx->nHeight, lBytesPerLine);
}
