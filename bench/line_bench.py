#!/usr/bin/env python3
"""The line's report over a year of a line, and its upload, beside the bare SQL they need, on
PostgreSQL and SQLite; a Markdown table of medians, each figure with its goal.

    bench/line_bench.py [--quick | --runs N] BUILD_DIR

- the year: 5,000,000 runs on PostgreSQL, 1,000,000 on SQLite, filled by one INSERT ... SELECT
  into the tables the line program made (an upload of nothing), then analysed.
- report: a week (--json, then --html and the page's size), one board, all time (PostgreSQL),
  a week (SQLite), each beside the bare SQL of the same figures run by psql or sqlite3 from one
  script; every report's figures are held to that SQL's rows and to the fill's own counts. The
  burn-in's cost in each --json report: the report against the same report by the line program
  built without the burn-in's statements, bench_line_without_burn_in (goal 1.2x).
- the plans of the report's statements (PostgreSQL's auto_explain, EXPLAIN ANALYZE BUFFERS) and
  of the bare ones (SQLite's EXPLAIN QUERY PLAN), in BUILD_DIR/line-bench-plans.txt.
- the week's page loaded by headless Chromium, navigation start to the load event.
- the station's three writes (bench_tool store) on the full tables.
- upload: 10,000 records from the spool beside one bare multi-row insert of the same rows.
The PostgreSQL server is the tests' own kind (tests/line_server.py), on a folder of the bench's.
--quick: a few thousand runs, 200 records, one sample each; figures not worth quoting.
--runs N: a year of N runs on PostgreSQL and N / 5 on SQLite, the rest as the full bench: a
machine without the time for the full year.
A missed goal is reported; a program that fails or a figure that is wrong ends the bench, status 1.
"""
import bisect
import collections
import csv
import datetime
import io
import json
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import line_server  # noqa: E402
import run as kit_bench  # noqa: E402  (the kit's bench: its Wine and its one wineserver per run)

RUN_COLUMNS = ("run_id, board_id, station, kit_version, started_at, heartbeat_at, ended_at, outcome, cycles_passed, "
               "failing_input, failing_cycle, failing_phase, failing_byte, reason, last_screen")
LABEL_COLUMNS = ", part_number, revision, lot, fixture"
PAIRS = (("GPO_06", "GPI_12"), ("GPO_07", "GPI_14"), ("GPO_10", "GPI_16"), ("GPO_11", "GPI_17"))
OUTCOMES = ("PASS", "FAIL", "ERROR", "ABORTED", "RUNNING")
YEAR = 365 * 86400
RUNNING_NOW = 6  # stations on burn-in while the bench reads


def fail(text):
    sys.exit("line_bench: " + text)


