#!/usr/bin/env python3
"""Link benchmark: ka on Mach-O objects against gold and GNU ld on ELF objects
compiled from the same sources.

    run.py --ka BUILD/release/ka --runner BUILD/tests/karunner
           [--sizes one,100,1000,5000,dense5000,20000] [--dynamic-sizes 100,5000,dense5000]
           [--gold-sizes one,100,1000,5000,dense5000,20000] [--bfd-sizes one,100,1000,5000]
           [--reps 7] [--seed 1]
           [--work DIR] [--readme bench/README.md]

For every size it writes the program (gen.py), compiles it (objects.mk, in
parallel), then links it in each kind:
  - static: the units and start.c, with ka, gold (for --gold-sizes, by
    default every size) and GNU ld (for --bfd-sizes);
  - pie (--dynamic-sizes): the units, dyn/commons.c and dyn/main.c into a
    position-independent main executable that calls puts and exit in the
    system library (ka: libBasal; gold -pie: the host's libc.so.6);
  - dylib (--dynamic-sizes): the units and dyn/commons.c into a dynamic
    library (ka -dylib; gold -shared).
The size "one" is the one-object program: one unit and start.c compiled as a
single translation unit; "denseN" is the symbol-dense program of N units
(gen.py --shape dense), a size of its own.

Each linker gets one warm-up link, run under `/usr/bin/time -v` for its peak
resident memory, then --reps timed links, each started directly and reaped
with wait4 (its rusage gives the CPU time), interleaved (ka, gold, bfd, ka,
gold, ...) so that every linker sees the same load. The report gives the
median wall time with its spread (the smallest and largest run), the median
user+sys CPU time, the peak resident memory, the ratios of ka to gold, ka's time and memory
per unit, and the load average while each size ran.

Every linked program is then run and must exit with status 0 and print the
same checksum as the others of its size: the ELF ones natively, the Mach-O
ones under the test runner. A dylib is run through a small main executable
(dyn/main.c) linked against it, by the same linker, outside the timing.
One more ka link of each kind with -print_statistics gives its phase times.

The exit status is 0 when every link and every run succeeded and all
checksums agree, 1 otherwise.
"""
import argparse
import datetime
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME = "/usr/bin/time"
LLVM_MC = "/usr/lib/llvm-14/bin/llvm-mc"
# The host's C library and loader, for gold's dynamic links.
LIBC = "/lib/x86_64-linux-gnu/libc.so.6"
ELF_INTERP = "/lib64/ld-linux-x86-64.so.2"
# The install name of the benchmark's dylib and of the system library.
UNITS_INSTALL_NAME = "/opt/bench/libunits.dylib"
BASAL_INSTALL_NAME = "/usr/lib/libBasal.B.dylib"
KINDS = ("static", "pie", "dylib")


def log(text):
    print(text, flush=True)


def size_label(size):
    if size == "one":
        return "1 object"
    return "%s dense" % size[5:] if is_dense(size) else str(size)


def is_dense(size):
    return size.startswith("dense")


def units_of(size):
    if size == "one":
        return 1
    return int(size[5:]) if is_dense(size) else int(size)


def generate_and_build(args, size, dynamic):
    pdir = os.path.join(args.work, "one" if size == "one" else "n%s" % size)
    subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), "--units", str(units_of(size)),
                    "--shape", "dense" if is_dense(size) else "mixed",
                    "--seed", str(args.seed), "--out", os.path.join(pdir, "src")], check=True)
    t0 = time.monotonic()
    cmd = ["make", "-s", "-f", os.path.join(HERE, "objects.mk"), "DIR=" + pdir, "-j%d" % args.jobs]
    if dynamic:
        cmd.append("DYNAMIC=1")
    if size not in args.gold_sizes and size not in args.bfd_sizes:
        cmd.append("NO_ELF=1")
    subprocess.run(cmd, check=True)
    log("  compiled in %.1f s" % (time.monotonic() - t0))
    if size == "one":
        names = ["one/one"]
    else:
        names = sorted(f[:-2] for f in os.listdir(os.path.join(pdir, "src")) if f.endswith(".c"))
    os.makedirs(os.path.join(pdir, "out"), exist_ok=True)
    return pdir, names


