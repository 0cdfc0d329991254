#pragma once

#include <QString>

#include <optional>
#include <string_view>
#include <utility>

namespace Quillbox {

// Each service has its own error enumeration with fixed user-facing texts. A service
// opts in by specialising ErrorTraits with a unique domain name and a describe().
template <typename E>
struct ErrorTraits;

template <typename E>
concept ServiceError = requires(E e) {
    { ErrorTraits<E>::domain } -> std::convertible_to<std::string_view>;
    { ErrorTraits<E>::describe(e) } -> std::convertible_to<QString>;
};

// A failure travelling between layers: one case of a service enumeration, or a platform
// failure (file system, decoding, a library) that keeps the platform's own description.
class Error final {
public:
    Error() = default;

    template <ServiceError E>
    Error(E e) // NOLINT(google-explicit-constructor): errors convert like values
        : m_domain(ErrorTraits<E>::domain)
        , m_code(static_cast<int>(e))
        , m_message(ErrorTraits<E>::describe(e))
    {
    }

    // A service error whose text carries a detail (a status number, a path).
    template <ServiceError E>
    static Error withMessage(E e, QString message)
    {
        Error error(e);
        error.m_message = std::move(message);
        return error;
    }

    // File-system, decoding and library failures, described in the platform's words.
    static Error platform(QString message, int code = 0)
    {
        Error e;
        e.m_domain = kPlatformDomain;
        e.m_code = code;
        e.m_message = std::move(message);
        return e;
    }

    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] std::string_view domain() const { return m_domain; }
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] bool isPlatform() const { return m_domain == kPlatformDomain; }

    template <ServiceError E>
    [[nodiscard]] bool is(E e) const
    {
        return m_domain == ErrorTraits<E>::domain && m_code == static_cast<int>(e);
    }

    template <ServiceError E>
    [[nodiscard]] std::optional<E> as() const
    {
        if (m_domain != ErrorTraits<E>::domain)
            return std::nullopt;
        return static_cast<E>(m_code);
    }

    friend bool operator==(const Error& a, const Error& b)
    {
        return a.m_domain == b.m_domain && a.m_code == b.m_code && a.m_message == b.m_message;
    }

private:
    static constexpr std::string_view kPlatformDomain = "platform";
    std::string_view m_domain = kPlatformDomain;
    int m_code = 0;
    QString m_message;
};

} // namespace Quillbox
