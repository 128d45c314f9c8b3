"""What the pages say in prose, where no snippet shows it: each statement
below must still be on its page, and the system must still do what it
says (the exception it raises, the code it answers)."""
import socket
import threading
import time

import numpy as np
import pytest

import _tarn_edge_310
import _tarn_receive_310
import tarn_base_310 as tb
import tarn_edge_310 as te
import tarn_genicam_testext as ext
import tarn_receive_310 as tr
from support import ROOT, needs_netns
from support import gvcp
from support.softcamera import NumpyFrames, NumpySource, SoftCamera, loopback_mac

pytestmark = needs_netns()


def outcome(call):
    """The type name of what call() raises, else the code of the result it
    answers (alone or first), else what it returns."""
    try:
        result = call()
    except Exception as error:
        return type(error).__name__
    if isinstance(result, (tuple, list)) and hasattr(result[0], "GetCodeString"):
        result = result[0]
    return result.GetCodeString() if hasattr(result, "GetCodeString") else result


@pytest.fixture(scope="module")
def camera():
    with SoftCamera(61, width=64, height=8) as running:
        yield running


@pytest.fixture(scope="module")
def device(camera):
    result, connected = tr.ZuDevice.CreateAndConnect(camera.address)
    assert result.IsOK(), result.GetDescription()
    yield connected
    tr.ZuDevice.Free(connected)


class FailingLog(tb.ZuLogSink):
    def Log(self, *args):
        raise ValueError("no log")


def log_with_a_failing_sink():
    sink = FailingLog()
    try:
        return tb.ZuLogger("claims").LogError("f", 1, "g", "m")
    finally:
        type(sink).__swig_destroy__(sink)


class FailingCreation(te.IZuVirtualDeviceGEVEventSink):
    def OnCreateCustomRegisters(self, *args):
        raise ValueError("no registers")


class NegativeWidth(NumpySource):
    def GetWidth(self):
        return -5


def start_camera(n, source, sink=None):
    camera = te.ZuSoftDeviceGEV()
    camera.AddStream(source)
    if sink:
        camera.RegisterEventSink(sink)
    try:
        return camera.Start(loopback_mac(n))
    finally:
        camera.Stop()


class FailingStart(tr.ZuPipelineEventSink):
    def OnStart(self, pipeline):
        raise ValueError("no start")


def start_pipeline_with_a_failing_sink(camera):
    result, stream = tr.ZuStream.CreateAndOpen(camera.address)
    assert result.IsOK()
    pipeline, sink = tr.ZuPipeline(stream), FailingStart()
    pipeline.RegisterEventSink(sink)
    try:
        return pipeline.Start()
    finally:
        pipeline.Stop()
        pipeline.UnregisterEventSink(sink)
        del pipeline
        tr.ZuStream.Free(stream)


def retrieve_beside_a_waiting_thread():
    """What a retrieve answers while another thread waits on the stream."""
    stream = tr.ZuStreamRTP()
    stream.PrepareFor(8, 2, tr.ZuPixelMono8)
    assert stream.Open("127.0.0.1", 5006).IsOK()
    buffer = tb.ZuBuffer()
    buffer.Alloc(16)
    stream.QueueBuffer(buffer)
    waiters = []
    try:
        # Until the other thread is inside its wait: a retrieve of no
        # time-out answers at once either way. A waiter that came while this
        # thread's retrieve was under way was answered BUSY itself and is
        # gone: another one waits.
        for _ in range(500):
            if not waiters or not waiters[-1].is_alive():
                waiters.append(threading.Thread(target=stream.RetrieveBuffer, args=(20000,)))
                waiters[-1].start()
            answer = outcome(lambda: stream.RetrieveBuffer(0))
            if answer != "TIMEOUT":
                return answer
            time.sleep(0.01)
        return answer
    finally:
        stream.AbortQueuedBuffers()
        for waiter in waiters:
            waiter.join()
        stream.Close()


def image_attach_too_small():
    return tb.ZuBuffer().GetImage().Attach(np.zeros((2, 64), np.uint8), tb.ZuPixelRGB8)


def convert_into_no_pixel_type():
    source = tb.ZuBuffer()
    source.GetImage().Alloc(8, 2, tb.ZuPixelMono8)
    return tr.ZuBufferConverter().Convert(source, tb.ZuBuffer())


