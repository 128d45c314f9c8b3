/*
 * Puts a followed device behind the IZuDeviceAdapter interface. Each call locks the device's weak
 * state and takes its current connection. Feature calls look a name up in that connection's
 * parameter array with a getter of one kind, while register and memory calls go to the
 * connection's client. Impl holds the weak state, the device type read at construction, the
 * adapter's own sinks and a mutex-guarded list of parameters whose invalidation it follows. Device
 * events and parameter updates come in through OnEvent and OnParameterUpdate and fan out to every
 * sink.
 */
#include "Ports.h"

#include "ZuDeviceAdapter.h"
#include "tarn/DeviceFollow.h"

#include <algorithm>
#include <set>

using tarn::device::Connection;

struct ZuDeviceAdapter::Impl {
    // The device followed, not kept: once it goes, the adapter answers
    // "not connected".
    std::weak_ptr<ZuDevice::State> state;
    // Copied from the device at construction and never updated, so the register calls and
    // IsGigEVision/IsUSB3Vision keep answering by it after the device is gone.
    ZuDeviceType type = ZuDeviceTypeUnknown;
    // Guards only followed; the sinks list is reached without it.
    std::mutex lock;
    tarn::SinkList<IZuDeviceEventSink> sinks;
    // Parameters followed for their invalidation, by name, with the array
    // that holds them (which may outlive the connection).
    std::vector<std::pair<std::string, std::shared_ptr<tarn::device::ParameterSet>>> followed;

    // The device's connection right now, or null when the device is freed or holds none; each call
    // relocks the weak state, so two calls in one method may see different connections.
    std::shared_ptr<Connection> Current() const
    {
        auto s = state.lock();
        return s ? s->Current() : nullptr;
    }
    std::shared_ptr<tarn::device::ParameterSet> Parameters() const
    {
        auto c = Current();
        return c ? c->Parameters() : nullptr;
    }
    // Looks a feature up by name with one of the array's typed getters, such as GetEnum; null when
    // disconnected or when the getter finds nothing.
    template <class T> T *Find(T *(ZuGenParameterArray::*aGet)(const ZuString &), const ZuString &aName) const
    {
        auto set = Parameters();
        return set ? (set->array.*aGet)(aName) : nullptr;
    }
    // An operation on a feature of one kind, by name.
    template <class T, class Op> ZuResult With(T *(ZuGenParameterArray::*aGet)(const ZuString &), const ZuString &aName, Op aOp) const;
};

namespace {

ZuResult NotConnected()
{
    return ZuResult(ZU_NOT_CONNECTED, ZuString("the device is not connected"));
}

ZuResult NotFound(const ZuString &aName)
{
    return ZuResult(ZU_NOT_FOUND, ZuString("the device has no feature '" + aName.Narrow() + "' of that kind"));
}

} // namespace

// NotConnected is checked before the lookup, so a disconnected device never reports NotFound;
// otherwise the result of aOp on the feature, or NotFound.
template <class T, class Op>
ZuResult ZuDeviceAdapter::Impl::With(T *(ZuGenParameterArray::*aGet)(const ZuString &), const ZuString &aName, Op aOp) const
{
    if (!Current()) return NotConnected();
    T *p = Find(aGet, aName);
    return p ? aOp(*p) : NotFound(aName);
}

// A null device leaves the state empty and the type unknown, so the adapter answers as not
// connected.
ZuDeviceAdapter::ZuDeviceAdapter(ZuDevice *aDevice) : mImpl(std::make_unique<Impl>())
{
    if (!aDevice) return;
    mImpl->state = aDevice->GetState();
    mImpl->type = aDevice->GetType();
}

ZuDeviceAdapter::~ZuDeviceAdapter()
{
    // No device calls the adapter once this returns, even while the
    // destructors of its bases run.
    LeaveDevices();
    // The list is taken out under the lock and the parameters are then called with the mutex
    // released; each saved set still resolves its names after the connection is gone.
    std::vector<std::pair<std::string, std::shared_ptr<tarn::device::ParameterSet>>> followed;
    {
        std::lock_guard<std::mutex> lock(mImpl->lock);
        followed.swap(mImpl->followed);
    }
    for (auto &f : followed)
        if (ZuGenParameter *p = f.second->array.Get(ZuString(f.first))) p->UnregisterEventSink(this);
}

// Each of these is false when disconnected or when no feature of that kind has the name.
bool ZuDeviceAdapter::IsGenIntegerInNodeMap(const ZuString &aParameterName)
{
    return mImpl->Find(&ZuGenParameterArray::GetInteger, aParameterName) != nullptr;
}

bool ZuDeviceAdapter::IsGenEnumInNodeMap(const ZuString &aParameterName)
{
    return mImpl->Find(&ZuGenParameterArray::GetEnum, aParameterName) != nullptr;
}

