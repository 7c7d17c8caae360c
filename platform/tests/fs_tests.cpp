#include "platform/fs.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "orvix-fs-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr)
            path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, std::string_view s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

class FsTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

TEST(Paths, TextAndComponents) {
    EXPECT_EQ(to_path(u"a\\b/c.txt"), fs::path("a/b/c.txt"));
    EXPECT_EQ(to_path(u"接続\\x"), fs::path("\xE6\x8E\xA5\xE7\xB6\x9A/x"));
    EXPECT_EQ(from_path(fs::path("/tmp/接続")), u"/tmp/接続");
    EXPECT_EQ(last_path_component(u"C:\\prog\\orvixapp.exe"), u"orvixapp.exe");
    EXPECT_EQ(last_path_component(u"/a/b"), u"b");
    EXPECT_EQ(last_path_component(u"plain"), u"plain");
    EXPECT_EQ(last_path_component(u"dir/"), u"");
    EXPECT_EQ(join_path(u"/a", u"b"), u"/a/b");
    EXPECT_EQ(join_path(u"/a/", u"b"), u"/a/b");
    EXPECT_EQ(join_path(u"", u"b"), u"b");
}

TEST_F(FsTest, SecondOpenerIsRefusedWhileAnExclusiveOpenExists) {
    const fs::path p = dir_.path() / "log.txt";
    std::uint32_t err = 1;
    File first =
        File::open(p, FileAccess::Write, FileDisposition::CreateAlways, FileShare::Exclusive, &err);
    ASSERT_TRUE(first.is_open());
    EXPECT_EQ(err, ERROR_SUCCESS);

    for (const FileShare share : {FileShare::Exclusive, FileShare::Shared}) {
        for (const FileAccess access : {FileAccess::Read, FileAccess::Write}) {
            File second = File::open(p, access, FileDisposition::OpenExisting, share, &err);
            EXPECT_FALSE(second.is_open());
            EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
            EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_system(err)), 0x80070020u);
        }
    }
    EXPECT_EQ(append_to_file(p, "x", 1), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(replace_file_contents(p, "x", 1), ERROR_SHARING_VIOLATION);

    first.close();
    File again =
        File::open(p, FileAccess::Read, FileDisposition::OpenExisting, FileShare::Exclusive, &err);
    EXPECT_TRUE(again.is_open());
}

TEST_F(FsTest, SharedOpensCoexistButRefuseAnExclusiveOne) {
    const fs::path p = dir_.path() / "shared.txt";
    std::uint32_t err = 1;
    File a = File::open(p, FileAccess::ReadWrite, FileDisposition::OpenAlways, FileShare::Shared);
    File b =
        File::open(p, FileAccess::Read, FileDisposition::OpenExisting, FileShare::Shared, &err);
    ASSERT_TRUE(a.is_open());
    ASSERT_TRUE(b.is_open());
    File c =
        File::open(p, FileAccess::Read, FileDisposition::OpenExisting, FileShare::Exclusive, &err);
    EXPECT_FALSE(c.is_open());
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(append_to_file(p, "ok", 2), ERROR_SUCCESS);
}

TEST_F(FsTest, RefusedCreateAlwaysLeavesTheContentAlone) {
    const fs::path p = dir_.path() / "keep.txt";
    write_text(p, "precious");
    File holder =
        File::open(p, FileAccess::Read, FileDisposition::OpenExisting, FileShare::Exclusive);
    ASSERT_TRUE(holder.is_open());
    std::uint32_t err = 0;
    File other =
        File::open(p, FileAccess::Write, FileDisposition::CreateAlways, FileShare::Shared, &err);
    EXPECT_FALSE(other.is_open());
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(read_text(p), "precious");
}

// Waits for one byte on `fd` for at most `ms`; false on time-out or end of pipe.
bool wait_byte(int fd, int ms, char& out) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, ms) != 1)
        return false;
    return ::read(fd, &out, 1) == 1;
}

