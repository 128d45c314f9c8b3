/* Docstrings of the up-calls that hand an override NumPy arrays in place of
 * memory and its length. */

%feature("docstring") ZuDeviceEventSink::OnEvent "OnEvent(aDevice, aEventID, aChannel, aBlockID, aTimestamp, aData)

An event of the messaging channel, with its data (EVENTDATA) or without (EVENT).
:type aDevice: :py:class:`ZuDevice`
:param aDevice: The device.
:type aEventID: int
:param aEventID: The event's identifier.
:type aChannel: int
:param aChannel: The stream channel it concerns (0xFFFF: none).
:type aBlockID: int
:param aBlockID: The block it concerns.
:type aTimestamp: int
:param aTimestamp: The device's time of the event.
:type aData: numpy.ndarray
:param aData: The event's data as a uint8 array, empty without data; valid during the
      call only (copy what you keep).";

%define TARN_CMD_LINK_DOC(METHOD, ACCESS, DONE)
%feature("docstring") ZuDeviceEventSink::METHOD "METHOD(aBuffer)

A ACCESS of the GenApi port succeeded.
:type aBuffer: tuple
:param aBuffer: (the bytes DONE as a uint8 array, valid during the call only, their
      address).";
%enddef
TARN_CMD_LINK_DOC(OnCmdLinkRead, read, read)
TARN_CMD_LINK_DOC(OnCmdLinkWrite, write, written)
