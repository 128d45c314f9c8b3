/* Docstrings of the register reads that Python makes otherwise than the SDK
 * declares them: the byte read takes a count and returns an array, and the
 * float reads, whose out-value no module can hand them, are done through it. */

%feature("docstring") IZuRegister::ReadBytes "ReadBytes(aData, aOffset=0) -> [ZuResult, numpy.ndarray]

Reads bytes of the register into a new uint8 array, which comes whatever the result.
:type aData: int
:param aData: How many bytes.
:type aOffset: int, optional
:param aOffset: Byte offset in the register.
:rtype: list
:return: [ZuResult, the bytes]; the result is ZU_OK, ZU_INVALID_PARAMETER when the range
      leaves the register, or a sink's error.";

%define TARN_FLOAT_READ_DOC(METHOD, CTYPE, BYTES, FORMAT, WORD)
%feature("docstring") IZuRegister::METHOD "METHOD(aValue) -> ZuResult

Reads the register's first BYTES bytes as a WORD into a pointer object of type CTYPE *,
which no module hands out. From Python, read the bytes and convert them (a register
holds them big-endian):
struct.unpack('FORMAT', register.ReadBytes(BYTES)[1].tobytes())[0].
:type aValue: CTYPE *
:param aValue: Receives the value.
:rtype: :py:class:`ZuResult`
:return: ZU_OK, ZU_INVALID_PARAMETER when the register is shorter, or a sink's error.";
%enddef
TARN_FLOAT_READ_DOC(ReadFloat, float, 4, >f, float)
TARN_FLOAT_READ_DOC(ReadDouble, double, 8, >d, double)
