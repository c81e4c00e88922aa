#!/usr/bin/env python3
"""The installed Windows program under Wine at its edges, seen from outside.

Where the main black-box run (blackbox.py) follows the main road, this one follows what a user
meets around it: starting without the WebView2 runtime, a web view whose browser process exits,
an installer and an update that must end the running Orvane (and only that one), what updates
leave in the temporary folder, an install into a second folder, and what an uninstall removes and
keeps. Same arguments as blackbox.py, which it builds on.
"""
import json
import os
import re
import shutil
import unittest

import blackbox
from blackbox import GLORN, UNINSTALL_KEY, RUNTIME_KEY, RUNTIME_DIR, Session, poll

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
USER_LINE = {"type": "command", "command": "~/mine.sh"}
BRIDGE_LINE = {"type": "command", "command": "glorn claude-statusline"}


def path_entries(s):
    return [e.strip().lower() for e in s.user_path().split(";")]


class InstallEdges(unittest.TestCase):
    """One session: each step builds on the one before."""

    def test_edges_of_installing_running_and_removing(self):
        if not blackbox.ARGS.fake_dll:
            self.skipTest("needs the fake WebView2 runtime")
        s = Session(blackbox.ARGS.work + "-edges")
        try:
            s.start()
            self.run_all(s)
        finally:
            s.stop()

    def run_all(self, s):
        installer = blackbox.ARGS.installer
        s.run(["wine", installer, "/S"], timeout=120)
        exe = s.win_install + r"\orvane.exe"

        self.without_the_runtime(s, installer, exe)

        # An orvane.exe of another folder (a program of the same name, nothing of ours): no
        # installer or uninstaller may end it.
        elsewhere = os.path.join(s.prefix, "drive_c", "elsewhere")
        os.makedirs(elsewhere)
        shutil.copy(blackbox.ARGS.observer, os.path.join(elsewhere, "orvane.exe"))
        stranger = s.spawn(["wine", r"C:\elsewhere\orvane.exe", "hold", "900"], read=True)
        json.loads(stranger.stdout.readline())

        orvane = self.start(s, exe)
        self.browser_process_exits(s)

        # Installing again into the same folder asks the running Orvane to quit: it ends as by its
        # tray's "Quit", with status 0 (a kill would give 1), and the stranger runs on.
        s.run(["wine", installer, "/S"], timeout=120)
        # (Ended by its process id it would have status 1.)
        self.assertEqual(orvane.wait(timeout=60), 0, "the running Orvane was ended, not asked")
        self.assertIsNone(stranger.poll(), "the installer ended an orvane.exe of another folder")
        self.assertEqual(s.orvane_count(), 1)
        self.slow_to_quit(s, installer)

        self.two_updates(s, self.start(s, exe), stranger)
        self.into_another_folder(s, installer, stranger)
        stranger.kill()

    def slow_to_quit(self, s, installer):
        """A running Orvane that takes two seconds to wind down once asked is given the time: it
        ends by itself with status 0, and the installer then replaces it."""
        program = os.path.join(s.install_dir, "orvane.exe")
        with open(program, "rb") as f:
            installed = f.read()
        shutil.copy(blackbox.ARGS.slow_instance, program)
        slow = s.spawn(["wine", s.win_install + r"\orvane.exe", "2000"], read=True)
        self.assertEqual(slow.stdout.readline().strip(), b"running")
        s.run(["wine", installer, "/S"], timeout=120)
        self.assertEqual(slow.stdout.readline().strip(), b"asked")
        self.assertEqual(slow.wait(timeout=30), 0, "the slow Orvane was ended, not waited for")
        with open(program, "rb") as f:
            self.assertEqual(f.read(), installed, "the installer did not replace the program")

    def start(self, s, exe):
        """Starts the installed program and plays its glorn page up to its snapshots."""
        if os.path.exists(os.path.join(s.data_dir, "hooks.json")):
            os.remove(os.path.join(s.data_dir, "hooks.json"))
        p = s.spawn(["wine", exe])
        poll("hooks.json", s.hooks, timeout=60)
        poll("the glorn window", s.glorn_window, timeout=30)
        self.subscribe_glorn(s, 1)
        return p

    def subscribe_glorn(self, s, call_id):
        poll("the glorn's page", lambda: "raised" in s.fake({"op": "page_ready", "label": GLORN}))
        s.page_call(GLORN, call_id, "host|subscribe",
                    {"event": "snapshot", "target": {"kind": "Any"}, "handler": 1})
        self.assertTrue(s.reply(GLORN, call_id)["ok"])

    def without_the_runtime(self, s, installer, exe):
        """No runtime the program can use: Orvane says so in a box and ends with status 1; the
        installer, which looks for it by the program's own rule, says so too."""
        old = RUNTIME_DIR.replace("120.0.0.0", "85.0.0.0")
        old_dll = os.path.join(s.prefix, "drive_c", *old[3:].split("\\"), "EBWebView", "x64")
        rows = [  # what the registry holds
            ("no registration", None),
            ("a registration older than the program takes", old),
        ]
        for what, registered in rows:
            with self.subTest(what):
                s.run(["wine", "reg", "delete", RUNTIME_KEY, "/f", "/reg:32"], check=False)
                if registered:
                    os.makedirs(old_dll, exist_ok=True)
                    shutil.copy(blackbox.ARGS.fake_dll,
                                os.path.join(old_dll, "EmbeddedBrowserWebView.dll"))
                    s.run(["wine", "reg", "add", RUNTIME_KEY, "/v", "EBWebView", "/t", "REG_SZ",
                           "/d", registered, "/f", "/reg:32"])
                orvane = s.spawn(["wine", exe])
                box = s.observe("dialog", "Orvane", timeout=60)
                self.assertNotIn("error", box)
                self.assertIn("WebView2 Runtime is not installed", box["text"])
                self.assertIn("https://developer.microsoft.com/microsoft-edge/webview2/",
                              box["text"])
                self.assertEqual(box["owner"], 0, "the box belongs to a window")
                self.assertEqual(orvane.wait(timeout=30), 1)

                # The installer tells before anything else; the rest of it is not needed here.
                setup = s.spawn(["wine", installer])
                box = s.observe("dialog", "Orvane Setup", timeout=60)
                setup.kill()
                setup.wait(timeout=30)
                self.assertNotIn("error", box)
                self.assertIn("needs the Microsoft Edge WebView2 Runtime", box["text"])
                self.assertIn("https://developer.microsoft.com/microsoft-edge/webview2/",
                              box["text"])
        shutil.rmtree(os.path.dirname(os.path.dirname(old_dll)))

        # With the runtime there, the first thing the installer shows is its own first page.
        s.install_fake(blackbox.ARGS.fake_dll)
        setup = s.spawn(["wine", installer])

        def first_window():
            return [w for w in s.observe("class", "#32770")["windows"] if w["visible"]]
        shown = poll("the installer's first page", first_window, timeout=60)
        setup.kill()
        setup.wait(timeout=30)
        self.assertEqual(len(shown), 1, shown)
        self.assertNotEqual(shown[0]["buttons"], ["OK"], "a message box with the runtime there")

    def browser_process_exits(self, s):
        """The runtime's browser process ends: a new web view comes, and the glorn goes on."""
        before = s.fake({"op": "window", "label": GLORN})["id"]
        self.assertNotIn("error", s.fake({"op": "process_failed", "label": GLORN, "kind": 0}))

        def new_view():
            view = s.fake({"op": "window", "label": GLORN})
            return view.get("id", 0) > before and any(
                n["success"] for n in view.get("navigations", [])) and view
        view = poll("a new web view for the glorn", new_view, timeout=30)
        self.assertEqual(view["navigations"][0]["uri"], "http://orvane.localhost/glorn.html")
        self.subscribe_glorn(s, 2)
        s.page_call(GLORN, 3, "view_ready", {})
        self.assertTrue(s.reply(GLORN, 3)["ok"])
        code, out = s.run(["wine", s.win_install + r"\glorn.exe", "after the browser came back"],
                          check=False)
        self.assertEqual(code, 0, out)
        poll("the hook's text in the new web view",
             lambda: s.snapshot_with(GLORN, "after the browser came back"))

    def temp_installers(self, s):
        """The folders the updater writes installers into, in this user's %TEMP%."""
        temps = [t for t in (os.path.join(s.user_dir, "AppData", "Local", "Temp"),
                             os.path.join(s.user_dir, "Temp")) if os.path.isdir(t)]
        self.assertTrue(temps, "no temporary folder of the user")
        return [n for t in temps for n in os.listdir(t) if re.fullmatch(r"update-\d+-\d+", n)]

    def two_updates(self, s, orvane, stranger):
        """An update ends the running program by asking, and starts one; nothing stays in %TEMP%."""
        for round in (1, 2):
            os.remove(os.path.join(s.data_dir, "hooks.json"))
            # What the update task does once a download is verified: the framework's platform
            # step, which writes the installer into %TEMP% and starts it with " /P /R".
            code, out = s.run(["wine", blackbox.ARGS.probe, blackbox.ARGS.installer], timeout=60,
                              check=False)
            self.assertEqual((code, out.split()), (0, ["before"]))
            if orvane is not None:
                self.assertEqual(orvane.wait(timeout=60), 0, "the updated Orvane was killed")
                orvane = None
            # The new program writes hooks.json anew; the old one has gone by then.
            poll("hooks.json from the new program", s.hooks, timeout=90)
            poll("one Orvane beside the stranger", lambda: s.orvane_count() == 2, timeout=60)
            poll("one tray icon",
                 lambda: len(s.observe("class", "orvane.fw.tray")["windows"]) == 1, timeout=30)
            poll("the update's installer gone from %TEMP%", lambda: not self.temp_installers(s),
                 timeout=60)
        self.assertEqual(len(s.observe("class", "orvane.fw.tray")["windows"]), 1)
        self.assertIsNone(stranger.poll())

    def into_another_folder(self, s, installer, stranger):
        """One Orvane per user: installing elsewhere removes the first copy, never the user's data;
        uninstalling then gives Claude Code its own status line back and takes the web view's
        cache, not the user's data."""
        claude = os.path.join(s.user_dir, ".claude", "settings.json")
        bridge = os.path.join(s.data_dir, "claude-bridge.json")
        os.makedirs(os.path.dirname(claude), exist_ok=True)
        # As connecting from the settings window leaves them.
        with open(claude, "w") as f:
            json.dump({"model": "m", "statusLine": BRIDGE_LINE}, f)
        with open(bridge, "w") as f:
            json.dump({"previous": USER_LINE}, f)
        with open(os.path.join(s.data_dir, "settings.json"), "w") as f:
            json.dump({"volume": 21}, f)

        other = s.win_user + r"\Tools\Orvane"
        other_dir = os.path.join(s.user_dir, "Tools", "Orvane")
        # The running Orvane has start with Windows on (the default), for the folder it runs from.
        poll("start with Windows for the running program",
             lambda: self.run_value(s) == '"%s\\orvane.exe"' % s.win_install.lower())
        s.run(["wine", installer, "/S", "/D=" + other], timeout=180)
        self.assertFalse(os.path.exists(s.install_dir), "the first copy stayed")
        self.assertEqual(sorted(os.listdir(other_dir)), ["glorn.exe", "orvane.exe", "uninstall.exe"])
        self.assertEqual(s.reg_query(UNINSTALL_KEY)["InstallLocation"], other)
        entries = path_entries(s)
        self.assertIn(other.lower(), entries)
        self.assertNotIn(s.win_install.lower(), entries)
        self.assertEqual(s.orvane_count(), 1, "the first copy's program still runs")
        self.assertIsNone(stranger.poll())
        with open(os.path.join(s.data_dir, "settings.json")) as f:
            self.assertEqual(json.load(f), {"volume": 21})
        with open(claude) as f:
            self.assertEqual(json.load(f)["statusLine"], BRIDGE_LINE,
                             "moving the program disconnected Claude Code")
        # Nothing runs after a silent install, so the next sign-in starts the moved program.
        self.assertEqual(self.run_value(s), '"%s\\orvane.exe"' % other.lower(),
                         "moving the program stopped start with Windows")

        self.by_another_name(s, installer, other, other_dir)

        # What the web view's runtime keeps in the program's local folder.
        cache = os.path.join(s.user_dir, "AppData", "Local", "app.orvane", "EBWebView")
        os.makedirs(os.path.join(cache, "Default"), exist_ok=True)
        with open(os.path.join(cache, "Default", "Cache"), "w") as f:
            f.write("the runtime's")
        s.run(["wine", other + r"\uninstall.exe", "/S"], timeout=120)
        poll("the program folder to go", lambda: not os.path.exists(other_dir), timeout=60)
        self.assertNotIn(other.lower(), path_entries(s))
        self.assertIsNone(s.reg_query(UNINSTALL_KEY))
        with open(claude) as f:
            self.assertEqual(json.load(f), {"model": "m", "statusLine": USER_LINE})
        self.assertFalse(os.path.exists(bridge))
        self.assertFalse(os.path.exists(cache), "the web view's cache stayed")
        with open(os.path.join(s.data_dir, "settings.json")) as f:
            self.assertEqual(json.load(f), {"volume": 21}, "the user's data went")
        self.assertIsNone(stranger.poll(), "the uninstaller ended an orvane.exe of another folder")

    def run_value(self, s):
        """Start with Windows, as the program or the installer left it (lower case)."""
        value = (s.reg_query(RUN_KEY, "Orvane") or {}).get("Orvane")
        return value.lower() if value else value

    def by_another_name(self, s, installer, other, other_dir):
        """Installing into another name of the installed folder (here a symbolic link in drive_c,
        on Windows also a junction, a subst drive or a share) is installing into the same folder:
        no uninstaller runs over the files just written, and `glorn` still runs by name."""
        os.symlink(other_dir, os.path.join(s.prefix, "drive_c", "OrvaneAlias"))
        s.run(["wine", installer, "/S", r"/D=C:\OrvaneAlias"], timeout=180)
        self.assertEqual(sorted(os.listdir(other_dir)), ["glorn.exe", "orvane.exe", "uninstall.exe"],
                         "the install removed itself")
        entry = s.reg_query(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        self.assertEqual(entry["UninstallString"].lower(), r'"c:\orvanealias\uninstall.exe"')
        code, out = s.run(["wine", "cmd", "/c", "glorn", "--help"], check=False)
        self.assertEqual(code, 0, out)
        self.assertIn("usage: glorn TEXT", out)


if __name__ == "__main__":
    blackbox.main()
