// Raw dumps at debug level above 2: files in the save path named from a text
// of the device (its serial number or its name) and a pattern ("%s-...").
#pragma once

#include "core/dbg.h"

#include <cstdint>
#include <cstdio>

inline bool LxDumping()
{
    return DbgGetDebugLevel() > 2;
}

template <class... Args>
void LxDumpName(char (&szName)[LX_DBG_PATH_MAX], const char* pszPattern, const char* pszDevice, Args... args)
{
    std::snprintf(szName, sizeof szName, pszPattern, pszDevice, args...);
}

template <class... Args>
void LxAppendDump(const void* pData, uint32_t dwSize, const char* pszPattern, const char* pszDevice, Args... args)
{
    char szName[LX_DBG_PATH_MAX];
    LxDumpName(szName, pszPattern, pszDevice, args...);
    AppendDebugRawFile(szName, pData, dwSize);
}

template <class... Args>
void LxDeleteDump(const char* pszPattern, const char* pszDevice, Args... args)
{
    char szName[LX_DBG_PATH_MAX];
    LxDumpName(szName, pszPattern, pszDevice, args...);
    DeleteDebugRawFile(szName);
}
