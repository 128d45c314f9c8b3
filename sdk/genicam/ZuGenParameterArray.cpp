/*
 * Turns a loaded device description into a set of typed parameters that can be looked up by index
 * or name. A loader parses the description into a node map. Adopt then clears the old state and
 * walks every node. Category nodes go into their own list. Every other node is wrapped by Make in
 * a parameter class chosen by its interface, or skipped. The typed getters and setters find the
 * parameter and call it, or return a not-found result naming the expected kind. Clear tears
 * everything down in a fixed order so nothing outlives what it points at. The state stack saves a
 * feature's text before each set and writes the saved texts back in reverse when it is destroyed.
 */
#include "ParameterImpl.h"
#include "ZuResultCodes.h"
#include "tarn/genicam/Parameters.h"
#include "tarn/Holds.h"

using ZU_GENAPI_NS::INode;
using ZU_GENAPI_NS::INodeMap;
using ZU_GENAPI_NS::NodeInterface;
using tarn::GenParameterAccess;

namespace
{

// Packs a result code and a message into a ZuResult, passing the message through as a ZuString.
ZuResult Failure(uint32_t aCode, const std::string &aWhy) { return ZuResult(aCode, ZuString(aWhy.c_str())); }

// Builds the not-found message, so Missing("Gain", "integer") yields "no integer feature 'Gain'"
// with ZU_NOT_FOUND.
ZuResult Missing(const ZuString &aName, const char *aKind)
{
    return Failure(ZU_NOT_FOUND, std::string("no ") + aKind + " feature '" + aName.Narrow() + "'");
}

} // namespace

// Returns an empty Owned for Category and EnumEntry nodes, and Adopt skips those. Interfaces not
// listed here fall back to the plain ZuGenParameter.
GenParameterAccess::Owned GenParameterAccess::Make(INode *aNode, ZuGenParameterArray *aArray)
{
    Owned lP;
    switch (aNode->GetInterface()) {
    case NodeInterface::Category:
    case NodeInterface::EnumEntry: return lP;
    case NodeInterface::Integer: lP.reset(new ZuGenInteger(aNode)); break;
    case NodeInterface::Float: lP.reset(new ZuGenFloat(aNode)); break;
    case NodeInterface::Enumeration: lP.reset(new ZuGenEnum(aNode)); break;
    case NodeInterface::Boolean: lP.reset(new ZuGenBoolean(aNode)); break;
    case NodeInterface::Command: lP.reset(new ZuGenCommand(aNode)); break;
    case NodeInterface::String: lP.reset(new ZuGenString(aNode)); break;
    case NodeInterface::Register: lP.reset(new ZuGenRegister(aNode)); break;
    default: lP.reset(new ZuGenParameter(aNode)); break;
    }
    // Only reached with a non-null parameter, since the null cases returned above; the
    // back-pointer to the owning array is set here for every created parameter.
    lP->mImpl->array = aArray;
    return lP;
}

ZuGenParameterArray::ZuGenParameterArray() : mImpl(new Impl) {}

// The lenders are told before Clear runs, so they hear of the array while its contents still
// exist.
ZuGenParameterArray::~ZuGenParameterArray()
{
    // Lent to the bindings (a device's or stream's parameters).
    tarn::Lent::Goes(this);
    mImpl->Clear();
}

// The order matters. Alive flags are reset first, then lenders are told, then name indexes are
// dropped before the objects they point into. Parameters go before the map whose nodes they refer
// to, and the attachment owner goes after the map.
void ZuGenParameterArray::Impl::Clear()
{
    // Lent to the bindings by the array's getters (a parameter with its
    // node and entries).
    if (map) tarn::Lent::Goes(map.get());
    // Collects each parameter's address for the hold release that runs after the parameters are
    // destroyed.
    std::vector<const void *> lGone;
    // No list hands a parameter out once its end is told.
    for (const auto &p : parameters) std::atomic_store(&GenParameterAccess::Of(*p).alive, std::shared_ptr<const bool>());
    for (const auto &p : parameters) {
        tarn::Lent::Goes(p.get());
        // dynamic_cast to const void* gives the address of the most-derived object, so the key is
        // the same whatever base pointer was used to register holds.
        lGone.push_back(dynamic_cast<const void *>(p.get()));
    }
    for (const auto &c : categories) tarn::Lent::Goes(c.get());
    // Parameters first: they unregister from nodes of the map.
    byName.clear();
    parameters.clear();
    // What the bindings held for them (their sinks) goes once they have.
    for (const void *p : lGone) tarn::Holds::DropOwner(p);
    categoriesByName.clear();
    categories.clear();
    // The map is released only after every parameter that refers to its nodes is gone.
    map.reset();
    // Dropped last, so an attached buffer's owner outlives the map that pointed at it.
    attachmentOwner.reset();
}

