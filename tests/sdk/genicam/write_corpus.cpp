// Writes the hostile inputs of hostile.h as fuzz corpus seeds:
//   write_corpus <corpus dir>   (fills <dir>/genicam_xml, genicam_formula and genicam_zip)
// The seeds are checked in; run this again when hostile.h gains a case.

#include "hostile.h"

#include <cstdio>
#include <string>

using namespace tarn_test_hostile;

namespace
{

// Writes the text in binary mode, returning true only if every byte was written and the file
// closed without error.
bool Write(const std::string &aPath, const std::string &aText)
{
    std::FILE *lF = std::fopen(aPath.c_str(), "wb");
    if (!lF) return false;
    bool lOk = std::fwrite(aText.data(), 1, aText.size(), lF) == aText.size();
    // fclose runs before lOk is checked, so the file is closed even after a short write.
    return std::fclose(lF) == 0 && lOk;
}

} // namespace

int main(int aArgc, char **aArgv)
{
    // Exactly one argument, the corpus directory, is accepted; anything else prints usage and
    // exits with 2.
    if (aArgc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", aArgv[0]);
        return 2;
    }
    // The three subdirectories must already exist, since fopen does not create directories and
    // each write would fail.
    const std::string lXml = std::string(aArgv[1]) + "/genicam_xml/";
    const std::string lFormula = std::string(aArgv[1]) + "/genicam_formula/";
    // The && chain stops at the first failed write, leaving every later seed unwritten.
    bool lOk = Write(lXml + "long-formula-100k.xml", LongFormulaDescription(100000)) &&
               Write(lXml + "intreg-plength-16.xml", PLengthDescription(16)) &&
               Write(lXml + "intreg-plength-huge.xml", PLengthDescription(0x2000000000000004)) &&
               Write(lXml + "stringreg-empty.xml", EmptyStringRegDescription());
    // One seed per entry in kSharedShapes, each file named after its shape.
    for (SharedShape lShape : kSharedShapes)
        lOk = lOk && Write(lXml + "shared-" + ShapeName(lShape) + "-24.xml", SharedDescription(lShape, 24));
    // The 256 MiB zip passes uint32_t(256) << 20 = 268435456 alongside the description of an empty
    // string register.
    lOk = lOk && Write(lXml + "locked-levels-64.xml", LockedLevelsDescription(64, 1)) &&
          Write(lXml + "polled-1600.xml", PolledDescription(1600)) &&
          Write(lXml + "long-registers-192.xml", LongRegistersDescription(192, false)) &&
          Write(lXml + "long-chunk-registers-192.xml", LongRegistersDescription(192, true)) &&
          Write(lXml + "structreg-2000.xml", StructRegDescription(2000)) &&
          Write(std::string(aArgv[1]) + "/genicam_zip/claims-256-mib.zip",
                DeflatedZip("Camera.xml", EmptyStringRegDescription(), uint32_t(256) << 20)) &&
          Write(std::string(aArgv[1]) + "/genicam_zip/entries-340x.zip", CompressedZip("Camera.xml", EntriesDescription(1 << 20))) &&
          Write(lXml + "ports-5000.xml", PortsDescription(5000)) &&
          Write(lXml + "structreg-copies-2000x200.xml", StructCopiesDescription(2000, 200)) &&
          Write(std::string(aArgv[1]) + "/genicam_zip/entries-diluted-60x.zip",
                CompressedZip("Camera.xml", Diluted(EntriesDescription(100000), 100000))) &&
          Write(std::string(aArgv[1]) + "/genicam_zip/text-diluted-60x.zip",
                CompressedZip("Camera.xml", Diluted(TextNodesDescription(400000), 60000)));
    // Formula seeds are plain text files built from long flat chains of one operator plus one
    // mixed-precedence expression.
    lOk = lOk && Write(lFormula + "chain-add-100k.txt", FlatChain("1", "+", "1", 100000)) &&
          Write(lFormula + "chain-sub-100k.txt", FlatChain("1000000", "-", "1", 100000)) &&
          Write(lFormula + "chain-or-50k.txt", FlatChain("0", "||", "0", 50000) + " || 1 || 1 / 0") &&
          Write(lFormula + "chain-mixed-levels.txt", FlatChain("1", " * 2 + ", "3 << 1 < 9 = 1 & 1 ^ 0 | 0 && 1 || 0", 2000)) &&
          Write(lFormula + "precedence.txt", "0 || 1 ? 1 | 1 ^ 1 & 2 = 1 < 1 << 1 + 2 * ~0 ** 2 : 7 - 4 - 3");
    // Any failure prints the directory and exits with 1.
    if (!lOk) std::fprintf(stderr, "cannot write the corpus under %s\n", aArgv[1]);
    return lOk ? 0 : 1;
}
