# shellcheck shell=bash
# Virtual screens (Xvfb, 1920x1080, 24 bits) that nothing else running on the machine can take.
#
# Xvfb picks its display number itself (-displayfd) and takes it atomically: xvfb-run -a looks for
# a free number before it starts the server, so two runs started together (two checkouts, or CI
# beside a developer's run) can both choose one number. And another X server may live in a mount
# namespace of its own, keeping no lock file where we see it but sharing /tmp/.X11-unix: a number
# that looks free can be someone else's, whose socket file they (or we) then replace. So the
# screen listens only on its abstract socket, which no other server can bind while it runs, and
# leaves the shared folder alone. Only clients holding the screen's cookie may connect, and its
# root window carries a mark (ORVANE_SCREEN) by which a client tells it from any other server
# that may answer on its number once it has ended.

# orvane_xvfb_start DIR: starts a screen whose cookie and log live in DIR, and exports DISPLAY and
# XAUTHORITY for it. Sets orvane_xvfb_pid and orvane_xvfb_mark. Fails, saying why, when it does
# not start.
orvane_xvfb_start() {
  local dir=$1 cookie
  orvane_xvfb_pid=""
  orvane_xvfb_mark=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server reads every cookie of the file, whatever display it names; the entry clients look
  # up is added once the number is known.
  : >"$dir/Xauthority"
  xauth -q -f "$dir/Xauthority" add :0 . "$cookie"
  # -noreset: the server would otherwise start afresh whenever its last client leaves, and the
  # mark would go with it.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -nolisten unix -noreset \
    -auth "$dir/Xauthority" 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  orvane_xvfb_pid=$!
  # Up to 30 s: the machine may be busy.
  for _ in $(seq 600); do
    [ -s "$dir/display" ] && break
    kill -0 "$orvane_xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start:" >&2
    sed 's/^/  /' "$dir/xvfb.log" >&2
    orvane_xvfb_stop
    return 1
  fi
  export DISPLAY=":$(tr -d '\n' <"$dir/display")"
  export XAUTHORITY="$dir/Xauthority"
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
  xprop -root -f ORVANE_SCREEN 8s -set ORVANE_SCREEN "$orvane_xvfb_mark" 2>/dev/null || true
  if ! orvane_xvfb_ours; then
    echo "the new virtual screen $DISPLAY does not answer" >&2
    orvane_xvfb_stop
    return 1
  fi
}

# orvane_xvfb_ours: whether $DISPLAY is still the screen orvane_xvfb_start started.
orvane_xvfb_ours() {
  [ "$(xprop -root ORVANE_SCREEN 2>/dev/null)" = "ORVANE_SCREEN(STRING) = \"$orvane_xvfb_mark\"" ]
}

# orvane_xvfb_stop: ends the screen orvane_xvfb_start started.
orvane_xvfb_stop() {
  [ -n "${orvane_xvfb_pid:-}" ] || return 0
  kill "$orvane_xvfb_pid" 2>/dev/null || true
  wait "$orvane_xvfb_pid" 2>/dev/null || true
  orvane_xvfb_pid=""
}

# orvane_with_xvfb COMMAND...: runs COMMAND on a screen of its own and ends the screen afterwards.
# The status is COMMAND's, or 1 when the screen was no longer its own by the end (what looked at
# it then saw no screen or another's).
orvane_with_xvfb() (
  local dir status=0
  dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-xvfb.XXXXXX")
  trap 'orvane_xvfb_stop; rm -rf "$dir"' EXIT
  orvane_xvfb_start "$dir" || return 1
  "$@" || status=$?
  if ! orvane_xvfb_ours; then
    if kill -0 "$orvane_xvfb_pid" 2>/dev/null; then
      echo "the virtual screen $DISPLAY was taken by another X server while $1 ran" >&2
    else
      echo "the virtual screen $DISPLAY ended while $1 ran:" >&2
      sed 's/^/  /' "$dir/xvfb.log" >&2
    fi
    [ "$status" -ne 0 ] || status=1
  fi
  return $status
)
