// The two streaming resamplers: area averaging for strong reductions of colour,
// bilinear interpolation otherwise, with the source rows a later call still needs
// carried over between the calls of a page.
#include "single/ImagePostProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr size_t kCarryBytes = 5242880;

enum class ScaleForm { Plain, Ex };

struct ScaleState {
    uint8_t* pCarry = nullptr;
    size_t nCarryBytes = 0;
    size_t nLineBytes = 0;    // the line length the carry was made for
    size_t nCarryRows = 0;    // source lines from g0 on, up to scancount
    uint32_t scancount = 0;   // input lines since the reset
    uint32_t linecount = 0;   // output lines since the reset

    void Reset()
    {
        std::free(pCarry);
        *this = ScaleState();
    }

    // Room for nRows carried lines; false when it cannot be made.
    bool Reserve(size_t nRows)
    {
        const size_t need = nRows * nLineBytes;
        if (need <= nCarryBytes)
            return true;
        void* p = std::realloc(pCarry, need + 6);
        if (!p)
            return false;
        pCarry = static_cast<uint8_t*>(p);
        nCarryBytes = need + 6;
        return true;
    }
};

struct Geometry {
    const uint8_t* pSrc;
    uint32_t dwInPixels;
    uint32_t dwInLines;
    uint8_t* pDst;
    uint32_t dwOutPixels;
    double dHRatio;
    double dVRatio;
    size_t B;   // bytes per pixel
    size_t L;   // bytes per input line
};

int64_t Floor(double v)
{
    return static_cast<int64_t>(std::floor(v));
}

uint8_t CellByte(uint64_t qwSum, uint64_t N)
{
    // A cell that drifted over its share saturates rather than wraps.
    return static_cast<uint8_t>(std::min<uint64_t>(qwSum / N, 255));
}

// Box averaging of one call's lines into n output lines: weights in 1/1000 of a
// pixel per direction, the boundaries advanced in 32-bit floats. The last output
// pixel of a line and the last output line of the call take whatever a drifted
// boundary leaves over, so that no cell lies past the output.
bool AreaAverage(const Geometry& g, uint32_t n)
{
    const uint32_t out = g.dwOutPixels;
    const float w = float(g.dwInPixels) / float(out);
    const float a = float(g.dwInLines) / float(n);
    const uint64_t N = static_cast<uint64_t>(w * 1000.0f * a);
    if (N == 0)
        return false;
    const size_t nSums = size_t(out) * 3 + 3;
    uint64_t* sums = static_cast<uint64_t*>(std::calloc(2 * nSums, sizeof(uint64_t)));
    if (!sums)
        return false;
    uint64_t* cur = sums;
    uint64_t* next = sums + nSums;
    const size_t outLine = size_t(out) * 3;
    uint32_t row = 0;   // output lines finished
    float vb = a - 1;
    for (uint32_t y = 0; y < g.dwInLines; ++y) {
        const uint8_t* s = g.pSrc + y * g.L;
        uint8_t* d = g.pDst + row * outLine;
        float hb = w - 1;
        uint32_t k = 0;
        if (vb > float(y) || row + 1 == n) {
            // The line lies in the current output line.
            for (uint32_t x = 0; x < g.dwInPixels; ++x, s += 3) {
                uint64_t* c = cur + 3 * k;
                if (k + 1 == out || float(x) < hb) {
                    for (int ch = 0; ch < 3; ++ch)
                        c[ch] += 1000u * s[ch];
                    continue;
                }
                const uint64_t f = static_cast<uint64_t>((float(x) - hb) * 1000);
                for (int ch = 0; ch < 3; ++ch) {
                    c[ch] += (1000 - f) * s[ch];
                    c[ch + 3] += f * s[ch];
                }
                hb += w;
                ++k;
            }
            continue;
        }
        // The line straddles the boundary to the next output line.
        const uint64_t fy = static_cast<uint64_t>((float(y) - vb) * 1000);
        uint32_t finished = 0;
        for (uint32_t x = 0; x < g.dwInPixels; ++x, s += 3) {
            uint64_t* c = cur + 3 * k;
            uint64_t* e = next + 3 * k;
            if (k + 1 == out || float(x) < hb) {
                for (int ch = 0; ch < 3; ++ch) {
                    c[ch] += (1000 - fy) * s[ch];
                    e[ch] += fy * s[ch];
                }
                continue;
            }
            const uint64_t fx = static_cast<uint64_t>((float(x) - hb) * 1000);
            for (int ch = 0; ch < 3; ++ch) {
                const uint64_t v = s[ch];
                c[ch] += v * (1000 - fy) * (1000 - fx) / 1000;
                d[3 * k + ch] = CellByte(c[ch], N);
                e[ch] += v * (1000 - fx) * fy / 1000;
                c[ch + 3] += v * fx * (1000 - fy) / 1000;
                e[ch + 3] = v * fx * fy / 1000;
            }
            ++finished;
            hb += w;
            ++k;
        }
        if (finished < out)
            for (int ch = 0; ch < 3; ++ch)
                d[3 * k + ch] = CellByte(cur[3 * k + ch], N);
        cur[0] = cur[1] = cur[2] = 0;
        ++row;
        vb += a;
        std::swap(cur, next);
    }
    if (row < n) {
        uint8_t* d = g.pDst + row * outLine;
        for (size_t i = 0; i < outLine; ++i)
            d[i] = CellByte(cur[i], N);
    }
    std::free(sums);
    return true;
}

