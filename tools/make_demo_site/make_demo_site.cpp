// Writes a demo site: a calibrated synthetic recording of four fixed cameras and a PTZ camera
// around a pitch, its tracking and colour data, the views that describe the cameras, and the
// site's API documents, all from the same scene. See README.md beside this file.

#include "scene.hpp"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The scene's maths is on std::array, which argument lookup does not search.
using demo::operator*;
using demo::operator+;
using demo::operator-;

// The encoders' frame rate, the times asked of the paths and the tracking timestamps are all
// derived from this. A frame lasts 1000 / 25 = 40 ms exactly; a rate that does not divide 1000
// would make the integer timestamps in tracking_frame round down.
constexpr int fps = 25;
// Key frame spacing, ffmpeg's cutting, the JSON segments and the playlists share this length. They
// must agree, because a player pairs segment number s of one stream with segment s of the others
// by time.
constexpr int segment_seconds = 2;
// One picture pixel is 5 cm of ground. Line widths and text sizes below are given in pixels, so
// changing this changes how thick they look on the field.
constexpr double pixels_per_metre = 20.0;
constexpr double margin = 6.0; // metres of grass around the pitch in the top-down picture

// Fixed ids, so that separate runs produce documents with the same names and cross references.
// Their last group starts with 0, which keeps them apart from numbered_id's, whose last group
// starts with a letter.
const char* const recording_id = "d3e0a000-0000-4000-8000-000000000001";
const char* const pano_view_id = "d3e0a000-0000-4000-8000-000000000002";
const char* const ptz_view_id = "d3e0a000-0000-4000-8000-000000000003";
const char* const customer_id = "d3e0a000-0000-4000-8000-000000000004";
const char* const site_id = "d3e0a000-0000-4000-8000-000000000005";
const char* const user_id = "d3e0a000-0000-4000-8000-000000000006";
const char* const tracking_id = "d3e0a000-0000-4000-8000-000000000007";
const char* const audio_id = "d3e0a000-0000-4000-8000-000000000008";
const char* const court_id = "d3e0a000-0000-4000-8000-000000000009";
const char* const playlist_id = "d3e0a000-0000-4000-8000-00000000000a";
const char* const tracking_stream = "tracking";

// The last group is twelve hexadecimal digits: a kind letter and eleven decimal ones.
std::string numbered_id(const char* kind, int i) {
    // The result has 24 fixed characters and 12 more, 36 in all, plus the terminating null. For
    // kind "c" and i = 2 the last group is c00000000002; kind must stay a single letter for the id
    // to keep its shape.
    char text[40];
    std::snprintf(text, sizeof text, "d3e0a000-0000-4000-8000-%s%011d", kind, i);
    return text;
}

// The name serves as playlist key and as segment file prefix, and a reader can build it from the
// view's id. It is 36 + 18 = 54 characters long, which matters for the buffer in segment_list.
std::string color_stream() {
    return std::string(pano_view_id) + "_color_calibration";
}

struct options_t {
    fs::path out;
    bool short_run = false;
    bool no_media = false;
    std::uint32_t seed = 1;
    std::string customer_code = "DEMO2026";
    std::string user_email = "demo@demo.invalid";
    // With a virtual camera, out is the picture of the scene through it.
    fs::path render_camera;
};

// Exits with status 2 for a bad command line, while main returns 1 when the work itself fails. As
// it never returns, parse can call it in the middle of an expression without a value to give back.
[[noreturn]] void usage(const std::string& why) {
    std::cerr
        << "make_demo_site: " << why << "\n"
        << "usage: make_demo_site DIR [--short] [--seed N] [--customer CODE] [--user EMAIL] [--no-media]\n"
        << "       make_demo_site --render CAMERA.json OUT.pam [--seed N]\n";
    std::exit(2);
}

// One pass over the arguments, with options and the output path in any order. A repeated option
// replaces the earlier value; a second path is refused.
options_t parse(int argc, char** argv) {
    options_t o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(a + " needs a value");
            // Moves the loop's own index, captured by reference, so the value is not looked at
            // again as an option or as the output path. It is therefore called just once for an
            // option.
            return argv[++i];
        };
        if (a == "--short")
            o.short_run = true;
        else if (a == "--no-media")
            o.no_media = true;
        else if (a == "--render")
            o.render_camera = value();
        else if (a == "--seed") {
            const std::string v = value();
            char* end = nullptr;
            errno = 0;
            const unsigned long seed = std::strtoul(v.c_str(), &end, 10);
            // An empty value leaves *end at the null and so needs its own test. *end refuses
            // trailing text such as "12x", errno a number too large for unsigned long, and the
            // last test one that the cast to 32 bits would cut, such as 4294967296.
            if (v.empty() || *end || errno || seed > 0xffffffffUL)
                usage("--seed takes a number below 2^32");
            o.seed = std::uint32_t(seed);
        } else if (a == "--customer") {
            o.customer_code = value();
            // The code becomes a file name in write_site, so letters and digits alone keep it a
            // single path component.
            bool ok = o.customer_code.size() == 8;
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold for bytes above 127.
            for (char c : o.customer_code)
                ok = ok && std::isalnum(static_cast<unsigned char>(c));
            if (!ok)
                usage("the customer code is 8 letters or digits");
        } else if (a == "--user") {
            o.user_email = value();
            const std::size_t at = o.user_email.find('@');
            // Checks the rough form only: at least one character on each side of the first @, and
            // at most 254 in all. The loop below then refuses spaces, control characters, quotes
            // and backslashes.
            bool ok = o.user_email.size() <= 254 && at != std::string::npos && at > 0 &&
                      at + 1 < o.user_email.size();
            for (char c : o.user_email)
                ok = ok && std::isgraph(static_cast<unsigned char>(c)) && c != '"' && c != '\\';
            if (!ok)
                usage("the user is an email address");
        } else if (!a.empty() && a[0] == '-')
            usage("unknown option " + a);
        else if (o.out.empty())
            o.out = a;
        else
            usage("one output folder only");
    }
    // Both modes need a path here: a folder for a site, a picture file for --render. The message
    // depends on which mode was asked for.
    if (o.out.empty())
        usage(o.render_camera.empty() ? "no output folder" : "no output picture");
    return o;
}

