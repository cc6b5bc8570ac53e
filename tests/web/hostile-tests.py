#!/usr/bin/env python3
"""gravacoes-web against hostile clients on loopback: 500 connections that drip a byte of a request head
every two seconds (each opened again when the server lets it go) and 100 MB of header lines offered over
several connections, while a second client searches with a fresh connection each time. The second client's
p95 stays under 50 ms with no failure, the server's peak RSS under 100 MB, and the service answers at once
afterwards. Every loop is bounded in count and in time.

  hostile-tests.py GRAVACOES_WEB GRAVACOES_INDEX
"""
import os
import shutil
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

DRIPPERS = 500
DRIPPER_SOURCES = ["127.0.0.%d" % n for n in range(2, 7)]  # 100 each, under the per-address limit
FLOOD_SOURCE = "127.0.0.7"
FLOODERS = 4
FLOOD_BYTES = 100 * 1024 * 1024
HOSTILE_SECONDS = 30  # the most the hostile clients run
SEARCH_SECONDS = 13  # longer than the server's deadline for a head, so that the drippers are let go
MOST_SEARCHES = 1000
P95_MS = 50
RSS_MB = 100
AFTER_MS = 200  # "at once" for a person at the page

web, index = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="hostile-")
server = None


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def finish():
    if server is not None and server.poll() is None:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
    shutil.rmtree(work, ignore_errors=True)


def write_wav(path, seconds):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"".join(struct.pack("<h", (i * 37) % 2000 - 1000) for i in range(8000 * seconds)))


def status_kb(field):
    with open("/proc/%d/status" % server.pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def search(port):
    """Milliseconds for one search on a fresh connection, or None when it failed."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
            client.sendall(b"GET /api/calls HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
            answer = b""
            while len(answer) < 1 << 20:
                chunk = client.recv(65536)
                if not chunk:
                    break
                answer += chunk
    except OSError:
        return None
    if not answer.startswith(b"HTTP/1.1 200") or b'{"rows":[' not in answer:
        return None
    return (time.monotonic() - start) * 1000


try:
    folder = os.path.join(work, "Gravacoes")
    os.mkdir(folder)
    for day in (1, 2, 3):
        write_wav(os.path.join(folder, "Gravacao_2026120%d101010.wav" % day), 2)
    env = dict(os.environ, GRAVACAO_CONFIG=os.path.join(work, "none.conf"), HOME=work)
    subprocess.run([index, folder], env=env, stdout=subprocess.DEVNULL, check=True, timeout=60)
    server = subprocess.Popen([web, "--listen", "127.0.0.1:0", "--peaks-cache", os.path.join(work, "cache"), folder],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = server.stdout.readline().strip()
    if not first.startswith("http://127.0.0.1:"):
        fail("the service printed %r" % first)
    port = int(first.rsplit(":", 1)[1].rstrip("/"))
    # A build under AddressSanitizer keeps shadow memory and freed blocks, and runs slower: its figures are
    # held to looser bounds, which still catch a head kept whole or a stalled service.
    with open("/proc/%d/maps" % server.pid) as maps:
        sanitized = "libasan" in maps.read()
    if sanitized:
        RSS_MB, AFTER_MS = 4 * RSS_MB, 4 * AFTER_MS
    if search(port) is None:
        fail("no answer before the hostile clients")

    stop_at = time.monotonic() + HOSTILE_SECONDS
    stop = threading.Event()
    counts = {"opened": 0, "let go": 0, "flood bytes": 0, "flood connections": 0}
    lock = threading.Lock()

    def open_dripper(n):
        s = socket.socket()
        s.settimeout(2)
        s.bind((DRIPPER_SOURCES[n % len(DRIPPER_SOURCES)], 0))
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /api/calls HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        counts["opened"] += 1
        return s

    def drip():
        drippers = [open_dripper(n) for n in range(DRIPPERS)]
        while not stop.is_set() and time.monotonic() < stop_at and counts["opened"] < 20 * DRIPPERS:
            for n, s in enumerate(drippers):
                # A connection the server let go reads as its end (or a reset); an open one has nothing.
                closed = False
                if select.select([s], [], [], 0)[0]:
                    try:
                        closed = s.recv(4096) == b""
                    except OSError:
                        closed = True
                try:
                    if closed:
                        raise ConnectionResetError("let go")
                    s.sendall(b"X")
                except OSError:
                    counts["let go"] += 1
                    s.close()
                    try:
                        drippers[n] = open_dripper(n)
                    except OSError:
                        pass
            stop.wait(2)
        for s in drippers:
            s.close()

    def flood():
        line = b"X-A: " + b"a" * 4000 + b"\r\n"
        block = line * 64
        while not stop.is_set() and time.monotonic() < stop_at:
            with lock:
                if counts["flood bytes"] >= FLOOD_BYTES or counts["flood connections"] > 100000:
                    return
                counts["flood connections"] += 1
            try:
                with socket.socket() as s:
                    s.settimeout(2)
                    s.bind((FLOOD_SOURCE, 0))
                    s.connect(("127.0.0.1", port))
                    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                    while not stop.is_set() and time.monotonic() < stop_at:
                        s.sendall(block)
                        with lock:
                            counts["flood bytes"] += len(block)
                            if counts["flood bytes"] >= FLOOD_BYTES:
                                return
            except OSError:
                pass  # let go by the server: the next connection goes on

    dripper = threading.Thread(target=drip)
    dripper.start()
    while counts["opened"] < DRIPPERS and dripper.is_alive() and time.monotonic() < stop_at:
        time.sleep(0.05)
    flooders = [threading.Thread(target=flood) for _ in range(FLOODERS)]
    for t in flooders:
        t.start()

    times, failures, peak_rss = [], 0, 0
    searches_end = time.monotonic() + SEARCH_SECONDS
    for _ in range(MOST_SEARCHES):
        flooding = any(t.is_alive() for t in flooders)
        if time.monotonic() > stop_at or (time.monotonic() > searches_end and not flooding):
            break
        ms = search(port)
        if ms is None:
            failures += 1
        else:
            times.append(ms)
        peak_rss = max(peak_rss, status_kb("VmRSS"))
        time.sleep(0.02)
    stop.set()
    for t in flooders + [dripper]:
        t.join(timeout=10)
    after = search(port)
    peak_rss = max(peak_rss, status_kb("VmHWM")) // 1024

    times.sort()
    p95 = times[min(len(times) - 1, int(0.95 * len(times)))] if times else float("inf")
    flood_mb = counts["flood bytes"] // (1024 * 1024)
    print("hostile: %d dripping connections (%d opened, %d let go by the server), %d MB of headers over %d "
          "connections: a second client's searches p50 %.1f ms, p95 %.1f ms, %d of %d failed; server peak RSS "
          "%d MB; a search afterwards %.1f ms%s"
          % (DRIPPERS, counts["opened"], counts["let go"], flood_mb, counts["flood connections"],
             times[len(times) // 2] if times else float("inf"), p95, failures, len(times) + failures, peak_rss,
             after if after is not None else float("inf"), " (under AddressSanitizer)" if sanitized else ""))
    if len(times) + failures < 50:
        fail("too few searches ran while the hostile clients did")
    if counts["flood bytes"] < FLOOD_BYTES:
        fail("the flood did not get its 100 MB out in time")
    if failures:
        fail("searches failed")
    if p95 >= P95_MS:
        fail("p95 %.1f ms" % p95)
    if peak_rss >= RSS_MB:
        fail("RSS %d MB" % peak_rss)
    if after is None or after >= AFTER_MS:
        fail("the service did not answer at once afterwards")
    print("ok")
finally:
    finish()
