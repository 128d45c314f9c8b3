/*
 * Implements a GenDC container object model over bytes held either by a ZuBuffer or by a
 * manager-owned block, behind the small Memory interface. Every read re-finds its header by
 * following the container's offset tables, with bounds-checked copies, so container, component,
 * part, image and chunk objects keep only indices and stay usable after the bytes are rewritten.
 * Every structural change (adding a component, part or chunk, clearing, relayout) goes through
 * ContainerImpl::Rebuild: Read turns the memory into a Model of plain byte vectors, a lambda edits
 * it, and Write lays out fresh bytes that Memory::Replace installs. Sub-objects are created on
 * first request and cached by index under the container's recursive lock. ZuGenDCValidate checks a
 * whole container independently, and ZuGenDCManager owns a container over manager memory that it
 * clears at construction and lays out before reporting its size.
 */
#include "ZuGenDCContainer.h"
#include "ZuGenDCManager.h"
#include "ZuBuffer.h"
#include "ZuPixelTypeInfo.h"
#include "tarn/BufferBinding.h"
#include "tarn/GenDCCheck.h"
#include "tarn/Holds.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <unordered_set>

namespace zu_gendc {

namespace {

// The container's offset table starts right after this fixed header, 8 bytes per component; the
// component and part tables follow their base headers the same way.
const uint64_t kContainerBase = sizeof(GenDCContainerHeaderBase);
const uint64_t kComponentBase = sizeof(GenDCComponentHeaderBase);
const uint64_t kPartBase = sizeof(GenDCPartHeaderBase);
// Caps each part header size, each DataSize and the whole laid-out container, so sums of a few
// such values cannot wrap a uint64_t.
const uint64_t kLimit = UINT32_MAX; // a buffer holds less than 4 GiB
// Each chunk is followed by this trailer: a big-endian 4-byte id, then a big-endian 4-byte length
// of the data before it.
const uint32_t kChunkTrailer = 8;

typedef Memory::Span Span;

// Every read of the container copies out of it after a bounds check: the
// memory may be short, damaged or misaligned.
template <class T>
bool Load(const Span &aSpan, uint64_t aOffset, T &aOut)
{
    // The offset is tested before the subtraction, so size - offset cannot wrap: with size 16 and
    // offset 20 the call fails without subtracting.
    if (!aSpan.data || aOffset > aSpan.size || aSpan.size - aOffset < sizeof(T))
        return false;
    std::memcpy(&aOut, aSpan.data + aOffset, sizeof(T));
    return true;
}

bool Fits(const Span &aSpan, uint64_t aOffset, uint64_t aBytes)
{
    // Zero bytes at an offset equal to the size fit, which lets empty tables and empty data sit at
    // the very end.
    return aSpan.data && aOffset <= aSpan.size && aSpan.size - aOffset >= aBytes;
}

// A record may only be laid over bytes that hold it and are aligned for it.
template <class T>
T *View(const Span &aSpan, uint64_t aOffset, uint64_t aBytes = sizeof(T))
{
    // Unlike Load, this hands out a pointer into the memory itself. A record with alignof 8 whose
    // address ends in 4 yields nullptr even when the bytes fit.
    if (!Fits(aSpan, aOffset, aBytes) || reinterpret_cast<uintptr_t>(aSpan.data + aOffset) % alignof(T))
        return nullptr;
    return reinterpret_cast<T *>(aSpan.data + aOffset);
}

uint32_t GetBigEndian(const uint8_t *aIn)
{
    // Bytes 00 00 01 02 give 258, whatever the host's byte order.
    return (uint32_t(aIn[0]) << 24) | (uint32_t(aIn[1]) << 16) | (uint32_t(aIn[2]) << 8) | uint32_t(aIn[3]);
}

void PutBigEndian(uint8_t *aOut, uint32_t aValue)
{
    // Inverse of GetBigEndian; 258 is written as 00 00 01 02.
    aOut[0] = uint8_t(aValue >> 24);
    aOut[1] = uint8_t(aValue >> 16);
    aOut[2] = uint8_t(aValue >> 8);
    aOut[3] = uint8_t(aValue);
}

// Smallest header that a part type's record needs.
uint64_t PartHeaderBytes(uint16_t aType)
{
    // Read widens a part's header copy to this size, and AddPart allocates this many bytes for a
    // new part. TypeCustomPart and unknown codes need only the base header.
    switch (aType) {
    case TypeMetadataGenICamChunk:
    case TypeMetadataGenICamXML:
    case TypeMetadataCustom:
    case Type1D:
    case Type1DCustom:
        return sizeof(GenDCPartHeader1DBase);
    case Type2D:
    case TypeJPEG:
    case TypeJPEG2000:
    case Type2DCustom:
        return sizeof(GenDCPartHeader2DBase);
    case TypeH264:
        return sizeof(GenDCPartHeaderH264);
    default:
        return kPartBase;
    }
}

ZuGenDCPartType KindOf(uint16_t aType)
{
    // Header codes not listed here, TypeCustomPart's alone excepted, report ZuGenDCPartUnknown,
    // even when the header is otherwise well formed.
    switch (aType) {
    case TypeMetadataGenICamChunk: return ZuGenDCPartMetadataGenICamChunk;
    case TypeMetadataGenICamXML: return ZuGenDCPartMetadataGenICamXML;
    case Type1D: return ZuGenDCPart1D;
    case Type2D: return ZuGenDCPart2D;
    case TypeJPEG: return ZuGenDCPart2DJpeg;
    case TypeJPEG2000: return ZuGenDCPart2DJpeg2000;
    case TypeH264: return ZuGenDCPart2DH264;
    case TypeMetadataCustom: return ZuGenDCPartMetadataCustom;
    case Type1DCustom: return ZuGenDCPart1DCustom;
    case Type2DCustom: return ZuGenDCPart2DCustom;
    case TypeCustomPart: return ZuGenDCPartCustom;
    default: return ZuGenDCPartUnknown;
    }
}

// The header code of a kind; 0 for ZuGenDCPartUnknown and values that are no kind.
uint16_t CodeOf(ZuGenDCPartType aKind)
{
    // AddPart treats the 0 returned for unlisted kinds as a refusal.
    switch (aKind) {
    case ZuGenDCPartMetadataGenICamChunk: return TypeMetadataGenICamChunk;
    case ZuGenDCPartMetadataGenICamXML: return TypeMetadataGenICamXML;
    case ZuGenDCPart1D: return Type1D;
    case ZuGenDCPart2D: return Type2D;
    case ZuGenDCPart2DJpeg: return TypeJPEG;
    case ZuGenDCPart2DJpeg2000: return TypeJPEG2000;
    case ZuGenDCPart2DH264: return TypeH264;
    case ZuGenDCPartMetadataCustom: return TypeMetadataCustom;
    case ZuGenDCPart1DCustom: return Type1DCustom;
    case ZuGenDCPart2DCustom: return Type2DCustom;
    case ZuGenDCPartCustom: return TypeCustomPart;
    default: return 0;
    }
}

bool IsMetadata(uint16_t aType)
{
    // Metadata and 1D parts share the 1D header record; these predicates decide which record the
    // Get...SpecificFields calls may decode.
    return aType == TypeMetadataGenICamChunk || aType == TypeMetadataGenICamXML || aType == TypeMetadataCustom;
}
bool Is1D(uint16_t aType) { return aType == Type1D || aType == Type1DCustom; }
bool Is2D(uint16_t aType)
{
    return aType == Type2D || aType == TypeJPEG || aType == TypeJPEG2000 || aType == TypeH264 || aType == Type2DCustom;
}

// Offsets of a container's headers, found by following its offset tables
// with every step checked against the memory.
bool ComponentOffset(const Span &aSpan, uint32_t aIndex, uint64_t &aOffset)
{
    // The index is checked against the header's ComponentCount before the table is read, so an
    // index past the count never reads beyond the table.
    GenDCContainerHeaderBase header;
    if (!Load(aSpan, 0, header) || aIndex >= header.ComponentCount)
        return false;
    GenDCOffset offset;
    // The index is widened before the multiplication, so a large index cannot overflow 32 bits and
    // wrap back into the table.
    if (!Load(aSpan, kContainerBase + 8 * uint64_t(aIndex), offset))
        return false;
    // Offsets are signed on the wire; a negative one is refused before the cast, which would
    // otherwise turn it into a huge unsigned value. Only the component's base header is required
    // to fit, not its part table.
    if (offset < 0 || !Fits(aSpan, uint64_t(offset), kComponentBase))
        return false;
    aOffset = uint64_t(offset);
    return true;
}

bool PartOffset(const Span &aSpan, uint64_t aComponent, uint32_t aIndex, uint64_t &aOffset)
{
    GenDCComponentHeaderBase header;
    // Same walk as ComponentOffset, one level down: aComponent is the component header's offset,
    // and its part table follows kComponentBase bytes later.
    if (!Load(aSpan, aComponent, header) || aIndex >= header.PartCount)
        return false;
    GenDCOffset offset;
    if (!Load(aSpan, aComponent + kComponentBase + 8 * uint64_t(aIndex), offset))
        return false;
    if (offset < 0 || !Fits(aSpan, uint64_t(offset), kPartBase))
        return false;
    aOffset = uint64_t(offset);
    return true;
}

// The data of a part lies within the memory, or the part has none.
uint8_t *PartData(const Span &aSpan, const GenDCPartHeaderBase &aHeader)
{
    // A part with DataSize 0 and an in-range offset still gets a non-null pointer, possibly one
    // past the end of the memory; a null result always means out of range.
    if (aHeader.DataOffset < 0 || !Fits(aSpan, uint64_t(aHeader.DataOffset), aHeader.DataSize))
        return nullptr;
    return aSpan.data + aHeader.DataOffset;
}

ZuResult Fault(uint32_t aCode, const char *aFormat, unsigned long long aFirst = 0, unsigned long long aSecond = 0)
{
    char text[160];
    // snprintf truncates text longer than the buffer. The format may use none, one or both of the
    // numbers; surplus arguments are ignored.
    std::snprintf(text, sizeof text, aFormat, aFirst, aSecond);
    return ZuResult(aCode, ZuString(text));
}

// ---- A container as plain values, for laying it out anew --------------------

struct PartModel
{
    // Headers are kept as raw bytes, so any field this code does not set passes through a rebuild
    // unchanged.
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
};

struct ComponentModel
{
    std::vector<uint8_t> header;
    std::vector<PartModel> parts;
};

struct Model
{
    std::vector<uint8_t> header;
    std::vector<ComponentModel> components;
};

std::vector<uint8_t> Copy(const Span &aSpan, uint64_t aOffset, uint64_t aBytes)
{
    // No bounds check here: Read only copies ranges that Load or Fits has just accepted.
    return std::vector<uint8_t>(aSpan.data + aOffset, aSpan.data + aOffset + aBytes);
}

template <class T>
T Get(const std::vector<uint8_t> &aBytes, uint64_t aOffset)
{
    // Unchecked like Copy: callers pick offsets within the vector, such as byte 14 of a part
    // header that is at least kPartBase long.
    T value;
    std::memcpy(&value, aBytes.data() + aOffset, sizeof(T));
    return value;
}

template <class T>
void Put(std::vector<uint8_t> &aBytes, uint64_t aOffset, T aValue)
{
    std::memcpy(aBytes.data() + aOffset, &aValue, sizeof(T));
}

Model EmptyModel()
{
    // A container with no components; HeaderSize, DataSize, DataOffset and DescriptorSize stay
    // zero until Write computes them.
    Model model;
    model.header.assign(kContainerBase, 0);
    GenDCContainerHeaderBase header = {};
    header.Signature = Signature_GNDC;
    header.VersionMajor = VersionMajorCurrent;
    header.VersionMinor = VersionMinorCurrent;
    header.VersionSubMinor = VersionSubMinorCurrent;
    header.HeaderType = TypeContainer;
    std::memcpy(model.header.data(), &header, sizeof header);
    return model;
}

// Reads the structure of a container; false when it is no container whose
// headers all lie within the memory. A part's data are its header's
// DataSize bytes: what the memory holds of them, zeros for the rest. A
// container that claims more than aCapacity bytes is refused before they
// are allocated.
bool Read(const Span &aSpan, Model &aModel, uint64_t aCapacity)
{
    // total counts base headers, part headers and part data, which is what the model's vectors
    // will hold, and is compared with aCapacity after every part so a huge claimed DataSize is
    // refused before the data vector is assigned.
    uint64_t total = kContainerBase;
    GenDCContainerHeaderBase header;
    if (!Load(aSpan, 0, header) || header.Signature != Signature_GNDC || header.HeaderType != TypeContainer)
        return false;
    Model model;
    // Only the fixed header is copied; Write rebuilds the offset table from the model.
    model.header = Copy(aSpan, 0, kContainerBase);
    for (uint32_t c = 0; c < header.ComponentCount; ++c) {
        uint64_t at;
        GenDCComponentHeaderBase component;
        // The component's base header must be loadable; its table is then checked entry by entry
        // through PartOffset.
        if (!ComponentOffset(aSpan, c, at) || !Load(aSpan, at, component))
            return false;
        total += kComponentBase;
        ComponentModel comp;
        comp.header = Copy(aSpan, at, kComponentBase);
        for (uint32_t p = 0; p < component.PartCount; ++p) {
            uint64_t partAt;
            GenDCPartHeaderBase part;
            // On any failure aModel is left unchanged, since the partial model is only a local.
            if (!PartOffset(aSpan, at, p, partAt) || !Load(aSpan, partAt, part))
                return false;
            // A HeaderSize smaller than its type's record is widened, so later Get and Put calls
            // on the copy stay in bounds; a HeaderSize of 0 on a 2D part copies
            // sizeof(GenDCPartHeader2DBase) bytes.
            uint64_t bytes = std::max<uint64_t>(part.HeaderSize, PartHeaderBytes(part.HeaderType));
            // Keeping both addends at or below kLimit keeps total far from wrapping; the widened
            // header must still lie wholly within the memory.
            if (bytes > kLimit || part.DataSize > kLimit || !Fits(aSpan, partAt, bytes))
                return false;
            total += bytes + part.DataSize;
            if (total > aCapacity)
                return false;
            PartModel partModel;
            partModel.header = Copy(aSpan, partAt, bytes);
            partModel.data.assign(part.DataSize, 0);
            // Data are copied as far as the memory holds them: with DataOffset 100, DataSize 50
            // and a 120-byte memory, held is 20 and the last 30 bytes stay zero.
            if (part.DataOffset >= 0 && uint64_t(part.DataOffset) < aSpan.size) {
                uint64_t held = std::min<uint64_t>(part.DataSize, aSpan.size - uint64_t(part.DataOffset));
                if (held)
                    std::memcpy(partModel.data.data(), aSpan.data + part.DataOffset, held);
            }
            comp.parts.push_back(std::move(partModel));
        }
        model.components.push_back(std::move(comp));
    }
    // The model is only handed over once every component and part has been read.
    aModel = std::move(model);
    return true;
}

// Rounds up to a multiple of 8: 13 becomes 16, while 16 stays 16.
uint64_t Align8(uint64_t aValue) { return (aValue + 7) & ~uint64_t(7); }

// Lays a model out: container header, component headers, part headers (the
// descriptor), the flow table, then the data of every part in order. Each
// flow carries the data of its parts one after the other.
bool Write(const Model &aModel, std::vector<uint8_t> *aOut, uint64_t &aSize)
{
    // The layout starts after the container header and its offset table; with 2 components the
    // first component header lands at kContainerBase + 16.
    uint64_t at = kContainerBase + 8 * uint64_t(aModel.components.size());
    std::vector<uint64_t> componentAt, partAt;
    uint32_t flows = 0;
    for (const ComponentModel &comp : aModel.components) {
        componentAt.push_back(at);
        // Each component header is immediately followed by its part table of 8 bytes per part.
        at += kComponentBase + 8 * uint64_t(comp.parts.size());
    }
    for (const ComponentModel &comp : aModel.components)
        for (const PartModel &part : comp.parts) {
            partAt.push_back(at);
            // Part headers are padded to 8 bytes, so each one starts on an 8-byte boundary.
            at += Align8(part.header.size());
            // The flow count is the highest FlowId, read at byte 14 of each part header, plus one:
            // flow ids 0 and 3 give 4 flows, where flows 1 and 2 have size 0.
            flows = std::max<uint32_t>(flows, uint32_t(Get<GenDCFlowId>(part.header, 14)) + 1);
        }
    // DescriptorSize covers every header up to here but not the flow table, which sits right after
    // it and ahead of the data.
    uint64_t descriptor = at;
    uint64_t flowTable = sizeof(GenDCFlowTableHeader) + 8 * uint64_t(flows);
    uint64_t dataAt = descriptor + flowTable;
    uint64_t data = 0;
    for (const ComponentModel &comp : aModel.components)
        for (const PartModel &part : comp.parts)
            data += part.data.size();
    // With aOut null only the size is computed; LaidOutSize relies on this to avoid allocating the
    // layout.
    aSize = dataAt + data;
    // Checked before out.assign, so an oversized model fails without allocating.
    if (aSize > kLimit)
        return false;
    if (!aOut)
        return true;

    std::vector<uint8_t> &out = *aOut;
    // Zero-filling makes the padding between headers and any bytes not written below read as
    // zeros.
    out.assign(aSize, 0);
    std::memcpy(out.data(), aModel.header.data(), kContainerBase);
    GenDCContainerHeaderBase header;
    std::memcpy(&header, out.data(), sizeof header);
    // Signature, versions and every other field come from the model's header bytes; only the
    // fields that depend on the layout are recomputed.
    header.HeaderSize = GenDCHeaderSize(kContainerBase + 8 * aModel.components.size());
    header.DataSize = data;
    header.DataOffset = GenDCOffset(dataAt);
    header.DescriptorSize = GenDCDescriptorSize(descriptor);
    header.ComponentCount = GenDCComponentCount(aModel.components.size());
    std::memcpy(out.data(), &header, sizeof header);

    // A part's FlowOffset is the size of its flow before it: parts of 10 and 6 bytes in flow 0 get
    // offsets 0 and 10, and the flow's size becomes 16.
    std::vector<uint64_t> flowSize(flows, 0);
    uint64_t nextData = dataAt;
    size_t partIndex = 0;
    for (size_t c = 0; c < aModel.components.size(); ++c) {
        const ComponentModel &comp = aModel.components[c];
        Put<GenDCOffset>(out, kContainerBase + 8 * c, GenDCOffset(componentAt[c]));
        std::memcpy(out.data() + componentAt[c], comp.header.data(), kComponentBase);
        GenDCComponentHeaderBase component;
        std::memcpy(&component, out.data() + componentAt[c], sizeof component);
        // HeaderType, HeaderSize and PartCount are forced here, so AddComponent can start from a
        // header that is zero except its TypeId.
        component.HeaderType = TypeComponent;
        component.HeaderSize = GenDCHeaderSize(kComponentBase + 8 * comp.parts.size());
        component.PartCount = GenDCPartCount(comp.parts.size());
        std::memcpy(out.data() + componentAt[c], &component, sizeof component);
        for (size_t p = 0; p < comp.parts.size(); ++p, ++partIndex) {
            const PartModel &partModel = comp.parts[p];
            uint64_t where = partAt[partIndex];
            Put<GenDCOffset>(out, componentAt[c] + kComponentBase + 8 * p, GenDCOffset(where));
            // The whole header copy is written, including bytes widened by Read; HeaderSize is
            // then set to that widened size.
            std::memcpy(out.data() + where, partModel.header.data(), partModel.header.size());
            GenDCPartHeaderBase part;
            std::memcpy(&part, out.data() + where, sizeof part);
            part.HeaderSize = GenDCHeaderSize(partModel.header.size());
            part.DataSize = partModel.data.size();
            // Data are placed back to back in model order, components first and parts within each,
            // so FlowOffset and DataOffset differ whenever several flows exist.
            part.DataOffset = GenDCOffset(nextData);
            // FlowId is read back from the written header, and flows was sized from the same
            // field, so the index is always below flows.
            part.FlowOffset = GenDCFlowOffset(flowSize[part.FlowId]);
            std::memcpy(out.data() + where, &part, sizeof part);
            if (!partModel.data.empty())
                std::memcpy(out.data() + nextData, partModel.data.data(), partModel.data.size());
            flowSize[part.FlowId] += partModel.data.size();
            nextData += partModel.data.size();
        }
    }
    // The flow table header is built fresh rather than copied, and its size entries follow it, 8
    // bytes per flow.
    GenDCFlowTableHeader table = {};
    table.HeaderType = TypeFlowTable;
    table.HeaderSize = GenDCHeaderSize(flowTable);
    table.VersionMajor = VersionMajorCurrent;
    table.VersionMinor = VersionMinorCurrent;
    table.FlowCount = flows;
    std::memcpy(out.data() + descriptor, &table, sizeof table);
    for (uint32_t f = 0; f < flows; ++f)
        Put<GenDCFlowSize>(out, descriptor + sizeof table + 8 * uint64_t(f), flowSize[f]);
    return true;
}

// ---- The objects ---------------------------------------------------------

class ContainerImpl;

// What every object of a container shares: the way to its memory.
class Node
{
public:
    // The container passes itself, so every object, the container included, reaches the memory and
    // the lock the same way.
    explicit Node(ContainerImpl *aContainer) : mContainer(aContainer) {}
    virtual ~Node() {}
    // Forwards to the container memory's Share, which ties aPointer to the block that holds it.
    tarn::MemoryShare Share(const void *aPointer) const;
    // The container's layout and the memory that holds it, held still.
    tarn::MemoryTurn Turn() const;

protected:
    ContainerImpl *mContainer;
};

class PartImpl;

// Image view of a part; it holds no state of its own and asks its part or the container on every
// call.
class ImageImpl : public IZuGenDCImage, public Node
{
public:
    ImageImpl(ContainerImpl *aContainer, PartImpl *aPart) : Node(aContainer), mPart(aPart) {}
    uint8_t *GetDataPointer() override;
    uint32_t GetImageSize() const override;
    uint32_t GetWidth() const override;
    uint32_t GetHeight() const override;
    ZuPixelType GetPixelType() const override;
    uint32_t GetBitsPerPixel() const override;
    uint32_t GetOffsetX() const override;
    uint32_t GetOffsetY() const override;
    uint16_t GetPaddingX() const override;
    uint16_t GetPaddingY() const override;
    uint64_t GetBlockID() const override;

private:
    // The owning PartImpl, which holds this image as a member, so the two live and die together.
    PartImpl *mPart;
};

// Reads and writes the chunk list of a GenICam chunk metadata part, in the trailer format
// described at kChunkTrailer.
class ChunksImpl : public IZuGenDCChunkData, public IZuGenDCChunkWriter, public Node
{
public:
    ChunksImpl(ContainerImpl *aContainer, PartImpl *aPart) : Node(aContainer), mPart(aPart) {}
    // Goes through GetChunkCount, so it takes the lock and may rebuild the list.
    bool HasChunks() const override { return GetChunkCount() != 0; }
    uint32_t GetChunkCount() const override;
    ZuResult GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID) const override;
    uint32_t GetChunkSizeByIndex(uint32_t aIndex) const override;
    uint32_t GetChunkSizeByID(uint32_t aID) const override;
    const uint8_t *GetChunkRawDataByIndex(uint32_t aIndex) const override;
    const uint8_t *GetChunkRawDataByID(uint32_t aID) const override;
    uint32_t GetChunkLayoutID() const override;
    ZuResult AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength) override;
    void ResetChunks() override;

private:
    // offset is relative to the start of the part's data; size excludes the 8-byte trailer.
    struct Chunk
    {
        uint32_t id, offset, size;
    };
    // What the chunk list was read from. Walking every chunk by index or id
    // must not read the whole list again for each one, so the list is kept
    // until any of these changes: the part's data moved or were resized, a
    // new layout or a new block was written, or the last trailer differs.
    struct Source
    {
        // base is null for a part that is no chunk part or whose data lie outside the memory; all
        // the other fields then stay zero.
        const uint8_t *base = nullptr;
        uint64_t size = 0, generation = 0, block = 0, time = 0;
        uint8_t last[kChunkTrailer] = {};
        // Every field must match, including the last 8 bytes, so a trailer rewritten in place
        // through a mutable pointer also forces a reread.
        bool operator==(const Source &aOther) const
        {
            return base == aOther.base && size == aOther.size && generation == aOther.generation &&
                   block == aOther.block && time == aOther.time && std::memcmp(last, aOther.last, kChunkTrailer) == 0;
        }
    };
    // The list as the memory holds it now; the container's lock must be held.
    const std::vector<Chunk> &List(const uint8_t **aData = nullptr) const;
    // The part whose data are read; it owns this object as a member.
    PartImpl *mPart;
    // Mutable because const readers fill the cache; they do so only under the container's lock.
    mutable bool mListed = false;
    mutable Source mSource;
    mutable std::vector<Chunk> mList;
};

