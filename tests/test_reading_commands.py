"""list, read, folders, flag and delete as a user runs them, where no server is needed."""
import pytest

ONE_ACCOUNT = """default_account = "work"

[accounts.work]
imap_host = "127.0.0.1"
imap_port = 1
smtp_host = "127.0.0.1"
smtp_port = 1
username = "me@example.org"
password = "secret"
"""


@pytest.fixture
def work(qel):
    config_dir = qel.home / "config"
    config_dir.mkdir()
    (config_dir / "config.toml").write_text(ONE_ACCOUNT)
    return qel


def test_flag_without_a_flag_fails_before_contacting_anyone(work):
    r = work.run("flag", "42", "-y")
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr == ("Error: You must specify at least one flag to change "
                        "(--read, --unread, --star, or --unstar)\n")


def test_read_offline_without_cached_body_explains_with_hint(work):
    r = work.run("read", "5", "-O")
    assert r.returncode == 1
    assert r.stderr == ("Error reading email: Email UID 5 in folder 'INBOX' is not available in local cache "
                        "(offline mode).\nHint: If the email is in another folder, specify it with the "
                        "-f/--folder option (e.g., -f Sent).\n")
    r = work.run("read", "5", "-O", "--raw", "-f", "Archive")
    assert r.returncode == 1
    assert r.stderr.startswith("Error reading raw email: Email UID 5 in folder 'Archive' is not available")
    assert "Hint" not in r.stderr


def test_folders_offline_before_any_listing(work):
    r = work.run("folders", "-O")
    assert r.returncode == 1
    assert r.stderr == "No folders cached locally yet. Run without --offline first to synchronize.\n"


def test_unreachable_server_is_the_error_when_nothing_is_cached(work):
    for args in (["folders"], ["flag", "1", "--read", "-y"], ["delete", "1", "-y"]):
        r = work.run(*args, timeout=60)
        assert r.returncode == 1, args
        assert r.stderr.strip(), args
