/* NumPy arrays over payload memory, and payload memory taken from NumPy
 * arrays. Generic: nothing here knows a particular SDK class.
 *
 * Views (output side)
 *   Tarn_ArrayView(data, nd, dims, typenum, base)   an array over data
 *   Tarn_PlanImage(plan, pixel type, width, height, padding X, padding Y,   (fragment Tarn_ImageViews)
 *                  image size, bytes behind the pointer)
 *                                                   shape and element type of an image
 *   Tarn_PlanBytes(plan, length)                    a one-dimensional plan
 *   Tarn_MemoryOwner(std::shared_ptr<void>)         a capsule that shares the memory
 * A view never copies. Its base is the object that keeps its memory alive
 * (a capsule sharing an SDK block), so a view stays readable after its
 * buffer's proxy is gone. A null data pointer gives an empty array.
 *
 * Attached memory (input side)
 *   (void *TARN_ATTACH, uint32_t TARN_ATTACH_LENGTH)
 *   (void *TARN_ATTACH, uint64_t TARN_ATTACH_LENGTH)
 *       one-dimensional array -> (pointer, length). The array is converted
 *       to a C-contiguous, writeable uint8 array (a copy only when it is not
 *       one already). A length that does not fit the length's type raises
 *       OverflowError before any copy is made. Before the call the wrapper
 *       calls Tarn_OfferAttachment(arg1, pointer, hold), hold a share of the
 *       array (Tarn_HoldObject), and after it, whatever happened,
 *       Tarn_SettleAttachment(arg1, pointer, hold): the class whose operation
 *       is wrapped provides those overloads and ties the array to the
 *       attachment (as it is made where it can, else once it is made), so
 *       the memory stays valid for as long as the SDK uses it, even when the
 *       caller drops the array or passed something that needed a copy.
 *   (uint8_t *TARN_ATTACH_READONLY, uint32_t TARN_ATTACH_LENGTH)
 *       the same for memory the SDK only reads: a read-only C-contiguous
 *       uint8 array is attached in place as well (a copy would hide later
 *       changes to its memory).
 *   (void *TARN_ATTACH_IMAGE, uint32_t TARN_ATTACH_WIDTH, uint32_t TARN_ATTACH_HEIGHT)
 *       an image from a two- or three-dimensional array: height from the
 *       first dimension, width from the second. The pixel type, not the
 *       array, tells the layout, so before the call the owner is told how
 *       many bytes the array holds (Tarn_LimitNextAttach(arg1, bytes), an
 *       overload of the owner's family) and refuses a larger image.
 *   (const uint8_t *TARN_BYTES, uint32_t TARN_BYTES_LENGTH)
 *   (uint8_t *TARN_BYTES, uint32_t TARN_BYTES_LENGTH)
 *       bytes only, read during the call: nothing is kept; the overload that
 *       takes them is chosen for a bytes object.
 *   (const void *TARN_CALL_BYTES, uint32_t TARN_CALL_LENGTH)
 *   (const uint8_t *TARN_CALL_BYTES, uint32_t TARN_CALL_LENGTH)
 *       any one-dimensional object NumPy turns into uint8, read during the
 *       call; a length past the type is refused by the length's position.
 *   (const uint8_t *TARN_CALL_BYTES, int64_t TARN_CALL_COUNT)
 *       the same for a count the SDK takes as an int: at most 2**31-1,
 *       refused by the pointer's position.
 *   (const void *TARN_ADDRESSED_BYTES, int64_t TARN_ADDRESS, int64_t TARN_ADDRESSED_LENGTH)
 *       a tuple (array, address); the length is the array's first dimension
 *       (a zero-dimensional array is its one element), at most 2**31-1.
 *   Tarn_InputBytes(obj, allowed ndims, count, max dimension, symname,
 *                   length argnum, length type, argnum, type)
 *                                                    the conversion itself;
 *       integers outside 0 to 255, which NumPy's cast would wrap into other
 *       bytes, raise OverflowError "in method '...', argument N of type
 *       '...'", as an integer argument out of range does.
 *   Tarn_NotBytes(symname, argnum, type)             after it failed: an
 *       object NumPy finds no numbers in (a text, bytes, a ragged list) is a
 *       wrong argument type, TypeError "in method '...', argument N of type
 *       '...'", as every other one is, not NumPy's ValueError.
 *
 * Memory the SDK fills (a Python int in, a new array out)
 *   (uint8_t *TARN_FILLED, int64_t TARN_FILLED_COUNT)
 *   (uint8_t *TARN_FILLED, uint32_t TARN_FILLED_COUNT)
 *       a new zero-filled uint8 array of that many bytes, appended to the
 *       result whatever the outcome: a failed call shows zeros, never what
 *       memory held before. A count past 2**31-1 is refused rather than
 *       wrapped; a negative one gets NumPy's own error.
 *   (uint8_t *TARN_READ_INTO, uint32_t TARN_READ_LENGTH)
 *       the same array as TARN_FILLED's, but any int chooses the overload
 *       (so that a bad count gets this method's error, not the overload's).
 *   Tarn_DimensionError(obj)  the TypeError of a count that is no int
 *
 * Memory lent to an up-call (directorin)
 *   (const void *TARN_CALLBACK_BYTES, uint32_t TARN_CALLBACK_LENGTH)
 *       a one-dimensional uint8 array over the bytes, valid during the call
 *       only; no memory is an empty array, and a length without memory
 *       gives zeros rather than what memory held.
 *   (const void *TARN_ADDRESSED_BYTES, int64_t TARN_ADDRESS, int64_t TARN_ADDRESSED_LENGTH)
 *       the tuple (such an array, address).
 *
 * Views of an owner's memory, through the owner family's overloads
 * Tarn_TurnOf(owner) (a tarn::MemoryTurn: every change of that memory held
 * off while it lives), Tarn_PlanOf(plan, owner, data) (shape) and
 * Tarn_MemoryOf(owner, data) (a tarn::MemoryShare: the block that holds
 * data, and the bytes from data on that belong to it). The getter, the
 * shape and the share are read at one moment, in the owner's turn with the
 * interpreter lock let go, so that a re-allocation or a free on another
 * thread leaves the old block to the view. A view never reaches past the
 * share's bytes (a shape that would is a one-dimensional view of those
 * bytes), and a pointer no block holds is an empty view:
 *   TARN_MEMORY_VIEW(TYPE, Class::Method)
 *       the returned pointer as an array shaped by its owner; writeable
 *       also for the read-only form: the memory is the caller's to fill.
 *   TARN_DETACH_VIEW(Class)
 *       Class::Detach returns the detached memory as an array shaped and
 *       shared in the same turn, before the detach (afterwards the owner has
 *       no memory left to describe), which keeps an attached array alive for
 *       as long as the result lives. Needs Tarn_AttachedData(owner) (where
 *       the memory an owner would detach begins, or 0).
 *   TARN_SIZED_VIEW(TYPE, Class::Method, SIZE)
 *       a one-dimensional view of SIZE(same argument) bytes.
 *   TARN_KEEP_MEMORY(TYPE, Class::Method)
 *       a returned record that lies in an owner's memory keeps a share of
 *       that memory (Tarn_ShareOf(owner, pointer), an overload of the owner's
 *       family, taken in the owner's turn), so it never points at freed
 *       memory.
 *   TARN_VIEW_CLEAR(TYPE, Class::Method)
 *       the removal of any of them (TARN_DETACH_VIEW's: TYPE Class::Detach).
 *   SWIGTYPE *TARN_ARRAY_DOC, SWIGTYPE *TARN_BYTES_DOC (doctype)
 *       docstrings call such memory numpy.ndarray, or bytes.
 */

