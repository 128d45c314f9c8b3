"""ZuPipeline and its event sink from Python: the tuple of RetrieveNextBuffer
and its dispatch, the sink's calls on the right threads, Python errors from
sinks, Stop, Reset and deletion from inside a sink, buffer proxies after
the pipeline went, exit while streaming, ten thousand frames, and buffers
grown by the data but never by what a stray leader announces."""
import itertools
import os
import socket
import struct
import threading
import time

import numpy as np
import pytest

import tarn_base_310 as tb
import tarn_receive_310 as tr
from support import UNDER_ASAN, error_of, needs_netns, prototypes
from support.devices import frame_bytes, send_frames, start_frames
from support.streams import open_towards

m = tr._tarn_receive_310
pytestmark = needs_netns()
_devices = itertools.count(2)
# What a script in a fresh interpreter needs to import the test support.
WITH_SUPPORT = {"TARN_IN_NETNS": "1",
                "PYTHONPATH": os.environ.get("PYTHONPATH", "") + ":" + str(__import__("support").ROOT / "tests")}
ALTERNATIVES = ("ZuPipeline::RetrieveNextBuffer(ZuBuffer **,uint32_t,ZuResult *)",
                "ZuPipeline::RetrieveNextBuffer(ZuBuffer **,uint32_t)",
                "ZuPipeline::RetrieveNextBuffer(ZuBuffer **)")


@pytest.fixture
def rig():
    """An open stream on a fresh device address with a pipeline over it:
    (pipeline, stream, address, port)."""
    address = f"127.0.41.{next(_devices)}"
    result, stream = open_towards(address)
    assert result.IsOK()
    pipeline = m.new_ZuPipeline(stream)
    yield pipeline, stream, address, m.ZuStreamGEV_GetLocalPort(stream)
    m.delete_ZuPipeline(pipeline)
    m.ZuStream_Free(stream)


class Recorder(tr.ZuPipelineEventSink):
    def __init__(self):
        super().__init__()
        self.calls = []
        self.main = threading.get_ident()

    def record(self, name):
        self.calls.append((name, threading.get_ident() == self.main))

    def OnBufferCreated(self, pipeline, buffer):
        self.record("created")

    def OnStart(self, pipeline):
        self.record("start")

    def OnStop(self, pipeline):
        self.record("stop")

    def OnBufferReady(self, pipeline):
        self.record("ready")
        return "ignored"


def test_retrieve_next_buffer_takes_one_timeout_and_gives_a_tuple_of_three(rig):
    pipeline, _, _, _ = rig
    for args in ((pipeline,), (pipeline, -1), (pipeline, 2 ** 32), (pipeline, 1.5)):
        assert error_of(m.ZuPipeline_RetrieveNextBuffer, *args) == (
            TypeError, prototypes("ZuPipeline_RetrieveNextBuffer", *ALTERNATIVES))
    assert error_of(m.ZuPipeline_RetrieveNextBuffer, pipeline, 5, 5) == (
        TypeError, "in method 'ZuPipeline_RetrieveNextBuffer', argument 2 of type 'ZuBuffer **'")
    kind, text = error_of(m.ZuPipeline_RetrieveNextBuffer, pipeline, 1, 2, 3)
    assert text.startswith("ZuPipeline_RetrieveNextBuffer expected at most 3 arguments, got 4")
    outcome = m.ZuPipeline_RetrieveNextBuffer(pipeline, 0xFFFFFFFF)   # not started: answers at once
    assert type(outcome) is tuple and len(outcome) == 3
    assert outcome[0].GetCode() == tr.ZU_NO_MORE_ITEM and outcome[1] is None
    assert outcome[2] is not outcome[0] and outcome[2].thisown
    assert m.ZuPipeline_SetBufferSize(pipeline, 100) is None
    assert m.ZuPipeline_SetBufferCount(pipeline, 4).IsOK()
    assert error_of(m.ZuPipeline_SetHandleBufferTooSmall, pipeline, 1) == (
        TypeError, "in method 'ZuPipeline_SetHandleBufferTooSmall', argument 2 of type 'bool'")
    assert m.ZuPipeline_Reset(pipeline).GetCode() == tr.ZU_STATE_ERROR
    assert error_of(m.ZuPipeline_GetBufferSize, None) == (
        TypeError, "in method 'ZuPipeline_GetBufferSize', argument 1 of type 'ZuPipeline const *'")