class PartImpl : public IZuGenericDataPart, public Node
{
public:
    // Only the two indices are stored; header and data offsets are looked up again on every call,
    // so the object survives any relayout that keeps those indices.
    PartImpl(ContainerImpl *aContainer, uint32_t aComponent, uint32_t aIndex)
        : Node(aContainer), mComponent(aComponent), mIndex(aIndex), mImage(aContainer, this), mChunks(aContainer, this)
    {
    }
    // Asks only for the base header to fit; ZuGenDCPartHeaderView lets callers ask for more.
    const GenDCPartHeader *GetHeader() const override { return HeaderView(kPartBase); }
    GenDCPartHeader *GetMutableHeader() override { return HeaderView(kPartBase); }
    // Base() returns a zeroed header once the part can no longer be found, so these getters then
    // return 0 rather than failing.
    uint16_t GetHeaderType() const override { return Base().HeaderType; }
    ZuGenDCPartType GetHeaderTypeEnum() const override { return KindOf(Base().HeaderType); }
    uint16_t GetFlags() const override { return Base().Flags.Value; }
    uint32_t GetHeaderSize() const override { return Base().HeaderSize; }
    uint32_t GetFormat() const override { return uint32_t(Base().Format); }
    uint16_t GetFlowID() const override { return Base().FlowId; }
    uint64_t GetFlowOffset() const override { return uint64_t(Base().FlowOffset); }
    uint64_t GetDataSize() const override { return Base().DataSize; }
    uint64_t GetDataOffset() const override { return uint64_t(Base().DataOffset); }
    uint8_t *GetDataPointer() override;
    IZuGenDCImage *GetGenDCImage() const override;
    IZuGenDCChunkData *GetGenDCChunkData() const override;
    IZuGenDCChunkWriter *GetGenDCChunkWriter() const override;
    uint64_t GetReceptionTime() const override;
    ZuResult GetMetadataSpecificFields(ZuGenDCPartMetadataFields &aFields) const override;
    ZuResult Get1DSpecificFields(ZuGenDCPart1DFields &aFields) const override;
    ZuResult Get2DSpecificFields(ZuGenDCPart2DFields &aFields) const override;
    ZuResult GetH264SpecificFields(ZuGenDCPartH264Fields &aFields) const override;