def make_basal(args):
    """The system library for ka's dynamic links, made from the test runner's
    declarations: -L<dir> -lBasal finds it."""
    bdir = os.path.join(args.work, "basal")
    os.makedirs(bdir, exist_ok=True)
    obj = os.path.join(bdir, "basal.o")
    lib = os.path.join(bdir, "libBasal.dylib")
    src = os.path.join(HERE, "..", "tests", "inputs", "runner", "basal.s")
    subprocess.run([LLVM_MC, "-triple=x86_64-none-macho", "-filetype=obj", src, "-o", obj], check=True)
    subprocess.run([args.ka, "-dylib", "-arch", "x86_64", "-install_name", BASAL_INSTALL_NAME,
                    "-tarnos_version_min", "10.8", obj, "-o", lib], check=True)
    return bdir


def link_commands(args, size, kind, names):
    """(linker, command, output) for the timed links of one kind, run in the
    program directory with relative paths. Objects come in the same order on
    every command line."""
    units = [n for n in names if n != "start"]
    if kind == "static":
        macho = ["macho/%s.o" % n for n in names]
        elf = ["elf/%s.o" % n for n in names]
        cmds = [("ka", [args.ka, "-arch", "x86_64", "-static", "-e", "_start", "-o", "out/ka.out"] + macho,
                 "out/ka.out")]
        if size in args.gold_sizes:
            cmds.append(("gold", ["ld.gold", "-static", "-e", "_start", "-o", "out/gold.out"] + elf, "out/gold.out"))
        if size in args.bfd_sizes:
            cmds.append(("bfd", ["ld.bfd", "-static", "-e", "_start", "-o", "out/bfd.out"] + elf, "out/bfd.out"))
        return cmds
    ka_dynamic = [args.ka, "-arch", "x86_64", "-tarnos_version_min", "10.8", "-L" + args.basal, "-lBasal", "-Z"]
    if kind == "pie":
        macho = ["macho/%s.o" % n for n in units] + ["macho/dyn/commons.o", "macho/dyn/main.o"]
        pic = ["pic/%s.o" % n for n in units] + ["pic/dyn/commons.o", "pic/dyn/main.o"]
        return [
            ("ka", ka_dynamic + ["-pie", "-o", "out/ka_pie.out"] + macho, "out/ka_pie.out"),
            ("gold", ["ld.gold", "-pie", "-e", "main", "--dynamic-linker", ELF_INTERP, "-o", "out/gold_pie.out"]
             + pic + [LIBC], "out/gold_pie.out"),
        ]
    macho = ["macho/%s.o" % n for n in units] + ["macho/dyn/commons.o"]
    pic = ["pic/%s.o" % n for n in units] + ["pic/dyn/commons.o"]
    return [
        ("ka", ka_dynamic + ["-dylib", "-install_name", UNITS_INSTALL_NAME, "-o", "out/ka_libunits.dylib"] + macho,
         "out/ka_libunits.dylib"),
        ("gold", ["ld.gold", "-shared", "-soname", "libunits.so", "-o", "out/libunits.so"] + pic + [LIBC],
         "out/libunits.so"),
    ]


def timed_link(pdir, cmd, output, memory=False):
    """One link, started directly and reaped with wait4.

    Wall time is measured here around the start and the reaping of the
    linker; user+sys time comes from the rusage of the linker's own process.
    (A wrapper such as /usr/bin/time is not timed: starting it cost several
    milliseconds on its own, more than a small link.)

    The peak resident memory of a process started from this one counts this
    one's memory too (the child shares it until it runs the linker), so with
    `memory` the link runs under /usr/bin/time -v instead, a small process,
    and the result holds its report's peak memory and no times.
    """
    target = os.path.join(pdir, output)
    if os.path.exists(target):
        os.remove(target)
    messages = os.path.join(pdir, "out", "messages.txt")
    report = os.path.join(pdir, "out", "time.txt")
    if memory:
        cmd = [TIME, "-v", "-o", report] + cmd
    with open(messages, "w") as sink:
        t0 = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=pdir, stdin=subprocess.DEVNULL, stdout=sink, stderr=sink)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t0
        proc.returncode = os.waitstatus_to_exitcode(status)
    with open(messages) as f:
        text = f.read()
    if proc.returncode != 0:
        return None, text
    if memory:
        with open(report) as f:
            fields = dict(line.strip().rpartition(": ")[::2] for line in f if ": " in line)
        return {"rss_kb": int(fields["Maximum resident set size (kbytes)"])}, text
    return {"cpu": usage.ru_utime + usage.ru_stime, "wall": wall}, text


