"""Black-box tests of `search`, `senders` and `conversations` as a user runs them: answered from
the cache (filled directly, as a sync would leave it), in the plain, decorated and JSON layouts,
with the cache fallback when the server cannot be reached; and against the loopback Dovecot once
the IMAP connection is available in the build."""
import imaplib
import json
import pathlib
import sqlite3
import ssl
import time

import pytest

CONFIG = """default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = {port}
smtp_host = "127.0.0.1"
smtp_port = 1
username = "{user}"
password = "{password}"
"""

COLUMNS = ("folder_name", "uid", "subject", "sender", "sender_email", "date_timestamp", "read", "starred",
           "has_body", "list_unsubscribe", "to_recipients", "cc_recipients", "message_id", "in_reply_to",
           "references_header", "thread_id")

# folder, uid, subject, sender, address, date, read, starred, unsubscribe, to, message-id, in-reply-to
ROWS = [
    ("INBOX", 1, "Plans for Friday", "Alice <alice@corp.example>", "alice@corp.example", 1700000000, 0, 0,
     None, "me@example.org", "<p1@corp>", None),
    ("INBOX", 2, "Re: Plans for Friday", "Bob <bob@home.example>", "bob@home.example", 1700000600, 1, 1,
     None, "me@example.org", "<p2@home>", "<p1@corp>"),
    ("INBOX", 3, "Weekly digest", "News <news@list.example>", "news@list.example", 1700001200, 1, 0,
     "<mailto:unsub@list.example>", "me@example.org", "<n1@list>", None),
    ("INBOX", 4, "\u00dcbersicht", "Z\u00f6e <zoe@corp.example>", "zoe@corp.example", 1700001800, 0, 0,
     None, "me@example.org", "<z1@corp>", None),
    ("Junk", 5, "Cheap plans", "Spammer <s@spam.example>", "s@spam.example", 1700002400, 0, 0,
     None, "me@example.org", "<s1@spam>", None),
    ("Trash", 6, "Old plans", "Alice <alice@corp.example>", "alice@corp.example", 1700003000, 1, 0,
     None, "me@example.org", "<t1@corp>", None),
]


def write_config(qel, port=1, user="me@example.org", password="x"):
    config_dir = qel.home / "config"
    config_dir.mkdir(exist_ok=True)
    (config_dir / "config.toml").write_text(CONFIG.format(port=port, user=user, password=password))


@pytest.fixture
def cached(qel):
    """An account whose server is unreachable and whose cache holds ROWS."""
    write_config(qel)
    r = qel.run("search", "-O", "--json")  # creates the cache
    assert r.returncode == 0, r.stderr
    assert r.stdout == "[]\n"
    db_path = next((qel.home / "cache").rglob("cache.db"))
    with sqlite3.connect(db_path) as db:
        for row in ROWS:
            folder, uid, subject, sender, address, date, read, starred, unsub, to, mid, irt = row
            db.execute(f"INSERT INTO emails ({', '.join(COLUMNS)}) VALUES ({', '.join('?' * len(COLUMNS))})",
                       (folder, uid, subject, sender, address, date, read, starred, 0, unsub, to, None, mid, irt,
                        irt, None))
    return qel


def uids(stdout):
    return [m["uid"] for m in json.loads(stdout)]


def test_search_from_the_cache(cached):
    qel = cached
    assert uids(qel.run("search", "-O", "--json").stdout) == [4, 3, 2, 1]
    assert uids(qel.run("search", "-O", "plans", "--json").stdout) == [2, 1]
    assert uids(qel.run("search", "-O", "plans", "--include-spam", "--json").stdout) == [5, 2, 1]
    assert uids(qel.run("search", "-O", "plans", "--all-folders", "--json").stdout) == [2, 1]  # no trash
    assert uids(qel.run("search", "-O", "--subject", "\u00fcbersicht", "--json").stdout) == [4]
    assert uids(qel.run("search", "-O", "--unread", "--sender", "corp", "--json").stdout) == [4, 1]
    assert uids(qel.run("search", "-O", "-f", "junk, inbox", "--starred", "--json").stdout) == [2]
    assert uids(qel.run("search", "-O", "--since", "2023-11-14", "--before", "14-Nov-2023", "--json").stdout) == []
    # "%" and "_" are matched as typed, as the server matches them, never as wildcards.
    assert uids(qel.run("search", "-O", "--subject", "p_ans", "--json").stdout) == []
    assert uids(qel.run("search", "-O", "--subject", "Pl%Fri", "--json").stdout) == []
    assert uids(qel.run("search", "-O", "--sender", "a_ice", "--json").stdout) == []
    assert uids(qel.run("search", "-O", "--subject", "plans for", "--json").stdout) == [2, 1]

    plain = qel.run("search", "-O", "plans", "-f", "INBOX,Trash")
    assert plain.returncode == 0, plain.stderr
    lines = plain.stdout.splitlines()
    assert lines[:4] == ["Account: work (me@example.org) (default)", "Folders: INBOX, Trash",
                         "Filter:  Query: 'plans'",
                         "Showing: Latest 3 matching emails. Use -n option to display more."]
    assert lines[5].split() == ["UID", "Folder", "Status", "Sender", "Subject", "Date"]
    assert lines[6].startswith("6    Trash")

    color = qel.run("search", "-O", "plans", "-n", "2", env={"CLICOLOR_FORCE": "1"})
    assert "\u256d\u2500 work (me@example.org) \u00b7 INBOX \u00b7 Query: 'plans'" in color.stdout
    assert "Showing latest 2 emails \u00b7 Use -n to expand" in color.stdout


