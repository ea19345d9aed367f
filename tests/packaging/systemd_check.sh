#!/usr/bin/env bash
# The package under systemd as the service manager: a container (systemd-nspawn) boots this
# machine's own system from a copy-on-write overlay of / (changes vanish with it) and runs
# systemd_inside.sh as a one-shot unit, which installs the package with apt, starts, uses,
# stops and breaks the service with systemctl, and hands files to it over the guide's Samba
# share as 1C does. Needs root.
#   systemd_check.sh PACKAGE.deb WORK-FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# != 2 ]; then sed -n '2,6p' "$0"; exit 2; fi
deb=$(realpath "$1"); work=$(realpath -m "$2")
[ "$(id -u)" = 0 ] || { echo "systemd_check: needs root" >&2; exit 1; }
for tool in unshare systemd-nspawn python3 smbd smbclient testparm; do
  command -v "$tool" >/dev/null || { echo "systemd_check: $tool is missing (run scripts/setup)" >&2; exit 1; }
done

if [ "${VELORA_IN_NAMESPACE:-}" != 1 ]; then
  rm -rf "$work"; mkdir -p "$work/check"
  cp "$deb" "$work/check/"
  cp "$here/systemd_inside.sh" "$work/check/"
  # The container shares the machine's network: the service and Samba get ports free here.
  for f in port smbport; do
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' >"$work/check/$f"
  done
  # The Samba share exactly as the administrator's guide shows it.
  awk '/^    \[velora\]$/ {on=1} on && !/^    / {exit} on {print substr($0, 5)}' \
    "$here/../../docs/guide/guide.md" >"$work/check/share.conf"
  grep -q '^\[velora\]' "$work/check/share.conf" || { echo "systemd_check: no [velora] share in the guide" >&2; exit 1; }
  start=$(date +%s)
  # A mount namespace of its own: the overlay and the container's mounts end with it.
  VELORA_IN_NAMESPACE=1 unshare -m --propagation private "$0" "$deb" "$work" >"$work/container.log" 2>&1 || true
  cat "$work/check/result" 2>/dev/null || true
  if ! grep -qx 'done' "$work/check/result" 2>/dev/null; then
    echo "systemd_check: the check in the container did not finish; the container's console:" >&2
    tail -n 30 "$work/container.log" >&2
    exit 1
  fi
  if grep -q '^FAIL' "$work/check/result"; then
    echo "systemd_check: failed (details in $work/check/log)" >&2
    tail -n 40 "$work/check/log" >&2
    exit 1
  fi
  echo "systemd_check: passed in $(( $(date +%s) - start )) s"
  exit 0
fi

ovl="$work/overlay"
mkdir -p "$ovl"
mount -t tmpfs -o size=512m tmpfs "$ovl"
mkdir -p "$ovl/upper" "$ovl/work" "$ovl/root"
mount -t overlay overlay -o lowerdir=/,upperdir="$ovl/upper",workdir="$ovl/work" "$ovl/root"
cat >"$ovl/root/etc/systemd/system/velora-check.service" <<'EOF'
[Unit]
Description=Velora package check
SuccessAction=poweroff-force
FailureAction=poweroff-force

[Service]
Type=oneshot
ExecStart=/bin/bash /check/systemd_inside.sh
TimeoutStartSec=240
EOF
timeout 300 systemd-nspawn -q -D "$ovl/root" --register=no --keep-unit --link-journal=no \
  --bind="$work/check:/check" --boot -- systemd.unit=velora-check.service
