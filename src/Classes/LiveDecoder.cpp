/*
 * Gives the core's live decoder the shape the player asks for by forwarding the calls to it. The
 * exception is the stream count, which is read once from the metadata at creation. Destroying the
 * wrapper stops the decoder even if someone else still shares it.
 */
#include "Classes/LiveDecoder.hpp"

#include <utility>

namespace {

class core_decoder_t final : public LiveDecoder {
public:
    explicit core_decoder_t(std::shared_ptr<core_t> decoder) : _decoder(std::move(decoder)) {}
    ~core_decoder_t() override { _decoder->stop(); }

    std::size_t numVideoStreams() const override { return _streams; }
    const korvane::schemas::view_t& view() const override { return _decoder->metadata().view; }
    std::optional<system_time_t> lastTime() const override { return _decoder->merger().last_time(); }
    std::optional<system_time_t> streamHead() const override { return _decoder->stream_head(); }
    std::optional<frame_t> nextFrame(std::chrono::microseconds step, bool block,
                                     std::chrono::microseconds offset) override {
        return _decoder->next_frame(step, block, offset);
    }
    void health(health_t& into) const override { _decoder->get_health(into); }
    void stop() override { _decoder->stop(); }

private:
    // Has to stay declared before the stream count, whose initialiser reads through this pointer:
    // members are initialised in the order of declaration.
    std::shared_ptr<core_t> _decoder;
    // Fixed at creation; asked on every refresh.
    std::size_t _streams = _decoder->metadata().num_video_streams();
};

} // namespace

std::shared_ptr<LiveDecoder> LiveDecoder::wrap(std::shared_ptr<core_t> decoder) {
    return std::make_shared<core_decoder_t>(std::move(decoder));
}
