/*
 * Writes the two global status words as a pair and prints an export's entry and exit lines at
 * level 1, where a given text replaces the built line.
 */
#include "classic/ClassicExport.h"

#include "classic/LXLLDGlobals.h"

void SetClassicStatus(ClassicStatusPair pair)
{
    dwStatus = pair.dwShort;
    dwStatusLong = pair.dwLong;
}

void ClassicLogEntry(const ClassicTexts& texts)
{
    if (texts.pszEntry)
        DbgPrintf(1, "%s", texts.pszEntry);
    else
        DbgPrintf(1, "=> %s", texts.pszName);
}

void ClassicLogExit(const ClassicTexts& texts, bool blResult)
{
    if (texts.pszExit)
        DbgPrintf(1, "%s", texts.pszExit);
    else
        DbgPrintf(1, "<= %s ret=%d", texts.pszName, blResult ? 1 : 0);
}
