#pragma once

// A joystick of SDL's own virtual kind, attached while it lives: of an unknown vendor and
// product, so that SDL keeps the name it is given. Its inputs are set directly. Of the game
// controller type, SDL gives it a controller mapping of its own.

#include <SDL.h>

#include <stdexcept>
#include <string>

namespace korvane::test {

class virtual_joystick_t {
public:
    virtual_joystick_t(const char* name, int axes, int buttons, int hats,
                       SDL_JoystickType type = SDL_JOYSTICK_TYPE_UNKNOWN) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = Uint16(type);
        desc.naxes = Uint16(axes);
        desc.nbuttons = Uint16(buttons);
        desc.nhats = Uint16(hats);
        desc.vendor_id = 0xf0f0;
        desc.product_id = 0x0f0f;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            throw std::runtime_error(std::string("no virtual joystick: ") + SDL_GetError());
        _joystick = SDL_JoystickOpen(index);
        if (!_joystick)
            throw std::runtime_error(std::string("cannot open the virtual joystick: ") + SDL_GetError());
        _instance = SDL_JoystickInstanceID(_joystick);
    }
    ~virtual_joystick_t() { unplug(); }
    virtual_joystick_t(const virtual_joystick_t&) = delete;
    virtual_joystick_t& operator=(const virtual_joystick_t&) = delete;

    void axis(int i, Sint16 value) { SDL_JoystickSetVirtualAxis(_joystick, i, value); }
    void button(int i, bool down) { SDL_JoystickSetVirtualButton(_joystick, i, down ? 1 : 0); }
    void hat(int i, Uint8 bits) { SDL_JoystickSetVirtualHat(_joystick, i, bits); }
    void unplug() {
        if (!_joystick)
            return;
        SDL_JoystickClose(_joystick);
        _joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == _instance) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
    }

private:
    SDL_Joystick* _joystick = nullptr;
    SDL_JoystickID _instance = -1;
};

} // namespace korvane::test
