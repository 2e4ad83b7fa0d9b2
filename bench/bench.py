#!/usr/bin/env python3
"""Every benchmark program and side-by-side figure of the project, in one table.

    bench/bench.py [BUILD_DIR] [--runs N] [--cpu N] [--quick]

Whole-process figures run ours and the reference in turn (ours, theirs, ours,
...) on one pinned processor, and quote medians: the ratio is the median of the
pairs' ratios, so the machine's drift during the run moves both alike. Peak is
the largest resident set of the process. Google Benchmark programs run pinned
too; their full output goes into BUILD_DIR/bench-logs/. --quick: 3 runs and a
1-minute demo instead of 5 minutes (a smoke run, not the figures).
"""
import argparse
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RATE = 44100
BLOCK = 64
FONTS = ['/usr/share/sounds/sf2/default-GM.sf2', '/usr/share/sounds/sf2/TimGM6mb.sf2']
SONGS = ['midnight_snow_run', 'keep_on_rolling', 'tttheme2', 'be_sharp_bw_redfarn',
         'busy_schedule']
SONG_DIR = 'usr/share/games/openttd/baseset/openmsx'


def fluidsynth(font, midi, out, extra=()):
    # As scripts/song-check and bench/render.sh: no reverb or chorus, 100 voices, one core.
    return ['fluidsynth', '-ni', '-q', '-F', out, '-r', str(RATE), '-O', 's16', '-T', 'wav',
            '-R', '0', '-C', '0', '-g', '0.2', '-o', 'synth.polyphony=100',
            '-o', 'synth.cpu-cores=1', *extra, font, midi]


class Runner:
    def __init__(self, cpu, log):
        self.cpu = cpu
        self.log = log

    def once(self, cmd, env=None):
        """Wall seconds and peak resident KiB of one whole process."""
        start = time.monotonic()
        with open(self.log, 'ab') as log:
            proc = subprocess.Popen(cmd, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                    env=env, preexec_fn=lambda: os.sched_setaffinity(0, {self.cpu}))
            _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            raise RuntimeError(f'{cmd[0]} failed ({proc.returncode}): see {self.log}')
        return wall, usage.ru_maxrss

    def pairs(self, ours, theirs, runs, env=None):
        """Medians of ours and theirs (seconds, KiB) and of the pairs' ratios."""
        self.once(ours, env)  # warm the page cache for both
        self.once(theirs)
        a, b = [], []
        for _ in range(runs):
            a.append(self.once(ours, env))
            b.append(self.once(theirs))
        med = statistics.median
        return {'ours': med(x[0] for x in a), 'theirs': med(x[0] for x in b),
                'ratio': med(x[0] / y[0] for x, y in zip(a, b)),
                'ours_peak': med(x[1] for x in a), 'theirs_peak': med(x[1] for x in b),
                'peak_ratio': med(x[1] / y[1] for x, y in zip(a, b))}

    def benchmark(self, program, name, extra=()):
        """A Google Benchmark program's results by name (real time in its unit)."""
        out = subprocess.run([program, '--benchmark_format=json', *extra], capture_output=True,
                             text=True, preexec_fn=lambda: os.sched_setaffinity(0, {self.cpu}))
        with open(self.log, 'a') as log:
            log.write(out.stderr)
        logs = os.path.join(os.path.dirname(self.log), name + '.json')
        with open(logs, 'w') as f:
            f.write(out.stdout)
        if out.returncode != 0:
            raise RuntimeError(f'{name} failed: see {logs}')
        return {b['name']: b for b in json.loads(out.stdout)['benchmarks']}


def midi_file(path, notes, seconds_per_quarter=0.5):
    """A format-0 MIDI file of (start quarter, length quarters, key) on channel 1, piano."""
    ppq = 480
    events = [(0, bytes([0xC1, 0]))]
    for start, length, key in notes:
        events.append((int(start * ppq), bytes([0x91, key, 100])))
        events.append((int((start + length) * ppq), bytes([0x81, key, 0])))
    events.sort(key=lambda e: e[0])
    track, now = bytearray(), 0
    tempo = int(seconds_per_quarter * 1e6)
    track += b'\x00\xff\x51\x03' + tempo.to_bytes(3, 'big')
    for tick, data in events:
        delta, var = tick - now, bytearray([(tick - now) & 0x7F])
        delta >>= 7
        while delta:
            var.insert(0, 0x80 | (delta & 0x7F))
            delta >>= 7
        track += var + data
        now = tick
    track += b'\x00\xff\x2f\x00'
    with open(path, 'wb') as f:
        f.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, ppq))
        f.write(b'MTrk' + struct.pack('>I', len(track)) + track)


