// The controller's studio side: a MIDI controller played as a unit, and the
// song's tempo and bar shared with a JACK server. Both run in the work loop
// under the controller lock; the JACK process thread only fills rings and
// reads what the loop published.
#include <cmath>
#include <mutex>
#include <utility>

#include "hardware/Global.h"

// Positions held by the old input are released before the new input and map take over, since their
// note-offs can no longer arrive. A null input leaves the loop nothing to poll.
void CGlobal::SetMidiInput(std::unique_ptr<midi::IMidiInput> pInput, const CMidiMap& map) {
    // Declared ahead of the lock guard and so destroyed after it: the old input closes once the
    // controller lock is free, without holding up the work loop.
    std::unique_ptr<midi::IMidiInput> pOld;
    std::lock_guard g(m_csGlobal);
    ReleaseMidiHeld();
    pOld = std::move(m_pMidiInput);
    m_pMidiInput = std::move(pInput);
    m_MidiMap = map;
}

void CGlobal::ReleaseMidiHeld() {
    // Each flag is cleared before its ChangeBeam, so a second call finds nothing left to release.
    for (DWORD u = 0; u < kMaxUnits; ++u)
        for (DWORD b = 0; b < kBeamsPerUnit; ++b)
            if (std::exchange(m_abMidiHeld[u][b], false))
                ChangeBeam(kMidiInputSource, static_cast<LONG>(u), static_cast<LONG>(b), false);
}

bool CGlobal::HasMidiInput() const {
    std::lock_guard g(m_csGlobal);
    return m_pMidiInput != nullptr;
}

void CGlobal::ProcessMidiInput() {
    if (!m_pMidiInput) return;
    midi::MidiEvent e;
    while (m_pMidiInput->Receive(&e)) {
        const CMidiMap::Action a = m_MidiMap.Map(e);
        switch (a.kind) {
            case CMidiMap::Action::kBeam: {
                // The map yields units 0..1 and beams 0..7, which keeps the index in bounds. Two
                // notes on one position, sent on, on, off, off, break it at the first on and
                // release it at the first off.
                bool& bHeld = m_abMidiHeld[a.lUnit][a.lBeam];
                if (bHeld == a.bOn) break;  // two notes on one position, or a stray note-off
                bHeld = a.bOn;
                ChangeBeam(kMidiInputSource, a.lUnit, a.lBeam, a.bOn);
                if (m_pProgram) {
                    // Swapped beams exchange units 0 and 1 for the keystroke; ChangeBeam above
                    // gets the unit as mapped.
                    const DWORD k =
                        static_cast<DWORD>(m_pProgram->AreBeamsSwapped() ? 1 - a.lUnit : a.lUnit);
                    m_KeyStroker.SendKey(k, static_cast<DWORD>(a.lBeam), a.bOn);
                }
                m_bTouched = true;
                break;
            }
            case CMidiMap::Action::kVolume:
                // A knob moved by 3 at one step per value arrives as a delta of 24.
                if (m_pProgram) ProgramMasterVolume(a.lSteps * 8);
                m_bTouched = true;
                break;
            case CMidiMap::Action::kProgramUp:
            case CMidiMap::Action::kProgramDown:
                // As a unit's button: the press counts, the release only re-arms.
                if (a.bOn) SetProgramInc(a.kind == CMidiMap::Action::kProgramUp ? 0 : 2);
                m_bTouched = true;
                break;
            case CMidiMap::Action::kNone:
                break;
        }
    }
}

// The JACK calls come before the lock, so a slow server does not stall the work loop on it. The
// stored client and role change only on success; kNone with an empty clock name stores null and
// ends the sharing.
bool CGlobal::ShareTempo(Transport role, const std::string& clockOutput, std::string* pWhy) {
    std::shared_ptr<midi::CJackClient> pClient;
    if (role != Transport::kNone || !clockOutput.empty()) {
        pClient = midi::CJackClient::Get(pWhy);
        if (!pClient) return false;
        const midi::CJackClient::Transport jackRole =
            role == Transport::kMaster   ? midi::CJackClient::Transport::kMaster
            : role == Transport::kFollow ? midi::CJackClient::Transport::kFollow
                                         : midi::CJackClient::Transport::kNone;
        if (!pClient->SetTransport(jackRole)) {
            if (pWhy) *pWhy = "another client is the JACK timebase master";
            return false;
        }
        int port = -1;
        if (!clockOutput.empty() && (port = pClient->AddMidiOutput(clockOutput)) < 0) {
            if (pWhy) *pWhy = "the JACK server refused the MIDI port " + clockOutput;
            return false;
        }
        pClient->SetClockOutput(port);
    }
    std::lock_guard g(m_csGlobal);
    // Only a client being replaced or dropped is reset. The same client has just received its new
    // role and port, and a reset would undo them.
    if (m_pTempoClient && m_pTempoClient != pClient) {
        m_pTempoClient->SetTransport(midi::CJackClient::Transport::kNone);
        m_pTempoClient->SetClockOutput(-1);
    }
    m_pTempoClient = std::move(pClient);
    m_eTransport = role;
    return true;
}

void CGlobal::ShareSongPosition() {
    if (!m_pTempoClient || !m_pProgram) return;
    IActiveProgram::SongClock clock;
    m_pProgram->GetSongClock(&clock);
    if (m_eTransport == Transport::kFollow) {
        // Without a server tempo the song keeps its own. At 120, a server value of 120.005 is
        // ignored and 120.5 is followed.
        double bpm = 0;
        // A hundredth of a beat a minute is below hearing; closer, the control would hunt.
        if (m_pTempoClient->ServerQuarterBpm(&bpm) && std::fabs(bpm - clock.dQuarterBpm) > 0.01) {
            m_pProgram->FollowTempoBPM(static_cast<float>(bpm));
            // Read again so that the position published below carries the tempo just set.
            m_pProgram->GetSongClock(&clock);
        }
    }
    midi::SongPosition p;
    p.playing = clock.bPlaying;
    p.quarterBpm = clock.dQuarterBpm;
    p.beatsPerBar = static_cast<int>(clock.dwBeatsPerMeasure);
    p.beatType = static_cast<int>(clock.dwBeatUnit);
    p.at = clock.rtNow;
    p.clocks = clock.mtSinceStart;
    m_pTempoClient->Publish(p);
}
