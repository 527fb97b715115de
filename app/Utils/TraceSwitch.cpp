#include "app/Utils/TraceSwitch.hpp"

#include "utils/trace.hpp"

#include <iostream>
#include <string>

void apply_arguments(const QStringList& arguments, std::ostream& out) {
    bool expression_expected = false;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("-t")) {
            expression_expected = true;
            continue;
        }
        if (expression_expected) {
            const std::string function = argument.toStdString();
            out << "setting trace \"" << function << "\"" << std::endl;
            // Every file and line; the registry copies the texts, and also applies the
            // selector to trace points registered later.
            trace2_set_flags(trace2_flag_selector_t{"", function.c_str(), 1, 0, 2147483648u}, true);
        }
        expression_expected = false;
    }
}

void apply_arguments(const QStringList& arguments) {
    apply_arguments(arguments, std::cout);
}
