"""The one rule for Free: an object freed (a static Free, a delete_) while
other threads are in its calls, or freed from two threads at once, never
crashes the interpreter: the waits in progress end, every call on another
thread returns or is refused as a freed object's (TypeError), and the
object goes once they have. A freed object then refuses use as the object
of a call and as an argument, through its proxy and its bare pointer
object alike; a second Free does nothing. Each route runs in a process of
its own, so that a crash fails its case only."""
import itertools
import os

import pytest

import tarn_base_310 as tb
import tarn_receive_310 as tr
import tarn_edge_310 as te
from support import ROOT, UNDER_ASAN, error_of, needs_netns
from support.devices import start_test_device
from support.streams import open_towards

pytestmark = needs_netns()
m = tr._tarn_receive_310
WITH_SUPPORT = {"TARN_IN_NETNS": "1", "PYTHONPATH": os.environ.get("PYTHONPATH", "") + ":" + str(ROOT / "tests")}
_addresses = itertools.count(2)
# A long run under AddressSanitizer (`make asan` sets it), a short one else.
STRESS_SECONDS = float(os.environ.get("TARN_STRESS_SECONDS", "2"))

# (what is made as `obj`, with `keep` for what the use needs; the class and
# method the other threads call, with its arguments; how it is freed). The
# calls either return (waits end) or are refused once the object is freed.
ROUTES = {
    "stream retrieving": (
        "obj = stream(); keep = [buffer() for _ in range(2)]\n"
        "for b in keep: m.ZuStream_QueueBuffer(obj, b)",
        "ZuStream", "RetrieveBuffer", "(0xFFFFFFFF,)", "m.ZuStream_Free(obj)"),
    "stream queueing": (
        "obj = stream(); keep = buffer()",
        "ZuStream", "QueueBuffer", "(keep,)", "m.ZuStream_Free(obj)"),
    "stream parameters": (
        "owner = stream(); obj = m.ZuStream_GetParameters(owner)",
        "ZuGenParameterArray", "GetIntegerValue", "('ImagesReceived',)", "m.ZuStream_Free(owner)"),
    "device": (
        "device = start_test_device('127.0.47.%d' % ADDRESS)\n"
        "result, obj = tr.ZuDevice.CreateAndConnect('127.0.47.%d' % ADDRESS); assert result.IsOK()",
        "ZuDeviceGEV", "ReadRegister", "(0x10000,)", "tr.ZuDevice.Free(obj)"),
    "pipeline waiting": (
        "obj = tr.ZuPipeline(stream()); assert obj.Start().IsOK()",
        "ZuPipeline", "RetrieveNextBuffer", "(0xFFFFFFFF,)", "m.delete_ZuPipeline(obj)"),
    "buffer and its image": (
        "owner = buffer(); obj = owner.GetImage(); assert obj.Alloc(64, 48, tb.ZuPixelMono8).IsOK()",
        "IZuImage", "GetDataPointer", "()", "tb._tarn_base_310.delete_ZuBuffer(owner)"),
    # Arguments: `{o}` stands for the object freed, given as a proxy or bare.
    "buffer converted into": (
        "conv = tr.ZuBufferConverter(); src = buffer(); obj = buffer()\n"
        "assert src.GetImage().Alloc(2048, 2048, tb.ZuPixelMono8).IsOK()\n"
        "assert obj.GetImage().Alloc(2048, 2048, tb.ZuPixelRGB8).IsOK()",
        None, "conv.Convert(src, {o}, True)", None, "tb._tarn_base_310.delete_ZuBuffer(obj)"),
    "buffer queued": (
        "owner = stream(); obj = buffer()",
        None, "m.ZuStream_QueueBuffer(owner, {o})", None, "tb._tarn_base_310.delete_ZuBuffer(obj)"),
    "transmitter waiting": (
        "obj = te.ZuTransmitterGEV(); assert obj.Open(te.ZuString('127.0.0.1'), 9, te.ZuString('127.0.0.1')).IsOK()",
        "ZuTransmitterGEV", "RetrieveFreeBuffer", "(None, 0xFFFFFFFF)", "te._tarn_edge_310.delete_ZuTransmitterGEV(obj)"),
}

