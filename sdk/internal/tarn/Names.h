#ifndef TARN_NAMES_H
#define TARN_NAMES_H

// Every object a binding makes to stand for an SDK object (a pointer object
// of Python, whichever module, route or class made it), entered where it is
// made under the SDK object's most derived address, and forgotten where it
// goes. When an SDK object ends (its owner destroys it, a Free, the SDK lets
// go of a buffer: Lent::Gone), every name entered under it, in every
// binding, is taken out here for the binding to empty before the memory
// goes. A view into another object (an image of a buffer, a part of a
// container, a list item of an array) is entered under that object as
// well, and taken out with it.
//
// One table for the process, in libZuBase, shared by every module that
// binds the SDK. Enter, Leave, Within, Find, SetProxy and Take are called
// with the binding's own lock held (the interpreter lock), which orders a
// name's making and going against its being taken; Named asks without it,
// so that an SDK thread takes that lock only for an object something names.
//
// A call that hands out an object it found (a getter) may race its end on
// another thread: the getter reads the object, the object ends, then the
// binding names it. So every end is also written down while such calls are
// in progress (Since .. Until), and a name the call would make for an
// object that ended since the call began, or under one, is refused
// (EndedSince): the object is handed out as one that ended (it refuses
// use), as if the call had returned just before the end.

#include "ZuBaseApi.h"

#include <cstddef>
#include <vector>

namespace tarn {

struct ZU_API Names {
    struct Name {
        void *name;           // the binding's object (a pointer object)
        const void *kind;     // the binding's type record
        void *proxy;          // the binding's weak reference to a proxy, or null
        const void *object;   // the address it is entered under
    };

    // aName stands for the object at aObject (a most derived address).
    static void Enter(const void *aObject, void *aName, const void *aKind);
    // aName goes: forgotten; its proxy reference, if any, is handed back
    // for the binding to release.
    static void *Leave(void *aName);
    // aName's object lives inside aThrough (or inside whatever aThrough
    // lives in): it is taken out with that too.
    static void Within(void *aName, const void *aThrough);
    // aName is what a lent object's routes hand out while it lives, with
    // aProxy (a weak reference); the proxy reference it had is handed back.
    static void *Lend(void *aName, void *aProxy);
    // The lent name of aKind under aObject, or null; its proxy reference in
    // aProxy.
    static void *FindLent(const void *aObject, const void *aKind, void **aProxy);
    // Sets aName's proxy reference; the one it had is handed back.
    static void *SetProxy(void *aName, void *aProxy);
    // Whether anything names aObject or an object inside it.
    static bool Named(const void *aObject);
    // aObject (aSize bytes from a most derived address) ends: written down
    // for the calls in progress that hand objects out; whether anything
    // names it (Named), asked in the same turn of the table's lock.
    static bool Ended(const void *aObject, size_t aSize);
    // A call that hands out objects begins: the mark its ends are counted
    // from. Until ends it; once none is in progress the ends are forgotten.
    static unsigned long long Since();
    static void Until();
    // Whether an object at aObject (a pointer as the SDK returned it: inside
    // an ended object counts), or aThrough, ended after aSince.
    static bool EndedSince(unsigned long long aSince, const void *aObject, const void *aThrough);
    // Whether this process is a child of fork that had aObject named when
    // it was forked: the parent's threads run it, and may have been waiting
    // in it, so the child lets it go without destroying it.
    static bool Inherited(const void *aObject);
    // aObject ends: the names under it and under the objects inside it,
    // out of the table; their addresses in aAddresses when given.
    static std::vector<Name> Take(const void *aObject, std::vector<const void *> *aAddresses = nullptr);
};

} // namespace tarn

#endif