void write_json(const fs::path& path, const json& value) {
    // Parent folders are made on demand, so callers may write documents in any order without
    // preparing the tree.
    fs::create_directories(path.parent_path());
    std::ofstream f(path);
    f << value.dump(2) << "\n";
    // A failed open is also caught here, because the stream stays in its failed state and ignores
    // the output in between.
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

// An API document as the service answers it: the payload inside its success envelope.
void write_api(const fs::path& path, const json& payload) {
    write_json(path, {{"_meta", {{"status", "SUCCESS"}}}, {"json", payload}});
}

// --- JSON forms of the client's geometry -------------------------------------------------

json mat3_json(const demo::mat3& m) {
    // Flat and column-major, as the view description stores matrices.
    json j = json::array();
    // The column is the outer loop, so the order is m[0][0], m[1][0], m[2][0], m[0][1] and so on.
    // Swapping the loops would give the reader the transposed matrix, which for a rotation is its
    // inverse.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            j.push_back(m[r][c]);
    return j;
}

json vec_json(demo::vec3 v) {
    return json::array({v.x, v.y, v.z});
}

json lens_json(const demo::lens_t& l) {
    return {{"k1", l.k1}, {"k2", l.k2},       {"p1", 0.0},          {"p2", 0.0}, {"cx", l.cx},
            {"cy", l.cy}, {"scale", l.scale}, {"aspect", l.aspect}, {"kind", 0}};
}

// A model point X goes to rotation * X + translation in the panorama's camera frame. After
// division by depth, fx and fy scale it to texture units, where 0.5 is the middle of the picture.
struct pano_t {
    demo::mat3 rotation;
    demo::vec3 translation;
    double fx = 0, fy = 0;
};

// The view's virtual pinhole: at the cameras' shared centre, looking along the middle of them.
pano_t panorama_of(const std::vector<const demo::camera_t*>& cameras) {
    // The first camera supplies position, focal length and picture size for the whole view. The
    // list must not be empty, and its cameras must share these values for the panorama to fit them
    // all.
    demo::camera_t middle = *cameras.front();
    double tilt = 0;
    for (const demo::camera_t* c : cameras)
        tilt += c->tilt;
    // The tilt is averaged but the heading is set to 0, so a view is centred only when its cameras
    // spread evenly about heading 0.
    middle.yaw = 0;
    middle.tilt = tilt / double(cameras.size());
    pano_t p;
    p.rotation = middle.rotation();
    // With t = -R * C, a point X maps to R * (X - C), which puts the shared centre C at the origin
    // of the camera frame.
    p.translation = -1.0 * (p.rotation * middle.position);
    // Panorama texture units: the stripes side by side at the cameras' own scale.
    p.fx = middle.focal / (double(middle.width) * double(cameras.size()));
    // The height is not multiplied by the number of cameras, since the stripes lie side by side
    // and each is as tall as the panorama.
    p.fy = middle.focal / double(middle.height);
    return p;
}

// Camera texture (u, v, 1) to the camera's stripe of the panorama texture.
demo::mat3 stripe_projection(const demo::camera_t& c, const pano_t& p, int index, int count) {
    // Maps a point in the panorama's camera frame to panorama texture, with the optical axis at
    // (0.5, 0.5). The result is homogeneous, so a reader divides by its third component.
    const demo::mat3 to_texture{{{p.fx, 0, 0.5}, {0, p.fy, 0.5}, {0, 0, 1}}};
    // Stretches the camera's own stripe to 0..1: u becomes count * u - index. With four cameras
    // and index 2, u = 0.5 gives 0 and u = 0.75 gives 1.
    const demo::mat3 to_stripe{{{double(count), 0, -double(index)}, {0, 1, 0}, {0, 0, 1}}};
    // Read from right to left: texture to ray, ray to model axes, model axes to the panorama's
    // frame, then to texture and stripe. The transpose is the rotation's inverse. No translation
    // appears, which holds only because the cameras stand at one point; otherwise the mapping
    // would depend on distance.
    return to_stripe * to_texture * p.rotation * demo::transpose(c.rotation()) * c.texture_to_ray();
}

json perspective_json(const pano_t& p) {
    return {{"rotation", mat3_json(p.rotation)},
            {"translation", vec_json(p.translation)},
            {"fx", p.fx},
            {"fy", p.fy}};
}

json camera_json(const demo::camera_t& c, const pano_t& p, int index, int count) {
    return {{"id", numbered_id("c", index)},
            {"name", c.name},
            {"projection", mat3_json(stripe_projection(c, p, index, count))},
            {"is_ptz", c.is_ptz},
            {"lens", lens_json(c.lens)},
            {"width", c.width},
            {"height", c.height},
            {"has_clut", false}};
}

json court_json() {
    return {{"id", court_id},
            {"name", "Demo pitch"},
            {"is_orientation_landscape", true},
            {"field_size", json::array({demo::pitch_length, demo::pitch_width})}};
}

// Seam k between camera k and k + 1: the vertical plane through the shared centre halfway
// between their headings, its normal towards camera k + 1, in the panorama's camera frame.
json seams_json(const std::vector<const demo::camera_t*>& cameras, const pano_t& p) {
    // A view of n cameras has n - 1 seams. The cameras must come in order of increasing heading,
    // or the normals would not point towards camera k + 1.
    json seams = json::array();
    for (std::size_t k = 0; k + 1 < cameras.size(); ++k) {
        // Headings of 10 and 30 degrees give a seam at 20 degrees and the normal (0.940, -0.342,
        // 0) in model axes. The rotation below then brings it into the panorama's frame, where a
        // point's side of the seam is the sign of a dot product.
        const double yaw = (cameras[k]->yaw + cameras[k + 1]->yaw) / 2.0 * M_PI / 180.0;
        const demo::vec3 normal = p.rotation * demo::vec3{std::cos(yaw), -std::sin(yaw), 0.0};
        seams.push_back({{"r", vec_json(normal)}, {"Q", nullptr}, {"s", 0.0}, {"margin", 0.02}});
    }
    return seams;
}

// Serves both the panorama and the PTZ view. With a single camera there is nothing to join or
// crop, so seams and clipping are null and clip_top is ignored.
json view_json(const std::string& id, const std::string& name,
               const std::vector<const demo::camera_t*>& cameras, double clip_top) {
    const pano_t p = panorama_of(cameras);
    json streams = json::array(), list = json::array(), row = json::array();
    // Stream names, camera entries and layout row are filled in step. The row holds positions in
    // the camera list, and the same position picks the camera's stripe, so reordering one list
    // alone would mix up the pictures.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        streams.push_back(cameras[i]->name);
        list.push_back(camera_json(*cameras[i], p, int(i), int(cameras.size())));
        row.push_back(i);
    }
    json clipping = nullptr;
    if (cameras.size() > 1)
        clipping = {
            {"bounds", {{"top", clip_top}, {"bottom", nullptr}, {"left", nullptr}, {"right", nullptr}}},
            {"top_type", "cylindrical"},
            {"bottom_type", "cylindrical"},
            {"background", json::array({0.1, 0.12, 0.15})}};
    // The icon's y is given in pitch widths from the centre: multiplied by the width, it is half
    // the pitch plus 22 m on the negative side. The one row is wrapped in json::array so that rows
    // stays a list of lists.
    return {{"id", id},
            {"name", name},
            {"streams", streams},
            {"cameras", list},
            {"perspective", perspective_json(p)},
            {"raw_layout", {{"rows", json::array({row})}}},
            {"preview_stream", nullptr},
            {"stitch_planes", nullptr},
            {"stitch_seams", cameras.size() > 1 ? seams_json(cameras, p) : json(nullptr)},
            {"clipping", clipping},
            {"court", court_json()},
            {"icon", {{"x", 0.0}, {"y", -0.5 - 22.0 / demo::pitch_width}, {"angle", 0.0}}}};
}

// --- the scene's data ----------------------------------------------------------------------

const char* const team_hex[] = {"#dc2828", "#2846e6"};

// Asks the paths for the same time, frame / fps, as render_and_encode does for the picture, so the
// data and the video show the same positions. Frame 50 is at t = 2.0 s and gets Timestamp 2000.
json tracking_frame(const demo::paths_t& paths, int frame) {
    const double t = double(frame) / fps;
    json items = json::array();
    for (const demo::item_t& item : paths.at(t)) {
        // Id 0 is the ball. It must be handled before the player entry, which reads the team and
        // number and indexes team_hex by team - 1.
        if (item.id == 0) {
            items.push_back({{"id", 0},
                             {"is_ball", true},
                             {"x", item.x},
                             {"y", item.y},
                             {"z", 0.0},
                             {"speed", item.speed}});
            continue;
        }
        // Players' ids are written as strings while the ball's is a number. Teams count from 1,
        // hence the - 1, and shirt number 1 alone gets role 0.
        items.push_back({{"id", std::to_string(item.id)},
                         {"teamnr", item.team},
                         {"name", (item.team == 1 ? "Home " : "Away ") + std::to_string(item.number)},
                         {"primary_color", team_hex[item.team - 1]},
                         {"player_role", item.number == 1 ? 0 : 1},
                         {"is_ball", false},
                         {"x", item.x},
                         {"y", item.y},
                         {"z", 0.0},
                         {"speed", item.speed}});
    }
    // Milliseconds from the recording's start, as the service counts them.
    return {{"Timestamp", frame * 1000 / fps}, {"Items", items}};
}

