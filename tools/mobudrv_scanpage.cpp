// Scans one page from an emulated single-model scanner through libmobudrv.so
// into a PNM file, as a classic host does (dlopen, InitializeDriver,
// InitializeScanner, SetScanParameter, StartScan, ReadScan, StopScan,
// TerminateDriver). The scanner is the project's simulator on an emulated USB
// bus, answering under both builds' product ids; run it under umockdev-wrapper:
//
//     umockdev-wrapper build/tools/mobudrv_scanpage LIBRARY OUT.pnm [colour|grey|lineart|halftone] [DPI]
#include "MobuHost.h"
#include "MobuScanRequest.h"
#include "SimClassicDevice.h"
#include "SimClassicPage.h"
#include "SimUsb.h"

#include "classic/scan/ClassicScanRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs one scan from start to finish in a single process. main checks the arguments, plugs one
// emulated scanner per product id into the simulated bus, and only then loads the library and
// drives it through the host calls. The scanners share one page object, whose picture comes from
// Pixel. The chosen Mode sets both the scan request and the layout of the output file, so the
// buffer size and PNM header have to agree with it. Failures go through Fail, which supplies the
// exit code.
constexpr uint16_t kProductIds[] = {0x2AA9, 0x1A2A};
constexpr uint32_t kWidth300 = 2550, kLength300 = 3300;   // a letter page at 300 dpi

struct Mode {
    const char* pszName;
    uint8_t bMode, bBits;
    const char* pszMagic;   // of the PNM file
};
const Mode kModes[] = {
    {"colour", 4, 24, "P6"}, {"grey", 2, 8, "P5"}, {"lineart", 0, 1, "P4"}, {"halftone", 1, 1, "P4"},
};

// Soft ramps with a darker disc in the middle, so that every mode shows something.
uint8_t Pixel(uint32_t x, uint32_t y, uint32_t ch)
{
    // The casts come before the subtraction because unsigned coordinates left of or above the
    // centre would wrap. The disc has a radius of 900 pixels around (1275, 1650).
    const int dx = int(x) - int(kWidth300) / 2, dy = int(y) - int(kLength300) / 2;
    const bool blDisc = dx * dx + dy * dy < 900 * 900;
    // Channel 0 ramps across and channel 1 down, while the rest are flat. At x = 1275 channel 0
    // gives 127, or 42 inside the disc.
    const uint32_t v = ch == 0 ? std::min(255u, x * 255 / kWidth300) : ch == 1 ? y * 255 / kLength300 : 200;
    return uint8_t(blDisc ? v / 3 : v);
}

// Returns 1 so that main can report and exit in one statement; the driver status is added only
// when a host is passed.
int Fail(const char* pszWhat, const MobuHost* pHost = nullptr)
{
    std::fprintf(stderr, "mobudrv_scanpage: %s", pszWhat);
    if (pHost)
        std::fprintf(stderr, " (status %u)", pHost->ErrCode());
    std::fprintf(stderr, "\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Fail("usage: mobudrv_scanpage LIBRARY OUT.pnm [colour|grey|lineart|halftone] [DPI]");
    const Mode* pMode = &kModes[0];
    if (argc > 3) {
        // Cleared so that a name matching no entry is told apart from the colour default.
        pMode = nullptr;
        for (const Mode& m : kModes)
            if (std::strcmp(argv[3], m.pszName) == 0)
                pMode = &m;
        if (!pMode)
            return Fail("unknown mode");
    }
    // Text that is not a number parses as 0, which the range check then rejects.
    const long lDpi = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 300;
    if (lDpi < 50 || lDpi > 600)
        return Fail("resolution outside 50-600 dpi");

    lxsim::SimUsbBus bus;
    if (!bus.InMockEnvironment())
        return Fail("run under umockdev-wrapper");
    lxsim::SimClassicPage page(Pixel);
    // Held by pointer so that the references handed to the ports and the bus stay valid when the
    // vectors grow.
    std::vector<std::unique_ptr<lxsim::SimClassicDevice>> scanners;
    std::vector<std::unique_ptr<lxsim::SimClassicUsb>> ports;
    for (uint16_t wProduct : kProductIds) {
        scanners.push_back(std::make_unique<lxsim::SimClassicDevice>());
        lxsim::SimClassicDevice& s = *scanners.back();
        s.SetIds(MOBUDRV_USB_VID, wProduct);
        lxsim::Bytes inquiry = lxsim::SimClassicInquiry("SimClassic");
        inquiry[48] = inquiry[49] = 0;   // READs of up to 0x80000 bytes
        inquiry[63] = 6;
        s.SetInquiry(inquiry);
        lxsim::Bytes status(32, 0);
        status[4] = 3;   // calibrated
        s.SetReadData(0x60, status);
        s.SetImageSource(&page);
        ports.push_back(std::make_unique<lxsim::SimClassicUsb>(s));
        if (!bus.AddDevice(*ports.back()))
            return Fail("cannot plug the emulated scanner");
    }

    MobuHost host(argv[1]);
    if (!host.IsLoaded())
        return Fail(host.Error().c_str());
    if (!host.InitializeDriver() || !host.InitializeScanner())
        return Fail("no scanner", &host);
    // The width is rounded down to a multiple of 8 so that 1-bit lines fill whole bytes: at 300
    // dpi, 2550 becomes 2544.
    tagScanParameter r = MobuScanRequest(pMode->bMode, pMode->bBits, uint16_t(lDpi),
                                         uint16_t(kWidth300 * lDpi / 300 / 8 * 8), uint16_t(kLength300 * lDpi / 300));
    if (!host.SetScanParameter(&r))
        return Fail("parameters refused", &host);
    if (!host.StartScan())
        return Fail("scan not started", &host);
    // Bytes per line: 2544 pixels take 318 at 1 bit, 2544 in grey and 7632 in colour.
    const size_t line = pMode->bBits == 1 ? r.PixelNum / 8 : size_t(r.PixelNum) * pMode->bBits / 8;
    std::vector<unsigned char> image(line * r.LineNum);
    const bool blRead = host.ReadScan(image.data(), uint32_t(image.size()));
    // The read result is checked only later, so a failed read still stops the scan and shuts the
    // driver down.
    const bool blStopped = host.StopScan();
    host.TerminateDriver();
    if (!blRead || !blStopped)
        return Fail("scan failed", &host);

    FILE* f = std::fopen(argv[2], "wb");
    if (!f)
        return Fail("cannot write the file");
    std::fprintf(f, "%s\n%u %u\n", pMode->pszMagic, unsigned(r.PixelNum), unsigned(r.LineNum));
    // P5 and P6 headers carry a maximum sample value; P4 has none, and an extra line would be
    // taken as pixels.
    if (pMode->bBits != 1)
        std::fprintf(f, "255\n");
    const bool blWritten = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // Closing flushes buffered data, so a write error may first appear here.
    if (std::fclose(f) != 0 || !blWritten)
        return Fail("cannot write the file");
    std::printf("Scanned %u x %u %s at %ld dpi into %s\n", unsigned(r.PixelNum), unsigned(r.LineNum), pMode->pszName,
                lDpi, argv[2]);
    return 0;
}
