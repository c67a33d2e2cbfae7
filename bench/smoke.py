"""Runs one benchmark program once as a smoke test (CTest's bench_<name>):

    smoke.py PROGRAM [BENCHMARK ARGUMENT ...]

Every row runs for the shortest time (--benchmark_min_time=0.01; a row of
a fixed iteration count runs its smoke count, bench/benchsmoke.h) and no
figure is judged. The program fails the test when it exits non-zero (a
crash, a sanitizer's report) or when a row ends in an error; a row whose
error says that something the machine lacks is absent (a display server, a
sound server, an OpenGL context, a processor feature, a peer program) is
counted as skipped, and a program whose every row was skipped so is
skipped as a whole (exit 77), its reasons printed.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

SKIPPED = 77
# The lines of the program's output shown.
TAIL = 300
# The errors that name something absent from the machine rather than a
# fault of the benchmark; every other error fails the test.
ABSENT = re.compile(
    r"^(Xvfb|the sound server) cannot start$|^prosody could not be started$|"
    r"^python3-slixmpp did not start$|missing\?\)$|^lib[a-z0-9.]+ (functions )?not found$|"
    r"not available on this processor$|^no AVX2$|^no (EGL|OpenGL)|no EGL context\)$|"
    r"^no user interface layer$|cannot open (the )?display|^display cannot be read$|"
    r"^pa_simple cannot (record|play)$|^no VP9 decoder in libavcodec$|needs root|"
    r"^the demo's programs are not built")


def main(argv):
    program, arguments = argv[1], argv[2:]
    with tempfile.TemporaryDirectory(prefix="benchsmoke.") as folder:
        out = os.path.join(folder, "rows.json")
        # The library's log lines can run to megabytes, which CTest cuts
        # from the end: the output's last lines (a sanitizer's report, the
        # rows) come before the verdict.
        # JEX_BENCH_SMOKE tells the rows of a fixed iteration count to run
        # their smoke count (bench/benchsmoke.h); TMPDIR keeps what the
        # program and the library write (the default log set too) in this
        # folder, which goes with the run.
        run = subprocess.run([program, "--benchmark_min_time=0.01", "--benchmark_out=" + out,
                              "--benchmark_out_format=json", "--benchmark_color=false"] +
                             arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             env=dict(os.environ, JEX_BENCH_SMOKE="1", TMPDIR=folder))
        lines = run.stdout.decode(errors="replace").splitlines()
        if len(lines) > TAIL:
            print(f"... (the first {len(lines) - TAIL} lines of the output left out)")
        print("\n".join(lines[-TAIL:]))
        status = run.returncode
        if status != 0:
            print(f"FAILED: {os.path.basename(program)} exited with {status}")
            return 1
        try:
            with open(out) as f:
                rows = json.load(f).get("benchmarks", [])
        except (OSError, ValueError) as e:
            print(f"FAILED: no rows written ({e})")
            return 1
    failed, absent, ran = [], [], 0
    for row in rows:
        if not row.get("error_occurred"):
            ran += 1
            continue
        message = row.get("error_message", "")
        (absent if ABSENT.search(message) else failed).append(f"{row.get('name')}: {message}")
    for line in failed:
        print("FAILED: " + line)
    for line in absent:
        print("SKIPPED: " + line)
    if failed:
        return 1
    if not rows:
        print("FAILED: no row ran (does the filter match?)")
        return 1
    if ran == 0:
        return SKIPPED
    print(f"{ran} rows ran, {len(absent)} skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
