#pragma once
// Files that must survive a power cut. A row that names a file commits only
// after the file is on the disk whole under its final name: the bytes go to a
// temporary name beside the target, are flushed, the temporary is renamed over
// the target, and the folder is flushed so that the new name is on the disk
// too. A folder made on the way is flushed into its parent the same way.
//
// All functions answer 0 or an errno value; none throws.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvana::durable {

// Flushes the file or folder open as `fd` to the disk (fsync, again after EINTR).
int flush(int fd);

// Flushes the folder at `dir`: the names made, renamed or removed in it.
int flush_folder(const std::filesystem::path& dir);

// Makes the folder `name` in the folder open as `parent` (mkdirat) and, when
// it was made now, flushes `parent` so the new folder's name is on the disk.
// 0 also when the name already exists; the caller opens it and sees what it is.
int make_folder_at(int parent, const char* name, mode_t mode = 0755);

// The temporary name a write of `name` uses: ".<name>.part-<pid>-<n>", hidden,
// and unique within the process.
std::string temp_name_for(std::string_view name);

// True for a name temp_name_for makes, of any process: what a write that
// never finished leaves behind.
bool is_temp_name(std::string_view name);

// Writes `name` in the folder open as `dir` by the rule above. `fill` writes
// the content into the descriptor it is given and answers 0 or an errno
// value. The final name shows the old file or the whole new one, never a part;
// a link at the final name is replaced, never written through. On failure the
// temporary file is removed.
int write_file_at(int dir, const std::string& name, const std::function<int(int)>& fill, mode_t mode = 0644);

}  // namespace corvana::durable
