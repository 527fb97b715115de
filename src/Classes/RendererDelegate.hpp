#pragma once

// What a player view's display link asks its player on every refresh.
class RendererDelegate {
public:
    virtual ~RendererDelegate() = default;
    // Display time and step in seconds; whether the view is to draw.
    virtual bool prepareRendering(double timestamp, double step) = 0;
};
