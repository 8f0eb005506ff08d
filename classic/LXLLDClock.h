// The host's local time as the device commands carry it (the date and time
// sent at selection, the manufacturing date of a factory initialisation).
#pragma once

#include <ctime>

std::tm ClassicLocalTime();
