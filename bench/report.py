#!/usr/bin/env python3
"""Prints the benchmark's table: for each way of copying and each size, the
ratios of each Tarnwick build to the careful copy, taken round by round and
their median given, against the targets."""
import json
import os
import statistics
import sys

work, sizes = sys.argv[1], sys.argv[2:]
REFERENCE = "cp, sync, mv, sync"


def ratio(runs, label, what):
    return statistics.median(a / b for a, b in zip(runs[label][what], runs[REFERENCE][what]))


labels = ["now", "before"]
rows, ok, shown = [], True, set()
for mib in sizes:
    with open(os.path.join(work, f"result-{mib}.json")) as f:
        results = json.load(f)
    for path, runs in results.items():
        cells = []
        for label in labels:
            if label not in runs:
                continue
            shown.add(label)
            wall, cpu = ratio(runs, label, "wall"), ratio(runs, label, "cpu")
            cells.append(f"{wall:.2f} | {cpu:.2f}")
            if label == "now":
                ok &= wall <= 1.05 and (int(mib) < 64 or cpu <= 1.1) and runs[label]["peak"] <= 4096
        ref_wall = statistics.median(runs[REFERENCE]["wall"])
        ref_cpu = statistics.median(runs[REFERENCE]["cpu"])
        rss = runs["now"]["peak"] / 1024
        rows.append(f"| {path} | {mib} MiB | {' | '.join(cells)} | {ref_wall:.3f} s, {ref_cpu * 1000:.1f} ms "
                    f"| {rss:.1f} MiB |")
heads = [f"wall, {label} | CPU, {label}" for label in labels if label in shown]
print(f"| path | image | {' | '.join(heads)} | the copy: wall, CPU | peak RSS now |")
print("|---|---|" + "---|---|" * len(heads) + "---|---|")
print("\n".join(rows))
print()
print("targets (now, as a ratio to the copy): wall <= 1.05 everywhere; CPU <= 1.1 from 64 MiB; peak RSS <= 4 MiB:",
      "met" if ok else "NOT met")
