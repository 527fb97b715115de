#pragma once

// Who uses the application in this run: the signed-in user's id (from the dashboard page's user
// message), the users seen on this machine (the "users" setting: id -> {"email", "name"}), and
// an identifier of the run. Readable from any thread.

#include "platform/foundation/settings_store.hpp"
#include "schemas/uuid.hpp"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class GlobalData {
public:
    // Made on first use over the shared settings.
    static GlobalData& sharedInstance();

    explicit GlobalData(std::shared_ptr<platform::settings_store_t> settings);
    GlobalData(const GlobalData&) = delete;
    GlobalData& operator=(const GlobalData&) = delete;

    // Takes "user" -> "id", "email", "name" of the message; without an id the user id becomes
    // none and nothing is stored.
    void setUser(const QVariantMap& message);
    std::optional<QString> getUserId() const;
    // The stored name of the current user; none before setUser in this run.
    std::optional<QString> getUserName() const;
    const korvane::schemas::uuid_t& runId() const { return _run_id; }

    static QString documentDir();
    static QString documentPath(const QString& name);
    // The JSON value in the file; none when it is missing or no JSON.
    static std::optional<QVariant> loadJSON(const QString& path);

    static constexpr const char* usersKey = "users";

private:
    std::shared_ptr<platform::settings_store_t> _settings;
    const korvane::schemas::uuid_t _run_id;
    mutable std::mutex _mutex;
    std::optional<QString> _user_id;
};
