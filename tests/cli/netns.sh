# Sourced by the tests that send or receive datagrams. They re-run themselves
# in a network namespace of their own, where only the loopback is up (with
# multicast routed to it), so that nothing they send can leave the machine:
#   if [ "${VEXA_IN_NETNS:-}" != 1 ]; then
#     vexa_netns_available
#     exec unshare --net env VEXA_IN_NETNS=1 bash "${BASH_SOURCE[0]}" "$@"
#   fi
#   vexa_netns_up

# Not root: exit 77 (skipped). Root, yet no namespace can be made: a failure.
vexa_netns_available() {
  if command -v unshare >/dev/null && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
    return 0
  fi
  if [ "$(id -u)" = 0 ]; then
    echo "FAIL: running as root, yet no private network namespace could be made (unshare --net, ip)"
    exit 1
  fi
  echo "SKIP: no private network namespace here (unshare --net, ip; needs root)"
  exit 77
}

# Inside the namespace: the loopback up, multicast on it and routed to it.
vexa_netns_up() {
  ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo || exit 1
}
