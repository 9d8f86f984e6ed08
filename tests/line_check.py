#!/usr/bin/env python3
"""The station and the line's database when the database is not there, from the host, where the
tests can stop and start a PostgreSQL server of their own (line_server.py) and read its rows
with psql, and SQLite's with sqlite3: a server stopped before a run and during one, a server
that accepts and then says nothing, a SQLite file that cannot be made. Each time the verdict
stays the board's, the record goes to the spool, --upload (or the next run) logs it once, and
the password shows nowhere. And uploads at once of one record and of one spool, on PostgreSQL
and on SQLite, with a station run beside them: every run in the database once, no upload
telling of a failure. The schema made by hand from the line program's SQL, and upgraded by hand,
is the one the station makes; a newer one is left alone. No program leaves a driver's log behind.
Usage: line_check.py WINE_RUN PROGRAM_FOLDER WORK_FOLDER CASE (KOVRA5120_PROGRAMS overrides the
folder); CASE is stopped_before, stopped_during, silent, sqlite, uploads_postgres,
uploads_sqlite, schema_postgres or schema_sqlite."""
import glob
import json
import os
import pwd
import socket
import subprocess
import re
import sys
import time
import uuid

from host_check import Program, check, failures, finish, programs_folder, station_work, windows
from line_server import PASSWORD, Server

wine_run, programs, work, case = sys.argv[1:5]
programs = programs_folder(programs)
station_exe = os.path.join(programs, "KOVRA5120_GPIO_Station.exe")
line_exe = os.path.join(programs, "KOVRA5120_GPIO_Line.exe")
simboard_exe = os.path.join(programs, "simboard.exe")
PAIRS = [["GPO_06", "GPI_12", "PASS"], ["GPO_07", "GPI_14", "PASS"], ["GPO_10", "GPI_16", "PASS"], ["GPO_11", "GPI_17", "PASS"]]

spool, env = station_work(work)
said = []  # everything the station printed, searched for the password at the end
started = time.time()


started_pids = []  # the Unix processes of every program run: wine-run execs the program in its own


class Station(Program):
    """The station (or another of the kit's programs), each of its processes kept for the check
    of the driver's logs."""

    def __init__(self, *arguments, program=station_exe):
        super().__init__(wine_run, work, program, arguments, env, said, started_pids)


def station(*arguments):
    return Station(*arguments).finish()


def spooled():
    return sorted(glob.glob(os.path.join(spool, "*.json")))


def record_of(path):
    with open(path, encoding="utf-8") as text:
        return json.load(text)


def last_line(text):
    return (text.strip().splitlines() or [""])[-1]


def check_spooled_run(name, status, out, err, cycles):
    """A run the database did not take: its verdict unchanged, one line why, its record spooled."""
    check(status == 0 and last_line(out).startswith("PASS: %d cycle" % cycles),
          "%s: the verdict changed (exit %d, %r)" % (name, status, out))
    check("is not logged" in err and "its record goes to the spool" in err, "%s: no line says the run is not logged: %r" % (name, err))
    check("the run's record is in the spool: " in err, "%s: no line names the spooled record: %r" % (name, err))
    records = spooled()
    check(len(records) == 1, "%s: %d records in the spool" % (name, len(records)))
    return records[0] if records else None


def check_rows(name, server, run_id, outcome, cycles):
    """The run's row (times in UTC, as the record has them) and its four pairs, read by psql."""
    rows = server.psql("SELECT outcome, cycles_passed, to_char(started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
                       "ended_at IS NOT NULL FROM burnin_run WHERE run_id = '%s'" % run_id)
    check(len(rows) == 1 and rows[0][:2] == [outcome, str(cycles)] and rows[0][3] == "t",
          "%s: the run's row %r, not %s with %d cycles" % (name, rows, outcome, cycles))
    pairs = server.psql("SELECT output, input, result FROM burnin_pair WHERE run_id = '%s' ORDER BY output" % run_id)
    check(pairs == PAIRS, "%s: the pair rows %r" % (name, pairs))
    return rows[0][2] if rows else None


def upload(name, connection, logged, already, left=0):
    status, out, err = station("--upload", "--database", connection)
    wanted = "upload: %d logged, %d there already, %d left in " % (logged, already, left)
    check(status == 0 and out.startswith(wanted), "%s: --upload said %r %r (exit %d), not %r" % (name, out, err, status, wanted))


