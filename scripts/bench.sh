#!/usr/bin/env bash
# Builds the native tree and prints benchmark figures; nothing here passes or fails.
#
# 1. Load over loopback: the agent and a reference server (one epoll loop, fixed reply of the
#    same length, no parsing, the same listen backlog) are driven by the load client in turns;
#    the table gives the median of the repeated runs, their spread [min-max], and the ratios.
# 2. The agent's resident memory once idle after its first tick.
# 3. The Google Benchmark binaries (extra arguments go to pollwick_bench).
#
# Environment: POLLWICK_BENCH_REPEATS (runs per figure, default 5), POLLWICK_BENCH_SECONDS
# (measuring window of one run, default 2), POLLWICK_JOBS (build jobs, default 2),
# POLLWICK_BENCH_AGENT (another agent executable to measure, e.g. from a scratch build).
set -euo pipefail
cd "$(dirname "$0")/.."

repeats=${POLLWICK_BENCH_REPEATS:-5}
seconds=${POLLWICK_BENCH_SECONDS:-2}

scripts/install-deps.sh all
cmake -S . -B build -G Ninja -DPOLLWICK_BENCH=ON >/dev/null
cmake --build build -j "${POLLWICK_JOBS:-2}" --target pollwick pollwick_bench \
  pollwick_service_state_bench pollwick_load pollwick_reference_server pollwick_bus_double
bin=build/bench
agent_exe=${POLLWICK_BENCH_AGENT:-build/src/pollwick}

