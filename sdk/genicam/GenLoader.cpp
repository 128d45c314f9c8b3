// Turning a description into nodes: parsing, reference resolution, cycle
// detection. Every problem ends as ZU_GENICAM_XML_ERROR naming it.

#include "GenFamilies.h"
#include "GenNodeMap.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>

namespace ZU_GENAPI_NS
{

namespace
{

struct LoadError
{
    std::string mWhy;
};

[[noreturn]] void Bad(const std::string &aWhy) { throw LoadError{aWhy}; }

std::string_view Trim(std::string_view aText)
{
    size_t lB = aText.find_first_not_of(" \t\r\n");
    if (lB == std::string_view::npos) return std::string_view();
    size_t lE = aText.find_last_not_of(" \t\r\n");
    return aText.substr(lB, lE - lB + 1);
}

bool ParseInt(std::string_view aText, int64_t &aValue)
{
    const std::string lT(Trim(aText));
    if (lT.empty()) return false;
    const char *lS = lT.c_str();
    bool lNeg = false;
    if (*lS == '-' || *lS == '+') {
        lNeg = *lS == '-';
        ++lS;
    }
    int lBase = 10;
    if (lS[0] == '0' && (lS[1] == 'x' || lS[1] == 'X')) {
        lBase = 16;
        lS += 2;
    }
    if (!*lS) return false;
    char *lEnd = nullptr;
    errno = 0;
    unsigned long long lV = std::strtoull(lS, &lEnd, lBase);
    if (errno == ERANGE || *lEnd || *lS == '-' || *lS == '+') return false;
    if (lNeg) {
        if (lV > 9223372036854775808ULL) return false;
        aValue = static_cast<int64_t>(0 - lV);
    } else {
        // Hexadecimal constants may spell a full 64-bit pattern.
        if (lBase == 10 && lV > 9223372036854775807ULL) return false;
        aValue = static_cast<int64_t>(lV);
    }
    return true;
}

bool ParseFloat(std::string_view aText, double &aValue)
{
    const std::string lT(Trim(aText));
    int64_t lI = 0;
    if (lT.size() > 2 && (lT.compare(0, 2, "0x") == 0 || lT.compare(0, 2, "0X") == 0) && ParseInt(lT, lI)) {
        aValue = static_cast<double>(lI);
        return true;
    }
    if (lT.empty()) return false;
    char *lEnd = nullptr;
    aValue = std::strtod(lT.c_str(), &lEnd);
    return lEnd && !*lEnd;
}

// What the node map keeps of a node besides its object (its place in the
// node list, in its family's list and in the name index), what one
// property may add (a name kept until resolved, a constant in a list, the
// node's place in another's lists), and what a formula's terms take per
// byte of its text while it is parsed: each at least what it costs.
const size_t kNodeCost = 96;
const size_t kPropertyCost = 128;
const size_t kFormulaCost = 24;

// The parser asks for its memory here, so that the budget of the load
// running on this thread counts it: what goes past the budget is not
// given, and the parse fails.
thread_local LoadBudget *tParseBudget = nullptr;
thread_local bool tParseRefused = false;

void *ParseAllocate(size_t aSize)
{
    if (tParseBudget && !tParseBudget->Spend(aSize)) {
        tParseRefused = true;
        return nullptr;
    }
    return ::operator new(aSize, std::nothrow);
}

void ParseDeallocate(void *aMemory) { ::operator delete(aMemory); }

// The budget the parser's requests count against while it lives.
class ParseWithin
{
public:
    explicit ParseWithin(LoadBudget &aBudget)
    {
        static std::once_flag lOnce;
        std::call_once(lOnce, [] { pugi::set_memory_management_functions(ParseAllocate, ParseDeallocate); });
        tParseBudget = &aBudget;
        tParseRefused = false;
    }
    ~ParseWithin() { tParseBudget = nullptr; }
    bool Refused() const { return tParseRefused; }
};

class Loader
{
public:
    Loader(NodeMapImpl &aMap, LoadBudget &aBudget) : mMap(aMap), mBudget(aBudget) {}

    void Run(const char *aXml, size_t aLength, char *aInPlace)
    {
        pugi::xml_document lDoc;
        pugi::xml_parse_result lParsed;
        {
            ParseWithin lWithin(mBudget);
            // An element's text is kept in the element (one node fewer for
            // each property); what the loader reads of it is the same.
            const unsigned lOptions = pugi::parse_default | pugi::parse_embed_pcdata;
            lParsed = aInPlace ? lDoc.load_buffer_inplace(aInPlace, aLength, lOptions, pugi::encoding_auto)
                               : lDoc.load_buffer(aXml, aLength, lOptions, pugi::encoding_auto);
            if (lParsed.status == pugi::status_out_of_memory) {
                if (lWithin.Refused()) Bad(mBudget.Refusal());
                throw std::bad_alloc();
            }
        }
        if (!lParsed)
            Bad(std::string("malformed XML at offset ") + std::to_string(lParsed.offset) + ": " + lParsed.description());
        pugi::xml_node lRoot = lDoc.document_element();
        if (std::strcmp(lRoot.name(), "RegisterDescription") != 0)
            Bad(std::string("root element is <") + lRoot.name() + ">, not <RegisterDescription>");
        mMap.mModelName = lRoot.attribute("ModelName").as_string();
        mMap.mVendorName = lRoot.attribute("VendorName").as_string();
        mMap.mSchemaMajor = lRoot.attribute("SchemaMajorVersion").as_int(1);
        mMap.mSchemaMinor = lRoot.attribute("SchemaMinorVersion").as_int(1);
        if (mMap.mSchemaMajor != 1 || mMap.mSchemaMinor > 1)
            Bad("schema version " + std::to_string(mMap.mSchemaMajor) + "." + std::to_string(mMap.mSchemaMinor) +
                " is not supported (1.0 and 1.1 are)");
        Elements(lRoot);
        Resolve();
        ParseFormulas();
        CheckCycles();
        Link();
    }

private:
    // Nesting bound of categories: the loader walks them recursively, and
    // must not exhaust a small thread stack on hostile input. References
    // are bound by the engine's own kMaxReferenceDepth.
    static const size_t kMaxNesting = 1000;

