/*
 * Lets a standard input stream read straight from a block of memory. One cursor, kept between the
 * beginning and the end of the range, is shared by reads, seeks and putback, so each continues
 * where the last one left off. Reaching the end yields eof or a short count, a bad seek yields
 * position -1, and attempts to write throw.
 */
#pragma once

#include <cstddef>
#include <ios>
#include <stdexcept>
#include <streambuf>
#include <type_traits>

namespace korvane {

// A read-only stream buffer over memory the caller owns; it never copies the bytes, so the range
// must outlive it. The standard get area stays empty: every read goes through the overrides.
template <typename CharT>
class generic_char_array_buffer_t : public std::basic_streambuf<std::remove_const_t<CharT>> {
    using base_t = std::basic_streambuf<std::remove_const_t<CharT>>;

public:
    using char_type = typename base_t::char_type;
    using traits_type = typename base_t::traits_type;
    using int_type = typename base_t::int_type;
    using pos_type = typename base_t::pos_type;
    using off_type = typename base_t::off_type;

    generic_char_array_buffer_t(CharT* data, std::size_t size)
        : _begin(data), _end(data + size), _position(data) {}

protected:
    int_type underflow() override {
        if (_position == _end)
            return traits_type::eof();
        // Peeks without moving the cursor. For char, to_int_type turns byte 0xFF into 255, which
        // stays distinct from eof.
        return traits_type::to_int_type(*_position);
    }

    // The inherited version would advance the standard get pointer, which is null here, so the
    // cursor is moved by hand.
    int_type uflow() override {
        if (_position == _end)
            return traits_type::eof();
        return traits_type::to_int_type(*_position++);
    }

    std::streamsize xsgetn(char_type* destination, std::streamsize n) override {
        // Clipped to what is left: asking for 8 with 3 remaining copies 3 and returns 3, which
        // istream::read reports as end of file.
        std::streamsize count = std::min<std::streamsize>(n, _end - _position);
        if (count > 0)
            traits_type::copy(destination, _position, static_cast<std::size_t>(count));
        _position += count;
        return count;
    }

    std::streamsize showmanyc() override { return _end - _position; }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override {
        // The mode must be exactly in, as istream's seekg and tellg pass it; in combined with out
        // is refused too.
        if (which != std::ios_base::in)
            throw std::runtime_error("char_array_buffer_t does not support output");
        CharT* origin;
        switch (direction) {
        case std::ios_base::beg:
            origin = _begin;
            break;
        case std::ios_base::cur:
            origin = _position;
            break;
        case std::ios_base::end:
            origin = _end;
            break;
        default:
            throw std::runtime_error("invalid seek dir enum");
        }
        // Outside the range the position stays and the seek reports the invalid position.
        off_type from_begin = (origin - _begin) + offset;
        // Checked as a number before any pointer is formed. The end itself is a valid target: in
        // 10 characters with the cursor at 4, an offset of 6 from the cursor succeeds and 7 fails.
        if (from_begin < 0 || from_begin > _end - _begin)
            return pos_type(off_type(-1));
        _position = _begin + from_begin;
        return pos_type(from_begin);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

    // Switches to another range, also only borrowed, and rewinds to its beginning.
    base_t* setbuf(char_type* data, std::streamsize size) override {
        _begin = _position = data;
        _end = data + size;
        return this;
    }

    int sync() override { return 0; }

    int_type pbackfail(int_type c) override {
        if (_position == _begin)
            return traits_type::eof();
        // The memory cannot be changed, so a character put back must equal the one just before the
        // cursor; eof means "step back whatever it was", as sungetc asks.
        if (!traits_type::eq_int_type(c, traits_type::eof()) &&
            !traits_type::eq_int_type(c, traits_type::to_int_type(_position[-1])))
            return traits_type::eof();
        --_position;
        return traits_type::to_int_type(*_position);
    }

    std::streamsize xsputn(const char_type*, std::streamsize) override {
        throw std::runtime_error("char_array_buffer_t does not support output");
    }

    int_type overflow(int_type) override {
        throw std::runtime_error("char_array_buffer_t does not support output");
    }

private:
    CharT* _begin;
    CharT* _end;
    CharT* _position;
};

} // namespace korvane
