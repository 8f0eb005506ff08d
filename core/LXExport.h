// The mark of a function that leaves a driver's shared library: C linkage and
// default visibility; everything else stays hidden behind the version script.
#pragma once

#define LXAPI extern "C" __attribute__((visibility("default")))
