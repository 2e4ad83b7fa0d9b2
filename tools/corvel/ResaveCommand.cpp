// corvel resave IN.xml OUT.xml: loads a program with its media and saves it again.
#include <cstdio>
#include <cstring>
#include <string>

#include <tinyxml2.h>

#include "document/Program.h"
#include "document/XmlFile.h"
#include "tools/corvel/Command.h"
#include "tools/corvel/ProgramFile.h"

namespace {

// Saves a loaded program under a second path and reports how many of its segments were lost on the
// way. RunResave loads the program, counts the Segment elements in the source XML, saves, and then
// compares that count with the segments the program holds. The count is taken straight from the
// XML because a dropped segment is no longer in the program.
int CountElements(const tinyxml2::XMLElement* e, const char* name) {
    int n = 0;
    for (; e; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Name(), name) == 0) ++n;
        // Descends as well, so a Segment counts at whatever depth below Beams it stands.
        n += CountElements(e->FirstChildElement(), name);
    }
    return n;
}

int CountSegments(const char* path) {
    tinyxml2::XMLDocument doc;
    // A file that cannot be read here, or has no Program or Beams, counts as 0, which just leaves
    // the message out.
    if (!xmlfile::LoadXmlFile(path, doc)) return 0;
    const tinyxml2::XMLElement* program = doc.FirstChildElement("Program");
    const tinyxml2::XMLElement* beams = program ? program->FirstChildElement("Beams") : nullptr;
    return beams ? CountElements(beams->FirstChildElement(), "Segment") : 0;
}

int RunResave(int argc, char** argv) {
    if (argc != 3) return corvel_tool::UsageError("resave", "wants two files, IN.xml and OUT.xml");
    const char* in = argv[1];
    CProgram program;
    if (!corvel_tool::LoadProgramQuietly(program, in, "resave")) return 1;
    const int named = CountSegments(in);  // before saving: OUT may be IN
    const char* out = argv[2];
    corvel_tool::ProgramPath dest = corvel_tool::ResolveProgramPath(out);
    if (!program.Save(dest.full.c_str(), dest.name.c_str())) {
        std::fprintf(stderr, "corvel resave: cannot write %s\n", out);
        return 1;
    }
    // A segment whose media cannot be loaded is dropped; say so rather than lose it quietly.
    const int kept = static_cast<int>(program.GetSegmentCount());
    if (named > kept)
        std::fprintf(stderr,
                     "corvel resave: %d of %d segments could not be loaded and are not in %s\n",
                     named - kept, named, out);
    // Dropped segments are only a warning; the exit code stays 0.
    return 0;
}

corvel_tool::CommandRegistrar reg(
    "resave",
    {"resave IN.xml OUT.xml", "load a program and save it",
     "Loads IN.xml with its media, as a host would, and saves the program into OUT.xml (which\n"
     "may be IN.xml). Says how many segments could not be loaded and so are not saved.\n",
     "resave Song.xml Copy.xml"},
    &RunResave);

}  // namespace
