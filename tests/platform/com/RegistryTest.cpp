// The component registry on disk and the registry scripts servers run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/com/Registry.h"
#include "platform/com/RegistryScript.h"
#include "tests/fixtures/TempDir.h"

namespace {

// A registry folder of the test's own.
class RegistryTest : public ::testing::Test {
protected:
    // Points the registry at the temporary folder, and so has to run before any registry call.
    // Otherwise the tests would work on whatever registry the environment names.
    void SetUp() override { ::setenv("CORVEL_REGISTRY", m_dir.dir().c_str(), 1); }
    void TearDown() override { ::unsetenv("CORVEL_REGISTRY"); }
    // Returns a marker on failure so that a missing value can be told from an empty one. An empty
    // name stands for the key's default value.
    static std::string Value(const std::string& key, const std::string& name = "") {
        std::string v;
        return SUCCEEDED(com::reg::GetValue(key, name, &v)) ? v : "<none>";
    }
    fixtures::TempDir m_dir;
};

// Braces after a key hold its subkeys, "= s" sets its default value, and "val" lines set named
// values, s for text and d for a number. %MODULE% is filled in from the map given at run time.
constexpr std::string_view kScript = R"(HKCR
{
    Test.Thing.1 = s 'Thing Class'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
    NoRemove CLSID
    {
        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
                val Count = d 42
            }
        }
    }
}
)";

TEST_F(RegistryTest, KeysAndValuesLiveUnderTheRegistryFolder) {
    EXPECT_EQ(com::reg::RegistryRoot(), m_dir.dir());
    ASSERT_EQ(com::reg::SetValue("HKCR\\A\\B", "", "default"), S_OK);
    // The explicit length of 7 keeps the part after the zero byte, so values must be stored by
    // length and not as C strings.
    ASSERT_EQ(com::reg::SetValue("HKCR\\a\\b", "Name", std::string("bin\0ary", 7)), S_OK);
    EXPECT_EQ(Value("HKCR\\A\\B"), "default");
    EXPECT_EQ(Value("hkcr\\A\\b", "Name"), std::string("bin\0ary", 7));  // names match in any case
    // Writing through "a\\b" must reuse the existing key: there is one entry, in the spelling
    // first used.
    EXPECT_EQ(com::reg::SubKeys("HKCR\\A"), std::vector<std::string>{"B"});
    std::string v;
    EXPECT_EQ(com::reg::GetValue("HKCR\\A\\C", "", &v), com::reg::kNotFound);
    EXPECT_EQ(com::reg::SetValue("HKCR\\..\\x", "", "v"), E_FAIL);  // no way out of the folder
    // A slash in a value name is refused as a bad argument.
    EXPECT_EQ(com::reg::SetValue("HKCR\\A", "a/b", "v"), E_INVALIDARG);
    ASSERT_EQ(com::reg::DeleteTree("HKCR\\A"), S_OK);
    EXPECT_FALSE(com::reg::KeyExists("HKCR\\A\\B"));
    EXPECT_EQ(com::reg::DeleteTree("HKCR\\A"), com::reg::kNotFound);
}

TEST_F(RegistryTest, ScriptRegistersAndUnregistersWhatItNames) {
    // The last argument selects the direction: true registers, false removes what the same script
    // names.
    ASSERT_EQ(com::RunRegistryScript(kScript, {{"MODULE", "/opt/x/libthing.so"}}, true), S_OK);
    const std::string cls = "HKCR\\CLSID\\{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(Value(cls), "Thing Class");
    EXPECT_EQ(Value(cls + "\\InprocServer32"), "/opt/x/libthing.so");
    EXPECT_EQ(Value(cls + "\\InprocServer32", "ThreadingModel"), "Both");
    // Numbers read back as decimal text.
    EXPECT_EQ(Value(cls + "\\InprocServer32", "Count"), "42");
    EXPECT_EQ(Value("HKCR\\Test.Thing.1\\CLSID"), "{11111111-2222-3333-4444-555555555555}");

    // ForceRemove replaces the class key whole: a stale subkey goes.
    ASSERT_EQ(com::reg::SetValue(cls + "\\Stale", "", "old"), S_OK);
    // A sibling class that the script does not mention. It has to survive both the second
    // registration and the removal, although the script passes through its parent key.
    ASSERT_EQ(com::reg::SetValue("HKCR\\CLSID\\{other}", "", "kept"), S_OK);
    ASSERT_EQ(com::RunRegistryScript(kScript, {{"MODULE", "/opt/x/libthing.so"}}, true), S_OK);
    EXPECT_FALSE(com::reg::KeyExists(cls + "\\Stale"));

    ASSERT_EQ(com::RunRegistryScript(kScript, {{"MODULE", "/opt/x/libthing.so"}}, false), S_OK);
    EXPECT_FALSE(com::reg::KeyExists(cls));
    EXPECT_FALSE(com::reg::KeyExists("HKCR\\Test.Thing.1"));
    EXPECT_EQ(Value("HKCR\\CLSID\\{other}"), "kept");  // NoRemove keeps CLSID and its others
}

TEST_F(RegistryTest, ModulePathWithQuotesAndSpacesComesThroughWhole) {
    // A single quote also ends a string in the script, so the path must not be scanned for quotes
    // after it is filled in. The doubled quote has to stay doubled.
    const std::string path = "/home/o'brien/my libs/it''s.so";
    ASSERT_EQ(com::RunRegistryScript(kScript, {{"MODULE", path}}, true), S_OK);
    EXPECT_EQ(Value("HKCR\\CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32"), path);
}

TEST_F(RegistryTest, BadScriptsChangeNothing) {
    // In turn: a string without its end, an unknown value type, a placeholder missing from the
    // map, and a key name starting with a brace.
    for (std::string_view bad : {"HKCR { Key = s 'unterminated }", "HKCR { Key = x 'y' }",
                                 "HKCR { Key = s '%NOPE%' }", "HKCR { {broken = s 'v' }"}) {
        EXPECT_EQ(com::RunRegistryScript(bad, {}, true), E_INVALIDARG) << bad;
        // HKCR is the outermost key and would be the first one created, so its absence shows that
        // no part of the bad script was left behind.
        EXPECT_FALSE(com::reg::KeyExists("HKCR")) << bad;
    }
}

}  // namespace
