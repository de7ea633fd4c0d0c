"""Private loopback instances of IMAP servers other than Dovecot, for tests that run against any
of them (the seeded random sequence test): Cyrus, Courier and GNU Mailutils, each under its own
directory, on its own port, over TLS with the test CA's server certificate, with one user.

  start_server(name, directory, certs)  ->  OtherImap (port, user, password, folder prefix)

None of them is started through its system service: Cyrus runs its master with an imapd.conf and
a cyrus.conf of its own; GNU Mailutils' imap4d runs as a daemon with a configuration file of its
own and virtual-domain users, its folders in mbox files (a Maildir folder gets a new UIDVALIDITY
whenever a message is appended while another session has the folder open, and at the next SELECT;
an mbox folder only while it is empty, and when a session leaves it after an APPEND or COPY into
it while it had it selected: see _start_mailutils and `renumbers`); Courier's imapd, which reads
its settings from /etc/courier only and takes its logins through the system's authdaemon, runs in
a mount namespace where that directory is a private copy, behind a small TLS listener here that
checks the login and starts imapd already logged in, one per connection.

Debian's cyrus-imapd and courier-imap conflict with dovecot-imapd, so scripts/setup.sh unpacks
their binaries under OTHER_IMAP_ROOT instead of installing them; mailutils-imap4d installs as
usual. A server whose programs are missing is reported by `missing(name)`."""
import imaplib
import os
import pathlib
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time

OTHER_IMAP_ROOT = pathlib.Path(os.environ.get("QEL_OTHER_IMAP_ROOT", "/opt/qel-test-imapd"))
NAMES = ("cyrus", "courier", "mailutils")
USER_PASSWORD = "carol-pw"

CYRUS_IMAPD = OTHER_IMAP_ROOT / "usr/lib/cyrus/bin/imapd"
CYRUS_MASTER = pathlib.Path("/usr/sbin/cyrmaster")
CYRUS_CTL = pathlib.Path("/usr/lib/cyrus/bin/ctl_cyrusdb")
COURIER_IMAPD = OTHER_IMAP_ROOT / "usr/bin/imapd"
COURIER_ETC = OTHER_IMAP_ROOT / "etc/courier"
IMAP4D = pathlib.Path("/usr/sbin/imap4d")


class OtherImap:
    """A running server: `port` (IMAP over TLS on 127.0.0.1), `user`, `password`, `prefix`, the
    personal namespace's prefix that folder names take ("INBOX." on Courier), and `renumbers`:
    whether the server gives a folder a new UIDVALIDITY by itself (GNU Mailutils, see
    _start_mailutils)."""

    def __init__(self, name, port, user, prefix, stop, renumbers=False):
        self.name, self.port, self.user, self.password, self.prefix = name, port, user, USER_PASSWORD, prefix
        self.renumbers = renumbers
        self._stop = stop

    def stop(self):
        if self._stop is not None:
            self._stop()
            self._stop = None


def missing(name):
    """Why the server cannot be started here (its programs are not installed), or None."""
    needed = {"cyrus": [CYRUS_IMAPD, CYRUS_MASTER, CYRUS_CTL, pathlib.Path("/usr/sbin/saslpasswd2")],
              "courier": [COURIER_IMAPD, COURIER_ETC / "imapd", pathlib.Path("/usr/bin/unshare")],
              "mailutils": [IMAP4D]}[name]
    absent = [str(p) for p in needed if not p.exists()]
    return f"not installed ({', '.join(absent)}; scripts/setup.sh test installs them)" if absent else None


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait_listening(port, process, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{what} ended at start (status {process.returncode})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on port {port}")


def _spawn(command, log_path, port, what, **popen):
    """Starts a server process (its output into `log_path`) and waits until it listens on `port`."""
    with open(log_path, "ab") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, **popen)
    try:
        _wait_listening(port, process, what)
    except BaseException:
        _end(process)
        raise
    return process


