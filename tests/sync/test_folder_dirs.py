"""Two server folders whose body directories once coincided: "Mix/One", whose name has to be mapped
to be a file name ("Mix_One~1a468d333c5fb768"), and a folder literally named like that. Each reads
its own messages, online and offline, and a new UIDVALIDITY of one leaves the other's bodies."""
import json
import shlex
import subprocess

import pytest

from test_sync_kill import make_qel, save_messages, servers  # noqa: F401  (fixture)

USER = "alice@example.test"
MAPPED = "Mix/One"
LITERAL = "Mix_One~1a468d333c5fb768"


@pytest.fixture
def folders(servers):  # noqa: F811
    doveadm = shlex.split(servers.env["QEL_TEST_DOVEADM"])
    for name in (MAPPED, LITERAL):
        subprocess.run([*doveadm, "mailbox", "create", "-u", USER, name], check=True)
    yield doveadm
    for name in (MAPPED, LITERAL, "Mix"):
        subprocess.run([*doveadm, "mailbox", "delete", "-u", USER, name], capture_output=True)


def read_subject(qel, folder, *options):
    r = qel.run("read", "1", "-f", folder, "--json", *options)
    assert r.returncode == 0, r.stderr
    message = json.loads(r.stdout)
    assert f"line 0 of {message['subject']}" in message["body"]
    return message["subject"]


def test_folder_named_like_anothers_mapped_name_keeps_its_own_bodies(servers, folders, tmp_path):  # noqa: F811
    save_messages(folders, MAPPED, ["mapped one"])
    save_messages(folders, LITERAL, ["literal one"])
    qel = make_qel(tmp_path, "home", servers)
    for name in (MAPPED, LITERAL):
        r = qel.run("sync", "-f", name, "-n", "10")
        assert r.returncode == 0, r.stderr
    expected = {MAPPED: "mapped one", LITERAL: "literal one"}
    for name, subject in expected.items():
        assert read_subject(qel, name, "-O") == subject
        assert read_subject(qel, name) == subject
    messages = qel.home / "cache" / "alice@example.test@localhost" / "messages"
    assert len([d for d in messages.iterdir() if (d / "1.eml").exists()]) == 2

    # The literal folder is deleted and made again on the server: a new UIDVALIDITY, another
    # message under UID 1. Its sync drops its own bodies only.
    subprocess.run([*folders, "mailbox", "delete", "-u", USER, LITERAL], check=True)
    subprocess.run([*folders, "mailbox", "create", "-u", USER, LITERAL], check=True)
    save_messages(folders, LITERAL, ["literal two"])
    r = qel.run("sync", "-f", LITERAL, "-n", "10")
    assert r.returncode == 0, r.stderr
    assert read_subject(qel, LITERAL, "-O") == "literal two"
    assert read_subject(qel, MAPPED, "-O") == "mapped one"
