#pragma once

// What the customer-code field keeps of a typed or pasted text, and when Enter submits it.
// QML sees the singleton CustomerCode.

#include <QObject>
#include <QString>

class CustomerCode : public QObject {
    Q_OBJECT
public:
    static constexpr int length = 8;

    using QObject::QObject;

    // Upper case, cut to eight characters, then without blanks: a pasted text with blanks can
    // end up shorter.
    Q_INVOKABLE static QString filtered(const QString& text);
    // Only a complete code is submitted.
    Q_INVOKABLE static bool complete(const QString& code) { return code.size() == length; }
};
