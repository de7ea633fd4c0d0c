"""Folders an account lacks or cannot open, on dave's mailboxes of both loopback Dovecots: a
delete without a Trash folder and a send without a Sent folder say what they do, kept copies are
filed once a Sent folder is there, and folders the server lists only as parents ("[Gmail]") are
marked and named. Every message names folders decoded ("Éléments envoyés", "Bücher")."""
import imaplib
import json
import re
import ssl
import time

import pytest

MESSAGE = ("From: Ann <ann@example.test>\r\nTo: dave@example.test\r\nSubject: {subject}\r\n"
           "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\nMessage-ID: <{subject}@example.test>\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n")

SENT_FR = "INBOX.&AMk-l&AOk-ments envoy&AOk-s"   # INBOX.Éléments envoyés
BOOKS = "INBOX.B&APw-cher"                       # INBOX.Bücher


class Dave:
    """dave's account on one instance, through qel and through Python's imaplib."""

    def __init__(self, qel, env, port):
        self.qel, self.env, self.port = qel, env, port
        self.context = ssl.create_default_context(cafile=env["QEL_TEST_CA_FILE"])

    def configure(self, smtp=False):
        smtp_port = self.env["QEL_TEST_SUBMISSION_PORT"] if smtp else 1
        (self.qel.home / "config").mkdir(exist_ok=True)
        (self.qel.home / "config" / "config.toml").write_text(f"""default_account = "work"

[accounts.work]
imap_host = "localhost"
imap_port = {self.port}
smtp_host = "localhost"
smtp_port = {smtp_port}
username = "dave@example.test"
password = "dave-pw"
""")
        self.qel.env["SSL_CERT_FILE"] = self.env["QEL_TEST_CA_FILE"]
        return self

    def run(self, *args, **kwargs):
        return self.qel.run(*args, **kwargs)

    def session(self):
        imap = imaplib.IMAP4_SSL("127.0.0.1", self.port, ssl_context=self.context)
        imap.login("dave@example.test", "dave-pw")
        return imap

    def folders(self):
        with self.session() as imap:
            _, lines = imap.list()
        return [line.decode() for line in lines if line]

    def drop_folders_but_inbox(self):
        with self.session() as imap:
            _, lines = imap.list()
            names = [re.search(r'"[./]" (.*)$', line.decode()).group(1) for line in lines if line]
            for name in sorted(names, key=len, reverse=True):  # children first
                if name.strip('"') != "INBOX":
                    imap.delete(name if name.startswith('"') else f'"{name}"')

    def create(self, *names):
        with self.session() as imap:
            for name in names:
                assert imap.create(f'"{name}"')[0] == "OK", name

    def append(self, folder, subject):
        with self.session() as imap:
            typ, data = imap.append(f'"{folder}"', "()", None, MESSAGE.format(subject=subject).encode())
            assert typ == "OK"
            return int(re.search(rb"APPENDUID \d+ (\d+)", data[0]).group(1))

    def subjects(self, folder):
        with self.session() as imap:
            typ, count = imap.select(f'"{folder}"', readonly=True)
            if typ != "OK":
                return None
            if count[0] == b"0":
                return []
            _, data = imap.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            return [part[1].decode().strip().removeprefix("Subject: ") for part in data if isinstance(part, tuple)]


@pytest.fixture
def flat_dave(qel, test_servers):
    """dave on the instance that marks no folder, with nothing but INBOX."""
    dave = Dave(qel, test_servers.env, int(test_servers.env["QEL_TEST_FLAT_IMAPS_PORT"]))
    dave.drop_folders_but_inbox()
    return dave


@pytest.fixture
def gmail_dave(qel, test_servers):
    """dave on the instance with special-use marks, in a Gmail layout: "[Gmail]" is only a parent."""
    dave = Dave(qel, test_servers.env, int(test_servers.env["QEL_TEST_IMAPS_PORT"]))
    dave.drop_folders_but_inbox()
    dave.create("[Gmail]/All Mail", "[Gmail]/Starred")
    return dave.configure()


