/*
 * Builds the tables that baseline JPEG coding works from and keeps a table of numbered codec
 * contexts with the memory they own. A caller takes an id with jpgAssignImageId, gets its record
 * from jpgOpenJpegContext and later frees both through QZJPGResetJpeg; one mutex guards the id
 * table, but not the contents of a record. The table builders turn raw counts and values into
 * lookup form and need their input filled in first. The rest are stateless helpers for channel
 * layouts, markers and bounded big-endian writing.
 */
#include "imagelib/JPGCommon.h"

#include "core/LXDrvByteOrder.h"
#include "imagelib/debug.h"

#include <cstring>
#include <mutex>

namespace {

constexpr char kQZModule[] = "JPGCommon";

// a(k) = sqrt(2) cos(k pi / 16), a(0) = 1.
constexpr double kAANFactor[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                                  1.0,         0.785694958, 0.541196100, 0.275899379};

// Filled at compile time. Each entry is the product of two factors scaled by 16384 and rounded:
// for u = w = 1, 1.387039845 squared x 16384 is about 31520.8, stored as 31521.
struct AANTable {
    int32_t v[64];
    constexpr AANTable() : v()
    {
        for (int u = 0; u < 8; ++u)
            for (int w = 0; w < 8; ++w)
                v[u * 8 + w] = static_cast<int32_t>(16384.0 * kAANFactor[u] * kAANFactor[w] + 0.5);
    }
};
constexpr AANTable kAAN;

// ---------------------------------------------------------------------------
// Context table

std::mutex& QZJPGLock()
{
    // A local static is built on first use, so start-up code elsewhere can call in. The mutex is
    // not recursive: a function holding it must not call another one that takes it.
    static std::mutex lock;
    return lock;
}
// The record and the in-use flag are kept apart, because an id can be handed out before it has a
// record. Slot 0 exists but is never handed out.
QZJPGContext* jpegId[QZJPG_MAX_ID + 1];
int pnJpegId[QZJPG_MAX_ID + 1];

void FreeContext(QZJPGContext* pContext)
{
    if (pContext) {
        jpgResetJpeg(pContext);
        jpgDeleteRecord(pContext);
    }
}

// Under QZJPGLock.
void FreeSlot(int32_t nId)
{
    FreeContext(jpegId[nId]);
    jpegId[nId] = nullptr;
    pnJpegId[nId] = 0;
}

bool IsHandedOutId(int32_t nId) { return nId >= 1 && nId <= QZJPG_MAX_ID; }

// Counts the one bits at the top of a code of nLength bits: 110 with length 3 gives 2.
int LeadingOnes(uint32_t dwCode, int nLength)
{
    int n = 0;
    while (n < nLength && (dwCode >> (nLength - 1 - n)) & 1)
        ++n;
    return n;
}

} // namespace

