"""The cache of one account as the random sequence test reads it: cache.db with Python's sqlite3
and the body files, laid out as the README's "Where files live" says."""
import hashlib
import re
import sqlite3

_MAPPED = set(' "*/:<>?\\|\0')
_DIGEST_FORM = re.compile(r"~[0-9a-f]{16}$")


def folder_dir_name(folder):
    """The body directory of a folder: its name with the ten characters that cannot be part of a
    file name mapped to "_"; a name that changed, is not one safe component or already ends like a
    digest form gets "~" and 16 hex digits of its SHA-256."""
    if not folder:
        return "INBOX"
    mapped = "".join("_" if ch in _MAPPED else ch for ch in folder)
    encoded = mapped.encode()
    safe = mapped not in (".", "..") and len(encoded) <= 255
    if mapped != folder or not safe or _DIGEST_FORM.search(mapped):
        kept = encoded[:200].decode("utf-8", "ignore")
        return kept + "~" + hashlib.sha256(folder.encode()).hexdigest()[:16]
    return mapped


class Row:
    __slots__ = ("uid", "read", "starred", "has_body", "message_id", "subject")

    def __init__(self, uid, read, starred, has_body, message_id, subject):
        self.uid, self.read, self.starred, self.has_body = uid, bool(read), bool(starred), bool(has_body)
        self.message_id, self.subject = message_id or "", subject


class CacheView:
    def __init__(self, account_dir):
        self.dir = account_dir

    def _query(self, sql, args=()):
        path = self.dir / "cache.db"
        if not path.exists():
            return []
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=30)
        try:
            return db.execute(sql, args).fetchall()
        except sqlite3.OperationalError as e:
            if "no such table" in str(e):
                return []
            raise
        finally:
            db.close()

    def uidvalidity(self, folder):
        rows = self._query("SELECT uidvalidity FROM folders WHERE folder_name = ?", (folder,))
        return rows[0][0] if rows else None

    def folders(self):
        return {name for (name,) in self._query("SELECT folder_name FROM folders UNION SELECT folder_name FROM emails")}

    def rows(self, folder):
        return {uid: Row(uid, *rest) for uid, *rest in self._query(
            "SELECT uid, read, starred, has_body, message_id, subject FROM emails WHERE folder_name = ?", (folder,))}

    def newest(self, folder, count):
        """The UIDs a listing of `count` shows from the cache: the newest by date, then by UID."""
        return [uid for (uid,) in self._query(
            "SELECT uid FROM emails WHERE folder_name = ? ORDER BY date_timestamp DESC, uid DESC LIMIT ?",
            (folder, count))]

    def body_path(self, folder, uid):
        return self.dir / "messages" / folder_dir_name(folder) / f"{uid}.eml"

    def body(self, folder, uid):
        """A cached body: the row says so and the file has bytes; else None."""
        path = self.body_path(folder, uid)
        try:
            data = path.read_bytes()
        except OSError:
            return None
        return data or None
