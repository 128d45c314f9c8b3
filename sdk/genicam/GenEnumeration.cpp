// Enumerations and their entries.

#include "GenFamilies.h"
#include "GenNodeMap.h"

namespace ZU_GENAPI_NS
{

// Implements enumerations and their entries in one class, where mKind decides the role, and a call
// made on the wrong kind falls back to Node's version. An enumeration's value comes either from
// the node its mValue refers to or from its own mOwnInt. A write first checks that the value
// belongs to an entry and that the entry is available, then either passes the value on to the
// referenced node or stores it and tells the map the node changed. Entries are matched by their
// integer mValue, and a symbolic name is resolved to that integer.
ZuGenAccessMode EnumerationNode::OwnAccess() const
{
    if (mKind == NodeKind::EnumEntry) return ZuGenAccessModeReadOnly;
    // Without a pValue the enumeration holds its own value and is read-write; otherwise it takes
    // the referenced node's access.
    return mValue.mNode ? mValue.mNode->AccessMode() : ZuGenAccessModeReadWrite;
}

void EnumerationNode::ExtraDependencies(std::vector<Node *> &aNodes) const
{
    // An enumeration's current entry depends on which entries are available.
    for (EnumerationNode *lE : mEntries) aNodes.push_back(lE);
}

EnumerationNode *EnumerationNode::FindEntryByValue(int64_t aValue) const
{
    // Linear scan: when two entries share a value the first in mEntries wins, and null means no
    // entry matches.
    for (EnumerationNode *lE : mEntries)
        if (lE->mValue.Int() == aValue) return lE;
    return nullptr;
}

ZuResult EnumerationNode::GetIntValue(int64_t &aValue) const
{
    if (mKind != NodeKind::Enumeration) return Node::GetIntValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    ZuResult lR = CheckReadable();
    if (!lR.IsOK()) return lR;
    if (mValue.mNode) return mValue.mNode->ReadAsInt(aValue);
    aValue = mOwnInt;
    return ZuResult();
}

ZuResult EnumerationNode::SetIntValue(int64_t aValue)
{
    if (mKind != NodeKind::Enumeration) return Node::SetIntValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    ZuResult lR = CheckWritable();
    if (!lR.IsOK()) return lR;
    // The value must belong to an entry and that entry must be available, checked in that order,
    // before anything is written.
    EnumerationNode *lEntry = FindEntryByValue(aValue);
    if (!lEntry) return Fail(ZU_INVALID_PARAMETER, "'" + mName + "' has no entry with the value " + std::to_string(aValue));
    if (!lEntry->IsEntryAvailable()) return Fail(ZU_STATE_ERROR, "entry '" + lEntry->GetSymbolic() + "' of '" + mName + "' is not available");
    if (mValue.mNode) return mValue.mNode->WriteAsInt(aValue);
    mOwnInt = aValue;
    mMap->Changed(this, true);
    return ZuResult();
}

ZuResult EnumerationNode::GetEntry(INode *&aEntry) const
{
    if (mKind != NodeKind::Enumeration) return Node::GetEntry(aEntry);
    MapOperation lOp(mMap);
    aEntry = nullptr;
    int64_t lV = 0;
    ZuResult lR = GetIntValue(lV);
    if (!lR.IsOK()) return lR;
    aEntry = FindEntryByValue(lV);
    // A stored value that matches no entry is reported as a data-format error, with aEntry left
    // null.
    if (!aEntry) return Fail(ZU_INVALID_DATA_FORMAT, "'" + mName + "' holds " + std::to_string(lV) + ", which no entry has");
    return lR;
}

ZuResult EnumerationNode::SetEntryByName(const std::string &aSymbol)
{
    if (mKind != NodeKind::Enumeration) return Node::SetEntryByName(aSymbol);
    MapOperation lOp(mMap);
    for (EnumerationNode *lE : mEntries)
        if (lE->GetSymbolic() == aSymbol) return SetIntValue(lE->mValue.Int());
    return Fail(ZU_NOT_FOUND, "'" + mName + "' has no entry '" + aSymbol + "'");
}

ZuResult EnumerationNode::GetEntryValue(int64_t &aValue) const
{
    if (mKind != NodeKind::EnumEntry) return Node::GetEntryValue(aValue);
    aValue = mValue.Int();
    return ZuResult();
}

} // namespace ZU_GENAPI_NS
