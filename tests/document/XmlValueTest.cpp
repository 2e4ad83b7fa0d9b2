/*
 * Pins down how attribute text becomes numbers, flags and strings, and how those are written back.
 * The parsers are tested on bare text first, then the getters and setters on small tinyxml2
 * elements. Malformed numbers give a value and not an error, while an absent attribute is reported
 * through the return value and leaves the target as it was.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "document/XmlValue.h"

namespace {

using namespace xmlvalue;

TEST(XmlValue, IntegersReadAsAtoiWithSaturation) {
    struct Case {
        const char* text;
        LONG value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"  -17", -17},
        {"+8", 8},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"\t\n 5", 5},
        {"3.9", 3},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<LONG>::min()},
        {"99999999999999999999999", std::numeric_limits<LONG>::max()},
        {"-99999999999999999999999", std::numeric_limits<LONG>::min()},
    };
    // Reading stops at the first character that doesn't fit, so "12abc" gives 12 and "3.9" gives
    // 3. Values beyond the range stop at its nearest end.
    for (const Case& c : cases) EXPECT_EQ(ParseInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(XmlValue, UnsignedKeepsThe32BitPattern) {
    struct Case {
        const char* text;
        DWORD value;
    } cases[] = {
        {"0", 0u},
        {"-1", 0xFFFFFFFFu},
        {"-2147483648", 0x80000000u},
        {"4294967295", 0xFFFFFFFFu},
        {"2147483648", 0x80000000u},
        {"99999999999999", 0xFFFFFFFFu},
        {"-99999999999999", 0x80000000u},
        {"x", 0u},
    };
    // Negative text keeps its bit pattern, so -1 is 0xFFFFFFFF. Limits differ by sign: large
    // positives stop at 0xFFFFFFFF, large negatives at 0x80000000.
    for (const Case& c : cases) EXPECT_EQ(ParseUnsigned(c.text), c.value) << '"' << c.text << '"';
}

TEST(XmlValue, FloatsReadAsAtofWhateverTheLocale) {
    // A host may switch the process to a locale with a decimal comma.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_FLOAT_EQ(ParseFloat("0.5"), 0.5f);
    EXPECT_FLOAT_EQ(ParseFloat("  -1.25xyz"), -1.25f);
    EXPECT_FLOAT_EQ(ParseFloat("+2"), 2.0f);
    EXPECT_FLOAT_EQ(ParseFloat("1e2"), 100.0f);
    EXPECT_EQ(ParseFloat("abc"), 0.0f);
    EXPECT_EQ(ParseFloat(""), 0.0f);
    EXPECT_TRUE(std::isinf(ParseFloat("1e400")));
    EXPECT_TRUE(std::isinf(ParseFloat("1e39")));  // beyond float, within double
    EXPECT_EQ(ParseFloat("1e-400"), 0.0f);
    // Hexadecimal text, as atof reads it; "0x" without digits is the 0 before the x.
    EXPECT_FLOAT_EQ(ParseFloat("0x10"), 16.0f);
    // 1.8 in hexadecimal is 1.5, and p1 doubles it, hence -3.
    EXPECT_FLOAT_EQ(ParseFloat("-0X1.8p1"), -3.0f);
    EXPECT_FLOAT_EQ(ParseFloat("0x.8"), 0.5f);
    EXPECT_EQ(ParseFloat("0xg"), 0.0f);
    EXPECT_TRUE(std::isinf(ParseFloat("0x1p9999")));
    EXPECT_EQ(ParseFloat("0x1p-9999"), 0.0f);
    EXPECT_EQ(FormatFloat(0.5f), "0.500000");
    EXPECT_EQ(FormatFloat(1.0f), "1.000000");
    EXPECT_EQ(FormatFloat(-0.25f), "-0.250000");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(XmlValue, AbsentAttributesLeaveTheTarget) {
    tinyxml2::XMLDocument doc;
    doc.Parse("<E A=\"7\" T=\"text\" />");
    const tinyxml2::XMLElement* e = doc.FirstChildElement("E");
    LONG l = 5;
    DWORD dw = 6;
    bool b = true;
    float f = 1.5f;
    char sz[8] = "keep";
    EXPECT_FALSE(GetInt(e, "X", l));
    EXPECT_FALSE(GetUnsigned(e, "X", dw));
    EXPECT_FALSE(GetBool(e, "X", b));
    EXPECT_FALSE(GetFloat(e, "X", f));
    EXPECT_FALSE(GetText(e, "X", sz));
    EXPECT_EQ(l, 5);
    EXPECT_EQ(dw, 6u);
    EXPECT_TRUE(b);
    EXPECT_EQ(f, 1.5f);
    EXPECT_STREQ(sz, "keep");
    // A null element counts as an absent attribute.
    EXPECT_FALSE(GetInt(nullptr, "A", l));
    EXPECT_TRUE(GetInt(e, "A", l));
    EXPECT_EQ(l, 7);
}

TEST(XmlValue, TextIsCutOnACharacterBoundary) {
    tinyxml2::XMLDocument doc;
    // Five two-byte characters: a 6-byte field holds two of them and the terminator.
    doc.Parse("<E T=\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\" />");
    char sz[6];
    // Filled with a visible character, so a missing terminator would show in the comparison.
    std::memset(sz, 'x', sizeof sz);
    ASSERT_TRUE(GetText(doc.FirstChildElement("E"), "T", sz));
    EXPECT_STREQ(sz, "\xC3\xA9\xC3\xA9");
    // Three units hold two characters and the terminator, as each of these takes one UTF-16 unit.
    WCHAR wsz[3];
    ASSERT_TRUE(GetWide(doc.FirstChildElement("E"), "T", wsz));
    EXPECT_EQ(std::u16string(wsz), u"\u00e9\u00e9");
}

TEST(XmlValue, WritingEncodesUnsignedAsSignedAndBoolsAsDigits) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* e = doc.NewElement("E");
    doc.InsertEndChild(e);
    SetUnsigned(e, "U", 0x80000001u);
    SetBool(e, "B", true);
    SetFloat(e, "F", 0.5f);
    SetInt(e, "I", -3);
    SetWide(e, "W", u"\u00e9");
    EXPECT_STREQ(e->Attribute("U"), "-2147483647");
    // The negative text reads back to the original mask, so writing and parsing agree.
    EXPECT_EQ(ParseUnsigned(e->Attribute("U")), 0x80000001u);
    EXPECT_STREQ(e->Attribute("B"), "1");
    EXPECT_STREQ(e->Attribute("F"), "0.500000");
    EXPECT_STREQ(e->Attribute("I"), "-3");
    EXPECT_STREQ(e->Attribute("W"), "\xC3\xA9");
}

}  // namespace
