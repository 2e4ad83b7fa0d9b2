/*
 * Checks a program file in two ways and returns the findings in line order. First the XML is
 * walked: attributes are compared with the tables below, and sections, regions, beams and
 * assignments with each other. Then the same file goes through the real loader, which shows which
 * media cannot be loaded and whether the audio path can record. The walk leaves names, ID bits and
 * line numbers in members that later steps read, so the order is fixed: sections, beams,
 * assignments, loading. Findings do not end the check, unless the file holds no program at all.
 */
#include "tools/corvel/ProgramCheck.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "capture/IPcmtap.h"
#include "document/Program.h"
#include "document/XmlFile.h"
#include "engine/Beam.h"
#include "platform/com/ComPtr.h"
#include "platform/music/files/AudioPathConfig.h"
#include "platform/music/sound/DlsCheck.h"
#include "platform/os/Files.h"
#include "tools/corvel/ProgramFile.h"

using tinyxml2::XMLElement;

namespace corvel_tool {
namespace {

// What an attribute's text must be for the reader to take what the author wrote.
enum class Kind { Text, Int, Unsigned, Bool, Float, Trigger, Mode };

// One attribute the reader knows on an element. Names are compared exactly, case included.
struct AttributeRule {
    const char* name;
    Kind kind;
};

// These tables have to keep up with the reader: an attribute missing here is reported as one that
// the reader ignores.
constexpr AttributeRule kProgramAttributes[] = {
    {"UseBundle", Kind::Bool},   {"BundleFile", Kind::Text},     {"Name", Kind::Text},
    {"GUID", Kind::Text},        {"Artist", Kind::Text},         {"Genre", Kind::Text},
    {"Album", Kind::Text},       {"UserProgram", Kind::Bool},    {"AudioPath", Kind::Text},
    {"VideoFile", Kind::Text},   {"VideoEncrypted", Kind::Bool}, {"VideoStart", Kind::Float},
    {"BPM", Kind::Unsigned},     {"Beat", Kind::Unsigned},       {"Tempo", Kind::Float},
    {"TempoRange", Kind::Float}, {"NominalBPM", Kind::Float},    {"UseTempo", Kind::Bool},
    {"LockPitch", Kind::Bool},   {"Volume", Kind::Int},          {"DynamicChannels", Kind::Bool},
};
constexpr AttributeRule kBeamAttributes[] = {
    {"ID", Kind::Unsigned},
    {"Name", Kind::Text},
    {"Description", Kind::Text},
    {"PulseRate", Kind::Unsigned},
    {"PulseTriplet", Kind::Bool},
    {"PulseDelay", Kind::Unsigned},
    {"TriggerDebounce", Kind::Unsigned},
    {"StartRate", Kind::Unsigned},
    {"StartTriplet", Kind::Bool},
    {"StepInterval", Kind::Unsigned},
    {"StepMult", Kind::Unsigned},
    {"LoopInterval", Kind::Unsigned},
    {"LoopMult", Kind::Unsigned},
    {"LoopRepeats", Kind::Unsigned},
    {"Mode", Kind::Mode},
    {"Poly", Kind::Unsigned},
    {"Trigger", Kind::Trigger},
    {"Step", Kind::Bool},
    {"FreeWheel", Kind::Bool},
    {"Slave", Kind::Bool},
    {"Master", Kind::Bool},
    {"Volume", Kind::Int},
    {"TimeShift", Kind::Int},
    {"NoCutOff", Kind::Bool},
    {"GroupCount", Kind::Unsigned},
    {"GroupID", Kind::Unsigned},
    {"AllowEmbeddedTempo", Kind::Bool},
    {"MidiOutPort", Kind::Text},
};
constexpr AttributeRule kRegionAttributes[] = {
    {"Name", Kind::Text}, {"Title", Kind::Text}, {"Comment", Kind::Text}};
constexpr AttributeRule kSegmentAttributes[] = {
    {"File", Kind::Text},     {"Vol", Kind::Int},         {"Trans", Kind::Int},
    {"StartTime", Kind::Int}, {"EndTime", Kind::Int},     {"LoopStart", Kind::Int},
    {"LoopEnd", Kind::Int},   {"Repeats", Kind::Unsigned}};
constexpr AttributeRule kChannelAttributes[] = {
    {"Index", Kind::Int},        {"DLS", Kind::Text},
    {"Patch", Kind::Unsigned},   {"UseEmbedded", Kind::Unsigned},
    {"Volume", Kind::Int},       {"Pan", Kind::Int},
    {"MIDIChannel", Kind::Int},  {"MIDIProgram", Kind::Int},
    {"MuteInternal", Kind::Bool}};
// This table and the volume table need exactly three entries, because CheckAssignments takes its
// rules as an array of three.
constexpr AttributeRule kAssignAttributes[] = {
    {"Unit", Kind::Unsigned}, {"Beam", Kind::Unsigned}, {"To", Kind::Unsigned}};
constexpr AttributeRule kVolumeAttributes[] = {
    {"Unit", Kind::Unsigned}, {"Beam", Kind::Unsigned}, {"Value", Kind::Int}};
constexpr AttributeRule kCollectionAttributes[] = {{"File", Kind::Text}, {"Encrypted", Kind::Bool}};
constexpr AttributeRule kSectionAttributes[] = {
    {"Name", Kind::Text}, {"Start", Kind::Int}, {"Length", Kind::Int}, {"Volume", Kind::Int}};

// Only the direct children of Program; the lists check their own items.
constexpr const char* kProgramChildren[] = {
    "Beams",   "BeamAssignments", "TriggerVolumes", "BeamAssignmentsK3", "TriggerVolumesK3",
    "DLSList", "Sections"};

// As the reader takes it: leading blanks and a sign, then digits to the end.
bool IsNumber(const char* psz, bool allowFraction) {
    char* end = nullptr;
    while (*psz == ' ' || *psz == '\t') ++psz;
    if (allowFraction)
        std::strtod(psz, &end);
    else
        std::strtoll(psz, &end, 10);
    // The first test refuses text without a number, such as "", and the second refuses anything
    // left over. "  -3" passes, "12x" stops at the x and fails, and "1.5" passes only with
    // allowFraction. The size of the number is not judged.
    return end != psz && *end == '\0';
}

std::string Quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// One object serves one check: its members gather up during Run and are not cleared, and the
// findings are moved out at the end.
class CChecker {
public:
    CChecker(const std::string& path, const CheckOptions& options)
        : m_path(path), m_options(options) {}

