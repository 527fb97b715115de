/*
 * Sends JSON requests to the selected site and hands the unwrapped answers to callbacks. Both
 * request paths start in prepare, which reads the token, address and user afresh and gives a
 * complete URL with headers, or none. GETs go through _do_get, which sends a stored ETag and
 * offers the new one for storing; requests with a body go through _do_request_with_data, which
 * uses no ETags. The two differ when a request is refused: the GET ends without a callback, the
 * request with data calls back with none.
 */
#include "app/Classes/CachedApi.hpp"

#include "app/Classes/JsonValue.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <iostream>

namespace {

// The client's lines go to standard output, which the application sends to its log file.
void print(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// Checks the UTF-8 bytes, because those are what goes into the URL and the headers.
bool travels(const QString& text) {
    return platform::url_session_t::is_header_safe(text.toUtf8());
}

} // namespace

// _session is built from _config.session, not from the parameter, which has been moved from by
// then. This relies on _config being declared before _session.
CachedApi::CachedApi(config_t config, QObject* parent)
    : QObject(parent), _config(std::move(config)),
      _session(std::make_unique<platform::url_session_t>(_config.session)) {}

CachedApi::~CachedApi() = default;

std::optional<CachedApi::Prepared> CachedApi::prepare(const QString& endpoint) const {
    const auto& context = _config.context;
    const auto token = context.bearerToken ? context.bearerToken() : std::nullopt;
    const auto base = context.selectedSiteUrl ? context.selectedSiteUrl() : std::nullopt;
    const auto user = context.userId ? context.userId() : std::nullopt;
    Prepared prepared;
    if (token && base && travels(*token) && travels(*base) && travels(endpoint) &&
        (!user || travels(*user)) && endpoint.startsWith('/')) {
        prepared.url = QUrl(*base + endpoint, QUrl::StrictMode);
    }
    const bool valid =
        prepared.url.isValid() && !prepared.url.host().isEmpty() &&
        (prepared.url.scheme() == QLatin1String("https") || prepared.url.scheme() == QLatin1String("http"));
    if (!valid) {
        print(QStringLiteral("Invalid token or URL."));
        return std::nullopt;
    }
    // The token can be read here because a valid URL is only built when there is one.
    prepared.headers.push_back({"Authorization", "Bearer " + token->toUtf8()});
    if (user)
        prepared.headers.push_back({"Userid", user->toUtf8()});
    return prepared;
}

// The payload is none after a failure and also after a 304, so none means "keep what you have",
// not "the object is gone".
void CachedApi::do_get_one(const QString& endpoint, ObjectCallback callback) {
    _do_get(endpoint, true, Envelope::Payload::Object,
            [callback = std::move(callback)](std::optional<QVariant> payload, const CommitEtag&) {
                if (callback)
                    callback(payload ? std::optional(payload->toMap()) : std::nullopt);
            });
}

void CachedApi::do_get_many(const QString& endpoint, bool use_etag, ArrayCallback callback) {
    _do_get(endpoint, use_etag, Envelope::Payload::Array,
            [callback = std::move(callback)](std::optional<QVariant> payload, const CommitEtag&) {
                if (callback)
                    callback(payload ? std::optional(payload->toList()) : std::nullopt);
            });
}

void CachedApi::_do_get(const QString& endpoint, bool use_etag, Envelope::Payload parseAs,
                        PayloadCallback callback, EtagCommit commit) {
    // A GET that cannot be prepared ends here without calling back; callers must not wait for an
    // answer.
    auto prepared = prepare(endpoint);
    if (!prepared)
        return;
    platform::url_session_t::request_t request;
    request.url = prepared->url;
    request.headers = prepared->headers;
    request.headers.push_front({"Accept", "application/json"});
    request.transfer_timeout = _config.getTimeout;
    request.bypass_cache = true;
    // The full URL text is the key for both looking up and storing, so the same path on another
    // site has its own ETag.
    const QString key = request.url.toString();
    if (use_etag)
        if (auto found = _etags.find(key); found != _etags.end())
            request.headers.push_back({"If-None-Match", found->second});

    // The generation is copied at sending time, so the answer can tell whether clear_etags ran in
    // between.
    _session->send(request, [this, key, parseAs, commit, generation = _etag_generation,
                             callback = std::move(callback)](platform::url_session_t::response_t response) {
        std::optional<QVariant> payload;
        if (!response.error.isEmpty()) {
            print(QStringLiteral("Request error: ") + response.error);
        } else if (response.status != 304) {
            auto reading = Envelope::read(response.body, parseAs);
            if (!reading.line.isEmpty())
                print(reading.line);
            payload = std::move(reading.payload);
        }
        // Only an ETag whose answer was delivered may stand for it later.
        CommitEtag store;
        // Without a payload there is nothing to store: a failed answer or a 304 leaves the earlier
        // ETag in place.
        if (payload)
            if (auto etag = response.header("etag"))
                store = [this, key, generation, etag = *etag] {
                    // A request sent at generation 3 whose answer comes after clear_etags made it
                    // 4 stores nothing.
                    if (generation == _etag_generation)
                        _etags[key] = etag;
                };
        // Stored before the callback runs, so a callback that asks for the same URL again already
        // revalidates.
        if (store && commit == EtagCommit::OnDelivery) {
            store();
            store = nullptr;
        }
        // The second argument is a function in either case, one that does nothing when there is no
        // ETag left to store, so callers may call it unchecked.
        if (callback)
            callback(
                std::move(payload), store ? store : [] {});
    });
}

void CachedApi::_do_request_with_data(const QString& endpoint, const QByteArray& method,
                                      const QVariantMap& data, ObjectCallback callback) {
    auto prepared = prepare(endpoint);
    if (!prepared || !platform::url_session_t::is_header_safe(method) || method.isEmpty()) {
        // prepare has printed its own line when it failed; this one is for a bad method only.
        if (prepared)
            print(QStringLiteral("Invalid token or URL."));
        // Queued, so the callback runs after this method has returned, as it does for a real
        // answer. With this object as context, Qt drops the call if the object is destroyed first.
        if (callback)
            QMetaObject::invokeMethod(
                this, [callback] { callback(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    platform::url_session_t::request_t request;
    request.url = prepared->url;
    request.method = method;
    request.headers = prepared->headers;
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"Accept", "application/json"});
    request.body = QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Indented);
    request.transfer_timeout = _config.requestWithDataTimeout;

    _session->send(request, [callback = std::move(callback)](platform::url_session_t::response_t response) {
        std::optional<QVariant> payload;
        if (!response.error.isEmpty()) {
            print(QStringLiteral("Request error: ") + response.error);
        } else {
            // The HTTP status is not looked at; what Envelope::read makes of the body decides. No
            // If-None-Match is sent here, so 304 needs no case.
            auto reading = Envelope::read(response.body, Envelope::Payload::Object);
            if (!reading.line.isEmpty())
                print(reading.line);
            payload = std::move(reading.payload);
        }
        if (callback)
            callback(payload ? std::optional(payload->toMap()) : std::nullopt);
    });
}

// No callback is given: a failure shows only as a printed line.
void CachedApi::update_color_preset_for_source(const Source& source, const QString& color_preset) {
    _do_request_with_data(
        QStringLiteral("/api/v2/sources/%1/set-color-preset").arg(JsonValue::text(source.id)), "POST",
        QVariantMap{{"color_preset", color_preset}}, nullptr);
}

void CachedApi::post_default_tag(const QUuid& tag_id, const QString& tag_name, const QUuid& view_id) {
    _do_request_with_data(QStringLiteral("/api/v2/views/%1/default-tag").arg(JsonValue::text(view_id)),
                          "POST", QVariantMap{{"tag_id", JsonValue::text(tag_id)}, {"tag_name", tag_name}},
                          nullptr);
}

// Both steps are needed: clearing drops the stored ETags, and the new generation stops answers
// still on their way from storing theirs.
void CachedApi::clear_etags() {
    _etags.clear();
    ++_etag_generation;
}

std::optional<QByteArray> CachedApi::etagFor(const QString& url) const {
    auto found = _etags.find(url);
    if (found == _etags.end())
        return std::nullopt;
    return found->second;
}
