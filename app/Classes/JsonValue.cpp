/*
 * Tells JSON kinds apart by the exact type a QVariant holds, not by what it could be converted to,
 * so true and "1" do not pass as numbers, and the id reader and isNumberOne build on those tests.
 */
#include "app/Classes/JsonValue.hpp"

#include "schemas/uuid.hpp"

namespace JsonValue {

bool isText(const QVariant& value) {
    return value.metaType().id() == QMetaType::QString;
}

bool isNumber(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isObject(const QVariant& value) {
    return value.metaType().id() == QMetaType::QVariantMap;
}

bool isArray(const QVariant& value) {
    return value.metaType().id() == QMetaType::QVariantList;
}

bool isNumberOne(const QVariant& value) {
    return isNumber(value) && value.toDouble() == 1.0;
}

std::optional<QUuid> uuid(const QVariant& value) {
    if (!isText(value))
        return std::nullopt;
    // The schema's parser decides what counts as an id; QUuid::fromString alone would also take
    // text in braces.
    const auto parsed = korvane::schemas::uuid_t::try_parse(value.toString().toStdString());
    if (!parsed)
        return std::nullopt;
    return QUuid::fromString(QString::fromLatin1(parsed->c_str()));
}

QString text(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces);
}

} // namespace JsonValue