def run_record(board, outcome="PASS"):
    """A record as a station writes it, of a run of its own."""
    failure = {"cycle": 2, "phase": "high", "input": "GPI_16", "byte": 0} if outcome == "FAIL" else None
    return {"run_id": str(uuid.uuid4()), "board_id": board, "station": "ST-CHECK", "kit_version": "1.0.0.0",
            "start": "2026-11-09T08:00:00Z", "end": "2026-11-09T08:00:18Z", "outcome": outcome, "cycles_passed": 2,
            "failure": failure, "reason": None, "last_screen": "[KOVRA-5120] Auto test GPI and GPO, Test times = 3\r\n"}


def write_record(path, record):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(record, out, indent=2)


def logged_of(program, out):
    """How many records an upload says it logged, and how many it found there already."""
    if program == station_exe:
        found = re.match(r"upload: (\d+) logged, (\d+) there already, 0 left in ", out)
    else:
        found = re.match(r"(\d+) records? logged, (\d+) (?:was|were) there already\n$", out)
    return (int(found.group(1)), int(found.group(2))) if found else None


def uploads_at_once(name, connection, rows):
    """The same records uploaded at once: ten, each by two line programs given its file; then a
    spool by two uploads, and another by eight beside a station run that logs it first."""
    files = []
    for i in range(10):
        files.append(os.path.join(work, "record-%d.json" % i))
        write_record(files[-1], run_record("B-PAIR-%d" % i, "FAIL" if i % 3 == 0 else "PASS"))
    ids = [record_of(path)["run_id"] for path in files]
    pairs = [(Station("upload", "--database", connection, path, program=line_exe),
              Station("upload", "--database", connection, path, program=line_exe)) for path in files]
    for i, pair in enumerate(pairs):
        said = [upload.finish() for upload in pair]
        counts = sorted(logged_of(line_exe, out) or (-1, -1) for status, out, err in said)
        check([status for status, out, err in said] == [0, 0] and counts == [(0, 1), (1, 0)] and all(err == "" for _, _, err in said),
              "%s: record %d uploaded twice at once: %r" % (name, i, said))
    for spool_size, uploaders in ((12, 2), (30, 8)):
        records = [run_record("B-SPOOL-%d-%d" % (uploaders, i), "FAIL" if i % 4 == 0 else "PASS") for i in range(spool_size)]
        os.makedirs(spool, exist_ok=True)
        for record in records:
            write_record(os.path.join(spool, record["run_id"] + ".json"), record)
        ids += [record["run_id"] for record in records]
        runs = [Station("upload", "--database", connection, program=line_exe) if i % 2 else Station("--upload", "--database", connection)
                for i in range(uploaders)]
        beside = Station("--cycles", "1", "--board-id", "B-BESIDE-%d" % uploaders, "--database", connection) if uploaders == 8 else None
        logged = 0
        for upload in runs:
            program = line_exe if upload.process.args[1] == line_exe else station_exe
            status, out, err = upload.finish()
            counts = logged_of(program, out)
            check(status == 0 and counts is not None and counts[1] == 0 and err == "",
                  "%s: %d uploads of one spool at once, one said %r %r (exit %d)" % (name, uploaders, out, err, status))
            logged += counts[0] if counts else 0
        if beside:
            status, out, err = beside.finish()
            first = re.match(r"logged (\d+) records? of the spool\n", out)
            check(status == 0 and err == "" and last_line(out).startswith("PASS: 1 cycle"),
                  "%s: the station beside the uploads said %r %r (exit %d)" % (name, out, err, status))
            logged += int(first.group(1)) if first else 0
        check(logged == spool_size, "%s: %d uploads at once logged %d of %d records" % (name, uploaders, logged, spool_size))
        check(spooled() == [] and not os.path.exists(os.path.join(spool, "refused")),
              "%s: left in the spool: %r" % (name, os.listdir(spool)))
    counts = rows("SELECT run_id, count(*) FROM burnin_run GROUP BY run_id")
    once = {run_id: int(count) for run_id, count in counts}
    check(all(once.get(run_id) == 1 for run_id in ids), "%s: runs not in the database once: %r" %
          (name, [(run_id, once.get(run_id)) for run_id in ids if once.get(run_id) != 1]))
    beside_rows = rows("SELECT outcome FROM burnin_run WHERE board_id = 'B-BESIDE-8'")
    check(beside_rows == [["PASS"]], "%s: the station's own run beside the uploads: %r" % (name, beside_rows))
    pairs = rows("SELECT count(*) FROM burnin_pair")
    check(pairs == [[str(4 * (len(ids) + 1))]], "%s: %r pair rows for %d runs" % (name, pairs, len(ids) + 1))


