#!/usr/bin/python3
"""Stands in for xdg-open first in PATH: appends its arguments as one JSON list to $XDG_OPEN_LOG."""
import json
import os
import sys

with open(os.environ["XDG_OPEN_LOG"], "a", encoding="utf-8") as log:
    log.write(json.dumps(sys.argv[1:]) + "\n")
