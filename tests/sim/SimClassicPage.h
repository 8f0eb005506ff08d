// The page a classic single-model scanner delivers: the size from the window
// it received (bytes per line from bytes 45-46 and 59 of the descriptor, lines
// from 47-48), each byte from a generator keyed by (x, y, channel); no end of
// page is reported, as the driver reads exactly the page. A READ may be
// throttled, so that a host can be made to wait for the device.
#pragma once

#include "SimClassicDevice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace lxsim {

using SimPixelFn = std::function<uint8_t(uint32_t x, uint32_t y, uint32_t ch)>;

// The layout a window asks for.
struct SimClassicPageSize {
    uint32_t dwBytesPerLine = 0;
    uint32_t dwLines = 0;
    uint32_t dwChannels = 1;   // 3 for the colour composition (5)

    static SimClassicPageSize FromWindow(const Bytes& list);   // the 79-byte SET WINDOW list
    uint64_t PageBytes() const { return uint64_t(dwBytesPerLine) * dwLines; }
};

// R = x, G = y, B = x + y (mod 256): every byte tells where it came from.
uint8_t SimRampPixel(uint32_t x, uint32_t y, uint32_t ch);

class SimClassicPage : public SimClassicImageSource {
public:
    explicit SimClassicPage(SimPixelFn fn = SimRampPixel) : m_fn(std::move(fn)) {}

    void Start(const std::optional<Bytes>& window) override;
    Bytes Read(uint32_t dwLength) override;

    void SetThrottle(std::chrono::microseconds perRead) { m_throttle = perRead; }
    SimClassicPageSize Size() const { return m_size; }
    uint64_t Served() const { return m_qwPos; }
    // The whole page of that size, as the reads deliver it.
    static lxsim::Bytes Render(const SimClassicPageSize& size, const SimPixelFn& fn = SimRampPixel);

private:
    SimPixelFn m_fn;
    SimClassicPageSize m_size;
    uint64_t m_qwPos = 0;
    std::chrono::microseconds m_throttle{0};
};

} // namespace lxsim