// Parses an XML description, and Adopt installs the resulting map. Both the success and the
// failure case go through Adopt.
ZuResult tarn::LoadDescription(ZuGenParameterArray &aArray, const char *aXml, size_t aLength, ZU_GENAPI_NS::IPort *aPort)
{
    std::unique_ptr<INodeMap> lMap;
    ZuResult lR = ZU_GENAPI_NS::LoadNodeMap(aXml, aLength, aPort, lMap);
    return GenParameterAccess::Of(aArray).Adopt(lR, lMap, &aArray);
}

ZuResult tarn::LoadZippedDescription(ZuGenParameterArray &aArray, const uint8_t *aZip, size_t aLength,
                                     ZU_GENAPI_NS::IPort *aPort)
{
    std::unique_ptr<INodeMap> lMap;
    ZuResult lR = ZU_GENAPI_NS::LoadNodeMapFromZip(aZip, aLength, aPort, lMap);
    return GenParameterAccess::Of(aArray).Adopt(lR, lMap, &aArray);
}

ZuResult tarn::LoadDescriptionFromUrl(ZuGenParameterArray &aArray, const std::string &aUrl, ZU_GENAPI_NS::IPort *aPort)
{
    std::unique_ptr<INodeMap> lMap;
    ZuResult lR = ZU_GENAPI_NS::LoadNodeMapFromUrl(aUrl, aPort, lMap);
    return GenParameterAccess::Of(aArray).Adopt(lR, lMap, &aArray);
}

// Clear runs even when the load failed, so a failed load leaves the array empty rather than
// keeping the previous description. If two non-category nodes share a name, both stay in
// parameters and count toward GetCount, but byName keeps only the later one.
ZuResult ZuGenParameterArray::Impl::Adopt(ZuResult aResult, std::unique_ptr<INodeMap> &aMap, ZuGenParameterArray *aOwner)
{
    Clear();
    if (!aResult.IsOK()) return aResult;
    map = std::move(aMap);
    for (size_t lI = 0; lI < map->GetNodeCount(); ++lI) {
        INode *lN = map->GetNodeByIndex(lI);
        if (lN->GetInterface() == NodeInterface::Category) {
            categories.push_back(GenParameterAccess::MakeCategory(lN));
            categoriesByName[lN->GetName()] = categories.back().get();
            continue;
        }
        GenParameterAccess::Owned lP = GenParameterAccess::Make(lN, aOwner);
        // EnumEntry nodes come back empty from Make and are neither counted nor findable.
        if (!lP) continue;
        byName[lN->GetName()] = lP.get();
        parameters.push_back(std::move(lP));
    }
    return aResult;
}

// The name is narrowed to compare with the stored keys; an unknown name gives nullptr.
ZuGenParameter *ZuGenParameterArray::Impl::Find(const ZuString &aName) const
{
    auto lIt = byName.find(aName.Narrow());
    return lIt == byName.end() ? nullptr : lIt->second;
}

// Counts parameters only; categories and skipped nodes are not included.
uint32_t ZuGenParameterArray::GetCount() const { return static_cast<uint32_t>(mImpl->parameters.size()); }

// An index at or past the count yields nullptr rather than failing.
ZuGenParameter *ZuGenParameterArray::Get(uint32_t aIndex)
{
    return aIndex < mImpl->parameters.size() ? mImpl->parameters[aIndex].get() : nullptr;
}

ZuGenParameter *ZuGenParameterArray::Get(const ZuString &aName) { return mImpl->Find(aName); }

ZuGenParameter *ZuGenParameterArray::operator[](uint32_t aIndex) { return Get(aIndex); }
ZuGenParameter *ZuGenParameterArray::operator[](const ZuString &aName) { return Get(aName); }

// The kinds by name: a parameter's class follows its node's interface (GenParameterAccess::Make).
#define TARN_KIND_BY_NAME(Kind, Interface)                                           \
    ZuGen##Kind *ZuGenParameterArray::Get##Kind(const ZuString &aName)               \
    {                                                                                \
        return GenParameterAccess::As<ZuGen##Kind>(Get(aName), NodeInterface::Interface); \
    }
