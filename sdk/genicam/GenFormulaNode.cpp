// Computed values: swiss knives (read only) and converters (both ways).

#include "GenFamilies.h"
#include "GenNodeMap.h"


namespace ZU_GENAPI_NS
{

using tarn_genicam::Formula;
using tarn_genicam::FormulaValue;

// Reports the base node's references, then each variable's reference as a numeric use. The
// loader's Resolve then looks each variable up by name and refuses one whose node has no numeric
// value.
void FormulaNode::VisitRefs(const RefVisitor &aVisit)
{
    Node::VisitRefs(aVisit);
    for (Variable &lV : mVariables) aVisit(lV.mRef, "pVariable", RefUse::Number);
}

// Every variable is read, whichever way the value goes.
ZuGenAccessMode FormulaNode::OwnAccess() const
{
    // A converter starts from its target's access mode, and a swiss knife is always read only. The
    // mode is then combined with each variable's input access.
    ZuGenAccessMode lM = IsConverter() ? mValue.mNode->AccessMode() : ZuGenAccessModeReadOnly;
    for (const Variable &lV : mVariables) lM = CombineAccess(lM, InputAccess(lV.mRef));
    return lM;
}

// A float variable is read as a float, in integer formulas too.
ZuResult FormulaNode::ReadVariable(const Variable &aV, FormulaValue &aOut) const
{
    ZuResult lR;
    // Only float-interface variables are read with ReadAsFloat. Any other numeric node (integer,
    // boolean, enumeration, entry) goes through ReadRefInt.
    if (aV.mRef.mNode->GetInterface() == NodeInterface::Float) {
        double lF = 0;
        lR = aV.mRef.mNode->ReadAsFloat(lF);
        aOut = FormulaValue::Float(lF);
    } else {
        int64_t lI = 0;
        lR = ReadRefInt(aV.mRef, lI);
        aOut = FormulaValue::Int(lI);
    }
    return lR;
}

// The resolver numbers names the way the loader's ParseFormulas does: variables, then constants,
// then expressions, then aExtra one past them. For example, with 2 variables, 1 constant and 1
// expression, indices 0–1 read variables, 2 is the constant, 3 the expression and 4 is FROM or TO.
ZuResult FormulaNode::Evaluate(const Formula &aFormula, bool aInteger, const FormulaValue *aExtra, FormulaValue &aOut) const
{
    TARN_GUARD_DEPTH();
    // Holds a failed variable read, so the caller gets that node's own result instead of a generic
    // format error.
    ZuResult lFailure;
    const size_t lVariables = mVariables.size(), lConstants = mConstants.size();
    const size_t lNamed = lConstants + mExpressions.size();
    // Named constants and expressions are worked out once per evaluation,
    // however often later expressions use them.
    std::vector<FormulaValue> lValues(lNamed);
    std::vector<bool> lKnown(lNamed, false);
    // The resolver captures itself by reference, so a named constant or expression evaluates with
    // the same cache and the same extra value.
    Formula::Resolver lResolve = [&](size_t aIndex, FormulaValue &aV, std::string &aError) -> bool {
        if (aIndex < lVariables) {
            ZuResult lR = ReadVariable(mVariables[aIndex], aV);
            if (lR.IsOK()) return true;
            lFailure = lR;
            aError = "cannot read " + mVariables[aIndex].mName;
            return false;
        }
        const size_t lI = aIndex - lVariables;
        if (lI < lNamed) {
            if (lKnown[lI]) {
                aV = lValues[lI];
                return true;
            }
            // One level deeper, as a node read from here would be (the
            // loader counts them alike).
            DepthGuard lLevel(this, true);
            // Past the depth limit, the evaluation is cut here instead of recursing further
            // through nested expressions.
            if (!lLevel.mOk) {
                lFailure = CutFailure();
                return false;
            }
            const NamedFormula &lF = lI < lConstants ? mConstants[lI] : mExpressions[lI - lConstants];
            // A failed named formula is not cached, and its error goes straight back up.
            if (!lF.mFormula.Evaluate(lResolve, aInteger, aV, aError)) return false;
            lValues[lI] = aV;
            lKnown[lI] = true;
            return true;
        }
        // Only converter formulas have an index past the named ones. A swiss knife passes no extra
        // value, so such an index fails.
        if (!aExtra) return false;
        // FROM or TO takes the formula's kind, integer or float, whatever kind the caller passed.
        aV = aInteger ? FormulaValue::Int(aExtra->AsInt()) : FormulaValue::Float(aExtra->AsFloat());
        return true;
    };
    std::string lError;
    if (!aFormula.Evaluate(lResolve, aInteger, aOut, lError)) {
        if (!lFailure.IsOK()) return lFailure;
        return Fail(ZU_INVALID_DATA_FORMAT, "formula of '" + mName + "' failed: " + lError);
    }
    return ZuResult();
}

// A converter reads its target (TO) through FormulaFrom, as GenApi defines
// the two formulas: FormulaFrom gives the converter's value from TO, the
// target's; FormulaTo gives the target's value from FROM, the converter's.
ZuResult FormulaNode::ConverterTo(const FormulaValue &aFrom, FormulaValue &aOut) const
{
    // Integer evaluation is used only for an IntConverter. A float converter evaluates in floating
    // point even when its target is an integer.
    return Evaluate(mFormulaFrom, mKind == NodeKind::IntConverter, &aFrom, aOut);
}

// For example, a target range 0..100 with FormulaFrom "100 - TO" gives C1 = 100 and C2 = 0. Then
// lFirstBigger is true, so the max is C1 = 100 and the min is C2 = 0.
ZuResult FormulaNode::ConverterRange(bool aMax, FormulaValue &aOut) const
{
    // The formula may rise or fall: convert both ends of the target's range.
    Node *lT = mValue.mNode;
    FormulaValue lLo, lHi;
    ZuResult lR;
    if (lT->GetInterface() == NodeInterface::Float) {
        double lA = 0, lB = 0;
        lR = lT->GetFloatMin(lA);
        if (lR.IsOK()) lR = lT->GetFloatMax(lB);
        lLo = FormulaValue::Float(lA);
        lHi = FormulaValue::Float(lB);
    } else {
        int64_t lA = 0, lB = 0;
        lR = lT->GetIntMin(lA);
        if (lR.IsOK()) lR = lT->GetIntMax(lB);
        lLo = FormulaValue::Int(lA);
        lHi = FormulaValue::Int(lB);
    }
    FormulaValue lC1, lC2;
    if (lR.IsOK()) lR = ConverterTo(lLo, lC1);
    if (lR.IsOK()) lR = ConverterTo(lHi, lC2);
    if (!lR.IsOK()) return lR;
    // Both ends are compared as floats, whatever kind the formula produced.
    bool lFirstBigger = lC1.AsFloat() > lC2.AsFloat();
    aOut = (aMax == lFirstBigger) ? lC1 : lC2;
    return ZuResult();
}


// ---- Values ---------------------------------------------------------------------------

ZuResult FormulaNode::GetIntValue(int64_t &aValue) const
{
    if (GetInterface() != NodeInterface::Integer) return Node::GetIntValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    // A node that is not readable stops here, because each later step runs only while lR stays OK.
    ZuResult lR = CheckReadable();
    FormulaValue lV;
    if (mKind == NodeKind::IntSwissKnife) {
        if (lR.IsOK()) lR = Evaluate(mFormula, true, nullptr, lV);
        if (lR.IsOK()) aValue = lV.AsInt();
        return lR;
    }
    FormulaValue lFrom;
    if (lR.IsOK()) {
        // A float target is handed to FormulaFrom as a float TO, even though the converter itself
        // yields an integer.
        if (mValue.mNode->GetInterface() == NodeInterface::Float) {
            double lF = 0;
            lR = mValue.mNode->ReadAsFloat(lF);
            lFrom = FormulaValue::Float(lF);
        } else {
            int64_t lI = 0;
            lR = mValue.mNode->ReadAsInt(lI);
            lFrom = FormulaValue::Int(lI);
        }
    }
    if (lR.IsOK()) lR = ConverterTo(lFrom, lV);
    if (lR.IsOK()) aValue = lV.AsInt();
    return lR;
}

ZuResult FormulaNode::GetFloatValue(double &aValue) const
{
    if (GetInterface() != NodeInterface::Float) return Node::GetFloatValue(aValue);
    MapOperation lOp(mMap);
    TARN_GUARD_DEPTH();
    ZuResult lR = CheckReadable();
    FormulaValue lV;
    if (mKind == NodeKind::SwissKnife) {
        if (lR.IsOK()) lR = Evaluate(mFormula, false, nullptr, lV);
        if (lR.IsOK()) aValue = lV.AsFloat();
        return lR;
    }
    double lRaw = 0;
    if (lR.IsOK()) lR = mValue.mNode->ReadAsFloat(lRaw);
    // A float converter always reads its target as a float, whatever the target's interface.
    if (lR.IsOK()) lR = ConverterTo(FormulaValue::Float(lRaw), lV);
    if (lR.IsOK()) aValue = lV.AsFloat();
    return lR;
}

ZuResult FormulaNode::NaturalIntBound(bool aMax, int64_t &aValue) const
{
    // Only converters derive bounds, from the converted ends of the target's range. Swiss knives
    // keep the base node's bounds.
    if (!IsConverter()) return Node::NaturalIntBound(aMax, aValue);
    FormulaValue lV;
    ZuResult lR = ConverterRange(aMax, lV);
    if (lR.IsOK()) aValue = lV.AsInt();
    return lR;
}

ZuResult FormulaNode::NaturalFloatBound(bool aMax, double &aValue) const
{
    if (!IsConverter()) return Node::NaturalFloatBound(aMax, aValue);
    FormulaValue lV;
    ZuResult lR = ConverterRange(aMax, lV);
    if (lR.IsOK()) aValue = lV.AsFloat();
    return lR;
}

// A converter writes its target with FormulaTo applied to the value (FROM).
ZuResult FormulaNode::ConverterFrom(const FormulaValue &aFrom, bool aIntegerFormula, bool aWriteFloat)
{
    // FormulaTo is evaluated with the written value as FROM, and the result is written to the
    // target. Nothing is written if the evaluation fails.
    FormulaValue lRaw;
    ZuResult lR = Evaluate(mFormulaTo, aIntegerFormula, &aFrom, lRaw);
    if (!lR.IsOK()) return lR;
    return aWriteFloat ? mValue.mNode->WriteAsFloat(lRaw.AsFloat()) : mValue.mNode->WriteAsInt(lRaw.AsInt());
}

ZuResult FormulaNode::WriteCheckedInt(int64_t aValue)
{
    if (mKind != NodeKind::IntConverter) return Node::WriteCheckedInt(aValue);
    // With a float target, the formula runs in floating point and the result is written with
    // WriteAsFloat. With any other target, it runs as an integer formula and the result is written
    // with WriteAsInt.
    bool lFloatTarget = mValue.mNode->GetInterface() == NodeInterface::Float;
    return ConverterFrom(FormulaValue::Int(aValue), !lFloatTarget, lFloatTarget);
}

ZuResult FormulaNode::WriteCheckedFloat(double aValue)
{
    // A float converter always evaluates in floating point and writes with WriteAsFloat, whatever
    // its target's interface.
    if (mKind != NodeKind::Converter) return Node::WriteCheckedFloat(aValue);
    return ConverterFrom(FormulaValue::Float(aValue), false, true);
}

} // namespace ZU_GENAPI_NS
