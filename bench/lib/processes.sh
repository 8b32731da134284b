# Process helpers of the bench scripts, sourced by them after they cd to the repository and define
# die(). The scripts run servers of their own on loopback and stop them on exit.

# stop PID: TERM, up to 10 s to go, then KILL.
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# free_port: sets PORT_FOUND to a loopback TCP port no socket uses and this run has not handed out
# yet; below the ephemeral range so that load generators' own connections cannot take it.
handed_out=" "
free_port() {
  local port
  for _ in $(seq 500); do
    port=$((20000 + RANDOM % 12000))
    [[ $handed_out == *" $port "* ]] && continue
    if [ -z "$(ss -Htan "sport = :$port")" ]; then
      handed_out+="$port "
      PORT_FOUND=$port
      return 0
    fi
  done
  die "no free port found"
}

# wait_ready NAME PID LOG COMMAND...: polls COMMAND for up to 10 s while PID lives.
wait_ready() {
  local name=$1 pid=$2 log=$3
  shift 3
  for _ in $(seq 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -n 20 "$log" >&2 || true
      die "$name exited while starting"
    fi
    sleep 0.1
  done
  tail -n 20 "$log" >&2 || true
  die "$name did not answer within 10 s"
}
