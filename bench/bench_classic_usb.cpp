// lxlld's image-block reads through the real libusb from emulated classic
// scanners, next to lxdrv's from emulated vendor scanners on the same bus in
// the same run: each in 16 KB URBs and gathered. Both drivers name their
// classes IoObject and CUsbIO, so lxdrv's transport comes from a module of its
// own behind one C entry. Run it under umockdev-wrapper.
#include "BenchPages.h"
#include "LxdrvUsbReader.h"
#include "SimClassicDevice.h"
#include "SimUsb.h"

#include "classic/io/CUsbIO.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint16_t kVendorVID = 0x29CC;
constexpr uint16_t kVendorPID = 0x0101;
constexpr uint16_t kClassicVID = 0x1A2B;
constexpr uint16_t kClassicPID = 0x0F08;
constexpr uint32_t kLargestBlock = 4u << 20;
const char* const kSerials[2] = {"SPLIT", "WHOLE"};

LxDrvDeviceInformation ClassicRecord(const char* pszSerial)
{
    LxDrvDeviceInformation r{};
    r.dwInterface = LXLLD_INTERFACE_USB;
    r.wVendorID = kClassicVID;
    r.wProductID = kClassicPID;
    std::snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", pszSerial);
    return r;
}

// Four scanners on one bus (a process holds one test bed): for each driver one
// whose kernel makes libusb cut transfers into 16 KB URBs, one that gathers them.
struct ClassicUsbRig {
    PagedDevice paged[2];
    lxsim::SimClassicDevice classic[2];
    std::unique_ptr<lxsim::SimClassicUsb> targets[2];
    lxsim::SimUsbBus bus;
    lxsim::SimUsbDevice* pClassicNode[2] = {};
    lxsim::SimUsbDevice* pVendorNode[2] = {};
    std::unique_ptr<IoObject> io[2];
    const LxdrvUsbReaderCalls* pLxdrv = nullptr;
    LxdrvUsbReader* pReader[2] = {};

    ClassicUsbRig()
    {
        if (!bus.InMockEnvironment())
            return;
        lxsim::Bytes data(kLargestBlock);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 31);
        const uint32_t dwCaps[2] = {lxsim::kSimUsbCapsSplit, lxsim::kSimUsbCapsWhole};
        for (int i = 0; i < 2; ++i) {
            paged[i].device.SetIds(kVendorVID, kVendorPID, kSerials[i]);
            classic[i].SetIds(kClassicVID, kClassicPID);
            classic[i].SetSerial(kSerials[i]);
            classic[i].SetReadData(0, data);
            targets[i] = std::make_unique<lxsim::SimClassicUsb>(classic[i]);
            pVendorNode[i] = bus.AddDevice(paged[i].device, dwCaps[i]);
            pClassicNode[i] = bus.AddDevice(*targets[i], dwCaps[i]);
            if (!pVendorNode[i] || !pClassicNode[i])
                return;
        }
        for (int i = 0; i < 2; ++i) {
            LxDrvDeviceInformation r = ClassicRecord(kSerials[i]);
            io[i].reset(CUsbIO::Create(&r));
        }
        // Kept loaded for the whole run: the rig closes its readers at exit.
        void* pModule = dlopen(LXDRV_USB_READER, RTLD_NOW | RTLD_LOCAL);
        auto entry = pModule ? reinterpret_cast<const LxdrvUsbReaderCalls* (*)()>(dlsym(pModule, kLxdrvUsbReaderEntry))
                             : nullptr;
        if (!entry) {
            std::fprintf(stderr, "%s: %s\n", LXDRV_USB_READER, dlerror());
            return;
        }
        pLxdrv = entry();
        for (int i = 0; i < 2; ++i)
            pReader[i] = pLxdrv->Open(kVendorVID, kVendorPID, kSerials[i]);
    }
    ~ClassicUsbRig()
    {
        for (LxdrvUsbReader* p : pReader)
            if (p)
                pLxdrv->Close(p);
    }

    static ClassicUsbRig& Get()
    {
        static ClassicUsbRig rig;
        return rig;
    }
};

// Reads blocks as ReadBlocks does and gives, beside the figure, the URBs the
// device node saw per read: the emulation answers each one through its
// socket, which is most of the time of a read.
template <typename Read>
void ReadBlocksCountingUrbs(benchmark::State& state, lxsim::SimUsbDevice* pNode, Read read)
{
    const size_t nBefore = pNode->Requests().size();
    ReadBlocks(state, read);
    if (state.iterations())
        state.counters["urbs"] = double(pNode->Requests().size() - nBefore) / double(state.iterations());
}

// range(1): 0 for 16 KB URBs, 1 for one URB per transfer.
void BM_ClassicUsbImageRead(benchmark::State& state)
{
    ClassicUsbRig& rig = ClassicUsbRig::Get();
    const int i = static_cast<int>(state.range(1));
    IoObject* io = rig.io[i].get();
    if (!io) {
        state.SkipWithError("no classic command object");
        return;
    }
    ReadBlocksCountingUrbs(state, rig.pClassicNode[i], [&](uint8_t* pBlock, uint32_t dwBlock) {
        uint32_t dwValid = 0;
        if (!io->ReadImage(pBlock, nullptr, dwBlock, 0, &dwValid) || dwValid != dwBlock)
            state.SkipWithError("classic image read failed");
        // The model keeps a journal of every phase.
        rig.classic[i].ClearJournal();
    });
}
BENCHMARK(BM_ClassicUsbImageRead)->Apply(UsbImageBlocks);

void BM_LxdrvUsbImageRead(benchmark::State& state)
{
    ClassicUsbRig& rig = ClassicUsbRig::Get();
    const int i = static_cast<int>(state.range(1));
    LxdrvUsbReader* pReader = rig.pReader[i];
    if (!pReader) {
        state.SkipWithError("no lxdrv reader");
        return;
    }
    ReadBlocksCountingUrbs(state, rig.pVendorNode[i], [&](uint8_t* pBlock, uint32_t dwBlock) {
        rig.paged[i].KeepServing();
        uint32_t dwValid = 0;
        // A false result with data is the end of a page: its block is still data.
        if (!rig.pLxdrv->ReadImage(pReader, pBlock, dwBlock, &dwValid) && dwValid == 0)
            state.SkipWithError("lxdrv image read failed");
    });
}
BENCHMARK(BM_LxdrvUsbImageRead)->Apply(UsbImageBlocks);

} // namespace

BENCHMARK_MAIN();