    // The header as the memory holds it now; zeros when the part is gone.
    GenDCPartHeaderBase Base() const;
    // The component's header offset and the part's, when both still lie within the memory.
    bool Place(Span &aSpan, uint64_t &aComponent, uint64_t &aOffset) const;
    // Returns a pointer into the memory, so writes through it change the container in place
    // without a rebuild.
    GenDCPartHeader *HeaderView(uint64_t aBytes) const;
    template <class Record>
    bool Specific(Record &aRecord) const;
    uint32_t Component() const { return mComponent; }
    uint32_t Index() const { return mIndex; }

private:
    uint32_t mComponent, mIndex;
    // Mutable so the const getters GetGenDCImage and GetGenDCChunkData can hand out non-const
    // pointers.
    mutable ImageImpl mImage;
    mutable ChunksImpl mChunks;
};

// Component view holding only its index; every getter re-finds the header through the container's
// offset table.
class ComponentImpl : public IZuGenericDataComponent, public Node
{
public:
    ComponentImpl(ContainerImpl *aContainer, uint32_t aIndex) : Node(aContainer), mIndex(aIndex) {}
    const GenDCComponentHeader *GetHeader() const override { return HeaderView(); }
    GenDCComponentHeader *GetMutableHeader() override { return HeaderView(); }
    uint16_t GetFlags() const override { return Base().Flags.Value; }
    uint32_t GetHeaderSize() const override { return Base().HeaderSize; }
    uint16_t GetGroupID() const override { return Base().GroupId; }
    uint16_t GetSourceID() const override { return Base().SourceId; }
    uint16_t GetRegionID() const override { return Base().RegionId; }
    uint32_t GetRegionOffsetX() const override { return Base().RegionOffsetX; }
    uint32_t GetRegionOffsetY() const override { return Base().RegionOffsetY; }
    uint64_t GetTimestamp() const override { return uint64_t(Base().Timestamp); }
    uint64_t GetTypeID() const override { return Base().TypeId; }
    ZuComponentType GetTypeIDEnum() const override;
    uint32_t GetFormat() const override { return uint32_t(Base().Format); }
    uint64_t GetPartHeaderOffset(uint32_t aIndex) const override;
    uint32_t GetPartCount() const override;
    IZuGenericDataPart *GetPart(uint32_t aIndex) override;
    uint32_t AddPart(ZuGenDCPartType aPartType, uint32_t aFlow) override;

