// corvel bundle PROGRAM.xml: builds the bundle the program names from the
// loose files beside it.
#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "document/Program.h"
#include "document/XmlFile.h"
#include "platform/os/Text.h"
#include "tools/corvel/Command.h"
#include "tools/corvel/ProgramFile.h"

namespace {

using Names = std::map<std::string, int>;  // file name as written, how often

// Walks the subtree depth first: each element's siblings in turn, and below each its children,
// until a null pointer ends the level. Elements with another name are still descended into, so the
// wanted ones may lie at any depth. A missing or empty attribute is not counted.
void AddNamed(Names& names, const tinyxml2::XMLElement* e, const char* element,
              const char* attribute) {
    for (; e; e = e->NextSiblingElement()) {
        const char* file = std::strcmp(e->Name(), element) == 0 ? e->Attribute(attribute) : nullptr;
        if (file && file[0]) ++names[file];
        AddNamed(names, e->FirstChildElement(), element, attribute);
    }
}

// What the file names that the program could not load: the build would leave it out.
Names MissingMedia(const char* path, CProgram& program) {
    // Works as a tally: every mention in the XML adds one, every object the program holds takes
    // one away, and what remains is missing. A file named three times but loaded twice stays with
    // a count of 1.
    Names named;
    tinyxml2::XMLDocument doc;
    // An empty result also stands for a file that cannot be parsed, so the caller must have loaded
    // the program from the same path first, as RunBundle does.
    if (!xmlfile::LoadXmlFile(path, doc)) return named;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Program");
    if (!root) return named;
    AddNamed(named, root->FirstChildElement("Beams"), "Segment", "File");
    AddNamed(named, root->FirstChildElement("DLSList"), "DLS", "File");
    const char* pathConfig = root->Attribute("AudioPath");
    // The audio path is a single object and not part of the lists walked below, so it is counted
    // only when the program has none to show for it.
    if (pathConfig && pathConfig[0] && !program.GetPathConfig()) ++named[pathConfig];
    auto loaded = [&](const WCHAR* name) {
        // The match is on the exact text of the name; a loaded name the XML does not mention is
        // passed over.
        auto it = named.find(os::Utf16ToUtf8(name));
        if (it != named.end() && --it->second == 0) named.erase(it);
    };
    for (const CBeam* b = program.GetBeamList().GetHead(); b; b = b->GetNext())
        for (const CRegion* r = b->GetRegionList().GetHead(); r; r = r->GetNext())
            for (const CSegment* s = r->GetSegmentList().GetHead(); s; s = s->GetNext())
                loaded(s->GetFileName());
    for (const CCollection* c = program.GetCollectionList().GetHead(); c; c = c->GetNext())
        loaded(c->GetFileName());
    return named;
}

int RunBundle(int argc, char** argv) {
    if (argc != 2) return corvel_tool::UsageError("bundle", "wants one program file");
    const char* in = argv[1];
    CProgram program;
    // The media come from the loose files, never from the bundle being rebuilt.
    program.SetIgnoreBundle(true);
    if (!corvel_tool::LoadProgramQuietly(program, in, "bundle")) return 1;
    if (!program.m_bUseBundle || !program.m_szBundleFile[0]) {
        std::fprintf(stderr,
                     "corvel bundle: %s names no bundle: its Program element needs "
                     "UseBundle=\"1\" and a BundleFile\n",
                     in);
        return 1;
    }
    // This has to come before BuildBundleFile, so that a missing medium ends the command with
    // nothing written.
    Names missing = MissingMedia(in, program);
    for (const auto& [name, count] : missing)
        std::fprintf(stderr, "corvel bundle: cannot load %s\n", name.c_str());
    if (!missing.empty()) {
        std::fprintf(stderr, "corvel bundle: no bundle written\n");
        return 1;
    }
    std::string errors;
    if (!program.BuildBundleFile(&errors)) {
        std::size_t at = 0;
        // Puts the command's prefix before each line of the errors. For "a\nb" the pieces start at
        // 0 and 2, and at becomes 4, which ends the loop; a trailing newline adds no empty line.
        while (at < errors.size()) {
            std::size_t end = errors.find('\n', at);
            if (end == std::string::npos) end = errors.size();
            std::fprintf(stderr, "corvel bundle: %s\n", errors.substr(at, end - at).c_str());
            at = end + 1;
        }
        std::fprintf(stderr, "corvel bundle: no bundle written\n");
        return 1;
    }
    std::printf("%s\n", program.GetBundlePath().c_str());
    return 0;
}

corvel_tool::CommandRegistrar reg(
    "bundle",
    {"bundle PROGRAM.xml", "build the bundle the program names",
     "Reads every medium the program names from the loose files beside it (never from the\n"
     "bundle it replaces) and writes them into the bundle file the program's BundleFile names,\n"
     "with the extension .qvb. Writes nothing when a medium cannot be read or two different\n"
     "files share a name; the old bundle is replaced only once the new one is complete.\n",
     "bundle Song.xml"},
    &RunBundle);

}  // namespace