/* NumPy's array interface, imported where a module's initialisation calls
 * this (between its groups of constants; see core/profile.i). */
%define TARN_IMPORT_NUMPY
%init %{
  import_array();
%}
%enddef

%fragment("Tarn_Arrays", "header", fragment="<memory>", fragment="<string>", fragment="Tarn_Lifetime") %{

SWIGINTERN PyObject *Tarn_ArrayView(void *data, int nd, npy_intp *dims, int typenum, PyObject *base)
{
  PyObject *array;
  if (!data) {
    /* Never hand out memory NumPy did not initialise. */
    npy_intp zero = 0;
    Py_XDECREF(base);
    return PyArray_ZEROS(1, &zero, typenum, 0);
  }
  array = PyArray_New(&PyArray_Type, nd, dims, typenum, NULL, data, 0, NPY_ARRAY_CARRAY, NULL);
  if (!array) {
    Py_XDECREF(base);
    return NULL;
  }
  /* Takes the reference to base, also when it fails. */
  if (base && PyArray_SetBaseObject((PyArrayObject *)array, base) < 0) {
    Py_DECREF(array);
    return NULL;
  }
  return array;
}

/* The shape and element type of a view. */
struct Tarn_ViewPlan {
  int nd;
  npy_intp dims[3];
  int typenum;
};

SWIGINTERN void Tarn_PlanBytes(Tarn_ViewPlan *plan, uint64_t length)
{
  plan->nd = 1;
  plan->dims[0] = length > (uint64_t)NPY_MAX_INTP ? NPY_MAX_INTP : (npy_intp)length;
  plan->typenum = NPY_UINT8;
}

SWIGINTERN void Tarn_MemoryOwner_Release(PyObject *capsule)
{
  delete static_cast<std::shared_ptr<void> *>(PyCapsule_GetPointer(capsule, "tarn.memory"));
}

/* A capsule holding a share of the memory; NULL (no error) when there is
 * nothing to share. */
SWIGINTERN PyObject *Tarn_MemoryOwner(std::shared_ptr<void> owner)
{
  if (!owner)
    return NULL;
  std::shared_ptr<void> *held = new std::shared_ptr<void>(std::move(owner));
  PyObject *capsule = PyCapsule_New(held, "tarn.memory", Tarn_MemoryOwner_Release);
  if (!capsule) {
    delete held;
    PyErr_Clear();
  }
  return capsule;
}

/* Whether the integers obj holds are bytes. NumPy's cast wraps them (256
 * becomes 0, -1 becomes 255), so that bytes the script never gave would
 * reach the SDK: an integer outside 0 to 255 raises the OverflowError of an
 * integer argument out of range instead. obj (a list, a tuple, a number:
 * an array is cast only where no value changes) has been converted once
 * already, so NumPy reads it without a new complaint. */
SWIGINTERN bool Tarn_AreBytes(PyObject *obj, const char *symname, int argnum, const char *type)
{
  if (PyArray_Check(obj))
    return true;  /* an array of another type is cast safely or refused */
  PyArrayObject *given = (PyArrayObject *)PyArray_FromAny(obj, NULL, 0, 0, 0, NULL);
  if (!given)
    return false;
  bool bytes = true;
  if (PyArray_ISINTEGER(given) && PyArray_SIZE(given) > 0) {
    const auto value = [given](PyObject *(*extreme)(PyArrayObject *, int, PyArrayObject *), long long *out) {
      PyObject *scalar = extreme(given, NPY_MAXDIMS, NULL);
      PyObject *number = scalar ? PyNumber_Long(scalar) : NULL;
      int overflow = 0;
      *out = number ? PyLong_AsLongLongAndOverflow(number, &overflow) : 0;
      Py_XDECREF(number);
      Py_XDECREF(scalar);
      if (overflow) *out = overflow < 0 ? -1 : 256;
      return number != NULL;
    };
    long long low = 0, high = 0;
    if (!value(PyArray_Min, &low) || !value(PyArray_Max, &high)) {
      Py_DECREF(given);
      return false;
    }
    bytes = low >= 0 && high <= 255;
  }
  Py_DECREF(given);
  if (!bytes)
    PyErr_Format(PyExc_OverflowError, "in method '%s', argument %d of type '%s'", symname, argnum, type);
  return bytes;
}

/* Converts an attach argument into a C-contiguous, writeable uint8 array
 * (new reference) with one of the allowed numbers of dimensions. max_dim
 * bounds every dimension that goes to a length parameter; it is checked on
 * an array before any copy. Errors name the function and argument as SWIG does. */
SWIGINTERN PyArrayObject *Tarn_InputBytes(PyObject *obj, const int *allowed, int n_allowed, uint64_t max_dim,
                                          const char *symname, int len_argnum, const char *len_type, int argnum,
                                          const char *type)
{
  int nd = -1;
  PyArrayObject *array = NULL;
  if (PyArray_Check(obj)) {
    nd = PyArray_NDIM((PyArrayObject *)obj);
  } else {
    PyArray_Descr *descr = PyArray_DescrFromType(NPY_UINT8);
    array = (PyArrayObject *)PyArray_FromAny(obj, descr, 0, 0, NPY_ARRAY_CARRAY, NULL);
    if (!array)
      return NULL;
    nd = PyArray_NDIM(array);
  }
  if (!Tarn_AreBytes(obj, symname, argnum, type)) {
    Py_XDECREF(array);
    return NULL;
  }
  int ok = 0;
  for (int i = 0; i < n_allowed; ++i)
    ok |= allowed[i] == nd;
  if (!ok) {
    if (n_allowed == 1) {
      PyErr_Format(PyExc_TypeError, "Array must have %d dimensions.  Given array has %d dimensions", allowed[0], nd);
    } else {
      std::string text;
      for (int i = 0; i < n_allowed - 1; ++i)
        text += std::to_string(allowed[i]) + ", ";
      text += " or " + std::to_string(allowed[n_allowed - 1]);
      PyErr_Format(PyExc_TypeError, "Array must have %s dimensions.  Given array has %d dimensions", text.c_str(), nd);
    }
    Py_XDECREF(array);
    return NULL;
  }
  PyArrayObject *shaped = array ? array : (PyArrayObject *)obj;
  /* The last of the first two dimensions goes to the first length parameter
   * (the length, or the width), the one before it to the next (the height);
   * a third dimension reaches no parameter. */
  int counted = nd < 2 ? nd : 2;
  for (int i = 0; i < counted; ++i) {
    if ((uint64_t)PyArray_DIM(shaped, i) > max_dim) {
      PyErr_Format(PyExc_OverflowError, "in method '%s', argument %d of type '%s'", symname, len_argnum + (counted - 1 - i), len_type);
      Py_XDECREF(array);
      return NULL;
    }
  }
  if (!array) {
    PyArray_Descr *descr = PyArray_DescrFromType(NPY_UINT8);
    array = (PyArrayObject *)PyArray_FromAny(obj, descr, 0, 0, NPY_ARRAY_CARRAY, NULL);
  }
  return array;
}

SWIGINTERN void Tarn_NotBytes(const char *symname, int argnum, const char *type)
{
  if (!PyErr_ExceptionMatches(PyExc_ValueError))
    return;
  PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "in method '%s', argument %d of type '%s'", symname, argnum, type);
}

