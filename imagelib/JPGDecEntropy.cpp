// The decoder's entropy stage: Huffman-coded blocks of the restart segments
// into dequantised terms, each block handed to the inverse DCT, MCU by MCU.
#include "imagelib/JPGDecoder.h"

#include "imagelib/debug.h"

#include <cstring>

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

inline int32_t ClampTerm(int32_t v) { return v < -kMaxTerm ? -kMaxTerm : v > kMaxTerm ? kMaxTerm : v; }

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

} // namespace

// The next MCUs of the row in raster order, from column nCol on, up to the
// end of the row or of their segment: 1 or the failure, *pnDone the MCUs
// decoded. With a restart interval, segment j holds MCUs j x R onward.
// Without one, every restart marker in the data starts the next segment: an
// MCU comes from the next segment once this one's data is used up (or the
// MCU fails on the end of the data).
int32_t jpgDecodeMCUs(QZJPGContext* ctx, const QZJPGSamples& row, int32_t nCol, int32_t nWant, int32_t* pnDone)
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