def test_frames_come_out_into_numpy_and_the_sink_hears_on_the_right_threads(rig):
    pipeline, stream, address, port = rig
    sink = Recorder()
    assert m.ZuPipeline_RegisterEventSink(pipeline, sink).IsOK()
    m.ZuPipeline_SetBufferSize(pipeline, 320 * 24)
    m.ZuPipeline_SetBufferCount(pipeline, 8)   # all five frames fit before any is retrieved
    assert m.ZuPipeline_Start(pipeline).IsOK() and m.ZuPipeline_IsStarted(pipeline)
    send_frames(address, port, 5, 320, 24, loss=0.1, seed=2)
    for block in range(1, 6):
        result, buffer, operation = m.ZuPipeline_RetrieveNextBuffer(pipeline, 5000)
        assert result.IsOK() and operation.IsOK()
        assert buffer.GetBlockID() == block
        assert np.array_equal(buffer.GetImage().GetDataPointer().reshape(-1), frame_bytes(320 * 24, block))
        assert m.ZuPipeline_ReleaseBuffer(pipeline, buffer).IsOK()
    assert m.ZuPipeline_Stop(pipeline).IsOK()
    assert ("start", True) in sink.calls and ("stop", True) in sink.calls
    assert sink.calls.count(("created", True)) == 8
    assert [c for c in sink.calls if c[0] == "ready"] == [("ready", False)] * 5
    assert m.ZuPipeline_UnregisterEventSink(pipeline, sink).IsOK()


@pytest.mark.parametrize("goes, released", [
    ("del p", True), ("del p", False), ("p.Stop(); p.SetBufferCount(1)", True), ("p.Stop(); p.SetBufferCount(1)", False),
], ids=["deleted", "deleted while out", "given fewer buffers", "given fewer while out"])
def test_a_kept_buffer_refuses_use_once_its_pipeline_deletes_it(py, goes, released):
    # Buffers kept as a script keeps them (`frames.append(buffer)`): each one
    # the pipeline deletes refuses use through its proxy, its bare pointer
    # object and the sink's argument, with the error of a freed object; one
    # it keeps answers. Fewer buffers keep those out with the script, and of
    # the others the first.
    done = py(f"""
        import tarn_base_310 as tb, tarn_receive_310 as tr
        from support.streams import open_towards
        from support.devices import send_frames
        class Keeper(tr.ZuPipelineEventSink):
            created, pipelines = [], []
            def OnBufferCreated(self, pipeline, buffer):
                self.created.append(buffer)
                self.pipelines.append(pipeline)
        r, stream = open_towards("127.0.41.201")
        p = tr.ZuPipeline(stream)
        keeper = Keeper()
        p.RegisterEventSink(keeper)
        p.SetBufferSize(64 * 48)
        p.SetBufferCount(4)
        assert p.Start().IsOK()
        send_frames("127.0.41.201", tr._tarn_receive_310.ZuStreamGEV_GetLocalPort(stream), 3, 64, 48, linger_ms=20)
        frames = []
        while True:
            result, buffer, operation = p.RetrieveNextBuffer(2000)
            if not result.IsOK():
                break
            frames.append(buffer)
            if {released}:
                p.ReleaseBuffer(buffer)
        retrieved = [any(f == b for f in frames) for b in keeper.created]
        {goes}
        def outcome(buffer):
            seen = set()
            for use in ("GetBlockID", "GetDataPointer", "Alloc"):
                try:
                    getattr(tb._tarn_base_310, "ZuBuffer_" + use)(buffer, *([64] if use == "Alloc" else []))
                    seen.add("used")
                except TypeError as error:
                    seen.add("gone" if str(error).startswith(f"in method 'ZuBuffer_{{use}}', argument 1") else str(error))
            return "+".join(sorted(seen))
        print(*[outcome(b) for b in frames])
        print(*[outcome(b.this) for b in frames])
        print(*[outcome(b) for b in keeper.created])
        print(*retrieved)
        try:
            print(keeper.pipelines[0].GetBufferCount())
        except TypeError as error:
            print(str(error).split(",")[0])
        p = None
        tr.ZuStream.Free(stream)
    """, env=WITH_SUPPORT)
    proxies, bare, created, retrieved, pipeline = (line.split() for line in done.stdout.splitlines())
    assert 1 <= len(proxies) <= 3 and proxies == bare and len(created) == 4
    assert set(created) <= {"gone", "used"}
    # The pipeline a sink was handed goes with the pipeline.
    assert pipeline == (["in", "method", "'ZuPipeline_GetBufferCount'"] if goes == "del p" else ["1"])
    if goes == "del p":
        assert set(proxies + created) == {"gone"}
    elif released:
        assert created == ["used"] + ["gone"] * 3
    else:
        assert [c == "used" for c in created] == [r == "True" for r in retrieved] and set(proxies) == {"used"}
    # A frame's objects and the sink's argument agree on its buffer.
    out = {o for o, r in zip(created, retrieved) if r == "True"}
    assert out == set(proxies)


