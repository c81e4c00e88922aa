#!/usr/bin/env python3
"""A whole update of the installed Windows program under Wine, through its own update task.

The update test variant (an older version whose built-in updater configuration names a local
test server and the build tree's throw-away key) is installed with an installer of its own. The
server, on loopback only, speaks TLS with a certificate of a throw-away authority that the run
adds to its own prefix's trusted roots, and offers the shipping installer, signed at test time
with that key. A tampered package is downloaded and never started. The signed one is installed
at once by the first cycle where automatic updates are on (as they are before any setting is
stored); with them off it waits, and is installed at exit by the tray's "Quit" once they are
turned on, or reported, shown and installed by the settings view's button. Each time the
installer runs in passive mode, the old program ends and the new version starts.
"""
import argparse
import base64
import glob
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blackbox  # noqa: E402
from blackbox import GLORN, SETTINGS, UNINSTALL_KEY, Session, poll, read_json  # noqa: E402

ARGS = None
OLD, NEW = "0.2.9", "0.3.0"


def windows_path(path):
    """The host path as the prefix's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class UpdateServer:
    """The updater tests' HTTPS server on 127.0.0.1, answering from a routes file it reads at
    every request."""

    def __init__(self, work):
        self.work = work
        self.routes = os.path.join(work, "routes.json")
        self.log = os.path.join(work, "requests.log")
        self.process = None

    def start(self, routes):
        self.set_routes(routes)
        port_file = os.path.join(self.work, "port")
        build = ARGS.test_build
        out = open(os.path.join(self.work, "server.out"), "wb")
        self.process = subprocess.Popen(
            [sys.executable, ARGS.server, "--cert", os.path.join(build, "server.pem"), "--key",
             os.path.join(build, "server.key"), "--routes", self.routes, "--log", self.log,
             "--port-file", port_file, "--port", ARGS.port, "--lifetime", "400"],
            stdout=out, stderr=subprocess.STDOUT)
        out.close()
        poll("the update server on port %s (taken by another program?)" % ARGS.port,
             lambda: os.path.exists(port_file) or self.process.poll() is not None, timeout=15)
        if self.process.poll() is not None:
            raise AssertionError("the update server ended: port %s taken?" % ARGS.port)

    def set_routes(self, routes):
        with open(self.routes + ".tmp", "w") as f:
            json.dump(routes, f)
        os.replace(self.routes + ".tmp", self.routes)

    def requests(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)


class WholeUpdate(unittest.TestCase):

    def test_found_shown_installed_and_restarted(self):
        s = Session(ARGS.work)
        server = None
        try:
            s.start()
            server = UpdateServer(s.work)
            self.run_all(s, server)
        finally:
            if server:
                server.stop()
            s.stop()

    def package(self, s, tampered, source=None):
        """The shipping installer (or `source`) and the manifest offering it, signed with the
        throw-away key; a tampered copy keeps the signature of the original."""
        signed = os.path.join(s.work, "package.exe")
        shutil.copy(source or ARGS.installer, signed)
        sig = signed + ".minisig"
        subprocess.run([ARGS.minisign, "-S", "-s", os.path.join(ARGS.test_build, "release.key"),
                        "-t", "orvane " + NEW, "-x", sig, "-m", signed], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        served = signed
        if tampered:
            served = os.path.join(s.work, "tampered.exe")
            with open(signed, "rb") as f:
                data = bytearray(f.read())
            data[len(data) // 2] ^= 0x01
            with open(served, "wb") as f:
                f.write(data)
        with open(sig, "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        base = "https://localhost:%s" % ARGS.port
        manifest = {"version": NEW, "notes": "", "pub_date": "2026-01-01T00:00:00Z",
                    "url": base + "/package", "signature": signature}
        return {"/v1/update/windows-x86_64/" + OLD:
                {"headers": {"Content-Type": "application/json"}, "body": json.dumps(manifest)},
                "/package": {"body_file": served}}

    def versions(self, s):
        res = s.observe("resources", s.win_install + r"\orvane.exe")
        return s.reg_query(UNINSTALL_KEY)["DisplayVersion"], res["product_version"]

    def write_data(self, s, name, value):
        os.makedirs(s.data_dir, exist_ok=True)
        with open(os.path.join(s.data_dir, name), "w") as f:
            json.dump(value, f)

    def run_all(self, s, server):
        holder = s.spawn(["wine", ARGS.observer, "hold", "600"], read=True)
        json.loads(holder.stdout.readline())
        # The throw-away authority, trusted in this prefix only.
        s.assertion(s.observe("trust-root", windows_path(os.path.join(ARGS.test_build, "ca.der"))),
                    "trust-root")
        s.run(["wine", ARGS.old_installer, "/S"], timeout=120)
        self.assertEqual(self.versions(s), (OLD, OLD))
        orvane_exe = s.win_install + r"\orvane.exe"

        # A tampered package: downloaded, refused, never started, even where the first cycle
        # would install at once.
        server.start(self.package(s, tampered=True))
        self.write_data(s, "settings.json", {"auto_update": True})
        orvane = s.spawn(["wine", orvane_exe])
        poll("the package's download", lambda: [r for r in server.requests()
                                                if r["path"] == "/package"], timeout=60)
        first = server.requests()[0]
        self.assertEqual(first["path"], "/v1/update/windows-x86_64/" + OLD)
        self.assertEqual(first["headers"].get("X-Orvane-Bucket"), "37")
        self.assertEqual(s.observe("watch-start", "setup.exe", "10", timeout=40), {"seen": False})
        self.assertIsNone(orvane.poll(), "the program ended")
        # In the user's temporary folders, where the updater writes: never a walk of the whole
        # profile, whose Desktop, Documents... link to the Unix home, which may hold this very
        # build tree and its prefixes, each linking back there again.
        self.assertEqual([p for temp in (os.path.join("AppData", "Local", "Temp"), "Temp")
                          for p in glob.glob(os.path.join(s.user_dir, temp, "update-*",
                                                          "setup.exe"))], [])
        self.assertNotIn("error", s.observe("tray-choose", "3"))
        self.assertEqual(orvane.wait(timeout=30), 0)
        self.assertEqual(self.versions(s), (OLD, OLD))

        # A signed package that is no program: the installer cannot start, so the program keeps
        # what makes it the one instance (it once let go of it first and ran on without it), and
        # the package's folder goes.
        no_program = os.path.join(s.work, "no-program.exe")
        with open(no_program, "w") as f:
            f.write("not a program\n")
        server.set_routes(self.package(s, tampered=False, source=no_program))
        os.remove(os.path.join(s.data_dir, "hooks.json"))
        seen = len(server.requests())
        orvane = s.spawn(["wine", orvane_exe])
        poll("the package's download", lambda: [r for r in server.requests()[seen:]
                                                if r["path"] == "/package"], timeout=60)
        poll("hooks.json", s.hooks, timeout=60)
        self.assertEqual(s.observe("watch-start", "setup.exe", "10", timeout=40), {"seen": False})
        self.assertIsNone(orvane.poll(), "the program ended")
        # The temporary folders again, not the whole profile (see above).
        self.assertEqual([p for temp in (os.path.join("AppData", "Local", "Temp"), "Temp")
                          for p in glob.glob(os.path.join(s.user_dir, temp, "update-*"))], [])
        code, _ = s.run(["wine", orvane_exe], timeout=60)
        self.assertEqual(code, 0, "a second start did not hand over")
        self.assertEqual(s.orvane_count(), 1)
        _, out = s.run(["wine", ARGS.close_running, orvane_exe], timeout=60)
        self.assertEqual(out.split(), ["asked", "1,", "forced", "0,", "left", "0"])
        self.assertEqual(orvane.wait(timeout=30), 0)
        self.assertEqual(self.versions(s), (OLD, OLD))

        self.installed_at_once(s, server, orvane_exe)
        self.old_again(s)
        self.installed_at_exit(s, server, orvane_exe)
        self.old_again(s)
        self.installed_by_the_button(s, server, orvane_exe)

    def old_again(self, s):
        """The new program, which asks the real service, ended by its tray's "Quit"; the old
        version installed over it."""
        self.assertNotIn("error", s.observe("tray-choose", "3"))
        poll("no running orvane.exe", lambda: s.orvane_count() == 0, timeout=30)
        s.run(["wine", ARGS.old_installer, "/S"], timeout=120)
        self.assertEqual(self.versions(s), (OLD, OLD))

    def installer_started(self, watch, failure):
        """The observer's watch saw the downloaded installer start in passive mode."""
        started = json.loads(watch.stdout.readline() or "{}")
        self.assertTrue(started.get("seen"), failure)
        self.assertRegex(started["command_line"], r'^"[^"]*\\update-[^"\\]*\\setup\.exe" /P /R$')

    def hooks_file(self, s):
        """Which hooks.json is there, or None: a program writes it anew as it starts, into a
        new file that takes the name's place, so another one is told apart from it."""
        try:
            st = os.stat(os.path.join(s.data_dir, "hooks.json"))
        except OSError:
            return None
        return st.st_ino, st.st_mtime_ns

    def new_program_runs(self, s, orvane, old_hooks):
        """The old program ended and the new version runs, alone: the hooks.json it wrote,
        not the old program's (`old_hooks`, what was there as the installer started)."""
        orvane.wait(timeout=60)
        poll("hooks.json from the new program",
             lambda: s.hooks() and self.hooks_file(s) != old_hooks, timeout=90)
        poll("one running orvane.exe", lambda: s.orvane_count() == 1, timeout=30)
        self.assertEqual(self.versions(s), (NEW, NEW))

    def installed_at_once(self, s, server, orvane_exe):
        """No settings yet, so automatic updates are on: the first cycle installs what it
        downloaded at once."""
        server.set_routes(self.package(s, tampered=False))
        os.remove(os.path.join(s.data_dir, "settings.json"))
        os.remove(os.path.join(s.data_dir, "hooks.json"))
        seen = len(server.requests())
        watch = s.spawn(["wine", ARGS.observer, "watch-start", "setup.exe", "90"], read=True)
        orvane = s.spawn(["wine", orvane_exe])
        self.installer_started(watch, "the installer was not started")
        # The old program wrote its hooks.json before its update task began.
        old_hooks = self.hooks_file(s)
        self.assertIsNotNone(old_hooks, "no hooks.json from the old program")
        self.assertEqual([r["path"] for r in server.requests()[seen:]],
                         ["/v1/update/windows-x86_64/" + OLD, "/package"])
        self.new_program_runs(s, orvane, old_hooks)

    def installed_at_exit(self, s, server, orvane_exe):
        """Automatic updates off at start: the download waits. Turned on in the settings, the
        tray's "Quit" installs it as the program ends."""
        self.write_data(s, "settings.json", {"auto_update": False})
        os.remove(os.path.join(s.data_dir, "hooks.json"))
        orvane = s.spawn(["wine", orvane_exe])
        poll("hooks.json", s.hooks, timeout=60)
        s.page_ready(GLORN)
        s.call(GLORN, "open_settings", {"tab": None})
        s.page_ready(SETTINGS)
        poll("the download waiting",
             lambda: s.call(SETTINGS, "update_info")["value"].get("ready") == NEW, timeout=60)
        self.assertTrue(s.call(SETTINGS, "send_intent", {"intent": {
            "kind": "change", "change": {"kind": "auto_update", "on": True}}})["ok"])
        poll("automatic updates on in settings.json",
             lambda: read_json(os.path.join(s.data_dir, "settings.json")).get("auto_update"))
        self.assertIsNone(orvane.poll(), "the program ended before Quit")
        os.remove(os.path.join(s.data_dir, "hooks.json"))
        watch = s.spawn(["wine", ARGS.observer, "watch-start", "setup.exe", "60"], read=True)
        self.assertNotIn("error", s.observe("tray-choose", "3"))
        self.installer_started(watch, "the installer was not started at exit")
        self.new_program_runs(s, orvane, None)

    def installed_by_the_button(self, s, server, orvane_exe):
        # The signed package, with automatic updates off: reported and shown, installed by the
        # settings view's button.
        server.set_routes(self.package(s, tampered=False))
        self.write_data(s, "settings.json", {"auto_update": False})
        # Today's greeting already happened, so the moment that shows is the update's.
        self.write_data(s, "state.json", {"last_hello": time.strftime("%Y-%m-%d")})
        os.remove(os.path.join(s.data_dir, "hooks.json"))
        seen = len(server.requests())
        orvane = s.spawn(["wine", orvane_exe])
        poll("hooks.json", s.hooks, timeout=60)
        poll("the glorn's web view", lambda: "raised" in s.fake({"op": "page_ready",
                                                                 "label": GLORN}))
        s.call(GLORN, "host|subscribe",
               {"event": "snapshot", "target": {"kind": "Any"}, "handler": 1})
        s.call(GLORN, "view_ready")
        poll("the update moment in the glorn",
             lambda: [m for m in s.posted(GLORN, "snapshot")
                      if (m.get("moment") or {}).get("text") == "Update ready"], timeout=60)
        self.assertEqual([r["path"] for r in server.requests()[seen:]],
                         ["/v1/update/windows-x86_64/" + OLD, "/package"])

        s.call(GLORN, "open_settings", {"tab": None})
        poll("the settings web view", lambda: "raised" in s.fake({"op": "page_ready",
                                                                   "label": SETTINGS}))
        self.assertEqual(s.call(SETTINGS, "update_info")["value"],
                         {"updates_here": True, "ready": NEW})
        os.remove(os.path.join(s.data_dir, "hooks.json"))
        watch = s.spawn(["wine", ARGS.observer, "watch-start", "setup.exe", "60"], read=True)
        # The program ends inside this call: no reply comes.
        s.page_call(SETTINGS, 9, "apply_update", {})
        self.installer_started(watch, "the installer was not started")
        self.new_program_runs(s, orvane, None)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("installer", "old_installer", "observer", "probe", "orvane", "glorn", "objdump",
                 "work", "test_build", "port", "minisign", "server", "close_running"):
        parser.add_argument("--" + name.replace("_", "-"), required=True)
    parser.add_argument("--template-prefix")
    parser.add_argument("--fake-dll", required=True)
    ARGS, rest = parser.parse_known_args()
    if ARGS.template_prefix is None:
        ARGS.template_prefix = os.environ.get("WINEPREFIX")
    blackbox.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
