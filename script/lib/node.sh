# Sourced by script/bootstrap, script/run and script/test (with $root set): which Node.js the
# views' tools run on.
#
# The views' pinned Vite needs Node ^20.19.0 || >=22.12.0 (views/CMakeLists.txt checks the same
# range). Where the system has no such Node or no npm (Debian 12's own Node is 18), script/bootstrap
# installs the Node and npm pinned in script/node/package-lock.json into .cache/node, and every
# script puts them first on the PATH.
orvane_pinned_node_bin="$root/.cache/node/node_modules/.bin"

# The bundle of the system's certificate store: Debian's own tools trust it, an upstream Node only
# its built-in list. Behind a network that inspects TLS with an authority of its own (many
# company networks do), the pinned npm needs it to reach the registry at all.
orvane_system_ca_bundle=/etc/ssl/certs/ca-certificates.crt

# Whether the node program $1 is one the views' tools can run on.
orvane_node_ok() {
  local v major minor
  v=$("$1" -p 'process.versions.node' 2>/dev/null) || return 1
  IFS=. read -r major minor _ <<<"$v"
  [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] || return 1
  { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; } || { [ "$major" -eq 22 ] && [ "$minor" -ge 12 ]; } ||
    [ "$major" -gt 22 ]
}

orvane_use_pinned_node() {
  if [ -x "$orvane_pinned_node_bin/node" ]; then
    case ":$PATH:" in
      *":$orvane_pinned_node_bin:"*) ;;
      *) export PATH="$orvane_pinned_node_bin:$PATH" ;;
    esac
    # Added to Node's own list, never in place of a choice made by whoever runs us.
    if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r "$orvane_system_ca_bundle" ]; then
      export NODE_EXTRA_CA_CERTS="$orvane_system_ca_bundle"
    fi
  fi
}