    GenDCComponentHeaderBase Base() const;
    bool Place(Span &aSpan, uint64_t &aOffset) const;
    GenDCComponentHeader *HeaderView() const;

private:
    uint32_t mIndex;
    // Part objects created on first request and kept by index for the component's lifetime, so the
    // pointers GetPart returns stay valid across relayouts.
    std::map<uint32_t, std::unique_ptr<PartImpl>> mParts;
};

class ContainerImpl : public IZuGenericDataContainer, public Node
{
public:
    // The container is its own Node; mMemory is owned and is destroyed with the container.
    explicit ContainerImpl(std::unique_ptr<Memory> aMemory) : Node(this), mMemory(std::move(aMemory)) {}
    // Lent to the bindings, with its components, parts and their views,
    // whoever holds it (a buffer or a manager).
    ~ContainerImpl() override { tarn::Lent::Goes(this); }
    uint32_t GetComponentCount() const override;
    IZuGenericDataComponent *GetComponent(uint32_t aIndex) override;
    uint64_t GetDataSize() const override { return Base().DataSize; }
    uint64_t GetDescriptorSize() const override { return Base().DescriptorSize; }
    // Runs the full ZuGenDCValidate walk on each call; nothing is cached.
    bool IsValid() const override
    {
        Span span = mMemory->Get();
        return ZuGenDCValidate(span.data, span.size).IsOK();
    }
    // Null when the memory is shorter than the full header record or is misaligned for it.
    const GenDCContainerHeader *GetHeader() const override { return View<GenDCContainerHeader>(mMemory->Get(), 0); }
    GenDCContainerHeader *GetMutableHeader() override { return View<GenDCContainerHeader>(mMemory->Get(), 0); }
    uint32_t AddComponent(ZuComponentType aComponentType) override;

    GenDCContainerHeaderBase Base() const
    {
        // Zeros when the header does not fit, so GetDataSize and GetDescriptorSize then report 0.
        GenDCContainerHeaderBase header = {};
        Load(mMemory->Get(), 0, header);
        return header;
    }
    Memory &Bytes() const { return *mMemory; }
    // Guards the object caches of the container and its components, and
    // each new layout: Python calls come without the interpreter lock.
    std::recursive_mutex &Lock() const { return mLock; }
    // Counts the layouts written through this container (under its lock).
    uint64_t Generation() const { return mGeneration; }
    // Reads the container, lets aChange alter it, and lays it out anew.
    template <class Change>
    bool Rebuild(Change aChange, bool aStartAnew = false);

private:
    // Owned; every read and every Replace goes through it.
    std::unique_ptr<Memory> mMemory;
    mutable std::recursive_mutex mLock;
    // Advanced by each Rebuild and read by ChunksImpl::List to detect a new layout.
    uint64_t mGeneration = 0;
    // Component objects created on first request and kept by index, as with ComponentImpl::mParts.
    std::map<uint32_t, std::unique_ptr<ComponentImpl>> mComponents;
};

tarn::MemoryShare Node::Share(const void *aPointer) const { return mContainer->Bytes().Share(aPointer); }
tarn::MemoryTurn Node::Turn() const { return tarn::MemoryTurn(&mContainer->Lock(), mContainer->Bytes().Turn()); }

template <class Change>
bool ContainerImpl::Rebuild(Change aChange, bool aStartAnew)
{
    // Held across read, change and write, so two rebuilds cannot interleave and lose each other's
    // change; the lock is recursive because the change lambdas and other calls may take it again.
    std::lock_guard<std::recursive_mutex> hold(mLock);
    try {
        Model model;
        // Capacity caps what Read may allocate, so a buffer's container is never modelled larger
        // than the buffer.
        if (!Read(mMemory->Get(), model, mMemory->Capacity())) {
            // Unless asked to start anew, an unreadable container is left untouched and the change
            // is not applied.
            if (!aStartAnew)
                return false;
            model = EmptyModel();
        }
        // A lambda returning false abandons the rebuild before any byte is written.
        if (!aChange(model))
            return false;
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        // The generation advances before Write, so even a write that fails makes cached chunk
        // lists be read again, which costs only a reread.
        ++mGeneration;
        // Write builds the full layout in a separate vector, and Replace is reached only when it
        // succeeds, so a failed layout leaves the memory as it was.
        return Write(model, &bytes, size) && mMemory->Replace(bytes);
    } catch (const std::bad_alloc &) {
        // Allocation failure in Read, the change or Write is reported as failure rather than
        // thrown to the caller.
        return false;
    }
}

// ---- Container -----------------------------------------------------------

uint32_t ContainerImpl::GetComponentCount() const
{
    // The whole offset table must fit, so a header claiming more components than the memory can
    // list reports 0; a listed entry may still point outside, and GetComponent then returns null.
    Span span = mMemory->Get();
    GenDCContainerHeaderBase header;
    if (!Load(span, 0, header) || !Fits(span, kContainerBase, 8 * uint64_t(header.ComponentCount)))
        return 0;
    return header.ComponentCount;
}

IZuGenericDataComponent *ContainerImpl::GetComponent(uint32_t aIndex)
{
    uint64_t at;
    // Checked before locking: an index whose header cannot be found gets no cached object.
    if (!ComponentOffset(mMemory->Get(), aIndex, at))
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // operator[] creates an empty slot on first use; the object is then made once and reused for
    // later calls with the same index.
    std::unique_ptr<ComponentImpl> &slot = mComponents[aIndex];
    if (!slot)
        slot.reset(new ComponentImpl(this, aIndex));
    return slot.get();
}

