#!/usr/bin/python3
"""Where a crawl pass spends its time, measured on the installed programs (not run by ctest).

Runs crawl_bench.py for one WORKERS value and, in the middle of the crawl, records for SECONDS
with perf: uprobes on the daemon's crawl pass, its worker call, the blobs' deflate, the index
request, the log checkpoint and the storage lock's transactions, and every context switch of
the machine. Prints, per crawl pass, the time in each and how much of it the thread spent off
the CPU (waiting to run, or asleep); the storage lock's holds and waits, and the holds of the
checkpoint's last copy (writers held); and per program, its threads' CPU, time waiting to run
and time in uninterruptible sleep (disk), in cores.

The probes cost a few microseconds each, so pages/s is a little lower than crawl_bench's own.

Needs root (uprobes), perf (Debian package linux-perf) and what crawl_bench.py needs.

usage: crawl_probe.py PREFIX [--workers N] [--pages N] [--seconds S] [--scratch DIR]
"""

import argparse
import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GROUP = "tnprobe"

# Probe name -> the daemon's function, demangled: whole, or up to its parameters.
FUNCTIONS = {
    "pass": "lumbrake::process_thread::crawl_pass()",
    "worker": "lumbrake::process_thread::call_worker(",
    "deflate": "lumbrake::compress_version(",
    "index": "lumbrake::idxstorage::add_prepared(",
    "checkpoint": "lumbrake::checkpoint_crawl_log()",
    "begin": "lumbrake::storage_transaction::begin()",
    "commit": "lumbrake::storage_transaction::commit()",
    "txend": "lumbrake::storage_transaction::~storage_transaction()",
    "quiet": "lumbrake::storage_quiet::storage_quiet()",
    "unquiet": "lumbrake::storage_quiet::~storage_quiet()",
}
# Regions timed per pass, in the order printed; "begin" is the wait for the storage lock.
REGIONS = ["pass", "worker", "deflate", "begin", "hold", "index", "checkpoint"]
LABELS = {"begin": "lock wait", "hold": "lock held"}


def mangled_names(binary):
    """Demangled prefix -> mangled name of the daemon's text symbol (not a .cold part)."""
    def symbols(*flags):
        out = subprocess.run(["nm", "-p", "--defined-only", *flags, binary], check=True,
                             capture_output=True, text=True).stdout.splitlines()
        return [line.split(" ", 2) for line in out]
    found = {}
    for (_, kind, raw), (_, _, plain) in zip(symbols(), symbols("-C")):
        if kind not in "Tt" or raw.endswith(".cold"):
            continue
        for probe, prefix in FUNCTIONS.items():
            # The function itself, not a lambda defined in it.
            whole = plain == prefix if prefix.endswith(")") else (
                plain.startswith(prefix) and "{lambda" not in plain)
            if probe not in found and whole:
                found[probe] = raw
    missing = sorted(set(FUNCTIONS) - set(found))
    if missing:
        sys.exit("functions not found in %s: %s" % (binary, ", ".join(missing)))
    return found


def perf_probe(*args):
    subprocess.run(["perf", "probe", "-q", *args], check=True)


def add_probes(binary):
    if probes_present():
        perf_probe("-d", GROUP + ":*")
    for probe, raw in mangled_names(binary).items():
        for suffix in ("", "%return"):
            perf_probe("-x", binary, "--no-demangle", "-a",
                       "%s:%s=%s%s" % (GROUP, probe, raw, suffix))


def probes_present():
    out = subprocess.run(["perf", "probe", "-l"], capture_output=True, text=True).stdout
    return (GROUP + ":") in out


def record(prefix, args, data):
    """Starts the crawl, records SECONDS of it once every worker runs, waits for its end."""
    log = open(data + ".bench", "w")
    bench = subprocess.Popen([sys.executable, os.path.join(HERE, "crawl_bench.py"), prefix,
                              "--pages", str(args.pages), "--workers", str(args.workers),
                              "--scratch", args.scratch], stdout=log, stderr=subprocess.STDOUT)
    try:
        # omindex runs first; the crawl has begun once every worker process is up.
        while bench.poll() is None:
            workers = subprocess.run(["pgrep", "-c", "-x", "millhand"], capture_output=True,
                                     text=True).stdout.strip()
            if int(workers or 0) >= args.workers:
                break
            time.sleep(0.1)
        time.sleep(1.0)
        subprocess.run(["perf", "record", "-q", "-a", "-o", data, "-e", GROUP + ":*", "-e",
                        "sched:sched_switch", "--", "sleep", str(args.seconds)], check=True)
        bench.wait()
    finally:
        if bench.poll() is None:
            bench.kill()
    return open(data + ".bench").read()


SWITCH = re.compile(r"prev_comm=(.*?) prev_pid=(\d+) .*prev_state=(\S+) ==> "
                    r"next_comm=(.*?) next_pid=(\d+)")