def failure_summary(text):
    """The failure lines of a linker's messages, warnings left out."""
    lines = [l for l in text.strip().splitlines() if "warning:" not in l]
    return "\n".join(lines[-6:]) or "\n".join(text.strip().splitlines()[-3:])


def program_to_run(args, pdir, kind, name, output):
    """The command that runs what one link made, or (None, why). A dylib is
    run through dyn/main.c linked against it."""
    path = os.path.join(pdir, output)
    if kind != "dylib":
        return ([args.runner, path] if name == "ka" else [path]), ""
    if name == "ka":
        main = os.path.join(pdir, "out", "ka_dylib_main.out")
        cmd = [args.ka, "-arch", "x86_64", "-tarnos_version_min", "10.8", "-L" + args.basal, "-lBasal", "-Z",
               "-o", main, os.path.join(pdir, "macho/dyn/main.o"), path]
        run = [args.runner, "--dylib", UNITS_INSTALL_NAME + "=" + path, main]
    else:
        main = os.path.join(pdir, "out", "gold_dylib_main.out")
        cmd = ["ld.gold", "-pie", "-e", "main", "--dynamic-linker", ELF_INTERP, "-rpath", "$ORIGIN", "-o", main,
               os.path.join(pdir, "pic/dyn/main.o"), path, LIBC]
        run = [main]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        return None, "its main executable did not link: " + failure_summary(proc.stdout)
    return run, ""


def run_program(args, pdir, kind, name, output):
    cmd, why = program_to_run(args, pdir, kind, name, output)
    if cmd is None:
        return None, why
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


def ka_statistics(pdir, cmd):
    proc = subprocess.run(cmd + ["-print_statistics"], cwd=pdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    lines = [l for l in proc.stderr.splitlines() if "warning:" not in l]
    return lines if proc.returncode == 0 else []


def fmt_ms(s):
    return "%.1f" % (s * 1000.0)


def fmt_mb(kb):
    return "%.1f" % (kb / 1024.0)


def bench_kind(args, size, kind, pdir, names, result):
    cmds = link_commands(args, size, kind, names)
    live = []
    for name, cmd, output in cmds:
        m, err = timed_link(pdir, cmd, output, memory=True)  # warm-up, which gives the peak memory
        if m is None:
            first = failure_summary(err)
            result["problems"].append("%s %s failed to link:\n%s" % (kind, name, first))
            log("  %-6s %-5s link failed:\n%s" % (kind, name, first))
            continue
        live.append((name, cmd, output, [], m["rss_kb"]))
    loads = [os.getloadavg()[0]]
    for _ in range(args.reps):
        for name, cmd, output, runs, _ in live:
            m, err = timed_link(pdir, cmd, output)
            if m is None:
                result["problems"].append("%s %s failed on a repeated link" % (kind, name))
                continue
            runs.append(m)
        loads.append(os.getloadavg()[0])
    entries = {}
    for name, cmd, output, runs, rss_kb in live:
        if not runs:
            continue
        checksum, why = run_program(args, pdir, kind, name, output)
        walls = [r["wall"] for r in runs]
        entry = {
            "wall": statistics.median(walls),
            "wall_min": min(walls),
            "wall_max": max(walls),
            "runs": len(runs),
            "cpu": statistics.median(r["cpu"] for r in runs),
            "rss_kb": rss_kb,
            "size": os.path.getsize(os.path.join(pdir, output)),
            "checksum": checksum,
        }
        if checksum is None:
            result["problems"].append("%s %s output did not run: %s" % (kind, name, why))
        entries[name] = entry
        log("  %-6s %-5s wall %8s ms (%s-%s)  cpu %8s ms  rss %7s MB  %s" % (
            kind, name, fmt_ms(entry["wall"]), fmt_ms(entry["wall_min"]), fmt_ms(entry["wall_max"]),
            fmt_ms(entry["cpu"]), fmt_mb(entry["rss_kb"]),
            ("checksum " + checksum) if checksum else "RUN FAILED: " + why))
    result["linkers"][kind] = entries
    result["load"][kind] = (min(loads), max(loads))
    if "ka" in entries:
        result["stats"][kind] = ka_statistics(pdir, cmds[0][1])


class BusyLoad:
    """N processes that only spin, for measuring under load. On entry it
    waits (at most four minutes) until the one-minute load average has
    climbed to N - 0.5, since that average trails the processes."""

    def __init__(self, count):
        self.count = count
        self.procs = []

    def __enter__(self):
        if self.count <= 0:
            return self
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(self.count)]
        deadline = time.monotonic() + 240
        while os.getloadavg()[0] < self.count - 0.5 and time.monotonic() < deadline:
            time.sleep(2)
        log("  load: %d busy processes, load average %.1f" % (self.count, os.getloadavg()[0]))
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()
        self.procs = []
        return False


