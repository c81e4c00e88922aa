"""What the benchmarks that start the real program share: a session of their own (network, X
server with a compositor, session bus), a fresh data folder for each start, and the memory of a
process tree."""
import os, subprocess, sys, tempfile, time

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def own_session(stage_var):
    """Re-runs the calling script, until it runs in a network namespace of its own (root: a plain
    one; otherwise inside a user namespace) with its loopback up, then on an X server and a
    session bus of its own; returns there. The program's hooks server takes the usual port in
    that network and never the one a running Orvane (or a test beside this) may hold. The bus is
    there as on any desktop: without one, every D-Bus client (the tray icon's, GTK's) first tries
    to find or start a bus and gives up, which costs a start a few hundred milliseconds no user
    pays."""
    me = [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    stage = os.environ.get(stage_var, "")
    if stage == "":
        env = dict(os.environ, **{stage_var: "netns"})
        netns = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
        try:
            os.execvpe(netns[0], netns + ["--"] + me, env)
        except OSError as e:
            sys.exit(f"cannot start a network namespace of its own ({e})")
    if stage == "netns":
        if subprocess.run(["ip", "link", "set", "lo", "up"]).returncode != 0:
            sys.exit("cannot bring up the loopback of the bench's own network namespace")
        env = dict(os.environ, **{stage_var: "x"})
        xvfb = os.path.join(REPO, "script", "lib", "xvfb.sh")
        os.execvpe("bash", ["bash", "-c", '. "$0" && orvane_with_xvfb "$@"', xvfb] + me, env)
    if stage == "x":
        env = dict(os.environ, **{stage_var: "bus"})
        os.execvpe("dbus-run-session", ["dbus-run-session", "--"] + me, env)


def start_compositor():
    compositor = subprocess.Popen(["xcompmgr"], stderr=subprocess.DEVNULL)
    time.sleep(1)
    if compositor.poll() is not None:
        sys.exit("xcompmgr did not start")
    return compositor


def fresh_env(cache):
    """A data and runtime folder of its own (so Orvane greets) under a new root, and the
    environment that points a start there; the caches in `cache` are shared."""
    root = tempfile.mkdtemp(prefix="orvane-bench-")
    for d in ("config", "runtime"):
        os.makedirs(os.path.join(root, d), mode=0o700)
    env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=os.path.join(root, "config"),
               XDG_RUNTIME_DIR=os.path.join(root, "runtime"), XDG_CACHE_HOME=cache,
               GDK_BACKEND="x11", NO_AT_BRIDGE="1", WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
    return root, env


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def private_dirty_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Private_Dirty:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_private_dirty_kb(pid):
    """(the process's own, its descendants' together): a program's web processes are its
    descendants."""
    return private_dirty_kb(pid), sum(private_dirty_kb(p) for p in descendants(pid))
