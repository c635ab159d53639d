#!/usr/bin/env python3
"""Tovrel on a Wayland compositor names its desktop entry as its app id.

  wayland_app_id.py --tovrel build/app/tovrel --desktop-entry data/ID.desktop [--x11]

A Wayland task bar finds a window's icon and name through the app id alone,
so it must be the desktop entry's ID (its file name without ".desktop").
The program runs on a private headless weston; libwayland prints every
request the program sends (WAYLAND_DEBUG), which shows the app id it set.
It is started as the entry's Exec line starts it for a file a file manager
opens with it.

With --x11 it runs on a private X server instead, where docks match a window
to its entry by the class in WM_CLASS (or the entry's StartupWMClass): that
class must be the entry's ID too.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from desktop import Desktop, Failure, Tovrel, _die_with_parent, _stop, wait_until
from tovrel_e2e import MAIN_TITLE


def exec_line(desktop_entry, tovrel, path):
    """The entry's command for one file, with the program under test in the
    place of the installed one."""
    with open(desktop_entry, encoding="utf-8") as f:
        line = next(l for l in f.read().splitlines() if l.startswith("Exec="))
    words = line.removeprefix("Exec=").split()
    if words[0] != "tovrel" or words.count("%f") != 1:
        raise SystemExit(f"FAIL the entry's {line!r} does not run tovrel on a file (%f)")
    return [tovrel if w == "tovrel" else path if w == "%f" else w for w in words]


def x11_class(tovrel, entry_id):
    desktop = Desktop(tempfile.mkdtemp(prefix="tovrel-wm-class-"))
    app = None
    try:
        app = Tovrel(desktop, os.path.abspath(tovrel))
        window = wait_until("the main window", lambda: next(iter(app.windows(MAIN_TITLE)), None))
        out = desktop.run("xprop", "-id", str(window.id), "WM_CLASS")
        found = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', out)
        if not found:
            raise Failure(f"no WM_CLASS on the main window: {out.strip()}")
        instance, window_class = found.groups()
        if window_class != entry_id:
            raise Failure(f"WM_CLASS is {instance!r}, {window_class!r}: its class is not the "
                          f"desktop entry's ID {entry_id!r}")
        print(f"PASS the main window's WM_CLASS is {instance!r}, {window_class!r}")
        return 0
    except Failure as e:
        print(f"FAIL {e}")
        if app is not None:
            print("program output:\n" + app.output())
        return 1
    finally:
        if app is not None:
            app.close()
        desktop.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tovrel", required=True)
    parser.add_argument("--desktop-entry", required=True)
    parser.add_argument("--x11", action="store_true", help="check WM_CLASS on an X server")
    args = parser.parse_args()

    entry_id = os.path.basename(args.desktop_entry).removesuffix(".desktop")
    if not os.path.isfile(args.desktop_entry):
        print(f"FAIL no desktop entry at {args.desktop_entry}")
        return 1
    if args.x11:
        return x11_class(args.tovrel, entry_id)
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
        opened = os.path.join(workdir, "notes.srt")
        with open(opened, "wb") as f:
            f.write("中文".encode())
        tovrel = spawn(
            exec_line(args.desktop_entry, os.path.abspath(args.tovrel), opened),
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