template <class T>
SWIGINTERN T *Tarn_Mutable(const T *object) { return const_cast<T *>(object); }

/* Ties result to a share of memory; returns result. */
SWIGINTERN PyObject *Tarn_KeepShare(PyObject *result, std::shared_ptr<void> share)
{
  PyObject *capsule = share ? Tarn_MemoryOwner(std::move(share)) : 0;
  if (capsule) {
    Tarn_KeepOwner(result, capsule);
    Py_DECREF(capsule);
  }
  return result;
}
%}

/* ---- Attached memory ----------------------------------------------------- */

/* The array offered for the attachment before the call, and the offer
 * settled after it, made or not (and the array's conversion let go). */
%define TARN_OFFER_ATTACHMENT
  tarn_hold = Tarn_HoldObject((PyObject *)tarn_array);
  Tarn_OfferAttachment(arg1, $1, tarn_hold);
%enddef
%define TARN_SETTLE_ATTACHMENT
  if (tarn_hold$argnum) Tarn_SettleAttachment(arg1, $1, tarn_hold$argnum);
  Py_XDECREF(tarn_array$argnum);
%enddef

%define %_tarn_attach_bytes(PAIR, LENTYPE, LENMAX)
%typemap(in, fragment="Tarn_Arrays") PAIR (PyArrayObject *tarn_array = NULL, std::shared_ptr<void> tarn_hold) {
  {
    static const int tarn_nd[1] = {1};
    tarn_array = Tarn_InputBytes($input, tarn_nd, 1, LENMAX, "$symname", $argnum + 1, #LENTYPE, $argnum, "$1_type");
  }
  if (!tarn_array) {
    Tarn_NotBytes("$symname", $argnum, "$1_type");
    SWIG_fail;
  }
  $1 = ($1_ltype)PyArray_DATA(tarn_array);
  $2 = ($2_ltype)PyArray_DIM(tarn_array, 0);
  TARN_OFFER_ATTACHMENT
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, fragment="Tarn_Arrays") PAIR {
  $1 = PyArray_Check($input) || PySequence_Check($input);
}
%typemap(freearg) PAIR {
  TARN_SETTLE_ATTACHMENT
}
%enddef
%_tarn_attach_bytes((void *TARN_ATTACH, uint32_t TARN_ATTACH_LENGTH), uint32_t, UINT32_MAX)
%_tarn_attach_bytes((void *TARN_ATTACH, uint64_t TARN_ATTACH_LENGTH), uint64_t, UINT64_MAX)
%_tarn_attach_bytes((uint8_t *TARN_ATTACH_READONLY, uint32_t TARN_ATTACH_LENGTH), uint32_t, UINT32_MAX)
%typemap(in, fragment="Tarn_Arrays") (uint8_t *TARN_ATTACH_READONLY, uint32_t TARN_ATTACH_LENGTH) (PyArrayObject *tarn_array = NULL, std::shared_ptr<void> tarn_hold) {
  if (PyArray_Check($input) && PyArray_NDIM((PyArrayObject *)$input) == 1
      && PyArray_EquivTypenums(PyArray_TYPE((PyArrayObject *)$input), NPY_UINT8)
      && PyArray_IS_C_CONTIGUOUS((PyArrayObject *)$input)) {
    if ((uint64_t)PyArray_DIM((PyArrayObject *)$input, 0) > UINT32_MAX) {
      PyErr_Format(PyExc_OverflowError, "in method '%s', argument %d of type '%s'", "$symname", $argnum + 1, "uint32_t");
      SWIG_fail;
    }
    Py_INCREF($input);
    tarn_array = (PyArrayObject *)$input;
  } else {
    static const int tarn_nd[1] = {1};
    tarn_array = Tarn_InputBytes($input, tarn_nd, 1, UINT32_MAX, "$symname", $argnum + 1, "uint32_t", $argnum, "$1_type");
  }
  if (!tarn_array) {
    Tarn_NotBytes("$symname", $argnum, "$1_type");
    SWIG_fail;
  }
  $1 = ($1_ltype)PyArray_DATA(tarn_array);
  $2 = ($2_ltype)PyArray_DIM(tarn_array, 0);
  TARN_OFFER_ATTACHMENT
}

%typemap(in, fragment="Tarn_Arrays") (void *TARN_ATTACH_IMAGE, uint32_t TARN_ATTACH_WIDTH, uint32_t TARN_ATTACH_HEIGHT) (PyArrayObject *tarn_array = NULL, std::shared_ptr<void> tarn_hold) {
  {
    static const int tarn_nd[2] = {2, 3};
    tarn_array = Tarn_InputBytes($input, tarn_nd, 2, UINT32_MAX, "$symname", $argnum + 1, "uint32_t", $argnum, "$1_type");
  }
  if (!tarn_array) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "in method '$symname', argument 1 of type array");
    }
    SWIG_fail;
  }
  $1 = PyArray_DATA(tarn_array);
  $2 = (uint32_t)PyArray_DIM(tarn_array, 1);
  $3 = (uint32_t)PyArray_DIM(tarn_array, 0);
  TARN_OFFER_ATTACHMENT
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, fragment="Tarn_Arrays") (void *TARN_ATTACH_IMAGE, uint32_t TARN_ATTACH_WIDTH, uint32_t TARN_ATTACH_HEIGHT) {
  $1 = PyArray_Check($input) || PySequence_Check($input);
}
%typemap(check) (void *TARN_ATTACH_IMAGE, uint32_t TARN_ATTACH_WIDTH, uint32_t TARN_ATTACH_HEIGHT) {
  Tarn_LimitNextAttach(arg1, (uint64_t)PyArray_NBYTES(tarn_array$argnum));
}
%typemap(freearg) (void *TARN_ATTACH_IMAGE, uint32_t TARN_ATTACH_WIDTH, uint32_t TARN_ATTACH_HEIGHT) {
  TARN_SETTLE_ATTACHMENT
}

