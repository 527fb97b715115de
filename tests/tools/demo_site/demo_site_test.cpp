// The client's loaders over the demo site's files: the view descriptions through the view loader
// against the generator's own camera projections, the schemas of every document and data segment,
// and the recording data source against the test site server serving the site.

#include "demo_site_files.hpp"
#include "networking/recording/recording_data_source.hpp"
#include "schemas/camera.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/customer.hpp"
#include "schemas/local_recording.hpp"
#include "schemas/sensor_frame.hpp"
#include "schemas/source.hpp"
#include "schemas/stream.hpp"
#include "schemas/view.hpp"
#include "support/eventually.hpp"
#include "support/site_server.hpp"
#include "transforms/load_perspective.hpp"
#include "transforms/stitching.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Coordinates::PlayerViewTransform;
using korvane::coordinates::Camera;
using korvane::coordinates::Field;
using korvane::coordinates::PanTilt;
using korvane::coordinates::TextureRaw;
using nlohmann::json;

using namespace demo_site_test;

// Finds a camera's entry in the generator's summary by name. The reference stays valid because
// demo() keeps the summary in a static; an unknown name throws and so fails the test.
const json& generator_camera(const std::string& name) {
    for (const json& c : demo().at("cameras"))
        if (c.at("name") == name)
            return c;
    throw std::runtime_error("no camera " + name);
}

// Each pitch point through the client's chain (field, model, camera ray, rectified texture, raw
// texture) lands where the generator drew it, to a tenth of a pixel.
void expect_generator_projections(const char* view_key) {
    const korvane::schemas::view_t v = view(view_key);
    const PlayerViewTransform t = loaded(v);
    // A failed ASSERT leaves only this helper, so the caller still goes on to its next view.
    ASSERT_TRUE(t.has_field_calibration());
    for (std::size_t i = 0; i < v.cameras.size(); ++i) {
        // Matched by name, since the summary's cameras need not stand in the view's order; i
        // remains the index for the transform.
        const json& camera = generator_camera(v.cameras[i].name);
        const float width = camera.at("width").get<float>(), height = camera.at("height").get<float>();
        std::size_t compared = 0;
        for (const json& p : camera.at("reference_points")) {
            // A reference point holds the field position in p[0] and p[1] and the expected raw
            // texture position in p[2] and p[3].
            const Camera ray = t.to<Camera>(Field(glm::vec2(p[0].get<float>(), p[1].get<float>())));
            const TextureRaw raw = t.to<TextureRaw>(t.camera_to_texture(ray, i));
            // Texture positions are fractions of the picture, so both sides are scaled to pixels:
            // at a width of 1000, the tolerance of 0.1 pixel is 0.0001 of the picture.
            EXPECT_NEAR(raw.point.x * width, p[2].get<float>() * width, 0.1f)
                << v.cameras[i].name << " at field " << p[0] << ", " << p[1];
            EXPECT_NEAR(raw.point.y * height, p[3].get<float>() * height, 0.1f)
                << v.cameras[i].name << " at field " << p[0] << ", " << p[1];
            ++compared;
        }
        // Without this an empty or very short list of points would pass unnoticed.
        EXPECT_GE(compared, 20u) << v.cameras[i].name;
    }
}

TEST(DemoSiteViews, TheViewLoaderProjectsThePitchAsTheGeneratorDrewIt) {
    expect_generator_projections("panorama_view_id");
    expect_generator_projections("ptz_view_id");
}

TEST(DemoSiteViews, PanoramaSeamsClipAndCourtMatchTheClientsConventions) {
    const korvane::schemas::view_t v = view("panorama_view_id");
    // Fatal, because the seam checks below rely on it: four cameras side by side have three seams,
    // k = 0 to 2.
    ASSERT_EQ(v.cameras.size(), 4u);
    EXPECT_TRUE(v.is_pano());
    EXPECT_FALSE(v.is_ptz());
    ASSERT_TRUE(v.get_field_size());
    EXPECT_EQ(*v.get_field_size(), glm::vec2(105, 68));
    const PlayerViewTransform t = loaded(v);

    // Each seam's normal points to the side of the next camera, as the client's own crossing of
    // the two image planes does.
    ASSERT_TRUE(v.stitch_seams);
    ASSERT_EQ(v.stitch_seams->size(), 3u);
    for (std::size_t k = 0; k + 1 < v.cameras.size(); ++k) {
        const std::optional<glm::vec3> crossing = Coordinates::cameras_crossfade_direction(
            t.perspective_transform(k), t.perspective_transform(k + 1));
        // The two cameras may yield no direction, and the optional is dereferenced next.
        ASSERT_TRUE(crossing);
        // The seam's normal is brought to unit length first. Against a unit crossing, a product
        // above 0.9 means less than about 26 degrees between them, and a normal pointing to the
        // wrong side gives a negative product.
        EXPECT_GT(glm::dot(glm::normalize((*v.stitch_seams)[k].r), *crossing), 0.9f) << "seam " << k;
    }

    // The top clip lies between the bounds the client works out for itself, so it crops the
    // surround beyond the far touchline and keeps the pitch.
    korvane::schemas::view_t unclipped = v;
    // With the clipping removed from this copy, the loader has to work out its own bounds; v keeps
    // the site's clipping for the comparison.
    unclipped.clipping.reset();
    const PlayerViewTransform::clip_bounds_t own = loaded(unclipped).clip_bounds();
    ASSERT_TRUE(v.clipping && v.clipping->bounds.top);
    // Exact equality, as the loader should take over the given bound as it stands.
    EXPECT_EQ(t.clip_bounds().cylindrical_bounds.top, *v.clipping->bounds.top);
    // Values grow downwards here: a larger top cuts off more of the picture, and it must still lie
    // above the bottom.
    EXPECT_GT(*v.clipping->bounds.top, own.cylindrical_bounds.top);
    EXPECT_LT(*v.clipping->bounds.top, own.cylindrical_bounds.bottom);

    const korvane::schemas::view_t ptz = view("ptz_view_id");
    ASSERT_EQ(ptz.cameras.size(), 1u);
    EXPECT_TRUE(ptz.is_ptz());
}

