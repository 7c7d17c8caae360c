// Version records in ELF files: the section ".orvix.version" that every binary of the product
// carries (cmake/version_record.cpp.in), found through the section headers. The file is only
// read; every offset and size taken from it is checked against the file's size first.
#include "platform/version_info.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr char kSectionName[] = ".orvix.version";
constexpr char kMagic[8] = {'O', 'R', 'V', 'X', 'V', 'E', 'R', 1};
constexpr std::size_t kNumbersSize = 4 * sizeof(std::uint16_t);
constexpr std::size_t kTextSize = 48;
constexpr std::size_t kRecordSize = sizeof(kMagic) + kNumbersSize + kTextSize;

class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::filesystem::path& path)
        // Non-blocking, so that a FIFO planted under the name cannot hold the reader.
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~ReadOnlyFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    std::uint64_t size() const { return size_; }
    // Reads exactly `n` bytes at `offset`, within the file's size.
    bool read(std::uint64_t offset, void* out, std::uint64_t n) const {
        if (fd_ < 0 || offset > size_ || n > size_ - offset)
            return false;
        auto* p = static_cast<unsigned char*>(out);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (got <= 0)
                return false;
            p += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The section headers of a 32- or 64-bit ELF file of this machine's byte order, and the index of
// the section names' table.
template <typename Ehdr, typename Shdr>
bool read_sections(const ReadOnlyFile& file, std::vector<Section>& out, std::uint32_t& names) {
    Ehdr header;
    if (!file.read(0, &header, sizeof(header)) || header.e_shentsize != sizeof(Shdr))
        return false;
    std::uint64_t count = header.e_shnum;
    std::uint32_t strndx = header.e_shstrndx;
    Shdr first;
    if (header.e_shoff == 0 || !file.read(header.e_shoff, &first, sizeof(first)))
        return false;
    // Many sections: the real count and names index stand in the first header.
    if (count == 0)
        count = first.sh_size;
    if (strndx == SHN_XINDEX)
        strndx = first.sh_link;
    if (count == 0 || count > file.size() / sizeof(Shdr) || strndx >= count)
        return false;
    out.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        Shdr s;
        if (!file.read(header.e_shoff + i * sizeof(Shdr), &s, sizeof(s)))
            return false;
        out[i] = {s.sh_name, s.sh_type, s.sh_offset, s.sh_size};
    }
    names = strndx;
    return true;
}

} // namespace

std::optional<Text> read_product_version(const std::filesystem::path& path) {
    const ReadOnlyFile file(path);
    unsigned char ident[EI_NIDENT];
    if (!file.read(0, ident, sizeof(ident)) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    const unsigned char native =
        std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != native)
        return std::nullopt;
    std::vector<Section> sections;
    std::uint32_t names = 0;
    const bool ok = ident[EI_CLASS] == ELFCLASS64
                        ? read_sections<Elf64_Ehdr, Elf64_Shdr>(file, sections, names)
                    : ident[EI_CLASS] == ELFCLASS32
                        ? read_sections<Elf32_Ehdr, Elf32_Shdr>(file, sections, names)
                        : false;
    if (!ok || sections[names].type == SHT_NOBITS)
        return std::nullopt;

    const Section& table = sections[names];
    for (const Section& s : sections) {
        if (s.type == SHT_NOBITS || s.size < kRecordSize || s.name >= table.size ||
            table.size - s.name < sizeof(kSectionName))
            continue;
        char name[sizeof(kSectionName)];
        if (!file.read(table.offset + s.name, name, sizeof(name)) ||
            std::memcmp(name, kSectionName, sizeof(kSectionName)) != 0)
            continue;
        unsigned char record[kRecordSize];
        if (!file.read(s.offset, record, sizeof(record)) ||
            std::memcmp(record, kMagic, sizeof(kMagic)) != 0)
            return std::nullopt;
        const char* text = reinterpret_cast<const char*>(record + sizeof(kMagic) + kNumbersSize);
        const std::size_t length = ::strnlen(text, kTextSize);
        if (length == 0 || length == kTextSize)
            return std::nullopt;
        Text version = utf8_to_utf16(std::string_view(text, length));
        if (version.empty())
            return std::nullopt;
        return version;
    }
    return std::nullopt;
}

} // namespace platform
