#!/bin/bash
# Runs inside the container of systemd_check.sh, under systemd as PID 1: what an administrator
# does with the package, each step's outcome a line "ok ..." or "FAIL ..." in /check/result,
# details in /check/log; "done" ends a run that got through.
set -u
result=/check/result log=/check/log
: >"$result"; : >"$log"
export DEBIAN_FRONTEND=noninteractive
port=$(cat /check/port)
code1=5E1F0000-0000-4000-8000-000000000001
code2=5E1F0000-0000-4000-8000-000000000002

step() {  # step DESCRIPTION COMMAND...
  local what=$1; shift
  echo "== $what: $*" >>"$log"
  if "$@" >>"$log" 2>&1; then echo "ok   $what" >>"$result"; else echo "FAIL $what" >>"$result"; fi
}
prop() { systemctl show -p "$1" --value velora; }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local end=$(( $(date +%s) + $1 )); shift
  until "$@"; do [ "$(date +%s)" -lt "$end" ] || return 1; sleep 0.2; done
}
config() {
  cat >/srv/velora/config.xml <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<VeloraServer VERSION="1.0">
	<ServerConfig PortExternal="$port" />
	<PPC DEVICE_ID="$code1" PSEUDONIM="Agent1" DIRECTORY="PPC1" />
	<PPC DEVICE_ID="$code2" PSEUDONIM="Agent2" DIRECTORY="PPC2" />
</VeloraServer>
EOF
}

step "apt install ./velora-service_*.deb" bash -c "cd /check && apt-get install -y -q ./velora-service_*.deb"
step "the unit is installed disabled and not started" \
  bash -c '[ "$(systemctl is-enabled velora)" = disabled ] && ! systemctl -q is-active velora'