uint32_t ContainerImpl::AddComponent(ZuComponentType aComponentType)
{
    // Enum values from Undefined through Reserved are written as the type id directly; Custom
    // becomes GDC_CUSTOM_COMPONENT, and any other value is refused before any rebuild.
    uint64_t typeId;
    switch (aComponentType) {
    case ZuComponentUndefined: case ZuComponentIntensity: case ZuComponentInfrared: case ZuComponentUltraviolet:
    case ZuComponentRange: case ZuComponentReflectance: case ZuComponentConfidence: case ZuComponentScatter:
    case ZuComponentDisparity: case ZuComponentMultispectral: case ZuComponentMetadata: case ZuComponentReserved:
        typeId = uint64_t(aComponentType);
        break;
    case ZuComponentCustom:
        typeId = GDC_CUSTOM_COMPONENT;
        break;
    default:
        return uint32_t(GenDCInvalidComponentIndex);
    }
    uint32_t index = 0;
    // Starts anew, so adding a component to memory that holds no container yet first creates an
    // empty one.
    bool done = Rebuild([&](Model &aModel) {
        ComponentModel comp;
        comp.header.assign(kComponentBase, 0);
        // TypeId is at byte 32 of the component header; Write fills in the type, size and part
        // count, and the component starts with no parts.
        Put<GenDCComponentTypeId>(comp.header, 32, typeId);
        index = uint32_t(aModel.components.size());
        aModel.components.push_back(std::move(comp));
        // An index of UINT32_MAX is refused, and Rebuild then returns before writing.
        return index != UINT32_MAX;
    }, true);
    return done ? index : uint32_t(GenDCInvalidComponentIndex);
}

// ---- Component -----------------------------------------------------------

bool ComponentImpl::Place(Span &aSpan, uint64_t &aOffset) const
{
    // The span is fetched once, so the returned offset refers to the same memory as the span.
    aSpan = mContainer->Bytes().Get();
    return ComponentOffset(aSpan, mIndex, aOffset);
}

GenDCComponentHeaderBase ComponentImpl::Base() const
{
    // Zeros when the component can no longer be found, so the getters above then read 0.
    GenDCComponentHeaderBase header = {};
    Span span;
    uint64_t at;
    if (Place(span, at))
        Load(span, at, header);
    return header;
}

GenDCComponentHeader *ComponentImpl::HeaderView() const
{
    Span span;
    uint64_t at;
    return Place(span, at) ? View<GenDCComponentHeader>(span, at) : nullptr;
}

ZuComponentType ComponentImpl::GetTypeIDEnum() const
{
    // Ids up to GDC_MULTISPECTRAL and the metadata and reserved ids map directly onto the enum;
    // anything in the custom range reports Custom, and everything else Undefined.
    uint64_t type = Base().TypeId;
    if (type <= GDC_MULTISPECTRAL || type == GDC_METADATA || type == GDC_RESERVED_COMPONENT)
        return ZuComponentType(type);
    if (type >= GDC_CUSTOM_COMPONENT_MIN && type <= GDC_CUSTOM_COMPONENT_MAX)
        return ZuComponentCustom;
    return ZuComponentUndefined;
}

uint64_t ComponentImpl::GetPartHeaderOffset(uint32_t aIndex) const
{
    Span span;
    uint64_t at, part;
    // 0 stands for a part that cannot be found.
    return (Place(span, at) && PartOffset(span, at, aIndex, part)) ? part : 0;
}

uint32_t ComponentImpl::GetPartCount() const
{
    Span span;
    uint64_t at;
    GenDCComponentHeaderBase header;
    // Like GetComponentCount, the whole part table must fit before its count is trusted.
    if (!Place(span, at) || !Load(span, at, header) || !Fits(span, at + kComponentBase, 8 * uint64_t(header.PartCount)))
        return 0;
    return header.PartCount;
}

IZuGenericDataPart *ComponentImpl::GetPart(uint32_t aIndex)
{
    Span span;
    uint64_t at, part;
    // Checked before locking, so indices that cannot be found get no cached object.
    if (!Place(span, at) || !PartOffset(span, at, aIndex, part))
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(mContainer->Lock());
    // Part objects record the component's index along with their own, which is how they later find
    // their header.
    std::unique_ptr<PartImpl> &slot = mParts[aIndex];
    if (!slot)
        slot.reset(new PartImpl(mContainer, mIndex, aIndex));
    return slot.get();
}

uint32_t ComponentImpl::AddPart(ZuGenDCPartType aPartType, uint32_t aFlow)
{
    uint16_t code = CodeOf(aPartType);
    // Kinds without a header code, and flows that do not fit the 16-bit FlowId, are refused before
    // any rebuild.
    if (!code || aFlow > UINT16_MAX)
        return uint32_t(GenDCInvalidPartIndex);
    uint32_t index = 0;
    // Not started anew: adding a part needs an existing, readable container.
    bool done = mContainer->Rebuild([&](Model &aModel) {
        // The component may have been removed by a reset since this object was made.
        if (mIndex >= aModel.components.size())
            return false;
        ComponentModel &comp = aModel.components[mIndex];
        // The part count must stay below the invalid index, so a returned index is never mistaken
        // for an error.
        if (comp.parts.size() >= GenDCInvalidPartIndex)
            return false;
        PartModel part;
        // The header is sized for its type's record, with the type code at byte 0 and the flow at
        // byte 14; Write fills the sizes and offsets, and the new part has no data.
        part.header.assign(PartHeaderBytes(code), 0);
        Put<uint16_t>(part.header, 0, code);
        Put<GenDCFlowId>(part.header, 14, GenDCFlowId(aFlow));
        index = uint32_t(comp.parts.size());
        comp.parts.push_back(std::move(part));
        return true;
    });
    return done ? index : uint32_t(GenDCInvalidPartIndex);
}

// ---- Part ----------------------------------------------------------------

bool PartImpl::Place(Span &aSpan, uint64_t &aComponent, uint64_t &aOffset) const
{
    aSpan = mContainer->Bytes().Get();
    // Both table lookups are repeated on every call, so a relayout that moves headers is followed
    // automatically.
    return ComponentOffset(aSpan, mComponent, aComponent) && PartOffset(aSpan, aComponent, mIndex, aOffset);
}

GenDCPartHeaderBase PartImpl::Base() const
{
    GenDCPartHeaderBase header = {};
    Span span;
    uint64_t component, at;
    if (Place(span, component, at))
        Load(span, at, header);
    return header;
}

GenDCPartHeader *PartImpl::HeaderView(uint64_t aBytes) const
{
    Span span;
    uint64_t component, at;
    GenDCPartHeaderBase header;
    if (!Place(span, component, at) || !Load(span, at, header))
        return nullptr;
    // Beyond the base header, the part's own HeaderSize must cover aBytes: asking for the 2D
    // record on a part whose HeaderSize is only kPartBase gives nullptr even when the memory holds
    // more.
    if (aBytes > kPartBase && header.HeaderSize < aBytes)
        return nullptr;
    return View<GenDCPartHeader>(span, at, aBytes);
}

uint8_t *PartImpl::GetDataPointer()
{
    Span span;
    uint64_t component, at;
    GenDCPartHeaderBase header;
    if (!Place(span, component, at) || !Load(span, at, header))
        return nullptr;
    // A non-null pointer means all DataSize bytes lie within the memory.
    return PartData(span, header);
}

// Only plain 2D parts get the image view; JPEG, JPEG 2000, H.264 and custom 2D parts do not.
IZuGenDCImage *PartImpl::GetGenDCImage() const { return Base().HeaderType == Type2D ? &mImage : nullptr; }
IZuGenDCChunkData *PartImpl::GetGenDCChunkData() const
{
    // Reader and writer are the same object, offered only for GenICam chunk parts.
    return Base().HeaderType == TypeMetadataGenICamChunk ? &mChunks : nullptr;
}
IZuGenDCChunkWriter *PartImpl::GetGenDCChunkWriter() const
{
    return Base().HeaderType == TypeMetadataGenICamChunk ? &mChunks : nullptr;
}
// Comes from the memory rather than from the container bytes, so every part of a container reports
// the same time.
uint64_t PartImpl::GetReceptionTime() const { return mContainer->Bytes().ReceptionTime(); }

template <class Record>
bool PartImpl::Specific(Record &aRecord) const
{
    Span span;
    uint64_t component, at;
    GenDCPartHeaderBase header;
    // HeaderSize must cover the whole record, so a part written with only a base header gives no
    // type-specific fields even when the bytes after it happen to be readable.
    if (!Place(span, component, at) || !Load(span, at, header) || header.HeaderSize < sizeof(Record))
        return false;
    return Load(span, at, aRecord);
}

namespace {
// The metadata and 1D records have the same fields, both from the 1D layout.
template <class Fields>
void Decode1D(const GenDCPartHeader1DBase &aHeader, Fields &aFields)
{
    // Copies SizeX into Size for both metadata and 1D fields.
    aFields.Size = aHeader.SizeX;
    aFields.Padding = aHeader.PaddingX;
    aFields.PaddingReserved = aHeader.PaddingReserved;
    aFields.InfoReserved = aHeader.InfoReserved;
    aFields.InfoTypeSpecific = aHeader.InfoTypeSpecific;
}

void Decode2D(const GenDCPartHeader2DBase &aHeader, ZuGenDCPart2DFields &aFields)
{
    // Shared by the 2D and H.264 decoders; the H.264 record begins with the 2D fields.
    aFields.SizeX = aHeader.SizeX;
    aFields.SizeY = aHeader.SizeY;
    aFields.PaddingX = aHeader.PaddingX;
    aFields.PaddingY = aHeader.PaddingY;
    aFields.InfoReserved = aHeader.InfoReserved;
}
}