%typemap(in) (const uint8_t *TARN_BYTES, uint32_t TARN_BYTES_LENGTH), (uint8_t *TARN_BYTES, uint32_t TARN_BYTES_LENGTH) {
  if (!PyBytes_Check($input)) {
    SWIG_exception_fail(SWIG_TypeError, "in method '$symname', argument $argnum of type '$1_type'");
  }
  if ((uint64_t)PyBytes_Size($input) > UINT32_MAX) {
    SWIG_exception_fail(SWIG_OverflowError, "in method '$symname', argument $argnum of type 'uint32_t'");
  }
  $1 = ($1_ltype)PyBytes_AsString($input);
  $2 = (uint32_t)PyBytes_Size($input);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_CHAR_ARRAY) (const uint8_t *TARN_BYTES, uint32_t TARN_BYTES_LENGTH),
                                                          (uint8_t *TARN_BYTES, uint32_t TARN_BYTES_LENGTH) {
  $1 = PyBytes_Check($input) ? 1 : 0;
}

/* Bytes read during the call, nothing kept. */
%define %_tarn_call_bytes(PAIR, LENTYPE, LENMAX, LENARG)
%typemap(in, fragment="Tarn_Arrays") PAIR (PyArrayObject *tarn_array = NULL) {
  {
    static const int tarn_nd[1] = {1};
    tarn_array = Tarn_InputBytes($input, tarn_nd, 1, LENMAX, "$symname", LENARG, #LENTYPE, $argnum, "$1_type");
  }
  if (!tarn_array) {
    Tarn_NotBytes("$symname", $argnum, "$1_type");
    SWIG_fail;
  }
  $1 = ($1_ltype)PyArray_DATA(tarn_array);
  $2 = ($2_ltype)PyArray_DIM(tarn_array, 0);
}
%typemap(freearg) PAIR {
  Py_XDECREF(tarn_array$argnum);
}
%enddef
%_tarn_call_bytes((const void *TARN_CALL_BYTES, uint32_t TARN_CALL_LENGTH), uint32_t, UINT32_MAX, $argnum + 1)
%_tarn_call_bytes((const uint8_t *TARN_CALL_BYTES, uint32_t TARN_CALL_LENGTH), uint32_t, UINT32_MAX, $argnum + 1)
%_tarn_call_bytes((const uint8_t *TARN_CALL_BYTES, int64_t TARN_CALL_COUNT), int, INT32_MAX, $argnum)

/* ---- Memory the SDK fills ------------------------------------------------ */

%fragment("Tarn_FilledBytes", "header", fragment="Tarn_Arrays", fragment="Tarn_DirectorFailure") %{
SWIGINTERN void Tarn_DimensionError(PyObject *obj)
{
  PyObject *name = PyObject_GetAttrString((PyObject *)Py_TYPE(obj), "__name__");
  std::string text = "Int dimension expected.  '" + Tarn_Utf8Of(name) + "' given.";
  if (!name) PyErr_Clear();
  Py_XDECREF(name);
  PyErr_SetString(PyExc_TypeError, text.c_str());
}

/* A new zero-filled uint8 array of count bytes (a Python int), or NULL
 * with the error set. */
SWIGINTERN PyObject *Tarn_ZeroedBytes(PyObject *count, const char *symname, int argnum)
{
  if (!PyLong_Check(count)) {
    Tarn_DimensionError(count);
    return NULL;
  }
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(count, &overflow);
  if (overflow > 0 || n > INT32_MAX) {
    PyErr_Format(PyExc_OverflowError, "in method '%s', argument %d of type 'int'", symname, argnum);
    return NULL;
  }
  if (overflow < 0) n = -1;  /* negative: NumPy's own error */
  npy_intp dims[1] = {(npy_intp)n};
  return PyArray_ZEROS(1, dims, NPY_UINT8, 0);
}

%}

%define %_tarn_filled_bytes(PAIR, MAKE)
%typemap(in, noblock=1, fragment="Tarn_FilledBytes") PAIR (PyObject *tarn_array = NULL) {
  tarn_array = MAKE;
  if (!tarn_array) SWIG_fail;
  $1 = ($1_ltype)PyArray_DATA((PyArrayObject *)tarn_array);
  $2 = ($2_ltype)PyArray_DIM((PyArrayObject *)tarn_array, 0);
}
%typemap(argout, noblock=1, fragment="Tarn_Results") PAIR {
  $result = Tarn_AppendItem($result, tarn_array$argnum, 0, $isvoid);
  tarn_array$argnum = NULL;
  if (!$result) SWIG_fail;
}
%typemap(freearg, noblock=1) PAIR {
  Py_XDECREF(tarn_array$argnum);
}
%typemap(doctype) PAIR "int";
%enddef
%_tarn_filled_bytes((uint8_t *TARN_FILLED, int64_t TARN_FILLED_COUNT), Tarn_ZeroedBytes($input, "$symname", $argnum))
%_tarn_filled_bytes((uint8_t *TARN_FILLED, uint32_t TARN_FILLED_COUNT), Tarn_ZeroedBytes($input, "$symname", $argnum))
%_tarn_filled_bytes((uint8_t *TARN_READ_INTO, uint32_t TARN_READ_LENGTH), Tarn_ZeroedBytes($input, "$symname", $argnum))
%typemap(typecheck, precedence=SWIG_TYPECHECK_INTEGER) (uint8_t *TARN_READ_INTO, uint32_t TARN_READ_LENGTH) "$1 = 1;";

/* ---- Memory lent to an up-call ------------------------------------------- */

%fragment("Tarn_CallbackViews", "header", fragment="Tarn_Arrays") %{
SWIGINTERN PyObject *Tarn_CallbackBytes(const void *data, int64_t length)
{
  npy_intp dims[1] = {(npy_intp)(length < 0 ? 0 : length)};
  if (!data)
    return PyArray_ZEROS(1, dims, NPY_UINT8, 0);
  return PyArray_New(&PyArray_Type, 1, dims, NPY_UINT8, NULL, const_cast<void *>(data), 0, NPY_ARRAY_CARRAY, NULL);
}

SWIGINTERN PyObject *Tarn_AddressedBytes(const void *data, int64_t address, int64_t length)
{
  PyObject *pair = PyTuple_New(2);
  if (!pair) return NULL;
  PyObject *view = Tarn_CallbackBytes(data, length);
  PyObject *where = PyLong_FromLongLong((long long)address);
  if (!view || !where) {
    Py_XDECREF(view);
    Py_XDECREF(where);
    Py_DECREF(pair);
    return NULL;
  }
  PyTuple_SetItem(pair, 0, view);
  PyTuple_SetItem(pair, 1, where);
  return pair;
}

/* The tuple (data array, address) the up-call functions of such a callback
 * take back. */
SWIGINTERN PyArrayObject *Tarn_AddressedTuple(PyObject *obj, const char *symname, int64_t *address)
{
  if (!PyTuple_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "Error: %s requires tuple argument", symname);
    return NULL;
  }
  if (PyTuple_Size(obj) < 2) {
    PyErr_Format(PyExc_TypeError, "Error: %s requires a tuple with two elements as an argument", symname);
    return NULL;
  }
  PyObject *where = PyTuple_GetItem(obj, 1);
  long long value = PyLong_Check(where) ? PyLong_AsLongLong(where) : -1;
  if (!PyLong_Check(where) || (value == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "Error: %s requires an integer as the second tuple element", symname);
    return NULL;
  }
  *address = value;
  PyArray_Descr *descr = PyArray_DescrFromType(NPY_UINT8);
  PyArrayObject *array = (PyArrayObject *)PyArray_FromAny(PyTuple_GetItem(obj, 0), descr, 0, 0, NPY_ARRAY_CARRAY, NULL);
  if (!array) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "Error: %s requires a numpy array as the first tuple element", symname);
  }
  return array;
}
%}

