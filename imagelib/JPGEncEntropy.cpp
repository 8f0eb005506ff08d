// The encoder's entropy stage: Huffman codes of the standard tables, and the
// zig-zag terms of each block coded into the bit writer.
#include "imagelib/JPGEncStages.h"
#include "imagelib/JPGEncoder.h"

#include "core/LXJpegDefaultTables.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bit k set when zig-zag coefficient k is not 0.
inline uint64_t NonZeroMask(const int16_t* pZz)
{
#if defined(__SSE2__)
    // Comparing with zero turns each zero term into FFFF. The signed pack keeps that as an FF
    // byte, and movemask takes one bit per byte, so each round yields 16 bits in term order.
    const __m128i zero = _mm_setzero_si128();
    uint64_t ulZero = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i lo = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pZz + 16 * i)), zero);
        const __m128i hi = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pZz + 16 * i + 8)), zero);
        ulZero |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)))) << (16 * i);
    }
    // The gathered bits mark the zeros, so the inverse marks the terms to code.
    return ~ulZero;
#else
    uint64_t ulNonZero = 0;
    for (int k = 0; k < 64; ++k)
        ulNonZero |= uint64_t(pZz[k] != 0) << k;
    return ulNonZero;
#endif
}

// Bit length of the magnitude: 0 gives 0, and -5 gives 3 since 5 is 101.
inline int32_t SizeOf(int32_t v)
{
    const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
    // __builtin_clz is undefined for 0, so zero is answered apart.
    return a ? 32 - __builtin_clz(a) : 0;
}

// The low nSize bits of v, or of v - 1 when v is negative (T.81 F.1.2.1).
inline uint32_t ValueBits(int32_t v, int32_t nSize)
{
    // With size 3, 5 gives 101 and -5 gives -6 & 7 = 010. Size 0 makes the mask 0, so no value
    // bits are added.
    return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << nSize) - 1);
}

inline void PutCoded(QZBitSink& sink, uint32_t dwCode, int32_t v, int32_t nSize)
{
    // Code and value go out in one call: 16 code bits and at most 11 value bits fit the 32-bit
    // word.
    sink.PutStreamWord(((dwCode & 0xFFFF) << nSize) | ValueBits(v, nSize), int32_t(dwCode >> 16) + nSize);
}

const LxHuffmanTable* const kHuffSpecs[2][2] = {{&kLxDHTLuminanceDC, &kLxDHTChrominanceDC},
                                                {&kLxDHTLuminanceAC, &kLxDHTChrominanceAC}};

} // namespace

void jpgEncodingHuff(QZBitSink& state, const int16_t* pZz, int32_t* pnPredictor, const QZJPGHuffCodes& dc,
                     const QZJPGHuffCodes& ac)
{
    QZBitSink sink = state;   // a local copy stays in registers: the byte stores cannot reach it
    const int32_t nDiff = pZz[0] - *pnPredictor;
    *pnPredictor = pZz[0];
    const int32_t nDCSize = SizeOf(nDiff);
    PutCoded(sink, dc.dwCode[nDCSize], nDiff, nDCSize);

    // Bit 0 is cleared because the DC term has already been coded as a difference.
    uint64_t ulNonZero = NonZeroMask(pZz) & ~uint64_t(1);
    int32_t k = 1;
    while (ulNonZero) {
        const int32_t t = __builtin_ctzll(ulNonZero);
        ulNonZero &= ulNonZero - 1;
        int32_t nRun = t - k;
        // A symbol holds a run of at most 15, so F0 stands for 16 zeros. A run of 39 sends F0
        // twice and leaves 7.
        for (; nRun > 15; nRun -= 16)
            sink.PutStreamWord(ac.dwCode[0xF0] & 0xFFFF, int32_t(ac.dwCode[0xF0] >> 16));
        const int32_t nSize = SizeOf(pZz[t]);
        // Run 7 with size 3 selects symbol 73 hex.
        PutCoded(sink, ac.dwCode[(nRun << 4) | nSize], pZz[t], nSize);
        k = t + 1;
    }
    // The end-of-block code covers trailing zeros. When term 63 is coded, k is 64 and the code
    // must not be sent.
    if (k <= 63)
        sink.PutStreamWord(ac.dwCode[0x00] & 0xFFFF, int32_t(ac.dwCode[0x00] >> 16));
    state = sink;
}

void jpgBuildHuffCodes(const QZJPGHuffTable* t, QZJPGHuffCodes* pCodes)
{
    for (int s = 0; s < 256; ++s) {
        const uint16_t wIndex = t->wSymbolIndex[s];
        // A symbol the table does not code gets 0, which means length 0.
        pCodes->dwCode[s] = wIndex == QZ_HUFF_NO_SYMBOL ? 0 : uint32_t(t->bySize[wIndex]) << 16 | t->wCode[wIndex];
    }
}

int32_t jpgInitBaselineDCTHuffmanTb(QZJPGHuffTable* pTable, int32_t nClass, int32_t nId)
{
    if (!pTable || nClass < 0 || nClass > 1 || nId < 0 || nId > 1)
        return QZ_ERR_PARAMETER;
    const LxHuffmanTable& spec = *kHuffSpecs[nClass][nId];
    int32_t nCount = 0;
    for (const uint8_t byCodes : spec.bCounts)
        nCount += byCodes;
    std::memset(pTable, 0, sizeof *pTable);
    std::memcpy(pTable->byBits, spec.bCounts, sizeof spec.bCounts);
    // The sum of the 16 counts is the number of symbols, so only that many values are copied.
    std::memcpy(pTable->byValues, spec.bValues, static_cast<size_t>(nCount));
    pTable->nCount = nCount;
    return jpgBuildHuffTb(pTable);
}
