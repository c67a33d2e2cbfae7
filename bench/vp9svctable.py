"""The VP9 SVC encoder against libvpx's real-time SVC encoder, as a table:
runs bench_vp9svcencoder's full table (ZELKA_SVC_FULL=1: camera-like
content made by the benchmark, 360p in 2x1 layers, 720p and 1080p in 3x3,
300 to 4000 kbps; or the structures, rates and levels given here) several
times, each structure in a process of its own pinned to one processor
(taskset), with this encoder's rows and libvpx's interleaved at every rate
of the same run, and prints per structure:

- per rate, each row (this encoder's speed levels, -1 "plug" as the VP9
  SVC plug-in builds it by default, libvpx, the idle encoder): the total
  kbps, each spatial layer's achieved rate over its target, the top
  layer's PSNR-Y and PSNR-U/V (so that a change to chroma coding is seen
  beside the luma's), the top layer's frames at quantiser index 1, and the
  pictures per CPU second in the encode calls of every run with their
  ratio to libvpx's in the same run;
- per row: the BD-rate of the top layer against libvpx (PSNR-Y against
  the total rate; negative: fewer bits than libvpx) over the quality range
  both reach, the same BD-rate on the chroma's PSNR (the mean of PSNR-U
  and PSNR-V; beside the luma's, which stays the measure), the PSNR
  ceiling (the highest of its rates), the rates
  against their targets (lowest..highest of every layer), the rates at
  which some layer left 0.9..1.1, and the lowest and geometric-mean speed
  ratio over the rates and runs.

The idle encoder (a key picture, then nothing) shows what the measures
give for doing nothing. The machine's load (/proc/loadavg) at each
process's start is printed with its run.

    python3 bench/vp9svctable.py build/bench/bench/bench_vp9svcencoder
        [--structures 640x360:2x1,1280x720:3x3,1920x1080:3x3]
        [--rates 300,500,800,1200,2000,3000,4000] [--frames 150]
        [--speeds 0,1,2,3,-1] [--libvpx 7] [--runs 3] [--cpu N]
        [--content camera|noisy|testsrc2|...] [--seed 1] [--keep DIR]

A row's point joins its BD-rate only where its rate rose by at least 3 %
over the row's point at the next lower target (a coder at its quantiser
floor or ceiling repeats the same point, which no cubic can fit).
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bdrate  # noqa: E402

ROW = re.compile(r"BM_(Ours|Libvpx|Idle)/(\d+)x(\d+)/(\d)x(\d)/(?:(-?\d+)/)?(\d+)")


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(bench, structure, a, folder, index):
    out = os.path.join(folder, "rows_%s_%d.json" % (structure.replace(":", "_"), index))
    env = dict(os.environ, ZELKA_SVC_FULL="1", ZELKA_SVC_STRUCTURES=structure,
               ZELKA_SVC_FRAMES=str(a.frames), ZELKA_SVC_RATES=a.rates,
               ZELKA_SVC_SPEEDS=a.speeds, ZELKA_SVC_LIBVPX=a.libvpx,
               ZELKA_SVC_CONTENT=a.content, ZELKA_SVC_SEED=str(a.seed))
    env.pop("ZELKA_SVC_SOURCE", None)
    pin = ["taskset", "-c", str(a.cpu)] if a.cpu is not None else []
    load = loadavg()
    subprocess.run(pin + [bench, "--benchmark_out=" + out, "--benchmark_out_format=json"],
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rows = {}
    for b in json.load(open(out))["benchmarks"]:
        m = ROW.match(b["name"])
        if not m or "cpu_fps" not in b:
            continue
        spatial = int(m.group(4))
        kind = m.group(1)
        speed = int(m.group(6)) if m.group(6) is not None else 0
        rows[(kind, speed, int(m.group(7)))] = dict(
            fps=b["cpu_fps"], psnr=b["psnr"], dropped=int(b.get("dropped", 0)),
            psnr_u=b.get("psnr_u", 0.0), psnr_v=b.get("psnr_v", 0.0),
            q1=int(b.get("q1", 0)),
            kbps=[b["kbps%d" % s] for s in range(spatial)],
            ratio=[b["ratio%d" % s] for s in range(spatial)])
    return load, rows


def label(kind, speed):
    if kind == "Ours":
        return "plug" if speed < 0 else "L%d" % speed
    return "vpx%d" % speed if kind == "Libvpx" else "idle"


def chroma(row):
    """A row's chroma PSNR: the mean of its PSNR-U and PSNR-V."""
    return (row["psnr_u"] + row["psnr_v"]) / 2


