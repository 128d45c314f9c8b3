"""The peer of the stream benchmark: Aravis's own receiver (its GObject
binding, on Debian's python3) set up as ours is: the packet size the
sender uses, no resend requests, the same number of buffers and, for its
socket receiver, the same socket buffer. Aravis makes a stream only for a
device it controls, so it connects to its fake cameras (which stay idle)
and the benchmark's senders stream to those streams' ports from the
cameras' addresses. Prints "port P1 P2 ...", then one JSON line like
bench_stream_receiver's, its window also opening once every buffer of
every stream has been used.

    /usr/bin/python3 bench/stream/aravis_receiver.py ADDRESS[,ADDRESS...] FRAMES WIDTH HEIGHT PACKET BUFFERS \\
        SOCKET_BYTES IDLE_S packet|socket

PACKET is the stream's packet size as the device's GevSCPSPacketSize
counts it (IP and UDP headers included). With "packet" Aravis takes its
packet-socket receiver (a mapped ring), which it uses by itself where the
process may open packet sockets; with "socket" its plain socket receiver.
"packet_sockets" in the JSON line counts the packet sockets the process
holds, so that the driver sees which receiver ran; "loop_cpu" the
processor time of the Python loops that take and give back the buffers. The run ends with the
frames asked for, or IDLE_S after the last one, so that a lost frame costs
no time-out.
"""
import json
import os
import resource
import sys
import threading
import time

import gi

gi.require_version("Aravis", "0.8")
from gi.repository import Aravis  # noqa: E402


def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def packet_sockets():
    """The packet sockets among this process's descriptors."""
    with open("/proc/net/packet") as table:
        inodes = {line.split()[-1] for line in table.readlines()[1:]}
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        count += target.startswith("socket:[") and target[8:-1] in inodes
    return count


def main():
    addresses = sys.argv[1].split(",")
    frames, width, height, packet, buffers, socket_bytes = (int(a) for a in sys.argv[2:8])
    idle = float(sys.argv[8])
    mode = sys.argv[9]
    cameras, streams = [], []
    for address in addresses:
        camera = Aravis.Camera.new(address)
        if mode == "socket":
            camera.gv_set_stream_options(Aravis.GvStreamOption.PACKET_SOCKET_DISABLED)
        camera.gv_set_packet_size_adjustment(Aravis.GvPacketSizeAdjustment.NEVER)
        camera.gv_set_packet_size(packet)
        camera.set_region(0, 0, width, height)
        camera.set_pixel_format(Aravis.PIXEL_FORMAT_MONO_8)
        payload = camera.get_payload()
        stream = camera.create_stream(None, None)
        stream.set_property("packet-resend", Aravis.GvStreamPacketResend.NEVER)
        if mode == "socket":
            stream.set_property("socket-buffer", Aravis.GvStreamSocketBuffer.FIXED)
            stream.set_property("socket-buffer-size", socket_bytes)
        for _ in range(buffers):
            stream.push_buffer(Aravis.Buffer.new_allocate(payload))
        cameras.append(camera)
        streams.append(stream)
    print("port " + " ".join(str(s.get_port()) for s in streams), flush=True)
    lock = threading.Lock()
    window = {"warm": 0, "open": False, "ok": 0, "failed": 0, "bytes": 0.0,
              "first_cpu": 0.0, "first_wall": 0.0, "last_cpu": 0.0, "last_wall": 0.0}

    # The processor time of the Python loops that take and give back the
    # buffers, within the window: what this binding adds to Aravis's own.
    loops = []

    def receive(stream):
        got = 0
        first_loop = None
        started = last = time.monotonic()
        while got < frames:
            buffer = stream.timeout_pop_buffer(200000)
            now = time.monotonic()
            if buffer is None:
                if now - last > (idle if got else 30) or (not got and now - started > 30):
                    break
                continue
            got += 1
            last = now
            good = buffer.get_status() == Aravis.BufferStatus.SUCCESS
            with lock:
                if got == buffers:
                    window["warm"] += 1
                    if window["warm"] == len(streams):
                        # The frame that opens the window is not counted; the ones after it are.
                        window["open"] = True
                        window["first_cpu"], window["first_wall"] = cpu(), now
                elif window["open"] and good:
                    window["bytes"] += payload
                window["ok" if good else "failed"] += 1
                window["last_cpu"], window["last_wall"] = cpu(), now
            stream.push_buffer(buffer)
            if window["open"]:
                first_loop = time.thread_time() if first_loop is None else first_loop
                last_loop = time.thread_time()
        if first_loop is not None:
            with lock:
                loops.append(last_loop - first_loop)

    threads = [threading.Thread(target=receive, args=(s,)) for s in streams]
    for t in threads:
        t.start()
    held = packet_sockets()
    for t in threads:
        t.join()
    print(json.dumps({"ok": window["ok"], "failed": window["failed"], "bytes": window["bytes"],
                      "cpu": window["last_cpu"] - window["first_cpu"], "wall": window["last_wall"] - window["first_wall"],
                      "packet_sockets": held, "loop_cpu": sum(loops)}), flush=True)


if __name__ == "__main__":
    main()
