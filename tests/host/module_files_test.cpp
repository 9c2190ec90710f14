// Tests of what the host library agrees to load: a table of damaged,
// foreign and untrusted module files and directories, each skipped with its
// reason and without running any of its code, and the description of a
// failed open that icv_last_error gives.
#include <icv/icv.h>

#include <gtest/gtest.h>

#include "support/host_env.h"
#include "support/temp_dir.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using icv_test::have_setfacl;
using icv_test::ModulePath;
using icv_test::setfacl;
using icv_test::module_name;
using icv_test::read_bytes;
using icv_test::write_bytes;

namespace {

const fs::path BUILD_MODULES = ICV_TEST_MODULE_DIR;
const fs::path REAL_MODULE = BUILD_MODULES / "UCS-2LE%EUC-KR.so";
// A shared library whose constructor creates the file named by
// ICV_TEST_MARKER: it stands for code someone else planted.
const fs::path PLANTED = ICV_TEST_PLANTED;

// Facts about the real module's ELF file, to cut and alter copies of it.
struct ElfFacts {
    std::string bytes;
    size_t phdr_end = 0;      // end of the program header table
    size_t last_load_end = 0; // end of the loadable segment that ends last
};

const ElfFacts &real_module() {
    static const ElfFacts facts = [] {
        ElfFacts f;
        f.bytes = read_bytes(REAL_MODULE);
        ElfW(Ehdr) eh;
        std::memcpy(&eh, f.bytes.data(), sizeof eh);
        f.phdr_end = eh.e_phoff + size_t{eh.e_phnum} * eh.e_phentsize;
        for (unsigned i = 0; i < eh.e_phnum; ++i) {
            ElfW(Phdr) ph;
            std::memcpy(&ph, f.bytes.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
            if (ph.p_type == PT_LOAD)
                f.last_load_end = std::max<size_t>(f.last_load_end,
                                                   ph.p_offset + ph.p_filesz);
        }
        return f;
    }();
    return facts;
}

std::string cut(size_t n) {
    return real_module().bytes.substr(0, n);
}

// The real module with a header field changed.
template <class T> std::string patched(size_t offset, T value) {
    std::string b = real_module().bytes;
    std::memcpy(b.data() + offset, &value, sizeof value);
    return b;
}

// The real module with the value of its first dynamic entry of a tag
// changed.
std::string with_dynamic(int64_t tag, uint64_t value) {
    std::string b = real_module().bytes;
    ElfW(Ehdr) eh;
    std::memcpy(&eh, b.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph;
        std::memcpy(&ph, b.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type != PT_DYNAMIC) continue;
        for (size_t at = ph.p_offset; at < ph.p_offset + ph.p_filesz; at += sizeof(ElfW(Dyn))) {
            ElfW(Dyn) d;
            std::memcpy(&d, b.data() + at, sizeof d);
            if (d.d_tag != tag) continue;
            d.d_un.d_val = value;
            std::memcpy(b.data() + at, &d, sizeof d);
            return b;
        }
    }
    throw std::runtime_error("no such dynamic entry");
}

// The value of the module's first dynamic entry of a tag.
uint64_t dynamic_value(int64_t tag) {
    const std::string &b = real_module().bytes;
    ElfW(Ehdr) eh;
    std::memcpy(&eh, b.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph;
        std::memcpy(&ph, b.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        for (size_t at = ph.p_offset; ph.p_type == PT_DYNAMIC && at < ph.p_offset + ph.p_filesz;
             at += sizeof(ElfW(Dyn))) {
            ElfW(Dyn) d;
            std::memcpy(&d, b.data() + at, sizeof d);
            if (d.d_tag == tag) return d.d_un.d_val;
        }
    }
    throw std::runtime_error("no such dynamic entry");
}

uint16_t other_machine() {
    ElfW(Ehdr) eh;
    std::memcpy(&eh, real_module().bytes.data(), sizeof eh);
    return eh.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
}

constexpr uid_t OTHER_USER = 65534; // "nobody" on Debian

// The scratch tree of one case: the search directory mods/, where the
// module file P%Q.so is looked for, and a place for the marker file.
struct Scratch {
    TempDir dir;
    fs::path root = fs::canonical(dir.path());
    fs::path search = root / "mods";
    fs::path file = search / module_name("P", "Q");
    fs::path marker = root / "planted-ran";
    std::string env; // ICV_MODULE_PATH for the case; the search directory if empty

    Scratch() { fs::create_directories(search); }

    void plant_copy(const fs::path &at, fs::perms mode = fs::perms(0755)) const {
        write_bytes(at, read_bytes(PLANTED), mode);
    }
    void give_away(const fs::path &p, uid_t uid, gid_t gid) const {
        if (chown(p.c_str(), uid, gid) != 0)
            throw std::runtime_error("chown " + p.string() + ": " + std::strerror(errno));
    }
};

struct FileCase {
    const char *label;
    std::function<void(Scratch &)> setup;
    // A piece of icv_last_error(); {dir} stands for the search directory,
    // {root} for the scratch tree.
    std::string reason;
    bool needs_root = false;
    bool needs_acl = false;
};

void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.label;
}

std::string expand(std::string s, const Scratch &sc) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", sc.search.string()},
                              {"{root}", sc.root.string()}})
        for (size_t at; (at = s.find(key)) != std::string::npos;)
            s.replace(at, key.size(), value);
    return s;
}

