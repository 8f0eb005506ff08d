// The simulated network scanner as a program: serves the direct link on
// 127.0.0.1, on a port the system picks, until SIGINT or SIGTERM. It answers
// an open with the default scanner profile.
// Prints "PORT <n>" on its first line once it listens.
#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimScannerProfile.h"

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
                 "  --home DIR  writes DIR/Documents/KTN/KTN.json naming this scanner\n");
}

} // namespace

int main(int argc, char** argv)
{
    lxsim::SimDevice device;
    unsigned long vid = device.VendorID(), pid = device.ProductID();
    std::string serial = device.Serial(), greeting, home;
    unsigned long pages = 1, pageBytes = 1 << 20;
    bool duplex = false;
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
        else if (a == "--duplex")
            duplex = true;
        else {
            Usage();
            return 2;
        }
    }
    device.SetIds(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), serial);
    lxsim::SimScannerProfile().ApplyTo(device);
    device.SetLogging(false);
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