bool ZuDeviceAdapter::IsGenBooleanInNodeMap(const ZuString &aParameterName)
{
    return mImpl->Find(&ZuGenParameterArray::GetBoolean, aParameterName) != nullptr;
}

bool ZuDeviceAdapter::IsGenRegisterInNodeMap(const ZuString &aParameterName)
{
    return mImpl->Find(&ZuGenParameterArray::GetRegister, aParameterName) != nullptr;
}

namespace {

// True only when the parameter exists, the query succeeds and it reports true; a failing query
// counts as false.
bool Flag(ZuGenParameter *aParameter, ZuResult (ZuGenParameter::*aQuery)(bool &) const)
{
    bool flag = false;
    return aParameter && (aParameter->*aQuery)(flag).IsOK() && flag;
}

} // namespace

bool ZuDeviceAdapter::IsGenReadable(const ZuString &aParameterName)
{
    auto set = mImpl->Parameters();
    return set && Flag(set->array.Get(aParameterName), &ZuGenParameter::IsReadable);
}

bool ZuDeviceAdapter::IsGenWritable(const ZuString &aParameterName)
{
    auto set = mImpl->Parameters();
    return set && Flag(set->array.Get(aParameterName), &ZuGenParameter::IsWritable);
}

// False unless the whole chain succeeds: enum found, entry found by name, availability read and
// true.
bool ZuDeviceAdapter::IsGenEnumEntryAvailable(const ZuString &aParameterName, const ZuString &aEnumEntry)
{
    ZuGenEnum *e = mImpl->Find(&ZuGenParameterArray::GetEnum, aParameterName);
    const ZuGenEnumEntry *entry = nullptr;
    bool available = false;
    return e && e->GetEntryByName(aEnumEntry, &entry).IsOK() && entry && entry->IsAvailable(available).IsOK() &&
           available;
}

ZuResult ZuDeviceAdapter::GetGenIntegerValue(const ZuString &aParameterName, int64_t &aValue)
{
    return mImpl->With(&ZuGenParameterArray::GetInteger, aParameterName,
                       [&](ZuGenInteger &p) { return p.GetValue(aValue); });
}

// Fills aList with the names of available entries in index order. The list is cleared only after
// the connection and enum are found, so on those errors it keeps its old contents. An entry whose
// lookup, availability or name fails is skipped: with 3 entries of which index 1 is unavailable,
// the list gets 2 names and the result is OK. Only a failing count makes the result an error.
ZuResult ZuDeviceAdapter::GetGenEnumEntriesAvailable(const ZuString &aParameterName, ZuStringList &aList)
{
    if (!mImpl->Current()) return NotConnected();
    ZuGenEnum *e = mImpl->Find(&ZuGenParameterArray::GetEnum, aParameterName);
    if (!e) return NotFound(aParameterName);
    aList.clear();
    int64_t count = 0;
    ZuResult r = e->GetEntriesCount(count);
    for (int64_t k = 0; r.IsOK() && k < count; ++k) {
        const ZuGenEnumEntry *entry = nullptr;
        bool available = false;
        ZuString name;
        if (e->GetEntryByIndex(k, &entry).IsOK() && entry && entry->IsAvailable(available).IsOK() && available &&
            entry->GetName(name).IsOK())
            aList.push_back(name);
    }
    return r;
}

ZuResult ZuDeviceAdapter::GetGenEnumValue(const ZuString &aParameterName, ZuString &aEnumEntry)
{
    return mImpl->With(&ZuGenParameterArray::GetEnum, aParameterName,
                       [&](ZuGenEnum &p) { return p.GetValue(aEnumEntry); });
}

ZuResult ZuDeviceAdapter::SetGenEnumValue(const ZuString &aParameterName, const ZuString &aEnumEntry)
{
    return mImpl->With(&ZuGenParameterArray::GetEnum, aParameterName,
                       [&](ZuGenEnum &p) { return p.SetValue(aEnumEntry); });
}

ZuResult ZuDeviceAdapter::GetGenBooleanValue(const ZuString &aParameterName, bool &aValue)
{
    return mImpl->With(&ZuGenParameterArray::GetBoolean, aParameterName,
                       [&](ZuGenBoolean &p) { return p.GetValue(aValue); });
}

ZuResult ZuDeviceAdapter::SetGenBooleanValue(const ZuString &aParameterName, bool aValue)
{
    return mImpl->With(&ZuGenParameterArray::GetBoolean, aParameterName,
                       [&](ZuGenBoolean &p) { return p.SetValue(aValue); });
}

ZuResult ZuDeviceAdapter::GetGenStringValue(const ZuString &aParameterName, ZuString &aValue)
{
    return mImpl->With(&ZuGenParameterArray::GetString, aParameterName,
                       [&](ZuGenString &p) { return p.GetValue(aValue); });
}

