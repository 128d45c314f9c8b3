/*
 * Custom registers that keep their bytes big-endian and run their event sinks around each access,
 * plus the map that owns them and the factory that creates them. A read may first refresh the
 * bytes from the register's RegisterValue, then runs PreRead sinks, copies the bytes and runs
 * PostRead sinks. A write is staged in a RegisterWrite on a copy of the bytes, offered to PreWrite
 * sinks, committed (owner value first, then bytes) and then announced to PostWrite sinks. A
 * per-thread stack of notifications lets a sink's own access to the same register skip the sinks
 * and act on the pending write. The map's Create builds each register and adds a range to the
 * RegisterSpace whose callbacks call back into it; the factory checks lengths and forwards to
 * Create.
 */
#include "softdevice/model/custom_register.h"

#include "softdevice/model/guard.h"
#include "tarn/Holds.h"
#include "tarn/Interrupts.h"
#include "tarn/UpCalls.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <type_traits>

namespace tarn {
namespace softdevice {

// A write on its way: the register's bytes with the write applied, which
// the write's own sinks read, and the bytes it changes. It reaches the
// register once the sinks and the value's owner took it.
struct RegisterWrite {
    // A full copy of the register's bytes, so sinks can read any offset of the pending value.
    std::vector<uint8_t> bytes;
    // The changed span [from, to); from == to means nothing has changed yet.
    uint32_t from = 0, to = 0;
    // Set by Commit; after that, a nested write commits on its own instead of joining this one.
    bool committed = false;

