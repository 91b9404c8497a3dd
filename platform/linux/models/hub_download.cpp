// The download module: libcurl for HTTP, libcrypto for SHA-256.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/models/downloader.h"
#include "platform/linux/models/hub_cache.h"
#include "platform/linux/models/models_errors.h"
#include "platform/linux/models/tokens_table.h"

#ifndef VANTOREL_VERSION
#error "VANTOREL_VERSION must give the project's version"
#endif

namespace vantorel::linux_platform::models {
namespace {

namespace fs = std::filesystem;

// Attempts at one file in a row that bring nothing before the download is
// given up; an attempt that brings bytes starts the count again, up to
// kMostAttempts in all.
constexpr int kFruitlessAttempts = 4;
// Bounds a server that brings a few bytes and breaks off each time, since such attempts keep
// setting the fruitless count back to zero. Redirects followed within one attempt are not counted
// here.
constexpr int kMostAttempts = 30;
// Ten redirects are followed in one attempt; an eleventh ends it, and fetchInto treats that as a
// cut that may be retried.
constexpr int kMostRedirects = 10;

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Sorts an errno value into the kinds of error a caller can tell apart: no room, no permission,
// and the rest. `cause` is passed in because cleanup calls such as unlink can overwrite errno;
// callers that clean up first save it before doing so.
Error fileError(int cause, const std::string& what) {
    const std::string words = what + " (" + std::strerror(cause) + ")";
    if (cause == ENOSPC || cause == EDQUOT) return modelsError(ModelsError::diskFull, words);
    if (cause == EACCES || cause == EPERM || cause == EROFS) return modelsError(ModelsError::noWriteAccess, words);
    return modelsError(ModelsError::cacheUnwritable, words);
}

// A folder that already exists is no error, so callers use this before writing without looking
// first. The error_code form reports failure by value instead of throwing.
std::optional<Error> makeFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fileError(error.value(), "the folder " + quoted(folder) + " cannot be made");
    return std::nullopt;
}

// An open file descriptor, closed with the object.
class Descriptor {
public:
    // A negative number means no file is held, so the result of a failed open can be stored
    // directly and tested through get().
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two owners of one descriptor would close it twice, and the second close could hit a file
    // opened in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A running SHA-256 fed in pieces. A resumed download feeds it the kept bytes first and then each
// new block, so the hash of the whole file is ready at the end without another read. It must be
// reset whenever the file it follows is truncated.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { reset(); }
    void reset() { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
    // Ends the running hash and starts a new one, so a second call does not give the same text.
    // Each byte becomes two digits, high half first: 0xa7 gives 10 and 7, hence "a7". The digits
    // are lower-case because the result is compared as text with the pinned hashes.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += kDigits[digest[i] >> 4];
            text += kDigits[digest[i] & 15];
        }
        reset();
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Feeds the first `length` bytes of `fd` to `hash`. False on a read error.
bool hashPrefix(int fd, std::uint64_t length, Sha256& hash) {
    std::vector<char> buffer(1 << 20);
    std::uint64_t done = 0;
    while (done < length) {
        // The last read is cut to what remains: for 2500000 bytes the reads ask for at most
        // 1048576, 1048576 and 402848. pread takes its own offset, so the descriptor's position
        // does not matter.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        // Zero means the file ended before `length`; it counts as a failure too, since the loop
        // would otherwise never end.
        if (got <= 0) return false;
        hash.update(buffer.data(), static_cast<std::size_t>(got));
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Whether `path` (links followed) holds `size` bytes whose SHA-256 is `sha256`.
bool holdsContent(const fs::path& path, std::uint64_t size, std::string_view sha256) {
    // The size is asked first because it needs no reading: a file of the wrong length is refused
    // without hashing it.
    if (!isFileOfSize(path, size)) return false;
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    Sha256 hash;
    return hashPrefix(fd.get(), size, hash) && hash.hex() == sha256;
}

// Writes `text` to `path` through a file beside it, renamed into place.
std::optional<Error> writeFileWhole(const fs::path& path, std::string_view text) {
    const fs::path partial = path.string() + ".incomplete";
    // O_TRUNC drops what an earlier broken write left, and O_NOFOLLOW makes the open fail if the
    // name is a symbolic link instead of writing through it.
    Descriptor fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0) return fileError(errno, "the file " + quoted(partial) + " cannot be made");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd.get(), text.data() + done, text.size() - done);
        if (wrote < 0) {
            const int cause = errno;
            ::unlink(partial.c_str());
            return fileError(cause, "the file " + quoted(partial) + " cannot be written");
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The data is synced before the rename, so that after a crash the final name does not stand
    // for content that never reached the disk. Readers see the old file or the new one, not a
    // part.
    if (::fdatasync(fd.get()) != 0 || ::rename(partial.c_str(), path.c_str()) != 0) {
        const int cause = errno;
        ::unlink(partial.c_str());
        return fileError(cause, "the file " + quoted(path) + " cannot be written");
    }
    return std::nullopt;
}

// A relative link at `link` to `target`, made beside it and renamed over
// whatever is there, so that the link is never missing once it was made.
std::optional<Error> placeLink(const fs::path& link, const fs::path& target) {
    std::error_code ignored;
    // A link that already has this exact target is left alone, so repeated runs do not rewrite the
    // snapshot. The comparison is on the link's text, not on what it resolves to.
    if (fs::is_symlink(link, ignored) && fs::read_symlink(link, ignored) == target) return std::nullopt;
    if (auto problem = makeFolders(link.parent_path())) return problem;
    // The process number keeps two processes that place the same link from using one temporary
    // name. A leftover under that name is removed first, because symlink fails when the name
    // exists.
    const fs::path temporary = link.string() + ".link-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), link.c_str()) != 0) {
        const int cause = errno;
        ::unlink(temporary.c_str());
        return fileError(cause, "the link " + quoted(link) + " cannot be made");
    }
    return std::nullopt;
}

// One process at a time per file, with the lock file the hub's client
// takes (ROOT/.locks/models--ORG--NAME/<blob>.lock, flock).
class FileLock {
public:
    // Waits without limit until the lock is free; a signal that interrupts the wait only starts it
    // again. The caller holds the lock for as long as it keeps the returned object.
    static std::variant<std::unique_ptr<FileLock>, Error> take(const fs::path& path) {
        if (auto problem = makeFolders(path.parent_path())) return *problem;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return fileError(errno, "the lock file " + quoted(path) + " cannot be made");
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int cause = errno;
            ::close(fd);
            return fileError(cause, "the lock file " + quoted(path) + " cannot be locked");
        }
        return std::unique_ptr<FileLock>(new FileLock(fd));
    }
    // Closing the descriptor releases the lock. The lock file itself stays, so later processes
    // lock the same file.
    ~FileLock() { ::close(fd_); }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// "scheme://host:port" of `url`, lower-case as libcurl normalises it; empty
// when it does not parse.
std::string originOf(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    std::string origin;
    for (const auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        char* value = nullptr;
        const auto flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
        if (curl_url_get(parsed.get(), part, &value, flags) != CURLUE_OK) return {};
        origin += std::string(value) + (part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "");
        curl_free(value);
    }
    return origin;
}

// What one request brought into the file being downloaded.
struct Transfer {
    // The descriptor, hash, observer and curl handle are borrowed from the caller and must outlive
    // the transfer. `have` must match both the file's length and what the hash has been fed;
    // whoever truncates the file resets all three.
    int fd = -1;
    Sha256* hash = nullptr;
    std::uint64_t have = 0;       // bytes in the file, hashed
    std::uint64_t expected = 0;
    std::string_view name;
    DownloadObserver* observer = nullptr;
    CURL* curl = nullptr;

