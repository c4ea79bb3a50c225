// The "tesk hosts list|add|delete" command: the host list of tesk.ini from a terminal.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace zv {

// args are the words after "hosts":
//   list                      one line per row: number, nickname, address, account (TAB-separated)
//   add IP [PORT] [--nickname TEXT] [--account TEXT] [--password TEXT]
//                             the defaults of the add dialog; prints the new row as list does
//   delete NUMBER             the 1-based row number that list shows
// Returns 0 on success, 1 when the list refused the change or tesk.ini could not be read or
// written (the message on err), 2 on a usage error.
int runHostsCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                    const std::string& iniPath);

} // namespace zv
