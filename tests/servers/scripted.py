#!/usr/bin/python3
"""Scripted line servers for fault cases, and a small HTTPS echo server.

Run: /usr/bin/python3 scripted.py --certs DIR --out FILE [--transcripts DIR]
Every scenario listens on 127.0.0.1 and ::1 on one port; FILE gets {"scenario": port, ...} once
all of them listen. Each scenario is a tiny SMTP-like line server with knobs (see SCENARIOS):
how TLS starts, which certificate it shows, what it greets with and how it answers. Each
connection's received lines go to TRANSCRIPTS/<scenario>.log ("<conn> C: line", "<conn> TLS").

The "https" scenario answers every HTTP request with a JSON echo of it: method, path,
authorization, content_type, body and the address family of the connection. Paths:
/status/N answers with status N; /slow6/S waits S seconds first when the client came over IPv6;
/redirect/<scheme>/<host>/<path> redirects to <scheme>://<host>:<same port>/<path>.
"""
import argparse
import json
import os
import socket
import ssl
import threading
import time

AUTH_OK = "235 2.7.0 Authentication successful"

TRASH_LIST = ('* LIST (\\HasNoChildren) "." INBOX\r\n'
              '* LIST (\\HasNoChildren \\Trash) "." "INBOX.Deleted Items"\r\n{tag} OK LIST done\r\n')

DELETED_5 = {"UID SEARCH DELETED": "* SEARCH 5\r\n{tag} OK SEARCH done\r\n"}
# UID 7 is there when a command asks before naming it.
PRESENT_7 = {"UID FETCH 7 (UID)": "* 1 FETCH (UID 7)\r\n{tag} OK FETCH done\r\n",
             "UID SEARCH UID 7": "* SEARCH 7\r\n{tag} OK SEARCH done\r\n"}

