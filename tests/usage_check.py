#!/usr/bin/env python3
"""The programs' usage as their pages show it. Each program makes its usage and --help from its
table of options; here --help (exit 0, nothing on stderr) must name, word for word, the forms
that the first block of the program's page shows, and every option it lists must stand in the
page's table of arguments: an option added to a table and not to its page fails here.
Usage: usage_check.py WINE_RUN PROGRAM_FOLDER DOCS_FOLDER"""
import os
import re
import subprocess
import sys

from host_check import check, finish, programs_folder

wine_run, programs, docs = sys.argv[1], programs_folder(sys.argv[2]), sys.argv[3]


def forms(lines, program):
    """The program's forms in `lines`, each from the program's name on, white space folded."""
    text = re.sub(r"\s+", " ", " ".join(lines)).strip()
    return [program + part.rstrip() for part in text.split(program)[1:]]


def plain_blocks(doc):
    """The page's fenced blocks that name no language, each as its lines."""
    blocks, inside, plain, lines = [], False, False, []
    for line in doc.splitlines():
        if line.startswith("```"):
            if inside and plain:
                blocks.append(lines)
            inside, plain, lines = not inside, line == "```", []
        elif inside:
            lines.append(line)
    return blocks


for program, page in (("KOVRA5120_GPIO_Station.exe", "station.md"), ("KOVRA5120_GPIO_Line.exe", "line.md")):
    done = subprocess.run([wine_run, os.path.join(programs, program), "--help"], capture_output=True, text=True, timeout=60)
    if not check(done.returncode == 0 and done.stderr == "", "%s --help: exit %d, %r" % (program, done.returncode, done.stderr)):
        continue
    usage = [line[len("usage: "):] for line in done.stdout.splitlines() if line.startswith(("usage: ", "       "))]
    options = [line.split()[0] for line in done.stdout.splitlines() if line.startswith("  --")]
    with open(os.path.join(docs, page), encoding="utf-8") as text:
        doc = text.read()
    blocks = [block for block in plain_blocks(doc) if block and block[0].startswith(program + " ")]
    if not check(blocks, "%s: no block of %s's usage" % (page, program)):
        continue
    shown, made = forms(blocks[0], program), forms(usage, program)
    check(shown == made and len(made) > 1, "%s shows the usage\n  %s\nwhere %s --help says\n  %s" % (
        page, "\n  ".join(shown), program, "\n  ".join(made)))
    check(len(options) > 5, "%s --help lists no options: %r" % (program, done.stdout))
    for option in options:
        check("`%s" % option in doc, "%s: %s's option %s is in no row of its table" % (page, program, option))

finish("usage_check")
