// The simulated network scanner as a program: serves the direct link on
// 127.0.0.1, on a port the system picks, until SIGINT or SIGTERM. It answers
// an open with the default scanner profile, and a job's preparation as the
// preparation unit does. With --sheets its feeder holds that many sheets of
// 8-bit gray pages of --width x --lines, made as the job reaches them; with
// --jpeg it sends them (front sides only) as JPEG strips of 16 lines, as a
// scanner does for a JPEG-transfer job.
// Prints "PORT <n>" on its first line once it listens.
#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimPreparation.h"
#include "SimScannerProfile.h"
#include "support/JpegReference.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: lxsim_directlink [--vid HEX] [--pid HEX] [--serial TEXT] [--greeting TEXT]\n"
                 "                        [--pages N] [--page-bytes N] [--duplex] [--home DIR]\n"
                 "                        [--sheets N [--width PIXELS] [--lines LINES] [--jpeg]]\n"
                 "  --home DIR  writes DIR/Documents/KTN/KTN.json naming this scanner\n");
}

// A gray page that looks like one: paper white, lines of dark "words", a
// frame, and a gradient band whose place tells the sheet and side.
std::shared_ptr<const lxsim::SimPage> MakeSheet(uint32_t dwSheet, uint32_t dwWidth, uint32_t dwLines, bool blDuplex)
{
    auto page = std::make_shared<lxsim::SimPage>();
    auto side = [&](int iSide) {
        lxsim::Bytes b(size_t(dwWidth) * dwLines, 235);
        const uint32_t dwBand = (dwSheet * 2 + iSide) % 8;
        for (uint32_t y = 0; y < dwLines; ++y) {
            uint8_t* line = &b[size_t(y) * dwWidth];
            const bool blText = (y / 12) % 3 != 2 && y > dwLines / 10 && y < dwLines * 7 / 10;
            for (uint32_t x = 0; x < dwWidth; ++x) {
                if (x < 4 || x + 4 >= dwWidth || y < 4 || y + 4 >= dwLines)
                    line[x] = 20;
                else if (blText && x > dwWidth / 12 && x < dwWidth * 11 / 12 && ((x * 7 + y / 12 * 13) / 23) % 5 != 0 &&
                         (y % 12) < 8)
                    line[x] = 40;
                else if (y > dwLines * 3 / 4 && (x * 8 / dwWidth) == dwBand)
                    line[x] = static_cast<uint8_t>(y * 255 / dwLines);
            }
        }
        return b;
    };
    page->front = side(0);
    if (blDuplex) {
        page->rear = side(1);
        page->blDuplex = true;
    }
    page->fields.dwWidth = dwWidth;
    page->fields.dwHeight = dwLines;
    page->fields.dwImageSize = dwWidth * dwLines;
    page->fields.dwBytesPerLine = dwWidth;
    page->fields.dwScanMode = 16;
    return page;
}

// The front side of a sheet as the strips of a JPEG-transfer page: 16 lines
// each, one restart interval a strip, the standard tables.
std::shared_ptr<const lxsim::SimPage> MakeJpegSheet(uint32_t dwSheet, uint32_t dwWidth, uint32_t dwLines)
{
    constexpr uint32_t kStripLines = 16;
    const std::shared_ptr<const lxsim::SimPage> raw = MakeSheet(dwSheet, dwWidth, dwLines, false);
    auto page = std::make_shared<lxsim::SimPage>();
    for (uint32_t y = 0; y < dwLines; y += kStripLines) {
        const uint32_t n = std::min(kStripLines, dwLines - y);
        page->strips.push_back(RefEncode(raw->front.data() + size_t(y) * dwWidth, int(dwWidth), int(n), 1, 75, 1, 1));
    }
    page->fields = raw->fields;
    page->fields.dwImageSize = 0;
    page->fields.wJpegDri = static_cast<uint16_t>((dwWidth + 7) / 8 * (kStripLines / 8));
    return page;
}

} // namespace

int main(int argc, char** argv)
{
    lxsim::SimDevice device;
    unsigned long vid = device.VendorID(), pid = device.ProductID();
    std::string serial = device.Serial(), greeting, home;
    unsigned long pages = 1, pageBytes = 1 << 20, sheets = 0, width = 1240, lines = 1754;
    bool duplex = false;
    bool jpeg = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--vid" && more)
            vid = std::strtoul(argv[++i], nullptr, 16);
        else if (a == "--pid" && more)
            pid = std::strtoul(argv[++i], nullptr, 16);
        else if (a == "--serial" && more)
            serial = argv[++i];
        else if (a == "--greeting" && more)
            greeting = argv[++i];
        else if (a == "--pages" && more)
            pages = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--page-bytes" && more)
            pageBytes = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--home" && more)
            home = argv[++i];
        else if (a == "--sheets" && more)
            sheets = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--width" && more)
            width = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--lines" && more)
            lines = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--duplex")
            duplex = true;
        else if (a == "--jpeg")
            jpeg = true;
        else {
            Usage();
            return 2;
        }
    }
    device.SetIds(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), serial);
    lxsim::SimScannerProfile().ApplyTo(device);
    device.SetLogging(false);
    device.AttachUnit(std::make_shared<lxsim::SimPreparation>());
    // Both sides of a sheet come in the same reads, front then rear.
    device.SetReadData(0x00B2, lxsim::Bytes{0, 0, 0, 0, 0, 0, 0});
    // The quantisation tables a JPEG-transfer job reads: those of the strips.
    device.SetReadData(0x008B, RefStandardQuantBlock());
    if (sheets > 0) {
        const uint32_t dwWidth = static_cast<uint32_t>(width), dwLines = static_cast<uint32_t>(lines);
        device.SetPageSource(
            [=](uint32_t n) { return jpeg ? MakeJpegSheet(n, dwWidth, dwLines) : MakeSheet(n, dwWidth, dwLines, duplex); },
            static_cast<uint32_t>(sheets));
        pages = 0;
    }
    for (unsigned long p = 0; p < pages; ++p) {
        auto page = std::make_shared<lxsim::SimPage>();
        page->front.resize(pageBytes);
        for (unsigned long b = 0; b < pageBytes; ++b)
            page->front[b] = static_cast<uint8_t>(b + p);
        if (duplex) {
            page->rear = page->front;
            page->blDuplex = true;
        }
        page->wEndCode = p + 1 == pages ? 0x8022 : 0x8004;
        page->fields.dwImageSize = static_cast<uint32_t>(pageBytes);
        device.AddPage(page);
    }

    // Block the signals before the server thread starts, so that only sigwait takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    lxsim::SimDirectLinkServer server(device);
    server.SetGreeting(greeting);
    server.SetLogging(false);
    if (!server.Start()) {
        std::perror("lxsim_directlink: listen");
        return 1;
    }
    if (!home.empty() && !lxsim::WriteKTNDeviceFile(home, device, server.Port())) {
        std::perror("lxsim_directlink: device file");
        return 1;
    }
    std::printf("PORT %u\n", server.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.Stop();
    return 0;
}
