"""Receiving a GigE Vision stream: the processor time per gigabyte that the
receiving side causes and the frames delivered, our receiver on both its
paths beside Aravis's packet-socket receiver and a plain recvmmsg loop, in
one run.

Test transmitters (build/bin/gvsp_test_sender) send 1 MiB Mono8 frames in
8 KiB datagrams over the loopback, paced to each offered rate, in turn to:
- ours through its packet ring: build/bin/bench_stream_receiver (ZuStreamGEV
  as the SDK chooses when it may open a packet socket, which this run may:
  64 buffers, resend requests off);
- ours through its socket: the same with TARN_STREAM_RECEIVER=socket (the
  socket buffer it takes by default: the kernel's largest, 64 MiB at most);
- Aravis: build/bin/aravis_stream_receiver, through its C library (where
  Debian's libaravis-dev was found; bench/stream/aravis_receiver.py on
  Debian's python3 otherwise, whose Python loop's own time is shown), its
  packet-socket receiver (a mapped TPACKET_V3 ring, which it takes by itself
  where the process may open packet sockets; the script counts the packet
  sockets it holds, and the run fails unless it holds one a stream), told
  the same packet size, 64 buffers, resends never;
- the yardstick: build/bin/bench_yardstick recv, recvmmsg into a ring of
  slots as large as the receivers' buffers (64 MiB), counting bytes: the
  same memory written as a receiver that hands each frame over in a buffer
  of its own;
- a sink: build/bin/bench_yardstick drop, a socket on the port that drops
  every datagram as it reaches it: what the senders cost by themselves.

All the processor time the receiving side causes is counted: on the
loopback the kernel's receive work (the packet rings' copies, the sockets'
queues, waking the receiver) runs on the sender's core, in the sender's
system time or its core's ksoftirqd, so each round takes the senders' time
and ksoftirqd's on their core, less what the same cost in the sink's round,
and adds it to the receiving process's own. The receiving process alone is
shown too. The senders are pinned to one core and the receivers to another
(with eight cameras, the senders to two); the receivers measure from the
frame that has each of their buffers filled once (the first touch of a
buffer's pages is part of starting, not of receiving), so the senders send
as many frames more. Each round runs every contender back to back in a
rotating order; the first round warms up and is dropped. A receiver stops
at the last frame or one second after the last it got, so a lost frame
costs no time-out. Then ours through the socket and the yardstick again,
each beside a busy process pinned to its core (where a receiver woken less
often finds more datagrams a call, and one that gives its core away loses
them). Last, eight cameras at once: eight senders of 250 MB/s each, to one
receiving process of eight streams, ours and Aravis's.

Figures, as round-by-round ratios (median [lowest-highest]):
- processor time per gigabyte of whole frames, all the receiving side's and
  the receiving process's alone, ours through the ring to Aravis's, and
  ours through the socket to the yardstick's (per gigabyte received);
- frames delivered whole, ours to Aravis's (at a paced rate, the share of
  the offered rate that arrives).

    make bench   (or: tools/netns .venv/bin/python bench/bench_stream.py)
"""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from measure import (BIN, ROOT, ROUNDS, SYSTEM_PYTHON, column, pinned, ratios, record, run_rounds, spread,  # noqa: E402
                     text, version)

WIDTH, HEIGHT = 1024, 1024
FRAME = WIDTH * HEIGHT
FRAMES = int(os.environ.get("TARN_BENCH_FRAMES", "400"))
RATES = [int(r) for r in os.environ.get("TARN_BENCH_RATES", "500,1000,2000").split(",")]
CAMERAS = 8
CAMERA_RATE = 250             # MB/s each, with eight cameras
DATAGRAM = 8192               # UDP payload, the 8-byte GVSP header included
PACKET = DATAGRAM + 28        # the same as GevSCPSPacketSize counts it
BUFFERS = 64
DATAGRAMS_PER_FRAME = -(-FRAME // (DATAGRAM - 8)) + 2   # with the leader and the trailer
SENT = FRAMES + BUFFERS
SENDER_CORES, RECEIVER_CORE = ("0", "2"), "1"


def socket_buffer():
    """What our receiver takes by default: the kernel's largest, 64 MiB at most."""
    limit = int(Path("/proc/sys/net/core/rmem_max").read_text())
    return min(limit, 64 << 20)


def ksoftirqd(core):
    """The pid of the kernel thread that runs softirqs on a core when they
    pile up, which loopback receive work falls to."""
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and (entry / "comm").read_text().strip() == f"ksoftirqd/{core}":
                return int(entry.name)
        except OSError:
            continue
    return None


def thread_seconds(pid):
    """Processor time a thread has run so far (schedstat, nanoseconds)."""
    if pid is None:
        return 0.0
    return int(Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e9


def start(command, env=None):
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, **(env or {})))
    line = proc.stdout.readline()
    if not line.startswith("port "):
        proc.kill()
        raise RuntimeError(f"{command[0]} did not start: {line!r} {proc.stderr.read()[-500:]}")
    return proc, [int(p) for p in line.split()[1:]]


