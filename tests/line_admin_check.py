#!/usr/bin/env python3
"""The line's database as its administrator sets it up, on a PostgreSQL server of this check's
own (line_server.py): the tables made by their owner from `KOVRA5120_GPIO_Line.exe schema`, and
the roles, the pg_hba.conf lines and the retention of docs/line.md, whose SQL blocks it runs as
they stand there. Each role's password is made for the run and reaches the server only as a
SCRAM verifier.
- roles: a station role with the least rights logs its run (the RUNNING row, its heartbeats, the
  final row and its pairs) and uploads spooled records, but cannot drop, create, alter or delete;
  a report role reports and cannot insert, update or delete.
- read_only: the report, by a role that may write, reads every run inside a read-only
  transaction (a row-level policy on burnin_run raises otherwise), and the server's statement
  log has no write of its session.
- retention: the doc's deletion of old runs, and the report's first-pass yield after it.
- upgrade: a station of this kit on the first kit's tables, whose role may not upgrade them,
  names the SQL that does and spools its run; the owner runs that SQL and the grants again, and
  the station logs.
- tls: a server that takes TLS alone, with a certificate of a CA this check makes: with the
  right CA and host name the station, the report and the upload connect; with another CA or
  another name each refuses in one line, the run still passing and its record spooled.
No output and no file shows a password.
Usage: line_admin_check.py WINE_RUN PROGRAM_FOLDER WORK_FOLDER CASE (KOVRA5120_PROGRAMS overrides
the folder); CASE is roles, read_only, retention, upgrade or tls."""
import glob
import json
import os
import re
import subprocess
import sys
import time
import uuid

from host_check import Program, check, finish, programs_folder, station_work
from line_server import PASSWORD, USER, Server, make_certificates, new_password

wine_run, programs, work, case = sys.argv[1:5]
programs = programs_folder(programs)
station_exe = os.path.join(programs, "KOVRA5120_GPIO_Station.exe")
line_exe = os.path.join(programs, "KOVRA5120_GPIO_Line.exe")
DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "line.md")
PAIRS = [["GPO_06", "GPI_12", "PASS"], ["GPO_07", "GPI_14", "PASS"], ["GPO_10", "GPI_16", "PASS"], ["GPO_11", "GPI_17", "PASS"]]
DENIED = "42501"  # insufficient_privilege: "permission denied", "must be owner"

spool, env = station_work(work)
said = []  # everything any program printed, searched for passwords at the end
secrets_of_run = [PASSWORD]


def doc_block(name):
    """The fenced block that follows `<!-- line_admin_check: NAME -->` in docs/line.md."""
    with open(DOC, encoding="utf-8") as doc:
        found = re.search(r"<!-- line_admin_check: %s -->\n```[a-z]*\n(.*?)```" % re.escape(name), doc.read(), re.S)
    if not found:
        sys.exit("line_admin_check: docs/line.md has no block %r" % name)
    return found.group(1)


def program(executable, *arguments, environment=None):
    """One of the kit's programs started under Wine, what it prints kept in `said`."""
    return Program(wine_run, work, executable, arguments, environment or env, said)


def station(*arguments):
    return program(station_exe, *arguments).finish()


def line(*arguments):
    return program(line_exe, *arguments).finish()


def last_line(text):
    return (text.strip().splitlines() or [""])[-1]


def spooled():
    return sorted(glob.glob(os.path.join(spool, "*.json")))


def run_record(board, outcome, start):
    """A record as a station writes it, started at `start` (ISO, UTC), 18 s long."""
    failure = {"cycle": 2, "phase": "high", "input": "GPI_16", "byte": 0} if outcome == "FAIL" else None
    end = start[:17] + "18Z"
    return {"run_id": str(uuid.uuid4()), "board_id": board, "station": "ST-ADMIN", "kit_version": "1.0.0.0",
            "start": start, "end": end, "outcome": outcome, "cycles_passed": 2, "failure": failure, "reason": None,
            "last_screen": "[KOVRA-5120] Auto test GPI and GPO, Test times = 3\r\n"}


