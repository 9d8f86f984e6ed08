#!/usr/bin/env python3
"""The live page in a real browser, against a real `KOVRA5120_GPIO_Line.exe serve` on a database
of the check's own, while stations run on simulated boards: Debian's headless Chromium driven
through its DevTools protocol (python3-websocket). A run's tile shows its first cycle within 3 s
of the database having it, and its progress moves; a FAIL turns its tile red with the input,
phase and cycle within 3 s and stays red until its place starts another board; a board id with
markup in it is text; the database stopped whole (PostgreSQL: SIGSTOP on each of its processes;
SQLite: its file locked by another writer) makes the page say since when it has not answered
within 10 s, with the figures marked old, and once it answers again the page is current within
10 s (a lost run written then shows grey, silent since its last heartbeat). Throughout it is one
document, each tile one element, and no console message, error or refusal of the page's CSP.
Usage: live_page_check.py WINE_RUN PROGRAM_FOLDER WORK_FOLDER postgres|sqlite [--screenshot FILE]
(KOVRA5120_PROGRAMS overrides the folder of the stations and the board, not of serve; --screenshot also saves the page at 1024 px wide, with
a running, a FAIL, a PASS and a lost tile, as docs/line.md shows it)"""
import base64
import contextlib
import json
import os
import signal
import sqlite3
import subprocess
import sys
import time
import urllib.request
import uuid

import websocket

import page_dom
from host_check import Program, check, finish, programs_folder, station_work, windows
from line_server import Server, free_port

wine_run, programs, work, kind = sys.argv[1:5]
screenshot = os.path.abspath(sys.argv[6]) if len(sys.argv) == 7 and sys.argv[5] == "--screenshot" else None
if kind not in ("postgres", "sqlite"):
    sys.exit("live_page_check.py: no database kind %r (postgres or sqlite)" % kind)
# serve is the folder's own: on an emulated machine PE32 programs keep to one thread, where serve
# does not start, and the x86_64 tree's check serves with its own build (docs/testing.md).
line_exe = os.path.join(programs, "KOVRA5120_GPIO_Line.exe")
programs = programs_folder(programs)
station_exe = os.path.join(programs, "KOVRA5120_GPIO_Station.exe")
simboard_exe = os.path.join(programs, "simboard.exe")
SHOWN_WITHIN = 3  # seconds from a change in the database to the page showing it
DATABASE_WITHIN = 10  # seconds to say the database does not answer, and to be current once it does
spool, env = station_work(work)
said = []

# What the check reads of the page, by the names line/LivePage.cpp gives it.
PAGE = {"database": "database", "places": "places", "place": "data-place", "old": "old", "board": "board", "bar": "done",
        "parts": ("outcome", "board", "labels", "progress", "status")}
READ_TILE = """(place) => {
  const tile = [...document.getElementById(%(places)r).children].find((t) => t.getAttribute(%(place)r) === place);
  if (!tile) return null;
  window.liveTiles = window.liveTiles || {};
  if (!(place in window.liveTiles)) window.liveTiles[place] = tile;
  const shown = {state: tile.className.split(" "), same: window.liveTiles[place] === tile,
                 marked: tile.querySelector("." + %(board)r).children.length,
                 done: tile.querySelector("." + %(bar)r).getBoundingClientRect().width};
  for (const part of %(parts)s) shown[part] = tile.querySelector("." + part).textContent;
  return shown;
}""" % dict(PAGE, parts=json.dumps(PAGE["parts"]))
READ_PAGE = """(() => {
  const line = document.getElementById(%(database)r);
  return line && {database: line.textContent, old: document.body.classList.contains(%(old)r), scripts: document.scripts.length,
                  kept: window.liveCheck === "kept"};
})()""" % PAGE


