/* Names: no Python object outlives the native object it stands for.
 *
 * Every pointer object is entered where the runtime makes it (runtime fix
 * 14: whatever the module, the route or the proxy class) in the one table
 * of the process (tarn/Names.h, shared by the three modules and the test
 * modules), under the native object's most derived address, and leaves it
 * when it goes. Where a native object ends, every pointer object entered
 * under it is emptied, before the memory goes, so that a later use through
 * any of them (a proxy or its bare pointer object) gets the argument error
 * of a freed object:
 *   - a Free or delete_ through the binding (free.i);
 *   - its owner destroying it (tarn::Lent::Gone on the destroying thread:
 *     a buffer, a pipeline, a software camera and what they lend, the
 *     features of a parameter array, a system's interfaces).
 * A view into another object (a part of a container, a feature of an
 * array, a list item found through an array) is entered under that object
 * as well, and emptied with it. No route is listed: a function that
 * returns a native object no typemap names is covered all the same.
 *
 *   Tarn_Owner(pointer)
 *       the native object's identity: its most derived address, so that a
 *       name made through one class is found through another.
 *   Tarn_NewPointerObj(pointer, type, flags)
 *       what SWIG_NewPointerObj is: the identity is taken from the
 *       pointer's static type where the call site has one, else the address
 *       given is taken as it.
 *   Tarn_Revoke(address)
 *       with the interpreter lock held: every pointer object of address,
 *       and of the views entered under it, stands for nothing from now on.
 *
 * Lent objects: what the SDK lends (a getter's result or a director's
 * argument) and its owner destroys, independently of Python:
 *
 *   SWIGTYPE *TARN_LENT (out, directorin)
 *       one Python object per native object while the script keeps it;
 *       comes back as its most specific kind (TARN_DOWNCAST). Combines
 *       with TARN_KEEP_OWNER (a ret typemap) and with shares a proxy keeps:
 *       the table keeps no Python object alive.
 *   SWIGTYPE *TARN_LENT_PART (out)
 *       the same for a part of the called object that lives as long as it
 *       does (a section of a container, a view of a section, an entry of
 *       an enumeration, a feature's node): entered under the called object
 *       (or what that lives in), so that the SDK tells of the container
 *       alone.
 *   const SWIGTYPE **OUT_LENT_PART_LIST (outvalues.i)
 *       such a part as an out-value.
 *
 * A call that hands out an object it found (a lent or part typemap) may
 * race that object's end on another thread: found, ended, then named. Its
 * Tarn_Since (a local made as the wrapper begins) counts the ends written
 * down from then on (tarn/Names.h); the object is entered as used before
 * they are asked, so that a later end waits for its name, and an object
 * that ended meanwhile, or whose container did, is handed out as one that
 * refuses use (Tarn_EndedObject), never read. Calls in progress on what an
 * object's end takes with it (its parts' names) end before it goes
 * (Tarn_EndCalls).
 *
 * A native object whose end goes untold (the SDK frees it without
 * tarn::Lent::Gone) is the one gap: every class the SDK destroys on its own
 * tells it in its destructor, once nothing hands it out any more.
 */

%header %{
#include <type_traits>
#include <vector>
#include "tarn/Holds.h"
#include "tarn/Names.h"
#include "tarn/UpCalls.h"
#include "tarn/Uses.h"

/* A class a module only names (another module's, as an argument type) is
 * known by the address it is given as. */
template <typename T, typename = void> struct Tarn_Complete : std::false_type {};
template <typename T> struct Tarn_Complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};
template <typename T> SWIGINTERN const void *Tarn_Owner(T *object)
{
  if constexpr (!Tarn_Complete<T>::value)
    return object;
  else if constexpr (std::is_polymorphic<T>::value)
    return object ? dynamic_cast<const void *>(object) : nullptr;
  else
    return object;
}

/* The identity of the pointer object being made, when its maker knows it;
 * read once, by the runtime's one creation below. */
static thread_local const void *tarn_identity = 0;

/* Fix 14: the runtime's one creation of a pointer object. */
SWIGINTERN PyObject *Tarn_NewNamed(void *ptr, swig_type_info *ty, int own)
{
  const void *identity = tarn_identity ? tarn_identity : ptr;
  tarn_identity = 0;
  PyObject *obj = SwigPyObject_New_unnamed(ptr, ty, own);
  if (obj && ptr) tarn::Names::Enter(identity, obj, ty);
  return obj;
}

