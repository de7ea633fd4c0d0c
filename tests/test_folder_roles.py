"""Folder roles on a server that marks no folder (the second, "flat" instance: personal
namespace "INBOX.", no SPECIAL-USE): a folder has a role by an exact usual name of the role, in
any language and letter case, below the prefix, never a name that merely holds the word. Typed
with -f, only a role word ("sent", "gesendet", "trash") asks for a role; a folder's full name
names that folder only.

Works on alice's account of that instance, filled once by the module fixture; carol's account of
that instance is changed between two listings."""
import imaplib
import json
import re
import ssl

import pytest

MESSAGE = ("From: Ann <ann@example.test>\r\nTo: alice@example.test\r\nSubject: {subject}\r\n"
           "Date: Tue, 05 Mar 2024 10:{minute:02d}:00 +0000\r\nMessage-ID: <{subject}@example.test>\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n")

# folder as listed -> the one subject in it. No folder is named "Sent", "Trash" or "Spam".
CONTENT = {
    "INBOX.Consent forms": "consent-one",
    "INBOX.Gesendete Objekte": "gesendet-one",
    "INBOX.Old Trash": "old-trash-one",
    "INBOX.Papierkorb": "papierkorb-one",
    "INBOX.Junk E-mail": "junk-one",
    "INBOX.Spam Reports": "reports-one",
    "INBOX.Entw&APw-rfe": "entwurf-one",
}


@pytest.fixture(scope="module")
def flat_alice(test_servers):
    port = int(test_servers.env["QEL_TEST_FLAT_IMAPS_PORT"])
    context = ssl.create_default_context(cafile=test_servers.env["QEL_TEST_CA_FILE"])
    with imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=context) as imap:
        imap.login("alice@example.test", "alice-pw")
        for minute, (folder, subject) in enumerate(CONTENT.items()):
            quoted = f'"{folder}"'  # imaplib sends names as given; these hold blanks
            assert imap.create(quoted)[0] == "OK", folder
            typ, _ = imap.append(quoted, "()", None, MESSAGE.format(subject=subject, minute=minute).encode())
            assert typ == "OK"
    return port


@pytest.fixture
def alice(qel, trusted_env, flat_alice):
    return qel.use_account("work", "127.0.0.1", flat_alice, "alice@example.test", "alice-pw", trusted_env)


def listed_subjects(result):
    assert result.returncode == 0, result.stdout + result.stderr
    return {s for s in CONTENT.values() if re.search(rf"\b{s}\b", result.stdout)}


@pytest.mark.parametrize("typed,subject", [
    ("sent", "gesendet-one"),
    ("SENT", "gesendet-one"),
    ("gesendet", "gesendet-one"),
    ("trash", "papierkorb-one"),
    ("Corbeille", "papierkorb-one"),
    ("spam", "junk-one"),
    ("junk", "junk-one"),
    ("drafts", "entwurf-one"),
    ("Consent forms", "consent-one"),   # its own name still finds it
    ("INBOX.Old Trash", "old-trash-one"),
])
def test_a_role_is_the_exact_usual_name_never_a_part(alice, typed, subject):
    assert listed_subjects(alice.run("list", "-f", typed)) == {subject}


@pytest.mark.parametrize("typed", ["Sent Items", "Deleted Items", "INBOX.Sent", "INBOX.Trash", "Junk Email"])
def test_a_full_name_the_server_lacks_is_no_role(alice, typed):
    """Each is some server's name of a role's folder; this one has none by that name."""
    result = alice.run("list", "-f", typed)
    assert result.returncode == 1, result.stdout
    assert f"Folder '{typed}' does not exist on this account." in result.stderr
    assert not subjects_in(result)


def test_the_cache_resolves_roles_by_the_same_rule(alice):
    assert alice.run("sync", "-f", "sent").returncode == 0
    assert listed_subjects(alice.run("list", "-f", "sent", "-O")) == {"gesendet-one"}
    assert listed_subjects(alice.run("list", "-f", "gesendet", "-O")) == {"gesendet-one"}


def subjects_in(result):
    return {s for s in CONTENT.values() if re.search(rf"\b{s}\b", result.stdout)}


def test_every_command_gives_a_folder_the_same_role(alice):
    """Trash and Spam by their names alone ("Papierkorb", "Junk E-mail") are left out of the
    active mail by conversations and both searches, as delete and -f take them; a name that
    merely holds the word ("Old Trash", "Spam Reports") is active mail everywhere."""
    assert alice.run("sync", "--all-folders").returncode == 0
    active = {"consent-one", "gesendet-one", "old-trash-one", "reports-one", "entwurf-one"}
    for args in (["search", "--all-folders", "-n", "50"], ["search", "--all-folders", "-n", "50", "-O"],
                 ["conversations", "-n", "50"], ["conversations", "-n", "50", "-O"]):
        result = alice.run(*args, "--json")
        assert result.returncode == 0, (args, result.stderr)
        assert subjects_in(result) == active, args
    with_spam = alice.run("search", "--all-folders", "--include-spam", "-n", "50", "-O", "--json")
    assert subjects_in(with_spam) == active | {"junk-one"}


