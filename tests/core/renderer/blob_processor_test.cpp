// The player cut-out client against the test site server's segmentation websocket, its answers
// scripted through the control interface.

#include "renderer/blob_processor.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/site_server.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using korvane::blob_processor_t;
using korvane::test::eventually;
using korvane::test::shared_site_server;
using namespace std::chrono_literals;

std::string base64(const std::vector<std::uint8_t>& bytes) {
    namespace b64 = boost::beast::detail::base64;
    // encoded_size() gives the room needed, and encode() returns the length written, to which the
    // text is then cut.
    std::string text(b64::encoded_size(bytes.size()), '\0');
    text.resize(b64::encode(text.data(), bytes.data(), bytes.size()));
    return text;
}

std::vector<std::uint8_t> unbase64(const std::string& text) {
    namespace b64 = boost::beast::detail::base64;
    std::vector<std::uint8_t> bytes(b64::decoded_size(text.size()));
    // decode() returns the bytes written and the characters read; the first of the two is the true
    // size, which padding makes smaller than decoded_size().
    bytes.resize(b64::decode(bytes.data(), text.data(), text.size()).first);
    return bytes;
}

// The extension picks the format: ".png" for usable masks, ".jpg" for one that must be refused.
std::vector<std::uint8_t> encode(const std::string& extension, const cv::Mat& image) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(extension, image, bytes);
    return bytes;
}

// Red, green and blue differ at every pixel, so a swapped or shifted channel shows.
cv::Mat_<cv::Vec4b> picture(int columns, int rows) {
    // OpenCV takes rows before columns, the reverse of this function's parameters. The alpha is a
    // constant 200, so a cut-out that kept it instead of the mask's values would show.
    cv::Mat_<cv::Vec4b> image(rows, columns);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            image(y, x) = cv::Vec4b(x % 251, y % 241, (x + 2 * y) % 239, 200);
    return image;
}

// The values change along both axes, so a shifted or transposed mask shows.
cv::Mat1b mask(int columns, int rows) {
    cv::Mat1b image(rows, columns);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            image(y, x) = static_cast<std::uint8_t>((x * 6 + y * 2) % 256);
    return image;
}

// Image units to viewport as the view has them; the field seen from above, 100 m across the
// image, one metre of height a tenth of the image up.
blob_processor_t::search_region_info_t region(int columns = 320, int rows = 480) {
    blob_processor_t::search_region_info_t info;
    info.image = picture(columns, rows);
    info.image_to_viewport = korvane::view_interface_t::texture_to_ndc();
    // glm takes the matrix column by column. The point (5, -3) at height 1 goes to x = 0.5 + 0.05
    // = 0.55 and y = 0.5 + 0.03 - 0.1 = 0.43.
    info.model_to_image = glm::mat4(glm::vec4(0.01f, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, -0.01f, 0.0f, 0.0f),
                                    glm::vec4(0.0f, -0.1f, 1.0f, 0.0f), glm::vec4(0.5f, 0.5f, 0.0f, 1.0f));
    // Undoes the matrix above for points on the ground: image (0.375, 0.625) becomes (37.5 - 50,
    // -62.5 + 50) = (-12.5, -12.5).
    info.image_to_field = glm::mat4(glm::vec4(100.0f, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, -100.0f, 0.0f, 0.0f),
                                    glm::vec4(0.0f, 0.0f, 1.0f, 0.0f), glm::vec4(-50.0f, 50.0f, 0.0f, 1.0f));
    info.field_position = korvane::coordinates::Field(5.0f, -3.0f);
    return info;
}

// Builds the text that precedes the masks. The box holds left, top, right and bottom in pixels,
// and the block count equals the number of detections. The declared shape stays 40 by 100 whatever
// the box is.
nlohmann::json header(std::vector<int> box, int detections = 1) {
    nlohmann::json detection{
        {"xyxy", box},
        {"category", 1},
        {"binary_metas",
         nlohmann::json::array({{{"format", "png"}, {"shape", {40, 100, 1}}, {"name", nullptr}}})}};
    // The round brackets make a vector of that many copies of the detection.
    return {{"meta", std::vector<nlohmann::json>(detections, detection)}, {"n_binary_blocks", detections}};
}

