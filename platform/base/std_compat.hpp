// Stand-ins for std::expected and std::source_location where the standard
// library hides them from the compiler: libstdc++ 12 offers <expected> only
// under full C++20 concepts and <source_location> only with a GCC builtin,
// both of which clang-14 (the libFuzzer compiler) lacks. The fuzz build
// force-includes this header; under GCC 12 it adds nothing. Each stand-in has
// the standard's meaning for the part of the interface it provides.
#pragma once

#include <version>

#if !defined(__cpp_lib_source_location)

#include <cstdint>

namespace std {

// Supplies the source-position and value-or-error types, each half compiled only when the
// library's feature macro for it is undefined, so the real ones are not declared twice. A failure
// starts as an unexpected, which converts implicitly into an expected of any value type with a
// matching error. The caller then tests has_value() and reads one side, or chains calls that pass
// the other side through. The primary expected holds value or error in a variant; the void
// specialization holds just an optional error, whose absence means success. Plain accessors leave
// the test to the caller, while value() makes it and throws.
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             uint_least32_t line = __builtin_LINE(),
                                             uint_least32_t column = __builtin_COLUMN()) noexcept {
        source_location s;
        s.file_ = file;
        s.function_ = function;
        s.line_ = line;
        s.column_ = column;
        return s;
    }
    constexpr source_location() noexcept = default;
    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    uint_least32_t line_ = 0;
    uint_least32_t column_ = 0;
};

}  // namespace std

#endif

#if !defined(__cpp_lib_expected)

#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Wraps an error so that overload resolution can tell it from a value, even where the value and
// error types are the same, as in expected<int, int>.
template <class E>
class unexpected {
public:
    constexpr unexpected(const unexpected&) = default;
    constexpr unexpected(unexpected&&) = default;
    // A forwarding constructor would otherwise win over the copy constructor for a non-const
    // unexpected, and would take in_place_t as an error; the constraints leave both to their own
    // overloads.
    template <class G = E>
    requires(!is_same_v<remove_cvref_t<G>, unexpected> && !is_same_v<remove_cvref_t<G>, in_place_t> &&
             is_constructible_v<E, G>) constexpr explicit unexpected(G&& e)
        : e_(std::forward<G>(e)) {}
    template <class... A>
    constexpr explicit unexpected(in_place_t, A&&... a) : e_(std::forward<A>(a)...) {}
    constexpr unexpected& operator=(const unexpected&) = default;
    constexpr unexpected& operator=(unexpected&&) = default;

    constexpr const E& error() const& noexcept { return e_; }
    constexpr E& error() & noexcept { return e_; }
    constexpr E&& error() && noexcept { return std::move(e_); }

    template <class G>
    friend constexpr bool operator==(const unexpected& x, const unexpected<G>& y) {
        return x.error() == y.error();
    }

private:
    E e_;
};

// Lets callers write std::unexpected(code) without naming E. Taking E by value decays arrays, so a
// string literal gives unexpected<const char*>.
template <class E>
unexpected(E) -> unexpected<E>;

// Tag that selects the constructors building the error in place. The explicit default constructor
// stops a bare {} from turning into the tag.
struct unexpect_t {
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

// Thrown by value() and carries its own copy of the error, so it stays readable after the expected
// is gone. It derives directly from std::exception: a handler names the exact E or catches the
// base.
template <class E>
class bad_expected_access : public exception {
public:
    explicit bad_expected_access(E e) : e_(std::move(e)) {}
    const char* what() const noexcept override { return "bad access to std::expected without expected value"; }
    const E& error() const& noexcept { return e_; }

private:
    E e_;
};

template <class T, class E>
class expected;

namespace expected_detail {
// These traits keep the generic overloads of expected from accepting another expected or an
// unexpected as if it were a plain value.
template <class X>
struct is_expected : false_type {};
template <class T, class E>
struct is_expected<expected<T, E>> : true_type {};
template <class X>
struct is_unexpected : false_type {};
template <class E>
struct is_unexpected<unexpected<E>> : true_type {};
}  // namespace expected_detail

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;
    using unexpected_type = unexpected<E>;
    template <class U>
    using rebind = expected<U, error_type>;

