#!/usr/bin/env python3
"""The xolt mount and xolt pack on a tree of this machine's own files.

Gathers about 300 MB of real files (documentation, fonts, icons, large
shared libraries, and one file of 100 MB or more that packs), packs it into
one volume with `xolt pack`, builds a squashfs image of the same tree with
`mksquashfs -comp lz4`, mounts both (xolt mount, squashfuse) and measures,
in this one run and against those baselines:

- the first 4 KiB at 90 % of the largest packed file through a fresh mount
  (a new mount and an empty user cache each round), against squashfuse;
- eight parallel readers of the whole tree through the mount, against the
  same readers on the unpacked tree on disk, both with warm caches;
- the mount's resident memory after opening three of the largest packed
  files and reading one byte of each;
- `xolt pack` of the whole tree: its time against `mksquashfs -comp lz4
  -processors P` (P = cores, at most 8), its output against the squashfs
  image, and its peak resident memory;
- `xolt extract -j P` of the whole volume into a fresh folder against
  `unsquashfs -p P` of the image, and extract's peak resident memory.

Timed rounds of ours and of the baseline alternate, and medians are compared.
Every target ends as a PASS or MISS line. Run it through scripts/bench-tree;
set XOLT_BENCH_DIR to put the scratch tree somewhere other than /tmp. With
the argument `offline`, the rows that need a FUSE mount are left out.
"""

import json
import multiprocessing
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
XOLT = os.path.join(REPO, "build", "linux", "tools", "xolt", "xolt")
WORK = os.path.join(os.environ.get("XOLT_BENCH_DIR", "/tmp"), "xolt-tree-bench")
TREE = os.path.join(WORK, "tree")
GAME = os.path.join(WORK, "game")
VOLUME = os.path.join(GAME, "TREE.XOL")
IMAGE = os.path.join(WORK, "tree.squashfs")

TREE_BYTES = 300 << 20
BIG_BYTES = 112 << 20
# Alternating rounds of the eight readers. Each takes some 50 ms on this
# tree, where a busy machine moves one by a quarter either way: the medians
# of three could differ by half with nothing else changed. squashfuse, only
# reported and ten times slower, keeps three.
READER_ROUNDS = 15
SQUASHFS_READER_ROUNDS = 3
# What the gathering takes, in this order, until the tree is full.
SOURCES = ["/usr/share/doc", "/usr/share/fonts", "/usr/share/icons", "/usr/lib/x86_64-linux-gnu",
           "/usr/lib"]
# Names a volume holds as they are: short, plain ASCII.
PLAIN_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._+-]{0,59}$")
ROWS = []


def note(text):
    print(text, flush=True)


def row(name, value, target, unit="", higher_is_better=False):
    ok = value >= target if higher_is_better else value <= target
    ROWS.append((ok, name, value, target, unit, higher_is_better))
    need = (">=" if higher_is_better else "<=") + " %g%s" % (target, unit)
    note("  %-4s  %-62s %10.3f%s  (need %s)%s" %
         ("PASS" if ok else "MISS", name, value, unit, need, "" if ok else "   <<<<<<<< MISS"))


# ---------------------------------------------------------------- the tree

def gather():
    stamp = os.path.join(WORK, "tree.done")
    if os.path.exists(stamp):
        return
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(TREE)
    taken = set()  # upper-case paths: the volume's names are compared without case
    total = 0

    def add(source, relative):
        nonlocal total
        parts = relative.split(os.sep)
        if not all(PLAIN_NAME.match(p) for p in parts) or len(relative) > 200:
            return
        key = relative.upper()
        prefixes = {os.sep.join(parts[:i]).upper() for i in range(1, len(parts))}
        if key in taken or key in {p for p in taken if p in prefixes}:
            return
        target = os.path.join(TREE, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        taken.add(key)
        taken.update(prefixes)
        total += os.path.getsize(target)

    # The large file: a real one if the machine has one of a fitting size,
    # else real shared libraries joined end to end.
    libs = []
    for folder in ["/usr/lib/x86_64-linux-gnu", "/usr/lib"]:
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path) and ".so" in name:
                libs.append((os.path.getsize(path), path))
    libs.sort(reverse=True)
    big_dir = os.path.join(TREE, "big")
    os.makedirs(big_dir)
    with open(os.path.join(big_dir, "libraries.bin"), "wb") as out:
        for _, path in libs:
            left = BIG_BYTES - out.tell()
            if left <= 0:
                break
            with open(path, "rb") as f:
                out.write(f.read(left))
    taken.update({"BIG", os.path.join("BIG", "LIBRARIES.BIN")})
    total += os.path.getsize(os.path.join(big_dir, "libraries.bin"))

    for source in SOURCES:
        for root, dirs, files in os.walk(source):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                if size == 0 or size > 64 << 20 or total + size > TREE_BYTES:
                    continue
                top = os.path.basename(source.rstrip("/"))
                add(path, os.path.join(top, os.path.relpath(path, source)))
            if total >= TREE_BYTES - (1 << 20):
                break
        if total >= TREE_BYTES - (1 << 20):
            break
    open(stamp, "w").close()