config
sed -i 's/^;DrainTimeout=.*/DrainTimeout=dword:00000003/' /etc/velora/params.ini
step "systemctl enable --now velora" systemctl enable --now velora
step "active (ready) and listening, as the user velora" bash -c "
  systemctl -q is-active velora && [ \"\$(systemctl show -p StatusText --value velora)\" = 'Listening on port $port' ] &&
  [ \"\$(ps -o user= -p \$(systemctl show -p MainPID --value velora))\" = velora ]"

# Ends in a zip end record: the service sends From1C.zip only when it is a whole archive.
{ head -c 19978 /dev/urandom; printf 'PK\005\006'; head -c 18 /dev/zero; } >/tmp/from1c.zip
cp /tmp/from1c.zip /srv/velora/PPC1/From1C.zip
head -c 9000 /dev/urandom >/tmp/up.zip
step "a handheld session: From1C.zip down, To1C.zip up" bash -c "
  velora-handheld --port $port --code $code1 --download /tmp/down.zip --upload /tmp/up.zip --quiet &&
  cmp /tmp/down.zip /tmp/from1c.zip && cmp /tmp/up.zip /srv/velora/PPC1/To1C.zip &&
  [ \"\$(stat -c %U /srv/velora/PPC1/To1C.zip)\" = velora ]"
step "the log lines in the journal (foreground mode), log.txt in the exchange folder" bash -c "
  journalctl -u velora --no-pager | grep -q 'Service started!' &&
  ! journalctl -u velora --no-pager | grep -q 'Connection accepted' &&
  grep -q 'Service started!' /srv/velora/log.txt"
step "velora-devices lists the folder (root reads /etc/velora/params.ini)" bash -c "velora-devices | grep -q Agent1"
sed -i "s|</VeloraServer>|\t<PPC DEVICE_ID=\"5E1F0000-0000-4000-8000-000000000003\" PSEUDONIM=\"Agent3\" DIRECTORY=\"PPC3\" />\n</VeloraServer>|" \
  /srv/velora/config.xml
step "a changed config.xml is read again; UserCount in /var/lib/velora/params.ini" wait_for 20 bash -c "
  grep -q 'New config detected!' /srv/velora/log.txt && [ -d /srv/velora/PPC3 ] &&
  grep -qx 'UserCount=dword:00000003' /var/lib/velora/params.ini"

# A crash is restarted.
main=$(prop MainPID)
kill -SEGV "$main"
step "a crash is restarted (Restart=on-failure)" wait_for 20 bash -c "
  systemctl -q is-active velora && [ \"\$(systemctl show -p NRestarts --value velora)\" = 1 ] &&
  [ \"\$(systemctl show -p MainPID --value velora)\" != $main ]"

# systemctl stop with a session still running: it is cut off after DrainTimeout (3 s).
velora-handheld --port "$port" --code "$code2" --hold 60 --quiet >/dev/null 2>&1 &
held=$!
wait_for 10 test -e /srv/velora/PPC2/LastConnectionTime
sleep 1
t0=$(date +%s)
step "systemctl stop ends a running session after DrainTimeout" bash -c "
  systemctl stop velora && [ \$(( \$(date +%s) - $t0 )) -lt 15 ] &&
  [ \"\$(systemctl show -p Result --value velora)\" = success ] &&
  grep -q 'Cancelled 1 sessions still running' /srv/velora/log.txt"
kill "$held" 2>/dev/null; wait "$held" 2>/dev/null
step "the journal keeps the log lines' priorities (-p warning: the cut session, not the start)" bash -c "
  journalctl -u velora -p warning --no-pager | grep -q 'Cancelled 1 sessions still running' &&
  ! journalctl -u velora -p warning --no-pager | grep -q 'Service started!'"

# Starts that fail: the unit fails, not restarted, with the error text in systemctl status.
fails() {  # fails EXPECTED-TEXT
  systemctl reset-failed velora 2>/dev/null
  ! systemctl start velora || return 1
  systemctl -q is-failed velora || return 1
  [ "$(prop ExecMainStatus)" = 1 ] && [ "$(prop NRestarts)" = 0 ] || return 1
  SYSTEMD_COLORS=0 systemctl status velora --no-pager -n 20 | tee -a "$log" |
    grep -qF "Velora Service ended with an error: $1"
}
echo '<VeloraServer><broken' >/srv/velora/config.xml
step "a faulty config.xml fails the start with its text" fails "Failed to load DOM from xml-file"
config
python3 -c "import socket,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('0.0.0.0', $port)); s.listen(); time.sleep(60)" &
blocker=$!
sleep 0.5
step "a port taken fails the start with its text" fails "Ошибка запуска сервера."
kill "$blocker"; wait "$blocker" 2>/dev/null
mv /srv/velora /srv/velora.away
step "no exchange folder fails the start with its text" fails "Файл не найден /srv/velora/config.xml"
mv /srv/velora.away /srv/velora
step "it starts again once the folder is back" bash -c "systemctl reset-failed velora; systemctl start velora && systemctl -q is-active velora"

# 1C's side over the guide's Samba share, set up as the guide says: 1C leaves From1C.zip and
# its lock, the service refuses the handheld until the lock goes, then 1C takes To1C.zip and
# Status.txt and deletes To1C.zip as VlsProcessDone does.
smbport=$(cat /check/smbport)
printf '%s\n' '[global]' '   server role = standalone server' '   map to guest = never' \
  "   smb ports = $smbport" '   interfaces = lo' '   bind interfaces only = yes' \
  '   disable netbios = yes' >/etc/samba/smb.conf
cat /check/share.conf >>/etc/samba/smb.conf
groupadd velora1c
useradd -M -s /usr/sbin/nologin -G velora1c buh1c
printf 'secret1C\nsecret1C\n' | smbpasswd -s -a buh1c >>"$log" 2>&1
systemctl start smbd >>"$log" 2>&1
step "testparm accepts the guide's share without a warning" bash -c "
  testparm -s >/tmp/testparm.txt 2>&1; cat /tmp/testparm.txt
  grep -q 'Loaded services file OK' /tmp/testparm.txt && ! grep -qiE 'warning|unknown parameter|ignoring' /tmp/testparm.txt"
smb() { smbclient //127.0.0.1/velora -p "$smbport" -U buh1c%secret1C -c "$1"; }
(cd /tmp && : >lock && cp from1c.zip From1C.zip)
step "the share answers" wait_for 20 smb ls
step "1C puts From1C.zip and lock over the share; they are velora's" bash -c "
  cd /tmp && smbclient //127.0.0.1/velora -p $smbport -U buh1c%secret1C -c 'cd PPC2; put lock; put From1C.zip' &&
  [ \"\$(stat -c %U /srv/velora/PPC2/From1C.zip /srv/velora/PPC2/lock | sort -u)\" = velora ]"
step "the service refuses the handheld while 1C's lock is there" bash -c "
  ! velora-handheld --port $port --code $code2 --download /tmp/down2.zip --quiet &&
  grep -q 'locked by 1C' /srv/velora/log.txt"
smb 'cd PPC2; rm lock' >>"$log" 2>&1
step "once 1C deletes its lock the handheld takes From1C.zip and delivers To1C.zip" bash -c "
  velora-handheld --port $port --code $code2 --download /tmp/down2.zip --upload /tmp/up.zip --quiet &&
  cmp /tmp/down2.zip /tmp/from1c.zip && [ ! -e /srv/velora/PPC2/From1C.zip ]"
rm -f /tmp/To1C.zip /tmp/Status.txt
step "1C reads To1C.zip and Status.txt over the share and deletes To1C.zip" bash -c "
  cd /tmp && smbclient //127.0.0.1/velora -p $smbport -U buh1c%secret1C -c 'get Status.txt; cd PPC2; get To1C.zip; rm To1C.zip' &&
  cmp /tmp/To1C.zip /tmp/up.zip && grep -q '^$code2' /tmp/Status.txt && [ ! -e /srv/velora/PPC2/To1C.zip ]"
systemctl stop smbd velora
echo done >>"$result"
