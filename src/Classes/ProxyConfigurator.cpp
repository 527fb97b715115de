/*
 * Reads the proxy variables, reduces the http one to a scheme, host and port, and installs that
 * for the core's connections. Each way of ending up without a proxy leaves the connections
 * untouched, and all but an unset variable are logged.
 */
#include "Classes/ProxyConfigurator.hpp"

#include "networking/transport/connection.hpp"
#include "networking/transport/server_config.hpp"
#include "utils/log.hpp"

#include <QUrl>

#include <boost/format.hpp>

namespace {

// A variable set to an empty string counts as unset here.
QString environment(const char* lower, const char* upper) {
    QString value = qEnvironmentVariable(lower);
    return value.isEmpty() ? qEnvironmentVariable(upper) : value;
}

} // namespace

std::optional<QString> ProxyConfigurator::proxyEndpoint(const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The scheme goes on first: "proxy:3128" alone could be read as a scheme called "proxy".
    const QUrl url = QUrl::fromUserInput(
        trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("http://") + trimmed);
    // TLS to the proxy would put the proxy's certificate where the site's belongs.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || url.port() == 0)
        return std::nullopt;
    const QString host = url.host().contains(':') ? QStringLiteral("[%1]").arg(url.host()) : url.host();
    // User name, password and path are left out.
    return QStringLiteral("http://%1:%2").arg(host).arg(url.port(80));
}

void ProxyConfigurator::configureProxy() {
    if (!environment("https_proxy", "HTTPS_PROXY").isEmpty())
        korvane::log_message("not using the https proxy: https sites are reached directly");
    const QString value = environment("http_proxy", "HTTP_PROXY");
    if (value.isEmpty())
        return;
    const auto endpoint = proxyEndpoint(value);
    if (!endpoint) {
        korvane::log_message("not using the http proxy: it names no plain http proxy");
        return;
    }
    try {
        auto proxy = korvane::server_config_t::from_string(endpoint->toStdString(), false);
        korvane::log_message(boost::format("using system Proxy: '%s'") % proxy.to_string());
        korvane::connection_t::use_proxy(proxy);
    } catch (const std::exception& error) {
        korvane::log_message(boost::format("not using the http proxy: %s") % error.what());
    }
}
