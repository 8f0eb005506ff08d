// The JSON parser and the device file read through it.
#include "core/KTNDeviceFile.h"
#include "core/mJSONParser.h"

#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

TEST(JsonParser, Grammar)
{
    struct Case {
        const char* name;
        std::string text;
        bool blOk;
        long lErrorPos;   // checked on failure
    };
    const Case cases[] = {
        {"object", R"({"a": 1, "b": "x", "c": [true, false, null], "d": {}})", true, 0},
        {"array document", R"([1, -2.5e+3, 0.25, "s", [], {"k": {"k": [0]}}])", true, 0},
        {"spaces around everything", R"(   {  "a"  :  [ 1 , 2 ]  }   )", true, 0},
        {"escapes kept", R"({"e": "\" \\ \/ \b \f \n \r \t \u00e9"})", true, 0},
        {"tab between tokens", "{\"a\":\t1}", false, 5},
        {"trailing letter", R"({"a": 1} x)", false, 9},
        {"scalar document", "1", false, 0},
        {"text before the document", "x{}", false, 0},
        {"bad escape", R"({"a": "\q"})", false, 8},
        {"short unicode escape", R"({"a": "\u12g4"})", false, 8},
        {"control character in a string", "{\"a\": \"x\x01\"}", false, 8},
        {"unterminated string", R"({"a": "abc)", false, 10},
        {"number at the end of the text", "[1", false, 2},
        {"number followed by a letter", "[1x]", false, 2},
        {"leading zero", "[01]", false, 2},
        {"fraction without digits", "[1.]", false, 3},
        {"exponent without digits", "[1e+]", false, 4},
        {"minus alone", "[-]", false, 2},
        {"missing colon", R"({"a" 1})", false, 5},
        {"key not a string", "{a: 1}", false, 1},
        {"trailing comma", "[1, ]", false, 4},
        {"word in upper case", "[True]", false, 1},
        {"truncated word", "[tru", false, 1},
        {"unclosed object", R"({"a": 1)", false, 7},
        {"unclosed array", "[[[]]", false, 5},
        {"value cut after colon", R"({"a":)", false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mJSONParser parser;
        long lPos = -7;
        EXPECT_EQ(parser.Load(c.text.c_str(), &lPos), c.blOk);
        EXPECT_EQ(lPos, c.blOk ? 0 : c.lErrorPos);
    }
}

TEST(JsonParser, EmptyTextLeavesThePositionAlone)
{
    mJSONParser parser;
    long lPos = 42;
    EXPECT_FALSE(parser.Load("", &lPos));
    EXPECT_EQ(lPos, 42);
    EXPECT_FALSE(parser.Load(nullptr, &lPos));
    EXPECT_EQ(lPos, 42);
}

TEST(JsonParser, NestingIsBounded)
{
    mJSONParser parser;
    long lPos = 0;
    const uint32_t n = mJSONParser::MAX_DEPTH;
    EXPECT_TRUE(parser.Load((std::string(n, '[') + std::string(n, ']')).c_str(), &lPos));
    // Far deeper than any device file: refused, not a stack overflow.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(parser.Load(deep.c_str(), &lPos));
    EXPECT_EQ(lPos, static_cast<long>(n));
}

