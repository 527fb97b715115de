/*
 * Sends a picture to the segmentation service and turns the answer into a blob placed on the
 * field. A request goes out as a JSON text followed by a PNG; the answer comes back as a JSON
 * header, kept until the binary mask that belongs to it arrives. One recursive mutex guards the
 * shared state, while websockets are started and closed after it is released. A success, failure
 * or time-out takes the pending reply out before calling it, so it is called at most once. The
 * websocket is reused by later requests until a connection error discards it.
 */
#include "renderer/blob_processor.hpp"

#include "schemas/imgseg/seg_img_request.hpp"
#include "schemas/imgseg/seg_img_response.hpp"
#include "schemas/imgseg/ws_error.hpp"
#include "transforms/coordinates.hpp"
#include "utils/log.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/format.hpp>
#include <glm/glm.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvane {

namespace {

using schemas::imgseg::seg_img_response_t;

// The division by w is needed for perspective matrices: a product of (4, 2, 2, 2) stands for the
// point (2, 1, 1).
glm::vec3 project(const glm::mat4& matrix, glm::vec3 point) {
    const glm::vec4 p = matrix * glm::vec4(point, 1.0f);
    return glm::vec3(p) / p.w;
}

template <typename T> std::string text_of(const T& value) {
    using coordinates::operator<<;
    // The using declaration above makes the coordinates' stream operators visible for types from
    // other namespaces, which argument-dependent lookup would not find.
    std::ostringstream out;
    out << value;
    return out.str();
}

// Width and height from a PNG's header, without decoding anything.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& bytes) {
    // Width and height follow directly after these sixteen bytes, so a match makes the fixed
    // offsets 16 and 20 below valid.
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // 24 bytes are the sixteen compared and two four-byte numbers. The size is tested first, so
    // neither the comparison nor the reads can run past the end.
    if (bytes.size() < 24 || !std::equal(std::begin(signature), std::end(signature), bytes.begin()))
        return std::nullopt;
    // PNG stores numbers with the highest byte first: 0, 0, 1, 2 is 258. Each byte is widened
    // before the shift, as a byte of 128 or more shifted by 24 would overflow a signed int.
    auto word = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
               std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
    };
    return std::pair{word(16), word(20)};
}

} // namespace

// Timer and websocket handlers hold a weak pointer and lock it for one call. A handler that runs
// late finds no state, or one marked destroyed.
struct blob_processor_t::state_t : std::enable_shared_from_this<state_t> {
    state_t(boost::asio::io_context& context, server_config_t server_config, options_t processor_options)
        : io_context(context), server(std::move(server_config)), options(processor_options), timer(context) {}

    // Recursive because a reply runs with the lock held and may call process on the same thread.
    std::recursive_mutex mutex;
    // Set together with pending_reply. handle_success consumes it, since the answer's pixel box
    // has meaning only with this region's picture and matrices.
    std::optional<search_region_info_t> pending_region;
    boost::asio::io_context& io_context;
    server_config_t server;
    std::shared_ptr<easy_websocket_t> websocket;
    // The header of an answer whose mask has not come yet; while it is set the next message must
    // be binary.
    std::optional<seg_img_response_t> pending_header;
    std::optional<reply_t> pending_reply;
    options_t options;
    boost::asio::steady_timer timer;
    // Tells a time-out of an earlier request from the current one.
    std::uint64_t request_number = 0;
    bool destroyed = false;

    // Makes the websocket when there is none; returns it when new, to be started once the lock
    // is released (starting it takes its callback's lock, which a delivery holds while it waits
    // for ours).
    std::shared_ptr<easy_websocket_t> unsafe_prepare() {
        if (websocket)
            return nullptr;
        websocket = easy_websocket_t::create(io_context, server.with_path("imgseg"), false, std::nullopt);
        return websocket;
    }

    // The callback keeps only a weak pointer: the state owns the websocket, and a shared pointer
    // held by the websocket would keep both alive for good.
    void start(const std::shared_ptr<easy_websocket_t>& started) {
        started->run(
            [weak = weak_from_this()](easy_websocket_t::result_t result) {
                if (auto self = weak.lock())
                    self->handle_read(std::move(result));
            },
            [](bool) { return std::vector<easy_websocket_t::message_t>{}; });
    }

