// Whether a file is a complete and sound shared object for this machine:
// every value the dynamic loader reads before it runs relocations, checked
// against the file (see not_loadable in trust.h). The file is read from a
// mapping of it, each structure copied out before use: a damaged file may
// put a table at any offset, and nothing here relies on its alignment.
#include "trust.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace icv_trust {

namespace {

// The address of something in this image, to find the image's own header.
const char image_anchor = 0;

// The ELF identity of the objects this process can load: that of the image
// this code is part of, which the loader has mapped with its header.
struct elf_identity {
    unsigned char cls, data;
    uint16_t machine; // 0: unknown, not checked
};

const elf_identity &own_identity() {
    static elf_identity id;
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        id.cls = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
        id.data = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB
                                                            : ELFDATA2MSB;
        id.machine = 0;
        Dl_info info;
        if (dladdr(&image_anchor, &info) != 0 && info.dli_fbase != nullptr) {
            const auto *eh = static_cast<const ElfW(Ehdr) *>(info.dli_fbase);
            if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 &&
                eh->e_ident[EI_CLASS] == id.cls && eh->e_ident[EI_DATA] == id.data)
                id.machine = eh->e_machine;
        }
    });
    return id;
}

constexpr unsigned MAX_PHDRS = 64;
constexpr unsigned MAX_LOADS = 16;
constexpr size_t MAX_DYN = 256;
// Tables the checks read whole; far above what any module has.
constexpr uint64_t MAX_TABLE = uint64_t{64} << 20;
constexpr uint64_t MAX_SPAN = uint64_t{1} << 32;

// The symbol index of a relocation's info word.
uint64_t rel_sym(uint64_t info) {
    return sizeof(ElfW(Addr)) == 8 ? info >> 32 : info >> 8;
}

uint64_t rel_type(uint64_t info) {
    return sizeof(ElfW(Addr)) == 8 ? info & 0xffffffff : info & 0xff;
}

// The machine's relative relocation.
#if defined(__x86_64__) || defined(__i386__)
constexpr uint64_t RELATIVE = 8;
#elif defined(__aarch64__)
constexpr uint64_t RELATIVE = 1027;
#else
#error "the relative relocation of this machine is not known here"
#endif

bool power_of_two(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Copies n bytes at offset off of the file into out; false when they are
// not all in it.
bool copy_out(const file_view &v, void *out, uint64_t n, uint64_t off) {
    if (off > v.size || n > v.size - off) return false;
    if (n > 0) std::memcpy(out, v.data + off, n);
    return true;
}

// A shared object read as the dynamic loader would map it, with every
// value checked before use. `fail` records the first reason.
class elf_check {
  public:
    elf_check(const file_view &file, char *why, size_t n)
        : file_(file), size_(file.size), why_(why), n_(n) {}

    const char *run();

  private:
    const file_view &file_;
    uint64_t size_;
    char *why_;
    size_t n_;
    const char *reason_ = nullptr;

    ElfW(Ehdr) eh_{};
    ElfW(Phdr) ph_[MAX_PHDRS]{};
    const ElfW(Phdr) *load_[MAX_LOADS]{};
    unsigned loads_ = 0;
    const ElfW(Phdr) *dynamic_ = nullptr;
    ElfW(Dyn) dyn_[MAX_DYN]{};
    size_t ndyn_ = 0;

    // The dynamic entries the loader keeps (the last of each tag wins, as
    // it does there), and whether each was given.
    struct entry {
        bool set = false;
        uint64_t v = 0;
    };
    entry tag(int64_t t) const;

    uint64_t strtab_ = 0, strsz_ = 0, nsyms_ = 0;

    __attribute__((format(printf, 2, 3))) bool fail(const char *fmt, ...);
    bool damaged(const char *what) { return fail("a damaged ELF file (%s)", what); }

    bool header();
    bool program_headers();
    bool dynamic_section();
    bool strings();
    bool string_refs();
    bool symbol_count();
    bool symbols();
    bool versions();
    bool relocations();
    bool initialisers();

    // The file offset of the address range [addr, addr+len) if a loadable
    // segment holds it all in its file part; in memory only when mem.
    bool file_range(uint64_t addr, uint64_t len, uint64_t &off) const;
    bool mem_range(uint64_t addr, uint64_t len, bool writable) const;
    // The file offset of a table the checks walk whole, in off.
    bool table(uint64_t addr, uint64_t len, uint64_t &off, const char *what);

    // The T at offset off of the file, which file_range has placed inside
    // it.
    template <class T> T at(uint64_t off) const {
        T v;
        std::memcpy(&v, file_.data + off, sizeof v);
        return v;
    }
};

bool elf_check::fail(const char *fmt, ...) {
    if (reason_ == nullptr) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(why_, n_, fmt, ap);
        va_end(ap);
        reason_ = why_;
    }
    return false;
}

