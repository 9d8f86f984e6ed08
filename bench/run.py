#!/usr/bin/env python3
"""Runs the kit's benchmarks under Wine, each beside its baseline, and prints a Markdown table.

    bench/run.py [--quick] BUILD_DIR
    bench/run.py --storm [CLICKS] BUILD_DIR    clicks round the panel's output radios (10,000)
    bench/run.py --soak [MINUTES] BUILD_DIR    the panel and the loopback test side by side (10);
                                               also writes BUILD_DIR/soak.svg
    bench/run.py --kills [N] BUILD_DIR         the board file under N kills of a driving process (1,000)
    bench/run.py --line [STATIONS] BUILD_DIR   STATIONS stations at once on one PostgreSQL, 10 cycles
                                               each, every run and pair row there once (8)

BUILD_DIR is a build tree with its wine-run (build, or build-x64 where 32-bit Wine cannot run).
Needs a display (tools/bench.sh provides one). Medians throughout: these machines are noisy.
--quick takes one sample where the full run takes many: every figure, none of them worth quoting.
Whatever a run should have produced and did not ends it with one line and exit status 1.
"""
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))
from line_server import Server  # noqa: E402  (the tests' own PostgreSQL server)

CAPTION = 'KOVRA-5120__GPIO_Sample'

# How much of each measurement a run takes: the full run, and the quick one that only proves
# every figure can still be made.
FULL = dict(cycles=6, starts=3, runs=5, samples=300, idle_seconds=30, calls=2000, clears=15, watches=100, writes=50)
QUICK = dict(cycles=1, starts=1, runs=1, samples=5, idle_seconds=2, calls=50, clears=2, watches=3, writes=3)


# What a run found wrong with the kit itself (not a timing): the table is printed, then these.
problems = []


class Missing(Exception):
    """Something a run should have produced is not there; the message says what and where."""


class Wine:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.run_script = os.path.join(self.build, 'wine-run')
        self.bin = os.path.join(self.build, 'bin')
        if not os.access(self.run_script, os.X_OK):
            raise Missing('no wine-run in %s (is it a configured build tree?)' % self.build)
        # The build decides where its prefix is; wine-run says.
        prefix = subprocess.run([self.run_script, '--prefix'], capture_output=True, text=True).stdout.strip()
        if not prefix:
            raise Missing('%s --prefix named no prefix' % self.run_script)
        self.drive_c = os.path.join(prefix, 'drive_c')

    def command(self, *args, env=None, **kwargs):
        done = subprocess.run([self.run_script, *args], env=env, capture_output=True, text=True, **kwargs)
        if done.returncode != 0:
            said = (done.stderr.strip().splitlines() or ['no message'])[-1]
            raise Missing('%s exited with status %d: %s' % (os.path.basename(args[0]), done.returncode, said))
        return done

    def start(self, *args, env=None, stdout=subprocess.DEVNULL):
        return subprocess.Popen([self.run_script, *args], env=env, stdout=stdout, stderr=subprocess.DEVNULL)

    def exe(self, name):
        return os.path.join(self.bin, name)

    def tool(self, *args, env=None, program=None):
        output = self.command(program or self.exe('bench_tool.exe'), *args, env=env).stdout
        return {key: float(value) for key, value in (line.split() for line in output.splitlines() if line.strip())}

    def figure(self, name, *args, env=None, program=None):
        found = self.tool(*args, env=env, program=program)
        if name not in found:
            raise Missing('bench_tool %s printed no %s' % (args[0], name))
        return found


def board_env(trace=None, board='bench-board.dat'):
    env = dict(os.environ, KOVRA5120_SIM_BOARD='C:\\' + board)
    env.pop('KOVRA5120_SIM_TRACE', None)
    if trace:
        env['KOVRA5120_SIM_TRACE'] = trace
    return env


