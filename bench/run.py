#!/usr/bin/env python3
"""Link benchmark: ka on Mach-O objects against gold and GNU ld on ELF objects
compiled from the same sources.

    run.py --ka BUILD/ka --runner BUILD/tests/karunner [--sizes 100,1000,5000]
           [--reps 5] [--seed 1] [--work DIR] [--readme bench/README.md]

For every size it writes the program (gen.py), compiles it twice (objects.mk,
in parallel), then links it with each linker: one warm-up link, then --reps
timed links under `/usr/bin/time -v`. It reports the median wall time, the
median user+sys CPU time and the median peak resident memory, with the ratios
of ka to gold. Every linked program is then run (the ELF ones natively, the
Mach-O one under the test runner) and must exit with status 0 and print the
same checksum. One more ka link with -print_statistics gives its phase times.

The exit status is 0 when every link and every run succeeded and all
checksums agree, 1 otherwise.
"""
import argparse
import datetime
import os
import re
import shlex
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME = "/usr/bin/time"


def log(text):
    print(text, flush=True)


def generate_and_build(size, seed, work, jobs):
    pdir = os.path.join(work, "n%d" % size)
    subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), "--units", str(size), "--seed", str(seed),
                    "--out", os.path.join(pdir, "src")], check=True)
    t0 = time.monotonic()
    subprocess.run(["make", "-s", "-f", os.path.join(HERE, "objects.mk"), "DIR=" + pdir, "-j%d" % jobs], check=True)
    log("  compiled in %.1f s" % (time.monotonic() - t0))
    names = sorted(f[:-2] for f in os.listdir(os.path.join(pdir, "src")) if f.endswith(".c"))
    os.makedirs(os.path.join(pdir, "out"), exist_ok=True)
    return pdir, names


def link_commands(args, names):
    """Command lines run in the program directory, with relative paths."""
    macho = ["macho/%s.o" % n for n in names]
    elf = ["elf/%s.o" % n for n in names]
    return [
        ("ka", [args.ka, "-arch", "x86_64", "-static", "-e", "_start", "-o", "out/ka.out"] + macho, "out/ka.out"),
        ("gold", ["ld.gold", "-static", "-e", "_start", "-o", "out/gold.out"] + elf, "out/gold.out"),
        ("bfd", ["ld.bfd", "-static", "-e", "_start", "-o", "out/bfd.out"] + elf, "out/bfd.out"),
    ]


def parse_time_report(path):
    fields = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().rpartition(": ")
            fields[key] = value
    return {
        "cpu": float(fields["User time (seconds)"]) + float(fields["System time (seconds)"]),
        "rss_kb": int(fields["Maximum resident set size (kbytes)"]),
    }


def timed_link(pdir, cmd, output):
    """One link under /usr/bin/time -v.

    Peak resident memory comes from the time report. Wall time is measured
    here and user+sys time is read from the rusage of the timed process (the
    same figures the report prints, without its 10 ms rounding); both include
    the small cost of /usr/bin/time itself, the same for every linker.
    """
    target = os.path.join(pdir, output)
    if os.path.exists(target):
        os.remove(target)
    report = os.path.join(pdir, "out", "time.txt")
    messages = os.path.join(pdir, "out", "messages.txt")
    with open(messages, "w") as sink:
        t0 = time.perf_counter()
        proc = subprocess.Popen([TIME, "-v", "-o", report] + cmd, cwd=pdir, stdin=subprocess.DEVNULL,
                                stdout=sink, stderr=sink)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t0
        proc.returncode = os.waitstatus_to_exitcode(status)
    with open(messages) as f:
        text = f.read()
    if proc.returncode != 0:
        return None, text
    m = parse_time_report(report)
    m["cpu"] = usage.ru_utime + usage.ru_stime
    m["wall"] = wall
    return m, text


def failure_summary(text):
    """The failure lines of a linker's messages, warnings left out."""
    lines = [l for l in text.strip().splitlines() if "warning:" not in l]
    return "\n".join(lines[-6:]) or "\n".join(text.strip().splitlines()[-3:])


def run_program(args, pdir, name, output):
    path = os.path.join(pdir, output)
    cmd = [args.runner, path] if name == "ka" else [path]
    try:
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    if proc.returncode != 0:
        return None, "exit status %d: %s" % (proc.returncode, proc.stderr.strip()[:300])
    m = re.fullmatch(r"checksum ([0-9a-f]{16})\n", proc.stdout)
    if not m:
        return None, "unexpected output %r" % proc.stdout[:200]
    return m.group(1), ""