elf_check::entry elf_check::tag(int64_t t) const {
    entry e;
    for (size_t i = 0; i < ndyn_; ++i)
        if (dyn_[i].d_tag == t) {
            e.set = true;
            e.v = dyn_[i].d_un.d_val;
        }
    return e;
}

bool elf_check::file_range(uint64_t addr, uint64_t len, uint64_t &off) const {
    for (unsigned i = 0; i < loads_; ++i) {
        const ElfW(Phdr) &p = *load_[i];
        if (addr >= p.p_vaddr && addr - p.p_vaddr <= p.p_filesz &&
            len <= p.p_filesz - (addr - p.p_vaddr)) {
            off = p.p_offset + (addr - p.p_vaddr);
            return true;
        }
    }
    return false;
}

bool elf_check::mem_range(uint64_t addr, uint64_t len, bool writable) const {
    for (unsigned i = 0; i < loads_; ++i) {
        const ElfW(Phdr) &p = *load_[i];
        if (addr >= p.p_vaddr && addr - p.p_vaddr <= p.p_memsz &&
            len <= p.p_memsz - (addr - p.p_vaddr))
            return !writable || (p.p_flags & PF_W) || tag(DT_TEXTREL).set;
    }
    return false;
}

bool elf_check::table(uint64_t addr, uint64_t len, uint64_t &off, const char *what) {
    if (len > MAX_TABLE || !file_range(addr, len, off)) return damaged(what);
    return true;
}

bool elf_check::header() {
    if (size_ < SELFMAG || std::memcmp(file_.data, ELFMAG, SELFMAG) != 0)
        return fail("not an ELF file");
    if (!copy_out(file_, &eh_, sizeof eh_, 0))
        return fail("truncated: %llu bytes, less than an ELF header",
                    static_cast<unsigned long long>(size_));
    const elf_identity &me = own_identity();
    if (eh_.e_ident[EI_CLASS] != me.cls)
        return fail(eh_.e_ident[EI_CLASS] == ELFCLASS32 ? "a 32-bit ELF file"
                                                        : "not a 32-bit ELF file");
    if (eh_.e_ident[EI_DATA] != me.data)
        return fail("an ELF file of the other byte order");
    if (me.machine != 0 && eh_.e_machine != me.machine)
        return fail("an ELF file for another machine (type %u, this one is %u)",
                    static_cast<unsigned>(eh_.e_machine),
                    static_cast<unsigned>(me.machine));
    if (eh_.e_type != ET_DYN) return fail("not a shared object");
    if (eh_.e_ident[EI_VERSION] != EV_CURRENT || eh_.e_version != EV_CURRENT)
        return damaged("ELF version");
    if (eh_.e_ident[EI_OSABI] != ELFOSABI_SYSV && eh_.e_ident[EI_OSABI] != ELFOSABI_GNU)
        return damaged("OS ABI");
    if (eh_.e_ehsize != sizeof eh_) return damaged("ELF header size");
    if (eh_.e_phentsize != sizeof(ElfW(Phdr)) || eh_.e_phnum == 0 ||
        eh_.e_phnum > MAX_PHDRS || eh_.e_phoff % alignof(ElfW(Phdr)) != 0)
        return damaged("program header table");
    uint64_t ph_end = uint64_t{eh_.e_phoff} + uint64_t{eh_.e_phnum} * sizeof(ElfW(Phdr));
    if (eh_.e_phoff > size_ || ph_end > size_)
        return fail("truncated: its program headers end at byte %llu of %llu",
                    static_cast<unsigned long long>(ph_end),
                    static_cast<unsigned long long>(size_));
    if (!copy_out(file_, ph_, eh_.e_phnum * sizeof ph_[0], eh_.e_phoff))
        return fail("unreadable program headers");
    return true;
}

