#!/usr/bin/env bash
# Checks the Debian packages as an installer meets them: builds them, runs
# lintian on them, installs them with apt, starts the installed program
# headless as its service unit does (own unprivileged user, data directory
# under /var/lib, offscreen), answers a police request with the installed
# pms-send, issues a room card through the installed simulated door-lock
# adapter, upgrades over itself keeping a changed Option.ini, purges them
# and checks that nothing of them is left.
#   scripts/package-test.sh [build folder]      (default: build)
# It installs packages system-wide, so it needs root; other users skip it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

if [[ $(id -u) -ne 0 ]]; then
    echo "package test: skipped (installing packages needs root)"
    exit 0
fi
# One run at a time on a machine: the packages are installed system-wide.
exec 9>/var/lock/interface-host-package-test.lock
flock 9

packages=(interface-host interface-host-simulators)
data=/var/lib/interface-host
service_user=nobody
service_group=nogroup
program_pid=

fail() {
    echo "package test: FAILED: $*" >&2
    exit 1
}

purge() {
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 \
        "${packages[@]}" >/dev/null
}

installed() {
    dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qv '^not-installed$'
}

clean_up() {
    if [[ -n $program_pid ]]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
    if installed interface-host || installed interface-host-simulators; then purge || true; fi
}
trap clean_up EXIT

# A port nothing listens on, below the range the kernel hands out to clients.
free_port() {
    local port hex
    while :; do
        port=$((20000 + RANDOM % 12000))
        printf -v hex '%04X' "$port"
        if ! awk '$4 == "0A" {print $2}' /proc/net/tcp /proc/net/tcp6 | grep -q ":$hex\$"; then
            echo "$port"
            return
        fi
    done
}

# Starts the installed program as the service unit does, with the given
# arguments added.
start_program() {
    install -d -m 0700 -o "$service_user" -g "$service_group" "$work/runtime"
    env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
        TERMB_SIM_CARD=/usr/share/interface-host/sample-card.wz \
        setpriv --reuid="$service_user" --regid="$service_group" --clear-groups \
        --no-new-privs /usr/bin/interface-host --data-dir "$data" "$@" &
    program_pid=$!
}

# Sends a request (default: the card on the scanner) until the listener is
# up (bounded); the answer goes to $work/answer.
ask() {
    local port=$1 request=${2:-<PoliceRequest/>} tries
    for ((tries = 0; tries < 600; tries++)); do
        if pms-send --port "$port" --timeout 30 "$request" >"$work/answer" 2>/dev/null; then
            return 0
        fi
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended before it answered"
        sleep 0.1
    done
    fail "no answer on port $port"
}

stop_program() {
    kill -TERM "$program_pid"
    local status=0
    wait "$program_pid" || status=$?
    program_pid=
    [[ $status -eq 0 ]] || fail "the program ended with $status on SIGTERM"
}

expect_equal() {
    [[ "$2" == "$3" ]] || fail "$1: expected [$2], got [$3]"
}

# What the sample card answers, byte for byte (without the NUL).
expected_answer='<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID><IdCardNo>110101198001019998</IdCardNo><Name>张三</Name><Nationality>汉</Nationality><GenderID>0</GenderID><SalutationID>1</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode><Address>北京市东城区和平里示例路8号院3号楼2单元101室</Address><Birthday>19800101</Birthday></Guest></PoliceResponse>'

work=$(mktemp -d)
trap 'clean_up; rm -rf "$work"' EXIT

echo "package test: building the packages"
rm -f "$build"/*.deb
cmake --build "$build" --target package >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack"
}
debs=()
for package in "${packages[@]}"; do
    deb=$(ls "$build/${package}_"*.deb)
    debs+=("$deb")
done

if command -v lintian >/dev/null; then
    echo "package test: lintian"
    lintian --fail-on error --tag-display-limit 0 "${debs[@]}" || fail "lintian found errors"
fi

echo "package test: installing"
if installed interface-host || installed interface-host-simulators; then purge; fi
[[ ! -e $data ]] || fail "$data is there before the install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${debs[@]}" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    fail "apt-get install"
}
expect_equal "program version" "interface-host $(dpkg-query -W -f='${Version}' interface-host)" \
    "$(interface-host --version)"
expect_equal "program owner and mode" "root 755" "$(stat -c '%U %a' /usr/lib/interface-host)"

echo "package test: building the reference adapter against the installed header"
"$root/scripts/adapter-build-test.sh" /usr/include || fail "the reference adapter does not build"

if command -v systemd-analyze >/dev/null; then
    echo "package test: systemd-analyze verify"
    systemd-analyze verify /lib/systemd/system/interface-host.service ||
        fail "systemd-analyze verify"
fi

echo "package test: serving a police request headless"
# As systemd makes the service's StateDirectory.
install -d -m 0700 -o "$service_user" -g "$service_group" "$data"
port=$(free_port)
printf '[SysOption]\r\nPolicePortNo=%s\r\n' "$port" >"$data/Option.ini"
chown "$service_user:$service_group" "$data/Option.ini"
start_program
ask "$port"
expect_equal "answer" "$expected_answer" "$(tr -d '\0' <"$work/answer")"
stop_program
expect_equal "Client.db owner and mode" "$service_user 600" "$(stat -c '%U %a' "$data/Client.db")"
[[ -f $data/wz.txt ]] || fail "the card file is not in the data directory"
ls "$data"/*.LOG >/dev/null || fail "no daily log in the data directory"

echo "package test: issuing a room card through the door-lock adapter"
port=$(free_port)
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$data/Option.ini"
chown "$service_user:$service_group" "$data/Option.ini"
start_program --mode doorlock
ask "$port" '<DoorRequest type="IssueCard"><RequestID/><RegisterId>R1</RegisterId><Building>00</Building><Floor>01</Floor><Room>01</Room><Guest>张三</Guest><InDate>2008-06-01</InDate><InTime>12:00:00</InTime><OutDate>2008-06-03</OutDate><OutTime>12:00:00</OutTime><IsCopy>0</IsCopy></DoorRequest>'
expect_equal "door-lock answer" \
    '<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>发卡成功</ResultMessage><CardNo>1000001</CardNo></DoorResponse>' \
    "$(tr -d '\0' <"$work/answer")"
stop_program

echo "package test: upgrading over itself"
port=$(free_port)
printf '[SysOption]\r\nPolicePortNo=%s\r\n[DoorlockOption]\r\nPortName=COM1\r\n' "$port" \
    >"$data/Option.ini"
option_before=$(sha256sum <"$data/Option.ini")
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${debs[@]}" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    fail "apt-get install --reinstall"
}
expect_equal "Option.ini after the upgrade" "$option_before" "$(sha256sum <"$data/Option.ini")"
start_program
ask "$port"
expect_equal "answer after the upgrade" "$expected_answer" "$(tr -d '\0' <"$work/answer")"
stop_program

echo "package test: purging"
files=()
for deb in "${debs[@]}"; do
    while IFS= read -r path; do files+=("$path"); done < <(
        dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
done
purge
for package in "${packages[@]}"; do
    ! installed "$package" || fail "$package is still known to dpkg after the purge"
done
for path in "${files[@]}" /usr/lib/interface-host /usr/share/interface-host \
    /usr/share/doc/interface-host /usr/share/doc/interface-host-simulators "$data"; do
    [[ ! -e $path && ! -L $path ]] || fail "$path is left after the purge"
done
echo "package test: passed"
