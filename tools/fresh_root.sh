#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the README's commands as a new user would, on a machine where nothing
# was installed: makes a minimal Debian root of this machine's release with
# mmdebstrap (the same package sources and apt settings as this machine),
# clones this checkout into it (what is committed, as a user's clone) and
# runs, as root inside it, `bash tools/run.sh` or `bash tools/check.sh
# [PRESET...]`, which install what they need there. Everything it made
# goes on exit, on an error and on an interrupt: its mounts live in a mount
# namespace of their own, which ends with the last process in the root.
# When the command fails, what it logged (build/logs) is first copied out
# to a folder beside the root, largesum-fresh-logs.XXXXXX, named on exit.
#
#   tools/fresh_root.sh run
#   tools/fresh_root.sh check [PRESET...]
#   tools/fresh_root.sh packages DIR       installs DIR's .deb packages with
#                                          apt, then runs largesum and
#                                          largesum-tools survey simulate
#
# Exit status: the command's own status when it failed (1 when that was 3),
# 0 when it passed, 2 for a usage error, 3 when no root can be made here (not
# root, no mmdebstrap, or the package sources cannot be reached), with the
# reason. LARGESUM_FRESH_ROOT_DIR names the folder to make the root under
# (default /var/tmp).
set -uo pipefail

usage() {
    sed -n 's/^# \{0,1\}//; 14,18p' "$0" >&2
    exit 2
}
cannot() {
    echo "fresh_root: cannot make a fresh root here: $*" >&2
    exit 3
}

