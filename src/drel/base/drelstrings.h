// Small text helpers shared by every layer: blanks, lines, ASCII case and integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// True for a blank or a control character (every byte up to the space).
constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The text without its leading and trailing blanks and control characters.
std::string_view TrimBlanks(std::string_view text);
// The text without its trailing blanks and control characters: the padding
// of a CHAR column, which leading blanks are not part of.
std::string_view TrimTrailingBlanks(std::string_view text);

// The text with A-Z turned to a-z (or a-z to A-Z); other bytes unchanged.
// The lines of a text split at each LF, a CR before it dropped; a text that
// ends with LF gives an empty last line, an empty text one empty line.
std::vector<std::string> SplitLines(std::string_view text);

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
// True when both texts are equal once A-Z and a-z are taken as the same.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The decimal integer a whole text holds: an optional "+" or "-", then
// digits, nothing else. Empty when the text is anything else or the value
// does not fit 32 bits.
std::optional<int32_t> ParseInteger(std::string_view text);
