"""A director sink deleted while registered (its raw delete_, the script
being careless) first leaves what it is registered with: the object goes on
without calling it, and nothing reaches the freed director. Each class runs
in a fresh interpreter, so that a crash fails it alone."""
import itertools
import os

import pytest

from support import ROOT, needs_netns

WITH_SUPPORT = {"TARN_IN_NETNS": "1", "PYTHONPATH": os.environ.get("PYTHONPATH", "") + ":" + str(ROOT / "tests")}
_addresses = itertools.count(2)

# class: (the module, what makes the owner and registers `sink`, what would
# call the sink). The sink records its calls in `calls`.
SINKS = {
    "ZuPipelineEventSink": ("tr", """
from support.streams import open_towards
result, stream = open_towards("127.0.51.%d" % ADDRESS)
pipeline = tr.ZuPipeline(stream)
assert pipeline.RegisterEventSink(sink).IsOK()
""", "pipeline.Start(); pipeline.Stop()"),
    "ZuLogSink": ("tb", "", "tb.ZuLogger('deleted').LogInfo('f', 1, 'g', 'a line')"),
}

SCRIPT = """
import tarn_base_310 as tb, tarn_receive_310 as tr, tarn_edge_310 as te
ADDRESS = {address}
calls = []

class Sink({module}.{cls}):
    def __getattribute__(self, name):
        if name[:1].isupper():
            calls.append(name)
        return object.__getattribute__(self, name)

    def Log(self, *args): pass
    def OnStart(self, pipeline): pass
    def OnStop(self, pipeline): pass

sink = Sink()
{setup}
{module}._tarn_{full}_310.delete_{cls}(sink)
{trigger}
print("calls", calls, flush=True)
"""


@needs_netns()
@pytest.mark.parametrize("cls", SINKS)
def test_a_sink_deleted_while_registered_is_never_called(py, cls):
    module, setup, trigger = SINKS[cls]
    full = {"tb": "base", "tr": "receive", "te": "edge"}[module]
    script = SCRIPT.format(module=module, cls=cls, full=full, setup=setup, trigger=trigger, address=next(_addresses))
    result = py(script, env=WITH_SUPPORT, check=False, timeout=60)
    assert result.returncode == 0 and "calls []" in result.stdout, result.stdout + result.stderr


# owner: (what makes `owner`, started, with `told` listing what its sinks are
# told after `kill()` deleted it from inside one of their calls; what makes
# that call come)
DELETED_FROM_INSIDE = {
    "a camera from its register's PreWrite": ("""
import sys; sys.path.insert(0, "tests")
from support.softcamera import NumpySource, loopback_mac

class Killer(te.IZuRegisterEventSink):
    def PreWrite(self, register):
        kill()
        return te.ZU_OK

class Script(te.IZuVirtualDeviceGEVEventSink):
    def OnCreateCustomRegisters(self, device, factory):
        factory.AddRegister("Kill", 0x20000, 4, te.ZuGenAccessModeReadWrite, killer)
    def OnApplicationDisconnect(self, device):
        told.append("OnApplicationDisconnect")
    def OnControlChannelStop(self, device):
        told.append("OnControlChannelStop")

killer, script, source = Killer(), Script(), NumpySource()
owner = te.ZuSoftDeviceGEV()
owner.AddStream(source)
owner.RegisterEventSink(script)
assert owner.Start(loopback_mac(94)).IsOK()
kill = lambda: (te._tarn_edge_310.delete_ZuSoftDeviceGEV(owner), told.clear())
""", """
result, device = tr.ZuDevice.CreateAndConnect("127.0.0.94")
device.WriteRegister(0x20000, 5)
tr.ZuDevice.Free(device)
time.sleep(0.5)
"""),
    # The device handed to the sink is a second object for the script's own:
    # freed through it, both refuse use, the sink's call first of all.
    "a device from its OnLinkDisconnected": ("""
import sys; sys.path.insert(0, "tests")
from support import error_of
from support.softcamera import SoftCamera

class Sink(tr.ZuDeviceEventSink):
    def OnLinkDisconnected(self, device):
        kill(device)
        try:
            told.append(("IsConnected", device.IsConnected()))
        except TypeError:
            refused.append(device)
    def OnLinkReconnected(self, device):
        told.append("OnLinkReconnected")

camera, refused, sink = SoftCamera(95, width=32, height=16), [], Sink()
owner = tr.ZuDeviceGEV()
assert owner.GetCommunicationParameters().SetIntegerValue("HeartbeatTimeout", 500).IsOK()
assert owner.Connect(camera.address).IsOK() and owner.RegisterEventSink(sink).IsOK()
kill = lambda device: (tr.ZuDevice.Free(device), told.clear())
""", """
camera.stop()
for _ in range(200):
    if refused:
        break
    time.sleep(0.1)
assert refused and error_of(owner.IsConnected)[0] is TypeError
"""),
}


@needs_netns()
@pytest.mark.parametrize("owner", DELETED_FROM_INSIDE)
def test_an_owner_deleted_from_its_own_sinks_call_tells_them_nothing_after(py, owner):
    # The owner's threads may still end after the call returns: nothing they
    # do hands a sink the owner that is gone.
    made, call = DELETED_FROM_INSIDE[owner]
    script = ("import time\nimport tarn_base_310 as tb, tarn_receive_310 as tr, tarn_edge_310 as te\ntold = []\n" +
              made + call + "print('told', told, flush=True)\n")
    result = py(script, env=WITH_SUPPORT, check=False, timeout=60)
    assert result.returncode == 0 and "told []" in result.stdout, result.stdout + result.stderr