TEST_F(FsTest, ExclusiveOpenHoldsAgainstAnotherProcess) {
    const fs::path p = dir_.path() / "cross.txt";
    write_text(p, "data");
    int to_child[2];
    int to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // child: hold the file exclusively until told to go, then try it the other way round
        ::close(to_child[1]);
        ::close(to_parent[0]);
        char c = 0;
        {
            File held = File::open(p, FileAccess::ReadWrite, FileDisposition::OpenExisting,
                                   FileShare::Exclusive);
            c = held.is_open() ? 'H' : 'F';
            if (::write(to_parent[1], &c, 1) != 1 || !wait_byte(to_child[0], 20000, c))
                ::_exit(2);
        }
        if (::write(to_parent[1], "R", 1) != 1 || !wait_byte(to_child[0], 20000, c))
            ::_exit(3);
        std::uint32_t err = 0;
        File refused =
            File::open(p, FileAccess::Read, FileDisposition::OpenExisting, FileShare::Shared, &err);
        ::_exit(!refused.is_open() && err == ERROR_SHARING_VIOLATION ? 0 : 4);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    char c = 0;
    ASSERT_TRUE(wait_byte(to_parent[0], 20000, c));
    EXPECT_EQ(c, 'H');
    std::uint32_t err = 0;
    {
        File mine =
            File::open(p, FileAccess::Read, FileDisposition::OpenExisting, FileShare::Shared, &err);
        EXPECT_FALSE(mine.is_open());
        EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    }
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    ASSERT_TRUE(wait_byte(to_parent[0], 20000, c));
    EXPECT_EQ(c, 'R');
    // the child closed its open: now this process holds it and the child must be refused
    File mine =
        File::open(p, FileAccess::Read, FileDisposition::OpenExisting, FileShare::Exclusive, &err);
    EXPECT_TRUE(mine.is_open());
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(to_child[1]);
    ::close(to_parent[0]);
}

int run_in_child(const std::function<int()>& body,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return testsupport::run_in_child(body, limit);
}

