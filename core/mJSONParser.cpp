/*
 * Checks JSON text by recursive descent and answers path queries against the tree this builds.
 * Load takes a copy of the text, then ParseValue and ParseContainer call each other, moving one
 * shared cursor forward and adding nodes that hold offsets into the copy. The first step that
 * returns false ends the whole parse with the cursor where it stopped. GetKeyValue walks the
 * finished nodes one path part at a time through FindPart, so it finds nothing before a Load.
 */
#include "core/mJSONParser.h"

#include <cctype>
#include <cstring>
#include <limits>

mJSONParser::~mJSONParser()
{
    Unload();
}

// Text and nodes are dropped together because a node is only meaningful with the text its offsets
// point into. The value last handed out by GetKeyValue is freed here too.
void mJSONParser::Unload()
{
    nodes.clear();
    root = nullptr;
    text.reset();
    result.reset();
    cursor = 0;
    length = 0;
}

// A deque leaves its elements in place when it grows at the end, so the node pointers held in
// next, child and root stay good. Property{} zeroes both links, which is what ends a sibling list.
mJSONParser::Property* mJSONParser::NewNode(int32_t type)
{
    nodes.push_back(Property{});
    nodes.back().type = type;
    return &nodes.back();
}

void mJSONParser::SkipSpaces()
{
    while (!AtEnd() && text[cursor] == ' ')
        ++cursor;
}

bool mJSONParser::Load(const char* pszText, long* plErrorPos)
{
    Unload();
    if (!pszText || !*pszText)
        return false;
    const size_t n = std::strlen(pszText);
    // The length is kept in an int32_t and the buffer needs one byte more for the terminator, so a
    // longer text is refused before the copy.
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1) {
        if (plErrorPos)
            *plErrorPos = 0;
        return false;
    }
    text.reset(new char[n + 1]);
    std::memcpy(text.get(), pszText, n + 1);
    length = static_cast<int32_t>(n);

    root = NewNode(JSON_ROOT);
    SkipSpaces();
    // Only an object or an array may stand at the top. A number is therefore always followed by
    // something in a valid text, which ParseNumber relies on.
    bool ok = !AtEnd() && (text[cursor] == '{' || text[cursor] == '[');
    if (ok) {
        root->child = NewNode(0);
        ok = ParseValue(root->child, 0);
    }
    if (ok) {
        SkipSpaces();
        ok = AtEnd();
    }
    if (plErrorPos)
        *plErrorPos = ok ? 0 : static_cast<long>(cursor);
    return ok;
}

// The first character alone decides the type, and each branch leaves the cursor just past its
// value. Offset and length span the raw text: a string counts both quotes, a container both
// brackets.
bool mJSONParser::ParseValue(Property* pNode, uint32_t dwDepth)
{
    if (AtEnd())
        return false;
    pNode->dwValueOffset = cursor;
    const char c = text[cursor];
    bool ok;
    if (c == '"') {
        pNode->type = JSON_STRING;
        ok = ParseString();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        pNode->type = JSON_NUMBER;
        ok = ParseNumber();
    } else if (c == '[') {
        pNode->type = JSON_ARRAY;
        ok = ParseContainer(pNode, dwDepth + 1, ']', false);
    } else if (c == '{') {
        pNode->type = JSON_OBJECT;
        ok = ParseContainer(pNode, dwDepth + 1, '}', true);
    } else if (c == 't') {
        pNode->type = JSON_BOOLEAN;
        ok = ParseWord("true");
    } else if (c == 'f') {
        pNode->type = JSON_BOOLEAN;
        ok = ParseWord("false");
    } else if (c == 'n') {
        pNode->type = JSON_NULL;
        ok = ParseWord("null");
    } else {
        ok = false;
    }
    pNode->dwValueLength = cursor - pNode->dwValueOffset;
    return ok;
}

// A failed Take still leaves the cursor past the spaces, so the caller can go on to try another
// character, as ParseContainer does with the closing bracket and then the comma.
bool mJSONParser::Take(char c)
{
    SkipSpaces();
    if (AtEnd() || text[cursor] != c)
        return false;
    ++cursor;
    return true;
}

bool mJSONParser::ParseContainer(Property* pNode, uint32_t dwDepth, char chClose, bool blMembers)
{
    // The outermost container has depth 1, so 64 nested levels pass and the 65th is refused.
    if (dwDepth > MAX_DEPTH)
        return false;
    ++cursor;
    if (Take(chClose))
        return true;
    Property* pLast = nullptr;
    for (;;) {
        // The item is linked in before it is parsed, so it belongs to the partial tree after an
        // error. Starting an item after each comma also refuses a trailing one: in [1,] ParseValue
        // meets the bracket and fails.
        Property* pItem = NewNode(0);
        (pLast ? pLast->next : pNode->child) = pItem;
        pLast = pItem;
        SkipSpaces();
        if (blMembers) {
            if (AtEnd() || text[cursor] != '"')
                return false;
            pItem->dwKeyOffset = cursor;
            if (!ParseString())
                return false;
            pItem->dwKeyLength = cursor - pItem->dwKeyOffset;
            if (!Take(':'))
                return false;
            SkipSpaces();
        }
        if (!ParseValue(pItem, dwDepth))
            return false;
        if (Take(chClose))
            return true;
        if (!Take(','))
            return false;
    }
}

