#!/usr/bin/env python3
"""The installed Windows program under Wine, seen from outside.

Installs Orvane with its own installer into a throw-away Wine prefix on a display of its own,
starts the installed orvane.exe and checks what a user and a script would see: the files and
the user's registry entries, the glorn window, the hooks endpoint with `glorn`, the tray, the
one-instance rule, an update through the framework's updater into the installer's passive mode,
and the uninstaller. The windows, tray and web-view checks need the Win32 backend and its fake
WebView2 runtime (--fake-dll); without them the build's framework has no windows to observe.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvane"
RUNTIME_KEY = r"HKLM\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_DIR = r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.0.0"
# The fake runtime names each web view after the title of the window that hosts it.
GLORN, SETTINGS = "Orvane", "Orvane Settings"
FAKE_PIPE = r"\\.\pipe\orvane-blackbox"
WS_EX = {"topmost": 0x8, "transparent": 0x20, "toolwindow": 0x80, "layered": 0x80000,
         "noactivate": 0x08000000}
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "crypt32.dll", "dwmapi.dll", "gdi32.dll",
    "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ole32.dll",
    "oleaut32.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll",
    "version.dll", "winhttp.dll", "ws2_32.dll", "api-ms-win-core-winrt-l1-1-0.dll",
    "api-ms-win-core-winrt-string-l1-1-0.dll", "api-ms-win-core-synch-l1-2-0.dll",
    "combase.dll", "userenv.dll", "dbghelp.dll"}


def poll(what, check, timeout=30.0, interval=0.2):
    """Polls check() until it returns something true, or fails with `what` at the deadline."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def stays(what, check, seconds, interval=0.1):
    """Fails with `what` as soon as check() turns false, from now until a check begun after
    `seconds`: for what must not happen, there is nothing to wait for but the time in which it
    would have."""
    end = time.monotonic() + seconds
    while True:
        last = time.monotonic() >= end
        if not check():
            raise AssertionError(what)
        if last:
            return
        time.sleep(interval)


