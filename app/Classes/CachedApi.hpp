#pragma once

// The user interface's client of the entered site's REST API: JSON with the site's bearer token,
// answers in the service's envelope, and conditional GETs that revalidate with the ETag of the
// last delivered answer per URL. Called on the main thread; callbacks run there, later.
//
// An endpoint is a path beginning with "/" appended to the selected site's address. Nothing is
// sent, and "Invalid token or URL." printed, without a token or site address, or when the
// address, endpoint, token or user id would not travel as they are (CR, LF, NUL).

#include "app/Classes/Envelope.hpp"
#include "app/Classes/Source.hpp"

#include "platform/url_session/url_session.hpp"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class CachedApi : public QObject {
public:
    // What each request reads from the application state at the moment it is made.
    struct Context {
        std::function<std::optional<QString>()> bearerToken;
        // The server text the site subscription delivered, e.g. "https://host:8443".
        std::function<std::optional<QString>()> selectedSiteUrl;
        std::function<std::optional<QString>()> userId;
    };

    struct config_t {
        Context context;
        platform::url_session_t::config_t session;
        std::chrono::milliseconds getTimeout{15000};
        std::chrono::milliseconds requestWithDataTimeout{60000};
    };

    enum class EtagCommit {
        // The answer's ETag is stored as its payload is delivered.
        OnDelivery,
        // The callback gets a function that stores it; the caller decides when (or not).
        ByCaller,
    };

    using CommitEtag = std::function<void()>;
    using ObjectCallback = std::function<void(std::optional<QVariantMap>)>;
    using ArrayCallback = std::function<void(std::optional<QVariantList>)>;
    using PayloadCallback = std::function<void(std::optional<QVariant>, CommitEtag)>;

    explicit CachedApi(config_t config, QObject* parent = nullptr);
    ~CachedApi() override;

    void do_get_one(const QString& endpoint, ObjectCallback callback);
    void do_get_many(const QString& endpoint, bool use_etag, ArrayCallback callback);
    void _do_get(const QString& endpoint, bool use_etag, Envelope::Payload parseAs, PayloadCallback callback,
                 EtagCommit commit = EtagCommit::OnDelivery);
    // Always calls back (none on any failure), but when the request cannot be made at all.
    void _do_request_with_data(const QString& endpoint, const QByteArray& method, const QVariantMap& data,
                               ObjectCallback callback);

    void update_color_preset_for_source(const Source& source, const QString& color_preset);
    void post_default_tag(const QUuid& tag_id, const QString& tag_name, const QUuid& view_id);

    // Forgets every ETag, also those of answers still on their way.
    void clear_etags();
    // The stored ETag of a URL (its absolute text).
    std::optional<QByteArray> etagFor(const QString& url) const;

private:
    struct Prepared {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    // The URL and the headers every request carries; none (and the line printed) when it cannot go.
    std::optional<Prepared> prepare(const QString& endpoint) const;

    config_t _config;
    std::unique_ptr<platform::url_session_t> _session;
    // URL text -> the ETag of the last delivered answer; main thread only.
    std::map<QString, QByteArray> _etags;
    // Counts clear_etags: an answer to a request sent before the last one stores nothing.
    quint64 _etag_generation = 0;
};
