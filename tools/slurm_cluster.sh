#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# A throwaway Slurm cluster on this machine: one or two nodes, each a network
# namespace with its own hostname, /etc/hosts, sysfs, shared memory (IPC
# namespace and /dev/shm) and Slurm TmpFS, joined by a veth link on a private subnet that
# exists only inside those namespaces. Ranks on two nodes then talk over the
# link, as on a cluster. For the tests, and for trying a batch script before
# taking it to a real cluster.
#
#   tools/slurm_cluster.sh start DIR [NODES] [--split-cores]
#                                              NODES 1 or 2 (default 2)
#   tools/slurm_cluster.sh stop DIR
#   tools/slurm_cluster.sh run DIR COMMAND...  on the first node, SLURM_CONF set
#   tools/slurm_cluster.sh info DIR            subnet, nodes, their CPUs and link,
#                                              as KEY=VALUE
#   tools/slurm_cluster.sh check DIR           why this machine cannot run one
#                                              (status 1), or nothing (status 0)
#
# Everything it makes lives in DIR (config, munge key and socket, state,
# spool, logs, each node's TmpFS) and in namespaces and links named after DIR,
# so clusters in two folders never meet. It touches only what it made: start
# takes an empty or new DIR, or one that it marked as a cluster's before (the
# file .largesum-cluster), and refuses any other, and one whose cluster is
# running; stop, run and info refuse a DIR that holds no cluster, and create
# nothing. A start that is interrupted stops what it started. The nodes
# share the CPUs that the starting process may use (its CPU set, not the
# machine's), and each hands all of them out as its own; with --split-cores
# each node lets jobs use only its share (the first half of those CPUs for
# node 1, the rest for node 2), so ranks on two nodes never meet on one core.
# Needs root, Slurm (slurmctld slurmd slurm-client), munge, iproute2 and
# util-linux's nsenter and unshare.
set -uo pipefail
marker=.largesum-cluster
# shellcheck source=tools/cpu_set.sh
source "$(dirname "${BASH_SOURCE[0]}")/cpu_set.sh"

usage() {
    echo "usage: $0 start DIR [NODES] [--split-cores] | stop DIR | run DIR COMMAND... | info DIR | check DIR" >&2
    exit 2
}
die() {
    echo "slurm_cluster: $*" >&2
    exit 1
}

# Why a cluster cannot live at this path, or nothing.
unusable_path() {
    # Slurm's configuration and munged's options cannot quote a path.
    [[ $1 =~ ^[A-Za-z0-9._/+-]+$ ]] ||
        { echo "cannot use $1: Slurm's configuration takes only letters, digits and . _ / + - in a path"; return; }
    # munged's socket must be reachable by all: every folder on the way open to all.
    local up=$1
    while [[ $up != / ]]; do
        [[ ! -e $up || $(stat -c %A -- "$up") == *[xt] ]] ||
            { echo "cannot use $1: munged needs $up to be open to all (chmod o+x)"; return; }
        up=$(dirname -- "$up")
    done
}