    void Apply(const uint8_t *aData, uint32_t aCount, uint32_t aOffset)
    {
        if (!aCount) return;
        std::memcpy(bytes.data() + aOffset, aData, aCount);
        // The span grows to cover every change, including any gap between them: Apply(count 4,
        // offset 4) gives [4, 8), then Apply(count 2, offset 0) gives [0, 8).
        from = from == to ? aOffset : std::min(from, aOffset);
        to = std::max(to, aOffset + aCount);
    }
};

namespace {

// The notifications running on this thread, innermost last: the register
// and, in a write's, the write.
struct Notification {
    const CustomRegister *reg;
    RegisterWrite *write;
};
// Per thread, so a sink running on another thread is not mistaken for a nested access.
thread_local std::vector<Notification> tNotifying;

// Pushes on construction and pops on destruction, so the stack stays balanced even when a sink
// throws.
struct Notifying {
    Notifying(const CustomRegister *aRegister, RegisterWrite *aWrite) { tNotifying.push_back({aRegister, aWrite}); }
    ~Notifying() { tNotifying.pop_back(); }
    Notifying(const Notifying &) = delete;
    Notifying &operator=(const Notifying &) = delete;
};

// The innermost of a register's notifications on this thread; null outside them.
const Notification *Innermost(const CustomRegister *aRegister)
{
    // Searched from the end, so the most recently entered notification of this register wins.
    for (auto n = tNotifying.rbegin(); n != tNotifying.rend(); ++n)
        if (n->reg == aRegister) return &*n;
    return nullptr;
}

bool InRange(size_t aSize, uint32_t aOffset, uint32_t aCount)
{
    // Done in 64 bits so an offset near 0xFFFFFFFF plus a count cannot wrap past the check.
    return uint64_t(aOffset) + aCount <= aSize;
}

uint16_t StatusOf(const ZuResult &aResult)
{
    // Maps invalid-parameter results to the matching GVCP status; every other failure becomes a
    // generic error.
    if (aResult.IsOK()) return kStatusSuccess;
    return aResult.GetCode() == ZU_INVALID_PARAMETER ? kStatusInvalidParameter : kStatusError;
}

void PutBig(uint8_t *aOut, uint64_t aValue, size_t aBytes)
{
    // Most significant byte first: 0x01020304 over 4 bytes gives 01 02 03 04.
    for (size_t i = 0; i < aBytes; ++i) aOut[i] = uint8_t(aValue >> (8 * (aBytes - 1 - i)));
}

uint64_t GetBig(const uint8_t *aIn, size_t aBytes)
{
    uint64_t v = 0;
    // The inverse of PutBig: 01 02 03 04 reads back as 0x01020304.
    for (size_t i = 0; i < aBytes; ++i) v = v << 8 | aIn[i];
    return v;
}

// The bits of a value of 4 or 8 bytes.
template <class T> using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

} // namespace

CustomRegister::CustomRegister(const std::string &aName, uint32_t aAddress, uint32_t aLength, ZuGenAccessMode aAccess,
                               bool aByteArray, void *aContext, std::shared_ptr<void> aContextHold)
    : mName(aName.c_str()), mAddress(aAddress), mAccess(aAccess), mByteArray(aByteArray), mContext(aContext),
      mContextHold(std::move(aContextHold)), mBytes(aLength, 0)
{
}

CustomRegister::~CustomRegister()
{
    tarn::Lent::Goes(this);
    // What a binding held for it (its sinks) goes with it.
    tarn::Holds::DropOwner(this);
}

bool CustomRegister::IsWritable() const
{
    return mAccess == ZuGenAccessModeReadWrite || mAccess == ZuGenAccessModeWriteOnly;
}

bool CustomRegister::IsReadable() const
{
    return mAccess == ZuGenAccessModeReadWrite || mAccess == ZuGenAccessModeReadOnly;
}

void CustomRegister::Refresh()
{
    // Taken before Load so a refresh cannot interleave with a commit; mLock is taken only after
    // Load, so the owner's code runs without the byte lock.
    std::lock_guard<std::mutex> order(mCommitLock);
    const uint32_t value = mValue->Load();
    std::lock_guard<std::mutex> lock(mLock);
    // Always the first 4 bytes; callers refresh only 4-byte registers.
    PutBig(mBytes.data(), value, 4);
}

ZuResult CustomRegister::Commit(RegisterWrite &aWrite)
{
    // One write at a time, so that the owner's value and the bytes agree.
    std::lock_guard<std::mutex> order(mCommitLock);
    // Only a 4-byte register with an owner stores its value there; the owner sees the value before
    // the bytes do, and a refusal leaves the bytes as they were.
    if (mValue && mBytes.size() == 4) {
        const ZuResult kept = mValue->Store(uint32_t(GetBig(aWrite.bytes.data(), 4)));
        if (!kept.IsOK()) return kept;
    }
    std::lock_guard<std::mutex> lock(mLock);
    // Only the changed span is copied, so overlapping writes that touched other bytes keep their
    // changes.
    std::copy(aWrite.bytes.begin() + aWrite.from, aWrite.bytes.begin() + aWrite.to, mBytes.begin() + aWrite.from);
    aWrite.committed = true;
    return ZuResult(ZU_OK);
}

ZuResult CustomRegister::ReadAt(uint8_t *aOut, uint32_t aCount, uint32_t aOffset)
{
    if (!InRange(mBytes.size(), aOffset, aCount)) return ZuResult(ZU_INVALID_PARAMETER);
    // A null buffer is allowed only for a zero-byte read.
    if (aCount && !aOut) return ZuResult(ZU_INVALID_PARAMETER);
    const auto copy = [&](const RegisterWrite *aWrite) {
        if (!aCount) return;
        if (aWrite) {
            std::memcpy(aOut, aWrite->bytes.data() + aOffset, aCount);
            return;
        }
        std::lock_guard<std::mutex> lock(mLock);
        std::memcpy(aOut, mBytes.data() + aOffset, aCount);
    };
    // From inside one of the register's own notifications the bytes are as
    // that notification sees them (a write's sinks: the write's value), and
    // no sink runs again.
    if (const Notification *own = Innermost(this)) {
        // No refresh and no sinks here: a write's notification reads the pending bytes, and a
        // read's notification reads the stored bytes.
        copy(own->write);
        return ZuResult(ZU_OK);
    }
    // Before PreRead, so the sinks see the owner's current value.
    if (mValue && mBytes.size() == 4) Refresh();
    // No sink is called once the application's interpreter finalises.
    tarn::UpCalls::Scope gate;
    if (gate) {
        Notifying scope(this, nullptr);
        ZuResult refused(ZU_OK);
        // The first refusal skips the remaining sinks and fails the read without copying anything.
        mSinks.ForEach([&](IZuRegisterEventSink *s) {
            if (!refused.IsOK()) return;
            ZuResult r = s->PreRead(this);
            if (!r.IsOK()) refused = r;
        });
        if (!refused.IsOK()) return refused;
    }
    // Copied after PreRead, so a sink that updated the register in PreRead is reflected in what is
    // returned.
    copy(nullptr);
    if (gate) {
        Notifying scope(this, nullptr);
        mSinks.ForEach([&](IZuRegisterEventSink *s) { s->PostRead(this); });
    }
    return ZuResult(ZU_OK);
}

ZuResult CustomRegister::WriteAt(const uint8_t *aData, uint32_t aCount, uint32_t aOffset)
{
    if (!InRange(mBytes.size(), aOffset, aCount)) return ZuResult(ZU_INVALID_PARAMETER);
    if (aCount && !aData) return ZuResult(ZU_INVALID_PARAMETER);
    const Notification *own = Innermost(this);
    // From inside a write's own PreWrite, the write takes the change with it.
    if (own && own->write && !own->write->committed) {
        own->write->Apply(aData, aCount, aOffset);
        return ZuResult(ZU_OK);
    }
    RegisterWrite write;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // The snapshot is taken under mLock; the sinks then run without any lock held.
        write.bytes = mBytes;
    }
    write.Apply(aData, aCount, aOffset);
    tarn::UpCalls::Scope gate;
    // From inside another of its own notifications no sink runs again.
    if (own || !gate) {
        // With no sinks, the write commits at once.
        const ZuResult r = Commit(write);
        // Inside PostWrite the outer write has already committed; the change is mirrored into it
        // so the rest of its sinks read the new bytes.
        if (r.IsOK() && own && own->write) own->write->Apply(aData, aCount, aOffset);
        return r;
    }
    // Writes of one register may overlap, each with its sinks running: each
    // write's sinks read its own value, and what they refuse never reaches
    // the register.
    ZuResult verdict(ZU_OK);
    {
        // The scope ends before Commit, so the owner's Store runs outside this write's
        // notification.
        Notifying scope(this, &write);
        mSinks.ForEach([&](IZuRegisterEventSink *s) {
            if (!verdict.IsOK()) return;
            ZuResult r = s->PreWrite(this);
            if (!r.IsOK()) verdict = r;
        });
    }
    // The owner of the value has the last word, after the sinks.
    if (verdict.IsOK()) verdict = Commit(write);
    // A refused write never reaches PostWrite.
    if (!verdict.IsOK()) return verdict;
    Notifying scope(this, &write);
    mSinks.ForEach([&](IZuRegisterEventSink *s) { s->PostWrite(this); });
    return ZuResult(ZU_OK);
}

template <class T> ZuResult CustomRegister::ReadValue(T &aValue, uint32_t aOffset)
{
    uint8_t bytes[sizeof(T)];
    ZuResult r = ReadAt(bytes, sizeof(T), aOffset);
    if (r.IsOK()) {
        // The big-endian bytes become an integer of T's width, and its bit pattern is copied into
        // T; a float 1.0f stored as 3F 80 00 00 reads back as 1.0f.
        const Bits<T> bits = Bits<T>(GetBig(bytes, sizeof(T)));
        std::memcpy(&aValue, &bits, sizeof(T));
    }
    return r;
}

template <class T> ZuResult CustomRegister::WriteValue(T aValue, uint32_t aOffset)
{
    Bits<T> bits = 0;
    // Reinterprets the bits without conversion, then stores them big-endian.
    std::memcpy(&bits, &aValue, sizeof(T));
    uint8_t bytes[sizeof(T)];
    PutBig(bytes, bits, sizeof(T));
    return WriteAt(bytes, sizeof(T), aOffset);
}

ZuResult CustomRegister::ReadBytes(uint8_t *aData, uint32_t aDataLength, uint32_t aOffset)
{
    return ReadAt(aData, aDataLength, aOffset);
}

ZuResult CustomRegister::Write(const uint8_t *aData, uint32_t aDataLength, uint32_t aOffset)
{
    return WriteAt(aData, aDataLength, aOffset);
}

ZuResult CustomRegister::ReadInt(uint32_t &aValue, uint32_t aOffset)
{
    return ReadValue(aValue, aOffset);
}

ZuResult CustomRegister::Write(uint32_t aValue, uint32_t aOffset)
{
    return WriteValue(aValue, aOffset);
}

ZuResult CustomRegister::ReadString(ZuString &aValue)
{
    std::vector<uint8_t> bytes(mBytes.size());
    ZuResult r = ReadAt(bytes.data(), uint32_t(bytes.size()), 0);
    if (!r.IsOK()) return r;
    // The string ends at the first zero byte, or at the register's end when there is none.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    aValue = ZuString(std::string(bytes.begin(), end));
    return r;
}

ZuResult CustomRegister::Write(const ZuString &aValue)
{
    const std::string text = aValue.Narrow();
    // Longer text is refused; shorter text is zero-padded and the whole register is written, so
    // old trailing bytes are cleared. Text of exactly the register's length has no terminator.
    if (text.size() > mBytes.size()) return ZuResult(ZU_INVALID_PARAMETER);
    std::vector<uint8_t> bytes(mBytes.size(), 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    return WriteAt(bytes.data(), uint32_t(bytes.size()), 0);
}

ZuResult CustomRegister::ReadFloat(float &aValue)
{
    return ReadValue(aValue, 0);
}

ZuResult CustomRegister::WriteFloat(float aValue)
{
    return WriteValue(aValue, 0);
}

ZuResult CustomRegister::ReadDouble(double &aValue)
{
    return ReadValue(aValue, 0);
}

ZuResult CustomRegister::WriteDouble(double aValue)
{
    return WriteValue(aValue, 0);
}

ZuResult CustomRegister::AddSink(IZuRegisterEventSink *aSink, std::shared_ptr<void> aHold)
{
    ZuResult r = mSinks.Add(aSink, ZU_INVALID_PARAMETER);
    // Held as a binding holds the sinks it registers (tarn::Holds).
    if (r.IsOK() && aHold)
        tarn::Holds::Keep(this, tarn::Holds::kSinks, dynamic_cast<const void *>(aSink), std::move(aHold), true);
    return r;
}

ZuResult CustomRegister::AddEventSink(IZuRegisterEventSink *aEventSink)
{
    return AddSink(aEventSink, nullptr);
}

ZuResult CustomRegister::RemoveEventSink(IZuRegisterEventSink *aEventSink)
{
    ZuResult r = mSinks.Remove(aEventSink);
    // Documented: a sink not attached is an invalid parameter here.
    return r.IsOK() ? r : ZuResult(ZU_INVALID_PARAMETER, r.GetDescription());
}

// A sink that throws on the controller's thread fails that access only.
uint16_t CustomRegister::ControllerRead(uint32_t aOffset, uint32_t aCount, uint8_t *aOut)
{
    // Access modes are checked before any sink runs. kStatusError remains the answer if the
    // guarded call does not finish.
    if (!IsReadable()) return kStatusAccessDenied;
    uint16_t status = kStatusError;
    Guarded(mFailures, [&] { status = StatusOf(ReadAt(aOut, aCount, aOffset)); });
    return status;
}

uint16_t CustomRegister::ControllerWrite(uint32_t aOffset, const uint8_t *aData, uint32_t aCount)
{
    if (!IsWritable()) return kStatusWriteProtect;
    uint16_t status = kStatusError;
    Guarded(mFailures, [&] { status = StatusOf(WriteAt(aData, aCount, aOffset)); });
    return status;
}

std::vector<uint8_t> CustomRegister::Content() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mBytes;
}

bool CustomRegister::Persist(IZuRegisterStore &aStore, ZuResult &aResult)
{
    bool handled = false;
    aResult = ZuResult(ZU_OK);
    tarn::UpCalls::Scope gate;
    // After the gate closes no sink is asked, and the register counts as not persisted.
    if (!gate) return false;
    mSinks.ForEach([&](IZuRegisterEventSink *s) {
        ZuResult r = s->Persist(this, &aStore);
        // A sink that does not implement Persist neither counts as handling it nor fails it.
        if (r.GetCode() == ZU_NOT_IMPLEMENTED) return;
        handled = true;
        // Every sink is asked, but only the first failure is reported.
        if (!r.IsOK() && aResult.IsOK()) aResult = r;
    });
    return handled;
}

// ---- The map

RegisterCatalog::~RegisterCatalog()
{
    // Waits here while a script still holds the map locked.
    Clear();
}

size_t RegisterCatalog::GetRegisterCount()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mRegisters.size();
}