class Year:
    """A line's year of runs, ending at `end` (epoch seconds): run i (1..runs) starts at
    end - YEAR + i * YEAR / runs. Each board runs twice, its runs `block` runs apart (about
    17 h): a burn-in, and the one after its rework or its second burn-in. The outcome is a hash
    of i: about 85 % PASS, 10 % FAIL, 3 % ERROR, 2 % ABORTED; a few hundred runs spread over the
    year are RUNNING and long silent (stations that never came back), and the last few are
    RUNNING now. A FAIL fails early more often than late (its cycle 1 + k^2 / 99 for k spread
    over 0..98), the burn-in's population of a line with early-life failures; a board is of one
    part, one of two revisions and one of twelve lots (a lot per 5,000 boards), and half of the
    stations hold four fixtures each. Python and SQL compute the same integers, so the bench
    knows every count."""

    def __init__(self, runs, end):
        self.runs, self.end = runs, end
        self.block = max(runs // 500, 4)
        self.lost_every = max(runs // 300, 10)

    def start(self, i):
        return self.end - YEAR + i * YEAR // self.runs

    def board(self, i):
        return (i - 1) // (2 * self.block) * self.block + (i - 1) % self.block

    def board_id(self, number):
        return "K5-%07d" % number

    def outcome(self, i):
        if i > self.runs - RUNNING_NOW or i % self.lost_every == 7:
            return "RUNNING"
        h = i * 2654435761 % 4294967296 % 1000
        return "PASS" if h < 850 else "FAIL" if h < 950 else "ERROR" if h < 980 else "ABORTED"

    def first_at(self, seconds):
        """The first run starting at or after `seconds`."""
        return bisect.bisect_left(range(1, self.runs + 1), seconds, key=self.start) + 1

    def between(self, since, before):
        return range(self.first_at(since), self.first_at(before))

    def running_now(self):
        return ["R%08d" % i for i in range(self.runs - RUNNING_NOW + 1, self.runs + 1)]

    def fill(self, dbms, boards):
        """The runs' INSERT, then `boards` (the kit's own statement that fills burnin_board from
        the runs, as its upgrade does: the table as the end of each run would have kept it)."""
        pg = dbms == "PostgreSQL"
        at = (lambda e: "to_timestamp(%s)" % e) if pg else (lambda e: "strftime('%%Y-%%m-%%dT%%H:%%M:%%SZ', %s, 'unixepoch')" % e)
        newline = "E'\\r\\n'" if pg else "char(13, 10)"
        i = "i::bigint" if pg else "i"
        outcome = ("CASE WHEN i > {n} - {now} OR i % {lost} = 7 THEN 'RUNNING' WHEN h < 850 THEN 'PASS' WHEN h < 950 THEN 'FAIL' "
                   "WHEN h < 980 THEN 'ERROR' ELSE 'ABORTED' END").format(n=self.runs, now=RUNNING_NOW, lost=self.lost_every)
        failing = lambda e: "CASE WHEN o = 'FAIL' THEN %s END" % e  # noqa: E731
        select_ = (
            "SELECT {run_id}, {board_id}, {station}, '1.0.0.0', {start}, {heartbeat}, "
            "CASE WHEN o = 'RUNNING' THEN NULL ELSE {ended} END, o, c, {input}, {cycle}, {phase}, {byte}, "
            "CASE o WHEN 'ERROR' THEN 'the loopback test did not start' WHEN 'ABORTED' THEN 'stopped at the station' END, "
            "CASE WHEN o = 'FAIL' THEN 'GPI ' || substr(inp, 5) || ' = ' || (CASE ph WHEN 'low' THEN 1 ELSE 0 END) || {nl} || "
            "'GPI' || substr(inp, 5) || ' Test Failed' || {nl} ELSE 'GPI 17 = 1' || {nl} END, "
            "'P-5120', CASE WHEN b % 3 = 0 THEN 'B' ELSE 'A' END, 'LOT-' || (b / 5000 % 12), "
            "CASE WHEN i % 24 < 12 THEN 'FX-' || (i % 24) || '-' || (i % 4) END "
            "FROM (SELECT i, t, b, o, inp, ph, CASE o WHEN 'PASS' THEN 100 WHEN 'FAIL' THEN (i * 7 % 99) * (i * 7 % 99) / 99 "
            "WHEN 'ERROR' THEN 0 "
            "WHEN 'ABORTED' THEN i % 60 ELSE i % 90 END AS c "
            "FROM (SELECT i, t, b, {outcome} AS o, CASE WHEN g < 40 THEN 'GPI_14' WHEN g < 65 THEN 'GPI_17' WHEN g < 85 THEN 'GPI_12' "
            "ELSE 'GPI_16' END AS inp, CASE WHEN i / 3 % 3 = 0 THEN 'high' ELSE 'low' END AS ph "
            "FROM (SELECT i, {end} - {year} + {i} * {year} / {n} AS t, (i - 1) / {twice} * {block} + (i - 1) % {block} AS b, "
            "{i} * 2654435761 % 4294967296 % 1000 AS h, {i} * 2246822519 % 4294967296 % 100 AS g FROM {series}) hashed) "
            "decided) cycled").format(
                run_id="'R' || lpad(i::text, 8, '0')" if pg else "printf('R%08d', i)",
                board_id="'K5-' || lpad(b::text, 7, '0')" if pg else "printf('K5-%07d', b)",
                station="'ST-' || lpad((i % 24)::text, 2, '0')" if pg else "printf('ST-%02d', i % 24)",
                start=at("t"),
                heartbeat=at("CASE WHEN o <> 'RUNNING' THEN t + c * 5 + 20 WHEN i > %d THEN %d ELSE t + c * 5 END"
                             % (self.runs - RUNNING_NOW, self.end)),
                ended=at("t + c * 5 + 20"), input=failing("inp"), cycle=failing("c + 1"), phase=failing("ph"),
                byte=failing("CASE ph WHEN 'low' THEN 1 ELSE 0 END"), nl=newline, outcome=outcome, end=self.end, year=YEAR,
                i=i, n=self.runs, twice=2 * self.block, block=self.block,
                series="generate_series(1, %d) AS i" % self.runs if pg else "n")
        insert = "INSERT INTO burnin_run (" + RUN_COLUMNS + LABEL_COLUMNS + ") " + select_
        if pg:
            return "BEGIN; " + insert + "; " + boards + "; COMMIT;"
        return ("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) " % self.runs +
                insert + "; " + boards + "; COMMIT;")


def midnight(day):
    return int(datetime.datetime.combine(day, datetime.time(), datetime.timezone.utc).timestamp())


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def iso_of(cell):
    """A time as psql or sqlite3 prints it, in the report's one form."""
    return cell if len(cell) < 19 else cell[:10] + "T" + cell[11:19] + "Z"


# The bare SQL of the report's figures: each statement after a marker row that names it, so
# that its rows can be told apart; the period's bounds and the board as literals.
CODES = {"1": "PASS", "2": "FAIL", "3": "ERROR", "4": "ABORTED", "5": "RUNNING", "": ""}


def bare_script(dbms, since=None, before=None, board=None):
    pg = dbms == "PostgreSQL"
    period = ""
    if since is not None:
        period += " AND started_at >= '%s'" % iso(since)
    if before is not None:
        period += " AND started_at < '%s'" % iso(before)
    of_board = " AND board_id = '%s'" % board if board else ""
    where = period + of_board
    day = "started_at::date" if pg else "substr(started_at, 1, 10)"
    count_if = (lambda c: "count(*) FILTER (WHERE %s)" % c) if pg else (lambda c: "sum(%s)" % c)
    age = ("floor(extract(epoch FROM now() - heartbeat_at))::bigint" if pg
           else "CAST(strftime('%s', 'now') AS INTEGER) - CAST(strftime('%s', heartbeat_at) AS INTEGER)")
    silent = "heartbeat_at <= now() - interval '121 seconds'" if pg else \
        "heartbeat_at <= strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-121 seconds')"
    # A board with a verdict in the period whose first verdict of all time is not in it had one
    # before: the period's first verdicts are burnin_board's rows by verdict_at.
    verdicts = period.replace("started_at", "verdict_at")
    earlier = "CASE WHEN first_v IS NOT NULL AND f.board_id IS NULL THEN 1 ELSE 0 END" if since is not None else "0"
    joined = (" LEFT JOIN (SELECT board_id FROM burnin_board WHERE 1 = 1%s) f ON f.board_id = b.board_id" % verdicts
              if since is not None else "")
    # Board ids and run ids by their characters' codes, as the kit sorts them ("C": the cheaper sort).
    code_order = ' COLLATE "C"' if pg else ""
    statements = [
        ("days", "SELECT %s, outcome, count(*) FROM burnin_run WHERE 1 = 1%s GROUP BY 1, 2 ORDER BY 1, 2" % (day, where)),
        ("inputs", "SELECT failing_input, %s, %s FROM burnin_run WHERE outcome = 'FAIL'%s GROUP BY failing_input "
                   "ORDER BY count(*) DESC, failing_input" % (count_if("failing_phase = 'low'"), count_if("failing_phase = 'high'"), where)),
        ("failures", "SELECT board_id, station, started_at, failing_input, failing_phase, failing_cycle, failing_byte, last_screen "
                     "FROM burnin_run WHERE outcome = 'FAIL'%s ORDER BY started_at DESC, run_id DESC LIMIT 10" % where),
        ("running", "SELECT board_id, station, cycles_passed, %s FROM burnin_run WHERE outcome = 'RUNNING' AND NOT (%s)%s "
                    "ORDER BY board_id, started_at" % (age, silent, of_board)),
        ("lost", "SELECT board_id, station, started_at, cycles_passed, %s FROM burnin_run WHERE outcome = 'RUNNING' AND %s%s "
                 "ORDER BY started_at DESC, run_id DESC" % (age, silent, where)),
        # Every board of the selection in one pass in the board index's order: its runs, its
        # latest run, its first and latest verdict (a run's number and outcome in one integer).
        ("boards", "SELECT b.board_id, runs, latest_at, latest %% 8, first_v %% 8, last_v %% 8, %s FROM (SELECT board_id, "
                   "count(*) AS runs, max(started_at) AS latest_at, max(nth * 8 + code) AS latest, "
                   "min(CASE WHEN code <= 2 THEN nth * 8 + code END) AS first_v, max(CASE WHEN code <= 2 THEN nth * 8 + code END) "
                   "AS last_v FROM (SELECT board_id%s AS board_id, started_at, CASE outcome WHEN 'PASS' THEN 1 WHEN 'FAIL' THEN 2 "
                   "WHEN 'ERROR' THEN 3 WHEN 'ABORTED' THEN 4 WHEN 'RUNNING' THEN 5 ELSE 6 END AS code, row_number() OVER "
                   "(PARTITION BY board_id%s ORDER BY started_at, run_id%s) AS nth FROM burnin_run WHERE 1 = 1%s) numbered "
                   "GROUP BY board_id) b%s ORDER BY b.board_id" % (earlier, code_order, code_order, code_order, where, joined)),
    ]
    # The burn-in's counts: each board's first counted run of all time (burnin_board's
    # first_run), kept where it started in the period, grouped by lot and cycle; and per place
    # and input the period's PASS and FAIL runs.
    firsts = period.replace("started_at", "first_at") + of_board
    statements += [
        ("burn_in_cycles", "SELECT lot, outcome, CASE WHEN outcome = 'FAIL' THEN failing_cycle ELSE cycles_passed END AS cycle, "
                           "count(*) FROM (SELECT * FROM burnin_run WHERE outcome IN ('PASS', 'FAIL', 'ABORTED')%s) r JOIN "
                           "(SELECT first_run FROM burnin_board WHERE 1 = 1%s) f ON f.first_run = r.run_id GROUP BY 1, 2, 3"
                           % (where, firsts)),
        ("burn_in_places", "SELECT place, input, count(*) FROM (SELECT COALESCE(fixture, station) AS place, CASE WHEN outcome = "
                           "'FAIL' THEN failing_input END AS input FROM burnin_run WHERE outcome IN ('PASS', 'FAIL')%s) runs "
                           "GROUP BY place, input" % where),
    ]
    return as_script(pg, statements), statements


def as_script(pg, statements):
    script = ["SET TIME ZONE 'UTC';"] if pg else []
    for name, sql in statements:
        script += ["SELECT '#%s';" % name, sql + ";"]
    return "\n".join(script) + "\n"


def bare_rows(output):
    sections, rows = {}, None
    for row in csv.reader(io.StringIO(output)):
        if len(row) == 1 and row[0].startswith("#"):
            rows = sections.setdefault(row[0][1:], [])
        elif rows is not None:
            rows.append(row)
    return sections


def report_file(path, keep_boards):
    """The report's JSON: its figures, and its boards (each on a line of its own), parsed
    only where `keep_boards`; otherwise counted."""
    head, boards, count = [], [], 0
    with open(path, encoding="utf-8") as text:
        for line in text:
            if line.startswith('    {"board_id"'):
                count += 1
                if keep_boards:
                    boards.append(json.loads(line.rstrip().rstrip(",")))
            else:
                head.append(line)
    figures = json.loads("".join(head))
    figures["boards"] = boards
    return figures, count


def check_report(what, figures, board_count, bare, want):
    """The report's figures against the bare SQL's rows and the fill's own counts."""
    wrong = []

    def same(name, got, wanted):
        if got != wanted:
            wrong.append("%s: the report has %s, %s" % (name, str(got)[:200], str(wanted)[:200]))

    same("runs", figures["runs"], want["runs"])
    same("outcomes", figures["outcomes"], want["outcomes"])
    days = collections.OrderedDict()
    for day, outcome, count in bare["days"]:
        days.setdefault(day, dict({"day": day, "runs": 0}, **{o: 0 for o in OUTCOMES}))
        days[day]["runs"] += int(count)
        days[day][outcome] += int(count)
    same("days", figures["days"], list(days.values()))
    same("failures_by_input", figures["failures_by_input"],
         [{"input": i, "low": int(low), "high": int(high)} for i, low, high in bare["inputs"]])
    same("latest_failures", [(f["board_id"], f["started_at"], f["input"], f["cycle"]) for f in figures["latest_failures"]],
         [(r[0], iso_of(r[2]), r[3], int(r[5])) for r in bare["failures"]])
    same("running", [(r["board_id"], r["cycles_passed"]) for r in figures["running"]], [(r[0], int(r[2])) for r in bare["running"]])
    same("running now", len(figures["running"]), want["running"])
    same("lost", figures["lost"], len(bare["lost"]))
    same("lost_runs", [(r["board_id"], r["started_at"]) for r in figures["lost_runs"]], [(r[0], iso_of(r[2])) for r in bare["lost"]])
    same("boards", board_count, len(bare["boards"]))
    if figures["boards"]:
        same("the boards' rows", [(b["board_id"], b["runs"], b["latest_outcome"], b["latest_at"]) for b in figures["boards"]],
             [(r[0], int(r[1]), CODES[r[3]], iso_of(r[2])) for r in bare["boards"]])
    first = [r for r in bare["boards"] if r[4] in ("1", "2") and r[6] == "0"]
    final = [r for r in bare["boards"] if r[5] in ("1", "2")]
    for key, boards, column in (("first_pass_yield", first, 4), ("final_yield", final, 5)):
        share = sum(r[column] == "1" for r in boards) / len(boards) if boards else None
        got = figures[key]
        if (got is None) != (share is None) or (share is not None and abs(got - share) > 1e-9):
            wrong.append("%s: the report has %s, the bare SQL %s" % (key, got, share))
    burn_in = figures["burn_in"]
    cycles = [(value, outcome, int(count)) for value, outcome, _, count in bare["burn_in_cycles"]]
    same("burn_in boards", burn_in["boards"], sum(c for _, _, c in cycles))
    same("burn_in failures", burn_in["failures"], sum(c for _, o, c in cycles if o == "FAIL"))
    groups = collections.Counter()
    for value, _, count in cycles:
        groups[value] += count
    same("burn_in groups", sorted((g["value"] or "", g["boards"]) for g in burn_in["groups"]), sorted(groups.items()))
    places = collections.Counter()
    for place, _, count in bare["burn_in_places"]:
        places[place] += int(count)
    same("burn_in places", sorted({(c["where"], c["runs"]) for c in burn_in["fixtures"]}), sorted(places.items()))
    if wrong:
        fail("%s: a figure is wrong: %s" % (what, "; ".join(wrong)))


def timed(command, env=None, stdin=None):
    started = time.perf_counter()
    done = subprocess.run(command, env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=900)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        fail("%s failed (%d): %s" % (os.path.basename(command[0]), done.returncode,
                                     (done.stderr.strip().splitlines() or ["no message"])[-1]))
    return seconds, done.stdout


def median(samples, run):
    return statistics.median(run() for _ in range(samples))


def sqlite_plans(sqlite_file, statements):
    out = []
    for name, sql in statements:
        _, plan = timed(["sqlite3", "-bail", sqlite_file, "EXPLAIN QUERY PLAN " + sql])
        out.append("-- %s\n%s\n%s" % (name, sql, plan.rstrip()))
    return out


class Chromium:
    """Debian's headless Chromium driven through its DevTools pipe (file descriptors 3 and 4,
    one JSON message each, ended by a NUL), on a profile of its own, nothing of its own on the
    network; as root it runs only without its sandbox."""

    def __init__(self, work):
        profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
        command = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
                   "about:blank"]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        to_chromium, self.writer = os.pipe()
        self.reader, from_chromium = os.pipe()

        def pipes():
            high = [os.dup(to_chromium), os.dup(from_chromium)]
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.process = subprocess.Popen(command, pass_fds=(3, 4), preexec_fn=pipes, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_chromium)
        os.close(from_chromium)
        self.buffer, self.next_id = b"", 0

    def message(self, deadline):
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.reader], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(self.reader, 1 << 16) if ready else b""
            if not chunk:
                fail("Chromium did not answer within 60 s")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, session=None, until_event=None, **params):
        self.next_id += 1
        sent = {"id": self.next_id, "method": method, "params": params}
        if session:
            sent["sessionId"] = session
        os.write(self.writer, json.dumps(sent).encode() + b"\0")
        deadline, answer, event = time.monotonic() + 60, None, until_event is None
        while answer is None or not event:
            got = self.message(deadline)
            if got.get("id") == self.next_id:
                if "error" in got:
                    fail("Chromium: %s: %s" % (method, got["error"].get("message")))
                answer = got.get("result", {})
            elif got.get("method") == until_event and got.get("sessionId") == session:
                event = True
        return answer

    def load_ms(self, page):
        """A new tab opens the page: its navigation start to the end of its load event."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable", session)
        self.call("Page.navigate", session, until_event="Page.loadEventFired", url="file://" + page)
        timing = self.call("Runtime.evaluate", session, returnByValue=True,
                           expression="JSON.stringify(performance.getEntriesByType('navigation')[0])")
        self.call("Target.closeTarget", targetId=target)
        entry = json.loads(timing["result"]["value"])
        if entry.get("loadEventEnd", 0) <= 0 or not entry.get("name", "").endswith(os.path.basename(page)):
            fail("Chromium's timing of the page is not of a loaded page: %s" % str(entry)[:300])
        return entry["loadEventEnd"] - entry["startTime"]

    def close(self):
        try:
            self.call("Browser.close")
        except SystemExit:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.writer)
        os.close(self.reader)


def record(i):
    failed = i % 10 == 3
    start = 1767225600 + i * 90
    iso = lambda seconds: time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))  # noqa: E731
    return {"run_id": "upload-%08d" % i, "board_id": "U-%05d" % (i // 2), "station": "ST-%02d" % (i % 16),
            "kit_version": "1.0.0.0", "start": iso(start), "end": iso(start + 60), "outcome": "FAIL" if failed else "PASS",
            "cycles_passed": 2 if failed else 10,
            "failure": {"cycle": 3, "phase": "low", "input": "GPI_14", "byte": 1} if failed else None,
            "reason": None, "last_screen": "GPI 14 = 1\r\nGPI14 Test Failed\r\n" if failed else "GPI 17 = 1\r\n"}


def quoted(value):
    return "NULL" if value is None else ("'%s'" % value.replace("'", "''") if isinstance(value, str) else str(value))


def bare_insert(records, dbms):
    """The records' rows as one multi-row insert per table, in one transaction."""
    runs, pairs = [], []
    for r in records:
        f = r["failure"] or {}
        runs.append("(%s)" % ", ".join(quoted(v) for v in (
            r["run_id"], r["board_id"], r["station"], r["kit_version"], r["start"], r["end"], r["end"], r["outcome"],
            r["cycles_passed"], f.get("input"), f.get("cycle"), f.get("phase"), f.get("byte"), r["reason"], r["last_screen"])))
        for output, inp in PAIRS:
            pairs.append("(%s, '%s', '%s', '%s')" % (quoted(r["run_id"]), output, inp, "FAIL" if f.get("input") == inp else "PASS"))
    return ("BEGIN;\nINSERT INTO burnin_run (%s) VALUES\n%s;\nINSERT INTO burnin_pair (run_id, \"output\", \"input\", result) "
            "VALUES\n%s;\nCOMMIT;\n" % (RUN_COLUMNS, ",\n".join(runs), ",\n".join(pairs)))


