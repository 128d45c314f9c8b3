/*
 * Implements the public parameter classes as thin wrappers over library nodes. Each ZuGenParameter
 * keeps its node, array, sinks and alive flag in an Impl. Most methods check for a node, forward
 * the call to it, and convert std::string results to ZuString. The typed classes reach the node
 * held by their base through GenParameterAccess. Lists keep weak handles to each parameter's alive
 * flag, so a parameter freed by its array is skipped, not handed out. Sinks hear of node changes
 * through one node callback that is registered with the first sink and removed in the destructor.
 */
#include "ParameterImpl.h"
#include "ZuResultCodes.h"
#include "tarn/genicam/Parameters.h"

#include <algorithm>

using ZU_GENAPI_NS::INode;
using ZU_GENAPI_NS::NodeInterface;
using tarn::GenParameterAccess;

namespace
{

// Wraps a code and message as a failed result.
ZuResult Failure(uint32_t aCode, const std::string &aWhy) { return ZuResult(aCode, ZuString(aWhy.c_str())); }

// Methods that need a node return ZU_NOT_INITIALIZED this way when the parameter was built with
// none.
ZuResult NoNode() { return Failure(ZU_NOT_INITIALIZED, "the parameter has no node"); }

// Copies the text and always succeeds.
ZuResult Text(const std::string &aText, ZuString &aValue)
{
    aValue = ZuString(aText);
    return ZuResult();
}

// Only read-only and read-write count as readable. NotAvailable and NotImplemented count as
// neither readable nor writable.
bool Readable(ZuGenAccessMode aM) { return aM == ZuGenAccessModeReadOnly || aM == ZuGenAccessModeReadWrite; }
bool Writable(ZuGenAccessMode aM) { return aM == ZuGenAccessModeWriteOnly || aM == ZuGenAccessModeReadWrite; }

} // namespace

// ---- List ------------------------------------------------------------------------

ZuGenParameterList::ZuGenParameterList() : mImpl(new Impl) {}
ZuGenParameterList::~ZuGenParameterList() {}

void ZuGenParameterList::Clear()
{
    // The cursor is reset too, so the next GetNext starts from the first item.
    mImpl->items.clear();
    mImpl->cursor = 0;
}

void ZuGenParameterList::Add(ZuGenParameter *aParameter)
{
    // A null item would end every walk (GetFirst/GetNext) before the items
    // after it.
    if (!aParameter) return;
    // The flag is loaded atomically, as the array may let it go concurrently. The list keeps only
    // a weak handle, which never holds the flag alive.
    mImpl->items.push_back({aParameter, std::atomic_load(&tarn::GenParameterAccess::Of(*aParameter).alive)});
    // Adding restarts any walk in progress.
    mImpl->cursor = 0;
}

// Counts expired items too, so GetItem may return null below this size.
uint32_t ZuGenParameterList::GetSize() const { return static_cast<uint32_t>(mImpl->items.size()); }

ZuGenParameter *ZuGenParameterList::GetItem(uint32_t aIndex)
{
    // Out-of-range and freed items both give null.
    return aIndex < mImpl->items.size() ? mImpl->Live(aIndex) : nullptr;
}

ZuGenParameter *ZuGenParameterList::operator[](uint32_t aIndex) { return GetItem(aIndex); }

ZuGenParameter *ZuGenParameterList::GetFirst()
{
    // Any walk restarts from the first item.
    mImpl->cursor = 0;
    return GetNext();
}

ZuGenParameter *ZuGenParameterList::GetNext()
{
    // Freed items are stepped over. Example: A live, B freed, C live. GetFirst gives A, GetNext
    // gives C, then null.
    while (mImpl->cursor < mImpl->items.size())
        if (ZuGenParameter *item = mImpl->Live(mImpl->cursor++)) return item;
    return nullptr;
}

// ---- Parameter --------------------------------------------------------------------

ZuGenParameter::ZuGenParameter(INode *aNode) : mImpl(new Impl(this, aNode)) {}