# What runs in the root, as the array `command`; for packages, the .deb
# files as `debs`.
parse_command() {
    local word
    (($# >= 1)) || usage
    case $1 in
    -h | --help)
        sed -n 's/^# \{0,1\}//; 3,24p' "$0"
        exit 0
        ;;
    run) (($# == 1)) || usage ;;
    check) ;;
    packages)
        (($# == 2)) || usage
        debs=("$2"/*.deb)
        [[ -f ${debs[0]} ]] || { echo "fresh_root: no .deb in $2" >&2; exit 2; }
        # What a centre does with the packages: apt brings their dependencies.
        command=(bash -c 'apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
            /opt/debs/*.deb >/dev/null && largesum && largesum-tools survey simulate --nodes 16 --trials 5')
        return
        ;;
    *) usage ;;
    esac
    command=(bash tools/"$1".sh "${@:2}")
    for word in "${@:2}"; do [[ $word =~ ^[a-z0-9-]+$ ]] || usage; done
}

# Root, git, mmdebstrap and a Debian release with a code name (`suite`).
check_machine() {
    # shellcheck source=tools/deps.sh
    source "$top/tools/deps.sh"
    [[ $(id -u) == 0 ]] || cannot "needs root (mmdebstrap, chroot and mounts)"
    command -v git >/dev/null || cannot "needs git to clone the checkout"
    # shellcheck source=/dev/null
    [[ -r /etc/os-release ]] && suite=$(. /etc/os-release && [[ ${ID:-} == debian ]] && echo "${VERSION_CODENAME:-}")
    [[ -n ${suite:-} ]] || cannot "this machine is not a Debian release that names its code name"
    largesum_require mmdebstrap >/dev/null || cannot "needs mmdebstrap (Debian: mmdebstrap), which could not be installed"
}

# This machine's package sources and apt's settings for reaching them.
apt_sources() {
    local f
    sources=() options=()
    if [[ -s /etc/apt/sources.list ]] && grep -qE '^[[:space:]]*deb' /etc/apt/sources.list; then
        sources+=(/etc/apt/sources.list)
    fi
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] && sources+=("$f")
    done
    ((${#sources[@]})) || cannot "this machine has no apt sources to copy"
    for f in /etc/apt/apt.conf.d/*; do
        [[ -f $f ]] && grep -qE '^[[:space:]]*Acquire' "$f" && options+=("--aptopt=$f")
    done
}

# Every process whose root is ours ends, then the folder goes; its mounts
# went with their namespace, and --one-file-system never crosses one.
# shellcheck disable=SC2317 # run by the traps
cleanup() {
    local pid
    [[ -n $child ]] && kill -TERM "$child" 2>/dev/null
    for _ in 1 2; do
        for pid in /proc/[0-9]*; do
            [[ $(readlink "$pid/root" 2>/dev/null) == "$root" ]] && kill -KILL "${pid#/proc/}" 2>/dev/null
        done
        [[ -n $child ]] && wait "$child" 2>/dev/null
        sleep 0.2
    done
    if findmnt -rn -o TARGET | grep -qF "$root"; then
        echo "fresh_root: $root still has mounts; left in place" >&2
        return
    fi
    rm -rf --one-file-system "$root"
    rm -f "$root.log"
}

# In the background, so that an interrupt reaches the trap at once, which
# ends mmdebstrap and waits for it to undo its own mounts.
make_root() {
    local status
    mmdebstrap --quiet --variant=minbase --include=ca-certificates,git "${options[@]}" \
        "$suite" "$root" "${sources[@]}" >"$root.log" 2>&1 </dev/null &
    child=$!
    wait "$child"
    status=$?
    child=""
    if ((status != 0)); then
        tail -n 5 "$root.log" >&2
        cannot "mmdebstrap could not make a $suite root (are the package sources reachable?)"
    fi
    git clone --quiet --no-hardlinks "$top" "$root/opt/largesum" || { echo "fresh_root: cannot clone $top" >&2; exit 1; }
    [[ -z $(git -C "$top" status --porcelain --untracked-files=no 2>/dev/null) ]] ||
        echo "note: the fresh root holds the committed HEAD; uncommitted changes are not in it"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
    if ((${#debs[@]})) && ! { mkdir -p "$root/opt/debs" && cp -- "${debs[@]}" "$root/opt/debs/"; }; then
        echo "fresh_root: cannot copy the packages" >&2
        exit 1
    fi
}

# A mount namespace of its own holds the root's /proc, /sys, /dev and /run,
# none of which reaches the machine's: the root is a private mount. Inside a
# chroot (a fresh root's own check) / is no mount point, and the mount that
# holds it is private already. The command's status in `status`.
run_inside() {
    # shellcheck disable=SC2016 # the script's variables are its own
    unshare --mount --propagation unchanged --fork -- bash -c '
        set -e
        root=$1
        shift
        if mountpoint -q /; then mount --make-rprivate /; fi
        mount --bind "$root" "$root"
        mount --make-private "$root"
        mount --rbind /dev "$root/dev"
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount -t tmpfs -o mode=755 tmpfs "$root/run"
        cd "$root/opt/largesum"
        exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" bash -c "cd /opt/largesum && exec \"\$@\"" bash "$@"' \
        fresh-root "$root" "${command[@]}" </dev/null &
    child=$!
    wait "$child"
    status=$?
    child=""
}

# The root goes on exit; a failure's logs stay for whoever reads it.
keep_logs() {
    local logs=$root/opt/largesum/build/logs kept
    if ((status != 0)) && [[ -d $logs && -n $(ls -A "$logs") ]]; then
        kept=$(mktemp -d "$base/largesum-fresh-logs.XXXXXX") && cp -a "$logs/." "$kept/" &&
            echo "fresh_root: the logs of the failed ${command[*]} are in $kept"
    fi
}

main() {
    debs=()
    parse_command "$@"
    top=$(cd "$(dirname "$0")/.." && pwd -P)
    check_machine
    apt_sources
    base=${LARGESUM_FRESH_ROOT_DIR:-/var/tmp}
    root=$(mktemp -d "$base/largesum-fresh.XXXXXX") || cannot "cannot make a folder under $base"
    child=""
    trap 'cleanup; exit 130' INT TERM
    trap cleanup EXIT
    local started=$SECONDS
    make_root
    echo "fresh_root: a $suite root in $((SECONDS - started)) s; running ${command[*]}"
    run_inside
    echo "fresh_root: ${command[*]} ended with status $status after $((SECONDS - started)) s"
    keep_logs
    ((status == 3)) && status=1
    exit "$status"
}

main "$@"
