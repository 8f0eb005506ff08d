// Image-block reads through the real libusb from the emulated scanner, next to
// the same reads over the direct link in the same run. The emulated device
// answers each URB through umockdev's ioctl socket, so the figures measure the
// driver, libusb and the emulation together. Run it under umockdev-wrapper.
#include "TransportBench.h"

#include "SimUsb.h"
#include "support/SimUsbRecord.h"

#include "device/UsbIOLibUsb_10.h"

namespace {

// Two emulated scanners on one bus (a process holds one test bed): one whose
// kernel makes libusb cut transfers into 16 KB URBs, one that gathers them.
struct UsbRig {
    PagedDevice paged[2];
    lxsim::SimUsbBus bus;
    std::unique_ptr<IoObject> io[2];

    UsbRig()
    {
        if (!bus.InMockEnvironment())
            return;
        const uint32_t dwCaps[2] = {lxsim::kSimUsbCapsSplit, lxsim::kSimUsbCapsWhole};
        for (int i = 0; i < 2; ++i) {
            paged[i].device.SetIds(0x29CC, 0x0101, i == 0 ? "SPLIT" : "WHOLE");
            if (!bus.AddDevice(paged[i].device, dwCaps[i]))
                return;
        }
        for (int i = 0; i < 2; ++i) {
            LxDrvDeviceInformation r = SimUsbRecord(paged[i].device);
            io[i].reset(CUsbIO::Create(&r, kBenchCtrlID));
        }
    }

    static UsbRig& Get()
    {
        static UsbRig rig;
        return rig;
    }
};

// range(1): 0 for 16 KB URBs, 1 for one URB per transfer.
void BM_UsbImageRead(benchmark::State& state)
{
    UsbRig& rig = UsbRig::Get();
    const int i = static_cast<int>(state.range(1));
    ReadImageBlocks(state, rig.io[i].get(), rig.paged[i]);
}
BENCHMARK(BM_UsbImageRead)->Apply(UsbImageBlocks);

BENCHMARK(BM_DirectLinkImageRead)->Apply(ImageBlockSizes);

} // namespace

BENCHMARK_MAIN();
