/*
 * Parses formula text into a tree of FormulaTerm and evaluates it under integer or float
 * semantics. Formula::Parse builds a name-to-index map and hands it to ParseWith. ParseWith's
 * recursive-descent Parser records each variable once, in order of first use, in mReferences and
 * mNames; on failure both lists are cleared and the root stays null. Formula::Evaluate walks the
 * tree with an Evaluator, which asks the caller's Resolver for each variable by index and converts
 * every value to the chosen semantics. Integer arithmetic wraps through uint64_t instead of
 * overflowing, and conversions from float to int saturate.
 */
#include "tarn/genicam/Formula.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarn_genicam
{

int64_t FormulaValue::AsInt() const
{
    if (!mIsFloat) return mInt;
    // Saturate instead of converting out of range, which is undefined.
    if (std::isnan(mFloat)) return 0;
    // 9223372036854775807.0 rounds to 2**63 as a double, so >= catches every value at or beyond
    // the int64 limit; for example 1e19 gives INT64_MAX.
    if (mFloat >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (mFloat <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    // Converts toward zero, so -2.7 gives -2.
    return static_cast<int64_t>(mFloat);
}

// Apart from Pow, which the parser builds as a two-operand term, the binary operators appear only
// in the mJoin of a Chain's operands.
enum class Op : uint8_t
{
    Number, Variable, Ternary, Or, And, BitOr, BitXor, BitAnd, Eq, Ne, Lt, Gt, Le, Ge,
    Shl, Shr, Add, Sub, Mul, Div, Mod, Pow, Neg, Plus, BitNot, Call, Chain
};

// The functions a formula may call; a call holds the index of its name.
const char *const kFunctions[] = {"SGN", "NEG", "ATAN", "COS", "SIN", "TAN", "ABS", "EXP", "LN", "LG",
                                  "SQRT", "TRUNC", "FLOOR", "CEIL", "ASIN", "ACOS", "ROUND"};
// Index of ROUND in kFunctions, and the bound of the one-argument names that Name() checks first;
// ROUND is matched on its own because it also accepts two arguments.
const uint8_t kRound = 16;

// One term of a formula, three words: a formula of n bytes holds fewer
// than n terms, each in its parent's array. A binary level holds its whole
// left-associative chain in one term: its operands, each but the first
// joined to what comes before it by its mJoin. A flat chain of any length
// thus stays one level deep, for the evaluator and the destructor alike.
struct FormulaTerm
{
    Op mOp = Op::Number;
    // For each operand of a Chain after the first, the operator that joins it to the value
    // accumulated so far; other terms leave it unused.
    Op mJoin = Op::Number;
    bool mFloat = false;     // a number's type
    uint8_t mFunction = 0;   // a call's, in kFunctions
    uint32_t mCount = 0;     // of mArgs
    uint64_t mBits = 0;      // a number (a double's bits when mFloat), or a variable's index
    std::unique_ptr<FormulaTerm[]> mArgs;

    FormulaTerm() = default;
    // Move-only, because mArgs uniquely owns the operand array.
    FormulaTerm(FormulaTerm &&) noexcept = default;
    FormulaTerm &operator=(FormulaTerm &&) noexcept = default;
    ~FormulaTerm()
    {
        // Nesting is bounded by the parser, but a tree is taken apart
        // without recursion all the same.
        if (!mArgs) return;
        // Each level's operand array is detached from its parent and pushed, so when lLevel goes
        // out of scope its terms hold empty mArgs and their destructors return at once without
        // recursing.
        std::vector<std::pair<std::unique_ptr<FormulaTerm[]>, uint32_t>> lTodo;
        lTodo.emplace_back(std::move(mArgs), mCount);
        while (!lTodo.empty()) {
            auto lLevel = std::move(lTodo.back());
            lTodo.pop_back();
            for (uint32_t lI = 0; lI < lLevel.second; ++lI)
                if (lLevel.first[lI].mArgs) lTodo.emplace_back(std::move(lLevel.first[lI].mArgs), lLevel.first[lI].mCount);
        }
    }

    // Takes the operands, in an array of their number.
    void SetArgs(std::vector<FormulaTerm> &aArgs)
    {
        // The operands are moved into an array of exactly their count, and aArgs is cleared so the
        // caller keeps no moved-from terms.
        mCount = static_cast<uint32_t>(aArgs.size());
        mArgs.reset(new FormulaTerm[aArgs.size()]);
        for (size_t lI = 0; lI < aArgs.size(); ++lI) mArgs[lI] = std::move(aArgs[lI]);
        aArgs.clear();
    }
    void SetNumber(const FormulaValue &aValue)
    {
        mOp = Op::Number;
        mFloat = aValue.mIsFloat;
        // A double is kept as its bit pattern through memcpy, and Number() reverses the copy.
        if (mFloat) std::memcpy(&mBits, &aValue.mFloat, sizeof mBits);
        else mBits = static_cast<uint64_t>(aValue.mInt);
    }
    FormulaValue Number() const
    {
        // An integer is kept in two's complement, so -1 is stored with all bits set and comes back
        // as -1.
        if (!mFloat) return FormulaValue::Int(static_cast<int64_t>(mBits));
        double lF = 0;
        std::memcpy(&lF, &mBits, sizeof lF);
        return FormulaValue::Float(lF);
    }
};

namespace
{

// Limit on the nesting counted by Deeper(). Each Ternary and each Unary adds one level, so both
// parentheses and chained prefix operators such as '---x' count toward it.
const int kMaxDepth = 200;

// Recursive descent over mText from mPos, with one method per precedence level; any failure is
// latched in mError while the parse unwinds with empty terms.
class Parser
{
public:
    Parser(const std::string &aText, const Formula::Lookup &aLookup, std::vector<size_t> &aReferences,
           std::vector<std::string> &aNames)
        : mText(aText), mLookup(aLookup), mReferences(aReferences), mNames(aNames) {}

    // The formula's root, or null with aError saying why.
    std::unique_ptr<FormulaTerm> Run(std::string &aError)
    {
        // Parses one whole conditional; any text left after it, other than spaces, is an error, so
        // '1 2' fails at position 2.
        std::unique_ptr<FormulaTerm> lRoot(new FormulaTerm(Ternary()));
        SkipSpace();
        if (mError.empty() && mPos < mText.size())
            Fail("unexpected '" + mText.substr(mPos, 1) + "' at position " + std::to_string(mPos));
        if (!mError.empty()) {
            aError = mError;
            // The partly built tree is discarded along with lRoot.
            return nullptr;
        }
        return lRoot;
    }

private:
    // A term, by value; what failed is in mError, and the term is then
    // any and dropped.
    using NodePtr = FormulaTerm;

    void Fail(const std::string &aWhy)
    {
        // Only the first failure is kept, so errors that follow from it cannot hide its cause.
        if (mError.empty()) mError = aWhy;
    }

    void SkipSpace()
    {
        while (mPos < mText.size() && std::isspace(static_cast<unsigned char>(mText[mPos]))) ++mPos;
    }

    bool Accept(const char *aToken)
    {
        SkipSpace();
        size_t lN = std::char_traits<char>::length(aToken);
        // compare only looks at what remains of the text, so a token that would run past the end
        // does not match.
        if (mText.compare(mPos, lN, aToken) != 0) return false;
        mPos += lN;
        return true;
    }

    static NodePtr Make(Op aOp, NodePtr aLeft)
    {
        std::vector<NodePtr> lArgs;
        lArgs.push_back(std::move(aLeft));
        return Make(aOp, lArgs);
    }
    static NodePtr Make(Op aOp, NodePtr aLeft, NodePtr aRight)
    {
        std::vector<NodePtr> lArgs;
        lArgs.reserve(2);
        lArgs.push_back(std::move(aLeft));
        lArgs.push_back(std::move(aRight));
        return Make(aOp, lArgs);
    }
    static NodePtr Make(Op aOp, std::vector<NodePtr> &aArgs)
    {
        NodePtr lN;
        lN.mOp = aOp;
        lN.SetArgs(aArgs);
        return lN;
    }

    bool Deeper()
    {
        if (++mDepth > kMaxDepth) {
            Fail("formula nested too deeply");
            return false;
        }
        return true;
    }

    NodePtr Ternary()
    {
        if (!Deeper()) return NodePtr();
        NodePtr lCond = LogicalOr();
        // The condition is parsed at the loosest binary level, and both branches are full
        // conditionals, so 'a ? b : c ? d : e' groups to the right.
        if (mError.empty() && Accept("?")) {
            NodePtr lYes = Ternary();
            if (!Accept(":")) Fail("missing ':' in conditional at position " + std::to_string(mPos));
            NodePtr lNo = Ternary();
            // On any error the branches already parsed are dropped and an empty term goes up.
            if (!mError.empty()) { --mDepth; return NodePtr(); }
            std::vector<NodePtr> lArgs;
            lArgs.reserve(3);
            lArgs.push_back(std::move(lCond));
            lArgs.push_back(std::move(lYes));
            lArgs.push_back(std::move(lNo));
            --mDepth;
            return Make(Op::Ternary, lArgs);
        }
        --mDepth;
        return lCond;
    }

    struct BinaryOp
    {
        const char *mToken;
        const char *mNotFollowedBy;  // rejects a longer operator that starts alike
        Op mOp;
    };

    // Binary levels, loosest first; every level is left-associative.
    static const std::vector<std::vector<BinaryOp>> &Levels()
    {
        // Each inner list is one precedence level, with its operators tried in order, so '<=' is
        // tried before '<'. mNotFollowedBy keeps a token from matching the start of a longer
        // operator, such as '|' inside '||' or '&' inside '&&'.
        static const std::vector<std::vector<BinaryOp>> kLevels = {
            {{"||", "", Op::Or}},
            {{"&&", "", Op::And}},
            {{"|", "|", Op::BitOr}},
            {{"^", "", Op::BitXor}},
            {{"&", "&", Op::BitAnd}},
            {{"<>", "", Op::Ne}, {"=", "", Op::Eq}},
            {{"<=", "", Op::Le}, {">=", "", Op::Ge}, {"<", "<>=", Op::Lt}, {">", ">=", Op::Gt}},
            {{"<<", "", Op::Shl}, {">>", "", Op::Shr}},
            {{"+", "", Op::Add}, {"-", "", Op::Sub}},
            {{"*", "*", Op::Mul}, {"/", "", Op::Div}, {"%", "", Op::Mod}}};
        return kLevels;
    }

    bool AcceptOp(const BinaryOp &aOp)
    {
        SkipSpace();
        size_t lN = std::char_traits<char>::length(aOp.mToken);
        if (mText.compare(mPos, lN, aOp.mToken) != 0) return false;
        // At the end of the text there is no following character to reject.
        if (mPos + lN < mText.size())
            for (const char *lP = aOp.mNotFollowedBy; *lP; ++lP)
                if (mText[mPos + lN] == *lP) return false;
        mPos += lN;
        return true;
    }

    NodePtr Binary(size_t aLevel)
    {
        if (aLevel == Levels().size()) return Unary();
        // The operands of a level go into one flat chain instead of nested terms: 'a - b + c'
        // gives Chain[a, b joined by Sub, c joined by Add], which evaluates as (a - b) + c.
        NodePtr lFirst = Binary(aLevel + 1);
        std::vector<NodePtr> lChain;
        bool lMore = true;
        while (mError.empty() && lMore) {
            lMore = false;
            for (const BinaryOp &lOp : Levels()[aLevel])
                if (AcceptOp(lOp)) {
                    // The first operand enters the chain only once an operator follows it, so a
                    // lone operand is returned as it is, without a Chain around it.
                    if (lChain.empty()) lChain.push_back(std::move(lFirst));
                    lChain.push_back(Binary(aLevel + 1));
                    lChain.back().mJoin = lOp.mOp;
                    lMore = true;
                    // After a match the scan restarts from the level's first operator, because the
                    // next one may be any of them.
                    break;
                }
        }
        if (!mError.empty()) return NodePtr();
        if (lChain.empty()) return lFirst;
        return Make(Op::Chain, lChain);
    }

    NodePtr LogicalOr() { return Binary(0); }

    NodePtr Unary()
    {
        if (!Deeper()) return NodePtr();
        NodePtr lN;
        // Prefix operators bind more loosely than '**', because Power parses its base first:
        // '-2**2' is Neg(Pow(2, 2)), which is -4.
        if (Accept("-")) lN = Make(Op::Neg, Unary());
        else if (Accept("+")) lN = Make(Op::Plus, Unary());
        else if (Accept("~")) lN = Make(Op::BitNot, Unary());
        else lN = Power();
        --mDepth;
        return lN;
    }
    NodePtr Power()
    {
        NodePtr lBase = Primary();
        // The exponent is a Unary, which reaches Power again, so '**' groups to the right:
        // '2**3**2' is 2**(3**2), which is 512.
        if (mError.empty() && Accept("**")) return Make(Op::Pow, std::move(lBase), Unary());
        return lBase;
    }

    NodePtr Primary()
    {
        SkipSpace();
        if (mPos >= mText.size()) {
            Fail("formula ends where a value is expected");
            return NodePtr();
        }
        char lC = mText[mPos];
        if (lC == '(') {
            ++mPos;
            // A parenthesised expression goes through Ternary, so it counts toward kMaxDepth.
            NodePtr lInner = Ternary();
            if (!Accept(")")) Fail("missing ')' at position " + std::to_string(mPos));
            return lInner;
        }
        // A leading '.' starts a number, so '.5' is read as the float 0.5.
        if (std::isdigit(static_cast<unsigned char>(lC)) || lC == '.') return Number();
        if (std::isalpha(static_cast<unsigned char>(lC)) || lC == '_') return Name();
        Fail("unexpected '" + std::string(1, lC) + "' at position " + std::to_string(mPos));
        return NodePtr();
    }

    NodePtr Number()
    {
        NodePtr lN;
        const char *lStart = mText.c_str() + mPos;
        char *lEnd = nullptr;
        // c_str() ends in a NUL, so reading lStart[1] stays inside the string even when this digit
        // is the last character.
        if (lStart[0] == '0' && (lStart[1] == 'x' || lStart[1] == 'X')) {
            errno = 0;
            // Hex is parsed unsigned and then cast to int64_t, so 0xFFFFFFFFFFFFFFFF becomes -1.
            // Text with no digits after the prefix, such as '0x', fails.
            unsigned long long lV = std::strtoull(lStart + 2, &lEnd, 16);
            if (lEnd == lStart + 2 || errno == ERANGE) {
                Fail("bad hexadecimal number at position " + std::to_string(mPos));
                return NodePtr();
            }
            lN.SetNumber(FormulaValue::Int(static_cast<int64_t>(lV)));
        } else {
            size_t lI = mPos;
            bool lFloat = false;
            while (lI < mText.size() && std::isdigit(static_cast<unsigned char>(mText[lI]))) ++lI;
            // A '.' or an exponent after the leading digits makes the number a float, so '2e3' is
            // 2000.0 while '2000' stays an integer.
            if (lI < mText.size() && (mText[lI] == '.' || mText[lI] == 'e' || mText[lI] == 'E')) lFloat = true;
            if (lFloat) {
                double lV = std::strtod(lStart, &lEnd);
                if (lEnd == lStart) {
                    Fail("bad number at position " + std::to_string(mPos));
                    return NodePtr();
                }
                lN.SetNumber(FormulaValue::Float(lV));
            } else {
                errno = 0;
                unsigned long long lV = std::strtoull(lStart, &lEnd, 10);
                // Decimal integers above the int64 maximum are rejected instead of wrapped. For
                // that reason '-9223372036854775808' fails: its digits are read before the unary
                // minus is applied.
                if (errno == ERANGE || lV > 9223372036854775807ULL) {
                    Fail("number out of range at position " + std::to_string(mPos));
                    return NodePtr();
                }
                lN.SetNumber(FormulaValue::Int(static_cast<int64_t>(lV)));
            }
        }
        // Parsing resumes after whatever strtoull or strtod consumed.
        mPos = static_cast<size_t>(lEnd - mText.c_str());
        // A letter, digit or '_' right after a number is an error, so '12abc' or '0x1G' is not
        // split into a number and a name.
        if (mPos < mText.size() && (std::isalnum(static_cast<unsigned char>(mText[mPos])) || mText[mPos] == '_')) {
            Fail("bad number at position " + std::to_string(mPos));
            return NodePtr();
        }
        return lN;
    }

    NodePtr Name()
    {
        size_t lStart = mPos;
        while (mPos < mText.size() && (std::isalnum(static_cast<unsigned char>(mText[mPos])) || mText[mPos] == '_' || mText[mPos] == '.')) ++mPos;
        std::string lName = mText.substr(lStart, mPos - lStart);
        SkipSpace();
        // A '(' after the name, with spaces allowed in between, makes it a call; otherwise the
        // name is a variable or a constant.
        if (mPos < mText.size() && mText[mPos] == '(') {
            ++mPos;
            std::vector<NodePtr> lArgList;
            if (!Accept(")")) {
                do {
                    // Arguments are full conditionals separated by ','. An empty list, as in
                    // 'SIN()', then fails the argument count check.
                    lArgList.push_back(Ternary());
                } while (mError.empty() && Accept(","));
                if (!Accept(")")) Fail("missing ')' after the arguments of " + lName);
            }
            if (!mError.empty()) return NodePtr();
            size_t lArgs = lArgList.size();
            NodePtr lCall = Make(Op::Call, lArgList);
            bool lKnown = false;
            for (uint8_t lF = 0; lF < kRound; ++lF)
                if (lName == kFunctions[lF]) {
                    lCall.mFunction = lF;
                    // A known name with the wrong argument count records the count error and
                    // leaves lKnown false; the later 'unknown function' message is then dropped,
                    // because Fail keeps only the first.
                    lKnown = (lArgs == 1) || (Fail(lName + " takes one argument"), false);
                }
            if (lName == "ROUND") {
                lCall.mFunction = kRound;
                lKnown = (lArgs == 1 || lArgs == 2) || (Fail("ROUND takes one or two arguments"), false);
            }
            if (!lKnown) {
                Fail("unknown function '" + lName + "'");
                return NodePtr();
            }
            return lCall;
        }
        NodePtr lN;
        size_t lIndex = 0;
        // Variables are looked up before PI and E, so a variable of either name hides the
        // constant.
        if (mLookup(lName, lIndex)) {
            lN.mOp = Op::Variable;
            lN.mBits = lIndex;
            // mSeen lets each variable index into mReferences and mNames only once, in order of
            // first appearance: 'a + b + a' records a, then b.
            if (mSeen.insert(lIndex).second) {
                mReferences.push_back(lIndex);
                mNames.push_back(lName);
            }
        } else if (lName == "PI") {
            lN.SetNumber(FormulaValue::Float(3.14159265358979323846));
        } else if (lName == "E") {
            lN.SetNumber(FormulaValue::Float(2.71828182845904523536));
        } else {
            Fail("unknown name '" + lName + "'");
            return NodePtr();
        }
        return lN;
    }

    // Held by reference, so the parser must not outlive the text, the lookup or the two output
    // vectors it was given.
    const std::string &mText;
    const Formula::Lookup &mLookup;
    std::vector<size_t> &mReferences;
    std::vector<std::string> &mNames;
    std::unordered_set<size_t> mSeen;
    size_t mPos = 0;
    int mDepth = 0;
    std::string mError;
};

// Reinterprets an unsigned result as int64_t, so integer arithmetic wraps modulo 2**64 instead of
// overflowing a signed value.
int64_t Wrap(uint64_t aV) { return static_cast<int64_t>(aV); }

int64_t IntPow(int64_t aBase, int64_t aExp)
{
    // A negative exponent gives the integer part of 1 / base**n: 1 for base 1, -1 or 1 by parity
    // for base -1, and 0 for any other base, 0 included.
    if (aExp < 0) {
        if (aBase == 1) return 1;
        if (aBase == -1) return (aExp & 1) ? -1 : 1;
        return 0;
    }
    // Square-and-multiply in unsigned arithmetic, so overflow wraps. For 3**4 the base squares to
    // 9 and then 81, and the single set bit of the exponent multiplies in 81; 2**64 gives 0.
    uint64_t lResult = 1, lBase = static_cast<uint64_t>(aBase);
    while (aExp) {
        if (aExp & 1) lResult *= lBase;
        lBase *= lBase;
        aExp >>= 1;
    }
    return Wrap(lResult);
}

int64_t ShiftLeft(int64_t aV, int64_t aBy)
{
    // A shift count outside 0..63 gives 0. The shift is done unsigned, so 1 << 63 gives INT64_MIN.
    if (aBy < 0 || aBy >= 64) return 0;
    return Wrap(static_cast<uint64_t>(aV) << aBy);
}

int64_t ShiftRight(int64_t aV, int64_t aBy)
{
    if (aBy < 0) return 0;
    // The right shift keeps the sign: a count of 64 or more leaves -1 for a negative value and 0
    // otherwise, and a negative count gives 0.
    if (aBy >= 64) return aV < 0 ? -1 : 0;
    return aV >> aBy;
}

// One evaluation pass. mInt picks integer or float semantics for every value, and any error text
// goes to the caller's string through mError.
struct Evaluator
{
    const Formula::Resolver &mResolve;
    bool mInt;
    std::string &mError;
    const std::vector<size_t> &mReferences;
    const std::vector<std::string> &mNames;

    // Under integer semantics a double result is saturated to an integer by AsInt.
    FormulaValue Num(double aV) const { return mInt ? FormulaValue::Int(FormulaValue::Float(aV).AsInt()) : FormulaValue::Float(aV); }
    // Comparisons and logical operators give 1 or 0 in the active type.
    FormulaValue Bool(bool aB) const { return mInt ? FormulaValue::Int(aB) : FormulaValue::Float(aB ? 1.0 : 0.0); }
    bool Truth(const FormulaValue &aV) const { return aV.mIsFloat ? aV.mFloat != 0.0 : aV.mInt != 0; }
    // Every number and variable is converted to the active type as it is read, which is what lets
    // Binary read only mInt or only mFloat.
    FormulaValue Norm(const FormulaValue &aV) const
    {
        if (mInt) return FormulaValue::Int(aV.AsInt());
        return FormulaValue::Float(aV.AsFloat());
    }

    bool Eval(const FormulaTerm &aN, FormulaValue &aOut)
    {
        switch (aN.mOp) {
        case Op::Number:
            aOut = Norm(aN.Number());
            return true;
        case Op::Variable: {
            FormulaValue lV;
            // The resolver may set its own message; a generic one naming the variable is made only
            // when it leaves mError empty.
            if (!mResolve(size_t(aN.mBits), lV, mError)) {
                if (mError.empty()) mError = "cannot read variable " + VariableName(size_t(aN.mBits));
                return false;
            }
            aOut = Norm(lV);
            return true;
        }
        case Op::Ternary: {
            FormulaValue lC;
            if (!Eval(aN.mArgs[0], lC)) return false;
            // Only the chosen branch is evaluated, so an error in the other one, such as a
            // division by zero, is never raised.
            return Eval(Truth(lC) ? aN.mArgs[1] : aN.mArgs[2], aOut);
        }
        case Op::Chain:
            return Chain(aN, aOut);
        case Op::Neg:
        case Op::Plus:
        case Op::BitNot: {
            FormulaValue lV;
            if (!Eval(aN.mArgs[0], lV)) return false;
            // Under float semantics '~' works on the value cut to an integer, so ~2.7 is -3.0.
            // Integer negation goes through uint64_t, so negating INT64_MIN gives INT64_MIN.
            if (aN.mOp == Op::Plus) aOut = lV;
            else if (aN.mOp == Op::BitNot) aOut = mInt ? FormulaValue::Int(~lV.AsInt()) : FormulaValue::Float(static_cast<double>(~lV.AsInt()));
            else aOut = mInt ? FormulaValue::Int(Wrap(0 - static_cast<uint64_t>(lV.mInt))) : FormulaValue::Float(-lV.mFloat);
            return true;
        }
        case Op::Call:
            return Call(aN, aOut);
        default:
            break;
        }
        // Only two-operand terms reach this point, which from the parser means Pow; both operands
        // are evaluated before it is applied.
        FormulaValue lL, lR;
        if (!Eval(aN.mArgs[0], lL) || !Eval(aN.mArgs[1], lR)) return false;
        return Binary(aN.mOp, lL, lR, aOut);
    }

    std::string VariableName(size_t aIndex) const
    {
        for (size_t lI = 0; lI < mReferences.size(); ++lI)
            if (mReferences[lI] == aIndex) return mNames[lI];
        // When no name was recorded for the index, the index itself is shown.
        return std::to_string(aIndex);
    }

    bool Binary(Op aOp, const FormulaValue &aL, const FormulaValue &aR, FormulaValue &aOut)
    {
        // The operands were already converted, so only the field of the active type holds a
        // meaningful value.
        if (mInt) return IntBinary(aOp, aL.mInt, aR.mInt, aOut);
        return FloatBinary(aOp, aL.mFloat, aR.mFloat, aOut);
    }

    // Folds a chain from the left, as ((a op b) op c) ...; || and && skip
    // the operands that cannot change the result.
    bool Chain(const FormulaTerm &aN, FormulaValue &aOut)
    {
        FormulaValue lAcc;
        if (!Eval(aN.mArgs[0], lAcc)) return false;
        for (size_t lI = 1; lI < aN.mCount; ++lI) {
            const FormulaTerm &lRight = aN.mArgs[lI];
            Op lOp = lRight.mJoin;
            FormulaValue lR;
            if (lOp == Op::Or || lOp == Op::And) {
                bool lB = Truth(lAcc);
                // Short-circuit: a true value before '||', or a false one before '&&', settles the
                // result without evaluating the operand, so '0 && 1/0' is 0 with no error.
                if ((lOp == Op::Or) == lB) {
                    lAcc = Bool(lB);
                    continue;
                }
                if (!Eval(lRight, lR)) return false;
                // Otherwise the result is the truth of the right operand, as 1 or 0.
                lAcc = Bool(Truth(lR));
                continue;
            }
            if (!Eval(lRight, lR) || !Binary(lOp, lAcc, lR, lAcc)) return false;
        }
        aOut = lAcc;
        return true;
    }

    bool IntBinary(Op aOp, int64_t aL, int64_t aR, FormulaValue &aOut)
    {
        // Unsigned copies let Add, Sub and Mul wrap instead of overflowing.
        uint64_t lL = static_cast<uint64_t>(aL), lR = static_cast<uint64_t>(aR);
        int64_t lV = 0;
        switch (aOp) {
        case Op::BitOr: lV = aL | aR; break;
        case Op::BitXor: lV = aL ^ aR; break;
        case Op::BitAnd: lV = aL & aR; break;
        case Op::Eq: lV = aL == aR; break;
        case Op::Ne: lV = aL != aR; break;
        case Op::Lt: lV = aL < aR; break;
        case Op::Gt: lV = aL > aR; break;
        case Op::Le: lV = aL <= aR; break;
        case Op::Ge: lV = aL >= aR; break;
        case Op::Shl: lV = ShiftLeft(aL, aR); break;
        case Op::Shr: lV = ShiftRight(aL, aR); break;
        case Op::Add: lV = Wrap(lL + lR); break;
        case Op::Sub: lV = Wrap(lL - lR); break;
        case Op::Mul: lV = Wrap(lL * lR); break;
        case Op::Div:
        case Op::Mod:
            if (aR == 0) {
                mError = "division by zero";
                return false;
            }
            // Dividing by -1 is done unsigned, because INT64_MIN / -1 overflows; the remainder is
            // then 0. Otherwise C++ division truncates toward zero, so -7 / 2 is -3 and -7 % 2 is
            // -1.
            if (aR == -1) lV = aOp == Op::Div ? Wrap(0 - lL) : 0;
            else lV = aOp == Op::Div ? aL / aR : aL % aR;
            break;
        case Op::Pow: lV = IntPow(aL, aR); break;
        default: break;
        }
        aOut = FormulaValue::Int(lV);
        return true;
    }

    bool FloatBinary(Op aOp, double aL, double aR, FormulaValue &aOut)
    {
        // Bitwise and shift operators first cut both operands to int64_t with saturation, so 5.9 |
        // 2.0 is 7.0.
        int64_t lIL = FormulaValue::Float(aL).AsInt(), lIR = FormulaValue::Float(aR).AsInt();
        double lV = 0;
        switch (aOp) {
        case Op::BitOr: lV = static_cast<double>(lIL | lIR); break;
        case Op::BitXor: lV = static_cast<double>(lIL ^ lIR); break;
        case Op::BitAnd: lV = static_cast<double>(lIL & lIR); break;
        case Op::Eq: lV = aL == aR; break;
        case Op::Ne: lV = aL != aR; break;
        case Op::Lt: lV = aL < aR; break;
        case Op::Gt: lV = aL > aR; break;
        case Op::Le: lV = aL <= aR; break;
        case Op::Ge: lV = aL >= aR; break;
        case Op::Shl: lV = static_cast<double>(ShiftLeft(lIL, lIR)); break;
        case Op::Shr: lV = static_cast<double>(ShiftRight(lIL, lIR)); break;
        case Op::Add: lV = aL + aR; break;
        case Op::Sub: lV = aL - aR; break;
        case Op::Mul: lV = aL * aR; break;
        case Op::Div:
            // A float division by zero is reported as an error instead of giving an infinity.
            if (aR == 0.0) {
                mError = "division by zero";
                return false;
            }
            lV = aL / aR;
            break;
        case Op::Mod:
            if (aR == 0.0) {
                mError = "division by zero";
                return false;
            }
            // fmod keeps the sign of the dividend, so -7 % 2 gives -1.0.
            lV = std::fmod(aL, aR);
            break;
        case Op::Pow: lV = std::pow(aL, aR); break;
        default: break;
        }
        aOut = FormulaValue::Float(lV);
        return true;
    }

    bool Call(const FormulaTerm &aN, FormulaValue &aOut)
    {
        FormulaValue lA;
        // Only the first argument is evaluated here. ROUND's second argument is evaluated later,
        // and only on the float path.
        if (!Eval(aN.mArgs[0], lA)) return false;
        const std::string_view lF = kFunctions[aN.mFunction];
        // Under integer semantics ABS, SGN and NEG stay exact, and the rounding functions return
        // their argument unchanged. Every other function is computed as a double and then
        // saturated back by Num, so SQRT(10) is 3.
        if (mInt) {
            int64_t lI = lA.mInt;
            if (lF == "ABS") { aOut = FormulaValue::Int(lI < 0 ? Wrap(0 - static_cast<uint64_t>(lI)) : lI); return true; }
            if (lF == "SGN") { aOut = FormulaValue::Int((lI > 0) - (lI < 0)); return true; }
            if (lF == "NEG") { aOut = FormulaValue::Int(Wrap(0 - static_cast<uint64_t>(lI))); return true; }
            if (lF == "TRUNC" || lF == "FLOOR" || lF == "CEIL" || lF == "ROUND") { aOut = lA; return true; }
        }
        double lX = lA.AsFloat(), lV = 0;
        if (lF == "SGN") lV = (lX > 0) - (lX < 0);
        else if (lF == "NEG") lV = -lX;
        else if (lF == "ABS") lV = std::fabs(lX);
        else if (lF == "ATAN") lV = std::atan(lX);
        else if (lF == "COS") lV = std::cos(lX);
        else if (lF == "SIN") lV = std::sin(lX);
        else if (lF == "TAN") lV = std::tan(lX);
        else if (lF == "ASIN") lV = std::asin(lX);
        else if (lF == "ACOS") lV = std::acos(lX);
        else if (lF == "EXP") lV = std::exp(lX);
        else if (lF == "LN") lV = std::log(lX);
        else if (lF == "LG") lV = std::log10(lX);
        else if (lF == "SQRT") lV = std::sqrt(lX);
        else if (lF == "TRUNC") lV = std::trunc(lX);
        else if (lF == "FLOOR") lV = std::floor(lX);
        else if (lF == "CEIL") lV = std::ceil(lX);
        else if (lF == "ROUND") {
            double lScale = 1.0;
            if (aN.mCount == 2) {
                FormulaValue lP;
                if (!Eval(aN.mArgs[1], lP)) return false;
                int64_t lDigits = lP.AsInt();
                if (lDigits < 0) lDigits = 0;
                if (lDigits > 15) lDigits = 15;
                // The digit count is clamped to 0..15 and rounding is away from zero, so
                // ROUND(1.25, 1) gives round(12.5) / 10, which is 1.3. A negative count rounds to
                // an integer.
                lScale = std::pow(10.0, static_cast<double>(lDigits));
            }
            lV = std::round(lX * lScale) / lScale;
        }
        aOut = Num(lV);
        return true;
    }
};

} // namespace

// Defaulted here, after FormulaTerm is fully defined, so that destroying or replacing mRoot can
// delete its tree.
Formula::Formula() = default;
Formula::~Formula() = default;
Formula::Formula(Formula &&) noexcept = default;
Formula &Formula::operator=(Formula &&) noexcept = default;

bool Formula::ParseWith(const std::string &aText, const Lookup &aLookup, std::string &aError)
{
    // Each parse rebuilds the references and names from empty. On failure they are cleared again,
    // so a null root never sits beside a partial list.
    mReferences.clear();
    mNames.clear();
    Parser lParser(aText, aLookup, mReferences, mNames);
    mRoot = lParser.Run(aError);
    if (!mRoot) {
        mReferences.clear();
        mNames.clear();
    }
    return mRoot != nullptr;
}

bool Formula::Parse(const std::string &aText, const std::vector<std::string> &aNames, std::string &aError)
{
    std::unordered_map<std::string, size_t> lIndex;
    // emplace keeps the first index when a name appears twice in aNames.
    for (size_t lI = 0; lI < aNames.size(); ++lI) lIndex.emplace(aNames[lI], lI);
    return ParseWith(
        aText,
        [&](const std::string &aName, size_t &aAt) {
            auto lIt = lIndex.find(aName);
            if (lIt == lIndex.end()) return false;
            aAt = lIt->second;
            return true;
        },
        aError);
}

bool Formula::Evaluate(const Resolver &aResolve, bool aIntegerSemantics, FormulaValue &aOut, std::string &aError) const
{
    // A formula that was never parsed, or whose parse failed, has a null root.
    if (!mRoot) {
        aError = "empty formula";
        return false;
    }
    Evaluator lE{aResolve, aIntegerSemantics, aError, mReferences, mNames};
    FormulaValue lV;
    // aOut is written only on success; on failure it keeps its old value and aError holds the
    // reason.
    if (!lE.Eval(*mRoot, lV)) return false;
    aOut = lV;
    return true;
}

} // namespace tarn_genicam