class Database:
    """The line's database of this check: a PostgreSQL server of its own, or a SQLite file; read
    from here (psql, Python's sqlite3) to know when a change is in it; stopped and let go again."""

    def __init__(self):
        self.server, self.holder = None, None
        if kind == "postgres":
            self.server = Server()
            self.server.create()
            self.connection = self.server.connection()
        else:
            self.path = os.path.join(work, "line.db")
            self.connection = "Driver={SQLite3};Database=%s" % self.path

    def value(self, sql):
        if self.server:
            rows = self.server.psql(sql)
            return rows[0][0] if rows else None
        with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % self.path, uri=True, timeout=10)) as db:
            row = db.execute(sql).fetchone()
        return None if row is None else str(row[0])

    def write(self, sql):
        if self.server:
            self.server.psql(sql)
            return
        with contextlib.closing(sqlite3.connect(self.path, timeout=10, isolation_level=None)) as db:
            db.execute(sql)

    def stop(self):
        """PostgreSQL stopped whole; SQLite held by a writer that keeps every reader out."""
        if self.server:
            self.server.signal(signal.SIGSTOP)
        else:
            self.holder = sqlite3.connect(self.path, isolation_level=None)
            self.holder.execute("BEGIN EXCLUSIVE")

    def go_on(self):
        if self.server:
            self.server.signal(signal.SIGCONT)
        elif self.holder:
            self.holder.execute("ROLLBACK")
            self.holder.close()
            self.holder = None

    def ago(self, minutes):
        """The database's time `minutes` ago, as a station's row holds its times."""
        if self.server:
            return "CURRENT_TIMESTAMP - INTERVAL '%d minutes'" % minutes
        return "strftime('%%Y-%%m-%%dT%%H:%%M:%%SZ', 'now', '-%d minutes')" % minutes

    def lost_run(self, place, minutes):
        """A run whose station went silent `minutes` ago, written as a station's RUNNING row: its
        last heartbeat's time of day in UTC, HH:MM:SS."""
        self.write("INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, heartbeat_at, outcome, "
                   "cycles_passed, fixture) VALUES ('%s', 'B-LIVE-GONE', 'ST-GONE', '1.0.0.0', %s, %s, 'RUNNING', 4, '%s')"
                   % (uuid.uuid4(), self.ago(minutes + 1), self.ago(minutes), place))
        return self.value(run_of("B-LIVE-GONE", "to_char(heartbeat_at AT TIME ZONE 'UTC', 'HH24:MI:SS')" if self.server
                                 else "substr(heartbeat_at, 12, 8)"))

    def remove(self):
        self.go_on()
        if self.server:
            self.server.remove()