/* Fix 14: and its one end. */
SWIGINTERN void (SwigPyObject_dealloc)(PyObject *v)
{
  PyObject *proxy = (PyObject *)tarn::Names::Leave(v);
  Py_XDECREF(proxy);
  SwigPyObject_dealloc_unnamed(v);
}

SWIGINTERN PyObject *Tarn_NewPointerObjAt(const void *identity, void *ptr, swig_type_info *type, int flags)
{
  tarn_identity = ptr ? identity : 0;
  PyObject *obj = SWIG_Python_NewPointerObj(NULL, ptr, type, flags);
  tarn_identity = 0;
  return obj;
}

/* A pointer as SWIG_as_voidptr gives it, with its static type. */
template <typename T> struct Tarn_Typed {
  T *ptr;
  operator void *() const { return const_cast<void *>(static_cast<const void *>(ptr)); }
};
template <typename T> SWIGINTERN Tarn_Typed<T> Tarn_AsVoidPtr(T *ptr) { return Tarn_Typed<T>{ptr}; }

SWIGINTERN PyObject *Tarn_NewPointerObj(void *ptr, swig_type_info *type, int flags)
{
  return SWIG_Python_NewPointerObj(NULL, ptr, type, flags);
}
template <typename T> SWIGINTERN PyObject *Tarn_NewPointerObj(T *ptr, swig_type_info *type, int flags)
{
  return Tarn_NewPointerObjAt(Tarn_Owner(ptr), const_cast<void *>(static_cast<const void *>(ptr)), type, flags);
}
template <typename T> SWIGINTERN PyObject *Tarn_NewPointerObj(Tarn_Typed<T> typed, swig_type_info *type, int flags)
{
  return Tarn_NewPointerObj(typed.ptr, type, flags);
}
#undef SWIG_as_voidptr
#define SWIG_as_voidptr(a) Tarn_AsVoidPtr(a)
#undef SWIG_NewPointerObj
#define SWIG_NewPointerObj(ptr, type, flags) Tarn_NewPointerObj(ptr, type, flags)

/* With the interpreter lock held: the objects stand for nothing any more. */
SWIGINTERN void Tarn_Empty(const std::vector<tarn::Names::Name> &names)
{
  for (const tarn::Names::Name &name : names) {
    SwigPyObject *sobj = (SwigPyObject *)name.name;
    sobj->ptr = 0;
    sobj->own = 0;
    Py_XDECREF((PyObject *)name.proxy);
  }
}

SWIGINTERN void Tarn_Revoke(const void *address, std::vector<const void *> *addresses = 0)
{
  Tarn_Empty(tarn::Names::Take(address, addresses));
}

/* With the interpreter lock held, for objects about to go whose names were
 * just taken (the first aSize bytes from the first of them): the calls
 * other threads have in progress on them end first (asked under the lock,
 * which orders it against a call's beginning: tarn/Uses.h), and whatever
 * those calls handed out as they ended (a part of an object, made after its
 * names were taken) stands for nothing either. */
SWIGINTERN void Tarn_EndCalls(const std::vector<const void *> &addresses, size_t size = 1)
{
  bool used = false;
  for (size_t i = 0; i < addresses.size() && !used; ++i) used = tarn::Uses::InUse(addresses[i], i ? 1 : size);
  if (!used) return;
  /* Whether or not this thread held the lock before: the calls to end may
   * need it. */
  PyThreadState *tarn_save = PyEval_SaveThread();
  for (size_t i = 0; i < addresses.size(); ++i) tarn::Uses::Drain(addresses[i], i ? 1 : size);
  PyEval_RestoreThread(tarn_save);
  for (const void *at : addresses) Tarn_Revoke(at);
}

/* A call that hands out an object it found: the ends it must not miss are
 * counted from its beginning (a typemap's local, made as the wrapper
 * begins). */
struct Tarn_Since {
  const unsigned long long mark = tarn::Names::Since();
  Tarn_Since() = default;
  Tarn_Since(const Tarn_Since &) = delete;
  ~Tarn_Since() { tarn::Names::Until(); }
};

/* With the interpreter lock held: what a call hands out when the object it
 * found ended before it could be named (it refuses use). */
