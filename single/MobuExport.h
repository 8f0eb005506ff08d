// The frame of the driver's exported functions and the busy bracket of its
// device work: an export logs its entry and exit lines, returns true or false
// and leaves a failure's code in gErrCode; nothing is thrown across the
// exported boundary.
#pragma once

#include "single/MobuGlobals.h"
#include "single/MobuLog.h"
#include "single/MobuStatus.h"

#include <new>

extern "C" {
// Enters the bracket: false, with gErrCode 2000, while a scan owns the device.
bool StartLock();
// Leaves it. Neither takes a lock: the scan is the only other user of the device.
void EndLock();
}

// Runs work (which returns the result) and turns an escaping failure into its code.
template <class Work>
bool MobuGuard(Work&& work) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        MobuSetErrCode(kMobuNoMemory);
    } catch (...) {
        MobuSetErrCode(kMobuGeneralFailure);
    }
    return false;
}

// An export: its lines at level 2 around the guarded work.
template <class Work>
bool MobuExport(const char* pszName, Work&& work, int iEntry = 0) noexcept
{
    MobuCallLines lines(2, pszName, iEntry);
    return lines.Result(MobuGuard(work));
}

// Device work in the busy bracket: skipped (false, 2000) when StartLock
// refuses; EndLock on every path, a failure of the work included.
template <class Work>
bool MobuBracket(Work&& work)
{
    struct Leave {
        ~Leave() { EndLock(); }
    };
    const bool blEntered = StartLock();
    Leave leave;
    return blEntered && work();
}
