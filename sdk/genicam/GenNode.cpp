// What every node does alike: access, references, the once-per-access
// reads, the common rules of the value interface and the text form.

#include "GenNodeMap.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ZU_GENAPI_NS
{

using tarn_genicam::FormulaValue;

// Wraps a result code and a message into the result type every failing path in this document
// returns.
ZuResult Fail(uint32_t aCode, const std::string &aWhy)
{
    return ZuResult(aCode, ZuString(aWhy.c_str()));
}

// A ReadWrite mode counts as both readable and writable; every other mode is at most one of the
// two.
bool Readable(ZuGenAccessMode aM) { return aM == ZuGenAccessModeReadOnly || aM == ZuGenAccessModeReadWrite; }
bool Writable(ZuGenAccessMode aM) { return aM == ZuGenAccessModeWriteOnly || aM == ZuGenAccessModeReadWrite; }

std::string FormatFloat(double aV)
{
    char lBuf[64];
    // Seventeen significant digits always read back as the same double, so this is the fallback if
    // no shorter precision does.
    std::snprintf(lBuf, sizeof lBuf, "%.17g", aV);
    // Prefer the shortest text that reads back the same.
    for (int lP = 1; lP < 17; ++lP) {
        char lShort[64];
        std::snprintf(lShort, sizeof lShort, "%.*g", lP, aV);
        // Precisions 1 to 16 are tried in order and the first exact round trip wins: 0.1 gives
        // "0.1" at precision 1. NaN never compares equal to itself, so it always falls through to
        // the 17-digit text.
        if (std::strtod(lShort, nullptr) == aV) return lShort;
    }
    return lBuf;
}

// ---- Constants and texts -----------------------------------------------------------

int64_t ValueRef::Int() const
{
    // A float constant becomes an integer through the formula value's own conversion, so both
    // follow the same rules.
    if (mFloat) return FormulaValue::Float(Float()).AsInt();
    return static_cast<int64_t>(mBits);
}

double ValueRef::Float() const
{
    // An integer constant is kept as the two's complement bits of an int64_t and is widened to
    // double only on request.
    if (!mFloat) return static_cast<double>(static_cast<int64_t>(mBits));
    double lF = 0;
    // The bits are copied rather than cast, so a stored double comes back bit for bit, NaN
    // payloads included.
    std::memcpy(&lF, &mBits, sizeof lF);
    return lF;
}

void ValueRef::SetInt(int64_t aValue)
{
    mSet = true;
    mRef = mFloat = false;
    // Clearing mRef and mFloat matters: a reference that was a name or a float before now reads as
    // this plain integer.
    mBits = static_cast<uint64_t>(aValue);
}

void ValueRef::SetFloat(double aValue)
{
    mSet = mFloat = true;
    mRef = false;
    std::memcpy(&mBits, &aValue, sizeof aValue);
}

void ValueRef::SetName(uint64_t aName)
{
    mSet = mRef = true;
    mFloat = false;
    // mBits holds the name rather than a number, and mRef marks it so.
    mBits = aName;
}

PoolText TextPool::Add(std::string_view aText)
{
    // An empty text takes no pool space and comes back as a default PoolText.
    if (aText.empty()) return PoolText();
    // One byte more than the text holds the terminating NUL.
    const size_t lNeed = aText.size() + 1;
    char *lText = nullptr;
    // A text needing more than a quarter of the next block's size gets its own block; with
    // mNextBlock at 1024, a 300-character text needs 301 bytes, above 256, so it is allocated
    // alone.
    if (lNeed > mNextBlock / 4) {
        // A long text takes a block of its own, leaving the current one be.
        mBlocks.emplace_back(new char[lNeed]);
        // Each block is its own heap array, so a pointer handed out stays put when mBlocks grows.
        lText = mBlocks.back().get();
    } else {
        // Blocks double up to 64 KiB; what a block cannot hold (less than a
        // quarter of it) is left unused.
        if (lNeed > mLeft) {
            mBlocks.emplace_back(new char[mNextBlock]);
            mFree = mBlocks.back().get();
            mLeft = mNextBlock;
            // The size grows only after the new block is taken, so the block just allocated has
            // the old size; from 1024 the sizes run 1024, 2048, 4096 and stop at 65536.
            mNextBlock = std::min<size_t>(mNextBlock * 2, size_t(1) << 16);
        }
        lText = mFree;
        mFree += lNeed;
        mLeft -= lNeed;
    }
    std::memcpy(lText, aText.data(), aText.size());
    lText[aText.size()] = '\0';
    return PoolText(lText);
}

DepthGuard::DepthGuard(const Node *aNode, bool aNewLevel)
    : mMap(aNode->mMap), mOuter(mMap->mInside), mLevel(aNewLevel || aNode != mOuter)
{
    if (mLevel) {
        ++mMap->mLevels;
        mMap->mInside = aNode;
    }
    // The limit is inclusive: with a limit of 8, the eighth level still passes and the ninth is
    // cut.
    mOk = mMap->mLevels <= mMap->mDepthLimit;
    // What was read past the bound depends on the path taken: the access
    // ends here, whatever of it is still to come.
    if (!mOk && !mMap->mCut) {
        // Only the first node past the bound is recorded, so the message names where the nesting
        // broke, not where it unwound.
        mMap->mCut = true;
        mMap->mCutAt = aNode->mName;
    }
}

DepthGuard::~DepthGuard()
{
    // Only a guard that counted a level undoes one. Guards have to end in the reverse order they
    // were made, or mInside is restored to the wrong node.
    if (mLevel) {
        --mMap->mLevels;
        mMap->mInside = mOuter;
    }
}

ZuResult Node::CutFailure() const
{
    // The message names the node where the cut happened if there was one, else this node.
    return Fail(ZU_GENERIC_ERROR, "references nested more than " + std::to_string(mMap->mDepthLimit) +
                                      " deep at '" + (mMap->mCut ? mMap->mCutAt : mName) + "'");
}

ZuGenAccessMode CombineAccess(ZuGenAccessMode aA, ZuGenAccessMode aB)
{
    // Undefined leaves the other mode unchanged. NotImplemented outranks NotAvailable. Otherwise
    // the result keeps only what both allow: ReadWrite with ReadOnly gives ReadOnly, and ReadOnly
    // with WriteOnly gives NotAvailable.
    if (aA == ZuGenAccessModeUndefined) return aB;
    if (aB == ZuGenAccessModeUndefined) return aA;
    if (aA == ZuGenAccessModeNotImplemented || aB == ZuGenAccessModeNotImplemented) return ZuGenAccessModeNotImplemented;
    if (aA == ZuGenAccessModeNotAvailable || aB == ZuGenAccessModeNotAvailable) return ZuGenAccessModeNotAvailable;
    bool lR = Readable(aA) && Readable(aB), lW = Writable(aA) && Writable(aB);
    if (lR && lW) return ZuGenAccessModeReadWrite;
    if (lR) return ZuGenAccessModeReadOnly;
    if (lW) return ZuGenAccessModeWriteOnly;
    return ZuGenAccessModeNotAvailable;
}

namespace
{

// Subtracting as uint64_t avoids signed overflow. When aA is at least aB, the true difference fits
// in 64 unsigned bits: INT64_MAX minus INT64_MIN gives 2^64 − 1.
int64_t WrapSub(int64_t aA, int64_t aB) { return static_cast<int64_t>(static_cast<uint64_t>(aA) - static_cast<uint64_t>(aB)); }

} // namespace

// ---- Basics --------------------------------------------------------------------

INodeMap *Node::GetNodeMap() const { return mMap; }

ZuGenRepresentation Node::GetRepresentation() const
{
    // A representation given on the node itself always wins.
    if (mRepresentation != ZuGenRepresentationUndefined) return mRepresentation;
    // A plain number or a pass-through takes the representation of what it shows.
    MapOperation lOp(mMap);
    DepthGuard lG(this);
    const Node *lShown = PassThrough();
    // If the chain of shown nodes is cut by depth, the node's own Undefined representation is
    // returned.
    if (lShown && lG.mOk) return lShown->GetRepresentation();
    return mRepresentation;
}

std::string Node::GetUnit() const
{
    MapOperation lOp(mMap);
    DepthGuard lG(this);
    const Node *lShown = PassThrough();
    // A unit of its own wins. Only a node without one, with a shown node and within depth, takes
    // the shown node's unit.
    if (!mUnit.IsEmpty() || !lShown || !lG.mOk) return mUnit.Get();
    return lShown->GetUnit();
}

std::vector<INode *> Node::GetSelectedNodes() const { return std::vector<INode *>(Selected().begin(), Selected().end()); }

std::vector<INode *> Node::GetSelectingNodes() const
{
    // A node with no extras is selected by nothing.
    if (!mExtras) return {};
    return std::vector<INode *>(mExtras->mSelecting.begin(), mExtras->mSelecting.end());
}

// These empty values have static lifetime, so references to them never dangle.
const ValueRef Node::kNoRef;
const std::vector<Node *> Node::kNoNodes;

NodeExtras &Node::Extras()
{
    // Extras are allocated on first use; a node never touched by them stays small.
    if (!mExtras) mExtras.reset(new NodeExtras);
    return *mExtras;
}

ReadMemos &Node::Memos() const
{
    // The memos are created lazily even from const reads, since remembering a read does not change
    // the node's value.
    if (!mMemos) mMemos.reset(new ReadMemos);
    return *mMemos;
}

int Node::RegisterCallback(std::function<void(INode *)> aCallback)
{
    MapOperation lOp(mMap);
    if (!mCallbacks) mCallbacks.reset(new std::map<int, std::function<void(INode *)>>);
    // Ids come from an increasing per-node counter, so an unregistered id is not handed out again.
    int lId = mNextCallback++;
    (*mCallbacks)[lId] = std::move(aCallback);
    return lId;
}

void Node::UnregisterCallback(int aId)
{
    MapOperation lOp(mMap);
    // An unknown id, or a node with no callbacks yet, is a no-op.
    if (mCallbacks) mCallbacks->erase(aId);
}

void Node::VisitRefs(const RefVisitor &aVisit)
{
    if (mExtras) {
        // Availability references are visited only when extras exist, since they live there.
        aVisit(mExtras->mIsImplemented, "pIsImplemented", RefUse::Number);
        aVisit(mExtras->mIsAvailable, "pIsAvailable", RefUse::Number);
        aVisit(mExtras->mIsLocked, "pIsLocked", RefUse::Number);
    }
    // The value reference of a string node carries text; every other node's carries a number.
    aVisit(mValue, "pValue", GetInterface() == NodeInterface::String ? RefUse::Text : RefUse::Number);
    aVisit(mMin, "pMin", RefUse::Number);
    aVisit(mMax, "pMax", RefUse::Number);
    aVisit(mInc, "pInc", RefUse::Number);
}

std::vector<Node *> Node::ValueDependencies() const
{
    std::vector<Node *> lD;
    // Visiting only reads the references.
    const_cast<Node *>(this)->VisitRefs([&](ValueRef &aR, const char *, RefUse) {
        // Constants have no node and add nothing. A node referenced twice is listed twice.
        if (aR.mNode) lD.push_back(aR.mNode);
    });
    // Each kind adds the dependencies it keeps beyond the shared references.
    ExtraDependencies(lD);
    return lD;
}

// ---- Access ----------------------------------------------------------------------

bool Node::RefTrue(const ValueRef &aRef, bool aDefault) const
{
    // An unset reference gives the caller's default, so a missing pIsLocked means unlocked and a
    // missing pIsImplemented means implemented.
    if (!aRef.mSet) return aDefault;
    if (!aRef.mNode) return aRef.Int() != 0;
    int64_t lV = 0;
    // A failed read counts as false whatever the default, so a pIsImplemented that cannot be read
    // makes the node NotImplemented.
    if (!aRef.mNode->ReadAsInt(lV).IsOK()) return false;
    return lV != 0;
}

ZuGenAccessMode Node::GetAccessMode() const
{
    MapOperation lOp(mMap);
    return AccessMode();
}

// Within one access every node is read at most once: a description whose
// nodes share references (pValue and pIsAvailable naming the same node, a
// formula naming a node twice) would otherwise be evaluated once per path,
// which grows exponentially with depth. Anything that may change a value
// starts a new epoch. A read that reached nothing volatile (only cached
// registers, constants, attached data, the port's access) holds until
// something changes: a new generation, not every access, reads it anew.
template <typename T, typename Compute>
ZuResult Node::Remember(ReadMemo<T> &aMemo, T &aValue, Compute aCompute) const
{
    // Once the access is cut, neither a memo nor a new computation is used.
    if (mMap->mCut) return CutFailure();
    // A held read is trusted only once the port's access is known unchanged.
    mMap->TakePortAccess();
    // A stable memo holds for the whole generation; any other memo holds only within the epoch it
    // was taken in.
    bool lStable = aMemo.mStable && aMemo.mGeneration == mMap->mGeneration;
    if (lStable || aMemo.mEpoch == mMap->mEpoch) {
        // Whatever reads this now depends on what this read depended on.
        if (!lStable) mMap->VolatileRead();
        aValue = aMemo.mValue;
        return aMemo.mResult;
    }
    // These counters are captured before computing so the memo can tell what happened during the
    // computation.
    uint64_t lEpoch = mMap->mEpoch, lGeneration = mMap->mGeneration, lVolatile = mMap->mVolatileReads;
    ZuResult lR = aCompute(aValue);
    if (mMap->mCut) return CutFailure();
    // If a write started a new epoch during the computation, the value may already be stale and is
    // not kept.
    if (lEpoch == mMap->mEpoch) {
        aMemo.mEpoch = lEpoch;
        aMemo.mGeneration = lGeneration;
        // Stable needs both an unchanged generation and no volatile read while computing.
        aMemo.mStable = lGeneration == mMap->mGeneration && lVolatile == mMap->mVolatileReads;
        aMemo.mValue = aValue;
        aMemo.mResult = lR;
    }
    return lR;
}

ZuResult Node::Access(ZuGenAccessMode &aMode) const
{
    aMode = ZuGenAccessModeUndefined;
    ZuResult lR = Remember(Memos().mAccess, aMode, [this](ZuGenAccessMode &aM) { return ComputeAccessMode(aM); });
    // A failed computation also reports NotAvailable, so callers that drop the result still see a
    // closed node.
    if (!lR.IsOK()) aMode = ZuGenAccessModeNotAvailable;
    return lR;
}

ZuGenAccessMode Node::InputAccess(const ValueRef &aRef) const
{
    // A constant input imposes nothing.
    if (!aRef.mNode) return ZuGenAccessModeReadWrite;
    const ZuGenAccessMode lM = aRef.mNode->AccessMode();
    if (Readable(lM)) return ZuGenAccessModeReadWrite;
    // An input that cannot be read closes the node: NotImplemented if the input is, else
    // NotAvailable.
    return lM == ZuGenAccessModeNotImplemented ? ZuGenAccessModeNotImplemented : ZuGenAccessModeNotAvailable;
}

ZuGenAccessMode Node::AccessMode() const
{
    ZuGenAccessMode lMode = ZuGenAccessModeUndefined;
    // The result is dropped here; on failure the mode is already NotAvailable.
    Access(lMode);
    return lMode;
}

ZuResult Node::ComputeAccessMode(ZuGenAccessMode &aMode) const
{
    DepthGuard lG(this);
    if (!lG.mOk) return CutFailure();
    // The order matters: implemented, then available, then the node's own access. A node that is
    // not implemented never reports NotAvailable.
    if (!RefTrue(IsImplementedRef(), true)) aMode = ZuGenAccessModeNotImplemented;
    else if (!RefTrue(IsAvailableRef(), true)) aMode = ZuGenAccessModeNotAvailable;
    else {
        aMode = OwnAccess();
        if (mImposedAccess != ZuGenAccessModeUndefined) aMode = CombineAccess(aMode, mImposedAccess);
        // A lock only downgrades ReadWrite to ReadOnly; a locked WriteOnly node stays WriteOnly.
        if (aMode == ZuGenAccessModeReadWrite && RefTrue(IsLockedRef(), false)) aMode = ZuGenAccessModeReadOnly;
    }
    // A read cut short above reads as false or unavailable there: the
    // access fails instead of going on with a lock or an availability that
    // nothing read.
    return mMap->mCut ? CutFailure() : ZuResult();
}

// What an access the device's absence refuses answers: that the device is
// gone, not that the feature is closed to it.
static ZuResult Gone() { return Fail(ZU_NOT_CONNECTED, "the device is not connected"); }

ZuResult Node::CheckReadable() const
{
    ZuGenAccessMode lM = ZuGenAccessModeUndefined;
    ZuResult lR = Access(lM);
    if (!lR.IsOK()) return lR;
    if (lM == ZuGenAccessModeNotImplemented) return Fail(ZU_NOT_IMPLEMENTED, "'" + mName + "' is not implemented");
    // A node that is closed while the port is gone reports the lost connection rather than a state
    // error.
    if (!Readable(lM)) return mMap->PortGone() ? Gone() : Fail(ZU_STATE_ERROR, "'" + mName + "' is not readable");
    return ZuResult();
}

ZuResult Node::CheckWritable() const
{
    ZuGenAccessMode lM = ZuGenAccessModeUndefined;
    ZuResult lR = Access(lM);
    if (!lR.IsOK()) return lR;
    if (lM == ZuGenAccessModeNotImplemented) return Fail(ZU_NOT_IMPLEMENTED, "'" + mName + "' is not implemented");
    if (!Writable(lM)) return mMap->PortGone() ? Gone() : Fail(ZU_STATE_ERROR, "'" + mName + "' is not writable");
    return ZuResult();
}

ZuResult Node::CheckTextFits(const std::string &aText) const
{
    ZuResult lR = CheckWritable();
    int64_t lMax = 0;
    if (lR.IsOK()) lR = GetStringMaxLength(lMax);
    if (!lR.IsOK()) return lR;
    // The length is counted in bytes, and a text exactly at the maximum is accepted.
    if (static_cast<int64_t>(aText.size()) > lMax) return Fail(ZU_INVALID_PARAMETER, "text too long for '" + mName + "'");
    return lR;
}

bool Node::IsEntryAvailable() const
{
    MapOperation lOp(mMap);
    DepthGuard lG(this);
    // Only implementation and availability count here, not the node's own access or lock, and a
    // cut read counts as unavailable.
    return lG.mOk && RefTrue(IsImplementedRef(), true) && RefTrue(IsAvailableRef(), true) && !mMap->mCut;
}

// ---- References -------------------------------------------------------------------

ZuResult Node::ReadRefInt(const ValueRef &aRef, int64_t &aValue) const
{
    if (!aRef.mNode) {
        // A constant converts on the spot. A node reference goes through that node's memoized
        // read.
        aValue = aRef.Int();
        return ZuResult();
    }
    return aRef.mNode->ReadAsInt(aValue);
}

ZuResult Node::ReadRefFloat(const ValueRef &aRef, double &aValue) const
{
    if (!aRef.mNode) {
        aValue = aRef.Float();
        return ZuResult();
    }
    return aRef.mNode->ReadAsFloat(aValue);
}

ZuResult Node::ReadAsInt(int64_t &aValue) const
{
    // Integer and float reads keep separate memos, so one of each per node can be held in an
    // epoch.
    return Remember(Memos().mInt, aValue, [this](int64_t &aV) { return ComputeInt(aV); });
}

ZuResult Node::ReadAsFloat(double &aValue) const
{
    return Remember(Memos().mFloat, aValue, [this](double &aV) { return ComputeFloat(aV); });
}

ZuResult Node::ComputeInt(int64_t &aValue) const
{
    switch (GetInterface()) {
    case NodeInterface::Integer: return GetIntValue(aValue);
    case NodeInterface::Enumeration: return GetIntValue(aValue);
    case NodeInterface::Boolean: {
        bool lB = false;
        ZuResult lR = GetBoolValue(lB);
        // A boolean reads as 0 or 1.
        aValue = lB;
        return lR;
    }
    case NodeInterface::Float: {
        double lF = 0;
        ZuResult lR = GetFloatValue(lF);
        // A float is converted through the formula value's rules, the same as for float constants.
        aValue = FormulaValue::Float(lF).AsInt();
        return lR;
    }
    case NodeInterface::EnumEntry: return GetEntryValue(aValue);
    default: return Fail(ZU_INVALID_PARAMETER, "'" + mName + "' has no numeric value");
    }
}

ZuResult Node::ComputeFloat(double &aValue) const
{
    // Non-float nodes go through ReadAsInt, so their float read reuses and fills the integer memo.
    if (GetInterface() == NodeInterface::Float) return GetFloatValue(aValue);
    int64_t lI = 0;
    ZuResult lR = ReadAsInt(lI);
    aValue = static_cast<double>(lI);
    return lR;
}

ZuResult Node::WriteAsInt(int64_t aValue)
{
    switch (GetInterface()) {
    case NodeInterface::Integer:
    // Enumerations are written by value through SetIntValue. Enumeration entries and other kinds
    // cannot be written as numbers.
    case NodeInterface::Enumeration: return SetIntValue(aValue);
    case NodeInterface::Boolean: return SetBoolValue(aValue != 0);
    case NodeInterface::Float: return SetFloatValue(static_cast<double>(aValue));
    default: return Fail(ZU_INVALID_PARAMETER, "'" + mName + "' has no numeric value");
    }
}

ZuResult Node::WriteAsFloat(double aValue)
{
    if (GetInterface() == NodeInterface::Float) return SetFloatValue(aValue);
    // The value is rounded first, halves away from zero: 2.5 writes 3 and −2.5 writes −3.
    return WriteAsInt(FormulaValue::Float(std::round(aValue)).AsInt());
}

ZuResult Node::ReadBytes(const std::vector<uint8_t> *&) const { return NotA("a register"); }

ZuResult Node::ReadBytes(std::vector<uint8_t> &aBytes) const
{
    const std::vector<uint8_t> *lBytes = nullptr;
    ZuResult lR = ReadBytes(lBytes);
    // The bytes are copied only after a successful read, so on failure aBytes keeps what it held.
    if (lR.IsOK()) aBytes = *lBytes;
    return lR;
}

// ---- Integer and float: the rules every kind shares ----------------------------------

ZuResult Node::GetIntValue(int64_t &) const { return NotA("an integer"); }
ZuResult Node::GetFloatValue(double &) const { return NotA("a float"); }

ZuResult Node::IntBound(bool aMax, int64_t &aValue) const
{
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    if (GetInterface() != NodeInterface::Integer) return NotA("an integer");
    const ValueRef &lGiven = aMax ? mMax : mMin;
    // A given Min or Max wins over the kind's natural bound, even if reading it fails.
    if (lGiven.mSet) return ReadRefInt(lGiven, aValue);
    return NaturalIntBound(aMax, aValue);
}

ZuResult Node::NaturalIntBound(bool aMax, int64_t &aValue) const
{
    // With no bounds given, any int64_t value is in range.
    aValue = aMax ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return ZuResult();
}

ZuResult Node::GetIntInc(int64_t &aValue) const
{
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    if (GetInterface() != NodeInterface::Integer) return NotA("an integer");
    if (mInc.mSet) {
        ZuResult lR = ReadRefInt(mInc, aValue);
        // Only a given increment can be rejected for being below 1; the natural one is always 1.
        if (lR.IsOK() && aValue <= 0) return Fail(ZU_INVALID_DATA_FORMAT, "'" + mName + "' has an increment below 1");
        return lR;
    }
    return NaturalIntInc(aValue);
}

ZuResult Node::NaturalIntInc(int64_t &aValue) const
{
    aValue = 1;
    return ZuResult();
}

ZuResult Node::SetIntValue(int64_t aValue)
{
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    if (GetInterface() != NodeInterface::Integer) return NotA("an integer");
    // Writability is checked before the bounds, so a closed node fails without reading them.
    ZuResult lR = CheckWritable();
    if (!lR.IsOK()) return lR;
    int64_t lMin = 0, lMax = 0, lInc = 1;
    lR = GetIntMin(lMin);
    if (lR.IsOK()) lR = GetIntMax(lMax);
    if (lR.IsOK()) lR = GetIntInc(lInc);
    if (!lR.IsOK()) return lR;
    // Both bounds are inclusive.
    if (aValue < lMin || aValue > lMax)
        return Fail(ZU_INVALID_PARAMETER, std::to_string(aValue) + " is outside the range of '" + mName + "' (" + std::to_string(lMin) + " to " + std::to_string(lMax) + ")");
    // The increment counts from the minimum: with min 2 and inc 4, 6 and 10 pass but 8 fails. An
    // increment of 1 skips the check.
    if (lInc > 1 && static_cast<uint64_t>(WrapSub(aValue, lMin)) % static_cast<uint64_t>(lInc) != 0)
        return Fail(ZU_INVALID_PARAMETER, std::to_string(aValue) + " does not follow the increment of '" + mName + "'");
    return WriteCheckedInt(aValue);
}

// A kind that stores integers overrides this; reaching here means it has nowhere to write.
ZuResult Node::WriteCheckedInt(int64_t) { return Fail(ZU_STATE_ERROR, "'" + mName + "' is not writable"); }

ZuResult Node::FloatBound(bool aMax, double &aValue) const
{
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    if (GetInterface() != NodeInterface::Float) return NotA("a float");
    const ValueRef &lGiven = aMax ? mMax : mMin;
    // As with integers, a given bound wins and its read result is returned as is.
    if (lGiven.mSet) return ReadRefFloat(lGiven, aValue);
    return NaturalFloatBound(aMax, aValue);
}

ZuResult Node::NaturalFloatBound(bool aMax, double &aValue) const
{
    // The natural range is all finite doubles, so infinities fail the range check.
    aValue = aMax ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
    return ZuResult();
}

ZuResult Node::SetFloatValue(double aValue)
{
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    if (GetInterface() != NodeInterface::Float) return NotA("a float");
    ZuResult lR = CheckWritable();
    double lMin = 0, lMax = 0;
    if (lR.IsOK()) lR = GetFloatMin(lMin);
    if (lR.IsOK()) lR = GetFloatMax(lMax);
    if (!lR.IsOK()) return lR;
    // NaN is tested on its own because every comparison with NaN is false and it would slip past
    // both bounds. Floats have no increment check.
    if (std::isnan(aValue) || aValue < lMin || aValue > lMax)
        return Fail(ZU_INVALID_PARAMETER, FormatFloat(aValue) + " is outside the range of '" + mName + "'");
    return WriteCheckedFloat(aValue);
}

ZuResult Node::WriteCheckedFloat(double) { return Fail(ZU_STATE_ERROR, "'" + mName + "' is not writable"); }

// ---- Interfaces a kind lacks ----------------------------------------------------------

ZuResult Node::GetBoolValue(bool &) const { return NotA("a boolean"); }
ZuResult Node::SetBoolValue(bool) { return NotA("a boolean"); }
ZuResult Node::GetStringValue(std::string &) const { return NotA("a string"); }
ZuResult Node::SetStringValue(const std::string &) { return NotA("a string"); }
ZuResult Node::GetStringMaxLength(int64_t &) const { return NotA("a string"); }
ZuResult Node::GetEntry(INode *&aEntry) const
{
    // The entry is cleared first so a caller never keeps a stale pointer after the failure.
    aEntry = nullptr;
    return NotA("an enumeration");
}
ZuResult Node::SetEntryByName(const std::string &) { return NotA("an enumeration"); }
ZuResult Node::GetEntryValue(int64_t &) const { return NotA("an enumeration entry"); }
ZuResult Node::Execute() { return NotA("a command"); }
ZuResult Node::IsDone(bool &) { return NotA("a command"); }
ZuResult Node::GetRegister(uint8_t *, int64_t) const { return NotA("a register"); }
ZuResult Node::SetRegister(const uint8_t *, int64_t) { return NotA("a register"); }
ZuResult Node::GetRegisterLength(int64_t &) const { return NotA("a register"); }

// ---- Text form ------------------------------------------------------------------------

ZuResult Node::ToString(std::string &aValue) const
{
    MapOperation lOp(mMap);
    ZuResult lR;
    switch (GetInterface()) {
    case NodeInterface::Integer: {
        int64_t lV = 0;
        lR = GetIntValue(lV);
        if (!lR.IsOK()) return lR;
        if (GetRepresentation() == ZuGenRepresentationHexNumber) {
            char lBuf[32];
            // Hex shows the two's complement bits, lowercase and unpadded: −1 prints as
            // 0xffffffffffffffff.
            std::snprintf(lBuf, sizeof lBuf, "0x%llx", static_cast<unsigned long long>(lV));
            aValue = lBuf;
        } else {
            aValue = std::to_string(lV);
        }
        return lR;
    }
    case NodeInterface::Float: {
        double lV = 0;
        lR = GetFloatValue(lV);
        if (lR.IsOK()) aValue = FormatFloat(lV);
        return lR;
    }
    case NodeInterface::Boolean: {
        bool lB = false;
        lR = GetBoolValue(lB);
        if (lR.IsOK()) aValue = lB ? "true" : "false";
        return lR;
    }
    case NodeInterface::Enumeration: {
        INode *lE = nullptr;
        lR = GetEntry(lE);
        // An enumeration shows the symbolic name of its current entry, not the number.
        if (lR.IsOK()) aValue = lE->GetSymbolic();
        return lR;
    }
    case NodeInterface::String: return GetStringValue(aValue);
    case NodeInterface::Register: {
        std::vector<uint8_t> lB;
        lR = ReadBytes(lB);
        if (!lR.IsOK()) return lR;
        // Each byte becomes two lowercase digits, high nibble first: 0x0a becomes "0a". An empty
        // register shows as empty text.
        static const char kHex[] = "0123456789abcdef";
        aValue.clear();
        for (uint8_t lC : lB) {
            aValue.push_back(kHex[lC >> 4]);
            aValue.push_back(kHex[lC & 15]);
        }
        return lR;
    }
    default:
        return Fail(ZU_NOT_SUPPORTED, "'" + mName + "' has no value to show as text");
    }
}

ZuResult Node::FromString(const std::string &aValue)
{
    MapOperation lOp(mMap);
    std::string lT = aValue;
    switch (GetInterface()) {
    case NodeInterface::Integer: {
        char *lEnd = nullptr;
        errno = 0;
        // Base 0 accepts decimal, 0x hex and a leading 0 for octal, so "010" writes 8. errno has
        // to be cleared first for the ERANGE test to mean anything.
        long long lV = std::strtoll(lT.c_str(), &lEnd, 0);
        // A trailing character leaves lEnd short of the end and is refused.
        if (lT.empty() || *lEnd || errno == ERANGE) return Fail(ZU_INVALID_PARAMETER, "'" + aValue + "' is not an integer");
        return SetIntValue(lV);
    }
    case NodeInterface::Float: {
        char *lEnd = nullptr;
        double lV = std::strtod(lT.c_str(), &lEnd);
        if (lT.empty() || *lEnd) return Fail(ZU_INVALID_PARAMETER, "'" + aValue + "' is not a number");
        return SetFloatValue(lV);
    }
    case NodeInterface::Boolean:
        // Only these six spellings are accepted; "TRUE" or "yes" are refused.
        if (lT == "true" || lT == "True" || lT == "1") return SetBoolValue(true);
        if (lT == "false" || lT == "False" || lT == "0") return SetBoolValue(false);
        return Fail(ZU_INVALID_PARAMETER, "'" + aValue + "' is not a boolean");
    case NodeInterface::Enumeration: return SetEntryByName(lT);
    case NodeInterface::String: return SetStringValue(lT);
    case NodeInterface::Register: {
        // An odd count of digits cannot split into whole bytes: "abc" is refused.
        if (lT.size() % 2) return Fail(ZU_INVALID_PARAMETER, "register text needs two hex digits per byte");
        std::vector<uint8_t> lB;
        for (size_t lI = 0; lI < lT.size(); lI += 2) {
            char lPair[3] = {lT[lI], lT[lI + 1], 0};
            char *lEnd = nullptr;
            unsigned long lV = std::strtoul(lPair, &lEnd, 16);
            // strtoul alone would accept a leading space or sign, such as " f" or "-f", so the
            // first character is checked too; lEnd covers the second.
            if (*lEnd || !std::isxdigit(static_cast<unsigned char>(lPair[0]))) return Fail(ZU_INVALID_PARAMETER, "'" + aValue + "' is not hexadecimal");
            lB.push_back(static_cast<uint8_t>(lV));
        }
        // Empty text writes zero bytes, and the register decides what that means.
        return SetRegister(lB.data(), static_cast<int64_t>(lB.size()));
    }
    default:
        return Fail(ZU_NOT_SUPPORTED, "'" + mName + "' takes no value");
    }
}

} // namespace ZU_GENAPI_NS
