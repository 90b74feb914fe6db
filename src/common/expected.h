#pragma once
// What a worker hands back to the UI thread: its value, or the message that tells the user why
// there is none.

#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "common/common_texts.h"
#include "common/user_error.h"

namespace meridan {

/// A value of `T`, or the UserMessage of the failure that left none.
template <class T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(UserMessage failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    /// Only when there is no value.
    const UserMessage& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, UserMessage> state_;
};

/// Work that returns nothing: it went through, or the message of its failure.
template <>
class [[nodiscard]] Expected<void> {
  public:
    Expected() = default;
    Expected(UserMessage failure) : failure_(std::move(failure)) {}

    bool has_value() const { return !failure_; }
    explicit operator bool() const { return has_value(); }
    /// Only when it failed.
    const UserMessage& error() const { return *failure_; }

  private:
    std::optional<UserMessage> failure_;
};

/// Runs `fn` and hands back what it returned, or the user's message of what it threw.
template <class Fn>
auto attempt(Fn&& fn) -> Expected<std::invoke_result_t<Fn&>> {
    using Result = std::invoke_result_t<Fn&>;
    try {
        if constexpr (std::is_void_v<Result>) {
            fn();
            return {};
        } else {
            return Expected<Result>(fn());
        }
    } catch (const std::exception& e) {
        return user_message(e);
    } catch (...) {
        return UserMessage{QString(), unknown_failure_text()};
    }
}

}  // namespace meridan
