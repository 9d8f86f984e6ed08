#!/usr/bin/env python3
"""`KOVRA5120_GPIO_Line.exe serve` from outside, as the line's network meets it: a real server
process under Wine on a database of the check's own (SQLite, or a PostgreSQL of line_server.py's),
rows written as stations write them, and requests made over TCP by the check.
  errors            --listen that is no address or port, a port in use, a connection string the
                    driver manager refuses: exit 2, one line, nothing on stdout, no password
  outside_sqlite,   garbage bytes, a request line over 2 KB (414) and headers over 8 KB (431), dots
  outside_postgres  and escapes in paths (404), other methods (405 with Allow), a bad report
                    parameter (400, one line), 300 idle connections and then a viewer answered
                    within 2 s, a client that never reads its answers (closed; the others answered
                    meanwhile); afterwards the server answers and its memory has not grown past a
                    bound; a board id and a place of markup come back as text in the JSON and the
                    report's page; no password in any answer or line the server printed
  load_postgres     20 viewers polling /now.json each second for 60 s cost the database (its
                    pg_stat_statements, of the server's own role) within 1.2x what one viewer does
  frozen_postgres   the server stopped whole (SIGSTOP), then resumed, then killed and started
                    again: /now.json answers at once throughout, says "not answering" within 10 s,
                    keeps the last figures, and is ok and current again within 10 s of each return
  frozen_sqlite     the same with the SQLite file locked by another writer, then released
Usage: serve_check.py WINE_RUN PROGRAM_FOLDER WORK_FOLDER CASE. The program is the folder's own,
never KOVRA5120_PROGRAMS's: on an emulated machine PE32 programs keep to one thread and serve
does not start there, so the x86_64 tree's check serves with its own build (docs/testing.md)."""
import json
import os
import random
import select
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import uuid

from host_check import check, finish, station_work, windows
from line_server import PASSWORD, Server, free_port, new_password

wine_run, programs, work, case = sys.argv[1:5]
line_exe = os.path.join(programs, "KOVRA5120_GPIO_Line.exe")
spool, env = station_work(work)
said = []  # every answer and line of the server's, searched for the password at the end
MARKUP_BOARD, MARKUP_PLACE = "<script>alert(1)</script>", "F-<b>1</b>"