bool elf_check::program_headers() {
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // The loader maps the segments as one reservation from the first to the
    // end of the last, so they must come in order and not overlap.
    uint64_t prev_end = 0;
    for (unsigned i = 0; i < eh_.e_phnum; ++i) {
        const ElfW(Phdr) &p = ph_[i];
        if (p.p_type != PT_LOAD) continue;
        if (p.p_offset > size_ || p.p_filesz > size_ - p.p_offset)
            return fail("truncated: a loadable segment ends at byte %llu of %llu",
                        static_cast<unsigned long long>(p.p_offset + p.p_filesz),
                        static_cast<unsigned long long>(size_));
        if (p.p_filesz > p.p_memsz)
            return damaged("segment larger on file than in memory");
        if (p.p_memsz > MAX_SPAN || p.p_vaddr > MAX_SPAN)
            return damaged("segment address or size out of range");
        if (!power_of_two(p.p_align) || p.p_align % page != 0 ||
            (p.p_vaddr - p.p_offset) % p.p_align != 0)
            return damaged("segment alignment");
        if (loads_ > 0 && p.p_vaddr < prev_end)
            return damaged("loadable segments out of order or overlapping");
        if (loads_ == MAX_LOADS) return damaged("too many loadable segments");
        load_[loads_++] = &p;
        prev_end = p.p_vaddr + p.p_memsz;
    }
    if (loads_ == 0) return fail("not a shared object");
    if (prev_end - (load_[0]->p_vaddr & ~(page - 1)) > MAX_SPAN)
        return damaged("segments spread too wide");
    for (unsigned i = 0; i < eh_.e_phnum; ++i) {
        const ElfW(Phdr) &p = ph_[i];
        uint64_t off = 0;
        switch (p.p_type) {
        case PT_DYNAMIC:
            if (dynamic_ != nullptr) return damaged("two dynamic sections");
            dynamic_ = &p;
            if (p.p_offset > size_ || p.p_filesz > size_ - p.p_offset)
                return fail("truncated: a dynamic segment ends at byte %llu of %llu",
                            static_cast<unsigned long long>(p.p_offset + p.p_filesz),
                            static_cast<unsigned long long>(size_));
            // The loader reads the entries at their address, so they must
            // be the bytes checked here.
            if (!file_range(p.p_vaddr, p.p_filesz, off) || off != p.p_offset ||
                p.p_filesz % sizeof(ElfW(Dyn)) != 0 || p.p_filesz == 0 ||
                p.p_vaddr % alignof(ElfW(Dyn)) != 0 || p.p_memsz < p.p_filesz)
                return damaged("dynamic segment");
            break;
        case PT_NOTE:
        case PT_GNU_PROPERTY:
        case PT_GNU_EH_FRAME:
        case PT_PHDR:
            // Read at their address, by the loader or the unwinder.
            if (!file_range(p.p_vaddr, p.p_memsz, off) || off != p.p_offset ||
                p.p_memsz != p.p_filesz)
                return damaged("segment outside the loaded file");
            if (p.p_type == PT_PHDR &&
                (off != eh_.e_phoff || p.p_memsz != eh_.e_phnum * sizeof(ElfW(Phdr))))
                return damaged("program header segment");
            break;
        case PT_GNU_RELRO:
            if (!mem_range(p.p_vaddr, p.p_memsz, true))
                return damaged("read-only-after-relocation segment");
            break;
        case PT_TLS:
            if (p.p_filesz > p.p_memsz || !file_range(p.p_vaddr, p.p_filesz, off) ||
                off != p.p_offset || (p.p_align > 1 && !power_of_two(p.p_align)) ||
                p.p_memsz > MAX_TABLE)
                return damaged("thread-local segment");
            break;
        default:
            break;
        }
    }
    if (dynamic_ == nullptr) return fail("not a shared object");
    return true;
}