HARNESS = """
import sys, threading, time
import tarn_base_310 as tb, tarn_receive_310 as tr, tarn_edge_310 as te
from support.devices import start_test_device
from support.streams import open_towards
from support.threads import join_all
m = tr._tarn_receive_310
flat = {{"IZuImage": tb._tarn_base_310, "ZuTransmitterGEV": te._tarn_edge_310}}.get("{cls}", m)
ADDRESS = {address}

def stream():
    result, s = open_towards("127.0.48.%d" % ADDRESS)
    assert result.IsOK()
    return s

def buffer():
    b = tb.ZuBuffer()
    assert b.Alloc(4096).IsOK()
    return b

{setup}
call = {call}
refused, failed = [], []

def use():
    while True:
        try:
            call()
        except TypeError as error:
            refused.append(str(error))
            return
        except BaseException as error:
            failed.append(repr(error))
            return

users = [threading.Thread(target=use, daemon=True) for _ in range(2)]
for u in users:
    u.start()
time.sleep(0.3)   # into their calls; an earlier free is answered the same
freers = [threading.Thread(target=lambda: {free}, daemon=True) for _ in range(2)]
for f in freers:
    f.start()
join_all(freers + users, "a call outlived the free", 30)
assert not failed and len(refused) == len(users), failed
assert all(text.startswith("in method '") and "', argument " in text for text in refused), refused
{free}   # a second time: nothing to do
m.ZuStream_Free(stream())   # what the SDK shares still works
print("ok", flush=True)
"""


@pytest.mark.parametrize("form", ["proxy", "bare"])
@pytest.mark.parametrize("route", ROUTES)
def test_freeing_under_calls_on_other_threads_and_twice_at_once_ends_them_all(py, route, form):
    setup, cls, method, args, free = ROUTES[route]
    call = (f"lambda: {method.format(o='obj' if form == 'proxy' else 'obj.this')}" if cls is None else
            f"lambda: obj.{method}(*{args})" if form == "proxy" else f"lambda: flat.{cls}_{method}(obj.this, *{args})")
    script = HARNESS.format(cls=cls, call=call, form=form, free=free, setup=setup, address=next(_addresses))
    result = py(script, env=WITH_SUPPORT, check=False, timeout=120)
    assert result.returncode == 0 and "ok" in result.stdout.splitlines(), result.stdout + result.stderr


# What is made, how it is freed, and uses of the freed object as the object
# of a call and as an argument, through the proxy and the pointer object.
def made_stream():
    result, stream = open_towards(f"127.0.49.{next(_addresses)}")
    assert result.IsOK()
    return stream


ARGUMENTS = {
    "stream": (made_stream, lambda s: m.ZuStream_Free(s),
               [lambda s: tr.ZuPipeline(s), lambda s: m.new_ZuPipeline(s.this), lambda s: s.IsOpen(),
                lambda s: m.ZuStream_Close(s.this)]),
    "buffer": (tb.ZuBuffer, lambda b: tb._tarn_base_310.delete_ZuBuffer(b),
               [lambda b: made_stream().QueueBuffer(b), lambda b: m.ZuStream_QueueBuffer(made_stream(), b.this),
                lambda b: b.GetSize(), lambda b: tb._tarn_base_310.ZuBuffer_Alloc(b.this, 16)]),
    "pipeline": (lambda: tr.ZuPipeline(made_stream()), lambda p: m.delete_ZuPipeline(p),
                 [lambda p: p.Start(), lambda p: m.ZuPipeline_IsStarted(p.this)]),
}


@pytest.mark.parametrize("kind", ARGUMENTS)
def test_a_freed_object_refuses_use_as_object_and_argument_and_frees_once(kind):
    make, free, uses = ARGUMENTS[kind]
    obj = make()
    free(obj)
    for use in uses:
        kind_of_error, text = error_of(use, obj)
        assert kind_of_error is TypeError and text.startswith("in method '"), text
    free(obj)   # again: nothing to free


