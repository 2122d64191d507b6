// Runs one input through the program's conversion, as the program runs it, and checks what it
// did against a model of the formats written independently of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace fuzzcheck {

/// Converts `input` with the program's driver, run in the directory `scratch` (where it writes
/// files named "in", "out" and "back"), then checks the outcome.
/// An input the model finds convertible must give the whole output in the other format, whose
/// name suffix and level data are the input's, whose checksum matches its data section, and
/// which converts back to the same suffix and level. Any other input must be refused with the
/// output left as it was. Returns a description of the first violation, or "" if none.
std::string check_conversion(const std::filesystem::path &scratch,
                             std::span<const std::uint8_t> input);

} // namespace fuzzcheck
