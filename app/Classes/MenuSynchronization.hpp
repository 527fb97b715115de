#pragma once

// What the application state asks of the main menu's synchronisation and its requests.

#include <QVariantMap>

class MenuSynchronization {
public:
    virtual ~MenuSynchronization() = default;

    // Brings the menu's items in line with the application's state; once a second.
    virtual void sync_main_menu() = 0;
    virtual void visit_web_dashboard() = 0;
    // The page's request, with its "seconds".
    virtual void play_tag(const QVariantMap& user_info) = 0;
};
