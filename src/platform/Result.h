// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Why something failed, worded for the user: what could not be done, why,
// and where. code keeps the errno of a system call that failed (0 when none
// did), for a caller that words its own message from it.
struct Error {
    QString message;
    int code = 0;
};

// The failure side of a Result, as std::unexpected is for std::expected.
class Unexpected {
public:
    explicit Unexpected(Error error) : m_error(std::move(error)) {}
    const Error& error() const& { return m_error; }
    Error&& error() && { return std::move(m_error); }

private:
    Error m_error;
};

inline Unexpected failure(QString message, int code = 0) {
    return Unexpected(Error{std::move(message), code});
}

// A value, or the Error that kept it from being made. Shaped after
// std::expected<T, Error> (which needs C++23), so that it can take its place.
// value() and error() must only be called on the side that is there: the
// other aborts rather than run on with garbage.
template <class T> class [[nodiscard]] Result {
    static_assert(!std::is_reference_v<T> && !std::is_same_v<std::remove_cv_t<T>, Error>);

    template <class U>
    static constexpr bool FromValue =
        std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
        !std::is_same_v<std::remove_cvref_t<U>, Unexpected>;

public:
    using value_type = T;
    using error_type = Error;

    // Only for a T that can be made so.
    Result() : m_state(std::in_place_index<0>) {}

    template <class U = T, std::enable_if_t<FromValue<U>, int> = 0>
    explicit(!std::is_convertible_v<U&&, T>) Result(U&& value)
        : m_state(std::in_place_index<0>, std::forward<U>(value)) {}

    Result(const Unexpected& failed) : m_state(std::in_place_index<1>, failed.error()) {}
    Result(Unexpected&& failed) : m_state(std::in_place_index<1>, std::move(failed).error()) {}

    bool has_value() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return *get(this); }
    const T& value() const& { return *get(this); }
    T&& value() && { return std::move(*get(this)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return get(this); }
    const T* operator->() const { return get(this); }

    template <class U> T value_or(U&& other) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(other));
    }

    const Error& error() const& { return *errorOf(this); }
    Error&& error() && { return std::move(*errorOf(this)); }

private:
    template <class Self> static auto* get(Self* self) {
        auto* v = std::get_if<0>(&self->m_state);
        if (!v)
            std::abort();
        return v;
    }
    template <class Self> static auto* errorOf(Self* self) {
        auto* e = std::get_if<1>(&self->m_state);
        if (!e)
            std::abort();
        return e;
    }

    std::variant<T, Error> m_state;
};

// Success with nothing to give back, or the Error.
template <> class [[nodiscard]] Result<void> {
public:
    using value_type = void;
    using error_type = Error;

    Result() = default;
    Result(const Unexpected& failed) : m_error(failed.error()) {}
    Result(Unexpected&& failed) : m_error(std::move(failed).error()) {}

    bool has_value() const noexcept { return !m_error.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    // Aborts on a failure, as Result<T>::value() does.
    void value() const {
        if (m_error)
            std::abort();
    }
    void operator*() const { value(); }

    const Error& error() const& {
        if (!m_error)
            std::abort();
        return *m_error;
    }
    Error&& error() && {
        if (!m_error)
            std::abort();
        return std::move(*m_error);
    }

private:
    std::optional<Error> m_error;
};
