#!/usr/bin/python3
"""Runs the benchmarks against reference tools in the same run.

usage: run_bench.py BUILD_DIR [NAME...]

Without names every benchmark runs but "big" (one version step replacing a
6 GiB file), which runs only when named.

BUILD_DIR is a Release build of the native tree; its bin/ holds the benchmark
programs and data/ caches the generated inputs. Each benchmark prints one
line "bench NAME: ratio R (goal OP G, met|missed)" followed by extra figures;
a figure with a goal of its own (peak_mib) carries it the same way. The startup
and https benchmarks also need the Windows build named by VANTOREL_BENCH_WIN32
(default BUILD_DIR-win32), a display and the Wine prefix, which ./run bench
provides.
"""
import datetime
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from startup_bench import WINE_RUN, bench_startup, encipher, warm_tree, win_path

RUNS = 3
# The digest runs are short, and a shared machine makes single runs noisy.
DIGEST_RUNS = 5
MIB = 1 << 20


def goal(op, target, value):
    """The goal of a figure and whether this run met it: "(goal >= 0.9, met)"."""
    met = {">=": value >= target, "<=": value <= target, "<": value < target}[op]
    return "(goal %s %g, %s)" % (op, target, "met" if met else "missed")


def data_dir(build):
    path = os.path.join(build, "data")
    os.makedirs(path, exist_ok=True)
    return path


def run_measured(argv, cwd=None):
    """Runs a program to its end; returns (wall seconds, CPU seconds, peak RSS in MiB).

    The peak comes from /usr/bin/time, which forks the program from its own
    small process: a child forked straight from this Python process would
    inherit Python's peak in its rusage.
    """
    report = os.path.join(tempfile.gettempdir(), "vantorel_bench_%d.time" % os.getpid())
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report] + list(argv),
                            cwd=cwd, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit("bench: %s failed with %d" % (argv[0], result.returncode))
    with open(report) as f:
        user, system, peak_kib = f.read().split()[-3:]
    os.remove(report)
    return seconds, float(user) + float(system), int(peak_kib) / 1024.0


def warm(path):
    with open(path, "rb") as f:
        while f.read(16 * MIB):
            pass


def make_random_file(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        left = size
        while left > 0:
            chunk = min(left, 8 * MIB)
            f.write(os.urandom(chunk))
            left -= chunk
    os.replace(tmp, path)


def bench_digest(build):
    path = os.path.join(data_dir(build), "digest_1gib.bin")
    make_random_file(path, 1 << 30)
    warm(path)
    ours_bin = os.path.join(build, "bin", "digest_bench")
    expected = subprocess.run(["md5sum", path], capture_output=True, text=True,
                              check=True).stdout.split()[0]
    got = subprocess.run([ours_bin, path], capture_output=True, text=True,
                         check=True).stdout.split()[0]
    if got != expected:
        raise SystemExit("bench digest: digest %s differs from md5sum's %s" % (got, expected))
    ours, theirs = [], []
    for _ in range(DIGEST_RUNS):
        ours.append(run_measured([ours_bin, path]))
        theirs.append(run_measured(["md5sum", path]))
    size_mib = os.path.getsize(path) / MIB
    wall = min(t[0] for t in theirs) / min(t[0] for t in ours)
    cpu = min(t[1] for t in theirs) / min(t[1] for t in ours)
    print("bench digest: ratio %.2f %s cpu_ratio %.2f ours %.0f MiB/s md5sum %.0f MiB/s"
          % (wall, goal(">=", 0.95, wall), cpu, size_mib / min(t[0] for t in ours),
             size_mib / min(t[0] for t in theirs)))


def text_lines(size, seed):
    """Compressible bytes that still take deflate some work."""
    words = [b"alpha", b"bravo", b"charlie", b"delta", b"echo", b"foxtrot", b"golf",
             b"hotel", b"india", b"juliet", b"kilo", b"lima", b"mike", b"november"]
    out = bytearray()
    x = seed * 2654435761 % (1 << 32) or 1
    while len(out) < size:
        x = (x * 1103515245 + 12345) % (1 << 31)
        out += b"%d %s %s %d\n" % (x % 100000, words[x % 14], words[(x >> 7) % 14], x >> 11)
    return bytes(out[:size])


def make_extract_tree(root):
    """About 750 MiB of files: large text, large random and many small ones."""
    tmp = root + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    block = text_lines(16 * MIB, 1)
    for i in range(4):
        d = os.path.join(tmp, "Data", "text%d" % i)
        os.makedirs(d)
        with open(os.path.join(d, "level.dat"), "wb") as f:
            for k in range(5):
                f.write(block[k * 7 % 13:] + block[:k * 7 % 13])
    for i in range(6):
        d = os.path.join(tmp, "Media")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "movie%d.bik" % i), "wb") as f:
            for _ in range(8):
                f.write(os.urandom(8 * MIB))
    small = text_lines(64 * 1024, 2)
    for i in range(4000):
        d = os.path.join(tmp, "Scripts", "set%02d" % (i % 40))
        os.makedirs(d, exist_ok=True)
        size = 512 + (i * 7919) % (40 * 1024)
        with open(os.path.join(d, "s%04d.lua" % i), "wb") as f:
            if i % 5 == 0:
                f.write(os.urandom(size))
            else:
                f.write(small[i % 1000: i % 1000 + size])
    os.replace(tmp, root)


