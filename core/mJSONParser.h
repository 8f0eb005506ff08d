// A small JSON parser for the device file: the tree holds offsets into one
// private copy of the text, and values are copied out only when asked for.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

class mJSONParser {
public:
    enum : int32_t {
        JSON_ARRAY = 1,
        JSON_OBJECT = 2,
        JSON_STRING = 3,
        JSON_BOOLEAN = 4,
        JSON_NUMBER = 5,
        JSON_NULL = 6,
        JSON_ROOT = 7,
    };

    // Deeper documents are refused: the parser descends recursively.
    static constexpr uint32_t MAX_DEPTH = 64;

    struct Property {
        Property* next;
        Property* child;
        int32_t type;
        uint32_t dwKeyOffset;
        uint32_t dwKeyLength;     // with both quotes; 0 for array elements
        uint32_t dwValueOffset;
        uint32_t dwValueLength;
    };

    mJSONParser() = default;
    virtual ~mJSONParser();
    mJSONParser(const mJSONParser&) = delete;
    mJSONParser& operator=(const mJSONParser&) = delete;

    // False on a syntax error, with the position where parsing stopped
    // (left untouched for an empty text); the partial tree stays.
    bool Load(const char* pszText, long* plErrorPos);

    // Dotted path with optional [index] parts. The value text stays valid
    // until the next GetKeyValue, Load or Unload. Throws std::bad_alloc when
    // the value cannot be copied.
    bool GetKeyValue(const char* pszPath, char** ppszValue, int* piType);

    void Unload();

private:
    Property* NewNode(int32_t type);
    bool ParseValue(Property* pNode, uint32_t dwDepth);
    bool ParseContainer(Property* pNode, uint32_t dwDepth, char chClose, bool blMembers);
    bool ParseString();
    bool ParseNumber();
    bool ParseWord(const char* pszWord);
    void SkipSpaces();
    bool Take(char c);   // skips spaces, then takes c when it comes next
    bool AtEnd() const { return cursor >= static_cast<uint32_t>(length); }
    const Property* FindPart(const Property* pFirst, const char* pszPart, uint32_t dwLen) const;

    std::unique_ptr<char[]> text;
    std::unique_ptr<char[]> result;
    uint32_t cursor = 0;
    int32_t length = 0;
    Property* root = nullptr;
    std::deque<Property> nodes;   // owns every node; freed without recursion
};