// One entry a second, with its time in milliseconds from the recording's start. Entry i of alphas
// and betas belongs to the i-th fixed camera, so the count must be the panorama's, without the PTZ
// camera.
json color_calibration(int second, int cameras) {
    // Neutral gains and offsets: the cameras see the same colours.
    json alphas = json::array(), betas = json::array();
    for (int i = 0; i < cameras; ++i) {
        alphas.push_back(json::array({1.0, 1.0, 1.0}));
        betas.push_back(json::array({0.0, 0.0, 0.0}));
    }
    return {{"timestamp", second * 1000},
            {"algorithm", "gain_offset"},
            {"colorspace", "rgb"},
            {"alphas", alphas},
            {"betas", betas}};
}

// --- rendering ------------------------------------------------------------------------------

// Field metres to top-down picture coordinates (pixel centres at whole numbers).
cv::Point2d topdown(double x, double y) {
    // The field's y grows upwards and the picture's downwards, so y is subtracted. With pixel
    // centres at whole numbers the picture's left edge is at -0.5: the goal line at x =
    // -pitch_length / 2 lands at 6 * 20 - 0.5 = 119.5, on the border between pixels 119 and 120.
    return {(x + demo::pitch_length / 2 + margin) * pixels_per_metre - 0.5,
            (demo::pitch_width / 2 + margin - y) * pixels_per_metre - 0.5};
}

// OpenCV's count of fractional bits in drawing coordinates. The factor 16 in both fixed functions
// is 1 << 4 and must change along with it, or shapes would be drawn at the wrong place and scale.
constexpr int shift = 4;
cv::Point fixed(cv::Point2d p) {
    return {int(std::lround(p.x * 16)), int(std::lround(p.y * 16))};
}
// For lengths in metres, while the overload above takes a point already in picture pixels. 0.2 m
// becomes 0.2 * 20 * 16 = 64 sixteenths, a radius of 4 pixels; a length needs no half-pixel
// offset.
int fixed(double metres) {
    return int(std::lround(metres * pixels_per_metre * 16));
}

// Ends are in field metres, but width is in whole pixels and is not affected by shift. The default
// of 3 is 15 cm on the ground.
void line(cv::Mat& m, double x0, double y0, double x1, double y1, const cv::Scalar& colour, int width = 3) {
    cv::line(m, fixed(topdown(x0, y0)), fixed(topdown(x1, y1)), colour, width, cv::LINE_AA, shift);
}

// Negating the angles reverses their order, so -to comes first: 0 to 90 becomes -90 to 0. Callers
// give from no greater than to.
void arc(cv::Mat& m, double x, double y, double r, double from, double to, const cv::Scalar& colour) {
    // Degrees counter-clockwise on the field, which is clockwise in the picture (y flips).
    cv::ellipse(m, fixed(topdown(x, y)), cv::Size(fixed(r), fixed(r)), 0, -to, -from, colour, 3, cv::LINE_AA,
                shift);
}