bool elf_check::dynamic_section() {
    size_t count = dynamic_->p_filesz / sizeof(ElfW(Dyn));
    if (count > MAX_DYN) count = MAX_DYN;
    if (!copy_out(file_, dyn_, count * sizeof dyn_[0], dynamic_->p_offset))
        return fail("unreadable dynamic section");
    // The loader reads entries up to the first DT_NULL, wherever it is.
    for (size_t i = 0; i < count && ndyn_ == 0; ++i)
        if (dyn_[i].d_tag == DT_NULL) ndyn_ = i;
    if (ndyn_ == 0 && (count == 0 || dyn_[0].d_tag != DT_NULL))
        return damaged("dynamic section without an end");
    // The loader files some tags under a 32-bit form of their value, so a
    // tag with bits above it could stand for another; and between the
    // standard tags and the system-specific ones none is defined.
    for (size_t i = 0; i < ndyn_; ++i) {
        uint64_t t = static_cast<uint64_t>(dyn_[i].d_tag);
        if (t > 0xffffffffu || (t > DT_RELRENT && t < DT_LOOS))
            return damaged("an unknown dynamic tag");
    }
    // Entries the loader reads whenever their table is there.
    struct pair {
        int64_t table, needs;
    };
    for (pair p : {pair{DT_RELA, DT_RELAENT}, pair{DT_REL, DT_RELENT}, pair{DT_RELR, DT_RELRENT},
                   pair{DT_JMPREL, DT_PLTREL}, pair{DT_VERNEED, DT_VERSYM},
                   pair{DT_VERDEF, DT_VERSYM}})
        if (tag(p.table).set && !tag(p.needs).set)
            return damaged("a table without its companion entry");
    return true;
}

bool elf_check::strings() {
    entry strtab = tag(DT_STRTAB), strsz = tag(DT_STRSZ);
    if (!strtab.set || !strsz.set || strsz.v == 0) return damaged("no string table");
    strtab_ = strtab.v;
    strsz_ = strsz.v;
    uint64_t off = 0;
    if (!table(strtab_, strsz_, off, "string table")) return false;
    if (file_.data[off + strsz_ - 1] != '\0')
        return damaged("string table not ended");
    return true;
}

// Names the loader reads from the string table: each must start inside it.
bool elf_check::string_refs() {
    for (size_t i = 0; i < ndyn_; ++i) {
        switch (dyn_[i].d_tag) {
        case DT_NEEDED:
        case DT_SONAME:
        case DT_RPATH:
        case DT_RUNPATH:
        case DT_AUXILIARY:
        case DT_FILTER:
        case DT_AUDIT:
        case DT_DEPAUDIT:
            if (dyn_[i].d_un.d_val >= strsz_)
                return damaged("a name outside the string table");
            break;
        default:
            break;
        }
    }
    return true;
}