def first_frame(address, size=4096):
    """The code of the first frame a connected stream takes from the camera
    at address, and its buffer."""
    result, device = tr.ZuDevice.CreateAndConnect(address)
    assert result.IsOK(), result.GetDescription()
    result, stream = tr.ZuStream.CreateAndOpen(address)
    assert result.IsOK(), result.GetDescription()
    device.SetStreamDestination(stream.GetLocalIPAddress(), stream.GetLocalPort())
    buffers = [tb.ZuBuffer() for _ in range(4)]
    for buffer in buffers:
        buffer.Alloc(size)
        stream.QueueBuffer(buffer)
    device.StreamEnable()
    device.GetParameters().ExecuteCommand("AcquisitionStart")
    try:
        result, buffer, operation = stream.RetrieveBuffer(3000)
        return (result.GetCodeString() if not result.IsOK() else operation.GetCodeString()), buffer
    finally:
        device.GetParameters().ExecuteCommand("AcquisitionStop")
        device.StreamDisable()
        tr.ZuStream.Free(stream)
        tr.ZuDevice.Free(device)


class Described(te.ZuStreamingChannelSourceDefault):
    """A ready-made source whose description overrides would add RGB8 and a
    chunk, and ask for four buffers."""

    def __init__(self):
        super().__init__(64, 8, te.ZuPixelMono8, 4)
        self.asked = []

    def QueueBuffer(self, buffer): return te.ZU_OK
    def RetrieveBuffer(self, slot): return te.ZU_TIMEOUT, None

    def GetSupportedPixelType(self, index):
        self.asked.append("GetSupportedPixelType")
        return (te.ZU_OK, te.ZuPixelRGB8) if index < 2 else (te.ZU_INVALID_PARAMETER, 0)

    def GetSupportedChunk(self, index):
        self.asked.append("GetSupportedChunk")
        return (te.ZU_OK, 0x10, "ChunkX") if index == 0 else (te.ZU_INVALID_PARAMETER, 0, "")

    def GetWidthInfo(self):
        self.asked.append("GetWidthInfo")
        return (8, 64, 8)


def described_by_its_constructor(n):
    source, camera = Described(), te.ZuSoftDeviceGEV()
    camera.AddStream(source)
    assert camera.Start(loopback_mac(n)).IsOK()
    try:
        xml = camera.GetGenICamXMLFile()[1]
        return source.asked == [] and "RGB8" not in xml and "ChunkX" not in xml
    finally:
        camera.Stop()


# What Start needs of a source derived from the interface.
NINE = ["GetWidth", "GetHeight", "GetWidthInfo", "GetHeightInfo", "GetSupportedPixelType", "GetSupportedChunk",
        "AllocBuffer", "QueueBuffer", "RetrieveBuffer"]


def source_of(methods):
    """A source with only these of NumpyFrames' overrides: for the others
    the camera reaches the interface's own methods, as without an override."""
    base = te.IZuSWStreamingChannelSource
    left_out = {name: getattr(base, name) for name in vars(NumpyFrames)
                if name not in methods and not name.startswith("_") and hasattr(base, name)}
    return type("Few", (NumpyFrames, base), left_out)()


def frame_of_few(n, methods, capfd):
    """What the first frame from a source with only these methods answers,
    and whether a line printed meanwhile shows a TypeError."""
    source, camera = source_of(methods), te.ZuSoftDeviceGEV()
    camera.AddStream(source)
    try:
        assert camera.Start(loopback_mac(n)).IsOK()
        code, _ = first_frame("127.0.0.%d" % n, 64 * 48)
    finally:
        camera.Stop()
    return code, "TypeError" in capfd.readouterr().out


def start_of_few(n, methods):
    source, camera = source_of(methods), te.ZuSoftDeviceGEV()
    camera.AddStream(source)
    try:
        return camera.Start(loopback_mac(n))
    finally:
        camera.Stop()


class Chunked(NumpySource):
    """Images followed by a counter chunk (ID 0xABCD) of the frame number."""

    def AllocBuffer(self):
        if len(self.buffers) >= self.count:
            return None
        buffer = tb.ZuBuffer()
        buffer.GetImage().Alloc(self.width, self.height, self.pixel, 0, 0, 64)
        self.buffers.append(buffer)
        return buffer

    def fill(self, buffer, number):
        super().fill(buffer, number)
        buffer.ResetChunks()
        buffer.AddChunk(0xABCD, bytes([0, 0, 0, 40 + number % 100]))


