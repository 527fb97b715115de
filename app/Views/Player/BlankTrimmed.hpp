#pragma once

// Text without the blanks and tabs at its ends; other white space (line breaks) stays, as typed
// names and the site's friendly names keep it.

#include <QString>

inline QString blank_trimmed(const QString& text) {
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}