void centred_text(cv::Mat& m, const std::string& text, cv::Point2d at, double scale, const cv::Scalar& colour,
                  int thickness) {
    int base = 0;
    // putText places text by the left end of its baseline, so the measured size moves that point
    // half the width left and half the height down. getTextSize insists on returning the part
    // below the baseline, which the centring leaves out.
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
    cv::putText(
        m, text,
        cv::Point(int(std::lround(at.x - size.width / 2.0)), int(std::lround(at.y + size.height / 2.0))),
        cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

// BGR colours.
const cv::Scalar grass_a(52, 140, 58), grass_b(60, 156, 68), white(240, 240, 240), surround(40, 38, 34);

// Paint order matters: grass, then the grid, then the white markings on top. The result holds no
// players or ball, so one copy can serve as the background of all frames.
cv::Mat pitch_picture() {
    const int w = int(std::lround((demo::pitch_length + 2 * margin) * pixels_per_metre));
    const int h = int(std::lround((demo::pitch_width + 2 * margin) * pixels_per_metre));
    cv::Mat m(h, w, CV_8UC3, grass_a);
    const double L = demo::pitch_length / 2, W = demo::pitch_width / 2;
    // Mowing stripes across the length.
    for (int k = 0; k < 20; ++k) {
        // Twenty equal stripes run from goal line to goal line and over the margins at the top and
        // bottom. The margins behind the goals keep the plain fill.
        const double x0 = -L + k * demo::pitch_length / 20;
        cv::rectangle(m, fixed(topdown(x0, W + margin)),
                      fixed(topdown(x0 + demo::pitch_length / 20, -W - margin)), k % 2 ? grass_b : grass_a,
                      cv::FILLED, cv::LINE_8, shift);
    }
    // A faint 5-m grid from the pitch's corner with a number in every tile.
    const cv::Scalar faint(0, 14, 6);
    // The grid is drawn on black and added to the grass in one go, so it only brightens. Where a
    // line crosses a number the later one replaces the earlier, and the two do not add up.
    cv::Mat grid(m.size(), m.type(), cv::Scalar(0, 0, 0));
    int tile = 0;
    for (double y = W; y > -W; y -= 5)
        for (double x = -L; x < L; x += 5) {
            // Numbers count from 0 along each row, starting at the top left. The max keeps the
            // number of a low last row at least 1.5 m above the bottom line, where it would
            // otherwise slide towards the margin.
            centred_text(grid, std::to_string(tile++), topdown(x + 2.5, std::max(y - 2.5, -W + 1.5)), 0.9,
                         faint * 1.5, 2);
        }
    for (double x = -L; x <= L; x += 5)
        line(grid, x, -W, x, W, faint, 1);
    for (double y = -W; y <= W; y += 5)
        line(grid, -L, y, L, y, faint, 1);
    // OpenCV's addition saturates at 255 per channel. A grid line turns grass_a from (52, 140, 58)
    // into (52, 154, 64).
    m += grid;
    // Markings.
    line(m, -L, -W, L, -W, white);
    line(m, -L, W, L, W, white);
    line(m, -L, -W, -L, W, white);
    line(m, L, -W, L, W, white);
    line(m, 0, -W, 0, W, white);
    arc(m, 0, 0, 9.15, 0, 360, white);
    cv::circle(m, fixed(topdown(0, 0)), fixed(0.2), white, cv::FILLED, cv::LINE_AA, shift);
    for (int side = -1; side <= 1; side += 2) {
        // g is the goal line's x and side its sign, so g - side * d lies d metres inside the pitch
        // at both ends, and g + side * d behind the line.
        const double g = side * L;
        const double box = 40.32 / 2, area = 18.32 / 2;
        line(m, g, -box, g - side * 16.5, -box, white);
        line(m, g, box, g - side * 16.5, box, white);
        line(m, g - side * 16.5, -box, g - side * 16.5, box, white);
        line(m, g, -area, g - side * 5.5, -area, white);
        line(m, g, area, g - side * 5.5, area, white);
        line(m, g - side * 5.5, -area, g - side * 5.5, area, white);
        cv::circle(m, fixed(topdown(g - side * 11, 0)), fixed(0.2), white, cv::FILLED, cv::LINE_AA, shift);
        // The arc outside the penalty area: 9.15 m from the spot, beyond 16.5 m from the line.
        const double half = std::acos(5.5 / 9.15) * 180 / M_PI;
        // The left arc opens towards angle 0 and the right one towards 180. half is acos(5.5 /
        // 9.15), about 53 degrees, so they run from -53 to 53 and from 127 to 233.
        if (side < 0)
            arc(m, g + 11, 0, 9.15, -half, half, white);
        else
            arc(m, g - 11, 0, 9.15, 180 - half, 180 + half, white);
        // Goal posts behind the line.
        line(m, g, -3.66, g + side * 1.5, -3.66, white);
        line(m, g, 3.66, g + side * 1.5, 3.66, white);
        line(m, g + side * 1.5, -3.66, g + side * 1.5, 3.66, white);
    }
    // Each quarter circle covers the quadrant that opens into the pitch from its corner: up and to
    // the right from the bottom left one, for example.
    arc(m, -L, -W, 1, 0, 90, white);
    arc(m, -L, W, 1, 270, 360, white);
    arc(m, L, -W, 1, 90, 180, white);
    arc(m, L, W, 1, 180, 270, white);
    return m;
}

// Items are painted in list order, so a later one covers an earlier one where they overlap. The
// colours are stored as red, green, blue and are reversed here for OpenCV's BGR pictures.
void draw_items(cv::Mat& m, const std::vector<demo::item_t>& items) {
    for (const demo::item_t& item : items) {
        const cv::Point2d at = topdown(item.x, item.y);
        // The ball is drawn and skipped before the lines that use a team and a shirt number.
        if (item.id == 0) {
            cv::circle(m, fixed(at), fixed(demo::ball_radius),
                       cv::Scalar(demo::ball_rgb[2], demo::ball_rgb[1], demo::ball_rgb[0]), cv::FILLED,
                       cv::LINE_AA, shift);
            continue;
        }
        const auto& rgb = demo::team_rgb[item.team - 1];
        cv::circle(m, fixed(at), fixed(demo::player_radius), cv::Scalar(rgb[2], rgb[1], rgb[0]), cv::FILLED,
                   cv::LINE_AA, shift);
        centred_text(m, std::to_string(item.number), at, 0.55, cv::Scalar(20, 20, 20), 2);
    }
}

// For each output pixel, where in the top-down picture the ground point it sees lies (far off
// the picture above the horizon); `ground_at` takes the pixel's centre.
template <class F> std::pair<cv::Mat, cv::Mat> ground_map(int width, int height, F ground_at) {
    cv::Mat mx(height, width, CV_32FC1), my(height, width, CV_32FC1);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            double x = 0, y = 0;
            // The default lies far outside the top-down picture, so remap fills such pixels with
            // the border colour.
            float px = -1e5f, py = -1e5f;
            if (ground_at(col + 0.5, row + 0.5, x, y)) {
                const cv::Point2d p = topdown(x, y);
                // Close to the horizon the ground point runs off to huge distances. The bound
                // leaves those pixels at the default, and so does a coordinate that is not a
                // number, since its comparison is false.
                if (std::abs(p.x) < 1e5 && std::abs(p.y) < 1e5) {
                    px = float(p.x);
                    py = float(p.y);
                }
            }
            mx.at<float>(row, col) = px;
            my.at<float>(row, col) = py;
        }
    return {mx, my};
}

// A camera's map, worked out once and kept in the fixed-point form that remaps fastest.
std::pair<cv::Mat, cv::Mat> ground_maps(const demo::camera_t& c) {
    // The camera works in texture units, so the pixel's centre is divided by the picture's size
    // before ground_at sees it.
    const auto [mx, my] = ground_map(c.width, c.height, [&](double col, double row, double& x, double& y) {
        return c.ground_at({col / c.width, row / c.height}, x, y);
    });
    cv::Mat fixed_xy, fixed_fraction;
    // The first map holds whole pixel positions as 16-bit pairs and the second the fractions for
    // interpolation; remap needs both. The far-off default of -100000 is clamped to -32768, which
    // still lies outside the picture.
    cv::convertMaps(mx, my, fixed_xy, fixed_fraction, CV_16SC2);
    return {fixed_xy, fixed_fraction};
}

// --- encoding -------------------------------------------------------------------------------

struct child_t {
    pid_t pid = -1;
    int input = -1;
};

// Starts args[0], looked up in PATH, and returns without waiting for it. The caller owns the child
// and the write end of its pipe, and must pass them to finish or close and wait itself.
child_t spawn(const std::vector<std::string>& args, bool with_input) {
    int fds[2] = {-1, -1};
    // Close-on-exec, so that later encoders do not hold earlier encoders' inputs open.
    if (with_input && pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // dup2 makes the pipe's read end standard input, and the new descriptor does not inherit
    // close-on-exec. The child's copy of the write end has to go, or it would never see the end of
    // its input.
    if (pid == 0) {
        if (with_input) {
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
        }
        // The pointers refer to the strings in args, which stay alive until exec replaces the
        // process. execvp needs the null pointer after the last one.
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Comes back only on failure. _exit then leaves without running exit handlers or flushing
        // buffers copied from the parent; 127 is the shell's status for a command not found, and
        // finish turns it into an exception.
        execvp(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    // The parent must not keep the read end: with it open, writing to an encoder that has ended
    // would fill the pipe and then block for good.
    if (with_input)
        close(fds[0]);
    return {pid, with_input ? fds[1] : -1};
}

void finish(child_t& child, const std::string& what) {
    // Closing comes before waiting, because the end of input is what tells an encoder to write its
    // last frames and exit. The other way round, both processes would wait for each other. A child
    // without input has -1 here.
    if (child.input >= 0)
        close(child.input);
    child.input = -1;
    int status = 0;
    // A signal may interrupt the wait before the child has ended, so the call is repeated in that
    // case alone.
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as failed too, since its exit status means nothing then.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(what + " failed");
}

void write_all(int fd, const unsigned char* data, std::size_t size) {
    // A pipe may take fewer bytes than offered, since a frame is usually larger than its buffer.
    // The loop sends the rest, and a slow encoder holds the caller back here.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the encoder stopped taking frames");
        data += n;
        size -= std::size_t(n);
    }
}

// ffmpeg can cut only at a key frame, so the encoder has to place one every segment_seconds. Each
// segment's timestamps restart at 0, and the fragmented MP4 form puts the header first. The
// three-digit number must match the names made in segment_list.
std::vector<std::string> segment_output(const fs::path& dir, const std::string& stream) {
    return {"-f",
            "segment",
            "-segment_time",
            std::to_string(segment_seconds),
            "-reset_timestamps",
            "1",
            "-segment_format",
            "mp4",
            "-segment_format_options",
            "movflags=frag_keyframe+empty_moov+default_base_moof",
            (dir / (stream + "_%03d.mp4")).string()};
}

// An ffmpeg command that says only what goes wrong and never reads the terminal.
std::vector<std::string> ffmpeg(std::initializer_list<std::string> args) {
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-nostdin"};
    command.insert(command.end(), args);
    return command;
}

child_t start_video_encoder(const demo::camera_t& c, const fs::path& dir) {
    // 25 * 2 = 50 frames between key frames, the same spacing in frames as the forced key frames
    // below give in seconds.
    const std::string gop = std::to_string(fps * segment_seconds);
    // Raw frames carry no header, so size, pixel format and rate are stated here, and each frame
    // sent must be exactly width * height * 3 bytes. The expression forces a key frame at 0, 2, 4
    // s and so on, where the segments are cut.
    std::vector<std::string> args =
        ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                std::to_string(c.width) + "x" + std::to_string(c.height), "-r", std::to_string(fps), "-i",
                "-", "-an", "-pix_fmt", "yuv420p", "-force_key_frames",
                "expr:gte(t,n_forced*" + std::to_string(segment_seconds) + ")"});
    if (c.h265) {
        for (const char* a : {"-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1", "-x265-params"})
            args.push_back(a);
        // Equal minimum and maximum intervals and no scene cuts keep key frames off other
        // positions. Without B-frames, output order equals display order. pools=2 limits each
        // encoder's threads, since all cameras' encoders run at once.
        args.push_back("log-level=error:keyint=" + gop + ":min-keyint=" + gop +
                       ":scenecut=0:bframes=0:pools=2");
    } else {
        for (const char* a : {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-sc_threshold", "0"})
            args.push_back(a);
        // The same fixed interval for H.264, which takes it through ffmpeg's own options instead
        // of a parameter string.
        for (const std::string& a : {std::string("-g"), gop, std::string("-keyint_min"), gop})
            args.push_back(a);
    }
    for (const std::string& a : segment_output(dir, c.name))
        args.push_back(a);
    return spawn(args, true);
}

void encode_audio(const fs::path& dir, int seconds) {
    // A 10-ms click of 2 kHz at every whole second. The tone stops a little short of the end: the
    // encoder's priming frame would otherwise spill a last few milliseconds into a segment of their
    // own.
    char length[32];
    // A 10 s recording gives "9.95", and the segment count still comes out at five.
    std::snprintf(length, sizeof length, "%.2f", seconds - 0.05);
    // The commas are escaped because the filter graph would read them as separators. At 48 kHz a
    // click is 480 samples holding 20 periods of the tone, with silence for the rest of the
    // second.
    std::vector<std::string> args =
        ffmpeg({"-f", "lavfi", "-i",
                "aevalsrc=exprs='if(lt(mod(t\\,1)\\,0.01)\\,0.8*sin(2*PI*2000*t)\\,0)':s=48000:d=" +
                    std::string(length),
                "-c:a", "aac", "-b:a", "96k"});
    for (const std::string& a : segment_output(dir, "audio"))
        args.push_back(a);
    child_t child = spawn(args, false);
    finish(child, "the audio encoder");
}

// Draws the scene once per frame and shows it to each camera through its precomputed map. Entry i
// of cameras, maps and encoders belong together.
void render_and_encode(const std::vector<demo::camera_t>& cameras, const demo::paths_t& paths, int frames,
                       const fs::path& dir) {
    const cv::Mat pitch = pitch_picture();
    std::vector<std::pair<cv::Mat, cv::Mat>> maps;
    for (const demo::camera_t& c : cameras)
        maps.push_back(ground_maps(c));
    std::vector<child_t> encoders;
    for (const demo::camera_t& c : cameras)
        encoders.push_back(start_video_encoder(c, dir));
    cv::Mat scene, picture;
    try {
        for (int frame = 0; frame < frames; ++frame) {
            // Starts from the empty pitch each time; without the copy, players and ball would
            // leave trails from earlier frames.
            pitch.copyTo(scene);
            draw_items(scene, paths.at(double(frame) / fps));
            // All cameras get this frame before any gets the next, so frame n shows the same
            // moment in all the videos.
            for (std::size_t i = 0; i < cameras.size(); ++i) {
                cv::remap(scene, picture, maps[i].first, maps[i].second, cv::INTER_LINEAR,
                          cv::BORDER_CONSTANT, surround);
                // remap allocates its output as one block without gaps between rows, so the whole
                // picture can be sent as it lies in memory, three bytes a pixel.
                write_all(encoders[i].input, picture.data, picture.total() * picture.elemSize());
            }
        }
    } catch (...) {
        // finish is not used here: it would throw for a stopped encoder and hide the error that
        // led here. Each encoder is stopped and waited for, and then the first error goes on to
        // the caller.
        for (child_t& e : encoders) {
            close(e.input);
            e.input = -1;
            kill(e.pid, SIGTERM);
            int status = 0;
            waitpid(e.pid, &status, 0);
        }
        throw;
    }
    // Reached only after the last frame has been sent. The segment files are complete once these
    // calls return, which write_site relies on.
    for (std::size_t i = 0; i < encoders.size(); ++i)
        finish(encoders[i], "the encoder of " + cameras[i].name);
}

// A pinhole that looks at the scene from anywhere: what a viewer's virtual camera shows, to
// compare with the picture a client composes of the cameras.
struct virtual_camera_t {
    double time = 0;
    int width = 0, height = 0;
    demo::vec3 position;
    demo::mat3 rotation{};                 // model to camera: x right, y down, z forward
    double fx = 0, fy = 0, cx = 0, cy = 0; // pixels, pixel centres at half units
};

virtual_camera_t read_virtual_camera(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // All the keys read below are required: a missing key or a wrong type throws, and main reports
    // it.
    const json j = json::parse(in);
    virtual_camera_t c;
    c.time = j.at("time");
    c.width = j.at("width");
    c.height = j.at("height");
    const json& p = j.at("position");
    c.position = {p.at(0), p.at(1), p.at(2)};
    // The matrix is given row by row, unlike the column-major form in the views. virtual_ground_at
    // uses the transpose as the inverse, so the rows must form a pure rotation; that is not
    // checked here.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c.rotation[r][k] = j.at("rotation_rows").at(r).at(k);
    c.fx = j.at("fx");
    c.fy = j.at("fy");
    c.cx = j.at("cx");
    c.cy = j.at("cy");
    // The limit also bounds memory, because rendering uses three samples per pixel and side: 8192
    // becomes 24576.
    if (c.width < 1 || c.height < 1 || c.width > 8192 || c.height > 8192)
        throw std::runtime_error("the picture is 1 to 8192 pixels a side");
    // Both are divisors in virtual_ground_at, so zero would give no usable ray.
    if (!(c.fx > 0) || !(c.fy > 0))
        throw std::runtime_error("the focal lengths must be positive");
    if (!(c.time >= 0))
        throw std::runtime_error("the time must not be negative");
    return c;
}

// The ground point seen at a picture point of the virtual camera; false above the horizon.
bool virtual_ground_at(const virtual_camera_t& c, double u, double v, double& x, double& y) {
    const demo::vec3 ray =
        demo::transpose(c.rotation) * demo::vec3{(u - c.cx) / c.fx, (v - c.cy) / c.fy, 1.0};
    // A ray that does not point downwards never meets the ground in front of a camera above it.
    // The small bound also keeps the division below from blowing up for level rays.
    if (ray.z >= -1e-9)
        return false;
    // The number of ray lengths down to height 0: a camera 10 m up with ray.z = -0.5 gives s = 20.
    // The formula expects the camera above the ground.
    const double s = -c.position.z / ray.z;
    x = c.position.x + s * ray.x;
    y = c.position.y + s * ray.y;
    return true;
}

// The scene at the camera's time, without lens, seams or encoding, as RGBA with alpha 255 where a
// pixel's centre sees the pitch. Sampled 3 x 3 per pixel and averaged, as a filtering display
// would show the finely drawn top-down picture.
void render_virtual_camera(const fs::path& camera_file, const fs::path& out, std::uint32_t seed) {
    const virtual_camera_t c = read_virtual_camera(camera_file);
    constexpr int sub = 3;
    // Dividing by three brings the centres of the fine samples to 1/6, 1/2 and 5/6 of a pixel, so
    // the middle one falls on the pixel's own centre.
    const auto [mx, my] =
        ground_map(c.width * sub, c.height * sub, [&](double col, double row, double& x, double& y) {
            return virtual_ground_at(c, col / sub, row / sub, x, y);
        });
    cv::Mat scene = pitch_picture(), fine, picture;
    // The players stand where they do in a generated site only if --seed is the same as that
    // site's.
    draw_items(scene, demo::paths_t(seed).at(c.time));
    cv::remap(scene, fine, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, surround);
    // At a reduction of exactly three, area interpolation is the plain mean of each 3 x 3 block.
    cv::resize(fine, picture, cv::Size(c.width, c.height), 0, 0, cv::INTER_AREA);

    // For a bare file name such as out.pam the parent path would be empty; the absolute path
    // always has a folder to name.
    fs::create_directories(fs::absolute(out).parent_path());
    std::ofstream f(out, std::ios::binary);
    // The header ends with the line ENDHDR, and the raw rows follow directly after it, four bytes
    // a pixel.
    f << "P7\nWIDTH " << c.width << "\nHEIGHT " << c.height
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<unsigned char> row_bytes(std::size_t(c.width) * 4);
    for (int row = 0; row < c.height; ++row) {
        for (int col = 0; col < c.width; ++col) {
            const cv::Vec3b bgr = picture.at<cv::Vec3b>(row, col);
            double x = 0, y = 0;
            // Alpha comes from the pixel's centre alone and not from the nine samples, so it is
            // either 0 or 255, even along the pitch's edge. Pixels outside keep their colour and
            // only get alpha 0.
            const bool pitch = virtual_ground_at(c, col + 0.5, row + 0.5, x, y) &&
                               std::abs(x) <= demo::pitch_length / 2 && std::abs(y) <= demo::pitch_width / 2;
            unsigned char* px = &row_bytes[std::size_t(col) * 4];
            px[0] = bgr[2];
            px[1] = bgr[1];
            px[2] = bgr[0];
            px[3] = pitch ? 255 : 0;
        }
        f.write(reinterpret_cast<const char*>(row_bytes.data()), std::streamsize(row_bytes.size()));
    }
    if (!f)
        throw std::runtime_error("cannot write " + out.string());
}

// A CA of the demo's own and the cloud's certificate for 127.0.0.1 and localhost, signed by it.
// The CA's key is deleted once it has signed, so nothing else can be made to pass as the cloud.
void make_tls(const fs::path& dir) {
    fs::create_directories(dir);
    const auto run = [](std::vector<std::string> args) {
        // Once both insertions are done the command is sh -c SCRIPT sh openssl ARGS. The second sh
        // becomes $0, so "$@" in the script is openssl with its arguments, passed on without being
        // split again.
        args.insert(args.begin(), "openssl");
        // openssl reports its progress on standard error: only failures are worth showing.
        args.insert(args.begin(), {"sh", "-c", "out=$(\"$@\" 2>&1) || { echo \"$out\" >&2; exit 1; }", "sh"});
        child_t child = spawn(args, false);
        // Index 5 is the openssl subcommand, after sh, -c, the script, sh and openssl; for the
        // first call it is "req". Adding words in front would shift it.
        finish(child, "openssl " + args[5]);
    };
    const std::string d = dir.string() + "/";
    // The CA comes first, since its key and certificate sign the server's. -nodes leaves the keys
    // without a passphrase, so nothing stops to ask for one.
    run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem",
         "-days", "365", "-subj", "/CN=Demo site CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "server.key", "-out", d + "server.csr",
         "-subj", "/CN=localhost"});
    {
        // The block closes the file, and so writes it out in full, before openssl reads it in the
        // next step.
        std::ofstream ext(d + "server.ext");
        ext << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n";
    }
    // The extensions come from the separate file because x509 does not copy them from a request by
    // default. Clients match the address they connect to against subjectAltName, so both names
    // must be in it.
    run({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
         "-CAcreateserial", "-out", d + "server.pem", "-days", "365", "-extfile", d + "server.ext"});
    // Only possible after signing. What stays is ca.pem for clients, and server.pem with
    // server.key for the server.
    for (const char* name : {"ca.key", "ca.srl", "server.csr", "server.ext"})
        fs::remove(dir / name);
    fs::permissions(dir / "server.key", fs::perms::owner_read | fs::perms::owner_write);
}

// --- the demo user's sign-in ----------------------------------------------------------------

constexpr int password_iterations = 200000;
const char* const sign_in_client_id = "korvane-demo";

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Two digits a byte, the high half first: 0x3f becomes "3f" and 32 bytes give 64 characters.
    for (unsigned char b : bytes)
        text += {digits[b >> 4], digits[b & 15]};
    return text;
}

