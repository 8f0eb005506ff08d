// The ultrasonic concern-area array (ppUltraSonicConcernAreaParameterArray):
// one entry per sensor, each a malloc'd block or null. The array keeps the
// length it was made with, so that it is freed by that length whatever
// bUltraSonicSensorCount says by then; an array put there by anyone else is
// freed by the count.
#pragma once

#include <cstdint>

// A new array of dwCount null entries (the old one freed first); throws
// std::bad_alloc.
void AllocateUltraSonicConcernAreaArray(uint32_t dwCount);
// Frees each entry and the array; the pointer becomes null. Nothing without an array.
void FreeUltraSonicConcernAreaArray();
