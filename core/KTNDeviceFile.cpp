/*
 * Reads the description of one device from a JSON file under HOME into a fixed-size record.
 * ReadKTNDeviceFile zeroes the record and calls ReadDeviceFile, which loads the text, logs it,
 * strips its line breaks and hands it to ParseDeviceFile. GetText and GetNumber then fetch one key
 * each and log the name of a key that fails. A failed step returns false to its caller, and the
 * outermost function clears whatever was filled in by then.
 */
#include "core/KTNDeviceFile.h"

#include "core/dbg.h"
#include "core/mJSONParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr size_t kLogPiece = 64;

// Short content goes out in one call with its line breaks; longer content goes line by line in
// pieces of 64 characters, so a line of 150 gives 64, 64 and 22. In longer content, empty lines
// log nothing.
void LogContent(const std::string& content)
{
    if (content.size() <= kLogPiece) {
        DbgPrintf(1, "%s", content.c_str());
        return;
    }
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        size_t stop = end;
        if (stop > start && content[stop - 1] == '\r')
            --stop;
        for (size_t p = start; p < stop; p += kLogPiece) {
            const int n = static_cast<int>(stop - p < kLogPiece ? stop - p : kLogPiece);
            DbgPrintf(1, "%.*s", n, content.c_str() + p);
        }
        start = end + 1;
    }
}

bool ReadWholeFile(const std::string& path, std::string* pContent)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        DbgPrintf(1, " json open file fail");
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        pContent->append(buf, n);
    std::fclose(f);
    // The parser works on a terminated text: stop at an embedded NUL as it would.
    pContent->resize(std::strlen(pContent->c_str()));
    // Text that begins with a NUL counts as empty too, since the cut above leaves nothing of it.
    if (pContent->empty()) {
        DbgPrintf(1, " json file empty");
        return false;
    }
    return true;
}

// A text value into its field (size includes the terminator). A name longer
// than its field is cut to it; a text that must be whole (the address) fails.
enum class TextFit { Cut, Whole };

bool GetText(mJSONParser& parser, const char* pszKey, char* pszOut, size_t nSize, TextFit fit)
{
    char* pszValue = nullptr;
    int iType = 0;
    const bool blFound = parser.GetKeyValue(pszKey, &pszValue, &iType);
    const size_t nLength = blFound ? std::strlen(pszValue) : 0;
    // The IpAddr field has 16 bytes, so a text of 15 characters just fits and one of 16 fails. A
    // vendor name of 80 characters is cut to 63 in its field of 64.
    if (!blFound || (fit == TextFit::Whole && nLength >= nSize)) {
        DbgPrintf(1, " jsonParser Error Get - %s", pszKey);
        return false;
    }
    const size_t nCopy = nLength < nSize ? nLength : nSize - 1;
    if (nCopy < nLength)
        DbgPrintf(1, " jsonParser %s cut to %d characters", pszKey, static_cast<int>(nCopy));
    std::memcpy(pszOut, pszValue, nCopy);
    pszOut[nCopy] = '\0';
    return true;
}

int DigitValue(char c, unsigned base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v;
}

