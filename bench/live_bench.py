#!/usr/bin/env python3
"""The line live under load: `KOVRA5120_GPIO_Line.exe serve` over a year of a line on
PostgreSQL, with 50 boards on burn-in that beat every cycle, watched by 1 viewer and by 20.

    bench/live_bench.py [--quick] BUILD_DIR

- the year: 5,000,000 runs filled as bench/line_bench.py fills them (its Year), the last of them
  today's, then 50 RUNNING runs at 50 places of their own, each beating once a cycle (5 s) as a
  station's logger does, spread over the cycle: ten heartbeats a second, one transaction each.
- the database's load: the statements the server's own role made (pg_stat_statements), per
  second, over 60 s with 1 viewer and 60 s with 20, each viewer asking /now.json once a second
  on a connection it keeps, as the page does (goal: 20 viewers within 1.2x of 1).
- /now.json's latency: a prober asking it every 100 ms beside the 20 viewers (p50, p99; goal p99
  within 50 ms).
- a commit on every page: a board starts at a place (its RUNNING row committed), and the time
  until every one of 20 viewers, each asking once a second, has seen it (p99 over the commits;
  goal within 3 s).
- the server's memory (its process's resident anonymous pages) over 10 minutes of 20 viewers and
  the beating boards, sampled every 10 s (goal: flat, the last minute within 5 % of the second).
--quick: 20,000 runs, 10 s phases, 5 commits, one minute of memory: figures not worth quoting.
A missed goal is reported; a program that fails ends the bench with status 1.
"""
import http.client
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, HERE)
import line_bench  # noqa: E402  (the year of runs the report's bench fills)
import line_server  # noqa: E402
import run as kit_bench  # noqa: E402  (the kit's Wine and its one wineserver per run)

BOARDS = 50
CYCLE_S = 5.0


def fail(text):
    sys.exit("live_bench: " + text)


def percentile(samples, share):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


