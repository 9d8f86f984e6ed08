#!/usr/bin/env python3
"""kovra wave, end to end: a traced loopback run with input 17 failing from its 4th read
turned into a VCD and an SVG, read back by our own parser, by sigrok-cli where it is installed,
and as XML; then bad trace lines, a missing trace, bad arguments and an empty trace.
With --tracer, the loopback test binds the tracer in front of the simulated board (the programs'
traced/ folder) and the waveforms come from the tracer's trace instead of the board's.
Usage: wave_check.py WINE_RUN PROGRAM_FOLDER WORK_FOLDER [--tracer]
(KOVRA5120_PROGRAMS overrides the folder)"""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from host_check import check, finish, programs_folder, windows

wine_run, programs, work = sys.argv[1:4]
tracer = sys.argv[4:] == ["--tracer"]
programs = programs_folder(programs)
if tracer:
    programs = os.path.join(programs, "traced")
kovra = os.path.join(programs, "kovra.exe")


def run(program, *arguments, env=None, timeout=60):
    return subprocess.run([wine_run, program, *arguments], capture_output=True, text=True, timeout=timeout,
                          env={**os.environ, **(env or {})})


def read_vcd(text):
    """Our own reader: {name: [(time, value), ...]} from the declarations and the changes."""
    names, changes, time = {}, {}, 0
    tokens = text.split()
    i = 0
    while i < len(tokens):
        token = tokens[i]
        if token == "$var":
            names[tokens[i + 3]] = tokens[i + 4]
            changes[tokens[i + 4]] = []
            i += 6
        elif token in ("$date", "$version", "$comment", "$timescale", "$scope", "$upscope", "$enddefinitions"):
            i = tokens.index("$end", i) + 1
        elif token.startswith("$"):
            i += 1
        elif token.startswith("#"):
            time = int(token[1:])
            i += 1
        elif token.startswith("b"):
            changes[names[tokens[i + 1]]].append((time, int(token[1:], 2)))
            i += 2
        else:
            changes[names[token[1:]]].append((time, int(token[0])))
            i += 1
    return changes


def value_at(series, time):
    value = None
    for at, level in series:
        if at <= time:
            value = level
    return value


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
board, trace = os.path.join(work, "board.dat"), os.path.join(work, "trace.txt")
env = {"KOVRA5120_SIM_BOARD": windows(board), ("KOVRA5120_TRACE" if tracer else "KOVRA5120_SIM_TRACE"): windows(trace)}
for command in (["reset"], ["fault", "17", "low", "from", "4"]):
    made = run(kovra, *command, env=env)
    check(made.returncode == 0, f"kovra {' '.join(command)}: {made.returncode} {made.stdout} {made.stderr}")
console = run(os.path.join(programs, "KOVRA5120_GPIO_Console.exe"), env=env, timeout=60)
check(console.returncode == 1, f"the loopback test ended with {console.returncode}")
if not os.path.exists(trace):
    # Nothing below can be read: say what the run showed instead.
    check(False, f"no trace from the loopback test; it printed {console.stdout[-2000:]!r} and {console.stderr[-2000:]!r}")
    finish("wave_check")

# The times the trace gives for each call, relative to its first line; the call without what it
# returned ("JETAGPO 1 6 1 = 0 in 310 us by ...").
lines = [line.partition(" = ")[0].split(None, 2) for line in open(trace, encoding="ascii").read().splitlines()]
check(all(" = 0 in " in line and line.endswith(" by KOVRA5120_GPIO_Console.exe")
          for line in open(trace, encoding="ascii").read().splitlines()), "every line gives its result, duration and program")
start = int(lines[0][0])
writes = [(int(t) - start, call) for t, _, call in lines if call.startswith("JETAGPO 1 6 ")]
reads17 = [(int(t) - start, call) for t, _, call in lines if call.startswith("JETAGPI 0 17 ")]
end = int(lines[-1][0]) - start

vcd_path, svg_path = os.path.join(work, "run.vcd"), os.path.join(work, "run.svg")
made = run(kovra, "wave", windows(trace), windows(vcd_path))
check(made.returncode == 0 and made.stderr == "", f"wave to VCD: {made.returncode} {made.stderr}")
vcd = open(vcd_path, encoding="ascii").read()
check("$timescale 1 ms $end" in vcd and "$date" in vcd, "VCD header")
check(" x" not in vcd and "b" not in "".join(l for l in vcd.splitlines() if not l.startswith("$") and not l.startswith(" ")),
      "the default VCD has 1-bit wires only and no x")
times = [int(l[1:]) for l in vcd.splitlines() if l.startswith("#")]
check(times == sorted(set(times)), "VCD times only ever increase")
ours = read_vcd(vcd)
check(sorted(ours) == sorted(["gpio_open", "GPO_06", "GPO_07", "GPO_10", "GPO_11", "GPI_12", "GPI_14", "GPI_16", "GPI_17"]),
      f"signals {sorted(ours)}")
check([int(c[-1]) for _, c in writes] == [0, 1, 0, 1], f"output 6 driven {writes}")
for at, call in writes:
    check(value_at(ours["GPO_06"], at) == int(call[-1]), f"GPO_06 at {at} ms")