def tree_files():
    out = []
    for root, _, files in os.walk(TREE):
        for name in files:
            path = os.path.join(root, name)
            out.append((os.path.relpath(path, TREE), os.path.getsize(path)))
    return sorted(out)


# ------------------------------------------------------- running and timing

def run_measured(args, env=None):
    """Runs a command; its wall time, peak resident bytes and exit status."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        if status != 0:
            err.seek(0)
            sys.stderr.write(err.read().decode(errors="replace"))
        return seconds, usage.ru_maxrss * 1024, status


def mounted(mnt):
    with open("/proc/self/mounts") as f:
        return any(line.split()[1] == mnt for line in f)


def unmount(mnt):
    if mounted(mnt):
        subprocess.run(["fusermount3", "-u", mnt], check=False)
    for _ in range(400):
        if not mounted(mnt):
            return
        time.sleep(0.01)
    raise RuntimeError("can't unmount " + mnt)


def mount_xolt(mnt, cache_home):
    env = dict(os.environ, XDG_CACHE_HOME=cache_home)
    subprocess.run([XOLT, "-C", GAME, "mount", mnt], env=env, check=True,
                   stderr=subprocess.DEVNULL)
    if not mounted(mnt):
        raise RuntimeError("xolt mount did not come up")


def mount_squashfs(mnt):
    subprocess.run(["squashfuse", IMAGE, mnt], check=True)
    if not mounted(mnt):
        raise RuntimeError("squashfuse did not come up")


def server_pid(mnt):
    """The process serving a FUSE mount: the one whose arguments name it."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if mnt.encode() in args and any(b"xolt" in a or b"squashfuse" in a for a in args[:1]):
            return int(pid)
    raise RuntimeError("no server for " + mnt)


def resident_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def read_share(root, paths):
    for path in paths:
        with open(os.path.join(root, path), "rb", buffering=0) as f:
            while f.read(1 << 20):
                pass


def parallel_read(pool, root, shares):
    start = time.perf_counter()
    pool.starmap(read_share, [(root, share) for share in shares])
    return time.perf_counter() - start


