// What the stages of the own encoder share: the colour tables that the
// sampling reads, the bit writer and the Huffman codes of the entropy coder,
// the working state of one encode, and each stage's entry.
#pragma once

#include "imagelib/JPGCommon.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Colour conversion at scale 2^12: a component is (R table[R] + G table[G] +
// B table[B]) >> 12, minus 128, with table entry n = n x trunc(k x 4096 + 0.5)
// (truncated toward zero) and 128 x 4096 added in the B tables of Cb and Cr.
// One table per channel holds all three components in 21-bit fields, each
// entry moved by a bias that the three channels cancel, so that one sum of
// three entries gives the three exact component sums, none negative.
constexpr int32_t QZ_COLOR_FIELD_BITS = 21;

struct QZJPGColorTables {
    uint64_t r[256], g[256], b[256];
};

// ---------------------------------------------------------------------------
// Bits, most significant first. The pending bits are written out as a whole
// 64-bit word after every code and only the whole bytes counted, so the
// segment keeps 8 spare bytes beyond what a band can take.

struct QZBitSink {
    uint64_t ulAcc;
    int32_t nBits;   // pending bits in the low end of ulAcc, below 8 between calls
    uint8_t* pOut;

    inline void PutStreamWord(uint32_t dwBits, int32_t nLength)
    {
        ulAcc = (ulAcc << nLength) | dwBits;
        nBits += nLength;
        const uint64_t w = (ulAcc << (63 - nBits)) << 1;   // every code has at least one bit
        pOut[0] = static_cast<uint8_t>(w >> 56);
        pOut[1] = static_cast<uint8_t>(w >> 48);
        pOut[2] = static_cast<uint8_t>(w >> 40);
        pOut[3] = static_cast<uint8_t>(w >> 32);
        pOut[4] = static_cast<uint8_t>(w >> 24);
        pOut[5] = static_cast<uint8_t>(w >> 16);
        pOut[6] = static_cast<uint8_t>(w >> 8);
        pOut[7] = static_cast<uint8_t>(w);
        pOut += nBits >> 3;
        nBits &= 7;
    }

    // A last partial byte keeps its unused low bits 0.
    void Flush()
    {
        if (nBits > 0)
            *pOut++ = static_cast<uint8_t>(ulAcc << (8 - nBits));
        nBits = 0;
    }
};

// Code in the low 16 bits, its length above.
struct QZJPGHuffCodes {
    uint32_t dwCode[256];
};

// ---------------------------------------------------------------------------
// Encode state

struct QZJPGEncodeState {
    int32_t nNextLine;
    int32_t nPaddedWidth;
    int32_t nMCUsPerRow;
    int32_t nBlocksPerMCU;
    int32_t nOffsets[4];
    const QZJPGColorTables* pTables;
    uint64_t ulAcc;
    int32_t nAccBits;
    QZJPGHuffCodes DC[2], AC[2];
    float fRecip[2][64];       // natural order
    int16_t* pPlane[3];        // the band's samples of each component
    int32_t nPlaneWidth[3];
};

// ---------------------------------------------------------------------------
// Stages

// Colour and sampling (JPGEncColor): the tables of RGB to YCbCr, or of the
// channels as they are; the band's MCU-height lines (from image line nBandY;
// pLines holds the strip from line nPosY) into the planes of the state. 1 or -4.
const QZJPGColorTables* jpgEncoderColorTables(int32_t nNoTransform);
int32_t jpgSampleBand(const QZJPGContext* ctx, QZJPGEncodeState* st, const uint8_t* pLines, int32_t nPosY,
                      int32_t nBandY, int32_t nPitch);

// Forward DCT and quantisation (JPGEncFDCT): the reciprocals of a table's
// divisors, and one block of samples (8 rows lPitch apart) into quantised
// terms in zig-zag order.
void jpgQuantReciprocals(const QZJPGQuantTable* pTable, float pRecip[64]);
void jpgFDCTQuantizeBlock(const int16_t* pSamples, int64_t lPitch, const float* pRecip, int16_t pZz[64]);

// Entropy coding (JPGEncEntropy): a table's codes by symbol, and one block
// of zig-zag terms coded against the DC predictor.
void jpgBuildHuffCodes(const QZJPGHuffTable* pTable, QZJPGHuffCodes* pCodes);
void jpgEncodingHuff(QZBitSink& sink, const int16_t* pZz, int32_t* pnPredictor, const QZJPGHuffCodes& dc,
                     const QZJPGHuffCodes& ac);

// Markers (JPGEncMarkers): the closed segment as one JFIF stream in the
// context (SOI, APP0 or APP14, COM, DQT, SOF0, DHT, SOS, stuffed data, EOI).
int32_t jpgWriteJFIFInfo(QZJPGContext* ctx);
