// Reading a header's first copies, and replacing a primary header whole.
#include "fitsheader.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>

#include "files.hpp"
#include "fitsopen.hpp"

namespace {

constexpr size_t kBlock = 2880;
constexpr size_t kCard = 80;
constexpr size_t kCardsPerBlock = kBlock / kCard;

// Columns 1-8 of a card without their trailing blanks.
std::string card_name(const std::string& card)
{
    std::string n = card.substr(0, std::min<size_t>(8, card.size()));
    return n.substr(0, n.find_last_not_of(' ') + 1);
}

// Cards that may stand any number of times: their text is no value.
bool commentary(const std::string& name)
{
    return name.empty() || name == "COMMENT" || name == "HISTORY" || name == "CONTINUE" || name == "HIERARCH";
}

std::string padded(std::string card)
{
    card.resize(kCard, ' ');
    return card;
}

size_t blocks_for(size_t cards) { return (cards + kCardsPerBlock - 1) / kCardsPerBlock; }

// The cards followed by END in the last of `blocks` blocks (blank cards
// between when the cards need fewer): a FITS reader finds the data right
// after the block that holds END.
std::vector<char> header_bytes(const std::vector<std::string>& cards, size_t blocks)
{
    std::vector<char> bytes(blocks * kBlock, ' ');
    for (size_t i = 0; i < cards.size(); i++)
        std::copy_n(cards[i].begin(), std::min(cards[i].size(), kCard), bytes.begin() + static_cast<long>(i * kCard));
    const size_t end = std::max(cards.size(), (blocks - 1) * kCardsPerBlock);
    memcpy(&bytes[end * kCard], "END", 3);
    return bytes;
}

// The cards before the END card (the keyword END in columns 1-8, as
// CFITSIO takes it); false when there is none.
bool split_header(const std::vector<char>& bytes, std::vector<std::string>& cards)
{
    cards.clear();
    for (size_t at = 0; at + kCard <= bytes.size(); at += kCard) {
        if (memcmp(&bytes[at], "END     ", 8) == 0) return true;
        cards.emplace_back(&bytes[at], kCard);
    }
    return false;
}

// A FITS file over bytes in memory, which must outlive it; it never grows.
class MemoryFits {
public:
    MemoryFits(std::vector<char>& bytes, int mode, int* status) : mem_(bytes.data()), size_(bytes.size())
    {
        fits_open_memfile(&f_, "header", mode, &mem_, &size_, 0, nullptr, status);
        if (*status != 0) f_ = nullptr;
    }
    ~MemoryFits() { close(); }
    MemoryFits(const MemoryFits&) = delete;
    MemoryFits& operator=(const MemoryFits&) = delete;
    fitsfile* get() const { return f_; }
    int close()
    {
        int status = 0;
        if (f_ != nullptr) ffclos(f_, &status);
        f_ = nullptr;
        return status;
    }

private:
    fitsfile* f_ = nullptr;
    void* mem_;
    size_t size_;
};

// The oldest text on CFITSIO's message queue, which is then emptied.
std::string library_reason(int status)
{
    char text[FLEN_ERRMSG] = "";
    ffgmsg(text);
    ffcmsg();
    if (text[0] != '\0') return text;
    ffgerr(status, text);
    return text;
}

std::string system_reason(int error) { return strerror(error != 0 ? error : EIO); }

// Whether the header has a card named name.
bool has_card(const std::vector<std::string>& cards, const char* name)
{
    return std::any_of(cards.begin(), cards.end(), [&](const std::string& c) { return card_name(c) == name; });
}

// Tests stop or kill the writer at a named step: VORNASKEL_HEADER_TEST is
// "stop:STEP" or "kill:STEP".
void test_step(const char* step)
{
    const char* spec = getenv("VORNASKEL_HEADER_TEST");
    if (spec == nullptr) return;
    const char* colon = strchr(spec, ':');
    if (colon == nullptr || strcmp(colon + 1, step) != 0) return;
    raise(strncmp(spec, "stop:", 5) == 0 ? SIGSTOP : SIGKILL);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    // Closes now; returns close()'s result.
    int close()
    {
        const int r = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

bool write_at(int fd, const char* data, size_t size, off_t at)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t w = pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool write_bytes(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool read_at(int fd, char* data, size_t size, off_t at)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t r = pread(fd, data + done, size - done, at + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

// Appends everything of in from offset from to its end onto out, as it is:
// in the kernel where it can (which on some file systems shares the blocks
// instead of copying them), else through a buffer.
bool copy_rest(int in, off_t from, int out)
{
    off_t at = from;
    for (;;) {
        const ssize_t n = copy_file_range(in, &at, out, nullptr, size_t(1) << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    std::vector<char> buf(size_t(1) << 20);
    for (;;) {
        const ssize_t r = pread(in, buf.data(), buf.size(), at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        if (!write_bytes(out, buf.data(), static_cast<size_t>(r))) return false;
        at += r;
    }
}

}  // namespace

std::vector<std::string> first_copies(const std::vector<std::string>& cards)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    bool dropped = false;
    for (const std::string& card : cards) {
        const std::string name = card_name(card);
        if (name == "CONTINUE") {
            if (!dropped) out.push_back(card);
            continue;
        }
        dropped = !commentary(name) && !seen.insert(name).second;
        if (!dropped) out.push_back(card);
    }
    return out;
}

FirstCopyHeader::FirstCopyHeader(fitsfile* f) : file_(f)
{
    int status = 0, nkeys = 0;
    ffghsp(f, &nkeys, nullptr, &status);
    std::vector<std::string> cards;
    for (int i = 1; i <= nkeys && status == 0; i++) {
        char card[FLEN_CARD] = "";
        if (ffgrec(f, i, card, &status) == 0) cards.push_back(padded(card));
    }
    if (status != 0) {
        ffcmsg();
        return;
    }
    const std::vector<std::string> kept = first_copies(cards);
    bytes_ = header_bytes(kept, blocks_for(kept.size() + 1));
    mem_ = bytes_.data();
    size_ = bytes_.size();
    fits_open_memfile(&copy_, "header", READONLY, &mem_, &size_, 0, nullptr, &status);
    if (status != 0) {
        copy_ = nullptr;
        ffcmsg();
    }
}

FirstCopyHeader::~FirstCopyHeader()
{
    int status = 0;
    if (copy_ != nullptr) ffclos(copy_, &status);
}

bool update_fits_header(const std::string& name, const HeaderStep& edit, const HeaderStep& check,
                        HeaderFailure& failure)
{
    auto fail = [&failure](const std::string& text, const std::string& reason) {
        failure.text = text;
        failure.reason = reason;
        return false;
    };
    const std::string cant_open = "Can't open " + name + " for writing!\n";
    const std::string cant_write = "Disaster: could not write file " + name + "\n";
    const std::string cant_update = "Disaster: could not update the header of " + name + "\n";

    // The file the loader read, its links followed: a link stays a link.
    std::string target;
    if (!resolve_links(fits_disk_path(name), target)) return fail(cant_open, system_reason(ELOOP));
    if (!target.empty() && target[0] == '~') target = "./" + target;

    // The lock, on the file that still carries the name once it is held: a
    // writer before may have put a new file in its place meanwhile.
    Descriptor fd;
    for (int attempt = 0;; attempt++) {
        fd.reset(open(target.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.get() < 0) return fail(cant_open, system_reason(errno));
        struct stat held;
        if (fstat(fd.get(), &held) != 0) return fail(cant_open, system_reason(errno));
        if (!S_ISREG(held.st_mode)) return fail(cant_open, "it is not a regular file");
        while (flock(fd.get(), LOCK_EX) != 0)
            if (errno != EINTR) return fail(cant_open, "it cannot be locked against other writers: " + system_reason(errno));
        struct stat now;
        if (stat(target.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) break;
        if (attempt == 100) return fail(cant_open, "other programs keep replacing it");
    }
    test_step("locked");

    // The old header, read under the lock.
    unsigned char magic[2] = {0, 0};
    if (pread(fd.get(), magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b)
        return fail(cant_open, "the image is gzip-compressed: write the solution into an uncompressed copy");
    FitsReadFile old;
    int status = 0;
    ffcmsg();
    LONGLONG headstart = 0, datastart = 0, dataend = 0;
    old.open_header(target, &status);
    if (status == 0) ffghadll(old.get(), &headstart, &datastart, &dataend, &status);
    if (status != 0) return fail(cant_open, library_reason(status));
    std::vector<char> old_header(static_cast<size_t>(datastart));
    if (!read_at(fd.get(), old_header.data(), old_header.size(), 0)) return fail(cant_open, system_reason(errno));
    std::vector<std::string> cards;
    if (!split_header(old_header, cards)) return fail(cant_open, "its header has no END card");

    // The new header, built in memory with room for whatever edit adds.
    // CFITSIO writes the fill of the data unit when it closes a header
    // whose keywords were added or removed; the copy claims no data (NAXIS
    // 0) meanwhile, and gets its own NAXIS card back afterwards.
    const size_t naxis_card = 2;
    if (cards.size() <= naxis_card || card_name(cards[naxis_card]) != "NAXIS")
        return fail(cant_open, "it does not begin with a primary header");
    const std::string naxis = cards[naxis_card];
    cards[naxis_card] = "NAXIS   =                    0";
    std::vector<char> work = header_bytes(cards, blocks_for(3 * cards.size() + 2 * kCardsPerBlock));
    // The checksums, when the header has them, are computed anew: DATASUM
    // over the data unit as it is, CHECKSUM once the header is complete.
    const bool checksum = has_card(cards, "CHECKSUM");
    unsigned long datasum = 0, hdusum = 0;
    if (checksum || has_card(cards, "DATASUM")) {
        ffgcks(old.get(), &datasum, &hdusum, &status);
        if (status != 0) return fail(cant_update, "its checksum cannot be computed: " + library_reason(status));
    }
    old.close();
    {
        MemoryFits m(work, READWRITE, &status);
        if (m.get() == nullptr) return fail(cant_update, library_reason(status));
        if (!edit(m.get(), failure)) {
            ffcmsg();
            return false;
        }
        auto put = [&](const char* key, const char* value, const char* comment) {
            char card[FLEN_CARD], k[16], v[32];
            snprintf(k, sizeof k, "%s", key);
            snprintf(v, sizeof v, "%s", value);
            int s = 0;
            // The first copy, found from the top of the header.
            ffgrec(m.get(), 0, card, &s);
            if (ffgcrd(m.get(), k, card, &s) == 0) {
                ffmkys(m.get(), k, v, "&", &status);
            } else {
                ffcmsg();
                ffpkys(m.get(), k, v, comment, &status);
            }
        };
        if (checksum || has_card(cards, "DATASUM")) {
            char sum[32];
            snprintf(sum, sizeof sum, "%lu", datasum);
            put("DATASUM", sum, "data unit checksum");
        }
        if (checksum) put("CHECKSUM", "0000000000000000", "HDU checksum");
        ffcmsg();
        const int closed = m.close();
        if (status == 0) status = closed;
        if (status != 0) return fail(cant_update, library_reason(status));
    }
    std::vector<std::string> edited;
    if (!split_header(work, edited) || edited.size() <= naxis_card || card_name(edited[naxis_card]) != "NAXIS")
        return fail(cant_update, "the header lost its structure");
    edited[naxis_card] = naxis;
    while (!edited.empty() && card_name(edited.back()).empty() && edited.back().find_first_not_of(' ') == std::string::npos)
        edited.pop_back();
    const size_t old_blocks = old_header.size() / kBlock;
    std::vector<char> fresh = header_bytes(edited, std::max(old_blocks, blocks_for(edited.size() + 1)));
    if (checksum) {
        // The sum of the whole unit with CHECKSUM '0000000000000000', its
        // complement encoded in the place of the zeros.
        const std::string zeros = "CHECKSUM= '0000000000000000'";
        size_t at = 0;
        while (at < fresh.size() && std::string(&fresh[at], zeros.size()) != zeros) at += kCard;
        if (at >= fresh.size()) return fail(cant_update, "its checksum cannot be computed: no CHECKSUM card");
        MemoryFits m(fresh, READONLY, &status);
        unsigned long sum = datasum;
        if (m.get() != nullptr) ffmbyt(m.get(), 0, 0, &status);
        if (status == 0) ffcsum(m.get(), static_cast<long>(fresh.size() / kBlock), &sum, &status);
        if (status != 0) return fail(cant_update, "its checksum cannot be computed: " + library_reason(status));
        char encoded[17] = "";
        ffesum(sum, 1, encoded);
        m.close();
        memcpy(&fresh[at + 11], encoded, 16);
    }

    // Before anything is written: the new header reads as it should and
    // leaves the data where it was.
    {
        MemoryFits m(fresh, READONLY, &status);
        LONGLONG hs = 0, ds = 0, de = 0;
        if (m.get() != nullptr) ffghadll(m.get(), &hs, &ds, &de, &status);
        if (status != 0) return fail(cant_update, library_reason(status));
        if (static_cast<size_t>(ds) != fresh.size() || de - ds != dataend - datastart)
            return fail(cant_update, "the new header would not describe the same data");
        FirstCopyHeader first(m.get());
        if (!check(first.get(), failure)) {
            ffcmsg();
            return false;
        }
    }
    test_step("built");

    Descriptor renamed;
    if (fresh.size() == old_header.size()) {
        // Over the old header blocks in one write; the data is not touched.
        const bool written = write_at(fd.get(), fresh.data(), fresh.size(), 0);
        int why = errno;
        if (written) test_step("written");
        if (written && fsync(fd.get()) == 0) {
            test_step("synced");
        } else {
            if (written) why = errno;
            // Whatever part of the new header arrived makes way for the old one.
            if (write_at(fd.get(), old_header.data(), old_header.size(), 0)) fsync(fd.get());
            return fail(cant_write, system_reason(why));
        }
    } else {
        // The header needs more blocks: a whole new file beside the image,
        // the data and whatever follows it copied as they are. The new file
        // is locked before it takes the name, so that the next writer waits
        // until it has been read back.
        const int in = fd.get();
        auto produce = [&](int out) {
            renamed.reset(dup(out));
            if (renamed.get() < 0 || flock(renamed.get(), LOCK_EX) != 0) return false;
            if (!write_bytes(out, fresh.data(), fresh.size())) return false;
            test_step("copying");
            if (!copy_rest(in, static_cast<off_t>(datastart), out)) return false;
            test_step("copied");
            return true;
        };
        const int r = write_user_file_by(target, produce);
        const int why = errno;
        if (r == USERFILE_REFUSED)
            return fail(cant_write, "its header must grow by a block, and no new file can be made beside it: " +
                                        system_reason(why));
        if (r != USERFILE_OK) return fail(cant_write, system_reason(why));
        test_step("renamed");
    }

    // What a reader of the file now gets, still under the lock.
    FitsReadFile back;
    back.open_header(name, &status);
    if (status != 0) return fail(cant_update, library_reason(status));
    {
        FirstCopyHeader first(back.get());
        if (!check(first.get(), failure)) {
            ffcmsg();
            return false;
        }
    }
    back.close();
    if (fd.close() != 0) return fail("Disaster: could not close file " + name + "\n", system_reason(errno));
    return true;
}