def test_search_errors_and_fallback(cached):
    qel = cached
    missing = qel.run("search", "-O", "-f", "Nowhere")
    assert missing.returncode == 1
    assert missing.stderr == ("Folder 'Nowhere' does not exist in local cache. "
                              "Run 'qel storage' to view cached folders.\n")
    bad_date = qel.run("search", "-O", "--since", "yesterday", "--json")
    assert bad_date.returncode == 1 and json.loads(bad_date.stdout)["kind"] == "usage"
    assert "--since" in bad_date.stderr
    # The server cannot be reached: the cache answers, and says so...
    online = qel.run("search", "plans", "--json", "--debug")
    assert online.returncode == 0, online.stderr
    assert uids(online.stdout) == [2, 1]
    assert {e["fallback"]["kind"] for e in json.loads(online.stdout)} == {"connection_lost"}
    assert "online search failed (" in online.stderr and "found 2 results in local cache fallback" in online.stderr
    assert "[offline] Connection refused by 127.0.0.1:1. Displaying cached mail.\n" in online.stderr
    # ...also when nothing it holds matches: offline is offline whatever it finds...
    for args in (["nothing-like-this"], ["nothing-like-this", "-f", "Junk"], ["nothing-like-this", "--all-folders"]):
        none = qel.run("search", *args)
        assert none.returncode == 0, none.stderr
        assert none.stderr == "[offline] Connection refused by 127.0.0.1:1. Displaying cached mail.\n"
        assert "No emails found matching search criteria." in none.stdout
        assert qel.run("search", *args, "--json").stdout == "[]\n"
    # ...but where the cache holds nothing of the folder, the failure to connect is the answer.
    nowhere = qel.run("search", "-f", "Nowhere", "--json")
    assert nowhere.returncode == 1 and json.loads(nowhere.stdout)["kind"] == "connection_lost"
    assert "Connection refused" in nowhere.stderr


def test_senders_from_the_cache(cached):
    qel = cached
    senders = json.loads(qel.run("senders", "-O", "--json").stdout)
    assert [s["sender_email"] for s in senders] == ["zoe@corp.example", "news@list.example", "bob@home.example",
                                                    "alice@corp.example"]
    assert list(senders[0]) == ["sender", "sender_email", "organization", "email_count", "unread_count",
                                "newsletter_count", "is_newsletter", "is_mixed", "latest_timestamp",
                                "latest_subject", "emails", "folder", "source"]
    assert {s["folder"] for s in senders} == {"INBOX"}
    assert all(s["source"] == "cache" and "fallback" not in s for s in senders)
    assert senders[1]["is_newsletter"] and senders[0]["organization"] == "corp.example"
    counted = json.loads(qel.run("senders", "-O", "--sort", "unread", "-n", "2", "--json").stdout)
    assert [s["sender_email"] for s in counted] == ["zoe@corp.example", "alice@corp.example"]

    plain = qel.run("senders", "-O", "-f", "Trash")
    lines = plain.stdout.splitlines()
    assert lines[:4] == ["Account: work (me@example.org) (default)", "Folder:  Trash", "Sort:    recent",
                         "Showing: Top 1 sender scanned from last 1 email. Use -n and -s options for more."]
    assert lines[5].split()[:4] == ["Sender", "Total", "Unread", "Type"]
    assert lines[6].startswith("Alice <alice@corp.example>  1")

    color = qel.run("senders", "-O", env={"CLICOLOR_FORCE": "1"})
    assert "Top 4 senders scanned from 4 emails" in color.stdout
    assert qel.run("senders", "-O", "-n", "0", "--json").stdout == "[]\n"