def test_a_delete_without_a_trash_folder_says_it_is_for_good(flat_dave):
    """No Trash folder, only "Papierkorb" as the parent of another: the role is never the parent,
    and the question and the result say the message goes for good."""
    dave = flat_dave.configure()
    dave.create("INBOX.Papierkorb.Alt", BOOKS)
    assert any("INBOX.Papierkorb" in line and "\\Noselect" in line for line in dave.folders())
    uid = dave.append(BOOKS, "for-good")

    declined = dave.run("delete", str(uid), "-f", "INBOX.Bücher", input="n\n")
    assert declined.returncode == 0, declined.stderr
    assert "  This account has no Trash folder: the following email will be deleted for good.\n" \
           "  Folder:   INBOX.Bücher\n" in declined.stdout
    assert declined.stdout.endswith("Are you sure you want to delete this email for good? [y/N]: Deletion aborted.\n")
    assert dave.subjects(BOOKS) == ["for-good"]

    done = dave.run("delete", str(uid), "-f", "INBOX.Bücher", "-y")
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith('with subject "for-good" was deleted for good from folder INBOX.Bücher: the account '
                                "has no Trash folder to keep it in.\n")
    assert dave.subjects(BOOKS) == []
    assert dave.subjects("INBOX.Papierkorb.Alt") == []
    listed = dave.run("list", "-f", "trash")
    assert listed.returncode == 1 and "only holds other folders" not in listed.stderr

    # A Trash folder once there: a delete is a move again, said as before.
    dave.create("INBOX.Papierkorb")
    uid = dave.append(BOOKS, "to-trash")
    moved = dave.run("delete", str(uid), "-f", "INBOX.Bücher", "-y")
    assert moved.stdout.endswith('with subject "to-trash" was successfully deleted from folder INBOX.Bücher.\n')
    assert dave.subjects("INBOX.Papierkorb") == ["to-trash"]


def test_a_send_without_a_sent_folder_keeps_the_copy_until_there_is_one(flat_dave, test_servers):
    dave = flat_dave.configure(smtp=True)
    data = dave.qel.home / "data"
    subjects = [f"kept {n} {time.time_ns()}" for n in range(3)]
    for subject in subjects[:2]:
        sent = dave.run("-y", "send", "--to", "bob@example.test", "--subject", subject, "--body", "x")
        assert sent.returncode == 0, sent.stderr
        assert "Saving a copy in the Sent folder... Not saved: the account has no Sent folder.\n" in sent.stdout
        assert "no Sent folder to keep a copy in. The copy is kept in " in sent.stderr
        assert "create a folder named 'INBOX.Sent' and the account's next sync or send files it there." in sent.stderr
        assert "select" not in sent.stderr and "NO " not in sent.stderr
    kept = sorted(data.glob("sent_*.eml"))
    assert len(kept) == 2
    assert not any("Sent" in line for line in dave.folders())  # none was made behind the user's back

    # A sync says once what waits, and why.
    waiting = dave.run("sync")
    assert re.search(r"2 kept sent message\(s\) wait in .*: the account has no Sent folder\. Create a folder named "
                     r"'INBOX\.Sent' and the next sync or send files them there\.", waiting.stdout + waiting.stderr)
    assert sorted(data.glob("sent_*.eml")) == kept

    dave.create(SENT_FR)
    synced = dave.run("sync")
    assert synced.returncode == 0, synced.stderr
    assert "Filed 2 kept sent message(s) in 'INBOX.Éléments envoyés'." in synced.stdout + synced.stderr
    assert list(data.glob("sent_*.eml")) == []
    assert set(subjects[:2]) <= set(dave.subjects(SENT_FR))

    sent = dave.run("-y", "send", "--to", "bob@example.test", "--subject", subjects[2], "--body", "x")
    assert "Saving a copy in the Sent folder... Done: saved in 'INBOX.Éléments envoyés'.\n" in sent.stdout
    assert "&A" not in sent.stdout + sent.stderr


