# shellcheck shell=bash
# orvane_with_xvfb COMMAND...: runs COMMAND on a virtual screen of its own (1920x1080, 24 bits)
# and ends the screen afterwards; the status is COMMAND's.
#
# Xvfb picks its display number itself (-displayfd) and takes it atomically: xvfb-run -a looks for
# a free number before it starts the server, so two runs started together (two checkouts, or CI
# beside a developer's run) can both choose one number and one of them then tests on the other's
# screen. Only clients holding the screen's cookie may connect.
orvane_with_xvfb() {
  local dir status=0 pid display cookie
  dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-xvfb.XXXXXX")
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  : >"$dir/Xauthority"
  xauth -q -f "$dir/Xauthority" add :0 . "$cookie"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -auth "$dir/Xauthority" \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    [ -s "$dir/display" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    kill "$pid" 2>/dev/null || true
    rm -rf "$dir"
    return 1
  fi
  display=":$(tr -d '\n' <"$dir/display")"
  xauth -q -f "$dir/Xauthority" add "$display" . "$cookie"
  DISPLAY=$display XAUTHORITY="$dir/Xauthority" "$@" || status=$?
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
  return $status
}