    // Of the current response.
    bool judged = false;          // its status has been looked at
    bool taking = false;          // its body goes into the file
    std::optional<std::uint64_t> rangeStart;  // from Content-Range
    // Set to zero by fetchInto for each attempt. It tells an attempt that made progress from a
    // fruitless one, even when the file was truncated on the way.
    std::uint64_t brought = 0;    // bytes written by this request
    int writeErrno = 0;
    bool tooLong = false;         // more bytes than the pinned file has
    bool rangeMismatch = false;   // a 206 that does not continue where the file ends
};

std::optional<std::uint64_t> contentRangeStart(std::string_view header) {
    // "Content-Range: bytes START-END/TOTAL"
    constexpr std::string_view kName = "content-range:";
    if (header.size() < kName.size()) return std::nullopt;
    for (std::size_t i = 0; i < kName.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != kName[i]) return std::nullopt;
    }
    const auto bytes = header.find("bytes ", kName.size());
    if (bytes == std::string_view::npos) return std::nullopt;
    std::uint64_t start = 0;
    std::size_t at = bytes + 6;
    if (at >= header.size() || !std::isdigit(static_cast<unsigned char>(header[at]))) return std::nullopt;
    while (at < header.size() && std::isdigit(static_cast<unsigned char>(header[at])))
        start = start * 10 + static_cast<std::uint64_t>(header[at++] - '0');
    return start;
}

// libcurl calls this for each header line, of interim responses too. It must return the full
// length, since any other count aborts the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A new response (after a redirect or a 100) starts afresh.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer.judged = false;
        transfer.taking = false;
        transfer.rangeStart.reset();
    }
    if (auto start = contentRangeStart(line)) transfer.rangeStart = start;
    return size * count;
}

