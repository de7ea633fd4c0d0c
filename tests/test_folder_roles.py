"""Folder roles on a server that marks no folder (the second, "flat" instance: personal
namespace "INBOX.", no SPECIAL-USE): a role is an exact usual name of the role, in any language
and letter case, below the prefix, never a name that merely holds the word.

Works on alice's account of that instance, filled once by the module fixture."""
import imaplib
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
    ("Sent Items", "gesendet-one"),
    ("trash", "papierkorb-one"),
    ("Deleted Items", "papierkorb-one"),
    ("spam", "junk-one"),
    ("junk", "junk-one"),
    ("drafts", "entwurf-one"),
    ("Consent forms", "consent-one"),   # its own name still finds it
    ("INBOX.Old Trash", "old-trash-one"),
])
def test_a_role_is_the_exact_usual_name_never_a_part(alice, typed, subject):
    assert listed_subjects(alice.run("list", "-f", typed)) == {subject}


def test_the_cache_resolves_roles_by_the_same_rule(alice):
    assert alice.run("sync", "-f", "sent").returncode == 0
    assert listed_subjects(alice.run("list", "-f", "sent", "-O")) == {"gesendet-one"}
    assert listed_subjects(alice.run("list", "-f", "gesendet", "-O")) == {"gesendet-one"}