def test_sink_errors_print_their_line_and_start_passes_its_own_on(py, build_dir):
    done = py(f"""
        import itertools, subprocess, time
        import tarn_base_310, tarn_receive_310 as tr
        from support.streams import open_towards
        m = tr._tarn_receive_310
        r, stream = open_towards("127.0.41.200")
        port = m.ZuStreamGEV_GetLocalPort(stream)
        class Failing(tr.ZuPipelineEventSink):
            starts = 0
            def OnStart(self, p):
                self.starts += 1
                if self.starts == 1:
                    raise KeyError("no start")
            def OnBufferReady(self, p):
                raise ValueError("not ready")
            def OnReset(self, p):
                raise OSError("no reset")
            def OnStop(self, p):
                raise IndexError("no stop")
        sink = Failing()
        p = m.new_ZuPipeline(stream)
        m.ZuPipeline_RegisterEventSink(p, sink)
        m.ZuPipeline_SetBufferSize(p, 64 * 48)
        try:
            m.ZuPipeline_Start(p)
        except RuntimeError as e:
            print("raised:", e, flush=True)
        assert not m.ZuPipeline_IsStarted(p)
        assert m.ZuPipeline_Start(p).IsOK()
        subprocess.run(["{build_dir}/bin/gvsp_test_sender", "--device", "127.0.41.200", "--to",
                        f"127.0.0.1:{{port}}", "--frames", "2", "--width", "64", "--height", "48",
                        "--linger-ms", "20"], check=True, capture_output=True)
        for block in (1, 2):
            result, b, op = m.ZuPipeline_RetrieveNextBuffer(p, 5000)
            assert b.GetBlockID() == block
            m.ZuPipeline_ReleaseBuffer(p, b)
        for call in (m.ZuPipeline_Reset, m.ZuPipeline_Stop):
            try:
                call(p)
            except RuntimeError as e:
                print("raised:", e, flush=True)
        # The reset and the stop were made before their sinks were told.
        assert not m.ZuPipeline_IsStarted(p)
        print("alive", flush=True)
    """, env=WITH_SUPPORT)
    lines = done.stdout.splitlines()
    assert lines[0] == "In method 'OnStart': KeyError'no start'"
    assert lines[1] == "raised: SWIG director method error. In method 'OnStart': KeyError'no start'"
    assert lines.count("In method 'OnBufferReady': ValueErrornot ready") == 2
    assert "raised: SWIG director method error. In method 'OnReset': OSErrorno reset" in lines
    assert "raised: SWIG director method error. In method 'OnStop': IndexErrorno stop" in lines
    assert lines[-1] == "alive"


