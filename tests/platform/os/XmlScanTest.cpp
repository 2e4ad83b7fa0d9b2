#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/XmlScan.h"

namespace {

// Builds one empty element with distinct attribute names A0, A1 and so on, each with the same
// value.
std::string Tag(int attributes, const std::string& value = "1") {
    std::string s = "<E";
    for (int i = 0; i < attributes; ++i) s += " A" + std::to_string(i) + "=\"" + value + "\"";
    return s + " />";
}

TEST(XmlScan, OverfullTagsTable) {
    const int kMax = static_cast<int>(os::kMaxXmlAttributes);
    struct Case {
        const char* what;
        std::string text;
        bool overfull;
    } cases[] = {
        {"the most a tag may have", "<P>" + Tag(kMax) + "</P>", false},
        {"one more", "<P>" + Tag(kMax + 1) + "</P>", true},
        {"many tags of few attributes each",
         [] {
             // That makes 40000 attributes in total but 20 in a tag, so the count has to start
             // afresh with each tag.
             std::string s = "<P>";
             for (int i = 0; i < 2000; ++i) s += Tag(20);
             return s + "</P>";
         }(),
         false},
        // Only '=' that starts a value counts: not those in values, comments, text or CDATA.
        {"signs inside values", Tag(10, std::string(1000, '=')), false},
        {"single-quoted values", "<E a='=" + std::string(1000, '=') + "' />", false},
        {"signs in a comment", "<!--" + std::string(1000, '=') + "--><P />", false},
        {"signs in text", "<P>" + std::string(1000, '=') + "</P>", false},
        {"signs in CDATA", "<P><![CDATA[<" + std::string(1000, '=') + "]]></P>", false},
        {"signs in a declaration", "<?xml " + std::string(1000, '=') + "?><P />", false},
        {"an unclosed tag", "<P" + std::string(1000, '='), true},
        {"an unclosed comment", "<!--" + std::string(1000, '='), false},
    };
    // The unclosed tag in the table is reported although no '>' ever ends it, whereas the unclosed
    // comment is not.
    for (const Case& c : cases) EXPECT_EQ(os::XmlHasOverfullTag(c.text), c.overfull) << c.what;
}

TEST(XmlScan, ProcessingInstructionsAfterOtherMarkupAreLate) {
    // Leading ones stay; after a comment, a tag or a declaration each one counts, up to
    // its "?>" or the end of the text, wherever its quotes are.
    const std::string text =
        "<?xml version=\"1.0\"?>\n<?style a?><!-- <?no?> --><?one?>"
        "<P a=\"<?no?>\"><?two x=\">\"?><![CDATA[<?no?>]]></P><?three";
    std::vector<std::string> late;
    for (const auto& [from, to] : os::LookAtXmlText(text).lateInstructions)
        late.push_back(text.substr(from, to - from));
    EXPECT_EQ(late, (std::vector<std::string>{"<?one?>", "<?two x=\">\"?>", "<?three"}));
}

}  // namespace
