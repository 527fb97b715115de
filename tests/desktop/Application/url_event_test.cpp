// Which URL texts open a session, and with which identifiers.

#include "desktop/Application/UrlEvent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// The two identifiers differ, so a parser that swapped them would fail the comparison. They are in
// lower case because the parsed result is, even for upper case input.
const QString site = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString session = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

struct url_case_t {
    const char* name;
    QString text;
    // Empty for a text that must be ignored as a whole; there is no half-filled event for one good
    // identifier.
    std::optional<UrlEvent> expected;
};

TEST(UrlEvent, OpensOnlyBothIdentifiersAndIgnoresEverythingElse) {
    const UrlEvent both{site, session};
    // The text is decoded before it is split into items, and the first item of a name counts.
    // "%30" is "0", the first character of site, so that value decodes to the full identifier.
    // "%26session%3Dfoo" becomes a session item of its own; its "foo" comes first and is refused,
    // though a good session follows. An "%26" after the eighth character cuts the site value down
    // to "0f8fad5b", which is no identifier. A bad escape, a byte that is not UTF-8 or a decoded
    // space refuses the whole text, even in the unrelated item x.
    const std::vector<url_case_t> cases = {
        {"site then session", "korvane://open?site=" + site + "&session=" + session, both},
        {"session then site", "korvane://open?session=" + session + "&site=" + site, both},
        {"no host or path", "korvane:?site=" + site + "&session=" + session, both},
        {"other items around", "korvane://open?x=1&site=" + site + "&y&session=" + session + "&z=2", both},
        {"repeats take the first",
         "korvane://open?site=" + site + "&session=" + session + "&site=" + session + "&session=" + site,
         both},
        {"upper case identifiers are lowered",
         "korvane://open?site=" + site.toUpper() + "&session=" + session.toUpper(), both},
        {"encoded ? and =", "korvane://open%3Fsite%3D" + site + "%26session%3D" + session, both},
        {"encoded value characters", "korvane://open?site=%30" + site.mid(1) + "&session=" + session, both},
        {"fragment after the query", "korvane://open?site=" + site + "&session=" + session + "#top", both},
        {"site missing", "korvane://open?session=" + session, std::nullopt},
        {"session missing", "korvane://open?site=" + site, std::nullopt},
        {"site without a value", "korvane://open?site&session=" + session, std::nullopt},
        {"site with an empty value", "korvane://open?site=&session=" + session + "&site=" + site,
         std::nullopt},
        {"names are case-sensitive", "korvane://open?Site=" + site + "&session=" + session, std::nullopt},
        {"no query", "korvane://open", std::nullopt},
        {"empty text", "", std::nullopt},
        {"site not an identifier", "korvane://open?site=../../users&session=" + session, std::nullopt},
        {"session not an identifier", "korvane://open?site=" + site + "&session=" + session + "x",
         std::nullopt},
        {"identifier with a path after it", "korvane://open?site=" + site + "/x&session=" + session,
         std::nullopt},
        {"an encoded & separates items", "korvane://open?site=" + site + "%26session%3D" + session, both},
        {"an encoded & ahead of the real item counts first",
         "korvane://open?site=" + site + "%26session%3Dfoo&session=" + session, std::nullopt},
        {"an encoded & inside a value makes it no identifier",
         "korvane://open?site=" + site.left(8) + "%26" + site.mid(8) + "&session=" + session, std::nullopt},
        {"broken escape", "korvane://open?site=" + site + "&session=" + session + "&x=%zz", std::nullopt},
        {"escape cut short", "korvane://open?site=" + site + "&session=" + session + "%4", std::nullopt},
        {"not UTF-8 once decoded", "korvane://open?site=" + site + "&session=" + session + "&x=%ff",
         std::nullopt},
        {"space once decoded", "korvane://open?site=" + site + "&session=" + session + "&x=a%20b",
         std::nullopt},
    };
    // A failure names the case and prints its text, since many of the texts differ by just a few
    // characters.
    for (const auto& c : cases)
        EXPECT_EQ(UrlEvent::parse(c.text), c.expected) << c.name << ": " << c.text.toStdString();
}

} // namespace
