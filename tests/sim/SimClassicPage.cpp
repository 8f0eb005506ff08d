/*
 * Generates a scanned page byte by byte instead of storing it. Start takes the layout from the
 * window and rewinds, and each Read continues where the last one stopped.
 */
#include "SimClassicPage.h"

#include <algorithm>
#include <thread>

namespace lxsim {

namespace {

constexpr size_t kHeader = 8;

uint32_t Be16(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 8 | b[at + 1];
}

} // namespace

SimClassicPageSize SimClassicPageSize::FromWindow(const Bytes& list)
{
    SimClassicPageSize s;
    // A list under 79 bytes gives an empty page, so reads return nothing.
    if (list.size() < kHeader + 71)
        return s;
    // Byte 59 supplies bits 16 to 23: 70000 arrives as 01 there and 11 70 in bytes 45 and 46.
    s.dwBytesPerLine = Be16(list, kHeader + 45) | uint32_t(list[kHeader + 59]) << 16;
    s.dwLines = Be16(list, kHeader + 47);
    s.dwChannels = list[kHeader + 25] == 5 ? 3 : 1;
    return s;
}

uint8_t SimRampPixel(uint32_t x, uint32_t y, uint32_t ch)
{
    return uint8_t(ch == 0 ? x : ch == 1 ? y : x + y);
}

void SimClassicPage::Start(const std::optional<Bytes>& window)
{
    m_size = window ? SimClassicPageSize::FromWindow(*window) : SimClassicPageSize();
    m_qwPos = 0;
}

Bytes SimClassicPage::Read(uint32_t dwLength)
{
    if (m_throttle.count())
        std::this_thread::sleep_for(m_throttle);
    Bytes b;
    b.reserve(dwLength);
    const uint64_t qwEnd = std::min<uint64_t>(m_size.PageBytes(), m_qwPos + dwLength);
    const uint32_t L = m_size.dwBytesPerLine, C = m_size.dwChannels;
    for (; m_qwPos < qwEnd; ++m_qwPos) {
        const uint32_t y = uint32_t(m_qwPos / L), i = uint32_t(m_qwPos % L);
        b.push_back(m_fn(i / C, y, i % C));
    }
    return b;
}

Bytes SimClassicPage::Render(const SimClassicPageSize& size, const SimPixelFn& fn)
{
    SimClassicPage page(fn);
    page.m_size = size;
    return page.Read(uint32_t(size.PageBytes()));
}

} // namespace lxsim
