/*
 * Keeps a segment's tracks, play values, tool graph and descriptor, and builds its tracks from a
 * file or clones them. Load parses into a plain data object, LoadFrom turns that into tracks, and
 * Replace swaps them in as the last step, so a file that cannot be read or used leaves the segment
 * as it was. State is guarded by m_lock. GetParam, SetParam and Clone work on the copy that
 * Tracks() returns, so the tracks are called with the lock free. Track order matters, because an
 * index counts the matching tracks in list order.
 */
#include "platform/music/core/MusicSegment.h"

#include <algorithm>

#include "platform/music/core/ControlTracks.h"
#include "platform/music/core/Performance.h"
#include "platform/music/core/SeqTrack.h"
#include "platform/music/core/ToolGraph.h"
#include "platform/music/core/TrackBase.h"
#include "platform/music/core/WaveTrack.h"
#include "platform/music/files/SegmentFile.h"

namespace music {
namespace {

// Asks the target for the audio path interface and drops the reference again at once. The target
// must not be null; Download and Unload check that first.
bool IsAudioPath(IUnknown* target) {
    ComPtr<IDirectMusicAudioPath> path;
    return SUCCEEDED(
        target->QueryInterface(IID_IDirectMusicAudioPath, path.ReleaseAndGetVoidAddress()));
}

}  // namespace

HRESULT CMusicSegment::GetLength(MUSIC_TIME* p) {
    if (!p) return E_POINTER;
    std::lock_guard g(m_lock);
    *p = m_values.length;
    return S_OK;
}

// Start and loop points are checked against the length held when they are set, so a new length
// should be set before them.
HRESULT CMusicSegment::SetLength(MUSIC_TIME length) {
    if (length <= 0) return E_INVALIDARG;
    std::lock_guard g(m_lock);
    m_values.length = length;
    return S_OK;
}

HRESULT CMusicSegment::GetRepeats(DWORD* p) {
    if (!p) return E_POINTER;
    std::lock_guard g(m_lock);
    *p = m_values.repeats;
    return S_OK;
}

HRESULT CMusicSegment::SetRepeats(DWORD repeats) {
    std::lock_guard g(m_lock);
    m_values.repeats = repeats;
    return S_OK;
}

HRESULT CMusicSegment::GetDefaultResolution(DWORD* p) {
    if (!p) return E_POINTER;
    std::lock_guard g(m_lock);
    *p = m_resolution;
    return S_OK;
}

HRESULT CMusicSegment::SetDefaultResolution(DWORD resolution) {
    std::lock_guard g(m_lock);
    m_resolution = resolution;
    return S_OK;
}

// GUID_NULL matches every track. A given class matches only tracks built on CTrackBase, since the
// class is asked through its ClassId; a track from elsewhere can be found only with GUID_NULL.
bool CMusicSegment::MatchesClass(IDirectMusicTrack* track, REFGUID type) {
    if (type == GUID_NULL) return true;
    auto* ours = dynamic_cast<CTrackBase*>(track);
    return ours && ours->ClassId() == type;
}

// The index falls only on tracks that match both group and class. With index 1, the first match
// lowers it to 0 and the second is returned, with a reference for the caller.
HRESULT CMusicSegment::GetTrack(REFGUID type, DWORD groups, DWORD index,
                                IDirectMusicTrack** ppTrack) {
    if (!ppTrack) return E_POINTER;
    *ppTrack = nullptr;
    std::lock_guard g(m_lock);
    for (const TrackSlot& s : m_tracks) {
        if (!(s.groups & groups) || !MatchesClass(s.track.Get(), type)) continue;
        if (index-- == 0) return s.track.CopyTo(ppTrack);
    }
    return DMUS_E_NOT_FOUND;
}

HRESULT CMusicSegment::GetTrackGroup(IDirectMusicTrack* track, DWORD* groups) {
    if (!track || !groups) return E_POINTER;
    std::lock_guard g(m_lock);
    for (const TrackSlot& s : m_tracks)
        if (s.track.Get() == track) {
            *groups = s.groups;
            return S_OK;
        }
    return DMUS_E_NOT_FOUND;
}

// Group bits of 0 are refused because every lookup tests groups with a bitwise AND, so such a
// track could never be found. The same track object can be in the list only once.
HRESULT CMusicSegment::InsertTrack(IDirectMusicTrack* track, DWORD groups) {
    if (!track) return E_POINTER;
    if (groups == 0) return E_INVALIDARG;
    {
        std::lock_guard g(m_lock);
        for (const TrackSlot& s : m_tracks)
            if (s.track.Get() == track) return DMUS_E_ALREADY_EXISTS;
        m_tracks.push_back({ComPtr<IDirectMusicTrack>(track), groups, DMUS_TRACKCONFIG_DEFAULT});
    }
    // Init runs after the lock is released, so that a track may call back into the segment from
    // it.
    track->Init(this);
    return S_OK;
}

HRESULT CMusicSegment::RemoveTrack(IDirectMusicTrack* track) {
    // Declared before the guard so that it is destroyed after it: if the list held the last
    // reference, the track's destructor runs with the lock already released.
    ComPtr<IDirectMusicTrack> keep;
    std::lock_guard g(m_lock);
    auto it = std::find_if(m_tracks.begin(), m_tracks.end(),
                           [&](const TrackSlot& s) { return s.track.Get() == track; });
    if (it == m_tracks.end()) return S_FALSE;
    keep = it->track;
    m_tracks.erase(it);
    return S_OK;
}

// Playing is left to the performance: this only forwards to PlaySegmentEx with start time 0 and no
// audio path. A performance without the version 8 interface is refused.
HRESULT CMusicSegment::InitPlay(IDirectMusicSegmentState** ppSegState,
                                IDirectMusicPerformance* perf, DWORD flags) {
    if (!ppSegState || !perf) return E_POINTER;
    *ppSegState = nullptr;
    ComPtr<IDirectMusicPerformance8> p8;
    if (FAILED(perf->QueryInterface(IID_IDirectMusicPerformance8, p8.ReleaseAndGetVoidAddress())))
        return E_INVALIDARG;
    return p8->PlaySegmentEx(static_cast<IDirectMusicSegment8*>(this), nullptr, nullptr, flags, 0,
                             ppSegState, nullptr, nullptr);
}

HRESULT CMusicSegment::GetGraph(IDirectMusicGraph** ppGraph) {
    if (!ppGraph) return E_POINTER;
    std::lock_guard g(m_lock);
    *ppGraph = nullptr;
    if (!m_graph) return DMUS_E_NOT_FOUND;
    return m_graph.CopyTo(ppGraph);
}

// Null removes the graph. A graph of another class is refused before anything changes.
HRESULT CMusicSegment::SetGraph(IDirectMusicGraph* graph) {
    if (graph && !dynamic_cast<CToolGraph*>(graph)) return E_INVALIDARG;  // only ours chain on
    std::lock_guard g(m_lock);
    m_graph = graph;
    return S_OK;
}

// With DMUS_SEG_ANYTRACK the tracks are tried in order until one succeeds, and if none does the
// last error is returned. With a plain index only the track at that place among the supporting
// ones is asked, and its result stands. Tracks whose control flag is off are passed over and not
// counted.
HRESULT CMusicSegment::GetParam(REFGUID type, DWORD groups, DWORD index, MUSIC_TIME t,
                                MUSIC_TIME* next, void* param) {
    std::vector<TrackSlot> tracks = Tracks();
    MUSIC_TIME length = PlayValues().length;
    bool any = (index == DMUS_SEG_ANYTRACK);
    HRESULT last = DMUS_E_TRACK_NOT_FOUND;
    for (const TrackSlot& s : tracks) {
        if (!(s.groups & groups) || !(s.config & DMUS_TRACKCONFIG_CONTROL_ENABLED)) continue;
        if (s.track->IsParamSupported(type) != S_OK) continue;
        if (!any && index-- != 0) continue;
        last = s.track->GetParam(type, t, next, param);
        // If a marker query at 2304 in a segment of length 3072 comes back with next 0, the step
        // below turns it into 3072 - 2304 = 768.
        if (SUCCEEDED(last) || !any) break;
    }
    // A marker in effect lasts to the segment's end: the end counts as the
    // next change, so the last marker's step has a length.
    if (last == S_OK && type == GUID_Play_Marker && next && *next == 0 && t < length)
        *next = length - t;
    return last;
}

// A plain index reaches one supporting track and returns its result. Unlike GetParam, this does
// not look at the track's config flags, so a track with control switched off still receives the
// value.
HRESULT CMusicSegment::SetParam(REFGUID type, DWORD groups, DWORD index, MUSIC_TIME t,
                                void* param) {
    std::vector<TrackSlot> tracks = Tracks();
    // Switches of a kind of parameter reach every track that knows them.
    bool all = index == DMUS_SEG_ALLTRACKS || type == GUID_EnableTempo ||
               type == GUID_DisableTempo || type == GUID_EnableTimeSig ||
               type == GUID_DisableTimeSig || type == GUID_Download || type == GUID_Unload ||
               type == GUID_DownloadToAudioPath || type == GUID_UnloadFromAudioPath;
    HRESULT result = DMUS_E_TRACK_NOT_FOUND;
    for (const TrackSlot& s : tracks) {
        if (!(s.groups & groups)) continue;
        if (s.track->IsParamSupported(type) != S_OK) continue;
        if (!all && index-- != 0) continue;
        HRESULT hr = s.track->SetParam(type, t, param);
        if (!all) return hr;
        // One success is enough for the whole call and later failures do not undo it. Without a
        // success, the first error other than DMUS_E_TRACK_NOT_FOUND is kept.
        if (SUCCEEDED(hr) || result == DMUS_E_TRACK_NOT_FOUND) result = hr;
    }
    return result;
}

// An end of 0 means up to the segment's end. Each track cuts its own range; one that cannot be
// cloned is left out and the call still succeeds.
HRESULT CMusicSegment::Clone(MUSIC_TIME start, MUSIC_TIME end, IDirectMusicSegment** ppSegment) {
    if (!ppSegment) return E_POINTER;
    *ppSegment = nullptr;
    if (start < 0 || (end != 0 && end <= start)) return E_INVALIDARG;
    auto copy = com::MakeCom<CMusicSegment>();
    std::vector<TrackSlot> tracks = Tracks();
    SegmentPlayValues v = PlayValues();
    copy->m_tracks.reserve(tracks.size());  // not shared yet: no lock
    for (const TrackSlot& s : tracks) {
        ComPtr<IDirectMusicTrack> t;
        if (SUCCEEDED(s.track->Clone(start, end, t.ReleaseAndGetAddressOf())) && t) {
            // InsertTrack also calls Init with the copy, so the cloned track belongs to the new
            // segment, not to this one.
            copy->InsertTrack(t.Get(), s.groups);
        }
    }
    // For length 3072 and start 768, an end of 0 or 5000 gives 2304 and an end of 1536 gives 768.
    // A start at or past the length would give 0 or less, so the result is raised to 1.
    MUSIC_TIME length = (end == 0 ? v.length : std::min(end, v.length)) - start;
    copy->m_values.length = std::max<MUSIC_TIME>(length, 1);
    copy->m_values.repeats = v.repeats;
    // The tool graph is shared with the copy, not cloned, so a change inside it affects both
    // segments.
    copy->m_graph = Graph();
    *ppSegment = copy.Detach();
    return S_OK;
}

// The start must lie inside the segment: for length 3072 the last valid value is 3071.
HRESULT CMusicSegment::SetStartPoint(MUSIC_TIME start) {
    std::lock_guard g(m_lock);
    if (start < 0 || start >= m_values.length) return DMUS_E_OUT_OF_RANGE;
    m_values.startPoint = start;
    return S_OK;
}

HRESULT CMusicSegment::GetStartPoint(MUSIC_TIME* p) {
    if (!p) return E_POINTER;
    std::lock_guard g(m_lock);
    *p = m_values.startPoint;
    return S_OK;
}

// The pair 0, 0 is accepted at any length. Otherwise the end may equal the length but must lie
// after the start: with length 3072, 768 to 3072 is valid and 768 to 768 is not.
HRESULT CMusicSegment::SetLoopPoints(MUSIC_TIME start, MUSIC_TIME end) {
    std::lock_guard g(m_lock);
    bool whole = start == 0 && end == 0;
    if (!whole && (start < 0 || end > m_values.length || start >= end)) return DMUS_E_OUT_OF_RANGE;
    m_values.loopStart = start;
    m_values.loopEnd = end;
    return S_OK;
}

HRESULT CMusicSegment::GetLoopPoints(MUSIC_TIME* start, MUSIC_TIME* end) {
    if (!start || !end) return E_POINTER;
    std::lock_guard g(m_lock);
    *start = m_values.loopStart;
    *end = m_values.loopEnd;
    return S_OK;
}

// The new list replaces the earlier one; a count of 0 empties it, and the pointer may then be
// null.
HRESULT CMusicSegment::SetPChannelsUsed(DWORD count, DWORD* pchannels) {
    if (count && !pchannels) return E_POINTER;
    std::lock_guard g(m_lock);
    m_pchannelsUsed.assign(pchannels, pchannels + count);
    return S_OK;
}

HRESULT CMusicSegment::SetTrackConfig(REFGUID trackClass, DWORD groups, DWORD index, DWORD on,
                                      DWORD off) {
    std::lock_guard g(m_lock);
    bool all = index == DMUS_SEG_ALLTRACKS;
    bool found = false;
    for (TrackSlot& s : m_tracks) {
        if (!(s.groups & groups) || !MatchesClass(s.track.Get(), trackClass)) continue;
        if (!all && index-- != 0) continue;
        // Bits in off win over the same bits in on: config 1 with on 6 and off 4 becomes 7, then
        // 3.
        s.config = (s.config | on) & ~off;
        found = true;
        if (!all) break;
    }
    return found ? S_OK : DMUS_E_TRACK_NOT_FOUND;
}

HRESULT CMusicSegment::GetAudioPathConfig(IUnknown** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    return DMUS_E_NO_AUDIOPATH_CONFIG;
}

// The count rises and the call succeeds even if no track takes the download, as the result of
// SetParam is not passed on. The lock is released first because SetParam takes it again through
// Tracks(), and the tracks do their work without it.
HRESULT CMusicSegment::Download(IUnknown* target) {
    if (!target) return E_POINTER;
    {
        std::lock_guard g(m_lock);
        ++m_downloads;
    }
    // Tracks that carry instruments or waves take it from here.
    SetParam(IsAudioPath(target) ? GUID_DownloadToAudioPath : GUID_Download, 0xFFFFFFFF,
             DMUS_SEG_ALLTRACKS, 0, target);
    return S_OK;
}

HRESULT CMusicSegment::Unload(IUnknown* target) {
    if (!target) return E_POINTER;
    {
        std::lock_guard g(m_lock);
        // Without an earlier Download there is nothing to undo, so the tracks are not called. The
        // count is one total for all targets, not one per target.
        if (m_downloads == 0) return S_FALSE;
        --m_downloads;
    }
    SetParam(IsAudioPath(target) ? GUID_UnloadFromAudioPath : GUID_Unload, 0xFFFFFFFF,
             DMUS_SEG_ALLTRACKS, 0, target);
    return S_OK;
}

HRESULT CMusicSegment::GetClassID(CLSID* p) {
    if (!p) return E_POINTER;
    *p = CLSID_DirectMusicSegment;
    return S_OK;
}

HRESULT CMusicSegment::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    SegmentFileData data;
    HRESULT hr = ReadSegmentFile(stream, &data);
    if (FAILED(hr)) return hr;
    return LoadFrom(data);
}