    // Returns a new websocket to start.
    std::shared_ptr<easy_websocket_t> process(search_region_info_t region, reply_t reply) {
        std::lock_guard lock(mutex);
        // The pending reply is the busy mark. It is cleared before a reply is called, which is
        // what lets that reply start the next request.
        if (pending_reply)
            throw std::runtime_error("concurrent blob processor requests");

        schemas::imgseg::seg_img_request_t request;
        request.input_im.format = "png";
        // Width comes first, then height; the 3 matches the three channels left after the alpha is
        // dropped below.
        request.input_im.shape = {static_cast<std::uint32_t>(region.image.cols),
                                  static_cast<std::uint32_t>(region.image.rows), 3};
        request.input_im.name = "image";
        const std::string text = nlohmann::json(request).dump();

        // The encoder takes blue, green, red: the file then holds the picture's true colours.
        cv::Mat bgr;
        cv::cvtColor(region.image, bgr, cv::COLOR_RGBA2BGR);
        std::vector<std::uint8_t> png;
        // Conversion and encoding come before the websocket and the pending fields are touched, so
        // a throw up to here leaves the processor ready for another request.
        if (!cv::imencode(".png", bgr, png, {cv::IMWRITE_PNG_COMPRESSION, 9}))
            throw std::runtime_error("could not encode the search region as PNG");

        auto created = unsafe_prepare();
        // Queued at once, never waiting for room and never dropping an older message.
        websocket->send(text, std::chrono::microseconds(0), false);
        websocket->send(std::move(png), std::chrono::microseconds(0), false);
        // Set only after both sends, so a send that throws leaves no reply pending. The lock held
        // throughout keeps an answer from being handled before the fields are set.
        pending_reply = std::move(reply);
        pending_region = std::move(region);
        start_timer();
        return created;
    }

    void start_timer() {
        // Cancelling cannot recall a handler already queued with a success code. If the time-out
        // of request 1 is queued while its reply starts request 2, the number 1 no longer matches
        // and the handler does nothing.
        const std::uint64_t number = ++request_number;
        timer.expires_after(options.reply_timeout);
        timer.async_wait([weak = weak_from_this(), number](boost::system::error_code ec) {
            // An error code means that the wait was cancelled or replaced by a newer one.
            if (ec)
                return;
            if (auto self = weak.lock())
                self->handle_timeout(number);
        });
    }

    void handle_timeout(std::uint64_t number) {
        std::shared_ptr<easy_websocket_t> to_close;
        {
            std::lock_guard lock(mutex);
            if (destroyed || number != request_number || !pending_reply)
                return;
            // Reported as a connection error so that the websocket is dropped too; a late answer
            // on it could otherwise be taken for the next request's.
            to_close = handle_failure(
                {error_t::connection, (boost::format("no answer from the segmentation service within %g s") %
                                       (std::chrono::duration<double>(options.reply_timeout).count()))
                                          .str()});
        }
        // Outside the lock: closing waits for a message being delivered, which takes the lock.
        if (to_close)
            to_close->close(false);
    }

    void handle_read(easy_websocket_t::result_t result) {
        std::shared_ptr<easy_websocket_t> to_close;
        {
            std::lock_guard lock(mutex);
            if (destroyed)
                return;
            // A transport failure discards the websocket. An exception from a message's handling
            // below becomes a processing error instead, and the connection is kept.
            if (!result) {
                to_close = handle_failure({error_t::connection, result.error().to_api_error().what()});
            } else {
                try {
                    if (auto* text = std::get_if<easy_websocket_t::text_message_t>(&result.value()))
                        handle_text(*text);
                    else
                        handle_binary(std::get<easy_websocket_t::binary_message_t>(result.value()));
                } catch (const std::exception& e) {
                    to_close = handle_failure({error_t::processing, e.what()});
                }
            }
        }
        if (to_close)
            to_close->close(false);
    }

