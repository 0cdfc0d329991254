/*
 * Result holds either a value or an Error in one variant, converting implicitly from a value, an
 * Error or any service enumeration, so a function simply returns whichever it has. Status, the
 * void case, keeps only an optional Error and counts as success when none is set.
 */
#pragma once

#include "Error.h"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace Quillbox {

// The value of a fallible operation, or the Error that stopped it. A stand-in for
// std::expected until the toolchain has it in C++20 mode.
template <typename T>
class [[nodiscard]] Result final {
    // Result<Error> would make the value and error constructors ambiguous.
    static_assert(!std::is_same_v<T, Error>);

public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {} // NOLINT
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {} // NOLINT
    template <ServiceError E>
    Result(E e) : m_state(std::in_place_index<1>, Error(e)) {} // NOLINT

    [[nodiscard]] bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok(): std::get throws std::bad_variant_access when an Error is held.
    [[nodiscard]] T& value() & { return std::get<0>(m_state); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_state); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Only when ok() is false; otherwise std::get throws.
    [[nodiscard]] const Error& error() const { return std::get<1>(m_state); }

    template <typename U>
    [[nodiscard]] T valueOr(U&& fallback) const&
    {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> final {
public:
    // A default-constructed Status is success.
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {} // NOLINT
    template <ServiceError E>
    Result(E e) : m_error(Error(e)) {} // NOLINT

    static Result success() { return {}; }

    [[nodiscard]] bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only meaningful after ok() returned false.
    [[nodiscard]] const Error& error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

using Status = Result<void>;

} // namespace Quillbox