def bench_size(args, size):
    log("== %s" % size_label(size))
    dynamic = size in args.dynamic_sizes
    pdir, names = generate_and_build(args, size, dynamic)
    result = {"size": size, "units": units_of(size), "linkers": {}, "problems": [], "stats": {}, "load": {}}
    with BusyLoad(args.load):
        for kind in KINDS:
            if kind != "static" and not dynamic:
                continue
            bench_kind(args, size, kind, pdir, names, result)
    # Every program of one size computes the same checksum.
    sums = {(k, n): e["checksum"] for k, es in result["linkers"].items() for n, e in es.items() if e["checksum"]}
    if len(set(sums.values())) > 1:
        result["problems"].append("checksums differ: " + ", ".join(
            "%s %s %s" % (k, n, c) for (k, n), c in sorted(sums.items())))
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
    return "%d cores (nproc), %s, %s" % (os.cpu_count() or 0, cpu,
                                         datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))


def ratio(a, b):
    return "%.2f" % (a / b) if b else "-"


def report(args, results, load_at_start):
    out = ["Machine: %s. Seed %d; per linker one warm-up link, then %d timed links interleaved with the other "
           "linkers'; median, with the fastest and slowest run; peak memory from the warm-up link. "
           "Load average (1 min) %.1f at the start, %.1f at the end.%s" % (
               machine_line(), args.seed, args.reps, load_at_start, os.getloadavg()[0],
               " %d busy processes ran beside the links (--load)." % args.load if args.load > 0 else ""), ""]
    out.append("| units | kind | linker | wall ms | wall min-max | user+sys ms | peak RSS MB | output KB | load | "
               "checksum |")
    out.append("|---:|---|---|---:|---:|---:|---:|---:|---:|---|")
    for r in results:
        for kind in KINDS:
            entries = r["linkers"].get(kind)
            if entries is None:
                continue
            lo, hi = r["load"].get(kind, (0, 0))
            for name in ("ka", "gold", "bfd"):
                e = entries.get(name)
                if e is None:
                    if (name == "ka" or name == "gold" and (kind != "static" or r["size"] in args.gold_sizes)
                            or name == "bfd" and kind == "static" and r["size"] in args.bfd_sizes):
                        out.append("| %s | %s | %s | failed | | | | | | |" % (size_label(r["size"]), kind, name))
                    continue
                out.append("| %s | %s | %s | %s | %s-%s | %s | %s | %d | %.0f-%.0f | %s |" % (
                    size_label(r["size"]), kind, name, fmt_ms(e["wall"]), fmt_ms(e["wall_min"]),
                    fmt_ms(e["wall_max"]), fmt_ms(e["cpu"]), fmt_mb(e["rss_kb"]), e["size"] // 1024, lo, hi,
                    e["checksum"] or "did not run"))
    out.append("")
    out.append("Ratios of ka to gold (below 1 means ka is ahead; wall also from the fastest runs):")
    out.append("")
    out.append("| units | kind | wall | fastest wall | user+sys | peak RSS |")
    out.append("|---:|---|---:|---:|---:|---:|")
    for r in results:
        for kind in KINDS:
            entries = r["linkers"].get(kind)
            if entries is None:
                continue
            k, g = entries.get("ka"), entries.get("gold")
            if k and g:
                out.append("| %s | %s | %s | %s | %s | %s |" % (
                    size_label(r["size"]), kind, ratio(k["wall"], g["wall"]), ratio(k["wall_min"], g["wall_min"]),
                    ratio(k["cpu"], g["cpu"]), ratio(k["rss_kb"], g["rss_kb"])))
            else:
                out.append("| %s | %s | - | - | - | - |" % (size_label(r["size"]), kind))
    # ka's cost per unit of the static link, against the 5,000-unit program.
    per_unit = {r["size"]: r["linkers"]["static"]["ka"] for r in results
                if r["size"] != "one" and not is_dense(r["size"]) and "ka" in r["linkers"].get("static", {})}
    if per_unit:
        base = per_unit.get("5000")
        out.append("")
        out.append("ka per unit, static links (ratio to the 5,000-unit program's):")
        out.append("")
        out.append("| units | wall us/unit | ratio | user+sys us/unit | ratio | peak RSS KB/unit | ratio |")
        out.append("|---:|---:|---:|---:|---:|---:|---:|")
        for size, e in per_unit.items():
            n = units_of(size)
            row = [e["wall"] * 1e6 / n, e["cpu"] * 1e6 / n, e["rss_kb"] / n]
            ref = [base["wall"] * 1e6 / 5000, base["cpu"] * 1e6 / 5000, base["rss_kb"] / 5000] if base else None
            cells = []
            for i, v in enumerate(row):
                cells.append("%.1f" % v)
                cells.append(ratio(v, ref[i]) if ref else "-")
            out.append("| %s | %s |" % (size, " | ".join(cells)))
    for r in results:
        for kind in KINDS:
            stats = r["stats"].get(kind)
            if stats:
                out.append("")
                out.append("ka -print_statistics, %s, %s:" % (size_label(r["size"]), kind))
                out.append("")
                out.append("```")
                out.extend(stats)
                out.append("```")
    problems = [(r["size"], p) for r in results for p in r["problems"]]
    if problems:
        out.append("")
        out.append("Problems:")
        out.append("")
        for size, p in problems:
            out.append("- %s: %s" % (size_label(size), p.replace("\n", "\n  ")))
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


