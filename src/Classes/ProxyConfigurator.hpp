#pragma once

// Hands the environment's HTTP proxy ("http_proxy", else "HTTP_PROXY") to the core's
// connections. Only plain http origins go through it, in absolute form: the core has no CONNECT
// tunnel, and sending an https origin's request to a proxy would either expose it or trust the
// proxy in place of the site, so https origins go direct and "https_proxy" is not used.

#include <QString>

#include <optional>

class ProxyConfigurator {
public:
    // Reads the environment and installs the proxy, once per call; nothing without one.
    static void configureProxy();

    // The proxy endpoint a proxy variable's value names ("http://host:port", "host:port"), or none
    // for a value that is empty, unreadable or names no plain http proxy.
    static std::optional<QString> proxyEndpoint(const QString& value);
};