// The body of the response, when it is the file's: appended, hashed.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    // Returning less than `length` makes libcurl stop with a plain write error. Each such return
    // therefore sets writeErrno, rangeMismatch or tooLong first, from which fetchInto learns the
    // real reason.
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer.judged) {
        transfer.judged = true;
        // The status is looked at once per response, on its first block, before any byte can reach
        // the file.
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) {
            // The whole file: whatever a cut download left is dropped.
            if (transfer.have > 0) {
                if (::ftruncate(transfer.fd, 0) != 0) {
                    transfer.writeErrno = errno;
                    return 0;
                }
                transfer.have = 0;
                transfer.hash->reset();
            }
            transfer.taking = true;
        } else if (status == 206) {
            // An empty optional differs from every number, so a 206 without a readable
            // Content-Range is refused as well. Appending from the wrong place would spoil the
            // file and its hash.
            if (transfer.rangeStart != transfer.have) {
                transfer.rangeMismatch = true;
                return 0;
            }
            transfer.taking = true;
        }
    }
    // Not the file's body (an error page, a redirect's): read and dropped.
    if (!transfer.taking) return length;
    // Checked before writing, so the file does not grow past its pinned size. With 900 bytes held,
    // 200 arriving and 1000 expected, 1100 > 1000 stops the transfer.
    if (transfer.have + length > transfer.expected) {
        transfer.tooLong = true;
        return 0;
    }
    std::size_t done = 0;
    while (done < length) {
        // The offset is given explicitly, so writing starts at zero again after a truncation.
        // pwrite may take fewer bytes than asked, hence the loop.
        const ssize_t wrote = ::pwrite(transfer.fd, data + done, length - done, static_cast<off_t>(transfer.have + done));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            transfer.writeErrno = errno;
            return 0;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The hash and the count advance only once the whole block is written, which keeps them in
    // step with each other. A resumed attempt continues from this count.
    transfer.hash->update(data, length);
    transfer.have += length;
    transfer.brought += length;
    transfer.observer->progress(transfer.name, transfer.have, transfer.expected);
    return length;
}

// Failures that fetchInto reports at once when the attempt brought no bytes, instead of retrying.
// Timeouts are not among them, so those go through the retry count.
bool isConnectionFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return true;
        default: return false;
    }
}

// Downloads files of a setup from one endpoint. fetch prepares the partial file and publishes the
// result, fetchInto repeats attempts until the file is complete, and request performs one attempt
// with its redirects. The settings and the observer are held by reference and must outlive the
// client.
class HubClient {
public:
    HubClient(const DownloadSettings& settings, DownloadObserver& observer)
        : settings_(settings), observer_(observer), endpointOrigin_(originOf(settings.endpoint)) {}

