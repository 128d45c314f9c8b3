// Descriptions and formulas nobody should write: loading and using them must
// fail cleanly, never crash. Deterministic, so a failure reproduces.

#include "tarn/genicam/Formula.h"
#include "ZuGenParameterArray.h"
#include "tarn/genicam/Engine.h"
#include "tarn/genicam/Parameters.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace ZU_GENAPI_NS;

namespace
{

// Reads and writes every node of the map by index and throws all results away, so a node that
// crashes on any of these calls fails the test even when it only returns an error.
void Exercise(INodeMap &aMap)
{
    for (size_t lI = 0; lI < aMap.GetNodeCount(); ++lI) {
        INode *lN = aMap.GetNodeByIndex(lI);
        std::string lText;
        int64_t lInt = 0;
        double lFloat = 0;
        bool lBool = false;
        // Register reads are given this 64-byte buffer and its exact size, so a node claiming a
        // longer register must not write past it.
        uint8_t lBytes[64];
        INode *lEntry = nullptr;
        lN->GetAccessMode();
        lN->ToString(lText);
        lN->GetIntMin(lInt);
        lN->GetIntMax(lInt);
        lN->GetIntInc(lInt);
        lN->GetFloatMin(lFloat);
        lN->GetFloatMax(lFloat);
        lN->GetBoolValue(lBool);
        lN->GetEntry(lEntry);
        lN->GetRegister(lBytes, sizeof lBytes);
        lN->FromString("1");
        // After trying "1", feeds back the text the node itself produced, which may be empty if
        // ToString failed.
        lN->FromString(lText);
        lN->SetFloatValue(0.5);
        lN->Execute();
        lN->IsDone(lBool);
    }
    aMap.Poll(1000);
    aMap.InvalidateNodes();
}

} // namespace

TEST(Robustness, MutatedDescriptionsLoadOrFailButNeverCrash)
{
    // A fixed seed makes every run apply the same 400 rounds of mutations, so a crash reproduces.
    std::mt19937 lRng(20261209);
    const std::string lBase(kCameraXml);
    // sizeof kChars - 1 leaves out the terminating NUL, so only the 15 visible characters are ever
    // written in.
    static const char kChars[] = "<>/\"=0x-9aZ &;.";
    int lLoaded = 0;
    for (int lRound = 0; lRound < 400; ++lRound) {
        std::string lXml = lBase;
        int lEdits = 1 + static_cast<int>(lRng() % 4);
        // Stops editing once the text is empty, because every edit takes a position modulo its
        // size.
        for (int lE = 0; lE < lEdits && !lXml.empty(); ++lE) {
            size_t lAt = lRng() % lXml.size();
            // erase and substr clamp a length running past the end, so lLen needs no bound beyond
            // 1 to 40.
            size_t lLen = 1 + lRng() % 40;
            switch (lRng() % 4) {
            case 0: lXml.erase(lAt, lLen); break;
            case 1: lXml.insert(lAt, lXml.substr(lRng() % lXml.size(), lLen)); break;
            case 2: lXml[lAt] = kChars[lRng() % (sizeof kChars - 1)]; break;
            default: {
                // Point one reference at another node, cycles included.
                size_t lRef = lXml.find("<pValue>", lAt);
                size_t lName = lXml.find("Name=\"", lRng() % lXml.size());
                if (lRef != std::string::npos && lName != std::string::npos) {
                    // The offsets skip the tags: "<pValue>" is 8 characters and Name=" is 6, so
                    // for <pValue>X</pValue> at 0 with a node named Y, X at offset 8, length 9 - 0
                    // - 8 = 1, becomes Y.
                    size_t lEnd = lXml.find('"', lName + 6), lClose = lXml.find("</pValue>", lRef);
                    if (lEnd != std::string::npos && lClose != std::string::npos)
                        lXml.replace(lRef + 8, lClose - lRef - 8, lXml.substr(lName + 6, lEnd - lName - 6));
                }
            }
            }
        }
        // A fresh 4096-byte port each round keeps one mutated description from seeing values
        // written under another.
        MemoryPort lPort(4096);
        std::unique_ptr<INodeMap> lMap;
        ZuResult lR = LoadNodeMap(lXml.data(), lXml.size(), &lPort, lMap);
        // A rejected description must report the XML error code and a non-empty description rather
        // than some other failure.
        if (!lR.IsOK()) {
            EXPECT_EQ(lR.GetCode(), uint32_t(ZU_GENICAM_XML_ERROR));
            EXPECT_GT(std::string(lR.GetDescription().GetAscii()).size(), 0u);
            continue;
        }
        ++lLoaded;
        Exercise(*lMap);
    }
    // Requires more than 20 of the 400 mutated descriptions to load, so the nodes really get
    // exercised.
    EXPECT_GT(lLoaded, 20);
}

