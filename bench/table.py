"""The table ./scripts/bench closes with: every pairing of bench/pairings.txt, each round
of it (a repetition of its program's rows, ours and the reference's interleaved), the
library's figure, the reference's, their ratio, the goal and the machine's load at the
start of the program.

    table.py PAIRINGS RESULTS

RESULTS holds <program>.json (Google Benchmark's JSON output) and <program>.load (the
first line of /proc/loadavg when the program started) for each program that ran. Exits 0
whatever the figures; a pairing whose program did not run, or whose rows are missing or
ended in an error, gets a row that says so.
"""
import json
import os
import re
import sys

RATES = ("items_per_second", "bytes_per_second")
TIMES = ("real_time", "cpu_time")
# Nanoseconds per time unit of Google Benchmark's output.
UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Pairing:
    def __init__(self, name, program, ours, reference, measure, goal):
        self.name, self.program, self.ours = name, program, ours
        self.reference = None if reference == "-" else reference
        self.measure = measure
        match = re.fullmatch(r"(>=|<=|<|>)\s*(-?[0-9.]+)", goal)
        if match is None:
            raise ValueError(f"pairing {name}: goal '{goal}' is not >=X, <=X, <X or >X")
        self.goal_op, self.goal = match.group(1), float(match.group(2))
        self.goal_text = goal

    def met(self, ratio):
        return {">=": ratio >= self.goal, "<=": ratio <= self.goal, "<": ratio < self.goal,
                ">": ratio > self.goal}[self.goal_op]


def read_pairings(path):
    pairings = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [x.strip() for x in line.split("|")]
            if len(fields) != 6:
                raise ValueError(f"{path}:{number}: {len(fields)} fields, not 6")
            pairings.append(Pairing(*fields))
    return pairings


def matches(spec, name):
    return name == spec or name.startswith(spec + "/")


def rounds_of(rows, spec):
    """The row's runs in order of repetition: the first row named by spec."""
    runs = [r for r in rows if r.get("run_type", "iteration") == "iteration"
            and matches(spec, r.get("run_name", r.get("name", "")))]
    if not runs:
        return None
    first = runs[0].get("run_name", runs[0].get("name"))
    runs = [r for r in runs if r.get("run_name", r.get("name")) == first]
    return sorted(runs, key=lambda r: r.get("repetition_index", 0))


def figure(row, measure):
    """The row's figure for the measure, or None (with why) when it has none."""
    if row.get("error_occurred"):
        return None, "error: " + row.get("error_message", "")
    if measure in TIMES:
        value = row.get(measure)
        if value is None:
            return None, f"no {measure}"
        return value * UNITS.get(row.get("time_unit", "ns"), 1.0), None
    value = row.get(measure)
    if value is None:
        return None, f"no {measure}"
    return float(value), None


def show(value, measure):
    if value is None:
        return "-"
    if measure in TIMES:
        for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
            if value >= scale:
                return f"{value / scale:.3g} {unit}"
        return f"{value:.3g} ns"
    suffix = "/s" if measure in RATES else ""
    if measure == "bytes_per_second":
        return f"{value / 1048576:.4g} MiB/s"
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if abs(value) >= scale:
            return f"{value / scale:.4g}{unit}{suffix}"
    return f"{value:.4g}{suffix}"


def ratio_of(pairing, ours, reference):
    if pairing.reference is None:
        return ours
    if reference is None or ours is None:
        return None
    if pairing.measure in TIMES:
        return reference / ours if ours > 0 else None
    if pairing.measure in RATES:
        return ours / reference if reference > 0 else None
    if reference == 0:
        return 0.0 if ours == 0 else None
    return ours / reference


def table(pairings, results):
    """The table's lines and the count of pairings that met their goal in every round."""
    header = ("pairing", "round", "ours", "reference", "ratio", "goal", "met", "load")
    lines = []
    met_all = 0
    for p in pairings:
        path = os.path.join(results, f"{p.program}.json")
        load = "-"
        try:
            with open(os.path.join(results, f"{p.program}.load")) as f:
                load = f.read().split()[0]
        except (OSError, IndexError):
            pass
        try:
            with open(path) as f:
                rows = json.load(f).get("benchmarks", [])
        except (OSError, ValueError):
            lines.append((p.name, "-", "-", "-", "-", p.goal_text, "not run", load))
            continue
        ours = rounds_of(rows, p.ours)
        reference = rounds_of(rows, p.reference) if p.reference else None
        if ours is None or (p.reference and reference is None):
            missing = p.ours if ours is None else p.reference
            lines.append((p.name, "-", "-", "-", "-", p.goal_text, f"no row {missing}", load))
            continue
        every = True
        for i, row in enumerate(ours):
            value, why = figure(row, p.measure)
            ref_value, ref_why = (None, None)
            if reference is not None:
                ref_row = reference[i] if i < len(reference) else reference[-1]
                ref_value, ref_why = figure(ref_row, p.measure)
            ratio = ratio_of(p, value, ref_value)
            if ratio is None:
                every = False
                verdict = why or ref_why or "no ratio"
            else:
                ok = p.met(ratio)
                every = every and ok
                verdict = "yes" if ok else "no"
            lines.append((p.name, str(i + 1), show(value, p.measure),
                          show(ref_value, p.measure) if p.reference else "-",
                          "-" if ratio is None else f"{ratio:.3g}", p.goal_text, verdict, load))
        met_all += every
    widths = [max(len(h), *(len(line[k]) for line in lines)) if lines else len(h)
              for k, h in enumerate(header)]
    out = ["  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip(),
           "  ".join("-" * w for w in widths)]
    out += ["  ".join(c.ljust(w) for c, w in zip(line, widths)).rstrip() for line in lines]
    return out, met_all


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    pairings = read_pairings(argv[1])
    lines, met = table(pairings, argv[2])
    print("\n".join(lines))
    print(f"{met} of {len(pairings)} pairings met their goal in every round")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
