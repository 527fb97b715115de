/*
 * Normalises the text of the customer-code field.
 */
#include "app/Views/CustomerCode.hpp"

QString CustomerCode::filtered(const QString& text) {
    // The cut comes before the blanks go: "ab cd efgh" becomes "AB CD EF", then "ABCDEF".
    QString kept = text.toUpper().left(length);
    kept.remove(QLatin1Char(' '));
    return kept;
}

#include "moc_CustomerCode.cpp"