ZuResult PartImpl::GetMetadataSpecificFields(ZuGenDCPartMetadataFields &aFields) const
{
    GenDCPartHeader1DBase header;
    // The type is checked first, so a part of another type is reported as not supported even when
    // its header would load as a 1D record.
    if (!IsMetadata(GetHeaderType()) || !Specific(header))
        return ZuResult(ZU_NOT_SUPPORTED, ZuString("not a metadata part"));
    Decode1D(header, aFields);
    return ZuResult();
}

ZuResult PartImpl::Get1DSpecificFields(ZuGenDCPart1DFields &aFields) const
{
    GenDCPartHeader1DBase header;
    if (!Is1D(GetHeaderType()) || !Specific(header))
        return ZuResult(ZU_NOT_SUPPORTED, ZuString("not a 1D part"));
    Decode1D(header, aFields);
    return ZuResult();
}

ZuResult PartImpl::Get2DSpecificFields(ZuGenDCPart2DFields &aFields) const
{
    GenDCPartHeader2DBase header;
    if (!Is2D(GetHeaderType()) || !Specific(header))
        return ZuResult(ZU_NOT_SUPPORTED, ZuString("not a 2D part"));
    Decode2D(header, aFields);
    return ZuResult();
}

ZuResult PartImpl::GetH264SpecificFields(ZuGenDCPartH264Fields &aFields) const
{
    GenDCPartHeaderH264 header;
    // H.264 only: the other 2D types have no such record.
    if (GetHeaderType() != TypeH264 || !Specific(header))
        return ZuResult(ZU_NOT_SUPPORTED, ZuString("not an H.264 part"));
    Decode2D(header, aFields);
    const GenDCInfoTypeSpecificH264 &info = header.InfoTypeSpecific;
    aFields.Reserved = info.Reserved;
    aFields.ProfileIDC = info.ProfileIDC;
    // The flags are copied as a single raw byte, keeping their bit pattern without converting
    // between the two flag types.
    std::memcpy(&aFields.Flags, &info.Flags, 1);
    aFields.LevelIDC = info.LevelIDC;
    aFields.SpropInterleavingDepth = info.SpropInterleavingDepth;
    aFields.SpropMaxDonDiff = info.SpropMaxDonDiff;
    aFields.SpropDeintBufReq = info.SpropDeintBufReq;
    aFields.SpropInitBufTime = info.SpropInitBufTime;
    return ZuResult();
}

// ---- Image ---------------------------------------------------------------

namespace {
GenDCPartHeader2DBase Header2D(const PartImpl *aPart)
{
    GenDCPartHeader2DBase header = {};
    Span span;
    uint64_t component, at;
    // Zeros both when the part cannot be found (Load writes nothing on failure) and when its
    // HeaderSize is too small for the 2D record, so width, height and padding then read 0.
    if (aPart->Place(span, component, at) && Load(span, at, header) && header.HeaderSize < sizeof header)
        header = GenDCPartHeader2DBase();
    return header;
}
}

uint8_t *ImageImpl::GetDataPointer() { return mPart->GetDataPointer(); }
uint32_t ImageImpl::GetImageSize() const
{
    uint64_t size = mPart->GetDataSize();
    // Clamped: a 5 GiB part reports UINT32_MAX.
    return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}
uint32_t ImageImpl::GetWidth() const { return Header2D(mPart).SizeX; }
uint32_t ImageImpl::GetHeight() const { return Header2D(mPart).SizeY; }
// The part's Format field is used directly as the pixel type.
ZuPixelType ImageImpl::GetPixelType() const { return mPart->Base().Format; }
uint32_t ImageImpl::GetBitsPerPixel() const { return ZuPixelTypeGetBitsPerPixel(GetPixelType()); }
uint32_t ImageImpl::GetOffsetX() const
{
    // The region offsets belong to the component, which is created through the container's cache
    // if no one has asked for it yet.
    IZuGenericDataComponent *component = mContainer->GetComponent(mPart->Component());
    return component ? component->GetRegionOffsetX() : 0;
}
uint32_t ImageImpl::GetOffsetY() const
{
    IZuGenericDataComponent *component = mContainer->GetComponent(mPart->Component());
    return component ? component->GetRegionOffsetY() : 0;
}
uint16_t ImageImpl::GetPaddingX() const { return Header2D(mPart).PaddingX; }
uint16_t ImageImpl::GetPaddingY() const { return Header2D(mPart).PaddingY; }
// Same for every part: the block id belongs to the memory.
uint64_t ImageImpl::GetBlockID() const { return mContainer->Bytes().BlockID(); }

// ---- Chunks --------------------------------------------------------------

const std::vector<ChunksImpl::Chunk> &ChunksImpl::List(const uint8_t **aData) const
{
    // Only GenICam chunk parts have a base; any other part, or one whose data lie outside the
    // memory, lists no chunks.
    const uint8_t *base = mPart->GetHeaderType() == TypeMetadataGenICamChunk ? mPart->GetDataPointer() : nullptr;
    if (aData)
        *aData = base;
    Source source;
    source.base = base;
    if (base) {
        uint64_t size = mPart->GetDataSize();
        // Clamped to UINT32_MAX so every chunk offset fits the uint32_t in Chunk.
        source.size = size > UINT32_MAX ? UINT32_MAX : size;
        source.generation = mContainer->Generation();
        source.block = mContainer->Bytes().BlockID();
        source.time = mContainer->Bytes().ReceptionTime();
        // Data shorter than one trailer leave last zeroed and list no chunks.
        if (source.size >= kChunkTrailer)
            std::memcpy(source.last, base + source.size - kChunkTrailer, kChunkTrailer);
    }
    // A matching source means nothing visible has changed, so the stored list is returned without
    // walking the data again.
    if (mListed && source == mSource)
        return mList;
    // Read from the end: each trailer tells how far back its data begin.
    std::vector<Chunk> found;
    uint64_t end = source.size;
    // Example: 16 bytes whose last 8 hold id 7 and length 8 give one chunk at offset 0 of size 8;
    // end becomes 0 and the walk stops.
    while (base && end >= kChunkTrailer) {
        uint32_t id = GetBigEndian(base + end - kChunkTrailer);
        uint32_t length = GetBigEndian(base + end - 4);
        // The walk stops at the first trailer whose length reaches before the start of the data;
        // chunks before it are not listed, and leading bytes without a trailer are ignored.
        if (length > end - kChunkTrailer)
            break;
        uint64_t offset = end - kChunkTrailer - length;
        found.push_back(Chunk{id, uint32_t(offset), length});
        end = offset;
    }
    // Reversed so that index 0 is the chunk nearest the start of the data and the most recently
    // added chunk comes last.
    mList.assign(found.rbegin(), found.rend());
    mSource = source;
    mListed = true;
    return mList;
}

uint32_t ChunksImpl::GetChunkCount() const
{
    // The lock keeps another thread from rebuilding mList while this one reads it.
    std::lock_guard<std::recursive_mutex> hold(mContainer->Lock());
    return uint32_t(List().size());
}

ZuResult ChunksImpl::GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID) const
{
    std::lock_guard<std::recursive_mutex> hold(mContainer->Lock());
    // Index order follows the list, with the first chunk in the data first.
    const std::vector<Chunk> &chunks = List();
    if (aIndex >= chunks.size()) {
        aID = 0;
        return ZuResult(ZU_NOT_FOUND, ZuString("no chunk at that index"));
    }
    aID = chunks[aIndex].id;
    return ZuResult();
}

uint32_t ChunksImpl::GetChunkSizeByIndex(uint32_t aIndex) const
{
    std::lock_guard<std::recursive_mutex> hold(mContainer->Lock());
    const std::vector<Chunk> &chunks = List();
    // 0 both for an index past the end and for a chunk of zero length.
    return aIndex < chunks.size() ? chunks[aIndex].size : 0;
}

uint32_t ChunksImpl::GetChunkSizeByID(uint32_t aID) const
{
    std::lock_guard<std::recursive_mutex> hold(mContainer->Lock());
    // With duplicate ids, the chunk nearest the start of the data wins.
    for (const Chunk &chunk : List())
        if (chunk.id == aID)
            return chunk.size;
    return 0;
}

const uint8_t *ChunksImpl::GetChunkRawDataByIndex(uint32_t aIndex) const
{
    std::lock_guard<std::recursive_mutex> hold(mContainer->Lock());
    const uint8_t *base;
    // The pointer points into the part's data as read during this call.
    const std::vector<Chunk> &chunks = List(&base);
    return aIndex < chunks.size() ? base + chunks[aIndex].offset : nullptr;
}

