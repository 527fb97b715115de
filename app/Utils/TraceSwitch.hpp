#pragma once

// The command line's "-t EXPRESSION": switches on the core's trace points of level 0 and 1 in
// every function whose name contains the expression, for the rest of the process.

#include <QStringList>

#include <ostream>

// The process's arguments, the executable first. Prints "setting trace "EXPRESSION"" for each
// selection, in the arguments' order.
void apply_arguments(const QStringList& arguments, std::ostream& out);
void apply_arguments(const QStringList& arguments);
