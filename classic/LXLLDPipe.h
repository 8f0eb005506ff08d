// The pipe memory plan of the classic job: the job start sets both values
// before it makes its pipes, and each pipe fixes its memory threshold from
// them when it is made (CExtPipe(minimum, maximum), core/CExtPipe.h).
#pragma once

#include <cstdint>

extern "C" {

extern uint32_t dwPipeMemoryUsageDivider;   // 2 in simplex jobs, 4 in duplex jobs
extern int64_t i64PipeDiskModeHardLimit;    // the most memory one pipe may hold

} // extern "C"
