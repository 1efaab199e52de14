#!/usr/bin/env python3
"""Runs Tarnwick's builds and the careful copy in turn, round after round,
each run after a sync, and keeps each run's wall time and CPU time (user +
system, of the process and all it waited for), and the peak memory of each.

    compare.py RESULT.json MIB ROUNDS PATH IMAGE OUTDIR LABEL=BIN ... [-- PATH IMAGE OUTDIR LABEL=BIN ...]

where PATH names the way of copying, IMAGE is read and OUTDIR is written.

Taking turns within each round keeps the ratios meaningful when the
machine's speed drifts during the run."""
import json
import os
import shlex
import subprocess
import sys
import time

result_path, mib, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
work = os.path.dirname(os.path.abspath(result_path))
REFERENCE = "cp, sync, mv, sync"


def groups(args):
    group = []
    for arg in args + ["--"]:
        if arg == "--":
            if group:
                yield group
            group = []
        else:
            group.append(arg)


def commands(path, image, outdir, bins):
    q = shlex.quote
    out = {label: f"exec {q(binary)} {q(image)} 10100000 {q(os.path.join(outdir, f'out-{path}-{label}.smc'))}"
           for label, binary in bins}
    temp, copy = os.path.join(outdir, "copy.tmp"), os.path.join(outdir, "copy.smc")
    out[REFERENCE] = f"cp {q(image)} {q(temp)} && sync {q(temp)} && mv {q(temp)} {q(copy)} && sync {q(outdir)}"
    return out


def run(command, prefix=()):
    os.sync()
    with open(os.devnull, "rb") as stdin, open(os.devnull, "wb") as devnull:
        start = time.monotonic()
        child = subprocess.Popen([*prefix, "sh", "-c", command], stdin=stdin, stdout=devnull)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"failed ({status}): {command}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(command):
    """The largest resident memory of one process of the command, by GNU
    time, which starts it from a process of its own size rather than this
    one's (a child's peak counts what it was before it became the command)."""
    peaks = os.path.join(work, "peaks")
    if os.path.exists(peaks):
        os.remove(peaks)
    for _ in range(3):
        run(command, ("/usr/bin/time", "-f", "%M", "-a", "-o", peaks))
    with open(peaks) as f:
        return max(int(line) for line in f if line.strip().isdigit())


results = {}
for path, image, outdir, *bins in groups(sys.argv[4:]):
    cmds = commands(path, image, outdir, [b.split("=", 1) for b in bins])
    runs = {label: {"wall": [], "cpu": []} for label in cmds}
    for round_ in range(rounds + 2):
        for label, command in cmds.items():
            wall, cpu = run(command)
            if round_ >= 2:  # the first two warm the caches
                runs[label]["wall"].append(wall)
                runs[label]["cpu"].append(cpu)
    for label, command in cmds.items():
        runs[label]["peak"] = peak_kib(command)
    results[path] = runs
    print(f"{mib} MiB, {path}: {rounds} rounds", file=sys.stderr)
with open(result_path, "w") as f:
    json.dump(results, f)
