// The frame of an export that talks to the current device: the export frame
// with no current device (129/2019) and a running job (150/2000) refused
// before any traffic, and the work inside IoLockStart/IoLockEnd.
#pragma once

#include "classic/ClassicExport.h"
#include "classic/LXLLDGlobals.h"
#include "classic/io/IoObject.h"

extern "C" {
// Set while the job's IO thread owns the device.
extern uint8_t blThreadScanning;
}

constexpr ClassicStatusPair kClassicNoDevice{129, 2019};
constexpr ClassicStatusPair kClassicBusy{150, 2000};

// The status pair from the command object's long status.
inline void SetClassicStatusFrom(const IoObject& io)
{
    SetClassicStatus({io.GetStatus(), io.dwStatusLong});
}

// The work on the current device inside IoLockStart/IoLockEnd, refused
// before any traffic without a device or during a job. A failure thrown by
// the work leaves through it after IoLockEnd.
template <class Work> bool ClassicWithDevice(Work&& work)
{
    IoObject* p = pIo;
    if (!p) {
        SetClassicStatus(kClassicNoDevice);
        return false;
    }
    if (blThreadScanning) {
        SetClassicStatus(kClassicBusy);
        return false;
    }
    if (!p->IoLockStart()) {
        SetClassicStatusFrom(*p);
        return false;
    }
    struct End {
        IoObject* p;
        ~End() { p->IoLockEnd(); }
    } end{p};
    return work(*p);
}

template <class Work> bool ClassicDeviceExport(const ClassicTexts& texts, Work&& work) noexcept
{
    return ClassicExport(texts, [&] { return ClassicWithDevice(work); });
}