ZuGenParameter::~ZuGenParameter()
{
    Impl &d = *mImpl;
    // The callback captures the Impl by reference. It is removed before the Impl goes, so the node
    // map cannot call Notify on a destroyed one.
    if (d.node && d.callbackId) d.node->UnregisterCallback(d.callbackId);
    d.sinks.Clear();
}

void ZuGenParameter::Impl::Notify()
{
    // While updates are disabled, notifications are dropped, not queued.
    if (!updatesEnabled) return;
    sinks.ForEach([this](ZuGenEventSink *aSink) { aSink->OnParameterUpdate(self); });
}

ZuResult ZuGenParameter::GetName(ZuString &aValue) const { return mImpl->node ? Text(mImpl->node->GetName(), aValue) : NoNode(); }

ZuResult ZuGenParameter::GetCategory(ZuString &aValue) const
{
    if (!mImpl->node) return NoNode();
    INode *lC = mImpl->node->GetParentCategory();
    // A node without a parent category gives ZU_NOT_FOUND naming the node.
    if (!lC) return Failure(ZU_NOT_FOUND, "'" + mImpl->node->GetName() + "' is in no category");
    return Text(lC->GetName(), aValue);
}

ZuResult ZuGenParameter::GetToolTip(ZuString &aValue) const { return mImpl->node ? Text(mImpl->node->GetToolTip(), aValue) : NoNode(); }
ZuResult ZuGenParameter::GetDescription(ZuString &aValue) const { return mImpl->node ? Text(mImpl->node->GetDescription(), aValue) : NoNode(); }
ZuResult ZuGenParameter::GetDisplayName(ZuString &aValue) const { return mImpl->node ? Text(mImpl->node->GetDisplayName(), aValue) : NoNode(); }

ZuResult ZuGenParameter::ToString(ZuString &aValue) const
{
    if (!mImpl->node) return NoNode();
    std::string lT;
    ZuResult lR = mImpl->node->ToString(lT);
    // On failure aValue is left as it was.
    if (lR.IsOK()) aValue = ZuString(lT);
    return lR;
}

ZuResult ZuGenParameter::FromString(const ZuString &aValue)
{
    if (!mImpl->node) return NoNode();
    return mImpl->node->FromString(aValue.Narrow());
}

ZuResult ZuGenParameter::GetType(ZuGenType &aType) const
{
    if (!mImpl->node) return NoNode();
    // Interfaces without a public type, such as categories, give ZuGenTypeUndefined and still
    // succeed.
    switch (mImpl->node->GetInterface()) {
    case NodeInterface::Integer: aType = ZuGenTypeInteger; break;
    case NodeInterface::Float: aType = ZuGenTypeFloat; break;
    case NodeInterface::Enumeration: aType = ZuGenTypeEnum; break;
    case NodeInterface::Boolean: aType = ZuGenTypeBoolean; break;
    case NodeInterface::Command: aType = ZuGenTypeCommand; break;
    case NodeInterface::String: aType = ZuGenTypeString; break;
    case NodeInterface::Register: aType = ZuGenTypeRegister; break;
    default: aType = ZuGenTypeUndefined; break;
    }
    return ZuResult();
}

ZuResult ZuGenParameter::GetNameSpace(ZuGenNameSpace &aNameSpace) const
{
    if (!mImpl->node) return NoNode();
    aNameSpace = mImpl->node->GetNameSpace();
    return ZuResult();
}

ZuResult ZuGenParameter::GetVisibility(ZuGenVisibility &aVisibility) const
{
    if (!mImpl->node) return NoNode();
    aVisibility = mImpl->node->GetVisibility();
    return ZuResult();
}

ZuResult ZuGenParameter::IsValueCached(bool &aFlag) const
{
    // Flags start false, so a NoNode failure leaves false. Any caching mode other than none counts
    // as cached.
    aFlag = false;
    if (!mImpl->node) return NoNode();
    aFlag = mImpl->node->GetCachingMode() != ZuGenCacheNone;
    return ZuResult();
}

