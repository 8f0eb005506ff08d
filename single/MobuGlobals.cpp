#include "single/MobuGlobals.h"

extern "C" {
uint32_t gErrCode = 0;
unsigned char SenseData[kMobuSenseSize] = {};
}