// Pan and tilt stay within the view state's limits: every camera's picture, and the PTZ camera's
// pose (its picture's centre) above all, and the default view, which the limits leave in place.
TEST(DemoSiteViews, CameraPicturesAndDefaultViewsLieWithinThePanTiltRanges) {
    for (const char* key : {"ptz_view_id", "panorama_view_id"}) {
        SCOPED_TRACE(key);
        PlayerViewTransform t = loaded(view(key));
        // Copied before the viewport, display mode and default view are set on the same transform
        // below.
        const glm::vec2 low = t.view_state().pan_tilt_min, high = t.view_state().pan_tilt_max;
        for (std::size_t i = 0; i < t.camera_count(); ++i)
            for (const float u : {0.0f, 0.5f, 1.0f})
                for (const float v : {0.0f, 0.5f, 1.0f}) {
                    // Nine points for each camera: the corners, the middles of the edges and the
                    // centre. That makes 36 for the panorama and 9 for the PTZ view. The
                    // comparisons are strict, so a point exactly on a limit fails as well.
                    const PanTilt at = t.to<PanTilt>(TextureRaw(i, glm::vec2(u, v)));
                    EXPECT_TRUE(at.x > low.x && at.x < high.x && at.y > low.y && at.y < high.y)
                        << "camera " << i << " at (" << u << ", " << v << ") looks to pan " << at.x
                        << ", tilt " << at.y;
                }
        t.set_viewport(korvane::coordinates::Window(0.0f, 0.0f), {1280, 720}, false);
        t.set_display_mode(Coordinates::DisplayMode::simulated_ptz);
        t.default_view(false);
        const PanTilt home(t.view_state().pan_tilt);
        // If the default view lay outside the limits, constrain would move it; the tolerance
        // covers no more than float rounding.
        const PanTilt kept = t.constrain(home);
        EXPECT_NEAR(kept.x, home.x, 1e-5f);
        EXPECT_NEAR(kept.y, home.y, 1e-5f);
    }
}

TEST(DemoSiteDocuments, EveryDocumentReadsThroughTheSchemas) {
    const json recording = api("recordings/" + demo().at("recording_id").get<std::string>());
    const auto manifest = recording.get<korvane::schemas::local_recording_t>();
    // The four cameras of the panorama and the single PTZ camera make five streams, and the
    // sources, streams and cameras below are counted alike.
    EXPECT_EQ(manifest.video_streams.size(), 5u);
    // Fatal, since the first view is indexed next; it is the panorama, with its four cameras.
    ASSERT_EQ(manifest.views.size(), 2u);
    EXPECT_EQ(manifest.views[0].cameras.size(), 4u);
    EXPECT_TRUE(manifest.views[0].has_color_correction);
    ASSERT_EQ(manifest.tracking_streams.size(), 1u);
    EXPECT_EQ(manifest.tracking_streams[0].kind,
              korvane::schemas::recording_t::tracking_stream_t::kind_t::sensor);
    EXPECT_EQ(manifest.audio_streams.size(), 1u);
    EXPECT_EQ(manifest.tags.size(), 3u);

    // Reading each list into its schema type is itself part of the check: an entry that makes the
    // conversion throw fails the test.
    EXPECT_EQ(api("sources").get<std::vector<korvane::schemas::source_t>>().size(), 5u);
    EXPECT_EQ(api("streams").get<std::vector<korvane::schemas::stream_t>>().size(), 5u);
    EXPECT_EQ(api("cameras").get<std::vector<korvane::schemas::camera_t>>().size(), 5u);
    // The customer's document lies in the cloud tree, outside the folder api() reads from, so its
    // path is built here. payload() still requires the same successful envelope.
    const auto customer = payload(demo_dir() / "cloud/api/v2/customers" /
                                  (demo().at("customer_code").get<std::string>() + ".json"))
                              .get<korvane::schemas::customer_t>();
    ASSERT_EQ(customer.sites.size(), 1u);
    EXPECT_EQ(std::string(customer.sites[0].id), demo().at("site_id").get<std::string>());
}

