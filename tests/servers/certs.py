"""Test CA and server certificates, made with the openssl command at test time.

make_certs(dir, extra_ips) writes into dir:
  ca.pem / ca.key            the test CA that clients trust through SSL_CERT_FILE
  server.pem / server.key    localhost, 127.0.0.1, ::1 and every address in extra_ips
  wrong.pem / wrong.key      valid chain, but only for wrong.example.test
  expired.pem / expired.key  the server's names, expired since 2020
"""
import os
import subprocess
import pathlib

_CA_CONF = """[ca]
default_ca = ca_default
[ca_default]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = policy_any
copy_extensions = none
unique_subject = no
[policy_any]
commonName = supplied
"""


def _run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _key_and_csr(d, name, cn):
    _run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={cn}"], d)


def _ext(d, name, san):
    (d / f"{name}.ext").write_text(
        f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\n")


def make_certs(directory, extra_ips=()):
    d = pathlib.Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    _run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=qel test CA",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], d)
    good_san = ",".join(["DNS:localhost", "IP:127.0.0.1", "IP:::1"] + [f"IP:{ip}" for ip in extra_ips])
    for name, cn, san in (("server", "localhost", good_san),
                          ("wrong", "wrong.example.test", "DNS:wrong.example.test")):
        _key_and_csr(d, name, cn)
        _ext(d, name, san)
        _run(["openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
              "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem"], d)
    # An expired certificate needs explicit dates, which only `openssl ca` takes.
    _key_and_csr(d, "expired", "localhost")
    _ext(d, "expired", good_san)
    (d / "ca.cnf").write_text(_CA_CONF)
    (d / "index.txt").write_text("")
    (d / "serial").write_text("1000\n")
    _run(["openssl", "ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", "ca.pem",
          "-keyfile", "ca.key", "-in", "expired.csr", "-out", "expired.pem",
          "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
          "-extfile", "expired.ext"], d)
    for leftover in d.iterdir():
        if leftover.suffix in (".csr", ".ext", ".srl", ".cnf", ".old", ".attr") or \
                leftover.name.startswith(("index.txt", "serial")) or leftover.name == "1000.pem":
            leftover.unlink()
    for key in d.glob("*.key"):
        os.chmod(key, 0o600)
    return d
