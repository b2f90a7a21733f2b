/*
 * Renders printf-style messages from typed MessageArg values instead of a varargs list. ParseSpec
 * splits one placeholder into a Spec, and the same parser serves both FormatMessage and
 * Placeholders, so they agree on what counts as a placeholder. FormatMessage copies literal text,
 * takes arguments in order (a '*' width or precision takes one before the value), and hands each
 * value to RenderText or RenderNumber. Text is cut and padded by UTF-8 characters; numbers go to
 * snprintf with a format rebuilt from the Spec.
 */
#include "core/MessageFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/Text.h"

namespace qlm::core {
namespace {

// No message needs more; a larger width or precision from a broken format
// must not make a huge string.
constexpr int kMaxField = 4096;

// Width and precision stay -1 when the placeholder gives none, and "*" is only marked here,
// because the argument is read later in FormatMessage.
struct Spec {
  std::string flags;
  int width = -1;
  bool widthFromArg = false;
  int precision = -1;
  bool precisionFromArg = false;
  std::string length;
  char conversion = 0;  // 0: the format ended inside the placeholder
  size_t end = 0;       // index just after the placeholder
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value is clamped while digits are still read, so "%99999d" gives width 4096 and its digits
// are still consumed.
int ReadNumber(std::string_view f, size_t& i) {
  int n = 0;
  while (i < f.size() && IsDigit(f[i])) {
    n = n * 10 + (f[i] - '0');
    if (n > kMaxField) n = kMaxField;
    ++i;
  }
  return n;
}

// Reads the placeholder whose '%' is at f[start].
Spec ParseSpec(std::string_view f, size_t start) {
  Spec s;
  size_t i = start + 1;
  while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) {
    s.flags += f[i++];
  }
  if (i < f.size() && f[i] == '*') {
    s.widthFromArg = true;
    ++i;
  } else if (i < f.size() && IsDigit(f[i])) {
    s.width = ReadNumber(f, i);
  }
  // A '.' with no digits leaves precision 0, as in printf: "%.s" shows no text.
  if (i < f.size() && f[i] == '.') {
    ++i;
    if (i < f.size() && f[i] == '*') {
      s.precisionFromArg = true;
      ++i;
    } else {
      s.precision = ReadNumber(f, i);
    }
  }
  // Two-letter lengths are tried first, so "hh" is not read as "h" followed by a conversion 'h'.
  for (std::string_view len : {"hh", "ll", "h", "l", "j", "z", "t", "L"}) {
    if (f.substr(i, len.size()) == len) {
      s.length = len;
      i += len.size();
      break;
    }
  }
  // The character is taken even when it is not a conversion, so an unknown placeholder such as
  // "%q" is copied out whole, including its 'q'.
  if (i < f.size()) s.conversion = f[i++];
  s.end = i;
  return s;
}

bool IsKnownConversion(char c) {
  return std::string_view("diuoxXcsfFeEgGaAn%").find(c) != std::string_view::npos && c != 0;
}

// Byte length of the first `chars` characters of UTF-8 text; a stray byte
// counts as one character.
size_t Utf8Prefix(std::string_view s, size_t chars) {
  // Counts lead bytes and stops at lead number `chars`. For "hé!" with chars 2, 'h' and the lead
  // byte of 'é' are counted, and the '!' at byte 3 returns 3.
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == chars) return i;
      ++count;
    }
  }
  return s.size();
}