class Session:
    """One Wine prefix and one X display, both private to this run."""

    def __init__(self, work):
        self.work = work
        self.prefix = os.path.join(work, "prefix")
        self.xvfb = None
        self.background = []
        # Ids of the page calls made through call(); below them, the ids the scenarios pick.
        self.calls = 1000

    def start(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        read, write = os.pipe()
        # Only its abstract socket: another X server may share /tmp/.X11-unix from a mount
        # namespace of its own, keeping no lock file where we see it, and replace the socket
        # file of a number that looks free here (script/lib/xvfb.sh).
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-nolisten", "unix"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            display = f.readline().strip()
        if not display:
            raise AssertionError("Xvfb did not start")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, DISPLAY=":" + display,
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree=;mshtml=", WINEARCH="win64",
                        FAKE_WV2_PIPE=FAKE_PIPE)
        self.env.pop("WAYLAND_DISPLAY", None)
        template = ARGS.template_prefix
        if template and os.path.isfile(os.path.join(template, "system.reg")):
            subprocess.run(["cp", "-a", template, self.prefix], check=True)
        else:
            self.run(["wineboot", "-i"], timeout=180)
            self.server_wait()
        user = os.environ.get("USER") or "root"
        self.user_dir = os.path.join(self.prefix, "drive_c", "users", user)
        self.win_user = "C:\\users\\" + user
        self.install_dir = os.path.join(self.user_dir, "AppData", "Local", "Programs", "Orvane")
        self.win_install = self.win_user + r"\AppData\Local\Programs\Orvane"
        self.data_dir = os.path.join(self.user_dir, "AppData", "Roaming", "app.orvane")
        # The template is the tier's shared prefix, where other tests write Orvane's data folder
        # (a test that was stopped leaves its hooks.json there): the program starts without one.
        shutil.rmtree(self.data_dir, ignore_errors=True)
        if ARGS.fake_dll:
            self.install_fake(ARGS.fake_dll)

    def install_fake(self, dll):
        folder = os.path.join(self.prefix, "drive_c", "Program Files (x86)", "Microsoft",
                              "EdgeWebView", "Application", "120.0.0.0", "EBWebView", "x64")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(dll, os.path.join(folder, "EmbeddedBrowserWebView.dll"))
        self.run(["wine", "reg", "add", RUNTIME_KEY, "/v", "EBWebView", "/t", "REG_SZ", "/d",
                  RUNTIME_DIR, "/f", "/reg:32"])

    def stop(self):
        for p in self.background:
            if p.poll() is None:
                p.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        for p in self.background:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        if self.xvfb:
            self.xvfb.send_signal(signal.SIGTERM)
            self.xvfb.wait(timeout=10)

    def server_wait(self):
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def restart_server(self):
        """Ends every process of the prefix, so that the next start reads the registry anew."""
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)

    def run(self, argv, timeout=60, check=True):
        code, out, _ = self.run_with_errors(argv, timeout, check)
        return code, out

    def run_with_errors(self, argv, timeout=60, check=True):
        # Output goes to files, not pipes: a wine process that finds no wineserver starts one
        # (and the prefix's services), and those inherit its handles, so a pipe would reach its
        # end only when the whole prefix shuts down.
        with tempfile.TemporaryFile(dir=self.work) as out_file, \
                tempfile.TemporaryFile(dir=self.work) as err_file:
            p = subprocess.Popen(argv, env=self.env, stdout=out_file, stderr=err_file)
            try:
                code = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                raise
            out_file.seek(0)
            err_file.seek(0)
            out = out_file.read().decode("utf-8", "replace")
            err = err_file.read().decode("utf-8", "replace")
        if check and code != 0:
            raise AssertionError("%s exited %d: %s %s" % (argv, code, out, err))
        return code, out, err

    def spawn(self, argv, read=False):
        # Nobody reads a long-running program's output: it goes to a log file, where a full pipe
        # cannot stall the program. Only a process whose answer the test reads gets a pipe.
        log = open(os.path.join(self.work, "spawn-%d.log" % len(self.background)), "wb")
        stdout = subprocess.PIPE if read else log
        p = subprocess.Popen(argv, env=self.env, stdout=stdout, stderr=log)
        log.close()
        self.background.append(p)
        return p

    def observe(self, *args, timeout=30):
        code, out, err = self.run_with_errors(["wine", ARGS.observer] + list(args),
                                              timeout=timeout, check=False)
        lines = [line for line in out.splitlines() if line.startswith("{") or line.startswith("[")]
        if not lines:
            raise AssertionError("the observer answered nothing to %s (status %d): %r %r"
                                 % (args, code, out, err))
        return json.loads(lines[-1])

    def reg_query(self, key, value=None):
        argv = ["wine", "reg", "query", key] + (["/v", value] if value else [])
        code, out = self.run(argv, check=False)
        if code != 0:
            return None
        values = {}
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    def user_path(self):
        values = self.reg_query(r"HKCU\Environment", "Path") or {}
        return values.get("Path", "")

    def orvane_count(self):
        return self.assertion(self.observe("running", "orvane.exe"), "running")["running"]

    def hooks(self):
        path = os.path.join(self.data_dir, "hooks.json")
        try:
            with open(path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def glorn_window(self, rect=None):
        """The one visible glorn window and what the observer saw; with `rect`, only once the
        window stands there (the program shows it first and places it right after)."""
        found = self.observe("windows", "Orvane")
        glorns = [w for w in found["windows"] if w["visible"]]
        if len(glorns) != 1 or (rect is not None and glorns[0]["rect"] != rect):
            return None
        return glorns[0], found

    def fake(self, request):
        return self.observe("fake", FAKE_PIPE, json.dumps(request))

    def page_ready(self, label):
        """The page of the web view `label` reports ready. The program makes the web view some
        time after its window (the runtime answers asynchronously), so this waits for it."""
        poll("the web view " + label,
             lambda: "raised" in self.fake({"op": "page_ready", "label": label}), timeout=60)

    def page_call(self, label, call_id, command, args):
        """A call of the page in the web view `label`, as its facilities script sends it."""
        view = self.fake({"op": "window", "label": label})
        token = next(m.group(1) for m in (re.search(r'var token = "([^"]*)"', x)
                                          for x in view["scripts"]) if m)
        call = {"t": "call", "id": call_id, "cmd": command, "args": args, "token": token}
        self.fake({"op": "web_message", "label": label, "source": view["source"],
                   "message": json.dumps(call)})

    def call(self, label, command, args=None):
        """A command called by the page in the web view `label`, and the program's reply."""
        self.calls += 1
        call = {"id": self.calls, "cmd": command, "args": args or {}}
        answer = self.observe("page-call", FAKE_PIPE, label, json.dumps(call), timeout=40)
        if answer.get("t") != "reply":
            raise AssertionError("%s in %s: %s" % (command, label, answer))
        return answer

    def posted(self, label, event):
        """The payloads of every `event` the program has posted to the web view `label`."""
        out = []
        for m in self.fake({"op": "window", "label": label}).get("posted_json", []):
            message = json.loads(m) if isinstance(m, str) else m
            if message.get("t") == "event" and message.get("event") == event:
                out.append(message["payload"])
        return out

    def surface(self):
        """The glorn's surface in the last snapshot posted to its web view."""
        snapshots = self.posted(GLORN, "snapshot")
        return snapshots[-1]["surface"]["kind"] if snapshots else None

    def cursor(self, x, y):
        self.assertion(self.observe("cursor", str(x), str(y)), "cursor")

    @staticmethod
    def assertion(answer, what):
        if "error" in answer:
            raise AssertionError("%s: %s" % (what, answer["error"]))
        return answer

    def snapshot_with(self, label, text):
        """The snapshot events posted to the web view `label` that carry `text`."""
        view = self.fake({"op": "window", "label": label})
        return [m for m in view.get("posted_json", []) if "snapshot" in m and text in m]

    def reply(self, label, call_id):
        """The page's answer to its call `call_id`, once the program has posted it."""
        def posted():
            for m in self.fake({"op": "window", "label": label}).get("posted_json", []):
                message = json.loads(m) if isinstance(m, str) else m
                if message.get("t") == "reply" and message.get("id") == call_id:
                    return message
            return None
        return poll("the reply to call %d in %s" % (call_id, label), posted)


def installed_files(session):
    return sorted(f for f in os.listdir(session.install_dir)) if os.path.isdir(
        session.install_dir) else []


class Imports(unittest.TestCase):
    """Both programs are self-contained: they load nothing but system DLLs."""

    def test_only_system_dlls(self):
        for exe in (ARGS.orvane, ARGS.glorn):
            out = subprocess.run([ARGS.objdump, "-p", exe], capture_output=True, text=True,
                                 check=True).stdout
            dlls = {line.split(":", 1)[1].strip().lower() for line in out.splitlines()
                    if "DLL Name:" in line}
            self.assertTrue(dlls, exe)
            # Media Foundation is missing from some editions of Windows: the program loads it
            # at run time, and an import would keep it from starting there at all.
            self.assertEqual({d for d in dlls if d.startswith("mf")}, set(), exe)
            self.assertEqual(dlls - SYSTEM_DLLS, set(), exe)
            self.assertIn("PE32+", out, exe)
            subsystem = "(Windows GUI)" if exe == ARGS.orvane else "(Windows CUI)"
            self.assertIn(subsystem, out, exe)

CLAUDE_USER_LINE = {"type": "command", "command": "my-status --short"}
CLAUDE_SETTINGS = {"model": "opus", "statusLine": CLAUDE_USER_LINE, "env": {"A": "1"}}


def read_json(path):
    with open(path) as f:
        return json.load(f)


def local_dates(during):
    """Runs during() and answers it with the local dates before and after (a run may cross
    midnight)."""
    before = time.strftime("%Y-%m-%d")
    value = during()
    return value, {before, time.strftime("%Y-%m-%d")}


class ViewCommands:
    """The views' commands, the pointer and the glorn's greeting, played through the fake
    runtime against the running program."""

    def claude_settings_file(self, s):
        return os.path.join(s.user_dir, ".claude", "settings.json")

    def write_claude_settings(self, s):
        os.makedirs(os.path.dirname(self.claude_settings_file(s)), exist_ok=True)
        with open(self.claude_settings_file(s), "w") as f:
            json.dump(CLAUDE_SETTINGS, f, indent=2)

    def glorn_starts(self, s, first_today):
        """The glorn view's start-up, in its order: the cue subscription (snapshot's is made),
        the current snapshot, then view_ready, which greets once a day."""
        s.call(GLORN, "host|subscribe", {"event": "cue", "target": {"kind": "Any"}, "handler": 2})
        snapshot = s.call(GLORN, "current_snapshot")
        self.assertTrue(snapshot["ok"], snapshot)
        self.assertIn(snapshot["value"]["surface"]["kind"], ("hidden", "peek"))
        self.assertIn("volume", snapshot["value"])
        state_file = os.path.join(s.data_dir, "state.json")
        reply, today = local_dates(lambda: s.call(GLORN, "view_ready"))
        self.assertEqual((reply["ok"], reply["value"]), (True, None))
        self.assertIn(read_json(state_file).get("last_hello"), today)
        if first_today:
            poll("the greeting's cue", lambda: "drop" in s.posted(GLORN, "cue"))
        else:
            # A later change of the core's: once its snapshot is posted, a greeting sent before
            # it would have been posted too.
            volume = 41 if snapshot["value"]["volume"] != 41 else 42
            s.call(GLORN, "send_intent",
                   {"intent": {"kind": "change", "change": {"kind": "volume", "percent": volume}}})
            poll("the snapshot after view_ready",
                 lambda: s.posted(GLORN, "snapshot")[-1]["volume"] == volume)
            self.assertNotIn("drop", s.posted(GLORN, "cue"), "greeted twice on one day")

    def pointer(self, s):
        """The pointer watcher, moved with SetCursorPos: the strip reveals a hidden glorn with no
        shape; over a reported shape click-through goes off, and back on outside it."""
        s.call(GLORN, "send_intent",
               {"intent": {"kind": "change", "change": {"kind": "invisible", "on": True}}})
        poll("the glorn hidden at rest", lambda: s.surface() == "hidden")
        s.cursor(960, 4)
        poll("the peek from the top strip", lambda: s.surface() == "peek", timeout=10)

        def click_through():
            glorn, _ = poll("the glorn window", s.glorn_window)
            return glorn["ex_style"] & (WS_EX["transparent"] | WS_EX["layered"])

        self.assertTrue(click_through())
        self.assertTrue(s.call(GLORN, "report_glorn", {"w": 300, "h": 100})["ok"])
        s.cursor(960, 60)
        poll("click-through off over the shape", lambda: not click_through(), timeout=10)
        s.cursor(960, 700)
        poll("click-through back on outside the shape",
             lambda: click_through() == WS_EX["transparent"] | WS_EX["layered"], timeout=10)
        # Away from a known shape the glorn goes back to rest.
        poll("the glorn hidden after the pointer left", lambda: s.surface() == "hidden")
        s.call(GLORN, "report_glorn", {"w": 0, "h": 0})
        self.pointer_buttons(s)

    def pointer_buttons(self, s):
        """The mouse button as a mouse sends it (SendInput), read by the watcher: held while
        the pointer enters the strip, it keeps the glorn hidden until the pointer has left the
        strip; a click right after the peek shows hides it again. Then hover mode: resting on
        the shape opens the glorn."""
        s.assertion(s.observe("button", "down"), "button down")
        s.cursor(960, 4)
        # Well past the strip's 150 ms rest, also on a busy machine: a reveal would have come.
        stays("a held button on the strip revealed the glorn", lambda: s.surface() == "hidden", 2)
        s.assertion(s.observe("button", "up"), "button up")
        stays("released on the strip, the glorn was revealed", lambda: s.surface() == "hidden", 2)
        s.cursor(960, 700)
        # Back on the strip; the click meant for the window below comes as the peek shows.
        press = s.assertion(s.observe("press-at-peek", FAKE_PIPE, GLORN, "960", "4", "20",
                                      timeout=40), "press at the peek")
        poll("the glorn hidden again by the click at the peek (%s)" % press,
             lambda: s.surface() == "hidden", timeout=10)
        s.cursor(960, 700)

        s.call(GLORN, "send_intent",
               {"intent": {"kind": "change", "change": {"kind": "open_mode", "mode": "hover"}}})
        s.cursor(960, 4)
        poll("the peek from the top strip in hover mode", lambda: s.surface() == "peek",
             timeout=10)
        self.assertTrue(s.call(GLORN, "report_glorn", {"w": 300, "h": 100})["ok"])
        s.cursor(960, 60)
        poll("the glorn opened by the pointer resting on it", lambda: s.surface() == "expanded",
             timeout=10)
        s.cursor(960, 700)
        poll("the glorn hidden after the pointer left it", lambda: s.surface() == "hidden")
        s.call(GLORN, "send_intent",
               {"intent": {"kind": "change", "change": {"kind": "open_mode", "mode": "click"}}})
        s.call(GLORN, "report_glorn", {"w": 0, "h": 0})

    def settings_commands(self, s, hooks):
        """What the settings view asks: the whole picture, the update state, and Claude Code's
        status line connected and disconnected around the user's own."""
        info = s.call(SETTINGS, "settings_info")["value"]
        self.assertEqual(list(info), ["settings", "monitors", "hooks_port", "hooks_token",
                                      "claude_connected", "claude_status_line"])
        self.assertEqual(info["settings"]["volume"], 37)
        self.assertEqual([m["label"] for m in info["monitors"]], ["Primary monitor (1920 x 1080)"])
        self.assertRegex(info["monitors"][0]["name"], r"^\\\\\.\\DISPLAY\d+$")
        self.assertEqual((info["hooks_port"], info["hooks_token"]),
                         (hooks["port"], hooks["token"]))
        self.assertEqual((info["claude_connected"], info["claude_status_line"]),
                         (False, CLAUDE_USER_LINE["command"]))
        self.assertEqual(s.call(SETTINGS, "update_info")["value"],
                         {"updates_here": True, "ready": None})

        path = self.claude_settings_file(s)
        with open(path, "rb") as f:
            original = f.read()
        bridge = os.path.join(s.data_dir, "claude-bridge.json")
        rows = [  # command, its error or None, the status line after it, connected after it
            ("claude_connect", None, "glorn claude-statusline", True),
            ("claude_connect", "Claude Code is already connected to Orvane",
             "glorn claude-statusline", True),
            ("claude_disconnect", None, CLAUDE_USER_LINE["command"], False),
            ("claude_disconnect", "Claude Code isn't connected to Orvane",
             CLAUDE_USER_LINE["command"], False),
        ]
        for command, error, line, connected in rows:
            reply = s.call(SETTINGS, command)
            if error:
                self.assertEqual((reply["ok"], reply.get("error")), (False, error), command)
            else:
                self.assertEqual((reply["ok"], reply.get("value")), (True, None), command)
            settings = read_json(path)
            self.assertEqual(list(settings), ["model", "statusLine", "env"], command)
            self.assertEqual(settings["statusLine"]["command"], line, command)
            info = s.call(SETTINGS, "settings_info")["value"]
            self.assertEqual((info["claude_connected"], info["claude_status_line"]),
                             (connected, line), command)
            self.assertEqual(os.path.exists(bridge), connected, command)
            if connected:
                self.assertEqual(read_json(bridge), {"previous": CLAUDE_USER_LINE})
        self.assertEqual(read_json(path), CLAUDE_SETTINGS)
        with open(path + ".orvane-backup", "rb") as f:
            self.assertEqual(f.read(), original, "the backup is not the user's file")


class InstalledProgram(unittest.TestCase, ViewCommands):
    """One session from installing to uninstalling: each step builds on the one before."""

    def test_install_run_update_uninstall(self):
        s = Session(ARGS.work)
        try:
            s.start()
            self.run_all(s)
        finally:
            s.stop()

    def run_all(self, s):
        windows = bool(ARGS.fake_dll)
        holder = s.spawn(["wine", ARGS.observer, "hold", "600"], read=True)
        held = json.loads(holder.stdout.readline())

        # Install silently: files, the search path entry and the Apps & Features entry.
        s.run(["wine", ARGS.installer, "/S"], timeout=120)
        self.assertEqual(installed_files(s), ["glorn.exe", "orvane.exe", "uninstall.exe"])
        self.assertIn(s.win_install.lower(), [e.strip().lower() for e in s.user_path().split(";")])
        entry = s.reg_query(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        self.assertEqual(entry["DisplayName"], "Orvane")
        self.assertEqual(entry["DisplayVersion"], "0.3.0")
        self.assertEqual(entry["UninstallString"], '"%s\\uninstall.exe"' % s.win_install)
        res = s.observe("resources", s.win_install + r"\orvane.exe")
        self.assertEqual([i[0] for i in res["icon"]], [16, 24, 32, 48, 64, 256])
        self.assertEqual({i[2] for i in res["icon"]}, {32})
        self.assertEqual((res["product_name"], res["product_version"]), ("Orvane", "0.3.0"))

        # Start the installed program; its hooks endpoint answers the installed `glorn`. The user
        # has a status line of their own in Claude Code.
        self.write_claude_settings(s)
        orvane = s.spawn(["wine", s.win_install + r"\orvane.exe"])
        hooks = poll("hooks.json", s.hooks, timeout=60)
        self.assertIsInstance(hooks.get("port"), int)
        self.assertRegex(hooks.get("token", ""), "^[0-9a-f]{64}$")
        if windows:
            glorn, seen = poll("the glorn window at the top centre",
                               lambda: s.glorn_window([720, 0, 480, 240]), timeout=30)
            ex = glorn["ex_style"]
            for bit in ("topmost", "toolwindow", "noactivate", "layered", "transparent"):
                self.assertTrue(ex & WS_EX[bit], "%s missing from ex-style %#x" % (bit, ex))
            self.assertEqual(glorn["owner"], 0)
            self.assertEqual(seen["foreground"], held["hwnd"], "the glorn took the foreground")
            self.assertEqual(seen["dpi"], 96)
            # The page's part, played through the fake: ready, then the glorn view's
            # subscription to its snapshots.
            s.page_ready(GLORN)
            s.page_call(GLORN, 1, "host|subscribe",
                        {"event": "snapshot", "target": {"kind": "Any"}, "handler": 1})
            self.assertTrue(s.reply(GLORN, 1)["ok"])
            self.glorn_starts(s, first_today=True)
            self.pointer(s)
        code, out = s.run(["wine", s.win_install + r"\glorn.exe", "hello from wine"], check=False)
        self.assertEqual(code, 0, out)
        if windows:
            self.web_view_and_tray(s, orvane)
            # At 144 DPI the glorn is 720 x 360 physical pixels, still at the top centre.
            s.restart_server()
            orvane.wait(timeout=30)
            s.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                   "REG_DWORD", "/d", "144", "/f"])
            s.restart_server()
            # This start has no window of its own in front, only the desktop, which is no
            # full-screen application: a hook's moment shows.
            front = s.observe("desktop-front")
            self.assertEqual(front["foreground"], front["desktop"], "the desktop is not in front")
            # The monitor list says 1.5 now; the glorn's monitor is chosen by its name.
            listed = s.observe("monitors")["monitors"]
            self.assertEqual([(m["rect"], m["scale"], m["primary"]) for m in listed],
                             [([0, 0, 1920, 1080], 1.5, True)])
            monitor = listed[0]["name"]
            settings_file = os.path.join(s.data_dir, "settings.json")
            chosen = dict(read_json(settings_file), monitor=monitor)
            with open(settings_file, "w") as f:
                json.dump(chosen, f)
            orvane = s.spawn(["wine", s.win_install + r"\orvane.exe"])
            glorn, seen = poll("the glorn window at the top centre of %s at 144 DPI" % monitor,
                               lambda: s.glorn_window([600, 0, 720, 360]), timeout=60)
            self.assertEqual(seen["dpi"], 144)
            poll("hooks.json", s.hooks, timeout=60)
            # A restart on the same day greets no more.
            s.page_ready(GLORN)
            s.call(GLORN, "host|subscribe",
                   {"event": "snapshot", "target": {"kind": "Any"}, "handler": 1})
            self.glorn_starts(s, first_today=False)
            s.run(["wine", s.win_install + r"\glorn.exe", "the desktop in front"])
            poll("a snapshot with the hook's text while the desktop is in front",
                 lambda: s.snapshot_with(GLORN, "the desktop in front"))
            # The settings window offers the monitor at its size in logical pixels.
            self.assertNotIn("error", s.observe("tray-choose", "2"))
            s.page_ready(SETTINGS)
            info = s.call(SETTINGS, "settings_info")["value"]
            self.assertEqual(info["settings"]["monitor"], monitor)
            self.assertEqual(info["monitors"],
                             [{"name": monitor, "label": "Primary monitor (1280 x 720)"}])

        # An update: the framework's updater writes the package to a temporary file and runs it
        # in passive mode; the installer ends the running program, replaces it and starts it again.
        os.remove(os.path.join(s.data_dir, "hooks.json"))
        # Its output goes to a file: the installer and the program it starts inherit the handle,
        # so a pipe would not reach its end while Orvane runs.
        out_path = os.path.join(s.work, "probe.out")
        with open(out_path, "wb") as out:
            probe = subprocess.Popen(["wine", ARGS.probe, ARGS.installer], env=s.env, stdout=out,
                                     stderr=subprocess.STDOUT)
            self.assertEqual(probe.wait(timeout=60), 0)
        with open(out_path) as f:
            self.assertEqual(f.read().split(), ["before"])
        orvane.wait(timeout=60)
        # The restarted program writes hooks.json anew (a new token, as the file was gone).
        after = poll("hooks.json from the restarted program", s.hooks, timeout=90)
        self.assertIsInstance(after.get("port"), int)
        poll("one running orvane.exe", lambda: s.orvane_count() == 1, timeout=30)
        self.assertEqual(installed_files(s), ["glorn.exe", "orvane.exe", "uninstall.exe"])

        # Uninstall: the files, the search path entry and the Apps & Features entry go; the
        # user's data folder stays.
        s.run(["wine", s.win_install + r"\uninstall.exe", "/S"], timeout=60)
        poll("the program folder to go", lambda: not os.path.exists(s.install_dir), timeout=60)
        poll("orvane.exe to end", lambda: s.orvane_count() == 0, timeout=30)
        self.assertNotIn(s.win_install.lower(),
                         [e.strip().lower() for e in s.user_path().split(";")])
        self.assertIsNone(s.reg_query(UNINSTALL_KEY))
        self.assertTrue(os.path.isfile(os.path.join(s.data_dir, "hooks.json")))


    def web_view_and_tray(self, s, orvane):
        """The hook's text reaches the glorn's web view; one instance; the tray; settings.json."""
        poll("a snapshot event with the hook's text posted to the glorn's web view",
             lambda: s.snapshot_with(GLORN, "hello from wine"))

        # A second start hands over to the running one and ends at once.
        code, _ = s.run(["wine", s.win_install + r"\orvane.exe"], timeout=30, check=False)
        self.assertEqual(code, 0)
        self.assertIsNone(orvane.poll())
        self.assertEqual(s.orvane_count(), 1)

        # Tray: "Settings…" opens one settings window of 760 x 540; choosing it again opens
        # no second one. (Down onto the heading, over the separator onto "Settings…".)
        def settings_windows():
            return [w for w in s.observe("windows", "Orvane Settings")["windows"] if w["visible"]]
        # The menu's items cannot be read from another process under Wine: the shell's tray test
        # (orvane_shell_tray_tests) reads them from the real menu in its own process.
        self.assertNotIn("error", s.observe("tray-choose", "2"))
        first = poll("the settings window", settings_windows)
        self.assertEqual(len(first), 1)
        self.assertEqual(first[0]["client"], [760, 540])
        # Chosen again while that window is behind another one, then while it is minimised:
        # the same window comes to the front, restored, and no second one opens.
        settings = first[0]["hwnd"]
        for where, put_away in (("behind another window", ["front", "Orvane observer"]),
                                ("minimised", ["minimize", str(settings)])):
            self.assertNotIn("error", s.observe(*put_away), where)
            self.assertNotIn("error", s.observe("tray-choose", "2"), where)

            def in_front():
                seen = s.observe("windows", SETTINGS)
                shown = [w for w in seen["windows"] if w["visible"]]
                if seen["foreground"] == settings and not any(w["iconic"] for w in shown):
                    return shown
                return None
            shown = poll("the settings window in front again after it was " + where, in_front,
                         timeout=15)
            self.assertEqual([w["hwnd"] for w in shown], [settings], where)

        # A setting changed by the settings page (its send_intent call, with the page's token)
        # is written to settings.json.
        s.page_ready(SETTINGS)
        s.page_call(SETTINGS, 7, "send_intent",
                    {"intent": {"kind": "change", "change": {"kind": "volume", "percent": 37}}})
        self.assertTrue(s.reply(SETTINGS, 7)["ok"])
        settings_file = os.path.join(s.data_dir, "settings.json")

        def written():
            try:
                with open(settings_file) as f:
                    return json.load(f).get("volume") == 37
            except (OSError, ValueError):
                return False
        poll("settings.json with the new volume", written)
        self.settings_commands(s, s.hooks())

        # The gear's road with a tab while the window is open: that window is told to show the
        # tab and is not loaded anew; the tray's "Settings…" (no tab) tells it nothing.
        s.call(SETTINGS, "host|subscribe",
               {"event": "show-tab", "target": {"kind": "Any"}, "handler": 3})
        navigations = len(s.fake({"op": "window", "label": SETTINGS})["navigations"])
        s.call(GLORN, "open_settings", {"tab": "hooks"})
        poll("show-tab to the open settings window",
             lambda: s.posted(SETTINGS, "show-tab") == ["hooks"])
        self.assertNotIn("error", s.observe("tray-choose", "2"))
        s.call(GLORN, "open_settings", {"tab": None})
        s.fake({"op": "windows"})
        self.assertEqual(s.posted(SETTINGS, "show-tab"), ["hooks"])
        self.assertEqual([w["hwnd"] for w in settings_windows()], [first[0]["hwnd"]])
        self.assertEqual(len(s.fake({"op": "window", "label": SETTINGS})["navigations"]),
                         navigations, "the settings page was loaded anew")

        # "Quit" ends the program with status 0.
        self.assertNotIn("error", s.observe("tray-choose", "3"))
        self.assertEqual(orvane.wait(timeout=30), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("installer", "observer", "probe", "orvane", "glorn", "objdump", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--template-prefix")
    parser.add_argument("--fake-dll")
    parser.add_argument("--slow-instance")
    ARGS, rest = parser.parse_known_args()
    if ARGS.template_prefix is None:
        ARGS.template_prefix = os.environ.get("WINEPREFIX")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