# What a buffer is queued on, how, and how the owner hands it back.
QUEUES = {
    "stream": ("import tarn_receive_310 as tr; from support.devices import send_frames\n"
               "from support.streams import open_towards; m = tr._tarn_receive_310; result, owner = open_towards(ADDRESS)",
               "m.ZuStream_QueueBuffer(owner, queued).GetCode() == tr.ZU_PENDING",
               "send_frames(ADDRESS, m.ZuStreamGEV_GetLocalPort(owner), 1, 640, 480)\n"
               "result, back, operation = owner.RetrieveBuffer(5000)\n"
               "assert result.IsOK() and operation.IsOK() and back is queued\n"
               "m.ZuStream_Free(owner)"),
    "transmitter": ("import tarn_edge_310 as te; owner = te.ZuTransmitterGEV(); assert owner.Open(te.ZuString('127.0.0.1'), 9, te.ZuString('127.0.0.1')).IsOK()",
                    "te._tarn_edge_310.ZuTransmitterGEV_QueueBuffer(owner, queued).IsOK()",
                    "assert owner.RetrieveFreeBuffer(None, 5000).IsOK()"),
}


@pytest.mark.parametrize("form", ["proxy", "bare"])
@pytest.mark.parametrize("queue", QUEUES)
def test_a_buffer_deleted_while_queued_goes_once_it_is_handed_back(py, queue, form):
    make, enqueue, hand_back = QUEUES[queue]
    make, hand_back = (text.replace("\n", "\n" + " " * 8) for text in (make, hand_back))
    result = py(f"""
        import tarn_base_310 as tb   # alone with the module of the queue: as a script would
        ADDRESS = "127.0.49.{next(_addresses)}"
        {make}
        kept = []
        for _ in range(2):   # the second is mapped where the first was, and goes in turn
            buffer = tb.ZuBuffer()
            assert buffer.GetImage().Alloc(8192, 8192, tb.ZuPixelMono8).IsOK()   # mapped apart, unmapped when deleted
            queued = buffer if "{form}" == "proxy" else buffer.this
            assert {enqueue}
            tb._tarn_base_310.delete_ZuBuffer(queued)
            kept.append(queued)
        queued = kept[0]
        {hand_back}
        try:
            tb._tarn_base_310.ZuBuffer_GetSize(queued)
        except TypeError:
            print("refused", flush=True)
        """, env=WITH_SUPPORT, check=False, timeout=60)
    assert result.returncode == 0 and result.stdout.splitlines() == ["refused"], result.stdout + result.stderr


def test_a_freed_device_refuses_use_as_argument():
    address = f"127.0.47.{next(_addresses)}"
    with start_test_device(address):
        result, device = tr.ZuDevice.CreateAndConnect(address)
        assert result.IsOK()
        tr.ZuDevice.Free(device)
        for use in (lambda: tr.ZuDeviceAdapter(device), lambda: m.new_ZuDeviceAdapter(device.this)):
            assert error_of(use)[0] is TypeError
        tr.ZuDevice.Free(device)


