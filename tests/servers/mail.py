"""A private Dovecot instance (IMAP, submission, LMTP) and the aiosmtpd sink behind it.

Everything lives under one directory: configuration, run directory, logs, Maildirs, captured
messages and the test certificates. Listeners are on 127.0.0.1 and ::1 only, on a random port
base B in 20000-32690 (retried when taken):

  B+0  IMAP, plain and STARTTLS          B+4  sink relay (plain; Dovecot submission relays here)
  B+1  IMAP, implicit TLS                B+5  strict sink, implicit TLS, AUTH required
  B+2  submission, STARTTLS              B+6  strict sink, STARTTLS required before AUTH and MAIL
  B+3  submission, implicit TLS         B+7, B+8  second IMAP instance ("INBOX." layout, see
                                               FLAT_CONF), plain/STARTTLS and implicit TLS
  465  submission, implicit TLS, on a loopback address of its own (127.0.0.N), since the client
       speaks implicit TLS only on port 465 and parallel instances must not collide there.

Users: alice@example.test / alice-pw (OAuth2 token alice-token), bob@example.test / bob-pw,
carol@example.test / carol-pw (the random sequence test's alone) and dave@example.test / dave-pw
(the missing-folder tests' alone).
The sink delivers every message it accepts into the recipient's INBOX over LMTP and keeps a copy
in capture/<id>.eml with the envelope in capture/<id>.json. Recipients whose local part begins
with "reject" get 550, "tempfail" 451.
"""
import json
import os
import pathlib
import random
import shutil
import socket
import subprocess
import time

from . import certs

HERE = pathlib.Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"  # Debian's, which has aiosmtpd
# carol's mailbox is the random sequence test's alone (tests/sync/random_sequence.py); dave's
# folders are changed by the tests of folders that go away or only hold others
# (tests/test_missing_folders.py).
USERS = {"alice@example.test": "alice-pw", "bob@example.test": "bob-pw", "carol@example.test": "carol-pw",
         "dave@example.test": "dave-pw"}
TOKENS = {"alice@example.test": "alice-token"}