// The message is dumped to a string first, so the control interface gets JSON text wrapped in
// JSON.
nlohmann::json text_frame(const nlohmann::json& value) {
    return {{"text", value.dump()}};
}
// JSON cannot carry raw bytes, so a binary frame travels to the control interface as base64.
nlohmann::json binary_frame(const std::vector<std::uint8_t>& bytes) {
    return {{"binary_base64", base64(bytes)}};
}

// Prepares the answer to one later request, so two calls serve two requests. With close set, the
// server drops the connection after the frames.
void script(const std::vector<nlohmann::json>& frames, bool close = false) {
    shared_site_server().control("POST", "imgseg/script",
                                 nlohmann::json{{"frames", frames}, {"close", close}}.dump());
}

// Sends a frame right away, without waiting for a request. The server has to report exactly one
// delivery, so a connection must be open already.
void push(const nlohmann::json& frame) {
    ASSERT_EQ(
        nlohmann::json::parse(shared_site_server().control("POST", "imgseg/send", frame.dump())).at("sent"),
        1);
}

nlohmann::json connections() {
    return nlohmann::json::parse(shared_site_server().control("GET", "imgseg", "")).at("connections");
}

// Adds up the requests of all connections, so the number keeps counting across a reconnect.
std::size_t request_count() {
    std::size_t count = 0;
    for (const auto& connection : connections())
        count += connection.at("requests").size();
    return count;
}

// What one reply brought.
struct answer_t {
    // Guards the outcome, which the I/O thread writes and the test reads.
    std::mutex mutex;
    std::optional<blob_processor_t::outcome_t> outcome;
    std::atomic<int> calls{0};

    blob_processor_t::reply_t handler() {
        // The closure holds a plain pointer to this object, which must therefore be alive whenever
        // the reply runs. The counter is raised after the outcome is stored, so once arrived() is
        // true the outcome is there. A second reply would show in calls.
        return [this](blob_processor_t::outcome_t result) {
            std::lock_guard lock(mutex);
            outcome.emplace(std::move(result));
            ++calls;
        };
    }
    bool arrived() { return calls > 0; }
    blob_processor_t::error_t error() {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(outcome && outcome->has_error());
        return outcome && outcome->has_error() ? outcome->error() : blob_processor_t::error_t{-1, ""};
    }
};

// After a connection error: the next request goes out on a second connection and is answered.
void expect_answered_on_a_new_connection(blob_processor_t& processor) {
    // The answer is scripted before the request goes out, so the server has it when the request
    // arrives.
    script({text_frame(header({100, 200, 140, 300})), binary_frame(encode(".png", mask(40, 100)))});
    answer_t next;
    processor.process(region(), next.handler());
    ASSERT_TRUE(eventually([&] { return next.arrived(); }));
    std::lock_guard lock(next.mutex);
    EXPECT_TRUE(next.outcome->has_value());
    // The failed connection remains in the server's list, so this expects exactly one connection
    // to have been made before.
    EXPECT_EQ(connections().size(), 2u);
}

class BlobProcessor : public ::testing::Test {
protected:
    // The server is shared between tests; without the reset, connections and scripts of an earlier
    // test would enter the counts.
    void SetUp() override { shared_site_server().reset(); }

    korvane::server_config_t server() const {
        return korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "/api",
                                        std::to_string(shared_site_server().port()));
    }

    // A fixture member, so the I/O context outlives the processors that are local to a test.
    korvane::test::io_thread_t io;
};

