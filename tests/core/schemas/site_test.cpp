/*
 * Checks how site, customer and ping records are read from JSON and how a relay request is written
 * to it. The reading tests parse a literal document, convert it with get or get_to and compare
 * single fields. Failing documents go through thrown, and the whole message is compared, so a
 * change of wording in the library breaks these tests. The relay request is only written here, so
 * its tests fill the struct by hand and compare the resulting JSON.
 */
#include "schemas/customer.hpp"
#include "schemas/ping.hpp"
#include "schemas/sensor_data_relay_request.hpp"
#include "schemas/site.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using korvane::test::thrown;
using korvane::test::type_302;

using korvane::test::type_name;
using nlohmann::json;
using namespace korvane::schemas;

// Already in lower case, because uuid_t stores its text lower-cased and the tests compare the
// result with this string directly.
const char* site_id = "0f8e6a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

TEST(SiteJson, ReadsAddressesAndHostName) {
    const auto site = json::parse(R"({"id": ")" + std::string(site_id) +
                                  R"(", "name": "Arena", "hostname": "arena.local",
                                     "remote_address": "https://203.0.113.5", "local_address": "http://10.0.0.2"})")
                          .get<site_t>();
    EXPECT_EQ(std::string(site.id), site_id);
    EXPECT_EQ(site.name, "Arena");
    EXPECT_EQ(site.hostname, "arena.local");
    EXPECT_EQ(site.remote_address, "https://203.0.113.5");
    EXPECT_EQ(site.local_address, "http://10.0.0.2");

    EXPECT_FALSE(json::parse("{}").get<site_t>().hostname);
    // The host name is set beforehand because get_to reads into an existing object: only then does
    // the test tell a null that clears the field from a null that is skipped.
    site_t with_host;
    with_host.hostname = "h";
    json::parse(R"({"hostname": null})").get_to(with_host);
    EXPECT_FALSE(with_host.hostname);
    // Null is fine for the optional host name but not for an address, which is a plain string and
    // so ends in the JSON library's type error.
    EXPECT_EQ(thrown([] { (void)json::parse(R"({"remote_address": null})").get<site_t>(); }),
              "error deserializing 'remote_address' type " + type_name<std::string>() + ": " + type_302 +
                  "type must be string, but is null");
}

TEST(CustomerJson, ReadsSitesInOrder) {
    const auto customer =
        json::parse(R"({"name": "C", "sites": [{"name": "a", "local_address": "x"}, {"name": "b"}]})")
            .get<customer_t>();
    // ASSERT rather than EXPECT, since the lines below index into the list and must not run when
    // it is too short.
    ASSERT_EQ(customer.sites.size(), 2u);
    EXPECT_EQ(customer.sites[0].name, "a");
    EXPECT_EQ(customer.sites[1].name, "b");
    // Every site starts fresh: b does not inherit a's address.
    EXPECT_EQ(customer.sites[1].local_address, "");

    EXPECT_TRUE(json::parse(R"({"sites": null})").get<customer_t>().sites.empty());
    // Errors nest from the outside in: the list key adds a prefix without a type name, then the
    // failing element's own key adds one with its type.
    EXPECT_EQ(thrown([] { (void)json::parse(R"({"sites": [{"id": "bad"}]})").get<customer_t>(); }),
              "error deserializing 'sites': error deserializing 'id' type " +
                  type_name<korvane::schemas::uuid_t>() + ": invalid uuid: bad");
}

TEST(PingJson, ReadsItsText) {
    EXPECT_EQ(json::parse(R"({"ping": "pong"})").get<ping_t>().ping, "pong");
    EXPECT_EQ(json::parse(R"({})").get<ping_t>().ping, "");
    EXPECT_EQ(thrown([] { (void)json::parse(R"({"ping": 1})").get<ping_t>(); }),
              "error deserializing 'ping' type " + type_name<std::string>() + ": " + type_302 +
                  "type must be string, but is number");
}

TEST(SensorDataRelayRequestJson, WritesAllNineKeys) {
    sensor_data_relay_request_t consumer;
    consumer.session_id = korvane::schemas::uuid_t(site_id);
    consumer.stream_name = "tracking";
    consumer.role = sensor_data_relay_request_t::role_t::consumer;
    consumer.schema = "sensor_frame";
    // The expected text is in alphabetical key order because nlohmann::json keeps object keys
    // sorted, whatever order the writer sets them in.
    EXPECT_EQ(
        json(consumer).dump(),
        R"({"append_only":false,"producer_id":null,"resampling":null,"role":"consumer","schema":"sensor_frame",)"
        R"("session_id":")" +
            std::string(site_id) +
            R"(","steal_producer":false,"stream_name":"tracking","write_to_disk":false})");

    sensor_data_relay_request_t producer;
    // The braces fill lag first and interval second, so 0.5 is the lag. Both numbers are exact in
    // binary and print without rounding digits.
    producer.resampling = sensor_data_relay_request_t::resampling_t{0.5f, 0.25f};
    producer.producer_id = "p1";
    producer.steal_producer = true;
    producer.write_to_disk = true;
    const json written = producer;
    EXPECT_EQ(written["resampling"].dump(), R"({"interval":0.25,"lag":0.5})");
    // No role was assigned to this request, so this also pins producer as the default.
    EXPECT_EQ(written["role"], "producer");
    EXPECT_EQ(written["producer_id"], "p1");
    EXPECT_EQ(written["steal_producer"], true);

    // A role value without a name is written as empty text instead of throwing.
    producer.role = static_cast<sensor_data_relay_request_t::role_t>(5);
    EXPECT_EQ(json(producer)["role"], "");
}

} // namespace
