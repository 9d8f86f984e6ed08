#!/usr/bin/env python3
"""The page's section "Burn-in length" in a real browser: counts of lines drawn with a fixed seed
given to burn_in_tool, which prints their figures as JSON and writes the report's page of them;
the page opened by Debian's headless Chromium. Each case's section shows the JSON's figures: the
survival curve's steps and band, the Weibull points, line and verdict, the cycles for each share
against the length, a shorter burn-in, the groups, the fixtures grid with its flagged cells; or,
where there is nothing to measure, says so in a sentence. A line of many failure cycles keeps the
page small. Nothing loads, no console message.
Usage: burn_in_page_check.py WINE_RUN TOOL WORK_FOLDER"""
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys

import page_dom
from burn_in_lines import Line
from host_check import check, finish, windows
from page_dom import ID

wine_run, tool, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
PAGE_GOAL = 2_000_000  # bytes: the page's size goal
VERDICTS = {"early": "early-life failures: burn-in screens them",
            "random": "random failures: a longer burn-in catches no more of them than a shorter one",
            "wear-out": "wear-out: burn-in uses up the boards' life"}
DASH = "\u2013"


def percent(share):
    return DASH if share is None else "%.1f %%" % (share * 100)


def probability(p):
    return DASH if p is None else "%.1e" % p if p < 0.001 else "%.3f" % p


def drawn(groups, draws, places, extra_places=()):
    rng = random.Random(5120)
    line = Line(groups)
    for group, (boards, shape, scale, length) in enumerate(draws):
        line.draw(rng, group, boards, shape, scale, length)
    line.draw_places(rng, *places)
    line.places.extend(extra_places)
    return line.counts()


def no_pass():
    """Every board that lived to the end was aborted there: censored, and no PASS run."""
    counts = drawn(["ST-01"], [(200, 0.5, 4000, 48)], (3, 100, [0.01, 0.01, 0.01, 0.01], None))
    counts["passes"] = []
    return counts


def many_cycles():
    """Five million boards, one failing at each of 20,000 cycles: a curve of 20,000 steps."""
    cycles = 20000
    return {"groups": [{"value": None, "cycles": [[c, 1, 0] for c in range(1, cycles)] + [[cycles, 1, 5_000_000 - cycles]]}],
            "passes": [[cycles, 5_000_000 - cycles]], "places": []}


# Each case: its counts; what the section must say: the verdict's kind (or the sentence in place
# of a fit), whether a length was measured, whether a cell is flagged.
CASES = {
    # Lots of which one has a value with markup in it and one has none; a bad fixture and one whose
    # name has markup in it.
    "early": (drawn(["LOT-A", "LOT-<b>B</b>", None], [(300, 0.5, 4000, 48), (250, 0.5, 4000, 48), (60, 0.5, 4000, 40)],
                    (6, 300, [0.01, 0.02, 0.01, 0.015], (3, "GPI_16", 0.09)),
                    [("FX-<i>&amp;", 300, {"GPI_12": 3, "GPI_14": 6, "GPI_16": 3, "GPI_17": 4})]),
              {"verdict": "early", "length": True, "flagged": True}),
    "random": (drawn(["LOT-A", "LOT-B"], [(250, 1.0, 1500, 168), (200, 1.0, 1500, 168)], (5, 200, [0.02] * 4, None)),
               {"verdict": "random", "length": True, "flagged": False}),
    "wear_out": (drawn(["ST-01"], [(400, 3.0, 70, 48)], (4, 300, [0.03, 0.02, 0.02, 0.02], (0, "GPI_12", 0.12))),
                 {"verdict": "wear-out", "length": True, "flagged": True}),
    "few_failures": ({"groups": [{"value": "LOT-A", "cycles": [[3, 1, 0], [10, 2, 0], [48, 0, 97]]}], "passes": [[48, 97]],
                      "places": [{"where": "ST-01", "runs": 100, "failures": {"GPI_12": 3}}]},
                     {"verdict": "fewer than 5 failures (3)", "length": True, "flagged": False}),
    "no_pass": (no_pass(), {"verdict": "random", "length": False, "flagged": None}),
    "empty": ({"groups": [], "passes": [], "places": []}, {"empty": True}),
    "many_cycles": (many_cycles(), {"verdict": None, "length": True, "flagged": False, "big": True}),
}