for at, call in reads17:
    check(value_at(ours["GPI_17"], at) == (call[-1] != "0"), f"GPI_17 at {at} ms after '{call}'")
check(value_at(ours["GPI_17"], end) == 0 and value_at(ours["gpio_open"], end) == 0, "GPI_17 low and access closed at the end")

if shutil.which("sigrok-cli"):
    csv = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd_path, "-O", "csv"], capture_output=True, text=True, timeout=60)
    check(csv.returncode == 0, f"sigrok-cli: {csv.stderr}")
    rows = [r.split(",") for r in csv.stdout.splitlines() if r and r[0] in "01"]
    # "; Channels (9/9): gpio_open, GPO_06, ..." names the columns in order.
    header = next((r for r in csv.stdout.splitlines() if r.startswith("; Channels")), "")
    columns = [c.strip() for c in header.partition("): ")[2].split(",")]
    if rows and "GPO_06" in columns and "GPI_17" in columns:
        gpo6 = [int(r[columns.index("GPO_06")]) for r in rows]
        levels = [gpo6[0]] + [b for a, b in zip(gpo6, gpo6[1:]) if a != b]
        check(levels == [0, 1, 0, 1], f"sigrok reads GPO_06 as {levels}")
        check(int(rows[-1][columns.index("GPI_17")]) == 0, "sigrok reads GPI_17 low at the end")
    else:
        check(False, f"sigrok-cli gave no columns: {csv.stdout[:300]}")

made = run(kovra, "wave", "--bytes", windows(trace), windows(svg_path))
check(made.returncode == 0, f"wave to SVG: {made.stderr}")
svg = ElementTree.parse(svg_path).getroot()
rows = [g.get("data-name") for g in svg.iter("{http://www.w3.org/2000/svg}g") if g.get("class") == "signal"]
check(rows == ["gpio_open", "GPO_06", "GPO_07", "GPO_10", "GPO_11", "GPI_12", "GPI_14", "GPI_16", "GPI_17",
               "GPI_12_byte", "GPI_14_byte", "GPI_16_byte", "GPI_17_byte"], f"SVG rows {rows}")
bytes_vcd = os.path.join(work, "bytes.vcd")
run(kovra, "wave", "--bytes", windows(trace), windows(bytes_vcd))
check(value_at(read_vcd(open(bytes_vcd).read())["GPI_17_byte"], end) == 0, "GPI_17_byte")

# Bad lines are named by number and skipped; the rest still reads.
bad_trace = os.path.join(work, "bad.txt")
with open(bad_trace, "w", newline="") as out:
    out.write("1000 7 JETAGPIOInit\r\n1010 7 JETAGPO 1 6\r\nnot a trace\r\n1020 7 JETAGPO 1 5 1\r\n"
              "1030 7 JETAGPI 0 13 -> 1\r\n1040 7 JETAGPO 1 6 1\r\n")
made = run(kovra, "wave", windows(bad_trace), windows(os.path.join(work, "bad.vcd")))
errors = made.stderr.splitlines()
check(made.returncode == 0 and [e.split(": line ")[1].split(":")[0] for e in errors] == ["2", "3", "4", "5"],
      f"bad lines named: {errors}")
check(value_at(read_vcd(open(os.path.join(work, "bad.vcd")).read())["GPO_06"], 40) == 1, "the good lines still read")

missing = run(kovra, "wave", windows(os.path.join(work, "none.txt")), windows(os.path.join(work, "none.vcd")))
check(missing.returncode == 1 and len(missing.stderr.splitlines()) == 1, f"missing trace: {missing.returncode}")
check(not os.path.exists(os.path.join(work, "none.vcd")), "a missing trace writes nothing")

empty = os.path.join(work, "empty.txt")
open(empty, "w").close()
for name in ("empty.vcd", "empty.svg"):
    made = run(kovra, "wave", windows(empty), windows(os.path.join(work, name)))
    check(made.returncode == 0, f"empty trace to {name}: {made.stderr}")
check("$enddefinitions $end" in open(os.path.join(work, "empty.vcd")).read(), "empty trace gives a valid VCD")
ElementTree.parse(os.path.join(work, "empty.svg"))

# Paths in any script: kovra takes its words wide, as Windows gives them, and opens the files by
# them (the Unix locale is set, since Wine turns the command line into wide words through it).
elsewhere = os.path.join(work, "Pr\u00fcfplatz \u4e2d")
os.makedirs(elsewhere, exist_ok=True)
shutil.copy(empty, os.path.join(elsewhere, "\u7a7a.txt"))
made = run(kovra, "wave", windows(os.path.join(elsewhere, "\u7a7a.txt")), windows(os.path.join(elsewhere, "\u6ce2.vcd")),
           env={"LC_ALL": "C.UTF-8"})
written = os.path.join(elsewhere, "\u6ce2.vcd")
check(made.returncode == 0 and os.path.exists(written) and "$enddefinitions $end" in open(written).read(),
      f"a trace and a waveform in another script: {made.returncode} {made.stderr}")

finish("wave_check")
