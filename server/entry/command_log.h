// The command log of typed program lines and its hand-over to the editor: on "vi"
// the log becomes the edit log and signal 3 on the console's output channel asks the
// attached console program to open it in "vi". Both logs live in the pipe folder
// (0700), made new (O_EXCL, 0600) and deleted at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr int32_t kConsoleSignalEdit = 3;

void vi_init();
void vi_deinit();
void vi_log(const char* line);
void vi_break();
void vi_edit();
// The channel that receives the hand-over signal.
void set_vi_signal_chan(int32_t channel);
// 0 off, 1 open, 2 complete, 3 handed over, 4 logging off.
int vi_state();
// The edit log's path of a server process: "<pipe folder>vi.<pid>.log".
bool edit_log_path(int32_t pid, char* buffer, size_t size);

}  // namespace qx
