"""Under --json a failure has one shape whatever the command: one JSON object on standard output,
{"error": ..., "kind": ..., "status": "error"}, its kind from the one vocabulary of
cli/src/outcomes/outcome_texts.json. A reading command that answers from the cache says so in
its records ("source", and the "fallback" that made it), and a refused login is such a failure:
the cache is shown, the cause named once and its remedy once."""
import json
import pathlib
import socket

import pytest

from test_missing_folders import flat_dave, gmail_dave  # noqa: F401 (fixtures)

KINDS = json.loads((pathlib.Path(__file__).resolve().parent.parent / "cli" / "src" / "outcomes" /
                    "outcome_texts.json").read_text())["kinds"]
ADVICE = "To store a new password for this account: qel account edit work --password-stdin"


def the_failure(result, kind, status=1):
    """The one object a failure writes on standard output, checked."""
    assert result.returncode == status, (result.stdout, result.stderr)
    lines = result.stdout.splitlines()
    assert len(lines) == 1, result.stdout
    failure = json.loads(lines[0])
    assert set(failure) - {"cause"} == {"error", "kind", "status"} and failure["status"] == "error", failure
    assert failure["kind"] == kind and kind in KINDS, failure
    assert failure["error"] and "\n" not in failure["error"], failure
    # where advice follows the cause, the cause is also given alone: the text's first line
    assert "cause" not in failure or failure["error"].startswith(failure["cause"] + ": "), failure
    return failure


def set_password(dave, password):
    config = dave.qel.home / "config" / "config.toml"
    text = config.read_text()
    config.write_text(text.replace('password = "dave-pw"', f'password = "{password}"'))


def set_port(dave, port):
    config = dave.qel.home / "config" / "config.toml"
    config.write_text(config.read_text().replace(f"imap_port = {dave.port}", f"imap_port = {port}"))


def closed_port():
    """A loopback port nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_the_vocabulary_is_the_one_both_programs_read():
    assert set(KINDS) == {
        "other", "usage", "account_not_configured", "disk_full", "sync_busy", "folder_missing",
        "folder_parent_only", "certificate_untrusted", "connection_lost", "login_refused", "smtp_auth_disabled",
        "smtp_auth_failed", "folder_replaced", "message_gone", "message_not_found", "send_refused",
        "confirmation_required", "cache_unreadable"}
    assert all(isinstance(text, str) and text for text in KINDS.values())


# Each failure as a user meets it: (name, how the account is made to fail, the command, the kind,
# the exit status). `dave` has one cached message in INBOX, UID `uid`, and a Gmail-like parent.
FAILURES = [
    ("account", None, ["-a", "nobody", "list", "--json"], "account_not_configured", 1),
    ("folder missing", None, ["list", "-f", "NoSuchFolder", "--json"], "folder_missing", 1),
    ("folder missing offline", None, ["search", "-f", "NoSuchFolder", "-O", "--subject", "x", "--json"],
     "folder_missing", 1),
    ("parent only", None, ["list", "-f", "[Gmail]", "--json"], "folder_parent_only", 1),
    ("refused login, nothing cached", "wrong password", ["list", "-f", "[Gmail]/Starred", "--json"],
     "login_refused", 1),
    ("lost connection, nothing cached", "closed port", ["senders", "-f", "[Gmail]/Starred", "--json"],
     "connection_lost", 1),
    ("message gone", "message expunged", ["read", "{uid}", "--refresh", "--json"], "message_gone", 1),
    ("no such message", None, ["read", "99999", "--json"], "message_not_found", 1),
    ("no question without a terminal", None, ["storage", "purge-all", "--json"], "confirmation_required", 1),
    ("usage", None, ["list", "-n", "many", "--json"], "usage", 2),
    ("usage of a conflict", None, ["-a", "work", "sync", "--all-accounts", "--json"], "usage", 2),
]


@pytest.mark.parametrize("name, trouble, args, kind, status", FAILURES, ids=[f[0] for f in FAILURES])
def test_every_failure_is_one_object_with_its_kind(gmail_dave, name, trouble, args, kind, status):
    dave = gmail_dave
    uid = dave.append("INBOX", f"cached-{name.replace(' ', '-')}")
    for caching in (["list"], ["read", str(uid)], ["folders"]):  # INBOX, the body and the folders are cached
        assert dave.run(*caching).returncode == 0, caching
    if trouble == "wrong password":
        set_password(dave, "wrong-pw")
    elif trouble == "closed port":
        set_port(dave, closed_port())
    elif trouble == "message expunged":
        with dave.session() as imap:
            imap.select("INBOX")
            imap.uid("STORE", str(uid), "+FLAGS", "(\\Deleted)")
            imap.expunge()
    failure = the_failure(dave.run(*[word.format(uid=uid) for word in args]), kind, status)
    if kind == "folder_missing":
        assert "NoSuchFolder" in failure["error"]
    if kind == "login_refused":
        assert ADVICE in failure["error"] and failure["cause"] and ADVICE not in failure["cause"], failure


# --- a refused login: the cache, the cause once, the remedy once ----------------------------------

READING = {
    "list": ["list"],
    "folders": ["folders"],
    "search": ["search", "--subject", "cached-one"],
    "read": ["read", "{uid}"],
    "senders": ["senders"],
    "conversations": ["conversations", "-f", "INBOX"],
}


@pytest.mark.parametrize("command", list(READING))
def test_a_refused_login_shows_the_cache_with_its_cause_once(flat_dave, command):
    dave = flat_dave.configure()
    uid = dave.append("INBOX", "cached-one")
    assert dave.run("read", str(uid)).returncode == 0
    assert dave.run("folders").returncode == 0  # the listing is cached too
    args = [word.format(uid=uid) for word in READING[command]]
    fresh = json.loads(dave.run(*args, "--json").stdout)
    records = fresh if isinstance(fresh, list) else [fresh]
    if command != "folders":
        assert records and all(r["source"] == "server" and "fallback" not in r for r in records), fresh

    set_password(dave, "wrong-pw")
    shown = dave.run(*args)
    assert shown.returncode == 0, shown.stderr
    assert ("INBOX" if command == "folders" else "cached-one") in shown.stdout
    notice = f"[offline] Login refused by localhost:{dave.port}: "
    assert shown.stderr.count(notice) == 1 and shown.stderr.startswith(notice), shown.stderr
    assert shown.stderr.count(ADVICE) == 1, shown.stderr
    assert shown.stderr.count("\n") == 2, shown.stderr  # the cause's line and the remedy's

    answered = dave.run(*args, "--json")
    assert answered.returncode == 0, answered.stderr
    answer = json.loads(answered.stdout)  # one JSON value, the answer
    if command == "folders":
        assert "INBOX" in answer
        return
    records = answer if isinstance(answer, list) else [answer]
    assert records, answer
    for record in records:
        assert record["source"] == "cache", record
        assert record["fallback"]["kind"] == "login_refused" and ADVICE in record["fallback"]["error"], record


def test_an_offline_answer_comes_from_the_cache_without_a_fallback(flat_dave):
    dave = flat_dave.configure()
    uid = dave.append("INBOX", "cached-one")
    assert dave.run("read", str(uid)).returncode == 0
    for args in (["list", "-O"], ["read", str(uid), "-O"], ["search", "-O", "--subject", "cached-one"]):
        answered = dave.run(*args, "--json")
        assert answered.returncode == 0, answered.stderr
        answer = json.loads(answered.stdout)
        for record in answer if isinstance(answer, list) else [answer]:
            assert record["source"] == "cache" and "fallback" not in record, (args, record)