IZuRegister *RegisterCatalog::GetRegisterByIndex(size_t aIndex)
{
    std::lock_guard<std::mutex> lock(mLock);
    return aIndex < mRegisters.size() ? mRegisters[aIndex].get() : nullptr;
}

IZuRegister *RegisterCatalog::GetRegisterByAddress(uint32_t aAddress)
{
    return Find(aAddress);
}

CustomRegister *RegisterCatalog::Find(uint32_t aAddress)
{
    std::lock_guard<std::mutex> lock(mLock);
    for (auto &r : mRegisters)
        if (r->GetAddress() == aAddress) return r.get();
    return nullptr;
}

std::vector<CustomRegister *> RegisterCatalog::All()
{
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<CustomRegister *> out;
    for (auto &r : mRegisters) out.push_back(r.get());
    return out;
}

ZuResult RegisterCatalog::Lock()
{
    std::unique_lock<std::mutex> lock(mLock);
    if (!mRunning) return ZuResult(ZU_STATE_ERROR);
    // Waits until the map is unlocked or the device stops; mRunning is checked again because a
    // stop can be what woke the wait.
    mFree.wait(lock, [&] { return !mLocked || !mRunning; });
    if (!mRunning) return ZuResult(ZU_STATE_ERROR);
    mLocked = true;
    return ZuResult(ZU_OK);
}

