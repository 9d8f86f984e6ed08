"""What the host-side checks share: the folder of the programs under test, Windows paths of host
files, and checks that are collected and reported at the end."""
import os
import shutil
import subprocess
import sys
import time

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


class Program:
    """One of the kit's programs started under Wine, its output in files of the work folder: a
    pipe would stay open for as long as a wineserver that the run started holds it, long after
    the program has ended. What it printed goes into `said`, its Unix process into `started`."""
    runs = 0

    def __init__(self, wine_run, work, program, arguments, env, said, started=None):
        Program.runs += 1
        self.said = said
        self.out_path, self.err_path = (os.path.join(work, "run-%d.%s" % (Program.runs, kind)) for kind in ("out", "err"))
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen([wine_run, program, *arguments], stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, env=env)
        if started is not None:
            started.append(self.process.pid)

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as out:
            return out.read().replace("\r", "")

    def wait_for(self, text, seconds=60):
        """Polls the output until it holds `text`; False if the program ended or time ran out first."""
        deadline = time.time() + seconds
        while text not in self.output():
            if self.process.poll() is not None or time.time() > deadline:
                return text in self.output()
            time.sleep(0.05)
        return True

    def finish(self):
        status = self.process.wait(timeout=150)
        with open(self.err_path, encoding="utf-8", errors="replace") as err:
            errors = err.read().replace("\r", "")
        self.said.extend([self.output(), errors])
        return status, self.output(), errors


def finish(name):
    """Prints every failure and exits: 1 if there was one."""
    for failure in failures:
        print("FAILED: %s" % failure)
    print("%s: %d failures" % (name, len(failures)))
    sys.exit(1 if failures else 0)