def cycle_segments(made, cycles):
    """The first `cycles` whole cycles in a trace's (milliseconds, call) list, each cut into its parts."""
    def starts():
        return [i for i, (_, call) in enumerate(made) if call == 'JETAGPO 1 6 0']

    # A cycle's 16 calls: writes 0-3, reads 4-7, writes 8-11, reads 12-15; the next cycle's
    # first write follows. The segments between them add up to the whole period.
    t = [when for when, _ in made]
    segments = []
    for s in starts()[:cycles]:
        if s + 16 >= len(t):
            break
        segments.append({
            'period': t[s + 16] - t[s],
            'clear and title': t[s + 16] - t[s + 15] - 2000,
            'phase texts': (t[s + 4] - t[s + 3] - 1000) + (t[s + 12] - t[s + 11] - 1000),
            'wait between the phases': t[s + 8] - t[s + 7] - 1000,
            'device calls and reading lines': sum(t[s + b + 3] - t[s + b] for b in (0, 4, 8, 12)),
        })
    return segments


def station_cycles(wine, cycles, *arguments):
    """Cycle periods of the loopback test run by the station program, from its trace: the
    station ends the test after the last cycle asked for, so one more is asked for."""
    trace, trace_file, traced_calls = traced(wine, 'bench-station-trace.txt')
    env = board_env(trace)
    wine.command(wine.exe('simboard.exe'), 'reset', env=env)
    station = wine.start(wine.exe('KOVRA5120_GPIO_Station.exe'), '--cycles', str(cycles + 1), *arguments, env=env)
    try:
        status = station.wait(timeout=10 * cycles + 60)
    except subprocess.TimeoutExpired:
        station.kill()
        station.wait()
        raise Missing('the station program did not end after %d cycles' % (cycles + 1))
    if status != 0:
        raise Missing('the station program exited with status %d on a good board' % status)
    segments = cycle_segments([(when, call) for when, _, call in traced_calls()], cycles)
    if not segments:
        raise Missing('no whole loopback cycle under the station program in the trace at %s' % trace_file)
    return segments


def loopback_cycles(wine, cycles=6):
    """Cycle periods of the loopback test (from its trace) and of the bare waits, side by side."""
    trace, trace_file, traced_calls = traced(wine, 'bench-trace.txt')
    env = board_env(trace)
    wine.command(wine.exe('kovra.exe'), 'reset', env=env)
    baseline_out = []
    baseline = wine.start(wine.exe('bare_waits.exe'), str(cycles), env=env, stdout=subprocess.PIPE)
    reader = threading.Thread(target=lambda: baseline_out.extend(baseline.stdout.read().decode().split()))
    reader.start()
    console = wine.start(wine.exe('KOVRA5120_GPIO_Console.exe'), env=env)

    def calls():
        return [(when, call) for when, _, call in traced_calls()]

    def starts(made):
        return [i for i, (_, call) in enumerate(made) if call == 'JETAGPO 1 6 0']

    deadline = time.time() + 10 * cycles + 30
    while len(starts(calls())) < cycles + 1 and time.time() < deadline:
        time.sleep(0.5)
    console.kill()
    console.wait()
    reader.join()
    baseline.wait()

    made = calls()
    segments = cycle_segments(made, cycles)
    base = [int(b) - int(a) for a, b in zip(baseline_out, baseline_out[1:])]
    if not made:
        raise Missing('no trace of the loopback test at %s' % trace_file)
    if not segments:
        raise Missing('no whole loopback cycle in the trace at %s (%d calls)' % (trace_file, len(made)))
    if not base:
        raise Missing('no cycle from bare_waits.exe on its standard output')
    return segments, base[:cycles]


def idle_cpu(wine, seconds=30):
    """Share of one core that the panel and the bare dialog use while idle, from /proc."""
    env = board_env()
    programs = {name: wine.start(wine.exe(name), env=env) for name in ('KOVRA-5120_GPIO_Sample.exe', 'bare_dialog.exe')}
    time.sleep(4)

    def cpu(process):
        with open('/proc/%d/stat' % process.pid) as stat:
            fields = stat.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')

    before = {name: cpu(process) for name, process in programs.items()}
    time.sleep(seconds)
    shares = {name: (cpu(process) - before[name]) / seconds for name, process in programs.items()}
    for process in programs.values():
        process.kill()
        process.wait()
    return shares


LONG_RUNS = {'--storm': (10000, int), '--soak': (10, float), '--kills': (1000, int), '--line': (8, int)}


