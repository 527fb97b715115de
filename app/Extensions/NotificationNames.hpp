#pragma once

// The names of the notifications shared across the application, as posted on the default
// notification centre. The texts are the names on the wire and must stay exactly as they are.

#include <QString>

namespace NotificationNames {

inline const QString toggleTaggingView = QStringLiteral("toggle_tagging_view");
inline const QString togglePlaylistsView = QStringLiteral("toggle_playlists_view");
inline const QString toggleWorldCalibration = QStringLiteral("toggle_world_calibration");
inline const QString toggleRawVideo = QStringLiteral("toggle_raw_video");
inline const QString toggleColorCorrection = QStringLiteral("toggle_color_correction");
inline const QString toggleNoClip = QStringLiteral("toggle_no_clip");
inline const QString toggleCrossfade = QStringLiteral("toggle_crossfade");
inline const QString toggleFPS = QStringLiteral("toggle_fps");
inline const QString togglePTZ = QStringLiteral("toggle_ptz");
inline const QString toggleUserInterfaceMode = QStringLiteral("toggle_user_interface_mode");
inline const QString toggleAllPlayerMarkers = QStringLiteral("toggle_all_player_markers");
inline const QString toggleAllPlayerLabels = QStringLiteral("toggle_all_player_labels");
inline const QString toggleMotionTrails = QStringLiteral("toggle_motion_trails");
inline const QString showUpdateDialog = QStringLiteral("show_update_dialog");
inline const QString versionCheckDoneNotification = QStringLiteral("version_check_done");
inline const QString enterCustomerCode = QStringLiteral("enter_customer_code");
inline const QString changeSite = QStringLiteral("change_site");
inline const QString closeSession = QStringLiteral("close_session");
inline const QString togglePlay = QStringLiteral("toggle_play");
inline const QString stepForward = QStringLiteral("step_forward");
inline const QString stepBackward = QStringLiteral("step_backward");
inline const QString jumpForward = QStringLiteral("jump_forward");
inline const QString jumpBackward = QStringLiteral("jump_backward");
inline const QString toggleSlowmotion = QStringLiteral("toggle_slowmotion");
inline const QString visitWebDashboard = QStringLiteral("visit_web_dashboard");
inline const QString createResumeJoystickTrack = QStringLiteral("create_resume_joystick_track");
inline const QString saveWindowState = QStringLiteral("save_window_state");
inline const QString restoreLastWindowState = QStringLiteral("restore_last_window_state");
inline const QString sourcesUpdated = QStringLiteral("sources_updated");
inline const QString tagShortcutNotification = QStringLiteral("tag_shortcut");

// Plain names of the pages' and the poll's own posts. The poll's token travels in the user
// information under "token" (a post's object is only an identity here).
inline const QString bearerToken = QStringLiteral("korvane_bearer_token");
inline const QString playTag = QStringLiteral("playTag");
// The dashboard page's request for a recording; its user information holds the page's arguments.
inline const QString loadRecording = QStringLiteral("loadRecording");
// A single tap on a player view that its tools did not use; posted with the view as sender.
inline const QString tapEventInPlayerView = QStringLiteral("tapEventInPlayerView");

} // namespace NotificationNames
