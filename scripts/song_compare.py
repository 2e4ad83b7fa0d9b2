"""One song of scripts/song-check: the notes `corvel midi --trace` sent against
those python3-mido reads from the file, and our render against fluidsynth's.

    song_compare.py NAME FILE.mid TRACE.txt OURS.wav THEIRS.wav THEIRS_LATE.wav [MARGIN]
    song_compare.py --delay FILE.mid OUT.mid
THEIRS_LATE.wav is fluidsynth's render of the song one tick later: how well
fluidsynth matches itself when only the placing of events on its 64-frame
blocks changes, the floor below which two renders of the same events cannot be
told apart by their envelopes. Prints one line of figures; exit status 1 when a
goal is missed: our envelope correlation at least that floor less MARGIN
(default 0.01). --delay writes the song with every event one tick later."""
import sys
import wave
from collections import defaultdict

import mido
import numpy as np

TOLERANCE_MS = 1.0
WINDOW_MS = 20
PPQ = 768


def file_notes(path):
    """(channel, key, velocity, on_ms, off_ms) as a standard MIDI file player sends them:
    each note-off (or note-on of velocity 0) ends the earliest open note of its key."""
    notes, open_notes = [], defaultdict(list)
    now = 0.0
    for msg in mido.MidiFile(path):
        now += msg.time * 1000.0
        if msg.type == 'note_on' and msg.velocity > 0:
            open_notes[(msg.channel, msg.note)].append((now, msg.velocity))
        elif msg.type in ('note_off', 'note_on'):
            started = open_notes[(msg.channel, msg.note)]
            if started:
                on, vel = started.pop(0)
                notes.append((msg.channel, msg.note, vel, on, now))
    for (ch, key), started in open_notes.items():
        notes.extend((ch, key, vel, on, now) for on, vel in started)
    return notes


class TraceTempo:
    """Music time to milliseconds from the tempo messages of the trace."""

    def __init__(self, points):
        self.points = sorted(points) or [(0, 0.0, 120.0)]

    def ms(self, mt):
        point = self.points[0]
        for p in self.points:
            if p[0] <= mt:
                point = p
        p_mt, p_ms, bpm = point
        return p_ms + (mt - p_mt) * 60000.0 / (bpm * PPQ)


def trace_notes(path):
    notes, tempos = [], []
    with open(path) as f:
        for line in f:
            part = line.split()
            if len(part) < 4:
                continue
            if part[2] == 'tempo':
                tempos.append((int(part[1]), float(part[0]), float(part[4])))
            elif part[2] == 'note':
                notes.append((int(part[3]) % 16, int(part[4]), int(part[5]), float(part[0]),
                              int(part[1]), int(part[6])))
    tempo = TraceTempo(tempos)
    return [(ch, key, vel, on, tempo.ms(mt + dur)) for ch, key, vel, on, mt, dur in notes]


def compare_notes(theirs, ours):
    """Largest start and end errors (ms) of the notes matched, and how many of
    theirs found no note of ours within the tolerance."""
    theirs = sorted(theirs, key=lambda n: (n[3], n[0], n[1]))
    ours = sorted(ours, key=lambda n: (n[3], n[0], n[1]))
    if not theirs or not ours:
        return 0.0, 0.0, len(theirs), len(ours)
    offset = ours[0][3] - theirs[0][3]  # where the song's time 0 fell in ours
    by_key = defaultdict(list)
    for n in ours:
        by_key[(n[0], n[1], n[2])].append([n[3] - offset, n[4] - offset, False])
    worst_on = worst_off = 0.0
    missing = 0
    for ch, key, vel, on, off in theirs:
        best = None
        for cand in by_key[(ch, key, vel)]:
            if not cand[2] and abs(cand[0] - on) <= TOLERANCE_MS and (
                    best is None or abs(cand[0] - on) < abs(best[0] - on)):
                best = cand
        if best is None:
            missing += 1
            continue
        best[2] = True
        worst_on = max(worst_on, abs(best[0] - on))
        worst_off = max(worst_off, abs(best[1] - off))
    extra = sum(1 for c in by_key.values() for n in c if not n[2])
    return worst_on, worst_off, missing, extra


