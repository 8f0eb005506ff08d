// The frame of every export of lxlld: entry line, the work, the turn of a
// failure into the boolean result and the status pair, exit line. A failure
// inside an export is thrown and caught here, so nothing is thrown across the
// exported boundary: an unsigned char carries the result to give (0), a bool
// leaves an internal function (result 0), an allocation failure sets 152/2006
// and anything else 123/2999.
#pragma once

#include "core/dbg.h"

#include <cstdint>
#include <new>

struct ClassicStatusPair {
    uint32_t dwShort;
    uint32_t dwLong;
};

constexpr ClassicStatusPair kClassicNoMemory{152, 2006};      // the frame's allocation failure
constexpr ClassicStatusPair kClassicJobNoMemory{127, 2006};   // an allocation failure of the job set-up
constexpr ClassicStatusPair kClassicUnknown{123, 2999};       // any other failure
constexpr ClassicStatusPair kClassicBadParameter{151, 2005};  // a host value the export cannot take

// dwStatus and dwStatusLong.
void SetClassicStatus(ClassicStatusPair pair);

// The log lines of one export: "=> name" and "<= name ret=%d" with the
// result, or the lines given here as they stand (the exit line then without
// the result).
struct ClassicTexts {
    const char* pszName;
    const char* pszEntry = nullptr;
    const char* pszExit = nullptr;
};

void ClassicLogEntry(const ClassicTexts& texts);
void ClassicLogExit(const ClassicTexts& texts, bool blResult);

// Runs work (which returns the result) inside the frame.
template <class Work> bool ClassicExport(const ClassicTexts& texts, Work&& work) noexcept
{
    ClassicLogEntry(texts);
    bool blResult = false;
    try {
        blResult = work();
    } catch (unsigned char bResult) {
        blResult = bResult != 0;
    } catch (bool) {
        blResult = false;
    } catch (const std::bad_alloc&) {
        SetClassicStatus(kClassicNoMemory);
    } catch (...) {
        SetClassicStatus(kClassicUnknown);
    }
    ClassicLogExit(texts, blResult);
    return blResult;
}