# What each round of a stress run does: other threads call and free streams,
# pipelines and buffers, and walk a list of the stream's features; or one thread takes views of a buffer's memory (its
# data, image, chunk, multi-part part or GenDC part) while another gives the
# buffer new memory, lays it out anew or frees it. Views read with tobytes
# (a copy AddressSanitizer sees) keep the memory they were taken over.
FREES = """
import random, sys, threading, time
import tarn_base_310 as tb, tarn_receive_310 as tr
from support.streams import open_towards
from support.threads import hammer, join_all
m = tr._tarn_receive_310
random.seed({seed})
until = time.monotonic() + {seconds}
rounds = 0
while time.monotonic() < until:
    result, s = open_towards("127.0.50.%d" % (2 + rounds % 200))
    assert result.IsOK()
    p = tr.ZuPipeline(s)
    buffers = [tb.ZuBuffer() for _ in range(3)]
    for b in buffers:
        b.Alloc(1024)
    params = s.GetParameters()
    features = tb.ZuGenParameterList()   # a list of the stream's features, walked while the stream goes
    for i in range(params.GetCount()):
        features.Add(params.Get(i))

    def walk():
        for i in range(features.GetSize()):
            feature = features.GetItem(i)
            if feature is not None:
                feature.GetName(), feature.GetType()

    calls = [walk, walk,lambda: s.RetrieveBuffer(random.choice([0, 5, 0xFFFFFFFF])),
             lambda: s.QueueBuffer(random.choice(buffers)), lambda: s.GetQueuedBufferCount(),
             lambda: params.GetIntegerValue("ImagesReceived"), lambda: s.Close(), lambda: s.AbortQueuedBuffers(),
             lambda: p.Start(), lambda: p.Stop(), lambda: p.RetrieveNextBuffer(random.choice([0, 5, 0xFFFFFFFF])),
             lambda: p.SetBufferCount(random.randint(1, 4))]
    frees = [lambda: m.ZuStream_Free(s), lambda: m.delete_ZuPipeline(p),
             lambda: tb._tarn_base_310.delete_ZuBuffer(random.choice(buffers))]

    threads = [threading.Thread(target=hammer, args=(calls, 200)) for _ in range(3)]
    threads += [threading.Thread(target=random.choice(frees)) for _ in range(2)]
    random.shuffle(threads)
    for t in threads:
        t.start()
        time.sleep(random.random() * 0.01)
    join_all(threads, "a call outlived the free")
    m.delete_ZuPipeline(p)
    m.ZuStream_Free(s)
    rounds += 1
print("rounds", rounds, flush=True)
"""

