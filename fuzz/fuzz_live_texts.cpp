// Arbitrary bytes as a server's default tag name and as a relay's producer id: the label never
// holds "[NUM]" where the name had one cut out and is never longer than the name; the conflict
// sentence names the producer's user whole, and the signed-in user of that name reads it as
// their own stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/Classes/LiveTexts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString label = LiveTexts::clean_default_tag_name(text);
    if (label.size() > text.size() || (label.size() == text.size() && label != text))
        std::abort();
    if (!text.contains(QStringLiteral("[NUM]")) && label != text)
        std::abort();
    // Cleaning again removes only placeholders the first pass joined from its pieces.
    if (LiveTexts::clean_default_tag_name(label).size() > label.size())
        std::abort();

    const QString name = LiveTexts::producer_user_name(text);
    if (!text.endsWith(name))
        std::abort();
    if (LiveTexts::conflict_text(text, std::nullopt) !=
        name + QStringLiteral(" is currently tracking this stream"))
        std::abort();
    if (LiveTexts::conflict_text(text, name) !=
        QStringLiteral("You are tracking this stream in another window"))
        std::abort();
    return 0;
}
