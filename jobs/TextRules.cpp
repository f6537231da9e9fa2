/*
 * Trims blanks, lower-cases text, reads whole strings as int or double, and measures and cuts
 * UTF-8 by characters. Blankless serves both the trimming and the number readers. Those readers
 * accept a text only when every byte between the blanks is read; StrToInt and StrToFloat wrap them
 * and throw EConvertError. The character measures treat any byte of the form 10xxxxxx as part of
 * the character before it.
 */
#include "TextRules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

namespace tarvex {

namespace {

// Continuation bytes have 10 as their top two bits; every other byte starts a character.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view Blankless(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The byte length of the text's first `characters` characters.
size_t PrefixBytes(std::string_view text, size_t characters) {
  size_t bytes = 0;
  for (size_t seen = 0; bytes < text.size(); ++bytes) {
    // Stops at the start byte of character number `characters` (counting from 0), so bytes ends
    // just before it; e.g. "aé b" with 2 gives 3, since é takes two bytes.
    if (!IsContinuationByte(text[bytes]) && seen++ == characters) break;
  }
  return bytes;
}

}  // namespace

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string TrimBlanks(std::string_view text) { return std::string(Blankless(text)); }

bool IsIntegerText(std::string_view text, int* value) {
  std::string_view digits = Blankless(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Without this check a second sign, as in "--5", would reach from_chars, which reads a leading
  // '-'.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  long long number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A digit string too long for long long gives an error code here instead of wrapping.
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (negative) number = -number;
  // The range is checked after negation, so "-2147483648" is accepted and "2147483648" is refused.
  if (number < INT_MIN || number > INT_MAX) return false;
  if (value) *value = static_cast<int>(number);
  return true;
}

bool IsNumberText(std::string_view text, double* value) {
  std::string_view digits = Blankless(text);
  // Only '+' needs removing: from_chars reads a leading '-' but not '+'.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  double number = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // isfinite refuses the "inf" and "nan" spellings that from_chars reads as numbers.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(number)) return false;
  if (value) *value = number;
  return true;
}

int StrToInt(const std::string& text) {
  int value = 0;
  if (!IsIntegerText(text, &value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

double StrToFloat(const std::string& text) {
  double value = 0.0;
  if (!IsNumberText(text, &value)) throw EConvertError("'" + text + "' is not a valid floating point value");
  return value;
}

size_t CharacterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

std::string LeftCharacters(std::string_view text, size_t n) { return std::string(text.substr(0, PrefixBytes(text, n))); }

std::string FitBytes(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // text[end] is the first byte left out; stepping back past continuation bytes leaves out the
  // whole character it belongs to, e.g. "aé" with 2 bytes cuts at 1 to give "a".
  size_t end = maxBytes;
  while (end > 0 && IsContinuationByte(text[end])) --end;
  return std::string(text.substr(0, end));
}

}  // namespace tarvex
