#!/usr/bin/env python3
"""Installs the packages that a lock file pins at its top level, without npm.

usage: fetch_locked.py FOLDER

FOLDER holds package-lock.json. Each package the lock names directly (not one bundled inside
another) is fetched from the npm registry, checked against the lock's integrity hash before
anything of it is unpacked, and unpacked into FOLDER/node_modules/NAME, with its programs
linked in FOLDER/node_modules/.bin, as npm would lay them out. The fetch is curl's, with the
system's certificate store and proxy settings, so it works wherever Debian's tools reach the
registry.
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

REGISTRY = os.environ.get("npm_config_registry", "https://registry.npmjs.org").rstrip("/")


def fail(text):
    print(f"fetch_locked: {text}", file=sys.stderr)
    sys.exit(1)


def pinned(lock):
    for key, entry in lock.get("packages", {}).items():
        if not key.startswith("node_modules/") or entry.get("inBundle") or entry.get("link"):
            continue
        name = key[len("node_modules/"):]
        if "/node_modules/" in name:
            continue  # a dependency of a dependency: none of ours has one
        if "version" not in entry or "integrity" not in entry:
            fail(f"the lock gives no version or integrity for {name}")
        yield name, entry


def expected_sha512(integrity, name):
    for item in integrity.split():
        algorithm, _, digest = item.partition("-")
        if algorithm == "sha512":
            return base64.b64decode(digest)
    fail(f"the lock gives no sha512 integrity for {name}")


def download(name, entry, into):
    base = name.split("/")[-1]
    url = entry.get("resolved") or f"{REGISTRY}/{name}/-/{base}-{entry['version']}.tgz"
    fetched = subprocess.run(["curl", "-fsSL", "--retry", "3", "-o", into, url])
    if fetched.returncode != 0:
        fail(f"cannot fetch {url} (curl exited with {fetched.returncode})")
    digest = hashlib.sha512()
    with open(into, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    if digest.digest() != expected_sha512(entry["integrity"], name):
        fail(f"{url} does not match the lock's integrity hash: nothing of it was installed")


def unpack(archive, target, name):
    # Only plain files and folders, each inside the package: a link or a path that leaves the
    # folder is refused, whatever the hash says.
    with tarfile.open(archive, "r:gz") as tar:
        members = []
        for m in tar.getmembers():
            parts = m.name.split("/", 1)
            rest = parts[1] if len(parts) == 2 else ""
            if not rest:
                continue
            if not (m.isfile() or m.isdir()):
                fail(f"{name} holds {m.name}, which is neither a file nor a folder")
            path = os.path.normpath(rest)
            if os.path.isabs(path) or path == ".." or path.startswith("../"):
                fail(f"{name} holds {m.name}, outside its folder")
            m.name = path
            m.mode = 0o755 if m.isdir() else (m.mode | 0o644) & 0o755
            m.uid, m.gid, m.uname, m.gname = os.getuid(), os.getgid(), "", ""
            members.append(m)
        # Python's own checks too, where it has them (3.11.4 and later).
        checks = {"filter": "tar"} if hasattr(tarfile, "tar_filter") else {}
        tar.extractall(target, members=members, **checks)


def link_programs(folder, name):
    package = os.path.join(folder, "node_modules", name)
    with open(os.path.join(package, "package.json"), encoding="utf-8") as f:
        bins = json.load(f).get("bin", {})
    if isinstance(bins, str):
        bins = {name.split("/")[-1]: bins}
    bin_dir = os.path.join(folder, "node_modules", ".bin")
    os.makedirs(bin_dir, exist_ok=True)
    for program, path in bins.items():
        target = os.path.normpath(os.path.join(package, path))
        if not target.startswith(package + os.sep) or not os.path.isfile(target):
            fail(f"{name}'s program {program} is not a file of the package")
        os.chmod(target, 0o755)
        link = os.path.join(bin_dir, program)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.relpath(target, bin_dir), link)


def main():
    if len(sys.argv) != 2:
        fail("usage: fetch_locked.py FOLDER")
    folder = sys.argv[1]
    with open(os.path.join(folder, "package-lock.json"), encoding="utf-8") as f:
        lock = json.load(f)
    for name, entry in pinned(lock):
        target = os.path.join(folder, "node_modules", name)
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        with tempfile.TemporaryDirectory(dir=folder) as scratch:
            archive = os.path.join(scratch, "package.tgz")
            download(name, entry, archive)
            unpack(archive, target, name)
        link_programs(folder, name)


if __name__ == "__main__":
    main()
