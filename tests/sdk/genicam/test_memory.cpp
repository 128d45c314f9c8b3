// What loading a description sets aside, counted as it is asked for: every
// allocation of this program goes through the operator new below, the XML
// parser's too (it asks the engine, which asks operator new).

#include "tarn/genicam/Engine.h"
#include "GenNodeMap.h"
#include "fixture.h"
#include "hostile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

using namespace ZU_GENAPI_NS;
using namespace tarn_test_hostile;

namespace
{

bool gCounting = false;
size_t gNow = 0, gPeak = 0;
constexpr size_t kHeader = alignof(std::max_align_t);

void *Take(size_t aSize) noexcept
{
    void *lP = std::malloc(aSize + kHeader);
    if (!lP) return nullptr;
    *static_cast<size_t *>(lP) = aSize;
    if (gCounting) {
        gNow += aSize;
        gPeak = std::max(gPeak, gNow);
    }
    return static_cast<char *>(lP) + kHeader;
}

void Give(void *aMemory) noexcept
{
    if (!aMemory) return;
    void *lP = static_cast<char *>(aMemory) - kHeader;
    if (gCounting) gNow -= std::min(gNow, *static_cast<size_t *>(lP));
    std::free(lP);
}

} // namespace

void *operator new(size_t aSize)
{
    if (void *lP = Take(aSize)) return lP;
    throw std::bad_alloc();
}
void *operator new[](size_t aSize)
{
    if (void *lP = Take(aSize)) return lP;
    throw std::bad_alloc();
}
void *operator new(size_t aSize, const std::nothrow_t &) noexcept { return Take(aSize); }
void *operator new[](size_t aSize, const std::nothrow_t &) noexcept { return Take(aSize); }
void operator delete(void *aMemory) noexcept { Give(aMemory); }
void operator delete[](void *aMemory) noexcept { Give(aMemory); }
void operator delete(void *aMemory, size_t) noexcept { Give(aMemory); }
void operator delete[](void *aMemory, size_t) noexcept { Give(aMemory); }
void operator delete(void *aMemory, const std::nothrow_t &) noexcept { Give(aMemory); }
void operator delete[](void *aMemory, const std::nothrow_t &) noexcept { Give(aMemory); }

namespace
{

std::string Why(const ZuResult &aR) { return aR.GetDescription().GetAscii(); }

enum class As
{
    Xml,        // LoadNodeMap
    Zip,        // LoadNodeMapFromZip
    XmlWithin,  // LoadNodeMap below a ceiling of 2 MiB
};

const size_t kLowCeiling = size_t(2) << 20;

// The map's own object and what a load sets aside once, whatever it reads.
const size_t kSlack = size_t(64) << 10;

} // namespace

// Whatever a description holds, its load sets aside at most what its
// budget allows: 48 bytes for each of its bytes, 512 for each byte of its
// archive when zipped, 1 MiB and 16 MiB however small and 256 MiB however
// large. Descriptions of every shape that costs much for its bytes load
// within it; those that would cost more are refused before they do.
TEST(LoadMemory, ALoadSetsAsideAtMostWhatItsInputAllows)
{
    const struct {
        const char *mWhat;
        std::string mInput;
        As mAs;
        bool mLoads;
    } kCases[] = {
        {"ports with their names alone", PortsDescription(20000), As::Xml, true},
        {"enumeration entries", EntriesDescription(10000), As::Xml, true},
        {"structure entries", StructRegDescription(10000), As::Xml, true},
        {"a formula of 100,000 terms", LongFormulaDescription(100000), As::Xml, true},
        {"5,000 expressions", WideDescription(WideShape::Expressions, 5000), As::Xml, true},
        {"text between unknown elements", TextNodesDescription(100000), As::Xml, true},
        {"a tool tip of 100,000 bytes that 2,000 entries take", StructCopiesDescription(2000, 0, 100000), As::Xml, true},
        {"200 selections that 2,000 entries take", StructCopiesDescription(2000, 200), As::Xml, false},
        {"a camera", kCameraXml, As::Xml, true},
        {"ports, zipped", CompressedZip("d.xml", PortsDescription(20000)), As::Zip, true},
        {"structure entries, zipped", CompressedZip("d.xml", StructRegDescription(10000)), As::Zip, true},
        {"a camera, zipped", CompressedZip("d.xml", kCameraXml), As::Zip, true},
        {"enumeration entries inflating 60 times", CompressedZip("d.xml", Diluted(EntriesDescription(100000), 100000)), As::Zip, false},
        {"text between unknown elements inflating 60 times", CompressedZip("d.xml", Diluted(TextNodesDescription(400000), 60000)),
         As::Zip, false},
        {"ports below a ceiling of 2 MiB", PortsDescription(20000), As::XmlWithin, false},
    };
    for (const auto &lC : kCases) {
        SCOPED_TRACE(lC.mWhat);
        const size_t lSize = lC.mInput.size();
        const LoadBudget lBudget = lC.mAs == As::Zip ? LoadBudget::ForArchive(lSize)
                                   : lC.mAs == As::Xml ? LoadBudget::ForXml(lSize)
                                                       : LoadBudget::ForXml(lSize, kLowCeiling);
        std::unique_ptr<INodeMap> lMap;
        gNow = gPeak = 0;
        gCounting = true;
        ZuResult lR;
        if (lC.mAs == As::Zip) {
            lR = LoadNodeMapFromZip(reinterpret_cast<const uint8_t *>(lC.mInput.data()), lSize, nullptr, lMap);
        } else {
            LoadBudget lWithin = lBudget;
            lR = LoadNodeMapWithin(lC.mInput.data(), lSize, nullptr, lWithin, nullptr, lMap);
        }
        gCounting = false;
        const size_t lPeak = gPeak;
        lMap.reset();
        EXPECT_EQ(lR.IsOK(), lC.mLoads) << Why(lR);
        EXPECT_LE(lPeak, lBudget.mBytes + kSlack) << lPeak << " bytes for " << lSize << ", " << lBudget.mWhy;
        if (lC.mLoads) continue;
        EXPECT_EQ(lR.GetCode(), uint32_t(ZU_GENICAM_XML_ERROR));
        EXPECT_NE(Why(lR).find("needs more than " + std::to_string(lBudget.mBytes) + " bytes of memory to load"), std::string::npos)
            << Why(lR);
        if (lC.mAs == As::Zip) {
            // Refused for what it costs, not for what it claims to inflate to.
            EXPECT_NE(Why(lR).find("bytes of its archive"), std::string::npos) << Why(lR);
        }
    }
}
