"""The seeded random sequence test (random_sequence.py): a short run of fixed seeds in every test
run, and a long run by hand:

    QEL_RANDOM_SEED=7 QEL_RANDOM_STEPS=3000 [QEL_RANDOM_KEEP_GOING=1] \\
        QEL_BIN=$PWD/build/qel /usr/bin/python3 -m pytest -q -s -p no:cacheprovider \\
        tests/sync/test_random_sequence.py -k by_hand

QEL_RANDOM_SEED may list several seeds ("1,2,3"); QEL_RANDOM_REPLAY=<steps file> runs the steps
a fault report wrote. QEL_RANDOM_SERVERS=cyrus,courier,mailutils runs the sequence on those servers
instead of the test Dovecot, each a private instance (tests/servers/other_imap.py); with it, the
other-servers test runs QEL_RANDOM_SEED (default 3) for QEL_RANDOM_STEPS (default 100) steps on
each of them and prints the seeds. Each fault is printed with the steps that led to it; the steps files and the
caches stay in QEL_RANDOM_DIR (default: a new /tmp/qel-random-* directory, printed first)."""
import json
import os
import pathlib
import tempfile
import sys

import pytest

from random_sequence import Run
from test_sync_kill import servers  # noqa: F401  (fixture)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from servers import other_imap  # noqa: E402

# The short run: a few hundred steps in all, a few minutes on a loaded two-core machine.
SEEDS = [1, 2]
STEPS = 130


def run_sequence(servers, workdir, seed, steps, replay=None, keep_going=False):  # noqa: F811
    workdir.mkdir(parents=True, exist_ok=True)
    run = Run(servers.env, workdir, seed, steps, replay=replay, keep_going=keep_going)
    run.run()
    return run


def judge(runs):
    texts = [text for run in runs for text in run.texts]
    if texts:
        pytest.fail(f"{len(texts)} fault(s):\n\n" + "\n\n".join(texts), pytrace=False)


@pytest.mark.parametrize("seed", SEEDS)
def test_random_sequence(servers, tmp_path, seed):  # noqa: F811
    judge([run_sequence(servers, tmp_path, seed, STEPS)])


def other_server_names():
    return [n for n in os.environ.get("QEL_RANDOM_SERVERS", "").split(",") if n]


@pytest.fixture
def other_server(request):
    """The environment of a private instance of another IMAP server, for the time of a test."""
    name = request.param
    if name == "none":
        pytest.skip("runs on other servers: set QEL_RANDOM_SERVERS (cyrus,courier,mailutils)")
    why = other_imap.missing(name)
    if why:
        pytest.fail(f"{name}: {why}", pytrace=False)
    servers = request.getfixturevalue("servers")
    base = pathlib.Path(tempfile.mkdtemp(prefix=f"qel-{name}-"))
    base.chmod(0o755)  # servers that switch to their own user must reach their directory
    server = other_imap.start_server(name, base / name, servers.env["QEL_TEST_CERT_DIR"])
    try:
        yield dict(servers.env, QEL_RANDOM_IMAPS_PORT=str(server.port), QEL_RANDOM_USER=server.user,
                   QEL_RANDOM_PASSWORD=server.password, QEL_RANDOM_PREFIX=server.prefix,
                   QEL_RANDOM_RENUMBERS="1" if server.renumbers else "")
    finally:
        server.stop()


@pytest.mark.parametrize("other_server", other_server_names() or ["none"], indirect=True)
def test_random_sequence_other_servers(other_server, tmp_path):
    seeds = [int(seed) for seed in os.environ.get("QEL_RANDOM_SEED", "3").split(",")]
    count = int(os.environ.get("QEL_RANDOM_STEPS", "100"))
    runs = []
    for seed in seeds:
        print(f"seed {seed}, {count} steps")
        runs.append(run_sequence(_Env(other_server), tmp_path / f"seed{seed}", seed, count))
    judge(runs)


class _Env:
    def __init__(self, env):
        self.env = env


def test_random_sequence_by_hand(servers):  # noqa: F811
    seeds = os.environ.get("QEL_RANDOM_SEED")
    replay = os.environ.get("QEL_RANDOM_REPLAY")
    if not seeds and not replay:
        pytest.skip("a long run by hand: set QEL_RANDOM_SEED (and QEL_RANDOM_STEPS) or QEL_RANDOM_REPLAY")
    keep_going = os.environ.get("QEL_RANDOM_KEEP_GOING", "") not in ("", "0")
    out = pathlib.Path(os.environ.get("QEL_RANDOM_DIR") or tempfile.mkdtemp(prefix="qel-random-"))
    print(f"steps files and caches in {out}")
    if replay:
        steps = json.loads(pathlib.Path(replay).read_text())
        runs = [run_sequence(servers, out / "replay", 0, len(steps), replay=steps, keep_going=keep_going)]
    else:
        count = int(os.environ.get("QEL_RANDOM_STEPS", "1000"))
        runs = [run_sequence(servers, out / f"seed{seed}", int(seed), count, keep_going=keep_going)
                for seed in seeds.split(",")]
    judge(runs)