def write_record(path, record):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(record, out, indent=2)
    return path


def script(name, text):
    path = os.path.join(work, name)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


def as_owner(server, name, text):
    """An SQL script run by the tables' owner, over the server's socket, stopping at its first error."""
    done = server.psql_as(USER, PASSWORD, script=script(name, text), tcp=False)
    check(done.returncode == 0, "%s: the owner's %s failed: %s" % (case, name, done.stderr.strip()))
    return done.returncode == 0


def make_tables(server):
    """The tables as an administrator makes them: their owner runs the SQL that `schema` prints."""
    status, out, err = line("schema", "--dbms", "postgresql")
    if check(status == 0 and err == "", "%s: schema said %r (exit %d)" % (case, err, status)):
        as_owner(server, "schema.sql", out)


def make_roles(server, roles=("station", "report"), grants=None):
    """The doc's roles and grants (or `grants`), then a password of this run for each."""
    as_owner(server, "roles.sql", doc_block("roles"))
    as_owner(server, "grants.sql", doc_block("grants") if grants is None else grants)
    return {role: password_for(server, role) for role in roles}


def password_for(server, role):
    password = new_password()
    secrets_of_run.append(password)
    server.set_password(role, password)
    return password


def check_rows(name, server, run_id, outcome, cycles):
    """The run's final row and its pairs, as the owner reads them."""
    rows = server.psql("SELECT outcome, cycles_passed, ended_at IS NOT NULL FROM burnin_run WHERE run_id = '%s'" % run_id)
    check(rows == [[outcome, str(cycles), "t"]], "%s: the run's row %r, not %s with %d cycles" % (name, rows, outcome, cycles))
    found = server.psql("SELECT output, input, result FROM burnin_pair WHERE run_id = '%s' ORDER BY output" % run_id)
    check(found == PAIRS, "%s: the pair rows %r" % (name, found))


def check_denied(name, server, role, password, statements):
    """Each statement, by psql as `role`, refused for want of a right."""
    for sql in statements:
        done = server.psql_as(role, password, sql)
        check(done.returncode != 0 and ("ERROR:  %s:" % DENIED) in done.stderr,
              "%s: %s may %s (exit %d, %r)" % (name, role, sql, done.returncode, done.stderr.strip()))


def report_json(name, connection, *selection, environment=None):
    """The report's figures (of `selection`'s arguments), read by `connection`'s role."""
    path = os.path.join(work, "report-%d.json" % (Program.runs + 1))
    status, out, err = program(line_exe, "report", "--database", connection, *selection, "--json", path,
                               environment=environment).finish()
    if not check(status == 0 and err == "", "%s: the report said %r %r (exit %d)" % (name, out, err, status)):
        return {}
    with open(path, encoding="utf-8") as text:
        return json.load(text)


def logged_run(name, server, connection, board, cycles=3):
    """A station run by `connection`'s role, watched while it runs: its RUNNING row, then a
    heartbeat that counts a cycle, then its final row and pairs. Its run id."""
    run = program(station_exe, "--cycles", str(cycles), "--board-id", board, "--database", connection)
    seen = []  # (outcome, cycles passed) of the row, as the owner reads it while the station runs
    while run.process.poll() is None and not (seen and seen[-1][1] > 0):
        rows = server.psql("SELECT outcome, cycles_passed FROM burnin_run WHERE board_id = '%s'" % board)
        if rows and rows[0][0] == "RUNNING":
            seen.append((rows[0][0], int(rows[0][1])))
        time.sleep(0.1)
    status, out, err = run.finish()
    check(status == 0 and err == "" and last_line(out).startswith("PASS: %d cycle" % cycles),
          "%s: the run as %s said %r %r (exit %d)" % (name, board, out, err, status))
    check(seen and seen[-1][1] > 0, "%s: no heartbeat counted a cycle while it ran: %r" % (name, seen))
    check(spooled() == [], "%s: the run left records in the spool: %r" % (name, spooled()))
    rows = server.psql("SELECT run_id FROM burnin_run WHERE board_id = '%s'" % board)
    if not check(len(rows) == 1, "%s: the run's rows %r" % (name, rows)):
        return None
    check_rows(name, server, rows[0][0], "PASS", cycles)
    return rows[0][0]


