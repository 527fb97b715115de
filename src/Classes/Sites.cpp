/*
 * Looks up a customer's sites over the network, stores the last good list in the settings and
 * falls back to it when a lookup fails. A request goes from getSitesForCustomerCode to
 * handleAnswer, which stores and delivers the sites or hands over to fallBack; results reach the
 * caller's blocks through deliver. The token methods work on the monitor that startMonitor creates
 * and have no effect before it.
 */
#include "Classes/Sites.hpp"

#include "Classes/SiteDictionary.hpp"

#include "networking/api/id_token_refresher.hpp"
#include "platform/dispatch/main_queue.hpp"
#include "platform/url_session/url_session.hpp"
#include "schemas/uuid.hpp"
#include "utils/log.hpp"
#include "utils/url.hpp"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QUrl>

#include <limits>
#include <mutex>

struct lookup_answer_t {
    platform::url_session_t::response_t response;
};

namespace {

void log_line(const QString& text) {
    korvane::log_message(text.toStdString());
}

// Later on the main thread, never inside the caller's own call.
template <typename Block, typename... Args> void deliver(const Block& block, Args... args) {
    // Block and arguments are copied into the closure because the caller's own may be gone when it
    // runs. An empty block queues nothing.
    if (block)
        platform::qt_main_queue_t::shared().async([block, args...] { block(args...); });
}

bool is_loopback(const QUrl& url) {
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host == QLatin1String("localhost");
}

std::optional<korvane::schemas::uuid_t> site_id(const QString& text) {
    return korvane::schemas::uuid_t::try_parse(text.toStdString());
}

} // namespace

Sites& Sites::sharedInstance() {
    static std::once_flag made;
    static Sites* instance = nullptr;
    // Made on first use and not deleted, so it stays usable during process exit. As a QObject it
    // belongs to the thread that asks first.
    std::call_once(made, [] {
        instance = new Sites(config_t{platform::settings_store_t::shared(),
                                      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)});
    });
    return *instance;
}

Sites::Sites(config_t config, QObject* parent) : QObject(parent), _config(std::move(config)) {
    // The other methods use the settings without a null check and rely on this.
    if (!_config.settings)
        _config.settings = platform::settings_store_t::shared();
}

Sites::~Sites() = default;

// Problems found before sending go straight to the failure block, without a try at the stored
// list: an empty code as CustomerNotFound, an unusable base address as NoSites.
void Sites::getSitesForCustomerCode(const QString& code, SuccessBlock success, FailureBlock failure) {
    if (code.isEmpty()) {
        log_line(QStringLiteral("an empty customer code is not looked up"));
        deliver(failure, KorvaneApiError::CustomerNotFound);
        return;
    }
    const QString base = _config.settings->value(cloudBaseUrlKey).toString();
    if (base.isEmpty()) {
        log_line(QStringLiteral("fetching customer failed: no cloud_base_url is set"));
        deliver(failure, KorvaneApiError::NoSites);
        return;
    }
    // Percent-encoding keeps the code within one path segment: "a/b" becomes "a%2Fb". Strict mode
    // makes a malformed base an invalid URL instead of a repaired one.
    const QUrl url(base + QStringLiteral("/api/v2/customers/") +
                       QString::fromLatin1(QUrl::toPercentEncoding(code)),
                   QUrl::StrictMode);
    // The site list says where tokens go: it comes over TLS, or from this machine.
    if (!url.isValid() || url.host().isEmpty() ||
        !(url.scheme() == QLatin1String("https") ||
          (url.scheme() == QLatin1String("http") && is_loopback(url)))) {
        log_line(
            QStringLiteral("fetching customer failed: cloud_base_url '%1' is no https address").arg(base));
        deliver(failure, KorvaneApiError::NoSites);
        return;
    }
    log_line(QStringLiteral("getting customer from '%1'").arg(url.toString()));

    // A session of its own per lookup: nothing stored from earlier lookups travels with it.
    auto* session = new platform::url_session_t(
        {_config.settings->value(extraCaFileKey).toString(), 64 * 1024 * 1024}, this);
    platform::url_session_t::request_t request;
    request.url = url;
    request.deadline = _config.lookup_timeout;
    request.bypass_cache = true;
    // The session is a child of this object and goes with it if no answer comes first. Otherwise
    // the handler disposes of it, by deleteLater because the session may still be running the call
    // that invoked the handler.
    session->send(request, [this, session, code, success = std::move(success),
                            failure = std::move(failure)](platform::url_session_t::response_t response) {
        session->deleteLater();
        handleAnswer(code, lookup_answer_t{std::move(response)}, success, failure);
    });
}