    // Ends early, with a single finding, when the file is not readable XML or has no Program
    // element, since neither the walk nor the loader would have anything to work on. The document
    // is a local here, and element pointers kept in members are valid only until Run returns.
    std::vector<CheckFinding> Run() {
        tinyxml2::XMLDocument doc;
        std::string why;
        int line = 0;
        if (!xmlfile::LoadXmlFile(m_path.c_str(), doc, &why, &line)) {
            Add(line, true, "holds no program: " + why);
            return Sorted();
        }
        const XMLElement* root = doc.FirstChildElement("Program");
        if (!root) {
            Add(doc.RootElement() ? doc.RootElement()->GetLineNum() : 0, true,
                "holds no program: no Program element");
            return Sorted();
        }
        // The walk has to come before the load: CheckLoaded takes the lines of media names from
        // it, and also the collections already found bad.
        CheckDocument(root);
        CheckLoaded(root);
        return Sorted();
    }

private:
    void Add(int line, bool error, std::string message) {
        m_found.push_back({line, error, std::move(message)});
    }
    void Error(const XMLElement* e, std::string message) {
        Add(e ? e->GetLineNum() : 0, true, std::move(message));
    }
    void Warning(const XMLElement* e, std::string message) {
        Add(e ? e->GetLineNum() : 0, false, std::move(message));
    }

    std::vector<CheckFinding> Sorted() {
        std::stable_sort(
            m_found.begin(), m_found.end(),
            [](const CheckFinding& a, const CheckFinding& b) { return a.line < b.line; });
        return std::move(m_found);
    }