def test_stop_reset_and_delete_from_the_sink_do_not_wait_for_their_own_thread(py):
    done = py("""
        import subprocess, threading
        import tarn_base_310, tarn_receive_310 as tr
        from support.streams import open_towards
        m = tr._tarn_receive_310
        for n, what in enumerate(("stop", "reset", "delete")):
            device = f"127.0.41.{210 + n}"
            r, stream = open_towards(device)
            port = m.ZuStreamGEV_GetLocalPort(stream)
            answered = threading.Event()
            box = {}
            class Sink(tr.ZuPipelineEventSink):
                def OnBufferReady(self, p):
                    if answered.is_set():
                        return
                    if what == "stop":
                        box["result"] = m.ZuPipeline_Stop(p).GetCode()
                    elif what == "reset":
                        box["result"] = m.ZuPipeline_Reset(p).GetCode()
                    else:
                        m.delete_ZuPipeline(box.pop("pipeline"))
                        box["result"] = 0
                    answered.set()
            sink = Sink()
            p = m.new_ZuPipeline(stream)
            box["pipeline"] = p
            m.ZuPipeline_RegisterEventSink(p, sink)
            m.ZuPipeline_SetBufferSize(p, 64 * 48)
            m.ZuPipeline_Start(p)
            subprocess.Popen(["SENDER", "--device", device, "--to", f"127.0.0.1:{port}",
                              "--frames", "3", "--width", "64", "--height", "48", "--linger-ms", "20"],
                             stdout=subprocess.DEVNULL)
            assert answered.wait(20), what
            print(what, box["result"], flush=True)
            if what == "stop":
                assert not m.ZuPipeline_IsStarted(p)
            if what == "reset":
                assert m.ZuPipeline_IsStarted(p)
            if "pipeline" in box:
                m.ZuPipeline_UnregisterEventSink(p, sink)
                m.delete_ZuPipeline(p)
            m.ZuStream_Free(stream)
    """.replace("SENDER", str(__import__("support").BUILD / "bin" / "gvsp_test_sender")),
        env=WITH_SUPPORT, timeout=60)
    assert done.stdout.splitlines() == ["stop 0", "reset 0", "delete 0"]


@pytest.mark.parametrize("prepare, call, heard, other", [
    (None, "Start", "OnStart", "Stop"), (None, "Start", "OnBufferCreated", "Reset"),
    ("Start", "Stop", "OnStop", "Start"), ("Start", "Reset", "OnReset", "Stop"),
    ("Start", "SetBufferCount", "OnBufferDeleted", "SetBufferCount")])
def test_a_sink_may_wait_for_a_thread_driving_its_pipeline_and_re_enter_it_itself(rig, prepare, call, heard, other):
    """Another thread's Start, Stop, SetBufferCount or Reset during a sink's
    call answers BUSY at once, so a sink that waits for it cannot deadlock;
    the sink's own thread still takes its turn."""
    pipeline = rig[0]
    run = lambda name: getattr(m, "ZuPipeline_" + name)(pipeline, *([1] if name == "SetBufferCount" else []))
    answers = []

    def hear(self, *args):
        if answers:
            return
        driver = threading.Thread(target=lambda: answers.append(run(other).GetCode()))
        driver.start()
        driver.join(5)
        answers.extend([driver.is_alive(), run("Stop").GetCode()])

    sink = type("Sink", (tr.ZuPipelineEventSink,), {heard: hear})()
    assert m.ZuPipeline_RegisterEventSink(pipeline, sink).IsOK()
    if prepare:
        assert run(prepare).IsOK()
    run(call)
    assert answers == [tr.ZU_BUSY, False, tr.ZU_OK]
    assert m.ZuPipeline_UnregisterEventSink(pipeline, sink).IsOK()


