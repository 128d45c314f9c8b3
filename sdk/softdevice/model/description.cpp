/*
 * Builds a device's GenICam register description as XML text. XmlNode holds one element's name,
 * namespace and ordered properties, and writes each property under the element name found for its
 * attribute in the engine's schema table. DescriptionWriter gathers categories, the device's own
 * FeatureDecls, category members, bare names and nodes made elsewhere. Write then emits the
 * header, the Root category, every category with its listed features, a node and a register node
 * per own feature (built by NodesOf), the foreign nodes and the Device port. Has looks at both
 * features and names, so selector links are written only toward features that exist.
 */
#include "softdevice/model/description.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace tarn {
namespace softdevice {

namespace gs = ZU_GENAPI_NS;
using A = gs::Attr;

// Each of the five characters becomes its entity and every other byte is copied unchanged, so
// "a<b" becomes "a&lt;b". The reserve is only a lower bound, since each entity is longer than the
// character it replaces.
std::string XmlEscape(const std::string &aText)
{
    std::string out;
    out.reserve(aText.size());
    for (char c : aText) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Uppercase hex with a 0x prefix, so 6699 gives "0x1A2B". The buffer fits the widest case: 2
// prefix characters, 16 digits and the terminator make 19 of 24 bytes.
std::string XmlHex(uint64_t aValue)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(aValue));
    return text;
}

// Seventeen significant digits let a double round-trip, so 0.1 is written as 0.10000000000000001
// rather than 0.1.
std::string XmlFloat(double aValue)
{
    std::ostringstream out;
    out.precision(17);
    out << aValue;
    return out.str();
}

// ---- Nodes

namespace {

// Linear scan of the engine's attribute table; null when the attribute has no row, and Write then
// drops that property silently.
const gs::AttrSchema *SchemaOf(gs::Attr aAttr)
{
    size_t count = 0;
    const gs::AttrSchema *table = gs::AttributeTable(count);
    for (size_t i = 0; i < count; ++i)
        if (table[i].mAttr == aAttr) return &table[i];
    return nullptr;
}

// The row index serves as the sort key; an attribute missing from the table ranks as count, after
// every known one.
size_t Rank(gs::Attr aAttr)
{
    size_t count = 0;
    const gs::AttrSchema *table = gs::AttributeTable(count);
    for (size_t i = 0; i < count; ++i)
        if (table[i].mAttr == aAttr) return i;
    return count;
}

} // namespace

// Appends in call order and returns the node so calls chain. The attribute pair is written inside
// the element's start tag only when its name is non-empty.
XmlNode &XmlNode::Add(gs::Attr aAttr, const std::string &aText, std::pair<std::string, std::string> aAttribute)
{
    props.push_back(Prop{aAttr, aText, std::move(aAttribute), {}});
    return *this;
}

// Empty both when the attribute has no schema row and when the row has no word for this value.
std::string SchemaWord(gs::Attr aAttr, int aValue)
{
    const gs::AttrSchema *a = SchemaOf(aAttr);
    const char *text = a ? a->WordText(aValue) : nullptr;
    return text ? text : "";
}

XmlNode &XmlNode::Word(gs::Attr aAttr, int aValue)
{
    // An empty word adds nothing, so a value without one leaves the element out entirely instead
    // of writing an empty one.
    const std::string text = SchemaWord(aAttr, aValue);
    if (!text.empty()) Add(aAttr, text);
    return *this;
}

XmlNode &XmlNode::Children(gs::Attr aAttr, std::vector<XmlNode> aChildren)
{
    // The property keeps empty text. Write nests the children in its place instead of writing an
    // element of its own.
    props.push_back(Prop{aAttr, {}, {}, std::move(aChildren)});
    return *this;
}

XmlNode &XmlNode::InSchemaOrder()
{
    // stable_sort keeps the added order among equal ranks, so repeated pFeature or pInvalidator
    // entries stay in sequence.
    std::stable_sort(props.begin(), props.end(), [](const Prop &a, const Prop &b) { return Rank(a.attr) < Rank(b.attr); });
    return *this;
}

void XmlNode::Write(std::ostream &aOut, const std::string &aIndent) const
{
    // Only property text passes through XmlEscape on the way out. Child nodes are written two
    // spaces deeper than their parent.
    aOut << aIndent << "<" << element << " Name=\"" << name << "\"";
    if (!nameSpace.empty()) aOut << " NameSpace=\"" << nameSpace << "\"";
    aOut << ">\n";
    for (const Prop &p : props) {
        if (!p.children.empty()) {
            for (const XmlNode &c : p.children) c.Write(aOut, aIndent + "  ");
            continue;
        }
        const gs::AttrSchema *a = SchemaOf(p.attr);
        if (!a) continue;
        aOut << aIndent << "  <" << a->mElement;
        if (!p.attribute.first.empty()) aOut << " " << p.attribute.first << "=\"" << p.attribute.second << "\"";
        aOut << ">" << XmlEscape(p.text) << "</" << a->mElement << ">\n";
    }
    aOut << aIndent << "</" << element << ">\n";
}