bool lists_pq() {
    bool found = false;
    icv_list(
        [](const char *from, const char *to, void *ctx) {
            if (std::strcmp(from, "P") == 0 && std::strcmp(to, "Q") == 0)
                *static_cast<bool *>(ctx) = true;
        },
        &found);
    return found;
}

class RefusedFile : public ::testing::TestWithParam<FileCase> {
  protected:
    void SetUp() override {
        cwd_ = fs::current_path();
        setenv("ICV_TEST_MARKER", sc_.marker.c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(cwd_);
        unsetenv("ICV_TEST_MARKER");
        // Hand everything back so that the scratch tree can be removed.
        std::error_code ec;
        for (auto &e : fs::recursive_directory_iterator(sc_.root, ec)) {
            if (running_as_root() && lchown(e.path().c_str(), 0, 0) != 0) {
            }
        }
        fs::permissions(sc_.search, fs::perms(0755), ec);
    }
    static bool running_as_root() { return icv_test::running_as_root(); }

    Scratch sc_;
    ModulePath env_;
    fs::path cwd_;
};

TEST_P(RefusedFile, IsSkippedWithItsReasonAndNothingOfItRuns) {
    const FileCase &c = GetParam();
    if (c.needs_root && !running_as_root())
        GTEST_SKIP() << "needs root to give files to another user";
    if (c.needs_acl && !have_setfacl())
        GTEST_SKIP() << "needs setfacl (Debian's acl package)";
    c.setup(sc_);
    env_.set(sc_.env.empty() ? sc_.search.string() : sc_.env);

    errno = 0;
    EXPECT_EQ(icv_open("Q", "P"), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
    std::string why = icv_last_error();
    EXPECT_NE(why.find(expand(c.reason, sc_)), std::string::npos)
        << "expected: " << expand(c.reason, sc_) << "\ngot: " << why;
    EXPECT_FALSE(lists_pq()) << "icv_list offers what icv_open refuses";
    EXPECT_FALSE(fs::exists(sc_.marker)) << "the planted library ran";

    // Refused, it hides nothing: a good module later in the path is used.
    TempDir good;
    icv_test::plant(good.path(), "P", "Q", REAL_MODULE);
    env_.set((sc_.env.empty() ? sc_.search.string() : sc_.env) + ":" +
             good.path().string());
    icv_t cd = icv_open("Q", "P");
    ASSERT_NE(cd, ICV_OPEN_FAILED) << icv_last_error();
    char in[] = "A\0", out[4], *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    EXPECT_EQ(icv_iconv(cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(std::string(out, op), "A");
    icv_close(cd);
    EXPECT_FALSE(fs::exists(sc_.marker)) << "the planted library ran";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFile,
    ::testing::Values(
        // Damaged or foreign files.
        FileCase{"text_file",
                 [](Scratch &s) { write_bytes(s.file, "not a shared object\n"); },
                 "P%Q.so in {dir}: not an ELF file"},
        FileCase{"empty_file", [](Scratch &s) { write_bytes(s.file, ""); },
                 "P%Q.so in {dir}: not an ELF file"},
        FileCase{"cut_in_the_elf_header",
                 [](Scratch &s) { write_bytes(s.file, cut(40)); },
                 "P%Q.so in {dir}: truncated: 40 bytes, less than an ELF header"},
        FileCase{"cut_in_the_program_headers",
                 [](Scratch &s) { write_bytes(s.file, cut(real_module().phdr_end - 8)); },
                 "truncated: its program headers end at byte"},
        FileCase{"first_tenth",
                 [](Scratch &s) { write_bytes(s.file, cut(real_module().bytes.size() / 10)); },
                 "truncated: a loadable segment ends at byte"},
        FileCase{"half_of_the_loaded_part",
                 [](Scratch &s) { write_bytes(s.file, cut(real_module().last_load_end / 2)); },
                 "truncated: a loadable segment ends at byte"},
        FileCase{"one_byte_short_of_the_last_segment",
                 [](Scratch &s) { write_bytes(s.file, cut(real_module().last_load_end - 1)); },
                 "truncated: a loadable segment ends at byte " +
                     std::to_string(real_module().last_load_end) + " of " +
                     std::to_string(real_module().last_load_end - 1)},
        FileCase{"another_machine",
                 [](Scratch &s) {
                     write_bytes(s.file, patched(offsetof(ElfW(Ehdr), e_machine),
                                                 other_machine()));
                 },
                 "an ELF file for another machine"},
        FileCase{"other_word_size",
                 [](Scratch &s) {
                     write_bytes(s.file, patched<unsigned char>(EI_CLASS, ELFCLASS32));
                 },
                 "a 32-bit ELF file"},
        FileCase{"executable_not_shared_object",
                 [](Scratch &s) {
                     write_bytes(s.file, patched<uint16_t>(offsetof(ElfW(Ehdr), e_type),
                                                           ET_EXEC));
                 },
                 "not a shared object"},
        // Values the loader would read out of bounds, or divide by.
        // The loader read the name a gigabyte past the string table.
        FileCase{"needed_name_outside_the_string_table",
                 [](Scratch &s) {
                     write_bytes(s.file,
                                 with_dynamic(DT_NEEDED, dynamic_value(DT_NEEDED) + 0x40000000));
                 },
                 "P%Q.so in {dir}: a damaged ELF file (a name outside the string table)"},
        FileCase{"string_table_beyond_the_segments",
                 [](Scratch &s) { write_bytes(s.file, with_dynamic(DT_STRTAB, 0x7fff0000)); },
                 "P%Q.so in {dir}: a damaged ELF file (string table)"},
        FileCase{"relocations_beyond_the_segments",
                 [](Scratch &s) { write_bytes(s.file, with_dynamic(DT_RELASZ, 0x1000000 * 24)); },
                 "P%Q.so in {dir}: a damaged ELF file (relocation table)"},
        FileCase{"relocation_entry_of_another_size",
                 [](Scratch &s) { write_bytes(s.file, with_dynamic(DT_RELAENT, 16)); },
                 "P%Q.so in {dir}: a damaged ELF file (relocation size)"},
        FileCase{"initialiser_outside_the_code",
                 [](Scratch &s) { write_bytes(s.file, with_dynamic(DT_INIT, 8)); },
                 "P%Q.so in {dir}: a damaged ELF file (an initialiser outside the code)"},
        FileCase{"fifo",
                 [](Scratch &s) { ASSERT_EQ(mkfifo(s.file.c_str(), 0644), 0); },
                 "P%Q.so in {dir}: not a regular file"},
        FileCase{"directory",
                 [](Scratch &s) { fs::create_directory(s.file); },
                 "P%Q.so in {dir}: not a regular file"},
        // Planted code in places others can write.
        FileCase{"world_writable_file",
                 [](Scratch &s) { s.plant_copy(s.file, fs::perms(0666)); },
                 "P%Q.so in {dir}: writable by other users (mode 0666)"},
        FileCase{"world_writable_directory",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     fs::permissions(s.search, fs::perms(0777));
                 },
                 "directory {dir}: writable by other users (mode 0777), not searched"},
        FileCase{"file_of_another_user",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     s.give_away(s.file, OTHER_USER, 0);
                 },
                 "P%Q.so in {dir}: owned by user 65534, not by root or the caller",
                 true},
        FileCase{"directory_of_another_user",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     s.give_away(s.search, OTHER_USER, 0);
                 },
                 "directory {dir}: owned by user 65534, not by root or the caller, "
                 "not searched",
                 true},
        FileCase{"writable_by_another_group",
                 [](Scratch &s) {
                     s.plant_copy(s.file, fs::perms(0775));
                     s.give_away(s.file, 0, OTHER_USER);
                 },
                 "P%Q.so in {dir}: writable by group 65534 (mode 0775)", true},
        // Write granted by an ACL, which the mode bits show only as the
        // group's (the mask).
        FileCase{"acl_lets_another_user_write",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     ASSERT_TRUE(setfacl("-m u:65534:rw", s.file));
                 },
                 "P%Q.so in {dir}: writable by user 65534 through its ACL", false, true},
        FileCase{"acl_lets_another_group_write",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     ASSERT_TRUE(setfacl("-m g:65534:rwx", s.file));
                 },
                 "P%Q.so in {dir}: writable by group 65534 through its ACL", false, true},
        FileCase{"acl_lets_another_user_write_the_directory",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     ASSERT_TRUE(setfacl("-m u:65534:rwx", s.search));
                 },
                 "directory {dir}: writable by user 65534 through its ACL, not searched", false,
                 true},
        FileCase{"default_acl_lets_another_user_write_new_files",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     ASSERT_TRUE(setfacl("-d -m u:65534:rw", s.search));
                 },
                 "directory {dir}: writable by user 65534 through its default ACL, not searched",
                 false, true},
        FileCase{"link_into_a_directory_an_acl_opens",
                 [](Scratch &s) {
                     s.plant_copy(s.root / "elsewhere" / "planted.so");
                     ASSERT_TRUE(setfacl("-m g:65534:rwx", s.root / "elsewhere"));
                     fs::create_symlink(s.root / "elsewhere" / "planted.so", s.file);
                 },
                 "P%Q.so in {dir}: a symbolic link to {root}/elsewhere/planted.so, whose "
                 "directory is writable by group 65534 through its ACL",
                 false, true},
        FileCase{"link_into_a_world_writable_directory",
                 [](Scratch &s) {
                     fs::create_directory(s.root / "open");
                     s.plant_copy(s.root / "open" / "planted.so");
                     fs::permissions(s.root / "open", fs::perms(01777));
                     fs::create_symlink(s.root / "open" / "planted.so", s.file);
                 },
                 "P%Q.so in {dir}: a symbolic link to {root}/open/planted.so, whose "
                 "directory is writable by other users (mode 1777)"},
        FileCase{"link_to_a_world_writable_file",
                 [](Scratch &s) {
                     s.plant_copy(s.root / "elsewhere" / "planted.so", fs::perms(0666));
                     fs::create_symlink(s.root / "elsewhere" / "planted.so", s.file);
                 },
                 "P%Q.so in {dir}: a symbolic link to {root}/elsewhere/planted.so: "
                 "writable by other users (mode 0666)"},
        FileCase{"link_to_a_file_of_another_user",
                 [](Scratch &s) {
                     s.plant_copy(s.root / "elsewhere" / "planted.so");
                     s.give_away(s.root / "elsewhere" / "planted.so", OTHER_USER, 0);
                     fs::create_symlink(s.root / "elsewhere" / "planted.so", s.file);
                 },
                 "a symbolic link to {root}/elsewhere/planted.so: owned by user 65534",
                 true},
        FileCase{"dangling_link",
                 [](Scratch &s) { fs::create_symlink(s.root / "nothing.so", s.file); },
                 "P%Q.so in {dir}: a symbolic link that leads nowhere"},
        // Entries of the search path that depend on the current directory.
        FileCase{"relative_entry",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     fs::current_path(s.root);
                     s.env = "mods";
                 },
                 "ICV_MODULE_PATH entry 'mods' ignored: not an absolute directory"},
        FileCase{"dot_entry",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     fs::current_path(s.search);
                     s.env = ".";
                 },
                 "ICV_MODULE_PATH entry '.' ignored: not an absolute directory"},
        FileCase{"empty_entries",
                 [](Scratch &s) {
                     s.plant_copy(s.file);
                     fs::current_path(s.search);
                     s.env = "::";
                 },
                 "P%Q.so: no such file in "}),
    [](const auto &info) { return std::string(info.param.label); });

