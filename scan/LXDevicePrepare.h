// The device preparation of a job: the lamp check of the job start, and what
// the IO thread sends and reads before the first page (background, calibration,
// colour matrix, gamma, padding values). Each returns true on success; a failed
// device exchange leaves the command object's status.
#pragma once

#include "scan/LXScanParameter.h"

struct CScannerManagerScannerItem;

bool DoLightCheck(CScannerManagerScannerItem& item);
bool ScanBackgroundToBuffer(CScannerManagerScannerItem& item);
bool GetBackgroundToBuffer(CScannerManagerScannerItem& item);
bool CountingPaddingValues(CScannerManagerScannerItem& item);
bool DoCalibration(CScannerManagerScannerItem& item, const SCANPARAMETER_UNION& device);
bool DoSendYCCMatrix(CScannerManagerScannerItem& item);
bool DoSendGammaTable(CScannerManagerScannerItem& item);