def make_package(build):
    data = data_dir(build)
    package = os.path.join(data, "extract.zip")
    if os.path.exists(package):
        return package
    root = os.path.join(data, "extract_src")
    if not os.path.isdir(root):
        make_extract_tree(root)
    tmp = package + ".tmp.zip"
    if os.path.exists(tmp):
        os.remove(tmp)
    subprocess.run(["zip", "-q", "-r", tmp, "."], cwd=root, check=True)
    os.replace(tmp, package)
    shutil.rmtree(root)
    return package


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    # Write back what earlier runs left dirty so that no run pays for another.
    os.sync()


def bench_extract(build):
    package = make_package(build)
    warm(package)
    ours_bin = os.path.join(build, "bin", "extract_bench")
    work = os.path.join(data_dir(build), "extract_out")
    ours_dir = os.path.join(work, "ours")
    theirs_dir = os.path.join(work, "theirs")
    ours, theirs = [], []
    for _ in range(RUNS):
        fresh(ours_dir)
        ours.append(run_measured([ours_bin, package, ours_dir]))
        fresh(theirs_dir)
        theirs.append(run_measured(["unzip", "-o", "-q", package, "-d", theirs_dir]))
    same = subprocess.run(["diff", "-r", "-q", ours_dir, theirs_dir],
                          stdout=subprocess.DEVNULL).returncode == 0
    shutil.rmtree(work, ignore_errors=True)
    if not same:
        raise SystemExit("bench extract: our output differs from unzip's")
    wall = min(t[0] for t in theirs) / min(t[0] for t in ours)
    cpu = min(t[1] for t in theirs) / min(t[1] for t in ours)
    peak = max(t[2] for t in ours)
    print("bench extract: ratio %.2f %s peak_mib %.1f %s cpu_ratio %.2f"
          " package %.0f MiB ours %.2f s unzip %.2f s unzip_peak_mib %.1f"
          % (wall, goal(">=", 1.0, wall), peak, goal("<", 16, peak), cpu,
             os.path.getsize(package) / MIB,
             min(t[0] for t in ours), min(t[0] for t in theirs), max(t[2] for t in theirs)))


VERIFY_FILES = 2000
VERIFY_BYTES = 2 << 30
# Below this much free space the verify tree is made smaller (and said so).
VERIFY_MIN_FREE = 10 << 30


def make_verify_tree(build, root, files, total):
    """files random files of total bytes in 20 folders, and an enciphered
    version.data that lists every one of them with its digest."""
    done = os.path.join(root, ".complete")
    if os.path.exists(done) and open(done).read() == "%d %d" % (files, total):
        return
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    import hashlib
    entries = ["1002"]
    base = total // files
    for i in range(files):
        # Sizes vary around the mean; the last file takes the remainder.
        size = base + (i % 7 - 3) * 4096 if i < files - 1 else total - (base * (files - 1))
        folder = "set%02d" % (i % 20)
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        data = os.urandom(size)
        with open(os.path.join(root, folder, "f%04d.bin" % i), "wb") as f:
            f.write(data)
        entries += ["%s\\f%04d.bin" % (folder, i), hashlib.md5(data).hexdigest()]
    encipher(os.path.join(build, "bin", "patchkit"), "\n".join(entries),
             os.path.join(root, "version.data"))
    with open(done, "w") as f:
        f.write("%d %d" % (files, total))