// How many symbols the symbol table holds, from the hash table the loader
// searches; every chain is walked within its bounds.
bool elf_check::symbol_count() {
    entry hash = tag(DT_HASH), gnu = tag(DT_GNU_HASH);
    if (!hash.set && !gnu.set) return damaged("no hash table");
    uint64_t count = 0;
    if (gnu.set) {
        uint32_t head[4];
        uint64_t off = 0;
        if (!file_range(gnu.v, sizeof head, off) || !copy_out(file_, head, sizeof head, off))
            return damaged("hash table");
        uint64_t nbuckets = head[0], symoffset = head[1], bloom = head[2];
        if (nbuckets == 0 || !power_of_two(bloom) || head[3] >= 8 * sizeof(ElfW(Addr)))
            return damaged("hash table");
        uint64_t buckets_at = gnu.v + 16 + bloom * sizeof(ElfW(Addr));
        uint64_t buckets = 0;
        if (!table(buckets_at, nbuckets * 4, buckets, "hash table")) return false;
        uint64_t top = 0;
        for (uint64_t i = 0; i < nbuckets; ++i) {
            uint32_t b = at<uint32_t>(buckets + 4 * i);
            if (b == 0) continue;
            if (b < symoffset) return damaged("hash table");
            if (b > top) top = b;
        }
        count = symoffset;
        if (top != 0) {
            // The chain of the highest bucket runs to the last symbol.
            uint64_t chains_at = buckets_at + nbuckets * 4;
            for (uint64_t k = top;; ++k) {
                if (k - symoffset > MAX_TABLE / 4 ||
                    !file_range(chains_at + (k - symoffset) * 4, 4, off))
                    return damaged("hash table");
                if (at<uint32_t>(off) & 1) {
                    count = k + 1;
                    break;
                }
            }
        }
    }
    if (hash.set) {
        uint32_t head[2];
        uint64_t off = 0;
        if (!file_range(hash.v, sizeof head, off) || !copy_out(file_, head, sizeof head, off))
            return damaged("hash table");
        uint64_t nbucket = head[0], nchain = head[1];
        if (nbucket == 0) return damaged("hash table");
        uint64_t t = 0;
        if (!table(hash.v + 8, (nbucket + nchain) * 4, t, "hash table")) return false;
        // Every chain ends: together they visit each symbol at most once.
        uint64_t steps = 0;
        for (uint64_t i = 0; i < nbucket; ++i)
            for (uint64_t s = at<uint32_t>(t + 4 * i); s != 0;
                 s = at<uint32_t>(t + 4 * (nbucket + s)))
                if (s >= nchain || ++steps > nchain) return damaged("hash table");
        // The classic table counts every symbol; the GNU one only those it
        // finds by name.
        if (nchain > count) count = nchain;
    }
    nsyms_ = count;
    return true;
}

bool elf_check::symbols() {
    entry symtab = tag(DT_SYMTAB), syment = tag(DT_SYMENT);
    if (!symtab.set) return damaged("no symbol table");
    if (syment.set && syment.v != sizeof(ElfW(Sym))) return damaged("symbol size");
    uint64_t syms = 0;
    if (!table(symtab.v, nsyms_ * sizeof(ElfW(Sym)), syms, "symbol table")) return false;
    uint64_t tls_size = 0;
    for (unsigned i = 0; i < eh_.e_phnum; ++i)
        if (ph_[i].p_type == PT_TLS) tls_size = ph_[i].p_memsz;
    for (uint64_t i = 0; i < nsyms_; ++i) {
        auto s = at<ElfW(Sym)>(syms + i * sizeof(ElfW(Sym)));
        if (s.st_name >= strsz_) return damaged("a symbol name outside the string table");
        if (s.st_shndx == SHN_UNDEF || s.st_shndx == SHN_ABS) continue;
        bool inside = (s.st_info & 0xf) == STT_TLS ? s.st_value <= tls_size
                                                   : mem_range(s.st_value, 0, false);
        if (!inside) return damaged("a symbol outside the object");
    }
    return true;
}