def curve(points):
    """The points (kbps, dB) by rate, each at least 3 % above the last kept."""
    kept = []
    for r, q in sorted(points):
        if not kept or r >= kept[-1][0] * 1.03:
            kept.append((r, q))
    return kept


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("bench")
    p.add_argument("--structures", default="640x360:2x1,1280x720:3x3,1920x1080:3x3")
    p.add_argument("--rates", default="300,500,800,1200,2000,3000,4000")
    p.add_argument("--frames", type=int, default=150)
    p.add_argument("--speeds", default="0,1,2,3,-1")
    p.add_argument("--libvpx", default="7")
    p.add_argument("--runs", type=int, default=3, help="runs of each structure, every one printed")
    p.add_argument("--cpu", type=int, help="processor to pin the runs to")
    p.add_argument("--content", default="camera")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--keep", help="folder for the rows (kept)")
    a = p.parse_args()
    rates = [int(r) for r in a.rates.split(",")]
    speeds = [int(s) for s in a.speeds.split(",")]
    reference = int(a.libvpx.split(",")[0])
    folder = a.keep or tempfile.mkdtemp(prefix="vp9svctable")
    os.makedirs(folder, exist_ok=True)
    print("%s content (seed %d), %d pictures at 30 fps, against libvpx speed %d, %d runs%s" %
          (a.content, a.seed, a.frames, reference, a.runs,
           ", pinned to processor %d" % a.cpu if a.cpu is not None else ""))
    structures = a.structures.split(",")
    results = {s: [] for s in structures}
    # Every structure once per round, so that the runs of one structure lie
    # apart in time.
    for index in range(max(a.runs, 1)):
        for s in structures:
            results[s].append(run(a.bench, s, a, folder, index))
    kinds = [("Ours", v) for v in speeds] + [("Libvpx", reference), ("Idle", 0)]
    for s in structures:
        runs = results[s]
        print("\n== %s; load at each run's start: %s" % (s, " | ".join(load for load, _ in runs)))
        print("%5s %-5s %7s  %-17s %6s %-11s %4s  %-23s %s" % ("kbps", "row", "total",
                                                             "rate/target", "PSNR-Y", "PSNR-U/V",
                                                             "q1", "fps (runs)",
                                                             "x libvpx (runs)"))
        for rate in rates:
            for kind, speed in kinds:
                rows = [r.get((kind, speed, rate)) for _, r in runs]
                ref = [r.get(("Libvpx", reference, rate)) for _, r in runs]
                if rows[0] is None:
                    continue
                first = rows[0]
                fps = "/".join("%.1f" % r["fps"] for r in rows if r is not None)
                ratio = "/".join("%.2f" % (r["fps"] / x["fps"]) for r, x in zip(rows, ref)
                                 if r is not None and x is not None)
                print("%5d %-5s %7.0f  %-17s %6.2f %-11s %4d  %-23s %s" %
                      (rate, label(kind, speed), sum(first["kbps"]),
                       " ".join("%.2f" % v for v in first["ratio"]), first["psnr"],
                       "%.2f/%.2f" % (first["psnr_u"], first["psnr_v"]), first["q1"],
                       fps, "" if kind == "Libvpx" else ratio))
        print("%-5s %-22s %-11s %-7s %-26s %-24s %s" % ("row", "BD-rate (kbps range)",
                                                        "chroma BD", "ceiling",
                                                        "rate/target lo..hi", "off 0.9..1.1 at",
                                                        "x libvpx lowest, mean"))
        first = runs[0][1]
        ref = curve([(sum(first[("Libvpx", reference, r)]["kbps"]),
                      first[("Libvpx", reference, r)]["psnr"]) for r in rates
                     if ("Libvpx", reference, r) in first])
        ref_chroma = curve([(sum(first[("Libvpx", reference, r)]["kbps"]),
                             chroma(first[("Libvpx", reference, r)])) for r in rates
                            if ("Libvpx", reference, r) in first])
        for kind, speed in kinds:
            mine = [first.get((kind, speed, r)) for r in rates]
            if any(m is None for m in mine):
                continue
            points = curve([(sum(m["kbps"]), m["psnr"]) for m in mine])
            if kind == "Libvpx":
                bd = bd_chroma = "reference"
            else:
                try:
                    bd = "%+.1f %% (%.0f..%.0f)" % (bdrate.bd_rate(ref, points), points[0][0],
                                                    points[-1][0])
                except ValueError as e:
                    bd = str(e)[:22]
                try:
                    bd_chroma = "%+.1f %%" % bdrate.bd_rate(
                        ref_chroma, curve([(sum(m["kbps"]), chroma(m)) for m in mine]))
                except ValueError as e:
                    bd_chroma = str(e)[:11]
            ceiling = max(m["psnr"] for m in mine)
            lo = min(min(m["ratio"]) for m in mine)
            hi = max(max(m["ratio"]) for m in mine)
            off = [str(r) for r, m in zip(rates, mine) if min(m["ratio"]) < 0.9 or max(m["ratio"]) > 1.1]
            ratios = []
            for _, rows in runs:
                for r in rates:
                    o, x = rows.get((kind, speed, r)), rows.get(("Libvpx", reference, r))
                    if o is not None and x is not None:
                        ratios.append(o["fps"] / x["fps"])
            speed_text = ("%.2f, %.2f" % (min(ratios), math.exp(sum(map(math.log, ratios)) /
                                                               len(ratios)))
                          if ratios and kind != "Libvpx" else "")
            print("%-5s %-22s %-11s %-7.2f %-26s %-24s %s" % (label(kind, speed), bd, bd_chroma,
                                                              ceiling, "%.2f..%.2f" % (lo, hi),
                                                              ",".join(off) or "-", speed_text))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