def long_demo_script(demo_script, seconds):
    """The demo's performance by hand, repeated for `seconds`: its breaks, releases
    and host calls between the song's start and its end, then the song's end."""
    lines = []
    for line in open(demo_script):
        words = line.split('#')[0].split()
        if words and 1000 <= int(words[0]) < 32000:
            lines.append((int(words[0]), ' '.join(words[1:])))
    period, out = 31000, ['0 master -300']
    for k in range((seconds * 1000 - 2000) // period):
        out += [f'{t + k * period} {rest}' for t, rest in lines]
    end = seconds * 1000 - 1000
    out += [f'{end} off 2 0 8', f'{end + 50} on 2 0 8', f'{end + 150} off 2 0 8']
    return '\n'.join(out) + '\n', sum(' break ' in f' {l} ' for l in out)


def one_note_program(folder):
    """A program of one master beam playing one piano note, started by activation
    (which starts the song a little way in: the note comes after the first beat)."""
    midi_file(os.path.join(folder, 'note.mid'), [(1, 1, 60)])
    with open(os.path.join(folder, 'One.xml'), 'w') as f:
        f.write('<?xml version="1.0" standalone="no" ?>\n'
                '<Program UseBundle="0" Name="One" BPM="4" Beat="4" Tempo="0.000000" '
                'TempoRange="1.000000" NominalBPM="120.000000" UseTempo="1" Volume="0">\n'
                '<Beams><Beam ID="1" Name="Note" StartRate="0" Mode="Primary" Poly="1" '
                'Trigger="StartStop" Master="1" GroupCount="1" GroupID="1"><Regions>'
                '<Region Name="Default"><Segments><Segment File="note.mid" /></Segments>'
                '</Region></Regions></Beam></Beams>\n'
                '<BeamAssignments><Assign Unit="0" Beam="8" To="1" /></BeamAssignments>\n'
                '</Program>\n')
    with open(os.path.join(folder, 'One.script'), 'w') as f:
        f.write('0 master 0\n')
    return os.path.join(folder, 'One.xml'), os.path.join(folder, 'One.script')


def wav_seconds(path):
    return (os.path.getsize(path) - 44) / 4 / RATE


def song_folder(build):
    for base in ('/', os.path.join(build, 'songs')):
        d = os.path.join(base, SONG_DIR)
        if os.path.isdir(d):
            return d
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('build', nargs='?', default='build/default')
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--cpu', type=int, default=max(os.sched_getaffinity(0)))
    ap.add_argument('--quick', action='store_true')
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    runs = 3 if args.quick else args.runs
    demo_seconds = 60 if args.quick else 300
    corvel = os.path.join(build, 'tools/corvel/corvel')
    bench = os.path.join(build, 'bench')
    font = next((f for f in FONTS if os.path.exists(f)), None)
    missing = [p for p in (corvel, os.path.join(bench, 'render/bench_render_midi'))
               if not os.access(p, os.X_OK)]
    if missing or not font or not shutil.which('fluidsynth'):
        sys.exit(f'bench: build first (with CORVEL_BENCH) and install the packages: '
                 f'{missing or "no GM sound font" if not font else "no fluidsynth"}')
    logs = os.path.join(build, 'bench-logs')
    os.makedirs(logs, exist_ok=True)
    run = Runner(args.cpu, os.path.join(logs, 'commands.log'))
    open(run.log, 'w').close()
    tmp = tempfile.mkdtemp(prefix='corvel-bench-')
    rows = []

    def row(figure, ours, reference, ratio, goal, holds):
        rows.append((figure, ours, reference, ratio, goal,
                     '—' if holds is None else ('holds' if holds else 'MISSED')))
        print(f'  {figure}: {ours} / {reference}', file=sys.stderr)

    def fmt_s(s):
        return f'{s:.3f} s'

    load_before = os.getloadavg()[0]
    try:
        print(f'bench: pinned to processor {args.cpu}, {runs} runs a figure', file=sys.stderr)
        env = dict(os.environ, CORVEL_REGISTRY=os.path.join(build, 'registry'))

        # The demo performance, long, with its recording, against FluidSynth's render of
        # as much dense music on the same font.
        demo = os.path.join(build, 'examples/demo')
        script, breaks = long_demo_script(os.path.join(demo, 'Demo.script'), demo_seconds)
        with open(os.path.join(tmp, 'long.script'), 'w') as f:
            f.write(script)
        dense = os.path.join(tmp, 'dense.mid')
        subprocess.run([os.path.join(bench, 'render/bench_render_midi'), dense,
                        str(demo_seconds)], check=True, capture_output=True)
        ours = [corvel, 'render', os.path.join(demo, 'Demo.xml'), '--script',
                os.path.join(tmp, 'long.script'), '--out', os.path.join(tmp, 'demo.wav'),
                '--record', os.path.join(tmp, 'record.wav'), '--midi-port', 'Corvel Demo Out',
                '--seconds', str(demo_seconds)]
        r = run.pairs(ours, fluidsynth(font, dense, os.path.join(tmp, 'fs.wav')), runs, env)
        label = f'{demo_seconds // 60}-minute demo render with --record ({breaks} breaks)'
        row(label, fmt_s(r['ours']), f'fluidsynth -F, {demo_seconds} s dense MIDI: '
            f'{fmt_s(r["theirs"])}', f'{r["ratio"]:.2f}', '≤ 0.90', r['ratio'] <= 0.90)
        row('peak memory of that render', f'{r["ours_peak"] / 1024:.0f} MiB',
            f'that fluidsynth: {r["theirs_peak"] / 1024:.0f} MiB', f'{r["peak_ratio"]:.2f}',
            '≤ 1.10', r['peak_ratio'] <= 1.10)
        block_us = r['ours'] / (demo_seconds * RATE / BLOCK) * 1e6

        # One note: the fixed cost of a render.
        folder = os.path.join(tmp, 'one')
        os.makedirs(folder)
        program, one_script = one_note_program(folder)
        note_fs = os.path.join(tmp, 'note-fs.wav')
        subprocess.run(fluidsynth(font, os.path.join(folder, 'note.mid'), note_fs), check=True,
                       capture_output=True)
        length = f'{wav_seconds(note_fs):.3f}'
        r = run.pairs([corvel, 'render', program, '--script', one_script, '--out',
                       os.path.join(tmp, 'one.wav'), '--seconds', length],
                      fluidsynth(font, os.path.join(folder, 'note.mid'), note_fs), runs, env)
        row(f'render of a one-note program ({length} s)', fmt_s(r['ours']),
            f'fluidsynth -F, one note: {fmt_s(r["theirs"])}', f'{r["ratio"]:.2f}', '≤ 1.00',
            r['ratio'] <= 1.00)

        # corvel midi against fluidsynth -F on real songs and on the dense piece.
        songs = song_folder(build)
        for song in SONGS:
            path = songs and os.path.join(songs, song + '.mid')
            if not path or not os.path.exists(path):
                row(f'corvel midi {song}', 'not run', 'openttd-openmsx is not installed', '—',
                    '≤ 0.95', None)
                continue
            r = run.pairs([corvel, 'midi', path, '--out', os.path.join(tmp, 'song.wav'),
                           '--soundfont', font],
                          fluidsynth(font, path, os.path.join(tmp, 'song-fs.wav')), runs)
            row(f'corvel midi {song}', fmt_s(r['ours']), f'fluidsynth -F: {fmt_s(r["theirs"])}',
                f'{r["ratio"]:.2f}', '≤ 0.95', r['ratio'] <= 0.95)
        out = subprocess.run([os.path.join(HERE, 'render.sh'), build, str(runs), '60'],
                             capture_output=True, text=True,
                             preexec_fn=lambda: os.sched_setaffinity(0, {args.cpu}))
        with open(os.path.join(logs, 'render.sh.txt'), 'w') as f:
            f.write(out.stdout + out.stderr)
        m = re.search(r'total: corvel ([\d.]+) s, fluidsynth ([\d.]+) s', out.stdout)
        if m:
            a, b = float(m[1]) / runs, float(m[2]) / runs
            row('corvel midi, 60 s dense MIDI (bench/render.sh)', fmt_s(a),
                f'fluidsynth -F: {fmt_s(b)}', f'{a / b:.2f}', '≤ 0.95', a / b <= 0.95)

        # The engine's own figures.
        b = run.benchmark(os.path.join(bench, 'workloop/bench_workloop'), 'bench_workloop',
                          ['--benchmark_filter=BM_WorkCycle|BM_WallPeriod'])
        cycle = b['BM_WorkCycle/changes:16/threaded:0/program:1']
        row('work-loop cycle, 2 units, 32 beams, 16 changes', f'{cycle["real_time"]:.1f} us', '—',
            '—', '≤ 50 us', cycle['real_time'] <= 50)
        wall = b.get('BM_WallPeriod/10/iterations:1')
        if wall:
            p99 = wall['period_p99_us']
            row('work-loop wall period p99', f'{p99:.0f} us', '5000 us', f'{p99 / 5000:.3f}',
                'within 500 us', abs(p99 - 5000) <= 500)
        out = subprocess.run([os.path.join(bench, 'load/bench_load')], capture_output=True,
                             text=True, preexec_fn=lambda: os.sched_setaffinity(0, {args.cpu}))
        with open(os.path.join(logs, 'bench_load.txt'), 'w') as f:
            f.write(out.stdout + out.stderr)
        m = re.search(r'bare parse ([\d.]+) ms, load ([\d.]+) ms', out.stdout)
        if m:
            ratio = float(m[2]) / float(m[1])
            row('program load, 32 beams x 8 regions x 4 segments', f'{m[2]} ms',
                f'bare tinyxml2 parse: {m[1]} ms', f'{ratio:.2f}', '≤ 2.00', ratio <= 2.0)
        b = run.benchmark(os.path.join(bench, 'capture/bench_capture'), 'bench_capture',
                          ['--benchmark_filter=BM_Process/64$'])
        ns = b['BM_Process/64']['real_time']
        row('capture Process of one 64-frame block', f'{ns:.1f} ns',
            f'a block of the demo render: {block_us:.1f} us', f'{ns / 1000 / block_us:.2%}',
            '≤ 1%', ns / 1000 / block_us <= 0.01)
        out = subprocess.run([os.path.join(bench, 'timer/bench_timer'), '2000'],
                             capture_output=True, text=True)
        with open(os.path.join(logs, 'bench_timer.txt'), 'w') as f:
            f.write(out.stdout + out.stderr)
        m = re.search(r'period\s+([\d.]+)\s+([\d.]+)', out.stdout)
        if m:
            p99 = float(m[2])
            row('wall timer period p99 (5 ms)', f'{p99:.0f} us', '5000 us', f'{p99 / 5000:.3f}',
                'within 500 us', abs(p99 - 5000) <= 500)
        soak = os.path.join(bench, 'soak/bench_soak')
        if os.access(soak, os.X_OK):
            minutes = 10 if args.quick else 60
            out = subprocess.run([soak, str(minutes)], capture_output=True, text=True,
                                 preexec_fn=lambda: os.sched_setaffinity(0, {args.cpu}))
            with open(os.path.join(logs, 'bench_soak.txt'), 'w') as f:
                f.write(out.stdout + out.stderr)
            m = re.search(r'largest after it: \d+ kB \(([+-]\d+) kB\)', out.stdout)
            w = re.search(r'(\d+) recordings checked, (\d+) wrong', out.stdout)
            row(f'soak: {minutes} minutes of the demo played at random',
                f'{m[1] if m else "?"} kB after warm-up',
                f'{w[1] if w else "?"} recordings checked, {w[2] if w else "?"} wrong', '—',
                '≤ +8 MB, none wrong', out.returncode == 0)
        # The rest measure without goals of their own: each one's figures.
        known = {'workloop', 'load', 'capture', 'timer', 'render', 'soak'}
        for name in sorted(os.listdir(bench)):
            program = os.path.join(bench, name, f'bench_{name}')
            if name in known or not os.access(program, os.X_OK):
                continue
            try:
                results = run.benchmark(program, f'bench_{name}', ['--benchmark_min_time=0.2'])
            except (RuntimeError, ValueError) as e:
                row(f'bench_{name}', 'failed', str(e), '—', '—', None)
                continue
            for full, result in results.items():
                if result.get('run_type') == 'aggregate':
                    continue
                row(f'bench_{name} {full}', f'{result["real_time"]:.3g} {result["time_unit"]}',
                    '—', '—', '—', None)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    head = ('figure', 'ours', 'reference (same run)', 'ratio', 'goal', '')
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: '| ' + ' | '.join(str(c).ljust(w) for c, w in zip(r, widths)) + ' |'
    print(line(head))
    print('|' + '|'.join('-' * (w + 2) for w in widths) + '|')
    for r in rows:
        print(line(r))
    # Other work on the machine moves every figure: say how busy it was.
    print(f'\nload average {load_before:.1f} at the start, {os.getloadavg()[0]:.1f} at the end, '
          f'on {os.cpu_count()} processors')
    print(f'logs: {logs}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
