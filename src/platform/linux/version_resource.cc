// The build links a note section ".note.pollwick.version" into the executable (see
// version_note.cc.in): an ELF note named "Pollwick", type 1, whose descriptor is the two
// file-version words. This reads it back from the file, as Windows reads VERSIONINFO.
#include "platform/version_resource.h"
#include "platform/linux/native.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "support/errors.h"

namespace pollwick::platform {
namespace {

constexpr char kSectionName[] = ".note.pollwick.version";
constexpr char kNoteName[] = "Pollwick";
constexpr uint32_t kNoteType = 1;

// Seeks to `offset` and reads exactly `size` bytes; a short read, e.g. past the end of the file,
// gives false.
bool ReadAt(std::ifstream& file, uint64_t offset, void* out, size_t size) {
  file.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(file.read(static_cast<char*>(out), static_cast<std::streamsize>(size)));
}

std::optional<FixedFileVersion> ParseNote(const std::vector<char>& note) {
  constexpr size_t kNameSize = sizeof kNoteName;  // with its NUL
  // Note names are padded to a multiple of 4 bytes: "Pollwick" with its NUL is 9 bytes and takes
  // (9 + 3) & ~3 = 12.
  constexpr size_t kNameSpace = (kNameSize + 3) & ~size_t{3};
  Elf64_Nhdr header;
  // A note shorter than the 12-byte header, the 12-byte name and the 8-byte descriptor, 32 bytes
  // in all, is rejected before any copy.
  if (note.size() < sizeof header + kNameSpace + 8) return std::nullopt;
  std::memcpy(&header, note.data(), sizeof header);
  if (header.n_namesz != kNameSize || header.n_descsz != 8 || header.n_type != kNoteType ||
      std::memcmp(note.data() + sizeof header, kNoteName, kNameSize) != 0) {
    return std::nullopt;
  }
  FixedFileVersion version;
  const char* desc = note.data() + sizeof header + kNameSpace;
  // The two words are copied in host byte order, most significant first.
  std::memcpy(&version.most_significant, desc, 4);
  std::memcpy(&version.least_significant, desc + 4, 4);
  return version;
}

}  // namespace

std::optional<FixedFileVersion> ReadFixedFileVersion(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr elf;
  if (!file || !ReadAt(file, 0, &elf, sizeof elf)) return std::nullopt;
  // Only 64-bit ELF files with standard section header entries and a string table index below the
  // section count are read; e_shnum 0 fails here too.
  if (std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_ident[EI_CLASS] != ELFCLASS64 ||
      elf.e_shentsize != sizeof(Elf64_Shdr) || elf.e_shstrndx >= elf.e_shnum) {
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sections(elf.e_shnum);
  if (!ReadAt(file, elf.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
    return std::nullopt;
  }
  const Elf64_Shdr& names = sections[elf.e_shstrndx];
  // One extra NUL past the table makes strcmp stop even if the table's last name is unterminated.
  std::vector<char> name_table(names.sh_size + 1, '\0');
  if (!ReadAt(file, names.sh_offset, name_table.data(), names.sh_size)) return std::nullopt;

  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= names.sh_size ||
        std::strcmp(name_table.data() + section.sh_name, kSectionName) != 0) {
      continue;
    }
    // A section larger than 4096 bytes is refused before it is allocated.
    if (section.sh_size > 4096) return std::nullopt;
    std::vector<char> note(section.sh_size);
    if (!ReadAt(file, section.sh_offset, note.data(), note.size())) {
      // Unlike the checks above, failing to read a note that was found is an error rather than no
      // version.
      throw EOSError("Cannot read the version note of " + path);
    }
    // Only the first section with this name is parsed; a note that does not match gives nullopt.
    return ParseNote(note);
  }
  return std::nullopt;
}

}  // namespace pollwick::platform
