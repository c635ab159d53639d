#!/usr/bin/env python3
"""Fails when the Traditional Chinese translation is behind the code.

  translations_check.py --lupdate LUPDATE --ts FILE.ts SOURCE...

lupdate reads the sources again into a copy of the .ts file: any sentence the
code says that the file lacks, or that the file holds but the code no longer
says, fails, and so does any message without a finished, non-empty
translation.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def messages(path):
    found = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            found[(name, message.findtext("source"))] = translation
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lupdate", required=True)
    parser.add_argument("--ts", required=True)
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args()

    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        fresh = os.path.join(tmp, os.path.basename(args.ts))
        shutil.copyfile(args.ts, fresh)
        subprocess.run(
            [args.lupdate, "-silent", "-no-obsolete", "-locations", "none", *args.sources,
             "-ts", fresh],
            check=True,
        )
        kept = messages(args.ts)
        said = messages(fresh)
    for key in sorted(said.keys() - kept.keys()):
        problems.append(f"not in {args.ts} (run lupdate): {key[0]}: {key[1]!r}")
    for key in sorted(kept.keys() - said.keys()):
        problems.append(f"no longer in the code: {key[0]}: {key[1]!r}")
    for key, translation in sorted(kept.items()):
        if translation is None or translation.get("type") or not (translation.text or "").strip():
            problems.append(f"no finished translation: {key[0]}: {key[1]!r}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