std::vector<unsigned char> random_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // The buffer starts as zeros, so a failure must stop the run before those could be used as a
    // password, salt or key.
    if (RAND_bytes(bytes.data(), int(count)) != 1)
        throw std::runtime_error("no random bytes");
    return bytes;
}

// Written for the owner alone: the file holds a secret.
void write_secret(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // An existing file would keep its old permissions when opened. Removing it and creating a new
    // one with O_EXCL means mode 0600 applies from the first byte.
    fs::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path.string());
    try {
        write_all(fd, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Some file systems report a failed write only when the file is closed, so this result is
    // checked as well.
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

// A fresh password for the demo user on every run, never a built-in one: the person running the
// demo reads it from sign_in/user.json; the server keeps only a salted PBKDF2 verifier of it, and
// signs its tokens with a key of this site's own.
void write_sign_in(const fs::path& dir, const std::string& email) {
    // Leaves out characters that are easily confused when read and typed: l, I, O, 0 and 1.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    // sizeof counts the terminating null, hence the - 1, which leaves 57 characters. A byte of 60
    // picks index 3, a "d".
    for (unsigned char b : random_bytes(16))
        password += alphabet[b % (sizeof alphabet - 1)];
    const std::vector<unsigned char> salt = random_bytes(16);
    std::vector<unsigned char> hash(32);
    // Checking a password means repeating this with the same salt, iteration count and length,
    // which is why verifier.json records the salt and count beside the hash.
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()),
                          password_iterations, EVP_sha256(), int(hash.size()), hash.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    write_secret(dir / "user.json", json{{"email", email}, {"password", password}}.dump(2) + "\n");
    write_secret(dir / "signing_key", hex(random_bytes(32)) + "\n");
    write_json(dir / "verifier.json", {{"email", email},
                                       {"user_id", user_id},
                                       {"algorithm", "pbkdf2_sha256"},
                                       {"iterations", password_iterations},
                                       {"salt", hex(salt)},
                                       {"hash", hex(hash)}});
}

// --- the site's documents -------------------------------------------------------------------

json segment_list(const fs::path& dir, const std::string& stream, const std::string& extension, int count,
                  double duration) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        // The longest name is the colour stream's: 54 characters plus "_000.json" make 63, and the
        // null fills the buffer exactly. A longer stream name or a fourth digit would be cut off.
        char name[64];
        std::snprintf(name, sizeof name, "%s_%03d.%s", stream.c_str(), i, extension.c_str());
        // An empty dir means no check; it is passed for the JSON segments and for a site made
        // without media. Otherwise a segment the encoder did not write stops the run.
        if (!dir.empty() && !fs::exists(dir / name))
            throw std::runtime_error(std::string("missing segment ") + name);
        // The last segment may be shorter: 5 s in three segments gives 2, 2 and 1. The explicit
        // type is needed because the arguments are an int and a double.
        const double time = std::min<double>(segment_seconds, duration - i * segment_seconds);
        list.push_back({{"time", time}, {"path", name}});
    }
    return list;
}