# name -> settings. tls: none | implicit | starttls. cert: server | wrong | expired.
SCENARIOS = {
    "silent": dict(silent=True),                      # accepts TCP, never says a word
    "reset": dict(close_at_once=True),                # accepts and closes at once
    "tls_ok": dict(tls="implicit"),
    "tls_wrong_name": dict(tls="implicit", cert="wrong"),
    "tls_expired": dict(tls="implicit", cert="expired"),
    "tls_slow": dict(tls="implicit", handshake_delay=2.5),
    "smtp_ok": dict(tls="starttls"),
    "smtp_drop_after_greeting": dict(tls="starttls", close_after_greeting=True),
    "smtp_garbage": dict(tls="starttls", replies={"EHLO": "hello there, no code here"}),
    "smtp_bad_greeting": dict(tls="starttls", greeting="554 No service here"),
    "smtp_starttls_rejected": dict(tls="starttls", caps=["PIPELINING"],
                                   replies={"STARTTLS": "502 5.5.1 STARTTLS not available"}),
    "smtp_starttls_wrong_name": dict(tls="starttls", cert="wrong"),
    "smtp_starttls_injected": dict(tls="starttls", starttls_extra="250 injected before TLS\r\n"),
    "smtp_noop_refused": dict(tls="starttls", replies={"NOOP": "502 5.5.1 NOOP refused"}),
    "smtp_auth_5_7_139": dict(tls="starttls", replies={
        "AUTH": "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled "
                "for the Tenant."}),
    "smtp_auth_refused": dict(tls="starttls", replies={
        "AUTH": "535 5.7.8 Authentication credentials invalid"}),
    "smtp_no_xoauth2": dict(tls="starttls", caps=["AUTH PLAIN LOGIN"]),
    "smtp_login_only": dict(tls="starttls", caps=["AUTH LOGIN"]),
    "smtp_rcpt_451": dict(tls="starttls", replies={"RCPT": "451 4.3.0 Try again later"}),
    "smtp_size_limit": dict(tls="starttls", caps=["SIZE 2000", "AUTH PLAIN LOGIN"]),
    "https": dict(http=True),
    # IMAP over implicit TLS; `imap` maps a command verb to the reply ("{tag}" is the command's
    # tag), to "close", which ends the connection at once, or to (reply, "close"), which ends it
    # right after the reply.
    "imap_drop_on_login": dict(tls="implicit", imap={"LOGIN": "close"}),
    "imap_garbage_status": dict(tls="implicit", imap={"LOGIN": "this is not IMAP\r\n"}),
    "imap_login_refused": dict(tls="implicit", imap={"LOGIN": "{tag} NO [ALERT] Account locked by administrator\r\n"}),
    # Two folders of three messages; the connection ends inside the first FETCH answer's literal.
    "imap_drop_mid_fetch": dict(tls="implicit", imap={
        "LIST": '* LIST () "/" INBOX\r\n* LIST () "/" Archive\r\n{tag} OK LIST done\r\n',
        "SELECT": "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n* OK [UIDNEXT 4] Predicted next UID\r\n"
                  "{tag} OK [READ-WRITE] SELECT done\r\n",
        "FETCH": ("* 1 FETCH (UID 1 FLAGS () BODY[HEADER] {60}\r\nSubject: first\r\n", "close")}),
    # An INBOX of `mailbox` small messages (UIDs 1..N) that answers SELECT, FETCH and UID FETCH;
    # its transcript has every command line (LOGIN without its arguments) and "S: <tag> OK" for
    # every FETCH answered. An answer to a UID FETCH of a full batch of whole messages (50) that
    # does not reach UID 1 waits (up to 5 s) until the next command has arrived, so a client that
    # pipelines its batches from the newest down gets the same transcript on every run.
    "imap_mailbox": dict(tls="implicit", mailbox=120),
    # The same with 3000 messages, each whole message sent `delay` seconds after the previous one
    # (a slow link: a first sync takes several seconds).
    "imap_slow_mailbox": dict(tls="implicit", mailbox=3000, delay=0.002),
    # 1000 messages whose header blocks come `header_delay` seconds apart (a slow link during the
    # header pass of a first sync).
    "imap_slow_headers": dict(tls="implicit", mailbox=1000, header_delay=0.006),
    # 600 messages; once a connection has been sent 120 header blocks or whole messages (in the
    # middle of a batch), the answer stops and stays silent (up to 60 s, or until the client goes
    # away), as a slow link that stalls.
    "imap_stalled_headers": dict(tls="implicit", mailbox=600, stall_after=120),
    # 2100 messages (a first sync of the whole folder reads them in one pass); UID 2050 is listed
    # by the FETCH of the window's UIDs but expunged right after (no UID FETCH or UID SEARCH finds
    # it), or, `withheld`, still there (UID SEARCH and UID FETCH ... (UID) find it) but left out of
    # every other UID FETCH answer.
    "imap_expunge_mid_sync": dict(tls="implicit", mailbox=2100, vanished=[2050]),
    "imap_withheld_mid_sync": dict(tls="implicit", mailbox=2100, withheld=[2050]),
    # A server like GNU Mailutils: no CONDSTORE, no UIDPLUS, no MOVE, and BAD for a UID FETCH, UID
    # STORE or UID COPY that names a UID it does not have. INBOX holds UIDs 1..10 (UIDVALIDITY 11)
    # and there is a Trash folder. The password says which UIDs another client has expunged:
    # "gone-4-9" leaves 4 and 9 out; any other password, none. Each connection starts from that.
    # "blank-7" answers the first FETCH of UID 7's header or message with an empty literal,
    # "blankall-7" every one.
    "imap_gone_bad": dict(tls="implicit", gone_bad=10),
    # The same server as GNU Mailutils' imap4d answers searches: the set of UID SEARCH UID <set>
    # is taken for message numbers, and the answer names the UIDs of those messages.
    "imap_search_by_number": dict(tls="implicit", gone_bad=10, search_by_number=True),
    # The same server as Courier answers SELECT: without UIDNEXT.
    "imap_no_uidnext": dict(tls="implicit", gone_bad=10, no_uidnext=True),
    "imap_non_utf8": dict(tls="implicit", imap={
        "LIST": '* LIST (\\HasNoChildren) "/" "Caf\xe9"\r\n* LIST () "/" INBOX\r\n{tag} OK LIST done\r\n'}),
    # Searches: a server that takes CHARSET UTF-8, and one that refuses it (BADCHARSET).
    "imap_search_utf8": dict(tls="implicit", imap={
        "UID SEARCH CHARSET UTF-8 ": "* SEARCH 4 9\r\n{tag} OK SEARCH done\r\n",
        "UID SEARCH ": "* SEARCH\r\n{tag} OK SEARCH done\r\n"}),
    "imap_search_badcharset": dict(tls="implicit", imap={
        "UID SEARCH CHARSET ": "{tag} NO [BADCHARSET (US-ASCII)] Unknown charset\r\n",
        "UID SEARCH ": "* SEARCH 2\r\n{tag} OK SEARCH done\r\n"}),
    # Deleting into a trash folder under another name, with and without MOVE.
    "imap_move": dict(tls="implicit", caps="IMAP4rev1 UIDPLUS MOVE", imap={"LIST": TRASH_LIST, **PRESENT_7}),
    "imap_no_move": dict(tls="implicit", caps="IMAP4rev1 UIDPLUS", imap={"LIST": TRASH_LIST, **PRESENT_7}),
    # Without UIDPLUS, where another client has marked UID 5 \Deleted (or nothing), with MOVE, and
    # where the server refuses to take the mark off UID 5.
    "imap_no_uidplus": dict(tls="implicit", caps="IMAP4rev1", imap={"LIST": TRASH_LIST, **PRESENT_7, **DELETED_5}),
    "imap_no_uidplus_none_marked": dict(tls="implicit", caps="IMAP4rev1", imap={
        "LIST": TRASH_LIST, **PRESENT_7, "UID SEARCH DELETED": "* SEARCH\r\n{tag} OK SEARCH done\r\n"}),
    "imap_move_no_uidplus": dict(tls="implicit", caps="IMAP4rev1 MOVE", imap={"LIST": TRASH_LIST, **PRESENT_7, **DELETED_5}),
    "imap_no_uidplus_unmark_refused": dict(tls="implicit", caps="IMAP4rev1", imap={
        "LIST": TRASH_LIST, **PRESENT_7, **DELETED_5, "UID STORE 5 -FLAGS": "{tag} NO [CANNOT] Flags are read-only\r\n"}),
}

