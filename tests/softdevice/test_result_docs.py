"""help() on the software camera names the codes its calls answer: each row
makes a call answer a code, and the docstring of that operation, under every
class name it has, must name that code."""
import pytest

import _tarn_edge_310 as m
import tarn_edge_310 as te
from support import needs_netns
from support.softcamera import NumpySource, loopback_mac

pytestmark = needs_netns()

DEVICE_CLASSES = ("ZuSoftDeviceGEV", "IZuSoftDeviceGEV", "IZuVirtualDeviceGEV")


def device_functions():
    return [n for n in dir(m) if n.split("_")[0] in DEVICE_CLASSES and not n.startswith(("new_", "delete_"))
            and not n.endswith(("_swigregister", "_swiginit"))]


def test_every_operation_of_the_device_documents_its_result():
    undocumented = [n for n in device_functions() if ":return:" not in (getattr(m, n).__doc__ or "")]
    assert undocumented == []


class NoBuffers(NumpySource):
    def AllocBuffer(self):
        return None


def started(n, *sources):
    device = te.ZuSoftDeviceGEV()
    for source in sources:
        device.AddStream(source)
    assert device.Start(loopback_mac(n)).IsOK()
    return device


def start_twice(n):
    device = started(n)
    try:
        return device.Start(loopback_mac(n))
    finally:
        device.Stop()


def start_without_buffers(n):
    source = NoBuffers()
    device = te.ZuSoftDeviceGEV()
    device.AddStream(source)
    return device.Start(loopback_mac(n))


def start_where_another_answers(n):
    first = started(n)
    try:
        return te.ZuSoftDeviceGEV().Start(loopback_mac(n))
    finally:
        first.Stop()


def fifth_stream():
    device, sources = te.ZuSoftDeviceGEV(), [NumpySource() for _ in range(5)]
    return [device.AddStream(s) for s in sources][-1]


def count_while_running(n):
    device = started(n)
    try:
        return device.SetUserSetCount(1)
    finally:
        device.Stop()


def identity_text(n, setter, length):
    device = started(n)
    try:
        return getattr(device.GetInfo(), setter)("x" * length)
    finally:
        device.Stop()


def version_after_start(n):
    device = started(n)
    try:
        return device.GetInfo().SetGenICamXMLVersion(1, 0, 0)
    finally:
        device.Stop()


# (operation, a call given a free loopback address number, the code it answers)
CODES = [
    ("Start", lambda n: te.ZuSoftDeviceGEV().Start("not a MAC"), "INVALID_PARAMETER"),
    ("Start", start_twice, "STATE_ERROR"),
    ("Start", start_without_buffers, "NOT_ENOUGH_MEMORY"),
    ("Start", start_where_another_answers, "NETWORK_ERROR"),
    ("Stop", lambda n: te.ZuSoftDeviceGEV().Stop(), "STATE_ERROR"),
    ("AddStream", lambda n: te.ZuSoftDeviceGEV().AddStream(None), "INVALID_PARAMETER"),
    ("AddStream", lambda n: fifth_stream(), "NOT_SUPPORTED"),
    ("SetUserSetCount", lambda n: te.ZuSoftDeviceGEV().SetUserSetCount(257), "INVALID_PARAMETER"),
    ("SetUserSetCount", count_while_running, "STATE_ERROR"),
    ("RegisterEventSink", lambda n: te.ZuSoftDeviceGEV().RegisterEventSink(None), "INVALID_PARAMETER"),
    ("UnregisterEventSink", lambda n: te.ZuSoftDeviceGEV().UnregisterEventSink(None), "INVALID_PARAMETER"),
    ("GetGenICamXMLFile", lambda n: te.ZuSoftDeviceGEV().GetGenICamXMLFile(), "STATE_ERROR"),
    ("SetUserSetNotify", lambda n: te.ZuSoftDeviceGEV().SetUserSetNotify(None), "OK"),
    ("SetActionHandler", lambda n: te.ZuSoftDeviceGEV().SetActionHandler(None), "OK"),
    ("SetTCPTransportEnabled", lambda n: te.ZuSoftDeviceGEV().SetTCPTransportEnabled(True), "OK"),
    ("SetRTPProtocolEnabled", lambda n: te.ZuSoftDeviceGEV().SetRTPProtocolEnabled(True), "OK"),
    ("SetGenDCEnabled", lambda n: te.ZuSoftDeviceGEV().SetGenDCEnabled(True), "OK"),
    ("SetStreamTimestamping", lambda n: te.ZuSoftDeviceGEV().SetStreamTimestamping(False), "OK"),
    ("SetGenICamXMLVersion", version_after_start, "STATE_ERROR"),
] + [
    (setter, lambda n, setter=setter, longest=longest: identity_text(n, setter, longest + 1), "INVALID_PARAMETER")
    for setter, longest in [("SetManufacturerName", 31), ("SetModelName", 31), ("SetDeviceVersion", 31),
                            ("SetDeviceFirmwareVersion", 31), ("SetManufacturerInformation", 47),
                            ("SetSerialNumber", 15), ("SetGenICamXMLRegDescModelName", 31),
                            ("SetGenICamXMLRegDescVendorName", 31)]
]


@pytest.mark.parametrize("number, operation, call, code", [(200 + i, *row) for i, row in enumerate(CODES)],
                         ids=[f"{r[0]}: {r[2]}" for r in CODES])
def test_the_docstring_names_the_code_the_call_answers(number, operation, call, code):
    result = call(number)
    result = result[0] if isinstance(result, (tuple, list)) else result
    assert result.GetCodeString() == code
    functions = [getattr(m, n) for n in dir(m) if n.endswith("_" + operation) and n.split("_")[0] in
                 DEVICE_CLASSES + ("IZuVirtualDeviceGEVInfo",)]
    assert functions
    for function in functions:
        assert f"ZU_{code}" in function.__doc__, function.__name__
