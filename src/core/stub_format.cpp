// Placeholder until the format unit lands.
#include "format.h"
namespace velto::Format {
std::string path(std::string_view text) { return std::string(text); }
std::string bytes(std::int64_t count) { return std::to_string(count) + " B"; }
std::string isoDate(double) { return "1970-01-01T00:00:00Z"; }
}  // namespace velto::Format