// Where output pixel k reads: columns m and m + 1 (the last column stands in for the
// one past the line, whose weight is 0) and the weight fx of the right one.
struct Column {
    size_t left, right;
    double fx;
};

// Bilinear interpolation of n output lines; rows[r] is source line g0 + r.
void Bilinear(const Geometry& g, const std::vector<const uint8_t*>& rows, const std::vector<Column>& columns,
              uint32_t linecount, int64_t g0, uint32_t n, bool blExLastLine)
{
    const int64_t last = int64_t(rows.size()) - 1;
    const size_t outLine = size_t(g.dwOutPixels) * g.B;
    for (uint32_t i = 0; i < n; ++i) {
        const double y = (double(linecount) + i) / g.dVRatio - double(g0);
        const int64_t c = Floor(y);
        const double fy = y - double(c);
        int64_t lower = c + 1;
        if (blExLastLine && i + 1 == n)
            lower = c - 1;
        const uint8_t* up = rows[size_t(std::clamp<int64_t>(c, 0, last))];
        const uint8_t* lo = rows[size_t(std::clamp<int64_t>(lower, 0, last))];
        uint8_t* d = g.pDst + i * outLine;
        for (const Column& col : columns) {
            const double fx = col.fx;
            const double wUL = (1 - fx) * (1 - fy), wUR = fx * (1 - fy), wLL = (1 - fx) * fy, wLR = fx * fy;
            const uint8_t *ul = up + col.left, *ur = up + col.right, *ll = lo + col.left, *lr = lo + col.right;
            for (size_t b = 0; b < g.B; ++b) {
                const double v = ul[b] * wUL + ur[b] * wUR + ll[b] * wLL + lr[b] * wLR;
                *d++ = static_cast<uint8_t>(std::min(v, 255.0));
            }
        }
    }
}