%typemap(directorin, fragment="Tarn_CallbackViews") (const void *TARN_CALLBACK_BYTES, uint32_t TARN_CALLBACK_LENGTH) {
  $input = Tarn_CallbackBytes($1, (int64_t)$2);
}
%typemap(directorin, fragment="Tarn_CallbackViews") (const void *TARN_ADDRESSED_BYTES, int64_t TARN_ADDRESS, int64_t TARN_ADDRESSED_LENGTH) {
  $input = Tarn_AddressedBytes($1, $2, $3);
}
%typemap(in, fragment="Tarn_CallbackViews") (const void *TARN_ADDRESSED_BYTES, int64_t TARN_ADDRESS, int64_t TARN_ADDRESSED_LENGTH) (PyArrayObject *tarn_array = NULL) {
  tarn_array = Tarn_AddressedTuple($input, "$symname", &$2);
  if (!tarn_array) SWIG_fail;
  $1 = ($1_ltype)PyArray_DATA(tarn_array);
  {
    npy_intp tarn_length = PyArray_NDIM(tarn_array) ? PyArray_DIM(tarn_array, 0) : PyArray_SIZE(tarn_array);
    $3 = (int64_t)(tarn_length > INT32_MAX ? INT32_MAX : tarn_length);
  }
}
%typemap(freearg) (const void *TARN_ADDRESSED_BYTES, int64_t TARN_ADDRESS, int64_t TARN_ADDRESSED_LENGTH) {
  Py_XDECREF(tarn_array$argnum);
}

