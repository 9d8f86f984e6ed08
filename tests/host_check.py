"""What the host-side checks share: the folder of the programs under test, Windows paths of host
files, and checks that are collected and reported at the end."""
import os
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


def finish(name):
    """Prints every failure and exits: 1 if there was one."""
    for failure in failures:
        print("FAILED: %s" % failure)
    print("%s: %d failures" % (name, len(failures)))
    sys.exit(1 if failures else 0)