// The version tables, which the loader walks at load: each record and the
// names it points at within bounds, and each symbol's version one of them.
bool elf_check::versions() {
    uint64_t max_index = 1;
    struct walk {
        int64_t at_tag, num_tag;
        bool need;
    };
    for (walk w : {walk{DT_VERNEED, DT_VERNEEDNUM, true}, walk{DT_VERDEF, DT_VERDEFNUM, false}}) {
        entry first = tag(w.at_tag), num = tag(w.num_tag);
        if (!first.set) continue;
        if (!num.set || num.v == 0 || num.v > 4096) return damaged("version table");
        uint64_t addr = first.v;
        for (uint64_t i = 0; i < num.v; ++i) {
            uint64_t off = 0;
            if (w.need) {
                if (!file_range(addr, sizeof(ElfW(Verneed)), off)) return damaged("version table");
                auto vn = at<ElfW(Verneed)>(off);
                if (vn.vn_file >= strsz_ || vn.vn_cnt > 4096) return damaged("version table");
                uint64_t aux = addr + vn.vn_aux;
                for (unsigned k = 0; k < vn.vn_cnt; ++k) {
                    if (!file_range(aux, sizeof(ElfW(Vernaux)), off))
                        return damaged("version table");
                    auto va = at<ElfW(Vernaux)>(off);
                    if (va.vna_name >= strsz_) return damaged("version table");
                    if ((va.vna_other & 0x7fff) > max_index) max_index = va.vna_other & 0x7fff;
                    if (va.vna_next == 0 && k + 1 < vn.vn_cnt) return damaged("version table");
                    aux += va.vna_next;
                }
                if (vn.vn_next == 0 && i + 1 < num.v) return damaged("version table");
                addr += vn.vn_next;
            } else {
                if (!file_range(addr, sizeof(ElfW(Verdef)), off)) return damaged("version table");
                auto vd = at<ElfW(Verdef)>(off);
                if (vd.vd_version != VER_DEF_CURRENT || vd.vd_cnt == 0 ||
                    !file_range(addr + vd.vd_aux, sizeof(ElfW(Verdaux)), off) ||
                    at<ElfW(Verdaux)>(off).vda_name >= strsz_)
                    return damaged("version table");
                if ((vd.vd_ndx & 0x7fff) > max_index) max_index = vd.vd_ndx & 0x7fff;
                if (vd.vd_next == 0 && i + 1 < num.v) return damaged("version table");
                addr += vd.vd_next;
            }
        }
    }
    entry versym = tag(DT_VERSYM);
    if (versym.set) {
        uint64_t v = 0;
        if (!table(versym.v, nsyms_ * 2, v, "version table")) return false;
        for (uint64_t i = 0; i < nsyms_; ++i)
            if ((at<uint16_t>(v + 2 * i) & 0x7fff) > max_index)
                return damaged("a symbol of an unknown version");
    }
    return true;
}