TEST(DemoSiteDocuments, TrackingAndColourSegmentsCoverTheRecordingAt25Hz) {
    const int segments = demo().at("segments"), fps = demo().at("fps");
    // Frames in one tracking segment: 25 a second over 2 s would be 50.
    const int per_segment = fps * demo().at("segment_seconds").get<int>();
    // Counts on across the segments and is never reset, so a gap or an overlap where two files
    // meet shows up as a wrong timestamp.
    long long expected = 0;
    for (int s = 0; s < segments; ++s) {
        const fs::path tracking = data_segment(demo().at("tracking_stream"), s);
        const auto frames = read(tracking).get<std::vector<korvane::schemas::sensor_frame_t>>();
        ASSERT_EQ(frames.size(), std::size_t(per_segment)) << tracking;
        for (const auto& frame : frames) {
            // Milliseconds from the start of the recording, in whole numbers: at 25 frames a
            // second, frame 26 is due at 26 * 1000 / 25 = 1040.
            EXPECT_EQ(frame.timestamp.count(), expected * 1000 / fps);
            ++expected;
            ASSERT_EQ(frame.items.size(), 23u);
        }
        const fs::path colour = data_segment(demo().at("color_stream"), s);
        const auto calibrations = read(colour).get<std::vector<korvane::schemas::color_calibration_t>>();
        ASSERT_EQ(calibrations.size(), 2u) << colour;
        // Checked before the dereference below, which expects four alphas, as many as the panorama
        // has cameras.
        ASSERT_TRUE(calibrations[0].alphas);
        EXPECT_EQ(calibrations[0].alphas->size(), 4u);
    }
}

TEST(DemoSiteServed, TheRecordingDataSourceReadsEveryStreamOverTheSiteServer) {
    // Declared before the data source, so it is destroyed after it and can answer for as long as
    // the source exists.
    korvane::test::site_server_t server({.data_dir = demo_dir().string()});
    const json recording = api("recordings/" + demo().at("recording_id").get<std::string>());
    korvane::recording_data_source_t::config_t config;
    config.manifest = recording.get<korvane::schemas::local_recording_t>();
    korvane::recording_data_source_t source(std::move(config));
    source.connect(korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                            std::to_string(server.port())));
    using wait_t = korvane::recording_data_source_t::playlist_wait_t;
    // The playlists are read while the test polls. The segment counts below mean something only
    // once every stream's playlist is in, so a time-out ends the test here.
    ASSERT_TRUE(
        korvane::test::eventually([&] { return source.is_initial_playlist_read_done(wait_t::all_streams); }));
    const std::size_t segments = demo().at("segments");
    // Goes through all the cameras and not just those of one view, as the wait above covered all
    // streams.
    for (const json& camera : demo().at("cameras"))
        EXPECT_EQ(source.segment_provider(camera.at("name")).count(), segments) << camera.at("name");

    source.set_download_streams_for_view(0, korvane::video_source_t::view_streams, true);
    source.set_download_radius(4);
    // With segments of 2 s, the time 3.0 falls into segment 1, which covers 2 s to 4 s and is the
    // one loaded below.
    source.set_download_around_time(3.0f);
    auto cam3 = source.segment_provider("cam3");
    // Downloading goes on in the background, so the segment is loaded only after its metadata
    // reports it available.
    ASSERT_TRUE(korvane::test::eventually([&] { return cam3.metadata(1).is_available; }));
    const auto loaded = cam3.load(1);
    // load() may hold something other than data; the check keeps std::get from throwing.
    ASSERT_TRUE(std::holds_alternative<korvane::schemas::segment_data_t>(loaded));
    // Compares sizes only: the segment arrived in full, neither cut short nor with anything added.
    EXPECT_EQ(std::get<korvane::schemas::segment_data_t>(loaded)->size(),
              fs::file_size(segment("cam3_001.mp4")));

    const auto sensors = source.sensor_streams_for_view(0);
    // An empty list would let the loop below pass without checking a provider.
    ASSERT_FALSE(sensors.empty());
    for (const auto& sensor : sensors)
        EXPECT_EQ(sensor.provider.count(), segments) << sensor.provider.stream_name;
    // The server's record of what the client asked for. An entry with status 400 fails the test
    // and shows its target with the reason, or an empty reason if the entry has none.
    for (const json& entry : server.requests())
        EXPECT_NE(entry.at("status"), 400) << entry.at("target") << ": " << entry.value("reason", "");
    // Stopped while the server is still up; the requests have been examined by then.
    source.stop();
}

} // namespace
