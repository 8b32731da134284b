# The ordinary load of a chaos run: writers registering, updating and removing a bounded set of peer
# ids, readers listing, ranking and looking them up, and the Recorder every client reports to.
# Each client is one thread with its own keep-alive connection; every loop stops at its event, its
# deadline or its iteration cap, whichever comes first.

import http.client
import json
import random
import threading
import time
import urllib.parse

PEER_IDS = [f"chaos-{i:03d}" for i in range(200)]
HTTP_TIMEOUT = 15.0            # a reader blocked longer than this is counted as "timeout"
MAX_ITERATIONS = 1_000_000     # per client, on top of the deadline
MAX_SAMPLES = 2_000_000


class Recorder:
    """Thread-safe log of (start in seconds since t0, endpoint class, status, seconds taken)."""

    def __init__(self, t0=0.0):
        self.t0 = t0
        self.lock = threading.Lock()
        self.samples = []
        self.dropped = 0

    def add(self, started, klass, status, seconds):
        with self.lock:
            if len(self.samples) < MAX_SAMPLES:
                self.samples.append((started - self.t0, klass, status, seconds))
            else:
                self.dropped += 1

    def snapshot(self):
        with self.lock:
            return list(self.samples)


class Client:
    """One keep-alive HTTP connection to the service; faults become status words, not exceptions."""

    def __init__(self, port, recorder):
        self.port = port
        self.recorder = recorder
        self.conn = None

    def request(self, klass, method, path, body=None):
        started = time.monotonic()
        status, data = self._exchange(method, path, body)
        self.recorder.add(started, klass, status, time.monotonic() - started)
        return status, data

    def _exchange(self, method, path, body):
        try:
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=HTTP_TIMEOUT)
            headers = {"Content-Type": "application/json"} if body is not None else {}
            self.conn.request(method, path, body=body, headers=headers)
            response = self.conn.getresponse()
            data = response.read()
            if response.will_close:
                self.close()
            return response.status, data
        except TimeoutError:
            self.close()
            return "timeout", b""
        except ConnectionRefusedError:
            self.close()
            return "refused", b""
        except ConnectionError:  # reset, or closed without an answer
            self.close()
            return "reset", b""
        except (http.client.HTTPException, OSError):
            self.close()
            return "error", b""

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.conn = None


def peer_path(peer_id):
    return "/peers/" + urllib.parse.quote(peer_id, safe="")


def peer_body(rng, peer_id):
    return json.dumps({
        "id": peer_id,
        "address": f"10.1.{rng.randrange(256)}.{rng.randrange(1, 255)}",
        "port": rng.randrange(1024, 65536),
        "node_id": f"node-{peer_id}",
        "connected": rng.random() < 0.9,
        "version": rng.choice(["", "v1.4.2", "v1.5.0"]),
        "latency_ms": rng.randrange(0, 300),
        "uptime": round(rng.uniform(0, 100), 2),
        "is_validator": rng.random() < 0.3,
        "stake": rng.randrange(0, 10**6),
        "subnet_ids": rng.sample(["subnet-a", "subnet-b", "subnet-c", "subnet-d"], rng.randrange(0, 4)),
    })


def bounded_loop(stop, deadline, pause):
    """Yields iteration numbers until `stop` is set, the deadline passes or the cap is reached."""
    for n in range(MAX_ITERATIONS):
        if stop.is_set() or time.monotonic() >= deadline:
            return
        yield n
        if pause:
            stop.wait(pause)


def writer(port, recorder, stop, deadline, seed):
    """POSTs new and updated records for the bounded id set; about one request in ten is a DELETE."""
    rng = random.Random(seed)
    client = Client(port, recorder)
    for _ in bounded_loop(stop, deadline, 0.004):
        peer_id = rng.choice(PEER_IDS)
        if rng.random() < 0.1:
            client.request("DELETE /peers/{id}", "DELETE", peer_path(peer_id))
        else:
            client.request("POST /peers", "POST", "/peers", peer_body(rng, peer_id))
    client.close()


READS = [("GET /peers", lambda rng: "/peers"),
         ("GET /peers/best", lambda rng: "/peers/best?count=" + str(rng.choice([3, 10, 50]))),
         ("GET /status", lambda rng: "/status"),
         ("GET /peers/{id}", lambda rng: peer_path(rng.choice(PEER_IDS)))]


def reader(port, recorder, stop, deadline, seed):
    rng = random.Random(seed)
    client = Client(port, recorder)
    for _ in bounded_loop(stop, deadline, 0.002):
        klass, path = rng.choice(READS)
        client.request(klass, "GET", path(rng))
    client.close()


READ_CLASSES = {klass for klass, _ in READS}