    void Elements(pugi::xml_node aParent, size_t aDepth = 0)
    {
        if (aDepth > 64) Bad("groups nested too deeply");
        for (pugi::xml_node lE : aParent.children()) {
            if (lE.type() != pugi::node_element) continue;
            ++mMap.mLoadSteps;
            std::string lKind = lE.name();
            if (lKind == "Group") {
                Elements(lE, aDepth + 1);
                continue;
            }
            if (lKind == "StructReg") {
                StructReg(lE);
                continue;
            }
            const KindSchema *lK = FindKind(lKind);
            if (!lK) Bad("unknown node kind <" + lKind + ">" + Where(lE));
            if (lK->mKind == NodeKind::EnumEntry || lK->mKind == NodeKind::StructEntry)
                Bad("<" + lKind + "> outside its parent" + Where(lE));
            Build(lE, lK->mKind);
        }
    }

    static std::string Where(pugi::xml_node aE)
    {
        std::string lName = aE.attribute("Name").as_string();
        return lName.empty() ? std::string() : " (node '" + lName + "')";
    }

    // A structure's entries each take its own properties, then theirs. The
    // structure's are gathered once; what the entries take of them is the
    // load's budget's, as everything a description builds: more than it
    // allows is refused before any entry is built.
    void StructReg(pugi::xml_node aE)
    {
        std::vector<pugi::xml_node> lShared, lEntries;
        for (pugi::xml_node lC : aE.children()) {
            if (lC.type() != pugi::node_element) continue;
            ++mMap.mLoadSteps;
            (std::strcmp(lC.name(), "StructEntry") == 0 ? lEntries : lShared).push_back(lC);
        }
        if (lEntries.empty()) Bad("<StructReg> without <StructEntry>");
        const uint64_t lCopies = uint64_t(lEntries.size()) * lShared.size();
        if (lCopies > (mBudget.mBytes - mBudget.mSpent) / kPropertyCost) Bad(mBudget.Refusal());
        for (pugi::xml_node lC : lEntries) Build(lC, NodeKind::StructEntry, &lShared);
    }

    void Spend(size_t aBytes)
    {
        if (!mBudget.Spend(aBytes)) Bad(mBudget.Refusal());
    }
    // What a string of aLength bytes holds beyond itself.
    void SpendText(size_t aLength)
    {
        if (aLength > 15) Spend(aLength + 17);
    }
    NodeExtras &Extras(Node &aN)
    {
        if (!aN.HasExtras()) Spend(sizeof(NodeExtras) + 16);
        return aN.Extras();
    }

    static size_t SizeOf(NodeKind aKind)
    {
        switch (SchemaOf(aKind).mFamily) {
        case NodeFamily::Category: return sizeof(CategoryNode);
        case NodeFamily::Value: return sizeof(ValueNode);
        case NodeFamily::Register: return sizeof(RegisterNode);
        case NodeFamily::Formula: return sizeof(FormulaNode);
        case NodeFamily::Enumeration: return sizeof(EnumerationNode);
        }
        return sizeof(Node);
    }

    static std::unique_ptr<Node> Make(NodeMapImpl &aMap, NodeKind aKind)
    {
        switch (SchemaOf(aKind).mFamily) {
        case NodeFamily::Category: return std::unique_ptr<Node>(new CategoryNode(&aMap, aKind));
        case NodeFamily::Value: return std::unique_ptr<Node>(new ValueNode(&aMap, aKind));
        case NodeFamily::Register: return std::unique_ptr<Node>(new RegisterNode(&aMap, aKind));
        case NodeFamily::Formula: return std::unique_ptr<Node>(new FormulaNode(&aMap, aKind));
        case NodeFamily::Enumeration: return std::unique_ptr<Node>(new EnumerationNode(&aMap, aKind));
        }
        return nullptr;
    }

