#pragma once

#include <string>
#include <string_view>

namespace kiln::platform {

// A file open for writing, closed by the destructor. Writes go straight to the system (no
// buffering here), so memory use does not grow with the file.
class FileWriter {
  public:
    FileWriter() = default;
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Creates `path`, or truncates an existing file, with the permission bits `mode` for a new
    // file. Closes a file opened before.
    bool open(const std::string& path, int mode = 0644);
    bool is_open() const { return fd_ >= 0; }
    // Writes all bytes (short writes are retried).
    bool write(std::string_view bytes);
    // Empties the file and continues writing at its start.
    bool truncate();
    // Flushes the file's data to disk.
    bool sync();
    // Closes; false when the system reports a failed write at close.
    bool close();

  private:
    int fd_ = -1;
};

}  // namespace kiln::platform