void Sites::handleAnswer(const QString& code, const lookup_answer_t& answer, SuccessBlock success,
                         FailureBlock failure) {
    const auto& response = answer.response;
    if (!response.error.isEmpty()) {
        log_line(QStringLiteral("failed getting customer %1: %2").arg(code, response.error));
        fallBack(code, std::move(success), std::move(failure));
        return;
    }
    // A definite answer that the code is unknown, so the stored list is not offered in its place,
    // though it stays in the settings. Transport errors, other statuses and unreadable bodies may
    // be passing troubles and go to fallBack.
    if (response.status == 404) {
        log_line(QStringLiteral("customer %1\u00a0not found").arg(code));
        log_line(QStringLiteral("fetching customer failed with reason %1").arg(1));
        deliver(failure, KorvaneApiError::CustomerNotFound);
        return;
    }
    // Anything but exactly 200 counts as a failure, so a 204 falls back just as a 503 does.
    if (response.status != 200) {
        log_line(QStringLiteral("http error getting customer %1: %2").arg(code).arg(response.status));
        fallBack(code, std::move(success), std::move(failure));
        return;
    }
    QVariantList sites;
    try {
        sites = SiteDictionary::fromCustomerAnswer(response.body);
    } catch (const std::exception& error) {
        log_line(QStringLiteral("failed getting customer %1: %2").arg(code, QString::fromUtf8(error.what())));
        fallBack(code, std::move(success), std::move(failure));
        return;
    }
    // Reached only after the whole answer has parsed, so a bad one cannot replace a good stored
    // list. The code is stored beside the sites because fallBack needs it to tell whose list this
    // is.
    _config.settings->set_value(sitesKey, sites);
    _config.settings->set_value(sitesCustomerCodeKey, code);
    _config.settings->sync();
    deliver(success, sites);
}

void Sites::fallBack(const QString& code, SuccessBlock success, FailureBlock failure) {
    log_line(QStringLiteral("fetching customer failed with reason %1").arg(0));
    const QVariant stored = _config.settings->value(sitesKey);
    // A list stored for customer "A" must not be handed out for "B". An empty list of the same
    // customer still counts as success.
    const bool same_customer = _config.settings->value(sitesCustomerCodeKey).toString() == code;
    if (stored.metaType().id() == QMetaType::QVariantList && same_customer) {
        const QVariantList sites = stored.toList();
        log_line(
            QStringLiteral("retreive sites: %1")
                .arg(QString::fromUtf8(QJsonDocument::fromVariant(sites).toJson(QJsonDocument::Compact))));
        deliver(success, sites);
        return;
    }
    deliver(failure, KorvaneApiError::NoSites);
}

void Sites::startMonitor(const QVariantList& sites) {
    // Replaces the monitor held so far; the token methods use the new one from here on.
    _monitor = SitesMonitor::withSites(sites, _config.documents_dir);
}

// None can mean no monitor yet, an id that is no UUID, or a site without a token; the caller
// cannot tell which.
std::optional<QString> Sites::getTokenForSite(const QString& site) const {
    const auto id = site_id(site);
    if (!_monitor || !id)
        return std::nullopt;
    const auto token = _monitor->cppMonitor().get_bearer_token(*id);
    if (!token)
        return std::nullopt;
    return QString::fromStdString(*token);
}

void Sites::setTokenForSite(const QString& token, const QString& site) {
    const auto id = site_id(site);
    // Without a monitor the token is dropped, not kept for later, so startMonitor has to come
    // first.
    if (_monitor && id)
        _monitor->cppMonitor().set_bearer_token(*id, token.toStdString());
}

void Sites::setRefreshState(const QVariantMap& refreshState, const QVariantMap& oidcConfig,
                            const QString& site) {
    const auto id = site_id(site);
    if (!_monitor || !id)
        return;
    // These checks return without a log line, so an incomplete configuration or state simply
    // starts no renewal.
    for (const char* key : {"authority", "client_id"})
        if (!oidcConfig.contains(key))
            return;
    for (const char* key : {"id_token", "refresh_token", "profile"})
        if (!refreshState.contains(key))
            return;
    const QVariantMap profile = refreshState.value("profile").toMap();
    if (!profile.contains("exp"))
        return;
    // Seconds since the epoch, read wide: a 32-bit read ends in 2038 and would renew in a loop.
    bool ok = false;
    const qint64 exp = profile.value("exp").toLongLong(&ok);
    // The largest second count, 9223372036854, that still fits 64 bits once multiplied into
    // microseconds below. An exp of 1700000000 becomes 1700000000000000.
    constexpr qint64 latest = std::numeric_limits<qint64>::max() / 1000000;
    if (!ok || exp < 0 || exp > latest) {
        log_line(QStringLiteral("token renewal not started: \"exp\" is no time"));
        return;
    }
    try {
        // Built inside the try because an authority that does not parse as a URL throws. The
        // offline_access scope is what asks an OpenID provider for a refresh token.
        korvane::id_token_refresher_t::config_t config{
            korvane::url_t::from_string(oidcConfig.value("authority").toString().toStdString(), true),
            oidcConfig.value("client_id").toString().toStdString(),
            {"openid", "email", "offline_access"}};
        korvane::id_token_refresher_t::state_t state{
            refreshState.value("id_token").toString().toStdString(),
            refreshState.value("refresh_token").toString().toStdString(),
            korvane::id_token_refresher_t::time_point_t(std::chrono::microseconds(exp * 1000000))};
        _monitor->cppMonitor().initiate_refresh(*id, config, state);
    } catch (const std::exception& error) {
        // The error names the authority at most, never a token.
        log_line(QStringLiteral("token renewal not started: %1").arg(QString::fromUtf8(error.what())));
    }
}

#include "moc_Sites.cpp"
