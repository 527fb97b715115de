// Arbitrary bytes as the cloud's customer answer: reading gives the site dictionaries, each of
// exactly five texts with a valid id, or throws a standard exception; the dictionaries read back
// into the same sites.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "Classes/SiteDictionary.hpp"

#include "schemas/uuid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QVariantList sites;
    try {
        sites = SiteDictionary::fromCustomerAnswer(body);
    } catch (const std::exception&) {
        return 0;
    }
    for (const auto& entry : sites) {
        const QVariantMap site = entry.toMap();
        if (site.size() != 5)
            std::abort();
        for (const auto& value : site)
            if (value.metaType().id() != QMetaType::QString)
                std::abort();
        if (!korvane::schemas::uuid_t::try_parse(site.value("id").toString().toStdString()))
            std::abort();
        if (SiteDictionary::fromSite(SiteDictionary::toSite(site)) != site)
            std::abort();
    }
    return 0;
}
