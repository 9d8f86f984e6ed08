#!/usr/bin/env python3
"""The line on one PC: eight stations at once, each on a simulated board of its own, burning in
boards one after another into one SQLite database, then the line's report of it as a page.

    tools/line_demo.py MINUTES BUILD_DIR    (tools/demo.sh --line [MINUTES] runs it)

BUILD_DIR is a build tree with its wine-run. Each station is a fixture of its own (F-1 ... F-8);
on one PC every station's `station` column is the same computer name, so the fixture is what
tells them apart, as it would on a bench of several fixtures. The boards come from two lots:

- A-2612, early-life failures: a stuck input whose cycle is drawn from a Weibull life of shape
  0.2 (far below 1), scale 25 cycles: about 4 boards in 10 fail in their first cycle, and 1 more
  in 10 by the sixth;
- B-2613, a sound lot: shape 1 (random failures), scale 150 cycles, about 1 board in 25.

Fixture F-3 has a bad contact on input 14: every board it holds, first run or rework, reads
that input wrong with chance 0.05 a read, so that about 1 run in 2 fails there (the few boards
of a few minutes must still single it out). Every second board (by its serial) that fails is
reworked, its failed part replaced (a sound life), and burnt in again under the same board id
on the same fixture, so the database holds reworked boards' second runs too. The seeds are the
boards' own, so each run of the demo draws the same lives.

What the page then shows (STORY, printed first): lot A-2612 with most of the failures, nearly
all in the first cycle, and a Weibull shape below 1 in the burn-in's groups, set apart from
B-2613 by the log-rank test; F-3's input 14 flagged. The line's own verdict stays "random
failures": its shape's interval reaches above 1, since six cycles of some fifty boards cannot
rule out a shape of 1 (a failure in the first cycle is one at cycle 1, however early in
it), and the story says so rather than promise what the fit cannot show. About four times the
boards would narrow it below 1.

Stations start boards until MINUTES are over, and the runs under way then finish. Ctrl+C stops
them sooner: the stations see it too and end their runs ABORTED, and the page is still written.
The last line printed is the page's path. Exit status 0; 1 when a station run ended other than
PASS, FAIL or (after Ctrl+C) ABORTED, or the report failed.
"""
import datetime
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

STATIONS = 8
CYCLES = 6  # the burn-in: a loopback cycle takes about 5 s, so a board that passes takes ~35 s
PART, REVISION = 'KOVRA-5120', 'C'
# lot: (shape, scale) of the Weibull life of one input per board
LOTS = (('A-2612', 0.2, 25.0), ('B-2613', 1.0, 150.0))
SOUND = (1.0, 150.0)      # a reworked board's life: its failed part was replaced
BAD_FIXTURE, BAD_INPUT, BAD_CHANCE = 'F-3', 14, 0.05
INPUTS = (12, 14, 16, 17)
SERVE_PORT = 5120  # serve's own default, so that the URL is the one the docs name
VERDICTS = {0: 'PASS', 1: 'FAIL', 2: 'ERROR', 3: 'ABORTED'}
STORY = ('line demo: lot %s fails most, nearly all in the first cycle: the page gives its group a Weibull shape below 1\n'
         'line demo: and a log-rank p far below 0.05; lot %s seldom fails; fixture %s is flagged for input %d; the line\'s\n'
         'line demo: verdict stays "random failures": too few boards for the fit to call them early-life'
         % (LOTS[0][0], LOTS[1][0], BAD_FIXTURE, BAD_INPUT))


