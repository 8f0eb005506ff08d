// The encoder's last stage: the coded segment written out as a JFIF stream.
#include "imagelib/JPGEncStages.h"
#include "imagelib/JPGEncoder.h"

#include "imagelib/debug.h"

#include <cstring>

namespace {

constexpr char kQZModule[] = "JPGEncoder";

constexpr uint64_t kStreamFirstSize = 0x200000;   // 2 MiB
// Three components with two tables of each kind take 684 bytes when the Huffman tables have the
// standard 12 DC and 162 AC symbols. The rest is slack, from which the two bytes of EOI are also
// taken.
constexpr uint64_t kHeaderBound = 2048;           // every segment before the scan data

void PutHuffTable(QZByteWriter& w, const QZJPGHuffTable* t, uint8_t byClassId)
{
    w.PutMarker(JPG_DHT);
    // 19 is the length word itself (2), the class and id byte (1) and the 16 counts.
    w.PutWord(static_cast<uint16_t>(19 + t->nCount));
    w.PutByte(byClassId);
    w.PutBytes(t->byBits, 16);
    w.PutBytes(t->byValues, static_cast<uint64_t>(t->nCount));
}

} // namespace

const char jpgEncoderBanner[] = "Brightleaf JPG Library, own baseline JPEG encoder 1.4.8.0";
static_assert(sizeof jpgEncoderBanner == 58, "57 characters");

// SOI, APP0 or APP14, COM, DQT, SOF0, DHT, SOS, the stuffed segment, EOI.
int32_t jpgWriteJFIFInfo(QZJPGContext* ctx)
{
    // A segment counts as closed once ulLength is set, which WriteStrip does after flushing the
    // last bits.
    const QZJPGECS* ecs = ctx->pFirstECS;
    if (!ecs || !ecs->pData || ecs->ulLength == 0)
        return QZ_ERR_NO_CONTEXT;
    // Each FF in the coded data grows by a 00 byte, so they are counted first to size the buffer.
    // At the end memchr gets length 0 and returns null, which ends the loop.
    uint64_t ulStuffed = 0;
    for (const uint8_t *p = ecs->pData, *end = p + ecs->ulLength;
         (p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)))); ++p)
        ++ulStuffed;
    const uint64_t ulNeed = kHeaderBound + ecs->ulLength + ulStuffed;
    const uint64_t ulCapacity = ulNeed > kStreamFirstSize ? ulNeed : kStreamFirstSize;
    auto* pStream = static_cast<uint8_t*>(AllocateMemoryInternal(nullptr, ulCapacity, QZ_MEM_ZERO));
    if (!pStream) {
        QZLOG(QZ_LV_API, "Error!!MSGOut: %d, Allocate ECS\n", QZ_ERR_ALLOCATION);
        return QZ_ERR_ALLOCATION;
    }

    QZByteWriter w(pStream, ulCapacity);
    w.PutMarker(JPG_SOI);
    // Transform 0 in the Adobe segment tells a decoder that the channels were stored without
    // conversion to YCbCr.
    if (ctx->nNoTransform) {
        static const uint8_t kAdobe[12] = {'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0};   // transform 0
        w.PutMarker(JPG_APP14);
        w.PutWord(14);
        w.PutBytes(kAdobe, sizeof kAdobe);
    } else {
        static const uint8_t kJFIF[8] = {'J', 'F', 'I', 'F', 0, 1, 0, 1};   // version 1.0, dots per inch
        w.PutMarker(JPG_APP0);
        w.PutWord(16);
        w.PutBytes(kJFIF, sizeof kJFIF);
        w.PutWord(static_cast<uint16_t>(ctx->nXDensity));
        w.PutWord(static_cast<uint16_t>(ctx->nYDensity));
        w.PutByte(0);
        w.PutByte(0);
    }
    w.PutMarker(JPG_COM);
    // 59 is the length word plus 57 characters; the terminating null is not written.
    w.PutWord(59);
    w.PutBytes(jpgEncoderBanner, 57);

    for (int i = 0; i < 4; ++i) {
        if (!ctx->pQuant[i])
            continue;
        w.PutMarker(JPG_DQT);
        w.PutWord(67);
        // The high four bits are 0 for 8-bit entries, the low four are the table id.
        w.PutByte(static_cast<uint8_t>(i));
        // byValue is in natural order while DQT wants zig-zag order, hence the lookup.
        for (int k = 0; k < 64; ++k)
            w.PutByte(ctx->pQuant[i]->byValue[pZz2Org[k]]);
    }

    w.PutMarker(JPG_SOF0);
    w.PutWord(static_cast<uint16_t>(8 + 3 * ctx->nComponents));
    w.PutByte(8);
    w.PutWord(static_cast<uint16_t>(ctx->nHeight));
    w.PutWord(static_cast<uint16_t>(ctx->nWidth));
    w.PutByte(static_cast<uint8_t>(ctx->nComponents));
    for (int c = 0; c < ctx->nComponents; ++c) {
        // Component ids start at 1 and must match those written after SOS.
        w.PutByte(static_cast<uint8_t>(c + 1));
        w.PutByte(static_cast<uint8_t>(ctx->Comp[c].nH * 16 + ctx->Comp[c].nV));
        w.PutByte(static_cast<uint8_t>(ctx->Comp[c].nQuant));
    }

    for (int i = 0; i < 4; ++i)
        if (ctx->pDC[i])
            PutHuffTable(w, ctx->pDC[i], static_cast<uint8_t>(i));
    // The 10 hex bit marks an AC table, so DC and AC tables can share an id.
    for (int i = 0; i < 4; ++i)
        if (ctx->pAC[i])
            PutHuffTable(w, ctx->pAC[i], static_cast<uint8_t>(0x10 | i));

    w.PutMarker(JPG_SOS);
    w.PutWord(static_cast<uint16_t>(6 + 2 * ctx->nComponents));
    w.PutByte(static_cast<uint8_t>(ctx->nComponents));
    for (int c = 0; c < ctx->nComponents; ++c) {
        w.PutByte(static_cast<uint8_t>(c + 1));
        w.PutByte(static_cast<uint8_t>(ctx->Comp[c].nDC * 16 + ctx->Comp[c].nAC));
    }
    // Terms 0 to 63 with no successive approximation: one scan carries whole blocks.
    w.PutByte(0);
    w.PutByte(63);
    w.PutByte(0);

    // A 00 after every FF of the entropy-coded data.
    for (const uint8_t *p = ecs->pData, *end = p + ecs->ulLength; p < end;) {
        const auto* pFF = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
        // Each copied run ends just after an FF, so the 00 follows directly: AB FF 12 becomes AB
        // FF 00 12.
        const uint8_t* pStop = pFF ? pFF + 1 : end;
        w.PutBytes(p, static_cast<uint64_t>(pStop - p));
        if (pFF)
            w.PutByte(0);
        p = pStop;
    }
    w.PutMarker(JPG_EOI);
    // The check comes before the context is touched, so on failure only the new buffer is freed
    // and an earlier stream stays in place.
    if (w.Overflowed()) {
        FreeMemoryInternal(pStream);
        return QZ_ERR_NO_CONTEXT;
    }
    // From here the context owns the new buffer; the old one is released only now that its
    // replacement is complete.
    FreeMemoryInternal(ctx->pJFIF);
    ctx->pJFIF = pStream;
    ctx->ulJFIFSize = w.Position();
    ctx->ulJFIFCapacity = ulCapacity;
    return QZ_OK;
}