const uint8_t *ChunksImpl::GetChunkRawDataByID(uint32_t aID) const
{
    std::lock_guard<std::recursive_mutex> hold(mContainer->Lock());
    const uint8_t *base;
    for (const Chunk &chunk : List(&base))
        if (chunk.id == aID)
            return base + chunk.offset;
    return nullptr;
}

uint32_t ChunksImpl::GetChunkLayoutID() const
{
    GenDCPartHeader1DBase header;
    // The layout id is the InfoTypeSpecific field of the 1D record; 0 when the header does not
    // cover that record.
    return mPart->Specific(header) ? uint32_t(header.InfoTypeSpecific) : 0;
}

ZuResult ChunksImpl::AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength)
{
    // Lengths must be multiples of 4; a null aData is accepted only with length 0, which adds a
    // bare trailer.
    if (aLength % 4)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("a chunk length is a multiple of 4"));
    if (aLength && !aData)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("no chunk data"));
    // Indices are taken outside the lambda because Rebuild works on the model, not on this object.
    uint32_t component = mPart->Component(), index = mPart->Index();
    bool done = mContainer->Rebuild([&](Model &aModel) {
        if (component >= aModel.components.size() || index >= aModel.components[component].parts.size())
            return false;
        PartModel &part = aModel.components[component].parts[index];
        // Data, new chunk and trailer together must stay within kLimit; the buffer's size is
        // checked later by Replace.
        if (part.data.size() + aLength + kChunkTrailer > kLimit)
            return false;
        // Data then trailer are appended at the end, so the backward walk in List finds this chunk
        // first and lists it last.
        part.data.insert(part.data.end(), aData, aData + aLength);
        uint8_t trailer[kChunkTrailer];
        PutBigEndian(trailer, aID);
        PutBigEndian(trailer + 4, aLength);
        part.data.insert(part.data.end(), trailer, trailer + kChunkTrailer);
        // Headers large enough for the 1D record also get their GenDCSize1D field, at offset
        // kPartBase, set to the new data length.
        if (part.header.size() >= sizeof(GenDCPartHeader1DBase))
            Put<GenDCSize1D>(part.header, kPartBase, part.data.size());
        return true;
    });
    // Every failure (part gone, over the limit, a buffer too small, no memory) is reported as no
    // room.
    return done ? ZuResult() : ZuResult(ZU_BUFFER_TOO_SMALL, ZuString("the container has no room for the chunk"));
}

void ChunksImpl::ResetChunks()
{
    uint32_t component = mPart->Component(), index = mPart->Index();
    // The result is ignored; when the part cannot be found the container is left unchanged.
    mContainer->Rebuild([&](Model &aModel) {
        if (component >= aModel.components.size() || index >= aModel.components[component].parts.size())
            return false;
        PartModel &part = aModel.components[component].parts[index];
        // All chunk data go, the trailers included, and the 1D size is zeroed to match.
        part.data.clear();
        if (part.header.size() >= sizeof(GenDCPartHeader1DBase))
            Put<GenDCSize1D>(part.header, kPartBase, 0);
        return true;
    });
}

// ---- Memory of a buffer --------------------------------------------------

class OfBuffer : public Memory
{
public:
    // The buffer is not owned: OfBuffer never deletes it, so the buffer must outlive every
    // container made over it.
    explicit OfBuffer(ZuBuffer *aBuffer) : mBuffer(aBuffer) {}
    // What is read is kept for as long as it is read: the buffer may be
    // given new memory meanwhile.
    Span Get() const override
    {
        // The buffer's lock is held while pointer, size and share are read, so all three describe
        // the same memory.
        tarn::MemoryTurn turn(Turn());
        uint8_t *data = mBuffer->GetDataPointer();
        return Span{data, mBuffer->GetSize(), tarn::BufferBinding::ShareMemory(*mBuffer, data).block};
    }
    // Delegates to the buffer binding, which ties the pointer to the buffer's current memory.
    tarn::MemoryShare Share(const void *aPointer) const override { return tarn::BufferBinding::ShareMemory(*mBuffer, aPointer); }
    std::recursive_mutex *Turn() const override { return tarn::BufferBinding::TurnOf(mBuffer); }
    // Only the first aBytes.size() bytes are overwritten; the rest of the buffer keeps its earlier
    // content.
    bool Replace(const std::vector<uint8_t> &aBytes) override
    {
        // A buffer's memory does not grow: the container must fit it. The
        // layout goes into the memory the buffer has now.
        tarn::MemoryTurn turn(Turn());
        // Get takes the same recursive lock again, so the memory checked here is the memory
        // written.
        Span span = Get();
        if (!span.data || aBytes.size() > span.size)
            return false;
        std::memcpy(span.data, aBytes.data(), aBytes.size());
        return true;
    }
    // Read is given this as its capacity, so a container claiming more than the buffer holds is
    // never modelled.
    uint64_t Capacity() const override { return mBuffer->GetSize(); }
    uint64_t BlockID() const override { return mBuffer->GetBlockID(); }
    uint64_t ReceptionTime() const override { return mBuffer->GetReceptionTime(); }

private:
    ZuBuffer *mBuffer;
};

// Memory of a manager: a new block for each layout, so that views of an
// earlier one stay readable for as long as they hold it.
class OfManager : public Memory
{
public:
    // The span holds a share of the block, so a Replace between this call and its use does not
    // free the bytes it points to.
    Span Get() const override
    {
        std::lock_guard<std::mutex> hold(mLock);
        return Span{mBlock.get(), mSize, mBlock};
    }
    tarn::MemoryShare Share(const void *aPointer) const override
    {
        std::lock_guard<std::mutex> hold(mLock);
        const uint8_t *p = static_cast<const uint8_t *>(aPointer);
        // The end is inclusive, so a pointer just past the block still shares it with 0 bytes
        // remaining; pointers into an older block get an empty share.
        if (mBlock && p >= mBlock.get() && p <= mBlock.get() + mSize)
            return tarn::MemoryShare{mBlock, uint64_t(mBlock.get() + mSize - p)};
        return tarn::MemoryShare();
    }
    bool Replace(const std::vector<uint8_t> &aBytes) override
    {
        // A zeroed block of at least 1 byte, so even an empty layout gets a non-null pointer; a
        // failed allocation leaves the old block in place.
        uint8_t *memory = new (std::nothrow) uint8_t[aBytes.size() ? aBytes.size() : 1]();
        if (!memory)
            return false;
        if (!aBytes.empty())
            std::memcpy(memory, aBytes.data(), aBytes.size());
        // The copy is made before locking, so readers are held only for the swap; the old block is
        // freed once its last share is released.
        std::lock_guard<std::mutex> hold(mLock);
        mBlock.reset(memory, std::default_delete<uint8_t[]>());
        mSize = aBytes.size();
        return true;
    }

    // A manager's layout is bounded only by kLimit, which Write enforces.
    uint64_t Capacity() const override { return kLimit; }

private:
    mutable std::mutex mLock;
    std::shared_ptr<uint8_t> mBlock;
    uint64_t mSize = 0;
};

}

std::unique_ptr<IZuGenericDataContainer> NewContainer(std::unique_ptr<Memory> aMemory)
{
    // The container takes ownership of the memory.
    return std::unique_ptr<IZuGenericDataContainer>(new ContainerImpl(std::move(aMemory)));
}

// Ownership of the buffer stays with the caller; see OfBuffer.
std::unique_ptr<Memory> BufferMemory(ZuBuffer *aBuffer) { return std::unique_ptr<Memory>(new OfBuffer(aBuffer)); }

uint64_t LaidOutSize(IZuGenericDataContainer *aContainer)
{
    // The size a fresh layout would have, computed without writing it; 0 when the object is not a
    // ContainerImpl, cannot be read, exceeds kLimit or memory runs out.
    ContainerImpl *container = dynamic_cast<ContainerImpl *>(aContainer);
    Model model;
    uint64_t size = 0;
    try {
        if (!container || !Read(container->Bytes().Get(), model, container->Bytes().Capacity()) || !Write(model, nullptr, size))
            return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return size;
}

bool LayOut(IZuGenericDataContainer *aContainer)
{
    ContainerImpl *container = dynamic_cast<ContainerImpl *>(aContainer);
    // An unchanged model is written back, putting the container in Write's layout; unreadable
    // memory is left as it is.
    return container && container->Rebuild([](Model &) { return true; });
}

void Clear(IZuGenericDataContainer *aContainer)
{
    if (ContainerImpl *container = dynamic_cast<ContainerImpl *>(aContainer)) {
        // Started anew, so even memory that holds no container ends up holding an empty one.
        container->Rebuild([](Model &aModel) {
            aModel = EmptyModel();
            return true;
        }, true);
    }
}

}

using namespace zu_gendc;

// ---- Functions of the public header ----------------------------------------

