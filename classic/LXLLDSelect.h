// Device selection inside lxlld: the current device from the manager and the
// initial device query that runs whenever a device becomes the current one.
#pragma once

// pIo and pScanner from the manager by szTargetDeviceName (empty: the first
// device); without one the status pair says why (129/2019, or 162/2001 once
// when the host set blTavorCheck).
bool FindScanner();
// INQUIRY, date and time, accessory state, NVM, endorser and imprinter,
// ultrasonic sensors of the current device; false with the status pair set.
bool InternalInitializeScanner();
