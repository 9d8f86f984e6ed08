#!/usr/bin/env python3
"""The line report's page in a real browser: a week of runs (line_sample.exe) in a SQLite file,
the report's --html and --json of it, the page opened by Debian's headless Chromium. It renders
without a console message, loads nothing, shows the same figures as the JSON, and prints.
Usage: line_page_check.py WINE_RUN PROGRAM_FOLDER WORK_FOLDER [--screenshot FILE]
(KOVRA5120_PROGRAMS overrides the folder; --screenshot also saves the page's top, 1024 px wide, as
docs/line.md shows it)"""
import json
import os
import re
import shutil
import subprocess
import sys

import page_dom
from host_check import check, finish, programs_folder, windows
from page_dom import ID, Page

wine_run, programs, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
screenshot = os.path.abspath(sys.argv[5]) if len(sys.argv) == 6 and sys.argv[4] == "--screenshot" else None
programs = programs_folder(programs)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
database = "Driver={SQLite3};Database=%s" % os.path.join(work, "line.db")


def run(program, *arguments):
    return subprocess.run([wine_run, os.path.join(programs, program), *arguments], capture_output=True, text=True,
                          timeout=120)


def chromium(*arguments):
    return page_dom.chromium(work, *arguments)


def percent(share):
    return "\u2013" if share is None else "%.1f %%" % (share * 100)


filled = run("line_sample.exe", "week", database)
check(filled.returncode == 0, "line_sample.exe filled the database (%d: %s)" % (filled.returncode, filled.stderr.strip()))
page, figures_file = os.path.join(work, "line.html"), os.path.join(work, "line.json")
made = run("KOVRA5120_GPIO_Line.exe", "report", "--database", database, "--html", windows(page), "--json", windows(figures_file))
check(made.returncode == 0 and made.stdout == "", "the report wrote its page (%d: %s)" % (made.returncode, made.stderr.strip()))
if made.returncode != 0:
    finish("line_page_check")
figures = json.load(open(figures_file))
text = open(page, encoding="utf-8").read()

# Self-contained: nothing that would load from anywhere.
check(not page_dom.loaders(text), "the page has no %s" % page_dom.loaders(text))

shown = chromium("--dump-dom", "file://" + page)
check(shown.returncode == 0, "Chromium opened the page (%d)" % shown.returncode)
messages = page_dom.console_messages(shown.stderr)
check(not messages, "the page gave no console message %s" % messages)
dom = Page()
dom.feed(shown.stdout)

check(dom.ids.get(ID.RUNS) == str(figures["runs"]), "runs: page %s, JSON %s" % (dom.ids.get(ID.RUNS), figures["runs"]))
check(dom.ids.get(ID.FIRST_PASS_YIELD) == percent(figures["first_pass_yield"]),
      "first-pass yield: page %s, JSON %s" % (dom.ids.get(ID.FIRST_PASS_YIELD), figures["first_pass_yield"]))
check(dom.ids.get(ID.FINAL_YIELD) == percent(figures["final_yield"]),
      "final yield: page %s, JSON %s" % (dom.ids.get(ID.FINAL_YIELD), figures["final_yield"]))
check(dom.ids.get(ID.RUNNING) == str(len(figures["running"])), "running: page %s" % dom.ids.get(ID.RUNNING))
check(dom.outcomes == {outcome: str(count) for outcome, count in figures["outcomes"].items()},
      "outcomes: page %s, JSON %s" % (dom.outcomes, figures["outcomes"]))

# The boards that need a look first: a latest FAIL (the latest outcome, where the board's last run
# had a verdict), then none, then passed after more runs; more runs first, then by id. The week's
# boards are fewer than the page's limit: all of them.
def look_first(board):
    outcome, runs = board["latest_outcome"], board["runs"]
    rank = 0 if outcome == "FAIL" else 1 if outcome != "PASS" and runs == 1 else 2 if runs > 1 else 3
    return (rank, -runs, board["board_id"])


boards = [row[:3] for row in dom.tables.get(ID.BOARDS, [])[1:]]
check(sorted(boards) == sorted([b["board_id"], str(b["runs"]), b["latest_outcome"]] for b in figures["boards"]) and len(boards) > 30,
      "the boards table holds the JSON's boards (%d rows)" % len(boards))