namespace {
template <class T>
tarn::MemoryShare ShareOf(const T *aObject, const void *aPointer)
{
    // A cross-cast from the public interface to Node, which each implementation class also derives
    // from; any other object, or a null pointer, gets an empty share.
    const Node *node = dynamic_cast<const Node *>(aObject);
    return (node && aPointer) ? node->Share(aPointer) : tarn::MemoryShare();
}
template <class T>
tarn::MemoryTurn TurnOf(const T *aObject)
{
    // An object that is no Node gets an empty turn.
    const Node *node = dynamic_cast<const Node *>(aObject);
    return node ? node->Turn() : tarn::MemoryTurn();
}
}

// One overload per public interface, all routed through the Node the object shares with its
// container.
tarn::MemoryShare ZuGenDCShareMemory(const IZuGenericDataContainer *aObject, const void *aPointer) { return ShareOf(aObject, aPointer); }
tarn::MemoryShare ZuGenDCShareMemory(const IZuGenericDataComponent *aObject, const void *aPointer) { return ShareOf(aObject, aPointer); }
tarn::MemoryShare ZuGenDCShareMemory(const IZuGenericDataPart *aObject, const void *aPointer) { return ShareOf(aObject, aPointer); }
tarn::MemoryShare ZuGenDCShareMemory(const IZuGenDCImage *aObject, const void *aPointer) { return ShareOf(aObject, aPointer); }
tarn::MemoryShare ZuGenDCShareMemory(const IZuGenDCChunkData *aObject, const void *aPointer) { return ShareOf(aObject, aPointer); }
tarn::MemoryTurn ZuGenDCTurn(const IZuGenericDataContainer *aObject) { return TurnOf(aObject); }
tarn::MemoryTurn ZuGenDCTurn(const IZuGenericDataComponent *aObject) { return TurnOf(aObject); }
tarn::MemoryTurn ZuGenDCTurn(const IZuGenericDataPart *aObject) { return TurnOf(aObject); }
tarn::MemoryTurn ZuGenDCTurn(const IZuGenDCImage *aObject) { return TurnOf(aObject); }
tarn::MemoryTurn ZuGenDCTurn(const IZuGenDCChunkData *aObject) { return TurnOf(aObject); }

GenDCPartHeader *ZuGenDCPartHeaderView(IZuGenericDataPart *aPart, uint64_t aBytes)
{
    // Lets callers ask for more than the base header; the part's HeaderSize must then cover it.
    PartImpl *part = dynamic_cast<PartImpl *>(aPart);
    return part ? part->HeaderView(aBytes) : nullptr;
}

ZuResult ZuGenDCValidate(const uint8_t *aData, uint64_t aSize)
{
    // A null pointer is treated as zero bytes, so it fails at the first check.
    Span span{const_cast<uint8_t *>(aData), aData ? aSize : 0, nullptr};
    GenDCContainerHeaderBase header;
    if (!Load(span, 0, header))
        return Fault(ZU_BUFFER_TOO_SMALL, "%llu bytes hold no container header", span.size);
    if (header.Signature != Signature_GNDC)
        return Fault(ZU_INVALID_DATA_FORMAT, "no GenDC signature");
    // Only the major version must match; minor and sub-minor versions are accepted as they are.
    if (header.VersionMajor != VersionMajorCurrent)
        return Fault(ZU_BAD_VERSION, "GenDC major version %llu is not supported", header.VersionMajor);
    if (header.HeaderType != TypeContainer)
        return Fault(ZU_INVALID_DATA_FORMAT, "the first header is not a container header");
    if (header.ComponentCount < GDC_CONTAINER_COMPONENT_COUNT_MIN)
        return Fault(ZU_INVALID_DATA_FORMAT, "the container has no component");
    // The descriptor must lie within the memory; every header is then checked against it, and only
    // data against the whole memory.
    uint64_t descriptor = header.DescriptorSize;
    if (descriptor > span.size)
        return Fault(ZU_BUFFER_TOO_SMALL, "the descriptor of %llu bytes reaches past the %llu bytes of the container",
                     descriptor, span.size);
    uint64_t own = kContainerBase + 8 * uint64_t(header.ComponentCount);
    // The header must cover its own offset table, which therefore lies inside the descriptor and
    // can be read below.
    if (header.HeaderSize < own || header.HeaderSize > descriptor)
        return Fault(ZU_INVALID_DATA_FORMAT, "the container header size %llu does not fit its %llu components",
                     header.HeaderSize, header.ComponentCount);
    // The offset is tested before the subtraction, so the subtraction cannot wrap.
    if (header.DataOffset < 0 || uint64_t(header.DataOffset) > span.size
        || span.size - uint64_t(header.DataOffset) < header.DataSize)
        return Fault(ZU_BUFFER_TOO_SMALL, "the container data reach past the end of the container");
    Span inside{span.data, descriptor, nullptr};
    // Components may share a header (and so its parts): each header is
    // checked once, or n bytes of offsets to one header of n/8 parts would
    // cost (n/16)^2 steps.
    std::unordered_set<GenDCOffset> checked;
    for (uint32_t c = 0; c < header.ComponentCount; ++c) {
        GenDCOffset at = 0;
        // Cannot fail: the HeaderSize check above puts the whole table inside the descriptor.
        Load(inside, kContainerBase + 8 * uint64_t(c), at);
        if (!checked.insert(at).second)
            continue;
        GenDCComponentHeaderBase component;
        // Component headers must be 8-byte aligned, as Write lays them out.
        if (at < 0 || at % 8 || !Load(inside, uint64_t(at), component))
            return Fault(ZU_INVALID_DATA_FORMAT, "the header of component %llu lies outside the descriptor", c);
        if (component.HeaderType != TypeComponent)
            return Fault(ZU_INVALID_DATA_FORMAT, "the header of component %llu is not a component header", c);
        if (component.PartCount < GDC_COMPONENT_PART_COUNT_MIN)
            return Fault(ZU_INVALID_DATA_FORMAT, "component %llu has no part", c);
        uint64_t needed = kComponentBase + 8 * uint64_t(component.PartCount);
        // The component header must cover its part table and lie inside the descriptor, so the
        // part offsets below can always be read.
        if (component.HeaderSize < needed || !Fits(inside, uint64_t(at), component.HeaderSize))
            return Fault(ZU_INVALID_DATA_FORMAT, "the header size of component %llu does not fit its parts", c);
        for (uint32_t p = 0; p < component.PartCount; ++p) {
            GenDCOffset partAt = 0;
            Load(inside, uint64_t(at) + kComponentBase + 8 * uint64_t(p), partAt);
            GenDCPartHeaderBase part;
            if (partAt < 0 || partAt % 8 || !Load(inside, uint64_t(partAt), part))
                return Fault(ZU_INVALID_DATA_FORMAT, "the header of part %llu of component %llu lies outside the descriptor",
                             p, c);
            // Only the masked header type is checked here; part types this code does not list
            // pass, with only the base header required.
            if ((part.HeaderType & GDC_HEADER_TYPE_MASK) != GDC_PART_HEADER)
                return Fault(ZU_INVALID_DATA_FORMAT, "the header of part %llu of component %llu is not a part header", p, c);
            // HeaderSize must cover the record of the part's type and lie inside the descriptor.
            if (part.HeaderSize < PartHeaderBytes(part.HeaderType) || !Fits(inside, uint64_t(partAt), part.HeaderSize))
                return Fault(ZU_INVALID_DATA_FORMAT, "the header size of part %llu of component %llu does not fit its type",
                             p, c);
            // Data are checked against the whole memory, not the descriptor; an empty part passes
            // when its offset is within the memory.
            if (!PartData(span, part))
                return Fault(ZU_BUFFER_TOO_SMALL, "the data of part %llu of component %llu reach past the end of the container",
                             p, c);
        }
    }
    return ZuResult();
}

// ---- Manager ---------------------------------------------------------------

ZuGenDCManager::ZuGenDCManager() : mContainer(NewContainer(std::unique_ptr<zu_gendc::Memory>(new OfManager)))
{
    // Starts with an empty container, so there is a payload before any component has been added.
    Clear(mContainer.get());
}

ZuGenDCManager::~ZuGenDCManager() {}

uint64_t ZuGenDCManager::GetTotalPayloadSize() const
{
    // Lays the container out first, so the size returned describes bytes the memory actually
    // holds.
    LayOut(mContainer.get());
    return LaidOutSize(mContainer.get());
}

// The manager keeps ownership; the pointer lives as long as the manager.
IZuGenericDataContainer *ZuGenDCManager::GetGenDC() const { return mContainer.get(); }

// Empties the container but keeps its objects; cached component and part objects simply stop
// finding their headers.
void ZuGenDCManager::ResetContainer() { Clear(mContainer.get()); }

const uint8_t *ZuGenDCManager::GetPayload() const
{
    ContainerImpl *container = dynamic_cast<ContainerImpl *>(mContainer.get());
    // The current block; each later rebuild installs a new block, so the pointer shows the layout
    // as it stood at this call.
    return container ? container->Bytes().Get().data : nullptr;
}
