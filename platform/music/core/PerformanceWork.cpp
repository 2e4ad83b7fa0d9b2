// The performance's messages and its engine loop: the message queue, the work
// that delivers what falls due, tools and the output.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/music/core/Performance.h"

namespace music {
namespace {

// The smallest time there is, so the due check in RunWork never holds such an entry back.
constexpr REFERENCE_TIME kImmediately = std::numeric_limits<REFERENCE_TIME>::min();
constexpr REFERENCE_TIME kCurveStep = os::MsToTicks(5);  // finest spacing of curve values
constexpr std::uint32_t kMaxToolCalls = 256;             // per message

// Each shape maps 0 to 0 and 1 to 1, so a curve meets its start and end values. Halfway, at 0.5,
// exp gives 0.25, log about 0.71 and sine 0.5.
double CurveShape(BYTE shape, double f) {
    switch (shape) {
        case DMUS_CURVES_EXP:
            return f * f;
        case DMUS_CURVES_LOG:
            return std::sqrt(f);
        case DMUS_CURVES_SINE:
            return (1.0 - std::cos(f * 3.14159265358979323846)) / 2.0;
        default:
            return f;
    }
}

// Set while RunWork runs on this thread, which lets Wake and WakeAndUnlock recognise calls made
// from inside the run.
thread_local const CPerformance* t_workOf = nullptr;

}  // namespace

bool CPerformance::OnEngineThread() const {
    return t_workOf == this;
}

// --- messages ----------------------------------------------------------------------------

bool CPerformance::Owns(DMUS_PMSG* msg) const {
    PMsgHeader* h = HeaderOf(msg);
    return h && h->perf == this;
}

HRESULT CPerformance::AllocPMsg(ULONG cb, DMUS_PMSG** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (cb == 0) return E_INVALIDARG;
    *pp = AllocMessage(this, cb);
    return *pp ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPerformance::FreePMsg(DMUS_PMSG* msg) {
    if (!msg) return E_POINTER;
    PMsgHeader* h = HeaderOf(msg);
    if (!h || h->perf != this) return E_INVALIDARG;
    // A sent message belongs to the queue. CallTool clears the flag while a tool holds the
    // message, so a tool can free it here.
    if (h->sent) return DMUS_E_CANNOT_FREE;
    FreeMessage(msg);
    return S_OK;
}

HRESULT CPerformance::ClonePMsg(DMUS_PMSG* src, DMUS_PMSG** pp) {
    if (!src || !pp) return E_POINTER;
    *pp = nullptr;
    if (!Owns(src)) return E_INVALIDARG;
    *pp = CloneMessage(src);
    if (!*pp) return E_OUTOFMEMORY;
    // The copy is the caller's to send or free, even if the source is queued at the moment.
    HeaderOf(*pp)->sent = false;
    return S_OK;
}

// Takes the message over when it returns S_OK or DMUS_E_NOT_INIT, freeing it in the latter case.
// With the other errors the caller still owns it.
HRESULT CPerformance::SendPMsg(DMUS_PMSG* msg) {
    if (!msg) return E_POINTER;
    PMsgHeader* h = HeaderOf(msg);
    if (!h || h->perf != this) return E_INVALIDARG;
    if (h->sent) return DMUS_E_ALREADY_SENT;
    // A state stopped or invalidated while its tracks were playing: what lies
    // past its end, or belongs to the playing thrown away, goes.
    const bool first = !h->routed;
    h->routed = true;
    // Checked on the first send only, so a message that a tool sends again is not judged a second
    // time.
    if (first && h->state &&
        (h->generation != h->state->Generation() ||
         ((msg->dwFlags & DMUS_PMSGF_MUSICTIME) && msg->mtTime >= h->state->End()))) {
        FreeMessage(msg);
        return S_OK;
    }
    // Not stamped at all: the performance's own tools see it. One stamped
    // through to its end has been past them already (no graph took it).
    if (!msg->pTool && !msg->pGraph && !(h->chainSet && h->chain[kStagePerformance]))
        PerfGraph()->StampPMsg(msg);
    std::unique_lock g(m_lock);
    if (!m_timer) {
        g.unlock();  // the message's references may be last ones
        FreeMessage(msg);
        return DMUS_E_NOT_INIT;
    }
    // Fills in whichever time is missing. A message with both flags keeps both times as given, and
    // one without music time gets its mtTime from rtTime.
    if ((msg->dwFlags & DMUS_PMSGF_MUSICTIME) && !(msg->dwFlags & DMUS_PMSGF_REFTIME)) {
        msg->rtTime = ToRefLocked(msg->mtTime);
        msg->dwFlags |= DMUS_PMSGF_REFTIME;
    } else if (!(msg->dwFlags & DMUS_PMSGF_MUSICTIME)) {
        msg->mtTime = ToMusicLocked(msg->rtTime);
        msg->dwFlags |= DMUS_PMSGF_REFTIME;
    }
    h->sent = true;
    Entry e{};
    // Routing is left to RunWork, so tools are called from the engine's run and not from the
    // sender's call.
    e.due = kImmediately;
    e.kind = EntryKind::Route;
    e.msg = msg;
    PushLocked(e);
    // The wake is asked for the time the output needs the message, not for the routing. One due in
    // two seconds waits for the ordinary cycle to route it.
    WakeAtLocked(msg->rtTime - QueueOffsetLocked());
    WakeAndUnlock(g);  // one lock a message: a break sends dozens
    return S_OK;
}

void CPerformance::WakeAtLocked(REFERENCE_TIME due) {
    m_wakeAt = std::min(m_wakeAt, due);
}

void CPerformance::Wake() {
    if (OnEngineThread()) return;  // the run in progress takes it into account
    std::unique_lock g(m_lock);
    WakeAndUnlock(g);
}

// Takes the lock held and gives it back released, so the timer is called without it. With a run
// already asked for at 100, a wish for 150 changes nothing, while one for 80 moves the run
// forward. On the engine thread the wish is left alone, since RunWork works out its own next time.
void CPerformance::WakeAndUnlock(std::unique_lock<std::mutex>& g) {
    const bool engine = OnEngineThread();
    REFERENCE_TIME at = engine ? kNoWake : std::exchange(m_wakeAt, kNoWake);
    if (at >= m_wakeAsked)
        at = kNoWake;  // the work runs by then anyway
    else if (at != kNoWake)
        m_wakeAsked = at;
    const os::TimerId timer = m_timer;
    g.unlock();
    // Work due before the next cycle runs then, not up to a cycle late.
    if (timer && at != kNoWake) os::WakeTimer(timer, at);
}

// Entries with a message take their order from its header. The others keep what the caller set, as
// Deliver does for note-offs. Route entries ask for no wake here; SendPMsg does that with the
// message's real time.
void CPerformance::PushLocked(Entry e) {
    if (e.kind != EntryKind::Route) WakeAtLocked(e.due);
    if (e.msg) {
        const PMsgHeader* h = HeaderOf(e.msg);
        e.order = h ? h->order : 0;
        e.strike = e.msg->dwType == DMUS_PMSGT_NOTE;
    }
    e.seq = ++m_seq;
    m_heap.push_back(e);
    std::push_heap(m_heap.begin(), m_heap.end(), Later{});
}

// Moves ownership to m_dropped and clears the entry, so nothing is released twice. The release
// itself waits for FreeDropped, because it may be the last one and must not run under the lock.
void CPerformance::DropLocked(Entry& e) {
    m_dropped.push_back(e);
    e.msg = nullptr;
    e.output = nullptr;
}

void CPerformance::FreeDropped() {
    std::vector<Entry> dropped;
    {
        std::lock_guard g(m_lock);
        // The swap keeps the locked part short; the messages and outputs are released after it.
        dropped.swap(m_dropped);
    }
    for (Entry& e : dropped) ReleaseEntry(e);
}

void CPerformance::ReleaseEntry(Entry& e) {
    if (e.msg) FreeMessage(e.msg);
    e.msg = nullptr;
    if (e.output) e.output->Release();
    e.output = nullptr;
}

// --- the work ---------------------------------------------------------------------------

os::ClockTicks CPerformance::RunWork(os::ClockTicks now) {
    // A run has four steps: choose under the lock which stretch each state plays, play the tracks,
    // handle the entries that are due, then retire finished states and voices. Tracks play without
    // the lock because the messages they send take it in SendPMsg.
    t_workOf = this;
    QueryWriteLatency();
    std::vector<Play>& plays = m_runPlays;
    {
        std::lock_guard g(m_lock);
        m_runLatencyTime = LatencyLocked(now);
        REFERENCE_TIME horizon = QueueLocked(now) + os::MsToTicks(m_prepareMs);
        // The map must reach the horizon before the horizon is converted, or the conversion would
        // miss tempo changes on the way.
        ExtendTempoMapOverLocked(horizon);
        // One tick more, because the end of a stretch is exclusive.
        MUSIC_TIME mtHorizon = ToMusicLocked(horizon) + 1;
        ExtendTempoMapLocked(mtHorizon);
        for (auto& s : m_states) {
            MUSIC_TIME to = std::min(mtHorizon, s->End());
            if (to > s->playedTo) {
                // The stretch starts where the last one ended, and playedTo moves on under the
                // same lock, so no stretch is played twice. A pending seek goes with this one
                // stretch only.
                plays.push_back({s, s->playedTo, to, s->seekPending});
                s->playedTo = to;
                s->seekPending = false;
            }
        }
    }
    for (Play& p : plays) p.state->PlayTracks(p.from, p.to, p.seek);
    for (;;) {
        Entry e;
        {
            std::lock_guard g(m_lock);
            // The lock is taken anew for each entry, since the handlers below lock too and may
            // push more entries. Those already due are handled in this same loop.
            if (m_heap.empty() || m_heap.front().due > now) break;
            std::pop_heap(m_heap.begin(), m_heap.end(), Later{});
            e = m_heap.back();
            m_heap.pop_back();
        }
        switch (e.kind) {
            case EntryKind::Route:
                Route(e.msg, now);
                break;
            case EntryKind::Tool:
                CallTool(e.msg, now);
                break;
            case EntryKind::Output:
                Deliver(e.msg, now);
                break;
            default:
                // These entries carry an output reference and no message, and are released here.
                // The three cases above hand on a message that its handler queues, frees or leaves
                // to a tool.
                FireEvent(e);
                ReleaseEntry(e);
                break;
        }
    }
    std::vector<ComPtr<CPlayState>>& ended = m_runEnded;
    std::vector<Voice>& expiredVoices = m_runExpired;
    os::ClockTicks next;
    {
        std::lock_guard g(m_lock);
        MUSIC_TIME mtNow = m_tempo.ToMusic(now);
        for (auto it = m_states.begin(); it != m_states.end();) {
            CPlayState* s = it->Get();
            // Both are needed: the end has passed in music time, and the tracks have been played
            // up to it.
            if (s->End() <= mtNow && s->playedTo >= s->End()) {
                // m_governing holds plain pointers, so the state must leave it before its last
                // reference can go.
                if (s->GovernsTempo()) std::erase(m_governing, s);
                ended.push_back(*it);
                it = m_states.erase(it);
            } else {
                ++it;
            }
        }
        // Released after the lock: a voice may hold the last reference to its segment.
        for (auto it = m_voices.begin(); it != m_voices.end();) {
            if (it->end < now) {
                expiredVoices.push_back(std::move(*it));
                it = m_voices.erase(it);
            } else {
                ++it;
            }
        }
        m_wakeAt = kNoWake;  // the next run is set from the queue here
        next = now + kWorkPeriod;
        // At least one tick ahead. A message sent from another thread after the loop above sits in
        // front with the smallest due time, and the next run is then now + 1.
        if (!m_heap.empty()) next = std::min(next, std::max(m_heap.front().due, now + 1));
        if (!m_timer) next = os::kNoMoreRuns;
        // Remembered so that WakeAndUnlock only bothers the timer for something earlier.
        m_wakeAsked = m_timer ? next : kNoWake;
    }
    // Called without the lock, as this runs the tracks' own EndPlay code.
    for (auto& s : ended) s->EndTracks();
    t_workOf = nullptr;
    // The lists are members that are cleared and kept for the next run; their references go here,
    // after the lock.
    expiredVoices.clear();
    ended.clear();
    plays.clear();
    return next;
}

// Owns the message: it ends up queued, with a tool, at the output or freed. The loop goes round
// only when a graph refuses the stamped tool and stamps the next one.
void CPerformance::Route(DMUS_PMSG* msg, os::ClockTicks now) {
    for (int guard = 0; guard < 64; ++guard) {
        if (!msg->pTool) {
            REFERENCE_TIME due;
            {
                std::lock_guard g(m_lock);
                due = msg->rtTime - QueueOffsetLocked();
                if (due > now) {
                    Entry e{};
                    e.due = due;
                    e.kind = EntryKind::Output;
                    e.msg = msg;
                    e.stateId = HeaderOf(msg)->stateId;
                    PushLocked(e);
                    return;
                }
            }
            Deliver(msg, now);
            return;
        }
        // For a graph of another kind the cast gives null, and the tool is then called
        // immediately.
        auto* graph = dynamic_cast<CToolGraph*>(msg->pGraph);
        DWORD delivery = DMUS_PMSGF_TOOL_IMMEDIATE;
        if (graph && !graph->EngineAccepts(msg->pTool, *msg, &delivery)) {
            // Stamped before the tool's types were known: move on past it.
            graph->StampPMsg(msg);
            continue;
        }
        // Exactly one delivery flag remains, the one the graph chose for this tool.
        msg->dwFlags = (msg->dwFlags & ~(DMUS_PMSGF_TOOL_IMMEDIATE | DMUS_PMSGF_TOOL_QUEUE |
                                         DMUS_PMSGF_TOOL_ATTIME)) |
                       delivery;
        if (delivery != DMUS_PMSGF_TOOL_IMMEDIATE) {
            std::lock_guard g(m_lock);
            // With rtTime 10000 and a queue offset of 2000, a queue tool is called at 8000 and an
            // at-time tool at 10000.
            REFERENCE_TIME due =
                delivery == DMUS_PMSGF_TOOL_QUEUE ? msg->rtTime - QueueOffsetLocked() : msg->rtTime;
            if (due > now) {
                Entry e{};
                e.due = due;
                e.kind = EntryKind::Tool;
                e.msg = msg;
                e.delivery = delivery;
                e.stateId = HeaderOf(msg)->stateId;
                PushLocked(e);
                return;
            }
        }
        CallTool(msg, now);
        return;
    }
    FreeMessage(msg);  // a chain that never ends
}

void CPerformance::CallTool(DMUS_PMSG* msg, os::ClockTicks now) {
    // The tool may free or restamp the message, which drops the message's own references, so both
    // are held here across the call.
    ComPtr<IDirectMusicTool> tool(msg->pTool);
    ComPtr<IDirectMusicGraph> graph(msg->pGraph);
    PMsgHeader* h = HeaderOf(msg);
    // Counts over the message's whole life, also across requeues. This bounds the recursion
    // between Route and CallTool: the 257th call frees the message instead.
    if (++h->hops > kMaxToolCalls) {
        FreeMessage(msg);
        return;
    }
    h->sent = false;  // the tool holds it now
    HRESULT hr = tool->ProcessPMsg(this, msg);
    if (hr == DMUS_S_REQUEUE) {
        h->sent = true;
        // A tool that did not stamp the message leaves it pointing at itself and would be called
        // again, so it is moved on here.
        if (msg->pTool == tool.Get() && msg->pGraph == graph.Get() && graph) graph->StampPMsg(msg);
        Route(msg, now);
    } else if (hr == DMUS_S_FREE || FAILED(hr)) {
        FreeMessage(msg);
    }
    // Any other success: the tool kept the message (sent or freed it itself).
}

// Consumes the message on every path. What it needs from the performance is copied under the lock,
// and the output is then called without it.
void CPerformance::Deliver(DMUS_PMSG* msg, os::ClockTicks now) {
    PMsgHeader* h = HeaderOf(msg);
    IMessageObserver* observer;
    REFERENCE_TIME rtStart, latencyTime, queueOffset;
    ComPtr<IMusicOutput> output;
    bool active = true;
    DWORD perfChannel = msg->dwPChannel;
    {
        std::lock_guard g(m_lock);
        observer = m_observer;
        rtStart = m_rtStart;
        latencyTime = LatencyLocked(now);
        queueOffset = QueueOffsetLocked();
        // With a path the message's channel is relative to it: channel 5 on a path starting at 32
        // is performance channel 37. Without one the channel is already the performance's, and the
        // path that owns it is looked up.
        CAudioPath* path = h->path.Get();
        if (path) {
            perfChannel = path->FirstPerfChannel() + msg->dwPChannel;
        } else {
            for (CAudioPath* p : m_paths)
                if (p->OwnsPerfChannel(perfChannel)) path = p;
        }
        if (path) {
            active = path->IsActive();
            output = path->Output();
        }
        if (!output) output = m_output;
    }
    // A state stopped with cutting: nothing of it starts at or after its stop
    // time, and what starts before ends there at the latest.
    const REFERENCE_TIME cutAt = h->state ? h->state->CutAt() : CPlayState::kNeverCut;
    // Compares the time it would really sound, which for a late message is the latency time and
    // not its own.
    if (std::max(msg->rtTime, latencyTime) >= cutAt) {
        FreeMessage(msg);
        return;
    }
    if (observer) {
        std::lock_guard g(m_observerLock);
        // The observer may have been replaced since it was copied, so it is compared again under
        // its own lock. It also sees messages that an inactive path then discards.
        if (m_observer == observer) observer->OnMessageOut(*msg, rtStart);
    }
    if (!active || !output) {
        FreeMessage(msg);
        return;
    }
    REFERENCE_TIME rt = std::max(msg->rtTime, latencyTime);
    // The end of something that lasts mtDuration from the message's time.
    auto endOf = [&](MUSIC_TIME duration) {
        // Takes m_lock, which is not recursive, so the cases below call this before they lock. The
        // length is a difference of two conversions, so a message whose rtTime was shifted from
        // its music time keeps its length.
        std::lock_guard g(m_lock);
        REFERENCE_TIME a = ToRefLocked(msg->mtTime);
        REFERENCE_TIME b = ToRefLocked(msg->mtTime + duration);
        return msg->rtTime + (b - a);
    };
    switch (msg->dwType) {
        case DMUS_PMSGT_NOTE: {
            auto* n = static_cast<DMUS_NOTE_PMSG*>(msg);
            // Nothing sounds, so no note-off is queued either.
            if (n->bVelocity == 0) break;
            output->NoteOn(rt, perfChannel, n->bMidiValue, n->bVelocity);
            Entry off{};
            off.kind = EntryKind::NoteOff;
            off.rt = std::max(endOf(n->mtDuration), rt);
            off.notBefore = rt;
            off.mt = n->mtTime + n->mtDuration;
            off.musicTimed =
                (msg->dwFlags & DMUS_PMSGF_MUSICTIME) && !(msg->dwFlags & DMUS_PMSGF_LOCKTOREFTIME);
            // The end is now a fixed reference time; clearing musicTimed keeps RetimeLocked from
            // moving it past the cut.
            if (off.rt > cutAt) {
                off.rt = cutAt;
                off.musicTimed = false;
            }
            off.stateId = h->stateId;
            off.pchannel = perfChannel;
            off.note = n->bMidiValue;
            off.order = h->releaseOrder;
            off.output = output.Get();
            // The entry holds a plain pointer with its own reference, which ReleaseEntry gives
            // back.
            off.output->AddRef();
            std::lock_guard g(m_lock);
            // Due ahead of its sounding time by the queue offset, like any other output.
            off.due = off.rt - queueOffset;
            PushLocked(off);
            break;
        }
        case DMUS_PMSGT_MIDI: {
            auto* m = static_cast<DMUS_MIDI_PMSG*>(msg);
            output->MidiShort(rt, perfChannel, m->bStatus, m->bByte1, m->bByte2);
            break;
        }
        case DMUS_PMSGT_SYSEX: {
            auto* x = static_cast<DMUS_SYSEX_PMSG*>(msg);
            output->SysEx(rt, perfChannel, x->abData, x->dwLen);
            break;
        }
        case DMUS_PMSGT_PATCH: {
            auto* p = static_cast<DMUS_PATCH_PMSG*>(msg);
            output->Patch(rt, perfChannel, p->byInstrument, p->byMSB, p->byLSB);
            break;
        }
        case DMUS_PMSGT_CURVE: {
            auto* c = static_cast<DMUS_CURVE_PMSG*>(msg);
            const REFERENCE_TIME durationEnd = endOf(c->mtDuration);
            REFERENCE_TIME end = std::max(durationEnd, rt);
            // There are never more steps than whole values between start and end. A curve from 0
            // to 100 over 200 ms takes 40 steps of 5 ms; over one second 200 would fit, but 100
            // are used.
            int span = std::abs(c->nEndValue - c->nStartValue);
            std::int64_t steps = 1;
            if (c->bCurveShape != DMUS_CURVES_INSTANT && span > 0)
                steps = std::clamp<std::int64_t>((end - rt) / kCurveStep, 1, span);
            std::vector<Entry> values;
            for (std::int64_t i = (steps == 1 && c->bCurveShape == DMUS_CURVES_INSTANT) ? 1 : 0;
                 i <= steps; ++i) {
                double f = static_cast<double>(i) / static_cast<double>(steps);
                Entry e{};
                e.kind = EntryKind::CurveStep;
                e.rt = rt + (end - rt) * i / steps;
                e.value = static_cast<LONG>(
                    std::lround(c->nStartValue +
                                (c->nEndValue - c->nStartValue) * CurveShape(c->bCurveShape, f)));
                values.push_back(e);
            }
            if (c->bFlags & DMUS_CURVE_RESET) {
                Entry e{};
                e.kind = EntryKind::CurveStep;
                // The reset delay is measured from the unclamped end and added to the clamped one,
                // so a late curve still waits its full length before the reset.
                e.rt = end + (endOf(c->mtDuration + c->mtResetDuration) - durationEnd);
                e.value = c->nResetValue;
                values.push_back(e);
            }
            std::lock_guard g(m_lock);
            for (Entry& e : values) {
                if (e.rt > cutAt) break;  // in time order, the reset value last
                e.stateId = h->stateId;
                e.pchannel = perfChannel;
                e.curveType = c->bType;
                e.ccData = c->bCCData;
                e.voiceId = c->wParamType;
                e.output = output.Get();
                e.output->AddRef();
                e.due = e.rt - queueOffset;
                PushLocked(e);
            }
            break;
        }
        case DMUS_PMSGT_WAVE: {
            auto* w = static_cast<DMUS_WAVE_PMSG*>(msg);
            if (w->bFlags & DMUS_WAVEF_OFF) {
                output->WaveStop(rt, w->dwVoiceID);
                break;
            }
            DWORD voice;
            REFERENCE_TIME duration = w->rtDuration;
            // The check above ensures the start lies before the cut, so what remains is positive:
            // a start at 900 with length 300 and a cut at 1000 plays for 100.
            if (cutAt != CPlayState::kNeverCut && (duration == 0 || rt + duration > cutAt))
                duration = cutAt - rt;
            {
                std::lock_guard g(m_lock);
                // A message without a voice number gets the next one of the performance.
                voice = w->dwVoiceID ? w->dwVoiceID : ++m_nextVoiceId;
                m_voices.push_back({h->stateId, voice, rt, rt + duration, output,
                                    h->state ? h->state->Segment() : nullptr});
            }
            output->WaveStart(rt, perfChannel, voice, w->punkUser, w->rtStartOffset, duration,
                              w->lVolume, w->lPitch);
            break;
        }
        default:
            break;
    }
    // The queued entries copied what they need and hold their own output references, so the
    // message can go now.
    FreeMessage(msg);
}

void CPerformance::FireEvent(Entry& e) {
    if (!e.output) return;
    // An event handled late is moved up to the earliest time the output can still meet in this
    // run.
    REFERENCE_TIME rt = std::max(e.rt, m_runLatencyTime);
    switch (e.kind) {
        case EntryKind::NoteOff:
            e.output->NoteOff(rt, e.pchannel, e.note);
            break;
        case EntryKind::CurveStep:
            e.output->CurveValue(rt, e.pchannel, e.curveType, e.ccData,
                                 static_cast<WORD>(e.voiceId), e.value);
            break;
        case EntryKind::WaveStop:
            e.output->WaveStop(rt, e.voiceId);
            break;
        default:
            break;
    }
}

}  // namespace music
