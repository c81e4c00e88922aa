#!/usr/bin/env python3
"""Runs a Windows test program under Wine with the platform stand-ins registered.

The stand-ins take the place of system services (the device enumerator's class among them), so
they never go into the shared test prefix: the run copies that prefix (WINEPREFIX) into a folder
of its own, puts the stand-ins into its System32 as mfsensorgroup.dll, registers them with
regsvr32, runs the program there and throws the copy away. Without a usable WINEPREFIX a fresh
prefix is made, which takes longer.

    run_with_standins.py --standins DLL --work DIR [--timeout S] -- PROGRAM [ARGS...]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SYSTEM32_NAME = "mfsensorgroup.dll"


def copy_prefix(template, prefix):
    """Copies the shared test prefix. Other Wine tests run in it meanwhile and create and delete
    their temporary files there, so a file that vanishes between listing and copying is left
    out rather than failing the copy; the registry files are replaced whole by the server, never
    rewritten in place, so what is copied of them is always a complete version."""
    def copy(src, dst):
        try:
            shutil.copy2(src, dst, follow_symlinks=False)
        except FileNotFoundError:
            pass

    try:
        shutil.copytree(template, prefix, symlinks=True, copy_function=copy)
    except shutil.Error as error:
        # A folder that vanished mid-walk is reported here too; anything else is real.
        real = [e for e in error.args[0] if os.path.lexists(e[0])]
        if real:
            raise


def install_standins(prefix, dll, run):
    """Puts the stand-ins into the prefix's System32 and registers them; `run` runs a command
    in that prefix and fails when it does."""
    shutil.copy(dll, os.path.join(prefix, "drive_c", "windows", "system32", SYSTEM32_NAME))
    run(["wine", "regsvr32", "/s", "C:\\windows\\system32\\" + SYSTEM32_NAME])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--standins", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=float, default=150)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    prefix = os.path.join(args.work, "prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
               WINEARCH="win64")
    env.setdefault("WINEDLLOVERRIDES", "mscoree=;mshtml=")

    def run(argv, timeout=120):
        # Output to files: a command that starts the prefix's services hands them its handles,
        # and a pipe would stay open as long as they run.
        with tempfile.TemporaryFile(dir=args.work) as out:
            code = subprocess.run(argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
            if code != 0:
                out.seek(0)
                raise SystemExit("%s exited %d: %s" % (argv, code, out.read().decode("utf-8",
                                                                                    "replace")))

    status = 1
    try:
        template = os.environ.get("WINEPREFIX")
        if template and os.path.isfile(os.path.join(template, "system.reg")):
            copy_prefix(template, prefix)
        else:
            run(["wineboot", "-i"], timeout=300)
        # One server for the whole run, started before anything whose output a caller reads.
        subprocess.run(["wineserver", "-p"], env=env, check=True)
        install_standins(prefix, args.standins, run)
        try:
            status = subprocess.run(["wine"] + program, env=env, timeout=args.timeout).returncode
        except subprocess.TimeoutExpired:
            print("run_with_standins: %s did not end within %d s" % (program[0], args.timeout),
                  file=sys.stderr)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
        shutil.rmtree(args.work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