// The marker the table relies on: the planted library does run when it is
// put where a module is trusted, and is then refused only because it
// offers no entry points.
TEST(PlantedLibrary, RunsWhereTrustedSoTheTableCanSeeItDidNot) {
    Scratch sc;
    ModulePath env;
    sc.plant_copy(sc.file);
    env.set(sc.search.string());
    setenv("ICV_TEST_MARKER", sc.marker.c_str(), 1);
    EXPECT_EQ(icv_open("Q", "P"), ICV_OPEN_FAILED);
    unsetenv("ICV_TEST_MARKER");
    EXPECT_TRUE(fs::exists(sc.marker));
    EXPECT_NE(std::string(icv_last_error())
                  .find("P%Q.so in " + sc.search.string() +
                        ": not a conversion module (no _icv_open)"),
              std::string::npos)
        << icv_last_error();
}

// A file cut after its last loadable segment (only section data lost) is
// complete for the loader and converts.
TEST(CompleteFile, CutAfterTheLastSegmentStillLoads) {
    ASSERT_LT(real_module().last_load_end, real_module().bytes.size());
    Scratch sc;
    ModulePath env;
    write_bytes(sc.search / module_name("CUT", "AFTER"), cut(real_module().last_load_end),
                fs::perms(0755));
    // A module file needs the code-set library that lies beside it.
    fs::copy_file(fs::path(ICV_TEST_MODULE_DIR) / "libicv-codesets.so.0",
                  sc.search / "libicv-codesets.so.0");
    env.set(sc.search.string());
    icv_t cd = icv_open("AFTER", "CUT");
    ASSERT_NE(cd, ICV_OPEN_FAILED) << icv_last_error();
    icv_close(cd);
}