def send(devices, ports, rate):
    """Runs one sender a stream, each paced to rate / streams, the first
    half pinned to the first sender core; their processor seconds."""
    senders = []
    for k, (device, port) in enumerate(zip(devices, ports)):
        core = SENDER_CORES[0] if len(devices) == 1 or k < len(devices) / 2 else SENDER_CORES[1]
        senders.append(subprocess.Popen(pinned(core, [
            str(BIN / "gvsp_test_sender"), "--device", device, "--control-port", "0", "--to", f"127.0.0.1:{port}",
            "--frames", str(SENT), "--width", str(WIDTH), "--height", str(HEIGHT), "--datagram", str(DATAGRAM),
            "--rate-mbs", str(rate / len(devices)), "--reuse-frame", "--keep-blocks", "1", "--linger-ms", "0",
            "--no-resend"]), stdout=subprocess.DEVNULL))
    seconds = 0.0
    for sender in senders:
        _, status, usage = os.wait4(sender.pid, 0)
        if status:
            raise RuntimeError(f"a sender failed: {status}")
        seconds += usage.ru_utime + usage.ru_stime
    return seconds


def one_round(command, rate, devices, kind="receiver", env=None, busy=False):
    """One contender's run: the receiving process's seconds per GB it
    received, the senders' side's seconds per GB sent, and what arrived."""
    # The busy process only computes, as another program on a shared machine would.
    spinner = subprocess.Popen(pinned(RECEIVER_CORE, [sys.executable, "-c", "while True: pass"])) if busy else None
    softirq = [ksoftirqd(core) for core in SENDER_CORES[:1 if len(devices) == 1 else 2]]
    try:
        proc, ports = start(pinned(RECEIVER_CORE, command), env)
        before = sum(thread_seconds(pid) for pid in softirq)
        senders = send(devices, ports, rate)
        sender_side = senders + sum(thread_seconds(pid) for pid in softirq) - before
        # The sink waits for its standard input to end.
        out, err = proc.communicate(input="", timeout=120)
    finally:
        if spinner:
            spinner.kill()
            spinner.wait()
    if proc.returncode:
        raise RuntimeError(f"{command[0]} failed: {err[-500:]}")
    sent_gb = SENT * FRAME * len(devices) / 1e9
    row = {"sender_side": sender_side / sent_gb}
    if kind == "sink":
        return row
    result = json.loads(out.strip().splitlines()[-1])
    if "packet_sockets" in result and result["packet_sockets"] < len(devices):
        raise RuntimeError(f"Aravis held {result['packet_sockets']} packet sockets for {len(devices)} streams: "
                           "its packet-socket receiver did not run")
    if kind == "yardstick":
        share = result["datagrams"] / (SENT * DATAGRAMS_PER_FRAME)
    else:
        share = result["ok"] / (SENT * len(devices))
    gigabytes = result["bytes"] / 1e9
    row.update(delivered=rate * share, process=result["cpu"] / gigabytes if gigabytes else float("inf"),
               lost=SENT * len(devices) * (1 - share))
    if "loop_cpu" in result:
        row["python_loop"] = result["loop_cpu"] / gigabytes if gigabytes else float("inf")
    return row


def all_cpu(runs, name):
    """Each round's processor seconds per GB the receiving side caused: the
    receiving process's, and what the senders' side cost above the sink's."""
    return [r["process"] + r["sender_side"] - s["sender_side"] for r, s in zip(runs[name], runs["sink"])]


