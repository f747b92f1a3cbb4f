# shellcheck shell=bash
# Sourced by the tests that drive the npm packages of bridge_npm/ (pinned by
# its package-lock.json): their install with `npm ci` into a folder of the
# build tree, never globally. Each test installs into a folder of its own, as
# another may be installing into its folder at the same time. The registry is
# outside the tests' network namespace, so the install comes first:
#   if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
#     node_ready=0
#     vexa_npm_install "$PEERS" "$NPM_DIR" && node_ready=1
#     vexa_netns_available
#     exec unshare --net env VEXA_IN_NETNS=1 VEXA_NODE_READY="$node_ready" ...
#   fi

# vexa_npm_install <package folder> <install folder>: true once the install
# folder holds a whole install of the package folder's lock file. A finished
# install is marked (.installed) and kept while the lock file is unchanged;
# anything else there is removed and installed anew. False without node and
# npm, or when `npm ci` fails.
vexa_npm_install() {
  local peers="$1" dir="$2"
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    return 1
  fi
  if cmp -s "$peers/package-lock.json" "$dir/package-lock.json" && [ -e "$dir/.installed" ]; then
    return 0
  fi
  rm -rf "$dir" && mkdir -p "$dir" && cp "$peers/package.json" "$peers/package-lock.json" "$dir/" &&
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) &&
    touch "$dir/.installed"
}