    // Success with a value-initialised T, so expected<int, E> starts as 0; absent when T has no
    // default constructor.
    constexpr expected() requires is_default_constructible_v<T> : v_(in_place_index<0>) {}
    constexpr expected(const expected&) = default;
    constexpr expected(expected&&) = default;
    // Makes `return v;` work for whatever T can be built from. It is implicit just when U converts
    // implicitly to T, so an explicit constructor of T still has to be asked for by name.
    template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, in_place_t> && !is_same_v<remove_cvref_t<U>, expected> &&
             !expected_detail::is_unexpected<remove_cvref_t<U>>::value &&
             is_constructible_v<T, U>) constexpr explicit(!is_convertible_v<U, T>) expected(U&& v)
        : v_(in_place_index<0>, std::forward<U>(v)) {}
    // Converts both sides at once. The alternative is picked inside the initialiser, so neither T
    // nor E needs a default constructor: an expected<int, E> holding 3 becomes an expected<long,
    // E> holding 3, and an error lands at index 1.
    template <class U, class G>
    requires(!is_same_v<expected<U, G>, expected> && is_constructible_v<T, const U&> &&
             is_constructible_v<E, const G&>) constexpr expected(const expected<U, G>& o)
        : v_(o.has_value() ? variant<T, E>(in_place_index<0>, *o) : variant<T, E>(in_place_index<1>, o.error())) {}
    template <class G>
    constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}
    template <class... A>
    constexpr explicit expected(in_place_t, A&&... a) : v_(in_place_index<0>, std::forward<A>(a)...) {}
    template <class... A>
    constexpr explicit expected(unexpect_t, A&&... a) : v_(in_place_index<1>, std::forward<A>(a)...) {}

    constexpr expected& operator=(const expected&) = default;
    constexpr expected& operator=(expected&&) = default;
    // emplace destroys the held value or error and builds a new value, even if a value was already
    // there, so T has to be constructible from U but not assignable.
    template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> && !expected_detail::is_unexpected<remove_cvref_t<U>>::value &&
             is_constructible_v<T, U>) constexpr expected&
    operator=(U&& v) {
        v_.template emplace<0>(std::forward<U>(v));
        return *this;
    }
    template <class G>
    constexpr expected& operator=(const unexpected<G>& u) {
        v_.template emplace<1>(u.error());
        return *this;
    }
    template <class G>
    constexpr expected& operator=(unexpected<G>&& u) {
        v_.template emplace<1>(std::move(u).error());
        return *this;
    }
    template <class... A>
    constexpr T& emplace(A&&... a) {
        return v_.template emplace<0>(std::forward<A>(a)...);
    }

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // Requires has_value(): get_if answers nullptr while an error is held, and neither this nor
    // operator* checks for it.
    constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }
    constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
    constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
    constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
    constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
    constexpr const T&& operator*() const&& noexcept { return std::move(*std::get_if<0>(&v_)); }

    constexpr const T& value() const& {
        if (!has_value()) throw bad_expected_access<E>(error());
        return **this;
    }
    // The checked way to the value. The error is copied into the exception, in the rvalue overload
    // too, so E must be copyable.
    constexpr T& value() & {
        if (!has_value()) throw bad_expected_access<E>(error());
        return **this;
    }
    constexpr T&& value() && {
        if (!has_value()) throw bad_expected_access<E>(error());
        return std::move(**this);
    }
    // Requires that no value is held, the mirror of operator*.
    constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
    constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

    template <class U>
    constexpr T value_or(U&& d) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(d));
    }
    template <class U>
    constexpr T value_or(U&& d) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(d));
    }
    template <class G = E>
    constexpr E error_or(G&& d) const& {
        return has_value() ? static_cast<E>(std::forward<G>(d)) : error();
    }

    // Chains a step that can itself fail. f runs only on a value and must return an expected whose
    // error can be built from E; otherwise f is skipped and the error is carried into that result
    // type.
    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = remove_cvref_t<invoke_result_t<F, const T&>>;
        if (has_value()) return std::invoke(std::forward<F>(f), **this);
        return R(unexpect, error());
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        using R = remove_cvref_t<invoke_result_t<F, T&&>>;
        if (has_value()) return std::invoke(std::forward<F>(f), std::move(**this));
        // Inside a member error() picks the lvalue overload even here, so the explicit move is
        // what avoids a copy.
        return R(unexpect, std::move(error()));
    }
    // Maps the value and keeps the error: with f doubling, 3 becomes 6, while an error passes
    // through without f being called. Here f returns a plain value, where and_then wants an
    // expected.
    template <class F>
    constexpr auto transform(F&& f) const& {
        using U = remove_cv_t<invoke_result_t<F, const T&>>;
        if (!has_value()) return expected<U, E>(unexpect, error());
        // A void result cannot be handed to a constructor, so f is called for its effect and a
        // plain success is returned.
        if constexpr (is_void_v<U>) {
            std::invoke(std::forward<F>(f), **this);
            return expected<U, E>();
        } else {
            return expected<U, E>(in_place, std::invoke(std::forward<F>(f), **this));
        }
    }
    // The counterpart of transform: f maps the error and may change its type, and a value is
    // copied across unchanged.
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = remove_cv_t<invoke_result_t<F, const E&>>;
        if (has_value()) return expected<T, G>(in_place, **this);
        return expected<T, G>(unexpect, std::invoke(std::forward<F>(f), error()));
    }
    // Recovery step: f sees the error and returns an expected, possibly a success. A held value is
    // copied into that same result type, so it must be constructible from T.
    template <class F>
    constexpr auto or_else(F&& f) const& {
        using R = remove_cvref_t<invoke_result_t<F, const E&>>;
        if (has_value()) return R(in_place, **this);
        return std::invoke(std::forward<F>(f), error());
    }

    template <class T2, class E2>
    requires(!is_void_v<T2>) friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
        // Both sides must be in the same state before either is read; past this test one check of
        // x speaks for both.
        if (x.has_value() != y.has_value()) return false;
        return x.has_value() ? *x == *y : x.error() == y.error();
    }
    template <class T2>
    requires(!expected_detail::is_expected<T2>::value &&
             !expected_detail::is_unexpected<T2>::value) friend constexpr bool
    operator==(const expected& x, const T2& v) {
        return x.has_value() && *x == v;
    }
    template <class E2>
    friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
        return !x.has_value() && x.error() == e.error();
    }