    template <std::size_t N>
    void CheckAttributes(const XMLElement* e, const AttributeRule (&rules)[N]) {
        // The table's size is deduced as N, so a table can grow without a count to update.
        // Findings carry the line of the element, not that of the attribute.
        for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
            const AttributeRule* rule = std::find_if(
                std::begin(rules), std::end(rules),
                [&](const AttributeRule& r) { return !std::strcmp(r.name, a->Name()); });
            const std::string where =
                std::string(e->Name()) + " " + a->Name() + "=" + Quoted(a->Value());
            if (rule == std::end(rules)) {
                Warning(e, "unknown attribute " + where + ": the reader ignores it");
                // Without a rule there is no kind to check, and rule must not be dereferenced.
                continue;
            }
            // The keyword parsers need somewhere to put their result; here only their success
            // matters.
            LONG value = 0;
            switch (rule->kind) {
                case Kind::Text:
                    break;
                case Kind::Int:
                case Kind::Unsigned:
                    // atoi supplies the value for the message because it reads the leading digits
                    // and stops: "12x" is reported as reading 12, and "abc" as 0.
                    if (!IsNumber(a->Value(), false))
                        Error(e, where + " is not a whole number (it reads as " +
                                     std::to_string(std::atoi(a->Value())) + ")");
                    break;
                case Kind::Bool:
                    // Text such as "true" is caught here. atoi finds no digits in it, so the
                    // finding says that it reads as 0, the opposite of what was meant.
                    if (!IsNumber(a->Value(), false))
                        Error(e, where + " is not 0 or 1 (it reads as " +
                                     (std::atoi(a->Value()) ? "1" : "0") + ")");
                    break;
                case Kind::Float:
                    if (!IsNumber(a->Value(), true)) Error(e, where + " is not a number");
                    break;
                case Kind::Trigger:
                    if (!ParseTriggerKeyword(a->Value(), &value))
                        Error(e, "unknown trigger " + where +
                                     ": it reads as the default, Pulsed (StartStop, StartPause, "
                                     "MomentaryStop, MomentaryPause, Pulsed, OneShot, SongAdvance, "
                                     "SwapSounds, Looped, StopLoops)");
                    break;
                case Kind::Mode:
                    if (!ParseModeKeyword(a->Value(), &value))
                        Error(e, "unknown mode " + where +
                                     ": it reads as the default, Secondary (Primary, Secondary, "
                                     "Controlling)");
                    break;
            }
        }
    }

    // True when the element is the one its list holds; otherwise says so.
    bool IsListItem(const XMLElement* e, const char* name) {
        // Callers skip the element on false, so an unknown one gives a single warning and its
        // attributes are not checked as well.
        if (!std::strcmp(e->Name(), name)) return true;
        UnknownElement(e);
        return false;
    }
    void UnknownElement(const XMLElement* e) {
        // ToElement gives null when the parent is the document itself, hence the "the file"
        // wording.
        const auto* parent = e->Parent() ? e->Parent()->ToElement() : nullptr;
        Warning(e, std::string("unknown element ") + e->Name() + " in " +
                       (parent ? parent->Name() : "the file") + ": the reader ignores it");
    }

    template <std::size_t N>
    void CheckChildren(const XMLElement* parent, const char* const (&known)[N]) {
        // Warns about each child whose name is not in the list. It does not look inside the
        // children.
        for (const XMLElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement())
            if (std::none_of(std::begin(known), std::end(known),
                             [&](const char* k) { return !std::strcmp(k, c->Name()); }))
                UnknownElement(c);
    }

    void NoteMedia(const XMLElement* e, const char* name) {
        // emplace does not replace an existing entry, so a medium used several times keeps the
        // line of its first use. Null and empty names are skipped, since they name no medium.
        if (name && name[0]) m_mediaLine.emplace(name, e->GetLineNum());
    }

    // Sections come before beams because regions are looked up among the section names, and beams
    // before assignments because targets are looked up among the beam IDs. A list that is absent
    // arrives as null, which the methods called here accept.
    void CheckDocument(const XMLElement* root) {
        CheckAttributes(root, kProgramAttributes);
        CheckChildren(root, kProgramChildren);
        NoteMedia(root, root->Attribute("AudioPath"));
        NoteMedia(root, root->Attribute("VideoFile"));
        CheckSections(root->FirstChildElement("Sections"));
        CheckBeams(root->FirstChildElement("Beams"));
        // Both unit families use the same rules and differ in the number of units. The last
        // argument says whether the table names beams whose existence has to be checked; volume
        // tables do not.
        CheckAssignments(root->FirstChildElement("BeamAssignments"), "Assign", kAssignAttributes,
                         CProgram::kK2Units, true);
        CheckAssignments(root->FirstChildElement("BeamAssignmentsK3"), "Assign", kAssignAttributes,
                         CProgram::kK3Units, true);
        CheckAssignments(root->FirstChildElement("TriggerVolumes"), "Volume", kVolumeAttributes,
                         CProgram::kK2Units, false);
        CheckAssignments(root->FirstChildElement("TriggerVolumesK3"), "Volume", kVolumeAttributes,
                         CProgram::kK3Units, false);
        if (const XMLElement* list = root->FirstChildElement("DLSList")) {
            for (const XMLElement* c = list->FirstChildElement(); c; c = c->NextSiblingElement()) {
                if (!IsListItem(c, "DLS")) continue;
                CheckAttributes(c, kCollectionAttributes);
                NoteMedia(c, c->Attribute("File"));
                CheckCollectionFile(c);
            }
        }
    }

