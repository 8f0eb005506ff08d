// Image-block reads over the relay service from the relay program serving an
// endless page, next to the direct link in the same run, and to the floor of
// the relay protocol: the same window copies and message round trips made by
// a bare client without the driver (blocking receives, no checks).
#include "TransportBench.h"

#include "SimRelay.h"
#include "SimScannerProfile.h"
#include "support/SimRelayProcess.h"
#include "support/TestDir.h"

#include "device/KTIOLinux.h"
#include "device/KTIOLinuxSeams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <unistd.h>

namespace {

// One relay program, its device file and an open command object for the whole run.
struct RelayRig {
    TestDir home;
    std::string prefix = UniqueRelayPrefix();
    std::string lockFolder = home.path() + "/";
    LxRelaySeams seams{};
    SimRelayProcess relay;
    std::unique_ptr<IoObject> io;

    RelayRig()
    {
        setenv("HOME", home.path().c_str(), 1);
        lxsim::SimDevice device;
        lxsim::WriteKTNDeviceFile(home.path(), device, 0);
        seams = {prefix.c_str(), lockFolder.c_str(), 30, 1000, 180000};
        LxSeamSetRelay(&seams);
        if (!relay.Start(LXSIM_RELAY, DeviceFile(), prefix, lockFolder, {"--endless"}))
            return;
        LxDrvDeviceInformation r{};
        r.dwInterface = LX_INTERFACE_VIRTUAL;
        io.reset(CKTIO::Create(&r, kBenchCtrlID));
    }
    ~RelayRig()
    {
        io.reset();
        relay.Stop();
    }
    std::string DeviceFile() const { return home / "Documents/KTN/KTN.json"; }

    static RelayRig& Get()
    {
        static RelayRig rig;
        return rig;
    }
};

void BM_RelayImageRead(benchmark::State& state)
{
    RelayRig& rig = RelayRig::Get();
    if (!rig.io) {
        state.SkipWithError("no relay");
        return;
    }
    const uint32_t dwBlock = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> block(dwBlock);
    for (auto _ : state) {
        uint32_t dwValid = 0;
        // A false result here is the end of a page: its block is still data.
        rig.io->ReadImage(nullptr, block.data(), nullptr, dwBlock, 0, &dwValid);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dwBlock);
}
BENCHMARK(BM_RelayImageRead)->Apply(ImageBlockSizes);
BENCHMARK(BM_DirectLinkImageRead)->Apply(ImageBlockSizes);

// The bare protocol of one image block against the same relay: the command
// copied into its window and sent, each piece asked for and copied out of the
// bulk-in window, the status asked for. Each reply is waited for by a blocking
// receive (range 1 = 0) or by receives without waiting, in a busy loop (1).
void BM_RelayFloor(benchmark::State& state)
{
    const int iWait = state.range(1) ? IPC_NOWAIT : 0;
    RelayRig& rig = RelayRig::Get();
    if (!rig.io) {
        state.SkipWithError("no relay");
        return;
    }
    const int request = msgget(ftok(rig.DeviceFile().c_str(), 77), 0);
    const int reply = msgget(ftok(rig.DeviceFile().c_str(), 78), 0);
    auto map = [&](const char* name, size_t size, int prot) -> uint8_t* {
        const int fd = shm_open((rig.prefix + name).c_str(), O_RDWR, 0);
        void* p = fd < 0 ? MAP_FAILED : mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
        if (fd >= 0)
            close(fd);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    };
    uint8_t* pControl = map("KTNServiceSHM_ControlOut", 64, PROT_WRITE);
    uint8_t* pBulkIn = map("KTNServiceSHM_BulkIn", KT_BULK_WINDOW_SIZE, PROT_READ);
    if (request < 0 || reply < 0 || !pControl || !pBulkIn) {
        state.SkipWithError("relay objects");
        return;
    }
    const uint32_t dwBlock = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> block(dwBlock);
    uint8_t command[12] = {0xA8, kBenchCtrlID >> 8, kBenchCtrlID & 0xFF};
    for (int i = 0; i < 4; ++i)
        command[7 + i] = static_cast<uint8_t>(dwBlock >> (24 - 8 * i));
    auto exchange = [&](long type, uint32_t dwLength) {
        msgKT m{};
        m.mtype = type;
        std::memcpy(m.mtext + KTMSG_LENGTH_OFFSET, &dwLength, 4);
        if (msgsnd(request, &m, sizeof m.mtext, 0) != 0)
            return 0u;
        while (msgrcv(reply, &m, sizeof m.mtext, type + KTMSG_REPLY, iWait) < 0)
            if (errno != ENOMSG && errno != EINTR)
                return 0u;
        uint32_t dwGot;
        std::memcpy(&dwGot, m.mtext + KTMSG_DONE_OFFSET, 4);
        return dwGot;
    };
    for (auto _ : state) {
        std::memcpy(pControl, command, sizeof command);
        bool ok = exchange(KTMSG_CONTROL_OUT, 0) > 0;
        for (uint32_t done = 0; ok && done < dwBlock;) {
            const uint32_t n = exchange(KTMSG_BULK_IN, std::min(dwBlock - done, KT_BULK_WINDOW_SIZE));
            std::memcpy(block.data() + done, pBulkIn, n);
            ok = n > 0;
            done += n;
        }
        uint8_t status[3];
        if (!ok || exchange(KTMSG_BULK_IN, 3) != 3) {
            state.SkipWithError("relay ended");
            break;
        }
        std::memcpy(status, pBulkIn, 3);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dwBlock);
    munmap(pControl, 64);
    munmap(pBulkIn, KT_BULK_WINDOW_SIZE);
}
BENCHMARK(BM_RelayFloor)->ArgsProduct({{128 << 10, 1 << 20, 4 << 20}, {0, 1}})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
