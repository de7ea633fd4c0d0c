"""The server search in the real window, with the real qel against the loopback Dovecot: a search
with more matches than one page says how many it shows and that the mail server has more, and
loads more on request until the oldest match is shown."""
import pathlib
import time
import uuid

import pytest

from nuvra_harness import QEL_BIN, Nuvra, alice_qel_env, append_messages, choose_folder, click_button, needs_window

pytestmark = needs_window + [pytest.mark.skipif(not QEL_BIN.exists(), reason="qel was not built")]

MATCHES = 60
NEWER = 260  # more than the folder's first sync caches, so no match is in the cache
BASE = 1_760_000_000

CARD_NAMES = "return [...document.querySelectorAll('[data-testid=sender-card] .sc-name')].map((e) => e.innerText.trim())"
SUMMARY = "return document.querySelector('[data-testid=search-summary] p')?.innerText ?? null"


def qel_idle(nuvra):
    """No qel run of the window is going on (the window's threads start them)."""
    for children in pathlib.Path(f"/proc/{nuvra.process.pid}/task").glob("*/children"):
        try:
            for pid in children.read_text().split():
                if pathlib.Path(f"/proc/{pid}/comm").read_text().strip() == "qel":
                    return False
        except OSError:
            pass
    return True


def test_a_search_with_more_matches_than_a_page_says_so_and_loads_more(tmp_path, test_servers, trusted_env):
    folder = f"Search-{uuid.uuid4().hex[:8]}"
    # One sender per match, the matches the oldest messages of the folder.
    messages = [(f"Planner {i:02d}", f"planner{i:02d}@plans.example", f"Roadmap review {i:02d}", BASE + i * 60)
                for i in range(MATCHES)]
    messages += [(f"Filler {i // 20:02d}", f"filler{i // 20:02d}@other.example", f"Status note {i}", BASE + 86_400 + i * 60)
                 for i in range(NEWER)]
    append_messages(test_servers.env, folder, messages)
    nuvra = Nuvra(tmp_path, QEL_BIN, extra_env=alice_qel_env(tmp_path, test_servers, trusted_env))
    try:
        nuvra.wait_for("return document.querySelector('.pill-ok')?.innerText.startsWith('Synced')", what="the inbox synced")
        choose_folder(nuvra, folder)
        nuvra.wait_for("return document.querySelector('[data-testid=sender-card] .sc-name')?.innerText.startsWith('Filler')",
                       what="the folder's senders")
        nuvra.key("ctrl+k")
        nuvra.wait_for("return document.activeElement?.placeholder === 'Search senders...'", what="the search field")
        nuvra.xdotool("type", "--delay", "30", "roadmap")
        nuvra.wait_for("return document.activeElement?.value === 'roadmap'", what="the typed search")
        nuvra.key("Return")
        try:
            summary = nuvra.wait_for(SUMMARY, what="the search summary", timeout=90)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; page: {nuvra.text()[:2000]}; log:\n{nuvra.log_text()[-3000:]}") from None
        assert summary == "Showing the newest 50 matches from the mail server; it has more.", summary
        first = nuvra.js(CARD_NAMES)
        assert len(first) == 50 and "Planner 59" in first and "Planner 00" not in first, first
        # qel's server search, run beside a sync of the same folder (the conversation's cache
        # warm-up), can answer with the cached matches alone: the page is asked for more once the
        # window's qel runs are over.
        nuvra.wait_until(lambda: qel_idle(nuvra) and (time.sleep(2.5) or qel_idle(nuvra)), what="no qel run going on")
        # A click that lands while a background refresh re-renders the list is clicked again.
        for _ in range(5):
            click_button(nuvra, "Load more matches")
            try:
                nuvra.wait_for(f"const t = (() => {{ {SUMMARY} }})(); return !t?.startsWith('Showing') || "
                               "[...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Loading more matches...')",
                               what="more matches asked for", timeout=10)
                break
            except AssertionError:
                continue
        try:
            summary = nuvra.wait_for(f"const t = (() => {{ {SUMMARY} }})(); return t && !t.startsWith('Showing') ? t : null",
                                     what="the summary after loading more", timeout=90)
        except AssertionError as failure:
            searches = [line for line in nuvra.log_text().splitlines() if "search" in line]
            toasts = nuvra.js("return [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.innerText)")
            raise AssertionError(f"{failure}; summary {nuvra.js(SUMMARY)!r}; cards {len(nuvra.js(CARD_NAMES))}; "
                                 f"toasts {toasts}; searches {searches}") from None
        searches = [line for line in nuvra.log_text().splitlines() if " search " in line]
        assert summary == "60 matches from the mail server, all shown.", (summary, searches)
        every = nuvra.js(CARD_NAMES)
        assert sorted(every) == [f"Planner {i:02d}" for i in range(MATCHES)], every
        assert any(" -n 51 " in line for line in searches) and any(" -n 101 " in line for line in searches), searches
        # The button that asked for more went with the last page: the focus is back in the search,
        # where Escape closes it.
        nuvra.wait_for("return document.activeElement?.placeholder === 'Search senders...'", what="the focus in the search")
        nuvra.key("Escape")
        nuvra.wait_for("return !document.querySelector('input[placeholder=\"Search senders...\"]')", what="the search closed")
    finally:
        nuvra.close()
