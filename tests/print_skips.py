#!/usr/bin/env python3
"""Says why each skipped test was skipped, after a CTest run: CTest itself
prints only "Skipped". Reads the reasons GoogleTest wrote to the run's log.

    print_skips.py LastTest.log
"""
import re
import sys

# While ctest still runs, as it does when it calls this, its log has a
# temporary name.
log = ""
for path in (sys.argv[1] + ".tmp", sys.argv[1]):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            log = f.read()
        break
    except OSError:
        continue
for block in re.split(r"\n(?=\d+/\d+ Testing: )", log):
    name = re.match(r"\d+/\d+ Testing: (\S+)", block)
    reason = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", block, re.S)
    if name and reason:
        print(f"Skipped {name.group(1)}: {' '.join(reason.group(1).split())}")
