#!/usr/bin/env python3
"""The installed program's own media and microphone/camera watchers under Wine.

A session of its own (blackbox.Session: a throw-away prefix, a display, the fake WebView2
runtime) with the platform stand-ins of orvane-win/tests/standins put into that prefix: a media
session and a camera report made up there reach the glorn's snapshots, its picture is served
under the `artwork` scheme, and a media button pressed in the glorn's page reaches the session.

    blackbox_watchers.py <blackbox.py's arguments> --standins DLL --standin-app EXE \
        WatchersThroughTheProgram
"""
import argparse
import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blackbox  # noqa: E402
from blackbox import GLORN, Session, poll  # noqa: E402

STANDINS = None
STANDINS_PIPE = r"\\.\pipe\orvane-blackbox-standins"
SYSTEM32_NAME = "mfsensorgroup.dll"


def install_standins(s):
    """The stand-ins in the prefix's System32, registered; the program's copy answers on a pipe."""
    shutil.copy(STANDINS.standins,
                os.path.join(s.prefix, "drive_c", "windows", "system32", SYSTEM32_NAME))
    s.run(["wine", "regsvr32", "/s", "C:\\windows\\system32\\" + SYSTEM32_NAME])
    s.env["ORVANE_STANDINS_PIPE"] = STANDINS_PIPE


def standins(s, request):
    answer = s.observe("fake", STANDINS_PIPE, json.dumps(request))
    if "error" in answer:
        raise AssertionError("the stand-ins refused %s: %s" % (request, answer))
    return answer


def snapshots(s):
    """Every snapshot the program has posted to the glorn's web view, oldest first."""
    found = []
    for m in s.fake({"op": "window", "label": GLORN}).get("posted_json", []):
        message = json.loads(m) if isinstance(m, str) else m
        if message.get("t") == "event" and message.get("event") == "snapshot":
            found.append(message.get("payload") or {})
    return found


def latest(s, check):
    return next((snap for snap in reversed(snapshots(s)) if check(snap)), None)


def answered(s, label, uri):
    """The program's answer to the web view's request for `uri`."""
    request = s.fake({"op": "resource", "label": label, "uri": uri})["id"]

    def done():
        entry = s.fake({"op": "request", "label": label, "id": request})
        return entry if entry.get("state") in ("answered", "unanswered", "network") else None
    return poll("the answer to " + uri, done)


class WatchersThroughTheProgram(unittest.TestCase):
    def test_now_playing_artwork_and_camera_reach_the_glorn(self):
        if not blackbox.ARGS.fake_dll:
            self.skipTest("no Win32 backend with its fake WebView2 runtime in this build")
        s = Session(blackbox.ARGS.work)
        try:
            s.start()
            install_standins(s)
            self.run_all(s)
        finally:
            s.stop()

    def run_all(self, s):
        # A program that will use the camera, under the name a user would see.
        app = os.path.join(s.user_dir, "Video Call.exe")
        shutil.copy(STANDINS.standin_app, app)
        s.spawn(["wine", s.win_user + "\\Video Call.exe"])

        s.run(["wine", blackbox.ARGS.installer, "/S"], timeout=120)
        s.spawn(["wine", s.win_install + r"\orvane.exe"])
        poll("the glorn window", s.glorn_window, timeout=60)
        s.page_ready(GLORN)
        s.page_call(GLORN, 1, "host|subscribe",
                    {"event": "snapshot", "target": {"kind": "Any"}, "handler": 1})
        self.assertTrue(s.reply(GLORN, 1)["ok"])

        # The watchers load the stand-ins as they start, a little after the window shows.
        poll("the program to load the stand-ins",
             lambda: "error" not in s.observe("fake", STANDINS_PIPE, '{"op": "settle"}'),
             timeout=60)

        # A player starts: its title and picture reach the glorn.
        picture = ("cover-art-" * 60)[:600]
        standins(s, {"op": "media_session", "id": "player", "title": "Night Drive",
                     "artist": "The Examples", "status": 4,
                     "controls": {"toggle": True, "next": True, "prev": True},
                     "timeline": None,
                     "thumbnail": {"data": picture, "size": len(picture), "type": "image/png"}})
        standins(s, {"op": "media_current", "id": "player"})
        snap = poll("a snapshot with the player's title",
                    lambda: latest(s, lambda p: (p.get("media") or {}).get("title")
                                   == "Night Drive"), timeout=30)
        media = snap["media"]
        self.assertEqual(media["artist"], "The Examples")
        self.assertTrue(media["playing"])
        self.assertIsInstance(media["art"], int)
        art = answered(s, GLORN, "http://artwork.localhost/%d" % media["art"])
        self.assertEqual(art.get("status"), 200, art)
        self.assertIn(["Content-Type", "image/png"], art["headers"])
        self.assertEqual(art["body"], picture)

        # The glorn's "next" button reaches the player.
        s.page_call(GLORN, 2, "send_intent", {"intent": {"kind": "media", "command": "next"}})
        self.assertTrue(s.reply(GLORN, 2)["ok"])
        poll("the player to be told to skip",
             lambda: ["player", "next"] in standins(s, {"op": "state"})["commands"])

        # A program streams from the camera: the glorn's privacy line names it.
        report = {"op": "camera_report", "devices": [
            {"processes": [{"image": "Video Call.exe", "streaming": True}]}]}
        answers = poll("the sensor activity monitor to be started",
                       lambda: standins(s, report)["answers"])
        self.assertEqual(answers, ["0x00000000"])
        snap = poll("a snapshot with the camera in use",
                    lambda: latest(s, lambda p: (p.get("privacy") or {}).get("camera")), timeout=30)
        self.assertEqual(snap["privacy"], {"mic": False, "camera": True, "apps": ["Video Call"]})


def main():
    global STANDINS
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--standins", required=True)
    parser.add_argument("--standin-app", required=True)
    STANDINS, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0]] + rest
    blackbox.main()


if __name__ == "__main__":
    main()
