// Placeholder until the scan file unit lands.
#include "scan_store.h"
namespace velto {
// Refuses every operation without touching a file: encode and decode end in notAScan, save in
// writeFailed with its string pointer left alone. load reports failure only as a null pointer, so
// callers must check it.
std::string ScanStore::defaultURL() { return ""; }
std::expected<std::string, ScanStore::Failure> ScanStore::encode(const Scan&) {
  return std::unexpected(Failure::notAScan);
}
std::expected<std::shared_ptr<Scan>, ScanStore::Failure> ScanStore::decode(std::string_view) {
  return std::unexpected(Failure::notAScan);
}
std::expected<void, ScanStore::Failure> ScanStore::save(const Scan&, const std::string&,
                                                        std::string*) {
  return std::unexpected(Failure::writeFailed);
}
std::shared_ptr<Scan> ScanStore::load(const std::string&) { return nullptr; }
}  // namespace velto
