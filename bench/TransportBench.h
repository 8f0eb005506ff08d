// Image-block reads through a command object from the simulated scanner: the
// measure every transport benchmark shares, and the direct-link rig.
#pragma once

#include "SimDevice.h"
#include "SimDirectLink.h"
#include "support/SimDirectLinkRecord.h"

#include "device/KTIOLinux_DirectLinkSeams.h"
#include "device/IoObject.h"
#include "device/KTIOLinux_DirectLink.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

constexpr uint16_t kBenchCtrlID = 0x1234;
constexpr uint32_t kBenchPiece = 0x20000;            // 128 KB direct-link read pieces
constexpr size_t kBenchPageBytes = 64u << 20;

// A device model with quiet logs and one large page to serve again and again.
struct PagedDevice {
    lxsim::SimDevice device;
    std::shared_ptr<lxsim::SimPage> page = std::make_shared<lxsim::SimPage>();

    PagedDevice()
    {
        device.SetLogging(false);
        page->front.resize(kBenchPageBytes);
        for (size_t i = 0; i < kBenchPageBytes; ++i)
            page->front[i] = static_cast<uint8_t>(i * 31);
    }
};

// Reads image blocks of state.range(0) bytes; bytes per second is the figure.
inline void ReadImageBlocks(benchmark::State& state, IoObject* io, PagedDevice& paged)
{
    if (!io) {
        state.SkipWithError("no command object");
        return;
    }
    const uint32_t dwBlock = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> block(dwBlock);
    for (auto _ : state) {
        if (paged.device.PagesLeft() < 2)
            paged.device.AddPage(paged.page);
        uint32_t dwValid = 0;
        // A false result here is the end of a page: its block is still data.
        io->ReadImage(nullptr, block.data(), nullptr, dwBlock, 0, &dwValid);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dwBlock);
}

// One simulator on loopback and one open command object for the whole run.
struct DirectLinkRig {
    PagedDevice paged;
    lxsim::SimDirectLinkServer server{paged.device};
    std::unique_ptr<IoObject> io;

    DirectLinkRig()
    {
        static const LxDirectLinkWaits waits = {3000, 5000, 0};
        LxSeamSetDirectLinkWaits(&waits);
        server.SetLogging(false);
        server.Start();
        LxDrvDeviceInformation r = SimDirectLinkRecord(paged.device, server.Port(), kBenchPiece);
        io.reset(CKTIO_DIRECTLINK::Create(&r, kBenchCtrlID));
    }

    static DirectLinkRig& Get()
    {
        static DirectLinkRig rig;
        return rig;
    }
};

inline void BM_DirectLinkImageRead(benchmark::State& state)
{
    DirectLinkRig& rig = DirectLinkRig::Get();
    ReadImageBlocks(state, rig.io.get(), rig.paged);
}

// The block sizes of every transport's image-read benchmark.
inline void ImageBlockSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(128 << 10)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();
}