def peer_label():
    how = "C library" if (BIN / "aravis_stream_receiver").exists() else "Python binding"
    return f"Aravis {version(['arv-tool-0.8', '--version'])} packet-socket receiver through its {how}"


def against_aravis(runs, where, peer, method, loop=None):
    """Records ours beside Aravis: processor time per GB, all the receiving
    side's and the receiving process's alone, and the frames delivered."""
    for label, mine, theirs, goal in (
            ("all the receiving side's", all_cpu(runs, "ours"), all_cpu(runs, "aravis"), "<= 0.9"),
            ("the receiving process alone", column(runs["ours"], "process"), column(runs["aravis"], "process"),
             "<= 1.0")):
        beside_loop = loop is not None and label.startswith("all")
        record("stream", f"receiving CPU per GB {where}, {label}", ratios(mine, theirs),
               ours=f"{spread(mine)[0]:.3f} s/GB", peer=f"{peer}: {spread(theirs)[0]:.3f} s/GB",
               yardstick=f"recvmmsg loop into {BUFFERS * FRAME >> 20} MiB: {spread(loop)[0]:.3f} s/GB"
               if beside_loop else "",
               yardstick_ratio=ratios(mine, loop) if beside_loop else None, goal=goal, method=method)
    delivered = column(runs["ours"], "delivered"), column(runs["aravis"], "delivered")
    record("stream", f"frames delivered {where}", ratios(*delivered), ours=f"{spread(delivered[0])[0]:.0f} MB/s",
           peer=f"{peer}: {spread(delivered[1])[0]:.0f} MB/s", goal=">= 1.0", method=method)


def rates(ours, aravis, yardstick, sink):
    method = (f"{FRAMES} frames of {WIDTH}x{HEIGHT} Mono8 after {BUFFERS} that fill each buffer once, "
              f"{DATAGRAM}-byte datagrams, {BUFFERS} buffers, no resends, sender and receiver on cores of their own, "
              f"all the processor time the receiving side causes counted (see bench_stream.py); {ROUNDS} "
              f"interleaved rounds after a warm-up")
    print(f"bench_stream: {method}")
    peer = peer_label() if aravis else ""
    for rate in RATES:
        one = ["127.0.0.1"]
        contenders = {"sink": lambda: one_round(sink, rate, one, "sink"),
                      "ours": lambda: one_round(ours, rate, one),
                      "ours, socket": lambda: one_round(ours, rate, one, env={"TARN_STREAM_RECEIVER": "socket"}),
                      "yardstick": lambda: one_round(yardstick, rate, one, "yardstick"),
                      "ours, socket, busy core": lambda: one_round(ours, rate, one, busy=True,
                                                                   env={"TARN_STREAM_RECEIVER": "socket"}),
                      "yardstick, busy core": lambda: one_round(yardstick, rate, one, "yardstick", busy=True)}
        if aravis:
            contenders["aravis"] = lambda: one_round(aravis(one), rate, one)
        runs = run_rounds(contenders)
        for name, samples in runs.items():
            if name == "sink":
                print(f"  {rate:5d} MB/s offered  {name:24s}  senders {text(column(samples, 'sender_side'), 3)} s/GB")
                continue
            print(f"  {rate:5d} MB/s offered  {name:24s}  delivered {text(column(samples, 'delivered'), 0)} MB/s"
                  f"  lost {text(column(samples, 'lost'), 0)} frames  all {text(all_cpu(runs, name), 3)} s/GB"
                  f"  process {text(column(samples, 'process'), 3)} s/GB"
                  + (f", its Python loop {text(column(samples, 'python_loop'), 3)}" if "python_loop" in samples[0] else ""))
        loop = all_cpu(runs, "yardstick")
        if aravis:
            against_aravis(runs, f"at {rate} MB/s through the packet ring", peer, method, loop)
        for busy in ("", ", busy core"):
            mine, loop = all_cpu(runs, "ours, socket" + busy), all_cpu(runs, "yardstick" + busy)
            record("stream", f"receiving CPU per GB at {rate} MB/s through the socket, all the receiving side's"
                   + (", a busy process on the core" if busy else ""), [], ours=f"{spread(mine)[0]:.3f} s/GB",
                   yardstick=f"recvmmsg loop into {BUFFERS * FRAME >> 20} MiB: {spread(loop)[0]:.3f} s/GB",
                   yardstick_ratio=ratios(mine, loop), yardstick_goal="<= 1.1",
                   method=method + (", a busy process pinned to the receiver's core" if busy else ""))