DEFAULT_CAPS = ["PIPELINING", "8BITMIME", "AUTH PLAIN LOGIN XOAUTH2"]

lock = threading.Lock()
conn_counter = [0]


def log(args, scenario, text):
    if not args.transcripts:
        return
    with lock, open(os.path.join(args.transcripts, scenario + ".log"), "a") as f:
        f.write(text + "\n")


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def send(self, text):
        self.sock.sendall(text.encode() if isinstance(text, str) else text)

    def line(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                return None
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r").decode("utf-8", "replace")


def tls_context(args, cert):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(args.certs, cert + ".pem"), os.path.join(args.certs, cert + ".key"))
    return ctx


def serve_smtp(args, name, cfg, sock, cid):
    if cfg.get("close_at_once"):
        sock.close()
        return
    if cfg.get("silent"):
        log(args, name, f"{cid} accepted")
        try:
            while sock.recv(4096):
                pass
        except OSError:
            pass
        return
    ctx = tls_context(args, cfg.get("cert", "server"))
    if cfg.get("tls") == "implicit":
        time.sleep(cfg.get("handshake_delay", 0))
        sock = ctx.wrap_socket(sock, server_side=True)
        log(args, name, f"{cid} TLS")
    c = Conn(sock)
    c.send((cfg.get("greeting") or "220 localhost scripted ESMTP") + "\r\n")
    if cfg.get("close_after_greeting"):
        # Half-close and drain, so the client sees the end of the stream rather than a reset
        # caused by writing to a socket that is already gone.
        sock.shutdown(socket.SHUT_WR)
        while sock.recv(4096):
            pass
        sock.close()
        return
    replies = cfg.get("replies", {})
    secure = cfg.get("tls") == "implicit"
    while True:
        line = c.line()
        if line is None:
            return
        verb = line.split(" ", 1)[0].upper()
        shown = line if verb != "AUTH" else " ".join(line.split(" ")[:2])  # no credentials
        log(args, name, f"{cid} C: {shown}")
        if verb in replies:
            c.send(replies[verb] + "\r\n")
            if verb == "QUIT":
                return
            continue
        if verb in ("EHLO", "HELO"):
            caps = list(cfg.get("caps", DEFAULT_CAPS))
            if cfg.get("tls") == "starttls" and not secure:
                caps.append("STARTTLS")
            lines = ["localhost greets you"] + caps
            c.send("".join(f"250{'-' if i < len(lines) - 1 else ' '}{l}\r\n" for i, l in enumerate(lines)))
        elif verb == "STARTTLS":
            c.send("220 2.0.0 Ready to start TLS\r\n" + cfg.get("starttls_extra", ""))
            sock = ctx.wrap_socket(sock, server_side=True)
            c = Conn(sock)
            secure = True
            log(args, name, f"{cid} TLS")
        elif verb == "AUTH":
            mech = line.split(" ")[1].upper() if " " in line else ""
            if mech == "LOGIN":
                c.send("334 VXNlcm5hbWU6\r\n")
                c.line()
                c.send("334 UGFzc3dvcmQ6\r\n")
                c.line()
            c.send(AUTH_OK + "\r\n")
        elif verb == "DATA":
            c.send("354 Go ahead\r\n")
            while True:
                data_line = c.line()
                if data_line is None or data_line == ".":
                    break
            c.send("250 2.0.0 queued\r\n")
        elif verb == "QUIT":
            c.send("221 2.0.0 Bye\r\n")
            return
        else:
            c.send("250 2.0.0 OK\r\n")