    Node *Build(pugi::xml_node aE, NodeKind aKind, const std::vector<pugi::xml_node> *aShared = nullptr)
    {
        const std::string_view lName = aE.attribute("Name").as_string();
        if (lName.empty()) Bad("<" + std::string(aE.name()) + "> without a Name");
        Spend(SizeOf(aKind) + kNodeCost);
        SpendText(lName.size());
        std::unique_ptr<Node> lN = Make(mMap, aKind);
        lN->mName = lName;
        std::string lNs = aE.attribute("NameSpace").as_string("Custom");
        lN->mNameSpace = lNs == "Standard" ? ZuGenNameSpaceStandard : ZuGenNameSpaceCustom;
        Node *lRaw = lN.get();
        if (aKind == NodeKind::EnumEntry) {
            // Entries are reached through their enumeration; their names
            // need not be unique across the map.
            mMap.mByName.emplace(lRaw->mName, lRaw);
        } else {
            auto lIt = mMap.mByName.find(lRaw->mName);
            if (lIt != mMap.mByName.end() && lIt->second->mKind != NodeKind::EnumEntry)
                Bad("node '" + lRaw->mName + "' is defined twice");
            mMap.mByName[lRaw->mName] = lRaw;
        }
        mMap.mNodes.push_back(std::move(lN));
        if (lRaw->Family() == NodeFamily::Register) mMap.mRegisters.push_back(static_cast<RegisterNode *>(lRaw));
        if (aKind == NodeKind::Port) mMap.mPorts.push_back(static_cast<CategoryNode *>(lRaw));
        // An entry is built among its enumeration's properties.
        const size_t lOuter = mCurrent;
        mCurrent = mMap.mNodes.size() - 1;
        if (aShared)
            for (pugi::xml_node lC : *aShared) Property(lC, *lRaw);
        for (pugi::xml_node lC : aE.children()) Property(lC, *lRaw);
        mCurrent = lOuter;
        Defaults(*lRaw);
        return lRaw;
    }

    // An element's text, trimmed, as the document holds it.
    static std::string_view Text(pugi::xml_node aE) { return Trim(aE.child_value()); }

    void Constant(pugi::xml_node aE, Node &aN, ValueRef &aRef, bool aFloat)
    {
        const std::string_view lText = Text(aE);
        int64_t lInt = 0;
        double lFloat = 0.0;
        bool lOk = aFloat ? ParseFloat(lText, lFloat) : ParseInt(lText, lInt);
        if (!aFloat && !lOk && ParseFloat(lText, lFloat))
            Bad("'" + std::string(lText) + "' in <" + aE.name() + "> of '" + aN.mName + "' is not an integer");
        if (!lOk) Bad("bad number '" + std::string(lText) + "' in <" + aE.name() + "> of '" + aN.mName + "'");
        if (aFloat) aRef.SetFloat(lFloat);
        else aRef.SetInt(lInt);
    }

    // A reference names its node by the index of the name here, until all
    // nodes are known.
    void Reference(ValueRef &aRef, std::string_view aName, const char *aElement)
    {
        if (aName.empty()) Bad(std::string("empty <") + aElement + ">");
        aRef.SetName(mNames.size());
        mNames.push_back(aName);
    }
    void Reference(pugi::xml_node aE, ValueRef &aRef) { Reference(aRef, Text(aE), aE.name()); }
    std::string Name(const ValueRef &aRef) const { return std::string(mNames[aRef.NameIndex()]); }

    // Texts are kept once, however many nodes carry them (the entries of a
    // structure each carry its own).
    PoolText Pooled(std::string_view aText)
    {
        if (aText.empty()) return PoolText();
        auto lIt = mPooled.find(aText);
        if (lIt != mPooled.end()) return PoolText(lIt->data());
        Spend(aText.size() + 1 + 48);
        PoolText lText = mMap.mTexts.Add(aText);
        mPooled.emplace(lText.CStr(), aText.size());
        return lText;
    }

    // Names of nodes a node lists (pSelected, pInvalidator, pFeature),
    // resolved once all nodes are known.
    struct Listed
    {
        size_t mIndex;  // of mFrom in the map
        Node *mFrom;
        Attr mAttr;
        uint32_t mOrder;  // in the document
        std::string_view mName;
        Node *mTo;
    };

    // One property of a node, as the schema describes it. Families that do
    // not hold a property ignore it, like properties the engine does not
    // read (display hints, documentation links, vendor extensions).
    void Property(pugi::xml_node aC, Node &aN)
    {
        if (aC.type() != pugi::node_element) return;
        ++mMap.mLoadSteps;
        const AttrSchema *lA = FindAttribute(aC.name());
        if (!lA) return;
        if (!lA->HeldBy(aN.Family())) {
            if (lA->mType == AttrType::FormulaText) Bad("'" + aN.mName + "' has a formula but is no swiss knife or converter");
            return;
        }
        Spend(kPropertyCost);
        const std::string_view lT = Text(aC);
        // The families that hold each property are the schema's: the casts
        // in each part follow from it.
        if (!NodeProperty(*lA, lT, aN) && !ValueProperty(*lA, aC, lT, aN) && !RegisterProperty(*lA, aC, lT, aN))
            ComputedProperty(*lA, aC, lT, aN);
    }

    int32_t Word(const AttrSchema &aA, std::string_view aText, const Node &aN)
    {
        int32_t lV = 0;
        const std::string lText(aText);
        if (!aA.WordValue(lText, lV)) Bad("bad <" + std::string(aA.mElement) + "> '" + lText + "' of '" + aN.mName + "'");
        return lV;
    }

