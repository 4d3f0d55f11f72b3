#pragma once
// A name or a token of the input as messages quote it.

#include <string>
#include <string_view>

namespace gradbind {

// `text` in double quotes for a message: bytes other than printable ASCII
// escaped (\t, \n, \r, \xNN, and \" and \\), and a text longer than 40 bytes
// shortened to its first 32 and its length.
std::string quoted_token(std::string_view text);

}  // namespace gradbind
