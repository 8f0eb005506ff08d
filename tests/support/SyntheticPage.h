// Deterministic scanner-like test pages: white paper with rows of dark
// text-like glyphs and rules, and a photo area of smooth colour gradients
// with grain. Shared by the image-library tests and the codec benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

struct SyntheticImage {
    int nWidth = 0, nHeight = 0, nBytesPerPixel = 0;
    std::vector<uint8_t> data;   // nBytesPerPixel x nWidth bytes per line, no padding
    const uint8_t* Pixel(int x, int y) const { return &data[(size_t(y) * nWidth + x) * nBytesPerPixel]; }
};

class SyntheticRandom {
public:
    explicit SyntheticRandom(uint32_t seed) : m_state(seed ? seed : 1) {}
    uint32_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    int Range(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); }

private:
    uint32_t m_state;
};

// R, G, B page: text in the upper part, a photo area below and to the right.
inline SyntheticImage MakeSyntheticPage(int nWidth, int nHeight, uint32_t seed = 1)
{
    SyntheticImage img{nWidth, nHeight, 3, std::vector<uint8_t>(size_t(nWidth) * nHeight * 3, 0)};
    SyntheticRandom rnd(seed);
    auto put = [&](int x, int y, int r, int g, int b) {
        uint8_t* p = &img.data[(size_t(y) * nWidth + x) * 3];
        p[0] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
        p[1] = uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
        p[2] = uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
    };
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            put(x, y, 250, 249, 246);

    // Text rows: glyph boxes of dark ink with gaps between words.
    const int nLine = nHeight >= 200 ? nHeight / 80 + 8 : 6;
    const int nGlyphH = nLine * 2 / 3;
    const int nTextBottom = nHeight * 11 / 20;
    for (int y0 = nLine / 2; y0 + nGlyphH < nTextBottom; y0 += nLine) {
        int x = nWidth / 20;
        while (x < nWidth - nWidth / 20) {
            const int w = rnd.Range(1, nGlyphH > 2 ? nGlyphH : 2);
            const bool gap = rnd.Range(0, 6) == 0;
            if (!gap) {
                const int ink = rnd.Range(10, 60);
                const int top = y0 + rnd.Range(0, nGlyphH / 3);
                for (int y = top; y < y0 + nGlyphH && y < nHeight; ++y)
                    for (int i = 0; i < w && x + i < nWidth; ++i)
                        if (((x + i) * 7 + y * 3) % 11 != 0)   // strokes, not solid boxes
                            put(x + i, y, ink, ink, ink + 20);
            }
            x += w + rnd.Range(1, 3);
        }
    }
    // Rules across the page.
    for (int y = nTextBottom - 3; y < nTextBottom - 1 && y >= 0 && y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            put(x, y, 30, 30, 140);

    // Photo area: gradients, a few soft shapes, grain.
    const int px0 = nWidth / 3, py0 = nTextBottom;
    for (int y = py0; y < nHeight; ++y) {
        for (int x = px0; x < nWidth; ++x) {
            const double u = double(x - px0) / (nWidth - px0 + 1), v = double(y - py0) / (nHeight - py0 + 1);
            double r = 40 + 180 * u + 30 * std::sin(9 * v + 3 * u);
            double g = 60 + 150 * v + 25 * std::sin(7 * u);
            double b = 200 - 120 * u * v + 20 * std::cos(11 * u + 5 * v);
            const double dx = u - 0.6, dy = v - 0.4;
            if (dx * dx + dy * dy < 0.04) {
                r = 220 - 100 * (dx * dx + dy * dy) * 10;
                g = 160;
                b = 60;
            }
            const int n = int(rnd.Next() % 17) - 8;
            put(x, y, int(r) + n, int(g) + n, int(b) + n);
        }
    }
    return img;
}

// The page as gray (0.299 R + 0.587 G + 0.114 B).
inline SyntheticImage ToGray(const SyntheticImage& rgb)
{
    SyntheticImage g{rgb.nWidth, rgb.nHeight, 1, std::vector<uint8_t>(size_t(rgb.nWidth) * rgb.nHeight)};
    for (size_t i = 0; i < g.data.size(); ++i) {
        const uint8_t* p = &rgb.data[i * 3];
        g.data[i] = uint8_t((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
    }
    return g;
}

// The page in a colour byte order: byte positions of R, G, B (and a pad byte
// filled with nPad) within a pixel of nBytes bytes.
inline SyntheticImage ToLayout(const SyntheticImage& rgb, int nBytes, int oR, int oG, int oB, uint8_t nPad = 0x5A)
{
    SyntheticImage out{rgb.nWidth, rgb.nHeight, nBytes, std::vector<uint8_t>(size_t(rgb.nWidth) * rgb.nHeight * nBytes, nPad)};
    for (size_t i = 0; i < size_t(rgb.nWidth) * rgb.nHeight; ++i) {
        out.data[i * nBytes + oR] = rgb.data[i * 3 + 0];
        out.data[i * nBytes + oG] = rgb.data[i * 3 + 1];
        out.data[i * nBytes + oB] = rgb.data[i * 3 + 2];
    }
    return out;
}