def analyse(data):
    script = subprocess.run(["perf", "script", "-i", data, "-F", "tid,time,event,trace"],
                            check=True, capture_output=True, text=True).stdout
    active = collections.defaultdict(dict)  # tid -> region -> start
    spent = collections.Counter()           # region -> seconds
    count = collections.Counter()
    waiting = collections.Counter()         # region -> seconds runnable but not running
    asleep = collections.Counter()          # region -> seconds asleep
    holds, quiet = [], []
    off = {}                                # tid -> (since, state)
    running = {}                            # tid -> since
    cpu = collections.Counter()             # tid -> seconds on a CPU
    runq = collections.Counter()            # tid -> seconds waiting to run
    disk = collections.Counter()            # tid -> seconds in uninterruptible sleep
    comm = {}
    first = last = None
    for line in script.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        tid, at, event = int(parts[0]), float(parts[1].rstrip(":")), parts[2].rstrip(":")
        first = at if first is None else first
        last = at
        if event == "sched:sched_switch":
            m = SWITCH.search(line)
            prev, state, nxt = int(m.group(2)), m.group(3)[0], int(m.group(5))
            comm[prev], comm[nxt] = m.group(1), m.group(4)
            if prev in running:
                cpu[prev] += at - running.pop(prev)
            off[prev] = (at, state)
            running[nxt] = at
            if nxt in off:
                since, was = off.pop(nxt)
                gap = at - since
                if was == "R":
                    runq[nxt] += gap
                elif was == "D":
                    disk[nxt] += gap
                for region in active[nxt]:
                    (waiting if was == "R" else asleep)[region] += gap
            continue
        name = event.split(":", 1)[1]
        returned = name.endswith("__return")
        probe = name[:-len("__return")] if returned else name
        regions = active[tid]
        if probe in ("pass", "worker", "deflate", "index", "checkpoint", "begin"):
            if not returned:
                regions[probe] = at
            elif probe in regions:
                spent[probe] += at - regions.pop(probe)
                count[probe] += 1
            if probe == "begin" and returned:
                regions["hold"] = at
        elif probe in ("commit", "txend") and returned and "hold" in regions:
            holds.append(at - regions["hold"])
            spent["hold"] += at - regions.pop("hold")
            count["hold"] += 1
        elif probe == "quiet" and returned:
            regions["quiet"] = at
        elif probe == "unquiet" and not returned and "quiet" in regions:
            quiet.append(at - regions.pop("quiet"))
    window = last - first
    return dict(window=window, spent=spent, count=count, waiting=waiting, asleep=asleep,
                holds=holds, quiet=quiet, cpu=cpu, runq=runq, disk=disk, comm=comm)


def report(r):
    w, passes = r["window"], max(1, r["count"]["pass"])
    print("%.2f s recorded, %d crawl passes (%.0f a second)" % (w, passes, passes / w))
    print("per pass, ms          time  waiting to run  asleep")
    for region in REGIONS:
        print("  %-12s %10.3f %15.3f %7.3f" % (
            LABELS.get(region, region), 1000 * r["spent"][region] / passes,
            1000 * r["waiting"][region] / passes, 1000 * r["asleep"][region] / passes))
    holds = sorted(r["holds"])
    if holds:
        held = sum(holds) + sum(r["quiet"])
        print("storage lock: %d transactions, held %.3f ms each (p50 %.3f, p99 %.3f), busy "
              "%.0f%% of the time; waited for %.2f s in all" % (
                  len(holds), 1000 * statistics.mean(holds), 1000 * holds[len(holds) // 2],
                  1000 * holds[int(len(holds) * 0.99)], 100 * held / w, r["spent"]["begin"]))
    quiet = sorted(r["quiet"])
    print("checkpoint's last copies (writers held): %d, %.1f ms in all%s" % (
        len(quiet), 1000 * sum(quiet),
        (", %.1f-%.1f ms each" % (1000 * quiet[0], 1000 * quiet[-1])) if quiet else ""))
    print("threads by program, in cores: CPU, waiting to run, disk")
    programs = collections.defaultdict(list)
    for tid in set(r["cpu"]) | set(r["runq"]):
        if tid:
            programs[r["comm"].get(tid, "?")].append(tid)
    for name, tids in sorted(programs.items(), key=lambda p: -sum(r["cpu"][t] for t in p[1])):
        used = sum(r["cpu"][t] for t in tids) / w
        if used < 0.05:
            continue
        busiest = sorted((r["cpu"][t] / w for t in tids), reverse=True)[:8]
        print("  %-12s %2d threads %5.2f %5.2f %5.2f   busiest: %s" % (
            name, len(tids), used, sum(r["runq"][t] for t in tids) / w,
            sum(r["disk"][t] for t in tids) / w, " ".join("%.2f" % b for b in busiest)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("prefix")
    ap.add_argument("--workers", type=int, default=8)
    ap.add_argument("--pages", type=int, default=12000)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--scratch", default="/tmp/trawlnest-crawl-probe")
    args = ap.parse_args()
    binary = os.path.join(os.path.abspath(args.prefix), "bin", "trawlnestd")
    add_probes(binary)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "perf.data")
            print(record(args.prefix, args, data), end="")
            report(analyse(data))
    finally:
        perf_probe("-d", GROUP + ":*")


if __name__ == "__main__":
    main()
