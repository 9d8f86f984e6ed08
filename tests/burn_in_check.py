#!/usr/bin/env python3
"""The burn-in's statistics held to R, from the host: boards drawn with a fixed seed as a line's
first runs (lifetimes of a Weibull law, PASS at the station's burn-in length, a few ABORTED
earlier, a FAIL at the cycle a board died in), their counts given to burn_in_tool, and the same
boards as rows given to R's survival package (survfit with log-log bounds, survreg, survdiff,
binom.test, p.adjust). Every figure agrees to 1e-6 relative, every count and cycle exactly, and
a figure is null in one exactly where it is in the other.
Usage: burn_in_check.py WINE_RUN TOOL WORK_FOLDER CASE [PROGRAM_FOLDER]; CASE is lines (lines drawn as an
early-life, a random and a wear-out line would give, lots that differ, one bad fixture among
several), edges (no failure, every board failing, ties, a group of one, too few failures for a
fit, an even count of PASS runs, boards aborted before their first cycle, no fit at all, a place
alone), refusals (counts that are not a line's: one line, exit status 2, nothing printed), or
report_sqlite and report_postgresql (the report's own burn-in from a database of seeded runs, and
the report's selections it refuses; PROGRAM_FOLDER holds the line program)."""
import calendar
import csv
import json
import math
import os
import random
import shutil
import subprocess
import sys
import time

from burn_in_lines import INPUTS, Line
from host_check import check, finish

wine_run, tool, work, case = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
RELATIVE = 1e-6