def chunks_of_a_received_image(n):
    """What attaching the whole payload, then the bytes after the image,
    answers, and the counter read then."""
    with SoftCamera(n, kind=Chunked, width=64, height=8):
        code, buffer = first_frame("127.0.0.%d" % n)
    assert code == "OK" and buffer.GetPayloadType() == tb.ZuPayloadTypeExtendedChunkData
    params = ext.LoadCamera()
    whole = params.AttachDataChunks(buffer.GetDataPointer()[:buffer.GetPayloadSize()]).GetCodeString()
    image = buffer.GetImage()
    after = params.AttachDataChunks(buffer.GetDataPointer()[image.GetImageSize():buffer.GetPayloadSize()])
    return whole, after.GetCodeString(), params.GetIntegerValue("ChunkCounter")[1] >= 40


def actions_counted(n, device_key):
    """GetActionCommandsReceived after one ACTION_CMD of this device key."""
    with SoftCamera(n) as camera:
        statistics = camera.device.GetStatistics()
        statistics.Reset()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(gvcp.command(0x0100, bytes(4 * 3), flags=0), (camera.address, gvcp.PORT))
        deadline = time.monotonic() + 2
        while statistics.GetActionCommandsReceived() == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        return statistics.GetActionCommandsReceived()


class PlainGenDC(NumpyFrames, te.IZuSWStreamingChannelSourceGenDC):
    """A GenDC source that builds its container but hands out the image
    buffers of NumpyFrames as they are."""

    def AssignGenDCManager(self, manager):
        self.manager = manager

    def SetupGenDCContainer(self):
        container = self.manager.GetGenDC()
        image = container.GetComponent(container.AddComponent(tb.ZuComponentIntensity))
        header = image.GetPart(image.AddPart(tb.ZuGenDCPart2D, 0)).Get2DHeader()
        header.SizeX, header.SizeY, header.Format = self.width, self.height, tb.ZuPixelMono8
        header.DataSize = self.width * self.height

    def GetGenDCStreamingMode(self): return True
    def SetGenDCStreamingMode(self, enabled): return te.ZU_OK


def gendc_buffer_left_as_it_was(n):
    source, camera = PlainGenDC(), te.ZuSoftDeviceGEV()
    camera.SetGenDCEnabled(True)
    camera.AddStream(source)
    assert camera.Start(loopback_mac(n)).IsOK()
    try:
        code, buffer = first_frame("127.0.0.%d" % n)
        return code, buffer.GetPayloadType() == tb.ZuPayloadTypeImage
    finally:
        camera.Stop()


class PersistingSink(te.IZuRegisterEventSink):
    """Writes and reads its register inside Persist, and records what runs."""

    def __init__(self):
        super().__init__()
        self.calls, self.persisting, self.persisted = [], False, None

    def note(self, name):
        if self.persisting:
            self.calls.append(name)
        return te.ZU_OK

    def PreRead(self, register): return self.note("PreRead")
    def PostRead(self, register): self.note("PostRead")
    def PreWrite(self, register): return self.note("PreWrite")
    def PostWrite(self, register): self.note("PostWrite")

    def Persist(self, register, store):
        self.persisting, self.calls = True, []
        try:
            register.Write(5)
            register.ReadInt()
        finally:
            self.persisting = False
        self.persisted = " ".join(self.calls)
        return store.Persist(register, "")


class PersistingScript(te.IZuVirtualDeviceGEVEventSink):
    def __init__(self):
        super().__init__()
        self.sink = PersistingSink()

    def OnCreateCustomRegisters(self, device, factory):
        factory.AddRegister("PersistReg", 0x20000, 4, te.ZuGenAccessModeReadWrite, self.sink)

    def OnCreateCustomGenApiFeatures(self, device, factory):
        # User sets go over the registers that features map.
        factory.SetName("Persisted")
        factory.CreateInteger(device.GetRegisterMap().GetRegisterByAddress(0x20000), 0, 100, 1)


def sinks_run_inside_persist(n):
    source, script, camera = NumpySource(), PersistingScript(), te.ZuSoftDeviceGEV()
    camera.AddStream(source)
    camera.RegisterEventSink(script)
    camera.SetUserSetCount(1)
    assert camera.Start(loopback_mac(n)).IsOK()
    try:
        result, device = tr.ZuDevice.CreateAndConnect("127.0.0.%d" % n)
        params = device.GetParameters()
        params.SetEnumValue("UserSetSelector", "UserSet1")
        script.sink.persisted = None
        params.ExecuteCommand("UserSetSave")
        tr.ZuDevice.Free(device)
        return script.sink.persisted
    finally:
        camera.Stop()


def load_error_of_formula(depth):
    return ext.LoadError(description('<Formula>' + "(" * depth + "A" + ")" * depth + '</Formula>'))


