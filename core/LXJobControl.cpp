#include "core/LXJobControl.h"

#include "core/lxstatus.h"

// No job engine is built into the driver yet, so no job ever runs: there is
// nothing to stop.
long LxStopJobOfDevice(uint32_t dwCtrlID, uint32_t* pHandle)
{
    (void)dwCtrlID;
    (void)pHandle;
    return LX_OK;
}