def test_the_interpreter_exits_while_a_pipeline_streams_to_a_python_sink(py):
    done = py("""
        import tarn_base_310, tarn_receive_310 as tr
        from support.streams import open_towards
        from support.devices import start_frames
        m = tr._tarn_receive_310
        r, stream = open_towards("127.0.41.202")
        class Sink(tr.ZuPipelineEventSink):
            def OnBufferReady(self, p):
                sum(range(1000))
        sink = Sink()
        p = m.new_ZuPipeline(stream)
        m.ZuPipeline_RegisterEventSink(p, sink)
        m.ZuPipeline_SetBufferSize(p, 640 * 480)
        m.ZuPipeline_Start(p)
        sender = start_frames("127.0.41.202", m.ZuStreamGEV_GetLocalPort(stream), 2000, 640, 480,
                              interval_ms=1)
        result, b, op = m.ZuPipeline_RetrieveNextBuffer(p, 5000)
        assert result.IsOK()
        print("leaving", flush=True)
    """, env=WITH_SUPPORT, timeout=60)
    assert done.stdout.strip() == "leaving"


# What the receiver counts of each block it ended.
ENDED = ("BlockCount", "BlocksDropped", "BlocksMissingPackets", "BlocksTooManyResends")


def test_ten_thousand_frames_grow_neither_memory_nor_descriptors(rig):
    pipeline, stream, address, port = rig
    m.ZuPipeline_SetBufferSize(pipeline, 64 * 16)
    m.ZuPipeline_SetBufferCount(pipeline, 8)
    assert m.ZuPipeline_Start(pipeline).IsOK()

    def footprint():
        with open("/proc/self/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS"))
        return rss, len(os.listdir("/proc/self/fd"))

    parameters = m.ZuStream_GetParameters(stream)

    def count(*names):
        return sum(parameters.GetIntegerValue(name)[1] for name in names)

    def run(frames, first, got):
        sender = start_frames(address, port, frames, 64, 16, first_block=first, rate_mbs=2, linger_ms=100)
        deadline = None
        while True:
            result, buffer, operation = m.ZuPipeline_RetrieveNextBuffer(pipeline, 200)
            if result.IsOK():
                got += 1
                m.ZuPipeline_ReleaseBuffer(pipeline, buffer)
            elif sender.poll() is not None:
                # The last frames may still be on their way through a loaded
                # machine: wait until each sent block was received or dropped
                # and each received one retrieved or dropped (a lost one
                # shows below, after the deadline).
                deadline = deadline or time.monotonic() + 30
                if (count(*ENDED) >= first + frames - 1
                        and got + count("PipelineImagesDropped") >= count("BlockCount")) or time.monotonic() > deadline:
                    break
        return got

    got = run(1000, 1, 0)
    before = footprint()
    got = run(9000, 1001, got)
    after = footprint()
    assert after[1] == before[1]
    assert UNDER_ASAN or after[0] - before[0] < 4096, "KiB grown"
    # Frames the pipeline dropped while Python was busy are counted, not lost
    # silently. A loaded machine's kernel may lose datagrams before the
    # receiver sees them: a block that lost some ends counted as such, one
    # that lost all is not seen at all, and they stay a few.
    blocks = parameters.GetIntegerValue("BlockCount")[1]
    assert 9900 <= count(*ENDED) <= 10000
    assert got + parameters.GetIntegerValue("PipelineImagesDropped")[1] == blocks


