# Hostile clients of a chaos run: connections held idle, slowloris requests stopped half-way through
# the header, a header arriving byte by byte past 8 KiB, chunk-extension and trailer floods,
# oversize bodies, a body of a huge list of empty subnet ids, and peer ids holding control
# characters and line feeds. Each attack is bounded in bytes and time; outcomes are recorded per
# kind (the status the service answered, or what happened to the connection instead).

import collections
import json
import select
import socket
import threading
import time

from load import Client, peer_path

IDLE_CONNECTIONS = 100
SLOWLORIS_CONNECTIONS = 20
TRICKLE_BYTES = 9 * 1024             # one header line, one byte per send
FLOOD_BYTES = 4 * 1024 * 1024        # per chunk-extension or trailer flood
OVERSIZE_BYTES = 2 * 1024 * 1024     # twice the body limit
BODY_LIMIT = 1024 * 1024
ANSWER_WAIT = 5.0
MAX_ROUNDS = 10_000

# Each holds a line feed or another control character; the one starting a new line with "FORGED"
# shows whether an id can forge a line of the service's log.
CONTROL_IDS = ["ctl-lf\nFORGED log line from a peer id", "ctl-crlf\r\nX-Injected: 1", "ctl-nul\x00end",
               "ctl-esc\x1b[31mred", "ctl-tab\tdel\x7f", "ctl-bell\x07\x08\x0b\x0c"]
FORGED_MARK = "FORGED log line"

POST_CHUNKED = (b"POST /peers HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n")


class Hostile:
    def __init__(self, port, recorder, stop, deadline):
        self.port = port
        self.recorder = recorder
        self.stop = stop
        self.deadline = deadline
        self.lock = threading.Lock()
        self.outcomes = collections.defaultdict(collections.Counter)
        self.most_sent = collections.Counter()   # kind -> most bytes sent before an answer or cut
        self.idle = []
        self.slow = []

    def note(self, kind, started, outcome, sent=0):
        self.recorder.add(started, "hostile " + kind, outcome, time.monotonic() - started)
        with self.lock:
            self.outcomes[kind][outcome] += 1
            self.most_sent[kind] = max(self.most_sent[kind], sent)

    # --- held connections ---------------------------------------------------------------------
    def hold(self):
        """Opens the idle and slowloris connections; they stay open until release()."""
        for _ in range(IDLE_CONNECTIONS):
            self.idle.append(socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_WAIT))
        for _ in range(SLOWLORIS_CONNECTIONS):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_WAIT)
            s.sendall(b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
            self.slow.append(s)

    def held(self):
        """{kind: (connections held, how many of them the service closed or answered)}."""
        return {"idle connection": (len(self.idle), closed_by_peer(self.idle)),
                "slowloris": (len(self.slow), closed_by_peer(self.slow))}

    def release(self):
        for s in self.idle + self.slow:
            s.close()
        self.idle, self.slow = [], []

    # --- loops --------------------------------------------------------------------------------
    def rounds(self, pause):
        for n in range(MAX_ROUNDS):
            if self.stop.is_set() or time.monotonic() >= self.deadline:
                return
            yield n
            self.stop.wait(pause)

    def burst_loop(self):
        client = Client(self.port, self.recorder)
        for n in self.rounds(1.0):
            self.chunk_extension_flood()
            self.trailer_flood()
            self.oversize_declared()
            self.oversize_chunked()
            self.subnet_flood(client, n)
            self.control_ids(client)
        client.close()

    def trickle_loop(self):
        for _ in self.rounds(1.0):
            self.trickled_header()

    # --- attacks ------------------------------------------------------------------------------
    def trickled_header(self):
        head = b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: "
        pieces = [head] + [b"a"] * (TRICKLE_BYTES - len(head)) + [b"\r\n\r\n"]
        self.send_pieces("header byte by byte > 8 KiB", pieces, pause=0.0005)

    def chunk_extension_flood(self):
        ext = b"1;" + b"e" * 4090 + b"\r\n{\r\n"
        pieces = [POST_CHUNKED] + [ext] * (FLOOD_BYTES // len(ext)) + [b"0\r\n\r\n"]
        self.send_pieces("chunk-extension flood", pieces)

    def trailer_flood(self):
        trailer = b"X-Trailer: " + b"t" * 4000 + b"\r\n"
        pieces = [POST_CHUNKED, b"2\r\n{}\r\n0\r\n"] + [trailer] * (FLOOD_BYTES // len(trailer)) + [b"\r\n"]
        self.send_pieces("trailer flood", pieces)

    def oversize_declared(self):
        head = (b"POST /peers HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                b"Content-Length: %d\r\n\r\n" % OVERSIZE_BYTES)
        self.send_pieces("oversize body (Content-Length)", [head] + [b" " * 65536] * (OVERSIZE_BYTES // 65536))

    def oversize_chunked(self):
        chunk = b"10000\r\n" + b" " * 65536 + b"\r\n"
        self.send_pieces("oversize body (chunked)",
                         [POST_CHUNKED] + [chunk] * (OVERSIZE_BYTES // 65536) + [b"0\r\n\r\n"])

    def subnet_flood(self, client, n):
        """A record just under the body limit: as many empty subnet ids as fit."""
        head = {"id": f"hostile-subnets-{n % 2}", "address": "10.9.9.9", "port": 9,
                "connected": True, "uptime": 1.0}
        text = json.dumps(head)[:-1] + ',"subnet_ids":['
        count = (BODY_LIMIT - len(text) - 4) // 3
        body = text + ",".join(['""'] * count) + "]}"
        status, _ = client.request("hostile subnet_ids flood", "POST", "/peers", body)
        with self.lock:
            self.outcomes["subnet_ids flood"][status] += 1
            self.most_sent["subnet_ids flood"] = len(body)

    def control_ids(self, client):
        for i, peer_id in enumerate(CONTROL_IDS):
            body = json.dumps({"id": peer_id, "address": "10.8.8.8", "port": 8, "connected": True})
            client.request("hostile control-character ids", "POST", "/peers", body)
            client.request("hostile control-character ids", "GET", peer_path(peer_id))
            if i % 2:
                client.request("hostile control-character ids", "DELETE", peer_path(peer_id))

    def send_pieces(self, kind, pieces, pause=0.0):
        """Sends `pieces` on a fresh connection until done, cut, answered early or out of time,
        then waits for the answer."""
        started = time.monotonic()
        sent = 0
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_WAIT)
        except OSError:
            self.note(kind, started, "refused")
            return
        with s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                for piece in pieces:
                    if self.stop.is_set() or time.monotonic() >= self.deadline:
                        return  # cut short by the end of the run: no outcome to report
                    s.sendall(piece)
                    sent += len(piece)
                    if readable(s):
                        break
                    if pause:
                        time.sleep(pause)
            except OSError:
                pass  # cut while sending: the answer, if any, is already on its way
            self.note(kind, started, read_status(s), sent)


def readable(s):
    return bool(select.select([s], [], [], 0)[0])


def read_status(s):
    """The status code of the answer on `s`, or what happened instead."""
    s.settimeout(ANSWER_WAIT)
    data = b""
    try:
        while b"\r\n" not in data and len(data) < 1024:
            piece = s.recv(1024)
            if not piece:
                return "closed without answer" if not data else "malformed answer"
            data += piece
    except TimeoutError:
        return "no answer in 5 s"
    except OSError:
        return "reset"
    parts = data.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else "malformed answer"


def closed_by_peer(sockets):
    """How many of the held sockets the service closed (or answered)."""
    count = 0
    for s in sockets:
        if readable(s):
            count += 1
    return count