class Beats:
    """The boards on burn-in: one psql fed a heartbeat at a time, each board once a cycle."""

    def __init__(self, server, run_ids):
        self.run_ids, self.stop = run_ids, threading.Event()
        self.psql = subprocess.Popen(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1"], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, env=server.environment(), text=True)
        self.thread = threading.Thread(target=self._beat)
        self.thread.start()

    def _beat(self):
        cycle = 0
        while not self.stop.is_set():
            cycle += 1
            for run_id in self.run_ids:
                self.psql.stdin.write("UPDATE burnin_run SET cycles_passed = %d, heartbeat_at = date_trunc('second', now()) "
                                      "WHERE run_id = '%s';\n" % (cycle, run_id))
                self.psql.stdin.flush()
                if self.stop.wait(CYCLE_S / len(self.run_ids)):
                    break

    def end(self):
        self.stop.set()
        self.thread.join()
        self.psql.stdin.close()
        self.psql.wait(timeout=60)


class Viewers:
    """`count` viewers, each asking /now.json once a second on a connection of its own, at its
    own offset in the second; `seen(test)` the moment each first saw a /now.json that `test` holds of."""

    def __init__(self, port, count):
        self.port, self.stop, self.failed = port, threading.Event(), []
        self.lock, self.watching = threading.Lock(), None
        self.threads = [threading.Thread(target=self._view, args=(i,)) for i in range(count)]
        for thread in self.threads:
            thread.start()

    def _view(self, number):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        self.stop.wait(random.random())
        while not self.stop.is_set():
            asked = time.monotonic()
            try:
                connection.request("GET", "/now.json")
                answer = connection.getresponse()
                body = answer.read()
                if answer.status != 200:
                    self.failed.append(answer.status)
                else:
                    self._saw(number, json.loads(body))
            except (OSError, http.client.HTTPException) as error:
                self.failed.append(repr(error))
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            self.stop.wait(max(0.0, 1.0 - (time.monotonic() - asked)))
        connection.close()

    def _saw(self, number, now):
        with self.lock:
            if self.watching and number not in self.watching[1] and self.watching[0](now):
                self.watching[1][number] = time.monotonic()

    def watch(self, test):
        with self.lock:
            self.watching = (test, {})

    def seen(self):
        with self.lock:
            return dict(self.watching[1])

    def end(self):
        self.stop.set()
        for thread in self.threads:
            thread.join()
        if self.failed:
            fail("a viewer's /now.json failed: %r" % self.failed[:5])


def main(argv):
    quick = "--quick" in argv
    args = [a for a in argv[1:] if a != "--quick"]
    if len(args) != 1:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    build = os.path.abspath(args[0])
    line = [os.path.join(build, "wine-run"), os.path.join(build, "bin", "KOVRA5120_GPIO_Line.exe")]
    runs, phase_s, commits, memory_s = (20000, 10, 5, 60) if quick else (5000000, 60, 30, 600)
    kit = kit_bench.Wine(build)
    kit_bench.start_server(kit)
    work = tempfile.mkdtemp(prefix="kovra-live-bench-")
    os.chmod(work, 0o755)  # the server runs as the postgres user, which must reach its folder
    server = line_server.Server(folder=os.path.join(work, "pg"))
    os.makedirs(server.folder)
    env = dict(server.environment(), KOVRA5120_SPOOL="Z:" + os.path.join(work, "spool").replace("/", "\\"))
    if os.path.exists(os.path.join(build, "odbc", "odbcinst.ini")):
        env["ODBCSYSINI"] = os.path.join(build, "odbc")
    serving = beats = None
    rows = []
    try:
        server.create(settings={"shared_preload_libraries": "pg_stat_statements"})
        subprocess.run([*line, "upload", "--database", server.connection()], env=env, check=True, capture_output=True,
                       timeout=300)
        year = line_bench.Year(runs, int(time.time()))
        upgrade = subprocess.run([*line, "schema", "--dbms", "postgresql", "--from", "2"], env=env, capture_output=True,
                                 text=True, check=True).stdout
        boards = next(s for s in upgrade.splitlines() if s.startswith("INSERT INTO burnin_board"))
        began = time.perf_counter()
        # The year's rows as the bench of the report fills them, its board rows by the kit's own
        # statement; the database's own keeping of burnin_board would only repeat that row by row.
        for sql in ("SET session_replication_role = replica; " + year.fill("PostgreSQL", boards.rstrip(";")),
                    "VACUUM ANALYZE burnin_run, burnin_board"):
            subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql], env=server.environment(), check=True)
        fill_s = time.perf_counter() - began
        server.psql("CREATE EXTENSION pg_stat_statements; CREATE ROLE viewer LOGIN; "
                    "GRANT SELECT ON ALL TABLES IN SCHEMA public TO viewer")
        password = line_server.new_password()
        server.set_password("viewer", password)
        live = ["L%04d" % i for i in range(BOARDS)]
        server.psql("INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, heartbeat_at, outcome, "
                    "cycles_passed, fixture) SELECT 'L' || lpad(i::text, 4, '0'), 'LIVE-' || i, 'ST-LIVE', '1.0.0.0', "
                    "date_trunc('second', now()), date_trunc('second', now()), 'RUNNING', 0, 'PLACE-' || lpad(i::text, 2, '0') "
                    "FROM generate_series(0, %d) AS i" % (BOARDS - 1))
        beats = Beats(server, live)

        port = line_server.free_port()
        out = open(os.path.join(work, "serve.out"), "w")
        serving = subprocess.Popen([*line, "serve", "--listen", "127.0.0.1:%d" % port, "--database",
                                    server.connection(user="viewer", password=password)],
                                   stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        deadline = time.time() + 120
        while True:
            with open(out.name) as said:
                if "Ctrl+C ends it" in said.read():
                    break
            if serving.poll() is not None or time.time() > deadline:
                fail("serve did not start")
            time.sleep(0.2)
        # The figures in: the places all there and the database answering.
        def now(connection=None):
            """/now.json, on `connection` (kept, as a page keeps its own) or on one of its own."""
            connection = connection or http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            connection.request("GET", "/now.json")
            answer = connection.getresponse()
            return json.loads(answer.read())
        deadline = time.time() + 300
        while True:
            figures = now()
            if figures["database"]["state"] == "ok" and sum(p["place"].startswith("PLACE-") for p in figures["places"]) == BOARDS:
                break
            if time.time() > deadline:
                fail("the places did not come within 5 minutes")
            time.sleep(1)

        def statements():
            return int(server.psql("SELECT COALESCE(SUM(calls), 0) FROM pg_stat_statements s JOIN pg_roles r ON "
                                   "r.oid = s.userid WHERE r.rolname = 'viewer'")[0][0])

        def phase(count, probing):
            viewers = Viewers(port, count)
            latencies, stop = [], threading.Event()

            def prober():
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                while not stop.is_set():
                    asked = time.perf_counter()
                    now(connection)
                    latencies.append(time.perf_counter() - asked)
                    stop.wait(0.1)
            thread = threading.Thread(target=prober) if probing else None
            counted = statements()
            if thread:
                thread.start()
            time.sleep(phase_s)
            load = (statements() - counted) / phase_s
            stop.set()
            if thread:
                thread.join()
            viewers.end()
            return load, latencies

        # The first figures and the reports' caches settle before anything is counted.
        time.sleep(phase_s / 2)
        one, _ = phase(1, False)
        twenty, latencies = phase(20, True)
        rows.append(("the database's statements, 1 viewer", "%.1f /s" % one, "", ""))
        rows.append(("the database's statements, 20 viewers", "%.1f /s" % twenty, "%.2fx of 1" % (twenty / one),
                     "within 1.2x" + ("" if twenty <= 1.2 * one else " (missed)")))
        p50, p99 = percentile(latencies, 0.5) * 1000, percentile(latencies, 0.99) * 1000
        rows.append(("/now.json, 20 viewers beside (%d asked)" % len(latencies), "p50 %.1f ms, p99 %.1f ms" % (p50, p99), "",
                     "p99 within 50 ms" + ("" if p99 <= 50 else " (missed)")))

        viewers = Viewers(port, 20)
        shown = []
        for k in range(commits):
            place, board = "PLACE-%02d" % (k % BOARDS), "NEXT-%d" % k
            viewers.watch(lambda figures, place=place, board=board: any(
                p["place"] == place and p["board_id"] == board for p in figures["places"]))
            server.psql("UPDATE burnin_run SET outcome = 'PASS', ended_at = date_trunc('second', now()) WHERE fixture = '%s' "
                        "AND outcome = 'RUNNING'; INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, "
                        "heartbeat_at, outcome, cycles_passed, fixture) VALUES ('N%d', '%s', 'ST-LIVE', '1.0.0.0', "
                        "date_trunc('second', now()), date_trunc('second', now()), 'RUNNING', 0, '%s')" % (place, k, board, place))
            committed = time.monotonic()
            deadline = committed + 30
            while len(viewers.seen()) < 20 and time.monotonic() < deadline:
                time.sleep(0.05)
            seen = viewers.seen()
            if len(seen) < 20:
                fail("a commit was not on every page within 30 s (%d of 20)" % len(seen))
            shown.append(max(seen.values()) - committed)
            time.sleep(random.uniform(1, 3))
        p99 = percentile(shown, 0.99)
        rows.append(("a commit on all 20 pages (%d commits)" % commits, "p50 %.2f s, p99 %.2f s" % (percentile(shown, 0.5), p99),
                     "", "p99 within 3 s" + ("" if p99 <= 3 else " (missed)")))

        def memory():
            with open("/proc/%d/status" % serving.pid) as status:
                return next(int(text.split()[1]) for text in status if text.startswith("RssAnon:"))
        samples, started = [], time.monotonic()
        while time.monotonic() - started < memory_s:
            samples.append(memory())
            time.sleep(10)
        samples.append(memory())
        viewers.end()
        second = samples[min(6, len(samples) - 1)]  # the second minute's start: the first fills the caches
        flat = abs(samples[-1] - second) <= 0.05 * second
        rows.append(("the server's memory over %d min, 20 viewers" % (memory_s // 60),
                     "%d KiB at the start, %d the most, %d at the end" % (samples[0], max(samples), samples[-1]), "",
                     "flat" + ("" if flat else " (missed)")))
    finally:
        if serving:
            serving.kill()
            serving.wait(timeout=30)
        if beats:
            beats.end()
        server.remove(mode="immediate")
    print("| measured | result | beside | goal |")
    print("|---|---|---|---|")
    print("| the year's %s runs filled, then VACUUM ANALYZE | %.0f s | | |" % (format(runs, ","), fill_s))
    for name, result, beside, goal in rows:
        print("| %s | %s | %s | %s |" % (name, result, beside, goal))


if __name__ == "__main__":
    main(sys.argv)
