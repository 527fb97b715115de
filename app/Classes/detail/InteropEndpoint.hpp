#pragma once

// The object a page's injected script talks to over the web channel: requests in, replies out
// by request id. A request must carry the key baked into the injected script, which only the
// main frame's script holds.

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class InteropEndpoint : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(const QString& body, int id)>;

    InteropEndpoint(QString key, Receiver receiver, QObject* parent = nullptr)
        : QObject(parent), _key(std::move(key)), _receiver(std::move(receiver)) {}

    Q_INVOKABLE void post(const QString& key, const QString& body, int id) {
        if (key == _key && _receiver)
            _receiver(body, id);
    }

Q_SIGNALS:
    // ok false: the page's promise is rejected with the value's text.
    void replied(int id, bool ok, const QVariant& value);

private:
    const QString _key;
    Receiver _receiver;
};
