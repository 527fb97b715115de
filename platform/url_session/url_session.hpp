#pragma once

// One HTTP client session: requests share its connections, and its answers arrive on the thread
// that made the session (the main thread), each as one completion. Peers are always verified:
// against the system's CAs and, when the session names one, an extra CA file (Qt's TLS does not
// read SSL_CERT_FILE). An answer over the body cap is cut off and reported as an error, so a
// runaway peer cannot fill memory.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace platform {

class url_session_t : public QObject {
public:
    struct config_t {
        // PEM file of a CA trusted beside the system's; empty: the system's only.
        QString extra_ca_file;
        std::int64_t max_body_bytes = 64 * 1024 * 1024;
    };

    struct request_t {
        QUrl url;
        QByteArray method = "GET";
        QList<QPair<QByteArray, QByteArray>> headers;
        std::optional<QByteArray> body;
        // Longest silence between two reads; zero: none.
        std::chrono::milliseconds transfer_timeout{0};
        // Longest whole request; zero: none.
        std::chrono::milliseconds deadline{0};
        // Read from the network, never from a cache.
        bool bypass_cache = false;
    };

    struct response_t {
        // Empty when an HTTP answer arrived whole; else why not (transport error, time-out, cap).
        QString error;
        bool timed_out = false;
        bool too_large = false;
        // 0 without an HTTP answer.
        int status = 0;
        // Names in lower case; the last value of a repeated field.
        std::map<QByteArray, QByteArray> headers;
        QByteArray body;

        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    using completion_t = std::function<void(response_t)>;

    explicit url_session_t(config_t config, QObject* parent = nullptr);
    ~url_session_t() override;

    // Completions of requests still running when the session goes are not called.
    void send(const request_t& request, completion_t completion);

    // Whether the text may travel in a request line or header as it is (no CR, LF or NUL).
    static bool is_header_safe(const QByteArray& text);

private:
    config_t _config;
    std::unique_ptr<QNetworkAccessManager> _manager;
    struct tls_t;
    std::unique_ptr<tls_t> _tls;
};

} // namespace platform
