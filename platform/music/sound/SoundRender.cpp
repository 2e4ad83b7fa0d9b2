// The render half of the sound engine: the audio thread's code. It drains the
// command rings, applies commands at their frame and mixes the published bus
// graph; it allocates nothing and takes no lock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/music/sound/SoundBus.h"
#include "platform/music/sound/SoundEngine.h"

namespace music {

// Moves commands from each producer's ring into one heap, with the earliest frame in front. The
// acquire load keeps the reads of m_producers after the count that covers them.
void CSoundEngine::DrainRings() {
    const int n = m_producerCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        Command cmd;
        // Room is tested before Pop, so when the heap is full a command waits in its ring and is
        // not lost. The limit also bounds how far m_pending can grow.
        while (m_pending.size() < kPendingCapacity && m_producers[i]->ring.Pop(&cmd)) {
            // These two kinds take effect as soon as they are seen, so they get the smallest frame
            // and come ahead of any timed command. Apply subtracts blockStart from the frame only
            // for waves, so this value cannot overflow there.
            cmd.frame = cmd.kind == CommandKind::ResetGroup || cmd.kind == CommandKind::BusLevel
                            ? INT64_MIN
                            : TimeToFrame(cmd.time);
            m_pending.push_back(cmd);
            std::push_heap(m_pending.begin(), m_pending.end(), Later{});
        }
    }
}

namespace {
// A bus keeps the channel states of all its synths in one array: channel 3 of synth 1 is at
// kChannelsPerSynth + 3.
std::size_t Slot(const auto& cmd) {
    return static_cast<std::size_t>(cmd.synthIndex * kChannelsPerSynth + cmd.channel);
}
}  // namespace