// Each expansion defines Get<Kind>(name), which looks the name up and passes the result to
// GenParameterAccess::As along with the node interface that kind maps to.
TARN_KIND_BY_NAME(Integer, Integer)
TARN_KIND_BY_NAME(Float, Float)
TARN_KIND_BY_NAME(Enum, Enumeration)
TARN_KIND_BY_NAME(Boolean, Boolean)
TARN_KIND_BY_NAME(Command, Command)
TARN_KIND_BY_NAME(String, String)
TARN_KIND_BY_NAME(Register, Register)
#undef TARN_KIND_BY_NAME

ZuResult ZuGenParameterArray::GetIntegerValue(const ZuString &aName, int64_t &aValue)
{
    // A null from GetInteger is reported as a missing integer feature, and aValue is left as the
    // caller passed it.
    ZuGenInteger *lP = GetInteger(aName);
    return lP ? lP->GetValue(aValue) : Missing(aName, "integer");
}

namespace
{

// Carries the parameter in, and the value and result out, through the single void* context that
// ReadWithoutWaiting hands to its callback.
struct HeldIntegerRead
{
    ZuGenInteger *parameter;
    int64_t value;
    ZuResult result;
};

} // namespace

// Returns true once there is an answer in aResult: either a missing feature or a read that ran.
// Returns false when ReadWithoutWaiting declines, leaving aValue and aResult untouched.
// Dereferencing map is sound here because any parameter found came from a loaded map.
bool tarn::TryIntegerValueWithoutWaiting(ZuGenParameterArray &aArray, const ZuString &aName, int64_t &aValue,
                                         ZuResult &aResult)
{
    ZuGenInteger *lP = aArray.GetInteger(aName);
    if (!lP) {
        aResult = Missing(aName, "integer");
        return true;
    }
    // Starts from the caller's value, so a read that does not write leaves aValue unchanged.
    HeldIntegerRead lRead{lP, aValue, ZuResult()};
    auto lReadIt = [](void *aContext) {
        auto *lR = static_cast<HeldIntegerRead *>(aContext);
        lR->result = lR->parameter->GetValue(lR->value);
    };
    if (!GenParameterAccess::Of(aArray).map->ReadWithoutWaiting(lReadIt, &lRead)) return false;
    aValue = lRead.value;
    aResult = lRead.result;
    return true;
}

ZuResult ZuGenParameterArray::GetFloatValue(const ZuString &aName, double &aValue)
{
    ZuGenFloat *lP = GetFloat(aName);
    return lP ? lP->GetValue(aValue) : Missing(aName, "float");
}

ZuResult ZuGenParameterArray::GetBooleanValue(const ZuString &aName, bool &aValue)
{
    // Unlike the other getters, this one resets the output first, so a missing feature leaves
    // aValue false.
    aValue = false;
    ZuGenBoolean *lP = GetBoolean(aName);
    return lP ? lP->GetValue(aValue) : Missing(aName, "boolean");
}

ZuResult ZuGenParameterArray::GetStringValue(const ZuString &aName, ZuString &aValue)
{
    ZuGenString *lP = GetString(aName);
    return lP ? lP->GetValue(aValue) : Missing(aName, "string");
}

ZuResult ZuGenParameterArray::GetEnumValue(const ZuString &aName, ZuString &aValue)
{
    ZuGenEnum *lP = GetEnum(aName);
    return lP ? lP->GetValue(aValue) : Missing(aName, "enumeration");
}

ZuResult ZuGenParameterArray::GetEnumValue(const ZuString &aName, int64_t &aValue)
{
    ZuGenEnum *lP = GetEnum(aName);
    return lP ? lP->GetValue(aValue) : Missing(aName, "enumeration");
}

ZuResult ZuGenParameterArray::SetIntegerValue(const ZuString &aName, int64_t aValue)
{
    ZuGenInteger *lP = GetInteger(aName);
    return lP ? lP->SetValue(aValue) : Missing(aName, "integer");
}

ZuResult ZuGenParameterArray::SetFloatValue(const ZuString &aName, double aValue)
{
    ZuGenFloat *lP = GetFloat(aName);
    return lP ? lP->SetValue(aValue) : Missing(aName, "float");
}

ZuResult ZuGenParameterArray::SetBooleanValue(const ZuString &aName, bool aValue)
{
    ZuGenBoolean *lP = GetBoolean(aName);
    return lP ? lP->SetValue(aValue) : Missing(aName, "boolean");
}

ZuResult ZuGenParameterArray::SetStringValue(const ZuString &aName, const ZuString &aText)
{
    ZuGenString *lP = GetString(aName);
    return lP ? lP->SetValue(aText) : Missing(aName, "string");
}

