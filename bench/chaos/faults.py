# The Redis faults of a chaos run, one function per phase. Each injects its fault, keeps it for
# `seconds` (cut short when `stop` is set), heals it and returns a short note on what it saw.

import os
import signal

from resp import Redis, RedisError


def client_pause(cluster, seconds, stop):
    """Redis holds every write command (reads go on) for `seconds`."""
    admin = Redis(cluster.redis_port)
    try:
        admin.call("CLIENT", "PAUSE", int(seconds * 1000), "WRITE")
        stop.wait(seconds)
        admin.call("CLIENT", "UNPAUSE")
        return f"CLIENT PAUSE {int(seconds * 1000)} WRITE"
    finally:
        admin.close()


def sigstop(cluster, seconds, stop):
    """redis-server frozen: connections stay open, nothing is answered."""
    pid = cluster.redis_proc.pid
    os.kill(pid, signal.SIGSTOP)
    try:
        stop.wait(seconds)
    finally:
        os.kill(pid, signal.SIGCONT)
    return f"SIGSTOP for {seconds:.1f} s, then SIGCONT"


def kill_restart(cluster, seconds, stop):
    """redis-server killed (SIGKILL), down for `seconds`, started again on the same port and folder."""
    cluster.kill_redis()
    stop.wait(seconds)
    cluster.restart_redis()
    keys = Redis(cluster.redis_port)
    try:
        return f"SIGKILL, down {seconds:.1f} s, restarted with {keys.call('DBSIZE')} keys from the AOF"
    finally:
        keys.close()


def refuse_writes(cluster, seconds, stop):
    """maxmemory 1 with noeviction: every SET is refused with OOM, DEL still works."""
    admin = Redis(cluster.redis_port)
    try:
        memory = admin.call("CONFIG", "GET", "maxmemory")[1]
        policy = admin.call("CONFIG", "GET", "maxmemory-policy")[1]
        admin.call("CONFIG", "SET", "maxmemory-policy", "noeviction")
        admin.call("CONFIG", "SET", "maxmemory", "1")
        try:
            admin.call("SET", "chaos:probe", "x")
            seen = "a probe SET was accepted (not refused)"
        except RedisError as refusal:
            seen = f"a probe SET got: {str(refusal)[:40]}"
        try:
            stop.wait(seconds)
        finally:
            admin.call("CONFIG", "SET", "maxmemory", memory)
            admin.call("CONFIG", "SET", "maxmemory-policy", policy)
        return f"maxmemory 1 noeviction for {seconds:.1f} s ({seen})"
    finally:
        admin.close()


PHASES = [("CLIENT PAUSE WRITE", client_pause),
          ("SIGSTOP/SIGCONT", sigstop),
          ("kill + restart", kill_restart),
          ("refused writes", refuse_writes)]