// Carries out one command. blockStart matters only to WaveStart and WaveStop, which turn their
// frame into an offset within the block.
void CSoundEngine::Apply(const Command& cmd, Frames blockStart) {
    switch (cmd.kind) {
        case CommandKind::Midi: {
            fluid_synth_t* s = cmd.synth;
            const int ch = cmd.channel;
            switch (cmd.status & 0xF0) {
                case 0x80:
                    fluid_synth_noteoff(s, ch, cmd.data1);
                    // `down` mirrors which keys the synth has been told to hold.
                    // ReleaseBeforeStrike relies on it, so every note on and note off here must
                    // update both.
                    cmd.bus->render.channels[Slot(cmd)].down.reset(cmd.data1);
                    break;
                case 0x90:
                    // A note on with velocity 0 is a note off in MIDI.
                    if (cmd.data2) {
                        fluid_synth_noteon(s, ch, cmd.data1, cmd.data2);
                        cmd.bus->render.channels[Slot(cmd)].down.set(cmd.data1);
                    } else {
                        fluid_synth_noteoff(s, ch, cmd.data1);
                        cmd.bus->render.channels[Slot(cmd)].down.reset(cmd.data1);
                    }
                    break;
                case 0xA0:
                    fluid_synth_key_pressure(s, ch, cmd.data1, cmd.data2);
                    break;
                case 0xB0:
                    // Bank select is held back from the synth, whose own reading of it would not
                    // match the router's bank keys. It takes effect at the next program change, as
                    // MIDI expects.
                    if (cmd.data1 == 0 || cmd.data1 == 32) {
                        auto& st = cmd.bus->render.channels[Slot(cmd)];
                        (cmd.data1 == 0 ? st.bankMsb : st.bankLsb) = cmd.data2;
                    } else {
                        fluid_synth_cc(s, ch, cmd.data1, cmd.data2);
                    }
                    break;
                case 0xC0: {
                    const auto& st = cmd.bus->render.channels[Slot(cmd)];
                    // The drum flag comes from the channel, so a bank change cannot turn a drum
                    // channel melodic. Bank MSB 1 and LSB 2 with program 5 select bank key 130,
                    // program 5.
                    const Patch p = MakePatch(st.drum, st.bankMsb, st.bankLsb, cmd.data1);
                    fluid_synth_program_select(s, ch, cmd.routerId, CSoundFontBank::BankKey(p),
                                               cmd.data1);
                    break;
                }
                case 0xD0:
                    fluid_synth_channel_pressure(s, ch, cmd.data1);
                    break;
                case 0xE0:
                    // Two 7-bit halves, low one first: data1 0 and data2 64 give 8192, the centre
                    // of the wheel.
                    fluid_synth_pitch_bend(s, ch, cmd.data1 | (cmd.data2 << 7));
                    break;
                default:
                    break;
            }
            break;
        }
        case CommandKind::SysEx:
            // The synthesizer takes the bytes between F0 and F7.
            fluid_synth_sysex(cmd.synth, reinterpret_cast<const char*>(cmd.sysex.data() + 1),
                              cmd.sysexLength - 2, nullptr, nullptr, nullptr, 0);
            break;
        case CommandKind::Patch: {
            const bool drum = (cmd.patch & kDrumBit) != 0;
            // The bank is recorded as well as selected, so a later plain program change stays in
            // this bank and kit.
            auto& st = cmd.bus->render.channels[Slot(cmd)];
            st.drum = drum;
            st.bankMsb = static_cast<BYTE>((cmd.patch >> 16) & 0x7F);
            st.bankLsb = static_cast<BYTE>((cmd.patch >> 8) & 0x7F);
            fluid_synth_set_channel_type(cmd.synth, cmd.channel,
                                         drum ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
            fluid_synth_program_select(cmd.synth, cmd.channel, cmd.routerId,
                                       CSoundFontBank::BankKey(cmd.patch),
                                       static_cast<int>(cmd.patch & 0x7F));
            break;
        }
        case CommandKind::ResetGroup:
            // Sets sixteen channels, counted from cmd.channel, back to program 0 of bank 0, with
            // the tenth as drums. For a group starting at 16 these are channels 16 to 31, and 25
            // is the drum channel.
            for (int i = 0; i < 16; ++i) {
                const int ch = cmd.channel + i;
                cmd.bus->render.channels[Slot(cmd) + static_cast<std::size_t>(i)] =
                    Bus::Render::ChannelState{0, 0, i == 9, {}};
                const Patch p = i == 9 ? kDrumBit : 0u;
                fluid_synth_set_channel_type(cmd.synth, ch,
                                             i == 9 ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
                fluid_synth_program_select(cmd.synth, ch, cmd.routerId, CSoundFontBank::BankKey(p),
                                           0);
            }
            break;
        case CommandKind::WaveStart: {
            Bus* bus = cmd.bus;
            Voice* v = cmd.voice;
            // A command that comes late has a frame before the block, and the clamp starts it at
            // offset 0.
            v->startOffset =
                static_cast<int>(std::clamp<Frames>(cmd.frame - blockStart, 0, kBlockFrames - 1));
            // With the bus full the voice goes straight back through the return ring unheard. This
            // thread hands voices back and never frees one.
            if (bus->render.voiceCount < kMaxVoicesPerBus)
                bus->render.voices[bus->render.voiceCount++] = v;
            else
                m_returnRing->Push(v);
            break;
        }
        case CommandKind::WaveStop: {
            const Graph* g = m_graph.Load();
            // The command carries just a voice id, so the buses of the graph are searched. A voice
            // that has already ended is not found, and nothing happens.
            for (const auto& e : g->entries) {
                Bus& b = *e.bus;
                for (int i = 0; i < b.render.voiceCount; ++i)
                    if (b.render.voices[i]->id == cmd.voiceId) {
                        // Plays up to its stop frame in this block, then goes.
                        b.render.voices[i]->stopOffset = static_cast<int>(
                            std::clamp<Frames>(cmd.frame - blockStart, 0, kBlockFrames));
                        break;
                    }
            }
            break;
        }
        case CommandKind::BusLevel: {
            Bus& b = *cmd.bus;
            b.render.targetCb = cmd.level;
            // A ramp starts from the current level, so a command arriving in the middle of another
            // ramp causes no jump. Zero frames sets level and gain at once and avoids dividing by
            // zero.
            b.render.rampLeft = cmd.rampFrames;
            if (b.render.rampLeft == 0) {
                b.render.levelCb = b.render.targetCb;
                b.render.stepCb = 0;
                b.render.levelGain = CentibelsToGain(static_cast<LONG>(b.render.levelCb));
            } else {
                b.render.stepCb =
                    (b.render.targetCb - b.render.levelCb) / static_cast<double>(b.render.rampLeft);
            }
            break;
        }
        case CommandKind::AllOff: {
            const Graph* g = m_graph.Load();
            for (const auto& e : g->entries) {
                // Silences the synths only, on all channels (-1). Waves in render.voices play on.
                for (auto& s : e.bus->synths)
                    if (fluid_synth_t* synth = s.load(std::memory_order_acquire))
                        fluid_synth_all_sounds_off(synth, -1);
                for (auto& st : e.bus->render.channels) st.down.reset();
            }
            break;
        }
    }
}

// Renders one block of a bus at its own rate: synths first, then waves on top. The buffers are
// cleared beforehand because fluid_synth_process adds to what they hold.
void CSoundEngine::RenderBusSource(Bus& bus, float* left, float* right) {
    std::fill(left, left + kBlockFrames, 0.0f);
    std::fill(right, right + kBlockFrames, 0.0f);
    // Reverb and chorus (when a synth has them on) mix into the dry signal.
    float* outs[2] = {left, right};
    for (auto& s : bus.synths)
        if (fluid_synth_t* synth = s.load(std::memory_order_acquire))
            fluid_synth_process(synth, kBlockFrames, bus.synthEffects ? 2 : 0, outs, 2, outs);
    for (int i = 0; i < bus.render.voiceCount;) {
        Voice* v = bus.render.voices[i];
        bool done = false;
        const int end = v->stopOffset;
        for (int f = v->startOffset; f < end; ++f) {
            // The position is fractional, and the sample is read between two frames: at 2.25 it is
            // three quarters of frame 2 and one quarter of frame 3.
            const Frames idx = static_cast<Frames>(v->position);
            if (idx >= v->frames) {
                done = true;
                break;
            }
            const float frac = static_cast<float>(v->position - static_cast<double>(idx));
            // The last frame has no successor, so it is blended with itself and nothing past the
            // end is read.
            const Frames next = idx + 1 < v->frames ? idx + 1 : idx;
            const float* a = v->samples + idx * v->channels;
            const float* b = v->samples + next * v->channels;
            const float l = a[0] + (b[0] - a[0]) * frac;
            // A mono wave goes to both sides, and channels beyond the second are not read.
            const float r = v->channels >= 2 ? a[1] + (b[1] - a[1]) * frac : l;
            left[f] += l * v->gain;
            right[f] += r * v->gain;
            v->position += v->step;
        }
        // The offset applied to the block the wave began in; from the next block on it plays from
        // the first frame.
        v->startOffset = 0;
        // A stop offset inside the block or the end of the samples retires the voice. The last
        // voice takes its place and i stays put, so the moved one is still rendered in this block.
        if (done || end < kBlockFrames || static_cast<Frames>(v->position) >= v->frames) {
            m_returnRing->Push(v);
            bus.render.voices[i] = bus.render.voices[--bus.render.voiceCount];
        } else {
            ++i;
        }
    }
}

// Fills render.left and render.right with one output block. It renders directly when the rates
// agree or there is no converter, and otherwise through the converter and a queue of source
// frames.
void CSoundEngine::RenderBus(Bus& bus) {
    const DWORD freq = bus.frequency.load(std::memory_order_relaxed);
    if (freq == m_options.sampleRate || !bus.render.src) {
        // Clearing the flag makes a later change of rate start with a fresh converter, without
        // history from before.
        bus.render.resampling = false;
        RenderBusSource(bus, bus.render.left.data(), bus.render.right.data());
        return;
    }
    if (!bus.render.resampling) {
        src_reset(bus.render.src.get());
        bus.render.fifoFrames = 0;
        bus.render.fifoPos = 0;
        bus.render.resampling = true;
    }
    // The stream plays at freq: more (or fewer) source frames per output block.
    const double ratio = static_cast<double>(m_options.sampleRate) / freq;
    long produced = 0;
    // The guard ends the loop should the converter neither take nor give frames, so the audio
    // thread cannot hang here.
    for (int guard = 0; produced < kBlockFrames && guard < 64; ++guard) {
        // A new source block is rendered only when the last is used up. What the converter leaves
        // over stays in the queue for the next call, so no source frame is skipped or played
        // twice.
        if (bus.render.fifoFrames == 0) {
            RenderBusSource(bus, bus.render.srcLeft.data(), bus.render.srcRight.data());
            for (int f = 0; f < kBlockFrames; ++f) {
                bus.render.fifo[2 * f] = bus.render.srcLeft[f];
                bus.render.fifo[2 * f + 1] = bus.render.srcRight[f];
            }
            bus.render.fifoPos = 0;
            bus.render.fifoFrames = kBlockFrames;
        }
        SRC_DATA d{};
        d.data_in = bus.render.fifo.data() + 2 * bus.render.fifoPos;
        d.input_frames = bus.render.fifoFrames;
        d.data_out = bus.render.resampled.data() + 2 * produced;
        d.output_frames = kBlockFrames - produced;
        d.src_ratio = ratio;
        if (src_process(bus.render.src.get(), &d) != 0) break;
        bus.render.fifoPos += d.input_frames_used;
        bus.render.fifoFrames -= d.input_frames_used;
        produced += d.output_frames_gen;
    }
    // If the converter failed or came up short, the rest of the block is silence and not old
    // samples.
    for (long f = 0; f < kBlockFrames; ++f) {
        bus.render.left[f] = f < produced ? bus.render.resampled[2 * f] : 0.0f;
        bus.render.right[f] = f < produced ? bus.render.resampled[2 * f + 1] : 0.0f;
    }
}

// Gives one gain for each frame of the block and moves the ramp on. A ramp from 0 to -600
// centibels over three blocks ends them at -200, -400 and -600.
const float* CSoundEngine::BusGains(Bus& bus) {
    float* g = bus.render.gains.data();
    if (bus.render.rampLeft == 0) {
        std::fill(g, g + kBlockFrames, bus.render.levelGain);
        return g;
    }
    // Even steps of decibels from block to block, a straight line of gain within one.
    const Frames n = std::min<Frames>(bus.render.rampLeft, kBlockFrames);
    const float from = bus.render.levelGain;
    // The last step takes the target itself, so rounding in the repeated additions cannot leave
    // the level slightly off.
    bus.render.rampLeft -= n;
    bus.render.levelCb =
        bus.render.rampLeft == 0 ? bus.render.targetCb : bus.render.levelCb + bus.render.stepCb * n;
    const float to = CentibelsToGain(static_cast<LONG>(std::lrint(bus.render.levelCb)));
    // A ramp that ends inside the block reaches its gain at frame n - 1 and holds it from there.
    for (Frames f = 0; f < kBlockFrames; ++f)
        g[f] = f < n ? from + (to - from) * static_cast<float>(f + 1) / static_cast<float>(n) : to;
    bus.render.levelGain = to;
    return g;
}

// A key struck while it still sounds, with a release of that key due at the same
// time (within a block either way, whatever order the two were sent in or the
// rounding of their frames): the release ends the earlier note first, or the
// synthesizer would end the new one at once.
void CSoundEngine::ReleaseBeforeStrike(const Command& on) {
    // If the key is not held, a release close by belongs to the new note and has to stay after it.
    if (!on.bus->render.channels[Slot(on)].down.test(on.data1)) return;
    auto same = [&](const Command& c) {
        // Both forms of note off count. The upper limit leaves later releases to the new note:
        // with blocks of 64 frames and a strike at 1000, a release at 1010 matches and one at 1100
        // does not.
        const bool off = c.kind == CommandKind::Midi &&
                         ((c.status & 0xF0) == 0x80 || ((c.status & 0xF0) == 0x90 && !c.data2));
        return !c.applied && off && c.bus == on.bus && c.synthIndex == on.synthIndex &&
               c.channel == on.channel && c.data1 == on.data1 && c.frame <= on.frame + kBlockFrames;
    };
    // Deferred commands left the heap earlier, so a match here is no later than any in m_pending.
    // They are also in frame order, so the first match is the earliest.
    for (auto it = m_deferred.begin(); it != m_deferred.end(); ++it)
        if (same(*it)) {
            Apply(*it, 0);
            m_deferred.erase(it);
            return;
        }
    // Only the front of a heap is in order, so the whole array is searched for the earliest match.
    Command* first = nullptr;
    for (Command& c : m_pending)
        if (same(c) && (!first || c.frame < first->frame)) first = &c;
    if (!first) return;
    Apply(*first, 0);
    first->applied = true;  // its heap position stays; it is skipped when it comes up
}

// Makes one block: take in commands, drop those of vanished buses, refresh programs, apply what is
// due, then render, mix and report the graph read. Commands come before rendering, since the
// synths sound them from the start of the block.
void CSoundEngine::RenderBlock(float* out) {
    const Graph* graph = m_graph.Load();
    const Frames blockStart = m_frame;
    const Frames blockEnd = blockStart + kBlockFrames;
    DrainRings();
    const std::uint64_t generation = graph ? graph->generation : 0;
    if (generation != m_lastGeneration) {
        // Events for buses the new graph dropped would outlive them: they go now,
        // before this thread reports the generation that lets the buses be freed.
        auto gone = [&](const Command& c) {
            // The bus is matched by id and c.bus is only tested for null, so this does not touch
            // the bus itself. Commands without a bus are kept.
            if (!c.bus || !graph) return false;
            for (const auto& e : graph->entries)
                if (e.bus->id == c.busId) return false;
            return true;
        };
        // The voices are handed back before the erase, while the commands still hold their
        // pointers.
        for (const Command& c : m_pending)
            if (gone(c) && c.kind == CommandKind::WaveStart) m_returnRing->Push(c.voice);
        m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), gone), m_pending.end());
        // Removing entries from the middle breaks the heap order, which the next push or pop
        // depends on.
        std::make_heap(m_pending.begin(), m_pending.end(), Later{});
        m_lastGeneration = generation;
    }
    const std::uint64_t fonts = m_bank.Generation();
    if (fonts != m_fontGeneration && graph) {
        // A download or unload changes what a patch plays: channels select their program again.
        m_fontGeneration = fonts;
        for (const auto& e : graph->entries)
            for (std::size_t i = 0; i < e.bus->synths.size(); ++i) {
                fluid_synth_t* s = e.bus->synths[i].load(std::memory_order_acquire);
                if (!s) continue;
                const int router = e.bus->routerIds[i];
                for (int ch = 0; ch < kChannelsPerSynth; ++ch) {
                    int sfont = 0, bank = 0, program = 0;
                    // Selecting the same bank and program again makes the synth ask the router
                    // anew, which finds the new table. A channel playing from another font is left
                    // alone.
                    if (fluid_synth_get_program(s, ch, &sfont, &bank, &program) == FLUID_OK &&
                        sfont == router)
                        fluid_synth_program_select(s, ch, router, bank, program);
                }
            }
    }
    // Synth events go to the nearest block boundary; waves start on their frame.
    m_deferred.clear();
    while (!m_pending.empty() && m_pending.front().frame < blockEnd) {
        std::pop_heap(m_pending.begin(), m_pending.end(), Later{});
        Command cmd = m_pending.back();
        m_pending.pop_back();
        // ReleaseBeforeStrike has already carried this one out.
        if (cmd.applied) continue;
        const bool exact = cmd.kind == CommandKind::WaveStart || cmd.kind == CommandKind::WaveStop;
        // In blocks of 64 frames, an event at offset 31 is applied now and one at 32 waits for the
        // next block. It cannot go straight back into the heap: its frame is still below blockEnd,
        // so this loop would pop it again and again.
        if (!exact && cmd.frame >= blockStart + kBlockFrames / 2) {
            m_deferred.push_back(cmd);
            continue;
        }
        if (cmd.kind == CommandKind::Midi && (cmd.status & 0xF0) == 0x90 && cmd.data2)
            ReleaseBeforeStrike(cmd);
        Apply(cmd, blockStart);
    }
    for (const Command& cmd : m_deferred) {
        m_pending.push_back(cmd);
        std::push_heap(m_pending.begin(), m_pending.end(), Later{});
    }

    std::fill(out, out + 2 * kBlockFrames, 0.0f);
    // The master volume is the synthesizer's own level: effects get the attenuated
    // signal. Mix-ins only carry what already passed it.
    // A change of the master volume glides over one block instead of stepping
    // (the volume knob moves it in small steps while music plays).
    const float master = m_masterGain.load(std::memory_order_relaxed);
    if (m_lastMaster < 0) m_lastMaster = master;  // the first block starts where it is set
    for (int f = 0; f < kBlockFrames; ++f)
        m_masterGains[f] = m_lastMaster + (master - m_lastMaster) * static_cast<float>(f + 1) /
                                              static_cast<float>(kBlockFrames);
    m_lastMaster = master;
    if (graph) {
        for (const auto& e : graph->entries) {
            Bus& bus = *e.bus;
            // A mix-in renders nothing itself; it is filled by the sends further down.
            if (e.bus->mixin) continue;
            RenderBus(bus);
            for (int f = 0; f < kBlockFrames; ++f) {
                bus.render.left[f] *= m_masterGains[f];
                bus.render.right[f] *= m_masterGains[f];
            }
        }
        // Buses carrying another's channels too, before any effect has run.
        for (const auto& e : graph->entries)
            if (e.mirrorIndex >= 0) {
                const Bus& from = *graph->entries[static_cast<std::size_t>(e.mirrorIndex)].bus;
                for (int f = 0; f < kBlockFrames; ++f) {
                    e.bus->render.left[f] += from.render.left[f];
                    e.bus->render.right[f] += from.render.right[f];
                }
            }
        // Mix-ins still hold the last block's sum and must be emptied before the first send adds
        // to them.
        for (auto& e : graph->entries)
            if (e.bus->mixin) {
                std::fill(e.bus->render.left.begin(), e.bus->render.left.end(), 0.0f);
                std::fill(e.bus->render.right.begin(), e.bus->render.right.end(), 0.0f);
            }
        const os::ClockTicks blockTime = FrameToTime(blockStart);
        int voices = 0;
        for (const auto& e : graph->entries) {
            Bus& bus = *e.bus;
            voices += bus.render.voiceCount;
            if (!e.effects.empty()) {
                // Effects work in place on interleaved 16-bit samples. The clamp keeps a loud
                // signal from wrapping round in the conversion. The effects run in list order,
                // each on the output of the one before.
                for (int f = 0; f < kBlockFrames; ++f) {
                    bus.render.pcm[2 * f] = static_cast<std::int16_t>(
                        std::lrint(std::clamp(bus.render.left[f], -1.0f, 1.0f) * 32767.0f));
                    bus.render.pcm[2 * f + 1] = static_cast<std::int16_t>(
                        std::lrint(std::clamp(bus.render.right[f], -1.0f, 1.0f) * 32767.0f));
                }
                for (IMediaObjectInPlace* fx : e.effects)
                    fx->Process(sizeof(std::int16_t) * 2 * kBlockFrames,
                                reinterpret_cast<BYTE*>(bus.render.pcm.data()), blockTime, 0);
                for (int f = 0; f < kBlockFrames; ++f) {
                    bus.render.left[f] = bus.render.pcm[2 * f] / 32768.0f;
                    bus.render.right[f] = bus.render.pcm[2 * f + 1] / 32768.0f;
                }
            }
            if (bus.mono)
                for (int f = 0; f < kBlockFrames; ++f)
                    bus.render.left[f] = bus.render.right[f] =
                        0.5f * (bus.render.left[f] + bus.render.right[f]);
            // Taken before the test for an active bus, so a level ramp keeps moving while the bus
            // is switched off.
            const float* gains = BusGains(bus);
            if (!bus.active.load(std::memory_order_relaxed)) continue;
            for (int f = 0; f < kBlockFrames; ++f) {
                out[2 * f] += bus.render.left[f] * gains[f];
                out[2 * f + 1] += bus.render.right[f] * gains[f];
            }
            // The send carries the signal after effects and gain. The target is heard in this
            // block only if it comes after its sender in entries, as the loop visits each bus
            // once.
            if (e.sendIndex >= 0) {
                Bus& target = *graph->entries[static_cast<std::size_t>(e.sendIndex)].bus;
                for (int f = 0; f < kBlockFrames; ++f) {
                    target.render.left[f] += bus.render.left[f] * gains[f] * e.sendGain;
                    target.render.right[f] += bus.render.right[f] * gains[f] * e.sendGain;
                }
            }
        }
        m_activeVoices.store(voices, std::memory_order_relaxed);
        int synthVoices = 0;
        for (const auto& e : graph->entries)
            for (auto& s : e.bus->synths)
                if (fluid_synth_t* synth = s.load(std::memory_order_acquire))
                    synthVoices += fluid_synth_get_active_voice_count(synth);
        m_activeSynthVoices.store(synthVoices, std::memory_order_relaxed);
        // Last use of the graph in this block; once reported, older graphs may be freed.
        m_graph.ReportRead(*graph);
    }
    m_frame = blockEnd;
}

// Serves requests of any length from whole blocks. If a block were 64 frames, a request for 100
// would take one block and 36 frames of a second, leaving 28 for the next call. m_rendering is
// above zero for the length of the call.
void CSoundEngine::Render(float* interleaved, int frames) {
    m_rendering.fetch_add(1, std::memory_order_seq_cst);
    while (frames > 0) {
        if (m_blockUsed == kBlockFrames) {
            RenderBlock(m_block.data());
            m_blockUsed = 0;
        }
        const int n = std::min(frames, kBlockFrames - m_blockUsed);
        std::memcpy(interleaved, m_block.data() + 2 * m_blockUsed, sizeof(float) * 2 * n);
        m_blockUsed += n;
        interleaved += 2 * n;
        frames -= n;
        // Added only after the copy, piece by piece, so the count never runs ahead of what has
        // been written to the caller's buffer.
        m_framesRendered.fetch_add(n, std::memory_order_release);
    }
    m_rendering.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace music
