#!/usr/bin/env python3
"""Compares two captures of scripts/image_capture.sh.

    scripts/image_compare.py BEFORE AFTER [--unstable STABILITY_CAPTURE]

Links are grouped by their key (the command line with paths reduced to their
last component); a key whose images differ between BEFORE and AFTER is listed.
Links that only one of the two captures made (tests added or removed) are
listed but do not count as a difference. With --unstable, keys whose images already differ between BEFORE and a second
capture of the same build are left out (images that embed a temporary path,
a time or a random UUID). Exits with 1 when anything differs.
"""
import argparse
import collections
import os
import sys


def load(path):
    groups = collections.defaultdict(list)
    with open(path) as f:
        for line in f:
            key, _, digest = line.rstrip("\n").rpartition("\t")
            groups[key].append(digest)
    return {k: sorted(v) for k, v in groups.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--unstable", help="a second capture of BEFORE's build")
    args = ap.parse_args()

    differing = 0
    for index in ("build-index", "index"):
        before = load(os.path.join(args.before, index))
        after = load(os.path.join(args.after, index))
        skip = set()
        if args.unstable:
            again = load(os.path.join(args.unstable, index))
            skip = {k for k in set(before) | set(again) if before.get(k) != again.get(k)}
        same = 0
        for key in sorted(set(before) | set(after)):
            if key in skip:
                continue
            if before.get(key) == after.get(key):
                same += 1
                continue
            if key not in before or key not in after:
                # A link that only one of the two suites makes (a new test).
                print(f"{index}: only {'after' if key in after else 'before'}:{key}")
                continue
            differing += 1
            print(f"{index}: differs:{key}\n  before {before.get(key)}\n  after  {after.get(key)}")
        print(f"{index}: {same} keys identical, {len(skip)} unstable keys skipped")
    if differing:
        print(f"{differing} keys differ")
        return 1
    print("all images identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
