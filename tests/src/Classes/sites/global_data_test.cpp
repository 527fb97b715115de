// The run's user data, the small utilities and the proxy hand-over.

#include "Classes/GlobalData.hpp"
#include "Classes/ProxyConfigurator.hpp"
#include "Classes/Utilities.hpp"

#include "networking/transport/connection.hpp"
#include "networking/transport/detail/connection_impl.hpp"
#include "support/scratch_dir.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using korvane::test::scratch_dir_t;
using platform::settings_store_t;

QVariantMap user_message(const char* id, const char* name, const char* email = nullptr) {
    QVariantMap user;
    if (id)
        user.insert("id", id);
    if (name)
        user.insert("name", name);
    if (email)
        user.insert("email", email);
    return QVariantMap{{"user", user}};
}

TEST(GlobalData, UsersAccumulateInTheSettingsButTheRunKnowsOnlyItsOwn) {
    scratch_dir_t dir;
    const QString file = QString::fromStdString((dir / "settings.conf").string());
    auto settings = std::make_shared<settings_store_t>(file);
    GlobalData data(settings);
    EXPECT_FALSE(data.getUserId());
    EXPECT_FALSE(data.getUserName());

    data.setUser(user_message("u-1", "Ann", "ann@example.org"));
    data.setUser(user_message("u-2", "Bob"));
    EXPECT_EQ(data.getUserId(), QString("u-2"));
    EXPECT_EQ(data.getUserName(), QString("Bob"));
    const auto users = settings->value(GlobalData::usersKey).toMap();
    EXPECT_EQ(users.value("u-1").toMap(), (QVariantMap{{"email", "ann@example.org"}, {"name", "Ann"}}));
    EXPECT_EQ(users.value("u-2").toMap(), (QVariantMap{{"name", "Bob"}}));

    // The next run: the names are stored, but no user is signed in until its message comes.
    GlobalData next(std::make_shared<settings_store_t>(file));
    EXPECT_FALSE(next.getUserName());
    EXPECT_NE(next.runId(), data.runId());
    EXPECT_EQ(data.runId(), data.runId());

    // A message without an id signs nobody in and stores nothing.
    data.setUser(user_message(nullptr, "Eve"));
    EXPECT_FALSE(data.getUserId());
    EXPECT_EQ(settings->value(GlobalData::usersKey).toMap().size(), 2);
}

TEST(GlobalData, LoadJsonAnswersNoneForMissingOrMalformedFiles) {
    scratch_dir_t dir;
    dir.write("good.json", R"({"a": [1, 2]})");
    dir.write("bad.json", R"({"a": )");
    auto path = [&](const char* name) { return QString::fromStdString((dir / name).string()); };
    ASSERT_TRUE(GlobalData::loadJSON(path("good.json")));
    EXPECT_EQ(GlobalData::loadJSON(path("good.json"))->toMap().value("a").toList().size(), 2);
    EXPECT_FALSE(GlobalData::loadJSON(path("bad.json")));
    EXPECT_FALSE(GlobalData::loadJSON(path("missing.json")));
    EXPECT_TRUE(GlobalData::documentPath("x.json").endsWith("/x.json"));
}

TEST(Utilities, ContainsAndSubMenuKeys) {
    struct case_t {
        std::optional<QString> haystack, needle;
        bool found;
    };
    for (const auto& c : std::vector<case_t>{{"Logitech Extreme 3D", "Extreme", true},
                                             {"Logitech Extreme 3D", "extreme", false},
                                             {std::nullopt, "x", false},
                                             {"x", std::nullopt, false},
                                             {"x", "", false}})
        EXPECT_EQ(contains(c.haystack, c.needle), c.found)
            << c.haystack.value_or("-").toStdString() << " / " << c.needle.value_or("-").toStdString();

    const char* keys[] = {"undo", "finish", "primary_color", "secondary_color", "fill", "blob_arrow"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(submenu_item_to_string(static_cast<SubMenuItem>(i)), keys[i]);
    EXPECT_EQ(submenu_item_to_string(static_cast<SubMenuItem>(6)), "primary_color");
    EXPECT_EQ(submenu_item_to_string(static_cast<SubMenuItem>(-1)), "primary_color");
}

TEST(ProxyConfigurator, OnlyAPlainHttpProxyIsUsable) {
    struct case_t {
        const char* value;
        std::optional<QString> endpoint;
    };
    for (const auto& c :
         std::vector<case_t>{{"http://proxy.test:3128", "http://proxy.test:3128"},
                             {"proxy.test:3128", "http://proxy.test:3128"},
                             {"http://user:secret@proxy.test:3128/", "http://proxy.test:3128"},
                             {"http://proxy.test", "http://proxy.test:80"},
                             {"http://[::1]:3128", "http://[::1]:3128"},
                             {"https://proxy.test:3128", std::nullopt},
                             {"socks5://proxy.test:1080", std::nullopt},
                             {"", std::nullopt}})
        EXPECT_EQ(ProxyConfigurator::proxyEndpoint(c.value), c.endpoint) << c.value;
}

TEST(ProxyConfigurator, TheEnvironmentProxyCarriesHttpOriginsAndNeverHttpsOnes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The proxy is process-wide and permanent: a child process of its own.
    EXPECT_EXIT(
        {
            ::setenv("http_proxy", "http://user:secret@127.0.0.1:3128", 1);
            ::setenv("https_proxy", "http://127.0.0.1:3129", 1);
            testing::internal::CaptureStderr();
            ProxyConfigurator::configureProxy();
            const std::string log = testing::internal::GetCapturedStderr();
            using korvane::server_config_t;
            korvane::connection_t plain(server_config_t::from_string("http://[::1]:8080", false), nullptr);
            korvane::connection_t secure(server_config_t::from_string("https://[::1]:8443", false), nullptr);
            const bool ok = log.find("using system Proxy: 'http://127.0.0.1:3128'") != std::string::npos &&
                            log.find("secret") == std::string::npos &&
                            log.find("https sites are reached directly") != std::string::npos &&
                            plain.impl()->config().service == "3128" &&
                            secure.impl()->config().service == "8443";
            if (!ok)
                std::fprintf(stderr, "%s", log.c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