const uint8_t pZz2Org[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const int32_t jpgAANScales[64] = {
#define R(u) kAAN.v[u * 8 + 0], kAAN.v[u * 8 + 1], kAAN.v[u * 8 + 2], kAAN.v[u * 8 + 3], \
             kAAN.v[u * 8 + 4], kAAN.v[u * 8 + 5], kAAN.v[u * 8 + 6], kAAN.v[u * 8 + 7]
    R(0), R(1), R(2), R(3), R(4), R(5), R(6), R(7)
#undef R
};

int32_t jpgBuildHuffTb(QZJPGHuffTable* pTable)
{
    if (!pTable)
        return QZ_ERR_PARAMETER;
    int32_t nTotal = 0;
    for (int i = 0; i < 16; ++i)
        nTotal += pTable->byBits[i];
    // Must come before the codes are filled in, since the arrays indexed by code hold 256 entries.
    if (nTotal > 256)
        return QZ_ERR_DAMAGED_STREAM;
    pTable->nCount = nTotal;

    // Canonical codes (T.81 Annex C); a length whose codes run out of its code
    // space, or end on the all-ones code, describes no usable prefix code.
    uint32_t dwCode = 0;
    int32_t nIndex = 0;
    for (int nLength = 1; nLength <= 16; ++nLength) {
        for (int i = 0; i < pTable->byBits[nLength - 1]; ++i) {
            pTable->wCode[nIndex] = static_cast<uint16_t>(dwCode);
            pTable->bySize[nIndex] = static_cast<uint8_t>(nLength);
            ++nIndex;
            ++dwCode;
        }
        // dwCode is already one past the last code of this length. Two codes of length 1 (0 and 1)
        // leave it at 2, which is not below 2, so the table is refused; a single one leaves 1 and
        // passes.
        if (pTable->byBits[nLength - 1] && dwCode >= (1u << nLength))
            return QZ_ERR_DAMAGED_STREAM;
        dwCode <<= 1;
    }

    for (auto& w : pTable->wSymbolIndex)
        w = QZ_HUFF_NO_SYMBOL;
    // Runs backwards so that a symbol listed twice ends up with its first, and therefore shortest,
    // code.
    for (int32_t i = nTotal - 1; i >= 0; --i)
        pTable->wSymbolIndex[pTable->byValues[i]] = static_cast<uint16_t>(i);

    pTable->wClassStart[0] = 0;
    // Classes that no code belongs to keep nTotal, an index past the last code.
    for (int k = 1; k <= 16; ++k)
        pTable->wClassStart[k] = static_cast<uint16_t>(nTotal);
    int nPrevious = -1;
    for (int32_t i = 0; i < nTotal; ++i) {
        // Canonical codes rise, so the count of leading ones never falls and a change marks the
        // start of a class. Codes 00, 01, 10 give starts 0 for class 0, 2 for class 1 and 3 for
        // the others.
        const int nClass = LeadingOnes(pTable->wCode[i], pTable->bySize[i]);
        if (nClass != nPrevious)
            pTable->wClassStart[nClass] = static_cast<uint16_t>(i);
        nPrevious = nClass;
    }

    std::memset(pTable->wFast, 0, sizeof pTable->wFast);
    std::memset(pTable->nFastAC, 0, sizeof pTable->nFastAC);
    pTable->nShortCodes = 0;
    for (int32_t i = 0; i < nTotal; ++i) {
        const int nLength = pTable->bySize[i];
        if (nLength > 8)
            continue;
        // A short code owns every 8-bit window that begins with it: 101 covers the 32 entries from
        // 0xA0 to 0xBF. The stored length is at least 1, so 0 can stand for no short code.
        const uint32_t dwFirst = static_cast<uint32_t>(pTable->wCode[i]) << (8 - nLength);
        for (uint32_t j = 0; j < (1u << (8 - nLength)); ++j)
            pTable->wFast[dwFirst + j] = static_cast<uint16_t>(nLength << 8 | pTable->byValues[i]);
        ++pTable->nShortCodes;
    }
    constexpr int F = QZ_HUFF_FAST_AC_BITS;
    for (int32_t i = 0; i < nTotal; ++i) {
        const int nLength = pTable->bySize[i];
        const int nRun = pTable->byValues[i] >> 4, nSize = pTable->byValues[i] & 15;
        // Symbols without value bits stay out and leave the entry 0. Seven bits keep the value
        // within 127 either way, so 127 x 256 + 15 x 16 + 10 = 32762 still fits 16 bits.
        if (nSize == 0 || nSize > 7 || nLength + nSize > F)   // values of up to 7 bits fit the entry
            continue;
        const uint32_t dwFirst = static_cast<uint32_t>(pTable->wCode[i]) << (F - nLength);
        for (uint32_t j = 0; j < (1u << (F - nLength)); ++j) {
            // The value bits follow the code (T.81 F.2.2.1: below 2^(s-1) they stand for v - 2^s + 1).
            const int v = int(j >> (F - nLength - nSize));
            // With code 01 and symbol 0x02, j = 64 gives v = 1, which is below 2 and so stands for
            // -2; the entry becomes -2 x 256 + 4 = -508.
            const int nValue = v < (1 << (nSize - 1)) ? v - (1 << nSize) + 1 : v;
            pTable->nFastAC[dwFirst + j] = static_cast<int16_t>(nValue * 256 + (nRun << 4) + nLength + nSize);
        }
    }
    return QZ_OK;
}

int32_t jpgBuildQuantTb(int32_t lDirection, QZJPGQuantTable* pTable, int32_t nShift)
{
    (void)lDirection;   // both directions scale the same way
    if (!pTable || nShift < 1 || nShift > 30) {
        QZLOG(QZ_LV_API, "MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    // Adding half the divisor rounds to nearest: a value of 16 at k = 0 with a shift of 12 gives
    // (262144 + 2048) >> 12 = 64. Shifts from 1 to 30 keep both the rounding term and the sum
    // within 32 bits.
    for (int k = 0; k < 64; ++k)
        pTable->nScaled[k] = (static_cast<int32_t>(pTable->byValue[k]) * jpgAANScales[k] + (1 << (nShift - 1))) >> nShift;
    return QZ_OK;
}

QZJPGECS* jpgAllocateFirstECS(int32_t* pnCount, uint64_t ulFirstSize)
{
    if (!pnCount || *pnCount < 0)
        return nullptr;
    QZJPGECS* pECS = jpgNewRecord<QZJPGECS>();
    if (!pECS)
        return nullptr;
    // The spare bytes lie beyond ulCapacity, so a reader that fetches ahead at the end of the data
    // still finds zeros.
    pECS->pData = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulFirstSize + QZ_ECS_SPARE, QZ_MEM_ZERO));
    if (!pECS->pData) {
        jpgDeleteRecord(pECS);
        return nullptr;
    }
    pECS->ulCapacity = ulFirstSize;
    // Counted only once both allocations have succeeded. The node is returned unlinked, and the
    // caller puts it into its chain.
    ++*pnCount;
    return pECS;
}

// Expects ulBytes not to exceed ulCapacity, as the free space is an unsigned difference. With 16
// bytes free and 64 wanted, the buffer grows by one step of QZ_ECS_GROWTH.
bool jpgAllocateECSData(QZJPGECS* pECS, uint64_t ulFree)
{
    if (pECS->ulCapacity - pECS->ulBytes >= ulFree)
        return true;
    uint64_t ulCapacity = pECS->ulCapacity;
    while (ulCapacity - pECS->ulBytes < ulFree)
        ulCapacity += QZ_ECS_GROWTH;
    auto* p = static_cast<uint8_t*>(AllocateMemoryInternal(pECS->pData, ulCapacity + QZ_ECS_SPARE, 0));
    if (!p)
        return false;
    // Starts at the old capacity, so the former spare bytes, now usable, are cleared again along
    // with the new ones.
    std::memset(p + pECS->ulCapacity, 0, ulCapacity + QZ_ECS_SPARE - pECS->ulCapacity);
    pECS->pData = p;
    pECS->ulCapacity = ulCapacity;
    return true;
}

void jpgFreeECS(QZJPGECS* pSegments)
{
    while (pSegments) {
        QZJPGECS* pNext = pSegments->pNext;
        FreeMemoryInternal(pSegments->pData);
        jpgDeleteRecord(pSegments);
        pSegments = pNext;
    }
}

// The record itself survives and can be filled again. Segments are freed through the chain from
// pFirstECS; pCurrentECS is merely cleared.
void jpgResetJpeg(QZJPGContext* pContext)
{
    if (!pContext)
        return;
    FreeMemoryInternal(pContext->pJFIF);
    jpgFreeECS(pContext->pFirstECS);
    for (int i = 0; i < 4; ++i) {
        jpgDeleteRecord(pContext->pQuant[i]);
        jpgDeleteRecord(pContext->pDC[i]);
        jpgDeleteRecord(pContext->pAC[i]);
    }
    if (pContext->pEncode && pContext->pfnFreeEncode)
        pContext->pfnFreeEncode(pContext->pEncode);
    *pContext = QZJPGContext{};
}

int32_t QZJPGResetJpeg(int32_t* pnId)
{
    if (!pnId) {
        QZLOG(QZ_LV_DETAIL, "Message: null image Id pointer.\n");
        return QZ_OK;
    }
    {
        std::lock_guard<std::mutex> lock(QZJPGLock());
        // An id outside the range frees nothing, yet is still set to 0 below.
        if (*pnId == QZJPG_ALL_IDS) {
            for (int32_t i = 0; i <= QZJPG_MAX_ID; ++i)
                FreeSlot(i);
        } else if (IsHandedOutId(*pnId)) {
            FreeSlot(*pnId);
        }
    }
    *pnId = 0;
    return QZ_OK;
}

int32_t jpgAssignImageId(int32_t* pnId)
{
    if (!pnId) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d\n", QZ_ERR_PARAMETER);
        return QZ_ERR_PARAMETER;
    }
    // Called before the lock is taken, because the reset locks the same mutex. An incoming
    // QZJPG_ALL_IDS therefore empties the whole table first.
    QZJPGResetJpeg(pnId);
    {
        std::lock_guard<std::mutex> lock(QZJPGLock());
        for (int32_t i = 1; i <= QZJPG_MAX_ID; ++i) {
            if (pnJpegId[i])
                continue;
            // The id starts without a record; jpgOpenJpegContext makes one when it is needed.
            FreeContext(jpegId[i]);
            jpegId[i] = nullptr;
            pnJpegId[i] = 1;
            *pnId = i;
            return QZ_OK;
        }
    }
    QZLOG(QZ_LV_API, "Error!!Busy...MSGOut: %d\n", QZ_ERR_BUSY);
    return QZ_ERR_BUSY;
}

