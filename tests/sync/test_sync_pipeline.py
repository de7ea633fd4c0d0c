"""`qel sync` against the scripted mailbox server (tests/servers/scripted.py, "imap_mailbox", 120
messages): the exact commands of a header-only window, of a larger window over a partly cached
folder (UIDs and flags of the window, the uncached messages whole, then the bodies the cached rows
lack, in batches of 50 with the next batch on the wire while one is answered) and of a re-sync that
finds everything cached (flags only)."""
import json

SCENARIO = "imap_mailbox"


def uids(lo, hi):
    return ",".join(str(n) for n in range(lo, hi + 1))


def configure_box(qel, test_servers, scenario=SCENARIO):
    """Points the account "box" (box@example.test) at a scripted scenario."""
    port = test_servers.env[f"QEL_TEST_SCRIPTED_{scenario.upper()}_PORT"]
    (qel.home / "config").mkdir(exist_ok=True)
    (qel.home / "config" / "config.toml").write_text(
        'default_account = "box"\n\n[accounts.box]\nimap_host = "localhost"\n'
        f'imap_port = {port}\nsmtp_host = "localhost"\nsmtp_port = {port}\n'
        'username = "box@example.test"\npassword = "secret"\ntimeout = 10\n')


def run_sync(qel, test_servers, *args):
    """Runs `qel sync ARGS --json`; returns its statistics and the commands the server saw."""
    configure_box(qel, test_servers)
    before = len(test_servers.transcript(SCENARIO).splitlines())
    r = qel.run("sync", *args, "--json", env={"SSL_CERT_FILE": test_servers.env["QEL_TEST_CA_FILE"]})
    assert r.returncode == 0, r.stderr
    lines = test_servers.transcript(SCENARIO).splitlines()[before:]
    connections = {line.split(" ", 1)[0] for line in lines}
    assert len(connections) == 1, lines
    return json.loads(r.stdout), [line.split(" ", 1)[1] for line in lines]


def test_window_command_order_pipelined_and_cached(qel, test_servers):
    stats, lines = run_sync(qel, test_servers, "-n", "60", "--headers-only")
    assert lines == [
        "C: A0001 LOGIN",
        'C: A0002 LIST "" *',
        'C: A0003 SELECT "INBOX"',
        "C: A0004 FETCH 61:120 (UID FLAGS BODY.PEEK[HEADER])",
        "S: A0004 OK",
        "C: A0005 LOGOUT",
    ]
    assert (stats["total_new_headers"], stats["total_bodies_downloaded"]) == (60, 0)

    # Twice the window: the 60 uncached messages come whole in one pass (batches of 50 from the
    # newest down, the second sent before the first is answered), so that the server reads each of
    # them once; then the bodies of the 60 cached rows that have none, also in batches of 50.
    stats, lines = run_sync(qel, test_servers, "-n", "120")
    assert lines == [
        "C: A0001 LOGIN",
        'C: A0002 LIST "" *',
        'C: A0003 SELECT "INBOX"',
        "C: A0004 FETCH 1:120 (UID FLAGS)",
        "S: A0004 OK",
        f"C: A0005 UID FETCH {uids(11, 60)} (UID FLAGS BODY.PEEK[])",
        f"C: A0006 UID FETCH {uids(1, 10)} (UID FLAGS BODY.PEEK[])",
        "S: A0005 OK",
        "S: A0006 OK",
        f"C: A0007 UID FETCH {uids(71, 120)} (BODY.PEEK[])",
        f"C: A0008 UID FETCH {uids(61, 70)} (BODY.PEEK[])",
        "S: A0007 OK",
        "S: A0008 OK",
        "C: A0009 LOGOUT",
    ]
    assert (stats["total_new_headers"], stats["total_bodies_downloaded"]) == (60, 120)

    # Nothing changed: the window's flags, nothing else.
    stats, lines = run_sync(qel, test_servers, "-n", "120")
    assert lines == [
        "C: A0001 LOGIN",
        'C: A0002 LIST "" *',
        'C: A0003 SELECT "INBOX"',
        "C: A0004 FETCH 1:120 (UID FLAGS)",
        "S: A0004 OK",
        "C: A0005 LOGOUT",
    ]
    assert (stats["total_new_headers"], stats["total_bodies_downloaded"]) == (0, 0)

    listed = qel.run("list", "-O", "-n", "200", "--json")
    assert listed.returncode == 0, listed.stderr
    rows = json.loads(listed.stdout)
    assert len(rows) == 120
