"""Lines of boards for the burn-in's checks: each board's first run drawn with a seeded random
generator, and the counts the report's queries would give of them."""
import math

INPUTS = ["GPI_12", "GPI_14", "GPI_16", "GPI_17"]


class Line:
    """A line's first runs as rows (group index, outcome, cycle: the failing cycle of a FAIL, the
    cycles passed otherwise), its groups' values, and its places' counts."""

    def __init__(self, groups):
        self.groups = groups
        self.rows = []
        self.places = []  # (where, runs, {input: failures})

    def board(self, group, outcome, cycle):
        self.rows.append((group, outcome, cycle))

    def draw(self, rng, group, boards, shape, scale, length, aborted=0.03):
        """Boards whose lifetimes follow a Weibull law, burnt in for length cycles: a board dies
        in the cycle its lifetime ends in, and a few are aborted at a cycle of their own."""
        for _ in range(boards):
            dies_in = max(1, math.ceil(rng.weibullvariate(scale, shape)))
            stop = rng.randrange(length) if rng.random() < aborted else None
            if stop is not None and dies_in > stop:
                self.board(group, "ABORTED", stop)
            elif dies_in <= length:
                self.board(group, "FAIL", dies_in)
            else:
                self.board(group, "PASS", length)

    def draw_places(self, rng, places, runs, rates, bad=None):
        """Places with their PASS and FAIL runs, each FAIL at one input: bad = (place, input, rate)."""
        for place in range(places):
            where = "FX-%d" % (place + 1)
            failures = dict.fromkeys(INPUTS, 0)
            for _ in range(runs):
                for input_name, rate in zip(INPUTS, rates):
                    if bad and bad[0] == place and bad[1] == input_name:
                        rate = bad[2]
                    if rng.random() < rate:
                        failures[input_name] += 1
                        break
            self.places.append((where, runs, failures))

    def counts(self):
        cycles = [{} for _ in self.groups]
        passes = {}
        for group, outcome, cycle in self.rows:
            at = cycles[group].setdefault(cycle, [0, 0])
            at[0 if outcome == "FAIL" else 1] += 1
            if outcome == "PASS":
                passes[cycle] = passes.get(cycle, 0) + 1
        return {"groups": [{"value": value, "cycles": [[c, f, n] for c, (f, n) in sorted(cycles[i].items(), reverse=True)]}
                           for i, value in enumerate(self.groups)],
                "passes": [[c, n] for c, n in passes.items()],
                "places": [{"where": w, "runs": r, "failures": f} for w, r, f in self.places]}

    def cells(self):
        """The cells the figures name, in their order: per place given, the inputs named anywhere
        by name."""
        inputs = sorted({i for _, _, failures in self.places for i in failures})
        return [(w, i, r, f.get(i, 0)) for w, r, f in self.places for i in inputs]