def refused_line(name, err, words):
    """The program's stderr is one line, and it gives the driver's words."""
    check(len(err.strip().splitlines()) == 1 and words in err, "%s: not one line with %r: %r" % (name, words, err))


def check_spooled_run(name, status, out, err, words):
    """A run the database was refused to: its verdict, one line with the driver's words, its record spooled."""
    check(status == 0 and last_line(out).startswith("PASS: 1 cycle"), "%s: the verdict changed (exit %d, %r)" % (name, status, out))
    lines = [text for text in err.splitlines() if "is not logged" in text]
    check(len(lines) == 1 and words in lines[0], "%s: no line says the run is not logged, with %r: %r" % (name, words, err))
    check("the run's record is in the spool: " in err, "%s: no line names the spooled record: %r" % (name, err))


subprocess.run([wine_run, os.path.join(programs, "simboard.exe"), "reset"], check=True, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL, env=env, timeout=60)
server = None
try:
    if case == "roles":
        server = Server()
        server.create(settings={"log_connections": "on"})
        make_tables(server)
        passwords = make_roles(server)
        as_station = server.connection(user="station", password=passwords["station"])
        as_report = server.connection(user="report", password=passwords["report"])

        logged_run(case, server, as_station, "B-ROLE-1")
        # A spooled run of a station that lost the database after its RUNNING row: the upload
        # completes that row (an UPDATE) and logs another record whole (INSERTs).
        lost, whole = run_record("B-ROLE-2", "PASS", "2026-11-09T08:00:00Z"), run_record("B-ROLE-3", "PASS", "2026-11-09T09:00:00Z")
        server.psql("INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, heartbeat_at, outcome, "
                    "cycles_passed) VALUES ('%s', 'B-ROLE-2', 'ST-ADMIN', '1.0.0.0', '%s', now(), 'RUNNING', 1)"
                    % (lost["run_id"], lost["start"]))
        os.makedirs(spool, exist_ok=True)
        for record in (lost, whole):
            write_record(os.path.join(spool, record["run_id"] + ".json"), record)
        status, out, err = station("--upload", "--database", as_station)
        check(status == 0 and err == "" and out.startswith("upload: 2 logged, 0 there already, 0 left in "),
              "%s: --upload as station said %r %r (exit %d)" % (case, out, err, status))
        for record in (lost, whole):
            check_rows(case, server, record["run_id"], "PASS", 2)

        def connections_of_report():
            with open(os.path.join(server.folder, "log"), encoding="utf-8", errors="replace") as log:
                return sum("connection authorized: user=report " in text for text in log)

        # Where wine-run keeps the kit's programs to one thread (under qemu-user), one connection.
        shown = subprocess.run([wine_run, "cmd.exe", "/c", "echo", "%KOVRA5120_ONE_THREAD%"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, timeout=120)
        connections = 1 if shown.stdout.strip() == "1" else 4
        runs = server.psql("SELECT count(*) FROM burnin_run")
        before = connections_of_report()
        figures = report_json(case, as_report)
        check([[str(figures.get("runs"))]] == runs, "%s: the report by its role counted %r runs of %r" % (case, figures.get("runs"), runs))
        check(connections_of_report() - before == connections, "%s: the report connected %d times, not %d" % (
            case, connections_of_report() - before, connections))
        # The report reads on four connections where it can, and on one where it cannot or may
        # not: a role that may hold one connection at a time, a connection string that keeps
        # psqlODBC's savepoints (in which PostgreSQL shares no snapshot), KOVRA5120_ONE_THREAD.
        # The same figures each way.
        for what, setting, connection, environment in (
                ("a role of one connection", "ALTER ROLE report CONNECTION LIMIT 1", as_report, None),
                ("psqlODBC's savepoints", "ALTER ROLE report CONNECTION LIMIT -1", as_report + ";Protocol=7.4-2", None),
                ("one thread", "ALTER ROLE report CONNECTION LIMIT -1", as_report, dict(env, KOVRA5120_ONE_THREAD="1"))):
            as_owner(server, "limit.sql", setting + ";\n")
            before = connections_of_report()
            alone = report_json("%s, %s" % (case, what), connection, environment=environment)
            check(alone == figures, "%s, %s: the report read %r, not %r" % (case, what, alone, figures))
            if environment:
                check(connections_of_report() - before == 1, "%s, %s: the report connected %d times" % (
                    case, what, connections_of_report() - before))
        # The station has no right on burnin_board; the database's triggers kept its boards' rows.
        boards = server.psql("SELECT board_id, first_run FROM burnin_board WHERE board_id LIKE 'B-ROLE-%' ORDER BY 1")
        check([board for board, _ in boards] == ["B-ROLE-1", "B-ROLE-2", "B-ROLE-3"] and all(run for _, run in boards),
              "%s: the station's boards' rows: %r" % (case, boards))
        check_denied(case, server, "station", passwords["station"], [
            "DROP TABLE burnin_pair", "CREATE TABLE burnin_probe (a integer)", "ALTER TABLE burnin_run ADD COLUMN probe integer",
            "DELETE FROM burnin_pair", "TRUNCATE burnin_pair", "DELETE FROM burnin_board", "UPDATE burnin_board SET first_run = NULL"])
        check_denied(case, server, "report", passwords["report"], [
            "INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, heartbeat_at, outcome, cycles_passed) "
            "VALUES ('probe', 'B', 'S', '1', now(), now(), 'PASS', 1)",
            "UPDATE burnin_run SET outcome = 'PASS'", "DELETE FROM burnin_pair", "DROP TABLE burnin_run",
            "CREATE TABLE burnin_probe (a integer)"])
        check(server.psql("SELECT count(*) FROM burnin_run") == runs and server.psql("SELECT count(*) FROM burnin_pair")
              == [[str(4 * int(runs[0][0]))]], "%s: a refused statement changed the tables" % case)

    elif case == "read_only":
        # Every statement that writes, by any role, goes to the server's log with its role and
        # its program's name.
        server = Server()
        server.create(settings={"log_statement": "mod", "log_line_prefix": "%u|%a|"})
        make_tables(server)
        files = [write_record(os.path.join(work, "r%d.json" % i), run_record("B-RO-%d" % i, outcome, "2026-11-09T0%d:00:00Z" % i))
                 for i, outcome in enumerate(("PASS", "FAIL"))]
        status, out, err = line("upload", "--database", server.connection(), *files)
        check(status == 0, "%s: the owner's upload said %r %r" % (case, out, err))
        # A role that may write, and a row policy through which every read of burnin_run by it
        # calls kovra_guard(): first a tripwire, which shows that the report's reads pass through
        # it, then the guard, which refuses a read outside a read-only transaction.
        tripwire = ("CREATE OR REPLACE FUNCTION kovra_guard() RETURNS boolean LANGUAGE plpgsql STABLE AS $$ BEGIN "
                    "RAISE EXCEPTION 'kovra tripwire: read through the guard'; END $$;\n")
        guard = ("CREATE OR REPLACE FUNCTION kovra_guard() RETURNS boolean LANGUAGE plpgsql STABLE AS $$ BEGIN "
                 "IF current_setting('transaction_read_only') <> 'on' THEN "
                 "RAISE EXCEPTION 'kovra guard: burnin_run read outside a read-only transaction'; END IF; "
                 "RETURN true; END $$;\n")
        as_owner(server, "writer.sql", "CREATE ROLE writer LOGIN;\n"
                 "GRANT SELECT, INSERT, UPDATE, DELETE ON burnin_run, burnin_pair, burnin_board, kit_schema TO writer;\n" + tripwire +
                 "ALTER TABLE burnin_run ENABLE ROW LEVEL SECURITY;\n"
                 "CREATE POLICY kovra_guard ON burnin_run TO writer USING (kovra_guard()) WITH CHECK (true);\n")
        password = password_for(server, "writer")
        as_writer = server.connection(user="writer", password=password)

        status, out, err = line("report", "--database", as_writer)
        check(status == 2 and "kovra tripwire" in err, "%s: the report did not read through the guard: %r %r (exit %d)"
              % (case, out, err, status))
        as_owner(server, "guard.sql", guard)
        plain = server.psql_as("writer", password, "SELECT count(*) FROM burnin_run")
        check(plain.returncode != 0 and "outside a read-only transaction" in plain.stderr,
              "%s: the guard let a read-write transaction read: %r" % (case, plain.stdout + plain.stderr))
        read_only = server.psql_as("writer", password, "BEGIN TRANSACTION READ ONLY; SELECT count(*) FROM burnin_run; COMMIT")
        check(read_only.returncode == 0 and "2" in read_only.stdout.split(),
              "%s: the guard refused a read-only transaction: %r" % (case, read_only.stdout + read_only.stderr))
        # The log shows this role's writes: one of the check's own, rolled back.
        probe = server.psql_as("writer", password, "BEGIN; DELETE FROM burnin_pair WHERE run_id = 'none'; ROLLBACK",
                               application="kovra-probe")
        check(probe.returncode == 0, "%s: the probe's delete failed: %r" % (case, probe.stderr))

        figures = report_json(case, as_writer)
        check(figures.get("runs") == 2, "%s: the report by a role that may write counted %r runs" % (case, figures.get("runs")))
        with open(os.path.join(server.folder, "log"), encoding="utf-8", errors="replace") as log:
            lines = log.read().splitlines()
        check(any(text.startswith("writer|kovra-probe|LOG:  statement: ") and "DELETE FROM burnin_pair" in text for text in lines),
              "%s: the server's log has no line of the probe's delete" % case)
        writes = [text for text in lines if text.startswith("writer|") and not text.startswith("writer|kovra-probe|")
                  and "|LOG:  " in text]
        check(writes == [], "%s: the report's session wrote: %r" % (case, writes))

    elif case == "retention":
        server = Server()
        server.create()
        make_tables(server)
        passwords = make_roles(server, ("report",))
        as_report = server.connection(user="report", password=passwords["report"])
        # B-R1 failed before the cut and passed after it; B-R2 failed after it.
        old = run_record("B-R1", "FAIL", "2025-11-10T08:00:00Z")
        kept = [run_record("B-R1", "PASS", "2026-02-10T08:00:00Z"), run_record("B-R2", "FAIL", "2026-02-11T08:00:00Z")]
        files = [write_record(os.path.join(work, "%s.json" % record["run_id"]), record) for record in [old] + kept]
        status, out, err = line("upload", "--database", server.connection(), *files)
        check(status == 0, "%s: the owner's upload said %r %r" % (case, out, err))
        before = report_json(case, as_report)
        check((before.get("runs"), before.get("first_pass_yield")) == (3, 0.0),
              "%s: before the deletion, %r runs, first-pass yield %r" % (case, before.get("runs"), before.get("first_pass_yield")))
        as_owner(server, "retention.sql", doc_block("retention"))
        left = server.psql("SELECT run_id FROM burnin_run ORDER BY started_at")
        check(left == [[record["run_id"]] for record in kept], "%s: the runs kept: %r" % (case, left))
        pairs = server.psql("SELECT run_id, count(*) FROM burnin_pair GROUP BY run_id ORDER BY run_id")
        check(pairs == sorted([[record["run_id"], "4"] for record in kept]), "%s: the pairs kept: %r" % (case, pairs))
        # All time, and a period since the cut (which reads the boards' first verdicts kept):
        # B-R1's first verdict is now its PASS.
        for since in (), ("--since", "2026-01-01"):
            after = report_json(case, as_report, *since)
            check((after.get("runs"), after.get("first_pass_yield"), after.get("final_yield")) == (2, 0.5, 0.5),
                  "%s: after it, %s: %r runs, first-pass yield %r, final %r"
                  % (case, " ".join(since) or "all time", after.get("runs"), after.get("first_pass_yield"), after.get("final_yield")))
        # A record of a deleted run, still spooled somewhere, comes back as new.
        status, out, err = line("upload", "--database", server.connection(), files[0])
        check(status == 0 and out == "1 record logged, 0 were there already\n",
              "%s: the deleted run's record uploaded again said %r %r (exit %d)" % (case, out, err, status))

    elif case == "upgrade":
        # The first kit's database and its grants: the tables without what later versions added.
        server = Server()
        server.create()
        make_tables(server)
        status, out, err = line("schema", "--dbms", "postgresql")
        kit = re.search(r"INSERT INTO kit_schema \(version\) VALUES \((\d+)\)", out).group(1)
        as_owner(server, "first.sql", "".join("DROP TRIGGER %s ON burnin_run;\nDROP FUNCTION %s();\n" % (trigger, trigger) for trigger in (
            "burnin_run_inserted", "burnin_run_updated", "burnin_run_deleted")) + "DROP TABLE kit_schema;\nDROP TABLE burnin_board;\n" + "".join(
            "DROP INDEX %s;\n" % index for index in ("burnin_run_started", "burnin_run_board", "burnin_run_outcome")) + "".join(
            "ALTER TABLE burnin_run DROP COLUMN %s;\n" % column
            for column in ("part_number", "revision", "lot", "fixture", "planned_cycles", "planned_minutes")))
        first_grants = "".join(text for text in doc_block("grants").splitlines(True) if "kit_schema" not in text and "burnin_board" not in text)
        passwords = make_roles(server, ("station",), grants=first_grants)
        as_station = server.connection(user="station", password=passwords["station"])
        status, out, err = station("--cycles", "1", "--board-id", "B-UPGRADE", "--database", as_station)
        check_spooled_run(case, status, out, err, "older than this kit's %s, and this login may not bring it up to date" % kit)
        named = re.search(r"KOVRA5120_GPIO_Line\.exe (schema [^)]*?) prints the SQL", err)
        if check(named, "%s: the station names no command for the SQL: %r" % (case, err)):
            status, out, err = line(*named.group(1).split())
            check(status == 0 and err == "", "%s: %s said %r (exit %d)" % (case, named.group(1), err, status))
            as_owner(server, "upgrade.sql", out)
        as_owner(server, "grants.sql", doc_block("grants"))
        check(server.psql("SELECT version FROM kit_schema") == [[kit]], "%s: not at version %s after the upgrade" % (case, kit))
        status, out, err = station("--upload", "--database", as_station)
        check(status == 0 and err == "" and out.startswith("upload: 1 logged, 0 there already, 0 left in "),
              "%s: --upload after the upgrade said %r %r (exit %d)" % (case, out, err, status))
        logged_run(case, server, as_station, "B-UPGRADED", cycles=2)

    elif case == "tls":
        # The server's certificate names localhost alone: 127.0.0.1 is the same server by another name.
        certificates = os.path.join(work, "certificates")
        texts = make_certificates(certificates, "localhost")
        server = Server()
        server.create(settings={"ssl": "on", "ssl_cert_file": os.path.join(server.folder, "server.crt"),
                                "ssl_key_file": os.path.join(server.folder, "server.key")},
                      hba="local all all scram-sha-256\n" + doc_block("pg_hba"),
                      files={"server.crt": texts["server.crt"], "server.key": texts["server.key"]})
        make_tables(server)
        passwords = make_roles(server)

        def tls(role, host="localhost", ca="ca.crt", mode="verify-full"):
            return server.connection(user=role, password=passwords[role], host=host,
                                     options=";SSLmode=%s;pqopt={sslrootcert=%s}" % (mode, os.path.join(certificates, ca)))
        logged_run(case, server, tls("station"), "B-TLS-1", cycles=2)
        figures = report_json(case, tls("report"))
        check(figures.get("runs") == 1, "%s: the report over TLS counted %r runs" % (case, figures.get("runs")))
        record = write_record(os.path.join(work, "tls-record.json"), run_record("B-TLS-2", "PASS", "2026-11-09T08:00:00Z"))
        status, out, err = line("upload", "--database", tls("station"), record)
        check(status == 0 and err == "" and out == "1 record logged, 0 were there already\n",
              "%s: the upload over TLS said %r %r (exit %d)" % (case, out, err, status))

        refusals = [("another CA", {"ca": "wrong-ca.crt"}, "certificate verify failed"),
                    ("another name", {"host": "127.0.0.1"}, 'does not match host name "127.0.0.1"')]
        for what, how, words in refusals:
            name = "%s: %s" % (case, what)
            status, out, err = station("--cycles", "1", "--board-id", "B-TLS-REFUSED", "--database", tls("station", **how))
            check_spooled_run(name, status, out, err, words)
            status, out, err = line("report", "--database", tls("report", **how))
            check(status == 2 and out == "", "%s: the report connected (exit %d, %r)" % (name, status, out))
            refused_line(name + ", the report", err, words)
            status, out, err = line("upload", "--database", tls("station", **how), record)
            check(status == 2 and out == "", "%s: the upload connected (exit %d, %r)" % (name, status, out))
            refused_line(name + ", the upload", err, words)
        # The server takes no connection without TLS, so those above that worked had it.
        status, out, err = line("report", "--database", tls("report", mode="disable"))
        check(status == 2, "%s: the report connected without TLS (exit %d, %r)" % (case, status, out))
        refused_line(case + ": without TLS", err, "no encryption")

        # The refused runs' records, uploaded once the connection is right.
        check(len(spooled()) == 2, "%s: %d records in the spool, not the two refused runs'" % (case, len(spooled())))
        status, out, err = station("--upload", "--database", tls("station"))
        check(status == 0 and out.startswith("upload: 2 logged, 0 there already, 0 left in "),
              "%s: --upload over TLS said %r %r (exit %d)" % (case, out, err, status))
        refused_runs = server.psql("SELECT outcome, count(*) FROM burnin_run WHERE board_id = 'B-TLS-REFUSED' GROUP BY outcome")
        check(refused_runs == [["PASS", "2"]], "%s: the refused runs in the database: %r" % (case, refused_runs))
    else:
        sys.exit("line_admin_check.py: no case %r" % case)
finally:
    if server:
        # The server's own log (every statement that changes anything, in read_only) holds the
        # roles' passwords only as their verifiers.
        if os.path.exists(os.path.join(server.folder, "log")):
            with open(os.path.join(server.folder, "log"), encoding="utf-8", errors="replace") as log:
                said.append(log.read())
        server.remove()

# No password in anything a program said, nor in any file of the work folder (records, reports).
for text in said:
    check(not any(secret in text for secret in secrets_of_run) and "Pwd" not in text,
          "%s: a program showed a password or its connection string: %r" % (case, text))
for path in [p for p in glob.glob(os.path.join(work, "**"), recursive=True) if os.path.isfile(p)]:
    with open(path, "rb") as content:
        text = content.read()
        check(not any(secret.encode() in text for secret in secrets_of_run), "%s: a password is in %s" % (case, path))
finish("line_admin_check " + case)