// Escapes are checked but not decoded, so GetKeyValue returns them with their backslashes as
// written. The cursor enters on the opening quote and leaves past the closing one.
bool mJSONParser::ParseString()
{
    ++cursor;
    while (!AtEnd()) {
        const unsigned char c = static_cast<unsigned char>(text[cursor]);
        if (c == '"') {
            ++cursor;
            return true;
        }
        if (c < 0x20)
            return false;
        if (c != '\\') {
            ++cursor;
            continue;
        }
        ++cursor;
        if (AtEnd())
            return false;
        const char e = text[cursor];
        // strchr also finds the terminating zero of its list, hence the separate test.
        if (e != '\0' && std::strchr("\"/\\bfnrt", e)) {
            ++cursor;
        } else if (e == 'u') {
            for (int i = 1; i <= 4; ++i) {
                if (cursor + i >= static_cast<uint32_t>(length) ||
                    !std::isxdigit(static_cast<unsigned char>(text[cursor + i])))
                    return false;
            }
            // The cursor stands on the u, so the u and its four hex digits make five.
            cursor += 5;
        } else {
            return false;
        }
    }
    return false;
}

bool mJSONParser::ParseNumber()
{
    auto digit = [this] { return !AtEnd() && text[cursor] >= '0' && text[cursor] <= '9'; };
    auto digits = [&] {
        if (!digit())
            return false;
        while (digit())
            ++cursor;
        return true;
    };
    if (text[cursor] == '-')
        ++cursor;
    // A leading 0 stands alone: in 012 the cursor stops on the 1, which the delimiter check at the
    // end refuses.
    if (!AtEnd() && text[cursor] == '0')
        ++cursor;
    else if (!digits())
        return false;
    if (!AtEnd() && text[cursor] == '.') {
        ++cursor;
        if (!digits())
            return false;
    }
    if (!AtEnd() && (text[cursor] == 'e' || text[cursor] == 'E')) {
        ++cursor;
        if (!AtEnd() && (text[cursor] == '+' || text[cursor] == '-'))
            ++cursor;
        if (!digits())
            return false;
    }
    return !AtEnd() && std::strchr(" \t\r\n,]}", text[cursor]) != nullptr && text[cursor] != '\0';
}

bool mJSONParser::ParseWord(const char* pszWord)
{
    const size_t n = std::strlen(pszWord);
    if (static_cast<size_t>(length) - cursor < n || std::memcmp(text.get() + cursor, pszWord, n) != 0)
        return false;
    // What follows the word is left to the caller: in truex the word is taken and the next Take
    // fails on the x.
    cursor += static_cast<uint32_t>(n);
    return true;
}

const mJSONParser::Property* mJSONParser::FindPart(const Property* pFirst, const char* pszPart,
                                                   uint32_t dwLen) const
{
    const char* pOpen = static_cast<const char*>(std::memchr(pszPart, '[', dwLen));
    const uint32_t dwKeyLen = pOpen ? static_cast<uint32_t>(pOpen - pszPart) : dwLen;
    const Property* p = pFirst;
    for (; p; p = p->next) {
        // Stored key lengths include the quotes: for the part items[2], dwKeyLen is 5 and matches
        // a key of length 7. Testing for 2 first keeps the subtraction from wrapping on array
        // elements, whose key length is 0. Of duplicate keys the first wins.
        if (p->dwKeyLength >= 2 && p->dwKeyLength - 2 == dwKeyLen &&
            std::memcmp(text.get() + p->dwKeyOffset + 1, pszPart, dwKeyLen) == 0)
            break;
    }
    if (!p || !pOpen)
        return p;

    const char* pEnd = pszPart + dwLen;
    const char* pClose = static_cast<const char*>(std::memchr(pOpen, ']', pEnd - pOpen));
    if (!pClose)
        return nullptr;
    uint64_t qwIndex = 0;
    for (const char* d = pOpen + 1; d < pClose; ++d) {
        if (*d < '0' || *d > '9')
            return nullptr;
        // Growth stops once the index reaches the 32-bit maximum, so a long run of digits cannot
        // overflow; such an index simply runs off the end of the list and yields null.
        if (qwIndex < std::numeric_limits<uint32_t>::max())
            qwIndex = qwIndex * 10 + static_cast<uint64_t>(*d - '0');
    }
    const Property* pElem = p->child;
    for (; pElem && qwIndex > 0; --qwIndex)
        pElem = pElem->next;
    return pElem;
}

bool mJSONParser::GetKeyValue(const char* pszPath, char** ppszValue, int* piType)
{
    if (!pszPath || !*pszPath)
        return false;
    result.reset();
    if (!root || !root->child || (root->child->type != JSON_OBJECT && root->child->type != JSON_ARRAY))
        return false;

    const Property* pLevel = root->child->child;
    const Property* pMatch = nullptr;
    const char* pszPart = pszPath;
    for (;;) {
        // Each dot ends a part, so a key that itself contains a dot cannot be reached.
        const char* pDot = std::strchr(pszPart, '.');
        const uint32_t dwLen = static_cast<uint32_t>(pDot ? pDot - pszPart : std::strlen(pszPart));
        pMatch = pLevel ? FindPart(pLevel, pszPart, dwLen) : nullptr;
        if (!pMatch)
            return false;
        if (!pDot)
            break;
        pLevel = pMatch->child;
        pszPart = pDot + 1;
    }

    uint32_t dwOffset = pMatch->dwValueOffset;
    uint32_t dwLength = pMatch->dwValueLength;
    // Strings lose their quotes: offset 10 and length 5 become 11 and 3. Objects and arrays are
    // returned as their raw text, brackets included.
    if (pMatch->type == JSON_STRING && dwLength >= 2) {
        dwOffset += 1;
        dwLength -= 2;
    }
    result.reset(new char[dwLength + 1]);
    std::memcpy(result.get(), text.get() + dwOffset, dwLength);
    result[dwLength] = '\0';
    if (ppszValue)
        *ppszValue = result.get();
    if (piType)
        *piType = pMatch->type;
    return true;
}