def size_list(text):
    sizes = [s.strip() for s in text.split(",") if s.strip()]
    for s in sizes:
        n = s[5:] if is_dense(s) else s
        if s != "one" and not (n.isdigit() and int(n) > 0):
            raise SystemExit("run.py: a size is 'one', a number of units or dense<units>, not %r" % s)
    return sizes


def main():
    ap = argparse.ArgumentParser(description="Link benchmark: ka against gold and GNU ld.")
    ap.add_argument("--ka", required=True)
    ap.add_argument("--runner", required=True, help="the test runner for linked x86_64 Mach-O programs")
    ap.add_argument("--sizes", default="one,100,1000,5000,dense5000,20000")
    ap.add_argument("--dynamic-sizes", default="100,5000,dense5000", help="sizes also linked as a PIE and as a dylib")
    ap.add_argument("--gold-sizes", default="one,100,1000,5000,dense5000,20000",
                    help="sizes also linked statically by gold")
    ap.add_argument("--bfd-sizes", default="one,100,1000,5000", help="sizes also linked by GNU ld")
    ap.add_argument("--reps", type=int, default=7)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--work", default=os.path.join(HERE, "..", "build", "bench"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--readme", help="replace the figures block of this file with the report")
    ap.add_argument("--load", type=int, default=0,
                    help="keep this many busy processes running while linking (after the programs are compiled), "
                         "waiting first until the load average reaches it")
    args = ap.parse_args()
    args.ka = os.path.abspath(args.ka)
    args.runner = os.path.abspath(args.runner)
    args.work = os.path.abspath(args.work)
    args.sizes = size_list(args.sizes)
    args.dynamic_sizes = set(size_list(args.dynamic_sizes))
    args.gold_sizes = set(size_list(args.gold_sizes))
    args.bfd_sizes = set(size_list(args.bfd_sizes))
    for tool in (TIME, args.ka, args.runner, LLVM_MC):
        if not os.access(tool, os.X_OK):
            raise SystemExit("run.py: %s is missing" % tool)
    load_at_start = os.getloadavg()[0]
    if args.dynamic_sizes & set(args.sizes):
        args.basal = make_basal(args)
    results = [bench_size(args, s) for s in args.sizes]
    text, ok = report(args, results, load_at_start)
    with open(os.path.join(args.work, "results.md"), "w") as f:
        f.write(text)
    log("")
    log(text)
    if args.readme:
        update_readme(args.readme, text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