def test_json_folder_names_are_decoded_and_taken_back(alice):
    folders = alice.run("folders", "--json")
    assert folders.returncode == 0, folders.stderr
    names = json.loads(folders.stdout)
    assert "INBOX.Entw\u00fcrfe" in names and not any("&" in name for name in names)
    listed = alice.run("list", "-f", "drafts", "--json")
    assert listed.returncode == 0, listed.stderr
    assert [row["folder"] for row in json.loads(listed.stdout)] == ["INBOX.Entw\u00fcrfe"]
    again = alice.run("list", "-f", "INBOX.Entw\u00fcrfe", "--json")
    assert [row["subject"] for row in json.loads(again.stdout)] == ["entwurf-one"]
    found = alice.run("search", "-f", "INBOX.Entw\u00fcrfe", "--subject", "entwurf", "--json")
    assert [row["folder"] for row in json.loads(found.stdout)] == ["INBOX.Entw\u00fcrfe"]
    assert "Folder:  INBOX.Gesendete Objekte\n" in alice.run("list", "-f", "sent").stdout


@pytest.fixture
def carol(qel, trusted_env, test_servers):
    port = int(test_servers.env["QEL_TEST_FLAT_IMAPS_PORT"])
    context = ssl.create_default_context(cafile=test_servers.env["QEL_TEST_CA_FILE"])

    def session():
        imap = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=context)
        imap.login("carol@example.test", "carol-pw")
        return imap

    with session() as imap:
        for minute, (folder, subject) in enumerate({"INBOX.Sent": "sent-one",
                                                    '"INBOX.Gesendete Objekte"': "gesendet-one"}.items()):
            imap.create(folder)  # already there for a later test
            assert imap.append(folder, "()", None, MESSAGE.format(subject=subject, minute=minute).encode())[0] == "OK"
    account = qel.use_account("work", "127.0.0.1", port, "carol@example.test", "carol-pw", trusted_env)
    account.session = session
    return account


def test_each_listing_replaces_the_cached_one(carol):
    assert carol.run("sync", "--all-folders").returncode == 0
    assert "sent-one" in carol.run("list", "-f", "sent", "-O").stdout
    with carol.session() as imap:
        assert imap.delete("INBOX.Sent")[0] == "OK"
    folders = carol.run("folders")
    assert folders.returncode == 0, folders.stderr
    assert "INBOX.Sent\n" not in folders.stdout and "INBOX.Gesendete Objekte\n" in folders.stdout
    for offline in ([], ["-O"]):
        listed = carol.run("list", "-f", "sent", *offline)
        assert listed.returncode == 0, listed.stderr
        assert "gesendet-one" in listed.stdout and "sent-one" not in listed.stdout
    # The folder's rows left with it: nothing of it is searched offline.
    assert "sent-one" not in carol.run("search", "--all-folders", "-O", "--json").stdout
    # The heading names the folder used, an empty one too, not the typed name.
    with carol.session() as imap:
        imap.create("INBOX.Papierkorb")
    assert carol.run("folders").returncode == 0
    assert "Folder:  INBOX.Papierkorb\n" in carol.run("list", "-f", "trash").stdout


@pytest.mark.parametrize("offline", [[], ["-O"]])
def test_an_unknown_folder_is_named_with_the_way_to_the_others(carol, offline):
    assert carol.run("folders").returncode == 0
    result = carol.run("list", "-f", "Nirgendwo", *offline)
    assert result.returncode == 1
    assert "Nirgendwo" in result.stderr and "qel folders" in result.stderr
    assert "secs" not in result.stderr and "NO " not in result.stderr


def test_a_role_the_server_refuses_is_looked_up_again(carol):
    """The cache placed "sent" on INBOX.Sent; another client deletes it. The next listing by the
    role finds the folder that has it now without `qel folders`, and records the listing."""
    first = carol.run("list", "-f", "sent")
    assert first.returncode == 0 and "sent-one" in first.stdout, first.stderr
    with carol.session() as imap:
        assert imap.delete("INBOX.Sent")[0] == "OK"
    for args in (["list", "-f", "sent"], ["senders", "-f", "sent"], ["list", "-f", "sent", "-O"]):
        again = carol.run(*args)
        assert again.returncode == 0, (args, again.stderr)
        assert "does not exist" not in again.stderr, args
    listed = carol.run("list", "-f", "sent")
    assert "Folder:  INBOX.Gesendete Objekte\n" in listed.stdout
    assert "gesendet-one" in listed.stdout and "sent-one" not in listed.stdout
