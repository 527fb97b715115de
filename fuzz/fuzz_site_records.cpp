// Arbitrary bytes as a site's API answer: the envelope gives a payload of the asked kind or
// none, and the records read from any payload without throwing; every decoded record equals
// and hashes like its copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/Classes/CompactView.hpp"
#include "app/Classes/Envelope.hpp"
#include "app/Classes/Session.hpp"
#include "app/Classes/Source.hpp"
#include "app/Classes/User.hpp"

namespace {

template <typename T> void check_copy(const T& record) {
    const T copy = record;
    if (!(copy == record) || qHash(copy) != qHash(record))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto array = Envelope::read(body, Envelope::Payload::Array);
    if (array.payload) {
        if (array.payload->metaType().id() != QMetaType::QVariantList)
            std::abort();
        const QVariantList list = array.payload->toList();
        for (const auto& source : Source::listFromJson(list, list))
            check_copy(source);
        for (const auto& view : CompactView::listFromJson(list))
            check_copy(view);
        for (const auto& session : Session::listFromJson(list))
            check_copy(session);
    }
    const auto object = Envelope::read(body, Envelope::Payload::Object);
    if (object.payload) {
        if (object.payload->metaType().id() != QMetaType::QVariantMap)
            std::abort();
        if (auto user = User::fromJson(object.payload->toMap())) {
            if (user->preferences.default_tag_names.size() != 5)
                std::abort();
            check_copy(*user);
        }
    }
    // A payload and a line never come together.
    if ((array.payload && !array.line.isEmpty()) || (object.payload && !object.line.isEmpty()))
        std::abort();
    return 0;
}