def numbers(text):
    return [float(n) for n in re.findall(r"-?\d+(?:\.\d+)?(?:e-?\d+)?", text)]


class Chart:
    """A chart's SVG units read back as values, from its data-x, data-y and data-plot."""

    def __init__(self, attrs):
        self.x_low, self.x_high = numbers(attrs["data-x"])
        self.y_low, self.y_high = numbers(attrs["data-y"])
        self.left, self.top, self.width, self.height = numbers(attrs["data-plot"])
        # Coordinates are written to a tenth of a unit.
        self.x_tolerance = 0.051 * (self.x_high - self.x_low) / self.width
        self.y_tolerance = 0.051 * (self.y_high - self.y_low) / self.height

    def value(self, x, y):
        return (self.x_low + (x - self.left) / self.width * (self.x_high - self.x_low),
                self.y_low + (1 - (y - self.top) / self.height) * (self.y_high - self.y_low))

    def near(self, a, b):
        return abs(a[0] - b[0]) <= self.x_tolerance and abs(a[1] - b[1]) <= self.y_tolerance


def one(dom, cls, tag=None):
    found = [e for e in dom.of_class(cls, tag) if e[3] == ID.BURN_IN]
    return found[0] if len(found) == 1 else None


def survival_checks(name, dom, figures):
    svg = next((e for e in dom.classed if e[1].get("id") == ID.SURVIVAL_CHART), None)
    path, band = one(dom, "km", "path"), one(dom, "band", "polygon")
    if not check(svg and path and band, "%s: the survival chart, its curve and its band are there" % name):
        return
    chart = Chart(svg[1])
    steps = figures["survival"]
    # The path: from (0, 100 %) a step down at each drawn failure cycle, in order.
    d = path[1]["d"]
    start = re.match(r"M(-?[\d.]+),(-?[\d.]+)", d)
    vertices = [chart.value(float(x), float(y)) for x, y in re.findall(r"H(-?[\d.]+)V(-?[\d.]+)", d)]
    check(start and chart.near(chart.value(float(start[1]), float(start[2])), (0, 1)), "%s: the curve starts at 100 %%" % name)
    at = {step["cycle"]: step for step in steps}
    matched = [min(steps, key=lambda s: abs(s["cycle"] - v[0])) for v in vertices]
    check(all(chart.near(v, (s["cycle"], s["survival"])) for v, s in zip(vertices, matched)),
          "%s: every step of the curve is a step of the JSON's %s" %
          (name, [(v, (s["cycle"], s["survival"])) for v, s in zip(vertices, matched) if not chart.near(v, (s["cycle"], s["survival"]))][:3]))
    check(vertices and matched[-1] is steps[-1], "%s: the curve ends at the JSON's last step" % name)
    check(all(a[0] < b[0] for a, b in zip(vertices, vertices[1:])), "%s: the curve's steps go forward" % name)
    if len(steps) < 500:
        check(len(vertices) == len(steps), "%s: a step per failure cycle (%d of %d)" % (name, len(vertices), len(steps)))
    else:  # thinned to the chart's half units, never to fewer steps than that allows
        check(len(vertices) <= 2 * chart.width + 1 and len(vertices) >= chart.width,
              "%s: %d failure cycles drawn as %d steps" % (name, len(steps), len(vertices)))
    # The band: the upper and the lower bound of each drawn step are corners of its shape.
    corners = [chart.value(float(x), float(y)) for x, y in re.findall(r"(-?[\d.]+),(-?[\d.]+)", band[1]["points"])]
    bounded = [s for s in matched if s["lower"] is not None]
    missing = [s for s in bounded for bound in ("lower", "upper")
               if not any(chart.near(c, (s["cycle"], s[bound])) for c in corners)]
    check(bounded and not missing, "%s: the band has each step's bounds (%d steps, missing %s)" % (name, len(bounded), missing[:2]))
    mark = one(dom, "length-mark", "line")
    if figures["length"] is not None:
        check(mark and abs(chart.value(float(mark[1]["x1"]), 0)[0] - figures["length"]) <= chart.x_tolerance,
              "%s: the length is marked at %s" % (name, figures["length"]))
    else:
        check(mark is None, "%s: no length is marked" % name)


