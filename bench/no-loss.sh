#!/usr/bin/env bash
# Checks that nothing is lost under load. Runs the host with simulated
# devices in member-card and in door-lock mode (SaveDoorlockRecord=1) in a
# scratch directory, drives each with pms-load (a mix of valid, invalid,
# oversized and abandoned requests), stops it, and checks that
#   - every valid request was answered, with result code 200;
#   - the log holds exactly one request entry for each request that reached
#     the handler (valid and invalid ones) and one outcome entry for each
#     valid one;
#   - in door-lock mode the issue records equal the successful issues.
#   bench/no-loss.sh [build folder] [requests] [clients]   (build, 100000, 64)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
requests=${2:-100000}
clients=${3:-64}
bin=$build/bin
program=$bin/interface-host

# The scratch directory goes to memory when it can be had: a disk sync per
# issue record would make the door-lock run take half an hour.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
scratch=$(mktemp -d)
host_pid=
cleanup() {
  if [[ -n $host_pid ]]; then kill "$host_pid" 2>/dev/null || true; fi
  [[ -n ${KEEP:-} ]] || rm -rf "$scratch"
}
trap cleanup EXIT

# The port a process listens on: its listening socket's inode in /proc/net/tcp.
listening_port() {
  local pid=$1 inodes
  inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null |
    sed 's/socket:\[\(.*\)\]/\1/' | tr '\n' ' ')
  [[ -n $inodes ]] || return 1
  local hex
  hex=$(awk -v inodes=" $inodes" '$4 == "0A" && index(inodes, " " $10 " ") {
      split($2, a, ":"); print a[2]; exit }' /proc/net/tcp)
  [[ -n $hex ]] && echo $((16#$hex))
}

# Lines of the GBK log whose message starts with `prefix` (UTF-8).
count_entries() {
  iconv -c -f GBK -t UTF-8 "$1" | tr -d '\r' | grep -c -E "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} $2" || true
}

failures=0
run_mode() {
  local mode=$1 request=$2 outcome=$3 dir=$scratch/$1
  mkdir -p "$dir"
  cp "$program" "$dir/"
  cp "$bin/libdoorlock.so" "$bin/libmembercard.so" "$dir/"
  "$bin/make-client-db" "$root/src/doorlock/store/Client.sql" "$dir/Client.db" >/dev/null
  printf '[SysOption]\r\nDoorlockPortNo=0\r\nMemberPortNo=0\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n' \
    >"$dir/Option.ini"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen exec "./$(basename "$program")" --mode "$mode" \
    >"$dir/host.out" 2>&1) &
  host_pid=$!
  local port=
  for _ in $(seq 300); do
    port=$(listening_port "$host_pid" || true)
    [[ -z $port ]] || break
    sleep 0.1
  done
  [[ -n $port ]] || { echo "$mode: the host did not start listening" >&2; exit 1; }

  echo "== $mode mode, port $port"
  local report status=0
  report=$("$bin/pms-load" --port "$port" --clients "$clients" --requests "$requests" \
    --request "$request" --expect '<ResultCode>200</ResultCode>' --invalid 2 --oversized 1 \
    --abandoned 2) || status=$?
  echo "$report"
  kill -TERM "$host_pid"
  wait "$host_pid" || { echo "$mode: the host did not stop cleanly" >&2; status=1; }
  host_pid=

  local valid invalid log received outcomes
  valid=$(awk '$1 == "valid" && $3 == "sent" { print $2 }' <<<"$report")
  invalid=$(awk '$1 == "invalid" && $3 == "sent" { print $2 }' <<<"$report")
  log=$(ls "$dir"/*.LOG)
  received=$(count_entries "$log" '收到消息: $')
  outcomes=$(count_entries "$log" "$outcome")
  echo "log: $received request entries (expected $((valid + invalid))), $outcomes outcome entries (expected $valid)"
  ((received == valid + invalid && outcomes == valid)) || status=1
  if [[ $mode == doorlock ]]; then
    local records
    records=$(sqlite3 "$dir/Client.db" 'select count(*) from T_IssueCardRecord')
    echo "issue records: $records (expected $valid)"
    ((records == valid)) || status=1
  fi
  if ((status != 0)); then
    echo "$mode: FAILED"
    failures=$((failures + 1))
  fi
}

run_mode member \
  '<MemberRequest type="WriteMemberCard"><RequestID/><CardNo>12345</CardNo><Extra1/><Extra2/><Extra3/></MemberRequest>' \
  '写卡成功,卡号为:12345$'
run_mode doorlock \
  '<DoorRequest type="IssueCard"><RequestID/><RegisterId>R1</RegisterId><Building>00</Building><Floor>01</Floor><Room>01</Room><Guest>张三</Guest><InDate>2008-06-01</InDate><InTime>12:00:00</InTime><OutDate>2008-06-03</OutDate><OutTime>12:00:00</OutTime><IsCopy>0</IsCopy></DoorRequest>' \
  '房间\(01\)发卡成功$'
((failures == 0))
