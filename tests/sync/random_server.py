"""The other IMAP client of the random sequence test (Python's imaplib over TLS to the loopback
Dovecot) and what it reads back: a folder's UIDVALIDITY, UIDNEXT and, per UID, the flags,
Message-ID and Subject; whole messages on demand, remembered by Message-ID (a message's bytes
never change, wherever it is moved)."""
import imaplib
import re
import socket
import ssl

imaplib._MAXLINE = 10_000_000  # long FETCH answers of large folders

_UID = re.compile(rb"UID (\d+)")
_FLAGS = re.compile(rb"FLAGS \(([^)]*)\)")


def quoted(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def header_value(block, name):
    """The unfolded value of the first header field `name` in a header block (bytes, lines ending
    in CRLF or LF), or ""."""
    lines = [line.rstrip(b"\r") for line in block.split(b"\n")]
    prefix = name.lower().encode() + b":"
    for i, line in enumerate(lines):
        if line == b"":
            break
        if line.lower().startswith(prefix):
            value = line[len(prefix):]
            for more in lines[i + 1:]:
                if not more.startswith((b" ", b"\t")):
                    break
                value += more
            return value.decode("utf-8", "replace").strip()
    return ""


class FolderState:
    def __init__(self, uidvalidity, uidnext, messages):
        self.uidvalidity = uidvalidity
        self.uidnext = uidnext
        self.messages = messages  # uid -> (seen, flagged, message_id, subject)

    def uids(self):
        return sorted(self.messages)


class OtherClient:
    def __init__(self, env, user, password):
        self.host, self.port = "localhost", int(env.get("QEL_RANDOM_IMAPS_PORT", env["QEL_TEST_IMAPS_PORT"]))
        self.ctx = ssl.create_default_context(cafile=env["QEL_TEST_CA_FILE"])
        self.user, self.password = user, password
        # GNU Mailutils gives a folder a new UIDVALIDITY when the session that has it selected
        # read-write leaves it after an APPEND to it: there, nothing is selected at an APPEND.
        self.append_unselected = env.get("QEL_RANDOM_RENUMBERS", "") not in ("", "0")
        self.conn = None
        self.bodies = {}  # Message-ID -> bytes

    def _connection(self):
        if self.conn is None:
            self.conn = imaplib.IMAP4_SSL(self.host, self.port, ssl_context=self.ctx)
            # An APPEND's literal waits for the server's "+": without this, each one waits for a
            # delayed ACK (some 40 ms on GNU Mailutils).
            self.conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.conn.login(self.user, self.password)
        return self.conn

    def close(self):
        if self.conn is not None:
            try:
                self.conn.logout()
            except (imaplib.IMAP4.error, OSError):
                pass
            self.conn = None

    def _ok(self, answer, what):
        typ, data = answer
        if typ != "OK":
            raise RuntimeError(f"the other client's {what} failed: {typ} {data}")
        return data

    def select(self, folder, readonly=False):
        conn = self._connection()
        self._ok(conn.select(quoted(folder), readonly=readonly), f"SELECT {folder}")
        return conn

    # -- what the server has ---------------------------------------------------------------
    def state(self, folder):
        conn = self.select(folder, readonly=True)
        uidvalidity = int(conn.response("UIDVALIDITY")[1][0])
        answer = conn.response("UIDNEXT")[1][0]
        # A server that sends no UIDNEXT (Courier): past the highest UID listed, asked below.
        uidnext = int(answer) if answer else None
        messages = {}
        typ, data = conn.uid("FETCH", "1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID SUBJECT)])")
        if typ != "OK":
            raise RuntimeError(f"FETCH of {folder} failed: {data}")
        for item in data:
            if not isinstance(item, tuple):
                continue
            head, block = item
            uid = _UID.search(head)
            flags = _FLAGS.search(head)
            if not uid:
                continue
            flag_text = flags.group(1).decode() if flags else ""
            messages[int(uid.group(1))] = ("\\Seen" in flag_text, "\\Flagged" in flag_text,
                                           header_value(block, "Message-ID"), header_value(block, "Subject"))
        if uidnext is None:
            uidnext = max(messages, default=0) + 1
        return FolderState(uidvalidity, uidnext, messages)

    def uidvalidity(self, folder):
        """The folder's UIDVALIDITY by STATUS (None when the server does not say)."""
        typ, data = self._connection().status(quoted(folder), "(UIDVALIDITY)")
        found = re.search(rb"UIDVALIDITY (\d+)", b" ".join(d for d in data or [] if isinstance(d, bytes)))
        return int(found.group(1)) if typ == "OK" and found else None

    def fetch_bodies(self, folder, wanted):
        """Reads the whole messages of `wanted` (UID -> Message-ID) not remembered yet, in one
        selection of the folder (GNU Mailutils reads the whole mbox file at each SELECT). A message
        whose Message-ID is not the one wanted is left to body()."""
        missing = sorted(uid for uid, message_id in wanted.items() if message_id and message_id not in self.bodies)
        if not missing:
            return
        conn = self.select(folder, readonly=True)
        for i in range(0, len(missing), 200):
            typ, data = conn.uid("FETCH", ",".join(map(str, missing[i:i + 200])), "(UID BODY.PEEK[])")
            for item in data if typ == "OK" else []:
                uid = _UID.search(item[0]) if isinstance(item, tuple) else None
                if uid and header_value(item[1], "Message-ID") == wanted.get(int(uid.group(1))):
                    self.bodies[wanted[int(uid.group(1))]] = item[1]

    def body(self, folder, uid, message_id):
        """The whole message; remembered by its Message-ID."""
        if message_id and message_id in self.bodies:
            return self.bodies[message_id]
        conn = self.select(folder, readonly=True)
        typ, data = conn.uid("FETCH", str(uid), "(BODY.PEEK[])")
        items = [item for item in data if isinstance(item, tuple)] if typ == "OK" else []
        if not items:
            return None
        raw = items[0][1]
        if message_id:
            self.bodies[message_id] = raw
        return raw

    def folders(self):
        typ, data = self._connection().list()
        names = []
        for line in data or []:
            if not isinstance(line, bytes) or b"\\Noselect" in line:
                continue
            m = re.match(rb'\((.*?)\) (?:"[^"]*"|NIL) (.*)$', line)
            if m:
                name = m.group(2).decode()
                names.append(name[1:-1].replace('\\"', '"').replace("\\\\", "\\") if name.startswith('"') else name)
        return names

    # -- changes ---------------------------------------------------------------------------
    def append(self, folder, raw, flags):
        flag_list = "(" + " ".join(flags) + ")" if flags else None
        if self.append_unselected:
            conn = self._connection()
            if conn.state == "SELECTED":
                self._ok(conn.unselect(), "UNSELECT")
        else:  # Courier refuses an APPEND to the folder the session has selected read-only
            conn = self.select(folder)
        self._ok(conn.append(quoted(folder), flag_list, None, raw), f"APPEND to {folder}")

    def store(self, folder, uids, change, flag):
        conn = self.select(folder)
        self._ok(conn.uid("STORE", ",".join(map(str, uids)), change, f"({flag})"), f"STORE in {folder}")

    def _offers(self, capability):
        return capability in self._connection().capabilities

    def expunge(self, folder, uids):
        conn = self.select(folder)
        uid_set = ",".join(map(str, uids))
        self._ok(conn.uid("STORE", uid_set, "+FLAGS.SILENT", "(\\Deleted)"), f"STORE in {folder}")
        if self._offers("UIDPLUS"):
            self._ok(conn.uid("EXPUNGE", uid_set), f"UID EXPUNGE in {folder}")
        else:  # a server without UIDPLUS: nothing else of the folder is marked \Deleted here
            self._ok(conn.expunge(), f"EXPUNGE in {folder}")

    def move(self, folder, uids, target):
        conn = self.select(folder)
        uid_set = ",".join(map(str, uids))
        if self._offers("MOVE"):
            self._ok(conn.uid("MOVE", uid_set, quoted(target)), f"MOVE from {folder}")
            return
        self._ok(conn.uid("COPY", uid_set, quoted(target)), f"COPY from {folder}")
        self.expunge(folder, uids)

    def recreate(self, folder):
        """Deletes and creates the folder again; returns the UIDVALIDITY before and after."""
        before = self.state(folder).uidvalidity
        conn = self.select("INBOX", readonly=True)
        self._ok(conn.delete(quoted(folder)), f"DELETE {folder}")
        self._ok(conn.create(quoted(folder)), f"CREATE {folder}")
        return before, self.state(folder).uidvalidity

    def create(self, folder):
        typ, data = self._connection().create(quoted(folder))
        if typ != "OK" and b"ALREADYEXISTS" not in b" ".join(d for d in data if isinstance(d, bytes)) \
                and folder not in self.folders():
            raise RuntimeError(f"CREATE {folder} failed: {data}")
