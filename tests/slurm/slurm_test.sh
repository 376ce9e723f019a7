#!/usr/bin/env bash
# The sweep guide's Slurm scripts (examples/slurm) on a real one-node Slurm cluster of the test's
# own: munged, slurmctld and slurmd started on localhost with configs written into a temporary
# folder, on free ports, and stopped at the end whatever happens.
#   1. the guide's array job and its afterok merge: the merged CSV is one process's, byte for byte;
#   2. a share cancelled in the middle: the merge waiting on afterok never runs; the share is
#      requeued (scontrol requeue), goes on from its whole points, and the merge is one process's;
#   3. a share stopped by its time limit (--time=1) keeps its whole points; submitted again
#      (sbatch --array=K) it goes on from them, and the merge is one process's.
# Exits 77 (skipped) where no Slurm can start: not root, or slurm-wlm and munge not installed.
set -euo pipefail
source_dir=$1
build_dir=$2
for program in munged slurmctld slurmd sbatch scontrol scancel; do
    command -v "$program" > /dev/null || { echo "slurm_test: $program is not installed (scripts/bootstrap installs slurm-wlm and munge); skipped"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "slurm_test: the daemons run as root here; skipped"; exit 77; }

cluster=$(mktemp -d /tmp/flowchamber-slurm.XXXXXX)
chmod 755 "$cluster"
started=$(date +%s.%N)
since() { awk -v a="$(date +%s.%N)" -v b="$1" 'BEGIN { printf "%.1f", a - b }'; }
say() { printf 'slurm_test: %6s s  %s\n' "$(since "$started")" "$*"; }
fail() { say "FAILED: $*"; for log in "$cluster"/log/*.log; do echo "--- $log"; tail -n 15 "$log"; done; exit 1; }

stop_daemon() {
    local pidfile=$cluster/$1.pid
    [ -f "$pidfile" ] || return 0
    local pid
    pid=$(cat "$pidfile")
    kill "$pid" 2> /dev/null || return 0
    for _ in $(seq 100); do kill -0 "$pid" 2> /dev/null || return 0; sleep 0.1; done
    kill -9 "$pid" 2> /dev/null || true
}
cleanup() {
    # The jobs first, so that no step outlives the daemons; then the daemons, by their pid files.
    if [ -f "$cluster/slurmctld.pid" ]; then
        scancel --quiet --full --signal=KILL $(squeue -h -o %A 2> /dev/null) 2> /dev/null || true
        for _ in $(seq 50); do [ -z "$(squeue -h -t R,CG 2> /dev/null)" ] && break; sleep 0.2; done
    fi
    stop_daemon slurmd
    stop_daemon slurmctld
    stop_daemon munged
    rm -rf "$cluster"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
node=$(hostname -s)
mkdir -p "$cluster/state" "$cluster/spool" "$cluster/log"
dd if=/dev/urandom of="$cluster/munge.key" bs=1024 count=1 status=none
chmod 400 "$cluster/munge.key"
cat > "$cluster/slurm.conf" <<EOF
ClusterName=flowchamber-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$cluster/munge.socket
CredType=cred/munge
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
JobRequeue=1
KillWait=5
MinJobAge=3600
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
SlurmdParameters=config_overrides
NodeName=$node NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$cluster/slurm.conf

munged --force --socket="$cluster/munge.socket" --key-file="$cluster/munge.key" --log-file="$cluster/log/munged.log" \
    --pid-file="$cluster/munged.pid" --seed-file="$cluster/munged.seed" || fail "munged did not start"
slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
# slurmctld looks at the jobs' time limits every 30 s from its start.
controller_started=$(date +%s.%N)
slurmd -f "$SLURM_CONF" || fail "slurmd did not start"
for _ in $(seq 100); do sinfo -h -o %T 2> /dev/null | grep -q idle && break; sleep 0.1; done
sinfo -h -o %T | grep -q idle || fail "the node did not come up: $(sinfo 2>&1)"
say "munged, slurmctld and slurmd up, one node of 4 CPUs"

state() { scontrol show job "$1" 2> /dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -1; }
reason() { scontrol show job "$1" 2> /dev/null | sed -n 's/.*Reason=\([^ ]*\).*/\1/p' | head -1; }
# Waits until every task of job $1 is in one of the states $2 (a regex), for at most $3 seconds.
wait_for() {
    local job=$1 wanted=$2 limit=$3
    for _ in $(seq $((limit * 5))); do
        local states
        states=$(scontrol show job "$job" 2> /dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
        if [ -n "$states" ] && ! grep -qvE "^($wanted)$" <<< "$states"; then return 0; fi
        sleep 0.2
    done
    fail "job $job did not reach $wanted within $limit s: $(scontrol show job "$job" | grep -E 'JobId|JobState' | tr -s ' ' | tr '\n' ' ')"
}
# A working folder as the guide's user has it: the build and the examples.
folder() {
    mkdir -p "$cluster/$1/examples"
    ln -s "$build_dir" "$cluster/$1/build"
    cp -r "$source_dir/examples/slurm" "$source_dir/examples/shear_sweep.toml" "$source_dir/examples/DATA.TXT" "$cluster/$1/examples/"
    echo "$cluster/$1"
}
# A refined sweep of `count` points over half an hour. Its points span the same Theta_fr from 1 to 7
# /m whatever their number, so that each costs what a point of the calibration costs: toward a
# capture a hundred times faster a point needs finer grids and more exchanges, and a share sized by
# the calibration would outlast every wait below.
long_config() {
    cat << EOF
[chamber]
half_height_inch = 0.005
width_cm = 1.0
length_cm = 2.0
viscosity_cp = 1.0
cell_density_g_per_ml = 1.077
medium_density_g_per_ml = 1.0
cell_radius_um = 4.25
microvilli_length_um = 0.35
max_occupied_fraction = 0.55
[flow]
shear_stress_dyn_per_cm2 = 2.0
rolling_velocity_um_per_s = 5.0
inlet_concentration_million_per_ml = 1.0
[rates]
theta_ra_per_m = 500
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
[run]
total_time_s = 1800
times_s = [600, 1200, 1800]
positions = [0.2, 0.6, 1.0]
[sweep]
theta_fr_per_m = { first = 1, step = $(awk -v n="$1" 'BEGIN { printf "%.17g", 6 / n }'), count = $1 }
EOF
}

# How many of those points this machine computes in a second on one thread, so that the shares
# below last as long as the cases need, on a fast machine or a slow one.
calibrate=$(folder calibrate)
long_config 600 > "$calibrate/calibrate.toml"
before=$(date +%s.%N)
"$build_dir/flowchamber-sweep" "$calibrate/calibrate.toml" --threads 1 --out "$calibrate/calibrate.csv"
per_second=$(awk -v t="$(since "$before")" 'BEGIN { printf "%d", 600 / t }')
say "one thread computes about $per_second sweep points a second"

# 1. The guide's array job and its merge, submitted with the guide's two lines as it shows them.
one=$(folder guide)
cd "$one"
submit='jobid=$(sbatch --parsable examples/slurm/sweep.sh)'
then_merge='sbatch --dependency=afterok:$jobid examples/slurm/merge.sh shear_sweep.csv'
for line in "$submit" "$then_merge"; do
    grep -qxF "$line" "$source_dir/docs/sweep.md" || fail "docs/sweep.md no longer shows the line: $line"
done
eval "$submit"
merge=$(eval "${then_merge/sbatch/sbatch --parsable}")
say "submitted the array $jobid and its merge $merge"
wait_for "$merge" COMPLETED 120
wait_for "$jobid" COMPLETED 5
build/flowchamber-sweep examples/shear_sweep.toml --out one-process.csv
cmp -s shear_sweep.csv one-process.csv || fail "the merged shares of the guide's array are not one process's CSV"
say "1. array of 16 and its afterok merge: the merged CSV is one process's, byte for byte"

# 3. A share stopped by its time limit. slurmctld looks at the time limits every 30 s from its
# start: submitted 28 s into such a period, a job of one minute is stopped about 62 s after it
# starts. The share would last about 110 s on one thread, so that it still outlasts its limit when
# the machine runs it three quarters faster than it ran the calibration (the calibration shares the
# CPUs with the other tests starting beside it); what is left after the limit is computed again when
# it is submitted once more, so each further second here is a second of the test. The sweep is a
# single share (M = 1).
# It is submitted now and case 2 runs meanwhile, three tasks at a time, leaving it a CPU.
three=$(folder timelimit)
cd "$three"
long_config $((per_second * 110)) > long.toml
pause=$(awk -v e="$(since "$controller_started")" 'BEGIN { x = 28 - e; while (x < 0) x += 30; printf "%.1f", x }')
say "3. waiting $pause s to submit the share with --time=1 at the right moment of slurmctld's period"
sleep "$pause"
timed=$(sbatch --parsable --array=0 --time=1 examples/slurm/sweep.sh long.toml 1)
build/flowchamber-sweep long.toml --threads 4 --out one-process.csv &
long_reference=$!

# 2. A share cancelled in the middle, requeued, and the merge. Each share lasts about 4 s at the
# calibrated speed (rows reach the file a second after they are computed, so a share twice as fast
# still has rows on file well before it ends); the array runs three tasks at a time (--array=0-15%3).
two=$(folder requeue)
cd "$two"
long_config $((per_second * 4 * 16)) > medium.toml
build/flowchamber-sweep medium.toml --threads 4 --out one-process.csv &
reference=$!
jobid=$(sbatch --parsable --array=0-15%3 examples/slurm/sweep.sh medium.toml)
merge=$(sbatch --parsable --dependency=afterok:$jobid examples/slurm/merge.sh medium.csv)
# Share 3 is cancelled once its hidden temporary file holds rows (written a second after they
# are computed) and before it is done.
for _ in $(seq 600); do
    partial=$(find . -maxdepth 1 -name '.part3.csv.*' -size +4k | head -1)
    [ -n "$partial" ] && break
    sleep 0.05
done
[ -n "${partial:-}" ] || fail "share 3 wrote no rows within 30 s"
scancel "${jobid}_3"
wait_for "${jobid}_3" CANCELLED 30
kept=$(($(wc -l < part3.csv) - 2))
share_rows=$(( (per_second * 4 * 16 - 3 + 15) / 16 * 9 ))
[ "$kept" -gt 0 ] && [ "$kept" -lt "$share_rows" ] || fail "the cancelled share kept $kept of its $share_rows rows"
say "2. share 3 cancelled in the middle with $kept rows kept"
wait_for "$jobid" 'COMPLETED|CANCELLED' 120
# The scheduler marks the dependency as failed on one of its next passes.
for _ in $(seq 150); do [ "$(reason "$merge")" = DependencyNeverSatisfied ] && break; sleep 0.2; done
[ "$(state "$merge")" = PENDING ] && [ "$(reason "$merge")" = DependencyNeverSatisfied ] ||
    fail "the merge waiting on afterok is $(state "$merge") ($(reason "$merge")), not pending for ever"
say "   the merge waiting on afterok:$jobid is pending for ever (DependencyNeverSatisfied)"
scancel "$merge"
scontrol requeue "${jobid}_3"
# A requeued task may start only two minutes later; the guide says how to start it at once.
scontrol update JobId="${jobid}_3" StartTime=now
wait_for "${jobid}_3" COMPLETED 120
grep -q "resuming part3.csv: " "slurm-${jobid}_3.out" || fail "the requeued share did not go on from its rows: $(cat "slurm-${jobid}_3.out")"
build/flowchamber-sweep --merge part*.csv --out medium.csv
wait "$reference"
cmp -s medium.csv one-process.csv || fail "the shares with the requeued one merged are not one process's CSV"
rows=$(($(wc -l < one-process.csv) - 1))
say "   requeued, share 3 went on from its rows; the merge of the 16 shares ($rows rows) is one process's"

cd "$three"
wait_for "${timed}_0" 'TIMEOUT|COMPLETED' 150
[ "$(state "${timed}_0")" = TIMEOUT ] || fail "the share ended before its time limit ($(state "${timed}_0")); give it more points"
grep -q "DUE TO TIME LIMIT" "slurm-${timed}_0.out" || fail "no time limit in slurm-${timed}_0.out: $(cat "slurm-${timed}_0.out")"
grep -q "stopped by SIGTERM" "slurm-${timed}_0.out" || fail "the share did not say it was stopped: $(cat "slurm-${timed}_0.out")"
kept=$(($(wc -l < part0.csv) - 2))
[ "$kept" -gt 0 ] && [ "$kept" -lt $((per_second * 110 * 9)) ] || fail "the stopped share kept $kept of its $((per_second * 110 * 9)) rows"
say "3. the share was stopped by its time limit with $kept rows kept"
# Submitted again, on four CPUs.
again=$(sbatch --parsable --array=0 --cpus-per-task=4 examples/slurm/sweep.sh long.toml 1)
wait_for "${again}_0" COMPLETED 300
grep -q "resuming part0.csv: " "slurm-${again}_0.out" || fail "the share did not go on from its rows: $(cat "slurm-${again}_0.out")"
build/flowchamber-sweep --merge part0.csv --out long.csv
wait "$long_reference"
cmp -s long.csv one-process.csv || fail "the share resumed after its time limit is not one process's CSV"
rows=$(($(wc -l < one-process.csv) - 1))
say "3. submitted again (sbatch --array=0 --cpus-per-task=4), the share went on from them: the merge ($rows rows) is one process's"
