/* Docstrings of the memory operations, which take and return NumPy arrays
 * in place of memory and its byte count. */

%feature("docstring") ZuDevice::ReadMemory "ReadMemory(aAddress, aDestination) -> [ZuResult, numpy.ndarray]

Reads device memory into a new uint8 array. Address and byte count are multiples of 4.
The array comes whatever the result: zeros where nothing was read.
:type aAddress: int
:param aAddress: Where to read.
:type aDestination: int
:param aDestination: How many bytes, not 0 (OverflowError beyond 2**31-1).
:rtype: list
:return: [ZuResult, the bytes]; the result is ZU_OK, ZU_INVALID_PARAMETER, ZU_NOT_CONNECTED,
      ZU_TIMEOUT, ZU_GENERIC_ERROR or ZU_NETWORK_ERROR.";

%feature("docstring") ZuDevice::WriteMemory "WriteMemory(aAddress, aSource) -> ZuResult

Writes device memory. Address and byte count are multiples of 4. A device that cannot
write memory gets a series of register writes.
:type aAddress: int
:param aAddress: Where to write.
:type aSource: numpy.ndarray
:param aSource: The bytes: a one-dimensional array, or any object NumPy turns into uint8
      values (a list of ints), read during the call; an object with no numbers in it
      (bytes, a text) raises TypeError.
:rtype: :py:class:`ZuResult`
:return: ZU_OK, ZU_INVALID_PARAMETER, ZU_NOT_CONNECTED, ZU_TIMEOUT, ZU_GENERIC_ERROR,
      ZU_NETWORK_ERROR.";
