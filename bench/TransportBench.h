// Image-block reads through a command object from the simulated scanner: the
// measure every transport benchmark shares, and the direct-link rig.
#pragma once

#include "BenchPages.h"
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

// Reads image blocks of state.range(0) bytes; bytes per second is the figure.
inline void ReadImageBlocks(benchmark::State& state, IoObject* io, PagedDevice& paged)
{
    if (!io) {
        state.SkipWithError("no command object");
        return;
    }
    ReadBlocks(state, [&](uint8_t* pBlock, uint32_t dwBlock) {
        paged.KeepServing();
        uint32_t dwValid = 0;
        // A false result here is the end of a page: its block is still data.
        io->ReadImage(nullptr, pBlock, nullptr, dwBlock, 0, &dwValid);
    });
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