// The libraries a module needs from its own directory are checked as the
// module is: one that anyone could have written keeps the module unloaded.
TEST(CompleteFile, NeighbourLibraryIsCheckedToo) {
    Scratch sc;
    ModulePath env;
    write_bytes(sc.search / module_name("NB", "CHECK"), real_module().bytes,
                fs::perms(0755));
    fs::path lib = sc.search / "libicv-codesets.so.0";
    fs::copy_file(fs::path(ICV_TEST_MODULE_DIR) / "libicv-codesets.so.0", lib);
    env.set(sc.search.string());
    icv_t cd = icv_open("CHECK", "NB");
    ASSERT_NE(cd, ICV_OPEN_FAILED) << icv_last_error();
    icv_close(cd);

    Scratch other;
    write_bytes(other.search / module_name("NB", "WRITABLE"), real_module().bytes,
                fs::perms(0755));
    fs::path open_lib = other.search / "libicv-codesets.so.0";
    fs::copy_file(fs::path(ICV_TEST_MODULE_DIR) / "libicv-codesets.so.0", open_lib);
    fs::permissions(open_lib, fs::perms(0666));
    env.set(other.search.string());
    EXPECT_EQ(icv_open("WRITABLE", "NB"), ICV_OPEN_FAILED);
    std::string why = icv_last_error();
    EXPECT_NE(why.find("needs libicv-codesets.so.0, which is refused"), std::string::npos)
        << why;
}

