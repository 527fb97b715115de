// Arbitrary bytes as a page's interop body: a request is an object with a text method and, if
// any, object arguments; it reaches a handler only by a listed name (the delegate's page
// operation "pageOperation", the bridge's own requests, the notifications); what a console
// request logs holds no control character and at most 1,000 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/Classes/InteropMessage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto message = InteropMessage::parse(body);
    const std::set<QString> operations{QStringLiteral("pageOperation")};
    using Route = InteropMessage::Route;
    const Route route = InteropMessage::route(message, operations);
    if ((route == Route::Malformed) != !message)
        std::abort();
    if (!message)
        return 0;
    const QString& method = message->method;
    const bool listed = method == QLatin1String("pageOperation") ||
                        InteropMessage::bridgeMethods().contains(method) ||
                        InteropMessage::notificationMethods().contains(method);
    if ((route == Route::Unknown) == listed)
        std::abort();
    if (route == Route::PageOperation && method != QLatin1String("pageOperation"))
        std::abort();
    if (route == Route::Notification && !InteropMessage::notificationMethods().contains(method))
        std::abort();
    const QString text = InteropMessage::consoleText(message->args);
    if (text.size() > 1000)
        std::abort();
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            std::abort();
    return 0;
}