// ---- The writer

void DescriptionWriter::AddCategory(const std::string &aName, const std::string &aToolTip, const std::string &aParent,
                                    const std::string &aDisplayName)
{
    // No duplicate check is made; categories are written in the order they are declared.
    mCategories.push_back(CategoryDecl{aName, aToolTip, aParent, aDisplayName});
}

bool DescriptionWriter::HasCategory(const std::string &aName) const
{
    for (const CategoryDecl &c : mCategories)
        if (c.name == aName) return true;
    return false;
}

void DescriptionWriter::AddMember(const std::string &aCategory, const std::string &aFeature)
{
    // The feature is also recorded as a name, so Has and selector links find it.
    mMembers.emplace_back(aCategory, aFeature);
    AddName(aFeature);
}

void DescriptionWriter::AddName(const std::string &aName)
{
    mNames.push_back(aName);
}

void DescriptionWriter::AddNodes(std::vector<XmlNode> aNodes)
{
    // Moved in; Write emits these after every FeatureDecl's nodes.
    for (XmlNode &n : aNodes) mNodes.push_back(std::move(n));
}

FeatureDecl *DescriptionWriter::Find(const std::string &aName)
{
    // The pointer aims into mFeatures, so a later Add that grows the vector can invalidate it.
    for (FeatureDecl &f : mFeatures)
        if (f.name == aName) return &f;
    return nullptr;
}

void DescriptionWriter::Add(FeatureDecl aFeature)
{
    mFeatures.push_back(std::move(aFeature));
}

bool DescriptionWriter::Has(const std::string &aName) const
{
    // Categories do not count; only declared features and names from AddName or AddMember do.
    for (const FeatureDecl &f : mFeatures)
        if (f.name == aName) return true;
    for (const std::string &n : mNames)
        if (n == aName) return true;
    return false;
}

// One of the device's own features: its node, then its register's.
std::vector<XmlNode> DescriptionWriter::NodesOf(const FeatureDecl &f) const
{
    using Kind = FeatureDecl::Kind;
    const bool isString = f.kind == Kind::String;
    // Register, swiss-knife and converter kinds fall through to "Integer" here.
    const char *element = isString ? "StringReg" : f.kind == Kind::Enumeration ? "Enumeration" : f.kind == Kind::Command ? "Command"
                          : f.kind == Kind::Boolean ? "Boolean" : f.kind == Kind::Float ? "Float" : "Integer";
    const std::string reg = f.name + "Reg";
    // Without an explicit pValue the feature points at its own register, so a feature "Gain" reads
    // "GainReg".
    const std::string value = f.pValue.empty() ? reg : f.pValue;
    XmlNode n(element, f.name, f.standard ? "Standard" : "Custom");
    if (!f.toolTip.empty()) n.Add(A::ToolTip, f.toolTip);
    n.Add(A::Visibility, f.visibility);
    if (!f.pIsAvailable.empty()) n.Add(A::pIsAvailable, f.pIsAvailable);
    if (!f.lockedBy.empty()) n.Add(A::pIsLocked, f.lockedBy);
    for (const std::string &i : f.invalidators) n.Add(A::pInvalidator, i);
    // The schema wants it before the value, whatever the kind.
    if (f.streamable) n.Add(A::Streamable, "Yes");
    // Only features that exist: a selector may be declared for several
    // that a device leaves out (chunks without any chunk).
    auto selected = [&] {
        // Each selected feature is linked only if Has finds it.
        for (const std::string &s : f.selected)
            if (Has(s)) n.Add(A::pSelected, s);
    };
    // A referenced feature name takes precedence; the constant text is written only when no name
    // is given.
    auto limit = [&](A aConst, A aRef, const std::string &aRefName, const std::string &aText) {
        if (!aRefName.empty()) n.Add(aRef, aRefName);
        else n.Add(aConst, aText);
    };
    if (isString) {
        // A StringReg carries its own address, length and port, so a string feature yields one
        // node and no separate register.
        n.Add(A::Address, XmlHex(f.address)).Add(A::Length, std::to_string(f.length)).Add(A::AccessMode, f.access);
        n.Add(A::pPort, "Device");
        return {n};
    }
    if (f.kind == Kind::Enumeration) {
        std::vector<XmlNode> entries;
        for (const auto &e : f.entries) {
            XmlNode entry("EnumEntry", e.name, f.standard ? "Standard" : "Custom");
            // Every pair naming this entry adds its own pIsAvailable element.
            for (const auto &a : f.entryAvailable)
                if (a.first == e.name) entry.Add(A::pIsAvailable, a.second);
            entries.push_back(entry.Add(A::Value, std::to_string(e.value)));
        }
        n.Children(A::EnumEntry, std::move(entries));
    }
    // Added after the entries so that the value comes after them in the node.
    n.Add(A::pValue, value);
    switch (f.kind) {
    case Kind::Enumeration: selected(); break;
    case Kind::Command: n.Add(A::CommandValue, std::to_string(f.commandValue)); break;
    // OnValue reuses commandValue, and OffValue is fixed at 0.
    case Kind::Boolean: n.Add(A::OnValue, std::to_string(f.commandValue)).Add(A::OffValue, "0"); break;
    case Kind::Float:
        limit(A::Min, A::pMin, f.pMin, XmlFloat(f.fmin));
        limit(A::Max, A::pMax, f.pMax, XmlFloat(f.fmax));
        if (!f.unit.empty()) n.Add(A::Unit, f.unit);
        break;
    default:
        limit(A::Min, A::pMin, f.pMin, std::to_string(f.min));
        limit(A::Max, A::pMax, f.pMax, std::to_string(f.max));
        // An increment of zero or less is written as 1.
        limit(A::Inc, A::pInc, f.pInc, std::to_string(f.inc > 0 ? f.inc : 1));
        if (!f.representation.empty()) n.Add(A::Representation, f.representation);
        if (!f.unit.empty()) n.Add(A::Unit, f.unit);
        selected();
        break;
    }
    // Any lsb of 0 or more means a bit field, which selects MaskedIntReg together with its LSB and
    // MSB.
    const bool isFloat = f.kind == Kind::Float, masked = f.lsb >= 0;
    // The register node is written without a NameSpace attribute.
    XmlNode r(isFloat ? "FloatReg" : masked ? "MaskedIntReg" : "IntReg", reg);
    r.Add(A::Address, XmlHex(f.address));
    // The Offset attribute is the address step per selector value; a step of 4 gives Offset="0x4".
    // Float registers never get an index.
    if (!isFloat && !f.indexedBy.empty()) r.Add(A::pIndex, f.indexedBy, {"Offset", XmlHex(f.indexStep)});
    // A float register always spans 8 bytes, whatever length the declaration holds.
    r.Add(A::Length, std::to_string(isFloat ? 8 : f.length)).Add(A::AccessMode, f.access).Add(A::pPort, "Device");
    if (!isFloat) {
        // Values that the device changes by itself are read anew each time.
        r.Add(A::Cachable, "NoCache");
        if (masked) r.Add(A::LSB, std::to_string(f.lsb)).Add(A::MSB, std::to_string(f.msb));
        r.Add(A::Sign, f.isSigned ? "Signed" : "Unsigned");
    }
    r.Add(A::Endianess, "BigEndian");
    return {n, r};
}

