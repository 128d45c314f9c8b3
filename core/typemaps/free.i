/* Free: the one rule for ending an object that other threads may be using.
 *
 *   SWIGTYPE *TARN_FREE (in)
 *       the argument of a static Free: freed by the rule for Free (below;
 *       objects.i applies it to every destructor), a freed object or None
 *       being nothing to free.
 *   Tarn_Use, Tarn_Used(pointer)
 *       one call on an object, entered while the interpreter lock is held
 *       (objects.i enters the object and every class argument of a call).
 *
 * The rule for Free (tarn/Uses.h), for every class: a static Free and the
 * destructor of an owned object (delete_, the proxy's release) go through
 * Tarn_Free; every method enters its object while it runs (objects.i).
 * With the interpreter lock held, every Python object that stands for the
 * object (the one given, and every one entered under its address in the
 * registry, in every module: registry.i) gives its address up, so that a
 * second Free finds nothing to do and any later call through them is
 * refused as a freed object's. Then, with the lock let go,
 * the waits of calls in progress on other threads end (tarn::EndWaits: a
 * stream closes, a device disconnects), so do the calls in progress on what
 * lives inside it (a part, a feature), and the object goes now when no
 * call is in progress on it, else once the last one ends: the wrapper
 * answers false and does nothing, and the module's own function
 * (`module.symname`) is called again then with a new pointer object, so
 * that the deletion runs whole, as if called then. In a child of fork, an
 * object named when it was forked is only forgotten (tarn/Names.h). */
%fragment("Tarn_Uses", "header", fragment="Tarn_Lifetime") %{
#include <algorithm>
/* The addresses of what lives inside the object, whose names went too, in
 * inside. */
SWIGINTERN void Tarn_Forget(PyObject *obj, const void *owner, std::vector<const void *> &inside)
{
  for (SwigPyObject *held = (SwigPyObject *)Tarn_SwigThis(obj); held; held = (SwigPyObject *)held->next) {
    held->ptr = 0;
    held->own = 0;
  }
  PyErr_Clear();
  Tarn_Revoke(owner, &inside);
  inside.erase(std::remove(inside.begin(), inside.end(), owner), inside.end());
}

/* Calls the module's function again on a new pointer object owning ptr. */
SWIGINTERN std::function<void()> Tarn_CallAgain(PyObject *module, const char *function, void *ptr, const void *owner,
                                                swig_type_info *type)
{
  std::shared_ptr<void> held = Tarn_HoldObject(module);
  return [held, function, ptr, owner, type]() {
    PyGILState_STATE state = PyGILState_Ensure();
    PyObject *error_type, *error_value, *error_traceback;
    PyErr_Fetch(&error_type, &error_value, &error_traceback);
    PyObject *obj = Tarn_NewPointerObjAt(owner, ptr, type, SWIG_POINTER_NEW);
    PyObject *done = obj ? PyObject_CallMethod((PyObject *)held.get(), function, "O", obj) : 0;
    if (!done) PyErr_WriteUnraisable((PyObject *)held.get());
    Py_XDECREF(done);
    Py_XDECREF(obj);
    PyErr_Restore(error_type, error_value, error_traceback);
    PyGILState_Release(state);
  };
}

/* True when the object may go now; false when the last call in progress
 * on it will free it (and the caller does nothing). */
template <typename T>
SWIGINTERN bool Tarn_Free(PyObject *module, const char *function, PyObject *obj, T *object, swig_type_info *type)
{
  const void *owner = Tarn_Owner(object);
  std::vector<const void *> inside;
  Tarn_Forget(obj, owner, inside);
  /* A child of fork lets go of what it inherited without destroying it:
   * the parent's threads run it, and one may have been waiting in it, which
   * no ending here could wake. */
  if (tarn::Names::Inherited(owner)) return false;
  if constexpr (!std::is_same<decltype(tarn::EndWaits(object)), tarn::NoWaits>::value) {
    PyThreadState *tarn_save = PyEval_SaveThread();
    tarn::EndWaits(object);
    PyEval_RestoreThread(tarn_save);
  }
  /* Calls on what lives inside it (a part of a container, a feature of an
   * array) end before it goes: its own are what its deletion waits for. */
  if (!inside.empty()) Tarn_EndCalls(inside);
  /* A call enters an object only through a Python object that stands for
   * it, all emptied above: one not deferred now never will be, and the
   * deletion to keep is made only for one that is. */
  if (!tarn::Uses::Deferring(owner)) return true;
  return !tarn::Uses::Defer(owner, Tarn_CallAgain(module, function, (void *)object, owner, type));
}

/* One call on an object, entered while the interpreter lock is held. */
typedef tarn::Uses::Scope Tarn_Use;
/* What a call enters for an argument: an object of a class, not the
 * address of a plain value (an element of an array of bytes). */
template <typename T> SWIGINTERN const void *Tarn_Used(T *object)
{
  if constexpr (std::is_class<T>::value)
    return Tarn_Owner(object);
  else
    return nullptr;
}
%}

%typemap(in, noblock=1, fragment="Tarn_Uses") SWIGTYPE *TARN_FREE (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, TARN_POINTER_FREED | %convertptr_flags);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
  if ($1 && !Tarn_Free(self, "$symname", $input, $1, $descriptor)) $1 = 0;
}

