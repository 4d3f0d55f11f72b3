/*
 * Turns arbitrary bytes into one quoted line of printable ASCII, escaping byte by byte.
 */
#include "quoted_token.hpp"

namespace gradbind {

std::string quoted_token(std::string_view text)
{
    // Lengths count input bytes before escaping: 40 bytes are shown whole, 41 are cut to 32.
    constexpr std::size_t longest = 40, shown = 32;
    const std::string_view part = text.size() > longest ? text.substr(0, shown) : text;
    std::string result;
    result.reserve(part.size() + 24);
    result += '"';
    for (const char c : part) {
        // Plain char may be signed; a negative value would index hex out of bounds. Byte 0xe9
        // becomes \xe9.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result.append(1, '\\').append(1, c);
        } else if (c == '\t') {
            result += "\\t";
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (byte < 0x20 || byte >= 0x7f) {
            static const char hex[] = "0123456789abcdef";
            result.append("\\x").append(1, hex[byte >> 4]).append(1, hex[byte & 15]);
        } else {
            result += c;
        }
    }
    result += '"';
    // The mark follows the closing quote, so it cannot be taken for quoted text.
    if (part.size() < text.size()) {
        result.append("... (").append(std::to_string(text.size())).append(" bytes)");
    }
    return result;
}

}  // namespace gradbind