// Everything is built in a local list first. The error returns come before Replace, so they leave
// the current tracks and values alone.
HRESULT CMusicSegment::LoadFrom(const SegmentFileData& data) {
    std::vector<TrackSlot> tracks;
    // Each loaded track goes into group 1 with the default config.
    auto add = [&tracks](IDirectMusicTrack* track) {
        tracks.push_back({ComPtr<IDirectMusicTrack>(track), 1, DMUS_TRACKCONFIG_DEFAULT});
    };
    MUSIC_TIME length = data.length;
    if (data.kind == SegmentFileData::Kind::Midi) {
        // Control tracks first: at one time, the tempo and signature are in
        // force before the notes.
        if (!data.tempos.empty()) {
            auto tempo = com::MakeCom<CTempoTrack>();
            for (const SegmentTempo& t : data.tempos) tempo->AddTempo(t.time, t.bpm);
            add(tempo.Get());
        }
        if (!data.timeSignatures.empty()) {
            auto sig = com::MakeCom<CTimeSigTrack>();
            for (const SegmentTimeSignature& t : data.timeSignatures)
                sig->AddTimeSig(t.time, t.beatsPerMeasure, t.beatUnit, 4);
            add(sig.Get());
        }
        if (!data.markers.empty()) {
            auto markers = com::MakeCom<CMarkerTrack>();
            for (const SegmentMarker& m : data.markers) markers->AddMarker(m.time);
            add(markers.Get());
        }
        auto seq = com::MakeCom<CSeqTrack>();
        // The lists merged in the file's order, which the track keeps within a time.
        struct Item {
            std::int32_t time;
            std::uint32_t order;
            int list;
            std::size_t index;
        };
        std::vector<Item> items;
        items.reserve(data.patches.size() + data.messages.size() + data.notes.size() +
                      data.sysex.size());
        // The list number stored here must agree with the branches of the loop below: 0 patches, 1
        // channel messages, 2 notes, 3 system exclusive data.
        auto collect = [&items](const auto& list, int which) {
            for (std::size_t i = 0; i < list.size(); ++i)
                items.push_back({list[i].time, list[i].order, which, i});
        };
        collect(data.patches, 0);
        collect(data.messages, 1);
        collect(data.notes, 2);
        collect(data.sysex, 3);
        // Items sort by time, then by file order: (480, 7) comes before (480, 9), and both before
        // (960, 2). If both are equal, the stable sort keeps the order of the collect calls, so a
        // patch stays ahead of a note.
        std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
            return x.time != y.time ? x.time < y.time : x.order < y.order;
        });
        for (const Item& it : items) {
            if (it.list == 0) {
                const SegmentPatch& p = data.patches[it.index];
                seq->AddPatch(p.time, p.channel & 0x0F, p.program, p.bankMsb, p.bankLsb, p.order);
            } else if (it.list == 1) {
                const SegmentChannelMessage& m = data.messages[it.index];
                // The status byte holds the kind in its high half and the channel in its low half:
                // 0xB2 becomes channel 2 and kind 0xB0.
                seq->AddMidi(m.time, m.status & 0x0F, m.status & 0xF0, m.data1, m.data2, m.order);
            } else if (it.list == 2) {
                const SegmentNote& n = data.notes[it.index];
                seq->AddNote(n.time, n.channel & 0x0F, n.key, n.velocity, n.duration, n.order,
                             n.releaseOrder);
            } else {
                const SegmentSysEx& x = data.sysex[it.index];
                seq->AddSysEx(x.time, 0, x.bytes, x.order);
            }
        }
        // This track is added even when it has no events, so a MIDI file gives at least one track.
        add(seq.Get());
    } else if (data.kind == SegmentFileData::Kind::Wave) {
        const SegmentWave& w = data.wave;
        // Without channels or a sample rate the samples have no length in time, so the file is
        // refused before any object is made from them.
        if (w.channels == 0 || w.sampleRate == 0) return DMUS_E_INVALIDFILE;
        auto wave = com::MakeCom<CWaveData>(w.sampleRate, static_cast<WORD>(w.channels),
                                            std::vector<float>(w.samples));
        // The duration counts units of 100 ns, of which a minute has 600,000,000. One second is
        // 10,000,000 units, and times 768 times 120 over 600,000,000 that gives 1536 clocks, two
        // quarter notes. Adding the divisor less one rounds up, so 10,000,001 units give 1537 and
        // the end of the wave is not cut off.
        REFERENCE_TIME duration = wave->Duration();
        // Music length at the tempo in force when loaded: no performance is
        // known here, so the default 120 BPM (6510.41 ticks per clock).
        length = static_cast<MUSIC_TIME>((duration * 768 * 120 + 600'000'000 - 1) / 600'000'000);
        auto track = com::MakeCom<CWaveTrack>();
        track->SetWave(wave.Get(), duration, std::max<MUSIC_TIME>(length, 1));
        add(track.Get());
    } else {
        return DMUS_E_INVALIDFILE;
    }
    Replace(std::move(tracks), length);
    return S_OK;
}