def test_senders_load_icu_only_for_an_address_beyond_ascii(cached, tmp_path):
    """Names are trimmed of Unicode white space without ICU, so an offline sender list of ASCII
    addresses starts without it; an address beyond ASCII loads it to match letter case, and fails
    the run when it cannot be loaded."""
    qel = cached

    def senders(*args, env=None):
        r = qel.run("senders", "-O", "--json", *args, env=env)
        return r, json.loads(r.stdout) if r.returncode == 0 else None

    def libraries(name):
        r = qel.run("senders", "-O", "--json", env={"LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": str(tmp_path / name)})
        assert r.returncode == 0, r.stderr
        return "".join(p.read_text() for p in tmp_path.glob(name + ".*"))

    assert "libicu" not in libraries("ascii")  # "Zöe" is a name beyond ASCII
    db_path = next((qel.home / "cache").rglob("cache.db"))
    with sqlite3.connect(db_path) as db:
        for uid, sender, address in [(7, "\u3000J\u00f6rg M\u00fcller\u00a0 <J\u00d6RG@b\u00fccher.example>",
                                      "J\u00d6RG@b\u00fccher.example"),
                                     (8, "J\u00f6rg M\u00fcller <j\u00f6rg@b\u00fccher.example>",
                                      "j\u00f6rg@b\u00fccher.example")]:
            db.execute(f"INSERT INTO emails ({', '.join(COLUMNS)}) VALUES ({', '.join('?' * len(COLUMNS))})",
                       ("INBOX", uid, "Hallo", sender, address, 1700005000 - uid, 0, 0, 0, None, None, None, None,
                        None, None, None))
    assert "libicuuc" in libraries("beyond")
    _, listed = senders()
    assert [(s["sender"], s["sender_email"], s["email_count"]) for s in listed[:1]] == [
        ("J\u00f6rg M\u00fcller", "J\u00d6RG@b\u00fccher.example", 2)]

    # ICU that cannot be loaded (a stand-in without its functions): a folder of ASCII addresses is
    # listed; the address beyond ASCII makes the run fail with the load error.
    libm = next(line.split()[-1] for line in open("/proc/self/maps") if "/libm.so.6" in line or "/libm-" in line)
    fake = tmp_path / "lib"
    fake.mkdir()
    (fake / "libicuuc.so.72").write_bytes(pathlib.Path(libm).read_bytes())
    env = {"LD_LIBRARY_PATH": str(fake)}
    r, trash = senders("-f", "Trash", env=env)
    assert r.returncode == 0 and [s["sender_email"] for s in trash] == ["alice@corp.example"], r.stderr
    r, _ = senders(env=env)
    assert r.returncode == 1
    assert r.stderr.startswith("qel: cannot load libicuuc.so.72: undefined symbol: u_str"), r.stderr


def test_conversations_from_the_cache(cached):
    qel = cached
    conversations = json.loads(qel.run("conversations", "-O", "--json").stdout)
    assert [c["subject"] for c in conversations] == ["\u00dcbersicht", "Weekly digest", "Plans for Friday"]
    assert conversations[2]["message_count"] == 2 and conversations[2]["has_starred"]
    assert "messages" not in conversations[0]
    everything = json.loads(qel.run("conversations", "-O", "--all-folders", "--show-all", "--json").stdout)
    assert len(everything) == 5 and all("messages" in c for c in everything)
    filtered = json.loads(qel.run("conversations", "-O", "-p", " BOB ", "--json").stdout)
    assert [c["subject"] for c in filtered] == ["Plans for Friday"]
    assert json.loads(qel.run("conversations", "-O", "--newsletters-only", "--json").stdout)[0]["is_newsletter"]

    plain = qel.run("conversations", "-O", "--show-all", "-n", "1", "-f", "INBOX")
    lines = plain.stdout.splitlines()
    assert lines[1] == "Conversations: folder 'INBOX'"
    assert lines[2] == "Showing: Latest 1 conversation (scanned 4 emails). Use -n or -s to display more."
    assert lines[4].split()[:3] == ["Thread", "ID", "Participants"]

    # The tree lines of both layouts name each message's folder with its UID.
    color = qel.run("conversations", "-O", "--show-all", "--all-folders", env={"CLICOLOR_FORCE": "1"})
    assert color.returncode == 0, color.stderr
    for place in ("[INBOX #1]", "[INBOX #2]", "[Junk #5]", "[Trash #6]"):
        assert place in color.stdout and place in qel.run("conversations", "-O", "--show-all", "--all-folders").stdout

    # An unreachable server is no error: the cache answers with the offline notice.
    online = qel.run("conversations", "--json", "--debug")
    assert online.returncode == 0, online.stderr
    assert len(json.loads(online.stdout)) == 3
    assert "falling back to" in online.stderr
    assert "[offline] Connection refused by 127.0.0.1:1. Displaying cached mail.\n" in online.stderr

    db_path = next((qel.home / "cache").rglob("cache.db"))
    with sqlite3.connect(db_path) as db:
        ids = [r[0] for r in db.execute("SELECT thread_id FROM emails WHERE folder_name = 'INBOX'")]
    assert all(i and i.startswith("th_") for i in ids)


