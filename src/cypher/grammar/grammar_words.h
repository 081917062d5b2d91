// Word lists shared by rules in different files of the grammar.
#pragma once

#include <string_view>

#include "cypher/grammar/peg.h"

namespace tessaryn::grammar {

// The 60 built-in function names, in the order the grammar tries them.
inline constexpr std::string_view kFunctionWords[60] = {
    "count",
    "sum",
    "avg",
    "min",
    "max",
    "collect",
    "percentileDisc",
    "percentileCont",
    "stDev",
    "stDevP",
    "length",
    "nodes",
    "relationships",
    "toLower",
    "toUpper",
    "toBoolean",
    "toString",
    "toInteger",
    "toFloat",
    "keys",
    "labels",
    "id",
    "coalesce",
    "type",
    "head",
    "tail",
    "last",
    "size",
    "abs",
    "sqrt",
    "sign",
    "ceil",
    "floor",
    "round",
    "log10",
    "log",
    "startNode",
    "endNode",
    "exists",
    "exp",
    "e",
    "pi",
    "substring",
    "left",
    "right",
    "lTrim",
    "rTrim",
    "replace",
    "split",
    "trim",
    "reverse",
    "range",
    "rand",
    "properties",
    "localdatetime",
    "localtime",
    "datetime",
    "date",
    "duration",
    "time",
};
inline constexpr peg::WordIndex kFunctionWordIndex = peg::WordIndex::of(kFunctionWords);

}  // namespace tessaryn::grammar
