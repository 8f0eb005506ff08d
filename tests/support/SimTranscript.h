// The commands a simulated device received, one line each: the opcode, then
// data type and length of reads and sends, or the length of an inquiry.
#pragma once

#include "SimDevice.h"

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::string> SimTranscript(const lxsim::SimDevice& device)
{
    std::vector<std::string> out;
    for (const lxsim::Bytes& c : device.Commands()) {
        char sz[32];
        if (c[0] == 0xA8 || c[0] == 0xAA)
            std::snprintf(sz, sizeof sz, "%02X %u %u", c[0], c[3] << 8 | c[4],
                          static_cast<unsigned>(c[7]) << 24 | c[8] << 16 | c[9] << 8 | c[10]);
        else if (c[0] == 0xE2)
            std::snprintf(sz, sizeof sz, "E2 %u", c[9] << 8 | c[10]);
        else
            std::snprintf(sz, sizeof sz, "%02X", c[0]);
        out.push_back(sz);
    }
    return out;
}