def test_text_that_is_not_utf8_in_the_cache_is_replaced_in_every_output(cached):
    """Another program wrote bytes into cache.db that UTF-8 forbids: an overlong '/', a surrogate,
    a value above U+10FFFF and a cut-off sequence. Every layout prints valid UTF-8 with U+FFFD."""
    qel = cached
    db_path = next((qel.home / "cache").rglob("cache.db"))
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO emails (folder_name, uid, subject, sender, sender_email, date_timestamp, read, "
                   "starred, has_body) VALUES ('INBOX', 9, CAST(X'4120C0AF20EDA08020F490808020E282' AS TEXT), "
                   "CAST(X'C1BF' AS TEXT), 'odd@corp.example', 1800000000, 0, 0, 0)")
    replaced = "A \ufffd\ufffd \ufffd\ufffd\ufffd \ufffd\ufffd\ufffd\ufffd \ufffd"
    for command in (["list", "-O", "--json"], ["search", "-O", "--json"]):
        r = qel.run(*command)  # decoded as strict UTF-8: invalid output fails here
        assert r.returncode == 0, r.stderr
        newest = json.loads(r.stdout)[0]
        assert newest["uid"] == 9
        assert newest["subject"] == replaced, command
        assert newest["sender"] == "\ufffd\ufffd", command
    plain = qel.run("list", "-O")
    assert plain.returncode == 0, plain.stderr
    assert "A \ufffd\ufffd" in plain.stdout


# --- against the loopback Dovecot ---------------------------------------------------------------

def append(servers, folder, subject, sender, to="alice@example.test", body="Hello", flags="", cc=None, extra=""):
    port = int(servers.env["QEL_TEST_IMAPS_PORT"])
    context = ssl.create_default_context(cafile=servers.env["QEL_TEST_CA_FILE"])
    message = (f"From: {sender}\r\nTo: {to}\r\n" + (f"Cc: {cc}\r\n" if cc else "") + f"Subject: {subject}\r\n"
               f"Date: Tue, 05 Mar 2024 10:00:00 +0000\r\n{extra or f'Message-ID: <{time.time_ns()}@t>'}\r\n\r\n{body}\r\n")
    with imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=context) as imap:
        imap.login("alice@example.test", "alice-pw")
        imap.append(folder, flags or None, '"05-Mar-2024 10:00:00 +0000"', message.encode())


@pytest.fixture
def dovecot(qel, test_servers, trusted_env):
    write_config(qel, port=test_servers.env["QEL_TEST_IMAPS_PORT"], user="alice@example.test",
                 password="alice-pw")
    qel.env.update(trusted_env)
    return qel