ZuResult RegisterCatalog::Lock(uint32_t aTimeout)
{
    std::unique_lock<std::mutex> lock(mLock);
    if (!mRunning) return ZuResult(ZU_STATE_ERROR);
    switch (tarn::Interrupts::WaitFor(mFree, lock, aTimeout, [&] { return !mLocked || !mRunning; })) {
    case tarn::Interrupts::Wait::Interrupted: return tarn::Interrupts::Result();
    case tarn::Interrupts::Wait::TimedOut: return ZuResult(ZU_TIMEOUT);
    case tarn::Interrupts::Wait::Done: break;
    }
    if (!mRunning) return ZuResult(ZU_STATE_ERROR);
    mLocked = true;
    return ZuResult(ZU_OK);
}

void RegisterCatalog::Release()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Any caller may release; the map does not track which thread locked it.
        mLocked = false;
    }
    mFree.notify_all();
}

void RegisterCatalog::SetRunning(bool aRunning)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        mRunning = aRunning;
    }
    // Wakes waiters in Lock so they see a stop and fail with ZU_STATE_ERROR.
    mFree.notify_all();
}

ZuResult RegisterCatalog::Create(RegisterSpace &aSpace, const std::string &aName, uint32_t aAddress, uint32_t aLength,
                                 ZuGenAccessMode aAccess, bool aByteArray, IZuRegisterEventSink *aSink, void *aContext,
                                 std::shared_ptr<void> aSinkHold, std::shared_ptr<void> aContextHold)
{
    // Beyond the bootstrap block, 4-byte aligned, and nothing there yet.
    if (aAddress < 0x10000 || aAddress % 4 || aLength == 0 || !aSpace.IsFree(aAddress, aLength))
        return ZuResult(ZU_GENERIC_ERROR, ZuString("the register's address is taken, misaligned or in the bootstrap block"));
    auto reg = std::make_unique<CustomRegister>(aName, aAddress, aLength, aAccess, aByteArray, aContext,
                                                std::move(aContextHold));
    if (aSink) reg->AddSink(aSink, std::move(aSinkHold));
    CustomRegister *r = reg.get();
    RegisterSpace::Range range;
    // The callbacks hold a raw pointer; the register must outlive its range in the space.
    range.read = [r](uint32_t o, uint32_t n, uint8_t *out) { return r->ControllerRead(o, n, out); };
    range.write = [r](uint32_t o, const uint8_t *d, uint32_t n) { return r->ControllerWrite(o, d, n); };
    // A check consults only the access mode; no sink runs.
    range.check = [r](uint32_t, const uint8_t *, uint32_t) { return r->IsWritable() ? kStatusSuccess : kStatusWriteProtect; };
    // Peek goes through Content, so it bypasses the sinks, the owner's value and the access mode.
    range.peek = [r](uint32_t o, uint32_t n, uint8_t *out) {
        const std::vector<uint8_t> bytes = r->Content();
        std::memcpy(out, bytes.data() + o, n);
        return kStatusSuccess;
    };
    // The range is added before the register joins the map, and mLock is held only for the push.
    aSpace.AddRange(aAddress, aLength, std::move(range));
    std::lock_guard<std::mutex> lock(mLock);
    mRegisters.push_back(std::move(reg));
    return ZuResult(ZU_OK);
}