// A module is bound to the code-set library beside it: the dynamic loader
// would give it whatever library of that name the process loaded first, so
// a module whose neighbour is another file with other bytes is refused,
// naming both, and so is one with none beside it once this process has
// one. A copy with the same bytes is the same library.
TEST(OneLibrary, AModuleIsBoundToTheLibraryBesideItOrRefused) {
    ModulePath env;
    TempDir t;
    fs::path root = fs::canonical(t.path());
    const fs::path lib = BUILD_MODULES / "libicv-codesets.so.0";
    auto module_in = [&](const char *dir, const char *from) {
        write_bytes(root / dir / module_name(from, "LIB"), real_module().bytes, fs::perms(0755));
        return root / dir;
    };
    fs::path same = module_in("same", "SAME"), other = module_in("other", "OTHER"),
             none = module_in("none", "NONE");
    write_bytes(same / "libicv-codesets.so.0", read_bytes(lib), fs::perms(0755));
    // Other bytes, as another build's library has: one byte after the end
    // of the file, which changes nothing the loader maps.
    write_bytes(other / "libicv-codesets.so.0", read_bytes(lib) + "x", fs::perms(0755));
    env.set(same.string() + ":" + other.string() + ":" + none.string());

    icv_t cd = icv_open("LIB", "SAME");
    ASSERT_NE(cd, ICV_OPEN_FAILED) << icv_last_error();
    icv_close(cd);

    EXPECT_EQ(icv_open("LIB", "OTHER"), ICV_OPEN_FAILED);
    std::string why = icv_last_error();
    EXPECT_NE(why.find("OTHER%LIB.so in " + other.string() +
                       ": needs libicv-codesets.so.0, and the one beside it (" +
                       (other / "libicv-codesets.so.0").string() +
                       ") is not the libicv-codesets.so.0 this process already"),
              std::string::npos)
        << why;

    EXPECT_EQ(icv_open("LIB", "NONE"), ICV_OPEN_FAILED);
    why = icv_last_error();
    EXPECT_NE(why.find("NONE%LIB.so in " + none.string() +
                       ": needs libicv-codesets.so.0 beside it in " + none.string() +
                       ", where there is none"),
              std::string::npos)
        << why;
}