    // What every node may have: texts, display hints, access, the nodes it
    // selects or is invalidated by; and a category's features, a port's chunk.
    bool NodeProperty(const AttrSchema &aA, std::string_view aT, Node &aN)
    {
        switch (aA.mAttr) {
        case Attr::ToolTip: aN.mToolTip = Pooled(aT); break;
        case Attr::Description: aN.mDescription = Pooled(aT); break;
        case Attr::DisplayName: aN.mDisplayName = Pooled(aT); break;
        case Attr::Visibility: aN.mVisibility = static_cast<ZuGenVisibility>(Word(aA, aT, aN)); break;
        case Attr::EventID: aN.mEventID = Pooled(aT); break;
        case Attr::ImposedAccessMode: aN.mImposedAccess = static_cast<ZuGenAccessMode>(Word(aA, aT, aN)); break;
        case Attr::pSelected:
        case Attr::pInvalidator:
        case Attr::pFeature: mListed.push_back(Listed{mCurrent, &aN, aA.mAttr, uint32_t(mListed.size()), aT, nullptr}); break;
        case Attr::Streamable: aN.mStreamable = aT == "Yes"; break;
        case Attr::PollingTime: {
            int64_t &lTime = Extras(aN).mPollingTime;
            if (!ParseInt(aT, lTime) || lTime < 0) Bad("bad <PollingTime> of '" + aN.mName + "'");
            break;
        }
        case Attr::Cachable: aN.mCache = static_cast<ZuGenCache>(Word(aA, aT, aN)); break;
        case Attr::Unit: aN.mUnit = Pooled(aT); break;
        case Attr::Representation: aN.mRepresentation = static_cast<ZuGenRepresentation>(Word(aA, aT, aN)); break;
        case Attr::ChunkID: static_cast<CategoryNode &>(aN).mChunkID = Pooled(aT); break;
        default: return false;
        }
        return true;
    }

    // The value, its range and what decides it: availability, the index
    // that chooses among values, a boolean's and a command's constants.
    bool ValueProperty(const AttrSchema &aA, pugi::xml_node aC, std::string_view aT, Node &aN)
    {
        const bool lFloat = aN.Schema().mFloatConstants;
        auto lValue = [&]() -> ValueNode & { return static_cast<ValueNode &>(aN); };
        switch (aA.mAttr) {
        case Attr::pIsImplemented: Reference(aC, Extras(aN).mIsImplemented); break;
        case Attr::pIsAvailable: Reference(aC, Extras(aN).mIsAvailable); break;
        case Attr::pIsLocked: Reference(aC, Extras(aN).mIsLocked); break;
        case Attr::Value:
            if (aN.mKind == NodeKind::String) {
                aN.mValue.mSet = true;
                SpendText(aT.size());
                lValue().mOwnText = aT;
            } else {
                Constant(aC, aN, aN.mValue, lFloat);
            }
            break;
        case Attr::pValue: Reference(aC, aN.mValue); break;
        case Attr::Min: Constant(aC, aN, aN.mMin, lFloat); break;
        case Attr::pMin: Reference(aC, aN.mMin); break;
        case Attr::Max: Constant(aC, aN, aN.mMax, lFloat); break;
        case Attr::pMax: Reference(aC, aN.mMax); break;
        case Attr::Inc: Constant(aC, aN, aN.mInc, lFloat); break;
        case Attr::pInc: Reference(aC, aN.mInc); break;
        case Attr::pIndex: Index(aC, aN); break;
        case Attr::ValueIndexed:
        case Attr::pValueIndexed: {
            IndexedValue lIv;
            if (!ParseInt(aC.attribute("Index").as_string(), lIv.mIndex)) Bad("bad Index of <" + std::string(aA.mElement) + "> of '" + aN.mName + "'");
            if (aA.mAttr == Attr::ValueIndexed) Constant(aC, aN, lIv.mValue, lFloat);
            else Reference(aC, lIv.mValue);
            lValue().mIndexed.push_back(lIv);
            break;
        }
        case Attr::ValueDefault: Constant(aC, aN, lValue().mValueDefault, lFloat); break;
        case Attr::pValueDefault: Reference(aC, lValue().mValueDefault); break;
        case Attr::OnValue: Constant(aC, aN, lValue().mOnValue, false); break;
        case Attr::OffValue: Constant(aC, aN, lValue().mOffValue, false); break;
        case Attr::CommandValue: Constant(aC, aN, lValue().mCommandValue, false); break;
        case Attr::pCommandValue: Reference(aC, lValue().mCommandValue); break;
        default: return false;
        }
        return true;
    }

    // pIndex: a value chooses among its indexed values by it; a register
    // moves by it times its offset.
    void Index(pugi::xml_node aC, Node &aN)
    {
        if (aN.Family() != NodeFamily::Register) {
            Reference(aC, static_cast<ValueNode &>(aN).mIndex);
            return;
        }
        RegisterNode &lReg = static_cast<RegisterNode &>(aN);
        Reference(aC, lReg.mIndex);
        ValueRef &lOffset = lReg.mOffset;
        int64_t lConstant = 1;
        if (aC.attribute("pOffset")) {
            // An empty name is none, as it always was.
            const std::string_view lName = aC.attribute("pOffset").as_string();
            if (!lName.empty()) {
                Reference(lOffset, lName, "pIndex");
                return;
            }
            lConstant = 0;
        } else if (aC.attribute("Offset")) {
            if (!ParseInt(aC.attribute("Offset").as_string(), lConstant)) Bad("bad Offset of <pIndex> of '" + aN.mName + "'");
        }
        lOffset.SetInt(lConstant);
    }