def run_tool(name, text):
    path = os.path.join(work, name + ".json")
    with open(path, "w") as counts:
        counts.write(text)
    with open(path) as given:
        done = subprocess.run([wine_run, tool], stdin=given, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


# The figures as R gives them, one "path value" line each, in the paths flatten() gives ours. The
# rules that are the report's own (the lower middle PASS run as the length, no fit below 5
# failures or where the failures all came at the longest time, the shares of the failures up to
# the length) are written here again from their definitions, on rows.
R_FIGURES = r"""
suppressMessages(library(survival))
dir <- commandArgs(TRUE)[1]
rows <- read.csv(file.path(dir, "rows.csv"), stringsAsFactors = FALSE)
groups <- read.csv(file.path(dir, "groups.csv"), stringsAsFactors = FALSE)
cells <- read.csv(file.path(dir, "cells.csv"), stringsAsFactors = FALSE)
out <- character()
put <- function(path, value) {
  text <- if (length(value) == 0 || is.na(value)) "null"
          else if (is.character(value)) value
          else if (is.logical(value)) tolower(as.character(value))
          else sprintf("%.17g", value)
  out <<- c(out, paste(path, text))
}
z <- qnorm(0.975)
km <- function(d) survfit(Surv(time, status) ~ 1, data = d, conf.type = "log-log")
at_length <- function(d, L) if (nrow(d) == 0) NA else summary(km(d), times = L, extend = TRUE)$surv
weibull <- function(d) {
  d <- d[d$time > 0, ]  # survreg refuses a time of 0 for the Weibull law
  if (sum(d$status) < 5 || !any(d$time[d$status == 1] < max(d$time))) return(NULL)
  fit <- survreg(Surv(time, status) ~ 1, data = d, dist = "weibull",
                 control = survreg.control(rel.tolerance = 1e-13, iter.max = 200))
  se <- sqrt(fit$var[2, 2])
  list(shape = 1 / fit$scale, scale = exp(unname(coef(fit))),
       lower = exp(-log(fit$scale) - z * se), upper = exp(-log(fit$scale) + z * se))
}

put("boards", nrow(rows)); put("failures", sum(rows$status)); put("censored", sum(1 - rows$status))
pass <- rows$time[rows$outcome == "PASS"]
L <- if (length(pass)) unname(quantile(pass, 0.5, type = 1)) else NA
put("length", L)
steps <- 0
if (sum(rows$status) > 0) {
  s <- summary(km(rows))
  steps <- length(s$time)
  for (i in seq_len(steps)) {
    p <- sprintf("survival/%d/", i - 1)
    put(paste0(p, "cycle"), s$time[i]); put(paste0(p, "at_risk"), s$n.risk[i]); put(paste0(p, "failed"), s$n.event[i])
    put(paste0(p, "survival"), s$surv[i]); put(paste0(p, "lower"), s$lower[i]); put(paste0(p, "upper"), s$upper[i])
  }
}
put("survival/#", steps)
put("survival_at_length", if (is.na(L)) NA else at_length(rows, L))
w <- weibull(rows)
if (is.null(w)) { put("weibull", NA); put("early_life", NA) } else {
  put("weibull/shape", w$shape); put("weibull/scale", w$scale)
  put("weibull/shape_lower", w$lower); put("weibull/shape_upper", w$upper)
  put("early_life", if (w$upper < 1) "early" else if (w$lower > 1) "wear-out" else "random")
}
if (is.na(L)) { put("length_for", NA); put("shorter", NA) } else {
  shown <- 1 - at_length(rows, L)
  for (share in c(0.90, 0.95, 0.99)) {
    cycle <- 0
    if (shown > 0) cycle <- s$time[s$time <= L & 1 - s$surv >= share * shown - 1e-9 * shown][1]
    put(sprintf("length_for/%.2f", share), cycle)
  }
  for (quarter in 1:3) {
    cycles <- floor(L * quarter / 4)
    put(sprintf("shorter/%.2f/cycles", quarter / 4), cycles)
    put(sprintf("shorter/%.2f/escaped", quarter / 4), sum(rows$status == 1 & rows$time > cycles))
  }
}
for (j in seq_len(nrow(groups)) - 1) {
  p <- sprintf("groups/%d/", j)
  mine <- rows[rows$group == j, ]
  put(paste0(p, "value"), if (groups$is_null[j + 1] == 1) NA else groups$value[j + 1])
  put(paste0(p, "boards"), nrow(mine)); put(paste0(p, "failures"), sum(mine$status))
  put(paste0(p, "survival_at_length"), if (is.na(L)) NA else at_length(mine, L))
  fit <- weibull(mine)
  put(paste0(p, "shape"), if (is.null(fit)) NA else fit$shape)
  logrank <- NA
  if (nrow(groups) > 1 && nrow(mine) > 0 && nrow(mine) < nrow(rows)) {
    test <- survdiff(Surv(time, status) ~ I(group == j), data = rows)
    if (test$var[1, 1] > 0) logrank <- pchisq(test$chisq, 1, lower.tail = FALSE)
  }
  put(paste0(p, "logrank_p"), logrank)
}
put("groups/#", nrow(groups))
if (nrow(cells) > 0) {
  runs <- unique(cells[, c("where", "runs")])
  p <- sapply(seq_len(nrow(cells)), function(i) {
    others <- runs$runs[runs$where != cells$where[i]]
    if (sum(others) == 0) return(NA)
    rate <- sum(cells$failures[cells$where != cells$where[i] & cells$input == cells$input[i]]) / sum(others)
    binom.test(cells$failures[i], cells$runs[i], rate, alternative = "greater")$p.value
  })
  adjusted <- p.adjust(p, method = "holm")
  for (i in seq_len(nrow(cells))) {
    q <- sprintf("fixtures/%d/", i - 1)
    others <- runs$runs[runs$where != cells$where[i]]
    put(paste0(q, "where"), cells$where[i]); put(paste0(q, "input"), cells$input[i])
    put(paste0(q, "runs"), cells$runs[i]); put(paste0(q, "failures"), cells$failures[i])
    put(paste0(q, "others_rate"), if (sum(others) == 0) NA
        else sum(cells$failures[cells$where != cells$where[i] & cells$input == cells$input[i]]) / sum(others))
    put(paste0(q, "p"), p[i]); put(paste0(q, "p_adjusted"), adjusted[i])
    put(paste0(q, "flagged"), !is.na(adjusted[i]) && adjusted[i] < 0.01)
  }
}
put("fixtures/#", nrow(cells))
writeLines(out)
"""


def r_figures(name, line):
    folder = os.path.join(work, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "rows.csv"), "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["group", "outcome", "time", "status"])
        for group, outcome, cycle in line.rows:
            out.writerow([group, outcome, cycle, 1 if outcome == "FAIL" else 0])
    with open(os.path.join(folder, "groups.csv"), "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["index", "is_null", "value"])
        for i, value in enumerate(line.groups):
            out.writerow([i, 1 if value is None else 0, value or ""])
    with open(os.path.join(folder, "cells.csv"), "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["where", "input", "runs", "failures"])
        out.writerows(line.cells())
    script = os.path.join(work, "figures.R")
    with open(script, "w") as f:
        f.write(R_FIGURES)
    done = subprocess.run(["Rscript", "--vanilla", script, folder], capture_output=True, text=True, timeout=180)
    if not check(done.returncode == 0, "%s: R failed: %s" % (name, done.stderr.strip())):
        return None
    figures = {}
    for text in done.stdout.splitlines():
        path, value = text.split(" ", 1)
        if value == "null":
            figures[path] = None
        elif value in ("true", "false"):
            figures[path] = value == "true"
        else:
            try:
                figures[path] = float(value)
            except ValueError:
                figures[path] = value
    return figures


def flatten(value, path="", into=None):
    into = {} if into is None else into
    if isinstance(value, dict):
        for key, item in value.items():
            flatten(item, path + key + "/", into)
    elif isinstance(value, list):
        into[path + "#"] = len(value)
        for i, item in enumerate(value):
            flatten(item, path + "%d/" % i, into)
    else:
        into[path.rstrip("/")] = value
    return into


def agree(ours, theirs):
    if ours is None or theirs is None or isinstance(ours, (bool, str)):
        return ours == theirs
    if isinstance(ours, int):
        return float(ours) == theirs
    return abs(ours - theirs) <= RELATIVE * max(abs(ours), abs(theirs))


def figures_of(name, line):
    """Ours, as the tool prints them, or None where it did not."""
    status, out, err = run_tool(name, json.dumps(line.counts()))
    if not check(status == 0 and err == "", "%s: the tool ended %d: %s" % (name, status, err.strip())):
        return None
    return json.loads(out)


def held_to_r(name, line, ours=None):
    """Our figures of the line's counts (the tool's, or those given) against R's of its rows;
    ours, for what the case shows."""
    ours = figures_of(name, line) if ours is None else ours
    theirs = r_figures(name, line)
    if ours is None or theirs is None:
        return ours
    flat = flatten(ours)
    check(flat.keys() == theirs.keys(), "%s: figures only ours %s, only R's %s" % (
        name, sorted(flat.keys() - theirs.keys()), sorted(theirs.keys() - flat.keys())))
    worst = (0.0, None)
    for path in sorted(flat.keys() & theirs.keys()):
        ours_value, their_value = flat[path], theirs[path]
        check(agree(ours_value, their_value), "%s: %s is %r, R gives %r" % (name, path, ours_value, their_value))
        if isinstance(ours_value, float) and isinstance(their_value, float) and ours_value != their_value:
            worst = max(worst, (abs(ours_value - their_value) / max(abs(ours_value), abs(their_value)), path))
    print("%s: %d figures as R gives them, the furthest %s at %.1e relative" % (name, len(flat), worst[1], worst[0]))
    return ours


def lines():
    rng = random.Random(5120)
    # Per line: its groups, then per group (boards, shape, scale, burn-in length), and its
    # places: (places, runs each, rates per input, the bad one or None).
    drawn = {
        "early_life": (["ST-01", "ST-02", None], [(300, 0.5, 4000, 48), (250, 0.5, 4000, 48), (60, 0.5, 4000, 40)],
                       (6, 300, [0.01, 0.02, 0.01, 0.015], (3, "GPI_16", 0.09))),
        "random": (["LOT-A", "LOT-B"], [(250, 1.0, 1500, 168), (200, 1.0, 1500, 168)],
                   (5, 200, [0.02, 0.02, 0.02, 0.02], None)),
        "wear_out": (["ST-01"], [(400, 3.0, 70, 48)], (4, 300, [0.03, 0.02, 0.02, 0.02], (0, "GPI_12", 0.12))),
        "lots_differ": (["LOT-A", "LOT-B", "LOT-C"], [(200, 1.0, 3000, 48), (200, 1.0, 3000, 48), (150, 0.6, 150, 48)],
                        (8, 150, [0.01, 0.01, 0.01, 0.01], (5, "GPI_14", 0.08))),
        # Where a fit is hard: a shape far below 1 over a long burn-in, and a steep wear-out.
        "long_and_early": (["ST-01", "ST-02"], [(300, 0.3, 1e7, 5000), (300, 0.3, 1e7, 4000)],
                           (3, 400, [0.01, 0.01, 0.01, 0.01], None)),
        "steep_wear_out": (["ST-01"], [(300, 8.0, 45, 48)], (3, 300, [0.01, 0.01, 0.01, 0.01], None)),
    }
    for name, (groups, draws, places) in drawn.items():
        line = Line(groups)
        for group, (boards, shape, scale, length) in enumerate(draws):
            line.draw(rng, group, boards, shape, scale, length)
        line.draw_places(rng, *places)
        ours = held_to_r(name, line)
        if not ours:
            continue
        # Each line is the kind it was drawn as, and the bad fixture is the one flagged.
        kind = {"early_life": "early", "random": "random", "wear_out": "wear-out", "long_and_early": "early",
                "steep_wear_out": "wear-out"}.get(name)
        if kind:
            check(ours["early_life"] == kind, "%s: the line is %s, not %s" % (name, ours["early_life"], kind))
        flagged = [(cell["where"], cell["input"]) for cell in ours["fixtures"] if cell["flagged"]]
        bad = places[3]
        check(flagged == ([("FX-%d" % (bad[0] + 1), bad[1])] if bad else []), "%s: flagged %s" % (name, flagged))
        if name == "lots_differ":
            weak = ours["groups"][2]
            check(weak["logrank_p"] < 1e-6 and weak["survival_at_length"] == min(g["survival_at_length"] for g in ours["groups"]),
                  "%s: the weak lot does not stand out: %s" % (name, ours["groups"]))


def edges():
    # Each case: its groups, its boards (group, outcome, cycle), its places, and what it shows.
    def line(groups, boards, places=()):
        made = Line(groups)
        for group, outcome, cycle, many in boards:
            for _ in range(many):
                made.board(group, outcome, cycle)
        made.places = list(places)
        return made

    cases = [
        ("no_failure", line(["A", "B", "EMPTY"], [(0, "PASS", 48, 30), (1, "PASS", 48, 20), (1, "ABORTED", 7, 2)]),
         lambda f: f["survival"] == [] and f["weibull"] is None and f["survival_at_length"] == 1
         and f["length_for"]["0.90"] == 0 and all(g["logrank_p"] is None for g in f["groups"])
         and f["groups"][2]["survival_at_length"] is None),
        ("every_board_failing", line(["A"], [(0, "FAIL", c, n) for c, n in [(1, 3), (2, 1), (4, 2), (5, 2), (9, 1), (12, 3)]]),
         lambda f: f["length"] is None and f["shorter"] is None and f["survival"][-1]["survival"] == 0
         and f["survival"][-1]["lower"] is None and f["weibull"] is not None),
        ("ties_at_a_cycle", line(["A", "B"], [(0, "FAIL", 3, 4), (0, "ABORTED", 3, 2), (1, "FAIL", 3, 1), (1, "PASS", 3, 3),
                                              (0, "FAIL", 1, 2), (0, "FAIL", 2, 1), (1, "FAIL", 2, 2), (0, "PASS", 10, 5),
                                              (1, "PASS", 10, 6)]),
         lambda f: [s["at_risk"] for s in f["survival"] if s["cycle"] == 3] == [21]),
        ("group_of_one", line(["A", "B", "ONE"], [(0, "FAIL", c, 1) for c in (1, 2, 4, 6, 9, 15)]
                              + [(0, "PASS", 20, 30), (1, "FAIL", 3, 2), (1, "PASS", 20, 25), (2, "FAIL", 2, 1)]),
         lambda f: f["groups"][2]["boards"] == 1 and f["groups"][2]["logrank_p"] is not None
         and f["groups"][2]["shape"] is None and f["groups"][2]["survival_at_length"] == 0),
        ("four_failures", line([None], [(0, "FAIL", c, 1) for c in (1, 3, 4, 8)] + [(0, "PASS", 20, 40)]),
         lambda f: f["failures"] == 4 and f["weibull"] is None and f["early_life"] is None),
        ("even_pass_runs", line(["A"], [(0, "PASS", 40, 2), (0, "PASS", 44, 1), (0, "PASS", 48, 3),
                                         (0, "FAIL", 5, 3), (0, "FAIL", 30, 2), (0, "FAIL", 46, 1)]),
         lambda f: f["length"] == 44 and f["length_for"]["0.90"] == 30),
        ("aborted_before_a_cycle", line(["A", "B"], [(0, "ABORTED", 0, 4), (0, "FAIL", 1, 2), (0, "FAIL", 2, 3), (0, "FAIL", 7, 2),
                                                     (0, "PASS", 24, 20), (1, "ABORTED", 0, 6), (1, "FAIL", 3, 1)]),
         lambda f: f["boards"] == 38 and f["survival"][0]["at_risk"] == 28 and f["weibull"] is not None
         and f["groups"][1]["survival_at_length"] == 0),
        ("failures_at_the_longest_time", line(["A"], [(0, "FAIL", 24, 6), (0, "PASS", 24, 10), (0, "ABORTED", 5, 3)]),
         lambda f: f["weibull"] is None and f["length_for"]["0.99"] == 24),
        # An input that failed at one place only (the others' rate 0), and one that never failed
        # at a place.
        ("places", line(["A"], [(0, "PASS", 24, 5)],
                        [("FX-1", 40, {"GPI_12": 3}), ("FX-2", 60, {"GPI_12": 0}), ("FX-3", 1, {"GPI_17": 1})]),
         lambda f: [(c["where"], c["input"], c["p"], c["flagged"]) for c in f["fixtures"] if c["p"] in (0.0, 1.0)]
         == [("FX-1", "GPI_12", 0.0, True), ("FX-1", "GPI_17", 1.0, False), ("FX-2", "GPI_12", 1.0, False),
             ("FX-2", "GPI_17", 1.0, False), ("FX-3", "GPI_12", 1.0, False), ("FX-3", "GPI_17", 0.0, True)]),
        ("place_alone", line(["A"], [(0, "PASS", 24, 5)], [("FX-1", 40, {"GPI_12": 3})]),
         lambda f: f["fixtures"][0]["others_rate"] is None and f["fixtures"][0]["p_adjusted"] is None
         and f["fixtures"][0]["flagged"] is False),
    ]
    for name, made, shows in cases:
        ours = held_to_r(name, made)
        if ours is not None:
            check(shows(ours), "%s: the case does not show what it is for: %s" % (name, json.dumps(ours)))

    # No boards and no places at all: nothing to hold to R, whose fits need rows.
    status, out, err = run_tool("empty", json.dumps({"groups": [], "passes": [], "places": []}))
    figures = json.loads(out) if status == 0 else {}
    check(figures == {"boards": 0, "failures": 0, "censored": 0, "length": None, "survival": [], "survival_at_length": None,
                      "weibull": None, "early_life": None, "length_for": None, "shorter": None, "groups": [], "fixtures": []},
          "empty: %d %s %s" % (status, out, err))


def refusals():
    good = {"groups": [{"value": "A", "cycles": [[3, 1, 0], [10, 0, 4]]}], "passes": [[10, 4]],
            "places": [{"where": "FX-1", "runs": 10, "failures": {"GPI_12": 1}}]}

    def but(path, value):
        counts = json.loads(json.dumps(good))
        *parents, last = path
        target = counts
        for key in parents:
            target = target[key]
        target[last] = value
        return json.dumps(counts)

    cases = [
        ("not_json", "{\"groups\": [", "are not JSON"),
        ("not_an_object", "[]", "not a JSON object"),
        ("no_groups", json.dumps({"passes": [], "places": []}), "\"groups\" is not a list"),
        ("cycle_not_a_triple", but(("groups", 0, "cycles", 0), [3, 1]), "[cycle, failures, censored]"),
        ("fractional_count", but(("groups", 0, "cycles", 0), [3, 1.5, 0]), "[cycle, failures, censored]"),
        ("value_a_number", but(("groups", 0, "value"), 7), "text or null"),
        ("negative_failures", but(("groups", 0, "cycles", 0), [3, -1, 0]), "group 'A' at cycle 3: a count is from 0"),
        ("negative_cycle", but(("groups", 0, "cycles", 0), [-2, 1, 0]), "a cycle is from 0"),
        ("huge_count", but(("groups", 0, "cycles", 0), [3, 18446744073709551615, 0]), "[cycle, failures, censored]"),
        ("failure_at_cycle_0", but(("groups", 0, "cycles", 0), [0, 1, 0]), "the first is 1"),
        ("cycle_twice", but(("groups", 0, "cycles"), [[3, 1, 0], [10, 0, 4], [3, 0, 1]]), "at cycle 3 is given twice"),
        ("group_twice", but(("groups",), [good["groups"][0], good["groups"][0]]), "group 'A' is given twice"),
        ("null_group_twice", but(("groups",), [{"value": None, "cycles": []}, {"value": None, "cycles": []}]),
         "group null is given twice"),
        ("more_passes_than_censored", but(("passes",), [[10, 5]]), "more than the boards censored there"),
        ("passes_where_none_censored", but(("passes",), [[9, 1]]), "more than the boards censored there"),
        ("passes_twice", but(("passes",), [[10, 2], [10, 2]]), "are given twice"),
        ("place_without_runs", but(("places", 0, "runs"), 0), "its runs are from 1"),
        ("more_failures_than_runs", but(("places", 0, "failures"), {"GPI_12": 6, "GPI_14": 5}), "more failures than runs"),
        ("place_twice", but(("places",), [good["places"][0], good["places"][0]]), "place 'FX-1' is given twice"),
        ("failures_not_a_count", but(("places", 0, "failures"), {"GPI_12": "3"}), "failures at GPI_12 are not a count"),
    ]
    for name, text, said in cases:
        status, out, err = run_tool(name, text)
        check(status == 2 and out == "" and err.count("\n") == 1 and err.startswith("burn_in_tool: ") and said in err,
              "%s: exit %d, stdout %r, stderr %r (wanted one line with %r)" % (name, status, out, err, said))
    status, out, err = run_tool("good", json.dumps(good))
    check(status == 0 and json.loads(out)["boards"] == 5, "the counts the refusals differ from: %d %s" % (status, err))
    done = subprocess.run([wine_run, tool, os.path.join(work, "missing.json")], capture_output=True, text=True, timeout=120)
    check(done.returncode == 2 and done.stdout == "" and done.stderr.startswith("burn_in_tool: cannot read"),
          "a file that is not there: %d %r" % (done.returncode, done.stderr))


# The report's burn-in from a line's database: runs of boards drawn with a fixed seed (first runs
# of all time, reworked boards' later runs, runs before the period, ERROR runs that say nothing,
# lots, parts, revisions, fixtures and stations), uploaded from a spool into SQLite or a
# PostgreSQL server of the check's own, the report's --json of each selection held to R on the
# population found here from the same runs.
DAY = 86400
PERIOD = ("2026-11-02", "2026-11-08")
PERIOD_START = calendar.timegm((2026, 11, 2, 0, 0, 0))
LOTS = {"LOT-A": (1.0, 900), "LOT-B": (0.4, 300), None: (1.0, 900)}  # shape, scale of the lot's lifetimes


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


class Runs:
    """The line's runs as records, each a dict as a station writes it."""

    def __init__(self, rng, boards, length):
        self.records, self.length, self.rng = [], length, rng
        for number in range(boards):
            self.board(number)

    def record(self, board, labels, station, fixture, start, outcome, cycles, failing=None, at_input=None):
        failure = None
        if outcome == "FAIL":
            failure = {"cycle": failing, "phase": self.rng.choice(["low", "high"]), "input": at_input or self.rng.choice(INPUTS),
                       "byte": 0}
        self.records.append({
            "run_id": "%08x-0000-4000-8000-%012d" % (start, len(self.records)), "board_id": board,
            "part_number": labels[0], "revision": labels[1], "lot": labels[2], "fixture": fixture, "station": station,
            "kit_version": "1.0.0.0", "start": iso(start), "end": iso(start + 60 + 5 * cycles), "outcome": outcome,
            "cycles_passed": cycles, "failure": failure,
            "reason": {"ERROR": "the loopback test did not start", "ABORTED": "stopped at the station"}.get(outcome),
            "last_screen": "GPI 17 = 1\r\n"})

    def burn_in(self, board, labels, station, fixture, start, lot):
        """One run of a board whose life is drawn from its lot's law: FAIL in the cycle it dies
        in, else PASS at the length, now and then ABORTED before either. FX-3 is a bad fixture:
        a third of its runs fail GPI_16 at a cycle of their own, whatever the board."""
        shape, scale = LOTS[lot]
        dies_in = max(1, math.ceil(self.rng.weibullvariate(scale, shape)))
        at_input = None
        if fixture == "FX-3" and self.rng.random() < 0.3:
            fault = self.rng.randint(1, self.length)
            if fault < dies_in:
                dies_in, at_input = fault, "GPI_16"
        if self.rng.random() < 0.04:
            stop = self.rng.randrange(self.length)
            if dies_in > stop:
                return self.record(board, labels, station, fixture, start, "ABORTED", stop)
        if dies_in <= self.length:
            return self.record(board, labels, station, fixture, start, "FAIL", dies_in - 1, dies_in, at_input)
        return self.record(board, labels, station, fixture, start, "PASS", self.length)

    def board(self, number):
        rng = self.rng
        board = "K5-%05d" % number
        lot = rng.choice(list(LOTS))
        labels = (rng.choice(["P-5120", "P-5121"]), rng.choice(["A", "B"]), lot)
        place = lambda: (rng.choice(["ST-01", "ST-02", "ST-03"]), rng.choice(["FX-1", "FX-2", "FX-3", None]))  # noqa: E731
        # Started over the period and the ten days before it, at whole minutes.
        start = PERIOD_START + rng.randrange(-10 * DAY, 7 * DAY) // 60 * 60
        kind = rng.random()
        if kind < 0.1:  # an ERROR first: it says nothing, the run after it is the first
            self.record(board, labels, *place(), start, "ERROR", 0)
            start += 600
        elif kind < 0.15:  # two runs at one second: the lower run_id is the first
            self.burn_in(board, labels, *place(), start, lot)
        self.burn_in(board, labels, *place(), start, lot)
        # A board that failed is reworked and burnt in again, another population's run; a few
        # that passed too. Half of the reworked boards come back as revision B: a board's first
        # run is its first whatever its later runs are labelled.
        if self.records[-1]["outcome"] == "FAIL" or rng.random() < 0.1:
            relabelled = (labels[0], "B", lot) if rng.random() < 0.5 else labels
            self.burn_in(board, relabelled, *place(), start + rng.randrange(1, 3 * DAY), lot)


def expected_line(runs, since, until, select, group_by):
    """The population and the places of a selection, found from the runs one by one."""
    column = {"lot": "lot", "revision": "revision", "part": "part_number", "fixture": "fixture", "station": "station"}[group_by]
    begin = PERIOD_START if since else None
    end = PERIOD_START + 7 * DAY if until else None
    in_period = lambda r: (begin is None or r["start"] >= iso(begin)) and (end is None or r["start"] < iso(end))  # noqa: E731
    selected = lambda r: all(r[name] == value for name, value in select.items())  # noqa: E731
    boards = {}
    for r in sorted(runs.records, key=lambda r: (r["start"], r["run_id"])):
        boards.setdefault(r["board_id"], []).append(r)
    population = []
    for board_runs in boards.values():
        first = next((r for r in board_runs if r["outcome"] in ("PASS", "FAIL", "ABORTED")), None)
        if first and in_period(first) and selected(first):
            population.append(first)
    values = sorted({r[column] for r in population}, key=lambda v: (v is None, v or ""))
    line = Line(values)
    for r in population:
        line.board(values.index(r[column]), r["outcome"], r["failure"]["cycle"] if r["outcome"] == "FAIL" else r["cycles_passed"])
    places = {}
    for r in runs.records:
        if r["outcome"] in ("PASS", "FAIL") and in_period(r) and selected(r):
            where = r["fixture"] or r["station"]
            runs_at, failures = places.setdefault(where, [0, dict.fromkeys(INPUTS, 0)])
            places[where][0] += 1
            if r["outcome"] == "FAIL":
                failures[r["failure"]["input"]] += 1
    line.places = [(where, runs_at, failures) for where, (runs_at, failures) in sorted(places.items())]
    return line, population


def report(case, programs):
    from host_check import programs_folder
    from line_server import Server
    line_program = os.path.join(programs_folder(programs), "KOVRA5120_GPIO_Line.exe")
    runs = Runs(random.Random(5120), 700, 48)
    spool = os.path.join(work, "spool")
    env = dict(os.environ, KOVRA5120_SPOOL="Z:" + spool.replace("/", "\\"))
    env.pop("KOVRA5120_DATABASE", None)

    def line_run(*arguments):
        done = subprocess.run([wine_run, line_program, *arguments], capture_output=True, env=env, timeout=180)
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    server = None
    try:
        if case == "report_postgresql":
            server = Server()
            server.create()
            database = server.connection()
        else:
            database = "Driver={SQLite3};Database=" + os.path.join(work, "line.db")
        os.makedirs(spool)
        for r in runs.records:
            with open(os.path.join(spool, r["run_id"] + ".json"), "w") as out:
                json.dump(r, out)
        status, out, err = line_run("upload", "--database", database)
        if not check(status == 0 and out.startswith("%d records logged" % len(runs.records)),
                     "%s: the upload said %r %r" % (case, out, err)):
            return
        # Each: the report's arguments of the selection, and whether it starts, ends the period.
        selections = [
            ("week_by_lot", {}, "lot", True, True),
            ("week_lot_b_by_fixture", {"lot": "LOT-B"}, "fixture", True, True),
            ("since_by_part", {}, "part", True, False),
            ("all_time_part_revision_by_station", {"part_number": "P-5121", "revision": "B"}, "station", False, False),
            ("until_by_revision", {"lot": "LOT-A"}, "revision", False, True),
        ]
        argument_of = {"part_number": "--part", "revision": "--revision", "lot": "--lot"}
        for name, select, group_by, since, until in selections:
            arguments = ["--group-by", group_by] if group_by != "lot" else []
            arguments += ["--since", PERIOD[0]] if since else []
            arguments += ["--until", PERIOD[1]] if until else []
            for label, value in select.items():
                arguments += [argument_of[label], value]
            path = os.path.join(work, name + ".json")
            status, out, err = line_run("report", "--database", database, "--json", "Z:" + path.replace("/", "\\"), *arguments)
            if not check(status == 0 and err == "", "%s %s: the report ended %d: %s" % (case, name, status, err.strip())):
                continue
            with open(path, encoding="utf-8") as text:
                figures = json.load(text)
            line, population = expected_line(runs, since, until, select, group_by)
            ours = held_to_r("%s_%s" % (case, name), line, figures["burn_in"])
            # The selection narrows the report's other figures alike.
            if select:
                check(figures["runs"] == sum(1 for r in runs.records if all(r[k] == v for k, v in select.items())
                                             and (not since or r["start"] >= iso(PERIOD_START))
                                             and (not until or r["start"] < iso(PERIOD_START + 7 * DAY))),
                      "%s %s: the runs are not the selection's: %s" % (case, name, figures["runs"]))
            if since and ours:
                # The runs hold what the period's edge is for: boards whose first run lies before
                # the period (an ABORTED one among them), which a first run in the period must
                # not make new boards of.
                earlier = {r["board_id"] for r in runs.records if r["start"] < iso(PERIOD_START) and r["outcome"] != "ERROR"}
                check(any(r["board_id"] in earlier for r in runs.records if r["start"] >= iso(PERIOD_START)),
                      "%s %s: no board with a run before the period runs again in it" % (case, name))
                check(ours["boards"] == len(population) and ours["failures"] > 5,
                      "%s %s: %d boards, R's %d" % (case, name, ours["boards"], len(population)))
            if name == "week_by_lot" and ours:
                lot_b = [g for g in ours["groups"] if g["value"] == "LOT-B"][0]
                check(lot_b["logrank_p"] < 0.01 and [(c["where"], c["input"]) for c in ours["fixtures"] if c["flagged"]]
                      == [("FX-3", "GPI_16")], "%s %s: the early lot or the bad fixture does not show: %s %s" % (
                          case, name, lot_b, [c for c in ours["fixtures"] if c["flagged"]]))

        # A selection that is not one: one line, exit status 2, no report written.
        refused = os.path.join(work, "refused.json")
        for arguments, said in [
            (["--group-by", "shift"], "--group-by takes lot, revision, part, fixture or station, not 'shift'"),
            (["--group-by", "Lot"], "--group-by takes"),
            (["--lot", ""], "--lot takes a text that is not empty"),
            (["--part"], "--part needs a value"),
            (["--revision", "A", "--revision", "B"], "--revision given twice"),
            (["--fixture", "FX-1"], "unknown argument '--fixture' for report"),
        ]:
            status, out, err = line_run("report", "--database", database, "--json", "Z:" + refused.replace("/", "\\"), *arguments)
            check(status == 2 and out == "" and err.count("\n") == 1 and said in err and not os.path.exists(refused),
                  "%s: %s: exit %d, %r %r" % (case, arguments, status, out, err))
    finally:
        if server:
            server.remove()


if not shutil.which("Rscript"):
    check(False, "Rscript is missing: tools/setup.sh installs r-base-core and r-cran-survival")
else:
    if case.startswith("report_"):
        report(case, sys.argv[5])
    else:
        {"lines": lines, "edges": edges, "refusals": refusals}[case]()
finish("burn_in_check " + case)
