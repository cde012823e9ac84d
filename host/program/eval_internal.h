// What the command language borrows from the expression evaluator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rimuhost {

class Inferior;

namespace eval_detail {

// Decodes the body of a C string or character literal (without its quotes).
std::string unescapeLiteral(std::string_view body);

// The text a tprintf "%s" argument prints: a string literal, $_PROCEDURE of the given frame, or
// the NUL-ended text a char pointer points at.
bool evaluateText(const Inferior &target, std::string_view expr, size_t frame, std::string *out,
                  std::string *error);

} // namespace eval_detail
} // namespace rimuhost
