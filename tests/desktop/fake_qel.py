#!/usr/bin/python3
"""A stand-in for qel in the real-window tests. Every call appends one JSON line to
$FAKE_QEL_DIR/calls.jsonl ({"argv": [...], "stdin": "...", "pid": <its process id>}) and is answered by the first rule of
$FAKE_QEL_DIR/rules.json whose `when` words all occur among the arguments:
    {"when": ["read", "7"], "stdout": "...", "stderr": "", "exit": 0}
A rule may also hold its answer until a file of that directory exists ("wait_for": "name") and
create one once it has answered ("touch": "name"), which puts concurrent calls in a chosen order.
A call that no rule answers exits 2 with "fake qel: no rule for ..." on standard error."""
import json
import os
import sys
import time

directory = os.environ["FAKE_QEL_DIR"]
argv = sys.argv[1:]
stdin = "" if sys.stdin is None or sys.stdin.isatty() else sys.stdin.read()
with open(os.path.join(directory, "calls.jsonl"), "a", encoding="utf-8") as log:
    log.write(json.dumps({"argv": argv, "stdin": stdin, "pid": os.getpid()}) + "\n")

with open(os.path.join(directory, "rules.json"), encoding="utf-8") as f:
    rules = json.load(f)
for rule in rules:
    if all(word in argv for word in rule.get("when", [])):
        if rule.get("wait_for"):
            gate = os.path.join(directory, rule["wait_for"])
            deadline = time.monotonic() + 120
            while not os.path.exists(gate) and time.monotonic() < deadline:
                time.sleep(0.02)
        sys.stdout.write(rule.get("stdout", ""))
        sys.stderr.write(rule.get("stderr", ""))
        sys.stdout.flush()
        sys.stderr.flush()
        if rule.get("touch"):
            open(os.path.join(directory, rule["touch"]), "w").close()
        sys.exit(rule.get("exit", 0))
sys.stderr.write("fake qel: no rule for " + " ".join(argv) + "\n")
sys.exit(2)