HRESULT CMusicSegment::GetDescriptor(DMUS_OBJECTDESC* desc) {
    if (!desc) return E_POINTER;
    std::lock_guard g(m_lock);
    *desc = m_desc;
    // Size and class are filled in here whatever SetDescriptor stored, so the caller can rely on
    // them even if no descriptor was ever set.
    desc->dwSize = sizeof(DMUS_OBJECTDESC);
    desc->guidClass = CLSID_DirectMusicSegment;
    desc->dwValidData |= DMUS_OBJ_CLASS;
    return S_OK;
}

HRESULT CMusicSegment::SetDescriptor(DMUS_OBJECTDESC* desc) {
    if (!desc) return E_POINTER;
    std::lock_guard g(m_lock);
    DMUS_OBJECTDESC d = *desc;
    d.pStream = nullptr;  // a descriptor does not keep the stream
    d.pbMemData = nullptr;
    d.llMemLength = 0;
    // The flags go together with the fields cleared above; otherwise GetDescriptor would announce
    // a stream or memory block that is no longer there.
    d.dwValidData &= ~(DMUS_OBJ_STREAM | DMUS_OBJ_MEMORY);
    m_desc = d;
    return S_OK;
}

// The whole file is parsed just to learn whether it is a readable segment. Only the class is
// reported, the segment itself does not change, and on failure the caller's descriptor is left
// untouched.
HRESULT CMusicSegment::ParseDescriptor(IStream* stream, DMUS_OBJECTDESC* desc) {
    if (!stream || !desc) return E_POINTER;
    SegmentFileData data;
    HRESULT hr = ReadSegmentFile(stream, &data);
    if (FAILED(hr)) return hr;
    *desc = DMUS_OBJECTDESC{};
    desc->dwSize = sizeof(DMUS_OBJECTDESC);
    desc->guidClass = CLSID_DirectMusicSegment;
    desc->dwValidData = DMUS_OBJ_CLASS;
    return S_OK;
}