    // Checks each section by itself first and collects those with a usable length, then sorts
    // these by start to look for overlaps. File order does not matter for the overlap test.
    void CheckSections(const XMLElement* list) {
        if (!list) return;
        struct Span {
            const XMLElement* e;
            std::string name;
            // Wider than the int attributes they come from, so that start + length cannot overflow
            // even for a start of 2147483647.
            long long start, length;
        };
        std::vector<Span> spans;
        for (const XMLElement* s = list->FirstChildElement(); s; s = s->NextSiblingElement()) {
            if (!IsListItem(s, "Section")) continue;
            CheckAttributes(s, kSectionAttributes);
            const std::string name = s->Attribute("Name") ? s->Attribute("Name") : "";
            // A missing Length becomes 0 and is reported below in the same way as a written 0.
            const long long length = s->IntAttribute("Length", 0);
            if (name.empty()) Error(s, "a section without a Name: no region can follow it");
            // The insert runs for an empty name too, but the missing name has just been reported,
            // so it is not called a duplicate as well.
            if (!m_sections.insert(name).second && !name.empty())
                Error(s, "a second section named " + Quoted(name));
            if (length <= 0)
                Error(s, "section " + Quoted(name) +
                             " has no length (Length=" + std::to_string(length) + ")");
            else
                spans.push_back({s, name, s->IntAttribute("Start", 0), length});
        }
        // With equal starts the stable sort keeps file order, so the overlap is reported at the
        // section that comes later in the file.
        std::stable_sort(spans.begin(), spans.end(),
                         [](const Span& a, const Span& b) { return a.start < b.start; });
        // Comparing neighbours is enough to notice an overlap: a section that reaches into a later
        // one also reaches into the one right after it. There is not one finding per overlapping
        // pair, though.
        for (std::size_t i = 1; i < spans.size(); ++i) {
            const Span& a = spans[i - 1];
            const Span& b = spans[i];
            // The end is exclusive. With a section from 0 of length 4800, a next start of 4800 is
            // fine and 4799 overlaps.
            if (b.start < a.start + a.length)
                Error(b.e, "section " + Quoted(b.name) + " (from " + std::to_string(b.start) +
                               ") overlaps section " + Quoted(a.name) + " (" +
                               std::to_string(a.start) + " to " +
                               std::to_string(a.start + a.length) + ")");
        }
    }

