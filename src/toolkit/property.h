#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace toolkit {

// A value that passes every assignment on to the widgets bound to it.
template <typename T>
class Property {
 public:
  using Binding = std::function<void(const T&)>;

  explicit Property(T initial) : value_(std::move(initial)) {}
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  const T& get() const { return value_; }
  operator const T&() const { return value_; }

  Property& operator=(T value) {
    value_ = std::move(value);
    for (const Binding& binding : bindings_) binding(value_);
    return *this;
  }

  // From now on every assignment calls `binding` with the new value.
  void bind(Binding binding) { bindings_.push_back(std::move(binding)); }

 private:
  T value_;
  std::vector<Binding> bindings_;
};

}  // namespace toolkit