def read_mono(path):
    with wave.open(path) as w:
        rate, channels = w.getframerate(), w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)
    data = data.reshape(-1, channels).mean(axis=1) / 32768.0
    return data, rate


def envelope(x, frames):
    n = len(x) // frames
    return np.sqrt((x[:n * frames].reshape(n, frames) ** 2).mean(axis=1))


def compare_renders(ours_path, theirs_path):
    ours, rate = read_mono(ours_path)
    theirs, _ = read_mono(theirs_path)
    # Both begin at the music's time 0; find how the players' starts differ, to the
    # millisecond (a positive lag: ours sounds later).
    ms = rate // 1000
    fine_ours, fine_theirs = envelope(ours, ms), envelope(theirs, ms)
    span = min(len(fine_theirs), 20000)
    best_lag, best_r = 0, -2.0
    for lag in range(-50, 51):
        a = fine_ours[max(lag, 0):max(lag, 0) + span]
        b = fine_theirs[max(-lag, 0):max(-lag, 0) + len(a)]
        a = a[:len(b)]
        if len(a) < 100:
            continue
        r = np.corrcoef(a, b)[0, 1]
        if r > best_r:
            best_lag, best_r = lag, r
    # Then to a few frames: a lag on the millisecond grid alone moves the score by
    # as much as the players' differences do.
    def score(lag):
        a = envelope(ours[max(lag, 0):], ms)[:span]
        b = envelope(theirs[max(-lag, 0):], ms)[:len(a)]
        return np.corrcoef(a[:len(b)], b)[0, 1]
    frames = max(range(best_lag * ms - ms, best_lag * ms + ms + 1, 4), key=score)
    best_lag = frames / ms
    ours = ours[max(frames, 0):]
    theirs = theirs[max(-frames, 0):]
    n = min(len(ours), len(theirs))
    a = envelope(ours[:n], rate * WINDOW_MS // 1000)
    b = envelope(theirs[:n], rate * WINDOW_MS // 1000)
    # Up to the end of the music: past it both only ring out.
    loud = np.nonzero(np.maximum(a, b) > 1e-4)[0]
    end = loud[-1] + 1 if len(loud) else len(a)
    a, b = a[:end], b[:end]
    correlation = float(np.corrcoef(a, b)[0, 1])
    level = float(np.sqrt((a ** 2).mean() / (b ** 2).mean()))
    return correlation, level, best_lag


def delay_one_tick(path, out):
    song = mido.MidiFile(path)
    for track in song.tracks:
        for msg in track:
            msg.time += 1  # the first event of each track: all that follow move with it
            break
    song.save(out)


def main():
    if sys.argv[1] == '--delay':
        delay_one_tick(sys.argv[2], sys.argv[3])
        return 0
    name, midi, trace, ours_wav, theirs_wav, late_wav = sys.argv[1:7]
    margin = float(sys.argv[7]) if len(sys.argv) > 7 else 0.01
    theirs = file_notes(midi)
    ours = trace_notes(trace)
    worst_on, worst_off, missing, extra = compare_notes(theirs, ours)
    correlation, level, lag = compare_renders(ours_wav, theirs_wav)
    floor, _, _ = compare_renders(late_wav, theirs_wav)
    ok = (missing == 0 and extra == 0 and worst_on <= TOLERANCE_MS and worst_off <= TOLERANCE_MS
          and correlation >= floor - margin and abs(level - 1.0) <= 0.05)
    print(f'{name}: notes {len(theirs)} file / {len(ours)} ours, missing {missing}, extra {extra}, '
          f'worst start {worst_on:.3f} ms, worst end {worst_off:.3f} ms; '
          f'envelope correlation {correlation:.5f}, fluidsynth one tick later {floor:.5f} '
          f'(ours {correlation - floor:+.5f}), level ratio {level:.4f} (lag {lag:.2f} ms) '
          f'{"ok" if ok else "MISSED"}')
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
