#!/usr/bin/env python3
"""The station against a line's database that fails in the middle of a run, from the host, with
servers and files of each case's own: a PostgreSQL server stopped whole (SIGSTOP on every one of
its processes) for 30 s and for the rest of the run, one killed (SIGKILL) inside the end's
transaction and started again, the network between station and server gone silent (a TCP relay
of this script's own that stops passing bytes) with and without libpq's pqopt bounds, a SQLite
file on a full disk (a small tmpfs) and one made read-only (chattr +i) during a run.
Each time: the verdict, its exit status and its cycles are those of the board; the station ends
within 10 s of its last cycle whatever the database does; and the run is in the database once
or in the spool, from where --upload logs it once.
Usage: line_fault_check.py WINE_RUN PROGRAM_FOLDER WORK_FOLDER CASE (KOVRA5120_PROGRAMS overrides
the folder); CASE is frozen_30s, frozen, killed_at_end, relay_silent, relay_silent_pqopt,
sqlite_full or sqlite_readonly. The last two mount and chattr, so they run as root."""
import glob
import json
import os
import selectors
import signal
import socket
import subprocess
import sys
import threading
import time

from host_check import check, finish, programs_folder, station_work, windows
from line_server import PASSWORD, Server

wine_run, programs, work, case = sys.argv[1:5]
programs = programs_folder(programs)
station_exe = os.path.join(programs, "KOVRA5120_GPIO_Station.exe")
END_BOUND = 10  # seconds from the run's last cycle to the station's end, whatever the database does
PQOPT = ";pqopt={tcp_user_timeout=10000 keepalives_idle=5 keepalives_interval=2 keepalives_count=3}"
PAIRS = [["GPO_06", "PASS"], ["GPO_07", "PASS"], ["GPO_10", "PASS"], ["GPO_11", "PASS"]]

# What an interrupted run of a SQLite case can leave: its tmpfs mounted, its files immutable.
if os.path.ismount(os.path.join(work, "database")):
    subprocess.run(["umount", "-l", os.path.join(work, "database")])
if os.path.isdir(work):
    subprocess.run(["chattr", "-R", "-i", work], capture_output=True)
spool, env = station_work(work)