    // Where a register's bytes are and how they read.
    bool RegisterProperty(const AttrSchema &aA, pugi::xml_node aC, std::string_view aT, Node &aN)
    {
        auto lReg = [&]() -> RegisterNode & { return static_cast<RegisterNode &>(aN); };
        switch (aA.mAttr) {
        case Attr::Address:
        case Attr::pAddress: {
            ValueRef lR;
            if (aA.mAttr == Attr::Address) Constant(aC, aN, lR, false);
            else Reference(aC, lR);
            lReg().mAddresses.push_back(lR);
            break;
        }
        case Attr::Length: Constant(aC, aN, lReg().mLength, false); break;
        case Attr::pLength: Reference(aC, lReg().mLength); break;
        case Attr::AccessMode: lReg().mDeclaredAccess = static_cast<ZuGenAccessMode>(Word(aA, aT, aN)); break;
        case Attr::pPort: Reference(aC, lReg().mPort); break;
        case Attr::Endianess: lReg().mEndianness = static_cast<ZuGenEndianness>(Word(aA, aT, aN)); break;
        case Attr::Sign:
            lReg().mSign = static_cast<ZuGenSign>(Word(aA, aT, aN));
            lReg().mSignGiven = true;
            break;
        case Attr::LSB: Constant(aC, aN, lReg().mLsb, false); break;
        case Attr::MSB: Constant(aC, aN, lReg().mMsb, false); break;
        case Attr::Bit: Constant(aC, aN, lReg().mBit, false); break;
        default: return false;
        }
        return true;
    }

    // An enumeration's entries, and a computed node's variables and formulas.
    void ComputedProperty(const AttrSchema &aA, pugi::xml_node aC, std::string_view aT, Node &aN)
    {
        switch (aA.mAttr) {
        case Attr::EnumEntry: {
            if (aN.mKind != NodeKind::Enumeration) Bad("<EnumEntry> inside '" + aN.mName + "', which is no enumeration");
            EnumerationNode &lEnum = static_cast<EnumerationNode &>(aN);
            EnumerationNode *lEntry = static_cast<EnumerationNode *>(Build(aC, NodeKind::EnumEntry));
            lEntry->mEnum = &lEnum;
            lEnum.mEntries.push_back(lEntry);
            break;
        }
        case Attr::Symbolic: static_cast<EnumerationNode &>(aN).mSymbolic = Pooled(aT); break;
        case Attr::pVariable: {
            Variable lV;
            lV.mName = aC.attribute("Name").as_string();
            SpendText(lV.mName.size());
            if (lV.mName.empty()) Bad("<pVariable> without a Name in '" + aN.mName + "'");
            Reference(aC, lV.mRef);
            static_cast<FormulaNode &>(aN).mVariables.push_back(lV);
            break;
        }
        case Attr::Constant:
        case Attr::Expression: {
            NamedFormula lF;
            lF.mName = aC.attribute("Name").as_string();
            SpendText(lF.mName.size());
            SpendText(aT.size());
            if (lF.mName.empty()) Bad("<" + std::string(aA.mElement) + "> without a Name in '" + aN.mName + "'");
            lF.mText = aT;
            FormulaNode &lK = static_cast<FormulaNode &>(aN);
            (aA.mAttr == Attr::Constant ? lK.mConstants : lK.mExpressions).push_back(std::move(lF));
            break;
        }
        case Attr::Formula:
        case Attr::FormulaTo:
        case Attr::FormulaFrom:
            SpendText(aT.size());
            mFormulaTexts[&aN][aA.mElement] = aT;
            break;
        default:
            break;
        }
    }

    // What each kind must have, and the values it starts from.
    void Defaults(Node &aN)
    {
        switch (aN.Family()) {
        case NodeFamily::Formula:
            if (!static_cast<FormulaNode &>(aN).IsConverter()) {
                if (!mFormulaTexts[&aN].count("Formula")) Bad("'" + aN.mName + "' has no <Formula>");
                break;
            }
            if (!mFormulaTexts[&aN].count("FormulaTo") || !mFormulaTexts[&aN].count("FormulaFrom"))
                Bad("'" + aN.mName + "' needs <FormulaTo> and <FormulaFrom>");
            if (!aN.mValue.IsRef()) Bad("'" + aN.mName + "' has no <pValue>");
            break;
        case NodeFamily::Register:
            RegisterDefaults(static_cast<RegisterNode &>(aN));
            break;
        case NodeFamily::Value:
            ValueDefaults(static_cast<ValueNode &>(aN));
            break;
        case NodeFamily::Enumeration: {
            EnumerationNode &lE = static_cast<EnumerationNode &>(aN);
            if (aN.mKind == NodeKind::EnumEntry) {
                if (!aN.mValue.mSet) Bad("entry '" + aN.mName + "' has no <Value>");
                break;
            }
            if (lE.mEntries.empty()) Bad("enumeration '" + aN.mName + "' has no entries");
            if (!aN.mValue.mSet) Bad("enumeration '" + aN.mName + "' has no value");
            lE.mOwnInt = aN.mValue.Int();
            break;
        }
        case NodeFamily::Category:
            break;
        }
    }

    static void RegisterDefaults(RegisterNode &aN)
    {
        if (!aN.mLength.mSet) Bad("register '" + aN.mName + "' has no <Length>");
        if (!aN.mPort.mSet) Bad("register '" + aN.mName + "' has no <pPort>");
        if (aN.IsMasked()) {
            if (!aN.mBit.mSet && !(aN.mLsb.mSet && aN.mMsb.mSet)) Bad("'" + aN.mName + "' needs <Bit> or <LSB> and <MSB>");
            // A masked register states its own sign; the structure's only applies when it gave one.
            if (!aN.mSignGiven) aN.mSign = ZuGenSignUnsigned;
        }
        if (aN.mKind == NodeKind::FloatReg && !aN.mLength.IsRef() && aN.mLength.Int() != 4 && aN.mLength.Int() != 8)
            Bad("float register '" + aN.mName + "' must be 4 or 8 bytes long");
        if (aN.mKind == NodeKind::IntReg && !aN.mLength.IsRef() && (aN.mLength.Int() < 1 || aN.mLength.Int() > 8))
            Bad("integer register '" + aN.mName + "' must be 1 to 8 bytes long");
    }

