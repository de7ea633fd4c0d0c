"""scripts/check_layers.py: includes that point up a layer and folders of one layer that include
each other are refused, in qel's tree and in Nuvra's."""
import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "check_layers.py"


def make_tree(root, files):
    for name, includes in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f'#include "{included}"\n' for included in includes))


def run(root):
    result = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)
    return result.returncode, result.stdout


CLEAN = {
    "cli/src/main.cpp": ["cli/startup.hpp"],
    "cli/src/cli/startup.hpp": ["unicode/text.hpp", "platform/env.hpp"],
    "cli/src/unicode/text.hpp": ["platform/env.hpp", "base/result.hpp"],
    "cli/src/platform/env.hpp": ["base/result.hpp"],
    "cli/src/base/result.hpp": [],
    "desktop/src/main.cpp": ["gui/window.hpp"],
    "desktop/src/gui/window.hpp": ["app/commands.hpp"],
    "desktop/src/app/commands.hpp": ["qel_cli/emails.hpp", "platform/env.hpp"],
    "desktop/src/qel_cli/emails.hpp": ["base/result.hpp"],
}


@pytest.mark.parametrize("change, expected", [
    ({}, None),
    # Two folders of one layer that include each other.
    ({"cli/src/platform/env.hpp": ["unicode/text.hpp"]}, "folders of one layer include each other: platform, unicode"),
    # No cycle is let through, not even between the cache and the online search.
    ({"cli/src/mail/cache/search.hpp": ["mail/search/online_search.hpp"],
      "cli/src/mail/search/online_search.hpp": ["mail/cache/search.hpp"]},
     "folders of one layer include each other: mail/cache, mail/search"),
    # Nuvra: the bridge below the application, which is below the window.
    ({"desktop/src/qel_cli/emails.hpp": ["app/commands.hpp"]}, "desktop/src/qel_cli/emails.hpp -> app/commands.hpp"),
    ({"desktop/src/app/commands.hpp": ["gui/window.hpp"]}, "desktop/src/app/commands.hpp -> gui/window.hpp"),
    # The bridge links only the shared primitives of qel's library.
    ({"desktop/src/qel_cli/emails.hpp": ["platform/env.hpp"]},
     "desktop/src/qel_cli/emails.hpp -> cli/src:platform/env.hpp"),
    ({"cli/src/unicode/text.hpp": ["cli/startup.hpp"]}, "cli/src/unicode/text.hpp -> cli/startup.hpp"),
    # The mail library reports through its notices; it never reaches for the console kit.
    ({"cli/src/mail/imap/session.cpp": ["terminal/slow_notice.hpp"], "cli/src/terminal/slow_notice.hpp": []},
     "cli/src/mail/imap/session.cpp -> terminal/slow_notice.hpp"),
])
def test_layers_refuse_up_includes_and_cycles(tmp_path, change, expected):
    make_tree(tmp_path, {**CLEAN, **change})
    status, output = run(tmp_path)
    if expected is None:
        assert (status, output) == (0, "")
    else:
        assert status == 1
        assert expected in output


def test_repository_passes():
    status, output = run(SCRIPT.parent.parent)
    assert (status, output) == (0, "")
