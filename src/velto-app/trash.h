// Moving entries to the freedesktop trash for the window's Move to Trash
// button, with trash-cli's `trash-put` run as a child process with
// arguments (no shell). Nothing here removes anything permanently: an entry
// that trash-put cannot move stays where it is.
//
// Threads: any thread but the main one, since each item waits for a child
// process; the functions share no state.
#pragma once

#include <string>
#include <vector>

#include "app_host.h"

namespace velto::trash {

// The trash-put on PATH, else "/usr/bin/trash-put".
std::string trashPutPath();

// Moves one entry, unless it is gone or no longer of the kind the scan saw
// (then it is reported and left alone). `trashPut` is the program to run.
AppHost::TrashOutcome move(const AppHost::TrashItem& item, const std::string& trashPut);

std::vector<AppHost::TrashOutcome> moveAll(const std::vector<AppHost::TrashItem>& items,
                                           const std::string& trashPut);

}  // namespace velto::trash
