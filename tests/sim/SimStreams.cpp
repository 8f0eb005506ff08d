/*
 * Turns the pages a test expects to get back into the byte streams a scanner would send for them.
 * Both builders keep no state and return newly allocated pages, so the caller can queue or alter
 * them freely.
 */
#include "SimStreams.h"

#include <algorithm>

namespace lxsim {

std::vector<std::shared_ptr<SimPage>> IRUVSheet(const Bytes& normal, const Bytes& infrared, const Bytes& ultraviolet)
{
    auto first = std::make_shared<SimPage>();
    first->front = normal;
    auto light = std::make_shared<SimPage>();
    const size_t nPixels = std::max(infrared.size(), ultraviolet.size());
    light->front.assign(3 * nPixels, 0);
    for (size_t i = 0; i < nPixels; ++i) {
        if (i < infrared.size())
            light->front[3 * i + 1] = infrared[i];
        if (i < ultraviolet.size())
            light->front[3 * i + 2] = ultraviolet[i];
    }
    return {first, light};
}

std::shared_ptr<SimPage> InterleavedPage(const Bytes& front, const Bytes& rear, size_t nUnit, int iMode)
{
    auto page = std::make_shared<SimPage>();
    Bytes& s = page->front;
    // Unequal sides are cut to the shorter one. With nUnit 4 and a shorter side of 10 bytes,
    // nWhole is 8 and nRest 2; nUnit must not be 0.
    const size_t nSide = std::min(front.size(), rear.size());
    const size_t nWhole = nSide / nUnit * nUnit;
    for (size_t at = 0; at < nWhole; at += nUnit) {
        s.insert(s.end(), front.begin() + at, front.begin() + at + nUnit);
        s.insert(s.end(), rear.begin() + at, rear.begin() + at + nUnit);
    }
    const size_t nRest = nSide - nWhole;
    if (nRest) {
        s.insert(s.end(), front.begin() + nWhole, front.begin() + nSide);
        if (iMode == 3) {
            // In that example 2 zero bytes follow the front rest, so the rear rest starts 4 bytes
            // after it.
            s.insert(s.end(), nUnit - nRest, 0);
            page->dwGap = static_cast<uint32_t>(nUnit - nRest);
        }
        s.insert(s.end(), rear.begin() + nWhole, rear.begin() + nSide);
    }
    return page;
}

} // namespace lxsim
