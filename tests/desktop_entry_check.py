#!/usr/bin/env python3
"""The desktop entry and the AppStream description offer Tovrel for the files
File > Open offers, by the MIME types the desktop gives them.

  desktop_entry_check.py --tovrel bin/tovrel --desktop-entry ID.desktop
                         --metainfo ID.metainfo.xml [--globs /usr/share/mime/globs2]

The file types are those `tovrel --help` names as the default of --include,
which are Open's; each gets the type shared-mime-info gives its name (the
highest weight wins, as it does for a file manager), so the entry lists what
"Open with" menus look for, and nothing else.
"""

import argparse
import configparser
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def open_offers(tovrel):
    help_text = subprocess.run([tovrel, "--help"], capture_output=True, text=True, check=True,
                               timeout=60).stdout
    # "by default *.txt *.srt ... *.log", cut over lines.
    found = re.search(r"--include GLOB.*?by default ((?:\*\.\w+\s+)+)", help_text, re.S)
    if not found:
        raise SystemExit("FAIL --help names no default for --include")
    return found.group(1).split()


def types_of(globs_file, patterns):
    best = {}
    with open(globs_file, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            weight, mime, glob = line.rstrip("\n").split(":")[:3]
            if glob in patterns:
                weight = int(weight)
                if glob not in best or weight > best[glob][0]:
                    best[glob] = (weight, {mime})
                elif weight == best[glob][0]:
                    best[glob][1].add(mime)
    return {glob: mimes for glob, (_, mimes) in best.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tovrel", required=True)
    parser.add_argument("--desktop-entry", required=True)
    parser.add_argument("--metainfo", required=True)
    parser.add_argument("--globs", default="/usr/share/mime/globs2")
    args = parser.parse_args()

    failures = []
    patterns = open_offers(args.tovrel)
    by_glob = types_of(args.globs, patterns)
    for glob in patterns:
        if glob not in by_glob:
            print(f"note: shared-mime-info knows no type for {glob}; nothing to list for it")
    expected = set().union(*by_glob.values())

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(args.desktop_entry, encoding="utf-8")
    section = entry["Desktop Entry"]
    entry_id = os.path.basename(args.desktop_entry).removesuffix(".desktop")
    # One file: the window holds one, and %f starts one program for each.
    if section.get("Exec") != "tovrel %f":
        failures.append(f"Exec is {section.get('Exec')!r}, not 'tovrel %f'")
    listed = [t for t in section.get("MimeType", "").split(";") if t]
    if set(listed) != expected or len(listed) != len(set(listed)):
        failures.append(f"MimeType lists {sorted(listed)}, Open's files are {sorted(expected)}")
    if section.get("StartupWMClass") != entry_id:
        failures.append(f"StartupWMClass is {section.get('StartupWMClass')!r}, not {entry_id!r}")

    provides = ElementTree.parse(args.metainfo).getroot().find("provides")
    media = [m.text for m in provides.findall("mediatype")] if provides is not None else []
    if set(media) != expected or len(media) != len(set(media)):
        failures.append(f"the metainfo provides {sorted(media)}, Open's files are {sorted(expected)}")

    for failure in failures:
        print(f"FAIL {failure}")
    if not failures:
        print(f"PASS the entry opens {', '.join(patterns)} as {', '.join(sorted(expected))}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
