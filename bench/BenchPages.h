// What every image-read benchmark shares, with no driver header: a device
// model that serves one large page again and again, and the block sizes.
#pragma once

#include "SimDevice.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
    // At least two pages ahead, so that no read waits for one.
    void KeepServing()
    {
        if (device.PagesLeft() < 2)
            device.AddPage(page);
    }
};

// Reads blocks of state.range(0) bytes with read(block, size); bytes per
// second is the figure.
template <typename Read>
void ReadBlocks(benchmark::State& state, Read read)
{
    const uint32_t dwBlock = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> block(dwBlock);
    for (auto _ : state) {
        read(block.data(), dwBlock);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dwBlock);
}

// The block sizes of every transport's image-read benchmark.
inline void ImageBlockSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(128 << 10)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();
}

// The USB image-read benchmarks: the block sizes, each in 16 KB URBs (whole 0)
// and in one URB per transfer (whole 1).
inline void UsbImageBlocks(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"block", "whole"})->ArgsProduct({{128 << 10, 1 << 20, 4 << 20}, {0, 1}})->UseRealTime();
}
