/*
 * Drives MProgram's audio set-up and tear-down calls against a null sound output, checking which
 * still succeed when repeated, made after Dispose or made without InitAudio.
 */
#include <gtest/gtest.h>

#include <string>

#include "include/QV_BackEnd.h"
#include "platform/music/sound/SynthPort.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

using QV_BackEnd::MProgram;

// Widens byte by byte, so only ASCII paths come out right.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

class MProgramAudio : public ::testing::Test {
protected:
    void SetUp() override {
        music::SoundOutputConfig output;
        output.kind = music::SoundOutputConfig::Kind::Null;
        music::SetSoundOutput(output);
    }
    fixtures::TempDir dir;
};

TEST_F(MProgramAudio, InstallsInTheHostsOrder) {
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "p.xml", fixtures::ProgramXml("", "")));
    MProgram p;
    p.InitAudio(20, 5);
    ASSERT_TRUE(p.Load(U16(dir / "p.xml"), u"p.xml"));
    EXPECT_TRUE(p.Install());
    EXPECT_TRUE(p.Install());
    EXPECT_TRUE(p.Uninstall());
    p.Deactivate(false);  // never activated: nothing to undo
    p.Dispose();
    // Once disposed, the program refuses Install but still accepts Uninstall; the InitAudio and
    // Activate that follow only have to return.
    EXPECT_FALSE(p.Install());
    EXPECT_TRUE(p.Uninstall());
    p.InitAudio(10, 3);
    p.Activate(false);
}

TEST_F(MProgramAudio, InstallWithoutInitAudioMakesAnAudioSystem) {
    MProgram p;
    EXPECT_TRUE(p.Install());
}

}  // namespace
