"""The receive paths a GigE Vision stream takes: every test here that
receives asks for `receive_path` and runs on each, the packet ring (where
the process may open a packet socket: here, as root in a private network
namespace) and the socket (TARN_STREAM_RECEIVER=socket)."""
import socket

import pytest

import tarn_receive_310 as tr


def packet_sockets():
    """Whether this process may open a packet socket (CAP_NET_RAW)."""
    try:
        socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, 0).close()
        return True
    except OSError:
        return False


RECEIVERS = {"ring": tr.ZuDataReceiverTypeGEVDriverDMA, "socket": tr.ZuDataReceiverTypeUserMode}


@pytest.fixture(params=list(RECEIVERS))
def receive_path(request, monkeypatch):
    """The receiver type a unicast stream opened in the test reports."""
    if request.param == "socket":
        monkeypatch.setenv("TARN_STREAM_RECEIVER", "socket")
    else:
        monkeypatch.delenv("TARN_STREAM_RECEIVER", raising=False)
        if not packet_sockets():
            pytest.skip("no packet sockets here (CAP_NET_RAW): the socket's runs stand alone")
    return RECEIVERS[request.param]
