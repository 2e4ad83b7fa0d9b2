// corvel info PROGRAM.xml [--json]: loads a program with its media and prints its document.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "audio/Audio.h"
#include "document/Program.h"
#include "platform/os/Text.h"
#include "tools/corvel/Command.h"
#include "tools/corvel/JsonWriter.h"
#include "tools/corvel/ProgramFile.h"

namespace {

using corvel_tool::CJsonWriter;

// A minimal streaming JSON writer: objects and arrays nest, commas are placed for us.

std::string Narrow(const WCHAR* p) {
    // Turns a missing wide string into an empty one, so callers can pass on a getter's result
    // without testing it.
    return os::Utf16ToUtf8(p ? std::u16string_view(p) : u"");
}

const char* KeywordOr(const char* psz, const char* dflt) {
    // A keyword lookup may give null for a value it has no word for. The JSON then gets an empty
    // string and the text a question mark.
    return psz ? psz : dflt;
}

// Writes the settings as members of a nested object. Its keys are part of the output format, so
// renaming one breaks whoever reads the JSON.
void WriteProgram(CJsonWriter& j, const CProgram& p) {
    j.BeginObject("Program");
    j.Str("BundleFile", p.m_szBundleFile);
    j.Bool("UseBundle", p.m_bUseBundle);
    j.Str("Name", p.m_szName);
    j.Str("Album", p.m_szAlbum);
    j.Str("Genre", p.m_szGenre);
    j.Str("Artist", p.m_szArtist);
    j.Str("GUID", p.m_szGUID);
    j.Bool("UserProgram", p.m_bUserProgram);
    j.Str("AudioPath", Narrow(p.m_wszAudioPathName));
    j.Str("VideoFile", p.m_szVideoFile);
    j.Bool("VideoEncrypted", p.m_bVideoEncrypted);
    j.Float("VideoStart", p.m_fVideoStart);
    j.Int("BPM", p.m_dwBeatsPerMeasure);
    j.Int("Beat", p.m_dwBeatUnit);
    j.Float("Tempo", p.m_fTempo);
    j.Float("TempoRange", p.m_fTempoRange);
    j.Float("NominalBPM", p.m_fNominalBPM);
    j.Bool("UseTempo", p.m_bUseTempo);
    j.Bool("LockPitch", p.m_bLockPitch);
    j.Int("Volume", p.m_lVolume);
    j.Bool("DynamicChannels", p.m_bDynamicChannels);
    j.Str("DirName", p.GetDirName());
    j.EndObject();
}

void WriteMix(CJsonWriter& j, const CMix& m) {
    j.BeginArray("Mix");
    for (int ch = 0; ch < CMix::kChannels; ++ch) {
        // Only channels with an override are listed, so a position in the array says nothing about
        // the channel and Index carries it. Overrides on channels 0 and 9 give two objects, with
        // Index 0 and Index 9.
        if (!m.GetOverride(ch)) continue;
        j.BeginObject();
        j.Int("Index", ch);
        j.Str("DLS", m.GetDLSCollection(ch));
        j.Int("Patch", m.GetPatch(ch));
        j.Int("UseEmbedded", m.GetUseEmbedded(ch));
        j.Int("Volume", m.GetVolume(ch));
        j.Int("Pan", m.GetPan(ch));
        j.Int("MIDIChannel", m.GetMIDIChannel(ch));
        j.Int("MIDIProgram", m.GetMIDIProgram(ch));
        j.Bool("MuteInternal", m.GetMuteInternal(ch));
        j.EndObject();
    }
    j.EndArray();
}

// Writes a beam in three parts: the configured values, the values the beam works out from them,
// and its regions with their segments. It opens an object without a key, so it may only be called
// inside an array.
void WriteBeam(CJsonWriter& j, const CBeam& b) {
    const BeamConfig& c = b.Config();
    j.BeginObject();
    j.Int("ID", b.GetID());
    j.Str("Name", c.Name);
    j.Str("Description", c.Description);
    j.Int("PulseRate", c.PulseRate);
    j.Bool("PulseTriplet", c.PulseTriplet);
    j.Int("PulseDelay", c.PulseDelay);
    j.Int("TriggerDebounce", c.TriggerDebounce);
    j.Int("StartRate", c.StartRate);
    j.Bool("StartTriplet", c.StartTriplet);
    j.Int("StepInterval", c.StepInterval);
    j.Int("StepMult", c.StepMult);
    j.Int("LoopInterval", c.LoopInterval);
    j.Int("LoopMult", c.LoopMult);
    j.Int("LoopRepeats", c.LoopRepeats);
    j.Str("Mode", KeywordOr(ModeKeyword(c.Mode), ""));
    j.Int("Poly", c.Poly);
    j.Str("Trigger", KeywordOr(TriggerKeyword(c.Trigger), ""));
    j.Bool("Step", c.Step);
    j.Bool("FreeWheel", c.FreeWheel);
    j.Int("Sync", c.Sync);
    j.Int("Volume", c.Volume);
    j.Int("TimeShift", c.TimeShift);
    j.Bool("NoCutOff", c.NoCutOff);
    j.Int("GroupCount", c.GroupCount);
    j.Int("GroupID", c.GroupID);
    j.Bool("AllowEmbeddedTempo", c.AllowEmbeddedTempo);
    j.Str("MidiOutPort", Narrow(b.GetMidiPortName()));
    // The computed values get an object of their own because some names occur twice: Step is a
    // flag among the settings but a number here, and Description appears in both places as well.
    j.BeginObject("Derived");
    j.Int("Pulse", b.GetPulse());
    j.Int("StartGrid", b.GetStartGrid());
    j.Int("Step", b.GetStep());
    j.Int("Loop", b.GetLoop());
    j.Int("PlayFlags", b.GetPlayFlags());
    j.Int("SegStates", b.GetSegstateCount());
    j.Str("Description", b.GetDescription());
    j.EndObject();
    j.BeginArray("Regions");
    // Regions and segments are linked lists, walked from the head until null; an empty list still
    // gives an empty array, so a reader finds the key in every beam.
    for (const CRegion* r = b.GetRegionList().GetHead(); r; r = r->GetNext()) {
        j.BeginObject();
        j.Str("Name", r->GetName());
        j.Str("Title", r->GetTitle());
        j.Str("Comment", r->GetComment());
        j.BeginArray("Segments");
        for (const CSegment* s = r->GetSegmentList().GetHead(); s; s = s->GetNext()) {
            j.BeginObject();
            j.Str("File", Narrow(s->GetFileName()));
            j.Int("Vol", s->m_lVolume);
            j.Int("Trans", s->m_lTranspose);
            j.Int("StartTime", s->m_mtStartTime);
            j.Int("EndTime", s->m_mtEndTime);
            j.Int("LoopStart", s->m_mtLoopStart);
            j.Int("LoopEnd", s->m_mtLoopEnd);
            j.Int("Repeats", s->m_dwRepeats);
            // The mix is dereferenced without a test, so this relies on GetMix giving a mix for
            // every segment.
            WriteMix(j, *s->GetMix());
            j.EndObject();
        }
        j.EndArray();
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
}

// The unit count U is deduced from the array itself, so tables for different numbers of units
// share this code and the loop cannot run past the last row. The result is an array of rows, one
// for each unit, with kTriggers numbers in each.
template <class T, std::size_t U>
void WriteTable(CJsonWriter& j, const char* key, const T (&table)[U][CProgram::kTriggers]) {
    j.BeginArray(key);
    for (std::size_t u = 0; u < U; ++u) {
        j.BeginArray();
        // Array elements have no key, hence the null.
        for (int t = 0; t < CProgram::kTriggers; ++t) j.Int(nullptr, table[u][t]);
        j.EndArray();
    }
    j.EndArray();
}

// The writer streams straight to stdout, so the order of the calls is the order of the output and
// nothing can be added to a part once it is closed. Each Begin needs its matching End at the same
// depth, and End comes last, after the outermost object is closed.
void WriteJson(const CProgram& p) {
    CJsonWriter j(stdout);
    j.BeginObject();
    WriteProgram(j, p);
    j.BeginArray("Beams");
    for (const CBeam* b = p.GetBeamList().GetHead(); b; b = b->GetNext()) WriteBeam(j, *b);
    j.EndArray();
    WriteTable(j, "BeamAssignments", p.m_alBeamAssign);
    WriteTable(j, "TriggerVolumes", p.m_alTriggerVolume);
    WriteTable(j, "BeamAssignmentsK3", p.m_alBeamAssignK3);
    WriteTable(j, "TriggerVolumesK3", p.m_alTriggerVolumeK3);
    j.BeginArray("DLSList");
    for (const CCollection* c = p.GetCollectionList().GetHead(); c; c = c->GetNext()) {
        j.BeginObject();
        j.Str("File", Narrow(c->GetFileName()));
        j.Bool("Encrypted", c->IsEncrypted());
        j.EndObject();
    }
    j.EndArray();
    j.BeginArray("Sections");
    for (const CSection* s = p.GetSectionList().GetHead(); s; s = s->GetNext()) {
        j.BeginObject();
        j.Str("Name", s->GetName());
        j.Int("Start", s->GetStart());
        j.Int("Length", s->GetLength());
        j.Int("Volume", s->GetVolume());
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    j.End();
}

// Prints a digest for reading, not the whole document: channel mixes, for instance, appear only in
// the JSON. On the other hand it shows each segment's length, which the JSON leaves out. Scripts
// should use the JSON, as this layout has no escaping for quotes in names.
void WriteText(const CProgram& p) {
    std::printf("Program \"%s\"  (%s)\n", p.GetName(), p.GetFullPath());
    std::printf("  directory %s\n  GUID %s\n", p.GetDirName(), p.GetGUID());
    // The two trailing fragments appear only when their flag is set, so a program that uses its
    // tempo without locking the pitch ends the bracket with ", used".
    std::printf("  time signature %u/%u, tempo %.6f (range %.6f, nominal %.6f%s%s), volume %d\n",
                p.m_dwBeatsPerMeasure, p.m_dwBeatUnit, p.m_fTempo, p.m_fTempoRange, p.m_fNominalBPM,
                p.m_bUseTempo ? ", used" : "", p.m_bLockPitch ? ", pitch locked" : "", p.m_lVolume);
    for (const CBeam* b = p.GetBeamList().GetHead(); b; b = b->GetNext()) {
        const BeamConfig& c = b->Config();
        std::printf("Beam %08x \"%s\": %s, %s, sync %d, poly %u, volume %d — %s\n", b->GetID(),
                    c.Name, KeywordOr(TriggerKeyword(c.Trigger), "?"),
                    KeywordOr(ModeKeyword(c.Mode), "?"), c.Sync, c.Poly, c.Volume,
                    b->GetDescription());
        // These are the computed values that the JSON puts under Derived; the play flags are in
        // hexadecimal so that single bits can be read off.
        std::printf("  pulse %d, start grid %d, step %d, loop %d, flags 0x%x, %u voice slots\n",
                    b->GetPulse(), b->GetStartGrid(), b->GetStep(), b->GetLoop(), b->GetPlayFlags(),
                    b->GetSegstateCount());
        for (const CRegion* r = b->GetRegionList().GetHead(); r; r = r->GetNext()) {
            std::printf("  region \"%s\" title \"%s\"\n", r->GetName(), r->GetTitle());
            for (const CSegment* s = r->GetSegmentList().GetHead(); s; s = s->GetNext())
                std::printf("    %s  vol %d trans %d loop %d..%d x%u length %d\n",
                            Narrow(s->GetFileName()).c_str(), s->m_lVolume, s->m_lTranspose,
                            s->m_mtLoopStart, s->m_mtLoopEnd, s->m_dwRepeats, s->m_mtLength);
        }
    }
    // Generic over the table type because the tables differ in their number of rows. Unlike
    // WriteTable it is told the row count, so the units passed must match the table.
    auto table = [](const char* name, const auto& t, int units) {
        std::printf("%s\n", name);
        for (int u = 0; u < units; ++u) {
            std::printf("  unit %d:", u);
            for (int k = 0; k < CProgram::kTriggers; ++k)
                std::printf(" %lld", static_cast<long long>(t[u][k]));
            std::printf("\n");
        }
    };
    // Each table goes with the unit constant of its own kind; swapping kK2Units and kK3Units could
    // read beyond a table or cut it short.
    table("BeamAssignments", p.m_alBeamAssign, CProgram::kK2Units);
    table("BeamAssignmentsK3", p.m_alBeamAssignK3, CProgram::kK3Units);
    table("TriggerVolumes", p.m_alTriggerVolume, CProgram::kK2Units);
    for (const CCollection* c = p.GetCollectionList().GetHead(); c; c = c->GetNext())
        std::printf("Collection %s%s\n", Narrow(c->GetFileName()).c_str(),
                    c->IsEncrypted() ? " (encrypted)" : "");
    for (const CSection* s = p.GetSectionList().GetHead(); s; s = s->GetNext())
        std::printf("Section \"%s\" start %d length %d volume %d\n", s->GetName(), s->GetStart(),
                    s->GetLength(), s->GetVolume());
}

// Accepts one file and the option in either order. In "info a.xml b.xml" the second name finds
// path already set and is refused as an unexpected argument, as is any other word that starts with
// a dash, there as an unknown option.
int RunInfo(int argc, char** argv) {
    const char* path = nullptr;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else if (argv[i][0] != '-' && !path)
            path = argv[i];
        else
            return corvel_tool::UnknownArgument("info", argv[i]);
    }
    if (!path) return corvel_tool::UsageError("info", "wants a program file");
    CProgram program;
    // The command's name is passed along with the path, and a failed load ends with 1 before
    // anything is written to stdout, so a JSON reader never gets half an object.
    if (!corvel_tool::LoadProgramQuietly(program, path, "info")) return 1;
    if (json)
        WriteJson(program);
    else
        WriteText(program);
    return 0;
}

corvel_tool::CommandRegistrar reg(
    "info",
    {"info PROGRAM.xml [--json]", "print a program's document",
     "Loads the program with its media (nothing is played) and prints its settings, beams with\n"
     "their regions and segments, collections and sections. Says why a file holds no program\n"
     "and which media were not found.\n"
     "options:\n"
     "  --json   one JSON object instead of text\n",
     "info Song.xml --json"},
    &RunInfo);

}  // namespace
