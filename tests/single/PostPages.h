// Pages for the post-processing tests: interleaved byte images, smooth and noisy,
// and a feed that hands a page to a streaming function in blocks of given sizes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Page {
    uint32_t dwPixels = 0;
    uint32_t dwLines = 0;
    uint32_t dwBytesPerPixel = 1;
    Bytes bytes;

    size_t LineBytes() const { return size_t(dwPixels) * dwBytesPerPixel; }
    const uint8_t* Line(uint32_t y) const { return bytes.data() + y * LineBytes(); }
    uint8_t At(int64_t x, int64_t y, uint32_t ch) const { return Line(uint32_t(y))[x * dwBytesPerPixel + ch]; }
};

// Ramps along both directions, so that averages of neighbours stay close to samples.
inline Page SmoothPage(uint32_t w, uint32_t h, uint32_t B)
{
    Page p{w, h, B, Bytes(size_t(w) * h * B)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t ch = 0; ch < B; ++ch)
                p.bytes[(size_t(y) * w + x) * B + ch] =
                    uint8_t(ch == 0 ? 20 + 200 * x / w : ch == 1 ? 30 + 200 * y / h : 10 + 230 * (x + y) / (w + h));
    return p;
}

// Every byte independent: what a filter or an interpolation mixes up shows.
inline Page NoisyPage(uint32_t w, uint32_t h, uint32_t B, uint32_t seed = 7)
{
    Page p{w, h, B, Bytes(size_t(w) * h * B)};
    for (uint8_t& b : p.bytes) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 23);
    }
    return p;
}

// Colour pixels of the kinds the filters tell apart: grey, nearly grey, R = B above
// G, and any colour.
inline Page GreyishPage(uint32_t w, uint32_t h, uint32_t seed = 11)
{
    Page p{w, h, 3, Bytes(size_t(w) * h * 3)};
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (size_t i = 0; i < p.bytes.size(); i += 3) {
        const uint32_t v = next() & 255, kind = next() & 3;
        uint8_t* px = &p.bytes[i];
        for (int ch = 0; ch < 3; ++ch) {
            const uint32_t r = next();
            px[ch] = uint8_t(kind == 0 ? v : kind == 1 ? std::min<uint32_t>(255, v + r % 24) : r & 255);
        }
        if (kind == 2)
            px[2] = px[0] = std::max(px[0], px[1]);
    }
    return p;
}

// The page in calls of the given line counts, the last repeated until the page
// ends; fn(lines, count) returns the bytes the call produced, appended in order.
inline Bytes Feed(const Page& page, const std::vector<uint32_t>& blocks,
                  const std::function<Bytes(const uint8_t*, uint32_t)>& fn)
{
    Bytes out;
    uint32_t y = 0;
    for (size_t i = 0; y < page.dwLines; ++i) {
        const uint32_t n = std::min(blocks[std::min(i, blocks.size() - 1)], page.dwLines - y);
        const Bytes part = fn(page.Line(y), n);
        out.insert(out.end(), part.begin(), part.end());
        y += n;
    }
    return out;
}
