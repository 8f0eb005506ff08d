// Test seam of the image library: allocation failure on demand. Not exported;
// production code never calls it.
#pragma once

// The system allocation after nAfter successful ones fails, once; -1 (the
// default) switches the failure off.
void LxSeamFailImageAllocation(int nAfter);