# Names and addresses from DIR: the same folder always gives the same ones, so
# a later start or stop finds what an earlier, crashed run left.
set_names() {
    id=$(printf %s "$dir" | sha1sum | cut -c1-6)
    octet=$((16#${id:0:2}))
    subnet=10.213.$octet
}
namespace() { echo "largesum-$id-node$1"; }
node_name() { echo "lsnode$1"; }
node_addr() { echo "$subnet.$1"; }
holder_pid() { cat "$dir/node$1/holder.pid" 2>/dev/null; }
node_count() { cat "$dir/nodes" 2>/dev/null || echo 0; }
is_ours() { [[ -f $dir/$marker ]]; }
# Whether node 1's holder still sits in the cluster's namespace.
running() {
    local pid
    pid=$(holder_pid 1)
    [[ -n $pid && -e /proc/$pid ]] &&
        [[ $(stat -L -c %i "/proc/$pid/ns/net" 2>/dev/null) == $(stat -L -c %i "/run/netns/$(namespace 1)" 2>/dev/null) ]]
}
# Why start must not use this folder, or nothing.
unusable() {
    # A link may lead elsewhere than the path that was checked.
    local reason
    reason=$(unusable_path "$dir")
    [[ -z $reason ]] || { echo "$reason"; return; }
    if is_ours; then
        running && echo "a cluster is running in $dir: stop it first"
        return
    fi
    [[ -z $(ls -A -- "$dir") ]] || echo "$dir holds files that are not a test cluster's: give an empty or new folder"
}

# Every process whose network namespace is one of ours ends, then the
# namespaces go, and their links with them.
stop_cluster() {
    local n ns pids
    for n in 1 2; do
        ns=$(namespace "$n")
        [[ -e /run/netns/$ns ]] || continue
        pids=$(ip netns pids "$ns" 2>/dev/null)
        # shellcheck disable=SC2086 # the process ids, one word each
        [[ -n $pids ]] && kill -TERM $pids 2>/dev/null
    done
    for _ in $(seq 50); do
        pids=""
        for n in 1 2; do
            ns=$(namespace "$n")
            [[ -e /run/netns/$ns ]] && pids+=$(ip netns pids "$ns" 2>/dev/null)
        done
        [[ -z $pids ]] && break
        sleep 0.1
    done
    for n in 1 2; do
        ns=$(namespace "$n")
        [[ -e /run/netns/$ns ]] || continue
        pids=$(ip netns pids "$ns" 2>/dev/null)
        # shellcheck disable=SC2086 # the process ids, one word each
        [[ -n $pids ]] && kill -KILL $pids 2>/dev/null && sleep 0.2
        ip netns del "$ns" 2>/dev/null || die "cannot remove namespace $ns"
    done
    rm -f "$dir"/node*/holder.pid "$dir/nodes"
}

# A start that ends early: its node holders first, since one that has not
# yet entered its namespace is not among the namespace's processes that
# stop_cluster ends, and would enter it after them.
abandon_start() {
    local holders
    holders=$(jobs -p)
    # shellcheck disable=SC2086 # the process ids, one word each
    [[ -n $holders ]] && kill -KILL $holders 2>/dev/null && wait $holders 2>/dev/null
    stop_cluster
}

# Runs a command in node N's namespaces: network, mounts and hostname, under
# the node's root (entering a mount namespace alone would start at the
# machine's real root, outside a chroot such as a fresh Debian root).
in_node() {
    local n=$1 pid
    shift
    pid=$(holder_pid "$n")
    [[ -n $pid && -e /proc/$pid ]] || die "node $n of $dir is not running (start it first)"
    # A holder's process ID may have been reused since: it must still sit in our namespace.
    [[ $(stat -L -c %i "/proc/$pid/ns/net" 2>/dev/null) == $(stat -L -c %i "/run/netns/$(namespace "$n")" 2>/dev/null) ]] ||
        die "node $n of $dir is not running (start it first)"
    nsenter --target "$pid" --net --mount --uts --ipc --root --wd="$PWD" -- env SLURM_CONF="$dir/slurm.conf" "$@"
}

show_logs() {
    local f
    for f in "$dir"/log/*.log; do
        [[ -f $f ]] || continue
        echo "--- $f" >&2
        tail -n 15 "$f" >&2
    done
}

# Node N's CPUs of this process's: all of them, or with --split-cores on two
# nodes the first half for node 1 and the rest for node 2. Slurm numbers the
# CPUs as Linux does on machines of one thread per core, as here.
node_cpus() {
    local n=$1 nodes=$2 split=$3 cpus count
    mapfile -t cpus < <(allowed_cpus)
    count=${#cpus[@]}
    if [[ $split == yes ]] && ((nodes == 2 && count >= 2)); then
        if ((n == 1)); then printf '%s\n' "${cpus[@]:0:count/2}"; else printf '%s\n' "${cpus[@]:count/2}"; fi
    else
        printf '%s\n' "${cpus[@]}"
    fi
}

write_config() {
    local nodes=$1 split=$2 n layout cpus spec reserved
    # The node's shape as slurmd sees this machine; every node has the same.
    layout=$(slurmd -C | head -n 1 | tr ' ' '\n' | grep -E '^(CPUs|Boards|SocketsPerBoard|CoresPerSocket|ThreadsPerCore)=' | tr '\n' ' ')
    [[ -n $layout ]] || die "slurmd -C did not describe this machine"
    cpus=$(grep -oE 'CPUs=[0-9]+' <<<"$layout" | cut -d= -f2)
    {
        echo "# Written by tools/slurm_cluster.sh for $dir"
        echo "ClusterName=largesum$id"
        echo "SlurmctldHost=$(node_name 1)($(node_addr 1))"
        echo "SlurmUser=root"
        echo "SlurmdUser=root"
        echo "AuthType=auth/munge"
        echo "CredType=cred/munge"
        echo "AuthInfo=socket=$dir/munge/munge.socket.2"
        echo "StateSaveLocation=$dir/state"
        echo "SlurmdSpoolDir=$dir/spool/%n"
        echo "SlurmctldPidFile=$dir/run/slurmctld.pid"
        echo "SlurmdPidFile=$dir/run/slurmd.%n.pid"
        echo "SlurmctldLogFile=$dir/log/slurmctld.log"
        echo "SlurmdLogFile=$dir/log/slurmd.%n.log"
        echo "SlurmctldDebug=info"
        echo "SlurmdDebug=info"
        # No cgroups: the nodes share one machine's hierarchy, and a node's
        # own sysfs holds none. Tasks are tracked by process and bound by affinity.
        echo "ProctrackType=proctrack/linuxproc"
        echo "TaskPlugin=task/affinity"
        echo "JobAcctGatherType=jobacct_gather/none"
        echo "AccountingStorageType=accounting_storage/none"
        echo "JobCompType=jobcomp/none"
        echo "SelectType=select/cons_tres"
        echo "SelectTypeParameters=CR_Core"
        echo "MpiDefault=none"
        echo "ReturnToService=2"
        # Each node's own, for PMIx's per-job folders, which would collide.
        echo "TmpFS=$dir/tmp/%n"
        # Short delays, so that a job starts and sbatch --wait returns promptly.
        echo "SchedulerParameters=sched_min_interval=0,batch_sched_delay=0"
        echo "MinJobAge=10"
        echo "KillWait=5"
        echo "InactiveLimit=0"
        for ((n = 1; n <= nodes; ++n)); do
            # A node's share of the CPUs this process may use: the others,
            # those of the machine outside its CPU set among them, are reserved
            # for the system (CpuSpecList), so no job is given or bound to them.
            node_cpus "$n" "$nodes" "$split" >"$dir/node$n.cpus"
            reserved=$(seq 0 $((cpus - 1)) | grep -vxF -f "$dir/node$n.cpus" | cpu_ranges)
            spec=""
            [[ -n $reserved ]] && spec="CpuSpecList=$reserved "
            echo "NodeName=$(node_name "$n") NodeAddr=$(node_addr "$n") NodeHostname=$(node_name "$n") ${layout}RealMemory=1000 ${spec}State=UNKNOWN"
        done
        echo "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP"
    } >"$dir/slurm.conf"
    {
        echo "127.0.0.1 localhost"
        for ((n = 1; n <= nodes; ++n)); do echo "$(node_addr "$n") $(node_name "$n")"; done
    } >"$dir/hosts"
}

# Node N: its namespace, and a holder process that keeps private mount, UTS
# and IPC namespaces with the node's hostname, /etc/hosts, /dev/shm and
# a sysfs of its own network namespace (so that libraries that list network
# devices see its link), with the machine's cgroups in it, which slurmd
# requires. Without its own shared memory, MPI libraries would reach the other
# node's ranks through it rather than the link.
start_node() {
    local n=$1 ns
    ns=$(namespace "$n")
    mkdir -p "$dir/node$n" "$dir/tmp/$(node_name "$n")"
    rm -f "$dir/node$n/ready"
    # shellcheck disable=SC2016 # the script's variables are its own
    setsid nsenter --net="/run/netns/$ns" -- unshare --mount --uts --ipc --propagation private -- bash -c '
        set -e
        hostname "$1"
        mount --bind "$2/hosts" /etc/hosts
        mount -t tmpfs -o mode=1777,size=1g tmpfs /dev/shm
        exec 8</sys/fs/cgroup
        mount -t sysfs sysfs /sys
        mount --no-canonicalize --rbind /proc/self/fd/8 /sys/fs/cgroup
        exec 8<&-
        : >"$2/node$3/ready"
        exec sleep infinity' node "$(node_name "$n")" "$dir" "$n" </dev/null >>"$dir/log/node$n.log" 2>&1 &
    echo $! >"$dir/node$n/holder.pid"
    for _ in $(seq 100); do
        [[ -e $dir/node$n/ready ]] && return 0
        kill -0 "$(holder_pid "$n")" 2>/dev/null || break
        sleep 0.05
    done
    die "node $n did not come up: $(tail -n 3 "$dir/log/node$n.log" 2>/dev/null)"
}

# Why this machine cannot run a cluster, or nothing: root, the programs, and
# the namespaces that the nodes are made of.
cannot_run() {
    local missing=() program probe=largesum-probe-$$
    if [[ $(id -u) != 0 ]]; then
        echo "needs root: the cluster's nodes are network namespaces and its daemons run as root"
        return
    fi
    for program in slurmctld slurmd srun salloc sbatch sinfo munged ip nsenter unshare; do
        command -v "$program" >/dev/null || missing+=("$program")
    done
    if ((${#missing[@]})); then
        echo "missing ${missing[*]} (Debian: slurmctld slurmd slurm-client munge iproute2 util-linux)"
    elif ! ip netns add "$probe" 2>/dev/null; then
        echo "this machine does not let root make network namespaces (ip netns add)"
    elif ! ip netns del "$probe" || ! unshare --mount --uts --ipc --propagation private true 2>/dev/null; then
        echo "this machine does not let root make mount, UTS and IPC namespaces (unshare)"
    fi
}

# Until each end of the link is running, no job may start: UCX lists a
# device only when it is up and running, and a veth end whose peer has the
# same ifindex (as in two new namespaces) turns running only at the kernel's
# next once-a-second link batch. A dump of the namespace's links shows that
# state as it is; reading a device by name would apply the pending change
# and hide the wait from a check that dumps.
wait_for_link() {
    local nodes=$1 n ends=() end ns dev
    if ((nodes == 2)); then
        ends=("$(namespace 1) ls${id}" "$(namespace 2) ls${id}")
    else
        ends=("$(namespace 1) ls${id}" "$(namespace 1) ls${id}p")
    fi
    for _ in $(seq 100); do
        n=0
        for end in "${ends[@]}"; do
            read -r ns dev <<<"$end"
            ip -n "$ns" -o link show | grep -qE "^[0-9]+: $dev(@[^:]*)?: <[^>]*\bLOWER_UP\b[^>]*>.* state UP " && n=$((n + 1))
        done
        ((n == ${#ends[@]})) && return 0
        sleep 0.05
    done
    local state
    state=$(for end in "${ends[@]}"; do read -r ns dev <<<"$end"; ip -n "$ns" -o link show | grep -E "^[0-9]+: ${dev}[@:]"; done)
    stop_cluster
    die "the link between the nodes did not come up in 5 s: $(tr -s ' \n' ' ' <<<"$state")"
}

# Each node's network namespace, and the link between them (for one node,
# a link to itself): Slurm needs an address besides loopback.
make_network() {
    local nodes=$1 n ns
    for ((n = 1; n <= nodes; ++n)); do
        ns=$(namespace "$n")
        ip netns add "$ns" || die "cannot make network namespace $ns"
        ip -n "$ns" link set lo up
    done
    if ((nodes == 2)); then
        ip link add "ls${id}" netns "$(namespace 1)" type veth peer name "ls${id}" netns "$(namespace 2)" ||
            die "cannot make the link between the nodes"
        ip -n "$(namespace 1)" addr add "$(node_addr 1)/24" dev "ls${id}"
        ip -n "$(namespace 2)" addr add "$(node_addr 2)/24" dev "ls${id}"
        ip -n "$(namespace 1)" link set "ls${id}" up
        ip -n "$(namespace 2)" link set "ls${id}" up
    else
        ip -n "$(namespace 1)" link add "ls${id}" type veth peer name "ls${id}p" || die "cannot make the node's device"
        ip -n "$(namespace 1)" link set "ls${id}p" up
        ip -n "$(namespace 1)" addr add "$(node_addr 1)/24" dev "ls${id}"
        ip -n "$(namespace 1)" link set "ls${id}" up
    fi
}

# munged with a new key, slurmctld on node 1, and slurmd on every node.
start_daemons() {
    local nodes=$1 n
    dd if=/dev/urandom of="$dir/munge/key/munge.key" bs=1024 count=1 status=none
    chmod 400 "$dir/munge/key/munge.key"
    in_node 1 munged --socket="$dir/munge/munge.socket.2" --key-file="$dir/munge/key/munge.key" \
        --pid-file="$dir/run/munged.pid" --seed-file="$dir/munge/key/munged.seed" \
        --log-file="$dir/log/munged.log" </dev/null >>"$dir/log/start.log" 2>&1 ||
        { show_logs; stop_cluster; die "munged did not start"; }
    in_node 1 slurmctld -f "$dir/slurm.conf" -i </dev/null >>"$dir/log/start.log" 2>&1 ||
        { show_logs; stop_cluster; die "slurmctld did not start"; }
    for ((n = 1; n <= nodes; ++n)); do
        in_node "$n" slurmd -f "$dir/slurm.conf" -N "$(node_name "$n")" </dev/null >>"$dir/log/start.log" 2>&1 ||
            { show_logs; stop_cluster; die "slurmd on $(node_name "$n") did not start"; }
    done
}

# Up when every node is idle; 30 s is ample (it takes about 2).
wait_until_idle() {
    local nodes=$1 states=""
    for _ in $(seq 150); do
        states=$(in_node 1 sinfo -h -N -o '%N=%t' 2>/dev/null | sort -u | tr '\n' ' ')
        if [[ -n $states ]] && ! grep -qvE '=idle$' <<<"$(tr ' ' '\n' <<<"${states% }")"; then
            trap - INT TERM EXIT
            echo "slurm_cluster: $nodes node(s) idle in $dir: ${states% }"
            return 0
        fi
        sleep 0.2
    done
    echo "slurm_cluster: the nodes did not become idle (${states:-no answer from slurmctld})" >&2
    return 1
}

start_cluster() {
    local nodes=${1:-2} split=no n reason
    [[ $nodes == 1 || $nodes == 2 ]] || usage
    if (($# == 2)); then
        [[ $2 == --split-cores ]] || usage
        split=yes
    fi
    reason=$(unusable)
    [[ -z $reason ]] || die "$reason"
    reason=$(cannot_run)
    [[ -z $reason ]] || die "$reason"

    # Until every node is idle, an interrupted or failed start leaves nothing
    # running.
    trap 'abandon_start; exit 130' INT TERM
    trap 'abandon_start' EXIT
    stop_cluster
    echo "a test cluster's folder, made by tools/slurm_cluster.sh" >"$dir/$marker" || die "cannot write in $dir"
    rm -rf "$dir"/{munge,state,spool,run,log,tmp,node1,node2} "$dir/slurm.conf" "$dir/hosts"
    mkdir -p "$dir"/{munge/key,state,spool,run,log} || die "cannot write in $dir"
    # munged wants its socket's folder open to all and its key's closed.
    chmod 755 "$dir/munge" && chmod 700 "$dir/munge/key"
    for ((n = 1; n <= nodes; ++n)); do mkdir -p "$dir/spool/$(node_name "$n")"; done
    write_config "$nodes" "$split"
    echo "$nodes" >"$dir/nodes"

    make_network "$nodes"
    wait_for_link "$nodes"
    for ((n = 1; n <= nodes; ++n)); do start_node "$n"; done
    start_daemons "$nodes"
    wait_until_idle "$nodes" && return 0
    show_logs
    stop_cluster
    exit 1
}

# The cluster's folder as `dir`. Only start makes it, once the path is known
# to be usable; the others take it as it is.
set_folder() {
    local action=$1 path=$2 reason
    if [[ $action == start ]]; then
        reason=$(unusable_path "$(realpath -m -- "$path")")
        [[ -z $reason ]] || die "$reason"
        [[ -e $path ]] || mkdir -p -- "$path" 2>/dev/null || die "cannot make $path"
    fi
    if [[ $action != check ]]; then
        [[ -d $path ]] || die "no cluster in $path: no such folder"
        dir=$(cd -- "$path" && pwd -P) || die "cannot enter $path"
    else
        dir=$(realpath -m -- "$path")
    fi
}

# What info prints, as KEY=VALUE.
print_info() {
    local n
    running || die "the cluster in $dir is not running"
    echo "SUBNET=$subnet.0/24"
    echo "NODES=$(node_count)"
    for ((n = 1; n <= $(node_count); ++n)); do
        echo "NODE$n=$(node_name "$n") $(node_addr "$n")"
        echo "NODE${n}_CPUS=$(cpu_ranges <"$dir/node$n.cpus")"
    done
    echo "LINK=ls${id}"
}

main() {
    if [[ ${1:-} == -h || ${1:-} == --help ]]; then
        sed -n '3,/^set -uo pipefail/{/^#/s/^# \{0,1\}//p}' "$0"
        usage 2>&1 | sed 's/^u/U/'
        exit 0
    fi
    local action reason
    (($# >= 2)) || usage
    action=$1
    [[ -n $2 ]] || usage
    case $action in
    start | stop | run | info | check) ;;
    *) usage ;;
    esac
    set_folder "$action" "$2"
    shift 2
    set_names
    [[ $action == start || $action == check ]] || is_ours || die "no cluster in $dir"
    case $action in
    start)
        (($# <= 2)) || usage
        start_cluster "$@"
        ;;
    stop)
        (($# == 0)) || usage
        stop_cluster
        ;;
    run)
        (($# >= 1)) || usage
        in_node 1 "$@"
        ;;
    info)
        (($# == 0)) || usage
        print_info
        ;;
    check)
        (($# == 0)) || usage
        reason=$(cannot_run)
        [[ -z $reason ]] || { echo "$reason"; exit 1; }
        ;;
    *) usage ;;
    esac
}

main "$@"
