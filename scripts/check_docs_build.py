"""Checks the built documentation: every tutorial page shows pictures, and
every picture a page names is there. Run by scripts/dev.sh docs after the
build."""

from __future__ import annotations

import re
import sys
from pathlib import Path

HTML = Path(__file__).resolve().parent.parent / "docs" / "_build" / "html"
# Tutorial pages that are still stubs, without code and pictures.
STUBS: set[str] = set()


def main() -> int:
    faults = []
    for page in sorted(HTML.rglob("*.html")):
        sources = re.findall(r'<img [^>]*src="([^"]+)"', page.read_text())
        local = [s for s in sources if not s.startswith(("data:", "http:", "https:"))]
        faults += [
            f"{page.relative_to(HTML)}: missing picture {s}"
            for s in local
            if not (page.parent / s).is_file()
        ]
        tutorial = page.parent.name == "tutorials" and page.name not in STUBS
        if tutorial and not any("_images/" in s for s in local):
            faults.append(f"{page.relative_to(HTML)}: a tutorial without pictures")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
