/*
 * Compile-time tables that decide which schema types the typed calls accept and which collection
 * each one addresses. The primary templates answer false, and a specialization admits a type. A
 * call checks its own trait and then builds its path from the collection entry, so an admitted
 * type needs both.
 */
#pragma once

#include "schemas/camera.hpp"
#include "schemas/new_tag.hpp"
#include "schemas/ping.hpp"
#include "schemas/recording.hpp"
#include "schemas/recording_update.hpp"
#include "schemas/source.hpp"
#include "schemas/stream.hpp"
#include "schemas/view.hpp"

#include <type_traits>

namespace korvane {

// The collection path of each service type under the API prefix, and which typed calls admit it.
template <typename T> struct api_collection_t : std::false_type {};

// Each use specializes the template for one type, with the collection's name as a constant. It is
// undefined again after the list.
#define KORVANE_API_COLLECTION(type, text)                                                                   \
    template <> struct api_collection_t<type> : std::true_type { static constexpr const char* path = text; }

KORVANE_API_COLLECTION(schemas::recording_t, "recordings");
// Shares the collection of recording_t, so that an update addresses the recording it changes.
KORVANE_API_COLLECTION(schemas::recording_update_t, "recordings");
KORVANE_API_COLLECTION(schemas::new_tag_t, "tags");
KORVANE_API_COLLECTION(schemas::view_t, "views");
KORVANE_API_COLLECTION(schemas::camera_t, "cameras");
KORVANE_API_COLLECTION(schemas::stream_t, "streams");
KORVANE_API_COLLECTION(schemas::source_t, "sources");

#undef KORVANE_API_COLLECTION

// Unlisted types stay false, which makes a call with them a compile error instead of a failed
// request.
template <typename T> struct is_api_get_object_t : std::false_type {};
template <> struct is_api_get_object_t<schemas::recording_t> : std::true_type {};
template <> struct is_api_get_object_t<schemas::view_t> : std::true_type {};
template <> struct is_api_get_object_t<schemas::source_t> : std::true_type {};

template <typename T> struct is_api_listable_object_t : std::false_type {};
template <> struct is_api_listable_object_t<schemas::camera_t> : std::true_type {};
template <> struct is_api_listable_object_t<schemas::stream_t> : std::true_type {};
template <> struct is_api_listable_object_t<schemas::source_t> : std::true_type {};

// Creating and updating are admitted separately, each through a type of its own.
template <typename T> struct is_api_post_object_t : std::false_type {};
template <> struct is_api_post_object_t<schemas::new_tag_t> : std::true_type {};

template <typename T> struct is_api_update_object_t : std::false_type {};
template <> struct is_api_update_object_t<schemas::recording_update_t> : std::true_type {};

} // namespace korvane
