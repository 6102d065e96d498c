#include "trash.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "platform.h"
#include "text.h"

namespace velto::trash {

std::string trashPutPath() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate = std::string(folder) + "/trash-put";
    if (platform::isExecutableFile(candidate)) return candidate;
  }
  return "/usr/bin/trash-put";
}

namespace {

// The last line of a program's complaint, for the person.
std::string lastLine(const std::string& complaint) {
  const std::string trimmed = text::trimWhiteSpaceAndLineBreaks(complaint);
  const std::size_t cut = trimmed.rfind('\n');
  if (cut == std::string::npos) return trimmed;
  return text::trimWhiteSpaceAndLineBreaks(std::string_view(trimmed).substr(cut + 1));
}

}  // namespace

AppHost::TrashOutcome move(const AppHost::TrashItem& item, const std::string& trashPut) {
  AppHost::TrashOutcome outcome{item.path, false, {}};
  // lstat: a folder replaced by a link to one is a different entry.
  struct stat info {};
  if (::lstat(item.path.c_str(), &info) != 0) {
    outcome.why = "It is no longer there.";
    return outcome;
  }
  if (S_ISDIR(info.st_mode) != item.isDirectory) {
    outcome.why = item.isDirectory ? "It is no longer a folder." : "It is no longer a file.";
    return outcome;
  }

  // "--" so that a path is never read as an option; launch() supplies
  // argv[0] itself, so the path is the one and only operand.
  auto child = platform::ChildProcess::launch(trashPut, {"--", item.path});
  if (!child) {
    outcome.why = "trash-put could not be started: " + child.error();
    return outcome;
  }
  std::string complaint;
  char buffer[4096];
  for (std::ptrdiff_t n; (n = (*child)->readError(buffer, sizeof buffer)) > 0;)
    complaint.append(buffer, static_cast<std::size_t>(n));
  while ((*child)->readOutput(buffer, sizeof buffer) > 0) {
  }
  const int status = (*child)->wait();
  // trash-put may report success for an entry it skipped: only a path that
  // is gone now counts as moved.
  const bool gone = ::lstat(item.path.c_str(), &info) != 0;
  if (status == 0 && gone) {
    outcome.moved = true;
    return outcome;
  }
  std::string why = lastLine(complaint);
  outcome.why = why.empty() ? "trash-put could not move it (status " + std::to_string(status) + ")."
                            : "trash-put: " + why;
  return outcome;
}

std::vector<AppHost::TrashOutcome> moveAll(const std::vector<AppHost::TrashItem>& items,
                                           const std::string& trashPut) {
  std::vector<AppHost::TrashOutcome> outcomes;
  outcomes.reserve(items.size());
  for (const AppHost::TrashItem& item : items) outcomes.push_back(move(item, trashPut));
  return outcomes;
}

}  // namespace velto::trash
