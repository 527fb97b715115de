#pragma once
// A response body read into a std::vector<char>, like Beast's vector_body, but a large body's
// storage is backed by huge pages where the kernel allows it: taking a 4 KiB page fault for every
// page of a body of hundreds of MiB costs more than receiving it.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvane {

// Asks for huge pages over the whole 2 MiB pages inside [data, data + size).
void advise_huge_pages(void* data, std::size_t size) noexcept;
// Faults in the pages of [data, data + size) with one call, ready for writing; only a hint.
void populate_for_writing(void* data, std::size_t size) noexcept;

struct response_vector_body_t {
    using value_type = std::vector<char>;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        explicit reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
            ec = {};
            if (!length)
                return;
            if (*length > body_.max_size()) {
                ec = boost::beast::http::error::buffer_overflow;
                return;
            }
            body_.reserve(static_cast<std::size_t>(*length));
            if (*length >= huge_threshold) {
                advise_huge_pages(body_.data(), body_.capacity());
                populated_ = body_.size();
                large_ = true;
            }
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            const auto n = boost::asio::buffer_size(buffers);
            const auto length = body_.size();
            if (n > body_.max_size() - length) {
                ec = boost::beast::http::error::buffer_overflow;
                return 0;
            }
            // Pages a few MiB ahead of the bytes, in one call each time: cheaper than a fault
            // per page, and the memory is only taken as the body arrives.
            if (large_ && length + n > populated_ && populated_ < body_.capacity()) {
                const auto end = std::min(body_.capacity(), std::max(length + n, populated_ + populate_step));
                populate_for_writing(body_.data() + populated_, end - populated_);
                populated_ = end;
            }
            body_.resize(length + n);
            ec = {};
            return boost::asio::buffer_copy(boost::asio::buffer(body_.data() + length, n), buffers);
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        static constexpr std::uint64_t huge_threshold = std::uint64_t(8) << 20;
        static constexpr std::size_t populate_step = std::size_t(8) << 20;
        value_type& body_;
        bool large_ = false;
        std::size_t populated_ = 0;
    };
};

} // namespace korvane