int32_t jpgOpenJpegContext(int32_t nId, QZJPGContext** ppContext)
{
    std::lock_guard<std::mutex> lock(QZJPGLock());
    if (!IsHandedOutId(nId) || !pnJpegId[nId])
        return QZ_ERR_NO_CONTEXT;
    if (jpegId[nId]) {
        // An existing record is emptied in place, so pointers to it stay valid but what they led
        // to is gone.
        jpgResetJpeg(jpegId[nId]);
    } else {
        jpegId[nId] = jpgNewRecord<QZJPGContext>();
        if (!jpegId[nId]) {
            QZLOG(QZ_LV_API, "Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", nId, QZ_ERR_ALLOCATION,
                  static_cast<int>(sizeof(QZJPGContext)));
            return QZ_ERR_ALLOCATION;
        }
    }
    *ppContext = jpegId[nId];
    return QZ_OK;
}

QZJPGContext* jpgGetJpegContext(int32_t nId)
{
    std::lock_guard<std::mutex> lock(QZJPGLock());
    // Also null for an id that was handed out but never opened.
    return IsHandedOutId(nId) && pnJpegId[nId] ? jpegId[nId] : nullptr;
}

int32_t jpgGetRGBChannelSequence(int32_t nBytesPerPixel, int32_t nChannelSeq, int32_t nOffsets[4])
{
    static const int32_t kOffsets[6][4] = {
        {0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 3}, {2, 1, 0, 0}, {2, 1, 0, 3}, {1, 2, 3, 0},
    };
    if (nBytesPerPixel == 1) {
        nOffsets[0] = nOffsets[1] = nOffsets[2] = nOffsets[3] = 0;
        return QZ_OK;
    }
    if ((nBytesPerPixel != 3 && nBytesPerPixel != 4) || nChannelSeq < 0 || nChannelSeq > 5)
        return QZ_ERR_PARAMETER;
    // The fourth offset is not tested: orders 2 and 4 pass with 3-byte pixels although it is 3, as
    // jpgMoveRGBPixels uses it only for 4-byte output.
    const int32_t* p = kOffsets[nChannelSeq];
    // A colour byte outside the pixel would be read from its neighbour (or past the line).
    if (p[0] >= nBytesPerPixel || p[1] >= nBytesPerPixel || p[2] >= nBytesPerPixel)
        return QZ_ERR_PARAMETER;
    std::memcpy(nOffsets, p, sizeof kOffsets[0]);
    return QZ_OK;
}