ZuResult ZuGenParameter::IsPersistent(bool &aFlag) const
{
    aFlag = false;
    if (!mImpl->node) return NoNode();
    // Persistence is answered by the same node query as IsStreamable.
    aFlag = mImpl->node->IsStreamable();
    return ZuResult();
}

ZuResult ZuGenParameter::IsImplemented(bool &aFlag) const
{
    aFlag = false;
    if (!mImpl->node) return NoNode();
    aFlag = mImpl->node->GetAccessMode() != ZuGenAccessModeNotImplemented;
    return ZuResult();
}

ZuResult ZuGenParameter::IsAvailable(bool &aFlag) const
{
    aFlag = false;
    if (!mImpl->node) return NoNode();
    ZuGenAccessMode lM = mImpl->node->GetAccessMode();
    // A write-only node counts as available.
    aFlag = lM != ZuGenAccessModeNotImplemented && lM != ZuGenAccessModeNotAvailable;
    return ZuResult();
}

ZuResult ZuGenParameter::IsWritable(bool &aFlag) const
{
    aFlag = false;
    if (!mImpl->node) return NoNode();
    aFlag = Writable(mImpl->node->GetAccessMode());
    return ZuResult();
}

ZuResult ZuGenParameter::IsReadable(bool &aFlag) const
{
    aFlag = false;
    if (!mImpl->node) return NoNode();
    aFlag = Readable(mImpl->node->GetAccessMode());
    return ZuResult();
}

ZuResult ZuGenParameter::IsStreamable(bool &aFlag) const
{
    aFlag = false;
    if (!mImpl->node) return NoNode();
    aFlag = mImpl->node->IsStreamable();
    return ZuResult();
}

ZuResult ZuGenParameter::IsSelector(bool &aFlag) const
{
    aFlag = false;
    if (!mImpl->node) return NoNode();
    // True when the node selects at least one other node.
    aFlag = !mImpl->node->GetSelectedNodes().empty();
    return ZuResult();
}

ZuResult ZuGenParameter::IsVisible(ZuGenVisibility aVisibility, bool &aFlag) const
{
    aFlag = false;
    if (!mImpl->node) return NoNode();
    // Compares levels by number: visible when the node's level is at or below the one asked.
    aFlag = static_cast<int32_t>(mImpl->node->GetVisibility()) <= static_cast<int32_t>(aVisibility);
    return ZuResult();
}

ZuResult ZuGenParameter::GetSelectedParameters(ZuGenParameterList &aList) const
{
    // The list is cleared first, so a failure leaves it empty. Selected nodes without a parameter
    // in the array are skipped.
    aList.Clear();
    if (!mImpl->node || !mImpl->array) return NoNode();
    for (INode *lN : mImpl->node->GetSelectedNodes())
        if (ZuGenParameter *lP = mImpl->array->Get(ZuString(lN->GetName()))) aList.Add(lP);
    return ZuResult();
}

ZuResult ZuGenParameter::GetSelectingParameters(ZuGenParameterList &aList) const
{
    aList.Clear();
    if (!mImpl->node || !mImpl->array) return NoNode();
    for (INode *lN : mImpl->node->GetSelectingNodes())
        if (ZuGenParameter *lP = mImpl->array->Get(ZuString(lN->GetName()))) aList.Add(lP);
    return ZuResult();
}

ZuResult ZuGenParameter::RegisterEventSink(ZuGenEventSink *aEventSink)
{
    auto &d = *mImpl;
    // A null sink gives ZU_INVALID_PARAMETER. A missing node gives NoNode.
    if (!aEventSink || !d.node) return aEventSink ? NoNode() : Failure(ZU_INVALID_PARAMETER, "no event sink given");
    if (!d.callbackId.load()) {
        // Outside the sinks' lock: the node map delivers under its own.
        int lId = d.node->RegisterCallback([&d](INode *) { d.Notify(); });
        int lNone = 0;
        // When two calls race, both register, and the loser removes its own callback, so only one
        // stays.
        if (!d.callbackId.compare_exchange_strong(lNone, lId)) d.node->UnregisterCallback(lId);
    }
    // Registered already: stays so.
    d.sinks.Add(aEventSink);
    return ZuResult();
}

