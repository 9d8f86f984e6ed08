#!/usr/bin/env python3
"""The station program's files read by real readers: its record by Python's json, its JUnit
report by junitparser (Debian's python3-junitparser), as a CI server or station dashboard reads
them. A PASS after two cycles, a FAIL in the low phase of cycle 2, an ERROR without the device
library. Usage: station_check.py WINE_RUN PROGRAM_FOLDER WORK_FOLDER
(KOVRA5120_PROGRAMS overrides the folder)"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys

from junitparser import Error, Failure, JUnitXml
from junitparser.junitparser import SystemOut

from host_check import check, failures, finish, programs_folder, windows

wine_run, programs, work = sys.argv[1:4]
programs = programs_folder(programs)
PAIRS = ["GPO_06 -> GPI_12", "GPO_07 -> GPI_14", "GPO_10 -> GPI_16", "GPO_11 -> GPI_17"]
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, KOVRA5120_SIM_BOARD=windows(os.path.join(work, "board.dat")))
env.pop("KOVRA5120_SIM_TRACE", None)


def run(program, *arguments):
    return subprocess.run([wine_run, program, *arguments], capture_output=True, text=True, timeout=150, env=env)


def station(name, folder, board_id, *arguments):
    """Runs the station; returns its exit status, last line, record and report."""
    record, report = os.path.join(work, name + ".json"), os.path.join(work, name + ".xml")
    done = run(os.path.join(folder, "KOVRA5120_GPIO_Station.exe"), "--board-id", board_id, *arguments,
               "--record", windows(record), "--junit", windows(report))
    said = (done.stdout.strip().splitlines() or [""])[-1].strip()
    if not (os.path.isfile(record) and os.path.isfile(report)):
        failures.append("%s: no record or report (exit %d, %s)" % (name, done.returncode, said))
        return done.returncode, said, None, None
    with open(record, encoding="utf-8") as text:
        return done.returncode, said, json.load(text), JUnitXml.fromfile(report)


def check_common(name, record, report, board_id, outcome, passed, verdict, planned_cycles):
    check(list(record) == ["run_id", "board_id", "part_number", "revision", "lot", "fixture", "station", "kit_version", "start",
                           "end", "outcome", "cycles_passed", "planned_cycles", "planned_minutes", "failure", "reason", "last_screen"],
          "%s: the record's fields %s" % (name, list(record)))
    check((record["planned_cycles"], record["planned_minutes"]) == (planned_cycles, None),
          "%s: the plan %r, %r" % (name, record["planned_cycles"], record["planned_minutes"]))
    check(record["board_id"] == board_id, "%s: board_id %r" % (name, record["board_id"]))
    check(record["station"] and record["station"].lower() == socket.gethostname().split(".")[0].lower()[:15],
          "%s: station %r is the computer's name" % (name, record["station"]))
    check(re.fullmatch(r"\d+\.\d+\.\d+\.\d+", record["kit_version"]), "%s: kit_version %r" % (name, record["kit_version"]))
    check(TIME.match(record["start"]) and TIME.match(record["end"]) and record["start"] <= record["end"],
          "%s: start %r and end %r" % (name, record["start"], record["end"]))
    check(record["outcome"] == outcome, "%s: outcome %r" % (name, record["outcome"]))
    check(record["cycles_passed"] == passed, "%s: cycles_passed %r" % (name, record["cycles_passed"]))

    suites = list(report)
    check(len(suites) == 1, "%s: one testsuite (%d)" % (name, len(suites)))
    suite = suites[0]
    properties = {p.name: p.value for p in suite.properties()}
    check(properties.get("board_id") == board_id and properties.get("kit_version") == record["kit_version"] and
          properties.get("run_id") == record["run_id"] and re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", record["run_id"]),
          "%s: the suite's properties %s" % (name, properties))
    check(suite.hostname == record["station"], "%s: hostname %r" % (name, suite.hostname))
    check(suite.timestamp and suite.timestamp.startswith(record["start"][:19]), "%s: timestamp %r" % (name, suite.timestamp))
    check(suite.time is not None and suite.time > 0, "%s: time %r" % (name, suite.time))
    cases = list(suite)
    check([case.name for case in cases] == PAIRS, "%s: a case per pin pair %s" % (name, [c.name for c in cases]))
    check(suite.tests == 4, "%s: tests=%r" % (name, suite.tests))
    return {case.name: case for case in cases}


run(os.path.join(programs, "simboard.exe"), "reset")
board = 'rack "7" <a&b> \u00e9'
status, said, record, report = station("pass", programs, board, "--cycles", "2")
check(status == 0 and said.startswith("PASS: 2 cycles passed"), "pass: exit %d, %s" % (status, said))
if record:
    cases = check_common("pass", record, report, board, "PASS", 2, said, 2)
    check(record["failure"] is None and record["reason"] is None, "pass: failure %r, reason %r" % (record["failure"], record["reason"]))
    check(record["last_screen"].startswith("[KOVRA-5120] Auto test GPI and GPO, Test times = 2\r\n") and
          record["last_screen"].endswith("GPI 17 = 1\r\n"), "pass: last_screen %r" % record["last_screen"])
    check(all(case.is_passed for case in cases.values()), "pass: every pair passed")
    check(list(report)[0].child(SystemOut).text == record["last_screen"], "pass: system-out is the last screen, CR LF kept")

# Input 14 reads high from its 3rd read on: the low phase of cycle 2.
run(os.path.join(programs, "simboard.exe"), "fault", "14", "high", "from", "3")
status, said, record, report = station("fail", programs, "B-2", "--cycles", "5")
check(status == 1 and re.fullmatch(r"FAIL: GPI_14 read 1 in the low phase of cycle 2 \(1 cycle passed, 0 min \d+ s\)", said),
      "fail: exit %d, %s" % (status, said))
if record:
    cases = check_common("fail", record, report, "B-2", "FAIL", 1, said, 5)
    check(record["failure"] == {"cycle": 2, "phase": "low", "input": "GPI_14", "byte": 1}, "fail: failure %r" % record["failure"])
    check(record["reason"] is None, "fail: reason %r" % record["reason"])
    check(record["last_screen"].endswith("GPI 14 = 1\r\nGPI14 Test Failed\r\n"), "fail: last_screen %r" % record["last_screen"])
    results = {name: case.result for name, case in cases.items()}
    failing = results.get("GPO_07 -> GPI_14") or []
    check(len(failing) == 1 and isinstance(failing[0], Failure) and failing[0].message == said,
          "fail: GPO_07 -> GPI_14 fails with the console's line (%r)" % failing)
    check(all(case.is_passed for name, case in cases.items() if name != "GPO_07 -> GPI_14"), "fail: the other pairs passed")
    check(list(report)[0].failures == 1, "fail: failures=1")

# Without the device library the test cannot start: every pair in error.
lonely = os.path.join(work, "no-library")
os.makedirs(lonely)
for program in ("KOVRA5120_GPIO_Station.exe", "KOVRA5120_GPIO_Console.exe"):
    shutil.copy(os.path.join(programs, program), lonely)
status, said, record, report = station("error", lonely, "B-3")
check(status == 2 and said.startswith("ERROR: the loopback test did not start"), "error: exit %d, %s" % (status, said))
if record:
    cases = check_common("error", record, report, "B-3", "ERROR", 0, said, None)
    check(record["failure"] is None and "KOVRA5120_GPIO_SDK.dll" in (record["reason"] or ""), "error: reason %r" % record["reason"])
    check(all(len(case.result) == 1 and isinstance(case.result[0], Error) and case.result[0].message == said
              for case in cases.values()), "error: every pair is an error with the console's line")

finish("station_check")
