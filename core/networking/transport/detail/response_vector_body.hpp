#pragma once
// A response body read into a std::vector<char>, like Beast's vector_body, but a large body's
// storage is backed by huge pages where the kernel allows it: taking a 4 KiB page fault for every
// page of a body of hundreds of MiB costs more than receiving it.

#include "utils/memory_reuse.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {

// Asks for huge pages over the whole 2 MiB pages inside [data, data + size).
void advise_huge_pages(void* data, std::size_t size) noexcept;
// Faults in the pages of [data, data + size) with one call, ready for writing; only a hint.
void populate_for_writing(void* data, std::size_t size) noexcept;

// Room for a body of `length` bytes: an empty body takes a kept buffer where one fits, whose pages
// are in memory already.
inline void reserve_body(std::vector<char>& body, std::size_t length) {
    if (body.empty() && body.capacity() < length)
        body = buffer_pool_t::shared().take(length);
    else
        body.reserve(length);
}

// From this size on, a body asks for huge pages and takes its pages ahead.
inline constexpr std::uint64_t large_body_size = std::uint64_t(8) << 20;

// Takes the pages of a fresh body from its far end on a pool thread while the socket is read,
// so that first touching hundreds of MiB overlaps with receiving them instead of adding to it.
// The reader takes pages from the front (page_ahead_t) and stops where the pool thread has got
// to; should both touch the same pages, the kernel faults each in once.
class back_populate_t {
public:
    back_populate_t() = default;
    back_populate_t(const back_populate_t&) = delete;
    back_populate_t& operator=(const back_populate_t&) = delete;
    ~back_populate_t() { stop(); }

    // Starts taking the pages of [data + front, data + end), from the end.
    void start(char* data, std::size_t front, std::size_t end);
    // The reader takes pages up to `until`; returns how far it should take them itself.
    std::size_t claim_front(std::size_t until) noexcept;
    // Waits for the pages in hand, if any; no more are taken after it. The strand waits for one
    // step at most.
    void stop() noexcept;

private:
    struct state_t;
    std::shared_ptr<state_t> _state;
};

// Large bodies take their pages a few MiB ahead of the bytes, in one call each time: cheaper
// than a fault per page, and the memory is only taken as the body arrives.
struct page_ahead_t {
    static constexpr std::size_t step = std::size_t(8) << 20;
    bool large = false;
    std::size_t populated = 0;

    // Where a pool thread takes the far end's pages, the reader stops where it has got to.
    void before_writing(std::vector<char>& body, std::size_t end, back_populate_t* back = nullptr) noexcept {
        if (!large || end <= populated || populated >= body.capacity())
            return;
        auto until = std::min(body.capacity(), std::max(end, populated + step));
        if (back)
            until = std::min(until, back->claim_front(until));
        if (until > populated)
            populate_for_writing(body.data() + populated, until - populated);
        populated = std::max(populated, until);
    }
};

// Fills a body of known length straight from the socket's reads, without a read buffer in
// between (the parser has not set the body up: that happens with its first body bytes). The
// vector grows (and so is zeroed) only a step ahead of the bytes, while that step
// is still in cache, and keeps the room between reads.
class body_fill_t {
public:
    body_fill_t(std::vector<char>& body, std::size_t length) : _body(body), _length(length) {
        reserve_body(_body, length);
        _filled = std::min(_body.size(), length);
        if (length >= large_body_size) {
            advise_huge_pages(_body.data(), _body.capacity());
            _pages.large = true;
            _pages.populated = _body.size();
            _back.start(_body.data(), _body.size(), length);
        }
    }
    body_fill_t(const body_fill_t&) = delete;
    body_fill_t& operator=(const body_fill_t&) = delete;

    boost::asio::mutable_buffer prepare() {
        if (_body.size() - _filled < min_room && _body.size() < _length) {
            const auto end = std::min(_length, _body.size() + step);
            _pages.before_writing(_body, end, &_back);
            _body.resize(end);
        }
        return boost::asio::buffer(_body.data() + _filled, _body.size() - _filled);
    }
    void commit(std::size_t n) { _filled += std::min(n, _body.size() - _filled); }
    bool done() const { return _filled == _length; }
    // Trims the room no read filled; the body is the caller's from here on.
    void finish() {
        _back.stop();
        _body.resize(_filled);
    }

private:
    static constexpr std::size_t step = std::size_t(256) << 10;
    static constexpr std::size_t min_room = std::size_t(128) << 10;
    std::vector<char>& _body;
    std::size_t _length;
    std::size_t _filled = 0;
    page_ahead_t _pages;
    // Destroyed, and so stopped, first.
    back_populate_t _back;
};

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
            reserve_body(body_, static_cast<std::size_t>(*length));
            if (*length >= large_body_size) {
                advise_huge_pages(body_.data(), body_.capacity());
                pages_.populated = body_.size();
                pages_.large = true;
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
            pages_.before_writing(body_, length + n);
            body_.resize(length + n);
            ec = {};
            return boost::asio::buffer_copy(boost::asio::buffer(body_.data() + length, n), buffers);
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
        page_ahead_t pages_;
    };
};

} // namespace korvane
