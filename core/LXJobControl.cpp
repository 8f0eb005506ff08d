/*
 * Forwards a request to stop a device's job to LXStopJob and returns its result unchanged.
 */
#include "core/LXJobControl.h"

#include "core/lxapi.h"

long LxStopJobOfDevice(uint32_t dwCtrlID, uint32_t* pHandle)
{
    return LXStopJob(dwCtrlID, pHandle);
}