def read_imap_command(c, sock):
    """One command with its literals ({n} is answered with a continuation, {n+} is not), as
    text: each literal follows its {n} marker directly, as in "a3 UID SEARCH FROM {5}J\xf6rg"."""
    line = c.line()
    if line is None:
        return None
    command = line
    while line.endswith("}") and "{" in line:
        marker = line[line.rindex("{") + 1:-1]
        size = int(marker.rstrip("+"))
        if not marker.endswith("+"):
            c.send("+ go ahead\r\n")
        while len(c.buf) < size:
            data = sock.recv(4096)
            if not data:
                return None
            c.buf += data
        literal, c.buf = c.buf[:size], c.buf[size:]
        line = c.line()
        if line is None:
            return None
        command += literal.decode("utf-8", "replace") + line
    return command


def next_imap_command(args, name, c, sock, cid):
    """The next command, logged: (line, its words, tag, upper-case verb); None at the end."""
    line = read_imap_command(c, sock)
    if line is None:
        return None
    parts = line.split(" ")
    tag, verb = parts[0], (parts[1].upper() if len(parts) > 1 else "")
    # Credentials stay out of the log; every other command is logged whole.
    log(args, name, f"{cid} C: {tag} {verb}" if verb in ("LOGIN", "AUTHENTICATE") else f"{cid} C: {line}")
    return line, parts, tag, verb