void jpgMoveRGBPixels(const uint8_t* pSrc, int32_t nSrcBytes, const int32_t nSrcOffsets[4], uint8_t* pDes,
                      int32_t nDesBytes, const int32_t nDesOffsets[4], int32_t nPixels)
{
    for (int32_t x = nPixels - 1; x >= 0; --x) {
        const uint8_t* p = pSrc + int64_t(x) * nSrcBytes;
        // The three colours are read before anything is written, since source and target may be
        // the same pixel.
        const uint8_t r = p[nSrcOffsets[0]], g = p[nSrcOffsets[1]], b = p[nSrcOffsets[2]];
        uint8_t* q = pDes + int64_t(x) * nDesBytes;
        // Written ahead of the colours, because orders 0, 1 and 3 give the fourth byte offset 0,
        // which a colour then takes over.
        if (nDesBytes == 4)
            q[nDesOffsets[3]] = 0;
        q[nDesOffsets[0]] = r;
        q[nDesOffsets[1]] = g;
        q[nDesOffsets[2]] = b;
    }
}

int32_t jpgReadJpegTag(const uint8_t* pData, uint64_t* pulPos, uint64_t ulSize)
{
    // In a run of FF bytes the last one counts as the marker's start. When nothing is found,
    // *pulPos stays where it was.
    for (uint64_t p = *pulPos; p + 1 < ulSize; ++p) {
        if (pData[p] == 0xFF && pData[p + 1] != 0xFF) {
            *pulPos = p + 2;
            return pData[p + 1];
        }
    }
    return -1;
}