/* ---- Views ------------------------------------------------------------------ */

%fragment("Tarn_Views", "header", fragment="Tarn_Arrays") %{
#include "tarn/BufferBinding.h"

/* What a view is made of, read in its owner's turn without the interpreter
 * lock; the array is made from it once the lock is back. */
struct Tarn_View {
  const void *data = 0;
  Tarn_ViewPlan plan = {1, {0, 0, 0}, NPY_UINT8};
  tarn::MemoryShare share;
};

template <class Owner> SWIGINTERN void Tarn_ViewOf(Tarn_View *view, Owner *owner, const void *data)
{
  view->data = data;
  if (!data) return;
  Tarn_PlanOf(&view->plan, owner, data);
  view->share = Tarn_MemoryOf(owner, data);
}

template <class Owner> SWIGINTERN void Tarn_BytesOf(Tarn_View *view, Owner *owner, const void *data, uint64_t length)
{
  view->data = data;
  if (!data) return;
  Tarn_PlanBytes(&view->plan, length);
  view->share = Tarn_MemoryOf(owner, data);
}

/* With the interpreter lock: the array, based on a share of its block and
 * never reaching past the bytes the share holds. */
SWIGINTERN PyObject *Tarn_ViewArray(Tarn_View *view)
{
  Tarn_ViewPlan *plan = &view->plan;
  const uint64_t bytes = view->share.bytes;
  PyObject *base = Tarn_MemoryOwner(std::move(view->share.block));
  if (!base) {
    if (PyErr_Occurred()) return NULL;
    return Tarn_ArrayView(NULL, 1, plan->dims, NPY_UINT8, NULL);
  }
  PyArray_Descr *descr = PyArray_DescrFromType(plan->typenum);
  uint64_t need = descr ? (uint64_t)descr->elsize : 1;
  Py_XDECREF(descr);
  for (int i = 0; i < plan->nd; ++i)
    need = plan->dims[i] && need > UINT64_MAX / (uint64_t)plan->dims[i] ? UINT64_MAX : need * (uint64_t)plan->dims[i];
  if (need > bytes) {
    Tarn_PlanBytes(plan, bytes);
    plan->typenum = NPY_UINT8;
  }
  return Tarn_ArrayView(const_cast<void *>(view->data), plan->nd, plan->dims, plan->typenum, base);
}
%}

