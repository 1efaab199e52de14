#!/usr/bin/env python3
"""Ends a CTest run with its result, after CTest's own summary and lists:
how many tests ran, how many failed, and how many were skipped, with the
file that says why each skipped test was skipped (CTest itself prints only
"Skipped"; the reasons are what GoogleTest wrote to the run's log).

    print_result.py LastTest.log SKIPPED.txt
"""
import os
import re
import sys

log_path, skipped_path = sys.argv[1], sys.argv[2]
folder = os.path.dirname(log_path)
# While ctest still runs, as it does when it calls this, its log has a
# temporary name.
log = ""
for path in (log_path + ".tmp", log_path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            log = f.read()
        log_time = os.stat(path).st_mtime_ns
        break
    except OSError:
        continue
ran = 0
skips = []
for block in re.split(r"\n(?=\d+/\d+ Testing: )", log):
    name = re.match(r"\d+/\d+ Testing: (\S+)", block)
    if not name:
        continue
    ran += 1
    if "\nSkip regular expression found in output." in block:
        reason = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", block, re.S)
        why = " ".join(reason.group(1).split()) if reason else "no reason given"
        skips.append(f"{name.group(1)}: {why}\n")
# The log says "Test Passed." of a test that could not start, so the
# failures are CTest's own list, which it writes after the last test of a
# run that had any and leaves as it was after a run that had none.
failed = 0
try:
    failures = os.path.join(folder, "LastTestsFailed.log")
    if log and os.stat(failures).st_mtime_ns >= log_time:
        with open(failures, encoding="utf-8", errors="replace") as f:
            failed = sum(1 for line in f if line.strip())
except OSError:
    pass
if skips:
    with open(skipped_path, "w", encoding="utf-8") as f:
        f.writelines(skips)
elif os.path.exists(skipped_path):
    os.remove(skipped_path)
result = f"{failed} of {ran} tests failed (listed above)" if failed else f"all {ran - len(skips)} tests that ran passed"
if skips:
    result += f"; {len(skips)} skipped, each with its reason in {skipped_path}"
print(f"\nResult: {result}.")
