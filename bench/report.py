#!/usr/bin/env python3
"""Prints the benchmark's table: ratios of Tarnwick to the plain copy,
measured in one run, against the targets."""
import json
import os
import sys

work, sizes = sys.argv[1], sys.argv[2:]


def results(kind, mib):
    with open(os.path.join(work, f"{kind}-{mib}.json")) as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def peak_kib(who, mib):
    with open(os.path.join(work, f"rss-{who}-{mib}")) as f:
        return max(int(line) for line in f if line.strip().isdigit())


print("| image | wall, tarnwick / (cp && sync) | CPU, tarnwick / cp | peak RSS tarnwick | peak RSS cp |")
print("|---|---|---|---|---|")
ok = True
for mib in sizes:
    wall = results("wall", mib)
    cpu = results("cpu", mib)
    wall_ratio = wall["tarnwick"]["median"] / wall["cp && sync"]["median"]
    cpu_of = lambda r: r["user"] + r["system"]
    cpu_ratio = cpu_of(cpu["tarnwick"]) / cpu_of(cpu["cp"])
    rss_t, rss_c = peak_kib("tarnwick", mib), peak_kib("cp", mib)
    checks = [wall_ratio <= 1.05, rss_t <= 4096]
    if int(mib) >= 64:
        checks.append(cpu_ratio <= 1.1)
    ok &= all(checks)
    print(f"| {mib} MiB | {wall_ratio:.2f} ({wall['tarnwick']['median']:.3f} s / "
          f"{wall['cp && sync']['median']:.3f} s) | {cpu_ratio:.2f} ({cpu_of(cpu['tarnwick']) * 1000:.1f} ms / "
          f"{cpu_of(cpu['cp']) * 1000:.1f} ms) | {rss_t / 1024:.1f} MiB | {rss_c / 1024:.1f} MiB |")
print()
print("targets: wall <= 1.05 at every size; CPU <= 1.1 from 64 MiB; peak RSS <= 4 MiB:",
      "met" if ok else "NOT met")
