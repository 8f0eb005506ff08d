// Fuzz target: any text through the parser and a few lookups.
#include "core/mJSONParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The copy adds the terminator that Load needs and raw fuzzer data lacks. A zero byte inside
    // the input ends the text early, since Load gets only a char pointer.
    const std::string text(reinterpret_cast<const char*>(data), size);
    mJSONParser parser;
    long lPos = 0;
    parser.Load(text.c_str(), &lPos);
    static const char* const kPaths[] = {"VID", "a[0]", "a[12].b", "o.k", "a[", "[0]", "x.y.z", ""};
    for (const char* path : kPaths) {
        char* pszValue = nullptr;
        int iType = 0;
        parser.GetKeyValue(path, &pszValue, &iType);
    }
    return 0;
}
