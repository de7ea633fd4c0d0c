#!/usr/bin/python3
"""raw_fetch.py HOST PORT CAFILE USER PASSWORD FOLDER ITEMS

The limit a sync is measured against: logs in over implicit TLS, selects FOLDER and reads the
whole answer to `UID FETCH 1:* ITEMS` off the one connection without parsing it, then logs out.
Prints the number of bytes read.
"""
import socket
import ssl
import sys

host, port, cafile, user, password, folder, items = sys.argv[1:8]
ctx = ssl.create_default_context(cafile=cafile)
sock = ctx.wrap_socket(socket.create_connection((host, int(port))), server_hostname=host)
buf = bytearray(1 << 20)
view = memoryview(buf)
total = 0


def until_tagged(tag):
    """Reads until the tagged answer of `tag`; raises unless it is OK."""
    global total
    mark = b"\r\n" + tag + b" "
    tail = b"\r\n"  # the greeting or the previous answer ended a line
    while True:
        n = sock.recv_into(buf)
        if n == 0:
            raise SystemExit("connection closed before the answer to " + tag.decode())
        total += n
        seen = tail + bytes(view[:n])
        at = seen.find(mark)
        if at >= 0 and seen.find(b"\r\n", at + 2) >= 0:
            status = seen[at + len(mark):at + len(mark) + 2]
            if status != b"OK":
                raise SystemExit("%s failed: %r" % (tag.decode(), seen[at:at + 200]))
            return
        tail = seen[-256:]


def quoted(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


while b"\r\n" not in sock.recv(4096):  # the greeting
    pass
sock.sendall(("Q1 LOGIN %s %s\r\n" % (quoted(user), quoted(password))).encode())
until_tagged(b"Q1")
sock.sendall(("Q2 SELECT %s\r\n" % quoted(folder)).encode())
until_tagged(b"Q2")
total = 0
sock.sendall(("Q3 UID FETCH 1:* %s\r\n" % items).encode())
until_tagged(b"Q3")
sock.sendall(b"Q4 LOGOUT\r\n")
sock.close()
print(total)