    // Also fills m_beamIds for the assignment checks and, once the beams are through, matches the
    // regions gathered on the way with the section names.
    void CheckBeams(const XMLElement* list) {
        if (!list) return;
        for (const XMLElement* b = list->FirstChildElement(); b; b = b->NextSiblingElement()) {
            if (!IsListItem(b, "Beam")) continue;
            CheckAttributes(b, kBeamAttributes);
            const std::string name = b->Attribute("Name") ? b->Attribute("Name") : "";
            const std::uint32_t id = b->UnsignedAttribute("ID", 0);
            // id & (id - 1) clears the lowest set bit, so it is 0 for a single bit: 8 & 7 is 0,
            // while 6 & 5 is 4. An ID of 0 would pass that test and is asked for separately. A
            // missing ID also reads as 0.
            if (id == 0 || (id & (id - 1)) != 0)
                Error(b, "beam " + Quoted(name) + " has ID=" + std::to_string(id) +
                             ": an ID is one bit (1, 2, 4 ... 2147483648), which assignments name");
            else if (m_beamIds & id)
                Error(b, "beam " + Quoted(name) + " has the ID of an earlier beam (" +
                             std::to_string(id) + ")");
            // Bits of a faulty ID are added as well: ID=6 is reported here, and assignments to 2
            // or 4 are then not reported on top of it.
            m_beamIds |= id;
            int segments = 0;
            const XMLElement* regions = b->FirstChildElement("Regions");
            // A beam without Regions starts the loop with null and simply has no segments.
            for (const XMLElement* r = regions ? regions->FirstChildElement() : nullptr; r;
                 r = r->NextSiblingElement()) {
                CheckAttributes(r, kRegionAttributes);
                const char* region = r->Attribute("Name");
                // Only collected here and compared after the beam loop, so regions without a Name
                // are not compared with the sections.
                if (region) m_regions.emplace_back(r, region);
                const XMLElement* segs = r->FirstChildElement("Segments");
                for (const XMLElement* s = segs ? segs->FirstChildElement() : nullptr; s;
                     s = s->NextSiblingElement()) {
                    CheckAttributes(s, kSegmentAttributes);
                    const char* file = s->Attribute("File");
                    if (!file || !file[0]) {
                        Error(s, "a segment without a File: it is left out");
                        // Skipped before the count, so a beam whose segments all lack a File is
                        // also reported as having none.
                        continue;
                    }
                    ++segments;
                    NoteMedia(s, file);
                    const XMLElement* mix = s->FirstChildElement("Mix");
                    for (const XMLElement* c = mix ? mix->FirstChildElement() : nullptr; c;
                         c = c->NextSiblingElement())
                        CheckAttributes(c, kChannelAttributes);
                }
            }
            // These triggers act on the song or other beams and play nothing of their own.
            LONG trigger = TriggerPulsed;
            // Preset to Pulsed, the same default that the unknown-trigger finding names.
            ParseTriggerKeyword(b->Attribute("Trigger"), &trigger);
            const bool playsNothing = trigger == TriggerSongAdvance ||
                                      trigger == TriggerSwapSounds || trigger == TriggerStopLoops;
            if (segments == 0 && !playsNothing)
                Error(b, "beam " + Quoted(name) + " has no segments: breaking it plays nothing");
        }
        // Regions follow the section of their name; Default and Ending are always there.
        for (const auto& [e, region] : m_regions)
            if (region != "Default" && region != "Ending" && !m_sections.count(region))
                Error(e, "region " + Quoted(region) + " is selected by no section");
    }

    // Serves the assignment and the volume tables: child is the item name to expect, units the
    // number of units in the family, and assigns tells whether To is checked.
    void CheckAssignments(const XMLElement* table, const char* child,
                          const AttributeRule (&rules)[3], int units, bool assigns) {
        if (!table) return;
        for (const XMLElement* a = table->FirstChildElement(); a; a = a->NextSiblingElement()) {
            if (!IsListItem(a, child)) continue;
            CheckAttributes(a, rules);
            // The -1 defaults lie outside the range, so a missing Unit or Beam fails the test
            // below instead of passing as unit 0 or beam 0.
            const int unit = a->IntAttribute("Unit", -1);
            const int trigger = a->IntAttribute("Beam", -1);
            if (unit < 0 || unit >= units || trigger < 0 || trigger >= CProgram::kTriggers) {
                Error(a, std::string(table->Name()) + " Unit=" + std::to_string(unit) +
                             " Beam=" + std::to_string(trigger) + " is no trigger (units 0.." +
                             std::to_string(units - 1) + ", beams 0..8): the reader skips it");
                // The entry names no trigger, so its To is not judged either.
                continue;
            }
            if (!assigns) continue;
            const std::uint32_t to = a->UnsignedAttribute("To", 0);
            // To is a set of beam bits, and what remains after removing the known ones has no
            // beam. With beams 1, 2 and 4, m_beamIds is 7; To=12 leaves 8, while To=6 leaves 0 and
            // passes. To=0 also passes.
            if (const std::uint32_t unknown = to & ~m_beamIds)
                Error(a, "unit " + std::to_string(unit) + " beam " + std::to_string(trigger) +
                             " is assigned to beams that do not exist (To=" + std::to_string(to) +
                             ", no beam has the ID bits " + std::to_string(unknown) + ")");
        }
    }

