#!/usr/bin/env python3
"""The line's report and upload beside the bare SQL they need, on PostgreSQL and SQLite, and a
Markdown table of medians.

    bench/line_bench.py [--quick] BUILD_DIR

- report: KOVRA5120_GPIO_Line.exe report --json over 200,000 runs (filled in one transaction),
  beside the same grouped queries run by psql and sqlite3 (goal: within 1.5x), and beside the
  program's start alone (Wine's share of each run).
- upload: 10,000 records from the spool beside one bare multi-row insert of the same rows.
The PostgreSQL server is the tests' own kind (tests/line_server.py), on a folder of the bench's.
--quick: 2,000 runs, 200 records, one sample each; figures not worth quoting.
"""
import json
import os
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
PAIRS = (("GPO_06", "GPI_12"), ("GPO_07", "GPI_14"), ("GPO_10", "GPI_16"), ("GPO_11", "GPI_17"))

# The runs, in one statement each: a board every 20,000 runs, a run every 150 s from 2026-01-01,
# outcomes spread over the boards, the last 40 still RUNNING (their heartbeats long stale).
OUTCOME = ("CASE WHEN i > {runs} - 40 THEN 'RUNNING' WHEN (i / 20000 * 13 + i) % 100 < 85 THEN 'PASS' "
           "WHEN (i / 20000 * 13 + i) % 100 < 95 THEN 'FAIL' WHEN (i / 20000 * 13 + i) % 100 < 98 THEN 'ERROR' "
           "ELSE 'ABORTED' END")
FILL = {
    "PostgreSQL": "BEGIN; DELETE FROM burnin_pair; DELETE FROM burnin_run; INSERT INTO burnin_run (" + RUN_COLUMNS + ") "
                  "SELECT 'bench-' || i, 'B-' || lpad((i % 20000)::text, 5, '0'), 'ST-' || (i % 16), '1.0.0.0', t, t, "
                  "CASE WHEN o = 'RUNNING' THEN NULL ELSE t + interval '10 minutes' END, o, "
                  "CASE WHEN o = 'PASS' THEN 100 ELSE i % 7 END, "
                  "CASE WHEN o = 'FAIL' THEN (ARRAY['GPI_12', 'GPI_14', 'GPI_16', 'GPI_17'])[1 + i % 4] END, "
                  "CASE WHEN o = 'FAIL' THEN 1 + i % 5 END, CASE WHEN o = 'FAIL' THEN (CASE WHEN i % 3 = 0 THEN 'high' ELSE 'low' END) END, "
                  "CASE WHEN o = 'FAIL' THEN i % 2 END, NULL, 'GPI 14 = 1' "
                  "FROM (SELECT i, timestamptz '2026-01-01 00:00:00+00' + i * interval '150 seconds' AS t, " + OUTCOME +
                  " AS o FROM generate_series(1, {runs}) AS i) g; COMMIT;",
    "SQLite": "BEGIN; DELETE FROM burnin_pair; DELETE FROM burnin_run; "
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {runs}) "
              "INSERT INTO burnin_run (" + RUN_COLUMNS + ") "
              "SELECT 'bench-' || i, printf('B-%05d', i % 20000), 'ST-' || (i % 16), '1.0.0.0', t, t, "
              "CASE WHEN o = 'RUNNING' THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%SZ', 1767225600 + i * 150 + 600, 'unixepoch') END, o, "
              "CASE WHEN o = 'PASS' THEN 100 ELSE i % 7 END, "
              "CASE WHEN o = 'FAIL' THEN 'GPI_1' || substr('2467', 1 + i % 4, 1) END, "
              "CASE WHEN o = 'FAIL' THEN 1 + i % 5 END, CASE WHEN o = 'FAIL' THEN (CASE WHEN i % 3 = 0 THEN 'high' ELSE 'low' END) END, "
              "CASE WHEN o = 'FAIL' THEN i % 2 END, NULL, 'GPI 14 = 1' "
              "FROM (SELECT i, strftime('%Y-%m-%dT%H:%M:%SZ', 1767225600 + i * 150, 'unixepoch') AS t, " + OUTCOME +
              " AS o FROM n) g; COMMIT;",
}

# The report's own queries for all time (line/Queries.cpp), as bare SQL.
DAY = {"PostgreSQL": "to_char(started_at, 'YYYY-MM-DD')", "SQLite": "substr(started_at, 1, 10)"}
AGE = {"PostgreSQL": "CAST(FLOOR(EXTRACT(EPOCH FROM (CURRENT_TIMESTAMP - heartbeat_at))) AS BIGINT)",
       "SQLite": "CAST(strftime('%s', 'now') AS INTEGER) - CAST(strftime('%s', heartbeat_at) AS INTEGER)"}
OUTCOMES = ("PASS", "FAIL", "ERROR", "ABORTED", "RUNNING")


