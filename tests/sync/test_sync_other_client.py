"""`qel sync` of a window while a second IMAP client changes the folder between runs, against the
loopback Dovecot (which offers CONDSTORE, so a re-sync asks only for what changed since the last
complete one). After every run the cache matches the server: each message of the window has its
row with the server's flags and its body; a run killed part-way leaves nothing that hides a
change from the next one."""
import imaplib
import json
import shlex
import signal
import sqlite3
import ssl
import subprocess
import time
import uuid

import pytest

from conftest import QEL_BIN
from holding_proxy import HoldingProxy
from test_sync_failures import fill_maildir
from test_sync_kill import make_qel, save_messages, servers  # noqa: F401 (a fixture)

USER = "alice@example.test"


@pytest.fixture
def folder(servers):
    doveadm = shlex.split(servers.env["QEL_TEST_DOVEADM"])
    name = f"other-{uuid.uuid4().hex[:8]}"
    subprocess.run([*doveadm, "mailbox", "create", "-u", USER, name], check=True)
    yield doveadm, name
    subprocess.run([*doveadm, "mailbox", "delete", "-u", USER, name])


def second_client(servers, name):
    ctx = ssl.create_default_context(cafile=servers.env["QEL_TEST_CA_FILE"])
    conn = imaplib.IMAP4_SSL("localhost", int(servers.env["QEL_TEST_IMAPS_PORT"]), ssl_context=ctx)
    conn.login(USER, "alice-pw")
    conn.select(f'"{name}"')
    return conn


def uids(conn, criteria):
    typ, data = conn.uid("SEARCH", None, criteria)
    assert typ == "OK"
    return [int(u) for u in data[0].split()]


def store(conn, uid_list, change, flag):
    conn.uid("STORE", ",".join(str(u) for u in uid_list), change, f"({flag})")


def sync(qel, name, window, debug=False):
    env = {"QEL_DEBUG": "1"} if debug else None
    r = qel.run("sync", "-f", name, "-n", str(window), "--json", env=env)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout), r.stderr


def assert_cache_matches(qel, conn, name, window):
    """Every message of the server's window has its row with the server's flags and its body."""
    conn.select(f'"{name}"')
    everything = uids(conn, "ALL")
    newest = everything[-window:]
    seen = set(uids(conn, "SEEN"))
    flagged = set(uids(conn, "FLAGGED"))
    account = qel.home / "cache" / "alice@example.test@localhost"
    db = sqlite3.connect(account / "cache.db")
    rows = {uid: (read, starred, has_body) for uid, read, starred, has_body in db.execute(
        "SELECT uid, read, starred, has_body FROM emails WHERE folder_name = ?", (name,))}
    db.close()
    for uid in newest:
        assert uid in rows, f"UID {uid} of the window has no row"
        assert rows[uid] == (int(uid in seen), int(uid in flagged), 1), f"UID {uid}"
        assert (account / "messages" / name / f"{uid}.eml").stat().st_size > 0