// index is the camera's place in the full list. The source_id made from it must equal the id that
// write_site gives the source with the same index.
json stream_json(const demo::camera_t& c, int index) {
    return {{"id", numbered_id("b", index)},
            {"name", c.name},
            {"friendly_name", c.is_ptz ? std::string("PTZ camera") : "Camera " + std::to_string(index + 1)},
            {"path", c.name},
            {"is_ptz", c.is_ptz},
            {"rot90", nullptr},
            {"hflip", false},
            {"source_id", numbered_id("a", index)},
            {"concatenated_streams", nullptr}};
}

// Runs after the encoders have finished when media_written is true, since the playlists are
// checked against the files on disk.
void write_site(const options_t& o, const std::vector<demo::camera_t>& cameras, const demo::paths_t& paths,
                int seconds, bool media_written) {
    const fs::path api = o.out / "api" / "v2";
    const fs::path seg_dir = o.out / "segments" / recording_id;
    const int frames = seconds * fps;
    // Rounds up, so a remainder gets a segment of its own: 5 s gives (5 + 2 - 1) / 2 = 3.
    const int segments = (seconds + segment_seconds - 1) / segment_seconds;

    // These hold pointers into cameras and keep its order. The first fixed camera stands for all
    // of them below, so there has to be at least one.
    std::vector<const demo::camera_t*> fixed_cameras, ptz_cameras;
    for (const demo::camera_t& c : cameras)
        (c.is_ptz ? ptz_cameras : fixed_cameras).push_back(&c);
    // Crop the panorama a little below the far side's surround: degrees, downwards from level.
    const demo::camera_t& any = *fixed_cameras.front();
    const double far = demo::pitch_width / 2 + margin - any.position.y;
    // The angle below level at which the far edge of the grass is seen, less one degree. For a
    // camera 15 m up and 100 m away that is 8.5 - 1 = 7.5 degrees.
    const double clip_top = std::atan2(any.position.z, far) * 180 / M_PI - 1.0;
    const json pano = view_json(pano_view_id, "Panorama", fixed_cameras, clip_top);
    const json ptz = view_json(ptz_view_id, "PTZ camera", ptz_cameras, 0);
    write_api(api / "views" / (std::string(pano_view_id) + ".json"), pano);
    write_api(api / "views" / (std::string(ptz_view_id) + ".json"), ptz);
    write_api(api / "views.json", json::array({pano, ptz}));

    // Tracking and colour data, segment by segment.
    json playlists;
    json tracking = json::array(), colour = json::array();
    for (int s = 0; s < segments; ++s) {
        json frames_of = json::array(), calibrations = json::array();
        // Segment 1 covers frames 50 to 99, and min cuts the last one at the recording's end.
        // Timestamps go on counting across segments, unlike those of the video, which restart in
        // each.
        for (int f = s * segment_seconds * fps; f < std::min(frames, (s + 1) * segment_seconds * fps); ++f)
            frames_of.push_back(tracking_frame(paths, f));
        for (int second = s * segment_seconds; second < std::min(seconds, (s + 1) * segment_seconds);
             ++second)
            calibrations.push_back(color_calibration(second, int(fixed_cameras.size())));
        char name[128];
        std::snprintf(name, sizeof name, "%s_%03d.json", tracking_stream, s);
        write_json(seg_dir / name, frames_of);
        std::snprintf(name, sizeof name, "%s_%03d.json", color_stream().c_str(), s);
        write_json(seg_dir / name, calibrations);
    }
    playlists[tracking_stream] = segment_list({}, tracking_stream, "json", segments, seconds);
    playlists[color_stream()] = segment_list({}, color_stream(), "json", segments, seconds);
    // Without media the check is switched off, but the playlists still list the video and audio
    // segments by name.
    const fs::path check_dir = media_written ? seg_dir : fs::path();
    for (const demo::camera_t& c : cameras)
        playlists[c.name] = segment_list(check_dir, c.name, "mp4", segments, seconds);
    playlists["audio"] = segment_list(check_dir, "audio", "mp4", segments, seconds);
    for (const auto& [name, list] : playlists.items())
        write_json(o.out / "playlists" / recording_id / (name + ".json"), list);

    json streams = json::array(), recording_streams = json::array(), sources = json::array(),
         camera_list = json::array();
    // The index ties the documents together: the source is numbered a, the stream b and the camera
    // c, and each stream refers to its source by that number.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const demo::camera_t& c = cameras[i];
        const json s = stream_json(c, int(i));
        streams.push_back(s);
        // A copy, because the recording's stream entries carry extra fields while streams.json and
        // the sources get the plain form.
        json rs = s;
        rs.update({{"fps", double(fps)},
                   {"width", c.width},
                   {"height", c.height},
                   {"bitrate", nullptr},
                   {"offset_seconds", 0.0}});
        recording_streams.push_back(rs);
        camera_list.push_back(
            {{"id", numbered_id("c", int(i))},
             {"name", c.name},
             {"friendly_name", s["friendly_name"]},
             {"is_ptz", c.is_ptz},
             {"world_pos", {{"x", c.position.x}, {"y", c.position.y}, {"z", c.position.z}}}});
        const json source = {{"id", numbered_id("a", int(i))},
                             {"name", "source" + std::to_string(i)},
                             {"friendly_name", s["friendly_name"]},
                             {"model", {{"manufacturer", "Demo"}, {"type", c.is_ptz ? "ptz" : "fixed"}}},
                             {"protocol", "rtsp"},
                             {"is_reachable", true},
                             {"ip_address", "127.0.0.1"},
                             {"use_ntp", false},
                             {"ntp_offset_millis", 0},
                             {"streams", json::array({s})}};
        sources.push_back(source);
        write_api(api / "sources" / (numbered_id("a", int(i)) + ".json"), source);
    }
    write_api(api / "streams.json", streams);
    write_api(api / "cameras.json", camera_list);
    write_api(api / "sources.json", sources);

    json tags = json::array();
    // The tags start 2, 5 and 8 s after the recording's start and last 2 s, so the last one ends
    // at 10 s, just inside the short recording. The seconds stay a single digit, as the text
    // around them needs.
    for (int k = 0; k < 3; ++k)
        tags.push_back({{"id", numbered_id("f", k)},
                        {"view_id", pano_view_id},
                        {"timestamp_utc", "2026-01-01T12:00:0" + std::to_string(2 + 3 * k) + "Z"},
                        {"duration", 2.0},
                        {"text", std::vector<std::string>{"Kick-off", "Attack", "Shot"}[std::size_t(k)]},
                        {"session_id", recording_id},
                        {"code", {{"text", "T" + std::to_string(k + 1)}}}});
    // Copies again: has_color_correction belongs to the recording's entries, and the view
    // documents written above go without it.
    json pano_entry = pano, ptz_entry = ptz;
    pano_entry["has_color_correction"] = true;
    ptz_entry["has_color_correction"] = false;
    const json court = court_json();
    // The start time must match the tags' times, which count from 12:00:00. Team colours come from
    // the same table as the tracking items, so score and players agree.
    const json recording = {{"id", recording_id},
                            {"name", "Demo match"},
                            {"start_timestamp", "2026-01-01T12:00:00"},
                            {"start_timestamp_utc", "2026-01-01T12:00:00Z"},
                            {"duration_seconds", double(seconds)},
                            {"is_match", true},
                            {"match_type", nullptr},
                            {"description", "A synthetic match of the demo site"},
                            {"is_live", false},
                            {"streams", recording_streams},
                            {"tracking_streams", json::array({{{"id", tracking_id},
                                                               {"kind", "sensor"},
                                                               {"name", tracking_stream},
                                                               {"friendly_name", "Tracking"},
                                                               {"offset_seconds", 0.0},
                                                               {"has_players", true},
                                                               {"is_smoothed", true},
                                                               {"has_ball", true},
                                                               {"view_id", pano_view_id},
                                                               {"reference_perspective", nullptr}}})},
                            {"audio_streams", json::array({{{"id", audio_id},
                                                            {"name", "audio"},
                                                            {"friendly_name", "Audio"},
                                                            {"source_id", nullptr},
                                                            {"offset_seconds", 0.0},
                                                            {"view_id_hint", pano_view_id}}})},
                            {"views", json::array({pano_entry, ptz_entry})},
                            {"tags", tags},
                            {"court", court},
                            {"score_home_label", "Home"},
                            {"score_away_label", "Away"},
                            {"score_home_color", team_hex[0]},
                            {"score_away_color", team_hex[1]},
                            {"team_names", json::array({"Home", "Away"})}};
    write_api(api / "recordings" / (std::string(recording_id) + ".json"), recording);
    const json summary = {{"id", recording_id},
                          {"name", "Demo match"},
                          {"duration_seconds", double(seconds)},
                          {"is_live", false},
                          {"start_timestamp_utc", "2026-01-01T12:00:00Z"},
                          {"court", court}};
    write_api(api / "recordings.json", json::array({summary}));
    // An empty list that shares the folder with the recording. demo_recording in the window tests
    // skips it by name and takes the first other file it meets, so a second recording in this
    // folder would make its choice depend on directory order.
    write_api(api / "recordings" / "active.json", json::array());
    write_api(api / "livestreams" / "alive.json", json::array());
    write_api(api / "courts.json", json::array({court}));
    write_api(api / "tags.json", tags);
    // Refers to the first and third tag by the ids given in the loop above; the numbers must be
    // changed together.
    write_api(api / "playlists.json",
              json::array({{{"id", playlist_id},
                            {"name", "Highlights"},
                            {"session_id", recording_id},
                            {"tag_ids", json::array({numbered_id("f", 0), numbered_id("f", 2)})}}}));
    const json user = {
        {"id", user_id},
        {"name", "Demo User"},
        {"email", o.user_email},
        {"preferences", {{"default_tag_names", json::array({"Goal", "Shot", "Foul", "Corner", nullptr})}}}};
    write_api(api / "users" / (std::string(user_id) + ".json"), user);
    write_api(api / "users" / "me.json", user);

    // The cloud's customer lookup; the site's addresses are filled in by whoever serves it.
    const json site = {{"id", site_id},
                       {"name", "Demo site"},
                       {"hostname", "localhost"},
                       {"remote_address", "https://127.0.0.1"},
                       {"local_address", "http://127.0.0.1"}};
    // The customer is found by code, so the code is the file name and the customer's id stands
    // inside.
    write_api(o.out / "cloud" / "api" / "v2" / "customers" / (o.customer_code + ".json"),
              {{"id", customer_id}, {"name", "Demo customer"}, {"sites", json::array({site})}});

    // What tests and the server need to know, with the generator's own cameras.
    json generator_cameras = json::array();
    for (const demo::camera_t& c : cameras) {
        const demo::mat3 r = c.rotation();
        // Pitch points every 7.5 m and where this camera's raw picture shows them (texture units).
        json points = json::array();
        // The small addition keeps the last step from being lost to rounding when the pitch's
        // length is a whole number of 7.5 m steps.
        for (double x = -demo::pitch_length / 2; x <= demo::pitch_length / 2 + 1e-9; x += 7.5)
            for (double y = -demo::pitch_width / 2; y <= demo::pitch_width / 2 + 1e-9; y += 7.5) {
                std::array<double, 2> raw{};
                // raw is looked at only after project has succeeded. Points outside 0..1 fall
                // beyond the picture and are left out, so the number of points differs between
                // cameras.
                if (c.project({x, y, 0.0}, raw) && raw[0] >= 0 && raw[0] <= 1 && raw[1] >= 0 && raw[1] <= 1)
                    points.push_back(json::array({x, y, raw[0], raw[1]}));
            }
        generator_cameras.push_back({{"name", c.name},
                                     {"codec", c.h265 ? "hevc" : "h264"},
                                     {"is_ptz", c.is_ptz},
                                     {"width", c.width},
                                     {"height", c.height},
                                     {"position", vec_json(c.position)},
                                     {"rotation_rows", json::array({vec_json({r[0][0], r[0][1], r[0][2]}),
                                                                    vec_json({r[1][0], r[1][1], r[1][2]}),
                                                                    vec_json({r[2][0], r[2][1], r[2][2]})})},
                                     {"focal_pixels", c.focal},
                                     {"reference_points", points},
                                     {"lens", lens_json(c.lens)}});
    }
    write_json(o.out / "demo.json",
               {{"seed", o.seed},
                {"customer_code", o.customer_code},
                {"customer_id", customer_id},
                {"site_id", site_id},
                {"user", {{"id", user_id}, {"name", "Demo User"}, {"email", o.user_email}}},
                {"recording_id", recording_id},
                {"panorama_view_id", pano_view_id},
                {"ptz_view_id", ptz_view_id},
                {"sign_in",
                 {{"authority_path", "/auth"},
                  {"client_id", sign_in_client_id},
                  {"credentials", "sign_in/user.json"}}},
                {"duration_seconds", seconds},
                {"segment_seconds", segment_seconds},
                {"segments", segments},
                {"fps", fps},
                {"media", media_written},
                {"tracking_stream", tracking_stream},
                {"color_stream", color_stream()},
                {"field_size", json::array({demo::pitch_length, demo::pitch_width})},
                {"disc_radius_metres", {{"player", demo::player_radius}, {"ball", demo::ball_radius}}},
                {"team_rgb", demo::team_rgb},
                {"ball_rgb", demo::ball_rgb},
                {"cameras", generator_cameras},
                {"playlists", playlists}});
}

} // namespace

