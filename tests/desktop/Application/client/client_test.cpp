// The client program against the short demo site with a demo profile: the splash, the site's
// dashboard page, the demo user's sign-in, a second launch handing over the recording's URL, the
// panorama playing in the player layer, and the ends by Ctrl+Q, SIGTERM, the window's closing and
// the menu bar's Quit command, each with one teardown; the next launch opens at the frame the last
// one left.

#include "support/demo_site.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = clock_type::now() + limit;
    while (!condition()) {
        if (clock_type::now() > end)
            return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// A command's standard output; empty when it fails.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (::pclose(pipe) != 0)
            return {};
    }
    return out;
}

// The whole X screen.
QImage grab_screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

bool is_light(QRgb pixel) {
    return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}
bool is_dark(QRgb pixel) {
    return qRed(pixel) < 40 && qGreen(pixel) < 40 && qBlue(pixel) < 40;
}
bool is_white(QRgb pixel) {
    return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255;
}

// The vertical middles of the white boxes (the page's input fields and buttons) along a column.
std::vector<int> white_boxes(const QImage& image, int x, int top, int bottom) {
    std::vector<int> middles;
    int start = -1;
    for (int y = top; y < bottom; ++y) {
        const bool white = is_white(image.pixel(x, y));
        if (white && start < 0)
            start = y;
        if (!white && start >= 0) {
            if (y - start >= 8)
                middles.push_back((start + y) / 2);
            start = -1;
        }
    }
    return middles;
}

// Distinct colours of a region, at most `enough` counted.
std::size_t colours(const QImage& image, const QRect& region, std::size_t enough = 200) {
    std::set<QRgb> seen;
    for (int y = region.top(); y <= region.bottom(); y += 4)
        for (int x = region.left(); x <= region.right(); x += 4) {
            seen.insert(image.pixel(x, y));
            if (seen.size() >= enough)
                return seen.size();
        }
    return seen.size();
}

// Share of the region's sampled pixels that differ between two pictures.
double changed_share(const QImage& a, const QImage& b, const QRect& region) {
    std::size_t changed = 0, all = 0;
    for (int y = region.top(); y <= region.bottom(); y += 4)
        for (int x = region.left(); x <= region.right(); x += 4, ++all)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return all ? double(changed) / double(all) : 0;
}

// One launch of the client, its output in files of its own.
class client_t {
public:
    client_t(const std::filesystem::path& folder, const std::map<std::string, std::string>& environment,
             const std::vector<std::string>& arguments)
        : out_(folder / "out.txt"), err_(folder / "err.txt") {
        std::filesystem::create_directories(folder);
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (!environment.count(text.substr(0, text.find('='))))
                env.push_back(text);
        }
        for (const auto& [name, value] : environment)
            env.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{program().string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~client_t() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    static std::filesystem::path program() {
        return std::filesystem::path(KORVANE_SITE_FIXTURES_DIR).parent_path() /
               "desktop/Application/main/korvane_client";
    }

    bool started() const { return pid_ > 0; }
    void signal(int number) { ::kill(pid_, number); }
    // The exit status, none while it runs on after the limit.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        eventually(
            [&] {
                int status = 0;
                if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_.has_value();
            },
            limit);
        return status_;
    }
    std::string out() const { return read_text(out_); }
    std::string err() const { return read_text(err_); }
    std::string output() const { return "--- stdout\n" + out() + "--- stderr\n" + err().substr(0, 4000); }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The client's window as X knows it.
std::optional<std::pair<std::string, QRect>> client_window() {
    const std::string id = run("xdotool search --onlyvisible --name '^Korvane$' 2>/dev/null | head -1");
    if (id.empty())
        return std::nullopt;
    const std::string window = id.substr(0, id.find('\n'));
    std::map<std::string, int> values;
    std::istringstream lines(run("xdotool getwindowgeometry --shell " + window));
    for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find('='); at != std::string::npos)
            values[line.substr(0, at)] = std::atoi(line.c_str() + at + 1);
    return std::pair{window, QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"])};
}

class ClientProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto& demo = korvane::test::short_demo_site();
        server = new korvane::test::site_server_t({demo.string(), false, true});
        folder = new korvane::test::scratch_dir_t;
        std::filesystem::create_directories(*folder / "home/runtime");
        std::filesystem::permissions(*folder / "home/runtime", std::filesystem::perms::owner_all);
        QSettings profile(QString::fromStdString((*folder / "korvane.conf").string()), QSettings::IniFormat);
        profile.setValue("cloud_base_url", QString("https://127.0.0.1:%1").arg(server->cloud().port));
        profile.setValue("extra_ca_file", QString::fromStdString(server->cloud().ca_file));
        profile.setValue("customer_code", QString::fromStdString(server->cloud().customer_code));
    }
    static void TearDownTestSuite() {
        delete server;
        delete folder;
    }

    static std::map<std::string, std::string> environment() {
        const auto home = *folder / "home";
        return {{"HOME", home.string()},
                {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CACHE_HOME", (home / "cache").string()},
                {"KORVANE_SETTINGS", (*folder / "korvane.conf").string()},
                {"KORVANE_VULKAN_DEVICE", "llvmpipe"},
                // The web engine's renderer runs as root only without its sandbox.
                {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                // The engine frees some of its objects with another size than it made them
                // with; the leaks at exit are reported from libraries unloaded by then, which no
                // suppression by library can name.
                {"ASAN_OPTIONS", "detect_leaks=0:new_delete_type_mismatch=0"}};
    }
    static std::unique_ptr<client_t> launch(const std::string& name,
                                            const std::vector<std::string>& arguments) {
        return std::make_unique<client_t>(*folder / name, environment(), arguments);
    }
    static nlohmann::json demo() {
        std::ifstream in(korvane::test::short_demo_site() / "demo.json");
        return nlohmann::json::parse(in);
    }
    static std::string recording_url() {
        const auto summary = demo();
        return "korvane://open?site=" + summary.at("site_id").get<std::string>() +
               "&session=" + summary.at("recording_id").get<std::string>();
    }
    static QString saved_frame() {
        QSettings profile(QString::fromStdString((*folder / "korvane.conf").string()), QSettings::IniFormat);
        return profile.value("window_frames/Main Window").toString();
    }
    void save(const QImage& image, const std::string& name) {
        image.save(QString::fromStdString(std::string(KORVANE_TEST_BINARY_DIR) + "/" + name + ".png"));
    }
    bool requested(const std::string& path) {
        for (const auto& entry : server->requests())
            if (entry.value("path", "") == path && entry.value("status", nlohmann::json()) == 200)
                return true;
        return false;
    }

    static inline korvane::test::site_server_t* server = nullptr;
    static inline korvane::test::scratch_dir_t* folder = nullptr;
};

TEST_F(ClientProgram, TheDemoSessionOpensFromTheSplashThroughTheDashboardAndCtrlQEndsItOnce) {
    auto client = launch("first", {});
    ASSERT_TRUE(client->started());
    std::optional<std::pair<std::string, QRect>> window;
    ASSERT_TRUE(eventually([&] { return (window = client_window()).has_value(); }, 30s)) << client->output();
    // First launch: the default frame, centred on the 2560 × 1440 screen.
    EXPECT_EQ(window->second, QRect(320, 180, 1920, 1080));
    const QRect frame = window->second;
    const std::string hints = run("xprop -id " + window->first + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 800 by 750"), std::string::npos) << hints;

    // The splash: the light background with the logo in the middle.
    QImage shown;
    ASSERT_TRUE(eventually(
        [&] {
            shown = grab_screen();
            const QPoint middle = frame.center();
            return is_light(shown.pixel(frame.left() + 20, frame.top() + 100)) &&
                   !is_light(shown.pixel(middle.x(), middle.y()));
        },
        20s))
        << client->output();
    save(shown, "client_splash");

    // The demo site's dashboard page: its two input fields, white, over the dark background.
    std::vector<int> fields;
    const int column = frame.left() + 60;
    ASSERT_TRUE(eventually(
        [&] {
            shown = grab_screen();
            fields = white_boxes(shown, column, frame.top(), frame.top() + 500);
            return fields.size() >= 2 && is_dark(shown.pixel(frame.right() - 20, frame.bottom() - 20));
        },
        60s))
        << client->output();
    save(shown, "client_dashboard");
    EXPECT_NE(client->out().find("Entering site Demo site"), std::string::npos);

    // The demo user signs in on the page.
    const auto user =
        nlohmann::json::parse(read_text(korvane::test::short_demo_site() / "sign_in/user.json"));
    const std::string x = std::to_string(column);
    ASSERT_FALSE(run("xdotool mousemove " + x + " " + std::to_string(fields[0]) +
                     " click 1 sleep 0.3 type --delay 10 '" + user.at("email").get<std::string>() +
                     "' && xdotool mousemove " + x + " " + std::to_string(fields[1]) +
                     " click 1 sleep 0.3 type --delay 10 '" + user.at("password").get<std::string>() +
                     "' && xdotool key Return && echo typed")
                     .empty());
    const std::string user_path = "/api/v2/users/" + demo().at("user").at("id").get<std::string>();
    ASSERT_TRUE(eventually([&] { return requested(user_path); }, 30s)) << client->output();

    // A second launch hands the recording's URL over and ends at once.
    {
        auto second = launch("second", {recording_url()});
        ASSERT_EQ(second->wait(30s), std::optional<int>(0)) << second->output();
        EXPECT_EQ(second->out().find("vulkan graphics started"), std::string::npos)
            << "the second launch opens no window";
    }

    // The panorama plays in the player layer: a picture of many colours that moves on.
    const QRect player(frame.left() + 100, frame.top() + 300, frame.width() - 200, frame.height() - 400);
    ASSERT_TRUE(eventually(
        [&] {
            shown = grab_screen();
            return colours(shown, player) >= 50;
        },
        60s))
        << client->output();
    save(shown, "client_player");
    // The clock runs while the first draw builds its pipelines, which on a loaded software driver
    // may outlast the short recording: back to its start by the menu's key, then it moves on.
    ASSERT_FALSE(run("xdotool windowfocus --sync " + window->first +
                     " key ctrl+shift+Left ctrl+shift+Left ctrl+shift+Left && echo sent")
                     .empty());
    std::this_thread::sleep_for(1s);
    shown = grab_screen();
    QImage later;
    ASSERT_TRUE(eventually(
        [&] {
            later = grab_screen();
            return changed_share(shown, later, player) > 0.01;
        },
        20s))
        << "the picture stays still";
    EXPECT_EQ(occurrences(client->out(), "Could not get recording"), 0u) << client->output();

    // Moved and resized, then ended by the Quit command's key: one teardown, exit 0.
    ASSERT_FALSE(run("xdotool windowmove " + window->first + " 100 60 windowsize " + window->first +
                     " 1200 800 && echo moved")
                     .empty());
    ASSERT_TRUE(eventually([&] { return saved_frame() == "100 60 1200 800"; }, 10s))
        << saved_frame().toStdString();
    ASSERT_FALSE(run("xdotool windowfocus --sync " + window->first + " key ctrl+q && echo sent").empty());
    ASSERT_EQ(client->wait(30s), std::optional<int>(0)) << client->output();
    EXPECT_EQ(occurrences(client->out(), "applicationWillTerminate was called"), 1u) << client->output();
    EXPECT_FALSE(client_window().has_value());

    // Everything after the start of capture is in the launch's log file too.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(*folder / "home/ApplicationLogs"))
        log += read_text(entry.path());
    EXPECT_EQ(occurrences(log, "applicationWillTerminate was called"), 1u);
    EXPECT_NE(log.find("Entering site Demo site"), std::string::npos);
}

// What the window manager's close button sends.
std::string close_window(const std::string& window) {
    return run("/usr/bin/python3 -c '"
               "import sys; from Xlib import X, display, protocol\n"
               "d = display.Display(); w = d.create_resource_object(\"window\", int(sys.argv[1]))\n"
               "protocols = d.intern_atom(\"WM_PROTOCOLS\"); delete = d.intern_atom(\"WM_DELETE_WINDOW\")\n"
               "w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols, "
               "data=(32, [delete, X.CurrentTime, 0, 0, 0])), event_mask=X.NoEventMask)\n"
               "d.flush(); print(\"sent\")' " +
               window);
}

TEST_F(ClientProgram, TheNextLaunchOpensAtTheSavedFrameTakesItsTraceSwitchAndEndsOnceHoweverAsked) {
    struct end_case_t {
        const char* name;
        QString frame;
        std::function<bool(client_t&, const std::string& window)> end;
    };
    const std::vector<end_case_t> cases = {
        {"SIGTERM", "150 90 1000 760",
         [](client_t& client, const std::string&) {
             client.signal(SIGTERM);
             return true;
         }},
        // A close sent while the dashboard's web engine starts is now and then not delivered to
        // the window (no close event reaches it): it is sent again, as a user would click again.
        {"the window closed", "40 30 900 800",
         [](client_t& client, const std::string& window) {
             for (int sent = 0; sent < 3; ++sent) {
                 if (close_window(window).empty())
                     return false;
                 if (client.wait(10s))
                     break;
                 std::printf("the client is still running 10 s after the close: sending it again\n");
             }
             return true;
         }},
        // The menu bar's first menu, its fifth item.
        {"the menu bar's Quit command", "60 40 1100 780",
         [](client_t&, const std::string& window) {
             return !run("xdotool windowfocus --sync " + window +
                         " mousemove 96 60 click 1 sleep 1 key Down Down Down Down Down Return && echo "
                         "chosen")
                         .empty();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QSettings profile(QString::fromStdString((*folder / "korvane.conf").string()),
                              QSettings::IniFormat);
            profile.setValue("window_frames/Main Window", c.frame);
        }
        auto client = launch(std::string("saved_frame_") + c.name, {"-t", "DataStore", recording_url()});
        ASSERT_TRUE(client->started());
        std::optional<std::pair<std::string, QRect>> window;
        ASSERT_TRUE(eventually([&] { return (window = client_window()).has_value(); }, 30s))
            << client->output();
        const QStringList parts = c.frame.split(' ');
        EXPECT_EQ(window->second,
                  QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt()));
        EXPECT_NE(client->out().find("setting trace \"DataStore\""), std::string::npos) << client->output();
        // The URL at launch waits for the site, whose session needs a signed-in user first.
        ASSERT_TRUE(eventually(
            [&] { return client->out().find("Entering site Demo site") != std::string::npos; }, 30s))
            << client->output();

        ASSERT_TRUE(c.end(*client, window->first));
        ASSERT_EQ(client->wait(30s), std::optional<int>(0)) << client->output();
        EXPECT_EQ(occurrences(client->out(), "applicationWillTerminate was called"), 1u) << client->output();
        EXPECT_EQ(saved_frame(), c.frame);
    }
}

} // namespace
