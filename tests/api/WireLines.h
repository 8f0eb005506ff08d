// The commands of a simulator log as the job tests list them ("E6 0",
// "A8 0*", ...), and lists of them put one after the other.
#pragma once

#include <string>
#include <vector>

using WireLines = std::vector<std::string>;

inline WireLines operator+(WireLines a, const WireLines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