TEST(CompleteFile, NeighbourLibraryWithAnAclIsRefused) {
    if (!have_setfacl()) GTEST_SKIP() << "needs setfacl (Debian's acl package)";
    Scratch sc;
    ModulePath env;
    write_bytes(sc.search / module_name("NB", "ACL"), real_module().bytes, fs::perms(0755));
    fs::path lib = sc.search / "libicv-codesets.so.0";
    fs::copy_file(BUILD_MODULES / "libicv-codesets.so.0", lib);
    ASSERT_TRUE(setfacl("-m u:65534:rw", lib));
    env.set(sc.search.string());
    EXPECT_EQ(icv_open("ACL", "NB"), ICV_OPEN_FAILED);
    std::string why = icv_last_error();
    EXPECT_NE(why.find("needs libicv-codesets.so.0, which is refused: writable by user 65534 "
                       "through its ACL"),
              std::string::npos)
        << why;
}

// ---- the description of a failed open --------------------------------------

std::vector<std::string> module_dirs() {
    std::vector<std::string> dirs;
    icv_module_dirs(
        [](const char *dir, const char *, void *ctx) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(dir);
        },
        &dirs);
    return dirs;
}

TEST(LastError, NamesEveryDirectorySearchedAndWhatEachLacked) {
    ModulePath env;
    TempDir a;
    fs::path missing = a.path() / "missing";
    env.set(a.path().string() + ":" + missing.string());
    EXPECT_EQ(icv_open("KLINGON", "UCS-2LE"), ICV_OPEN_FAILED);
    std::string why = icv_last_error();
    // Every directory is either described as absent or listed as lacking
    // the file, in search order, after the word on the unknown name.
    std::string expected = "unknown code set 'KLINGON'", lacking;
    auto flush = [&] {
        if (!lacking.empty()) expected += "; UCS-2LE%KLINGON.so: no such file in " + lacking;
        lacking.clear();
    };
    for (const std::string &d : module_dirs()) {
        if (fs::is_directory(d)) {
            lacking += (lacking.empty() ? "" : ", ") + d;
        } else {
            flush();
            expected += "; directory " + d + ": does not exist";
        }
    }
    flush();
    EXPECT_EQ(why, expected);
    EXPECT_NE(why.find(a.path().string()), std::string::npos) << why;
    EXPECT_NE(why.find("directory " + missing.string() + ": does not exist"),
              std::string::npos)
        << why;
}

// A name that a module file offers is known, though the library's table
// lacks it: only the missing pair is reported.
TEST(LastError, ANameAModuleOffersIsNotUnknown) {
    ModulePath env;
    TempDir a;
    icv_test::plant(a.path(), "P", "Q", REAL_MODULE);
    env.set(a.path().string());
    EXPECT_EQ(icv_open("Q", "UCS-2LE"), ICV_OPEN_FAILED);
    std::string why = icv_last_error();
    EXPECT_EQ(why.find("unknown code set"), std::string::npos) << why;
    EXPECT_NE(why.find("UCS-2LE%Q.so: no such file in "), std::string::npos) << why;
    EXPECT_EQ(icv_open("Q", "KLINGON"), ICV_OPEN_FAILED);
    EXPECT_EQ(std::string(icv_last_error()).rfind("unknown code set 'KLINGON'; ", 0), 0u)
        << icv_last_error();
}