def serve_imap(args, name, cfg, sock, cid):
    sock = tls_context(args, cfg.get("cert", "server")).wrap_socket(sock, server_side=True)
    log(args, name, f"{cid} TLS")
    c = Conn(sock)
    caps = cfg.get("caps", "IMAP4rev1")
    c.send(f"* OK [CAPABILITY {caps}] scripted IMAP ready\r\n")
    # The reply of the longest key the command (after its tag) begins with, case ignored.
    script = sorted(cfg.get("imap", {}).items(), key=lambda item: -len(item[0]))
    while True:
        command = next_imap_command(args, name, c, sock, cid)
        if command is None:
            return
        line, parts, tag, verb = command
        rest = line[len(tag) + 1:]
        reply = next((r for key, r in script if rest.upper().startswith(key.upper())), None)
        if reply == "close":
            sock.close()
            return
        if isinstance(reply, tuple):
            c.send(reply[0].replace("{tag}", tag).encode("latin-1"))
            sock.close()
            return
        if reply is not None:
            c.send(reply.replace("{tag}", tag).encode("latin-1"))
        elif verb == "CAPABILITY":
            c.send(f"* CAPABILITY {caps}\r\n{tag} OK CAPABILITY done\r\n")
        elif verb == "LOGOUT":
            c.send(f"* BYE logging out\r\n{tag} OK LOGOUT done\r\n")
            return
        else:
            c.send(f"{tag} OK {verb} done\r\n")


def mailbox_message(uid):
    return (f"From: Sender {uid} <s{uid}@example.test>\r\nTo: alice@example.test\r\n"
            f"Subject: message {uid}\r\nMessage-ID: <m{uid}@example.test>\r\n"
            f"Date: Mon, 14 Dec 2026 00:{uid // 60:02d}:{uid % 60:02d} +0000\r\n\r\nbody {uid}\r\n")


def number_set(text, last):
    """The numbers of an IMAP sequence set, `*` being `last`."""
    numbers = []
    for part in text.split(","):
        lo, _, hi = part.partition(":")
        lo = last if lo == "*" else int(lo)
        hi = lo if not hi else (last if hi == "*" else int(hi))
        numbers.extend(range(min(lo, hi), max(lo, hi) + 1))
    return numbers