TEST_F(BlobProcessor, SendsTheRequestTextAndTheRegionAsAPngOfItsTrueColours) {
    answer_t answer;
    // Held by pointer so that it can be destroyed while the request is still open. Nothing is
    // scripted, so no answer comes.
    auto processor = std::make_unique<blob_processor_t>(io.context, server());
    const auto info = region(320, 480);
    processor->process(info, answer.handler());
    ASSERT_TRUE(eventually([] { return request_count() == 1; }));

    const auto connection = connections().at(0);
    EXPECT_EQ(connection.at("target"), "/api/imgseg");
    // The shape gives the width first, then the height, and three channels: the region's alpha is
    // not sent.
    EXPECT_EQ(
        connection.at("frames").at(0),
        R"({"$_type":"seg_img_request_t","input_im":{"format":"png","name":"image","shape":[320,480,3]},)"
        R"("n_binary_blocks":1,"request_name":"rpc_seg_img"})");
    const auto request = connection.at("requests").at(0);
    EXPECT_TRUE(request.at("problem").is_null()) << request.at("problem");
    const cv::Mat sent = cv::imdecode(unbase64(request.at("image_base64")), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(sent.type(), CV_8UC3);
    ASSERT_EQ(sent.cols, 320);
    ASSERT_EQ(sent.rows, 480);
    // Decoded as blue, green, red: the region's red must come out third.
    cv::Mat expected;
    cv::cvtColor(info.image, expected, cv::COLOR_RGBA2BGR);
    // The infinity norm is the largest difference in any channel, so 0 means that every pixel
    // matches.
    EXPECT_EQ(cv::norm(sent, expected, cv::NORM_INF), 0.0);

    // Destroyed with the request in flight: the reply never comes, not even for a later answer.
    processor.reset();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(answer.calls, 0);
}

TEST_F(BlobProcessor, CutsThePlayerOutWithTheMaskAsAlphaAndPlacesItOnTheField) {
    script({text_frame(header({100, 200, 140, 300})), binary_frame(encode(".png", mask(40, 100)))});
    answer_t answer;
    blob_processor_t processor(io.context, server());
    const auto info = region(320, 480);
    // Capturing starts before the request, because the log line is written while the answer is
    // handled.
    testing::internal::CaptureStderr();
    processor.process(info, answer.handler());
    const bool arrived = eventually([&] { return answer.arrived(); });
    // Fetched before the assertion, so that a failed wait does not leave stderr captured.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);
    std::lock_guard lock(answer.mutex);
    ASSERT_TRUE(answer.outcome->has_value()) << answer.outcome->error().text;
    const auto& blob = *answer.outcome->value();

    ASSERT_EQ(blob.image.cols, 40);
    ASSERT_EQ(blob.image.rows, 100);
    const auto alpha = mask(40, 100);
    int wrong = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 40; ++x) {
            // Indexed by row, then column, and offset by the box's corner (100, 200). Red and blue
            // change places below, as the region holds RGBA and the cut-out BGRA.
            const auto source = info.image(200 + y, 100 + x);
            const cv::Vec4b want(source[2], source[1], source[0], alpha(y, x));
            wrong += blob.image(y, x) != want;
        }
    EXPECT_EQ(wrong, 0);

    EXPECT_EQ(blob.anchor, glm::vec2(0.5f, 1.0f));
    EXPECT_TRUE(blob.arrow_enabled);
    // Feet at (120/320, 300/480) in image units: (-12.5, -12.5) m on the field.
    EXPECT_EQ(blob.position, korvane::coordinates::Field(-12.5f, -12.5f));
    EXPECT_EQ(blob.origin, blob.position);
    // The viewport is 2 wide, so 40 of 320 columns make 0.125 * 2 = 0.25, and 100 of 480 rows make
    // 100 / 240.
    EXPECT_NEAR(blob.size.x, 0.25f, 1e-6f);
    EXPECT_NEAR(blob.size.y, 100.0f / 240.0f, 1e-6f);
    EXPECT_NEAR(blob.up.x, 0.0f, 1e-6f);
    // One metre of height is a tenth of the image, and thus 0.2 of the viewport.
    EXPECT_NEAR(blob.up.y, 0.2f, 1e-6f);
    // From one metre above (5, -3), image (0.55, 0.43), to the feet, image (0.375, 0.625).
    EXPECT_NEAR(blob.viewport_offset.x, -0.35f, 1e-6f);
    // Image y grows downwards and viewport y upwards, so (0.625 - 0.43) * 2 = 0.39 changes sign.
    // For x, (0.375 - 0.55) * 2 = -0.35.
    EXPECT_NEAR(blob.viewport_offset.y, -0.39f, 1e-6f);
    EXPECT_EQ(blob.viewport_offset.z, 0.2f);
    EXPECT_NE(log.find("blob up ("), std::string::npos) << log;
    EXPECT_NE(log.find(") field (5, -3)->(-12.5, -12.5) offset ("), std::string::npos) << log;
}