def _end(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# -- Cyrus -------------------------------------------------------------------------------------
def _start_cyrus(d, certs):
    port = _free_port()
    for sub in ("conf", "part", "run", "tls"):
        (d / sub).mkdir(parents=True, exist_ok=True)
    for name in ("server.pem", "server.key"):
        shutil.copy(certs / name, d / "tls" / name)
    # delete_mode immediate: by default Cyrus keeps a deleted folder under a name made of the
    # folder's and the second's, so the other client could not delete a folder twice in a second.
    (d / "imapd.conf").write_text(f"""configdirectory: {d}/conf
defaultpartition: default
partition-default: {d}/part
sasl_pwcheck_method: auxprop
sasl_auxprop_plugin: sasldb
sasl_sasldb_path: {d}/conf/sasldb2
sasl_mech_list: PLAIN LOGIN
allowplaintext: yes
autocreate_quota: 0
autocreate_inbox_folders: Trash
delete_mode: immediate
tls_server_cert: {d}/tls/server.pem
tls_server_key: {d}/tls/server.key
idlesocket: {d}/run/idle
notifysocket: {d}/run/notify
lmtpsocket: {d}/run/lmtp
proc_path: {d}/run/proc
mboxname_lockpath: {d}/run/lock
syslog_prefix: qel-test-cyrus
""")
    (d / "cyrus.conf").write_text(f"""START {{
  recover cmd="{CYRUS_CTL} -r -C {d}/imapd.conf"
}}
SERVICES {{
  imaps cmd="{CYRUS_IMAPD} -s -C {d}/imapd.conf" listen="127.0.0.1:{port}" prefork=0
}}
EVENTS {{
}}
""")
    # The user in the server's own realm (the host name): a login without a domain.
    subprocess.run(["saslpasswd2", "-p", "-f", str(d / "conf/sasldb2"), "-u", socket.gethostname(), "-c", "carol"],
                   input=USER_PASSWORD + "\n", text=True, check=True, capture_output=True)
    os.chmod(d, 0o755)
    subprocess.run(["chown", "-R", "cyrus:mail", str(d)], check=True)
    master = _spawn([str(CYRUS_MASTER), "-C", str(d / "imapd.conf"), "-M", str(d / "cyrus.conf"),
                     "-p", str(d / "run/master.pid")], d / "master.log", port, "Cyrus master",
                    env=dict(os.environ, CYRUS_USER="cyrus"))
    return OtherImap("cyrus", port, "carol", "", lambda: _end(master))


# -- GNU Mailutils -----------------------------------------------------------------------------
def _start_mailutils(d, certs):
    # Folders in mbox files (imap4d gives a Maildir folder a new UIDVALIDITY at an APPEND while
    # another session has it selected, and again at the next SELECT). An mbox folder keeps its
    # UIDVALIDITY in the first message's X-IMAPbase header (an expunge of that message moves the
    # header to the next one), but gets a new one, the time of day, in two cases: while it is
    # empty, at every SELECT; and when a session that has it selected read-write (SELECT) leaves
    # it (CLOSE, another SELECT or EXAMINE, LOGOUT; not a dropped connection) after an APPEND or a
    # COPY into it, by any session including this one, while it was selected. The UIDs stay.
    port = _free_port()
    (d / "domains").mkdir(parents=True, exist_ok=True)
    home = d / "home" / "carol"
    home.mkdir(parents=True, exist_ok=True)
    hashed = subprocess.run(["openssl", "passwd", "-6", USER_PASSWORD], capture_output=True, text=True,
                            check=True).stdout.strip()
    (d / "domains" / "example.test").write_text(f"carol:{hashed}:65534:65534::{home}:/bin/sh\n")
    os.chmod(d, 0o755)
    subprocess.run(["chown", "-R", "nobody:nogroup", str(d / "home")], check=True)
    (d / "imap4d.conf").write_text(f"""virtdomain {{ passwd-dir "{d}/domains"; }};
mailbox {{ mailbox-pattern "mbox://{d}/home/${{user}}/INBOX"; }};
namespace personal {{
  prefix "" {{ directory "{d}/home/${{user}}"; delimiter "/"; mailbox-type mbox; }};
}};
pidfile "{d}/imap4d.pid";
foreground true;
mode daemon;
server 127.0.0.1:{port} {{
  tls-mode connection;
  tls {{ ssl-certificate-file "{certs}/server.pem"; ssl-key-file "{certs}/server.key"; }};
}};
logging {{ syslog false; }};
""")
    daemon = _spawn([str(IMAP4D), f"--config-file={d}/imap4d.conf"], d / "imap4d.log", port, "imap4d")
    # An empty mbox file has nowhere to keep its UIDVALIDITY (the first message's X-IMAPbase): it
    # answers each SELECT with the time of day. So the folders that start empty get one message
    # each; the INBOX file is made by its first SELECT (an APPEND before it fails with TRYCREATE).
    try:
        context = ssl.create_default_context(cafile=str(certs / "ca.pem"))
        with imaplib.IMAP4_SSL("localhost", port, ssl_context=context) as imap:
            imap.login("carol@example.test", USER_PASSWORD)
            for folder in ("INBOX", "Trash"):
                if folder == "INBOX":
                    imap.select(folder, readonly=True)
                else:
                    imap.create(folder)
                typ, data = imap.append(folder, None, None, b"From: Setup <setup@example.test>\r\nSubject: first\r\n"
                                        b"Message-ID: <first-" + folder.encode() + b"@example.test>\r\n\r\nx\r\n")
                if typ != "OK":
                    raise RuntimeError(f"imap4d: APPEND to {folder} failed: {data}")
    except BaseException:
        _end(daemon)
        raise
    return OtherImap("mailutils", port, "carol@example.test", "", lambda: _end(daemon), renumbers=True)


# -- Courier -----------------------------------------------------------------------------------
def _start_courier(d, certs):
    home = d / "carol"
    (d / "etc").mkdir(parents=True, exist_ok=True)
    if pathlib.Path("/etc/courier").is_dir():
        shutil.copytree("/etc/courier", d / "etc", dirs_exist_ok=True)
    for name in ("imapd", "imapd-ssl"):
        shutil.copy(COURIER_ETC / name, d / "etc" / name)
    if not (home / "Maildir").exists():
        home.mkdir(parents=True, exist_ok=True)
        for sub in ("cur", "new", "tmp"):
            (home / "Maildir" / sub).mkdir(parents=True)
    # imapd runs as root here, in a mount namespace whose /etc/courier is the private copy.
    command = ["unshare", "-m", "sh", "-c",
               f'mount --bind "{d}/etc" /etc/courier && cd "{home}" && exec "{COURIER_IMAPD}" Maildir']
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "TCPREMOTEIP": "127.0.0.1"}
    port = _free_port()
    listener = _spawn([sys.executable, __file__, "courier-listener", str(port), str(certs), "carol@example.test",
                       USER_PASSWORD, *command], d / "listener.log", port, "the Courier listener", env=env)
    return OtherImap("courier", port, "carol@example.test", "INBOX.", lambda: _end(listener))


