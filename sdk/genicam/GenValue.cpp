// Values held by the node or passed on from another: Integer, Float,
// Boolean, Command, String.

#include "GenFamilies.h"
#include "GenNodeMap.h"

namespace ZU_GENAPI_NS
{

// Gives the base's references to aVisit first, then the index, each indexed value, the default and
// the command value, all marked as numeric uses.
void ValueNode::VisitRefs(const RefVisitor &aVisit)
{
    Node::VisitRefs(aVisit);
    aVisit(mIndex, "pIndex", RefUse::Number);
    for (IndexedValue &lI : mIndexed) aVisit(lI.mValue, "pValueIndexed", RefUse::Number);
    aVisit(mValueDefault, "pValueDefault", RefUse::Number);
    aVisit(mCommandValue, "pCommandValue", RefUse::Number);
}

const Node *ValueNode::PassThrough() const
{
    // Only Integer and Float report the node they pass on to. Boolean, Command and String return
    // null here even when mValue names a node.
    return mKind == NodeKind::Integer || mKind == NodeKind::Float ? mValue.mNode : nullptr;
}

ZuGenAccessMode ValueNode::OwnAccess() const
{
    // The cases are checked in order: Command first, then a passed-on value, then an index. A
    // value held in the node itself is read-write.
    if (mKind == NodeKind::Command) {
        // Executing writes; reading back tells whether it is done. The
        // value it writes is read first.
        ZuGenAccessMode lM = mValue.mNode->AccessMode();
        // A writable target becomes read-write if it also reads back, and write-only if it does
        // not. A target that cannot be written keeps its mode. The result is then combined with
        // the access of the command value's source.
        if (Writable(lM)) lM = Readable(lM) ? ZuGenAccessModeReadWrite : ZuGenAccessModeWriteOnly;
        return CombineAccess(lM, InputAccess(mCommandValue));
    }
    if (mValue.mNode) return mValue.mNode->AccessMode();
    if (mIndex.mNode) {
        // The index chooses what is read and written: without it, or with
        // no value for it, there is nothing to read.
        const ZuGenAccessMode lIndex = InputAccess(mIndex);
        // Any mode other than read-write for the index is returned as the node's own.
        if (lIndex != ZuGenAccessModeReadWrite) return lIndex;
        const ValueRef *lSrc = nullptr;
        if (!IndexedSource(lSrc).IsOK()) return ZuGenAccessModeNotAvailable;
        // An entry with no node is a constant and is reported read-only. WriteIndexed refuses
        // writes to it.
        return lSrc->mNode ? lSrc->mNode->AccessMode() : ZuGenAccessModeReadOnly;
    }
    return ZuGenAccessModeReadWrite;
}

ZuResult ValueNode::IndexedSource(const ValueRef *&aRef) const
{
    // Reads the index, takes the first entry with a matching index, falls back to the default if
    // one is set, and fails otherwise. Example: entries for 0 and 2 with a default set; index 1
    // yields the default. Without a default, it fails naming index 1. aRef points into this node's
    // own members.
    int64_t lIndex = 0;
    ZuResult lR = ReadRefInt(mIndex, lIndex);
    if (!lR.IsOK()) return lR;
    for (const IndexedValue &lI : mIndexed)
        if (lI.mIndex == lIndex) {
            aRef = &lI.mValue;
            return ZuResult();
        }
    if (!mValueDefault.mSet) return Fail(ZU_NOT_FOUND, "'" + mName + "' has no value for index " + std::to_string(lIndex));
    aRef = &mValueDefault;
    return ZuResult();
}

// ---- Integer and Float -------------------------------------------------------------

ZuResult ValueNode::GetIntValue(int64_t &aValue) const
{
    // Other kinds fall to the base. The map operation scope is held across every nested read
    // below.
    if (mKind != NodeKind::Integer) return Node::GetIntValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    ZuResult lR = CheckReadable();
    if (!lR.IsOK()) return lR;
    // A passed-on node wins over an index: when both are set, mIndex is not read.
    if (mValue.mNode) return mValue.mNode->ReadAsInt(aValue);
    if (mIndex.mNode) {
        const ValueRef *lSrc = nullptr;
        lR = IndexedSource(lSrc);
        if (!lR.IsOK()) return lR;
        return ReadRefInt(*lSrc, aValue);
    }
    aValue = mOwnInt;
    return ZuResult();
}

ZuResult ValueNode::GetFloatValue(double &aValue) const
{
    if (mKind != NodeKind::Float) return Node::GetFloatValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    ZuResult lR = CheckReadable();
    if (!lR.IsOK()) return lR;
    // Reads through another node go by ReadAsFloat, so that node converts its own value.
    if (mValue.mNode) return mValue.mNode->ReadAsFloat(aValue);
    if (mIndex.mNode) {
        const ValueRef *lSrc = nullptr;
        lR = IndexedSource(lSrc);
        if (!lR.IsOK()) return lR;
        return ReadRefFloat(*lSrc, aValue);
    }
    aValue = mOwnFloat;
    return ZuResult();
}

ZuResult ValueNode::NaturalIntBound(bool aMax, int64_t &aValue) const
{
    // Limits are borrowed only from a passed-on Integer. A Float target or an own value uses the
    // base rule.
    if (mValue.mNode && mValue.mNode->GetInterface() == NodeInterface::Integer)
        return aMax ? mValue.mNode->GetIntMax(aValue) : mValue.mNode->GetIntMin(aValue);
    return Node::NaturalIntBound(aMax, aValue);
}

ZuResult ValueNode::NaturalIntInc(int64_t &aValue) const
{
    // The increment comes from the passed-on node only when it is an Integer.
    if (mValue.mNode && mValue.mNode->GetInterface() == NodeInterface::Integer) return mValue.mNode->GetIntInc(aValue);
    return Node::NaturalIntInc(aValue);
}

ZuResult ValueNode::NaturalFloatBound(bool aMax, double &aValue) const
{
    // Limits are borrowed only from a passed-on Float.
    if (mValue.mNode && mValue.mNode->GetInterface() == NodeInterface::Float)
        return aMax ? mValue.mNode->GetFloatMax(aValue) : mValue.mNode->GetFloatMin(aValue);
    return Node::NaturalFloatBound(aMax, aValue);
}

// Integer and Float write alike: to what they pass on, to what their index
// chooses, or to themselves.
ZuResult ValueNode::WriteIndexed(int64_t aInt, double aFloat, bool aIsFloat)
{
    // Only the argument chosen by aIsFloat is written. Callers pass 0 for the other.
    if (mValue.mNode) return aIsFloat ? mValue.mNode->WriteAsFloat(aFloat) : mValue.mNode->WriteAsInt(aInt);
    if (mIndex.mNode) {
        const ValueRef *lSrc = nullptr;
        ZuResult lR = IndexedSource(lSrc);
        if (!lR.IsOK()) return lR;
        if (!lSrc->mNode) return Fail(ZU_STATE_ERROR, "'" + mName + "' is a constant for this index");
        return aIsFloat ? lSrc->mNode->WriteAsFloat(aFloat) : lSrc->mNode->WriteAsInt(aInt);
    }
    if (aIsFloat) mOwnFloat = aFloat;
    else mOwnInt = aInt;
    // Only a value held here reports itself changed. Writes to other nodes leave that to them.
    mMap->Changed(this, true);
    return ZuResult();
}

ZuResult ValueNode::WriteCheckedInt(int64_t aValue)
{
    if (mKind != NodeKind::Integer) return Node::WriteCheckedInt(aValue);
    return WriteIndexed(aValue, 0.0, false);
}

ZuResult ValueNode::WriteCheckedFloat(double aValue)
{
    if (mKind != NodeKind::Float) return Node::WriteCheckedFloat(aValue);
    return WriteIndexed(0, aValue, true);
}

// ---- Boolean and Command ------------------------------------------------------------

ZuResult ValueNode::GetBoolValue(bool &aValue) const
{
    if (mKind != NodeKind::Boolean) return Node::GetBoolValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    ZuResult lR = CheckReadable();
    int64_t lV = 0;
    // When there is no target, the own value is copied through the comma expression. A failed
    // readability check skips the read.
    if (lR.IsOK()) lR = mValue.mNode ? mValue.mNode->ReadAsInt(lV) : (lV = mOwnInt, ZuResult());
    if (!lR.IsOK()) return lR;
    // On is tested first, so equal on and off values read as true. Example: on 1, off 0, holding 2
    // fails.
    if (lV == mOnValue.Int()) aValue = true;
    else if (lV == mOffValue.Int()) aValue = false;
    else return Fail(ZU_INVALID_DATA_FORMAT, "'" + mName + "' holds " + std::to_string(lV) + ", neither its on nor its off value");
    return lR;
}

ZuResult ValueNode::SetBoolValue(bool aValue)
{
    if (mKind != NodeKind::Boolean) return Node::SetBoolValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    ZuResult lR = CheckWritable();
    if (!lR.IsOK()) return lR;
    // The Boolean writes its on or off number, never the bool itself.
    int64_t lV = aValue ? mOnValue.Int() : mOffValue.Int();
    if (mValue.mNode) return mValue.mNode->WriteAsInt(lV);
    mOwnInt = lV;
    mMap->Changed(this, true);
    return lR;
}

ZuResult ValueNode::Execute()
{
    if (mKind != NodeKind::Command) return Node::Execute();
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    // The steps are: writable check, read the command value, write it to the target, report the
    // change. The first failure skips the rest and is returned.
    ZuResult lR = CheckWritable();
    int64_t lV = 0;
    if (lR.IsOK()) lR = ReadRefInt(mCommandValue, lV);
    if (lR.IsOK()) lR = mValue.mNode->WriteAsInt(lV);
    if (lR.IsOK()) mMap->Changed(this, false);
    return lR;
}

ZuResult ValueNode::IsDone(bool &aDone)
{
    if (mKind != NodeKind::Command) return Node::IsDone(aDone);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    // A command whose register cannot be read back is done once written;
    // one that reads back is done when the device cleared its value.
    if (!Readable(mValue.mNode->AccessMode())) {
        aDone = true;
        return ZuResult();
    }
    // Read the device's own value, not what was written: without telling
    // anyone of a change, as nothing was changed here.
    for (Node *lR : mMap->RegistersBelow(mValue.mNode)) lR->DropCache();
    mMap->ForgetCaches();
    int64_t lCurrent = 0, lCommand = 0;
    ZuResult lR = mValue.mNode->ReadAsInt(lCurrent);
    if (lR.IsOK()) lR = ReadRefInt(mCommandValue, lCommand);
    // Example: command value 1. A read-back of 0 means done; a read-back of 1 means still running.
    if (lR.IsOK()) aDone = lCurrent != lCommand;
    return lR;
}

// ---- String --------------------------------------------------------------------------

ZuResult ValueNode::GetStringValue(std::string &aValue) const
{
    if (mKind != NodeKind::String) return Node::GetStringValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    ZuResult lR = CheckReadable();
    if (!lR.IsOK()) return lR;
    // A passed-on node answers for itself. Only an own text is read here.
    if (mValue.mNode) return mValue.mNode->GetStringValue(aValue);
    aValue = mOwnText;
    return lR;
}

ZuResult ValueNode::SetStringValue(const std::string &aValue)
{
    if (mKind != NodeKind::String) return Node::SetStringValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    // The text is checked before either store, whether passed on or held here.
    ZuResult lR = CheckTextFits(aValue);
    if (!lR.IsOK()) return lR;
    if (mValue.mNode) return mValue.mNode->SetStringValue(aValue);
    mOwnText = aValue;
    mMap->Changed(this, true);
    return lR;
}

ZuResult ValueNode::GetStringMaxLength(int64_t &aValue) const
{
    if (mKind != NodeKind::String) return Node::GetStringMaxLength(aValue);
    MapOperation lOp(mMap);
    if (mValue.mNode) return mValue.mNode->GetStringMaxLength(aValue);
    // Own texts report a limit of 65536 (1 << 16).
    aValue = 1 << 16;
    return ZuResult();
}

} // namespace ZU_GENAPI_NS
