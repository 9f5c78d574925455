#pragma once
// What a person reads when the Jet engine or the record provider refuses
// something: a Chinese reason. The engine speaks English; its own words
// follow on a second line only when no known reason fits, where they are
// the one clue left.

#include <string>

namespace lh::ratebook {

// A change the write-through could not put into the file, or a file that
// could not be made.
std::string write_reason(const std::string& engine_message);
// A file the engine could not open or read.
std::string read_reason(const std::string& engine_message);
// An operating system error (errno) on a file.
std::string file_reason(int error_number);

}  // namespace lh::ratebook