VIEWS = """
import random, threading, time
import tarn_base_310 as tb
random.seed({seed})


def gendc(b, size):
    b.Alloc(size)
    g = b.GetGenDC(); g.AddComponent(tb.ZuComponentIntensity); g.AddComponent(tb.ZuComponentMetadata)
    g[0].AddPart(tb.ZuGenDCPart2D, 0); g[1].AddPart(tb.ZuGenDCPartMetadataGenICamChunk, 1)
    h = g[0][0].Get2DHeader(); h.SizeX, h.SizeY, h.Format, h.DataSize = 32, 24, tb.ZuPixelMono8, 768
    g[1][0].GetGenDCChunkWriter().AddChunk(0x42, b"abcdefgh")


def chunks(b, size):
    b.GetChunkData().Alloc(size); b.GetChunkData().AddChunk(7, bytes(range(200)))


def parts(b, width):
    p = b.GetMultiPartContainer(); p.Reset()
    p.AddImagePart(tb.ZuMultiPart2DImage, width, 48, tb.ZuPixelMono8); p.AllocAllParts()


def part(owner):
    return None if owner is None else owner.GetDataPointer()


# kind: (payload type, new memory of a size, sizes, view)
KINDS = {{
    "data": (tb.ZuPayloadTypeImage, lambda b, n: b.Alloc(n), [16, 4096, 65536], lambda b: b.GetDataPointer()),
    "image": (tb.ZuPayloadTypeImage, lambda b, n: b.GetImage().Alloc(n, 48, tb.ZuPixelMono8), [4, 64, 256],
              lambda b: b.GetImage().GetDataPointer()),
    "chunk": (tb.ZuPayloadTypeChunkData, chunks, [512, 4096, 16384], lambda b: b.GetChunkRawDataByIndex(0)),
    "multi-part": (tb.ZuPayloadTypeMultiPart, parts, [8, 64, 128], lambda b: part(b.GetMultiPartContainer().GetPart(0))),
    "gendc": (tb.ZuPayloadTypeGenDC, gendc, [4096, 8192, 65536],
              lambda b: part(b.GetGenDC()[0][0]) if b.GetGenDC()[0] is not None else None),
}}
until = time.monotonic() + {seconds}
rounds = 0
while time.monotonic() < until:
    kind = random.choice(sorted(KINDS))
    payload, renew, sizes, view = KINDS[kind]
    b = tb.ZuBuffer(payload)
    renew(b, sizes[1])
    kept, failed, done = [], [], threading.Event()

    def take():
        while not done.is_set():
            try:
                v = view(b)
            except TypeError:   # freed
                return
            except BaseException as error:
                failed.append(repr(error))
                return
            if v is not None and v.size:
                v.tobytes(); v.reshape(-1)[0] = 1
                if random.random() < 0.02:   # most go at once, and their old block with them
                    kept[len(kept) % 4:] = [v]

    taker = threading.Thread(target=take)
    taker.start()
    for i in range(20):   # a reset leaves an image buffer no memory, another kind no layout
        renew(b, random.choice(sizes)) if i % 3 or payload != tb.ZuPayloadTypeImage else b.Reset()
    if rounds % 2:
        tb._tarn_base_310.delete_ZuBuffer(b)
    done.set()
    taker.join(30)
    assert not taker.is_alive() and not failed, failed
    for v in kept:
        v.tobytes()   # the old block, still there
    rounds += 1
print("rounds", rounds, flush=True)
"""
# Or sinks end their owner from the owner's own calls (a pipeline deleted
# from its sink's OnStart or OnStop) while other threads call it, and now
# and then the process forks: the child lets go of everything it inherited,
# from a moment when other threads were in its calls, and exits by the
# interpreter's normal exit, which must neither crash nor wait. Not under
# AddressSanitizer: its runtime (GCC 12's) does not hold its allocator's
# locks across fork, so a child forked while another thread refills its
# allocation cache blocks for good on its own first allocation, whatever
# the code under test does (seen: every hung child stood there). The fork
# tests of test_upcalls, whose other threads wait rather than allocate,
# run there too.
SINKS = """
import os, random, sys, threading, time
import tarn_base_310 as tb, tarn_receive_310 as tr
from support.streams import open_towards
from support.threads import child_exit_status, hammer, join_all
m = tr._tarn_receive_310
random.seed({seed})


owner = {{}}   # the round's pipeline, through the proxy that owns it (the one handed to a sink does not)


class Ender(tr.ZuPipelineEventSink):
    def OnStart(self, pipeline):
        if random.random() < 0.3:
            m.delete_ZuPipeline(owner["pipeline"])

    def OnStop(self, pipeline):
        if random.random() < 0.3:
            m.delete_ZuPipeline(owner["pipeline"])


until = time.monotonic() + {seconds}
rounds = forked = 0
while time.monotonic() < until:
    result, s = open_towards("127.0.51.%d" % (2 + rounds % 200))
    assert result.IsOK()
    p, sink = tr.ZuPipeline(s), Ender()
    owner["pipeline"] = p
    p.RegisterEventSink(sink)
    calls = [lambda: p.Start(), lambda: p.Stop(), lambda: p.RetrieveNextBuffer(random.choice([0, 5])),
             lambda: p.SetBufferCount(random.randint(1, 4)), lambda: p.GetBufferCount()]

    threads = [threading.Thread(target=hammer, args=(calls, 100)) for _ in range(3)]
    for t in threads:
        t.start()
    if rounds % 3 == 0 and {forks}:
        time.sleep(random.random() * 0.005)
        child = os.fork()
        if child == 0:
            m.delete_ZuPipeline(p)
            m.ZuStream_Free(s)
            del p, s, sink
            sys.exit(0)
        status = child_exit_status(child)
        assert status == 0, f"a child that let go of what it inherited did not exit cleanly ({{status}})"
        forked += 1
    join_all(threads, "a call outlived the free")
    m.delete_ZuPipeline(p)
    m.ZuStream_Free(s)
    rounds += 1
assert forked or not {forks}, "no child was forked"
print("rounds", rounds, flush=True)
"""
STRESS = {"frees": FREES, "views": VIEWS, "sinks": SINKS}


@pytest.mark.parametrize("kind, seed", [("frees", 1), ("frees", 2), ("views", 1), ("sinks", 1)])
def test_frees_and_calls_from_many_threads_for_a_while(py, kind, seed):
    result = py(STRESS[kind].format(seed=seed, seconds=STRESS_SECONDS, forks=not UNDER_ASAN), env=WITH_SUPPORT, check=False,
                timeout=120 + 10 * STRESS_SECONDS)
    assert result.returncode == 0 and result.stdout.startswith("rounds "), result.stdout + result.stderr
