/* Docstrings of the serial port's reads and writes, which take and return
 * NumPy arrays in place of memory and its length. */

%feature("docstring") ZuDeviceSerialPort::Write "Write(aBuffer) -> [ZuResult, int]

Writes bytes; blocks until they are all written or writing stalls.
:type aBuffer: numpy.ndarray
:param aBuffer: The bytes: a one-dimensional uint8 array, or any object NumPy turns into
      uint8 values (a list of ints), read during the call. Bytes and texts raise
      TypeError: pass numpy.frombuffer(data, numpy.uint8).
:rtype: list
:return: [ZuResult, how many bytes were written]; the result is ZU_OK, ZU_NOT_CONNECTED
      (the port is not open or the device is gone) or ZU_GENERIC_ERROR (not all bytes
      could be written).";

%feature("docstring") ZuDeviceSerialPort::Read "Read(aBuffer, aTimeout) -> [ZuResult, numpy.ndarray, int]

Reads the bytes that arrived, waiting up to the time-out until as many as asked for are
there; returns what came by then.
:type aBuffer: int
:param aBuffer: How many bytes to read at most: the size of the new uint8 array that
      comes back, zero-filled past the bytes read.
:type aTimeout: int
:param aTimeout: The longest wait, in milliseconds.
:rtype: list
:return: [ZuResult, the array, how many bytes were read]; the result is ZU_OK, ZU_TIMEOUT
      (nothing arrived in time) or ZU_NOT_CONNECTED (the port is not open or the device is
      gone).";