def first_read(path, size):
    start = time.perf_counter()
    fd = os.open(path, os.O_RDONLY)
    try:
        got = os.pread(fd, 4096, size * 9 // 10)
    finally:
        os.close(fd)
    seconds = time.perf_counter() - start
    if len(got) != 4096:
        raise RuntimeError("short read of " + path)
    return seconds


def median_of(values):
    return statistics.median(values)


def extract_rounds(processors):
    """xolt extract and unsquashfs of the whole tree, alternating rounds into
    fresh folders (removed untimed); medians and extract's peak memory."""
    out = os.path.join(WORK, "extracted")
    ours, theirs, peaks = [], [], []
    for _ in range(9):
        shutil.rmtree(out, ignore_errors=True)
        seconds, peak, status = run_measured([XOLT, "-C", GAME, "extract", "-q", "-j",
                                              str(processors), "-o", out])
        if status != 0:
            sys.exit("tree_bench: xolt extract failed")
        ours.append(seconds)
        peaks.append(peak)
        shutil.rmtree(out, ignore_errors=True)
        seconds, _, status = run_measured(["unsquashfs", "-p", str(processors), "-q", "-n",
                                           "-d", out, IMAGE])
        if status != 0:
            sys.exit("tree_bench: unsquashfs failed")
        theirs.append(seconds)
    shutil.rmtree(out, ignore_errors=True)
    return median_of(ours), median_of(theirs), max(peaks)


# ------------------------------------------------------------ the benchmark

def main():
    if not os.access(XOLT, os.X_OK):
        sys.exit("tree_bench: build the linux preset first (%s is missing)" % XOLT)
    for tool in ["mksquashfs", "squashfuse", "fusermount3"]:
        if shutil.which(tool) is None:
            sys.exit("tree_bench: %s is missing (scripts/install-deps installs it)" % tool)
    processors = min(os.cpu_count() or 1, 8)

    note("gathering the tree in %s ..." % TREE)
    gather()
    files = tree_files()
    tree_bytes = sum(size for _, size in files)
    largest = max(files, key=lambda f: f[1])
    note("  %d files, %.1f MB; the largest %s, %.1f MB" %
         (len(files), tree_bytes / 1e6, largest[0], largest[1] / 1e6))

    # Pack and mksquashfs, alternating rounds.
    os.makedirs(GAME, exist_ok=True)
    with open(os.path.join(GAME, "XOLT.CFG"), "w", newline="") as f:
        f.write("[XOLT]\r\nTREE.XOL\r\n[END]\r\n")
    pack_times, squash_times, pack_peaks = [], [], []
    for _ in range(2):
        for leftover in [VOLUME, VOLUME + ".XSK", os.path.join(GAME, "XOLT.DMP")]:
            if os.path.exists(leftover):
                os.remove(leftover)
        seconds, peak, status = run_measured([XOLT, "pack", TREE, "-o", VOLUME])
        if status != 0:
            sys.exit("tree_bench: xolt pack failed")
        pack_times.append(seconds)
        pack_peaks.append(peak)
        if os.path.exists(IMAGE):
            os.remove(IMAGE)
        seconds, _, status = run_measured(["mksquashfs", TREE, IMAGE, "-comp", "lz4",
                                           "-processors", str(processors), "-noappend",
                                           "-quiet", "-no-progress"])
        if status != 0:
            sys.exit("tree_bench: mksquashfs failed")
        squash_times.append(seconds)
    volume_bytes = os.path.getsize(VOLUME)
    image_bytes = os.path.getsize(IMAGE)
    has_index = os.path.exists(VOLUME + ".XSK")
    note("  xolt pack %.2f s (median of %s), %.1f MB, peak RSS %.0f MB, seek index: %s" %
         (median_of(pack_times), len(pack_times), volume_bytes / 1e6,
          max(pack_peaks) / 1e6, "yes" if has_index else "no"))
    note("  mksquashfs -comp lz4 -processors %d: %.2f s, %.1f MB" %
         (processors, median_of(squash_times), image_bytes / 1e6))

    extract_ours, extract_theirs, extract_peak = extract_rounds(processors)
    note("  xolt extract -j %d %.3f s, unsquashfs -p %d %.3f s, extract peak RSS %.0f MB" %
         (processors, extract_ours, processors, extract_theirs, extract_peak / 1e6))
    if "offline" in sys.argv[1:]:
        note("")
        note("Targets:")
        extract_rows(processors, extract_ours, extract_theirs, extract_peak)
        note("%d of %d targets met" % (sum(1 for r in ROWS if r[0]), len(ROWS)))
        return

    mnt = tempfile.mkdtemp(prefix="xolt-bench-mnt-")
    sq_mnt = tempfile.mkdtemp(prefix="xolt-bench-sq-")
    caches = tempfile.mkdtemp(prefix="xolt-bench-cache-")
    results = {}
    try:
        # The first 4 KiB at 90 % through a fresh mount.
        big_path, big_size = largest
        ours, theirs = [], []
        for round_number in range(11):
            cache_home = os.path.join(caches, "round%d" % round_number)
            mount_xolt(mnt, cache_home)
            ours.append(first_read(os.path.join(mnt, big_path.upper()), big_size))
            unmount(mnt)
            mount_squashfs(sq_mnt)
            theirs.append(first_read(os.path.join(sq_mnt, big_path), big_size))
            unmount(sq_mnt)
        results["first"] = (median_of(ours), median_of(theirs))

        # Memory after opening three of the largest packed files.
        mount_xolt(mnt, os.path.join(caches, "memory"))
        listing = subprocess.run([XOLT, "-C", GAME, "tree", "-l", "--json"],
                                 capture_output=True, text=True).stdout
        packed = packed_files(listing, files)
        held = []
        for path in packed[:3]:
            f = open(os.path.join(mnt, path.upper()), "rb", buffering=0)
            f.read(1)
            held.append(f)
        results["memory"] = resident_bytes(server_pid(mnt))
        for f in held:
            f.close()
        mount_squashfs(sq_mnt)
        held = []
        for path in packed[:3]:
            f = open(os.path.join(sq_mnt, path), "rb", buffering=0)
            f.read(1)
            held.append(f)
        results["squash_memory"] = resident_bytes(server_pid(sq_mnt))
        for f in held:
            f.close()

        # Eight parallel readers; a warm-up pass of each first.
        shares = [[] for _ in range(8)]
        for i, (path, _) in enumerate(sorted(files, key=lambda f: -f[1])):
            shares[i % 8].append(path)
        upper_shares = [[p.upper() for p in share] for share in shares]
        with multiprocessing.get_context("fork").Pool(8) as pool:
            first_pass = parallel_read(pool, mnt, upper_shares)
            parallel_read(pool, sq_mnt, shares)
            parallel_read(pool, TREE, shares)
            disk, ours, theirs = [], [], []
            for round_number in range(READER_ROUNDS):
                # Each goes first in every other round, so neither always
                # follows the other's pass or squashfuse's long one.
                if round_number % 2 == 0:
                    disk.append(parallel_read(pool, TREE, shares))
                    ours.append(parallel_read(pool, mnt, upper_shares))
                else:
                    ours.append(parallel_read(pool, mnt, upper_shares))
                    disk.append(parallel_read(pool, TREE, shares))
                if round_number < SQUASHFS_READER_ROUNDS:
                    theirs.append(parallel_read(pool, sq_mnt, shares))
        results["readers"] = (median_of(ours), median_of(disk), median_of(theirs), first_pass)
    finally:
        unmount(mnt)
        unmount(sq_mnt)
        os.rmdir(mnt)
        os.rmdir(sq_mnt)
        shutil.rmtree(caches, ignore_errors=True)

    first_ours, first_theirs = results["first"]
    readers_ours, readers_disk, readers_squash, first_pass = results["readers"]
    note("")
    note("first 4 KiB at 90 %% of %s: xolt %.3f ms, squashfuse %.3f ms" %
         (big_path, first_ours * 1e3, first_theirs * 1e3))
    note("eight readers of the tree: disk %.3f s, xolt %.3f s (first pass %.3f s), "
         "squashfuse %.3f s" % (readers_disk, readers_ours, first_pass, readers_squash))
    note("mount memory, three large packed files open: xolt %.1f MB, squashfuse %.1f MB (%s)" %
         (results["memory"] / 1e6, results["squash_memory"] / 1e6, ", ".join(packed[:3])))
    note("")
    note("Targets:")
    row("first 4 KiB at 90 % via a fresh mount, xolt/squashfuse", first_ours / first_theirs, 1.5)
    row("eight parallel readers, mount/disk (warm)", readers_ours / readers_disk, 1.3)
    row("mount RSS after three large packed files opened (MB)", results["memory"] / 1e6, 32)
    row("pack time, xolt/mksquashfs -processors %d" % processors,
        median_of(pack_times) / median_of(squash_times), 2)
    row("pack output, xolt/squashfs", volume_bytes / image_bytes, 1.15)
    row("pack peak RSS (MB)", max(pack_peaks) / 1e6, 256)
    extract_rows(processors, extract_ours, extract_theirs, extract_peak)
    met = sum(1 for r in ROWS if r[0])
    note("%d of %d targets met" % (met, len(ROWS)))


def extract_rows(processors, ours, theirs, peak):
    row("extract time, xolt -j %d/unsquashfs -p %d" % (processors, processors), ours / theirs, 1.2)
    row("extract peak RSS (MB)", peak / 1e6, 256)


def packed_files(listing, files):
    """The tree's files that the volume holds packed, largest first."""
    sizes = dict(files)
    upper = {p.upper(): p for p in sizes}
    found = []

    def walk(entries):
        for e in entries:
            if e.get("type") == "dir":
                walk(e.get("children", []))
            elif e.get("packed") and e["path"].replace("\\", "/").upper() in upper:
                found.append(upper[e["path"].replace("\\", "/").upper()])

    walk(json.loads(listing).get("entries", []))
    return sorted(found, key=lambda p: -sizes[p])


if __name__ == "__main__":
    main()
