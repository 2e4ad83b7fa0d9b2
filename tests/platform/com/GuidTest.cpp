/*
 * Checks GUID text conversion, GUID creation and the mapping of Win32 error numbers to HRESULTs.
 * One fixed sample is formatted and parsed with and without braces. Fresh GUIDs are then sent
 * through the same pair of functions and must come back equal.
 */
#include "platform/com/Guid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr GUID kSample{
    0x8E3CED0B, 0x672E, 0x4F8E, {0x93, 0xD7, 0xB8, 0x62, 0x0F, 0x11, 0xC8, 0x0A}};

TEST(Guid, FormatsAndParsesBothForms) {
    EXPECT_EQ(com::FormatGuid(kSample), "{8e3ced0b-672e-4f8e-93d7-b8620f11c80a}");
    EXPECT_EQ(com::FormatGuid(kSample, false), "8e3ced0b-672e-4f8e-93d7-b8620f11c80a");
    for (const char* text :
         {"{8E3CED0B-672E-4F8E-93D7-B8620F11C80A}", "8e3ced0b-672e-4f8e-93d7-b8620f11c80a"}) {
        GUID g{};
        ASSERT_TRUE(com::ParseGuid(text, &g)) << text;
        EXPECT_EQ(g, kSample) << text;
    }
}

TEST(Guid, RejectsMalformedText) {
    // In turn: empty text, a missing closing brace, no hyphens, a letter that is not a hex digit,
    // an underscore for a hyphen, and one digit too many.
    for (const char* text :
         {"", "{8e3ced0b-672e-4f8e-93d7-b8620f11c80a", "8e3ced0b672e4f8e93d7b8620f11c80a",
          "8e3ced0b-672e-4f8e-93d7-b8620f11c80g", "{8e3ced0b-672e-4f8e-93d7_b8620f11c80a}",
          "8e3ced0b-672e-4f8e-93d7-b8620f11c80a0"}) {
        GUID g{};
        EXPECT_FALSE(com::ParseGuid(text, &g)) << text;
    }
}

TEST(Guid, CreatedGuidsAreVersion4AndDistinctAndRoundTrip) {
    std::set<GUID, com::GuidLess> seen;
    for (int i = 0; i < 200; ++i) {
        GUID g{};
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // The top four bits of Data3 hold the version, and the top two bits of Data4[0] must be
        // binary 10, the standard variant.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        GUID back{};
        ASSERT_TRUE(com::ParseGuid(com::FormatGuid(g), &back));
        EXPECT_EQ(back, g);
        // insert reports false for a value already in the set, so a repeated GUID fails here.
        EXPECT_TRUE(seen.insert(g).second);
    }
    EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

TEST(Hresult, FromWin32FoldsErrorNumbers) {
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    // Non-zero codes are placed in the low 16 bits under 0x80070000: 5 becomes 0x80070005 and 87,
    // which is 0x57, becomes 0x80070057. Zero must stay S_OK.
    EXPECT_EQ(HRESULT_FROM_WIN32(5), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(87), E_INVALIDARG);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

}  // namespace