def serve_imap_gone_bad(args, name, cfg, sock, cid):
    """The Mailutils-like server of the imap_gone_bad scenario."""
    sock = tls_context(args, "server").wrap_socket(sock, server_side=True)
    c = Conn(sock)
    c.send("* OK [CAPABILITY IMAP4rev1] scripted Mailutils-like server ready\r\n")
    count = cfg["gone_bad"]
    folders = {"INBOX": {n: set(["\\Seen"] if n % 3 == 0 else []) for n in range(1, count + 1)}, "Trash": {}}
    selected = None

    blank = {}  # UID -> answers still to blank (-1: all)

    def render(uid, flags, items, seq):
        fields = [f"UID {uid}", f"FLAGS ({' '.join(sorted(flags))})"]
        text = mailbox_message(uid)
        if blank.get(uid, 0) != 0 and "BODY" in items:
            blank[uid] -= 1
            text = ""
        if "BODY.PEEK[HEADER]" in items:
            header = text.split("\r\n\r\n")[0] + "\r\n\r\n" if text else ""
            fields.append(f"BODY[HEADER] {{{len(header)}}}\r\n{header}")
        elif "BODY.PEEK[]" in items or "BODY[]" in items:
            fields.append(f"BODY[] {{{len(text)}}}\r\n{text}")
            if "BODY[]" in items and "PEEK" not in items:
                flags.add("\\Seen")
        return f"* {seq} FETCH ({' '.join(fields)})\r\n"

    def names_gone(set_text, present):
        # Mailutils answers BAD when a UID named on its own is not in the mailbox.
        return any(":" not in part and int(part) not in present for part in set_text.split(",") if part != "*")

    while True:
        command = next_imap_command(args, name, c, sock, cid)
        if command is None:
            return
        line, parts, tag, verb = command
        uid = verb == "UID"
        if uid:
            verb = "UID " + parts[2].upper()
        box = folders[selected] if selected else {}
        order = sorted(box)
        if verb == "LOGOUT":
            c.send(f"* BYE logging out\r\n{tag} OK LOGOUT done\r\n")
            return
        if verb == "CAPABILITY":
            c.send(f"* CAPABILITY IMAP4rev1\r\n{tag} OK CAPABILITY done\r\n")
        elif verb == "LOGIN":
            password = line.rsplit(" ", 1)[-1].strip('"')
            if password.startswith("gone-"):
                for n in password[5:].split("-"):
                    folders["INBOX"].pop(int(n), None)
            elif password.startswith("blank"):
                kind, _, numbers = password.partition("-")
                blank.update({int(n): -1 if kind == "blankall" else 1 for n in numbers.split("-")})
            c.send(f"{tag} OK LOGIN done\r\n")
        elif verb == "LIST":
            c.send(f'* LIST (\\HasNoChildren) "/" INBOX\r\n* LIST (\\HasNoChildren \\Trash) "/" Trash\r\n'
                   f"{tag} OK LIST done\r\n")
        elif verb in ("SELECT", "EXAMINE"):
            wanted = parts[2].strip('"')
            if wanted not in folders:
                c.send(f"{tag} NO no such mailbox\r\n")
                continue
            selected = wanted
            box = folders[selected]
            uidnext = "" if cfg.get("no_uidnext") else f"* OK [UIDNEXT {count + 1}] ok\r\n"
            c.send(f"* {len(box)} EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen \\Flagged \\Deleted)\r\n"
                   f"* OK [UIDVALIDITY 11] ok\r\n{uidnext}{tag} OK [READ-WRITE] done\r\n")
        elif verb == "FETCH":
            seqs = [n for n in number_set(parts[2], len(order)) if 1 <= n <= len(order)]
            items = " ".join(parts[3:]).upper()
            c.send("".join(render(order[n - 1], box[order[n - 1]], items, n) for n in seqs) + f"{tag} OK FETCH done\r\n")
        elif verb == "UID FETCH":
            if names_gone(parts[3], box):
                c.send(f"{tag} BAD Invalid message set\r\n")
                continue
            items = " ".join(parts[4:]).upper()
            wanted = set(number_set(parts[3], order[-1] if order else 0))
            c.send("".join(render(u, box[u], items, order.index(u) + 1) for u in order if u in wanted)
                   + f"{tag} OK FETCH done\r\n")
        elif verb == "UID SEARCH":
            criteria = " ".join(parts[3:]).upper()
            found = order
            if criteria.startswith("UID ") and cfg.get("search_by_number"):
                found = [order[n - 1] for n in number_set(parts[4], len(order)) if 1 <= n <= len(order)]
            elif criteria.startswith("UID "):
                wanted = set(number_set(parts[4], order[-1] if order else 0))
                found = [u for u in order if u in wanted]
            elif criteria == "DELETED":
                found = [u for u in order if "\\Deleted" in box[u]]
            c.send(f"* SEARCH{''.join(' ' + str(u) for u in found)}\r\n{tag} OK SEARCH done\r\n")
        elif verb in ("UID STORE", "UID COPY"):
            if names_gone(parts[3], box):
                c.send(f"{tag} BAD Invalid message set\r\n")
                continue
            wanted = [u for u in number_set(parts[3], order[-1] if order else 0) if u in box]
            if verb == "UID STORE":
                change = parts[4].upper()
                flags = " ".join(parts[5:]).strip("()").split()
                out = ""
                for u in wanted:
                    if change.startswith("+"):
                        box[u].update(flags)
                    elif change.startswith("-"):
                        box[u].difference_update(flags)
                    if ".SILENT" not in change:
                        out += f"* {order.index(u) + 1} FETCH (UID {u} FLAGS ({' '.join(sorted(box[u]))}))\r\n"
                c.send(out + f"{tag} OK STORE done\r\n")
            else:
                target = folders.get(" ".join(parts[4:]).strip('"'))
                if target is None:
                    c.send(f"{tag} NO no such mailbox\r\n")
                    continue
                for u in wanted:
                    target[max(target, default=0) + 1] = set(box[u])
                c.send(f"{tag} OK COPY done\r\n")
        elif verb == "EXPUNGE":
            out = ""
            for n in reversed(range(len(order))):
                if "\\Deleted" in box[order[n]]:
                    del box[order[n]]
                    out += f"* {n + 1} EXPUNGE\r\n"
            c.send(out + f"{tag} OK EXPUNGE done\r\n")
        else:
            c.send(f"{tag} OK {verb} done\r\n")


