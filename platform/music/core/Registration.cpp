// The engine's creatable classes, registered when the library loads.
#include "platform/com/ClassFactory.h"
#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/MusicSegment.h"
#include "platform/music/core/Performance.h"
#include "platform/music/core/SeqTrack.h"
#include "platform/music/core/ToolGraph.h"
#include "platform/music/core/WaveTrack.h"

namespace music {
namespace {

// The constructor does the work, so defining one object runs the whole list. Each call pairs a
// class ID with the CreateInstanceOf instance for the class that implements it, and a further
// engine class joins by adding such a pair.
struct Registrar {
    Registrar() {
        com::RegisterBuiltinClass(CLSID_DirectMusicPerformance,
                                  &com::CreateInstanceOf<CPerformance>);
        com::RegisterBuiltinClass(CLSID_DirectMusicSegment, &com::CreateInstanceOf<CMusicSegment>);
        com::RegisterBuiltinClass(CLSID_DirectMusicGraph, &com::CreateInstanceOf<CToolGraph>);
        com::RegisterBuiltinClass(CLSID_DirectMusicTempoTrack, &com::CreateInstanceOf<CTempoTrack>);
        com::RegisterBuiltinClass(CLSID_DirectMusicTimeSigTrack,
                                  &com::CreateInstanceOf<CTimeSigTrack>);
        com::RegisterBuiltinClass(CLSID_DirectMusicMarkerTrack,
                                  &com::CreateInstanceOf<CMarkerTrack>);
        com::RegisterBuiltinClass(CLSID_DirectMusicSeqTrack, &com::CreateInstanceOf<CSeqTrack>);
        com::RegisterBuiltinClass(CLSID_DirectMusicWaveTrack, &com::CreateInstanceOf<CWaveTrack>);
    }
};
// Constructed during static initialisation. Its order against namespace-scope objects of other
// source files is unspecified, so the constructor must not count on those being ready.
const Registrar g_registrar;

}  // namespace
}  // namespace music