def bench_verify(build):
    data = data_dir(build)
    files, total, note = VERIFY_FILES, VERIFY_BYTES, ""
    root = os.path.join(data, "verify_tree")
    have = os.path.exists(os.path.join(root, ".complete"))
    if not have and shutil.disk_usage(data).free < VERIFY_MIN_FREE:
        files, total = VERIFY_FILES // 4, VERIFY_BYTES // 4
        note = " (scaled down to %d files, %d MiB: under 10 GiB free)" % (files, total // MIB)
    make_verify_tree(build, root, files, total)
    names = sorted(os.path.join(d, f) for d in os.listdir(root)
                   if os.path.isdir(os.path.join(root, d))
                   for f in os.listdir(os.path.join(root, d)))
    warm_tree(root)
    ours_bin = os.path.join(build, "bin", "verify_bench")
    ours, theirs = [], []
    for _ in range(RUNS):
        ours.append(run_measured([ours_bin, root]))
        theirs.append(run_measured(["md5sum"] + names, cwd=root))
    size_mib = sum(os.path.getsize(os.path.join(root, n)) for n in names) / MIB
    wall = min(t[0] for t in theirs) / min(t[0] for t in ours)
    cpu = min(t[1] for t in theirs) / min(t[1] for t in ours)
    print("bench verify: ratio %.2f %s cpu_ratio %.2f files %d size %.0f MiB"
          " ours %.0f MiB/s md5sum %.0f MiB/s%s"
          % (wall, goal(">=", 0.95, wall), cpu, len(names), size_mib,
             size_mib / min(t[0] for t in ours),
             size_mib / min(t[0] for t in theirs), note))


TRANSFER_BYTES = 1 << 30
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers", "peer.py")


def start_peer(kind, root, slow=None, certs=None):
    """Starts the tests' nginx or FTP server (pyftpdlib, account
    "update"/"stream907") on ROOT; returns (state folder, port). slow:
    "URI@RATE", a file nginx sends at a limited rate; certs: a folder of
    peer.py's test certificates, for nginx's https ports."""
    state = tempfile.mkdtemp(prefix="vantorel_bench_%s_" % kind)
    port = subprocess.run(["/usr/bin/python3", PEER, "start", kind, state, root,
                           "--owner", str(os.getpid())] + (["--slow", slow] if slow else []) +
                          (["--tls", certs] if certs else []),
                          check=True, capture_output=True, text=True).stdout.strip()
    return state, port


def stop_peer(state):
    subprocess.run(["/usr/bin/python3", PEER, "stop", state], capture_output=True)
    shutil.rmtree(state, ignore_errors=True)


def win_bin(build):
    return os.path.join(os.environ.get("VANTOREL_BENCH_WIN32", build + "-win32"), "bin")


def wine_test_root(build, verb, certs):
    """The test CA into (verb "add") or out of ("remove") the Wine prefix's
    root store, through the Windows build's test_root.exe."""
    program = os.path.join(win_bin(build), "test_root.exe")
    with tempfile.TemporaryFile(mode="w+") as out:
        # A file, not a pipe: Wine's helper processes would hold a pipe open.
        subprocess.run([WINE_RUN, program, verb, win_path(os.path.join(certs, "ca.der"))],
                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.seek(0)
        if "result 0" not in out.read():
            raise SystemExit("bench https: test_root.exe %s failed" % verb)


def bench_transfer(build, kind):
    """Our client against curl, fetching the same 1 GiB file from the same
    server (nginx for http and https, the tests' FTP server for ftp), runs
    alternating. Over https both trust only a test CA made for the run, and
    the Windows client (net_fetch.exe under Wine, the CA in the prefix's root
    store for the run) fetches the same URL as a third contender."""
    site = os.path.join(data_dir(build), "transfer")
    os.makedirs(site, exist_ok=True)
    make_random_file(os.path.join(site, "big.bin"), TRANSFER_BYTES)
    warm(os.path.join(site, "big.bin"))
    certs = tempfile.mkdtemp(prefix="vantorel_bench_certs_") if kind == "https" else None
    if certs:
        subprocess.run(["/usr/bin/python3", PEER, "certs", certs], check=True)
    state, port = start_peer("ftp" if kind == "ftp" else "nginx", site, certs=certs)
    url = "%s://127.0.0.1:%s/big.bin" % (kind, port)
    if certs:
        with open(os.path.join(state, "tls-port-good")) as f:
            url = "https://localhost:%s/big.bin" % f.read().strip()
    # curl logs in with the launcher's account; our client knows it already.
    curl_url = url if kind != "ftp" else "ftp://update:stream907@127.0.0.1:%s/big.bin" % port
    trust = ["--cacert", os.path.join(certs, "ca.pem")] if certs else []
    if certs:
        os.environ["VANTOREL_TEST_CA_FILE"] = os.path.join(certs, "ca.pem")
    target = os.path.join(data_dir(build), "transfer_out.bin")
    contenders = [([os.path.join(build, "bin", "download_bench"), url, target], []),
                  (["curl", "-s", "-f"] + trust + ["-o", target, curl_url], [])]
    if certs:
        win_fetch = os.path.join(win_bin(build), "net_fetch.exe")
        contenders.append(([WINE_RUN, win_fetch, "http", url, win_path(target)], []))
        wine_test_root(build, "add", certs)
    (_, ours), (_, theirs) = contenders[:2]
    try:
        for _ in range(RUNS):
            for argv, results in contenders:
                if os.path.exists(target):
                    os.remove(target)
                results.append(run_measured(argv))
                if os.path.getsize(target) != TRANSFER_BYTES:
                    raise SystemExit("bench %s: %s fetched %d bytes" % (kind, argv[0],
                                                                        os.path.getsize(target)))
    finally:
        stop_peer(state)
        os.environ.pop("VANTOREL_TEST_CA_FILE", None)
        if certs:
            wine_test_root(build, "remove", certs)
            shutil.rmtree(certs, ignore_errors=True)
        if os.path.exists(target):
            os.remove(target)
    ratio = min(t[0] for t in theirs) / min(t[0] for t in ours)
    peak = max(t[2] for t in ours)
    size_mib = TRANSFER_BYTES / MIB
    print("bench %s: ratio %.2f %s peak_mib %.1f %s size %.0f MiB ours %.0f MiB/s curl %.0f MiB/s"
          " curl_peak_mib %.1f"
          % (kind, ratio, goal(">=", 0.9, ratio), peak, goal("<", 8, peak), size_mib,
             size_mib / min(t[0] for t in ours), size_mib / min(t[0] for t in theirs),
             max(t[2] for t in theirs)))
    if certs:
        wine = contenders[2][1]
        print("bench https wine: ratio %.2f (no goal; reference: native curl) peak_mib %.1f (no goal;"
              " the wine command's peak RSS as /usr/bin/time reports it) size %.0f MiB"
              " net_fetch.exe %.0f MiB/s curl %.0f MiB/s"
              % (min(t[0] for t in theirs) / min(t[0] for t in wine), max(t[2] for t in wine), size_mib,
                 size_mib / min(t[0] for t in wine), size_mib / min(t[0] for t in theirs)))


def bench_http(build):
    bench_transfer(build, "http")


def bench_https(build):
    bench_transfer(build, "https")


def bench_ftp(build):
    bench_transfer(build, "ftp")


THROTTLE_BYTES = 96 * MIB
THROTTLE_KIBPS = 8 * 1024


def bench_throttle(build):
    """Our clients under a download limit of 8 MiB/s, fetching 96 MiB from
    nginx and from the FTP server: the measured average over the limit."""
    site = os.path.join(data_dir(build), "throttle")
    os.makedirs(site, exist_ok=True)
    make_random_file(os.path.join(site, "big.bin"), THROTTLE_BYTES)
    warm(os.path.join(site, "big.bin"))
    target = os.path.join(data_dir(build), "throttle_out.bin")
    ratios = {}
    for kind, peer in (("http", "nginx"), ("ftp", "ftp")):
        state, port = start_peer(peer, site)
        try:
            url = "%s://127.0.0.1:%s/big.bin" % (kind, port)
            seconds = run_measured([os.path.join(build, "bin", "download_bench"), url, target,
                                    str(THROTTLE_KIBPS)])[0]
            if os.path.getsize(target) != THROTTLE_BYTES:
                raise SystemExit("bench throttle: %s fetched %d bytes" % (kind, os.path.getsize(target)))
            ratios[kind] = THROTTLE_BYTES / seconds / (THROTTLE_KIBPS * 1024)
        finally:
            stop_peer(state)
            if os.path.exists(target):
                os.remove(target)
    low, high = min(ratios.values()), max(ratios.values())
    print("bench throttle: ratio %.3f %s max_ratio %.3f %s http %.3f ftp %.3f limit %d KiB/s size %.0f MiB"
          % (low, goal(">=", 0.9, low), high, goal("<=", 1.0, high), ratios["http"], ratios["ftp"],
             THROTTLE_KIBPS, THROTTLE_BYTES / MIB))


def bench_region(build):
    # The program times both ways in one process and prints its own line.
    skin = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res", "skin.bmp")
    result = subprocess.run([os.path.join(build, "bin", "region_bench"), skin])
    if result.returncode != 0:
        raise SystemExit("bench: region_bench failed with %d" % result.returncode)


UPDATE_FILES = 16
UPDATE_FILE_BYTES = 64 * MIB  # 16 x 64 MiB of incompressible data: 1 GiB of packages


def patchkit(build, *args):
    subprocess.run([os.path.join(build, "bin", "patchkit")] + list(args), check=True,
                   stdout=subprocess.DEVNULL)


def make_release(build, name, add_files):
    """Two game trees and a server root with 1.0.0.1 and 1.0.0.2 released by
    patchkit; add_files(old, new) puts what differs into the trees. Cached
    under data/NAME; the new tree is only needed to make the release."""
    base = os.path.join(data_dir(build), name)
    done = os.path.join(base, ".complete")
    if os.path.exists(done):
        return base
    shutil.rmtree(base, ignore_errors=True)
    empty, old, new, root = (os.path.join(base, n) for n in ("empty", "old", "new", "server"))
    for d in (empty, old, new, root):
        os.makedirs(d)
    for tree in (old, new):
        os.makedirs(os.path.join(tree, "Data"))
        with open(os.path.join(tree, "Data", "base.txt"), "wb") as f:
            f.write(text_lines(MIB, 7))
    add_files(old, new)
    patchkit(build, "release", "--from", empty, "--to", old, "--version", "1.0.0.1",
             "--server-root", root)
    patchkit(build, "release", "--from", old, "--to", new, "--version", "1.0.0.2",
             "--server-root", root)
    shutil.rmtree(new)
    open(done, "w").close()
    return base


def make_update_release(build):
    """The step to 1.0.0.2 carries 1 GiB of packages."""
    def add_files(_old, new):
        for i in range(UPDATE_FILES):
            make_random_file(os.path.join(new, "Data", "pack%02d.bin" % i), UPDATE_FILE_BYTES)
    return make_release(build, "update", add_files)


def lay_out_installation(build, base, folder):
    """The 1.0.0.1 game folder: its files, its version.data (unpacked from the
    1.0.0.1 release) and the installer program."""
    fresh(folder)
    shutil.copytree(os.path.join(base, "old"), folder, dirs_exist_ok=True)
    unpacked = folder + ".v1"
    fresh(unpacked)
    for pkg in sorted(glob.glob(os.path.join(base, "server", "1.0.0.1", "*.pak"))):
        patchkit(build, "extract", pkg, unpacked)
    found = glob.glob(os.path.join(unpacked, "**", "version.data"), recursive=True)
    if not found:
        raise SystemExit("bench update: the 1.0.0.1 release carries no version.data")
    shutil.copy(found[0], os.path.join(folder, "version.data"))
    shutil.rmtree(unpacked)
    # The engine starts the installer by its Windows name, also natively.
    shutil.copy(os.path.join(build, "bin", "VantorelPath"), os.path.join(folder, "VantorelPath.exe"))


def logged_span(log_path, first, last):
    """Seconds between the first journal entry that ends with first and the
    next one after it that ends with last ("2026-12-07 19:24:36.123 [Info] text")."""
    start = None
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            stamp, _, text = line.rstrip("\n").partition(" [")
            text = text.partition("] ")[2]
            if start is None and text.startswith(first):
                start = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f")
            elif start is not None and text.startswith(last):
                end = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f")
                return (end - start).total_seconds()
    raise SystemExit("bench update: %s holds no span from %r to %r" % (log_path, first, last))


def bench_update(build):
    base = make_update_release(build)
    packages = sorted(glob.glob(os.path.join(base, "server", "1.0.0.2", "*.pak")))
    state, port = start_peer("nginx", os.path.join(base, "server"))
    url = "http://127.0.0.1:%s" % port
    work = os.path.join(base, "run")
    try:
        ours, theirs, steps = [], [], []
        for _ in range(RUNS):
            folder = os.path.join(work, "game")
            lay_out_installation(build, base, folder)
            ours.append(run_measured([os.path.join(build, "bin", "patchkit"), "update",
                                      "--server", url, "--folder", folder, "--once"]))
            # The part curl + unzip stand for: from the first package's fetch
            # to the last one unpacked, as the engine's log times it.
            steps.append(logged_span(os.path.join(folder, "Log", "launcher.log"),
                                     "开始下载更新...", "正在准备更新..."))
            if subprocess.run([os.path.join(build, "bin", "patchkit"), "verify", folder],
                              stdout=subprocess.DEVNULL).returncode != 0:
                raise SystemExit("bench update: the updated folder does not verify")
            # The reference: curl fetches the same packages, unzip unpacks them.
            ref = os.path.join(work, "ref")
            fresh(ref)
            start = time.perf_counter()
            cpu = 0.0
            for pkg in packages:
                name = os.path.basename(pkg)
                seconds, used, _ = run_measured(["curl", "-s", "-f", "-o", os.path.join(ref, name),
                                                 "%s/1.0.0.2/%s" % (url, name)])
                cpu += used
                seconds, used, _ = run_measured(["unzip", "-o", "-q", os.path.join(ref, name),
                                                 "-d", os.path.join(ref, "out")])
                cpu += used
            theirs.append((time.perf_counter() - start, cpu, 0.0))
    finally:
        stop_peer(state)
        shutil.rmtree(work, ignore_errors=True)
    size_mib = sum(os.path.getsize(p) for p in packages) / MIB
    ratio = min(t[0] for t in ours) / min(t[0] for t in theirs)
    peak = max(t[2] for t in ours)
    # Downloads and unpacking overlap: their span against curl and unzip run
    # one after the other.
    overlapped = min(steps) / min(t[0] for t in theirs)
    print("bench update: ratio %.2f %s peak_mib %.1f %s packages %.0f MiB"
          " ours %.2f s curl+unzip %.2f s overlapped %.2f %s download+unpack %.2f s"
          % (ratio, goal("<=", 1.15, ratio), peak, goal("<", 32, peak), size_mib,
             min(t[0] for t in ours),
             min(t[0] for t in theirs), overlapped, goal("<=", 0.75, overlapped), min(steps)))


BIG_FILE_BYTES = 6 << 30  # one incompressible file of 6 GiB replaces a small one


def make_big_release(build):
    """The step to 1.0.0.2 replaces Data/big.bin (1 MiB) with 6 GiB of random
    bytes: one package of its own, stored."""
    def add_files(old, new):
        make_random_file(os.path.join(old, "Data", "big.bin"), MIB)
        make_random_file(os.path.join(new, "Data", "big.bin"), BIG_FILE_BYTES)
    return make_release(build, "big", add_files)


def check_big_package(package):
    """Our package over 4 GiB, with a member over 4 GiB, passes Info-ZIP's and 7-Zip's tests."""
    if os.path.getsize(package) < BIG_FILE_BYTES:
        raise SystemExit("bench big: %s is not the 6 GiB package" % package)
    for argv in (["unzip", "-tq", package], ["7z", "t", "-bd", package]):
        if subprocess.run(argv, stdout=subprocess.DEVNULL).returncode != 0:
            raise SystemExit("bench big: %s refuses %s" % (argv[0], package))


def check_foreign_packages(build, big_file, work):
    """The 6 GiB file packed by Info-ZIP (zip -fz) and by 7-Zip, stored, unpacks
    byte for byte through our extraction."""
    src = os.path.join(work, "src")
    fresh(src)
    os.link(big_file, os.path.join(src, "big.bin"))
    package = os.path.join(work, "foreign.zip")
    for argv in (["zip", "-q", "-fz", "-0", package, "big.bin"],
                 ["7z", "a", "-tzip", "-mx=0", "-bd", "-bso0", "-bsp0", package, "big.bin"]):
        if os.path.exists(package):
            os.remove(package)
        subprocess.run(argv, cwd=src, check=True)
        out = os.path.join(work, "out")
        fresh(out)
        patchkit(build, "extract", package, out)
        if subprocess.run(["cmp", "-s", big_file, os.path.join(out, "big.bin")]).returncode != 0:
            raise SystemExit("bench big: %s's package does not unpack byte for byte" % argv[0])
        shutil.rmtree(out)
    os.remove(package)
    shutil.rmtree(src)


def bench_big(build):
    base = make_big_release(build)
    packages = sorted(glob.glob(os.path.join(base, "server", "1.0.0.2", "*.pak")))
    check_big_package(max(packages, key=os.path.getsize))
    state, port = start_peer("nginx", os.path.join(base, "server"))
    url = "http://127.0.0.1:%s" % port
    work = os.path.join(base, "run")
    patchkit_bin = os.path.join(build, "bin", "patchkit")
    try:
        folder = os.path.join(work, "game")
        lay_out_installation(build, base, folder)
        ours = run_measured([patchkit_bin, "update", "--server", url, "--folder", folder, "--once"])
        if subprocess.run([patchkit_bin, "verify", folder], stdout=subprocess.DEVNULL).returncode != 0:
            raise SystemExit("bench big: the updated folder does not verify")
        big_file = os.path.join(folder, "Data", "big.bin")
        if os.path.getsize(big_file) != BIG_FILE_BYTES:
            raise SystemExit("bench big: Data/big.bin was not replaced")
        check_foreign_packages(build, big_file, os.path.join(work, "foreign"))
        shutil.rmtree(work, ignore_errors=True)
        # The reference: curl fetches the same packages, unzip unpacks them.
        ref = os.path.join(work, "ref")
        fresh(ref)
        start = time.perf_counter()
        for pkg in packages:
            name = os.path.basename(pkg)
            run_measured(["curl", "-s", "-f", "-o", os.path.join(ref, name),
                          "%s/1.0.0.2/%s" % (url, name)])
            run_measured(["unzip", "-o", "-q", os.path.join(ref, name), "-d", os.path.join(ref, "out")])
        theirs = time.perf_counter() - start
    finally:
        stop_peer(state)
        shutil.rmtree(work, ignore_errors=True)
    ratio = ours[0] / theirs
    print("bench big: ratio %.2f %s peak_mib %.1f %s file %.0f MiB ours %.2f s curl+unzip %.2f s"
          % (ratio, goal("<=", 1.0, ratio), ours[2], goal("<", 32, ours[2]), BIG_FILE_BYTES / MIB,
             ours[0], theirs))


def sign_update_release(build, base):
    """Signs the update benchmark's server tree with a key pair of its own (an
    engine without keys ignores the signatures); gives the public key. Cached."""
    public, secret = (os.path.join(base, n) for n in ("bench.pub", "bench.key"))
    done = os.path.join(base, ".signed")
    if not os.path.exists(done):
        patchkit(build, "keygen", "--no-password", "--force", "--public", public, "--secret", secret)
        patchkit(build, "sign", "--server-root", os.path.join(base, "server"), "--secret-key", secret,
                 "--expires", "3650")
        open(done, "w").close()
    return public


def bench_trust(build):
    """One version step of the update benchmark's size, with the release checks
    (signatures, manifest, SHA-256 of every file) and without keys."""
    base = make_update_release(build)
    public = sign_update_release(build, base)
    state, port = start_peer("nginx", os.path.join(base, "server"))
    url = "http://127.0.0.1:%s" % port
    work = os.path.join(base, "run")
    folder = os.path.join(work, "game")
    times = {"plain": [], "checked": []}
    try:
        for _ in range(RUNS):
            for kind, extra in (("plain", []), ("checked", ["--trust-key", public])):
                lay_out_installation(build, base, folder)
                times[kind].append(run_measured([os.path.join(build, "bin", "patchkit"), "update", "--server",
                                                 url, "--folder", folder, "--once"] + extra)[0])
                if os.path.exists(os.path.join(folder, "trust.state")) != (kind == "checked"):
                    raise SystemExit("bench trust: the %s step did not check as it should" % kind)
    finally:
        stop_peer(state)
        shutil.rmtree(work, ignore_errors=True)
    ratio = min(times["checked"]) / min(times["plain"])
    print("bench trust: ratio %.3f %s checked %.2f s without keys %.2f s"
          % (ratio, goal("<=", 1.02, ratio), min(times["checked"]), min(times["plain"])))

DELTA_SEGMENTS = 75           # of 4 MiB each: a 300 MiB game file
DELTA_SEGMENT = 4 * MIB


def delta_segments(seed):
    """The old file's segments: text, noise and zeros, as game archives mix them."""
    rng = random.Random(seed)
    for index in range(DELTA_SEGMENTS):
        kind = index % 3
        if kind == 0:
            yield text_lines(DELTA_SEGMENT, index + 1)
        elif kind == 1:
            yield rng.randbytes(DELTA_SEGMENT)
        else:
            yield text_lines(DELTA_SEGMENT // 2, index + 1) + bytes(DELTA_SEGMENT // 2)


def changed_segment(segment, rng):
    """A few percent of a new version: a block inserted, one removed, bytes patched."""
    choice = rng.randrange(10)
    at = rng.randrange(len(segment) - 128 * 1024)
    if choice == 0:
        return segment[:at] + rng.randbytes(64 * 1024) + segment[at:]
    if choice == 1:
        return segment[:at] + segment[at + 32 * 1024:]
    if choice == 2:
        patched = bytearray(segment)
        for _ in range(64):
            spot = rng.randrange(len(patched))
            patched[spot] ^= 0x5A
        return bytes(patched)
    return segment


def make_delta_pair(build):
    """data/delta_old.bin and data/delta_new.bin, made once."""
    old_path = os.path.join(data_dir(build), "delta_old.bin")
    new_path = os.path.join(data_dir(build), "delta_new.bin")
    if os.path.exists(old_path) and os.path.exists(new_path):
        return old_path, new_path
    rng = random.Random(907)
    with open(old_path + ".tmp", "wb") as old, open(new_path + ".tmp", "wb") as new:
        for segment in delta_segments(1):
            old.write(segment)
            new.write(changed_segment(segment, rng))
    os.replace(old_path + ".tmp", old_path)
    os.replace(new_path + ".tmp", new_path)
    return old_path, new_path


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def bench_delta_apply(build, old_path, new_path, work):
    """patchkit apply against xdelta3 -d on one delta of each maker. patchkit
    syncs its output to disk before it renames it into place (a file the
    installer will move must be whole after a power loss), so the reference
    is xdelta3 -d followed by sync of its output: the same work."""
    deltas = {"patchkit": os.path.join(work, "patchkit.vcdiff"), "xdelta3": os.path.join(work, "xdelta3.vcdiff")}
    patchkit(build, "delta", old_path, new_path, deltas["patchkit"])
    subprocess.run(["xdelta3", "-e", "-f", "-S", "none", "-s", old_path, new_path, deltas["xdelta3"]], check=True)
    warm(old_path)
    ours_out, theirs_out = os.path.join(work, "ours.out"), os.path.join(work, "theirs.out")
    figures = []
    for maker, delta in sorted(deltas.items()):
        ours, theirs = [], []
        for _ in range(RUNS):
            for path in (ours_out, theirs_out):
                if os.path.exists(path):
                    os.remove(path)
            os.sync()
            ours.append(run_measured([os.path.join(build, "bin", "patchkit"), "apply", old_path, delta, ours_out]))
            os.sync()
            theirs.append(run_measured(["/bin/sh", "-c", 'xdelta3 -d -f -s "$1" "$2" "$3" && sync "$3"', "sh",
                                        old_path, delta, theirs_out]))
        if not (same_file(ours_out, new_path) and same_file(theirs_out, new_path)):
            raise SystemExit("bench delta: a rebuilt file of the %s delta differs from the new file" % maker)
        figures.append((maker, os.path.getsize(delta), ours, theirs))
    return figures


def bench_delta(build):
    old_path, new_path = make_delta_pair(build)
    work = os.path.join(data_dir(build), "delta_work")
    fresh(work)
    try:
        figures = bench_delta_apply(build, old_path, new_path, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    wall = min(min(t[0] for t in theirs) / min(t[0] for t in ours) for _, _, ours, theirs in figures)
    peak = max(max(t[2] for t in ours) for _, _, ours, _ in figures)
    size_mib = os.path.getsize(new_path) / MIB
    details = " ".join("%s_delta %.1f MiB ours %.0f MiB/s xdelta3 %.0f MiB/s xdelta3_peak_mib %.1f"
                       % (maker, size / MIB, size_mib / min(t[0] for t in ours),
                          size_mib / min(t[0] for t in theirs), max(t[2] for t in theirs))
                       for maker, size, ours, theirs in figures)
    print("bench delta: ratio %.2f %s peak_mib %.1f %s new file %.0f MiB %s"
          % (wall, goal(">=", 1.0, wall), peak, goal("<", 64, peak), size_mib, details))
    # Two builds of a program, natively and for Windows (program_delta_bench.py).
    from program_delta_bench import bench_program_delta
    bench_program_delta(build)
    # The version step through the launcher's delta road (delta_road_bench.py).
    from delta_road_bench import bench_delta_road
    bench_delta_road(build)


def bench_catchup(build):
    # Nine versions behind, in one step and stepping (catch_up_bench.py).
    from catch_up_bench import bench_catchup as bench_nine_behind
    bench_nine_behind(build)


def bench_repair(build):
    # Three damaged files of a 2 GiB game fetched alone (catch_up_bench.py).
    from catch_up_bench import bench_repair as bench_damaged
    bench_damaged(build)


def bench_resume(build):
    # A version step killed three times and continued (resume_bench.py).
    from resume_bench import bench_resume as bench_cut_step
    bench_cut_step(build)


BENCHES = {"big": bench_big, "catchup": bench_catchup, "delta": bench_delta, "digest": bench_digest,
           "extract": bench_extract, "ftp": bench_ftp, "http": bench_http, "https": bench_https,
           "region": bench_region, "repair": bench_repair, "resume": bench_resume, "startup": bench_startup,
           "throttle": bench_throttle, "trust": bench_trust, "update": bench_update, "verify": bench_verify}

# Run only when named: the big step needs about 40 GiB of disk and a quarter of an hour.
ON_REQUEST = {"big"}


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or sorted(set(BENCHES) - ON_REQUEST)
    for name in names:
        if name not in BENCHES:
            raise SystemExit("bench: no benchmark %s (have: %s)" % (name, ", ".join(sorted(BENCHES))))
    for name in names:
        BENCHES[name](build)


if __name__ == "__main__":
    main()
