#!/usr/bin/env bash
# Checks the Debian packages as an installer meets them: builds them, runs
# lintian on them, installs them with apt, checks the service unit
# (systemd-analyze verify, and its offline exposure score against the
# threshold below), starts each mode's ExecStart by hand as the unit has it
# (its command line and environment, an unprivileged user without
# privileges, a credential directory, NOTIFY_SOCKET at a test socket),
# checks the notices (READY=1, STATUS=, WATCHDOG=1 and its silence while the
# listener accepts nothing, STOPPING=1), answers a police request with the
# installed pms-send, issues a room card through the simulated door-lock
# adapter (and, where the i386 device program is built, through the tests'
# 32-bit one), upgrades from the layout with one police service, upgrades over
# itself keeping a changed Option.ini, purges them and checks that nothing
# of them is left. systemd itself does not run here: the units are never
# started by it.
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
unit=/lib/systemd/system/interface-host@.service
# The highest offline exposure score (systemd-analyze security) the unit may
# have, in tenths.
exposure_threshold=25
notify_receiver=$build/bin/notify-receiver
receiver_pid=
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
    if [[ -n ${pg_started:-} ]]; then
        runuser -u postgres -- "$pg_bin/pg_ctl" -D "$pg/data" -m immediate stop >/dev/null 2>&1 ||
            true
    fi
    if [[ -n $receiver_pid ]]; then kill "$receiver_pid" 2>/dev/null || true; fi
    unselect_simulators
    if installed interface-host || installed interface-host-simulators; then purge || true; fi
}

