/* Holds: which Python object keeps which alive.
 *
 *   Tarn_KeepOwner(result, owner)
 *       a borrowed object (a typed view of a buffer, an interface of a
 *       system, a feature of a parameter array) keeps the proxy it came from
 *       alive, so that the SDK object it stands for outlives every use
 *       through the proxy. Only proxies with attributes can; one that
 *       keeps an owner already (a lent object found again) keeps that one.
 *       Returns result.
 *   Tarn_HoldObject(obj)
 *       a share of a Python object for the SDK: the last share to go drops
 *       the reference under the interpreter lock, from whichever thread that
 *       is (not at all once the interpreter finalises: the up-call gate of
 *       directors.i is closed then).
 *
 * Holds: what a native object uses of Python (its sinks, sources, selectors,
 * queued buffers, the items of a container) is held for that native object,
 * in the SDK's one table (tarn/Holds.h), whatever Python object stands for
 * it (a proxy or a bare pointer object of the raw modules), and let go when
 * it goes. Each hold has a slot (what kind of use) and a key within it.
 *
 *   Tarn_Owner(pointer) (registry.i)
 *       the native object's identity in the table.
 *   Tarn_Keep(holder, owner, slot, key, obj, replace[, used])
 *       owner holds obj (a share of it) under key in slot; with replace, what
 *       the key held before goes; None or NULL lets the key's holds go.
 *       With used (the native object obj stands for, which the SDK keeps
 *       using: a queued buffer), a Free or delete_ of it is deferred until
 *       the hold goes, by the rule for Free.
 *       holder is the Python object the owner was called through (0 for
 *       none): when it is a proxy that owns the native object, the
 *       collector sees the holds as its references (below).
 *   TARN_HOLDER(Class)
 *       deleting a Class lets go of everything it held, after the native
 *       object has gone (it no longer uses them).
 *   TARN_HOLDS_ITEMS(Class::Add, Class::Clear)
 *       Add holds its item (argument 2) for the called object; Clear lets
 *       them all go.
 *   TARN_HOLDS_ONE(Class::Set, Class::Reset)
 *       Set holds its argument 2 instead of the one it held; Reset lets it go.
 *   TARN_HOLDS_IN(Class::Add, SLOT, KEPT)
 *       Add holds its argument 2 in SLOT when KEPT (an expression over the
 *       call's `result`) holds, one hold per call (a device's sources, a
 *       responder's transmitters).
 *   TARN_HOLDS_ONLY(Class::Set, SLOT, KEPT)
 *       Set holds its argument 2 in SLOT instead of whatever SLOT held,
 *       when KEPT holds; None lets it go (a user-set notification).
 *   TARN_HOLDS_QUEUED(Class::Queue, QUEUED)
 *       Queue holds its buffer (argument 2) for the called object under the
 *       buffer's address while the SDK uses it (TARN_SLOT_QUEUED, with the
 *       buffer as `used`: a delete_ of it waits for the hold); held before
 *       the call, so that a buffer handed back at once finds it, and given
 *       back unless QUEUED holds. What hands it back takes the hold
 *       (TARN_RETRIEVED, or the SDK's own release).
 *   SWIGTYPE *TARN_HELD_FOR_CREATED, void *TARN_HELD_FOR_CREATED (in, check)
 *       TARN_HELD, and the hold is handed to the factory called (argument
 *       1) for the object its call creates (a register keeps its sink or
 *       its context), tarn/SoftDevice.h.
 *   TARN_HOLDS_KEYED(Class::Set, SLOT)
 *       Set(key, item) holds its item (argument 3) under the integer key
 *       (argument 2), letting the one it replaces go; None lets it go.
 *   TARN_HOLDS_SINK(Class::Register, Class::Unregister, REGISTERED)
 *       the one form of every family's sinks and observers: a sink
 *       (argument 2) stays alive while it is registered. Register holds it
 *       for the called object when REGISTERED (an expression over the
 *       call's `result`, or true for a void one) holds; Unregister lets it
 *       go likewise; the object lets it go when it goes (TARN_HOLDER, or
 *       the SDK for objects it destroys itself). Let go from inside one of
 *       the sink's own calls, it goes once that call has returned.
 *
 * The collector: a native object that its proxy owns (a pipeline, a software
 * camera, a list Python made) holds what it was given for as long as it
 * lives, so a sink that keeps its pipeline closes a cycle through the
 * table, where the garbage collector cannot see it. Such a proxy carries
 * `_tarn_holds`, an object that shows the collector the table's holds of
 * its native object as its own references while the proxy owns it. Found
 * unreachable with them, it deletes the native object first (a finalizer:
 * the collector runs those before it breaks any reference), so that
 * nothing the object holds goes while it may still be called; deleting it
 * lets its holds go, and the rest is collected as usual. A bare pointer
 * object has no attributes: what it holds stays until it is deleted.
 *
 * Named patterns:
 *   SWIGTYPE *TARN_KEEP_OWNER (ret)
 *       the returned proxy keeps the proxy of the called object alive.
 *   SWIGTYPE *TARN_HELD (in)
 *       the argument's Python object is held in `tarn_keep<argnum>` (a
 *       std::shared_ptr<void>, empty for None) for the wrapped action to
 *       hand to the SDK.
 *   void *TARN_HELD (in, typecheck)
 *       the same for a context: a pointer object of any type.
 *
 */