private:
    // Index 0 is the value, index 1 the error. Access goes by index and not by type, which keeps T
    // and E free to be the same type.
    variant<T, E> v_;
};

// Success or an error with no value to store, as append_log_line returns: its `return {};` takes
// the default constructor below, its std::unexpected(...) the converting one.
template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;
    using unexpected_type = unexpected<E>;

    constexpr expected() noexcept {}
    constexpr expected(const expected&) = default;
    constexpr expected(expected&&) = default;
    template <class G>
    constexpr expected(const unexpected<G>& u) : e_(in_place, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : e_(in_place, std::move(u).error()) {}
    constexpr explicit expected(in_place_t) noexcept {}
    template <class... A>
    constexpr explicit expected(unexpect_t, A&&... a) : e_(in_place, std::forward<A>(a)...) {}
    constexpr expected& operator=(const expected&) = default;
    constexpr expected& operator=(expected&&) = default;
    template <class G>
    constexpr expected& operator=(const unexpected<G>& u) {
        e_.emplace(u.error());
        return *this;
    }
    // Turns the object back into a success by dropping any error.
    constexpr void emplace() noexcept { e_.reset(); }

    constexpr bool has_value() const noexcept { return !e_.has_value(); }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // Does nothing, but lets generic code write *e whatever the value type is.
    constexpr void operator*() const noexcept {}
    constexpr void value() const {
        if (!has_value()) throw bad_expected_access<E>(error());
    }
    constexpr const E& error() const& noexcept { return *e_; }
    constexpr E& error() & noexcept { return *e_; }
    constexpr E&& error() && noexcept { return std::move(*e_); }

    // As in the primary template, except that f is called without arguments, there being no value
    // to pass.
    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = remove_cvref_t<invoke_result_t<F>>;
        if (has_value()) return std::invoke(std::forward<F>(f));
        return R(unexpect, error());
    }
    template <class F>
    constexpr auto transform(F&& f) const& {
        using U = remove_cv_t<invoke_result_t<F>>;
        if (!has_value()) return expected<U, E>(unexpect, error());
        if constexpr (is_void_v<U>) {
            std::invoke(std::forward<F>(f));
            return expected<U, E>();
        } else {
            return expected<U, E>(in_place, std::invoke(std::forward<F>(f)));
        }
    }

    template <class E2>
    friend constexpr bool operator==(const expected& x, const expected<void, E2>& y) {
        if (x.has_value() != y.has_value()) return false;
        // The states are equal here, so two successes compare equal at once and errors are read
        // only when both sides hold one.
        return x.has_value() || x.error() == y.error();
    }
    template <class E2>
    friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
        return !x.has_value() && x.error() == e.error();
    }

private:
    // Empty means success, so has_value() is the negation of the optional's own.
    optional<E> e_;
};

}  // namespace std

#endif
