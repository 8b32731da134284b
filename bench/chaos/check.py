# After the faults: does what Redis holds agree with the service's table? Every POST writes the
# merged record through to peer:<id>, and DELETE (or the sweep) marks a peer disconnected and deletes
# that copy. So for every peer in GET /peers: a connected peer must have a stored copy equal to the
# table's record (connection_age_seconds aside: the sweep refreshes it in the table only); a
# disconnected one must have none (removed) or an equal one (posted disconnected). A stale copy
# always differs, in last_seen at least. Also counts peer:* keys of ids the table does not hold,
# and lookups (GET /peers/{id}, which read Redis first) that answer other than the table's record.

import json

from load import Client, Recorder, peer_path
from resp import Redis, RedisError

NOT_FOLLOWED = {"connection_age_seconds"}
EXAMPLES = 5
EXAMPLES_PER_KIND = 2
MAX_SCAN_STEPS = 10_000


def comparable(record):
    return {k: v for k, v in record.items() if k not in NOT_FOLLOWED}


def differing_fields(table, stored):
    a, b = comparable(table), comparable(stored)
    return sorted(k for k in a.keys() | b.keys() if a.get(k) != b.get(k))


def short(record, fields):
    return ", ".join(f"{k}={str(record.get(k))[:30]}" for k in fields[:4])


def check_store(service_port, redis_port):
    client = Client(service_port, Recorder())
    status, body = client.request("check", "GET", "/peers")
    if status != 200:
        client.close()
        return {"error": f"GET /peers answered {status}"}
    table = json.loads(body)
    redis = Redis(redis_port, timeout=5.0)
    result = {"peers": len(table), "connected": sum(1 for p in table if p["connected"]),
              "agree": 0, "disagree": 0, "examples": [], "kinds": {}, "last_writes": [],
              "lookups": 0, "stale_lookups": 0, "lookup_examples": []}

    def disagree(peer, kind, text):
        result["disagree"] += 1
        result["last_writes"].append((kind, peer["last_seen"]))
        result["kinds"][kind] = result["kinds"].get(kind, 0) + 1
        if sum(1 for k, _ in result["examples"] if k == kind) < EXAMPLES_PER_KIND:
            result["examples"].append((kind, text))

    try:
        for peer in table:
            raw = redis.call("GET", "peer:" + peer["id"])
            name = repr(peer["id"])
            state = "connected" if peer["connected"] else "disconnected"
            if peer["connected"]:
                check_lookup(client, peer, result)
            if raw is None:
                if peer["connected"]:
                    disagree(peer, "connected, no stored copy", f"{name}: no copy in Redis")
                else:
                    result["agree"] += 1
                continue
            stored = json.loads(raw)
            fields = differing_fields(peer, stored)
            if fields:
                disagree(peer, f"{state}, stored copy differs",
                         f"{name}: differs in {', '.join(fields)} "
                         f"(table {short(peer, fields)}; Redis {short(stored, fields)})")
            else:
                result["agree"] += 1
        result["stray_keys"] = stray_keys(redis, {p["id"] for p in table})
    except RedisError as fault:
        result["error"] = f"Redis: {fault}"
    finally:
        redis.close()
        client.close()
    return result


def check_lookup(client, peer, result):
    status, body = client.request("check", "GET", peer_path(peer["id"]))
    result["lookups"] += 1
    answered = json.loads(body) if status == 200 else None
    if answered is None or differing_fields(peer, answered):
        result["stale_lookups"] += 1
        if len(result["lookup_examples"]) < EXAMPLES:
            what = status if answered is None else ", ".join(differing_fields(peer, answered))
            result["lookup_examples"].append(f"{peer['id']!r}: {what}")


def stray_keys(redis, ids):
    """peer:* keys whose id is not in the table (SCAN, bounded)."""
    cursor, count = b"0", 0
    for _ in range(MAX_SCAN_STEPS):
        cursor, keys = redis.call("SCAN", cursor, "MATCH", "peer:*", "COUNT", 500)
        count += sum(1 for k in keys if k[5:].decode(errors="surrogateescape") not in ids)
        if cursor == b"0":
            break
    return count
