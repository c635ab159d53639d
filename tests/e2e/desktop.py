"""A throw-away X desktop and a person at its keyboard.

Desktop starts its own Xvfb on a free display number and openbox on it.
Tovrel starts the built program as a separate process in a fresh working
directory and drives it only from outside: xdotool types, presses keys, clicks
and reads window titles, xclip reads the clipboard, and the file system shows
what the program wrote. Nothing here links to or calls the program's code.

Every wait polls against a deadline; nothing sleeps a fixed time. Every process
started here is ended by close(), and dies with this script even when the
script itself is killed (PR_SET_PDEATHSIG).
"""

import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

# A deadline only costs time when something has already gone wrong, and two
# cores shared by a parallel test run can keep the clipboard waiting for long.
TIMEOUT = float(os.environ.get("TOVREL_E2E_TIMEOUT", "30"))
POLL = 0.05
TWIPS_PER_PIXEL = 15
MARKER = "\x01e2e clipboard marker\x01"


class Failure(AssertionError):
    pass


def wait_until(what, probe, timeout=TIMEOUT):
    """Polls probe() until it returns something truthy, which is returned."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(POLL)


def _die_with_parent():
    # Runs in the child between fork and exec: if this script dies, so does
    # the child, so a killed test run leaves no X server behind.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _stop(proc):
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def required_tools():
    missing = [
        t
        for t in ("Xvfb", "openbox", "xdotool", "xclip", "xprop", "xwininfo", "xmodmap", "import")
        if shutil.which(t) is None
    ]
    if missing:
        raise Failure(
            "missing tools: " + ", ".join(missing) + " (scripts/install-deps e2e installs them)"
        )


class Desktop:
    """Xvfb plus openbox on a display number Xvfb picks itself."""

    def __init__(self, workdir, alphabet="", width=1600, height=1000):
        required_tools()
        self.workdir = workdir
        self.processes = []
        self.log = open(os.path.join(workdir, "desktop.log"), "wb")
        read_end, write_end = os.pipe()
        try:
            self.xvfb = self._spawn(
                [
                    "Xvfb",
                    "-displayfd",
                    str(write_end),
                    "-screen",
                    "0",
                    f"{width}x{height}x24",
                    "-nolisten",
                    "tcp",
                    "-noreset",
                ],
                env=os.environ.copy(),
                pass_fds=(write_end,),
            )
            os.close(write_end)
            number = self._read_display_number(read_end)
        finally:
            os.close(read_end)
        self.display = f":{number}"
        self.env = self._clean_env()
        self.openbox = self._spawn(["openbox", "--sm-disable"], env=self.env)
        # A window mapped before the window manager runs gets no frame and no
        # focus, so the program must wait for openbox to announce itself.
        wait_until(
            "openbox to manage the display",
            lambda: "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False),
        )
        self._bind_keys(alphabet)

    def _spawn(self, argv, env, pass_fds=(), cwd=None):
        proc = subprocess.Popen(
            argv,
            env=env,
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=subprocess.STDOUT,
            pass_fds=pass_fds,
            preexec_fn=_die_with_parent,
        )
        self.processes.append(proc)
        return proc

    def _read_display_number(self, fd):
        data = b""
        deadline = time.monotonic() + TIMEOUT
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.xvfb.poll() is not None:
                raise Failure("Xvfb did not start (see desktop.log)")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    raise Failure("Xvfb closed its display pipe without a number")
                data += chunk
        return int(data)

    def _clean_env(self):
        env = {
            k: v
            for k, v in os.environ.items()
            if not k.startswith(("QT_", "XDG_", "LC_", "DBUS_", "WAYLAND_", "SESSION_MANAGER"))
            and k not in ("LANG", "LANGUAGE", "DISPLAY", "XAUTHORITY")
        }
        runtime = tempfile.mkdtemp(prefix="runtime-", dir=self.workdir)
        os.chmod(runtime, 0o700)
        env.update(
            DISPLAY=self.display,
            XDG_RUNTIME_DIR=runtime,
            HOME=self.workdir,
            LC_ALL="C.UTF-8",
        )
        return env

    def run(self, *argv, check=True, input=None):
        """Runs one short-lived X client and returns what it printed."""
        result = subprocess.run(
            argv,
            env=self.env,
            input=input,
            capture_output=True,
            timeout=TIMEOUT,
        )
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode("utf-8", errors="replace")

    def _bind_keys(self, alphabet):
        # xdotool types a character missing from the keyboard map by binding
        # it to a spare key just for the one key press. The program reloads
        # its map when told of a change and may then drop that character, or
        # a click that follows. Bound once, before the program starts, every
        # character the suite types has a key of its own for the whole run.
        keymap = self.run("xmodmap", "-pke")
        spare = [int(line.split()[1]) for line in keymap.splitlines() if line.strip().endswith("=")]
        wanted = sorted({ch for ch in alphabet if ord(ch) > 0x7E})
        if len(wanted) > len(spare):
            raise Failure(f"{len(wanted)} characters to type but only {len(spare)} spare keys")
        expressions = []
        for ch, key in zip(wanted, spare):
            keysym = f"U{ord(ch):04X}"
            # The same symbol with and without Shift, so no modifier is needed.
            expressions += ["-e", f"keycode {key} = {keysym} {keysym}"]
        if expressions:
            self.run("xmodmap", *expressions)
        self.typeable = set(wanted)

    def screenshot(self, path, window="root"):
        args = ["import", "-window", str(window)]
        if window != "root":
            args.append("-frame")  # the title bar belongs in the picture
        self.run(*args, path)

    def close(self):
        for proc in reversed(self.processes):
            _stop(proc)
        self.log.close()


class Window:
    def __init__(self, desktop, wid, scale):
        self.desktop = desktop
        self.id = wid
        self.scale = scale

    def title(self):
        out = self.desktop.run("xprop", "-id", str(self.id), "_NET_WM_NAME", check=False)
        m = re.search(r'= "(.*)"$', out.strip())
        return _unescape_xprop(m.group(1)) if m else None

    def _info(self):
        out = self.desktop.run("xwininfo", "-id", str(self.id), check=False)
        return dict(
            (key.strip(), value.strip())
            for key, _, value in (line.partition(":") for line in out.splitlines())
            if value
        )

    def geometry(self):
        """Client area as x, y, width, height in screen pixels."""
        # xdotool's getwindowgeometry counts a reparenting frame twice.
        info = self._info()
        return tuple(
            int(info[k])
            for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")
        )

    def is_viewable(self):
        return self._info().get("Map State") == "IsViewable"

    def is_popup(self):
        """Menus and tool tips: windows the window manager does not frame."""
        return self._info().get("Override Redirect State") == "yes"

    def click(self, x, y):
        """Clicks at a point given in design pixels of the client area."""
        # No --sync: it waits for the pointer to move, forever when it is
        # there already; the X server keeps the move before the click anyway.
        self.desktop.run(
            "xdotool",
            "mousemove",
            "--window",
            str(self.id),
            str(round(x * self.scale)),
            str(round(y * self.scale)),
            "click",
            "1",
        )

    def click_twips(self, left, top, width, height, dy=0):
        """Clicks the middle of a control placed in twips."""
        self.click(
            (left + width / 2) / TWIPS_PER_PIXEL,
            (top + height / 2) / TWIPS_PER_PIXEL + dy,
        )

    def move_aside(self, x, y):
        """Drags the window, by its frame, so that its client area's top left
        corner is at x, y: the window manager centres a new dialog over the
        main window, where it would catch clicks meant for the main window."""
        if self.geometry()[:2] == (x, y):
            return
        # The window manager places the frame so that the client lands where
        # asked, as it does for a person's drag.
        self.desktop.run("xdotool", "windowmove", str(self.id), str(x), str(y))
        wait_until(
            f"window {self.id} to move aside",
            lambda: abs(self.geometry()[0] - x) <= 2 and abs(self.geometry()[1] - y) <= 30,
        )

    def pixels(self, x, y, width, height):
        """The window's pixels in a rectangle of device pixels, as rows of
        (r, g, b) tuples."""
        result = subprocess.run(
            ["import", "-window", str(self.id), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
             "-depth", "8", "rgb:-"],
            env=self.desktop.env,
            capture_output=True,
            timeout=TIMEOUT,
        )
        data = result.stdout
        if result.returncode != 0 or len(data) != width * height * 3:
            raise Failure(f"could not read the window's pixels: {result.stderr.decode().strip()}")
        return [
            [tuple(data[(row * width + col) * 3 : (row * width + col) * 3 + 3]) for col in range(width)]
            for row in range(height)
        ]

    def close_through_frame(self):
        """Clicks the close button at the right end of openbox's title bar."""
        out = self.desktop.run("xprop", "-id", str(self.id), "_NET_FRAME_EXTENTS")
        left, right, top, _bottom = (int(v) for v in out.split("=")[1].split(","))
        x, y, width, _height = self.geometry()
        self.desktop.run(
            "xdotool", "mousemove", str(x + width + right - 9), str(y - top // 2), "click", "1"
        )


class DragSource:
    """A stand-in for a file manager (drag_source.cpp): drags files from its
    window to wherever the pointer lets go of them."""

    def __init__(self, desktop, binary, *paths):
        self.desktop = desktop
        self.log_path = os.path.join(desktop.workdir, "drag-source.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [binary, *paths],
            env=dict(desktop.env, QT_QPA_PLATFORM="xcb"),
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=subprocess.STDOUT,
            preexec_fn=_die_with_parent,
        )
        desktop.processes.append(self.proc)
        found = wait_until(
            "the drag source's window",
            lambda: desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                check=False).split(),
        )
        self.window = Window(desktop, int(found[0]), 1)

    def said(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace").splitlines()

    def drag_to(self, target, x, y):
        """Presses in the source, moves to x, y (design pixels) of the target
        window, waits until the target says it takes the files, and lets go.
        Returns how the drag ended, e.g. "dropped copy"."""
        self.desktop.run("xdotool", "mousemove", "--window", str(self.window.id), "100", "50",
                         "mousedown", "1")
        scale = target.scale
        for dx in (0, 4):  # a second move inside the target, as a hand never keeps still
            self.desktop.run("xdotool", "mousemove", "--window", str(target.id),
                             str(round((x + dx) * scale)), str(round(y * scale)))
        wait_until("the target to take the drag",
                   lambda: any(line.startswith("accepted") and line != "accepted none"
                               for line in self.said()))
        self.desktop.run("xdotool", "mouseup", "1")
        return wait_until("the drag to end",
                          lambda: next((l for l in self.said() if l.startswith("dropped")), None))


def _unescape_xprop(text):
    return text.replace('\\"', '"').replace("\\\\", "\\")


class Tovrel:
    """The program under test, in a fresh working directory of its own.

    binary is the program, or a command (a list) that starts it as a child,
    such as make; args go to the program; env entries set to None are
    removed."""

    def __init__(self, desktop, binary, env=None, scale=1, cwd=None, args=()):
        self.desktop = desktop
        self.scale = scale
        self.cwd = cwd or tempfile.mkdtemp(prefix="cwd-", dir=desktop.workdir)
        run_env = dict(desktop.env)
        run_env["QT_QPA_PLATFORM"] = "xcb"
        if scale != 1:
            run_env["QT_SCALE_FACTOR"] = str(scale)
        for name, value in (env or {}).items():
            if value is None:
                run_env.pop(name, None)
            else:
                run_env[name] = value
        # The program's own windows carry its process id; one started by
        # another command is known by its window class instead, which is
        # its desktop entry's ID.
        self.direct = isinstance(binary, str)
        self.log_path = os.path.join(desktop.workdir, f"tovrel-{len(desktop.processes)}.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [binary, *args] if self.direct else binary,
            env=run_env,
            cwd=self.cwd,
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=subprocess.STDOUT,
            preexec_fn=_die_with_parent,
            # The signal of a dying parent reaches only the first process:
            # a group of its own lets close() end the program under it too.
            start_new_session=not self.direct,
        )
        desktop.processes.append(self.proc)
        self.clipboard_owner = None

    # Windows -----------------------------------------------------------------

    def windows(self, title=None, visible_only=True):
        """The program's top-level windows, optionally only those of one title."""
        args = ["xdotool", "search"]
        if visible_only:
            args.append("--onlyvisible")
        if self.direct:
            args += ["--pid", str(self.proc.pid)]
        else:
            args += ["--class", r"^org\.tovrel\.Tovrel$"]
        out = self.desktop.run(*args, check=False)
        found = [Window(self.desktop, int(w), self.scale) for w in out.split()]
        if title is not None:
            found = [w for w in found if w.title() == title]
        return found

    def window(self, title):
        """Waits for exactly one shown window of this title and returns it."""

        def probe():
            shown = self.windows(title)
            if len(shown) > 1:
                raise Failure(f"{len(shown)} windows titled {title!r} are shown, expected one")
            return shown[0] if shown else None

        return wait_until(f"a window titled {title!r}", probe)

    def wait_gone(self, title):
        wait_until(f"the window {title!r} to go away", lambda: not self.windows(title))

    def wait_active(self, window):
        def probe():
            out = self.desktop.run("xdotool", "getactivewindow", check=False).strip()
            return out == str(window.id)

        wait_until(f"window {window.id} to hold the keyboard focus", probe)

    def titles(self, visible_only=True):
        return sorted(w.title() or "" for w in self.windows(visible_only=visible_only))

    # Keyboard ----------------------------------------------------------------

    def type(self, text):
        """Types text as key presses, Chinese included."""
        missing = {ch for ch in text if ord(ch) > 0x7E} - self.desktop.typeable
        if missing:
            raise Failure(f"add {''.join(sorted(missing))!r} to the alphabet the desktop binds to keys")
        self.desktop.run("xdotool", "type", "--delay", "15", "--", text)

    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--delay", "15", *keys)

    # Clipboard ---------------------------------------------------------------

    def _mark_clipboard(self):
        # Owning the clipboard with a marker first lets a wait tell a fresh
        # copy from an old one holding the same text.
        self._own_clipboard(MARKER)

    def paste(self, text):
        """Pastes text into the focused box, as a person pastes text copied
        from elsewhere."""
        self._own_clipboard(text)
        self.key("ctrl+v")

    def _own_clipboard(self, text):
        self._drop_clipboard_owner()
        self.clipboard_owner = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-i"],
            env=self.desktop.env,
            stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent,
        )
        self.clipboard_owner.stdin.write(text.encode())
        self.clipboard_owner.stdin.close()
        wait_until("the clipboard to hold the text", lambda: self._clipboard() == text)

    def _drop_clipboard_owner(self):
        if self.clipboard_owner is not None:
            _stop(self.clipboard_owner)
            self.clipboard_owner = None

    def _clipboard(self):
        result = subprocess.run(
            ["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
            env=self.desktop.env,
            capture_output=True,
            timeout=TIMEOUT,
        )
        return result.stdout.decode("utf-8") if result.returncode == 0 else None

    def copy_all(self):
        """Selects everything in the focused text box, copies it and returns
        the clipboard. An empty box copies nothing: use is_empty for that."""
        self._mark_clipboard()
        self.key("ctrl+a", "ctrl+c")
        try:
            return wait_until(
                "the clipboard to receive the copied text",
                lambda: (c := self._clipboard()) is not None and c != MARKER and [c],
            )[0]
        finally:
            self._drop_clipboard_owner()

    def copy(self):
        """Copies the selection of the focused box and returns the clipboard."""
        self._mark_clipboard()
        self.key("ctrl+c")
        try:
            return wait_until(
                "the clipboard to receive the selection",
                lambda: (c := self._clipboard()) is not None and c != MARKER and [c],
            )[0]
        finally:
            self._drop_clipboard_owner()

    def is_empty(self):
        """Whether the focused text box is empty: one character typed at its
        end must then be all of its text. The character is taken away again."""
        self.key("ctrl+End")
        self.type("#")
        text = self.copy_all()
        self.key("ctrl+End", "BackSpace")
        return text == "#"

    # Process -----------------------------------------------------------------

    def wait_exit(self):
        wait_until("the program to end", lambda: self.proc.poll() is not None)
        return self.proc.returncode

    def running(self):
        return self.proc.poll() is None

    def output(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def close(self):
        self._drop_clipboard_owner()
        if not self.direct:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:  # the whole group has ended
                pass
        _stop(self.proc)
        self.log.close()


# The accessibility tree -----------------------------------------------------------


class AccessibilityBus:
    """A private D-Bus session with the AT-SPI bus on it, for one run of the
    driver: the client library connects once per process, so every program
    read through it in this run is told this session's address.

    Its processes die with this script (PR_SET_PDEATHSIG); the launcher ends
    the accessibility bus it started."""

    LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

    def __init__(self):
        for tool in ("dbus-daemon", "dbus-send"):
            if shutil.which(tool) is None:
                raise Failure(f"missing tool: {tool} (scripts/install-deps e2e installs it)")
        if not os.access(self.LAUNCHER, os.X_OK):
            raise Failure(f"no {self.LAUNCHER} (scripts/install-deps e2e installs at-spi2-core)")
        self.workdir = tempfile.mkdtemp(prefix="tovrel-a11y-")
        self.log = open(os.path.join(self.workdir, "bus.log"), "wb")
        self.processes = []
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "AT_SPI_", "DISPLAY", "WAYLAND_"))}
        env["XDG_RUNTIME_DIR"] = self.workdir
        read_end, write_end = os.pipe()
        try:
            self._spawn(["dbus-daemon", "--session", "--nofork", "--nosyslog",
                         f"--print-address={write_end}"], env, pass_fds=(write_end,))
            os.close(write_end)
            self.address = self._read_line(read_end)
        finally:
            os.close(read_end)
        self.env = dict(env, DBUS_SESSION_BUS_ADDRESS=self.address)
        self._spawn([self.LAUNCHER, "--launch-immediately"], self.env)
        wait_until("the accessibility bus to be announced", self._announced)
        # The client library reads the session's address when it first connects.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi

        Atspi.init()
        self.Atspi = Atspi

    def _spawn(self, argv, env, pass_fds=()):
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                stderr=subprocess.STDOUT, pass_fds=pass_fds,
                                preexec_fn=_die_with_parent)
        self.processes.append(proc)
        return proc

    def _read_line(self, fd):
        data = b""
        deadline = time.monotonic() + TIMEOUT
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.processes[0].poll() is not None:
                raise Failure("dbus-daemon did not start (see bus.log)")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 256)
                if not chunk:
                    raise Failure("dbus-daemon closed its address pipe")
                data += chunk
        return data.decode().strip()

    def _announced(self):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"],
            env=self.env, capture_output=True, timeout=TIMEOUT)
        return result.returncode == 0 and b"unix:" in result.stdout

    def program_env(self):
        """What a program needs to put its tree on this bus, with no settings
        daemon to switch accessibility on."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def application(self, pid):
        """The accessible application of a process, once it is on the bus."""
        Atspi = self.Atspi

        def probe():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app is not None and app.get_process_id() == pid:
                        return app
                except Exception:  # an application leaving the bus meanwhile
                    continue
            return None

        app = wait_until(f"process {pid} on the accessibility bus", probe)
        # Nothing here runs the library's event loop, which is what would
        # keep cached names and states current: every read asks the program.
        app.set_cache_mask(Atspi.Cache.NONE)
        return Accessible(self, app)

    def close(self):
        for proc in reversed(self.processes):
            _stop(proc)
        self.log.close()
        shutil.rmtree(self.workdir, ignore_errors=True)


class Accessible:
    """One node of a program's tree, as a screen reader reads it."""

    def __init__(self, bus, node):
        self.bus = bus
        self.node = node

    def role(self):
        return self.node.get_role_name()

    def name(self):
        return self.node.get_name()

    def description(self):
        return self.node.get_description()

    def states(self):
        Atspi = self.bus.Atspi
        state_set = self.node.get_state_set()
        return {Atspi.StateType(s).value_nick for s in state_set.get_states()}

    def children(self):
        found = []
        for i in range(self.node.get_child_count()):
            child = self.node.get_child_at_index(i)
            if child is not None:
                found.append(Accessible(self.bus, child))
        return found

    def walk(self):
        yield self
        for child in self.children():
            yield from child.walk()

    def find_all(self, role=None, name=None, showing=True):
        return [
            a for a in self.walk()
            if (role is None or a.role() == role) and (name is None or a.name() == name)
            and (not showing or "showing" in a.states())
        ]

    def find(self, role, name, showing=True, what=None):
        """Waits for exactly one node of this role and name, shown unless
        showing is False, and returns it."""

        def probe():
            try:
                found = self.find_all(role, name, showing)
            except Exception:  # the tree changed while it was read
                return None
            if len(found) > 1:
                raise Failure(f"{len(found)} {role} nodes named {name!r}, expected one")
            return found[0] if found else None

        return wait_until(what or f"a {role} named {name!r} in the accessibility tree", probe)

    def wait_gone(self, role, name):
        wait_until(f"the {role} {name!r} to leave the accessibility tree",
                   lambda: not self.find_all(role, name))

    def actions(self):
        action = self.node.get_action_iface()
        if action is None:
            return []
        return [action.get_action_name(i) for i in range(action.get_n_actions())]

    def do(self, action_name="Press"):
        """Runs one of the node's actions, as a screen reader's command does."""
        names = self.actions()
        if action_name not in names:
            raise Failure(f"{self.role()} {self.name()!r} offers no {action_name!r}: {names}")
        self.node.get_action_iface().do_action(names.index(action_name))

    def text(self):
        iface = self.node.get_text_iface()
        if iface is None:
            raise Failure(f"{self.role()} {self.name()!r} has no text interface")
        return iface.get_text(0, iface.get_character_count())

    def set_text(self, text):
        iface = self.node.get_editable_text_iface()
        if iface is None:
            raise Failure(f"{self.role()} {self.name()!r} cannot be edited")
        if not iface.set_text_contents(text):
            raise Failure(f"{self.role()} {self.name()!r} refused its new text")