uint32_t Scale(ScaleState& st, ScaleForm form, const uint8_t* pSrc, uint32_t dwInPixels, uint32_t dwInLines,
               uint8_t* pDst, uint32_t dwOutPixels, double dHRatio, double dVRatio, uint32_t dwBitsPerPixel)
{
    if (!pSrc) {
        st.Reset();
        return 0;
    }
    const size_t B = dwBitsPerPixel < 8 ? 1 : dwBitsPerPixel / 8;
    const Geometry g{pSrc, dwInPixels, dwInLines, pDst, dwOutPixels, dHRatio, dVRatio, B, size_t(dwInPixels) * B};
    // The ratios divide positions: nothing to do with an empty line or a ratio that is
    // not a positive number.
    if (g.L == 0 || dwOutPixels == 0 || !(dHRatio > 0) || !(dVRatio > 0) || !std::isfinite(dHRatio) ||
        !std::isfinite(dVRatio))
        return 0;
    if (st.pCarry && st.nLineBytes != g.L)
        st.Reset();   // another line length: a new page
    if (!st.pCarry) {
        const size_t bytes = kCarryBytes / g.L * g.L + 6;
        st.pCarry = static_cast<uint8_t*>(std::malloc(bytes));
        if (!st.pCarry)
            return 0;
        st.nCarryBytes = bytes;
        st.nLineBytes = g.L;
    }
    int64_t n = Floor((double(st.scancount) + dwInLines) * dVRatio) - Floor(double(st.scancount) * dVRatio);
    const double limit = form == ScaleForm::Ex ? 1.0 : 0.5;
    if (dwBitsPerPixel == 24 && dHRatio < limit && dVRatio < limit) {
        if (n > 0 && !AreaAverage(g, uint32_t(n))) {
            st.Reset();
            return 0;
        }
        st.scancount += dwInLines;
        st.linecount += uint32_t(std::max<int64_t>(n, 0));
        return uint32_t(std::max<int64_t>(n, 0));
    }

    // Source line g0 + r is carry row r for r < j, else row r - j of this call.
    const int64_t j = std::clamp<int64_t>(int64_t(st.scancount) - Floor(st.linecount / dVRatio), 0,
                                          int64_t(st.nCarryRows));
    const int64_t g0 = int64_t(st.scancount) - j;
    if (j == 0 && form == ScaleForm::Plain)
        n -= Floor(dVRatio);
    n = std::max<int64_t>(n, 0);
    const size_t nRows = size_t(j) + dwInLines;
    if (nRows == 0)
        n = 0;
    // The carry after this call: every row from the next call's first line on, the
    // carried ones included where that line lies before this call's block.
    const int64_t first = std::clamp<int64_t>(Floor((double(st.linecount) + n) / dVRatio) - g0, 0, int64_t(nRows));
    if (!st.Reserve(nRows - size_t(first))) {
        st.Reset();
        return 0;
    }
    try {
        if (n > 0) {
            std::vector<const uint8_t*> rows(nRows);
            for (size_t r = 0; r < nRows; ++r)
                rows[r] = r < size_t(j) ? st.pCarry + r * g.L : pSrc + (r - size_t(j)) * g.L;
            std::vector<Column> columns(dwOutPixels);
            for (uint32_t k = 0; k < dwOutPixels; ++k) {
                const double x = std::min<double>(dwInPixels - 1, k / dHRatio);
                const size_t m = size_t(x);
                columns[k] = {m * B, std::min<size_t>(m + 1, dwInPixels - 1) * B, x - double(m)};
            }
            Bilinear(g, rows, columns, st.linecount, g0, uint32_t(n), form == ScaleForm::Ex && j == 0);
        }
    } catch (const std::bad_alloc&) {
        st.Reset();
        return 0;
    }
    if (first < j) {
        std::memmove(st.pCarry, st.pCarry + size_t(first) * g.L, size_t(j - first) * g.L);
        std::memcpy(st.pCarry + size_t(j - first) * g.L, pSrc, size_t(dwInLines) * g.L);
    } else {
        std::memcpy(st.pCarry, pSrc + size_t(first - j) * g.L, (nRows - size_t(first)) * g.L);
    }
    st.nCarryRows = nRows - size_t(first);
    st.scancount += dwInLines;
    st.linecount += uint32_t(n);
    return uint32_t(n);
}

ScaleState gScale, gScaleEx;

} // namespace

uint32_t ScaleProcess(const uint8_t* pSrc, uint32_t dwInPixels, uint32_t dwInLines, uint8_t* pDst,
                      uint32_t dwOutPixels, double dHRatio, double dVRatio, uint32_t dwBitsPerPixel)
{
    return Scale(gScale, ScaleForm::Plain, pSrc, dwInPixels, dwInLines, pDst, dwOutPixels, dHRatio, dVRatio,
                 dwBitsPerPixel);
}

uint32_t ScaleProcessEx(const uint8_t* pSrc, uint32_t dwInPixels, uint32_t dwInLines, uint8_t* pDst,
                        uint32_t dwOutPixels, double dHRatio, double dVRatio, uint32_t dwBitsPerPixel)
{
    return Scale(gScaleEx, ScaleForm::Ex, pSrc, dwInPixels, dwInLines, pDst, dwOutPixels, dHRatio, dVRatio,
                 dwBitsPerPixel);
}