TEST(Robustness, RandomFormulasParseOrFailButNeverCrash)
{
    std::mt19937 lRng(7);
    // The tokens mix unbalanced parentheses, every operator, two names, functions and the largest
    // int64, so most sequences are malformed.
    static const char *const kTokens[] = {"A", "B", "1", "0", "-1", "0xFF", "2.5", "(", ")", "+", "-", "*", "/", "%", "**",
                                          "&", "|", "^", "~", "<<", ">>", "=", "<>", "<", ">", "<=", ">=", "&&", "||",
                                          "?", ":", "SIN(", "ROUND(", ",", "PI", "E", "ABS(", "9223372036854775807"};
    int lParsed = 0;
    for (int lRound = 0; lRound < 3000; ++lRound) {
        std::string lText;
        int lCount = 1 + static_cast<int>(lRng() % 12);
        // Joins 1 to 12 tokens, each followed by a space.
        for (int lT = 0; lT < lCount; ++lT) lText += std::string(kTokens[lRng() % (sizeof kTokens / sizeof *kTokens)]) + " ";
        tarn_genicam::Formula lF;
        std::string lError;
        // A failed parse must explain itself; the text is printed if it does not.
        if (!lF.Parse(lText, {"A", "B"}, lError)) {
            EXPECT_FALSE(lError.empty()) << lText;
            continue;
        }
        ++lParsed;
        // Each parsed formula is evaluated in integer and in float mode; result and error are
        // ignored, only a crash fails.
        for (bool lInt : {true, false}) {
            tarn_genicam::FormulaValue lOut;
            lF.Evaluate(
                [&](size_t aIndex, tarn_genicam::FormulaValue &aV, std::string &) {
                    // Index 0 gets INT64_MIN and every other index -0.0, values that provoke
                    // overflow and sign cases.
                    aV = aIndex == 0 ? tarn_genicam::FormulaValue::Int(INT64_MIN) : tarn_genicam::FormulaValue::Float(-0.0);
                    return true;
                },
                lInt, lOut, lError);
        }
    }
    // More than 50 of the 3000 random formulas must parse.
    EXPECT_GT(lParsed, 50);
}

TEST(Robustness, ConcurrentReadersWritersAndSinks)
{
    MemoryPort lPort(4096);
    ZuGenParameterArray lArray;
    ASSERT_TRUE(tarn::LoadDescription(lArray, kCameraXml, sizeof kCameraXml - 1, &lPort).IsOK());
    struct Sink : ZuGenEventSink
    {
        std::atomic<int> mCalls{0};
        void OnParameterUpdate(ZuGenParameter *) override { ++mCalls; }
    } lSink;
    std::atomic<bool> lStop{false};
    std::thread lWriter([&] {
        for (int lI = 0; lI < 2000; ++lI) lArray.SetIntegerValue("Width", 16 + 8 * (lI % 100));
        // Set only after the last write, this flag ends the sink loop and the main reading loop.
        lStop = true;
    });
    std::thread lSinks([&] {
        ZuGenParameter *lP = lArray.Get("Payload");
        while (!lStop) {
            lP->RegisterEventSink(&lSink);
            lP->UnregisterEventSink(&lSink);
        }
    });
    int64_t lPayload = 0, lWidth = 0;
    while (!lStop) {
        ASSERT_TRUE(lArray.GetIntegerValue("Payload", lPayload).IsOK());
        EXPECT_EQ(lPayload % 200, 0);
        // Dropping the cache makes each read recompute Payload while Width is changing underneath.
        lArray.InvalidateCache();
    }
    lWriter.join();
    lSinks.join();
    ASSERT_TRUE(lArray.GetIntegerValue("Width", lWidth).IsOK());
    // The last write has lI = 1999, and 1999 % 100 = 99, so Width must end at 16 + 8 * 99 = 808.
    EXPECT_EQ(lWidth, 16 + 8 * 99);
}
