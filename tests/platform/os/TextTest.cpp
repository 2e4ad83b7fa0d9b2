#include "platform/os/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(TextConversion, ValidTextRoundTrips) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Blues.xml", u"Blues.xml"},
        {"caf\xC3\xA9", u"caf\u00E9"},                            // two-byte
        {"\xE2\x82\xAC 5", u"\u20AC 5"},                          // three-byte
        {"\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"},                  // four-byte: a surrogate pair
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\xDBFF\xDFFF"},  // the last of each range
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(os::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
        EXPECT_TRUE(os::IsValidUtf8(c.utf8)) << c.utf8;
    }
}

TEST(TextConversion, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string in;
        std::u16string want;
    } cases[] = {
        {"\xC3", u"\uFFFD"},  // cut at the end
        {"\xE2\x82"
         "A",
         u"\uFFFDA"},                                       // cut before the next character
        {"\xF0\x9F\x98", u"\uFFFD"},                        // three of four bytes
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\x80x\xFF", u"\uFFFDx\uFFFD"},                    // lone continuation, never-valid byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::Utf8ToUtf16(c.in), c.want) << testing::PrintToString(c.in);
        EXPECT_FALSE(os::IsValidUtf8(c.in));
    }
}

TEST(TextConversion, UnpairedSurrogatesBecomeReplacements) {
    struct Case {
        std::u16string in;
        std::string want;
    } cases[] = {
        {u"\xD83D"
         u"a",
         kFffd + "a"},                     // high without low
        {u"a\xDE00", "a" + kFffd},         // low without high
        {u"\xDE00\xD83D", kFffd + kFffd},  // the wrong order
        {u"\xD83D\xD83D\xDE00", kFffd + "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(os::Utf16ToUtf8(c.in), c.want);
}

// A field inside a larger buffer, so a write past its end shows.
template <class Char, std::size_t N>
struct Guarded {
    static constexpr std::size_t kSlack = 16;
    Char buf[N + kSlack];
    Guarded() { std::fill(std::begin(buf), std::end(buf), Char(0x7F)); }
    Char* field() { return buf; }
    bool SlackIntact() const {
        for (std::size_t i = N; i < N + kSlack; ++i)
            if (buf[i] != Char(0x7F)) return false;
        return true;
    }
};

TEST(FieldCopy, Utf8CutAtThe259LimitKeepsWholeCharacters) {
    const std::string e2 = "\xC3\xA9", e3 = "\xE2\x82\xAC", e4 = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        std::size_t want;
    } cases[] = {
        {std::string(259, 'a'), 259},      {std::string(300, 'a'), 259},
        {std::string(257, 'a') + e2, 259},  // fits exactly
        {std::string(258, 'a') + e2, 258},  // one byte short: the whole é goes
        {std::string(256, 'a') + e3, 259}, {std::string(257, 'a') + e3, 257},
        {std::string(258, 'a') + e3, 258}, {std::string(255, 'a') + e4, 259},
        {std::string(256, 'a') + e4, 256}, {std::string(258, 'a') + e4 + "tail", 258},
    };
    for (const Case& c : cases) {
        Guarded<char, 260> g;
        os::FieldCopy r = os::CopyToField(g.field(), 260, c.text);
        EXPECT_EQ(r.length, c.want) << c.text.size();
        EXPECT_EQ(r.truncated, c.want < c.text.size());
        EXPECT_EQ(std::strlen(g.field()), c.want);
        EXPECT_EQ(std::string(g.field()), c.text.substr(0, c.want));
        EXPECT_TRUE(os::IsValidUtf8(g.field()));
        EXPECT_TRUE(g.SlackIntact());
    }
}

TEST(FieldCopy, SmallFieldsAndArraysByTheirSize) {
    char name[40];
    std::string long_(39, 'n');
    EXPECT_FALSE(os::CopyToField(name, long_).truncated);
    EXPECT_EQ(std::string(name), long_);
    EXPECT_TRUE(os::CopyToField(name, long_ + "\xC3\xA9").truncated);
    EXPECT_EQ(std::string(name), long_);
    std::string accents;
    for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";  // 40 bytes
    os::FieldCopy r = os::CopyToField(name, accents);
    EXPECT_EQ(r.length, 38u);
    EXPECT_TRUE(os::IsValidUtf8(name));
    char one[1] = {'x'};
    EXPECT_EQ(os::CopyToField(one, "abc").length, 0u);
    EXPECT_EQ(one[0], '\0');
    EXPECT_TRUE(os::CopyToField(static_cast<char*>(nullptr), 0, "abc").truncated);
    EXPECT_EQ(os::CopyToField(name, static_cast<const char*>(nullptr)).length, 0u);
    EXPECT_STREQ(name, "");
    // Stops at an embedded NUL, as the C string it stands for would.
    EXPECT_EQ(os::CopyToField(name, std::string("ab\0cd", 5)).length, 2u);
    // The field itself as its source (copying a tail over the head).
    os::CopyToField(name, "0123456789");
    os::CopyToField(name, sizeof name, name + 4);
    EXPECT_STREQ(name, "456789");
}

TEST(FieldCopy, Utf16FieldsNeverSplitASurrogatePair) {
    const std::u16string pair = u"\xD83D\xDE00";
    struct Case {
        std::u16string text;
        std::size_t want;
    } cases[] = {
        {std::u16string(259, u'a'), 259},
        {std::u16string(257, u'a') + pair, 259},
        {std::u16string(258, u'a') + pair, 258},
        {std::u16string(258, u'a') + u"\xD83D"
                                     u"b",
         259},  // unpaired: copied as it is
    };
    for (const Case& c : cases) {
        Guarded<char16_t, 260> g;
        os::FieldCopy r = os::CopyToField(g.field(), 260, std::u16string_view(c.text));
        EXPECT_EQ(r.length, c.want);
        EXPECT_EQ(std::u16string(g.field()), c.text.substr(0, c.want));
        EXPECT_TRUE(g.SlackIntact());
    }
}

TEST(FieldCopy, ConvertingCopiesKeepTheirLimits) {
    // 130 é: 260 bytes of UTF-8, so one goes.
    std::u16string wide(130, u'\u00E9');
    char narrow[260];
    os::FieldCopy r = os::CopyToField(narrow, wide);
    EXPECT_EQ(r.length, 258u);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(os::Utf8ToUtf16(narrow), std::u16string(129, u'\u00E9'));
    // UTF-8 to a wide field: 258 units and an emoji's pair that would need 260.
    char16_t wfield[260];
    r = os::CopyToField(wfield, std::string(258, 'a') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(r.length, 258u);
    EXPECT_EQ(os::FieldView(wfield), std::u16string(258, u'a'));
    os::CopyToField(wfield, u"Blues \U0001F3B8");
    EXPECT_EQ(os::Utf16ToUtf8(os::FieldView(wfield)), "Blues \xF0\x9F\x8E\xB8");
}

TEST(FieldCopy, FieldViewStopsAtTheSizeOfAnUnterminatedField) {
    char raw[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(os::FieldView(raw), "abcd");
    char shorter[8] = "ab";
    EXPECT_EQ(os::FieldView(shorter), "ab");
}

TEST(CompareNoCase, FoldsAsciiLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Default", "DEFAULT", 0},
        {"No Section", "no section", 0},
        {"FreeRun", "freerun", 0},
        {"Ending", "Endings", -1},
        {"a", "B", -1},                // folded, unlike a plain byte compare
        {"[", "a", -1},                // '[' sorts below the letters, as with lower-case folding
        {"\xC3\x89", "\xC3\xA9", -1},  // É and é: not ASCII, compared by bytes
        {"", "", 0},
    };
    for (const Case& c : cases) {
        int r = os::CompareNoCase(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
        int back = os::CompareNoCase(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
        EXPECT_EQ(os::EqualsNoCase(c.a, c.b), c.sign == 0);
    }
}

}  // namespace