@pytest.mark.parametrize("handled", [True, False], ids=["handled", "handed-out"])
def test_a_leader_announcing_gigabytes_grows_no_buffer_and_real_frames_still_grow_them(py, handled):
    # A stray leader of a new block announces a 60000 x 60000 image (3.6 GB,
    # under 4 GiB): that block is lost, no buffer is grown for it, not even
    # for a moment (memory allocated and never touched is still memory),
    # and the genuine frames after it, larger than the size set, still grow
    # the buffers to their own size and come whole. In a fresh interpreter,
    # whose peak of memory is its own.
    done = py("""
        import socket, struct
        import numpy as np
        import tarn_base_310 as tb, tarn_receive_310 as tr
        from support.devices import frame_bytes, send_frames
        from support.streams import open_towards
        m = tr._tarn_receive_310
        HANDLED, UNDER_ASAN = HANDLED_VALUE, ASAN_VALUE

        def memory(name):
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) << 10 for line in f if line.startswith(name + ":"))

        class Pool(tr.ZuPipelineEventSink):
            buffers = []

            def OnBufferCreated(self, pipeline, buffer):
                self.buffers.append(buffer)

        address = "127.0.41.220"
        result, stream = open_towards(address)
        port = m.ZuStreamGEV_GetLocalPort(stream)
        pipeline, pool = m.new_ZuPipeline(stream), Pool()
        assert m.ZuPipeline_RegisterEventSink(pipeline, pool).IsOK()
        m.ZuPipeline_SetBufferSize(pipeline, 64 * 1024)
        m.ZuPipeline_SetBufferCount(pipeline, 8)
        m.ZuPipeline_SetHandleBufferTooSmall(pipeline, HANDLED)
        assert m.ZuPipeline_Start(pipeline).IsOK()
        peak = memory("VmPeak")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((address, 0))
            leader = struct.pack(">HHIBBHQIIIIIHH", 0, 1, 1 << 24, 0, 0, 1, 0, tb.ZuPixelMono8, 60000, 60000, 0, 0, 0, 0)
            s.sendto(leader, ("127.0.0.1", port))
            s.sendto(struct.pack(">HHIHHI", 0, 1, (2 << 24) | 1, 0, 1, 60000), ("127.0.0.1", port))
        outcome = {}
        if not HANDLED:
            result, buffer, operation = m.ZuPipeline_RetrieveNextBuffer(pipeline, 5000)
            assert result.IsOK() and buffer.GetBlockID() == 1 and operation.GetCode() == tr.ZU_BUFFER_TOO_SMALL
            assert buffer.GetRequiredSize() == 60000 * 60000
            assert m.ZuPipeline_ReleaseBuffer(pipeline, buffer).IsOK()
        send_frames(address, port, 16, 320, 240, first_block=2, interval_ms=5)
        while 17 not in outcome:
            result, buffer, operation = m.ZuPipeline_RetrieveNextBuffer(pipeline, 5000)
            if not result.IsOK():
                break
            block = buffer.GetBlockID()
            outcome[block] = operation.GetCode()
            if operation.IsOK():
                assert np.array_equal(buffer.GetImage().GetDataPointer().reshape(-1), frame_bytes(320 * 240, block))
            assert m.ZuPipeline_ReleaseBuffer(pipeline, buffer).IsOK()
        assert m.ZuPipeline_Stop(pipeline).IsOK()
        print("peak grew", memory("VmPeak") - peak > (1 << 30) and not UNDER_ASAN)
        print("largest", max(b.GetSize() for b in pool.buffers), "of", len(pool.buffers))
        print("first", outcome.get(1), "last", outcome.get(17))
        m.ZuPipeline_UnregisterEventSink(pipeline, pool)
        m.delete_ZuPipeline(pipeline)
        m.ZuStream_Free(stream)
    """.replace("HANDLED_VALUE", str(handled)).replace("ASAN_VALUE", str(UNDER_ASAN)), env=WITH_SUPPORT, timeout=120)
    assert done.stdout.splitlines() == ["peak grew False", f"largest {320 * 240} of 8", f"first None last {tr.ZU_OK}"]
