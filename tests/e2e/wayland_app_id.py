#!/usr/bin/env python3
"""Tovrel on a Wayland compositor names its desktop entry as its app id.

  wayland_app_id.py --tovrel build/app/tovrel --desktop-entry data/ID.desktop

A Wayland task bar finds a window's icon and name through the app id alone,
so it must be the desktop entry's ID (its file name without ".desktop").
The program runs on a private headless weston; libwayland prints every
request the program sends (WAYLAND_DEBUG), which shows the app id it set.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from desktop import Failure, _die_with_parent, _stop, wait_until


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tovrel", required=True)
    parser.add_argument("--desktop-entry", required=True)
    args = parser.parse_args()

    entry_id = os.path.basename(args.desktop_entry).removesuffix(".desktop")
    if not os.path.isfile(args.desktop_entry):
        print(f"FAIL no desktop entry at {args.desktop_entry}")
        return 1
    if shutil.which("weston") is None:
        print("FAIL missing tool: weston (scripts/install-deps e2e installs it)")
        return 1

    workdir = tempfile.mkdtemp(prefix="tovrel-wayland-")
    runtime = os.path.join(workdir, "runtime")
    os.mkdir(runtime, 0o700)
    socket = "tovrel-wayland"
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith(("QT_", "XDG_", "WAYLAND_", "DISPLAY"))
    }
    env.update(XDG_RUNTIME_DIR=runtime, HOME=workdir, LC_ALL="C.UTF-8")
    processes = []

    def spawn(argv, log, extra):
        proc = subprocess.Popen(
            argv,
            env=dict(env, **extra),
            cwd=workdir,
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            preexec_fn=_die_with_parent,
        )
        processes.append(proc)
        return proc

    weston_log = open(os.path.join(workdir, "weston.log"), "wb")
    tovrel_log_path = os.path.join(workdir, "tovrel.log")
    tovrel_log = open(tovrel_log_path, "wb")
    failed = True
    try:
        weston = spawn(
            ["weston", "--backend=headless-backend.so", f"--socket={socket}", "--idle-time=0"],
            weston_log,
            {},
        )

        def compositor_ready():
            if weston.poll() is not None:
                raise Failure("weston ended at start")
            return os.path.exists(os.path.join(runtime, socket))

        wait_until("weston to listen", compositor_ready)
        tovrel = spawn(
            [os.path.abspath(args.tovrel)],
            tovrel_log,
            {"WAYLAND_DISPLAY": socket, "QT_QPA_PLATFORM": "wayland", "WAYLAND_DEBUG": "client"},
        )

        def app_id():
            with open(tovrel_log_path, "rb") as f:
                found = re.search(rb'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', f.read())
            if found:
                return [found.group(1).decode()]
            if tovrel.poll() is not None:
                raise Failure(f"tovrel ended with status {tovrel.returncode} before it set an app id")
            return None

        (seen,) = wait_until("the main window to set its app id", app_id)
        if seen != entry_id:
            raise Failure(f"the app id is {seen!r}, but the desktop entry's ID is {entry_id!r}")
        print(f"PASS the main window's app id is {seen!r}, the desktop entry's ID")
        failed = False
    except Failure as e:
        print(f"FAIL {e}")
        for name in ("weston.log", "tovrel.log"):
            with open(os.path.join(workdir, name), "rb") as f:
                text = f.read().decode("utf-8", errors="replace")
            print(f"{name} (last lines):\n" + "\n".join(text.splitlines()[-30:]))
    finally:
        for proc in reversed(processes):
            _stop(proc)
        weston_log.close()
        tovrel_log.close()
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