def line(*arguments):
    """The line program's status, stdout and stderr."""
    done = subprocess.run([wine_run, line_exe, *arguments], stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
    out, err = (text.decode("utf-8", "replace").replace("\r", "") for text in (done.stdout, done.stderr))
    said.extend([out, err])
    return done.returncode, out, err


def schema_script(name, *arguments):
    status, out, err = line("schema", *arguments)
    check(status == 0 and err == "" and out.rstrip().endswith("COMMIT;"), "%s: schema %r: exit %d, %r" % (name, arguments, status, err))
    return out


def check_schema(name, dbms, connection, catalog, run_script):
    """The administrator's way: the SQL the line program prints, run by the DBMS's own tool, makes
    the tables, indexes and version the station makes itself, and the upgrade's SQL makes the
    first kit's tables into them; a newer schema is left alone by the station and the line
    program, each saying so in one line, and the station's run still passes, its record spooled."""
    by_station = catalog("station")
    check(by_station and any("kit_schema" in row for row in by_station), "%s: the station made no kit_schema: %r" % (name, by_station))
    whole = schema_script(name, "--dbms", dbms)
    check(schema_script(name, "--database", connection("station")) == whole,
          "%s: schema --database prints another script than --dbms %s" % (name, dbms))
    run_script("whole", whole)
    check(catalog("whole") == by_station, "%s: the script's schema %r is not the station's %r" % (name, catalog("whole"), by_station))
    # The first kit's database: this kit's tables without what version 2 added.
    run_script("first", whole)
    triggers = ("burnin_run_inserted", "burnin_run_updated", "burnin_run_deleted")
    run_script("first", "".join("DROP TRIGGER %s%s;\n" % (trigger, " ON burnin_run" if dbms == "postgresql" else "") for trigger in triggers) +
               "".join("DROP FUNCTION %s();\n" % trigger for trigger in triggers if dbms == "postgresql") +
               "DROP TABLE kit_schema;\nDROP TABLE burnin_board;\n" + "".join("DROP INDEX %s;\n" % index for index in
                                                            ("burnin_run_started", "burnin_run_board", "burnin_run_outcome")) +
               "".join("ALTER TABLE burnin_run DROP COLUMN %s;\n" % column
                       for column in ("part_number", "revision", "lot", "fixture", "planned_cycles", "planned_minutes")))
    run_script("first", schema_script(name, "--dbms", dbms, "--from", "1"))
    check(catalog("first") == by_station, "%s: upgraded by hand, %r is not the station's %r" % (name, catalog("first"), by_station))
    status, out, err = station("--cycles", "1", "--board-id", "B-upgraded", "--database", connection("first"))
    check(status == 0 and err == "", "%s: a run on the database upgraded by hand: exit %d, %r" % (name, status, err))

    version = int(re.match(r"-- .*, version (\d+), ", whole).group(1))
    run_script("station", "UPDATE kit_schema SET version = %d;\n" % (version + 1))
    newer = "the database's schema is version %d, newer than this kit's %d" % (version + 1, version)
    status, out, err = station("--cycles", "1", "--board-id", "B-newer", "--database", connection("station"))
    check_spooled_run(name, status, out, err, 1)
    check(newer in err, "%s: the station does not say the schema is newer: %r" % (name, err))
    for command in ("report", "upload"):
        status, out, err = line(command, "--database", connection("station"))
        check(status == 2 and out == "" and len(err.splitlines()) == 1 and newer in err,
              "%s: %s on a newer schema: exit %d, %r %r" % (name, command, status, out, err))
    check(len(spooled()) == 1, "%s: the upload took the spooled record from the newer schema: %r" % (name, spooled()))
    check(run_rows(name, "station") == 1, "%s: a run was written to the newer schema" % name)


subprocess.run([wine_run, simboard_exe, "reset"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, timeout=60)
server = None
try:
    if case == "stopped_before":
        server = Server()
        server.create()
        server.stop()
        status, out, err = station("--cycles", "2", "--board-id", "B-1", "--database", server.connection())
        path = check_spooled_run(case, status, out, err, 2)
        check(("PostgreSQL Unicode on 127.0.0.1:%d: " % server.port) in err, "%s: the line names no driver and server: %r" % (case, err))
        if path:
            record = record_of(path)
            kept = open(path, encoding="utf-8").read()
            check("Pwd" not in kept and "Driver=" not in kept, "%s: the spooled record holds the connection string" % case)
            status, out, err = station("--upload", "--database", server.connection())
            check(status == 2 and "does not answer" in err and len(spooled()) == 1,
                  "%s: --upload with the server stopped: exit %d, %r, %d left" % (case, status, err, len(spooled())))
            server.start()
            upload(case, server.connection(), 1, 0)
            start = check_rows(case, server, record["run_id"], "PASS", 2)
            check(start == record["start"], "%s: started_at %r in UTC is not the record's %r" % (case, start, record["start"]))
            with open(os.path.join(spool, os.path.basename(path)), "w", encoding="utf-8") as again:
                again.write(kept)  # the same record a second time: one row still
            upload(case, server.connection(), 0, 1)
            count = server.psql("SELECT count(*) FROM burnin_run WHERE run_id = '%s'" % record["run_id"])
            check(count == [["1"]], "%s: uploaded twice, %r rows" % (case, count))
            check_rows(case, server, record["run_id"], "PASS", 2)
            upload(case, server.connection(), 0, 0)  # an empty spool
    elif case == "stopped_during":
        server = Server()
        server.create()
        during = Station("--cycles", "3", "--board-id", "B-during", "--database", server.connection())
        check(during.wait_for("cycle 1 passed"), "%s: the run's first cycle did not pass: %r" % (case, during.output()))
        running = server.psql("SELECT run_id, outcome, cycles_passed FROM burnin_run WHERE board_id = 'B-during'")
        check(len(running) == 1 and running[0][1:] == ["RUNNING", "1"], "%s: while it runs, %r" % (case, running))
        server.stop()
        status, out, err = during.finish()
        path = check_spooled_run(case, status, out, err, 3)
        check("is not logged from here on" in err, "%s: no line says logging stopped: %r" % (case, err))
        server.start()
        if path and running:
            check(record_of(path)["run_id"] == running[0][0], "%s: the spool holds another run" % case)
            stuck = server.psql("SELECT outcome FROM burnin_run WHERE run_id = '%s'" % running[0][0])
            check(stuck == [["RUNNING"]], "%s: with the server back, before any upload: %r" % (case, stuck))
            # The next run whose database answers logs the spool first.
            status, out, err = station("--cycles", "1", "--board-id", "B-next", "--database", server.connection())
            check(status == 0 and out.startswith("logged 1 record of the spool\n"), "%s: the next run said %r %r" % (case, out, err))
            check(spooled() == [], "%s: the spool is not empty after the next run" % case)
            check_rows(case, server, running[0][0], "PASS", 3)
            following = server.psql("SELECT run_id FROM burnin_run WHERE board_id = 'B-next'")
            if check(len(following) == 1, "%s: the next run's rows %r" % (case, following)):
                check_rows(case, server, following[0][0], "PASS", 1)
    elif case == "silent":
        # A server that takes the connection and never says a word.
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            port = listener.getsockname()[1]
            connection = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%d;Database=line;Uid=kovra;Pwd={%s}" % (port, PASSWORD)
            status, out, err = station("--cycles", "1", "--database", connection)
            check_spooled_run(case, status, out, err, 1)
            status, out, err = station("--upload", "--database", connection)
            check(status == 2 and "does not answer" in err and len(spooled()) == 1,
                  "%s: --upload to a silent server: exit %d, %r" % (case, status, err))
    elif case == "sqlite":
        missing = "Driver={SQLite3};Database=%s/no-such-folder/line.db" % work
        status, out, err = station("--cycles", "1", "--board-id", "B-sqlite", "--database", missing)
        path = check_spooled_run(case, status, out, err, 1)
        database = os.path.join(work, "line.db")
        connection = "Driver={SQLite3};Database=%s" % database
        if path:
            kept = open(path, encoding="utf-8").read()
            run_id = json.loads(kept)["run_id"]
            upload(case, connection, 1, 0)
            with open(path, "w", encoding="utf-8") as again:
                again.write(kept)
            upload(case, connection, 0, 1)

            def sqlite(sql):
                done = subprocess.run(["sqlite3", "-separator", "|", database, sql], capture_output=True, text=True, check=True)
                return [line.split("|") for line in done.stdout.splitlines()]
            rows = sqlite("SELECT outcome, cycles_passed, board_id, started_at FROM burnin_run WHERE run_id = '%s'" % run_id)
            check(rows == [["PASS", "1", "B-sqlite", json.loads(kept)["start"]]], "%s: the run's row %r" % (case, rows))
            pairs = sqlite("SELECT output, input, result FROM burnin_pair WHERE run_id = '%s' ORDER BY output" % run_id)
            check(pairs == PAIRS, "%s: the pair rows %r" % (case, pairs))
    elif case == "uploads_postgres":
        server = Server()
        server.create()
        uploads_at_once(case, server.connection(), server.psql)
    elif case == "uploads_sqlite":
        database = os.path.join(work, "line.db")

        def sqlite_rows(sql):
            done = subprocess.run(["sqlite3", "-separator", "|", database, sql], capture_output=True, text=True, check=True)
            return [line.split("|") for line in done.stdout.splitlines()]
        uploads_at_once(case, "Driver={SQLite3};Database=%s" % database, sqlite_rows)
    elif case == "schema_postgres":
        server = Server()
        server.create()
        for database in ("station", "whole", "first"):
            server.psql("CREATE DATABASE %s" % database)

        def psql_in(database, sql, *flags):
            done = subprocess.run(["psql", "-X", "-A", "-t", "-F", "|", "-q", "-v", "ON_ERROR_STOP=1", *flags, "-d", database],
                                  input=sql, env=server.environment(), capture_output=True, text=True, timeout=120)
            check(done.returncode == 0, "%s: psql in %s: %s" % (case, database, done.stderr.strip()))
            return [line.split("|") for line in done.stdout.splitlines() if line]

        def catalog(database):
            # The columns' order, not their numbers: a column dropped and added again is numbered anew.
            return psql_in(database, "SELECT table_name, column_name, data_type, is_nullable, ROW_NUMBER() OVER (PARTITION BY "
                           "table_name ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = 'public' "
                           "ORDER BY 1, 5; "
                           "SELECT tablename, indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY 2; "
                           "SELECT tgname, pg_get_triggerdef(oid) FROM pg_trigger WHERE NOT tgisinternal ORDER BY 1; "
                           "SELECT proname, prosecdef, proconfig, prosrc FROM pg_proc WHERE proname LIKE 'burnin%' ORDER BY 1; "
                           "SELECT 'kit_schema', version FROM kit_schema;")

        def run_rows(name, database):
            return int(psql_in(database, "SELECT count(*) FROM burnin_run;")[0][0])
        status, out, err = station("--cycles", "1", "--board-id", "B-made", "--database", server.connection("station"))
        check(status == 0 and err == "", "%s: the station's first run: exit %d, %r" % (case, status, err))
        check_schema(case, "postgresql", server.connection, catalog, lambda database, sql: psql_in(database, sql))
    elif case == "schema_sqlite":
        def sqlite_file(database):
            return os.path.join(work, database + ".db")

        def sqlite_in(database, sql):
            done = subprocess.run(["sqlite3", "-bail", "-separator", "|", sqlite_file(database)], input=sql, capture_output=True,
                                  text=True, timeout=120)
            check(done.returncode == 0, "%s: sqlite3 on %s: %s" % (case, database, done.stderr.strip()))
            return [line.split("|") for line in done.stdout.splitlines()]

        def catalog(database):
            return sqlite_in(database, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name; "
                                       "SELECT 'kit_schema', version FROM kit_schema;")

        def run_rows(name, database):
            return int(sqlite_in(database, "SELECT count(*) FROM burnin_run;")[0][0])

        def connection(database):
            return "Driver={SQLite3};Database=%s" % sqlite_file(database)
        status, out, err = station("--cycles", "1", "--board-id", "B-made", "--database", connection("station"))
        check(status == 0 and err == "", "%s: the station's first run: exit %d, %r" % (case, status, err))
        check_schema(case, "sqlite", connection, catalog, sqlite_in)
    else:
        sys.exit("line_check.py: no case %r" % case)
finally:
    if server:
        server.remove()

# The password: in nothing the station said, nothing in the work folder, no driver's log.
for text in said:
    check(PASSWORD not in text and "Pwd" not in text, "%s: the station showed the connection string: %r" % (case, text))
logs = [path for path in glob.glob("/tmp/psqlodbc*.log") if os.path.getmtime(path) >= started - 1]
# No driver log of any program run here (psqlODBC names its file by the process's id).
user = pwd.getpwuid(os.getuid()).pw_name
left = [path for path in logs if any(re.search(r"/psqlodbc_[^/]*_%s%d\.log$" % (re.escape(user), pid), path) for pid in started_pids)]
check(left == [], "%s: the driver left logs: %r" % (case, left))
for path in [p for p in glob.glob(os.path.join(work, "**"), recursive=True) if os.path.isfile(p)] + logs:
    with open(path, "rb") as content:
        check(PASSWORD.encode() not in content.read(), "%s: the password is in %s" % (case, path))
finish("line_check " + case)