def test_parent_only_folders_are_marked_and_named(gmail_dave):
    dave = gmail_dave
    listed = dave.run("folders", "--json")
    assert listed.returncode == 0, listed.stderr
    folders = json.loads(listed.stdout)
    assert {"name": "[Gmail]", "selectable": False} in folders
    assert "[Gmail]/All Mail" in folders and "INBOX" in folders
    assert "[Gmail]\t(only holds other folders)\n" in dave.run("folders").stdout
    assert "[Gmail]\t(only holds other folders)\n" in dave.run("folders", "-O").stdout  # as the cache keeps it

    for args in (["list", "-f", "[Gmail]"], ["list", "-f", "[Gmail]", "-O"],
                 ["search", "-f", "[Gmail]", "--subject", "x"], ["sync", "-f", "[Gmail]"]):
        refused = dave.run(*args)
        assert refused.returncode == 1, args
        assert "'[Gmail]' only holds other folders" in refused.stderr, (args, refused.stderr)
        assert "NO " not in refused.stderr and "secs" not in refused.stderr, args
    # Synchronising everything leaves the parent out instead of failing on it.
    everything = dave.run("sync", "--all-folders")
    assert everything.returncode == 0, everything.stderr


# --- One folder resolver for every command that takes -f ----------------------------------------

MISSING = "Folder '{}' does not exist on this account. Run 'qel folders' to view available folders."
PARENT = "'{}' only holds other folders; it has no messages of its own."

# Each command that takes -f, as run on folder {f} and UID 1 (every folder here is new, so its
# first message has UID 1), and whether it has an offline form.
COMMANDS = {
    "sync": (["sync", "-f", "{f}"], False),
    "list": (["list", "-f", "{f}"], True),
    "search": (["search", "-f", "{f}", "--subject", "one"], True),
    "senders": (["senders", "-f", "{f}"], True),
    "conversations": (["conversations", "-f", "{f}"], True),
    "read": (["read", "1", "-f", "{f}"], True),
    "flag": (["flag", "1", "-f", "{f}", "--star", "-y"], False),
    "delete": (["delete", "1", "-f", "{f}", "-y"], False),
}


@pytest.fixture
def synced_dave(flat_dave):
    """dave with a Sent folder by two names, a project folder and a parent-only "Papierkorb", all
    synced with their bodies; then INBOX.Sent and INBOX.Projects are deleted by another client."""
    dave = flat_dave.configure(smtp=True)
    dave.create("INBOX.Sent", "INBOX.Gesendet", "INBOX.Projects", "INBOX.Papierkorb.Alt")
    for folder, subject in (("INBOX.Sent", "sent-one"), ("INBOX.Gesendet", "gesendet-one"),
                            ("INBOX.Projects", "project-one")):
        assert dave.append(folder, subject) == 1
    synced = dave.run("sync", "--all-folders")
    assert synced.returncode == 0, synced.stderr
    for folder in ("sent", "INBOX.Projects"):  # the cache places "sent" on INBOX.Sent
        shown = dave.run("read", "1", "-f", folder)
        assert shown.returncode == 0, shown.stderr
    with dave.session() as imap:
        for folder in ("INBOX.Sent", "INBOX.Projects"):
            assert imap.delete(folder)[0] == "OK"
    return dave


def run_on(dave, command, folder, offline=False):
    args, _ = COMMANDS[command]
    return dave.run(*[word.format(f=folder) for word in args], *(["-O"] if offline else []))


def refused(result, text, args):
    assert result.returncode == 1, (args, result.stdout)
    assert text in result.stderr, (args, result.stderr)
    assert "NO " not in result.stderr and "secs" not in result.stderr, (args, result.stderr)
    for cached in ("project-one", "sent-one", "other-one"):  # nothing of a folder the server lost is shown
        assert cached not in result.stdout, (args, result.stdout)


