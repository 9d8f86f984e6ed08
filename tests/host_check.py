"""What the host-side checks share: the folder of the programs under test, Windows paths of host
files, and checks that are collected and reported at the end."""
import os
import shutil
import sys

failures = []


def programs_folder(given):
    """The folder given on the command line, or the one KOVRA5120_PROGRAMS names (Z:...)."""
    named = os.environ.get("KOVRA5120_PROGRAMS", "")
    return named[2:].replace("\\", "/") if named.upper().startswith("Z:") else given


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def station_work(work):
    """A work folder made anew for a check that runs the station: its spool, and the environment
    with a board of its own there, no trace and no database of the caller's."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    spool = os.path.join(work, "spool")
    env = dict(os.environ, KOVRA5120_SIM_BOARD=windows(os.path.join(work, "board.dat")), KOVRA5120_SPOOL=windows(spool))
    for name in ("KOVRA5120_SIM_TRACE", "KOVRA5120_DATABASE"):
        env.pop(name, None)
    return spool, env


def finish(name):
    """Prints every failure and exits: 1 if there was one."""
    for failure in failures:
        print("FAILED: %s" % failure)
    print("%s: %d failures" % (name, len(failures)))
    sys.exit(1 if failures else 0)
