/*
 * Checks that a program survives being saved and read back. One XML text, made from a generated
 * program with extra attributes, a beam and volume tables spliced in, is loaded, saved, loaded
 * into a second object and saved again. The two objects are compared through a text dump, the two
 * saved files by their whole text. A value dropped by the first load would be missing on both
 * sides of those comparisons, so the closing checks hold some results against literals from the
 * input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "document/Program.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

// Everything the document holds, as text, in list order.
std::string Describe(const CProgram& p) {
    std::string s;
    // One key=value line per entry, so a failed comparison of two dumps points at the entry that
    // differs.
    auto add = [&](const std::string& k, const std::string& v) { s += k + "=" + v + "\n"; };
    add("Name", p.m_szName);
    add("BundleFile", p.m_szBundleFile);
    add("UseBundle", std::to_string(p.m_bUseBundle));
    add("Album", p.m_szAlbum);
    add("Genre", p.m_szGenre);
    add("Artist", p.m_szArtist);
    add("GUID", p.m_szGUID);
    add("UserProgram", std::to_string(p.m_bUserProgram));
    add("VideoFile", p.m_szVideoFile);
    add("VideoEncrypted", std::to_string(p.m_bVideoEncrypted));
    // std::to_string writes floating-point values with six decimals, so 2.5 reads 2.500000 and a
    // smaller difference does not show in the dump.
    add("VideoStart", std::to_string(p.m_fVideoStart));
    add("BPM", std::to_string(p.m_dwBeatsPerMeasure));
    add("Beat", std::to_string(p.m_dwBeatUnit));
    add("Tempo", std::to_string(p.m_fTempo));
    add("TempoRange", std::to_string(p.m_fTempoRange));
    add("NominalBPM", std::to_string(p.m_fNominalBPM));
    add("UseTempo", std::to_string(p.m_bUseTempo));
    add("LockPitch", std::to_string(p.m_bLockPitch));
    add("Volume", std::to_string(p.m_lVolume));
    add("DynamicChannels", std::to_string(p.m_bDynamicChannels));
    for (const CBeam* b = p.GetBeamList().GetHead(); b; b = b->GetNext()) {
        const BeamConfig& c = b->Config();
        add("Beam", std::to_string(b->GetID()) + " " + c.Name + "|" + c.Description);
        add(" rates", std::to_string(c.PulseRate) + " " + std::to_string(c.PulseTriplet) + " " +
                          std::to_string(c.PulseDelay) + " " + std::to_string(c.TriggerDebounce) +
                          " " + std::to_string(c.StartRate) + " " + std::to_string(c.StartTriplet) +
                          " " + std::to_string(c.StepInterval) + " " + std::to_string(c.StepMult) +
                          " " + std::to_string(c.LoopInterval) + " " + std::to_string(c.LoopMult) +
                          " " + std::to_string(c.LoopRepeats));
        add(" kind", std::to_string(c.Mode) + " " + std::to_string(c.Poly) + " " +
                         std::to_string(c.Trigger) + " " + std::to_string(c.Step) + " " +
                         std::to_string(c.FreeWheel) + " " + std::to_string(c.Sync));
        add(" play", std::to_string(c.Volume) + " " + std::to_string(c.TimeShift) + " " +
                         std::to_string(c.NoCutOff) + " " + std::to_string(c.GroupCount) + " " +
                         std::to_string(c.GroupID) + " " + std::to_string(c.AllowEmbeddedTempo));
        // Narrowed one UTF-16 unit at a time, which is exact for ASCII names such as Port A;
        // 0x0141 would come out the same as 0x41.
        std::u16string port = b->GetMidiPortName();
        add(" port", std::string(port.begin(), port.end()));
        // These are worked out from the configuration rather than stored as attributes, so
        // comparing them shows that loading also brings the derived state up to date.
        add(" derived", std::to_string(b->GetPulse()) + " " + std::to_string(b->GetStartGrid()) +
                            " " + b->GetDescription());
        for (const CRegion* r = b->GetRegionList().GetHead(); r; r = r->GetNext())
            add(" region", std::string(r->GetName()) + "|" + r->GetTitle());
    }
    // Indexed by unit, then trigger. The K3 tables below have a third unit, so the two pairs need
    // separate loops.
    for (int u = 0; u < 2; ++u)
        for (int t = 0; t < 9; ++t)
            add("K2", std::to_string(p.m_alBeamAssign[u][t]) + " " +
                          std::to_string(p.m_alTriggerVolume[u][t]));
    for (int u = 0; u < 3; ++u)
        for (int t = 0; t < 9; ++t)
            add("K3", std::to_string(p.m_alBeamAssignK3[u][t]) + " " +
                          std::to_string(p.m_alTriggerVolumeK3[u][t]));
    for (const CSection* x = p.GetSectionList().GetHead(); x; x = x->GetNext())
        add("Section", std::string(x->GetName()) + " " + std::to_string(x->GetStart()) + " " +
                           std::to_string(x->GetLength()) + " " + std::to_string(x->GetVolume()));
    return s;
}

TEST(RoundTrip, LoadSaveLoadGivesTheSameDocument) {
    fixtures::TempDir dir;
    fixtures::ProgramShape shape;
    shape.beams = 5;
    shape.regionsPerBeam = 3;
    // The splices below find their places by the texts Name="Shaped", <Beams> and </Program>, so
    // the generated XML must contain all three. The first replaces exactly the 13 characters of
    // Name="Shaped".
    std::string xml = fixtures::ShapedProgramXml(shape);
    // Every program attribute, quotes and ampersands, and a beam with every attribute set.
    xml.replace(xml.find("Name=\"Shaped\""), 13,
                "Name=\"A &amp; &quot;B&quot; &lt;C&gt;\" BundleFile=\"bundle\" Album=\"Al\" "
                "Genre=\"G\" Artist=\"Ar\" GUID=\"fixed-guid\" UserProgram=\"1\" "
                "VideoFile=\"v.avi\" VideoEncrypted=\"1\" VideoStart=\"2.5\" TempoRange=\"0.5\" "
                "NominalBPM=\"96.5\" UseTempo=\"1\" LockPitch=\"1\" Volume=\"-250\" "
                "DynamicChannels=\"1\"");
    // Skips the 7 characters of <Beams> and replaces none, which inserts the beam as the first in
    // the list; the GetHead checks at the end depend on that. Its ID is the lowest signed 32-bit
    // value, and its name holds UTF-8 bytes outside ASCII.
    xml.replace(xml.find("<Beams>") + 7, 0,
                "<Beam ID=\"-2147483648\" Name=\"\xC3\xA9t\xC3\xA9\" Description=\"Mine\" "
                "PulseRate=\"12\" PulseTriplet=\"1\" PulseDelay=\"30\" TriggerDebounce=\"0\" "
                "StartRate=\"8\" StartTriplet=\"1\" StepInterval=\"8\" StepMult=\"2\" "
                "LoopInterval=\"2\" LoopMult=\"3\" LoopRepeats=\"4\" Mode=\"Controlling\" "
                "Poly=\"3\" Trigger=\"Looped\" Step=\"1\" FreeWheel=\"1\" Volume=\"-1\" "
                "TimeShift=\"-20\" NoCutOff=\"1\" GroupCount=\"2\" GroupID=\"-1\" "
                "AllowEmbeddedTempo=\"0\" MidiOutPort=\"Port A\" />");
    // Unit and beam differ in each entry, so swapped indexes would land in another cell. Unit 2
    // exists only in the K3 table.
    xml.replace(xml.find("</Program>"), 0,
                "<TriggerVolumes><Volume Unit=\"1\" Beam=\"3\" Value=\"-600\" /></TriggerVolumes>"
                "<TriggerVolumesK3><Volume Unit=\"2\" Beam=\"1\" Value=\"-700\" />"
                "</TriggerVolumesK3>");
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "in.xml", xml));

    CProgram first;
    ASSERT_TRUE(first.Load((dir / "in.xml").c_str(), "in.xml"));
    ASSERT_TRUE(first.Save((dir / "a.xml").c_str(), "a.xml"));
    // A fresh object, so nothing can be carried over from the first except through a.xml.
    CProgram second;
    ASSERT_TRUE(second.Load((dir / "a.xml").c_str(), "a.xml"));
    EXPECT_EQ(Describe(second), Describe(first));
    ASSERT_TRUE(second.Save((dir / "b.xml").c_str(), "b.xml"));
    // Compared with a.xml and not in.xml, because the input's layout need not be the one Save
    // writes. This also covers saved values that the dump leaves out.
    EXPECT_EQ(fixtures::ReadTextFile(dir / "b.xml"), fixtures::ReadTextFile(dir / "a.xml"));

    // The entities must come back as plain characters, neither left escaped nor escaped twice
    // after a save and a load.
    EXPECT_STREQ(second.GetName(), "A & \"B\" <C>");
    // Five generated beams plus the inserted one.
    EXPECT_EQ(second.GetBeamList().GetLength(), 6u);
    const CBeam* b = second.GetBeamList().GetHead();
    // The ID was given as -2147483648, which is 0x80000000 when held unsigned.
    EXPECT_EQ(b->GetID(), 0x80000000u);
    EXPECT_EQ(b->Config().GroupID, -1);
    EXPECT_EQ(second.m_alTriggerVolumeK3[2][1], -700);
    EXPECT_EQ(second.m_alTriggerVolume[1][3], -600);
}

}  // namespace
