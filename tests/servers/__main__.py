"""Start or stop the test servers by hand.

  cd tests && /usr/bin/python3 -m servers start DIR   # prints the environment, writes DIR/env
  cd tests && /usr/bin/python3 -m servers stop DIR
"""
import os
import sys

from .stack import TestServers, stop_from_dir, write_pids


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if argv[1] == "stop":
        stop_from_dir(argv[2])
        return 0
    servers = TestServers(argv[2]).start()
    write_pids(servers)
    for k, v in servers.env.items():
        print(f"{k}='{v}'")
    # The servers run on as orphans; `stop DIR` ends them by PID.
    os._exit(0)


sys.exit(main(sys.argv))