def test_changes_of_another_client_reach_the_cache(servers, folder, tmp_path):
    doveadm, name = folder
    save_messages(doveadm, name, [f"other {i}" for i in range(40)])
    qel = make_qel(tmp_path, "home", servers)
    stats, _ = sync(qel, name, 30)
    assert stats["total_new_headers"] == 30
    conn = second_client(servers, name)
    try:
        assert_cache_matches(qel, conn, name, 30)

        # Flags changed elsewhere, in the window.
        store(conn, [12, 20, 33], "+FLAGS", "\\Seen")
        store(conn, [40], "+FLAGS", "\\Flagged")
        stats, _ = sync(qel, name, 30)
        assert stats["total_flags_updated"] == 4
        assert_cache_matches(qel, conn, name, 30)

        # Expunged (the window reaches down to messages never cached) and delivered, with flag
        # changes below and inside the window.
        store(conn, [11, 25, 26, 39], "+FLAGS", "\\Deleted")
        conn.expunge()
        conn.append(f'"{name}"', "(\\Flagged)", None,
                    b"From: Carol <carol@example.test>\r\nSubject: new one\r\n\r\nhello\r\n")
        conn.append(f'"{name}"', None, None, b"From: Carol <carol@example.test>\r\nSubject: new two\r\n\r\nhi\r\n")
        store(conn, [7, 40], "+FLAGS", "\\Seen")
        stats, _ = sync(qel, name, 30)
        assert stats["total_new_headers"] == 2 + 2  # the delivered ones, and UIDs 9 and 10
        assert_cache_matches(qel, conn, name, 30)

        # Nothing changed: the folder is not read again.
        stats, log = sync(qel, name, 30, debug=True)
        assert "nothing changed since the last sync" in log
        assert stats["total_flags_updated"] == 0
        assert_cache_matches(qel, conn, name, 30)

        # Read offline: read in the cache only. The server still has it unread, and the next
        # sync says so again.
        unread = uids(conn, "UNSEEN")[-1]
        assert qel.run("read", "-O", "-f", name, str(unread)).returncode == 0
        stats, _ = sync(qel, name, 30)
        assert stats["total_flags_updated"] == 1
        assert_cache_matches(qel, conn, name, 30)

        # Bodies pruned (those of read messages): the next sync brings them back.
        pruned = qel.run("storage", "prune-bodies", "--all", "-y", "--json")
        assert pruned.returncode == 0, pruned.stderr
        evicted = json.loads(pruned.stdout)["evicted_count"]
        assert evicted > 0
        stats, _ = sync(qel, name, 30)
        assert stats["total_bodies_downloaded"] == evicted
        assert_cache_matches(qel, conn, name, 30)
    finally:
        conn.logout()