    static void ValueDefaults(ValueNode &aN)
    {
        switch (aN.mKind) {
        case NodeKind::Boolean:
            if (!aN.mOnValue.mSet) aN.mOnValue.SetInt(1);
            if (!aN.mOffValue.mSet) aN.mOffValue.SetInt(0);
            if (!aN.mValue.mSet) Bad("boolean '" + aN.mName + "' has no value");
            if (!aN.mValue.IsRef()) aN.mOwnInt = aN.mValue.Int();
            break;
        case NodeKind::Command:
            if (!aN.mValue.mSet) Bad("command '" + aN.mName + "' has no <pValue>");
            if (!aN.mCommandValue.mSet) Bad("command '" + aN.mName + "' has no <CommandValue>");
            break;
        case NodeKind::Integer:
            if (!aN.mValue.mSet && !aN.mIndex.mSet) Bad("integer '" + aN.mName + "' has no value");
            aN.mOwnInt = aN.mValue.Int();
            break;
        case NodeKind::Float:
            if (!aN.mValue.mSet && !aN.mIndex.mSet) Bad("float '" + aN.mName + "' has no value");
            aN.mOwnFloat = aN.mValue.Float();
            break;
        default:  // String
            if (!aN.mValue.mSet) Bad("string '" + aN.mName + "' has no value");
            break;
        }
    }

    Node *Find(std::string_view aName, const Node &aFrom, const char *aWhat)
    {
        auto lIt = mMap.mByName.find(aName);
        if (lIt == mMap.mByName.end()) Bad("'" + aFrom.mName + "' refers to missing node '" + std::string(aName) + "' in " + aWhat);
        return lIt->second;
    }

    void ResolveRef(ValueRef &aRef, const Node &aFrom, const char *aWhat, bool aValueNode = true)
    {
        if (!aRef.IsRef()) return;
        aRef.mNode = Find(mNames[aRef.NameIndex()], aFrom, aWhat);
        NodeInterface lI = aRef.mNode->GetInterface();
        bool lNumeric = lI == NodeInterface::Integer || lI == NodeInterface::Float || lI == NodeInterface::Enumeration ||
                        lI == NodeInterface::Boolean || lI == NodeInterface::EnumEntry;
        if (aValueNode && !lNumeric)
            Bad("'" + aFrom.mName + "' uses '" + Name(aRef) + "', which has no numeric value, in " + aWhat);
    }

    void ResolveText(ValueRef &aRef, const Node &aFrom)
    {
        if (!aRef.IsRef()) return;
        aRef.mNode = Find(mNames[aRef.NameIndex()], aFrom, "pValue");
        if (aRef.mNode->GetInterface() != NodeInterface::String)
            Bad("'" + aFrom.mName + "' takes its text from '" + Name(aRef) + "', which holds none");
    }

    void Resolve()
    {
        for (auto &lP : mMap.mNodes) {
            Node &lN = *lP;
            lN.VisitRefs([&](ValueRef &aRef, const char *aProperty, RefUse aUse) {
                switch (aUse) {
                case RefUse::Number: ResolveRef(aRef, lN, aProperty); break;
                case RefUse::Text: ResolveText(aRef, lN); break;
                case RefUse::Port:
                    if (!aRef.IsRef()) break;
                    ResolveRef(aRef, lN, aProperty, false);
                    if (aRef.mNode->mKind != NodeKind::Port) Bad("'" + lN.mName + "' names '" + Name(aRef) + "' as port, which is no <Port>");
                    static_cast<RegisterNode &>(lN).mPortNode = static_cast<CategoryNode *>(aRef.mNode);
                    break;
                }
            });
            if (lN.mKind == NodeKind::Command && !lN.mValue.IsRef()) Bad("command '" + lN.mName + "' has no <pValue>");
        }
        // In the order of the nodes, each node's in the order written.
        std::sort(mListed.begin(), mListed.end(), [](const Listed &aA, const Listed &aB) {
            return aA.mIndex != aB.mIndex ? aA.mIndex < aB.mIndex : aA.mOrder < aB.mOrder;
        });
        for (Listed &lL : mListed) {
            switch (lL.mAttr) {
            case Attr::pSelected:
                lL.mTo = Find(lL.mName, *lL.mFrom, "pSelected");
                Extras(*lL.mFrom).mSelected.push_back(lL.mTo);
                break;
            case Attr::pInvalidator: lL.mTo = Find(lL.mName, *lL.mFrom, "pInvalidator"); break;
            default:
                lL.mTo = Find(lL.mName, *lL.mFrom, "pFeature");
                static_cast<CategoryNode *>(lL.mFrom)->mFeatures.push_back(lL.mTo);
                break;
            }
        }
    }