def _port_free(host, port, family=socket.AF_INET):
    s = socket.socket(family, socket.SOCK_STREAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def _pick_465_address():
    candidates = [f"127.0.0.{n}" for n in range(2, 255)]
    random.shuffle(candidates)
    for host in candidates:
        if _port_free(host, 465):
            return host
    raise RuntimeError("no loopback address with a free port 465")


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _children(pid):
    out = subprocess.run(["ps", "--ppid", str(pid), "-o", "pid="], capture_output=True, text=True)
    return [int(x) for x in out.stdout.split()]


# Settings both instances share: TLS with the test certificate, no delays or caches in the way
# of tests, and the owner of the mailboxes.
_COMMON_CONF = """
ssl = yes
ssl_cert = <{T}/tls/server.pem
ssl_key = <{T}/tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_cache_size = 0
auth_failure_delay = 0
mail_fsync = never

# Dovecot refuses mail access as root, so mailboxes belong to nobody
mail_uid = nobody
mail_gid = nogroup
"""
_ANVIL_CONF = """service anvil {{  # no growing delay after failed logins
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
"""

DOVECOT_CONF = """instance_name = qeltest-{B}
base_dir = {T}/run
state_dir = {T}/state
log_path = {T}/dovecot.log
protocols = imap submission lmtp
listen = 127.0.0.1, ::1
hostname = localhost
postmaster_address = postmaster@localhost
auth_mechanisms = plain login xoauth2 oauthbearer
""" + _COMMON_CONF + """
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {T}/passwd
  mechanisms = plain login
}}
passdb {{  # XOAUTH2/OAUTHBEARER: a fixed token, checked like a password
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {T}/tokens
  mechanisms = xoauth2 oauthbearer
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {T}/passwd
  default_fields = home={T}/mail/%u
}}
mail_location = maildir:~/Maildir

namespace inbox {{
  inbox = yes
  separator = /
  mailbox Drafts {{
    special_use = \\Drafts
    auto = subscribe
  }}
  mailbox Sent {{
    special_use = \\Sent
    auto = subscribe
  }}
  mailbox Trash {{
    special_use = \\Trash
    auto = subscribe
  }}
  mailbox Junk {{
    special_use = \\Junk
    auto = subscribe
  }}
  mailbox Archive {{
    special_use = \\Archive
    auto = subscribe
  }}
}}
protocol imap {{
  mail_max_userip_connections = 200
}}

service imap-login {{
  inet_listener imap {{
    port = {imap}
  }}
  inet_listener imaps {{
    port = {imaps}
    ssl = yes
  }}
}}
service submission-login {{
  inet_listener submission {{
    port = {submission}
  }}
  inet_listener submissions {{
    port = {submissions}
    ssl = yes
  }}
  inet_listener submissions465 {{
    address = {smtps465_host}
    port = 465
    ssl = yes
  }}
}}
submission_relay_host = 127.0.0.1
submission_relay_port = {sink}
submission_relay_trusted = yes
service lmtp {{
  unix_listener lmtp {{
    mode = 0600
  }}
}}
""" + _ANVIL_CONF

# A second IMAP instance with the layout of many other servers: one personal namespace "INBOX."
# with "." between levels, and neither SPECIAL-USE, LITERAL+ nor MOVE among its capabilities
# (so no folder carries a special-use attribute, literals are synchronising and a delete copies
# and expunges). Same users and certificates; its folders are made by the tests.
FLAT_CAPABILITY = ("IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE NAMESPACE UIDPLUS CHILDREN "
                   "UNSELECT ESEARCH")
FLAT_CONF = """instance_name = qeltest-flat-{B}
base_dir = {T}/flat/run
state_dir = {T}/flat/state
log_path = {T}/flat/dovecot.log
protocols = imap
listen = 127.0.0.1, ::1
hostname = localhost
auth_mechanisms = plain login
""" + _COMMON_CONF + """
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {T}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {T}/passwd
  default_fields = home={T}/flat/mail/%u
}}
mail_location = maildir:~/Maildir

namespace inbox {{
  inbox = yes
  prefix = INBOX.
  separator = .
}}
protocol imap {{
  mail_max_userip_connections = 200
  imap_capability = {capability}
}}

service imap-login {{
  inet_listener imap {{
    port = {flat_imap}
  }}
  inet_listener imaps {{
    port = {flat_imaps}
    ssl = yes
  }}
}}
""" + _ANVIL_CONF


class MailServers:
    """One private instance. start() returns once every port listens; stop() ends every
    process it started, by PID."""

    def __init__(self, directory):
        self.dir = pathlib.Path(directory).resolve()
        self.env = {}
        self._sink = None

    # -- start ---------------------------------------------------------------------------
    def start(self, port_base=None):
        T = self.dir
        T.mkdir(parents=True, exist_ok=True)
        os.chmod(T, 0o755)  # mail processes run as nobody and must traverse it
        for sub in ("run", "state", "mail", "capture", "flat", "flat/run", "flat/state", "flat/mail"):
            (T / sub).mkdir(exist_ok=True)
        shutil.chown(T / "mail", "nobody", "nogroup")
        shutil.chown(T / "flat/mail", "nobody", "nogroup")
        smtps465_host = _pick_465_address()
        certs.make_certs(T / "tls", extra_ips=[smtps465_host])
        (T / "passwd").write_text("".join(f"{u}:{{PLAIN}}{p}::::::\n" for u, p in USERS.items()))
        (T / "tokens").write_text("".join(f"{u}:{{PLAIN}}{t}::::::\n" for u, t in TOKENS.items()))
        (T / "smtp-users").write_text(
            "".join(f"{u}:{p}:{TOKENS.get(u, '')}\n" if u in TOKENS else f"{u}:{p}\n"
                    for u, p in USERS.items()))
        for name in ("passwd", "tokens", "smtp-users"):
            os.chmod(T / name, 0o640)
            shutil.chown(T / name, group="dovecot")  # read by the auth process (user dovecot)

        last_error = ""
        for _ in range(1 if port_base else 8):
            B = port_base or 20000 + random.randrange(1270) * 10
            ports = dict(imap=B, imaps=B + 1, submission=B + 2, submissions=B + 3, sink=B + 4,
                         strict_smtps=B + 5, strict_starttls=B + 6, flat_imap=B + 7, flat_imaps=B + 8)
            (T / "dovecot.conf").write_text(DOVECOT_CONF.format(T=T, B=B, smtps465_host=smtps465_host,
                                                                **ports))
            (T / "flat/dovecot.conf").write_text(FLAT_CONF.format(T=T, B=B, capability=FLAT_CAPABILITY, **ports))
            pidfile = T / "smtp.pid"
            pidfile.unlink(missing_ok=True)
            log = open(T / "smtp.log", "ab")
            self._sink = subprocess.Popen(
                [PYTHON, str(HERE / "smtp_sink.py"), "--plain", str(ports["sink"]),
                 "--smtps", str(ports["strict_smtps"]), "--starttls", str(ports["strict_starttls"]),
                 "--cert", str(T / "tls/server.pem"), "--key", str(T / "tls/server.key"),
                 "--users", str(T / "smtp-users"), "--capture", str(T / "capture"),
                 "--lmtp", str(T / "run/lmtp"), "--pidfile", str(pidfile)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            log.close()
            # dovecot returns once all its ports listen, non-zero when one is taken
            # (its output goes to a file: the daemon keeps inherited pipes open)
            with open(T / "dovecot.start.log", "w+") as out:
                rc = subprocess.run(["/usr/sbin/dovecot", "-c", str(T / "dovecot.conf")],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
                if rc.returncode == 0:
                    rc = subprocess.run(["/usr/sbin/dovecot", "-c", str(T / "flat/dovecot.conf")],
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
                out.seek(0)
                start_output = out.read().strip()
            if rc.returncode == 0:
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and self._sink.poll() is None:
                    if pidfile.exists() and pidfile.read_text().strip():
                        break
                    time.sleep(0.01)
                if pidfile.exists() and self._sink.poll() is None:
                    self._write_env(ports, smtps465_host)
                    return self
                last_error = "the SMTP sink did not start (see smtp.log)"
            else:
                last_error = start_output
            self.stop()
            if "465" in last_error:  # taken meanwhile: another address, in a new certificate
                smtps465_host = _pick_465_address()
                certs.make_certs(T / "tls", extra_ips=[smtps465_host])
        raise RuntimeError(f"could not start the test mail servers: {last_error}")

    def _write_env(self, ports, smtps465_host):
        T = self.dir
        self.env = {
            "QEL_TEST_SERVER_DIR": str(T),
            "QEL_TEST_CA_FILE": str(T / "tls/ca.pem"),
            "QEL_TEST_CERT_DIR": str(T / "tls"),
            "QEL_TEST_IMAP_PORT": str(ports["imap"]),
            "QEL_TEST_IMAPS_PORT": str(ports["imaps"]),
            "QEL_TEST_SUBMISSION_PORT": str(ports["submission"]),
            "QEL_TEST_SUBMISSIONS_PORT": str(ports["submissions"]),
            "QEL_TEST_SMTPS465_HOST": smtps465_host,
            "QEL_TEST_STRICT_SMTPS_PORT": str(ports["strict_smtps"]),
            "QEL_TEST_STRICT_STARTTLS_PORT": str(ports["strict_starttls"]),
            "QEL_TEST_CAPTURE_DIR": str(T / "capture"),
            "QEL_TEST_DOVEADM": f"doveadm -c {T}/dovecot.conf",
            "QEL_TEST_FLAT_IMAP_PORT": str(ports["flat_imap"]),
            "QEL_TEST_FLAT_IMAPS_PORT": str(ports["flat_imaps"]),
            "QEL_TEST_FLAT_DOVEADM": f"doveadm -c {T}/flat/dovecot.conf",
        }
        (T / "env").write_text("".join(f"{k}='{v}'\n" for k, v in self.env.items()))

    # -- helpers for tests ---------------------------------------------------------------
    def doveadm(self, *args, flat=False):
        conf = self.dir / ("flat/dovecot.conf" if flat else "dovecot.conf")
        return subprocess.run(["doveadm", "-c", str(conf), *args],
                              capture_output=True, text=True, check=True).stdout

    def captured(self):
        """The captured messages, oldest first, as (envelope dict, raw bytes)."""
        out = []
        for meta in sorted((self.dir / "capture").glob("*.json")):
            out.append((json.loads(meta.read_text()), meta.with_suffix(".eml").read_bytes()))
        return out

    # -- stop ----------------------------------------------------------------------------
    def stop(self):
        pids = []
        if self._sink is not None:
            pids.append(self._sink.pid)
        masters = [self.dir / "run/master.pid", self.dir / "flat/run/master.pid"]
        for master in masters:
            if not master.exists():
                continue
            try:
                m = int(master.read_text().split()[0])
                # every dovecot process is a child of the master; with a client still
                # connected some outlive the master, so they are ended too
                pids += [m] + _children(m)
            except (ValueError, IndexError):
                pass
        for pid in pids:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and any(_alive(p) for p in pids):
            time.sleep(0.01)
        for pid in pids:
            if _alive(pid):
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
        if self._sink is not None:
            try:
                self._sink.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            self._sink = None
        for master in masters:
            master.unlink(missing_ok=True)
        (self.dir / "smtp.pid").unlink(missing_ok=True)
