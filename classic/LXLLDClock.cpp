/*
 * Gives the machine's local time or a fixed time set through the seam; the flag drops before the
 * fixed time changes and rises after.
 */
#include "classic/LXLLDClock.h"
#include "classic/LXLLDClockSeams.h"

#include <atomic>

namespace {

std::tm g_fixed{};
std::atomic<bool> g_blFixed{false};

} // namespace

void LxSeamSetClassicLocalTime(const std::tm* pTime)
{
    g_blFixed = false;
    if (pTime) {
        g_fixed = *pTime;
        g_blFixed = true;
    }
}

std::tm ClassicLocalTime()
{
    if (g_blFixed)
        return g_fixed;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}