def cameras(ours, aravis, sink):
    devices = [f"127.0.0.{k + 1}" for k in range(CAMERAS)]
    rate = CAMERA_RATE * CAMERAS
    method = (f"{CAMERAS} streams in one receiving process, {CAMERA_RATE} MB/s each ({rate} MB/s in all), "
              f"{FRAMES} frames each after {BUFFERS}, the senders on two cores, the receiver on a third, all the "
              f"processor time the receiving side causes counted; {ROUNDS} interleaved rounds after a warm-up")
    print(f"bench_stream: {method}")
    peer = peer_label()
    runs = run_rounds({"sink": lambda: one_round(sink(CAMERAS), rate, devices, "sink"),
                       "ours": lambda: one_round(ours(devices), rate, devices),
                       "aravis": lambda: one_round(aravis(devices), rate, devices)})
    for name in ("ours", "aravis"):
        print(f"  {CAMERAS} cameras {name:8s}  delivered {text(column(runs[name], 'delivered'), 0)} MB/s"
              f"  all {text(all_cpu(runs, name), 3)} s/GB  process {text(column(runs[name], 'process'), 3)} s/GB"
              + (f", its Python loop {text(column(runs[name], 'python_loop'), 3)}" if "python_loop" in runs[name][0] else ""))
    against_aravis(runs, f"with {CAMERAS} cameras through packet rings", peer, method)


def main():
    ours = [str(BIN / "bench_stream_receiver"), "127.0.0.1", str(SENT), str(FRAME), "1", "noresend"]
    yardstick = [str(BIN / "bench_yardstick"), "recv", "0", "1000", str(BUFFERS * FRAME)]
    sink = [str(BIN / "bench_yardstick"), "drop", "1"]
    aravis = None
    fakes = []
    if shutil.which("arv-fake-gv-camera-0.8") and Path(SYSTEM_PYTHON).exists():
        probe = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Aravis', '0.8')"],
                               capture_output=True)
        if probe.returncode == 0:
            # Aravis makes a stream only for a device it controls: its fake
            # cameras, left idle; the streams come from the transmitters.
            # The fake camera listens on an interface's own address: the
            # private namespace's loopback takes one for each (only there).
            if os.environ.get("TARN_IN_NETNS"):
                for k in range(1, CAMERAS):
                    subprocess.run(["ip", "addr", "add", f"127.0.0.{k + 1}/8", "dev", "lo"], capture_output=True)
                fakes = [subprocess.Popen(["arv-fake-gv-camera-0.8", "-i", f"127.0.0.{k + 1}"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                         for k in range(CAMERAS)]
            else:
                fakes = [subprocess.Popen(["arv-fake-gv-camera-0.8", "-i", "127.0.0.1"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
            time.sleep(1)

            # Through its C library where it was built, as an application
            # in C would take it; through its Python binding otherwise.
            native = BIN / "aravis_stream_receiver"
            program = [str(native)] if native.exists() else [SYSTEM_PYTHON, str(ROOT / "bench/stream/aravis_receiver.py")]

            def aravis(devices):
                return program + [",".join(devices), str(SENT), str(WIDTH), str(HEIGHT), str(PACKET), str(BUFFERS),
                                  str(socket_buffer()), "1", "packet"]
    if aravis is None:
        print("bench_stream: Aravis's fake camera or its Python binding is missing (tools/deps bench): "
              "ours beside the yardstick only")
    try:
        rates(ours, aravis, yardstick, sink)
        if aravis and len(fakes) == CAMERAS:
            cameras(lambda devices: [ours[0], ",".join(devices)] + ours[2:], aravis,
                    lambda count: [sink[0], "drop", str(count)])
    finally:
        for fake in fakes:
            fake.terminate()
            fake.wait()


if __name__ == "__main__":
    sys.exit(main())