def _login_arguments(rest):
    """The user and password of a LOGIN's arguments (atoms or quoted strings); None otherwise."""
    out, i = [], 0
    while i < len(rest) and len(out) < 2:
        if rest[i] == " ":
            i += 1
        elif rest[i] == '"':
            value, i = "", i + 1
            while i < len(rest) and rest[i] != '"':
                if rest[i] == "\\":
                    i += 1
                value += rest[i] if i < len(rest) else ""
                i += 1
            out.append(value)
            i += 1
        else:
            end = rest.find(" ", i)
            end = len(rest) if end < 0 else end
            out.append(rest[i:end])
            i = end
    return out if len(out) == 2 else None


def _serve_courier(conn, user, password, command):
    """One client: answers until its LOGIN, then relays to an imapd started already logged in."""
    reader = conn.makefile("rb")
    conn.sendall(b"* OK [CAPABILITY IMAP4rev1] Courier test listener ready\r\n")
    while True:
        line = reader.readline()
        if not line:
            return
        parts = line.decode("utf-8", "replace").rstrip("\r\n").split(" ", 2)
        tag, verb = parts[0], parts[1].upper() if len(parts) > 1 else ""
        if verb == "CAPABILITY":
            conn.sendall(f"* CAPABILITY IMAP4rev1\r\n{tag} OK done\r\n".encode())
        elif verb in ("NOOP", "ID"):
            conn.sendall(f"{tag} OK done\r\n".encode())
        elif verb == "LOGOUT":
            conn.sendall(f"* BYE\r\n{tag} OK done\r\n".encode())
            return
        elif verb == "LOGIN" and _login_arguments(parts[2] if len(parts) > 2 else "") == [user, password]:
            break
        else:
            conn.sendall(f"{tag} NO [AUTHENTICATIONFAILED] use LOGIN\r\n".encode())
    imapd = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        greeting = imapd.stdout.readline()  # "* PREAUTH Ready."
        if not greeting.startswith(b"* PREAUTH"):
            conn.sendall(f"{tag} NO imapd did not start\r\n".encode())
            return
        conn.sendall(f"{tag} OK LOGIN Ok.\r\n".encode())

        def upstream():
            try:
                while True:
                    data = reader.read1(65536)
                    if not data:
                        break
                    imapd.stdin.write(data)
                    imapd.stdin.flush()
            except (OSError, ValueError):
                pass
            try:
                imapd.stdin.close()
            except OSError:
                pass

        threading.Thread(target=upstream, daemon=True).start()
        while True:
            data = imapd.stdout.read1(65536)
            if not data:
                break
            conn.sendall(data)
    except OSError:
        pass
    finally:
        _end(imapd)


def _courier_listener(port, certs, user, password, command):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{certs}/server.pem", f"{certs}/server.key")
    server = socket.create_server(("127.0.0.1", port))

    def one(raw):
        try:
            with context.wrap_socket(raw, server_side=True) as conn:
                _serve_courier(conn, user, password, command)
        except (OSError, ssl.SSLError):
            pass

    while True:
        raw, _ = server.accept()
        threading.Thread(target=one, args=(raw,), daemon=True).start()


STARTERS = {"cyrus": _start_cyrus, "courier": _start_courier, "mailutils": _start_mailutils}


def start_server(name, directory, certs):
    """Starts the server `name` under `directory` (made here) with the certificates in `certs`."""
    d = pathlib.Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    return STARTERS[name](d.resolve(), pathlib.Path(certs).resolve())


if __name__ == "__main__" and len(sys.argv) > 6 and sys.argv[1] == "courier-listener":
    _courier_listener(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:])