TEST(LastError, LowerCaseNamesTellBothSpellingsTried) {
    ModulePath env;
    TempDir a;
    env.set(a.path().string());
    EXPECT_EQ(icv_open("klingon", "vulcan"), ICV_OPEN_FAILED);
    std::string why = icv_last_error();
    EXPECT_NE(why.find("vulcan%klingon.so: no such file in "), std::string::npos) << why;
    EXPECT_NE(why.find("; VULCAN%KLINGON.so: no such file in "), std::string::npos) << why;
    // A name the library knows is looked up under its canonical name first.
    EXPECT_EQ(icv_open("klingon", "ucs-2le"), ICV_OPEN_FAILED);
    why = icv_last_error();
    EXPECT_EQ(why.find("ucs-2le%"), std::string::npos) << why;
    EXPECT_NE(why.find("UCS-2LE%klingon.so: no such file in "), std::string::npos) << why;
}

TEST(LastError, InvalidNamesAndStrAndThreads) {
    EXPECT_EQ(icv_open("EUC-KR", "../x"), ICV_OPEN_FAILED);
    EXPECT_NE(std::string(icv_last_error()).find("invalid code-set name '../x'"),
              std::string::npos)
        << icv_last_error();
    EXPECT_EQ(icv_open("EUC-KR", "a\nb"), ICV_OPEN_FAILED);
    EXPECT_NE(std::string(icv_last_error()).find("invalid code-set name 'a?b'"),
              std::string::npos)
        << icv_last_error();
    char out[4];
    size_t il = 2, ol = sizeof out;
    EXPECT_EQ(icv_str("NOPE", "UCS-2LE", "A", &il, out, &ol, 0), static_cast<size_t>(-1));
    EXPECT_NE(std::string(icv_last_error()).find("UCS-2LE%NOPE.so: no such file"),
              std::string::npos)
        << icv_last_error();

    // A success leaves the description; another thread has its own.
    icv_t cd = icv_open("EUC-KR", "UCS-2LE");
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    icv_close(cd);
    EXPECT_NE(std::string(icv_last_error()).find("UCS-2LE%NOPE.so"), std::string::npos);
    std::string other;
    std::thread([&] {
        other = icv_last_error();
        icv_open("EUC-KR", "OTHER-THREAD");
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_EQ(std::string(icv_last_error()).find("OTHER-THREAD"), std::string::npos);
}

TEST(ModuleDirs, EnvironmentFirstEachOnceThenBesideTheLibraryThenConfigured) {
    ModulePath env;
    env.set("/a:/b/:rel::/a:" + BUILD_MODULES.string());
    std::vector<std::string> sources;
    std::vector<std::string> dirs;
    struct Ctx {
        std::vector<std::string> *dirs, *sources;
    } ctx{&dirs, &sources};
    int n = icv_module_dirs(
        [](const char *dir, const char *source, void *p) {
            auto *c = static_cast<Ctx *>(p);
            c->dirs->push_back(dir);
            c->sources->push_back(source);
        },
        &ctx);
    ASSERT_EQ(n, static_cast<int>(dirs.size()));
    // The library under test is linked into the test program, so the
    // directory beside "the library" is beside the program; the configured
    // directory of this build is the build tree's, named already.
    fs::path beside = fs::canonical("/proc/self/exe").parent_path() / "icv";
    EXPECT_EQ(dirs, (std::vector<std::string>{"/a", "/b", BUILD_MODULES.string(),
                                              beside.string()}));
    EXPECT_EQ(sources, (std::vector<std::string>{"ICV_MODULE_PATH", "ICV_MODULE_PATH",
                                                 "ICV_MODULE_PATH", "library"}));
    env.unset();
    EXPECT_EQ(module_dirs(),
              (std::vector<std::string>{beside.string(), BUILD_MODULES.string()}));
    errno = 0;
    EXPECT_EQ(icv_module_dirs(nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