@pytest.mark.parametrize("command", list(COMMANDS))
def test_every_command_resolves_a_folder_the_same_way(synced_dave, command):
    dave = synced_dave
    # A folder deleted on the server whose mail is cached: said, never shown as if nothing happened.
    deleted = run_on(dave, command, "INBOX.Projects")
    refused(deleted, MISSING.format("INBOX.Projects"), (command, "deleted"))
    # The Sent folder's full name, once its folder is gone, names no other folder of the role.
    refused(run_on(dave, command, "INBOX.Sent"), MISSING.format("INBOX.Sent"), (command, "deleted Sent"))
    # A role the server refuses (its folder is gone) is looked up again in a fresh listing, and the
    # lines name the folder used.
    role = run_on(dave, command, "sent")
    assert role.returncode == 0, (command, role.stderr)
    assert "does not exist" not in role.stderr
    if command in ("sync", "list", "flag", "delete", "senders", "conversations"):
        assert "INBOX.Gesendet" in role.stdout and "'sent'" not in role.stdout, (command, role.stdout)
    if command in ("flag", "delete"):  # every line names the folder found, the first one too
        assert "Verifying email 1 exists in INBOX.Gesendet...\n" in role.stdout, (command, role.stdout)
        assert "INBOX.Sent" not in role.stdout, (command, role.stdout)
    if command in ("search", "conversations", "read", "list"):
        assert "gesendet-one" in role.stdout and "sent-one" not in role.stdout, (command, role.stdout)
    if command == "flag":
        assert "\\Flagged" in flag_line(dave, "INBOX.Gesendet")
    if command == "delete":
        assert dave.subjects("INBOX.Gesendet") == []

    _, offline_form = COMMANDS[command]
    # Offline the cache's last listing judges: one taken now no longer holds INBOX.Projects.
    assert dave.run("folders").returncode == 0
    for offline in ([False, True] if offline_form else [False]):
        for typed, text in (("Nirgendwo", MISSING.format("Nirgendwo")), ("INBOX.Projcts", MISSING.format("INBOX.Projcts")),
                            ("INBOX.Papierkorb", PARENT.format("INBOX.Papierkorb")),
                            ("INBOX.Projects", MISSING.format("INBOX.Projects")),
                            ("INBOX.Sent", MISSING.format("INBOX.Sent"))):
            refused(run_on(dave, command, typed, offline), text, (command, typed, offline))
    if command in ("sync", "list"):  # --json: the same error as its one object, status 1, no empty result
        args, _ = COMMANDS[command]
        as_json = dave.run(*[w.format(f="Projcts") for w in args], "--json")
        assert as_json.returncode == 1, as_json.stdout
        assert json.loads(as_json.stdout) == {"error": MISSING.format("Projcts"), "kind": "folder_missing",
                                              "status": "error"}
        assert MISSING.format("Projcts") in as_json.stderr


def test_senders_and_conversations_name_the_folder_found(synced_dave):
    dave = synced_dave
    assert dave.run("folders").returncode == 0
    for offline in ([], ["-O"]):
        senders = dave.run("senders", "-f", "sent", *offline)
        assert senders.returncode == 0, senders.stderr
        assert "Folder:  INBOX.Gesendet" in senders.stdout, senders.stdout
        conversations = dave.run("conversations", "-f", "sent", *offline)
        assert "Conversations: folder 'INBOX.Gesendet'\n" in conversations.stdout, conversations.stdout
        as_json = json.loads(dave.run("senders", "-f", "sent", "--json", *offline).stdout)
        assert [sender["folder"] for sender in as_json] == ["INBOX.Gesendet"], as_json
        threads = json.loads(dave.run("conversations", "-f", "sent", "--json", *offline).stdout)
        assert [thread["folders"] for thread in threads] == [["INBOX.Gesendet"]], threads