ZuResult ZuGenParameter::UnregisterEventSink(ZuGenEventSink *aRegisteredSink)
{
    // The node callback stays registered after the last sink goes. Notify then finds no sinks.
    return mImpl->sinks.Remove(aRegisteredSink);
}

INode *ZuGenParameter::GetNode() { return mImpl->node; }
bool ZuGenParameter::GetUpdatesEnabled() { return mImpl->updatesEnabled; }
// Changes only whether Notify forwards. The node callback is left in place.
void ZuGenParameter::SetUpdatesEnabled(bool aEnabled) { mImpl->updatesEnabled = aEnabled; }

// ---- Typed kinds ------------------------------------------------------------------

// The kinds reach the node their base holds through the library's access to it.
#define TARN_NODE_OR_FAIL()                                \
    INode *const lNode = GenParameterAccess::Node(*this); \
    if (!lNode) return NoNode()

// The typed methods forward to the node's matching call and return its result unchanged. Nothing
// is checked here beyond the node's presence.
ZuResult ZuGenInteger::SetValue(int64_t aValue) { TARN_NODE_OR_FAIL(); return lNode->SetIntValue(aValue); }
ZuResult ZuGenInteger::GetValue(int64_t &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetIntValue(aValue); }
ZuResult ZuGenInteger::GetMin(int64_t &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetIntMin(aValue); }
ZuResult ZuGenInteger::GetMax(int64_t &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetIntMax(aValue); }
ZuResult ZuGenInteger::GetIncrement(int64_t &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetIntInc(aValue); }

ZuResult ZuGenInteger::GetRepresentation(ZuGenRepresentation &aRepresentation) const
{
    TARN_NODE_OR_FAIL();
    aRepresentation = lNode->GetRepresentation();
    return ZuResult();
}

ZuResult ZuGenInteger::GetUnit(ZuString &aValue) const { TARN_NODE_OR_FAIL(); return Text(lNode->GetUnit(), aValue); }

ZuResult ZuGenFloat::SetValue(double aValue) { TARN_NODE_OR_FAIL(); return lNode->SetFloatValue(aValue); }
ZuResult ZuGenFloat::GetValue(double &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetFloatValue(aValue); }
ZuResult ZuGenFloat::GetMin(double &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetFloatMin(aValue); }
ZuResult ZuGenFloat::GetMax(double &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetFloatMax(aValue); }

ZuResult ZuGenFloat::GetRepresentation(ZuGenRepresentation &aRepresentation) const
{
    TARN_NODE_OR_FAIL();
    aRepresentation = lNode->GetRepresentation();
    return ZuResult();
}

ZuResult ZuGenFloat::GetUnit(ZuString &aValue) const { TARN_NODE_OR_FAIL(); return Text(lNode->GetUnit(), aValue); }

ZuResult ZuGenBoolean::SetValue(bool aValue) { TARN_NODE_OR_FAIL(); return lNode->SetBoolValue(aValue); }

ZuResult ZuGenBoolean::GetValue(bool &aValue) const
{
    // False is set first, so a failure leaves false.
    aValue = false;
    TARN_NODE_OR_FAIL();
    return lNode->GetBoolValue(aValue);
}

ZuResult ZuGenCommand::Execute() { TARN_NODE_OR_FAIL(); return lNode->Execute(); }

ZuResult ZuGenCommand::IsDone(bool &aDone)
{
    // Starts false, so a failure reports not done.
    aDone = false;
    TARN_NODE_OR_FAIL();
    return lNode->IsDone(aDone);
}

ZuResult ZuGenString::SetValue(const ZuString &aValue) { TARN_NODE_OR_FAIL(); return lNode->SetStringValue(aValue.Narrow()); }

ZuResult ZuGenString::GetValue(ZuString &aValue) const
{
    TARN_NODE_OR_FAIL();
    std::string lT;
    ZuResult lR = lNode->GetStringValue(lT);
    // aValue changes only on success.
    if (lR.IsOK()) aValue = ZuString(lT);
    return lR;
}