// Each relocation the loader applies writes inside a writable segment and
// names a symbol of the table (which then counts as far as that symbol).
bool elf_check::relocations() {
    struct rel_table {
        int64_t at_tag, size_tag;
        bool rela;
    };
    entry pltrel = tag(DT_PLTREL);
    if (pltrel.set && pltrel.v != DT_RELA && pltrel.v != DT_REL)
        return damaged("relocation kind");
    entry relaent = tag(DT_RELAENT), relent = tag(DT_RELENT);
    if (relaent.set && relaent.v != sizeof(ElfW(Rela))) return damaged("relocation size");
    if (relent.set && relent.v != sizeof(ElfW(Rel))) return damaged("relocation size");
    bool plt_rela = !pltrel.set || pltrel.v == DT_RELA;
    // The loader takes the first RELACOUNT (RELCOUNT) entries for relative
    // relocations without looking at their kind, and stops if one is not.
    entry relacount = tag(DT_RELACOUNT), relcount = tag(DT_RELCOUNT);
    for (rel_table t : {rel_table{DT_RELA, DT_RELASZ, true}, rel_table{DT_REL, DT_RELSZ, false},
                        rel_table{DT_JMPREL, DT_PLTRELSZ, plt_rela}}) {
        entry where = tag(t.at_tag), size = tag(t.size_tag);
        if (!where.set && !size.set) continue;
        size_t esize = t.rela ? sizeof(ElfW(Rela)) : sizeof(ElfW(Rel));
        if (!where.set || !size.set || size.v % esize != 0) return damaged("relocation table");
        entry counted = t.at_tag == DT_RELA ? relacount : t.at_tag == DT_REL ? relcount : entry{};
        if (counted.set && counted.v > size.v / esize) return damaged("relocation count");
        uint64_t rels = 0;
        if (!table(where.v, size.v, rels, "relocation table")) return false;
        for (uint64_t i = 0; i < size.v / esize; ++i) {
            // A RELA entry begins as a REL entry does.
            auto r = this->at<ElfW(Rel)>(rels + i * esize);
            if (counted.set && i < counted.v && rel_type(r.r_info) != RELATIVE)
                return damaged("relocation count");
            if (!mem_range(r.r_offset, sizeof(ElfW(Addr)), true))
                return damaged("a relocation outside the writable segments");
            // The hash table counts only the symbols it finds by name; the
            // table holds the others too, checked below.
            if (rel_sym(r.r_info) >= MAX_TABLE / sizeof(ElfW(Sym)))
                return damaged("a relocation of an unknown symbol");
            if (rel_sym(r.r_info) >= nsyms_) nsyms_ = rel_sym(r.r_info) + 1;
        }
    }
    entry relr = tag(DT_RELR), relrsz = tag(DT_RELRSZ), relrent = tag(DT_RELRENT);
    if (relr.set || relrsz.set) {
        if (!relr.set || !relrsz.set || relrsz.v % sizeof(ElfW(Addr)) != 0 ||
            (relrent.set && relrent.v != sizeof(ElfW(Addr))))
            return damaged("relocation table");
        uint64_t words = 0;
        if (!table(relr.v, relrsz.v, words, "relocation table")) return false;
        uint64_t where = 0;
        for (uint64_t i = 0; i < relrsz.v / sizeof(ElfW(Addr)); ++i) {
            uint64_t w = at<ElfW(Addr)>(words + i * sizeof(ElfW(Addr)));
            if ((w & 1) == 0) {
                where = w;
                if (!mem_range(where, sizeof(ElfW(Addr)), true))
                    return damaged("a relocation outside the writable segments");
                where += sizeof(ElfW(Addr));
            } else {
                for (unsigned b = 1; b < 8 * sizeof(ElfW(Addr)); ++b)
                    if ((w >> b) & 1 &&
                        !mem_range(where + (b - 1) * sizeof(ElfW(Addr)), sizeof(ElfW(Addr)), true))
                        return damaged("a relocation outside the writable segments");
                where += (8 * sizeof(ElfW(Addr)) - 1) * sizeof(ElfW(Addr));
            }
        }
    }
    entry pltgot = tag(DT_PLTGOT);
    // The loader writes the first entries of the table for lazy binding.
    if (pltgot.set && !mem_range(pltgot.v, 3 * sizeof(ElfW(Addr)), true))
        return damaged("global offset table");
    return true;
}

// What the loader calls: the initialisers and finalisers in executable
// code, their arrays inside the object.
bool elf_check::initialisers() {
    for (int64_t t : {int64_t{DT_INIT}, int64_t{DT_FINI}}) {
        entry e = tag(t);
        if (!e.set) continue;
        bool ok = false;
        for (unsigned i = 0; i < loads_; ++i) {
            const ElfW(Phdr) &p = *load_[i];
            if ((p.p_flags & PF_X) && e.v >= p.p_vaddr && e.v - p.p_vaddr < p.p_filesz)
                ok = true;
        }
        if (!ok) return damaged("an initialiser outside the code");
    }
    struct array {
        int64_t at_tag, size_tag;
    };
    for (array a : {array{DT_INIT_ARRAY, DT_INIT_ARRAYSZ}, array{DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
                    array{DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ}}) {
        entry where = tag(a.at_tag), size = tag(a.size_tag);
        if (!where.set && !size.set) continue;
        if (!where.set || !size.set || size.v % sizeof(ElfW(Addr)) != 0 ||
            where.v % sizeof(ElfW(Addr)) != 0 || !mem_range(where.v, size.v, false))
            return damaged("initialiser array");
    }
    return true;
}

const char *elf_check::run() {
    bool ok = header() && program_headers() && dynamic_section() && strings() &&
              string_refs() && symbol_count() && relocations() && symbols() &&
              versions() && initialisers();
    if (ok) return nullptr;
    return reason_ != nullptr ? reason_ : "a damaged ELF file";
}

} // namespace