def copied_by_entries(entries, shared):
    """A structure whose entries each take its selections of one integer."""
    body = ('<StructReg><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>'
            + '<pSelected>A</pSelected>' * shared
            + "".join(f'<StructEntry Name="S{i}"><Bit>0</Bit></StructEntry>' for i in range(entries))
            + '</StructReg><Integer Name="A"><Value>0</Value></Integer><Port Name="Device"/>')
    return f'<RegisterDescription SchemaMajorVersion="1" SchemaMinorVersion="1">{body}</RegisterDescription>'


def description(formula, groups=0):
    """A description with a swiss knife of this formula, in groups so deep."""
    body = (f'<IntSwissKnife Name="K"><pVariable Name="A">A</pVariable>{formula}</IntSwissKnife>'
            '<Integer Name="A"><Value>3</Value></Integer>')
    for _ in range(groups):
        body = f'<Group Comment="g">{body}</Group>'
    return ('<?xml version="1.0"?><RegisterDescription ModelName="M" VendorName="V" ToolTip="" '
            'StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" '
            'MajorVersion="1" MinorVersion="0" SubMinorVersion="0" '
            'ProductGuid="00000000-0000-0000-0000-000000000000" VersionGuid="00000000-0000-0000-0000-000000000000" '
            'xmlns="http://www.genicam.org/GenApi/Version_1_1">'
            f'<Category Name="Root"><pFeature>K</pFeature></Category>{body}<Port Name="Device"/>'
            '</RegisterDescription>')


def rx_buffer_above_rmem_max(opened):
    stream = tr.ZuStreamGEV()
    if opened:
        assert stream.Open("127.0.0.1").IsOK()
    try:
        return stream.SetUserModeSocketRxBufferSize(2**31 - 1)
    finally:
        if opened:
            stream.Close()


class Reallocating(NumpySource):
    """Re-allocates each buffer the camera queues with it."""

    def QueueBuffer(self, buffer):
        self.answers = getattr(self, "answers", [])
        self.answers.append(buffer.GetImage().Alloc(self.width, self.height, self.pixel).GetCodeString())
        return super().QueueBuffer(buffer)


def queued_with_the_source_reallocates(n):
    with SoftCamera(n, kind=Reallocating, width=64, height=8) as camera:
        code, _ = first_frame(camera.address)
    return code, set(camera.source.answers)