// Each slot in the copy holds its own reference, so a track stays alive for the caller even if
// RemoveTrack or Replace drops it meanwhile.
std::vector<CMusicSegment::TrackSlot> CMusicSegment::Tracks() const {
    std::lock_guard g(m_lock);
    return m_tracks;
}

// Returns all values from one moment, so length, start and loop points fit together, which
// separate getter calls could not promise.
SegmentPlayValues CMusicSegment::PlayValues() const {
    std::lock_guard g(m_lock);
    return m_values;
}

ComPtr<IDirectMusicGraph> CMusicSegment::Graph() const {
    std::lock_guard g(m_lock);
    return m_graph;
}

// A track must have its control flag set in the segment's config in either case; enabledOnly also
// asks for the track's own switch to be on.
std::vector<ComPtr<CTempoTrack>> CMusicSegment::TempoTracks(bool enabledOnly) const {
    std::vector<ComPtr<CTempoTrack>> out;
    for (const TrackSlot& s : Tracks()) {
        if (!(s.config & DMUS_TRACKCONFIG_CONTROL_ENABLED)) continue;
        if (auto* t = dynamic_cast<CTempoTrack*>(s.track.Get());
            t && (!enabledOnly || t->Enabled()))
            out.emplace_back(t);
    }
    return out;
}

DWORD CMusicSegment::DownloadCount() const {
    std::lock_guard g(m_lock);
    return m_downloads;
}

void CMusicSegment::Replace(std::vector<TrackSlot> tracks, MUSIC_TIME length) {
    {
        std::lock_guard g(m_lock);
        // The list is copied, not moved, because the loop below still needs it after the lock is
        // released.
        m_tracks = tracks;
        // Repeats, start point and loop points return to their defaults, since they belonged to
        // the old content. The length is at least 1, as SetLength also demands. Graph, descriptor
        // and download count stay.
        m_values = SegmentPlayValues{};
        m_values.length = std::max<MUSIC_TIME>(length, 1);
    }
    for (const TrackSlot& s : tracks) s.track->Init(this);
}

}  // namespace music