    void CheckCycles()
    {
        // Depth-first over value dependencies; grey nodes on the stack mean
        // a cycle. Each node's height (the nodes on the longest chain of
        // references from it, itself included, and the named constants and
        // expressions evaluated along it) is what evaluating it may nest:
        // more than the engine evaluates is refused here, whatever order the
        // nodes come in.
        // The walks keep their marks in the nodes' own walk marks (the
        // state in mReached, the height in mBelow), cleared once done.
        std::vector<const Node *> lPath;
        auto lTooDeep = [](const Node *aN) {
            Bad("references nested more than " + std::to_string(kMaxReferenceDepth) + " deep at '" + aN->mName + "'");
        };
        std::function<int(Node *)> lVisit = [&](Node *aN) -> int {
            uint64_t &lS = aN->mReached;
            if (lS == 2) return int(aN->mBelow);
            if (lS == 1) {
                std::string lCycle;
                bool lIn = false;
                for (const Node *lP : lPath) {
                    if (lP == aN) lIn = true;
                    if (lIn) lCycle += lP->mName + " -> ";
                }
                Bad("reference cycle: " + lCycle + aN->mName);
            }
            lS = 1;
            lPath.push_back(aN);
            if (lPath.size() > size_t(kMaxReferenceDepth)) lTooDeep(lPath.front());
            int lBelow = 0;
            for (Node *lD : aN->ValueDependencies()) lBelow = std::max(lBelow, lVisit(lD));
            if (aN->Family() == NodeFamily::Formula) lBelow = std::max(lBelow, FormulaLevels(static_cast<const FormulaNode &>(*aN)));
            lPath.pop_back();
            if (lBelow + 1 > kMaxReferenceDepth) lTooDeep(aN);
            aN->mReached = 2;
            aN->mBelow = uint64_t(lBelow) + 1;
            return lBelow + 1;
        };
        for (auto &lP : mMap.mNodes) lVisit(lP.get());
        for (auto &lP : mMap.mNodes) lP->mReached = lP->mBelow = 0;
        // A category that contains itself would make the feature tree endless.
        std::function<void(Node *, size_t)> lWalk = [&](Node *aN, size_t aDepth) {
            uint64_t &lS = aN->mReached;
            if (lS == 1) Bad("category cycle through '" + aN->mName + "'");
            if (lS == 2) return;
            if (aDepth > kMaxNesting) Bad("categories nested too deeply at '" + aN->mName + "'");
            lS = 1;
            if (aN->Family() == NodeFamily::Category)
                for (Node *lF : static_cast<const CategoryNode *>(aN)->mFeatures) lWalk(lF, aDepth + 1);
            aN->mReached = 2;
        };
        for (auto &lP : mMap.mNodes) lWalk(lP.get(), 0);
        for (auto &lP : mMap.mNodes) lP->mReached = 0;
    }

    void Link()
    {
        size_t lListed = 0;
        for (size_t lIndex = 0; lIndex < mMap.mNodes.size(); ++lIndex) {
            Node *lN = mMap.mNodes[lIndex].get();
            for (Node *lD : lN->ValueDependencies()) lD->mDependants.push_back(lN);
            for (Node *lS : lN->Selected()) {
                lN->mDependants.push_back(lS);
                Extras(*lS).mSelecting.push_back(lN);
            }
            for (; lListed < mListed.size() && mListed[lListed].mIndex == lIndex; ++lListed)
                if (mListed[lListed].mAttr == Attr::pInvalidator) mListed[lListed].mTo->mDependants.push_back(lN);
            if (lN->mKind == NodeKind::Category)
                for (Node *lF : static_cast<CategoryNode *>(lN)->mFeatures)
                    if (!lF->mParent) lF->mParent = lN;
        }
    }

    void ParseOne(Node &aN, const std::string &aWhich, tarn_genicam::Formula &aF, const tarn_genicam::Formula::Lookup &aLookup)
    {
        std::string lError;
        const std::string &lText = mFormulaTexts[&aN][aWhich];
        Spend(kFormulaCost * lText.size());
        if (!aF.ParseWith(lText, aLookup, lError))
            Bad("<" + aWhich + "> of '" + aN.mName + "' does not parse: " + lError);
    }

    // A computed node's names are its variables, then its constants, then
    // its expressions, each known by that position (the first of a name
    // given twice); a converter's formulas also know FROM or TO, one past
    // them. Each is hashed once, so that a formula parses in its length.
    void ParseFormulas(FormulaNode &aN)
    {
        std::unordered_map<std::string, size_t> lIndex;
        size_t lDeclared = 0;
        auto lDeclare = [&](const std::string &aName) { lIndex.emplace(aName, lDeclared++); };
        // The names declared before aVisible, and aExtra one past them all.
        auto lLookup = [&](size_t aVisible, const char *aExtra) -> tarn_genicam::Formula::Lookup {
            const size_t lPast = aN.mVariables.size() + aN.mConstants.size() + aN.mExpressions.size();
            return [&lIndex, aVisible, aExtra, lPast](const std::string &aName, size_t &aAt) {
                if (aExtra && aName == aExtra) {
                    aAt = lPast;
                    return true;
                }
                auto lIt = lIndex.find(aName);
                if (lIt == lIndex.end() || lIt->second >= aVisible) return false;
                aAt = lIt->second;
                return true;
            };
        };
        for (const Variable &lV : aN.mVariables) lDeclare(lV.mName);
        // Constants use no names; each expression the names before it.
        for (NamedFormula &lC : aN.mConstants) {
            std::string lError;
            Spend(kFormulaCost * lC.mText.size());
            if (!lC.mFormula.ParseWith(lC.mText, lLookup(0, nullptr), lError)) Bad("<Constant> " + lC.mName + " of '" + aN.mName + "' does not parse: " + lError);
            lDeclare(lC.mName);
        }
        for (NamedFormula &lX : aN.mExpressions) {
            std::string lError;
            Spend(kFormulaCost * lX.mText.size());
            if (!lX.mFormula.ParseWith(lX.mText, lLookup(lDeclared, nullptr), lError)) Bad("<Expression> " + lX.mName + " of '" + aN.mName + "' does not parse: " + lError);
            lDeclare(lX.mName);
        }
        if (!aN.IsConverter()) {
            ParseOne(aN, "Formula", aN.mFormula, lLookup(lDeclared, nullptr));
        } else {
            ParseOne(aN, "FormulaTo", aN.mFormulaTo, lLookup(lDeclared, "FROM"));
            ParseOne(aN, "FormulaFrom", aN.mFormulaFrom, lLookup(lDeclared, "TO"));
        }
    }