    void handle_text(const std::string& text) {
        if (pending_header)
            throw std::runtime_error("received text but expected binary");
        const nlohmann::json j = nlohmann::json::parse(text);
        // The service reports its own errors as a text message with this type mark. The throw is
        // caught in handle_read and fails the request.
        if (const auto type = j.find("$_type"); type != j.end() && *type == "ws_error_t") {
            const auto error = j.get<schemas::imgseg::ws_error_t>();
            throw std::runtime_error("received error: " + error.msg + " stack: " + error.stack.value_or("-"));
        }
        pending_header = j.get<seg_img_response_t>();
        // Exactly one detection with one binary part is accepted, because one binary message is
        // paired with each header.
        if (pending_header->meta.size() != 1 || pending_header->meta.front().binary_metas.size() != 1)
            throw std::runtime_error("did not get a single detection as expected");
    }

    void handle_binary(const std::vector<std::uint8_t>& bytes) {
        if (!pending_header)
            throw std::runtime_error("received binary but no header");
        seg_img_response_t header = std::move(*pending_header);
        // Moving from the value leaves the optional set, so it is reset explicitly, and before the
        // mask is processed: a throw there must not leave a used header behind.
        pending_header.reset();
        handle_success(header, bytes);
    }

    void handle_success(const seg_img_response_t& header, const std::vector<std::uint8_t>& mask_bytes) {
        if (!pending_region)
            throw std::runtime_error("got unexpected success response");
        const search_region_info_t region = std::move(*pending_region);
        pending_region.reset();

        // Two corners in pixels, the second one exclusive: (10, 20, 110, 220) is a box 100 wide
        // and 200 high.
        const auto& xyxy = header.meta.front().xyxy;
        const std::int64_t columns = region.image.cols;
        const std::int64_t rows = region.image.rows;
        // Strict comparisons between the corners make width and height at least 1, while the far
        // corner may equal the picture's size. Checked before the casts to int and before the crop
        // is cut.
        if (!(xyxy[0] < xyxy[2] && xyxy[2] <= columns && xyxy[1] < xyxy[3] && xyxy[3] <= rows))
            throw std::runtime_error(
                (boost::format("detection box (%d, %d, %d, %d) is not inside the %dx%d image") % xyxy[0] %
                 xyxy[1] % xyxy[2] % xyxy[3] % columns % rows)
                    .str());
        const int x0 = static_cast<int>(xyxy[0]);
        const int y0 = static_cast<int>(xyxy[1]);
        const int x1 = static_cast<int>(xyxy[2]);
        const int y1 = static_cast<int>(xyxy[3]);
        const int width = x1 - x0;
        const int height = y1 - y0;

        // Only a mask the box's size is decoded: nothing of arbitrary size is decompressed.
        const auto size = png_size(mask_bytes);
        if (!size || size->first != static_cast<std::uint32_t>(width) ||
            size->second != static_cast<std::uint32_t>(height))
            throw std::runtime_error(
                (boost::format("mask is not a %dx%d PNG; ignored") % width % height).str());
        const cv::Mat mask = cv::imdecode(mask_bytes, cv::IMREAD_GRAYSCALE);
        // The header's size is only a claim, so the decoded picture is checked again before it is
        // used as a channel.
        if (mask.empty() || mask.cols != width || mask.rows != height || mask.type() != CV_8UC1)
            throw std::runtime_error("could not decode the mask");

        // The crop shares its pixels with the region's picture; split copies them into separate
        // planes, so the changes below do not write into that picture.
        const cv::Mat crop = region.image(cv::Rect(x0, y0, width, height));
        std::vector<cv::Mat> channels;
        cv::split(crop, channels);
        // The mask replaces the alpha plane, which hides what lies outside the player. at() throws
        // when the picture has no fourth channel, and the request then fails as a processing
        // error.
        channels.at(3) = mask;
        // Red and blue trade places, so the merged picture is blue, green, red, alpha.
        std::swap(channels.at(0), channels.at(2));
        cv::Mat merged;
        cv::merge(channels, merged);

        const float c = static_cast<float>(columns);
        const float r = static_cast<float>(rows);
        // Pixels become fractions of the picture. In a 400 by 400 picture the box (100, 80, 200,
        // 320) gives a = (0.25, 0.2), b = (0.5, 0.8) and feet = (0.375, 0.8), the middle of the
        // bottom edge.
        const glm::vec2 a(x0 / c, y0 / r);
        const glm::vec2 b(x1 / c, y1 / r);
        const glm::vec2 feet((x0 + x1) / (2.0f * c), y1 / r);
        // The right-hand matrix applies first: model to image, then image to viewport.
        const glm::mat4 model_to_viewport = region.image_to_viewport * region.model_to_image;

        // The absolute value keeps the size positive even if an axis runs the other way in the
        // viewport than in the picture.
        const glm::vec2 box_size = glm::abs(glm::vec2(project(region.image_to_viewport, {b, 1.0f}) -
                                                      project(region.image_to_viewport, {a, 1.0f})));
        const coordinates::Field field_point(glm::vec2(project(region.image_to_field, {feet, 1.0f})));
        // The same field point is projected at heights 1 and 0; the difference is how one unit of
        // height appears in the viewport at the feet.
        const glm::vec2 up = glm::vec2(project(model_to_viewport, {field_point, 1.0f}) -
                                       project(model_to_viewport, {field_point, 0.0f}));
        const glm::vec3 above = project(region.model_to_image, {region.field_position, 1.0f});
        // Runs from the point one unit above the requested field position to the detected feet,
        // both in the viewport. Its depth is then replaced by a constant.
        coordinates::Viewport offset(project(region.image_to_viewport, {feet, 1.0f}) -
                                     project(region.image_to_viewport, {glm::vec2(above), 1.0f}));
        offset.z = 0.2f;

        log_message(boost::format("blob up %s size %s field %s->%s offset %s") % text_of(up) %
                    text_of(box_size) % text_of(region.field_position) % text_of(field_point) %
                    text_of(offset));

        if (pending_reply) {
            // Taken out, cleared and the timer cancelled before the call: the reply may start a
            // new request, which needs a free slot and whose own timer must not be cancelled
            // afterwards.
            reply_t reply = std::move(*pending_reply);
            pending_reply.reset();
            timer.cancel();
            reply(std::make_unique<shapes::BlobData>(shapes::BlobData::image_t(merged), glm::vec2(0.5f, 1.0f),
                                                     up, box_size, field_point, offset, true));
        }
    }