# Storage takes -f through the same resolver, against the cache's last listing.
STORAGE = [
    (["status", "-f", "Snet"], 1, MISSING.format("Snet")),
    (["prune-bodies", "-f", "Snet", "--all", "-y"], 1, MISSING.format("Snet")),
    (["purge-all", "-f", "Snet", "-y"], 1, MISSING.format("Snet")),
    (["status", "-f", "INBOX.Papierkorb"], 1, PARENT.format("INBOX.Papierkorb")),
    (["prune-bodies", "-f", "INBOX.Papierkorb", "--all", "-y"], 1, PARENT.format("INBOX.Papierkorb")),
    (["status", "-f", "INBOX.Sent"], 1, MISSING.format("INBOX.Sent")),
    (["status", "-f", "sent"], 0, "INBOX.Gesendet"),
    (["status", "-f", "sent", "--json"], 0, '"folder": "INBOX.Gesendet"'),
]


def test_storage_resolves_its_folder_as_every_command(synced_dave):
    dave = synced_dave
    assert dave.run("folders").returncode == 0  # the listing without INBOX.Sent
    for args, status, text in STORAGE:
        result = dave.run("storage", *args)
        assert result.returncode == status, (args, result.stdout, result.stderr)
        assert text in (result.stderr if status else result.stdout), (args, result.stdout, result.stderr)
        if status:
            assert "No folder metadata" not in result.stdout and "matched" not in result.stdout, args
    # A prune of the role's folder evicts that folder's body, and only it.
    pruned = dave.run("storage", "prune-bodies", "-f", "sent", "--all", "--include-unread", "-y", "--json")
    assert pruned.returncode == 0, pruned.stderr
    assert [f["folder"] for f in json.loads(pruned.stdout)["folders"]] == ["INBOX.Gesendet"], pruned.stdout


LAYOUTS = {  # the folder another client deletes, and the one that then has its role
    "flat": ("QEL_TEST_FLAT_IMAPS_PORT", "INBOX.Sent Mail", SENT_FR),
    "gmail": ("QEL_TEST_IMAPS_PORT", "[Gmail]/Sent Mail", "Sent"),
}


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_a_folder_typed_in_full_names_that_folder_only(qel, test_servers, layout):
    """A Sent folder by a usual name is deleted by another client; another folder has the role
    now, holding a message of the same UID. The old name typed in full is refused by every
    command, before and after the next listing, online and offline: nothing of the other folder
    is read, flagged or deleted. The role word finds the other folder."""
    port, gone, other = LAYOUTS[layout]
    dave = Dave(qel, test_servers.env, int(test_servers.env[port]))
    dave.drop_folders_but_inbox()
    dave.configure(smtp=True)
    dave.create(gone, *([other] if layout == "flat" else []))
    assert dave.append(gone, "gone-one") == 1 and dave.append(other, "other-one") == 1
    assert dave.run("sync", "--all-folders").returncode == 0
    assert "gone-one" in dave.run("read", "1", "-f", gone).stdout
    with dave.session() as imap:
        assert imap.delete(f'"{gone}"')[0] == "OK"
    commands = dict(COMMANDS, reply=(["reply", "1", "-f", "{f}", "--body", "x", "-y"], False),
                    forward=(["forward", "1", "-f", "{f}", "--to", "bob@example.test", "--body", "x", "-y"], False))
    for listing in (False, True):
        if listing:
            assert dave.run("folders").returncode == 0
        for command, (args, offline_form) in commands.items():
            for offline in ([False, True] if offline_form and listing else [False]):
                result = dave.run(*[word.format(f=gone) for word in args], *(["-O"] if offline else []))
                refused(result, MISSING.format(gone), (command, listing, offline))
    assert dave.subjects(other) == ["other-one"]
    assert "\\Flagged" not in flag_line(dave, other)
    found = dave.run("read", "1", "-f", "sent")
    assert found.returncode == 0 and "other-one" in found.stdout, found.stderr


