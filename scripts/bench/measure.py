#!/usr/bin/env python3
"""The measuring half of scripts/bench-installer: timed rounds, goals and a CPU profile.

Reads a JSON plan (written by scripts/bench-installer) naming the commands to time, runs them in
interleaved rounds (every round runs each command once, in an order that rotates from round to
round, so that a change of load on a shared machine hits every command alike), then profiles one
run of each installer with `perf record` and splits its CPU time into stages. Prints the report
and writes it to the plan's "results" file.

Per run it records the wall time, the CPU time of the process tree (user + system, from wait4),
the CPU time Wine's server spent meanwhile (a separate process that does part of the work of
every Windows program under Wine), and the largest resident set of any process of the tree
(wait4's ru_maxrss, as /usr/bin/time reports it: every page the process had mapped at once,
shared libraries included).
"""
import bisect
import contextlib
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "tools"))
from sevenzip import (CODER_HAS_PROPERTIES, CODER_ID_SIZE_MASK, CODER_IS_COMPLEX,  # noqa: E402
                      NEXT_HEADER_CRC_AT, NEXT_HEADER_OFFSET_AT, SIGNATURE, START_HEADER_CRC_AT,
                      START_HEADER_SIZE, Cursor, Id)

CLOCK_TICK = os.sysconf("SC_CLK_TCK")


# --- archives ---------------------------------------------------------------------------------

METHODS = {"00": "Copy", "21": "LZMA2", "030101": "LZMA", "03030103": "BCJ", "0303011b": "BCJ2",
           "03030205": "PPC", "03030401": "IA64", "03030501": "ARM", "03030701": "ARMT",
           "03030805": "SPARC", "03": "Delta"}