TEST_F(BlobProcessor, RefusesAnswersItCannotUseAsProcessingErrors) {
    const auto png = encode(".png", mask(40, 100));
    struct case_t {
        const char* name;
        std::vector<nlohmann::json> frames;
        std::string text;
    };
    // The region is 320 by 480, so the right edge 321 and the bottom edge 481 are each one pixel
    // too far. The box from (100, 200) to (140, 300) calls for a mask of exactly 40 by 100.
    const std::vector<case_t> cases{
        {"jpeg mask",
         {text_frame(header({100, 200, 140, 300})), binary_frame(encode(".jpg", mask(40, 100)))},
         "mask is not a 40x100 PNG"},
        {"mask a column wider",
         {text_frame(header({100, 200, 140, 300})), binary_frame(encode(".png", mask(41, 100)))},
         "mask is not a 40x100 PNG"},
        {"service error without stack",
         {text_frame(
             {{"$_type", "ws_error_t"}, {"msg", "no player"}, {"stack", nullptr}, {"n_binary_blocks", 0}})},
         "received error: no player stack: -"},
        {"service error with stack",
         {text_frame({{"$_type", "ws_error_t"}, {"msg", "boom"}, {"stack", "at 1"}, {"n_binary_blocks", 0}})},
         "received error: boom stack: at 1"},
        {"box past the image",
         {text_frame(header({300, 200, 321, 300})), binary_frame(png)},
         "is not inside"},
        {"box below the image",
         {text_frame(header({100, 400, 140, 481})), binary_frame(png)},
         "is not inside"},
        {"reversed box", {text_frame(header({140, 200, 100, 300})), binary_frame(png)}, "is not inside"},
        {"empty box", {text_frame(header({100, 200, 100, 300})), binary_frame(png)}, "is not inside"},
        {"negative corner", {text_frame(header({-1, 200, 39, 300})), binary_frame(png)}, "xyxy"},
        {"missing key", {text_frame({{"meta", nlohmann::json::array()}})}, "missing key \"n_binary_blocks\""},
        {"not json", {nlohmann::json{{"text", "{"}}}, "parse error"},
        // Last: the header stays pending for a mask that never comes.
        {"text while the mask waits",
         {text_frame(header({100, 200, 140, 300})), text_frame(header({0, 0, 1, 1}))},
         "received text but expected binary"},
    };
    // One processor serves the whole table, so each case also shows that the refusal before it
    // left the client ready for a new request.
    blob_processor_t processor(io.context, server());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.frames);
        answer_t answer;
        testing::internal::CaptureStderr();
        processor.process(region(), answer.handler());
        const bool arrived = eventually([&] { return answer.arrived(); });
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(arrived);
        const auto error = answer.error();
        EXPECT_EQ(error.kind, blob_processor_t::error_t::processing);
        EXPECT_NE(error.text.find(c.text), std::string::npos) << error.text;
        EXPECT_NE(log.find("error in blob processor: " + error.text), std::string::npos) << log;
        // No cut-out may be placed for a refused answer.
        EXPECT_EQ(log.find("blob up"), std::string::npos) << log;
    }
    // One connection served them all: none of these was a connection error.
    EXPECT_EQ(connections().size(), 1u);
}

TEST_F(BlobProcessor, AHeaderOfTwoDetectionsTakesTheNextBlockThenTheClientIsInStepAgain) {
    const auto png = encode(".png", mask(40, 100));
    // The header announces two blocks but the script sends none, so both are still outstanding
    // when the request fails.
    script({text_frame(header({100, 200, 140, 300}, 2))});
    answer_t answer;
    blob_processor_t processor(io.context, server());
    testing::internal::CaptureStderr();
    processor.process(region(), answer.handler());
    ASSERT_TRUE(eventually([&] { return answer.arrived(); }));
    EXPECT_EQ(answer.error().text, "did not get a single detection as expected");

    // The client still waits for one block after the header, so the first is taken as its mask,
    // with no request left to receive it. The second then finds no header.
    push(binary_frame(png));
    push(binary_frame(png));
    // The condition is never true, so this simply waits 300 ms for both blocks to be handled and
    // logged.
    const bool logged = eventually([] { return false; }, 300ms);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(logged);
    const auto unexpected = log.find("error in blob processor: got unexpected success response");
    ASSERT_NE(unexpected, std::string::npos) << log;
    // The search starts at the first message, which also checks the order of the two.
    EXPECT_NE(log.find("error in blob processor: received binary but no header", unexpected),
              std::string::npos)
        << log;

    script({text_frame(header({100, 200, 140, 300})), binary_frame(png)});
    answer_t next;
    processor.process(region(), next.handler());
    ASSERT_TRUE(eventually([&] { return next.arrived(); }));
    std::lock_guard lock(next.mutex);
    EXPECT_TRUE(next.outcome->has_value());
    // The late blocks must not call the first request's reply again.
    EXPECT_EQ(answer.calls, 1);
}

