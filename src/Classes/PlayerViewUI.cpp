/*
 * Puts the core's gesture and animation controller behind the host's PlayerViewController
 * interface. The annotation list leaves and comes back as a std::any, so the alias below has to
 * name the same type as the core's list.
 */
#include "Classes/PlayerViewUI.hpp"

#include "Classes/ShapeColors.hpp"

#include <utility>
#include <vector>

namespace {

using annotations_t = std::vector<korvane::player_view_ui_t::generic_iterator>;

} // namespace

PlayerViewUI::PlayerViewUI(std::shared_ptr<korvane::view_t> view, korvane::field_type_t field_type,
                           color_provider_t colors)
    : _ui(std::move(view), std::move(colors), field_type) {}

PlayerViewController::factory_t PlayerViewUI::factory() {
    return [](std::shared_ptr<korvane::view_t> view, korvane::field_type_t field_type) {
        return std::make_shared<PlayerViewUI>(std::move(view), field_type, &ShapeColors::toolColors);
    };
}

korvane::player_view_ui_t::color_pair_t PlayerViewUI::default_colors(korvane::Shape) {
    return {glm::vec4(1.0f, 0.0f, 0.0f, 0.5f), glm::vec4(1.0f, 1.0f, 1.0f, 0.5f)};
}

std::any PlayerViewUI::annotations() const {
    return _ui.annotations();
}

// The cast succeeds for that exact vector type alone. An empty any or another type gives a null
// pointer, not an exception, and the list is then cleared.
void PlayerViewUI::set_annotations(std::any annotations) {
    if (auto* list = std::any_cast<annotations_t>(&annotations))
        _ui.set_annotations(std::move(*list));
    else
        _ui.set_annotations({});
}