const char *not_loadable(const file_view &file, char *why, size_t n) {
    elf_check check(file, why, n);
    return check.run();
}

const char *not_loadable(int fd, uint64_t size, char *why, size_t n) {
    file_view file;
    if (!map_view(fd, size, file)) {
        std::snprintf(why, n, "cannot be read: %s", std::strerror(errno));
        return why;
    }
    return not_loadable(file, why, n);
}

namespace {

// The program header of type t (the last, as the loader takes it); false
// when there is none or the table cannot be read. One entry at a time, so
// that walking a file takes no room on the stack.
bool program_header(const file_view &file, uint32_t t, ElfW(Phdr) &out) {
    ElfW(Ehdr) eh;
    if (!copy_out(file, &eh, sizeof eh, 0) || eh.e_phnum > MAX_PHDRS) return false;
    bool found = false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) p;
        if (!copy_out(file, &p, sizeof p, eh.e_phoff + uint64_t{i} * sizeof p)) return false;
        if (p.p_type == t) {
            out = p;
            found = true;
        }
    }
    return found;
}

// The file offset of the address addr in a loadable segment's file part.
bool file_offset(const file_view &file, uint64_t addr, uint64_t &off) {
    ElfW(Ehdr) eh;
    if (!copy_out(file, &eh, sizeof eh, 0) || eh.e_phnum > MAX_PHDRS) return false;
    bool mapped = false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) p;
        if (!copy_out(file, &p, sizeof p, eh.e_phoff + uint64_t{i} * sizeof p)) return false;
        if (p.p_type == PT_LOAD && addr >= p.p_vaddr && addr - p.p_vaddr < p.p_filesz) {
            off = addr - p.p_vaddr + p.p_offset;
            mapped = true;
        }
    }
    return mapped;
}

} // namespace

bool for_each_needed(const file_view &file, bool (*fn)(const char *name, void *ctx),
                     void *ctx) {
    ElfW(Phdr) dyn{};
    if (!program_header(file, PT_DYNAMIC, dyn)) return false;
    size_t count = dyn.p_filesz / sizeof(ElfW(Dyn));
    if (count > MAX_DYN) count = MAX_DYN;
    auto entry = [&](size_t i, ElfW(Dyn) &d) {
        return copy_out(file, &d, sizeof d, dyn.p_offset + i * sizeof d);
    };
    uint64_t strtab = 0, strsz = 0;
    ElfW(Dyn) d;
    for (size_t i = 0; i < count && entry(i, d) && d.d_tag != DT_NULL; ++i) {
        if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
        if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    }
    uint64_t str_off = 0;
    if (!file_offset(file, strtab, str_off)) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!entry(i, d)) return false;
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag != DT_NEEDED) continue;
        // not_loadable saw every offset inside the table, which ends in a
        // NUL; a name longer than a file name is no library of ours.
        if (d.d_un.d_val >= strsz) return false;
        char name[NAME_MAX + 1];
        uint64_t want = strsz - d.d_un.d_val;
        if (want > NAME_MAX) want = NAME_MAX;
        if (!copy_out(file, name, want, str_off + d.d_un.d_val)) return false;
        name[want] = '\0';
        if (!fn(name, ctx)) break;
    }
    return true;
}

uint64_t load_span(const file_view &file) {
    ElfW(Ehdr) eh;
    if (!copy_out(file, &eh, sizeof eh, 0) || eh.e_phnum > MAX_PHDRS) return 0;
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t first = UINT64_MAX, end = 0;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) p;
        if (!copy_out(file, &p, sizeof p, eh.e_phoff + uint64_t{i} * sizeof p)) return 0;
        if (p.p_type != PT_LOAD) continue;
        if (first == UINT64_MAX) first = p.p_vaddr & ~(page - 1);
        end = p.p_vaddr + p.p_memsz;
    }
    return first == UINT64_MAX || end < first ? 0 : end - first;
}

} // namespace icv_trust
