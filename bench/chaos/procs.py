# The processes of a chaos run: the release build, a redis-server and the service, each on a free
# loopback port, in one temporary folder. Cluster.close() stops what is still running (a stopped
# redis-server is continued first) and removes the folder; it is safe to call more than once.

import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from resp import Redis, RedisError

BINARY = "build/release/microservices/services/velquor/velquor"


def build_release(repo):
    """Brings the release binary up to date, the way bench/http/run does."""
    subprocess.run(["cmake", "-S", ".", "-B", "build/release", "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DVELQUOR_TESTS=OFF"],
                   cwd=repo, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "build/release", "--target", "velquor", f"-j{os.cpu_count()}"],
                   cwd=repo, check=True, stdout=sys.stderr)
    return os.path.join(repo, BINARY)


def free_port(taken):
    """A loopback port below the ephemeral range that nothing is bound to and this run has not used."""
    for _ in range(500):
        port = random.randrange(20000, 32000)
        if port in taken:
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
        taken.add(port)
        return port
    raise RuntimeError("no free loopback port found")


def stop(proc, grace=5.0):
    """TERM, up to `grace` seconds to go, then KILL. Returns the exit status."""
    if proc is None:
        return None
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGCONT)
            proc.terminate()
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


def tail(path, lines=12):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace").splitlines()[-lines:]
    except OSError:
        return []


class Cluster:
    def __init__(self, binary, max_peers):
        self.binary = binary
        self.max_peers = max_peers
        self.tmp = tempfile.mkdtemp(prefix="velquor-chaos.")
        self.redis_dir = os.path.join(self.tmp, "redis")
        os.mkdir(self.redis_dir)
        self.service_log = os.path.join(self.tmp, "velquor.log")
        ports = set()
        self.redis_port = free_port(ports)
        self.service_port = free_port(ports)
        self.redis_proc = None
        self.service_proc = None
        self.redis_restarts = 0

    # --- redis-server -------------------------------------------------------------------------
    def start_redis(self):
        """Starts (or restarts) redis-server on the same port and folder. The append-only file
        keeps what was written up to about a second before a kill."""
        log = open(os.path.join(self.redis_dir, "redis.log"), "ab")
        self.redis_proc = subprocess.Popen(
            ["redis-server", "--bind", "127.0.0.1", "--port", str(self.redis_port),
             "--dir", self.redis_dir, "--save", "", "--appendonly", "yes",
             "--appendfsync", "everysec", "--daemonize", "no"],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self._wait("redis-server", self.redis_proc, self._redis_answers,
                   os.path.join(self.redis_dir, "redis.log"))

    def _redis_answers(self):
        client = Redis(self.redis_port, timeout=1.0)
        try:
            return client.call("PING") == "PONG"
        except RedisError:
            return False
        finally:
            client.close()

    def kill_redis(self):
        self.redis_proc.kill()
        self.redis_proc.wait()

    def restart_redis(self):
        self.redis_restarts += 1
        self.start_redis()

    # --- the service --------------------------------------------------------------------------
    def start_service(self):
        env = dict(os.environ, PORT=str(self.service_port),
                   REDIS_URL=f"redis://127.0.0.1:{self.redis_port}/0",
                   NODE_ID="chaos-node", MAX_PEERS=str(self.max_peers))
        log = open(self.service_log, "ab")
        self.service_proc = subprocess.Popen([self.binary], env=env, stdout=log,
                                             stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self._wait("velquor", self.service_proc, self._service_answers, self.service_log)

    def _service_answers(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.service_port}/health", timeout=1) as r:
                return r.status == 200
        except OSError:
            return False

    def service_rss_kib(self):
        """VmRSS of the service in KiB, None when it is gone."""
        try:
            with open(f"/proc/{self.service_proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def stop_service(self, grace):
        """SIGTERM and wait up to `grace` seconds: (exit status or None, seconds taken)."""
        started = time.monotonic()
        proc = self.service_proc
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                return None, time.monotonic() - started
        return proc.returncode, time.monotonic() - started

    # --- both ---------------------------------------------------------------------------------
    def _wait(self, name, proc, answers, log, seconds=10.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if answers():
                return
            if proc.poll() is not None:
                raise RuntimeError(f"{name} exited while starting:\n" + "\n".join(tail(log)))
            time.sleep(0.1)
        raise RuntimeError(f"{name} did not answer within {seconds:.0f} s:\n" + "\n".join(tail(log)))

    def close(self):
        stop(self.service_proc)
        stop(self.redis_proc)
        shutil.rmtree(self.tmp, ignore_errors=True)
