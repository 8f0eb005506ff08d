// Whole pages through libmobudrv.so (dlopen) from the emulated scanner, next
// to the same READ(10) exchanges made with plain libusb calls against the same
// kind of device (the emulation's floor) and a memcpy of the same bytes. The
// device answers each URB through umockdev's ioctl socket, gathering a
// transfer into one URB. Run it under umockdev-wrapper.
#include "MobuHost.h"
#include "MobuScanRequest.h"
#include "SimClassicDevice.h"
#include "SimClassicPage.h"
#include "SimUsb.h"

#include "classic/scan/ClassicScanRecords.h"

#include <benchmark/benchmark.h>
#include <libusb.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint16_t kDriverProduct = 0x2AA9;   // the build under test
constexpr uint16_t kPlainProduct = 0x1A2A;    // the device the plain exchanges use
constexpr uint32_t kRequest = 64 << 10;
constexpr uint16_t kA4Lines = 3508;

// A page of few values: the emulation's generator costs the same for every road.
uint8_t Pixel(uint32_t x, uint32_t y, uint32_t ch)
{
    return uint8_t(x + 3 * y + ch);
}

struct Scanner {
    lxsim::SimClassicDevice device;
    lxsim::SimClassicUsb usb{device};
    lxsim::SimClassicPage page{Pixel};

    explicit Scanner(uint16_t wProduct)
    {
        device.SetIds(MOBUDRV_USB_VID, wProduct);
        lxsim::Bytes inquiry = lxsim::SimClassicInquiry("SimClassic");
        inquiry[48] = inquiry[49] = 0;   // READs of up to 0x80000 bytes
        device.SetInquiry(inquiry);
        lxsim::Bytes status(32, 0);
        status[4] = 3;
        device.SetReadData(0x60, status);
        device.SetImageSource(&page);
    }
};

struct Rig {
    Scanner driven{kDriverProduct}, plain{kPlainProduct};
    lxsim::SimUsbBus bus;
    MobuHost host{MOBUDRV_LIBRARY};
    libusb_context* pContext = nullptr;
    libusb_device_handle* pHandle = nullptr;
    bool blReady = false;

    Rig()
    {
        if (!bus.InMockEnvironment() || !bus.AddDevice(driven.usb, lxsim::kSimUsbCapsWhole) ||
            !bus.AddDevice(plain.usb, lxsim::kSimUsbCapsWhole) || !host.IsLoaded())
            return;
        if (!host.InitializeDriver() || !host.InitializeScanner() || libusb_init(&pContext) != 0)
            return;
        pHandle = libusb_open_device_with_vid_pid(pContext, MOBUDRV_USB_VID, kPlainProduct);
        blReady = pHandle && libusb_claim_interface(pHandle, 0) == 0;
    }
    static Rig& Get()
    {
        static Rig* s_pRig = new Rig;   // kept for the process's life, as a host keeps its driver
        return *s_pRig;
    }
};

tagScanParameter Request(uint8_t bMode, uint8_t bBits, uint16_t wRes)
{
    return MobuScanRequest(bMode, bBits, wRes, uint16_t(2550 * wRes / 300), uint16_t(kA4Lines * wRes / 300));
}

// range(0): 0 for colour at 300 dpi (the identity road), 1 for grey at 150 dpi.
void BM_DriverPage(benchmark::State& state)
{
    Rig& rig = Rig::Get();
    if (!rig.blReady) {
        state.SkipWithError("run under umockdev-wrapper");
        return;
    }
    const bool blGrey = state.range(0) == 1;
    tagScanParameter r = blGrey ? Request(2, 8, 150) : Request(4, 24, 300);
    const size_t host = size_t(r.PixelNum) * (blGrey ? 1 : 3) * r.LineNum;
    std::vector<uint8_t> out(kRequest);
    uint64_t qwDevice = 0;
    for (auto _ : state) {
        if (!rig.host.SetScanParameter(&r) || !rig.host.StartScan()) {
            state.SkipWithError("scan not started");
            return;
        }
        for (size_t at = 0; at < host; at += kRequest)
            if (!rig.host.ReadScan(out.data(), uint32_t(std::min<size_t>(kRequest, host - at)))) {
                state.SkipWithError("ReadScan failed");
                break;
            }
        rig.host.StopScan();
        qwDevice += rig.host.Var<uint32_t>("Imagesize");
    }
    state.SetBytesProcessed(int64_t(qwDevice));   // the device's bytes, as for the plain exchanges
    state.counters["host_MB"] = double(host) / 1e6;
}
BENCHMARK(BM_DriverPage)->ArgName("grey150")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One command: its block, data out (n < 0: -n bytes) or in (n bytes), the status byte.
bool Exchange(libusb_device_handle* h, const uint8_t* pbCommand, uint8_t* pData, int n)
{
    int done = 0;
    if (libusb_bulk_transfer(h, 0x02, const_cast<uint8_t*>(pbCommand), 10, &done, 0) != 0 || done != 10)
        return false;
    if (n < 0 && (libusb_bulk_transfer(h, 0x02, pData, -n, &done, 0) != 0 || done != -n))
        return false;
    for (int got = 0; got < n; got += done)
        if (libusb_bulk_transfer(h, 0x81, pData + got, n - got, &done, 0) != 0)
            return false;
    uint8_t bStatus = 0xFF;
    return libusb_bulk_transfer(h, 0x81, &bStatus, 1, &done, 0) == 0 && bStatus == 0;
}

// The worker's READ(10) exchanges of the colour page, with plain libusb calls.
void BM_PlainExchanges(benchmark::State& state)
{
    Rig& rig = Rig::Get();
    if (!rig.blReady) {
        state.SkipWithError("run under umockdev-wrapper");
        return;
    }
    // The page the driver's window describes: 2550 pixels, 3520 lines, blocks of 48 lines.
    const uint32_t dwLine = 2550 * 3, dwBlock = dwLine * 48, dwImage = dwLine * 3520;
    uint8_t list[79] = {};
    list[7] = 71;
    list[8 + 25] = 5;
    list[8 + 45] = uint8_t(dwLine >> 8), list[8 + 46] = uint8_t(dwLine);
    list[8 + 47] = uint8_t(3520 >> 8), list[8 + 48] = uint8_t(3520 & 0xFF);
    const uint8_t kSetWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0};
    const uint8_t kScan[10] = {0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    std::vector<uint8_t> block(dwBlock);
    for (auto _ : state) {
        if (!Exchange(rig.pHandle, kSetWindow, list, -79) || !Exchange(rig.pHandle, kScan, nullptr, 0)) {
            state.SkipWithError("set-up failed");
            return;
        }
        for (uint32_t at = 0; at < dwImage; at += dwBlock) {
            const uint32_t n = std::min(dwBlock, dwImage - at);
            const uint8_t read[10] = {0x28, 0, 0, 0, 0x0A, 0x0D, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0};
            if (!Exchange(rig.pHandle, read, block.data(), int(n))) {
                state.SkipWithError("READ failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * dwImage);
}
BENCHMARK(BM_PlainExchanges)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemcpyPage(benchmark::State& state)
{
    const size_t n = size_t(2550) * 3 * 3520;
    std::vector<uint8_t> from(n, 7), to(kRequest);
    for (auto _ : state) {
        for (size_t at = 0; at < n; at += kRequest)
            std::memcpy(to.data(), from.data() + at, std::min<size_t>(kRequest, n - at));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_MemcpyPage)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