class Database:
    """The line's database of the check, written as stations write it."""

    def __init__(self, kind):
        self.kind, self.server = kind, None
        if kind == "postgres":
            self.server = Server()
            self.server.create(settings={"shared_preload_libraries": "pg_stat_statements"})
            self.connection = self.server.connection()
            self.now = "date_trunc('second', CURRENT_TIMESTAMP)"
            self.old = "TIMESTAMPTZ '2020-06-01 00:00:00+00'"
            self.numbers = lambda count: "SELECT generate_series(1, %d) AS n" % count
        else:
            self.path = os.path.join(work, "line.db")
            self.connection = "Driver={SQLite3};Database=%s" % self.path
            self.now = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"
            self.old = "'2020-06-01T00:00:00Z'"
            self.numbers = lambda count: ("WITH RECURSIVE counted(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM counted WHERE n < %d) "
                                          "SELECT n FROM counted" % count)
        # The tables as the kit makes them: an upload of one finished record.
        record = os.path.join(work, "first.json")
        with open(record, "w") as out:
            json.dump({"run_id": str(uuid.uuid4()), "board_id": MARKUP_BOARD, "station": "ST-1", "kit_version": "1.0.0.0",
                       "start": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 600)),
                       "end": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 580)), "outcome": "FAIL",
                       "cycles_passed": 2, "failure": {"cycle": 3, "phase": "high", "input": "GPI_16", "byte": 0},
                       "fixture": MARKUP_PLACE, "reason": None, "last_screen": "x\r\n"}, out)
        done = subprocess.run([wine_run, line_exe, "upload", "--database", self.connection, windows(record)], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if done.returncode != 0:
            sys.exit("serve_check: the first upload failed: %r" % done.stderr)
        self.execute("UPDATE burnin_run SET fixture = '%s'" % MARKUP_PLACE)

    def execute(self, sql):
        if self.server:
            self.server.psql(sql)
        else:
            with sqlite3.connect(self.path, timeout=30) as db:
                db.execute(sql)

    def start_run(self, place, board, cycles=0):
        """A RUNNING row, as a station writes one at its start; its run_id."""
        run_id = str(uuid.uuid4())
        self.execute("INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, heartbeat_at, outcome, "
                     "cycles_passed, fixture) VALUES ('%s', '%s', 'ST-9', '1.0.0.0', %s, %s, 'RUNNING', %d, '%s')"
                     % (run_id, board, self.now, self.now, cycles, place))
        return run_id

    def heartbeat(self, run_id, cycles):
        self.execute("UPDATE burnin_run SET cycles_passed = %d, heartbeat_at = %s WHERE run_id = '%s'" % (cycles, self.now, run_id))

    def remove(self):
        if self.server:
            self.server.resume_stopped()
            self.server.remove(mode="immediate")


class Serving:
    """The server under test, on a free port of its own."""

    def __init__(self, connection, *more):
        self.port = free_port()
        self.out, self.err = os.path.join(work, "serve.out"), os.path.join(work, "serve.err")
        with open(self.out, "w") as out, open(self.err, "w") as err:
            self.process = subprocess.Popen([wine_run, line_exe, "serve", "--listen", "127.0.0.1:%d" % self.port,
                                             "--database", connection, *more], stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        deadline = time.time() + 60
        while "Ctrl+C ends it" not in self.output()[0]:
            if self.process.poll() is not None or time.time() > deadline:
                sys.exit("serve_check: the server did not start: %r" % (self.output(),))
            time.sleep(0.1)

    def output(self):
        texts = []
        for path in (self.out, self.err):
            with open(path, encoding="utf-8", errors="replace") as text:
                texts.append(text.read())
        return texts

    def request(self, raw, timeout=10):
        """Sends raw bytes on a connection of their own; the status, head and body of the answer
        (status 0 where the server closed without one), and the seconds it took."""
        began = time.time()
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as connection:
            try:
                connection.sendall(raw)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the server answered and closed before it read it all
            answer = b""
            try:
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
                    head, _, body = answer.partition(b"\r\n\r\n")
                    length = [line for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")]
                    if length and len(body) >= int(length[0].split(b":")[1]):
                        break
            except ConnectionResetError:
                pass
        head, _, body = answer.partition(b"\r\n\r\n")
        said.append(answer.decode("utf-8", "replace"))
        first = head.split(b"\r\n")[0].split(b" ")
        status = int(first[1]) if len(first) > 1 and first[1].isdigit() else 0
        return status, head.decode("latin-1"), body, time.time() - began

    def get(self, path, method="GET", headers="", timeout=10):
        return self.request(("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n%s\r\n" % (method, path, headers)).encode(),
                            timeout)

    def now(self):
        status, head, body, seconds = self.get("/now.json")
        check(status == 200, "/now.json answered %d" % status)
        return (json.loads(body) if status == 200 else None), seconds

    def wait_now(self, what, test, seconds):
        """Polls /now.json until `test` holds of it; how long it took, or None."""
        began = time.time()
        while time.time() - began < seconds:
            now, took = self.now()
            check(took < 2, "/now.json took %.1f s while %s" % (took, what))
            if now and test(now):
                return time.time() - began
            time.sleep(0.25)
        check(False, "/now.json: not %s within %d s" % (what, seconds))
        return None

    def memory(self):
        """The server's private memory (resident anonymous pages of its Unix process), in KiB."""
        with open("/proc/%d/status" % self.process.pid) as status:
            return next(int(line.split()[1]) for line in status if line.startswith("RssAnon:"))

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=30)
        said.extend(self.output())


def place_of(now, name):
    return next((place for place in now["places"] if place["place"] == name), None)


def refusals():
    """The command's errors: exit 2, one line on stderr, nothing on stdout, the password nowhere."""
    secret = new_password()
    sqlite = "Driver={SQLite3};Database=%s" % os.path.join(work, "errors.db")
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    cases = [
        (["--listen", "localhost:5120", "--database", sqlite], "--listen takes HOST:PORT"),
        (["--listen", "127.0.0.1:0", "--database", sqlite], "--listen takes HOST:PORT"),
        (["--listen", "127.0.0.1:65536", "--database", sqlite], "--listen takes HOST:PORT"),
        (["--listen", "127.0.0.1", "--database", sqlite], "--listen takes HOST:PORT"),
        (["--listen", "999.1.1.1:5120", "--database", sqlite], "is not an IP address"),
        (["--listen", "127.0.0.1:%d" % taken.getsockname()[1], "--database", sqlite], "the port is in use"),
        (["--database", "Driver={No Such Driver};Server=127.0.0.1;Pwd={%s}" % secret], "No Such Driver"),
        (["--listen", "127.0.0.1:5120", "--frobnicate", "1"], "unknown argument '--frobnicate' for serve"),
    ]
    # A PE32 program keeps to one thread where KOVRA5120_ONE_THREAD=1, and serve then does not start.
    with open(line_exe, "rb") as exe:
        header = exe.read(4096)
    pe = int.from_bytes(header[0x3c:0x40], "little")
    if header[pe + 4:pe + 6] == b"\x4c\x01":
        cases.append((["--listen", "127.0.0.1:5120", "--database", sqlite, "KOVRA5120_ONE_THREAD"], "keeps this program to one"))
    for arguments, wanted in cases:
        one_thread = arguments[-1:] == ["KOVRA5120_ONE_THREAD"]
        arguments = arguments[:-1] if one_thread else arguments
        done = subprocess.run([wine_run, line_exe, "serve", *arguments], env=dict(env, KOVRA5120_ONE_THREAD="1") if one_thread else env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        out, err = (text.decode("utf-8", "replace") for text in (done.stdout, done.stderr))
        check(done.returncode == 2 and out == "" and len(err.strip().splitlines()) == 1 and wanted in err and secret not in err,
              "serve %r: exit %d, %r %r, not one line with %r" % (arguments, done.returncode, out, err, wanted))
    taken.close()


def outside(db):
    """What the line's network may send, against the running server."""
    running = db.start_run("F-2", "B-RUN", 1)
    serving = Serving(db.connection)
    try:
        serving.wait_now("ok with both places", lambda now: now["database"]["state"] == "ok" and len(now["places"]) == 2
                         and now["burn_in"] is not None, 15)
        # The memory once every path has been served, before the abuse.
        for path in ("/", "/now.json", "/report.json", "/report.html", "/report.html?board-id=B-RUN") * 5:
            serving.get(path)
        before = serving.memory()

        # Text of the database's, as text.
        status, head, body, _ = serving.get("/now.json")
        now = json.loads(body)
        check(b"<" not in body and place_of(now, MARKUP_PLACE) and place_of(now, MARKUP_PLACE)["board_id"] == MARKUP_BOARD,
              "/now.json: the markup is not JSON text: %r" % body[:400])
        check(place_of(now, "F-2") and place_of(now, "F-2")["outcome"] == "RUNNING" and place_of(now, "F-2")["cycles_passed"] == 1,
              "/now.json: the running place: %r" % now["places"])
        check(now["today"]["runs"] == 2 and now["today"]["outcomes"]["FAIL"] == 1, "/now.json: today's figures %r" % now["today"])
        status, head, body, _ = serving.get("/report.html?board-id=" + "%3Cscript%3Ealert(1)%3C%2Fscript%3E")
        check(status == 200 and b"&lt;script&gt;alert(1)&lt;/script&gt;" in body and MARKUP_BOARD.encode() not in body
              and "content-security-policy: default-src 'none'" in head.lower(),
              "/report.html of the markup board: %d, %r" % (status, body[:300]))
        status, head, body, _ = serving.get("/report.json?board-id=" + "%3Cscript%3Ealert(1)%3C%2Fscript%3E")
        check(status == 200 and b"<" not in body and json.loads(body)["runs"] == 1, "/report.json of the markup board: %r" % body[:300])
        # What report --json gives, the same report by the same code.
        given = os.path.join(work, "report.json")
        done = subprocess.run([wine_run, line_exe, "report", "--database", db.connection, "--board-id", MARKUP_BOARD, "--json",
                               windows(given)], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        with open(given, encoding="utf-8") as text:
            check(done.returncode == 0 and json.load(text) == json.loads(body), "/report.json is not what report --json gives")
        # The same question within a minute gets the last answer; another is read anew.
        status, head, first, _ = serving.get("/report.json?since=2020-01-01")
        db.start_run("F-3", "B-LATER")
        status, head, again, _ = serving.get("/report.json?since=2020-01-01")
        status, head, other, _ = serving.get("/report.json?since=2020-01-02")
        check(first == again and json.loads(first)["runs"] == 2 and json.loads(other)["runs"] == 3,
              "/report.json: not the last answer within a minute, or not read anew for another question: %d, %d, %d runs"
              % tuple(json.loads(text)["runs"] for text in (first, again, other)))
        status, head, body, _ = serving.get("/")
        nonce = [part for part in head.split("'") if part.startswith("nonce-")]
        check(status == 200 and nonce and ('nonce="%s"' % nonce[0][6:]).encode() in body,
              "/: no nonce of the page's CSP on its script: %r" % head)

        # Requests the server does not take.
        for path in ("/../now.json", "/%2e%2e/now.json", "/%2E%2E%2Fnow.json", "/now.json/..", "//now.json", "/%2fnow.json",
                     "/now.json%00", "/report.json/../../now.json", "/favicon.ico", "http://elsewhere/now.json", "*"):
            status, head, body, _ = serving.get(path)
            check(status == 404, "%s answered %d, not 404" % (path, status))
        for method in ("POST", "PUT", "DELETE", "OPTIONS", "TRACE", "PATCH", "BREW"):
            status, head, body, _ = serving.get("/now.json", method=method)
            check(status == 405 and "\r\nallow: get, head" in head.lower(), "%s answered %d, %r" % (method, status, head))
        status, head, body, _ = serving.request(b"HEAD /now.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        check(status == 200 and body == b"" and "content-length: 0" not in head.lower(), "HEAD: %d %r %r" % (status, head, body))
        for query, wanted in (("since=2026-02-30", "--since takes a date"), ("until=x&since=2026-01-01", "--until takes a date"),
                              ("group-by=colour", "--group-by takes"), ("html=C:%5Cx.html", "unknown parameter 'html'"),
                              ("since=2026-01-02&until=2026-01-01", "is after"), ("lot=", "takes a text that is not empty"),
                              ("since=%zz", "broken %-escape"), ("lot=a&lot=b", "given twice")):
            status, head, body, _ = serving.get("/report.json?" + query)
            check(status == 400 and wanted.encode() in body and body.count(b"\n") == 1, "?%s answered %d %r" % (query, status, body))
        status, head, body, _ = serving.get("/" + "a" * 3000)
        check(status == 414, "a request line of 3 KB answered %d" % status)
        status, head, body, _ = serving.get("/now.json", headers="X-Long: %s\r\n" % ("a" * 9000))
        check(status == 431, "headers of 9 KB answered %d" % status)
        status, head, body, _ = serving.get("/now.json", headers="".join("X-%d: %s\r\n" % (i, "b" * 100) for i in range(90)))
        check(status == 431, "90 headers of 100 bytes answered %d" % status)
        random.seed(5120)
        for _ in range(20):
            status, head, body, _ = serving.request(bytes(random.randrange(256) for _ in range(random.randrange(1, 20000))))
            check(status in (0, 400, 414, 431), "garbage answered %d" % status)
        status, head, body, _ = serving.request(b"GET /now.json HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
        check(status == 400, "a GET with a body answered %d" % status)

        # 300 connections that send nothing, then a viewer: answered within 2 s.
        idle = [socket.create_connection(("127.0.0.1", serving.port)) for _ in range(300)]
        status, head, body, seconds = serving.get("/now.json")
        check(status == 200 and seconds < 2, "beside 300 idle connections /now.json answered %d in %.1f s" % (status, seconds))
        for connection in idle:
            connection.close()

        # A connection that sends nothing is closed within 10 s (checked after the next 12 s).
        silent = socket.create_connection(("127.0.0.1", serving.port))
        # A client that asks and never reads: the others are answered meanwhile, and it is closed.
        stuck = socket.socket()
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.connect(("127.0.0.1", serving.port))
        stuck.settimeout(30)
        stuck.sendall(b"GET /report.html HTTP/1.1\r\nHost: x\r\n\r\n" * 2000)
        began = time.time()
        while time.time() - began < 12:
            status, head, body, seconds = serving.get("/now.json")
            check(status == 200 and seconds < 2, "beside a client that does not read, /now.json answered %d in %.1f s" % (status, seconds))
            time.sleep(1)
        # Closed, it holds no more than its own small buffer: a server still writing to it would
        # go on giving answers as they are read.
        closed, taken = False, 0
        try:
            while taken < (1 << 20):
                chunk = stuck.recv(65536)
                if not chunk:
                    closed = True
                    break
                taken += len(chunk)
        except ConnectionResetError:
            closed = True
        check(closed, "a client that did not read its answers for 12 s is still served (%d bytes taken)" % taken)
        stuck.close()
        silent.settimeout(1)
        try:
            silent_closed = silent.recv(1) == b""
        except ConnectionResetError:
            silent_closed = True
        except socket.timeout:
            silent_closed = False
        check(silent_closed, "a connection that sent nothing for 12 s is still open")
        silent.close()

        # (The memory before the report of 80,000 boards, which the server keeps a minute.)
        grown = serving.memory() - before
        print("the server's private memory: %d KiB before, %d KiB after" % (before, before + grown))
        check(grown < 16 * 1024, "after it all the server's memory grew by %d KiB" % grown)

        # Every connection busy with an answer its client does not take (a report of 2020's
        # 80,000 boards, more than the sockets' buffers hold): a newcomer is told 503 at once, and
        # once they are dropped a viewer is answered again.
        db.execute("INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, heartbeat_at, outcome, cycles_passed) "
                   "SELECT 'old-' || n, 'B-OLD-' || n, 'ST-9', '1.0.0.0', %s, %s, 'PASS', 3 FROM (%s) numbers"
                   % (db.old, db.old, db.numbers(80000)))
        status, head, body, _ = serving.get("/report.json?until=2020-12-31", timeout=120)
        check(status == 200 and len(body) > 6000000, "the report of 2020: %d, %d bytes" % (status, len(body)))
        stuck = []
        for _ in range(64):
            stuck.append(socket.socket())
            stuck[-1].setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stuck[-1].connect(("127.0.0.1", serving.port))
            stuck[-1].sendall(b"GET /report.json?until=2020-12-31 HTTP/1.1\r\nHost: x\r\n\r\n")
        began = time.time()
        while time.time() - began < 30:  # until every one of them is being answered
            waiting = [connection for connection in stuck if not select.select([connection], [], [], 0)[0]]
            if not waiting:
                break
            time.sleep(0.1)
        status, head, body, seconds = serving.get("/now.json")
        check(status == 503 and seconds < 2, "beside 64 connections busy with answers /now.json answered %d in %.1f s" % (status, seconds))
        time.sleep(12)
        for connection in stuck:
            connection.close()
        status, head, body, _ = serving.get("/now.json")
        check(status == 200 and json.loads(body)["database"]["state"] == "ok", "after it all /now.json answered %d" % status)
    finally:
        serving.stop()


def load(db):
    """The database's statements of the server's own role, with 1 viewer and with 20."""
    role_password = new_password()
    db.execute("CREATE ROLE viewer LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public TO viewer; "
               "CREATE EXTENSION pg_stat_statements")
    db.server.set_password("viewer", role_password)
    runs = [db.start_run("F-%d" % i, "B-LOAD-%d" % i) for i in range(5)]
    serving = Serving(db.server.connection(user="viewer", password=role_password))

    def statements():
        rows = db.server.psql("SELECT COALESCE(SUM(calls), 0) FROM pg_stat_statements s JOIN pg_roles r ON r.oid = s.userid "
                              "WHERE r.rolname = 'viewer'")
        return int(rows[0][0])

    def phase(viewers):
        """60 s of `viewers` polling each second, while the stations beat and one run ends and
        another starts every 20 s, the same in each phase; the server's statements meanwhile."""
        stop, failed = threading.Event(), []

        def viewer():
            while not stop.is_set():
                status, head, body, seconds = serving.get("/now.json")
                if status != 200:
                    failed.append(status)
                stop.wait(1)
        threads = [threading.Thread(target=viewer) for _ in range(viewers)]
        counted = statements()
        for thread in threads:
            thread.start()
        for second in range(60):
            for i, run_id in enumerate(runs):
                db.heartbeat(run_id, second)
            if second % 20 == 19:
                db.execute("UPDATE burnin_run SET outcome = 'PASS', ended_at = %s WHERE run_id = '%s'" % (db.now, runs[0]))
                runs[0] = db.start_run("F-0", "B-NEXT-%d-%d" % (viewers, second))
            time.sleep(1)
        stop.set()
        for thread in threads:
            thread.join()
        check(failed == [], "%d viewers: answers %r" % (viewers, failed[:5]))
        return statements() - counted

    try:
        serving.wait_now("ok with the places", lambda now: now["database"]["state"] == "ok" and len(now["places"]) == 6, 15)
        one = phase(1)
        twenty = phase(20)
        print("the server's statements in 60 s: %d with 1 viewer, %d with 20" % (one, twenty))
        check(one >= 60, "with 1 viewer the server made %d statements in 60 s: it did not watch the database" % one)
        check(twenty <= 1.2 * one, "20 viewers cost %d statements, 1 viewer %d" % (twenty, one))
    finally:
        serving.stop()


def frozen(db, stop, resume, name):
    """The database stops answering and comes back: `stop` and `resume` do it."""
    run_id = db.start_run("F-2", "B-FROZEN", 3)
    serving = Serving(db.connection)
    try:
        serving.wait_now("ok with the running place", lambda now: now["database"]["state"] == "ok"
                         and (place_of(now, "F-2") or {}).get("cycles_passed") == 3 and now["today"] is not None, 15)
        before, _ = serving.now()
        cycles = 3
        for round in range(len(stop)):
            stop[round]()
            took = serving.wait_now("not answering (%s)" % name, lambda now: now["database"]["state"] == "not answering", 10)
            if took is not None:
                now, _ = serving.now()
                check(now["database"]["answered_at"] is not None and now["database"]["answered_at"] >= before["database"]["answered_at"]
                      and place_of(now, "F-2")["cycles_passed"] == cycles and now["today"] is not None,
                      "%s: the last figures are not kept: %r" % (name, now))
            # Still answered at once while the database says nothing.
            for _ in range(8):
                now, seconds = serving.now()
                check(seconds < 1 and now["database"]["state"] == "not answering",
                      "%s: /now.json took %.1f s, %r" % (name, seconds, now and now["database"]))
                time.sleep(0.5)
            resume[round]()
            cycles += 10
            db.heartbeat(run_id, cycles)
            serving.wait_now("ok and current again (%s)" % name, lambda now: now["database"]["state"] == "ok"
                             and place_of(now, "F-2")["cycles_passed"] == cycles, 10)
    finally:
        serving.stop()


database = None
try:
    if case == "errors":
        refusals()
    elif case in ("outside_sqlite", "outside_postgres"):
        database = Database(case.split("_")[1])
        outside(database)
    elif case == "load_postgres":
        database = Database("postgres")
        load(database)
    elif case == "frozen_postgres":
        database = Database("postgres")
        pg = database.server
        frozen(database, [lambda: pg.signal(signal.SIGSTOP), lambda: pg.signal(signal.SIGKILL)],
               [lambda: pg.signal(signal.SIGCONT), pg.start], case)
    elif case == "frozen_sqlite":
        database = Database("sqlite")
        holder = []

        def lock():
            writer = sqlite3.connect(database.path, isolation_level=None)
            writer.execute("BEGIN EXCLUSIVE")
            holder.append(writer)

        def unlock():
            holder.pop().execute("COMMIT")
        frozen(database, [lock], [unlock], case)
    else:
        sys.exit("serve_check.py: no case %r" % case)
finally:
    if database:
        database.remove()

for text in said:
    check(PASSWORD not in text and "Pwd" not in text and "SELECT" not in text,
          "%s: an answer or line of the server's shows the connection string or SQL: %r" % (case, text[:300]))
finish("serve_check " + case)