def main(argv):
    args = argv[1:]
    mode, amount = None, None
    if args[:1] == ['--quick']:
        mode, args = '--quick', args[1:]
    elif args[:1] and args[0] in LONG_RUNS:
        mode, args = args[0], args[1:]
        default, kind = LONG_RUNS[mode]
        amount = default
        if len(args) == 2:
            try:
                amount = kind(args[0])
            except ValueError:
                amount = 0
            args = args[1:]
            if amount <= 0:
                print('bench: %s takes a number above 0' % mode, file=sys.stderr)
                return 2
    if len(args) != 1 or args[0].startswith('-'):
        print('bench: usage: bench/run.py [--quick | --storm [CLICKS] | --soak [MINUTES] | --kills [N] | --line [STATIONS]] BUILD_DIR',
              file=sys.stderr)
        return 2
    wine = None
    try:
        wine = Wine(args[0])
        if mode in LONG_RUNS:
            rows = {'--storm': storm, '--soak': soak, '--kills': kills, '--line': line}[mode](wine, amount)
        else:
            rows = measure(wine, QUICK if mode == '--quick' else FULL)
    except Missing as missing:
        print('bench: %s' % missing, file=sys.stderr)
        return 1
    finally:
        if wine:
            subprocess.run([wine.run_script, '--stop'], capture_output=True)
    empty = [figure for figure, value, _, _ in rows if not value]
    if empty:
        print('bench: no value for %s' % ', '.join(empty), file=sys.stderr)
        return 1
    print('| figure | kit | baseline | ratio |')
    print('|---|---|---|---|')
    for figure, value, baseline, ratio in rows:
        print('| %s | %s | %s | %s |' % (figure, value, baseline, ratio))
    for problem in problems:
        print('bench: %s' % problem, file=sys.stderr)
    return 1 if problems else 0


