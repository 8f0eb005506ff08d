// What the device life cycle needs of the job engine.
#pragma once

#include <cstdint>

// Ends the job that runs on a device (the work of LXStopJob); 0 when there
// was none to end. The job engine owns the job; the life cycle only asks it
// to stop one before it terminates the device or the driver.
long LxStopJobOfDevice(uint32_t dwCtrlID, uint32_t* pHandle);
