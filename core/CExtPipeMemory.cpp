// lxdrv's pipe constructor and its memory threshold: what the free memory
// allows one pipe of the job's plan before it works from a file.
#include "core/CExtPipe.h"

#include <algorithm>

CExtPipe::CExtPipe(int64_t llMemoryDivider, int64_t llMemoryHardLimit, int64_t llSize, int64_t llMaximum)
    : m_llMemoryDivider(llMemoryDivider), m_llMemoryHardLimit(llMemoryHardLimit)
{
    InitialThresholdValues();
    Open(llSize, llMaximum);
}

bool CExtPipe::GetMemAvailable(int64_t* pllBytes)
{
    MemInfo info;
    if (!ReadMemInfo(&info))
        return false;
    if (info.blAvailable) {
        *pllBytes = info.llAvailable * 1024;
        return true;
    }
    if (info.blFree && info.blBuffers && info.blCached) {
        *pllBytes = (info.llFree + info.llBuffers + info.llCached) * 1024;
        return true;
    }
    return false;
}

void CExtPipe::InitialThresholdValues()
{
    int64_t llAvailable = 0;
    if (m_llMemoryDivider > 0 && GetMemAvailable(&llAvailable))
        m_llMemoryThreshold = std::min(m_llMemoryHardLimit, llAvailable / m_llMemoryDivider);
    else
        m_llMemoryThreshold = m_llMemoryHardLimit;
}
