"""The station page's update latency, for bench/commands/events.sh: reads the run's
--events FIFO (ev.fifo) and, once it says where, the page's /events stream at once.
Each event's t is on the run's monotonic clock (CLOCK_MONOTONIC, as this one's) from the
stream's start; the start is taken as the earliest (arrival - t) of any event on either
stream, so each latency is over the quickest delivery the run made."""
import json
import os
import select
import socket
import sys
import time

fifo = os.open("ev.fifo", os.O_RDONLY)
buffers = {"fifo": b"", "sse": b""}
sse = None
page = []
start = None
while True:
    ready, _, _ = select.select([fifo] + ([sse] if sse else []), [], [])
    now = time.monotonic()
    for source in ready:
        name = "fifo" if source == fifo else "sse"
        chunk = os.read(fifo, 65536) if name == "fifo" else sse.recv(65536)
        if not chunk:
            if name == "sse":
                sse = None
                continue
            lat = sorted((arrival - start) * 1000 for arrival in page)
            print("latency   %d events on the page: median %.2f ms, 99th %.2f ms, largest %.2f ms"
                  % (len(lat), lat[len(lat) // 2], lat[int(len(lat) * 0.99) - 1], lat[-1]))
            sys.exit(0)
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