def _dictionary(method, properties):
    if method == "21" and len(properties) == 1:
        p = properties[0]
        return 0xFFFFFFFF if p >= 40 else (2 | (p & 1)) << (p // 2 + 11)
    if method == "030101" and len(properties) >= 5:
        return struct.unpack("<I", properties[1:5])[0]
    return None


def _read_streams_info(cursor):
    info = {"pack_position": 0, "pack_sizes": [], "folders": []}
    kind = cursor.byte()
    if kind == Id.PACK_INFO:
        info["pack_position"] = cursor.number()
        count = cursor.number()
        kind = cursor.byte()
        while kind != Id.END:
            if kind == Id.SIZES:
                info["pack_sizes"] = [cursor.number() for _ in range(count)]
            else:
                cursor.skip_property()
            kind = cursor.byte()
        kind = cursor.byte()
    if kind == Id.UNPACK_INFO:
        assert cursor.byte() == Id.FOLDERS
        folders = []
        count = cursor.number()
        assert cursor.byte() == 0, "external folders"
        for _ in range(count):
            coders = []
            inputs = 0
            for _ in range(cursor.number()):
                flags = cursor.byte()
                method = cursor.take(flags & CODER_ID_SIZE_MASK).hex()
                streams = 1
                if flags & CODER_IS_COMPLEX:
                    streams = cursor.number()
                    cursor.number()
                properties = bytes(cursor.take(cursor.number())) if flags & CODER_HAS_PROPERTIES else b""
                coders.append({"method": method, "properties": properties})
                inputs += streams
            bonds = len(coders) - 1
            for _ in range(bonds):
                cursor.number()
                cursor.number()
            packed = inputs - bonds
            if packed > 1:
                for _ in range(packed):
                    cursor.number()
            folders.append({"coders": coders, "packed_streams": packed})
        assert cursor.byte() == Id.CODER_OUTPUT_SIZES
        for folder in folders:
            folder["unpack_sizes"] = [cursor.number() for _ in folder["coders"]]
        kind = cursor.byte()
        while kind != Id.END:
            cursor.skip_property() if kind != Id.CRCS else _skip_digests(cursor, len(folders))
            kind = cursor.byte()
        info["folders"] = folders
    return info


def _skip_digests(cursor, count):
    defined = cursor.byte()
    if defined == 0:
        bits = cursor.take((count + 7) // 8)
        count = sum(bin(b).count("1") for b in bits)
    cursor.take(4 * count)


def read_archive_layout(path, base=0):
    """Folders of the 7z archive that starts at `base` in `path`: method chain, dictionary,
    unpacked and packed size, and for LZMA2 the number of blocks (dictionary resets)."""
    import lzma
    with open(path, "rb") as f:
        f.seek(base)
        start = f.read(START_HEADER_SIZE)
        assert start.startswith(SIGNATURE), "no 7z signature"
        offset, size = struct.unpack("<QQ", start[NEXT_HEADER_OFFSET_AT:NEXT_HEADER_CRC_AT])
        f.seek(base + START_HEADER_SIZE + offset)
        header = f.read(size)
        cursor = Cursor(header)
        kind = cursor.byte()
        if kind == Id.ENCODED_HEADER:
            info = _read_streams_info(cursor)
            folder = info["folders"][0]
            coder = folder["coders"][0]
            assert coder["method"] == "030101", "header packed with another method"
            p = coder["properties"]
            filters = [{"id": lzma.FILTER_LZMA1, "lc": p[0] % 9, "lp": (p[0] // 9) % 5,
                        "pb": p[0] // 45, "dict_size": struct.unpack("<I", p[1:5])[0]}]
            f.seek(base + START_HEADER_SIZE + info["pack_position"])
            packed = f.read(info["pack_sizes"][0])
            decoder = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters)
            header = decoder.decompress(packed, folder["unpack_sizes"][0])
            cursor = Cursor(header)
            kind = cursor.byte()
        assert kind == Id.HEADER, "no header"
        assert cursor.byte() == Id.MAIN_STREAMS, "no streams"
        info = _read_streams_info(cursor)
        folders = []
        pack_index = 0
        pack_offset = base + START_HEADER_SIZE + info["pack_position"]
        for folder in info["folders"]:
            names = [METHODS.get(c["method"], c["method"]) for c in reversed(folder["coders"])]
            packed = info["pack_sizes"][pack_index:pack_index + folder["packed_streams"]]
            entry = {"methods": "+".join(names), "unpacked": folder["unpack_sizes"][-1]
                     if len(folder["coders"]) == 1 else max(folder["unpack_sizes"]),
                     "packed": sum(packed), "dictionary": None, "blocks": None}
            for coder in folder["coders"]:
                d = _dictionary(coder["method"], coder["properties"])
                if d is not None:
                    entry["dictionary"] = max(entry["dictionary"] or 0, d)
                if coder["method"] == "030101":
                    p = coder["properties"][0]
                    entry["lclppb"] = (p % 9, (p // 9) % 5, p // 45)
            if len(folder["coders"]) == 1 and folder["packed_streams"] == 1:
                entry["raw"] = (pack_offset, packed[0], folder["coders"][0]["method"],
                                folder["coders"][0]["properties"])
            if folder["coders"][0]["method"] == "21" and folder["packed_streams"] == 1:
                entry["blocks"] = _lzma2_blocks(f, pack_offset, packed[0])
            folders.append(entry)
            pack_offset += sum(packed)
            pack_index += folder["packed_streams"]
        return folders


def _lzma2_blocks(f, offset, size):
    """Counts the chunks that reset the dictionary, and the lc/lp/pb of the first one."""
    f.seek(offset)
    data = f.read(size)
    pos = resets = 0
    props = None
    while pos < len(data):
        control = data[pos]
        if control == 0:
            break
        if control == 1 or control >= 0xE0:
            resets += 1
        if control < 0x80:
            pos += 3 + (struct.unpack(">H", data[pos + 1:pos + 3])[0] + 1)
        else:
            if control >= 0xC0 and props is None:
                b = data[pos + 5]
                props = (b % 9, (b // 9) % 5, b // 45)
            pos += 5 + (1 if control >= 0xC0 else 0) + struct.unpack(">H", data[pos + 3:pos + 5])[0] + 1
    return {"resets": resets, "lclppb": props}


def _xz_filter(method, properties):
    """`xz --format=raw` filter option for a folder of one LZMA or LZMA2 coder, else None."""
    dictionary = _dictionary(method, properties)
    if method == "21":
        return "--lzma2=dict=%d" % dictionary
    if method == "030101":
        p = properties[0]
        return "--lzma1=lc=%d,lp=%d,pb=%d,dict=%d" % (p % 9, (p // 9) % 5, p // 45, dictionary)
    return None


# One folder's stream decoded by xz into nothing, as `sh -c` with the filter option and the stream
# as $0 and $1. A raw LZMA stream without an end marker ends in an error after all of its output,
# so xz's exit status says nothing here.
_XZ_DECODE = 'xz --format=raw "$0" -dc "$1" >/dev/null 2>&1; exit 0'


def installer_archives(plan, layouts):
    """(archive_id, command, text) once per archive that an installer command carries and whose
    layout was read: the first such command, and the text the archive is named by."""
    seen = set()
    for command in plan["commands"]:
        key = command.get("archive_id")
        if command["kind"] != "installer" or command["label"] not in layouts or key in seen:
            continue
        seen.add(key)
        text = next(c["archive_text"] for c in plan["commands"]
                    if c.get("archive_id") == key and c.get("archive_text"))
        yield key, command, text


class _DecodeJobs:
    """Each folder's packed stream in a file of its own with the `xz` filter option that decodes
    it natively into nothing (`streams`: (option, path) pairs): xz reuses one output buffer and
    its writes to /dev/null copy nothing, so its time is liblzma's. Empty when a folder is not
    one LZMA or LZMA2 coder."""

    def __init__(self, path, layout):
        import tempfile
        self.folder = tempfile.mkdtemp(prefix="decode-alone-", dir=os.path.dirname(path))
        self.streams = []
        with open(path, "rb") as f:
            for i, folder in enumerate(layout):
                option = _xz_filter(*folder["raw"][2:]) if "raw" in folder else None
                if option is None:
                    self.streams = []
                    return
                offset, size = folder["raw"][:2]
                f.seek(offset)
                stream = os.path.join(self.folder, "folder-%d" % i)
                with open(stream, "wb") as out:
                    out.write(f.read(size))
                self.streams.append((option, stream))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.folder, ignore_errors=True)

    @staticmethod
    def run(option, stream):
        subprocess.run(["sh", "-c", _XZ_DECODE, option, stream])


def floor_commands(plan, layouts, stack):
    """A command per archive of the installers that decodes its folders natively (xz, one process
    per folder, as many at once as there are cores, no output, no checks): what no extraction of
    that archive on this machine can beat. They run in the timed rounds beside everything else,
    so the floor drifts with the machine as the other figures do. Returns {archive_id: command};
    an archive with a folder that is not one LZMA or LZMA2 coder gets none. The folders' streams
    live in files that `stack` removes."""
    floors = {}
    for key, command, text in installer_archives(plan, layouts):
        jobs = stack.enter_context(_DecodeJobs(command["archive"], layouts[command["label"]]))
        if not jobs.streams:
            continue
        arguments = os.path.join(jobs.folder, "arguments")
        with open(arguments, "wb") as f:
            for option, stream in jobs.streams:
                f.write(option.encode() + b"\0" + stream.encode() + b"\0")
        floors[key] = {
            "label": "floor-%s" % key, "text": "decoding alone: %s" % text, "kind": "floor",
            "warm": [stream for _, stream in jobs.streams],
            "argv": ["xargs", "-0", "-n", "2", "-P", str(os.cpu_count() or 1), "-a", arguments,
                     "sh", "-c", _XZ_DECODE]}
    return floors


def beside_busy_core(path, layout, rounds=3):
    """(alone, beside) medians of `rounds` interleaved wall times of decoding the archive's
    folders one after the other natively, alone and while another process does nothing but
    spin on the other core (no memory traffic, no system calls). Equal times mean two
    independent cores; a longer time beside the spinner means that any work on one core (the
    installer's SHA-512, writes and Wine's server beside its decoder) slows the other. None when
    a folder is not one LZMA or LZMA2 coder or there is only one core."""
    if (os.cpu_count() or 1) < 2:
        return None
    with _DecodeJobs(path, layout) as jobs:
        if not jobs.streams:
            return None

        def one_thread():
            start = time.perf_counter()
            for option, stream in jobs.streams:
                jobs.run(option, stream)
            return time.perf_counter() - start

        alone, beside = [], []
        for _ in range(rounds):
            alone.append(one_thread())
            spinner = subprocess.Popen([sys.executable, "-c", "while True: pass"])
            try:
                time.sleep(0.2)
                beside.append(one_thread())
            finally:
                spinner.kill()
                spinner.wait()
    return median(alone), median(beside)


def find_archive_start(path):
    """Offset of the 7z start header that follows the program in an installer (0 for a .7z)."""
    with open(path, "rb") as f:
        data = f.read(8 << 20)
    pos = data.find(SIGNATURE)
    while pos >= 0:
        # The program holds the signature's first byte wrong on purpose; an archive's start
        # header carries its CRC, which settles it.
        import zlib
        fields = data[pos + NEXT_HEADER_OFFSET_AT:pos + START_HEADER_SIZE]
        if pos + START_HEADER_SIZE <= len(data) and zlib.crc32(fields) == \
                struct.unpack("<I", data[pos + START_HEADER_CRC_AT:pos + NEXT_HEADER_OFFSET_AT])[0]:
            return pos
        pos = data.find(SIGNATURE, pos + 1)
    raise RuntimeError("no archive in " + path)


# --- running ----------------------------------------------------------------------------------

def prefix_pids(prefix):
    """Processes whose environment names the Wine prefix (its server and services)."""
    found = {}
    wanted = ("WINEPREFIX=" + prefix).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    with open("/proc/%s/comm" % name) as c:
                        found[int(name)] = c.read().strip()
        except OSError:
            pass
    return found


def wineserver_ticks(prefix):
    total = 0
    for pid, comm in prefix_pids(prefix).items():
        if comm.startswith("wineserver"):
            try:
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
            except OSError:
                pass
    return total


def warm(paths):
    """Reads files once so that every timed run starts with them in the page cache."""
    for path in paths:
        with open(path, "rb") as f:
            while f.read(8 << 20):
                pass


def folder_bytes(path):
    count = total = 0
    for folder, _, files in os.walk(path):
        for name in files:
            count += 1
            total += os.path.getsize(os.path.join(folder, name))
    return count, total


def run_once(plan, command):
    temp = plan["wine_temp"]
    if command["kind"] == "bsdtar":
        shutil.rmtree(command["output"], ignore_errors=True)
        os.makedirs(command["output"])
    left = [n for n in os.listdir(temp) if n.startswith("7zS")]
    if left:
        raise SystemExit("bench: a \"7zS\" folder stayed in %s: %s" % (temp, left))
    warm(command.get("warm", []))
    ticks = wineserver_ticks(plan["prefix"])
    # The peak memory comes from /usr/bin/time, a small process of its own: a child forked from
    # this script would count this script's pages in its own peak until it starts the command.
    peak_file = os.path.join(plan["work"], "peak-memory.txt")
    start = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + command["argv"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    server = (wineserver_ticks(plan["prefix"]) - ticks) / CLOCK_TICK
    with open(peak_file) as f:
        peak_kib = int(f.read().split()[-1])
    if process.returncode != 0:
        raise SystemExit("bench: %s exited with %d" % (command["label"], process.returncode))
    if command["kind"] == "installer":
        # The installer's own clean-up must leave nothing behind.
        for _ in range(50):
            if not [n for n in os.listdir(temp) if n.startswith("7zS")]:
                break
            time.sleep(0.01)
        else:
            raise SystemExit("bench: %s left a \"7zS\" folder in %s" % (command["label"], temp))
    if command["kind"] == "bsdtar":
        got = folder_bytes(command["output"])
        if got != tuple(plan["payload_files_bytes"]):
            raise SystemExit("bench: bsdtar extracted %d files, %d bytes; the payload has %d, %d"
                             % (got + tuple(plan["payload_files_bytes"])))
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "server": server,
            "rss_kib": peak_kib}


def timed_rounds(plan):
    commands = plan["commands"]
    runs = {c["label"]: [] for c in commands}
    rounds = plan["warmup"] + plan["runs"]
    for r in range(rounds):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        for command in order:
            result = run_once(plan, command)
            if r >= plan["warmup"]:
                result["round"] = r
                runs[command["label"]].append(result)
        sys.stderr.write("bench: round %d of %d done (load %.2f)\n"
                         % (r + 1, rounds, os.getloadavg()[0]))
    return runs


# --- profile ----------------------------------------------------------------------------------

class SymbolMap:
    """Function addresses of the program from its link map."""

    def __init__(self, path):
        self.addresses = []
        self.names = []
        pattern = re.compile(r"^\s+0x([0-9a-f]{8,16})\s{2,}(\S.*)$")
        # A function of its own section (" .text$name", static functions too, which have no
        # symbol line) gets its address on the section's line or on the line after it.
        section = re.compile(r"^ \.text[$.](\S+)(?:\s+0x([0-9a-f]{8,16})\s+0x[0-9a-f]+\s.*)?$")
        with open(path, errors="replace") as f:
            in_text = False
            pending = None
            for line in f:
                if line.startswith(" .") or line.startswith("."):
                    in_text = line.startswith(" .text") or line.startswith(".text")
                    pending = None
                    m = section.match(line.rstrip("\n"))
                    if m and m.group(2):
                        self.addresses.append(int(m.group(2), 16))
                        self.names.append(m.group(1))
                    elif m:
                        pending = m.group(1)
                    continue
                if not in_text:
                    continue
                m = pattern.match(line)
                if not m:
                    continue
                if m.group(2).startswith("0x"):
                    if pending is not None and int(m.group(1), 16) != 0:
                        self.addresses.append(int(m.group(1), 16))
                        self.names.append(pending)
                    pending = None
                elif "=" not in m.group(2):
                    self.addresses.append(int(m.group(1), 16))
                    self.names.append(m.group(2).strip())
        order = sorted(range(len(self.addresses)), key=lambda i: self.addresses[i])
        self.addresses = [self.addresses[i] for i in order]
        self.names = [self.names[i] for i in order]
        self.low = self.addresses[0] if self.addresses else 0
        # Sections listed as discarded sit at address 0.
        while self.addresses and self.addresses[0] == 0:
            self.addresses.pop(0)
            self.names.pop(0)
        self.low = self.addresses[0] if self.addresses else 0
        self.high = self.addresses[-1] + (1 << 16) if self.addresses else 0

    def lookup(self, ip):
        if not self.low <= ip < self.high:
            return None
        i = bisect.bisect_right(self.addresses, ip) - 1
        return self.names[i] if i >= 0 else None


PROGRAM_STAGES = [
    ("CRC-32", re.compile(r"crc|FoldInverted|SliceInverted", re.I)),
    ("SHA-512", re.compile(r"sha512|SHA512|sha_|EVP_Digest|Sha512")),
    ("BCJ filter", re.compile(r"x86_Convert|X86Filter|_Convert\b|FilterStreamCoder|Branch")),
    ("decode", re.compile(r"lzma|Lzma|LZMA|lz_decode|dict_repeat|decode_buffer|RangeDec")),
    ("copies (pipes, copy stage)", re.compile(r"memcpy|memmove|CopyStreamCoder|BondPipe")),
    ("file writes", re.compile(r"VerifyingFileWriter|FileHandle|FolderSplitter|ItemOutputSink")),
]

KERNEL_STAGES = [
    ("file writes", ("ksys_write", "__x64_sys_write", "ksys_pwrite64", "__x64_sys_pwrite64",
                     "vfs_write", "ftruncate", "fallocate")),
    ("clean-up (delete)", ("do_unlinkat", "__x64_sys_unlink", "do_rmdir", "__x64_sys_rmdir",
                           "__x64_sys_unlinkat")),
    ("archive reads", ("ksys_read", "__x64_sys_read", "ksys_pread64", "__x64_sys_pread64")),
    ("process exit", ("do_exit", "do_group_exit", "exit_mmap")),
    ("memory (page faults, mmap)", ("exc_page_fault", "do_user_addr_fault", "handle_mm_fault",
                                    "__x64_sys_mmap", "__x64_sys_munmap", "do_mmap",
                                    "__x64_sys_mprotect", "__x64_sys_madvise")),
    ("process start", ("execve", "do_execveat", "load_elf_binary", "clone", "copy_process")),
    ("thread waits and switches", ("futex", "schedule", "poll", "select", "epoll", "sched_yield",
                                   "nanosleep", "wait4")),
]

WINDOW_DSOS = ("user32", "win32u", "winex11", "libX", "libxcb", "comctl32", "gdi32", "uxtheme",
               "imm32", "libfreetype", "libfontconfig", "dwrite", "libGL")


def kernel_stage(chain):
    text = " ".join(sym for sym, _ in chain)
    for stage, names in KERNEL_STAGES:
        if any(n in text for n in names):
            return stage
    return "kernel, other"


def user_stage(sym, dso, symbols, ip):
    name = symbols.lookup(ip) if symbols else None
    if name is not None:
        for stage, pattern in PROGRAM_STAGES:
            if pattern.search(name):
                return stage, True
        return "program, other", True
    base = os.path.basename(dso or "")
    if base.startswith("msvcrt") or base.startswith("ucrtbase"):
        return "copies (pipes, copy stage)", False
    if any(base.startswith(d) for d in WINDOW_DSOS):
        return "window", False
    if "NtWriteFile" in (sym or "") or "write" == (sym or ""):
        return "file writes", False
    if base.startswith("libc"):
        if sym and ("memcpy" in sym or "memmove" in sym):
            return "copies (pipes, copy stage)", False
        return "Wine and C library", False
    return "Wine and C library", False


def parse_perf_script(text):
    """Samples as (pid, tid, comm, time, period_ns, [(sym, dso), ...], [ip, ...])."""
    samples = []
    head = None
    chain = []
    ips = []
    # "comm pid/tid time: period [event:]" (the event's name only when perf prints it)
    header = re.compile(r"^(\S.*?)\s+(\d+)/(\d+)\s+([\d.]+):\s+(\d+)(?:\s+\S+:?)?\s*$")
    frame = re.compile(r"^\s+([0-9a-f]+)\s+(.*?)\s+\((.*)\)\s*$")
    for line in text.splitlines():
        if not line.strip():
            if head:
                samples.append(head + (chain, ips))
            head, chain, ips = None, [], []
            continue
        m = header.match(line)
        if m and not line.startswith((" ", "\t")):
            if head:
                samples.append(head + (chain, ips))
            head = (int(m.group(2)), int(m.group(3)), m.group(1).strip(), float(m.group(4)),
                    int(m.group(5)))
            chain, ips = [], []
            continue
        m = frame.match(line)
        if m and head:
            ips.append(int(m.group(1), 16))
            chain.append((m.group(2), m.group(3)))
    if head:
        samples.append(head + (chain, ips))
    return samples


def profile(plan, command, work):
    """One run under `perf record`; returns {stage: seconds} and decode seconds per thread."""
    data = os.path.join(work, "profile-%s.data" % command["label"])
    known = set(prefix_pids(plan["prefix"]))
    seen = {}
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            for pid, comm in prefix_pids(plan["prefix"]).items():
                if pid not in known:
                    seen[pid] = comm
            time.sleep(0.003)

    if command["kind"] == "installer":
        left = [n for n in os.listdir(plan["wine_temp"]) if n.startswith("7zS")]
        assert not left
    warm(command.get("warm", []))
    watcher = threading.Thread(target=watch)
    watcher.start()
    perf = subprocess.Popen(["perf", "record", "-q", "-a", "-g", "-e", "cpu-clock", "-F", "1999",
                             "-o", data, "--"] + command["argv"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    perf.wait()
    stop.set()
    watcher.join()
    script = subprocess.run(["perf", "script", "-i", data, "-F",
                             "comm,pid,tid,time,period,ip,sym,dso"],
                            capture_output=True, text=True).stdout
    samples = parse_perf_script(script)
    installer_pid = None
    for pid, comm in seen.items():
        if comm.lower().startswith(command["process_name"][:15].lower()[:12]):
            installer_pid = installer_pid or pid
    server_pids = {p for p, c in prefix_pids(plan["prefix"]).items() if c.startswith("wineserver")}
    ours = set(seen) | server_pids
    symbols = SymbolMap(command["map"]) if command.get("map") else None

    stages = {}
    decode_by_thread = {}
    installer_samples = [s for s in samples if s[0] == installer_pid]
    setup_samples = [s for s in samples if s[0] in seen and s[0] != installer_pid
                     and seen[s[0]].lower().startswith("setupvellicor")]
    first_program = None
    for s in installer_samples:
        if s[6] and symbols and symbols.lookup(s[6][0]) is not None:
            first_program = s[3] if first_program is None else min(first_program, s[3])
    setup_end = max((s[3] for s in setup_samples), default=None)

    def add(stage, seconds):
        stages[stage] = stages.get(stage, 0.0) + seconds

    for s in samples:
        pid, tid, comm, when, period, chain, ips = s
        if pid not in ours:
            continue
        seconds = period / 1e9
        if pid in server_pids:
            add("Wine server", seconds)
            continue
        if pid != installer_pid:
            if comm.lower().startswith("setupvellicor") or pid in seen and \
                    seen[pid].lower().startswith("setupvellicor"):
                add("setup program (Wine start and exit)", seconds)
            else:
                add("other Wine processes", seconds)
            continue
        kernel = [(sym, dso) for sym, dso in chain if "kernel" in dso]
        user_index = len(kernel)
        if first_program is None or when < first_program:
            add("Wine start (installer)", seconds)
            continue
        if setup_end is not None and when > setup_end:
            add("clean-up and exit", seconds)
            continue
        if kernel:
            stage = kernel_stage(kernel)
            if stage in ("thread waits and switches", "kernel, other") and user_index < len(chain):
                user_sym, user_dso = chain[user_index]
                if "NtWriteFile" in user_sym:
                    stage = "file writes"
            add(stage, seconds)
            continue
        sym, dso = chain[0] if chain else ("", "")
        stage, in_program = user_stage(sym, dso, symbols, ips[0] if ips else 0)
        if stage == "decode":
            decode_by_thread[tid] = decode_by_thread.get(tid, 0.0) + seconds
        if tid == pid and stage in ("Wine and C library", "program, other", "window"):
            stage = "window and launcher (main thread)"
        add(stage, seconds)
    os.remove(data)
    return stages, decode_by_thread


# --- report -----------------------------------------------------------------------------------

def median(values):
    return statistics.median(values)


def describe(values):
    return median(values), min(values), max(values)


def report(plan, runs, profiles, layouts, floors, busy=None):
    """`floors` maps an installer's label to the label of its archive's floor command."""
    lines = []
    out = lines.append
    load = plan["load"]
    out("# payload: %d files, %d bytes; %d timed runs per command after %d warm-up round(s), "
        "rounds interleaved; %d cores" % (plan["payload_files_bytes"][0],
                                          plan["payload_files_bytes"][1], plan["runs"],
                                          plan["warmup"], os.cpu_count()))
    out("# load average (1 min) before the rounds %.2f, after %.2f" % (load[0], load[1]))
    out("")
    if runs is None:
        return "\n".join(lines) + "\n" + report_profiles(plan, profiles)
    out("%-42s %8s %8s %8s %8s %8s %9s" % ("", "median s", "min s", "max s", "CPU s",
                                            "server s", "peak MiB"))
    for command in plan["commands"]:
        r = runs[command["label"]]
        wall = describe([x["wall"] for x in r])
        out("%-42s %8.2f %8.2f %8.2f %8.2f %8.2f %9.1f" % (
            command["text"], wall[0], wall[1], wall[2], median([x["cpu"] for x in r]),
            median([x["server"] for x in r]), max(x["rss_kib"] for x in r) / 1024))
    out("")

    def ratio(label, reference):
        a = runs[label]
        b = runs[reference]
        by_round = {x["round"]: x["wall"] for x in b}
        paired = [x["wall"] / by_round[x["round"]] for x in a if x["round"] in by_round]
        return (median([x["wall"] for x in a]) / median([x["wall"] for x in b]),
                min(paired), max(paired))

    goals = []
    for command in plan["commands"]:
        goal = command.get("goal")
        if not goal:
            continue
        value, low, high = ratio(command["label"], "bsdtar")
        status = "met" if value <= goal["ratio"] else "NOT met"
        out("%-42s %.2f x bsdtar (per round %.2f-%.2f); goal <= %.2f: %s" % (
            command["text"], value, low, high, goal["ratio"], status))
        goals.append(status)
        floor_label = floors.get(command["label"])
        if floor_label is not None:
            reference = median([x["wall"] for x in runs["bsdtar"]])
            floor = median([x["wall"] for x in runs[floor_label]])
            _, floor_low, floor_high = ratio(floor_label, "bsdtar")
            out("%-42s   decoding alone (liblzma natively, no output) %.2f s = %.2f x bsdtar"
                " (per round %.2f-%.2f); the goal leaves %.2f s for the rest" % (
                    "", floor, floor / reference, floor_low, floor_high,
                    goal["ratio"] * reference - floor))
    out("")
    if busy:
        out("The second core (liblzma natively on one thread, medians of interleaved runs):")
        for text, (alone, beside) in busy:
            out("  %-40s alone %.2f s, beside a process spinning on the other core %.2f s "
                "(%+.0f %%)" % (text, alone, beside, 100 * (beside / alone - 1)))
        out("  Near 0 %: the cores are independent, and what the installer does beside a decoder")
        out("  (SHA-512, writes, Wine's server) costs the decoder nothing but the other core's time.")
        out("")
    for command in plan["commands"]:
        goal = command.get("goal")
        if not goal or "memory" not in goal:
            continue
        layout = layouts[command["label"]]
        dictionary = max(f["dictionary"] or 0 for f in layout)
        threads = goal["memory"]["threads"]
        limit = threads * dictionary + (32 << 20)
        text = "%d x dictionary %.0f MiB + 32 MiB" % (threads, dictionary / 2**20)
        if goal["memory"].get("cap") and dictionary <= (16 << 20):
            limit = min(limit, goal["memory"]["cap"])
            text += ", at most %.0f MiB" % (goal["memory"]["cap"] / 2**20)
        peak = max(x["rss_kib"] for x in runs[command["label"]]) * 1024
        status = "met" if peak <= limit else "NOT met"
        out("%-42s peak %.1f MiB; goal <= %.1f MiB (%s): %s" % (
            command["text"], peak / 2**20, limit / 2**20, text, status))
    out("")
    for label, text, reference in plan.get("size_goals", []):
        a = sum(f["packed"] for f in layouts[label])
        b = sum(f["packed"] for f in layouts[reference])
        out("archive %-34s %d bytes packed; bsdtar's %d: %.3f x; goal <= 1: %s" % (
            text, a, b, a / b, "met" if a <= b else "NOT met"))
    for note in plan.get("notes", []):
        out(note)
    out("")
    out("Archive layouts (folder: methods, dictionary, lc/lp/pb, blocks, unpacked -> packed):")
    shown = set()
    for command in plan["commands"]:
        label = command["label"]
        if label not in layouts or command.get("archive_id") in shown:
            continue
        shown.add(command.get("archive_id"))
        out("  " + command["archive_text"])
        for i, f in enumerate(layouts[label]):
            blocks = f["blocks"]
            lclppb = f.get("lclppb") or (blocks or {}).get("lclppb")
            out("    %d: %-10s dict %s, lc/lp/pb %s, %s, %d -> %d" % (
                i, f["methods"], "%d MiB" % (f["dictionary"] >> 20) if f["dictionary"] else "-",
                "%d/%d/%d" % lclppb if lclppb else "-",
                "%d blocks" % blocks["resets"] if blocks else "one stream",
                f["unpacked"], f["packed"]))
    return "\n".join(lines) + "\n" + report_profiles(plan, profiles)


def report_profiles(plan, profiles):
    lines = []
    out = lines.append
    for label, stages, by_thread, wall in profiles:
        command = next(c for c in plan["commands"] if c["label"] == label)
        total = sum(stages.values())
        out("")
        out("CPU by stage, one profiled run of %s (perf, cpu-clock samples; wall %.2f s, "
            "CPU %.2f s):" % (command["text"], wall, total))
        for stage, seconds in sorted(stages.items(), key=lambda kv: -kv[1]):
            out("  %-40s %6.2f s  %5.1f %%" % (stage, seconds, 100 * seconds / total))
        if by_thread:
            parts = ["%.2f s" % v for _, v in sorted(by_thread.items(), key=lambda kv: -kv[1])]
            out("  decode per thread: " + ", ".join(parts))
    return "\n".join(lines) + "\n" if lines else ""


def main():
    plan = json.load(open(sys.argv[1]))
    layouts = {}
    for command in plan["commands"]:
        if command.get("archive"):
            layouts[command["label"]] = read_archive_layout(
                command["archive"], find_archive_start(command["archive"]))
    with contextlib.ExitStack() as stack:
        floors = floor_commands(plan, layouts, stack)
        plan["commands"] += list(floors.values())
        plan["load"] = [os.getloadavg()[0]]
        # No timed runs: the profile alone (a quick look at where the time goes).
        runs = timed_rounds(plan) if plan["runs"] > 0 else None
        plan["load"].append(os.getloadavg()[0])
    profiles = []
    if plan.get("profile") and shutil.which("perf"):
        for command in plan["commands"]:
            if command["kind"] != "installer":
                continue
            sys.stderr.write("bench: profiling %s\n" % command["label"])
            start = time.perf_counter()
            stages, by_thread = profile(plan, command, plan["work"])
            profiles.append((command["label"], stages, by_thread, time.perf_counter() - start))
    busy = []
    for _, command, text in installer_archives(plan, layouts):
        sys.stderr.write("bench: decoding %s beside a busy core\n" % command["label"])
        pair = beside_busy_core(command["archive"], layouts[command["label"]])
        if pair is not None:
            busy.append((text, pair))
    floor_labels = {c["label"]: floors[c["archive_id"]]["label"] for c in plan["commands"]
                    if c["kind"] == "installer" and c.get("archive_id") in floors}
    text = report(plan, runs, profiles, layouts, floor_labels, busy)
    sys.stdout.write(text)
    with open(plan["results"], "w") as f:
        f.write(text)
    with open(plan["results"] + ".json", "w") as f:
        json.dump({"runs": runs, "profiles": profiles}, f, indent=1)


if __name__ == "__main__":
    main()
