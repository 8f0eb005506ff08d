// The steps of TerminateDriver that belong to the job engine, the device
// manager and the background store. Each of those defines its step; until it
// exists, LXLLDTeardown.cpp holds the step for a driver without it.
#pragma once

// Ends the open job (a page has been started).
void EndOpenScanJob();
// Deletes the device manager, which closes every device.
void DeleteScannerManager();
// Frees the stored background.
void ClearStoredBackground();
