#include "classic/LXLLDTeardown.h"

// No job engine or background store is built into the driver yet: nothing
// of theirs can be open.
void EndOpenScanJob() {}
void ClearStoredBackground() {}