/* READ runs after the getter, in the turn; VIEW makes the result. */
%define %_tarn_turn_view(METHOD, BEFORE, READ, VIEW)
TARN_KEEPS_LOCK_FOR(METHOD)
%exception METHOD {
  {
    Tarn_View tarn_view;
    {
      SWIG_PYTHON_THREAD_BEGIN_ALLOW;
      {
        tarn::MemoryTurn tarn_turn = Tarn_TurnOf(Tarn_Mutable(arg1));
        BEFORE
        $action
        READ
      }
      SWIG_PYTHON_THREAD_END_ALLOW;
    }
    VIEW
  }
}
%enddef

%define TARN_MEMORY_VIEW(TYPE, METHOD)
%fragment("Tarn_Views");
%_tarn_turn_view(METHOD, , Tarn_ViewOf(&tarn_view, Tarn_Mutable(arg1), result);,
                 resultobj = Tarn_ViewArray(&tarn_view); if (!resultobj) SWIG_fail;)
%typemap(out) TYPE METHOD ""
%enddef

%define TARN_SIZED_VIEW(TYPE, METHOD, SIZE)
%fragment("Tarn_Views");
%_tarn_turn_view(METHOD, , Tarn_BytesOf(&tarn_view, arg1, result, arg1->SIZE(arg2));,
                 resultobj = Tarn_ViewArray(&tarn_view); if (!resultobj) SWIG_fail;)
