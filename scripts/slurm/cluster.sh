#!/bin/bash
# A one-node Slurm cluster in a folder of its own, for trying the job
# scripts and for the tests: Debian's slurm-wlm and munge, run as root
# without systemd.
#
#   cluster.sh start DIR   writes DIR/slurm.conf, starts munged, slurmctld and
#                          slurmd, and waits until the node is idle; then
#                          export SLURM_CONF=DIR/slurm.conf for sbatch and the rest
#   cluster.sh stop DIR    stops them by their pid files
#
# Everything lives in DIR: munge's key and socket, Slurm's state, spool,
# logs and pid files, and free ports picked at start, so the machine's own
# munge and Slurm (if any) are neither used nor disturbed. Exit status 77
# with one line on standard error: the cluster cannot start here (not root,
# a package missing, a daemon refused). munged needs every folder above DIR
# to be open to all (not a mktemp -d folder of mode 0700).
set -u

usage() {
  echo "Usage: $0 start|stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2

cannot() {
  echo "cluster.sh: Slurm cannot start here: $*" >&2
  exit 77
}

# Waits for a condition with a generous outer limit: a busy machine is slow,
# never wrong.
wait_for() {
  local tries=$1
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

stop_pid_file() {
  local file=$1 pid
  [ -s "$file" ] || return 0
  pid=$(cat "$file")
  if kill "$pid" 2>/dev/null; then
    wait_for 150 eval "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$file"
}

stop() {
  stop_pid_file "$dir/slurmd.pid"
  stop_pid_file "$dir/slurmctld.pid"
  stop_pid_file "$dir/munge/munged.pid"
}

node_idle() {
  sinfo -h -n localhost -o %T 2>/dev/null | grep -qx 'idle'
}

start() {
  [ "$(id -u)" -eq 0 ] || cannot "it needs root (munged runs as the munge user, slurmd as root)"
  local tool
  for tool in munged mungekey slurmctld slurmd sbatch sinfo python3; do
    command -v "$tool" >/dev/null || cannot "$tool is missing (Debian: slurm-wlm, munge)"
  done
  id munge >/dev/null 2>&1 || cannot "there is no munge user"
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool" || cannot "cannot make $dir"
  dir=$(cd "$dir" && pwd)
  # munged checks that every folder above its socket can be entered by all
  # and written by none but root (or the sticky /tmp).
  chmod 755 "$dir" "$dir/munge"
  chown munge:munge "$dir/munge"
  if [ ! -s "$dir/munge/munge.key" ]; then
    runuser -u munge -- mungekey --create --keyfile="$dir/munge/munge.key" || cannot "mungekey failed"
  fi
  runuser -u munge -- munged --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" ||
    cannot "munged refused to start (see $dir/munge/munged.log)"
  cat >"$dir/slurm.conf" <<CONF
ClusterName=parser
SlurmctldHost=localhost
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
NodeName=localhost CPUs=2 State=UNKNOWN
PartitionName=main Nodes=localhost Default=YES MaxTime=INFINITE State=UP
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
CONF
  export SLURM_CONF="$dir/slurm.conf"
  slurmctld -c || { stop; cannot "slurmctld refused to start (see $dir/slurmctld.log)"; }
  slurmd || { stop; cannot "slurmd refused to start (see $dir/slurmd.log)"; }
  wait_for 300 node_idle || { stop; cannot "the node did not become idle (see $dir/slurmd.log)"; }
}

case $action in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