ZuResult ZuGenString::GetMaxLength(int64_t &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetStringMaxLength(aValue); }

// The length is passed through to the node as given.
ZuResult ZuGenRegister::Get(uint8_t *aData, int64_t aLength) const { TARN_NODE_OR_FAIL(); return lNode->GetRegister(aData, aLength); }
ZuResult ZuGenRegister::Set(const uint8_t *aData, int64_t aLength) { TARN_NODE_OR_FAIL(); return lNode->SetRegister(aData, aLength); }
ZuResult ZuGenRegister::GetLength(int64_t &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetRegisterLength(aValue); }

// ---- Enumeration ------------------------------------------------------------------

ZuGenEnum::ZuGenEnum(INode *aNode) : ZuGenParameter(aNode)
{
    auto &lEntries = GenParameterAccess::Of(*this).entries;
    // Entries are wrapped once, at construction, in the node's order. Later lookups pair them by
    // position with the node's current entries.
    for (INode *lE : aNode->GetEntries()) lEntries.push_back(GenParameterAccess::MakeEntry(lE));
}

ZuResult ZuGenEnum::SetValue(int64_t aValue) { TARN_NODE_OR_FAIL(); return lNode->SetIntValue(aValue); }
ZuResult ZuGenEnum::SetValue(const ZuString &aValue) { TARN_NODE_OR_FAIL(); return lNode->SetEntryByName(aValue.Narrow()); }
ZuResult ZuGenEnum::GetValue(int64_t &aValue) const { TARN_NODE_OR_FAIL(); return lNode->GetIntValue(aValue); }

ZuResult ZuGenEnum::GetValue(ZuString &aValue) const
{
    TARN_NODE_OR_FAIL();
    INode *lE = nullptr;
    ZuResult lR = lNode->GetEntry(lE);
    // The current entry's symbolic name is assigned only on success.
    if (lR.IsOK()) aValue = ZuString(lE->GetSymbolic());
    return lR;
}

ZuResult ZuGenEnum::GetEntriesCount(int64_t &aValue) const
{
    // Counts the wrappers made at construction and needs no node.
    aValue = static_cast<int64_t>(GenParameterAccess::Of(*this).entries.size());
    return ZuResult();
}

ZuResult ZuGenEnum::GetEntryByIndex(int64_t aIndex, const ZuGenEnumEntry **aEntry) const
{
    if (!aEntry) return Failure(ZU_INVALID_PARAMETER, "no place for the entry");
    *aEntry = nullptr;
    const auto &lEntries = GenParameterAccess::Of(*this).entries;
    // Example: with 3 entries, index 3 or -1 fails with ZU_INVALID_PARAMETER.
    if (aIndex < 0 || static_cast<uint64_t>(aIndex) >= lEntries.size())
        return Failure(ZU_INVALID_PARAMETER, "entry index " + std::to_string(aIndex) + " is out of range");
    *aEntry = lEntries[static_cast<size_t>(aIndex)].get();
    return ZuResult();
}

ZuResult ZuGenEnum::GetEntryByName(const ZuString &aName, const ZuGenEnumEntry **aEntry) const
{
    if (!aEntry) return Failure(ZU_INVALID_PARAMETER, "no place for the entry");
    *aEntry = nullptr;
    TARN_NODE_OR_FAIL();
    const auto &lEntries = GenParameterAccess::Of(*this).entries;
    std::string lName = aName.Narrow();
    std::vector<INode *> lNodes = lNode->GetEntries();
    // Stops at the shorter of the two lists. The first exact match on the narrowed name wins.
    for (size_t lI = 0; lI < lNodes.size() && lI < lEntries.size(); ++lI)
        if (lNodes[lI]->GetSymbolic() == lName) {
            *aEntry = lEntries[lI].get();
            return ZuResult();
        }
    return Failure(ZU_NOT_FOUND, "no entry '" + lName + "'");
}

