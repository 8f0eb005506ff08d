// The classic driver's pipe constructor and memory threshold.
#include "classic/LXLLDPipe.h"

#include "core/CExtPipe.h"

uint32_t dwPipeMemoryUsageDivider = 0;
int64_t i64PipeDiskModeHardLimit = 0;

CExtPipe::CExtPipe(int64_t llMinimum, int64_t llMaximum)
    : m_llMemoryDivider(dwPipeMemoryUsageDivider), m_llMemoryHardLimit(i64PipeDiskModeHardLimit)
{
    InitialThresholdValues();
    Open(llMinimum, llMaximum);
}

// (1024 / divider) bytes for each kB of free, buffer and cache memory, at
// most the hard limit. The counters are read by key: current kernels put
// MemAvailable between MemFree and Buffers. Without the file, without
// MemFree or without a divider the hard limit holds.
void CExtPipe::InitialThresholdValues()
{
    MemInfo info;
    if (m_llMemoryDivider == 0 || !ReadMemInfo(&info) || !info.blFree) {
        m_llMemoryThreshold = m_llMemoryHardLimit;
        return;
    }
    const int64_t llKiloBytes = info.llFree + info.llBuffers + info.llCached;
    const uint64_t qwLimit = static_cast<uint64_t>(1024 / m_llMemoryDivider) * static_cast<uint64_t>(llKiloBytes);
    // Compared unsigned: a negative sum counts as larger than any limit.
    m_llMemoryThreshold = qwLimit > static_cast<uint64_t>(m_llMemoryHardLimit) ? m_llMemoryHardLimit
                                                                                : static_cast<int64_t>(qwLimit);
}