def ka_statistics(args, pdir, names):
    cmd = link_commands(args, names)[0][1] + ["-print_statistics"]
    proc = subprocess.run(cmd, cwd=pdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = [l for l in proc.stderr.splitlines() if "warning:" not in l]
    return lines if proc.returncode == 0 else []


def fmt_ms(s):
    return "%.1f" % (s * 1000.0)


def fmt_mb(kb):
    return "%.1f" % (kb / 1024.0)


def bench_size(args, size):
    log("== %d units" % size)
    pdir, names = generate_and_build(size, args.seed, args.work, args.jobs)
    reps = args.reps
    result = {"size": size, "units": len(names), "linkers": {}, "problems": [], "stats": []}
    for name, cmd, output in link_commands(args, names):
        m, err = timed_link(pdir, cmd, output)  # warm-up
        if m is None:
            first = failure_summary(err)
            result["problems"].append("%s failed to link:\n%s" % (name, first))
            log("  %-5s link failed:\n%s" % (name, first))
            continue
        runs = []
        for _ in range(reps):
            m, err = timed_link(pdir, cmd, output)
            if m is None:
                result["problems"].append("%s failed on a repeated link" % name)
                break
            runs.append(m)
        if not runs:
            continue
        checksum, why = run_program(args, pdir, name, output)
        entry = {
            "wall": statistics.median(r["wall"] for r in runs),
            "cpu": statistics.median(r["cpu"] for r in runs),
            "rss_kb": statistics.median(r["rss_kb"] for r in runs),
            "size": os.path.getsize(os.path.join(pdir, output)),
            "checksum": checksum,
        }
        if checksum is None:
            result["problems"].append("%s output did not run: %s" % (name, why))
        result["linkers"][name] = entry
        log("  %-5s wall %8s ms  cpu %8s ms  rss %7s MB  %s" % (
            name, fmt_ms(entry["wall"]), fmt_ms(entry["cpu"]), fmt_mb(entry["rss_kb"]),
            ("checksum " + checksum) if checksum else "RUN FAILED: " + why))
    sums = {e["checksum"] for e in result["linkers"].values() if e["checksum"]}
    if len(sums) > 1:
        result["problems"].append("checksums differ: " + ", ".join(
            "%s %s" % (n, e["checksum"]) for n, e in result["linkers"].items()))
    if "ka" in result["linkers"]:
        result["stats"] = ka_statistics(args, pdir, names)
    return result


def machine_line():
    cpu = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = "load average %.1f" % os.getloadavg()[0]
    return "%d cores (nproc), %s, %s, %s" % (os.cpu_count() or 0, cpu, load,
                                              datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))


def ratio(a, b):
    return "%.2f" % (a / b) if b else "-"


def report(args, results):
    out = ["Machine: %s. Seed %d, median of %d links after one warm-up link." % (machine_line(), args.seed, args.reps), ""]
    out.append("| units | linker | wall ms | user+sys ms | cpu/wall | peak RSS MB | output KB | checksum |")
    out.append("|---:|---|---:|---:|---:|---:|---:|---|")
    for r in results:
        for name in ("ka", "gold", "bfd"):
            e = r["linkers"].get(name)
            if e is None:
                out.append("| %d | %s | failed | | | | | |" % (r["size"], name))
                continue
            out.append("| %d | %s | %s | %s | %.2f | %s | %d | %s |" % (
                r["size"], name, fmt_ms(e["wall"]), fmt_ms(e["cpu"]), e["cpu"] / e["wall"] if e["wall"] else 0,
                fmt_mb(e["rss_kb"]), e["size"] // 1024, e["checksum"] or "did not run"))
    out.append("")
    out.append("Ratios of ka to gold (below 1 means ka is ahead):")
    out.append("")
    out.append("| units | wall | user+sys | peak RSS |")
    out.append("|---:|---:|---:|---:|")
    for r in results:
        k, g = r["linkers"].get("ka"), r["linkers"].get("gold")
        if k and g:
            out.append("| %d | %s | %s | %s |" % (r["size"], ratio(k["wall"], g["wall"]), ratio(k["cpu"], g["cpu"]),
                                                 ratio(k["rss_kb"], g["rss_kb"])))
        else:
            out.append("| %d | - | - | - |" % r["size"])
    for r in results:
        if r["stats"]:
            out.append("")
            out.append("ka -print_statistics, %d units:" % r["size"])
            out.append("")
            out.append("```")
            out.extend(r["stats"])
            out.append("```")
    problems = [(r["size"], p) for r in results for p in r["problems"]]
    if problems:
        out.append("")
        out.append("Problems:")
        out.append("")
        for size, p in problems:
            out.append("- %d units: %s" % (size, p.replace("\n", "\n  ")))
    return "\n".join(out) + "\n", not problems


def update_readme(path, text):
    begin, end = "<!-- figures:begin -->", "<!-- figures:end -->"
    with open(path) as f:
        content = f.read()
    i, j = content.find(begin), content.find(end)
    if i < 0 or j < i:
        raise SystemExit("run.py: %s lacks the figures markers" % path)
    content = content[:i + len(begin)] + "\n" + text + content[j:]
    with open(path, "w") as f:
        f.write(content)


def main():
    ap = argparse.ArgumentParser(description="Link benchmark: ka against gold and GNU ld.")
    ap.add_argument("--ka", required=True)
    ap.add_argument("--runner", required=True, help="the test runner for linked x86_64 Mach-O programs")
    ap.add_argument("--sizes", default="100,1000,5000")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--work", default=os.path.join(HERE, "..", "build", "bench"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--readme", help="replace the figures block of this file with the report")
    args = ap.parse_args()
    args.ka = os.path.abspath(args.ka)
    args.runner = os.path.abspath(args.runner)
    args.work = os.path.abspath(args.work)
    for tool in (TIME, args.ka, args.runner):
        if not os.access(tool, os.X_OK):
            raise SystemExit("run.py: %s is missing" % tool)
    results = [bench_size(args, int(s)) for s in args.sizes.split(",")]
    text, ok = report(args, results)
    with open(os.path.join(args.work, "results.md"), "w") as f:
        f.write(text)
    log("")
    log(text)
    if args.readme:
        update_readme(args.readme, text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