tmp=$(mktemp -d)
children=()
stop_child() {  # pid: SIGTERM, then SIGKILL after 5 s
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local pid
  for pid in "${children[@]}"; do stop_child "$pid"; done
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_for() {  # file pattern seconds: true once the file holds the pattern
  local i
  for i in $(seq $(($3 * 10))); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Values of key=value fields in the client's result lines, one per line.
values() { { grep -o "\(^\| \)$2=[^ ]*" "$1" || true; } | sed 's/.*=//'; }
median() { sort -g | awk '{v[NR] = $1} END {
  if (NR == 0) print "nan"
  else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'function f(x) { return sprintf(x >= 1000 ? "%.0f" : "%.1f", x) }
  {v[NR] = $1} END { if (NR == 0) print "n/a"; else {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print f(m) " [" f(v[1]) "-" f(v[NR]) "]" } }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan" || b == 0) print "n/a";
  else printf "%.2f", a / b }'; }

# --- Agent: private bus with the systemd manager double (command 5), a temp config. --------
bus_address=
"$bin/pollwick_bus_double" >"$tmp/bus.out" 2>"$tmp/bus.err" &
children+=($!)
if wait_for "$tmp/bus.out" '^address=' 10; then
  bus_address=$(sed -n 's/^address=//p' "$tmp/bus.out")
else
  echo "note: no private bus ($(cat "$tmp/bus.err")); command 5 is left out" >&2
fi

password=bench-secret
port=$("$bin/pollwick_load" --free-port)
printf '[Params]\nport=%s\npassword=%s\n' "$port" "$password" >"$tmp/pollwick.conf"
env ${bus_address:+DBUS_SYSTEM_BUS_ADDRESS="$bus_address"} "$agent_exe" \
  --config "$tmp/pollwick.conf" --events "file:$tmp/events.json" \
  --start-delay 100 --interval 5000 >"$tmp/agent.out" 2>&1 &
agent=$!
children+=("$agent")
if ! wait_for "$tmp/events.json" 'now responding to queries' 10; then
  echo "the agent did not start listening; its events:" >&2
  cat "$tmp/events.json" >&2 || true
  exit 1
fi
sleep 0.5  # idle after the first tick

memory() {  # VmRSS (and what it is made of) of the agent now
  local status=/proc/$agent/status rollup=/proc/$agent/smaps_rollup
  printf 'VmRSS %s kB (anonymous %s kB, file-backed %s kB); PSS %s kB; private %s kB' \
    "$(awk '/^VmRSS/ {print $2}' "$status")" "$(awk '/^RssAnon/ {print $2}' "$status")" \
    "$(awk '/^RssFile/ {print $2}' "$status")" "$(awk '/^Pss:/ {print $2}' "$rollup")" \
    "$(awk '/^Private_(Clean|Dirty):/ {sum += $2} END {print sum}' "$rollup")"
}
idle_memory=$(memory)

# --- Load rows: label | request | connections | warm-up | baseline --------------------------
#   ref: the reference server with a reply of the agent's length; agent:REQUEST: the agent
#   answering another request; -: none. The baseline runs in turns with the row.
services="sshd&cron&nginx&postgresql&redis&docker&rsyslog&ntp&stopped&missing"
services50=$services$(printf '&absent-%d' $(seq 40))
rate_counter='\Processor(_Total)\% Processor Time'
processes=$(printf 'absent-%d&' $(seq 19))pollwick
rows=(
  "cmd 1 version|$password&1|1|200|ref"
  "cmd 3 up time|$password&3|1|200|ref"
  "cmd 4 drive C|$password&4&C|1|200|agent:$password&1"
  "cmd 1, 100 connections|$password&1|100|0|ref"
  "cmd 6, 20 processes|$password&6&&$processes|1|5|-"
)
if [ -n "$bus_address" ]; then
  rows+=("cmd 5, 1 service (D-Bus)|$password&5&&sshd|1|5|-"
    "cmd 5, 10 services (D-Bus)|$password&5&&$services|1|5|-"
    "cmd 5, 50 services (D-Bus)|$password&5&&$services50|1|5|-")
fi
rows+=("cmd 8, rate counter|$password&8&$rate_counter|1|0|-")

# One connection is a ping-pong: on an otherwise idle machine each side sleeps while the
# other works, and a wake-up across cores (out of an idle state) costs tens of microseconds
# that belong to neither server. Those runs put the client and the server on one CPU, where
# a wake-up is a plain switch. Runs with many connections keep both sides busy and are left
# to the scheduler: pinned to a CPU each, they could not move away from other work on a
# shared machine (measured: less than half the throughput). POLLWICK_BENCH_PIN=0 pins nothing.
allowed_cpus=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')
cpus=()
if [ "${POLLWICK_BENCH_PIN:-1}" != 0 ] && [ -n "$allowed_cpus" ]; then
  IFS=, read -ra ranges <<<"$allowed_cpus"
  for range in "${ranges[@]}"; do
    mapfile -t -O "${#cpus[@]}" cpus < <(seq "${range%-*}" "${range#*-}")
  done
fi

run_client() {  # out-file port pid request connections warmup reply-length
  local pin=()
  if [ ${#cpus[@]} -ge 1 ] && [ "$5" -eq 1 ]; then
    taskset -a -pc "${cpus[0]}" "$3" >/dev/null
    pin=(taskset -c "${cpus[0]}")
  fi
  "${pin[@]}" "$bin/pollwick_load" --port "$2" --server-pid "$3" --request "$4" \
    --connections "$5" --warmup "$6" --reply-length "$7" --seconds "$seconds" \
    --reply-timeout 5000 >>"$1" ||
    echo "note: a run against port $2 failed" >&2
  if [ ${#pin[@]} -gt 0 ]; then taskset -a -pc "$allowed_cpus" "$3" >/dev/null; fi
}

echo
echo "Load over loopback: $repeats runs of ${seconds} s per figure, agent and reference in turns"
echo "  agent: $agent_exe; one-connection runs on CPU ${cpus[0]:-(not pinned)};" \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
probe_length() {  # request: length of the agent's reply
  "$bin/pollwick_load" --port "$port" --request "$1" --probe | sed -n 's/^length=//p'
}
for index in "${!rows[@]}"; do
  IFS='|' read -r label request connections warmup baseline <<<"${rows[$index]}"
  length=$(probe_length "$request")
  reference=
  base=()  # port pid request reply-length
  if [ "$baseline" = ref ]; then
    "$bin/pollwick_reference_server" --port 0 --reply-length "$length" >"$tmp/ref.out" &
    reference=$!
    children+=("$reference")
    wait_for "$tmp/ref.out" '^port=' 10
    base=("$(sed -n 's/^port=//p' "$tmp/ref.out")" "$reference" "$request" "$length")
  elif [[ "$baseline" == agent:* ]]; then
    base=("$port" "$agent" "${baseline#agent:}" "$(probe_length "${baseline#agent:}")")
  fi
  for run in $(seq "$repeats"); do
    if [ ${#base[@]} -gt 0 ] && [ $((run % 2)) -eq 0 ]; then
      run_client "$tmp/base.$index" "${base[0]}" "${base[1]}" "${base[2]}" "$connections" \
        "$warmup" "${base[3]}"
    fi
    run_client "$tmp/agent.$index" "$port" "$agent" "$request" "$connections" "$warmup" "$length"
    if [ ${#base[@]} -gt 0 ] && [ $((run % 2)) -eq 1 ]; then
      run_client "$tmp/base.$index" "${base[0]}" "${base[1]}" "${base[2]}" "$connections" \
        "$warmup" "${base[3]}"
    fi
  done
  if [ -n "$reference" ]; then stop_child "$reference"; fi
done
loaded_memory=$(memory)

# --- Replies that wait: cmd 1 on one connection while another keeps a reply waiting. --------
waiter() {  # port request seconds-per-round: sends, waits that long for the reply, again
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  while :; do
    printf '%s' "$2" >&3
    timeout "$3" cat <&3 >/dev/null || true
  done
}
waiting_rows() {  # file port pid label: cmd 1 runs while the waiter runs
  local i
  for i in $(seq "$repeats"); do
    run_client "$1" "$2" "$3" "$password&1" 1 200 "$(probe_length "$password&1")"
  done
}
# with_waiter PORT REQUEST HOLD OUT AGENT_PID: cmd 1 rows while a connection waits for REQUEST.
with_waiter() {
  local waiter_pid
  waiter "$1" "$2" "$3" &
  waiter_pid=$!
  sleep 0.3
  waiting_rows "$4" "$1" "$5"
  kill "$waiter_pid" 2>/dev/null || true
  wait "$waiter_pid" 2>/dev/null || true
}
with_waiter "$port" "$password&8&$rate_counter" 1.2 "$tmp/wait.rate" "$agent"
hung_rows=
if [ -n "$bus_address" ]; then
  "$bin/pollwick_bus_double" --hung >"$tmp/hung.out" 2>"$tmp/hung.err" &
  children+=($!)
  if wait_for "$tmp/hung.out" '^address=' 10; then
    hung_port=$("$bin/pollwick_load" --free-port)
    printf '[Params]\nport=%s\npassword=%s\n' "$hung_port" "$password" >"$tmp/hung.conf"
    DBUS_SYSTEM_BUS_ADDRESS=$(sed -n 's/^address=//p' "$tmp/hung.out") "$agent_exe" \
      --config "$tmp/hung.conf" --events "file:$tmp/hung-events.json" \
      --start-delay 100 --interval 5000 >"$tmp/hung-agent.out" 2>&1 &
    hung_agent=$!
    children+=("$hung_agent")
    if wait_for "$tmp/hung-events.json" 'now responding to queries' 10; then
      with_waiter "$hung_port" "$password&5&&$services" 2.5 "$tmp/wait.hung" "$hung_agent"
      hung_rows=1
    fi
    stop_child "$hung_agent"
  fi
fi
echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# One table row per load row: latency for one connection, throughput for many.
p50() { values "$1" p50_us | median; }
printf '\n%-28s %-6s %-20s %-22s %-6s %-20s %-22s %s\n' row reply "agent p50 us" \
  "baseline p50 us" ratio "agent p99 us" "agent rate /s" "server CPU us/request"
for index in "${!rows[@]}"; do
  IFS='|' read -r label request connections warmup baseline <<<"${rows[$index]}"
  a=$tmp/agent.$index
  b=$tmp/base.$index
  [ -f "$b" ] || b=/dev/null
  cpu="$(values "$a" server_cpu_us_per_request | median)"
  [ "$baseline" = ref ] && cpu="$cpu vs $(values "$b" server_cpu_us_per_request | median)"
  printf '%-28s %-6s %-20s %-22s %-6s %-20s %-22s %s\n' "$label" \
    "$(values "$a" reply_length | head -1)B" "$(values "$a" p50_us | spread)" \
    "$(values "$b" p50_us | spread)" "$(ratio "$(p50 "$a")" "$(p50 "$b")")" \
    "$(values "$a" p99_us | spread)" "$(values "$a" rate | spread)" "$cpu"
done
echo "baseline: the reference server, except for cmd 4: the agent answering cmd 1"
echo
echo "cmd 1 while another connection waits for its reply (p50 / p99 / max of runs' p99, us):"
wait_row() {  # label file
  printf '  %-44s %s / %s / %s\n' "$1" "$(values "$2" p50_us | spread)" \
    "$(values "$2" p99_us | spread)" "$(values "$2" p99_us | sort -g | tail -1)"
}
wait_row "nothing waiting (cmd 1 row above):" "$tmp/agent.0"
wait_row "a cmd 8 rate counter waiting (about 1 s):" "$tmp/wait.rate"
if [ -n "$hung_rows" ]; then
  wait_row "a cmd 5 waiting on a hung bus (2 s):" "$tmp/wait.hung"
fi
many_agent=$tmp/agent.3
many_ref=$tmp/base.3
printf '\n100 connections: agent %s /s [runs %s], reference %s /s [runs %s]\n' \
  "$(values "$many_agent" rate | median)" "$(values "$many_agent" rate | sort -g | paste -sd' ')" \
  "$(values "$many_ref" rate | median)" "$(values "$many_ref" rate | sort -g | paste -sd' ')"
echo "  CPU share of the client: $(values "$many_agent" client_cpu | median) (agent runs)," \
  "$(values "$many_ref" client_cpu | median) (reference runs); of the server:" \
  "agent $(values "$many_agent" server_cpu | median)," \
  "reference $(values "$many_ref" server_cpu | median) (1 = a whole CPU)"
errors=$(cat "$tmp"/agent.* "$tmp"/base.* | grep -o -E '(longer|timeouts|closed)=[1-9][0-9]*' |
  sort | uniq -c | paste -sd' ' || true)
echo "  replies not as expected or connections lost: ${errors:-none}"

# Other work on the machine only ever slows a run down, so beside the ratio of the medians the
# ratio of the best runs (lowest latency, highest rate) is given.
lowest() { sort -g | head -1 | grep . || echo nan; }
highest() { sort -g | tail -1 | grep . || echo nan; }
compare() {  # label agent-file baseline-file key best target
  printf '  %-30s %s (medians), %s (best runs)  target %s\n' "$1" \
    "$(ratio "$(values "$2" "$4" | median)" "$(values "$3" "$4" | median)")" \
    "$(ratio "$(values "$2" "$4" | "$5")" "$(values "$3" "$4" | "$5")")" "$6"
}
echo
echo "Against the targets (figures, not verdicts):"
compare "cmd 1 p50 / reference:" "$tmp/agent.0" "$tmp/base.0" p50_us lowest "<= 1.3"
compare "cmd 3 p50 / reference:" "$tmp/agent.1" "$tmp/base.1" p50_us lowest "<= 1.3"
compare "100 connections rate / ref:" "$many_agent" "$many_ref" rate highest ">= 0.8"
compare "cmd 4 p50 / cmd 1 p50:" "$tmp/agent.2" "$tmp/base.2" p50_us lowest "<= 1.2"
echo "  idle memory:                   $idle_memory (target 3 MB = 3072 kB VmRSS)"
echo "  memory after the load:         $loaded_memory"
stop_child "$agent"

# --- In-process benchmarks. -----------------------------------------------------------------
echo
"$bin/pollwick_bench" --benchmark_repetitions="$repeats" --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$tmp/bench.json" --benchmark_out_format=json "$@" ||
  echo "note: pollwick_bench failed" >&2
gbench_median() {  # name: real time of its median aggregate, or nan
  awk -v name="\"$1_median\"," '$1 == "\"name\":" {found = ($2 == name)}
    found && $1 == "\"real_time\":" {sub(",", "", $2); print $2; exit}' "$tmp/bench.json" |
    grep . || echo nan
}
scan=$(gbench_median BM_ProcessListScan)
report=$(gbench_median BM_CheckProcessesTwentyNames/0)
show_all=$(gbench_median BM_CheckProcessesTwentyNames/1)
echo
links=$(gbench_median BM_ExecutableLinkScan)
echo "cmd 6 with 20 names / one process list scan: $(ratio "$report" "$scan")," \
  "with SHOWALL $(ratio "$show_all" "$scan") (medians)"
echo "cmd 6 with 20 names / one scan by executable link: $(ratio "$report" "$links")," \
  "with SHOWALL $(ratio "$show_all" "$links") (medians; target <= 1.3)"
echo
"$bin/pollwick_service_state_bench"
