/*
 * Keeps the enumeration flags in one atomic byte, so setting and testing them needs no lock.
 */
#include "core/LxEnumerationFlags.h"

#include <atomic>

namespace {
std::atomic<uint8_t> gbEnumerationFlags{0};
}

void SetLxEnumerationFlags(uint8_t bFlags)
{
    gbEnumerationFlags.store(bFlags);
}

bool IsLxEnumerationEnabled(uint8_t bKind)
{
    const uint8_t bFlags = gbEnumerationFlags.load();
    return bFlags == 0 || (bFlags & bKind) != 0;
}
