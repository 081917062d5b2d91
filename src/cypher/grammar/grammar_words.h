// Word lists shared by rules in different files of the grammar.
#pragma once

#include <string_view>

namespace tessaryn::grammar {

// The 60 built-in function names, in the order the grammar tries them.
extern const std::string_view kFunctionWords[60];

}  // namespace tessaryn::grammar
