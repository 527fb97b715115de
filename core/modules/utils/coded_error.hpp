#pragma once

#include <memory>
#include <string>
#include <system_error>

namespace korvane {

// A failure with an error code to branch on and the thrower's own text: what() is the text
// alone, not std::system_error's "<text>: <code's message>".
class coded_error_t : public std::system_error {
public:
    // The code's message is the text.
    explicit coded_error_t(std::error_code code);
    coded_error_t(std::error_code code, std::string text);

    const char* what() const noexcept override;

private:
    // Shared, so that copying the exception does not throw.
    std::shared_ptr<const std::string> _text;
};

} // namespace korvane
