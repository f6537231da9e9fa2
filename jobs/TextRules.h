// The small text rules the settings, the catalogue and option building share: blanks around a
// value, reading numbers (with the messages a bad one gives) and cutting UTF-8 text without
// splitting a character.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvex {

// A text that had to be a number was not one (a hand-edited paraVolume, a bad range item).
// Starting stops there; the message names the text.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Blanks are the space and the control characters below it (tabs, line ends, form feeds).
bool IsBlank(char c);
// The text without blanks at either end.
std::string TrimBlanks(std::string_view text);

// The text with ASCII letters in lower case (catalogue keys, codec and container names).
std::string LowerCase(std::string text);

// A text is an integer when all of it (blanks around it aside) reads as a 32-bit integer, a
// number when all of it reads as a finite floating-point value.
bool IsIntegerText(std::string_view text, int* value = nullptr);
bool IsNumberText(std::string_view text, double* value = nullptr);
// The same readings, raising EConvertError when the text is not one.
int StrToInt(const std::string& text);
double StrToFloat(const std::string& text);

// UTF-8 text measured and cut in whole characters. A stray continuation byte counts as part of
// the character before it.
size_t CharacterCount(std::string_view text);
// The first n characters (all of the text when it is shorter).
std::string LeftCharacters(std::string_view text, size_t n);
// The longest start of the text that fits into maxBytes bytes without splitting a character.
std::string FitBytes(std::string_view text, size_t maxBytes);

}  // namespace tarvex