def weibull_checks(name, dom, figures, expected):
    verdict = dom.ids.get(ID.WEIBULL_VERDICT, "")
    kind = expected["verdict"]
    if kind in VERDICTS:
        check(figures["early_life"] == kind and VERDICTS[kind] in verdict,
              "%s: the verdict reads %s (JSON %s): %r" % (name, kind, figures["early_life"], verdict))
    elif kind:
        check(figures["weibull"] is None and "No Weibull fit" in verdict and kind in verdict,
              "%s: the page says why there is no fit: %r" % (name, verdict))
    svg = next((e for e in dom.classed if e[1].get("id") == ID.WEIBULL_CHART), None)
    if not check(svg, "%s: the Weibull plot is there" % name):
        return
    chart = Chart(svg[1])
    wanted = [(math.log(s["cycle"]), math.log(-math.log(s["survival"]))) for s in figures["survival"] if 0 < s["survival"] < 1]
    points = [chart.value(float(e[1]["cx"]), float(e[1]["cy"])) for e in dom.of_class("point", "circle")]
    # Each dot is a step's, and each step is within a unit of a dot (closer ones are one dot).
    unit = (chart.x_tolerance / 0.051, chart.y_tolerance / 0.051)
    check(points and all(any(chart.near(p, w) for w in wanted) for p in points) and
          all(any(abs(p[0] - w[0]) <= 1.06 * unit[0] and abs(p[1] - w[1]) <= 1.06 * unit[1] for p in points) for w in wanted),
          "%s: the Weibull points are the steps' ln(-ln S) against ln cycle (%d dots, %d steps)" % (name, len(points), len(wanted)))
    fit = one(dom, "fit", "line")
    if figures["weibull"] is None:
        check(fit is None, "%s: no fitted line without a fit" % name)
        return
    shape, scale = figures["weibull"]["shape"], figures["weibull"]["scale"]
    ends = [chart.value(float(fit[1]["x1"]), float(fit[1]["y1"])), chart.value(float(fit[1]["x2"]), float(fit[1]["y2"]))] if fit else []
    check(ends and all(abs(y - shape * (x - math.log(scale))) <= chart.y_tolerance + shape * chart.x_tolerance for x, y in ends),
          "%s: the fitted line is ln(-ln S) = %.3f (ln t - ln %.1f): %s" % (name, shape, scale, ends))


def table_checks(name, dom, figures):
    length = figures["length"]
    if length is None:
        check(ID.BURN_IN_NO_LENGTH in dom.ids and "No PASS run" in dom.ids[ID.BURN_IN_NO_LENGTH] and
              ID.LENGTH_FOR not in dom.tables and ID.SHORTER not in dom.tables,
              "%s: without a PASS run the page says there is no length, and no table of it" % name)
    else:
        check(dom.ids.get(ID.BURN_IN_LENGTH) == str(length), "%s: the length used now, %s" % (name, dom.ids.get(ID.BURN_IN_LENGTH)))
        wanted = [["%d %%" % round(float(share) * 100), str(cycles), percent(cycles / length)]
                  for share, cycles in figures["length_for"].items()]
        check(dom.tables.get(ID.LENGTH_FOR, [])[1:] == wanted,
              "%s: the cycles for each share against the length: %s, JSON %s" % (name, dom.tables.get(ID.LENGTH_FOR), wanted))
        wanted = [["%d %% of the length" % round(float(share) * 100), str(s["cycles"]), str(s["escaped"]),
                   percent(s["escaped"] / figures["failures"] if figures["failures"] else None)]
                  for share, s in figures["shorter"].items()]
        check(dom.tables.get(ID.SHORTER, [])[1:] == wanted,
              "%s: a shorter burn-in: %s, JSON %s" % (name, dom.tables.get(ID.SHORTER), wanted))
    wanted = [["none" if g["value"] is None else g["value"], str(g["boards"]), str(g["failures"]), percent(g["survival_at_length"]),
               DASH if g["shape"] is None else "%.2f" % g["shape"], probability(g["logrank_p"])] for g in figures["groups"]]
    check(dom.tables.get(ID.BURN_IN_GROUPS, [])[1:] == wanted,
          "%s: the groups: %s, JSON %s" % (name, dom.tables.get(ID.BURN_IN_GROUPS), wanted))
    # The fixtures: a row per place, a column per input, each cell failures/runs, the flagged
    # ones marked.
    cells = figures["fixtures"]
    if not cells:
        check(ID.FIXTURES not in dom.tables, "%s: no fixtures grid without places" % name)
        return
    inputs = list(dict.fromkeys(c["input"] for c in cells))
    places = list(dict.fromkeys(c["where"] for c in cells))
    shown = dom.tables.get(ID.FIXTURES, [])
    wanted = [["fixture or station"] + inputs] + [
        [where] + [("\u25b2 " if c["flagged"] else "") + "%d/%d" % (c["failures"], c["runs"])
                   for i in inputs for c in cells if c["where"] == where and c["input"] == i] for where in places]
    check(shown == wanted, "%s: the fixtures grid: %s, JSON %s" % (name, shown, wanted))
    marked = [e[2] for e in dom.of_class("flagged", "td")]
    flagged = ["\u25b2 %d/%d" % (c["failures"], c["runs"]) for c in cells if c["flagged"]]
    check(marked == flagged, "%s: the flagged cells are marked: %s, JSON %s" % (name, marked, flagged))


