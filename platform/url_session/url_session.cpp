/*
 * Sends HTTP requests through one shared network manager and turns the end of each into a single
 * response for the caller. The constructor settles the redirect policy and the TLS configuration
 * that send puts on every request. Each reply then carries handlers for the body cap, the optional
 * deadline and the finish. The first two only set a shared flag and abort; the abort sets off the
 * finish handler, which reads the flags to tell why the reply ended.
 */
#include "platform/url_session/url_session.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>

namespace platform {

struct url_session_t::tls_t {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
};

// Keys were lowered when the answer was read, so lowering the argument makes the lookup ignore
// case. A field that is present but empty gives an empty array, not nullopt.
std::optional<QByteArray> url_session_t::response_t::header(const QByteArray& name) const {
    auto found = headers.find(name.toLower());
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

url_session_t::url_session_t(config_t config, QObject* parent)
    : QObject(parent), _config(std::move(config)), _manager(std::make_unique<QNetworkAccessManager>()),
      _tls(std::make_unique<tls_t>()) {
    // Redirects are not followed: an answer comes from the server that was asked.
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // An unreadable file is only warned about: the list is empty, and the session goes on with the
    // default CAs alone.
    if (!_config.extra_ca_file.isEmpty()) {
        auto extra = QSslCertificate::fromPath(_config.extra_ca_file, QSsl::Pem);
        if (extra.isEmpty())
            qWarning("url session: no CA certificate read from '%s'", qPrintable(_config.extra_ca_file));
        _tls->configuration.addCaCertificates(extra);
    }
    // Verification stays on whatever the defaults say.
    _tls->configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
}

url_session_t::~url_session_t() {
    // Requests still running end without their completions, which may refer to the owner.
    for (auto* reply : _manager->findChildren<QNetworkReply*>()) {
        // Disconnect first: abort emits finished at once, and that would still run the completion.
        reply->disconnect();
        reply->abort();
    }
}

bool url_session_t::is_header_safe(const QByteArray& text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void url_session_t::send(const request_t& request, completion_t completion) {
    QNetworkRequest message(request.url);
    message.setSslConfiguration(_tls->configuration);
    for (const auto& [name, value] : request.headers)
        message.setRawHeader(name, value);
    // Progress restarts this timeout, so a slow but steady answer can outlast it; only the
    // deadline bounds the whole request.
    if (request.transfer_timeout.count() > 0)
        message.setTransferTimeout(static_cast<int>(request.transfer_timeout.count()));
    if (request.bypass_cache) {
        // The first attribute skips the cache when reading, the second keeps the answer from being
        // stored.
        message.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        message.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    QNetworkReply* reply = request.body ? _manager->sendCustomRequest(message, request.method, *request.body)
                                        : _manager->sendCustomRequest(message, request.method);

    struct flags_t {
        bool timed_out = false;
        bool too_large = false;
    };
    // Shared because the handlers run after send has returned.
    auto flags = std::make_shared<flags_t>();
    const auto cap = _config.max_body_bytes;
    // The total is -1 while the length is unknown, so then only the received bytes count. With the
    // default cap of 67108864, an announced 67108865 aborts at the first progress signal, while
    // exactly the cap passes.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, flags, cap](qint64 received, qint64 total) {
                         if (!flags->too_large && (received > cap || total > cap)) {
                             flags->too_large = true;
                             reply->abort();
                         }
                     });
    if (request.deadline.count() > 0) {
        // As a child of the reply the timer dies with it, so it cannot fire on a deleted reply.
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [reply, flags] {
            flags->timed_out = true;
            reply->abort();
        });
        timer->start(request.deadline);
    }
    QObject::connect(reply, &QNetworkReply::finished, this,
                     [reply, flags, completion = std::move(completion)] {
                         reply->deleteLater();
                         response_t response;
                         // A 404 comes as error 203 with a valid status and counts as an answer. A
                         // refused connection has no status, and a connection closed halfway has
                         // an error below 200, so both are failures.
                         const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         const auto error = reply->error();
                         // Qt reports HTTP error statuses as errors too (codes from 200 on); those are
                         // answers.
                         const bool transport_failed =
                             error != QNetworkReply::NoError && (!status.isValid() || error < 200);
                         // The cap is tested first, since its abort also reports a cancelled
                         // operation and would otherwise pass for a time-out.
                         if (flags->too_large) {
                             response.too_large = true;
                             response.error = QStringLiteral("the answer is larger than the session allows");
                         } else if (flags->timed_out || error == QNetworkReply::TimeoutError ||
                                    error == QNetworkReply::OperationCanceledError) {
                             response.timed_out = true;
                             response.error = QStringLiteral("the request timed out");
                         } else if (transport_failed) {
                             response.error = reply->errorString();
                         }
                         if (response.error.isEmpty()) {
                             response.status = status.toInt();
                             for (const auto& [name, value] : reply->rawHeaderPairs())
                                 response.headers[name.toLower()] = value;
                             response.body = reply->readAll();
                         }
                         completion(std::move(response));
                     });
}

} // namespace platform