ZuResult ZuGenEnum::GetEntryByValue(int64_t aValue, const ZuGenEnumEntry **aEntry) const
{
    if (!aEntry) return Failure(ZU_INVALID_PARAMETER, "no place for the entry");
    *aEntry = nullptr;
    TARN_NODE_OR_FAIL();
    const auto &lEntries = GenParameterAccess::Of(*this).entries;
    std::vector<INode *> lNodes = lNode->GetEntries();
    for (size_t lI = 0; lI < lNodes.size() && lI < lEntries.size(); ++lI) {
        int64_t lV = 0;
        // Entries whose value cannot be read are skipped. The first match wins.
        if (lNodes[lI]->GetEntryValue(lV).IsOK() && lV == aValue) {
            *aEntry = lEntries[lI].get();
            return ZuResult();
        }
    }
    return Failure(ZU_NOT_FOUND, "no entry with the value " + std::to_string(aValue));
}

// Entry methods use mNode directly, with no presence check.
ZuResult ZuGenEnumEntry::GetValue(int64_t &aValue) const { return mNode->GetEntryValue(aValue); }
ZuResult ZuGenEnumEntry::GetName(ZuString &aValue) const { return Text(mNode->GetSymbolic(), aValue); }
ZuResult ZuGenEnumEntry::GetToolTip(ZuString &aValue) const { return Text(mNode->GetToolTip(), aValue); }
ZuResult ZuGenEnumEntry::GetDescription(ZuString &aValue) const { return Text(mNode->GetDescription(), aValue); }
ZuResult ZuGenEnumEntry::GetDisplayName(ZuString &aValue) const { return Text(mNode->GetDisplayName(), aValue); }

ZuResult ZuGenEnumEntry::GetVisibility(ZuGenVisibility &aVisibility) const
{
    aVisibility = mNode->GetVisibility();
    return ZuResult();
}

ZuResult ZuGenEnumEntry::GetNameSpace(ZuGenNameSpace &aNameSpace) const
{
    aNameSpace = mNode->GetNameSpace();
    return ZuResult();
}

ZuResult ZuGenEnumEntry::IsVisible(ZuGenVisibility aVisibility, bool &aFlag) const
{
    // Same numeric level comparison as ZuGenParameter::IsVisible.
    aFlag = static_cast<int32_t>(mNode->GetVisibility()) <= static_cast<int32_t>(aVisibility);
    return ZuResult();
}

ZuResult ZuGenEnumEntry::IsAvailable(bool &aFlag) const
{
    // Availability comes from the entry node's own answer, not from its access mode.
    aFlag = mNode->IsEntryAvailable();
    return ZuResult();
}

// ---- Category ---------------------------------------------------------------------

ZuResult ZuGenCategory::GetName(ZuString &aValue) const { return Text(mNode->GetName(), aValue); }
// Category methods use mNode directly, with no presence check.
ZuResult ZuGenCategory::GetToolTip(ZuString &aValue) const { return Text(mNode->GetToolTip(), aValue); }
ZuResult ZuGenCategory::GetDescription(ZuString &aValue) const { return Text(mNode->GetDescription(), aValue); }
ZuResult ZuGenCategory::GetDisplayName(ZuString &aValue) const { return Text(mNode->GetDisplayName(), aValue); }

ZuResult ZuGenCategory::GetNameSpace(ZuGenNameSpace &aNameSpace) const
{
    aNameSpace = mNode->GetNameSpace();
    return ZuResult();
}

ZuResult ZuGenCategory::GetVisibility(ZuGenVisibility &aVisibility) const
{
    aVisibility = mNode->GetVisibility();
    return ZuResult();
}

ZuResult ZuGenCategory::IsVisible(ZuGenVisibility aVisibility, bool &aFlag) const
{
    aFlag = static_cast<int32_t>(mNode->GetVisibility()) <= static_cast<int32_t>(aVisibility);
    return ZuResult();
}

ZuResult ZuGenCategory::IsImplemented(bool &aFlag) const
{
    // Anything but NotImplemented counts as implemented.
    aFlag = mNode->GetAccessMode() != ZuGenAccessModeNotImplemented;
    return ZuResult();
}

INode *ZuGenCategory::GetNode() { return mNode; }