// A FIFO (whose open waits for the other end) or a socket under a file's name is refused at
// once with the error a folder gets, by every kind of open, and left as it is.
TEST_F(FsTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    const fs::path fifo = dir_.path() / "fifo.dat";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket_path = dir_.path() / "socket.dat";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.native().size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);

    using Open = std::function<std::uint32_t(const fs::path&)>;
    auto open_with = [](FileAccess access, FileDisposition disposition, FileShare share) {
        return [=](const fs::path& p) {
            std::uint32_t error = ERROR_SUCCESS;
            File f = File::open(p, access, disposition, share, &error);
            return f.is_open() ? ERROR_SUCCESS : error;
        };
    };
    const std::pair<const char*, Open> opens[] = {
        {"read", open_with(FileAccess::Read, FileDisposition::OpenExisting, FileShare::Exclusive)},
        {"read shared",
         open_with(FileAccess::Read, FileDisposition::OpenExisting, FileShare::Shared)},
        {"write",
         open_with(FileAccess::Write, FileDisposition::OpenExisting, FileShare::Exclusive)},
        {"read-write, open always",
         open_with(FileAccess::ReadWrite, FileDisposition::OpenAlways, FileShare::Exclusive)},
        {"create always",
         open_with(FileAccess::Write, FileDisposition::CreateAlways, FileShare::Exclusive)},
        {"append", [](const fs::path& p) { return append_to_file(p, "x", 1); }},
        {"replace", [](const fs::path& p) { return replace_file_contents(p, "x", 1); }},
    };
    for (const fs::path& target : {fifo, socket_path}) {
        for (const auto& [name, open] : opens) {
            SCOPED_TRACE(target.filename().string() + ": " + name);
            EXPECT_EQ(run_in_child([&] { return static_cast<int>(open(target)); }),
                      static_cast<int>(ERROR_ACCESS_DENIED));
        }
    }
    ::close(sock);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(socket_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(FsTest, DispositionsAndErrors) {
    const fs::path existing = dir_.path() / "existing.txt";
    const fs::path missing = dir_.path() / "missing.txt";
    const fs::path no_parent = dir_.path() / "nowhere" / "x.txt";
    struct Case {
        fs::path path;
        FileDisposition disposition;
        std::uint32_t error;
        const char* content_after; // nullptr: file must not exist afterwards
    };
    const Case cases[] = {
        {existing, FileDisposition::OpenExisting, ERROR_SUCCESS, "old"},
        {missing, FileDisposition::OpenExisting, ERROR_FILE_NOT_FOUND, nullptr},
        {no_parent, FileDisposition::OpenExisting, ERROR_PATH_NOT_FOUND, nullptr},
        {no_parent, FileDisposition::CreateAlways, ERROR_PATH_NOT_FOUND, nullptr},
        {existing, FileDisposition::CreateNew, ERROR_FILE_EXISTS, "old"},
        {missing, FileDisposition::CreateNew, ERROR_SUCCESS, ""},
        {existing, FileDisposition::OpenAlways, ERROR_SUCCESS, "old"},
        {missing, FileDisposition::OpenAlways, ERROR_SUCCESS, ""},
        {existing, FileDisposition::CreateAlways, ERROR_SUCCESS, ""},
        {missing, FileDisposition::CreateAlways, ERROR_SUCCESS, ""},
        {dir_.path(), FileDisposition::OpenExisting, ERROR_ACCESS_DENIED, nullptr},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        write_text(existing, "old");
        std::error_code ec;
        fs::remove(missing, ec);
        std::uint32_t err = 12345;
        File f = File::open(c.path, FileAccess::Read, c.disposition, FileShare::Exclusive, &err);
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(f.is_open(), c.error == ERROR_SUCCESS);
        if (c.content_after != nullptr) {
            EXPECT_EQ(read_text(c.path), c.content_after);
        } else if (c.path != dir_.path()) {
            EXPECT_FALSE(fs::exists(c.path));
        }
    }
}

TEST_F(FsTest, ReadWriteSeekTruncate) {
    const fs::path p = dir_.path() / "rw.bin";
    File f = File::open(p, FileAccess::ReadWrite, FileDisposition::CreateNew, FileShare::Exclusive);
    ASSERT_TRUE(f.is_open());
    EXPECT_EQ(f.write("hello world", 11), ERROR_SUCCESS);
    std::uint64_t size = 0;
    EXPECT_EQ(f.size(size), ERROR_SUCCESS);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(f.seek(6), ERROR_SUCCESS);
    char buf[16] = {};
    std::size_t got = 0;
    EXPECT_EQ(f.read(buf, sizeof(buf), got), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buf, got), "world");
    EXPECT_EQ(f.read(buf, sizeof(buf), got), ERROR_SUCCESS);
    EXPECT_EQ(got, 0u); // end of file
    EXPECT_EQ(f.seek(5), ERROR_SUCCESS);
    EXPECT_EQ(f.truncate(), ERROR_SUCCESS);
    EXPECT_EQ(f.seek_end(), ERROR_SUCCESS);
    EXPECT_EQ(f.write("!", 1), ERROR_SUCCESS);
    EXPECT_EQ(f.flush(), ERROR_SUCCESS);

    std::vector<std::uint8_t> all;
    EXPECT_EQ(f.seek(0), ERROR_SUCCESS);
    EXPECT_EQ(f.read_all(all), ERROR_SUCCESS);
    EXPECT_EQ(std::string(all.begin(), all.end()), "hello!");
    EXPECT_EQ(f.seek(0), ERROR_SUCCESS);
    EXPECT_EQ(f.read_all(all, 4), ERROR_MORE_DATA);
    EXPECT_EQ(std::string(all.begin(), all.end()), "hell");

    File moved = std::move(f);
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(moved.is_open());
    moved.close();
    EXPECT_EQ(moved.write("x", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(moved.read(buf, 1, got), ERROR_INVALID_HANDLE);
}

TEST_F(FsTest, ReadOnlyOpenCannotWrite) {
    const fs::path p = dir_.path() / "ro.txt";
    write_text(p, "abc");
    File f = File::open(p, FileAccess::Read, FileDisposition::OpenExisting, FileShare::Shared);
    ASSERT_TRUE(f.is_open());
    EXPECT_NE(f.write("x", 1), ERROR_SUCCESS);
    EXPECT_EQ(read_text(p), "abc");
}

TEST_F(FsTest, AppendCreatesAndAppends) {
    const fs::path p = dir_.path() / "append.log";
    EXPECT_EQ(append_to_file(p, "one\n", 4), ERROR_SUCCESS);
    EXPECT_EQ(append_to_file(p, "two\n", 4), ERROR_SUCCESS);
    EXPECT_EQ(read_text(p), "one\ntwo\n");
    EXPECT_EQ(append_to_file(dir_.path() / "no" / "x.log", "x", 1), ERROR_PATH_NOT_FOUND);
}

TEST_F(FsTest, ReplaceFileContentsIsAllOrNothing) {
    const fs::path p = dir_.path() / "user.dat";
    EXPECT_EQ(replace_file_contents(p, "first", 5), ERROR_SUCCESS);
    EXPECT_EQ(read_text(p), "first");
    ::chmod(p.c_str(), 0640);
    EXPECT_EQ(replace_file_contents(p, "second version", 14), ERROR_SUCCESS);
    EXPECT_EQ(read_text(p), "second version");
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(replace_file_contents(p, "", 0), ERROR_SUCCESS);
    EXPECT_EQ(read_text(p), "");

    std::vector<DirEntry> entries;
    ASSERT_EQ(list_directory(dir_.path(), entries), ERROR_SUCCESS);
    ASSERT_EQ(entries.size(), 1u); // no temporary file left behind
    EXPECT_EQ(replace_file_contents(dir_.path() / "gone" / "x", "x", 1), ERROR_PATH_NOT_FOUND);
}

// A replacement clears away the temporary files that earlier replacements of the same file
// left when their writer ended early, and nothing else: not a temporary file whose writer is
// still at work (it holds its lock), not other names, not what is not a regular file.
TEST_F(FsTest, ReplacementRemovesOnlyStaleTemporaryFilesOfItsFile) {
    const fs::path p = dir_.path() / "conn.dat";
    write_text(dir_.path() / "outside.txt", "outside");
    const auto file = [&](const char* name) { write_text(dir_.path() / name, "old secret"); };
    struct Case {
        const char* name;
        std::function<void(const char*)> make;
        bool removed;
    };
    int live = -1;
    const Case cases[] = {
        {".conn.dat.0badf00d.tmp", file, true},
        {".conn.dat.00000000.tmp", file, true},
        {".conn.dat.12345678.tmp",
         [&](const char* name) {
             file(name);
             live = ::open((dir_.path() / name).c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
         },
         false},
        {".conn.dat.tmp", file, false},
        {".conn.dat.0BADF00D.tmp", file, false},
        {".conn.dat.0badf00.tmp", file, false},
        {".conn.dat.0badf00dd.tmp", file, false},
        {".other.dat.0badf00d.tmp", file, false},
        {"conn.dat.0badf00d.tmp", file, false},
        {".conn.dat.0badf00e.tmp",
         [&](const char* name) {
             fs::create_symlink(dir_.path() / "outside.txt", dir_.path() / name);
         },
         false},
        {".conn.dat.0badf00f.tmp",
         [&](const char* name) { fs::create_directory(dir_.path() / name); }, false},
    };
    for (const Case& c : cases)
        c.make(c.name);
    ASSERT_EQ(replace_file_contents(p, "new", 3), ERROR_SUCCESS);
    EXPECT_EQ(read_text(p), "new");
    for (const Case& c : cases) {
        std::error_code ec;
        EXPECT_EQ(fs::exists(fs::symlink_status(dir_.path() / c.name, ec)), !c.removed) << c.name;
    }
    EXPECT_EQ(read_text(dir_.path() / "outside.txt"), "outside");
    // Once its writer is gone, the live one is stale too.
    ::close(live);
    ASSERT_EQ(replace_file_contents(p, "newer", 5), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(dir_.path() / ".conn.dat.12345678.tmp"));
}

// A kept name never replaces anything, and where no hard link can be made (here: another file
// system) a private copy stands in.
TEST_F(FsTest, KeepFileAsGivesAFurtherNameWithoutOverwriting) {
    const fs::path from = dir_.path() / "conn.dat";
    write_text(from, "damaged contents");
    write_text(dir_.path() / "outside.txt", "outside");
    fs::create_symlink(dir_.path() / "outside.txt", dir_.path() / "link.kept");
    write_text(dir_.path() / "taken.kept", "earlier copy");
    struct Case {
        const char* what;
        fs::path from;
        fs::path to;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"new name", from, dir_.path() / "first.kept", ERROR_SUCCESS},
        {"name taken", from, dir_.path() / "taken.kept", ERROR_FILE_EXISTS},
        {"link at the name", from, dir_.path() / "link.kept", ERROR_FILE_EXISTS},
        {"nothing to keep", dir_.path() / "missing.dat", dir_.path() / "none.kept",
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keep_file_as(c.from, c.to), c.error);
    }
    EXPECT_EQ(read_text(dir_.path() / "first.kept"), "damaged contents");
    EXPECT_EQ(read_text(dir_.path() / "taken.kept"), "earlier copy");
    EXPECT_EQ(read_text(dir_.path() / "outside.txt"), "outside");
    EXPECT_FALSE(fs::exists(dir_.path() / "none.kept"));
    // Replacing the file leaves the kept contents as they were.
    ASSERT_EQ(replace_file_contents(from, "new", 3), ERROR_SUCCESS);
    EXPECT_EQ(read_text(dir_.path() / "first.kept"), "damaged contents");

    struct stat tmp {};
    struct stat shm {};
    if (::stat(dir_.path().c_str(), &tmp) == 0 && ::stat("/dev/shm", &shm) == 0 &&
        tmp.st_dev != shm.st_dev) {
        const fs::path copy = fs::path("/dev/shm") / ("orvix-kept-" + std::to_string(::getpid()));
        EXPECT_EQ(keep_file_as(from, copy), ERROR_SUCCESS);
        EXPECT_EQ(read_text(copy), "new");
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(keep_file_as(from, copy), ERROR_FILE_EXISTS);
        fs::remove(copy);
    }
}

// Restores the variables it was given when it goes, so other tests of the process see the
// environment they were started with.
class EnvironmentGuard {
  public:
    explicit EnvironmentGuard(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
        }
    }
    ~EnvironmentGuard() {
        for (const auto& v : saved_) {
            if (v.set)
                ::setenv(v.name.c_str(), v.value.c_str(), 1);
            else
                ::unsetenv(v.name.c_str());
        }
    }

  private:
    struct Saved {
        std::string name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

TEST_F(FsTest, KnownFoldersFollowTheirOverrides) {
    const EnvironmentGuard guard({"ORVIX_COMMON_DOCUMENTS", "ORVIX_PROGRAM_DIR", "ORVIX_TEMP",
                                  "ORVIX_DESKTOP", "ORVIX_USER_STARTUP", "ORVIX_COMMON_STARTUP",
                                  "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"});
    // The default temporary folder is made below these, inside the test's own tree.
    const fs::path tmpdir = dir_.path() / "tmpdir";
    fs::create_directory(tmpdir);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    struct Case {
        KnownFolder folder;
        const char* variable;
    };
    const Case cases[] = {
        {KnownFolder::CommonDocuments, "ORVIX_COMMON_DOCUMENTS"},
        {KnownFolder::ProgramFolder, "ORVIX_PROGRAM_DIR"},
        {KnownFolder::Temp, "ORVIX_TEMP"},
        {KnownFolder::Desktop, "ORVIX_DESKTOP"},
        {KnownFolder::UserStartup, "ORVIX_USER_STARTUP"},
        {KnownFolder::CommonStartup, "ORVIX_COMMON_STARTUP"},
    };
    for (const auto& c : cases) {
        const fs::path want = dir_.path() / c.variable;
        ::setenv(c.variable, want.c_str(), 1);
        EXPECT_EQ(known_folder(c.folder), want) << c.variable;
        ::setenv(c.variable, "", 1); // empty counts as unset
        EXPECT_NE(known_folder(c.folder), fs::path()) << c.variable;
        ::unsetenv(c.variable);
    }
    EXPECT_EQ(known_folder(KnownFolder::Temp), tmpdir / ("orvix-" + std::to_string(::geteuid())));
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(known_folder(KnownFolder::UserStartup), fs::path("/cfg/autostart"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(known_folder(KnownFolder::CommonDocuments), fs::path("/var/tmp/orvix/documents"));
    EXPECT_EQ(known_folder(KnownFolder::CommonStartup), fs::path("/etc/xdg/autostart"));
    EXPECT_EQ(known_folder(KnownFolder::ProgramFolder),
              fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(known_folder(KnownFolder::CurrentDirectory), fs::current_path());
}

TEST_F(FsTest, TempFolderIsTheUsersOwn) {
    const EnvironmentGuard guard({"ORVIX_TEMP", "TMPDIR", "XDG_CACHE_HOME"});
    ::unsetenv("ORVIX_TEMP");
    const fs::path tmpdir = dir_.path() / "tmpdir";
    fs::create_directory(tmpdir);
    fs::permissions(tmpdir, fs::perms::all | fs::perms::sticky_bit); // shared, like /tmp
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    const fs::path own = tmpdir / ("orvix-" + std::to_string(::geteuid()));
    const fs::path cache = dir_.path() / "cache" / "orvix" / "temp";
    auto only_user = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & 0777) == 0700;
    };

    // Made for the user alone; an existing one of the user's that others may enter is closed.
    EXPECT_EQ(known_folder(KnownFolder::Temp), own);
    EXPECT_TRUE(only_user(own));
    fs::permissions(own, fs::perms::all);
    EXPECT_EQ(known_folder(KnownFolder::Temp), own);
    EXPECT_TRUE(only_user(own));
    fs::remove(own);

    // A link planted under the name leads elsewhere: not taken, and the place it names is left
    // alone; the user's cache folder serves instead.
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::all);
    fs::create_directory_symlink(elsewhere, own);
    EXPECT_EQ(known_folder(KnownFolder::Temp), cache);
    EXPECT_TRUE(only_user(cache));
    EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms::all);
    fs::remove(own);

    // A file under the name, or a folder whose parent others may change, is no place either.
    write_text(own, "");
    EXPECT_EQ(known_folder(KnownFolder::Temp), cache);
    fs::remove(own);
    const fs::path open_parent = dir_.path() / "open";
    fs::create_directory(open_parent);
    fs::permissions(open_parent, fs::perms::all); // writable by all, not sticky
    ::setenv("ORVIX_TEMP", (open_parent / "temp").c_str(), 1);
    EXPECT_EQ(known_folder(KnownFolder::Temp), fs::path());
    // An override is made like the default, missing parents included.
    ::setenv("ORVIX_TEMP", (dir_.path() / "a" / "b").c_str(), 1);
    EXPECT_EQ(known_folder(KnownFolder::Temp), dir_.path() / "a" / "b");
    EXPECT_TRUE(only_user(dir_.path() / "a" / "b"));
    ::unsetenv("ORVIX_TEMP");

    // A folder of another user under the name: neither taken nor changed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "folders of another user need root to make";
    fs::create_directory(own);
    fs::permissions(own, fs::perms::owner_all);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    EXPECT_EQ(known_folder(KnownFolder::Temp), cache);
    ::setenv("ORVIX_TEMP", own.c_str(), 1);
    EXPECT_EQ(known_folder(KnownFolder::Temp), fs::path());
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

TEST_F(FsTest, CreateAndListDirectories) {
    const fs::path deep = dir_.path() / "a" / "b" / "c";
    EXPECT_EQ(platform::create_directories(deep), ERROR_SUCCESS);
    EXPECT_EQ(platform::create_directories(deep), ERROR_SUCCESS); // existing is fine
    EXPECT_TRUE(fs::is_directory(deep));
    write_text(dir_.path() / "file", "x");
    EXPECT_NE(platform::create_directories(dir_.path() / "file"), ERROR_SUCCESS);
    EXPECT_EQ(platform::create_directories(dir_.path() / "file" / "sub"), ERROR_PATH_NOT_FOUND);

    write_text(dir_.path() / "Zeta.txt", "");
    write_text(dir_.path() / "beta.txt", "");
    std::vector<DirEntry> entries;
    ASSERT_EQ(list_directory(dir_.path(), entries), ERROR_SUCCESS);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].path.filename(), "Zeta.txt");
    EXPECT_EQ(entries[1].path.filename(), "a");
    EXPECT_TRUE(entries[1].is_directory);
    EXPECT_EQ(entries[2].path.filename(), "beta.txt");
    EXPECT_FALSE(entries[2].is_directory);
    EXPECT_EQ(entries[3].path.filename(), "file");

    EXPECT_EQ(list_directory(dir_.path() / "missing", entries), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(list_directory(dir_.path() / "file", entries), ERROR_DIRECTORY);
}

// Every failure comes back as a code (callers have no catch), whatever the system refuses.
TEST_F(FsTest, CreateDirectoriesReportsFailuresAsCodes) {
    write_text(dir_.path() / "file", "x");
    std::string deep;
    for (int i = 0; i < 30; ++i)
        deep += "/" + std::string(200, 'd');
    struct Case {
        const char* what;
        fs::path dir;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"a name longer than a file name may be", dir_.path() / std::string(300, 'n'),
         ERROR_FILENAME_EXCED_RANGE},
        {"a path longer than a path may be", dir_.path().string() + deep,
         ERROR_FILENAME_EXCED_RANGE},
        {"below a plain file", dir_.path() / "file" / "sub", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t error = ERROR_SUCCESS;
        EXPECT_NO_THROW(error = platform::create_directories(c.dir));
        EXPECT_EQ(error, c.error);
    }
}

// ---- INI profiles ----------------------------------------------------------------------------

TEST_F(FsTest, ProfileStrings) {
    const fs::path ini = dir_.path() / "version.ini";
    write_text(ini, "; comment\r\n"
                    "orphan=before any section\r\n"
                    "[Version]\r\n"
                    "  Version = 1.2.3  \r\n"
                    "URL=http://example.invalid/update?a=b\r\n"
                    "Quoted=\"  padded  \"\r\n"
                    "Empty=\r\n"
                    "NoEquals\r\n"
                    "[ Other ]\n"
                    "version=other\n"
                    "名前=値\n");
    struct Case {
        Text section;
        Text key;
        Text expected;
        std::size_t max_chars;
    };
    const Case cases[] = {
        {u"Version", u"Version", u"1.2.3", 1024},
        {u"VERSION", u"version", u"1.2.3", 1024}, // ASCII case does not matter
        {u"Version", u"URL", u"http://example.invalid/update?a=b", 1024},
        {u"Version", u"Quoted", u"  padded  ", 1024},
        {u"Version", u"Empty", u"", 1024},
        {u"Version", u"NoEquals", u"dflt", 1024},
        {u"Version", u"Missing", u"dflt", 1024},
        {u"Missing", u"Version", u"dflt", 1024},
        {u"Other", u"Version", u"other", 1024},
        {u"Other", u"名前", u"値", 1024},
        {u"Version", u"orphan", u"dflt", 1024},
        {u"Version", u"Version", u"1.2", 4}, // buffer of 4: three characters
        {u"Version", u"Missing", u"df", 3},  // the default is cut the same way
        {u"Version", u"Version", u"", 0},
        {u"", u"Version", u"dflt", 1024},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_profile_string(ini, c.section, c.key, u"dflt", c.max_chars), c.expected)
            << utf16_to_utf8(c.section) << "/" << utf16_to_utf8(c.key);
    }
    EXPECT_EQ(read_profile_string(dir_.path() / "none.ini", u"Version", u"Version", u"d"), u"d");
    EXPECT_EQ(read_profile_string(dir_.path(), u"Version", u"Version", u"d"), u"d");
}

TEST_F(FsTest, ProfileEncodings) {
    const fs::path ini = dir_.path() / "enc.ini";
    write_text(ini, "\xEF\xBB\xBF[S]\nk=\xE5\x80\xA4\n");
    EXPECT_EQ(read_profile_string(ini, u"S", u"k", u"d"), u"値");

    const Text utf16 = u"[S]\r\nk=値😀\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t c : utf16) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    write_text(ini, bytes);
    EXPECT_EQ(read_profile_string(ini, u"s", u"K", u"d"), u"値😀");
    // a surrogate pair is never cut in half
    EXPECT_EQ(read_profile_string(ini, u"S", u"k", u"d", 3), u"値");
}

TEST_F(FsTest, ProfileSurvivesJunk) {
    const fs::path ini = dir_.path() / "junk.ini";
    std::string junk;
    for (int i = 0; i < 4096; ++i)
        junk.push_back(static_cast<char>((i * 131) & 0xFF));
    junk += "\n[S]\n";
    junk += "long=" + std::string(1 << 20, 'v') + "\n";
    junk += std::string("bin\0ary=x\n", 10);
    junk += "k=found\n";
    write_text(ini, junk);
    EXPECT_EQ(read_profile_string(ini, u"S", u"k", u"d"), u"found");
    EXPECT_EQ(read_profile_string(ini, u"S", u"long", u"d", 11), u"vvvvvvvvvv");
    EXPECT_EQ(read_profile_string(ini, u"S", u"long", u"d", 1u << 21).size(), 1u << 20);
}

} // namespace
} // namespace platform