%fragment("Tarn_Lifetime", "header", fragment="<memory>") %{
#include <type_traits>
#include "tarn/Holds.h"
#include "tarn/UpCalls.h"
#include "tarn/Uses.h"
/* An attribute name made once and held: a name made anew for each call
 * would be hashed and looked up each time, and once its last holder lets go
 * the next one lands elsewhere in the interpreter's attribute cache. */
SWIGINTERN PyObject *Tarn_AttributeName(PyObject **held, const char *text)
{
  if (!*held)
    *held = PyUnicode_InternFromString(text);
  if (!*held)
    PyErr_Clear();
  return *held;
}

SWIGINTERN PyObject *Tarn_KeepOwner(PyObject *result, PyObject *owner)
{
  static PyObject *tarn_name = 0;
  if (!result || result == Py_None || !owner)
    return result;
  /* A lent object's one proxy may come back through another route: the
   * first owner, which keeps it usable, stays. */
  PyObject *name = Tarn_AttributeName(&tarn_name, "_tarn_owner");
  PyObject *dict = name ? PyObject_GenericGetDict(result, 0) : 0;
  if (!dict || (!PyDict_GetItemWithError(dict, name) && (PyErr_Occurred() || PyDict_SetItem(dict, name, owner) < 0)))
    PyErr_Clear();
  Py_XDECREF(dict);
  return result;
}

SWIGINTERN void Tarn_ReleaseObject(void *held)
{
  /* Taking the interpreter lock while it finalises would end this thread
   * in the middle of SDK code: the reference is left then. */
  tarn::UpCalls::Scope tarn_gate;
  if (!tarn_gate || !Py_IsInitialized())
    return;
  PyGILState_STATE state = PyGILState_Ensure();
  Py_DECREF((PyObject *)held);
  PyGILState_Release(state);
}

SWIGINTERN std::shared_ptr<void> Tarn_HoldObject(PyObject *obj)
{
  Py_INCREF(obj);
  return std::shared_ptr<void>(obj, [](void *held) {
    /* Let go from inside an up-call (a sink that leaves, or whose object
     * goes, in its own call): once that call has returned, since the
     * director it runs in may be the object's. */
    if (tarn::UpCalls::Calling()) {
      try {
        tarn::UpCalls::ReleaseAfterCalls(std::shared_ptr<void>(held, Tarn_ReleaseObject));
        return;
      } catch (const std::bad_alloc &) {
      }
    }
    Tarn_ReleaseObject(held);
  });
}

/* The slots of the table (tarn/Holds.h): what a native object holds of Python. */
enum Tarn_Slot {
  TARN_SLOT_ITEMS = tarn::Holds::kItems,
  TARN_SLOT_SOURCES = tarn::Holds::kSources,
  TARN_SLOT_SINKS = tarn::Holds::kSinks,
  TARN_SLOT_NOTIFY = tarn::Holds::kNotify,
  TARN_SLOT_QUEUED = tarn::Holds::kQueued,
  TARN_SLOT_GIVEN = tarn::Holds::kGiven,
  TARN_SLOT_SELECTORS = tarn::Holds::kSelectors,
  TARN_SLOT_CALLBACKS = tarn::Holds::kCallbacks
};

/* What the collector sees of the holds of a native object its proxy owns. */
struct Tarn_HoldsView {
  PyObject_HEAD
  PyObject *self;      /* the proxy's pointer object, held */
  const void *owner;   /* the native object, 0 once deleted here */
};

/* While the proxy owns the native object and nothing but the proxy and the
 * view holds its pointer object (a script that kept `proxy.this` keeps the
 * native object, and so its holds, beyond the proxy). */
SWIGINTERN bool Tarn_HoldsShown(Tarn_HoldsView *view)
{
  SwigPyObject *sobj = (SwigPyObject *)view->self;
  return view->owner && sobj && sobj->ptr && (sobj->own & SWIG_POINTER_OWN) && Py_REFCNT(view->self) <= 2;
}

SWIGINTERN int Tarn_HoldsView_traverse(PyObject *obj, visitproc visit, void *arg)
{
  Py_VISIT(Py_TYPE(obj));
  Tarn_HoldsView *view = (Tarn_HoldsView *)obj;
  if (!Tarn_HoldsShown(view)) return 0;
  struct Visiting {
    visitproc visit;
    void *arg;
    int result;
  } visiting = {visit, arg, 0};
  tarn::Holds::Visit(view->owner, [](void *held, void *context) {
    Visiting *v = (Visiting *)context;
    if (!v->result) v->result = v->visit((PyObject *)held, v->arg);
  }, &visiting);
  return visiting.result;
}

/* Collected: the native object goes as its proxy's pointer object would
 * delete it. */
SWIGINTERN void Tarn_HoldsView_finalize(PyObject *obj)
{
  Tarn_HoldsView *view = (Tarn_HoldsView *)obj;
  if (!Tarn_HoldsShown(view)) return;
  view->owner = 0;
  SwigPyObject *sobj = (SwigPyObject *)view->self;
  SwigPyClientData *data = sobj->ty ? (SwigPyClientData *)sobj->ty->clientdata : 0;
  if (!data || !data->destroy) return;
  PyObject *error_type, *error_value, *error_traceback;
  PyErr_Fetch(&error_type, &error_value, &error_traceback);
  PyObject *done = PyObject_CallFunctionObjArgs(data->destroy, view->self, NULL);
  if (!done) PyErr_WriteUnraisable(data->destroy);
  Py_XDECREF(done);
  PyErr_Restore(error_type, error_value, error_traceback);
}

SWIGINTERN int Tarn_HoldsView_clear(PyObject *obj)
{
  Py_CLEAR(((Tarn_HoldsView *)obj)->self);
  return 0;
}

/* Let go with its proxy, the last holder of the pointer object deletes the
 * native object as before. */
SWIGINTERN void Tarn_HoldsView_dealloc(PyObject *obj)
{
  PyTypeObject *type = Py_TYPE(obj);
  PyObject_GC_UnTrack(obj);
  Tarn_HoldsView_clear(obj);
  freefunc release = (freefunc)PyType_GetSlot(type, Py_tp_free);
  release(obj);
  Py_DECREF(type);
}

SWIGINTERN PyTypeObject *Tarn_HoldsViewType()
{
  static PyObject *type = 0;
  if (!type) {
    static PyType_Slot slots[] = {
      {Py_tp_traverse, (void *)Tarn_HoldsView_traverse},
      {Py_tp_clear, (void *)Tarn_HoldsView_clear},
      {Py_tp_finalize, (void *)Tarn_HoldsView_finalize},
      {Py_tp_dealloc, (void *)Tarn_HoldsView_dealloc},
      {0, 0}};
    static PyType_Spec spec = {"tarn.Holds", sizeof(Tarn_HoldsView), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
    type = PyType_FromSpec(&spec);
  }
  return (PyTypeObject *)type;
}

/* Gives an owning proxy its view of the holds of owner, once. */
SWIGINTERN void Tarn_ShowHolds(PyObject *holder, const void *owner)
{
  static PyObject *tarn_name = 0;
  SwigPyObject *sobj = holder ? (SwigPyObject *)Tarn_SwigThis(holder) : 0;
  if (!sobj || (PyObject *)sobj == holder || !(sobj->own & SWIG_POINTER_OWN)) return;
  PyObject *name = Tarn_AttributeName(&tarn_name, "_tarn_holds");
  PyObject *dict = name ? PyObject_GenericGetDict(holder, 0) : 0;
  if (dict && !PyDict_GetItemWithError(dict, name) && !PyErr_Occurred()) {
    PyTypeObject *type = Tarn_HoldsViewType();
    Tarn_HoldsView *view = type ? (Tarn_HoldsView *)PyType_GenericAlloc(type, 0) : 0;
    if (view) {
      Py_INCREF((PyObject *)sobj);
      view->self = (PyObject *)sobj;
      view->owner = owner;
      PyDict_SetItem(dict, name, (PyObject *)view);
      Py_DECREF((PyObject *)view);
    }
  }
  Py_XDECREF(dict);
  PyErr_Clear();
}

SWIGINTERN void Tarn_Keep(PyObject *holder, const void *owner, int slot, const void *key, PyObject *obj, bool replace,
                          const void *used = 0)
{
  if (!owner) return;
  if (!obj || obj == Py_None) {
    tarn::Holds::Drop(owner, slot, key);
    return;
  }
  std::shared_ptr<void> held = Tarn_HoldObject(obj);
  if (used) {
    /* The native object goes no sooner than the hold (tarn/Uses.h): a
     * delete_ meanwhile waits for it. */
    tarn::Uses::Keep(used);
    held = std::shared_ptr<void>(held.get(), [held, used](void *) mutable {
      tarn::Uses::LetGo(used);
      held.reset();
    });
  }
  tarn::Holds::Keep(owner, slot, key, std::move(held), replace);
  Tarn_ShowHolds(holder, owner);
}
%}
%fragment("Tarn_Lifetime");

%typemap(ret) SWIGTYPE *TARN_KEEP_OWNER {
  Tarn_KeepOwner($result, swig_obj[0]);
}

%typemap(in) SWIGTYPE *TARN_HELD (void *argp = 0, int res = 0, std::shared_ptr<void> tarn_keep) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
  if ($1) tarn_keep = Tarn_HoldObject($input);
}