    // Fetches `file` of `setup` to its blob, checked. Error on failure.
    std::optional<Error> fetch(const ModelSetup& setup, const HubFile& file, const fs::path& blob);

private:
    std::optional<Error> fetchInto(const std::string& url, const HubFile& file, int fd, Sha256& hash,
                                   std::uint64_t& have);
    CURLcode request(CURL* curl, std::string url, Transfer& transfer, long& status, std::string& failure);

    const DownloadSettings& settings_;
    DownloadObserver& observer_;
    std::string endpointOrigin_;
};

// Performs one attempt, following redirects itself. CURLE_OK means only that an answer came:
// `status` may still be an error such as 404, which the caller must judge. On any other result
// `failure` holds the reason in words.
CURLcode HubClient::request(CURL* curl, std::string url, Transfer& transfer, long& status, std::string& failure) {
    char message[CURL_ERROR_SIZE];
    for (int redirects = 0;; ++redirects) {
        message[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        const std::string range = std::to_string(transfer.have) + "-";
        // Asks for everything from the first missing byte: with 4096 bytes held the range is
        // "4096-". Null clears a range set earlier on the same handle, so a fresh start asks for
        // the whole file.
        curl_easy_setopt(curl, CURLOPT_RANGE, transfer.have > 0 ? range.c_str() : nullptr);
        // The token goes to the endpoint alone: redirects are followed here,
        // one by one, and a storage host they lead to never sees it.
        const bool toEndpoint = settings_.token && originOf(url) == endpointOrigin_;
        // Both options are set on every hop, in the negative case too, because the handle keeps
        // its options from one request to the next.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, toEndpoint ? CURLAUTH_BEARER : CURLAUTH_NONE);
        curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, toEndpoint ? settings_.token->c_str() : nullptr);
        transfer.judged = false;
        transfer.taking = false;
        const CURLcode result = curl_easy_perform(curl);
        // Stays 0 when no HTTP answer arrived, which fetchInto uses to tell an unreachable hub
        // from a broken transfer.
        status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (result != CURLE_OK) {
            failure = message[0] ? message : curl_easy_strerror(result);
            return result;
        }
        char* next = nullptr;
        // With automatic following switched off, libcurl gives here the address the redirect leads
        // to, already made absolute. A 3xx without one falls through and is returned as the final
        // answer.
        if (status >= 300 && status < 400 && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
            next) {
            if (redirects == kMostRedirects) {
                failure = "more than " + std::to_string(kMostRedirects) + " redirects";
                return CURLE_TOO_MANY_REDIRECTS;
            }
            // Copied into the string at once, because `next` belongs to the handle and does not
            // outlast its next use.
            url = next;
            continue;
        }
        return CURLE_OK;
    }
}