class Station:
    """The station under Wine, its output in files, followed from the start by a thread of this
    script's that notes when each cycle's line appears, whatever the script does meanwhile."""

    def __init__(self, *arguments):
        self.out_path, self.err_path = os.path.join(work, "station.out"), os.path.join(work, "station.err")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen([wine_run, station_exe, *arguments], stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, env=env)
        self.last_cycle_at, self.ended_at = None, None
        self.follower = threading.Thread(target=self.follow, daemon=True)
        self.follower.start()

    def follow(self):
        cycles = 0
        while True:
            ended = self.process.poll() is not None
            found = self.output().count(" passed, elapsed ")
            if found > cycles:
                cycles, self.last_cycle_at = found, time.time()
            if ended:
                self.ended_at = time.time()
                return
            time.sleep(0.05)

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as out:
            return out.read().replace("\r", "")

    def errors(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as err:
            return err.read().replace("\r", "")

    def watch(self, until, seconds=150):
        """Whether `until` shows in the output within `seconds`, before the station ends."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if until in self.output():
                return True
            if self.process.poll() is not None:
                return until in self.output()
            time.sleep(0.05)
        return False

    def finish(self):
        """Exit status, output, errors, and the seconds from the last cycle's line to the end."""
        status = self.process.wait(timeout=150)
        self.follower.join()
        return status, self.output(), self.errors(), self.ended_at - (self.last_cycle_at or self.ended_at)


def spooled():
    return sorted(glob.glob(os.path.join(spool, "*.json")))


def upload(connection):
    done = subprocess.run([wine_run, station_exe, "--upload", "--database", connection], capture_output=True, text=True,
                          env=env, timeout=120)
    return done.returncode, done.stdout.replace("\r", ""), done.stderr


def check_run(status, out, err, ended, cycles):
    """The board's verdict, untouched by the database, and the station's end on time."""
    last = (out.strip().splitlines() or [""])[-1]
    check(status == 0 and last.startswith("PASS: %d cycles passed" % cycles) and out.count(" passed, elapsed ") == cycles,
          "%s: exit %d, %r, not PASS after exactly %d cycles" % (case, status, out, cycles))
    check(ended <= END_BOUND, "%s: the station ended %.1f s after its last cycle (bound %d s)" % (case, ended, END_BOUND))
    print("%s: %s, ended %.1f s after its last cycle" % (case, last, ended))
    check(PASSWORD not in out + err and "Pwd" not in out + err, "%s: the connection string shown: %r" % (case, out + err))


def check_spooled(err, why):
    """The run not logged: one line that says so, its record in the spool."""
    check(err.count("is not logged") == 1 and "its record goes to the spool" in err and why in err,
          "%s: the lines of the run not logged: %r (wanted one, with %r)" % (case, err, why))
    records = spooled()
    check(len(records) == 1 and "the run's record is in the spool: " in err, "%s: %d records in the spool, %r" % (case, len(records), err))
    if not records:
        return None
    with open(records[0], encoding="utf-8") as text:
        return json.load(text)


def check_uploaded_once(connection, logged):
    """--upload logs what the spool holds, once; then the spool is empty."""
    status, out, err = upload(connection)
    wanted = "upload: %d logged, 0 there already, 0 left in " % logged
    check(status == 0 and out.startswith(wanted), "%s: --upload said %r %r (exit %d), not %r" % (case, out, err, status, wanted))
    check(spooled() == [], "%s: the spool after --upload: %r" % (case, spooled()))


# ---- PostgreSQL ----

def kill_server(server):
    """SIGKILL on every process of the server, as a crash; back once each is gone. A process is
    reaped by whoever inherits it, which in a container may never come: one left a zombie is
    dead all the same, and its lock file (which names it) is a crashed server's."""
    killed = server.processes()
    server.signal(signal.SIGKILL)

    def alive(pid):
        try:
            with open("/proc/%d/stat" % pid) as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
        except FileNotFoundError:
            return False
    deadline = time.time() + 30
    while any(alive(pid) for pid in killed) and time.time() < deadline:
        time.sleep(0.05)
    check(not any(alive(pid) for pid in killed), "%s: the server's processes outlived SIGKILL" % case)
    if any(os.path.exists("/proc/%d" % pid) for pid in killed):
        for lock in [os.path.join(server.data, "postmaster.pid")] + glob.glob(os.path.join(server.sockets, ".s.PGSQL.*.lock")):
            os.remove(lock)


def pg_rows(server, board):
    runs = server.psql("SELECT run_id, outcome, cycles_passed, ended_at IS NOT NULL FROM burnin_run WHERE board_id = '%s'" % board)
    pairs = server.psql("SELECT p.output, p.result FROM burnin_pair p JOIN burnin_run r ON r.run_id = p.run_id "
                        "WHERE r.board_id = '%s' ORDER BY p.output" % board)
    return runs, pairs


def check_pg_logged_once(server, board, cycles, run_id=None):
    runs, pairs = pg_rows(server, board)
    check(len(runs) == 1 and runs[0][1:] == ["PASS", str(cycles), "t"] and (run_id is None or runs[0][0] == run_id),
          "%s: the run's rows %r, not one PASS with %d cycles (run %s)" % (case, runs, cycles, run_id))
    check(pairs == PAIRS, "%s: the pair rows %r" % (case, pairs))


class Relay:
    """A TCP relay from a port of its own to the server's that can stop passing bytes, keeping
    every connection open: to TCP on either side, a network gone silent."""

    def __init__(self, port):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port, self.upstream = self.listener.getsockname()[1], port
        self.silent, self.stopped, self.sockets = threading.Event(), threading.Event(), []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        selector = selectors.DefaultSelector()
        selector.register(self.listener, selectors.EVENT_READ)
        while not self.stopped.is_set():
            for key, _ in selector.select(0.05):
                if key.fileobj is self.listener:
                    near, _ = self.listener.accept()
                    far = socket.create_connection(("127.0.0.1", self.upstream))
                    self.sockets += [near, far]
                    selector.register(near, selectors.EVENT_READ, far)
                    selector.register(far, selectors.EVENT_READ, near)
                elif not self.silent.is_set():
                    try:
                        data = key.fileobj.recv(65536)
                    except OSError:
                        data = b""
                    if data:
                        key.data.sendall(data)
                    else:
                        selector.unregister(key.fileobj)
            if self.silent.is_set():
                time.sleep(0.05)  # nothing read, nothing passed on: the bytes wait in the kernel

    def close(self):
        self.stopped.set()
        self.thread.join()
        for connection in self.sockets + [self.listener]:
            connection.close()


def frozen(seconds):
    """The server stopped whole after the first cycle, for `seconds` or for the rest of the run."""
    server = Server()
    server.create()
    try:
        cycles = 4 if seconds is None else 10
        station = Station("--cycles", str(cycles), "--board-id", "B-frozen", "--database", server.connection())
        check(station.watch("cycle 1 passed"), "%s: no first cycle: %r" % (case, station.output()))
        server.signal(signal.SIGSTOP)
        stopped = time.time()
        if seconds is not None:
            check(not station.watch("PASS:", seconds), "%s: the run ended while the server was stopped" % case)
            time.sleep(max(0.0, stopped + seconds - time.time()))
            server.signal(signal.SIGCONT)
        status, out, err, ended = station.finish()
        if seconds is None:
            check(time.time() - stopped < 60, "%s: the run took %.0f s with the server stopped" % (case, time.time() - stopped))
            server.signal(signal.SIGCONT)
        check_run(status, out, err, ended, cycles)
        if seconds is None:
            record = check_spooled(err, "the database did not confirm the run's end in 5 s")
            runs, _ = pg_rows(server, "B-frozen")
            check(len(runs) == 1 and runs[0][1] == "RUNNING", "%s: with the server back, before the upload: %r" % (case, runs))
            check_uploaded_once(server.connection(), 1)
            check_pg_logged_once(server, "B-frozen", cycles, record and record["run_id"])
        else:
            # The server came back in the run: the logger's calls went on from where they stopped.
            check("not logged" not in err and spooled() == [], "%s: the run was not logged: %r" % (case, err))
            check_pg_logged_once(server, "B-frozen", cycles)
    finally:
        server.signal(signal.SIGCONT)
        server.remove()


def killed_at_end():
    """The server killed outright while the end's transaction waits inside it (on a lock that a
    session of this script holds on the pair table), then started again: crash recovery rolls
    that transaction back, and the spool has the run."""
    server = Server()
    server.create()
    holder = None
    try:
        station = Station("--cycles", "2", "--board-id", "B-killed", "--database", server.connection())
        check(station.watch("cycle 1 passed"), "%s: no first cycle: %r" % (case, station.output()))
        holder = subprocess.Popen(["psql", "-X", "-q", "-A", "-t"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  env=server.environment())
        holder.stdin.write("BEGIN; LOCK TABLE burnin_pair IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n")
        holder.stdin.flush()
        check(holder.stdout.readline().strip() == "locked", "%s: the pair table was not locked" % case)
        waiting = []
        for _ in range(600):
            waiting = server.psql("SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE 'INSERT INTO burnin_pair%'")
            if waiting:
                break
            time.sleep(0.05)
        check(waiting, "%s: the end's transaction never waited inside the server" % case)
        kill_server(server)
        status, out, err, ended = station.finish()
        check_run(status, out, err, ended, 2)
        record = check_spooled(err, "this run is not logged from here on: ")
        holder.kill()
        holder.wait()
        holder = None
        try:
            server.start()
        except subprocess.CalledProcessError:
            with open(os.path.join(server.folder, "log")) as log:
                sys.exit("line_fault_check.py: the server did not start again: " + log.read()[-1500:])
        runs, pairs = pg_rows(server, "B-killed")
        check(len(runs) == 1 and runs[0][1] == "RUNNING" and pairs == [], "%s: after the restart %r %r" % (case, runs, pairs))
        check_uploaded_once(server.connection(), 1)
        check_pg_logged_once(server, "B-killed", 2, record and record["run_id"])
    finally:
        if holder:
            holder.kill()
        server.remove()


def relay_silent(options):
    """The network silent from the second cycle on: TCP on both sides stays up, nothing arrives;
    libpq's pqopt bounds do not see it either (every byte is acknowledged), the station need not."""
    server = Server()
    server.create()
    relay = Relay(server.port)
    try:
        connection = server.connection().replace("Port=%d" % server.port, "Port=%d" % relay.port) + options
        station = Station("--cycles", "3", "--board-id", "B-silent", "--database", connection)
        check(station.watch("cycle 1 passed"), "%s: no first cycle: %r %r" % (case, station.output(), station.errors()))
        relay.silent.set()
        status, out, err, ended = station.finish()
        check_run(status, out, err, ended, 3)
        record = check_spooled(err, "the database did not confirm the run's end in 5 s")
        relay.close()
        relay = None
        check_uploaded_once(server.connection(), 1)
        check_pg_logged_once(server, "B-silent", 3, record and record["run_id"])
    finally:
        if relay:
            relay.close()
        server.remove()


# ---- SQLite ----

def sqlite_rows(database, board):
    done = subprocess.run(["sqlite3", "-separator", "|", database,
                           "SELECT r.run_id, r.outcome, r.cycles_passed, count(p.run_id) FROM burnin_run r LEFT JOIN burnin_pair p "
                           "ON p.run_id = r.run_id WHERE r.board_id = '%s' GROUP BY r.run_id" % board],
                          capture_output=True, text=True, check=True, timeout=60)
    return [line.split("|") for line in done.stdout.splitlines()]


def sqlite_fault(name, fault, undo):
    """A SQLite file that stops taking writes after the first cycle: the run goes on unlogged."""
    if os.getuid() != 0:
        # ctest counts this status as skipped (SKIP_RETURN_CODE): a fault that only root can make
        print("line_fault_check.py: %s mounts a tmpfs and sets attributes, which needs root: not run" % case)
        sys.exit(77)
    folder = os.path.join(work, "database")
    os.makedirs(folder)
    database = os.path.join(folder, "line.db")
    connection = "Driver={SQLite3};Database=%s" % database
    mounted, station = False, None
    try:
        if name == "full":
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", folder], check=True)
            mounted = True
        station = Station("--cycles", "3", "--board-id", "B-" + name, "--database", connection)
        check(station.watch("cycle 1 passed"), "%s: no first cycle: %r %r" % (case, station.output(), station.errors()))
        fault(folder, database)
        status, out, err, ended = station.finish()
        station = None
        check_run(status, out, err, ended, 3)
        record = check_spooled(err, "this run is not logged from here on: SQLite3 on %s: " % database)
        undo(folder, database)
        check_uploaded_once(connection, 1)
        rows = sqlite_rows(database, "B-" + name)
        check(len(rows) == 1 and rows[0][1:] == ["PASS", "3", "4"] and record and rows[0][0] == record["run_id"],
              "%s: the run's rows %r" % (case, rows))
    finally:
        if station:  # a check that stopped the case: the station holds the file, so it goes first
            station.process.kill()
            station.process.wait()
        undo(folder, database)
        if mounted:
            subprocess.run(["umount", "-l", folder])


def fill(folder, _database):
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(b"\0" * 4096)
                filler.flush()
        except OSError:
            pass


def unfill(folder, _database):
    if os.path.exists(os.path.join(folder, "filler")):
        os.remove(os.path.join(folder, "filler"))


def read_only(folder, database):
    subprocess.run(["chattr", "+i", database, folder], check=True)


def writable(folder, database):
    subprocess.run(["chattr", "-i", folder] + ([database] if os.path.exists(database) else []), capture_output=True)


subprocess.run([wine_run, os.path.join(programs, "simboard.exe"), "reset"], check=True, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL, env=env, timeout=60)
cases = {
    "frozen_30s": lambda: frozen(30),
    "frozen": lambda: frozen(None),
    "killed_at_end": killed_at_end,
    "relay_silent": lambda: relay_silent(""),
    "relay_silent_pqopt": lambda: relay_silent(PQOPT),
    "sqlite_full": lambda: sqlite_fault("full", fill, unfill),
    "sqlite_readonly": lambda: sqlite_fault("readonly", read_only, writable),
}
if case not in cases:
    sys.exit("line_fault_check.py: no case %r" % case)
cases[case]()
finish("line_fault_check " + case)