uint32_t RegisterCatalog::FreeAddress(const RegisterSpace &aSpace, uint32_t aLength) const
{
    // The length is rounded up to a multiple of 4, at least 4: a length of 6 steps by 8, so
    // candidates for it are 0x20000, 0x20008 and so on.
    const uint32_t step = std::max<uint32_t>(4, (aLength + 3u) & ~3u);
    uint64_t at = kCustomRegisterBase;
    // Counted in 64 bits so the search stops at the top of the address space instead of wrapping;
    // 0 means no room, and it can never be a real result because the base is above it.
    while (at + aLength <= 0xFFFFFFFFull) {
        if (aSpace.IsFree(uint32_t(at), aLength)) return uint32_t(at);
        at += step;
    }
    return 0;
}

void RegisterCatalog::Clear()
{
    // The registers are swapped out under the lock but destroyed after it is released, when gone
    // leaves scope, since dropping a sink's hold may take the interpreter lock.
    std::vector<std::unique_ptr<CustomRegister>> gone;
    {
        std::unique_lock<std::mutex> lock(mLock);
        // Cleared first, so once the holder releases the map, any waiting or new Lock fails
        // instead of locking a map that is being emptied.
        mRunning = false;
        // A script holding the map keeps its registers: a held lock makes
        // this wait, as the map's contract says.
        mFree.wait(lock, [&] { return !mLocked; });
        gone.swap(mRegisters);
    }
    mFree.notify_all();
}

