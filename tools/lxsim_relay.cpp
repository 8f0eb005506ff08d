// The test relay service as a program: serves the simulated scanner (the
// default profile) through the two message queues of the device file and the
// five shared-memory windows, until SIGINT or SIGTERM; then it removes the
// queues, the windows and the lock files. Prints "READY" once it serves.
#include "SimDevice.h"
#include "SimRelay.h"
#include "SimScannerProfile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Sets up a simulated device from the command line, puts a relay in front of it and serves on the
// main thread until a stop is requested. A second thread does nothing but wait for a signal and
// pass it on as that request. Faults named by options are gathered during parsing and given to the
// relay before it is created, so they apply from the first request. Cleanup follows once serving
// has returned, and the process then ends directly.
void Usage()
{
    std::fprintf(stderr,
                 "usage: lxsim_relay --device-file PATH [--prefix TEXT] [--lock-folder DIR]\n"
                 "                   [--vid HEX] [--pid HEX] [--serial TEXT] [--endless]\n"
                 "                   [--pending N] [--wrong-length N] [--wrong-status N]\n"
                 "                   [--silent-after N] [--exit-after N]\n"
                 "  --endless         serves one page that never ends\n"
                 "  --pending N       answers the first data-in request \"pending\" N times\n"
                 "  --wrong-length N  answers the first data-in request done with length N\n"
                 "  --wrong-status N  answers the first data-in request with status N\n"
                 "  --silent-after N  answers N requests, then none (prints \"SILENT\")\n"
                 "  --exit-after N    answers N requests, then ends at the next one\n");
}

// Endings of the lock file names that main deletes after serving.
const char* const kLockNames[] = {"ControlIn", "ControlOut", "BulkIn", "BulkOut", "InterruptIn"};

} // namespace

int main(int argc, char** argv)
{
    lxsim::SimDevice device;
    unsigned long vid = device.VendorID(), pid = device.ProductID();
    std::string serial = device.Serial(), deviceFile, prefix, lockFolder;
    bool endless = false;
    // Kept aside because the relay is built only after parsing, when the device file and prefix
    // are known.
    std::vector<lxsim::SimRelayFault> faults;
    // Turns an option into a fault record. "--pending 3" gives type 3, skip 0, times 3, while
    // "--silent-after 5" gives type 0, skip 5, times 1. The value is used only by the wrong length
    // and wrong status options.
    auto fault = [&](lxsim::SimRelayFaultKind kind, long type, unsigned long skip, unsigned long times,
                     unsigned long value) {
        lxsim::SimRelayFault f;
        f.kind = kind;
        f.lType = type;
        f.dwSkip = static_cast<uint32_t>(skip);
        f.dwTimes = static_cast<uint32_t>(times);
        f.dwValue = static_cast<uint32_t>(value);
        faults.push_back(f);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        // Moves i on to the value, so it may be called only when more is true and once for each
        // option.
        const auto number = [&](int base) { return std::strtoul(argv[++i], nullptr, base); };
        if (a == "--device-file" && more)
            deviceFile = argv[++i];
        else if (a == "--prefix" && more)
            prefix = argv[++i];
        else if (a == "--lock-folder" && more)
            lockFolder = argv[++i];
        else if (a == "--vid" && more)
            vid = number(16);
        else if (a == "--pid" && more)
            pid = number(16);
        else if (a == "--serial" && more)
            serial = argv[++i];
        else if (a == "--endless")
            endless = true;
        else if (a == "--pending" && more)
            fault(lxsim::SimRelayFaultKind::Pending, 3, 0, number(10), 0);
        else if (a == "--wrong-length" && more)
            fault(lxsim::SimRelayFaultKind::Length, 3, 0, 1, number(10));
        else if (a == "--wrong-status" && more)
            fault(lxsim::SimRelayFaultKind::Status, 3, 0, 1, number(10));
        else if (a == "--silent-after" && more)
            fault(lxsim::SimRelayFaultKind::Silent, 0, number(10), 1, 0);
        else if (a == "--exit-after" && more)
            fault(lxsim::SimRelayFaultKind::Exit, 0, number(10), 1, 0);
        else {
            // An option that lacks its value ends here too, because its branch also requires more.
            Usage();
            return 2;
        }
    }
    // The relay is constructed with this path, so there is no default for it.
    if (deviceFile.empty()) {
        Usage();
        return 2;
    }
    device.SetIds(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), serial);
    lxsim::SimScannerProfile().ApplyTo(device);
    device.SetLogging(false);

    // Block the signals before any thread starts, so that only sigwait takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    lxsim::SimRelay relay(device, deviceFile, prefix);
    if (endless) {
        auto page = std::make_shared<lxsim::SimPage>();
        // 64 MiB, or 67108864 bytes, which fits the 32-bit image size below.
        page->front.resize(64u << 20);
        // Each byte is its offset times 31 modulo 256, so offset 9 holds 279 - 256 = 23. As 31 is
        // odd, all 256 values occur before the pattern repeats.
        for (size_t b = 0; b < page->front.size(); ++b)
            page->front[b] = static_cast<uint8_t>(b * 31);
        page->fields.dwImageSize = static_cast<uint32_t>(page->front.size());
        relay.SetEndlessPage(page);
    }
    for (const lxsim::SimRelayFault& f : faults)
        relay.InjectFault(f);
    relay.SetSilentNotice(1);
    // A failure leaves main before the signal thread exists, so there is no thread to stop.
    if (!relay.Create()) {
        std::perror("lxsim_relay: queues and windows");
        return 1;
    }
    // Serve occupies the main thread, so the signal has to be awaited in another one. The lambda
    // refers to set and relay in main, which must therefore outlive it.
    std::thread signals([&] {
        int sig = 0;
        sigwait(&set, &sig);
        relay.RequestStop();
    });
    std::printf("READY\n");
    // Output to a pipe is buffered; without the flush a program waiting for READY might not see it
    // while the relay serves.
    std::fflush(stdout);
    relay.Serve();
    // Comes after Serve has returned, so nothing is removed while requests are still being
    // answered.
    relay.Remove();
    // Without --lock-folder no lock file is touched. The result of unlink is ignored, so a file
    // that does not exist does no harm.
    if (!lockFolder.empty())
        for (const char* name : kLockNames)
            unlink((lockFolder + "/.KTNServicelockfile_" + name).c_str());
    // An Exit fault ends the relay without a signal: the waiting thread goes with the process.
    signals.detach();
    std::fflush(stdout);
    // Ends the process without destroying main's locals, so the detached thread never sees them
    // gone. It also skips the flushing of stdio, which is why stdout is flushed just before.
    _exit(0);
}