SWIGINTERN PyObject *Tarn_EndedObject(void *ptr, swig_type_info *type)
{
  PyObject *obj = Tarn_NewPointerObjAt(ptr, ptr, type, 0);
  SwigPyObject *sobj = obj ? (SwigPyObject *)Tarn_SwigThis(obj) : 0;
  PyErr_Clear();
  if (sobj) {
    sobj->ptr = 0;
    sobj->own = 0;
  }
  return obj;
}
%}

%fragment("Tarn_Lent", "header") %{
/* With the interpreter lock held: the lent object's proxy made now, over a
 * pointer object the script kept alone (or one lent before its class had
 * a proxy); takes found, a new reference. */
SWIGINTERN PyObject *Tarn_LentWithProxy(PyObject *found, swig_type_info *type)
{
  SwigPyClientData *clientdata = (SwigPyClientData *)type->clientdata;
  if (!clientdata || Py_TYPE(found) != SwigPyObject_type()) return found;
  PyObject *proxy = SWIG_Python_NewShadowInstance(clientdata, found);
  PyObject *weak = proxy ? PyWeakref_NewRef(proxy, 0) : 0;
  if (!weak) {
    PyErr_Clear();
    Py_XDECREF(proxy);
    return found;
  }
  Py_XDECREF((PyObject *)tarn::Names::SetProxy(found, weak));
  Py_DECREF(found);
  return proxy;
}

/* With the interpreter lock held: a new reference. `through`, when given, is
 * the object the lent one is a part of. */
SWIGINTERN PyObject *Tarn_LentObject(void *ptr, const void *address, swig_type_info *type, const void *through = 0)
{
  if (!ptr) return SWIG_Py_Void();
  void *held = 0;
  PyObject *found = (PyObject *)tarn::Names::FindLent(address, type, &held);
  if (found) {
    PyObject *proxy = held ? PyWeakref_GetObject((PyObject *)held) : 0;
    if (proxy && proxy != Py_None) {
      Py_INCREF(proxy);
      return proxy;
    }
    Py_INCREF(found);
    return Tarn_LentWithProxy(found, type);
  }
  PyObject *obj = Tarn_NewPointerObjAt(address, ptr, type, 0);
  PyObject *self = obj ? Tarn_SwigThis(obj) : 0;
  if (!self) {
    PyErr_Clear();
    return obj;
  }
  PyObject *weak = self != obj ? PyWeakref_NewRef(obj, 0) : 0;
  if (!weak) PyErr_Clear();
  Py_XDECREF((PyObject *)tarn::Names::Lend(self, weak));
  if (through) tarn::Names::Within(self, through);
  return obj;
}

/* Its owner destroys the object (and its parts): what stands for them
 * refuses use from now on, and calls through it that other threads have in
 * progress end first (their waits are the owner's to end). The interpreter
 * lock is taken only when something names the object or a call is in
 * progress on it; the end is written down either way, for a call that
 * found the object and has yet to name it (Tarn_Since). */
SWIGINTERN void Tarn_LentGone(const void *address, size_t size)
{
  if (!tarn::Names::Ended(address, size) && !tarn::Uses::InUse(address, size)) return;
  tarn::UpCalls::Scope gate;
  if (!gate || !Py_IsInitialized()) return;
  PyGILState_STATE state = PyGILState_Ensure();
  std::vector<const void *> addresses;
  Tarn_Revoke(address, &addresses);
  Tarn_EndCalls(addresses, size);
  PyGILState_Release(state);
}

%}
%fragment("Tarn_Lent");
%init %{
  tarn::Lent::AddGoneHook(Tarn_LentGone);
%}

%typemap(out, noblock=1, fragment="Tarn_Downcast") SWIGTYPE *TARN_LENT (Tarn_Since tarn_since) {
  $result = Tarn_LentDowncast($1, $descriptor, 0, &tarn_since);
}
%typemap(directorin, noblock=1, fragment="Tarn_Downcast") SWIGTYPE *TARN_LENT {
  $input = Tarn_LentDowncast($1, $descriptor);
}
%typemap(out, noblock=1, fragment="Tarn_Downcast") SWIGTYPE *TARN_LENT_PART (Tarn_Since tarn_since) {
  $result = Tarn_LentDowncast($1, $descriptor, Tarn_Owner(arg1), &tarn_since);
}