def explained(server, reports):
    """The report's statements as the server ran them, each with its EXPLAIN (ANALYZE, BUFFERS)
    from auto_explain (on for new sessions while `reports` run, then off), slowest first."""
    log = os.path.join(server.folder, "log")
    env = server.environment()

    def settings(statements):
        script = os.path.join(server.folder, "settings.sql")
        with open(script, "w") as out:
            out.write("".join(statement + ";\n" for statement in statements + ["SELECT pg_reload_conf()"]))
        timed(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-f", script], env=env)

    # Loaded here first, so that the server knows the settings it is given.
    settings(["LOAD 'auto_explain'"] + ["ALTER SYSTEM SET %s = %s" % setting for setting in (
        ("session_preload_libraries", "'auto_explain'"), ("auto_explain.log_min_duration", "0"),
        ("auto_explain.log_analyze", "on"), ("auto_explain.log_buffers", "on"))])
    out = []
    try:
        for label, run_report in reports:
            offset = os.path.getsize(log)
            run_report()
            time.sleep(0.2)  # the server's logger writes behind
            with open(log, encoding="utf-8", errors="replace") as text:
                text.seek(offset)
                lines = text.read().splitlines()
            plans, current = [], None
            for line in lines:
                found = re.search(r"LOG:  duration: ([0-9.]+) ms  plan:", line)
                if found:
                    current = [float(found.group(1)), []]
                    plans.append(current)
                elif current is not None and line[:1] in ("\t", " "):
                    current[1].append("  " + line.strip("\t").rstrip())
                else:
                    current = None
            if not plans:
                fail("auto_explain logged no plan of the report's statements (%s) in %s" % (label, log))
            out.append("== PostgreSQL, %s: the report's statements as the server ran them, slowest first" % label)
            out += ["-- %.1f ms\n%s" % (ms, "\n".join(body)) for ms, body in sorted(plans, key=lambda p: -p[0])]
    finally:
        settings(["ALTER SYSTEM RESET ALL"])
    return out


def main(argv):
    quick = "--quick" in argv
    args = [a for a in argv[1:] if a != "--quick"]
    runs = None
    if len(args) == 3 and args[0] == "--runs" and args[1].isdigit() and int(args[1]) >= 5000 and not quick:
        runs = int(args[1])
        args = args[2:]
    if len(args) != 1:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    build = os.path.abspath(args[0])
    wine = os.path.join(build, "wine-run")
    line = [wine, os.path.join(build, "bin", "KOVRA5120_GPIO_Line.exe")]
    line_without = [wine, os.path.join(build, "bin", "bench_line_without_burn_in.exe")]
    sizes = {"PostgreSQL": 4000, "SQLite": 2000} if quick else {"PostgreSQL": 5000000, "SQLite": 1000000}
    if runs:
        sizes = {"PostgreSQL": runs, "SQLite": runs // 5}
    uploads, samples, writes, loads = (200, 1, 3, 1) if quick else (10000, 5, 50, 3)
    # A year's report reads every run, a minute or more: fewer samples of it.
    count_of = {"all": max(1, samples - 2)}
    plans_file = os.path.join(build, "line-bench-plans.txt")
    # One wineserver for the whole run, as the kit's other benchmarks keep: each program's start
    # is then Wine's warm start.
    kit = kit_bench.Wine(build)
    kit_bench.start_server(kit)
    work = tempfile.mkdtemp(prefix="kovra-line-bench-")
    os.chmod(work, 0o755)  # the server runs as the postgres user, which must reach its folder
    spool = os.path.join(work, "spool")  # a spool of the bench's own (KOVRA5120_SPOOL)
    server = line_server.Server(folder=os.path.join(work, "pg"))
    os.makedirs(server.folder)
    figures_rows, rows, plans = [], [], []
    try:
        server.create()
        sqlite_file = os.path.join(work, "line.db")
        databases = {"PostgreSQL": server.connection(), "SQLite": "Driver={SQLite3};Database=" + sqlite_file}
        bare = {"PostgreSQL": lambda sql: ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql],
                "SQLite": lambda sql: ["sqlite3", "-bail", sqlite_file, sql]}
        # CSV: a screen's line ends stay inside its cell.
        script_of = {"PostgreSQL": ["psql", "-X", "-q", "--csv", "-t", "-v", "ON_ERROR_STOP=1"],
                     "SQLite": ["sqlite3", "-bail", "-batch", "-csv", sqlite_file]}
        env = dict(server.environment(), KOVRA5120_SPOOL="Z:" + spool.replace("/", "\\"))
        # The build's odbcinst.ini with psqlODBC's CommLog off, as the tests read it: no driver
        # log left per program run (docs/line.md).
        if os.path.exists(os.path.join(build, "odbc", "odbcinst.ini")):
            env["ODBCSYSINI"] = os.path.join(build, "odbc")
        windows = lambda path: "Z:" + path.replace("/", "\\")  # noqa: E731
        report_json, week_page = os.path.join(work, "report.json"), os.path.join(work, "week.html")
        for dbms, connection in databases.items():
            pg = dbms == "PostgreSQL"
            # The kit's tables and indexes as the station makes them: an upload of nothing.
            timed([*line, "upload", "--database", connection], env=env)
            year = Year(sizes[dbms], int(time.time()))
            upgrade = subprocess.run([*line, "schema", "--dbms", "postgresql" if pg else "sqlite", "--from", "2"], env=env,
                                     capture_output=True, text=True, check=True).stdout
            boards = next(statement for statement in upgrade.splitlines() if statement.startswith("INSERT INTO burnin_board"))
            fill, _ = timed(bare[dbms](year.fill(dbms, boards.rstrip(";"))), env=env)
            analyse, _ = timed(bare[dbms]("VACUUM ANALYZE burnin_run, burnin_board;" if pg else "ANALYZE;"), env=env)
            figures_rows.append(("%s: the year's %s runs filled (one INSERT ... SELECT), then %s" % (
                dbms, format(year.runs, ","), "VACUUM ANALYZE" if pg else "ANALYZE"), "%.0f s + %.0f s" % (fill, analyse),
                "", "", "", None))
            now_ids = ", ".join("'%s'" % r for r in year.running_now())
            # The stations on burn-in now keep reporting while the bench reads, as they would.
            beat = lambda: timed(bare[dbms]("UPDATE burnin_run SET heartbeat_at = %s WHERE run_id IN (%s);" % (  # noqa: E731
                "now()" if pg else "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')", now_ids)), env=env)

            today = datetime.datetime.fromtimestamp(year.end, datetime.timezone.utc).date()
            since, before = midnight(today - datetime.timedelta(days=7)), midnight(today)
            week_args = ["--since", iso(since)[:10], "--until", iso(before - 86400)[:10]]
            week = year.between(since, before)
            wants = {"week": {"runs": len(week), "outcomes": collections.Counter(year.outcome(i) for i in week),
                              "running": RUNNING_NOW}}
            middle = year.runs // 2
            board = year.board(middle)
            first = (middle - 1) // (2 * year.block) * 2 * year.block + (middle - 1) % year.block + 1
            of_board = [i for i in (first, first + year.block) if i <= year.runs]
            wants["board"] = {"runs": len(of_board), "outcomes": collections.Counter(year.outcome(i) for i in of_board),
                              "running": 0}
            figures = [("week", "a week (%s to %s, %s runs), --json" % (week_args[1], week_args[3], format(len(week), ",")),
                        week_args + ["--json", windows(report_json)], dict(since=since, before=before), "at most 1 s", 1.0)]
            if pg:
                figures.append(("week", "the same week, --html", week_args + ["--html", windows(week_page)],
                                dict(since=since, before=before), "at most 1 s", 1.0))
                figures.append(("board", "one board (--board-id %s, %d runs), --json" % (year.board_id(board), len(of_board)),
                                ["--board-id", year.board_id(board), "--json", windows(report_json)],
                                dict(board=year.board_id(board)), "at most 0.5 s", 0.5))
                wants["all"] = {"runs": year.runs, "outcomes": collections.Counter(year.outcome(i) for i in range(1, year.runs + 1)),
                                "running": RUNNING_NOW}
                figures.append(("all", "all time (%s runs), --json" % format(year.runs, ","), ["--json", windows(report_json)],
                                {}, "within 1.5x of the bare SQL", None))
            for want in wants.values():
                want["outcomes"] = {o: want["outcomes"][o] for o in OUTCOMES}

            for key, label, report_args, scope, goal, bound in figures:
                said = []

                def report():
                    beat()
                    if os.path.exists(report_json):
                        os.remove(report_json)
                    return timed([*line, "report", "--database", connection, *report_args], env=env)[0]

                def baseline():
                    beat()
                    with open(os.path.join(work, "bare.sql"), "w") as out:
                        out.write(script)
                    with open(os.path.join(work, "bare.sql")) as sql:
                        seconds, output = timed(script_of[dbms], env=env, stdin=sql)
                    said[:] = [output]
                    return seconds

                script, statements = bare_script(dbms, **scope)
                taken = count_of.get(key, samples)
                if "--json" in report_args:
                    # What the burn-in adds: the same report by the line program built without
                    # the burn-in's statements (bench_line_without_burn_in), sampled in turn with
                    # the line program so that both see the same load; the line program last, so
                    # that its JSON is the one held to the bare SQL.
                    def report_without():
                        beat()
                        return timed([*line_without, "report", "--database", connection, *report_args], env=env)[0]

                    pairs = [(report_without(), report()) for _ in range(taken)]
                    without_s, kit_s = statistics.median(a for a, _ in pairs), statistics.median(b for _, b in pairs)
                    figures_rows.append(("%s: %s, the report against the same report without the burn-in's statements, median of %d"
                                         % (dbms, label, taken), "%.2f s" % kit_s, "%.2f s" % without_s,
                                         "%.2fx" % (kit_s / without_s), "within 1.2x", kit_s <= 1.2 * without_s))
                else:
                    kit_s = median(taken, report)
                bare_s = median(taken, baseline)
                what = "%s, %s" % (dbms, label)
                size = ""
                if "--html" in report_args:
                    page = open(week_page, encoding="utf-8").read()
                    if not re.search(r'id="runs"[^>]*>\s*%d\s*<' % wants[key]["runs"], page):
                        fail("%s: the page does not show the week's %d runs" % (what, wants[key]["runs"]))
                    size = "; the page %s bytes" % format(os.path.getsize(week_page), ",")
                    page_bytes = os.path.getsize(week_page)
                else:
                    got, count = report_file(report_json, keep_boards=key != "all")
                    check_report(what, got, count, bare_rows(said[0]), wants[key])
                met = kit_s <= (bound if bound is not None else 1.5 * bare_s)
                figures_rows.append(("%s: %s, median of %d" % (dbms, label, taken), "%.2f s%s" % (kit_s, size), "%.2f s" % bare_s,
                                     "%.2fx" % (kit_s / bare_s), goal, met))
                if not pg and key == "week":
                    plans.append("== SQLite, %s: EXPLAIN QUERY PLAN of the bare statements" % label)
                    plans += sqlite_plans(sqlite_file, statements)
            if not pg:
                # A line's SQLite file has no ANALYZE counts unless someone runs it: the week
                # again without them.
                timed(bare[dbms]("DROP TABLE sqlite_stat1;"), env=env)
                uncounted = median(samples, lambda: timed([*line, "report", "--database", connection, *week_args, "--json",
                                                           windows(report_json)], env=env)[0])
                got, _ = report_file(report_json, keep_boards=False)
                if got.get("runs") != wants["week"]["runs"]:
                    fail("SQLite, the week without ANALYZE's counts: %r runs, not %d" % (got.get("runs"), wants["week"]["runs"]))
                figures_rows.append(("SQLite: the same week, --json, without ANALYZE's counts, median of %d" % samples,
                                     "%.2f s" % uncounted, "", "", "at most 1 s", uncounted <= 1.0))
                timed(bare[dbms]("ANALYZE;"), env=env)
            start = median(samples, lambda: _start(line))
            figures_rows.append(("%s: the program's start alone (Wine's share of each report)" % dbms, "%.2f s" % start,
                                 "", "", "", None))
            if pg:
                plans += explained(server, [(label, lambda a=a: timed([*line, "report", "--database", connection, *a],
                                                                       env=env)) for _, label, a, _, _, _ in figures])

            # The station's three writes on the full table, then its rows gone again.
            try:
                store = kit.figure("end_ms", "store", connection, str(writes), env=env)
            except kit_bench.Missing as missing:
                fail(str(missing))
            timed(bare[dbms]("DELETE FROM burnin_pair WHERE run_id IN (SELECT run_id FROM burnin_run WHERE board_id = 'bench'); "
                             "DELETE FROM burnin_run WHERE board_id = 'bench';"), env=env)
            figures_rows.append(("%s: the station's RUNNING row, a heartbeat, the end, on the full table, median of %d" % (
                dbms, writes), "%.1f ms, %.1f ms, %.1f ms" % (store["start_ms"], store["heartbeat_ms"], store["end_ms"]), "", "",
                "heartbeat under 2 ms", store["heartbeat_ms"] < 2))

            if pg:
                browser = Chromium(work)
                try:
                    load = statistics.median(browser.load_ms(week_page) for _ in range(loads))
                finally:
                    browser.close()
                figures_rows.append(("the week's page in headless Chromium: navigation start to the load event, median of %d"
                                     % loads, "%.0f ms" % load, "", "", "under 2 s", load < 2000))
                figures_rows.append(("the week's page: its size", "%s bytes" % format(page_bytes, ","), "", "", "under 2 MB",
                                     page_bytes < 2 * 1024 * 1024))

            # Upload: the records in the spool, then the same rows as one bare insert.
            records = [record(i) for i in range(uploads)]
            timed(bare[dbms]("DELETE FROM burnin_pair; DELETE FROM burnin_run;"), env=env)
            os.makedirs(spool, exist_ok=True)
            for r in records:
                with open(os.path.join(spool, r["run_id"] + ".json"), "w") as out:
                    json.dump(r, out, indent=2)
            upload, said = timed([*line, "upload", "--database", connection], env=env)
            if not said.startswith("%d records logged, 0 were there already" % uploads):
                sys.exit("line_bench: the upload said %r" % said.strip())
            timed(bare[dbms]("DELETE FROM burnin_pair; DELETE FROM burnin_run;"), env=env)
            script = os.path.join(work, "insert.sql")
            with open(script, "w") as out:
                out.write(bare_insert(records, dbms))
            with open(script) as sql:
                command = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1"] if dbms == "PostgreSQL" else ["sqlite3", "-bail", sqlite_file]
                insert, _ = timed(command, env=env, stdin=sql)
            rows.append(("upload of %d records, %s" % (uploads, dbms), upload, "multi-row insert: %.2f s" % insert,
                         upload / insert, "%.2f ms a record" % (1000 * upload / uploads)))
    finally:
        server.remove()
        shutil.rmtree(work, ignore_errors=True)
        subprocess.run([wine, "--stop"], capture_output=True)

    with open(plans_file, "w") as out:
        out.write("\n\n".join(plans) + "\n")
    print("| figure | kit | bare SQL | ratio | goal | met |")
    print("|---|---|---|---|---|---|")
    for name, kit_figure, beside, ratio, goal, met in figures_rows:
        print("| %s | %s | %s | %s | %s | %s |" % (name, kit_figure, beside, ratio, goal, "" if met is None else "yes" if met else "NO"))
    print()
    print("| measured | median | beside | ratio | note |")
    print("|---|---|---|---|---|")
    for name, seconds, beside, ratio, note in rows:
        print("| %s | %.2f s | %s | %.2fx | %s |" % (name, seconds, beside, ratio, note))
    print()
    print("the plans of the report's statements: %s" % plans_file)


def _start(line):
    started = time.perf_counter()
    subprocess.run(line, capture_output=True, timeout=120)  # no arguments: its usage line, exit status 2
    return time.perf_counter() - started


if __name__ == "__main__":
    main(sys.argv)