%typemap(in) void *TARN_HELD (void *argp = 0, int res = 0, std::shared_ptr<void> tarn_keep) {
  res = SWIG_ConvertPtr($input, &argp, 0, 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = argp;
  if ($1) tarn_keep = Tarn_HoldObject($input);
}
%typemap(in) SWIGTYPE *TARN_HELD_FOR_CREATED = SWIGTYPE *TARN_HELD;
%typemap(in) void *TARN_HELD_FOR_CREATED = void *TARN_HELD;
%fragment("Tarn_HeldForCreated", "header") %{
#include "tarn/SoftDevice.h"
%}
%typemap(check, noblock=1, fragment="Tarn_HeldForCreated") SWIGTYPE *TARN_HELD_FOR_CREATED {
  tarn::HoldForNextRegister(arg1, 0, tarn_keep$argnum);
}
%typemap(check, noblock=1, fragment="Tarn_HeldForCreated") void *TARN_HELD_FOR_CREATED {
  tarn::HoldForNextRegister(arg1, 1, tarn_keep$argnum);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_VOIDPTR) void *TARN_HELD {
  void *tarn_ptr = 0;
  $1 = SWIG_IsOK(SWIG_ConvertPtr($input, &tarn_ptr, 0, 0)) ? 1 : 0;
}

%define TARN_HOLDER(CLASS)
%exception CLASS::~CLASS {
  {
    const volatile uintptr_t tarn_owner = (uintptr_t)Tarn_Owner(arg1);
    $action
    if (tarn_owner) tarn::Holds::DropOwner((const void *)tarn_owner);
  }
}
%enddef

%define TARN_HOLDS_ITEMS(ADD, CLEAR)
%exception ADD {
  $action
  if (arg2) Tarn_Keep(swig_obj[0], Tarn_Owner(arg1), TARN_SLOT_ITEMS, Tarn_Owner(arg2), swig_obj[1], false);
}
%exception CLEAR {
  $action
  tarn::Holds::DropSlot(Tarn_Owner(arg1), TARN_SLOT_ITEMS);
}
%enddef

%define TARN_HOLDS_ONE(SET, RESET)
%exception SET {
  $action
  tarn::Holds::DropSlot(Tarn_Owner(arg1), TARN_SLOT_ITEMS);
  Tarn_Keep(swig_obj[0], Tarn_Owner(arg1), TARN_SLOT_ITEMS, 0, swig_obj[1], true);
}
%exception RESET {
  $action
  tarn::Holds::DropSlot(Tarn_Owner(arg1), TARN_SLOT_ITEMS);
}
%enddef

%define TARN_HOLDS_SINK(REGISTER, UNREGISTER, REGISTERED)
%exception REGISTER {
  $action
  if ((REGISTERED) && arg2) Tarn_Keep(swig_obj[0], Tarn_Owner(arg1), TARN_SLOT_SINKS, Tarn_Owner(arg2), swig_obj[1], true);
}
%exception UNREGISTER {
  $action
  if ((REGISTERED) && arg2) tarn::Holds::Drop(Tarn_Owner(arg1), TARN_SLOT_SINKS, Tarn_Owner(arg2));
}
%enddef

%define TARN_HOLDS_KEYED(SET, SLOT)
%exception SET {
  $action
  Tarn_Keep(swig_obj[0], Tarn_Owner(arg1), SLOT, (const void *)(intptr_t)arg2, swig_obj[2], true);
}
%enddef

%define TARN_HOLDS_IN(ADD, SLOT, KEPT)
%exception ADD {
  $action
  if ((KEPT) && arg2) Tarn_Keep(swig_obj[0], Tarn_Owner(arg1), SLOT, Tarn_Owner(arg2), swig_obj[1], false);
}
%enddef

%define TARN_HOLDS_ONLY(SET, SLOT, KEPT)
%exception SET {
  $action
  if (KEPT) {
    tarn::Holds::DropSlot(Tarn_Owner(arg1), SLOT);
    if (arg2) Tarn_Keep(swig_obj[0], Tarn_Owner(arg1), SLOT, Tarn_Owner(arg2), swig_obj[1], true);
  }
}
%enddef

%define TARN_HOLDS_QUEUED(QUEUE, QUEUED)
%exception QUEUE {
  if (arg2) Tarn_Keep(swig_obj[0], Tarn_Owner(arg1), TARN_SLOT_QUEUED, arg2, swig_obj[1], false, Tarn_Owner(arg2));
  $action
  if (arg2 && !(QUEUED)) tarn::Holds::Take(Tarn_Owner(arg1), TARN_SLOT_QUEUED, arg2);
}
%enddef
