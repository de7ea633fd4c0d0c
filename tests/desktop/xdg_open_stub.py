#!/usr/bin/python3
"""Stands in for xdg-open first in PATH: appends its arguments as one JSON list to $XDG_OPEN_LOG,
and its process id as one line to $XDG_OPEN_LOG.pids."""
import json
import os
import sys

with open(os.environ["XDG_OPEN_LOG"], "a", encoding="utf-8") as log:
    log.write(json.dumps(sys.argv[1:]) + "\n")
with open(os.environ["XDG_OPEN_LOG"] + ".pids", "a", encoding="utf-8") as pids:
    pids.write(f"{os.getpid()}\n")
