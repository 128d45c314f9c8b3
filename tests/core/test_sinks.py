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
