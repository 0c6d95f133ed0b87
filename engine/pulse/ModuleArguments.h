#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Values for the sound server's module-argument syntax.
//
// The servers read backslashes differently: PulseAudio takes them out once (in a properties
// list, only when the list is parsed), pipewire-pulse 0.3 keeps them as they are, later
// PipeWire takes them out at every level. A value written without any backslash, in quotes
// it does not contain, reads back the same on all of them, so that is the form used whenever
// the value allows it. Whatever form is chosen, a value never ends its argument early, so no
// text can add or change an argument.
namespace pulse_args {

enum class Syntax { PulseAudio, PipeWire };

using Properties = std::vector<std::pair<std::string, std::string>>;

// A plain argument value (sink_name=...): read back as exactly `value`, or nullopt when this
// server cannot be given it (PipeWire: both quote characters, or a backslash).
std::optional<std::string> value(const std::string& value, Syntax syntax);

// A properties argument (sink_properties=...). PulseAudio reads back every value exactly.
// pipewire-pulse reads the list with the argument's quote rules a second time, so a value
// reaches it unchanged only without a backslash and with at most one kind of quote, and
// then, if it has a quote, without white space and not at its start. Any other value
// reaches it with ’ ” ⧵ in place of ' " \, so that it stays one value.
std::string properties(const Properties& properties, Syntax syntax);

// Text that every server keeps as written: percent-encoded UTF-8 bytes, and back (nullopt
// for text that is not such an encoding).
std::string encode(const std::string& text);
std::optional<std::string> decode(const std::string& text);

}  // namespace pulse_args
