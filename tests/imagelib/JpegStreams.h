// Test streams: libjpeg-turbo streams of the synthetic pages, segment edits
// for damaged variants, and hand-made streams whose entropy-coded data are
// written bit by bit.
#pragma once

#include "support/JpegReference.h"
#include "support/SyntheticPage.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The page (gray for one component) as libjpeg-turbo codes it.
inline Bytes RefStream(int nWidth, int nHeight, int nComponents, const RefEncodeOptions& o = {}, uint32_t seed = 1)
{
    SyntheticImage img = MakeSyntheticPage(nWidth, nHeight, seed);
    if (nComponents == 1)
        img = ToGray(img);
    return RefEncode(img.data.data(), nWidth, nHeight, nComponents, o);
}

// Offset of the FF of the n-th segment with the marker, or 0 when there is none.
inline size_t SegmentAt(const Bytes& s, uint8_t byMarker, int n = 0)
{
    for (const StreamSegment& seg : ListSegments(s.data(), s.size()))
        if (seg.byMarker == byMarker && n-- == 0)
            return seg.nOffset;
    return 0;
}

inline Bytes Patched(Bytes s, size_t nAt, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        s.at(nAt++) = b;
    return s;
}

inline Bytes Spliced(Bytes s, size_t nAt, const Bytes& bytes)
{
    s.insert(s.begin() + long(nAt), bytes.begin(), bytes.end());
    return s;
}

inline Bytes Erased(Bytes s, size_t nAt, size_t n)
{
    s.erase(s.begin() + long(nAt), s.begin() + long(nAt + n));
    return s;
}

// A marker segment: FF, the marker, the length, the data.
inline Bytes MarkerSegment(uint8_t byMarker, const Bytes& data)
{
    Bytes s = {0xFF, byMarker, uint8_t((data.size() + 2) >> 8), uint8_t(data.size() + 2)};
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// Bits most significant first, stuffed, the last byte padded with ones.
class EntropyWriter {
public:
    void Put(uint32_t dwBits, int nCount)
    {
        for (int i = nCount - 1; i >= 0; --i) {
            m_nAcc = m_nAcc << 1 | ((dwBits >> i) & 1);
            if (++m_nBits == 8)
                Byte();
        }
    }
    Bytes Finish()
    {
        while (m_nBits)
            Put(1, 1);
        return m_out;
    }

private:
    void Byte()
    {
        m_out.push_back(uint8_t(m_nAcc));
        if (m_out.back() == 0xFF)
            m_out.push_back(0x00);
        m_nAcc = 0;
        m_nBits = 0;
    }
    Bytes m_out;
    uint32_t m_nAcc = 0;
    int m_nBits = 0;
};

// A gray baseline stream of width x 8 lines with quantisation values of 1 and
// one-code tables: the DC table's code '0' stands for category nDCSymbol,
// the AC table's code '0' for nACSymbol; the scan data are given.
inline Bytes HandStream(int nWidth, uint8_t nDCSymbol, uint8_t nACSymbol, const Bytes& scan, int nHeight = 8)
{
    Bytes s = {0xFF, 0xD8};
    Bytes dqt(65, 1);
    dqt[0] = 0;
    const Bytes parts[] = {
        MarkerSegment(0xDB, dqt),
        MarkerSegment(0xC0, {8, uint8_t(nHeight >> 8), uint8_t(nHeight), uint8_t(nWidth >> 8), uint8_t(nWidth), 1, 1,
                             0x11, 0}),
        MarkerSegment(0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nDCSymbol}),
        MarkerSegment(0xC4, {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nACSymbol}),
        MarkerSegment(0xDA, {1, 1, 0x00, 0, 63, 0}),
        scan,
        {0xFF, 0xD9},
    };
    for (const Bytes& p : parts)
        s.insert(s.end(), p.begin(), p.end());
    return s;
}
