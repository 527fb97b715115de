#pragma once

// The playlists page beside an open session: its bridge and load state, read by the session
// model's page synchronisation. Main thread only.

#include "app/Classes/SessionPage.hpp"

class Playlists final : public SessionPage {
    Q_OBJECT
public:
    using SessionPage::SessionPage;
};