size_t Utf8Length(std::string_view s) {
  size_t count = 0;
  for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string EncodeUtf8(int64_t code) {
  if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  std::string out;
  AppendUtf8(out, static_cast<char32_t>(code));
  return out;
}

// Pads a text to `width` characters, on the right when left-justified.
std::string Pad(std::string text, int width, bool left) {
  size_t length = Utf8Length(text);
  if (width <= 0 || length >= static_cast<size_t>(width)) return text;
  std::string fill(static_cast<size_t>(width) - length, ' ');
  return left ? text + fill : fill + text;
}

std::string RenderText(const Spec& s, std::string text) {
  // Precision cuts only for 's'. A text given for "%.2d" is shown whole, and "%.2c" is not cut.
  // "%-5.2s" with "héllo" gives "hé" and then "hé" plus three spaces.
  if (s.precision >= 0 && s.conversion == 's') {
    text.resize(Utf8Prefix(text, static_cast<size_t>(s.precision)));
  }
  return Pad(std::move(text), s.width, s.flags.find('-') != std::string::npos);
}

// Numbers go through snprintf with a format this function builds itself, so
// the argument always has the type the format names.
std::string RenderNumber(const Spec& s, int64_t value) {
  std::string format = "%" + s.flags;
  if (s.width >= 0) format += std::to_string(s.width);
  if (s.precision >= 0) format += "." + std::to_string(s.precision);
  char buffer[kMaxField * 2 + 64];
  int n = 0;
  char c = s.conversion;
  // Float conversions get the integer as a double, so "%.2f" with 3 gives "3.00".
  if (std::string_view("fFeEgGaA").find(c) != std::string_view::npos) {
    format += c;
    n = std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<double>(value));
  } else if (c == 'd' || c == 'i') {
    long long v = value;
    // Without a length, the value is narrowed as printf would narrow an int: 4294967297 with "%d"
    // gives 1.
    if (s.length.empty()) v = static_cast<int>(value);
    if (s.length == "h") v = static_cast<short>(value);
    if (s.length == "hh") v = static_cast<signed char>(value);
    format += "lld";
    n = std::snprintf(buffer, sizeof buffer, format.c_str(), v);
  } else {
    unsigned long long v = static_cast<unsigned long long>(value);
    // Unsigned conversions reinterpret the bits: -1 with "%u" gives 4294967295, and with "%lx"
    // gives ffffffffffffffff.
    if (s.length.empty()) v = static_cast<unsigned>(value);
    if (s.length == "h") v = static_cast<unsigned short>(value);
    if (s.length == "hh") v = static_cast<unsigned char>(value);
    format += "ll";
    format += c;
    n = std::snprintf(buffer, sizeof buffer, format.c_str(), v);
  }
  // An encoding error or empty output gives an empty string. Output longer than the buffer is cut
  // to what snprintf wrote.
  if (n <= 0) return {};
  return std::string(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

}  // namespace

int64_t MessageArg::Number() const {
  if (const auto* n = std::get_if<int64_t>(&value_)) return *n;
  return 0;
}

std::string MessageArg::Text() const {
  if (const auto* t = std::get_if<std::string>(&value_)) return *t;
  return std::to_string(std::get<int64_t>(value_));
}

std::string FormatMessage(std::string_view format, std::span<const MessageArg> args) {
  std::string out;
  size_t next = 0;
  // Returns null once the arguments run out, and the placeholder that asked then renders nothing.
  auto take = [&]() -> const MessageArg* { return next < args.size() ? &args[next++] : nullptr; };
  size_t i = 0;
  while (i < format.size()) {
    size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out += format.substr(i);
      break;
    }
    out += format.substr(i, percent - i);
    Spec s = ParseSpec(format, percent);
    i = s.end;
    if (!IsKnownConversion(s.conversion)) {
      // Not a placeholder: shown as written, taking no argument.
      out += format.substr(percent, s.end - percent);
      continue;
    }
    if (s.conversion == '%') {
      out += '%';
      continue;
    }
    // A text given for '*' is still consumed but leaves the width as parsed. A negative width
    // means left-justified: -7 becomes flag '-' with width 7.
    if (s.widthFromArg) {
      if (const MessageArg* w = take(); w != nullptr && !w->IsText()) {
        int64_t width = w->Number();
        if (width < 0) {
          s.flags += '-';
          width = -width;
        }
        s.width = static_cast<int>(std::min<int64_t>(width, kMaxField));
      }
    }
    if (s.precisionFromArg) {
      // A negative or text precision is consumed and ignored, so the placeholder behaves as if it
      // had no precision.
      if (const MessageArg* p = take(); p != nullptr && !p->IsText() && p->Number() >= 0) {
        s.precision = static_cast<int>(std::min<int64_t>(p->Number(), kMaxField));
      }
    }
    const MessageArg* arg = take();
    // "%n" uses up its argument so that later placeholders still line up, but nothing is written.
    if (arg == nullptr || s.conversion == 'n') continue;
    if (s.conversion == 's' || arg->IsText()) {
      out += RenderText(s, arg->Text());
    } else if (s.conversion == 'c') {
      out += RenderText(s, EncodeUtf8(arg->Number()));
    } else {
      out += RenderNumber(s, arg->Number());
    }
  }
  return out;
}

std::string FormatMessage(std::string_view format, std::initializer_list<MessageArg> args) {
  return FormatMessage(format, std::span<const MessageArg>(args.begin(), args.size()));
}

std::vector<std::string> Placeholders(std::string_view format) {
  std::vector<std::string> found;
  size_t i = format.find('%');
  while (i != std::string_view::npos) {
    Spec s = ParseSpec(format, i);
    // "%5.2ld%%%s" gives "%ld" and "%s".
    if (IsKnownConversion(s.conversion) && s.conversion != '%') {
      found.push_back("%" + s.length + s.conversion);
    }
    // The search resumes after the whole placeholder, so in "%%d" the 'd' is plain text and
    // nothing is listed.
    i = format.find('%', s.end);
  }
  return found;
}

}  // namespace qlm::core
