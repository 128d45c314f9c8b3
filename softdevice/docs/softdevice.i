/* Docstrings of the messaging channel's events, whose data is bytes in
 * place of memory and its length. */

%feature("docstring") IZuMessageChannel::FireEvent "*Overload 1:*
FireEvent(aEventID, aBlockID=0, aChannelIndex=0xFFFF) -> ZuResult

Fires an event without data.
:type aEventID: int
:param aEventID: Event ID: a standard code, or 0x9000 to 0xFFFF for a custom event.
:type aBlockID: int, optional
:param aBlockID: Block the event relates to, or 0.
:type aChannelIndex: int, optional
:param aChannelIndex: Stream channel the event relates to, or 0xFFFF.
:rtype: :py:class:`ZuResult`
:return: ZU_OK; ZU_STATE_ERROR when the channel is not open.

|

*Overload 2:*
FireEvent(aEventID, aData, aBlockID=0, aChannelIndex=0xFFFF) -> ZuResult

Fires an event with data (EVENTDATA).
:type aEventID: int
:param aEventID: Event ID: a standard code, or 0x9000 to 0xFFFF for a custom event.
:type aData: bytes
:param aData: Event data, read during the call: a multiple of 4, at most 512 bytes.
      Only bytes: any other object (an array, a list, a bytearray) matches no form and
      raises TypeError.
:type aBlockID: int, optional
:param aBlockID: Block the event relates to, or 0.
:type aChannelIndex: int, optional
:param aChannelIndex: Stream channel the event relates to, or 0xFFFF.
:rtype: :py:class:`ZuResult`
:return: ZU_OK; ZU_STATE_ERROR when the channel is not open; ZU_INVALID_PARAMETER when the
      data is empty, too long or not a multiple of 4 bytes.";
