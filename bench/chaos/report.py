# The printed summary of a chaos run: answers by status per endpoint class, readers' latency per
# phase, the service's memory, whether it survived and stopped cleanly, the hostile clients'
# outcomes and the agreement between Redis and the table after recovery.

import collections
import datetime
import re

from load import HTTP_TIMEOUT, READ_CLASSES


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else None


def ms(seconds):
    return "-" if seconds is None else f"{seconds * 1000:.1f}"


def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.1f}"


def print_statuses(samples):
    print("answers by status (per endpoint class)")
    by_class = collections.defaultdict(collections.Counter)
    for _, klass, status, _ in samples:
        by_class[klass][status] += 1
    for klass in sorted(by_class):
        counts = by_class[klass]
        text = "  ".join(f"{status}: {n}" for status, n in
                         sorted(counts.items(), key=lambda item: (isinstance(item[0], str), str(item[0]))))
        print(f"  {klass:<40} {sum(counts.values()):>7}   {text}")


def read_times(samples, start, end):
    """Readers' (seconds taken, failed) for requests started in [start, end)."""
    return [(HTTP_TIMEOUT if status == "timeout" else took, not (isinstance(status, int) and status < 500))
            for started, klass, status, took in samples
            if klass in READ_CLASSES and start <= started < end]


def print_latency(samples, phases):
    print(f"readers' latency per phase (GET classes; a timeout counts as {HTTP_TIMEOUT:.0f} s; "
          "'on': while the fault was on)")
    print(f"  {'phase':<22} {'window s':>11} {'reads':>7} {'p50 ms':>8} {'p99 ms':>9} {'p99 on':>9}"
          f" {'max ms':>9} {'5xx/err':>8}  fault")
    for name, start, healed, end, note in phases:
        reads = read_times(samples, start, end)
        times = [took for took, _ in reads]
        on = [took for took, _ in read_times(samples, start, healed)]
        print(f"  {name:<22} {start:>5.1f}-{end:<5.1f} {len(reads):>7} {ms(percentile(times, 0.5)):>8}"
              f" {ms(percentile(times, 0.99)):>9} {ms(percentile(on, 0.99)):>9}"
              f" {ms(max(times) if times else None):>9} {sum(1 for _, bad in reads if bad):>8}  {note}")


def print_memory(rss):
    print(f"service RSS (VmRSS, sampled every 0.25 s): start {mib(rss['start'])} MiB, "
          f"peak {mib(rss['peak'])} MiB, end {mib(rss['end'])} MiB")


def print_survival(survival):
    if survival["alive"]:
        print("service: survived every phase")
    else:
        print(f"service: DIED during the run, exit status {survival['status']}; last log lines:")
        for line in survival["log"]:
            print("    " + line)
    stop = survival.get("stop")
    if stop:
        print(f"  SIGTERM with the hostile connections still held: {stop}")


def print_hostile(hostile, held):
    print("hostile clients")
    for kind in sorted(hostile.outcomes):
        outcome = ", ".join(f"{k}: {n}" for k, n in hostile.outcomes[kind].items())
        print(f"  {kind:<34} {outcome}  (largest send {hostile.most_sent[kind] / 1024:.0f} KiB)")
    for kind, (count, closed) in held.items():
        print(f"  {kind:<34} {count} held for the run, closed or answered by the service: {closed}")


def print_log_findings(findings):
    print(f"service log: {findings['lines']} lines, {findings['forged']} forged by a peer id "
          f"(a line starting with text from an id), lines mentioning Redis or the store: {findings['errors']}")


def print_store(check, phases, t0_wall):
    print("store after recovery (GET /peers against GET peer:<id>)")
    if "error" in check and "agree" not in check:
        print(f"  not checked: {check['error']}")
        return
    print(f"  {check['peers']} peers in the table ({check['connected']} connected): "
          f"{check['agree']} agree, {check['disagree']} disagree")
    for kind, n in sorted(check["kinds"].items()):
        print(f"    {kind}: {n}; by when the table last changed the record: "
              + last_writes(check["last_writes"], kind, phases, t0_wall))
        for example_kind, example in check["examples"]:
            if example_kind == kind:
                print(f"      e.g. {example[:200]}")
    if "stray_keys" in check:
        print(f"  peer:* keys of ids not in the table: {check['stray_keys']}")
    print(f"  GET /peers/{{id}} of connected peers answering other than the table: "
          f"{check['stale_lookups']} of {check['lookups']}")
    for example in check["lookup_examples"]:
        print(f"    e.g. {example}")
    if "error" in check:
        print(f"  check cut short: {check['error']}")


def seconds_since(t0_wall, last_seen):
    """`last_seen` (RFC 3339, nanoseconds) as seconds since the run's start."""
    text = re.sub(r"(\.\d{6})\d+", r"\1", last_seen)
    return datetime.datetime.fromisoformat(text).timestamp() - t0_wall


def last_writes(stamps, kind, phases, t0_wall):
    """How many records of `kind` the table last changed in each phase (fault on, or after)."""
    where = collections.Counter()
    for stamp_kind, last_seen in stamps:
        if stamp_kind != kind:
            continue
        at = seconds_since(t0_wall, last_seen)
        label = "before the run"
        for name, start, healed, end, _ in phases:
            if start <= at:
                if healed == start:
                    label = name
                else:
                    label = f"{name}, fault on" if at < healed else f"{name}, after it healed"
        where[label] += 1
    return "; ".join(f"{label}: {n}" for label, n in where.items())
