// The device preparation steps before they are built: each succeeds without
// talking to the device, so that a job scans with the device's own settings.
#include "scan/LXDevicePrepare.h"

bool DoLightCheck(CScannerManagerScannerItem&) { return true; }
bool ScanBackgroundToBuffer(CScannerManagerScannerItem&) { return true; }
bool GetBackgroundToBuffer(CScannerManagerScannerItem&) { return true; }
bool CountingPaddingValues(CScannerManagerScannerItem&) { return true; }
bool DoCalibration(CScannerManagerScannerItem&, const SCANPARAMETER_UNION&) { return true; }
bool DoSendYCCMatrix(CScannerManagerScannerItem&) { return true; }
bool DoSendGammaTable(CScannerManagerScannerItem&) { return true; }
