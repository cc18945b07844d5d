#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

namespace toolkit {

// A value in its text form: texts are taken unchanged, numbers in their shortest
// round-trip decimal form, so that any value can be shown as a status.
class Text {
 public:
  Text(const char* text) : text_(text) {}
  Text(std::string text) : text_(std::move(text)) {}
  Text(std::string_view text) : text_(text) {}

  template <typename Number>
  requires std::is_arithmetic_v<Number> &&(!std::is_same_v<Number, char>)Text(Number number) {
    if constexpr (std::is_same_v<Number, bool>) {
      text_ = number ? "True" : "False";
    } else {
      char buffer[64];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
      text_.assign(buffer, result.ptr);
    }
  }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace toolkit