// ---- The factory

void RegisterFactory::HoldNext(int aWhich, std::shared_ptr<void> aHold)
{
    (aWhich == 0 ? mSinkHold : mContextHold) = std::move(aHold);
}

ZuResult RegisterFactory::AddRegister(const ZuString &aName, uint32_t aAddress, uint32_t aLength,
                                      ZuGenAccessMode aAccessMode, IZuRegisterEventSink *aRegisterEventSink,
                                      void *aContext)
{
    // The pending holds are taken first, so they apply only to this call and are dropped if it
    // fails.
    std::shared_ptr<void> sink = std::move(mSinkHold), context = std::move(mContextHold);
    if (aLength != 4 && aLength != 8) return ZuResult(ZU_GENERIC_ERROR, ZuString("an integer or float register is 4 or 8 bytes long"));
    return mCatalog.Create(mSpace, aName.Narrow(), aAddress, aLength, aAccessMode, false, aRegisterEventSink, aContext,
                           std::move(sink), std::move(context));
}

ZuResult RegisterFactory::AddRegisterAuto(const ZuString &aName, uint32_t &aAssignedAddress, uint32_t aLength,
                                          ZuGenAccessMode aAccessMode, IZuRegisterEventSink *aRegisterEventSink,
                                          void *aContext)
{
    std::shared_ptr<void> sink = std::move(mSinkHold), context = std::move(mContextHold);
    if (aLength != 4 && aLength != 8) return ZuResult(ZU_GENERIC_ERROR, ZuString("an integer or float register is 4 or 8 bytes long"));
    // A result of 0 means no free address was found.
    const uint32_t at = mCatalog.FreeAddress(mSpace, aLength);
    if (!at) return ZuResult(ZU_GENERIC_ERROR, ZuString("no free register space"));
    ZuResult r = mCatalog.Create(mSpace, aName.Narrow(), at, aLength, aAccessMode, false, aRegisterEventSink, aContext,
                                 std::move(sink), std::move(context));
    // The assigned address is set only on success.
    if (r.IsOK()) aAssignedAddress = at;
    return r;
}

ZuResult RegisterFactory::AddByteArray(const ZuString &aName, uint32_t aAddress, uint32_t aLength,
                                       ZuGenAccessMode aAccessMode, IZuRegisterEventSink *aRegisterEventSink,
                                       void *aContext)
{
    std::shared_ptr<void> sink = std::move(mSinkHold), context = std::move(mContextHold);
    // The length must be nonzero; an array of 4 bytes is accepted like any other multiple of 4.
    if (aLength == 0 || aLength % 4) return ZuResult(ZU_GENERIC_ERROR, ZuString("a byte array's length is a multiple of 4"));
    return mCatalog.Create(mSpace, aName.Narrow(), aAddress, aLength, aAccessMode, true, aRegisterEventSink, aContext,
                           std::move(sink), std::move(context));
}

} // namespace softdevice
} // namespace tarn