TEST(JsonParser, PathLookup)
{
    mJSONParser parser;
    long lPos = 0;
    ASSERT_TRUE(parser.Load(R"({ "VID" : "0x0A1B" , "ab": 9, "a" : [ 1 , 2 , 3 ] , "o": {"k": true, "n": null},)"
                            R"( "big": [0,1,2,3,4,5,6,7,8,9,10,11,12], "e": "\u0041\n", "s": {"t": [{"u": -1.5}]},)"
                            R"( "": "empty key", "none": []})",
                            &lPos));
    struct Case {
        const char* path;
        bool blOk;
        const char* value;
        int iType;
    };
    const Case cases[] = {
        {"VID", true, "0x0A1B", mJSONParser::JSON_STRING},
        {"a[2]", true, "3", mJSONParser::JSON_NUMBER},
        {"a[0]", true, "1", mJSONParser::JSON_NUMBER},
        {"a[]", true, "1", mJSONParser::JSON_NUMBER},
        {"a[3]", false, nullptr, 0},
        {"a", true, "[ 1 , 2 , 3 ]", mJSONParser::JSON_ARRAY},
        {"ab", true, "9", mJSONParser::JSON_NUMBER},
        {"big[12]", true, "12", mJSONParser::JSON_NUMBER},
        {"big[13]", false, nullptr, 0},
        {"big[99999999999999999999]", false, nullptr, 0},
        {"o.k", true, "true", mJSONParser::JSON_BOOLEAN},
        {"o.n", true, "null", mJSONParser::JSON_NULL},
        {"o", true, R"({"k": true, "n": null})", mJSONParser::JSON_OBJECT},
        {"o.x", false, nullptr, 0},
        {"s.t[0].u", true, "-1.5", mJSONParser::JSON_NUMBER},
        {"e", true, R"(\u0041\n)", mJSONParser::JSON_STRING},
        {"", false, nullptr, 0},
        {"vid", false, nullptr, 0},
        {"a[x]", false, nullptr, 0},
        {"a[1", false, nullptr, 0},
        {"ab.c", false, nullptr, 0},
        {"none[0]", false, nullptr, 0},
        {"a.", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char* pszValue = nullptr;
        int iType = 0;
        EXPECT_EQ(parser.GetKeyValue(c.path, &pszValue, &iType), c.blOk);
        if (c.blOk) {
            EXPECT_STREQ(pszValue, c.value);
            EXPECT_EQ(iType, c.iType);
        }
    }
    EXPECT_FALSE(parser.GetKeyValue(nullptr, nullptr, nullptr));
}

TEST(JsonParser, FirstMatchingKeyWins)
{
    mJSONParser parser;
    long lPos = 0;
    ASSERT_TRUE(parser.Load(R"({"ab": [7], "a": [5, 6], "a": [8]})", &lPos));
    char* pszValue = nullptr;
    int iType = 0;
    ASSERT_TRUE(parser.GetKeyValue("a[0]", &pszValue, &iType));
    EXPECT_STREQ(pszValue, "5");
}

TEST(JsonParser, ArrayDocumentHasNoKeys)
{
    mJSONParser parser;
    long lPos = 0;
    ASSERT_TRUE(parser.Load(R"([{"a": 1}])", &lPos));
    char* pszValue = nullptr;
    int iType = 0;
    EXPECT_FALSE(parser.GetKeyValue("a", &pszValue, &iType));
    parser.Unload();
    EXPECT_FALSE(parser.GetKeyValue("a", &pszValue, &iType));
}

// ---- the device file ----

class DeviceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HOME", home.path().c_str(), 1);
        mkdir((home / "Documents").c_str(), 0700);
        mkdir((home / "Documents/KTN").c_str(), 0700);
    }
    void Write(const std::string& content) { home.Write("Documents/KTN/KTN.json", content); }

    TestDir home;
};

const char kValid[] = "{\"VendorName\": \"Acme\", \"ProductName\": \"Sim 1\", \"SerialNo\": \"Sn-0042\","
                      " \"VID\": \"0x29CC\", \"PID\": \"0A1B\", \"IpAddr\": \"192.168.1.20\", \"ScSiPort\": 9100}";

std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    const size_t pos = s.find(from);
    if (pos != std::string::npos)
        s.replace(pos, from.size(), to);
    return s;
}

TEST_F(DeviceFileTest, ValidFile)
{
    // Lines broken anywhere, even inside a value.
    Write("{\r\n  \"VendorName\": \"Ac\r\nme\",\n  \"ProductName\": \"Sim 1\",\n  \"SerialNo\": \"Sn-0042\",\n"
          "  \"VID\": \"0x29CC\",\n  \"PID\": \"0A1B\",\n  \"IpAddr\": \"192.168.1.20\",\n  \"ScSiPort\": 9100,\n"
          "  \"DeviceType\": 1,\n  \"Extra\": {\"nested\": [1, {\"x\": null}]}\n}\n");
    KTNDeviceFile f;
    ASSERT_TRUE(ReadKTNDeviceFile(&f));
    EXPECT_STREQ(f.szVendorName, "Acme");
    EXPECT_STREQ(f.szProductName, "Sim 1");
    EXPECT_STREQ(f.szSerialNo, "Sn-0042");
    EXPECT_EQ(f.wVID, 0x29CC);
    EXPECT_EQ(f.wPID, 0x0A1B);
    EXPECT_STREQ(f.szIpAddr, "192.168.1.20");
    EXPECT_EQ(f.wScSiPort, 9100);
    EXPECT_EQ(f.dwDeviceType, 1u);
}