// Repeats attempts until the file has its pinned length, each one resuming after the bytes already
// held. On entry `hash` must have been fed exactly the first `have` bytes of `fd`. Success means
// the length is right; the content is checked by fetch.
std::optional<Error> HubClient::fetchInto(const std::string& url, const HubFile& file, int fd, Sha256& hash,
                                          std::uint64_t& have) {
    Curl curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return modelsError(ModelsError::hubUnreachable, "libcurl could not start a transfer");
    const std::string agent = std::string("vantorel-dictation/") + VANTOREL_VERSION;
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Off so that request sees each redirect and can decide anew whether the token goes along.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would act on the whole process that
    // loaded this module.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectSeconds * 1000));
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above, ends a transfer that stays below one byte per second for this
    // long. The value is cut to whole seconds and kept at 1 or more, because 0 would switch the
    // check off: 0.5 becomes 0 and then 1.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(settings_.stallSeconds)));
    Transfer transfer;
    transfer.fd = fd;
    transfer.hash = &hash;
    transfer.have = have;
    transfer.expected = file.size;
    transfer.name = file.path;
    transfer.observer = &observer_;
    transfer.curl = curl.get();
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);

    const std::string what = std::string(file.path) + " from " + url;
    int fruitless = 0;
    std::string lastCut;
    for (int attempt = 0; attempt < kMostAttempts && transfer.have < file.size; ++attempt) {
        // The wait grows with fruitless attempts in a row: none after one that brought bytes, then
        // 250, 500 and 750 ms, with 1000 ms as the ceiling.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250 * std::min(fruitless, 4)));
        transfer.brought = 0;
        transfer.rangeMismatch = false;
        long status = 0;
        std::string failure;
        const CURLcode result = request(curl.get(), url, transfer, status, failure);
        // Copied out before any return below, so that on failure fetch knows whether there is
        // something worth keeping.
        have = transfer.have;
        // The flags set by onBody are looked at before `result`, which would show these cases
        // merely as a write error.
        if (transfer.writeErrno) return fileError(transfer.writeErrno, "the download of " + std::string(file.path) + " cannot be written");
        if (transfer.tooLong)
            return modelsError(ModelsError::checksumMismatch,
                               what + " is longer than the pinned file's " + std::to_string(file.size) + " bytes");
        if (transfer.rangeMismatch) {
            // The server did not continue where the file ends: start over.
            if (::ftruncate(fd, 0) != 0) return fileError(errno, "the download of " + std::string(file.path) + " cannot be written");
            transfer.have = have = 0;
            hash.reset();
            ++fruitless;
            continue;
        }
        if (result == CURLE_OK && (status == 200 || status == 206)) {
            // An answer can end without a libcurl error and still be short; that case is noted as
            // a cut and resumed.
            if (transfer.have == file.size) break;
            lastCut = "the answer ended after " + std::to_string(transfer.have) + " of " + std::to_string(file.size) + " bytes";
        } else if (result == CURLE_OK) {
            const std::string answered = what + ": HTTP " + std::to_string(status);
            if (status == 404) return modelsError(ModelsError::notOnHub, answered);
            if (status == 401 || status == 403) return modelsError(ModelsError::hubRefused, answered);
            if (status == 416) {
                // What was kept is not a beginning of this file.
                if (::ftruncate(fd, 0) != 0) return fileError(errno, "the download of " + std::string(file.path) + " cannot be written");
                transfer.have = have = 0;
                hash.reset();
                ++fruitless;
                continue;
            }
            // Other client errors would come back the same on a retry, so they end the download.
            // Server errors (500 and up) and 429, too many requests, fall through and are tried
            // again.
            if (status < 500 && status != 429) return modelsError(ModelsError::hubFailed, answered);
            lastCut = "HTTP " + std::to_string(status);
        } else if (isConnectionFailure(result) && transfer.brought == 0) {
            return modelsError(ModelsError::hubUnreachable, url + ": " + failure);
        } else {
            lastCut = failure;
        }
        // Three fruitless attempts followed by one that brings bytes put the count back to 0; four
        // in a row reach kFruitlessAttempts and end the loop.
        fruitless = transfer.brought > 0 ? 0 : fruitless + 1;
        if (fruitless >= kFruitlessAttempts) {
            // Nothing held and no HTTP status in the last attempt means the hub gave no answer,
            // which is reported as unreachable and not as a broken download.
            if (transfer.have == 0 && status == 0)
                return modelsError(ModelsError::hubUnreachable, url + ": " + lastCut);
            break;
        }
    }
    if (transfer.have < file.size)
        return modelsError(ModelsError::downloadBrokeOff,
                           what + ": " + lastCut + "; " + std::to_string(transfer.have) + " of " +
                               std::to_string(file.size) + " bytes are kept for the next try");
    return std::nullopt;
}