// Digits only (hexadecimal ones may follow "0x"), at least one, value at most dwMax.
bool ParseUnsigned(const char* psz, unsigned base, uint32_t dwMax, uint32_t* pdwValue)
{
    if (base == 16 && psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X'))
        psz += 2;
    // Also refuses a bare 0x, which has no digit after its prefix.
    if (!*psz)
        return false;
    uint64_t v = 0;
    for (; *psz; ++psz) {
        const int d = DigitValue(*psz, base);
        if (d < 0)
            return false;
        v = v * base + static_cast<uint64_t>(d);
        // Tested after each digit, so v stays within 32 bits before the next step and cannot
        // overflow. With a limit of 0xFFFF, 1A2B in base 16 ends as 6699, while 10000 fails at its
        // fifth digit.
        if (v > dwMax)
            return false;
    }
    *pdwValue = static_cast<uint32_t>(v);
    return true;
}

bool GetNumber(mJSONParser& parser, const char* pszKey, unsigned base, uint32_t dwMax, uint32_t* pdwValue)
{
    char* pszValue = nullptr;
    int iType = 0;
    if (!parser.GetKeyValue(pszKey, &pszValue, &iType) || !ParseUnsigned(pszValue, base, dwMax, pdwValue)) {
        DbgPrintf(1, " jsonParser Error Get - %s", pszKey);
        return false;
    }
    return true;
}

bool ParseDeviceFile(const std::string& json, KTNDeviceFile* pFile)
{
    mJSONParser parser;
    long lError = 0;
    if (!parser.Load(json.c_str(), &lError)) {
        DbgPrintf(1, " jsonParser Load fail , error index = %d", static_cast<int>(lError));
        return false;
    }
    uint32_t dwVID = 0, dwPID = 0, dwPort = 0, dwType = 0;
    // The chain stops at the first key that fails, possibly with some texts already in the record.
    // Numbers wait in 32-bit locals; the limit 0xFFFF makes their later narrowing lossless.
    if (!GetText(parser, "VendorName", pFile->szVendorName, sizeof pFile->szVendorName, TextFit::Cut) ||
        !GetText(parser, "ProductName", pFile->szProductName, sizeof pFile->szProductName, TextFit::Cut) ||
        !GetText(parser, "SerialNo", pFile->szSerialNo, sizeof pFile->szSerialNo, TextFit::Cut) ||
        !GetNumber(parser, "VID", 16, 0xFFFF, &dwVID) || !GetNumber(parser, "PID", 16, 0xFFFF, &dwPID) ||
        !GetText(parser, "IpAddr", pFile->szIpAddr, sizeof pFile->szIpAddr, TextFit::Whole) ||
        !GetNumber(parser, "ScSiPort", 10, 0xFFFF, &dwPort))
        return false;
    // The optional device type counts as 0 when it is absent or no number.
    char* pszValue = nullptr;
    int iType = 0;
    // The full 32-bit range is allowed here, and a larger number also counts as 0. Unlike the keys
    // above, this one cannot make the call fail.
    if (parser.GetKeyValue("DeviceType", &pszValue, &iType) && !ParseUnsigned(pszValue, 10, 0xFFFFFFFFu, &dwType))
        dwType = 0;
    pFile->wVID = static_cast<uint16_t>(dwVID);
    pFile->wPID = static_cast<uint16_t>(dwPID);
    pFile->wScSiPort = static_cast<uint16_t>(dwPort);
    pFile->dwDeviceType = dwType;

    DbgPrintf(1, " jsonParser Get - VendorName = %s", pFile->szVendorName);
    DbgPrintf(1, " jsonParser Get - ProductName = %s", pFile->szProductName);
    DbgPrintf(1, " jsonParser Get - SerialNo = %s", pFile->szSerialNo);
    // VID and PID are read as hexadecimal but logged in decimal: 1A2B shows as 6699.
    DbgPrintf(1, " jsonParser Get - VID = %d", static_cast<int>(pFile->wVID));
    DbgPrintf(1, " jsonParser Get - PID = %d", static_cast<int>(pFile->wPID));
    DbgPrintf(1, " jsonParser Get - IpAddr = %s", pFile->szIpAddr);
    DbgPrintf(1, " jsonParser Get - ScSiPort = %d", static_cast<int>(pFile->wScSiPort));
    DbgPrintf(1, " jsonParser Get - DeviceType = %u", pFile->dwDeviceType);
    return true;
}

bool ReadDeviceFile(KTNDeviceFile* pFile)
{
    const char* pszHome = std::getenv("HOME");
    if (!pszHome) {
        DbgPrintf(1, " can't find HOME path !!");
        return false;
    }
    const std::string path = std::string(pszHome) + "/Documents/KTN/KTN.json";
    DbgPrintf(1, "json file path = %s , content as below", path.c_str());
    std::string content;
    if (!ReadWholeFile(path, &content))
        return false;
    LogContent(content);

    // Breaks are dropped only now, because LogContent needs them to split the log into lines.
    std::string json;
    json.reserve(content.size());
    for (char c : content) {
        if (c != '\r' && c != '\n')
            json.push_back(c);
    }
    return ParseDeviceFile(json, pFile);
}

} // namespace

bool ReadKTNDeviceFile(KTNDeviceFile* pFile)
{
    std::memset(pFile, 0, sizeof *pFile);
    bool ok = false;
    // The strings built on the way can run out of memory; that exception ends here and counts as a
    // failed read.
    try {
        ok = ReadDeviceFile(pFile);
    } catch (const std::bad_alloc&) {
        DbgPrintf(1, "memory allocation failed : %s", "KTN.json");
    }
    if (!ok)
        std::memset(pFile, 0, sizeof *pFile);
    return ok;
}
