"""For bench/commands/events.sh: the reader of a run's --events FIFO, which it opens
before it starts the run (the command after MODE), so that the run always finds it.
  drain     reads the events and drops them;
  page      also reads the station page's /events, as an open page would, once the
            run says where the page is;
  latency   the same, and says how long each event took to reach the page: each
            event's t is on the run's monotonic clock (CLOCK_MONOTONIC, as this one's)
            from the stream's start, taken as the earliest (arrival - t) of any event
            on either stream, so each latency is over the quickest delivery the run made.
Usage: events_reader.py MODE FIFO COMMAND..."""
import json
import os
import select
import socket
import subprocess
import sys
import time

mode, path, command = sys.argv[1], sys.argv[2], sys.argv[3:]
fifo = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
run = subprocess.Popen(command)
buffers = {"fifo": b"", "sse": b""}
sse = None
page = []
start = None
fifo_open = True
while fifo_open or sse:
    ready, _, _ = select.select(([fifo] if fifo_open else []) + ([sse] if sse else []), [], [])
    now = time.monotonic()
    for source in ready:
        name = "fifo" if source == fifo else "sse"
        try:
            chunk = os.read(fifo, 65536) if name == "fifo" else sse.recv(65536)
        except BlockingIOError:
            continue
        if not chunk:
            if name == "sse":
                sse = None
            elif run.poll() is not None or start is not None:
                fifo_open = False
            continue
        if mode == "drain":
            start = now
            continue
        buffers[name] += chunk
        while b"\n" in buffers[name]:
            line, buffers[name] = buffers[name].split(b"\n", 1)
            if name == "sse":
                if not line.startswith(b"data: "):
                    continue
                line = line[6:]
            if not line.strip():
                continue
            event = json.loads(line)
            origin = now - event["t"] / 1e6
            start = origin if start is None else min(start, origin)
            if name == "sse":
                page.append(origin)
            elif event["event"] == "listening" and sse is None:
                sse = socket.create_connection((event["address"], event["port"]))
                sse.sendall(b"GET /events HTTP/1.1\r\nHost: velnor\r\n\r\n")
status = run.wait()
if mode == "latency":
    lat = sorted((arrival - start) * 1000 for arrival in page)
    print("latency   %d events on the page: median %.2f ms, 99th %.2f ms, largest %.2f ms"
          % (len(lat), lat[len(lat) // 2], lat[int(len(lat) * 0.99) - 1], lat[-1]))
sys.exit(status)