ZuResult ZuDeviceAdapter::GetGenRegisterLength(const ZuString &aParameterName, int64_t &aLength)
{
    return mImpl->With(&ZuGenParameterArray::GetRegister, aParameterName,
                       [&](ZuGenRegister &p) { return p.GetLength(aLength); });
}

// The buffer is checked before the connection, so a null buffer or a count of zero reports an
// invalid parameter even while disconnected.
ZuResult ZuDeviceAdapter::GetGenRegisterData(const ZuString &aParameterName, uint8_t *aDataBuffer, int64_t aByteCount)
{
    if (!aDataBuffer || aByteCount <= 0) return ZuResult(ZU_INVALID_PARAMETER, ZuString("no memory to read into"));
    return mImpl->With(&ZuGenParameterArray::GetRegister, aParameterName,
                       [&](ZuGenRegister &p) { return p.Get(aDataBuffer, aByteCount); });
}

ZuResult ZuDeviceAdapter::SetGenRegisterData(const ZuString &aParameterName, const uint8_t *aDataBuffer, int64_t aByteCount)
{
    if (!aDataBuffer || aByteCount <= 0) return ZuResult(ZU_INVALID_PARAMETER, ZuString("no data to write"));
    return mImpl->With(&ZuGenParameterArray::GetRegister, aParameterName,
                       [&](ZuGenRegister &p) { return p.Set(aDataBuffer, aByteCount); });
}

// The set is recorded with the name, so unregistering and the destructor can still reach the
// parameter after the connection changes; the entry is added only if registration succeeded, and
// the same name registered twice gives two entries.
ZuResult ZuDeviceAdapter::RegisterGenInvalidator(const ZuString &aParameterName)
{
    auto set = mImpl->Parameters();
    if (!set) return NotConnected();
    ZuGenParameter *p = set->array.Get(aParameterName);
    if (!p) return NotFound(aParameterName);
    ZuResult r = p->RegisterEventSink(this);
    if (r.IsOK()) {
        std::lock_guard<std::mutex> lock(mImpl->lock);
        mImpl->followed.emplace_back(aParameterName.Narrow(), set);
    }
    return r;
}

ZuResult ZuDeviceAdapter::UnregisterGenInvalidator(const ZuString &aParameterName)
{
    std::shared_ptr<tarn::device::ParameterSet> set;
    {
        std::lock_guard<std::mutex> lock(mImpl->lock);
        auto &f = mImpl->followed;
        // Only the first entry of that name is removed; a name registered twice needs two calls.
        auto it = std::find_if(f.begin(), f.end(), [&](const auto &e) { return e.first == aParameterName.Narrow(); });
        if (it == f.end()) return NotFound(aParameterName);
        set = it->second;
        f.erase(it);
    }
    // Looked up in the recorded set, not in the current connection's.
    ZuGenParameter *p = set->array.Get(aParameterName);
    return p ? p->UnregisterEventSink(this) : NotFound(aParameterName);
}

namespace {

// Rejects a negative address, a length of zero or less, and an address above 32 bits: 4294967296
// is rejected, 4294967295 accepted.
ZuResult CheckRange(int64_t aAddress, int64_t aLength)
{
    if (aAddress < 0 || aLength <= 0 || aAddress > int64_t(UINT32_MAX))
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("a negative address or length, or beyond 32 bits"));
    return ZuResult();
}

} // namespace

// Registers and memory go straight to the connection, which the call keeps
// alive even if the device is freed meanwhile on another thread.
ZuResult ZuDeviceAdapter::WriteRegister(int64_t aAddress, uint32_t aValue)
{
    // Any type but GigE Vision is refused before the connection is checked; the length given to
    // the range check is the 4 bytes of one register.
    if (mImpl->type != ZuDeviceTypeGEV) return ZuResult(ZU_NOT_IMPLEMENTED, ZuString("registers are GigE Vision's"));
    auto c = mImpl->Current();
    if (!c) return NotConnected();
    ZuResult r = CheckRange(aAddress, 4);
    return r.IsOK() ? c->Client().WriteRegister(uint32_t(aAddress), aValue) : r;
}

ZuResult ZuDeviceAdapter::ReadRegister(int64_t aAddress, uint32_t &aValue)
{
    if (mImpl->type != ZuDeviceTypeGEV) return ZuResult(ZU_NOT_IMPLEMENTED, ZuString("registers are GigE Vision's"));
    auto c = mImpl->Current();
    if (!c) return NotConnected();
    ZuResult r = CheckRange(aAddress, 4);
    return r.IsOK() ? c->Client().ReadRegister(uint32_t(aAddress), aValue) : r;
}