for name, (counts, expected) in CASES.items():
    given, page = os.path.join(work, name + ".json"), os.path.join(work, name + ".html")
    with open(given, "w") as out:
        json.dump(counts, out)
    made = subprocess.run([wine_run, tool, "--html", windows(page), windows(given)], capture_output=True, text=True, timeout=120)
    if not check(made.returncode == 0 and os.path.exists(page), "%s: burn_in_tool wrote the page (%d: %s)" %
                 (name, made.returncode, made.stderr.strip())):
        continue
    figures = json.loads(made.stdout)
    text = open(page, encoding="utf-8").read()
    check(not page_dom.loaders(text), "%s: the page has no %s" % (name, page_dom.loaders(text)))
    check(len(text) < PAGE_GOAL / 10, "%s: the page is %d bytes" % (name, len(text)))
    shown = page_dom.chromium(work, "--dump-dom", "file://" + page)
    messages = page_dom.console_messages(shown.stderr)
    check(shown.returncode == 0 and not messages, "%s: Chromium opened the page without a message (%d: %s)" %
          (name, shown.returncode, messages))
    dom = page_dom.Page()
    dom.feed(shown.stdout)
    check(dom.ids.get(ID.BURN_IN, "").startswith("Burn-in length"), "%s: the section is there" % name)
    if expected.get("empty"):
        check(figures["boards"] == 0 and "nothing to measure" in dom.ids.get(ID.BURN_IN_EMPTY, "") and
              not [e for e in dom.classed if e[3] == ID.BURN_IN and e[0] in ("svg", "table")] and
              not [t for t in dom.tables if t in (ID.LENGTH_FOR, ID.SHORTER, ID.BURN_IN_GROUPS, ID.FIXTURES)],
              "%s: no board gives one sentence and no chart or table (%r)" % (name, dom.ids.get(ID.BURN_IN)))
        continue
    survival_checks(name, dom, figures)
    weibull_checks(name, dom, figures, expected)
    table_checks(name, dom, figures)
    check(expected["length"] == (figures["length"] is not None), "%s: the counts have a length or not as meant" % name)
    check(expected["flagged"] in (None, any(c["flagged"] for c in figures["fixtures"])),
          "%s: a cell is flagged or not as meant" % name)
    if name == "early":
        # Values from outside are text: the markup in a lot and a fixture is its cell's text.
        check("LOT-<b>B</b>" in [row[0] for row in dom.tables.get(ID.BURN_IN_GROUPS, [])] and
              "FX-<i>&amp;" in [row[0] for row in dom.tables.get(ID.FIXTURES, [])] and
              "<b>B</b>" not in shown.stdout and "<i>&amp;" not in shown.stdout,
              "%s: the lot and fixture with markup are their cells' text" % name)
finish("burn_in_page_check")
