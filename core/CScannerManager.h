// The device manager. Only the driver-wide control id lives here so far; the
// command objects copy it into their templates when they are made.
#pragma once

#include <cstdint>

class CScannerManager {
public:
    static uint16_t GetCtrlID() { return CtrlID; }

    // Set by LXInitializeDriver before any command object exists.
    static uint16_t CtrlID;
};
