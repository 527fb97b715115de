#pragma once

// Texts the live windows make from what servers send: a default tag's button label from its
// stored name, and the sensor conflict's sentence from the other producer's id. Both take any
// text; neither recurses nor backtracks, so a long name costs one pass.

#include <QString>

#include <optional>

namespace LiveTexts {

// The name without its number placeholders: every "[NUM]" together with the run of "_", "|" and
// "-" right before it. Case-sensitive.
QString clean_default_tag_name(const QString& name);

// The producer's user name: the id's text after its first ":" (run ids hold none), or the whole
// id without one.
QString producer_user_name(const QString& producer_id);

// "You are tracking this stream in another window" when the producer's user is the signed-in
// user (exactly), else "<name> is currently tracking this stream".
QString conflict_text(const QString& producer_id, const std::optional<QString>& user_name);

} // namespace LiveTexts