ZuResult ZuGenParameterArray::SetEnumValue(const ZuString &aName, const ZuString &aText)
{
    ZuGenEnum *lP = GetEnum(aName);
    return lP ? lP->SetValue(aText) : Missing(aName, "enumeration");
}

ZuResult ZuGenParameterArray::SetEnumValue(const ZuString &aName, int64_t aValue)
{
    ZuGenEnum *lP = GetEnum(aName);
    return lP ? lP->SetValue(aValue) : Missing(aName, "enumeration");
}

ZuResult ZuGenParameterArray::ExecuteCommand(const ZuString &aName)
{
    ZuGenCommand *lP = GetCommand(aName);
    return lP ? lP->Execute() : Missing(aName, "command");
}

// The maximum is read only after the minimum succeeded; on a failed minimum, aMax is untouched and
// the minimum's result is returned.
ZuResult ZuGenParameterArray::GetIntegerRange(const ZuString &aName, int64_t &aMin, int64_t &aMax)
{
    ZuGenInteger *lP = GetInteger(aName);
    if (!lP) return Missing(aName, "integer");
    ZuResult lR = lP->GetMin(aMin);
    return lR.IsOK() ? lP->GetMax(aMax) : lR;
}

ZuResult ZuGenParameterArray::GetFloatRange(const ZuString &aName, double &aMin, double &aMax)
{
    ZuGenFloat *lP = GetFloat(aName);
    if (!lP) return Missing(aName, "float");
    ZuResult lR = lP->GetMin(aMin);
    return lR.IsOK() ? lP->GetMax(aMax) : lR;
}

// Without a loaded map this does nothing and still reports success.
ZuResult ZuGenParameterArray::InvalidateCache()
{
    if (mImpl->map) mImpl->map->InvalidateNodes();
    return ZuResult();
}

ZuResult ZuGenParameterArray::Poll()
{
    // Passes -1 to the map's Poll.
    if (mImpl->map) mImpl->map->Poll(-1);
    return ZuResult();
}

// A negative elapsed time is clamped, so -5 ms is passed to Poll as 0.
ZuResult tarn::PollElapsed(ZuGenParameterArray &aArray, int64_t aElapsedMs)
{
    auto &d = GenParameterAccess::Of(aArray);
    if (d.map) d.map->Poll(aElapsedMs < 0 ? 0 : aElapsedMs);
    return ZuResult();
}

// The affected list is cleared before anything else, so it is empty even when no description is
// loaded. Nodes the map reports are matched back to parameters by name; nodes without a parameter,
// such as categories, are skipped. The map's result is returned even when the list was filled.
ZuResult tarn::DeliverEvent(ZuGenParameterArray &aArray, uint64_t aEventID, const uint8_t *aData, size_t aLength,
                            ZuGenParameterList *aAffected)
{
    auto &d = GenParameterAccess::Of(aArray);
    if (aAffected) aAffected->Clear();
    if (!d.map) return Failure(ZU_NOT_INITIALIZED, "no description is loaded");
    std::vector<INode *> lNodes;
    ZuResult lR = d.map->DeliverEvent(aEventID, aData, aLength, &lNodes);
    if (aAffected)
        for (INode *lN : lNodes) {
            auto lIt = d.byName.find(lN->GetName());
            if (lIt != d.byName.end()) aAffected->Add(lIt->second);
        }
    return lR;
}

uint32_t ZuGenParameterArray::GetCategoryCount() const { return static_cast<uint32_t>(mImpl->categories.size()); }

ZuGenCategory *ZuGenParameterArray::GetCategory(uint32_t aIndex)
{
    return aIndex < mImpl->categories.size() ? mImpl->categories[aIndex].get() : nullptr;
}

ZuGenCategory *ZuGenParameterArray::GetCategory(const ZuString &aName)
{
    auto lIt = mImpl->categoriesByName.find(aName.Narrow());
    return lIt == mImpl->categoriesByName.end() ? nullptr : lIt->second;
}

ZU_GENAPI_NS::INodeMap *ZuGenParameterArray::GetNodeMap() { return mImpl->map.get(); }

// Reports not-implemented until a description is loaded.
ZuGenAccessMode ZuGenParameterArray::GetAccessMode() const
{
    return mImpl->map ? mImpl->map->GetPortAccessMode() : ZuGenAccessModeNotImplemented;
}

ZuResult ZuGenParameterArray::AttachDataChunks(uint8_t *aBuffer, uint32_t aBufferLength)
{
    // The previous owner goes only once the map no longer points at it.
    std::shared_ptr<void> lPrevious = std::move(mImpl->attachmentOwner);
    // Even on this failure, the previous owner has already been taken out and is released on
    // return.
    if (!mImpl->map) return Failure(ZU_NOT_INITIALIZED, "no description is loaded");
    return mImpl->map->AttachDataChunks(aBuffer, aBufferLength);
}