def start_server(wine, seconds=900):
    subprocess.run([wine.run_script, '--stop'], capture_output=True)
    # Not through pipes of ours: the wineserver and Wine's services would hold them open.
    if subprocess.run([wine.run_script, '--server', str(seconds)], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        raise Missing('no wineserver for %s' % wine.build)


def traced(wine, name):
    """A fresh trace in drive C: its Windows path, its host path, and a reader of its calls as
    (milliseconds, process, call), none while there is no trace yet."""
    if not os.path.isdir(wine.drive_c):
        raise Missing('no drive C: at %s, where the trace is written' % wine.drive_c)
    host = os.path.join(wine.drive_c, name)
    if os.path.exists(host):
        os.remove(host)

    def calls():
        if not os.path.exists(host):
            return []
        with open(host) as lines:
            # The call without what it returned: "JETAGPO 1 6 0", not "JETAGPO 1 6 0 = 0 in 310 us by ...".
            return [(int(f[0]), int(f[1]), ' '.join(f[2:])) for f in (line.partition(' = ')[0].split() for line in lines)
                    if len(f) >= 3]
    return 'C:\\' + name, host, calls


def storm(wine, clicks):
    """Clicks round the eight output radios while the refresh timer runs."""
    start_server(wine)
    trace, trace_file, calls = traced(wine, 'storm-trace.txt')
    env = board_env(trace)
    wine.command(wine.exe('kovra.exe'), 'reset', env=env)
    result = wine.figure('clicks_per_s', 'storm', 'KOVRA-5120_GPIO_Sample.exe', CAPTION, str(clicks), env=env)
    traced_calls = calls()
    writes = [(when, call) for when, _, call in traced_calls if call.startswith('JETAGPO ')]
    wanted = ['JETAGPO 1 %d %d' % ((6, 7, 10, 11)[(i % 8) // 2], 1 - i % 2) for i in range(clicks)]
    in_order = [call for _, call in writes] == wanted
    if not writes:
        raise Missing('no write of the storm in the trace at %s' % trace_file)
    first, last = writes[0][0], writes[-1][0]
    ticks = [when for when, _, call in traced_calls if call.startswith('JETAGPI 0 12 ')]
    during = [t for t in ticks if first - 1500 <= t <= last + 1500]
    gaps = [b - a for a, b in zip(during, during[1:])]
    if not gaps:
        raise Missing('no refresh tick during the storm in the trace at %s' % trace_file)
    if len(writes) != clicks or not in_order:
        problems.append('%d of %d clicks reached the library as writes%s' % (len(writes), clicks, '' if in_order else ', not in click order'))
    rows = []
    rows.append(('clicks on the eight output radios', '%d' % clicks, '', ''))
    rows.append(('writes that reached the library', '%d' % len(writes), 'want %d' % clicks, ''))
    rows.append(('writes in click order', 'yes' if in_order else 'NO', '', ''))
    rows.append(('clicks per second', '%.0f' % result['clicks_per_s'], '', ''))
    rows.append(('longest gap between two refresh ticks during the storm', '%d ms' % max(gaps), 'timer: 1000 ms', ''))
    rows.append(('panel private memory before and after', '%.0f KiB, %.0f KiB' % (result['private_before'] / 1024,
                                                                               result['private_after'] / 1024), '', ''))
    return rows


FIGURES = ('private_bytes', 'handles', 'threads', 'gdi_objects', 'user_objects')
SOAKED = ('KOVRA-5120_GPIO_Sample.exe', 'KOVRA5120_GPIO_Console.exe')


def soak(wine, minutes):
    """The panel and the loopback test on one board, sampled every 10 s from outside."""
    start_server(wine, int(minutes * 60) + 600)
    trace, trace_file, calls = traced(wine, 'soak-trace.txt')
    env = board_env(trace, 'soak-board.dat')
    wine.command(wine.exe('kovra.exe'), 'reset', env=env)
    programs = [wine.start(wine.exe(name), env=env) for name in SOAKED]
    began = time.time()
    samples = []  # (seconds, {program: {figure: value}})
    try:
        while True:
            time.sleep(max(0.0, 10 - (time.time() - began) % 10))
            elapsed = time.time() - began
            sample = {}
            for line in wine.command(wine.exe('bench_tool.exe'), 'sample', *SOAKED, env=env).stdout.splitlines():
                fields = line.split()
                sample[fields[0]] = {fields[i]: int(fields[i + 1]) for i in range(1, len(fields) - 1, 2)}
            if set(sample) != set(SOAKED):
                raise Missing('%s not running after %.0f s of the soak' % (', '.join(set(SOAKED) - set(sample)), elapsed))
            samples.append((elapsed, sample))
            if elapsed >= minutes * 60:
                break
    finally:
        for program in programs:
            program.kill()
            program.wait()
    if len(samples) < 2:
        raise Missing('fewer than two samples in the soak')

    traced_calls = calls()
    console = next((pid for _, pid, call in traced_calls if call == 'JETAGPO 1 6 0'), None)
    cycles = [when for when, pid, call in traced_calls if pid == console and call == 'JETAGPO 1 6 0']
    panel = next((pid for _, pid, call in traced_calls if call.startswith('JETAGPI 0 12') and pid != console), None)
    ticks = [when for when, pid, call in traced_calls if pid == panel and call.startswith('JETAGPI 0 12')][1:]
    if len(cycles) < 2 or len(ticks) < 2:
        raise Missing('no cycles or no ticks in the trace of the soak at %s' % trace_file)
    # Ticks against the timer's schedule, its phase that of the least late tick.
    phase = min(t - i * 1000 for i, t in enumerate(ticks))
    late = sum(1 for i, t in enumerate(ticks) if t - i * 1000 - phase > 100)
    span = (ticks[-1] - ticks[0]) / 1000
    period = (cycles[-1] - cycles[0]) / (len(cycles) - 1)

    rows = [('soak length', '%.1f min, %d samples 10 s apart' % (samples[-1][0] / 60, len(samples)), '', ''),
            ('loopback cycles', '%d in %.0f s: one per %.0f ms' % (len(cycles), (cycles[-1] - cycles[0]) / 1000, period), '', ''),
            ('panel ticks', '%d in %.0f s (%d expected)' % (len(ticks), span, round(span) + 1), '', ''),
            ('panel ticks more than 100 ms late', '%d' % late, '', '')]
    hours = (samples[-1][0] - samples[0][0]) / 3600
    for program in SOAKED:
        for figure in FIGURES:
            values = [sample[program][figure] for _, sample in samples]
            xs = [t for t, _ in samples]
            mean_x, mean_y = sum(xs) / len(xs), sum(values) / len(values)
            slope = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, values)) / sum((x - mean_x) ** 2 for x in xs)
            unit = ' KiB' if figure == 'private_bytes' else ''
            scale = 1024 if figure == 'private_bytes' else 1
            note = 'Wine reports 0' if all(v == 0 for v in values) else ''
            rows.append(('%s: %s' % (program, figure.replace('_', ' ')),
                         '%.0f%s to %.0f%s' % (values[0] / scale, unit, values[-1] / scale, unit),
                         'growth %+.1f%s per hour' % (slope * 3600 / scale, unit), note))
    write_soak_svg(os.path.join(wine.build, 'soak.svg'), samples)
    rows.append(('picture of the samples', os.path.join(wine.build, 'soak.svg'), '', ''))
    return rows


def write_soak_svg(path, samples):
    """One line per figure that is not always 0, each in a band of its own on its own scale."""
    width, left, right, band = 760, 60, 20, 60
    colours = ['#1b9e77', '#d95f02', '#7570b3', '#e7298a', '#66a61e', '#e6ab02', '#a6761d', '#666666']
    end = samples[-1][0] or 1
    series = [(program, figure) for program in SOAKED for figure in FIGURES
              if any(sample[program][figure] for _, sample in samples)]
    parts = []
    for n, (program, figure) in enumerate(series):
        values = [sample[program][figure] for _, sample in samples]
        low, high = min(values), max(values)
        top = 10 + n * band
        # A figure that never changes lies in the middle of its band.
        ys = [top + 30 if high == low else top + 10 + 30 * (1 - (v - low) / (high - low)) for v in values]
        points = ' '.join('%.1f,%.1f' % (left + (t / end) * (width - left - right), y) for (t, _), y in zip(samples, ys))
        colour = colours[n % len(colours)]
        parts.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#ddd"/>' % (left, top + 50, width - right, top + 50))
        parts.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>' % (colour, points))
        parts.append('<text x="%d" y="%d" fill="%s">%s %s: %s</text>' % (
            left, top + 8, colour, program.split('.')[0], figure.replace('_', ' '),
            '%d throughout' % low if high == low else '%d to %d' % (low, high)))
    height = 10 + len(series) * band + 30
    parts.append('<text x="%d" y="%d">0 s</text><text x="%d" y="%d" text-anchor="end">%.0f s</text>' % (
        left, height - 10, width - right, height - 10, end))
    with open(path, 'w') as svg:
        svg.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
                  'font-size="12"><rect width="100%%" height="100%%" fill="white"/>%s</svg>\n' % (width, height, ''.join(parts)))


def kills(wine, count):
    start_server(wine)
    env = board_env()
    wine.command(wine.exe('kovra.exe'), 'reset', env=env)
    result = wine.figure('levels_lost', 'kills', str(count), '20261216', env=env)
    if result['levels_lost'] or result['good_loads'] != result['kills']:
        problems.append('after %d kills, %d good loads and %d levels lost' % (result['kills'], result['good_loads'], result['levels_lost']))
    return [('kills of a process driving pins (TerminateProcess at random moments)', '%d' % result['kills'], '', ''),
            ('board file loads as a good board afterwards', '%d' % result['good_loads'], 'want %d' % result['kills'], ''),
            ('levels lost (a returned write not on the board)', '%d' % result['levels_lost'], 'want 0', '')]


def line(wine, stations, cycles=10):
    """A line of stations at once on one PostgreSQL server, each on a simulated board of its own."""
    start_server(wine)
    server = Server()
    try:
        server.create()
        processes, started = [], time.time()
        for n in range(stations):
            env = board_env(board='bench-line-%d.dat' % n)
            wine.command(wine.exe('simboard.exe'), 'reset', env=env)
            processes.append(wine.start(wine.exe('KOVRA5120_GPIO_Station.exe'), '--cycles', str(cycles), '--board-id',
                                        'bench-%d' % n, '--database', server.connection(), env=env))
        statuses = [process.wait(timeout=20 * cycles + 120) for process in processes]
        seconds = time.time() - started
        runs = server.psql("SELECT board_id, outcome, cycles_passed, (SELECT count(*) FROM burnin_pair p WHERE p.run_id = r.run_id "
                           "AND p.result = 'PASS') FROM burnin_run r ORDER BY board_id")
        pairs = server.psql('SELECT count(*) FROM burnin_pair')[0][0]
    finally:
        server.remove()
    wanted = sorted([['bench-%d' % n, 'PASS', str(cycles), '4'] for n in range(stations)])
    if statuses != [0] * stations:
        problems.append('station exit statuses %s, not all 0' % statuses)
    if runs != wanted or pairs != str(4 * stations):
        problems.append('the rows of the line: %r and %s pair rows, not one PASS run of %d cycles with 4 PASS pairs per station'
                        % (runs, pairs, cycles))
    return [('%d stations at once on one PostgreSQL, %d cycles each: wall time' % (stations, cycles), '%.0f s' % seconds,
             '%.0f s (%d cycles of 5 s, one station)' % (5 * cycles, cycles), '%.2f' % (seconds / (5 * cycles))),
            ('runs logged, each once, PASS with %d cycles and 4 PASS pairs' % cycles, '%d' % len(runs), 'want %d' % stations, ''),
            ('pair rows', pairs, 'want %d' % (4 * stations), '')]


def database_rows(wine, size, period_under_station):
    """The station logging to PostgreSQL: the cycle period beside the station without it, and
    the station's three writes of a run, on PostgreSQL and on SQLite."""
    server = Server()
    rows = []
    try:
        server.create()
        logged = statistics.median(s['period'] for s in station_cycles(wine, size['cycles'], '--database', server.connection()))
        rows.append(('loopback cycle period under the station logging to PostgreSQL, median of %d' % size['cycles'],
                     '%.0f ms' % logged, '%.0f ms (the station without --database)' % period_under_station,
                     '%.3f' % (logged / period_under_station)))
        sqlite = os.path.join(wine.drive_c, 'bench-line.db')
        if os.path.exists(sqlite):
            os.remove(sqlite)
        for name, connection in (('PostgreSQL', server.connection()), ('SQLite', 'Driver={SQLite3};Database=' + sqlite)):
            writes = wine.figure('end_ms', 'store', connection, str(size['writes']))
            rows.append(('line database, %s: the RUNNING row, a heartbeat, the end (row and 4 pairs, one transaction)' % name,
                         '%.1f ms, %.1f ms, %.1f ms' % (writes['start_ms'], writes['heartbeat_ms'], writes['end_ms']), '', ''))
    finally:
        server.remove()
    return rows


def measure(wine, size):
    start_server(wine)
    wine.command(wine.exe('kovra.exe'), 'reset', env=board_env())

    rows = []

    def row(figure, value, baseline='', ratio=''):
        rows.append((figure, value, baseline, ratio))

    segments, base_periods = loopback_cycles(wine, size['cycles'])
    period, base_period = statistics.median(s['period'] for s in segments), statistics.median(base_periods)
    overhead = period - 5000
    clear_alone = wine.figure('cls_ms', 'cls', str(size['clears']))['cls_ms']
    row('loopback cycle period, median of %d' % len(segments), '%.0f ms' % period,
        '%.0f ms (the five bare waits)' % base_period, '%.3f' % (period / base_period))
    under_station = statistics.median(s['period'] for s in station_cycles(wine, size['cycles']))
    row('loopback cycle period under the station program, median of %d' % size['cycles'], '%.0f ms' % under_station,
        '%.0f ms (the loopback test alone, above)' % period, '%.3f' % (under_station / period))
    rows.extend(database_rows(wine, size, under_station))
    row('cycle overhead beyond the five 1000 ms waits', '%.0f ms' % overhead, '%.0f ms' % (base_period - 5000), '')
    for name in ('clear and title', 'phase texts', 'device calls and reading lines', 'wait between the phases'):
        part = statistics.median(s[name] for s in segments)
        note = ' (the clear alone: %.0f ms)' % clear_alone if name == 'clear and title' else ''
        row('&nbsp;&nbsp;of which %s%s' % (name, note), '%.0f ms' % part, '', '%.0f%% of the overhead' % (100 * part / overhead) if overhead > 0 else '')

    panel, bare = 'KOVRA-5120_GPIO_Sample.exe', 'bare_dialog.exe'
    env = board_env()
    starts = [wine.figure('startup_ms', 'startup', program, CAPTION, str(size['runs']), env=env)['startup_ms']
              for _ in range(size['starts']) for program in (panel, bare)]
    start_panel, start_bare = statistics.median(starts[0::2]), statistics.median(starts[1::2])
    row('panel start-up, process start to window shown with its first reading', '%.0f ms' % start_panel,
        '%.0f ms (bare Win32 dialog, same template)' % start_bare, '%.3f' % (start_panel / start_bare))

    work_panel, work_bare = (wine.figure('tick_ms', 'work', program, CAPTION, str(size['samples']), env=env)
                             for program in (panel, bare))
    row('panel refresh tick (4 reads, radios set)', '%.2f ms' % work_panel['tick_ms'], '%.2f ms' % work_bare['tick_ms'],
        '%.3f' % (work_panel['tick_ms'] / work_bare['tick_ms']))
    row('click to the write reaching the library', '%.2f ms' % work_panel['click_ms'], '%.2f ms' % work_bare['click_ms'],
        '%.3f' % (work_panel['click_ms'] / work_bare['click_ms']))

    shares = idle_cpu(wine, size['idle_seconds'])
    row('panel idle CPU over %d s, share of one core' % size['idle_seconds'], '%.3f%%' % (100 * shares[panel]),
        '%.3f%%' % (100 * shares[bare]), '')

    # Direct and through the tracer in turn, so both see the same machine; the tracer's trace and
    # monitor on, in drive C:.
    tracer_trace, tracer_trace_file, _ = traced(wine, 'bench-tracer-trace.txt')
    traced_env = dict(env, KOVRA5120_TRACE=tracer_trace)
    direct, through = [], []
    for _ in range(3):
        direct.append(wine.figure('write_us', 'calls', str(size['calls']), env=env))
        through.append(wine.figure('write_us', 'calls', str(size['calls']), env=traced_env,
                                   program=os.path.join(wine.bin, 'bench_traced', 'bench_tool.exe')))
    if not os.path.exists(tracer_trace_file) or not os.path.getsize(tracer_trace_file):
        raise Missing('no trace of the calls through the tracer at %s' % tracer_trace_file)
    calls = {key: statistics.median(run[key] for run in direct) for key in direct[0]}
    traced_calls = {key: statistics.median(run[key] for run in through) for key in through[0]}
    row('simulated board: one write (JETAGPO), state file locked, read, written', '%.0f us' % calls['write_us'],
        '%.0f us (bare file round trip)' % calls['file_us'], '%.2f' % (calls['write_us'] / calls['file_us']))
    row('simulated board: one read (JETAGPI)', '%.0f us' % calls['read_us'], '%.0f us' % calls['file_us'],
        '%.2f' % (calls['read_us'] / calls['file_us']))
    for call, key in (('write', 'write_us'), ('read', 'read_us')):
        row('tracer in front of the simulated board: one %s, trace and monitor on' % call,
            '%.0f us' % traced_calls[key], '%.0f us (the direct call)' % calls[key],
            '+%.0f us' % (traced_calls[key] - calls[key]))
    lag = wine.figure('watch_ms', 'watchlag', str(size['watches']), env=traced_env,
                      program=os.path.join(wine.bin, 'bench_traced', 'bench_tool.exe'))
    row('kovra watch --tracer: a call to its line, median of %d (most)' % size['watches'],
        '%.0f ms (%.0f ms)' % (lag['watch_ms'], lag['watch_most_ms']), '', '')

    def size(name):
        return os.path.getsize(wine.exe(name))

    for program, baseline in ((panel, bare), ('KOVRA5120_GPIO_Console.exe', 'bare_waits.exe'),
                              ('KOVRA5120_GPIO_SDK.dll', None)):
        row('size of %s' % program, '%d KiB' % (size(program) // 1024),
            '%d KiB (%s)' % (size(baseline) // 1024, baseline) if baseline else '',
            '%.2f' % (size(program) / size(baseline)) if baseline else '')

    return rows


if __name__ == '__main__':
    sys.exit(main(sys.argv))