class Browser:
    """Headless Chromium (in UTC, so that the page's times read as the database's) with one page,
    driven through its DevTools protocol: every console message, exception, log entry (a CSP
    refusal is one) and navigation of the page is kept."""

    def __init__(self):
        profile_count = len(os.listdir(work))
        command = page_dom.chromium_command(work, "--remote-debugging-port=0", "--window-size=1024,900", "about:blank")
        self.profile = os.path.join(work, "profile-%d" % profile_count)
        self.log = open(os.path.join(work, "chromium.log"), "w")
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        env=dict(os.environ, TZ="UTC"))
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 60
        while not (os.path.exists(port_file) and len(open(port_file).read().split()) == 2):
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("Chromium gave no DevTools port (see %s)" % self.log.name)
            time.sleep(0.05)
        port = int(open(port_file).read().split()[0])
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=30))
        page = next(target for target in targets if target["type"] == "page")
        self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=30, suppress_origin=True)
        self.calls, self.messages, self.navigations = 0, [], 0
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable")

    def call(self, method, **params):
        self.calls += 1
        self.socket.send(json.dumps({"id": self.calls, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.calls:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message["result"]
            self.noted(message)

    def noted(self, event):
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled":
            self.messages.append("console.%s: %s" % (params["type"], [a.get("value") for a in params.get("args", [])]))
        elif method == "Runtime.exceptionThrown":
            self.messages.append("exception: %s" % params["exceptionDetails"].get("exception", {}).get("description"))
        elif method == "Log.entryAdded":
            self.messages.append("log: %s" % params["entry"].get("text"))
        elif method == "Page.frameNavigated" and not params["frame"].get("parentId"):
            self.navigations += 1

    def value(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("the check's script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def tile(self, place):
        return self.value("(%s)(%s)" % (READ_TILE, json.dumps(place)))

    def page(self):
        return self.value(READ_PAGE)

    def until(self, read, test, seconds):
        """Polls read() (every 0.1 s) until what it gives passes test or the time is up: that, or
        None."""
        deadline = time.time() + seconds
        while True:
            got = read()
            if got and test(got):
                return got
            if time.time() > deadline:
                return None
            time.sleep(0.1)

    def picture(self, path):
        height = self.value("document.documentElement.scrollHeight")
        self.call("Emulation.setDeviceMetricsOverride", width=1024, height=height, deviceScaleFactor=1, mobile=False)
        shot = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))

    def close(self):
        with contextlib.suppress(Exception):
            self.socket.close()
        self.process.terminate()
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.process.wait(timeout=20)
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


def board(name):
    """A simulated board of its own for one station, reset: the environment that uses it."""
    own = dict(env, KOVRA5120_SIM_BOARD=windows(os.path.join(work, name + ".dat")))
    simboard(own, "reset")
    return own


def simboard(board_env, *arguments):
    subprocess.run([wine_run, simboard_exe, *arguments], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=board_env, timeout=60)


def station(board_env, *arguments):
    return Program(wine_run, work, station_exe, list(arguments) + ["--database", database.connection], board_env, said)


def in_database(sql, wanted, seconds=90):
    """Waits until the database gives `wanted` for `sql`: the moment the change is there."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if database.value(sql) == wanted:
            return time.time()
        time.sleep(0.1)
    return None


def shown(*changes, seconds=90):
    """Each change (name, sql, wanted, place, test) followed at once: the moment the database has
    it (sql gives wanted), then the page's tile of `place` passing `test` within SHOWN_WITHIN
    seconds of that moment. The tiles as they were shown, in the changes' order (None for one
    that did not show in time)."""
    committed, shown_tiles = {}, {}
    deadline = time.time() + seconds
    while len(shown_tiles) < len(changes) and time.time() < deadline:
        for name, sql, wanted, place, test in changes:
            if name in shown_tiles:
                continue
            if name not in committed:
                if database.value(sql) == wanted:
                    committed[name] = time.time()
                continue
            tile = browser.tile(place)
            if tile and test(tile):
                shown_tiles[name] = tile
                print("%s: on the page %.1f s after the database had it" % (name, time.time() - committed[name]))
            elif time.time() > committed[name] + SHOWN_WITHIN:
                check(False, "%s: the page did not show it within %d s: %s" % (name, SHOWN_WITHIN, tile))
                shown_tiles[name] = None
        time.sleep(0.1)
    for name, sql, *_ in changes:
        check(name in committed, "%s: the database never had it (%s)" % (name, sql))
    return [shown_tiles.get(name) for name, *_ in changes]


def run_of(board_id, column="outcome"):
    return "SELECT %s FROM burnin_run WHERE board_id = '%s'" % (column, board_id)


database = Database()
serve, browser = None, None
try:
    made = subprocess.run([wine_run, line_exe, "upload", "--database", database.connection], capture_output=True, text=True,
                          env=env, timeout=120)
    check(made.returncode == 0, "upload made the tables (%d: %s)" % (made.returncode, made.stderr.strip()))
    port = free_port()
    serve = Program(wine_run, work, line_exe, ["serve", "--listen", "127.0.0.1:%d" % port, "--database", database.connection],
                    env, said)
    url = "http://127.0.0.1:%d/" % port
    if not serve.wait_for("serve: the line at %s (Ctrl+C ends it)" % url):
        sys.exit("live_page_check.py: serve did not start: %r" % serve.output())
    browser = Browser()
    browser.call("Page.navigate", url=url)
    first = browser.until(browser.page, lambda p: p["database"].startswith("live:"), DATABASE_WITHIN)
    check(first, "the page never drew the line's figures: %s" % browser.page())
    browser.value("window.liveCheck = 'kept'")

    # A run with markup in its board id, and one that fails at a fault set after its first cycle.
    passing, failing = "<script>B-LIVE-1</script>", "B-LIVE-2"
    board_a, board_b = board("a"), board("b")
    record = os.path.join(work, "failing.json")
    a = station(board_a, "--cycles", "3", "--board-id", passing, "--fixture", "F-LIVE-1", "--part", "KV-5120",
                "--revision", "C", "--lot", "L-7")
    b = station(board_b, "--cycles", "20", "--board-id", failing, "--fixture", "F-LIVE-2", "--record", windows(record))
    sql_a = run_of(passing, "cycles_passed")
    [tile] = shown(("cycle 1", sql_a, "1", "F-LIVE-1", lambda t: t["progress"].startswith("1 of 3 cycles passed")))
    if tile:
        check("running" in tile["state"] and tile["outcome"] == "RUNNING" and tile["status"].startswith("heartbeat "),
              "a running tile: %s" % tile)
        check(tile["board"] == passing and tile["marked"] == 0 and browser.page()["scripts"] == 1,
              "the board id is text, no element: %s" % tile)
        check(tile["labels"] == "part KV-5120 \u00b7 rev. C \u00b7 lot L-7", "the part, revision and lot: %r" % tile["labels"])
    check(b.wait_for("cycle 1 passed"), "the failing run's first cycle: %r" % b.output())
    simboard(board_b, "fault", "14", "low")
    moved, red = shown(("cycle 2", sql_a, "2", "F-LIVE-1", lambda t: t["progress"].startswith("2 of 3 cycles passed")),
                       ("FAIL", run_of(failing), "FAIL", "F-LIVE-2", lambda t: "fail" in t["state"]))
    if tile and moved:
        check(moved["done"] > tile["done"] > 0 and " left" in moved["progress"],
              "the progress bar moved (%.0f px, then %.0f px): %r" % (tile["done"], moved["done"], moved["progress"]))
    status_b, out_b, _ = b.finish()
    failure = json.load(open(record, encoding="utf-8"))["failure"] if os.path.exists(record) else None
    check(status_b == 1 and failure and failure["input"] == "GPI_14", "the station's FAIL: %d %r %r" % (status_b, out_b, failure))
    if red and failure:
        wanted = "GPI_14 failed in the %s phase of cycle %d" % (failure["phase"], failure["cycle"])
        check(red["status"] == wanted and red["outcome"] == "FAIL", "the red tile names %r, not %r" % (red["status"], wanted))
    [green] = shown(("PASS", run_of(passing), "PASS", "F-LIVE-1", lambda t: "pass" in t["state"]))
    check(a.finish()[0] == 0, "the passing run passed")
    if green:
        check(green["outcome"] == "PASS" and green["progress"].startswith("3 of 3 cycles passed"), "the green tile: %s" % green)

    # The FAIL stays until its place starts another board, which then has the tile.
    still = browser.tile("F-LIVE-2")
    check(still and "fail" in still["state"] and still["board"] == failing, "the FAIL stayed: %s" % still)
    board_b = board("b")
    c = station(board_b, "--cycles", "1", "--board-id", "B-LIVE-3", "--fixture", "F-LIVE-2")
    [after] = shown(("the next board", run_of("B-LIVE-3"), "RUNNING", "F-LIVE-2",
                     lambda t: t["board"] == "B-LIVE-3" and "running" in t["state"]))
    check(after is None or after["same"], "the place's tile is the element it was: %s" % after)
    check(c.finish()[0] == 0, "the next board passed")

    # The database stops answering: the page says since when, and keeps its figures, marked old.
    answered = json.load(urllib.request.urlopen(url + "now.json", timeout=10))["database"]["answered_at"]
    stopping = time.time()
    database.stop()
    stopped = browser.until(browser.page, lambda p: p["old"] and "has not answered since" in p["database"], DATABASE_WITHIN)
    print("the database stopped: on the page after %.1f s" % (time.time() - stopping))
    check(stopped, "no word of the database within %d s: %s" % (DATABASE_WITHIN, browser.page()))
    if stopped:
        since = json.load(urllib.request.urlopen(url + "now.json", timeout=2))["database"]["answered_at"]
        check(since >= answered and "the database has not answered since %s" % since[11:19] in stopped["database"],
              "the line names the last answer, %s: %r" % (since, stopped["database"]))
        kept = browser.tile("F-LIVE-1")
        check(kept and "pass" in kept["state"] and kept["same"], "the figures are kept while it is silent: %s" % kept)
    going_on = time.time()
    database.go_on()
    current = browser.until(browser.page, lambda p: not p["old"] and p["database"].startswith("live:"), DATABASE_WITHIN)
    print("the database answers again: on the page after %.1f s" % (time.time() - going_on))
    check(current, "not current %d s after the database answered again: %s" % (DATABASE_WITHIN, browser.page()))
    silent_since = database.lost_run("F-LIVE-4", 10)
    lost = browser.until(lambda: browser.tile("F-LIVE-4"), lambda t: "lost" in t["state"], DATABASE_WITHIN)
    check(lost and lost["status"] == "silent since %s" % silent_since and lost["outcome"] == "LOST",
          "a lost run written after it answered again: %s (silent since %s)" % (lost, silent_since))

    if screenshot:
        # A running board and a FAIL beside the PASS and the lost run.
        board_d, board_e = board("d"), board("e")
        simboard(board_e, "fault", "17", "high", "from", "4")
        d = station(board_d, "--cycles", "6", "--board-id", "B-0463", "--fixture", "F-LIVE-3", "--part", "KV-5120",
                    "--revision", "C", "--lot", "L-8")
        e = station(board_e, "--cycles", "6", "--board-id", "B-0464", "--fixture", "F-LIVE-5", "--part", "KV-5120",
                    "--revision", "C", "--lot", "L-8")
        check(in_database(run_of("B-0464"), "FAIL") and in_database(run_of("B-0463", "cycles_passed"), "3"),
              "the screenshot's runs")
        browser.until(lambda: browser.tile("F-LIVE-3"), lambda t: t["progress"].startswith("3 of"), SHOWN_WITHIN)
        browser.picture(screenshot)
        d.finish()
        e.finish()

    page = browser.page()
    check(page["kept"] and browser.navigations == 1, "one document throughout (%d navigations, marker %s)" %
          (browser.navigations, page["kept"]))
    for place in ("F-LIVE-1", "F-LIVE-2"):
        check((browser.tile(place) or {}).get("same"), "the tile of %s is the element it was at first" % place)
    check(not browser.messages, "the page gave no message: %s" % browser.messages)
finally:
    if browser:
        browser.close()
    if serve:
        serve.process.kill()
        serve.process.wait()
    database.remove()
check(not any(database.connection in text or "Pwd" in text for text in said), "the connection string was shown")
finish("live_page_check " + kind)
