// Writes the seed corpus of every fuzz target into OUT/<target>/, from the
// test fixtures and the generated demo program: fuzz_seeds OUT.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/DLSStream.h"
#include "platform/music/files/MidiFileWriter.h"
#include "tests/fixtures/BundleWriter.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/HostileFiles.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/SoundFontWriter.h"
#include "tests/fixtures/WaveWriter.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes FromText(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A file that cannot be opened gives an empty vector, not an error. Corpus::Add reports the empty
// seed, so a missing demo file that is a seed of its own still fails the run.
Bytes Demo(const std::string& name) {
    std::ifstream in(fs::path(CORVEL_DEMO_DIR) / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The seed folder of one target. An empty seed is named on stderr and still written, and the
// failure sticks; main collects it from each corpus, so one bad seed neither hides the others nor
// stops the later corpora.
class Corpus {
public:
    Corpus(const fs::path& root, const std::string& target) : m_dir(root / target) {
        fs::create_directories(m_dir);
    }
    void Add(const std::string& name, const Bytes& bytes) {
        if (bytes.empty()) {
            std::fprintf(stderr, "fuzz_seeds: %s is empty\n", name.c_str());
            m_failed = true;
        }
        fixtures::WriteBinaryFile(m_dir / name, bytes);
    }
    bool Failed() const { return m_failed; }

private:
    fs::path m_dir;
    bool m_failed = false;
};

// In format 1 the notes and controllers go to an added track while tempo, metre and marker stay on
// track 0; in format 0 `t` is 0 and everything shares that track. The same events thus reach the
// reader in both layouts.
music::MidiFileWriter Midi(int format) {
    music::MidiFileWriter w(format, 480);
    const int t = format == 1 ? w.AddTrack() : 0;
    w.Tempo(0, 0, 100);
    w.TimeSignature(0, 0, 3, 4);
    w.Marker(0, 480, "verse");
    w.Patch(t, 0, 0, 121, 1, 5);
    w.Note(t, 0, 240, 0, 60, 100);
    w.Controller(t, 120, 0, 7, 90);
    w.PitchBend(t, 200, 0, 9000);
    w.NoteOn(t, 480, 9, 36, 90);
    w.NoteOff(t, 720, 9, 36, -1);
    return w;
}

// Programs 0, 1 and 2, the last one also a drum instrument, each with only 441 frames of sound so
// that the seeds stay small.
std::vector<fixtures::DlsInstrument> ThreeInstruments() {
    std::vector<fixtures::DlsInstrument> three(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        three[i].program = i;
        three[i].frames = 441;
    }
    three[2].drum = true;
    return three;
}

// The first preset keeps its default bank and program; the second sits in bank 128, by SoundFont
// convention the percussion bank, as program 3.
std::vector<fixtures::SoundFontPreset> TwoPresets() {
    std::vector<fixtures::SoundFontPreset> two(2);
    two[0].frames = two[1].frames = 441;
    two[1].bank = 128;
    two[1].program = 3;
    return two;
}

}  // namespace

// Exits with 2 on wrong usage, 1 when a seed was empty and 0 otherwise. Every corpus is written
// before the failure is returned.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT\n");
        return 2;
    }
    const fs::path out = argv[1];
    bool failed = false;
    const fixtures::WaveFormat mono{22050, 1, fixtures::WaveSampleFormat::Int16};
    const fixtures::WaveFormat stereo{44100, 2, fixtures::WaveSampleFormat::Float32};
    // 2205 samples at 22050 Hz last a tenth of a second, and 441 at 44100 Hz a hundredth. The two
    // waves differ in rate, channel count and sample format.
    const Bytes monoWave = fixtures::WaveFileBytes(mono, fixtures::Sine(440, 22050, 2205));
    const Bytes stereoWave = fixtures::WaveFileBytes(stereo, fixtures::Sine(440, 44100, 441, 2));
    const Bytes dls = fixtures::MakeDls(ThreeInstruments());
    const Bytes sf2 = fixtures::MakeSoundFont(TwoPresets(), fixtures::SoundFontKind::Sf2);
    const Bytes sf3 = fixtures::MakeSoundFont(TwoPresets(), fixtures::SoundFontKind::Sf3);

    Corpus segment(out, "fuzz_segment_file");
    segment.Add("type0.mid", Midi(0).Bytes());
    segment.Add("type1.mid", Midi(1).Bytes());
    segment.Add("wrapped.rmi", Midi(1).RmidBytes());
    segment.Add("groove_verse.mid", Demo("groove_verse.mid"));
    segment.Add("mono16.wav", monoWave);
    segment.Add("stereofloat.wav", stereoWave);
    segment.Add("clap.wav", Demo("clap.wav"));
    segment.Add("claims-more.flac", fixtures::FlacClaimingFrames(100000));
    failed |= segment.Failed();

    Corpus path(out, "fuzz_path_config");
    path.Add("demo.xml", Demo("DemoPath.xml"));
    path.Add("ranges.xml", FromText(fixtures::PathConfigOfManyRanges(40)));
    path.Add("spaces.xml", FromText(fixtures::PathConfigOfLeadingSpaces(40)));
    failed |= path.Failed();

    Corpus collection(out, "fuzz_collection");
    collection.Add("three.dls", dls);
    collection.Add("two.sf2", sf2);
    collection.Add("two.sf3", sf3);
    collection.Add("wave-without-data.dls", fixtures::DlsWaveWithoutData());
    collection.Add("chunk-past-parent.dls", fixtures::DlsChunkPastItsParent());
    failed |= collection.Failed();

    Corpus scrambled(out, "fuzz_scrambled_collection");
    // Scramble works in place, so it gets a copy: `dls` must stay plain for the plain.dls seed
    // below. The scrambled bytes are used again in the bundle.
    Bytes qvs = dls;
    CDLSStream::Scramble(qvs.data(), qvs.size());
    scrambled.Add("three.qvs", qvs);
    scrambled.Add("plain.dls", dls);
    failed |= scrambled.Failed();

    Corpus program(out, "fuzz_program");
    program.Add("Demo.xml", Demo("Demo.xml"));
    fixtures::ProgramShape shape;
    // 3 beams of 2 regions with 2 segments each ask for 12 segments.
    shape.beams = 3;
    shape.regionsPerBeam = 2;
    shape.segmentsPerRegion = 2;
    shape.mediaFiles = 2;
    shape.mediaPattern = "arp_verse_%d.mid";
    program.Add("shaped.xml", FromText(fixtures::ShapedProgramXml(shape)));
    // The files named here must be in the scratch folder when the target loads the program.
    // UseScratchMedia puts them there: it copies the demo's media and writes Fixture.dls itself,
    // so a new name there needs the same change here. The channel refers to the collection without
    // its extension.
    program.Add("media.xml",
                FromText(fixtures::ProgramXml(
                    "Name=\"Media\" AudioPath=\"DemoPath.xml\"",
                    "<Collections><Collection File=\"Fixture.dls\" /></Collections><Beams><Beam "
                    "ID=\"1\"><Regions><Region Name=\"Default\"><Segments><Segment "
                    "File=\"bell.wav\" /><Segment File=\"riff.mid\"><Mix><Channel Index=\"0\" "
                    "DLS=\"Fixture\" Patch=\"1\" /></Mix></Segment></Segments></Region></"
                    "Regions></Beam></Beams>")));
    failed |= program.Failed();

    Corpus bundle(out, "fuzz_bundle");
    // One bundle with a path configuration, a scrambled collection, a MIDI file and a wave. The
    // item called clap.wav carries the generated mono wave, not the demo's file of that name.
    bundle.Add("media.qvb", fixtures::MakeBundle({{"DemoPath.xml", 0, Demo("DemoPath.xml")},
                                                  {"three.qvs", 2, qvs},
                                                  {"riff.mid", 4, Demo("riff.mid")},
                                                  {"clap.wav", 4, monoWave}}));
    bundle.Add("wide.qvb", fixtures::MakeBundle({{"lead.mid", 4, Demo("lead.mid")}},
                                                fixtures::BundleLayout{32, 60, {}, {}, {}}));
    failed |= bundle.Failed();

    Corpus render(out, "fuzz_render_script");
    render.Add("Demo.script", Demo("Demo.script"));
    render.Add("verbs.script",
               FromText("0 tempo 0.5\n10 master -300\n20 on 0 1 3\n25 off 0 1 3\n30 pause 0\n"
                        "40 continue 1\n50 beam-volume 0 2 -100\n60 swap 1\n70 stop-all\n"
                        "80 unit 1 break 7\n90 bpm 120\n"));
    failed |= render.Failed();

    Corpus unit(out, "fuzz_unit_script");
    // These lines name no unit, while each line of two.units starts with one, so both forms of the
    // syntax are seeded.
    unit.Add("one.units", FromText("# beams\n0 break 0\n100 release 0\n200 toggle 7\n"
                                   "300 button up\n400 volume -12\n"));
    unit.Add("two.units", FromText("0 unit 0 break 3\n5 unit 1 button down\n9 unit 1 volume 4\n"));
    failed |= unit.Failed();

    Corpus reports(out, "fuzz_unit_reports");
    // Each reply: a size byte (below 224: a healthy 8), then the report.
    Bytes breaks;
    for (int i = 0; i < 64; ++i) {
        // A broken beam is a cleared bit in the report's first byte, so each reply breaks one of
        // beams 0 to 5 in turn: i = 0 gives 0xFE, i = 5 gives 0xDF, and i = 6 starts over.
        const auto beams = static_cast<std::uint8_t>(~(1u << (i % 6)));
        // Nine bytes a round: the size byte 0, which selects a full report, then the 8 bytes of
        // the report. Odd rounds set 0x06 in the second byte, which breaks beams 6 and 7; every
        // eighth round moves the volume by 4. Each element is spelled as uint8_t because a braced
        // list in a range-for needs a single type.
        for (std::uint8_t b : {std::uint8_t{0}, beams, std::uint8_t(i % 2 ? 0x06 : 0x01),
                               std::uint8_t(i % 8 == 0 ? 4 : 0), std::uint8_t{0}, std::uint8_t{0},
                               std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
            breaks.push_back(b);
    }
    reports.Add("breaks.bin", breaks);
    // Size bytes from 224 up (0xE3, 0xE0) take their length modulo the request size plus one, not
    // the healthy 8.
    reports.Add("short-replies.bin", Bytes{0xE3, 1, 2, 3, 0xE0, 0, 0xFF, 0x3F, 0, 0, 0, 0, 0, 0});
    failed |= reports.Failed();

    Corpus wave(out, "fuzz_wave_analysis");
    wave.Add("mono16.wav", monoWave);
    wave.Add("stereofloat.wav", stereoWave);
    wave.Add("bell.wav", Demo("bell.wav"));
    failed |= wave.Failed();
    return failed ? 1 : 0;
}