int32_t jpgReadJpegTagSize(const uint8_t* pData, uint64_t* pulPos, int32_t* pnLength, uint64_t ulSize)
{
    const int32_t nTag = jpgReadJpegTag(pData, pulPos, ulSize);
    *pnLength = -1;
    if (nTag == JPG_SOI || nTag == JPG_EOI)
        *pnLength = 0;
    else if (nTag >= 0 && *pulPos + 2 <= ulSize)
        *pnLength = ReadDeviceWORD(pData + *pulPos);
    return nTag;
}

bool QZByteWriter::Room(uint64_t ulSize)
{
    // The room is compared by subtraction, so a huge ulSize cannot wrap. Once a write has been
    // dropped, later ones are too, even if they would fit, and the output never has a gap.
    if (m_blOverflow || ulSize > m_ulCapacity || m_ulPos > m_ulCapacity - ulSize) {
        m_blOverflow = true;
        return false;
    }
    return true;
}

void QZByteWriter::PutByte(uint8_t by)
{
    if (Room(1))
        m_p[m_ulPos++] = by;
}

void QZByteWriter::PutWord(uint16_t w)
{
    if (Room(2)) {
        WriteDeviceWORD(m_p + m_ulPos, w);
        m_ulPos += 2;
    }
}

void QZByteWriter::PutDWord(uint32_t dw)
{
    if (Room(4)) {
        WriteDeviceDWORD(m_p + m_ulPos, dw);
        m_ulPos += 4;
    }
}

void QZByteWriter::PutBytes(const void* pData, uint64_t ulSize)
{
    if (ulSize && Room(ulSize)) {
        std::memcpy(m_p + m_ulPos, pData, ulSize);
        m_ulPos += ulSize;
    }
}

void QZByteWriter::PatchWord(uint64_t ulAt, uint16_t w)
{
    // Changes only bytes already written and does not move the write position.
    if (!m_blOverflow && ulAt + 2 <= m_ulPos)
        WriteDeviceWORD(m_p + ulAt, w);
}