def flag_line(dave, folder):
    with dave.session() as imap:
        imap.select(f'"{folder}"', readonly=True)
        _, data = imap.uid("FETCH", "1", "(FLAGS)")
    return data[0].decode() if data and data[0] else ""


def test_a_send_files_its_copy_in_the_folder_the_role_has_now(synced_dave):
    dave = synced_dave
    sent = dave.run("-y", "send", "--to", "bob@example.test", "--subject", "after the delete", "--body", "x")
    assert sent.returncode == 0, sent.stderr
    assert "Done: saved in 'INBOX.Gesendet'." in sent.stdout
    assert "after the delete" in dave.subjects("INBOX.Gesendet")


# --- A kept Sent copy waiting while the server cannot be reached: one failure, said once ---------

KEPT = ("From: dave@example.test\r\nTo: bob@example.test\r\nSubject: kept\r\n"
        "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\nMessage-ID: <kept-{n}@example.test>\r\n\r\nkept\r\n")


@pytest.mark.parametrize("problem", ["silent", "login refused", "untrusted certificate"])
def test_a_sync_that_cannot_reach_the_server_fails_once(flat_dave, test_servers, problem):
    dave = flat_dave.configure()
    data = dave.qel.home / "data"
    data.mkdir(exist_ok=True)
    kept = data / "sent_20240305_100000.eml"
    content = KEPT.format(n=time.time_ns()).encode()
    kept.write_bytes(content)
    config = dave.qel.home / "config" / "config.toml"
    text = config.read_text() + "timeout = 3\n"
    if problem == "silent":
        text = text.replace(f"imap_port = {dave.port}", f"imap_port = {test_servers.env['QEL_TEST_SCRIPTED_SILENT_PORT']}")
        text = text.replace('imap_host = "localhost"', 'imap_host = "127.0.0.1"')
    elif problem == "login refused":
        text = text.replace('password = "dave-pw"', 'password = "wrong-pw"')
    else:
        del dave.qel.env["SSL_CERT_FILE"]
    config.write_text(text)

    started = time.monotonic()
    synced = dave.run("sync")
    elapsed = time.monotonic() - started
    assert synced.returncode == 1, synced.stdout
    assert elapsed < 5, elapsed  # one time-out of 3 s at most, never two
    said = synced.stdout + synced.stderr
    assert "\ufffd" not in said
    assert "Could not file the kept" not in said  # the sync's own failure is the one message
    if problem == "login refused":
        assert said.count("To store a new password for this account: qel account edit work --password-stdin") == 1
        assert "\n\nTo store a new password" in synced.stderr  # its line breaks intact
    if problem == "untrusted certificate":
        assert said.count("certificate") >= 1 and len(synced.stderr.strip().splitlines()) <= 6, synced.stderr
    assert kept.read_bytes() == content  # it waits, untouched, for the next sync


def test_a_read_of_a_cached_message_names_a_refused_login(flat_dave):
    dave = flat_dave.configure()
    uid = str(dave.append("INBOX", "cached-one"))
    assert dave.run("read", uid).returncode == 0  # its body is cached
    config = dave.qel.home / "config" / "config.toml"
    config.write_text(config.read_text().replace('password = "dave-pw"', 'password = "wrong-pw"'))
    shown = dave.run("read", uid)
    assert shown.returncode == 0, shown.stderr
    assert "cached-one" in shown.stdout
    assert shown.stderr.startswith(f"[offline] Login refused by localhost:{dave.port}: ")
    # The cause's line, then its remedy, each once.
    cause, remedy = shown.stderr.splitlines()
    assert cause.endswith(". Displaying cached mail.")
    assert remedy == "To store a new password for this account: qel account edit work --password-stdin"