// Completes blob.incomplete, checks it, then renames it to the blob. The caller must hold the
// file's lock, because the partial file's name depends on the blob alone and two writers would mix
// their bytes.
std::optional<Error> HubClient::fetch(const ModelSetup& setup, const HubFile& file, const fs::path& blob) {
    const fs::path partial = blob.string() + ".incomplete";
    if (auto problem = makeFolders(blob.parent_path())) return problem;
    // Opened for reading as well, since the kept bytes are hashed, and without O_TRUNC, which
    // would throw away a cut download.
    Descriptor fd(::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0) return fileError(errno, "the file " + quoted(partial) + " cannot be made");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return modelsError(ModelsError::cacheUnwritable, quoted(partial) + " is not a regular file");
    // The partial file's length is the only record of how far an earlier run came. Zero is a fresh
    // start, for which hashPrefix reads nothing and succeeds.
    std::uint64_t have = static_cast<std::uint64_t>(info.st_size);
    Sha256 hash;
    // A cut download goes on where it ended; its bytes count in the hash.
    if (have > file.size || !hashPrefix(fd.get(), have, hash)) {
        if (::ftruncate(fd.get(), 0) != 0) return fileError(errno, "the file " + quoted(partial) + " cannot be written");
        have = 0;
        hash.reset();
    }
    // A disk that cannot hold the rest is said at once, not when it is full.
    struct statvfs space {};
    if (::fstatvfs(fd.get(), &space) == 0) {
        const auto room = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        // The subtraction cannot wrap, because `have` was brought down to at most file.size above.
        // The message rounds the need up and the room down: 1000001 bytes needed read as 2 MB.
        if (room < file.size - have)
            return modelsError(ModelsError::diskFull, std::string(file.path) + " needs " +
                                                          std::to_string((file.size - have + 999999) / 1000000) +
                                                          " MB more; " + std::to_string(room / 1000000) +
                                                          " MB are free in " + quoted(blob.parent_path()));
    }
    observer_.progress(file.path, have, file.size);
    const std::string url = settings_.endpoint + "/" + std::string(setup.repository) + "/resolve/" +
                            std::string(setup.revision) + "/" + std::string(file.path);
    // Skipped when the kept file already has its full length, as when a run ended between the last
    // byte and the rename; the hash below then decides alone.
    if (have < file.size) {
        if (auto problem = fetchInto(url, file, fd.get(), hash, have)) {
            // Only a beginning of the pinned file is kept, to resume from.
            if (have == 0 || problem->code == static_cast<int>(ModelsError::checksumMismatch))
                ::unlink(partial.c_str());
            return problem;
        }
    }
    // Covers the kept bytes and the new ones together, so damage in an earlier part shows here
    // too. On a mismatch the partial file is removed, since resuming from it could not succeed.
    const std::string sha256 = hash.hex();
    if (sha256 != file.sha256) {
        ::unlink(partial.c_str());
        return modelsError(ModelsError::checksumMismatch, std::string(file.path) + " from " + url + " has the SHA-256 " +
                                                              sha256 + ", not the pinned " + std::string(file.sha256));
    }
    // Synced before the rename, so that the blob's name is not given to content that a crash could
    // still lose.
    if (::fdatasync(fd.get()) != 0) return fileError(errno, "the file " + quoted(partial) + " cannot be written");
    // The mode given to open is narrowed by the umask and does not apply to a file that already
    // existed, so it is set outright. The rename replaces a damaged blob in one step.
    if (::fchmod(fd.get(), 0644) != 0 || ::rename(partial.c_str(), blob.c_str()) != 0)
        return fileError(errno, "the file " + quoted(blob) + " cannot be made");
    return std::nullopt;
}