    void ParseFormulas()
    {
        for (auto &lP : mMap.mNodes)
            if (lP->Family() == NodeFamily::Formula) ParseFormulas(static_cast<FormulaNode &>(*lP));
    }

    // The levels evaluating a computed node's formulas nests below it: a
    // named constant or expression is one level, as a node it reads is;
    // its variables hold their levels (CheckCycles).
    static int FormulaLevels(const FormulaNode &aN)
    {
        const size_t lVariables = aN.mVariables.size();
        std::vector<int> lNamed;
        auto lOf = [&](const tarn_genicam::Formula &aF) {
            int lH = 0;
            for (size_t lI : aF.GetReferences()) {
                if (lI < lVariables) lH = std::max(lH, int(aN.mVariables[lI].mRef.mNode->mBelow));
                else if (lI - lVariables < lNamed.size()) lH = std::max(lH, lNamed[lI - lVariables]);
            }
            return lH;
        };
        // Each names only what comes before it.
        for (const NamedFormula &lC : aN.mConstants) lNamed.push_back(1 + lOf(lC.mFormula));
        for (const NamedFormula &lX : aN.mExpressions) lNamed.push_back(1 + lOf(lX.mFormula));
        return std::max({lOf(aN.mFormula), lOf(aN.mFormulaTo), lOf(aN.mFormulaFrom)});
    }

    NodeMapImpl &mMap;
    LoadBudget &mBudget;
    // The node whose properties are being read.
    size_t mCurrent = 0;
    // What resolution needs, views of the document: the names references
    // give, the names nodes list, and the texts pooled so far.
    std::vector<std::string_view> mNames;
    std::vector<Listed> mListed;
    std::unordered_set<std::string_view> mPooled;
    std::unordered_map<const Node *, std::map<std::string, std::string>> mFormulaTexts;
};

} // namespace

LoadBudget LoadBudget::ForXml(size_t aLength, size_t aCeiling)
{
    LoadBudget lB;
    lB.mBytes = aLength > aCeiling / kPerByte ? aCeiling : std::max(kFloor, aLength * kPerByte);
    lB.mWhy = lB.mBytes == aCeiling ? "the most any description may take"
              : lB.mBytes == kFloor ? "what a description may take however short"
                                    : std::to_string(kPerByte) + " for each of its " + std::to_string(aLength) + " bytes";
    return lB;
}

LoadBudget LoadBudget::ForArchive(size_t aArchive, size_t aCeiling)
{
    LoadBudget lB;
    lB.mBytes = aArchive > aCeiling / kPerArchiveByte ? aCeiling : std::max(kArchiveFloor, aArchive * kPerArchiveByte);
    lB.mWhy = lB.mBytes == aCeiling ? "the most any description may take"
              : lB.mBytes == kArchiveFloor
                  ? "what a zipped description may take however short"
                  : std::to_string(kPerArchiveByte) + " for each of the " + std::to_string(aArchive) + " bytes of its archive";
    return lB;
}

bool LoadBudget::Spend(size_t aBytes)
{
    if (aBytes > mBytes - mSpent) return false;
    mSpent += aBytes;
    return true;
}

std::string LoadBudget::Refusal() const
{
    return "the description needs more than " + std::to_string(mBytes) + " bytes of memory to load, " + mWhy;
}

ZuResult NodeMapImpl::Load(const char *aXml, size_t aLength, LoadBudget &aBudget, char *aInPlace)
{
    if (!aXml) return Fail(ZU_GENICAM_XML_ERROR, "no description given");
    try {
        Loader lLoader(*this, aBudget);
        lLoader.Run(aXml, aLength, aInPlace);
    } catch (const LoadError &aE) {
        return Fail(ZU_GENICAM_XML_ERROR, aE.mWhy);
    } catch (const std::bad_alloc &) {
        return Fail(ZU_NOT_ENOUGH_MEMORY, "out of memory while loading the description");
    }
    return ZuResult();
}

ZuResult LoadNodeMapWithin(const char *aXml, size_t aLength, char *aInPlace, LoadBudget &aBudget, IPort *aPort,
                           std::unique_ptr<INodeMap> &aMap)
{
    aMap.reset();
    std::unique_ptr<NodeMapImpl> lMap(new NodeMapImpl(aPort));
    ZuResult lR = lMap->Load(aXml, aLength, aBudget, aInPlace);
    if (lR.IsOK()) aMap = std::move(lMap);
    return lR;
}

ZuResult LoadNodeMap(const char *aXml, size_t aLength, IPort *aPort, std::unique_ptr<INodeMap> &aMap)
{
    LoadBudget lBudget = LoadBudget::ForXml(aLength);
    return LoadNodeMapWithin(aXml, aLength, nullptr, lBudget, aPort, aMap);
}

} // namespace ZU_GENAPI_NS
