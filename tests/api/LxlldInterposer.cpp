// A library with helper names that liblxlld.so exports too. Loaded first and
// globally, it would receive the driver's own calls if the driver let the
// dynamic linker bind them; each of its functions counts its calls.
#include <cstdarg>
#include <cstdint>

extern "C" {

int nInterposerCalls = 0;

void InitializeDbg() { ++nInterposerCalls; }
void TerminateDbg() { ++nInterposerCalls; }
void DumpSystemEnvironmentToLog() { ++nInterposerCalls; }
void DetectCPUSpeed() { ++nInterposerCalls; }
int DbgPrintf(uint32_t, const char*, ...)
{
    ++nInterposerCalls;
    return 0;
}
bool CreateLxMutex(void*)
{
    ++nInterposerCalls;
    return false;
}
bool CreateLxCriticalSection(void*)
{
    ++nInterposerCalls;
    return false;
}
bool CreateLxCondition(void*)
{
    ++nInterposerCalls;
    return false;
}

} // extern "C"