check([row[0] for row in boards[:3]] == [b["board_id"] for b in sorted(figures["boards"], key=look_first)][:3] and
      boards[0][2] == "FAIL" and boards[-1][1] == "1" and boards[-1][2] == "PASS",
      "the boards that need a look come first (%s ... %s)" % (boards[:3], boards[-1:]))
check(ID.BOARDS_REST not in dom.ids, "no board is left out of the week's table")
running = [row[:4] for row in dom.tables.get(ID.RUNNING_NOW, [])[1:]]
wanted = [[row["board_id"], row["station"], str(row["cycles_passed"]), "%d s ago" % row["heartbeat_age_s"]]
          for row in figures["running"]]
check(running == wanted and len(wanted) == 3, "the running table is the JSON's running rows (%s)" % running)
lost = dom.tables.get(ID.LOST_RUNS, [])[1:]
wanted = [[row["board_id"], row["station"], row["started_at"], str(row["cycles_passed"]), "%d s ago" % row["heartbeat_age_s"]]
          for row in figures["lost_runs"]]
check(lost == wanted and figures["lost"] == 1 and dom.ids.get(ID.LOST) == "1",
      "the lost table and tile are the JSON's lost run (%s)" % lost)
wanted = ["%s: %s read %d in the %s phase of cycle %d" % (f["board_id"], f["input"], f["byte"], f["phase"], f["cycle"])
          for f in figures["latest_failures"]]
check(dom.headings == wanted and wanted, "the latest failures are the JSON's (%d)" % len(dom.headings))
# The charts: a bar per outcome of each day, a bar per phase of each failing input.
bars = text.count("<rect x=")
wanted = sum(1 for day in figures["days"] for outcome in figures["outcomes"] if day[outcome] > 0) + 2 * len(figures["failures_by_input"])
check(bars == wanted, "the charts draw %d bars for the JSON's %d" % (bars, wanted))
for day in figures["days"]:
    for outcome in figures["outcomes"]:
        if day[outcome]:
            check("<title>%s: %d %s</title>" % (day["day"], day[outcome], outcome) in text,
                  "the day chart shows %s %s" % (day["day"], outcome))
for entry in figures["failures_by_input"]:
    check("<title>%s: %d in the low phase</title>" % (entry["input"], entry["low"]) in text and
          "<title>%s: %d in the high phase</title>" % (entry["input"], entry["high"]) in text,
          "the Pareto chart shows %s" % entry["input"])

# What the database holds is shown as text, never read as markup: a board id with SQL, a tag and
# an entity in it (line_sample.exe counted) is the text of its cell, and no element of it appears.
counted = "Driver={SQLite3};Database=%s" % os.path.join(work, "counted.db")
filled = run("line_sample.exe", "counted", counted)
quoted_page = os.path.join(work, "counted.html")
made = run("KOVRA5120_GPIO_Line.exe", "report", "--database", counted, "--html", windows(quoted_page))
check(filled.returncode == 0 and made.returncode == 0, "a page of the counted runs (%s)" % (filled.stderr + made.stderr).strip())
shown = chromium("--dump-dom", "file://" + quoted_page)
quoted = Page()
quoted.feed(shown.stdout)
board_ids = [row[0] for row in quoted.tables.get(ID.BOARDS, [])[1:]]
check("B-1'); DROP TABLE burnin_run;--<i>&amp;" in board_ids, "the quoted board id is its cell's text (%s)" % board_ids)
check("<i>" not in shown.stdout, "no element came from the database")

# Printable: Chromium prints it (its @media print) to A4 pages, with no console message either.
pdf = os.path.join(work, "line.pdf")
printed = chromium("--no-pdf-header-footer", "--print-to-pdf=" + pdf, "file://" + page)
pages = len(re.findall(rb"/Type\s*/Page[^s]", open(pdf, "rb").read())) if os.path.exists(pdf) else 0
check(printed.returncode == 0 and pages >= 2, "Chromium printed the page on %d pages" % pages)
messages = [line for line in printed.stderr.splitlines() if "CONSOLE" in line or "Uncaught" in line]
check(not messages, "printing gave no console message %s" % messages)

if screenshot:
    shot = chromium("--hide-scrollbars", "--window-size=1024,1420", "--screenshot=" + screenshot, "file://" + page)
    check(shot.returncode == 0 and os.path.exists(screenshot), "Chromium took the screenshot (%s)" % shot.stderr.strip()[-300:])
finish("line_page_check")