def serve_imap_mailbox(args, name, cfg, sock, cid):
    sock = tls_context(args, "server").wrap_socket(sock, server_side=True)
    c = Conn(sock)
    count = cfg["mailbox"]
    vanished = set(cfg.get("vanished", []))
    withheld = set(cfg.get("withheld", []))
    ahead = []  # a command read (and logged) before the previous one was answered
    sent = [0]  # header blocks and whole messages sent on this connection

    def read_logged():
        line = c.line()
        if line is not None:
            parts = line.split(" ")
            verb = parts[1].upper() if len(parts) > 1 else ""
            log(args, name, f"{cid} C: {parts[0]} {verb}" if verb in ("LOGIN", "AUTHENTICATE") else f"{cid} C: {line}")
        return line

    c.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] scripted mailbox ready\r\n")
    while True:
        line = ahead.pop(0) if ahead else read_logged()
        if line is None:
            return
        parts = line.split(" ")
        tag, verb = parts[0], (parts[1].upper() if len(parts) > 1 else "")
        uid = verb == "UID"
        if uid:
            verb = "UID " + parts[2].upper()
        if verb == "LOGOUT":
            c.send(f"* BYE logging out\r\n{tag} OK LOGOUT done\r\n")
            return
        if verb == "LIST":
            c.send(f'* LIST (\\HasNoChildren) "/" INBOX\r\n{tag} OK LIST done\r\n')
        elif verb in ("SELECT", "EXAMINE"):
            c.send(f"* {count} EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen \\Flagged)\r\n"
                   f"* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT {count + 1}] ok\r\n{tag} OK [READ-WRITE] done\r\n")
        elif verb == "UID SEARCH":
            found = [n for n in range(1, count + 1) if n not in vanished]
            if len(parts) > 4 and parts[3].upper() == "UID":
                wanted = set(number_set(parts[4], count))
                found = [n for n in found if n in wanted]
            c.send(f"* SEARCH{''.join(' ' + str(n) for n in found)}\r\n{tag} OK SEARCH done\r\n")
        elif verb in ("FETCH", "UID FETCH"):
            numbers = [n for n in number_set(parts[3 if uid else 2], count) if 1 <= n <= count]
            items = " ".join(parts[4 if uid else 3:]).upper()
            whole = "BODY.PEEK[]" in items
            if uid:  # a withheld message is left out of every answer but a presence check's
                numbers = [n for n in numbers if n not in vanished and (n not in withheld or items == "(UID)")]
            if uid and whole and len(numbers) >= 50 and 1 not in numbers and not ahead:
                sock.settimeout(5)
                try:
                    ahead.append(read_logged())
                except (socket.timeout, TimeoutError):
                    pass
                sock.settimeout(None)
            out = []
            delay = cfg.get("delay", 0) if whole else cfg.get("header_delay", 0) if "HEADER" in items else 0
            stall = cfg.get("stall_after") if "HEADER" in items or whole else None
            for n in numbers:  # message n has sequence number and UID n
                if stall is not None and sent[0] == stall:
                    c.send("".join(out))
                    sock.settimeout(60)
                    try:
                        while sock.recv(4096):  # until the client goes away (a pipelined command is no end)
                            pass
                    except (socket.timeout, TimeoutError):
                        pass
                    return
                flags = "\\Seen" if n % 3 == 0 else ""
                fields = [f"UID {n}", f"FLAGS ({flags})"]
                if "BODY.PEEK[HEADER]" in items:
                    header = mailbox_message(n).split("\r\n\r\n")[0] + "\r\n\r\n"
                    fields.append(f"BODY[HEADER] {{{len(header)}}}\r\n{header}")
                elif whole:
                    text = mailbox_message(n)
                    fields.append(f"BODY[] {{{len(text)}}}\r\n{text}")
                out.append(f"* {n} FETCH ({' '.join(fields)})\r\n")
                if stall is not None:
                    sent[0] += 1
                if delay:
                    c.send(out.pop())
                    time.sleep(delay)
            c.send("".join(out) + f"{tag} OK FETCH done\r\n")
            log(args, name, f"{cid} S: {tag} OK")
        else:
            c.send(f"{tag} OK {verb} done\r\n")


