#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qlm::core {

// One argument for a localised message: a number or a text. Messages are
// printf-style, but the translations do not always take the same arguments
// as the English text, so they are rendered from these values rather than
// from a C varargs list that the format would blindly trust.
class MessageArg {
 public:
  MessageArg(int value) : value_(static_cast<int64_t>(value)) {}
  MessageArg(long value) : value_(static_cast<int64_t>(value)) {}
  MessageArg(long long value) : value_(static_cast<int64_t>(value)) {}
  MessageArg(unsigned value) : value_(static_cast<int64_t>(value)) {}
  MessageArg(unsigned long value) : value_(static_cast<int64_t>(value)) {}
  MessageArg(std::string value) : value_(std::move(value)) {}
  MessageArg(std::string_view value) : value_(std::string(value)) {}
  MessageArg(const char* value) : value_(std::string(value != nullptr ? value : "")) {}

  bool IsText() const { return std::holds_alternative<std::string>(value_); }
  int64_t Number() const;    // a text counts as 0
  std::string Text() const;  // a number in decimal

 private:
  std::variant<int64_t, std::string> value_;
};

// Renders a printf-style message (UTF-8) with the arguments given, in order.
// A placeholder with no argument left renders as nothing; surplus arguments
// are ignored; a number given for %s is shown in decimal and a text given for
// a numeric conversion is shown as the text. "%n" writes nothing anywhere.
// Width and precision of %s count characters, not bytes, so a text is never
// cut inside a character.
std::string FormatMessage(std::string_view format, std::span<const MessageArg> args);
std::string FormatMessage(std::string_view format, std::initializer_list<MessageArg> args = {});

// The conversions of a format, in order, as written without flags, width and
// precision ("%ld", "%s"); "%%" is not one. Used to check that a translation
// asks for the same arguments as the text it translates.
std::vector<std::string> Placeholders(std::string_view format);

}  // namespace qlm::core
