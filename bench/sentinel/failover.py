"""One or more failover runs; see bench/sentinel/run."""
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MASTER = "mymaster"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Resp:
    """A minimal RESP2 connection: commands out, replies in."""

    def __init__(self, port, timeout=2.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def send(self, *args):
        out = b"*%d\r\n" % len(args)
        for a in args:
            a = a if isinstance(a, bytes) else str(a).encode()
            out += b"$%d\r\n%s\r\n" % (len(a), a)
        self.sock.sendall(out)

    def _line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def read(self):
        line = self._line()
        kind, rest = line[:1], line[1:]
        if kind in (b"+", b"-"):
            return rest.decode()
        if kind == b":":
            return int(rest)
        if kind == b"$":
            n = int(rest)
            if n < 0:
                return None
            while len(self.buf) < n + 2:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("closed")
                self.buf += chunk
            data, self.buf = self.buf[:n], self.buf[n + 2:]
            return data.decode()
        if kind == b"*":
            n = int(rest)
            return None if n < 0 else [self.read() for _ in range(n)]
        raise ValueError(line)

    def call(self, *args):
        self.send(*args)
        return self.read()


def wait_port(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"port {port} never opened")


class Deployment:
    def __init__(self, binary, down_after):
        self.dir = tempfile.mkdtemp(prefix="velquor-sentinel-bench.")
        self.procs = []
        self.primary = free_port()
        self.replica = free_port()
        self.sentinels = [free_port() for _ in range(3)]
        self._server("primary", self.primary, [])
        self._server("replica", self.replica, [f"replicaof 127.0.0.1 {self.primary}",
                                               "repl-diskless-sync yes", "repl-diskless-sync-delay 0"])
        for i, port in enumerate(self.sentinels):
            self._server(f"sentinel{i}", port, [
                f"sentinel monitor {MASTER} 127.0.0.1 {self.primary} 2",
                f"sentinel down-after-milliseconds {MASTER} {down_after}",
                f"sentinel failover-timeout {MASTER} 10000",
            ], sentinel=True)
        self._await_ready()
        self.http_port = free_port()
        url = "redis+sentinel://" + ",".join(f"127.0.0.1:{p}" for p in self.sentinels) + "/" + MASTER
        env = {"PATH": os.environ.get("PATH", ""), "REDIS_URL": url, "PORT": str(self.http_port),
               "MAX_PEERS": "1000000"}
        self.log = open(os.path.join(self.dir, "velquor.log"), "w")
        self.velquor = subprocess.Popen([binary], env=env, stderr=self.log, stdout=subprocess.DEVNULL)
        self.procs.append(self.velquor)
        wait_port(self.http_port)

    def _server(self, name, port, lines, sentinel=False):
        d = os.path.join(self.dir, name)
        os.mkdir(d)
        conf = os.path.join(d, "redis.conf")
        with open(conf, "w") as f:
            f.write(f"bind 127.0.0.1\nport {port}\ndir {d}\ndaemonize no\nlogfile {d}/redis.log\n")
            if not sentinel:
                f.write('save ""\nappendonly no\n')
            f.write("\n".join(lines) + "\n")
        args = ["redis-server", conf] + (["--sentinel"] if sentinel else [])
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        if name == "primary":
            self.primary_proc = proc
        wait_port(port)

    def _await_ready(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ok = True
            for port in self.sentinels:
                c = Resp(port)
                replicas = c.call("sentinel", "replicas", MASTER)
                others = c.call("sentinel", "sentinels", MASTER)
                c.sock.close()
                linked = any(str(self.replica) in r and "master-link-status" in r and
                             r[r.index("master-link-status") + 1] == "ok" for r in replicas)
                ok = ok and linked and len(others) >= 2
            if ok:
                return
            time.sleep(0.1)
        raise RuntimeError("the sentinels did not get ready")

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for proc in self.procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def one_run(binary, down_after):
    d = Deployment(binary, down_after)
    try:
        switched = {}

        def watch():
            c = Resp(d.sentinels[0], timeout=None)
            c.call("subscribe", "+switch-master")
            while True:
                try:
                    message = c.read()
                except (ConnectionError, OSError):
                    return  # the deployment is being stopped
                if message and message[0] == "message" and message[2].startswith(MASTER + " "):
                    switched["at"] = time.monotonic()
                    return

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        time.sleep(0.2)
        conn = http.client.HTTPConnection("127.0.0.1", d.http_port, timeout=30)
        replica = [Resp(d.replica)]

        def stored(key):
            # Sentinel closes the clients of the replica it promotes: connect again then.
            for _ in range(50):
                try:
                    return replica[0].call("get", key) is not None
                except (ConnectionError, OSError):
                    time.sleep(0.01)
                    try:
                        replica[0] = Resp(d.replica)
                    except OSError:
                        pass
            raise RuntimeError("the new primary does not answer")

        def post(i):
            body = json.dumps({"id": f"b{i}", "address": "10.0.0.1", "port": i, "connected": True})
            conn.request("POST", "/peers", body, {"Content-Type": "application/json"})
            response = conn.getresponse()
            response.read()
            return response.status

        for i in range(200):  # warm: connections open, the lookup cache on
            assert post(i) == 201
        d.primary_proc.kill()
        died = time.monotonic()
        i = 200
        while time.monotonic() - died < 60:
            i += 1
            sent = time.monotonic()
            if post(i) != 201:
                continue
            # Only the new primary takes writes once the old one is dead: a key there is a write that
            # reached it.
            if stored(f"peer:b{i}"):
                first = sent - died
                break
        else:
            raise RuntimeError("no POST reached the new primary within 60 s")
        watcher.join(timeout=30)
        if "at" not in switched:
            raise RuntimeError("Sentinel never announced the switch")
        return switched["at"] - died, first
    finally:
        d.close()


def main():
    binary, runs, down_after = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    sentinel_times, service_times = [], []
    print(f"failover runs: primary killed, down-after-milliseconds {down_after}")
    for n in range(runs):
        s, v = one_run(binary, down_after)
        sentinel_times.append(s)
        service_times.append(v)
        print(f"  run {n + 1}: sentinel switch {s * 1000:7.0f} ms   first POST on the new primary {v * 1000:7.0f} ms"
              f"   behind by {(v - s) * 1000:6.0f} ms")
    s, v = statistics.median(sentinel_times), statistics.median(service_times)
    behind = statistics.median(b - a for a, b in zip(sentinel_times, service_times))
    verdict = "met" if behind <= 1.0 else "MISSED"
    print(f"median: sentinel {s * 1000:.0f} ms, service {v * 1000:.0f} ms, behind by {behind * 1000:.0f} ms "
          f"(target: within 1000 ms) {verdict}")


if __name__ == "__main__":
    main()
