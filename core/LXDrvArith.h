// Small integer helpers of the scan planning that every driver shares.
#pragma once

#include <cstdint>

// Greatest common divisor by Euclid's remainder loop.
uint32_t GetGCD(uint32_t a, uint32_t b);
// Least common multiple in 32 bits; 0 when both are 0.
uint32_t GetLCM(uint32_t a, uint32_t b);