    // Returns the websocket to close once the lock is released.
    std::shared_ptr<easy_websocket_t> handle_failure(const error_t& error) {
        log_message(boost::format("error in blob processor: %s") % error.text);
        std::shared_ptr<easy_websocket_t> to_close;
        pending_region.reset();
        if (error.kind == error_t::connection) {
            // Nothing of the old connection can complete a header any more.
            pending_header.reset();
            // Taken out before the reply runs, so a process call made from the reply creates a new
            // websocket and does not queue on the failed one.
            to_close = std::move(websocket);
            websocket.reset();
        }
        if (pending_reply) {
            reply_t reply = std::move(*pending_reply);
            pending_reply.reset();
            timer.cancel();
            reply(error);
        }
        return to_close;
    }
};

blob_processor_t::blob_processor_t(boost::asio::io_context& io_context, server_config_t server)
    : blob_processor_t(io_context, std::move(server), options_t{}) {}

blob_processor_t::blob_processor_t(boost::asio::io_context& io_context, server_config_t server,
                                   options_t options)
    : _state(std::make_shared<state_t>(io_context, std::move(server), options)) {}

blob_processor_t::~blob_processor_t() {
    std::shared_ptr<easy_websocket_t> to_close;
    {
        std::lock_guard lock(_state->mutex);
        // Set under the lock, so a handler that already holds the state and waits for the mutex
        // returns without touching anything.
        _state->destroyed = true;
        _state->pending_reply.reset();
        _state->pending_region.reset();
        _state->timer.cancel();
        to_close = std::move(_state->websocket);
    }
    // Returns once a message being delivered is through; none is delivered after.
    if (to_close)
        to_close->close(false);
}

// Only a websocket made by this call needs starting; for an existing one the state returns null.
// The start comes after the state's process has released its lock.
void blob_processor_t::process(search_region_info_t region, reply_t reply) {
    // Messages queued before the start wait for the connection.
    if (auto created = _state->process(std::move(region), std::move(reply)))
        _state->start(created);
}

void blob_processor_t::handle_read(easy_websocket_t::result_t result) {
    _state->handle_read(std::move(result));
}

} // namespace korvane