// Memory access is not limited by device type; the range is checked before the buffer, so a bad
// range is reported first.
ZuResult ZuDeviceAdapter::WriteMemory(const uint8_t *aBuffer, int64_t aAddress, int64_t aLength)
{
    auto c = mImpl->Current();
    if (!c) return NotConnected();
    ZuResult r = CheckRange(aAddress, aLength);
    if (r.IsOK() && !aBuffer) r = ZuResult(ZU_INVALID_PARAMETER, ZuString("no data to write"));
    return r.IsOK() ? c->Client().WriteMemory(uint64_t(aAddress), aBuffer, uint64_t(aLength)) : r;
}

ZuResult ZuDeviceAdapter::ReadMemory(uint8_t *aBuffer, int64_t aAddress, int64_t aLength)
{
    auto c = mImpl->Current();
    if (!c) return NotConnected();
    ZuResult r = CheckRange(aAddress, aLength);
    if (r.IsOK() && !aBuffer) r = ZuResult(ZU_INVALID_PARAMETER, ZuString("no memory to read into"));
    return r.IsOK() ? c->Client().ReadMemory(uint64_t(aAddress), aBuffer, uint64_t(aLength)) : r;
}

ZuResult ZuDeviceAdapter::WaitForMessagingChannelIdle(uint32_t aTimeout)
{
    auto c = mImpl->Current();
    return c ? c->WaitIdle(aTimeout) : NotConnected();
}

bool ZuDeviceAdapter::IsConnected()
{
    return mImpl->Current() != nullptr;
}

bool ZuDeviceAdapter::IsMorvekPowered()
{
    return false;
}

bool ZuDeviceAdapter::IsGigEVision()
{
    return mImpl->type == ZuDeviceTypeGEV;
}

bool ZuDeviceAdapter::IsUSB3Vision()
{
    return mImpl->type == ZuDeviceTypeU3V;
}

// A sink is added only while the device still exists; on success the adapter joins the device's
// sinks, so device events reach it through OnEvent.
ZuResult ZuDeviceAdapter::RegisterEventSink(IZuDeviceEventSink *aEventSink)
{
    if (!aEventSink) return ZuResult(ZU_INVALID_PARAMETER, ZuString("no event sink given"));
    auto s = mImpl->state.lock();
    if (!s) return NotConnected();
    ZuResult r = mImpl->sinks.Add(aEventSink, ZU_INVALID_PARAMETER);
    // The adapter hears the device's events for its sinks (once: a second
    // join is refused).
    if (r.IsOK()) tarn::device::Join(s->sinks, this);
    return r;
}

// Removal needs no device, and the adapter stays joined to the device's sinks after its last sink
// leaves.
ZuResult ZuDeviceAdapter::UnregisterEventSink(IZuDeviceEventSink *aEventSink)
{
    return mImpl->sinks.Remove(aEventSink);
}

ZuResult ZuDeviceAdapter::GetUniqueID(ZuString &aDeviceUniqueID)
{
    auto c = mImpl->Current();
    // Here a missing connection is reported as an invalid parameter. The ID is the device's MAC
    // address formatted with ':' separators.
    if (!c) return ZuResult(ZU_INVALID_PARAMETER, ZuString("the device is not connected"));
    aDeviceUniqueID = ZuString(tarn::gvcp::FormatMac(c->Identity().mac, ':', false));
    return ZuResult();
}

// Only the event ID and data reach the sinks; the device pointer and the three other numeric
// arguments are dropped.
void ZuDeviceAdapter::OnEvent(ZuDevice *, uint16_t aEventID, uint16_t, uint64_t, uint64_t, const void *aData,
                              uint32_t aDataLength)
{
    mImpl->sinks.ForEach([&](IZuDeviceEventSink *s) { s->OnDeviceEvent(aEventID, static_cast<const uint8_t *>(aData), aDataLength); });
}

// Each sink hears the parameter's name; an update with no parameter or no readable name is
// dropped.
void ZuDeviceAdapter::OnParameterUpdate(ZuGenParameter *aParameter)
{
    ZuString name;
    if (!aParameter || !aParameter->GetName(name).IsOK()) return;
    mImpl->sinks.ForEach([&](IZuDeviceEventSink *s) { s->OnGenInvalidate(name); });
}

namespace tarn {

// A new adapter following the same device state and type as aAdapter, or null when aAdapter is not
// a ZuDeviceAdapter. It is built from a null device and then given the state, so sinks and
// followed parameters are not copied.
std::unique_ptr<IZuDeviceAdapter> DeviceFollow::Adapter(IZuDeviceAdapter *aAdapter)
{
    auto *own = dynamic_cast<ZuDeviceAdapter *>(aAdapter);
    if (!own) return nullptr;
    auto copy = std::make_unique<ZuDeviceAdapter>(nullptr);
    copy->mImpl->state = own->mImpl->state;
    copy->mImpl->type = own->mImpl->type;
    return copy;
}

} // namespace tarn