def bare_queries(dbms):
    per_outcome = "".join(", SUM(CASE WHEN outcome = '%s' THEN 1 ELSE 0 END)" % o for o in OUTCOMES)
    yields = ["SELECT COUNT(*), SUM(CASE WHEN outcome = 'PASS' THEN 1 ELSE 0 END) FROM (SELECT outcome, started_at, "
              "ROW_NUMBER() OVER (PARTITION BY board_id ORDER BY %s) AS nth FROM burnin_run "
              "WHERE outcome IN ('PASS', 'FAIL')) verdicts WHERE nth = 1;" % order
              for order in ("started_at, run_id", "started_at DESC, run_id DESC")]
    return "\n".join([
        "SET TIME ZONE 'UTC';" if dbms == "PostgreSQL" else "",
        "SELECT outcome, COUNT(*) FROM burnin_run WHERE 1 = 1 GROUP BY outcome;",
        *yields,
        "SELECT failing_input, SUM(CASE WHEN failing_phase = 'low' THEN 1 ELSE 0 END), SUM(CASE WHEN failing_phase = 'high' "
        "THEN 1 ELSE 0 END) FROM burnin_run WHERE outcome = 'FAIL' GROUP BY failing_input ORDER BY COUNT(*) DESC, failing_input;",
        "SELECT day, COUNT(*)%s FROM (SELECT %s AS day, outcome FROM burnin_run WHERE 1 = 1) runs GROUP BY day ORDER BY day;"
        % (per_outcome, DAY[dbms]),
        "SELECT board_id, runs, outcome, started_at FROM (SELECT board_id, outcome, started_at, COUNT(*) OVER (PARTITION BY "
        "board_id) AS runs, ROW_NUMBER() OVER (PARTITION BY board_id ORDER BY started_at DESC, run_id DESC) AS nth FROM "
        "burnin_run WHERE 1 = 1) latest WHERE nth = 1 ORDER BY board_id;",
        "SELECT board_id, station, cycles_passed, %s FROM burnin_run WHERE outcome = 'RUNNING' ORDER BY board_id, started_at;"
        % AGE[dbms],
        "SELECT board_id, station, started_at, failing_input, failing_phase, failing_cycle, failing_byte, last_screen FROM "
        "(SELECT board_id, station, started_at, failing_input, failing_phase, failing_cycle, failing_byte, last_screen, "
        "ROW_NUMBER() OVER (ORDER BY started_at DESC, run_id DESC) AS nth FROM burnin_run WHERE outcome = 'FAIL') latest "
        "WHERE nth <= 10 ORDER BY nth;",
    ])


def timed(command, env=None, stdin=None):
    started = time.perf_counter()
    done = subprocess.run(command, env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=570)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit("line_bench: %s failed (%d): %s" % (os.path.basename(command[0]), done.returncode,
                                                     (done.stderr.strip().splitlines() or ["no message"])[-1]))
    return seconds, done.stdout


def median(samples, run):
    return statistics.median(run() for _ in range(samples))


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


def main(argv):
    quick = "--quick" in argv
    args = [a for a in argv[1:] if a != "--quick"]
    if len(args) != 1:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    build = os.path.abspath(args[0])
    wine = os.path.join(build, "wine-run")
    line = [wine, os.path.join(build, "bin", "KOVRA5120_GPIO_Line.exe")]
    runs, uploads, samples = (2000, 200, 1) if quick else (200000, 10000, 5)
    # One wineserver for the whole run, as the kit's other benchmarks keep: each program's start
    # is then Wine's warm start.
    kit_bench.start_server(kit_bench.Wine(build))
    work = tempfile.mkdtemp(prefix="kovra-line-bench-")
    os.chmod(work, 0o755)  # the server runs as the postgres user, which must reach its folder
    spool = os.path.join(work, "spool")  # a spool of the bench's own (KOVRA5120_SPOOL)
    server = line_server.Server(folder=os.path.join(work, "pg"))
    os.makedirs(server.folder)
    rows = []
    try:
        server.create()
        sqlite_file = os.path.join(work, "line.db")
        databases = {"PostgreSQL": server.connection(), "SQLite": "Driver={SQLite3};Database=" + sqlite_file}
        bare = {"PostgreSQL": lambda sql: ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql],
                "SQLite": lambda sql: ["sqlite3", "-bail", sqlite_file, sql]}
        env = dict(server.environment(), KOVRA5120_SPOOL="Z:" + spool.replace("/", "\\"))
        # The build's odbcinst.ini with psqlODBC's CommLog off, as the tests read it: no driver
        # log left per program run (docs/line.md).
        if os.path.exists(os.path.join(build, "odbc", "odbcinst.ini")):
            env["ODBCSYSINI"] = os.path.join(build, "odbc")
        report_json = "Z:" + os.path.join(work, "report.json").replace("/", "\\")
        for dbms, connection in databases.items():
            # The kit's tables as the station makes them: an upload of nothing.
            timed([*line, "upload", "--database", connection], env=env)
            fill, _ = timed(bare[dbms](FILL[dbms].format(runs=runs)), env=env)
            if dbms == "PostgreSQL":
                timed(bare[dbms]("VACUUM ANALYZE burnin_run;"), env=env)
            queries = bare_queries(dbms)
            report = median(samples, lambda: timed([*line, "report", "--database", connection, "--json", report_json], env=env)[0])
            figures = json.load(open(os.path.join(work, "report.json")))
            if figures["runs"] != runs:
                sys.exit("line_bench: the report counted %d runs of %d" % (figures["runs"], runs))
            baseline = median(samples, lambda: timed(bare[dbms](queries), env=env)[0])
            start = median(samples, lambda: _start(line))
            rows.append(("report over %d runs, %s" % (runs, dbms), report, "%s: %.2f s" % ("psql" if dbms == "PostgreSQL" else "sqlite3", baseline),
                         report / baseline, "fill %.1f s; the program's start alone %.2f s" % (fill, start)))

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

    print("| measured | median | beside | ratio | note |")
    print("|---|---|---|---|---|")
    for name, seconds, beside, ratio, note in rows:
        print("| %s | %.2f s | %s | %.2fx | %s |" % (name, seconds, beside, ratio, note))


def _start(line):
    started = time.perf_counter()
    subprocess.run(line, capture_output=True, timeout=120)  # no arguments: its usage line, exit status 2
    return time.perf_counter() - started


if __name__ == "__main__":
    main(sys.argv)