int main(int argc, char** argv) {
    // Outside the try block: a bad command line ends the process in usage with status 2 before
    // anything is touched.
    const options_t o = parse(argc, argv);
    try {
        // Must return before the cleaning below, because here out is a picture file and not a site
        // folder.
        if (!o.render_camera.empty()) {
            render_virtual_camera(o.render_camera, o.out, o.seed);
            return 0;
        }
        const auto start = std::chrono::steady_clock::now();
        // Gives 5 segments for a short run and 60 for a full one.
        const int seconds = o.short_run ? 10 : 120;
        // The whole folder is deleted with whatever it holds, so DIR must be one that may be lost.
        // This keeps segments of an earlier, longer run from staying behind.
        if (fs::exists(o.out))
            fs::remove_all(o.out);
        const fs::path seg_dir = o.out / "segments" / recording_id;
        fs::create_directories(seg_dir);
        // The cameras and paths are made once and passed to both the renderer and the document
        // writer, so the pictures, calibration and tracking describe one scene.
        const std::vector<demo::camera_t> cameras = demo::demo_cameras();
        const demo::paths_t paths(o.seed);
        // Media comes before the documents, because write_site looks for the segment files. With
        // --no-media there are no certificates either.
        if (!o.no_media) {
            encode_audio(seg_dir, seconds);
            render_and_encode(cameras, paths, seconds * fps, seg_dir);
            make_tls(o.out / "tls");
        }
        write_site(o, cameras, paths, seconds, !o.no_media);
        write_sign_in(o.out / "sign_in", o.user_email);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << "customer=" << o.customer_code << " folder=" << fs::absolute(o.out).string()
                  << " seconds=" << seconds << " took=" << took << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "make_demo_site: " << e.what() << "\n";
        return 1;
    }
}