def save_large_messages(doveadm, folder, subjects, size=16384):
    """Messages of about `size` bytes each, so that a byte count tells how far a fetch got."""
    line = "x" * 70 + "\r\n"
    for i, subject in enumerate(subjects):
        message = (f"From: Bob <bob@example.test>\r\nTo: {USER}\r\nSubject: {subject}\r\n"
                   f"Message-ID: <{subject.replace(' ', '.')}.{uuid.uuid4().hex}@example.test>\r\n"
                   f"Date: Mon, 7 Dec 2026 11:00:{i % 60:02d} +0000\r\n\r\n" + line * (size // len(line)))
        subprocess.run([*doveadm, "save", "-u", USER, "-m", folder], input=message.encode(), check=True)


def test_killed_resync_leaves_the_changes_to_the_next_run(servers, folder, tmp_path):
    doveadm, name = folder
    save_messages(doveadm, name, [f"before {i}" for i in range(60)])
    qel = make_qel(tmp_path, "home", servers)
    sync(qel, name, 1000)
    conn = second_client(servers, name)
    config = qel.home / "config" / "config.toml"
    direct = config.read_text()
    try:
        store(conn, [3, 30], "+FLAGS", "\\Seen")
        new = 300
        save_large_messages(doveadm, name, [f"after {i}" for i in range(new)])
        # The re-sync reaches the server through a proxy that passes about a third of the new
        # messages' bytes and then nothing: the flags and the new headers are in, some of the new
        # bodies are on disk, and the sync cannot finish, however fast or slow the machine is. It
        # is killed there.
        bodies = qel.home / "cache" / "alice@example.test@localhost" / "messages" / name
        with HoldingProxy(int(servers.env["QEL_TEST_IMAPS_PORT"]), hold_after=new * 16384 // 3) as proxy:
            config.write_text(direct.replace(f"imap_port = {servers.env['QEL_TEST_IMAPS_PORT']}",
                                             f"imap_port = {proxy.port}"))
            process = subprocess.Popen([QEL_BIN, "sync", "-f", name, "-n", "1000"], env={**qel.env, "QEL_TIMEOUT": "600"},
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       start_new_session=True)
            try:
                assert proxy.wait_held(timeout=300), f"only {proxy.passed} bytes passed"
                deadline = time.monotonic() + 300
                while sum(1 for _ in bodies.glob("*.eml")) < 60 + 20 and time.monotonic() < deadline:
                    assert process.poll() is None, process.stderr.read().decode()
                    time.sleep(0.05)
                assert sum(1 for _ in bodies.glob("*.eml")) >= 60 + 20
                assert sum(1 for _ in bodies.glob("*.eml")) < 60 + new
                assert process.poll() is None, "the sync ended although the proxy held its bytes back"
            finally:
                process.send_signal(signal.SIGKILL)
                process.wait()
                process.stderr.close()
        config.write_text(direct)
        store(conn, [3], "-FLAGS", "\\Seen")
        store(conn, [45, 200], "+FLAGS", "\\Flagged")
        sync(qel, name, 1000)
        assert_cache_matches(qel, conn, name, 1000)
    finally:
        conn.logout()


def held_sync(qel, servers, args, hold_after, while_held):
    """Runs `qel sync ARGS` through a proxy that holds the server's answers once `hold_after` bytes
    passed, calls `while_held()` there, lets the rest pass and returns (status, stdout, stderr)."""
    config = qel.home / "config" / "config.toml"
    direct = config.read_text()
    port = servers.env["QEL_TEST_IMAPS_PORT"]
    with HoldingProxy(int(port), hold_after=hold_after) as proxy:
        config.write_text(direct.replace(f"imap_port = {port}", f"imap_port = {proxy.port}"))
        process = subprocess.Popen([QEL_BIN, "sync", *args], env=qel.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            assert proxy.wait_held(timeout=300), f"only {proxy.passed} bytes passed"
            while_held()
            proxy.release()
            out, err = process.communicate(timeout=300)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            config.write_text(direct)
    return process.returncode, out.decode(), err.decode()


def account_files(qel, name):
    """{uid: has_body} of the folder's rows, and the UIDs of its body files."""
    account = qel.home / "cache" / "alice@example.test@localhost"
    db = sqlite3.connect(account / "cache.db")
    rows = dict(db.execute("SELECT uid, has_body FROM emails WHERE folder_name = ?", (name,)).fetchall())
    db.close()
    directory = account / "messages" / name
    return rows, {int(p.stem) for p in directory.glob("*.eml")} if directory.exists() else set()


@pytest.mark.parametrize("mode", [["-n", "10"], ["--fill-missing", "-n", "10"], ["--uid", "{uid}"]],
                         ids=["window", "fill-missing", "uid"])
def test_a_message_with_no_header_field_is_kept_with_its_body(servers, folder, tmp_path, mode):
    doveadm, name = folder
    save_messages(doveadm, name, ["with a header"])
    conn = second_client(servers, name)
    try:
        assert conn.append(f'"{name}"', "()", None, b"\r\nA message that starts with its blank line.\r\n")[0] == "OK"
        uid = max(uids(conn, "ALL"))
    finally:
        conn.logout()
    qel = make_qel(tmp_path, "home", servers)
    args = [a.format(uid=uid) for a in mode]
    r = qel.run("sync", "-f", name, *args)
    assert r.returncode == 0 and "sync complete" in r.stdout.lower(), (r.stdout, r.stderr)
    rows, bodies = account_files(qel, name)
    assert rows.get(uid) == 1 and uid in bodies, (rows, bodies)
    r = qel.run("read", "-O", "-f", name, str(uid))
    assert r.returncode == 0 and "starts with its blank line" in r.stdout, r.stderr
    # Kept whole, the message is not asked for again.
    r = qel.run("sync", "-f", name, *args, env={"QEL_DEBUG": "1"})
    assert r.returncode == 0, r.stderr
    assert "asking again for the headers" not in r.stderr


# Bodies read online (2 and 10), then expunged by another client: the sync that follows takes them
# away. With rows of the window cached before (8..12), or none at all: then the folder's first sync
# lists its window (by headers, or in one pass of whole messages), and `--uid` asks for the two.
@pytest.mark.parametrize("count, cached_first, args, env", [
    (12, 5, ["-n", "1000"], {}),
    (12, None, ["-n", "1000"], {}),
    (12, None, ["-n", "1000"], {"QEL_QRESYNC": "1"}),
    (2100, None, ["-n", "3000"], {}),
    (12, None, ["--uid", "2,10"], {}),
], ids=["rows-cached", "first-sync", "first-sync-qresync", "first-sync-one-pass", "uid"])
def test_a_body_read_online_goes_when_another_client_expunges_its_message(servers, folder, tmp_path, count,
                                                                          cached_first, args, env):
    doveadm, name = folder
    if count > 100:
        fill_maildir(servers, USER, name, count, 400)
    else:
        save_messages(doveadm, name, [f"read online {i}" for i in range(count)])
    qel = make_qel(tmp_path, "home", servers)
    qel.env.update(env)
    if cached_first:
        sync(qel, name, cached_first)
    for uid in (2, 10):
        r = qel.run("read", "-f", name, str(uid))
        assert r.returncode == 0, r.stderr
    assert {2, 10} <= account_files(qel, name)[1]

    conn = second_client(servers, name)
    try:
        store(conn, [2, 10], "+FLAGS", "\\Deleted")
        conn.expunge()
    finally:
        conn.logout()
    runs = [qel.run("sync", "-f", name, *args, timeout=120) for _ in range(2)]  # the second: nothing changed
    for r in runs:
        assert r.returncode == 0 and "sync complete" in r.stdout.lower(), (r.stdout, r.stderr)
    rows, bodies = account_files(qel, name)
    assert 2 not in bodies and 10 not in bodies and not {2, 10} & set(rows), (sorted(rows), sorted(bodies))
    if "--uid" in args:
        assert rows == {} and bodies == set()
        assert f"Email UIDs 2, 10 are no longer in folder '{name}' on the server" in runs[0].stdout, runs[0].stdout
    else:
        assert bodies == set(rows) == set(range(1, count + 1)) - {2, 10}


def body_path(qel, name, uid):
    return qel.home / "cache" / "alice@example.test@localhost" / "messages" / name / f"{uid}.eml"


# A body file that a crash left empty (its name linked, its bytes never written), one emptied where it
# stands (the folder's directory keeps its time) or one removed by hand counts as not cached on every
# path, also while nothing changed in the folder since its last sync (on Dovecot a re-sync then asks
# the server for nothing, with and without QRESYNC) and when the server changed something the mark
# does not cover. `--refresh-flags` fetches no body: the window sync after it does.
@pytest.mark.parametrize("how", ["zero-length", "emptied-in-place", "removed"])
@pytest.mark.parametrize("args, env, change", [
    (["-n", "30"], {}, None),
    (["-n", "30"], {"QEL_QRESYNC": "1"}, None),
    (["-n", "30"], {}, "flag"),
    (["-n", "30"], {"QEL_QRESYNC": "1"}, "new"),
    (["-n", "8"], {}, None),
    (["--fill-missing", "-n", "30"], {}, None),
    (["--uid", "{uid}"], {}, None),
    (["--refresh-flags"], {"QEL_QRESYNC": "1"}, None),
], ids=["window", "window-qresync", "window-flag-changed", "window-qresync-new-message", "smaller-window",
        "fill-missing", "uid", "refresh-flags"])
def test_a_broken_body_file_is_fetched_again(servers, folder, tmp_path, how, args, env, change):
    doveadm, name = folder
    save_messages(doveadm, name, [f"broken {i}" for i in range(12)])
    qel = make_qel(tmp_path, "home", servers)
    qel.env.update(env)
    for _ in range(2):  # the second run leaves the change mark of a folder nothing changed in
        r = qel.run("sync", "-f", name, "-n", "30")
        assert r.returncode == 0, r.stderr
    uid = sorted(account_files(qel, name)[0])[-3]
    path = body_path(qel, name, uid)
    whole = path.read_bytes()
    if how == "emptied-in-place":
        path.write_bytes(b"")
    else:
        path.unlink()
        if how == "zero-length":
            path.touch()
    if change == "flag":
        conn = second_client(servers, name)
        store(conn, [1], "+FLAGS", "\\Flagged")
        conn.logout()
    elif change == "new":
        save_messages(doveadm, name, ["arrived since"])
    r = qel.run("sync", "-f", name, *[a.format(uid=uid) for a in args])
    said = r.stdout.lower()
    assert r.returncode == 0 and "complete" in said and "incomplete" not in said, (r.stdout, r.stderr)
    if "--refresh-flags" in args:
        r = qel.run("sync", "-f", name, "-n", "30")
        assert r.returncode == 0, r.stderr
    assert path.read_bytes() == whole
    rows, bodies = account_files(qel, name)
    assert rows[uid] == 1 and uid in bodies
    r = qel.run("read", "-O", "-f", name, str(uid))
    assert r.returncode == 0 and "broken 9" in r.stdout, (r.stdout, r.stderr)


def test_a_body_file_broken_while_a_sync_runs_is_fetched_by_the_next(servers, folder, tmp_path):
    """A body file removed and one emptied by someone else while a re-sync writes new bodies: the mark
    that sync leaves does not vouch for them, and the next sync, with nothing changed on the
    server, fetches both again."""
    doveadm, name = folder
    save_messages(doveadm, name, [f"kept {i}" for i in range(12)])
    qel = make_qel(tmp_path, "home", servers)
    for _ in range(2):
        sync(qel, name, 1000)
    removed, emptied = body_path(qel, name, 3), body_path(qel, name, 4)
    wholes = removed.read_bytes(), emptied.read_bytes()
    new = 60
    save_large_messages(doveadm, name, [f"late {i}" for i in range(new)])

    def break_two():
        removed.unlink()
        emptied.write_bytes(b"")

    # The proxy holds the server's answers inside the new messages' bodies, some of them written.
    status, _, err = held_sync(qel, servers, ["-f", name, "-n", "1000"], new * 16384 // 2, break_two)
    assert status == 0, err
    for env in ({}, {"QEL_QRESYNC": "1"}):  # the second: nothing to fetch any more
        r = qel.run("sync", "-f", name, "-n", "1000", env=env)
        assert r.returncode == 0 and "incomplete" not in r.stdout.lower(), (r.stdout, r.stderr)
        assert (removed.read_bytes(), emptied.read_bytes()) == wholes
    rows, bodies = account_files(qel, name)
    assert len(rows) == 12 + new and set(rows) == bodies and all(rows.values())


def test_a_body_emptied_in_place_is_fetched_once_a_reader_met_it(servers, folder, tmp_path):
    """Emptied where it stands the file leaves the folder's directory as it was: the offline read that
    finds it empty makes the next sync of the unchanged folder fetch it."""
    doveadm, name = folder
    save_messages(doveadm, name, [f"emptied {i}" for i in range(6)])
    qel = make_qel(tmp_path, "home", servers)
    sync(qel, name, 30)
    uid = max(account_files(qel, name)[0])
    path = body_path(qel, name, uid)
    whole = path.read_bytes()
    path.write_bytes(b"")
    r = qel.run("read", "-O", "-f", name, str(uid))
    assert r.returncode != 0 and "not available in local cache" in r.stderr, (r.stdout, r.stderr)
    sync(qel, name, 30)
    assert path.read_bytes() == whole
    r = qel.run("read", "-O", "-f", name, str(uid))
    assert r.returncode == 0 and "emptied 5" in r.stdout, (r.stdout, r.stderr)


def test_a_folder_deleted_during_a_sync_of_every_folder_ends_only_that_folder(servers, tmp_path):
    """Dovecot ends the session when the selected folder is deleted by another client ("Mailbox was
    deleted under us"): the run takes the folder as gone, says so, and syncs the rest on a new
    session."""
    doveadm = shlex.split(servers.env["QEL_TEST_DOVEADM"])
    tag = uuid.uuid4().hex[:8]
    kept = [f"kept-a-{tag}", f"kept-b-{tag}"]
    victim = f"victim-{tag}"
    for name in (*kept, victim):
        subprocess.run([*doveadm, "mailbox", "create", "-u", USER, name], check=True)
    try:
        for name in kept:
            save_messages(doveadm, name, [f"{name} old {i}" for i in range(3)])
        qel = make_qel(tmp_path, "home", servers)
        r = qel.run("sync", "--all-folders", "-n", "1000", timeout=300)
        assert r.returncode == 0, r.stderr
        # New mail everywhere; the victim's is large, so a byte count stops the run inside its fetch.
        for name in kept:
            save_messages(doveadm, name, [f"{name} new {i}" for i in range(2)])
        new = 200
        save_large_messages(doveadm, victim, [f"victim {i}" for i in range(new)])
        status, out, err = held_sync(qel, servers, ["--all-folders", "-n", "1000", "--json"], new * 16384 // 3,
                                     lambda: subprocess.run([*doveadm, "mailbox", "delete", "-u", USER, victim],
                                                            check=True))
        assert status == 0, err
        stats = json.loads(out)
        assert not stats.get("errors"), stats
        assert any(f"Folder '{victim}' was deleted on the server" in n for n in stats["notices"]), stats
        account = qel.home / "cache" / "alice@example.test@localhost"
        db = sqlite3.connect(account / "cache.db")
        subjects = {s for (s,) in db.execute("SELECT subject FROM emails WHERE folder_name IN (?, ?)", kept)}
        left = db.execute("SELECT COUNT(*) FROM emails WHERE folder_name = ?", (victim,)).fetchone()[0]
        db.close()
        assert {f"{name} new {i}" for name in kept for i in range(2)} <= subjects
        assert left == 0 and not (account / "messages" / victim).exists()
    finally:
        for name in (*kept, victim):
            subprocess.run([*doveadm, "mailbox", "delete", "-u", USER, name], capture_output=True)


def test_a_folder_deleted_after_the_listing_and_before_its_turn_is_said(servers, tmp_path):
    """A folder the run listed and another client deletes before the run selects it: the server
    refuses the SELECT, and the run says the folder was deleted, as for one deleted while selected,
    and drops its cache at once."""
    doveadm = shlex.split(servers.env["QEL_TEST_DOVEADM"])
    tag = uuid.uuid4().hex[:8]
    pair = [f"turn-a-{tag}", f"turn-b-{tag}"]
    for name in pair:
        subprocess.run([*doveadm, "mailbox", "create", "-u", USER, name], check=True)
        save_messages(doveadm, name, [f"{name} old {i}" for i in range(3)])
    try:
        qel = make_qel(tmp_path, "home", servers)
        r = qel.run("sync", "--all-folders", "-n", "1000", "--json", timeout=300)
        assert r.returncode == 0, r.stderr
        order = [entry["folder"] for entry in json.loads(r.stdout)["folders"]]
        # The run syncs the folders in the listing's order: the earlier one gets mail whose fetch the
        # proxy holds, and the later one is deleted meanwhile.
        busy, victim = sorted(pair, key=order.index)
        new = 100
        save_large_messages(doveadm, busy, [f"busy {i}" for i in range(new)])
        status, out, err = held_sync(qel, servers, ["--all-folders", "-n", "1000"], new * 16384 // 3,
                                     lambda: subprocess.run([*doveadm, "mailbox", "delete", "-u", USER, victim],
                                                            check=True))
        assert status == 0, err
        assert f"Folder '{victim}' was deleted on the server during the sync; it left the cache." in out + err
        assert "Sync complete" in out, out
        account = qel.home / "cache" / "alice@example.test@localhost"
        db = sqlite3.connect(account / "cache.db")
        left = db.execute("SELECT COUNT(*) FROM emails WHERE folder_name = ?", (victim,)).fetchone()[0]
        busy_rows = db.execute("SELECT COUNT(*) FROM emails WHERE folder_name = ?", (busy,)).fetchone()[0]
        db.close()
        assert left == 0 and not (account / "messages" / victim).exists()
        assert busy_rows == 3 + new
    finally:
        for name in pair:
            subprocess.run([*doveadm, "mailbox", "delete", "-u", USER, name], capture_output=True)
