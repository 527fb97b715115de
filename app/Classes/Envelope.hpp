#pragma once

// The envelope of the site's answers: {"_meta": {"status": "SUCCESS"}, "json": payload}. Reading
// one gives the payload when the status is exactly "SUCCESS" and the payload is of the expected
// kind, and otherwise the line that says why not (empty when nothing is worth saying).

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace Envelope {

enum class Payload { Object, Array };

struct Reading {
    std::optional<QVariant> payload;
    QString line;
};

// Parse, the top level an object, the status, then the payload's kind (an array's elements
// must all be objects).
Reading read(const QByteArray& body, Payload expected);

} // namespace Envelope