    // Looks at the bytes of a collection before the loader sees it, so that a broken structure is
    // reported at the element that names the file, with the reason.
    void CheckCollectionFile(const XMLElement* e) {
        const char* file = e->Attribute("File");
        if (!file || !file[0]) {
            Error(e, "a collection without a File");
            return;
        }
        // Relative names count from the program's folder. "songs/a.xml" gives "songs/"; without a
        // slash find_last_of gives npos, npos + 1 wraps to 0 and dir is empty.
        const std::string dir = m_path.substr(0, m_path.find_last_of('/') + 1);
        const auto found = os::FindPathNoCase(file[0] == '/' ? std::string(file) : dir + file);
        if (!found) return;  // said with the media not loaded
        std::ifstream in(*found, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. The whole
        // file is read into memory.
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        // A scrambled collection is read as it is when it is a plain RIFF file.
        if (!bytes.empty() && bytes[0] != 'R' && e->IntAttribute("Encrypted", 0))
            for (std::uint8_t& b : bytes) b ^= 0xA5;
        // A RIFF header is the tag, a 4-byte size and the form type at offset 8, 12 bytes in all.
        // The length is tested first so that memcmp does not read past a short file, which goes on
        // to the structure check instead.
        if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
            std::memcmp(bytes.data() + 8, "sfbk", 4) == 0)
            return;  // a SoundFont: FluidSynth checks its own
        std::string why;
        if (!music::CheckDlsStructure(bytes.data(), bytes.size(), &why)) {
            Error(e, "collection " + Quoted(file) + " fails its structure check: " + why);
            // Remembered under the name as written, so that CheckLoaded does not report the same
            // collection a second time.
            m_badCollections.insert(file);
        }
    }

    // What only loading tells: the media the loader cannot find or read, and the
    // audio path the recording goes through.
    void CheckLoaded(const XMLElement* root) {
        // A full load into a program of its own, which is gone when this method returns.
        CProgram program;
        CProgram::LoadReport report;
        if (!LoadProgramReporting(program, m_path.c_str(), &report)) {
            Error(root, "holds no program: " + report.error);
            return;
        }
        for (const std::string& m : report.missingMedia) {
            // The report may add a reason in brackets, and the bare name is needed for the
            // lookups: "a.dls (reason)" gives "a.dls". Without " (" find gives npos and substr
            // keeps the whole text.
            const std::string name = m.substr(0, m.find(" ("));
            if (m_badCollections.count(name)) continue;
            // A name the walk did not note is reported at the line of the Program element.
            auto it = m_mediaLine.find(name);
            Add(it == m_mediaLine.end() ? root->GetLineNum() : it->second, true,
                "media not loaded: " + m);
        }
        // The rest matters only when a recording is wanted; a program without a capture filter is
        // otherwise fine.
        if (!m_options.record) return;
        const char* pathName = root->Attribute("AudioPath");
        if (!pathName || !pathName[0]) {
            Error(root,
                  "recording is asked for, but the program names no AudioPath with a "
                  "capture filter");
            return;
        }
        // Stays empty when the program has no path configuration or when that object does not
        // offer this interface.
        ComPtr<music::IAudioPathConfigData> config;
        if (IUnknown* unknown = program.GetPathConfig())
            unknown->QueryInterface(music::IAudioPathConfigData::kIid,
                                    config.ReleaseAndGetVoidAddress());
        if (!config) return;  // not loaded: said above
        // The loops do not stop at the first capture filter, so each one without Data gets its own
        // warning.
        bool capture = false;
        for (const music::BufferConfig& b : config->Config().buffers)
            for (const music::EffectConfig& fx : b.effects)
                if (fx.clsid == CLSID_Pcmtap) {
                    capture = true;
                    if (!fx.hasData)
                        Warning(root, "the capture filter in " + Quoted(pathName) +
                                          " has no Data: it starts muted (Data=\"00\" records)");
                }
        if (!capture)
            Error(root, "recording is asked for, but the audio path " + Quoted(pathName) +
                            " has no capture filter");
    }

    const std::string m_path;
    const CheckOptions m_options;
    std::vector<CheckFinding> m_found;
    std::map<std::string, int> m_mediaLine;  // a medium's name, the line that first names it
    // Filled by CheckSections, read at the end of CheckBeams. With no Sections list it is empty,
    // and then only the Default and Ending regions pass.
    std::set<std::string> m_sections;
    // The pointers belong to the document in Run and dangle once it returns.
    std::vector<std::pair<const XMLElement*, std::string>> m_regions;
    std::set<std::string> m_badCollections;
    // The ID bits of the beams seen so far, which serves both the duplicate test and the
    // assignment check.
    std::uint32_t m_beamIds = 0;
};

}  // namespace

// A fresh checker for each call, so calls share no state.
std::vector<CheckFinding> CheckProgram(const std::string& path, const CheckOptions& options) {
    return CChecker(path, options).Run();
}

}  // namespace corvel_tool