def test_search_on_the_server(dovecot, test_servers):
    qel = dovecot
    marker = f"m{time.time_ns()}"
    append(test_servers, "INBOX", f"{marker} inbox", "Carla Jones <carla@corp.example>", body="budget numbers")
    append(test_servers, "Archive", f"{marker} archive", "dan@corp.example", flags="(\\Seen)")
    append(test_servers, "Junk", f"{marker} junk", "spam@spam.example")
    append(test_servers, "INBOX", f"{marker} team", "ops@corp.example", to="Dev Team <dev@corp.example>",
           cc="Erin <erin@corp.example>", flags="(\\Flagged)")

    def subjects(*args):
        r = qel.run("search", *args, "--json")
        assert r.returncode == 0, r.stderr
        return sorted(m["subject"] for m in json.loads(r.stdout))

    inbox = [f"{marker} inbox", f"{marker} team"]
    assert subjects(marker) == inbox
    assert subjects(marker, "-f", "INBOX,Archive") == [f"{marker} archive"] + inbox
    assert subjects(marker, "--all-folders") == [f"{marker} archive"] + inbox
    assert subjects(marker, "--all-folders", "--include-spam") == sorted([f"{marker} archive", f"{marker} junk"] + inbox)
    assert subjects(marker, "--include-spam") == sorted(inbox + [f"{marker} junk"])
    assert subjects(marker, "-f", "spam") == [f"{marker} junk"]  # Junk found by its role
    assert subjects(marker, "-n", "1", "-f", "INBOX,Archive,Junk") == [f"{marker} team"]  # newest, then UID
    assert subjects("--subject", marker, "--recipient", "dev team") == [f"{marker} team"]  # name scan
    assert subjects("--subject", marker, "--participant", "erin") == [f"{marker} team"]
    assert subjects("--subject", marker, "--to", "dev@corp.example") == [f"{marker} team"]
    assert subjects("--subject", marker, "--cc", "erin") == [f"{marker} team"]
    assert subjects("--subject", marker, "--bcc", "erin") == []
    assert subjects("--subject", marker, "--starred") == [f"{marker} team"]
    assert subjects("--subject", marker, "--content", "budget") == [f"{marker} inbox"]
    assert subjects("--subject", marker, "--sender", "carla") == [f"{marker} inbox"]  # name scan
    assert subjects("--subject", marker, "--body", "budget") == [f"{marker} inbox"]
    assert subjects("--subject", marker, "-f", "archive", "--unread") == []
    assert subjects("--subject", marker, "--since", "2024-03-06") == []  # the server's received date
    assert subjects("--subject", marker, "--before", "06-Mar-2024", "-f", "Archive") == [f"{marker} archive"]
    assert subjects("--subject", marker, "--larger", "1M") == []

    missing = qel.run("search", "-f", "Nowhere")
    assert missing.returncode == 1
    assert "does not exist on this account" in missing.stderr

    # What the server returned is now cached.
    assert subjects(marker, "-O") == inbox

    plain = qel.run("search", marker, "-f", "INBOX,Archive")
    assert plain.returncode == 0, plain.stderr
    assert plain.stdout.splitlines()[1] == "Folders: INBOX, Archive"
    rows = plain.stdout.splitlines()[6:]
    assert len(rows) == 3 and any(row.split()[1] == "Archive" for row in rows)


def test_senders_and_conversations_on_the_server(dovecot, test_servers):
    qel = dovecot
    marker = f"c{time.time_ns()}"
    append(test_servers, "Archive", f"{marker} start", "Gina <gina@corp.example>", extra=f"Message-ID: <{marker}@t>")
    append(test_servers, "Archive", f"Re: {marker} start", "Hal <hal@corp.example>", flags="(\\Seen)",
           extra=f"Message-ID: <r{marker}@t>\r\nIn-Reply-To: <{marker}@t>")
    probe = qel.run("senders", "-f", "Archive", "--json")
    assert probe.returncode == 0, probe.stderr
    senders = {s["sender_email"]: s for s in json.loads(probe.stdout)}
    assert senders["gina@corp.example"]["unread_count"] == 1 and senders["hal@corp.example"]["unread_count"] == 0

    plain = qel.run("senders", "-f", "Archive", "--show-all")
    assert plain.returncode == 0, plain.stderr
    assert plain.stdout.splitlines()[1] == "Folder:  Archive"
    assert "Sender" in plain.stdout and "Gina <gina@corp.example>" in plain.stdout
    decorated = qel.run("senders", "-f", "Archive", env={"CLICOLOR_FORCE": "1"})
    assert "\u256d\u2500 work (alice@example.test) \u00b7 Archive \u00b7 Sort: recent" in decorated.stdout

    conversations = json.loads(qel.run("conversations", "-f", "Archive", "-n", "0", "--json").stdout)
    mine = [c for c in conversations if c["subject"] == f"{marker} start"]
    assert len(mine) == 1 and mine[0]["message_count"] == 2 and mine[0]["unread_count"] == 1
    tree = qel.run("conversations", "-f", "Archive", "--show-all", "-n", "0")
    assert tree.returncode == 0 and "[Archive #" in tree.stdout
    decorated = qel.run("conversations", "-f", "Archive", "--show-all", env={"CLICOLOR_FORCE": "1"})
    assert "scanned email" in decorated.stdout