// Keeps the owner only if the map is attached to exactly aData, so an owner offered for a buffer
// that is no longer attached is dropped at once.
void tarn::KeepAttachment(ZuGenParameterArray &aArray, const void *aData, std::shared_ptr<void> aOwner)
{
    auto &d = GenParameterAccess::Of(aArray);
    if (d.map && aData && d.map->GetAttachedChunks() == aData) d.attachmentOwner = std::move(aOwner);
}

ZuResult ZuGenParameterArray::DetachDataChunks()
{
    // Same pattern as attaching: the old owner lives until after the map has let go of its buffer.
    std::shared_ptr<void> lPrevious = std::move(mImpl->attachmentOwner);
    if (!mImpl->map) return Failure(ZU_NOT_INITIALIZED, "no description is loaded");
    return mImpl->map->DetachDataChunks();
}

// ---- State stack ------------------------------------------------------------------

ZuGenStateStack::ZuGenStateStack(ZuGenParameterArray *aArray) : mImpl(new Impl) { mImpl->array = aArray; }

// Restores in reverse, so a feature set twice returns to its oldest value. For example, Gain 1 set
// to 2 then 3 saves (Gain,1),(Gain,2); restoring writes 2, then 1. Names that no longer resolve
// are skipped, and restore results are ignored.
ZuGenStateStack::~ZuGenStateStack()
{
    Impl &d = *mImpl;
    if (!d.array) return;
    for (auto lIt = d.saved.rbegin(); lIt != d.saved.rend(); ++lIt)
        if (ZuGenParameter *lP = d.array->Get(ZuString(lIt->first))) lP->FromString(ZuString(lIt->second));
}

// Stores aOwner in the stack's state, where it stays until that state is destroyed.
void tarn::KeepArray(ZuGenStateStack &aStack, std::shared_ptr<void> aOwner)
{
    GenParameterAccess::Of(aStack).arrayOwner = std::move(aOwner);
}

// Saves the feature's current text under its name. Nothing is saved if ToString fails, and that
// result is returned.
ZuResult ZuGenStateStack::Impl::Remember(const ZuString &aName)
{
    if (!array) return Failure(ZU_NOT_INITIALIZED, "the state stack has no parameter array");
    ZuGenParameter *lP = array->Get(aName);
    if (!lP) return Failure(ZU_NOT_FOUND, "no feature '" + aName.Narrow() + "'");
    ZuString lText;
    ZuResult lR = lP->ToString(lText);
    if (lR.IsOK()) saved.emplace_back(aName.Narrow(), lText.Narrow());
    return lR;
}

// Each setter keeps the previous value only once the write succeeded, so a
// failed write leaves nothing to restore. A feature that cannot be read
// (write-only) is written all the same, with nothing to restore.
#define TARN_STACKED(call)                                          \
    Impl &d = *mImpl;                                               \
    size_t lMark = d.saved.size();                                  \
    ZuResult lR = d.Remember(aName);                                \
    if (!d.array || lR.GetCode() == ZU_NOT_FOUND) return lR;        \
    lR = d.array->call;                                             \
    if (!lR.IsOK()) d.saved.resize(lMark);                          \
    return lR

// A missing array or a missing feature returns at once. Any other Remember failure still lets the
// write go ahead. Example: with two saved entries, Remember adds a third; if the set then fails,
// resize(2) drops it again.
ZuResult ZuGenStateStack::SetIntegerValue(const ZuString &aName, int64_t aValue) { TARN_STACKED(SetIntegerValue(aName, aValue)); }
ZuResult ZuGenStateStack::SetFloatValue(const ZuString &aName, double aValue) { TARN_STACKED(SetFloatValue(aName, aValue)); }
ZuResult ZuGenStateStack::SetBooleanValue(const ZuString &aName, bool aValue) { TARN_STACKED(SetBooleanValue(aName, aValue)); }
ZuResult ZuGenStateStack::SetStringValue(const ZuString &aName, const ZuString &aText) { TARN_STACKED(SetStringValue(aName, aText)); }
ZuResult ZuGenStateStack::SetEnumValue(const ZuString &aName, const ZuString &aText) { TARN_STACKED(SetEnumValue(aName, aText)); }
ZuResult ZuGenStateStack::SetEnumValue(const ZuString &aName, int64_t aValue) { TARN_STACKED(SetEnumValue(aName, aValue)); }