def serve_https(args, sock, family):
    sock = tls_context(args, "server").wrap_socket(sock, server_side=True)
    c = Conn(sock)
    while True:
        request = c.line()
        if not request:
            return
        method, path, _ = request.split(" ", 2)
        headers = {}
        while True:
            h = c.line()
            if not h:
                break
            k, _, v = h.partition(":")
            headers[k.strip().lower()] = v.strip()
        body = b""
        n = int(headers.get("content-length", "0"))
        while len(c.buf) < n:
            c.buf += sock.recv(4096)
        body, c.buf = c.buf[:n], c.buf[n:]
        status = 200
        if path.startswith("/redirect/"):  # /redirect/<scheme>/<host>/<path...>
            _, _, scheme, host, rest = path.split("/", 4)
            port = sock.getsockname()[1]
            host = f"[{host}]" if ":" in host else host
            location = f"{scheme}://{host}:{port}/{rest}".encode()
            c.send(b"HTTP/1.1 302 Found\r\nLocation: " + location + b"\r\nContent-Length: 0\r\n\r\n")
            continue
        if path.startswith("/status/"):
            status = int(path.split("/")[2])
        if path.startswith("/slow6/") and family == socket.AF_INET6:
            time.sleep(float(path.split("/")[2]))
        out = json.dumps({"method": method, "path": path, "authorization": headers.get("authorization"),
                          "content_type": headers.get("content-type"), "body": body.decode("utf-8", "replace"),
                          "family": "ipv6" if family == socket.AF_INET6 else "ipv4"}).encode()
        try:
            c.send(f"HTTP/1.1 {status} X\r\nContent-Type: application/json\r\n"
                   f"Content-Length: {len(out)}\r\n\r\n".encode() + out)
        except OSError:
            return


def handle(args, name, cfg, sock, family):
    with lock:
        conn_counter[0] += 1
        cid = conn_counter[0]
    try:
        if cfg.get("http"):
            serve_https(args, sock, family)
        elif "mailbox" in cfg:
            serve_imap_mailbox(args, name, cfg, sock, cid)
        elif "gone_bad" in cfg:
            serve_imap_gone_bad(args, name, cfg, sock, cid)
        elif "imap" in cfg:
            serve_imap(args, name, cfg, sock, cid)
        else:
            serve_smtp(args, name, cfg, sock, cid)
    except (OSError, ssl.SSLError, ValueError, IndexError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def listen_pair():
    """Two listening sockets, 127.0.0.1 and ::1, on one port."""
    for _ in range(100):
        s4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s4.bind(("127.0.0.1", 0))
        port = s4.getsockname()[1]
        s6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s6.bind(("::1", port))
        except OSError:
            s4.close()
            s6.close()
            continue
        s4.listen(64)
        s6.listen(64)
        return port, [(s4, socket.AF_INET), (s6, socket.AF_INET6)]
    raise RuntimeError("no port free on both 127.0.0.1 and ::1")


def accept_loop(args, name, cfg, listener, family):
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=handle, args=(args, name, cfg, sock, family), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--certs", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--transcripts")
    args = ap.parse_args()
    ports = {}
    for name, cfg in SCENARIOS.items():
        port, listeners = listen_pair()
        ports[name] = port
        for listener, family in listeners:
            threading.Thread(target=accept_loop, args=(args, name, cfg, listener, family), daemon=True).start()
    with open(args.out + ".tmp", "w") as f:
        json.dump(ports, f)
    os.rename(args.out + ".tmp", args.out)
    threading.Event().wait()


if __name__ == "__main__":
    main()