TEST_F(DeviceFileTest, Values)
{
    struct Case {
        const char* name;
        std::string content;
        bool blOk;
        uint16_t wVID, wPID, wPort;
        uint32_t dwType;
    };
    const std::string v = kValid;
    const Case cases[] = {
        {"hex without prefix", Replace(v, "\"0x29CC\"", "\"29cc\""), true, 0x29CC, 0x0A1B, 9100, 0},
        {"upper-case prefix", Replace(v, "\"0x29CC\"", "\"0X29cC\""), true, 0x29CC, 0x0A1B, 9100, 0},
        {"number taken as hex", Replace(v, "\"0x29CC\"", "1234"), true, 0x1234, 0x0A1B, 9100, 0},
        {"port as a string", Replace(v, "9100", "\"9100\""), true, 0x29CC, 0x0A1B, 9100, 0},
        {"device type as a string", Replace(v, "9100}", "9100, \"DeviceType\": \"7\"}"), true, 0x29CC, 0x0A1B, 9100,
         7},
        {"largest ids and port", Replace(Replace(Replace(v, "\"0x29CC\"", "\"FFFF\""), "\"0A1B\"", "\"0x0000ffff\""),
                                         "9100", "65535"),
         true, 0xFFFF, 0xFFFF, 65535, 0},
        {"id over 16 bits", Replace(v, "\"0x29CC\"", "\"0x10000\""), false, 0, 0, 0, 0},
        {"id not hex", Replace(v, "\"0x29CC\"", "\"0x29CG\""), false, 0, 0, 0, 0},
        {"prefix alone", Replace(v, "\"0x29CC\"", "\"0x\""), false, 0, 0, 0, 0},
        {"port over 16 bits", Replace(v, "9100", "65536"), false, 0, 0, 0, 0},
        {"negative port", Replace(v, "9100", "-1"), false, 0, 0, 0, 0},
        {"port with a fraction", Replace(v, "9100", "91.5"), false, 0, 0, 0, 0},
        {"device type not decimal", Replace(v, "9100}", "9100, \"DeviceType\": \"x\"}"), true, 0x29CC, 0x0A1B, 9100,
         0},
        {"device type negative", Replace(v, "9100}", "9100, \"DeviceType\": -1}"), true, 0x29CC, 0x0A1B, 9100, 0},
        {"device type over 32 bits", Replace(v, "9100}", "9100, \"DeviceType\": 4294967296}"), true, 0x29CC, 0x0A1B,
         9100, 0},
        {"nested keys are not top-level keys", Replace(v, "\"VID\": \"0x29CC\",", "\"o\": {\"VID\": \"1\"},"), false,
         0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.content);
        KTNDeviceFile f;
        EXPECT_EQ(ReadKTNDeviceFile(&f), c.blOk);
        EXPECT_EQ(f.wVID, c.wVID);
        EXPECT_EQ(f.wPID, c.wPID);
        EXPECT_EQ(f.wScSiPort, c.wPort);
        EXPECT_EQ(f.dwDeviceType, c.dwType);
    }
}

TEST_F(DeviceFileTest, EachRequiredKey)
{
    for (const char* key : {"VendorName", "ProductName", "SerialNo", "VID", "PID", "IpAddr", "ScSiPort"}) {
        SCOPED_TRACE(key);
        Write(Replace(kValid, std::string("\"") + key + "\"", "\"Other\""));
        KTNDeviceFile f;
        EXPECT_FALSE(ReadKTNDeviceFile(&f));
        EXPECT_EQ(f.szVendorName[0], '\0');
    }
}

// Names longer than their fields are cut to them; an address must be whole.
TEST_F(DeviceFileTest, TextLimits)
{
    struct Case {
        const char* key;
        const char* value;
        size_t nMax;
        bool blCut;
        const char* (*field)(const KTNDeviceFile&);
    };
    const Case cases[] = {
        {"VendorName", "Acme", 63, true, [](const KTNDeviceFile& f) -> const char* { return f.szVendorName; }},
        {"ProductName", "Sim 1", 63, true, [](const KTNDeviceFile& f) -> const char* { return f.szProductName; }},
        {"SerialNo", "Sn-0042", 127, true, [](const KTNDeviceFile& f) -> const char* { return f.szSerialNo; }},
        {"IpAddr", "192.168.1.20", 15, false, [](const KTNDeviceFile& f) -> const char* { return f.szIpAddr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string from = std::string("\"") + c.key + "\": \"" + c.value + "\"";
        const auto withValue = [&](const std::string& value) {
            return Replace(kValid, from, std::string("\"") + c.key + "\": \"" + value + "\"");
        };
        KTNDeviceFile f;
        const std::string whole = std::string(c.nMax - 1, '1') + "2";
        Write(withValue(whole));
        ASSERT_TRUE(ReadKTNDeviceFile(&f));
        EXPECT_EQ(std::string(c.field(f)), whole);
        Write(withValue(whole + "345"));
        ASSERT_EQ(ReadKTNDeviceFile(&f), c.blCut);
        EXPECT_EQ(std::string(c.field(f)), c.blCut ? whole : "");
        if (c.blCut) {
            EXPECT_EQ(f.wScSiPort, 9100);
        }
    }
}

TEST_F(DeviceFileTest, BrokenFiles)
{
    const std::string v = kValid;
    const std::string cases[] = {
        "",
        v.substr(0, v.size() / 2),
        v.substr(0, v.size() - 1),
        "\t" + v,
        v + " trailing",
        "[" + v + "]",
        std::string("{\"VendorName\": \"A\0", 18) + v,
        std::string(5000, '{'),
        "{\"VendorName\": \"" + std::string(1 << 20, 'x') + "\"}",
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.substr(0, 40));
        Write(content);
        KTNDeviceFile f;
        EXPECT_FALSE(ReadKTNDeviceFile(&f));
    }
}

TEST_F(DeviceFileTest, NoFileOrNoHome)
{
    KTNDeviceFile f;
    EXPECT_FALSE(ReadKTNDeviceFile(&f));
    Write(kValid);
    unsetenv("HOME");
    EXPECT_FALSE(ReadKTNDeviceFile(&f));
    setenv("HOME", (home.path() + "/" + std::string(5000, 'h')).c_str(), 1);
    EXPECT_FALSE(ReadKTNDeviceFile(&f));
}

} // namespace