class Line:
    def __init__(self, build, folder, minutes):
        self.wine = os.path.join(os.path.abspath(build), 'wine-run')
        self.bin = os.path.join(os.path.abspath(build), 'bin')
        self.folder = folder
        self.database = 'Driver={SQLite3};Database=' + os.path.join(folder, 'line.db')
        self.deadline = time.monotonic() + minutes * 60
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.problems = []
        self.runs = self.boards = 0
        # No window is wanted, and a display would have the first station's loopback test start
        # Wine's desktop process inside that run's job. The spool is the demo's own, so that a
        # run the database missed does not wait in the machine's spool for a database that is gone.
        self.env = {key: value for key, value in os.environ.items() if key not in ('DISPLAY', 'KOVRA5120_DATABASE')}
        self.env['KOVRA5120_SPOOL'] = windows(os.path.join(folder, 'spool'))

    def run(self, program, *args, board=None, check=True):
        # Each station's board file in the demo's folder, so that two demos never share a board.
        env = self.env
        if board:
            env = dict(env, KOVRA5120_SIM_BOARD=windows(os.path.join(self.folder, 'board-%d.dat' % board)))
        # Into files, not pipes: a program that starts the wineserver or Wine's own background
        # processes hands them its output handles, which they keep open as long as they run, so
        # a pipe would not see its end until they are gone.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run([self.wine, os.path.join(self.bin, program), *args], env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
            out.seek(0), err.seek(0)
            done = subprocess.CompletedProcess(args, status, out.read().decode(errors='replace'),
                                               err.read().decode(errors='replace'))
        if check and done.returncode != 0:
            said = (done.stderr.strip().splitlines() or ['no message'])[-1]
            raise RuntimeError('%s %s: exit status %d: %s' % (program, ' '.join(args), done.returncode, said))
        return done

    def serve(self):
        """The line live while its stations run: KOVRA5120_GPIO_Line.exe serve on this PC, its URL
        the demo's first line. The tables first (an upload of the empty spool makes them), so that
        the page has a line to show from its first look. None where it does not start (a PE32
        serve refuses where the program keeps to one thread, under qemu-user), said in one line."""
        made = self.run('KOVRA5120_GPIO_Station.exe', '--upload', '--database', self.database, check=False)
        if made.returncode != 0:
            print('line demo: no live page: %s' % (made.stderr.strip().splitlines() or ['no tables'])[-1], flush=True)
            return None
        with socket.socket() as probe:  # the port the docs name, unless something holds it
            try:
                probe.bind(('127.0.0.1', SERVE_PORT))
                port = SERVE_PORT
            except OSError:
                probe.bind(('127.0.0.1', 0))
                port = probe.getsockname()[1]
        out, err = open(os.path.join(self.folder, 'serve.out'), 'w+b'), open(os.path.join(self.folder, 'serve.err'), 'w+b')
        server = subprocess.Popen([self.wine, os.path.join(self.bin, 'KOVRA5120_GPIO_Line.exe'), 'serve', '--listen',
                                   '127.0.0.1:%d' % port, '--database', self.database], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        deadline = time.monotonic() + 60
        while server.poll() is None and time.monotonic() < deadline:
            with open(out.name, errors='replace') as said:
                first = said.readline()
            found = re.search(r'(http://\S+)', first) if first.endswith('\n') else None
            if found:
                print('line demo: the line live at %s while its stations run' % found.group(1), flush=True)
                return server, out, err
            time.sleep(0.1)
        if server.poll() is None:
            server.kill()
        server.wait()
        with open(err.name, errors='replace') as said:
            why = (said.read().strip().splitlines() or ['no line within 60 s'])[-1]
        print('line demo: no live page: %s' % why, flush=True)
        return None

    def end_serving(self, live):
        """serve ended as Ctrl+C would (Wine turns SIGTERM into the end of the program); a server that
        had ended already, other than by the demo's Ctrl+C, is a problem of the demo's."""
        server, out, err = live
        ended = server.poll()
        if ended is None:
            server.terminate()
            server.wait()
        elif not self.stopping.is_set():
            with open(err.name, errors='replace') as said:
                why = (said.read().strip().splitlines() or ['no message'])[-1]
            self.problems.append('the line\'s server ended early: exit status %d: %s' % (ended, why))
        out.close()
        err.close()

    def say(self, text):
        with self.lock:
            print(text, flush=True)

    def time_left(self):
        return not self.stopping.is_set() and time.monotonic() < self.deadline

    def station(self, n):
        """One station's day: boards one after another on fixture F-n, each reworked board again."""
        fixture = 'F-%d' % n
        try:
            serial = 0
            while self.time_left():
                serial += 1
                board_id = 'B-%d%02d' % (n, serial)
                seed = n * 1000 + serial  # a seed per board: boards of one lot must differ
                lot, shape, scale = LOTS[(n + serial) % 2]  # both lots on every station, from its first two boards
                verdict = self.burn_in(n, fixture, board_id, lot, (shape, scale), seed)
                with self.lock:
                    self.boards += 1
                if verdict == 'FAIL' and serial % 2 == 0 and self.time_left():
                    self.burn_in(n, fixture, board_id, lot, SOUND, seed + 500, rework=True)
        except Exception as error:  # a station that broke ends the demo with its reason, not a trace
            with self.lock:
                if not self.stopping.is_set():  # after Ctrl+C, a program the signal ended is no fault
                    self.problems.append('%s: %s' % (fixture, error))
            self.stopping.set()

    def burn_in(self, n, fixture, board_id, lot, life, seed, rework=False):
        shape, scale = life
        # The fixture's bad contact and the board's own weak part: one fault per input, so on
        # the bad fixture the board's life falls on one of the other inputs.
        inputs = [i for i in INPUTS if fixture != BAD_FIXTURE or i != BAD_INPUT]
        weak = inputs[seed % len(inputs)]
        self.run('kovra.exe', 'reset', board=n)
        self.run('kovra.exe', 'fault', str(weak), 'low', 'life', repr(shape), repr(scale), 'seed', str(seed), board=n)
        if fixture == BAD_FIXTURE:
            # A seed of its own: with the life's, the flips would follow the life's draw.
            self.run('kovra.exe', 'fault', str(BAD_INPUT), 'flip', 'chance', repr(BAD_CHANCE), 'seed', str(seed + 100000),
                     board=n)
        if self.stopping.is_set():  # Ctrl+C came while the board was made ready: no run
            return 'stopped'
        done = self.run('KOVRA5120_GPIO_Station.exe', '--cycles', str(CYCLES), '--board-id', board_id,
                        '--part', PART, '--revision', REVISION, '--lot', lot, '--fixture', fixture,
                        '--database', self.database, board=n, check=False)
        verdict = VERDICTS.get(done.returncode, 'status %d' % done.returncode)
        last = (done.stdout.strip().splitlines() or ['(no verdict line)'])[-1]
        self.say('%-4s %-6s lot %s%s  %s' % (fixture, board_id, lot, ' rework' if rework else '       ', last))
        with self.lock:
            self.runs += 1
            # After Ctrl+C a run ends ABORTED, or, where the signal came before the station could
            # take it, ended by the signal itself.
            if verdict not in ('PASS', 'FAIL') and not (self.stopping.is_set() and (verdict == 'ABORTED' or done.returncode < 0)):
                said = (done.stderr.strip().splitlines() or [last])[-1]
                self.problems.append('%s %s: %s: %s' % (fixture, board_id, verdict, said))
        return verdict


def windows(path):
    return 'Z:' + path.replace('/', '\\')


def main():
    if len(sys.argv) != 3:
        print('line_demo: usage: tools/line_demo.py MINUTES BUILD_DIR', file=sys.stderr)
        return 2
    try:
        minutes = float(sys.argv[1])
    except ValueError:
        minutes = 0
    if not 0 < minutes <= 1440:
        print("line_demo: MINUTES must be a number of minutes more than 0 and at most 1440, not '%s'" % sys.argv[1],
              file=sys.stderr)
        return 2
    build = sys.argv[2]
    stamp = datetime.datetime.now().strftime('%Y%m%d-%H%M%S')
    folder = os.path.join(os.path.abspath(build), 'line-demo', stamp)
    os.makedirs(os.path.join(folder, 'spool'))
    line = Line(build, folder, minutes)
    # One wineserver and Wine's own processes for the whole run, started away from the stations,
    # so that no station pays for them; where one runs already, that one serves.
    subprocess.run([line.wine, '--server', '60'], env=line.env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    live = line.serve()
    print('line demo: %d stations, %g min, burn-in of %d cycles, into %s' % (STATIONS, minutes, CYCLES, line.database),
          flush=True)
    print(STORY, flush=True)
    stations = [threading.Thread(target=line.station, args=(n,), daemon=True) for n in range(1, STATIONS + 1)]
    for station in stations:
        station.start()
        time.sleep(0.5)  # a staggered start, as a line's would be, and no eight Wine starts at once
    try:
        for station in stations:
            station.join()
    except KeyboardInterrupt:
        # The stations had the Ctrl+C too and end their runs ABORTED; no new board starts.
        line.stopping.set()
        print('line demo: stopping: the runs under way end ABORTED, then the report', flush=True)
        for station in stations:
            station.join()

    # A run whose end the database missed (a writer held the file's lock past the driver's
    # timeout) waits in the demo's spool; the line logs it as any station would.
    upload = line.run('KOVRA5120_GPIO_Station.exe', '--upload', '--database', line.database, check=False)
    if upload.returncode != 0:
        line.problems.append('the upload of the spool: exit status %d: %s' % (upload.returncode, upload.stderr.strip()))
    page, figures = os.path.join(folder, 'line.html'), os.path.join(folder, 'line.json')
    # The summary for this terminal, then the page and the figures (with files it prints none).
    summary = line.run('KOVRA5120_GPIO_Line.exe', 'report', '--database', line.database, check=False)
    sys.stdout.write(summary.stdout)
    report = line.run('KOVRA5120_GPIO_Line.exe', 'report', '--database', line.database,
                      '--html', windows(page), '--json', windows(figures), check=False)
    if report.returncode != 0 or not os.path.isfile(page):
        line.problems.append('the report: exit status %d: %s' % (report.returncode, report.stderr.strip()))
    else:
        with open(figures) as f:
            runs = json.load(f).get('runs')
        if runs != line.runs and not line.stopping.is_set():
            line.problems.append('the stations ran %d runs, the report shows %s' % (line.runs, runs))
        print('line demo: %d runs on %d boards; the figures in %s' % (line.runs, line.boards, figures))
    if live:
        line.end_serving(live)
    for problem in line.problems:
        print('line demo: %s' % problem, file=sys.stderr)
    print(page)
    return 1 if line.problems else 0


if __name__ == '__main__':
    sys.exit(main())
