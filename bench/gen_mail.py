#!/usr/bin/python3
"""gen_mail.py N --maildir DIR [--seed S]

Writes N varied, deterministic messages into the Maildir DIR (files in DIR/cur, flags in the
":2," suffix, mtime = the Date header, which Dovecot takes as INTERNALDATE; UIDs follow the
file-name time, so UID 1 is the oldest): plain, HTML, alternative and mixed with an attachment;
UTF-8 and ISO-8859-1 bodies in 8bit, QP or base64; RFC 2047 headers; reply threads; flags.
"""
import argparse
import base64
import email.charset
import email.header
import email.utils
import os
import quopri
import random

ap = argparse.ArgumentParser()
ap.add_argument("n", type=int)
ap.add_argument("--maildir", required=True)
ap.add_argument("--seed", type=int, default=1)
a = ap.parse_args()
R = random.Random(a.seed)
WORDS = ("meeting report budget invoice draft review release schedule travel lunch "
         "server backup update question answer project client contract offer").split()
UWORDS = ["Grüße", "Überweisung", "café", "naïve", "Москва", "東京", "Ærø", "señor", "Zürich"]
PEOPLE = [("Alice Example", "alice@example.test"), ("Bob Builder", "bob@example.test"),
          ("Jörg Müller", "joerg@example.test"), ("Zoë Ångström", "zoe@example.test"),
          ("Иван Петров", "ivan@example.test"), ('"Smith, John"', "john.smith@example.test"),
          ("", "noreply@lists.example.test")]
# A fixed start, so the same seed gives the same bytes on every day.
T0 = 1_000_000_000


def ew(s, cs="utf-8"):
    """An RFC 2047 encoded word when the text is not ASCII."""
    try:
        s.encode("ascii")
        return s
    except UnicodeEncodeError:
        c = email.charset.Charset(cs)
        c.header_encoding = R.choice([email.charset.BASE64, email.charset.QP])
        return email.header.Header(s, c).encode()


def addr(p):
    name, mail = p
    return "%s <%s>" % (ew(name), mail) if name else mail


def text(nwords, uni):
    words = [R.choice(UWORDS if uni and R.random() < 0.1 else WORDS) for _ in range(nwords)]
    lines, line = [], []
    for w in words:
        line.append(w)
        if len(" ".join(line)) > 66:
            lines.append(" ".join(line))
            line = []
    lines.append(" ".join(line))
    return "\n".join(lines) + "\n"


def body_part(kind, uni):
    t = text(R.randint(20, 1500), uni)
    if kind == "html":
        t = "<html><body><p>" + t.replace("\n\n", "</p><p>") + "</p></body></html>\n"
    enc = R.choice(["8bit", "quoted-printable", "base64"]) if uni else "7bit"
    cs = "utf-8"
    if uni and R.random() < 0.2:
        cs = "iso-8859-1"
    raw = t.encode(cs, "replace")
    if enc == "quoted-printable":
        raw = quopri.encodestring(raw)
    elif enc == "base64":
        raw = base64.encodebytes(raw)
    return ("Content-Type: text/%s; charset=%s\nContent-Transfer-Encoding: %s\n\n" % (kind, cs, enc)).encode() + raw


def message(i, ids):
    uni = R.random() < 0.3
    frm, to = R.sample(PEOPLE, 2)
    date = T0 + i * 900 + R.randint(0, 800)
    subj = " ".join(R.choice(UWORDS if uni and R.random() < 0.3 else WORDS) for _ in range(R.randint(2, 8)))
    mid = "<%d.%d@gen.example.test>" % (i, a.seed)
    h = ["From: " + addr(frm), "To: " + addr(to), "Date: " + email.utils.formatdate(date, localtime=False),
         "Message-ID: " + mid, "MIME-Version: 1.0"]
    if ids and R.random() < 0.3:
        parent = R.choice(ids[-50:])
        h += ["Subject: Re: " + ew(subj), "In-Reply-To: " + parent, "References: " + parent]
    else:
        h.append("Subject: " + ew(subj))
    if R.random() < 0.2:
        h.append("Cc: " + addr(R.choice(PEOPLE)))
    r = R.random()
    if r < 0.6:
        part = body_part("plain", uni)
        head, body = part.split(b"\n\n", 1)
        h += head.decode().split("\n")
    else:
        b = "=_b%d" % i
        if r < 0.85:
            parts = [body_part("plain", uni), body_part("html", uni)]
            ct = "multipart/alternative"
        else:
            data = R.randbytes(R.randint(2000, 120000))
            att = ('Content-Type: application/pdf; name="%s"\nContent-Disposition: attachment; '
                   'filename="%s"\nContent-Transfer-Encoding: base64\n\n'
                   % ((ew("Bericht-Übersicht.pdf"),) * 2)).encode() + base64.encodebytes(data)
            parts = [body_part("plain", uni), att]
            ct = "multipart/mixed"
        h.append('Content-Type: %s; boundary="%s"' % (ct, b))
        body = b"This is a multi-part message in MIME format.\n\n" + b"".join(
            b"--" + b.encode() + b"\n" + p + b"\n" for p in parts) + b"--" + b.encode() + b"--\n"
    flags = "".join(f for f, p in (("F", .05), ("R", .03), ("S", .7)) if R.random() < p)
    ids.append(mid)
    return ("\n".join(h) + "\n\n").encode() + body, date, flags


for d in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(a.maildir, d), exist_ok=True)
ids = []
for i in range(a.n):
    raw, date, flags = message(i, ids)
    p = os.path.join(a.maildir, "cur", "%d.G%d.gen:2,%s" % (date, i, "".join(sorted(flags))))
    with open(p, "wb") as f:
        f.write(raw)
    os.utime(p, (date, date))