TEST_F(BlobProcessor, AcceptsOneRequestAtATimeAndTheNextFromInsideTheReply) {
    blob_processor_t processor(io.context, server());
    answer_t first;
    // Nothing is scripted yet, so this request stays open and the next one meets it.
    processor.process(region(), first.handler());
    answer_t refused;
    try {
        processor.process(region(), refused.handler());
        ADD_FAILURE() << "a second request went through";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "concurrent blob processor requests");
    }
    // Scripts set up before the first request reached the server could be used to answer it, and
    // push() needs its connection to be open.
    ASSERT_TRUE(eventually([] { return request_count() == 1; }));

    // The first request fails; the second's reply sends the third from inside.
    const auto png = encode(".png", mask(40, 100));
    script({text_frame(header({100, 200, 140, 300})), binary_frame(png)});
    script({text_frame(header({100, 200, 140, 300})), binary_frame(png)});
    answer_t inner;
    std::atomic<bool> accepted{false};
    push(text_frame({{"$_type", "ws_error_t"}, {"msg", "late"}, {"stack", nullptr}, {"n_binary_blocks", 0}}));
    ASSERT_TRUE(eventually([&] { return first.arrived(); }));
    EXPECT_EQ(first.error().text, "received error: late stack: -");

    answer_t second;
    // The nested request can only be accepted if the processor has stopped counting the second as
    // pending before it calls the reply.
    processor.process(region(), [&](blob_processor_t::outcome_t outcome) {
        second.handler()(std::move(outcome));
        try {
            processor.process(region(), inner.handler());
            // If process() throws, the flag stays false, and the exception does not escape into
            // the I/O thread.
            accepted = true;
        } catch (const std::exception&) {
        }
    });
    ASSERT_TRUE(eventually([&] { return inner.arrived(); }));
    EXPECT_TRUE(accepted);
    EXPECT_EQ(refused.calls, 0);
    // The refused request sent nothing: two requests after the first.
    EXPECT_EQ(request_count(), 3u);
    std::lock_guard lock(inner.mutex);
    EXPECT_TRUE(inner.outcome->has_value());
}

TEST_F(BlobProcessor, ADroppedConnectionFailsTheRequestAndTheNextConnectsAnew) {
    // No frames, only the close, so the connection ends without an answer.
    script({}, true);
    blob_processor_t processor(io.context, server());
    answer_t answer;
    processor.process(region(), answer.handler());
    ASSERT_TRUE(eventually([&] { return answer.arrived(); }));
    EXPECT_EQ(answer.error().kind, blob_processor_t::error_t::connection);

    expect_answered_on_a_new_connection(processor);
}

TEST_F(BlobProcessor, AnUnansweredRequestFailsAfterTheTimeOutAndTheNextConnectsAnew) {
    blob_processor_t::options_t options;
    // Shortens the wait to 300 ms, which the error text then reports as 0.3 s.
    options.reply_timeout = 300ms;
    blob_processor_t processor(io.context, server(), options);
    answer_t answer;
    // Taken before the request, so the measured time cannot come out shorter than the time-out
    // itself.
    const auto start = std::chrono::steady_clock::now();
    processor.process(region(), answer.handler());
    ASSERT_TRUE(eventually([&] { return answer.arrived(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    const auto error = answer.error();
    EXPECT_EQ(error.kind, blob_processor_t::error_t::connection);
    EXPECT_EQ(error.text, "no answer from the segmentation service within 0.3 s");
    // The client has to give up the connection as well, or a late answer to the old request could
    // be taken for the next one's.
    ASSERT_TRUE(eventually([] {
        const auto all = connections();
        return all.size() == 1 && all.at(0).at("closed") == true;
    }));

    expect_answered_on_a_new_connection(processor);
}

TEST_F(BlobProcessor, AnEmptyRegionThrowsBeforeAnythingIsSent) {
    blob_processor_t processor(io.context, server());
    answer_t answer;
    auto info = region();
    info.image = cv::Mat_<cv::Vec4b>();
    // The exception comes out of process() itself, on the caller's thread.
    EXPECT_ANY_THROW(processor.process(info, answer.handler()));
    // Nothing pending: the next request goes.
    processor.process(region(), answer.handler());
    // A count of exactly 1 shows that the empty region sent nothing and that the request after it
    // was accepted.
    ASSERT_TRUE(eventually([] { return request_count() == 1; }));
}

} // namespace
