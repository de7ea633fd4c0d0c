"""Account verification, autodiscovery and `account add` against the loopback servers: Dovecot
IMAP and submission, the scripted SMTP and HTTPS servers, and a small HTTPS server in this file
that serves autoconfiguration documents."""
import http.server
import json
import os
import pathlib
import ssl
import subprocess
import threading

import pytest

ISPDB_DOC = """<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="example.test">
  <incomingServer type="imap"><hostname>localhost</hostname><port>{imap}</port></incomingServer>
  <outgoingServer type="smtp"><hostname>localhost</hostname><port>{smtp}</port></outgoingServer>
</emailProvider></clientConfig>"""


@pytest.fixture(scope="module")
def autoconfig(test_servers):
    """An HTTPS server on 127.0.0.1 with the test certificate; `documents` maps a path to a body."""
    documents = {}
    requests = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            requests.append((self.path, self.headers.get("User-Agent")))
            body = documents.get(self.path)
            self.send_response(200 if body is not None else 404)
            data = (body or "not found").encode()
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    cert_dir = test_servers.env["QEL_TEST_CERT_DIR"]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(cert_dir, "server.pem"), os.path.join(cert_dir, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    base = f"https://127.0.0.1:{server.server_address[1]}"
    try:
        yield {"documents": documents, "requests": requests, "base": base}
    finally:
        server.shutdown()
        server.server_close()


@pytest.fixture
def env(test_servers, autoconfig):
    e = dict(test_servers.env)
    e.update({
        "SSL_CERT_FILE": test_servers.env["QEL_TEST_CA_FILE"],
        "QEL_ISPDB_URL": autoconfig["base"] + "/ispdb",
        "QEL_DOMAIN_AUTOCONFIG_URL": autoconfig["base"] + "/domain/{domain}",
        "NO_PROXY": "*", "no_proxy": "*",
    })
    autoconfig["documents"].clear()
    autoconfig["requests"].clear()
    return e


def account_toml(name, imap_port, smtp_port, password=None, oauth2=False, smtp_host="localhost",
                 username="alice@example.test"):
    text = (f'[accounts.{name}]\nimap_host = "localhost"\nimap_port = {imap_port}\n'
            f'smtp_host = "{smtp_host}"\nsmtp_port = {smtp_port}\nusername = "{username}"\ntimeout = 10\n')
    if password is not None:
        text += f'password = "{password}"\n'
    if oauth2:
        text += "oauth2 = true\n"
    return text


def write_config(qel, *accounts, default="alice"):
    path = qel.home / "config" / "config.toml"
    path.parent.mkdir(exist_ok=True)
    path.write_text(f'default_account = "{default}"\n\n' + ("\n".join(accounts) or "[accounts]\n"))
    return path


def test_verify_configured_account(qel, env):
    write_config(qel, account_toml("alice", env["QEL_TEST_IMAPS_PORT"], env["QEL_TEST_SUBMISSION_PORT"], "alice-pw"))
    r = qel.run("account", "verify", "--json", env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    report = json.loads(r.stdout)
    assert report["account_name"] == "alice" and report["all_passed"] is True
    assert report["imap"]["message"] == "Connected and authenticated successfully"
    assert report["smtp"]["message"] == "Connected and authenticated successfully (NOOP confirmed)"
    assert isinstance(report["smtp"]["latency_ms"], int)

    r = qel.run("account", "verify", "ALICE@example.test", env=env)  # by address
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("Verifying account 'alice' (alice@example.test)...\n  [✓] IMAP (localhost:")


def test_verify_with_wrong_password(qel, env):
    write_config(qel, account_toml("alice", env["QEL_TEST_IMAPS_PORT"], env["QEL_TEST_SUBMISSION_PORT"], "nope"))
    r = qel.run("account", "verify", "alice", "--json", env=env)
    assert r.returncode == 1
    assert r.stderr == "Account verification failed for one or more services.\n"
    report = json.loads(r.stdout)
    assert report["imap"]["ok"] is False and report["smtp"]["ok"] is False
    assert "Troubleshooting: Check that your username/password are correct." in report["smtp"]["message"]
    # --password on a named account replaces the stored one for this run only.
    r = qel.run("account", "verify", "alice", "--password", "alice-pw", env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    assert 'password = "nope"' in (qel.home / "config" / "config.toml").read_text()


def test_adhoc_verify_with_password_on_standard_input(qel, env):
    write_config(qel, default="demo")
    r = qel.run("account", "verify", "alice@example.test", "--imap-host", "127.0.0.1", "--imap-port",
                env["QEL_TEST_IMAPS_PORT"], "--smtp-host", "127.0.0.1", "--smtp-port",
                env["QEL_TEST_SUBMISSION_PORT"], "--password-stdin", "--json", input="alice-pw\n", env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    report = json.loads(r.stdout)
    assert report["account_name"] == "alice@example.test" and report["all_passed"] is True


def test_autodiscover_and_add_through_the_isp_database(qel, env, autoconfig):
    write_config(qel, default="demo")
    autoconfig["documents"]["/ispdb/autoconfig/v1.1/example.test"] = ISPDB_DOC.format(
        imap=env["QEL_TEST_IMAPS_PORT"], smtp=env["QEL_TEST_SUBMISSION_PORT"])
    r = qel.run("account", "autodiscover", "alice@example.test", "--json", env=env)
    assert r.returncode == 0, r.stderr
    found = json.loads(r.stdout)
    assert found["source"] == "Mozilla ISPDB"
    assert found["imap_port"] == int(env["QEL_TEST_IMAPS_PORT"])
    assert autoconfig["requests"][0][1].endswith("Thunderbird/102.0")

    config = qel.home / "config" / "config.toml"
    before = config.read_text()
    r = qel.run("account", "add", "alice", "alice@example.test", "--password", "wrong", "--json", env=env)
    assert r.returncode == 1
    lines = r.stdout.splitlines()
    assert len(lines) == 1
    assert json.loads(lines[0])["verification"]["all_passed"] is False
    assert config.read_text() == before

    r = qel.run("account", "add", "alice", "alice@example.test", "--password", "alice-pw", env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == (f"Discovered connection settings via Mozilla ISPDB: IMAP localhost:{env['QEL_TEST_IMAPS_PORT']}, "
                        f"SMTP localhost:{env['QEL_TEST_SUBMISSION_PORT']}")
    assert lines[1] == "Testing connection to IMAP and SMTP servers..."
    assert lines[-1] == "Account 'alice' successfully added."
    text = config.read_text()
    assert 'default_account = "alice"' in text and "alice-pw" not in text


def test_discovery_falls_through_to_the_domain_document(qel, env, autoconfig):
    write_config(qel, default="demo")
    # The ISP database's document names a placeholder host: not used.
    autoconfig["documents"]["/ispdb/autoconfig/v1.1/example.test"] = ISPDB_DOC.replace(
        "localhost", "imap.%EMAILDOMAIN%").format(imap=993, smtp=587)
    autoconfig["documents"]["/domain/example.test/mail/config-v1.1.xml"] = ISPDB_DOC.format(imap=993, smtp=465)
    r = qel.run("account", "autodiscover", "bob@example.test", env=env)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[0] == "Discovered connection settings for 'bob@example.test' (via Domain Autoconfig XML):"
    assert [p for p, _ in autoconfig["requests"]] == ["/ispdb/autoconfig/v1.1/example.test",
                                                       "/domain/example.test/mail/config-v1.1.xml"]


def write_token(qel, address, token):
    path = qel.home / "config" / "tokens.toml"
    path.write_text(f'[accounts."{address}"]\naccess_token = "{token}"\nexpires_at = 4102444800\n')
    path.chmod(0o600)


@pytest.mark.parametrize("status,passes", [(200, True), (401, False)])
def test_microsoft_rest_fallback_when_smtp_auth_is_disabled(qel, env, status, passes):
    write_config(qel, account_toml("alice", env["QEL_TEST_IMAPS_PORT"], env["QEL_TEST_SCRIPTED_SMTP_AUTH_5_7_139_PORT"],
                                   oauth2=True, smtp_host="127.0.0.1"))
    write_token(qel, "alice@example.test", "alice-token")
    env = dict(env, QEL_OUTLOOK_REST_URL=f"https://127.0.0.1:{env['QEL_TEST_SCRIPTED_HTTPS_PORT']}/status/{status}")
    r = qel.run("account", "verify", "alice", "--json", env=env)
    report = json.loads(r.stdout)
    assert report["imap"]["ok"] is True, report
    smtp = report["smtp"]
    assert smtp["ok"] is passes
    if passes:
        assert r.returncode == 0
        assert (smtp["host"], smtp["port"]) == ("127.0.0.1", int(env["QEL_TEST_SCRIPTED_HTTPS_PORT"]))
        assert smtp["message"] == ("SMTP AUTH disabled by Microsoft; verified outgoing transmission via "
                                   "Microsoft REST API")
    else:
        assert r.returncode == 1
        assert smtp["message"].startswith("SMTP connection error: ")
        assert smtp["message"].endswith("\nMicrosoft REST API fallback also failed (127.0.0.1: HTTP 401 Unauthorized)")


def test_password_account_with_smtp_auth_disabled_gets_the_note(qel, env):
    write_config(qel, account_toml("alice", env["QEL_TEST_IMAPS_PORT"], env["QEL_TEST_SCRIPTED_SMTP_AUTH_5_7_139_PORT"],
                                   password="alice-pw", smtp_host="127.0.0.1"))
    r = qel.run("account", "verify", "--json", env=env)
    assert r.returncode == 1
    message = json.loads(r.stdout)["smtp"]["message"]
    assert "5.7.139" in message
    assert message.endswith("\nNote: Authenticated SMTP (SMTP AUTH) is disabled by Microsoft for this account. "
                            "Outgoing emails will use the Microsoft Graph REST API fallback.")


@pytest.fixture
def identity(tmp_path, test_servers):
    """The loopback identity platform (tests/stubs/identity_stub.py) and a CA bundle that trusts it
    and the mail servers."""
    workdir = tmp_path / "identity"
    workdir.mkdir()
    stub = pathlib.Path(__file__).resolve().parent / "stubs" / "identity_stub.py"
    proc = subprocess.Popen(["/usr/bin/python3", str(stub), str(workdir)], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        assert line.startswith("PORT "), line
        bundle = tmp_path / "ca-bundle.pem"
        bundle.write_text((workdir / "ca.pem").read_text() +
                          pathlib.Path(test_servers.env["QEL_TEST_CA_FILE"]).read_text())
        yield {"workdir": workdir, "url": f"https://127.0.0.1:{line.split()[1]}", "bundle": str(bundle)}
    finally:
        proc.terminate()
        proc.wait(timeout=5)


def test_oauth_add_streams_pending_then_created(qel, env, identity):
    (identity["workdir"] / "common.json").write_text(json.dumps({
        "devicecode": [{"status": 200, "json": {"device_code": "dc", "user_code": "ABCD-1234",
                                                "verification_uri": "https://example.test/devicelogin",
                                                "expires_in": 900, "interval": 1}}],
        "token": [{"status": 400, "json": {"error": "authorization_pending"}},
                  {"status": 200, "json": {"access_token": "alice-token", "refresh_token": "r",
                                           "expires_in": 3600}}],
    }))
    write_config(qel, default="demo")
    env = dict(env, QEL_IDENTITY_URL=identity["url"], SSL_CERT_FILE=identity["bundle"])
    r = qel.run("account", "add", "ms", "alice@example.test", "--oauth2", "--imap-host", "localhost",
                "--imap-port", env["QEL_TEST_IMAPS_PORT"], "--smtp-host", "localhost", "--smtp-port",
                env["QEL_TEST_SUBMISSION_PORT"], "--json", env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    lines = [json.loads(line) for line in r.stdout.splitlines()]
    assert [line["status"] for line in lines] == ["pending_authorization", "created"]
    assert lines[0]["user_code"] == "ABCD-1234"
    assert lines[1]["default"] is True
    assert 'alice-token' in (qel.home / "config" / "tokens.toml").read_text()
    text = (qel.home / "config" / "config.toml").read_text()
    assert "oauth2 = true" in text and "password" not in text

    # Signed in already: adding again under another name needs no code.
    r = qel.run("account", "add", "ms2", "alice@example.test", "--oauth2", "--imap-host", "localhost",
                "--imap-port", env["QEL_TEST_IMAPS_PORT"], "--smtp-host", "localhost", "--smtp-port",
                env["QEL_TEST_SUBMISSION_PORT"], "--json", env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    assert [json.loads(line)["status"] for line in r.stdout.splitlines()] == ["created"]


# The global -a names the account of every command that acts on one (the default account here
# would pass), or is refused as a usage error where it cannot apply; it is never ignored.
@pytest.mark.parametrize("args,status", [
    (["account", "verify"], 1),
    (["account", "verify", "--json"], 1),
    (["account", "verify", "wrong"], 1),
    (["account", "verify", "alice"], 2),
    (["account", "show", "alice"], 2),
    (["account", "show", "wrong"], 0),
    (["account", "show"], 0),
    (["account", "auth", "--status"], 1),
    (["account", "list"], 2),
    (["account", "autodiscover", "x@example.test"], 2),
    (["storage", "--all-accounts"], 2),
    (["sync", "--all-accounts"], 2),
    (["folders"], 1),
    (["list"], 1),
    (["search", "--subject", "x"], 1),
    (["conversations"], 1),
    (["senders"], 1),
    (["sync"], 1),
    (["read", "1"], 1),
    (["flag", "1", "--read"], 1),
    (["delete", "1", "-y"], 1),
    (["send", "-t", "bob@example.test", "-s", "x", "-b", "x", "-y"], 1),
])
def test_the_global_account_option_is_honoured_or_refused(qel, env, args, status):
    write_config(qel, account_toml("alice", env["QEL_TEST_IMAPS_PORT"], env["QEL_TEST_SUBMISSION_PORT"], "alice-pw"),
                 account_toml("wrong", env["QEL_TEST_IMAPS_PORT"], env["QEL_TEST_SUBMISSION_PORT"], "nope"))
    r = qel.run("-a", "wrong", *args, env=env)
    assert r.returncode == status, r.stdout + r.stderr
    if status == 2:
        assert "cannot be used with" in r.stderr and "--a" in r.stderr
    if args[:2] == ["account", "verify"]:
        assert "succeeded" not in r.stdout
    if args in (["account", "show"], ["account", "auth", "--status"]):  # no name: the -a account's
        assert "Account:      wrong\n" in r.stdout or "'wrong' is not configured for OAuth2" in r.stderr
