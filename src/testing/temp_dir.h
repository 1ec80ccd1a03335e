// A directory of its own for one test under the system's temporary directory ($TMPDIR, else
// /tmp), removed with everything in it when the object goes.
#ifndef POLLWICK_TESTING_TEMP_DIR_H_
#define POLLWICK_TESTING_TEMP_DIR_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace pollwick::testing {

class TempDir {
 public:
  // The directory's name is `prefix`, a dash and a random suffix; only its owner may enter it.
  explicit TempDir(std::string_view prefix = "pollwick");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // `name` inside the directory, as text.
  std::string File(std::string_view name) const { return (path_ / name).string(); }
  // Writes `content` to `name` inside the directory; returns its path.
  std::string Write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace pollwick::testing

#endif  // POLLWICK_TESTING_TEMP_DIR_H_