%typemap(out) TYPE METHOD ""
%enddef

/* The view is read while the memory is still attached, so the result covers
 * what was detached. */
%define TARN_DETACH_VIEW(CLASS)
%fragment("Tarn_Views");
%_tarn_turn_view(CLASS::Detach, Tarn_ViewOf(&tarn_view, arg1, Tarn_AttachedData(arg1));, ,
                 if ((const void *)result != tarn_view.data) tarn_view = Tarn_View();
                 resultobj = Tarn_ViewArray(&tarn_view); if (!resultobj) SWIG_fail;)
%typemap(out) uint8_t *CLASS::Detach ""
%enddef

%define TARN_KEEP_MEMORY(TYPE, METHOD)
%fragment("Tarn_Views");
%_tarn_turn_view(METHOD, , if (result) tarn_kept = Tarn_ShareOf(arg1, result);, )
%typemap(out) TYPE METHOD (tarn::MemoryShare tarn_kept) {
  $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor, $owner);
  if (!$result) SWIG_fail;
  Tarn_KeepShare($result, std::move(tarn_kept.block));
}
%enddef

%define TARN_VIEW_CLEAR(TYPE, METHOD)
%exception METHOD;
%clear TYPE METHOD;
%enddef

%typemap(doctype) SWIGTYPE *TARN_ARRAY_DOC "numpy.ndarray";
%typemap(doctype) SWIGTYPE *TARN_BYTES_DOC "bytes";

/* Image shapes take the buffer library's pixel-type functions: kept apart so
 * that a module without that library (the device side) can use the rest. */
%fragment("Tarn_ImageViews", "header", fragment="Tarn_Arrays") %{
#include "ZuPixelTypeInfo.h"

/* Element type of a one-component pixel wider than 16 bits: the format's
 * name tells floats ("...32f") and signed values ("Data32s"). */
SWIGINTERN int Tarn_WideMonoType(ZuPixelType type, uint32_t bits)
{
  ZuString text = ZuPixelTypeToString(type);
  const char *name = text.GetAscii();
  size_t n = name ? strlen(name) : 0;
  char last = n ? name[n - 1] : '\0';
  if (bits == 32)
    return last == 'f' ? NPY_FLOAT32 : last == 's' ? NPY_INT32 : NPY_UINT32;
  return last == 'f' ? NPY_FLOAT64 : last == 's' ? NPY_INT64 : NPY_UINT64;
}

/* Shape of an image: rows = height + padding Y, columns = width + padding
 * X; one component per pixel gives two dimensions, several give a third.
 * Packed and unknown formats, and any shape that would reach past the
 * bytes behind the pointer, give a one-dimensional uint8 view instead. */
SWIGINTERN void Tarn_PlanImage(Tarn_ViewPlan *plan, ZuPixelType type, uint32_t width, uint32_t height,
                               uint16_t padding_x, uint16_t padding_y, uint64_t image_size, uint64_t available)
{
  uint32_t bits = ZuPixelTypeGetBitsPerPixel(type);
  uint32_t flags = (uint32_t)type & ZUPIXELCOLORMASK;
  uint64_t rows = (uint64_t)height + padding_y, columns = (uint64_t)width + padding_x;
  Tarn_PlanBytes(plan, image_size < available ? image_size : available);
  if (bits == 0 || bits % 8)
    return;
  if (flags & ZUPIXELMONO) {
    if (bits == 8) plan->typenum = NPY_UINT8;
    else if (bits == 16) plan->typenum = NPY_UINT16;
    else if (bits == 32 || bits == 64) plan->typenum = Tarn_WideMonoType(type, bits);
    else return;
    plan->nd = 2;
  } else if (flags & ZUPIXELCOLOR) {
    uint32_t element = (bits == 48 || bits == 64) ? 16 : 8;
    plan->typenum = element == 16 ? NPY_UINT16 : NPY_UINT8;
    plan->nd = 3;
    plan->dims[2] = bits / element;
  } else {
    return;
  }
  /* rows * columns * bytes <= available, without a product that overflows. */
  if (columns && rows > available / (bits / 8) / columns) {
    Tarn_PlanBytes(plan, image_size < available ? image_size : available);
    return;
  }
  plan->dims[0] = (npy_intp)rows;
  plan->dims[1] = (npy_intp)columns;
}
%}