// Makes the token table from the tokenizer at `tokenizer`, checks it and
// puts it in place.
std::optional<Error> placeTokens(const ModelSetup& setup, const fs::path& tokenizer, const fs::path& target) {
    const auto& engine = setup.engine;
    // A table that is already right is kept, and the tokenizer is not read.
    if (holdsContent(target, engine.tokensSize, engine.tokensSha256)) return std::nullopt;
    std::ifstream in(tokenizer, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto table = tokensTableFromTokenizer(text.str());
    Sha256 hash;
    if (table) hash.update(table->data(), table->size());
    // Whatever the read and the conversion brought, only a table with the pinned size and hash
    // goes on to be written. The tests run in this order because `table` may be empty.
    if (!table || table->size() != engine.tokensSize || hash.hex() != engine.tokensSha256)
        return modelsError(ModelsError::checksumMismatch,
                           "the token table made from " + quoted(tokenizer) + " is not the one expected");
    if (auto problem = makeFolders(target.parent_path())) return problem;
    return writeFileWhole(target, *table);
}

// Handles the files one by one: blob first, then the snapshot link, so a new link points at
// checked content. The main reference and the token table follow once every file is in place. The
// first failure ends the run, and files already finished stay for the next one.
std::optional<Error> downloadSetup(const ModelSetup& setup, const DownloadSettings& settings,
                                   DownloadObserver& observer) {
    HubClient client(settings, observer);
    const fs::path& root = settings.cacheRoot;
    const fs::path repository = root / repositoryFolderName(setup.repository);
    for (const auto& file : setup.files) {
        const auto blob = blobPath(root, setup, file);
        const auto snapshot = snapshotPath(root, setup, file);
        // Hashes the blob on every run, not just its size, so a damaged file of the right length
        // is found and replaced. When offline, this ends the run before a lock file is made; with
        // all blobs whole, links and token table are still put in place.
        if (!holdsContent(blob, file.size, file.sha256)) {
            if (settings.offline)
                return modelsError(ModelsError::offline,
                                   std::string(file.path) + " of " + std::string(setup.repository) + " is not in " +
                                       quoted(root));
            // Held to the end of this block, so through the whole fetch. It is taken only when a
            // blob is missing or damaged, and files already whole need no waiting.
            const auto lock = FileLock::take(root / ".locks" / repositoryFolderName(setup.repository) /
                                             (std::string(file.blob) + ".lock"));
            if (auto* problem = std::get_if<Error>(&lock)) return *problem;
            // Another process may have fetched it while we waited.
            if (!holdsContent(blob, file.size, file.sha256)) {
                if (auto problem = client.fetch(setup, file, blob)) return problem;
            }
        }
        // Done for blobs that were already there too, which restores a missing link or one with
        // another target.
        if (auto problem = placeLink(snapshot, snapshotLinkTarget(file))) return problem;
        observer.progress(file.path, file.size, file.size);
    }
    // The revision that "main" names, for tools that look it up there: set
    // only where no other tool has set it.
    const fs::path mainRef = repository / "refs" / "main";
    std::error_code ignored;
    if (!fs::exists(mainRef, ignored)) {
        if (auto problem = makeFolders(mainRef.parent_path())) return problem;
        if (auto problem = writeFileWhole(mainRef, setup.revision)) return problem;
    }
    // Comes last because the tokenizer is read through its snapshot link, which the loop above has
    // placed.
    const auto& tokenizer = setup.files[setup.engine.tokenizer];
    return placeTokens(setup, snapshotPath(root, setup, tokenizer), tokensPath(settings.ownFolder, setup));
}

}  // namespace
}  // namespace vantorel::linux_platform::models

// Exported under an unmangled name so that it can be looked up by that name in the loaded module.
// The four pointers are used without a null check, so callers must pass real objects.
extern "C" __attribute__((visibility("default"))) bool vantorel_download_setup(
    const vantorel::linux_platform::models::ModelSetup* setup,
    const vantorel::linux_platform::models::DownloadSettings* settings,
    vantorel::linux_platform::models::DownloadObserver* observer, vantorel::Error* error) {
    // Runs once per process, on the first call, and its result is remembered: after a failure,
    // later calls report the same error without trying again.
    static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!started) {
        *error = vantorel::linux_platform::models::modelsError(
            vantorel::linux_platform::models::ModelsError::hubUnreachable, "libcurl could not be started");
        return false;
    }
    auto problem = vantorel::linux_platform::models::downloadSetup(*setup, *settings, *observer);
    // `error` is written only on failure; after success it keeps whatever the caller had in it.
    if (problem) *error = std::move(*problem);
    return !problem;
}
