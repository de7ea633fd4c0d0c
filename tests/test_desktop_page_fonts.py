"""The desktop page uses fonts every machine has: the desktop's interface font (system-ui) and
the generic families, or fonts it ships itself. A family it names but does not ship is silently
replaced by whatever the machine has, and a font fetched from the web tells a server each start."""
import pathlib
import re

import pytest

DIST = pathlib.Path(__file__).resolve().parent.parent / "desktop" / "frontend" / "dist"
GENERIC = {"system-ui", "sans-serif", "serif", "monospace", "cursive", "fantasy", "emoji", "math",
           "inherit", "initial", "unset"}


@pytest.mark.skipif(not (DIST / "index.html").exists(), reason="the front-end is not built")
def test_the_page_names_only_system_fonts_or_fonts_it_ships():
    texts = [(DIST / "index.html").read_text()] + [p.read_text() for p in DIST.rglob("*.css")]
    page = "\n".join(texts)
    shipped = {m.strip("'\" ") for m in re.findall(r"@font-face\s*{[^}]*font-family:\s*([^;}]+)", page)}
    named = set()
    for value in re.findall(r"font-family:\s*([^;}<>]+)", page):
        named.update(f.strip().strip("'\"") for f in value.split(","))
    assert named, "no font-family found: the test no longer reads the page's styles"
    assert named <= GENERIC | shipped, named - GENERIC - shipped
    # nothing is fetched from the web: no stylesheet link or @import leaves the program
    assert not re.search(r"(@import|<link[^>]+stylesheet)[^;>]*https?:", page)
    assert not re.search(r"url\(\s*['\"]?https?:", page)
