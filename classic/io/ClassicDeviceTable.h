// The device table of lxlld as the transports see it.
#pragma once

#include "classic/io/ClassicDeviceInfo.h"

// True when a row of the device table matches the found device.
bool MatchDefaultDeviceArray(LxDrvDeviceInformation* pInfo);