# The step a demonstration machine takes (docs/service.md): links in the
# program's directory to the simulated devices, which the simulators
# package keeps in a directory of their own.
libraries=(libtermb.so libdoorlock.so libmembercard.so)
select_simulators() {
    for library in "${libraries[@]}"; do
        ln -s "sim/$library" "/usr/lib/interface-host/$library"
    done
}
unselect_simulators() {
    local link
    for library in "${libraries[@]}"; do
        link=/usr/lib/interface-host/$library
        if [[ -L $link && ( $(readlink "$link") == sim/* ||
            $(readlink "$link") == "${work-}"/* ) ]]; then rm -f "$link"; fi
    done
}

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

# Writes a mode's Option.ini as the administrator would: owned by the
# service's user.
write_options() {
    local mode=$1 text=$2
    install -d -m 0755 "$data"
    install -d -m 0700 -o "$service_user" -g "$service_group" "$data/$mode"
    printf '%b' "$text" >"$data/$mode/Option.ini"
    chown "$service_user:$service_group" "$data/$mode/Option.ini"
}

# Starts a mode's ExecStart by hand as the unit has it: its command line and
# environment with the specifiers filled in, as an unprivileged user in the
# group dialout with no privileges to gain, in its state directory, with the
# directories systemd would make, a credential directory, and NOTIFY_SOCKET
# at a socket whose notices go to $work/notices; the watchdog asks for a
# sign every 2 s. `file_limit` (when set) is the open-file limit.
start_instance() {
    local mode=$1 runtime=$work/run credentials=$work/credentials/$1
    local fill=(-e "s|%i|$mode|g" -e "s|%S|/var/lib|g" -e "s|%t|$runtime|g"
        -e "s|%d|$credentials|g")
    local command environment
    read -r -a command < <(sed -n 's/^ExecStart=//p' "$unit" | sed "${fill[@]}")
    mapfile -t environment < <(sed -n 's/^Environment=//p' "$unit" | sed "${fill[@]}")
    install -d -m 0700 -o "$service_user" -g "$service_group" "$data/$mode" \
        "$runtime/interface-host/$mode" "$credentials"
    chmod 0500 "$credentials"

    : >"$work/notices"
    rm -f "$work/notify"
    "$notify_receiver" "$work/notify" >"$work/notices" &
    receiver_pid=$!
    local tries=0
    while [[ ! -S $work/notify ]] && ((tries++ < 100)); do sleep 0.05; done
    [[ -S $work/notify ]] || fail "the notify receiver did not start"

    (
        cd "$data/$mode"
        umask 0077
        if [[ -n ${file_limit:-} ]]; then ulimit -n "$file_limit"; fi
        exec env -i PATH=/usr/bin:/bin "${environment[@]}" NOTIFY_SOCKET="$work/notify" \
            WATCHDOG_USEC=2000000 CREDENTIALS_DIRECTORY="$credentials" \
            TERMB_SIM_CARD=/usr/share/interface-host/sample-card.wz \
            setpriv --reuid="$service_user" --regid="$service_group" --groups=dialout \
            --no-new-privs --inh-caps=-all --bounding-set=-all "${command[@]}"
    ) &
    program_pid=$!
}

# Waits (bounded) until a notice matching the extended pattern has come.
await_notice() {
    local pattern=$1 tries
    for ((tries = 0; tries < 300; tries++)); do
        if grep -qE "$pattern" "$work/notices"; then return 0; fi
        sleep 0.1
    done
    fail "no notice matching [$pattern]; notices: $(tr '\n' '|' <"$work/notices")"
}

watchdog_count() {
    grep -c '^WATCHDOG=1$' "$work/notices" || true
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

# SIGTERM, as systemd stops it: exit code 0.
end_program() {
    kill -TERM "$program_pid"
    local status=0
    wait "$program_pid" || status=$?
    program_pid=
    [[ $status -eq 0 ]] || fail "the program ended with $status on SIGTERM"
}

# Ends an instance, which says STOPPING=1.
stop_instance() {
    end_program
    await_notice '^STOPPING=1$'
    kill "$receiver_pid"
    wait "$receiver_pid" 2>/dev/null || true
    receiver_pid=
}

expect_equal() {
    [[ "$2" == "$3" ]] || fail "$1: expected [$2], got [$3]"
}

# What the sample card answers, byte for byte (without the NUL).
expected_answer='<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID><IdCardNo>110101198001019998</IdCardNo><Name>张三</Name><Nationality>汉</Nationality><GenderID>0</GenderID><SalutationID>1</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode><Address>北京市东城区和平里示例路8号院3号楼2单元101室</Address><Birthday>19800101</Birthday></Guest></PoliceResponse>'
issue_card='<DoorRequest type="IssueCard"><RequestID/><RegisterId>R1</RegisterId><Building>00</Building><Floor>01</Floor><Room>01</Room><Guest>张三</Guest><InDate>2008-06-01</InDate><InTime>12:00:00</InTime><OutDate>2008-06-03</OutDate><OutTime>12:00:00</OutTime><IsCopy>0</IsCopy></DoorRequest>'
card_issued='<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>发卡成功</ResultMessage><CardNo>1000001</CardNo></DoorResponse>'

work=$(mktemp -d)
chmod 0755 "$work" # the service's user reaches its directories in here
trap 'clean_up; rm -rf "$work"' EXIT

[[ -x $notify_receiver ]] || fail "$notify_receiver is not built"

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

apt_install() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "$@" >"$work/apt.log" 2>&1 || {
        cat "$work/apt.log"
        fail "apt-get install $*"
    }
}

echo "package test: installing"
if installed interface-host || installed interface-host-simulators; then purge; fi
[[ ! -e $data ]] || fail "$data is there before the install"
apt_install "${debs[@]}"
expect_equal "program version" "interface-host $(dpkg-query -W -f='${Version}' interface-host)" \
    "$(interface-host --version)"
expect_equal "program owner and mode" "root 755" "$(stat -c '%U %a' /usr/lib/interface-host)"
[[ -x /usr/lib/interface-host/interface-host-device ]] ||
    fail "the device program is not installed beside the program"
# The one for 32-bit device libraries, where the build made it.
if [[ -x $build/bin/interface-host-device-i386 ]]; then
    [[ -x /usr/lib/interface-host/interface-host-device-i386 ]] ||
        fail "the i386 device program is not installed beside the program"
fi
for library in "${libraries[@]}"; do
    [[ ! -e /usr/lib/interface-host/$library ]] ||
        fail "the simulators package put $library where an administrator's library goes"
done
select_simulators

echo "package test: building the reference adapter against the installed header"
"$root/scripts/adapter-build-test.sh" /usr/include || fail "the reference adapter does not build"

echo "package test: the documentation"
for file in /usr/share/man/man1/interface-host.1.gz /usr/share/man/man5/interface-host.ini.5.gz \
    /usr/share/doc/interface-host/README.md /usr/share/doc/interface-host/service.md; do
    [[ -f $file ]] || fail "$file is not installed"
done
# Every key the program reads from Option.ini has its entry.
while IFS= read -r key; do
    zcat /usr/share/man/man5/interface-host.ini.5.gz | grep -qw "$key" ||
        fail "interface-host.ini(5) does not describe $key"
done < <(grep -rhoE 'Read(String|Integer|Bool)\([^,]+, "[A-Za-z0-9]+"' "$root/src" |
    sed -E 's/.*"(.*)"/\1/' | sort -u)
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate /usr/share/applications/interface-host.desktop ||
        fail "desktop-file-validate"
fi

echo "package test: systemd-analyze verify and security"
for mode in police doorlock member; do
    systemd-analyze verify "interface-host@$mode.service" || fail "systemd-analyze verify ($mode)"
done
systemd-analyze security --offline=true --no-pager "$unit" | tail -1
systemd-analyze security --offline=true --threshold="$exposure_threshold" "$unit" >/dev/null ||
    fail "the unit's exposure is above $exposure_threshold tenths"

echo "package test: police instance: notices, a request, the watchdog"
port=$(free_port)
write_options police "[SysOption]\r\nPolicePortNo=$port\r\n"
file_limit=140 start_instance police
await_notice '^READY=1$'
await_notice "^STATUS=端口 $port: 正在监听, 连接 0; 今日: 应答 0 \\(错误 0\\), 无应答 0; "
await_notice '^WATCHDOG=1$'
ask "$port"
expect_equal "answer" "$expected_answer" "$(tr -d '\0' <"$work/answer")"
await_notice '; 今日: 应答 1 \(错误 0\), 无应答 0; '
# The listener's own limit of open connections (140 descriptors leave room
# for 76) filled with idle connections wedges its accept path for real: the
# watchdog's probe through it gets no answer, and no WATCHDOG=1 goes out.
idle=()
for ((i = 0; i < 76; i++)); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port"
    idle+=("$fd")
done
await_notice "正在监听, 连接 76;"
sleep 1.5 # a probe on its way finishes
before=$(watchdog_count)
sleep 4
expect_equal "WATCHDOG=1 notices while the listener accepts nothing" "$before" "$(watchdog_count)"
for fd in "${idle[@]}"; do exec {fd}>&-; done
for ((tries = 0; tries < 100 && $(watchdog_count) == before; tries++)); do sleep 0.1; done
(($(watchdog_count) > before)) || fail "no WATCHDOG=1 once the listener accepts again"
stop_instance
expect_equal "Client.db owner and mode" "$service_user 600" \
    "$(stat -c '%U %a' "$data/police/Client.db")"
[[ -f $data/police/wz.txt ]] || fail "the card file is not in the data directory"
ls "$data/police"/*.LOG >/dev/null || fail "no daily log in the data directory"

echo "package test: door-lock instance with a shared store, its password a credential"
# A PostgreSQL server of the test's own on loopback that asks for passwords.
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
pg=$work/pg
install -d -m 0700 -o postgres -g postgres "$pg"
superuser_password="su-$RANDOM$RANDOM"
secret="pw-$RANDOM$RANDOM"
printf '%s\n' "$superuser_password" >"$pg/pw"
chown postgres "$pg/pw"
runuser -u postgres -- "$pg_bin/initdb" -D "$pg/data" -U postgres --pwfile="$pg/pw" \
    -A scram-sha-256 -E UTF8 --no-locale --no-sync >"$work/initdb.log" 2>&1 ||
    fail "initdb: $(cat "$work/initdb.log")"
pg_port=$(free_port)
runuser -u postgres -- "$pg_bin/pg_ctl" -D "$pg/data" -w -t 120 -l "$pg/server.log" \
    -o "-k $pg -p $pg_port -c listen_addresses=127.0.0.1" start >/dev/null ||
    fail "the PostgreSQL server did not start"
pg_started=yes
as_superuser() {
    PGPASSWORD=$superuser_password psql -X -q -t -A -h 127.0.0.1 -p "$pg_port" -U postgres "$@"
}
as_superuser -c "CREATE ROLE desk LOGIN PASSWORD '$secret'" -c "CREATE DATABASE hotel OWNER desk"
store="postgresql://desk@127.0.0.1:$pg_port/hotel"
printf '127.0.0.1:%s:hotel:desk:%s\n' "$pg_port" "$secret" >"$work/root.pgpass"
chmod 0600 "$work/root.pgpass"
PGPASSFILE=$work/root.pgpass make-client-db --shared /usr/share/interface-host/ClientPostgres.sql \
    "$store" >/dev/null || fail "make-client-db --shared"

port=$(free_port)
write_options doorlock "[SysOption]\r\nDoorlockPortNo=$port\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nRecordStore=$store\r\n"
# What LoadCredential= hands the instance: a copy of the root-owned file
# that only the service's user can read.
install -d -m 0500 -o "$service_user" -g "$service_group" "$work/credentials/doorlock"
install -m 0400 -o "$service_user" -g "$service_group" "$work/root.pgpass" \
    "$work/credentials/doorlock/interface-host.pgpass"
start_instance doorlock
await_notice '^READY=1$'
ask "$port" "$issue_card"
expect_equal "door-lock answer" "$card_issued" "$(tr -d '\0' <"$work/answer")"
expect_equal "rooms and records in the shared store" "1 1" \
    "$(as_superuser -d hotel -c 'SELECT (SELECT count(*) FROM T_Room), (SELECT count(*) FROM T_IssueCardRecord)' | tr '|' ' ')"
expect_equal "password file" "PGPASSFILE=$work/credentials/doorlock/interface-host.pgpass" \
    "$(tr '\0' '\n' <"/proc/$program_pid/environ" | grep '^PGPASSFILE=')"
for place in "/proc/$program_pid/environ" "/proc/$program_pid/cmdline"; do
    ! grep -qa "$secret" "$place" || fail "the password is in $place"
done
stop_instance
! grep -rqa "$secret" "$data/doorlock" "$work/notices" || fail "the password was written down"
runuser -u postgres -- "$pg_bin/pg_ctl" -D "$pg/data" -w -t 120 -m fast stop >/dev/null
pg_started=

echo "package test: member instance"
port=$(free_port)
write_options member "[SysOption]\r\nMemberPortNo=$port\r\n"
start_instance member
await_notice '^READY=1$'
await_notice "^STATUS=端口 $port: 正在监听"
stop_instance

echo "package test: the menu entry's modes, each in its own directory"
home=$work/home
base=$home/.local/share/interface-host
install -d -m 0700 -o "$service_user" -g "$service_group" "$home" "$home/.local" \
    "$home/.local/share" "$base" "$work/run/desktop"
# Files of the police interface as the menu entry kept them before the modes.
port=$(free_port)
printf '[SysOption]\r\nPolicePortNo=%s\r\n' "$port" >"$base/Option.ini"
chown "$service_user:$service_group" "$base/Option.ini"
start_desktop() {
    local action=$1
    local command
    read -r -a command < <(sed -n "/^\[Desktop Action $action\]/,/^\[/s/^Exec=//p" \
        /usr/share/applications/interface-host.desktop)
    (
        cd /
        exec env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen \
            XDG_RUNTIME_DIR="$work/run/desktop" \
            TERMB_SIM_CARD=/usr/share/interface-host/sample-card.wz \
            setpriv --reuid="$service_user" --regid="$service_group" --clear-groups \
            --no-new-privs "${command[@]}"
    ) &
    program_pid=$!
}
start_desktop police
ask "$port"
expect_equal "answer from the menu entry" "$expected_answer" "$(tr -d '\0' <"$work/answer")"
end_program
expect_equal "the menu entry's data directory" "police" "$(ls "$base")"
[[ -f $base/police/Option.ini && -f $base/police/Client.db ]] ||
    fail "the police mode's files are not in $base/police"
port=$(free_port)
install -d -m 0700 -o "$service_user" -g "$service_group" "$base/doorlock"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$base/doorlock/Option.ini"
chown "$service_user:$service_group" "$base/doorlock/Option.ini"
start_desktop doorlock
ask "$port" "$issue_card"
expect_equal "door-lock answer from the menu entry" "$card_issued" "$(tr -d '\0' <"$work/answer")"
end_program
ls "$base/doorlock"/*.LOG >/dev/null || fail "the door-lock mode logged elsewhere"
# A vendor's 32-bit adapter, where the build made the i386 device program:
# the installed one loads the tests' 32-bit simulated encoder.
if [[ -x $build/bin/interface-host-device-i386 ]]; then
    echo "package test: a 32-bit door-lock adapter"
    install -m 0644 "$build/bin/i386/libdoorlock.so" "$work/libdoorlock-i386.so"
    ln -sfn "$work/libdoorlock-i386.so" /usr/lib/interface-host/libdoorlock.so
    start_desktop doorlock
    ask "$port" "$issue_card"
    expect_equal "door-lock answer through a 32-bit adapter" "$card_issued" \
        "$(tr -d '\0' <"$work/answer")"
    end_program
    ln -sfn sim/libdoorlock.so /usr/lib/interface-host/libdoorlock.so
fi

echo "package test: upgrading from one police service"
unselect_simulators
purge
# The layout before the instances per mode: a package with the police unit
# alone, its files directly in /var/lib/interface-host, enabled at boot.
old=$work/old-package
mkdir -p "$old/DEBIAN" "$old/lib/systemd/system"
printf '%s\n' 'Package: interface-host' 'Version: 0.9' "Architecture: $(dpkg --print-architecture)" \
    'Maintainer: RevireDaroda Packaging <packages@reviredaroda.example>' \
    'Description: interface server (previous layout)' >"$old/DEBIAN/control"
printf '%s\n' '[Service]' 'ExecStart=/usr/lib/interface-host/interface-host --data-dir /var/lib/interface-host' \
    '[Install]' 'WantedBy=multi-user.target' >"$old/lib/systemd/system/interface-host.service"
dpkg-deb --root-owner-group -b "$old" "$work/interface-host_0.9.deb" >/dev/null
apt_install "$work/interface-host_0.9.deb"
install -d -m 0700 -o "$service_user" -g "$service_group" "$data"
port=$(free_port)
printf '[SysOption]\r\nPolicePortNo=%s\r\n' "$port" >"$data/Option.ini"
printf 'old log\r\n' >"$data/20261201.LOG"
cp "$build/bin/Client.db" "$data/Client.db"
chown -R "$service_user:$service_group" "$data"
wants=/etc/systemd/system/multi-user.target.wants
mkdir -p "$wants"
ln -s /lib/systemd/system/interface-host.service "$wants/interface-host.service"
option_before=$(sha256sum <"$data/Option.ini")
apt_install "${debs[@]}"
select_simulators
expect_equal "Option.ini after the upgrade" "$option_before" "$(sha256sum <"$data/police/Option.ini")"
[[ -f $data/police/20261201.LOG && -f $data/police/Client.db ]] ||
    fail "the police data did not move: $(ls -R "$data")"
expect_equal "what is left in $data" "police" "$(ls "$data")"
expect_equal "police directory owner and mode" "$service_user 700" \
    "$(stat -c '%U %a' "$data/police")"
[[ ! -e $wants/interface-host.service && ! -L $wants/interface-host.service ]] ||
    fail "the old service is still enabled"
expect_equal "the police instance enabled" "$unit" "$(readlink "$wants/interface-host@police.service")"
start_instance police
await_notice '^READY=1$'
ask "$port"
expect_equal "answer after the upgrade" "$expected_answer" "$(tr -d '\0' <"$work/answer")"
stop_instance

echo "package test: upgrading over itself"
port=$(free_port)
write_options police "[SysOption]\r\nPolicePortNo=$port\r\n[DoorlockOption]\r\nPortName=COM1\r\n"
option_before=$(sha256sum <"$data/police/Option.ini")
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${debs[@]}" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    fail "apt-get install --reinstall"
}
expect_equal "Option.ini after the upgrade" "$option_before" "$(sha256sum <"$data/police/Option.ini")"
start_instance police
await_notice '^READY=1$'
ask "$port"
expect_equal "answer after the reinstall" "$expected_answer" "$(tr -d '\0' <"$work/answer")"
stop_instance

echo "package test: purging"
files=()
for deb in "${debs[@]}"; do
    while IFS= read -r path; do files+=("$path"); done < <(
        dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
done
unselect_simulators
purge
for package in "${packages[@]}"; do
    ! installed "$package" || fail "$package is still known to dpkg after the purge"
done
for path in "${files[@]}" /usr/lib/interface-host /usr/share/interface-host \
    /usr/share/doc/interface-host /usr/share/doc/interface-host-simulators "$data" \
    "$wants/interface-host@police.service"; do
    [[ ! -e $path && ! -L $path ]] || fail "$path is left after the purge"
done
echo "package test: passed"