std::string DescriptionWriter::Write(const DescriptionHeader &aHeader) const
{
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out << "<RegisterDescription ModelName=\"" << XmlEscape(aHeader.modelName) << "\" VendorName=\""
        << XmlEscape(aHeader.vendorName) << "\" ToolTip=\"" << XmlEscape(aHeader.toolTip)
        << "\" StandardNameSpace=\"GEV\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\""
        << " MajorVersion=\"" << aHeader.major << "\" MinorVersion=\"" << aHeader.minor << "\" SubMinorVersion=\""
        << aHeader.subMinor << "\" ProductGuid=\"" << XmlEscape(aHeader.productGuid) << "\" VersionGuid=\""
        << XmlEscape(aHeader.versionGuid) << "\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";

    // Root lists only the categories that have no parent, in the order they were declared.
    XmlNode root("Category", "Root", "Standard");
    for (const CategoryDecl &c : mCategories)
        if (c.parent.empty()) root.Add(A::pFeature, c.name);
    root.Write(out);
    for (const CategoryDecl &c : mCategories) {
        // Standard only for a top-level category that has no display name; every other category is
        // written as Custom.
        XmlNode n("Category", c.name, c.displayName.empty() && c.parent.empty() ? "Standard" : "Custom");
        if (!c.toolTip.empty()) n.Add(A::ToolTip, c.toolTip);
        if (!c.displayName.empty()) n.Add(A::DisplayName, c.displayName);
        // Within a category, features come first, then subcategories, then members added by name.
        for (const FeatureDecl &f : mFeatures)
            if (f.category == c.name) n.Add(A::pFeature, f.name);
        for (const CategoryDecl &sub : mCategories)
            if (sub.parent == c.name) n.Add(A::pFeature, sub.name);
        for (const auto &m : mMembers)
            if (m.first == c.name) n.Add(A::pFeature, m.second);
        n.Write(out);
    }
    for (const FeatureDecl &f : mFeatures)
        for (const XmlNode &n : NodesOf(f)) n.Write(out);
    for (const XmlNode &n : mNodes) n.Write(out);
    // Every register node refers to this single port through pPort.
    out << "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n";
    out << "</RegisterDescription>\n";
    return out.str();
}

} // namespace softdevice
} // namespace tarn
