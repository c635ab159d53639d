#!/usr/bin/env python3
"""Starts a command on a private X desktop and waits for Tovrel's main window.

  window_appears.py [--timeout SECONDS] [--cwd DIR] -- COMMAND...

COMMAND is the program itself (the installed `tovrel`) or a command that ends
by starting it (`make run`, which may first configure and build). Once the
main window is shown and holds the focus it is closed through its frame, as a
person ends the program, and COMMAND must then end with status 0. Its output
is printed when anything fails.
"""

import argparse
import os
import shutil
import sys
import tempfile

from desktop import Desktop, Failure, Tovrel, wait_until
from tovrel_e2e import MAIN_TITLE


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timeout", type=float, default=300, help="for the window to appear")
    parser.add_argument("--cwd", help="where COMMAND runs (default: a fresh folder)")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="tovrel-window-")
    desktop = Desktop(workdir)
    # A make started by `make test` must not take this make for its parent.
    env = {name: None for name in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    app = Tovrel(desktop, args.command, env=env, cwd=args.cwd)
    failed = True

    def shown():
        if not app.running():
            raise Failure(f"{' '.join(args.command)} ended before the main window appeared")
        return next(iter(app.windows(MAIN_TITLE)), None)

    try:
        window = wait_until(f"a window titled {MAIN_TITLE!r}", shown, timeout=args.timeout)
        app.wait_active(window)
        window.close_through_frame()
        status = app.wait_exit()
        if status != 0:
            raise Failure(f"{' '.join(args.command)} ended with status {status}")
        print(f"PASS the main window of {' '.join(args.command)} appeared and closed")
        failed = False
    except Failure as e:
        print(f"FAIL {e}")
        print("output of the command:\n" + app.output())
    finally:
        app.close()
        desktop.close()
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