# (page, what it says, a check given the module's fixtures, its outcome)
CLAIMS = [
    ("threads.md", "`ZuLogger`'s `LogError`", lambda get: log_with_a_failing_sink(), "RuntimeError"),
    ("python.md", "a software camera's `Start` (its creation callbacks",
     lambda get: start_camera(62, NumpySource(width=64, height=8), FailingCreation()), "RuntimeError"),
    ("threads.md", "such as OverflowError for a negative width",
     lambda get: start_camera(63, NegativeWidth(width=64, height=8)), "OverflowError"),
    ("streams.md", "`OnReset` it is raised as RuntimeError from `Start`",
     lambda get: start_pipeline_with_a_failing_sink(get("camera")), "RuntimeError"),
    ("streams.md", "`ZU_BUSY` while another thread already waits on the same stream",
     lambda get: retrieve_beside_a_waiting_thread(), "BUSY"),
    ("softcamera.md", "after `Start` it answers `ZU_STATE_ERROR`",
     lambda get: get("camera").device.SetUserSetCount(1), "STATE_ERROR"),
    ("genicam.md", 'AttributeError "No constructor defined - class is abstract"',
     lambda get: tr.ZuGenEventSink(), "AttributeError"),
    ("device.md", "a byte count beyond 2**31-1 raises OverflowError",
     lambda get: get("device").ReadMemory(0, 2**31), "OverflowError"),
    ("scope.md", "refuse iteration with TypeError", lambda get: list(get("device").GetParameters()), "TypeError"),
    ("buffers.md", "elements that do not convert to uint8 safely raise TypeError",
     lambda get: tb.ZuBuffer().Attach(np.zeros(4, np.uint16)), "TypeError"),
    ("buffers.md", "holds fewer bytes than the image needs returns `ZU_BUFFER_TOO_SMALL`",
     lambda get: image_attach_too_small(), "BUFFER_TOO_SMALL"),
    ("conversion.md", "A destination without a pixel type answers `ZU_INVALID_PARAMETER`",
     lambda get: convert_into_no_pixel_type(), "INVALID_PARAMETER"),
    ("transmitter.md", "`AddTransmitterGEV(None)` answers `ZU_INVALID_PARAMETER`",
     lambda get: te.ZuVirtualDeviceGEV().AddTransmitterGEV(None), "INVALID_PARAMETER"),
    ("python.md", "`GetTxNumBuffersToUse` (one pixel type, no chunks, every buffer), never an override of them",
     lambda get: described_by_its_constructor(64), True),
    ("python.md", "`Start` needs nine of them", lambda get: frame_of_few(65, NINE, get("capfd")), ("OK", False)),
    ("python.md", "`AllocBuffer`, without which it raises RuntimeError",
     lambda get: start_of_few(66, [m for m in NINE if m != "GetSupportedChunk"]), "RuntimeError"),
    ("python.md", "raises TypeError for what holds none, bytes and texts included",
     lambda get: tr.ZuDeviceSerialPort().Write(b"hello"), "TypeError"),
    ("genicam.md", "attach the bytes after the image (the whole payload answers `ZU_INVALID_DATA_FORMAT`)",
     lambda get: chunks_of_a_received_image(67), ("INVALID_DATA_FORMAT", "OK", True)),
    ("softcamera.md", "`GetActionCommandsReceived` counts every ACTION_CMD, matching or not",
     lambda get: actions_counted(68, 0xDEAD), 1),
    ("softcamera.md", "a buffer left as it was goes out as the payload it holds (an image block), with no error",
     lambda get: gendc_buffer_left_as_it_was(69), ("OK", True)),
    ("softcamera.md", "inside it `Write` runs the register's `PreWrite` and `PostWrite`, and `ReadInt` its "
     "`PreRead` and `PostRead`", lambda get: sinks_run_inside_persist(70), "PreWrite PostWrite PreRead PostRead"),
    ("limits.md", "(99 nested parentheses load, 100 do not)",
     lambda get: (load_error_of_formula(99), load_error_of_formula(100).endswith("formula nested too deeply")),
     ("", True)),
    ("limits.md", '"the description needs more than B bytes of memory to load", and why B',
     lambda get: [(ext.LoadError(copied_by_entries(2000, n)) or "loads").split(" bytes of memory")[0].split(" ")[:5]
                  for n in (2, 200)], [["loads"], ["the", "description", "needs", "more", "than"]]),
    ("limits.md", 'named by the text alone: "groups nested too deeply"',
     lambda get: ext.LoadError(description("<Formula>A</Formula>", 65)), "groups nested too deeply"),
    ("streams.md", "before `Open` above it answers `ZU_INVALID_PARAMETER`",
     lambda get: rx_buffer_above_rmem_max(False), "INVALID_PARAMETER"),
    ("streams.md", "once the stream is open it answers `ZU_NETWORK_CONFIG_ERROR` whatever the size",
     lambda get: rx_buffer_above_rmem_max(True), "NETWORK_CONFIG_ERROR"),
    ("buffers.md", "A buffer the camera has queued with its source is the source's until it hands it over",
     lambda get: queued_with_the_source_reallocates(71), ("OK", {"OK"})),
]


@pytest.mark.parametrize("page, phrase, check, expected", CLAIMS, ids=[f"{c[0]}: {c[1]}" for c in CLAIMS])
def test_a_page_says_what_the_system_does(page, phrase, check, expected, request):
    assert phrase in " ".join((ROOT / "docs" / page).read_text().split()), f"{page} no longer says it"
    assert outcome(lambda: check(request.getfixturevalue)) == expected


# The line a failing override prints, as python.md shows it for each module.
FAILURE_LINES = [
    (_tarn_edge_310, te.IZuSWStreamingChannelSource, "RetrieveBuffer",
     "In method 'RetrieveBuffer': ValueError: no frame"),
    (_tarn_receive_310, tr.ZuPipelineEventSink, "OnBufferReady", "In method 'OnBufferReady': ValueErrorno frame"),
]


@pytest.mark.parametrize("raw, base, method, line", FAILURE_LINES, ids=[c[2] for c in FAILURE_LINES])
def test_a_failing_override_prints_the_line_the_page_shows(capfd, raw, base, method, line):
    assert f"`{line}`" in " ".join((ROOT / "docs" / "python.md").read_text().split())

    def fails(self, *args):
        raise ValueError("no frame")

    failing = type("Failing", (base,), {method: fails})()
    # Through the bare pointer object the call is the virtual one the SDK
    # makes, so it reaches the override through the director.
    with pytest.raises(RuntimeError):
        getattr(raw, f"{base.__name__}_{method}")(failing.this, None)
    assert capfd.readouterr().out == line + "\n"
