// Configuration files of one key and its value a line, as the debug
// configuration and the drivers' own settings files are written.
#pragma once

#include <cstdio>

// The debug configuration sits in a world-writable folder: it is opened only
// when it is a regular file (not a link) owned by root or by the effective
// user that nobody else may write. nullptr otherwise.
FILE* DbgOpenTrustedConfig(const char* pszPath);

// Calls onLine(key, value) for each line that holds two white-space separated
// words (lines of up to 1023 characters, words of up to 255); other lines are
// skipped. Closes the file.
template <class OnLine> void ForEachConfigLine(FILE* f, OnLine&& onLine)
{
    char szLine[1024];
    while (std::fgets(szLine, sizeof szLine, f)) {
        char szKey[256], szValue[256];
        if (std::sscanf(szLine, "%255s %255s", szKey, szValue) == 2)
            onLine(static_cast<const char*>(szKey), static_cast<const char*>(szValue));
    }
    std::fclose(f);
}
